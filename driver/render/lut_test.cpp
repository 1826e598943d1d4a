// Look-up tables: which files are accepted, what each form does to the ink values, every error
// code, and that an unchanged file is read once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "composition.h"
#include "compose_test_util.h"
#include "sysroot_fixture.h"

namespace render {
namespace {

using composetest::WriteWinFile;

// A 16-byte head and a cube of 256 * 256 * 256 * 3 = 50331648 bytes make 50331664; the long form
// carries 256 more bytes, which the loader never reads.
constexpr ULONGLONG kBinary = 50331664, kBinaryLong = 50331920;

// Works through the public calls on files written into the test's own system root. The kept table
// is one for the whole process, so it is dropped before and after each test; the count of file
// reads is not reset by that, which is why a test can only compare two readings of it.
class LutTest : public qvtest::SysRootTest {
protected:
    void SetUp() override { ReleaseLookUpTables(); }
    void TearDown() override { ReleaseLookUpTables(); }

    // An index outside the list is passed on as it is, with no name stored, so the range check in
    // OpenLookUpTable is what answers. The zeroed structure supplies the name's terminator, since
    // at most kPathText - 1 characters are copied.
    settings::LutSettings Select(const std::u16string& path, LONG index = 3)
    {
        settings::LutSettings lut = {};
        lut.flag = 1;
        lut.index = index;
        if (index >= 0 && index < settings::kLutEntries) path.copy(lut.file[index], settings::kPathText - 1);
        return lut;
    }
    // One pixel of ink values through the table; the result code, and the pixel afterwards.
    DWORD Apply(const settings::LutSettings& lut, BYTE c, BYTE m, BYTE y, BYTE k)
    {
        // The planes keep their light names but hold ink: red is cyan, green is magenta, blue is
        // yellow.
        red_ = c, green_ = m, blue_ = y, black_ = k;
        return ApplyLookUpTable(lut, &red_, &green_, &blue_, &black_, 1);
    }
    BYTE red_ = 0, green_ = 0, blue_ = 0, black_ = 0;
};

// The separator follows the last value too, so a text of four curves ends with one.
std::string Curves(const std::vector<std::vector<int>>& curves, const char* separator = "\n")
{
    std::string text;
    for (const auto& curve : curves)
        for (int v : curve) text += std::to_string(v) + separator;
    return text;
}
// Entry i holds (i * scale + offset) modulo 256: Ramp(2) takes 40 to 80 and 200 to 144.
std::vector<int> Ramp(int scale = 1, int offset = 0)
{
    std::vector<int> values;
    for (int i = 0; i < 256; ++i) values.push_back((i * scale + offset) % 256);
    return values;
}

TEST_F(LutTest, TextTableMapsEachInkThroughItsCurve)
{
    WriteWinFile(u"C:\\luts\\identity.csv", Curves({Ramp(), Ramp(), Ramp(), Ramp()}, ","));
    EXPECT_EQ(Apply(Select(u"C:\\luts\\identity.csv"), 10, 20, 30, 40), 0u);
    EXPECT_EQ((std::vector<BYTE>{red_, green_, blue_, black_}), (std::vector<BYTE>{10, 20, 30, 40}));

    // Yellow, magenta, cyan, K in that order; a carriage return is ignored.
    WriteWinFile(u"C:\\luts\\shifted.csv", Curves({Ramp(1, 1), Ramp(1, 2), Ramp(1, 3), Ramp(2)}, "\r\n"));
    // Cyan 10 goes through the third curve (+3) to 13, magenta 20 through the second (+2) to 22,
    // yellow 30 through the first (+1) to 31, and K 40 doubles to 80. The different offsets would
    // expose curves handed to the wrong ink.
    EXPECT_EQ(Apply(Select(u"C:\\luts\\shifted.csv"), 10, 20, 30, 40), 0u);
    EXPECT_EQ((std::vector<BYTE>{red_, green_, blue_, black_}), (std::vector<BYTE>{13, 22, 31, 80}));
}

TEST_F(LutTest, TextTableParsingDetails)
{
    struct Case { const char* name; std::string text; BYTE c, m, y, k; std::vector<BYTE> want; };
    // Only 256 of the 1024 entries are given, yet the text is still over the 768-byte minimum.
    // Yellow 9 becomes 14 and the other inks read entries left at 0.
    std::string onlyYellow = Curves({Ramp(1, 5)});
    std::string noNewline = Curves({Ramp(), Ramp(), Ramp(), Ramp()});
    noNewline.pop_back();  // the K curve's last value, 255, ends the file
    std::string noNewlineChanged = noNewline;
    // The replacement has the same length and parses to 77, so K 255 shows that the final entry
    // really comes from the digits at the end of the file.
    noNewlineChanged.replace(noNewlineChanged.size() - 3, 3, "077");
    // Entries 44 ("300" wrapped), 12 ("-1a2"), then 0..255 from entry 2: magenta 0 is entry 256.
    std::string wrapped = "300\n-1a2\n" + Curves({Ramp()});
    // In the wrapped case yellow 1 reads entry 1, which is 12, and magenta 0 reads entry 256,
    // which holds 256 - 2 = 254. The text has to begin with a digit there, because a leading minus
    // sign would send the file down the binary path.
    const Case kCases[] = {
        {"missing curves give 0", onlyYellow, 9, 9, 9, 9, {0, 0, 14, 0}},
        {"last value without a line feed", noNewline, 1, 2, 3, 255, {1, 2, 3, 255}},
        {"last value without a line feed, changed", noNewlineChanged, 1, 2, 3, 255, {1, 2, 3, 77}},
        {"values wrap in 8 bits, other characters are ignored", wrapped, 0, 0, 1, 0, {0, 254, 12, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = u"C:\\luts\\case.csv";
        // The cases share one path, and the two without a final line feed are equally long. If
        // their file times were equal as well, the kept table of the first would answer for the
        // second.
        ReleaseLookUpTables();
        WriteWinFile(path, c.text);
        ASSERT_EQ(Apply(Select(path), c.c, c.m, c.y, c.k), 0u);
        EXPECT_EQ((std::vector<BYTE>{red_, green_, blue_, black_}), c.want);
    }
}

TEST_F(LutTest, BinaryTableReplacesEveryInkTripleAndLeavesK)
{
    // A cube whose every entry says (y, m, c) = (1, 2, 3), except at (y 5, m 6, c 7).
    std::vector<BYTE> file(16 + 256u * 256u * 256u * 3u + 256, 0);
    std::memcpy(file.data(), "LUT24\0", 6);
    // The bound stops the fill at the end of the cube, so the 256 trailing bytes stay 0.
    for (size_t k = 16; k + 3 <= 16 + 256u * 256u * 256u * 3u; k += 3) file[k] = 1, file[k + 1] = 2, file[k + 2] = 3;
    // The cube is indexed by yellow, then magenta, then cyan, with three bytes an entry: (5 * 256
    // + 6) * 256 + 7 = 329223, which puts this entry at byte 987685 of the file.
    const size_t special = 16 + 3 * ((5u * 256 + 6) * 256 + 7);
    file[special] = 50, file[special + 1] = 60, file[special + 2] = 70;
    ASSERT_EQ(file.size(), kBinaryLong);
    WriteWinFile(u"C:\\luts\\cube.lut", file);

    // The second pixel repeats the first, so it is answered from the recent lookups. The third has
    // colour 0, which must not be mistaken for an empty slot.
    std::vector<BYTE> c = {7, 7, 0}, m = {6, 6, 0}, y = {5, 5, 0}, k = {9, 9, 9};
    settings::LutSettings lut = Select(u"C:\\luts\\cube.lut");
    ASSERT_EQ(ApplyLookUpTable(lut, c.data(), m.data(), y.data(), k.data(), 3), 0u);
    EXPECT_EQ(y, (std::vector<BYTE>{50, 50, 1}));
    EXPECT_EQ(m, (std::vector<BYTE>{60, 60, 2}));
    EXPECT_EQ(c, (std::vector<BYTE>{70, 70, 3}));
    EXPECT_EQ(k, (std::vector<BYTE>{9, 9, 9}));
}

// Every pixel takes its own colour's cube entry, whatever colours came before it: runs, colours
// that come back soon or late, and any at all.
TEST_F(LutTest, BinaryTableMapsEveryColourToItsOwnEntry)
{
    std::vector<BYTE> file(16 + 256u * 256u * 256u * 3u, 0);
    std::memcpy(file.data(), "LUT24\0", 6);
    // Each ink uses its own multiplier and shift, so swapped inks show as well as wrong colours.
    // Colour 1000 gives 3000 >> 5 = 93, 5000 >> 8 = 19 and 7000 >> 11 = 3.
    const auto entry = [](uint32_t colour, int ink) { return BYTE((colour * (2 * ink + 3)) >> (5 + 3 * ink)); };
    for (uint32_t colour = 0; colour < (1u << 24); ++colour)
        for (int ink = 0; ink < 3; ++ink)
            file[16 + 3 * size_t{colour} + ink] = entry(colour, ink);
    WriteWinFile(u"C:\\luts\\colours.lut", file);

    std::vector<uint32_t> colours;
    // The fixed seed gives the same colours on every run, so a failure can be repeated.
    uint32_t random = 12345;
    for (int k = 0; k < 200000; ++k) {
        random = random * 1103515245u + 12345u;
        switch (k / 50000) {
            case 0:
                colours.push_back(random >> 8);
                break;  // anything
            case 1:
                // The mask leaves 4096 possible colours, as many as ApplyCube has slots, so hits
                // and evictions mix.
                colours.push_back((random >> 8) & 0x0F0F0F);
                break;  // few colours, back often
            case 2:
                // The top four bits give 0 to 15, so this repeats a colour from 1 to 16 pixels
                // back, within one block or across its border.
                colours.push_back(colours[size_t(k) - 1 - (random >> 28)]);
                break;  // recent ones again
            default:
                // Dividing by 7 holds each colour for seven pixels.
                colours.push_back(uint32_t(k / 7) * 0x010203u & 0xFFFFFF);
                break;  // runs of a ramp
        }
    }

    std::vector<BYTE> y, m, c, k(colours.size(), 9);
    for (uint32_t colour : colours)
        y.push_back(BYTE(colour >> 16)), m.push_back(BYTE(colour >> 8)), c.push_back(BYTE(colour));
    settings::LutSettings lut = Select(u"C:\\luts\\colours.lut");
    ASSERT_EQ(ApplyLookUpTable(lut, c.data(), m.data(), y.data(), k.data(), DWORD(colours.size())), 0u);
    size_t wrong = 0;
    // Mismatches are counted rather than expected one by one, so a broken lookup gives one message
    // instead of thousands.
    for (size_t i = 0; i < colours.size(); ++i)
        wrong += y[i] != entry(colours[i], 0) || m[i] != entry(colours[i], 1) || c[i] != entry(colours[i], 2);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(std::count(k.begin(), k.end(), 9), static_cast<std::ptrdiff_t>(k.size()));
}

TEST_F(LutTest, RefusedFilesAndSettingsGiveTheirCodes)
{
    // The explicit length keeps the zero byte that the loader compares as the sixth character; the
    // filler completes the 16-byte head.
    const std::string head = std::string("LUT24\0", 6) + std::string(10, 'x');
    // `extendTo` is the size the file is stretched to after its bytes, or 0 where the bytes are
    // the whole file.
    struct Case { const char* name; std::string bytes; ULONGLONG extendTo; DWORD want; };
    const Case kCases[] = {
        {"text of 767 bytes", std::string(767, '1'), 0, kLutBadFormat},
        {"text of 768 bytes", std::string(768, '1'), 0, 0},
        {"text of 16384 bytes", std::string(16384, ','), 0, 0},
        {"text of 16385 bytes", std::string(16385, ','), 0, kLutBadFormat},
        {"fewer than 16 bytes", "LUT24", 0, kLutBadFormat},
        {"empty file", "", 0, kLutBadFormat},
        {"binary head with a space", "LUT24 " + std::string(10, 'x'), kBinary, kLutBadFormat},
        {"binary head of another name", std::string("LUT25\0", 6) + std::string(10, 'x'), kBinary, kLutBadFormat},
        {"binary of a wrong size", head, kBinary + 1, kLutBadFormat},
        {"binary of the short size", head, kBinary, 0},
        {"binary of the long size", head, kBinaryLong, 0},
        {"digit first at the binary size is a text too large", "1" + head, kBinary, kLutBadFormat},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteWinFile(u"C:\\luts\\t.lut", c.bytes.data(), c.bytes.size(), c.extendTo);
        // Forces every case through the loader, since all of them use the same path.
        ReleaseLookUpTables();
        EXPECT_EQ(Apply(Select(u"C:\\luts\\t.lut"), 1, 2, 3, 4), c.want);
    }

    settings::LutSettings lut = Select(u"C:\\luts\\none.csv");
    EXPECT_EQ(Apply(lut, 1, 2, 3, 4), kLutOpenFailed);
    // An index of 16 or -7 is refused before any name is looked at.
    EXPECT_EQ(Apply(Select(u"C:\\luts\\t.lut", 16), 1, 2, 3, 4), kLutOpenFailed);
    EXPECT_EQ(Apply(Select(u"C:\\luts\\t.lut", -7), 1, 2, 3, 4), kLutOpenFailed);
    EXPECT_EQ(Apply(Select(u"\\\\.\\C:"), 1, 2, 3, 4), kLutOpenFailed);
    EXPECT_EQ(Apply(Select(u""), 1, 2, 3, 4), kLutOpenFailed);
    // With every character of the name filled there is no terminator within kPathText, and that
    // must count as a file that cannot be opened.
    settings::LutSettings unterminated = Select(u"C:\\luts\\t.lut");
    std::fill(std::begin(unterminated.file[3]), std::end(unterminated.file[3]), u'a');
    EXPECT_EQ(Apply(unterminated, 1, 2, 3, 4), kLutOpenFailed);
    // The missing plane is noticed before the settings are used: the same settings gave
    // kLutOpenFailed above.
    BYTE plane = 0;
    EXPECT_EQ(ApplyLookUpTable(lut, &plane, &plane, nullptr, &plane, 1), kLutBadFormat);
}

TEST_F(LutTest, UnchangedFileIsReadOnceAndAReplacedOneAgain)
{
    const std::u16string path = u"C:\\luts\\kept.csv";
    WriteWinFile(path, Curves({Ramp(1, 1), Ramp(), Ramp(), Ramp()}));
    const unsigned before = LookUpTableFileReads();
    // The first page loads the file; the next two find the same name, size and times and take the
    // kept table.
    for (int page = 0; page < 3; ++page) ASSERT_EQ(Apply(Select(path), 0, 0, 10, 0), 0u);
    EXPECT_EQ(blue_, 11);
    EXPECT_EQ(LookUpTableFileReads(), before + 1);

    // One byte longer, so the change shows whatever the file system's clock resolution.
    WriteWinFile(path, Curves({Ramp(1, 2), Ramp(), Ramp(), Ramp()}) + "\n");
    ASSERT_EQ(Apply(Select(path), 0, 0, 10, 0), 0u);
    EXPECT_EQ(blue_, 12);
    EXPECT_EQ(LookUpTableFileReads(), before + 2);

    // A file that has gone is an error even while its table is kept.
    DeleteFileW(path.c_str());
    // TableOf opens the file before it consults the cache, so the kept table cannot hide the loss.
    EXPECT_EQ(Apply(Select(path), 0, 0, 10, 0), kLutOpenFailed);
}

// The one pass from light to ink against its steps one after another over whole planes: a part
// that worked the wrong range, missed the bytes at a part's border or turned a byte twice would
// leave bytes of its own.
TEST_F(LutTest, OnePassFromLightToInkMatchesTheStepsInTurn)
{
    // The multipliers are odd, so each curve takes 256 inputs to 256 different outputs and no
    // wrong input byte can be masked by the table.
    WriteWinFile(u"C:\\luts\\ink.csv", Curves({Ramp(3, 1), Ramp(5, 7), Ramp(7, 2), Ramp(11, 5)}));
    const settings::LutSettings lut = Select(u"C:\\luts\\ink.csv");
    std::shared_ptr<const LutTable> table;
    ASSERT_EQ(OpenLookUpTable(lut, table), 0u);
    settings::ColorSettings correction = {1, 20, -10, 25, 10, 15, 0, 0, 0};

    std::vector<BYTE> light[4];
    for (int p = 0; p < 4; ++p) {
        light[p].resize(kPlaneBytes);
        // Without the k / 4093 term the pattern would repeat every 256 bytes, and bytes taken from
        // a wrong range could still match.
        for (size_t k = 0; k < kPlaneBytes; ++k) light[p][k] = BYTE(k * (p + 3) + k / 4093 + p);
    }
    struct Case {
        const char* name;
        bool colour, black, turned;
        bool correct;
    };
    for (const Case& c : {Case{"colour and K, turned", true, true, true, true},
                          Case{"colour and K", true, true, false, false},
                          Case{"K alone, turned", false, true, true, false}}) {
        correction.flag = c.correct ? 1 : 0;
        std::vector<BYTE> once[4], steps[4];
        for (int p = 0; p < 4; ++p) once[p] = steps[p] = light[p];
        // A plane the case leaves out is passed as nullptr to both ways of working.
        const auto plane = [&](std::vector<BYTE>* planes, int p) {
            return (p < 3 ? c.colour : c.black) ? planes[p].data() : nullptr;
        };
        FinishPrinted(correction, plane(once, 0), plane(once, 1), plane(once, 2), plane(once, 3), table.get(), c.turned);

        // The order matters: correction works on light, the inversion turns light to ink, the
        // table maps ink, and the turn comes last. K skips the first two steps.
        if (c.colour) {
            if (c.correct) ColourCorrect(correction, steps[0].data(), steps[1].data(), steps[2].data(), kPlaneBytes);
            InvertChannels(steps[0].data(), steps[1].data(), steps[2].data(), kPlaneBytes);
        }
        ASSERT_EQ(ApplyLookUpTableTo(lut, plane(steps, 0), plane(steps, 1), plane(steps, 2), plane(steps, 3), kPlaneBytes),
                  0u);
        for (int p = 0; p < 4; ++p)
            if (c.turned && plane(steps, p) != nullptr) TurnPlane(steps[p].data(), kPlaneBytes);
        // Planes left out are compared too, and must still equal the light they started from.
        for (int p = 0; p < 4; ++p) {
            size_t wrong = 0;
            for (size_t k = 0; k < kPlaneBytes; ++k) wrong += once[p][k] != steps[p][k];
            EXPECT_EQ(wrong, 0u) << c.name << ", plane " << p;
        }
    }
}

}  // namespace
}  // namespace render
