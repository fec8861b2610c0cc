#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

// The audio path. Everything here runs on the audio thread and allocates nothing:
// the parameters are read through raw-value pointers taken at construction, and
// the filter bank redesigns its slots in place, so a parameter change costs one
// redesign of 30 sections at the next block and no memory traffic.

void JW8Processor::updateCoefficients() noexcept
{
    const auto guard = (float) (currentSampleRate * 0.49);
    const auto decay = decayValue->load();
    const bool harmonicSeries = ! (seriesValue->load() < 0.5f);
    const bool constantWidth = widthValue->load() < 0.5f;

    for (int band = 0; band < numBands; ++band)
    {
        const auto& v = bandValues[(size_t) band];
        const bool on = v.on->load() > 0.5f;
        const auto f0 = v.freq->load();
        const auto g = v.gain->load();
        const auto q = v.q->load();

        for (int j = 0; j < numHarmonics; ++j)
        {
            const auto slot = band * numHarmonics + j;
            const auto m = harmonicSeries ? (float) (j + 1) : (float) (1 << j);
            const auto f = f0 * m;

            if (on && f < guard && f >= 20.0f)
            {
                const auto cut = g * std::pow (decay, (float) j);
                const auto slotQ = juce::jlimit (0.5f, 500.0f, constantWidth ? q * m : q);

                // A value that is not finite (only a host could set one) designs flat
                // rather than filling the channel with not-a-number.
                if (std::isfinite (cut) && std::isfinite (slotQ))
                {
                    filterBank.setPeak (slot, currentSampleRate, (double) f, (double) slotQ,
                                        juce::Decibels::decibelsToGain ((double) cut, -100.0));
                    continue;
                }
            }

            filterBank.setFlat (slot, currentSampleRate);
        }
    }
}

void JW8Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();

    if (numSamples == 0)
        return;

    if (coefficientsDirty.exchange (false))
        updateCoefficients();

    // Channels beyond the bus layout, and beyond the sixth, are not this unit's:
    // they keep what they carry.
    const auto numChannels = juce::jmin (HarmonicFilterBank::maxChannels, buffer.getNumChannels(), getMainBusNumInputChannels());

    if (numChannels <= 0)
        return;

    auto* const* data = buffer.getArrayOfWritePointers();

    if (bypassed.load())
    {
        feedAnalyser (data, numChannels, numSamples);
        return;
    }

    int filtered[HarmonicFilterBank::maxChannels];
    int numFiltered = 0;
    const auto* inputBus = getBus (true, 0);

    for (int c = 0; c < numChannels; ++c)
        if (inputBus == nullptr || inputBus->getCurrentLayout().getTypeOfChannel (c) != juce::AudioChannelSet::LFE)
            filtered[numFiltered++] = c;

    filterBank.process (data, filtered, numFiltered, numSamples);

    outputGain.setTargetValue (juce::Decibels::decibelsToGain (outValue->load(), -100.0f));
    applyOutputGain (data, numChannels, numSamples);

    feedAnalyser (data, numChannels, numSamples);
}

void JW8Processor::applyOutputGain (float* const* channelData, int numChannels, int numSamples) noexcept
{
    if (! outputGain.isSmoothing())
    {
        const auto g = outputGain.getTargetValue();

        if (g != 1.0f)
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::multiply (channelData[c], g, numSamples);

        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto g = outputGain.getNextValue();

        for (int c = 0; c < numChannels; ++c)
            channelData[c][i] *= g;
    }
}

void JW8Processor::feedAnalyser (const float* const* channelData, int numChannels, int numSamples) noexcept
{
    const auto* x0 = channelData[0];

    if (numChannels > 1)
    {
        const auto* x1 = channelData[1];

        for (int i = 0; i < numSamples; ++i)
            pushNextSampleIntoFifo ((x0[i] + x1[i]) * 0.5f);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            pushNextSampleIntoFifo (x0[i]);
    }
}

void JW8Processor::pushNextSampleIntoFifo (float sample) noexcept
{
    if (fifoWritePos == fifoSize)
    {
        if (! analysisBlockReady.load())
        {
            std::copy (analysisFifo.begin(), analysisFifo.end(), analysisBlock.begin());
            std::fill (analysisBlock.begin() + fifoSize, analysisBlock.end(), 0.0f);
            analysisBlockReady.store (true);
        }

        fifoWritePos = 0;
    }

    analysisFifo[(size_t) fifoWritePos++] = sample;
}
