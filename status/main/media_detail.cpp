// Tab 4, "メディア設定": the ink ribbon the printer reports and the media in use. The thickness
// and the film are printer settings; the card material stays with the status monitor, which
// only uses it for the colour advice of the grids.
#include <string>

#include "commctrl.h"
#include "common.h"
#include "conversions.h"
#include "error_table.h"
#include "main_form.h"
#include "page_controls.h"
#include "profile.h"
#include "res/resource.h"
#include "startup.h"
#include "tab_data.h"
#include "tab_units.h"
#include "winuser.h"

namespace Media_Detail {

namespace {

HWND Item(int id)
{
    return GetDlgItem(Main::TabPage(4), id);
}

HWND Combo(int n)
{
    return Item(IDC_COMBO4_0 + n);
}

void SetLabel(int n, const std::u16string& text)
{
    SetWindowTextW(Item(IDC_LABEL4_0 + n), reinterpret_cast<LPCWSTR>(text.c_str()));
}

std::u16string RibbonName(INT16 type)
{
    switch (type) {
        case 0:
            return u" YMCK";
        case 2:
            return u" YMCK-PO";
        case 3:
            return u" K";
        case 4:
            return u" YMCKK";
        case 5:
            return u" YMCK-UV";
        case 6:
            return u" K-UV-K";
        case 252:
            return u"(252:TAGデータ不良)";
        case 253:
            return u"(253:TAG不良)";
        case 254:
            return u"(254:TAGなし)";
        case 255:
            return u"(255:R/W不良)";
        default:
            return u"";
    }
}

// The value each list entry stands for, by list: material, film, thickness.
const INT16 kEntryValues[3][3] = {{0, 1, 2}, {0, 2, -1}, {0, 2, -1}};
const char16_t* const kEntries[3][3] = {
    {u"PVC", u"PET-G", u"HR-PET-G"}, {u"標準1000画面", u"標準750画面", nullptr}, {u"標準", u"薄型", nullptr}};

// Selects the entry standing for `value`; a value the list cannot show leaves it as it was.
void Select(int n, INT16 value)
{
    for (int i = 0; i < 3; ++i)
        if (kEntries[n][i] != nullptr && kEntryValues[n][i] == value) SendMessageW(Combo(n), CB_SETCURSEL, WPARAM(i), 0);
}

// The value of the chosen entry; `none` without a choice.
INT16 Chosen(int n, INT16 none)
{
    const LRESULT i = SendMessageW(Combo(n), CB_GETCURSEL, 0, 0);
    return i >= 0 && i < 3 && kEntries[n][i] != nullptr ? kEntryValues[n][i] : none;
}

}  // namespace

void InitControls()
{
    for (int n = 0; n < 3; ++n) {
        SendMessageW(Combo(n), CB_RESETCONTENT, 0, 0);
        for (const char16_t* entry : kEntries[n])
            if (entry != nullptr) SendMessageW(Combo(n), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
    }
    if (PROFILE::UserRights[4] == 0 && Main::IsAdministrator == 0) EnableWindow(Item(IDC_CMD_SET), FALSE);
}

void ShowSettings()
{
    if (Common::PrinterCount == 0) {
        for (int n = 0; n < 3; ++n) {
            SetLabel(n, u"");
            SendMessageW(Combo(n), CB_SETCURSEL, WPARAM(-1), 0);
            EnableWindow(Combo(n), FALSE);
        }
        return;
    }
    const PrinterValues& values = Common::Values;
    SetLabel(0, RibbonName(values.InkRibbonType));
    SetLabel(1, PageControls::Number(values.InkRibbonCount, true));
    SetLabel(2, u" " + Common::FromPrinterBytes(values.InkRibbonBatch));
    for (int n = 0; n < 3; ++n) EnableWindow(Combo(n), TRUE);
    Select(0, values.CardType);
    Select(2, values.CardThickness);
    Select(1, values.FilmType);
}

void ApplySettings()
{
    PrinterValues& values = Common::Values;
    const INT16 material = Chosen(0, 0);
    const INT16 film = values.FilmType;
    const INT16 thickness = values.CardThickness;
    // Without a choice the film and thickness keep what the printer last reported, so that an
    // unlisted value is written back unchanged rather than replaced by a guess.
    values.FilmType = Chosen(1, values.FilmType);
    values.CardThickness = Chosen(2, values.CardThickness);
    if (!PageControls::WriteTabSettingsAndReport()) {
        // A cancelled or refused write leaves the material, its settings file entry and the
        // values as they were.
        values.FilmType = film;
        values.CardThickness = thickness;
        return;
    }
    const bool changed = material != values.CardType;
    values.CardType = material;
    if (changed) Common::LoadGridColors();
    PROFILE::WriteCardType(material);
}

}  // namespace Media_Detail
