// Driver packages in the Windows "Inf" folder, and the device list: the devices of the simulated
// USB bus (see qvusbbus.h) and those the registry's Enum key records (see setupapi.h).
#include "setupapi.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../usb/bus.h"
#include "qvplat/sysroot.h"
#include "qvusbbus.h"
#include "windows.h"
#include "qvutf16.h"

namespace {

// Installs and removes driver packages as numbered files in the Inf folder, and gives callers an
// indexed snapshot of devices. SetupDiGetClassDevsW builds the snapshot on the heap from the USB
// bus and then the registry, and returns its address as the set handle. Enumeration turns a
// position in that snapshot into DevInst, and the property and removal calls turn it back into a
// device. Bus devices are answered from data stored in the snapshot, registry devices by reopening
// their Enum key. The caller must finish with SetupDiDestroyDeviceInfoList, after which the handle
// is dangling.
constexpr char16_t kEnumKey[] = u"SYSTEM\\CurrentControlSet\\Enum";

// Opens and closes the log for each line, appending. A log that cannot be opened is ignored, so
// logging does not change the outcome of a call.
void Record(const std::string& line)
{
    FILE* log = std::fopen(qvplat::SysRootFile(".qv/setupapi.log").c_str(), "a");
    if (log == nullptr) return;
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
}

// Replaces null before conversion, so callers can log optional arguments without testing them
// first.
std::string Utf8(LPCWSTR text) { return text != nullptr ? qv::Utf8FromUtf16(text) : std::string("(null)"); }

std::u16string InfFolder()
{
    WCHAR windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::u16string(windows) + u"\\Inf";
}

// Compares whole files in memory. A file that cannot be opened counts as different, which makes
// SetupCopyOEMInfW go on to the next number instead of reusing that name.
bool SameBytes(LPCWSTR a, LPCWSTR b)
{
    auto read = [](LPCWSTR name, std::string* bytes) {
        HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        char block[4096];
        DWORD got = 0;
        while (ReadFile(file, block, sizeof block, &got, nullptr) && got != 0) bytes->append(block, got);
        CloseHandle(file);
        return true;
    };
    std::string x, y;
    return read(a, &x) && read(b, &y) && x == y;
}

// Returns an empty list when the key cannot be opened, so the nested loops over the Enum tree
// simply skip such a branch.
std::vector<std::u16string> SubKeys(HKEY root, const std::u16string& path)
{
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    WCHAR name[MAX_PATH];
    for (DWORD i = 0;; ++i) {
        // The length is both input and output: capacity going in, characters without the NUL
        // coming out. It must be reset on each pass, or a short name would leave too little room
        // for the next one.
        DWORD length = MAX_PATH;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

// One device of a set: a device of the bus, or one the registry's Enum key records.
struct Device {
    std::u16string instance;  // below the Enum key, or the bus device's instance id
    bool onBus = false;
    std::u16string hardwareIds;    // a bus device's, double-NUL
    std::string descriptionFile;   // the bus description by which the machine knows the device
};

// What an HDEVINFO points to. DevInst is an index into the vector, so entries must not be moved or
// erased while a caller holds the set.
struct DeviceSet {
    std::vector<Device> devices;
};

// The one interface class that SetupDiGetClassDevsW accepts when DIGCF_ALLCLASSES is not given.
const GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The name Windows gives a USB device whose own driver gives it none.
constexpr char16_t kBusDeviceDescription[] = u"USB Printing Support";

bool SameGuid(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}

// Reads the "Present" value of a registry device. A missing key, a missing value or one too large
// for a DWORD gives 0, so the device counts as detached.
DWORD PresentValue(const std::u16string& instance)
{
    DWORD present = 0, size = sizeof present, type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kEnumKey) + u"\\" + instance).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return 0;
    if (RegQueryValueExW(key, u"Present", nullptr, &type, reinterpret_cast<LPBYTE>(&present), &size) != ERROR_SUCCESS)
        present = 0;
    RegCloseKey(key);
    return present;
}

// Swaps the lock suffix at the end of the lock path for the description suffix. The path must end
// in the lock suffix, because its length is cut off without a check.
std::string DescriptionFile(const qvplat::usb::BusDevice& bus)
{
    const std::string lock = qvusbbus::kLockSuffix;
    return bus.lockPath.substr(0, bus.lockPath.size() - lock.size()) + qvusbbus::kDescriptionSuffix;
}

// Lists the bus afresh instead of using the set, whose snapshot may be older than the last plug or
// unplug. A device no longer listed counts as detached.
bool IsBusDeviceAttached(const std::string& descriptionFile)
{
    for (const qvplat::usb::BusDevice& bus : qvplat::usb::ListBusDevices())
        if (DescriptionFile(bus) == descriptionFile) return bus.present;
    return false;
}

// Every device of the bus is a USB device: attached ones are present, detached ones stay known.
void AddBusDevices(DeviceSet& set, bool presentOnly)
{
    for (const qvplat::usb::BusDevice& bus : qvplat::usb::ListBusDevices()) {
        if (presentOnly && !bus.present) continue;
        char id[32];
        // Ids are padded to four hex digits: vendor 0x1234 and product 0xAB give
        // "USB\VID_1234&PID_00AB", 21 characters plus the NUL.
        std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", bus.vendorId, bus.productId);
        Device device;
        device.onBus = true;
        // One NUL ends the single id and the second ends the REG_MULTI_SZ list. They are appended
        // one by one because they must count in the string's size, which GiveProperty uses as the
        // data length.
        device.hardwareIds = qv::Utf16FromUtf8(id) + u'\0' + u'\0';
        // A device without a serial number gets "0" as its last part, so the instance id still has
        // the three-part form of a registry path below Enum.
        device.instance = qv::Utf16FromUtf8(std::string(id) + "\\" + (bus.serial.empty() ? "0" : bus.serial));
        device.descriptionFile = DescriptionFile(bus);
        set.devices.push_back(std::move(device));
    }
}

DeviceSet* SetOf(HDEVINFO set) { return set != nullptr && set != INVALID_HANDLE_VALUE_DEVINFO ? static_cast<DeviceSet*>(set) : nullptr; }

// Turns the handle and DevInst back into a device, setting the last error on failure so that
// callers can just return FALSE. The pointer refers into the set and lives only as long as the set
// does.
const Device* DeviceOf(HDEVINFO set, PSP_DEVINFO_DATA data)
{
    DeviceSet* devices = SetOf(set);
    if (devices == nullptr || data == nullptr || data->DevInst >= devices->devices.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &devices->devices[data->DevInst];
}

// A property of a bus device, with the registry's two-call rules.
BOOL GiveProperty(const std::u16string& value, DWORD valueType, LPDWORD type, LPBYTE buffer, DWORD size, LPDWORD required)
{
    // Sizes are in bytes and cover the NULs held in the value. A 21-character hardware id with its
    // two NULs is 23 units, so 46 bytes.
    const DWORD length = static_cast<DWORD>(value.size() * sizeof(WCHAR));
    if (type != nullptr) *type = valueType;
    // Type and size are stored before the buffer is checked, so a first call with a null buffer
    // fails but still learns how much to allocate.
    if (required != nullptr) *required = length;
    if (buffer == nullptr || size < length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, value.data(), length);
    return TRUE;
}

}  // namespace

QVAPI BOOL SetupCopyOEMInfW(LPCWSTR sourceInf, LPCWSTR mediaLocation, DWORD mediaType, DWORD copyStyle,
                            LPWSTR destinationName, DWORD destinationSize, LPDWORD requiredSize, LPWSTR* component)
{
    Record("SetupCopyOEMInfW " + Utf8(sourceInf) + " media=" + Utf8(mediaLocation) + " type=" +
           std::to_string(mediaType) + " style=" + std::to_string(copyStyle));
    if (sourceInf == nullptr || GetFileAttributesW(sourceInf) == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const std::u16string folder = InfFolder();
    CreateDirectoryW(folder.c_str(), nullptr);
    // A package already copied keeps its name.
    std::u16string target;
    // Tries oem0.inf, oem1.inf and so on, and stops at the first number that is free or already
    // holds the same bytes.
    for (int n = 0; n < 10000 && target.empty(); ++n) {
        std::u16string candidate = folder + u"\\oem" + qv::Utf16FromUtf8(std::to_string(n)) + u".inf";
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) {
            // TRUE makes the copy fail if the name was taken since the check above, so another
            // package is not overwritten.
            if (!CopyFileW(sourceInf, candidate.c_str(), TRUE)) return FALSE;
            target = candidate;
        } else if (SameBytes(candidate.c_str(), sourceInf)) {
            target = candidate;
        }
    }
    if (target.empty()) {
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    // Counts the NUL and is set even when the buffer proves too small. The package is already in
    // place by then; a retry with a larger buffer finds identical bytes and gets the same name.
    if (requiredSize != nullptr) *requiredSize = static_cast<DWORD>(target.size() + 1);
    if (destinationName != nullptr) {
        if (destinationSize < target.size() + 1) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        lstrcpyW(destinationName, target.c_str());
        // Points into the caller's buffer, just past the folder and its backslash. For
        // "C:\Windows\Inf\oem3.inf" the folder has 14 characters, so the component starts at index
        // 15 with "oem3.inf".
        if (component != nullptr) *component = destinationName + folder.size() + 1;
    }
    return TRUE;
}

QVAPI BOOL SetupUninstallOEMInfW(LPCWSTR infFileName, DWORD flags, PVOID)
{
    Record("SetupUninstallOEMInfW " + Utf8(infFileName) + " flags=" + std::to_string(flags));
    // Takes a bare file name, as the Inf folder is put in front of it below.
    if (infFileName == nullptr || qv_wcschr(infFileName, u'\\') != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string path = InfFolder() + u"\\" + infFileName;
    if (!DeleteFileW(path.c_str())) return FALSE;
    // Swaps the last four characters for the precompiled file's extension, so "oem3.inf" leads to
    // "oem3.pnf". That file may not exist, so the result of deleting it is ignored.
    std::u16string pnf = path.substr(0, path.size() - (path.size() >= 4 ? 4 : 0)) + u".pnf";
    DeleteFileW(pnf.c_str());
    return TRUE;
}

QVAPI HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND, DWORD flags)
{
    Record("SetupDiGetClassDevsW enumerator=" + Utf8(enumerator) + " flags=" + std::to_string(flags));
    const bool all = (flags & DIGCF_ALLCLASSES) != 0;
    // Without DIGCF_ALLCLASSES the call needs both DIGCF_DEVICEINTERFACE and the USB device
    // interface class; other requests are refused before a set is allocated.
    if (!all && (classGuid == nullptr || !(flags & DIGCF_DEVICEINTERFACE) || !SameGuid(*classGuid, kUsbDeviceInterface))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE_DEVINFO;
    }
    auto* set = new DeviceSet;
    // Bus devices go in first, so the duplicate check below drops a registry record of the same
    // device and the live bus entry wins.
    AddBusDevices(*set, (flags & DIGCF_PRESENT) != 0);
    // An interface request walks only the USB branch of Enum, while an all-classes request walks
    // every enumerator found there.
    std::vector<std::u16string> enumerators = all ? SubKeys(HKEY_LOCAL_MACHINE, kEnumKey) : std::vector<std::u16string>{u"USB"};
    for (const std::u16string& bus : enumerators) {
        const std::u16string busPath = std::u16string(kEnumKey) + u"\\" + bus;
        for (const std::u16string& device : SubKeys(HKEY_LOCAL_MACHINE, busPath)) {
            for (const std::u16string& instance : SubKeys(HKEY_LOCAL_MACHINE, busPath + u"\\" + device)) {
                std::u16string path = bus + u"\\" + device + u"\\" + instance;
                if ((flags & DIGCF_PRESENT) && PresentValue(path) == 0) continue;
                bool known = false;
                // Registry key names ignore case, so the instance paths are compared the same way.
                for (const Device& device : set->devices) known = known || qv::EqualsNoCase(device.instance, path);
                if (known) continue;
                Device device;
                device.instance = path;
                set->devices.push_back(std::move(device));
            }
        }
    }
    return set;
}

// Callers count the index up from 0 until ERROR_NO_MORE_ITEMS: with three devices, 0 to 2 succeed
// and 3 ends the loop. Only DevInst is written, and the later calls need nothing else from the
// structure.
QVAPI BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data)
{
    DeviceSet* devices = SetOf(set);
    if (devices == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (index >= devices->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->DevInst = index;
    return TRUE;
}

QVAPI BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, LPDWORD type,
                                             LPBYTE buffer, DWORD size, LPDWORD required)
{
    const Device* device = DeviceOf(set, data);
    if (device == nullptr) return FALSE;
    const std::u16string* instance = &device->instance;
    // Only the description and the hardware ids are supported; other properties fail alike for bus
    // and registry devices.
    LPCWSTR value = property == SPDRP_DEVICEDESC ? u"DeviceDesc" : property == SPDRP_HARDWAREID ? u"HardwareID" : nullptr;
    if (value == nullptr) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (device->onBus)
        return property == SPDRP_HARDWAREID
                   ? GiveProperty(device->hardwareIds, REG_MULTI_SZ, type, buffer, size, required)
                   : GiveProperty(std::u16string(kBusDeviceDescription) + u'\0', REG_SZ, type, buffer, size, required);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kEnumKey) + u"\\" + *instance).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    DWORD valueType = 0, length = 0;
    LSTATUS status = RegQueryValueExW(key, value, nullptr, &valueType, nullptr, &length);
    // Data is fetched only when it fits. A short buffer thus keeps the status at success and
    // reaches the ERROR_INSUFFICIENT_BUFFER branch below with the size reported, instead of ending
    // as ERROR_INVALID_DATA.
    if (status == ERROR_SUCCESS && buffer != nullptr && size >= length)
        status = RegQueryValueExW(key, value, nullptr, &valueType, buffer, &length);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (type != nullptr) *type = valueType;
    if (required != nullptr) *required = length;
    if (buffer == nullptr || size < length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

// Acts on the bus description or the registry, not on the set. The entry stays in the snapshot, so
// the DevInst values of the other devices remain valid while a caller loops and removes.
QVAPI BOOL SetupDiRemoveDevice(HDEVINFO set, PSP_DEVINFO_DATA data)
{
    const Device* device = DeviceOf(set, data);
    if (device == nullptr) return FALSE;
    const std::u16string* instance = &device->instance;
    Record("SetupDiRemoveDevice " + qv::Utf8FromUtf16(*instance));
    if (device->onBus) {
        // The machine forgets a detached device; an attached one is found again at once, as a
        // rescan of the bus would find it.
        if (!IsBusDeviceAttached(device->descriptionFile)) std::remove(device->descriptionFile.c_str());
        return TRUE;
    }
    // Deletes the instance key with everything below it. Registry calls return their error instead
    // of setting it, so it is passed on through SetLastError.
    LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kEnumKey) + u"\\" + *instance).c_str());
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    return TRUE;
}

QVAPI BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    DeviceSet* devices = SetOf(set);
    if (devices == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Frees the devices too, so pointers obtained from DeviceOf end here.
    delete devices;
    return TRUE;
}
