#pragma once

#include "FakeAudioDevice.h"
#include "RackHost.h"
#include "../support/ChildProcesses.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

/** A rack host that scans for real: the platform's VST3 format, searching the
    default folders under a private HOME (~/.vst3; the system folders are empty
    on the test machines), with a private temporary folder, a settings file of
    its own and a recorder of what the host sends to the pages.

    The folder has a space and a non-ASCII letter in its name, so every path a
    scan hands to its children has both. */
struct ScanFixture
{
    struct Event
    {
        juce::String name;
        juce::var payload;
        /** At each "catalog": the "knownPlugins" value in the settings file on
            disk at that moment, as the number of its PLUGIN and BLACKLISTED
            elements (-1 when the key is missing). */
        int storedPlugins = -1, storedFailed = -1;
    };

    ScanFixture()
    {

        home.createDirectory();
        tmp.createDirectory();
        vst3.createDirectory();

        // The format's "~" and the temporary folder follow these.
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);

        juce::PropertiesFile::Options o;
        o.applicationName = "QVValdrix";
        o.filenameSuffix = "settings";
        o.folderName = "QVValdrix";
        settingsFile.getParentDirectory().createDirectory();
        settings = std::make_unique<juce::PropertiesFile> (settingsFile, o);
        settings->setValue ("rack2", "<RACK2 manager=\"1\"/>");
    }

    ~ScanFixture()
    {
        host.reset();
        settings.reset();
        restoreEnv ("HOME", savedHome);
        restoreEnv ("TMPDIR", savedTmp);
        base.deleteRecursively();
    }

    /** A test bundle, linked into ~/.vst3; returns the path the scan sees. */
    juce::String addBundle (const juce::String& name)
    {
        auto link = vst3.getChildFile (name + ".vst3");
        juce::File (ZQ7_TEST_VST3_DIR).getChildFile (name + ".vst3").createSymbolicLink (link, true);
        return link.getFullPathName();
    }

    /** An executable shell script in the fixture's folder. */
    juce::File writeScript (const juce::String& name, const juce::String& body, bool executable = true)
    {
        auto file = base.getChildFile (name);
        file.replaceWithText ("#!/bin/sh\n" + body, false, false, "\n");
        file.setExecutePermission (executable);
        return file;
    }

    /** A stand-in for the application that appends one line per start to the
        start log ("pid|mode of the result folder|result folder|plug-in|result
        file") and then becomes the application itself (same process). */
    juce::File loggingWrapper()
    {
        return writeScript ("wrapper.sh",
                            "out_dir=$(dirname \"$4\")\n"
                            "printf '%s|%s|%s|%s|%s\\n' \"$$\" \"$(stat -c %a \"$out_dir\")\" \"$out_dir\" \"$3\" \"$4\" >> "
                                + quoted (startLog) + "\n"
                            "exec " + quoted (juce::File (ZQ7_APP)) + " \"$@\"\n");
    }

    struct Start
    {
        int pid = 0;
        juce::String folderMode;
        juce::File folder;
        juce::String plugin;
        juce::File resultFile;
    };

    std::vector<Start> starts() const
    {
        std::vector<Start> out;
        juce::StringArray lines;
        lines.addLines (startLog.loadFileAsString());
        for (auto& line : lines)
        {
            if (line.isEmpty())
                continue;
            auto f = juce::StringArray::fromTokens (line, "|", "");
            out.push_back ({ f[0].getIntValue(), f[1], juce::File (f[2]), f[3], juce::File (f[4]) });
        }
        return out;
    }

    void startHost (const juce::File& scanExecutable)
    {
        RackHost::Environment env;
        env.createWebView = false;
        env.addDeviceTypes = [] (juce::AudioDeviceManager& dm)
        {
            dm.addAudioDeviceType (std::make_unique<FakeDeviceType> (juce::Array<FakeDeviceFigures>()));
        };
        env.sendEvent = [this] (RackHost::PageView view, const juce::Identifier& name, const juce::var& payload)
        {
            // The meter timer's 30 events a second are not the scan's.
            if (view != RackHost::PageView::rack || name == juce::Identifier ("meters"))
                return;
            Event e { name.toString(), juce::JSON::parse (juce::JSON::toString (payload)) };
            if (e.name == "catalog")
                readStoredList (e.storedPlugins, e.storedFailed);
            events.push_back (e);
        };
        env.showWarning = [] (const juce::String&, const juce::String&) {};
        env.processRamMB = [] { return 1; };
        env.scanExecutable = scanExecutable;
        env.scanClock = scanClock;
        host = std::make_unique<RackHost> (*settings, std::move (env));
        pumpFor (50);
        events.clear();   // what the start-up sent
    }

    /** Runs the message loop until `done` holds. The limit only keeps a broken
        scan from hanging the test run; no outcome depends on it. */
    template <typename Condition>
    static bool pumpUntil (Condition done, int limitMs = 150000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
        return true;
    }

    static void pumpFor (int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    /** Starts a scan and runs the message loop until its completion has run. */
    void scanToEnd()
    {
        host->rescan();
        ASSERT_TRUE (pumpUntil ([this] { return ! host->isScanning(); }));
        pumpFor (50);
    }

    std::vector<juce::var> sent (const juce::String& name) const
    {
        std::vector<juce::var> out;
        for (auto& e : events)
            if (e.name == name)
                out.push_back (e.payload);
        return out;
    }

    juce::StringArray failedFiles() const { return host->getKnownPlugins().getBlacklistedFiles(); }

    /** The files of the temporary folder, recursively. */
    juce::StringArray tmpContents() const
    {
        juce::StringArray names;
        for (auto& f : tmp.findChildFiles (juce::File::findFilesAndDirectories, true))
            names.add (f.getRelativePathFrom (tmp));
        return names;
    }

    /** Processes whose parent is this one, zombies included. */
    static std::vector<int> childProcesses() { return testsupport::childProcesses(); }

    /** The "knownPlugins" element of the settings file on disk, or null. */
    std::unique_ptr<juce::XmlElement> storedList() const
    {
        auto xml = juce::parseXML (settingsFile);
        if (xml == nullptr)
            return nullptr;
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == "knownPlugins" && value->getFirstChildElement() != nullptr)
                return std::make_unique<juce::XmlElement> (*value->getFirstChildElement());
        return nullptr;
    }

    juce::File base { juce::File::getSpecialLocation (juce::File::tempDirectory)
                          // The process id keeps test processes run side by side out of each other's folders.
                          .getNonexistentChildFile (juce::String (juce::CharPointer_UTF8 ("zq7 scan \xc3\xa9 "))
                                                        + juce::String ((int) getpid()), "", false) };
    juce::File home { base.getChildFile ("home") };
    juce::File tmp { base.getChildFile ("tmp") };
    juce::File vst3 { home.getChildFile (".vst3") };
    juce::File startLog { base.getChildFile ("starts.log") };
    juce::File settingsFile { home.getChildFile (".config/QVValdrix/QVValdrix.settings") };
    std::unique_ptr<juce::PropertiesFile> settings;
    /** The scan's clock, when set before startHost; the steady clock otherwise. */
    std::function<std::chrono::steady_clock::time_point()> scanClock;
    std::unique_ptr<RackHost> host;
    std::vector<Event> events;

private:
    static juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }

    static std::string getenvOrEmpty (const char* name)
    {
        const char* v = std::getenv (name);
        return v != nullptr ? v : "";
    }

    static void restoreEnv (const char* name, const std::string& value)
    {
        if (value.empty())
            unsetenv (name);
        else
            setenv (name, value.c_str(), 1);
    }

    void readStoredList (int& plugins, int& failed) const
    {
        plugins = failed = -1;
        if (auto list = storedList())
        {
            plugins = failed = 0;
            for (auto* e : list->getChildIterator())
                ++(e->hasTagName ("BLACKLISTED") ? failed : plugins);
        }
    }

    // Before any member that reads them.
    std::string savedHome { getenvOrEmpty ("HOME") }, savedTmp { getenvOrEmpty ("TMPDIR") };
};
