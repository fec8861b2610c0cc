// The process-wide link groups through which two mono instances meet.

#include "PluginProcessor.h"

namespace
{
    std::unique_ptr<std::atomic<float>[]> makeGroupRing()
    {
        auto ring = std::make_unique<std::atomic<float>[]> ((size_t) PD9Processor::groupRingSize);

        for (int i = 0; i < PD9Processor::groupRingSize; ++i)
            ring[(size_t) i].store (0.0f, std::memory_order_relaxed);

        return ring;
    }
}

PD9Processor::LinkGroup::LinkGroup()
    : ringIn (makeGroupRing()),
      ringOut (makeGroupRing())
{
}

PD9Processor::LinkGroup& PD9Processor::getGroup (int index)
{
    // Built together on the first call, which the first instance's constructor makes on the
    // message thread. Should that construction throw, the groups already built are destroyed
    // again and the exception leaves the constructor: no instance exists that could use them.
    static std::array<LinkGroup, numGroups> groups;

    return groups[(size_t) juce::jlimit (0, numGroups - 1, index)];
}
