// The shell's special folders.
#pragma once

#include "windef.h"

#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_SYSTEMX86 0x0029
// The path comes without a size, so the buffer must hold MAX_PATH characters.
QVAPI BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create);
