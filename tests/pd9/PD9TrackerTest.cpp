// The stereo delay tracker, driven directly (the unit's timer never fires in tests).

#include "PD9TestRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pd9test;

namespace
{
    constexpr int blockSize = 512;

    // Exactly one tracker window: the newest 3248 samples are the target span, and the
    // reference window is samples 600 .. 2647 of it.
    constexpr int windowBlock = 3248;

    float smoothedAfter (int ticks, int found)
    {
        float lag = 0.0f;

        for (int i = 0; i < ticks; ++i)
            lag = 0.6f * lag + 0.4f * (float) found;

        return lag;
    }

    // Channel 0 noise, channel 1 the same noise `delay` samples later, optionally inverted.
    Channels delayedPair (int length, int delay, bool inverted, int seed)
    {
        constexpr int margin = 1000;
        const auto source = noise (length + 2 * margin, seed);
        Channels io (2, Channel ((size_t) length));

        for (int n = 0; n < length; ++n)
        {
            io[0][(size_t) n] = source[(size_t) (n + margin)];
            io[1][(size_t) n] = (inverted ? -1.0f : 1.0f) * source[(size_t) (n + margin - delay)];
        }

        return io;
    }

    int countMismatches (const Channel& a, const Channel& b, float signOfB, int from)
    {
        int mismatches = 0;

        for (size_t n = (size_t) from; n < a.size(); ++n)
            if (b[n] != signOfB * a[n])
                ++mismatches;

        return mismatches;
    }
}

//==============================================================================
struct ConvergenceCase
{
    const char* name;
    int delay;           // channel 1 carries channel 0 this many samples later
    bool swap, inverted, pol;
    int expectedLag;     // positive: channel B trails channel A
    float corrSign;
    float outputSign;    // aligned channel 1 = outputSign x aligned channel 0
};

void PrintTo (const ConvergenceCase& c, std::ostream* os) { *os << c.name; }

class TrackerConvergence : public testing::TestWithParam<ConvergenceCase> {};

TEST_P (TrackerConvergence, MeasuresSmoothsSlewsAndAligns)
{
    const auto& c = GetParam();
    constexpr int numBlocks = 240, firstTick = 7, tickEvery = 4, checkedBlocks = 20;
    const int length = numBlocks * blockSize;

    auto io = delayedPair (length, c.delay, c.inverted, 101 + c.delay);

    Rig rig;
    rig.set ("swap", c.swap ? 1.0f : 0.0f);
    rig.set ("pol", c.pol ? 1.0f : 0.0f);

    // Ticks fall on many write positions, some just after the ring has wrapped, so that the
    // windows straddle ring position 0.
    std::vector<float> lags;

    rig.process (io, blockSize, [&] (int block)
    {
        if (block < firstTick || (block - firstTick) % tickEvery != 0)
            return;

        rig->trackerStereo();
        EXPECT_NEAR (rig->corr.load(), c.corrSign, 1.0e-5) << "tick " << lags.size();
        lags.push_back (rig->targetLag.load());
    });

    ASSERT_GE (lags.size(), 3u);

    for (int tick = 0; tick < 3; ++tick)
        EXPECT_FLOAT_EQ (lags[(size_t) tick], smoothedAfter (tick + 1, c.expectedLag)) << "tick " << tick;

    EXPECT_NEAR (rig->targetLag.load(), (float) c.expectedLag, 1.0e-3);
    EXPECT_EQ (rig->applied.load(), (float) c.expectedLag);
    EXPECT_EQ (countMismatches (io[0], io[1], c.outputSign, length - checkedBlocks * blockSize), 0);
}

INSTANTIATE_TEST_SUITE_P (PD9, TrackerConvergence, testing::Values (
    ConvergenceCase { "same",          0,    false, false, false, 0,    1.0f,  1.0f },
    ConvergenceCase { "late1",         1,    false, false, false, 1,    1.0f,  1.0f },
    ConvergenceCase { "late10",        10,   false, false, false, 10,   1.0f,  1.0f },
    ConvergenceCase { "early250",      -250, false, false, false, -250, 1.0f,  1.0f },
    ConvergenceCase { "late599",       599,  false, false, false, 599,  1.0f,  1.0f },
    ConvergenceCase { "early599",      -599, false, false, false, -599, 1.0f,  1.0f },
    ConvergenceCase { "late600",       600,  false, false, false, 600,  1.0f,  1.0f },
    ConvergenceCase { "early600",      -600, false, false, false, -600, 1.0f,  1.0f },
    ConvergenceCase { "swapped",       10,   true,  false, false, -10,  1.0f,  1.0f },
    ConvergenceCase { "inverted",      10,   false, true,  false, 10,   -1.0f, -1.0f },
    ConvergenceCase { "invertedPol",   10,   false, true,  true,  10,   -1.0f, 1.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
    // A unit impulse in the middle of the reference window (element 1200) against a target
    // whose energy lies where every lag's window covers all of it (elements 1200 .. 2047 of the
    // span), so each lag's target energy is the same. Target element 1800 + lag meets the
    // impulse at that lag.
    Channels impulseAgainst (std::initializer_list<std::pair<int, float>> atLag, int numOnes)
    {
        Channels io (2, Channel (windowBlock, 0.0f));
        io[0][1800] = 1.0f;

        for (const auto& [lag, value] : atLag)
            io[1][(size_t) (1800 + lag)] = value;

        for (int i = 0; i < numOnes; ++i)
            io[1][(size_t) (1600 + i)] = 1.0f;   // lags -200 .. : correlation 0.2 each

        return io;
    }

    Channels liveReferenceAgainst (float referenceAmplitude, float targetAmplitude)
    {
        auto io = delayedPair (windowBlock, 10, false, 7);

        for (auto& x : io[0]) x *= referenceAmplitude / 0.5f;
        for (auto& x : io[1]) x *= targetAmplitude / 0.5f;

        return io;
    }
}

struct ThresholdCase
{
    const char* name;
    bool primed;              // a first tick has measured 10 samples: corr ~1, target lag 4
    bool track;
    std::function<Channels()> window;
    float expectedCorr;
    float corrTolerance;
    float expectedTargetLag;
};

void PrintTo (const ThresholdCase& c, std::ostream* os) { *os << c.name; }

class TrackerThresholds : public testing::TestWithParam<ThresholdCase> {};

TEST_P (TrackerThresholds, UpdateOnlyWhatTheMeasurementAllows)
{
    const auto& c = GetParam();
    Rig rig;

    if (c.primed)
    {
        auto prime = liveReferenceAgainst (0.5f, 0.5f);
        rig.processBlock (prime, 0, windowBlock);
        rig->trackerStereo();
        ASSERT_NEAR (rig->corr.load(), 1.0f, 1.0e-5);
        ASSERT_FLOAT_EQ (rig->targetLag.load(), 4.0f);
    }

    rig.set ("track", c.track ? 1.0f : 0.0f);
    auto io = c.window();
    rig.processBlock (io, 0, windowBlock);
    rig->trackerStereo();

    EXPECT_NEAR (rig->corr.load(), c.expectedCorr, c.corrTolerance);
    EXPECT_FLOAT_EQ (rig->targetLag.load(), c.expectedTargetLag);
}

INSTANTIATE_TEST_SUITE_P (PD9, TrackerThresholds, testing::Values (
    // Mean square 0.004^2 / 3 is below 1e-5: no update at all.
    ThresholdCase { "quietReference", true, true, [] { return liveReferenceAgainst (0.004f, 0.5f); }, 1.0f, 1.0e-5f, 4.0f },
    ThresholdCase { "silentTarget",   true, true, [] { return liveReferenceAgainst (0.5f, 0.0f); },   0.0f, 0.0f,    4.0f },
    // 2 / sqrt (1 x (4 + 21)) is exactly 0.4: stored, but not strictly above the acceptance.
    ThresholdCase { "exactly04", false, true, [] { return impulseAgainst ({ { -300, 2.0f } }, 21); }, 0.4f, 0.0f, 0.0f },
    ThresholdCase { "above04",   false, true, [] { return impulseAgainst ({ { -300, 3.0f } }, 16); }, 0.6f, 0.0f, -120.0f },
    // |c| 0.6 at lags -300 and -100: the more negative lag stays, with its sign.
    ThresholdCase { "equalAtTwoLags", false, true, [] { return impulseAgainst ({ { -300, -3.0f }, { -100, 3.0f } }, 7); }, -0.6f, 0.0f, -120.0f },
    ThresholdCase { "trackOff", false, false, [] { return liveReferenceAgainst (0.5f, 0.5f); }, 1.0f, 1.0e-5f, 0.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (PD9Tracker, SilentRingsOfAFreshUnitChangeNothing)
{
    PD9Processor unit;
    unit.timerCallback();

    EXPECT_EQ (unit.corr.load(), 0.0f);
    EXPECT_EQ (unit.targetLag.load(), 0.0f);
}

TEST (PD9Tracker, RingsHoldTheRawInput)
{
    // Identical channels, output inverted and delayed by polarity and trim: the tracker must
    // still see the unprocessed input, in phase and at lag 0.
    Rig rig;
    rig.set ("pol", 1.0f);
    rig.set ("trim", 7.0f);

    auto io = delayedPair (windowBlock, 0, false, 3);
    const auto input = io;
    rig.processBlock (io, 0, windowBlock);
    ASSERT_NE (io, input);

    rig->trackerStereo();
    EXPECT_NEAR (rig->corr.load(), 1.0f, 1.0e-5);
    EXPECT_EQ (rig->targetLag.load(), 0.0f);
}

TEST (PD9Tracker, NonFiniteHistoryDoesNotSpoilTheMeasurement)
{
    Rig rig;
    auto io = delayedPair (windowBlock, 10, false, 5);
    io[0][1500] = std::numeric_limits<float>::quiet_NaN();
    io[1][2000] = std::numeric_limits<float>::infinity();
    rig.processBlock (io, 0, windowBlock);

    rig->trackerStereo();
    EXPECT_GT (rig->corr.load(), 0.9f);
    EXPECT_FLOAT_EQ (rig->targetLag.load(), 4.0f);
}
