// A setup disk in a fresh system root: the wizard library, the setup-support fixture and a setup
// information file in C:\Setup, as a setup host finds them.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include "sysroot_fixture.h"
#include "windows.h"
#include "winreg.h"

namespace qvtest {

// A device as the device manager lists it: its description, hardware ids (a double-NUL list)
// and whether it is present.
inline void PlantDevice(const std::u16string& instance, const std::u16string& description, const std::u16string& ids,
                        DWORD present)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (u"SYSTEM\\CurrentControlSet\\Enum\\" + instance).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"DeviceDesc", 0, REG_SZ, reinterpret_cast<const BYTE*>(description.c_str()),
                   static_cast<DWORD>((description.size() + 1) * 2));
    RegSetValueExW(key, u"HardwareID", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(ids.data()),
                   static_cast<DWORD>(ids.size() * 2));
    RegSetValueExW(key, u"Present", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&present), sizeof present);
    RegCloseKey(key);
}

// The restart queue as the registry holds it: pairs of "\\??\\" source and target, NUL-separated.
inline std::u16string PendingRenames()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return {};
    WCHAR value[4096] = {};
    DWORD size = sizeof value - 4, type = 0;
    RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    return std::u16string(value, size / sizeof(WCHAR));
}

class SetupDiskTest : public SysRootTest {
protected:
    void SetUp() override
    {
        disk_ = std::filesystem::path(root_.Path()) / "c" / "Setup";
        std::filesystem::create_directories(disk_);
        for (const char* module : {"QVSetupW.so", "VLPSSUPW64.so"})
            std::filesystem::copy_file(std::filesystem::path(BinDir()) / module, disk_ / module,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override
    {
        if (wizard_ != nullptr) FreeLibrary(wizard_);
    }
    void WriteDiskFile(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories((disk_ / name).parent_path());
        std::ofstream(disk_ / name, std::ios::binary) << text;
    }
    // The built port monitors with the libraries they load and their port dialogs, under their
    // Windows names, in `folder` of the disk (where the engine information file's monitor entries
    // find them).
    void PlaceBuiltMonitors(const std::string& folder)
    {
        Place(folder, {{"ZNT25PM", "ZNT25PM.dll"}, {"ZNT26PM", "ZNT26PM.dll"}, {"ZNT25PMUI", "ZNT25PMUI64.dll"},
                       {"ZNT26PMUI", "ZNT26PMUI64.dll"}, {"ZMC25CT64", "ZMC25CT64.dll"}, {"ZMC26CT64", "ZMC26CT64.dll"},
                       {"ZNT25PM_RT64", "ZNT25PM_RT64.dll"}, {"ZNT26PM_RT64", "ZNT26PM_RT64.dll"}});
    }
    // The built printer driver: its graphics and its user-interface library.
    void PlaceBuiltDriver(const std::string& folder)
    {
        Place(folder, {{"ZNT25GD", "ZNT25GD.dll"}, {"ZNT25UI", "ZNT25UI.dll"}});
    }
    // The option-service programs of the engine information file: the printer's in the driver
    // folder, the USB monitor's in the monitor folder. Each is the service of its file name.
    void PlaceOptionServices()
    {
        for (const auto& [folder, name] :
             {std::pair("Disk1/Driver", "QvOptionService.exe"), std::pair("Disk1/Monitor", "QvUsbOption.exe")}) {
            std::filesystem::create_directories(disk_ / folder);
            std::filesystem::copy_file(std::filesystem::path(BinDir()) / "QvOptionService", disk_ / folder / name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    void Place(const std::string& folder, std::initializer_list<std::pair<const char*, const char*>> files)
    {
        std::filesystem::create_directories(disk_ / folder);
        for (const auto& [built, name] : files)
            std::filesystem::copy_file(std::filesystem::path(BinDir()) / (std::string(built) + ".so"), disk_ / folder / name,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    HMODULE Wizard()
    {
        if (wizard_ == nullptr) wizard_ = LoadLibraryW(u"C:\\Setup\\QVSetupW.dll");
        return wizard_;
    }

    std::filesystem::path disk_;
    HMODULE wizard_ = nullptr;
};

}  // namespace qvtest
