// Snapshots of the machine's processes: every process running on the system root.
#pragma once

#include "windef.h"

#define TH32CS_SNAPPROCESS 0x00000002

typedef struct tagPROCESSENTRY32W {
    // Set it to sizeof(PROCESSENTRY32W) before the call to Process32FirstW.
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    // Starts at offset 44, counting 4 padding bytes before th32DefaultHeapID; its 520 bytes end at
    // 564, rounded up to 568 for 8-byte alignment.
    WCHAR szExeFile[MAX_PATH];
} PROCESSENTRY32W, *LPPROCESSENTRY32W;
static_assert(sizeof(PROCESSENTRY32W) == 568, "PROCESSENTRY32W is 568 bytes on x64");

QVAPI HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
QVAPI BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
QVAPI BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
