// The Windows system libraries whose functions live in the platform library itself. Callers
// load them by name ("Shell32.dll", "kernel32") and bind entries with GetProcAddress; when no
// file of that name is installed in the searched folders, the name answers with the platform
// library, so a test root can still provide its own stand-in in the system folder.
#include <algorithm>

#include "loader.h"
#include "qvplat/sysroot.h"
#include "qvutf16.h"

namespace qvloader {

namespace {

// Entries of the platform library that Windows callers bind by ordinal (shell32's numbering).
// Kept inside rather than exported as QV_ORDINAL_TABLE_SYMBOL: a second exported table of that
// name would clash with a module's own under the address sanitizer's one-definition check.
const QV_ORDINAL_EXPORT kPlatformOrdinals[] = {
    {680, "IsUserAnAdmin"},
    {0, nullptr},
};

constexpr std::u16string_view kPlatformModules[] = {
    u"kernel32.dll", u"kernelbase.dll", u"user32.dll",   u"gdi32.dll",    u"advapi32.dll",
    u"shell32.dll",  u"shlwapi.dll",    u"comctl32.dll", u"compstui.dll", u"winspool.drv",
    u"setupapi.dll", u"ws2_32.dll",     u"iphlpapi.dll", u"winusb.dll",   u"cfgmgr32.dll",
};

}  // namespace

bool IsPlatformModuleName(std::u16string_view windowsName)
{
    size_t cut = windowsName.find_last_of(u"\\/");
    if (cut != std::u16string_view::npos) {
        // Callers also name them by their place: "C:\Windows\System32\setupapi.dll".
        std::string folder = qvplat::HostPath(std::u16string(windowsName.substr(0, cut)));
        std::string systemFolder = qvplat::HostPath(u"C:\\Windows\\System32");
        if (folder.empty() || !qv::EqualsNoCase(qv::Utf16FromUtf8(AbsoluteHostPath(folder)),
                                                qv::Utf16FromUtf8(AbsoluteHostPath(systemFolder))))
            return false;
        windowsName.remove_prefix(cut + 1);
    } else if (HasPath(windowsName)) {
        return false;
    }
    std::u16string name(windowsName);
    if (name.find(u'.') == std::u16string::npos) name += u".dll";
    return std::any_of(std::begin(kPlatformModules), std::end(kPlatformModules),
                       [&](std::u16string_view known) { return qv::EqualsNoCase(known, name); });
}

const QV_ORDINAL_EXPORT* PlatformOrdinals()
{
    return kPlatformOrdinals;
}

HMODULE PlatformBase()
{
    return ImageContaining(reinterpret_cast<const void*>(&PlatformBase)).base;
}

std::string PlatformPath()
{
    return ImageContaining(reinterpret_cast<const void*>(&PlatformBase)).hostPath;
}

}  // namespace qvloader
