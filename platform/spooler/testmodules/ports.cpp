// A port monitor with two fixed ports, "TST1:" and "TST2:", for the spooler's own tests; its
// ports take whatever a job sends them.
#include <cstring>
#include <string>

#include "windows.h"
#include "winsplp.h"
#include "winspool.h"

namespace {

const char16_t* const kPorts[] = {u"TST1:", u"TST2:"};

BOOL EnumPorts(HANDLE, LPWSTR, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned)
{
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    DWORD bytes = 0;
    for (const char16_t* port : kPorts)
        bytes += sizeof(PORT_INFO_1W) + static_cast<DWORD>((std::char_traits<char16_t>::length(port) + 1) * 2);
    *needed = bytes;
    *returned = 0;
    if (ports == nullptr || size < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* infos = reinterpret_cast<PORT_INFO_1W*>(ports);
    auto* text = reinterpret_cast<WCHAR*>(ports + sizeof(PORT_INFO_1W) * 2);
    for (const char16_t* port : kPorts) {
        const size_t length = std::char_traits<char16_t>::length(port) + 1;
        std::memcpy(text, port, length * 2);
        infos[(*returned)++].pName = text;
        text += length;
    }
    return TRUE;
}

void Shutdown(HANDLE) {}

// A port takes every byte offered and forgets it.
BOOL OpenPort(HANDLE, LPWSTR, PHANDLE port)
{
    *port = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(2));
    return TRUE;
}
BOOL StartDocPort(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) { return TRUE; }
BOOL WritePort(HANDLE, LPBYTE, DWORD size, LPDWORD written)
{
    *written = size;
    return TRUE;
}
BOOL EndDocPort(HANDLE) { return TRUE; }
BOOL ClosePort(HANDLE) { return TRUE; }

MONITOR2 gTable = [] {
    MONITOR2 table = {};
    table.cbSize = sizeof table;
    table.pfnEnumPorts = EnumPorts;
    table.pfnShutdown = Shutdown;
    table.pfnOpenPort = OpenPort;
    table.pfnStartDocPort = StartDocPort;
    table.pfnWritePort = WritePort;
    table.pfnEndDocPort = EndDocPort;
    table.pfnClosePort = ClosePort;
    return table;
}();

}  // namespace

extern "C" DLLEXPORT LPMONITOR2 InitializePrintMonitor2(PMONITORINIT, PHANDLE monitor)
{
    *monitor = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(1));
    return &gTable;
}
