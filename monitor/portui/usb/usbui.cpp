// ZNT25PMUI: the USB monitor's port page. Its printer list is a scan of the USB bus; the chosen
// printer's adapter and device index are what the port stores.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "commctrl.h"
#include "portui.h"
#include "qvcmd.h"
#include "qvwstr.h"

namespace {

constexpr int kMaxRows = 60;
constexpr LPARAM kMarkerRow = 60;
// Marks the row of a printer that is on the bus but gave no answer; above the address bits.
constexpr LPARAM kSilentRow = 0x10000;
constexpr int kMaxAdapter = 3, kMaxIndex = 14;

// A row a new port's name can be made from: a printer's with its product id (neither the marker
// row nor a silent printer's).
bool NamesAPort(LPARAM data) { return data != kMarkerRow && (data & kSilentRow) == 0; }

// The default name of a new port from a printer row: the letters and digits of its first word
// (at most 16), then the row's last three characters without a leading blank.
std::u16string DefaultName(const std::u16string& row)
{
    std::u16string name;
    for (size_t i = 0; i < row.size() && i < 16 && row[i] != u' '; ++i) {
        const char16_t c = row[i];
        if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) name += c;
    }
    if (row.size() > 3) {
        std::u16string last = row.substr(row.size() - 3);
        if (last[0] == u' ') last.erase(0, 1);
        name += last;
    }
    return name;
}

// The default name, made free when a port has it already (a second port for the same printer):
// "_2", "_3" and so on appended, within the 24 characters a new port name may have.
std::u16string FreeDefaultName(const std::u16string& row, LPCWSTR server)
{
    const std::u16string name = DefaultName(row);
    if (name.empty() || PmCheckPortName(name.c_str(), server)) return name;
    for (int n = 2; n < 100; ++n) {
        const std::u16string suffix = u"_" + std::u16string(1, char16_t(u'0' + n / 10 % 10)).substr(n < 10 ? 1 : 0) +
                                      std::u16string(1, char16_t(u'0' + n % 10));
        const std::u16string candidate = name.substr(0, 24 - suffix.size()) + suffix;
        if (PmCheckPortName(candidate.c_str(), server)) return candidate;
    }
    return name;
}

std::u16string RowText(HWND list, int row)
{
    const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, row, 0);
    if (length < 0) return {};
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    SendMessageW(list, CB_GETLBTEXT, row, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
}

int AddRow(HWND list, const std::u16string& text, LPARAM data)
{
    const int row = static_cast<int>(SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    SendMessageW(list, CB_SETITEMDATA, row, data);
    return row;
}

struct ScannedPrinter {
    WCHAR product[17];
    int adapter, index;
    bool silent;  // a device is there but gave no answer in time
};

// The product id of an inquiry's answer, false when it is not 16 characters.
bool ReadProduct(const BYTE* inquiry, WCHAR product[17])
{
    const int chars = MultiByteToWideChar(1252, 0, reinterpret_cast<LPCSTR>(inquiry + 16), 16, product, 16);
    product[16] = 0;
    return chars == 16 && lstrlenW(product) == 16;
}

// The bus's scan skips a printer that is slow to answer as it skips an empty place, and a port
// would then be offered "No Device" for a printer that is attached. Each place the scan did not
// list is asked again: an empty place says so at once; a printer of ours that answers now is
// listed; a device that still gives no answer is listed as there but silent.
void AddUnlisted(std::vector<ScannedPrinter>& printers)
{
    for (int index = 0; index <= kMaxIndex && printers.size() < static_cast<size_t>(kMaxRows); ++index) {
        if (std::any_of(printers.begin(), printers.end(),
                        [index](const ScannedPrinter& p) { return p.adapter == 0 && p.index == index; }))
            continue;
        BYTE inquiry[256] = {};
        const PrinterResultCode answer = QVCMD_StandardInquiry(0, index, inquiry);
        if (answer == UsbSrbNoDevice || answer == UsbBadAddress || answer == UsbSrbInvalidAdapter) continue;
        ScannedPrinter printer = {{}, 0, index, answer != ResultSuccess};
        if (!printer.silent) {
            // It answered: listed only when it is a printer of ours.
            int adapter = 0, at = index;
            if (!ReadProduct(inquiry, printer.product) || QVCMD_CheckIfConnected(&adapter, &at) != 1) continue;
        }
        printers.push_back(printer);
    }
}

// The printers on the bus, in the order the scan finds them, then those it passed over. Waits on
// every device it asks, so it runs apart from the page.
std::vector<ScannedPrinter> ScanPrinters()
{
    std::vector<ScannedPrinter> printers;
    int adapter = 0, index = 0;
    for (PrinterResultCode scan = QVCMD_ScanPrinter(&adapter, &index); printers.size() < static_cast<size_t>(kMaxRows);
         scan = QVCMD_ScanPrinterNext(&adapter, &index)) {
        if (scan < 0 || adapter > kMaxAdapter || index > kMaxIndex) break;
        BYTE inquiry[256] = {};
        if (QVCMD_StandardInquiry(adapter, index, inquiry) < 0) break;
        ScannedPrinter printer = {{}, adapter, index, false};
        if (!ReadProduct(inquiry, printer.product)) break;
        printers.push_back(printer);
    }
    AddUnlisted(printers);
    return printers;
}

// The row of a printer that gave no answer: no product id to show, only its place.
void SilentRowText(WCHAR text[64], int index) { wsprintfW(text, u"Printer U%d (not answering)", index + 1); }

// The port's own printer, for an existing port: listed and chosen while the bus is read, so that
// the page never shows the port without it.
bool HasOwnPrinter(const PortEditRecord* record)
{
    return record->portName != nullptr && record->property.usbAdapter <= kMaxAdapter &&
           record->property.usbTarget <= kMaxIndex;
}

void ShowPrinters(HWND page, PortEditRecord* record, const std::vector<ScannedPrinter>& printers)
{
    HWND list = GetDlgItem(page, IDC_PM_PRINTERS);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    ShowWindow(GetDlgItem(page, IDC_PM_WAIT), SW_HIDE);
    int remembered = -1;
    for (const ScannedPrinter& printer : printers) {
        WCHAR text[64];
        if (printer.silent) {
            SilentRowText(text, printer.index);
        } else {
            wsprintfW(text, u"%s U%d", printer.product, printer.index + 1);
        }
        const int row = AddRow(list, text, (printer.adapter << 8) | printer.index | (printer.silent ? kSilentRow : 0));
        if (printer.adapter == record->property.usbAdapter && printer.index == record->property.usbTarget) remembered = row;
    }
    EnableWindow(list, TRUE);
    if (remembered >= 0) {
        SendMessageW(list, CB_SETCURSEL, remembered, 0);
        // A name typed while the list was being read stays.
        if (record->portName == nullptr && GetWindowTextLengthW(GetDlgItem(page, IDC_PM_NAME)) == 0 &&
            NamesAPort(SendMessageW(list, CB_GETITEMDATA, remembered, 0)))
            SetDlgItemTextW(page, IDC_PM_NAME, FreeDefaultName(RowText(list, remembered), record->serverName).c_str());
        return;
    }
    const int row = AddRow(list, !printers.empty() ? u"No Selection" : u"No Device", kMarkerRow);
    SendMessageW(list, CB_SETCURSEL, row, 0);
}

// The page shows at once, its line saying that the bus is being read; its printer list, greyed
// until then and holding only the port's own printer, fills in once the scan has ended.
void FillPrinters(HWND page, PortEditRecord* record)
{
    HWND list = GetDlgItem(page, IDC_PM_PRINTERS), line = GetDlgItem(page, IDC_PM_WAIT);
    EnableWindow(list, FALSE);
    if (HasOwnPrinter(record)) {
        WCHAR text[64];
        wsprintfW(text, u"Printer U%d", record->property.usbTarget + 1);
        SendMessageW(list, CB_SETCURSEL, AddRow(list, text, (record->property.usbAdapter << 8) | record->property.usbTarget), 0);
    }
    WCHAR reading[128] = {};
    LoadStringW(PmModule(), IDS_PM_WAIT_LIST, reading, 128);
    SetWindowTextW(line, reading);
    ShowWindow(line, SW_SHOWNA);
    auto printers = std::make_shared<std::vector<ScannedPrinter>>();
    PmStartReading(page, IDS_PM_WAIT_LIST, [printers] { *printers = ScanPrinters(); },
                   [page, record, printers] { ShowPrinters(page, record, *printers); });
}

// The printer's option units from its inquiry data; a failure leaves them as they were.
BOOL ReadUsbUnits(PortProperty& property)
{
    BYTE inquiry[256] = {};
    if (QVCMD_StandardInquiry(property.usbAdapter, property.usbTarget, inquiry) < 0) return FALSE;
    const BYTE units[8] = {inquiry[44], inquiry[45], inquiry[43], inquiry[41],
                           static_cast<BYTE>(inquiry[40] == 1), static_cast<BYTE>(inquiry[40] == 2), inquiry[46], inquiry[47]};
    for (int i = 0; i < 8; ++i) property.units[i] = units[i];
    return TRUE;
}

void Apply(HWND page, PortEditRecord* record)
{
    HWND list = GetDlgItem(page, IDC_PM_PRINTERS);
    const LRESULT row = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (row >= 0) {
        const LPARAM data = SendMessageW(list, CB_GETITEMDATA, row, 0);
        const int adapter = static_cast<int>((data >> 8) & 0xFF), index = static_cast<int>(data & 0xFF);
        // Filled apart and taken only whole: a cancelled read leaves the port as it was.
        auto p = std::make_shared<PortProperty>(record->property);
        p->portType = PM_PORT_PRINTER;
        if (adapter > kMaxAdapter || index > kMaxIndex) {
            p->usbAdapter = 4;
            p->usbTarget = 15;
        } else {
            p->usbAdapter = static_cast<BYTE>(adapter);
            p->usbTarget = static_cast<BYTE>(index);
            if (!PmWhileBusy(page, IDS_PM_WAIT_PRINTER, [p] { ReadUsbUnits(*p); })) {
                SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID_NOCHANGEPAGE);
                return;
            }
        }
        record->property = *p;
    }
    SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
}

void Command(HWND page, PortEditRecord* record, int id, int code)
{
    if (id != IDC_PM_PRINTERS || code != CBN_SELCHANGE) return;
    HWND list = GetDlgItem(page, IDC_PM_PRINTERS);
    const LRESULT row = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (record->portName == nullptr && GetWindowTextLengthW(GetDlgItem(page, IDC_PM_NAME)) == 0 && row >= 0 &&
        NamesAPort(SendMessageW(list, CB_GETITEMDATA, row, 0)))
        SetDlgItemTextW(page, IDC_PM_NAME,
                        FreeDefaultName(RowText(list, static_cast<int>(row)), record->serverName).c_str());
    SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

}  // namespace

const PmUiVariant kPmUi = {u"QV-4100U Port", FillPrinters, Apply, Command};
