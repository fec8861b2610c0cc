/*
 * Turns constant embedded bytes into web view responses: serve picks the entry for a path and make
 * copies its bytes into a resource.
 */
#include "EmbeddedResource.h"

namespace EmbeddedResource
{
juce::WebBrowserComponent::Resource make (const char* data, int size, const juce::String& mimeType)
{
    juce::WebBrowserComponent::Resource r;
    const auto* bytes = reinterpret_cast<const std::byte*> (data);
    // A negative size counts as zero, giving an empty body instead of a reversed range.
    r.data.assign (bytes, bytes + juce::jmax (0, size));
    r.mimeType = mimeType;
    return r;
}

juce::WebBrowserComponent::Resource serve (const juce::String& path,
                                           const Route* routes, size_t numRoutes,
                                           const char* pageData, int pageSize)
{
    for (size_t i = 0; i < numRoutes; ++i)
        if (path.contains (routes[i].key))
            return make (routes[i].data, routes[i].size, routes[i].mimeType);

    return make (pageData, pageSize, "text/html");
}
}
