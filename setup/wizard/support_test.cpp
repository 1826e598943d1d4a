/*
 * Tests the ordinal binding and the wizard's exported entry against a setup disk held by the
 * fixture's base class. The tests damage that disk by removing or swapping files, then check what
 * follows: a null module after a failed bind, or the recorded message boxes after a refused run.
 */
#include "support.h"

#include <gtest/gtest.h>

#include "qvui.h"
#include "wizard_fixture.h"
#include "winuser.h"

namespace {

class SupportLibraryTest : public qvtest::SetupDiskTest {
protected:
    void SetUp() override
    {
        SetupDiskTest::SetUp();
        qvui::ResetResponder();
        ASSERT_NE(Wizard(), nullptr);
    }
    void TearDown() override
    {
        // The window goes before the base class takes down what its own SetUp made.
        if (parent_ != nullptr) DestroyWindow(parent_);
        SetupDiskTest::TearDown();
    }
    // Made on first use, so a test that needs no parent makes no window.
    HWND Parent()
    {
        if (parent_ == nullptr)
            parent_ = CreateWindowExW(0, u"#32770", u"QV Setup", WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr,
                                      nullptr, nullptr, nullptr);
        return parent_;
    }
    int RunEntry(HWND parent, int mode)
    {
        auto entry = reinterpret_cast<int (*)(HWND, int)>(reinterpret_cast<void*>(GetProcAddress(Wizard(), "SetupWizardProc")));
        // -1 tells a missing export from the 0 of a refusal.
        return entry != nullptr ? entry(parent, mode) : -1;
    }
    HWND parent_ = nullptr;
};

TEST_F(SupportLibraryTest, BindsEveryOrdinalFromTheWizardsFolder)
{
    SupportLibrary library;
    ASSERT_TRUE(BindSupportLibrary(&library, Wizard(), nullptr, nullptr));
    EXPECT_NE(library.module, nullptr);
    // 24 << 8 is 6144, or 0x1800: the number sits above the low byte.
    EXPECT_EQ(library.GetOsCode(), 24 << 8);
    for (FARPROC spare : library.unused) EXPECT_NE(spare, nullptr);
    int detail = 0;
    EXPECT_EQ(library.GetLastSetupError(&detail), 0u);
    EXPECT_EQ(detail, -2);
    UnbindSupportLibrary(&library);
    EXPECT_EQ(library.module, nullptr);
}

// Covers both ways to fail: first the file is not there, then a library loads under the right name
// but does not export the ordinals.
TEST_F(SupportLibraryTest, AMissingLibraryOrOrdinalFailsTheBinding)
{
    SupportLibrary library;
    std::filesystem::remove(disk_ / "VLPSSUPW64.so");
    EXPECT_FALSE(BindSupportLibrary(&library, Wizard(), nullptr, nullptr));
    EXPECT_EQ(library.module, nullptr);
    // A library without the ordinals.
    std::filesystem::copy_file(std::filesystem::path(qvtest::BinDir()) / "ZNT25EX.so", disk_ / "VLPSSUPW64.so");
    EXPECT_FALSE(BindSupportLibrary(&library, Wizard(), nullptr, nullptr));
    EXPECT_EQ(library.module, nullptr);
}

TEST_F(SupportLibraryTest, EntryRefusesWithoutParentAndExplainsBrokenFiles)
{
    EXPECT_EQ(RunEntry(nullptr, 1), 0);
    EXPECT_TRUE(qvui::MessageBoxes().empty());

    std::filesystem::remove(disk_ / "VLPSSUPW64.so");
    EXPECT_EQ(RunEntry(Parent(), 1), 0);
    auto boxes = qvui::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"QV Setup");
    EXPECT_EQ(boxes[0].text, u"\"VLPSSUP.DLL\" has encountered a problem. The wizard needs to close. We are sorry for "
                             u"the inconvenience.");
    EXPECT_EQ(boxes[0].type, UINT(MB_ICONERROR));

    // The library goes back first, so that the next refusal is about the information file, which
    // now holds a single section.
    std::filesystem::copy_file(std::filesystem::path(qvtest::BinDir()) / "VLPSSUPW64.so", disk_ / "VLPSSUPW64.so");
    WriteDiskFile("QVSetup.ini", "[Information]\nVersion=1.31\n");
    // Without the reset the box of the first refusal would still be counted.
    qvui::ResetResponder();
    EXPECT_EQ(RunEntry(Parent(), 0), 0);
    boxes = qvui::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              u"The information file has encountered a problem. The wizard needs to close. We are sorry for the "
              u"inconvenience.");
    EXPECT_EQ(qvui::Beeps(), 1);
}

}  // namespace
