// Address conversions of Windows Sockets 2 (the Windows signatures; symbols carry the QvWs prefix).
#pragma once

#include "winsock2.h"

#define INET_ADDRSTRLEN 22
#define INET6_ADDRSTRLEN 65

// 1 converted, 0 not an address of the family, -1 with WSAEAFNOSUPPORT or WSAEFAULT.
QVAPI INT WSAAPI inet_pton(INT family, PCSTR text, PVOID address) __asm__("QvWsInetPton");
QVAPI INT WSAAPI InetPtonW(INT family, PCWSTR text, PVOID address) __asm__("QvWsInetPtonW");
// The text in the caller's buffer, or NULL with WSAEAFNOSUPPORT, WSAEFAULT or WSAEINVAL (too small).
QVAPI PCSTR WSAAPI inet_ntop(INT family, const VOID* address, PSTR text, size_t size) __asm__("QvWsInetNtop");
QVAPI PCWSTR WSAAPI InetNtopW(INT family, const VOID* address, PWSTR text, size_t size) __asm__("QvWsInetNtopW");
