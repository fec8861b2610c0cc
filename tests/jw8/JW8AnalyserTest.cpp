// The writer side of the analyser hand-off: one block of 2048 mono samples at a
// time, handed over on the sample after the FIFO fills, and dropped while the
// editor has not taken the previous one.

#include "JW8TestRig.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
    /** 1, 2, 3 ... scaled down: every sample tells where it came from. */
    std::vector<float> ramp (int start, int length)
    {
        std::vector<float> v ((size_t) length);
        std::iota (v.begin(), v.end(), (float) start);

        for (auto& x : v)
            x *= 1.0e-4f;

        return v;
    }

    struct AnalyserRig : JW8TestRig
    {
        explicit AnalyserRig (const juce::AudioChannelSet& set = juce::AudioChannelSet::mono(), int block = 512)
            : JW8TestRig (48000.0, set, block)
        {
            allBandsOff();   // the samples reach the analyser as they went in
        }

        /** Feeds samples numbered from `start`; the sample's number is its value × 10^4. */
        void feed (int start, int length)    { processSignal (ramp (start, length)); }

        bool ready() const                   { return processor.analysisBlockReady.load(); }
        void take()                          { processor.analysisBlockReady = false; }

        void expectBlockOf (int firstSample) const
        {
            const auto& block = processor.analysisBlock;
            const auto expected = ramp (firstSample, 2048);

            for (int i = 0; i < 2048; ++i)
                ASSERT_FLOAT_EQ (block[(size_t) i], expected[(size_t) i]) << "value " << i;

            for (int i = 2048; i < 4096; ++i)
                ASSERT_EQ (block[(size_t) i], 0.0f) << "value " << i;
        }
    };
}

TEST (JW8Analyser, NothingIsHandedOverBeforeThe2049thSample)
{
    AnalyserRig rig (juce::AudioChannelSet::mono(), 100);
    rig.feed (1, 2048);
    EXPECT_FALSE (rig.ready());

    rig.feed (2049, 1);
    ASSERT_TRUE (rig.ready());
    rig.expectBlockOf (1);
}

TEST (JW8Analyser, ABlockNotYetTakenMakesTheNextOneBeDropped)
{
    AnalyserRig rig;
    rig.feed (1, 2049);                 // block of samples 1..2048 handed over
    ASSERT_TRUE (rig.ready());

    rig.feed (2050, 2048);              // 2049..4096 fill the FIFO; 4097 finds the slot taken
    rig.expectBlockOf (1);

    rig.take();
    rig.feed (4098, 2047);              // the FIFO restarted at 4097: full after 6144
    EXPECT_FALSE (rig.ready());

    rig.feed (6145, 1);
    ASSERT_TRUE (rig.ready());
    rig.expectBlockOf (4097);
}

TEST (JW8Analyser, StereoSendsTheMeanOfBothChannels)
{
    AnalyserRig rig (juce::AudioChannelSet::stereo());
    juce::AudioBuffer<float> buffer (2, 2049);

    for (int i = 0; i < 2049; ++i)
    {
        buffer.setSample (0, i, 0.25f);
        buffer.setSample (1, i, i * 1.0e-4f);
    }

    rig.process (buffer);
    ASSERT_TRUE (rig.ready());

    for (int i = 0; i < 2048; ++i)
        ASSERT_FLOAT_EQ (rig.processor.analysisBlock[(size_t) i], (0.25f + i * 1.0e-4f) * 0.5f) << i;
}

TEST (JW8Analyser, FedAfterTheFiltersAndGainOrAsTheInputWhenBypassed)
{
    JW8TestRig rig;
    rig.set ("out", -6.0f);
    rig.prepare (48000.0);

    const auto input = ramp (1, 2049);
    const auto output = rig.processSignal (input);
    ASSERT_TRUE (rig.processor.analysisBlockReady.load());

    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (rig.processor.analysisBlock[(size_t) i], output[(size_t) i]) << i;

    rig.processor.analysisBlockReady = false;
    rig.processor.bypassed = true;
    rig.processSignal (ramp (2050, 2048));
    ASSERT_TRUE (rig.processor.analysisBlockReady.load());

    const auto bypassedInput = ramp (2050, 2048);
    EXPECT_EQ (rig.processor.analysisBlock[0], output[2048]) << "the sample that was waiting in the FIFO";

    for (int i = 1; i < 2048; ++i)
        ASSERT_EQ (rig.processor.analysisBlock[(size_t) i], bypassedInput[(size_t) i - 1]) << i;
}
