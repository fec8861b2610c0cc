// Rack sessions ("*.zq7") and unit presets ("*.qvp").
#include "RackHost.h"

void RackHost::fileOp (const juce::String&) {}
void RackHost::unitFileOp (int, const juce::String&) {}
