// The printer-settings dialog: the printer's own adjustments, each behind a check box; an
// unchecked adjustment is stored as 255 and leaves the printer's setting alone.
#include "res/resource.h"
#include "uisession.h"

namespace ui {

const HelpIdPair kTuningHelp[] = {
    {4600, 1601}, {4603, 1601}, {4605, 1602}, {4608, 1602}, {4610, 1603}, {4613, 1603}, {4615, 1604},
    {4618, 1604}, {4620, 1605}, {4621, 1605}, {4622, 1605}, {4623, 1606}, {4624, 1606}, {4625, 1606},
    {4626, 1607}, {4627, 1607}, {4628, 1607}, {4629, 1608}, {4630, 1608}, {4631, 1608}, {4632, 1609},
    {4633, 1609}, {4634, 1609}, {4635, 1610}, {4638, 1610}, {4650, 1611}, {4665, 1612}, {4640, 1613},
    {4641, 1613}, {4642, 1613}, {4681, 1614}, {4683, 1614}, {0, 0}};

namespace {

constexpr BYTE kNotSet = 255;

// A density: check box, label edit, "薄い", slider, "濃い" at consecutive ids.
struct Density {
    int box;
    BYTE settings::PrinterTuning::*field;
    int unsetPosition;
};
constexpr Density kDensities[] = {{4600, &settings::PrinterTuning::ymc_level, 3},
                                  {4605, &settings::PrinterTuning::k_level, 3},
                                  {4610, &settings::PrinterTuning::sp1_level, 6},
                                  {4615, &settings::PrinterTuning::sp2_level, 3}};
constexpr int kLabel = 1, kThin = 2, kSlider = 3, kThick = 4;
constexpr const char16_t* kDensityLabels[] = {u"-3", u"-2", u"-1", u"0", u"+1", u"+2", u"+3"};

// A choice of two: check box, the radio button of 0 and that of 1.
struct Choice {
    int box, zero, one;
    BYTE settings::PrinterTuning::*field;
};
constexpr Choice kChoices[] = {{4623, 4624, 4625, &settings::PrinterTuning::k_fine},
                               {4629, 4630, 4631, &settings::PrinterTuning::mg_print},
                               {4632, 4633, 4634, &settings::PrinterTuning::rt_standby},
                               {4640, 4642, 4641, &settings::PrinterTuning::back_cool}};

constexpr int kRetransfer = 4650, kWarp = 4665, kNoCorrection = 4672;
constexpr int kFrontUvLabel = 4680, kFrontUv = 4681, kBackUvLabel = 4682, kBackUv = 4683;
constexpr BYTE kNoCorrectionTemp = 10, kNoCorrectionSpeed = 4;

// A grid of radio buttons `base` + 100 × row + column with its group box and labels.
struct Grid {
    int base, rows, columns, group, firstLabel, labels;
};
constexpr Grid kFrontGrid = {10000, 5, 6, 4651, 4653, 6};
constexpr Grid kBackGrid = {20000, 5, 6, 4652, 4659, 6};
constexpr Grid kWarpGrid = {30000, 6, 5, 0, 4666, 6};

int GridId(const Grid& g, int row, int column) { return g.base + 100 * row + column; }

bool InGrid(const Grid& g, int id)
{
    const int row = (id - g.base) / 100, column = (id - g.base) % 100;
    return id >= g.base && row < g.rows && column < g.columns;
}

void EnableGrid(HWND dialog, const Grid& g, bool on)
{
    if (g.group != 0) Enable(dialog, g.group, on);
    for (int i = 0; i < g.labels; ++i) Enable(dialog, g.firstLabel + i, on);
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) Enable(dialog, GridId(g, r, c), on);
    }
}

// Selects one button of the grid; a position outside it selects none.
void SelectCell(HWND dialog, const Grid& g, int row, int column)
{
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) Check(dialog, GridId(g, r, c), r == row && c == column);
    }
}

bool SelectedCell(HWND dialog, const Grid& g, int& row, int& column)
{
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) {
            if (Checked(dialog, GridId(g, r, c))) {
                row = r, column = c;
                return true;
            }
        }
    }
    return false;
}

void SetSlider(HWND dialog, int id, int high, int page, int position)
{
    HWND slider = GetDlgItem(dialog, id);
    SendMessageW(slider, TBM_SETRANGE, FALSE, MAKELONG(0, high));
    SendMessageW(slider, TBM_SETTICFREQ, 1, 0);
    SendMessageW(slider, TBM_SETLINESIZE, 0, 1);
    SendMessageW(slider, TBM_SETPAGESIZE, 0, page);
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
}

int SliderPosition(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageW(dialog, id, TBM_GETPOS, 0, 0)); }

void ShowDensityLabel(HWND dialog, const Density& d)
{
    const int position = SliderPosition(dialog, d.box + kSlider);
    if (position >= 0 && position <= 6) SetDlgItemTextW(dialog, d.box + kLabel, kDensityLabels[position]);
}

void EnableDensity(HWND dialog, const Density& d, bool on)
{
    for (int offset : {kLabel, kThin, kSlider, kThick}) Enable(dialog, d.box + offset, on);
}

void EnableUv(HWND dialog, bool front, bool on)
{
    Enable(dialog, front ? kFrontUv : kBackUv, on);
    Enable(dialog, front ? kFrontUvLabel : kBackUvLabel, on);
}

bool Turnover(const UiSession* session) { return session->working->devmode.units.turnover != 0; }

void InitTuning(HWND dialog, UiSession* session)
{
    const settings::CardDevMode& dm = session->working->devmode;
    const settings::PrinterTuning& t = dm.tuning;
    for (const Density& d : kDensities) {
        const BYTE value = t.*d.field;
        const bool set = value != kNotSet;
        Check(dialog, d.box, set);
        SetSlider(dialog, d.box + kSlider, 6, 2, set ? value : d.unsetPosition);
        ShowDensityLabel(dialog, d);
        if (!set) EnableDensity(dialog, d, false);
    }
    for (const Choice& c : kChoices) {
        const BYTE value = t.*c.field;
        const bool set = value == 0 || value == 1;
        Check(dialog, c.box, set);
        Check(dialog, c.zero, !set || value == 0);
        Check(dialog, c.one, set && value == 1);
        if (!set) {
            Enable(dialog, c.zero, false);
            Enable(dialog, c.one, false);
        }
    }

    const bool turnover = Turnover(session), retransfer = t.rt_temp != kNotSet;
    Check(dialog, kRetransfer, retransfer);
    SetSlider(dialog, kFrontUv, 5, 2, retransfer ? t.uv_speedA : 0);
    SetSlider(dialog, kBackUv, 5, 2, retransfer && turnover ? t.uv_speedB : 0);
    if (retransfer) {
        SelectCell(dialog, kFrontGrid, t.rt_temp, t.rt_speedA);
    } else {
        EnableGrid(dialog, kFrontGrid, false);
        SelectCell(dialog, kFrontGrid, 3, 5);
        EnableUv(dialog, true, false);
    }
    if (retransfer && turnover) {
        SelectCell(dialog, kBackGrid, t.rt_temp, t.rt_speedB);
    } else {
        EnableGrid(dialog, kBackGrid, false);
        SelectCell(dialog, kBackGrid, 3, 5);
        EnableUv(dialog, false, false);
    }

    const bool remedy = dm.units.remedy != 0;
    const bool noCorrection = !remedy || t.cd_temp == kNotSet || t.cd_temp == kNoCorrectionTemp;
    Check(dialog, kWarp, remedy && t.cd_temp != kNotSet);
    if (noCorrection) {
        Check(dialog, kNoCorrection, true);
        if (!(remedy && t.cd_temp == kNoCorrectionTemp)) {
            EnableGrid(dialog, kWarpGrid, false);
            Enable(dialog, kNoCorrection, false);
        }
    } else {
        SelectCell(dialog, kWarpGrid, t.cd_temp, t.cd_speed);
    }
    if (!remedy) Enable(dialog, kWarp, false);
}

void RetransferClicked(HWND dialog, UiSession* session)
{
    const bool on = Checked(dialog, kRetransfer);
    EnableGrid(dialog, kFrontGrid, on);
    EnableUv(dialog, true, on);
    if (Turnover(session)) {
        EnableGrid(dialog, kBackGrid, on);
        EnableUv(dialog, false, on);
    }
}

// Both grids keep their selection in the same row: the temperature is one for both sides.
void FollowRow(HWND dialog, const Grid& clicked, const Grid& other, int id)
{
    int row = 0, column = 0;
    if (SelectedCell(dialog, other, row, column)) SelectCell(dialog, other, (id - clicked.base) / 100, column);
}

INT_PTR StoreTuning(HWND dialog, UiSession* session)
{
    settings::PrinterTuning& t = session->working->devmode.tuning;
    for (const Density& d : kDensities) {
        t.*d.field = Checked(dialog, d.box) ? static_cast<BYTE>(SliderPosition(dialog, d.box + kSlider)) : kNotSet;
    }
    for (const Choice& c : kChoices) t.*c.field = !Checked(dialog, c.box) ? kNotSet : Checked(dialog, c.zero) ? 0 : 1;
    if (Checked(dialog, kRetransfer)) {
        int row = 0, column = 0;
        if (SelectedCell(dialog, kFrontGrid, row, column)) {
            t.rt_temp = static_cast<BYTE>(row);
            t.rt_speedA = static_cast<BYTE>(column);
        }
        if (SelectedCell(dialog, kBackGrid, row, column)) t.rt_speedB = static_cast<BYTE>(column);
        t.uv_speedA = static_cast<BYTE>(SliderPosition(dialog, kFrontUv));
        t.uv_speedB = static_cast<BYTE>(SliderPosition(dialog, kBackUv));
    } else {
        t.rt_temp = t.rt_speedA = t.rt_speedB = t.uv_speedA = t.uv_speedB = kNotSet;
    }
    int row = 0, column = 0;
    if (!Checked(dialog, kWarp)) {
        t.cd_temp = t.cd_speed = kNotSet;
    } else if (Checked(dialog, kNoCorrection)) {
        t.cd_temp = kNoCorrectionTemp;
        t.cd_speed = kNoCorrectionSpeed;
    } else if (SelectedCell(dialog, kWarpGrid, row, column)) {
        t.cd_temp = static_cast<BYTE>(row);
        t.cd_speed = static_cast<BYTE>(column);
    }
    NotifySheetChanged(dialog);
    EndDialog(dialog, IDOK);
    return TRUE;
}

INT_PTR TuningCommand(HWND dialog, UiSession* session, int id, int code)
{
    if (id == IDOK) return StoreTuning(dialog, session);
    if (code != BN_CLICKED) return FALSE;
    for (const Density& d : kDensities) {
        if (id == d.box) EnableDensity(dialog, d, Checked(dialog, id));
    }
    for (const Choice& c : kChoices) {
        if (id != c.box) continue;
        Enable(dialog, c.zero, Checked(dialog, id));
        Enable(dialog, c.one, Checked(dialog, id));
    }
    if (id == kRetransfer) RetransferClicked(dialog, session);
    if (id == kWarp) {
        EnableGrid(dialog, kWarpGrid, Checked(dialog, kWarp));
        Enable(dialog, kNoCorrection, Checked(dialog, kWarp));
    }
    if (InGrid(kFrontGrid, id)) FollowRow(dialog, kFrontGrid, kBackGrid, id);
    if (InGrid(kBackGrid, id)) FollowRow(dialog, kBackGrid, kFrontGrid, id);
    return TRUE;
}

}  // namespace

INT_PTR TuningDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    UiSession* session = nullptr;
    INT_PTR result = FALSE;
    if (SubDialogMessage(dialog, message, wParam, lParam, kTuningHelp, [&](UiSession* s) { InitTuning(dialog, s); }, session,
                         result))
        return result;
    switch (message) {
    case WM_COMMAND: return TuningCommand(dialog, session, LOWORD(wParam), HIWORD(wParam));
    case WM_HSCROLL:
        for (const Density& d : kDensities) {
            if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, d.box + kSlider)) ShowDensityLabel(dialog, d);
        }
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace ui
