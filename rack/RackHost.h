#pragma once

#include "MessageTicker.h"
#include "PlaceKeepingWindow.h"
#include "UnitSlot.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

/** The main component and the owner of a running rack: the audio device, the
    plug-in formats, the known-plug-in list, the rack page's web view, the meter
    bridge, the ordered units and the session. It is at once the main window's
    content, the audio device callback and the owner of the 30 Hz meter tick.

    Threads: everything runs on the message thread except
    audioDeviceIOCallbackWithContext (audio thread, never blocks) and the plug-in
    scan's thread. Only the message thread changes the unit list, so message-
    thread code reads it without the lock; the audio thread only tries the lock.
*/
class RackHost : public juce::Component,
                 public juce::AudioIODeviceCallback
{
public:
    /** The two web views the host talks to. */
    enum class PageView { rack, meterBridge };

    /** What the host takes from its surroundings. The defaults are the
        application's: a web view, the platform's devices and formats, events to
        the web views and warnings in message boxes. Tests replace them. */
    struct Environment
    {
        bool createWebView = true;
        /** False: "openGui" and "openMeters" open no window (tests without a display's window manager). */
        bool createWindows = true;
        /** Called before the device opens: device types added here replace the platform's. */
        std::function<void (juce::AudioDeviceManager&)> addDeviceTypes;
        /** Called after the default plug-in formats are added. */
        std::function<void (juce::AudioPluginFormatManager&)> addPluginFormats;
        /** Replaces sending an event to a web view. */
        std::function<void (PageView, const juce::Identifier&, const juce::var&)> sendEvent;
        /** Replaces the asynchronous warning box (title, message). */
        std::function<void (const juce::String&, const juce::String&)> showWarning;
        /** Replaces reading the process's resident memory in MiB. */
        std::function<int()> processRamMB;
        /** Replaces the asynchronous OK/Cancel question (title, message, answer). */
        std::function<void (const juce::String&, const juce::String&, std::function<void (bool)>)> askOkCancel;
        /** The executable the plug-in scan starts in scan mode; the running one when empty. */
        juce::File scanExecutable;
        /** Replaces the steady clock that a probe's time limit is measured by
            (called on the scan thread). */
        std::function<std::chrono::steady_clock::time_point()> scanClock;
    };

    /** Message thread. Opens the device from the stored set-up, restores the rack. */
    explicit RackHost (juce::PropertiesFile& settings);
    RackHost (juce::PropertiesFile& settings, Environment environment);

    /** Message thread. Ends a scan, stores the rack, closes the device, deletes every unit. */
    ~RackHost() override;

    void resized() override;

    //==============================================================================
    // Audio engine (message thread except where noted)
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    /** Message thread, or a JACK thread when the server goes away: then the
        units' release is posted to the message thread. */
    void audioDeviceStopped() override;

    /** Audio thread: pass-through, then every unit in place; never waits. */
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;

    /** Under unitLock: negotiates the bus layout, prepares the processor, reads its latency. */
    void prepareUnit (UnitSlot& slot);

    /** Gives the processor its bus layout: mono where it accepts it (never for
        the latency matcher), else stereo, else two channels each way forced.
        True when it is not the mono one. A unit gets it when it enters the rack
        too, so that it shows the layout it will run in before any device starts;
        only a preparation settles the slot's stereo flag. */
    bool negotiateLayout (UnitSlot& slot);

    /** Every unit's compensation delay from the latencies. */
    void recomputeComp();

    //==============================================================================
    // Meter and latency tick (message thread, 30 Hz)
    void timerCallback();

    /** The next tick sends "meters" to `view` even when the values are the
        ones it sent last: a page that has (re)loaded shows none of them. */
    void forgetSentMeters (PageView view);

    //==============================================================================
    // Units (message thread)
    bool configureSlot (UnitSlot& slot, const juce::String& id);
    static juce::String colourFor (const juce::String& name);

    void addUnit (const juce::String& id, const juce::String& label, int ch, const juce::String& state);
    int nextFreeChannel (bool stereo) const;
    void changeUnit (int idx, const juce::String& id);
    void removeUnit (int idx);
    void patchUnit (int idx, int ch);
    void labelUnit (int idx, const juce::String& text);
    juce::String windowTitle (const UnitSlot& unit) const;

    //==============================================================================
    // Page bridge (message thread)
    using PageHandler = void (*) (RackHost&, const juce::var&);
    struct PageEvent { const char* name; PageHandler handler; };

    /** The rack page's events in registration order: the web view's listeners
        and the tests both use this table. */
    static const std::vector<PageEvent>& pageEvents();

    /** Runs the handler registered for `name`; false when there is none. */
    bool handlePageEvent (const juce::String& name, const juce::var& payload);

    void sendCatalog();
    void sendState();
    void applyAudio (const juce::var& payload);

    /** True when the current device type lists an input device of this name
        (or there is no device type to ask). */
    bool hasInputDevice (const juce::String& name);

    //==============================================================================
    // Windows, sessions, presets and the scan, as the page asks (message thread)
    /** A window of its own for the unit's editor (a fresh one each time), or
        the open one brought to the front. */
    void openGui (int idx);

    /** Shows the meter bridge, making its window and loading its page the
        first time; closing it only hides it. */
    void openMeters();

    /** The meter bridge page's events ("ready", "pin") in registration order. */
    static const std::vector<PageEvent>& meterBridgeEvents();

    /** Runs the meter bridge's handler for `name`; false when there is none. */
    bool handleMeterBridgeEvent (const juce::String& name, const juce::var& payload);

    /** Keeps the meter bridge window above other windows, or releases it. */
    void pinMeters (bool on);

    PlaceKeepingWindow* getMeterWindow() const noexcept   { return meterWindow.get(); }
    bool isMeterPinned() const noexcept                   { return meterPinned; }
    void fileOp (const juce::String& op);
    void unitFileOp (int idx, const juce::String& op);
    void rescan();

    //==============================================================================
    // Sessions and unit presets (message thread)
    void writeSession();
    void clearUnits();
    void writeUnitPreset (int index, const juce::File& file);
    const juce::File& getSessionFile() const noexcept { return sessionFile; }

    /** The dialogs' completions, callable directly. The empty file means the
        dialog was cancelled. A save asks before replacing an existing file
        whose name only the added extension made; a unit is found again in the
        current rack and nothing happens when it has left it. */
    void sessionOpened (const juce::File& file);
    void sessionSaveChosen (const juce::File& file);
    void presetSaveChosen (UnitSlot* unit, const juce::File& file);
    void presetOpened (UnitSlot* unit, const juce::File& file);

    //==============================================================================
    // Plug-in scan
    bool isScanning() const noexcept { return scanning.load(); }

    //==============================================================================
    // Rack document and sessions (message thread)
    std::unique_ptr<juce::XmlElement> makeRackXml() const;
    void saveRack();
    /** Runs before each unit of a rack document is added, with its position
        among the document's children; false leaves that unit out. */
    using BeforeUnit = std::function<bool (int position, const juce::XmlElement& unit)>;
    void loadRackXml (const juce::XmlElement& xml, const BeforeUnit& beforeUnit = {});

    /** Restores "rack2" (the default rack without one), leaving out a unit
        that stopped the last start while it was loading, and stores the rack. */
    void restoreRack();

    /** The display name a unit of this id gets: a built-in unit's, a known
        plug-in's name in upper case, or the id itself. */
    juce::String displayNameFor (const juce::String& id) const;

    /** Decodes a unit state block from the framework's base64 text form. False
        (and nothing decoded) when the text has no full stop or declares a size
        of zero or less, or more bytes than its text can hold. */
    static bool decodeState (const juce::String& text, juce::MemoryBlock& block);

    //==============================================================================
    // Read access for the pages' payloads and the tests (message thread).
    const juce::OwnedArray<UnitSlot>& getUnits() const noexcept { return units; }
    juce::AudioDeviceManager& getDeviceManager() noexcept      { return deviceManager; }
    juce::KnownPluginList& getKnownPlugins() noexcept          { return knownPlugins; }
    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formatManager; }
    bool isManagerOn() const noexcept                          { return managerOn.load(); }
    bool isAudioPrepared() const noexcept                      { return audioPrepared; }
    juce::CriticalSection& getUnitLock() noexcept              { return unitLock; }

private:
    void sendEvent (PageView view, const juce::Identifier& name, const juce::var& payload);

    /** Sends "meters" unless `json` is what this view was last sent. */
    void sendMeters (PageView view, const juce::var& meters, const juce::String& json);

    /** The JSON of the last "meters" sent to the rack page and to the meter bridge. */
    juce::String sentMeters[2];

    /** The system readout's figures, sampled once a second (see timerCallback). */
    int systemDsp = 0, systemRam = 0, ticksToSystemSample = 0;

    /** Runs timerCallback 30 times a second from the end of construction. */
    MessageTicker meterTicker { [this] { timerCallback(); } };

    void showWarning (const juce::String& title, const juce::String& message);
    void askOkCancel (const juce::String& title, const juce::String& message, std::function<void (bool)> answer);

    /** Replaces the pending dialog by a native open or save dialog (a save
        dialog warns about overwriting the name as typed). */
    void launchDialog (const juce::String& title, const juce::File& start, const juce::String& pattern,
                       bool save, std::function<void (const juce::File&)> done);

    /** Runs `write` at once, or, when the added extension turned the chosen
        name into that of another existing file, only once the user agrees to
        replace it (and the host still exists). */
    void confirmReplacing (const juce::File& chosen, const juce::File& target, std::function<void()> write);

    /** Writes a document (through a temporary file, replacing the target only
        once all of it is written); a failure is shown. True when written. */
    bool writeDocument (const juce::XmlElement& xml, const juce::File& file);
    /** A web view served by `provider` whose events go to `events`' handlers (message thread). */
    std::unique_ptr<juce::WebBrowserComponent> createPage (juce::WebBrowserComponent::Resource (*provider) (const juce::String&),
                                                           const std::vector<PageEvent>& events);

    Environment environment;

    juce::PropertiesFile& settings;
    juce::AudioDeviceManager deviceManager;
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    std::unique_ptr<juce::WebBrowserComponent> browser;
    std::unique_ptr<PlaceKeepingWindow> meterWindow;
    juce::WebBrowserComponent* meterBrowser = nullptr;
    bool meterPinned = false;
    juce::CriticalSection unitLock;
    juce::OwnedArray<UnitSlot> units;
    juce::MidiBuffer midi;

    /** Storage the MIDI buffer gets before the device starts: about 1800 short
        events per block. Clearing it each block keeps the storage. */
    static constexpr size_t midiStorageBytes = 16384;
    juce::File sessionFile;
    std::unique_ptr<juce::FileChooser> chooser;

    /** The unit of the rack with this serial, or nullptr once it has left. */
    UnitSlot* findUnit (juce::uint64 serial) const;

    double sampleRate = 48000.0;
    int blockSize = 128;
    bool audioPrepared = false;

    /** Counts device starts, so a release posted by a stop off the message
        thread can tell that a newer start has prepared the units since. */
    std::atomic<juce::uint32> deviceStarts { 0 };

    /** Message thread: under the unit lock, releases every unit's processor. */
    void releaseUnits();

    /** Message thread, after a stop that came from elsewhere: a device that
        closed itself (its JACK server went away) is closed for the device
        manager too, so that choosing it again makes a new one; the page is
        told that there is no device at the next look (watchLostDevice). */
    void deviceClosedUnderUs();

    /** True from a device closing itself until the next device start. */
    std::atomic<bool> deviceLost { false };
    int lostTicks = 0;
    std::optional<juce::StringArray> lostDeviceList;
    bool lostDeviceListed = false;

    /** Message thread, every tick: notices a device that closed itself; while
        the device is lost, looks once a second until a look lists a device,
        and sends "state" at the first look and whenever the list changes (a
        JACK server is gone for good, or back). */
    void watchLostDevice();

    /** Message thread: the current device type's output devices after a fresh scan. */
    juce::StringArray currentDeviceNames();
    std::atomic<bool> managerOn { true };
    std::atomic<bool> scanning { false };
    std::thread scanThread;
    std::atomic<bool> scanStop { false };
    juce::CriticalSection scanListLock;

    /** Scan thread: probes every plug-in that needs it, one child process at a
        time, and posts progress, stores and the completion through `safe`. */
    void runScan (juce::Component::SafePointer<RackHost> safe);

    /** Message thread: the known-plug-in list into "knownPlugins", then saves. */
    void storeKnownPlugins();

    /** Set while a stored rack loads: its units are added without storing the
        rack after each one, so a unit that brings the process down while it
        loads cannot cost the stored rack the units after it. */
    bool restoring = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackHost)
};
