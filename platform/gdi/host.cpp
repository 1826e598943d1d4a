// The driver host: GDI's side of a printer graphics driver, for tests and for the main job.
#include "qvgdihost.h"

#include "qvgdi.h"
#include "windows.h"
#include "winspool.h"

namespace {

template <typename Fn>
Fn Entry(const QvDriverHost& host, ULONG index)
{
    return reinterpret_cast<Fn>(host.Function(index));
}

}  // namespace

QvDriverHost::~QvDriverHost()
{
    Disable();
    if (module_ != nullptr) {
        if (auto disable = Entry<PFN_DrvDisableDriver>(*this, INDEX_DrvDisableDriver)) disable();
        FreeLibrary(module_);
    }
}

bool QvDriverHost::Load(const std::u16string& module, ULONG engineVersion)
{
    if (module_ != nullptr) return false;
    module_ = LoadLibraryW(module.c_str());
    if (module_ == nullptr) return false;
    auto enable = reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(module_, "DrvEnableDriver"));
    if (enable == nullptr || !enable(engineVersion, sizeof(table_), &table_)) {
        table_ = {};
        FreeLibrary(module_);
        module_ = nullptr;
        return false;
    }
    return true;
}

PFN QvDriverHost::Function(ULONG index) const
{
    for (ULONG i = 0; i < table_.c && table_.pdrvfn != nullptr; ++i)
        if (table_.pdrvfn[i].iFunc == index) return table_.pdrvfn[i].pfn;
    return nullptr;
}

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
        copy.assign(bytes, bytes + devmode->dmSize + devmode->dmDriverExtra);
    }
    *context = enablePdev(copy.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(copy.data()), nullptr, 0, nullptr,
                          sizeof(gdiInfo_), &gdiInfo_, sizeof(devInfo_), &devInfo_, *device,
                          printerName_.data(), printer_);
    if (*context == nullptr) {
        QvGdiDeleteDevice(*device);
        *device = nullptr;
        return false;
    }
    QvGdiBindDevice(*device, *context);
    completePdev(*context, *device);
    return true;
}

bool QvDriverHost::EnableSurface()
{
    auto enableSurface = Entry<PFN_DrvEnableSurface>(*this, INDEX_DrvEnableSurface);
    if (enableSurface == nullptr) return false;
    surfaceHandle_ = enableSurface(context_);
    if (surfaceHandle_ == nullptr) return false;
    surface_ = EngLockSurface(surfaceHandle_);
    return surface_ != nullptr;
}

void QvDriverHost::DisableSurface()
{
    if (surface_ != nullptr) EngUnlockSurface(surface_);
    surface_ = nullptr;
    if (surfaceHandle_ != nullptr)
        if (auto disable = Entry<PFN_DrvDisableSurface>(*this, INDEX_DrvDisableSurface)) disable(context_);
    surfaceHandle_ = nullptr;
}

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
    DisableSurface();
    disablePdev(context_);
    QvGdiDeleteDevice(device_);
    context_ = newContext;
    device_ = newDevice;
    return EnableSurface();
}

void QvDriverHost::Disable()
{
    DisableSurface();
    if (context_ != nullptr)
        if (auto disable = Entry<PFN_DrvDisablePDEV>(*this, INDEX_DrvDisablePDEV)) disable(context_);
    context_ = nullptr;
    if (device_ != nullptr) QvGdiDeleteDevice(device_);
    device_ = nullptr;
    if (printer_ != nullptr) {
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
    BOOL sent = sendPage(surface_);
    return EndPagePrinter(printer_) && sent;
}

BOOL QvDriverHost::EndDoc(bool abort)
{
    auto endDoc = Entry<PFN_DrvEndDoc>(*this, INDEX_DrvEndDoc);
    if (endDoc == nullptr || surface_ == nullptr) return FALSE;
    BOOL ended = endDoc(surface_, abort ? ED_ABORTDOC : 0);
    BOOL closed = abort ? AbortPrinter(printer_) : EndDocPrinter(printer_);
    jobId_ = 0;
    return ended && closed;
}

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
