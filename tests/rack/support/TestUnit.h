#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A plug-in of the tests' own, configured by a text of key=value pairs
    separated by ';' (also its file-or-identifier, so the test format can make
    it from a description):

      lat=N        reports N samples of latency and delays its output by N
      layout=X     mono | stereo | both (default) | none: main layouts it accepts
      sidechain=1  adds an enabled stereo side-chain input bus
      keepsidechain=1  the same, and refuses every layout that disables it
      gain=G       multiplies its output by G (default 1)
      null=1       does nothing at all in processBlock (for measuring a host)
      midi=N       adds N note-on events to the MIDI buffer in every block
      editor=WxH   gives a fresh editor of that size from each createEditor

    It writes every channel it is handed (the side-chain included), as a badly
    behaved plug-in would, so a host that hands it too few channels is caught.
*/
class TestUnit : public juce::AudioPluginInstance
{
public:
    explicit TestUnit (const juce::String& config);

    static juce::PluginDescription describe (const juce::String& name, const juce::String& config,
                                             const juce::String& manufacturer = "Test Maker");

    void fillInPluginDescription (juce::PluginDescription&) const override;
    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override;
    void releaseResources() override { ++released; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return midiEvents > 0; }
    ~TestUnit() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return editorSize.x > 0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& block) override;
    void setStateInformation (const void* data, int size) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    /** Changes the reported latency at once (a plug-in whose latency moves). */
    void reportLatency (int samples) { setLatencySamples (samples); }

    juce::String name { "Test Unit" }, config;
    int latency = 0;
    juce::String layout { "both" };
    bool sidechain = false, keepSidechain = false;
    float gain = 1.0f;
    bool null = false;
    int midiEvents = 0;
    juce::Point<int> editorSize;

    /** Editors made and editors alive; "processor" when a unit goes while one
        of its editors is still alive, appended to `lifeLog`. */
    int editorsMade = 0, editorsAlive = 0;
    static juce::StringArray& lifeLog();

    // What the host did with it.
    std::atomic<int> blocks { 0 }, largestBlock { 0 }, prepared { 0 }, released { 0 }, channelsSeen { 0 };
    juce::MemoryBlock state;

private:
    static BusesProperties busesFor (const juce::String& config);

    juce::AudioBuffer<float> delayLine;
    int delayPos = 0;
};

/** A plug-in format named "Test" that makes TestUnits from descriptions. An
    identifier holding "fail=1" fails to instantiate with the error "broken". */
class TestPluginFormat : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override { return "Test"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return found; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    /** What a plug-in scan finds with this format: files or identifiers. */
    juce::StringArray found;

    /** Runs while each instance is made (before it is returned to the host). */
    std::function<void (const juce::PluginDescription&)> onCreate;

protected:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback) override;
};
