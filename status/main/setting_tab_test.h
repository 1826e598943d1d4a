// The fixture of the setting tabs' window tests: the window against the emulated USB printer,
// the printer's pages set as a host would set them, and the page of one tab read as a user sees it.
#pragma once

#include "commctrl.h"
#include "window_fixture.h"

class SettingTabTest : public MainFormTest {
protected:
    using Bytes = std::vector<uint8_t>;

    explicit SettingTabTest(int tab) : tab_(tab) {}

    // Puts values into the printer's page in the page's select layout.
    void SetPage(uint8_t page, size_t length, const std::vector<std::pair<size_t, uint8_t>>& bytes)
    {
        Bytes data(length, 0xFF);
        data[0] = page;
        data[1] = uint8_t(length - 2);
        for (const auto& [at, value] : bytes)
            data[at] = value;
        auto lock = Model().Lock();
        Model().ModeSelect(page, true, data);
    }
    // Starts the window with its poll stopped and shows the tab as the user's click does.
    void StartOnTab()
    {
        ASSERT_NE(Start(), nullptr);
        HoldPoll();
        ClearReceived();
        ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), tab_));
        HoldPoll();
    }
    HWND Page(int id) { return GetDlgItem(Main::TabPage(tab_), id); }
    int Position(int id) { return int(SendMessageW(Page(id), SBM_GETPOS, 0, 0)); }
    // 0 or 1 for the button of the pair that is checked, -1 for neither.
    int Chosen(int pair)
    {
        if (qvui::Checked(Page(pair))) return 0;
        return qvui::Checked(Page(pair + 1)) ? 1 : -1;
    }
    bool PairEnabled(int pair) { return qvui::Enabled(Page(pair)) && qvui::Enabled(Page(pair + 1)); }
    bool PairShut(int pair) { return !IsWindowEnabled(Page(pair)) && !IsWindowEnabled(Page(pair + 1)); }
    int Row(int id) { return int(SendMessageW(Page(id), CB_GETCURSEL, 0, 0)); }
    // Presses "設定" and confirms it.
    void Apply()
    {
        ClearReceived();
        const size_t before = qvui::MessageBoxes().size();
        qvui::ScriptMessageBox({IDOK, 0, false});
        ASSERT_TRUE(qvui::Click(Page(IDC_CMD_SET)));
        ASSERT_GT(qvui::MessageBoxes().size(), before);
        EXPECT_EQ(qvui::MessageBoxes()[before].text, u"プリンターの設定を変更します。");
    }
    // Both buttons refuse without a printer, with the warning alone, and send nothing.
    void ExpectButtonsRefuse()
    {
        ClearReceived();
        for (int id : {IDC_CMD_SET, IDC_CMD_SHOW}) {
            qvui::ResetResponder();
            ASSERT_TRUE(qvui::Click(Page(id)));
            ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
            EXPECT_EQ(qvui::MessageBoxes()[0].text, kNoPrinter);
        }
        EXPECT_TRUE(Received().empty());
    }
    void OnWindow(const std::function<void()>& call) { qvui::RunOn(window_, call); }

    int tab_;
};
