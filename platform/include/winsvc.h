// The service control manager, as a model kept in the system root: service configurations in
// the registry (HKLM\SYSTEM\CurrentControlSet\Services\<name>), running services as child
// processes that report through SetServiceStatus, and every request recorded in
// "<root>/.qv/scm.log", one line each.
#pragma once

#include "windef.h"

// Both handle types point to structs that are only declared, so mixing them is a compile error. A
// manager handle and a service handle share SC_HANDLE, though, so passing one for the other
// compiles.
typedef struct SC_HANDLE__* SC_HANDLE;
typedef struct SERVICE_STATUS_HANDLE__* SERVICE_STATUS_HANDLE;
typedef SC_HANDLE* LPSC_HANDLE;

#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
// 0xF0000 for the standard rights plus 0x3F for the manager's own bits. SC_MANAGER_ masks go to
// OpenSCManagerW; SERVICE_ masks go to CreateServiceW and OpenServiceW.
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
// 0xF0000 plus 0x1FF: it already contains DELETE (0x10000) and the query, start and stop bits
// above.
#define SERVICE_ALL_ACCESS 0xF01FF
#ifndef DELETE
#define DELETE 0x00010000
#endif

#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_ERROR_NORMAL 0x00000001

// States are consecutive numbers, not flags. SERVICE_STOP_PENDING (3) shares bits with 1 and 2, so
// compare with ==.
#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
// The value 1 is a control code here, an accept bit in SERVICE_ACCEPT_STOP and a state in
// SERVICE_STOPPED; the parameter or field decides which is meant.
#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_ACCEPT_STOP 0x00000001
#define NO_ERROR 0L

// The level tells ChangeServiceConfig2W what its untyped `info` points to: 1 a
// SERVICE_DESCRIPTIONW, 5 a SERVICE_SID_INFO, 6 a SERVICE_REQUIRED_PRIVILEGES_INFOW. The compiler
// cannot check the pairing.
#define SERVICE_CONFIG_DESCRIPTION 1
#define SERVICE_CONFIG_SERVICE_SID_INFO 5
#define SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO 6
#define SERVICE_SID_TYPE_NONE 0x00000000
#define SERVICE_SID_TYPE_UNRESTRICTED 0x00000001

typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

typedef enum _SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 } SC_STATUS_TYPE;
// Repeats the seven SERVICE_STATUS fields in the same order, then adds two: 9 * 4 = 36 bytes, the
// size the assertion fixes.
typedef struct _SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
} SERVICE_STATUS_PROCESS, *LPSERVICE_STATUS_PROCESS;
static_assert(sizeof(SERVICE_STATUS_PROCESS) == 36, "SERVICE_STATUS_PROCESS layout");

typedef struct _SERVICE_REQUIRED_PRIVILEGES_INFOW {
    // A multi-string: each name ends in a null and an empty string ends the list, as in
    // "A\0B\0\0".
    LPWSTR pmszRequiredPrivileges;
} SERVICE_REQUIRED_PRIVILEGES_INFOW;
typedef struct _SERVICE_SID_INFO {
    DWORD dwServiceSidType;
} SERVICE_SID_INFO;
typedef struct _SERVICE_DESCRIPTIONW {
    LPWSTR lpDescription;
} SERVICE_DESCRIPTIONW;

typedef void(WINAPI* LPSERVICE_MAIN_FUNCTIONW)(DWORD argc, LPWSTR* argv);
typedef DWORD(WINAPI* LPHANDLER_FUNCTION_EX)(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
// The dispatcher gets no count, so the table must end with an entry whose two pointers are null.
typedef struct _SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
} SERVICE_TABLE_ENTRYW, *LPSERVICE_TABLE_ENTRYW;

QVAPI SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);
QVAPI SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD type,
                               DWORD start, DWORD errorControl, LPCWSTR imagePath, LPCWSTR loadOrderGroup,
                               LPDWORD tagId, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password);
QVAPI SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);
QVAPI BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD level, LPVOID info);
QVAPI BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
QVAPI BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
QVAPI BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
QVAPI BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size, LPDWORD needed);
QVAPI BOOL DeleteService(SC_HANDLE service);
QVAPI BOOL CloseServiceHandle(SC_HANDLE handle);

// The service's side. A program started by the model finds its service name in its environment;
// one started otherwise gets ERROR_FAILED_SERVICE_CONTROLLER_CONNECT from the dispatcher.
QVAPI BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
// Comes before SetServiceStatus, which needs the handle returned here. `context` is handed back to
// the handler as its last argument.
QVAPI SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, LPVOID context);
QVAPI BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);
