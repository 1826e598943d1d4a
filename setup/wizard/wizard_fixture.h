// A setup disk in a fresh system root: the wizard library, the setup-support fixture and a setup
// information file in C:\Setup, as a setup host finds them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "sysroot_fixture.h"
#include "windows.h"

namespace qvtest {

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
    HMODULE Wizard()
    {
        if (wizard_ == nullptr) wizard_ = LoadLibraryW(u"C:\\Setup\\QVSetupW.dll");
        return wizard_;
    }

    std::filesystem::path disk_;
    HMODULE wizard_ = nullptr;
};

}  // namespace qvtest
