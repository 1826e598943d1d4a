// Test-bench GDI (not a Windows interface): loads a printer graphics driver, enables it and a
// device context for a printer of the spooler, creates the surface and runs documents with the
// calls GDI makes, in GDI's order, talking to the spooler's job functions as GDI does.
#pragma once

#include <functional>
#include <string>

#include "winddi.h"
#include "wingdi.h"

class QVCPP QvDriverHost {
public:
    QvDriverHost() = default;
    ~QvDriverHost();
    QvDriverHost(const QvDriverHost&) = delete;
    QvDriverHost& operator=(const QvDriverHost&) = delete;

    // Loads the module and runs DrvEnableDriver with the given engine version.
    bool Load(const std::u16string& module, ULONG engineVersion = DDI_DRIVER_VERSION_NT5_01_SP1);
    // The entry of the driver's table with this function index; nullptr when absent.
    PFN Function(ULONG index) const;
    const DRVENABLEDATA& Table() const { return table_; }
    HMODULE Module() const { return module_; }

    // Opens the printer, enables a device context (DrvEnablePDEV, DrvCompletePDEV) and its
    // surface (DrvEnableSurface). `devmode` is what the application passes, or nullptr.
    bool Enable(const std::u16string& printer, const DEVMODEW* devmode = nullptr);
    // The application changes the settings: a new context takes over from the old one
    // (DrvEnablePDEV, DrvResetPDEV), the old one is disabled and the new surface enabled.
    bool Reset(const DEVMODEW* devmode);
    // Disables the surface and the context, closes the printer (the module stays loaded).
    void Disable();

    DHPDEV Context() const { return context_; }
    SURFOBJ* Surface() const { return surface_; }
    HANDLE Printer() const { return printer_; }
    const GDIINFO& GdiInfo() const { return gdiInfo_; }
    const DEVINFO& DevInfo() const { return devInfo_; }
    DWORD JobId() const { return jobId_; }

    // Document steps; each answers what the driver answered (a spooler failure answers FALSE).
    BOOL StartDoc(const std::u16string& document);
    BOOL StartPage();
    BOOL SendPage();
    // Ends the document; `abort` ends it as GDI does after a failure (ED_ABORTDOC, AbortPrinter).
    BOOL EndDoc(bool abort = false);

    // A document of `pages` pages with an optional drawing step per page. When an entry point
    // fails, the document is ended as aborted at once and the result is false.
    bool PrintDocument(const std::u16string& document, int pages,
                       const std::function<void(SURFOBJ*, int)>& draw = nullptr);

private:
    bool EnableContext(const DEVMODEW* devmode, DHPDEV* context, HDEV* device);
    bool EnableSurface();
    void DisableSurface();

    HMODULE module_ = nullptr;
    DRVENABLEDATA table_ = {};
    HANDLE printer_ = nullptr;
    std::u16string printerName_;
    HDEV device_ = nullptr;
    DHPDEV context_ = nullptr;
    HSURF surfaceHandle_ = nullptr;
    SURFOBJ* surface_ = nullptr;
    GDIINFO gdiInfo_ = {};
    DEVINFO devInfo_ = {};
    DWORD jobId_ = 0;
};
