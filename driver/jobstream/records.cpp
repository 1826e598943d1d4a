// Record types and the lengths each can carry.
#include "jobstream.h"

namespace jobstream {

// Relies on the plane types having consecutive codes from JR_PLANE_1 to JR_ERASE_PLANE.
bool IsPlaneType(DWORD type) { return type >= JR_PLANE_1 && type <= JR_ERASE_PLANE; }

bool IsKnownType(DWORD type)
{
    switch (type) {
    case JR_JOB_HEADER:
    case JR_IC1_DATA:
    case JR_IC0_DATA:
    case JR_USER_DATA:
    case JR_MAG_CONTROL:
    case JR_SETTING_LIST:
    case JR_FILE_ERROR:
    case JR_PAGE_END:
    case JR_JOB_END:
        return true;
    default:
        return (type >= JR_MAG_JIS && type <= JR_MAG_TRACK3_C) || IsPlaneType(type);
    }
}

// Planes, job headers and file errors have one exact length, and page and job ends carry nothing.
// A setting list holds at least one whole entry. Other known types may have any length from 0 up
// to kMaxVariablePayload.
bool IsValidLength(DWORD type, DWORD length)
{
    if (IsPlaneType(type)) return length == kPlaneBytes;
    switch (type) {
    case JR_JOB_HEADER:
        return length == sizeof(JobHeaderPayload);
    case JR_SETTING_LIST:
        return length >= sizeof(SettingEntry) && length <= kMaxSettingEntries * sizeof(SettingEntry) &&
               length % sizeof(SettingEntry) == 0;
    case JR_FILE_ERROR:
        return length == sizeof(FileErrorPayload);
    case JR_PAGE_END:
    case JR_JOB_END:
        return length == 0;
    default:
        return IsKnownType(type) && length <= kMaxVariablePayload;
    }
}

DWORD UvPlaneValue(DWORD uvPrintMode, BYTE positionByte)
{
    // Modes other than 1 and 2 all give selection 2. The position goes into bits 8 to 15, clear of
    // the selection.
    DWORD selection = uvPrintMode == 1 ? 0 : uvPrintMode == 2 ? 1 : 2;
    return selection | (static_cast<DWORD>(positionByte) << 8);
}

}  // namespace jobstream
