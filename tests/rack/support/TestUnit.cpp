/*
 * Turns a configuration text into a plug-in whose behaviour a test can predict. The constructor
 * reads the text once into plain fields, and the later calls consult only those fields.
 * prepareToPlay must run before processBlock when there is latency, because it sizes and clears
 * the ring buffer that processBlock reads. The format at the end builds units from a description's
 * identifier, which is the same configuration text.
 */
#include "TestUnit.h"

namespace
{
// The first pair with the key wins. A missing key and an empty value both give an empty string,
// which reads as 0 when taken as a number.
juce::String valueOf (const juce::String& config, const juce::String& key)
{
    for (auto& pair : juce::StringArray::fromTokens (config, ";", {}))
        if (pair.upToFirstOccurrenceOf ("=", false, false).trim() == key)
            return pair.fromFirstOccurrenceOf ("=", false, false).trim();
    return {};
}

}

// Runs while the base class is being initialised, before any field of the unit exists, so it has
// to parse the text itself.
juce::AudioPluginInstance::BusesProperties TestUnit::busesFor (const juce::String& config)
{
    const auto layout = valueOf (config, "layout");
    const auto main = layout == "mono" ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    auto buses = BusesProperties().withInput ("Input", main, true)
                                                        .withOutput ("Output", main, true);
    if (valueOf (config, "sidechain") == "1" || valueOf (config, "keepsidechain") == "1")
        buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), true);
    return buses;
}

TestUnit::TestUnit (const juce::String& c)
    : AudioPluginInstance (busesFor (c)), config (c)
{
    latency = valueOf (c, "lat").getIntValue();
    setLatencySamples (latency);
    if (valueOf (c, "layout").isNotEmpty())
        layout = valueOf (c, "layout");
    sidechain = valueOf (c, "sidechain") == "1";
    keepSidechain = valueOf (c, "keepsidechain") == "1";
    null = valueOf (c, "null") == "1";
    midiEvents = valueOf (c, "midi").getIntValue();
    // Tests the text, not the number, so "gain=0" silences the output while a missing key keeps
    // the default of 1.
    if (valueOf (c, "gain").isNotEmpty())
        gain = valueOf (c, "gain").getFloatValue();
    const auto size = valueOf (c, "editor");
    if (size.isNotEmpty())
        editorSize = { size.upToFirstOccurrenceOf ("x", false, false).getIntValue(),
                       size.fromFirstOccurrenceOf ("x", false, false).getIntValue() };
}

TestUnit::~TestUnit()
{
    // An editor holds a reference to its unit and counts itself down there on destruction, so it
    // must go first.
    if (editorsAlive > 0)
        lifeLog().add ("processor deleted before its editor");
}

juce::StringArray& TestUnit::lifeLog()
{
    static juce::StringArray log;
    return log;
}

namespace
{
class TestEditor final : public juce::AudioProcessorEditor
{
public:
    TestEditor (TestUnit& p, juce::Point<int> size) : AudioProcessorEditor (p), unit (p)
    {
        ++unit.editorsMade;
        ++unit.editorsAlive;
        setSize (size.x, size.y);
    }

    ~TestEditor() override { --unit.editorsAlive; }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }

private:
    TestUnit& unit;
};
}

juce::AudioProcessorEditor* TestUnit::createEditor()
{
    if (! hasEditor())
        return nullptr;

    return new TestEditor (*this, editorSize);
}

juce::PluginDescription TestUnit::describe (const juce::String& name, const juce::String& config,
                                            const juce::String& manufacturer)
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.pluginFormatName = "Test";
    d.category = "Fx";
    d.manufacturerName = manufacturer;
    d.version = "1.0";
    d.fileOrIdentifier = config;
    // Both ids depend on the configuration alone: units that differ only in name share them.
    d.uniqueId = d.deprecatedUid = config.hashCode();
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

void TestUnit::fillInPluginDescription (juce::PluginDescription& d) const
{
    d = describe (name, config);
}

void TestUnit::prepareToPlay (double, int maxBlock)
{
    // Undoes an earlier reportLatency, which changes the reported figure but not the delay
    // applied.
    setLatencySamples (latency);
    // More than `latency` slots, so the read and write positions never coincide: latency 64 with
    // blocks of 512 gives 576.
    delayLine.setSize (juce::jmax (1, getTotalNumInputChannels(), getTotalNumOutputChannels()), latency + juce::jmax (1, maxBlock));
    delayLine.clear();
    delayPos = 0;
    ++prepared;
}

void TestUnit::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (null)
        return;

    // Offsets wrap inside the block: three events in a block of two samples land at 0, 1 and 0.
    for (int i = 0; i < midiEvents; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), i % juce::jmax (1, buffer.getNumSamples()));

    ++blocks;
    largestBlock = juce::jmax (largestBlock.load(), buffer.getNumSamples());
    const int channels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());
    channelsSeen = channels;

    // Reads and writes every channel the layout promises, as plug-ins do:
    // the host must have handed over that many.
    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        // Channels past the main output, such as 2 and 3 of a stereo unit with a side-chain, get a
        // constant and skip delay and gain.
        if (ch >= getMainBusNumOutputChannels())
        {
            juce::FloatVectorOperations::fill (data, 123.0f, n);
            continue;
        }

        if (latency > 0)
        {
            auto* line = delayLine.getWritePointer (ch);
            const int size = delayLine.getNumSamples();
            // Each channel starts from the same position; the shared one moves on only after the
            // last channel.
            int pos = delayPos;
            for (int i = 0; i < n; ++i)
            {
                const float in = data[i];
                // Adding `size` keeps the index from going negative. With size 576 and latency 64,
                // the sample written at 0 is read back at position 64.
                data[i] = line[(pos + size - latency) % size];
                line[pos] = in;
                pos = (pos + 1) % size;
            }
        }
        juce::FloatVectorOperations::multiply (data, gain, n);
    }
    if (latency > 0)
        delayPos = (delayPos + n) % delayLine.getNumSamples();
}

void TestUnit::getStateInformation (juce::MemoryBlock& block)
{
    block = state;
}

void TestUnit::setStateInformation (const void* data, int size)
{
    state.replaceAll (data, (size_t) size);
}

bool TestUnit::isBusesLayoutSupported (const BusesLayout& l) const
{
    const auto in = l.getMainInputChannelSet(), out = l.getMainOutputChannelSet();
    if (in != out)
        return false;
    if (l.inputBuses.size() > 1)
    {
        const auto side = l.inputBuses[1];
        // A disabled side-chain is refused only under keepsidechain; an enabled one must be
        // stereo.
        if (side.isDisabled() ? keepSidechain : side != juce::AudioChannelSet::stereo())
            return false;
    }

    if (layout == "mono")   return in == juce::AudioChannelSet::mono();
    if (layout == "stereo") return in == juce::AudioChannelSet::stereo();
    if (layout == "none")   return false;
    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

void TestPluginFormat::createPluginInstance (const juce::PluginDescription& d, double, int,
                                             PluginCreationCallback callback)
{
    // Fails before onCreate, so that hook sees only the instances that get made.
    if (d.fileOrIdentifier.contains ("fail=1"))
    {
        callback (nullptr, "broken");
        return;
    }

    if (onCreate != nullptr)
        onCreate (d);

    auto unit = std::make_unique<TestUnit> (d.fileOrIdentifier);
    unit->name = d.name;
    callback (std::move (unit), {});
}
