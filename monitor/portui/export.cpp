// The one export of a port-configuration library: the table of its three calls.
#include "portui.h"

extern "C" DLLEXPORT PMONITORUI InitializePrintMonitorUI(void)
{
    static MONITORUI table = {sizeof(MONITORUI), PmAddPortUI, PmConfigurePortUI, PmDeletePortUI};
    return &table;
}
