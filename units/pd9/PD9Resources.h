#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** The PD9 editor's resource provider: the eight fonts, the model badge and the
    maker's medallion; any other path (the root among them) gets the page. */
namespace PD9Resources
{
    juce::WebBrowserComponent::Resource serve (const juce::String& path);
}
