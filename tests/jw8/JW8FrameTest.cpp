// The processor frame: parameters and their defaults, buses, the fixed answers,
// the editor queries and the unit state block.

#include "JW8TestRig.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
    // Pins what can be observed of the processor from outside: parameter ids, order, ranges and
    // defaults, accepted bus layouts, fixed answers and the saved state. The expected defaults are
    // spelled out here instead of being read from the processor, so a changed default fails the
    // state test. The state tests move blocks through the processor's own save and restore calls,
    // or feed it hand-written XML, and then compare parameter values. Each test builds its own
    // processors, so none depends on settings left by another.
    std::map<juce::String, float> expectedDefaults()
    {
        // Indexed by zero-based band, so 225 Hz belongs to b1 and 1000 Hz to b6.
        const float freqs[] = { 225.0f, 100.0f, 150.0f, 300.0f, 500.0f, 1000.0f };
        std::map<juce::String, float> d;

        for (int b = 0; b < 6; ++b)
        {
            d[JW8Processor::bandId (b, "on")] = b == 0 ? 1.0f : 0.0f;
            d[JW8Processor::bandId (b, "freq")] = freqs[b];
            d[JW8Processor::bandId (b, "gain")] = b == 0 ? -10.0f : -8.0f;
            d[JW8Processor::bandId (b, "q")] = b == 0 ? 40.0f : 30.0f;
        }

        d["decay"] = 0.5f;
        d["series"] = 0.0f;
        d["width"] = 0.0f;
        d["out"] = 0.0f;
        return d;
    }

    // Snapshots the values in the processor's own parameter order, so vectors from two rigs can be
    // compared element by element. A parameter without an id would be left out silently; the
    // layout test asserts that there is none.
    std::vector<float> allValues (const JW8TestRig& rig)
    {
        std::vector<float> v;

        for (auto* p : rig.processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                v.push_back (rig.get (withId->paramID));

        return v;
    }

    juce::MemoryBlock stateOf (JW8Processor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // Wraps hand-written XML in the framing of a saved state. The text must be well formed,
    // because parseXML returns null for anything else and the result is dereferenced at once.
    juce::MemoryBlock binaryXml (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
        return block;
    }

    void restore (JW8Processor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }
}

TEST (JW8Frame, ParametersInLayoutOrderWithIdsAndNames)
{
    JW8Processor p;
    const auto& params = p.getParameters();
    // Six bands of four parameters plus four global ones make 28.
    ASSERT_EQ (params.size(), 28);

    juce::StringArray ids, names;

    for (auto* param : params)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param);
        ASSERT_NE (withId, nullptr);
        ids.add (withId->paramID);
        names.add (param->getName (100));
    }

    EXPECT_EQ (ids.joinIntoString (","),
               "b1_on,b1_freq,b1_gain,b1_q,b2_on,b2_freq,b2_gain,b2_q,b3_on,b3_freq,b3_gain,b3_q,"
               "b4_on,b4_freq,b4_gain,b4_q,b5_on,b5_freq,b5_gain,b5_q,b6_on,b6_freq,b6_gain,b6_q,"
               "decay,series,width,out");
    // An index is band × 4 + offset: 23 is 5 × 4 + 3, the Q of band 6, and 24 is the first
    // parameter after the bands.
    EXPECT_EQ (names[0], "Band 1 On");
    EXPECT_EQ (names[2], "Band 1 Cut");
    EXPECT_EQ (names[23], "Band 6 Q");
    EXPECT_EQ (names[24], "Harmonic Decay");
    EXPECT_EQ (names[27], "Output");

    // The band argument counts from zero while the id counts from one.
    EXPECT_EQ (JW8Processor::bandId (0, "on"), "b1_on");
    EXPECT_EQ (JW8Processor::bandId (5, "q"), "b6_q");
}

TEST (JW8Frame, RangesSkewsAndSteps)
{
    JW8TestRig rig;
    auto* freq = rig.processor.apvts.getParameter ("b1_freq");
    auto* q = rig.processor.apvts.getParameter ("b1_q");
    // The normalised midpoint shows the skew: half travel has to land on 630 Hz and on Q 10.
    EXPECT_NEAR (freq->convertFrom0to1 (0.5f), 630.0f, 0.01f);
    EXPECT_NEAR (q->convertFrom0to1 (0.5f), 10.0f, 0.001f);

    // Values written through the rig come back snapped and clamped: 0.333 lands on the 0.01 grid
    // as 0.33, a gain of +5 dB stops at 0 because bands only cut, and 0 Hz and -30 dB stop at the
    // lower limits.
    rig.set ("decay", 0.333f);
    EXPECT_FLOAT_EQ (rig.get ("decay"), 0.33f);
    rig.set ("b1_gain", 5.0f);
    EXPECT_FLOAT_EQ (rig.get ("b1_gain"), 0.0f);
    rig.set ("b1_freq", 0.0f);
    EXPECT_FLOAT_EQ (rig.get ("b1_freq"), 20.0f);
    rig.set ("out", -30.0f);
    EXPECT_FLOAT_EQ (rig.get ("out"), -24.0f);
    rig.set ("series", 1.0f);
    EXPECT_FLOAT_EQ (rig.get ("series"), 1.0f);
}

TEST (JW8Frame, FixedAnswers)
{
    JW8Processor p;
    EXPECT_EQ (p.getName(), "JW-8 Harmonic Notch");
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    // No rate has been set yet, so this is the fallback value.
    EXPECT_EQ (p.getSampleRateSafe(), 48000.0);

    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (p.getLatencySamples(), 0);
}

TEST (JW8Frame, AcceptedLayoutsAndTheirNames)
{
    using Set = juce::AudioChannelSet;
    // The name is null for rejected layouts and is compared only when the layout is accepted.
    struct Case { Set in, out; bool accepted; const char* name; };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true, "MONO" },
        { Set::stereo(), Set::stereo(), true, "STEREO" },
        { Set::create5point1(), Set::create5point1(), true, "5.1 (LFE THRU)" },
        { Set::mono(), Set::stereo(), false, nullptr },
        { Set::create7point1(), Set::create7point1(), false, nullptr },
        { Set::createLCR(), Set::createLCR(), false, nullptr },
        { Set::disabled(), Set::disabled(), false, nullptr },
    };

    for (const auto& c : cases)
    {
        // A fresh processor for each case keeps a layout applied earlier from influencing the next
        // answer.
        JW8Processor p;
        JW8Processor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription();

        if (c.accepted)
        {
            // The support check only asks; this applies the layout. The name depends on the active
            // layout, so a refusal ends the test before the comparison.
            ASSERT_TRUE (p.setBusesLayout (layout));
            EXPECT_EQ (p.getLayoutName(), c.name);
        }
    }
}

TEST (JW8Frame, SampleRateSafeFallsBackOnlyWithoutARate)
{
    JW8Processor p;
    EXPECT_EQ (p.getSampleRateSafe(), 48000.0);
    p.setRateAndBufferSizeDetails (96000.0, 128);
    EXPECT_EQ (p.getSampleRateSafe(), 96000.0);
    // NaN fails every ordered comparison, so a test such as "rate <= 0" would let it through. It
    // has to count as having no rate.
    p.setRateAndBufferSizeDetails (std::numeric_limits<double>::quiet_NaN(), 128);
    EXPECT_EQ (p.getSampleRateSafe(), 48000.0);
}

TEST (JW8State, BlockIsBinaryXmlOfAllParametersAtTheirDefaults)
{
    JW8Processor p;
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    const auto size = block.getSize();
    // The framing takes 9 bytes: 4 of magic number, 4 of text length and a closing zero. Stopping
    // here keeps the reads below in bounds and the unsigned size - 9 from wrapping.
    ASSERT_GT (size, 9u);

    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (size - 9));
    EXPECT_EQ (bytes[size - 1], 0);

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) size - 9);
    // The XML is written as a single line.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    EXPECT_EQ (xml->getNumChildElements(), 28);

    auto defaults = expectedDefaults();

    for (auto* e : xml->getChildIterator())
    {
        EXPECT_EQ (e->getTagName(), "PARAM");
        const auto id = e->getStringAttribute ("id");
        ASSERT_EQ (defaults.count (id), 1u) << id;
        // The skewed ranges' normalised round trip leaves a default such as 1000 Hz
        // a few 1e-7 away from its text value.
        EXPECT_NEAR (e->getDoubleAttribute ("value"), defaults[id], 1.0e-6 * std::max (1.0f, std::abs (defaults[id]))) << id;
        // Erasing each match makes the map a checklist: a repeated id fails the count above, and a
        // missing one leaves an entry behind for the final check.
        defaults.erase (id);
    }

    EXPECT_TRUE (defaults.empty());
}

TEST (JW8State, RoundTripIntoAFreshProcessor)
{
    JW8TestRig source;
    // Band index 3 is b4, the id checked at the end.
    source.setBand (3, true, 777.0f, -23.4f, 12.5f);
    source.set ("b1_on", 0.0f);
    source.set ("decay", 0.83f);
    source.set ("series", 1.0f);
    source.set ("width", 1.0f);
    source.set ("out", -7.5f);
    source.processor.bypassed = true;

    JW8TestRig target;
    restore (target.processor, stateOf (source.processor));

    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_FALSE (target.processor.bypassed.load()) << "the bypass switch is not part of the state";
    // A literal value is checked too, since two rigs that had both ignored the settings would
    // still be equal.
    EXPECT_FLOAT_EQ (target.get ("b4_gain"), -23.4f);
}

TEST (JW8State, UndecodableBlocksChangeNothing)
{
    JW8TestRig rig;
    rig.setBand (1, true, 432.0f, -17.0f, 3.0f);
    // The band settings differ from the defaults, so a reset to defaults would show up as a change
    // as well.
    const auto before = allValues (rig);

    // The fixed seed gives the same noise on every run.
    juce::Random random (7);
    juce::MemoryBlock noise (300);

    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    // The magic number followed by text that is not XML.
    auto brokenXml = binaryXml ("<PARAMS/>");
    // Offset 8 is just past the magic number and length, so the header stays valid and only the
    // XML parsing can fail.
    brokenXml.copyFrom ("####", 8, 4);

    rig.processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (allValues (rig), before);

    // The last block is nine zero bytes: exactly the size of the framing, but without the magic
    // number.
    for (const auto& block : { noise, brokenXml, juce::MemoryBlock (9, true) })
    {
        restore (rig.processor, block);
        EXPECT_EQ (allValues (rig), before);
    }

    // And the unit still filters as before.
    std::vector<float> impulse (4096, 0.0f);
    impulse[0] = 1.0f;
    JW8TestRig reference;
    // This rig has the same settings but never saw a bad block, so its output must match sample
    // for sample.
    reference.setBand (1, true, 432.0f, -17.0f, 3.0f);
    EXPECT_EQ (rig.processSignal (impulse), reference.processSignal (impulse));
}

// The root's tag name is not checked; parameters are matched by id. Both values differ from their
// defaults of 0.5 and 0, which proves that they were applied.
TEST (JW8State, ForeignRootIsAppliedAllTheSame)
{
    JW8TestRig rig;
    restore (rig.processor, binaryXml (R"(<OTHER><PARAM id="decay" value="0.8"/><PARAM id="b2_on" value="1"/></OTHER>)"));
    EXPECT_FLOAT_EQ (rig.get ("decay"), 0.8f);
    EXPECT_FLOAT_EQ (rig.get ("b2_on"), 1.0f);
}

// A stored value that reads as not-a-number would pass the parameter's clamp
// and poison the filter design; that parameter keeps its value instead.
TEST (JW8State, NotANumberValueKeepsTheParameter)
{
    JW8TestRig rig;
    // Neither value is the default (-10 and 40), so falling back to defaults would be noticed.
    rig.set ("b1_gain", -20.0f);
    rig.set ("b1_q", 7.0f);
    restore (rig.processor, binaryXml (R"(<PARAMS><PARAM id="b1_gain" value="nan"/><PARAM id="b1_q" value="NaN"/>)"
                                       R"(<PARAM id="b1_freq" value="1000"/></PARAMS>)"));

    EXPECT_FLOAT_EQ (rig.get ("b1_gain"), -20.0f);
    EXPECT_FLOAT_EQ (rig.get ("b1_q"), 7.0f);
    // The valid entry in the same block still takes effect: a bad value is dropped on its own, not
    // together with the whole state.
    EXPECT_NEAR (rig.get ("b1_freq"), 1000.0f, 0.01f);

    std::vector<float> impulse (4096, 0.0f);
    impulse[0] = 1.0f;

    // In a recursive filter one NaN stays in the feedback and spoils all later samples, so the
    // first one ends the test.
    for (auto x : rig.processSignal (impulse))
        ASSERT_TRUE (std::isfinite (x));
}
