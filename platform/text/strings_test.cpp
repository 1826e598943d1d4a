/*
 * Checks the wide string functions and the UTF-8 conversions by calling them directly and
 * comparing with literal results. Comparisons and number parsing run from tables of cases, with a
 * trace naming the failing row. The remaining tests work on small local buffers or literals, so no
 * test depends on another or on their order.
 */
#include <gtest/gtest.h>

#include "windows.h"
#include "qvutf16.h"

namespace {

// Callers may rely only on the sign of a comparison, so results are reduced to -1, 0 or 1 before
// they meet the table.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(Strings, CaseMapping)
{
    // A writable array, since the mapping happens in place. ÿ (U+00FF) goes to U+0178, outside
    // Latin-1, which a fixed offset of 0x20 would miss.
    WCHAR text[] = u"abcÿéｚ_1";
    CharUpperW(text);
    EXPECT_EQ(std::u16string(text), u"ABCŸÉＺ_1");
    CharLowerW(text);
    EXPECT_EQ(std::u16string(text), u"abcÿéｚ_1");
    // A "pointer" below 64K is one character to map.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(u'q')))), u'Q');
    EXPECT_TRUE(qv::EqualsNoCase(u"Ｃａｒｄ Ö", u"ｃＡＲＤ ö"));
    EXPECT_FALSE(qv::EqualsNoCase(u"card", u"cards"));
}

TEST(Strings, Comparisons)
{
    struct Case {
        LPCWSTR a;
        LPCWSTR b;
        int exact;
        int noCase;
    };
    const Case cases[] = {
        {u"abc", u"abc", 0, 0},
        {u"ABC", u"abc", -1, 0},
        {u"abc", u"abd", -1, -1},
        {u"ab", u"abc", -1, -1},
        {u"Ä", u"ä", -1, 0},
        {u"_", u"A", 1, -1},  // folded to lower case: '_' sorts before the letters
        {nullptr, u"", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.a) + " vs " + qv::Utf8FromUtf16(c.b));
        EXPECT_EQ(Sign(lstrcmpW(c.a, c.b)), c.exact);
        EXPECT_EQ(Sign(lstrcmpiW(c.a, c.b)), c.noCase);
        // The null row is for the lstr functions, which define an order for it; the C runtime's
        // comparisons do not.
        if (c.a != nullptr) {
            EXPECT_EQ(Sign(qv_wcscmp(c.a, c.b)), c.exact);
            EXPECT_EQ(Sign(_wcsicmp(c.a, c.b)), c.noCase);
        }
    }
    // Seven characters cover just "Printer", so the differing X and Y at index 7 are not reached;
    // the exact comparison already differs at 'P' and 'p'.
    EXPECT_EQ(_wcsnicmp(u"PrinterX", u"printerY", 7), 0);
    EXPECT_NE(qv_wcsncmp(u"PrinterX", u"printerY", 7), 0);
    EXPECT_EQ(lstrcmpiA("Card", "cARD"), 0);
}

TEST(Strings, CopyAndSearch)
{
    WCHAR buffer[8];
    // The limit counts the terminator: 5 leaves room for four characters and the zero.
    lstrcpynW(buffer, u"abcdefghij", 5);
    EXPECT_EQ(std::u16string(buffer), u"abcd");
    lstrcatW(lstrcpyW(buffer, u"ab"), u"cd");
    EXPECT_EQ(std::u16string(buffer), u"abcd");
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(qv_wcsnlen(u"abcdef", 3), 3u);

    LPCWSTR path = u"C:\\a\\b.ini";
    EXPECT_EQ(qv_wcschr(path, u'\\'), path + 2);
    EXPECT_EQ(qv_wcsrchr(path, u'\\'), path + 4);
    EXPECT_EQ(qv_wcschr(path, u'z'), nullptr);
    EXPECT_EQ(qv_wcsstr(path, u"b.i"), path + 5);
    EXPECT_EQ(qv_wcsstr(path, u"x"), nullptr);
}

TEST(Strings, NumberParsing)
{
    struct Case {
        LPCWSTR text;
        int base;
        long want;
        // Characters up to the end pointer, blanks, sign and prefix included: 4 for "  42xyz", but
        // 0 for "zz", where no digit was found. Digits past an overflow are still consumed, hence
        // 11 and 12.
        size_t consumed;
    };
    const Case cases[] = {
        {u"  42xyz", 10, 42, 4},  {u"-17", 10, -17, 3},      {u"0x1F", 16, 31, 4}, {u"0x1F", 0, 31, 4},
        {u"017", 0, 15, 3},       {u"zz", 10, 0, 0},         {u"99999999999", 10, 0x7FFFFFFF, 11},
        {u"-99999999999", 10, -0x7FFFFFFF - 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.text));
        LPWSTR end = nullptr;
        EXPECT_EQ(qv_wcstol(c.text, &end, c.base), c.want);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
    }
    EXPECT_EQ(qv_wcstoul(u"4294967295", nullptr, 10), 4294967295ul);
    // A minus sign wraps modulo 2^32 rather than failing, so -1 gives the largest value.
    EXPECT_EQ(qv_wcstoul(u"-1", nullptr, 10), 4294967295ul);
    EXPECT_EQ(_wtoi(u" 12abc"), 12);
    EXPECT_EQ(_wtoi(u"abc"), 0);
}

TEST(Strings, Utf8RoundTripAndRepairs)
{
    const std::u16string text = u"カード ｶｰﾄﾞ é \U0001F600";
    EXPECT_EQ(qv::Utf16FromUtf8(qv::Utf8FromUtf16(text)), text);
    // Malformed input and unpaired surrogates become U+FFFD, never a crash or lost neighbours.
    EXPECT_EQ(qv::Utf16FromUtf8("a\xC3(b\xE3\x82"), u"a\uFFFD(b\uFFFD");
    // After 0xED the next byte may not exceed 0x9F, so 0xA0 ends the sequence at once; it and 0x80
    // then each fail as a lead, making three replacements.
    EXPECT_EQ(qv::Utf16FromUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(qv::Utf8FromUtf16(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\xEF\xBF\xBDy");
}

}  // namespace
