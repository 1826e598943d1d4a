// Building, checking, merging and storing the settings block: the one sequence (GetSettings)
// through which every settings-handling entry point of both driver plug-ins gets its working copy.
#pragma once

#include "carddevmode.h"
#include "winspool.h"

namespace settings {

// GetSettings request flags.
constexpr DWORD kCopyDevMode = 0x0002;       // public and private part to the output
constexpr DWORD kMergeInput = 0x0008;        // merge the input DEVMODE
constexpr DWORD kCopyWorkingCopy = 0x1000;   // all 23480 bytes to the output
constexpr DWORD kMergeInputAlso = 0x2000;    // merge the input DEVMODE

// Validation bits; 0 means the DEVMODE is this driver's own and complete.
constexpr DWORD kBadSpecVersion = 0x01;
constexpr DWORD kBadDriverVersion = 0x02;
constexpr DWORD kBadSize = 0x04;
constexpr DWORD kBadDriverExtra = 0x08;
constexpr DWORD kBadSignature = 0x10;
constexpr DWORD kOtherPrinter = 0x20;

// Which plug-in merges: the graphics driver takes dmCopies without looking at dmFields.
enum class MergeRules { UserInterface, GraphicsDriver };

// flags 0: answers the working-copy size. Otherwise 1, or 0 when no working copy could be made
// or the input to merge is refused (ERROR_INVALID_PARAMETER, the output untouched).
// With kCopyDevMode the output holds at least 23320 bytes, with kCopyWorkingCopy 23480.
DWORD GetSettings(void* output, const DEVMODEW* input, HANDLE printer, LPCWSTR printerName, DWORD flags);
BOOL ReadStoredSettings(WorkingCopy* copy, HANDLE printer, LPCWSTR printerName);
BOOL WriteStoredSettings(const WorkingCopy* copy, HANDLE printer, LPCWSTR printerName);

// A DEVMODE's header (device name, versions, dmSize, dmDriverExtra) ends where dmFields begins.
// One whose dmSize does not cover even that is no DEVMODE, and every entry point refuses it.
constexpr DWORD kDevModeHeaderSize = offsetof(DEVMODEW, dmFields);
static_assert(kDevModeHeaderSize == 72);
// False, with ERROR_INVALID_PARAMETER, for a DEVMODE shorter than its own header.
bool DevModeHeaderComplete(const DEVMODEW* devmode);

// `available` is how many bytes of the DEVMODE may be read; nothing beyond
// min(available, dmSize + dmDriverExtra) is looked at.
DWORD ValidateDevMode(const DEVMODEW* devmode, LPCWSTR printerName, DWORD available = 0xFFFFFFFF);
BOOL IsOwnDevMode(const DEVMODEW* devmode, LPCWSTR printerName, DWORD available = 0xFFFFFFFF);
BOOL IsOwnDevModeAnyName(const DEVMODEW* devmode, DWORD available = 0xFFFFFFFF);
// FALSE (ERROR_INVALID_PARAMETER, the copy untouched) for a DEVMODE shorter than its header.
BOOL MergeDevMode(WorkingCopy* copy, const DEVMODEW* input, HANDLE printer, LPCWSTR printerName, DWORD bits,
                  MergeRules rules = MergeRules::UserInterface);

BOOL BuildDefaults(WorkingCopy* copy, HANDLE printer, LPCWSTR printerName);
void BuildPublicFields(WorkingCopy* copy, HANDLE printer, LPCWSTR printerName);
// Every fixed-width text field of the private part ends with a NUL.
void TerminateTextFields(CardDevMode* devmode);

enum class NameForm { Device, Short };
constexpr int kNameChars = 260;
// The device form (up to the first comma) or the short form (after the last backslash, up to
// the first comma), at most 259 characters; nullptr for an absent name.
WCHAR* TrimPrinterName(WCHAR buffer[kNameChars], LPCWSTR name, NameForm form);

LONG OsClass();

struct PrintProcCaps {
    DWORD nupValues[32];
    int nupCount;
    DWORD pageOrderFlags;
    DWORD booklet;
    DWORD copiesLimit;
};
BOOL ReadPrintProcCaps(HANDLE printer, LPCWSTR printerName, PrintProcCaps* caps);

enum class Unit { Turnover = 1, Remedy, ICConless, ICContact, MGISO, MGJIS, Lock, Laminate };
BYTE ReadUnitValue(LPCWSTR printerName, int unitNumber);
// The port monitors keep each port's values under their own key; both plug-ins read them through
// the printer's "Port". monitorPortsKey is one of the two below.
constexpr char16_t kUsbMonitorPortsKey[] = u"QV-4100U Port\\Ports";
constexpr char16_t kNetworkMonitorPortsKey[] = u"QV-4100N Port\\Ports";
BOOL ReadPortValue(LPCWSTR printerName, LPCWSTR monitorPortsKey, LPCWSTR valueName, void* buffer, DWORD size);

enum class PrinterQuery { DriverName, PrinterName, PrintProcessor, DefaultDevMode, Attributes, DriverDirectory,
                          HelpFile };
// Text answers are copied into `buffer` (size in bytes) and terminated.
BOOL QueryPrinter(HANDLE printer, PrinterQuery what, void* buffer, DWORD size);
// mode 1: full access; mode 2: no defaults; other modes fail.
BOOL OpenPrinterFor(LPCWSTR printerName, int mode, HANDLE* printer);
BOOL ClosePrinterHandle(HANDLE printer);

}  // namespace settings
