// Processes: CreateProcessW starts a program of the system root (or of the host, by a "Z:\" path)
// as a child process; its handle is signalled when it ends.
#pragma once

#include "windef.h"

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;
static_assert(sizeof(STARTUPINFOW) == 104, "STARTUPINFOW is 104 bytes on x64");

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

#define STARTF_USESHOWWINDOW 0x00000001
#define CREATE_NO_WINDOW 0x08000000
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define DETACHED_PROCESS 0x00000008
#define NORMAL_PRIORITY_CLASS 0x00000020

QVAPI BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                          LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                          LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                          LPPROCESS_INFORMATION processInformation);
QVAPI BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000

// Another process of the system root by its id: waitable (signalled when it ends), its image
// path, and ended by TerminateProcess.
QVAPI HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
QVAPI BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, PDWORD size);
QVAPI BOOL TerminateProcess(HANDLE process, UINT exitCode);

// The program's own start: its command line (the program's Windows path quoted, then its
// arguments), its start-up record, and whether it runs as a 32-bit program on 64-bit Windows
// (the root's setting "Wow64").
QVAPI LPWSTR GetCommandLineW(void);
QVAPI VOID GetStartupInfoW(LPSTARTUPINFOW info);
QVAPI BOOL IsWow64Process(HANDLE process, PBOOL wow64);
