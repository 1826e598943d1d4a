// The spooler's side of a print monitor: what a monitor library exports and what the spooler
// hands it (its registry root and the registry callbacks over it), and the calls a monitor makes
// back into the spooler to run as the spooler rather than as the client.
#pragma once

#include <cstddef>

#include "windef.h"
#include "winbase.h"
#include "winspool.h"

typedef HANDLE HKEYMONITOR;

// Registry access of a monitor goes through these: every key handle is relative to the root the
// spooler passed in MONITORINIT, and every call carries the spooler handle of that context.
typedef struct _MONITORREG {
    DWORD cbSize;
    LONG (*fpCreateKey)(HANDLE hcKey, LPCWSTR subKey, DWORD options, REGSAM desired,
                        LPSECURITY_ATTRIBUTES attributes, PHANDLE result, PDWORD disposition, HANDLE spooler);
    LONG (*fpOpenKey)(HANDLE hcKey, LPCWSTR subKey, REGSAM desired, PHANDLE result, HANDLE spooler);
    LONG (*fpCloseKey)(HANDLE hcKey, HANDLE spooler);
    LONG (*fpDeleteKey)(HANDLE hcKey, LPCWSTR subKey, HANDLE spooler);
    LONG (*fpEnumKey)(HANDLE hcKey, DWORD index, LPWSTR name, PDWORD nameChars, PFILETIME lastWrite,
                      HANDLE spooler);
    LONG (*fpQueryInfoKey)(HANDLE hcKey, PDWORD subKeys, PDWORD maxKeyBytes, PDWORD values, PDWORD maxValueBytes,
                           PDWORD maxDataBytes, PDWORD securityBytes, PFILETIME lastWrite, HANDLE spooler);
    LONG (*fpSetValue)(HANDLE hcKey, LPCWSTR value, DWORD type, const BYTE* data, DWORD size, HANDLE spooler);
    LONG (*fpDeleteValue)(HANDLE hcKey, LPCWSTR value, HANDLE spooler);
    LONG (*fpEnumValue)(HANDLE hcKey, DWORD index, LPWSTR value, PDWORD valueBytes, PDWORD type, PBYTE data,
                        PDWORD dataBytes, HANDLE spooler);
    LONG (*fpQueryValue)(HANDLE hcKey, LPCWSTR value, PDWORD type, PBYTE data, PDWORD dataBytes, HANDLE spooler);
} MONITORREG, *PMONITORREG;
static_assert(sizeof(MONITORREG) == 88, "MONITORREG is 88 bytes on x64");

// What a monitor's user-interface library answers from InitializePrintMonitorUI.
typedef struct _MONITORUI {
    DWORD dwMonitorUISize;
    BOOL (*pfnAddPortUI)(LPCWSTR serverName, HWND window, LPCWSTR monitorName, LPWSTR* portNameOut);
    BOOL (*pfnConfigurePortUI)(LPCWSTR serverName, HWND window, LPCWSTR portName);
    BOOL (*pfnDeletePortUI)(LPCWSTR serverName, HWND window, LPCWSTR portName);
} MONITORUI, *PMONITORUI;
static_assert(sizeof(MONITORUI) == 32, "MONITORUI is 32 bytes on x64");
typedef PMONITORUI (*PFN_INITIALIZEPRINTMONITORUI)(void);

typedef struct _MONITORINIT {
    DWORD cbSize;
    HANDLE hSpooler;
    HKEYMONITOR hckRegistryRoot;
    PMONITORREG pMonitorReg;
    BOOL bLocal;
    LPCWSTR pszServerName;
} MONITORINIT, *PMONITORINIT;
static_assert(sizeof(MONITORINIT) == 48 && offsetof(MONITORINIT, pMonitorReg) == 24, "MONITORINIT layout on x64");

typedef struct _COMMTIMEOUTS COMMTIMEOUTS, *LPCOMMTIMEOUTS;
struct _BIDI_REQUEST_CONTAINER;
struct _BIDI_RESPONSE_CONTAINER;

// The function table a monitor returns from InitializePrintMonitor2, in the spooler's slot order.
typedef struct _MONITOR2 {
    DWORD cbSize;
    BOOL (*pfnEnumPorts)(HANDLE monitor, LPWSTR name, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed,
                         LPDWORD returned);
    BOOL (*pfnOpenPort)(HANDLE monitor, LPWSTR name, PHANDLE port);
    BOOL (*pfnOpenPortEx)(HANDLE monitor, HANDLE monitorPort, LPWSTR portName, LPWSTR printerName, PHANDLE port,
                          struct _MONITOR2* monitor2);
    BOOL (*pfnStartDocPort)(HANDLE port, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
    BOOL (*pfnWritePort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
    BOOL (*pfnReadPort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
    BOOL (*pfnEndDocPort)(HANDLE port);
    BOOL (*pfnClosePort)(HANDLE port);
    BOOL (*pfnAddPort)(HANDLE monitor, LPWSTR name, HWND window, LPWSTR monitorName);
    BOOL (*pfnAddPortEx)(HANDLE monitor, LPWSTR name, DWORD level, LPBYTE buffer, LPWSTR monitorName);
    BOOL (*pfnConfigurePort)(HANDLE monitor, LPWSTR name, HWND window, LPWSTR portName);
    BOOL (*pfnDeletePort)(HANDLE monitor, LPWSTR name, HWND window, LPWSTR portName);
    BOOL (*pfnGetPrinterDataFromPort)(HANDLE port, DWORD controlId, LPWSTR valueName, LPWSTR inBuffer,
                                      DWORD inSize, LPWSTR outBuffer, DWORD outSize, LPDWORD returned);
    BOOL (*pfnSetPortTimeOuts)(HANDLE port, LPCOMMTIMEOUTS timeouts, DWORD reserved);
    BOOL (*pfnXcvOpenPort)(HANDLE monitor, LPCWSTR object, ACCESS_MASK granted, PHANDLE xcv);
    DWORD (*pfnXcvDataPort)(HANDLE xcv, LPCWSTR dataName, PBYTE input, DWORD inputSize, PBYTE output,
                            DWORD outputSize, PDWORD outputNeeded);
    BOOL (*pfnXcvClosePort)(HANDLE xcv);
    VOID (*pfnShutdown)(HANDLE monitor);
    DWORD (*pfnSendRecvBidiDataFromPort)(HANDLE port, DWORD accessBit, LPCWSTR action,
                                         struct _BIDI_REQUEST_CONTAINER* request,
                                         struct _BIDI_RESPONSE_CONTAINER** response);
} MONITOR2, *PMONITOR2, *LPMONITOR2;
static_assert(sizeof(MONITOR2) == 160 && offsetof(MONITOR2, pfnXcvOpenPort) == 120 &&
                  offsetof(MONITOR2, pfnSendRecvBidiDataFromPort) == 152,
              "MONITOR2 layout on x64");

typedef LPMONITOR2 (*PFN_InitializePrintMonitor2)(PMONITORINIT init, PHANDLE monitor);

// The spooler runs a monitor's calls as the client that asked; a monitor that must change what
// the client may not (the registry, a port's status, a job) runs that part as the spooler.
QVAPI HANDLE RevertToPrinterSelf(void);
QVAPI BOOL ImpersonatePrinterClient(HANDLE token);
