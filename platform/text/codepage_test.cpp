/*
 * Exercises the code page conversions through the public Windows calls, on a fresh system root for
 * each test. Two helpers run the usual pair of calls, a size query and then the conversion, and
 * the tests compare whole strings in both directions. Further tests check buffer sizes, error
 * codes, replacement characters and the effect of the machine's code page setting.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qvplat/settings.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

// The private root keeps the AnsiCodePage value written by one test from changing the default of
// 932 that others expect.
class CodePage : public qvtest::SysRootTest {};

// A failed size query gives an empty string, so tests of failures call the API directly to see the
// error code.
std::u16string ToWide(UINT codePage, const std::string& bytes, DWORD flags = 0)
{
    int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(n, u'\0');
    if (n > 0) MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

// usedDefault must stay null for CP_UTF8, which rejects the argument.
std::string ToBytes(UINT codePage, const std::u16string& text, BOOL* usedDefault = nullptr, LPCSTR defaultChar = nullptr)
{
    int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar,
                                usedDefault);
    std::string out(n, '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, defaultChar, usedDefault);
    return out;
}

TEST_F(CodePage, RoundTripsTable)
{
    struct Case {
        const char* name;
        UINT codePage;
        std::u16string text;
        std::string bytes;
    };
    // Each row must hold in both directions, so it lists only text that its code page can
    // represent exactly.
    const Case cases[] = {
        {"katakana in 932", 932, u"カード", "\x83\x4A\x81\x5B\x83\x68"},
        {"half-width katakana in 932", 932, u"ｶｰﾄﾞ", "\xB6\xB0\xC4\xDE"},
        {"backslash stays a backslash in 932", 932, u"C:\\x", "C:\\x"},
        {"the ANSI code page defaults to 932", CP_ACP, u"印刷", "\x88\xF3\x8D\xFC"},
        {"1252", 1252, u"é€", "\xE9\x80"},
        {"1252 undefined bytes keep their value", 1252, u"\u0081\u009D", "\x81\x9D"},
        {"utf-8", CP_UTF8, u"カード\U0001F600", "\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x89\xF0\x9F\x98\x80"},
        {"another iconv code page", 437, u"Ç", "\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToBytes(c.codePage, c.text), c.bytes);
        EXPECT_EQ(ToWide(c.codePage, c.bytes), c.text);
    }
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(GetOEMCP(), 932u);
}

TEST_F(CodePage, BufferRules)
{
    // Length -1 counts the terminator; size 0 asks for the size; a small buffer fails.
    EXPECT_EQ(MultiByteToWideChar(932, 0, "\x83\x4A" "a", -1, nullptr, 0), 3);
    WCHAR wide[3];
    // The literal is split because 'a' is a hex digit and would otherwise join the \x4A escape.
    // The three units are the katakana, the letter and the terminator.
    EXPECT_EQ(MultiByteToWideChar(932, 0, "\x83\x4A" "a", -1, wide, 3), 3);
    EXPECT_EQ(std::u16string(wide), u"カa");
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(932, 0, "\x83\x4A" "a", -1, wide, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // Two bytes for the katakana, one for the letter and one for the terminator make 4, so the 3
    // bytes offered below are one short.
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"カa", -1, nullptr, 0, nullptr, nullptr), 4);
    char bytes[4];
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"カa", -1, bytes, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    struct Bad {
        const char* name;
        std::function<int()> call;
        DWORD error;
    };
    // The calls are stored as lambdas so that each runs inside the loop, after the last error has
    // been cleared.
    const Bad bad[] = {
        {"zero length", [&] { return MultiByteToWideChar(932, 0, "a", 0, wide, 3); }, ERROR_INVALID_PARAMETER},
        {"null source", [&] { return MultiByteToWideChar(932, 0, nullptr, 1, wide, 3); }, ERROR_INVALID_PARAMETER},
        {"unknown code page", [&] { return MultiByteToWideChar(12345, 0, "a", 1, wide, 3); }, ERROR_INVALID_PARAMETER},
        {"utf-8 with a default char", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 4, "?", nullptr); },
         ERROR_INVALID_PARAMETER},
        {"unknown flag", [&] { return MultiByteToWideChar(932, 0x1000, "a", 1, wide, 3); }, ERROR_INVALID_FLAGS},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // Clearing first keeps an error left by the previous row from satisfying this one.
        SetLastError(0);
        EXPECT_EQ(b.call(), 0);
        EXPECT_EQ(GetLastError(), b.error);
    }
}

TEST_F(CodePage, UnmappableAndInvalidCharacters)
{
    BOOL usedDefault = FALSE;
    // Code page 932 has no é, so '?' takes its place and the flag is set. The next call has to set
    // the flag back to FALSE.
    EXPECT_EQ(ToBytes(932, u"カé", &usedDefault), "\x83\x4A?");
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(ToBytes(932, u"カ", &usedDefault), "\x83\x4A");
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(ToBytes(1252, u"a\U0001F600b", &usedDefault, "_"), "a_b");  // a surrogate pair is one character
    EXPECT_TRUE(usedDefault);

    // A lead byte without its trail byte: replaced, or refused with MB_ERR_INVALID_CHARS.
    EXPECT_EQ(ToWide(932, "a\x83"), u"a\u30FB");
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "a\x83", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // UTF-8 uses U+FFFD for a bad byte, where 932 uses U+30FB. The literal is split because 'b'
    // would extend the hex escape.
    EXPECT_EQ(ToWide(CP_UTF8, "a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(CodePage, AnsiCodePageIsAMachineSetting)
{
    // The setting must be stored before the first GetACP of this test; the checks after it depend
    // on 1252.
    ASSERT_TRUE(qvplat::SetSystemSetting("AnsiCodePage", "1252"));
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(ToBytes(CP_ACP, u"é"), "\xE9");
    WCHAR out[16];
    // %S converts its narrow argument through the ANSI code page, so the formatter must follow the
    // setting as well: byte 0xE9 is é in 1252.
    wsprintfW(out, u"%S", "\xE9");
    EXPECT_EQ(std::u16string(out), u"é");
}

}  // namespace
