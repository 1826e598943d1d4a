/*
 * Lets the user pick an installed printer model, shows what belongs to it and holds back the
 * finish while its printers have jobs. The model page lists models with an installed driver or
 * with leftovers, and stores the chosen index in the sheet's `choices`. The check page reads
 * `choices`, turns them into packed row words, and decodes each word when its row is drawn.
 * Printer and port names are fetched anew at each use, so a row holds a position in that list, not
 * a name. Nothing is removed here; these pages gather and check the choice.
 */
#include "upages.h"

#include <algorithm>
#include <cstdlib>

#include "helpers.h"
#include "paths.h"
#include "progress.h"

namespace {

enum : int { kGuideNext = 2201, kGuideText = 2202, kModelList = 2205, kPrinterList = 2207, kSummary = 2209 };
// The row kinds from 101 to 111 do two jobs: each is the upper half of a summary row's item data
// and also the string id passed to `LoadText`. Changing one means changing the string table with
// it. No row is added with `kDeviceDriverRow`; its label only takes part in measuring the label
// column.
enum : UINT {
    kNoModel = 206, kRemoveQuestion = 401, kNoRights = 419, kNoModelChosen = 420, kPrinting = 425,
    kModelRow = 101, kPrinterRow = 102, kPortRow = 105, kMonitorRow = 106, kDeviceDriverRow = 107,
    kDriverHeading = 108, kMonitorHeading = 111,
};
constexpr UINT kMessageStyle = MB_ICONERROR | MB_SETFOREGROUND;
constexpr UINT kMeasureItem = 0x002C;  // WM_MEASUREITEM

// The cast is unchecked, so the pages that call this must be added to a `CUWzSheet` and to no
// other kind of sheet.
CUWzSheet* UninstallSheet(CPropertySheet* sheet) { return static_cast<CUWzSheet*>(sheet); }

// Packs the kind into the upper 16 bits and the index into the lower 16: kind 102 with index 3
// gives 0x00660003. The cast to `WORD` keeps an index from spilling into the kind.
DWORD Word(UINT kind, int index) { return (static_cast<DWORD>(kind) << 16) | static_cast<WORD>(index); }

void AddRow(HWND list, DWORD word)
{
    // A list without strings takes an item's data as the item itself; its text stays empty here.
    LRESULT at = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u""));
    // A negative answer means that no item was added, so there is nothing to attach the word to.
    if (at >= 0) SendMessageW(list, LB_SETITEMDATA, at, word);
}

// Building a string from a null pointer is undefined, so null becomes an empty string, which
// callers test with `empty()`.
std::u16string Copy(LPCWSTR text) { return text != nullptr ? text : u""; }

}  // namespace

// The lambda binds the driver name and leaves the buffer, its size and the needed size to
// `FetchSupportList`. The order of the result matters: the summary's printer rows address it by
// position.
std::vector<std::u16string> DriverPrinters(LPCWSTR driver)
{
    SupportLibrary& support = *TheApp().support;
    std::u16string list = FetchSupportList([&](LPWSTR out, DWORD size, int* needed) {
        return support.EnumDriverPrinters(out, size, needed, driver);
    });
    return SplitMultiString(list.c_str());
}

// Works as `DriverPrinters` does, with the monitor as the filter; port rows index into this
// result.
std::vector<std::u16string> MonitorPorts(LPCWSTR monitor)
{
    SupportLibrary& support = *TheApp().support;
    std::u16string list = FetchSupportList([&](LPWSTR out, DWORD size, int* needed) {
        return support.EnumPorts(out, size, needed, nullptr, monitor);
    });
    return SplitMultiString(list.c_str());
}

// First gathers the monitors and services used by other installed models, then looks for unclaimed
// traces of this one and stops at the first. If two models name the same monitor and the other
// one's driver is installed, that monitor does not count as a leftover here.
bool HasLeftovers(int model)
{
    SetupInformation& info = *TheApp().information;
    SupportLibrary& support = *TheApp().support;
    // What a model whose driver is installed still uses belongs to that model.
    std::vector<std::u16string> usedMonitors, usedServices;
    for (int j = 0; j < info.ModelCount(); ++j) {
        // The model itself is skipped, since otherwise its own names could count as used and hide
        // its leftovers. Only an answer of exactly 1 counts as installed.
        if (j == model || support.IsPrinterDriverInstalled(Copy(info.ModelName(j)).c_str(), 0) != 1) continue;
        // Missing names enter these lists as empty strings; that does no harm, because empty names
        // are passed over in the checks below.
        usedServices.push_back(Copy(info.DriverServiceName(j)));
        usedServices.push_back(Copy(info.LangMonServiceName(j)));
        for (int k = 0; k < info.MonitorCount(j); ++k) {
            usedMonitors.push_back(Copy(info.MonitorName(j, k)));
            usedServices.push_back(Copy(info.MonitorServiceName(j, k)));
        }
    }
    for (int k = 0; k < info.MonitorCount(model); ++k) {
        const std::u16string name = Copy(info.MonitorName(model, k));
        const bool used = std::any_of(usedMonitors.begin(), usedMonitors.end(),
                                      [&](const std::u16string& other) { return lstrcmpiW(other.c_str(), name.c_str()) == 0; });
        if (name.empty() || used) continue;
        if (support.IsPortMonitorInstalled(name.c_str(), 0) == 1) return true;
        // A LAN driver package staged by a run that ended before its monitor was installed.
        for (int j = 0; j < info.LanDriverCount(model, k); ++j) {
            // `LanDriver()` takes no index, so the entry has to be read first.
            info.ReadLanDriverEntry(model, k, j);
            const LanDriverEntry& lan = info.LanDriver();
            WCHAR inf[MAX_PATH] = {};
            if (!lan.infFile.empty() && JoinPath(inf, MAX_PATH, lan.folder.path.c_str(), lan.infFile.c_str()) &&
                HasOemInfCopy(inf))
                return true;
        }
    }
    WCHAR system[MAX_PATH] = {};
    // Without the system folder no program path can be built. The monitors have been checked by
    // now, so the answer is no.
    if (GetSystemDirectoryW(system, MAX_PATH) == 0) return false;
    info.ReadDriverEntry(model);
    // The vector holds copies of the options, so they stay valid while the loop below reads one
    // monitor entry after another.
    std::vector<OptionService> options = {info.Driver().printerOption, info.Driver().langMonOption};
    for (int k = 0; k < info.MonitorCount(model); ++k) {
        info.ReadMonitorEntry(model, k);
        options.push_back(info.Monitor().option);
    }
    for (const OptionService& option : options) {
        const bool used = std::find(usedServices.begin(), usedServices.end(), option.serviceName) != usedServices.end();
        WCHAR program[MAX_PATH] = {};
        // A program counts only if its service has a name, no other installed model uses that
        // service, and a path in the system folder can be formed from its file name.
        if (option.serviceName.empty() || used || !IsPlainFileName(option.programFile) ||
            !JoinPath(program, MAX_PATH, system, option.programFile.c_str()))
            continue;
        if (GetFileAttributesW(program) != INVALID_FILE_ATTRIBUTES) return true;
    }
    return false;
}

// ---- guide ----------------------------------------------------------------------------------
BOOL CUWzGuide::OnSetActive()
{
    ShowReadiness(kGuideText, kGuideNext, kRemoveQuestion, kNoRights);
    return TRUE;
}

// ---- printer --------------------------------------------------------------------------------
void CUWzPrinter::DoDataExchange()
{
    // `PageProc` calls this before `OnInitDialog`, which already needs both handles to fill the
    // lists.
    models_ = GetDlgItem(kModelList);
    printers_ = GetDlgItem(kPrinterList);
}

BOOL CUWzPrinter::OnInitDialog()
{
    // With no models there is nothing to choose, so the sheet ends as a cancel and the list is
    // never filled.
    if (Information().ModelCount() == 0) {
        Sheet()->ShowMessage(kNoModel, kMessageStyle);
        Sheet()->EndDialog(IDCANCEL);
        return TRUE;
    }
    FillModels();
    return TRUE;
}

// Rebuilds the list and restores the selection by its text, because positions can shift between
// fills. Rows can skip models, so each row carries its model index as item data: with models 0 and
// 2 listed in that order, row 1 carries 2.
void CUWzPrinter::FillModels()
{
    SetupInformation& info = Information();
    // The selection must be read before the reset below clears it.
    const std::u16string remembered = ListSelection(models_);
    SendMessageW(models_, LB_RESETCONTENT, 0, 0);
    int installed = 0, listed = 0;
    for (int i = 0; i < info.ModelCount(); ++i) {
        std::u16string name = Copy(info.ModelName(i));
        // A model whose installation failed half way is listed too, so that what it left can go.
        const bool driver = Support().IsPrinterDriverInstalled(name.c_str(), 0) == 1;
        // The leftover search runs only for models without a driver.
        if (!driver && !HasLeftovers(i)) continue;
        LRESULT at = SendMessageW(models_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        SendMessageW(models_, LB_SETITEMDATA, at, i);
        ++listed;
        if (driver) ++installed;
    }
    // Models listed just for their leftovers are not counted: two installed models and one with
    // leftovers give three rows but a count of 2.
    UninstallSheet(GetParentSheet())->choices.InstalledModelCount = installed;
    EnableWindow(models_, TRUE);
    // The start value of -1 makes the search cover the list from its first row. If the remembered
    // model is gone, the first row is selected instead.
    LRESULT found = remembered.empty() ? LB_ERR
                                       : SendMessageW(models_, LB_FINDSTRING, static_cast<WPARAM>(-1),
                                                      reinterpret_cast<LPARAM>(remembered.c_str()));
    SendMessageW(models_, LB_SETCURSEL, found >= 0 ? found : 0, 0);
    // Setting the selection by message sends no `LBN_SELCHANGE`, so the printer box has to be
    // refreshed by hand.
    ShowPrinters();
    Sheet()->UpdateWizardButtons(listed > 0 ? 1 : 0, 1);
}

void CUWzPrinter::ShowPrinters()
{
    // Clearing first leaves the box empty when no model is selected.
    SetWindowTextW(printers_, u"");
    LRESULT selected = SendMessageW(models_, LB_GETCURSEL, 0, 0);
    if (selected < 0) return;
    const int model = static_cast<int>(SendMessageW(models_, LB_GETITEMDATA, selected, 0));
    std::u16string text;
    // The separator goes in front of every name but the first, so the text has no trailing line
    // break.
    for (const std::u16string& printer : DriverPrinters(Copy(Information().ModelName(model)).c_str()))
        text += (text.empty() ? u"" : u"\r\n") + printer;
    SetWindowTextW(printers_, text.c_str());
}

bool CUWzPrinter::OnCommand(int id, int code)
{
    if (id != kModelList || code != LBN_SELCHANGE) return false;
    ShowPrinters();
    return true;
}

BOOL CUWzPrinter::OnSetActive()
{
    Sheet()->ShowTitle();
    Sheet()->UpdateWizardButtons(SendMessageW(models_, LB_GETCOUNT, 0, 0) > 0 ? 1 : 0, 1);
    return TRUE;
}

LRESULT CUWzPrinter::OnWizardNext()
{
    UninstallChoices& choices = UninstallSheet(GetParentSheet())->choices;
    // Picking one model must cancel an earlier choice of all models, or the check page would list
    // and test every model.
    choices.RemoveAllModels = 0;
    LRESULT selected = SendMessageW(models_, LB_GETCURSEL, 0, 0);
    if (selected < 0) return Refuse(kNoModelChosen, 0);
    // The item data is stored rather than the row number, since `choices` speaks in model indices.
    // Returning 0 lets the wizard move on.
    choices.UninstallModelIndex = static_cast<INT32>(SendMessageW(models_, LB_GETITEMDATA, selected, 0));
    return 0;
}

// ---- check ----------------------------------------------------------------------------------
BOOL CUWzCheck::OnSetActive()
{
    SetupInformation& info = Information();
    const UninstallChoices& choices = UninstallSheet(GetParentSheet())->choices;
    HWND list = GetDlgItem(kSummary);
    // The rows are rebuilt at each activation, because the user can go back and pick another
    // model.
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    std::vector<int> models;
    if (choices.RemoveAllModels == 1)
        for (int m = 0; m < info.ModelCount(); ++m) models.push_back(m);
    else
        models.push_back(choices.UninstallModelIndex);
    // A model with two printers and one monitor with one port gives nine rows: heading, model, two
    // printers, blank, heading, monitor, port, blank. A model row must precede its printers and a
    // monitor row its ports, since `OnDrawItem` takes their owner from the row drawn before.
    for (int m : models) {
        AddRow(list, Word(kDriverHeading, 0));
        AddRow(list, Word(kModelRow, m));
        const size_t printers = DriverPrinters(Copy(info.ModelName(m)).c_str()).size();
        for (size_t j = 0; j < printers; ++j) AddRow(list, Word(kPrinterRow, static_cast<int>(j)));
        if (info.MonitorCount(m) > 0) {
            // A word of 0 matches no row kind and so draws as a blank line.
            AddRow(list, 0);
            AddRow(list, Word(kMonitorHeading, 0));
            for (int k = 0; k < info.MonitorCount(m); ++k) {
                AddRow(list, Word(kMonitorRow, k));
                const size_t ports = MonitorPorts(Copy(info.MonitorName(m, k)).c_str()).size();
                for (size_t p = 0; p < ports; ++p) AddRow(list, Word(kPortRow, static_cast<int>(p)));
            }
        }
        AddRow(list, 0);
    }
    Sheet()->ShowTitle();
    Sheet()->UpdateWizardButtons(1, 1);
    return TRUE;
}

bool CUWzCheck::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == kMeasureItem && wParam == kSummary) {
        // Spells out the layout of the structure that Windows passes in `lParam`, so its fields
        // must keep their order and types.
        struct MeasureItem {
            UINT CtlType, CtlID, itemID, itemWidth, itemHeight;
            ULONG_PTR itemData;
        };
        auto* measure = reinterpret_cast<MeasureItem*>(lParam);
        LOGFONTW font = {};
        HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(SendMessageW(GetDlgItem(kSummary), WM_GETFONT, 0, 0));
        // A font height is negative when it gives the character height, so -13 becomes a row
        // height of 13. Without a font the height stays as Windows passed it.
        if (handle != nullptr && GetObjectW(handle, sizeof font, &font) != 0) measure->itemHeight = std::abs(font.lfHeight);
        *result = TRUE;
        return true;
    }
    return WizardPage::OnMessage(message, wParam, lParam, result);
}

bool CUWzCheck::OnDrawItem(const DRAWITEMSTRUCT* item)
{
    if (item->CtlID != kSummary) return false;
    SetupInformation& info = Information();
    // Measuring text needs a device context, so the label column is sized at the first draw and
    // then kept. The widest label sets the width, and all values start to the right of it.
    if (labelWidth_ == 0) {
        for (UINT id : {kModelRow, kPrinterRow, kPortRow, kMonitorRow, kDeviceDriverRow}) {
            std::u16string label = LoadText(id);
            SIZE size = {};
            GetTextExtentPoint32W(item->hDC, label.c_str(), static_cast<int>(label.size()), &size);
            labelWidth_ = std::max<INT32>(labelWidth_, size.cx);
        }
    }
    RECT background = item->rcItem;
    const LRESULT count = SendMessageW(item->hwndItem, LB_GETCOUNT, 0, 0);
    // The first row also fills the list down to its lower edge, and the last row fills one extra
    // row height: a row from 100 to 116 is filled to 132. That covers the area below the rows.
    if (item->itemID == 0) {
        RECT client = {};
        GetClientRect(item->hwndItem, &client);
        background.bottom = client.bottom;
    } else if (static_cast<LRESULT>(item->itemID) == count - 1) {
        background.bottom += background.bottom - background.top;
    }
    const UINT kind = static_cast<UINT>(item->itemData >> 16);
    const int index = static_cast<int>(item->itemData & 0xFFFF);
    std::u16string label, value;
    switch (kind) {
    case kModelRow:
        // Printer, monitor and port rows carry only their own position, so the model is remembered
        // here for the rows that follow.
        drawnModel_ = index;
        label = LoadText(kModelRow);
        value = Copy(info.ModelName(index));
        break;
    case kPrinterRow: {
        auto printers = DriverPrinters(Copy(info.ModelName(drawnModel_)).c_str());
        // The list was counted when the page was activated but is fetched again here. If it has
        // shrunk since, the value stays empty instead of being read past the end.
        if (index < static_cast<int>(printers.size())) value = printers[index];
        // Only the first row of a group shows the label; the others align under it.
        if (index == 0) label = LoadText(kPrinterRow);
        break;
    }
    case kMonitorRow:
        drawnMonitor_ = index;
        label = LoadText(kMonitorRow);
        value = Copy(info.MonitorName(drawnModel_, index));
        break;
    case kPortRow: {
        auto ports = MonitorPorts(Copy(info.MonitorName(drawnModel_, drawnMonitor_)).c_str());
        if (index < static_cast<int>(ports.size())) value = ports[index];
        if (index == 0) label = LoadText(kPortRow);
        break;
    }
    case kDriverHeading:
    case kMonitorHeading: label = LoadText(kind); break;
    default: break;
    }
    FillRect(item->hDC, &background, GetSysColorBrush(COLOR_BTNFACE));
    SetBkMode(item->hDC, TRANSPARENT);
    TextOutW(item->hDC, item->rcItem.left, item->rcItem.top, label.c_str(), static_cast<int>(label.size()));
    TextOutW(item->hDC, item->rcItem.left + labelWidth_, item->rcItem.top, value.c_str(), static_cast<int>(value.size()));
    return true;
}

// Looks at the jobs when Finish is pressed, not when the page appears, as printing can start in
// between. The first printer with a job ends the check, and `PageProc` turns FALSE into the answer
// that keeps the wizard open.
BOOL CUWzCheck::OnWizardFinish()
{
    SetupInformation& info = Information();
    const UninstallChoices& choices = UninstallSheet(GetParentSheet())->choices;
    std::vector<int> models;
    if (choices.RemoveAllModels == 1)
        for (int m = 0; m < info.ModelCount(); ++m) models.push_back(m);
    else
        models.push_back(choices.UninstallModelIndex);
    for (int m : models) {
        for (const std::u16string& printer : DriverPrinters(Copy(info.ModelName(m)).c_str())) {
            int jobs = 0;
            Support().IsPrinterBusy(printer.c_str(), &jobs);
            if (jobs != 0) {
                Sheet()->ShowMessage(kPrinting, kMessageStyle);
                return FALSE;
            }
        }
    }
    return TRUE;
}
