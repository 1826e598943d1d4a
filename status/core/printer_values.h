// PrinterValues: the one record of the current printer's settings, media state and counters, and
// the byte layouts of the pages and buffers it is exchanged in over USB.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

struct PrinterValues {
    INT16 CardType = 0;
    INT16 FrontGridCell = 0;
    INT16 BackGridCell = 0;
    INT16 BendGridCell = 0;
    INT16 InkRibbonType = 0;
    // Two page bytes, big-endian: kept whole (0 ... 65535) instead of failing on counts of 32768
    // and more.
    INT32 InkRibbonCount = 0;
    std::string InkRibbonBatch;
    INT32 TotalPrintCount = 0;
    INT32 IssueCount = 0;
    INT32 HeadPrintCount = 0;
    INT32 CleaningCount = 0;
    INT32 ErrorCount = 0;
    INT32 LaminateTotalCount = 0;
    INT32 LaminatorCleaningCount = 0;
    INT16 FilmType = 0;
    INT16 CardThickness = 0;
    INT16 RetransferTemp = 0;
    INT16 FrontRetransferSpeed = 0;
    INT16 BackRetransferSpeed = 0;
    INT16 BendCorrectionTemp = 0;
    INT16 BendCorrectionSpeed = 0;
    INT16 FilmPeelMode = 0;
    INT16 StandbyPosition = 0;
    INT16 YmcDensity = 0;
    INT16 ResinKDensity = 0;
    INT16 ResinKMode = 0;
    INT16 UvDensity = 0;
    INT16 PoDensity = 0;
    INT16 LowTempStandby = 0;
    INT16 Buzzer = 0;
    INT16 PowerSaveTime = 0;
    INT16 FilmLevel = 0;
    INT16 InkLevel = 0;
    INT16 CardLevel = 0;
    INT16 DisplayContrast = 0;
    INT16 DisplayMode = 0;
    INT16 CounterSelect = 0;
    INT16 LockState = 0;
    INT16 UvSpeedFront = 0;
    INT16 UvSpeedBack = 0;
    INT16 BackCooling = 0;
    INT16 IsoCoercivity = 0;
    INT16 JisCoercivity = 0;
    INT16 MagRetryCount = 0;
    INT16 LaminatorMode = 0;
    INT16 LaminatorTopFilm = 0;
    INT16 LaminatorTopPosition = 0;
    INT16 LaminatorTopTemp = 0;
    INT16 LaminatorSpeed = 0;
    INT16 LaminatorCassettes = 0;
    INT16 LaminatorCoolingTime = 0;
    INT16 LaminatorLowTempStandby = 0;
    INT16 LaminatorBottomFilm = 0;
    INT16 LaminatorBottomPosition = 0;
    INT16 LaminatorBottomTemp = 0;
    BYTE IPv4Address[4] = {};
    BYTE IPv4SubnetMask[4] = {};
    BYTE IPv4Gateway[4] = {};
    INT16 SessionTimeout = 0;
    INT16 IPv4FixedAddress = 0;
    INT16 StartupInterface = 0;
    BYTE PrinterName[11] = {};  // up to 10 ANSI characters; a name of 10 has no terminator
    INT16 PageIPsecEnabled = 0;
    INT16 PageIPsecMode = 0;
    INT16 IPv6PrefixLength = 0;
    INT16 IPv6ManualAddress = 0;
    BYTE IPv6Gateway[16] = {};
    BYTE IPv6Address[16] = {};
    BYTE IPv6CurrentAddress1[16] = {};
    BYTE IPv6CurrentAddress2[16] = {};
    BYTE IPv6CurrentAddress3[16] = {};
    BYTE MacAddress[6] = {};
    INT16 IPsecEnabled = 0;
    INT16 IPsecMode = 0;
};

// Mode pages the monitor exchanges.
constexpr BYTE kPageMedia = 0x23;
constexpr BYTE kPagePrinterSettings = 0x28;
constexpr BYTE kPageMagnetic = 0x2A;
constexpr BYTE kPageLaminator = 0x2C;
constexpr BYTE kPageNetwork = 0x2D;
// Log pages.
constexpr BYTE kLogCounters = 0x38;
constexpr BYTE kLogLaminator = 0x3A;
// A MODE SENSE reply: this header, then the page from its page code.
constexpr int kModeHeaderLength = 4;
constexpr int kPageBufferLength = 256;

namespace PageLayout {

// True for the pages Common.ReadModePage and Common.WriteModePage take.
bool IsReadablePage(BYTE page);
bool IsWritablePage(BYTE page);
// The page's fields from a page (page code at byte 0).
void StorePage(BYTE page, const BYTE* pageBytes, PrinterValues& values);
// The page's fields as `copy` holds them.
void RestorePage(BYTE page, PrinterValues& values, const PrinterValues& copy);
// The MODE SELECT data of the page into `out` (kPageBufferLength bytes), every unlisted byte FFh;
// its length, or 0 when a field does not fit a byte (nothing may then be sent).
int BuildSelect(BYTE page, const PrinterValues& values, BYTE* out);
// The counters of log page 38h or 3Ah (page code at byte 0) from a reply of `length` bytes.
void StoreLogPage(BYTE page, const BYTE* reply, int length, PrinterValues& values);

}  // namespace PageLayout

// JobOwnerRecord (buffer 60h): the user name as 16 UTF-16LE units, the document name as 32.
constexpr int kJobOwnerUserUnits = 16;
constexpr int kJobOwnerDocumentUnits = 32;
struct JobOwners {
    INT16 JobOwnerCount = 0;
    std::vector<std::u16string> JobOwnerNames;
    std::vector<std::u16string> JobDocumentNames;
};
void StoreJobOwner(const BYTE* record, JobOwners& owners);
