// The hit detector and the punch.

#include "PD9TestRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pd9test;

struct HitCase
{
    const char* name;
    double sampleRate;
    std::vector<std::pair<int, float>> impulses;   // position, level
    bool invertB, pol;
    int expectedHits;
    juce::int64 expectedLastPosition;
};

void PrintTo (const HitCase& c, std::ostream* os) { *os << c.name; }

class PD9HitDetector : public testing::TestWithParam<HitCase> {};

TEST_P (PD9HitDetector, CountsAndLocatesHits)
{
    const auto& c = GetParam();
    Rig rig (c.sampleRate);
    rig.set ("pol", c.pol ? 1.0f : 0.0f);

    Channels io (2, Channel (8192, 0.0f));

    for (const auto& [position, level] : c.impulses)
    {
        io[0][(size_t) position] = level;
        io[1][(size_t) position] = c.invertB ? -level : level;
    }

    rig.process (io, 512);

    EXPECT_EQ (rig->hitCount.load(), c.expectedHits);
    EXPECT_EQ (rig->hitPos.load(), c.expectedLastPosition);

    if (c.expectedHits > 0)
    {
        EXPECT_NEAR (rig->lastHitDb.load(), 20.0f * std::log10 (c.impulses.back().second), 1.0e-4);
    }
}

INSTANTIATE_TEST_SUITE_P (PD9, PD9HitDetector, testing::Values (
    HitCase { "holdOff3840Ignored",  48000.0, { { 100, 0.5f }, { 3940, 0.5f } }, false, false, 1, 100 },
    HitCase { "holdOff3841Counts",   48000.0, { { 100, 0.5f }, { 3941, 0.5f } }, false, false, 2, 3941 },
    HitCase { "holdOff3528Ignored",  44100.0, { { 100, 0.5f }, { 3628, 0.5f } }, false, false, 1, 100 },
    HitCase { "holdOff3529Counts",   44100.0, { { 100, 0.5f }, { 3629, 0.5f } }, false, false, 2, 3629 },
    HitCase { "exactly002Never",     48000.0, { { 100, 0.02f } },               false, false, 0, -1 },
    HitCase { "above002Counts",      48000.0, { { 100, 0.0201f } },             false, false, 1, 100 },
    HitCase { "invertedPairCancels", 48000.0, { { 100, 0.5f } },                true,  false, 0, -1 },
    HitCase { "invertedPairWithPol", 48000.0, { { 100, 0.5f } },                true,  true,  1, 100 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PD9HitDetectorSteady, ASteadyLevelRaisesTheThreshold)
{
    // Pulses of 0.3 every 4000 samples on top of a steady 0.1: the pulses at 0 and 4000 count;
    // by 8000 eight times the slow mean (rising towards 0.1) has passed 0.3, and the steady
    // level itself never counts.
    Rig rig;
    constexpr int length = 48000 * 4;
    Channels io (2, Channel (length, 0.1f));

    for (int n = 0; n < length; n += 4000)
        io[0][(size_t) n] = io[1][(size_t) n] = 0.3f;

    rig.process (io, 512);
    EXPECT_EQ (rig->hitCount.load(), 2);
}

//==============================================================================
namespace
{
    // The shelf pair the punch should apply to a block, computed independently.
    Channel shelved (const Channel& input, double sampleRate, float lowHz, float highHz, float v)
    {
        using Designs = juce::dsp::IIR::ArrayCoefficients<float>;
        using Coefficients = juce::dsp::IIR::Coefficients<float>;

        juce::dsp::IIR::Filter<float> low (new Coefficients (Designs::makeLowShelf (sampleRate, lowHz, 0.707f, juce::Decibels::decibelsToGain (v))));
        juce::dsp::IIR::Filter<float> high (new Coefficients (Designs::makeHighShelf (sampleRate, highHz, 0.707f, juce::Decibels::decibelsToGain (-0.4f * v))));

        Channel output (input.size());

        for (size_t i = 0; i < input.size(); ++i)
            output[i] = high.processSample (low.processSample (input[i]));

        return output;
    }

    void expectNear (const Channel& actual, const Channel& expected, float tolerance)
    {
        ASSERT_EQ (actual.size(), expected.size());

        for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_NEAR (actual[i], expected[i], tolerance) << "sample " << i;
    }
}

struct PunchCase
{
    const char* name;
    int mode;
    float level;
    float lastDb, averageDb, amountDb;
    float lowHz, highHz;
};

void PrintTo (const PunchCase& c, std::ostream* os) { *os << c.name; }

class PD9Punch : public testing::TestWithParam<PunchCase> {};

TEST_P (PD9Punch, TiltFollowsTheHitAgainstTheAverage)
{
    const auto& c = GetParam();
    Rig rig;
    rig.set ("punch", 1.0f);
    rig.set ("mode", (float) c.mode);

    constexpr int length = 256;
    Channels io (2, Channel (length, 0.0f));
    io[0][0] = io[1][0] = c.level;
    const auto input = io;
    rig.processBlock (io, 0, length);

    ASSERT_EQ (rig->hitCount.load(), 1);
    EXPECT_NEAR (rig->lastHitDb.load(), c.lastDb, 1.0e-3);
    EXPECT_NEAR (rig->avgHitDb.load(), c.averageDb, 1.0e-3);

    // The block uses the ramp's value after one step of the 7200 that lead back to 0. The
    // tolerance allows for the last-digit differences of the amount, which a 60 Hz shelf in
    // single precision magnifies, and still tells 5.76 dB from 5.5 dB.
    const float v = c.amountDb - c.amountDb / 7200.0f;

    for (int ch = 0; ch < 2; ++ch)
        expectNear (io[(size_t) ch], shelved (input[(size_t) ch], 48000.0, c.lowHz, c.highHz, v), 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (PD9, PD9Punch, testing::Values (
    // Average -24: a hit at -20 dBFS makes it -23.6 and the amount 1.6 x 3.6.
    PunchCase { "kickAboveAverage", 0, 0.1f,   -20.0f,    -23.6f,     5.76f, 60.0f, 4000.0f },
    PunchCase { "kickLoudClamped",  0, 0.5f,   -6.0206f,  -22.20206f, 8.0f,  60.0f, 4000.0f },
    PunchCase { "kickSoftClamped",  0, 0.025f, -32.0412f, -24.80412f, -8.0f, 60.0f, 4000.0f },
    PunchCase { "snareShelves",     1, 0.1f,   -20.0f,    -23.6f,     5.76f, 180.0f, 5000.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PD9PunchLifecycle, OffOnlyRecordsTheHit)
{
    Rig rig;
    Channels io (2, Channel (256, 0.0f));
    io[0][0] = io[1][0] = 0.1f;
    const auto input = io;
    rig.processBlock (io, 0, 256);

    EXPECT_EQ (rig->hitCount.load(), 1);
    EXPECT_NEAR (rig->avgHitDb.load(), -23.6f, 1.0e-3);
    EXPECT_EQ (io, input);
}

TEST (PD9PunchLifecycle, FilteringEndsWithTheRampOrTheSwitch)
{
    const auto quiet = noise (256, 9, 0.01f);   // no hits of its own
    const auto runQuietBlock = [&] (Rig& rig)
    {
        Channels io { quiet, quiet };
        rig.processBlock (io, 0, 256);
        return io[0] != quiet;   // true while the punch filters
    };

    const auto hitThenSilence = [] (Rig& rig, int silentSamples)
    {
        Channels io (2, Channel ((size_t) (256 + silentSamples), 0.0f));
        io[0][0] = io[1][0] = 0.5f;
        rig.process (io, 256);
    };

    {
        Rig rig;
        rig.set ("punch", 1.0f);
        hitThenSilence (rig, 3000);
        EXPECT_TRUE (runQuietBlock (rig)) << "mid-ramp";
    }
    {
        Rig rig;
        rig.set ("punch", 1.0f);
        hitThenSilence (rig, 7200);
        EXPECT_FALSE (runQuietBlock (rig)) << "ramp over";
    }
    {
        Rig rig;
        rig.set ("punch", 1.0f);
        hitThenSilence (rig, 1000);
        rig.set ("punch", 0.0f);
        EXPECT_FALSE (runQuietBlock (rig)) << "switched off mid-ramp";
    }
}

TEST (PD9PunchLifecycle, StaysFiniteAtLowSampleRates)
{
    // At 8 kHz the Kick high shelf (4000 Hz) sits at Nyquist and the Snare one (5000 Hz) above it.
    constexpr double rate = 8000.0;
    constexpr int length = 16000;

    for (int mode : { 0, 1 })
    {
        Rig rig (rate, 64);
        rig.set ("punch", 1.0f);
        rig.set ("mode", (float) mode);

        Channels io { noise (length, 1, 0.05f), noise (length, 2, 0.05f) };

        for (int n = 0; n < length; n += 800)
            io[0][(size_t) n] = io[1][(size_t) n] = (n / 800) % 2 == 0 ? 0.9f : 0.3f;

        rig.process (io, 64);
        ASSERT_GT (rig->hitCount.load(), 5);

        float largest = 0.0f;

        for (const auto& channel : io)
            for (float x : channel)
                largest = std::isfinite (x) ? std::max (largest, std::abs (x)) : INFINITY;

        EXPECT_LT (largest, 4.0f) << "mode " << mode;
    }
}

TEST (PD9PunchLifecycle, RecoversFromASampleThatOverflowsTheShelves)
{
    // Samples near the top of the float range in the block after a hit, while the punch
    // acts: the shelves overflow. The later hits must still be filtered to finite output.
    // (In both channels their sum overflows too, so the detector takes them as silence.)
    constexpr int length = 48000;
    Rig rig;
    rig.set ("punch", 1.0f);

    Channels io { noise (length, 3, 0.01f), noise (length, 4, 0.01f) };

    for (int n = 256; n < 320; ++n)
        io[0][(size_t) n] = io[1][(size_t) n] = 3.0e38f;

    for (int n = 0; n < length; n += 4000)
        io[0][(size_t) n] = io[1][(size_t) n] = (n / 4000) % 2 == 0 ? 0.9f : 0.3f;

    const auto input = io;
    rig.process (io, 256);
    ASSERT_GT (rig->hitCount.load(), 5);

    for (const auto& channel : io)
        for (float x : channel)
            ASSERT_TRUE (std::isfinite (x));

    // The filters still act after the overflow: the later hits change the signal.
    EXPECT_FALSE (std::equal (io[0].begin() + 4000, io[0].end(), input[0].begin() + 4000));
}
