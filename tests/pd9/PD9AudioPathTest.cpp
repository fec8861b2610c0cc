// The stereo audio path: slew, rounding, trim, swap, polarity, the untouched channels,
// the meters and non-finite input.

#include "PD9TestRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pd9test;

namespace
{
    constexpr int blockSize = 64;
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    bool allFinite (const Channel& x, size_t from = 0)
    {
        for (size_t i = from; i < x.size(); ++i)
            if (! std::isfinite (x[i]))
                return false;

        return true;
    }
}

// A positive applied value delays channel A by that many samples, and a negative one delays
// channel B by its absolute value. Polarity inverts B only, and swap makes buffer channel 1 the A
// side.
struct DelayCase
{
    const char* name;
    float targetLag;
    bool track;
    int trim;
    bool swap, pol;
    std::array<int, 3> applied;   // after each of three blocks
};

void PrintTo (const DelayCase& c, std::ostream* os) { *os << c.name; }

class PD9Delay : public testing::TestWithParam<DelayCase> {};

TEST_P (PD9Delay, DelaysOneChannelByTheAppliedValue)
{
    const auto& c = GetParam();
    Rig rig;
    rig.set ("track", c.track ? 1.0f : 0.0f);
    rig.set ("trim", (float) c.trim);
    rig.set ("swap", c.swap ? 1.0f : 0.0f);
    rig.set ("pol", c.pol ? 1.0f : 0.0f);
    rig->targetLag.store (c.targetLag);

    // The processing overwrites io, so the untouched input is kept to compute the expected samples
    // from.
    const Channels input { noise (3 * blockSize, 1), noise (3 * blockSize, 2) };
    auto io = input;
    const int channelA = c.swap ? 1 : 0, channelB = 1 - channelA;

    for (int block = 0; block < 3; ++block)
    {
        const int start = block * blockSize;
        rig.processBlock (io, start, blockSize);

        const int v = c.applied[(size_t) block];
        // The expected samples below are derived from this value, so a mismatch ends the test here
        // instead of failing sample by sample.
        ASSERT_EQ (rig->applied.load(), (float) v) << "block " << block;

        // Both arrays are indexed by buffer channel, not by A and B. With v = -5 and no swap the
        // delays are { 0, 5 }; with v = 3 and swap they are { 0, 3 }, and pol then inverts channel
        // 0.
        const int delay[2] = { channelA == 0 ? std::max (0, v) : std::max (0, -v),
                               channelA == 1 ? std::max (0, v) : std::max (0, -v) };
        const float sign[2] = { (channelB == 0 && c.pol) ? -1.0f : 1.0f,
                                (channelB == 1 && c.pol) ? -1.0f : 1.0f };

        for (int ch = 0; ch < 2; ++ch)
            for (int n = start; n < start + blockSize; ++n)
            {
                // A new delay holds from the first sample of its block, with no crossfade. In
                // slewUp, sample 63 reads input 59 (delay 4) and sample 64 reads input 56 (delay
                // 8). Reads may reach back into earlier blocks, and before the start of the signal
                // they give silence.
                const int from = n - delay[ch];
                const float expected = from >= 0 ? sign[ch] * input[(size_t) ch][(size_t) from] : 0.0f;
                ASSERT_EQ (io[(size_t) ch][(size_t) n], expected) << "channel " << ch << ", sample " << n;
            }
    }
}

// The lag moves towards its target by at most 4 samples per block, so 10 is reached as 4, 8, 10.
// It is then rounded to a whole sample, with halves going to the even neighbour: 2.5 becomes 2 and
// 3.5 becomes 4. The trim is added without slewing, so trimAdds gives 4 + 3, 8 + 3 and 10 + 3.
// With track off the lag stays at 0 and the trim alone remains.
INSTANTIATE_TEST_SUITE_P (PD9, PD9Delay, testing::Values (
    DelayCase { "slewUp",          10.0f,  true,  0,  false, false, { 4, 8, 10 } },
    DelayCase { "slewDown",        -10.0f, true,  0,  false, false, { -4, -8, -10 } },
    DelayCase { "halfRoundsToEven", 2.5f,  true,  0,  false, false, { 2, 2, 2 } },
    DelayCase { "halfRoundsUpToEven", 3.5f, true, 0,  false, false, { 4, 4, 4 } },
    DelayCase { "negativeHalf",    -2.5f,  true,  0,  false, false, { -2, -2, -2 } },
    DelayCase { "trimDelaysB",     0.0f,   true,  -5, false, false, { -5, -5, -5 } },
    DelayCase { "trimAdds",        10.0f,  true,  3,  false, false, { 7, 11, 13 } },
    DelayCase { "trackOffFreezes", 10.0f,  false, 2,  false, false, { 2, 2, 2 } },
    DelayCase { "swapAndPolarity", 3.0f,   true,  0,  true,  true,  { 3, 3, 3 } },
    DelayCase { "polarityOnly",    0.0f,   true,  0,  false, true,  { 0, 0, 0 } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PD9AudioPath, RunningDelayIsPublishedAsLag)
{
    Rig rig;
    rig->targetLag.store (2.5f);
    Channels io (2, Channel (blockSize, 0.0f));
    rig.processBlock (io, 0, blockSize);

    // The lag keeps its fraction, while the applied value is the whole number of samples. The
    // target is within one slew step, so a single block reaches it.
    EXPECT_EQ (rig->lag.load(), 2.5f);
    EXPECT_EQ (rig->applied.load(), 2.0f);
}

TEST (PD9AudioPath, EmptyBlocks)
{
    Rig rig;
    Channels stereo (2, Channel (blockSize, 0.0f));
    // A normal stereo block first puts the flag in a known state.
    rig.processBlock (stereo, 0, blockSize);
    ASSERT_FALSE (rig->mono.load());

    // No samples: nothing changes, the arrangement flag included.
    juce::AudioBuffer<float> noSamples (1, 0);
    juce::MidiBuffer midi;
    rig->processBlock (noSamples, midi);
    EXPECT_FALSE (rig->mono.load());

    // Samples but no channel: only the arrangement flag changes.
    juce::AudioBuffer<float> noChannels (0, blockSize);
    rig->processBlock (noChannels, midi);
    EXPECT_TRUE (rig->mono.load());
    EXPECT_EQ (rig->applied.load(), 0.0f);
}

TEST (PD9AudioPath, ChannelsPastThePairAreUntouched)
{
    Rig rig;
    rig.set ("pol", 1.0f);
    rig.set ("trim", 9.0f);
    rig.set ("punch", 1.0f);

    Channels io { noise (512, 1, 0.01f), noise (512, 2, 0.01f), noise (512, 3) };
    // Trim and polarity already alter the pair, so the hit count below is what shows that the
    // detector responded.
    io[0][0] = io[1][0] = 0.8f;   // a hit, so that the punch filters the pair
    const auto input = io;
    rig.processBlock (io, 0, 512);

    ASSERT_EQ (rig->hitCount.load(), 1);
    EXPECT_NE (io[0], input[0]);
    EXPECT_NE (io[1], input[1]);
    EXPECT_EQ (io[2], input[2]);
}

TEST (PD9AudioPath, PeaksDecayPerBlockAndFollowBufferChannels)
{
    Rig rig;
    // With swap on, peak1 must still show buffer channel 0. If the meters followed the swap, the
    // first block would give 0.5 there.
    rig.set ("swap", 1.0f);
    Channels io (2, Channel (3 * blockSize, 0.0f));
    io[0][5] = 1.0f;
    io[1][7] = -0.5f;

    rig.processBlock (io, 0, blockSize);
    EXPECT_FLOAT_EQ (rig->peak1.load(), 1.0f);
    // The meter takes the absolute value, so the sample of -0.5 reads 0.5.
    EXPECT_FLOAT_EQ (rig->peak2.load(), 0.5f);

    rig.processBlock (io, blockSize, blockSize);
    // Only the first block holds signal, so the later readings are pure decay: 0.85, then 0.7225.
    EXPECT_FLOAT_EQ (rig->peak1.load(), 0.85f);

    rig.processBlock (io, 2 * blockSize, blockSize);
    EXPECT_FLOAT_EQ (rig->peak1.load(), 0.85f * 0.85f);
}

TEST (PD9AudioPath, BlocksLongerThanTheRingKeepTheirDelay)
{
    constexpr int length = 40000;
    // The rig is prepared for the full length, so the whole signal goes through in a single
    // processBlock call.
    Rig rig (48000.0, length);
    // A lag of 3 lies within the slew limit of one block, so the total of 400 holds from the first
    // sample and the output can be compared with one constant delay.
    rig->targetLag.store (3.0f);
    rig.set ("trim", 397.0f);   // 3 + 397 = 400 samples on channel 0

    const Channels input { noise (length, 1), noise (length, 2) };
    auto io = input;
    rig.processBlock (io, 0, length);

    ASSERT_EQ (rig->applied.load(), 400.0f);
    EXPECT_EQ (io[0], delayed (input[0], 400));
    EXPECT_EQ (io[1], input[1]);
}

TEST (PD9AudioPath, NonFiniteInputPassesButPoisonsNothing)
{
    Rig rig;
    rig.set ("punch", 1.0f);

    // Quiet noise (no hits of its own) with a hit every 4000 samples, the punch always active,
    // and one NaN and one infinity shortly after the first hit.
    constexpr int length = 16384;
    Channels io { noise (length, 1, 0.005f), noise (length, 2, 0.005f) };

    for (int n = 0; n < length; n += 4000)
        io[0][(size_t) n] = io[1][(size_t) n] = (n / 4000) % 2 == 0 ? 0.9f : 0.3f;

    // Both samples lie in the second block of 512, after the hit at sample 0 has started the
    // punch, so they reach the filters while these are running.
    io[0][600] = notANumber;
    io[1][700] = inf;
    rig.process (io, 512);

    // Delay 0: the bad samples come out where they went in, everything else is finite.
    EXPECT_TRUE (std::isnan (io[0][600]));
    EXPECT_EQ (io[1][700], inf);
    // The two samples are cleared so that the scans cover all the others. A NaN or infinity kept
    // in a recursive filter's state would show up in the samples that follow.
    io[0][600] = io[1][700] = 0.0f;
    EXPECT_TRUE (allFinite (io[0]));
    EXPECT_TRUE (allFinite (io[1]));

    // The detector went on counting the later hits, and the meters stayed finite.
    EXPECT_EQ (rig->hitCount.load(), 5);
    // An infinity held by a meter would never decay, since multiplying it by 0.85 leaves it
    // infinite.
    EXPECT_TRUE (std::isfinite (rig->peak1.load()));
    EXPECT_TRUE (std::isfinite (rig->peak2.load()));
}
