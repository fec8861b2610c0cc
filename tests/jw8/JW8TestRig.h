#pragma once

#include "PluginProcessor.h"

#include <vector>

/** A harmonic notch processor driven as the rack drives it, without a device:
    a chosen bus layout, a sample rate, parameters set by plain value, and audio
    processed in place in fixed blocks. */
struct JW8TestRig
{
    explicit JW8TestRig (double rate = 48000.0, const juce::AudioChannelSet& set = juce::AudioChannelSet::mono(), int block = 512)
        : blockSize (block)
    {
        setLayout (set);
        prepare (rate);
    }

    void setLayout (const juce::AudioChannelSet& set)
    {
        JW8Processor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
    }

    void prepare (double rate)
    {
        sampleRate = rate;
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    }

    /** Sets a parameter to a plain value, as the editor does (clamped and snapped
        to its step by the parameter). */
    void set (const juce::String& id, float plainValue)
    {
        auto* param = processor.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
    }

    float get (const juce::String& id) const
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }

    void setBand (int band, bool on, float freq, float cut, float q)
    {
        set (JW8Processor::bandId (band, "on"), on ? 1.0f : 0.0f);
        set (JW8Processor::bandId (band, "freq"), freq);
        set (JW8Processor::bandId (band, "gain"), cut);
        set (JW8Processor::bandId (band, "q"), q);
    }

    /** Every band off: the filters pass the signal unchanged. */
    void allBandsOff()
    {
        for (int band = 0; band < JW8Processor::numBands; ++band)
            set (JW8Processor::bandId (band, "on"), 0.0f);
    }

    /** Processes the whole buffer in place, in blocks of blockSize (the last one shorter). */
    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;

        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            const auto n = juce::jmin (blockSize, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            processor.processBlock (view, midi);
        }
    }

    /** Processes one mono signal (copied into every channel of a buffer of the given width). */
    std::vector<float> processSignal (const std::vector<float>& input, int numChannels = 1)
    {
        juce::AudioBuffer<float> buffer (numChannels, (int) input.size());

        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, input.data(), (int) input.size());

        process (buffer);
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
    }

    JW8Processor processor;
    double sampleRate = 48000.0;
    int blockSize = 512;
};
