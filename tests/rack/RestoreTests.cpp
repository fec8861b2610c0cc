// Restoring the stored rack at start-up.
#include "RackFixture.h"

// Prepares the settings, starts a host over them and checks which rack comes up, what is stored
// during and after the restore, and what the user is told. The last test goes the other way and
// destroys the host to see what it leaves behind. Known plug-ins, the stored rack and any mark
// must be in the settings before startHost, so several fixtures are built with the host not yet
// started. The "loadingUnit" mark links one start to the next: it is on disk while a plug-in is
// being made, is gone once the restore ends, and if found at a start it names the unit to leave
// out.
TEST (Restore, AStoredRackWithNoUnitsStaysEmpty)
{
    RackFixture f (RackFixture::noDevices(), "<RACK2 manager=\"0\"/>");
    EXPECT_EQ (f.host->getUnits().size(), 0);
    EXPECT_FALSE (f.host->isManagerOn());
}

TEST (Restore, AnUnparsableStoredRackGivesTheDefaultRack)
{
    RackFixture f (RackFixture::noDevices(), "<RACK2 <broken");
    // Text that cannot be parsed brings up the two default units, unlike a readable rack without
    // units, which stays empty.
    ASSERT_EQ (f.host->getUnits().size(), 2);
    EXPECT_EQ (f.unit (0).id, "PD9");
}

TEST (Restore, TheRackIsStoredOnceAfterTheLastUnit)
{
    // A plug-in that brings the process down while it loads must not cost the
    // stored rack the units after it: while any unit is being made, the
    // settings still hold the whole stored rack.
    RackFixture f (RackFixture::noDevices(), {}, false);
    const auto crashy = TestUnit::describe ("Crashy", "layout=mono");
    juce::KnownPluginList list;
    list.addType (crashy);
    // The host finds a unit's plug-in by its identifier in this list; without the entry the middle
    // unit would count as unknown and be skipped.
    f.settings->setValue ("knownPlugins", list.createXml().get());

    const juce::String stored =
        "<RACK2 manager=\"1\">"
        "<UNIT id=\"JW8\" label=\"one\" ch=\"1\" state=\"\"/>"
        "<UNIT id=\"" + crashy.createIdentifierString() + "\" label=\"two\" ch=\"2\" state=\"\"/>"
        "<UNIT id=\"JW8\" label=\"three\" ch=\"3\" state=\"\"/>"
        "</RACK2>";
    f.settings->setValue ("rack2", stored);

    juce::String storedWhileLoading;
    // The hook runs for test plug-ins and not for the built-in units, so it fires at the middle
    // unit, with "one" already made and "three" still to come.
    f.onCreate = [&] (const juce::PluginDescription&) { storedWhileLoading = f.settings->getValue ("rack2"); };
    f.startHost();

    // The stored text is one line, while the host writes line breaks and a header. Even a rewrite
    // with the same three units would therefore show up here.
    EXPECT_EQ (storedWhileLoading, stored);
    EXPECT_EQ (f.sent ("state").size(), 1u) << "one state for the whole restore";
    ASSERT_EQ (f.host->getUnits().size(), 3);
    EXPECT_EQ (f.unit (2).label, "three");
    auto after = juce::parseXML (f.settings->getValue ("rack2"));
    ASSERT_NE (after, nullptr);
    EXPECT_EQ (after->getNumChildElements(), 3);
}

namespace
{
/** A stored rack of three units, the middle one a test plug-in "Crashy"; a
    host not yet started. */
struct CrashLoopRack
{
    // Leaves the host unstarted, so that a test can still add a mark or set onCreate before it
    // calls startHost.
    explicit CrashLoopRack (const juce::String& middleLabel = "two")
    {
        juce::KnownPluginList list;
        list.addType (crashy);
        f.settings->setValue ("knownPlugins", list.createXml().get());
        f.settings->setValue ("rack2",
            "<RACK2 manager=\"1\">"
            "<UNIT id=\"JW8\" label=\"one\" ch=\"1\" state=\"\"/>"
            "<UNIT id=\"" + crashyId + "\" label=\"" + middleLabel + "\" ch=\"2\" state=\"\"/>"
            "<UNIT id=\"JW8\" label=\"three\" ch=\"3\" state=\"\"/>"
            "</RACK2>");
    }

    /** The value as the settings file on disk holds it. */
    std::unique_ptr<juce::XmlElement> loadingUnitOnDisk() const
    {
        // A second PropertiesFile on the same path reads what has really been saved, not the
        // values f.settings holds in memory. The result is null when there is no mark.
        return juce::PropertiesFile (f.settings->getFile(), juce::PropertiesFile::Options()).getXmlValue ("loadingUnit");
    }

    // Members are initialised in the order they are declared, so crashy has to stand before
    // crashyId, which is made from it.
    juce::PluginDescription crashy = TestUnit::describe ("Crashy", "layout=mono");
    juce::String crashyId = crashy.createIdentifierString();
    RackFixture f { RackFixture::noDevices(), {}, false };
};
}

TEST (Restore, TheUnitBeingMadeIsNamedOnDiskUntilTheRestoreEnds)
{
    CrashLoopRack r;
    std::unique_ptr<juce::XmlElement> whileMade;
    // Read from disk at the very moment the plug-in is made: a mark held just in memory would be
    // lost if the process went down here.
    r.f.onCreate = [&] (const juce::PluginDescription&) { whileMade = r.loadingUnitOnDisk(); };
    r.f.startHost();

    ASSERT_NE (whileMade, nullptr);
    // Positions count from 0 over the stored units, so the middle one is 1. The fallback of -1
    // keeps a missing attribute from passing as a position.
    EXPECT_EQ (whileMade->getIntAttribute ("position", -1), 1);
    EXPECT_EQ (whileMade->getStringAttribute ("id"), r.crashyId);
    EXPECT_EQ (r.f.host->getUnits().size(), 3);
    EXPECT_FALSE (r.f.settings->containsKey ("loadingUnit"));
    EXPECT_EQ (r.loadingUnitOnDisk(), nullptr);
    EXPECT_TRUE (r.f.warnings.isEmpty());
}

TEST (Restore, AUnitThatStoppedTheLastStartWhileLoadingIsLeftOut)
{
    struct Row { const char* label; const char* shown; };
    // A unit without a label is named in the warning by its plug-in's name in capitals.
    for (auto row : { Row { "two", "two" }, Row { "", "CRASHY" } })
    {
        CrashLoopRack r (row.label);
        juce::XmlElement mark ("LOADINGUNIT");
        mark.setAttribute ("position", 1);
        mark.setAttribute ("id", r.crashyId);
        // Leaves the settings as a start that ended while making the middle unit would have left
        // them.
        r.f.settings->setValue ("loadingUnit", &mark);
        int made = 0;
        r.f.onCreate = [&] (const juce::PluginDescription&) { ++made; };
        r.f.startHost();

        // The plug-in must not be made at all, since making it is what stopped the last start.
        EXPECT_EQ (made, 0) << "its state goes with it";
        ASSERT_EQ (r.f.host->getUnits().size(), 2);
        EXPECT_EQ (r.f.unit (0).label, "one");
        EXPECT_EQ (r.f.unit (1).label, "three");
        auto stored = juce::parseXML (r.f.settings->getValue ("rack2"));
        ASSERT_NE (stored, nullptr);
        // The shorter rack is stored and the mark removed, so the start after this one has nothing
        // left to skip.
        EXPECT_EQ (stored->getNumChildElements(), 2);
        EXPECT_EQ (r.loadingUnitOnDisk(), nullptr);
        EXPECT_EQ (r.f.warnings.joinIntoString ("\n"),
                   "ZQ-7|The unit \"" + juce::String (row.shown) + "\" stopped the last start while it was loading. "
                   "It has been left out of the rack.");
    }
}

TEST (Restore, AMarkThatNamesNoStoredUnitLeavesNothingOut)
{
    struct Row { int position; const char* id; };
    // Position and id must both match. Position 1 holds Crashy and not JW8, 3 is past the last of
    // the positions 0 to 2, and -1 with an empty id names nothing.
    for (auto row : { Row { 1, "JW8" }, Row { 3, "JW8" }, Row { -1, "" } })
    {
        CrashLoopRack r;
        juce::XmlElement mark ("LOADINGUNIT");
        mark.setAttribute ("position", row.position);
        mark.setAttribute ("id", row.id);
        r.f.settings->setValue ("loadingUnit", &mark);
        r.f.startHost();

        EXPECT_EQ (r.f.host->getUnits().size(), 3) << row.position;
        EXPECT_TRUE (r.f.warnings.isEmpty());
        // A mark that matches nothing is still removed, so it cannot hit another unit at a later
        // start.
        EXPECT_FALSE (r.f.settings->containsKey ("loadingUnit"));
    }
}

TEST (Restore, UnknownUnitsAreLeftOutAndTheRestLoad)
{
    RackFixture f (RackFixture::noDevices(),
                   "<RACK2><UNIT id=\"JW8\" ch=\"4\"/><UNIT id=\"Gone-Plugin\" ch=\"5\"/><FOO id=\"PD9\"/></RACK2>");
    ASSERT_EQ (f.host->getUnits().size(), 2);
    EXPECT_EQ (f.unit (0).channel, 4);
    EXPECT_EQ (f.unit (1).id, "PD9");
    EXPECT_EQ (f.unit (1).channel, 1) << "no channel: the first free pair";
    EXPECT_TRUE (f.host->isManagerOn());
}

TEST (Teardown, TheRackIsStoredWithEveryUnitsStateAsItStandsAtTheEnd)
{
    // A unit's own state changes (its editor turns a parameter) without the rack
    // being stored; only the store at teardown keeps that change.
    RackFixture f;
    f.host->addUnit ("JW8", "notch", 3, {});
    // The index depends on the order of the unit's parameters; the check of paramID below stops
    // the test if that order changes.
    auto* freq = dynamic_cast<juce::RangedAudioParameter*> (f.unit (0).processor->getParameters()[1]);
    ASSERT_NE (freq, nullptr);
    ASSERT_EQ (freq->paramID, "b1_freq");
    // The parameter takes a value from 0 to 1, so the frequency is converted first.
    freq->setValueNotifyingHost (freq->convertTo0to1 (1234.0f));
    const auto before = f.settings->getValue ("rack2");
    ASSERT_FALSE (before.contains ("1234"));

    // Destroying the host stores the rack. The settings belong to the fixture and stay readable
    // afterwards.
    f.host.reset();

    auto rack = juce::parseXML (f.settings->getValue ("rack2"));
    ASSERT_NE (rack, nullptr);
    auto* unit = rack->getChildByName ("UNIT");
    ASSERT_NE (unit, nullptr);
    EXPECT_EQ (unit->getStringAttribute ("label"), "notch");
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (unit->getStringAttribute ("state")));
    // The decoded bytes are XML in the framework's binary wrapping, with one child for each
    // parameter, found by its id.
    auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (state, nullptr);
    auto* param = state->getChildByAttribute ("id", "b1_freq");
    ASSERT_NE (param, nullptr);
    // The value has gone to the 0 to 1 range and back, so it is compared with a float's tolerance.
    EXPECT_FLOAT_EQ ((float) param->getDoubleAttribute ("value"), 1234.0f);

    // And on disk: the settings file was saved with it.
    auto onDisk = juce::parseXML (juce::PropertiesFile (f.settings->getFile(), juce::PropertiesFile::Options()).getValue ("rack2"));
    ASSERT_NE (onDisk, nullptr);
    // With false the order of attributes counts too, so disk and memory must hold the same
    // document.
    EXPECT_TRUE (onDisk->isEquivalentTo (rack.get(), false));
}
