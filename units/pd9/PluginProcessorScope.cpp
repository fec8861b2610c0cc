// The editor's scope: the two signals around the last hit, aligned as the unit outputs them.

#include "PluginProcessor.h"

#include <cmath>

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;

    // The traces are for display: a non-finite sample shows as silence.
    float displayable (float x) noexcept
    {
        return std::isfinite (x) ? x : 0.0f;
    }
}

bool PD9Processor::getScope (std::vector<float>& outA, std::vector<float>& outB, int pre, int count) const
{
    const auto length = (size_t) std::max (0, count);
    outA.assign (length, 0.0f);
    outB.assign (length, 0.0f);

    const float sign = polParam->get() ? -1.0f : 1.0f;

    if (mono.load())
    {
        const auto& group = getGroup (groupParam->getIndex());
        const auto hit = group.hitPos.load();

        if (hit < 0)
            return false;

        const float groupLag = group.lag.load();
        const int delayIn = std::max (0, juce::roundToInt (groupLag));
        const int delayOut = std::max (0, juce::roundToInt (-groupLag));

        for (size_t i = 0; i < length; ++i)
        {
            const auto position = hit - pre + (juce::int64) i;
            outA[i] = displayable (group.ringIn[(size_t) ((position - delayIn) & groupRingMask)].load (relaxed));
            outB[i] = sign * displayable (group.ringOut[(size_t) ((position - delayOut) & groupRingMask)].load (relaxed));
        }

        return true;
    }

    const auto hit = hitPos.load();

    if (hit < 0)
        return false;

    const int v = juce::roundToInt (lag.load()) + trimParam->get();
    const int delayA = std::max (0, v);
    const int delayB = std::max (0, -v);

    // The hit position and the window around it may lie on either side of ring position 0:
    // every index wraps into the ring by masking.
    for (size_t i = 0; i < length; ++i)
    {
        const auto position = hit - pre + (juce::int64) i;
        outA[i] = displayable (ringA[(size_t) ((position - delayA) & ringMask)].load (relaxed));
        outB[i] = sign * displayable (ringB[(size_t) ((position - delayB) & ringMask)].load (relaxed));
    }

    return true;
}

bool PD9Processor::isScopeWindowWritten (int pre, int count) const
{
    const juce::int64 after = std::max (0, count - pre);   // samples from the hit to the window's end

    if (mono.load())
    {
        const auto& group = getGroup (groupParam->getIndex());
        const auto hit = group.hitPos.load();
        return hit < 0 || std::min (group.writePosIn.load(), group.writePosOut.load()) >= hit + after;
    }

    const auto hit = hitPos.load();

    if (hit < 0)
        return true;

    // Ring positions: the samples written since the hit, counted around the ring.
    const auto written = (writeIndex.load (relaxed) - hit) & ringMask;
    return written >= after;
}
