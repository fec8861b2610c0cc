/*
 * Builds the unit's parameter set, keeps the filter design in step with it, and saves and restores
 * it. The constructor looks up each raw value pointer once and listens to the parameters that
 * shape the filters. A change to one of those, a prepare or a state restore does no design work
 * itself: each only raises coefficientsDirty, which asks for a redesign from the raw values. The
 * output gain stays outside that path and has its own smoother.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <cmath>

namespace
{
    // Paired by position with bandNameEndings: createLayout uses one index for both, so a reorder
    // in one array alone would give parameters the wrong names.
    const char* const bandSuffixes[] = { "on", "freq", "gain", "q" };
    const char* const bandNameEndings[] = { " On", " Freq", " Cut", " Q" };

    // Band 1 lies above bands 2 and 3 on purpose: it is the band that is on at first.
    constexpr float defaultBandFrequencies[JW8Processor::numBands] = { 225.0f, 100.0f, 150.0f, 300.0f, 500.0f, 1000.0f };

    // The global parameters that redesign the filters ("out" is read at every block).
    const char* const globalFilterIds[] = { "decay", "series", "width" };

    // The centre value lands at the middle of the normalised range and must lie strictly between
    // start and end. For 20 to 20000 with centre 630 the skew comes to about 0.2, so half of a
    // control's travel covers 20 to 630 Hz.
    juce::NormalisableRange<float> skewedRange (float start, float end, float centre)
    {
        juce::NormalisableRange<float> range (start, end);
        range.setSkewForCentre (centre);
        return range;
    }

    // Constructor and destructor both go through here, so the listeners removed are exactly those
    // added: 6 bands × 4 suffixes + 3 globals = 27 ids.
    template <typename Fn>
    void forEachFilterParameterId (Fn&& fn)
    {
        for (int band = 0; band < JW8Processor::numBands; ++band)
            for (auto* suffix : bandSuffixes)
                fn (JW8Processor::bandId (band, suffix));

        for (auto* id : globalFilterIds)
            fn (juce::String (id));
    }
}

JW8Processor::JW8Processor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createLayout())
{
    // The ids must match those in createLayout, since an unknown id yields a null pointer. The
    // pointers stay valid as long as apvts, which owns the parameters behind them.
    for (int band = 0; band < numBands; ++band)
    {
        auto& v = bandValues[(size_t) band];
        v.on   = apvts.getRawParameterValue (bandId (band, "on"));
        v.freq = apvts.getRawParameterValue (bandId (band, "freq"));
        v.gain = apvts.getRawParameterValue (bandId (band, "gain"));
        v.q    = apvts.getRawParameterValue (bandId (band, "q"));
    }

    decayValue  = apvts.getRawParameterValue ("decay");
    seriesValue = apvts.getRawParameterValue ("series");
    widthValue  = apvts.getRawParameterValue ("width");
    outValue    = apvts.getRawParameterValue ("out");

    forEachFilterParameterId ([this] (const juce::String& id) { apvts.addParameterListener (id, this); });
}

JW8Processor::~JW8Processor()
{
    // Done in the destructor's body, while apvts still exists and before the members a callback
    // would touch are destroyed.
    forEachFilterParameterId ([this] (const juce::String& id) { apvts.removeParameterListener (id, this); });
}

juce::String JW8Processor::bandId (int bandIndex, const char* suffix)
{
    return "b" + juce::String (bandIndex + 1) + "_" + suffix;
}

juce::AudioProcessorValueTreeState::ParameterLayout JW8Processor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int band = 0; band < numBands; ++band)
    {
        const auto namePrefix = "Band " + juce::String (band + 1);
        // The 1 is the parameter's version hint. The id string is what saved states and the page
        // refer to, so changing one detaches the values stored under it.
        const auto id = [band] (int i) { return juce::ParameterID { bandId (band, bandSuffixes[i]), 1 }; };
        const auto name = [&namePrefix] (int i) { return namePrefix + bandNameEndings[i]; };

        layout.add (std::make_unique<juce::AudioParameterBool> (id (0), name (0), band == 0));
        layout.add (std::make_unique<juce::AudioParameterFloat> (id (1), name (1), skewedRange (20.0f, 20000.0f, 630.0f),
                                                                 defaultBandFrequencies[band]));
        // The range ends at 0 dB, so a band can cut or stay flat but not boost.
        layout.add (std::make_unique<juce::AudioParameterFloat> (id (2), name (2), juce::NormalisableRange<float> (-40.0f, 0.0f, 0.1f),
                                                                 band == 0 ? -10.0f : -8.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (id (3), name (3), skewedRange (0.5f, 100.0f, 10.0f),
                                                                 band == 0 ? 40.0f : 30.0f));
    }

    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "decay", 1 }, "Harmonic Decay",
                                                             juce::NormalisableRange<float> (0.05f, 1.0f, 0.01f), 0.5f));
    // A choice parameter's raw value is its index as a float: 0 for the octave series, 1 for the
    // harmonic one. Reordering the strings would change what saved states mean.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "series", 1 }, "Series",
                                                              juce::StringArray { "Octave (2f 4f 8f 16f)", "Harmonic (2f 3f 4f 5f)" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "width", 1 }, "Width",
                                                              juce::StringArray { "Constant (Hz)", "Proportional (const Q)" }, 0));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "out", 1 }, "Output",
                                                             juce::NormalisableRange<float> (-24.0f, 12.0f, 0.1f), 0.0f));
    return layout;
}

const juce::String JW8Processor::getName() const                 { return "JW-8 Harmonic Notch"; }
void JW8Processor::releaseResources()                             {}
double JW8Processor::getTailLengthSeconds() const                 { return 0.0; }
bool JW8Processor::acceptsMidi() const                            { return false; }
bool JW8Processor::producesMidi() const                           { return false; }
juce::AudioProcessorEditor* JW8Processor::createEditor()          { return new JW8Editor (*this); }
bool JW8Processor::hasEditor() const                              { return true; }
int JW8Processor::getNumPrograms()                                { return 1; }
int JW8Processor::getCurrentProgram()                             { return 0; }
void JW8Processor::setCurrentProgram (int)                        {}
const juce::String JW8Processor::getProgramName (int)             { return {}; }
void JW8Processor::changeProgramName (int, const juce::String&)   {}

// May run on whichever thread changes a parameter, so it touches nothing but an atomic flag.
// Several changes before the flag is next read collapse into one redesign.
void JW8Processor::parameterChanged (const juce::String&, float)
{
    coefficientsDirty = true;
}

void JW8Processor::prepareToPlay (double sampleRate, int)
{
    currentSampleRate = sampleRate;
    setLatencySamples (0);

    filterBank.reset (sampleRate);

    // Gain changes ramp over 50 ms, which is 2400 samples at 48 kHz. Setting current and target
    // together makes playback start at the stored gain instead of gliding to it.
    outputGain.reset (sampleRate, 0.05);
    outputGain.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (outValue->load(), -100.0f));

    // Needed after the reset above, which left every slot flat: without it the bands would have no
    // effect until a parameter moved.
    coefficientsDirty = true;
}

bool JW8Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();

    // Input and output must match because the audio is processed in place. The largest layout,
    // 5.1, has six channels, which is also the filter bank's limit. A disabled bus matches none of
    // the three sets and is refused.
    return in == layouts.getMainOutputChannelSet()
        && (in == juce::AudioChannelSet::mono()
            || in == juce::AudioChannelSet::stereo()
            || in == juce::AudioChannelSet::create5point1());
}

void JW8Processor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void JW8Processor::setStateInformation (const void* data, int sizeInBytes)
{
    // Null when the bytes are not the framework's binary XML; the parameters then stay as they
    // are.
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        // Must come before replaceState, which passes the tree's values on to the parameters.
        keepFiniteValues (*xml);
        apvts.replaceState (juce::ValueTree::fromXml (*xml));
    }

    coefficientsDirty = true;
}

void JW8Processor::keepFiniteValues (juce::XmlElement& xml) const
{
    // A stored "value" that reads as not-a-number would pass the parameters'
    // range clamp unchanged and reach the filter design; such a parameter keeps
    // its present value instead, like any other block content that does not decode.
    for (auto* param : xml.getChildIterator())
    {
        if (! param->hasAttribute ("value") || ! std::isnan (param->getDoubleAttribute ("value")))
            continue;

        // The raw value is the parameter's present plain value, the same unit the state stores. An
        // id with no parameter has nothing to fall back on, so its attribute is dropped.
        if (auto* current = apvts.getRawParameterValue (param->getStringAttribute ("id")))
            param->setAttribute ("value", (double) current->load());
        else
            param->removeAttribute ("value");
    }
}
