/*
 * Holds the driver's fixed lists of papers, media, sources and resolutions, and answers questions
 * about them and about the options in a working copy. Each list ends in a row with an empty name;
 * counting and code lookup both walk up to that row, so new rows must go above it. The functions
 * keep no state of their own: what varies comes from the WorkingCopy passed in.
 */
#include "tables.h"

namespace settings {

const PaperRow PaperTable[] = {
    {u"Standard", 256, 560, 875, 0},
    {u"", 0, 0, 0, 0},
};
const MediaRow MediaTable[] = {
    {u"PVC", 1},
    {u"", 0},
};
const SourceRow SourceTable[] = {
    {u"Card Cassette", 14},
    {u"", 0},
};
const ResolutionRow ResolutionTable[] = {
    {u"300 dpi", 300, 300, 424},
    {u"600 dpi", 600, 600, 848},
    {u"", 0, 0, 0},
};
// Rows follow the order of FeatureList, and the second index is the option stored in the working
// copy. No closing row marks the end, so both indexes must be in range.
const DWORD FeatureModeList[4][2] = {
    {1, 2},  // n-up
    {1, 2},  // page order
    {1, 2},  // collate
    {3, 2},  // copies
};

namespace {

template <typename Row>
int CountRows(const Row* table)
{
    int n = 0;
    while (table[n].name[0] != 0) ++n;
    return n;
}

template <typename Row>
int IndexOfCode(const Row* table, DWORD code)
{
    // The closing row is not compared, so looking up code 0 answers -1 although that row holds 0.
    for (int i = 0; table[i].name[0] != 0; ++i)
        if (table[i].code == code) return i;
    return -1;
}

}  // namespace

void CopyText(WCHAR* out, int chars, const WCHAR* text)
{
    if (chars <= 0) return;
    int i = 0;
    // The bound is tested before text is read, and a null text gives an empty string. With chars
    // 4, "Standard" becomes "Sta".
    for (; text != nullptr && i < chars - 1 && text[i] != 0; ++i) out[i] = text[i];
    out[i] = 0;
}

int PaperCount() { return CountRows(PaperTable); }
int PaperIndexOfCode(DWORD code) { return IndexOfCode(PaperTable, code); }
const PaperRow& PaperRowOfCode(DWORD code)
{
    int index = PaperIndexOfCode(code);
    return PaperTable[index < 0 ? 0 : index];
}

void PaperSizeOfIndex(const WorkingCopy& copy, int index, DWORD* width, DWORD* length)
{
    const PaperRow& row = PaperTable[(index < 0 || index >= PaperCount()) ? 0 : index];
    if (row.code == kCustomPaperCode) {
        *width = copy.devmode.customWidth;
        *length = copy.devmode.customLength;
    } else {
        *width = row.width;
        *length = row.length;
    }
}

int PaperNames(WCHAR* slots, int slotChars, int bufferChars)
{
    int count = PaperCount();
    // Whole slots only: 100 characters at 64 per slot give one name. slotChars must not be zero.
    int fit = bufferChars / slotChars;
    int n = count < fit ? count : fit;
    for (int i = 0; i < n; ++i) CopyText(slots + i * slotChars, slotChars, PaperTable[i].name);
    return n;
}

int MediaCount() { return CountRows(MediaTable); }
int MediaIndexOfCode(DWORD code) { return IndexOfCode(MediaTable, code); }
int SourceCount() { return CountRows(SourceTable); }
int SourceIndexOfCode(DWORD code) { return IndexOfCode(SourceTable, code); }
int ResolutionCount() { return CountRows(ResolutionTable); }

DWORD FeatureMode(const WorkingCopy& copy, FeatureList list)
{
    const DWORD options[4] = {copy.priv.nupOption, copy.priv.pageOrderOption, copy.priv.collateOption,
                              copy.priv.copiesOption};
    DWORD index = options[list];
    // For copies, option 1 selects mode 2, while option 0 and an out-of-range 5 both select mode
    // 3.
    return FeatureModeList[list][index < 2 ? index : 0];
}

DWORD LandscapeAngle(const WorkingCopy& copy) { return copy.devmode.landscapeRotation != 0 ? 270 : 90; }
DWORD DuplexOffered(const WorkingCopy& copy) { return copy.devmode.units.turnover != 0 ? 1 : 0; }
DWORD CollateOffered(const WorkingCopy& copy) { return FeatureMode(copy, kCollateFeature) != 1 ? 1 : 0; }

int LoadedCardTypes(const WorkingCopy& copy, int indexes[2])
{
    const DWORD trays[2] = {copy.priv.tray2CardType, copy.priv.tray1CardType};
    int n = 0;
    for (DWORD tray : trays) {
        // The trays hold PaperTable indexes. With one paper row, trays 0 and 0 answer a single
        // index, and so do trays 5 and 0.
        if (tray >= static_cast<DWORD>(PaperCount())) continue;
        if (n == 1 && indexes[0] == static_cast<int>(tray)) continue;
        indexes[n++] = static_cast<int>(tray);
    }
    return n;
}

int LoadedCardTypeNames(const WorkingCopy& copy, WCHAR* slots, int bufferChars)
{
    int indexes[2];
    int count = LoadedCardTypes(copy, indexes);
    int fit = bufferChars / kSlotChars;
    int n = count < fit ? count : fit;
    for (int i = 0; i < n; ++i) CopyText(slots + i * kSlotChars, kSlotChars, PaperTable[indexes[i]].name);
    return n;
}

}  // namespace settings
