/*
 * Checks which bytes of an input block reach the working copy, and under which validation bits.
 * Both blocks start as defaults; a test changes the input, sometimes the working copy too, runs
 * MergeDevMode and compares values at raw offsets. Bits 0x01 limit the merge to public fields, 0
 * allows everything, and 0x20 leaves out the selectors. Two tests take the bits from
 * ValidateDevMode instead of giving them directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "settings_test_util.h"
#include "sysroot_fixture.h"

using namespace settings_test;

namespace {

// The fixture gives each test a fresh pair of blocks built for the same printer name, so
// differences come only from what the test writes.
class Merge : public qvtest::SysRootTest {
protected:
    std::vector<BYTE> working_ = DefaultBlock(u"Card");
    std::vector<BYTE> input_ = DefaultBlock(u"Card");

    // Drops the BOOL result, because the tests judge the merge by the contents of working_.
    void Run(DWORD bits, settings::MergeRules rules = settings::MergeRules::UserInterface)
    {
        settings::MergeDevMode(reinterpret_cast<settings::WorkingCopy*>(working_.data()), AsDevMode(input_), nullptr,
                               u"Card", bits, rules);
    }
};

// Each row names the private field that should receive the public value and what it must hold
// afterwards. For a rejected input that is the value the working copy had before: a preset one, or
// the default, such as orientation 2 or resolution index 1.
TEST_F(Merge, PublicFieldsAreTakenOnlyWithTheirBitAndInRange)
{
    struct Case {
        const char* name;
        DWORD field;
        std::function<void(std::vector<BYTE>&)> set;
        size_t offset;  // private field that receives the value
        DWORD want;
        settings::MergeRules rules = settings::MergeRules::UserInterface;
    } cases[] = {
        {"portrait", DM_ORIENTATION, [](auto& b) { Put<short>(b.data(), 76, 1); }, 23204, 1},
        {"orientation 3", DM_ORIENTATION, [](auto& b) { Put<short>(b.data(), 76, 3); }, 23204, 2},
        {"orientation without its bit", 0, [](auto& b) { Put<short>(b.data(), 76, 1); }, 23204, 2},
        {"unknown paper", DM_PAPERSIZE, [](auto& b) { Put<short>(b.data(), 78, 9); }, 23192, 256},
        {"custom paper of another width", DM_PAPERSIZE, [](auto& b) { Put<short>(b.data(), 82, 540); }, 23232, 561},
        {"custom paper of another length", DM_PAPERSIZE, [](auto& b) { Put<short>(b.data(), 80, 876); }, 23232, 561},
        {"custom paper in range", DM_PAPERSIZE, [](auto&) {}, 23232, 560},
        {"known media", DM_MEDIATYPE, [](auto& b) { Put<DWORD>(b.data(), 196, 1); }, 23196, 1},
        {"unknown media", DM_MEDIATYPE, [](auto& b) { Put<DWORD>(b.data(), 196, 2); }, 23196, 7},
        {"copies 5", DM_COPIES, [](auto& b) { Put<short>(b.data(), 86, 5); }, 23208, 5},
        {"copies 0", DM_COPIES, [](auto& b) { Put<short>(b.data(), 86, 0); }, 23208, 3},
        {"copies 1000", DM_COPIES, [](auto& b) { Put<short>(b.data(), 86, 1000); }, 23208, 3},
        {"copies 999", DM_COPIES, [](auto& b) { Put<short>(b.data(), 86, 999); }, 23208, 999},
        {"copies without their bit", 0, [](auto& b) { Put<short>(b.data(), 86, 5); }, 23208, 3},
        {"graphics driver takes copies without the bit", 0, [](auto& b) { Put<short>(b.data(), 86, 5); }, 23208, 5,
         settings::MergeRules::GraphicsDriver},
        {"collate unchecked", DM_COLLATE, [](auto& b) { Put<short>(b.data(), 100, 7); }, 23228, 7},
        {"known source", DM_DEFAULTSOURCE, [](auto& b) { Put<short>(b.data(), 88, 14); }, 23200, 14},
        {"unknown source", DM_DEFAULTSOURCE, [](auto& b) { Put<short>(b.data(), 88, 15); }, 23200, 7},
        {"300 dpi", DM_PRINTQUALITY, [](auto& b) { Put<short>(b.data(), 90, 300); Put<short>(b.data(), 96, 300); },
         23244, 0},
        {"mixed resolution", DM_YRESOLUTION, [](auto& b) { Put<short>(b.data(), 90, 300); }, 23244, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        working_ = DefaultBlock(u"Card");
        input_ = DefaultBlock(u"Card");
        // Working values the input must not reach unless it passes.
        Put<DWORD>(working_.data(), 23232, 561);
        // The presets differ from what a default input carries, so a value that was left alone can
        // be told from one that was taken.
        Put<DWORD>(working_.data(), 23196, 7);
        Put<DWORD>(working_.data(), 23200, 7);
        Put<DWORD>(working_.data(), 23208, 3);
        // Replaces the whole dmFields mask, so only the field under test has its bit set.
        Put<DWORD>(input_.data(), 72, c.field);
        c.set(input_);
        Run(0x01, c.rules);  // public fields only
        EXPECT_EQ(At<DWORD>(working_.data(), c.offset), c.want);
        // The mirrors must follow the merged values in every row, also where the input was
        // rejected.
        EXPECT_EQ(At<DWORD>(working_.data(), 220), At<DWORD>(working_.data(), 23208)) << "copies mirror";
        EXPECT_EQ(At<DWORD>(working_.data(), 224), At<DWORD>(working_.data(), 23204)) << "orientation mirror";
    }
}

// Marks every private byte of the input so that what is copied shows.
void MarkPrivate(std::vector<BYTE>& input)
{
    // The marks run from 0x40 to 0x46 and are never zero. The period of 7 makes a copy that is
    // shifted by a few bytes visible. The signature and PrinterPrivateData are left as they were.
    for (size_t i = 220; i < 23316; ++i) input[i] = BYTE(0x40 + i % 7);
}

// The marks also fill the selectors, where a DWORD made of such bytes is far out of range and gets
// rejected. The ranges below therefore show the unconditional copy alone. Padding and the paper
// settings from 23192 on are not listed.
TEST_F(Merge, OwnBlockCopiesTheEditedSettingsAndNothingElse)
{
    MarkPrivate(input_);
    std::vector<BYTE> before = working_;
    Run(0);
    struct Range {
        size_t from, to;  // [from, to)
        bool copied;
    } ranges[] = {
        {228, 241, true},       // card mirror, reserved, side .. job header byte
        {241, 244, false},      // full bleed, file-error latch, areas per side
        {244, 246, true},       // modeA, k_modeA
        {248, 260, true},       // rotate, erase, erase value
        {268, 4428, false},     // reserved range of the front side
        {4428, 4429, true},     // positionF
        {4432, 4436, true},     // backcolorF
        {4460, 8620, false},    // reserved range of the back side
        {8628, 23100, true},    // areas, colour, LUT, dither, UV images
        {23100, 23104, false},  // failing image
        {23104, 23105, true},   // position menu
        {23108, 23130, true},   // tuning
        {23132, 23172, true},   // reserved, encode, units
        {23172, 23176, false},  // lock unit
        {23176, 23189, true},   // laminate, setting, reserved, laminate mode
        {23320, 23480, false},  // PrinterPrivateData
    };
    for (const Range& r : ranges) {
        for (size_t i = r.from; i < r.to; ++i) {
            // Text fields end with a NUL whatever came in.
            bool terminator = (i >= 8916 && i < 18260) || (i >= 18300 && i < 23100);
            if (terminator && r.copied && working_[i] == 0) continue;
            ASSERT_EQ(working_[i], r.copied ? input_[i] : before[i]) << "offset " << i;
        }
    }
    // The last character of a 32-character name is at 31 * 2 = 62 and that of a 260-character path
    // at 259 * 2 = 518. The first UV image starts at 18300, so its name is at 18304 and its file
    // at 18304 + 64 = 18368.
    EXPECT_EQ(At<WCHAR>(working_.data(), 8916 + 62), 0) << "LUT name 0 terminated";
    EXPECT_EQ(At<WCHAR>(working_.data(), 9940 + 518), 0) << "LUT file 0 terminated";
    EXPECT_EQ(At<WCHAR>(working_.data(), 18304 + 62), 0) << "UV name 0 terminated";
    EXPECT_EQ(At<WCHAR>(working_.data(), 18368 + 518), 0) << "UV file 0 terminated";
    EXPECT_EQ(At<DWORD>(working_.data(), 23316), 0x28116119u);
}

// A wanted value that differs from the one written is the default of the working copy, which must
// survive: colour format 4 is refused and 3 stays.
TEST_F(Merge, SelectorsOfAnOwnBlockAreRangeChecked)
{
    struct Case {
        const char* name;
        size_t offset;
        DWORD value;
        DWORD want;
        // Runs after the value is written and sets up a second input field on which the outcome
        // depends.
        std::function<void(std::vector<BYTE>&)> before = [](auto&) {};
    } cases[] = {
        {"colour format 2", 23240, 2, 2},
        {"colour format 4", 23240, 4, 3},
        {"mode selector 2", 23296, 2, 2},
        {"mode selector 3", 23296, 3, 1},
        {"halftone table with mode 1", 23248, 3, 3},
        {"halftone table 4", 23248, 4, 1},
        {"halftone table with mode 2", 23248, 0, 1, [](auto& in) { Put<DWORD>(in.data(), 23296, 2); }},
        {"landscape rotation", 23280, 1, 1},
        {"landscape rotation 2", 23280, 2, 0},
        {"flag selector needs colour format 0", 23284, 0, 1},
        {"pixel order", 23288, 1, 1},
        {"pixel order 2", 23288, 2, 0},
        {"23292 in range", 23292, 2, 2},
        {"23292 out of range", 23292, 3, 1},
        {"23300", 23300, 5, 5},
        {"23300 out of range", 23300, 6, 0},
        {"23304", 23304, 1, 1},
        {"23308", 23308, 3, 3},
        {"23308 out of range", 23308, 4, 0},
        {"23312", 23312, 2, 0},
        {"halftone 2 never merged", 23252, 0, 1},
        {"colour adjustment of size 24", 23262, 5000, 5000},
        {"colour adjustment of another size", 23262, 5000, 10000, [](auto& in) { Put<WORD>(in.data(), 23256, 23); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        working_ = DefaultBlock(u"Card");
        input_ = DefaultBlock(u"Card");
        // The red gamma is a WORD; writing a DWORD here would also overwrite the green gamma at
        // 23264.
        if (c.offset == 23262)
            Put<WORD>(input_.data(), c.offset, WORD(c.value));
        else
            Put<DWORD>(input_.data(), c.offset, c.value);
        c.before(input_);
        Run(0);
        DWORD got = c.offset == 23262 ? At<WORD>(working_.data(), c.offset) : At<DWORD>(working_.data(), c.offset);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(Merge, OtherPrinterBlockCopiesSettingsButNoSelectors)
{
    MarkPrivate(input_);
    // Colour format 2 would pass the range check, so finding 3 afterwards proves that the
    // selectors were skipped and not merely rejected.
    Put<DWORD>(input_.data(), 23240, 2);
    Run(0x20);
    EXPECT_EQ(working_[236], input_[236]);
    EXPECT_EQ(At<DWORD>(working_.data(), 23240), 3u);
}

// Orientation is the only public bit set, so of all the marked bytes none may arrive, and only the
// orientation and its mirror change.
TEST_F(Merge, ForeignBlockContributesPublicFieldsOnly)
{
    MarkPrivate(input_);
    Put<WORD>(input_.data(), 66, 0x200);  // another driver version
    Put<DWORD>(input_.data(), 72, DM_ORIENTATION);
    Put<short>(input_.data(), 76, 1);
    std::vector<BYTE> before = working_;
    Run(settings::ValidateDevMode(AsDevMode(input_), u"Card"));
    EXPECT_EQ(At<DWORD>(working_.data(), 23204), 1u);
    EXPECT_EQ(At<DWORD>(working_.data(), 224), 1u);
    // The range starts behind the two mirrors at 220 and 224 and ends before the orientation at
    // 23204, which are checked above or expected to change.
    for (size_t i = 228; i < 23204; ++i) ASSERT_EQ(working_[i], before[i]) << "offset " << i;
}

TEST_F(Merge, ShortDevModeIsNeverReadPastItsEnd)
{
    // A 156-byte DEVMODE in a buffer of exactly that size: the sanitizer build catches any read
    // beyond it; fields past dmSize (dmMediaType) do not count even when their bit is set.
    auto small = std::make_unique<BYTE[]>(156);
    std::memcpy(small.get(), input_.data(), 156);
    Put<WORD>(small.get(), 68, 156);
    // A dmDriverExtra of 0 says that no private part follows the public fields.
    Put<WORD>(small.get(), 70, 0);
    Put<DWORD>(small.get(), 72, DM_COPIES | DM_MEDIATYPE | DM_COLLATE);
    Put<short>(small.get(), 86, 4);
    auto* dm = reinterpret_cast<DEVMODEW*>(small.get());
    Put<DWORD>(working_.data(), 23196, 7);
    DWORD bits = settings::ValidateDevMode(dm, u"Card");
    // All three bits of 0x1C must be set. MergeDevMode then reads neither the selectors nor the
    // private settings, both of which would lie beyond the 156 bytes.
    EXPECT_EQ(bits & 0x1C, 0x1Cu);
    settings::MergeDevMode(reinterpret_cast<settings::WorkingCopy*>(working_.data()), dm, nullptr, u"Card", bits);
    // dmCopies at offset 86 lies inside the 156 bytes and is taken. dmMediaType at 196 lies
    // outside, so the preset 7 stays.
    EXPECT_EQ(At<DWORD>(working_.data(), 23208), 4u);
    EXPECT_EQ(At<DWORD>(working_.data(), 23196), 7u);
}

}  // namespace
