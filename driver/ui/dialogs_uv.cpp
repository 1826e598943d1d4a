// The UV-ink dialog: for each card side how its UV ink is made (extracted from text of one colour,
// from bitmap files, or both; or a page of its own), the colour never printed in UV and the MAC
// address position; then the UV bitmap files with their positions and the film's panels.
#include <cstring>
#include <string>

#include "commdlg.h"
#include "res/resource.h"
#include "uisession.h"

namespace ui {

// Runs the modal dialog that edits the UV ink settings of both card sides and the list of UV
// bitmap files. UvInkDialogProc fills the controls from the session's working devmode through
// InitUv; from then on the controls hold the state, and the devmode is written only by StoreUv
// when OK is pressed. Each file takes one row in two parallel lists: kFiles shows the positions as
// text and kDots keeps the same positions in dots. Rows must be added to and removed from both
// lists together, since saving joins them by row index.
const HelpIdPair kUvHelp[] = {{4502, 1501}, {4504, 1502}, {4508, 1502}, {4509, 1503}, {4503, 1504}, {4518, 1501},
                              {4520, 1502}, {4524, 1502}, {4525, 1503}, {4519, 1504}, {4510, 1505}, {4514, 1505},
                              {4526, 1505}, {4530, 1505}, {4516, 1506}, {4532, 1506}, {4534, 1507}, {4537, 1508},
                              {4539, 1509}, {4540, 1500}, {4544, 1511}, {4545, 1512}, {4546, 1513}, {4549, 1514},
                              {4550, 1515}, {4551, 1516}, {4553, 1517}, {0, 0}};

namespace {

// The front side's ids; the back's are 16 higher.
struct UvSide {
    // The two constants below are filled by position, so a new id must go in at the same place in
    // both. For example, textValue is 4506 on the front and 4522 on the back.
    int extract, split, text, textSwatch, textValue, textShown, textChoose, file, bgLabel, bgSwatch, bgValue, bgShown,
        bgChoose, positionLabel, position;
};
constexpr UvSide kUvFront = {4502, 4503, 4504, 4505, 4506, 4507, 4508, 4509, 4510, 4511, 4512, 4513, 4514, 4515, 4516};
constexpr UvSide kUvBack = {4518, 4519, 4520, 4521, 4522, 4523, 4524, 4525, 4526, 4527, 4528, 4529, 4530, 4531, 4532};

constexpr int kFiles = 4534, kDots = 4535, kName = 4537, kFile = 4539, kChoose = 4540, kX = 4544, kY = 4545,
              kImageSide = 4546, kAdd = 4549, kDelete = 4550, kDeleteAll = 4551, kPanels = 4553;
constexpr int kFileGroup[] = {4534, 4536, 4537, 4538, 4539, 4540, 4541, 4542, 4543, 4544,
                              4545, 4546, 4547, 4548, 4549, 4550, 4551};
constexpr int kImages = settings::kUvImages;
constexpr BYTE kPageSplit = 64;

// InitSide and StoreSide must be given the same list, because a combo index is turned back into a
// value through it. Any position_menu other than 1 or 2 gets the two plain positions without None.
int PositionList(const settings::CardDevMode& dm)
{
    return dm.position_menu == 1 ? kMacPositionOrNoneList : dm.position_menu == 2 ? kNoPositionList : kMacPositionList;
}

// Keeps the colour twice: as a decimal number in the value control, which HeldColor reads back
// later, and as readable parts in the shown control. Red sits in the low byte, so 255 shows as
// R:255 G:0 B:0 and 65280 as R:0 G:255 B:0.
void ShowColor(HWND dialog, int value, int shown, COLORREF color)
{
    WCHAR text[64];
    FormatText(text, u"%ld", static_cast<long>(color));
    SetDlgItemTextW(dialog, value, text);
    FormatText(text, u"R:%d G:%d B:%d", static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
               static_cast<int>((color >> 16) & 0xFF));
    SetDlgItemTextW(dialog, shown, text);
}

COLORREF HeldColor(HWND dialog, int value) { return static_cast<COLORREF>(ReadItemInt(dialog, value)); }

void EnableTextColor(HWND dialog, const UvSide& s, bool on)
{
    Enable(dialog, s.textShown, on);
    Enable(dialog, s.textChoose, on);
}

bool FileChosenOnEitherSide(HWND dialog) { return Checked(dialog, kUvFront.file) || Checked(dialog, kUvBack.file); }

// Must run after each change in the number of rows. Add goes off at kImages rows because StoreUv
// has just that many entries to write, and a further row would be lost on saving.
void SetFileButtons(HWND dialog)
{
    const int rows = ListRows(dialog, kFiles);
    Enable(dialog, kAdd, rows < kImages);
    Enable(dialog, kDelete, rows > 0);
    Enable(dialog, kDeleteAll, rows > 0);
}

void EnableFileGroup(HWND dialog, bool on)
{
    for (int id : kFileGroup) Enable(dialog, id, on);
    // The loop has just enabled Add and both delete buttons whatever the row count, so they are
    // set again from it.
    if (on) SetFileButtons(dialog);
}

// Shows one side's stored mode: 64 is a page of its own, 17 text, 18 files, 19 both. Any other
// value appears as extraction with neither box ticked, and ModeOf would store it as 16.
void InitSide(HWND dialog, const UvSide& s, const settings::SideSettings& side, int positions)
{
    const BYTE mode = side.uv_mode;
    const bool split = mode == kPageSplit;
    Check(dialog, s.extract, !split);
    Check(dialog, s.split, split);
    Check(dialog, s.text, mode == 17 || mode == 19);
    Check(dialog, s.file, mode == 18 || mode == 19);
    Enable(dialog, s.text, !split);
    Enable(dialog, s.file, !split);
    EnableTextColor(dialog, s, Checked(dialog, s.text));
    ShowColor(dialog, s.textValue, s.textShown, side.uv_text);
    FillOptionList(dialog, s.position, positions);
    // A stored position that the list lacks gives index -1, which leaves the combo without a
    // selection; StoreSide then keeps the stored value.
    SelectIndex(dialog, s.position, OptionIndexOf(side.position, positions));
    ShowColor(dialog, s.bgValue, s.bgShown, side.backcolor);
}

// Adds the same image to both lists, so they keep equal row numbers. The hundredths are split by
// integer division because the formatter has no floating point: 1234 becomes 12.34 and 205 becomes
// 2.05. Texts land from column 1 on, which fixes the column numbers StoreUv reads.
void AppendImage(HWND dialog, LPCWSTR name, LPCWSTR file, LONG xDots, LONG yDots, LONG xShown, LONG yShown, LONG side)
{
    WCHAR x[32], y[32], sideText[16], xd[16], yd[16];
    FormatText(x, u"%d.%02d", xShown / 100, xShown % 100);
    FormatText(y, u"%d.%02d", yShown / 100, yShown % 100);
    FormatText(sideText, u"%d", side);
    FormatText(xd, u"%d", xDots);
    FormatText(yd, u"%d", yDots);
    AppendListRow(dialog, kFiles, {name, file, x, y, sideText});
    AppendListRow(dialog, kDots, {xd, yd, sideText});
}

void InitUv(HWND dialog, UiSession* session)
{
    const settings::CardDevMode& dm = session->working->devmode;
    InitCommonControls();
    const int positions = PositionList(dm);
    InitSide(dialog, kUvFront, dm.sideA, positions);
    InitSide(dialog, kUvBack, dm.sideB, positions);
    for (int id : {kX, kY}) {
        SendDlgItemMessageW(dialog, id, EM_LIMITTEXT, 5, 0);
        SetDlgItemTextW(dialog, id, u"0.00");
    }
    SendDlgItemMessageW(dialog, kName, EM_LIMITTEXT, 30, 0);
    FillOptionList(dialog, kImageSide, kImageSideList);
    SelectIndex(dialog, kImageSide, OptionIndexOf(1, kImageSideList));
    // Column 0 is an untitled strip one unit wide, as AppendListRow leaves it empty. Full-row
    // selection lets a click on any other column select the row, which without it would need a hit
    // on that strip.
    InsertListColumns(dialog, kFiles,
                      {{0, 1}, {IDS_COLUMN_NAME, 70}, {IDS_COLUMN_FILE, 180}, {IDS_COLUMN_X, 45}, {IDS_COLUMN_Y, 45},
                       {IDS_COLUMN_SIDE, 40}},
                      LVS_EX_FULLROWSELECT);
    InsertListColumns(dialog, kDots, {{0, 20}, {IDS_COLUMN_X, 45}, {IDS_COLUMN_Y, 45}, {IDS_COLUMN_SIDE, 45}}, 0);
    for (const settings::UvImage& image : dm.uv.image) {
        if (image.inUse == 0) continue;
        // Stored names and files need not be terminated: copy them bounded.
        WCHAR name[settings::kShortText + 1] = {}, file[settings::kPathText + 1] = {};
        std::memcpy(name, image.name, sizeof(image.name));
        std::memcpy(file, image.file, sizeof(image.file));
        // The stored dots go into the list unchanged and only the shown text is converted, so
        // opening and saving does not shift a position by rounding.
        AppendImage(dialog, name, file, image.left, image.top, DotsToHundredths(image.left), DotsToHundredths(image.top),
                    image.side);
    }
    FillOptionList(dialog, kPanels, kFilmPanelList);
    SelectIndex(dialog, kPanels, OptionIndexOf(static_cast<LONG>(dm.uv.print), kFilmPanelList));
    const auto withFiles = [](BYTE mode) { return mode == 18 || mode == 19; };
    EnableFileGroup(dialog, withFiles(dm.sideA.uv_mode) || withFiles(dm.sideB.uv_mode));
}

void DrawSwatch(HWND dialog, const DRAWITEMSTRUCT* item)
{
    const struct {
        int swatch, value;
    } swatches[] = {{4505, 4506}, {4521, 4522}, {4511, 4512}, {4527, 4528}};
    for (const auto& s : swatches) {
        if (static_cast<int>(item->CtlID) != s.swatch) continue;
        HBRUSH brush = CreateSolidBrush(HeldColor(dialog, s.value));
        FillRect(item->hDC, &item->rcItem, brush);
        DeleteObject(brush);
    }
}

// The picker opens on black because CC_RGBINIT is not set, and custom colours last only for this
// call. On cancel nothing changes. The swatch has to be redrawn after ShowColor, since it paints
// what the value control holds.
void ChooseColor(HWND dialog, int value, int shown, int swatch)
{
    COLORREF custom[16] = {};
    CHOOSECOLORW choose = {};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = dialog;
    choose.rgbResult = 0;
    choose.lpCustColors = custom;
    choose.Flags = CC_FULLOPEN;
    if (!ChooseColorW(&choose)) return;
    ShowColor(dialog, value, shown, choose.rgbResult);
    InvalidateRect(GetDlgItem(dialog, swatch), nullptr, TRUE);
}

void ChooseBitmap(HWND dialog)
{
    WCHAR file[kTextChars] = {};
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = dialog;
    ofn.lpstrFilter = u"BMP files (*.bmp)\0*.bmp\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = kTextChars;
    ofn.Flags = OFN_FILEMUSTEXIST;
    if (GetOpenFileNameW(&ofn)) SetDlgItemTextW(dialog, kFile, file);
}

// Turns text such as 1.25 into 125. Empty or malformed text comes back from the parser as -1.0 and
// so gives -100, which AddImage refuses with its test for negative positions.
LONG ReadHundredths(HWND dialog, int id)
{
    WCHAR text[kTextChars] = {};
    GetDlgItemTextW(dialog, id, text, kTextChars);
    return static_cast<LONG>(ParseDecimalFraction(text) * 100.0);
}

INT_PTR AddImage(HWND dialog, UiSession* session)
{
    WCHAR name[settings::kShortText] = {}, file[settings::kPathText] = {};
    GetDlgItemTextW(dialog, kName, name, settings::kShortText);
    GetDlgItemTextW(dialog, kFile, file, settings::kPathText);
    bool taken = name[0] == 0;
    for (int row = 0; row < ListRows(dialog, kFiles) && !taken; ++row) {
        WCHAR listed[kTextChars];
        ListCellText(dialog, kFiles, row, 1, listed, kTextChars);
        taken = std::u16string(listed) == std::u16string(name);  // exact, case-sensitive
    }
    if (taken) return RefuseValue(dialog, session, IDS_UV_NAME, kName);
    if (file[0] == 0) return RefuseValue(dialog, session, IDS_UV_FILE, kChoose);
    int row = CardRowOfCode(session->working->devmode.cardCodeMirror);
    if (row < 0) row = 0;  // a card code the table does not know takes its first row
    // The limit is in hundredths, like x and y, and serves both axes: a longEdge of 800 would
    // allow up to 7990, shown as 79.90.
    const LONG limit = static_cast<LONG>(CardExtentTable[row].longEdge) * 10 - 10;
    const LONG x = ReadHundredths(dialog, kX), y = ReadHundredths(dialog, kY);
    if (x < 0 || x > limit) return RefuseValue(dialog, session, IDS_UV_POSITION, kX);
    if (y < 0 || y > limit) return RefuseValue(dialog, session, IDS_UV_POSITION, kY);
    const LONG side = SelectedOption(dialog, kImageSide, kImageSideList, 1);
    AppendImage(dialog, name, file, HundredthsToDots(x), HundredthsToDots(y), x, y, side);
    SetFileButtons(dialog);
    return TRUE;
}

// A page of its own overrides the boxes; otherwise the mode is 16, plus 1 for text, plus 2 for
// files, so both give 19.
BYTE ModeOf(HWND dialog, const UvSide& s)
{
    if (Checked(dialog, s.split)) return kPageSplit;
    const bool text = Checked(dialog, s.text), file = Checked(dialog, s.file);
    return text && file ? 19 : text ? 17 : file ? 18 : 16;
}

void StoreSide(HWND dialog, const UvSide& s, settings::SideSettings& side, int positions)
{
    side.uv_mode = ModeOf(dialog, s);
    side.uv_text = HeldColor(dialog, s.textValue);
    side.position = static_cast<BYTE>(SelectedOption(dialog, s.position, positions, side.position));
    side.backcolor = HeldColor(dialog, s.bgValue);
}

INT_PTR StoreUv(HWND dialog, UiSession* session)
{
    // Both sides are checked before anything is written, so a refusal leaves the devmode as it
    // was. Pure black and pure white are refused only where text extraction is ticked.
    for (const UvSide* s : {&kUvFront, &kUvBack}) {
        const COLORREF text = HeldColor(dialog, s->textValue);
        if (Checked(dialog, s->text) && (text == 0 || text == 0xFFFFFF))
            return RefuseValue(dialog, session, IDS_UV_COLOR, s->textChoose);
    }
    settings::CardDevMode& dm = session->working->devmode;
    const int positions = PositionList(dm);
    StoreSide(dialog, kUvFront, dm.sideA, positions);
    StoreSide(dialog, kUvBack, dm.sideB, positions);
    dm.uv.print = static_cast<DWORD>(SelectedOption(dialog, kPanels, kFilmPanelList, static_cast<LONG>(dm.uv.print)));
    const int rows = ListRows(dialog, kFiles);
    for (int j = 0; j < kImages; ++j) {
        settings::UvImage& image = dm.uv.image[j];
        // Every entry is cleared first, so deleted images do not survive past the last row and no
        // old text remains behind a shorter name.
        std::memset(&image, 0, sizeof(image));
        if (j >= rows) continue;
        image.inUse = 1;
        ListCellText(dialog, kFiles, j, 1, image.name, settings::kShortText);
        ListCellText(dialog, kFiles, j, 2, image.file, settings::kPathText);
        // Positions come from the dots list, as the text in kFiles may have been rounded to
        // hundredths.
        image.left = ListCellInt(dialog, kDots, j, 1);
        image.top = ListCellInt(dialog, kDots, j, 2);
        image.side = ListCellInt(dialog, kFiles, j, 5);
    }
    NotifySheetChanged(dialog);
    EndDialog(dialog, IDOK);
    return TRUE;
}

INT_PTR UvSideCommand(HWND dialog, const UvSide& s, int id)
{
    if (id == s.extract) {
        Check(dialog, s.extract, true);
        Enable(dialog, s.text, true);
        Enable(dialog, s.file, true);
        EnableTextColor(dialog, s, Checked(dialog, s.text));
    } else if (id == s.split) {
        for (int box : {s.text, s.file}) {
            Check(dialog, box, false);
            Enable(dialog, box, false);
        }
        EnableTextColor(dialog, s, false);
        // This side has let go of the files, but the list must stay on if the other side still
        // uses them.
        EnableFileGroup(dialog, FileChosenOnEitherSide(dialog));
    } else if (id == s.file) {
        EnableFileGroup(dialog, FileChosenOnEitherSide(dialog));
    } else if (id == s.text) {
        EnableTextColor(dialog, s, Checked(dialog, s.text));
    } else if (id == s.textChoose) {
        ChooseColor(dialog, s.textValue, s.textShown, s.textSwatch);
    } else if (id == s.bgChoose) {
        ChooseColor(dialog, s.bgValue, s.bgShown, s.bgSwatch);
    } else {
        return FALSE;
    }
    return TRUE;
}

INT_PTR UvCommand(HWND dialog, UiSession* session, int id, int code)
{
    if (id == IDOK) return StoreUv(dialog, session);
    if (code != BN_CLICKED) return FALSE;
    switch (id) {
    case kChoose: ChooseBitmap(dialog); return TRUE;
    case kAdd: return AddImage(dialog, session);
    case kDelete:
        DeleteSelectedRows(dialog, kFiles, kDots);
        SetFileButtons(dialog);
        return TRUE;
    case kDeleteAll:
        SendDlgItemMessageW(dialog, kFiles, LVM_DELETEALLITEMS, 0, 0);
        SendDlgItemMessageW(dialog, kDots, LVM_DELETEALLITEMS, 0, 0);
        SetFileButtons(dialog);
        return TRUE;
    default: return UvSideCommand(dialog, kUvFront, id) || UvSideCommand(dialog, kUvBack, id);
    }
}

}  // namespace

INT_PTR UvInkDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    UiSession* session = nullptr;
    INT_PTR result = FALSE;
    if (SubDialogMessage(dialog, message, wParam, lParam, kUvHelp, [&](UiSession* s) { InitUv(dialog, s); }, session,
                         result))
        return result;
    switch (message) {
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item != nullptr) DrawSwatch(dialog, item);
        return TRUE;
    }
    case WM_COMMAND: return UvCommand(dialog, session, LOWORD(wParam), HIWORD(wParam));
    default: return FALSE;
    }
}

}  // namespace ui
