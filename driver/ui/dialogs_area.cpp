// The print-area dialog: up to eight rectangles on the card typed in millimetres, kept in 600-dpi
// dots, and the PO ink's three print energies. The visible list shows millimetres; the hidden one
// beside it carries the exact dots, so an area that is only looked at is stored back unchanged.
#include "res/resource.h"
#include "uisession.h"

namespace ui {

// The ids 4126 to 4128 share one topic, and the pair of zeros ends the table.
const HelpIdPair kPrintAreaHelp[] = {{4101, 1101}, {4109, 1102}, {4110, 1103}, {4111, 1104}, {4112, 1105},
                                     {4113, 1106}, {4114, 1107}, {4119, 1108}, {4120, 1109}, {4121, 1110},
                                     {4126, 1111}, {4127, 1111}, {4128, 1111}, {0, 0}};

// Stored values come from outside: the arithmetic is wide enough for any of them.
LONG HundredthsToDots(LONG hundredths) { return static_cast<LONG>((hundredths * 600LL + 1270) / 2540); }
// Both conversions add half the divisor to round to the nearest unit, which suits values from zero
// up. A round trip is not exact: 100 hundredths give 24 dots, and 24 dots give 102 hundredths.
// That is why the dots are kept in a list of their own and not worked out again from the
// millimetres shown.
LONG DotsToHundredths(LONG dots) { return static_cast<LONG>((dots * 2540LL + 300) / 600); }

namespace {

constexpr int kAreas = settings::kPrintAreas;
constexpr int kColumns = 6;  // X, Y, W, H, ink, side after the untitled first column
// List columns count from the untitled column 0, so values[c] of a row is found in column c + 1:
// ink is values[4] but column 5.
constexpr int kInkColumn = 5, kSideColumn = 6;

struct Bounds {
    LONG longEdge, shortEdge;  // hundredths of a millimetre
};

// The card's bounds; a card code the table does not know takes its first row.
Bounds CardBounds(const settings::CardDevMode& dm)
{
    int row = CardRowOfCode(dm.cardCodeMirror);
    if (row < 0) row = 0;
    // The table holds tenths of a millimetre; the factor 10 brings them to the hundredths that the
    // input fields are compared in.
    return {static_cast<LONG>(CardExtentTable[row].longEdge) * 10, static_cast<LONG>(CardExtentTable[row].shortEdge) * 10};
}

// The visible list's count stands for both lists. Row n of one must describe the same area as row
// n of the other, so rows have to be added and deleted in both together.
int Rows(HWND dialog) { return ListRows(dialog, IDC_AREA_LIST); }

// With millimetres set, the first four values are hundredths and get two decimals: 1005 becomes
// 10.05, where the padding keeps the zero. Ink and side are written as plain integers in either
// list.
void AppendRow(HWND dialog, int id, const LONG values[kColumns], bool millimetres)
{
    WCHAR text[kColumns][32];
    for (int c = 0; c < kColumns; ++c) {
        if (millimetres && c < 4) {
            FormatText(text[c], u"%d.%02d", values[c] / 100, values[c] % 100);
        } else {
            FormatText(text[c], u"%d", values[c]);
        }
    }
    AppendListRow(dialog, id, {text[0], text[1], text[2], text[3], text[4], text[5]});
}

LONG CellValue(HWND dialog, int id, int row, int column) { return ListCellInt(dialog, id, row, column); }

// Counts the rows with ink 1 on the given side. SetButtons compares the result with areasPerSide.
int PoRowsOnSide(HWND dialog, LONG side)
{
    int count = 0;
    for (int row = 0; row < Rows(dialog); ++row) {
        if (CellValue(dialog, IDC_AREA_DOTS, row, kInkColumn) == 1 && CellValue(dialog, IDC_AREA_DOTS, row, kSideColumn) == side)
            ++count;
    }
    return count;
}

LONG ChosenInk(HWND dialog)
{
    const int index = SelectedIndex(dialog, IDC_AREA_INK);
    // Without a selection the ink is 0, which is not 1, so the PO limit does not apply.
    return index < 0 ? 0 : AreaInkValue(index);
}

LONG ChosenSide(HWND dialog)
{
    const int index = SelectedIndex(dialog, IDC_AREA_SIDE);
    return index < 0 ? 0 : AreaSideValue(index);
}

// The buttons by the number of rows; "追加" also stops when the PO areas of `side` reach the
// limit of areas per side (with ink 1 only).
void SetButtons(HWND dialog, const settings::CardDevMode& dm, LONG ink, LONG side)
{
    const int rows = Rows(dialog);
    // Two limits apply to adding: the eight rows of the whole card, and areasPerSide for ink 1.
    // With areasPerSide at 2 and two PO rows on the side, the button is off for ink 1 but stays on
    // for another ink.
    Enable(dialog, IDC_AREA_ADD, rows < kAreas && !(ink == 1 && PoRowsOnSide(dialog, side) >= dm.areasPerSide));
    Enable(dialog, IDC_AREA_DELETE, rows > 0);
    Enable(dialog, IDC_AREA_DELETE_ALL, rows > 0);
}

void InsertColumns(HWND dialog, int id, int firstWidth)
{
    InsertListColumns(dialog, id,
                      {{0, firstWidth}, {IDS_COLUMN_X, 45}, {IDS_COLUMN_Y, 45}, {IDS_COLUMN_W, 45}, {IDS_COLUMN_H, 45},
                       {IDS_COLUMN_INK, 45}, {IDS_COLUMN_SIDE, 45}},
                      LVS_EX_FULLROWSELECT);
}

// Fills both lists from the working settings and sets up the input fields. Unused slots are
// skipped, so the rows close up: areas in slots 0 and 3 become rows 0 and 1, and a later OK stores
// them in slots 0 and 1.
void InitArea(HWND dialog, UiSession* session)
{
    const settings::CardDevMode& dm = session->working->devmode;
    InitCommonControls();
    InsertColumns(dialog, IDC_AREA_LIST, 10);
    InsertColumns(dialog, IDC_AREA_DOTS, 20);
    for (const settings::PrintArea& a : dm.area.area) {
        if (a.inUse == 0) continue;
        const LONG dots[kColumns] = {a.left, a.top, a.width, a.height, a.plane, a.side};
        const LONG shown[kColumns] = {DotsToHundredths(a.left), DotsToHundredths(a.top), DotsToHundredths(a.width),
                                      DotsToHundredths(a.height), a.plane, a.side};
        // Both lists get their row in the same pass, which keeps the row numbers paired.
        AppendRow(dialog, IDC_AREA_LIST, shown, true);
        AppendRow(dialog, IDC_AREA_DOTS, dots, false);
    }
    for (int id : {IDC_AREA_X, IDC_AREA_Y, IDC_AREA_W, IDC_AREA_H}) {
        // Five characters are enough for two digits, the point and two decimals.
        SendDlgItemMessageW(dialog, id, EM_LIMITTEXT, 5, 0);
        SetDlgItemTextW(dialog, id, u"0.00");
    }
    FillList(dialog, IDC_AREA_INK, AreaInkCount(), AreaInkName);
    SelectIndex(dialog, IDC_AREA_INK, AreaInkDefaultIndex());
    FillList(dialog, IDC_AREA_SIDE, AreaSideCount(), AreaSideName);
    SelectIndex(dialog, IDC_AREA_SIDE, AreaSideDefaultIndex());
    const DWORD energies[] = {dm.area.a1_lv1, dm.area.a1_lv2, dm.area.a1_lv3};
    for (int i = 0; i < 3; ++i) {
        SendDlgItemMessageW(dialog, IDC_AREA_E1 + i, EM_LIMITTEXT, 3, 0);
        HWND spin = GetDlgItem(dialog, IDC_AREA_E1_SPIN + i);
        SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDC_AREA_E1 + i)), 0);
        // The low word is the upper limit and the high word the lower one, so this is 1 to 255.
        // The range has to be set before the position, because an up-down control forces a
        // position into its current range.
        SendMessageW(spin, UDM_SETRANGE, 0, MAKELONG(255, 1));
        SendMessageW(spin, UDM_SETBASE, 10, 0);
        SendMessageW(spin, UDM_SETPOS, 0, MAKELONG(LOWORD(energies[i]), 0));
    }
    // At opening the PO rule looks at the front side.
    SetButtons(dialog, dm, 1, 1);
}

// The field holds millimetres and the caller works in hundredths: 12.5 becomes 1250.
LONG ReadHundredths(HWND dialog, int id)
{
    WCHAR text[kTextChars] = {};
    GetDlgItemTextW(dialog, id, text, kTextChars);
    return static_cast<LONG>(ParseDecimalFraction(text) * 100.0);
}

// Reads the four fields, refuses the first value that breaks a rule, and otherwise appends the
// area to both lists. The session's settings stay as they are until StoreAreas runs, so areas
// added here are lost if the dialog is cancelled.
INT_PTR AddArea(HWND dialog, UiSession* session)
{
    const settings::CardDevMode& dm = session->working->devmode;
    const Bounds card = CardBounds(dm);
    const LONG x = ReadHundredths(dialog, IDC_AREA_X), y = ReadHundredths(dialog, IDC_AREA_Y);
    const LONG w = ReadHundredths(dialog, IDC_AREA_W), h = ReadHundredths(dialog, IDC_AREA_H);
    // The order decides which message is shown: each value alone first, then the sums. A start may
    // lie at most 10 hundredths before the edge, because 10 is also the smallest width and height.
    // On an edge of 5000, x 4990 with w 10 passes, while w 11 makes 5001 and is refused with the
    // focus on x.
    const struct {
        bool bad;
        UINT message;
        int focus;
    } checks[] = {{x < 0 || x > card.longEdge - 10, IDS_AREA_X, IDC_AREA_X},
                  {y < 0 || y > card.shortEdge - 10, IDS_AREA_Y, IDC_AREA_Y},
                  {w < 10 || w > card.longEdge, IDS_AREA_W, IDC_AREA_W},
                  {h < 10 || h > card.shortEdge, IDS_AREA_H, IDC_AREA_H},
                  {x + w > card.longEdge, IDS_AREA_XW, IDC_AREA_X},
                  {y + h > card.shortEdge, IDS_AREA_YH, IDC_AREA_Y}};
    for (const auto& c : checks) {
        if (c.bad) return RefuseValue(dialog, session, c.message, c.focus);
    }
    const LONG ink = ChosenInk(dialog), side = ChosenSide(dialog);
    // The visible row keeps the hundredths as typed and the hidden one gets the rounded dots.
    // After storing and reopening, the millimetres are worked out from the dots, so 1.00 comes
    // back as 1.02.
    const LONG shown[kColumns] = {x, y, w, h, ink, side};
    const LONG dots[kColumns] = {HundredthsToDots(x), HundredthsToDots(y), HundredthsToDots(w), HundredthsToDots(h), ink, side};
    AppendRow(dialog, IDC_AREA_LIST, shown, true);
    AppendRow(dialog, IDC_AREA_DOTS, dots, false);
    // The ink and side of the new row are still the chosen ones, so the add button goes off at
    // once if this row reached the PO limit.
    SetButtons(dialog, dm, ink, side);
    return TRUE;
}

void DeleteSelected(HWND dialog, UiSession* session)
{
    // Both lists are handed over so that the same rows leave each of them; otherwise the dots of
    // one area would be stored for another.
    DeleteSelectedRows(dialog, IDC_AREA_LIST, IDC_AREA_DOTS);
    SetButtons(dialog, session->working->devmode, ChosenInk(dialog), ChosenSide(dialog));
}

// Checks the energies before it touches the settings, so a refused value leaves the session
// unchanged and the dialog open. The areas need no check here, since AddArea tested typed ones and
// the others came from the settings.
INT_PTR StoreAreas(HWND dialog, UiSession* session)
{
    const LONG e[3] = {ReadItemInt(dialog, IDC_AREA_E1), ReadItemInt(dialog, IDC_AREA_E2), ReadItemInt(dialog, IDC_AREA_E3)};
    for (int i = 0; i < 3; ++i) {
        if (e[i] < 1 || e[i] > 255) return RefuseValue(dialog, session, IDS_ENERGY_RANGE, IDC_AREA_E1 + i);
    }
    // The energies may not rise from the first to the third, but equal ones pass: 200, 100, 100 is
    // accepted and 100, 200, 50 is refused. The focus goes to the first field, whichever pair is
    // out of order.
    if (!(e[0] >= e[1] && e[0] >= e[2] && e[1] >= e[2])) return RefuseValue(dialog, session, IDS_ENERGY_RANGE, IDC_AREA_E1);
    settings::AreaSettings& areas = session->working->devmode.area;
    const int rows = Rows(dialog);
    // Runs over all eight slots and not just the rows, so that slots of deleted areas are cleared
    // too. Coordinates come from the hidden list, which stores an area that was only looked at
    // with the same dots as before.
    for (int i = 0; i < kAreas; ++i) {
        settings::PrintArea& a = areas.area[i];
        if (i < rows) {
            a = {1,
                 CellValue(dialog, IDC_AREA_DOTS, i, 1),
                 CellValue(dialog, IDC_AREA_DOTS, i, 2),
                 CellValue(dialog, IDC_AREA_DOTS, i, 3),
                 CellValue(dialog, IDC_AREA_DOTS, i, 4),
                 CellValue(dialog, IDC_AREA_DOTS, i, kInkColumn),
                 CellValue(dialog, IDC_AREA_DOTS, i, kSideColumn)};
        } else {
            // An empty slot gets -1 for ink and side, and inUse 0 makes InitArea skip it.
            a = {0, 0, 0, 0, 0, -1, -1};
        }
    }
    areas.a1_lv1 = static_cast<DWORD>(e[0]);
    areas.a1_lv2 = static_cast<DWORD>(e[1]);
    areas.a1_lv3 = static_cast<DWORD>(e[2]);
    NotifySheetChanged(dialog);
    EndDialog(dialog, IDOK);
    return TRUE;
}

}  // namespace

INT_PTR PrintAreaDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    UiSession* session = nullptr;
    INT_PTR result = FALSE;
    // The shared handler sees each message first; it runs InitArea through the callback and
    // supplies the session used below. When it returns true, its result is the final answer.
    if (SubDialogMessage(dialog, message, wParam, lParam, kPrintAreaHelp, [&](UiSession* s) { InitArea(dialog, s); }, session,
                         result))
        return result;
    if (message != WM_COMMAND) return FALSE;
    const int code = HIWORD(wParam);
    switch (LOWORD(wParam)) {
    case IDOK: return StoreAreas(dialog, session);
    case IDC_AREA_ADD: return code == BN_CLICKED ? AddArea(dialog, session) : FALSE;
    case IDC_AREA_DELETE:
        if (code == BN_CLICKED) DeleteSelected(dialog, session);
        return TRUE;
    case IDC_AREA_DELETE_ALL:
        if (code != BN_CLICKED) return FALSE;
        // Emptied together, since the rows of the two lists belong in pairs.
        SendDlgItemMessageW(dialog, IDC_AREA_LIST, LVM_DELETEALLITEMS, 0, 0);
        SendDlgItemMessageW(dialog, IDC_AREA_DOTS, LVM_DELETEALLITEMS, 0, 0);
        // No rows are left, so both delete buttons go off. Ink 0 keeps the PO limit out of the
        // decision, and adding is possible again.
        SetButtons(dialog, session->working->devmode, 0, 0);
        return TRUE;
    case IDC_AREA_INK:
    case IDC_AREA_SIDE: {
        if (code != CBN_SELCHANGE) return FALSE;
        const int rows = Rows(dialog);
        // A new choice matters for one to seven rows. With eight the add button is off whatever is
        // chosen, and with none there are no PO rows to count.
        if (rows >= 1 && rows < kAreas) SetButtons(dialog, session->working->devmode, ChosenInk(dialog), ChosenSide(dialog));
        return TRUE;
    }
    default: return FALSE;
    }
}

}  // namespace ui
