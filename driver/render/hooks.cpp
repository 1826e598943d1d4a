// The drawing hooks: the driver draws nothing itself. Each hook checks the context, skips bands
// that are not drawn, makes brush, dither and halftone origins band-relative, puts in the colour
// adjustment and stretch mode the settings ask for, and hands the call to the engine.
#include "hooks.h"

#include <algorithm>

namespace render {

namespace {

// Stretch mode setting from the render flags: 0 none, 1 the caller's, 2 halftone, 3 colour on colour.
int StretchSetting(const CardPdev& pdev)
{
    // The bits are tested from the strongest down, so when several are set the first match
    // decides: 0x40020 gives 2, and adding 0x80000 turns that into 3.
    if (pdev.renderFlags & 0x80000) return 3;
    if (pdev.renderFlags & 0x40000) return 2;
    if (pdev.renderFlags & 0x20) return 1;
    return 0;
}

// Only settings 2 and 3 override the caller. Settings 0 and 1 both fall to the default and keep
// the caller's mode, unlike PlgMode, which tells them apart.
ULONG StretchMode(const CardPdev& pdev, ULONG callerMode)
{
    switch (StretchSetting(pdev)) {
        case 2:
            return HALFTONE;
        case 3:
            return COLORONCOLOR;
        default:
            return callerMode;
    }
}

// Parallelogram blits keep the caller's mode only under setting 1. Settings 0, 2 and 3 all become
// HALFTONE, so even a colour on colour setting has no effect here.
ULONG PlgMode(const CardPdev& pdev, ULONG callerMode)
{
    return StretchSetting(pdev) == 1 ? callerMode : HALFTONE;
}

// An adjustment supplied by the caller wins; the context's own one fills in only for a null
// pointer and only with flag 0x40 set. The result may point into pdev, so it is borrowed and must
// not be freed.
COLORADJUSTMENT* Adjustment(CardPdev& pdev, COLORADJUSTMENT* caller)
{
    if (caller != nullptr || !(pdev.renderFlags & 0x40)) return caller;
    return &pdev.colourAdjustment;
}

// A band-relative copy of an origin; a null origin stays null.
struct Origin {
    // Declared before the pointer because members are initialised in this order. The pointer
    // refers to this very member, so an Origin has to stay in scope until the engine call returns,
    // and a copy of it would still point at the first object.
    POINTL value;
    POINTL* pointer;
    Origin(const CardPdev& pdev, const POINTL* origin)
        : value(origin != nullptr ? BandRelative(pdev, *origin) : POINTL{0, 0}),
          pointer(origin != nullptr ? &value : nullptr)
    {
    }
};

}  // namespace

CardPdev* HookContext(const SURFOBJ* surface)
{
    // An unknown surface is not an error for a hook: the engine simply draws.
    DWORD error = GetLastError();
    // The lookup may change the thread's last error, hence the save and restore around it. Null
    // tells each hook to pass its arguments to the engine untouched.
    CardPdev* pdev = ValidPdev(surface);
    SetLastError(error);
    return pdev;
}

bool BandActive(const CardPdev& pdev)
{
    // The range test has to come before the array access, since an index outside 0..kMaxBands-1
    // simply means no active band. Bit 0 of the band's flags marks it as drawn. Hooks answer TRUE
    // for an inactive band, so the caller sees a success with nothing drawn.
    return pdev.bandIndex >= 0 && pdev.bandIndex < kMaxBands && (pdev.bands[pdev.bandIndex].flags & 1) != 0;
}

// Works out which surface rows a call can touch and opens them before the engine draws. The range
// starts as all layers and is narrowed by the bounds and the clip; a null for either leaves it
// wider, never narrower. With a bandHeight of 1000, bounds of 1200..1300 open rows 1199..1301.
void OpenRowsFor(CardPdev& pdev, const SURFOBJ* target, const CLIPOBJ* clip, const RECTL* bounds, const SURFOBJ* source)
{
    // Drawing to some other surface needs no rows here. The null test on pdev.surface keeps a
    // target with a null handle from matching a context that has no surface yet.
    if (target == nullptr || target->hsurf != pdev.surface || pdev.surface == nullptr) return;
    // 64-bit arithmetic, so that the extra row on each side cannot overflow when a caller passes
    // coordinates at the limits of LONG.
    LONGLONG top = 0, bottom = LONGLONG{kLayers} * pdev.bandHeight;
    // When the surface is copied onto itself, the rows read can lie far from the target rectangle.
    // Neither bounds nor clip describes them, so the full range is kept.
    if (source == nullptr || source->hsurf != pdev.surface) {
        // A row more on each side: an edge pixel of a stretch or a line may round either way.
        if (bounds != nullptr) {
            // min and max put an inverted rectangle in order first; the outer max and min keep the
            // result within the surface.
            top = std::max<LONGLONG>(top, LONGLONG{std::min(bounds->top, bounds->bottom)} - 1);
            bottom = std::min<LONGLONG>(bottom, LONGLONG{std::max(bounds->top, bounds->bottom)} + 1);
        }
        // A trivial clip object means that no clipping applies, so its bounds are not used to
        // narrow the range.
        if (clip != nullptr && clip->iDComplexity != DC_TRIVIAL) {
            top = std::max<LONGLONG>(top, LONGLONG{clip->rclBounds.top} - 1);
            bottom = std::min<LONGLONG>(bottom, LONGLONG{clip->rclBounds.bottom} + 1);
        }
    }
    // Layer 0 is whitened at every page start anyway.
    if (bottom <= pdev.bandHeight || top >= bottom) return;
    // Both ends were clamped to the surface's rows above, so narrowing them back to LONG loses
    // nothing as long as the surface height itself fits.
    OpenSurfaceRows(pdev, static_cast<LONG>(top), static_cast<LONG>(bottom));
}

}  // namespace render

using namespace render;

BOOL DrvBitBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* targetRect,
               POINTL* sourcePoint, POINTL* maskPoint, BRUSHOBJ* brush, POINTL* brushOrigin, ROP4 rop4)
{
    CardPdev* pdev = HookContext(target);
    if (pdev == nullptr)
        return EngBitBlt(target, source, mask, clip, xlate, targetRect, sourcePoint, maskPoint, brush, brushOrigin,
                         rop4);
    // This test comes before OpenRowsFor, so a skipped band opens no rows either.
    if (!BandActive(*pdev)) return TRUE;
    OpenRowsFor(*pdev, target, clip, targetRect, source);
    Origin origin(*pdev, brushOrigin);
    return EngBitBlt(target, source, mask, clip, xlate, targetRect, sourcePoint, maskPoint, brush, origin.pointer,
                     rop4);
}

BOOL DrvStretchBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                   COLORADJUSTMENT* adjustment, POINTL* halftoneOrigin, RECTL* targetRect, RECTL* sourceRect,
                   POINTL* maskPoint, ULONG mode)
{
    CardPdev* pdev = HookContext(target);
    if (pdev == nullptr)
        return EngStretchBlt(target, source, mask, clip, xlate, adjustment, halftoneOrigin, targetRect, sourceRect,
                             maskPoint, mode);
    if (!BandActive(*pdev)) return TRUE;
    OpenRowsFor(*pdev, target, clip, targetRect, source);
    Origin origin(*pdev, halftoneOrigin);
    return EngStretchBlt(target, source, mask, clip, xlate, Adjustment(*pdev, adjustment), origin.pointer, targetRect,
                         sourceRect, maskPoint, StretchMode(*pdev, mode));
}

BOOL DrvStretchBltROP(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                      COLORADJUSTMENT* adjustment, POINTL* halftoneOrigin, RECTL* targetRect, RECTL* sourceRect,
                      POINTL* maskPoint, ULONG mode, BRUSHOBJ* brush, ROP4 rop4)
{
    CardPdev* pdev = HookContext(target);
    if (pdev == nullptr)
        return EngStretchBltROP(target, source, mask, clip, xlate, adjustment, halftoneOrigin, targetRect, sourceRect,
                                maskPoint, mode, brush, rop4);
    if (!BandActive(*pdev)) return TRUE;
    OpenRowsFor(*pdev, target, clip, targetRect, source);
    Origin origin(*pdev, halftoneOrigin);
    // The caller's colour adjustment goes through as it came; only the origin and the stretch mode
    // are replaced.
    return EngStretchBltROP(target, source, mask, clip, xlate, adjustment, origin.pointer, targetRect, sourceRect,
                            maskPoint, StretchMode(*pdev, mode), brush, rop4);
}

BOOL DrvCopyBits(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* targetRect,
                 POINTL* sourcePoint)
{
    CardPdev* pdev = HookContext(target);
    if (pdev == nullptr) return EngCopyBits(target, source, clip, xlate, targetRect, sourcePoint);
    if (!BandActive(*pdev)) return TRUE;
    OpenRowsFor(*pdev, target, clip, targetRect, source);
    // A plain copy carries no stretch mode of its own, so settings 0 and 1 have nothing to apply
    // and stay a copy. Only 2 and 3 turn it into a stretch.
    int setting = StretchSetting(*pdev);
    if (targetRect == nullptr || sourcePoint == nullptr || source == nullptr || (setting != 2 && setting != 3))
        return EngCopyBits(target, source, clip, xlate, targetRect, sourcePoint);
    // The copy becomes a stretch of the same size. Both edges are clipped against the source
    // (a source point left of or above it moves the target's left or top edge too); a
    // rectangle given inverted is taken in order, never as a mirror.
    RECTL to = {std::min(targetRect->left, targetRect->right), std::min(targetRect->top, targetRect->bottom),
                std::max(targetRect->left, targetRect->right), std::max(targetRect->top, targetRect->bottom)};
    // Widened to 64 bits because the subtractions and sums below could overflow LONG.
    LONGLONG sx = sourcePoint->x, sy = sourcePoint->y;
    LONGLONG left = to.left, top = to.top, right = to.right, bottom = to.bottom;
    // With a target of 100..200 and sx of -10, left becomes 110 and sx 0, leaving a width of 90.
    if (sx < 0) left -= sx, sx = 0;
    if (sy < 0) top -= sy, sy = 0;
    LONGLONG width = right - left, height = bottom - top;
    // Continuing that example, a source 50 pixels wide cuts the width to 50, so the target ends at
    // 160.
    width = std::min<LONGLONG>(width, source->sizlBitmap.cx - sx);
    height = std::min<LONGLONG>(height, source->sizlBitmap.cy - sy);
    // No overlap with the source is a success with nothing to draw.
    if (width <= 0 || height <= 0) return TRUE;
    // A positive width and height put left and top below the original right and bottom, so these
    // casts stay in range.
    RECTL target2 = {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(left + width),
                     static_cast<LONG>(top + height)};
    RECTL from = {static_cast<LONG>(sx), static_cast<LONG>(sy), static_cast<LONG>(sx + width),
                  static_cast<LONG>(sy + height)};
    // A copy has no halftone origin to convert, so the point 0,0 is made band-relative instead.
    POINTL origin = BandRelative(*pdev, {0, 0});
    return EngStretchBlt(target, source, nullptr, clip, xlate, &pdev->colourAdjustment, &origin, &target2, &from,
                         nullptr, setting == 2 ? HALFTONE : COLORONCOLOR);
}

BOOL DrvPlgBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
               COLORADJUSTMENT* adjustment, POINTL* brushOrigin, POINTFIX* corners, RECTL* sourceRect,
               POINTL* maskPoint, ULONG mode)
{
    CardPdev* pdev = HookContext(target);
    if (pdev == nullptr)
        return EngPlgBlt(target, source, mask, clip, xlate, adjustment, brushOrigin, corners, sourceRect, maskPoint,
                         mode);
    if (!BandActive(*pdev)) return TRUE;
    // The corners are not examined for a row range: null bounds leave the clip alone to narrow it,
    // and a trivial clip opens all layers.
    OpenRowsFor(*pdev, target, clip, nullptr, source);
    Origin origin(*pdev, brushOrigin);
    return EngPlgBlt(target, source, mask, clip, xlate, Adjustment(*pdev, adjustment), origin.pointer, corners,
                     sourceRect, maskPoint, PlgMode(*pdev, mode));
}

BOOL DrvAlphaBlend(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* targetRect,
                   RECTL* sourceRect, BLENDOBJ* blend)
{
    // There is no origin or mode to replace, so known and unknown surfaces share one engine call
    // with the caller's arguments.
    CardPdev* pdev = HookContext(target);
    if (pdev != nullptr && !BandActive(*pdev)) return TRUE;
    if (pdev != nullptr) OpenRowsFor(*pdev, target, clip, targetRect, source);
    return EngAlphaBlend(target, source, clip, xlate, targetRect, sourceRect, blend);
}

BOOL DrvGradientFill(SURFOBJ* target, CLIPOBJ* clip, XLATEOBJ* xlate, TRIVERTEX* vertices, ULONG vertexCount,
                     PVOID mesh, ULONG meshCount, RECTL* extents, POINTL* ditherOrigin, ULONG mode)
{
    CardPdev* pdev = HookContext(target);
    if (pdev == nullptr)
        return EngGradientFill(target, clip, xlate, vertices, vertexCount, mesh, meshCount, extents, ditherOrigin,
                               mode);
    if (!BandActive(*pdev)) return TRUE;
    // No source is involved; the extents rectangle serves as the bounds.
    OpenRowsFor(*pdev, target, clip, extents);
    Origin origin(*pdev, ditherOrigin);
    return EngGradientFill(target, clip, xlate, vertices, vertexCount, mesh, meshCount, extents, origin.pointer, mode);
}

BOOL DrvTransparentBlt(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* targetRect,
                       RECTL* sourceRect, ULONG transparentColor, ULONG reserved)
{
    CardPdev* pdev = HookContext(target);
    if (pdev != nullptr && !BandActive(*pdev)) return TRUE;
    if (pdev != nullptr) OpenRowsFor(*pdev, target, clip, targetRect, source);
    return EngTransparentBlt(target, source, clip, xlate, targetRect, sourceRect, transparentColor, reserved);
}

BOOL DrvPaint(SURFOBJ* target, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix)
{
    CardPdev* pdev = HookContext(target);
    if (pdev == nullptr) return EngPaint(target, clip, brush, brushOrigin, mix);
    if (!BandActive(*pdev)) return TRUE;
    // A paint has no rectangle of its own: the clip region is the area filled, so it alone limits
    // the rows.
    OpenRowsFor(*pdev, target, clip, nullptr);
    Origin origin(*pdev, brushOrigin);
    return EngPaint(target, clip, brush, origin.pointer, mix);
}

BOOL DrvFillPath(SURFOBJ* target, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix,
                 FLONG options)
{
    CardPdev* pdev = HookContext(target);
    if (pdev == nullptr) return EngFillPath(target, path, clip, brush, brushOrigin, mix, options);
    if (!BandActive(*pdev)) return TRUE;
    // The path's extent is not queried; the rows come from the clip, which may open more than the
    // path covers.
    OpenRowsFor(*pdev, target, clip, nullptr);
    Origin origin(*pdev, brushOrigin);
    return EngFillPath(target, path, clip, brush, origin.pointer, mix, options);
}

BOOL DrvStrokePath(SURFOBJ* target, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* transform, BRUSHOBJ* brush,
                   POINTL* brushOrigin, LINEATTRS* line, MIX mix)
{
    CardPdev* pdev = HookContext(target);
    if (pdev == nullptr) return EngStrokePath(target, path, clip, transform, brush, brushOrigin, line, mix);
    if (!BandActive(*pdev)) return TRUE;
    // As for fills, only the clip limits the rows, so the width of the line needs no allowance
    // here.
    OpenRowsFor(*pdev, target, clip, nullptr);
    Origin origin(*pdev, brushOrigin);
    return EngStrokePath(target, path, clip, transform, brush, origin.pointer, line, mix);
}

BOOL DrvStrokeAndFillPath(SURFOBJ* target, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* transform, BRUSHOBJ* strokeBrush,
                          LINEATTRS* line, BRUSHOBJ* fillBrush, POINTL* brushOrigin, MIX fillMix, FLONG options)
{
    CardPdev* pdev = HookContext(target);
    if (pdev == nullptr)
        return EngStrokeAndFillPath(target, path, clip, transform, strokeBrush, line, fillBrush, brushOrigin, fillMix,
                                    options);
    if (!BandActive(*pdev)) return TRUE;
    OpenRowsFor(*pdev, target, clip, nullptr);
    Origin origin(*pdev, brushOrigin);
    return EngStrokeAndFillPath(target, path, clip, transform, strokeBrush, line, fillBrush, origin.pointer, fillMix,
                                options);
}

BOOL DrvLineTo(SURFOBJ* target, CLIPOBJ* clip, BRUSHOBJ* brush, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* bounds,
               MIX mix)
{
    CardPdev* pdev = HookContext(target);
    if (pdev != nullptr && !BandActive(*pdev)) return TRUE;
    if (pdev != nullptr) {
        // Rows come from the end points, not from the bounds argument, which only goes on to the
        // engine. A horizontal line at y 1500 has equal top and bottom, yet the extra row on each
        // side makes it 1499..1501, so the range is not empty.
        const RECTL line = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
        OpenRowsFor(*pdev, target, clip, &line);
    }
    return EngLineTo(target, clip, brush, x1, y1, x2, y2, bounds, mix);
}
