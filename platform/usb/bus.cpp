#include "bus.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "qvplat/sysroot.h"
#include "qvusbbus.h"
#include "qvwstr.h"
#include "qvutf16.h"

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
bool Served(int description)
{
    if (description < 0) return false;
    if (flock(description, LOCK_SH | LOCK_NB) == 0) {
        flock(description, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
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

namespace {

// A description read from the bus folder, kept open to ask for its serving process's lock.
struct FolderEntry {
    unsigned long slot = 0;
    BusDevice device;  // `present`: the socket exists
    int description = -1;
};

void CloseEntries(std::vector<FolderEntry>& entries)
{
    for (FolderEntry& entry : entries)
        if (entry.description >= 0) close(entry.description);
    entries.clear();
}

// The bus folder read in full: every well-formed description with its socket's presence, but not
// yet whether a live process serves it.
std::vector<FolderEntry> ScanFolder(const std::filesystem::path& folder)
{
    std::vector<FolderEntry> found;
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
        device.present = stat(device.socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
        const int description = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        found.push_back({slot, std::move(device), description});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
    return found;
}

// Every command lists the bus three times (the list's size, the list, the open), so the folder's
// last reading is kept while an inotify watch on the folder reports no change to descriptions
// or sockets. Whether a serving process still holds a description is asked on every listing:
// a process that dies changes no file.
class FolderCache {
public:
    ~FolderCache() { Forget(); }

    std::vector<BusDevice> Devices()
    {
        std::lock_guard<std::mutex> hold(lock_);
        const std::string& folder = Folder();
        // Under the watch the folder itself is known until it goes or moves (events say so).
        const bool watched = notify_ >= 0 && folder == folder_;
        const bool unchanged = watched && Unchanged();
        if (!watched || gone_) {
            struct stat info;
            if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                Forget();
                return {};
            }
            if (folder != folder_ || info.st_dev != device_ || info.st_ino != inode_ || gone_) {
                Forget();
                Watch(folder, info);
            }
        }
        if (!unchanged) {
            // The watch is in place before the reading, so a change during it shows next time.
            CloseEntries(entries_);
            entries_ = ScanFolder(folder);
            read_ = watch_ >= 0;
        }
        std::vector<BusDevice> devices;
        for (const FolderEntry& entry : entries_) {
            devices.push_back(entry.device);
            devices.back().present = entry.device.present && Served(entry.description);
        }
        if (watch_ < 0) CloseEntries(entries_);
        return devices;
    }

private:
    // The bus folder of the system root, or the process's own bus. Both follow the environment
    // (QV_SYSROOT, QV_USB_BUS), which a process may change; working the folder out anew (and
    // making sure of its folders) on every listing costs a command several file-system calls.
    const std::string& Folder()
    {
        const char* configured = getenv("QV_SYSROOT");
        const char* own = getenv(qvusbbus::kBusVariable);
        const std::string key = std::string(configured != nullptr ? configured : "") + '\n' + (own != nullptr ? own : "");
        if (!busFolder_.empty() && key == rootKey_) return busFolder_;
        rootKey_ = key;
        busFolder_ = qvusbbus::BusFolder(SysRoot());
        return busFolder_;
    }
    void Watch(const std::string& folder, const struct stat& info)
    {
        notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notify_ < 0) return;
        constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                      IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
        watch_ = inotify_add_watch(notify_, folder.c_str(), kChanges);
        if (watch_ < 0) {
            Forget();
            return;
        }
        folder_ = folder;
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
    void Forget()
    {
        if (notify_ >= 0) close(notify_);
        notify_ = watch_ = -1;
        gone_ = false;
        folder_.clear();
        device_ = 0;
        inode_ = 0;
        read_ = false;
        CloseEntries(entries_);
    }
    // Whether the kept reading still holds: the folder was read under the watch and no event
    // but the open locks' came since.
    bool Unchanged()
    {
        if (notify_ < 0) return false;
        bool unchanged = read_;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t got = read(notify_, events, sizeof(events));
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    unchanged = false;
                    gone_ = gone_ || (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
                    continue;
                }
                const std::string name = event->len > 0 ? event->name : "";
                const std::string lock = qvusbbus::kLockSuffix;
                const bool lockFile = name.size() >= lock.size() && name.compare(name.size() - lock.size(), lock.size(), lock) == 0;
                if (!lockFile) unchanged = false;
            }
        }
        return unchanged;
    }

    std::mutex lock_;
    std::string folder_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int notify_ = -1;
    int watch_ = -1;
    bool read_ = false;
    bool gone_ = false;  // the watched folder went, moved or lost its watch
    std::string rootKey_;
    std::string busFolder_;
    std::vector<FolderEntry> entries_;
};

}  // namespace

std::vector<BusDevice> ListBusDevices()
{
    static FolderCache* cache = new FolderCache;
    return cache->Devices();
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
