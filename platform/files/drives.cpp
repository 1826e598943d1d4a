// The drives of the system root: a drive is a one-letter folder of the root ("<root>/c" is C:),
// Z: is the host's "/". A removable drive without a medium is named by the root's setting
// "DrivesWithoutMedium" (letters, e.g. "AD"): it is listed but not ready. A drive's volume label
// is the setting "VolumeLabel<letter>" (e.g. "VolumeLabelC"), empty by default.
#include <sys/stat.h>

#include <string>

#include "diskfile.h"
#include "qvplat/boundary.h"
#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "qvutf16.h"

namespace qvplat::files {

bool DriveWithoutMedium(char16_t letter)
{
    if (letter >= u'a' && letter <= u'z') letter = char16_t(letter - 32);
    if (letter < u'A' || letter > u'Z') return false;
    for (char c : SystemSetting("DrivesWithoutMedium", ""))
        if ((c & ~0x20) == char(letter)) return true;
    return false;
}

}  // namespace qvplat::files

using namespace qvplat;
using namespace qvplat::files;

namespace {

bool DriveFolderExists(char letter)
{
    if (letter == 'Z') return true;
    struct stat info;
    const std::string folder = SysRoot() + "/" + char(letter + 32);
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The drive letter of a root path "X:\" (or "X:"), upper case; 0 for anything else.
char DriveOfRoot(LPCWSTR root)
{
    if (root == nullptr) return 0;
    std::u16string text(root);
    if (text.size() < 2 || text.size() > 3 || text[1] != u':' || (text.size() == 3 && text[2] != u'\\')) return 0;
    const char16_t c = text[0] >= u'a' && text[0] <= u'z' ? char16_t(text[0] - 32) : text[0];
    return c >= u'A' && c <= u'Z' ? char(c) : 0;
}

}  // namespace

QVAPI DWORD GetLogicalDrives(void)
try {
    DWORD drives = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (DriveFolderExists(letter) || DriveWithoutMedium(char16_t(letter))) drives |= 1u << (letter - 'A');
    SetLastError(ERROR_SUCCESS);
    return drives;
} catch (...) {
    return qvplat::Failed(DWORD(0));
}

QVAPI BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                                 LPDWORD maximumComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                                 DWORD fileSystemNameSize)
try {
    const char letter = DriveOfRoot(rootPathName);
    if (letter == 0) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (DriveWithoutMedium(char16_t(letter))) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    if (!DriveFolderExists(letter)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    auto copy = [](const std::u16string& text, LPWSTR out, DWORD size) {
        if (out == nullptr) return true;
        if (size <= text.size()) return false;
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = 0;
        return true;
    };
    const std::u16string label = qv::Utf16FromUtf8(SystemSetting(std::string("VolumeLabel") + letter, ""));
    if (!copy(label, volumeName, volumeNameSize) || !copy(u"NTFS", fileSystemName, fileSystemNameSize)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (serialNumber != nullptr) *serialNumber = 0x51564000u + DWORD(letter);
    if (maximumComponentLength != nullptr) *maximumComponentLength = 255;
    if (fileSystemFlags != nullptr) *fileSystemFlags = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}
