// Terminal services: the sessions of the machine and messages sent to them.
//
// The platform has no real sessions: they are the machine setting "Sessions" of the system root
// (see qvterminal.h), and a message sent to a session is recorded in the root, not shown.
#pragma once

#include <cstddef>

#include "windef.h"

#define WTS_CURRENT_SERVER_HANDLE ((HANDLE)NULL)
#define WTS_CURRENT_SESSION ((DWORD)-1)

typedef enum _WTS_CONNECTSTATE_CLASS {
    WTSActive,
    WTSConnected,
    WTSConnectQuery,
    WTSShadow,
    WTSDisconnected,
    WTSIdle,
    WTSListen,
    WTSReset,
    WTSDown,
    WTSInit,
} WTS_CONNECTSTATE_CLASS;

typedef struct _WTS_SESSION_INFOW {
    DWORD SessionId;
    LPWSTR pWinStationName;
    WTS_CONNECTSTATE_CLASS State;
} WTS_SESSION_INFOW, *PWTS_SESSION_INFOW;
static_assert(sizeof(WTS_SESSION_INFOW) == 24 && offsetof(WTS_SESSION_INFOW, State) == 16, "WTS_SESSION_INFOW");

// Message-box styles and answers that session messages share with message boxes.
#ifndef MB_OK
#define MB_OK 0x00000000
#endif
#ifndef MB_SYSTEMMODAL
#define MB_SYSTEMMODAL 0x00001000
#endif
#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDTIMEOUT
#define IDTIMEOUT 32000
#endif
#ifndef IDASYNC
#define IDASYNC 32001
#endif

QVAPI BOOL WTSEnumerateSessionsW(HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* sessions,
                                 DWORD* count);
// Title and message lengths are in bytes. Without waiting the response is IDASYNC.
QVAPI BOOL WTSSendMessageW(HANDLE server, DWORD sessionId, LPWSTR title, DWORD titleLength, LPWSTR message,
                           DWORD messageLength, DWORD style, DWORD timeout, DWORD* response, BOOL wait);
QVAPI VOID WTSFreeMemory(PVOID memory);
