#include "PluginProcessor.h"

// The two queries the unit's editor makes of its processor.

juce::String JW8Processor::getLayoutName() const
{
    const auto channels = getMainBusNumInputChannels();

    if (channels >= 6)
        return "5.1 (LFE THRU)";

    return channels == 1 ? "MONO" : "STEREO";
}

double JW8Processor::getSampleRateSafe() const
{
    const auto rate = getSampleRate();
    return rate > 0.0 ? rate : 48000.0;
}
