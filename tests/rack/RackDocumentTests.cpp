// The rack document: its exact text, its reader, and unit state blocks in the
// framework's base64 text form.
#include "RackFixture.h"

namespace
{
// Feeds rack text through the host's reader and compares the units, channels, labels and states
// that come out, then checks the text the host writes back, character for character. Literals go
// through parse into loadRackXml, or into the stored settings, from which a starting host reads
// them. The reader adds to the rack and does not empty it first, so a test that loads several
// documents into one fixture looks at the newest unit or starts a new fixture. States are compared
// as text here: stateTextOf encodes what a unit reports now, and stateOf shows the bytes a test
// plug-in was handed.
juce::String stateTextOf (UnitSlot& unit)
{
    juce::MemoryBlock block;
    unit.processor->getStateInformation (block);
    return block.toBase64Encoding();
}

// The expectation is not fatal, because a function that returns a value cannot use ASSERT. Callers
// dereference the result directly, so pass well-formed text.
std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    auto xml = juce::parseXML (text);
    EXPECT_NE (xml, nullptr) << text;
    return xml;
}

/** A test plug-in that keeps the state it is given: "3.gI1X" holds abc. */
juce::String knowKeeper (RackFixture& f, const juce::String& name = "Keeper")
{
    // The returned identifier is what a UNIT's id attribute must hold for the host to find this
    // plug-in.
    return f.knowPlugin (name, "layout=mono");
}

juce::String stateOf (RackFixture& f, int i)
{
    return f.processorOf (i).state.toString();
}
}

TEST (RackDocument, TheTextStoredAndWrittenIsTheFrameworksDefaultFormat)
{
    RackFixture f (RackFixture::noDevices());
    // Attributes wrap once more than 60 characters of them stand on a line. With 39 characters, id
    // takes 45, the empty label 9 and ch 7, which makes 61, so state moves down. With 45, id and
    // label make exactly 60 and ch still fits; with 46 it would wrap too.
    const auto pluginId = f.knowPlugin ("Long Named Plug-in", "layout=mono;n=long");
    // 39 to 45 characters: the label stays on the unit's line, the state does not.
    ASSERT_GE (pluginId.length(), 39) << pluginId;
    ASSERT_LE (pluginId.length(), 45) << pluginId;

    // The label mixes quotes, markup characters, a tab and a letter outside ASCII, since these are
    // escaped in different ways.
    f.host->addUnit ("PD9", juce::String::fromUTF8 ("Kick \"In\" & <Out>\t\xc3\x89"), 1, {});
    f.host->addUnit ("JW8", "Snare`^\r\n", 3, {});
    f.host->addUnit (pluginId, {}, 4, "3.gI1X");
    ASSERT_EQ (f.host->getUnits().size(), 3);

    // Continuation lines start with seven spaces, under the end of the tag name, plus the space
    // that precedes every attribute. The first unit wraps after its label because the escapes make
    // it long: 9 characters of id and 56 of label are 65. The second reaches 50 before its state
    // and stays on one line. Tab, carriage return and line feed must be character references, as a
    // parser turns raw ones in an attribute into spaces.
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<RACK2 manager=\"1\">\r\n"
        "  <UNIT id=\"PD9\" label=\"Kick &quot;In&quot; &amp; &lt;Out&gt;&#9;&#201;\"\r\n"
        "       " " ch=\"1\" state=\"" + stateTextOf (f.unit (0)) + "\"/>\r\n"
        "  <UNIT id=\"JW8\" label=\"Snare&#96;&#94;&#13;&#10;\" ch=\"3\" state=\"" + stateTextOf (f.unit (1)) + "\"/>\r\n"
        "  <UNIT id=\"" + pluginId + "\" label=\"\" ch=\"4\"\r\n"
        "       " " state=\"3.gI1X\"/>\r\n"
        "</RACK2>\r\n";

    EXPECT_EQ (f.settings->getValue ("rack2").toStdString(), expected.toStdString());

    PrivateFolder files ("golden");
    const auto folder = files.dir;
    f.host->sessionSaveChosen (folder.getChildFile ("golden"));
    juce::MemoryBlock written;
    ASSERT_TRUE (folder.getChildFile ("golden.zq7").loadFileAsData (written));
    EXPECT_EQ (written.toString().toStdString(), expected.toStdString());
    // The size is checked apart from the text, so that bytes lost in the conversion to a string
    // would still show.
    EXPECT_EQ (written.getSize(), expected.getNumBytesAsUTF8()) << "plain ASCII";

    // Any reader gets the labels back exactly.
    RackFixture other (RackFixture::noDevices());
    // The name and settings must match the first host's plug-in, or the identifier differs and the
    // third unit is left out.
    other.knowPlugin ("Long Named Plug-in", "layout=mono;n=long");
    other.host->sessionOpened (folder.getChildFile ("golden.zq7"));
    ASSERT_EQ (other.host->getUnits().size(), 3);
    EXPECT_EQ (other.unit (0).label, f.unit (0).label);
    EXPECT_EQ (other.unit (1).label, f.unit (1).label);
    EXPECT_EQ (stateOf (other, 2), "abc");
}

TEST (RackDocument, AnEmptyRackIsARootWithoutChildren)
{
    // The one-line text given here comes back in the full written format, so the start itself has
    // stored the rack again.
    RackFixture f (RackFixture::noDevices(), "<RACK2 manager=\"0\"/>");
    EXPECT_EQ (f.settings->getValue ("rack2"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<RACK2 manager=\"0\"/>\r\n");

    // A round trip through the host's own document must neither add a unit nor turn the manager
    // back on.
    f.host->loadRackXml (*f.host->makeRackXml());
    EXPECT_EQ (f.host->getUnits().size(), 0);
    EXPECT_FALSE (f.host->isManagerOn());
}

TEST (RackDocument, TheManagerAttributeReadsAsTheFrameworksBoolean)
{
    struct Row { const char* document; bool on; };
    // The first character after any white space decides: 1, t or y in either case means on. A
    // missing attribute means on as well, but an empty one is present and reads as off.
    const Row rows[] = {
        { "<RACK2/>", true },
        { "<RACK2 manager=\"1\"/>", true },
        { "<RACK2 manager=\"t\"/>", true },
        { "<RACK2 manager=\"T\"/>", true },
        { "<RACK2 manager=\"y\"/>", true },
        { "<RACK2 manager=\"Y\"/>", true },
        { "<RACK2 manager=\"yes\"/>", true },
        { "<RACK2 manager=\" &#9;TRUE\"/>", true },
        { "<RACK2 manager=\"0\"/>", false },
        { "<RACK2 manager=\"no\"/>", false },
        { "<RACK2 manager=\"off\"/>", false },
        { "<RACK2 manager=\"\"/>", false },
        { "<RACK2 manager=\"false\"/>", false },
    };

    RackFixture f (RackFixture::noDevices());
    for (const auto& row : rows)
    {
        // Start from the other setting, so that each row has to change it.
        f.host->loadRackXml (*parse (row.on ? "<RACK2 manager=\"0\"/>" : "<RACK2 manager=\"1\"/>"));
        f.host->loadRackXml (*parse (row.document));
        EXPECT_EQ (f.host->isManagerOn(), row.on) << row.document;
    }
}

TEST (RackDocument, ChannelsAreReadAsTheyStandAndZeroOrLessMeansTheFirstFree)
{
    struct Row { const char* ch; int channel; };
    // Leading digits count and the rest is dropped, so " 12abc" gives 12, while "abc" gives 0 and
    // falls to the first free channel. No upper limit is applied: 70 stays 70.
    const Row rows[] = {
        { nullptr, 1 }, { "0", 1 }, { "-5", 1 }, { "abc", 1 },
        { "7", 7 }, { " 12abc", 12 }, { "64", 64 }, { "70", 70 },
    };

    for (const auto& row : rows)
    {
        // The first free channel depends on the units already there, so every row needs an empty
        // rack.
        RackFixture f (RackFixture::noDevices());
        const juce::String attribute = row.ch != nullptr ? " ch=\"" + juce::String (row.ch) + "\"" : juce::String();
        f.host->loadRackXml (*parse ("<RACK2><UNIT id=\"JW8\"" + attribute + "/></RACK2>"));
        ASSERT_EQ (f.host->getUnits().size(), 1) << attribute;
        EXPECT_EQ (f.unit (0).channel, row.channel) << attribute;
    }
}

TEST (RackDocument, UnknownIdsAreLeftOutAndAnyChildTagCountsAsAUnit)
{
    RackFixture f (RackFixture::noDevices());
    f.host->loadRackXml (*parse ("<RACK2 manager=\"0\">"
                                 "<UNIT id=\"JW8\" label=\"a\" ch=\"2\"/>"
                                 "<UNIT id=\"Test-Gone-0-0\" label=\"gone\" ch=\"3\"/>"
                                 "<UNIT/>"
                                 "<FOO id=\"JW8\" label=\"b\" ch=\"5\"/>"
                                 "<UNIT id=\"jw8\"/>"
                                 "</RACK2>"));
    // Two of the five children survive. An unknown id, a missing id and "jw8" in the wrong case
    // are skipped, while the tag FOO makes no difference.
    ASSERT_EQ (f.host->getUnits().size(), 2);
    EXPECT_EQ (f.unit (0).label, "a");
    EXPECT_EQ (f.unit (0).channel, 2);
    EXPECT_EQ (f.unit (1).label, "b");
    EXPECT_EQ (f.unit (1).channel, 5);
    EXPECT_FALSE (f.host->isManagerOn());
}

TEST (RackDocument, TheReaderAddsToTheRackWhateverTheRoot)
{
    // Only opening a session checks for a rack document; the reader itself
    // takes any root and adds what it finds.
    RackFixture f (RackFixture::noDevices());
    f.host->addUnit ("JW8", "kept", 0, {});
    // The id stands on the root here. Units are made from the children alone, so nothing is added.
    f.host->loadRackXml (*parse ("<UNITPRESET id=\"JW8\" name=\"JW-8 HARMONIC NOTCH\" state=\"3.gI1X\"/>"));
    ASSERT_EQ (f.host->getUnits().size(), 1);
    EXPECT_EQ (f.unit (0).label, "kept");

    f.host->loadRackXml (*parse ("<OTHER manager=\"0\"><X id=\"JW8\" label=\"added\"/></OTHER>"));
    ASSERT_EQ (f.host->getUnits().size(), 2);
    EXPECT_EQ (f.unit (1).label, "added");
    EXPECT_FALSE (f.host->isManagerOn());
}

TEST (RackDocument, AStateThatDoesNotDecodeLeavesTheUnitAtItsDefault)
{
    // These lack a full stop, ask for no bytes or a negative number, or claim more than four
    // characters can carry. 4294967299 is 2^32 + 3 and would pass for 3 if it were cut to 32 bits.
    const char* states[] = { "", "abc", "0.", "-3.gI1X", "-1.", "4.gI1X", "2147483647.gI1X",
                             "4294967299.gI1X", "99999999999999999999999.gI1X" };

    RackFixture f (RackFixture::noDevices());
    const auto id = knowKeeper (f);
    for (const char* state : states)
    {
        f.host->loadRackXml (*parse ("<RACK2><UNIT id=\"" + id + "\" state=\"" + state + "\"/></RACK2>"));
        EXPECT_EQ (f.processorOf (f.host->getUnits().size() - 1).state.getSize(), 0u) << state;
    }

    // The counterpart to the loop: the same plug-in does receive a state that decodes, so the
    // empty ones above mean that nothing was handed over.
    f.host->loadRackXml (*parse ("<RACK2><UNIT id=\"" + id + "\" state=\"3.gI1X\"/></RACK2>"));
    EXPECT_EQ (stateOf (f, f.host->getUnits().size() - 1), "abc");
}

TEST (RackDocument, AStoredRackWithABrokenStateStillStarts)
{
    // The framework's decoder would try to allocate about 2^64 bytes for this
    // one and throw, at every start.
    RackFixture f (RackFixture::noDevices(),
                   "<RACK2><UNIT id=\"JW8\" ch=\"1\" state=\"-1.A\"/><UNIT id=\"PD9\" ch=\"2\" state=\"99999999999.A\"/></RACK2>");
    // Both units are still made; a bad state costs a unit its settings, not its place.
    ASSERT_EQ (f.host->getUnits().size(), 2);
    EXPECT_EQ (f.unit (1).id, "PD9");
}

TEST (StateText, DecodesOnlyWhatItsTextCanHold)
{
    struct Row { const char* text; bool decodes; const char* bytes; };
    // A character carries 6 bits, so the four in gI1X hold 24 bits, or 3 bytes. A smaller count is
    // accepted and takes the front: 2 gives "ab". A larger one is refused whole.
    const Row rows[] = {
        { "3.gI1X", true, "abc" },
        { " 3.gI1X", true, "abc" },
        { "+3.gI1X", true, "abc" },
        { "2.gI1X", true, "ab" },
        { "3.gI 1X", true, "abc" },           // characters outside the alphabet are skipped
        { "", false, "" },
        { "abc", false, "" },                 // no full stop
        { "0.", false, "" },
        { "0.gI1X", false, "" },
        { "-3.gI1X", false, "" },
        { "-1.", false, "" },
        { "4.gI1X", false, "" },              // 4 characters carry 3 bytes
        { "1.g", false, "" },                 // 6 bits do not fill a byte
        { "2147483647.gI1X", false, "" },
        { "4294967299.gI1X", false, "" },     // would wrap to 3 in 32 bits
        { "99999999999999999999999.gI1X", false, "" },
        { "x3.gI1X", false, "" },
    };

    for (const auto& row : rows)
    {
        // A new block for each row keeps bytes from an earlier row out of the comparison.
        juce::MemoryBlock block;
        EXPECT_EQ (RackHost::decodeState (row.text, block), row.decodes) << row.text;
        if (row.decodes)
        {
            EXPECT_EQ (block.toString(), row.bytes) << row.text;
        }
    }

    EXPECT_EQ (juce::MemoryBlock ("abc", 3).toBase64Encoding(), "3.gI1X");
    // An empty block is written as "0.", which decodeState refuses, so a unit without state data
    // reads back at its default.
    EXPECT_EQ (juce::MemoryBlock().toBase64Encoding(), "0.");
}
