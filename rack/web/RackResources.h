#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** Resource providers of the rack host's two web views (see EmbeddedResource). */
namespace RackResources
{
    /** The rack page's view: the eight fonts and the two logos; anything else is rack.html. */
    juce::WebBrowserComponent::Resource rackPage (const juce::String& path);

    /** The meter bridge's view: the eight fonts only; anything else is meters.html. */
    juce::WebBrowserComponent::Resource meterBridge (const juce::String& path);
}
