#include "PluginProcessor.h"

JW8Processor::JW8Processor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

JW8Processor::~JW8Processor() = default;

const juce::String JW8Processor::getName() const { return "JW-8 Harmonic Notch"; }

bool JW8Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet(), out = layouts.getMainOutputChannelSet();
    return in == out && ! in.isDisabled();
}
