#include "UnitSlot.h"

UnitSlot::UnitSlot() = default;

UnitSlot::~UnitSlot()
{
    // Explicit order, whatever the declaration order: the editor first, the processor last.
    editorWindow.reset();
    processor.reset();
}
