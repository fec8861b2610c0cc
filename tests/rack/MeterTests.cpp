// The meter dB rule and the "meters" payload.
#include "MeterMath.h"
#include "RackFixture.h"

TEST (MeterDb, RuleTable)
{
    struct Row { float level; double db; };
    // Expected values are 20 * log10 (level) to one decimal: 0.3 gives -10.46, shown as -10.5.
    // Zero, negative and NaN levels land on the floor of -80, and infinity shows the same figure
    // as the largest float.
    const Row rows[] = {
        { 1.0f, 0.0 }, { 0.5f, -6.0 }, { 0.3f, -10.5 }, { 2.0f, 6.0 },
        { 0.0001f, -80.0 }, { 0.00001f, -80.0 }, { 0.0f, -80.0 }, { -0.5f, -80.0 },
        { std::numeric_limits<float>::quiet_NaN(), -80.0 },
        // Around the floor: -79.96 dB shows -80.0, -79.94 dB shows -79.9.
        { 1.00462e-4f, -80.0 }, { 1.00693e-4f, -79.9 },
        { std::numeric_limits<float>::max(), 770.6 },
        { std::numeric_limits<float>::infinity(), 770.6 },
    };
    for (const auto& row : rows)
        EXPECT_DOUBLE_EQ (MeterMath::toMeterDb (row.level), row.db) << row.level;
}

TEST (MetersPayload, PeaksAreTakenRmsIsKeptAndMonoSecondChannelsStayAtTheFloor)
{
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("Mono", "layout=mono"), {}, 1, {});
    f.host->addUnit (f.knowPlugin ("Pair", "layout=stereo;gain=0.5"), {}, 2, {});
    Block b (3, 3, 64);
    for (int ch = 0; ch < 3; ++ch)
        juce::FloatVectorOperations::fill (b.in.getWritePointer (ch), 0.5f, 64);
    b.run (*f.host);
    f.clearEvents();

    f.host->timerCallback();
    auto meters = f.sent ("meters");
    ASSERT_EQ (meters.size(), 1u);
    auto m = meters[0]["m"];
    ASSERT_EQ (m.size(), 2);
    // Copies one unit's entry into plain doubles, so that a mismatch prints the whole row.
    auto values = [&] (int unit) { std::vector<double> v; for (auto& x : *m[unit].getArray()) v.push_back (x); return v; };
    // Four peaks come first and four RMS values after them, the two inputs before the two outputs
    // each time. The mono unit's second channels stay at -80. The pair halves 0.5 to 0.25, so its
    // outputs read -12.
    EXPECT_EQ (values (0), (std::vector<double> { -6.0, -80.0, -6.0, -80.0, -6.0, -80.0, -6.0, -80.0 }));
    EXPECT_EQ (values (1), (std::vector<double> { -6.0, -6.0, -12.0, -12.0, -6.0, -6.0, -12.0, -12.0 }));
    EXPECT_EQ ((int) meters[0]["ram"], 42);
    EXPECT_TRUE (meters[0].hasProperty ("dsp"));

    f.clearEvents();
    // No block ran since the last tick, so a peak that still showed would be the old one.
    f.host->timerCallback();
    auto again = f.sent ("meters")[0]["m"];
    EXPECT_EQ ((double) again[0][0], -80.0) << "a peak shown once is taken";
    EXPECT_EQ ((double) again[0][4], -6.0) << "the RMS of the last block stays";
}

TEST (MetersPayload, AnEmptyRackStillSendsMeters)
{
    RackFixture f;
    f.host->timerCallback();
    auto meters = f.sent ("meters");
    ASSERT_EQ (meters.size(), 1u);
    EXPECT_EQ (meters[0]["m"].size(), 0);
    EXPECT_EQ (juce::JSON::toString (meters[0], true), "{\"m\": [], \"dsp\": 0, \"ram\": 42}");
}

TEST (MetersPayload, AnUnchangedPayloadIsLeftOutUntilThePageLoadsAgain)
{
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("Mono", "layout=mono"), {}, 1, {});
    // Clears the earlier events, runs n ticks and returns how many payloads those ticks sent.
    auto ticks = [&] (int n) { f.clearEvents(); for (int i = 0; i < n; ++i) f.host->timerCallback(); return f.sent ("meters").size(); };

    EXPECT_EQ (ticks (3), 1u) << "silence: one payload, then the same values are not sent again";

    Block b (1, 1, 64);
    juce::FloatVectorOperations::fill (b.in.getWritePointer (0), 0.5f, 64);
    b.run (*f.host);
    // The first tick sends -6 for the peak, the second sends it back at the floor, and the third
    // has nothing new.
    EXPECT_EQ (ticks (3), 2u) << "the peak, then the peak taken";

    EXPECT_TRUE (f.host->handlePageEvent ("ready", {}));
    EXPECT_EQ (ticks (2), 1u) << "a page that has loaded again gets the current values once";
}

TEST (MetersPayload, TheSystemFiguresAreSampledOnceASecond)
{
    RackFixture f;
    int reads = 0;
    // A different figure on each read makes every sample visible in the payload.
    f.processRam = [&] { return 100 + reads++; };
    std::vector<int> ram;
    // Ticks 0, 30 and 60 read the figure, so 61 is the smallest count that reaches the third read.
    for (int i = 0; i < 61; ++i)
    {
        f.clearEvents();
        f.host->timerCallback();
        for (auto& p : f.sent ("meters"))
            ram.push_back ((int) p["ram"]);
    }
    EXPECT_EQ (reads, 3) << "the first tick, then every thirtieth";
    EXPECT_EQ (ram, (std::vector<int> { 100, 101, 102 })) << "in silence a payload only when a figure changed";
}
