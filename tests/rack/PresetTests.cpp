// Unit presets: the file, saving and opening directly through the dialogs'
// completions, and end to end through the native dialog's stand-in.
#include "RackFixture.h"
#include "StandInZenity.h"

namespace
{
/** A rack of two test plug-ins that keep the state they are given: "Kick"
    (labelled Kick In, state kick) and "Snare" (no label, state snare). */
struct Presets : ::testing::Test
{
    // The plug-ins have to be known before units can be made from their ids. States go in as
    // JUCE's own base64: the byte count, a dot, then the characters, as in 3.gI1X for abc. The
    // events of the set-up are cleared at the end, so that a test counts just what it causes
    // itself.
    void SetUp() override
    {
        ASSERT_TRUE (dir.createDirectory());
        kickId = f.knowPlugin ("Kick", "layout=mono");
        snareId = f.knowPlugin ("Snare", "layout=mono;gain=1");
        f.host->addUnit (kickId, "Kick In", 1, juce::MemoryBlock ("kick", 4).toBase64Encoding());
        f.host->addUnit (snareId, {}, 2, juce::MemoryBlock ("snare", 5).toBase64Encoding());
        ASSERT_EQ (f.host->getUnits().size(), 2);
        f.clearEvents();
    }

    UnitSlot* unit (int i) const { return f.host->getUnits()[i]; }
    juce::String stateOf (int i) const { return f.processorOf (i).state.toString(); }
    juce::String rack2() const { return f.settings->getValue ("rack2"); }

    juce::File presetFile (const juce::String& name, const juce::String& attributes, const juce::String& tag = "UNITPRESET")
    {
        auto file = dir.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText ("<" + tag + " " + attributes + "/>"));
        return file;
    }

    // A preset that will load into a unit of this id. The bytes must be ASCII, because the
    // character count is used as the byte count.
    juce::File presetFor (const juce::String& id, const juce::String& bytes, const juce::String& name = "preset.qvp")
    {
        return presetFile (name, "id=\"" + id + "\" name=\"N\" state=\""
                                     + juce::MemoryBlock (bytes.toRawUTF8(), (size_t) bytes.length()).toBase64Encoding() + "\"");
    }

    /** The id and the decoded state of a preset file. */
    static juce::String readPreset (const juce::File& file)
    {
        auto xml = juce::parseXML (file);
        if (xml == nullptr)
            return "(none)";
        juce::MemoryBlock block;
        block.fromBase64Encoding (xml->getStringAttribute ("state"));
        return xml->getStringAttribute ("id") + "|" + block.toString();
    }

    RackFixture f { RackFixture::noDevices() };
    PrivateFolder files { "presets" };
    juce::File dir { files.dir };
    juce::String kickId, snareId;
};
}

TEST_F (Presets, ThePresetFileIsTheFrameworksDefaultFormat)
{
    const auto longId = f.knowPlugin ("Long Named Plug-in", "layout=mono;n=long");
    ASSERT_GE (longId.length(), 28) << "long enough to move the state to a line of its own";
    // The label is not part of a preset: the name in the file is the unit's, in capitals. The
    // state is abc and comes back in the same encoded form.
    f.host->addUnit (longId, "not written", 3, "3.gI1X");
    f.host->addUnit ("JW8", {}, 4, {});
    f.clearEvents();
    const auto before = rack2();

    const auto longFile = dir.getChildFile ("long.qvp");
    f.host->writeUnitPreset (2, longFile);
    // JUCE's XML writer sets the layout: CRLF line ends, a blank line after the declaration, and
    // attributes that wrap under one another once a line is long. The spaces before the state are
    // the width of the opening bracket and the tag name, plus the blank in front of an attribute.
    const juce::String expectedLong =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<UNITPRESET id=\"" + longId + "\" name=\"LONG NAMED PLUG-IN\"\r\n"
        "           " " state=\"3.gI1X\"/>\r\n";
    EXPECT_EQ (longFile.loadFileAsString().toStdString(), expectedLong.toStdString());

    const auto shortFile = dir.getChildFile ("short.qvp");
    f.host->writeUnitPreset (3, shortFile);
    juce::MemoryBlock jw8State;
    unit (3)->processor->getStateInformation (jw8State);
    const juce::String expectedShort =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<UNITPRESET id=\"JW8\" name=\"JW-8 HARMONIC NOTCH\" state=\"" + jw8State.toBase64Encoding() + "\"/>\r\n";
    EXPECT_EQ (shortFile.loadFileAsString().toStdString(), expectedShort.toStdString());

    // A written preset becomes the unit's file, which is where a later save goes without asking.
    EXPECT_EQ (unit (2)->presetFile, longFile);
    EXPECT_EQ (unit (3)->presetFile, shortFile);
    EXPECT_TRUE (f.sent ("state").empty()) << "a preset is not part of the page's state";
    EXPECT_EQ (rack2(), before);

    // The rack holds two units from the set-up and two from this test, so 4 is one past the last
    // index. Bad indices write nothing.
    f.host->writeUnitPreset (4, dir.getChildFile ("none.qvp"));
    f.host->writeUnitPreset (-1, dir.getChildFile ("none.qvp"));
    EXPECT_FALSE (dir.getChildFile ("none.qvp").exists());
}

TEST_F (Presets, SavingGivesTheFileTheExtensionQvp)
{
    // Kick.txt shows that the extension is replaced rather than appended. The file is deleted in
    // each round, since a leftover Kick.qvp would bring up the question about replacing it.
    for (const char* chosen : { "Kick", "Kick.txt", "Kick.qvp" })
    {
        const auto file = dir.getChildFile ("Kick.qvp");
        file.deleteFile();
        f.host->presetSaveChosen (unit (0), dir.getChildFile (chosen));
        EXPECT_EQ (readPreset (file), kickId + "|kick") << chosen;
        EXPECT_EQ (unit (0)->presetFile, file);
        EXPECT_TRUE (f.questions.isEmpty());
    }
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "nothing left over from writing";
}

TEST_F (Presets, AnExistingFileUnderTheAdjustedNameIsReplacedOnlyAfterOK)
{
    const auto existing = dir.getChildFile ("Kick.qvp");
    // Refusal comes first, while the unit has no preset file yet, so it can be seen to stay
    // without one. The question is needed because the name chosen in the dialog is Kick, while the
    // file to be replaced is Kick.qvp.
    for (bool ok : { false, true })
    {
        ASSERT_TRUE (existing.replaceWithText ("old"));
        f.questions.clear();

        f.host->presetSaveChosen (unit (0), dir.getChildFile ("Kick"));
        ASSERT_EQ (f.questions.size(), 1);
        EXPECT_EQ (f.questions[0], "ZQ-7|The file already exists:\n" + existing.getFullPathName() + "\nReplace it?");
        EXPECT_EQ (existing.loadFileAsString(), "old");

        f.answer (ok);
        EXPECT_EQ (existing.loadFileAsString() == "old", ! ok);
        EXPECT_EQ (unit (0)->presetFile, ok ? existing : juce::File());
    }
}

TEST_F (Presets, AUnitThatLeavesTheRackWhileTheQuestionIsOpenIsNotWritten)
{
    const auto existing = dir.getChildFile ("Kick.qvp");
    ASSERT_TRUE (existing.replaceWithText ("old"));

    f.host->presetSaveChosen (unit (0), dir.getChildFile ("Kick"));
    // The snare moves up to index 0 and the new unit has the old one's id, so neither index nor id
    // would tell the answer that its unit is gone. It has to follow the unit itself.
    f.host->removeUnit (0);
    f.host->addUnit (kickId, "new kick", 0, {});
    f.answer (true);

    EXPECT_EQ (existing.loadFileAsString(), "old");
    EXPECT_EQ (unit (1)->presetFile, juce::File());
}

TEST_F (Presets, AFailedWriteIsShownAndKeepsThePresetFile)
{
    const auto first = dir.getChildFile ("first.qvp");
    f.host->writeUnitPreset (0, first);
    ASSERT_EQ (unit (0)->presetFile, first);

    ASSERT_TRUE (dir.getChildFile ("plain").replaceWithText ("a file, not a folder"));
    // Two ways to fail: a parent that is a plain file, and a folder that does not exist and is not
    // created.
    for (const auto& target : { dir.getChildFile ("plain").getChildFile ("k.qvp"), dir.getChildFile ("missing").getChildFile ("k.qvp") })
    {
        // This empties the warnings too, or the second round would find two of them.
        f.clearEvents();
        f.host->presetSaveChosen (unit (0), target);
        EXPECT_EQ (f.warnings, juce::StringArray ("ZQ-7|Could not write the file:\n" + target.getFullPathName()));
        EXPECT_EQ (unit (0)->presetFile, first);
    }
}

TEST_F (Presets, OpeningLoadsTheStateAndStoresTheRack)
{
    const auto file = presetFor (snareId, "loud");
    f.host->presetOpened (unit (1), file);

    EXPECT_EQ (stateOf (1), "loud");
    EXPECT_EQ (stateOf (0), "kick");
    EXPECT_EQ (unit (1)->presetFile, file);
    EXPECT_EQ (f.sent ("state").size(), 1u);
    auto stored = juce::parseXML (rack2());
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getChildElement (1)->getStringAttribute ("state"), juce::MemoryBlock ("loud", 4).toBase64Encoding());

    // Any root will do when the id and the state are right.
    const auto other = presetFile ("other.xml", "id=\"" + snareId + "\" state=\"3.gI1X\"", "SOMETHING");
    f.host->presetOpened (unit (1), other);
    EXPECT_EQ (stateOf (1), "abc");
    EXPECT_EQ (unit (1)->presetFile, other);
}

TEST_F (Presets, APresetOfAnotherUnitIsRefused)
{
    struct Row { const char* file; juce::String attributes; juce::String shown; };
    // The warning shows the preset's name, or its id when there is no name, or nothing for a file
    // with neither. Ids are compared exactly: the third row differs from the kick's id in case
    // alone. The session file is a whole rack, without an id at its root.
    const Row rows[] = {
        { "named.qvp", "id=\"PD9\" name=\"PD-9 LATENCY MATCHER\" state=\"3.gI1X\"", "PD-9 LATENCY MATCHER" },
        { "unnamed.qvp", "id=\"JW8\" state=\"3.gI1X\"", "JW8" },
        { "case.qvp", "id=\"" + kickId.toLowerCase() + "\" name=\"kick\" state=\"3.gI1X\"", "kick" },
        { "session.zq7", "manager=\"1\"", "" },
    };

    for (const auto& row : rows)
    {
        f.clearEvents();
        f.host->presetOpened (unit (0), presetFile (row.file, row.attributes, juce::String (row.file) == "session.zq7" ? "RACK2" : "UNITPRESET"));
        EXPECT_EQ (f.warnings, juce::StringArray ("ZQ-7|This preset belongs to a different unit:\n" + row.shown)) << row.file;
        EXPECT_EQ (stateOf (0), "kick");
        EXPECT_EQ (unit (0)->presetFile, juce::File());
        EXPECT_TRUE (f.sent ("state").empty());
    }
}

TEST_F (Presets, APresetThatDoesNotLoadChangesNothing)
{
    const juce::String id = kickId;
    // The id is right in the XML rows, so it is the state that stops them: an empty block, an
    // empty or missing text, no byte count, a negative one, and one far too large. In 9.gI1X the
    // count claims nine bytes, while four characters of six bits carry three.
    const juce::String rows[] = {
        "<UNITPRESET id=\"" + id + "\" name=\"K\" state=\"0.\"/>",
        "<UNITPRESET id=\"" + id + "\" name=\"K\" state=\"\"/>",
        "<UNITPRESET id=\"" + id + "\" name=\"K\"/>",
        "<UNITPRESET id=\"" + id + "\" name=\"K\" state=\"abc\"/>",
        "<UNITPRESET id=\"" + id + "\" name=\"K\" state=\"-3.gI1X\"/>",
        "<UNITPRESET id=\"" + id + "\" name=\"K\" state=\"99999999999.gI1X\"/>",
        "<UNITPRESET id=\"" + id + "\" name=\"K\" state=\"9.gI1X\"/>",
        "not XML at all",
        "",
    };

    const auto before = rack2();
    int n = 0;
    for (const auto& text : rows)
    {
        auto file = dir.getChildFile ("bad" + juce::String (n++) + ".qvp");
        ASSERT_TRUE (file.replaceWithText (text));
        f.host->presetOpened (unit (0), file);
        EXPECT_EQ (stateOf (0), "kick") << text;
        EXPECT_EQ (unit (0)->presetFile, juce::File()) << text;
    }
    // An empty File is what a cancelled chooser hands back; like a missing file it must end
    // quietly.
    f.host->presetOpened (unit (0), dir.getChildFile ("missing.qvp"));
    f.host->presetOpened (unit (0), juce::File());
    f.host->presetSaveChosen (unit (0), juce::File());

    EXPECT_EQ (stateOf (0), "kick");
    EXPECT_TRUE (f.sent ("state").empty());
    // Unlike a preset of another unit, an unreadable one brings no warning.
    EXPECT_TRUE (f.warnings.isEmpty()) << f.warnings.joinIntoString ("\n");
    EXPECT_EQ (rack2(), before);
    EXPECT_EQ (unit (0)->presetFile, juce::File());
}

//==============================================================================
// End to end through the native dialog (a stand-in zenity).

TEST_F (Presets, SaveAsProposesTheLabelOrTheNameInTheDocumentsFolder)
{
    StandInZenity zenity;
    struct Row { int index; const char* proposed; const char* typed; const char* written; };
    // The kick has a label, which is proposed; the snare has none, so its name is, in capitals.
    // What is typed still goes through the extension rule: k becomes k.qvp and s.set becomes
    // s.qvp.
    const Row rows[] = {
        { 0, "Kick In.qvp", "k", "k.qvp" },
        { 1, "SNARE.qvp", "s.set", "s.qvp" },
    };

    for (const auto& row : rows)
    {
        // The answer must be in place before the operation opens the dialog; after the wait the
        // completion has run and the file can be read.
        zenity.answer (zenity.documents.getChildFile (row.typed));
        f.host->unitFileOp (row.index, "saveas");
        ASSERT_TRUE (zenity.waitForDialog());

        const auto args = zenity.lastArguments();
        EXPECT_TRUE (args.contains ("--save"));
        EXPECT_TRUE (args.contains ("--confirm-overwrite"));
        EXPECT_TRUE (args.contains ("--title=Save Unit Preset"));
        EXPECT_TRUE (args.contains ("--file-filter=*.qvp"));
        EXPECT_TRUE (args.contains ("--filename=" + juce::String (row.proposed))) << args.joinIntoString (" ");
        EXPECT_EQ (zenity.lastWorkingFolder(), zenity.documents.getFullPathName());

        const auto file = zenity.documents.getChildFile (row.written);
        EXPECT_EQ (readPreset (file), (row.index == 0 ? kickId + "|kick" : snareId + "|snare"));
        EXPECT_EQ (unit (row.index)->presetFile, file);
    }

    // With a preset file, "saveas" still proposes the default name.
    zenity.cancel();
    f.host->unitFileOp (0, "saveas");
    ASSERT_TRUE (zenity.waitForDialog());
    EXPECT_TRUE (zenity.lastArguments().contains ("--filename=Kick In.qvp"));
    EXPECT_EQ (unit (0)->presetFile, zenity.documents.getChildFile ("k.qvp")) << "cancelled: kept";

    // The label is made a legal file name: a slash would propose a file in another folder.
    struct Named { const char* label; const char* proposed; };
    // Slashes are dropped and the dots stay, so ../x becomes ..x. From // nothing is left, and the
    // unit's name is used instead.
    for (auto named : { Named { "Kick/In", "KickIn.qvp" }, Named { "../x", "..x.qvp" }, Named { "//", "KICK.qvp" } })
    {
        f.host->labelUnit (0, named.label);
        f.host->unitFileOp (0, "saveas");
        ASSERT_TRUE (zenity.waitForDialog());
        EXPECT_TRUE (zenity.lastArguments().contains ("--filename=" + juce::String (named.proposed)))
            << zenity.lastArguments().joinIntoString (" ");
        EXPECT_EQ (zenity.lastWorkingFolder(), zenity.documents.getFullPathName()) << named.label;
    }
}

TEST_F (Presets, SaveAfterOpenWritesBackIntoTheOpenedFile)
{
    StandInZenity zenity;
    const auto file = presetFor (kickId, "opened");
    zenity.answer (file);

    f.host->unitFileOp (0, "open");
    ASSERT_TRUE (zenity.waitForDialog());
    EXPECT_EQ (stateOf (0), "opened");
    const auto args = zenity.lastArguments();
    EXPECT_TRUE (args.contains ("--title=Open Unit Preset"));
    EXPECT_TRUE (args.contains ("--file-filter=*.qvp"));
    EXPECT_FALSE (args.contains ("--save"));
    EXPECT_EQ (zenity.lastWorkingFolder(), zenity.documents.getFullPathName());

    f.processorOf (0).state = juce::MemoryBlock ("edited", 6);
    f.host->unitFileOp (0, "save");
    EXPECT_EQ (readPreset (file), kickId + "|edited") << "written at once";
    // A dialog opened by mistake would appear through the message loop, so the loop is run before
    // the count is checked.
    f.drainMessages();
    EXPECT_EQ (zenity.dialogsShown(), 1);

    // With two units in the rack, 2 is one past the end. The call after the loop has a good index
    // and an unknown operation.
    for (int index : { -1, 2, 99 })
        f.host->unitFileOp (index, "saveas");
    f.host->unitFileOp (0, "delete");
    f.drainMessages();
    EXPECT_EQ (zenity.dialogsShown(), 1);
}

TEST_F (Presets, TheDialogKeepsToItsUnitWhenTheRackChanges)
{
    StandInZenity zenity;

    // Moved: the snare's dialog still writes the snare.
    const auto moved = zenity.documents.getChildFile ("moved.qvp");
    zenity.answer (moved);
    f.host->unitFileOp (1, "saveas");
    // The dialog is still open when the kick goes, which moves the snare from index 1 to 0; the
    // completion has to find it there.
    f.host->removeUnit (0);
    ASSERT_TRUE (zenity.waitForDialog());
    EXPECT_EQ (readPreset (moved), snareId + "|snare");
    EXPECT_EQ (unit (0)->presetFile, moved);

    // Removed, and a new unit of the same kind at the same index: nothing.
    const auto gone = zenity.documents.getChildFile ("gone.qvp");
    zenity.answer (gone);
    f.host->unitFileOp (0, "saveas");
    f.host->removeUnit (0);
    f.host->addUnit (snareId, "new", 0, {});
    ASSERT_TRUE (zenity.waitForDialog());
    EXPECT_FALSE (gone.exists());
    EXPECT_EQ (unit (0)->presetFile, juce::File());

    // Replaced in place while an open dialog is up: nothing loaded.
    const auto preset = presetFor (kickId, "loaded");
    zenity.answer (preset);
    f.host->addUnit (kickId, {}, 0, {});
    f.host->unitFileOp (1, "open");
    // There and back again: index and id are as before, but the unit is a new one with no state,
    // which must not receive the preset chosen for the old one.
    f.host->changeUnit (1, snareId);
    f.host->changeUnit (1, kickId);
    // Drops what the changes sent, so that a state caused by the dialog would stand out.
    f.clearEvents();
    ASSERT_TRUE (zenity.waitForDialog());
    EXPECT_EQ (stateOf (1), "");
    EXPECT_EQ (unit (1)->presetFile, juce::File());
    EXPECT_TRUE (f.sent ("state").empty());
}

TEST_F (Presets, ACancelledDialogChangesNothing)
{
    StandInZenity zenity;
    zenity.cancel();
    // Save is in the list because a unit without a preset file has nowhere to write yet, so it
    // asks as saveas does. That makes three dialogs.
    for (const char* op : { "open", "save", "saveas" })
    {
        f.host->unitFileOp (0, op);
        ASSERT_TRUE (zenity.waitForDialog()) << op;
    }
    EXPECT_EQ (zenity.dialogsShown(), 3);
    EXPECT_EQ (stateOf (0), "kick");
    EXPECT_EQ (unit (0)->presetFile, juce::File());
    EXPECT_TRUE (f.sent ("state").empty());
    EXPECT_EQ (zenity.documents.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
