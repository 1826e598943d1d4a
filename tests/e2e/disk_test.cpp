// The setup disk the build lays out: its modules, put into a system folder under the names the
// disk gives them, load there by those names alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "sysroot_fixture.h"
#include "windows.h"
#include "qvutf16.h"

namespace {

namespace fs = std::filesystem;

class SetupDiskFiles : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        system_ = fs::path(root_.Path()) / "c" / "Windows" / "System32";
        fs::create_directories(system_);
    }
    // Copies one disk folder without descending into subfolders; a missing folder throws. The
    // empty default of skip equals no file name, so nothing is left out.
    void Install(const std::string& folder, const std::string& skip = {})
    {
        for (const auto& entry : fs::directory_iterator(fs::path(qvtest::BinDir()) / ".." / "disk" / folder))
            if (entry.path().filename() != skip)
                fs::copy_file(entry.path(), system_ / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    fs::path system_;
};

TEST_F(SetupDiskFiles, PortMonitorsLoadFromTheSystemFolderWithTheirImports)
{
    Install("Driver/x64/Monitor");
    Install("Driver/x64/System");
    for (const char16_t* monitor : {u"C:\\Windows\\System32\\ZNT25PM.dll", u"C:\\Windows\\System32\\ZNT26PM.dll",
                                    u"C:\\Windows\\System32\\ZNT25PMUI64.dll", u"C:\\Windows\\System32\\ZNT26PMUI64.dll"}) {
        SCOPED_TRACE(qv::Utf8FromUtf16(monitor));
        HMODULE module = LoadLibraryW(monitor);
        // Stops the case on a null module, so FreeLibrary only gets a loaded one.
        ASSERT_NE(module, nullptr) << GetLastError();
        EXPECT_TRUE(FreeLibrary(module));
    }
}

TEST_F(SetupDiskFiles, AMonitorWithoutItsControlLibraryDoesNotLoad)
{
    // Leaves out this one file only, so the failed load below can be put down to it: the case
    // above loads the same monitor with it present.
    Install("Driver/x64/Monitor", "ZMC25CT64.dll");
    Install("Driver/x64/System");
    EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\ZNT25PM.dll"), nullptr);
}

}  // namespace
