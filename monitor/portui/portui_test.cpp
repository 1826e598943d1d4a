// What both port-configuration libraries share: the address texts, the port-name check and
// deleting a port, against the USB monitor as the print system loads it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "commctrl.h"
#include "portui.h"
#include "netns_fixture.h"
#include "qvemu/emulator.h"
#include "qvemu/net_discovery.h"
#include "qvemu/net_front.h"
#include "qvemu/usb_bus_device.h"
#include "qvemu/usb_commands.h"
#include "qvplat/timescale.h"
#include "qvspooler.h"
#include "qvui.h"
#include "qvwstr.h"
#include "sysroot_fixture.h"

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        BYTE bytes[16] = {};
        const DWORD value = PmParseIPv6Text(c.text, bytes);
        EXPECT_EQ(value != 0, c.accepted);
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

class PortUiTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        std::u16string monitor = u"QV-4100U Port", dll = u"ZNT25PM.dll";
        MONITOR_INFO_2W info = {monitor.data(), nullptr, dll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    }
    // A printer port of the USB printer at device index `target`.
    void AddPort(LPCWSTR name, BYTE target = 0)
    {
        HANDLE xcv = nullptr;
        LPWSTR object = PmOpenXcv(nullptr, u"QV-4100U Port", PM_XCV_ADD, &xcv);
        ASSERT_NE(object, nullptr) << GetLastError();
        PortConfigRecord record = {};
        StringCchCopyW(record.portName, 64, name);
        record.version = 1;
        record.signature = PORT_SIGNATURE;
        record.size = sizeof(record);
        record.property.portType = PM_PORT_PRINTER;
        record.property.usbTarget = target;
        DWORD needed = 0, status = 1;
        EXPECT_TRUE(XcvDataW(xcv, u"AddPort", reinterpret_cast<PBYTE>(&record), sizeof(record), nullptr, 0, &needed, &status));
        EXPECT_EQ(status, 0u);
        EXPECT_TRUE(PmCloseXcv(object, xcv));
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
    // An emulated printer on the USB bus at device index 3.
    void Attach(const qvemu::PrinterUnits& units)
    {
        emulator_ = std::make_unique<qvemu::Emulator>();
        emulator_->model().SetUnits(units);
        emulator_->SetUsbHandler(std::make_shared<qvemu::UsbPrinterHandler>(emulator_->model(), &emulator_->recorder(),
                                                                           &emulator_->cardFaults()));
        device_ = std::make_unique<qvemu::UsbBusDevice>(*emulator_, qvemu::PrinterIdentity(3));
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
        HWND page = qvui::CurrentPage(sheet);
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
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
            HWND page = qvui::CurrentPage(sheet);
            EXPECT_EQ(qvui::Text(qvui::FindControl(page, IDC_PM_NAME)), u"QV4100U4");
            EXPECT_FALSE(qvui::Type(qvui::FindControl(page, IDC_PM_NAME), u"other"));  // read-only
            EXPECT_NE(qvui::Selection(qvui::FindControl(page, IDC_PM_PRINTERS)), u"No Selection");
            EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        });
    EXPECT_TRUE(configured) << configError;
    EXPECT_EQ(Config(u"QV4100U4").property.usbTarget, 3);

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
        HWND page = qvui::CurrentPage(sheet);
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

// A port that prints: its job ends while the printer answers the owner record busy, so that the
// job lasts until the test lets the printer answer. The polls of the configuring thread (its
// sleeps of 100 ms) are counted; with `freeAfter` set, the printer answers again after that many.
class BusyPortUiTest : public UsbPortUiTest {
protected:
    void SetUp() override
    {
        UsbPortUiTest::SetUp();
        Attach({});
        AddPort(u"USB001", 3);
        qvemu::PrinterFault busy{qvemu::PrinterFaultKind::Busy, qvemu::CardStep::OwnerWrite};
        busy.sense = {0x02, 0xD3, 0x00};  // not ready, busy: the monitor sends the record again
        busy.skip = 1;                    // the job's start passes
        busy.persistent = true;
        emulator_->cardFaults().Add(busy);
        job_ = std::async(std::launch::async, [] { return QvSendJobToPort(u"USB001", u"Card Printer", 0, u"x", {}, {}); });
        // The job has started once the monitor says the port is busy.
        HANDLE xcv = nullptr;
        LPWSTR object = PmOpenXcv(nullptr, u"USB001", PM_XCV_CONFIGURE, &xcv);
        ASSERT_NE(object, nullptr);
        DWORD status = 0;
        for (int tries = 0; tries < 10000 && status != ERROR_PRINT_MONITOR_IN_USE; ++tries) {
            PortConfigRecord record = {};
            DWORD needed = 0;
            XcvDataW(xcv, u"GetConfigInfo", nullptr, 0, reinterpret_cast<PBYTE>(&record), sizeof(record), &needed, &status);
            if (status != ERROR_PRINT_MONITOR_IN_USE) Sleep(1);
        }
        PmCloseXcv(object, xcv);
        ASSERT_EQ(status, static_cast<DWORD>(ERROR_PRINT_MONITOR_IN_USE));
        gFaults = &emulator_->cardFaults();
        qvplat::SetSleepObserver(CountPoll);
    }
    void TearDown() override
    {
        qvplat::SetSleepObserver(nullptr);
        if (emulator_ != nullptr) emulator_->cardFaults().Clear();
        if (job_.valid()) job_.get();
        gConfiguring = std::thread::id();
        UsbPortUiTest::TearDown();
    }
    static void CountPoll(DWORD milliseconds)
    {
        if (milliseconds != 100 || std::this_thread::get_id() != gConfiguring) return;
        if (++gPolls == gFreeAfter) gFaults.load()->Clear();
    }
    static BOOL Configure()
    {
        gConfiguring = std::this_thread::get_id();
        return ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"USB001"));
    }

    std::future<DWORD> job_;
    static inline std::atomic<std::thread::id> gConfiguring{};
    static inline std::atomic<int> gPolls{0}, gFreeAfter{0};
    static inline std::atomic<qvemu::CardFaultPlan*> gFaults{nullptr};
};

TEST_F(BusyPortUiTest, ConfiguringAPrintingPortWaitsUntilTheJobEnds)
{
    gPolls = 0;
    gFreeAfter = 3;
    auto [configured, error] = RunDialog(Configure, [&](HWND sheet) {
        EXPECT_GE(gPolls.load(), 3);  // shown only once the job let the port go
        ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
        EXPECT_EQ(qvui::Text(qvui::FindControl(qvui::CurrentPage(sheet), IDC_PM_NAME)), u"USB001");
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
    });
    EXPECT_TRUE(configured) << error;
    EXPECT_EQ(gPolls.load(), 3);
    EXPECT_TRUE(qvui::MessageBoxes().empty());
}

// Run alone under a small time scale: the limit is five minutes of polls.
TEST_F(BusyPortUiTest, ConfiguringAPortBusyForGoodGivesUpWithAMessage)
{
    if (qvplat::TimeScale() > 0.01) GTEST_SKIP() << "needs a small QV_TIME_SCALE";
    gPolls = 0;
    gFreeAfter = -1;
    EXPECT_FALSE(Configure());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_EQ(gPolls.load(), 3000);
    ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(LastMessage(), u"The port is busy.");
    EXPECT_EQ(qvui::MessageBoxes().back().caption, u"QV-4100U Port");
}

// ---- the TCP/IP library, with discovery of an emulated printer in a test network ----------------
class NetPortUiTest : public qvtest::NetNamespaceTest {
protected:
    void SetUp() override
    {
        NetNamespaceTest::SetUp();
        if (IsSkipped()) return;
        qvui::ResetResponder();
        std::u16string monitor = u"QV-4100N Port", dll = u"ZNT26PM.dll";
        MONITOR_INFO_2W info = {monitor.data(), nullptr, dll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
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
    PortProperty Stored(LPCWSTR port)
    {
        PortConfigRecord record = {};
        HANDLE xcv = nullptr;
        LPWSTR object = PmOpenXcv(nullptr, port, PM_XCV_CONFIGURE, &xcv);
        EXPECT_NE(object, nullptr);
        if (object == nullptr) return record.property;
        DWORD needed = 0, status = 0;
        EXPECT_TRUE(XcvDataW(xcv, u"GetConfigInfo", nullptr, 0, reinterpret_cast<PBYTE>(&record), sizeof(record), &needed, &status));
        PmCloseXcv(object, xcv);
        return record.property;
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
        HWND page = qvui::CurrentPage(sheet);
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
            ASSERT_TRUE(qvui::SwitchPage(sheet, 0));
            HWND page = qvui::CurrentPage(sheet);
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
    ASSERT_NE(PmParseIPv6Text(u"fd77::2", v6), 0u);
    EXPECT_EQ(std::memcmp(p.printerAddress, v6, 16), 0);
    EXPECT_EQ(p.ipv4v6, 1);
    EXPECT_TRUE(DeletePortW(nullptr, nullptr, const_cast<LPWSTR>(u"NET001"))) << GetLastError();
}

}  // namespace
