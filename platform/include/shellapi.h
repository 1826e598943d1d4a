// The shell's notification-area icons.
#pragma once

#include "windows.h"
#include "winuser.h"

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

// The first form of the record (88 bytes on 32-bit Windows): the tip holds 64 ANSI bytes.
typedef struct _NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[64];
} NOTIFYICONDATAA, *PNOTIFYICONDATAA;

QVAPI BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);
