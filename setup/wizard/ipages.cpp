/*
 * Runs the pages of a printer setup wizard: licence, guide, printer, share, port and a final
 * summary. The printer, share and port pages check their input when Next is pressed and write what
 * they accept into the one choices record held by the sheet; later pages read it from there. The
 * printer page therefore has to be accepted before the share and port pages, which fill themselves
 * from the chosen model index. Those two remember the model they last showed and rebuild only when
 * it differs. The summary is computed from the same record at each paint, so it holds no state of
 * its own.
 */
#include "ipages.h"

#include <cstdlib>

#include "progress.h"

namespace {

enum : int {
    kAgree = 2103, kDisagree = 2104, kLicenseText = 2102,
    kGuideNext = 2105, kGuideText = 2106, kGuideHint = 2107,
    kPrinterHint = 2108, kModelList = 2110, kPrinterName = 2112, kDefaultPrinter = 2113,
    kSharePrinter = 2114, kShareName = 2117,
    kPortHint = 2118, kExistingPort = 2119, kPortList = 2120, kNewPort = 2121, kMonitorList = 2122,
    kSummary = 2124,
};
// String ids. kInvalidShareCharacters is not a message: the share page loads it as a set of
// characters to refuse.
enum : UINT {
    kInvalidShareCharacters = 301, kWelcome = 302, kConnect = 303, kNoModel = 206,
    kNoRights = 322, kNoName = 323, kNameUsed = 324, kNameInvalid = 325, kNoPort = 326, kNoMonitor = 327,
    kShareUsed = 328, kShareInvalid = 329, kShareTooLong = 339,
};
constexpr UINT kMessageStyle = MB_ICONERROR | MB_SETFOREGROUND;
constexpr WORD kListFocus = 4;  // LBN_SETFOCUS
constexpr size_t kDefaultShareChars = 8;
// The longest share name the print system takes (a network name).
constexpr size_t kLongestShareName = 80;

// Counts tab to carriage return, the no-break space and the ideographic space as blanks, besides
// the plain space.
bool IsWideSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x3000 || c == 0xA0; }

// Narrows a half-open range from both ends, so blanks inside the text stay. "  Lab 2 " has 8
// characters: first stops at 2, last at 7, and the 5 characters "Lab 2" are returned. Text of
// blanks alone gives an empty string, which the printer page refuses as a missing name.
std::u16string Stripped(const std::u16string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && IsWideSpace(text[first])) ++first;
    while (last > first && IsWideSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Characters a network share name may not hold beyond the page's own list: the print system
// refuses these too, and control characters, but only once the driver is installed.
constexpr char16_t kMoreRefusedShareCharacters[] = u"\"/\\[]:|<>+=;,?*";

// Refuses control characters and DEL first, then any character from the page's loaded list or the
// fixed list above. An empty share name contains none of them and passes.
bool IsRefusedShareName(const std::u16string& share, const std::u16string& ownList)
{
    for (const WCHAR c : share)
        if (c < 0x20 || c == 0x7F) return true;
    return share.find_first_of(ownList) != std::u16string::npos ||
           share.find_first_of(kMoreRefusedShareCharacters) != std::u16string::npos;
}

// The control's own text used as a format for one argument.
void FormatOwnText(HWND control, LPCWSTR argument)
{
    WCHAR format[1024] = {}, text[2048] = {};
    GetWindowTextW(control, format, 1024);
    qv_swprintf(text, 2048, format, argument != nullptr ? argument : u"");
    SetWindowTextW(control, text);
}

// The entry of exactly that name (case-insensitive): a monitor or port whose name begins with
// another's is an entry of its own.
LRESULT FindExact(HWND list, LPCWSTR text)
{
    return SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
}

// Adds `name` unless the list holds it; the entry found or added gets `data` (when `overwrite`,
// also a found entry).
void AddUnlessFound(HWND list, LPCWSTR name, LPARAM data, bool overwrite)
{
    LRESULT at = FindExact(list, name);
    // A new entry always gets its data. A found entry keeps its old data unless the caller asked
    // for overwriting.
    if (at == LB_ERR) {
        at = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        overwrite = true;
    }
    // A failed add returns a negative value, and no data is set then.
    if (at >= 0 && overwrite) SendMessageW(list, LB_SETITEMDATA, at, data);
}

// The cast is unchecked, so these pages must be hosted by a CIWzSheet.
CIWzSheet* InstallSheet(CPropertySheet* sheet) { return static_cast<CIWzSheet*>(sheet); }

}  // namespace

CIWzSheet::CIWzSheet(LPCWSTR caption, HWND parent) : WizardSheet(caption, parent) {}

// ---- licence --------------------------------------------------------------------------------
BOOL CIWzLicense::OnInitDialog()
{
    Information().LoadLicenseText(GetDlgItem(kLicenseText));
    return TRUE;
}

BOOL CIWzLicense::OnSetActive()
{
    Sheet()->ShowTitle();
    // Reads the button rather than assuming a state, so coming back to the page after agreeing
    // shows the matching wizard buttons.
    Sheet()->UpdateWizardButtons(SendMessageW(GetDlgItem(kAgree), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0, 1);
    return TRUE;
}

bool CIWzLicense::OnCommand(int id, int code)
{
    // Other controls and other notifications are reported as not handled.
    if (code != BN_CLICKED || (id != kAgree && id != kDisagree)) return false;
    Sheet()->UpdateWizardButtons(id == kAgree ? 1 : 0, 1);
    return true;
}

// ---- guide ----------------------------------------------------------------------------------
BOOL CIWzGuide::OnSetActive()
{
    // The hint is replaced only when the readiness check succeeds; otherwise its text stays as it
    // was.
    if (ShowReadiness(kGuideText, kGuideNext, kWelcome, kNoRights)) SetItemText(kGuideHint, LoadText(kConnect));
    return TRUE;
}

// ---- printer --------------------------------------------------------------------------------
void CIWzPrinter::DoDataExchange()
{
    // The other handlers use these cached handles, so they must be set before OnInitDialog runs.
    models_ = GetDlgItem(kModelList);
    name_ = GetDlgItem(kPrinterName);
    makeDefault_ = GetDlgItem(kDefaultPrinter);
    hint_ = GetDlgItem(kPrinterHint);
}

BOOL CIWzPrinter::OnInitDialog()
{
    SetupInformation& info = Information();
    FormatOwnText(hint_, info.ModelName(0));
    SendMessageW(models_, LB_RESETCONTENT, 0, 0);
    // Inserting at an explicit position keeps the list in model order even if the list box sorts.
    // List positions can therefore be used directly as model indexes below and in the stored
    // choices.
    for (int i = 0; i < info.ModelCount(); ++i)
        SendMessageW(models_, LB_INSERTSTRING, i, reinterpret_cast<LPARAM>(info.ModelName(i)));
    // With no model there is nothing to install: the wizard is cancelled before a selection or a
    // name is set.
    if (info.ModelCount() == 0) {
        Sheet()->ShowMessage(kNoModel, kMessageStyle);
        Sheet()->EndDialog(IDCANCEL);
        return TRUE;
    }
    SendMessageW(models_, LB_SETCURSEL, 0, 0);
    SendMessageW(name_, EM_LIMITTEXT, static_cast<WPARAM>(info.LimitText()), 0);
    // Selecting an entry by message sends no LBN_SELCHANGE, so the name of the first model has to
    // be put in by hand.
    SetWindowTextW(name_, info.ModelName(0));
    return TRUE;
}

bool CIWzPrinter::OnCommand(int id, int code)
{
    if (id != kModelList || code != LBN_SELCHANGE) return false;
    LRESULT selected = SendMessageW(models_, LB_GETCURSEL, 0, 0);
    // A newly selected model replaces whatever name is in the field. The test skips LB_ERR, which
    // is -1 and means no selection.
    if (selected >= 0) SetWindowTextW(name_, Information().ModelName(static_cast<int>(selected)));
    return true;
}

BOOL CIWzPrinter::OnSetActive()
{
    Sheet()->ShowTitle();
    Sheet()->UpdateWizardButtons(1, 1);
    return TRUE;
}

LRESULT CIWzPrinter::OnWizardNext()
{
    const std::u16string name = Stripped(ItemText(kPrinterName));
    if (name.empty()) return Refuse(kNoName, kPrinterName);
    if (Support().CheckPrinterName(name.c_str()) != 1) {
        // Starts with a value other than 3, so an error that supplies no detail is reported as an
        // invalid name, not as a used one.
        int detail = -2;
        Support().GetLastSetupError(&detail);
        return Refuse(detail == 3 ? kNameUsed : kNameInvalid, kPrinterName);
    }
    // Nothing is stored until the name has passed every check, so a refused name leaves the
    // earlier choices intact.
    InstallChoices& choices = InstallSheet(GetParentSheet())->choices;
    choices.ModelIndex = static_cast<INT32>(SendMessageW(models_, LB_GETCURSEL, 0, 0));
    choices.PrinterName = name;
    choices.MakeDefault = SendMessageW(makeDefault_, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    return 0;
}

// ---- share ----------------------------------------------------------------------------------
void CIWzShare::DoDataExchange()
{
    printer_ = GetDlgItem(kSharePrinter);
    share_ = GetDlgItem(kShareName);
}

BOOL CIWzShare::OnSetActive()
{
    const InstallChoices& choices = InstallSheet(GetParentSheet())->choices;
    // Either flag at 1 makes the page decline activation. The port page sets both back to 0 when
    // Next is pressed there.
    if (choices.InstallWithPlugAndPlay == 1 || choices.MonitorServiceOnly == 1) return FALSE;
    // While the model stays the same, a share name edited by the user survives moving back and
    // forth. For a new model the default is the first 8 characters of the printer name: "Library
    // Printer" gives "Library " and then "Library".
    if (choices.ModelIndex != shownModel_) {
        shownModel_ = choices.ModelIndex;
        SetWindowTextW(printer_, choices.PrinterName.c_str());
        // A name cut inside its words would end in a blank, which nobody sees on the page.
        std::u16string share = choices.PrinterName.substr(0, kDefaultShareChars);
        while (!share.empty() && share.back() == u' ') share.pop_back();
        SetWindowTextW(share_, share.c_str());
    }
    Sheet()->ShowTitle();
    Sheet()->UpdateWizardButtons(1, 1);
    return TRUE;
}

LRESULT CIWzShare::OnWizardNext()
{
    // Trailing blanks are no part of a share name: "Cards " is stored, and found, as "Cards".
    std::u16string share = ItemText(kShareName);
    while (!share.empty() && share.back() == u' ') share.pop_back();
    // The local checks come before the query to the support library. An empty name passes them,
    // and the summary then leaves out its share row. A name of 80 characters is accepted, one of
    // 81 refused.
    if (IsRefusedShareName(share, LoadText(kInvalidShareCharacters))) return Refuse(kShareInvalid, kShareName);
    // The print system would refuse it only after the driver is installed and the port added.
    if (share.size() > kLongestShareName) return Refuse(kShareTooLong, kShareName);
    if (Support().IsShareNameInUse(share.c_str(), 0) == 1) return Refuse(kShareUsed, kShareName);
    InstallChoices& choices = InstallSheet(GetParentSheet())->choices;
    choices.ShareName = share;
    choices.AddDriverShareOs0 = choices.AddDriverShareOs2 = choices.AddDriverShare64Os3 = 0;
    // Only this flag depends on the setup data; the others are 0. OnSetActive has already matched
    // shownModel_ to the chosen model.
    choices.AddDriverShareOs3 = Information().HasShareDriver(3, shownModel_, 0);
    return 0;
}

// ---- port -----------------------------------------------------------------------------------
void CIWzPort::DoDataExchange()
{
    newPort_ = GetDlgItem(kNewPort);
    existingPort_ = GetDlgItem(kExistingPort);
    monitors_ = GetDlgItem(kMonitorList);
    ports_ = GetDlgItem(kPortList);
    hint_ = GetDlgItem(kPortHint);
}

BOOL CIWzPort::OnInitDialog()
{
    FormatOwnText(hint_, Information().MonitorName(0, 0));
    return TRUE;
}

// Rebuilds both lists for a model and leaves one side chosen: a new port if there is any monitor
// to offer, otherwise an existing port.
void CIWzPort::Fill(int model)
{
    SetupInformation& info = Information();
    SendMessageW(newPort_, BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageW(existingPort_, BM_SETCHECK, BST_UNCHECKED, 0);
    shownModel_ = model;
    info.ReadDriverEntry(model);
    SendMessageW(monitors_, LB_RESETCONTENT, 0, 0);
    for (int m = 0; m < info.MonitorCount(model); ++m) {
        std::u16string name = info.MonitorName(model, m);
        // The item data keeps the monitor's index in the setup data, since its position in the
        // list may differ. If a name occurs twice, the later index wins.
        AddUnlessFound(monitors_, name.c_str(), m, true);
    }
    // Bit 0 of the flag also offers the monitors already installed. They get -1 as data, but one
    // that the setup data lists too keeps its index from there.
    if (info.MonitorFlag() & 1) {
        std::u16string installed = FetchSupportList([&](LPWSTR list, DWORD size, int* needed) {
            return Support().EnumPortMonitors(list, size, needed, 0);
        });
        // The names lie one after another, each ending in a null, and an empty name ends the list.
        for (LPCWSTR name = installed.c_str(); *name != 0; name += lstrlenW(name) + 1)
            AddUnlessFound(monitors_, name, -1, false);
    }
    // Zero or less also covers the negative value a failed count returns.
    const bool noMonitor = SendMessageW(monitors_, LB_GETCOUNT, 0, 0) <= 0;
    HWND preferred = existingPort_;
    EnableWindow(newPort_, noMonitor ? FALSE : TRUE);
    ShowWindow(monitors_, noMonitor ? SW_HIDE : SW_SHOW);
    if (!noMonitor) {
        SendMessageW(monitors_, LB_SETCURSEL, 0, 0);
        SendMessageW(ports_, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        preferred = newPort_;
    }
    SendMessageW(ports_, LB_RESETCONTENT, 0, 0);
    std::u16string ports = FetchSupportList([&](LPWSTR list, DWORD size, int* needed) {
        return Support().EnumPorts(list, size, needed, nullptr, nullptr);
    });
    for (LPCWSTR name = ports.c_str(); *name != 0; name += lstrlenW(name) + 1)
        if (FindExact(ports_, name) == LB_ERR) SendMessageW(ports_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    ShowWindow(ports_, SW_SHOW);
    if (noMonitor) {
        // Has to wait until the ports have been added, because resetting the list drops any
        // selection.
        SendMessageW(ports_, LB_SETCURSEL, 0, 0);
        SendMessageW(monitors_, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    }
    SendMessageW(preferred, BM_SETCHECK, BST_CHECKED, 0);
}

BOOL CIWzPort::OnSetActive()
{
    const int model = InstallSheet(GetParentSheet())->choices.ModelIndex;
    // Refilling would discard the user's port choice, so it happens only for another model.
    if (model != shownModel_) Fill(model);
    Sheet()->ShowTitle();
    Sheet()->UpdateWizardButtons(1, 1);
    return TRUE;
}

bool CIWzPort::OnCommand(int id, int code)
{
    const bool monitorSide = id == kNewPort || id == kMonitorList;
    // Notification codes have meaning only per kind of control, so each code is tested together
    // with the controls it belongs to.
    if (!((code == BN_CLICKED && (id == kNewPort || id == kExistingPort)) ||
          (code == kListFocus && (id == kMonitorList || id == kPortList))))
        return false;
    HWND chosen = monitorSide ? monitors_ : ports_, other = monitorSide ? ports_ : monitors_;
    // A click on a button selects the first entry of its list. Focus on a list instead checks the
    // matching button; BM_SETCHECK does not clear the other button, so that is done separately.
    if (code == BN_CLICKED) {
        SendMessageW(chosen, LB_SETCURSEL, 0, 0);
    } else {
        SendMessageW(monitorSide ? newPort_ : existingPort_, BM_SETCHECK, BST_CHECKED, 0);
        SendMessageW(monitorSide ? existingPort_ : newPort_, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    // Only one list may show a selection, the one belonging to the checked button.
    SendMessageW(other, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    return true;
}

LRESULT CIWzPort::OnWizardNext()
{
    InstallChoices& choices = InstallSheet(GetParentSheet())->choices;
    choices.InstallWithPlugAndPlay = choices.MonitorServiceOnly = 0;
    if (SendMessageW(newPort_, BM_GETCHECK, 0, 0) == BST_CHECKED) {
        // An empty ExistingPortName is how the summary recognises a new port, so a name from an
        // earlier pass must go.
        choices.ExistingPortName.clear();
        LRESULT selected = SendMessageW(monitors_, LB_GETCURSEL, 0, 0);
        if (selected >= 0) {
            // This is the index stored by Fill, or -1 for a monitor that came only from the
            // installed ones.
            choices.PortMonitorIndex = static_cast<INT32>(SendMessageW(monitors_, LB_GETITEMDATA, selected, 0));
            choices.PortMonitorName = ListSelection(monitors_);
            if (!choices.PortMonitorName.empty()) return 0;
        }
        return Refuse(kNoMonitor, 0);
    }
    choices.PortMonitorIndex = -1;
    if (SendMessageW(ports_, LB_GETCURSEL, 0, 0) >= 0) {
        choices.ExistingPortName = ListSelection(ports_);
        if (!choices.ExistingPortName.empty()) return 0;
    }
    return Refuse(kNoPort, 0);
}

// ---- check ----------------------------------------------------------------------------------
BOOL CIWzCheck::OnSetActive()
{
    Sheet()->ShowTitle();
    Sheet()->UpdateWizardButtons(1, 1);
    // Forces a repaint, since the choices may have changed since the summary was last drawn.
    InvalidateRect(GetDlgItem(kSummary), nullptr, TRUE);
    return TRUE;
}

// Builds the rows in display order; label 0 means no label. `measured` receives the labels whose
// widths set the value column. A shared default printer on an existing port with a known monitor
// and two drivers gives 11 rows: 108, 101, 102, 103, 104, 0, 109, 105, 106, 107, 0.
std::vector<SummaryRow> InstallSummary(const InstallChoices& c, std::vector<UINT>* measured)
{
    SetupInformation& info = *TheApp().information;
    SupportLibrary& support = *TheApp().support;
    std::vector<SummaryRow> rows;
    const std::u16string model = info.ModelName(c.ModelIndex) != nullptr ? info.ModelName(c.ModelIndex) : u"";
    if (c.InstallWithPlugAndPlay == 1 || c.MonitorServiceOnly == 1) {
        *measured = {101};
        rows = {{108, u""}, {101, model}, {0, u""}, {c.InstallWithPlugAndPlay == 1 ? 112u : 113u, u""}};
        return rows;
    }
    *measured = {101, 102, 106};
    rows.push_back({108, u""});
    rows.push_back({101, model});
    rows.push_back({102, c.PrinterName});
    if (!c.ShareName.empty()) rows.push_back({103, c.ShareName});
    if (c.MakeDefault == 1) rows.push_back({104, u""});
    rows.push_back({0, u""});
    if (!c.ExistingPortName.empty()) {
        measured->push_back(105);
        rows.push_back({109, u""});
        rows.push_back({105, c.ExistingPortName});
        std::u16string monitor = FetchSupportList([&](LPWSTR list, DWORD size, int* needed) {
            return support.GetPortMonitorName(list, size, needed, c.ExistingPortName.c_str());
        });
        // Going through c_str() cuts the value at the first null, so nothing after it in the
        // buffer is drawn.
        if (monitor[0] != 0) rows.push_back({106, monitor.c_str()});
    } else {
        rows.push_back({110, u""});
        rows.push_back({106, c.PortMonitorName});
    }
    const int drivers = info.LanDriverCount(c.ModelIndex, c.PortMonitorIndex);
    if (drivers > 0) measured->push_back(107);
    for (int k = 0; k < drivers; ++k) {
        LPCWSTR name = info.LanDriverName(c.ModelIndex, c.PortMonitorIndex, k);
        // Only the first driver carries the label; the others line up beneath it in the value
        // column.
        rows.push_back({k == 0 ? 107u : 0u, name != nullptr ? name : u""});
    }
    return rows;
}

bool CIWzCheck::OnDrawItem(const DRAWITEMSTRUCT* item)
{
    if (item->CtlID != kSummary) return false;
    std::vector<UINT> measured;
    const std::vector<SummaryRow> rows = InstallSummary(InstallSheet(GetParentSheet())->choices, &measured);
    LONG width = 0, height = 0;
    // The widest label sets where the values begin and the tallest sets the row height. With
    // widths 60, 85 and 70 and a height of 16, values start 85 to the right of the left edge, and
    // row 3 lies 48 below the top.
    for (UINT id : measured) {
        std::u16string label = LoadText(id);
        SIZE size = {};
        GetTextExtentPoint32W(item->hDC, label.c_str(), static_cast<int>(label.size()), &size);
        width = std::max(width, size.cx);
        height = std::max(height, size.cy);
    }
    SetBkMode(item->hDC, TRANSPARENT);
    // Plug and Play and service-only summaries leave row 2 empty.
    for (size_t k = 0; k < rows.size(); ++k) {
        const int y = item->rcItem.top + static_cast<int>(k) * height;
        if (rows[k].label != 0) {
            std::u16string label = LoadText(rows[k].label);
            TextOutW(item->hDC, item->rcItem.left, y, label.c_str(), static_cast<int>(label.size()));
        }
        if (!rows[k].value.empty())
            TextOutW(item->hDC, item->rcItem.left + width, y, rows[k].value.c_str(), static_cast<int>(rows[k].value.size()));
    }
    return true;
}
