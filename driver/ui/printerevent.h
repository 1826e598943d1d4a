// Printer events and the bidirectional queries behind them: the printer's default settings and
// tray card types stored when the printer is installed, and tray card types followed when the
// printer reports a configuration change.
#pragma once

#include <cstddef>

#include "exports.h"

namespace ui {

constexpr int kBidiNameChars = 260;
constexpr int kBidiOidChars = 64;
constexpr int kBidiLookups = 8;
constexpr int kBidiLookupChars = 64;
constexpr int kBidiValueBytes = 520;
constexpr int kBidiTextChars = 259;  // a text value and its terminator fill the value
constexpr DWORD kMinRefreshInterval = 20;
// ParseBidiXml's records.
constexpr DWORD kBidiXmlCapacity = 5;

// One entry of a bidirectional answer or document.
struct BidiValueRecord {
    WCHAR name[kBidiNameChars];  // "\" path ":" leaf
    WCHAR oid[kBidiOidChars];
    DWORD printerEvent;
    DWORD deviceIndex;
    DWORD indexed;
    DWORD constant[2];
    DWORD refreshInterval;
    DWORD type;  // BIDI_TYPE
    WCHAR lookups[kBidiLookups][kBidiLookupChars];
    BYTE value[kBidiValueBytes];  // a 32-bit number or a text
};
static_assert(sizeof(BidiValueRecord) == 2220 && offsetof(BidiValueRecord, printerEvent) == 648 &&
              offsetof(BidiValueRecord, type) == 672 && offsetof(BidiValueRecord, value) == 1700);

struct DriverNameRow {
    WCHAR driverName[32];
    WCHAR value[8];
};
// Ended by a row with an empty driver name.
extern const DriverNameRow DriverNameTable[];

constexpr char16_t kTray1Schema[] = u"\\Printer.Configuration.Paper:Tray1";
constexpr char16_t kTray2Schema[] = u"\\Printer.Configuration.Paper:Tray2";

BOOL OnPrinterInitialize(LPCWSTR printerName);
BOOL OnConfigurationChange(LPCWSTR printerName, LPCWSTR notification);
// The PaperTable index of the printer's card type (0 when none matches); with `store`, a match
// is written to the printer's stored settings for tray 1 or 2.
int StoreTrayCardType(LPCWSTR printerName, DWORD printerCardType, int tray, bool store);

// Without records: the number of schema names the printer knows. With them: how many of the
// `capacity` records received a name.
DWORD EnumBidiSchema(LPCWSTR printerName, BidiValueRecord* records, DWORD capacity);
// 1 when the record (named by its schema) received a usable value.
DWORD GetBidiValue(LPCWSTR printerName, BidiValueRecord* record);
// The records of a "bidi:Schema" or "bidi:Notification" document. *records is the caller's to
// release (HeapFree of the process heap) when not null.
DWORD ParseBidiXml(LPCWSTR text, BidiValueRecord** records);

}  // namespace ui
