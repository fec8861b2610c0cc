#pragma once

#include "PluginProcessor.h"

#include <functional>
#include <memory>
#include <vector>

namespace pd9test
{
    using Channel = std::vector<float>;
    using Channels = std::vector<Channel>;

    /** Uniform noise in -amplitude..amplitude, the same for the same seed. */
    inline Channel noise (int length, int seed, float amplitude = 0.5f)
    {
        juce::Random random (seed);
        Channel samples ((size_t) length);

        for (auto& x : samples)
            x = amplitude * (2.0f * random.nextFloat() - 1.0f);

        return samples;
    }

    /** y[n] = gain * x[n - d], silence outside x. A negative d moves the signal earlier. */
    inline Channel delayed (const Channel& x, int d, float gain = 1.0f)
    {
        Channel y (x.size(), 0.0f);

        for (int n = 0; n < (int) x.size(); ++n)
            if (n - d >= 0 && n - d < (int) x.size())
                y[(size_t) n] = gain * x[(size_t) (n - d)];

        return y;
    }

    /** A prepared processor driven in fixed blocks with no host. Nothing runs the message
        loop here, so the unit's own 4 Hz timer never fires: tests call the trackers. */
    class Rig
    {
    public:
        explicit Rig (double sampleRate = 48000.0, int blockSize = 512)
        {
            unit->prepareToPlay (sampleRate, blockSize);
        }

        PD9Processor& operator*()  { return *unit; }
        PD9Processor* operator->() { return unit.get(); }

        /** Sets a parameter by its plain value (choice index, 0 or 1, samples). */
        void set (const char* id, float plainValue)
        {
            auto* parameter = unit->apvts.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        }

        float get (const char* id) const
        {
            return unit->apvts.getRawParameterValue (id)->load();
        }

        /** Processes samples start .. start + length - 1 of every channel in place, as one block. */
        void processBlock (Channels& channels, int start, int length)
        {
            std::vector<float*> pointers;

            for (auto& channel : channels)
                pointers.push_back (channel.data() + start);

            juce::AudioBuffer<float> buffer (pointers.data(), (int) pointers.size(), length);
            juce::MidiBuffer midi;
            unit->processBlock (buffer, midi);
        }

        /** Processes the whole signal in place in blocks; afterBlock sees each block's index. */
        void process (Channels& channels, int blockSize, const std::function<void (int)>& afterBlock = {})
        {
            const int length = (int) channels.front().size();

            for (int start = 0, index = 0; start < length; start += blockSize, ++index)
            {
                processBlock (channels, start, std::min (blockSize, length - start));

                if (afterBlock)
                    afterBlock (index);
            }
        }

    private:
        std::unique_ptr<PD9Processor> unit = std::make_unique<PD9Processor>();
    };
}
