/*
 * Answers the web view's resource requests from data compiled into the binary: serve passes the
 * path, a constant table of named assets and the page's HTML to the shared lookup.
 */
#include "PD9Resources.h"

#include "PD9Data.h"
#include "EmbeddedResource.h"

namespace PD9Resources
{
namespace
{
    const EmbeddedResource::Route routes[] = {
        EMBEDDED_SHARED_ROUTES (PD9Data),
        { "logo_pd9", PD9Data::logo_pd9_png, PD9Data::logo_pd9_pngSize, "image/png" },
        { "logo_qv",  PD9Data::logo_qv_png,  PD9Data::logo_qv_pngSize,  "image/png" },
    };
}

juce::WebBrowserComponent::Resource serve (const juce::String& path)
{
    return EmbeddedResource::serve (path, routes, PD9Data::ui_html, PD9Data::ui_htmlSize);
}
}
