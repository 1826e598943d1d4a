// The page surface: one 24-bit top-down bitmap five page-heights tall (the page and four
// page-high layers for text capture and composition), drawn as a single band, and the output
// buffer that lives as long as it.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "composition.h"
#include "pdev.h"

namespace render {

namespace {

// The hooked drawing operations: blits, stretching, text, paths, lines, fills and blends.
constexpr FLONG kSurfaceHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_PLGBLT | HOOK_TEXTOUT | HOOK_PAINT |
                                HOOK_STROKEPATH | HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_LINETO |
                                HOOK_COPYBITS | HOOK_STRETCHBLTROP | HOOK_TRANSPARENTBLT | HOOK_ALPHABLEND |
                                HOOK_GRADIENTFILL;
static_assert(kSurfaceHooks == 0x3A5FF);

constexpr ULONG kWhite = 0xFFFFFFFF;

// A scan line fills whole 32-bit words, so the band is the printable width widened to match.
void BandLayout(const CardPdev& pdev, LONG* stride, LONG* width, LONG* height)
{
    const LONG printableWidth = pdev.page.printableWidthPixels;
    *stride = (3 * printableWidth + 3) & ~3;
    *width = *stride / 3;
    *height = pdev.page.printableHeightPixels;
}

HSURF CreatePageBitmap(CardPdev& pdev)
{
    const LONG first = std::max<LONG>(pdev.band.minBands, 1);
    const LONG last = std::min<LONG>(pdev.band.maxBands, kMaxBands);
    for (LONG count = first; count <= last; ++count) {
        if (pdev.surfaceKind != 1 || (pdev.colourMode != kColourRGB && pdev.colourMode != kColourBGR)) break;
        LONG stride, width, height;
        BandLayout(pdev, &stride, &width, &height);
        SIZEL size = {width, kLayers * height};
        // Not zeroed: layer 0 is whitened before any page is drawn or composed, and the text
        // layers are read only where drawing whitened them first.
        HBITMAP bitmap = EngCreateBitmap(size, stride, BMF_24BPP, BMF_TOPDOWN | BMF_NOZEROINIT, nullptr);
        if (bitmap != nullptr) {
            pdev.stride = stride;
            pdev.bandWidth = width;
            pdev.bandHeight = height;
            pdev.bandCount = count;
            return reinterpret_cast<HSURF>(bitmap);
        }
    }
    return nullptr;
}

bool CreateSurface(CardPdev& pdev)
{
    HSURF surface = CreatePageBitmap(pdev);
    if (surface == nullptr) return false;
    if (!EngAssociateSurface(surface, pdev.device, kSurfaceHooks)) {
        EngDeleteSurface(surface);
        return false;
    }
    const bool banding = !(pdev.bandCount == 1 && (pdev.band.flags & 1) == 0);
    if (banding && !EngMarkBandingSurface(surface)) {
        EngDeleteSurface(surface);
        return false;
    }
    pdev.banding = banding ? 1 : 0;
    pdev.bandBits = nullptr;
    pdev.layerRect = {0, 0, pdev.bandWidth, pdev.bandHeight};
    std::fill(std::begin(pdev.layerRows), std::end(pdev.layerRows), RowSpan{0, 0});
    pdev.bands[0] = {0, 0, pdev.bandWidth, pdev.bandHeight, pdev.page.widthPixels, pdev.page.heightPixels,
                     pdev.stride, 1};
    pdev.bandCount = 1;
    // The memory may hold what an earlier surface left: a page composed before any page start
    // whitens it first.
    pdev.eraseDue = kEraseAll;
    pdev.surface = surface;
    return true;
}

void ReleaseSurface(CardPdev& pdev)
{
    if (pdev.surface != nullptr) EngDeleteSurface(pdev.surface);
    pdev.surface = nullptr;
    ReleaseWorkPlanes();
    if (pdev.workBlock != nullptr) GlobalFree(pdev.workBlock);
    pdev.workBlock = nullptr;
    pdev.outputCapacity = 0;
    pdev.outputFill = 0;
}

void Erase(CardPdev& pdev, RECTL rect)
{
    if (pdev.surface == nullptr) return;
    SURFOBJ* surface = EngLockSurface(pdev.surface);
    if (surface == nullptr) return;
    EngEraseSurface(surface, &rect, kWhite);
    EngUnlockSurface(surface);
}

}  // namespace

void EraseLayer0(CardPdev& pdev)
{
    Erase(pdev, pdev.layerRect);
    if (pdev.eraseDue == kEraseLayer0) pdev.eraseDue = kEraseNone;
}

void EraseAllLayers(CardPdev& pdev)
{
    Erase(pdev, pdev.layerRect);
    std::fill(std::begin(pdev.layerRows), std::end(pdev.layerRows), RowSpan{0, 0});
    pdev.eraseDue = kEraseNone;
}

void OpenLayerRows(CardPdev& pdev, int layer, LONG top, LONG bottom)
{
    top = std::max<LONG>(top, 0);
    bottom = std::min(bottom, pdev.bandHeight);
    if (layer < 1 || layer >= kLayers || top >= bottom) return;
    RowSpan& drawn = pdev.layerRows[layer];
    const LONG base = layer * pdev.bandHeight;
    auto whiten = [&](LONG from, LONG to) {
        if (from < to) Erase(pdev, {0, base + from, pdev.bandWidth, base + to});
    };
    if (drawn.top >= drawn.bottom) {
        whiten(top, bottom);
        drawn = {top, bottom};
        return;
    }
    // The span stays one run: rows between it and the new ones join it white.
    whiten(top, drawn.top);
    whiten(drawn.bottom, bottom);
    drawn = {std::min(top, drawn.top), std::max(bottom, drawn.bottom)};
}

void OpenSurfaceRows(CardPdev& pdev, LONG top, LONG bottom)
{
    for (int layer = 1; layer < kLayers; ++layer) {
        const LONG base = layer * pdev.bandHeight;
        OpenLayerRows(pdev, layer, top - base, bottom - base);
    }
}

void EraseDue(CardPdev& pdev)
{
    if (pdev.eraseDue == kEraseAll) EraseAllLayers(pdev);
    if (pdev.eraseDue == kEraseLayer0) EraseLayer0(pdev);
}

POINTL BandRelative(const CardPdev& pdev, POINTL point)
{
    if (point.x < 0 || point.y < 0) return point;
    return {point.x - pdev.bandOrigin.x, point.y - pdev.bandOrigin.y};
}

void SelectBand(CardPdev& pdev, LONG index)
{
    pdev.bandIndex = index;
    pdev.bandOrigin = {pdev.bands[index].x, pdev.bands[index].y};
}

}  // namespace render

using namespace render;

HSURF DrvEnableSurface(DHPDEV context)
{
    CardPdev* pdev = ValidPdev(context);
    if (pdev == nullptr) return nullptr;
    bool ok = pdev->surface != nullptr || CreateSurface(*pdev);
    if (ok && pdev->workBlock == nullptr) {
        pdev->workBlock = static_cast<BYTE*>(GlobalAlloc(GPTR, kOutputRegion));
        ok = pdev->workBlock != nullptr;
        // The capacity exists only with the buffer: nothing is ever copied into a buffer that
        // has not been allocated.
        pdev->outputCapacity = ok ? kOutputCapacity : 0;
        pdev->outputFill = 0;
    }
    if (!ok) {
        ReleaseSurface(*pdev);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    CheckPrintProcessor(*pdev);
    return pdev->surface;
}

VOID DrvDisableSurface(DHPDEV context)
{
    CardPdev* pdev = ValidPdev(context);
    if (pdev == nullptr) return;
    ReleaseSurface(*pdev);
}
