// Tab 7, "プリンター選択", driven as a user: the printer list with typed and registered network
// addresses, the network settings of a USB and of a network printer, the IPv6 dialogs and the
// IPsec key download. The whole window runs in a private test network (its discovery goes to no
// real adapter), with the emulated USB printer and a network printer in the network's other end.
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <functional>

#include "conversions.h"
#include "netns_fixture.h"
#include "printer_select.h"
#include "profile.h"
#include "qvemu/net_front.h"
#include "qvemu/usb_commands.h"
#include "res/printer_select.h"
#include "window_fixture.h"

namespace {

using qvemu::NetInfoTable;
using Bytes = std::vector<uint8_t>;

constexpr char16_t kSearchAll[] = u"接続しているプリンターを検索します。";

class PrinterSelectTest : public MainFormTest {
protected:
    void SetUp() override
    {
        if (!net_.Ready()) GTEST_SKIP() << net_.SkipReason();
        MainFormTest::SetUp();
    }
    void TearDown() override
    {
        // The registrations are saved beside the program when it closes: none stay for the next test.
        if (window_ != nullptr)
            qvui::RunOn(window_, [] { std::memset(PROFILE::RegisteredAddressTable, 0, sizeof PROFILE::RegisteredAddressTable); });
        MainFormTest::TearDown();
        if (front_) front_->Stop();
    }
    // The network printer at 10.77.0.2, named `name`.
    void StartNetPrinter(const std::string& name)
    {
        qvemu::NetFrontConfig config;
        config.ipv4 = qvtest::NetNamespaces::kPrinterIpv4;
        config.ipv6 = qvtest::NetNamespaces::kPrinterIpv6;
        config.foreignIpv4 = qvtest::NetNamespaces::kForeignIpv4;
        config.foreignIpv6 = qvtest::NetNamespaces::kForeignIpv6;
        bool started = false;
        net_.RunInPrinterNamespace([&] {
            front_ = std::make_unique<qvemu::NetFront>(netPrinter_, config);
            started = front_->Start();
        });
        ASSERT_TRUE(started) << front_->Error();
        Bytes bytes(name.begin(), name.end());
        bytes.resize(10, 0);
        front_->SetInfoItem(NetInfoTable::Settings, 1, bytes);
    }
    HWND Page(int id) { return GetDlgItem(Main::TabPage(7), id); }
    std::vector<std::u16string> Rows(HWND list)
    {
        std::vector<std::u16string> rows;
        qvui::RunOn(window_, [&] {
            const int count = int(SendMessageW(list, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < count; ++i) {
                WCHAR text[128] = {};
                SendMessageW(list, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
                rows.push_back(reinterpret_cast<const char16_t*>(text));
            }
        });
        return rows;
    }
    int Row(HWND list) { return int(SendMessageW(list, CB_GETCURSEL, 0, 0)); }
    // Types into the printer list and presses "検索", the boxes answered in order.
    void Search(const std::u16string& typed, bool ipv6, std::vector<int> answers)
    {
        ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_5 + (ipv6 ? 1 : 0))));
        ASSERT_TRUE(qvui::Type(Page(IDC_COMBO7_1), typed));
        qvui::ResetResponder();
        for (int answer : answers) qvui::ScriptMessageBox({answer, 0, false});
        ASSERT_TRUE(qvui::Click(Page(IDC_COMMAND7_1)));
    }
    std::vector<std::u16string> Questions()
    {
        std::vector<std::u16string> texts;
        for (const auto& box : qvui::MessageBoxes()) texts.push_back(box.text);
        return texts;
    }
    RegisteredAddress Slot(int n)
    {
        RegisteredAddress slot = {};
        qvui::RunOn(window_, [&] { slot = PROFILE::RegisteredAddressTable[n]; });
        return slot;
    }

    qvtest::NetNamespaces net_;
    qvemu::Emulator netPrinter_;
    std::unique_ptr<qvemu::NetFront> front_;
};

std::vector<BYTE> Address4(const char* text)
{
    std::vector<BYTE> bytes(4);
    inet_pton(AF_INET, text, bytes.data());
    return bytes;
}

// Page 2Dh as a MODE SENSE answers it: the four-byte header, then the page from its code.
Bytes NetworkPage(const std::function<void(BYTE* page)>& fill)
{
    Bytes reply(104, 0);
    reply[0] = 103;
    BYTE* page = &reply[4];
    page[0] = 0x2D;
    page[1] = 0x62;
    fill(page);
    return reply;
}

void Put(BYTE* at, std::initializer_list<int> bytes)
{
    for (int b : bytes) *at++ = BYTE(b);
}

// A typed address is registered once, probed by every later search and listed first; choosing
// rows switches the printer, and "Delete Printer" removes the registration of the row chosen
// before it.
TEST_F(PrinterSelectTest, ATypedAddressIsRegisteredProbedAndDeleted)
{
    ASSERT_NO_FATAL_FAILURE(StartNetPrinter("NETPRN1"));
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    HWND list = Page(IDC_COMBO7_1);
    EXPECT_EQ(Rows(list), std::vector<std::u16string>{u"USB:Unit4"});
    EXPECT_EQ(Row(list), 0);
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_5)));

    // A listed printer's name, and an IPv4 address while IPv6 is chosen, are no addresses.
    ASSERT_NO_FATAL_FAILURE(Search(u"NET:NETPRN1", false, {IDCANCEL}));
    EXPECT_EQ(Questions(), std::vector<std::u16string>{kSearchAll});
    ASSERT_NO_FATAL_FAILURE(Search(u"10.77.0.2", true, {IDCANCEL}));
    EXPECT_EQ(Questions(), std::vector<std::u16string>{kSearchAll});
    // Nor is a text that only begins like one: it is not rounded into another address.
    for (const char16_t* typed : {u"10.77.0.1.6", u"10.77.0.2abc", u"a.b.c.d"}) {
        ASSERT_NO_FATAL_FAILURE(Search(typed, false, {IDCANCEL}));
        EXPECT_EQ(Questions(), std::vector<std::u16string>{kSearchAll});
    }
    EXPECT_EQ(Slot(0).length, 0);

    // Added: registered in the first free slot, probed and listed first; it becomes current.
    ASSERT_NO_FATAL_FAILURE(Search(u" 10.77.000.2 ", false, {IDOK}));
    EXPECT_EQ(Questions(), std::vector<std::u16string>{u"10.77.0.2 このプリンターを追加します。"});
    const RegisteredAddress added = Slot(0);
    EXPECT_EQ(added.length, 4);
    EXPECT_EQ(std::vector<BYTE>(added.address, added.address + 4), Address4("10.77.0.2"));
    EXPECT_EQ(Rows(list), (std::vector<std::u16string>{u"10.77.0.2", u"USB:Unit4", u"--------------", u"Delete Printer"}));
    EXPECT_EQ(Rows(Item(IDC_COMBO0, false)), (std::vector<std::u16string>{u"10.77.0.2", u"USB:Unit4"}));
    INT16 kind = -1, code = 0;
    std::string current;
    qvui::RunOn(window_, [&] {
        kind = Common::ConnectionKind;
        code = Common::PrinterComboMap[0];
        current = Main::CurrentPrinterName;
    });
    EXPECT_EQ(kind, Common::kConnectionNet);
    EXPECT_EQ(code, 100);
    EXPECT_EQ(current, "10.77.0.2");
    EXPECT_EQ(qvui::Text(Page(IDC_TEXT7)), u"NETPRN1");

    // Searched again, it is found among the registrations: nothing new is registered.
    ASSERT_NO_FATAL_FAILURE(Search(u"10.77.0.2", false, {IDCANCEL}));
    EXPECT_EQ(Questions(), std::vector<std::u16string>{u"10.77.0.2 このプリンターを検索します。"});
    EXPECT_EQ(Slot(1).length, 0);

    // The USB printer's row makes it current; "Delete Printer" after it deletes nothing.
    ClearReceived();
    ASSERT_TRUE(qvui::SelectIndex(list, 1));
    qvui::RunOn(window_, [&] { kind = Common::ConnectionKind; });
    EXPECT_EQ(kind, Common::kConnectionUsb);
    EXPECT_FALSE(Received().empty());
    qvui::ResetResponder();
    ASSERT_TRUE(qvui::SelectIndex(list, 3));
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    EXPECT_EQ(Row(list), 1);

    // After the registered printer's row it asks; Cancel keeps the registration and the row.
    ASSERT_TRUE(qvui::SelectIndex(list, 0));
    qvui::ScriptMessageBox({IDCANCEL, 0, false});
    ASSERT_TRUE(qvui::SelectIndex(list, 3));
    EXPECT_EQ(Questions(), std::vector<std::u16string>{u"10.77.0.2 このプリンターを削除します。"});
    EXPECT_EQ(Row(list), 0);
    EXPECT_EQ(Slot(0).length, 4);

    // OK frees the slot and searches again without it: the USB printer is first and current.
    qvui::ResetResponder();
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::SelectIndex(list, 3));
    EXPECT_EQ(Slot(0).length, 0);
    EXPECT_EQ(Rows(list), std::vector<std::u16string>{u"USB:Unit4"});
    qvui::RunOn(window_, [&] {
        kind = Common::ConnectionKind;
        current = Main::CurrentPrinterName;
    });
    EXPECT_EQ(kind, Common::kConnectionUsb);
    EXPECT_EQ(current, "USB:Unit4");
}

// Registered addresses the search did not find are listed after a separator (only those of the
// search's family); choosing one changes no printer, and with every slot taken a new address is
// neither registered nor probed.
TEST_F(PrinterSelectTest, RegisteredAddressesAndAFullTable)
{
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    HWND list = Page(IDC_COMBO7_1);
    qvui::RunOn(window_, [] {
        for (int n = 0; n < kRegisteredAddresses; ++n) {
            RegisteredAddress& slot = PROFILE::RegisteredAddressTable[n];
            std::memset(&slot, 0, sizeof slot);
            slot.length = n == 3 ? 16 : 4;
            const BYTE v4[4] = {10, 77, 0, BYTE(50 + n)};
            const BYTE v6[16] = {0xFD, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
            std::memcpy(slot.address, n == 3 ? v6 : v4, n == 3 ? 16 : 4);
        }
    });
    ASSERT_NO_FATAL_FAILURE(Search(u"10.77.0.9", false, {IDOK, IDOK}));
    EXPECT_EQ(Questions(), (std::vector<std::u16string>{u"10.77.0.9 このプリンターを追加します。", kSearchAll}));
    for (int n = 0; n < kRegisteredAddresses; ++n) EXPECT_NE(Slot(n).address[3], 9) << n;
    INT16 probed = -1;
    qvui::RunOn(window_, [&] { probed = Common::TypedAddressLength; });
    EXPECT_EQ(probed, 0);  // the scan was not asked to probe it
    std::vector<std::u16string> rows = Rows(list);
    ASSERT_EQ(rows.size(), 1u + 1u + 9u + 2u);
    EXPECT_EQ(rows[0], u"USB:Unit4");
    EXPECT_EQ(rows[1], u"--------------");
    EXPECT_EQ(rows[2], u"10.77.0.50");
    EXPECT_EQ(rows[4], u"10.77.0.52");
    EXPECT_EQ(rows[5], u"10.77.0.54");  // slot 3 holds an IPv6 address
    EXPECT_EQ(rows.back(), u"Delete Printer");
    INT16 code = 0;
    qvui::RunOn(window_, [&] { code = Common::PrinterComboMap[5]; });
    EXPECT_EQ(code, 204);

    // A registered row changes nothing; deleting it asks its address.
    qvui::ResetResponder();
    ASSERT_TRUE(qvui::SelectIndex(list, 5));
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    INT16 kind = -1;
    qvui::RunOn(window_, [&] { kind = Common::ConnectionKind; });
    EXPECT_EQ(kind, Common::kConnectionUsb);
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::SelectIndex(list, int(rows.size()) - 1));
    EXPECT_EQ(Questions(), std::vector<std::u16string>{u"10.77.0.54 このプリンターを削除します。"});
    EXPECT_EQ(Slot(4).length, 0);
    EXPECT_EQ(Slot(3).length, 16);
    EXPECT_EQ(Rows(list).size(), rows.size() - 1);

    // An IPv6 search for a registered address that does not answer lists the IPv6
    // registration only (addresses compare as bytes, whatever way they are written).
    ASSERT_NO_FATAL_FAILURE(Search(u"fd77:0::0009", true, {IDOK}));
    EXPECT_EQ(Questions(), std::vector<std::u16string>{u"FD77::9 このプリンターを検索します。"});
    EXPECT_EQ(Rows(list), (std::vector<std::u16string>{u"USB:Unit4", u"--------------", u"FD77::9", u"--------------",
                                                       u"Delete Printer"}));
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_5 + 1)));
}

// A USB printer's network settings are shown from its page 2Dh and its MAC address, and "設定"
// writes the page back with what the operator chose; a fixed address that does not parse stops
// the write.
TEST_F(PrinterSelectTest, AUsbPrintersNetworkSettingsAreShownAndWritten)
{
    Model().SetMacAddress({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});
    Model().SetModeSenseOverride(0x2D, NetworkPage([](BYTE* page) {
        Put(page + 2, {192, 168, 0, 20, 255, 255, 255, 0, 192, 168, 0, 1});
        Put(page + 14, {7, 1, 1, 'A', 'B', 'C', 0});
        page[29] = 64;
        page[30] = 1;
    }));
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    EXPECT_EQ(qvui::Text(Page(IDC_TEXT7)), u"ABC");
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_1 + 1)));
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_2 + 1)));
    EXPECT_EQ(qvui::Text(Page(IDC_TEXT7 + 1)), u" 192. 168. 0. 20");
    EXPECT_EQ(qvui::Text(Page(IDC_TEXT7 + 2)), u" 255. 255. 255. 0");
    EXPECT_EQ(qvui::Text(Page(IDC_TEXT7 + 3)), u" 192. 168. 0. 1");
    EXPECT_EQ(qvui::Selection(Page(IDC_COMBO7_2)), u"なし");  // 7 is no time-out it knows
    // Left alone, the time-out goes back as read; everything else here is the user's own.
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::Click(Page(IDC_CMD_SET)));
    EXPECT_EQ(Model().ModeSelectData(0x2D).at(14), 7);
    EXPECT_EQ(qvui::Text(Page(IDC_LABEL7_4 + 2)), u"0A-1B-2C-3D-4E-5F");
    EXPECT_EQ(qvui::Text(Page(IDC_LABEL7_3 + 6)), u"");
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_3)));  // buffer A0h: IPsec off
    EXPECT_FALSE(qvui::Enabled(Page(IDC_COMMAND7_2)));
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_6 + 1)));
    EXPECT_TRUE(qvui::Enabled(Page(IDC_OPTION7_1)));
    EXPECT_FALSE(qvui::Enabled(Page(IDC_LABEL7_3 + 5)));
    COLORREF colours[2] = {};
    qvui::RunOn(window_, [&] {
        colours[0] = PrinterSelect::BackgroundOf(Page(IDC_TEXT7 + 1));
        colours[1] = PrinterSelect::BackgroundOf(Page(IDC_COMBO7_2));
    });
    EXPECT_EQ(colours[0], GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(colours[1], GetSysColor(COLOR_WINDOW));
    EXPECT_TRUE(qvui::Snapshot(window_, Snapshots() + "/statusmonitor_printer_select.png"));

    // A fixed address of three numbers: the message names the box and its text as typed.
    ASSERT_TRUE(qvui::Type(Page(IDC_TEXT7 + 1), u"10.0.0"));
    ClearReceived();
    qvui::ResetResponder();
    ASSERT_TRUE(qvui::Click(Page(IDC_CMD_SET)));
    ASSERT_EQ(qvui::MessageBoxes().size(), 2u);
    EXPECT_EQ(qvui::MessageBoxes()[1].text, u"入力したパラメーターに誤りがあります。確認してください。\r詳細：<IP Address>10.0.0");
    for (const auto& r : Received()) EXPECT_NE(r.command.cdb[0], 0x15);

    // A new name (blanks dropped), the network interface, a fixed address and twenty minutes.
    ASSERT_TRUE(qvui::Type(Page(IDC_TEXT7), u"  NEW NAME "));
    ASSERT_TRUE(qvui::Type(Page(IDC_TEXT7 + 1), u"10.0.0.5"));
    ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_1)));
    ASSERT_TRUE(qvui::SelectIndex(Page(IDC_COMBO7_2), 2));
    ASSERT_TRUE(qvui::Click(Page(IDC_CMD_SET)));
    Bytes sent = Model().ModeSelectData(0x2D);
    ASSERT_EQ(sent.size(), 80u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 17),
              (Bytes{0x2D, 0x4E, 10, 0, 0, 5, 255, 255, 255, 0, 192, 168, 0, 1, 2, 1, 0}));
    // The page carries the name up to its first zero byte.
    EXPECT_EQ(Bytes(sent.begin() + 17, sent.begin() + 27), (Bytes{'N', 'E', 'W', ' ', 'N', 'A', 'M', 'E', 0, 0xFF}));
    EXPECT_EQ(sent[27], 0);     // IPsec stays off
    EXPECT_EQ(sent[28], 0xFF);  // the page's IPsec mode is the printer's own
    EXPECT_EQ(sent[29], 64);
    EXPECT_EQ(sent[30], 1);

    // The automatic mode locks the boxes and takes empty ones.
    ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_2)));
    EXPECT_FALSE(qvui::Enabled(Page(IDC_TEXT7 + 1)));
    qvui::RunOn(window_, [&] {
        colours[0] = PrinterSelect::BackgroundOf(Page(IDC_TEXT7 + 1));
        SetWindowTextW(Page(IDC_TEXT7 + 1), u"");
    });
    EXPECT_EQ(colours[0], PrinterSelect::kLockedColour);
    ASSERT_TRUE(qvui::Click(Page(IDC_CMD_SET)));
    sent = Model().ModeSelectData(0x2D);
    EXPECT_EQ(Bytes(sent.begin() + 2, sent.begin() + 6), (Bytes{10, 0, 0, 5}));
    EXPECT_EQ(sent[15], 0);

    // The clock goes to buffer A1h without a question; a refusal shows its message.
    qvui::ResetResponder();
    ASSERT_TRUE(qvui::Click(Page(IDC_COMMAND7_3)));
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    ASSERT_TRUE(Model().Buffer(0xA1).has_value());
    EXPECT_EQ(Model().Buffer(0xA1)->size(), 8u);
    Model().SetNotReady({0x02, 0x04, 0x00});
    ASSERT_TRUE(qvui::Click(Page(IDC_COMMAND7_3)));
    Model().SetNotReady({});
    ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(qvui::MessageBoxes()[0].text.rfind(u"時刻データの設定に失敗しました。\r詳細：", 0), 0u);

    // Without a printer the values are emptied and the settings shut.
    qvui::RunOn(window_, [] {
        ForgetPrinter();
        PrinterSelect::ShowSettings();
    });
    EXPECT_EQ(qvui::Text(Page(IDC_TEXT7)), u"");
    EXPECT_EQ(qvui::Text(Page(IDC_LABEL7_4 + 2)), u"");
    EXPECT_FALSE(qvui::Checked(Page(IDC_OPTION7_1 + 1)));
    EXPECT_FALSE(qvui::Enabled(Page(IDC_COMBO7_2)));
    EXPECT_FALSE(qvui::Enabled(Page(IDC_COMMAND7_4)));
    EXPECT_EQ(Row(Page(IDC_COMBO7_2)), -1);
}

// A network printer shows its settings locked and gets only a new name.
TEST_F(PrinterSelectTest, ANetworkPrinterIsOnlyRenamed)
{
    ASSERT_NO_FATAL_FAILURE(StartNetPrinter("NETPRN1"));
    front_->SetInfoItem(NetInfoTable::Settings, 3, {10, 77, 0, 2});
    front_->SetInfoItem(NetInfoTable::Settings, 4, {255, 255, 255, 0});
    front_->SetInfoItem(NetInfoTable::Settings, 5, {10, 77, 0, 1});
    front_->SetInfoItem(NetInfoTable::Settings, 6, {0});
    front_->SetInfoItem(NetInfoTable::Settings, 7, {3});
    front_->SetInfoItem(NetInfoTable::Settings, 8, {1});
    front_->SetInfoItem(NetInfoTable::Settings, 9, {2});
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    ASSERT_NO_FATAL_FAILURE(Search(u"10.77.0.2", false, {IDOK}));
    EXPECT_EQ(qvui::Text(Page(IDC_TEXT7)), u"NETPRN1");
    EXPECT_EQ(qvui::Text(Page(IDC_LABEL7_3 + 6)), u" 10. 77. 0. 2");
    EXPECT_EQ(qvui::Text(Page(IDC_TEXT7 + 1)), u"");  // taken automatically
    EXPECT_EQ(qvui::Text(Page(IDC_TEXT7 + 2)), u" 255. 255. 255. 0");
    EXPECT_EQ(qvui::Selection(Page(IDC_COMBO7_2)), u"30分");
    for (int id : {IDC_OPTION7_1, IDC_OPTION7_2 + 1, IDC_TEXT7 + 2, IDC_COMBO7_2, IDC_OPTION7_3 + 1, IDC_OPTION7_4,
                   IDC_COMMAND7_2, IDC_OPTION7_6})
        EXPECT_FALSE(qvui::Enabled(Page(id))) << id;
    for (int id : {IDC_TEXT7, IDC_LABEL7_3 + 6, IDC_COMMAND7_3, IDC_COMMAND7_4, IDC_CMD_SET})
        EXPECT_TRUE(qvui::Enabled(Page(id))) << id;
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_3 + 1)));
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_4 + 1)));
    COLORREF colour = 0;
    qvui::RunOn(window_, [&] { colour = PrinterSelect::BackgroundOf(Page(IDC_COMBO7_2)); });
    EXPECT_EQ(colour, PrinterSelect::kLockedColour);

    ASSERT_TRUE(qvui::Type(Page(IDC_TEXT7), u"RENAMED"));
    qvui::ResetResponder();
    ASSERT_TRUE(qvui::Click(Page(IDC_CMD_SET)));
    EXPECT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(front_->InfoItemValue(NetInfoTable::Settings, 1), (Bytes{'R', 'E', 'N', 'A', 'M', 'E', 'D', 0, 0, 0}));
    EXPECT_EQ(front_->InfoItemValue(NetInfoTable::Settings, 6), Bytes{0});
    EXPECT_EQ(front_->InfoItemValue(NetInfoTable::Settings, 7), Bytes{3});
}

// Opens a modal dialog of the tab with a click (the click returns when the dialog closes).
class OpenDialog {
public:
    OpenDialog(HWND button, const std::u16string& caption)
    {
        clicked_ = std::async(std::launch::async, [button] { return qvui::Click(button); });
        dialog = qvui::WaitForWindowTitled(caption);
    }
    // Closes it with its button `id` (0: it has closed itself) and waits for the click to return.
    bool Close(int id)
    {
        if (dialog == nullptr || (id != 0 && !qvui::Click(GetDlgItem(dialog, id)))) return false;
        return clicked_.get();
    }
    HWND Item(int id) { return GetDlgItem(dialog, id); }
    HWND dialog = nullptr;

private:
    std::future<bool> clicked_;
};

// IPv6SetForm works on the tab's IPv6 choice: locked in the automatic mode, and in the manual
// mode it writes the address, gateway and prefix length with the rest of the tab.
TEST_F(PrinterSelectTest, TheIPv6SettingsDialogWritesTheManualAddress)
{
    Model().SetModeSenseOverride(0x2D, NetworkPage([](BYTE* page) {
        page[29] = 64;
        Put(page + 31, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        Put(page + 47, {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
    }));
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_6)));
    {
        OpenDialog form(Page(IDC_COMMAND7_4), u"IPv6 設定");
        ASSERT_NE(form.dialog, nullptr);
        EXPECT_EQ(qvui::Text(form.Item(IDC_V6_TEXT1)), u" 2001:DB8::5");
        EXPECT_EQ(qvui::Text(form.Item(IDC_V6_TEXT1 + 4)), u" FE80::1");
        EXPECT_EQ(qvui::Text(form.Item(IDC_V6_TEXT1 + 5)), u" 64");
        EXPECT_FALSE(qvui::Enabled(form.Item(IDC_V6_TEXT1)));
        EXPECT_FALSE(qvui::Enabled(form.Item(IDC_V6_CMD1)));
        COLORREF colour = 0;
        qvui::RunOn(window_, [&] { colour = PrinterSelect::BackgroundOf(form.Item(IDC_V6_TEXT1 + 5)); });
        EXPECT_EQ(colour, PrinterSelect::kLockedColour);
        // A shut box asks its colours as a label does: it gets the brush of the tab's locked boxes.
        LRESULT brushes[2] = {};
        qvui::RunOn(window_, [&] {
            HDC dc = CreateCompatibleDC(nullptr);
            brushes[0] = SendMessageW(form.dialog, WM_CTLCOLORSTATIC, WPARAM(dc), LPARAM(form.Item(IDC_V6_TEXT1 + 5)));
            brushes[1] = SendMessageW(Main::TabPage(7), WM_CTLCOLORSTATIC, WPARAM(dc), LPARAM(Page(IDC_TEXT7 + 1)));
            DeleteDC(dc);
        });
        EXPECT_NE(brushes[0], 0);
        EXPECT_EQ(brushes[0], brushes[1]);
        EXPECT_TRUE(form.Close(IDC_V6_CMD1 + 2));
    }

    ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_6 + 1)));
    OpenDialog form(Page(IDC_COMMAND7_4), u"IPv6 設定");
    ASSERT_NE(form.dialog, nullptr);
    EXPECT_TRUE(qvui::Enabled(form.Item(IDC_V6_CMD1)));
    EXPECT_TRUE(qvui::Snapshot(form.dialog, Snapshots() + "/statusmonitor_ipv6_settings.png"));
    // Refused fields stop before anything is sent; what the dialog itself shows is taken back.
    struct Case {
        const char16_t* address;
        const char16_t* gateway;
        const char16_t* prefix;
        const char16_t* refused;  // nullptr: written
        int storedPrefix;
        BYTE gatewayFirst, gatewayLast;
        BYTE addressLast;
    };
    const Case kCases[] = {
        {u" 1:2:3:4:5:6:7", u" FE80::1", u" 64", u"<IPv6 Address>", 0, 0, 0, 0},
        {u" ", u" FE80::1", u" 64", u"<IPv6 Address>", 0, 0, 0, 0},
        {u" 2001:DB8::7", u" FE80::2", u"129", u"<Subnet Prefix Length>", 0, 0, 0, 0},
        {u" 2001:DB8::7", u" FE80::2", u"-1", u"<Subnet Prefix Length>", 0, 0, 0, 0},
        {u" 2001:DB8::7", u" FE80::2", u"abc", u"<Subnet Prefix Length>", 0, 0, 0, 0},
        {u" 2001:DB8::7", u" FE80::2", u" 6 4", u"<Subnet Prefix Length>", 0, 0, 0, 0},
        {u" 2001:DB8::7", u" FE80::2", u"64.5", u"<Subnet Prefix Length>", 0, 0, 0, 0},
        {u" 2001:DB8::7", u" FE80::2", u"", u"<Subnet Prefix Length>", 0, 0, 0, 0},
        // A full-length address with the dialog's leading blank is 40 characters long.
        {u" 1234:5678:9ABC:DEF0:1234:5678:9ABC:DEF9", u" FE80::2", u" 128 ", nullptr, 128, 0xFE, 2, 0xF9},
        // The all-zero gateway the dialog shows as a blank is written back as it was.
        {u" 2001:DB8::7", u" ", u" 64", nullptr, 64, 0, 0, 7},
        {u"2001:DB8::7 ", u" FE80::2", u"0", nullptr, 0, 0xFE, 2, 7},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.address, c.address + std::char_traits<char16_t>::length(c.address)) + "/" +
                     std::string(c.prefix, c.prefix + std::char_traits<char16_t>::length(c.prefix)));
        ASSERT_TRUE(qvui::Type(form.Item(IDC_V6_TEXT1), c.address));
        ASSERT_TRUE(qvui::Type(form.Item(IDC_V6_TEXT1 + 4), c.gateway));
        ASSERT_TRUE(qvui::Type(form.Item(IDC_V6_TEXT1 + 5), c.prefix));
        ClearReceived();
        qvui::ResetResponder();
        ASSERT_TRUE(qvui::Click(form.Item(IDC_V6_CMD1)));
        bool selected = false;
        for (const auto& r : Received()) selected |= r.command.cdb[0] == 0x15;
        if (c.refused != nullptr) {
            ASSERT_EQ(qvui::MessageBoxes().size(), 2u);
            EXPECT_EQ(qvui::MessageBoxes()[1].text,
                      std::u16string(u"入力したパラメーターに誤りがあります。確認してください。\r詳細：") + c.refused);
            EXPECT_FALSE(selected);
            continue;
        }
        EXPECT_EQ(qvui::MessageBoxes().size(), 1u);
        EXPECT_TRUE(selected);
        const Bytes sent = Model().ModeSelectData(0x2D);
        ASSERT_EQ(sent.size(), 80u);
        EXPECT_EQ(sent[29], c.storedPrefix);
        EXPECT_EQ(sent[30], 1);  // the manual mode the dialog was opened with
        EXPECT_EQ(sent[31], c.gatewayFirst);
        EXPECT_EQ(sent[46], c.gatewayLast);
        EXPECT_EQ(sent[62], c.addressLast);
    }
    const Bytes sent = Model().ModeSelectData(0x2D);
    EXPECT_EQ(Bytes(sent.begin() + 47, sent.begin() + 49), (Bytes{0x20, 0x01}));
    EXPECT_EQ(sent[62], 7);

    // With the printer list emptied meanwhile every button only warns, "閉じる" included.
    qvui::RunOn(window_, [] { ForgetPrinter(); });
    qvui::ResetResponder();
    ASSERT_TRUE(qvui::Click(form.Item(IDC_V6_CMD1 + 1)));
    ASSERT_TRUE(qvui::Click(form.Item(IDC_V6_CMD1 + 2)));
    EXPECT_EQ(Questions(), (std::vector<std::u16string>{kNoPrinter, kNoPrinter}));
    qvui::RunOn(window_, [] { Common::PrinterCount = 1; });
    EXPECT_TRUE(form.Close(IDC_V6_CMD1 + 2));
}

// A network printer's "詳細設定..." shows its current IPv6 addresses.
TEST_F(PrinterSelectTest, TheIPv6PropertiesDialogShowsANetworkPrintersAddresses)
{
    ASSERT_NO_FATAL_FAILURE(StartNetPrinter("NETPRN1"));
    Bytes current = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const Bytes second = {0xFD, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    current.insert(current.end(), second.begin(), second.end());
    front_->SetInfoItem(NetInfoTable::Settings, 14, current);
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    ASSERT_NO_FATAL_FAILURE(Search(u"10.77.0.2", false, {IDOK}));
    OpenDialog form(Page(IDC_COMMAND7_4), u"IPv6 プロパティ");
    ASSERT_NE(form.dialog, nullptr);
    EXPECT_EQ(qvui::Text(form.Item(IDC_V6_LABEL1 + 1)), u" FE80::2");
    EXPECT_EQ(qvui::Text(form.Item(IDC_V6_LABEL1 + 2)), u" FD77::2");
    EXPECT_EQ(qvui::Text(form.Item(IDC_V6_LABEL1 + 3)), u" ");
    EXPECT_TRUE(form.Close(IDC_V6_CMD1 + 2));
}

// A PKCS#12 file of a fresh key and certificate under `password`, and the certificate as DER.
struct Credentials {
    Bytes pkcs12;
    Bytes der;
};
Credentials MakeCredentials(const char* password)
{
    Credentials made;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("QV-4100 test"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
    PKCS12* bundle = PKCS12_create(password, "qv", key, certificate, nullptr, 0, 0, 0, 0, 0);
    unsigned char* out = nullptr;
    int n = i2d_PKCS12(bundle, &out);
    made.pkcs12.assign(out, out + std::max(n, 0));
    OPENSSL_free(out);
    out = nullptr;
    n = i2d_X509(certificate, &out);
    made.der.assign(out, out + std::max(n, 0));
    OPENSSL_free(out);
    PKCS12_free(bundle);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return made;
}

std::string Text(const Bytes& bytes, size_t from)
{
    return from < bytes.size() ? std::string(bytes.begin() + long(from), bytes.end()) : std::string();
}

class IPsecDownloadTest : public PrinterSelectTest {
protected:
    void TearDown() override
    {
        PrinterSelectTest::TearDown();
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    // A folder of key files beside the program, which the chooser starts in. Its name is this
    // run's own: runs of one build side by side would otherwise empty and rewrite each other's.
    void MakeFiles()
    {
        std::u16string program;
        qvui::RunOn(window_, [&] { program = std::u16string(Main::ProgramFolder.begin(), Main::ProgramFolder.end()); });
        const std::string id = std::to_string(GetCurrentProcessId());
        folderName_ = u"ipsectest" + std::u16string(id.begin(), id.end());
        windowsFolder_ = program + u"\\" + folderName_;
        folder_ = qvplat::HostPath(windowsFolder_);
        std::filesystem::create_directories(folder_);
        const Credentials credentials = MakeCredentials("pw");
        auto write = [&](const char* name, const Bytes& bytes) {
            std::ofstream(folder_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                          std::streamsize(bytes.size()));
        };
        write("psk.key", Bytes{'s', 'e', 'c', 'r', 'e', 't'});
        write("empty.key", Bytes{});
        write("card.p12", credentials.pkcs12);
        write("ca.cer", credentials.der);
        write("broken.cer", Bytes{1, 2, 3});
    }
    std::u16string Path(const char16_t* name) { return windowsFolder_ + u"\\" + name; }
    // Chooses the file kind in IPsecForm and opens the chooser.
    std::unique_ptr<OpenDialog> Chooser(OpenDialog& form, int kind)
    {
        EXPECT_TRUE(qvui::SelectIndex(form.Item(IDC_SEC_COMBO1), kind));
        return std::make_unique<OpenDialog>(form.Item(IDC_SEC_COMMAND1), u"証明書ファイルの選択");
    }

    std::string folder_;
    std::u16string folderName_;
    std::u16string windowsFolder_;
};

// The three downloads reach the printer's buffers: a pre-shared key, a PKCS#12 file converted
// with its password (both then set the IPsec mode and the clock and read the mode back), and a
// certification authority's certificate (which leaves the mode alone).
TEST_F(IPsecDownloadTest, KeyMaterialReachesThePrintersBuffers)
{
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    ASSERT_NO_FATAL_FAILURE(MakeFiles());
    EXPECT_FALSE(qvui::Enabled(Page(IDC_COMMAND7_2)));
    ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_3 + 1)));
    ASSERT_TRUE(qvui::Enabled(Page(IDC_COMMAND7_2)));
    OpenDialog form(Page(IDC_COMMAND7_2), u"IPSec設定");
    ASSERT_NE(form.dialog, nullptr);
    EXPECT_EQ(qvui::Selection(form.Item(IDC_SEC_COMBO1)), u"事前共有キーのファイル");

    // The chooser starts in the program's folder, on its drive among the others; the test folder
    // lists its key files.
    auto chooser = Chooser(form, 0);
    ASSERT_NE(chooser->dialog, nullptr);
    EXPECT_EQ(qvui::Selection(chooser->Item(IDC_SUB_DRIVE5)), u"z:");
    EXPECT_GE(SendMessageW(chooser->Item(IDC_SUB_DRIVE5), CB_FINDSTRING, WPARAM(-1), LPARAM(u"c:")), 0);
    int row = -1;
    qvui::RunOn(window_, [&] {
        HWND folders = qvui::FindControl(chooser->dialog, IDC_SUB_DIR5);
        for (int i = 0; i < int(SendMessageW(folders, LB_GETCOUNT, 0, 0)); ++i) {
            WCHAR text[260] = {};
            SendMessageW(folders, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
            const std::u16string name = reinterpret_cast<const char16_t*>(text);
            if (name.size() >= folderName_.size() &&
                name.compare(name.size() - folderName_.size(), folderName_.size(), folderName_) == 0)
                row = i;
        }
    });
    ASSERT_TRUE(qvui::SelectIndex(qvui::FindControl(chooser->dialog, IDC_SUB_DIR5), row));
    PressKey(qvui::FindControl(chooser->dialog, IDC_SUB_DIR5), VK_RETURN);
    EXPECT_EQ(qvui::Text(chooser->Item(IDC_SUB_TEXT5)), Path(u"empty.key"));
    ASSERT_TRUE(qvui::SelectIndex(chooser->Item(IDC_SUB_FILE5), 1));
    EXPECT_EQ(qvui::Text(chooser->Item(IDC_SUB_TEXT5)), Path(u"psk.key"));
    EXPECT_TRUE(qvui::Snapshot(chooser->dialog, Snapshots() + "/statusmonitor_ipsec_chooser.png"));

    // No path, or a file that is not there: the chooser stays open after a stop box.
    for (const std::u16string& typed : {std::u16string(u"  "), Path(u"none.key")}) {
        ASSERT_TRUE(qvui::Type(chooser->Item(IDC_SUB_TEXT5), typed));
        qvui::ResetResponder();
        ASSERT_TRUE(qvui::Click(chooser->Item(IDC_SUB_CMD5)));
        ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
        EXPECT_EQ(qvui::MessageBoxes()[0].text,
                  typed == u"  " ? u"読み取りファイルが指定されていません。" : u"指定ファイルがありません。");
        EXPECT_EQ(qvui::MessageBoxes()[0].type & MB_ICONMASK, UINT(MB_ICONSTOP));
        EXPECT_TRUE(qvui::Visible(chooser->dialog));
    }
    // The printer lost meanwhile: the download is refused, not closed as done with nothing sent.
    ASSERT_TRUE(qvui::Type(chooser->Item(IDC_SUB_TEXT5), Path(u"psk.key")));
    qvui::RunOn(window_, [] { Common::PrinterCount = 0; });
    qvui::ResetResponder();
    ASSERT_TRUE(qvui::Click(chooser->Item(IDC_SUB_CMD5)));
    qvui::RunOn(window_, [] { Common::PrinterCount = 1; });
    EXPECT_EQ(Questions(), std::vector<std::u16string>{kNoPrinter});
    EXPECT_TRUE(qvui::Visible(chooser->dialog));
    EXPECT_FALSE(Model().Buffer(0x80).has_value());
    ASSERT_TRUE(chooser->Close(IDC_SUB_CMD5));
    EXPECT_EQ(Model().Buffer(0x80), (Bytes{'s', 'e', 'c', 'r', 'e', 't', 0}));
    EXPECT_EQ(Model().Buffer(0xA0), (Bytes{1, 0, 0, 0}));
    EXPECT_TRUE(Model().Buffer(0xA1).has_value());
    chooser = Chooser(form, 0);
    ASSERT_TRUE(qvui::Type(chooser->Item(IDC_SUB_TEXT5), Path(u"empty.key")));
    ASSERT_TRUE(chooser->Close(IDC_SUB_CMD5));
    EXPECT_EQ(Model().Buffer(0x80), Bytes{0});

    // PKCS#12: the password dialog first; a wrong password fails the conversion.
    auto certificate = [&](const std::u16string& password) {
        auto set = std::async(std::launch::async, [&] { return qvui::Click(chooser->Item(IDC_SUB_CMD5)); });
        HWND entry = qvui::WaitForWindowTitled(u"パスワード入力");
        EXPECT_NE(entry, nullptr);
        EXPECT_EQ(SendMessageW(GetDlgItem(entry, IDC_PWD_TEXT1), EM_GETPASSWORDCHAR, 0, 0), u'*');
        EXPECT_TRUE(qvui::Type(GetDlgItem(entry, IDC_PWD_TEXT1), password));
        EXPECT_TRUE(qvui::Click(GetDlgItem(entry, IDC_PWD_COMMAND1)));
        return set;
    };
    chooser = Chooser(form, 1);
    ASSERT_TRUE(qvui::Type(chooser->Item(IDC_SUB_TEXT5), Path(u"card.p12")));
    qvui::ResetResponder();
    EXPECT_TRUE(certificate(u"wrong").get());
    ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(qvui::MessageBoxes()[0].text.rfind(u"プリンター用の証明書の鍵変換(DLL)に失敗しました。\r詳細：", 0), 0u);
    EXPECT_FALSE(Model().Buffer(0x81).has_value());
    qvui::ResetResponder();
    EXPECT_TRUE(certificate(u"  ").get());
    EXPECT_EQ(Questions(), std::vector<std::u16string>{u"証明書のパスワードがありません。"});
    qvui::ResetResponder();
    EXPECT_TRUE(certificate(u"pw").get());
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    EXPECT_TRUE(chooser->Close(0));
    for (BYTE id : {0x81, 0x82}) {
        const Bytes sent = Model().Buffer(id).value_or(Bytes{});
        ASSERT_GT(sent.size(), 2u) << int(id);
        EXPECT_EQ(size_t(sent[0] << 8 | sent[1]), sent.size() - 2) << int(id);
        EXPECT_EQ(Text(sent, 2).rfind(id == 0x81 ? "-----BEGIN CERTIFICATE-----" : "-----BEGIN PRIVATE KEY-----", 0), 0u);
    }
    EXPECT_EQ(Model().Buffer(0x83), (Bytes{'p', 'w', 0}));
    EXPECT_EQ(Model().Buffer(0xA0), (Bytes{2, 0, 0, 0}));

    // The authority's certificate as PEM; the mode is not touched.
    Model().SetMacAddress({0, 0, 0, 0, 0, 1});
    chooser = Chooser(form, 2);
    ASSERT_TRUE(qvui::Type(chooser->Item(IDC_SUB_TEXT5), Path(u"broken.cer")));
    qvui::ResetResponder();
    ASSERT_TRUE(qvui::Click(chooser->Item(IDC_SUB_CMD5)));
    ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(qvui::MessageBoxes()[0].text.rfind(u"証明機関の証明書のデータ変換(DLL)に失敗しました。\r詳細：", 0), 0u);
    ASSERT_TRUE(qvui::Type(chooser->Item(IDC_SUB_TEXT5), Path(u"ca.cer")));
    ASSERT_TRUE(chooser->Close(IDC_SUB_CMD5));
    const Bytes pem = Model().Buffer(0x84).value_or(Bytes{});
    ASSERT_GT(pem.size(), 2u);
    EXPECT_EQ(size_t(pem[0] << 8 | pem[1]), pem.size() - 2);
    EXPECT_EQ(Text(pem, 2).rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_EQ(Model().Buffer(0xA0), (Bytes{2, 0, 0, 0}));

    // Closing the dialog brings the tab up to date: on, with the certificate.
    EXPECT_TRUE(form.Close(IDC_SEC_COMMAND2));
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_3 + 1)));
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_4 + 1)));
    // Clicking the other kind does not change it.
    ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_4)));
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_4 + 1)));

    // Switching IPsec off writes mode 0 to the printer before the page, which carries it off.
    ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_3)));
    EXPECT_FALSE(qvui::Enabled(Page(IDC_COMMAND7_2)));
    ClearReceived();
    ASSERT_TRUE(qvui::Click(Page(IDC_CMD_SET)));
    EXPECT_EQ(Model().Buffer(0xA0), (Bytes{0, 0, 0, 0}));
    const Bytes page = Model().ModeSelectData(0x2D);
    ASSERT_EQ(page.size(), 80u);
    EXPECT_EQ(page[27], 0);
    size_t writeBuffer = 0, select = 0;
    const auto received = Received();
    for (size_t i = 0; i < received.size(); ++i) {
        if (received[i].command.cdb[0] == 0x3B && writeBuffer == 0) writeBuffer = i + 1;
        if (received[i].command.cdb[0] == 0x15) select = i + 1;
    }
    EXPECT_GT(writeBuffer, 0u);
    EXPECT_GT(select, writeBuffer);
    EXPECT_FALSE(qvui::Checked(Page(IDC_OPTION7_4 + 1)));
}

// Refuses WRITE BUFFER to one buffer id (CHECK CONDITION, invalid field), as a printer that
// rejects the data would; every other command reaches the printer.
class RefuseBuffer : public qvemu::UsbCommandHandler {
public:
    RefuseBuffer(qvemu::Emulator& emulator, BYTE id)
        : model_(emulator.model()), inner_(std::make_shared<qvemu::UsbPrinterHandler>(model_, &emulator.recorder())),
          id_(id) {}
    qvemu::UsbCommandResult Execute(const qvemu::UsbCommand& command) override
    {
        if (command.cdb.size() > 2 && command.cdb[0] == 0x3B && command.cdb[2] == id_) {
            model_.SetPendingSense({0x05, 0x24, 0x00});
            return {0x02, {}};
        }
        return inner_->Execute(command);
    }

private:
    qvemu::PrinterModel& model_;
    std::shared_ptr<qvemu::UsbPrinterHandler> inner_;
    BYTE id_;
};

// The password dialog closed other than with "OK" cancels the download; a buffer refused half
// way through a certificate leaves no part of it behind; a refused switch-off keeps IPsec on.
TEST_F(IPsecDownloadTest, RefusalsAndCancelsLeaveThePrinterConsistent)
{
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    ASSERT_NO_FATAL_FAILURE(MakeFiles());
    ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_3 + 1)));
    {
        OpenDialog form(Page(IDC_COMMAND7_2), u"IPSec設定");
        ASSERT_NE(form.dialog, nullptr);
        ASSERT_TRUE(qvui::SelectIndex(form.Item(IDC_SEC_COMBO1), 1));
        OpenDialog chooser(form.Item(IDC_SEC_COMMAND1), u"証明書ファイルの選択");
        ASSERT_NE(chooser.dialog, nullptr);
        ASSERT_TRUE(qvui::Type(chooser.Item(IDC_SUB_TEXT5), Path(u"card.p12")));
        // `close` ends the password dialog after a password was typed: OK, Escape or the close box.
        auto download = [&](const std::function<void(HWND)>& close) {
            auto set = std::async(std::launch::async, [&] { return qvui::Click(chooser.Item(IDC_SUB_CMD5)); });
            HWND entry = qvui::WaitForWindowTitled(u"パスワード入力");
            EXPECT_NE(entry, nullptr);
            EXPECT_TRUE(qvui::Type(GetDlgItem(entry, IDC_PWD_TEXT1), u"pw"));
            close(entry);
            EXPECT_TRUE(set.get());
        };
        for (UINT message : {UINT(WM_CLOSE), UINT(WM_COMMAND)}) {
            SCOPED_TRACE(message);
            ClearReceived();
            qvui::ResetResponder();
            download([&](HWND entry) {
                if (message == WM_CLOSE)
                    qvui::RunOn(window_, [&] { PostMessageW(entry, WM_CLOSE, 0, 0); });
                else
                    qvui::RunOn(window_, [&] { PostMessageW(entry, WM_COMMAND, IDCANCEL, 0); });
            });
            EXPECT_TRUE(qvui::MessageBoxes().empty());
            for (const auto& r : Received()) EXPECT_NE(r.command.cdb[0], 0x3B);
            EXPECT_TRUE(qvui::Visible(chooser.dialog));
        }

        // The private key refused: the public key written before is emptied again.
        Emulator().SetUsbHandler(std::make_shared<RefuseBuffer>(Emulator(), 0x82));
        qvui::ResetResponder();
        download([](HWND entry) { EXPECT_TRUE(qvui::Click(GetDlgItem(entry, IDC_PWD_COMMAND1))); });
        ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
        EXPECT_EQ(qvui::MessageBoxes()[0].text.rfind(u"秘密鍵データのダウンロードに失敗しました。\r詳細：", 0), 0u);
        EXPECT_EQ(Model().Buffer(0x81), (Bytes{0, 0}));
        EXPECT_FALSE(Model().Buffer(0x83).has_value());
        EXPECT_FALSE(Model().Buffer(0xA0).has_value());
        // The password refused: both keys are emptied.
        Emulator().SetUsbHandler(std::make_shared<RefuseBuffer>(Emulator(), 0x83));
        qvui::ResetResponder();
        download([](HWND entry) { EXPECT_TRUE(qvui::Click(GetDlgItem(entry, IDC_PWD_COMMAND1))); });
        ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
        EXPECT_EQ(qvui::MessageBoxes()[0].text.rfind(u"パスワードのダウンロードに失敗しました。\r詳細：", 0), 0u);
        EXPECT_EQ(Model().Buffer(0x81), (Bytes{0, 0}));
        EXPECT_EQ(Model().Buffer(0x82), (Bytes{0, 0}));
        EXPECT_FALSE(Model().Buffer(0xA0).has_value());

        // Accepted, it sets the mode: IPsec is on with the certificate.
        Emulator().SetUsbHandler(std::make_shared<qvemu::UsbPrinterHandler>(Model(), &Emulator().recorder()));
        qvui::ResetResponder();
        download([](HWND entry) { EXPECT_TRUE(qvui::Click(GetDlgItem(entry, IDC_PWD_COMMAND1))); });
        EXPECT_TRUE(qvui::MessageBoxes().empty());
        EXPECT_EQ(Model().Buffer(0xA0), (Bytes{2, 0, 0, 0}));
        EXPECT_FALSE(qvui::Visible(chooser.dialog));
        EXPECT_TRUE(form.Close(IDC_SEC_COMMAND2));
    }
    ASSERT_TRUE(qvui::Checked(Page(IDC_OPTION7_3 + 1)));

    // Switching off refused by the printer: the page is not written and the tab still shows on.
    Emulator().SetUsbHandler(std::make_shared<RefuseBuffer>(Emulator(), 0xA0));
    ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_3)));
    ClearReceived();
    qvui::ResetResponder();
    ASSERT_TRUE(qvui::Click(Page(IDC_CMD_SET)));
    ASSERT_EQ(qvui::MessageBoxes().size(), 2u);
    EXPECT_EQ(qvui::MessageBoxes()[1].text.rfind(u"IP Secモードの設定に失敗しました。\r詳細：", 0), 0u);
    for (const auto& r : Received()) EXPECT_NE(r.command.cdb[0], 0x15);
    EXPECT_EQ(Model().Buffer(0xA0), (Bytes{2, 0, 0, 0}));
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_3 + 1)));
    EXPECT_FALSE(qvui::Checked(Page(IDC_OPTION7_3)));
    // Accepted the next time, it goes off as before.
    Emulator().SetUsbHandler(std::make_shared<qvemu::UsbPrinterHandler>(Model(), &Emulator().recorder()));
    ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_3)));
    ASSERT_TRUE(qvui::Click(Page(IDC_CMD_SET)));
    EXPECT_EQ(Model().Buffer(0xA0), (Bytes{0, 0, 0, 0}));
    const Bytes page = Model().ModeSelectData(0x2D);
    ASSERT_EQ(page.size(), 80u);
    EXPECT_EQ(page[27], 0);
}

// "IPSec 有効" without a downloaded kind turns back to off when applied; a network printer's
// "詳細設定..." does nothing.
TEST_F(PrinterSelectTest, IPsecWithoutAKindIsWrittenOff)
{
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_3 + 1)));
    ClearReceived();
    ASSERT_TRUE(qvui::Click(Page(IDC_CMD_SET)));
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPTION7_3)));
    EXPECT_EQ(Model().ModeSelectData(0x2D).at(27), 0);
    for (const auto& r : Received()) EXPECT_NE(r.command.cdb[0], 0x3B);  // IPsec was not shown on
    qvui::ResetResponder();
    qvui::RunOn(window_, [] {
        Common::ConnectionKind = Common::kConnectionNet;
        PrinterSelect::OpenIPsecForm();
        Common::ConnectionKind = Common::kConnectionUsb;
    });
    EXPECT_TRUE(qvui::MessageBoxes().empty());
}

// A user without administrator rights nor right 7 may look but not change: "設定", "時刻同期"
// and both "詳細設定..." settings stay shut.
TEST_F(PrinterSelectTest, WithoutTheRightNothingIsChanged)
{
    qvplat::SetSystemSetting("Administrator", "0");
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    for (int id : {IDC_CMD_SET, IDC_COMMAND7_3, IDC_COMMAND7_2}) EXPECT_FALSE(qvui::Enabled(Page(id))) << id;
    ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_3 + 1)));
    EXPECT_FALSE(qvui::Enabled(Page(IDC_COMMAND7_2)));
    EXPECT_TRUE(qvui::Enabled(Page(IDC_CMD_SHOW)));
    ASSERT_TRUE(qvui::Click(Page(IDC_OPTION7_6 + 1)));
    OpenDialog form(Page(IDC_COMMAND7_4), u"IPv6 設定");
    ASSERT_NE(form.dialog, nullptr);
    EXPECT_TRUE(qvui::Enabled(form.Item(IDC_V6_TEXT1)));
    EXPECT_FALSE(qvui::Enabled(form.Item(IDC_V6_CMD1)));
    EXPECT_TRUE(form.Close(IDC_V6_CMD1 + 2));
}

}  // namespace
