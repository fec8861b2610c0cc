// Costs of the latency matcher: one tracker update, and the audio path as a share of real time.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
    constexpr double sampleRate = 48000.0;

    std::vector<float> noise (int length, int seed, float amplitude)
    {
        juce::Random random (seed);
        std::vector<float> samples ((size_t) length);

        for (auto& x : samples)
            x = amplitude * (2.0f * random.nextFloat() - 1.0f);

        return samples;
    }

    void setParameter (PD9Processor& unit, const char* id, float plainValue)
    {
        auto* parameter = unit.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** One second of two drum microphones: quiet noise, channel 1 trailing channel 0 by 37
        samples, with hits of alternating level every 4000 samples, which keeps the punch
        filtering all the time. */
    struct Drums
    {
        Drums()
        {
            const auto source = noise (length + 100, 1, 0.01f);
            auto hits = std::vector<float> ((size_t) length + 100, 0.0f);

            for (int n = 0; n < length + 100; n += 4000)
                hits[(size_t) n] = (n / 4000) % 2 == 0 ? 0.9f : 0.3f;

            for (int n = 0; n < length; ++n)
            {
                left[(size_t) n] = source[(size_t) n + 50] + hits[(size_t) n + 50];
                right[(size_t) n] = source[(size_t) n + 13] + hits[(size_t) n + 13];
            }
        }

        static constexpr int length = 48000;
        std::vector<float> left = std::vector<float> (length), right = std::vector<float> (length);
    };
}

static void BM_TrackerUpdate (benchmark::State& state)
{
    PD9Processor unit;
    unit.prepareToPlay (sampleRate, 512);

    Drums drums;
    juce::AudioBuffer<float> buffer (2, Drums::length);
    buffer.copyFrom (0, 0, drums.left.data(), Drums::length);
    buffer.copyFrom (1, 0, drums.right.data(), Drums::length);
    juce::MidiBuffer midi;
    unit.processBlock (buffer, midi);

    for (auto _ : state)
        unit.trackerStereo();

    state.counters["corr"] = unit.corr.load();
}
BENCHMARK (BM_TrackerUpdate)->Unit (benchmark::kMillisecond);

// Arguments: block size, punch (0 off, 1 on). "cpu_pct" is the processing time as a percentage
// of the audio's duration at 48 kHz: the share of one core the unit needs.
static void BM_AudioPath (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool punch = state.range (1) != 0;

    PD9Processor unit;
    unit.prepareToPlay (sampleRate, blockSize);
    setParameter (unit, "punch", punch ? 1.0f : 0.0f);
    unit.targetLag.store (37.0f);

    // The unit works in place on a one-second copy of the drums, restored (untimed) each time
    // the blocks have gone through it.
    Drums drums;
    juce::AudioBuffer<float> work (2, Drums::length);
    juce::MidiBuffer midi;
    const auto restore = [&]
    {
        work.copyFrom (0, 0, drums.left.data(), Drums::length);
        work.copyFrom (1, 0, drums.right.data(), Drums::length);
    };
    restore();

    const int blocksPerPass = Drums::length / blockSize;
    int block = 0;
    juce::int64 frames = 0;

    for (auto _ : state)
    {
        if (block == blocksPerPass)
        {
            state.PauseTiming();
            restore();
            block = 0;
            state.ResumeTiming();
        }

        float* channels[] = { work.getWritePointer (0, block * blockSize), work.getWritePointer (1, block * blockSize) };
        juce::AudioBuffer<float> buffer (channels, 2, blockSize);
        unit.processBlock (buffer, midi);
        benchmark::ClobberMemory();
        ++block;
        frames += blockSize;
    }

    // Rate of (audio seconds / 100), inverted: processing seconds per audio second, in percent.
    state.counters["cpu_pct"] = benchmark::Counter ((double) frames / sampleRate / 100.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["hits"] = unit.hitCount.load();
}
BENCHMARK (BM_AudioPath)->ArgsProduct ({ { 64, 512 }, { 0, 1 } })->ArgNames ({ "block", "punch" });
