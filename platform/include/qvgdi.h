// Test-bench view of the graphics engine (not a Windows interface): devices that a host binds to
// a driver's device context, a record of the engine calls drivers make, injected failures and
// what the engine knows about its surfaces and palettes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "winddi.h"

// A device as GDI keeps one per device context: surfaces associated with it report its driver
// context in SURFOBJ.dhpdev.
QVCPP HDEV QvGdiCreateDevice();
QVCPP void QvGdiBindDevice(HDEV device, DHPDEV context);
QVCPP void QvGdiDeleteDevice(HDEV device);

// Recording mode: every engine call, in order, with its main arguments in `detail`.
struct QvGdiCall {
    std::string function;  // "EngCreateBitmap", "EngEraseSurface", ...
    std::string detail;
};
QVCPP void QvGdiSetRecording(bool on);
QVCPP std::vector<QvGdiCall> QvGdiCalls();
QVCPP void QvGdiClearCalls();

// The next call of the named engine function fails (returns its failure value).
QVCPP void QvGdiFailNext(const std::string& function);
QVCPP void QvGdiClearFailures();

struct QvGdiSurfaceInfo {
    HDEV device;
    FLONG hooks;
    bool banding;
    SIZEL size;
    LONG lineBytes;
    ULONG format;
    FLONG flags;
};
// False for a handle that is not a live surface.
QVCPP bool QvGdiGetSurfaceInfo(HSURF surface, QvGdiSurfaceInfo* info);
// The palette's mode (PAL_RGB, PAL_BGR, ...), 0 for a handle that is not a live palette.
QVCPP ULONG QvGdiPaletteMode(HPALETTE palette);
// Surfaces and palettes not yet deleted, to catch a driver that leaks them.
QVCPP int QvGdiLiveObjects();

// ---- drawing objects -----------------------------------------------------------------------------
// What GDI builds for a drawing call (clip, brush, colour translation, path, font, string), for a
// host or a test calling a driver's drawing entry points as GDI does. Each is the engine's own,
// released with QvGdiDeleteObject.

// No rectangle: no clipping; one: that rectangle; more: their union (they must not overlap).
QVCPP CLIPOBJ* QvGdiNewClip(const std::vector<RECTL>& rects);
// A solid brush of a colour index of the target surface.
QVCPP BRUSHOBJ* QvGdiNewBrush(ULONG solidColor);
// A pattern brush: the 24-bit pixels of `pattern`, repeated from the brush origin.
QVCPP BRUSHOBJ* QvGdiNewPatternBrush(SURFOBJ* pattern);
// Colour translation between 24-bit orders: trivial, or red and blue bytes exchanged.
QVCPP XLATEOBJ* QvGdiNewXlate(bool swapRedBlue);
struct QvGdiFigure {
    std::vector<POINTFIX> points;  // 28.4 fixed point device coordinates
    bool closed = false;
    bool beziers = false;  // after the first point, points come in threes (control, control, end)
};
QVCPP PATHOBJ* QvGdiNewPath(const std::vector<QvGdiFigure>& figures);
// A font realised for the device; its glyph handles are the UTF-16 code units.
QVCPP FONTOBJ* QvGdiNewFont(const LOGFONTW& font);
// The glyphs of `text` in `font`, the first with its baseline origin at `origin`; `advances`
// (one per character) replaces the font's own spacing.
QVCPP STROBJ* QvGdiNewString(FONTOBJ* font, std::u16string_view text, POINTL origin,
                             const std::vector<LONG>* advances = nullptr);
// The font's ascent, descent and the string's advance width, as GetTextExtentPoint measures.
QVCPP SIZE QvGdiMeasure(FONTOBJ* font, std::u16string_view text, LONG* ascent = nullptr);
QVCPP void QvGdiDeleteObject(const void* object);
