// Code-page conversions. The ANSI code page is a setting of the system root (default 932).
#pragma once

#include "windef.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
QVAPI int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
                              int wideLength);
QVAPI int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                              int multiByteLength, LPCSTR defaultChar, LPBOOL usedDefaultChar);
QVAPI UINT GetACP(void);
QVAPI UINT GetOEMCP(void);
