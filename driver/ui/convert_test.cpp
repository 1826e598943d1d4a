/*
 * Checks DrvConvertDevMode against a test printer, and a few exports whose answers need no
 * printer. The inputs are raw byte vectors, mostly copied from DefaultDevMode() and then patched
 * at DEVMODEW offsets: 68 is dmSize, 70 dmDriverExtra, 72 dmFields, 76 dmOrientation and 86
 * dmCopies. Offsets from 220 up lie in the driver's private part, and the complete block has 23320
 * bytes. Output buffers are often filled with a pattern first, so that a test can tell how far the
 * driver wrote.
 */
#include <algorithm>
#include <memory>

#include "ui_test_fixture.h"

using namespace ui_test;

namespace {

class Convert : public CardPrinterTest {};

TEST_F(Convert, AddedPrinterKeepsTheDriversDefaultDevMode)
{
    DWORD needed = 0;
    // This call has no buffer and cannot succeed; it is made for the byte count it leaves in
    // needed, so its result is not checked.
    GetPrinterW(printer_, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterW(printer_, 2, info.data(), needed, &needed));
    const DEVMODEW* stored = reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode;
    ASSERT_NE(stored, nullptr);
    // 220 public bytes and 23100 private ones.
    EXPECT_EQ(stored->dmSize + stored->dmDriverExtra, 23320);
    EXPECT_EQ(At<DWORD>(stored, 23316), 0x28116119u);
    EXPECT_EQ(std::u16string(stored->dmDeviceName), kPrinter);
    EXPECT_EQ(At<DWORD>(stored, 23148), 1u) << "turnover unit of the port";
    // A comparison of the whole block, so a difference in a field not named above fails here.
    EXPECT_EQ(std::memcmp(stored, DefaultDevMode().data(), 23320), 0);
}

// Each row breaks one condition of the export. The two driver-default rows with a size pointer
// expect it to come back as 23320, while the convert rows expect their size unchanged: 23319, one
// byte short, stays 23319.
TEST_F(Convert, ArgumentAndBufferErrors)
{
    std::vector<BYTE> in = DefaultDevMode();
    std::vector<BYTE> out(23320);
    auto* dmIn = reinterpret_cast<PDEVMODEW>(in.data());
    auto* dmOut = reinterpret_cast<PDEVMODEW>(out.data());
    // With withSize false the export gets a null size pointer, and sizeAfter is then not compared.
    struct Case {
        const char* name;
        LPCWSTR printer;
        PDEVMODEW in, out;
        bool withSize;
        LONG size;
        DWORD mode;
        DWORD error;
        LONG sizeAfter;
    } cases[] = {
        {"default, size 100", kPrinter, nullptr, dmOut, true, 100, CDM_DRIVER_DEFAULT, ERROR_INSUFFICIENT_BUFFER, 23320},
        {"default, no output", kPrinter, nullptr, nullptr, true, 23320, CDM_DRIVER_DEFAULT, ERROR_INSUFFICIENT_BUFFER,
         23320},
        {"default, no size", kPrinter, nullptr, dmOut, false, 0, CDM_DRIVER_DEFAULT, ERROR_INVALID_PARAMETER, 0},
        {"convert, no input", kPrinter, nullptr, dmOut, true, 23320, CDM_CONVERT, ERROR_INVALID_PARAMETER, 23320},
        {"convert, no output", kPrinter, dmIn, nullptr, true, 23320, CDM_CONVERT, ERROR_INVALID_PARAMETER, 23320},
        {"convert, no size", kPrinter, dmIn, dmOut, false, 0, CDM_CONVERT, ERROR_INVALID_PARAMETER, 0},
        {"convert, small", kPrinter, dmIn, dmOut, true, 23319, CDM_CONVERT, ERROR_INSUFFICIENT_BUFFER, 23319},
        {"other mode", kPrinter, dmIn, dmOut, true, 23320, CDM_CONVERT351, ERROR_INVALID_PARAMETER, 23320},
        {"unknown printer", u"Nobody", dmIn, dmOut, true, 23320, CDM_CONVERT, ERROR_INVALID_PARAMETER, 23320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LONG size = c.size;
        // Cleared for each row, so an error left by the previous one cannot satisfy the check
        // below.
        SetLastError(0);
        EXPECT_FALSE(DrvConvertDevMode(const_cast<LPWSTR>(c.printer), c.in, c.out, c.withSize ? &size : nullptr,
                                       c.mode));
        EXPECT_EQ(GetLastError(), c.error);
        if (c.withSize) {
            EXPECT_EQ(size, c.sizeAfter);
        }
    }
}

TEST_F(Convert, ConvertCompletesTheCallersDevMode)
{
    std::vector<BYTE> in = DefaultDevMode();
    // dmFields names the two public fields that the caller sets here, copies and orientation.
    Put<DWORD>(in.data(), 72, DM_COPIES | DM_ORIENTATION);
    Put<short>(in.data(), 86, 7);
    Put<short>(in.data(), 76, 1);
    // Offset 236 is 16 bytes into the private part. This input has the driver's own sizes, so the
    // value is expected to survive the merge.
    Put<BYTE>(in.data(), 236, 32);
    // Sixteen bytes more than needed, filled with 0xEE: the reported size must drop from 23336 to
    // 23320 and the first spare byte must keep its fill.
    std::vector<BYTE> out(23320 + 16, 0xEE);
    LONG size = 23320 + 16;
    ASSERT_TRUE(DrvConvertDevMode(Name(), reinterpret_cast<PDEVMODEW>(in.data()),
                                  reinterpret_cast<PDEVMODEW>(out.data()), &size, CDM_CONVERT));
    EXPECT_EQ(size, 23320);
    // The public copy count of 7 must also turn up in the private part, here as a DWORD.
    EXPECT_EQ(At<DWORD>(out.data(), 23208), 7u);
    EXPECT_EQ(At<short>(out.data(), 86), 7);
    EXPECT_EQ(At<short>(out.data(), 76), 1);
    EXPECT_EQ(out[236], 32);
    EXPECT_EQ(At<DWORD>(out.data(), 23316), 0x28116119u);
    EXPECT_EQ(out[23320], 0xEE);
}

TEST_F(Convert, ForeignDevModeGivesItsPublicFieldsOnly)
{
    // A DEVMODE with 64 private bytes where this driver has 23100. The 0x5A fill makes leaked
    // private data visible: byte 236 would come out as 90 instead of the 16 expected below.
    std::vector<BYTE> in(220 + 64, 0x5A);
    Put<WORD>(in.data(), 64, 0x401);
    Put<WORD>(in.data(), 66, 0x0003);
    Put<WORD>(in.data(), 68, 220);
    Put<WORD>(in.data(), 70, 64);
    // Copies is the one field marked as set, so the filler in the other public fields must not
    // count as settings.
    Put<DWORD>(in.data(), 72, DM_COPIES);
    Put<short>(in.data(), 86, 12);
    std::vector<BYTE> out(23320);
    LONG size = 23320;
    ASSERT_TRUE(DrvConvertDevMode(Name(), reinterpret_cast<PDEVMODEW>(in.data()),
                                  reinterpret_cast<PDEVMODEW>(out.data()), &size, CDM_CONVERT));
    EXPECT_EQ(At<DWORD>(out.data(), 23208), 12u);
    EXPECT_EQ(out[236], 16) << "private part of the stored settings";
    // The result carries the driver's own version, not the 3 given in the input.
    EXPECT_EQ(At<WORD>(out.data(), 66), 0x100);
}

// A DEVMODE shorter than its own header (dmSize below 72) is refused by every export that takes
// one, and the caller's output and size stay as they were.
TEST_F(Convert, DevModeShorterThanItsHeaderIsRefused)
{
    for (WORD dmSize = 0; dmSize < 72; ++dmSize) {
        SCOPED_TRACE(dmSize);
        // Exactly 72 bytes are allocated, while dmDriverExtra claims 23100 more, so reading
        // anything behind the header would leave the allocation.
        auto header = std::make_unique<BYTE[]>(72);
        std::memcpy(header.get(), DefaultDevMode().data(), 72);
        Put<WORD>(header.get(), 68, dmSize);
        Put<WORD>(header.get(), 70, 23100);
        auto* dm = reinterpret_cast<PDEVMODEW>(header.get());

        std::vector<BYTE> out(23320, 0xA5);
        LONG size = 23320;
        SetLastError(0);
        EXPECT_FALSE(DrvConvertDevMode(Name(), dm, reinterpret_cast<PDEVMODEW>(out.data()), &size, CDM_CONVERT));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(size, 23320);
        // All 23320 bytes must still hold the fill, which shows that the refusal came before any
        // output was written.
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), 23320);

        SetLastError(0);
        // The same header goes through two other exports, each with its own failure value:
        // GDI_ERROR here, FALSE for the job attributes.
        EXPECT_EQ(DrvDeviceCapabilities(printer_, Name(), DC_COPIES, nullptr, dm), DWORD(GDI_ERROR));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        ATTRIBUTE_INFO_1 attributes = {};
        SetLastError(0);
        EXPECT_FALSE(DrvQueryJobAttributes(printer_, dm, 1, reinterpret_cast<LPBYTE>(&attributes)));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
}

// An older, smaller DEVMODE goes back with its own sizes; the size reported is what was written.
TEST_F(Convert, SmallerDevModeReportsTheBytesWritten)
{
    // 156 public and 8 private bytes, 164 in all, cut from the start of the default DEVMODE.
    std::vector<BYTE> in(156 + 8, 0);
    std::memcpy(in.data(), DefaultDevMode().data(), 156);
    Put<WORD>(in.data(), 68, 156);
    Put<WORD>(in.data(), 70, 8);
    std::vector<BYTE> out(23320, 0xEE);
    // The buffer must still be offered at full size, because the export compares it with 23320
    // before it looks at the sizes in the input.
    LONG size = 23320;
    ASSERT_TRUE(DrvConvertDevMode(Name(), reinterpret_cast<PDEVMODEW>(in.data()),
                                  reinterpret_cast<PDEVMODEW>(out.data()), &size, CDM_CONVERT));
    EXPECT_EQ(size, 164);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
    // The first byte behind the 164 written ones is untouched.
    EXPECT_EQ(out[164], 0xEE);
}

// A plain TEST without the printer fixture: these exports are called with null handles or small
// local buffers.
TEST(FixedAnswers, QueriesWithoutSettings)
{
    SetLastError(0);
    EXPECT_FALSE(DrvQueryColorProfile(nullptr, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    DEVQUERYPRINT_INFO info = {};
    EXPECT_TRUE(DevQueryPrintEx(&info));
    // A non-zero start value shows that the export really stores the 0; the next call leaves the
    // pointer null.
    DWORD resource = 55;
    EXPECT_TRUE(DevQueryPrint(nullptr, nullptr, &resource));
    EXPECT_EQ(resource, 0u);
    EXPECT_TRUE(DevQueryPrint(nullptr, nullptr, nullptr));
    BYTE upgrade[16] = {};
    EXPECT_TRUE(DrvUpgradePrinter(1, upgrade));
    EXPECT_TRUE(DrvUpgradePrinter(2, upgrade));
    // The levels on either side of the accepted 1 and 2.
    for (DWORD level : {0u, 3u}) {
        SetLastError(0);
        EXPECT_FALSE(DrvUpgradePrinter(level, upgrade));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(DrvUpgradePrinter(1, nullptr));
    for (INT event : {1, 2, 5, 13}) EXPECT_EQ(DrvDocumentEvent(nullptr, nullptr, event, 0, nullptr, 0, nullptr), 0);
}

}  // namespace
