// Printer events told to the printer's driver: its configuration module's DrvPrinterEvent runs
// on a thread of the spooler's own, as it does in the print service, never on the caller's
// thread (whose COM apartment is the caller's business).
#include <system_error>
#include <thread>

#include "qvplat/boundary.h"
#include "qvplat/com.h"
#include "qvspooler.h"
#include "spooler.h"
#include "winddiui.h"

namespace qvspool {

BOOL TellDriverPrinterEvent(const std::u16string& printer, INT event, LPARAM lParam)
{
    PrinterRecord record;
    if (LoadPrinter(printer, record) != ERROR_SUCCESS) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    // A driver without a configuration module or without the export has nothing to be told.
    HMODULE module = LoadDriverUi(record);
    if (module == nullptr) return TRUE;
    auto tell =
        reinterpret_cast<PFN_DrvPrinterEvent>(reinterpret_cast<void*>(GetProcAddress(module, "DrvPrinterEvent")));
    BOOL told = TRUE;
    DWORD error = ERROR_SUCCESS;
    if (tell != nullptr) {
        std::u16string name = record.name;
        qvplat::HoldMultithreadedApartment();
        try {
            std::thread spoolerThread([&] {
                told = tell(name.data(), event, 0, lParam);
                error = told ? ERROR_SUCCESS : GetLastError();
            });
            spoolerThread.join();
        } catch (const std::system_error&) {
            // No thread to run it on: the driver was not told.
            told = FALSE;
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
        qvplat::ReleaseMultithreadedApartment();
    }
    FreeLibrary(module);
    if (!told) SetLastError(error);
    return told;
}

}  // namespace qvspool

QVAPI BOOL QvTellPrinterEvent(LPCWSTR printer, INT event, LPARAM lParam)
try {
    if (printer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string canonical;
    if (!qvspool::FindPrinter(printer, canonical)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    return qvspool::TellDriverPrinterEvent(canonical, event, lParam);
} catch (...) {
    return qvplat::Failed(FALSE);
}
