// Restoring the stored rack at start-up.
#include "RackFixture.h"

TEST (Restore, AStoredRackWithNoUnitsStaysEmpty)
{
    RackFixture f (RackFixture::noDevices(), "<RACK2 manager=\"0\"/>");
    EXPECT_EQ (f.host->getUnits().size(), 0);
    EXPECT_FALSE (f.host->isManagerOn());
}

TEST (Restore, AnUnparsableStoredRackGivesTheDefaultRack)
{
    RackFixture f (RackFixture::noDevices(), "<RACK2 <broken");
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
    f.settings->setValue ("knownPlugins", list.createXml().get());

    const juce::String stored =
        "<RACK2 manager=\"1\">"
        "<UNIT id=\"JW8\" label=\"one\" ch=\"1\" state=\"\"/>"
        "<UNIT id=\"" + crashy.createIdentifierString() + "\" label=\"two\" ch=\"2\" state=\"\"/>"
        "<UNIT id=\"JW8\" label=\"three\" ch=\"3\" state=\"\"/>"
        "</RACK2>";
    f.settings->setValue ("rack2", stored);

    juce::String storedWhileLoading;
    f.onCreate = [&] (const juce::PluginDescription&) { storedWhileLoading = f.settings->getValue ("rack2"); };
    f.startHost();

    EXPECT_EQ (storedWhileLoading, stored);
    EXPECT_EQ (f.sent ("state").size(), 1u) << "one state for the whole restore";
    ASSERT_EQ (f.host->getUnits().size(), 3);
    EXPECT_EQ (f.unit (2).label, "three");
    auto after = juce::parseXML (f.settings->getValue ("rack2"));
    ASSERT_NE (after, nullptr);
    EXPECT_EQ (after->getNumChildElements(), 3);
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
    auto* freq = dynamic_cast<juce::RangedAudioParameter*> (f.unit (0).processor->getParameters()[1]);
    ASSERT_NE (freq, nullptr);
    ASSERT_EQ (freq->paramID, "b1_freq");
    freq->setValueNotifyingHost (freq->convertTo0to1 (1234.0f));
    const auto before = f.settings->getValue ("rack2");
    ASSERT_FALSE (before.contains ("1234"));

    f.host.reset();

    auto rack = juce::parseXML (f.settings->getValue ("rack2"));
    ASSERT_NE (rack, nullptr);
    auto* unit = rack->getChildByName ("UNIT");
    ASSERT_NE (unit, nullptr);
    EXPECT_EQ (unit->getStringAttribute ("label"), "notch");
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (unit->getStringAttribute ("state")));
    auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (state, nullptr);
    auto* param = state->getChildByAttribute ("id", "b1_freq");
    ASSERT_NE (param, nullptr);
    EXPECT_FLOAT_EQ ((float) param->getDoubleAttribute ("value"), 1234.0f);

    // And on disk: the settings file was saved with it.
    auto onDisk = juce::parseXML (juce::PropertiesFile (f.settings->getFile(), juce::PropertiesFile::Options()).getValue ("rack2"));
    ASSERT_NE (onDisk, nullptr);
    EXPECT_TRUE (onDisk->isEquivalentTo (rack.get(), false));
}
