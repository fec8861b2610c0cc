// processBlock must not allocate or free memory, neither in steady state nor when
// a parameter change makes it redesign the filters. The global allocation
// functions of this test binary count every call that the test thread makes
// while its `counting` flag is set, which the tests set only around processBlock
// (the framework's own threads allocate when they like and are not counted).

#include "JW8TestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
    thread_local bool counting = false;
    std::atomic<int> allocations { 0 };
    std::atomic<int> frees { 0 };

    void* allocate (std::size_t size, std::size_t alignment = 0)
    {
        if (counting)
            ++allocations;

        void* p = nullptr;

        if (alignment > alignof (std::max_align_t))
            p = std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
        else
            p = std::malloc (size == 0 ? 1 : size);

        if (p == nullptr)
            throw std::bad_alloc();

        return p;
    }

    void release (void* p) noexcept
    {
        if (p != nullptr && counting)
            ++frees;

        std::free (p);
    }
}

void* operator new (std::size_t size)                                       { return allocate (size); }
void* operator new[] (std::size_t size)                                     { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a)                   { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a)                 { return allocate (size, (std::size_t) a); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept       { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept     { try { return allocate (size); } catch (...) { return nullptr; } }
void operator delete (void* p) noexcept                                     { release (p); }
void operator delete[] (void* p) noexcept                                   { release (p); }
void operator delete (void* p, std::size_t) noexcept                        { release (p); }
void operator delete[] (void* p, std::size_t) noexcept                      { release (p); }
void operator delete (void* p, std::align_val_t) noexcept                   { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                 { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept      { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept    { release (p); }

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
        allocations = 0;
        frees = 0;

        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, 0.3f * (random.nextFloat() - 0.5f));

            counting = true;
            rig.processor.processBlock (buffer, midi);
            counting = false;
        }

        return { allocations.load(), frees.load() };
    }

    void expectNoAllocation (JW8TestRig& rig, juce::AudioBuffer<float>& buffer, const char* after)
    {
        const auto counted = processCounted (rig, buffer, 8);
        EXPECT_EQ (counted.allocations, 0) << "after " << after;
        EXPECT_EQ (counted.frees, 0) << "after " << after;
    }
}

TEST (JW8Realtime, TheCounterSeesAllocations)
{
    counting = true;
    auto* p = new int (1);
    delete p;
    counting = false;
    EXPECT_EQ (allocations.load(), 1);
    EXPECT_EQ (frees.load(), 1);
    allocations = 0;
    frees = 0;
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
