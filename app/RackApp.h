#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

class RackWindow;

/** The application object. One executable serves two roles: the rack
    application, and (started with "--scan FORMAT FILE OUT") a scan child that
    probes one plug-in file, writes its result file and quits.

    Everything here runs on the message thread.
*/
class RackApp : public juce::JUCEApplication
{
public:
    RackApp();
    ~RackApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;

    /** True when the command line contains "--scan" anywhere: the scan's child
        processes must start beside the running instance. */
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    /** The scan child: probes one plug-in file or identifier with the format of
        the given name and writes the result file. Writes nothing when no format
        has that name. False, with no result file left, when the result could
        not be written. Message thread, inside initialise. */
    static bool runChildScan (const juce::String& formatName,
                              const juce::String& fileOrIdentifier,
                              const juce::File& outFile);

    /** Where the settings file lives on this platform for the given options:
        under $XDG_CONFIG_HOME (or ~/.config) on Linux. */
    static juce::File settingsFileFor (const juce::PropertiesFile::Options& options);

    /** The settings file options of this application. */
    static juce::PropertiesFile::Options settingsOptions();

private:
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<RackWindow> mainWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackApp)
};
