#pragma once

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

/** Drives the framework's native file dialogs on Linux, which run `zenity` as a
    child process and take its standard output as the chosen path. While it
    lives, the stand-in script (support/zenity) is first on PATH and HOME is a
    private folder with a Documents folder; PATH, HOME and the working folder
    (which the dialog changes) come back afterwards.

    The framework decides once per process whether native dialogs exist, at the
    first dialog: every test that opens a dialog must hold one of these. */
class StandInZenity
{
public:
    StandInZenity()
    {
        bin.createDirectory();
        documents.createDirectory();
        const auto script = bin.getChildFile ("zenity");
        EXPECT_TRUE (juce::File (ZQ7_ZENITY_STANDIN).copyFileTo (script));
        EXPECT_TRUE (script.setExecutePermission (true));

        setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("ZQ7_ZENITY_LOG", log.getFullPathName().toRawUTF8(), 1);
        unsetenv ("ZQ7_ZENITY_ANSWER");
    }

    ~StandInZenity()
    {
        restore ("PATH", oldPath, hadPath);
        restore ("HOME", oldHome, hadHome);
        unsetenv ("ZQ7_ZENITY_LOG");
        unsetenv ("ZQ7_ZENITY_ANSWER");
        oldWorkingFolder.setAsCurrentWorkingDirectory();
        root.deleteRecursively();
    }

    /** The next dialog answers with this path. */
    void answer (const juce::File& file) { setenv ("ZQ7_ZENITY_ANSWER", file.getFullPathName().toRawUTF8(), 1); }

    /** The next dialog is cancelled. */
    void cancel() { unsetenv ("ZQ7_ZENITY_ANSWER"); }

    /** How many dialogs have run so far. */
    int dialogsShown() const { return lines ("pid=").size(); }

    /** Runs the message loop until a dialog shown since the last call has
        closed and its completion has run: the framework reaps the dialog's
        process and calls the completion in one message, so once the process
        is gone, the completion has run. */
    bool waitForDialog()
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (dialogsShown() > dialogsWaitedFor && lastDialogDone())
            {
                dialogsWaitedFor = dialogsShown();
                return true;
            }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return false;
    }

    /** The arguments of the last dialog, one per element. */
    juce::StringArray lastArguments() const { return lastBlock ("arg="); }

    /** The folder the last dialog started in. */
    juce::String lastWorkingFolder() const { return lastBlock ("cwd=")[0]; }

    // Named after the process too: test processes run side by side.
    juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("zq7-zenity-" + juce::String ((int) getpid()), "", false) };
    juce::File bin { root.getChildFile ("bin") };
    juce::File home { root.getChildFile ("home") };
    juce::File documents { home.getChildFile ("Documents") };
    juce::File log { root.getChildFile ("zenity.log") };

private:
    static void restore (const char* name, const juce::String& value, bool had)
    {
        if (had)
            setenv (name, value.toRawUTF8(), 1);
        else
            unsetenv (name);
    }

    juce::StringArray logLines() const
    {
        juce::StringArray out;
        log.readLines (out);
        out.removeEmptyStrings();
        return out;
    }

    juce::StringArray lines (const juce::String& prefix) const
    {
        juce::StringArray out;
        for (auto& line : logLines())
            if (line.startsWith (prefix))
                out.add (line.substring (prefix.length()));
        return out;
    }

    juce::StringArray lastBlock (const juce::String& prefix) const
    {
        const auto all = logLines();
        int start = 0;
        for (int i = 0; i < all.size(); ++i)
            if (all[i].startsWith ("pid="))
                start = i;

        juce::StringArray out;
        for (int i = start; i < all.size(); ++i)
            if (all[i].startsWith (prefix))
                out.add (all[i].substring (prefix.length()));
        return out;
    }

    bool lastDialogDone() const
    {
        const auto pids = lines ("pid=");
        if (pids.isEmpty())
            return false;

        // Gone, or the number already belongs to a process that is not ours.
        // (/proc files report no size, so they are read as a stream.)
        std::ifstream in (("/proc/" + pids[pids.size() - 1] + "/stat").toStdString());
        std::string line;
        if (! std::getline (in, line))
            return true;
        const juce::String stat (line);
        // After the command name: the state, then the parent's process id.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        return fields.size() < 2 || fields[1].getIntValue() != (int) getpid();
    }

    const bool hadPath = getenv ("PATH") != nullptr, hadHome = getenv ("HOME") != nullptr;
    const juce::String oldPath { getenv ("PATH") }, oldHome { getenv ("HOME") };
    const juce::File oldWorkingFolder { juce::File::getCurrentWorkingDirectory() };
    int dialogsWaitedFor = 0;
};
