// ZNT26PMUI: the TCP/IP monitor's port page. Its printer list comes from network discovery; the
// user may also type an address. The chosen printer's option units are read over the network.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commctrl.h"
#include "portui.h"
#include "qvnet.h"
#include "qvwstr.h"

namespace {

constexpr int kFind = 1006, kAddressText = 1007, kIPv4 = 1008, kIPv6 = 1009;
constexpr UINT IDS_PM_ADDRESS_INVALID = 11;
constexpr int kMaxPrinterRows = 60;
constexpr int kDiscoveryWaitMs = 300;

// The address of each row of the printer list, by row index. It holds one entry beyond the
// printer rows for the row of the stored address or "No Selection".
struct RowAddress {
    BYTE bytes[16];
};
RowAddress gRows[kMaxPrinterRows + 1];

bool AllZero(const BYTE* bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The address's text and value in the form of the IP kind.
DWORD FormatAddress(bool ipv6, const BYTE* bytes, WCHAR* text)
{
    return ipv6 ? PmFormatIPv6Text(text, bytes) : PmFormatIPv4Text(text, bytes);
}

int AddRow(HWND list, LPCWSTR text, DWORD value, const BYTE* address)
{
    const int row = static_cast<int>(SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
    if (row < 0 || row > kMaxPrinterRows) return row;
    SendMessageW(list, CB_SETITEMDATA, row, static_cast<LPARAM>(value));
    std::memset(gRows[row].bytes, 0, 16);
    if (address != nullptr) std::memcpy(gRows[row].bytes, address, 16);
    return row;
}

// What discovery finds: the printer list's data (count and records); empty when it fails. The
// network library keeps one discovery's state for the process, and a search a closed sheet left
// running may still be under way when the next sheet starts one: the second waits, on its worker.
std::vector<BYTE> FindPrinters(bool ipv6)
{
    static std::mutex oneAtATime;
    const std::lock_guard<std::mutex> searching(oneAtATime);
    PrinterList* printers = nullptr;
    std::vector<BYTE> data;
    int error = 0;
    if (U_OpenPrinterList(&printers) == 0 && P_RefreshPrinterList(ipv6 ? 1 : 0, &printers, &error, kDiscoveryWaitMs) >= 0) {
        int size = 0;
        if (U_GetPrinterListSize(&printers, &size) == 0 && size >= 8) {
            data.resize(static_cast<size_t>(size));
            if (U_GetPrinterListData(&printers, data.data(), static_cast<UINT>(size)) != 0) data.clear();
        }
    }
    if (printers != nullptr) U_FreePrinterList(&printers);
    return data;
}

// Lists the printers discovery found (its list's data); the stored address is offered as a row
// when `offerStored`. With `choose`, the row of the stored printer (else the extra row) is chosen;
// without it no row is, and the field keeps what was typed into it.
void ShowFound(HWND page, const PortProperty& p, bool ipv6, bool offerStored, const std::vector<BYTE>& data, bool choose)
{
    HWND list = GetDlgItem(page, IDC_PM_PRINTERS);
    const bool stored = offerStored && !AllZero(p.printerAddress, 16);
    WCHAR storedText[48] = {};
    const DWORD storedValue = stored ? FormatAddress(ipv6, p.printerAddress, storedText) : 0;
    DWORD count = 0;
    if (data.size() >= 8) std::memcpy(&count, data.data() + 4, 4);
    count = std::min<DWORD>(count, static_cast<DWORD>((data.size() - std::min<size_t>(data.size(), 8)) / sizeof(PrinterInfoRecord)));
    if (count == 0) {
        const int row = stored ? AddRow(list, storedText, storedValue, p.printerAddress) : AddRow(list, u"No Device", 0, nullptr);
        if (choose) SendMessageW(list, CB_SETCURSEL, row, 0);
        return;
    }
    int rows = 0, remembered = -1;
    for (DWORD i = 0; i < count && rows < kMaxPrinterRows; ++i) {
        PrinterInfoRecord record;
        std::memcpy(&record, data.data() + 8 + i * sizeof(PrinterInfoRecord), sizeof(record));
        BYTE address[16] = {};
        if (ipv6) {
            std::memcpy(address, record.ipv6Alternate, 16);
            if (address[0] == 0xFE && address[1] == 0x80 && !AllZero(record.ipv6, 16)) std::memcpy(address, record.ipv6, 16);
        } else {
            std::memcpy(address, record.ipv4, 4);
        }
        WCHAR text[48] = {}, model[11] = {}, row[80];
        // An IPv6 address's value is its last 32 bits, which may well be zero.
        if (AllZero(address, ipv6 ? 16 : 4)) continue;
        const DWORD value = FormatAddress(ipv6, address, text);
        char name[11] = {};
        std::memcpy(name, record.modelName, 10);
        MultiByteToWideChar(CP_ACP, 0, name, -1, model, 11);
        wsprintfW(row, u"%s [%s]", model, text);
        const int at = AddRow(list, row, value, address);
        ++rows;
        // The stored printer is found by its whole address.
        if (stored && std::memcmp(address, p.printerAddress, ipv6 ? 16 : 4) == 0) remembered = at;
    }
    if (remembered >= 0) {
        if (!choose) return;
        SendMessageW(list, CB_SETCURSEL, remembered, 0);
        WCHAR text[48] = {};
        FormatAddress(ipv6, gRows[remembered].bytes, text);
        SetDlgItemTextW(page, kAddressText, text);
        return;
    }
    const int row = stored ? AddRow(list, storedText, storedValue, p.printerAddress) : AddRow(list, u"No Selection", 0, nullptr);
    if (choose) SendMessageW(list, CB_SETCURSEL, row, 0);
}

// "Find...": discovery again, the page waiting for it.
void Discover(HWND page, const PortProperty& p, bool ipv6, bool offerStored)
{
    auto data = std::make_shared<std::vector<BYTE>>();
    if (PmWhileBusy(page, IDS_PM_WAIT_LIST, [data, ipv6] { *data = FindPrinters(ipv6); }))
        ShowFound(page, p, ipv6, offerStored, *data, true);
}

// The controls that would start discovery again, or empty its list, while it is under way.
constexpr int kRediscovering[] = {kFind, kIPv4, kIPv6};

// The page shows at once; discovery runs apart and fills the list when it reports. Meanwhile an
// address may be typed, which stays; the controls that would start another discovery are greyed.
void StartDiscovery(HWND page, PortEditRecord* record)
{
    for (int id : kRediscovering) EnableWindow(GetDlgItem(page, id), FALSE);
    const bool ipv6 = record->property.ipv4v6 != 0;
    auto data = std::make_shared<std::vector<BYTE>>();
    PmStartReading(page, IDS_PM_WAIT_LIST, [data, ipv6] { *data = FindPrinters(ipv6); }, [page, record, ipv6, data] {
        for (int id : kRediscovering) EnableWindow(GetDlgItem(page, id), TRUE);
        const bool typed = GetWindowTextLengthW(GetDlgItem(page, IDC_PM_PRINTERS)) > 0;
        ShowFound(page, record->property, ipv6, true, *data, !typed);
    });
}

// The printer's option units from a property request; a failure leaves them as they were.
BOOL ReadNetUnits(PortProperty& p)
{
    NetConnection* connection = nullptr;
    DWORD error = 0;
    PrinterInfoRecord info = {};
    if (P_Connect(&connection, 1, &error, p.ipv4v6 != 0 ? 1 : 0, p.printerAddress, &info) < 0 || connection == nullptr)
        return FALSE;
    BYTE packet[kNetPacketMax] = {};
    const int items[] = {50, 51, 54, 55, 56, 57, 58, 59};
    U_Set1stPrinterInfo(items[0], packet);
    for (size_t i = 1; i < sizeof(items) / sizeof(items[0]); ++i) U_SetNextPrinterInfo(items[i], packet);
    int sequence = 1, kind = 0, length = 0;
    BYTE body[kNetReplyBodyMax] = {};
    DWORD status = 0;
    bool ok = P_FlushPropertyReq(connection, &error, &sequence, packet, 0) >= 0 &&
              P_CheckReply(connection, &status, &sequence, &kind, body, &length, 60000) >= 0 && kind == ReplyProperties &&
              length > 0 && length <= kNetReplyBodyMax;
    P_Close(connection, &error);
    if (!ok) return FALSE;
    int values[60] = {};
    bool present[60] = {};
    for (int at = 0; at + 3 < length;) {
        const BYTE id = body[at], size = body[at + 1];
        if (id < 60) values[id] = body[at + 3], present[id] = true;
        if (size == 0) break;
        at += size + 2;
    }
    for (int id : items) {
        if (!present[id]) return FALSE;
    }
    const BYTE units[8] = {static_cast<BYTE>(values[57]), static_cast<BYTE>(values[58]), static_cast<BYTE>(values[56]),
                           static_cast<BYTE>(values[55]), static_cast<BYTE>(values[50] == 1), static_cast<BYTE>(values[50] == 2),
                           static_cast<BYTE>(values[59]), static_cast<BYTE>(values[51])};
    std::memcpy(p.units, units, 8);
    return TRUE;
}

void Apply(HWND page, PortEditRecord* record)
{
    PortProperty& p = record->property;
    const bool ipv6 = IsDlgButtonChecked(page, kIPv6) == BST_CHECKED;
    HWND list = GetDlgItem(page, IDC_PM_PRINTERS);
    const LRESULT row = SendMessageW(list, CB_GETCURSEL, 0, 0);
    BYTE address[16] = {};
    if (row < 0) {
        WCHAR typed[41] = {};
        GetWindowTextW(list, typed, 41);
        const bool valid = ipv6 ? PmParseIPv6Text(typed, address) != FALSE : PmParseIPv4Text(typed, address) != 0;
        if (!valid) {
            PmShowMessage(page, IDS_PM_ADDRESS_INVALID);
            SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID);
            return;
        }
    } else if (row <= kMaxPrinterRows) {
        std::memcpy(address, gRows[row].bytes, 16);
    }
    // Filled apart and taken only whole: a cancelled read leaves the port as it was.
    auto read = std::make_shared<PortProperty>(p);
    std::memcpy(read->printerAddress, address, 16);
    read->ipv4v6 = ipv6 ? 1 : 0;
    read->portType = PM_PORT_PRINTER;
    if (!PmWhileBusy(page, IDS_PM_WAIT_PRINTER, [read] { ReadNetUnits(*read); })) {
        SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID_NOCHANGEPAGE);
        return;
    }
    p = *read;
    SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
}

void Changed(HWND page) { SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0); }

void Command(HWND page, PortEditRecord* record, int id, int code)
{
    HWND list = GetDlgItem(page, IDC_PM_PRINTERS);
    const bool ipv6 = IsDlgButtonChecked(page, kIPv6) == BST_CHECKED;
    if (id == IDC_PM_PRINTERS && code == CBN_EDITCHANGE) {
        Changed(page);
    } else if (id == IDC_PM_PRINTERS && code == CBN_SELCHANGE) {
        const LRESULT row = SendMessageW(list, CB_GETCURSEL, 0, 0);
        WCHAR text[48] = {};
        if (row >= 0 && row <= kMaxPrinterRows) {
            FormatAddress(ipv6, gRows[row].bytes, text);
        } else {
            lstrcpynW(text, ipv6 ? u"IPv6" : u"IPv4", 48);
        }
        SetDlgItemTextW(page, kAddressText, text);
    } else if ((id == kIPv4 || id == kIPv6) && code == BN_CLICKED) {
        SendMessageW(list, CB_RESETCONTENT, 0, 0);
        Changed(page);
    } else if (id == kFind && code == BN_CLICKED) {
        SendMessageW(list, CB_RESETCONTENT, 0, 0);
        Discover(page, record->property, ipv6, (record->property.ipv4v6 != 0) == ipv6);
        Changed(page);
    }
}

void Init(HWND page, PortEditRecord* record)
{
    SendDlgItemMessageW(page, IDC_PM_PRINTERS, CB_LIMITTEXT, 39, 0);
    const bool ipv6 = record->property.ipv4v6 != 0;
    CheckDlgButton(page, ipv6 ? kIPv6 : kIPv4, BST_CHECKED);
    StartDiscovery(page, record);
}

}  // namespace

const PmUiVariant kPmUi = {u"QV-4100N Port", Init, Apply, Command};
