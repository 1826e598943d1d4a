// The module state of the status monitor's core: one instance, as its single window thread sees it.
#include "common.h"
#include "scan.h"
#include "status_poll.h"

namespace Main {
std::string SystemFolder;
std::string ProgramFolder;
std::string MonitorIniFile;
INT16 UsbLibraryPresent = 0;
INT16 NetLibraryPresent = 0;
INT16 IsAdministrator = 0;
std::atomic<INT16> WaitFlag{0};
std::atomic<INT16> CurrentPrinterIndex{0};
std::string CurrentPrinterName;
}  // namespace Main

namespace Common {
INT16 ConnectionKind = 0;
UsbAddress CurrentUsbAddress;
// Holds either family; an IPv4 address uses the first four bytes.
BYTE CurrentNetAddress[16] = {};
INT16 CurrentNetIsIPv6 = 0;
INT16 PrinterCount = 0;
INT16 RetryOnBusy = 0;
INT32 NetSequenceNumber = 0;
std::atomic<INT16> WaitResult{0};
BYTE PageBuffer[kPageBufferLength] = {};
NetExchangeState NetExchange;
PrinterValues Values;
PrinterValues ValuesCopy;
JobOwners Owners;
INT16 IPsecShownOn = 0;

INT32 LastStatusCode = 0;
INT32 LastStatusDetail = 0;
INT32 LaminatorStatusCode = 0;
INT32 LaminatorStatusDetail = 0;
// Failed network polls in a row. PollNet keeps showing the last state for five of them, and the
// sixth drops the printer.
INT16 NetFailCount = 0;

std::vector<PrinterListEntry> Printers;
INT16 PrinterComboMap[kComboRows] = {};
PrinterLists Lists;
INT32 ScanInProgress = 0;
std::atomic<INT32> ScanRound{0};
std::atomic<bool> PrinterUnanswered{false};
INT32 DiscoveryRound = 0;
INT16 TypedAddressLength = 0;
INT16 IPv6SearchFlag = 0;
Identification Identity;
}  // namespace Common

namespace Common {

PrinterIdentity TabReadFrom;

// Fills in only the address of the connection in use, so one left over from the other kind cannot
// make the same printer look different. With no printer listed the identity keeps its defaults.
PrinterIdentity CurrentPrinter()
{
    PrinterIdentity identity;
    if (PrinterCount == 0) return identity;
    identity.kind = ConnectionKind;
    if (ConnectionKind == kConnectionUsb) identity.usb = CurrentUsbAddress;
    if (ConnectionKind == kConnectionNet) {
        // For IPv4 the other twelve bytes are not copied, as they may still hold part of an
        // earlier IPv6 address.
        const int length = CurrentNetIsIPv6 ? 16 : 4;
        for (int i = 0; i < length; ++i)
            identity.address[i] = CurrentNetAddress[i];
    }
    identity.name = Main::CurrentPrinterName;
    return identity;
}

bool StillCurrent(const PrinterIdentity& identity)
{
    const PrinterIdentity now = CurrentPrinter();
    // Kind -1 matches nothing, not even another identity of kind -1, so values read from no
    // printer do not count as current.
    if (identity.kind == -1 || now.kind != identity.kind || now.name != identity.name) return false;
    if (now.usb.hostAdapter != identity.usb.hostAdapter || now.usb.deviceIndex != identity.usb.deviceIndex) return false;
    for (int i = 0; i < 16; ++i)
        if (now.address[i] != identity.address[i]) return false;
    return true;
}

}  // namespace Common
