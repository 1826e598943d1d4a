// Process tokens as far as the system asks about them: whether the user runs elevated or with an
// administrator's filtered token. Written for this project; the answers come from the root's
// machine settings ("ElevationType": 1 default, 2 full, 3 limited).
#pragma once

#include "winbase.h"

#define TOKEN_QUERY 0x0008
typedef enum _TOKEN_INFORMATION_CLASS {
    TokenElevationType = 18,
    TokenElevation = 20,
} TOKEN_INFORMATION_CLASS;
typedef enum _TOKEN_ELEVATION_TYPE {
    TokenElevationTypeDefault = 1,
    TokenElevationTypeFull = 2,
    TokenElevationTypeLimited = 3,
} TOKEN_ELEVATION_TYPE;
typedef struct _TOKEN_ELEVATION {
    DWORD TokenIsElevated;
} TOKEN_ELEVATION;

QVAPI HANDLE GetCurrentProcessToken(void);
QVAPI BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
QVAPI BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID info, DWORD length,
                               PDWORD returnLength);
