#include "PluginEditor.h"

#include "PD9Resources.h"
#include "PageEvents.h"

PD9Editor::PD9Editor (PD9Processor& p)
    : AudioProcessorEditor (p),
      processorRef (p),
      bridge (p),
      browser (makeOptions())
{
    addAndMakeVisible (browser);

    setSize (1240, 480);
    setResizable (true, true);
    setResizeLimits (900, 360, 2200, 900);

    browser.goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    startTimerHz (30);
}

PD9Editor::~PD9Editor()
{
    stopTimer();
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
    // Sent every tick, changed or not: the page redraws only what changed.
    PageEvents::emit (browser, "pd9", "state", bridge.nextState());
}
