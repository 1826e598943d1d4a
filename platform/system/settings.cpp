// The machine settings of the system root (<root>/.qv/system.ini), cached and reread whenever
// the file changes.
#include "qvplat/settings.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <mutex>

#include "qvplat/inifile.h"
#include "qvplat/sysroot.h"
#include "qvutf16.h"

namespace qvplat {
namespace {

constexpr char16_t kSection[] = u"System";

// What identifies one version of the file: a rewrite renames a new file over it, which changes
// the inode even when size and time stay the same.
struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};
    bool operator==(const Stamp& other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

Stamp StampOf(const std::string& path)
{
    Stamp stamp;
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        stamp.exists = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.modified = info.st_mtim;
    }
    return stamp;
}

// File times advance in coarse steps, so two rewrites of the same size within one step look
// alike; a file changed in the last second is read again at every look-up.
bool SettledSince(const Stamp& stamp)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return stamp.exists ? now.tv_sec - stamp.modified.tv_sec >= 2 : true;
}

struct Cache {
    std::string path;
    Stamp stamp;
    std::string bytes;
    ini::Document document;
};

std::mutex gCacheLock;
Cache& gCache = *new Cache;

std::string SettingsPath() { return SysRootFile(".qv/system.ini"); }

}  // namespace

std::string SystemSetting(const std::string& key, const std::string& defaultValue)
{
    const std::string path = SettingsPath();
    std::lock_guard<std::mutex> hold(gCacheLock);
    Stamp stamp = StampOf(path);
    if (path != gCache.path || !(stamp == gCache.stamp) || !SettledSince(stamp)) {
        std::string bytes;
        // A file that vanished between stat and read reads as empty: every setting has a default.
        ini::ReadHostFile(path, bytes);
        if (path != gCache.path || bytes != gCache.bytes)
            gCache.document = ini::Document::Parse(qv::Utf16FromUtf8(bytes));
        gCache.path = path;
        gCache.stamp = stamp;
        gCache.bytes = std::move(bytes);
    }
    std::optional<std::u16string> value = gCache.document.Value(kSection, qv::Utf16FromUtf8(key));
    return value ? qv::Utf8FromUtf16(*value) : defaultValue;
}

long SystemSettingInt(const std::string& key, long defaultValue)
{
    std::string text = SystemSetting(key, "");
    if (text.empty()) return defaultValue;
    char* end = nullptr;
    errno = 0;
    long value = strtol(text.c_str(), &end, 0);
    // A value that is not wholly a number is a mistake in the file, not a number to guess at.
    if (errno != 0 || end == text.c_str() || *end != 0) return defaultValue;
    return value;
}

bool SetSystemSetting(const std::string& key, const std::string& value)
{
    std::u16string wideKey(ini::Trim(qv::Utf16FromUtf8(key)));
    if (wideKey.empty() || key.find_first_of("=[];\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        return false;
    const std::string path = SettingsPath();
    MakeOwnFolder(path.substr(0, path.rfind('/')));
    DWORD error = ini::UpdateHostFile(path, [&](std::string& bytes, bool) {
        ini::Document document = ini::Document::Parse(qv::Utf16FromUtf8(bytes));
        document.SetValue(kSection, wideKey, qv::Utf16FromUtf8(value));
        bytes = qv::Utf8FromUtf16(document.Serialize());
        return true;
    });
    return error == ERROR_SUCCESS;
}

}  // namespace qvplat
