#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** The one rule by which every web view of the program serves its embedded files.

    A requested path is matched against an ordered list of keys by substring
    (case-sensitive, query text included); the first key found wins. A key that is
    contained in another file's name is listed after that longer key (the
    extended font "mont_400e" before "mont_400"). A path that names no key gets
    the view's own page, so a provider never answers that something is missing.

    Providers hold no state and read only constant data: safe on any thread.
*/
namespace EmbeddedResource
{
    /** One entry of a provider's key list. */
    struct Route
    {
        const char* key;
        const char* data;
        int size;
        const char* mimeType;
    };

    /** A fresh copy of exactly `size` bytes with the MIME type attached. */
    juce::WebBrowserComponent::Resource make (const char* data, int size, const juce::String& mimeType);

    /** Serves `path` from `routes` (tested in order), or `page` as "text/html". */
    juce::WebBrowserComponent::Resource serve (const juce::String& path,
                                               const Route* routes, size_t numRoutes,
                                               const char* pageData, int pageSize);

    template <size_t N>
    juce::WebBrowserComponent::Resource serve (const juce::String& path, const Route (&routes)[N],
                                               const char* pageData, int pageSize)
    {
        return serve (path, routes, N, pageData, pageSize);
    }
}

/** The eight Montserrat routes of a resource namespace, shared by every view.
    Each extended font key precedes its base key, which it contains. */
#define EMBEDDED_FONT_ROUTES(ns)                                                                   \
    EmbeddedResource::Route { "mont_400e", ns::mont_400e_woff2, ns::mont_400e_woff2Size, "font/woff2" }, \
    EmbeddedResource::Route { "mont_400",  ns::mont_400_woff2,  ns::mont_400_woff2Size,  "font/woff2" }, \
    EmbeddedResource::Route { "mont_500e", ns::mont_500e_woff2, ns::mont_500e_woff2Size, "font/woff2" }, \
    EmbeddedResource::Route { "mont_500",  ns::mont_500_woff2,  ns::mont_500_woff2Size,  "font/woff2" }, \
    EmbeddedResource::Route { "mont_600e", ns::mont_600e_woff2, ns::mont_600e_woff2Size, "font/woff2" }, \
    EmbeddedResource::Route { "mont_600",  ns::mont_600_woff2,  ns::mont_600_woff2Size,  "font/woff2" }, \
    EmbeddedResource::Route { "mont_700e", ns::mont_700e_woff2, ns::mont_700e_woff2Size, "font/woff2" }, \
    EmbeddedResource::Route { "mont_700",  ns::mont_700_woff2,  ns::mont_700_woff2Size,  "font/woff2" }

/** What every view serves besides its own files: the fonts and the script that
    draws the pages' blurred shadows into images. */
#define EMBEDDED_SHARED_ROUTES(ns)                                                                 \
    EMBEDDED_FONT_ROUTES (ns),                                                                     \
    EmbeddedResource::Route { "shadows.js", ns::shadows_js, ns::shadows_jsSize, "text/javascript" }
