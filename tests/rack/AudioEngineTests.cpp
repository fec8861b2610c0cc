// The device callback: pass-through, layouts, compensation delays, metering,
// and what a unit may and may not touch.
#include "RackFixture.h"
#include "../../units/jw8/PluginEditor.h"

#include <chrono>
#include <thread>

namespace
{
// Sample i of channel index ch is scale * (ch + 1) * (i + 1), so no sample is zero and a swapped
// channel or a shifted sample changes the value. At the default scale, sample 9 of channel index 1
// holds 0.02.
void fillRamp (Block& b, float scale = 0.001f)
{
    for (int ch = 0; ch < b.numIn; ++ch)
        for (int i = 0; i < b.n; ++i)
            b.in.setSample (ch, i, scale * (float) (ch + 1) * (float) (i + 1));
}

/** Index of the first sample above half of `level`, or -1. */
int firstAbove (const float* x, int n, float level = 0.5f)
{
    for (int i = 0; i < n; ++i)
        if (std::abs (x[i]) > level)
            return i;
    return -1;
}
}

TEST (PassThrough, CopiesInputsAndSilencesTheRest)
{
    // The rows cover equal counts, spare outputs, spare inputs and no inputs at all.
    struct Row { int ins, outs; };
    for (auto row : { Row { 2, 2 }, Row { 2, 6 }, Row { 6, 2 }, Row { 0, 4 } })
    {
        SCOPED_TRACE (juce::String (row.ins) + " in, " + juce::String (row.outs) + " out");
        RackFixture f;
        Block b (row.ins, row.outs, 64);
        fillRamp (b);
        b.out.applyGain (0.0f);
        // The fill makes an unwritten output visible: it would still read 9, where a zeroed buffer
        // would hide the omission.
        for (int ch = 0; ch < row.outs; ++ch)
            juce::FloatVectorOperations::fill (b.outPtrs[(size_t) ch], 9.0f, 64); // stale device memory
        b.run (*f.host);

        // Compared exactly, since a pass-through is a copy. With 2 in and 6 out, channel indices 2
        // to 5 must be exact zeros; with 6 in and 2 out, the first two inputs come through.
        for (int ch = 0; ch < row.outs; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (b.out.getSample (ch, i), ch < row.ins ? b.in.getSample (ch, i) : 0.0f) << ch << ":" << i;
    }
}

TEST (PassThrough, AbsentInputArraysGiveSilence)
{
    RackFixture f;
    Block b (3, 3, 32);
    fillRamp (b);
    // Just the pointer goes: the ramp stays in b.in, so the checks below can tell silence on index
    // 1 from a neighbour moved up to fill the gap.
    b.inPtrs[1] = nullptr;
    b.run (*f.host);
    EXPECT_EQ (b.out.getSample (0, 5), b.in.getSample (0, 5));
    EXPECT_EQ (b.out.getMagnitude (1, 0, 32), 0.0f);
    EXPECT_EQ (b.out.getSample (2, 5), b.in.getSample (2, 5));
}

TEST (PassThrough, ABusyUnitLockLeavesThePlainPassThrough)
{
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("Gain", "gain=2"), {}, 1, {});
    Block b (2, 2, 64);
    fillRamp (b);

    // The lock has to be held by a second thread, because a JUCE critical section is re-entrant: a
    // try from the thread that already owns it would succeed. `held` keeps the block from starting
    // before the lock is taken, and `done` keeps the lock until the block has returned.
    std::atomic<bool> held { false }, done { false };
    std::thread other ([&] {
        const juce::ScopedLock sl (f.host->getUnitLock());
        held = true;
        while (! done) std::this_thread::yield();
    });
    while (! held) std::this_thread::yield();
    b.run (*f.host);
    done = true;
    other.join();

    EXPECT_EQ (b.out.getSample (0, 10), b.in.getSample (0, 10));
    // A zero count shows that the unit was not called at all, which the unchanged output alone
    // would not prove.
    EXPECT_EQ (f.processorOf (0).blocks.load(), 0);

    // With the other thread joined the lock is free, and the same input now comes out doubled: the
    // missed block left the unit in working order.
    b.run (*f.host);
    EXPECT_FLOAT_EQ (b.out.getSample (0, 10), 2.0f * b.in.getSample (0, 10));
}

TEST (PassThrough, NothingIsProcessedWithoutARunningDevice)
{
    RackFixture f (RackFixture::noDevices());
    EXPECT_FALSE (f.host->isAudioPrepared());
    f.host->addUnit (f.knowPlugin ("Gain", "gain=2"), {}, 1, {});
    Block b (2, 2, 64);
    fillRamp (b);
    // The callback is called by hand although no device runs. The inputs still have to reach the
    // outputs, and the unit, whose preparation count stays at 0, must not be asked to process.
    b.run (*f.host);
    EXPECT_EQ (b.out.getSample (0, 3), b.in.getSample (0, 3));
    EXPECT_EQ (f.processorOf (0).prepared.load(), 0);
}

TEST (DeviceStart, ARestartPreparesEveryUnitForTheNewDeviceAndAStopReleasesThem)
{
    RackFixture f;
    // The units sit on separate channels, so a sample sent on channel 3 later in the test meets
    // the "Side" unit alone. "Turns" accepts both layouts and therefore starts out mono.
    f.host->addUnit (f.knowPlugin ("Turns", "layout=both"), {}, 1, {});
    f.host->addUnit (f.knowPlugin ("Side", "keepsidechain=1;layout=stereo"), {}, 3, {});   // runs in its scratch
    f.host->addUnit ("JW8", {}, 5, {});
    f.host->addUnit ("PD9", {}, 6, {});
    ASSERT_FALSE (f.unit (0).stereo);
    // The starting rate and size must differ from the ones requested below, or the checks after
    // the restart would pass without any change.
    ASSERT_NE (f.device()->getCurrentSampleRate(), 96000.0);
    ASSERT_NE (f.device()->getCurrentBufferSizeSamples(), 512);

    // The unit now refuses mono: only a new negotiation finds that out.
    f.processorOf (0).layout = "stereo";
    f.host->handlePageEvent ("audio", juce::JSON::parse ("{\"srate\": 96000, \"buffer\": 512}"));
    ASSERT_EQ (f.device()->getCurrentSampleRate(), 96000.0);
    ASSERT_EQ (f.device()->getCurrentBufferSizeSamples(), 512);
    ASSERT_TRUE (f.host->isAudioPrepared());

    // The built-in units are checked here along with the plug-ins; the counters further down exist
    // on the test processors, so that loop stops at units 0 and 1.
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (f.unit (i).name);
        EXPECT_EQ (f.unit (i).processor->getSampleRate(), 96000.0);
        EXPECT_EQ (f.unit (i).processor->getBlockSize(), 512);
    }
    for (int i : { 0, 1 })
    {
        // One preparation when the unit entered the rack and one for the restart make 2.
        EXPECT_EQ (f.processorOf (i).prepared.load(), 2) << i;
        EXPECT_EQ (f.processorOf (i).released.load(), 1) << i << ": released before the restart";
    }
    // Both the host's flag and the processor's own channel count are read, so a flag changed
    // without the matching bus layout would show up.
    EXPECT_TRUE (f.unit (0).stereo);
    EXPECT_EQ (f.unit (0).processor->getTotalNumInputChannels(), 2);
    // The scratch has to grow with the block size, as this unit's channels are processed there.
    EXPECT_EQ (f.unit (1).scratch.getNumSamples(), 512);

    // A full block of the new size through the scratch unit: its own channels come back.
    Block b (8, 8, 512);
    // Channel index 2 is the unit's first channel and 511 the last sample of the block, the one
    // that a scratch or a piece of the old size would miss. The largest block of 512 confirms that
    // it ran in one piece.
    b.in.setSample (2, 511, 0.5f);
    b.run (*f.host);
    EXPECT_EQ (f.processorOf (1).largestBlock.load(), 512);
    EXPECT_EQ (b.out.getSample (2, 511), 0.5f);

    // Closing the device adds the second release to the one from the restart.
    f.host->getDeviceManager().closeAudioDevice();
    EXPECT_FALSE (f.host->isAudioPrepared());
    for (int i : { 0, 1 })
        EXPECT_EQ (f.processorOf (i).released.load(), 2) << i;
}

TEST (DeviceStart, AStopOffTheMessageThreadReleasesTheUnitsThereUnlessANewerStartCame)
{
    // The framework stops a JACK device from a JACK thread when the server goes.
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("U", "layout=mono"), {}, 1, {});
    auto& unit = f.processorOf (0);
    // Kept as a baseline, so the check at the end counts just the preparation made by the later
    // start.
    const int preparedBefore = unit.prepared.load();

    // Joining before the checks makes the order definite: the host must already count as
    // unprepared when the stop returns, while the release waits for the message loop to run.
    std::thread jack ([&] { f.host->audioDeviceStopped(); });
    jack.join();
    EXPECT_FALSE (f.host->isAudioPrepared());
    EXPECT_EQ (unit.released.load(), 0) << "not on the JACK thread";
    f.drainMessages();
    EXPECT_EQ (unit.released.load(), 1) << "on the message thread";

    // A release still queued when the device starts again never runs after it.
    std::thread again ([&] { f.host->audioDeviceStopped(); });
    again.join();
    // The start comes after the second stop has queued its release but before the loop has run it.
    // Carried out then, that release would undo the preparation just made; the count staying at 1
    // shows that it was dropped.
    f.host->audioDeviceAboutToStart (f.device());
    f.drainMessages();
    EXPECT_EQ (unit.released.load(), 1);
    EXPECT_EQ (unit.prepared.load(), preparedBefore + 1);
    EXPECT_TRUE (f.host->isAudioPrepared());
}

TEST (DeviceStart, ADeviceThatClosedItselfIsGoneUntilChosenAgainOnceItIsBack)
{
    // A JACK server that goes away closes the device from a JACK thread; when
    // the framework was restarting the device on the message thread just then
    // (its connections changed), no stop reaches the host. The server may
    // also be back before the first look.
    struct Row { const char* name; bool restarting; bool backAtFirstLook; };
    for (auto row : { Row { "stop off the message thread", false, false },
                      Row { "no stop at all", true, false },
                      Row { "back before the first look", false, true } })
    {
        SCOPED_TRACE (row.name);
        RackFixture f;
        f.host->addUnit (f.knowPlugin ("U", "layout=mono"), {}, 1, {});
        auto& unit = f.processorOf (0);
        auto& dm = f.host->getDeviceManager();
        // Messages left over from the setup are handled first, so that what follows comes from the
        // device closing.
        f.drainMessages();
        // The list is saved and then emptied: the device can no longer be found by a scan, and the
        // copy brings it back later.
        const auto figures = f.fakeType->deviceFigures;
        f.fakeType->deviceFigures.clear();
        auto* device = f.device();
        // In this row the device is already stopped when the other thread closes it.
        if (row.restarting)
            device->stop();
        std::thread jack ([device] { device->close(); });
        jack.join();
        f.clearEvents();
        // The baseline is taken after the close, so it covers the message loop run and the single
        // tick that follow.
        const int scansBefore = f.fakeType->scans;
        f.drainMessages();
        f.host->timerCallback();

        EXPECT_EQ (unit.released.load(), 1);
        EXPECT_EQ (dm.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (f.fakeType->scans, scansBefore) << "nothing asked of a server on its way out";
        EXPECT_EQ (f.sent ("state").size(), 0u);

        // Thirty ticks stand for one second, the interval within which the host is expected to
        // look at the device list again.
        const auto tickOneSecond = [&] { for (int i = 0; i < 30; ++i) f.host->timerCallback(); };
        if (row.backAtFirstLook)
            f.fakeType->deviceFigures = figures;
        // In the third row the list is already filled when this first look comes. The page must
        // still hear once that its device has gone, with the driver shown as empty although the
        // device is listed.
        tickOneSecond();
        ASSERT_EQ (f.sent ("state").size(), 1u) << "the page learns that the device is gone";
        EXPECT_EQ (f.lastState()["driver"].toString(), "") << "not shown as chosen";

        if (! row.backAtFirstLook)
        {
            EXPECT_EQ (f.lastState()["driverList"].size(), 0);
            tickOneSecond();
            EXPECT_EQ (f.sent ("state").size(), 1u) << "nothing new to list";

            // The return of the device changes the list, which brings the second state. Being
            // listed does not reopen it: the driver stays empty until the page picks one.
            f.fakeType->deviceFigures = figures;
            tickOneSecond();
            ASSERT_EQ (f.sent ("state").size(), 2u) << "the device is back";
            EXPECT_EQ (f.lastState()["driver"].toString(), "") << "not shown as chosen";
        }
        EXPECT_EQ (f.lastState()["driverList"][0].toString(), "Fake Device A");
        const int scans = f.fakeType->scans;
        tickOneSecond();
        EXPECT_EQ (f.fakeType->scans, scans) << "no more looks once a device is listed";

        // The page's own choice is what opens and starts the device again, and the units are
        // prepared with it.
        f.host->handlePageEvent ("audio", juce::JSON::parse ("{\"device\":\"Fake Device A\"}"));
        ASSERT_NE (f.device(), nullptr);
        EXPECT_TRUE (f.device()->isPlaying());
        EXPECT_TRUE (f.host->isAudioPrepared());
        EXPECT_EQ (f.lastState()["driver"].toString(), "Fake Device A");

        f.clearEvents();
        tickOneSecond();
        // Emptying the list under a running device would give a changed state if the host looked,
        // so the absence of one shows that it does not.
        f.fakeType->deviceFigures.clear();
        tickOneSecond();
        EXPECT_EQ (f.sent ("state").size(), 0u) << "no look at the list while a device runs";
    }
}

TEST (Layouts, NegotiationPicksMonoThenStereoThenForcesTwo)
{
    // `stereo` tells which main layout was settled on, while `channels` counts what the processor
    // is handed, side-chain included. That is why the last row is stereo with 4: two main channels
    // and two more.
    struct Row { const char* config; bool stereo; int channels; };
    const Row rows[] = {
        { "layout=both",        false, 1 },  // mono wins when accepted
        { "layout=mono",        false, 1 },
        { "layout=stereo",      true,  2 },
        { "layout=none",        true,  2 },  // forced to two in, two out
        { "sidechain=1",        false, 1 },  // runs without its side-chain when it can
        { "keepsidechain=1;layout=stereo", true, 4 },  // keeps it: four channels
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.config);
        RackFixture f;
        f.host->addUnit (f.knowPlugin ("U", row.config), {}, 3, {});
        EXPECT_EQ (f.unit (0).stereo, row.stereo);
        EXPECT_EQ (f.unit (0).processChannels, row.channels);
    }
}

TEST (Layouts, BuiltInUnitsRunAsTheyMust)
{
    RackFixture f;
    f.host->addUnit ("JW8", {}, 0, {});
    f.host->addUnit ("PD9", {}, 0, {});
    // One unit of each kind: JW8 settles on mono and PD9 on a stereo pair. The processor's input
    // count confirms that PD9's buses agree with the flag.
    EXPECT_FALSE (f.unit (0).stereo);
    EXPECT_TRUE (f.unit (1).stereo);
    EXPECT_EQ (f.unit (1).processor->getTotalNumInputChannels(), 2);
}

TEST (Layouts, AUnitRunsInItsLayoutFromTheMomentItEntersTheRackWithOrWithoutADevice)
{
    // The harmonic notch's editor names the layout its unit runs in: a unit that
    // stays in its default stereo layout until a device starts shows "STEREO".
    struct Row { bool device; bool changedTo; };
    for (const auto row : { Row { false, false }, Row { false, true }, Row { true, false }, Row { true, true } })
    {
        SCOPED_TRACE (juce::String (row.device ? "device" : "no device") + (row.changedTo ? ", changed to" : ", added"));
        RackFixture f (row.device ? juce::Array<FakeDeviceFigures> { FakeDeviceFigures { "Fake Device A" } }
                                  : RackFixture::noDevices());
        ASSERT_EQ (f.host->isAudioPrepared(), row.device);

        if (row.changedTo)
        {
            // The unit being replaced is stereo on purpose: if the change passed its layout on,
            // JW8 would come out stereo as well.
            f.host->addUnit (f.knowPlugin ("Before", "layout=stereo"), {}, 1, {});
            f.host->changeUnit (0, "JW8");
        }
        else
        {
            f.host->addUnit ("JW8", {}, 1, {});
        }
        ASSERT_EQ (f.unit (0).id, "JW8");
        EXPECT_FALSE (f.unit (0).stereo);

        juce::Array<juce::var> params;
        // The callback collects the editor's "params" payloads in order. The first one is checked,
        // so a wrong layout that is corrected by a later payload still fails.
        JW8Editor editor (f.processorOf<JW8Processor> (0), [&params] (const juce::Identifier& name, const juce::var& payload)
                          {
                              if (name.toString() == "params")
                                  params.add (payload);
                          });
        // The payload arrives while the message loop runs, so the test pumps it until one is
        // there. The assertion guards the read of the first element below.
        ASSERT_TRUE (RackFixture::pumpUntil ([&params] { return ! params.isEmpty(); }));
        EXPECT_EQ (params.getFirst()["model"].toString(), "MONO");
    }
}

TEST (Layouts, ExtraChannelsAreScratchAndNeverDeviceMemory)
{
    // The side-chain unit writes 123 into every channel beyond its main bus:
    // none of that may reach a device channel.
    RackFixture f;
    // On channel 2 the main pair covers device indices 1 and 2. Had the two extra channels simply
    // followed on in device memory, index 3 would come back as 123 instead of its own input.
    f.host->addUnit (f.knowPlugin ("SC", "keepsidechain=1;layout=stereo"), {}, 2, {});
    Block b (4, 4, 64);
    fillRamp (b);
    b.run (*f.host);

    EXPECT_EQ (f.processorOf (0).channelsSeen.load(), 4);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ (b.out.getSample (ch, 7), b.in.getSample (ch, 7)) << ch;
}

TEST (Layouts, AStereoUnitOnTheLastChannelGetsASilentSecondChannel)
{
    RackFixture f;
    // The pair would need channels 2 and 3, and the device ends at 2. Sending both halves to
    // channel 2 would apply the gain twice, which the check for 2 rather than 4 rules out.
    f.host->addUnit (f.knowPlugin ("Gain", "layout=stereo;gain=2"), {}, 2, {});
    Block b (2, 2, 64);
    fillRamp (b);
    b.run (*f.host);
    // Processed once: a stereo gain of 2, not 4.
    EXPECT_FLOAT_EQ (b.out.getSample (1, 9), 2.0f * b.in.getSample (1, 9));
    EXPECT_EQ (b.out.getSample (0, 9), b.in.getSample (0, 9));
    // The first peak shows that the unit ran; the second is exactly 0 because twice silence is
    // still silence.
    EXPECT_GT (f.unit (0).outPeak[0].load(), 0.0f);
    EXPECT_EQ (f.unit (0).outPeak[1].load(), 0.0f);
}

TEST (Layouts, UnitsOffTheDeviceAreSkipped)
{
    // An 8-channel device: channel 9, or any huge value a stored rack may hold,
    // lies beyond it; the unit stays in the rack and is passed over.
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("On1", "gain=2"), {}, 1, {});
    f.host->addUnit (f.knowPlugin ("On9", "gain=2"), {}, 9, {});
    // At the largest int, adding one to reach the second channel of the pair would overflow, so
    // the range check has to cope without that sum.
    f.host->addUnit (f.knowPlugin ("Far", "layout=stereo;gain=2"), {}, std::numeric_limits<int>::max(), {});

    Block b (8, 8, 32);
    fillRamp (b);
    b.run (*f.host);
    EXPECT_FLOAT_EQ (b.out.getSample (0, 4), 2.0f * b.in.getSample (0, 4));
    for (int i : { 1, 2 })
        EXPECT_EQ (f.processorOf (i).blocks.load(), 0) << i;
    for (int ch = 1; ch < 8; ++ch)
        EXPECT_EQ (b.out.getSample (ch, 4), b.in.getSample (ch, 4)) << ch;
}

TEST (Layouts, APatchedUnitProcessesItsNewChannelsFromTheNextBlock)
{
    // Channels count from 1 here, as in the rack and in the "patch" event, while the buffers count
    // from 0.
    struct Row { const char* layout; int from, to; std::initializer_list<int> before, after; };
    const Row rows[] = {
        { "layout=mono;gain=2", 2, 4, { 2 }, { 4 } },
        { "layout=stereo;gain=2", 1, 5, { 1, 2 }, { 5, 6 } },   // the pair moves with it
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.layout);
        RackFixture f;
        f.host->addUnit (f.knowPlugin ("Gain", row.layout), {}, row.from, {});
        Block b (8, 8, 32);
        fillRamp (b);

        // Runs a block and lists the channels that came out doubled; the others must equal their
        // input. Exact comparison works because doubling a float of this size loses nothing, and
        // the ramp has no zeros that would pass as doubled.
        auto processed = [&]
        {
            b.run (*f.host);
            juce::StringArray doubled;
            for (int ch = 0; ch < 8; ++ch)
            {
                const auto out = b.out.getSample (ch, 7), in = b.in.getSample (ch, 7);
                if (out == 2.0f * in)
                    doubled.add (juce::String (ch + 1));
                else
                    EXPECT_EQ (out, in) << "channel " << ch + 1;
            }
            return doubled.joinIntoString (",");
        };
        auto channels = [] (std::initializer_list<int> list)
        {
            juce::StringArray out;
            for (int ch : list)
                out.add (juce::String (ch));
            return out.joinIntoString (",");
        };

        ASSERT_EQ (processed(), channels (row.before));
        f.host->handlePageEvent ("patch", juce::JSON::parse ("{\"idx\":0,\"ch\":" + juce::String (row.to) + "}"));
        EXPECT_EQ (processed(), channels (row.after));
        // Its input meter reads the new channel (the ramp grows with the channel number).
        EXPECT_FLOAT_EQ (f.unit (0).inPeak[0].load(), b.in.getMagnitude (row.to - 1, 0, 32));
    }
}

TEST (Layouts, UnitsOnOneChannelRunInSeriesInRackOrder)
{
    RackFixture f;
    // The product is 6 in either order, so the output proves the series but not the sequence. B's
    // input meter settles that: had B run first, it would show the plain input instead of twice
    // its level.
    f.host->addUnit (f.knowPlugin ("A", "gain=2"), {}, 1, {});
    f.host->addUnit (f.knowPlugin ("B", "gain=3"), {}, 1, {});
    Block b (1, 1, 16);
    fillRamp (b);
    b.run (*f.host);
    EXPECT_FLOAT_EQ (b.out.getSample (0, 3), 6.0f * b.in.getSample (0, 3));
    // B's input meter shows A's output.
    EXPECT_FLOAT_EQ (f.unit (1).inPeak[0].load(), 2.0f * b.in.getMagnitude (0, 0, 16));
}

TEST (Latency, ImpulsesLineUpAtTheLargestLatency)
{
    struct Row
    {
        std::vector<std::pair<int, int>> units; // channel, latency
        std::vector<int> delays;                // expected compensation per unit
        std::vector<int> arrival;               // expected impulse position per channel 1..n
    };
    // Each delay is the largest latency minus the unit's own. In the second row channel 1 passes a
    // delay of 100 and then a latency of 100, so its impulse arrives at 200, while channel 2 has
    // its delay of 100 alone. The last row shows the limit: 70000 is wanted, and the delay stops
    // at 65535.
    const Row rows[] = {
        { { { 1, 0 }, { 2, 0 }, { 3, 100 } }, { 100, 100, 0 }, { 100, 100, 100 } },
        // Series on channel 1: both latencies and both delays add up.
        { { { 1, 0 }, { 1, 100 }, { 2, 0 } }, { 100, 0, 100 }, { 200, 100 } },
        { { { 1, 70000 }, { 2, 0 } }, { 0, 65535 }, {} },
    };
    for (const auto& row : rows)
    {
        RackFixture f;
        for (auto [ch, lat] : row.units)
            f.host->addUnit (f.knowPlugin ("L" + juce::String (lat) + "c" + juce::String (ch), "layout=mono;lat=" + juce::String (lat)), {}, ch, {});
        for (size_t i = 0; i < row.delays.size(); ++i)
            EXPECT_EQ (f.unit ((int) i).compDelay.load(), row.delays[i]) << i;
        // With the delay cut short the channels cannot line up, so that row ends after the delay
        // check.
        if (row.arrival.empty())
            continue;

        // Four blocks give 512 samples, enough for the latest arrival at 200.
        const int n = 128, numCh = (int) row.arrival.size();
        std::vector<int> found ((size_t) numCh, -1);
        // A new Block each round is fine, as the signal in flight lives in the units and their
        // delay rings. The position counts from the very first sample: an arrival at 200 is found
        // in block 1 at sample 72, 128 + 72.
        for (int blockIndex = 0; blockIndex < 4; ++blockIndex)
        {
            Block b (numCh, numCh, n);
            if (blockIndex == 0)
                for (int ch = 0; ch < numCh; ++ch)
                    b.in.setSample (ch, 0, 1.0f);
            b.run (*f.host);
            for (int ch = 0; ch < numCh; ++ch)
                if (found[(size_t) ch] < 0)
                    if (auto at = firstAbove (b.out.getReadPointer (ch), n); at >= 0)
                        found[(size_t) ch] = blockIndex * n + at;
        }
        for (int ch = 0; ch < numCh; ++ch)
            EXPECT_EQ (found[(size_t) ch], row.arrival[(size_t) ch]) << "channel " << ch + 1;
    }
}

TEST (Latency, ManagerOffStopsTheDelaysAndOnResumesTheRing)
{
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("Late", "layout=mono;lat=50"), {}, 1, {});
    f.host->addUnit (f.knowPlugin ("Now", "layout=mono"), {}, 2, {});
    ASSERT_EQ (f.unit (1).compDelay.load(), 50);

    const int n = 16;
    // Sets the manager first and then runs one block of 16, returning channel 2, where the unit
    // delayed by 50 sits. A negative impulseAt sends silence.
    auto run = [&] (bool manager, int impulseAt) {
        f.host->handlePageEvent ("manager", juce::JSON::parse (manager ? "{\"on\":true}" : "{\"on\":false}"));
        Block b (2, 2, n);
        if (impulseAt >= 0)
            b.in.setSample (1, impulseAt, 1.0f);
        b.run (*f.host);
        return std::vector<float> (b.out.getReadPointer (1), b.out.getReadPointer (1) + n);
    };

    // An impulse goes into the ring; the manager goes off before it comes out.
    EXPECT_EQ (firstAbove (run (true, 0).data(), n), -1);

    // Off: no delay, and the ring neither takes this block nor moves on.
    const auto off = run (false, 3);
    // The impulse passes at once, at its own position 3, and the other 15 samples are zero:
    // nothing left over in the ring leaks into this block.
    EXPECT_EQ (firstAbove (off.data(), n), 3);
    EXPECT_EQ (std::count (off.begin(), off.end(), 0.0f), n - 1);

    // On again: the tail left in the ring plays first, where it left off.
    std::vector<float> on;
    // Five blocks make 80 samples. The impulse had spent 16 samples in the ring before the pause,
    // so 34 remain; had the ring moved on during the block played while off, it would appear at
    // 18.
    for (int i = 0; i < 5; ++i)
    {
        const auto block = run (true, -1);
        on.insert (on.end(), block.begin(), block.end());
    }
    EXPECT_EQ (firstAbove (on.data(), (int) on.size()), 50 - n);
    EXPECT_EQ (std::count (on.begin(), on.end(), 0.0f), (long) on.size() - 1) << "the block played while off is not in the ring";
    EXPECT_EQ (f.unit (1).compDelay.load(), 50) << "delays are computed whether the manager is on or off";
}

TEST (Latency, EveryDelayHoldsAcrossTheRingsEnd)
{
    // A delay and a block that fit in the ring together take the two-copy
    // path; a longer delay takes the sample-by-sample loop. Blocks of a length
    // that does not divide the ring make the writes and reads straddle its end.
    struct Row { int delay, block; };
    // With a ring of 65536 samples, 100 + 100 and 65408 + 127 = 65535 fit. 65535 + 127 does not,
    // and 65535 + 2 = 65537 is too long by a single sample.
    for (auto row : { Row { 100, 100 }, Row { 65408, 127 }, Row { 65535, 127 }, Row { 65535, 2 } })
    {
        SCOPED_TRACE ("delay " + juce::String (row.delay) + ", blocks of " + juce::String (row.block));
        RackFixture f;
        f.host->addUnit (f.knowPlugin ("Late", "layout=mono;lat=" + juce::String (row.delay)), {}, 1, {});
        f.host->addUnit (f.knowPlugin ("Pair", "layout=stereo"), {}, 2, {});
        ASSERT_EQ (f.unit (1).compDelay.load(), row.delay);
        ASSERT_TRUE (f.unit (1).stereo);

        // Past the ring's end twice, on both channels of the stereo unit.
        const int total = row.delay + 2 * 65536 + 300;
        // Seeding with the delay makes a failing row repeat with the same samples. Noise also
        // gives away a sample read from the wrong place, which a constant signal would hide.
        juce::Random random (row.delay);
        std::vector<float> in[2], out[2];
        for (int start = 0; start < total; start += row.block)
        {
            // Three channels: the late unit has the first, and the stereo pair the other two,
            // hence the ch + 1 in the copies below.
            Block b (3, 3, row.block);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < row.block; ++i)
                    b.in.setSample (ch + 1, i, random.nextFloat() * 2.0f - 1.0f);
            b.run (*f.host);
            for (int ch = 0; ch < 2; ++ch)
            {
                in[ch].insert (in[ch].end(), b.in.getReadPointer (ch + 1), b.in.getReadPointer (ch + 1) + row.block);
                out[ch].insert (out[ch].end(), b.out.getReadPointer (ch + 1), b.out.getReadPointer (ch + 1) + row.block);
            }
        }

        // The output is the input moved by the delay, bit for bit, after a start of zeros: with a
        // delay of 100, out[100] must equal in[0].
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < out[ch].size(); ++i)
                ASSERT_EQ (out[ch][i], i < (size_t) row.delay ? 0.0f : in[ch][i - (size_t) row.delay])
                    << "channel " << ch + 2 << ", sample " << i;
    }
}

TEST (Latency, ALatencyChangeIsFollowedWithinOneTick)
{
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("Moves", "layout=mono;lat=10"), {}, 1, {});
    f.host->addUnit (f.knowPlugin ("Still", "layout=mono"), {}, 2, {});
    // Drops the states sent while the units were added, so the counts below start from zero.
    f.clearEvents();
    f.host->timerCallback();
    EXPECT_TRUE (f.sent ("state").empty()) << "no change, no state";

    // The new latency is picked up by the next tick. The other unit has none, so its delay goes
    // from 10 to 300.
    f.processorOf (0).reportLatency (300);
    f.host->timerCallback();
    ASSERT_EQ (f.sent ("state").size(), 1u);
    EXPECT_EQ ((int) f.lastState()["units"][0]["lat"], 300);
    EXPECT_EQ (f.unit (1).compDelay.load(), 300);
}

TEST (Blocks, LongDeviceBlocksRunInPiecesOfThePreparedSize)
{
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("D", "layout=mono;lat=3"), {}, 1, {});
    const int prepared = f.device()->getCurrentBufferSizeSamples();
    // Three full pieces and a short one of 5 samples, so the last piece is not a whole one.
    const int n = prepared * 3 + 5;
    Block b (1, 1, n);
    fillRamp (b);
    b.run (*f.host);
    EXPECT_LE (f.processorOf (0).largestBlock.load(), prepared);
    // The delay of 3 carries samples from one piece into the next, so a piece run twice, skipped
    // or started from the wrong offset breaks the ramp. The first 3 outputs precede any input and
    // are left out.
    for (int i = 3; i < n; ++i)
        ASSERT_EQ (b.out.getSample (0, i), b.in.getSample (0, i - 3)) << i;
}

TEST (Blocks, ADeviceStartWaitsForABlockInProgressBeforeItTakesTheNewSize)
{
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("D", "layout=mono"), {}, 1, {});
    const int prepared = f.device()->getCurrentBufferSizeSamples();

    FakeAudioDevice larger (FakeDeviceFigures { "Fake Device A" });
    // Four times the prepared size: if the start published the new size before it had the lock,
    // the waiting block would go to the unit in one piece, beyond what it was prepared for.
    larger.open ({}, {}, 48000.0, prepared * 4);
    Block b (1, 1, prepared * 4);

    // This thread stands for the audio thread inside a block: it holds the lock
    // (a block's try succeeded) while the start comes, and runs the rest of its
    // block after the start has had time to reach the lock.
    std::atomic<bool> held { false }, starting { false };
    std::thread audio ([&] {
        const juce::ScopedLock sl (f.host->getUnitLock());
        held = true;
        while (! starting) std::this_thread::yield();
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        // The callback can take the lock again here, because this thread already owns it and the
        // lock is re-entrant.
        b.run (*f.host);
    });
    while (! held) std::this_thread::yield();
    starting = true;
    f.host->audioDeviceAboutToStart (&larger);
    audio.join();

    EXPECT_LE (f.processorOf (0).largestBlock.load(), prepared) << "the old preparation's pieces";
    // The start still does its work once the block has let go: one preparation on adding the unit,
    // and one for the larger device.
    EXPECT_EQ (f.processorOf (0).prepared.load(), 2);
    f.drainMessages();
}

TEST (Meters, NaNSamplesNeitherRaiseThePeakNorBreakTheBlock)
{
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("U", "layout=mono"), {}, 1, {});
    Block b (1, 1, 32);
    // The NaN comes just before the real peak, where a careless maximum could get stuck on it or
    // lose the 0.25 after it.
    b.in.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    b.in.setSample (0, 4, 0.25f);
    b.run (*f.host);
    EXPECT_FLOAT_EQ (f.unit (0).inPeak[0].load(), 0.25f);
    // NaN spreads through the sum of squares, so the RMS does show that the block held one.
    EXPECT_TRUE (std::isnan (f.unit (0).inRms[0].load()));
}

TEST (Meters, PeaksAreHeldAndRmsIsTheLastBlock)
{
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("U", "layout=mono"), {}, 1, {});
    // The levels fall, which separates the two rules: the peak stays at 0.5 from the first block,
    // and the RMS, which equals the level of a constant signal, follows to 0.25.
    for (float level : { 0.5f, 0.25f })
    {
        Block b (1, 1, 64);
        juce::FloatVectorOperations::fill (b.in.getWritePointer (0), level, 64);
        b.run (*f.host);
    }
    EXPECT_FLOAT_EQ (f.unit (0).inPeak[0].load(), 0.5f);
    EXPECT_FLOAT_EQ (f.unit (0).inRms[0].load(), 0.25f);
}

TEST (Meters, AnyLengthAndAlignmentGivesTheExactPeakAndTheBlockRms)
{
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("U", "layout=mono"), {}, 1, {});
    const int prepared = f.device()->getCurrentBufferSizeSamples();

    juce::Random random (11);
    // The lengths fall on both sides of 8 and include ones that are not multiples of it, the
    // offsets shift the start by 0, 4 or 12 bytes, and the NaN is absent, first, in the middle or
    // last. At length 1 the NaN is the entire block, and the expected peak is 0.
    for (int length : { 1, 7, 8, 9, 31, 64, 100 })
        for (int offset : { 0, 1, 3 })
            for (int nanAt : { -1, 0, length / 2, length - 1 })
            {
                SCOPED_TRACE (juce::String (length) + " samples at +" + juce::String (offset) + ", NaN at " + juce::String (nanAt));
                ASSERT_LE (length, prepared);
                juce::AudioBuffer<float> in (1, length + offset), out (1, length + offset);
                double peak = 0.0, sum = 0.0;
                for (int i = 0; i < length; ++i)
                {
                    const float x = random.nextFloat() * 2.0f - 1.0f;
                    in.setSample (0, offset + i, i == nanAt ? std::numeric_limits<float>::quiet_NaN() : x);
                    // The reference leaves the NaN out of both figures, though the sum is used
                    // just in the cases without one.
                    if (i != nanAt)
                    {
                        peak = std::max (peak, (double) std::abs (x));
                        sum += (double) x * x;
                    }
                }

                // The callback gets its pointers directly, so that both buffers begin at the
                // chosen offset.
                const float* ins[] = { in.getReadPointer (0) + offset };
                float* outs[] = { out.getWritePointer (0) + offset };
                // The peak is held between blocks, so a louder earlier case would otherwise mask
                // this one.
                f.unit (0).inPeak[0] = 0.0f;
                f.host->audioDeviceIOCallbackWithContext (ins, 1, outs, 1, length, {});

                EXPECT_EQ (f.unit (0).inPeak[0].load(), (float) peak);
                // The peak must match exactly, but the RMS depends on the order and precision of
                // the additions. It gets a relative tolerance of 1e-6, plus a tiny absolute one
                // for values near zero.
                if (nanAt < 0)
                    EXPECT_NEAR (f.unit (0).inRms[0].load(), std::sqrt (sum / length), 1e-6 * std::sqrt (sum / length) + 1e-9);
                else
                    EXPECT_TRUE (std::isnan (f.unit (0).inRms[0].load()));
            }
}
