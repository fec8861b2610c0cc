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
