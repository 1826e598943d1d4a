/*
 * Tests the DEVMODE checks and the trimming of printer names. The validation cases start from a
 * default block or a bare header, write single fields at their byte offsets and compare the
 * returned bits exactly, so a rule that sets an extra bit fails too. The name cases call
 * TrimPrinterName directly, since validation compares the short forms it produces.
 */
#include <gtest/gtest.h>

#include <functional>

#include "settings_test_util.h"
#include "sysroot_fixture.h"

using namespace settings_test;

namespace {

class Validation : public qvtest::SysRootTest {};

TEST_F(Validation, EachRuleSetsItsBit)
{
    // Offsets 64, 66, 68 and 70 are the two versions, dmSize and dmDriverExtra, which follow 32
    // two-byte characters of device name. A changed size also moves the place where the signature
    // is looked for, hence the added 0x10: a dmSize of 216 ends the block at 23316, so bytes 23312
    // to 23315 are read. An extra size of 3 sets the bit without any read.
    struct Case {
        const char* name;
        std::function<void(std::vector<BYTE>&)> change;
        LPCWSTR printer;
        DWORD bits;
    } cases[] = {
        {"own block", [](std::vector<BYTE>&) {}, u"Card", 0},
        {"DEVMODE version", [](std::vector<BYTE>& b) { Put<WORD>(b.data(), 64, 0x400); }, u"Card", 0x01},
        {"driver version", [](std::vector<BYTE>& b) { Put<WORD>(b.data(), 66, 0x101); }, u"Card", 0x02},
        {"size", [](std::vector<BYTE>& b) { Put<WORD>(b.data(), 68, 216); }, u"Card", 0x04 | 0x10},
        {"driver extra", [](std::vector<BYTE>& b) { Put<WORD>(b.data(), 70, 100); }, u"Card", 0x08 | 0x10},
        {"driver extra below 4", [](std::vector<BYTE>& b) { Put<WORD>(b.data(), 70, 3); }, u"Card", 0x08 | 0x10},
        {"signature", [](std::vector<BYTE>& b) { Put<DWORD>(b.data(), 23316, 0x28116118); }, u"Card", 0x10},
        {"other printer", [](std::vector<BYTE>&) {}, u"Other", 0x20},
        {"case counts", [](std::vector<BYTE>&) {}, u"CARD", 0x20},
        {"no printer name", [](std::vector<BYTE>&) {}, nullptr, 0},
        {"empty printer name never differs", [](std::vector<BYTE>&) {}, u"", 0},
        {"empty device name never differs", [](std::vector<BYTE>& b) { Put<WCHAR>(b.data(), 0, 0); }, u"Other", 0},
        {"short forms compared", [](std::vector<BYTE>&) {}, u"\\\\server\\Card,LocalOnly", 0},
        {"shorter name is a prefix", [](std::vector<BYTE>&) {}, u"Card Printer", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> block = DefaultBlock(u"Card");
        c.change(block);
        EXPECT_EQ(settings::ValidateDevMode(AsDevMode(block), c.printer), c.bits);
        EXPECT_EQ(settings::IsOwnDevMode(AsDevMode(block), c.printer), c.bits == 0);
        // The mask 0x1F leaves out 0x20, the other-printer bit, since this check is given no name.
        EXPECT_EQ(settings::IsOwnDevModeAnyName(AsDevMode(block)), (c.bits & 0x1F) == 0);
    }
}

TEST_F(Validation, ThirtyOneCharacterDeviceNameMatchesTheLongerPrinterName)
{
    std::u16string longName = u"QV-4100 Card Printer in the back office";
    std::vector<BYTE> block = DefaultBlock(longName.c_str());
    // The full name has 39 characters; the field keeps 31 and a terminator, and the comparison
    // stops after those 31.
    EXPECT_EQ(TextAt(block.data(), 0, 32).size(), 31u);
    EXPECT_EQ(settings::ValidateDevMode(AsDevMode(block), longName.c_str()), 0u);
}

TEST_F(Validation, SignatureIsNotReadBeyondWhatIsAvailable)
{
    // A block that claims more than the reader holds fails the signature test instead of
    // reading past the end.
    std::vector<BYTE> header(72, 0);
    Put<WORD>(header.data(), 64, 0x401);
    Put<WORD>(header.data(), 66, 0x100);
    Put<WORD>(header.data(), 68, 220);
    Put<WORD>(header.data(), 70, 23100);
    // 220 + 23100 claims 23320 bytes where 72 are available, so the signature bit alone is set.
    EXPECT_EQ(settings::ValidateDevMode(AsDevMode(header), nullptr, 72), 0x10u);
    EXPECT_EQ(settings::ValidateDevMode(nullptr, nullptr), 0x3Fu);
}

TEST(PrinterName, FormsCutAtTheCommaAndTheLastBackslash)
{
    // The longest case cuts 300 characters to 259, which leaves the last place of a 260-character
    // buffer for the terminator.
    struct Case {
        const char* name;
        std::u16string printer;
        settings::NameForm form;
        std::u16string want;
    } cases[] = {
        {"device keeps server", u"\\\\srv\\Card,x", settings::NameForm::Device, u"\\\\srv\\Card"},
        {"short drops server", u"\\\\srv\\Card,x", settings::NameForm::Short, u"Card"},
        {"plain", u"Card", settings::NameForm::Short, u"Card"},
        {"longest", std::u16string(300, u'a'), settings::NameForm::Device, std::u16string(259, u'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WCHAR buffer[settings::kNameChars];
        ASSERT_NE(settings::TrimPrinterName(buffer, c.printer.c_str(), c.form), nullptr);
        EXPECT_EQ(std::u16string(buffer), c.want);
    }
    WCHAR buffer[settings::kNameChars];
    EXPECT_EQ(settings::TrimPrinterName(buffer, nullptr, settings::NameForm::Short), nullptr);
}

}  // namespace
