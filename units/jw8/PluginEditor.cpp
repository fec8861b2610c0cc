#include "PluginEditor.h"

#include "JW8Resources.h"
#include "PageEvents.h"

#include <cmath>

namespace
{
    const char* const viewTag = "jw8";
    const char* const bandSuffixes[] = { "on", "freq", "gain", "q" };
    const char* const globalIds[] = { "decay", "series", "width", "out" };

    /** A payload key, or `fallback` when the key is missing or null, or the
        payload is not an object. */
    juce::var readKey (const juce::var& payload, const char* key, const juce::var& fallback)
    {
        if (auto* object = payload.getDynamicObject())
        {
            const auto& value = object->getProperty (key);
            if (! value.isVoid() && ! value.isUndefined())
                return value;
        }
        return fallback;
    }

    /** "setParam"'s "value": 0 when the key is missing, otherwise the number it
        holds, or nothing when it holds anything but a finite number. A null counts
        as not a number here, not as missing: it is what the page's JSON makes of
        a NaN or an infinity, and such a value must not move the parameter to 0. */
    std::optional<double> readPlainValue (const juce::var& payload)
    {
        auto* object = payload.getDynamicObject();

        if (object == nullptr || ! object->hasProperty ("value"))
            return 0.0;

        const auto& value = object->getProperty ("value");

        if (! (value.isInt() || value.isInt64() || value.isDouble()))
            return std::nullopt;

        const auto number = (double) value;
        return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
    }
}

JW8Editor::JW8Editor (JW8Processor& p)
    : JW8Editor (p, nullptr, true)
{
}

JW8Editor::JW8Editor (JW8Processor& p, EventSink eventSink)
    : JW8Editor (p, std::move (eventSink), false)
{
}

JW8Editor::JW8Editor (JW8Processor& p, EventSink eventSink, bool withWebView)
    : AudioProcessorEditor (p),
      processorRef (p),
      sink (std::move (eventSink))
{
    for (int band = 0; band < JW8Processor::numBands; ++band)
        for (auto* suffix : bandSuffixes)
            paramIds.add (JW8Processor::bandId (band, suffix));

    for (auto* id : globalIds)
        paramIds.add (id);

    if (withWebView)
    {
        browser = createWebView();
        addAndMakeVisible (*browser);
        browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    }

    // A block left in the analyser's slot is from before this editor: audio that
    // ran while no editor was open, or before the device stopped. Taken on the
    // first tick it would show an old spectrum as live; given back, the slot
    // fills again only with what the unit passes from now on.
    processorRef.analysisBlockReady.store (false);

    setResizable (true, true);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (2.0);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (defaultWidth, defaultHeight);

    // Ticks may run before the page listens; its "uiReady" brings the full state.
    ticker.startHz (30);
}

JW8Editor::~JW8Editor()
{
    ticker.stop();
    browser.reset();
}

std::unique_ptr<juce::WebBrowserComponent> JW8Editor::createWebView()
{
    auto options = juce::WebBrowserComponent::Options()
                       .withNativeIntegrationEnabled (true)
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withResourceProvider ([] (const juce::String& url) { return getResource (url); });

    for (const auto& event : pageEvents())
        options = options.withEventListener (event.name, [this, handler = event.handler] (const juce::var& payload)
                                             {
                                                 handler (*this, payload);
                                             });

    return std::make_unique<juce::WebBrowserComponent> (options);
}

std::optional<juce::WebBrowserComponent::Resource> JW8Editor::getResource (const juce::String& url)
{
    return JW8Resources::serve (url);
}

void JW8Editor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0c0b09));   // the page's own background
}

void JW8Editor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

//==============================================================================
const std::vector<JW8Editor::PageEvent>& JW8Editor::pageEvents()
{
    static const std::vector<PageEvent> events {
        { "uiReady",  [] (JW8Editor& e, const juce::var&)
                      {
                          e.lastParamsJson.clear();
                          e.lastSpectrum.reset();
                          e.sendParams (true);
                      } },
        { "setParam", [] (JW8Editor& e, const juce::var& p) { e.handleSetParam (p); } },
        { "gesture",  [] (JW8Editor& e, const juce::var& p) { e.handleGesture (p); } },
        { "bypass",   [] (JW8Editor& e, const juce::var& p)
                      {
                          // The next tick's "params" carries the new state back.
                          e.processorRef.bypassed.store ((bool) readKey (p, "on", false));
                      } },
    };
    return events;
}

bool JW8Editor::handlePageEvent (const juce::String& name, const juce::var& payload)
{
    for (const auto& event : pageEvents())
    {
        if (name == event.name)
        {
            event.handler (*this, payload);
            return true;
        }
    }
    return false;
}

juce::RangedAudioParameter* JW8Editor::findParameter (const juce::var& payload) const
{
    const auto id = readKey (payload, "id", juce::String()).toString();
    return id.isEmpty() ? nullptr : processorRef.apvts.getParameter (id);
}

void JW8Editor::handleSetParam (const juce::var& payload)
{
    auto* param = findParameter (payload);
    const auto value = readPlainValue (payload);

    if (param == nullptr || ! value.has_value())
        return;

    // Clamped while still in double: a number beyond the range of float has no
    // float value to narrow to (the conversion is undefined), so the parameter's
    // own clamp would come too late.
    const auto& range = param->getNormalisableRange();
    const auto plain = (float) juce::jlimit ((double) range.start, (double) range.end, *value);

    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

void JW8Editor::handleGesture (const juce::var& payload)
{
    auto* param = findParameter (payload);

    if (param == nullptr)
        return;

    if ((bool) readKey (payload, "begin", false))
        param->beginChangeGesture();
    else
        param->endChangeGesture();
}

//==============================================================================
void JW8Editor::timerCallback()
{
    sendParams (false);
    sendSpectrum();
}

void JW8Editor::sendParams (bool force)
{
    auto* object = new juce::DynamicObject();
    const juce::var params (object);

    for (const auto& id : paramIds)
        if (auto* raw = processorRef.apvts.getRawParameterValue (id))
            object->setProperty (id, (double) raw->load());

    object->setProperty ("model", processorRef.getLayoutName());
    object->setProperty ("bypass", processorRef.bypassed.load());

    auto text = juce::JSON::toString (params, true, 15);

    if (! force && text == lastParamsJson)
        return;

    // Kept even when the view is hidden and the event is dropped: the page asks
    // again with "uiReady" whenever it (re)loads.
    lastParamsJson = std::move (text);
    send ("params", params);
}

void JW8Editor::sendSpectrum()
{
    if (processorRef.analysisBlockReady.load())
    {
        analyser.takeBlock (processorRef.analysisBlock.data());
        // Only once the copy is made does the block go back to the audio thread.
        processorRef.analysisBlockReady.store (false);
        analyser.analyseBlock ((float) processorRef.getSampleRateSafe());
    }
    else
    {
        analyser.tickWithoutBlock();
    }

    const auto frame = analyser.frame();

    // A display that has come to rest (silence, or a stopped device) sends
    // nothing more until it moves, so an idle editor costs the page no work.
    if (lastSpectrum.has_value() && *lastSpectrum == frame)
        return;

    lastSpectrum = frame;
    send ("spectrum", SpectrumAnalyser::toPayload (frame));
}

void JW8Editor::send (const juce::Identifier& name, const juce::var& payload)
{
    if (sink != nullptr)
        sink (name, payload);
    else if (browser != nullptr)
        PageEvents::emit (*browser, viewTag, name, payload);
}
