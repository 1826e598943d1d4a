// Graphics driver interface records. Only what the settings block and its users need so far:
// the halftone device information a printer driver hands to GDI.
#pragma once

#include <cstddef>

#include "windef.h"
#include "wingdi.h"

typedef LONG LDECI4;

typedef struct _CIECHROMA {
    LDECI4 x;
    LDECI4 y;
    LDECI4 Y;
} CIECHROMA;

typedef struct _COLORINFO {
    CIECHROMA Red;
    CIECHROMA Green;
    CIECHROMA Blue;
    CIECHROMA Cyan;
    CIECHROMA Magenta;
    CIECHROMA Yellow;
    CIECHROMA AlignmentWhite;
    LDECI4 RedGamma;
    LDECI4 GreenGamma;
    LDECI4 BlueGamma;
    LDECI4 MagentaInCyanDye;
    LDECI4 YellowInCyanDye;
    LDECI4 CyanInMagentaDye;
    LDECI4 YellowInMagentaDye;
    LDECI4 CyanInYellowDye;
    LDECI4 MagentaInYellowDye;
} COLORINFO, *PCOLORINFO;

typedef struct _DEVHTINFO {
    DWORD HTFlags;
    DWORD HTPatternSize;
    DWORD DevPelsDPI;
    COLORINFO ColorInfo;
} DEVHTINFO, *PDEVHTINFO;

static_assert(sizeof(COLORINFO) == 120, "COLORINFO is 120 bytes");
static_assert(sizeof(DEVHTINFO) == 132 && offsetof(DEVHTINFO, ColorInfo) == 12, "DEVHTINFO is 132 bytes");

// ---- the graphics engine and driver interface ----------------------------------------------------
// Handles of the engine's objects and the driver's own device context.
struct HSURF__;
typedef HSURF__* HSURF;
struct HDEV__;
typedef HDEV__* HDEV;
struct DHPDEV__;
typedef DHPDEV__* DHPDEV;
struct DHSURF__;
typedef DHSURF__* DHSURF;
typedef ULONG FLONG;
typedef LONG FIX;
typedef PVOID PFN;

// Engine versions a driver may be enabled by.
#define DDI_DRIVER_VERSION_NT4 0x00020000
#define DDI_DRIVER_VERSION_NT5 0x00030000
#define DDI_DRIVER_VERSION_NT5_01 0x00030100
#define DDI_DRIVER_VERSION_NT5_01_SP1 0x00030101

typedef struct _DRVFN {
    ULONG iFunc;
    PFN pfn;
} DRVFN, *PDRVFN;

typedef struct tagDRVENABLEDATA {
    ULONG iDriverVersion;
    ULONG c;
    DRVFN* pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;
static_assert(sizeof(DRVFN) == 16 && sizeof(DRVENABLEDATA) == 16, "DRVFN and DRVENABLEDATA on x64");

// Function indexes of the driver's table.
#define INDEX_DrvEnablePDEV 0L
#define INDEX_DrvCompletePDEV 1L
#define INDEX_DrvDisablePDEV 2L
#define INDEX_DrvEnableSurface 3L
#define INDEX_DrvDisableSurface 4L
#define INDEX_DrvResetPDEV 7L
#define INDEX_DrvDisableDriver 8L
#define INDEX_DrvStrokePath 14L
#define INDEX_DrvFillPath 15L
#define INDEX_DrvStrokeAndFillPath 16L
#define INDEX_DrvPaint 17L
#define INDEX_DrvBitBlt 18L
#define INDEX_DrvCopyBits 19L
#define INDEX_DrvStretchBlt 20L
#define INDEX_DrvTextOut 23L
#define INDEX_DrvEscape 24L
#define INDEX_DrvQueryFont 26L
#define INDEX_DrvQueryFontTree 27L
#define INDEX_DrvQueryFontData 28L
#define INDEX_DrvLineTo 31L
#define INDEX_DrvSendPage 32L
#define INDEX_DrvStartPage 33L
#define INDEX_DrvEndDoc 34L
#define INDEX_DrvStartDoc 35L
#define INDEX_DrvGetGlyphMode 37L
#define INDEX_DrvSynchronize 38L
#define INDEX_DrvStartBanding 57L
#define INDEX_DrvNextBand 58L
#define INDEX_DrvGradientFill 68L
#define INDEX_DrvStretchBltROP 69L
#define INDEX_DrvPlgBlt 70L
#define INDEX_DrvAlphaBlend 71L
#define INDEX_DrvTransparentBlt 74L
#define INDEX_DrvSynchronizeSurface 88L

#define DRVQUERY_USERMODE 1
#define FO_HGLYPHS 1L
#define FD_ERROR 0xFFFFFFFF
#define ED_ABORTDOC 1

// Surfaces.
typedef struct _SURFOBJ {
    DHSURF dhsurf;
    HSURF hsurf;
    DHPDEV dhpdev;
    HDEV hdev;
    SIZEL sizlBitmap;
    ULONG cjBits;
    PVOID pvBits;
    PVOID pvScan0;
    LONG lDelta;
    ULONG iUniq;
    ULONG iBitmapFormat;
    USHORT iType;
    USHORT fjBitmap;
} SURFOBJ, *PSURFOBJ;
static_assert(sizeof(SURFOBJ) == 80 && offsetof(SURFOBJ, dhpdev) == 16 && offsetof(SURFOBJ, pvBits) == 48 &&
                  offsetof(SURFOBJ, lDelta) == 64 && offsetof(SURFOBJ, iType) == 76,
              "SURFOBJ on x64");

#define STYPE_BITMAP 0L
#define STYPE_DEVICE 1L
#define STYPE_DEVBITMAP 3L

#define BMF_1BPP 1L
#define BMF_4BPP 2L
#define BMF_8BPP 3L
#define BMF_16BPP 4L
#define BMF_24BPP 5L
#define BMF_32BPP 6L
#define BMF_TOPDOWN 0x0001
#define BMF_NOZEROINIT 0x0002

#define HOOK_BITBLT 0x00000001
#define HOOK_STRETCHBLT 0x00000002
#define HOOK_PLGBLT 0x00000004
#define HOOK_TEXTOUT 0x00000008
#define HOOK_PAINT 0x00000010
#define HOOK_STROKEPATH 0x00000020
#define HOOK_FILLPATH 0x00000040
#define HOOK_STROKEANDFILLPATH 0x00000080
#define HOOK_LINETO 0x00000100
#define HOOK_COPYBITS 0x00000400
#define HOOK_MOVEPANNING 0x00000800
#define HOOK_SYNCHRONIZE 0x00001000
#define HOOK_STRETCHBLTROP 0x00002000
#define HOOK_SYNCHRONIZEACCESS 0x00004000
#define HOOK_TRANSPARENTBLT 0x00008000
#define HOOK_ALPHABLEND 0x00010000
#define HOOK_GRADIENTFILL 0x00020000

// Palettes.
#define PAL_INDEXED 0x00000001
#define PAL_BITFIELDS 0x00000002
#define PAL_RGB 0x00000004
#define PAL_BGR 0x00000008

// Device capabilities a driver reports.
typedef struct _GDIINFO {
    ULONG ulVersion;
    ULONG ulTechnology;
    ULONG ulHorzSize;
    ULONG ulVertSize;
    ULONG ulHorzRes;
    ULONG ulVertRes;
    ULONG cBitsPixel;
    ULONG cPlanes;
    ULONG ulNumColors;
    ULONG flRaster;
    ULONG ulLogPixelsX;
    ULONG ulLogPixelsY;
    ULONG flTextCaps;
    ULONG ulDACRed;
    ULONG ulDACGreen;
    ULONG ulDACBlue;
    ULONG ulAspectX;
    ULONG ulAspectY;
    ULONG ulAspectXY;
    LONG xStyleStep;
    LONG yStyleStep;
    LONG denStyleStep;
    POINTL ptlPhysOffset;
    SIZEL szlPhysSize;
    ULONG ulNumPalReg;
    COLORINFO ciDevice;
    ULONG ulDevicePelsDPI;
    ULONG ulPrimaryOrder;
    ULONG ulHTPatternSize;
    ULONG ulHTOutputFormat;
    ULONG flHTFlags;
    ULONG ulVRefresh;
    ULONG ulBltAlignment;
    ULONG ulPanningHorzRes;
    ULONG ulPanningVertRes;
    ULONG xPanningAlignment;
    ULONG yPanningAlignment;
    ULONG cxHTPat;
    ULONG cyHTPat;
    LPBYTE pHTPatA;
    LPBYTE pHTPatB;
    LPBYTE pHTPatC;
    ULONG flShadeBlend;
    ULONG ulPhysicalPixelCharacteristics;
    ULONG ulPhysicalPixelGamma;
} GDIINFO, *PGDIINFO;
static_assert(sizeof(GDIINFO) == 320 && offsetof(GDIINFO, ptlPhysOffset) == 88 &&
                  offsetof(GDIINFO, ciDevice) == 108 && offsetof(GDIINFO, flHTFlags) == 244 &&
                  offsetof(GDIINFO, pHTPatA) == 280,
              "GDIINFO on x64");

#define GDIINFO_VERSION 0x0400
#define PRIMARY_ORDER_ABC 0
#define HT_FORMAT_24BPP 6
#define HT_FLAG_HAS_BLACK_DYE 0x00000002

typedef struct tagDEVINFO {
    FLONG flGraphicsCaps;
    LOGFONTW lfDefaultFont;
    LOGFONTW lfAnsiVarFont;
    LOGFONTW lfAnsiFixFont;
    ULONG cFonts;
    ULONG iDitherFormat;
    USHORT cxDither;
    USHORT cyDither;
    HPALETTE hpalDefault;
    FLONG flGraphicsCaps2;
} DEVINFO, *PDEVINFO;
static_assert(sizeof(DEVINFO) == 312 && offsetof(DEVINFO, cFonts) == 280 && offsetof(DEVINFO, hpalDefault) == 296,
              "DEVINFO on x64");

#define GCAPS_BEZIERS 0x00000001
#define GCAPS_ALTERNATEFILL 0x00000004
#define GCAPS_WINDINGFILL 0x00000008
#define GCAPS_HALFTONE 0x00000010
#define GCAPS_DONTJOURNAL 0x00002000

// Engine services a driver calls.
QVAPI HPALETTE EngCreatePalette(ULONG mode, ULONG colors, ULONG* table, FLONG red, FLONG green, FLONG blue);
QVAPI BOOL EngDeletePalette(HPALETTE palette);
// A bitmap of `size`, `lineBytes` bytes per scan line; with no bits given the engine allocates them
// (zeroed unless BMF_NOZEROINIT).
QVAPI HBITMAP EngCreateBitmap(SIZEL size, LONG lineBytes, ULONG format, FLONG flags, PVOID bits);
QVAPI BOOL EngDeleteSurface(HSURF surface);
QVAPI BOOL EngAssociateSurface(HSURF surface, HDEV device, FLONG hooks);
QVAPI BOOL EngMarkBandingSurface(HSURF surface);
QVAPI SURFOBJ* EngLockSurface(HSURF surface);
QVAPI VOID EngUnlockSurface(SURFOBJ* surface);
// Fills `rect` (clipped to the surface) with the colour index `color` in the surface's format.
QVAPI BOOL EngEraseSurface(SURFOBJ* surface, RECTL* rect, ULONG color);

// Driver entry points as the engine calls them.
typedef BOOL (*PFN_DrvEnableDriver)(ULONG engineVersion, ULONG size, DRVENABLEDATA* data);
typedef BOOL (*PFN_DrvQueryDriverInfo)(DWORD mode, PVOID buffer, DWORD size, PDWORD needed);
typedef VOID (*PFN_DrvDisableDriver)(VOID);
typedef DHPDEV (*PFN_DrvEnablePDEV)(DEVMODEW* devmode, LPWSTR logicalAddress, ULONG patternCount, HSURF* patterns,
                                    ULONG gdiInfoSize, GDIINFO* gdiInfo, ULONG devInfoSize, DEVINFO* devInfo,
                                    HDEV device, LPWSTR deviceName, HANDLE printer);
typedef VOID (*PFN_DrvCompletePDEV)(DHPDEV context, HDEV device);
typedef VOID (*PFN_DrvDisablePDEV)(DHPDEV context);
typedef BOOL (*PFN_DrvResetPDEV)(DHPDEV oldContext, DHPDEV newContext);
typedef HSURF (*PFN_DrvEnableSurface)(DHPDEV context);
typedef VOID (*PFN_DrvDisableSurface)(DHPDEV context);
typedef BOOL (*PFN_DrvStartDoc)(SURFOBJ* surface, LPWSTR document, DWORD jobId);
typedef BOOL (*PFN_DrvEndDoc)(SURFOBJ* surface, FLONG flags);
typedef BOOL (*PFN_DrvStartPage)(SURFOBJ* surface);
typedef BOOL (*PFN_DrvSendPage)(SURFOBJ* surface);
typedef BOOL (*PFN_DrvStartBanding)(SURFOBJ* surface, POINTL* origin);
typedef BOOL (*PFN_DrvNextBand)(SURFOBJ* surface, POINTL* origin);
