// The two temporary spool files of a card (front side A, back side B) and the records of one
// side read back from them for the card job engine.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "jobstream.h"
#include "portmon.h"
#include "qvwstr.h"

using namespace jobstream;

namespace {

// Keeps the two sides of a card job in numbered pairs of temporary files and reads one side back
// into a table of records in memory. The usual order is create, write, close, open for reading,
// parse, close and delete, with handles and paths held in the CardJobContext between the calls.
// Writing and reading use the same two handle fields, so the write handles must be closed before
// the files are opened for reading. writeState picks the file to write, readSelector the file to
// parse. Parsed records belong to the SideRecords and are released through PmFreeSide.
constexpr DWORD kHeadSize = sizeof(JobRecordHeader);

// Sets the last error and gives FALSE in one expression. Callers run it after their cleanup calls,
// which could otherwise overwrite the error.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

bool SpoolBase(WCHAR (&base)[MAX_PATH])
{
    WCHAR folder[MAX_PATH] = {};
    DWORD length = GetTempPathW(MAX_PATH, folder);
    // GetTempPathW returns the needed size when the buffer is too small, so a length of MAX_PATH
    // or more means folder holds no usable path.
    if (length == 0 || length >= MAX_PATH) return false;
    // The temporary path already ends in a backslash, so the prefix follows it directly.
    return SUCCEEDED(StringCchPrintfW(base, MAX_PATH, u"%s%s", folder, kPmNames.spoolPrefix));
}

HANDLE CreateSpool(LPCWSTR path)
{
    // CREATE_NEW fails if the name exists, so creating the file also claims its number. Share mode
    // 0 keeps others from opening or deleting it while the handle is open.
    return CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_ARCHIVE, nullptr);
}

// Repeats ReadFile until size bytes have arrived or the file ends. The end of the file is not a
// failure: the result is true and *got is below size, with 0 meaning that nothing was left. False
// means that ReadFile itself failed.
bool ReadExactly(HANDLE file, void* buffer, DWORD size, DWORD* got)
{
    *got = 0;
    while (*got < size) {
        DWORD read = 0;
        if (!ReadFile(file, static_cast<BYTE*>(buffer) + *got, size - *got, &read, nullptr)) return false;
        if (read == 0) break;
        *got += read;
    }
    return true;
}

// The slot of a record type in SideRecords, or nullptr for a type the side does not keep.
SideRecord* SlotOf(SideRecords* side, DWORD type)
{
    // Keep these cases in step with the list in ForEachSlot: a slot filled through this switch but
    // absent from that list would not be freed by PmFreeSide.
    switch (type) {
    case JR_IC1_DATA: return &side->ic1;
    case JR_IC0_DATA: return &side->ic0;
    case JR_MAG_JIS: return &side->magJis;
    case JR_MAG_TRACK1: return &side->magTrack1;
    case JR_MAG_TRACK2: return &side->magTrack2;
    case JR_MAG_TRACK3: return &side->magTrack3;
    case JR_MAG_TRACK1_B: return &side->magTrack1B;
    case JR_MAG_TRACK3_B: return &side->magTrack3B;
    case JR_MAG_TRACK1_C: return &side->magTrack1C;
    case JR_MAG_TRACK3_C: return &side->magTrack3C;
    case JR_PLANE_1: return &side->plane1;
    case JR_PLANE_2: return &side->plane2;
    case JR_PLANE_3: return &side->plane3;
    case JR_PLANE_K: return &side->planeK;
    case JR_PLANE_85: return &side->plane85;
    case JR_AREA_PLANE: return &side->areaPlane;
    case JR_UV_PLANE: return &side->uvPlane;
    case JR_ERASE_PLANE: return &side->erasePlane;
    case JR_SETTING_LIST: return &side->settingList;
    case JR_USER_DATA: return &side->userData;
    case JR_MAG_CONTROL: return &side->magControl;
    case JR_FILE_ERROR: return &side->fileError;
    default: return nullptr;
    }
}

void FreeSlot(SideRecord& slot)
{
    // A slot can have a size and no data, when ParseSide skipped the payload, so the pointer
    // decides whether there is memory to free.
    if (slot.data != nullptr) GlobalFree(slot.data);
    slot = {};
}

template <typename F>
void ForEachSlot(SideRecords* side, F f)
{
    for (SideRecord* slot : {&side->ic1, &side->ic0, &side->magJis, &side->magTrack1, &side->magTrack2,
                             &side->magTrack3, &side->magTrack1B, &side->magTrack3B, &side->magTrack1C,
                             &side->magTrack3C, &side->plane1, &side->plane2, &side->plane3, &side->planeK,
                             &side->plane85, &side->areaPlane, &side->uvPlane, &side->erasePlane,
                             &side->settingList, &side->userData, &side->magControl, &side->fileError})
        f(*slot);
}

// Whether `name` is one of the spool files' names: the prefix, a number 001-999, then "A.TMP" or
// "B.TMP", in any case, as the file system matches names.
bool IsSpoolFileName(LPCWSTR name, LPCWSTR prefix)
{
    const size_t prefixLength = lstrlenW(prefix);
    // Three digits and the five characters of "A.TMP" make 8, so a prefix of 4 characters asks for
    // a name of exactly 12. The digit accesses below rely on this length.
    if (static_cast<size_t>(lstrlenW(name)) != prefixLength + 8) return false;
    WCHAR head[MAX_PATH];
    if (FAILED(StringCchCopyNW(head, MAX_PATH, name, prefixLength)) || lstrcmpiW(head, prefix) != 0) return false;
    const LPCWSTR digits = name + prefixLength;
    for (int i = 0; i < 3; ++i)
        if (digits[i] < u'0' || digits[i] > u'9') return false;
    // Numbers start at 001 in PmCreateSpoolFiles, so 000 is not one of its names.
    if (digits[0] == u'0' && digits[1] == u'0' && digits[2] == u'0') return false;
    return lstrcmpiW(digits + 3, u"A.TMP") == 0 || lstrcmpiW(digits + 3, u"B.TMP") == 0;
}

}  // namespace

// Removes spool files that a monitor of an earlier run left behind (a crash between a card's
// creation and its deletion); without this every crash would use up one of the 999 numbers for
// good. Files still open by a running job refuse deletion and stay. Every monitor that loads
// sweeps, so the folder is listed once rather than each of the 1998 names tried.
void PmRemoveStaleSpoolFiles()
{
    WCHAR folder[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH) return;
    WCHAR pattern[MAX_PATH];
    // The pattern is wider than the names wanted, as the star matches whatever follows the prefix.
    // IsSpoolFileName makes the real choice.
    if (FAILED(StringCchPrintfW(pattern, MAX_PATH, u"%s%s*", folder, kPmNames.spoolPrefix))) return;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::u16string> stale;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsSpoolFileName(found.cFileName, kPmNames.spoolPrefix))
            stale.push_back(std::u16string(folder) + found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    // Deletion waits until the search handle is closed, so the folder does not change while it is
    // being listed. A refused deletion is ignored and the loop goes on.
    for (const std::u16string& path : stale) DeleteFileW(path.c_str());
}

// Takes the first number from 1 to 999 for which both files can be created, and leaves them open
// for writing. The context is changed only on success, so after a failure it still holds what it
// held before.
BOOL PmCreateSpoolFiles(CardJobContext* context)
{
    WCHAR base[MAX_PATH];
    if (context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!SpoolBase(base)) return Fail(ERROR_PATH_NOT_FOUND);
    DWORD error = ERROR_FILE_EXISTS;
    for (int number = 1; number <= 999; ++number) {
        WCHAR pathA[262], pathB[264];
        // The buffers limit the path: 253 characters of base, 8 of number and ending and the
        // terminator fill the 262 of pathA. A longer base fails here, before a file is created.
        if (FAILED(StringCchPrintfW(pathA, 262, u"%s%3.3d%s", base, number, u"A.TMP")) ||
            FAILED(StringCchPrintfW(pathB, 264, u"%s%3.3d%s", base, number, u"B.TMP")))
            return Fail(ERROR_FILENAME_EXCED_RANGE);
        HANDLE fileA = CreateSpool(pathA);
        if (fileA == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            continue;
        }
        HANDLE fileB = CreateSpool(pathB);
        if (fileB == INVALID_HANDLE_VALUE) {
            // The error is saved first because closing and deleting file A may change it. File A
            // has to go, since a number is used only as a pair.
            error = GetLastError();
            CloseHandle(fileA);
            DeleteFileW(pathA);
            continue;
        }
        StringCchCopyW(context->spoolPathA, 262, pathA);
        StringCchCopyW(context->spoolPathB, 264, pathB);
        context->spoolFileA = fileA;
        context->spoolFileB = fileB;
        return TRUE;
    }
    // Reports the error of the last failed creation once all 999 numbers have been tried.
    return Fail(error);
}

// Reopens the pair for reading from the paths that PmCreateSpoolFiles stored. Share mode 0 makes
// this fail while the write handles are still open, so PmCloseSpoolFiles must come first. The
// handles are stored only when both files have opened.
BOOL PmOpenSpoolFiles(CardJobContext* context)
{
    if (context == nullptr || context->spoolPathA[0] == 0) return Fail(ERROR_INVALID_HANDLE);
    HANDLE fileA = CreateFileW(context->spoolPathA, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (fileA == INVALID_HANDLE_VALUE) return FALSE;
    HANDLE fileB = CreateFileW(context->spoolPathB, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (fileB == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        CloseHandle(fileA);
        return Fail(error);
    }
    context->spoolFileA = fileA;
    context->spoolFileB = fileB;
    return TRUE;
}

BOOL PmCloseSpoolFiles(CardJobContext* context)
{
    if (context == nullptr) return Fail(ERROR_INVALID_HANDLE);
    // Both closes are attempted before the result is judged, so a missing or failing side A does
    // not leave side B open.
    bool closedA = context->spoolFileA != nullptr && CloseHandle(context->spoolFileA);
    bool closedB = context->spoolFileB != nullptr && CloseHandle(context->spoolFileB);
    bool missing = context->spoolFileA == nullptr || context->spoolFileB == nullptr;
    context->spoolFileA = nullptr;
    context->spoolFileB = nullptr;
    if (missing) return Fail(ERROR_INVALID_HANDLE);
    return closedA && closedB;
}

// Deletes both files and forgets their paths even if a deletion fails, so a second call finds
// nothing to delete and returns FALSE. The handles must be closed first, as they were opened
// without sharing.
BOOL PmDeleteSpoolFiles(CardJobContext* context)
{
    if (context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    bool deletedA = context->spoolPathA[0] != 0 && DeleteFileW(context->spoolPathA);
    bool deletedB = context->spoolPathB[0] != 0 && DeleteFileW(context->spoolPathB);
    context->spoolPathA[0] = 0;
    context->spoolPathB[0] = 0;
    return deletedA && deletedB;
}

BOOL PmWriteSpool(CardJobContext* context, const BYTE* bytes, DWORD count, LPDWORD written)
{
    *written = 0;
    HANDLE file = nullptr;
    // A new card starts on the front side, so both states write to file A. States other than these
    // two and PM_WS_BACK leave file null and are refused.
    if (context->writeState == PM_WS_NEW_CARD || context->writeState == PM_WS_FRONT) file = context->spoolFileA;
    if (context->writeState == PM_WS_BACK) file = context->spoolFileB;
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    // A write that stores fewer bytes than asked also counts as a failure; *written still tells
    // how many were stored.
    return WriteFile(file, bytes, count, written, nullptr) && *written == count;
}

namespace {

bool IsPlane(DWORD type)
{
    switch (type) {
    case JR_PLANE_1:
    case JR_PLANE_2:
    case JR_PLANE_3:
    case JR_PLANE_K:
    case JR_PLANE_85:
    case JR_AREA_PLANE:
    case JR_UV_PLANE:
    case JR_ERASE_PLANE: return true;
    default: return false;
    }
}

// Steps over a payload the reader does not keep; a file that ends inside it is damaged.
bool SkipPayload(HANDLE file, DWORD length)
{
    LARGE_INTEGER size = {}, here = {}, none = {}, step = {};
    if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, none, &here, FILE_CURRENT)) return false;
    // Moving the file pointer past the end is no error for Windows, so the rest is measured first.
    // With a size of 1000, a position of 900 and a length of 200, 100 bytes remain and the skip
    // fails.
    if (size.QuadPart - here.QuadPart < static_cast<LONGLONG>(length)) return Fail(ERROR_HANDLE_EOF);
    step.QuadPart = length;
    return SetFilePointerEx(file, step, nullptr, FILE_CURRENT);
}

// Reads records from the current file position until the file ends between two records or a
// JR_PAGE_END comes. With planeBytes false, a plane record leaves only its size in the slot, which
// spares loading the image. A later record replaces an earlier one of the same type.
BOOL ParseSide(CardJobContext* context, SideRecords* side, bool planeBytes)
{
    if (side == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // The side is cleared without freeing, so its former content must have gone through PmFreeSide
    // already.
    std::memset(side, 0, sizeof(*side));
    HANDLE file = nullptr;
    if (context != nullptr && context->readSelector == PM_READ_FRONT) file = context->spoolFileA;
    if (context != nullptr && context->readSelector == PM_READ_BACK) file = context->spoolFileB;
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    for (;;) {
        JobRecordHeader head;
        DWORD got = 0;
        if (!ReadExactly(file, &head, kHeadSize, &got)) return FALSE;
        if (got == 0) return TRUE;
        // The spool file was written by this monitor from a checked stream; anything else in it
        // is damage, not a record.
        if (got < kHeadSize || !IsKnownType(head.type) || !IsValidLength(head.type, head.length)) {
            PmFreeSide(side);
            return Fail(ERROR_INVALID_DATA);
        }
        if (head.type == JR_PAGE_END) return TRUE;
        // An empty record is passed over and leaves a slot filled earlier as it is.
        if (head.length == 0) continue;
        if (!planeBytes && IsPlane(head.type)) {
            if (!SkipPayload(file, head.length)) {
                const DWORD error = GetLastError();
                PmFreeSide(side);
                return Fail(error);
            }
            SideRecord* slot = SlotOf(side, head.type);
            // SlotOf has a case for each type that IsPlane accepts, so slot cannot be null here.
            FreeSlot(*slot);
            *slot = {nullptr, head.length + kHeadSize};
            if (head.type == JR_UV_PLANE) {
                // The low byte is the selection, and bits 8 to 11 move down to bits 4 to 7 as the
                // position. A value of 0x0201 gives selection 0x01 and position 0x20.
                side->uvSelection = static_cast<BYTE>(head.value & 0xFF);
                side->uvPosition = static_cast<BYTE>((head.value >> 4) & 0xF0);
            }
            continue;
        }
        // IsValidLength bounds the length far below the point where head + payload could wrap.
        static_assert(kMaxVariablePayload < std::numeric_limits<DWORD>::max() - kHeadSize);
        DWORD size = head.length + kHeadSize;
        // Not zero-filled: the head and the payload read next cover it all, and a short read frees it.
        auto* copy = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, size));
        if (copy == nullptr) {
            PmFreeSide(side);
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        // The stored copy begins with the record head, so the payload starts kHeadSize bytes in
        // and size counts both.
        std::memcpy(copy, &head, kHeadSize);
        if (!ReadExactly(file, copy + kHeadSize, head.length, &got) || got != head.length) {
            GlobalFree(copy);
            PmFreeSide(side);
            return Fail(got != head.length ? ERROR_HANDLE_EOF : GetLastError());
        }
        SideRecord* slot = SlotOf(side, head.type);
        // A known type without a slot has still been read in full, which leaves the file at the
        // next head.
        if (slot == nullptr) {
            GlobalFree(copy);
            continue;
        }
        FreeSlot(*slot);
        *slot = {copy, size};
        if (head.type == JR_UV_PLANE) {
            side->uvSelection = static_cast<BYTE>(head.value & 0xFF);
            side->uvPosition = static_cast<BYTE>((head.value >> 4) & 0xF0);
        }
    }
}

}  // namespace

BOOL PmParseSide(CardJobContext* context, SideRecords* side) { return ParseSide(context, side, true); }

// Serves checks that need to know which planes exist: plane slots get a size but a null data
// pointer, so test size and do not read data.
BOOL PmParseSideForChecks(CardJobContext* context, SideRecords* side) { return ParseSide(context, side, false); }

void PmFreeSide(SideRecords* side)
{
    if (side == nullptr) return;
    // The slots are freed before the memset, which would otherwise wipe the pointers. It also
    // clears the UV fields, and a second call finds nothing to free.
    ForEachSlot(side, FreeSlot);
    std::memset(side, 0, sizeof(*side));
}

// Tests sizes rather than data, so it also works after PmParseSideForChecks. The UV position joins
// the result in bits 4 to 7: request 6 with a K plane, a UV plane and position 0x20 gives 2 | 4 |
// 0x20 = 0x26.
DWORD PmPlanesPresent(const SideRecords* side, DWORD request)
{
    DWORD present = 0;
    if ((request & 1) && (side->plane1.size || side->plane2.size || side->plane3.size)) present |= 1;
    if ((request & 2) && side->planeK.size) present |= 2;
    if ((request & 8) && side->areaPlane.size) present |= 8;
    if ((request & 4) && side->uvPlane.size) present |= 4 | side->uvPosition;
    if ((request & 0x200) && side->erasePlane.size) present |= 0x200;
    return present;
}

const BYTE* PmFindSetting(const BYTE* entries, LONG length, BYTE code)
{
    if (entries == nullptr || length <= 0) return nullptr;
    // Each entry is {code, n, n bytes}; an entry is taken only when it lies wholly inside the list.
    for (LONG offset = 0; offset + 2 <= length;) {
        BYTE size = entries[offset + 1];
        if (offset + 2 + size > length) return nullptr;
        // Returns the second data byte, which needs n of at least 2. In {50, 1, 9, 13, 2, 0, 5},
        // code 13 is found at offset 3 and the result points at the 5. The first entry with the
        // code decides, even when it is too short.
        if (entries[offset] == code) return size >= 2 ? entries + offset + 3 : nullptr;
        offset += size + 2;
    }
    return nullptr;
}
