/*
 * Draws the status tab from the printer values held in Common. ShowStatus draws the printer and
 * laminator panels first, because the states they return together choose the colour of the status
 * page; the ribbon and the media part follow, and ShowMedia can also be called alone. The
 * variables below keep what was last drawn, and DrawStatusPage uses them to load or recolour the
 * page only on a change. While a page loads it handles window messages until SetPageLoaded is
 * called. ResetIssueCounter alone makes the printer do something, and does so apart from the
 * window.
 */
#include "status_display.h"

#include <cmath>
#include <memory>

#include "commctrl.h"
#include "common.h"
#include "conversions.h"
#include "error_table.h"
#include "main_form.h"
#include "page_controls.h"
#include "profile.h"
#include "qvpicture.h"
#include "res/resource.h"
#include "scan.h"
#include "startup.h"
#include "status_poll.h"
#include "tab_data.h"
#include "winuser.h"

namespace Status_Display {

// The path last sent to the view. DrawStatusPage loads a page only when the wanted path differs
// from it.
std::string StatusPagePath;
// 0 while DrawStatusPage waits for a page, -1 once SetPageLoaded has been called.
INT16 StatusPageLoaded = 0;
// The combined state, 0 to 3, whose colour the page shows. -1 equals none of them, so the next
// drawing sends the colour again.
INT16 StatusPageState = -1;
COLORREF PrinterTextColor = RGB(0, 0, 0);
COLORREF LaminatorTextColor = RGB(0, 0, 0);
std::string PrinterPicture;
std::string LaminatorPicture;
std::string RibbonPicture;
// The width DrawBar last returned, in twips. -1 means an empty picture: no printer, or a level out
// of range.
int InkFillTwips = -1;
int FilmFillTwips = -1;

namespace {

constexpr COLORREF kRed = RGB(0xFF, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 0xFF);
constexpr COLORREF kBarFill = RGB(0x80, 0x80, 0xFF);
// 1440 twips an inch at 96 pixels an inch. Place reckons its font heights with the same 96.
constexpr int kTwipsPerPixel = 15;
constexpr char16_t kNoPrinter[] = u"プリンターが接続されていません。";

HWND Item(int id)
{
    return GetDlgItem(Main::MainWindow, id);
}

void SetText(int id, const std::u16string& text)
{
    SetWindowTextW(Item(id), reinterpret_cast<LPCWSTR>(text.c_str()));
}

// The picture of the program folder into a picture control; an empty name empties it.
void LoadPicture(int id, const std::string& name)
{
    HBITMAP picture = nullptr;
    if (!name.empty()) {
        // ProgramFolder ends without a backslash, so each name passed in begins with one.
        const std::u16string path = Common::FromAnsi(Main::ProgramFolder + name);
        picture = QvLoadPictureFile(reinterpret_cast<LPCWSTR>(path.c_str()));
    }
    // The control hands back the bitmap it held and does not free it. Deleting it here keeps the
    // repeated drawing from using up GDI objects.
    HANDLE previous =
        reinterpret_cast<HANDLE>(SendMessageW(Item(id), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)));
    if (previous != nullptr && previous != picture) DeleteObject(previous);
}

void Show(int id, bool shown)
{
    ShowWindow(Item(id), shown ? SW_SHOW : SW_HIDE);
}

// Places a state label inside its frame by twips, with its font size in points.
void Place(int id, int topTwips, int heightTwips, int points)
{
    HWND label = Item(id);
    RECT frame = {}, r = {};
    GetWindowRect(Item(IDC_FRAME0_0), &frame);
    GetWindowRect(label, &r);
    // GetWindowRect gives screen coordinates and MoveWindow takes those of the parent's client
    // area, hence the two conversions. Only the top and height change: 420 twips put the label 28
    // pixels below the frame's top, while its left edge and width stay.
    POINT origin = {frame.left, frame.top};
    ScreenToClient(Main::MainWindow, &origin);
    POINT left = {r.left, r.top};
    ScreenToClient(Main::MainWindow, &left);
    MoveWindow(label, left.x, origin.y + topTwips / kTwipsPerPixel, r.right - r.left, heightTwips / kTwipsPerPixel,
               TRUE);
    // Made once and kept, since a label goes on using the font after this call. There is one slot
    // for 14 points and one for the other size in use, 11; a third size would need a slot of its
    // own.
    static HFONT fonts[2] = {};
    HFONT& font = fonts[points == 14 ? 0 : 1];
    // A negative height asks for the height of the characters without internal leading. 14 points
    // give 14 * 96 / 72 = 18 pixels, 11 points give 14, both cut to whole numbers.
    if (font == nullptr)
        font = CreateFontW(-(points * 96 / 72), 0, 0, 0, 400, FALSE, FALSE, FALSE, 1, 0, 0, 0, 0,
                           reinterpret_cast<LPCWSTR>(u"MS UI Gothic"));
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

INT16 SeverityOf(INT32 code)
{
    // Only negative codes are looked up; 0 and above count as severity 0. The panels take 3 and
    // above as an error and 2 as busy.
    return code < 0 ? Error::GetSeverity(code) : 0;
}

// "0000" and the hexadecimal of the negated code, its last eight characters.
std::u16string CodeText(INT32 code)
{
    char hex[16];
    // Negated as an unsigned number, which is defined even for the smallest INT32. A code of
    // -0x12345678 gives "12345678".
    std::snprintf(hex, sizeof hex, "%X", unsigned(0u - DWORD(code)));
    const std::string text = std::string("0000") + hex;
    return Common::FromPrinterBytes(text.substr(text.size() - 8));
}

std::u16string Message(INT32 code)
{
    std::u16string text;
    Error::GetMessage(code, text);
    return text;
}

// A detail without a text of its own, such as 0 at severity 2, gets the general busy text.
const char16_t* PrinterDetailText(INT32 detail)
{
    switch (detail) {
        case 1:
            return u"初期化中";
        case 3:
            return u"オフライン動作中";
        case 7:
            return u"プリヒート中";
        case 50:
            return u"カード発行中";
        case 51:
            return u"カードローディング中";
        case 52:
            return u"カード搬送中";
        case 53:
            return u"磁気エンコーディング中";
        case 55:
            return u"接触ICエンコーディング中";
        case 56:
            return u"非接触ICエンコーディング中";
        case 57:
            return u"再転写中";
        case 61:
            return u"印刷中";
        case 62:
            return u"パワーセーブ中";
        case 63:
            return u"ヒーティング";
        default:
            return u"動作中ビジー";
    }
}

// Unlike the printer's texts, an unlisted detail gives an empty label here, though the panel still
// counts as running.
const char16_t* LaminatorDetailText(INT32 detail)
{
    switch (detail) {
        case 1:
            return u"パワーセーブ中";
        case 2:
            return u"低温待機モード";
        case 15:
            return u"ダウンロードモード";
        case 16:
            return u"初期化中";
        case 17:
            return u"プリヒート中";
        case 18:
            return u"ラミネート中";
        case 19:
            return u"クリーニング中";
        case 20:
            return u"センサーテスト中";
        case 21:
            return u"モーターテスト中";
        case 254:
            return u"ラミネーターが接続されていません。";
        default:
            return u"";
    }
}

// The printer panel while a printer attached has not answered the search yet: neither its
// picture nor its absence.
void DrawSearchingPanel()
{
    PrinterPicture.clear();
    PrinterTextColor = kBlue;
    SetText(IDC_LABEL0_1, kSearching);
    Place(IDC_LABEL0_1, 420, 720, 14);  // two lines, as the absence's caption
    LoadPicture(IDC_PIC0_4, PrinterPicture);
}

INT16 DrawPrinterPanel()
{
    // A count of 0 is not yet an absence while a printer has left the search unanswered. Returning
    // the running state gives the status page the running colour and not that of a missing
    // printer.
    if (Common::PrinterCount == 0 && Common::PrinterUnanswered) {
        DrawSearchingPanel();
        return kPanelRunning;
    }
    INT16 state;
    std::u16string caption;
    if (Common::PrinterCount == 0) {
        state = kPanelAbsent;
        caption = kNoPrinter;
        PrinterPicture = "\\P_ERROR.gif";
    } else {
        const INT32 code = Common::LastStatusCode;
        const INT16 severity = SeverityOf(code);
        // Code 0 with detail 61 is running, and code 0 with detail 0 is ready. From severity 3 on
        // it is an error whatever the detail says.
        if (severity < 3 && (severity == 2 || Common::LastStatusDetail != 0)) {
            state = kPanelRunning;
            caption = PrinterDetailText(Common::LastStatusDetail);
            PrinterPicture = "\\P_RUN.gif";
        } else if (severity < 3) {
            state = kPanelReady;
            caption = u"レディ";
            PrinterPicture = "\\P_READY.gif";
        } else {
            state = kPanelError;
            PrinterPicture = "\\P_ERROR.gif";
            // For a socket error the number shown is the error word of the network exchange; other
            // codes are shown in hexadecimal by CodeText.
            const std::u16string codeText =
                code == NetResultSocketError ? PageControls::Number(INT32(Common::NetExchange.errorWord), true) : CodeText(code);
            caption = u"プリンターエラー(" + codeText + u") :\r" + Message(code);
        }
    }
    // Only ready is blue; running, absent and error are all red. The search sets its own blue and
    // has returned above.
    PrinterTextColor = state == kPanelReady ? kBlue : kRed;
    SetText(IDC_LABEL0_1, caption);
    // A fault's caption and message take five lines with the fonts at hand: the label reaches
    // down to the laminator's, so that the end of the message is not cut off.
    if (state == kPanelError)
        Place(IDC_LABEL0_1, 420, 1500, 11);
    else if (state == kPanelAbsent)
        Place(IDC_LABEL0_1, 420, 720, 14);  // two lines: the caption does not fit one
    else
        Place(IDC_LABEL0_1, 600, 360, 14);
    LoadPicture(IDC_PIC0_4, PrinterPicture);
    return state;
}

INT16 DrawLaminatorPanel()
{
    // The absent state returned here does not make the page show an absence: DrawStatusPage looks
    // for that in the printer's state alone.
    if (Common::PrinterCount == 0 || Common::Identity.LaminatorUnit == 0) {
        SetText(IDC_LABEL0_6, u"");
        LaminatorPicture.clear();
        Show(IDC_PIC0_5, false);
        return kPanelAbsent;
    }
    const INT32 code = Common::LaminatorStatusCode;
    const INT16 severity = SeverityOf(code);
    INT16 state;
    // The printer panel's rule, applied to the laminator's own code and detail: code 0 with detail
    // 18 is running.
    if (severity < 3 && (severity == 2 || Common::LaminatorStatusDetail != 0)) {
        state = kPanelRunning;
        SetText(IDC_LABEL0_6, LaminatorDetailText(Common::LaminatorStatusDetail));
        LaminatorPicture = "\\L_RUN.gif";
        Place(IDC_LABEL0_6, 2120, 360, 14);
    } else if (severity < 3) {
        state = kPanelReady;
        SetText(IDC_LABEL0_6, u"レディ");
        LaminatorPicture = "\\L_READY.gif";
        Place(IDC_LABEL0_6, 2120, 360, 14);
    } else {
        state = kPanelError;
        SetText(IDC_LABEL0_6, u"ラミネーターエラー(" + CodeText(code) + u") :\r" + Message(code));
        LaminatorPicture = "\\L_ERROR.gif";
        Place(IDC_LABEL0_6, 1940, 820, 11);
    }
    LaminatorTextColor = state == kPanelReady ? kBlue : kRed;
    LoadPicture(IDC_PIC0_5, LaminatorPicture);
    Show(IDC_PIC0_5, true);
    return state;
}

void DrawStatusPage(INT16 printerState, INT16 laminatorState)
{
    // The cleaning page comes from a count of 1000 on; 999 still shows the logo.
    const bool cleaning = Common::PrinterCount != 0 && Common::Values.CleaningCount > 999;
    const std::string path = Main::ProgramFolder + (cleaning ? "\\CLEANING.gif" : "\\LOGO.gif");
    // The worse state wins, so the order of the tests matters: a running printer with a laminator
    // in error gives 2, not 1.
    INT16 combined;
    if (printerState == kPanelAbsent)
        combined = 3;
    else if (printerState == kPanelError || laminatorState == kPanelError)
        combined = 2;
    else if (printerState == kPanelRunning || laminatorState == kPanelRunning)
        combined = 1;
    else
        combined = 0;
    HWND view = Item(IDC_WEBBROWSER1);
    Show(IDC_WEBBROWSER1, true);
    if (path != StatusPagePath) {
        // Stored before the wait below. A message handled there may draw the status again, and
        // that call then finds the path unchanged and does not start a second load.
        StatusPagePath = path;
        // Cleared before the navigation is sent, so that a load reported during that very call is
        // not lost.
        StatusPageLoaded = 0;
        const std::u16string target = Common::FromAnsi(path);
        SendMessageW(view, HVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(target.c_str()));
        // The window stays alive during the load because its messages are handled here, so other
        // handlers can run in the middle of this function. The wait also ends when the view is
        // destroyed.
        while (StatusPageLoaded == 0 && IsWindow(view)) {
            MSG msg;
            if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
                // GetMessageW has taken WM_QUIT out of the queue. It is posted again so that the
                // program's outer message loop ends too.
                if (msg.message == WM_QUIT) PostQuitMessage(int(msg.wParam));
                break;
            }
            if (!IsDialogMessageW(Main::MainWindow, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        // These belong to the body of the loaded document, so they are sent after the wait and
        // again for each new page.
        const std::pair<const char16_t*, const char16_t*> styles[] = {
            {u"border", u"0"}, {u"overflow", u"hidden"}, {u"marginLeft", u"8px"}, {u"marginTop", u"14px"}};
        for (const auto& [name, value] : styles)
            SendMessageW(view, HVM_SETBODYSTYLE, reinterpret_cast<WPARAM>(name), reinterpret_cast<LPARAM>(value));
        // A new document does not have the colour sent to the last one, so the comparison below
        // must fail once.
        StatusPageState = -1;
    }
    if (combined != StatusPageState) {
        StatusPageState = combined;
        // Indexed by the combined state, so it needs an entry for each value from 0 to 3. Error
        // and absence share a colour.
        const LPARAM colours[] = {0xC0FFC0, 0xFFFFC0, 0xFFC0FF, 0xFFC0FF};
        SendMessageW(view, HVM_SETBODYCOLOR, 0, colours[combined]);
    }
}

void DrawRibbon()
{
    Show(IDC_PIC0_3, true);
    RibbonPicture.clear();
    if (Common::PrinterCount != 0) {
        // A type without a case, 1 among them, shows the INKUNK picture. Without a printer the
        // name stays empty and the picture is emptied.
        switch (Common::Values.InkRibbonType) {
            case 0:
                RibbonPicture = "\\YMCK.gif";
                break;
            case 2:
                RibbonPicture = "\\YMCKPO.gif";
                break;
            case 3:
                RibbonPicture = "\\K.gif";
                break;
            case 4:
                RibbonPicture = "\\YMCKK.gif";
                break;
            case 5:
                RibbonPicture = "\\YMCKUV.gif";
                break;
            case 6:
                RibbonPicture = "\\KUVK.gif";
                break;
            default:
                RibbonPicture = "\\INKUNK.gif";
                break;
        }
    }
    LoadPicture(IDC_PIC0_3, RibbonPicture);
}

// A bar of `level` out of `full`: the box's width in twips, or -1 for an empty picture.
int DrawBar(int pictureId, int labelId, int level, int full)
{
    HWND picture = Item(pictureId);
    Show(pictureId, true);
    // Both ends are valid: 0 draws an empty bar and `full` a whole one. `full` is a divisor below,
    // so callers must not pass 0.
    if (level < 0 || level > full) {
        LoadPicture(pictureId, "");
        SetText(labelId, u"");
        return -1;
    }
    RECT r = {};
    GetClientRect(picture, &r);
    const int widthTwips = (r.right - r.left) * kTwipsPerPixel;
    const int heightTwips = (r.bottom - r.top) * kTwipsPerPixel;
    // A box 100 pixels wide has 1500 twips. Level 25 of 50 gives 1440 * 25 / 50 = 720 twips, drawn
    // 48 pixels wide.
    const int w = int(std::nearbyint(double(widthTwips - 60) * level / full));
    const int h = heightTwips - 75;
    HDC screen = GetDC(picture);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the window's DC, not the memory DC: a new memory DC holds a monochrome bitmap, and
    // one compatible with it would lose the colour.
    HBITMAP bar = CreateCompatibleBitmap(screen, r.right, r.bottom);
    HGDIOBJ old = SelectObject(dc, bar);
    HBRUSH back = CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));
    FillRect(dc, &r, back);
    DeleteObject(back);
    const RECT box = {0, 0, w / kTwipsPerPixel, h / kTwipsPerPixel};
    HBRUSH fill = CreateSolidBrush(kBarFill);
    FillRect(dc, &box, fill);
    DeleteObject(fill);
    // The bitmap must leave the DC before the DC is deleted and the control takes the bitmap over.
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(picture, screen);
    HANDLE previous =
        reinterpret_cast<HANDLE>(SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bar)));
    if (previous != nullptr && previous != bar) DeleteObject(previous);
    // The label shows the rounded percentage: 7 of 50 gives 14.
    SetText(labelId, PageControls::Number(int(std::nearbyint(double(level) * 100 / full))));
    return w;
}

void FillJobLists()
{
    HWND owners = Item(IDC_COMBO2_0);
    HWND documents = Item(IDC_COMBO2_1);
    const JobOwners& jobs = Common::Owners;
    const int n = jobs.JobOwnerCount;
    // No jobs: both lists are shut as well as emptied, and the next call with a job opens them
    // again.
    if (n == 0) {
        EnableWindow(owners, FALSE);
        EnableWindow(documents, FALSE);
        SendMessageW(owners, CB_RESETCONTENT, 0, 0);
        SendMessageW(documents, CB_RESETCONTENT, 0, 0);
        return;
    }
    EnableWindow(owners, TRUE);
    EnableWindow(documents, TRUE);
    if (n > 1) {
        // The operator's choice survives the poll while the queue stays the same.
        const int selected = int(SendMessageW(documents, CB_GETCURSEL, 0, 0));
        // Rows are kept when the count is the same and the chosen row still has its document name.
        // A choice of row 0 needs no keeping, since the refill below selects row 0 anyway.
        if (SendMessageW(documents, CB_GETCOUNT, 0, 0) == n && selected > 0 &&
            selected < int(jobs.JobDocumentNames.size()) &&
            PageControls::EntryText(documents, selected) == jobs.JobDocumentNames[size_t(selected)])
            return;
    }
    SendMessageW(owners, CB_RESETCONTENT, 0, 0);
    SendMessageW(documents, CB_RESETCONTENT, 0, 0);
    for (int e = 0; e < n; ++e) {
        // A name list shorter than the count gives empty rows, so that a row number means the same
        // job in both lists.
        const std::u16string owner = e < int(jobs.JobOwnerNames.size()) ? jobs.JobOwnerNames[size_t(e)] : u"";
        const std::u16string document = e < int(jobs.JobDocumentNames.size()) ? jobs.JobDocumentNames[size_t(e)] : u"";
        SendMessageW(owners, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(owner.c_str()));
        SendMessageW(documents, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(document.c_str()));
    }
    SendMessageW(owners, CB_SETCURSEL, 0, 0);
    SendMessageW(documents, CB_SETCURSEL, 0, 0);
}

}  // namespace

void ClearStatusTab()
{
    for (int id :
         {IDC_LABEL0_1, IDC_LABEL0_2, IDC_LABEL0_3_0, IDC_LABEL0_4_0, IDC_LABEL0_5_1, IDC_LABEL0_7, IDC_LABEL0_8})
        SetText(id, u"");
    for (int id : {IDC_PIC0_0, IDC_PIC0_1, IDC_PIC0_2, IDC_PIC0_3, IDC_WEBBROWSER1})
        Show(id, false);
    SendMessageW(Item(IDC_COMBO2_0), CB_RESETCONTENT, 0, 0);
    SendMessageW(Item(IDC_COMBO2_1), CB_RESETCONTENT, 0, 0);
    // Only ever shuts the button, for a user who is no administrator and lacks the first right;
    // nothing here opens it again.
    if (PROFILE::UserRights[0] == 0 && Main::IsAdministrator == 0) EnableWindow(Item(IDC_CMD0_1), FALSE);
    // Makes the next ShowStatus send the colour again. The path is kept, so an unchanged page is
    // shown again without a new load.
    StatusPageState = -1;
}

void ShowSearching()
{
    // Only the two panels change here; the ribbon, the media values and the status page stay as
    // they were.
    DrawSearchingPanel();
    SetText(IDC_LABEL0_6, u"");
    LaminatorPicture.clear();
    Show(IDC_PIC0_5, false);
}

void ShowStatus()
{
    const INT16 printerState = DrawPrinterPanel();
    const INT16 laminatorState = DrawLaminatorPanel();
    DrawStatusPage(printerState, laminatorState);
    LoadPicture(IDC_PIC0_0, "\\600DPI.gif");
    Show(IDC_PIC0_0, true);
    DrawRibbon();
    ShowMedia();
}

void ShowMedia()
{
    const PrinterValues& v = Common::Values;
    if (Common::PrinterCount == 0) {
        for (int id : {IDC_LABEL0_2, IDC_LABEL0_3_0, IDC_LABEL0_4_0, IDC_LABEL0_5_1, IDC_LABEL0_7, IDC_LABEL0_8})
            SetText(id, u"");
        for (int id : {IDC_PIC0_1, IDC_PIC0_2}) {
            Show(id, true);
            LoadPicture(id, "");
        }
        InkFillTwips = FilmFillTwips = -1;
        SendMessageW(Item(IDC_COMBO2_0), CB_RESETCONTENT, 0, 0);
        SendMessageW(Item(IDC_COMBO2_1), CB_RESETCONTENT, 0, 0);
        return;
    }
    // Only 0 and 2 write a text; another level leaves the label as it is. The film type below is
    // handled the same way.
    if (v.CardLevel == 0) SetText(IDC_LABEL0_2, u"あり");
    if (v.CardLevel == 2) SetText(IDC_LABEL0_2, u"なし");
    // The ink level counts up to 50 and the film level up to 10, so an ink level of 25 and a film
    // level of 5 both read 50.
    InkFillTwips = DrawBar(IDC_PIC0_1, IDC_LABEL0_3_0, v.InkLevel, 50);
    FilmFillTwips = DrawBar(IDC_PIC0_2, IDC_LABEL0_4_0, v.FilmLevel, 10);
    SetText(IDC_LABEL0_5_1, PageControls::Number(v.InkRibbonCount, true));
    if (v.FilmType == 0) SetText(IDC_LABEL0_7, u"標準1000画面");
    if (v.FilmType == 2) SetText(IDC_LABEL0_7, u"標準750画面");
    SetText(IDC_LABEL0_8, PageControls::Number(v.IssueCount, true));
    FillJobLists();
}

void ReleasePictures()
{
    // An empty name makes LoadPicture take the bitmap out of the control and delete it, which the
    // control would not do itself.
    for (int id : {IDC_PIC0_0, IDC_PIC0_1, IDC_PIC0_2, IDC_PIC0_3, IDC_PIC0_4, IDC_PIC0_5})
        LoadPicture(id, "");
}

void SetPageLoaded()
{
    // The wait in DrawStatusPage looks at this only after it has handled a message, so the call
    // belongs in the handling of one on the window's thread.
    StatusPageLoaded = -1;
}

void ResetIssueCounter()
{
    if (!Main::NeedsPrinter(Main::MainWindow)) return;
    // Taken before the question, because the printer in use may change while the box is open. A
    // reset confirmed for one printer must not reach another.
    const Common::PrinterIdentity asked = Main::PrinterAsked();
    if (!Main::AskBeforeWork(Main::MainWindow, u"発行枚数を初期化します。")) return;
    if (!Main::StillAsked(asked)) return;
    // The reset waits on the printer: apart from the window, and its failure told afterwards.
    const auto result = std::make_shared<INT32>(0);
    // The work holds its own share of the result, so it can still write there if the wait ends
    // early and this function has returned.
    const Main::WaitEnd end = Main::WaitApart(u"発行枚数を初期化しています。", [result] {
        *result = GuardedCall([] { return Common::ResetCounters(); });
        // Read again only after a successful reset, and within the same work, so that the window
        // does not wait on the printer for this either.
        if (*result == 0) Common::RereadCounters();
    });
    // Unless the wait ended as Done, the result is not looked at, since the work may not have
    // written it yet.
    if (end != Main::WaitEnd::Done || *result == 0) return;
    Main::ShowBox(Main::MainWindow, Error::ActionFailureText(u"発行枚数を初期化できません。", *result),
                  MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace Status_Display
