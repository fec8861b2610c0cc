#include "RackHost.h"

#include "PageEvents.h"
#include "RackResources.h"

RackHost::RackHost (juce::PropertiesFile& settingsFile)
    : RackHost (settingsFile, Environment {})
{
}

RackHost::RackHost (juce::PropertiesFile& settingsFile, Environment env)
    : environment (std::move (env)),
      settings (settingsFile)
{
    formatManager.addDefaultFormats();
    if (environment.addPluginFormats != nullptr)
        environment.addPluginFormats (formatManager);

    if (auto xml = juce::parseXML (settings.getValue ("knownPlugins")))
        knownPlugins.recreateFromXml (*xml);

    if (environment.createWebView)
    {
        browser = createPage (RackResources::rackPage, pageEvents());
        addAndMakeVisible (*browser);
        browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    }

    // The one MIDI buffer handed to every unit: a unit that emits MIDI must
    // find storage already there, or the audio thread would allocate it.
    midi.ensureSize (midiStorageBytes);

    if (environment.addDeviceTypes != nullptr)
        environment.addDeviceTypes (deviceManager);

    auto savedDevice = juce::parseXML (settings.getValue ("audio"));
    deviceManager.initialise (64, 64, savedDevice.get(), true, {}, nullptr);
    deviceManager.addAudioCallback (this);

    restoreRack();

    meterTicker.startHz (30);
    setSize (1600, 900);
}

RackHost::~RackHost()
{
    if (scanThread.joinable())
    {
        scanStop = true;
        scanThread.join();
    }

    meterTicker.stop();

    meterBrowser = nullptr;
    meterWindow.reset();

    saveRack();

    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();

    const juce::ScopedLock sl (unitLock);
    units.clear();
}

std::unique_ptr<juce::WebBrowserComponent> RackHost::createPage (juce::WebBrowserComponent::Resource (*provider) (const juce::String&),
                                                                const std::vector<PageEvent>& events)
{
    auto options = juce::WebBrowserComponent::Options()
                       .withNativeIntegrationEnabled (true)
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withResourceProvider ([provider] (const juce::String& path)
                                              {
                                                  return std::optional (provider (path));
                                              });

    for (const auto& event : events)
        options = options.withEventListener (event.name, [this, handler = event.handler] (const juce::var& payload)
                                             {
                                                 handler (*this, payload);
                                             });

    return std::make_unique<juce::WebBrowserComponent> (options);
}

void RackHost::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

void RackHost::sendEvent (PageView view, const juce::Identifier& name, const juce::var& payload)
{
    if (environment.sendEvent != nullptr)
    {
        if (view == PageView::rack || meterBrowser != nullptr)
            environment.sendEvent (view, name, payload);
        return;
    }

    auto* target = view == PageView::rack ? browser.get() : meterBrowser;
    if (target != nullptr)
        PageEvents::emit (*target, view == PageView::rack ? "rack" : "meters", name, payload);
}

void RackHost::showWarning (const juce::String& title, const juce::String& message)
{
    if (environment.showWarning != nullptr)
    {
        environment.showWarning (title, message);
        return;
    }

    // With modal loops permitted, the framework runs a box that has no callback
    // as a modal loop in place: the caller would wait until the box is closed
    // (during start-up, with the main window half made and its page not yet in
    // it). A callback that does nothing keeps the box asynchronous.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message,
                                            {}, nullptr, juce::ModalCallbackFunction::create ([] (int) {}));

    // The box's text is only painted; the event tap is where a test reads it.
    auto* box = new juce::DynamicObject();
    box->setProperty ("title", title);
    box->setProperty ("message", message);
    PageEvents::tap ("box", "warning", juce::var (box));
}
