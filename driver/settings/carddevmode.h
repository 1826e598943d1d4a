// CardDevMode: the card printer's settings block. The public DEVMODEW is followed by the private
// part; both driver plug-ins compile this one definition and read each other's blocks, so every
// offset is fixed and checked below. A working copy appends PrinterPrivateData, the per-printer
// part that is stored as printer data and never travels inside a DEVMODE.
#pragma once

#include <cstddef>

#include "winddi.h"
#include "windows.h"
#include "wingdi.h"

namespace settings {

// The sizes are WORD where they go into dmSize and dmDriverExtra, which are 16 bits wide. They
// must add up: 220 + 23100 = 23320 for the block that travels, and 23320 + 160 = 23480 for a
// working copy. A field added or resized without adjusting them stops the build at the asserts
// below.
constexpr WORD kPublicSize = 220;
constexpr WORD kPrivateSize = 23100;
constexpr DWORD kCardDevModeSize = 23320;
constexpr DWORD kPrinterPrivateSize = 160;
constexpr DWORD kWorkingCopySize = 23480;
constexpr WORD kSpecVersion = 0x401;
constexpr WORD kDriverVersion = 0x100;
// BuildDefaults writes this as its last step, into the last DWORD of the block at offset 23316.
constexpr DWORD DEVMODE_SIGNATURE = 0x28116119;

// These counts are part of the layout: 16 names of 32 WCHARs take 1024 bytes and 16 paths of 260
// WCHARs take 8320, so changing one moves every field behind the arrays.
constexpr int kLutEntries = 16;
constexpr int kUvImages = 8;
constexpr int kPrintAreas = 8;
constexpr int kShortText = 32;   // display names
constexpr int kPathText = 260;   // file paths

// One card side's print settings; the back side's copy lies 4192 bytes after the front's.
struct SideSettings {
    BYTE mode;        // 1 YMC, 2 K, 3 YMCK, +16 UV
    BYTE k_mode;
    // Padding is written out so that the offsets can be read from the declaration: rotate lies at
    // 4, uv_text at 20.
    BYTE pad0[2];
    DWORD rotate;
    DWORD ksec;
    DWORD ksec_value;
    BYTE uv_mode;
    BYTE pad1[3];
    DWORD uv_text;    // text colour printed in UV ink
    // CopySide leaves this range alone. Its length keeps position at 4184 within the side, which
    // is 4428 in the block for the front and 8620 for the back.
    BYTE reserved[4160];
    BYTE position;    // UV MAC-address position
    BYTE pad2[3];
    DWORD backcolor;  // UV background colour, not printed
};
static_assert(sizeof(SideSettings) == 4192);

// An area takes 28 bytes. BuildDefaults leaves inUse at 0 and sets plane and side to -1, which is
// why these are signed.
struct PrintArea {
    DWORD inUse;
    LONG left;
    LONG top;
    LONG width;
    LONG height;
    LONG plane;
    LONG side;
};

// The flag and eight areas take 4 + 8 * 28 = 228 bytes, so a0_lv falls at 8628 + 228 = 8856.
struct AreaSettings {
    DWORD flag;
    PrintArea area[kPrintAreas];
    DWORD a0_lv;
    DWORD a1_lv1;
    DWORD a1_lv2;
    DWORD a1_lv3;
};

// The gammas start at 10; all other values here start at 0.
struct ColorSettings {
    DWORD flag;
    LONG brightness;
    LONG contrast;
    DWORD gamma_r;
    DWORD gamma_g;
    DWORD gamma_b;
    LONG hue_r;
    LONG hue_g;
    LONG hue_b;
};

// An index of -1 is the default. Merging copies both text arrays whole, and TerminateTextFields
// then ends every entry with a NUL.
struct LutSettings {
    DWORD flag;
    LONG index;
    WCHAR name[kLutEntries][kShortText];
    WCHAR file[kLutEntries][kPathText];
};

// By default kept is 1, each adjust value is 20 and the cleared ranges are 0. A merge copies the
// whole struct, cleared ranges included.
struct DitherSettings {
    DWORD kept;
    DWORD cleared0[2];
    DWORD adjust[3];
    DWORD cleared1[3];
};

// The size is 4 + 64 + 520 + 12 = 600 bytes, so image n starts at 18300 + 600 * n.
struct UvImage {
    DWORD inUse;
    WCHAR name[kShortText];
    WCHAR file[kPathText];
    LONG left;
    LONG top;
    LONG side;
};
static_assert(sizeof(UvImage) == 600);

struct UvImageSettings {
    DWORD print;
    UvImage image[kUvImages];
};

// One-byte tuning values: 255 leaves the printer's own setting.
struct PrinterTuning {
    DWORD flag;
    // BuildDefaults fills everything from here up to pad with 255 in one memset, reserved bytes
    // included. A tuning byte placed outside that run would start at 0 instead.
    BYTE ymc_level;
    BYTE k_level;
    BYTE sp1_level;
    BYTE sp2_level;
    BYTE reserved0;
    BYTE k_fine;
    BYTE reserved1[2];
    BYTE mg_print;
    BYTE rt_standby;
    BYTE rt_temp;
    BYTE rt_speedA;
    BYTE rt_speedB;
    BYTE cd_temp;
    BYTE cd_speed;
    BYTE back_cool;
    BYTE uv_speedA;
    BYTE uv_speedB;
    BYTE pad[2];
    DWORD reserved;
};

struct EncodeSettings {
    BYTE retry;
    BYTE coercivity;
    BYTE security;
    BYTE sequence;
    BYTE wait;
    BYTE inlineMethod;
    BYTE pad[2];
};

// BuildDefaults reads turnover, remedy, the IC and magnetic units and laminate per printer. A
// merge takes all of these from the input except lock, which stays as the working copy has it.
struct UnitSettings {
    DWORD mayEdit;
    DWORD turnover;
    DWORD remedy;
    DWORD ic_conless;
    DWORD ic_contact;
    DWORD mg_iso;
    DWORD ms_jis;
    DWORD lock;
    DWORD laminate;
    DWORD setting;
    DWORD reserved;
    BYTE laminateMode;
    BYTE pad[3];
};

// The public DEVMODEW must stay the first member, because a DEVMODEW pointer to a complete block
// is cast to this type.
struct CardDevMode {
    DEVMODEW dm;
    // MergeDevMode sets copiesMirror and orientationMirror from copies and orientation after each
    // merge, so they are results and not inputs.
    DWORD copiesMirror;
    DWORD orientationMirror;
    DWORD cardCodeMirror;
    DWORD reserved232;
    BYTE side;
    BYTE jobFlags;
    BYTE magnetic;
    BYTE IC;
    BYTE jobHeaderByte;
    BYTE fullBleed;
    BYTE fileErrorLatch;
    BYTE areasPerSide;
    SideSettings sideA;
    SideSettings sideB;
    AreaSettings area;
    ColorSettings color;
    LutSettings lut;
    DitherSettings dither;
    UvImageSettings uv;
    // Neither this field nor fullBleed, fileErrorLatch and areasPerSide is taken over by a merge.
    DWORD failingImage;
    BYTE position_menu;
    BYTE pad23105[3];
    PrinterTuning tuning;
    EncodeSettings encode;
    UnitSettings units;
    // Paper settings and the sources of the public fields.
    DWORD paperCode;
    DWORD mediaType;
    DWORD paperSource;
    DWORD orientation;
    DWORD copies;
    DWORD nup;
    DWORD nupBorder;
    DWORD pageOrder;
    DWORD booklet;
    DWORD collate;
    // Used for the public paper size only while paperCode is kCustomPaperCode; other codes take
    // their size from the paper table.
    DWORD customWidth;
    DWORD customLength;
    DWORD colorFormat;
    DWORD resolution;
    DWORD halftoneTable1;
    DWORD halftoneTable2;
    COLORADJUSTMENT colorAdjustment;
    DWORD landscapeRotation;
    DWORD dcFlagSelector;
    DWORD pixelOrder;
    DWORD dcFlagSelector2;
    DWORD modeSelector;
    DWORD selector23300;
    DWORD reservedSelector23304;
    DWORD stretchMode;
    DWORD reservedSelector23312;
    DWORD signature;
};

// The tray fields hold a row index into the paper table, not a card code. The n-up and collate
// options are list indexes too, and an index outside the list selects the first mode.
struct PrinterPrivateData {
    DEVHTINFO halftone;
    DWORD reserved;
    DWORD nupOption;
    DWORD pageOrderOption;
    DWORD collateOption;
    DWORD copiesOption;
    DWORD tray2CardType;
    DWORD tray1CardType;
};

// The form every entry point works on.
struct WorkingCopy {
    // This member comes first, so a working copy can be used as a DEVMODE and priv starts right
    // behind it at 23320.
    CardDevMode devmode;
    PrinterPrivateData priv;
};

static_assert(sizeof(CardDevMode) == kCardDevModeSize);
static_assert(sizeof(PrinterPrivateData) == kPrinterPrivateSize);
static_assert(sizeof(WorkingCopy) == kWorkingCopySize);
static_assert(offsetof(CardDevMode, copiesMirror) == 220 && offsetof(CardDevMode, side) == 236 &&
              offsetof(CardDevMode, areasPerSide) == 243);
// Each sum adds a side's start to an offset inside the side, for example 244 + 16 = 260 for the
// front uv_mode and 4436 + 4188 = 8624 for the back backcolor.
static_assert(offsetof(CardDevMode, sideA) == 244 && offsetof(CardDevMode, sideB) == 4436 &&
              offsetof(CardDevMode, sideA) + offsetof(SideSettings, uv_mode) == 260 &&
              offsetof(CardDevMode, sideA) + offsetof(SideSettings, position) == 4428 &&
              offsetof(CardDevMode, sideB) + offsetof(SideSettings, backcolor) == 8624);
static_assert(offsetof(CardDevMode, area) == 8628 && offsetof(CardDevMode, area.a0_lv) == 8856 &&
              offsetof(CardDevMode, color) == 8872 && offsetof(CardDevMode, lut) == 8908 &&
              offsetof(CardDevMode, lut.name) == 8916 && offsetof(CardDevMode, lut.file) == 9940);
static_assert(offsetof(CardDevMode, dither) == 18260 && offsetof(CardDevMode, uv) == 18296 &&
              offsetof(CardDevMode, uv.image) == 18300 && offsetof(CardDevMode, failingImage) == 23100 &&
              offsetof(CardDevMode, position_menu) == 23104);
static_assert(offsetof(CardDevMode, tuning) == 23108 && offsetof(CardDevMode, tuning.ymc_level) == 23112 &&
              offsetof(CardDevMode, tuning.uv_speedB) == 23129 && offsetof(CardDevMode, tuning.reserved) == 23132 &&
              offsetof(CardDevMode, encode) == 23136 && offsetof(CardDevMode, units) == 23144 &&
              offsetof(CardDevMode, units.lock) == 23172 && offsetof(CardDevMode, units.laminateMode) == 23188);
static_assert(offsetof(CardDevMode, paperCode) == 23192 && offsetof(CardDevMode, collate) == 23228 &&
              offsetof(CardDevMode, resolution) == 23244 && offsetof(CardDevMode, colorAdjustment) == 23256 &&
              offsetof(CardDevMode, landscapeRotation) == 23280 && offsetof(CardDevMode, modeSelector) == 23296 &&
              offsetof(CardDevMode, signature) == 23316);
static_assert(offsetof(WorkingCopy, priv) == 23320 && offsetof(PrinterPrivateData, nupOption) == 136 &&
              offsetof(PrinterPrivateData, tray1CardType) == 156);

}  // namespace settings
