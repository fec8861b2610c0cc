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

PD9Processor::ScopeHit PD9Processor::getScopeHit() const
{
    ScopeHit hit;
    hit.mono = mono.load();
    hit.group = groupParam->getIndex();
    hit.position = hit.mono ? getGroup (hit.group).hitPos.load() : hitPos.load();
    return hit;
}

bool PD9Processor::getScope (std::vector<float>& outA, std::vector<float>& outB, int pre, int count) const
{
    return getScope (getScopeHit(), outA, outB, pre, count);
}

bool PD9Processor::getScope (const ScopeHit& hit, std::vector<float>& outA, std::vector<float>& outB,
                             int pre, int count) const
{
    const auto length = (size_t) std::max (0, count);
    outA.assign (length, 0.0f);
    outB.assign (length, 0.0f);

    if (hit.position < 0)
        return false;

    const float sign = polParam->get() ? -1.0f : 1.0f;

    if (hit.mono)
    {
        // Aligned by the group's lag alone: each instance's trim is its own business.
        const auto& group = getGroup (hit.group);
        const float groupLag = group.lag.load();
        const int delayIn = std::max (0, juce::roundToInt (groupLag));
        const int delayOut = std::max (0, juce::roundToInt (-groupLag));

        for (size_t i = 0; i < length; ++i)
        {
            const auto position = hit.position - pre + (juce::int64) i;
            outA[i] = displayable (group.ringIn[(size_t) ((position - delayIn) & groupRingMask)].load (relaxed));
            outB[i] = sign * displayable (group.ringOut[(size_t) ((position - delayOut) & groupRingMask)].load (relaxed));
        }

        return true;
    }

    const int v = juce::roundToInt (lag.load()) + trimParam->get();
    const int delayA = std::max (0, v);
    const int delayB = std::max (0, -v);

    // The window around the hit may lie on either side of a multiple of the ring length:
    // every index wraps into the ring by masking.
    for (size_t i = 0; i < length; ++i)
    {
        const auto position = hit.position - pre + (juce::int64) i;
        outA[i] = displayable (ringA[(size_t) ((position - delayA) & ringMask)].load (relaxed));
        outB[i] = sign * displayable (ringB[(size_t) ((position - delayB) & ringMask)].load (relaxed));
    }

    return true;
}

bool PD9Processor::isScopeWindowWritten (const ScopeHit& hit, int pre, int count) const
{
    if (hit.position < 0)
        return true;

    // The window's last sample; positions are unwrapped, so one the audio path has not reached
    // yet reads as unwritten rather than as one ring length old.
    const auto end = hit.position + std::max (0, count - pre);

    if (hit.mono)
    {
        const auto& group = getGroup (hit.group);
        return std::min (group.writePosIn.load(), group.writePosOut.load()) >= end;
    }

    return writeIndex.load (std::memory_order_acquire) >= end;
}
