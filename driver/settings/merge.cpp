// Merging a DEVMODE from an application or the spooler into a working copy. Every value from
// outside is tested before it is taken; a failing value leaves the working copy as it was.
#include <cstring>

#include "settings.h"
#include "tables.h"

namespace settings {

namespace {

// A public field counts only when it lies inside the input's own dmSize.
bool Present(const DEVMODEW* input, size_t offset, size_t size) { return offset + size <= input->dmSize; }
// The whole field must fit. dmMediaType lies at offset 196 and takes 4 bytes, so it needs a dmSize
// of at least 200, and a 156-byte DEVMODE does not have it even when its bit is set.
#define HAS_FIELD(input, field) Present(input, offsetof(DEVMODEW, field), sizeof(DEVMODEW::field))

// The two overloads keep signed values signed: copies of -1 are compared as -1 and fail the lower
// limit.
bool InRange(DWORD value, DWORD low, DWORD high) { return value >= low && value <= high; }
bool InRange(LONG value, LONG low, LONG high) { return value >= low && value <= high; }

// Both limits are inclusive, and a value outside them leaves the target as it was.
void TakeIf(DWORD& target, DWORD value, DWORD low, DWORD high)
{
    if (InRange(value, low, high)) target = value;
}

// Writes the private source fields, not the public part, which MergeDevMode rebuilds at the end.
void MergePublic(WorkingCopy* copy, const DEVMODEW* in, MergeRules rules)
{
    CardDevMode& w = copy->devmode;
    // Without a readable dmFields no bit counts as set, so only the copies under the
    // GraphicsDriver rule can still be taken.
    const DWORD fields = HAS_FIELD(in, dmFields) ? in->dmFields : 0;

    if ((fields & DM_ORIENTATION) && HAS_FIELD(in, dmOrientation))
        if (in->dmOrientation == DMORIENT_PORTRAIT || in->dmOrientation == DMORIENT_LANDSCAPE)
            w.orientation = static_cast<DWORD>(in->dmOrientation);

    // The test for a positive value comes before the cast, since a negative short would turn into
    // a huge DWORD code.
    if ((fields & DM_PAPERSIZE) && HAS_FIELD(in, dmPaperSize) && in->dmPaperSize > 0) {
        DWORD code = static_cast<DWORD>(in->dmPaperSize);
        if (PaperIndexOfCode(code) >= 0) w.paperCode = code;
        // dmPaperLength lies just before dmPaperWidth, so testing for the width covers both. The
        // two are taken together or not at all: a valid width with a length out of range changes
        // neither.
        if (code == kCustomPaperCode && HAS_FIELD(in, dmPaperWidth)) {
            LONG width = in->dmPaperWidth;
            LONG length = in->dmPaperLength;
            if (InRange(width, LONG(kMinWidth), LONG(kMaxWidth)) && InRange(length, LONG(kMinLength), LONG(kMaxLength))) {
                w.customWidth = static_cast<DWORD>(width);
                w.customLength = static_cast<DWORD>(length);
            }
        }
    }

    if ((fields & DM_MEDIATYPE) && HAS_FIELD(in, dmMediaType) && MediaIndexOfCode(in->dmMediaType) >= 0)
        w.mediaType = in->dmMediaType;

    bool takeCopies = (fields & DM_COPIES) || rules == MergeRules::GraphicsDriver;
    if (takeCopies && HAS_FIELD(in, dmCopies) && InRange(LONG(in->dmCopies), 1, LONG(kMaxCopies)))
        w.copies = static_cast<DWORD>(in->dmCopies);

    // Taken with any value, so 7 arrives as 7. MergeSelectors reads the private collate only when
    // this bit is clear, which keeps it from overriding the value set here.
    if ((fields & DM_COLLATE) && HAS_FIELD(in, dmCollate)) w.collate = static_cast<DWORD>(static_cast<LONG>(in->dmCollate));

    if ((fields & DM_DEFAULTSOURCE) && HAS_FIELD(in, dmDefaultSource) && in->dmDefaultSource > 0 &&
        SourceIndexOfCode(static_cast<DWORD>(in->dmDefaultSource)) >= 0)
        w.paperSource = static_cast<DWORD>(in->dmDefaultSource);

    // Either bit is enough to look, but both numbers must match one row. 300 by 600 matches none
    // and keeps the old index, as do the negative DMRES_ quality codes.
    if ((fields & (DM_PRINTQUALITY | DM_YRESOLUTION)) && HAS_FIELD(in, dmYResolution)) {
        for (int i = 0; i < ResolutionCount(); ++i)
            if (LONG(ResolutionTable[i].x) == in->dmPrintQuality && LONG(ResolutionTable[i].y) == in->dmYResolution)
                w.resolution = static_cast<DWORD>(i);
    }
}

// Selectors that only this driver's own, complete block carries.
void MergeSelectors(WorkingCopy* copy, const CardDevMode& d, HANDLE printer, LPCWSTR printerName)
{
    CardDevMode& w = copy->devmode;
    PrintProcCaps caps;
    // When the print processor's capabilities cannot be read, n-up, border, page order, booklet
    // and collate all keep their working values.
    if (ReadPrintProcCaps(printer, printerName, &caps)) {
        // The value must be one the print processor lists; 0 is skipped without a search.
        if (d.nup != 0)
            for (int i = 0; i < caps.nupCount; ++i)
                if (caps.nupValues[i] == d.nup) w.nup = d.nup;
        TakeIf(w.nupBorder, d.nupBorder, 0, 1);
        TakeIf(w.pageOrder, d.pageOrder, 0, 1);
        TakeIf(w.booklet, d.booklet, 0, 1);
        if (!(d.dm.dmFields & DM_COLLATE)) TakeIf(w.collate, d.collate, 0, 1);
    }
    // Must come before the lines that test w.colorFormat, because they depend on the merged format
    // and not on the one the input asks for.
    TakeIf(w.colorFormat, d.colorFormat, 2, 3);
    TakeIf(w.modeSelector, d.modeSelector, 1, 2);
    // Tests the mode just merged. An input with mode 2 and table 0 changes the mode but leaves the
    // table at its old value.
    if (w.modeSelector == 1) TakeIf(w.halftoneTable1, d.halftoneTable1, 0, 3);
    // Only the size is tested; the structure is then taken whole.
    if (d.colorAdjustment.caSize == sizeof(COLORADJUSTMENT)) w.colorAdjustment = d.colorAdjustment;
    TakeIf(w.landscapeRotation, d.landscapeRotation, 0, 1);
    if (w.colorFormat == 0) TakeIf(w.dcFlagSelector, d.dcFlagSelector, 0, 1);
    if (w.colorFormat == 2 || w.colorFormat == 3) TakeIf(w.pixelOrder, d.pixelOrder, 0, 1);
    TakeIf(w.dcFlagSelector2, d.dcFlagSelector2, 0, 2);
    TakeIf(w.selector23300, d.selector23300, 0, 5);
    TakeIf(w.reservedSelector23304, d.reservedSelector23304, 0, 1);
    TakeIf(w.stretchMode, d.stretchMode, 0, 3);
    TakeIf(w.reservedSelector23312, d.reservedSelector23312, 0, 1);
}

// Copies field by field so that the 4160 reserved bytes and the padding of the working copy stay
// as they are.
void CopySide(SideSettings& w, const SideSettings& d)
{
    w.mode = d.mode;
    w.k_mode = d.k_mode;
    w.rotate = d.rotate;
    w.ksec = d.ksec;
    w.ksec_value = d.ksec_value;
    w.uv_mode = d.uv_mode;
    w.uv_text = d.uv_text;
    w.position = d.position;
    w.backcolor = d.backcolor;
}

// The private settings the pages edit, taken as they are.
void CopyPrivate(CardDevMode& w, const CardDevMode& d)
{
    w.cardCodeMirror = d.cardCodeMirror;
    w.reserved232 = d.reserved232;
    w.side = d.side;
    w.jobFlags = d.jobFlags;
    w.magnetic = d.magnetic;
    w.IC = d.IC;
    w.jobHeaderByte = d.jobHeaderByte;
    CopySide(w.sideA, d.sideA);
    CopySide(w.sideB, d.sideB);
    w.area = d.area;
    w.color = d.color;
    w.lut = d.lut;
    w.dither = d.dither;
    w.uv = d.uv;
    w.position_menu = d.position_menu;
    w.tuning = d.tuning;
    w.encode = d.encode;
    // lock is saved around the struct assignment, so it survives while all the other units come
    // from the input.
    DWORD lock = w.units.lock;
    w.units = d.units;
    w.units.lock = lock;
}

}  // namespace

// The order matters: first the private sources are merged, then the mirrors are set, and last the
// public part is rebuilt from them. A null input counts as success and an incomplete header as
// failure; both leave the copy unchanged.
BOOL MergeDevMode(WorkingCopy* copy, const DEVMODEW* input, HANDLE printer, LPCWSTR printerName, DWORD bits,
                  MergeRules rules)
{
    if (input == nullptr) return TRUE;
    if (!DevModeHeaderComplete(input)) return FALSE;
    CardDevMode& w = copy->devmode;
    MergePublic(copy, input, rules);

    // Bits 0x01..0x10 say the input has no private part of this layout (or none at all): then
    // nothing past its public fields is read. A block of this driver made for another printer
    // still carries the user's settings.
    const auto& d = *reinterpret_cast<const CardDevMode*>(input);
    if (bits == 0) MergeSelectors(copy, d, printer, printerName);

    w.copiesMirror = w.copies;
    w.orientationMirror = w.orientation;

    // True when bits is 0 or only kOtherPrinter. A block made for another printer thus gets this
    // far but was passed over by MergeSelectors above.
    if ((bits & ~kOtherPrinter) == 0) CopyPrivate(w, d);
    // Must follow CopyPrivate, which takes the look-up table and UV texts as they came.
    TerminateTextFields(&w);
    BuildPublicFields(copy, printer, printerName);
    return TRUE;
}

}  // namespace settings
