#include "RackApp.h"

#include "PageEvents.h"
#include "QuitSignals.h"
#include "RackWindow.h"

RackApp::RackApp() = default;
RackApp::~RackApp() = default;

const juce::String RackApp::getApplicationName()    { return "ZQ-7 Valdrix"; }
const juce::String RackApp::getApplicationVersion() { return "0.2.0"; }

bool RackApp::moreThanOneInstanceAllowed()
{
    return getCommandLineParameters().contains ("--scan");
}

juce::PropertiesFile::Options RackApp::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "QVValdrix";
    options.filenameSuffix = "settings";
    options.folderName = "QVValdrix";
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

juce::File RackApp::settingsFileFor (const juce::PropertiesFile::Options& options)
{
   #if JUCE_LINUX || JUCE_BSD
    // The framework would put the folder straight into the home folder; the
    // desktop's convention is $XDG_CONFIG_HOME, ~/.config when unset. A relative
    // value is to be ignored, as the convention says.
    auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    auto base = juce::File::isAbsolutePath (configHome) ? juce::File (configHome)
                                                        : juce::File ("~/.config");
    return base.getChildFile (options.folderName)
               .getChildFile (options.applicationName + "." + options.filenameSuffix);
   #else
    return options.getDefaultFile();
   #endif
}

void RackApp::initialise (const juce::String&)
{
    const auto args = getCommandLineParameterArray();

    if (args.size() >= 4 && args[0] == "--scan")
    {
        const bool written = runChildScan (args[1], args[2],
                                           juce::File::getCurrentWorkingDirectory().getChildFile (args[3]));
        setApplicationReturnValue (written ? 0 : 255);
        quit();
        return;
    }

    PageEvents::openTapFromEnvironment();

    // Before the main window: its construction already stores the rack and
    // shows the window, and a quit signal from then on must get the orderly
    // quit. The signal is only acted on once the event loop runs.
    QuitSignals::install ([]
    {
        if (auto* app = juce::JUCEApplication::getInstance())
            app->systemRequestedQuit();
    });

    const auto options = settingsOptions();
    settings = std::make_unique<juce::PropertiesFile> (settingsFileFor (options), options);
    mainWindow = std::make_unique<RackWindow> (*settings);
}

void RackApp::shutdown()
{
    QuitSignals::remove();
    mainWindow.reset();
    PageEvents::closeTap();

    if (settings != nullptr)
        settings->saveIfNeeded();
}

void RackApp::systemRequestedQuit()
{
    quit();
}
