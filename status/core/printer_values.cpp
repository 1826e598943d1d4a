/*
 * Moves printer settings between raw page bytes and PrinterValues, with tables in place of code
 * for each page. A page code picks a row of kShapes, and StorePage, RestorePage and BuildSelect
 * walk that row's offset tables, then handle by hand what is not a single byte: addresses, names
 * and the ribbon data. StoreLogPage and StoreJobOwner decode their replies without the tables.
 * Nothing here talks to the printer or keeps state; callers supply the buffers, and an unknown
 * page code leaves the values untouched.
 */
#include "printer_values.h"

#include <cstring>

#include "big_endian.h"
#include "conversions.h"

namespace PageLayout {

namespace {

// Ties one page byte to one INT16 member. A pointer to member names the field without an object,
// so the same table serves both the live values and the saved copy.
struct ByteField {
    int offset;  // from the page code
    INT16 PrinterValues::*field;
};
struct AddressField {
    int offset;
    int length;
    BYTE (PrinterValues::*field)[16];
};

using V = PrinterValues;

// Page 28h as MODE SENSE gives it.
const ByteField kSettingsSense[] = {
    {8, &V::LowTempStandby},
    {16, &V::FilmPeelMode},
    {20, &V::FilmType},
    {22, &V::CardThickness},
    {23, &V::StandbyPosition},
    {33, &V::RetransferTemp},
    {34, &V::FrontRetransferSpeed},
    {35, &V::BackRetransferSpeed},
    {36, &V::BendCorrectionTemp},
    {37, &V::BendCorrectionSpeed},
    {41, &V::ResinKDensity},
    {42, &V::ResinKMode},
    {43, &V::UvDensity},
    {44, &V::PoDensity},
    {45, &V::Buzzer},
    {46, &V::PowerSaveTime},
    {47, &V::FilmLevel},
    {48, &V::InkLevel},
    {49, &V::CardLevel},
    {50, &V::YmcDensity},
    {51, &V::DisplayContrast},
    {53, &V::DisplayMode},
    {54, &V::CounterSelect},
    {55, &V::LockState},
    {56, &V::UvSpeedFront},
    {57, &V::UvSpeedBack},
    {58, &V::BackCooling},
};
// Page 28h as MODE SELECT takes it: another order, and the levels and the lock state are the
// printer's own.
const ByteField kSettingsSelect[] = {
    {4, &V::RetransferTemp},     {5, &V::FrontRetransferSpeed}, {6, &V::BackRetransferSpeed},
    {7, &V::BendCorrectionTemp}, {8, &V::BendCorrectionSpeed},  {11, &V::FilmPeelMode},
    {12, &V::StandbyPosition},   {13, &V::ResinKDensity},       {14, &V::ResinKMode},
    {15, &V::UvDensity},         {16, &V::PoDensity},           {17, &V::FilmType},
    {18, &V::LowTempStandby},    {19, &V::CardThickness},       {21, &V::Buzzer},
    {22, &V::PowerSaveTime},     {23, &V::YmcDensity},          {24, &V::DisplayContrast},
    {26, &V::DisplayMode},       {27, &V::CounterSelect},       {28, &V::UvSpeedFront},
    {29, &V::UvSpeedBack},       {30, &V::BackCooling},
};
// Used for both directions, since sense and select place these three fields at the same offsets.
const ByteField kMagnetic[] = {{2, &V::IsoCoercivity}, {3, &V::JisCoercivity}, {7, &V::MagRetryCount}};
// Byte 7 (the fitted cassettes) is read only.
const ByteField kLaminatorSense[] = {
    {2, &V::LaminatorMode},        {3, &V::LaminatorTopFilm},
    {4, &V::LaminatorTopPosition}, {5, &V::LaminatorTopTemp},
    {6, &V::LaminatorSpeed},       {7, &V::LaminatorCassettes},
    {8, &V::LaminatorCoolingTime}, {9, &V::LaminatorLowTempStandby},
    {14, &V::LaminatorBottomFilm}, {15, &V::LaminatorBottomPosition},
    {16, &V::LaminatorBottomTemp},
};
const ByteField kLaminatorSelect[] = {
    {2, &V::LaminatorMode},           {3, &V::LaminatorTopFilm},     {4, &V::LaminatorTopPosition},
    {5, &V::LaminatorTopTemp},        {6, &V::LaminatorSpeed},       {8, &V::LaminatorCoolingTime},
    {9, &V::LaminatorLowTempStandby}, {14, &V::LaminatorBottomFilm}, {15, &V::LaminatorBottomPosition},
    {16, &V::LaminatorBottomTemp},
};
// Byte 28 (the IPsec mode) is read only; the mode is written through its buffer.
const ByteField kNetworkSense[] = {
    {14, &V::SessionTimeout}, {15, &V::IPv4FixedAddress}, {16, &V::StartupInterface},  {27, &V::PageIPsecEnabled},
    {28, &V::PageIPsecMode},  {29, &V::IPv6PrefixLength}, {30, &V::IPv6ManualAddress},
};
const ByteField kNetworkSelect[] = {
    {14, &V::SessionTimeout},   {15, &V::IPv4FixedAddress}, {16, &V::StartupInterface},
    {27, &V::PageIPsecEnabled}, {29, &V::IPv6PrefixLength}, {30, &V::IPv6ManualAddress},
};
// The name fills bytes 17 to 26; byte 27 already belongs to PageIPsecEnabled, so a longer name
// would overwrite it.
constexpr int kNameOffset = 17;
constexpr int kNameLength = 10;

// selectLength counts the whole block sent, while selectPageLength is the length byte inside it,
// which leaves out the page code and itself: 32 goes with 1Eh (30), and 80 with 4Eh (78). Change
// the two together.
struct PageShape {
    BYTE page;
    int selectLength;  // 0: never written
    BYTE selectPageLength;
    const ByteField* sense;
    size_t senseCount;
    const ByteField* select;
    size_t selectCount;
};

template <size_t N>
constexpr size_t Count(const ByteField (&)[N])
{
    return N;
}

// The media row has no tables because StorePage and RestorePage handle its fields in their
// switches; its zero selectLength is what makes it read-only.
const PageShape kShapes[] = {
    {kPageMedia, 0, 0, nullptr, 0, nullptr, 0},
    {kPagePrinterSettings, 32, 0x1E, kSettingsSense, Count(kSettingsSense), kSettingsSelect, Count(kSettingsSelect)},
    {kPageMagnetic, 10, 0x08, kMagnetic, Count(kMagnetic), kMagnetic, Count(kMagnetic)},
    {kPageLaminator, 24, 0x16, kLaminatorSense, Count(kLaminatorSense), kLaminatorSelect, Count(kLaminatorSelect)},
    {kPageNetwork, 80, 0x4E, kNetworkSense, Count(kNetworkSense), kNetworkSelect, Count(kNetworkSelect)},
};

const PageShape* Shape(BYTE page)
{
    for (const PageShape& shape : kShapes)
        if (shape.page == page) return &shape;
    return nullptr;
}

// The name's bytes up to and including its first zero, in the page's ten bytes.
void CopyName(BYTE* to, const BYTE* from)
{
    // A ten-character name is copied without a terminator. After a shorter one the rest of the
    // target keeps its old bytes: in BuildSelect, "AB" gives A, B, 0 and then seven bytes of FFh.
    for (int i = 0; i < kNameLength; ++i) {
        to[i] = from[i];
        if (from[i] == 0) break;
    }
}

// Without this test the cast to BYTE would wrap: 256 would be sent as 0, and -1 as FFh, the same
// as an unset byte.
bool FitsByte(INT32 value)
{
    return value >= 0 && value <= 255;
}

}  // namespace

bool IsReadablePage(BYTE page)
{
    return Shape(page) != nullptr;
}
bool IsWritablePage(BYTE page)
{
    return Shape(page) != nullptr && Shape(page)->selectLength != 0;
}

// p must point at the page code, past the mode header, and no length is passed: the network page
// is read up to byte 62, so the buffer must reach that far.
void StorePage(BYTE page, const BYTE* p, PrinterValues& values)
{
    const PageShape* shape = Shape(page);
    if (shape == nullptr) return;
    for (size_t i = 0; i < shape->senseCount; ++i)
        values.*shape->sense[i].field = p[shape->sense[i].offset];
    switch (page) {
        case kPageMedia:
            values.InkRibbonType = p[2];
            values.InkRibbonCount = INT32(GetBE16(p + 4));
            values.InkRibbonBatch.clear();
            // At most six characters, ending early at a zero byte. The clear above is needed
            // because the loop appends.
            for (int i = 8; i <= 13 && p[i] != 0; ++i)
                values.InkRibbonBatch += char(p[i]);
            break;
        case kPageNetwork:
            std::memcpy(values.IPv4Address, p + 2, 4);
            std::memcpy(values.IPv4SubnetMask, p + 6, 4);
            std::memcpy(values.IPv4Gateway, p + 10, 4);
            CopyName(values.PrinterName, p + kNameOffset);
            std::memcpy(values.IPv6Gateway, p + 31, 16);
            std::memcpy(values.IPv6Address, p + 47, 16);
            break;
    }
}

// Walks the sense table, so read-only fields are restored too and edits to other pages survive.
// The switch must mirror the one in StorePage: a field added only there would keep its edited
// value after a failed read.
void RestorePage(BYTE page, PrinterValues& values, const PrinterValues& copy)
{
    const PageShape* shape = Shape(page);
    if (shape == nullptr) return;
    for (size_t i = 0; i < shape->senseCount; ++i)
        values.*shape->sense[i].field = copy.*shape->sense[i].field;
    switch (page) {
        case kPageMedia:
            values.InkRibbonType = copy.InkRibbonType;
            values.InkRibbonCount = copy.InkRibbonCount;
            values.InkRibbonBatch = copy.InkRibbonBatch;
            break;
        case kPageNetwork:
            std::memcpy(values.IPv4Address, copy.IPv4Address, 4);
            std::memcpy(values.IPv4SubnetMask, copy.IPv4SubnetMask, 4);
            std::memcpy(values.IPv4Gateway, copy.IPv4Gateway, 4);
            CopyName(values.PrinterName, copy.PrinterName);
            std::memcpy(values.IPv6Gateway, copy.IPv6Gateway, 16);
            std::memcpy(values.IPv6Address, copy.IPv6Address, 16);
            break;
    }
}

int BuildSelect(BYTE page, const PrinterValues& values, BYTE* out)
{
    const PageShape* shape = Shape(page);
    if (shape == nullptr || shape->selectLength == 0) return 0;
    // Must come before any field is stored. In page 28h, for example, bytes 2, 3, 9 and 10 have no
    // table entry and go out as FFh.
    std::memset(out, 0xFF, size_t(shape->selectLength));
    out[0] = page;
    out[1] = shape->selectPageLength;
    for (size_t i = 0; i < shape->selectCount; ++i) {
        const INT16 value = values.*shape->select[i].field;
        // By now out is partly filled, so after a return of 0 its contents are not a usable page.
        if (!FitsByte(value)) return 0;
        out[shape->select[i].offset] = BYTE(value);
    }
    // These runs fill the gaps between the table's offsets (2 to 13, 17 to 26, 31 to 62) and
    // overwrite none of its bytes. Byte 28 and bytes 63 to 79 stay FFh.
    if (page == kPageNetwork) {
        std::memcpy(out + 2, values.IPv4Address, 4);
        std::memcpy(out + 6, values.IPv4SubnetMask, 4);
        std::memcpy(out + 10, values.IPv4Gateway, 4);
        CopyName(out + kNameOffset, values.PrinterName);
        std::memcpy(out + 31, values.IPv6Gateway, 16);
        std::memcpy(out + 47, values.IPv6Address, 16);
    }
    return shape->selectLength;
}

void StoreLogPage(BYTE page, const BYTE* reply, int length, PrinterValues& values)
{
    // Each counter is a four-byte value at its offset from the page code; the last one used, at
    // 40, ends at byte 43, within the 52 bytes ReadLogPage passes.
    auto counter = [reply, length](int offset) { return Common::ReadBigEndian32(reply, length, offset); };
    if (page == kLogCounters) {
        values.TotalPrintCount = counter(8);
        values.IssueCount = counter(16);
        values.HeadPrintCount = counter(24);
        values.CleaningCount = counter(32);
        values.ErrorCount = counter(40);
    } else if (page == kLogLaminator) {
        values.LaminateTotalCount = counter(8);
        values.LaminatorCleaningCount = counter(16);
    }
}

}  // namespace PageLayout

// Reads 96 bytes of record: the user name in bytes 0 to 31, the document name in 32 to 95.
void StoreJobOwner(const BYTE* record, JobOwners& owners)
{
    auto name = [record](int firstUnit, int units) {
        std::u16string text;
        for (int i = firstUnit; i < firstUnit + units; ++i) {
            // Low byte first: 41h 00h gives 0041h, the letter A. A name that fills its field has
            // no zero unit, and the loop bound ends it.
            const char16_t unit = char16_t(record[2 * i] | record[2 * i + 1] << 8);
            if (unit == 0) break;
            text += unit;
        }
        return text;
    };
    owners.JobOwnerNames.assign(1, name(0, kJobOwnerUserUnits));
    owners.JobDocumentNames.assign(1, name(kJobOwnerUserUnits, kJobOwnerDocumentUnits));
    // Either name alone counts as a job. Both lists hold one entry even when the count is 0, as
    // after the zeroed record of a failed read, so the count, not the list size, tells whether
    // there is an owner.
    owners.JobOwnerCount = (!owners.JobOwnerNames[0].empty() || !owners.JobDocumentNames[0].empty()) ? 1 : 0;
}
