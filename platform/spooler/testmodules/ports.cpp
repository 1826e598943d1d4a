// A port monitor with two fixed ports, "TST1:" and "TST2:", for the spooler's own tests; its
// ports take whatever a job sends them.
#include <cstdio>
#include <cstdlib>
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

// A port takes every byte offered. What it is sent is told in the root's "tstports.record", a
// line per event, as an emulated printer records what it did: "start <job>", "card <job> <text>"
// for each whole line of the job's bytes (a card made; a line the job ends without is none),
// "end <job>". While the root's "tstports.gate" exists and holds a number, the port holds a job
// whose bytes reached it (at StartDocPort for 0, after a WritePort otherwise) and says "held <job>
// <bytes>", so that a test finds the job at the stage it wants.
struct Port {
    DWORD job = 0;
    size_t received = 0;
    std::string line;
};

std::string RootFile(const char* name)
{
    const char* root = std::getenv("QV_SYSROOT");
    return std::string(root != nullptr ? root : ".") + "/" + name;
}

void Record(const std::string& line)
{
    if (FILE* file = std::fopen(RootFile("tstports.record").c_str(), "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

void HoldAtGate(const Port& port)
{
    bool told = false;
    for (;;) {
        FILE* gate = std::fopen(RootFile("tstports.gate").c_str(), "r");
        if (gate == nullptr) return;
        unsigned long at = 0;
        const bool holds = std::fscanf(gate, "%lu", &at) == 1 && port.received >= at;
        std::fclose(gate);
        if (!holds) return;
        if (!told) Record("held " + std::to_string(port.job) + " " + std::to_string(port.received));
        told = true;
        Sleep(5);
    }
}

BOOL OpenPort(HANDLE, LPWSTR, PHANDLE port)
{
    *port = reinterpret_cast<HANDLE>(new Port);
    return TRUE;
}
BOOL StartDocPort(HANDLE handle, LPWSTR, DWORD job, DWORD, LPBYTE)
{
    Port& port = *reinterpret_cast<Port*>(handle);
    port = Port{job, 0, {}};
    Record("start " + std::to_string(job));
    HoldAtGate(port);
    return TRUE;
}
BOOL WritePort(HANDLE handle, LPBYTE bytes, DWORD size, LPDWORD written)
{
    Port& port = *reinterpret_cast<Port*>(handle);
    for (DWORD i = 0; i < size; ++i) {
        if (bytes[i] != '\n') {
            port.line += static_cast<char>(bytes[i]);
            continue;
        }
        Record("card " + std::to_string(port.job) + " " + port.line);
        port.line.clear();
    }
    port.received += size;
    *written = size;
    HoldAtGate(port);
    return TRUE;
}
BOOL EndDocPort(HANDLE handle)
{
    Record("end " + std::to_string(reinterpret_cast<Port*>(handle)->job));
    return TRUE;
}
BOOL ClosePort(HANDLE handle)
{
    delete reinterpret_cast<Port*>(handle);
    return TRUE;
}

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
