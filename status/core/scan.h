// The printer list: USB printers found by the library's probe, network printers found by
// discovery and an address the user typed; and the identification of the current printer.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common.h"
#include "windows.h"

constexpr INT32 kPrinterKindUsb = 0;
constexpr INT32 kPrinterKindNet = 1;
constexpr INT32 kPrinterKindTyped = 2;

struct PrinterListEntry {
    std::string DisplayName;
    INT32 Kind = 0;
    INT32 HostAdapter = 0;
    INT32 DeviceIndex = 0;
    std::string NameText;
    BYTE IPv4[4] = {};
    BYTE IPv6[16] = {};
};

// Codes of the rows of the printer-selection list.
constexpr int kComboRows = 30;
constexpr INT16 kRowNoPrinter = 10;
constexpr INT16 kRowRegisteredSeparator = 11;
constexpr INT16 kRowDeleteSeparator = 12;
constexpr INT16 kRowDeletePrinter = 13;
constexpr INT16 kRowTypedRegistered = 100;
constexpr INT16 kRowRegistered = 200;
constexpr INT16 kRowNone = -1;

// The rows of the two printer lists as the scan leaves them: Combo0 on the status tab, Combo7_1
// on the printer-selection tab; the window copies them into its controls.
struct PrinterLists {
    bool combo0Enabled = false;
    std::vector<std::string> combo0;
    std::vector<std::string> combo7;
};

struct Identification {
    std::string PrinterVersion;
    std::string ConfigVersion;
    std::string TableVersion;
    std::string LaminatorVersion;
    INT16 MagEncoderUnit = 0;
    INT16 ContactIcEncoderUnit = 0;
    INT16 ContactIcReaderUnit = 0;
    INT16 ContactlessIcUnit = 0;
    INT16 TurnoverUnit = 0;
    INT16 BendUnit = 0;
    INT16 LockUnit = 0;
    INT16 LaminatorUnit = 0;
};

namespace Common {

extern std::vector<PrinterListEntry> Printers;
extern INT16 PrinterComboMap[kComboRows];
extern PrinterLists Lists;
extern INT32 ScanInProgress;
// Counts the searches, so that what a read found of a printer of an earlier list is never taken
// for the current list.
extern std::atomic<INT32> ScanRound;
// The last search found no printer on USB although a printer's USB interface is attached: the
// printer is there but has not answered yet (slow to answer, or busy for another program). It is
// looked for again, not reported absent.
extern std::atomic<bool> PrinterUnanswered;
extern INT32 DiscoveryRound;
extern INT16 TypedAddressLength;  // set by the printer-selection tab: the typed address in CurrentNetAddress
extern INT16 IPv6SearchFlag;
extern Identification Identity;

INT32 InquireUsbPrinter();
INT32 InquireNetPrinter();
INT32 ProbeNetPrinter();
// 0 after a complete scan, the code of the last failing call, or -1 when a control library file
// cannot be found.
INT32 ScanPrinters();

// What ScanPrinters rewrites, kept so that a search the user cancelled leaves the list as it was.
struct ScanState {
    std::vector<PrinterListEntry> printers;
    INT16 printerCount = 0;
    PrinterLists lists;
    INT16 comboMap[kComboRows] = {};
    INT16 currentIndex = 0;
    INT16 netIsIPv6 = 0;
    INT32 discoveryRound = 0;
    BYTE printerName[11] = {};
    bool unanswered = false;
};
ScanState KeepScanState();
void RestoreScanState(const ScanState& state);

// The current printer and what was read from it (identification, status, the tab's values), kept
// so that a change of printer the user cancelled leaves the one before current, as it was read.
struct PrinterChoice {
    INT16 currentIndex = 0;
    std::string name;
    INT16 kind = 0;
    UsbAddress usb;
    BYTE address[16] = {};
    INT16 retryOnBusy = 0;
    Identification identity;
    PrinterValues values;
    PrinterValues valuesCopy;
    JobOwners owners;
    PrinterIdentity tabReadFrom;
    INT16 ipsecShownOn = 0;
    INT32 status[4] = {};
    INT16 netFailCount = 0;
};
PrinterChoice KeepPrinterChoice();
void RestorePrinterChoice(const PrinterChoice& choice);

}  // namespace Common
