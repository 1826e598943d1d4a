// The driver host: GDI's side of a printer graphics driver, for tests and for the main job.
#include "qvgdihost.h"

#include <algorithm>
#include <cstdlib>

#include "qvgdi.h"
#include "windows.h"
#include "winspool.h"

namespace {

// Nothing checks that Fn matches the index, so a caller must pair the PFN_ type with the INDEX_
// constant of the same function. An entry the driver left out comes back null, which callers test.
template <typename Fn>
Fn Entry(const QvDriverHost& host, ULONG index)
{
    return reinterpret_cast<Fn>(host.Function(index));
}

}  // namespace

// Disable calls into the driver, so it must run while the module is loaded; the driver's own
// shutdown entry follows, and FreeLibrary comes last because table_ points into that module.
QvDriverHost::~QvDriverHost()
{
    Disable();
    if (module_ != nullptr) {
        if (auto disable = Entry<PFN_DrvDisableDriver>(*this, INDEX_DrvDisableDriver)) disable();
        FreeLibrary(module_);
    }
}

// Must succeed before Enable, which refuses to run without a module. DrvEnableDriver is the one
// entry looked up by name; it fills table_, through which the others are found.
bool QvDriverHost::Load(const std::u16string& module, ULONG engineVersion)
{
    if (module_ != nullptr) return false;
    module_ = LoadLibraryW(module.c_str());
    if (module_ == nullptr) return false;
    auto enable = reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(module_, "DrvEnableDriver"));
    if (enable == nullptr || !enable(engineVersion, sizeof(table_), &table_)) {
        // Clearing the table keeps Function from returning pointers into the library freed next,
        // and the null module_ lets Load be tried again.
        table_ = {};
        FreeLibrary(module_);
        module_ = nullptr;
        return false;
    }
    return true;
}

// Searches by iFunc, since a driver lists just the functions it implements, in its own order.
PFN QvDriverHost::Function(ULONG index) const
{
    for (ULONG i = 0; i < table_.c && table_.pdrvfn != nullptr; ++i)
        if (table_.pdrvfn[i].iFunc == index) return table_.pdrvfn[i].pfn;
    return nullptr;
}

// Writes the new context and device to the caller's variables, not the members, so Reset can hold
// the old pair and the new one side by side. On failure no device is left behind.
bool QvDriverHost::EnableContext(const DEVMODEW* devmode, DHPDEV* context, HDEV* device)
{
    auto enablePdev = Entry<PFN_DrvEnablePDEV>(*this, INDEX_DrvEnablePDEV);
    auto completePdev = Entry<PFN_DrvCompletePDEV>(*this, INDEX_DrvCompletePDEV);
    if (enablePdev == nullptr || completePdev == nullptr) return false;
    *device = QvGdiCreateDevice();
    gdiInfo_ = {};
    devInfo_ = {};
    // GDI hands the driver its own copy of the application's DEVMODE.
    std::vector<BYTE> copy;
    if (devmode != nullptr) {
        const BYTE* bytes = reinterpret_cast<const BYTE*>(devmode);
        // The driver's private data follows the public structure, so both sizes are needed to copy
        // all of it.
        copy.assign(bytes, bytes + devmode->dmSize + devmode->dmDriverExtra);
    }
    *context =
        enablePdev(copy.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(copy.data()), nullptr, 0, nullptr,
                   sizeof(gdiInfo_), &gdiInfo_, sizeof(devInfo_), &devInfo_, *device, printerName_.data(), printer_);
    if (*context == nullptr) {
        QvGdiDeleteDevice(*device);
        *device = nullptr;
        return false;
    }
    QvGdiBindDevice(*device, *context);
    completePdev(*context, *device);
    return true;
}

// If the lock fails, surfaceHandle_ stays set, so a later DisableSurface still lets the driver
// destroy its surface.
bool QvDriverHost::EnableSurface()
{
    auto enableSurface = Entry<PFN_DrvEnableSurface>(*this, INDEX_DrvEnableSurface);
    if (enableSurface == nullptr) return false;
    surfaceHandle_ = enableSurface(context_);
    if (surfaceHandle_ == nullptr) return false;
    surface_ = EngLockSurface(surfaceHandle_);
    return surface_ != nullptr;
}

// Drops the lock before the driver destroys the surface under it. context_ must still be the one
// that made the surface.
void QvDriverHost::DisableSurface()
{
    if (surface_ != nullptr) EngUnlockSurface(surface_);
    surface_ = nullptr;
    if (surfaceHandle_ != nullptr)
        if (auto disable = Entry<PFN_DrvDisableSurface>(*this, INDEX_DrvDisableSurface)) disable(context_);
    surfaceHandle_ = nullptr;
}

// A non-null printer_ marks the host as enabled. Printer, context and surface are acquired in that
// order, and a failure at the context or the surface goes through Disable, which skips what was
// never obtained.
bool QvDriverHost::Enable(const std::u16string& printer, const DEVMODEW* devmode)
{
    if (module_ == nullptr || printer_ != nullptr) return false;
    printerName_ = printer;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(printerName_.data(), &printer_, &defaults)) {
        printer_ = nullptr;
        return false;
    }
    if (!EnableContext(devmode, &context_, &device_) || !EnableSurface()) {
        Disable();
        return false;
    }
    return true;
}

// The old context must live until DrvResetPDEV has carried its state into the new one. If the
// driver refuses, the new pair is dropped and the old surface stays in use.
bool QvDriverHost::Reset(const DEVMODEW* devmode)
{
    auto reset = Entry<PFN_DrvResetPDEV>(*this, INDEX_DrvResetPDEV);
    auto disablePdev = Entry<PFN_DrvDisablePDEV>(*this, INDEX_DrvDisablePDEV);
    if (context_ == nullptr || reset == nullptr || disablePdev == nullptr) return false;
    DHPDEV newContext = nullptr;
    HDEV newDevice = nullptr;
    if (!EnableContext(devmode, &newContext, &newDevice)) return false;
    if (!reset(context_, newContext)) {
        disablePdev(newContext);
        QvGdiDeleteDevice(newDevice);
        return false;
    }
    // DisableSurface hands context_ to the driver, so it runs before the members are replaced, and
    // EnableSurface after. If that last step fails, the drawing calls return FALSE for want of a
    // surface.
    DisableSurface();
    disablePdev(context_);
    QvGdiDeleteDevice(device_);
    context_ = newContext;
    device_ = newDevice;
    return EnableSurface();
}

// Releases in the reverse order of Enable and nulls each member, so it works on a partly enabled
// host and a second call does nothing.
void QvDriverHost::Disable()
{
    DisableSurface();
    if (context_ != nullptr)
        if (auto disable = Entry<PFN_DrvDisablePDEV>(*this, INDEX_DrvDisablePDEV)) disable(context_);
    context_ = nullptr;
    if (device_ != nullptr) QvGdiDeleteDevice(device_);
    device_ = nullptr;
    if (printer_ != nullptr) {
        // A job still open here was not closed by EndDoc, so it is aborted rather than left half
        // written.
        if (jobId_ != 0) AbortPrinter(printer_);
        ClosePrinter(printer_);
    }
    printer_ = nullptr;
    jobId_ = 0;
}

BOOL QvDriverHost::StartDoc(const std::u16string& document)
{
    auto startDoc = Entry<PFN_DrvStartDoc>(*this, INDEX_DrvStartDoc);
    if (startDoc == nullptr || surface_ == nullptr) return FALSE;
    std::u16string name = document;
    DOC_INFO_1W info = {name.data(), nullptr, nullptr};
    // The id is kept even if the driver then fails, so PrintDocument can tell that the spooler has
    // a job to abort.
    jobId_ = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
    if (jobId_ == 0) return FALSE;
    return startDoc(surface_, name.data(), jobId_);
}

BOOL QvDriverHost::StartPage()
{
    auto startPage = Entry<PFN_DrvStartPage>(*this, INDEX_DrvStartPage);
    if (startPage == nullptr || surface_ == nullptr || !StartPagePrinter(printer_)) return FALSE;
    return startPage(surface_);
}

BOOL QvDriverHost::SendPage()
{
    auto sendPage = Entry<PFN_DrvSendPage>(*this, INDEX_DrvSendPage);
    if (sendPage == nullptr || surface_ == nullptr) return FALSE;
    // The result is held so that EndPagePrinter runs even after a driver failure, pairing the
    // earlier StartPagePrinter.
    BOOL sent = sendPage(surface_);
    return EndPagePrinter(printer_) && sent;
}

BOOL QvDriverHost::EndDoc(bool abort)
{
    auto endDoc = Entry<PFN_DrvEndDoc>(*this, INDEX_DrvEndDoc);
    if (endDoc == nullptr || surface_ == nullptr) return FALSE;
    // The driver ends first, while the spooler's job is still open for its last output. Clearing
    // jobId_ afterwards keeps Disable from aborting a finished job.
    BOOL ended = endDoc(surface_, abort ? ED_ABORTDOC : 0);
    BOOL closed = abort ? AbortPrinter(printer_) : EndDocPrinter(printer_);
    jobId_ = 0;
    return ended && closed;
}

// Pages are numbered from 1 for draw; an empty draw gives blank pages, and a count of zero or less
// starts and ends a job without pages. The first page to fail aborts the whole job.
bool QvDriverHost::PrintDocument(const std::u16string& document, int pages,
                                 const std::function<void(SURFOBJ*, int)>& draw)
{
    if (!StartDoc(document)) {
        if (jobId_ != 0) EndDoc(true);
        return false;
    }
    for (int page = 1; page <= pages; ++page) {
        if (!StartPage()) return EndDoc(true), false;
        if (draw) draw(surface_, page);
        if (!SendPage()) return EndDoc(true), false;
    }
    return EndDoc() != FALSE;
}

// ---- the application's drawing ------------------------------------------------------------------

namespace {

// Engine objects of one drawing call, released when it ends.
struct CallObjects {
    std::vector<const void*> objects;
    template <typename T>
    T* Keep(T* object)
    {
        if (object != nullptr) objects.push_back(object);
        return object;
    }
    ~CallObjects()
    {
        for (const void* object : objects)
            QvGdiDeleteObject(object);
    }
};

constexpr ROP4 kPatCopy = 0xF0F0;

}  // namespace

// Drops the top byte, then orders the colour for the surface: 0x112233 stays as it is under
// PAL_RGB and otherwise becomes 0x332211.
ULONG QvDriverHost::ColourIndex(COLORREF color) const
{
    // A PAL_RGB surface keeps red first, as COLORREF does; PAL_BGR keeps blue first.
    color &= 0xFFFFFF;
    if (QvGdiPaletteMode(devInfo_.hpalDefault) == PAL_RGB) return color;
    return (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16);
}

// Returns the driver's function only if its surface declares the matching HOOK_ flag; implementing
// the entry is not enough. On null the callers draw with the engine's own Eng function.
PFN QvDriverHost::Hook(ULONG index, FLONG hook) const
{
    QvGdiSurfaceInfo info;
    if (surface_ == nullptr || !QvGdiGetSurfaceInfo(surface_->hsurf, &info) || !(info.hooks & hook)) return nullptr;
    return Function(index);
}

BOOL QvDriverHost::TextOut(LONG x, LONG y, std::u16string_view text, const LOGFONTW& font, COLORREF color,
                           const std::vector<LONG>* advances)
{
    if (surface_ == nullptr) return FALSE;
    CallObjects call;
    FONTOBJ* fontObject = call.Keep(QvGdiNewFont(font));
    if (fontObject == nullptr) return FALSE;
    LONG ascent = 0;
    QvGdiMeasure(fontObject, text, &ascent);
    STROBJ* string = call.Keep(QvGdiNewString(fontObject, text, {x, y + ascent}, advances));
    BRUSHOBJ* brush = call.Keep(QvGdiNewBrush(ColourIndex(color)));
    CLIPOBJ* clip = call.Keep(QvGdiNewClip({{0, 0, surface_->sizlBitmap.cx, surface_->sizlBitmap.cy}}));
    if (string == nullptr || brush == nullptr || clip == nullptr) return FALSE;
    // Underline and strike-out reach the driver as extra rectangles, as GDI sends them.
    RECTL extra[3] = {};
    int lines = 0;
    LONG width = string->rclBkGround.right - string->rclBkGround.left;
    // Thickness follows the font: an lfHeight of -42 gives 3, so the underline covers 3 to 6
    // pixels below the baseline. At most two of the three rectangles are filled; the zeroed one
    // after them ends the list.
    LONG thickness = std::max<LONG>(1, std::labs(font.lfHeight) / 14);
    if (font.lfUnderline) extra[lines++] = {x, y + ascent + thickness, x + width, y + ascent + 2 * thickness};
    if (font.lfStrikeOut) extra[lines++] = {x, y + ascent * 2 / 3, x + width, y + ascent * 2 / 3 + thickness};
    RECTL* extraRects = lines > 0 ? extra : nullptr;
    if (auto hook = reinterpret_cast<PFN_DrvTextOut>(Hook(INDEX_DrvTextOut, HOOK_TEXTOUT)))
        return hook(surface_, string, fontObject, clip, extraRects, nullptr, brush, nullptr, nullptr, 0x0D0D);
    return EngTextOut(surface_, string, fontObject, clip, extraRects, nullptr, brush, nullptr, nullptr, 0x0D0D);
}

BOOL QvDriverHost::LineTo(LONG x1, LONG y1, LONG x2, LONG y2, COLORREF color)
{
    if (surface_ == nullptr) return FALSE;
    CallObjects call;
    BRUSHOBJ* brush = call.Keep(QvGdiNewBrush(ColourIndex(color)));
    CLIPOBJ* clip = call.Keep(QvGdiNewClip({{0, 0, surface_->sizlBitmap.cx, surface_->sizlBitmap.cy}}));
    if (brush == nullptr || clip == nullptr) return FALSE;
    if (auto hook = reinterpret_cast<PFN_DrvLineTo>(Hook(INDEX_DrvLineTo, HOOK_LINETO)))
        return hook(surface_, clip, brush, x1, y1, x2, y2, nullptr, 0x0D0D);
    return EngLineTo(surface_, clip, brush, x1, y1, x2, y2, nullptr, 0x0D0D);
}

BOOL QvDriverHost::FillRect(const RECTL& rect, COLORREF color)
{
    if (surface_ == nullptr) return FALSE;
    CallObjects call;
    BRUSHOBJ* brush = call.Keep(QvGdiNewBrush(ColourIndex(color)));
    CLIPOBJ* clip = call.Keep(QvGdiNewClip({{0, 0, surface_->sizlBitmap.cx, surface_->sizlBitmap.cy}}));
    if (brush == nullptr || clip == nullptr) return FALSE;
    RECTL target = rect;
    POINTL origin = {0, 0};
    if (auto hook = reinterpret_cast<PFN_DrvBitBlt>(Hook(INDEX_DrvBitBlt, HOOK_BITBLT)))
        return hook(surface_, nullptr, nullptr, clip, nullptr, &target, nullptr, nullptr, brush, &origin, kPatCopy);
    return EngBitBlt(surface_, nullptr, nullptr, clip, nullptr, &target, nullptr, nullptr, brush, &origin, kPatCopy);
}

BOOL QvDriverHost::FrameRect(const RECTL& rect, COLORREF color)
{
    // RECTL excludes its right and bottom edges, so {10, 10, 20, 20} is framed along 10 and 19.
    // Each edge starts where the last ended.
    LONG right = rect.right - 1, bottom = rect.bottom - 1;
    return LineTo(rect.left, rect.top, right, rect.top, color) && LineTo(right, rect.top, right, bottom, color) &&
           LineTo(right, bottom, rect.left, bottom, color) && LineTo(rect.left, bottom, rect.left, rect.top, color);
}

BOOL QvDriverHost::StretchDIBits(const RECTL& target, const RECTL& source, LONG width, LONG height, const BYTE* bits,
                                 ULONG mode)
{
    if (surface_ == nullptr || bits == nullptr || width <= 0 || height <= 0) return FALSE;
    // The DIB's own bits, bottom-up, become an engine bitmap the driver can read.
    LONG stride = (width * 3 + 3) & ~3;
    // Rows are padded to four bytes: a width of 5 needs 15 and takes 16.
    HSURF handle =
        reinterpret_cast<HSURF>(EngCreateBitmap({width, height}, stride, BMF_24BPP, 0, const_cast<BYTE*>(bits)));
    if (handle == nullptr) return FALSE;
    SURFOBJ* dib = EngLockSurface(handle);
    BOOL result = FALSE;
    if (dib != nullptr) {
        CallObjects call;
        // DIB pixels are B, G, R; a PAL_RGB surface wants them the other way round.
        XLATEOBJ* xlate = call.Keep(QvGdiNewXlate(QvGdiPaletteMode(devInfo_.hpalDefault) == PAL_RGB));
        CLIPOBJ* clip = call.Keep(QvGdiNewClip({{0, 0, surface_->sizlBitmap.cx, surface_->sizlBitmap.cy}}));
        RECTL to = target, from = source;
        POINTL origin = {0, 0};
        if (auto hook = reinterpret_cast<PFN_DrvStretchBlt>(Hook(INDEX_DrvStretchBlt, HOOK_STRETCHBLT)))
            result = hook(surface_, dib, nullptr, clip, xlate, nullptr, &origin, &to, &from, nullptr, mode);
        else
            result = EngStretchBlt(surface_, dib, nullptr, clip, xlate, nullptr, &origin, &to, &from, nullptr, mode);
        EngUnlockSurface(dib);
    }
    EngDeleteSurface(handle);
    return result;
}

ULONG QvDriverHost::Escape(ULONG escape, const void* input, ULONG inputSize, void* output, ULONG outputSize)
{
    auto escapeFn = reinterpret_cast<PFN_DrvEscape>(Function(INDEX_DrvEscape));
    // An escape is not a hooked drawing call, so the entry comes from the table without Hook's
    // flag check.
    if (escapeFn == nullptr || surface_ == nullptr) return 0;
    return escapeFn(surface_, escape, inputSize, const_cast<void*>(input), outputSize, output);
}
