// What both port-configuration libraries share: the address texts, the port-name check and
// deleting a port, against the USB monitor as the print system loads it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commctrl.h"
#include "portui.h"
#include "netns_fixture.h"
#include "printer_fixture.h"
#include "qvemu/emulator.h"
#include "qvemu/net_discovery.h"
#include "qvemu/net_front.h"
#include "qvemu/usb_bus_device.h"
#include "qvemu/usb_commands.h"
#include "qvnet.h"
#include "qvplat/timescale.h"
#include "qvspooler.h"
#include "qvui.h"
#include "qvwstr.h"
#include "sysroot_fixture.h"
#include "test_fixture.h"
#include "qvutf16.h"

namespace {

TEST(PortAddressText, IPv4ParsesOnlyHostAddresses)
{
    struct Case {
        const char16_t* text;
        DWORD value;  // 0: refused
    } cases[] = {{u"192.168.1.20", 0xC0A80114},   {u"  10.0.0.1", 0x0A000001}, {u"10.0.0.1 ", 0},
                 {u"0.1.2.3", 0},                 {u"127.0.0.1", 0},           {u"224.0.0.1", 0},
                 {u"223.255.255.255", 0xDFFFFFFF}, {u"1.2.3", 0},              {u"1.2.3.4.5", 0},
                 {u"1.2.3.256", 0},               {u"1.2..3", 0},              {u"01.002.3.4", 0x01020304},
                 {u"1.2.3.0004", 0},              {u"1.2.3.a", 0},             {u"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        BYTE bytes[4] = {9, 9, 9, 9};
        EXPECT_EQ(PmParseIPv4Text(c.text, bytes), c.value);
        if (c.value == 0) {
            EXPECT_EQ(bytes[0], 9);  // a refused text leaves the bytes alone
            continue;
        }
        WCHAR text[16];
        EXPECT_EQ(PmFormatIPv4Text(text, bytes), c.value);
        BYTE again[4];
        EXPECT_EQ(PmParseIPv4Text(text, again), c.value);
    }
}

TEST(PortAddressText, IPv6ParsesGroupsAndFormatsTheInnerZeroRun)
{
    struct Case {
        const char16_t* text;
        bool accepted;
        WORD groups[8];
        const char16_t* shown;
    } cases[] = {
        {u"fe80::1", true, {0xFE80, 0, 0, 0, 0, 0, 0, 1}, u"fe80::1"},
        {u" FE80:0:0:0:0:0:0:1", true, {0xFE80, 0, 0, 0, 0, 0, 0, 1}, u"fe80::1"},
        {u"::1", false, {}, nullptr},  // shorter than any address text
        {u"::01", true, {0, 0, 0, 0, 0, 0, 0, 1}, u"0::1"},
        {u"2001:db8::8:800:200c:417a", true, {0x2001, 0xDB8, 0, 0, 8, 0x800, 0x200C, 0x417A}, u"2001:db8::8:800:200c:417a"},
        {u"1:2:3:4:5:6:7::", true, {1, 2, 3, 4, 5, 6, 7, 0}, u"1:2:3:4:5:6:7:0"},
        {u"1:0:0:2:0:0:0:3", true, {1, 0, 0, 2, 0, 0, 0, 3}, u"1:0:0:2::3"},
        {u"1::2::3", false, {}, nullptr},
        {u"1:2:3:4:5:6:7", false, {}, nullptr},
        {u"1:2:3:4:5:6:7:8:", false, {}, nullptr},
        {u"1:2:3:4:5:6:7:8::", false, {}, nullptr},
        {u"::ffff:1.2.3.4", false, {}, nullptr},
        {u"fe80::1%3", false, {}, nullptr},
        {u"12345::1", false, {}, nullptr},
        {u":1::2", false, {}, nullptr},
        {u"::", false, {}, nullptr},
        {u"0:0:0:0:0:0:0:0", false, {}, nullptr},
        // host addresses whose last 32 bits are zero
        {u"fe80::1:0:0", true, {0xFE80, 0, 0, 0, 0, 1, 0, 0}, u"fe80::1:0:0"},
        {u"2001:db8::1:0:0", true, {0x2001, 0xDB8, 0, 0, 0, 1, 0, 0}, u"2001:db8::1:0:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        BYTE bytes[16] = {};
        DWORD value = 0xDEAD;
        EXPECT_EQ(PmParseIPv6Text(c.text, bytes, &value) != FALSE, c.accepted);
        if (!c.accepted) continue;
        for (int g = 0; g < 8; ++g) EXPECT_EQ((bytes[2 * g] << 8) | bytes[2 * g + 1], c.groups[g]) << g;
        WCHAR text[48];
        EXPECT_EQ(PmFormatIPv6Text(text, bytes), value);
        EXPECT_EQ(std::u16string(text), c.shown);
    }
    const BYTE zero[16] = {};
    WCHAR text[48] = u"x";
    EXPECT_EQ(PmFormatIPv6Text(text, zero), 0u);
    EXPECT_EQ(text[0], 0);
}

// A port added through the monitor's transceive handle, as the port dialogs add one.
void AddPrinterPort(LPCWSTR monitor, LPCWSTR name, const PortProperty& property)
{
    HANDLE xcv = nullptr;
    LPWSTR object = PmOpenXcv(nullptr, monitor, PM_XCV_ADD, &xcv);
    ASSERT_NE(object, nullptr) << GetLastError();
    std::vector<BYTE> record = pmtest::ConfigRecord(name, property);
    DWORD needed = 0, status = 1;
    EXPECT_TRUE(XcvDataW(xcv, u"AddPort", record.data(), static_cast<DWORD>(record.size()), nullptr, 0, &needed, &status));
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(PmCloseXcv(object, xcv));
}

// The configuration the monitor keeps for a port.
PortConfigRecord Config(LPCWSTR port)
{
    PortConfigRecord record = {};
    HANDLE xcv = nullptr;
    LPWSTR object = PmOpenXcv(nullptr, port, PM_XCV_CONFIGURE, &xcv);
    EXPECT_NE(object, nullptr);
    if (object == nullptr) return record;
    DWORD needed = 0, status = 0;
    EXPECT_TRUE(XcvDataW(xcv, u"GetConfigInfo", nullptr, 0, reinterpret_cast<PBYTE>(&record), sizeof(record), &needed, &status));
    PmCloseXcv(object, xcv);
    return record;
}

// A page waiting on the network: its work runs apart while the page's thread shows the wait
// pointer and still answers (here a call made on it), and the wait ends with the work, after
// which the pointer is the arrow again.
TEST(PortPageWait, ThePageAnswersUnderTheWaitPointerUntilTheWorkEnds)
{
    std::promise<HWND> made;
    std::atomic<bool> release{false}, workEnded{false}, endedFirst{false};
    std::thread owner([&] {
        HWND sheet = CreateWindowExW(0, u"#32770", u"sheet", WS_POPUP | WS_CAPTION, 0, 0, 300, 200, nullptr, nullptr,
                                     nullptr, nullptr);
        HWND page = CreateWindowExW(0, u"#32770", u"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 160, sheet, nullptr, nullptr,
                                    nullptr);
        made.set_value(page);
        PmWhileBusy(page, IDS_PM_WAIT_PRINTER, [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            workEnded = true;
        });
        endedFirst = workEnded.load();
        DestroyWindow(sheet);
    });
    // A page that froze in its work would never answer: a ceiling ends the work then.
    std::thread ceiling([&] {
        for (int i = 0; i < 6000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        release = true;
    });
    HWND page = made.get_future().get();
    const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    bool waiting = false;
    for (int i = 0; i < 6000 && !waiting; ++i) {
        waiting = GetCursor() == wait;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting);
    bool answered = false;
    EXPECT_TRUE(qvui::RunOn(page, [&] { answered = true; }));
    EXPECT_TRUE(answered);
    EXPECT_FALSE(workEnded);
    release = true;
    owner.join();
    ceiling.join();
    EXPECT_TRUE(endedFirst);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
}

class PortUiTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qvtest::AddPackageMonitor(qvtest::kUsbMonitor)) << GetLastError();
    }
    // A printer port of the USB printer at device index `target`.
    void AddPort(LPCWSTR name, BYTE target = 0)
    {
        AddPrinterPort(u"QV-4100U Port", name, pmtest::PrinterPort(0, target));
    }
};

TEST_F(PortUiTest, PortNamesAreCheckedAsTheMonitorWillTakeThem)
{
    AddPort(u"USB001");
    struct Case {
        const char16_t* name;
        DWORD error;  // 0: accepted
    } cases[] = {{u"USB002", 0},          {u"usb001", ERROR_ALREADY_EXISTS}, {u"USB:1", ERROR_INVALID_NAME},
                 {u"a\\b", ERROR_INVALID_NAME}, {u"a|b", ERROR_INVALID_NAME},   {u"", ERROR_INVALID_NAME},
                 {u"a\"b", ERROR_INVALID_NAME}};
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        SetLastError(0);
        EXPECT_EQ(PmCheckPortName(c.name, u""), c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    const std::u16string longName(64, u'a');
    EXPECT_FALSE(PmCheckPortName(longName.c_str(), nullptr));
    EXPECT_TRUE(PmCheckPortName(longName.substr(0, 63).c_str(), nullptr));
}

TEST_F(PortUiTest, DeletingAPortRemovesItAndReportsTheMonitorsStatus)
{
    AddPort(u"USB001");
    EXPECT_TRUE(PmDeletePortUI(nullptr, nullptr, u"USB001")) << GetLastError();
    EXPECT_TRUE(PmCheckPortName(u"USB001", nullptr));
    EXPECT_FALSE(PmDeletePortUI(nullptr, nullptr, u"USB001"));
    EXPECT_NE(GetLastError(), 0u);
}

// The version page, where a port's sheet opens: its picture, its lines, and a snapshot of it.
void CheckVersionPage(HWND sheet, const std::string& snapshot)
{
    HWND page = qvui::CurrentPage(sheet);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(qvui::Text(qvui::FindControl(page, 1001)), u"QV-4100 Card Printer  Port Monitor");
    EXPECT_EQ(qvui::Text(qvui::FindControl(page, 1002)), u"Version: 9.10");
    int icons = 0;
    qvui::RunOn(sheet, [&] {
        for (HWND child = GetWindow(page, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
            if (SendMessageW(child, STM_GETICON, 0, 0) != 0) ++icons;
    });
    EXPECT_EQ(icons, 1);
    // The sheet's own buttons speak its pages' English, whatever the user's language.
    EXPECT_EQ(qvui::Text(qvui::FindControl(sheet, IDOK)), u"OK");
    EXPECT_EQ(qvui::Text(qvui::FindControl(sheet, IDCANCEL)), u"Cancel");
    const std::string folder = qvtest::BinDir() + "/../snapshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(qvui::Snapshot(sheet, folder + "/" + snapshot));
}

// The rows of the port page's printer list, read on the sheet's thread.
std::vector<std::u16string> Rows(HWND sheet, HWND list)
{
    std::vector<std::u16string> rows;
    qvui::RunOn(sheet, [&] {
        const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            WCHAR text[128] = {};
            SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            rows.emplace_back(text);
        }
    });
    return rows;
}

std::u16string LastMessage()
{
    auto boxes = qvui::MessageBoxes();
    return boxes.empty() ? u"" : boxes.back().text;
}

// ---- the USB library, loaded by the print system's port dialogs ----------------------------------
class UsbPortUiTest : public PortUiTest {
protected:
    void SetUp() override
    {
        PortUiTest::SetUp();
        qvui::ResetResponder();
    }
    // An emulated printer on the USB bus at device index `index`.
    void Attach(const qvemu::PrinterUnits& units, int index = 3)
    {
        emulator_ = std::make_unique<qvemu::Emulator>();
        emulator_->model().SetUnits(units);
        emulator_->SetUsbHandler(std::make_shared<qvemu::UsbPrinterHandler>(emulator_->model(), &emulator_->recorder(),
                                                                           &emulator_->cardFaults()));
        device_ = std::make_unique<qvemu::UsbBusDevice>(*emulator_, qvemu::PrinterIdentity(index));
        ASSERT_TRUE(device_->Attach());
    }
    void TearDown() override
    {
        if (device_ != nullptr) device_->Detach();
        PortUiTest::TearDown();
    }
    // Runs a port dialog of the print system on a thread of its own and lets `user` act on its
    // sheet; answers the dialog's result and last error.
    std::pair<BOOL, DWORD> RunDialog(const std::function<BOOL()>& call, const std::function<void(HWND)>& user)
    {
        auto result = std::async(std::launch::async, [&] {
            const BOOL ok = call();
            return std::make_pair(ok, GetLastError());
        });
        HWND sheet = qvui::WaitForWindowTitled(u"QV-4100U Port");
        EXPECT_NE(sheet, nullptr);
        if (sheet != nullptr) user(sheet);
        // Posted, not sent: the sheet may be closing already, and a send to its thread would then
        // wait for a thread that no longer pumps messages.
        if (sheet != nullptr) PostMessageW(sheet, WM_CLOSE, 0, 0);
        return result.get();
    }
    // The sheet's current page once its printer list has been read from the bus: the list takes
    // a choice and a row is chosen then.
    static HWND FilledPage(HWND sheet)
    {
        HWND page = qvui::CurrentPage(sheet), list = qvui::FindControl(page, IDC_PM_PRINTERS);
        EXPECT_NE(qvui::WaitForWindow([&](HWND top) {
            return top == sheet && qvui::Enabled(list) && !qvui::Selection(list).empty();
        }), nullptr) << "the printer list was never filled";
        return page;
    }
    std::unique_ptr<qvemu::Emulator> emulator_;
    std::unique_ptr<qvemu::UsbBusDevice> device_;
};

TEST_F(UsbPortUiTest, AddPortChoosesTheScannedPrinterAndReadsItsUnits)
{
    qvemu::PrinterUnits units;
    units.magneticEncoder = 2;
    units.contactIc = false;
    units.remedy = true;
    Attach(units);
    auto [added, error] = RunDialog([] { return AddPortW(nullptr, nullptr, const_cast<LPWSTR>(u"QV-4100U Port")); },
                                    [&](HWND sheet) {
        HWND page = FilledPage(sheet);
        HWND list = qvui::FindControl(page, IDC_PM_PRINTERS);
        EXPECT_EQ(qvui::Selection(list), u"No Selection");
        // Name refusals keep the sheet open.
        ASSERT_TRUE(qvui::PressButton(sheet, IDOK));
        EXPECT_EQ(LastMessage(), u"PortName Null.");
        EXPECT_EQ(qvui::MessageBoxes().back().caption, u"QV-4100U Port");
        ASSERT_TRUE(qvui::Type(qvui::FindControl(page, IDC_PM_NAME), u"USB:1"));
        ASSERT_TRUE(qvui::PressButton(sheet, IDOK));
        EXPECT_EQ(LastMessage(), u"PortName Invalid.");
        ASSERT_TRUE(IsWindow(sheet));
        ASSERT_TRUE(qvui::Type(qvui::FindControl(page, IDC_PM_NAME), u""));
        ASSERT_TRUE(qvui::SelectIndex(list, 0));
        EXPECT_EQ(qvui::Text(qvui::FindControl(page, IDC_PM_NAME)), u"QV4100U4");
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
    });
    EXPECT_TRUE(added) << error;
    const PortConfigRecord record = Config(u"QV4100U4");
    EXPECT_EQ(std::u16string(record.portName), u"QV4100U4");
    const PortProperty& p = record.property;
    EXPECT_EQ(p.portType, static_cast<DWORD>(PM_PORT_PRINTER));
    EXPECT_EQ(p.usbTarget, 3);
    const BYTE expected[8] = {1, 1, 1, 0, 0, 1, 0, 1};  // turnover, remedy, contactless, contact, ISO, JIS, lock, laminator
    EXPECT_EQ(std::memcmp(p.units, expected, 8), 0);
    EXPECT_EQ(p.reserved612, 5000u);
    EXPECT_EQ(std::u16string(p.filePrefix), u"TQM");

    // Configuring shows the port with its printer and its name fixed.
    auto [configured, configError] = RunDialog(
        [] { return ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"QV4100U4")); }, [&](HWND sheet) {
            CheckVersionPage(sheet, "port-ui-usb-version.png");
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
            HWND page = FilledPage(sheet);
            EXPECT_EQ(qvui::Text(qvui::FindControl(page, IDC_PM_NAME)), u"QV4100U4");
            EXPECT_FALSE(qvui::Type(qvui::FindControl(page, IDC_PM_NAME), u"other"));  // read-only
            EXPECT_NE(qvui::Selection(qvui::FindControl(page, IDC_PM_PRINTERS)), u"No Selection");
            EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        });
    EXPECT_TRUE(configured) << configError;
    EXPECT_EQ(Config(u"QV4100U4").property.usbTarget, 3);

    // A second port for the same printer is offered a name no port has yet.
    auto [second, secondError] = RunDialog(
        [] { return AddPortW(nullptr, nullptr, const_cast<LPWSTR>(u"QV-4100U Port")); }, [&](HWND sheet) {
            HWND page = FilledPage(sheet);
            ASSERT_TRUE(qvui::SelectIndex(qvui::FindControl(page, IDC_PM_PRINTERS), 0));
            EXPECT_EQ(qvui::Text(qvui::FindControl(page, IDC_PM_NAME)), u"QV4100U4_2");
            EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        });
    EXPECT_TRUE(second) << secondError;
    EXPECT_TRUE(DeletePortW(nullptr, nullptr, const_cast<LPWSTR>(u"QV4100U4_2"))) << GetLastError();

    EXPECT_TRUE(DeletePortW(nullptr, nullptr, const_cast<LPWSTR>(u"QV4100U4"))) << GetLastError();
    EXPECT_TRUE(PmCheckPortName(u"QV4100U4", nullptr));
}

TEST_F(UsbPortUiTest, WithoutPrinterTheNoDeviceRowStoresTheMarkerAndCancelAddsNothing)
{
    auto [cancelled, error] = RunDialog([] { return AddPortW(nullptr, nullptr, const_cast<LPWSTR>(u"QV-4100U Port")); },
                                        [&](HWND sheet) { EXPECT_TRUE(qvui::PressButton(sheet, IDCANCEL)); });
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_CANCELLED));
    auto [added, addError] = RunDialog([] { return AddPortW(nullptr, nullptr, const_cast<LPWSTR>(u"QV-4100U Port")); },
                                       [&](HWND sheet) {
        HWND page = FilledPage(sheet);
        EXPECT_EQ(qvui::Selection(qvui::FindControl(page, IDC_PM_PRINTERS)), u"No Device");
        ASSERT_TRUE(qvui::Type(qvui::FindControl(page, IDC_PM_NAME), u"USB009"));
        const std::string folder = qvtest::BinDir() + "/../snapshots";
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(qvui::Snapshot(sheet, folder + "/port-ui-usb.png"));
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
    });
    EXPECT_TRUE(added) << addError;
    const PortProperty p = Config(u"USB009").property;
    EXPECT_EQ(p.usbAdapter, 4);
    EXPECT_EQ(p.usbTarget, 15);
    EXPECT_EQ(p.units[0], 0);
}

// A read held on purpose, as a slow printer or a busy machine holds it: the read that comes to
// Wait while the test holds stays there until the test releases it. A ceiling ends a hold nobody
// releases.
class ReadHold {
public:
    void Hold()
    {
        std::lock_guard<std::mutex> lock(lock_);
        hold_ = true;
        everHeld_ = false;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            hold_ = false;
            ++releases_;
        }
        changed_.notify_all();
    }
    // A read has been held since Hold (real time bounds the wait, a guard only).
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return everHeld_; });
    }
    bool Holding()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return held_ > 0;
    }

protected:
    // A read waits for the release that follows its arrival, not for the hold to be off when it
    // wakes: a test that releases and at once holds again for its next dialog must not keep the
    // read it let go (which would then hold the next dialog's read behind it in the library).
    void Wait()
    {
        std::unique_lock<std::mutex> lock(lock_);
        if (!hold_) return;
        ++held_;
        everHeld_ = true;
        changed_.notify_all();
        const unsigned long long arrived = releases_;
        if (!changed_.wait_for(lock, std::chrono::seconds(15), [&] { return releases_ != arrived; })) hold_ = false;
        --held_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool hold_ = false, everHeld_ = false;
    int held_ = 0;
    unsigned long long releases_ = 0;
};

// Shows the sheet's Property page while the hold keeps its read, presses Cancel, and lets the read
// go only once the page has gone (real time bounds the wait, a guard only).
void CancelWhileHeld(HWND sheet, ReadHold& held)
{
    const qvui::WhileAtWork atWork;
    ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
    ASSERT_TRUE(held.WaitHeld());
    HWND page = qvui::CurrentPage(sheet);
    EXPECT_TRUE(qvui::PressButton(sheet, IDCANCEL));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (IsWindow(page) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(IsWindow(page));
    held.Release();
}

// How the user ends a sheet's wait.
enum class CancelWay { Button, Escape, CloseBox };

// Presses Enter on the sheet, whose OK then waits for work that `holding` tells is still held.
// Meanwhile the sheet paints its wait line `waitLine` (past a second of the wait) under the wait
// pointer and takes a Tab; then `way` ends the wait, and the sheet has gone while the work is still
// held. Acts without waiting for the sheet to settle; real time bounds the waits, a guard only.
void CancelOkWhileHeld(HWND sheet, const std::function<bool()>& holding, const std::u16string& waitLine, CancelWay way)
{
    const qvui::WhileAtWork atWork;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto waitFor = [&](const std::function<bool()>& done) {
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    HWND page = qvui::CurrentPage(sheet), line = qvui::FindControl(page, IDC_PM_WAIT, false);
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(qvui::Key(qvui::FindControl(sheet, IDOK), VK_RETURN));
    ASSERT_TRUE(waitFor([&] { return qvui::Visible(line); })) << "no line says what the sheet waits for";
    EXPECT_TRUE(holding()) << "the work ended before the wait showed";
    EXPECT_EQ(qvui::Text(line), waitLine);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
    qvui::WindowPicture picture;
    ASSERT_TRUE(qvui::Picture(sheet, picture));
    EXPECT_TRUE(std::any_of(picture.texts.begin(), picture.texts.end(), [&](const qvui::PictureText& t) { return t.text == waitLine; }));
    const auto focus = [&] {
        HWND focused = nullptr;
        qvui::RunOn(sheet, [&] { focused = GetFocus(); });
        return focused;
    };
    HWND before = focus();
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(qvui::Key(before, VK_TAB));
    EXPECT_TRUE(waitFor([&] { return focus() != before; })) << "the Tab was not taken during the wait";
    switch (way) {
    case CancelWay::Button: EXPECT_TRUE(qvui::PressButton(sheet, IDCANCEL)); break;
    case CancelWay::Escape: EXPECT_TRUE(qvui::Key(focus(), VK_ESCAPE)); break;
    case CancelWay::CloseBox: EXPECT_TRUE(PostMessageW(sheet, WM_SYSCOMMAND, SC_CLOSE, 0)); break;
    }
    EXPECT_TRUE(waitFor([&] { return !IsWindow(sheet); })) << "the sheet stayed after its cancel";
    EXPECT_TRUE(holding()) << "the sheet closed only once the work ended";
}

// The printer's INQUIRY answers kept back while the test says so, as a slow printer keeps them;
// every other command and every answer are the printer's own. The host waits two seconds for an
// answer at the tests' time scale, so a test keeps one back only for a few calls.
class HeldInquiries : public qvemu::UsbCommandHandler, public ReadHold {
public:
    explicit HeldInquiries(qvemu::Emulator& emulator)
        : inner_(std::make_shared<qvemu::UsbPrinterHandler>(emulator.model(), &emulator.recorder(), &emulator.cardFaults()))
    {
    }
    qvemu::UsbCommandResult Execute(const qvemu::UsbCommand& command) override
    {
        if (!command.cdb.empty() && command.cdb[0] == 0x12) Wait();
        return inner_->Execute(command);
    }

private:
    std::shared_ptr<qvemu::UsbPrinterHandler> inner_;
};

// The Property page of a port, first shown, waits on the bus for its printer list apart from the
// window: the page answers while the printer keeps its answer back, its line saying that the bus
// is being read and its list greyed, holding only the port's own printer, chosen; and once the
// answer comes it shows what it always showed and stores the printer's units (the
// list made from the held answer tells that the host was still waiting for it meanwhile). A
// sheet closed while the list is still being read drops the late list and keeps the port as it
// was; the call returns without waiting for the read, which ends in the library kept loaded. An
// OK meanwhile applies the page as the answer fills it.
TEST_F(UsbPortUiTest, ThePropertyPageAnswersWhileThePrinterKeepsItsAnswerBack)
{
    qvemu::PrinterUnits units;
    units.magneticEncoder = 2;
    units.laminator = false;
    Attach(units);
    auto held = std::make_shared<HeldInquiries>(*emulator_);
    emulator_->SetUsbHandler(held);
    AddPort(u"USB001", 3);
    const PortProperty before = Config(u"USB001").property;

    const auto configure = [] { return ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"USB001")); };
    held->Hold();
    auto [configured, error] = RunDialog(configure, [&](HWND sheet) {
        HWND page = nullptr, list = nullptr;
        bool answeredWhileHeld = false, listEnabled = true, lineShown = false;
        LRESULT rowsWhileHeld = -1;
        std::u16string chosenWhileHeld, lineWhileHeld;
        {
            const qvui::WhileAtWork atWork;
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
            ASSERT_TRUE(held->WaitHeld());
            page = qvui::CurrentPage(sheet);
            list = qvui::FindControl(page, IDC_PM_PRINTERS);
            HWND line = qvui::FindControl(page, IDC_PM_WAIT, false);
            EXPECT_TRUE(qvui::RunOn(page, [&] {
                answeredWhileHeld = held->Holding();
                rowsWhileHeld = SendMessageW(list, CB_GETCOUNT, 0, 0);
                listEnabled = IsWindowEnabled(list) != FALSE;
                lineShown = IsWindowVisible(line) != FALSE;
            }));
            chosenWhileHeld = qvui::Selection(list);
            lineWhileHeld = qvui::Text(line);
        }
        held->Release();
        EXPECT_TRUE(answeredWhileHeld) << "the page answered only after the printer";
        EXPECT_EQ(rowsWhileHeld, 1);
        EXPECT_EQ(chosenWhileHeld, u"Printer U4");
        EXPECT_FALSE(listEnabled);
        EXPECT_TRUE(lineShown) << "no sign that the bus is being read";
        EXPECT_EQ(lineWhileHeld, u"Reading the printers on the USB bus...");
        EXPECT_EQ(qvui::Text(qvui::FindControl(page, IDC_PM_NAME)), u"USB001");
        FilledPage(sheet);
        const std::vector<std::u16string> rows = Rows(sheet, list);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].substr(0, 7), u"QV-4100");
        EXPECT_EQ(rows[0].substr(rows[0].size() - 3), u" U4");
        EXPECT_EQ(qvui::Selection(list), rows[0]);
        EXPECT_TRUE(qvui::Enabled(list));
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
    });
    EXPECT_TRUE(configured) << error;
    PortProperty p = Config(u"USB001").property;
    EXPECT_EQ(p.usbTarget, 3);
    const BYTE expected[8] = {1, 0, 1, 1, 0, 1, 0, 0};  // turnover, remedy, contactless, contact, ISO, JIS, lock, laminator
    EXPECT_EQ(std::memcmp(p.units, expected, 8), 0);
    EXPECT_NE(std::memcmp(before.units, expected, 8), 0);

    // Closed while the printer still keeps its answer back.
    emulator_->model().SetUnits({});
    held->Hold();
    auto [cancelled, cancelError] = RunDialog(configure, [&](HWND sheet) { CancelWhileHeld(sheet, *held); });
    EXPECT_TRUE(cancelled) << cancelError;
    p = Config(u"USB001").property;
    EXPECT_EQ(std::memcmp(p.units, expected, 8), 0);

    // OK while the list is still read: the apply waits for it under the wait pointer and stores
    // what the filled page shows.
    held->Hold();
    auto [applied, applyError] = RunDialog(configure, [&](HWND sheet) {
        {
            const qvui::WhileAtWork atWork;
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
        }
        ASSERT_TRUE(held->WaitHeld());
        std::thread releaser([&] {
            const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (GetCursor() != wait && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            held->Release();
        });
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        releaser.join();
    });
    EXPECT_TRUE(applied) << applyError;
    p = Config(u"USB001").property;
    const BYTE now[8] = {1, 0, 1, 1, 1, 0, 0, 1};
    EXPECT_EQ(std::memcmp(p.units, now, 8), 0);
    EXPECT_EQ(p.usbTarget, 3);
}

// A printer that keeps its answer back past the host's own wait is not taken for an absent one:
// the reading ends, while the printer still holds, with the port's printer listed and chosen as
// one that does not answer and no "No Device" row, and OK keeps the port on its printer. A new
// port is offered the silent printer too (here the one its zero address picks), with no name made
// from a row that has no product id, and never "No Device".
TEST_F(UsbPortUiTest, APrinterSlowerThanTheHostsWaitStaysListedAndChosen)
{
    Attach({}, 0);
    auto held = std::make_shared<HeldInquiries>(*emulator_);
    emulator_->SetUsbHandler(held);
    AddPort(u"USB001", 0);
    const struct {
        const char* name;
        std::function<BOOL()> call;
    } cases[] = {
        {"configure", [] { return ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"USB001")); }},
        {"add", [] { return AddPortW(nullptr, nullptr, const_cast<LPWSTR>(u"QV-4100U Port")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        held->Hold();
        const bool configuring = std::string(c.name) == "configure";
        auto [result, error] = RunDialog(c.call, [&](HWND sheet) {
            if (configuring) {
                ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
            }
            HWND page = FilledPage(sheet), list = qvui::FindControl(page, IDC_PM_PRINTERS);
            EXPECT_TRUE(held->Holding()) << "the printer answered before the host gave up on it";
            EXPECT_EQ(Rows(sheet, list), std::vector<std::u16string>{u"Printer U1 (not answering)"});
            EXPECT_EQ(qvui::Selection(list), u"Printer U1 (not answering)");
            EXPECT_EQ(qvui::Text(qvui::FindControl(page, IDC_PM_NAME)), configuring ? u"USB001" : u"");
            EXPECT_FALSE(qvui::Visible(qvui::FindControl(page, IDC_PM_WAIT, false))) << "the reading's line stayed";
            held->Release();
            EXPECT_TRUE(qvui::PressButton(sheet, configuring ? IDOK : IDCANCEL));
        });
        EXPECT_EQ(result, configuring) << error;
    }
    const PortProperty p = Config(u"USB001").property;
    EXPECT_EQ(p.usbAdapter, 0);
    EXPECT_EQ(p.usbTarget, 0);
}

// OK reads the chosen printer's units apart from the window. While the printer keeps its answer
// back, the sheet answers, takes a Tab and says what it waits for; its Cancel, Esc and its close
// box each close it at once, and the port keeps what it had. Once the printer answers, OK stores
// its units as it does with a printer that answers at once.
TEST_F(UsbPortUiTest, OkWaitsForThePrinterApartAndCancelEndsTheWait)
{
    qvemu::PrinterUnits units;
    units.magneticEncoder = 2;
    units.laminator = false;
    Attach(units);
    auto held = std::make_shared<HeldInquiries>(*emulator_);
    emulator_->SetUsbHandler(held);
    AddPort(u"USB001", 3);
    const PortProperty before = Config(u"USB001").property;
    const auto configure = [] { return ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"USB001")); };
    for (CancelWay way : {CancelWay::Button, CancelWay::Escape, CancelWay::CloseBox}) {
        SCOPED_TRACE(static_cast<int>(way));
        auto [configured, error] = RunDialog(configure, [&](HWND sheet) {
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
            FilledPage(sheet);
            held->Hold();
            CancelOkWhileHeld(sheet, [&] { return held->Holding(); }, u"Waiting for the printer to answer...", way);
            held->Release();
        });
        EXPECT_TRUE(configured) << error;
        const PortProperty now = Config(u"USB001").property;
        EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
    }

    auto [applied, applyError] = RunDialog(configure, [&](HWND sheet) {
        ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
        FilledPage(sheet);
        held->Hold();
        std::thread releaser([&] {
            held->WaitHeld();
            held->Release();
        });
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        releaser.join();
    });
    EXPECT_TRUE(applied) << applyError;
    const BYTE expected[8] = {1, 0, 1, 1, 0, 1, 0, 0};  // turnover, remedy, contactless, contact, ISO, JIS, lock, laminator
    EXPECT_EQ(std::memcmp(Config(u"USB001").property.units, expected, 8), 0);
}

// The wait for a printing port, asked by itself: polls that come late do not stretch it, since it
// ends on the clock. Here each poll wakes twice its pause late, so a wait that counted its polls
// would poll for three times its limit; the bound allows twice. A port that frees up ends the wait
// at the poll that finds it free.
TEST(PortPollWait, EndsOnTheClockOrAtTheFirstPollThatFindsThePortFree)
{
    constexpr ULONGLONG kLimit = 3000;
    std::atomic<ULONGLONG> firstPoll{0}, lastPoll{0};  // scaled clock
    const auto late = [&] {
        const ULONGLONG now = GetTickCount64();
        ULONGLONG none = 0;
        firstPoll.compare_exchange_strong(none, now);
        lastPoll = now;
        std::this_thread::sleep_for(qvplat::RealDuration(200));
        return false;
    };
    const ULONGLONG started = GetTickCount64();
    EXPECT_EQ(PmPollApart(nullptr, IDS_PM_WAIT_PORT, kLimit, late), PmPollEnd::TimedOut);
    EXPECT_GE(GetTickCount64() - started, kLimit) << "the wait ended before its limit";
    EXPECT_LT(lastPoll - firstPoll, 2 * kLimit) << "the wait polled on past its limit";

    int polls = 0;
    const DWORD caller = GetCurrentThreadId();
    std::atomic<bool> apart{true};
    EXPECT_EQ(PmPollApart(nullptr, IDS_PM_WAIT_PORT, INFINITE, [&] {
                  if (GetCurrentThreadId() == caller) apart = false;
                  return ++polls == 3;
              }),
              PmPollEnd::Ready);
    EXPECT_EQ(polls, 3);
    EXPECT_TRUE(apart) << "the port was polled on the caller's thread";
}

// A port that prints: busy with a job the test opened and ends itself, so that it stays busy for
// as long as the test says, on no time-out of the printer's or of the monitor's engine.
class BusyPortUiTest : public UsbPortUiTest {
protected:
    void SetUp() override
    {
        UsbPortUiTest::SetUp();
        Attach({});
        AddPort(u"USB001", 3);
        before_ = Config(u"USB001").property;
        DWORD error = ERROR_SUCCESS;
        job_ = QvStartJobOnPort(u"USB001", u"Card Printer", 0, u"x", &error);
        ASSERT_NE(job_, nullptr) << "the job did not start, error " << error;
    }
    void TearDown() override
    {
        EndJob();
        UsbPortUiTest::TearDown();
    }
    // Ends the job unless it has ended already.
    void EndJob()
    {
        if (QvPortJob* job = std::exchange(job_, nullptr)) {
            EXPECT_EQ(QvEndJobOnPort(job), static_cast<DWORD>(ERROR_SUCCESS));
        }
    }
    static std::future<std::pair<BOOL, DWORD>> Configure()
    {
        return std::async(std::launch::async, [] {
            const BOOL configured = ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"USB001"));
            return std::make_pair(configured, GetLastError());
        });
    }
    // The window that says the configuring waits for the port, once it shows; and the sheet, which
    // the wait window is not (it has no OK). The message that the port stays busy has the sheet's
    // caption and an OK too, until it is answered: the sheet is told by its tabs.
    static HWND WaitWindow(DWORD timeoutMs = 60000)
    {
        return qvui::WaitForWindow([](HWND top) { return IsPort(top) && qvui::FindControl(top, IDOK) == nullptr; }, timeoutMs);
    }
    static HWND Sheet(DWORD timeoutMs = 60000)
    {
        constexpr int kSheetTabs = 0x3020;
        return qvui::WaitForWindow(
            [](HWND top) {
                return IsPort(top) && qvui::FindControl(top, IDOK) != nullptr && qvui::FindControl(top, kSheetTabs) != nullptr;
            },
            timeoutMs);
    }
    static bool IsPort(HWND top) { return qvui::Text(top) == u"QV-4100U Port"; }
    // The call's end, within a guard of real time; a sheet that shows meanwhile fails the test and
    // is closed.
    static std::pair<BOOL, DWORD> Returned(std::future<std::pair<BOOL, DWORD>>& configuring)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (configuring.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (HWND sheet = Sheet(1)) {
                ADD_FAILURE() << "the sheet was shown while the port was busy";
                PostMessageW(sheet, WM_CLOSE, 0, 0);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the call never returned";
                break;
            }
        }
        return configuring.get();
    }
    static constexpr const char16_t* kWaitText = u"The port is printing. Waiting for the job to end...";
    PortProperty before_ = {};
    QvPortJob* job_ = nullptr;
};

// Configuring a printing port waits for it apart from the calling thread, under a window that says
// what it waits for; once the job lets the port go, the sheet opens as for a free port.
TEST_F(BusyPortUiTest, ConfiguringAPrintingPortWaitsUntilTheJobEnds)
{
    auto configuring = Configure();
    HWND waiting = WaitWindow();
    ASSERT_NE(waiting, nullptr) << "no window said that the configuring waits";
    EXPECT_EQ(qvui::Text(qvui::FindControl(waiting, IDC_PM_WAIT)), kWaitText);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
    EXPECT_NE(qvui::FindControl(waiting, IDCANCEL), nullptr);
    const std::string folder = qvtest::BinDir() + "/../snapshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(qvui::Snapshot(waiting, folder + "/port-ui-busy-wait.png"));
    EndJob();
    HWND sheet = Sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(IsWindow(waiting));
    ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
    EXPECT_EQ(qvui::Text(qvui::FindControl(qvui::CurrentPage(sheet), IDC_PM_NAME)), u"USB001");
    EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
    auto [configured, error] = configuring.get();
    EXPECT_TRUE(configured) << error;
    EXPECT_TRUE(qvui::MessageBoxes().empty());
}

// The wait window's Cancel, Esc and close box each end the wait while the port still prints: the
// call returns as a cancelled sheet does, no sheet shows, and the port keeps what it had.
TEST_F(BusyPortUiTest, CancelEndsTheWaitForAPrintingPortAtOnce)
{
    for (CancelWay way : {CancelWay::Button, CancelWay::Escape, CancelWay::CloseBox}) {
        SCOPED_TRACE(static_cast<int>(way));
        auto configuring = Configure();
        HWND waiting = WaitWindow();
        ASSERT_NE(waiting, nullptr);
        {
            const qvui::WhileAtWork atWork;
            switch (way) {
            case CancelWay::Button: EXPECT_TRUE(qvui::PressButton(waiting, IDCANCEL)); break;
            case CancelWay::Escape: EXPECT_TRUE(qvui::Key(qvui::FindControl(waiting, IDCANCEL), VK_ESCAPE)); break;
            case CancelWay::CloseBox: EXPECT_TRUE(PostMessageW(waiting, WM_SYSCOMMAND, SC_CLOSE, 0)); break;
            }
        }
        auto [configured, error] = Returned(configuring);
        EXPECT_TRUE(configured) << error;
        EXPECT_NE(job_, nullptr);
        EXPECT_EQ(Config(u"USB001").portName[0], 0) << "the port stopped printing before the cancel took";
        EXPECT_FALSE(IsWindow(waiting));
    }
    EndJob();
    const PortProperty now = Config(u"USB001").property;
    EXPECT_EQ(std::memcmp(&now, &before_, sizeof now), 0);
    EXPECT_TRUE(qvui::MessageBoxes().empty());
}

// Run alone under a small time scale: the limit is five minutes, and the message comes only once
// it has passed (the wait's bound on its polls is the wait's own test's).
TEST_F(BusyPortUiTest, ConfiguringAPortBusyForGoodGivesUpWithAMessage)
{
    if (qvplat::TimeScale() > 0.02) GTEST_SKIP() << "needs a small QV_TIME_SCALE";
    // The message stays a while, as before a person answers it: the sheet is never taken for it.
    qvui::ScriptMessageBox({0, 20000, false});
    const ULONGLONG started = GetTickCount64();
    auto configuring = Configure();
    EXPECT_NE(WaitWindow(), nullptr) << "no window said that the configuring waits";
    // The wait has ended when its message comes (what follows it, on a busy machine, may take a
    // while of the scaled clock that is none of the wait's).
    ULONGLONG waited = 0;
    while (configuring.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (waited == 0 && !qvui::MessageBoxes().empty()) waited = GetTickCount64() - started;
        if (HWND sheet = Sheet(1)) {
            ADD_FAILURE() << "the sheet was shown while the port was busy, after " << GetTickCount64() - started
                          << " ms of the scaled clock";
            PostMessageW(sheet, WM_CLOSE, 0, 0);
        }
    }
    if (waited == 0) waited = GetTickCount64() - started;
    auto [configured, error] = configuring.get();
    EXPECT_FALSE(configured);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_BUSY));
    EXPECT_GE(waited, 300000u) << "the message came before the limit";
    ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(LastMessage(), u"The port is busy.");
    EXPECT_EQ(qvui::MessageBoxes().back().caption, u"QV-4100U Port");
    EXPECT_EQ(WaitWindow(0), nullptr);
}

// Every device index of the bus holds a printer. A new port's zero adapter and target pick the
// first; the printer at the last index has a two-figure number in its row and default name; a
// port stored with the marker finds none of them and gets the marker row after the last.
TEST_F(UsbPortUiTest, AFullBusListsEveryPrinter)
{
    std::vector<std::unique_ptr<qvemu::Emulator>> printers;
    std::vector<std::unique_ptr<qvemu::UsbBusDevice>> devices;
    for (int index = 0; index < 10; ++index) {
        printers.push_back(std::make_unique<qvemu::Emulator>());
        devices.push_back(std::make_unique<qvemu::UsbBusDevice>(*printers.back(), qvemu::PrinterIdentity(index)));
        ASSERT_TRUE(devices.back()->Attach());
    }
    auto [added, error] = RunDialog([] { return AddPortW(nullptr, nullptr, const_cast<LPWSTR>(u"QV-4100U Port")); },
                                    [&](HWND sheet) {
        HWND page = FilledPage(sheet);
        HWND list = qvui::FindControl(page, IDC_PM_PRINTERS), name = qvui::FindControl(page, IDC_PM_NAME);
        const std::vector<std::u16string> rows = Rows(sheet, list);
        ASSERT_EQ(rows.size(), 10u);
        EXPECT_EQ(qvui::Selection(list), rows[0]);
        EXPECT_EQ(qvui::Text(name), u"QV4100U1");
        EXPECT_EQ(rows[9].substr(rows[9].size() - 4), u" U10");
        ASSERT_TRUE(qvui::Type(name, u""));
        ASSERT_TRUE(qvui::SelectIndex(list, 9));
        EXPECT_EQ(qvui::Text(name), u"QV4100U10");
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
    });
    EXPECT_TRUE(added) << error;
    EXPECT_EQ(Config(u"QV4100U10").property.usbTarget, 9);

    AddPrinterPort(u"QV-4100U Port", u"USB009", pmtest::PrinterPort(4, 15));
    auto [configured, configError] = RunDialog(
        [] { return ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"USB009")); }, [&](HWND sheet) {
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
            HWND list = qvui::FindControl(FilledPage(sheet), IDC_PM_PRINTERS);
            const std::vector<std::u16string> rows = Rows(sheet, list);
            ASSERT_EQ(rows.size(), 11u);
            EXPECT_EQ(rows[10], u"No Selection");
            EXPECT_EQ(qvui::Selection(list), u"No Selection");
            EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        });
    EXPECT_TRUE(configured) << configError;
    const PortProperty p = Config(u"USB009").property;
    EXPECT_EQ(p.usbAdapter, 4);
    EXPECT_EQ(p.usbTarget, 15);
    for (auto& device : devices) device->Detach();
}

// ---- the TCP/IP library, with discovery of an emulated printer in a test network ----------------
class NetPortUiTest : public qvtest::NetNamespaceTest {
protected:
    void SetUp() override
    {
        NetNamespaceTest::SetUp();
        if (IsSkipped()) return;
        qvui::ResetResponder();
        ASSERT_TRUE(qvtest::AddPackageMonitor(qvtest::kNetworkMonitor)) << GetLastError();
        qvemu::PrinterUnits units;
        units.magneticEncoder = 2;
        units.laminator = false;
        emulator_.model().SetUnits(units);
        using N = qvtest::NetNamespaces;
        qvemu::DiscoveryConfig discovery{N::kPrinterIpv4, "10.77.0.255", N::kPrinterIpv6, "qvprn0"};
        qvemu::NetFrontConfig front;
        front.ipv4 = N::kPrinterIpv4;
        front.ipv6 = N::kPrinterIpv6;
        bool started = false;
        net_.RunInPrinterNamespace([&] {
            responder_ = std::make_unique<qvemu::DiscoveryResponder>(emulator_, discovery);
            front_ = std::make_unique<qvemu::NetFront>(emulator_, front);
            started = responder_->Start() && front_->Start();
        });
        ASSERT_TRUE(started) << responder_->Error() << front_->Error();
    }
    void TearDown() override
    {
        if (responder_ != nullptr) responder_->Stop();
        if (front_ != nullptr) front_->Stop();
    }
    // The dialog runs on the test's thread, which is the one inside the test network; the user
    // acts from another.
    std::pair<BOOL, DWORD> RunDialog(const std::function<BOOL()>& call, const std::function<void(HWND)>& user)
    {
        auto acting = std::async(std::launch::async, [&] {
            HWND sheet = qvui::WaitForWindowTitled(u"QV-4100N Port");
            EXPECT_NE(sheet, nullptr);
            if (sheet != nullptr) user(sheet);
            // Posted, not sent: the sheet may be closing already, and a send to its thread would then
            // wait for a thread that no longer pumps messages.
            if (sheet != nullptr) PostMessageW(sheet, WM_CLOSE, 0, 0);
        });
        const BOOL ok = call();
        const DWORD error = GetLastError();
        acting.get();
        return {ok, error};
    }
    PortProperty Stored(LPCWSTR port) { return Config(port).property; }
    // The sheet's current page once discovery has reported: Find, greyed until then, is back.
    // Waited for by the test: discovery sleeps between its looks at the listeners, which the
    // driver's settling takes for rest.
    static HWND FilledPage(HWND sheet)
    {
        HWND page = qvui::CurrentPage(sheet), find = qvui::FindControl(page, 1006);
        EXPECT_NE(qvui::WaitForWindow([&](HWND top) { return top == sheet && qvui::Enabled(find); }), nullptr)
            << "the printer list was never filled";
        return page;
    }

    qvtest::TempSysRoot root_;
    qvemu::Emulator emulator_;
    std::unique_ptr<qvemu::DiscoveryResponder> responder_;
    std::unique_ptr<qvemu::NetFront> front_;
};

TEST_F(NetPortUiTest, AddPortTakesADiscoveredPrinterAndConfigureMovesItToIPv6)
{
    auto [added, error] = RunDialog([] { return AddPortW(nullptr, nullptr, const_cast<LPWSTR>(u"QV-4100N Port")); },
                                    [&](HWND sheet) {
        HWND page = FilledPage(sheet);
        HWND list = qvui::FindControl(page, IDC_PM_PRINTERS);
        EXPECT_EQ(qvui::Selection(list), u"No Selection");
        ASSERT_TRUE(qvui::SelectIndex(list, 0));
        const std::u16string row = qvui::Selection(list);
        EXPECT_NE(row.find(u"[10.77.0.2]"), std::u16string::npos);
        ASSERT_TRUE(qvui::Type(qvui::FindControl(page, IDC_PM_NAME), u"NET001"));
        // A typed address is read by the IP kind; a refused one keeps the sheet open.
        for (const char16_t* typed : {u"10.77.0.2 ", u"0.1.2.3", u"127.0.0.1", u"224.0.0.1", u"1.2.3", u"fd77::2"}) {
            ASSERT_TRUE(qvui::Type(list, typed));
            ASSERT_TRUE(qvui::PressButton(sheet, IDOK));
            EXPECT_EQ(LastMessage(), u"IP Address Invalid.");
            EXPECT_EQ(qvui::MessageBoxes().back().caption, u"QV-4100N Port");
            ASSERT_TRUE(IsWindow(sheet));
        }
        ASSERT_TRUE(qvui::Type(list, u" 10.77.0.2"));
        const std::string folder = qvtest::BinDir() + "/../snapshots";
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(qvui::Snapshot(sheet, folder + "/port-ui-tcpip.png"));
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
    });
    ASSERT_TRUE(added) << error;
    PortProperty p = Stored(u"NET001");
    const BYTE v4[4] = {10, 77, 0, 2};
    EXPECT_EQ(std::memcmp(p.printerAddress, v4, 4), 0);
    EXPECT_EQ(p.ipv4v6, 0);
    EXPECT_EQ(p.portType, static_cast<DWORD>(PM_PORT_PRINTER));
    EXPECT_EQ(p.units[5], 1);  // the JIS encoder
    EXPECT_EQ(p.units[4], 0);
    EXPECT_EQ(p.units[7], 0);  // no laminator

    auto [configured, configError] = RunDialog(
        [] { return ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"NET001")); }, [&](HWND sheet) {
            CheckVersionPage(sheet, "port-ui-tcpip-version.png");
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
            HWND page = FilledPage(sheet);
            HWND list = qvui::FindControl(page, IDC_PM_PRINTERS);
            EXPECT_NE(qvui::Selection(list).find(u"[10.77.0.2]"), std::u16string::npos);  // the stored printer
            ASSERT_TRUE(qvui::Click(qvui::FindControl(page, 1009)));
            // The test network's IPv6 addresses may still be settling: the user finds again.
            for (int tries = 0; tries < 50; ++tries) {
                ASSERT_TRUE(qvui::Click(qvui::FindControl(page, 1006)));
                ASSERT_TRUE(qvui::SelectIndex(list, 0));
                if (qvui::Selection(list).find(u"[fd77::2]") != std::u16string::npos) break;
                Sleep(100);
            }
            EXPECT_NE(qvui::Selection(list).find(u"[fd77::2]"), std::u16string::npos);
            EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        });
    ASSERT_TRUE(configured) << configError;
    p = Stored(u"NET001");
    BYTE v6[16] = {};
    ASSERT_TRUE(PmParseIPv6Text(u"fd77::2", v6));
    EXPECT_EQ(std::memcmp(p.printerAddress, v6, 16), 0);
    EXPECT_EQ(p.ipv4v6, 1);
    EXPECT_TRUE(DeletePortW(nullptr, nullptr, const_cast<LPWSTR>(u"NET001"))) << GetLastError();
}

// A peer of the test network that answers every identification request, on both families, with
// the descriptions it is given: as many printers as a test wants, with any addresses, from one
// socket pair. Their addresses lie outside the test network, so that reading a chosen printer's
// units fails at once.
class DescribingPeer {
public:
    explicit DescribingPeer(std::vector<PrinterInfoRecord> records) : records_(std::move(records)) {}
    ~DescribingPeer()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : {listen4_, send4_, listen6_, send6_})
            if (fd >= 0) ::close(fd);
    }
    bool Start(qvtest::NetNamespaces& net)
    {
        using N = qvtest::NetNamespaces;
        net.RunInPrinterNamespace([&] {
            listen4_ = Bound(AF_INET, "10.77.0.255", kNetPortRequest);
            send4_ = Bound(AF_INET, N::kPrinterIpv4, 0);
            ipv6_mreq join{};
            inet_pton(AF_INET6, "ff12::80:8800:1", &join.ipv6mr_multiaddr);
            join.ipv6mr_interface = if_nametoindex("qvprn0");
            listen6_ = Bound(AF_INET6, "ff12::80:8800:1", kNetPortRequest, join.ipv6mr_interface);
            if (listen6_ >= 0 && setsockopt(listen6_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join) != 0)
                ::close(listen6_), listen6_ = -1;
            send6_ = Bound(AF_INET6, N::kPrinterIpv6, 0);
        });
        if (listen4_ < 0 || send4_ < 0 || listen6_ < 0 || send6_ < 0) return false;
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    // A description of a printer with these addresses (IPv6 texts may be empty: all zero).
    static PrinterInfoRecord Printer(const char* ipv4, const char* ipv6Alternate, const char* ipv6)
    {
        PrinterInfoRecord record = {};
        std::memcpy(record.modelName, "QV-4100", 7);
        inet_pton(AF_INET, ipv4, record.ipv4);
        if (*ipv6Alternate != 0) inet_pton(AF_INET6, ipv6Alternate, record.ipv6Alternate);
        if (*ipv6 != 0) inet_pton(AF_INET6, ipv6, record.ipv6);
        return record;
    }

private:
    static int Bound(int family, const char* address, uint16_t port, uint32_t scope = 0)
    {
        const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage at{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&at);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(port);
            inet_pton(AF_INET, address, &in4->sin_addr);
            length = sizeof(sockaddr_in);
        } else {
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&at);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            in6->sin6_scope_id = scope;
            inet_pton(AF_INET6, address, &in6->sin6_addr);
            length = sizeof(sockaddr_in6);
        }
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), length) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    void Serve()
    {
        while (!stop_) {
            pollfd fds[2] = {{listen4_, POLLIN, 0}, {listen6_, POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                BYTE request[64];
                sockaddr_storage from{};
                socklen_t fromLength = sizeof from;
                if (::recvfrom(fds[i].fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) < 16)
                    continue;
                for (const PrinterInfoRecord& record : records_) {
                    BYTE packet[16 + sizeof(PrinterInfoRecord)] = {kNetKindControlReply, 0, 0x05};
                    packet[7] = sizeof(packet) / 4 - 2;  // the length field counts the words after the header
                    std::memcpy(packet + 12, request + 12, 4);
                    std::memcpy(packet + 16, &record, sizeof(record));
                    ::sendto(i == 0 ? send4_ : send6_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
                }
            }
        }
    }

    std::vector<PrinterInfoRecord> records_;
    int listen4_ = -1, send4_ = -1, listen6_ = -1, send6_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A printer port of the TCP/IP monitor for the printer at `address` (IPv6 when it has a colon).
PortProperty NetPort(const std::u16string& address)
{
    PortProperty property = {};
    property.portType = PM_PORT_PRINTER;
    property.ipv4v6 = address.find(u':') != std::u16string::npos ? 1 : 0;
    const bool valid = property.ipv4v6 != 0 ? PmParseIPv6Text(address.c_str(), property.printerAddress) != FALSE
                                            : PmParseIPv4Text(address.c_str(), property.printerAddress) != 0;
    EXPECT_TRUE(valid) << qv::Utf8FromUtf16(address);
    return property;
}

// Discovery slowed on purpose: the thread that asks for the printer list stays in its first wait
// (of a second) while the test holds it, as a busy machine may keep it there; the listening goes
// on meanwhile, so that the list is whole once the thread is let go.
class HeldDiscovery : public ReadHold {
public:
    HeldDiscovery()
    {
        {
            std::lock_guard<std::mutex> lock(gLock);
            gHeld = this;
        }
        qvplat::SetSleepObserver(Observe);
    }
    // Discovery goes on after a cancelled sheet, so its thread may still be in Wait here: no new
    // sleep finds this hold, the one inside is let go, and the hold ends only once it has left.
    ~HeldDiscovery()
    {
        {
            std::lock_guard<std::mutex> lock(gLock);
            gHeld = nullptr;
        }
        Release();
        std::unique_lock<std::mutex> lock(gLock);
        gLeft.wait(lock, [] { return gInside == 0; });
        qvplat::SetSleepObserver(nullptr);
    }

private:
    static void Observe(DWORD milliseconds)
    {
        if (milliseconds != 1000) return;
        HeldDiscovery* held = nullptr;
        {
            std::lock_guard<std::mutex> lock(gLock);
            if ((held = gHeld) == nullptr) return;
            ++gInside;
        }
        held->Wait();
        std::lock_guard<std::mutex> lock(gLock);
        if (--gInside == 0) gLeft.notify_all();
    }
    static inline std::mutex gLock;
    static inline std::condition_variable gLeft;
    static inline HeldDiscovery* gHeld = nullptr;
    static inline int gInside = 0;
};

// The Property page finds its printers apart from the window: while discovery is under way the
// sheet is on the screen and its page answers, with its list empty and Find and the IP kind
// greyed; a change of tab is taken, and a name and an address typed meanwhile stay once the list
// fills (no row chosen, so that OK takes the typed address). Otherwise the filled page shows what
// it always showed. A sheet closed meanwhile keeps the port as it was; the call returns without
// waiting for discovery, which ends in the library kept loaded. An OK meanwhile waits for the
// list under the wait pointer and applies the page as the list fills it.
TEST_F(NetPortUiTest, ThePropertyPageAnswersWhileDiscoveryIsUnderWay)
{
    HeldDiscovery held;
    const auto state = [&](HWND page, bool& holding, LRESULT& rows, bool& listEnabled, bool& othersEnabled) {
        HWND list = qvui::FindControl(page, IDC_PM_PRINTERS);
        HWND find = qvui::FindControl(page, 1006), ipv4 = qvui::FindControl(page, 1008), ipv6 = qvui::FindControl(page, 1009);
        return qvui::RunOn(page, [&] {
            holding = held.Holding();
            rows = SendMessageW(list, CB_GETCOUNT, 0, 0);
            listEnabled = IsWindowEnabled(list) != FALSE;
            othersEnabled = IsWindowEnabled(find) || IsWindowEnabled(ipv4) || IsWindowEnabled(ipv6);
        });
    };

    // A new port: its page is made with the sheet.
    held.Hold();
    auto [added, error] = RunDialog([] { return AddPortW(nullptr, nullptr, const_cast<LPWSTR>(u"QV-4100N Port")); },
                                    [&](HWND sheet) {
        HWND page = nullptr, list = nullptr;
        bool holding = false, listEnabled = false, othersEnabled = true, stillHeld = false;
        LRESULT rows = -1;
        {
            const qvui::WhileAtWork atWork;
            ASSERT_TRUE(held.WaitHeld());
            page = qvui::CurrentPage(sheet);
            list = qvui::FindControl(page, IDC_PM_PRINTERS);
            EXPECT_TRUE(state(page, holding, rows, listEnabled, othersEnabled));
            ASSERT_TRUE(qvui::Type(qvui::FindControl(page, IDC_PM_NAME), u"NET002"));
            ASSERT_TRUE(qvui::Type(list, u"10.78.2.200"));
            stillHeld = held.Holding();
        }
        held.Release();
        EXPECT_TRUE(holding) << "the page answered only after discovery";
        EXPECT_TRUE(stillHeld) << "the typing waited for discovery";
        EXPECT_EQ(rows, 0);
        EXPECT_TRUE(listEnabled);
        EXPECT_FALSE(othersEnabled);
        FilledPage(sheet);
        EXPECT_EQ(Rows(sheet, list), (std::vector<std::u16string>{u"QV-4100 [10.77.0.2]", u"No Selection"}));
        EXPECT_EQ(qvui::Selection(list), u"");
        EXPECT_EQ(qvui::Text(list), u"10.78.2.200");
        EXPECT_EQ(qvui::Text(qvui::FindControl(page, IDC_PM_NAME)), u"NET002");
        EXPECT_TRUE(qvui::Enabled(qvui::FindControl(page, 1008)) && qvui::Enabled(qvui::FindControl(page, 1009)));
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
    });
    ASSERT_TRUE(added) << error;
    PortProperty p = Stored(u"NET002");
    const BYTE typed[4] = {10, 78, 2, 200};
    EXPECT_EQ(std::memcmp(p.printerAddress, typed, 4), 0);
    EXPECT_TRUE(DeletePortW(nullptr, nullptr, const_cast<LPWSTR>(u"NET002"))) << GetLastError();

    // The port of the printer found: its sheet opens on the version page.
    AddPrinterPort(u"QV-4100N Port", u"NET001", NetPort(u"10.77.0.2"));
    const auto configure = [] { return ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"NET001")); };
    held.Hold();
    auto [configured, configError] = RunDialog(configure, [&](HWND sheet) {
        HWND page = nullptr;
        bool holding = false, listEnabled = false, othersEnabled = true, leftWhileHeld = false;
        LRESULT rows = -1;
        {
            const qvui::WhileAtWork atWork;
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
            ASSERT_TRUE(held.WaitHeld());
            page = qvui::CurrentPage(sheet);
            EXPECT_TRUE(state(page, holding, rows, listEnabled, othersEnabled));
            ASSERT_TRUE(qvui::SwitchPage(sheet, 1));
            EXPECT_TRUE(qvui::RunOn(sheet, [&] { leftWhileHeld = held.Holding() && !IsWindowVisible(page); }));
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
        }
        held.Release();
        EXPECT_TRUE(holding) << "the page answered only after discovery";
        EXPECT_TRUE(leftWhileHeld) << "the change of tab waited for discovery";
        EXPECT_EQ(rows, 0);
        EXPECT_FALSE(othersEnabled);
        HWND list = qvui::FindControl(FilledPage(sheet), IDC_PM_PRINTERS);
        EXPECT_EQ(Rows(sheet, list), std::vector<std::u16string>{u"QV-4100 [10.77.0.2]"});
        EXPECT_EQ(qvui::Selection(list), u"QV-4100 [10.77.0.2]");
        EXPECT_EQ(qvui::Text(qvui::FindControl(page, 1007, false)), u"10.77.0.2");
        EXPECT_TRUE(qvui::Checked(qvui::FindControl(page, 1008)));
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
    });
    ASSERT_TRUE(configured) << configError;
    const PortProperty read = Stored(u"NET001");
    const BYTE units[8] = {1, 0, 1, 1, 0, 1, 0, 0};  // turnover, remedy, contactless, contact, ISO, JIS, lock, laminator
    EXPECT_EQ(std::memcmp(read.units, units, 8), 0);

    // Closed while discovery is under way.
    emulator_.model().SetUnits({});
    held.Hold();
    auto [cancelled, cancelError] = RunDialog(configure, [&](HWND sheet) { CancelWhileHeld(sheet, held); });
    EXPECT_TRUE(cancelled) << cancelError;
    p = Stored(u"NET001");
    EXPECT_EQ(std::memcmp(&p, &read, sizeof p), 0);

    // OK while discovery is under way: the apply waits for it under the wait pointer and stores
    // what the filled page shows.
    held.Hold();
    auto [applied, applyError] = RunDialog(configure, [&](HWND sheet) {
        {
            const qvui::WhileAtWork atWork;
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
        }
        ASSERT_TRUE(held.WaitHeld());
        std::thread releaser([&] {
            const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (GetCursor() != wait && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            held.Release();
        });
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        releaser.join();
    });
    EXPECT_TRUE(applied) << applyError;
    p = Stored(u"NET001");
    const BYTE now[8] = {1, 0, 1, 1, 1, 0, 0, 1};
    EXPECT_EQ(std::memcmp(p.units, now, 8), 0);
    EXPECT_EQ(std::memcmp(p.printerAddress, read.printerAddress, 16), 0);
    EXPECT_EQ(p.ipv4v6, 0);
}

// OK waits for the network apart from the window: while discovery is still under way (a port
// page confirmed at once, as in the installer) and while the printer keeps back its answer to the
// units' request, the sheet answers, takes a Tab and says what it waits for, and Cancel closes it
// at once with nothing added or changed.
TEST_F(NetPortUiTest, OkWaitsForTheNetworkApartAndCancelEndsTheWait)
{
    {
        HeldDiscovery held;
        held.Hold();
        auto [added, error] = RunDialog([] { return AddPortW(nullptr, nullptr, const_cast<LPWSTR>(u"QV-4100N Port")); },
                                        [&](HWND sheet) {
            ASSERT_TRUE(held.WaitHeld());
            CancelOkWhileHeld(sheet, [&] { return held.Holding(); }, u"Searching the network for printers...", CancelWay::Button);
            held.Release();
        });
        EXPECT_FALSE(added);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_CANCELLED));
    }

    AddPrinterPort(u"QV-4100N Port", u"NET001", NetPort(u"10.77.0.2"));
    const PortProperty before = Stored(u"NET001");
    auto [configured, error] = RunDialog([] { return ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"NET001")); },
                                         [&](HWND sheet) {
        ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
        FilledPage(sheet);
        // The printer never answers: the read could end only on its own time-out of a minute.
        front_->AddFault({qvemu::NetFaultKind::Silence, -1, true});
        CancelOkWhileHeld(sheet, [] { return true; }, u"Waiting for the printer to answer...", CancelWay::Escape);
        front_->ClearFaults();
    });
    EXPECT_TRUE(configured) << error;
    const PortProperty now = Stored(u"NET001");
    EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
}

// Discovery of IPv6 printers: an address at byte 56 that is link-local gives way to the one at
// byte 72 unless that one is all zero; the stored printer is recognised by its whole address.
TEST_F(NetPortUiTest, IPv6RowsShowTheRoutableAddressAndMatchTheStoredOneWhole)
{
    DescribingPeer peer({DescribingPeer::Printer("10.78.0.1", "fe80::a", "fd78::a"),
                         DescribingPeer::Printer("10.78.0.2", "fe80::b", ""),
                         DescribingPeer::Printer("10.78.0.3", "fd78::c", "fd78::cc"),
                         DescribingPeer::Printer("10.78.0.4", "fd79::a", "fd79::a"),  // fd78::a's last 32 bits
                         DescribingPeer::Printer("10.78.0.5", "fd78::1:0:0", "fd78::1:0:0")});  // last 32 bits zero
    ASSERT_TRUE(peer.Start(net_));
    const PortProperty stored = NetPort(u"fd78::a");
    AddPrinterPort(u"QV-4100N Port", u"NET006", stored);
    auto [configured, error] = RunDialog(
        [] { return ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"NET006")); }, [&](HWND sheet) {
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
            HWND page = FilledPage(sheet);
            HWND list = qvui::FindControl(page, IDC_PM_PRINTERS);
            // The test network's IPv6 addresses may still be settling: the user finds again.
            const std::vector<std::u16string> expected = {u"QV-4100 [fd78::a]", u"QV-4100 [fe80::b]", u"QV-4100 [fd78::c]",
                                                          u"QV-4100 [fd79::a]", u"QV-4100 [fd78::1:0:0]"};
            auto missing = [&](const std::vector<std::u16string>& rows) {
                for (const std::u16string& row : expected)
                    if (std::find(rows.begin(), rows.end(), row) == rows.end()) return true;
                return false;
            };
            std::vector<std::u16string> rows = Rows(sheet, list);
            for (int tries = 0; tries < 50 && missing(rows); ++tries) {
                Sleep(100);
                ASSERT_TRUE(qvui::Click(qvui::FindControl(page, 1006)));
                rows = Rows(sheet, list);
            }
            for (const std::u16string& row : expected)
                EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << qv::Utf8FromUtf16(row);
            EXPECT_EQ(qvui::Selection(list), u"QV-4100 [fd78::a]");
            EXPECT_EQ(qvui::Text(qvui::FindControl(page, 1007, false)), u"fd78::a");
            EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        });
    EXPECT_TRUE(configured) << error;
    const PortProperty p = Stored(u"NET006");
    EXPECT_EQ(std::memcmp(p.printerAddress, stored.printerAddress, 16), 0);
    EXPECT_EQ(p.ipv4v6, 1);
}

// Sixty printers and more fill the list; the stored address, found among none of them, is the
// extra row after the sixtieth and keeps its own entry of the row table.
TEST_F(NetPortUiTest, TheRowAfterSixtyPrintersKeepsTheStoredAddress)
{
    std::vector<PrinterInfoRecord> printers;
    for (int i = 1; i <= 61; ++i) printers.push_back(DescribingPeer::Printer(("10.78.1." + std::to_string(i)).c_str(), "", ""));
    DescribingPeer peer(printers);
    ASSERT_TRUE(peer.Start(net_));
    PortProperty stored = NetPort(u"10.78.2.200");
    stored.units[0] = 1;  // the units read before: reading fails and keeps them
    AddPrinterPort(u"QV-4100N Port", u"NET060", stored);
    auto [configured, error] = RunDialog(
        [] { return ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"NET060")); }, [&](HWND sheet) {
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
            HWND page = FilledPage(sheet);
            HWND list = qvui::FindControl(page, IDC_PM_PRINTERS);
            const std::vector<std::u16string> rows = Rows(sheet, list);
            ASSERT_EQ(rows.size(), 61u);
            EXPECT_NE(rows[59].find(u"QV-4100 ["), std::u16string::npos);
            EXPECT_EQ(rows[60], u"10.78.2.200");
            EXPECT_EQ(qvui::Selection(list), u"10.78.2.200");
            // Another printer, then the extra row again: its address comes from its own entry.
            ASSERT_TRUE(qvui::SelectIndex(list, 59));
            ASSERT_TRUE(qvui::SelectIndex(list, 60));
            EXPECT_EQ(qvui::Text(qvui::FindControl(page, 1007, false)), u"10.78.2.200");
            EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        });
    EXPECT_TRUE(configured) << error;
    const PortProperty p = Stored(u"NET060");
    EXPECT_EQ(std::memcmp(p.printerAddress, stored.printerAddress, 16), 0);
    EXPECT_EQ(p.units[0], 1);
}

}  // namespace
