#include "PluginEditor.h"

#include "PD9Resources.h"
#include "PageEvents.h"

PD9Editor::PD9Editor (PD9Processor& p)
    : AudioProcessorEditor (p),
      processorRef (p),
      bridge (p),
      browser (makeOptions(), [this] { bridge.pageLoaded(); })
{
    addAndMakeVisible (browser);

    setSize (1240, 480);
    setResizable (true, true);
    setResizeLimits (900, 360, 2200, 900);

    browser.goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    ticker.startHz (30);
}

PD9Editor::~PD9Editor()
{
    ticker.stop();
}

juce::WebBrowserComponent::Options PD9Editor::makeOptions()
{
    return juce::WebBrowserComponent::Options()
        .withNativeIntegrationEnabled (true)
        .withResourceProvider ([] (const juce::String& path) { return makeResource (path); })
        .withEventListener ("setParam", [this] (const juce::var& payload) { bridge.handleSetParam (payload); });
}

std::optional<juce::WebBrowserComponent::Resource> PD9Editor::makeResource (const juce::String& path)
{
    return PD9Resources::serve (path);
}

void PD9Editor::resized()
{
    browser.setBounds (getLocalBounds());
}

void PD9Editor::timerCallback()
{
    // A state equal to the last one sent is left out, and repeated once a second: the page
    // would show the same, and every event costs the web view's processes a script run. A
    // page that has just loaded gets it at once, with the last scope.
    if (auto state = bridge.stateToSend(); ! state.isVoid())
        PageEvents::emit (browser, "pd9", "state", state);
}
