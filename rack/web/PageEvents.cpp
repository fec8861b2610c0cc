/*
 * Sends events to the pages and mirrors them to an optional file. Both paths share one handle, and
 * while it is null tap does nothing.
 */
#include "PageEvents.h"

#include <cstdio>

namespace PageEvents
{
namespace
{
    std::FILE* tapFile = nullptr;
}

void tap (const char* viewTag, const juce::Identifier& name, const juce::var& payload)
{
    if (tapFile == nullptr)
        return;

    const auto line = juce::String (viewTag) + "\t" + name.toString() + "\t"
                    + juce::JSON::toString (payload, true) + "\n";
    std::fputs (line.toRawUTF8(), tapFile);
    // Flushed line by line, so another process can read an event while the application still runs.
    std::fflush (tapFile);
}

void emit (juce::WebBrowserComponent& view, const char* viewTag,
           const juce::Identifier& name, const juce::var& payload)
{
    // The tap gets its copy even when a hidden view drops the event.
    view.emitEventIfBrowserIsVisible (name, payload);
    tap (viewTag, name, payload);
}

void openTapFromEnvironment()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("ZQ7_EVENT_TAP", {});
    if (path.isEmpty() || tapFile != nullptr)
        return;

    tapFile = std::fopen (path.toRawUTF8(), "ae");
}

void closeTap()
{
    if (tapFile != nullptr)
        std::fclose (tapFile);

    tapFile = nullptr;
}
}
