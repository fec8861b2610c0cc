// Unit editor windows and the meter bridge window.
#include "RackHost.h"

void RackHost::openGui (int) {}
void RackHost::openMeters() {}
