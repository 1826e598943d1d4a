#include "bus.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qvplat/sysroot.h"
#include "qvusbbus.h"
#include "qvwstr.h"

namespace qvplat::usb {
namespace {

bool ParseHex(const std::string& text, size_t digits, uint64_t& value)
{
    if (text.size() != digits) return false;
    value = 0;
    for (char c : text) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        value = value << 4 | static_cast<uint64_t>(d);
    }
    return true;
}

bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    return end != nullptr && *end == 0 && value <= max;
}

bool IsPrintableAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// A description is outside input: a malformed one is skipped, never half used.
bool ReadDescription(const std::filesystem::path& file, BusDevice& device)
{
    std::ifstream in(file);
    if (!in) return false;
    bool haveClass = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        unsigned long number = 0;
        if (key == "InterfaceClass") {
            haveClass = ParseGuid(value, device.interfaceClass);
            if (!haveClass) return false;
        } else if (key == "InterfacePath") {
            if (value.size() >= MAX_PATH || !IsPrintableAscii(value)) return false;
            device.interfacePath = qv::Utf16FromUtf8(value);
        } else if (key == "VendorId") {
            if (!ParseNumber(value, 0xFFFF, number)) return false;
            device.vendorId = static_cast<USHORT>(number);
        } else if (key == "ProductId") {
            if (!ParseNumber(value, 0xFFFF, number)) return false;
            device.productId = static_cast<USHORT>(number);
        } else if (key == "Serial") {
            if (value.size() > 126 || !IsPrintableAscii(value)) return false;
            device.serial = value;
        } else if (key == "MaxTransferSize") {
            if (!ParseNumber(value, qvusbbus::kMaxPayload, number) || number == 0) return false;
            device.maxTransferSize = static_cast<ULONG>(number);
        }
    }
    if (device.maxTransferSize == 0) device.maxTransferSize = qvusbbus::kDefaultMaxTransferSize;
    return haveClass && !device.interfacePath.empty();
}

// The serving process keeps the description locked; a socket left by a process that died is
// not a device.
bool Served(const std::filesystem::path& description)
{
    int fd = open(description.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

}  // namespace

bool ParseGuid(const std::string& text, GUID& guid)
{
    std::string body = text;
    if (body.size() == 38 && body.front() == '{' && body.back() == '}') body = body.substr(1, 36);
    if (body.size() != 36 || body[8] != '-' || body[13] != '-' || body[18] != '-' || body[23] != '-') return false;
    uint64_t a, b, c, d, e;
    if (!ParseHex(body.substr(0, 8), 8, a) || !ParseHex(body.substr(9, 4), 4, b) ||
        !ParseHex(body.substr(14, 4), 4, c) || !ParseHex(body.substr(19, 4), 4, d) ||
        !ParseHex(body.substr(24, 12), 12, e))
        return false;
    guid.Data1 = static_cast<DWORD>(a);
    guid.Data2 = static_cast<WORD>(b);
    guid.Data3 = static_cast<WORD>(c);
    guid.Data4[0] = static_cast<BYTE>(d >> 8);
    guid.Data4[1] = static_cast<BYTE>(d);
    for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<BYTE>(e >> (8 * (5 - i)));
    return true;
}

std::vector<BusDevice> ListBusDevices()
{
    std::vector<std::pair<unsigned long, BusDevice>> found;
    std::filesystem::path folder = SysRootFile(qvusbbus::kBusFolder);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::filesystem::path& file = entry.path();
        if (file.extension() != qvusbbus::kDescriptionSuffix) continue;
        unsigned long slot = 0;
        if (!ParseNumber(file.stem().string(), 0xFFFF, slot)) continue;
        BusDevice device;
        if (!ReadDescription(file, device)) continue;
        std::string base = (folder / file.stem()).string();
        device.socketPath = base + qvusbbus::kSocketSuffix;
        device.lockPath = base + qvusbbus::kLockSuffix;
        struct stat info;
        device.present = stat(device.socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && Served(file);
        found.emplace_back(slot, std::move(device));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<BusDevice> devices;
    for (auto& item : found) devices.push_back(std::move(item.second));
    return devices;
}

bool FindBusDevice(const std::u16string& path, BusDevice& device)
{
    for (BusDevice& candidate : ListBusDevices()) {
        if (qv::EqualsNoCase(candidate.interfacePath, path)) {
            device = std::move(candidate);
            return true;
        }
    }
    return false;
}

}  // namespace qvplat::usb
