// Graphics driver interface records. Only what the settings block and its users need so far:
// the halftone device information a printer driver hands to GDI.
#pragma once

#include <cstddef>

#include "windef.h"
#include "wingdi.h"

// Declares the binary interface between the graphics engine and a printer driver; apart from
// compile-time layout checks, it holds only declarations. The engine calls the enable entry point,
// which fills a DRVENABLEDATA whose table maps INDEX_ numbers to driver functions. DrvEnablePDEV
// then fills GDIINFO and DEVINFO and returns the driver's own DHPDEV, which comes back in later
// calls either directly or through a SURFOBJ. Drawing calls receive that surface with clip, brush,
// colour, path or text objects, and the driver can hand the same arguments on to the matching Eng
// function. Both sides read these records by offset, so field order and width must not change.
typedef LONG LDECI4;

// The coordinates are integers with four implied decimal places, so 3127 stands for 0.3127 and
// 10000 for 1.0. Writing a plain 1 would mean 0.0001.
typedef struct _CIECHROMA {
    LDECI4 x;
    LDECI4 y;
    LDECI4 Y;
} CIECHROMA;

// Seven CIECHROMA records of 12 bytes (84) and nine LONG values (36) give the 120 bytes asserted
// below. The gamma values use the same four implied decimals, so 10000 is a gamma of 1.0. GDIINFO
// embeds this record by value, so a change in its size moves the fields after ciDevice there too.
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

// Three DWORDs put ColorInfo at offset 12 without padding, and 12 + 120 gives 132 bytes.
typedef struct _DEVHTINFO {
    DWORD HTFlags;
    DWORD HTPatternSize;
    DWORD DevPelsDPI;
    COLORINFO ColorInfo;
} DEVHTINFO, *PDEVHTINFO;

// These checks stop the build when a base type has the wrong width. With an 8-byte LONG, for
// example, COLORINFO would grow from 120 to 240 bytes.
static_assert(sizeof(COLORINFO) == 120, "COLORINFO is 120 bytes");
static_assert(sizeof(DEVHTINFO) == 132 && offsetof(DEVHTINFO, ColorInfo) == 12, "DEVHTINFO is 132 bytes");

// ---- the graphics engine and driver interface ----------------------------------------------------
// Handles of the engine's objects and the driver's own device context.
struct HSURF__;
// Each handle points to its own struct tag that is never defined here, so the compiler rejects an
// HDEV passed where an HSURF is expected, and a handle cannot be dereferenced by mistake.
typedef HSURF__* HSURF;
struct HDEV__;
typedef HDEV__* HDEV;
struct DHPDEV__;
typedef DHPDEV__* DHPDEV;
struct DHSURF__;
typedef DHSURF__* DHSURF;
typedef ULONG FLONG;
// Signed fixed point with four fraction bits: one pixel is 16 units, so 2.5 pixels is stored as 40
// and -1 pixel as -16.
typedef LONG FIX;
// A generic pointer, so the signature is lost in the table. The caller must cast it back to the
// PFN_Drv type that belongs to the entry's index; a mismatch is not caught by the compiler.
typedef PVOID PFN;

// Engine versions a driver may be enabled by.
#define DDI_DRIVER_VERSION_NT4 0x00020000
// The version numbers rise with each engine, so a driver can compare with >= to learn whether at
// least a given engine is calling it.
#define DDI_DRIVER_VERSION_NT5 0x00030000
#define DDI_DRIVER_VERSION_NT5_01 0x00030100
#define DDI_DRIVER_VERSION_NT5_01_SP1 0x00030101

// One table entry. The function is identified by iFunc and not by its position, so entries may be
// sparse. Four bytes of padding after iFunc align the pointer and make the entry 16 bytes.
typedef struct _DRVFN {
    ULONG iFunc;
    PFN pfn;
} DRVFN, *PDRVFN;

// Filled by the driver's enable call. c is the number of DRVFN entries at pdrvfn, not a byte
// count, and the table has to outlive the call because the engine uses it afterwards.
typedef struct tagDRVENABLEDATA {
    ULONG iDriverVersion;
    ULONG c;
    DRVFN* pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;
static_assert(sizeof(DRVFN) == 16 && sizeof(DRVENABLEDATA) == 16, "DRVFN and DRVENABLEDATA on x64");

// Function indexes of the driver's table.
#define INDEX_DrvEnablePDEV 0L
// The numbers are fixed by the interface and have gaps, for example from 4 to 7 and from 38 to 57.
// They must not be renumbered or used as positions in a dense array without allowing for the gaps.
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

// The next four values belong to different calls: the mode of DrvQueryDriverInfo, a glyph mode,
// the error result of the font queries, and the DrvEndDoc flag for an aborted document.
#define DRVQUERY_USERMODE 1
#define FO_HGLYPHS 1L
// All bits set. In a ULONG result it is a large positive number, so compare for equality; a test
// for less than zero would never be true.
#define FD_ERROR 0xFFFFFFFF
#define ED_ABORTDOC 1

// Surfaces.
typedef struct _SURFOBJ {
    DHSURF dhsurf;
    HSURF hsurf;
    // The driver's own context, as returned by DrvEnablePDEV. Entry points that receive only a
    // surface, such as DrvStartPage, reach their state through this field.
    DHPDEV dhpdev;
    HDEV hdev;
    SIZEL sizlBitmap;
    ULONG cjBits;
    PVOID pvBits;
    // Points to the top scan line, while pvBits points to the start of the bitmap memory. The two
    // differ for a bottom-up bitmap.
    PVOID pvScan0;
    LONG lDelta;
    ULONG iUniq;
    ULONG iBitmapFormat;
    USHORT iType;
    USHORT fjBitmap;
} SURFOBJ, *PSURFOBJ;
// cjBits ends at offset 44, so four bytes of padding precede pvBits at 48. The fields from lDelta
// onward then pack without gaps to 80 bytes.
static_assert(sizeof(SURFOBJ) == 80 && offsetof(SURFOBJ, dhpdev) == 16 && offsetof(SURFOBJ, pvBits) == 48 &&
                  offsetof(SURFOBJ, lDelta) == 64 && offsetof(SURFOBJ, iType) == 76,
              "SURFOBJ on x64");

#define STYPE_BITMAP 0L
#define STYPE_DEVICE 1L
#define STYPE_DEVBITMAP 3L

// These are consecutive codes for iBitmapFormat and not bit counts: 24 bits per pixel is 5, not
// 24.
#define BMF_1BPP 1L
#define BMF_4BPP 2L
#define BMF_8BPP 3L
#define BMF_16BPP 4L
#define BMF_24BPP 5L
#define BMF_32BPP 6L
// Flags for fjBitmap and for the flags argument of EngCreateBitmap. They share the values 1 and 2
// with BMF_1BPP and BMF_4BPP, so format and flags must stay in their separate arguments.
#define BMF_TOPDOWN 0x0001
#define BMF_NOZEROINIT 0x0002

// Bits for the hooks argument of EngAssociateSurface. A set bit sends that operation on the
// surface to the driver, and the engine draws the others itself. A hooked operation therefore
// needs its function in the DRVFN table as well. The bits are not contiguous: 0x200 is not defined
// here.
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
// The palette mode decides which EngCreatePalette arguments matter: PAL_INDEXED uses the count and
// the colour table, while PAL_BITFIELDS uses the red, green and blue masks.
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
    // Embedded by value at offset 108; its 120 bytes put ulDevicePelsDPI at 228.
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
    // Width and height of the halftone pattern cells that the three pointers below refer to. These
    // two fields end at offset 280, which is already aligned for the first pointer.
    ULONG cxHTPat;
    ULONG cyHTPat;
    LPBYTE pHTPatA;
    LPBYTE pHTPatB;
    LPBYTE pHTPatC;
    ULONG flShadeBlend;
    ULONG ulPhysicalPixelCharacteristics;
    ULONG ulPhysicalPixelGamma;
} GDIINFO, *PGDIINFO;
// The last field ends at 316, and four bytes of tail padding round the record up to 320 for its
// 8-byte pointers. The engine passes its own gdiInfoSize to DrvEnablePDEV, so a driver must not
// write beyond that size.
static_assert(sizeof(GDIINFO) == 320 && offsetof(GDIINFO, ptlPhysOffset) == 88 &&
                  offsetof(GDIINFO, ciDevice) == 108 && offsetof(GDIINFO, flHTFlags) == 244 &&
                  offsetof(GDIINFO, pHTPatA) == 280,
              "GDIINFO on x64");

#define GDIINFO_VERSION 0x0400
#define PRIMARY_ORDER_ABC 0
#define HT_FORMAT_24BPP 6
#define HT_FLAG_HAS_BLACK_DYE 0x00000002

// The three fonts are stored by value, 92 bytes each, after the 4-byte flags, which puts cFonts at
// 280. The two dither sizes end at 292, so four bytes of padding come before the palette handle at
// 296.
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

// Bits for flGraphicsCaps, combined with OR. They tell the engine what the driver can take, so a
// bit set without the matching support leads to calls the driver cannot handle.
#define GCAPS_BEZIERS 0x00000001
#define GCAPS_ALTERNATEFILL 0x00000004
#define GCAPS_WINDINGFILL 0x00000008
#define GCAPS_HALFTONE 0x00000010
#define GCAPS_DONTJOURNAL 0x00002000

// Engine services a driver calls.
QVAPI HPALETTE EngCreatePalette(ULONG mode, ULONG colors, ULONG* table, FLONG red, FLONG green, FLONG blue);
// Releases a palette from EngCreatePalette. A palette reported in hpalDefault must stay alive as
// long as the device context that reported it.
QVAPI BOOL EngDeletePalette(HPALETTE palette);
// A bitmap of `size`, `lineBytes` bytes per scan line; with no bits given the engine allocates them
// (zeroed unless BMF_NOZEROINIT).
QVAPI HBITMAP EngCreateBitmap(SIZEL size, LONG lineBytes, ULONG format, FLONG flags, PVOID bits);
// Deletes a surface or an engine bitmap, whose handle is passed as an HSURF. Release any SURFOBJ
// obtained from EngLockSurface first.
QVAPI BOOL EngDeleteSurface(HSURF surface);
// Ties the surface to the HDEV that DrvCompletePDEV supplied and sets its HOOK_ bits. This has to
// happen before DrvEnableSurface returns the surface to the engine.
QVAPI BOOL EngAssociateSurface(HSURF surface, HDEV device, FLONG hooks);
QVAPI BOOL EngMarkBandingSurface(HSURF surface);
// Turns a handle into a SURFOBJ pointer, or returns null on failure. Each successful lock needs
// one EngUnlockSurface, and the pointer must not be used after that.
QVAPI SURFOBJ* EngLockSurface(HSURF surface);
QVAPI VOID EngUnlockSurface(SURFOBJ* surface);
// Fills `rect` (clipped to the surface) with the colour index `color` in the surface's format.
QVAPI BOOL EngEraseSurface(SURFOBJ* surface, RECTL* rect, ULONG color);

// Driver entry points as the engine calls them.
typedef BOOL (*PFN_DrvEnableDriver)(ULONG engineVersion, ULONG size, DRVENABLEDATA* data);
// The caller passes the size of its buffer in bytes and learns through needed how many bytes the
// answer takes, so a first call with too small a buffer can be used to find the size.
typedef BOOL (*PFN_DrvQueryDriverInfo)(DWORD mode, PVOID buffer, DWORD size, PDWORD needed);
typedef VOID (*PFN_DrvDisableDriver)(VOID);
// Creates the device context for one DEVMODE and returns null on failure. Both output records come
// with a byte size, which limits what the driver may fill in. The HDEV is not complete yet at this
// point; DrvCompletePDEV delivers the one to keep.
typedef DHPDEV (*PFN_DrvEnablePDEV)(DEVMODEW* devmode, LPWSTR logicalAddress, ULONG patternCount, HSURF* patterns,
                                    ULONG gdiInfoSize, GDIINFO* gdiInfo, ULONG devInfoSize, DEVINFO* devInfo,
                                    HDEV device, LPWSTR deviceName, HANDLE printer);
typedef VOID (*PFN_DrvCompletePDEV)(DHPDEV context, HDEV device);
typedef VOID (*PFN_DrvDisablePDEV)(DHPDEV context);
// Called when the settings change within a document. State that must survive, such as the job in
// progress, is carried from the first argument to the second, before the old context is disabled.
typedef BOOL (*PFN_DrvResetPDEV)(DHPDEV oldContext, DHPDEV newContext);
typedef HSURF (*PFN_DrvEnableSurface)(DHPDEV context);
// Undoes DrvEnableSurface and comes before DrvDisablePDEV, because the surface still depends on
// the context.
typedef VOID (*PFN_DrvDisableSurface)(DHPDEV context);
typedef BOOL (*PFN_DrvStartDoc)(SURFOBJ* surface, LPWSTR document, DWORD jobId);
typedef BOOL (*PFN_DrvEndDoc)(SURFOBJ* surface, FLONG flags);
typedef BOOL (*PFN_DrvStartPage)(SURFOBJ* surface);
typedef BOOL (*PFN_DrvSendPage)(SURFOBJ* surface);
// Starts a banded page and writes the origin of the first band. DrvNextBand then outputs the
// finished band and writes the next origin, or -1 in both coordinates when no band is left. The
// engine replays the page's drawing for each band.
typedef BOOL (*PFN_DrvStartBanding)(SURFOBJ* surface, POINTL* origin);
typedef BOOL (*PFN_DrvNextBand)(SURFOBJ* surface, POINTL* origin);

// ---- drawing -------------------------------------------------------------------------------------
// The objects the engine hands a driver's drawing entry points, and the engine's own drawing
// functions the driver passes them on to.
typedef ULONG MIX;
// Two ternary raster operations in the low 16 bits: the low byte applies where the mask is 1 and
// the next byte where it is 0. A plain source copy is 0xCCCC, with the same operation in both.
typedef ULONG ROP4;
typedef ULONG HGLYPH;
typedef FLOAT FLOATL;
// Holds either a float or an integer in the same four bytes without marking which. For line widths
// and dash lengths LA_GEOMETRIC in LINEATTRS.fl decides: when it is set read e, otherwise l.
// Reading the wrong member gives a meaningless number: 1.0f read as l is 0x3F800000.
typedef union _FLOAT_LONG {
    FLOATL e;
    LONG l;
} FLOAT_LONG, *PFLOAT_LONG;

// A point in 28.4 fixed point: pixel (10, 3) is stored as (160, 48). Shifting right by 4 gives the
// pixel rounded down, and adding 8 first rounds to the nearest one.
typedef struct _POINTFIX {
    FIX x;
    FIX y;
} POINTFIX, *PPOINTFIX;

// Clipping: trivial (no clipping), one rectangle (rclBounds), or a list of rectangles to enumerate.
typedef struct _CLIPOBJ {
    ULONG iUniq;
    RECTL rclBounds;
    BYTE iDComplexity;
    BYTE iFComplexity;
    BYTE iMode;
    BYTE fjOptions;
} CLIPOBJ;
// Values for iDComplexity. A null CLIPOBJ pointer also means no clipping. For DC_RECT rclBounds is
// the whole clip, while for DC_COMPLEX it only encloses the region and the rectangles must be
// enumerated.
#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3
#define FC_RECT 1
#define FC_RECT4 2
#define FC_COMPLEX 3
#define TC_RECTANGLES 0
#define CT_RECTANGLES 0L
#define CD_RIGHTDOWN 0x00000000
#define CD_ANY 0x00000004
// The buffer for CLIPOBJ_bEnum. arcl is declared with one element but is followed by as many as
// the caller allocates: room for 10 rectangles takes 4 + 10 * 16 = 164 bytes. c says how many were
// written.
typedef struct _ENUMRECTS {
    ULONG c;
    RECTL arcl[1];
} ENUMRECTS;

// Brushes: a solid colour index, or 0xFFFFFFFF for a pattern the engine realises.
typedef struct _BRUSHOBJ {
    ULONG iSolidColor;
    PVOID pvRbrush;
    FLONG flColorType;
} BRUSHOBJ;

// Colour translation from a source's colour indexes to the destination's.
typedef struct _XLATEOBJ {
    ULONG iUniq;
    FLONG flXlate;
    USHORT iSrcType;
    USHORT iDstType;
    ULONG cEntries;
    ULONG* pulXlate;
} XLATEOBJ;
// XO_TRIVIAL means that indexes pass through unchanged, as they do with a null XLATEOBJ. With
// XO_TABLE, pulXlate[index] gives the translated colour for indexes below cEntries; otherwise
// XLATEOBJ_iXlate does the translation.
#define XO_TRIVIAL 0x00000001
#define XO_TABLE 0x00000002

typedef struct _XFORMOBJ {
    ULONG ulReserved;
} XFORMOBJ;

// Paths in 28.4 fixed point, enumerated as runs of points.
typedef struct _PATHOBJ {
    FLONG fl;
    ULONG cCurves;
} PATHOBJ;
// One run of a path. A subpath may span several runs, so the current point has to be kept between
// them: only a run with PD_BEGINSUBPATH starts with a new point. With PD_BEZIERS the remaining
// points come in threes, two control points and an end point.
typedef struct _PATHDATA {
    FLONG flags;
    ULONG count;
    POINTFIX* pptfx;
} PATHDATA, *PPATHDATA;
#define PD_BEGINSUBPATH 0x00000001
#define PD_ENDSUBPATH 0x00000002
#define PD_RESETSTYLE 0x00000004
#define PD_CLOSEFIGURE 0x00000008
#define PD_BEZIERS 0x00000010

// Applies to geometric lines when LA_GEOMETRIC is set and to cosmetic lines otherwise. pstyle
// holds cstyle dash and gap lengths, and a null pstyle means a solid line.
typedef struct _LINEATTRS {
    FLONG fl;
    ULONG iJoin;
    ULONG iEndCap;
    FLOAT_LONG elWidth;
    FLOATL eMiterLimit;
    ULONG cstyle;
    PFLOAT_LONG pstyle;
    FLOAT_LONG elStyleState;
} LINEATTRS, *PLINEATTRS;
#define LA_GEOMETRIC 0x00000001
#define JOIN_ROUND 0L
#define JOIN_BEVEL 1L
#define JOIN_MITER 2L
#define ENDCAP_ROUND 0L
#define ENDCAP_SQUARE 1L
#define ENDCAP_BUTT 2L
#define FP_ALTERNATEMODE 1L
#define FP_WINDINGMODE 2L

// Text: the engine's realised font and the string's glyphs with their baseline positions.
typedef struct _FONTOBJ {
    ULONG iUniq;
    ULONG iFace;
    ULONG cxMax;
    FLONG flFontType;
    ULONG_PTR iTTUniq;
    ULONG_PTR iFile;
    SIZE sizLogResPpi;
    ULONG ulStyleSize;
    PVOID pvConsumer;
    PVOID pvProducer;
} FONTOBJ;
// hg is a glyph handle and not a character code. Padding after it aligns pgdf, which makes each
// entry 24 bytes.
typedef struct _GLYPHPOS {
    HGLYPH hg;
    PVOID pgdf;
    POINTL ptl;
} GLYPHPOS;
// pgp can be null when the engine delivers the glyphs in batches; they are then fetched with
// STROBJ_vEnumStart and STROBJ_bEnum. A nonzero ulCharInc is the constant advance of a fixed-pitch
// string.
typedef struct _STROBJ {
    ULONG cGlyphs;
    FLONG flAccel;
    ULONG ulCharInc;
    RECTL rclBkGround;
    GLYPHPOS* pgp;
    LPWSTR pwszOrg;
} STROBJ;

// SourceConstantAlpha scales the whole source: 255 leaves it unchanged and 0 makes it invisible.
// With AC_SRC_ALPHA in AlphaFormat the source pixels also carry their own alpha, and their colours
// must already be multiplied by it.
typedef struct _BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
} BLENDFUNCTION;
#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
typedef struct _BLENDOBJ {
    BLENDFUNCTION BlendFunction;
} BLENDOBJ;

typedef USHORT COLOR16;
// Colour channels are 16 bits wide with the usual 8-bit value in the high byte, so full red is
// 0xFF00 and not 0x00FF.
typedef struct _TRIVERTEX {
    LONG x;
    LONG y;
    COLOR16 Red;
    COLOR16 Green;
    COLOR16 Blue;
    COLOR16 Alpha;
} TRIVERTEX;
// The mesh stores indexes into the TRIVERTEX array and not coordinates, so triangles can share
// vertices. Each index must be below the vertex count.
typedef struct _GRADIENT_TRIANGLE {
    ULONG Vertex1;
    ULONG Vertex2;
    ULONG Vertex3;
} GRADIENT_TRIANGLE;
typedef struct _GRADIENT_RECT {
    ULONG UpperLeft;
    ULONG LowerRight;
} GRADIENT_RECT;
#define GRADIENT_FILL_RECT_H 0x00000000
#define GRADIENT_FILL_RECT_V 0x00000001
#define GRADIENT_FILL_TRIANGLE 0x00000002

// Stretch modes (SetStretchBltMode).
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4

// Starts the enumeration and must come before the first CLIPOBJ_bEnum. limit bounds the counting
// of rectangles, and the result is the total or 0xFFFFFFFF when there are more than that.
QVAPI ULONG CLIPOBJ_cEnumStart(CLIPOBJ* clip, BOOL all, ULONG type, ULONG direction, ULONG limit);
// size is the buffer's size in bytes. The result is TRUE while more rectangles remain, so the
// batch delivered with FALSE still has to be drawn; a loop that tests the result before using the
// buffer would lose it.
QVAPI BOOL CLIPOBJ_bEnum(CLIPOBJ* clip, ULONG size, ULONG* buffer);
QVAPI ULONG XLATEOBJ_iXlate(XLATEOBJ* xlate, ULONG color);
QVAPI VOID PATHOBJ_vEnumStart(PATHOBJ* path);
// Returns TRUE while more runs follow, so the run delivered with FALSE is still part of the path.
// The points belong to the engine and are read, not freed.
QVAPI BOOL PATHOBJ_bEnum(PATHOBJ* path, PATHDATA* data);
QVAPI VOID STROBJ_vEnumStart(STROBJ* string);
QVAPI BOOL STROBJ_bEnum(STROBJ* string, ULONG* count, GLYPHPOS** glyphs);

QVAPI BOOL EngBitBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                     RECTL* targetRect, POINTL* sourcePoint, POINTL* maskPoint, BRUSHOBJ* brush, POINTL* brushOrigin,
                     ROP4 rop4);
QVAPI BOOL EngCopyBits(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* targetRect,
                       POINTL* sourcePoint);
QVAPI BOOL EngStretchBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                         COLORADJUSTMENT* adjustment, POINTL* halftoneOrigin, RECTL* targetRect, RECTL* sourceRect,
                         POINTL* maskPoint, ULONG mode);
QVAPI BOOL EngStretchBltROP(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                            COLORADJUSTMENT* adjustment, POINTL* halftoneOrigin, RECTL* targetRect, RECTL* sourceRect,
                            POINTL* maskPoint, ULONG mode, BRUSHOBJ* brush, ROP4 rop4);
QVAPI BOOL EngPlgBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                     COLORADJUSTMENT* adjustment, POINTL* brushOrigin, POINTFIX* corners, RECTL* sourceRect,
                     POINTL* maskPoint, ULONG mode);
QVAPI BOOL EngAlphaBlend(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* targetRect,
                         RECTL* sourceRect, BLENDOBJ* blend);
QVAPI BOOL EngTransparentBlt(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* targetRect,
                             RECTL* sourceRect, ULONG transparentColor, ULONG reserved);
// mode decides how mesh is read: as GRADIENT_TRIANGLE entries for GRADIENT_FILL_TRIANGLE and as
// GRADIENT_RECT entries for the two rectangle modes. meshCount counts those entries, not bytes or
// indexes.
QVAPI BOOL EngGradientFill(SURFOBJ* target, CLIPOBJ* clip, XLATEOBJ* xlate, TRIVERTEX* vertices, ULONG vertexCount,
                           PVOID mesh, ULONG meshCount, RECTL* extents, POINTL* ditherOrigin, ULONG mode);
QVAPI BOOL EngLineTo(SURFOBJ* target, CLIPOBJ* clip, BRUSHOBJ* brush, LONG x1, LONG y1, LONG x2, LONG y2,
                     RECTL* bounds, MIX mix);
QVAPI BOOL EngStrokePath(SURFOBJ* target, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* transform, BRUSHOBJ* brush,
                         POINTL* brushOrigin, LINEATTRS* line, MIX mix);
QVAPI BOOL EngFillPath(SURFOBJ* target, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix,
                       FLONG options);
QVAPI BOOL EngStrokeAndFillPath(SURFOBJ* target, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* transform,
                                BRUSHOBJ* strokeBrush, LINEATTRS* line, BRUSHOBJ* fillBrush, POINTL* brushOrigin,
                                MIX fillMix, FLONG options);
QVAPI BOOL EngPaint(SURFOBJ* target, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix);
QVAPI BOOL EngTextOut(SURFOBJ* target, STROBJ* string, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque,
                      BRUSHOBJ* foreground, BRUSHOBJ* opaqueBrush, POINTL* origin, MIX mix);

// The driver's drawing entry points, as the engine calls them.
typedef BOOL (*PFN_DrvBitBlt)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*,
                              BRUSHOBJ*, POINTL*, ROP4);
// From here the parameters have no names. Their order is that of the Eng function with the same
// suffix, which is what lets a driver forward a call unchanged; keep the two declarations in step.
typedef BOOL (*PFN_DrvCopyBits)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*);
typedef BOOL (*PFN_DrvStretchBlt)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*,
                                  RECTL*, RECTL*, POINTL*, ULONG);
typedef BOOL (*PFN_DrvStretchBltROP)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*,
                                     RECTL*, RECTL*, POINTL*, ULONG, BRUSHOBJ*, ROP4);
typedef BOOL (*PFN_DrvPlgBlt)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*,
                              POINTFIX*, RECTL*, POINTL*, ULONG);
typedef BOOL (*PFN_DrvAlphaBlend)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, RECTL*, BLENDOBJ*);
typedef BOOL (*PFN_DrvTransparentBlt)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, RECTL*, ULONG, ULONG);
typedef BOOL (*PFN_DrvGradientFill)(SURFOBJ*, CLIPOBJ*, XLATEOBJ*, TRIVERTEX*, ULONG, PVOID, ULONG, RECTL*, POINTL*,
                                    ULONG);
typedef BOOL (*PFN_DrvLineTo)(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, LONG, LONG, LONG, LONG, RECTL*, MIX);
typedef BOOL (*PFN_DrvStrokePath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*, LINEATTRS*, MIX);
typedef BOOL (*PFN_DrvFillPath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG);
typedef BOOL (*PFN_DrvStrokeAndFillPath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, LINEATTRS*, BRUSHOBJ*,
                                         POINTL*, MIX, FLONG);
typedef BOOL (*PFN_DrvPaint)(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX);
typedef BOOL (*PFN_DrvTextOut)(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*,
                               MIX);
// After the surface come the escape code, the input size and buffer, then the output size and
// buffer. Each size precedes its pointer and counts bytes.
typedef ULONG (*PFN_DrvEscape)(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID);
