// Registry interface. The registry is persisted in the system root and shared by every process.
#pragma once

#include "windef.h"

// Declares the registry's root keys, value types, access rights and calls. A caller starts from
// one of the predefined roots, opens or creates a subkey with the rights it needs, reads, writes
// or enumerates through the resulting handle, and closes it with RegCloseKey. The calls return
// their status directly as an LSTATUS, with 0 for success, so a result must not be tested as if it
// were a BOOL.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
// The cast through the signed 32-bit LONG makes the widening to pointer size extend the sign:
// 0x80000001 becomes 0xFFFFFFFF80000001. A handle built from the unsigned number would not compare
// equal.
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
// The same number as REG_DWORD, so a switch cannot have a case for both.
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
// READ_CONTROL with query, enumerate and notify: 0x20000 | 0x1 | 0x8 | 0x10. KEY_WRITE likewise is
// 0x20000 | 0x2 | 0x4.
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
// The four standard rights (0xF0000) plus the six key rights (0x3F). The two WOW64 view bits are
// not included and have to be added separately.
#define KEY_ALL_ACCESS 0xF003F
#define KEY_CREATE_LINK 0x0020

// Standard access rights, shared with the other object types.
#ifndef DELETE
#define DELETE 0x00010000
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000
#endif

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001
#define REG_OPTION_CREATE_LINK 0x00000002
#define REG_OPTION_BACKUP_RESTORE 0x00000004
#define REG_OPTION_OPEN_LINK 0x00000008
// Answers delivered through RegCreateKeyExW's disposition argument; they are not option flags.
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

QVAPI LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options,
                              REGSAM desired, LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition);
QVAPI LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
QVAPI LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
QVAPI LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
QVAPI LSTATUS RegCloseKey(HKEY key);
// The size is counted in bytes and works both ways: room available on entry, size of the data on
// return. A string of three characters and its terminator takes 8.
QVAPI LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                               LPDWORD dataSize);
QVAPI LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                             DWORD dataSize);
QVAPI LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                           LPDWORD dataSize);
// Enumeration goes by index, so deleting subkeys while counting upwards skips some. The name
// length is in characters and is overwritten by the call, so it must be set again before the next
// one.
QVAPI LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                            LPWSTR className, LPDWORD classLength, PFILETIME lastWriteTime);
QVAPI LSTATUS RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength);
QVAPI LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                            LPDWORD type, LPBYTE data, LPDWORD dataSize);
QVAPI LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classLength, LPDWORD reserved, LPDWORD subKeys,
                               LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                               LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptor,
                               PFILETIME lastWriteTime);
QVAPI LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
QVAPI LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
QVAPI LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
QVAPI LSTATUS RegFlushKey(HKEY key);

// These filter bits follow 1 << type only up to REG_DWORD (1 << 4 = 0x10). REG_MULTI_SZ is type 7
// but has bit 0x20, and REG_QWORD is type 11 but has 0x40, so a filter cannot be computed by
// shifting.
#define RRF_RT_REG_NONE 0x00000001
#define RRF_RT_REG_SZ 0x00000002
#define RRF_RT_REG_EXPAND_SZ 0x00000004
#define RRF_RT_REG_BINARY 0x00000008
#define RRF_RT_REG_DWORD 0x00000010
#define RRF_RT_REG_MULTI_SZ 0x00000020
#define RRF_RT_REG_QWORD 0x00000040
#define RRF_RT_ANY 0x0000FFFF
// Accepts REG_BINARY as well as REG_DWORD (0x18), so the type that comes back may be either.
#define RRF_RT_DWORD (RRF_RT_REG_BINARY | RRF_RT_REG_DWORD)
#define RRF_RT_QWORD (RRF_RT_REG_BINARY | RRF_RT_REG_QWORD)
#define RRF_NOEXPAND 0x10000000
#define RRF_ZEROONFAILURE 0x20000000
