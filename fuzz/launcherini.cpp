// The setup launcher's initialisation file as a disk may carry it: read whole, with every line,
// title and command slot kept within what the file gave, and the removal commands looked up.
#include "fuzz_support.h"
#include "launcherini.h"

namespace {

constexpr char16_t kProgram[] = u"\"C:\\QVSetup\\setup.exe\"";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    HKEY key = nullptr;
    QV_FUZZ_EXPECT(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QVMonitor",
                                   0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS);
    const std::u16string command = u"C:\\QVSetup\\uninstall.exe";
    RegSetValueExW(key, u"UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * 2));
    RegCloseKey(key);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QV_FUZZ_EXPECT(qvfuzz::WriteWinFile(u"C:\\QVSetup\\setup.ini", data, size));
    launcher::LauncherIni ini;
    QV_FUZZ_EXPECT(launcher::BuildIniPath(ini, kProgram) == 1);
    QV_FUZZ_EXPECT(launcher::ReadLauncherIni(ini, false) == 1);
    // No line is longer than 256 characters, nor more than the file holds.
    const size_t units = size / 2;
    for (int k = 0; k < launcher::kLanguageCount; ++k) {
        QV_FUZZ_EXPECT(ini.title[k].size() <= launcher::kLineCharacters && ini.title[k].size() <= units);
        QV_FUZZ_EXPECT(ini.titleFont[k].size() <= launcher::kLineCharacters);
        for (int n = 0; n < launcher::kProcessCount; ++n) {
            const std::u16string& slot = ini.processTable[n][k];
            QV_FUZZ_EXPECT(launcher::HasCommand(ini, n, k) == (slot.empty() ? 0 : 1));
            // A completed line adds at most the folder, a backslash, two quotes.
            QV_FUZZ_EXPECT(slot.size() <= launcher::kLineCharacters + ini.programFolder.size() + 3);
        }
        launcher::RefreshUninstallCommand(ini, 6, k, false);
    }
    return 0;
}
