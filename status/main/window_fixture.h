// The status monitor's window as its user meets it, run against the emulated USB printer: the
// fixture every window test of the monitor starts from.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "common.h"
#include "main_form.h"
#include "qvpicture.h"
#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "qvui.h"
#include "res/resource.h"
#include "scan.h"
#include "startup.h"
#include "status_display.h"
#include "status_poll.h"
#include "tab_data.h"
#include "tab_units.h"
#include "test_printer.h"
#include "qvutf16.h"

inline constexpr char16_t kCaption[] = u"QV-4100 ステータスモニター";
// On the window's thread: the printer list emptied, and the poll held (as during a wait) so that
// its rescan does not find the emulated printer again while the test looks at the page.
inline void ForgetPrinter()
{
    Main::WaitFlag = -1;
    Common::PrinterCount = 0;
}

inline constexpr char16_t kNoPrinter[] = u"プリンターが接続されていません。";

class MainFormTest : public qvtest::EmulatedPrinterTest {
protected:
    void SetUp() override
    {
        qvtest::EmulatedPrinterTest::SetUp();
        qvui::ResetResponder();
        qvplat::SetSystemSetting("Administrator", "1");
        // The built libraries, installed where the driver package puts them (with the transport
        // the USB library imports).
        for (const char* file : {"ZMC25CT", "ZMC26CT", "ZNT25UX"}) {
            char system[256] = {};
            GetSystemDirectoryA(system, 255);
            const std::string host =
                qvplat::HostPath(std::u16string(system, system + strlen(system)) + u"\\" + qv::Utf16FromUtf8(file) + u".dll");
            std::filesystem::create_directories(std::filesystem::path(host).parent_path());
            std::filesystem::copy_file(std::filesystem::path(qvtest::BinDir()) / (std::string(file) + ".so"), host,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        // The settings file of each case lies in the case's own system root.
        Main::SettingsFolder = "C:\\QVStatus";
        std::filesystem::create_directories(qvplat::HostPath(u"C:\\QVStatus"));
        Main::EndFlag = 0;
        Status_Display::StatusPagePath.clear();
        Common::PrinterCount = 0;
        Main::WaitFlag = 0;
    }
    void TearDown() override
    {
        if (run_.valid()) {
            while (run_.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                qvui::ScriptMessageBox({IDYES, 0, false});
                if (HWND open = FindWindowW(nullptr, kCaption)) PostMessageW(open, WM_CLOSE, 0, 0);
            }
            run_.get();
        }
        Main::SettingsFolder.clear();
        qvtest::EmulatedPrinterTest::TearDown();
    }
    HWND Start(const std::u16string& arguments = u"")
    {
        run_ = std::async(std::launch::async, [arguments] { return Main::Run(GetModuleHandleW(nullptr), arguments); });
        // A start in the tray only shows no window: it is looked for by its caption.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((window_ = FindWindowW(nullptr, kCaption)) == nullptr && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Loaded once the status tab has been drawn: its page has its colour.
        if (window_ != nullptr && !Until([] { return Status_Display::StatusPageState != -1; })) return nullptr;
        return window_;
    }
    HWND Item(int id, bool visibleOnly = true) { return qvui::FindControl(window_, id, visibleOnly); }
    // Stops the poll (one under way ends first), so that what the test reads next is what the
    // window showed after its last action. A change of tab starts the poll again.
    void HoldPoll() { EXPECT_TRUE(qvui::RunOn(window_, [] { Common::Host().EnableTimer1(false); })); }
    // Starts the window on tab `tab` with the poll held: held after the tab is shown, since
    // showing it starts the poll again.
    void StartOnTab(int tab)
    {
        ASSERT_NE(Start(), nullptr);
        if (tab != 0) {
            ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), tab));
        }
        HoldPoll();
    }
    // Waits (real time, a guard only) until `done` holds on the window's thread.
    bool Until(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            bool result = false;
            qvui::RunOn(window_, [&] { result = done(); });
            if (result) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // A key pressed on a control as the window's dialog manager takes it from the queue.
    static void PressKey(HWND control, UINT key)
    {
        qvui::RunOn(control, [&] {
            MSG msg = {control, WM_KEYDOWN, key, 1, 0, {0, 0}};
            IsDialogMessageW(GetAncestor(control, GA_ROOT), &msg);
        });
    }
    // A folder of a file choice opened as a person opens it: highlighted, then Enter.
    static bool OpenFolder(HWND folders, const std::u16string& row)
    {
        if (!qvui::Select(folders, row)) return false;
        PressKey(folders, VK_RETURN);
        return true;
    }
    std::vector<std::pair<int, int>> PageReads()
    {
        std::vector<std::pair<int, int>> reads;
        for (const auto& r : Received())
            if (r.command.cdb[0] == 0x1A) reads.push_back({0x1A, r.command.cdb[2] & 0x3F});
        return reads;
    }
    DWORD PageColour() { return DWORD(SendMessageW(Item(IDC_WEBBROWSER1, false), HVM_GETBODYCOLOR, 0, 0)); }
    std::string Snapshots()
    {
        const std::string folder = qvtest::BinDir() + "/../snapshots";
        std::filesystem::create_directories(folder);
        return folder;
    }

    std::future<int> run_;
    HWND window_ = nullptr;
};
