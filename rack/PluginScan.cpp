// The plug-in scan: one child process per plug-in file.
#include "RackHost.h"

void RackHost::rescan() {}
