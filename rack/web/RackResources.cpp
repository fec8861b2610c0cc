/*
 * Binds the embedded data to one route table per view and leaves the matching to
 * EmbeddedResource::serve, passing the page to fall back on.
 */
#include "RackResources.h"

#include "EmbeddedResource.h"
#include "RackData.h"

namespace RackResources
{
namespace
{
    using Route = EmbeddedResource::Route;

    const Route rackRoutes[] = {
        EMBEDDED_SHARED_ROUTES (RackData),
        { "logo_zq7", RackData::logo_zq7_png, RackData::logo_zq7_pngSize, "image/png" },
        { "logo_qv",  RackData::logo_qv_png,  RackData::logo_qv_pngSize,  "image/png" },
    };

    // The shared routes include shadows.js, but no logo is listed: a path such as "/logo_qv.png"
    // gets meters.html here.
    const Route meterRoutes[] = {
        EMBEDDED_SHARED_ROUTES (RackData),
    };
}

juce::WebBrowserComponent::Resource rackPage (const juce::String& path)
{
    return EmbeddedResource::serve (path, rackRoutes, RackData::rack_html, RackData::rack_htmlSize);
}

juce::WebBrowserComponent::Resource meterBridge (const juce::String& path)
{
    return EmbeddedResource::serve (path, meterRoutes, RackData::meters_html, RackData::meters_htmlSize);
}
}
