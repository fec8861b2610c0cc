#pragma once

#include "MessageTicker.h"
#include "PD9PageBridge.h"
#include "PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

/** The latency matcher's editor: a web view over its whole surface showing the unit's page,
    served from the embedded resources. Thirty times a second it sends the page "state";
    the page answers with "setParam".

    The view is not kept loaded while hidden: the page then reloads when it shows again and
    starts from its own defaults until the next tick.

    Message thread only. The processor outlives the editor (the host deletes a unit's editor
    window before the unit).
*/
class PD9Editor : public juce::AudioProcessorEditor
{
public:
    explicit PD9Editor (PD9Processor&);
    ~PD9Editor() override;

    void resized() override;

    /** Any thread: the page, a font or a logo for a requested path; always filled. */
    static std::optional<juce::WebBrowserComponent::Resource> makeResource (const juce::String& path);

private:
    void timerCallback();
    juce::WebBrowserComponent::Options makeOptions();

    PD9Processor& processorRef;
    PD9PageBridge bridge;
    juce::WebBrowserComponent browser;
    MessageTicker ticker { [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PD9Editor)
};
