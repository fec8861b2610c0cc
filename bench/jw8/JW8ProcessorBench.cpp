// processBlock of the harmonic notch at 48 kHz, as a share of one core: the
// "realtime_pct" counter is the time per block over the block's duration, in
// percent. Mono and stereo, blocks of 64 and 512 samples, with the default
// parameters (one band on) and with all six bands on, on noise and on silence
// (after the filters have rung out, as in an idle rack).

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>

namespace
{
    constexpr double sampleRate = 48000.0;

    void setPlain (JW8Processor& p, const juce::String& id, float value)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // arguments: channels, block size, all bands on (0 or 1), silent input (0 or 1)
    void processBlockCost (benchmark::State& state)
    {
        const auto channels = (int) state.range (0);
        const auto blockSize = (int) state.range (1);
        const bool allBands = state.range (2) != 0;
        const bool silent = state.range (3) != 0;

        JW8Processor processor;
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        JW8Processor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        if (allBands)
            for (int band = 0; band < JW8Processor::numBands; ++band)
                setPlain (processor, JW8Processor::bandId (band, "on"), 1.0f);

        // Pink-ish noise at a modest level, the same every run.
        juce::Random random (42);
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;

        auto refill = [&]
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));
        };

        // Settle past the first block's design and any ring-out.
        for (int i = 0; i < 200; ++i)
        {
            refill();
            processor.processBlock (buffer, midi);
        }

        // Silence long enough (five seconds) for every state to ring out.
        if (silent)
            for (int i = 0; i < (int) (5.0 * sampleRate) / blockSize; ++i)
            {
                buffer.clear();
                processor.processBlock (buffer, midi);
            }

        if (silent)
            buffer.clear();
        else
            refill();

        const auto start = std::chrono::steady_clock::now();

        for (auto _ : state)
        {
            // The same buffer goes round: on silence a tail left in it would come
            // back as input, where a device brings fresh zeros every block.
            if (silent)
                buffer.clear();

            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const auto blockSeconds = blockSize / sampleRate;
        state.counters["realtime_pct"] = 100.0 * elapsed.count() / ((double) state.iterations() * blockSeconds);
        state.SetLabel ((juce::String (channels == 1 ? "mono" : "stereo") + (allBands ? ", six bands" : ", defaults")
                         + (silent ? ", silence" : ", noise")).toStdString());
    }
}

BENCHMARK (processBlockCost)
    ->ArgNames ({ "ch", "block", "allBands", "silent" })
    ->ArgsProduct ({ { 1, 2 }, { 64, 512 }, { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
