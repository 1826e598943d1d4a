// DrvPrinterEvent: the printer's installation and its configuration changes.
#include "printerevent.h"

#include <cstring>
#include <memory>
#include <new>

#include "bidispl.h"
#include "settings.h"
#include "tables.h"

namespace ui {

// OnPrinterInitialize walks the rows up to the first empty driver name, so a new row must stand
// before the last one. The value column holds seven characters and a terminator, which ROROZIV
// fills exactly.
const DriverNameRow DriverNameTable[] = {
    {u"VL-RKT Driver CM with UserMode", u"ROROZIV"},
    {u"", u""},
};

namespace {

constexpr WCHAR kUserModeDriverValue[] = u"SPLUserModePrinterDriver";
constexpr LONG kBidiFrom = 104;

struct PrinterCloser {
    void operator()(void* printer) const { settings::ClosePrinterHandle(printer); }
};
using PrinterHandle = std::unique_ptr<void, PrinterCloser>;

PrinterHandle OpenWithFullAccess(LPCWSTR printerName)
{
    HANDLE printer = nullptr;
    if (!settings::OpenPrinterFor(printerName, 1, &printer)) return PrinterHandle();
    return PrinterHandle(printer);
}

// Every number but 1 lands in tray 2, so callers must rule out a schema that is neither tray
// before they get here.
void SetTray(settings::PrinterPrivateData& priv, int tray, DWORD index)
{
    if (tray == 1)
        priv.tray1CardType = index;
    else
        priv.tray2CardType = index;
}

// The card types the printer reports for its trays, into the working copy. A printer that
// cannot be asked leaves the defaults.
void QueryTrays(LPCWSTR printerName, settings::PrinterPrivateData& priv)
{
    // The first call only counts the names and sizes the array. The second fills it, and its own
    // count bounds the loop, since it may name fewer records than were asked for.
    DWORD count = EnumBidiSchema(printerName, nullptr, 0);
    if (count == 0) return;
    std::unique_ptr<BidiValueRecord[]> records(new (std::nothrow) BidiValueRecord[count]());
    if (!records) return;
    count = EnumBidiSchema(printerName, records.get(), count);
    for (DWORD i = 0; i < count; ++i) {
        BidiValueRecord& record = records[i];
        int tray = qv_wcscmp(record.name, kTray1Schema) == 0 ? 1 : qv_wcscmp(record.name, kTray2Schema) == 0 ? 2 : 0;
        if (tray == 0 || !GetBidiValue(printerName, &record) || record.type != BIDI_INT) continue;
        DWORD value = 0;
        std::memcpy(&value, record.value, sizeof(value));
        // With store false this only looks up the index. The caller writes the whole working copy
        // once afterwards, so a write from here would be replaced by it.
        SetTray(priv, tray, static_cast<DWORD>(StoreTrayCardType(printerName, value, tray, false)));
    }
}

}  // namespace

BOOL OnPrinterInitialize(LPCWSTR printerName)
{
    PrinterHandle printer = OpenWithFullAccess(printerName);
    if (!printer) return TRUE;

    std::unique_ptr<settings::WorkingCopy> copy(new (std::nothrow) settings::WorkingCopy());
    // Without memory for the copy the stored settings stay as they are, and the driver name below
    // is still handled.
    if (copy) {
        settings::BuildDefaults(copy.get(), printer.get(), printerName);
        copy->devmode.signature = settings::DEVMODE_SIGNATURE;
        // This has to come after BuildDefaults, which would otherwise replace the reported trays,
        // and before the write that stores them.
        if (settings::OsClass() >= kBidiFrom) QueryTrays(printerName, copy->priv);
        settings::WriteStoredSettings(copy.get(), printer.get(), printerName);
    }

    WCHAR driverName[settings::kNameChars] = {};
    if (settings::QueryPrinter(printer.get(), settings::PrinterQuery::DriverName, driverName, sizeof(driverName))) {
        for (const DriverNameRow* row = DriverNameTable; row->driverName[0] != 0; ++row) {
            // The comparison is exact, including case. For ROROZIV the size below comes to (7 + 1)
            // * 2 = 16 bytes.
            if (qv_wcscmp(driverName, row->driverName) != 0) continue;
            // A REG_SZ value is written with its terminator, so every reader finds the string's end.
            DWORD bytes = static_cast<DWORD>((qv_wcslen(row->value) + 1) * sizeof(WCHAR));
            SetPrinterDataW(printer.get(), const_cast<LPWSTR>(kUserModeDriverValue), REG_SZ,
                            reinterpret_cast<LPBYTE>(const_cast<WCHAR*>(row->value)), bytes);
        }
    }
    return TRUE;
}

BOOL OnConfigurationChange(LPCWSTR printerName, LPCWSTR notification)
{
    BidiValueRecord* records = nullptr;
    DWORD count = ParseBidiXml(notification, &records);
    for (DWORD i = 0; i < count; ++i) {
        const BidiValueRecord& record = records[i];
        if (record.type != BIDI_INT) continue;
        // Case is ignored here, while QueryTrays compares the names exactly. Tray 0 marks any
        // other schema and is skipped.
        int tray = _wcsicmp(record.name, kTray1Schema) == 0 ? 1 : _wcsicmp(record.name, kTray2Schema) == 0 ? 2 : 0;
        if (tray == 0) continue;
        DWORD value = 0;
        std::memcpy(&value, record.value, sizeof(value));
        // Each matching entry is a full read, change and write of the stored settings, so when one
        // tray is reported twice the later entry stands.
        StoreTrayCardType(printerName, value, tray, true);
    }
    // The pointer decides, not the count, so an array that came back without any records is
    // released too.
    if (records != nullptr) HeapFree(GetProcessHeap(), 0, records);
    return TRUE;
}

int StoreTrayCardType(LPCWSTR printerName, DWORD printerCardType, int tray, bool store)
{
    int index = -1;
    for (int i = 0; i < settings::PaperCount(); ++i) {
        if (settings::PaperTable[i].printerCardType == printerCardType) {
            index = i;
            break;
        }
    }
    // Index 0 is also the first row's index, so the result alone does not tell a match from none.
    // Only a match goes on to be stored.
    if (index < 0) return 0;
    if (!store) return index;

    PrinterHandle printer = OpenWithFullAccess(printerName);
    if (!printer) return index;
    std::unique_ptr<settings::WorkingCopy> copy(new (std::nothrow) settings::WorkingCopy());
    if (!copy) return index;
    // Starting from the stored settings rather than the defaults keeps the other tray and the
    // user's remaining settings when one field changes.
    settings::ReadStoredSettings(copy.get(), printer.get(), printerName);
    SetTray(copy->priv, tray, static_cast<DWORD>(index));
    if (settings::WriteStoredSettings(copy.get(), printer.get(), printerName)) {
        // A printer published in the directory service shows its trays there too.
        PRINTER_INFO_7W publish = {nullptr, DSPRINT_UPDATE};
        SetPrinterW(printer.get(), 7, reinterpret_cast<LPBYTE>(&publish), 0);
    }
    return index;
}

}  // namespace ui

extern "C" DLLEXPORT BOOL DrvPrinterEvent(LPWSTR printerName, INT event, DWORD /*flags*/, LPARAM lParam)
{
    // The last error is set only on this path. Events inside the range that have no case below
    // succeed without doing anything.
    if (event < PRINTER_EVENT_ADD_CONNECTION || event > PRINTER_EVENT_CONFIGURATION_CHANGE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    switch (event) {
        case PRINTER_EVENT_INITIALIZE:
            return ui::OnPrinterInitialize(printerName);
        case PRINTER_EVENT_CONFIGURATION_CHANGE:
            return ui::OnConfigurationChange(printerName, reinterpret_cast<LPCWSTR>(lParam));
        default:
            return TRUE;
    }
}
