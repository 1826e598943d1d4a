// Tab 1, "プリンター設定": the printer's print and operating conditions. The tab shows what the
// command layer read into the printer values and, on "設定", copies its controls back and has
// them written (mode pages 28h and 2Ah over USB, setting values over the network).
#include <string>

#include "common.h"
#include "main_form.h"
#include "page_controls.h"
#include "profile.h"
#include "res/condition_set.h"
#include "res/resource.h"
#include "scan.h"
#include "startup.h"
#include "tab_data.h"
#include "tab_units.h"

namespace Condition_Set {

namespace {

using namespace PageControls;

constexpr int kTab = 1;
constexpr INT16 kNotAvailable = 255;  // back cooling the printer does not offer
constexpr int kRetryBar = 4;
constexpr int kContrastBar = 5;

// The density bars in the order the values are shown and taken back: YMC, resin black, UV, PO.
struct DensityBar {
    int bar;
    INT16 PrinterValues::*field;
};
constexpr DensityBar kDensities[] = {{3, &PrinterValues::YmcDensity},
                                     {0, &PrinterValues::ResinKDensity},
                                     {1, &PrinterValues::UvDensity},
                                     {2, &PrinterValues::PoDensity}};

HWND Page()
{
    return Main::TabPage(kTab);
}

HWND Item(int id)
{
    return GetDlgItem(Page(), id);
}

HWND Bar(int n)
{
    return Item(IDC_HSCROLL1_0 + n);
}

HWND ValueCaption(int n)
{
    return Item(IDC_LABEL1_3_0 + n);
}

// The caption of bar `n` for a value: the retry count as it is, every other bar centred on 3.
// A value from the printer beyond the bar's range is shown as it is and so written back as it
// was read unless the user moves the bar.
void ShowBarValue(int n, INT32 value, bool blank)
{
    SetText(ValueCaption(n), Number(n == kRetryBar ? value : value - 3, blank));
}

void ShowBar(int n, INT16 value)
{
    EnableWindow(Bar(n), TRUE);
    SetPosition(Bar(n), value);
    ShowBarValue(n, value, false);
}

void ClearBar(int n)
{
    EnableWindow(Bar(n), FALSE);
    SetText(ValueCaption(n), u"");
}

// The user moved bar `n`: its caption follows at once.
void BarMoved(HWND bar, WPARAM code)
{
    for (int n = 0; n <= kContrastBar; ++n)
        if (Bar(n) == bar && MoveBar(bar, code)) ShowBarValue(n, Position(bar), n == kRetryBar);
}

// A centred bar's value taken back from its caption; an empty caption stands for the middle.
INT16 CentredValue(int n)
{
    return INT16(NumberOf(Text(ValueCaption(n))) + 3);
}

INT16 ListValue(int id, INT16 unchanged)
{
    const int row = Selected(Item(id));
    return row >= 0 ? INT16(row) : unchanged;
}

void EnableGroup(int frame, int pair, bool enabled)
{
    EnableWindow(Item(IDC_FRAME1_0 + frame), enabled ? TRUE : FALSE);
    EnablePair(Page(), pair, enabled);
}

void ShowCoercivity(int frame, int pair, bool fitted, INT16 value)
{
    EnableGroup(frame, pair, fitted);
    if (fitted) Choose(Page(), pair, value == 0 ? 0 : 1);
}

ShownState shown;

// The controls whose state tells whether the user changed a value.
void RememberShown()
{
    std::vector<int> ids;
    for (int n = 0; n <= kContrastBar; ++n)
        ids.push_back(IDC_LABEL1_3_0 + n);
    for (int pair : {IDC_OPT1_1, IDC_OPT1_6, IDC_OPT1_7, IDC_OPT1_9, IDC_OPT1_2, IDC_OPT1_4, IDC_OPT1_5, IDC_OPT1_3,
                     IDC_OPT1_8}) {
        ids.push_back(pair);
        ids.push_back(pair + 1);
    }
    ids.push_back(IDC_COMBO1_1);
    ids.push_back(IDC_COMBO1_2);
    shown.Remember(Page(), ids);
}

void ClearTab()
{
    for (const DensityBar& density : kDensities)
        ClearBar(density.bar);
    for (int pair : {IDC_OPT1_1, IDC_OPT1_6})
        Choose(Page(), pair, -1);
    for (int pair : {IDC_OPT1_7, IDC_OPT1_9}) {
        EnablePair(Page(), pair, true);
        Choose(Page(), pair, -1);
    }
    ClearBar(kRetryBar);
    EnableGroup(8, IDC_OPT1_2, false);
    EnableGroup(13, IDC_OPT1_4, false);
    Choose(Page(), IDC_OPT1_2, -1);
    Choose(Page(), IDC_OPT1_4, -1);
    for (int id : {IDC_COMBO1_1, IDC_COMBO1_2}) {
        SelectEntry(Item(id), -1);
        EnableWindow(Item(id), FALSE);
    }
    Choose(Page(), IDC_OPT1_5, -1);
    Choose(Page(), IDC_OPT1_3, -1);
    ClearBar(kContrastBar);
    Choose(Page(), IDC_OPT1_8, -1);
}

}  // namespace

INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_HSCROLL) return FALSE;
    BarMoved(reinterpret_cast<HWND>(lParam), wParam);
    return TRUE;
}

void InitControls()
{
    FillList(Item(IDC_COMBO1_1), {u" 5分", u"10分", u"15分", u"20分", u"25分", u"30分", u"45分", u"60分", u"無効"});
    FillList(Item(IDC_COMBO1_2), {u"トータルカウンター", u"ヘッドカウンター", u"フリーカウンター",
                                  u"クリーニングカウンター", u"エラーカウンター"});
    for (int n = 0; n <= kContrastBar; ++n)
        SetRange(Bar(n), 0, n == kRetryBar ? 3 : 6);
    if (PROFILE::UserRights[1] == 0 && Main::IsAdministrator == 0) EnableWindow(Item(IDC_CMD_SET), FALSE);
}

void ShowSettings()
{
    if (Common::PrinterCount == 0) {
        ClearTab();
        return;
    }
    PrinterValues& values = Common::Values;
    const Identification& units = Common::Identity;
    for (const DensityBar& density : kDensities)
        ShowBar(density.bar, values.*density.field);
    Choose(Page(), IDC_OPT1_1, values.ResinKMode == 0 ? 0 : 1);
    Choose(Page(), IDC_OPT1_6, values.FilmPeelMode == 0 ? 0 : 1);

    // Without a turnover unit the card never waits on its back: the standby and the back
    // cooling keep whatever they showed, shut.
    const bool turnover = units.TurnoverUnit != 0;
    EnablePair(Page(), IDC_OPT1_7, turnover);
    if (turnover) Choose(Page(), IDC_OPT1_7, values.StandbyPosition == 0 ? 0 : 1);
    const bool cooling = turnover && values.BackCooling != kNotAvailable;
    EnablePair(Page(), IDC_OPT1_9, cooling);
    if (cooling) Choose(Page(), IDC_OPT1_9, values.BackCooling != 0 ? 0 : 1);

    if (units.MagEncoderUnit != 0)
        ShowBar(kRetryBar, values.MagRetryCount);
    else
        ClearBar(kRetryBar);
    ShowCoercivity(8, IDC_OPT1_2, units.MagEncoderUnit == 1, values.IsoCoercivity);
    ShowCoercivity(13, IDC_OPT1_4, units.MagEncoderUnit == 2, values.JisCoercivity);

    ShowListValue(Item(IDC_COMBO1_1), values.PowerSaveTime);
    Choose(Page(), IDC_OPT1_5, values.LowTempStandby == 1 ? 0 : 1);
    Choose(Page(), IDC_OPT1_3, values.Buzzer == 0 ? 0 : 1);
    ShowBar(kContrastBar, values.DisplayContrast);
    Choose(Page(), IDC_OPT1_8, values.DisplayMode == 0 ? 0 : 1);
    ShowListValue(Item(IDC_COMBO1_2), values.CounterSelect);
    RememberShown();
}

void ApplySettings()
{
    // Only what the user changed is taken from the controls: a shut group, a value shown as the
    // nearest choice and a list without an entry for it keep what the printer holds.
    PrinterValues& values = Common::Values;
    auto pair = [](int first, INT16& field, INT16 whenFirst, INT16 otherwise) {
        if (shown.PairChanged(Page(), first)) field = Chosen(Page(), first) ? whenFirst : otherwise;
    };
    for (const DensityBar& density : kDensities)
        if (shown.Changed(Page(), IDC_LABEL1_3_0 + density.bar)) values.*density.field = CentredValue(density.bar);
    pair(IDC_OPT1_1, values.ResinKMode, 0, 1);
    pair(IDC_OPT1_6, values.FilmPeelMode, 0, 1);
    pair(IDC_OPT1_7, values.StandbyPosition, 0, 1);
    if (values.BackCooling != kNotAvailable) pair(IDC_OPT1_9, values.BackCooling, 1, 0);
    if (shown.Changed(Page(), IDC_LABEL1_3_0 + kRetryBar))
        values.MagRetryCount = INT16(NumberOf(Text(ValueCaption(kRetryBar))));
    pair(IDC_OPT1_2, values.IsoCoercivity, 0, 1);
    pair(IDC_OPT1_4, values.JisCoercivity, 0, 1);
    if (shown.Changed(Page(), IDC_COMBO1_1)) values.PowerSaveTime = ListValue(IDC_COMBO1_1, values.PowerSaveTime);
    if (shown.PairChanged(Page(), IDC_OPT1_5)) values.LowTempStandby = Chosen(Page(), IDC_OPT1_5 + 1) ? 0 : 1;
    pair(IDC_OPT1_3, values.Buzzer, 0, 1);
    if (shown.Changed(Page(), IDC_LABEL1_3_0 + kContrastBar)) values.DisplayContrast = CentredValue(kContrastBar);
    pair(IDC_OPT1_8, values.DisplayMode, 0, 1);
    if (shown.Changed(Page(), IDC_COMBO1_2)) values.CounterSelect = ListValue(IDC_COMBO1_2, values.CounterSelect);
    WriteTabSettingsAndReport();
}

}  // namespace Condition_Set
