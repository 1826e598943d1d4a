// CardPdev: the device context GDI creates for every printer device context of the card printer,
// and the driver entry points that work on it.
#pragma once

#include "jobstream.h"
#include "settings.h"
#include "winddi.h"
#include "windows.h"
#include "wingdi.h"

namespace render {

constexpr WORD kPdevMark = 0x8940;
constexpr int kMaxBands = 128;
constexpr int kLayers = 5;  // page, black text, what black text covered, unused, UV text

// The output buffer: 64 KB whose data starts behind 1024 bytes of head room.
constexpr DWORD kOutputRegion = 65536;
constexpr DWORD kOutputHeadRoom = 1024;
constexpr DWORD kOutputCapacity = 0xF800;

enum JobState : DWORD {
    kJobOpen = 0x1,      // a first page was begun, so DrvEndDoc must end the job
    kPageOpen = 0x2,
    kWriteFailed = 0x8,  // sticky until DrvEndDoc
};

enum ColourMode : DWORD { kColourRGB = 2, kColourBGR = 3 };

struct PageGeometry {
    LONG widthTenths, heightTenths;                    // 0.1 mm
    LONG printableWidthTenths, printableHeightTenths;
    LONG widthPixels, heightPixels;
    LONG printableWidthPixels, printableHeightPixels;
    LONG left, top;                                    // printable area offset in pixels
};
static_assert(sizeof(PageGeometry) == 40);

struct BandGeometry {
    LONG minBands, maxBands;
    LONG alignX, alignY;
    LONG direction;  // 11h portrait, 12h or 22h landscape
    LONG reserved0, reserved1;
    LONG flags;      // bit 0: banding surface
};

struct BandEntry {
    LONG x, y;
    LONG width, height;
    LONG pageWidth, pageHeight;
    LONG stride;
    LONG flags;  // bit 0: the band is drawn and composed
};

enum Font { kDefaultFont, kVariableFont, kFixedFont, kFontCount };

// Rows [top, bottom) of one page-high layer.
struct RowSpan {
    LONG top, bottom;
};

struct CardPdev {
    WORD startMark;
    DWORD size;
    settings::WorkingCopy settings;
    settings::WorkingCopy* settingsPointer;
    LONG orientation;  // 1 portrait, 2 landscape
    DWORD resolutionX, resolutionY;
    DWORD aspectXY;
    DWORD copyCount;
    DWORD outputCapacity;  // 0 while no output buffer exists
    DWORD surfaceKind;     // 1: engine bitmap
    DWORD colourMode;
    DWORD renderFlags;
    WCHAR printerName[settings::kNameChars];
    PageGeometry page;
    BandGeometry band;
    LOGFONTW fonts[kFontCount];
    HANDLE printer;
    HDEV device;
    HPALETTE palette;
    HSURF surface;
    CardPdev* self;
    LONG pageOrientation;
    LONG pageCount;
    LONG pageNumber;
    // Surface and bands.
    LONG bandWidth, bandHeight;
    LONG stride;
    RECTL layerRect;
    BandEntry bands[kMaxBands];
    LONG bandCount;
    LONG bandIndex;
    POINTL bandOrigin;
    LONG banding;
    BYTE* bandBits;
    // An erase the start of a document or the end of a page leaves to the next page's start,
    // which erases every layer: nothing reads the surface before then but the composition of a
    // page sent without being started, which makes the erase first (kEraseNone, kEraseLayer0,
    // kEraseAll).
    LONG eraseDue;
    // The rows of layers 1 to 4 drawn on since the page began (entry 0 unused). Every other row
    // of those layers counts as white whatever its memory holds: a row is whitened when drawing
    // first reaches it, so a page start whitens no memory of the layers a page never draws on
    // (four fifths of the surface).
    RowSpan layerRows[kLayers];
    // Output.
    BYTE* workBlock;
    DWORD outputFill;
    DWORD jobState;
    DWORD writeError;  // the error of the failed WritePrinter, reported while write failed is set
    DEVHTINFO deviceColour;
    COLORADJUSTMENT colourAdjustment;
    LONG passes, passesLeft, bandPass;
    settings::PrintProcCaps procCaps;
    WORD outputSuppressed;
    // Records of data escapes sent before the job header exists, held until it is written.
    BYTE* heldRecords;
    DWORD heldBytes;
    WORD endMark;
};

// The context behind a handle GDI passes back, or nullptr (ERROR_INVALID_PARAMETER set) when the
// handle is not a live, intact context.
CardPdev* ValidPdev(DHPDEV handle);
CardPdev* ValidPdev(const SURFOBJ* surface);

const settings::WorkingCopy& Settings(const CardPdev& pdev);

// Page and band geometry from the card size, orientation, resolution and full bleed.
void ComputeGeometry(CardPdev& pdev);
void FillGdiInfo(const CardPdev& pdev, ULONG size, GDIINFO* out);
void FillDevInfo(const CardPdev& pdev, ULONG size, DEVINFO* out);

// The print processor's capabilities against what the settings ask; may suppress the output.
void CheckPrintProcessor(CardPdev& pdev);

// ---- surface ----------------------------------------------------------------------------------
void EraseLayer0(CardPdev& pdev);
void EraseAllLayers(CardPdev& pdev);
enum : LONG { kEraseNone = 0, kEraseLayer0 = 1, kEraseAll = 2 };
// Makes the erase that was left to the next page's start.
void EraseDue(CardPdev& pdev);
// Makes rows [top, bottom) of a layer (1..4) part of its drawn rows, whitening those that were
// not before; OpenSurfaceRows does so for rows of the whole surface, for drawing that may reach
// them.
void OpenLayerRows(CardPdev& pdev, int layer, LONG top, LONG bottom);
void OpenSurfaceRows(CardPdev& pdev, LONG top, LONG bottom);
POINTL BandRelative(const CardPdev& pdev, POINTL point);
void SelectBand(CardPdev& pdev, LONG index);

// ---- output -----------------------------------------------------------------------------------
// Bytes through the output buffer; 0 when they did not reach the spooler (or never will).
int BufferedWrite(CardPdev& pdev, const void* bytes, DWORD length);
int FlushOutput(CardPdev& pdev);
int WriteRecord(CardPdev& pdev, const void* payload, DWORD length, DWORD type, DWORD value = 0);
// Data records that arrive before the job header: held (1), or 0 when they cannot be; written
// right behind the header, dropped when the document ends without a page or the context goes.
int HoldRecord(CardPdev& pdev, const void* payload, DWORD length, DWORD type);
void WriteHeldRecords(CardPdev& pdev);
void DropHeldRecords(CardPdev& pdev);
// The page-end decision after a page is done.
void EndPageRecords(CardPdev& pdev);
// How the document's pages group into card sides under the context's settings.
jobstream::CardGrouping Grouping(const CardPdev& pdev);
jobstream::JobHeaderPayload JobHeader(const settings::WorkingCopy& settings);

// ---- composition ------------------------------------------------------------------------------
// Composes the page just drawn into its records (the setting list, then the page's planes).
void ComposePage(CardPdev& pdev);
// The printer setting entries a composed page sends; answers the count (at most 21).
int BuildSettingList(const settings::WorkingCopy& settings, jobstream::SettingEntry entries[jobstream::kMaxSettingEntries]);

// ---- port values ------------------------------------------------------------------------------
// The USB device index (0..14), or -1.
int ReadDeviceIndex(LPCWSTR printerName);
BOOL ReadNetworkAddress(LPCWSTR printerName, BYTE* address, DWORD* length);
// {1, index >> 4, index & 0Fh}, {2, IPv4}, {3, IPv6} or 0 bytes.
DWORD PortAddress(LPCWSTR printerName, BYTE* out, DWORD outSize);

}  // namespace render

// Driver entry points reached through the function table.
DHPDEV DrvEnablePDEV(DEVMODEW* devmode, LPWSTR logicalAddress, ULONG patternCount, HSURF* patterns,
                     ULONG gdiInfoSize, GDIINFO* gdiInfo, ULONG devInfoSize, DEVINFO* devInfo, HDEV device,
                     LPWSTR deviceName, HANDLE printer);
VOID DrvCompletePDEV(DHPDEV context, HDEV device);
VOID DrvDisablePDEV(DHPDEV context);
BOOL DrvResetPDEV(DHPDEV oldContext, DHPDEV newContext);
HSURF DrvEnableSurface(DHPDEV context);
VOID DrvDisableSurface(DHPDEV context);
BOOL DrvStartDoc(SURFOBJ* surface, LPWSTR document, DWORD jobId);
BOOL DrvStartPage(SURFOBJ* surface);
BOOL DrvSendPage(SURFOBJ* surface);
BOOL DrvEndDoc(SURFOBJ* surface, FLONG flags);
BOOL DrvStartBanding(SURFOBJ* surface, POINTL* origin);
BOOL DrvNextBand(SURFOBJ* surface, POINTL* origin);
PVOID DrvQueryFont(DHPDEV context, ULONG_PTR file, ULONG face, ULONG_PTR* id);
PVOID DrvQueryFontTree(DHPDEV context, ULONG_PTR file, ULONG face, ULONG mode, ULONG_PTR* id);
LONG DrvQueryFontData(DHPDEV context, PVOID font, ULONG mode, ULONG_PTR glyph, PVOID data, PVOID buffer, ULONG size);
ULONG DrvGetGlyphMode(DHPDEV context, PVOID font);
