// Big-endian fields of printer command blocks and records.
#pragma once

#include "windows.h"

// Stores and reads numbers most significant byte first, one byte at a time, so host byte order and
// alignment don't matter.
inline void PutBE16(BYTE* p, DWORD v)
{
    p[0] = BYTE(v >> 8);
    p[1] = BYTE(v);
}
// Bits 24 to 31 are dropped: 0x01020304 is stored as 02 03 04.
inline void PutBE24(BYTE* p, DWORD v)
{
    p[0] = BYTE(v >> 16);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v);
}
inline void PutBE32(BYTE* p, DWORD v)
{
    p[0] = BYTE(v >> 24);
    p[1] = BYTE(v >> 16);
    p[2] = BYTE(v >> 8);
    p[3] = BYTE(v);
}
inline DWORD GetBE16(const BYTE* p) { return (DWORD(p[0]) << 8) | p[1]; }
inline DWORD GetBE24(const BYTE* p) { return (DWORD(p[0]) << 16) | (DWORD(p[1]) << 8) | p[2]; }
inline DWORD GetBE32(const BYTE* p)
{
    // Widened before the shift, since 80h << 24 would overflow a promoted int.
    return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3];
}
