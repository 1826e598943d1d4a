// The default settings block and the public fields rebuilt from the private ones.
#include <cstring>

#include "settings.h"
#include "tables.h"

namespace settings {

namespace {

// The bits name orientation, paper size, length and width, copies, source, print quality, colour,
// Y resolution and media type. With DM_NUP (0x40) and DM_COLLATE (0x8000) added, the value becomes
// 0x200AF4F, which a default block carries.
constexpr DWORD kFieldsOneUp = 0x2002F0F;
constexpr DWORD kFieldsSystemNup = kFieldsOneUp | DM_NUP;

// Called for both sides, so front and back start out equal. Fields not set here keep the zero from
// the memset in BuildDefaults.
void DefaultSide(SideSettings& side)
{
    side.mode = 3;
    side.k_mode = 17;
    side.uv_mode = 16;
    side.uv_text = 0x010101;
    side.position = 1;
}

// The leading 24 is caSize. MergeSelectors accepts an incoming adjustment only with that size. The
// gammas of 10000 stand for 1.0.
const COLORADJUSTMENT kDefaultColorAdjustment = {24, 0, 0, 10000, 10000, 10000, 0, 10000, 0, 0, 0, 0};

// The colour entries are chromaticities with four implied decimals: red is x 0.6810, y 0.3050. The
// initializer follows the member order of DEVHTINFO, so the three device gammas come after the
// alignment white and the six dye corrections come last.
const DEVHTINFO kDefaultHalftone = {
    2, 7, 0,
    {
        {6810, 3050, 0},      // red
        {2260, 6550, 0},      // green
        {1810, 500, 0},       // blue
        {2000, 2450, 65534},  // cyan
        {5210, 2100, 0},      // magenta
        {4750, 5100, 0},      // yellow
        {3324, 3474, 10000},  // alignment white
        10000, 10000, 10000,
        1422, 952, 787, 495, 324, 248,
    },
};

// Units are looked up under the short name, so "\\host\Card,LocalOnly" is read as "Card". With a
// null name the function returns early and the units stay 0.
void DefaultUnits(CardDevMode& dm, LPCWSTR printerName)
{
    WCHAR shortName[kNameChars];
    LPCWSTR name = TrimPrinterName(shortName, printerName, NameForm::Short);
    if (name == nullptr) return;
    dm.units.turnover = ReadUnitValue(name, static_cast<int>(Unit::Turnover));
    dm.units.remedy = ReadUnitValue(name, static_cast<int>(Unit::Remedy));
    dm.units.ic_conless = ReadUnitValue(name, static_cast<int>(Unit::ICConless));
    dm.units.ic_contact = ReadUnitValue(name, static_cast<int>(Unit::ICContact));
    dm.units.mg_iso = ReadUnitValue(name, static_cast<int>(Unit::MGISO));
    dm.units.ms_jis = ReadUnitValue(name, static_cast<int>(Unit::MGJIS));
    dm.units.laminate = ReadUnitValue(name, static_cast<int>(Unit::Laminate));
}

}  // namespace

BOOL BuildDefaults(WorkingCopy* copy, HANDLE printer, LPCWSTR printerName)
{
    // Clears padding and reserved ranges as well, so a default block is the same byte for byte
    // each time, and the code below needs to set only what is not zero.
    std::memset(copy, 0, sizeof(*copy));
    CardDevMode& dm = copy->devmode;

    dm.copiesMirror = 1;
    dm.orientationMirror = DMORIENT_LANDSCAPE;
    dm.cardCodeMirror = kCustomPaperCode;
    dm.side = 16;
    dm.fullBleed = 1;
    dm.areasPerSide = 8;
    DefaultSide(dm.sideA);
    DefaultSide(dm.sideB);

    for (PrintArea& area : dm.area.area) {
        area.plane = -1;
        area.side = -1;
    }
    dm.area.a0_lv = 80;
    dm.area.a1_lv1 = 225;
    dm.area.a1_lv2 = 160;
    dm.area.a1_lv3 = 160;

    dm.color.gamma_r = dm.color.gamma_g = dm.color.gamma_b = 10;
    dm.lut.index = -1;
    dm.dither.kept = 1;
    for (DWORD& adjust : dm.dither.adjust) adjust = 20;
    dm.uv.print = 1;

    // Covers 22 - 4 = 18 bytes, ymc_level to uv_speedB, offsets 23112 to 23129 in the block. The
    // flag before them and the pad behind them stay 0.
    std::memset(&dm.tuning.ymc_level, 255, offsetof(PrinterTuning, pad) - offsetof(PrinterTuning, ymc_level));
    dm.encode.retry = 255;
    dm.encode.coercivity = 255;
    dm.encode.sequence = 1;
    dm.encode.inlineMethod = 1;
    dm.units.laminateMode = 255;
    DefaultUnits(dm, printerName);

    // The custom size starts from the table row, so customWidth and customLength hold usable
    // values before a caller sets its own.
    const PaperRow& custom = PaperRowOfCode(kCustomPaperCode);
    dm.paperCode = kCustomPaperCode;
    dm.mediaType = MediaTable[0].code;
    dm.paperSource = SourceTable[0].code;
    dm.orientation = DMORIENT_LANDSCAPE;
    dm.copies = 1;
    dm.customWidth = custom.width;
    dm.customLength = custom.length;
    dm.colorFormat = 3;
    dm.resolution = 1;
    dm.halftoneTable1 = 1;
    dm.halftoneTable2 = 1;
    dm.colorAdjustment = kDefaultColorAdjustment;
    dm.dcFlagSelector = 1;
    dm.dcFlagSelector2 = 1;
    dm.modeSelector = 1;

    copy->priv.halftone = kDefaultHalftone;
    copy->priv.nupOption = 1;
    copy->priv.pageOrderOption = 1;
    copy->priv.collateOption = 1;
    copy->priv.copiesOption = 1;
    // The trays store the row index of the custom card, not its code 256.
    DWORD customIndex = static_cast<DWORD>(PaperIndexOfCode(kCustomPaperCode));
    copy->priv.tray2CardType = customIndex;
    copy->priv.tray1CardType = customIndex;

    // Must come after the private fields and the options in priv are set, because the public part
    // is computed from both.
    BuildPublicFields(copy, printer, printerName);
    dm.signature = DEVMODE_SIGNATURE;
    return TRUE;
}

// Data flows one way here, from the private fields and the options to the public part. A caller
// that wants to change a public field therefore changes its private source first and calls this
// afterwards.
void BuildPublicFields(WorkingCopy* copy, HANDLE /*printer*/, LPCWSTR printerName)
{
    CardDevMode& dm = copy->devmode;
    DEVMODEW& pub = dm.dm;
    // Nothing survives from the old public part. With a null printer name the device name is thus
    // left empty.
    std::memset(&pub, 0, sizeof(pub));

    WCHAR deviceName[kNameChars];
    if (TrimPrinterName(deviceName, printerName, NameForm::Device) != nullptr)
        CopyText(pub.dmDeviceName, CCHDEVICENAME, deviceName);

    // An unknown code gets the first row, while dmPaperSize below still shows the code itself:
    // code 9 gives size 9 with that row's dimensions and form name.
    const PaperRow& paper = PaperRowOfCode(dm.paperCode);
    pub.dmSpecVersion = kSpecVersion;
    pub.dmDriverVersion = kDriverVersion;
    pub.dmSize = kPublicSize;
    pub.dmFields = kFieldsOneUp;
    pub.dmDriverExtra = kPrivateSize;

    pub.dmOrientation = static_cast<short>(dm.orientation);
    pub.dmPaperSize = static_cast<short>(dm.paperCode);
    if (dm.paperCode == kCustomPaperCode) {
        pub.dmPaperLength = static_cast<short>(dm.customLength);
        pub.dmPaperWidth = static_cast<short>(dm.customWidth);
    } else {
        pub.dmPaperLength = static_cast<short>(paper.length);
        pub.dmPaperWidth = static_cast<short>(paper.width);
    }
    pub.dmScale = 100;
    pub.dmCopies = static_cast<short>(dm.copies);
    pub.dmDefaultSource = static_cast<short>(dm.paperSource);
    // An index outside the table falls back to row 0 for the public fields; dm.resolution itself
    // is not changed.
    const ResolutionRow& resolution = ResolutionTable[dm.resolution < static_cast<DWORD>(ResolutionCount())
                                                          ? dm.resolution : 0];
    pub.dmPrintQuality = static_cast<short>(resolution.x);
    pub.dmYResolution = static_cast<short>(resolution.y);
    pub.dmColor = DMCOLOR_COLOR;
    pub.dmDuplex = DMDUP_SIMPLEX;
    pub.dmTTOption = DMTT_BITMAP;
    pub.dmMediaType = 1;

    // Mode 1 means the feature is not offered. The public part then reports one-up without DM_NUP,
    // and for collate it clears both the bit and the value, even when dm.collate is 1.
    if (FeatureMode(*copy, kNupFeature) == 1) {
        pub.dmFields = kFieldsOneUp;
        pub.dmNup = DMNUP_ONEUP;
    } else {
        pub.dmFields = kFieldsSystemNup;
        pub.dmNup = DMNUP_SYSTEM;
    }
    if (FeatureMode(*copy, kCollateFeature) == 1) {
        pub.dmFields &= ~static_cast<DWORD>(DM_COLLATE);
        pub.dmCollate = 0;
    } else {
        pub.dmFields |= DM_COLLATE;
        pub.dmCollate = static_cast<short>(dm.collate);
    }
    CopyText(pub.dmFormName, CCHFORMNAME, paper.name);
}

// Text arrays copied from an input may be filled to the last character. Overwriting that character
// keeps later string reads inside the array: a 32-character name is cut to 31.
void TerminateTextFields(CardDevMode* devmode)
{
    for (int i = 0; i < kLutEntries; ++i) {
        devmode->lut.name[i][kShortText - 1] = 0;
        devmode->lut.file[i][kPathText - 1] = 0;
    }
    for (UvImage& image : devmode->uv.image) {
        image.name[kShortText - 1] = 0;
        image.file[kPathText - 1] = 0;
    }
    devmode->dm.dmDeviceName[CCHDEVICENAME - 1] = 0;
    devmode->dm.dmFormName[CCHFORMNAME - 1] = 0;
}

// Copies up to the first comma or kNameChars - 1 characters and always ends the buffer with a NUL.
// The short form first moves past the last backslash; the device form keeps the server part. A
// null name returns null and leaves the buffer untouched, while an empty name gives an empty
// string.
WCHAR* TrimPrinterName(WCHAR buffer[kNameChars], LPCWSTR name, NameForm form)
{
    if (name == nullptr) return nullptr;
    LPCWSTR start = name;
    if (form == NameForm::Short) {
        for (LPCWSTR p = name; *p != 0; ++p)
            if (*p == u'\\') start = p + 1;
    }
    int n = 0;
    while (n < kNameChars - 1 && start[n] != 0 && start[n] != u',') {
        buffer[n] = start[n];
        ++n;
    }
    buffer[n] = 0;
    return buffer;
}

}  // namespace settings
