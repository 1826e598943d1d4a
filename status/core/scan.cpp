/*
 * Builds the list of printers the user can choose from and reads the identification of the current
 * one. ScanPrinters clears the list, then adds the typed address if it answers, the USB printers
 * and the network printers found by discovery, in that order, and FillLists turns the result into
 * the rows of the two selection lists. The results are kept in the globals of Common and Main, so
 * the Keep and Restore pairs copy these before a search or a change of printer and put them back
 * on a cancel.
 */
#include "scan.h"

#include <algorithm>
#include <cstring>

#include "bound_calls.h"
#include "cfgmgr32.h"
#include "conversions.h"
#include "profile.h"
#include "status_poll.h"
#include "usb_interface_classes.h"

namespace Common {

namespace {

// Bounds the probe loop in ScanUsb, so at most 16 USB printers are listed even if the library
// keeps reporting more.
constexpr int kUsbScanIndexes = 16;
constexpr int kListHeader = 8;      // capacity and count before the records
constexpr int kRecordLength = 104;  // PrinterInfoRecord
constexpr int kDiscoveredMax = 10;  // the monitor's copy has room for ten records
constexpr int kNameLength = 10;
constexpr int kVersionLength = 8;

// Pairs an item number, or a byte offset in the INQUIRY data, with the Identification member that
// receives its text. One loop can then fill all members, and a new value needs only a table row.
struct ItemText {
    int item;
    std::string Identification::*text;
};
struct ItemUnit {
    int item;
    INT16 Identification::*unit;
};
using I = Identification;
// The items asked for over the network. An item added to kTextItems or kUnitItems must be added
// here too, or the request will not ask for it.
const int kPropertyItems[] = {30, 31, 32, 35, 50, 51, 54, 55, 56, 57, 58, 59};
const ItemText kTextItems[] = {
    {30, &I::PrinterVersion}, {31, &I::ConfigVersion}, {32, &I::TableVersion}, {35, &I::LaminatorVersion}};
const ItemUnit kUnitItems[] = {{50, &I::MagEncoderUnit},
                               {51, &I::LaminatorUnit},
                               {54, &I::ContactIcReaderUnit},
                               {55, &I::ContactIcEncoderUnit},
                               {56, &I::ContactlessIcUnit},
                               {57, &I::TurnoverUnit},
                               {58, &I::BendUnit},
                               {59, &I::LockUnit}};
// Where the INQUIRY data keeps the same values.
const ItemText kInquiryTexts[] = {
    {32, &I::PrinterVersion}, {71, &I::ConfigVersion}, {79, &I::TableVersion}, {50, &I::LaminatorVersion}};
// Here the numbers are byte offsets, not network item numbers: offset 50 starts the laminator
// version above, while item 50 is the magnetic encoder. The unit bytes start at 40, right behind
// the eight bytes of the printer version at 32.
const ItemUnit kInquiryUnits[] = {
    {40, &I::MagEncoderUnit},    {41, &I::ContactIcEncoderUnit}, {42, &I::ContactIcReaderUnit},
    {43, &I::ContactlessIcUnit}, {44, &I::TurnoverUnit},         {45, &I::BendUnit},
    {46, &I::LockUnit},          {47, &I::LaminatorUnit}};

// Stops at a zero byte or at the maximum, because a text that fills its field has no terminator.
std::string TextOf(const BYTE* bytes, int maximum)
{
    std::string text;
    for (int i = 0; i < maximum && bytes[i] != 0; ++i)
        text += char(bytes[i]);
    return text;
}

bool AllZero(const BYTE* bytes, int length)
{
    return std::all_of(bytes, bytes + length, [](BYTE b) { return b == 0; });
}

std::string AddressText(const BYTE* address, bool ipv6)
{
    std::string text;
    if (ipv6)
        FormatIPv6(address, text);
    else
        FormatIPv4(address, text);
    return text;
}

// Asks the host only, not the printer: whether an interface of the printer's classes is attached.
bool UsbInterfaceAttached()
{
    for (GUID interfaceClass : kPrinterInterfaceClasses) {
        // The length counts the closing null of the list, so 1 means an empty list and only more
        // than 1 an attached interface.
        ULONG length = 0;
        if (CM_Get_Device_Interface_List_SizeW(&length, &interfaceClass, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) ==
                CR_SUCCESS &&
            length > 1)
            return true;
    }
    return false;
}

void ScanUsb(INT32& result)
{
    // Declared outside the loop because each later call is handed the pair that the call before it
    // left.
    int host = 0, device = 0;
    for (int index = 0; index < kUsbScanIndexes; ++index) {
        INT32 r;
        if (index == 0) {
            host = device = 0;
            r = UsbAttempts([&] { return QV_USB(QVCMD_ScanPrinter)(&host, &device); });
        } else {
            r = UsbAttempts([&] { return QV_USB(QVCMD_ScanPrinterNext)(&host, &device); });
        }
        if (r != 0) {
            // Not found after at least one printer is the normal end of the list and gives 0; on
            // the first call it is reported. Any other failure is reported too, but the printers
            // found so far stay listed.
            result = (index > 0 && r == ResultNotFound) ? 0 : r;
            return;
        }
        PrinterListEntry entry;
        entry.Kind = kPrinterKindUsb;
        entry.HostAdapter = host;
        entry.DeviceIndex = device;
        // The index counts from 0 and the name from 1, so device 0 is shown as USB:Unit1.
        entry.DisplayName = "USB:Unit" + std::to_string(device + 1);
        Printers.push_back(entry);
        ++PrinterCount;
    }
}

void ScanNet(INT32& result)
{
    PrinterList* list = nullptr;
    QV_NET(U_OpenPrinterList)(&list);
    int wait = 500;
    // Successive searches wait 3000, 1000 and 500, then start again with 3000.
    switch (DiscoveryRound) {
        case 0:
            wait = 3000;
            DiscoveryRound = 1;
            break;
        case 1:
            wait = 1000;
            DiscoveryRound = 2;
            break;
        default:
            wait = 500;
            DiscoveryRound = 0;
            break;
    }
    // The list is freed however the discovery ends.
    struct Freer {
        PrinterList** list;
        // A destructor is noexcept by default, so a LibraryError leaving it would end the program.
        // It holds the address of the pointer and so frees the list the pointer names at exit.
        ~Freer()
        {
            try {
                QV_NET(U_FreePrinterList)(list);
            } catch (const LibraryError&) {
            }
        }
    } freer{&list};
    int errorWord = 0;
    // Only a negative value is a failure. The number of printers is taken from the copied data
    // further down.
    const INT32 found = QV_NET(P_RefreshPrinterList)(IPv6SearchFlag, &list, &errorWord, wait);
    if (found < 0) {
        result = found;
        return;
    }
    int size = 0;
    QV_NET(U_GetPrinterListSize)(&list, &size);
    // Never more than the copy holds, whatever the library's list has grown to.
    BYTE copy[kListHeader + kDiscoveredMax * kRecordLength] = {};
    // The copy is 8 + 10 * 104 = 1048 bytes, and a larger or negative size is cut to that range
    // before the library writes into it.
    const int wanted = std::clamp(size, 0, int(sizeof copy));
    const INT32 copied = QV_NET(U_GetPrinterListData)(&list, copy, UINT(wanted));
    if (copied != 0) {
        result = copied;
        return;
    }
    result = 0;
    INT32 count = 0;
    std::memcpy(&count, copy + 4, 4);
    // The count in the header may exceed the records copied. With 320 bytes copied, (320 - 8) /
    // 104 allows 3 records, whatever the header says.
    count = std::clamp(count, 0, std::max(0, (wanted - kListHeader) / kRecordLength));
    // When nothing is found the address family stays as it was, since FillLists and the current
    // printer still depend on it.
    if (count > 0) CurrentNetIsIPv6 = IPv6SearchFlag != 0 ? -1 : 0;
    for (int i = 0; i < count; ++i) {
        const BYTE* record = copy + kListHeader + kRecordLength * i;
        PrinterListEntry entry;
        entry.Kind = kPrinterKindNet;
        if (IPv6SearchFlag != 0) {
            const BYTE* first = record + 56;
            const BYTE* second = record + 72;
            // A link-local first address gives way to the second when there is one.
            const bool local = first[0] == 0xFE || first[1] == 0x80;
            std::memcpy(entry.IPv6, (local && !AllZero(second, 16)) ? second : first, 16);
        } else {
            std::memcpy(entry.IPv4, record + 24, 4);
        }
        // The name field runs from 14 to 23 and the IPv4 address starts at 24, so a name of ten
        // characters would run into the address without the limit.
        entry.NameText = TextOf(record + 14, kNameLength);
        entry.DisplayName = "NET:" + entry.NameText;
        Printers.push_back(entry);
        ++PrinterCount;
    }
}

// Rebuilds both lists from Printers and the registered addresses. A row's place in combo7 is its
// index in PrinterComboMap, whose code tells the window what the row stands for. probeIndex is the
// row of the typed address, or negative if none answered.
void FillLists(int probeIndex)
{
    Lists = PrinterLists();
    int row = 0;
    auto addRow = [&row](const std::string& text, INT16 code) {
        Lists.combo7.push_back(text);
        PrinterComboMap[std::min(row, kComboRows - 1)] = code;
        ++row;
    };
    if (PrinterCount > 0) {
        Lists.combo0Enabled = true;
        for (const PrinterListEntry& entry : Printers) {
            Lists.combo0.push_back(entry.DisplayName);
            addRow(entry.DisplayName, INT16(entry.Kind));
        }
    } else {
        Lists.combo0.push_back("No Printer");
        addRow("No Printer", kRowNoPrinter);
    }
    if (Main::NetLibraryPresent != 0) {
        const int length = CurrentNetIsIPv6 != 0 ? 16 : 4;
        bool listed = false;
        bool separator = false;
        for (int n = 0; n < kRegisteredAddresses; ++n) {
            const RegisteredAddress& slot = PROFILE::RegisteredAddressTable[n];
            // Only addresses of the family in use are shown. Free slots have length 0 and are
            // skipped by the same test.
            if (slot.length != length) continue;
            listed = true;
            // The typed address already has a row, so a registered one equal to it gets no second
            // row. Its code changes instead: slot 2 gives 102 on the typed row, where a row of its
            // own would have 202. CurrentNetAddress must still hold the typed address here.
            if (probeIndex >= 0 && std::memcmp(slot.address, CurrentNetAddress, size_t(length)) == 0) {
                PrinterComboMap[std::min(probeIndex, kComboRows - 1)] = INT16(kRowTypedRegistered + n);
                continue;
            }
            // Added with the first registered row, so that no separator stands without an address
            // below it.
            if (!separator) addRow("--------------", kRowRegisteredSeparator);
            separator = true;
            addRow(AddressText(slot.address, length == 16), INT16(kRowRegistered + n));
        }
        // The delete row also appears when the only registered address is the typed one, which
        // added no row of its own.
        if (listed && Main::IsAdministrator != 0) {
            addRow("--------------", kRowDeleteSeparator);
            addRow("Delete Printer", kRowDeletePrinter);
        }
    }
    // Clears the codes that a longer earlier list left behind.
    for (int i = row; i < kComboRows; ++i)
        PrinterComboMap[i] = kRowNone;
}

}  // namespace

INT32 InquireUsbPrinter()
{
    if (PrinterCount == 0) return 0;
    // Clears what an earlier read left, so that bytes the inquiry does not fill give empty texts
    // and zero units.
    std::memset(PageBuffer, 0, sizeof PageBuffer);
    const INT32 result = UsbAttempts([] {
        return QV_USB(QVCMD_StandardInquiry)(CurrentUsbAddress.hostAdapter, CurrentUsbAddress.deviceIndex, PageBuffer);
    });
    if (result != 0) return result;
    for (const ItemText& text : kInquiryTexts)
        Identity.*text.text = TextOf(PageBuffer + text.item, kVersionLength);
    for (const ItemUnit& unit : kInquiryUnits)
        Identity.*unit.unit = PageBuffer[unit.item];
    return 0;
}

INT32 InquireNetPrinter()
{
    // With no printer, or one on USB, this returns 0 without a request and leaves Identity
    // unchanged, so 0 alone does not mean that something was read.
    if (PrinterCount == 0 || ConnectionKind == kConnectionUsb) return 0;
    NetSession session;
    const INT32 result = NetRequest(RequestKind::Property,
                                    std::vector<int>(std::begin(kPropertyItems), std::end(kPropertyItems)), {}, 300);
    if (result != 0) return result;
    ForEachItem([](int id, int position) {
        for (const ItemText& text : kTextItems) {
            if (text.item != id) continue;
            std::string value;
            // An item's data starts at its fourth byte. Positions 3 to 10 are eight characters,
            // the same width as kVersionLength on the USB side.
            for (int i = position + 3; i <= position + 10 && BodyByte(i) != 0; ++i)
                value += char(BodyByte(i));
            Identity.*text.text = value;
        }
        for (const ItemUnit& unit : kUnitItems)
            if (unit.item == id) Identity.*unit.unit = BodyByte(position + 3);
    });
    return 0;
}

INT32 ProbeNetPrinter()
{
    constexpr int kItemName = 1;
    NetSession session;
    const INT32 result = NetRequest(RequestKind::Setting, {kItemName}, {}, 3000);
    if (result != 0) return result;
    if (BodyByte(0) == kItemName) {
        for (int i = 0; i < kNameLength; ++i) {
            Values.PrinterName[i] = BodyByte(3 + i);
            // The terminator is copied before the loop ends. A name of ten characters gets none
            // from this loop, so readers must limit the length themselves, as TextOf does.
            if (Values.PrinterName[i] == 0) break;
        }
    }
    return 0;
}

INT32 ScanPrinters()
{
    PrinterCount = 0;
    ScanInProgress = 1;
    ++ScanRound;
    PrinterUnanswered = false;
    Printers.clear();
    INT32 result = 0;
    int probeIndex = -1;
    try {
        if (Main::NetLibraryPresent != 0 && TypedAddressLength != 0) {
            CurrentNetIsIPv6 = IPv6SearchFlag != 0 ? -1 : 0;
            const INT32 r = ProbeNetPrinter();
            if (r < 0) {
                result = r;
            } else {
                // The typed address is scanned first, so this is 0, and its index in Printers is
                // also its row in both lists.
                probeIndex = PrinterCount;
                PrinterListEntry entry;
                entry.Kind = kPrinterKindTyped;
                if (CurrentNetIsIPv6 != 0) {
                    std::memcpy(entry.IPv6, CurrentNetAddress, 16);
                    FormatIPv6(entry.IPv6, entry.DisplayName);
                } else {
                    std::memcpy(entry.IPv4, CurrentNetAddress, 4);
                    FormatIPv4(entry.IPv4, entry.DisplayName);
                }
                entry.NameText = TextOf(Values.PrinterName, kNameLength);
                Printers.push_back(entry);
                ++PrinterCount;
            }
        }
        if (Main::UsbLibraryPresent != 0) {
            // The typed address may already be counted, so USB printers are judged by the
            // increase: 1 before and 1 after means that none answered.
            const INT16 before = PrinterCount;
            ScanUsb(result);
            PrinterUnanswered = PrinterCount == before && UsbInterfaceAttached();
        }
        if (Main::NetLibraryPresent != 0) ScanNet(result);
        FillLists(probeIndex);
    } catch (const LibraryError& error) {
        ScanInProgress = 0;
        if (error.FileMissing()) return -1;
        PrinterCount = 0;
        return result;
    }
    // A typed address that answered becomes current; otherwise the first row does, even when the
    // list is empty.
    Main::CurrentPrinterIndex = probeIndex >= 0 ? INT16(probeIndex) : 0;
    ScanInProgress = 0;
    return result;
}

// Must be called before ScanPrinters, which overwrites these globals. ScanRound is left out: it
// must not go back after a cancel, or a read begun during the cancelled search could pass for one
// of the restored list.
ScanState KeepScanState()
{
    ScanState state;
    state.printers = Printers;
    state.printerCount = PrinterCount;
    state.lists = Lists;
    std::memcpy(state.comboMap, PrinterComboMap, sizeof state.comboMap);
    state.currentIndex = Main::CurrentPrinterIndex;
    state.netIsIPv6 = CurrentNetIsIPv6;
    state.discoveryRound = DiscoveryRound;
    state.unanswered = PrinterUnanswered;
    std::memcpy(state.printerName, Values.PrinterName, sizeof state.printerName);
    return state;
}

void RestoreScanState(const ScanState& state)
{
    Printers = state.printers;
    PrinterCount = state.printerCount;
    Lists = state.lists;
    std::memcpy(PrinterComboMap, state.comboMap, sizeof state.comboMap);
    Main::CurrentPrinterIndex = state.currentIndex;
    PrinterUnanswered = state.unanswered;
    CurrentNetIsIPv6 = state.netIsIPv6;
    // Puts the discovery wait back as well, so a cancelled search does not use up the long first
    // wait.
    DiscoveryRound = state.discoveryRound;
    std::memcpy(Values.PrinterName, state.printerName, sizeof state.printerName);
}

// Copies everything by value, so later reads cannot change what was kept. Values and TabReadFrom
// belong together: restoring one alone would credit the values to the wrong printer.
PrinterChoice KeepPrinterChoice()
{
    PrinterChoice choice;
    choice.currentIndex = Main::CurrentPrinterIndex;
    choice.name = Main::CurrentPrinterName;
    choice.kind = ConnectionKind;
    choice.usb = CurrentUsbAddress;
    std::memcpy(choice.address, CurrentNetAddress, sizeof choice.address);
    choice.retryOnBusy = RetryOnBusy;
    choice.identity = Identity;
    choice.values = Values;
    choice.valuesCopy = ValuesCopy;
    choice.owners = Owners;
    choice.tabReadFrom = TabReadFrom;
    choice.ipsecShownOn = IPsecShownOn;
    // The order of these four must match RestorePrinterChoice, as the array has no names to show a
    // mix-up.
    choice.status[0] = LastStatusCode;
    choice.status[1] = LastStatusDetail;
    choice.status[2] = LaminatorStatusCode;
    choice.status[3] = LaminatorStatusDetail;
    choice.netFailCount = NetFailCount;
    return choice;
}

void RestorePrinterChoice(const PrinterChoice& choice)
{
    Main::CurrentPrinterIndex = choice.currentIndex;
    Main::CurrentPrinterName = choice.name;
    ConnectionKind = choice.kind;
    CurrentUsbAddress = choice.usb;
    std::memcpy(CurrentNetAddress, choice.address, sizeof choice.address);
    RetryOnBusy = choice.retryOnBusy;
    Identity = choice.identity;
    Values = choice.values;
    ValuesCopy = choice.valuesCopy;
    Owners = choice.owners;
    TabReadFrom = choice.tabReadFrom;
    IPsecShownOn = choice.ipsecShownOn;
    LastStatusCode = choice.status[0];
    LastStatusDetail = choice.status[1];
    LaminatorStatusCode = choice.status[2];
    LaminatorStatusDetail = choice.status[3];
    NetFailCount = choice.netFailCount;
}

}  // namespace Common
