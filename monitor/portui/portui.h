// The parts both port-configuration libraries share: transceive handles on the monitor or a port,
// the port-name check, deleting a port, and the printer addresses as the port page shows them.
#pragma once

#include "portmon.h"
#include "windows.h"
#include "winspool.h"

enum PmXcvKind : DWORD { PM_XCV_CONFIGURE = 1, PM_XCV_DELETE = 2, PM_XCV_ADD = 3 };

// Opens a transceive handle on the port (configure, delete) or the monitor (add) named `object`;
// answers the allocated printer name (for PmCloseXcv) or nullptr.
LPWSTR PmOpenXcv(LPCWSTR server, LPCWSTR object, DWORD kind, HANDLE* printer);
BOOL PmCloseXcv(LPWSTR name, HANDLE printer);

// A name the monitor accepts for a new port and that no port of the server has yet (compared
// without regard to case: ERROR_ALREADY_EXISTS).
BOOL PmCheckPortName(LPCWSTR name, LPCWSTR server);

BOOL PmDeletePortUI(LPCWSTR server, HWND parent, LPCWSTR portName);

// Address texts. The parsers answer the address's value (IPv4: the four bytes big-endian; IPv6:
// bytes 12-15 big-endian) and fill `bytes`, or answer 0 for a text that is not an address.
DWORD PmParseIPv4Text(LPCWSTR text, BYTE bytes[4]);
DWORD PmParseIPv6Text(LPCWSTR text, BYTE bytes[16]);
// `text` holds at least 16 characters (IPv4) or 40 (IPv6); IPv6 may be nullptr for the value only.
DWORD PmFormatIPv4Text(LPWSTR text, const BYTE bytes[4]);
DWORD PmFormatIPv6Text(LPWSTR text, const BYTE bytes[16]);
