// The read-only tables the settings index into, and the accessors over them. Counts stop at
// the first row with an empty name; lookups by code answer the row index or -1.
#pragma once

#include "carddevmode.h"

namespace settings {

struct PaperRow {
    WCHAR name[64];
    DWORD code;
    DWORD width;   // 0.1 mm
    DWORD length;  // 0.1 mm
    DWORD printerCardType;
};
struct MediaRow {
    WCHAR name[64];
    DWORD code;
};
struct SourceRow {
    WCHAR name[24];
    DWORD code;
};
struct ResolutionRow {
    WCHAR name[32];
    DWORD x;
    DWORD y;
    DWORD diagonal;
};

extern const PaperRow PaperTable[];
extern const MediaRow MediaTable[];
extern const SourceRow SourceTable[];
extern const ResolutionRow ResolutionTable[];

// Who performs a feature: 1 not offered, 2 the print processor, 3 copies passed through.
enum FeatureList { kNupFeature = 0, kPageOrderFeature = 1, kCollateFeature = 2, kCopiesFeature = 3 };
extern const DWORD FeatureModeList[4][2];

constexpr DWORD kCustomPaperCode = DMPAPER_USER;
constexpr DWORD kMinWidth = 560, kMaxWidth = 560, kMinLength = 875, kMaxLength = 875;
constexpr DWORD kMaxCopies = 999;
constexpr int kSourceNameChars = 24;
constexpr int kSlotChars = 64;

int PaperCount();
int PaperIndexOfCode(DWORD code);
// Falls back to the first row for a code the table does not know.
const PaperRow& PaperRowOfCode(DWORD code);
// Width and length of a row; the custom row reports the settings' custom size.
void PaperSizeOfIndex(const WorkingCopy& copy, int index, DWORD* width, DWORD* length);
int PaperNames(WCHAR* slots, int slotChars, int bufferChars);

int MediaCount();
int MediaIndexOfCode(DWORD code);
int SourceCount();
int SourceIndexOfCode(DWORD code);
int ResolutionCount();

// The mode the working copy's option index selects in one feature list; an index outside the
// list selects the list's first mode.
DWORD FeatureMode(const WorkingCopy& copy, FeatureList list);

DWORD LandscapeAngle(const WorkingCopy& copy);
DWORD DuplexOffered(const WorkingCopy& copy);
DWORD CollateOffered(const WorkingCopy& copy);
// Distinct card types loaded in tray 2 and tray 1 (tray 2 first); indexes outside PaperTable
// are ignored. Writes up to two PaperTable indexes and answers how many.
int LoadedCardTypes(const WorkingCopy& copy, int indexes[2]);
// Names of the loaded card types into slots of 64 characters: min(count, bufferChars / 64).
int LoadedCardTypeNames(const WorkingCopy& copy, WCHAR* slots, int bufferChars);

// Copies at most `chars - 1` characters of `text` and terminates.
void CopyText(WCHAR* out, int chars, const WCHAR* text);

}  // namespace settings
