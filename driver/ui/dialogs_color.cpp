// The colour-correction dialog with its live preview, the look-up-table dialog and the dither
// dialog.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "commdlg.h"
#include "res/resource.h"
#include "uisession.h"

namespace ui {

// Each pair links a control id to a help topic. The three hue bars share topic 1203 and the three
// gamma bars share 1204, and the zero pair closes the table.
const HelpIdPair kColorHelp[] = {{4204, 1201}, {4207, 1202}, {4215, 1203}, {4216, 1203}, {4217, 1203},
                                 {4225, 1204}, {4226, 1204}, {4227, 1204}, {3001, 1205}, {0, 0}};
const HelpIdPair kLutHelp[] = {{4301, 1301}, {4304, 1302}, {4306, 1303}, {4307, 1304},
                               {4308, 1305}, {4309, 1306}, {4310, 1307}, {0, 0}};
const HelpIdPair kDitherHelp[] = {{4401, 1401}, {3001, 1402}, {0, 0}};

namespace {

// Saturates before the cast, which would otherwise wrap: 300 becomes 255, not 44.
BYTE Clamp(int value) { return static_cast<BYTE>(std::clamp(value, 0, 255)); }

// Lookup tables for one call of AdjustPreviewPixels. A table is filled only when its adjustment is
// not neutral and is otherwise uninitialised, so the pixel loop must repeat the same test before
// reading one.
struct Tables {
    BYTE contrast[256];
    BYTE gamma[3][256];  // red, green, blue
    BYTE raise[3][256], lower[3][256];
};

// Fills the table with a straight line through the middle value 127.5, steeper for positive c and
// flatter for negative c.
void BuildContrast(LONG c, BYTE table[256])
{
    // At 100 the angle would reach 90 degrees, where the tangent has no finite value, so the ends
    // are written as steps. 100 gives 0 or 255 on either side of 128, and -100 gives 127 or 128.
    if (c <= -100 || c >= 100) {
        for (int i = 0; i < 256; ++i) table[i] = i < 128 ? (c < 0 ? 127 : 0) : (c < 0 ? 128 : 255);
        return;
    }
    // atan(1)/45 is one degree in radians. c = 0 gives 45 degrees and slope 1; c = 50 gives 67.5
    // degrees and slope 2.414, so 192 maps to 283 and is clamped to 255, while 127 maps to 126.
    const double k = std::tan(std::atan(1.0) / 45.0 * (c * 0.45 + 45.0));
    for (int i = 0; i < 256; ++i) table[i] = Clamp(static_cast<int>((i - 127.5) * k + 127.5));
}

// Takes the gamma in tenths and raises each value to its reciprocal. With g = 20 the exponent is
// 0.5, so 64 becomes 128.
void BuildGamma(DWORD g, BYTE table[256])
{
    const float ratio = static_cast<float>(g) / 10.0f;
    // A stored gamma of zero would divide by zero; it falls back to exponent 1, which leaves
    // values unchanged.
    const float e = ratio <= 0.0f ? 1.0f : 1.0f / ratio;
    table[0] = 0;
    for (int i = 1; i < 256; ++i) table[i] = static_cast<BYTE>(std::min(static_cast<int>(std::pow(i / 255.0f, e) * 255.0f + 0.5f), 255));
}

// One hue setting needs two tables: raise moves the hue's own channel by h percent of its value,
// and lower moves the other two by half as much in the opposite direction. With h = 50, 100
// becomes 150 in the own channel and 75 in the others.
void BuildHue(LONG h, BYTE raise[256], BYTE lower[256])
{
    for (int i = 0; i < 256; ++i) {
        // The 64-bit product keeps a large stored h from overflowing, and the limit of 255 either
        // way keeps the sums below within int.
        const int m = static_cast<int>(std::clamp<long long>(static_cast<long long>(i) * h / 100, -255, 255));
        raise[i] = Clamp(i + m);
        lower[i] = Clamp(i - m / 2);
    }
}

}  // namespace

// Changes the pixels in place, with count given in bytes. The order is brightness, contrast,
// gamma, hue, each step working on the rounded result of the one before, so swapping steps changes
// the picture.
BOOL AdjustPreviewPixels(const settings::ColorSettings* adjustment, BYTE* pixels, DWORD count)
{
    if (adjustment == nullptr || pixels == nullptr || count == 0) return FALSE;
    const settings::ColorSettings& a = *adjustment;
    const LONG b = a.brightness, c = a.contrast;
    // Scales percent to the 0..255 range in whole numbers: 1 gives 2 and -50 gives -127. Clamping
    // comes before the multiplication, so an extreme stored value cannot overflow it.
    const int offset = b != 0 ? std::clamp<LONG>(b, -100, 100) * 255 / 100 : 0;
    Tables t;
    if (c != 0) BuildContrast(c, t.contrast);
    // Gammas are in tenths, so 10 means 1.0 and needs no table.
    const DWORD gammas[3] = {a.gamma_r, a.gamma_g, a.gamma_b};
    const LONG hues[3] = {a.hue_r, a.hue_g, a.hue_b};
    for (int ch = 0; ch < 3; ++ch) {
        if (gammas[ch] != 10) BuildGamma(gammas[ch], t.gamma[ch]);
        if (hues[ch] != 0) BuildHue(hues[ch], t.raise[ch], t.lower[ch]);
    }
    // The division drops one or two leftover bytes at the end, which stay untouched.
    for (DWORD p = 0; p < count / 3; ++p) {
        BYTE* px = pixels + 3 * p;  // blue, green, red
        // Pure white and pure black are tested on the incoming pixel, before any step, so paper
        // and black text keep their colour. A pixel that turns white part-way still goes through
        // the remaining steps.
        if ((px[0] == 255 && px[1] == 255 && px[2] == 255) || (px[0] == 0 && px[1] == 0 && px[2] == 0)) continue;
        // Pointers in red, green, blue order let the tables be indexed by the same channel number
        // as the settings, although the bytes lie the other way round.
        BYTE* channel[3] = {&px[2], &px[1], &px[0]};  // red, green, blue
        for (int ch = 0; ch < 3; ++ch) {
            if (b != 0) *channel[ch] = Clamp(*channel[ch] + offset);
            if (c != 0) *channel[ch] = t.contrast[*channel[ch]];
        }
        for (int ch = 0; ch < 3; ++ch) {
            if (gammas[ch] != 10) *channel[ch] = t.gamma[ch][*channel[ch]];
        }
        // Each hue that is set passes over all three channels, so several hues compound: the green
        // pass already sees what the red pass changed.
        for (int ch = 0; ch < 3; ++ch) {
            if (hues[ch] == 0) continue;
            for (int other = 0; other < 3; ++other) {
                *channel[other] = other == ch ? t.raise[ch][*channel[other]] : t.lower[ch][*channel[other]];
            }
        }
    }
    return TRUE;
}

namespace {

// ---- colour correction ------------------------------------------------------------------------
struct ColorTrack {
    // Ids of a trackbar and of the text field that shows its value. The gamma flag marks bars that
    // count in tenths from 10 to 100; the others run from -100 to 100.
    int bar, edit;
    bool gamma;
};
// In the order of the adjustment record after its flag: brightness, contrast, gammas, hues.
constexpr ColorTrack kTracks[] = {{4204, 4203, false}, {4207, 4206, false}, {4225, 4222, true}, {4226, 4223, true},
                                  {4227, 4224, true},  {4215, 4212, false}, {4216, 4213, false}, {4217, 4214, false}};
constexpr int kPreview = 4201, kStandard = 3001;

// Maps a kTracks index to the field it edits, so loops can pair bars and fields by number. The
// index must be 0 to 7 and the order here must match kTracks. The gammas are unsigned fields
// viewed through a signed pointer of the same size.
LONG* ColorField(settings::ColorSettings& c, int index)
{
    LONG* fields[] = {&c.brightness,
                      &c.contrast,
                      reinterpret_cast<LONG*>(&c.gamma_r),
                      reinterpret_cast<LONG*>(&c.gamma_g),
                      reinterpret_cast<LONG*>(&c.gamma_b),
                      &c.hue_r,
                      &c.hue_g,
                      &c.hue_b};
    return fields[index];
}

int TrackPosition(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageW(dialog, id, TBM_GETPOS, 0, 0)); }

// Takes the value from the bar itself, so the text cannot differ from the position: a gamma bar at
// 25 shows 2.5, and another bar at -40 shows -40.
void ShowTrack(HWND dialog, const ColorTrack& t)
{
    const int position = TrackPosition(dialog, t.bar);
    WCHAR text[32];
    if (t.gamma) {
        FormatText(text, u"%d.%d", position / 10, position % 10);
    } else {
        FormatText(text, u"%ld", static_cast<long>(position));
    }
    SetDlgItemTextW(dialog, t.edit, text);
}

// Builds a record from the bars as they stand, which lets the preview follow unsaved changes. The
// flag stays zero; AdjustPreviewPixels does not read it.
settings::ColorSettings CurrentAdjustment(HWND dialog)
{
    settings::ColorSettings c = {};
    for (int i = 0; i < 8; ++i) *ColorField(c, i) = TrackPosition(dialog, kTracks[i].bar);
    return c;
}

// The sample picture adjusted from the untouched resource each time, so nothing accumulates.
void DrawPreview(HWND dialog)
{
    HMODULE module = PluginModule();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDB_COLOR_SAMPLE), RT_BITMAP);
    if (found == nullptr) return;
    const DWORD size = SizeofResource(module, found);
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    // The length is tested before the header is copied, and the subtraction further down relies on
    // it not going below zero.
    if (data == nullptr || size < sizeof(BITMAPINFOHEADER)) return;
    BITMAPINFO info = {};
    std::memcpy(&info.bmiHeader, data, sizeof(BITMAPINFOHEADER));
    const DWORD image = info.bmiHeader.biSizeImage;
    // Only the plain header with a stored image size is drawn, since the pixels are expected
    // directly behind it. The size has to fit in what remains of the resource, or the copy would
    // read past its end.
    if (info.bmiHeader.biSize != sizeof(BITMAPINFOHEADER) || image == 0 || image > size - sizeof(BITMAPINFOHEADER)) return;
    // Resource memory is read-only, so the adjustment works on a copy.
    std::vector<BYTE> pixels(image);
    std::memcpy(pixels.data(), data + sizeof(BITMAPINFOHEADER), image);
    const settings::ColorSettings adjustment = CurrentAdjustment(dialog);
    AdjustPreviewPixels(&adjustment, pixels.data(), image);
    HWND preview = GetDlgItem(dialog, kPreview);
    HDC dc = GetDC(preview);
    if (dc == nullptr) return;
    // A negative height marks a top-down bitmap; the number of scan lines is its absolute value.
    const DWORD height = static_cast<DWORD>(std::abs(info.bmiHeader.biHeight));
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(info.bmiHeader.biWidth), height, 0, 0, 0, height, pixels.data(), &info,
                      DIB_RGB_COLORS);
    ReleaseDC(preview, dc);
}

// Sets up one trackbar. The range has to come before the position, because the control limits a
// position to its current range: -40 would be lost under the default range that starts at 0. The
// last message also redraws the bar.
void SetTrack(HWND dialog, int id, int low, int high, int ticks, int page, int position)
{
    HWND bar = GetDlgItem(dialog, id);
    SendMessageW(bar, TBM_SETRANGE, FALSE, MAKELONG(low, high));
    SendMessageW(bar, TBM_SETTICFREQ, ticks, 0);
    SendMessageW(bar, TBM_SETLINESIZE, 0, 1);
    SendMessageW(bar, TBM_SETPAGESIZE, 0, page);
    SendMessageW(bar, TBM_SETPOS, TRUE, position);
}

// Loads the stored values into the bars. ShowTrack then reads them back, so a stored value outside
// the range is shown as the bar limited it.
void InitColor(HWND dialog, UiSession* session)
{
    settings::ColorSettings& c = session->working->devmode.color;
    for (int i = 0; i < 8; ++i) {
        const ColorTrack& t = kTracks[i];
        if (t.gamma) {
            SetTrack(dialog, t.bar, 10, 100, 10, 5, *ColorField(c, i));
        } else {
            SetTrack(dialog, t.bar, -100, 100, 20, 10, *ColorField(c, i));
        }
        ShowTrack(dialog, t);
    }
}

// Handles OK and the standard button. Settings are written on OK alone; until then the bars hold
// the user's changes.
INT_PTR ColorCommand(HWND dialog, UiSession* session, int id)
{
    if (id == IDOK) {
        settings::ColorSettings& c = session->working->devmode.color;
        for (int i = 0; i < 8; ++i) *ColorField(c, i) = TrackPosition(dialog, kTracks[i].bar);
        NotifySheetChanged(dialog);
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    if (id != kStandard) return FALSE;
    // Neutral is 10 for a gamma, which means 1.0, and 0 for the rest. Setting a position by
    // message sends no WM_HSCROLL, so the texts and the preview are refreshed here.
    for (const ColorTrack& t : kTracks) {
        SendDlgItemMessageW(dialog, t.bar, TBM_SETPOS, TRUE, t.gamma ? 10 : 0);
        ShowTrack(dialog, t);
    }
    DrawPreview(dialog);
    return TRUE;
}

// ---- look-up table ----------------------------------------------------------------------------
constexpr int kLutList = 4301, kLutIndex = 4302, kLutName = 4304, kLutFile = 4306, kLutChoose = 4307,
              kLutAdd = 4308, kLutDelete = 4309, kLutDeleteAll = 4310;
constexpr int kLutEntries = settings::kLutEntries;

int LutRows(HWND dialog) { return ListRows(dialog, kLutList); }

// The macro answers -1 for a row without a check box image, so the result is compared with 1
// rather than taken as true.
bool RowChecked(HWND dialog, int row) { return ListView_GetCheckState(GetDlgItem(dialog, kLutList), row) == 1; }

void SetRowChecked(HWND dialog, int row, bool checked) { ListView_SetCheckState(GetDlgItem(dialog, kLutList), row, checked); }

void RowText(HWND dialog, int row, int column, WCHAR* text, int chars) { ListCellText(dialog, kLutList, row, column, text, chars); }

// The texts go to columns 1 and 2, where they are read back later; column 0 is the narrow one for
// the check box.
void AppendLutRow(HWND dialog, LPCWSTR name, LPCWSTR file) { AppendListRow(dialog, kLutList, {name, file}); }

// Has to run after each change in the number of rows: Add needs a free table entry, the delete
// buttons need a row.
void SetLutButtons(HWND dialog)
{
    const int rows = LutRows(dialog);
    Enable(dialog, kLutAdd, rows < kLutEntries);
    Enable(dialog, kLutDelete, rows > 0);
    Enable(dialog, kLutDeleteAll, rows > 0);
}

// Unchecking a row from inside the walk notifies again; that notification is the walk's own.
thread_local bool lutWalking = false;

// Keeps at most one row checked. The index field still names the row checked before. If it says 0
// and the user ticks 2, the walk passes row 0, reaches row 2, unchecks row 0 and stores 2. If no
// row is checked, -1 is stored.
void LutCheckChanged(HWND dialog)
{
    if (lutWalking) return;
    lutWalking = true;
    const LONG previous = ReadItemInt(dialog, kLutIndex);
    LONG index = -1;
    for (int row = 0; row < LutRows(dialog); ++row) {
        if (!RowChecked(dialog, row)) continue;
        index = row;
        if (row != previous && previous != -1) {
            SetRowChecked(dialog, previous, false);
            break;
        }
    }
    WriteItemInt(dialog, kLutIndex, index);
    lutWalking = false;
}

void InitLut(HWND dialog, UiSession* session)
{
    const settings::LutSettings& lut = session->working->devmode.lut;
    InitCommonControls();
    InsertListColumns(dialog, kLutList, {{0, 20}, {IDS_COLUMN_NAME, 100}, {IDS_COLUMN_FILE, 1600}},
                      LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
    lutWalking = true;  // the rows are being built, not checked by the user
    for (int j = 0; j < kLutEntries; ++j) {
        // Stored names and files need not be terminated: copy them bounded.
        WCHAR name[settings::kShortText + 1] = {}, file[settings::kPathText + 1] = {};
        // The buffers are one character longer than the fields and start zeroed, so a completely
        // filled field still ends in a zero.
        std::memcpy(name, lut.name[j], sizeof(lut.name[j]));
        std::memcpy(file, lut.file[j], sizeof(lut.file[j]));
        // The list stops at the first entry without a name or file, which keeps row numbers equal
        // to table indexes.
        if (name[0] == 0 || file[0] == 0) break;
        AppendLutRow(dialog, name, file);
    }
    WriteItemInt(dialog, kLutIndex, lut.index);
    // A stored index without a matching row checks nothing.
    if (lut.index >= 0 && lut.index < LutRows(dialog)) SetRowChecked(dialog, lut.index, true);
    lutWalking = false;
    SendDlgItemMessageW(dialog, kLutName, EM_LIMITTEXT, 30, 0);
    SetLutButtons(dialog);
}

// Cancelling leaves the path field as it was. The file buffer starts empty because the system
// dialog takes its content as the initial name.
void ChooseLutFile(HWND dialog)
{
    WCHAR file[kTextChars] = {}, title[kTextChars] = {};
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = dialog;
    // The filter is a list of zero-terminated pairs closed by an extra zero, which the literal's
    // own terminator supplies.
    ofn.lpstrFilter = u"CSV files (*.CSV)\0*.CSV\0LUT files (*.LUT)\0*.LUT\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = kTextChars;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = kTextChars;
    ofn.Flags = OFN_FILEMUSTEXIST;
    if (GetOpenFileNameW(&ofn)) SetDlgItemTextW(dialog, kLutFile, file);
}

// Checks the name before the file and reports the first fault alone. The new row starts unchecked,
// so the chosen index does not change.
INT_PTR AddLut(HWND dialog, UiSession* session)
{
    WCHAR name[settings::kShortText] = {}, file[settings::kPathText] = {};
    GetDlgItemTextW(dialog, kLutName, name, settings::kShortText);
    GetDlgItemTextW(dialog, kLutFile, file, settings::kPathText);
    // An empty name is refused in the same way as one already listed, and it skips the search.
    bool taken = name[0] == 0;
    for (int row = 0; row < LutRows(dialog) && !taken; ++row) {
        WCHAR listed[kTextChars];
        RowText(dialog, row, 1, listed, kTextChars);
        taken = std::u16string(listed) == std::u16string(name);  // exact, case-sensitive
    }
    if (taken) return RefuseValue(dialog, session, IDS_LUT_NAME, kLutName);
    if (file[0] == 0) return RefuseValue(dialog, session, IDS_LUT_FILE, kLutChoose);
    // Appending a row is not a tick by the user, so LutCheckChanged is kept from reacting to it.
    lutWalking = true;
    AppendLutRow(dialog, name, file);
    lutWalking = false;
    SetLutButtons(dialog);
    return TRUE;
}

// Deleting shifts the rows below, so the index is found again from the check box: with row 3
// checked, deleting row 0 makes it 2. Deleting the checked row gives -1.
void DeleteLut(HWND dialog)
{
    DeleteSelectedRows(dialog, kLutList, 0);
    LONG index = -1;
    for (int row = 0; row < LutRows(dialog) && index < 0; ++row) {
        if (RowChecked(dialog, row)) index = row;
    }
    WriteItemInt(dialog, kLutIndex, index);
    SetLutButtons(dialog);
}

// Writes the rows into the table by position and clears the entries beyond them. Each entry is
// zeroed first, so no remains of a longer old name or path stay behind a shorter one.
INT_PTR StoreLut(HWND dialog, UiSession* session)
{
    settings::LutSettings& lut = session->working->devmode.lut;
    const int rows = LutRows(dialog);
    for (int j = 0; j < kLutEntries; ++j) {
        std::memset(lut.name[j], 0, sizeof(lut.name[j]));
        std::memset(lut.file[j], 0, sizeof(lut.file[j]));
        if (j >= rows) continue;
        RowText(dialog, j, 1, lut.name[j], settings::kShortText);
        RowText(dialog, j, 2, lut.file[j], settings::kPathText);
    }
    lut.index = ReadItemInt(dialog, kLutIndex);
    NotifySheetChanged(dialog);
    EndDialog(dialog, IDOK);
    return TRUE;
}

// OK is taken whatever its notification code. The other ids react to clicks alone, so edit
// notifications fall through.
INT_PTR LutCommand(HWND dialog, UiSession* session, int id, int code)
{
    if (id == IDOK) return StoreLut(dialog, session);
    if (code != BN_CLICKED) return FALSE;
    switch (id) {
    case kLutChoose: ChooseLutFile(dialog); return TRUE;
    case kLutAdd: return AddLut(dialog, session);
    case kLutDelete: DeleteLut(dialog); return TRUE;
    case kLutDeleteAll:
        SendDlgItemMessageW(dialog, kLutList, LVM_DELETEALLITEMS, 0, 0);
        WriteItemInt(dialog, kLutIndex, -1);
        SetLutButtons(dialog);
        return TRUE;
    default: return FALSE;
    }
}

// ---- dither -----------------------------------------------------------------------------------
constexpr int kDitherBar = 4401, kDitherEdit = 4402;
// Bar position that counts as zero: the bar runs from 10 to 30 and the field shows -10 to 10.
constexpr int kDitherStandard = 20;

void ShowDither(HWND dialog) { WriteItemInt(dialog, kDitherEdit, TrackPosition(dialog, kDitherBar) - kDitherStandard); }

// The standard button moves the bar without storing anything. OK writes the raw position, not the
// shown difference, so a field reading 0 stores 20.
INT_PTR DitherCommand(HWND dialog, UiSession* session, int id)
{
    if (id == kStandard) {
        SendDlgItemMessageW(dialog, kDitherBar, TBM_SETPOS, TRUE, kDitherStandard);
        ShowDither(dialog);
        return TRUE;
    }
    if (id != IDOK) return FALSE;
    settings::DitherSettings& d = session->working->devmode.dither;
    const DWORD position = static_cast<DWORD>(TrackPosition(dialog, kDitherBar));
    d.cleared0[0] = d.cleared0[1] = 0;
    // One bar sets all three values; the fields around them are reset to zero.
    d.adjust[0] = d.adjust[1] = d.adjust[2] = position;
    d.cleared1[0] = d.cleared1[1] = d.cleared1[2] = 0;
    NotifySheetChanged(dialog);
    EndDialog(dialog, IDOK);
    return TRUE;
}

}  // namespace

// SubDialogMessage sees each message first and supplies the session; what it does not settle
// reaches the switch.
INT_PTR ColorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    UiSession* session = nullptr;
    INT_PTR result = FALSE;
    if (SubDialogMessage(dialog, message, wParam, lParam, kColorHelp, [&](UiSession* s) { InitColor(dialog, s); }, session, result))
        return result;
    switch (message) {
    case WM_HSCROLL:
        // A trackbar passes its own handle in lParam, so just the moved bar's text is renewed,
        // while the preview depends on all eight.
        for (const ColorTrack& t : kTracks) {
            if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, t.bar)) ShowTrack(dialog, t);
        }
        DrawPreview(dialog);
        return TRUE;
    case WM_DRAWITEM: DrawPreview(dialog); return TRUE;
    case WM_COMMAND: return ColorCommand(dialog, session, LOWORD(wParam));
    default: return FALSE;
    }
}

INT_PTR LutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    UiSession* session = nullptr;
    INT_PTR result = FALSE;
    if (SubDialogMessage(dialog, message, wParam, lParam, kLutHelp, [&](UiSession* s) { InitLut(dialog, s); }, session, result))
        return result;
    switch (message) {
    case WM_NOTIFY: {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        // The notification header comes first in the structure, so it can be read for any sender.
        // The state fields are looked at after the list and code match. Comparing the state image
        // bits picks out check box changes and ignores selection and focus.
        if (change != nullptr && change->hdr.idFrom == kLutList && change->hdr.code == LVN_ITEMCHANGED &&
            ((change->uOldState ^ change->uNewState) & LVIS_STATEIMAGEMASK) != 0)
            LutCheckChanged(dialog);
        return FALSE;
    }
    case WM_COMMAND: return LutCommand(dialog, session, LOWORD(wParam), HIWORD(wParam));
    default: return FALSE;
    }
}

INT_PTR DitherDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    UiSession* session = nullptr;
    INT_PTR result = FALSE;
    // The first of the three stored values sets the bar, as OK writes the same number to all of
    // them.
    auto init = [&](UiSession* s) {
        const LONG value = static_cast<LONG>(s->working->devmode.dither.adjust[0]);
        SetTrack(dialog, kDitherBar, 10, 30, 1, 5, value);
        WriteItemInt(dialog, kDitherEdit, value - kDitherStandard);
    };
    if (SubDialogMessage(dialog, message, wParam, lParam, kDitherHelp, init, session, result)) return result;
    switch (message) {
    case WM_HSCROLL: ShowDither(dialog); return TRUE;
    case WM_COMMAND: return DitherCommand(dialog, session, LOWORD(wParam));
    default: return FALSE;
    }
}

}  // namespace ui
