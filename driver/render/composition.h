// The operations the page composition applies to its working planes: colour adjustment, look-up
// tables, dither curves and error diffusion, the 180-degree turn, print-area masks, UV overlay
// images and the security-erase pattern. Every plane is one byte per printer pixel, row-major,
// kPlaneColumns bytes per row; the settings come from the device context's working copy, and
// every value taken from there is checked before it steers a loop, an index or a file name.
#pragma once

#include <functional>
#include <memory>

#include "carddevmode.h"
#include "jobstream.h"
#include "windows.h"

namespace render {

struct CardPdev;

constexpr LONG kPlaneRows = static_cast<LONG>(jobstream::kPlaneRows);
constexpr LONG kPlaneColumns = static_cast<LONG>(jobstream::kPlaneColumns);
constexpr DWORD kPlaneBytes = jobstream::kPlaneBytes;

// File errors carried by JR_FILE_ERROR.
constexpr DWORD kLutOpenFailed = 0xEFFFD000;
constexpr DWORD kLutReadFailed = 0xEFFFCFFE;
constexpr DWORD kLutNoMemory = 0xEFFFCFFD;
constexpr DWORD kLutBadFormat = 0xEFFFCFFF;
constexpr DWORD kImageOpenFailed = 0xEFFFCFFC;
constexpr DWORD kImageNotBitmap = 0xEFFFCFFB;
constexpr DWORD kImageReadFailed = 0xEFFFCFFA;
constexpr DWORD kImageNoMemory = 0xEFFFCFF9;

// (30 R + 59 G + 11 B) / 100, the one luminance of the driver.
inline BYTE Luminance(BYTE red, BYTE green, BYTE blue)
{
    return static_cast<BYTE>((30 * red + 59 * green + 11 * blue) / 100);
}

// ---- colour -----------------------------------------------------------------------------------
// curve[i] = (i / 255) ^ (10 / g) * 255 + 0.5, truncated; g is gamma x 10, taken in 10..100.
void GammaCurve(LONG gammaTimesTen, BYTE curve[256]);
// The contrast table for contrast -100..100 (values beyond are cut).
void ContrastTable(LONG contrast, BYTE table[256]);

// Brightness, contrast, gamma and hue on every pixel that is neither pure white nor pure black.
// 1, or 0 for a missing plane or a zero length (as every plane operation here).
int ColourCorrect(const settings::ColorSettings& colour, BYTE* red, BYTE* green, BYTE* blue, DWORD length);
int InvertChannels(BYTE* red, BYTE* green, BYTE* blue, DWORD length);
int TurnPlane(BYTE* plane, DWORD length);
// TurnPlane's work on bytes [first, end) of the first half (end <= length / 2): each changes
// place with its mirror byte length-1-k.
void SwapMirrored(BYTE* plane, size_t length, size_t first, size_t end);
int IsNonEmpty(const BYTE* plane, DWORD length);

// ---- dithering --------------------------------------------------------------------------------
// Per-channel gamma of the dither adjustments (10..30, 10 leaves a channel as it is).
int ApplyDitherCurves(const settings::DitherSettings& dither, BYTE* red, BYTE* green, BYTE* blue, DWORD length);
// The three curves ApplyDitherCurves applies (the identity where `used` is false).
void DitherCurves(const settings::DitherSettings& dither, BYTE curves[3][256], bool used[3]);
// Jarvis-Judice-Ninke diffusion of a full plane of luminance into 0 (dot) / 255 (no dot), every
// output byte XORed with `flip` (255 writes the ink plane, 255 for a dot, with no pass of its own).
void ErrorDiffuse(const BYTE* luminance, BYTE* output, BYTE flip = 0);

// ---- look-up tables ---------------------------------------------------------------------------
// Applies the table the settings select to the ink values (after inversion). 0, or a file
// error code. Tables are kept between calls while their file is unchanged (same path, size and
// last-write time), so a document's pages read the file once.
DWORD ApplyLookUpTable(const settings::LutSettings& lut, BYTE* red, BYTE* green, BYTE* blue, BYTE* black,
                       DWORD length);
// The same for the planes a page prints: null ink planes (all three or none) or a null black
// plane are left out; the table is read and its errors reported all the same.
DWORD ApplyLookUpTableTo(const settings::LutSettings& lut, BYTE* red, BYTE* green, BYTE* blue, BYTE* black,
                         DWORD length);
// A table loaded from its file, shared with the cache that keeps it.
struct LutTable;
// The table the settings select (read, or kept from an earlier page): 0, or a file error code.
DWORD OpenLookUpTable(const settings::LutSettings& lut, std::shared_ptr<const LutTable>& table);
// ApplyLookUpTableTo's mapping of bytes [first, end) of the planes, for a caller that cuts the
// planes into parts itself.
void MapThroughTable(const LutTable& table, BYTE* red, BYTE* green, BYTE* blue, BYTE* black, size_t first,
                     size_t end);
// Whether MapThroughTable changes any of the planes given: a binary table maps colour only.
bool TableMapsAny(const LutTable& table, bool colour, bool black);
// The planes a page prints, from separated light to ink in one pass over them: colour
// correction and inversion of the colour planes (null: none), the table (null: none), then the
// turn by 180 degrees; the same bytes as those steps one after another over whole planes.
// `make`, when given, first makes bytes [first, end) of the planes, in ranges of whole `unit`s
// (a turned side's half must be whole units).
void FinishPrinted(const settings::ColorSettings& correction, BYTE* red, BYTE* green, BYTE* blue, BYTE* black,
                   const LutTable* table, bool turned, const std::function<void(size_t, size_t)>& make = nullptr,
                   size_t unit = 1);
// Drops the kept tables (their memory goes back at once, or when the last user finishes).
void ReleaseLookUpTables();
// How many times a table file was read since the process started; for tests and the bench.
unsigned LookUpTableFileReads();

// ---- print areas ------------------------------------------------------------------------------
enum class AreaMode { Clear = 0, Fill = 1 };
// Clears (image planes) or fills with the PO energy profile (area plane) the areas of one side.
int ApplyAreaMasks(const settings::AreaSettings& areas, BYTE* plane, DWORD length, AreaMode mode, int sideNumber);

// ---- overlays ---------------------------------------------------------------------------------
// Draws the UV images of one side (1 front, 2 back) into the UV plane. 0 when every image was
// drawn or skipped, else the code of the last failing entry, whose index goes to failingImage.
// `orientation` is 1 portrait, 2 landscape.
DWORD DrawUvImages(settings::CardDevMode& settings, LONG orientation, BYTE* uv, DWORD length, int sideNumber);

// ---- security erase ---------------------------------------------------------------------------
enum class EraseDirection { Portrait = 1, Landscape = 2 };
// The K plane overlaid with mirrored copies of itself, strip by strip, into `erase`.
void BuildErasePattern(BYTE* erase, const BYTE* black, DWORD length, EraseDirection direction);
// ORs the installed pattern file (system folder + "\SPOOL\DRIVERS\X64\3\ZNT25PD.ks") into the
// erase plane, using `scratch` (length bytes) to read it. A missing file adds nothing.
void AddErasePatternFile(BYTE* erase, BYTE* scratch, DWORD length);

// ---- page composition -------------------------------------------------------------------------
// Separates the page just drawn (the device context's band bits) into the records its place in
// the card asks for: the setting list, then its planes or one JR_FILE_ERROR.
void SeparatePlanes(CardPdev& pdev);
// Frees the working planes kept for the next page (when the surfaces go).
void ReleaseWorkPlanes();

// ---- parts ------------------------------------------------------------------------------------
// Runs work(begin, end) over [0, count) cut into contiguous parts of at least `grain`, a few for
// each core the process may use, taken in turn by this thread and a pool's; returns when every
// part is done. Each part writes only its own range, so the planes come out as one pass over the
// whole makes them.
void ForParts(size_t count, size_t grain, const std::function<void(size_t, size_t)>& work);

// ---- files ------------------------------------------------------------------------------------
// A file name taken from the settings, checked before it reaches CreateFileW: present, ended
// within its field, and not a device path ("\\.\" or "\\?\"), which an application could
// otherwise point at a device of the spooler's machine.
bool UsableFilePath(const WCHAR* path, size_t fieldChars);

// A file opened for reading (shared read, existing files only), closed when it goes.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const WCHAR* path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Reads up to `size` bytes from the file's position; false on a failing read, `got` tells how
// many bytes arrived before the end of the file.
bool ReadUpTo(HANDLE file, BYTE* buffer, DWORD size, DWORD* got);

}  // namespace render
