// The page framework's pure parts: number parsers, option lists, card extents, page table.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "res/resource.h"
#include "uisession.h"
#include "qvutf16.h"

namespace {

// Null, empty text, a lone sign and text that starts with a letter all give 0, so a result of 0
// does not tell a caller whether a number was there.
TEST(ParseDecimalInt, StopsAtTheFirstNonDigitAndSaturates)
{
    struct Case {
        LPCWSTR text;
        LONG value;
    } cases[] = {
        {nullptr, 0},         {u"", 0},           {u"  -12x", -12},       {u"x12", 0},
        {u"+7", 7},           {u"-", 0},          {u"12abc", 12},         {u"0999", 999},
        {u"2147483647", INT_MAX}, {u"99999999999", INT_MAX}, {u"-2147483648", INT_MIN}, {u"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::ParseDecimalInt(c.text), c.value) << (c.text ? qv::Utf8FromUtf16(c.text) : "null");
}

// Unlike the integer parser, this one rejects the whole text when anything but a number is left
// over, and -1.0 marks that failure because a signed "-1" is refused as well. A lone point still
// counts as 0.0. Nine fraction digits are kept, and the integer part stops at 2147483647.
TEST(ParseDecimalFraction, AcceptsOnlyANumberAndCapsItsDigits)
{
    struct Case {
        LPCWSTR text;
        double value;
    } cases[] = {
        {nullptr, -1.0},    {u"", -1.0},  {u"   ", -1.0}, {u"12.5", 12.5}, {u".", 0.0},      {u"1.2.3", -1.0},
        {u"1a", -1.0},      {u"-1", -1.0}, {u" 0.10", 0.1}, {u"+3", 3.0},   {u"7.", 7.0},
        {u"0.12345678901234", 0.123456789}, {u"99999999999", 2147483647.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ui::ParseDecimalFraction(c.text), c.value) << (c.text ? qv::Utf8FromUtf16(c.text) : "null");
}

// Index, stored value and label number differ: print mode 18 sits at index 4 and is labelled "5.".
// An unlisted print mode or card code gives -1, but an option type outside the lists gives 0,
// which is also a valid index.
TEST(OptionLists, AnswerByTypeIndexAndValue)
{
    WCHAR name[ui::kTextChars];
    EXPECT_EQ(ui::PrintModeCount(), 6);
    EXPECT_EQ(ui::PrintModeIndexOf(4), -1);
    EXPECT_EQ(ui::PrintModeIndexOf(18), 4);
    ui::PrintModeName(4, name);
    EXPECT_EQ(std::u16string(name), u"5. K+UV");
    EXPECT_EQ(ui::OptionIndexOf(255, ui::kRetryList), 4);
    EXPECT_EQ(ui::OptionIndexOf(1, ui::kInlineMethodList), 1);
    EXPECT_EQ(ui::OptionValue(0, ui::kLaminateModeList), 1);
    ui::OptionName(2, name, ui::kMacPositionOrNoneList);
    EXPECT_EQ(std::u16string(name), u"None");
    // A type outside the nine leaves everything alone.
    name[0] = u'x';
    // The first character was overwritten above, so a name written for type 10 would show up here.
    ui::OptionName(0, name, 10);
    EXPECT_EQ(name[0], u'x');
    EXPECT_EQ(ui::OptionCount(10), 0);
    EXPECT_EQ(ui::OptionIndexOf(1, 10), 0);
    EXPECT_EQ(ui::OptionValue(0, 0), 0);
    EXPECT_EQ(ui::AreaInkDefaultIndex(), 0);
    EXPECT_EQ(ui::AreaSideDefaultIndex(), 0);
    EXPECT_EQ(ui::CardRowOfCode(256), 0);
    EXPECT_EQ(ui::CardRowOfCode(9), -1);
    EXPECT_EQ(ui::CardCodeAt(0), 256u);
    EXPECT_EQ(ui::CardExtentTable[0].longDots, 2072u);
}

// Modes 0 to 2 give the six pages in the order of the templates array, mode 3 gives one entry
// without template or procedure, and mode 4 gives none. The help file name is set in each of them.
TEST(PageTable, SixPagesForDocumentSheetsOneBareEntryForTheDeviceSheet)
{
    auto* session = static_cast<ui::UiSession*>(std::calloc(1, ui::kSessionSize));
    const DWORD templates[] = {IDD_SETUP, IDD_PRINT, IDD_ENCODE, IDD_LAMINATE, IDD_DEVICE, IDD_VERSION};
    for (DWORD mode = 0; mode <= 4; ++mode) {
        // Clearing the block keeps the pages of the previous mode from passing for those of this
        // one.
        std::memset(session, 0, ui::kSessionSize);
        ui::BuildPageTable(session, mode);
        EXPECT_EQ(std::u16string(session->helpFile), u"ZNT25PD.HLP");
        if (mode <= 2) {
            // The count is asserted before the entries are read, so a short table ends the test
            // instead of comparing unused entries.
            ASSERT_EQ(session->pageCount, 6u);
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(session->pages[i].kind, ui::kDialogPage);
                EXPECT_EQ(session->pages[i].templateId, templates[i]);
                EXPECT_NE(session->pages[i].procedure, nullptr);
                EXPECT_EQ(session->pages[i].flags, 0u);
            }
        } else if (mode == 3) {
            ASSERT_EQ(session->pageCount, 1u);
            EXPECT_EQ(session->pages[0].kind, ui::kDialogPage);
            EXPECT_EQ(session->pages[0].templateId, 0u);
            EXPECT_EQ(session->pages[0].procedure, nullptr);
        } else {
            EXPECT_EQ(session->pageCount, 0u);
        }
    }
    std::free(session);
}

}  // namespace
