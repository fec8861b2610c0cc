#pragma once

#include "MessageTicker.h"
#include "PD9PageBridge.h"
#include "PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>

/** The latency matcher's editor: a web view over its whole surface showing the unit's page,
    served from the embedded resources. Thirty times a second it sends the page "state";
    the page answers with "setParam".

    The view is not kept loaded while hidden: the page then reloads when it shows again. Each
    time the page has loaded, the next tick sends it the state and the last scope, which it
    would otherwise wait for until the state changes, the once-a-second repeat or the next hit.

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
    /** The web view, which says when its page has finished loading. */
    class WebView : public juce::WebBrowserComponent
    {
    public:
        WebView (const Options& options, std::function<void()> onLoaded)
            : WebBrowserComponent (options), onPageLoaded (std::move (onLoaded)) {}

        void pageFinishedLoading (const juce::String&) override { onPageLoaded(); }

    private:
        std::function<void()> onPageLoaded;
    };

    void timerCallback();
    juce::WebBrowserComponent::Options makeOptions();

    PD9Processor& processorRef;
    PD9PageBridge bridge;
    WebView browser;
    MessageTicker ticker { [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PD9Editor)
};
