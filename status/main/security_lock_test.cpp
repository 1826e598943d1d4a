// The security lock tab driven as a user against the emulated printer: the lock state shown, the
// boxes each operation opens, the four operations over USB and the network, and what is refused
// before the printer hears of it.
#include <cstring>

#include "error_table.h"
#include "lock_key.h"
#include "profile.h"
#include "qvemu/net_front.h"
#include "qvemu/net_transactions.h"
#include "qvemu/security_lock.h"
#include "res/security_lock.h"
#include "setting_tab_test.h"
#include "test_peers.h"

namespace {

class LockTabTest : public SettingTabTest {
protected:
    LockTabTest() : SettingTabTest(8) {}
    void SetUp() override
    {
        SettingTabTest::SetUp();
        // The lock key the installer stores for both control libraries.
        ASSERT_EQ(qvlock::WriteLockKey(qvemu::DefaultLockKey().data()), ERROR_SUCCESS);
        qvemu::PrinterUnits units;
        units.securityLock = true;
        Model().SetUnits(units);
    }
    std::u16string State() { return qvui::Text(Page(IDC_LABEL9_1)); }
    HWND Box(int n) { return Page(IDC_TEXT9_2_0 + n); }
    HWND Option(int n) { return Page(IDC_OPT9_0 + n); }
    int Selected()
    {
        for (int n = 0; n < 4; ++n)
            if (qvui::Checked(Option(n))) return n;
        return -1;
    }
    // The colour a box is painted in: what the page answers a shut box, else the window's.
    COLORREF BoxColour(int n)
    {
        if (qvui::Enabled(Box(n))) return GetSysColor(COLOR_WINDOW);
        COLORREF colour = CLR_INVALID;
        OnWindow([&] {
            HDC dc = CreateCompatibleDC(nullptr);
            SendMessageW(Main::TabPage(8), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(Box(n)));
            colour = SetBkColor(dc, 0);
            DeleteDC(dc);
        });
        return colour;
    }
    // The answers the printer received in its lock buffer D1h, in order.
    std::vector<Bytes> LockAnswers()
    {
        std::vector<Bytes> answers;
        for (const auto& r : Received())
            if (r.command.cdb[0] == 0x3B && r.command.cdb[2] == 0xD1) answers.push_back(r.command.dataOut);
        return answers;
    }
    // Chooses an operation, types the boxes that are open and presses "設定".
    void Operate(int operation, const std::u16string& password, const std::u16string& again = u"")
    {
        ASSERT_TRUE(qvui::Click(Option(operation)));
        if (!password.empty()) {
            ASSERT_TRUE(qvui::Type(Box(0), password));
        }
        if (!again.empty()) {
            ASSERT_TRUE(qvui::Type(Box(1), again));
        }
        qvui::ResetResponder();
        Apply();
    }
    bool Locked()
    {
        auto lock = Model().Lock();
        return Model().SecurityLock().Locked();
    }
    // The boxes a user now finds open, empty and coloured as they must be.
    void ExpectBoxes(bool first, bool second)
    {
        for (int n : {0, 1}) {
            const bool open = n == 0 ? first : second;
            EXPECT_EQ(qvui::Enabled(Box(n)), open) << n;
            EXPECT_EQ(qvui::Text(Box(n)), u"") << n;
            EXPECT_EQ(BoxColour(n), open ? GetSysColor(COLOR_WINDOW) : COLORREF(0x00FFFFC0)) << n;
        }
    }
    std::vector<std::u16string> Boxes()
    {
        std::vector<std::u16string> texts;
        for (const auto& box : qvui::MessageBoxes())
            texts.push_back(box.text);
        return texts;
    }
};

TEST_F(LockTabTest, LocksUnlocksAndManagesThePasswordOverUsb)
{
    StartOnTab();
    EXPECT_EQ(State(), u"セキュリティロック 解除中");
    EXPECT_EQ(Selected(), 0);
    for (int n = 0; n < 4; ++n)
        EXPECT_TRUE(qvui::Enabled(Option(n))) << n;
    ExpectBoxes(false, false);
    EXPECT_TRUE(qvui::Enabled(Page(IDC_CMD_SET)));
    for (int n : {0, 1})
        EXPECT_EQ(SendMessageW(Box(n), EM_GETPASSWORDCHAR, 0, 0), u'*') << n;
    EXPECT_TRUE(qvui::Snapshot(window_, Snapshots() + "/statusmonitor_lock.png"));

    // Each operation opens its boxes, empty.
    ASSERT_TRUE(qvui::Click(Option(2)));
    ExpectBoxes(true, true);
    ASSERT_TRUE(qvui::Type(Box(0), u"abc"));
    ASSERT_TRUE(qvui::Click(Option(3)));
    ExpectBoxes(true, false);
    ASSERT_TRUE(qvui::Click(Option(1)));
    ExpectBoxes(true, false);

    // A repeat that differs in letter case is refused before the printer hears of it; the tab
    // is shown afresh.
    Operate(2, u"Secret12", u"secret12");
    EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"プリンターの設定を変更します。",
                                                    u"入力されたパスワードは一致しません。"}));
    EXPECT_TRUE(LockAnswers().empty());
    EXPECT_EQ(Selected(), 0);
    ExpectBoxes(false, false);

    // Without a password the printer refuses to lock; its message alone tells why.
    Operate(0, u"");
    ASSERT_EQ(LockAnswers().size(), 1u);
    EXPECT_EQ(Boxes().back(), u"セキュリティキーが設定されていません。セキュリティロック機能が有効ではありません");
    EXPECT_EQ(qvui::MessageBoxes().back().type, UINT(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_FALSE(Locked());

    // A password of eight characters fills the answer; the printer keeps it.
    Operate(2, u"Secret12", u"Secret12");
    EXPECT_EQ(Boxes().size(), 1u);
    ASSERT_EQ(LockAnswers().size(), 1u);
    EXPECT_EQ(LockAnswers()[0][0], 0x20);
    EXPECT_EQ(LockAnswers()[0][1], 8);
    {
        auto lock = Model().Lock();
        EXPECT_TRUE(Model().SecurityLock().HasPassword());
    }

    // The lock sends no password whatever; the tab then shows the printer locked.
    Operate(0, u"");
    ASSERT_EQ(LockAnswers().size(), 1u);
    EXPECT_EQ(LockAnswers()[0], (Bytes{0x23, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(Locked());
    EXPECT_EQ(State(), u"セキュリティロック 施錠中");
    EXPECT_EQ(Selected(), 1);
    ExpectBoxes(true, false);

    // A wrong password: the printer's refusal is told with its message alone.
    Operate(1, u"Secret");
    ASSERT_EQ(LockAnswers().size(), 1u);
    EXPECT_EQ(LockAnswers()[0][0], 0x22);
    EXPECT_EQ(LockAnswers()[0][1], 6);
    const qvemu::Sense wrong = qvemu::senses::kWrongPassword;
    std::u16string message;
    OnWindow([&] {
        Error::GetMessage(SenseResultFromStatusWord((DWORD(wrong.key) << 16) | (DWORD(wrong.asc) << 8) | wrong.ascq),
                          message);
    });
    ASSERT_EQ(qvui::MessageBoxes().size(), 2u);
    EXPECT_EQ(message, u"設定されているセキュリティキーと一致しません。");
    EXPECT_EQ(qvui::MessageBoxes()[1].text, message);
    EXPECT_EQ(qvui::MessageBoxes()[1].type, UINT(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_TRUE(Locked());

    Operate(1, u"Secret12");
    EXPECT_FALSE(Locked());
    EXPECT_EQ(State(), u"セキュリティロック 解除中");
    Operate(3, u"Secret12");
    EXPECT_EQ(LockAnswers()[0][0], 0x21);
    {
        auto lock = Model().Lock();
        EXPECT_FALSE(Model().SecurityLock().HasPassword());
    }

    // An empty password is sent as one (length 0), and the printer refuses it.
    Operate(2, u"");
    ASSERT_EQ(LockAnswers().size(), 1u);
    EXPECT_EQ(LockAnswers()[0][0], 0x20);
    EXPECT_EQ(LockAnswers()[0][1], 0);
    EXPECT_EQ(qvui::MessageBoxes().size(), 2u);

    // A character without a single-byte code cannot be sent: refused, nothing sent.
    Operate(2, u"鍵", u"鍵");
    EXPECT_TRUE(LockAnswers().empty());
    EXPECT_EQ(Boxes().back(), u"パスワードに使えない文字が含まれています。");
}

// The printer's refusals of a lock step tell the person what was refused: one out of sequence (an
// answer without its challenge) is never read as a missing IC encoder.
TEST(LockRefusals, AreToldByWhatTheyMean)
{
    Error::BuildMessageTable();
    struct Case {
        qvemu::Sense sense;
        const char16_t* message;
    };
    const Case kCases[] = {
        {qvemu::senses::kLockSequenceError, u"プリンターへのコマンド発行順序が正しくありません。"},
        {qvemu::senses::kWrongPassword, u"設定されているセキュリティキーと一致しません。"},
        {qvemu::senses::kNoPassword, u"セキュリティキーが設定されていません。セキュリティロック機能が有効ではありません"},
        {qvemu::senses::kPasswordAlreadySet, u"セキュリティキーが設定されているため、新たにセキュリティキーを設定できません。"},
    };
    for (const Case& c : kCases) {
        std::u16string message;
        Error::GetMessage(
            SenseResultFromStatusWord((DWORD(c.sense.key) << 16) | (DWORD(c.sense.asc) << 8) | c.sense.ascq), message);
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(LockTabTest, OperatesANetworkPrinterOnItsLockChannel)
{
    nettest::EmulatedPrinter printer;
    ASSERT_TRUE(printer.Started()) << printer.Front().Error();
    StartOnTab();
    // The network printer becomes current; its lock calls go to its own lock channel.
    OnWindow([&] {
        Common::ConnectionKind = Common::kConnectionNet;
        Common::CurrentNetIsIPv6 = 0;
        std::memcpy(Common::CurrentNetAddress, printer.Address(), 16);
    });
    auto operate = [&](int operation, const std::u16string& password) {
        ASSERT_TRUE(qvui::Click(Option(operation)));
        if (!password.empty()) {
            ASSERT_TRUE(qvui::Type(Box(0), password));
        }
        if (operation == 2) {
            ASSERT_TRUE(qvui::Type(Box(1), password));
        }
        qvui::ResetResponder();
        OnWindow([] { SecurityLock_Set::ApplyLockOperation(); });
    };
    operate(2, u"abc");
    operate(0, u"");
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    {
        auto lock = printer.Emulator().model().Lock();
        EXPECT_TRUE(printer.Emulator().model().SecurityLock().Locked());
    }
    // A refusal shows the table's message for the printer's sense.
    operate(1, u"abd");
    ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(qvui::MessageBoxes()[0].text, u"設定されているセキュリティキーと一致しません。");
    // An acceptance whose reply carries a body is a success, not a busy printer.
    {
        auto lock = printer.Emulator().model().Lock();
        printer.Emulator().model().Transactions().lockReplyBody = std::vector<uint8_t>(24, 0x5A);
    }
    operate(1, u"abc");
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    {
        auto lock = printer.Emulator().model().Lock();
        EXPECT_FALSE(printer.Emulator().model().SecurityLock().Locked());
    }
    operate(0, u"");
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    {
        auto lock = printer.Emulator().model().Lock();
        EXPECT_TRUE(printer.Emulator().model().SecurityLock().Locked());
    }
    // The USB printer heard none of it.
    EXPECT_TRUE(LockAnswers().empty());
    int lockPackets = 0;
    for (const auto& p : printer.Front().Packets())
        lockPackets += p.channel == 2;
    EXPECT_GT(lockPackets, 0);
}

TEST_F(LockTabTest, WithoutTheLockOrAPrinterNothingCanBeChosen)
{
    qvemu::PrinterUnits units;
    units.securityLock = false;
    Model().SetUnits(units);
    StartOnTab();
    auto shut = [&] {
        EXPECT_EQ(State(), u"");
        for (int n = 0; n < 4; ++n) {
            EXPECT_FALSE(IsWindowEnabled(Option(n))) << n;
            EXPECT_FALSE(qvui::Checked(Option(n))) << n;
        }
        ExpectBoxes(false, false);
    };
    shut();
    EXPECT_FALSE(IsWindowEnabled(Page(IDC_CMD_SET)));

    OnWindow([] {
        ForgetPrinter();
        SecurityLock_Set::ShowLockState();
    });
    shut();
    EXPECT_TRUE(qvui::Enabled(Page(IDC_CMD_SET)));
    ExpectButtonsRefuse();

    // A locked printer shown to a user who is no administrator and lacks right 9.
    OnWindow([] {
        Common::PrinterCount = 1;
        Common::Identity.LockUnit = 1;
        Common::Values.LockState = 1;
        Main::IsAdministrator = 0;
        PROFILE::UserRights[9] = 0;
        SecurityLock_Set::ShowLockState();
    });
    EXPECT_EQ(State(), u"セキュリティロック 施錠中");
    EXPECT_FALSE(IsWindowEnabled(Page(IDC_CMD_SET)));
    OnWindow([] { Main::IsAdministrator = -1; });
}

}  // namespace
