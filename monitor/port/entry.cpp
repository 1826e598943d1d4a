// Exports of a port monitor and its function table; nothing else.
#include "portmon.h"

MONITOR2 PmMonitor2Table = {
    sizeof(MONITOR2),   PmEnumPorts,   PmOpenPort,     nullptr,       PmStartDocPort, PmWritePort,
    PmReadPort,         PmEndDocPort,  PmClosePort,    nullptr,       PmAddPortEx,    nullptr,
    nullptr,            nullptr,       nullptr,        PmXcvOpenPort, PmXcvDataPort,  PmXcvClosePort,
    PmShutdown,         PmSendRecvBidiDataFromPort,
};

extern "C" DLLEXPORT LPMONITOR2 InitializePrintMonitor2(PMONITORINIT init, PHANDLE monitor)
{
    LPMONITOR2 table = PmInitialize(init, monitor);
    if (table != nullptr) PmRemoveStaleSpoolFiles();
    return table;
}

HINSTANCE gPmModule = nullptr;

extern "C" DLLEXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        gPmModule = module;
        // The spooler starts and ends threads all the time; none of them concerns the monitor.
        DisableThreadLibraryCalls(module);
        PmProcessAttach();
    } else if (reason == DLL_PROCESS_DETACH) {
        PmProcessDetach();
    }
    return TRUE;
}
