#pragma once

#include "PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

/** What the latency matcher's editor says to its page and what it does with the page's
    events, apart from the web view that carries them: the "state" payload of every tick,
    with the two scope traces once per new hit, and "setParam".

    Message thread only (the editor's timer and the web view's event listener).
*/
class PD9PageBridge
{
public:
    /** Samples before the hit and samples per trace in the scope the page shows. */
    static constexpr int scopePre = 96;
    static constexpr int scopeLength = 768;

    /** Ticks a new hit may wait for the audio path to write the rest of its window. */
    static constexpr int maxScopeWaitTicks = 4;

    explicit PD9PageBridge (PD9Processor&);

    /** Message thread, once per editor tick: every parameter and measurement, and after a new
        hit "scopeA" and "scopeB" (every second sample of the traces). When several hits fall
        between two calls, only the last one is sent. */
    juce::var nextState();

    /** Ticks after which a state equal to the last one sent is sent again. */
    static constexpr int repeatTicks = 30;

    /** Message thread, once per editor tick: nextState() when it differs from the last state
        this returned or that one is repeatTicks ticks old, or the page has loaded since the
        last call; otherwise a void var (nothing to send this tick). */
    juce::var stateToSend();

    /** Message thread: the page has loaded (again) and shows its defaults and no scope. The
        next stateToSend() sends the state, changed or not, with the last scope cut, if any. */
    void pageLoaded();

    /** Message thread: one "setParam" event. An id that names no parameter changes nothing;
        "gesture" "begin" or "end" starts or ends a change gesture; otherwise "value" is the
        plain value (missing reads 0), clamped to the parameter's range and snapped to the
        nearest legal value. A value that is not a finite number changes nothing. */
    void handleSetParam (const juce::var& payload);

private:
    bool refreshScope();

    PD9Processor& processor;
    int lastHitCount = -1;      // the hit count the last scope was cut for
    int scopeWaitTicks = 0;     // ticks a new hit has waited for its window
    std::vector<float> scopeA, scopeB;
    bool haveScope = false;     // scopeA and scopeB hold the traces of a hit
    bool pageFresh = false;     // the page has loaded since the last state sent
    juce::String lastSent;      // the JSON of the last state stateToSend() returned
    int ticksSinceSent = 0;

    JUCE_DECLARE_NON_COPYABLE (PD9PageBridge)
};
