// Test-bench view of the graphics engine (not a Windows interface): devices that a host binds to
// a driver's device context, a record of the engine calls drivers make, injected failures and
// what the engine knows about its surfaces and palettes.
#pragma once

#include <string>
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
