/*
 * Checks the formatter and the strsafe calls through their public entry points. A table covers the
 * directives with one expected text per row; the other tests use small buffers to fix what is
 * returned and what is left in the buffer when text is cut. Wide results are turned into UTF-8
 * before comparison, so expectations can be plain narrow literals.
 */
#include <gtest/gtest.h>

#include "windows.h"
#include "qvutf16.h"

namespace {

std::string Narrow(const WCHAR* text) { return qv::Utf8FromUtf16(text); }

TEST(Format, WideConventionsTable)
{
    const WCHAR wide[] = u"wide";
    const char narrow[] = "narrow";
    struct Case {
        const char* name;
        std::u16string got;
        const char* want;
    };
    // The buffer is larger than the 1024 units wsprintfW may fill. Each call also checks that the
    // returned count equals the length of the text written.
    auto f = [](LPCWSTR format, auto... args) {
        WCHAR out[1100];
        int n = wsprintfW(out, format, args...);
        EXPECT_EQ(n, lstrlenW(out));
        return std::u16string(out);
    };
    // The arguments must have the types their directives read, because varargs are not converted:
    // hence the LONG casts and the ll suffixes.
    const Case cases[] = {
        {"%s is WCHAR in a wide format", f(u"[%s]", wide), "[wide]"},
        {"%S and %hs are narrow", f(u"[%S|%hs]", narrow, narrow), "[narrow|narrow]"},
        {"%ls is WCHAR", f(u"[%ls]", wide), "[wide]"},
        {"characters", f(u"%c%lc%hc%C", u'a', u'b', 'c', 'd'), "abcd"},
        {"signed with flags", f(u"%d|%+d|% d|%05d|%-5d|", -42, 42, 42, -42, 42), "-42|+42| 42|-0042|42   |"},
        {"unsigned and radix", f(u"%u|%x|%X|%o|%#x|%08X", 4000000000u, 255, 255, 8, 255, 0xBEEFu),
         "4000000000|ff|FF|10|0xff|0000BEEF"},
        {"precision on numbers", f(u"%.3d|%5.2d", 7, 3), "007|   03"},
        {"star width and precision", f(u"[%*d|%-*d|%.*s]", 4, 1, 3, 2, 2, wide), "[   1|2  |wi]"},
        {"string width", f(u"[%6s|%-6s]", wide, wide), "[  wide|wide  ]"},
        {"l is 32 bits", f(u"%ld|%lu|%lx", static_cast<LONG>(-1), static_cast<ULONG>(0xFFFFFFFF), static_cast<LONG>(-1)),
         "-1|4294967295|ffffffff"},
        {"64-bit prefixes", f(u"%I64d|%lld|%I64x|%zu", -5000000000ll, 5000000000ll, 0x123456789ull, size_t{77}),
         "-5000000000|5000000000|123456789|77"},
        {"I32 and h", f(u"%I32d|%hd|%hu", -3, 70000, 70000), "-3|4464|4464"},
        {"percent and null", f(u"100%%|%s", static_cast<const WCHAR*>(nullptr)), "100%|(null)"},
        {"pointer", f(u"%p", reinterpret_cast<void*>(0x1234)), "0000000000001234"},
        {"japanese text", f(u"%s%d", u"カード", 1), "カード1"},
    };
    // The formatting already ran while the table was built, so only the text comparison happens
    // under the row's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::Utf8FromUtf16(c.got), c.want);
    }
}

TEST(Format, NarrowAndLimits)
{
    char narrowOut[2000];
    EXPECT_EQ(wsprintfA(narrowOut, "%s-%S-%d", "a", u"b", 5), 5);
    EXPECT_STREQ(narrowOut, "a-b-5");

    // wsprintf stops at 1024 characters including the terminator.
    std::u16string longText(2000, u'x');
    // Filled with '#' so that the checks below can tell a unit that was written from one left
    // alone.
    std::u16string out(2000, u'#');
    // 1023 characters and a terminator at index 1023 make up the limit; index 1024 must be
    // untouched.
    EXPECT_EQ(wsprintfW(out.data(), u"%s", longText.c_str()), 1023);
    EXPECT_EQ(out[1023], u'\0');
    EXPECT_EQ(out[1024], u'#');

    WCHAR small[6];
    // Five digits and the terminator fill the 6 units exactly. One more digit gives -1, yet the
    // first five digits are still written.
    EXPECT_EQ(qv_swprintf(small, 6, u"%d", 12345), 5);
    EXPECT_EQ(qv_swprintf(small, 6, u"%d", 123456), -1);
    EXPECT_EQ(Narrow(small), "12345");
}

TEST(Strsafe, ResultsAndTruncation)
{
    WCHAR buffer[6];
    EXPECT_EQ(StringCchPrintfW(buffer, 6, u"%d", 42), S_OK);
    EXPECT_EQ(Narrow(buffer), "42");
    EXPECT_EQ(StringCchPrintfW(buffer, 6, u"%s", u"toolong"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Narrow(buffer), "toolo");
    // sizeof gives 12 bytes, which is 6 units, so five of the seven letters remain.
    EXPECT_EQ(StringCbPrintfW(buffer, sizeof(buffer), u"%s", u"abcdefg"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Narrow(buffer), "abcde");

    EXPECT_EQ(StringCchCopyW(buffer, 6, u"abc"), S_OK);
    EXPECT_EQ(StringCchCatW(buffer, 6, u"de"), S_OK);
    EXPECT_EQ(Narrow(buffer), "abcde");
    // The buffer is already full with five letters and a terminator, so the failed append must
    // leave the text as it was.
    EXPECT_EQ(StringCchCatW(buffer, 6, u"f"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Narrow(buffer), "abcde");
    EXPECT_EQ(StringCchCopyW(buffer, 3, u"abc"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Narrow(buffer), "ab");
    // Stopping at the requested maximum of 2 is not a cut, so the result is S_OK.
    EXPECT_EQ(StringCchCopyNW(buffer, 6, u"abcdef", 2), S_OK);
    EXPECT_EQ(Narrow(buffer), "ab");
    // Eight bytes are 4 units: three letters and the terminator.
    EXPECT_EQ(StringCbCopyW(buffer, 4 * sizeof(WCHAR), u"abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Narrow(buffer), "abc");
    EXPECT_EQ(StringCchCopyW(buffer, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);

    // A destination without a terminator inside its size is refused, never read past.
    WCHAR full[3] = {u'a', u'b', u'c'};
    EXPECT_EQ(StringCchCatW(full, 3, u"d"), STRSAFE_E_INVALID_PARAMETER);

    // Starts at a value no case expects, so the checks prove that the call wrote to it.
    size_t length = 99;
    EXPECT_EQ(StringCchLengthW(u"abc", 10, &length), S_OK);
    EXPECT_EQ(length, 3u);
    // Three letters fill the whole range and leave no terminator inside it, so the length is reset
    // to 0.
    EXPECT_EQ(StringCchLengthW(u"abc", 3, &length), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(StringCchLengthW(nullptr, 3, &length), STRSAFE_E_INVALID_PARAMETER);
}

}  // namespace
