// The print conditions and security lock tabs with a network printer current, in a private test
// network: what the tabs show of the printer's setting items, which items "設定" sends, and the
// lock operated on the printer's lock channel. Needs root and the `ip` tool; skips without them.
#include <arpa/inet.h>

#include <map>

#include "lock_key.h"
#include "netns_fixture.h"
#include "qvemu/net_front.h"
#include "qvemu/security_lock.h"
#include "res/condition_set.h"
#include "res/security_lock.h"
#include "setting_tab_test.h"

namespace {

using qvemu::NetInfoTable;

class NetworkTabTest : public SettingTabTest {
protected:
    NetworkTabTest() : SettingTabTest(1) {}
    void SetUp() override
    {
        SettingTabTest::SetUp();
        if (!net_.Ready()) GTEST_SKIP() << net_.SkipReason();
        ASSERT_EQ(qvlock::WriteLockKey(qvemu::DefaultLockKey().data()), ERROR_SUCCESS);
        qvemu::PrinterUnits units;
        units.securityLock = true;
        printer_.model().SetUnits(units);
        qvemu::NetFrontConfig config;
        config.ipv4 = qvtest::NetNamespaces::kPrinterIpv4;
        bool started = false;
        net_.RunInPrinterNamespace([&] {
            front_ = std::make_unique<qvemu::NetFront>(printer_, config);
            started = front_->Start();
        });
        ASSERT_TRUE(started) << front_->Error();
    }
    void TearDown() override
    {
        SettingTabTest::TearDown();
        Main::BeforeReadingApart = nullptr;
        if (front_) front_->Stop();
    }
    // Starts the window and makes the network printer the current one.
    void StartWithNetworkPrinter()
    {
        ASSERT_NE(Start(), nullptr);
        HoldPoll();
        OnWindow([] {
            Common::ConnectionKind = Common::kConnectionNet;
            Common::CurrentNetIsIPv6 = 0;
            inet_pton(AF_INET, qvtest::NetNamespaces::kPrinterIpv4, Common::CurrentNetAddress);
        });
    }
    // The items of the setting values the printer received last.
    std::map<int, Bytes> SentItems()
    {
        std::map<int, Bytes> items;
        for (const auto& packet : front_->Packets()) {
            const Bytes& p = packet.bytes;
            if (packet.channel != 1 || p.size() < 16 || p[0] != 0xF0 || p[2] != 0x08) continue;
            items.clear();
            for (size_t at = 16; at + 3 <= p.size() && p[at + 1] != 0; at += size_t(p[at + 1]) + 2)
                items[p[at]] =
                    Bytes(p.begin() + long(at + 3), p.begin() + long(std::min(p.size(), at + 3 + p[at + 2])));
        }
        return items;
    }

    qvtest::NetNamespaces net_;
    qvemu::Emulator printer_;
    std::unique_ptr<qvemu::NetFront> front_;
};

TEST_F(NetworkTabTest, PrintConditionsTravelAsSettingItems)
{
    // The emulated printer has an ISO encoder and a turnover unit (property items 50 and 57).
    const std::pair<uint8_t, uint8_t> items[] = {{70, 2}, {71, 1}, {72, 5},   {74, 3}, {75, 4}, {85, 1},
                                                 {86, 1}, {92, 1}, {95, 255}, {22, 0}, {24, 3}, {27, 6},
                                                 {29, 1}, {30, 2}, {40, 1},   {41, 0}, {42, 1}};
    for (const auto& [id, value] : items)
        front_->SetInfoItem(NetInfoTable::Settings, id, {value});
    StartWithNetworkPrinter();
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), 1));
    HoldPoll();
    EXPECT_EQ(qvui::Text(Page(IDC_LABEL1_3_0 + 3)), u"2");   // YMC 5
    EXPECT_EQ(qvui::Text(Page(IDC_LABEL1_3_0 + 0)), u"-1");  // resin black 2
    EXPECT_EQ(qvui::Text(Page(IDC_LABEL1_3_0 + 4)), u"1");
    EXPECT_EQ(Chosen(IDC_OPT1_2), 1);
    EXPECT_EQ(Chosen(IDC_OPT1_7), 1);
    EXPECT_TRUE(PairShut(IDC_OPT1_9));  // back cooling not offered
    EXPECT_EQ(qvui::Selection(Page(IDC_COMBO1_1)), u"20分");
    EXPECT_EQ(qvui::Selection(Page(IDC_COMBO1_2)), u"フリーカウンター");

    ASSERT_TRUE(qvui::Click(Page(IDC_OPT1_1)));
    Apply();
    const std::map<int, Bytes> sent = SentItems();
    EXPECT_EQ(sent.count(95), 0u);
    const std::pair<int, uint8_t> expected[] = {{70, 2}, {71, 0}, {72, 5}, {74, 3}, {75, 4}, {85, 1}, {86, 1}, {92, 1},
                                                {22, 0}, {24, 3}, {27, 6}, {29, 1}, {30, 2}, {40, 1},
                                                {41, 0},  // JIS, shut: what the printer holds
                                                {42, 1}};
    for (const auto& [id, value] : expected)
        EXPECT_EQ(sent.count(id) ? sent.at(id) : Bytes{}, Bytes{value}) << id;
    EXPECT_EQ(qvui::MessageBoxes().size(), 1u);
}

TEST_F(NetworkTabTest, TheLockIsOperatedOnTheLockChannelAndShownFromItsItem)
{
    // Every read of the printer slowed, as on a busy machine: a poll is under way whenever the
    // test acts, and the tab's own load comes late.
    Main::BeforeReadingApart = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    StartWithNetworkPrinter();
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), 8));
    tab_ = 8;
    EXPECT_EQ(qvui::Text(Page(IDC_LABEL9_1)), u"セキュリティロック 解除中");
    ASSERT_TRUE(qvui::Click(Page(IDC_OPT9_0 + 2)));
    ASSERT_TRUE(qvui::Type(Page(IDC_TEXT9_2_0), u"key"));
    ASSERT_TRUE(qvui::Type(Page(IDC_TEXT9_2_0 + 1), u"key"));
    Apply();
    Apply();  // the lock, which the tab selected again after the show
    EXPECT_EQ(qvui::MessageBoxes().size(), 2u);
    EXPECT_EQ(qvui::Text(Page(IDC_LABEL9_1)), u"セキュリティロック 施錠中");
    EXPECT_TRUE(qvui::Checked(Page(IDC_OPT9_0 + 1)));
    auto lock = printer_.model().Lock();
    EXPECT_TRUE(printer_.model().SecurityLock().Locked());
}

}  // namespace
