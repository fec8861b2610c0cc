#include "UnitSlot.h"

#include <atomic>

UnitSlot::UnitSlot() : serial ([] { static std::atomic<juce::uint64> next { 1 }; return next++; }())
{
}

UnitSlot::~UnitSlot()
{
    // Explicit order, whatever the declaration order: the editor first, the processor last.
    editorWindow.reset();
    processor.reset();
}
