/*
 * Checks the two capability exports against a test printer whose stored settings can be changed by
 * private offset. The tests cover the plain return values, the layout of the lists, the effect of
 * stored settings against a passed DEVMODE, and the buffer limits of DrvSplDeviceCaps. Buffers are
 * often filled with 0xEE first, so that the byte behind the last entry shows whether too much was
 * written.
 */
#include <string>

#include "ui_test_fixture.h"

using namespace ui_test;

namespace {

class DeviceCaps : public CardPrinterTest {
protected:
    // With the default arguments this is a count or scalar query on the stored settings alone.
    DWORD Caps(WORD capability, void* output = nullptr, PDEVMODEW devmode = nullptr)
    {
        return DrvDeviceCapabilities(printer_, Name(), capability, output, devmode);
    }
};

// Both extents expect 0x036B0230, which is 875 in the high word and 560 in the low one, because
// this printer's smallest and largest card are the same size. DC_SIZE and DC_EXTRA add up to the
// 23320 bytes of a full DEVMODE.
TEST_F(DeviceCaps, ScalarAnswers)
{
    struct Case {
        WORD capability;
        DWORD want;
    } cases[] = {
        {DC_FIELDS, 0x200AF4F},   {DC_PAPERS, 1},        {DC_PAPERSIZE, 1},     {DC_MINEXTENT, 0x036B0230},
        {DC_MAXEXTENT, 0x036B0230}, {DC_BINS, 1},        {DC_DUPLEX, 1},        {DC_SIZE, 220},
        {DC_EXTRA, 23100},        {DC_VERSION, 0x401},   {DC_DRIVER, 0x100},    {DC_BINNAMES, 1},
        {DC_ENUMRESOLUTIONS, 2},  {DC_TRUETYPE, 1},      {DC_PAPERNAMES, 1},    {DC_ORIENTATION, 90},
        {DC_COPIES, 999},         {DC_COLLATE, 1},       {DC_MEDIAREADY, 1},    {DC_STAPLE, 0},
        {DC_COLORDEVICE, 1},      {DC_MEDIATYPENAMES, 1}, {DC_MEDIATYPES, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capability);
        EXPECT_EQ(Caps(c.capability), c.want);
    }
    // Capability numbers without a case in the driver, 0 and 999 among them, must give GDI_ERROR
    // and not 0.
    for (WORD unsupported : {14, 19, 20, 21, 23, 24, 25, 26, 27, 28, 31, 33, 36, 0, 999}) {
        SCOPED_TRACE(unsupported);
        EXPECT_EQ(Caps(unsupported), 0xFFFFFFFFu);
    }
}

TEST_F(DeviceCaps, ListOutputs)
{
    BYTE out[1024];
    // The offset counts characters, not bytes, and the string ends at the first terminator.
    auto text = [&](size_t charOffset) { return std::u16string(reinterpret_cast<WCHAR*>(out) + charOffset); };

    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(Caps(DC_PAPERS, out), 1u);
    EXPECT_EQ(At<WORD>(out, 0), 256);
    // One WORD was written, so the third byte keeps its fill.
    EXPECT_EQ(out[2], 0xEE);

    EXPECT_EQ(Caps(DC_PAPERSIZE, out), 1u);
    EXPECT_EQ(At<LONG>(out, 0), 560);
    EXPECT_EQ(At<LONG>(out, 4), 875);

    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(Caps(DC_MINEXTENT, out), 0x036B0230u);
    EXPECT_EQ(At<LONG>(out, 0), 560);
    EXPECT_EQ(At<LONG>(out, 4), 875);

    EXPECT_EQ(Caps(DC_BINS, out), 1u);
    EXPECT_EQ(At<WORD>(out, 0), 14);

    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(Caps(DC_BINNAMES, out), 1u);
    EXPECT_EQ(text(0), u"Card Cassette");
    EXPECT_EQ(out[48], 0xEE) << "one 24-character slot";

    EXPECT_EQ(Caps(DC_ENUMRESOLUTIONS, out), 2u);
    EXPECT_EQ(At<LONG>(out, 0), 300);
    EXPECT_EQ(At<LONG>(out, 4), 300);
    // The second pair starts 8 bytes in, after two LONGs.
    EXPECT_EQ(At<LONG>(out, 8), 600);
    EXPECT_EQ(At<LONG>(out, 12), 600);

    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(Caps(DC_PAPERNAMES, out), 1u);
    EXPECT_EQ(text(0), u"Standard");
    // One slot of 64 characters takes 128 bytes.
    EXPECT_EQ(out[128], 0xEE);

    EXPECT_EQ(Caps(DC_MEDIAREADY, out), 1u);
    EXPECT_EQ(text(0), u"Standard");

    EXPECT_EQ(Caps(DC_MEDIATYPENAMES, out), 1u);
    EXPECT_EQ(text(0), u"PVC");

    EXPECT_EQ(Caps(DC_MEDIATYPES, out), 1u);
    EXPECT_EQ(At<DWORD>(out, 0), 1u);
}

TEST_F(DeviceCaps, AnswersFollowTheSettingsAndTheGivenDevMode)
{
    std::vector<BYTE> devmode = DefaultDevMode();
    // Taking both features away must clear two bits of dmFields, DM_NUP (0x40) and DM_COLLATE
    // (0x8000): 0x200AF4F becomes 0x2002F0F, although the DEVMODE passed in is the default one.
    SetPrivate(23456, 0);  // n-up not offered
    SetPrivate(23464, 0);  // collate not offered
    // A merged DEVMODE gets its public fields rebuilt from the printer's feature modes.
    EXPECT_EQ(Caps(DC_FIELDS, nullptr, reinterpret_cast<PDEVMODEW>(devmode.data())), 0x2002F0Fu);
    EXPECT_EQ(Caps(DC_COLLATE), 0u);

    Put<DWORD>(devmode.data(), 23280, 1);  // landscape rotation 270
    EXPECT_EQ(Caps(DC_ORIENTATION, nullptr, reinterpret_cast<PDEVMODEW>(devmode.data())), 270u);
    // The rotation passed in the DEVMODE held for that one call; the stored settings still answer
    // 90.
    EXPECT_EQ(Caps(DC_ORIENTATION), 90u);
}

// Covers both sides of the one-slot limit, 63 and 64 characters, count queries without a buffer,
// and two capabilities that this export refuses although the other one answers them.
TEST_F(DeviceCaps, SpoolerNamesRespectTheBufferSize)
{
    BYTE out[512];
    struct Case {
        WORD capability;
        bool withOutput;
        DWORD chars;
        DWORD want;
    } cases[] = {
        {DC_PAPERNAMES, false, 0, 1},  {DC_PAPERNAMES, true, 63, 0xFFFFFFFF}, {DC_PAPERNAMES, true, 64, 1},
        {DC_PAPERNAMES, true, 200, 1}, {DC_MEDIAREADY, false, 0, 1},          {DC_MEDIAREADY, true, 10, 0xFFFFFFFF},
        {DC_MEDIAREADY, true, 128, 1}, {DC_PAPERS, true, 128, 0xFFFFFFFF},    {DC_BINNAMES, false, 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.capability << " chars " << c.chars);
        std::memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(DrvSplDeviceCaps(printer_, Name(), c.capability, c.withOutput ? out : nullptr, c.chars, nullptr),
                  c.want);
        if (c.want == 1 && c.withOutput) {
            EXPECT_EQ(std::u16string(reinterpret_cast<WCHAR*>(out)), u"Standard");
            // Even when 200 characters are offered, one name fills one slot and the byte after it
            // is untouched.
            EXPECT_EQ(out[128], 0xEE);
        }
    }
}

}  // namespace
