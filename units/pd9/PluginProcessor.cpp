/*
 * Sets the unit up and answers the host's questions about buses, editor, programs and saved state.
 * The parameter tree is built from createLayout in the initialiser list, so the constructor body
 * can look up typed pointers into it, allocate the two rings and only then start the timer.
 * prepareToPlay puts delay, detector and punch back to rest for the given rate. State is saved
 * from and restored into the same tree.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"

namespace
{
    // Yields null when the id is unknown or the parameter has another type, so each id and type
    // asked for must match createLayout.
    template <typename ParameterType>
    ParameterType* findParameter (juce::AudioProcessorValueTreeState& tree, const char* id)
    {
        return dynamic_cast<ParameterType*> (tree.getParameter (id));
    }

    std::unique_ptr<std::atomic<float>[]> makeRing (int size)
    {
        auto ring = std::make_unique<std::atomic<float>[]> ((size_t) size);

        // Zeroed slots read as silence until audio is written. Relaxed order is enough because no
        // other thread can reach the array yet.
        for (int i = 0; i < size; ++i)
            ring[(size_t) i].store (0.0f, std::memory_order_relaxed);

        return ring;
    }
}

PD9Processor::PD9Processor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createLayout())
{
    // The tree owns these parameters. Restoring a state changes their values, not the objects, so
    // the pointers hold for the processor's lifetime.
    modeParam  = findParameter<juce::AudioParameterChoice> (apvts, "mode");
    roleParam  = findParameter<juce::AudioParameterChoice> (apvts, "role");
    groupParam = findParameter<juce::AudioParameterChoice> (apvts, "group");
    trackParam = findParameter<juce::AudioParameterBool>   (apvts, "track");
    polParam   = findParameter<juce::AudioParameterBool>   (apvts, "pol");
    punchParam = findParameter<juce::AudioParameterBool>   (apvts, "punch");
    swapParam  = findParameter<juce::AudioParameterBool>   (apvts, "swap");
    trimParam  = findParameter<juce::AudioParameterInt>    (apvts, "trim");

    ringA = makeRing (ringSize);
    ringB = makeRing (ringSize);

    // The link groups are built on the message thread, by the first instance at the latest:
    // the first mono block must not be the one that allocates their 4 MiB.
    getGroup (0);

    // Started last, so that no callback can meet null pointers or missing rings; 4 Hz means one
    // call about every 250 ms.
    startTimerHz (4);
}

PD9Processor::~PD9Processor()
{
    // Stopped before the members are destroyed, since a callback could otherwise use them.
    stopTimer();
}

const juce::String PD9Processor::getName() const { return "PD-9 Latency Matcher"; }

juce::AudioProcessorValueTreeState::ParameterLayout PD9Processor::createLayout()
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;

    // The ids are keys for saved states and for the page's events, so renaming one cuts both off.
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { "mode", 1 }, "Mode",
                                                        StringArray { "Kick", "Snare" }, 0));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { "role", 1 }, "Role (mono)",
                                                        StringArray { "IN (reference)", "OUT (aligned)" }, 0));

    StringArray groupNames;
    // Names count from 1 but the stored choice counts from 0: index 0 reads "Group 1".
    for (int i = 1; i <= numGroups; ++i)
        groupNames.add ("Group " + String (i));

    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { "group", 1 }, "Link Group", groupNames, 0));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { "track", 1 }, "Track Delay", true));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { "pol", 1 }, "Polarity (OUT/CH2)", false));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { "punch", 1 }, "Punch", false));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { "swap", 1 }, "Swap Channels (stereo)", false));
    // Counted in samples, so its time depends on the rate: 400 samples are about 8.3 ms at 48 kHz
    // and 4.2 ms at 96 kHz.
    layout.add (std::make_unique<AudioParameterInt> (ParameterID { "trim", 1 }, "Trim (samples)", -400, 400, 0));

    return layout;
}

void PD9Processor::prepareToPlay (double sampleRate, int)
{
    currentSampleRate = sampleRate;

    // The delay is never reported: the unit aligns its two signals against each other, and
    // the rest of the rack should not be held back by it.
    setLatencySamples (0);

    // Flat shelves with cleared state; the punch sets their amounts per block.
    shelves.setShelves (sampleRate, 60.0f, 1.0f, 4000.0f, 1.0f);
    shelves.reset();

    // A change of punch ramps over 0.15 s, 7200 samples at 48 kHz. Setting current and target
    // together starts at 0 dB without a ramp.
    punchDb.reset (sampleRate, 0.15);
    punchDb.setCurrentAndTargetValue (0.0f);

    currentDelay = 0.0f;
    targetLag.store (0.0f);
    detector.envelope = 0.0f;
    // Reads as a hit long past, about 6.2 hours at 48 kHz, while leaving room to count up before
    // an int overflows.
    detector.samplesSinceHit = 1 << 30;
    samplePos = 0;
}

void PD9Processor::releaseResources() {}

double PD9Processor::getTailLengthSeconds() const { return 0.0; }
bool PD9Processor::acceptsMidi() const { return false; }
bool PD9Processor::producesMidi() const { return false; }

juce::AudioProcessorEditor* PD9Processor::createEditor() { return new PD9Editor (*this); }
bool PD9Processor::hasEditor() const { return true; }

int PD9Processor::getNumPrograms() { return 1; }
int PD9Processor::getCurrentProgram() { return 0; }
void PD9Processor::setCurrentProgram (int) {}
const juce::String PD9Processor::getProgramName (int) { return {}; }
void PD9Processor::changeProgramName (int, const juce::String&) {}

void PD9Processor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    // An invalid tree gives no XML, and destData is then left as it came.
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void PD9Processor::setStateInformation (const void* data, int sizeInBytes)
{
    // Data that does not decode to XML gives null, and the current settings stay.
    if (const auto xml = getXmlFromBinary (data, sizeInBytes))
        apvts.replaceState (juce::ValueTree::fromXml (*xml));
}

bool PD9Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet(), out = layouts.getMainOutputChannelSet();
    // Mono to stereo is refused because the sets differ; a disabled pair is equal but matches
    // neither layout.
    return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}
