// Test-bench GDI (not a Windows interface): loads a printer graphics driver, enables it and a
// device context for a printer of the spooler, creates the surface and runs documents with the
// calls GDI makes, in GDI's order, talking to the spooler's job functions as GDI does.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

    // ---- the application's drawing, as GDI passes it to the driver (or draws it itself on a
    // surface that does not hook the operation). Colours are COLORREF (0x00BBGGRR); each call
    // answers what the driver (or engine) answered.
    // Text with its cell's top-left at (x, y); `advances` as ExtTextOut's spacing.
    BOOL TextOut(LONG x, LONG y, std::u16string_view text, const LOGFONTW& font, COLORREF color,
                 const std::vector<LONG>* advances = nullptr);
    // A cosmetic line from (x1, y1) to (x2, y2), its last pixel left out.
    BOOL LineTo(LONG x1, LONG y1, LONG x2, LONG y2, COLORREF color);
    // A filled rectangle (PatBlt with a solid brush).
    BOOL FillRect(const RECTL& rect, COLORREF color);
    // A rectangle's outline of cosmetic lines.
    BOOL FrameRect(const RECTL& rect, COLORREF color);
    // A 24-bit bottom-up DIB (B, G, R, rows padded to 4 bytes) of width x height, its `source`
    // part stretched onto `target` in the stretch mode.
    BOOL StretchDIBits(const RECTL& target, const RECTL& source, LONG width, LONG height, const BYTE* bits,
                       ULONG mode = COLORONCOLOR);
    // DrvEscape with the given input and output buffers.
    ULONG Escape(ULONG escape, const void* input, ULONG inputSize, void* output, ULONG outputSize);

private:
    // The colour index of an application colour on the surface.
    ULONG ColourIndex(COLORREF color) const;
    // The driver's entry when the surface hooks the operation, else nullptr.
    PFN Hook(ULONG index, FLONG hook) const;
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
