#pragma once

#include "DeviceBlock.h"
#include "FakeAudioDevice.h"
#include "RackHost.h"
#include "TestUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <unistd.h>

/** A rack host with no web view, a fake device type, the test plug-in format
    and a settings file of its own; it records what the host sends to the pages
    and the warnings it shows. */
struct RackFixture
{
    struct Event
    {
        RackHost::PageView view;
        juce::String name;
        juce::var payload;
    };

    /** A stored rack with no units: most tests start from an empty rack. */
    static juce::Array<FakeDeviceFigures> noDevices() { return {}; }

    static constexpr const char* emptyRack = "<RACK2 manager=\"1\"/>";

    /** `storedRack` empty means none stored: the host builds the default rack. */
    explicit RackFixture (juce::Array<FakeDeviceFigures> devices = { FakeDeviceFigures { "Fake Device A" } },
                          const juce::String& storedRack = emptyRack, bool start = true)
        : deviceSpecs (std::move (devices))
    {
        if (storedRack.isNotEmpty())
            settings->setValue ("rack2", storedRack);
        if (start)
            startHost();
    }

    ~RackFixture()
    {
        host.reset();
        settings.reset();
        folder.deleteRecursively();
    }

    /** What the host reads as its resident memory in MiB. */
    std::function<int()> processRam = [] { return 42; };

    void startHost()
    {
        RackHost::Environment env;
        env.createWebView = webViews;
        env.createWindows = windows || webViews;
        env.addDeviceTypes = [this] (juce::AudioDeviceManager& dm)
        {
            auto type = std::make_unique<FakeDeviceType> (deviceSpecs);
            fakeType = type.get();
            dm.addAudioDeviceType (std::move (type));
        };
        env.addPluginFormats = [this] (juce::AudioPluginFormatManager& fm)
        {
            auto format = std::make_unique<TestPluginFormat>();
            testFormat = format.get();
            testFormat->onCreate = [this] (const juce::PluginDescription& d) { if (onCreate != nullptr) onCreate (d); };
            fm.addFormat (format.release());
        };
        if (! webViews)
            env.sendEvent = [this] (RackHost::PageView view, const juce::Identifier& name, const juce::var& payload)
            {
                events.push_back ({ view, name.toString(), juce::JSON::parse (juce::JSON::toString (payload)) });
            };
        if (! realWarnings)
            env.showWarning = [this] (const juce::String& title, const juce::String& message)
            {
                warnings.add (title + "|" + message);
            };
        env.processRamMB = [this] { return processRam(); };
        // A scan from these tests probes nothing: without an executable it
        // starts no child (the test binary itself would be one otherwise).
        env.scanExecutable = folder.getChildFile ("no-scan-child");
        env.askOkCancel = [this] (const juce::String& title, const juce::String& message, std::function<void (bool)> reply)
        {
            questions.add (title + "|" + message);
            pendingAnswers.push_back (std::move (reply));
        };
        host = std::make_unique<RackHost> (*settings, std::move (env));
    }

    /** Adds a known plug-in of the test format; returns its unit id. */
    juce::String knowPlugin (const juce::String& name, const juce::String& config, const juce::String& maker = "Test Maker")
    {
        auto d = TestUnit::describe (name, config, maker);
        host->getKnownPlugins().addType (d);
        return d.createIdentifierString();
    }

    FakeAudioDevice* device() const
    {
        return dynamic_cast<FakeAudioDevice*> (host->getDeviceManager().getCurrentAudioDevice());
    }

    UnitSlot& unit (int i) const { return *host->getUnits()[i]; }

    template <typename T = TestUnit>
    T& processorOf (int i) const { return *dynamic_cast<T*> (unit (i).processor.get()); }

    /** The events of one name sent to one view since the last `clearEvents`. */
    std::vector<juce::var> sent (const juce::String& name, RackHost::PageView view = RackHost::PageView::rack) const
    {
        std::vector<juce::var> out;
        for (auto& e : events)
            if (e.name == name && e.view == view)
                out.push_back (e.payload);
        return out;
    }

    juce::var lastState() const
    {
        auto states = sent ("state");
        return states.empty() ? juce::var() : states.back();
    }

    void clearEvents() { events.clear(); warnings.clear(); }

    /** Answers the oldest OK/Cancel question still open, as the user would. */
    void answer (bool ok)
    {
        ASSERT_FALSE (pendingAnswers.empty()) << "no question is open";
        auto reply = std::move (pendingAnswers.front());
        pendingAnswers.erase (pendingAnswers.begin());
        reply (ok);
    }

    /** Runs everything posted to the message thread so far, and what that
        posts in turn, a few rounds deep. Each round waits for a marker posted
        behind the queue rather than for a fixed time, which a busy machine can
        pass before the queue has been reached. */
    static void drainMessages()
    {
        for (int round = 0; round < 3; ++round)
        {
            auto reached = std::make_shared<std::atomic<bool>> (false);
            juce::MessageManager::callAsync ([reached] { reached->store (true); });
            pumpUntil ([&reached] { return reached->load(); });
        }
    }

    /** Runs the message loop until `done` holds; false when `limitMs` passed first. */
    template <typename Condition>
    static bool pumpUntil (Condition done, int limitMs = 10000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }

    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("zq7-rack-test-" + juce::String ((int) getpid()), "", false) };
    std::unique_ptr<juce::PropertiesFile> settings { makeSettings (folder) };
    juce::Array<FakeDeviceFigures> deviceSpecs;
    FakeDeviceType* fakeType = nullptr;
    TestPluginFormat* testFormat = nullptr;
    std::function<void (const juce::PluginDescription&)> onCreate;
    /** Real web views and pages instead of recording what is sent (set before startHost). */
    bool webViews = false;
    /** Editor and meter windows open (set before startHost). */
    bool windows = false;
    /** The framework's own warning boxes instead of recording them (set before startHost). */
    bool realWarnings = false;
    std::unique_ptr<RackHost> host;
    std::vector<Event> events;
    juce::StringArray warnings;
    juce::StringArray questions;                               // "title|message" of each OK/Cancel question
    std::vector<std::function<void (bool)>> pendingAnswers;    // their replies, oldest first

private:
    static std::unique_ptr<juce::PropertiesFile> makeSettings (const juce::File& dir)
    {
        dir.createDirectory();
        juce::PropertiesFile::Options o;
        o.applicationName = "QVValdrix";
        o.filenameSuffix = "settings";
        o.folderName = "QVValdrix";
        return std::make_unique<juce::PropertiesFile> (dir.getChildFile ("QVValdrix.settings"), o);
    }
};

/** A folder of this test process's own, deleted with it: test processes run
    side by side, so the name carries the process id. */
struct PrivateFolder
{
    explicit PrivateFolder (const juce::String& name)
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("zq7-" + name + "-" + juce::String ((int) getpid()), "", false))
    {
        dir.createDirectory();
    }

    ~PrivateFolder() { dir.deleteRecursively(); }

    const juce::File dir;
};

