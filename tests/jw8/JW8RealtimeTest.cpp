// processBlock must not allocate or free memory, neither in steady state nor when
// a parameter change makes it redesign the filters. The test thread's heap calls
// are counted only around processBlock (the framework's own threads allocate
// when they like and are not counted).

#include "JW8TestRig.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include "AllocationCounter.h"

namespace
{
    struct CountedBlocks
    {
        int allocations, frees;
    };

    /** Processes `blocks` blocks of noise, counting only inside processBlock. */
    CountedBlocks processCounted (JW8TestRig& rig, juce::AudioBuffer<float>& buffer, int blocks)
    {
        juce::MidiBuffer midi;
        juce::Random random (3);
        CountedBlocks total { 0, 0 };

        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, 0.3f * (random.nextFloat() - 0.5f));

            const auto counted = AllocationCounter::count ([&] { rig.processor.processBlock (buffer, midi); });
            total.allocations += counted.allocations;
            total.frees += counted.frees;
        }

        return total;
    }

    void expectNoAllocation (JW8TestRig& rig, juce::AudioBuffer<float>& buffer, const char* after)
    {
        const auto counted = processCounted (rig, buffer, 8);
        EXPECT_EQ (counted.allocations, 0) << "after " << after;
        EXPECT_EQ (counted.frees, 0) << "after " << after;
    }
}

namespace
{
    void* volatile sink = nullptr;
}

TEST (JW8Realtime, TheCounterSeesAllocations)
{
    const auto counted = AllocationCounter::count ([]
    {
        auto* p = new int (1);
        sink = p; // keeps the compiler from eliding the pair
        delete p;
        juce::HeapBlock<float> block (64); // the framework's heap blocks use malloc
        sink = block.get();
    });
    EXPECT_EQ (counted.allocations, 2);
    EXPECT_EQ (counted.frees, 2);
}

TEST (JW8Realtime, ProcessBlockAllocatesNothingInSteadyStateOrAfterChanges)
{
    using Set = juce::AudioChannelSet;

    for (const auto& set : { Set::mono(), Set::stereo(), Set::create5point1() })
    {
        SCOPED_TRACE (set.getDescription().toStdString());
        JW8TestRig rig (48000.0, set);
        juce::AudioBuffer<float> buffer (set.size(), 512);

        expectNoAllocation (rig, buffer, "prepare (first design)");
        expectNoAllocation (rig, buffer, "nothing (steady state)");

        for (int band = 0; band < JW8Processor::numBands; ++band)
            rig.setBand (band, true, 80.0f * (float) (band + 1), -12.0f, 30.0f);
        expectNoAllocation (rig, buffer, "all bands on");

        rig.set ("b2_freq", 20.0f);
        expectNoAllocation (rig, buffer, "a frequency change");

        rig.set ("series", 1.0f);
        rig.set ("width", 1.0f);
        rig.set ("decay", 1.0f);
        expectNoAllocation (rig, buffer, "series, width and decay");

        rig.set ("b3_on", 0.0f);
        rig.set ("b4_gain", 0.0f);
        expectNoAllocation (rig, buffer, "a band off and a band at 0 dB");

        rig.set ("out", -24.0f);
        expectNoAllocation (rig, buffer, "an output gain change (ramping)");

        juce::MemoryBlock state;
        rig.processor.getStateInformation (state);
        rig.processor.setStateInformation (state.getData(), (int) state.getSize());
        expectNoAllocation (rig, buffer, "a state restore");

        rig.processor.bypassed = true;
        rig.set ("b1_q", 99.0f);
        expectNoAllocation (rig, buffer, "bypass with a pending design");
        rig.processor.bypassed = false;
        expectNoAllocation (rig, buffer, "bypass off");
    }
}

TEST (JW8Realtime, ProcessBlockAllocatesNothingWhileAnOpenEditorTakesBlocksAndEdits)
{
    JW8TestRig rig (48000.0, juce::AudioChannelSet::stereo(), 256);
    JW8Editor editor (rig.processor, [] (const juce::Identifier&, const juce::var&) {});
    juce::AudioBuffer<float> buffer (2, 256);
    int handedOver = 0;

    // The editor's ticks (uncounted: they run on the message thread) take every
    // block, so the audio thread fills the slot again and again.
    for (int tick = 0; tick < 40; ++tick)
    {
        const auto counted = processCounted (rig, buffer, 3);
        ASSERT_EQ (counted.allocations, 0) << "tick " << tick;
        ASSERT_EQ (counted.frees, 0) << "tick " << tick;

        handedOver += rig.processor.analysisBlockReady.load() ? 1 : 0;
        editor.handlePageEvent ("setParam", juce::JSON::parse ("{\"id\": \"b1_freq\", \"value\": " + juce::String (100 + tick) + "}"));
        editor.handlePageEvent ("bypass", juce::JSON::parse (tick % 2 == 0 ? "{\"on\": true}" : "{}"));
        editor.timerCallback();
        ASSERT_FALSE (rig.processor.analysisBlockReady.load());
    }

    EXPECT_GE (handedOver, 10);
}
