#include "PD9PageBridge.h"

#include <cmath>

namespace
{
    float raw (PD9Processor& unit, const char* id)
    {
        return unit.apvts.getRawParameterValue (id)->load();
    }

    // The page draws every second sample: half the payload, no visible loss at its width.
    juce::var everySecond (const std::vector<float>& trace)
    {
        juce::Array<juce::var> values;
        values.ensureStorageAllocated ((int) trace.size() / 2);

        for (size_t i = 0; i < trace.size(); i += 2)
            values.add ((double) trace[i]);

        return values;
    }

    /** The plain value of a "setParam", or nothing when the event carries no usable number.
        A missing "value" reads as 0; JSON writes a non-finite number as null. */
    std::optional<double> plainValueOf (const juce::var& payload)
    {
        if (! payload.hasProperty ("value"))
            return 0.0;

        const auto& value = payload["value"];

        if (! (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()))
            return std::nullopt;

        const auto x = (double) value;
        return std::isfinite (x) ? std::optional (x) : std::nullopt;
    }
}

PD9PageBridge::PD9PageBridge (PD9Processor& unit)
    : processor (unit)
{
}

juce::var PD9PageBridge::nextState()
{
    auto* state = new juce::DynamicObject();
    auto& unit = processor;

    state->setProperty ("mode",  (int) raw (unit, "mode"));
    state->setProperty ("role",  (int) raw (unit, "role"));
    state->setProperty ("group", (int) raw (unit, "group"));
    state->setProperty ("track", raw (unit, "track") > 0.5f);
    state->setProperty ("pol",   raw (unit, "pol") > 0.5f);
    state->setProperty ("punch", raw (unit, "punch") > 0.5f);
    state->setProperty ("swap",  raw (unit, "swap") > 0.5f);
    state->setProperty ("trim",  (int) raw (unit, "trim"));
    state->setProperty ("lag",     (double) unit.lag.load());
    state->setProperty ("applied", (double) unit.applied.load());
    state->setProperty ("corr",    (double) unit.corr.load());
    state->setProperty ("lastHit", (double) unit.lastHitDb.load());
    state->setProperty ("avgHit",  (double) unit.avgHitDb.load());
    state->setProperty ("linked",  unit.linked.load());
    state->setProperty ("mono",    unit.mono.load());
    state->setProperty ("pk1",     (double) unit.peak1.load());
    state->setProperty ("pk2",     (double) unit.peak2.load());
    state->setProperty ("srate",   unit.getSampleRate() > 0.0 ? unit.getSampleRate() : 48000.0);

    // A page that has just loaded has no scope: it gets the last one again.
    if (refreshScope() || (pageFresh && haveScope))
    {
        state->setProperty ("scopeA", everySecond (scopeA));
        state->setProperty ("scopeB", everySecond (scopeB));
    }

    return juce::var (state);
}

juce::var PD9PageBridge::stateToSend()
{
    auto state = nextState();
    auto* object = state.getDynamicObject();
    const bool withScope = object->hasProperty ("scopeA");

    // Compared without the traces, which go out once per hit in any case: the tick after a
    // scope then sends nothing when the rest is unchanged.
    auto json = [&]
    {
        if (! withScope)
            return juce::JSON::toString (state, true);

        juce::var plain (new juce::DynamicObject());

        for (const auto& property : object->getProperties())
            if (property.name.toString() != "scopeA" && property.name.toString() != "scopeB")
                plain.getDynamicObject()->setProperty (property.name, property.value);

        return juce::JSON::toString (plain, true);
    }();

    if (! withScope && json == lastSent && ++ticksSinceSent < repeatTicks && ! pageFresh)
        return {};

    lastSent = std::move (json);
    ticksSinceSent = 0;
    pageFresh = false;
    return state;
}

void PD9PageBridge::pageLoaded()
{
    pageFresh = true;
}

bool PD9PageBridge::refreshScope()
{
    const int count = processor.hitCount.load();

    if (count == lastHitCount)
        return false;

    // A hit is shown whole: its window reaches 671 samples past it, which the audio path may
    // not have written at the first tick. It waits a few ticks at most, so a window that
    // cannot complete (a link group whose partner stopped) still shows.
    // The hit is read once, after the count: the audio thread stores a hit's position before
    // it raises the count, so this is that hit or a later one, and the check and the cut see
    // the same.
    const auto hit = processor.getScopeHit();

    if (! processor.isScopeWindowWritten (hit, scopePre, scopeLength) && scopeWaitTicks < maxScopeWaitTicks)
    {
        ++scopeWaitTicks;
        return false;
    }

    scopeWaitTicks = 0;
    lastHitCount = count;
    haveScope = processor.getScope (hit, scopeA, scopeB, scopePre, scopeLength);
    return haveScope;
}

void PD9PageBridge::handleSetParam (const juce::var& payload)
{
    const auto& id = payload["id"];
    auto* parameter = id.isString() ? processor.apvts.getParameter (id.toString()) : nullptr;

    if (parameter == nullptr)
        return;

    const auto& gesture = payload["gesture"];

    if (gesture.isString() && gesture.toString() == "begin")
    {
        parameter->beginChangeGesture();
        return;
    }

    if (gesture.isString() && gesture.toString() == "end")
    {
        parameter->endChangeGesture();
        return;
    }

    const auto plain = plainValueOf (payload);

    if (! plain)
        return;

    // Clamped while still a double (narrowing a huge double to float is undefined), then
    // snapped, so that 0.7 for a switch means on and 12.6 samples of trim mean 13.
    const auto& range = parameter->getNormalisableRange();
    const auto clamped = (float) juce::jlimit ((double) range.start, (double) range.end, *plain);
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (clamped)));
}
