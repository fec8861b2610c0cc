#pragma once

#include "MessageTicker.h"
#include "PluginProcessor.h"
#include "SpectrumAnalyser.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>

/** The harmonic notch's editor: one web view showing the unit's page, served
    from the unit's embedded resources.

    The page edits the parameters ("setParam", "gesture") and the bypass switch
    ("bypass"); 30 times a second the editor pushes the parameter state
    ("params", only when it changed, and in full after the page's "uiReady") and
    the spectrum display ("spectrum", left out while it shows exactly what it
    showed last, except for the first tick after "uiReady").

    An editor starts with the analyser's slot empty: a block the audio thread
    left there before it opened is given back unread, so a fresh editor shows
    only what the unit passes while it is open.

    Everything here runs on the message thread. The audio thread is reached only
    through the processor's atomics: the parameters' raw values, the bypass flag
    and the analyser's one-slot hand-off. The editor takes no lock.
*/
class JW8Editor : public juce::AudioProcessorEditor
{
public:
    /** Where events for the page go when the editor has no web view. */
    using EventSink = std::function<void (const juce::Identifier& name, const juce::var& payload)>;

    /** Message thread. The editor with its web view, as the rack opens it. */
    explicit JW8Editor (JW8Processor& processor);

    /** Message thread. The same editor without a web view: every event it would
        send to the page goes to `sink` instead (tests). */
    JW8Editor (JW8Processor& processor, EventSink sink);

    /** Message thread. Deletes the web view first. */
    ~JW8Editor() override;

    /** Message thread. */
    void paint (juce::Graphics& g) override;
    /** Message thread. */
    void resized() override;

    //==============================================================================
    // The page's events (message thread)
    using PageHandler = void (*) (JW8Editor&, const juce::var&);
    struct PageEvent { const char* name; PageHandler handler; };

    /** The events the page sends, in registration order: the web view's listeners
        and the tests both use this table. */
    static const std::vector<PageEvent>& pageEvents();

    /** Runs the handler registered for `name`; false when there is none. */
    bool handlePageEvent (const juce::String& name, const juce::var& payload);

    /** "setParam" {id, value}: a plain value, clamped to the parameter's range and
        snapped to its step. A missing value reads as 0; a value that is not a
        finite number, an empty id or an unknown id changes nothing. */
    void handleSetParam (const juce::var& payload);

    /** "gesture" {id, begin}: begins the parameter's change gesture when "begin"
        is true, ends it otherwise; an empty or unknown id does nothing. */
    void handleGesture (const juce::var& payload);

    //==============================================================================
    // What the editor sends (message thread)

    /** Sends "params" when its JSON text differs from the last one, or always when `force`. */
    void sendParams (bool force);

    /** Takes a new analyser block if the processor has handed one over, updates
        the display and sends "spectrum" unless it is the frame sent last. */
    void sendSpectrum();

    /** Message thread, 30 Hz: sendParams (false), then sendSpectrum(). */
    void timerCallback();

    //==============================================================================
    /** Any thread (reads constant data only): the web view's resource provider.
        Always a resource: an unknown path gets the page. */
    static std::optional<juce::WebBrowserComponent::Resource> getResource (const juce::String& url);

    /** The opening size and the host's resize bounds (a fixed 2:1 shape). */
    static constexpr int defaultWidth = 1300, defaultHeight = 650;
    static constexpr int minWidth = 780, minHeight = 390, maxWidth = 2600, maxHeight = 1300;

private:
    JW8Editor (JW8Processor& processor, EventSink sink, bool withWebView);

    std::unique_ptr<juce::WebBrowserComponent> createWebView();
    void send (const juce::Identifier& name, const juce::var& payload);
    juce::RangedAudioParameter* findParameter (const juce::var& payload) const;

    JW8Processor& processorRef;
    std::unique_ptr<juce::WebBrowserComponent> browser;
    EventSink sink;
    MessageTicker ticker { [this] { timerCallback(); } };

    SpectrumAnalyser analyser;
    // The frame sent last; empty until the first and after "uiReady".
    std::optional<SpectrumAnalyser::Frame> lastSpectrum;

    juce::StringArray paramIds;
    juce::String lastParamsJson;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JW8Editor)
};
