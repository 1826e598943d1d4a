// Tab 6, "ラミネーター": the laminating unit's mode, the film, position and temperature of its
// two film cassettes, its speed and cooling time, and its two counters. The command layer reads
// and writes them (mode page 2Ch and log page 3Ah over USB, setting values over the network).
#include <string>

#include "common.h"
#include "main_form.h"
#include "page_controls.h"
#include "profile.h"
#include "res/laminator_set.h"
#include "res/resource.h"
#include "scan.h"
#include "startup.h"
#include "tab_data.h"
#include "tab_units.h"

namespace Laminator_Set {

namespace {

using namespace PageControls;

constexpr int kTab = 6;
constexpr int kPositionMiddle = 7;  // the positions 0 ... 14 are shown as -7 ... +7

// One side's film cassette and the controls and values that belong to it.
struct Side {
    int cassetteLabel;
    int filmPair;
    int bar;
    int valueLabel;
    int list;
    INT16 PrinterValues::*film;
    INT16 PrinterValues::*position;
    INT16 PrinterValues::*temperature;
};
const Side kBottom = {0,
                      IDC_OPT8_3,
                      0,
                      8,
                      IDC_COMBO8_1,
                      &PrinterValues::LaminatorBottomFilm,
                      &PrinterValues::LaminatorBottomPosition,
                      &PrinterValues::LaminatorBottomTemp};
const Side kTop = {1,
                   IDC_OPT8_4,
                   1,
                   11,
                   IDC_COMBO8_2,
                   &PrinterValues::LaminatorTopFilm,
                   &PrinterValues::LaminatorTopPosition,
                   &PrinterValues::LaminatorTopTemp};

constexpr char16_t kNoCassette[] = u"フィルムカセットなし";
constexpr char16_t kCassette[] = u"フィルムカセットあり";

HWND Page()
{
    return Main::TabPage(kTab);
}

HWND Item(int id)
{
    return GetDlgItem(Page(), id);
}

HWND Label(int n)
{
    return Item(IDC_LABEL8_0 + n);
}

HWND Bar(int n)
{
    return Item(IDC_HSCROLL8_0 + n);
}

bool MayApply()
{
    return PROFILE::UserRights[8] != 0 || Main::IsAdministrator != 0;
}

void EnableApply(bool enabled)
{
    EnableWindow(Item(IDC_CMD_SET), enabled ? TRUE : FALSE);
}

void ClearList(int id)
{
    SelectEntry(Item(id), -1);
    EnableWindow(Item(id), FALSE);
}

void ClearPair(int pair)
{
    EnablePair(Page(), pair, false);
    Choose(Page(), pair, -1);
}

void ClearSide(const Side& side)
{
    ClearPair(side.filmPair);
    EnableWindow(Bar(side.bar), FALSE);
    SetText(Label(side.valueLabel), u"");
    ClearList(side.list);
}

// A position beyond the bar's range is shown as it is, so that "設定" writes it back unchanged
// unless the user moves the bar.
void ShowSide(const Side& side, const PrinterValues& values)
{
    EnablePair(Page(), side.filmPair, true);
    Choose(Page(), side.filmPair, values.*side.film == 0 ? 0 : 1);
    const INT16 position = values.*side.position;
    EnableWindow(Bar(side.bar), TRUE);
    SetPosition(Bar(side.bar), position);
    SetText(Label(side.valueLabel), Number(position - kPositionMiddle, true));
    const INT16 temperature = values.*side.temperature;
    if (temperature < 0) return;
    HWND list = Item(side.list);
    EnableWindow(list, TRUE);
    SelectEntry(list, temperature < Entries(list) ? temperature : Entries(list) - 1);
}

void BlankTab()
{
    for (int pair : {IDC_OPT8_1, IDC_OPT8_2, IDC_OPT8_3, IDC_OPT8_4})
        ClearPair(pair);
    for (int n : {3, 5, 0, 1, 8, 11})
        SetText(Label(n), u"");
    for (int n : {0, 1})
        EnableWindow(Bar(n), FALSE);
    for (int id : {IDC_COMBO8_1, IDC_COMBO8_2, IDC_COMBO8_3, IDC_COMBO8_4})
        ClearList(id);
}

// What the tab last showed: "設定" takes back only the controls the user changed since, so that
// a value shown as the nearest choice, or not at all, is written back as read.
ShownState shown;

void RememberShown()
{
    std::vector<int> ids = {IDC_OPT8_1, IDC_OPT8_1 + 1, IDC_OPT8_2, IDC_OPT8_2 + 1, IDC_COMBO8_3, IDC_COMBO8_4};
    for (const Side* side : {&kBottom, &kTop}) {
        ids.insert(ids.end(), {side->filmPair, side->filmPair + 1, IDC_LABEL8_0 + side->valueLabel, side->list});
    }
    shown.Remember(Page(), ids);
}

// Only a side whose options are open takes its values back from the controls.
void TakeSide(const Side& side, PrinterValues& values)
{
    if (IsWindowEnabled(Item(side.filmPair)) && shown.PairChanged(Page(), side.filmPair))
        values.*side.film = Chosen(Page(), side.filmPair) ? 0 : 1;
    if (IsWindowEnabled(Bar(side.bar)) && shown.Changed(Page(), IDC_LABEL8_0 + side.valueLabel))
        values.*side.position = INT16(NumberOf(Text(Label(side.valueLabel))) + kPositionMiddle);
}

void TakeList(int id, INT16& field)
{
    const int row = Selected(Item(id));
    if (row >= 0 && shown.Changed(Page(), id)) field = INT16(row);
}

}  // namespace

INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_HSCROLL) return FALSE;
    HWND bar = reinterpret_cast<HWND>(lParam);
    for (const Side* side : {&kBottom, &kTop})
        if (Bar(side->bar) == bar && MoveBar(bar, wParam))
            SetText(Label(side->valueLabel), Number(Position(bar) - kPositionMiddle));
    return TRUE;
}

void InitControls()
{
    const std::vector<const char16_t*> temperatures = {u" 90℃", u" 95℃", u"100℃", u"105℃", u"110℃", u"115℃", u"120℃",
                                                       u"125℃", u"130℃", u"135℃", u"140℃", u"145℃", u"150℃", u"155℃",
                                                       u"160℃", u"165℃", u"170℃", u"175℃", u"180℃"};
    FillList(Item(IDC_COMBO8_1), temperatures);
    FillList(Item(IDC_COMBO8_2), temperatures);
    FillList(Item(IDC_COMBO8_3),
             {u" 3.0mm/s", u" 3.5mm/s", u" 4.0mm/s", u" 4.5mm/s", u" 5.0mm/s", u" 5.5mm/s", u" 6.0mm/s", u" 6.5mm/s",
              u" 7.0mm/s", u" 7.5mm/s", u" 8.0mm/s", u" 8.5mm/s", u" 9.0mm/s", u" 9.5mm/s", u"10.0mm/s", u"10.5mm/s",
              u"11.0mm/s", u"11.5mm/s", u"12.0mm/s"});
    FillList(Item(IDC_COMBO8_4), {u" 0秒", u" 5秒", u" 7秒", u"10秒", u"15秒", u"20秒", u"30秒"});
    for (int n : {0, 1}) {
        SetRange(Bar(n), 0, 2 * kPositionMiddle);
        SetPosition(Bar(n), kPositionMiddle);
    }
    if (!MayApply()) EnableApply(false);
}

void ShowSettings()
{
    const PrinterValues& values = Common::Values;
    if (Common::PrinterCount == 0 || Common::Identity.LaminatorUnit == 0) {
        BlankTab();
        // A printer without laminator has nothing to apply; without a printer the button stays
        // as the rights make it, and pressing it tells that no printer is connected.
        EnableApply(Common::PrinterCount == 0 && MayApply());
        return;
    }
    EnablePair(Page(), IDC_OPT8_1, true);
    EnablePair(Page(), IDC_OPT8_2, false);
    Choose(Page(), IDC_OPT8_1, values.LaminatorMode == 0 ? 0 : 1);
    Choose(Page(), IDC_OPT8_2, values.LaminatorLowTempStandby == 1 ? 0 : 1);
    SetText(Label(3), Number(values.LaminatorCleaningCount, true));
    SetText(Label(5), Number(values.LaminateTotalCount, true));

    const INT16 cassettes = values.LaminatorCassettes;
    const bool known = cassettes >= 0 && cassettes <= 3;
    if (known) {
        // 1: the top side only, 2: the bottom side only, 3: both.
        const bool top = cassettes == 1 || cassettes == 3;
        const bool bottom = cassettes == 2 || cassettes == 3;
        SetText(Label(kBottom.cassetteLabel), bottom ? kCassette : kNoCassette);
        SetText(Label(kTop.cassetteLabel), top ? kCassette : kNoCassette);
        for (const auto& [side, fitted] : {std::pair{&kBottom, bottom}, std::pair{&kTop, top}}) {
            if (fitted)
                ShowSide(*side, values);
            else
                ClearSide(*side);
        }
    }
    if (known && cassettes != 0) {
        ShowListValue(Item(IDC_COMBO8_3), values.LaminatorSpeed);
        ShowListValue(Item(IDC_COMBO8_4), values.LaminatorCoolingTime);
    } else {
        ClearList(IDC_COMBO8_3);
        ClearList(IDC_COMBO8_4);
    }
    EnableApply(MayApply());
    RememberShown();
}

void ApplySettings()
{
    PrinterValues& values = Common::Values;
    if (shown.PairChanged(Page(), IDC_OPT8_1)) values.LaminatorMode = Chosen(Page(), IDC_OPT8_1) ? 0 : 1;
    if (shown.PairChanged(Page(), IDC_OPT8_2)) values.LaminatorLowTempStandby = Chosen(Page(), IDC_OPT8_2) ? 1 : 0;
    TakeSide(kBottom, values);
    TakeSide(kTop, values);
    TakeList(IDC_COMBO8_1, values.LaminatorBottomTemp);
    TakeList(IDC_COMBO8_2, values.LaminatorTopTemp);
    TakeList(IDC_COMBO8_3, values.LaminatorSpeed);
    TakeList(IDC_COMBO8_4, values.LaminatorCoolingTime);
    WriteTabSettingsAndReport();
}

}  // namespace Laminator_Set
