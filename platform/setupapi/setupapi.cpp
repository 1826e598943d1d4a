// Driver packages in the Windows "Inf" folder and the registry's device list (see setupapi.h).
#include "setupapi.h"

#include <cstdio>
#include <string>
#include <vector>

#include "qvplat/sysroot.h"
#include "windows.h"

namespace {

constexpr char16_t kEnumKey[] = u"SYSTEM\\CurrentControlSet\\Enum";

void Record(const std::string& line)
{
    FILE* log = std::fopen(qvplat::SysRootFile(".qv/setupapi.log").c_str(), "a");
    if (log == nullptr) return;
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
}

std::string Utf8(LPCWSTR text) { return text != nullptr ? qv::Utf8FromUtf16(text) : std::string("(null)"); }

std::u16string InfFolder()
{
    WCHAR windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::u16string(windows) + u"\\Inf";
}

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

std::vector<std::u16string> SubKeys(HKEY root, const std::u16string& path)
{
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    WCHAR name[MAX_PATH];
    for (DWORD i = 0;; ++i) {
        DWORD length = MAX_PATH;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

struct DeviceSet {
    std::vector<std::u16string> instances;  // key paths below the Enum key
};

const GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

bool SameGuid(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}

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

DeviceSet* SetOf(HDEVINFO set) { return set != nullptr && set != INVALID_HANDLE_VALUE_DEVINFO ? static_cast<DeviceSet*>(set) : nullptr; }

const std::u16string* InstanceOf(HDEVINFO set, PSP_DEVINFO_DATA data)
{
    DeviceSet* devices = SetOf(set);
    if (devices == nullptr || data == nullptr || data->DevInst >= devices->instances.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &devices->instances[data->DevInst];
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
    for (int n = 0; n < 10000 && target.empty(); ++n) {
        std::u16string candidate = folder + u"\\oem" + qv::Utf16FromUtf8(std::to_string(n)) + u".inf";
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) {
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
    if (requiredSize != nullptr) *requiredSize = static_cast<DWORD>(target.size() + 1);
    if (destinationName != nullptr) {
        if (destinationSize < target.size() + 1) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        lstrcpyW(destinationName, target.c_str());
        if (component != nullptr) *component = destinationName + folder.size() + 1;
    }
    return TRUE;
}

QVAPI BOOL SetupUninstallOEMInfW(LPCWSTR infFileName, DWORD flags, PVOID)
{
    Record("SetupUninstallOEMInfW " + Utf8(infFileName) + " flags=" + std::to_string(flags));
    if (infFileName == nullptr || qv_wcschr(infFileName, u'\\') != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string path = InfFolder() + u"\\" + infFileName;
    if (!DeleteFileW(path.c_str())) return FALSE;
    std::u16string pnf = path.substr(0, path.size() - (path.size() >= 4 ? 4 : 0)) + u".pnf";
    DeleteFileW(pnf.c_str());
    return TRUE;
}

QVAPI HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND, DWORD flags)
{
    Record("SetupDiGetClassDevsW enumerator=" + Utf8(enumerator) + " flags=" + std::to_string(flags));
    const bool all = (flags & DIGCF_ALLCLASSES) != 0;
    if (!all && (classGuid == nullptr || !(flags & DIGCF_DEVICEINTERFACE) || !SameGuid(*classGuid, kUsbDeviceInterface))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE_DEVINFO;
    }
    auto* set = new DeviceSet;
    std::vector<std::u16string> enumerators = all ? SubKeys(HKEY_LOCAL_MACHINE, kEnumKey) : std::vector<std::u16string>{u"USB"};
    for (const std::u16string& bus : enumerators) {
        const std::u16string busPath = std::u16string(kEnumKey) + u"\\" + bus;
        for (const std::u16string& device : SubKeys(HKEY_LOCAL_MACHINE, busPath)) {
            for (const std::u16string& instance : SubKeys(HKEY_LOCAL_MACHINE, busPath + u"\\" + device)) {
                std::u16string path = bus + u"\\" + device + u"\\" + instance;
                if ((flags & DIGCF_PRESENT) && PresentValue(path) == 0) continue;
                set->instances.push_back(path);
            }
        }
    }
    return set;
}

QVAPI BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data)
{
    DeviceSet* devices = SetOf(set);
    if (devices == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (index >= devices->instances.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->DevInst = index;
    return TRUE;
}

QVAPI BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, LPDWORD type,
                                             LPBYTE buffer, DWORD size, LPDWORD required)
{
    const std::u16string* instance = InstanceOf(set, data);
    if (instance == nullptr) return FALSE;
    LPCWSTR value = property == SPDRP_DEVICEDESC ? u"DeviceDesc" : property == SPDRP_HARDWAREID ? u"HardwareID" : nullptr;
    if (value == nullptr) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kEnumKey) + u"\\" + *instance).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    DWORD valueType = 0, length = 0;
    LSTATUS status = RegQueryValueExW(key, value, nullptr, &valueType, nullptr, &length);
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

QVAPI BOOL SetupDiRemoveDevice(HDEVINFO set, PSP_DEVINFO_DATA data)
{
    const std::u16string* instance = InstanceOf(set, data);
    if (instance == nullptr) return FALSE;
    Record("SetupDiRemoveDevice " + qv::Utf8FromUtf16(*instance));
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
    delete devices;
    return TRUE;
}
