// Rack sessions: open, save and save-as, directly through the dialogs'
// completions and end to end through the native dialog's stand-in.
#include "RackFixture.h"
#include "StandInZenity.h"

namespace
{
struct Sessions : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (dir.createDirectory());
        // Channel 0 asks for the first free channel.
        f.host->addUnit ("JW8", "one", 0, {});
        f.host->addUnit ("JW8", "two", 0, {});
        // Adding units sends events of its own; clearing them lets a test expect exactly the
        // states its own action sends.
        f.clearEvents();
    }

    juce::String rack2() const { return f.settings->getValue ("rack2"); }
    // Taken from the last state sent, not from the host, so it shows the title as a receiver sees
    // it: the file name in capitals without its extension.
    juce::var session() const { return f.lastState()["session"]; }

    juce::StringArray labels() const
    {
        juce::StringArray out;
        for (auto* unit : f.host->getUnits())
            out.add (unit->label);
        return out;
    }

    /** A session file holding JW-8 units with these labels. */
    juce::File sessionWith (const juce::String& name, juce::StringArray unitLabels, const juce::String& manager = "1")
    {
        // The labels go into the text unescaped, so use plain words. Channel 0 and an empty state
        // leave both to the host's defaults.
        juce::String text = "<RACK2 manager=\"" + manager + "\">";
        for (auto& label : unitLabels)
            text << "<UNIT id=\"JW8\" label=\"" << label << "\" ch=\"0\" state=\"\"/>";
        text << "</RACK2>";
        auto file = dir.getChildFile (name);
        // Not fatal, because a function that returns a value cannot use ASSERT.
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    static juce::StringArray labelsIn (const juce::File& file)
    {
        juce::StringArray out;
        // A missing or unreadable file gives an empty list, which then fails the comparison with
        // the expected labels.
        if (auto xml = juce::parseXML (file))
            for (auto* unit : xml->getChildIterator())
                out.add (unit->getStringAttribute ("label"));
        return out;
    }

    RackFixture f { RackFixture::noDevices() };
    PrivateFolder files { "sessions" };
    // Taken from files, which therefore has to be declared first.
    juce::File dir { files.dir };
};

const juce::StringArray oneTwo { "one", "two" };
}

TEST_F (Sessions, SaveAsWritesTheRackUnderTheChosenNameWithTheExtensionZq7)
{
    // The extension is replaced, not appended: "live.set" becomes live.zq7, the same file as the
    // other two names give.
    for (const char* chosen : { "live", "live.set", "live.zq7" })
    {
        // Without this, the file from the row before would bring up the question about replacing
        // it.
        dir.getChildFile ("live.zq7").deleteFile();
        f.clearEvents();

        f.host->sessionSaveChosen (dir.getChildFile (chosen));

        const auto written = dir.getChildFile ("live.zq7");
        EXPECT_EQ (labelsIn (written), oneTwo) << chosen;
        EXPECT_FALSE (dir.getChildFile ("live").exists());
        EXPECT_FALSE (dir.getChildFile ("live.set").exists());
        EXPECT_EQ (f.host->getSessionFile(), written);
        EXPECT_EQ (session(), "LIVE") << chosen;
        EXPECT_TRUE (f.questions.isEmpty()) << "nothing there to replace";
    }

    // The whole folder holds the session and nothing left over from writing it.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (Sessions, SavingDoesNotTouchTheStoredRack)
{
    // A session file and the stored rack are separate copies; writing the first must leave the
    // second as it was.
    const auto before = rack2();
    f.host->sessionSaveChosen (dir.getChildFile ("live"));
    EXPECT_EQ (rack2(), before);
}

TEST_F (Sessions, AnExistingFileUnderTheAdjustedNameIsReplacedOnlyAfterOK)
{
    const auto existing = dir.getChildFile ("live.zq7");

    // The refusal comes first because it expects that there is no session file yet; the accepted
    // save sets one.
    for (bool ok : { false, true })
    {
        ASSERT_TRUE (existing.replaceWithText ("old"));
        f.clearEvents();
        f.questions.clear();

        // The dialog could ask just about "live", which does not exist. The host turns it into
        // live.zq7, which does, so the host has to ask itself.
        f.host->sessionSaveChosen (dir.getChildFile ("live"));

        ASSERT_EQ (f.questions.size(), 1);
        EXPECT_EQ (f.questions[0], "ZQ-7|The file already exists:\n" + existing.getFullPathName() + "\nReplace it?");
        EXPECT_EQ (existing.loadFileAsString(), "old") << "nothing written before the answer";

        // Saving goes on from the answer, so the file must still read "old" up to this point.
        f.answer (ok);

        if (ok)
        {
            EXPECT_EQ (labelsIn (existing), oneTwo);
            EXPECT_EQ (f.host->getSessionFile(), existing);
            EXPECT_EQ (session(), "LIVE");
        }
        else
        {
            EXPECT_EQ (existing.loadFileAsString(), "old");
            EXPECT_EQ (f.host->getSessionFile(), juce::File());
            // A refused save changes nothing that is shown, so no state is sent.
            EXPECT_TRUE (f.sent ("state").empty());
        }
    }
}

TEST_F (Sessions, TheNameAsTypedIsNotAskedAboutAgain)
{
    // The dialog has asked about a name that already carries the extension.
    const auto existing = dir.getChildFile ("live.zq7");
    ASSERT_TRUE (existing.replaceWithText ("old"));
    // Here the chosen name is already the final one, so the host overwrites without a question.
    f.host->sessionSaveChosen (existing);
    EXPECT_TRUE (f.questions.isEmpty());
    EXPECT_EQ (labelsIn (existing), oneTwo);
}

TEST_F (Sessions, AFailedWriteIsShownAndKeepsTheSessionName)
{
    ASSERT_TRUE (dir.getChildFile ("plain").replaceWithText ("a file, not a folder"));
    // Two ways to fail: the parent is a plain file, or it does not exist. The second also shows
    // that saving does not create folders.
    const juce::File targets[] = { dir.getChildFile ("plain").getChildFile ("live"),
                                   dir.getChildFile ("missing").getChildFile ("live") };

    // A good save first, so that there is a session name for the failures to leave alone.
    f.host->sessionSaveChosen (dir.getChildFile ("first"));
    const auto first = dir.getChildFile ("first.zq7");
    ASSERT_EQ (f.host->getSessionFile(), first);

    for (const auto& target : targets)
    {
        // The whole list of warnings is compared below, so the first target's warning must be gone
        // before the second is tried.
        f.clearEvents();
        f.host->sessionSaveChosen (target);
        EXPECT_EQ (f.warnings, juce::StringArray ("ZQ-7|Could not write the file:\n" + target.withFileExtension ("zq7").getFullPathName()));
        EXPECT_EQ (f.host->getSessionFile(), first);
        EXPECT_TRUE (f.sent ("state").empty());
    }

    // A titled session whose folder has gone.
    RackFixture g (RackFixture::noDevices());
    const auto gone = dir.getChildFile ("gone");
    ASSERT_TRUE (gone.createDirectory());
    g.host->sessionSaveChosen (gone.getChildFile ("set"));
    // The folder goes after the save, so the session has a name that can no longer be written.
    ASSERT_TRUE (gone.deleteRecursively());
    g.clearEvents();
    // With a session file set, "save" writes straight to it. The failure is shown and the name
    // stays, so a later save tries the same place again.
    g.host->fileOp ("save");
    EXPECT_EQ (g.warnings, juce::StringArray ("ZQ-7|Could not write the file:\n" + gone.getChildFile ("set.zq7").getFullPathName()));
    EXPECT_EQ (g.host->getSessionFile(), gone.getChildFile ("set.zq7"));
}

TEST_F (Sessions, OpeningReplacesTheRackAndMakesTheFileTheSession)
{
    // The extension xml is deliberate: opening keeps the name as chosen, while save-as would turn
    // it into zq7.
    const auto file = sessionWith ("gig.xml", { "a", "b", "c" }, "0");
    f.host->sessionOpened (file);

    // The reader itself just adds units, so opening has to clear the rack first, or "one" and
    // "two" would still lead the list.
    EXPECT_EQ (labels(), juce::StringArray ({ "a", "b", "c" }));
    EXPECT_FALSE (f.host->isManagerOn());
    EXPECT_EQ (f.host->getSessionFile(), file) << "exactly as chosen";
    EXPECT_EQ (session(), "GIG");
    // One state for the whole change, not one for every unit removed or added.
    EXPECT_EQ (f.sent ("state").size(), 1u);
    auto stored = juce::parseXML (rack2());
    ASSERT_NE (stored, nullptr);
    // The opened rack is stored at once, so a restart brings back these three units.
    EXPECT_EQ (stored->getNumChildElements(), 3);

    // "save" now writes back into the opened file, without a dialog.
    f.host->labelUnit (0, "changed");
    f.host->fileOp ("save");
    EXPECT_EQ (labelsIn (file), juce::StringArray ({ "changed", "b", "c" }));
}

TEST_F (Sessions, ASessionWithAnUnknownUnitLoadsTheOthersInOrder)
{
    auto file = dir.getChildFile ("mixed.zq7");
    ASSERT_TRUE (file.replaceWithText ("<RACK2><UNIT id=\"JW8\" label=\"a\"/><UNIT id=\"Test-Gone-1-1\" label=\"x\"/>"
                                       "<UNIT id=\"PD9\" label=\"b\"/></RACK2>"));
    f.host->sessionOpened (file);
    // The unit that cannot be found leaves no gap; "b" moves up behind "a".
    EXPECT_EQ (labels(), juce::StringArray ({ "a", "b" }));
}

TEST_F (Sessions, AFileThatIsNoRackDocumentChangesNothing)
{
    struct Row { const char* name; const char* text; };
    // The first three cannot be parsed. The others are well formed but have another root, and the
    // root's name is matched by case, so rack2 is refused.
    const Row rows[] = {
        { "empty.zq7", "" },
        { "garbage.zq7", "<RACK2 <UNIT" },
        { "text.zq7", "just text" },
        { "preset.qvp", "<UNITPRESET id=\"JW8\" name=\"JW-8 HARMONIC NOTCH\" state=\"3.gI1X\"/>" },
        { "other.xml", "<FOO manager=\"0\"><UNIT id=\"JW8\" label=\"x\"/></FOO>" },
        { "lower.zq7", "<rack2><UNIT id=\"JW8\" label=\"x\"/></rack2>" },
    };

    // Gives the session a name first, so that a refused file which took over the title would be
    // noticed.
    f.host->sessionSaveChosen (dir.getChildFile ("before"));
    const auto before = rack2();

    for (const auto& row : rows)
    {
        auto file = dir.getChildFile (row.name);
        ASSERT_TRUE (file.replaceWithText (row.text));
        f.clearEvents();

        f.host->sessionOpened (file);

        EXPECT_EQ (labels(), oneTwo) << row.name;
        // One of the refused files carries manager="0"; the setting staying on shows that its
        // attributes were not read either.
        EXPECT_TRUE (f.host->isManagerOn()) << row.name;
        EXPECT_EQ (f.host->getSessionFile(), dir.getChildFile ("before.zq7")) << row.name;
        EXPECT_EQ (rack2(), before) << row.name;
        EXPECT_TRUE (f.sent ("state").empty()) << row.name;
        // A refused file is passed over silently, without a warning.
        EXPECT_TRUE (f.warnings.isEmpty()) << row.name;
    }

    f.host->sessionOpened (dir.getChildFile ("missing.zq7"));
    EXPECT_EQ (labels(), oneTwo);
}

TEST_F (Sessions, ACancelledDialogChangesNothing)
{
    const auto before = rack2();
    // An empty File is what a cancelled dialog passes on.
    f.host->sessionOpened (juce::File());
    f.host->sessionSaveChosen (juce::File());
    EXPECT_EQ (labels(), oneTwo);
    EXPECT_EQ (f.host->getSessionFile(), juce::File());
    EXPECT_EQ (rack2(), before);
    EXPECT_TRUE (f.sent ("state").empty());
}

TEST_F (Sessions, ARestartBringsTheRackBackUntitled)
{
    f.host->sessionSaveChosen (dir.getChildFile ("live"));
    ASSERT_EQ (session(), "LIVE");

    // Teardown stores the rack in the settings, and the next host restores it from there.
    f.host.reset();
    // Drops the old host's states, so that the title read below comes from the new one.
    f.events.clear();
    f.startHost();

    EXPECT_EQ (labels(), oneTwo);
    // The session file is not kept in the settings, so the restored rack has no name and the next
    // "save" would ask for one.
    EXPECT_EQ (f.host->getSessionFile(), juce::File());
    EXPECT_EQ (session(), "UNTITLED");
}

TEST_F (Sessions, ClearingClosesNoMoreThanTheRack)
{
    f.host->clearUnits();
    EXPECT_EQ (f.host->getUnits().size(), 0);
    // On its own, clearing sends nothing; opening a session can then send one state for the
    // finished rack.
    EXPECT_TRUE (f.sent ("state").empty()) << "the caller sends and stores";
}

//==============================================================================
// End to end through the native dialog (a stand-in zenity).

TEST_F (Sessions, SaveAsThroughTheDialog)
{
    StandInZenity zenity;

    for (const char* typed : { "live", "live.set" })
    {
        const auto written = zenity.documents.getChildFile ("live.zq7");
        // Removes the first pass's file, so that the second pass meets no question about replacing
        // it.
        written.deleteFile();
        zenity.answer (zenity.documents.getChildFile (typed));

        f.host->fileOp ("saveas");
        // The dialog answers later, not within fileOp, so the checks must wait until its result
        // has come in.
        ASSERT_TRUE (zenity.waitForDialog());

        EXPECT_EQ (labelsIn (written), oneTwo) << typed;
        EXPECT_FALSE (zenity.documents.getChildFile (typed).existsAsFile());
        EXPECT_EQ (f.host->getSessionFile(), written);
        EXPECT_EQ (session(), "LIVE");

        // Titled or not, the dialog proposes Untitled.zq7 in the documents folder.
        const auto args = zenity.lastArguments();
        EXPECT_TRUE (args.contains ("--file-selection"));
        EXPECT_TRUE (args.contains ("--save"));
        EXPECT_TRUE (args.contains ("--confirm-overwrite"));
        EXPECT_TRUE (args.contains ("--title=Save Rack Session"));
        EXPECT_TRUE (args.contains ("--file-filter=*.zq7"));
        EXPECT_TRUE (args.contains ("--filename=Untitled.zq7"));
        // The proposed name has no folder in it; the documents folder is conveyed by the working
        // folder the dialog is started in.
        EXPECT_EQ (zenity.lastWorkingFolder(), zenity.documents.getFullPathName());
    }
    EXPECT_EQ (zenity.dialogsShown(), 2);
}

TEST_F (Sessions, SaveOpensTheDialogOnlyWhileUntitled)
{
    StandInZenity zenity;
    zenity.answer (zenity.documents.getChildFile ("set"));

    // There is no session file yet, so "save" behaves like "saveas" and asks for a name.
    f.host->fileOp ("save");
    ASSERT_TRUE (zenity.waitForDialog());
    const auto file = zenity.documents.getChildFile ("set.zq7");
    EXPECT_EQ (f.host->getSessionFile(), file);
    EXPECT_TRUE (zenity.lastArguments().contains ("--title=Save Rack Session"));

    f.host->labelUnit (1, "three");
    f.host->fileOp ("save");
    // There is no wait before this check: with a name set, fileOp has written the file by the time
    // it returns.
    EXPECT_EQ (labelsIn (file), juce::StringArray ({ "one", "three" })) << "written at once";
    // Handles the pending messages first, so that a dialog opened by mistake would be counted.
    f.drainMessages();
    EXPECT_EQ (zenity.dialogsShown(), 1) << "no second dialog";

    // Commands are matched exactly, so an empty, unknown or differently capitalised one does
    // nothing.
    for (const char* op : { "", "delete", "Save", "OPEN" })
        f.host->fileOp (op);
    f.drainMessages();
    EXPECT_EQ (zenity.dialogsShown(), 1);
}

TEST_F (Sessions, OpenThroughTheDialog)
{
    StandInZenity zenity;
    // This file lies outside the documents folder the dialog starts in, so the host must use the
    // full path it gets back.
    const auto file = sessionWith ("gig.zq7", { "x", "y", "z" });
    zenity.answer (file);

    f.host->fileOp ("open");
    ASSERT_TRUE (zenity.waitForDialog());

    EXPECT_EQ (labels(), juce::StringArray ({ "x", "y", "z" }));
    EXPECT_EQ (f.host->getSessionFile(), file);
    EXPECT_EQ (session(), "GIG");

    const auto args = zenity.lastArguments();
    EXPECT_TRUE (args.contains ("--title=Open Rack Session"));
    EXPECT_TRUE (args.contains ("--file-filter=*.zq7"));
    // Without --save, zenity's file selection picks an existing file.
    EXPECT_FALSE (args.contains ("--save"));
    EXPECT_EQ (zenity.lastWorkingFolder(), zenity.documents.getFullPathName());
}

TEST_F (Sessions, CancelledDialogsChangeNothing)
{
    StandInZenity zenity;
    zenity.cancel();
    const auto before = rack2();

    // The session is still untitled, so "save" opens a dialog as well and three are shown in all.
    for (const char* op : { "open", "saveas", "save" })
    {
        f.host->fileOp (op);
        ASSERT_TRUE (zenity.waitForDialog()) << op;
    }

    EXPECT_EQ (zenity.dialogsShown(), 3);
    EXPECT_EQ (labels(), oneTwo);
    EXPECT_EQ (f.host->getSessionFile(), juce::File());
    EXPECT_EQ (rack2(), before);
    EXPECT_TRUE (f.sent ("state").empty());
    // A cancelled save must not leave even an empty or temporary file behind.
    EXPECT_EQ (zenity.documents.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
