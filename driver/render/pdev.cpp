// The device context: creation from the settings, checks, device capabilities for GDI, the
// hand-over at a reset, and teardown.
#include "pdev.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tables.h"
#include "winspool.h"

namespace render {

namespace {

// The driver's own colour data. A settings block carries copies of its own, but they do not
// change what the graphics driver produces.
constexpr DEVHTINFO kDeviceColour = {
    2, 7, 0,
    {{6810, 3050, 0}, {2260, 6550, 0}, {1810, 500, 0}, {2000, 2450, 0}, {5210, 2100, 0}, {4750, 5100, 0},
     {3324, 3474, 10000}, 10000, 10000, 10000, 1422, 952, 787, 495, 324, 248}};
// The leading 24 is the structure's own size in bytes, as its first field requires.
constexpr COLORADJUSTMENT kColourAdjustment = {24, 0, 0, 10000, 10000, 10000, 0, 10000, 0, 0, 0, 0};

// The full-bleed page in pixels as seen in portrait; ComputeGeometry swaps the two for landscape.
constexpr LONG kFullBleedWidth = 1328;
constexpr LONG kFullBleedHeight = 2072;

void BuildFont(LOGFONTW& font, DWORD resolutionX, BYTE charSet, BYTE pitchAndFamily, const char16_t* face)
{
    font = {};
    // Rounds up: at 300 dots per inch, (3000 + 71) / 72 gives 42. The negative sign asks GDI for
    // the character height instead of the cell height.
    font.lfHeight = -static_cast<LONG>((resolutionX * 10 + 71) / 72);  // 10 points
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = charSet;
    font.lfOutPrecision = OUT_STRING_PRECIS;
    font.lfClipPrecision = CLIP_CHARACTER_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = pitchAndFamily;
    // Stops one short of the field's end, so the zero left by the clearing above always ends the
    // name.
    for (int i = 0; face[i] != 0 && i < LF_FACESIZE - 1; ++i) font.lfFaceName[i] = face[i];
}

// Checks a mark at each end and the size, so a block that is damaged at either end or is of
// another layout does not pass.
bool SameMarks(const CardPdev* pdev)
{
    return pdev->startMark == kPdevMark && pdev->endMark == kPdevMark && pdev->size == sizeof(CardPdev);
}

// The settings working copy of a new context: the printer's stored settings, with the
// application's DEVMODE merged in by the graphics driver's rules.
bool BuildSettings(CardPdev& pdev, const DEVMODEW* devmode, HANDLE printer)
{
    if (!settings::ReadStoredSettings(&pdev.settings, printer, pdev.printerName)) return false;
    // Without an application DEVMODE the stored settings stand alone, and that counts as success.
    if (devmode == nullptr) return true;
    DWORD bits = settings::ValidateDevMode(devmode, pdev.printerName);
    // Cleared before the merge, so from class 203 on MergeDevMode never sees this bit.
    if (settings::OsClass() >= 203) bits &= ~settings::kOtherPrinter;
    return settings::MergeDevMode(&pdev.settings, devmode, printer, pdev.printerName, bits,
                                  settings::MergeRules::GraphicsDriver) != FALSE;
}

// Needs the merged settings and must run before ComputeGeometry, which reads the orientation and
// resolutions set here.
void SetUpJob(CardPdev& pdev)
{
    const settings::CardDevMode& dm = pdev.settings.devmode;
    // Every value other than portrait counts as landscape, so later code has only two cases to
    // handle.
    pdev.orientation = dm.orientation == DMORIENT_PORTRAIT ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
    // A row number outside the table falls back to row 1. The comparison is unsigned, so a
    // negative number stored there also counts as too large.
    DWORD row = dm.resolution < static_cast<DWORD>(settings::ResolutionCount()) ? dm.resolution : 1;
    pdev.resolutionX = settings::ResolutionTable[row].x;
    pdev.resolutionY = settings::ResolutionTable[row].y;
    pdev.aspectXY = settings::ResolutionTable[row].diagonal;
    pdev.copyCount = dm.copies;
    pdev.outputCapacity = 0;  // until DrvEnableSurface gives the buffer
    pdev.surfaceKind = 1;
    pdev.colourMode = dm.pixelOrder == 0 ? kColourRGB : kColourBGR;
    static constexpr DWORD kStretchFlags[] = {0, 0x20, 0x40000, 0x80000};
    // Modes 0 to 3 pick a flag and any other mode adds none; 0x40 is always set. Mode 2, for
    // example, gives 0x40040.
    pdev.renderFlags = 0x40 | (dm.stretchMode < 4 ? kStretchFlags[dm.stretchMode] : 0);
}

}  // namespace

CardPdev* ValidPdev(DHPDEV handle)
{
    auto* pdev = reinterpret_cast<CardPdev*>(handle);
    if (pdev == nullptr || !SameMarks(pdev)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return pdev;
}

// A null surface becomes a null handle and so takes the same error path as a bad context.
CardPdev* ValidPdev(const SURFOBJ* surface)
{
    return ValidPdev(surface == nullptr ? nullptr : surface->dhpdev);
}

// Goes through the pointer, not the member, so `settingsPointer` must be set before anything calls
// this.
const settings::WorkingCopy& Settings(const CardPdev& pdev) { return *pdev.settingsPointer; }

// Works out the page as the application sees it, from settings that describe the card in portrait:
// landscape swaps both the sides and the resolutions. FillGdiInfo reports the result, so this has
// to run first.
void ComputeGeometry(CardPdev& pdev)
{
    const settings::CardDevMode& dm = Settings(pdev).devmode;
    const bool portrait = pdev.orientation == DMORIENT_PORTRAIT;
    PageGeometry& g = pdev.page;
    g.widthTenths = static_cast<LONG>(portrait ? dm.customWidth : dm.customLength);
    g.heightTenths = static_cast<LONG>(portrait ? dm.customLength : dm.customWidth);
    g.printableWidthTenths = g.widthTenths;
    g.printableHeightTenths = g.heightTenths;
    // Across the page is X in portrait and Y in landscape.
    const LONG across = static_cast<LONG>(portrait ? pdev.resolutionX : pdev.resolutionY);
    const LONG down = static_cast<LONG>(portrait ? pdev.resolutionY : pdev.resolutionX);
    // Sizes are in tenths of a millimetre and an inch has 254 of them: 856 tenths at 300 dots per
    // inch give 256800 / 254 = 1011 pixels. Multiplying before dividing keeps the precision.
    g.widthPixels = g.widthTenths * across / 254;
    g.heightPixels = g.heightTenths * down / 254;
    g.printableWidthPixels = across * g.printableWidthTenths / 254;
    g.printableHeightPixels = g.printableHeightTenths * down / 254;
    // Full bleed replaces only the pixel sizes. The sizes in tenths keep the card's own measure,
    // so the two no longer follow from each other through the resolution.
    if (dm.fullBleed != 0) {
        g.widthPixels = portrait ? kFullBleedWidth : kFullBleedHeight;
        g.heightPixels = portrait ? kFullBleedHeight : kFullBleedWidth;
        g.printableWidthPixels = g.widthPixels;
        g.printableHeightPixels = g.heightPixels;
    }
    g.left = 0;
    g.top = 0;

    LONG direction = portrait ? 0x11 : (dm.landscapeRotation == 1 ? 0x12 : 0x22);
    // One band at least and at most, aligned to 4 across and 1 down. The last value, 2, leaves bit
    // 0 clear, so this is not a banding surface.
    pdev.band = {1, 1, 4, 1, direction, 0, 0, 2};
}

void FillGdiInfo(const CardPdev& pdev, ULONG size, GDIINFO* out)
{
    if (out == nullptr) return;
    GDIINFO info = {};
    info.ulVersion = GDIINFO_VERSION;
    info.ulTechnology = DT_RASPRINTER;
    // Whole millimetres, rounded down: 856 tenths are reported as 85.
    info.ulHorzSize = static_cast<ULONG>(pdev.page.printableWidthTenths / 10);
    info.ulVertSize = static_cast<ULONG>(pdev.page.printableHeightTenths / 10);
    info.ulHorzRes = static_cast<ULONG>(pdev.page.printableWidthPixels);
    info.ulVertRes = static_cast<ULONG>(pdev.page.printableHeightPixels);
    info.cBitsPixel = 24;
    info.cPlanes = 1;
    info.ulNumColors = 0xFFFFFF;
    // Reads `pageOrientation`, whereas the page sizes were computed from `orientation`.
    // DrvEnablePDEV makes the two equal first, so sizes and resolutions agree.
    const bool portrait = pdev.pageOrientation == DMORIENT_PORTRAIT;
    info.ulLogPixelsX = portrait ? pdev.resolutionX : pdev.resolutionY;
    info.ulLogPixelsY = portrait ? pdev.resolutionY : pdev.resolutionX;
    info.ulAspectX = info.ulLogPixelsX;
    info.ulAspectY = info.ulLogPixelsY;
    info.ulAspectXY = pdev.aspectXY;
    info.xStyleStep = 1;
    info.yStyleStep = 1;
    info.denStyleStep = static_cast<LONG>(info.ulLogPixelsX / 50);
    info.ptlPhysOffset = {pdev.page.left, pdev.page.top};
    info.szlPhysSize = {pdev.page.widthPixels, pdev.page.heightPixels};
    info.ciDevice = pdev.deviceColour.ColorInfo;
    info.ulPrimaryOrder = PRIMARY_ORDER_ABC;
    info.ulHTPatternSize = pdev.deviceColour.HTPatternSize;
    info.ulHTOutputFormat = HT_FORMAT_24BPP;
    info.flHTFlags = HT_FLAG_HAS_BLACK_DYE;
    // `size` is the room at `out`. A shorter caller structure gets only the front part, and in a
    // longer one the rest is zero.
    std::memset(out, 0, size);
    std::memcpy(out, &info, std::min<size_t>(size, sizeof(info)));
}

void FillDevInfo(const CardPdev& pdev, ULONG size, DEVINFO* out)
{
    if (out == nullptr) return;
    DEVINFO info = {};
    info.flGraphicsCaps = GCAPS_HALFTONE | GCAPS_DONTJOURNAL;
    if (settings::OsClass() > 202) info.flGraphicsCaps |= GCAPS_BEZIERS | GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL;
    info.lfDefaultFont = pdev.fonts[kDefaultFont];
    info.lfAnsiVarFont = pdev.fonts[kVariableFont];
    info.lfAnsiFixFont = pdev.fonts[kFixedFont];
    info.iDitherFormat = BMF_24BPP;
    // The palette must already exist, which is why DrvEnablePDEV creates it before filling this
    // in.
    info.hpalDefault = pdev.palette;
    std::memset(out, 0, size);
    std::memcpy(out, &info, std::min<size_t>(size, sizeof(info)));
}

}  // namespace render

using namespace render;

DHPDEV DrvEnablePDEV(DEVMODEW* devmode, LPWSTR /*logicalAddress*/, ULONG patternCount, HSURF* patterns,
                     ULONG gdiInfoSize, GDIINFO* gdiInfo, ULONG devInfoSize, DEVINFO* devInfo, HDEV /*device*/,
                     LPWSTR /*deviceName*/, HANDLE printer)
{
    WCHAR name[settings::kNameChars] = {};
    if (!settings::QueryPrinter(printer, settings::PrinterQuery::PrinterName, name, sizeof(name))) return nullptr;

    // The block comes zeroed. Teardown relies on that: a work block or surface that was never
    // created is null and is passed over.
    auto* pdev = static_cast<CardPdev*>(GlobalAlloc(GPTR, sizeof(CardPdev)));
    if (pdev == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memcpy(pdev->printerName, name, sizeof(name));
    if (!BuildSettings(*pdev, devmode, printer)) {
        // GlobalFree may change the last error, so the reason for the failure is kept across it.
        DWORD error = GetLastError();
        GlobalFree(pdev);
        SetLastError(error);
        return nullptr;
    }
    // The marks go in only once the settings are complete, and ValidPdev accepts the context from
    // here on.
    pdev->size = sizeof(CardPdev);
    pdev->startMark = kPdevMark;
    pdev->endMark = kPdevMark;
    pdev->settingsPointer = &pdev->settings;

    SetUpJob(*pdev);
    pdev->printer = printer;
    pdev->pageOrientation = pdev->orientation;
    ComputeGeometry(*pdev);
    BuildFont(pdev->fonts[kDefaultFont], pdev->resolutionX, SHIFTJIS_CHARSET, 0x11, u"ＭＳ 明朝");
    BuildFont(pdev->fonts[kVariableFont], pdev->resolutionX, ANSI_CHARSET, 0x22, u"Helvetica");
    BuildFont(pdev->fonts[kFixedFont], pdev->resolutionX, ANSI_CHARSET, 0x31, u"Courier");
    // The palette's colour order follows the same setting as `colourMode`, so GDI and the
    // composition read the pixels alike.
    pdev->palette = EngCreatePalette(pdev->colourMode == kColourRGB ? PAL_RGB : PAL_BGR, 0, nullptr, 0, 0, 0);
    if (pdev->palette == nullptr) {
        GlobalFree(pdev);
        return nullptr;
    }
    pdev->deviceColour = kDeviceColour;
    pdev->colourAdjustment = kColourAdjustment;
    // Teardown frees the block through this pointer.
    pdev->self = pdev;
    pdev->outputSuppressed = 0;

    FillGdiInfo(*pdev, std::min<ULONG>(gdiInfoSize, sizeof(GDIINFO)), gdiInfo);
    FillDevInfo(*pdev, std::min<ULONG>(devInfoSize, sizeof(DEVINFO)), devInfo);
    if (patterns != nullptr)
        for (ULONG i = 0; i < patternCount; ++i) patterns[i] = nullptr;
    return reinterpret_cast<DHPDEV>(pdev);
}

VOID DrvCompletePDEV(DHPDEV context, HDEV device)
{
    // The engine's device handle is taken here; the one passed to DrvEnablePDEV is ignored.
    if (CardPdev* pdev = ValidPdev(context)) pdev->device = device;
}

VOID DrvDisablePDEV(DHPDEV context)
{
    CardPdev* pdev = ValidPdev(context);
    if (pdev == nullptr) return;
    if (pdev->palette != nullptr) EngDeletePalette(pdev->palette);
    // A surface GDI never disabled would keep the buffer: release it with the context.
    if (pdev->workBlock != nullptr) GlobalFree(pdev->workBlock);
    if (pdev->surface != nullptr) EngDeleteSurface(pdev->surface);
    std::memset(pdev, 0, sizeof(WORD));  // a stale handle no longer passes the check
    // `self` is still intact, because the line above clears only the two bytes of the start mark.
    GlobalFree(pdev->self);
}

// Both contexts must be valid before either is touched. The open page is then ended and the buffer
// flushed in the old context, so its records go out ahead of what the new one writes.
BOOL DrvResetPDEV(DHPDEV oldContext, DHPDEV newContext)
{
    CardPdev* oldPdev = ValidPdev(oldContext);
    CardPdev* newPdev = ValidPdev(newContext);
    if (oldPdev == nullptr || newPdev == nullptr) return FALSE;
    if (oldPdev->jobState & kPageOpen) {
        EndPageRecords(*oldPdev);
        oldPdev->jobState &= ~kPageOpen;
    }
    FlushOutput(*oldPdev);
    // The document goes on in the new context: it keeps the page count of the card sides, and
    // the duty to end the job even when no further page follows the reset.
    newPdev->pageNumber = oldPdev->pageNumber;
    newPdev->jobState |= oldPdev->jobState & (kJobOpen | kWriteFailed);
    // Goes with the write-failed flag copied above; without it the new context would report a
    // failure with no error code.
    newPdev->writeError = oldPdev->writeError;
    // The duty to end the job now lies with the new context alone, so the old one must not end it
    // as well.
    oldPdev->jobState &= ~kJobOpen;
    return TRUE;
}

PVOID DrvQueryFont(DHPDEV context, ULONG_PTR, ULONG, ULONG_PTR*)
{
    // Called only for its effect on the last error when the handle is bad; the answer is the same
    // either way.
    ValidPdev(context);
    return nullptr;  // no device fonts
}

PVOID DrvQueryFontTree(DHPDEV context, ULONG_PTR, ULONG, ULONG, ULONG_PTR*)
{
    ValidPdev(context);
    return nullptr;
}

LONG DrvQueryFontData(DHPDEV context, PVOID, ULONG, ULONG_PTR, PVOID, PVOID, ULONG)
{
    ValidPdev(context);
    // With no device fonts there is no glyph data to give, so every request is answered as an
    // error.
    return static_cast<LONG>(FD_ERROR);
}

ULONG DrvGetGlyphMode(DHPDEV, PVOID) { return FO_HGLYPHS; }
