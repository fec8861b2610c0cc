/*
 * Serves the editor's web page and two logo images from data embedded in the unit, by handing each
 * requested path to EmbeddedResource with this unit's routes.
 */
#include "JW8Resources.h"

#include "JW8Data.h"
#include "EmbeddedResource.h"

namespace JW8Resources
{
namespace
{
    const EmbeddedResource::Route routes[] = {
        EMBEDDED_SHARED_ROUTES (JW8Data),
        { "logo_jw8", JW8Data::logo_jw8_png, JW8Data::logo_jw8_pngSize, "image/png" },
        { "logo_qv",  JW8Data::logo_qv_png,  JW8Data::logo_qv_pngSize,  "image/png" },
    };
}

juce::WebBrowserComponent::Resource serve (const juce::String& path)
{
    return EmbeddedResource::serve (path, routes, JW8Data::ui_html, JW8Data::ui_htmlSize);
}
}
