// The processor frame: fixed answers, parameters, layouts, the state block, preparation.

#include "PD9TestRig.h"

#include <gtest/gtest.h>

using namespace pd9test;

namespace
{
    // The first four bytes of a state block, little-endian. A block that starts with anything else
    // is ignored on loading.
    const juce::uint32 stateMagic = 0x21324356;

    juce::MemoryBlock saveState (PD9Processor& unit)
    {
        juce::MemoryBlock block;
        unit.getStateInformation (block);
        return block;
    }

    // Builds a state block by hand: magic, length, UTF-8 text and a closing zero. The length is a
    // separate argument so that a case can make the header disagree with the text.
    juce::MemoryBlock blockWithHeader (juce::uint32 magic, int length, const juce::String& text)
    {
        juce::MemoryOutputStream out;
        // `writeInt` writes little-endian on every platform, which is the byte order `BlockLayout`
        // reads back.
        out.writeInt ((int) magic);
        out.writeInt (length);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        // The closing zero is not counted in the length field: "<PARAMS/>" has length 9 in a block
        // of 4 + 4 + 9 + 1 = 18 bytes.
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    // `otherValue` must be valid for the parameter and differ from its default, or the round trip
    // could pass without restoring anything.
    struct ParameterRow { const char* id; const char* name; float defaultValue; float otherValue; };

    // The rows stand in the order in which the processor adds its parameters, because
    // `ParametersInOrderWithTheirDefaults` matches them by index.
    const ParameterRow parameterRows[] = {
        { "mode",  "Mode",                   0.0f, 1.0f },
        { "role",  "Role (mono)",            0.0f, 1.0f },
        { "group", "Link Group",             0.0f, 5.0f },
        { "track", "Track Delay",            1.0f, 0.0f },
        { "pol",   "Polarity (OUT/CH2)",     0.0f, 1.0f },
        { "punch", "Punch",                  0.0f, 1.0f },
        { "swap",  "Swap Channels (stereo)", 0.0f, 1.0f },
        { "trim",  "Trim (samples)",         0.0f, -123.0f },
    };
}

TEST (PD9Frame, FixedAnswers)
{
    PD9Processor unit;

    EXPECT_EQ (unit.getName(), "PD-9 Latency Matcher");
    EXPECT_EQ (unit.getNumPrograms(), 1);
    EXPECT_EQ (unit.getCurrentProgram(), 0);
    EXPECT_TRUE (unit.getProgramName (0).isEmpty());
    EXPECT_EQ (unit.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (unit.acceptsMidi());
    EXPECT_FALSE (unit.producesMidi());

    // The web editor itself needs a display: the editor tests make its bridge instead.
    EXPECT_TRUE (unit.hasEditor());

    unit.prepareToPlay (44100.0, 256);
    // The unit reports no latency to the host even though it can delay a channel.
    EXPECT_EQ (unit.getLatencySamples(), 0);
    EXPECT_EQ (unit.getTotalNumInputChannels(), 2);
    EXPECT_EQ (unit.getTotalNumOutputChannels(), 2);
}

TEST (PD9Frame, ParametersInOrderWithTheirDefaults)
{
    PD9Processor unit;
    const auto& parameters = unit.getParameters();
    // Stops here on a wrong count, as the loop below indexes eight entries in both lists.
    ASSERT_EQ (parameters.size(), 8);

    for (int i = 0; i < 8; ++i)
    {
        const auto& row = parameterRows[i];
        auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->paramID, row.id);
        EXPECT_EQ (parameter->getName (100), row.name);
        // The raw value is the plain one, not the normalised 0 to 1: a trim of 0 reads 0, though
        // it sits in the middle of its range.
        EXPECT_EQ (unit.apvts.getRawParameterValue (row.id)->load(), row.defaultValue) << row.id;
    }

    auto* trim = dynamic_cast<juce::AudioParameterInt*> (unit.apvts.getParameter ("trim"));
    ASSERT_NE (trim, nullptr);
    EXPECT_EQ (trim->getRange().getStart(), -400);
    EXPECT_EQ (trim->getRange().getEnd(), 400);
    // Eight choices, so the valid group indices run from 0 to 7.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (unit.apvts.getParameter ("group"))->choices.size(), 8);
}

TEST (PD9Frame, AcceptsMonoAndStereoPairsOnly)
{
    using Set = juce::AudioChannelSet;
    // One input and one output bus. Mono and stereo pass only when both sides agree; equal sides
    // alone are not enough, as the 5.1 and disabled rows show.
    struct Case { Set in, out; bool supported; };
    const Case cases[] = {
        { Set::mono(),   Set::mono(),   true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(),   Set::stereo(), false },
        { Set::stereo(), Set::mono(),   false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },
    };

    PD9Processor unit;

    for (const auto& c : cases)
    {
        PD9Processor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (unit.isBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (PD9State, BlockLayout)
{
    PD9Processor unit;
    const auto block = saveState (unit);
    // Eight header bytes and the closing zero make 9, so a larger block has some text in it and
    // the subtractions below cannot wrap around.
    ASSERT_GT (block.getSize(), 9u);

    const auto* bytes = static_cast<const char*> (block.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), stateMagic);
    // The length field counts only the text: a block of 109 bytes would hold 100.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 (bytes + 8, (int) block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    // The XML is written on a single line.
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMS"));
    // One child for each parameter, those still at their defaults included.
    EXPECT_EQ (xml->getNumChildElements(), 8);
    EXPECT_NE (xml->getChildByAttribute ("id", "trim"), nullptr);
}

// Each parameter is moved off its default in the source, so any value the block fails to carry
// shows up as a default in the fresh rig.
TEST (PD9State, RoundTripRestoresEveryParameter)
{
    Rig source;

    for (const auto& row : parameterRows)
        source.set (row.id, row.otherValue);

    const auto block = saveState (*source);

    Rig restored;
    restored->setStateInformation (block.getData(), (int) block.getSize());

    for (const auto& row : parameterRows)
        EXPECT_EQ (restored.get (row.id), row.otherValue) << row.id;
}

TEST (PD9State, BlocksWithoutXmlChangeNothing)
{
    juce::MemoryBlock random (64);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    juce::Random (3).fillBitsRandomly (random.getData(), random.getSize());

    struct Case { const char* name; juce::MemoryBlock block; };
    // Each block breaks one thing. "header only" cuts the block off after 8 bytes, and "wrong
    // magic" has a correct length and well-formed XML, so the magic alone must stop it. "not xml"
    // has a correct header, with 11 matching the length of its text.
    const Case cases[] = {
        { "empty",        {} },
        { "header only",  juce::MemoryBlock (blockWithHeader (stateMagic, 1, "x").getData(), 8) },
        { "random bytes", random },
        { "zero length",  blockWithHeader (stateMagic, 0, "<PARAMS/>") },
        { "wrong magic",  blockWithHeader (0x12345678, 9, "<PARAMS/>") },
        { "not xml",      blockWithHeader (stateMagic, 11, "hello world") },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        // Neither value is a default, so a load that resets the parameters is caught as well as
        // one that sets them.
        rig.set ("trim", 42.0f);
        rig.set ("mode", 1.0f);
        rig->setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (rig.get ("trim"), 42.0f) << c.name;
        EXPECT_EQ (rig.get ("mode"), 1.0f) << c.name;
    }
}

TEST (PD9State, ForeignRootTagIsStillApplied)
{
    juce::MemoryBlock block;
    // JUCE's own writer makes the header valid, which leaves the root tag as the only thing out of
    // the ordinary. Loading goes by the PARAM children and does not insist on the name PARAMS.
    PD9Processor::copyXmlToBinary (*juce::parseXML ("<OTHER><PARAM id=\"trim\" value=\"7\"/></OTHER>"), block);

    Rig rig;
    rig->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (rig.get ("trim"), 7.0f);
}

//==============================================================================
TEST (PD9Prepare, ResetsTheRunningDelayButKeepsTheRings)
{
    // Channel 1 trails channel 0 by 10 samples; the running delay is at 10.
    auto source = noise (4096 + 10, 11);
    // Channel 0 starts 10 samples into the noise and channel 1 at its beginning, so sample n of
    // channel 0 turns up in channel 1 at n + 10. Both are 4096 long.
    Channels io { Channel (source.begin() + 10, source.end()), Channel (source.begin(), source.end() - 10) };

    Rig rig;
    rig->targetLag.store (10.0f);
    rig.process (io, 512);
    // Makes sure that there is a running delay to reset; otherwise the checks after
    // `prepareToPlay` would prove nothing.
    ASSERT_EQ (rig->applied.load(), 10.0f);

    rig->prepareToPlay (44100.0, 512);
    EXPECT_EQ (rig->targetLag.load(), 0.0f);

    // The history survives: the first tick measures 10 from the old rings.
    rig->trackerStereo();
    EXPECT_NEAR (rig->corr.load(), 1.0f, 1.0e-5);
    // One tick moves the target only part of the way, from 0 to 4 of the measured 10. Had the
    // target kept its old 10, it would not read 4 here.
    EXPECT_FLOAT_EQ (rig->targetLag.load(), 4.0f);

    // The running delay starts again from 0: one block takes it to 4, not 10 - 4.
    Channels silence (2, Channel (512, 0.0f));
    rig.processBlock (silence, 0, 512);
    EXPECT_EQ (rig->applied.load(), 4.0f);
}

TEST (PD9Prepare, RestartsTheHoldOffButKeepsTheHitStatistics)
{
    Rig rig;
    Channels io (2, Channel (512, 0.0f));
    // Both channels carry the spike with the same sign, so that it does not cancel in the
    // detector.
    io[0][100] = io[1][100] = 0.9f;
    rig.processBlock (io, 0, 512);
    ASSERT_EQ (rig->hitCount.load(), 1);
    // Kept from before the second `prepareToPlay`, which must leave the hit count and both levels
    // exactly as they were.
    const float lastDb = rig->lastHitDb.load(), averageDb = rig->avgHitDb.load();

    rig->prepareToPlay (44100.0, 512);
    EXPECT_EQ (rig->hitCount.load(), 1);
    EXPECT_EQ (rig->lastHitDb.load(), lastDb);
    EXPECT_EQ (rig->avgHitDb.load(), averageDb);

    // 422 samples after the first hit, well inside the 80 ms hold-off, but the counter restarted.
    Channels next (2, Channel (512, 0.0f));
    // 412 samples remain after the first spike and 10 more pass here, which makes 422. At 44.1 kHz
    // the hold-off is 3528 samples, so without the restart this spike would be ignored and the
    // count would stay at 1.
    next[0][10] = next[1][10] = 0.9f;
    rig.processBlock (next, 0, 512);
    EXPECT_EQ (rig->hitCount.load(), 2);
}
