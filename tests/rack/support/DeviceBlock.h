#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

/** Device-sized channel buffers for driving a device callback directly. */
struct Block
{
    Block (int ins, int outs, int samples) : in (juce::jmax (1, ins), samples), out (juce::jmax (1, outs), samples),
                                             numIn (ins), numOut (outs), n (samples)
    {
        in.clear();
        out.clear();
        for (int i = 0; i < ins; ++i)
            inPtrs.push_back (in.getReadPointer (i));
        for (int i = 0; i < outs; ++i)
            outPtrs.push_back (out.getWritePointer (i));
    }

    /** Runs one block through a device callback (the rack host, or any other). */
    void run (juce::AudioIODeviceCallback& callback)
    {
        callback.audioDeviceIOCallbackWithContext (inPtrs.data(), numIn, outPtrs.data(), numOut, n, {});
    }

    juce::AudioBuffer<float> in, out;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
    int numIn, numOut, n;
};
