// File version resources.
#pragma once

#include "windef.h"

// The names a version script writes in its fixed part.
#define VS_VERSION_INFO 1
#define VS_FFI_SIGNATURE 0xFEEF04BDL
#define VS_FFI_STRUCVERSION 0x00010000L
#define VS_FFI_FILEFLAGSMASK 0x0000003FL
#define VS_FF_DEBUG 0x00000001L
#define VS_FF_PRERELEASE 0x00000002L
#define VS_FF_PATCHED 0x00000004L
#define VS_FF_PRIVATEBUILD 0x00000008L
#define VS_FF_INFOINFERRED 0x00000010L
#define VS_FF_SPECIALBUILD 0x00000020L
#define VOS_UNKNOWN 0x00000000L
#define VOS_NT 0x00040000L
#define VOS__WINDOWS32 0x00000004L
#define VOS_NT_WINDOWS32 0x00040004L
#define VFT_UNKNOWN 0x00000000L
#define VFT_APP 0x00000001L
#define VFT_DLL 0x00000002L
#define VFT_DRV 0x00000003L
#define VFT_FONT 0x00000004L
#define VFT_VXD 0x00000005L
#define VFT_STATIC_LIB 0x00000007L
#define VFT2_UNKNOWN 0x00000000L
#define VFT2_DRV_PRINTER 0x00000001L

typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO is 52 bytes");

// A module file's version resource is read without loading the module: the build's resource
// compiler keeps a copy of it in the file's ELF section QV_VERSION_SECTION. A file without one
// answers ERROR_RESOURCE_TYPE_NOT_FOUND, a missing one ERROR_FILE_NOT_FOUND, a damaged one
// ERROR_INVALID_DATA. A name that is no file is looked for as the loader would look for the
// module (so "NAME.dll" finds the build's "NAME.so").
#define QV_VERSION_SECTION ".qvversion"
QVAPI DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
// A buffer shorter than the block receives its first `length` bytes, marked as that long, so
// that VerQueryValueW stays inside what it was given.
QVAPI BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
// "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" and
// "\StringFileInfo\<language and code page>\<name>" the values of the blocks (a text's length
// in characters with its NUL, other values in bytes). The block is walked within the length its
// root states; a damaged one finds nothing.
QVAPI BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
