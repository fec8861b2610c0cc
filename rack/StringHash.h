#pragma once

#include <juce_core/juce_core.h>

#include <limits>

/** The magnitude of the framework's 32-bit string hash, which picks a plug-in
    unit's colour and names the scan's result files. The most negative hash has
    no positive counterpart and keeps its value (and its minus sign). */
inline int32_t hashMagnitude (const juce::String& text)
{
    const int32_t hash = text.hashCode();
    return hash < 0 && hash != std::numeric_limits<int32_t>::min() ? -hash : hash;
}
