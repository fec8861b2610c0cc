// Adding, changing, removing, patching and labelling units. Each operation
// changes the list under the unit lock and then, with the lock released,
// recomputes the compensation, sends "state" and stores the rack as needed.
#include "RackHost.h"

void RackHost::addUnit (const juce::String& id, const juce::String& label, int ch, const juce::String& state)
{
    auto slot = std::make_unique<UnitSlot>();
    if (! configureSlot (*slot, id))
        return;

    // The layout before the state: a unit restores its state in the layout it runs in.
    negotiateLayout (*slot);
    slot->label = label;
    slot->channel = ch > 0 ? ch : nextFreeChannel (slot->stereo);

    if (state.isNotEmpty())
    {
        juce::MemoryBlock block;
        if (decodeState (state, block) && block.getSize() > 0)
            slot->processor->setStateInformation (block.getData(), (int) block.getSize());
    }

    {
        const juce::ScopedLock sl (unitLock);
        if (audioPrepared)
            prepareUnit (*slot);
        units.add (slot.release());
    }

    if (restoring)
        return;

    recomputeComp();
    sendState();
    saveRack();
}

int RackHost::nextFreeChannel (bool stereo) const
{
    // Compared as (channel == k - 1) rather than (channel + 1 == k): a channel
    // read from a stored rack may be any int, and must not overflow here.
    auto taken = [this] (int k)
    {
        for (auto* u : units)
            if (u->channel == k || (u->stereo && u->channel == k - 1))
                return true;
        return false;
    };

    for (int k = 1; k <= 64; ++k)
        if (! taken (k) && (! stereo || ! taken (k + 1)))
            return k;

    return 1;
}

void RackHost::changeUnit (int idx, const juce::String& id)
{
    if (! juce::isPositiveAndBelow (idx, units.size()))
        return;

    auto fresh = std::make_unique<UnitSlot>();
    if (! configureSlot (*fresh, id))
        return;

    negotiateLayout (*fresh);
    auto* old = units[idx];
    fresh->channel = old->channel;
    fresh->label = old->label;
    old->editorWindow.reset();

    std::unique_ptr<UnitSlot> replaced;
    {
        const juce::ScopedLock sl (unitLock);
        if (audioPrepared)
            prepareUnit (*fresh);
        replaced.reset (units.removeAndReturn (idx));
        units.insert (idx, fresh.release());
    }
    replaced.reset();

    recomputeComp();
    sendState();
    saveRack();
}

void RackHost::removeUnit (int idx)
{
    if (! juce::isPositiveAndBelow (idx, units.size()))
        return;

    std::unique_ptr<UnitSlot> removed;
    {
        const juce::ScopedLock sl (unitLock);
        removed.reset (units.removeAndReturn (idx));
    }
    removed->editorWindow.reset();
    removed.reset();

    recomputeComp();
    sendState();
    saveRack();
}

void RackHost::patchUnit (int idx, int ch)
{
    if (! juce::isPositiveAndBelow (idx, units.size()))
        return;

    {
        const juce::ScopedLock sl (unitLock);
        units[idx]->channel = juce::jlimit (1, 64, ch);
    }

    sendState();
    saveRack();
}

void RackHost::labelUnit (int idx, const juce::String& text)
{
    if (! juce::isPositiveAndBelow (idx, units.size()))
        return;

    auto* unit = units[idx];
    unit->label = text;

    if (unit->editorWindow != nullptr)
        unit->editorWindow->setName (windowTitle (*unit));

    saveRack();
}

juce::String RackHost::windowTitle (const UnitSlot& unit) const
{
    if (unit.label.isEmpty())
        return unit.name;

    return unit.name + juce::String::fromUTF8 ("  \xc2\xb7  ") + unit.label;
}
