// Devices and driver packages through SetupAPI.
#include "helpers.h"
#include "paths.h"
#include "setupapi.h"
#include "qvutf16.h"

namespace {

// The interface class Devices() lists when not all classes are asked for.
const GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// A device registry property read with the two-call pattern into zero-filled global memory (a
// NUL pair beyond the data keeps lists and texts ended); its size, 0 without a buffer.
DWORD GetDeviceProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, HGLOBAL* buffer)
{
    *buffer = nullptr;
    DWORD required = 0, type = 0;
    // This call has no buffer and is meant to fail; only the size it reports counts. A size still
    // 0 means there is no such property.
    SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, nullptr, 0, &required);
    if (required == 0) return 0;
    // GPTR zero-fills the block, and the second call is told only `required` bytes, so the two
    // extra characters stay NUL.
    HGLOBAL memory = GlobalAlloc(GPTR, required + 2 * sizeof(WCHAR));
    if (memory == nullptr) return 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, static_cast<LPBYTE>(memory), required, &required)) {
        GlobalFree(memory);
        return 0;
    }
    *buffer = memory;
    // On a size other than 0 the caller owns the buffer and frees it with GlobalFree; on 0 there
    // is nothing to free.
    return required;
}

// The id takes precedence: once one is given, the description is not looked at. With neither,
// nothing matches. Both comparisons ignore case.
int DeviceMatches(HDEVINFO set, SP_DEVINFO_DATA* device, LPCWSTR description, LPCWSTR id)
{
    HGLOBAL buffer = nullptr;
    if (id == nullptr || id[0] == 0) {
        if (description == nullptr || GetDeviceProperty(set, device, SPDRP_DEVICEDESC, &buffer) == 0) return 0;
        int same = lstrcmpiW(static_cast<LPCWSTR>(buffer), description) == 0 ? 1 : 0;
        GlobalFree(buffer);
        return same;
    }
    if (GetDeviceProperty(set, device, SPDRP_HARDWAREID, &buffer) == 0) return 0;
    std::u16string usb = std::u16string(u"USB\\") + id;
    int match = 0;
    // The hardware ids are NUL-terminated texts in a row, ended by an empty one. The step skips a
    // text and its NUL, and the padding from GetDeviceProperty makes sure the end is found.
    for (LPCWSTR hardware = static_cast<LPCWSTR>(buffer); *hardware != 0 && !match; hardware += lstrlenW(hardware) + 1) {
        std::u16string_view text(hardware);
        // The id is whole: USB\VID_0000&PID_0001&REV_0100 is the device VID_0000&PID_0001, while
        // USB\VID_0000&PID_00012 is another one.
        const bool usbDevice = text.size() >= usb.size() && qv::EqualsNoCase(text.substr(0, usb.size()), usb) &&
                               (text.size() == usb.size() || text[usb.size()] == u'&');
        if (qv::EqualsNoCase(text, id) || usbDevice) match = 1;
    }
    GlobalFree(buffer);
    return match;
}

// Just the value 1 selects all classes. Without presentOnly, devices that are installed but not
// connected are listed too. The caller destroys the returned set.
HDEVINFO Devices(int allClasses, bool presentOnly)
{
    const DWORD present = presentOnly ? DIGCF_PRESENT : 0;
    return allClasses == 1 ? SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | present)
                           : SetupDiGetClassDevsW(&kUsbDeviceInterface, nullptr, nullptr, DIGCF_DEVICEINTERFACE | present);
}

}  // namespace

// An empty criterion counts as met, so with both empty any listed device will do. The two are
// checked in separate DeviceMatches calls because a single one would ignore the description as
// soon as an id is given.
int IsDevicePresent(LPCWSTR description, LPCWSTR hardwareId, LPCWSTR, int allClasses)
{
    HDEVINFO set = Devices(allClasses, true);
    if (set == INVALID_HANDLE_VALUE_DEVINFO) return 0;
    int found = 0;
    SP_DEVINFO_DATA device = {};
    // SetupAPI rejects the structure unless its size is set beforehand.
    device.cbSize = sizeof device;
    for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const bool describedAs = description == nullptr || description[0] == 0 || DeviceMatches(set, &device, description, nullptr);
        const bool identified = hardwareId == nullptr || hardwareId[0] == 0 || DeviceMatches(set, &device, nullptr, hardwareId);
        found = describedAs && identified ? 1 : 0;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The function is looked up at run time, so a missing library or export gives FALSE like a refused
// removal, and callers need just one fallback.
BOOL CallSetupUninstallOemInf(LPCWSTR name, DWORD flags, PVOID reserved)
{
    HMODULE setupapi = LoadLibraryW(u"setupapi.dll");
    if (setupapi == nullptr) return FALSE;
    auto uninstall = reinterpret_cast<BOOL (*)(LPCWSTR, DWORD, PVOID)>(
        reinterpret_cast<void*>(GetProcAddress(setupapi, "SetupUninstallOEMInfW")));
    BOOL result = uninstall != nullptr ? uninstall(name, flags, reserved) : FALSE;
    FreeLibrary(setupapi);
    return result;
}

// Calls `each` with the path of every copy of `infPath` among the system's "oem*.inf" files
// until it answers false; false when the search could not be made.
template <typename Each>
bool ForEachOemInfCopy(LPCWSTR infPath, Each each)
{
    if (infPath == nullptr || GetFileAttributesW(infPath) == INVALID_FILE_ATTRIBUTES) return false;
    WCHAR windows[MAX_PATH] = {}, pattern[MAX_PATH] = {};
    if (GetWindowsDirectoryW(windows, MAX_PATH) == 0 || !JoinPath(pattern, MAX_PATH, windows, u"Inf\\oem*.inf"))
        return false;
    WCHAR folder[MAX_PATH] = {};
    CombinePath(windows, u"Inf", folder);
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW(pattern, &found);
    // No oem*.inf at all is still a completed search, so the answer is true and
    // UninstallOemInfCopies reports success.
    if (search == INVALID_HANDLE_VALUE) return true;
    bool more = true;
    do {
        WCHAR copy[MAX_PATH];
        // In a do-while loop `continue` goes to the condition, so FindNextFileW still moves on to
        // the next file.
        if (!JoinPath(copy, MAX_PATH, folder, found.cFileName) || !FilesEqual(copy, infPath)) continue;
        more = each(copy, found.cFileName);
    } while (more && FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

bool HasOemInfCopy(LPCWSTR infPath)
{
    bool found = false;
    // The lambda sets found and returns its negation, false, which ends the search at the first
    // copy.
    ForEachOemInfCopy(infPath, [&](LPCWSTR, LPCWSTR) { return !(found = true); });
    return found;
}

// 1 when no copy is left to remove, also when there was none; 0 when the search was impossible or
// a deletion failed.
int UninstallOemInfCopies(LPCWSTR infPath)
{
    int result = 1;
    const bool searched = ForEachOemInfCopy(infPath, [&](LPCWSTR copy, LPCWSTR name) {
        // SetupAPI wants the bare name, such as oem12.inf, not the path. Only if it refuses are
        // the files deleted directly, oem12.inf and then oem12.pnf. Returning true goes on to
        // further copies even after a failure, which `result` remembers.
        if (CallSetupUninstallOemInf(name, SUOI_FORCEDELETE, nullptr)) return true;
        if (!DeleteFileOrFolder(copy)) result = 0;
        WCHAR pnf[MAX_PATH];
        lstrcpynW(pnf, copy, MAX_PATH);
        // ".pnf" is as long as ".inf", so it fits where the old extension was.
        if (LPWSTR dot = qv_wcsrchr(pnf, u'.')) lstrcpyW(dot, u".pnf");
        if (!DeleteFileOrFolder(pnf)) result = 0;
        return true;
    });
    return searched ? result : 0;
}

// Removes the devices, then the driver file, then the INF copies. A failed step does not stop the
// later ones, and the result is 1 only if none failed. Without a record only the devices are
// handled.
int RemoveLanDevices(LPCWSTR description, LanDriverRecord* record, LPCWSTR hardwareId, DWORD flags, int allClasses)
{
    int removed = 0;
    HDEVINFO set = Devices(allClasses, false);
    if (set != INVALID_HANDLE_VALUE_DEVINFO) {
        removed = 1;
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        // A removed device leaves the list as it is: the indexes stay valid.
        DWORD i = 0;
        for (; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
            // A failed removal is noted and the loop goes on. Finding no matching device is no
            // failure.
            if (DeviceMatches(set, &device, description, hardwareId) == 1 && !SetupDiRemoveDevice(set, &device))
                removed = 0;
        }
        // The loop ends when the enumeration fails, and only this code tells the end of the list
        // from a real error. It must be read before the set is destroyed, which may change it.
        if (GetLastError() != ERROR_NO_MORE_ITEMS) removed = 0;
        SetupDiDestroyDeviceInfoList(set);
    }
    if (record == nullptr) return removed;
    // Empty texts of the record's first five slots are no texts.
    LPCWSTR* slots[] = {&record->folder, &record->file, &record->infFile, &record->dependFolder, &record->dependFiles};
    // This changes the caller's record itself; from here on a null test is enough.
    for (LPCWSTR* slot : slots)
        if (*slot != nullptr && (*slot)[0] == 0) *slot = nullptr;
    int deleted = 1;
    if (record->file != nullptr) {
        WCHAR source[MAX_PATH] = {}, drivers[MAX_PATH] = {};
        JoinPath(source, MAX_PATH, record->folder != nullptr ? record->folder : u"", record->file);
        // The file is deleted from the drivers folder, not from the source folder; the joined path
        // serves only to get the bare file name.
        deleted = DriversFolder(drivers) ? DeleteDriverFile(drivers, FileNamePart(source), flags, nullptr) : 0;
    }
    int infRemoved = 1;
    if (flags & kRemoveInfCopies) {
        WCHAR inf[MAX_PATH] = {};
        // With the flag set, a record without an INF name counts as a failure, whereas a missing
        // driver file name above counts as done.
        infRemoved = record->infFile != nullptr &&
                             JoinPath(inf, MAX_PATH, record->folder != nullptr ? record->folder : u"", record->infFile)
                         ? UninstallOemInfCopies(inf)
                         : 0;
    }
    // All parts have already run, so a 0 from any of them only decides the answer.
    return removed & deleted & infRemoved;
}
