/*
 * Exercises the private-profile functions against a real INI file on the host, for reading,
 * listing, writing, refusing bad input and noticing outside changes. A test usually puts exact
 * bytes at the host path, calls the Windows function with the bare file name, then checks the
 * result or reads the raw bytes back. Both sides must therefore mean the same file: the bare name
 * has to resolve to the Windows folder of the emulated root. Most tests run a table of cases, with
 * a trace naming the one that failed. The Japanese names and expected bytes hold only while the
 * ANSI code page is 932.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"
#include "windows.h"
#include "qvutf16.h"

namespace {

// A profile in the Windows folder, named without a path as callers usually do.
class Profile : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        // Creates only the folder. The profile itself does not exist until a test writes it, which
        // the tests of file creation rely on.
        std::filesystem::create_directories(qvplat::HostPath(u"C:\\Windows"));
        path_ = qvplat::HostPath(u"C:\\Windows\\test.ini");
    }
    // The stream is a temporary, so it is flushed and closed when the statement ends and the next
    // profile call sees the whole content. Binary mode keeps the line breaks exactly as given.
    void WriteBytes(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
    std::string ReadBytes() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Builds a UTF-16 file: the FF FE byte order mark, then the code units copied as they lie in
    // memory, which is right only on a little-endian host. The explicit length 2 is the size of
    // the mark.
    static std::string Utf16File(const std::u16string& text)
    {
        return std::string("\xFF\xFE", 2) + std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    }
    std::u16string Get(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue = u"", DWORD size = 256,
                       DWORD* returned = nullptr)
    {
        // The '#' filler makes characters the function did not write show up in a comparison,
        // where zeros would pass for terminators.
        std::u16string buffer(size, u'#');
        DWORD n = GetPrivateProfileStringW(section, key, defaultValue, buffer.data(), size, kFile);
        if (returned) *returned = n;
        // The returned count leaves out the terminating NUL, so for a single value it is exactly
        // the text's length.
        return buffer.substr(0, section && key ? n : n + 1);
    }

    static constexpr LPCWSTR kFile = u"test.ini";
    std::string path_;
};

// Several tests share this text and depend on its order and lengths: the cut lists and the counted
// offsets below change when a key or section is added, moved or renamed. Japanese is written as
// byte escapes so that the encoding of this source file does not matter.
const char kSample[] =
    "; comment=1\r\n"
    "[General]\r\n"
    "  Name = Card Printer  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Mismatch=\"abc'\r\n"
    "Empty=\r\n"
    "Semi=a;b\r\n"
    "NoEquals\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "Number=42\r\n"
    "Negative=-1\r\n"
    "Hex=0x1F\r\n"
    "Junk=12abc\r\n"
    "Text=abc\r\n"
    "\r\n"
    "[Other Section]\r\n"
    "key=v\r\n"
    "[\x93\xfa\x96\x7b]\r\n"           // 日本 in code page 932
    "\x96\xbc\x91\x4f=\x83\x4a\x81\x5b\x83\x68\r\n";  // 名前=カード

TEST_F(Profile, ReadsValuesAsWindowsDoes)
{
    WriteBytes(kSample);
    struct Case {
        const char* name;
        LPCWSTR section;
        LPCWSTR key;
        LPCWSTR defaultValue;
        DWORD size;
        std::u16string want;
        DWORD wantReturn;
    };
    // The size counts the terminating NUL and the result does not: "Card Printer" read into 5
    // characters gives "Card" and 4. Blanks inside quotes survive, so "  spaced  " is 2+6+2 = 10.
    // A key with an empty value still counts as found, so its default is not used.
    const Case cases[] = {
        {"blanks trimmed", u"General", u"Name", u"", 256, u"Card Printer", 12},
        {"names without case", u"GENERAL", u"nAmE", u"", 256, u"Card Printer", 12},
        {"double quotes stripped", u"General", u"Quoted", u"", 256, u"  spaced  ", 10},
        {"single quotes stripped", u"General", u"Single", u"", 256, u"x", 1},
        {"unmatched quotes kept", u"General", u"Mismatch", u"", 256, u"\"abc'", 5},
        {"empty value is not the default", u"General", u"Empty", u"dflt", 256, u"", 0},
        {"semicolon inside a value", u"General", u"Semi", u"", 256, u"a;b", 3},
        {"first of two equal keys", u"General", u"Dup", u"", 256, u"first", 5},
        {"comment is no key", u"General", u"; comment", u"dflt", 256, u"dflt", 4},
        {"missing key gives the trimmed default", u"General", u"Nope", u"dflt  ", 256, u"dflt", 4},
        {"missing section", u"Nope", u"Name", u"d", 256, u"d", 1},
        {"null default", u"General", u"Nope", nullptr, 256, u"", 0},
        {"value cut to size-1", u"General", u"Name", u"", 5, u"Card", 4},
        {"default cut to size-1", u"General", u"Nope", u"abcdef", 3, u"ab", 2},
        {"japanese names in 932", u"日本", u"名前", u"", 256, u"カード", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD n = 0;
        // Get fills n while this line is evaluated, so the check of n has to be a later statement.
        EXPECT_EQ(Get(c.section, c.key, c.defaultValue, c.size, &n), c.want);
        EXPECT_EQ(n, c.wantReturn);
    }
}

TEST_F(Profile, ReadsNumbers)
{
    WriteBytes(kSample);
    struct Case {
        LPCWSTR key;
        UINT want;
    };
    // The default passed below is 7, which tells the cases apart: text without leading digits
    // gives 0, while an empty value and a missing key both give 7. Digits count up to the first
    // other character (12abc is 12), 0x is read as hexadecimal, and -1 wraps to 0xFFFFFFFF in the
    // unsigned result.
    const Case cases[] = {
        {u"Number", 42}, {u"Negative", 0xFFFFFFFFu}, {u"Hex", 31}, {u"Junk", 12},
        {u"Text", 0},    {u"Empty", 7},             {u"Nope", 7}, {u"Quoted", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.key));
        EXPECT_EQ(GetPrivateProfileIntW(u"General", c.key, 7, kFile), c.want);
    }
    EXPECT_EQ(GetPrivateProfileIntA("general", "number", 7, "test.ini"), 42u);
    // The default is signed but the result is not, so with no file to read, -5 comes back as its
    // unsigned equivalent.
    EXPECT_EQ(GetPrivateProfileIntW(u"General", u"Number", -5, u"missing.ini"), static_cast<UINT>(-5));
}

TEST_F(Profile, ListsAreDoubleNulTerminated)
{
    WriteBytes(kSample);
    struct Case {
        const char* name;
        LPCWSTR section;
        DWORD size;
        std::u16string want;
        DWORD wantReturn;
    };
    using namespace std::string_literals;
    // The count includes each item's own NUL but not the one that ends the list: 8 + 14 + 3 = 25
    // for the section names. A cut list returns size-2, as 12 gives 10, because two NULs must
    // still fit. The s suffix keeps the embedded NULs, at which a plain literal would end.
    const Case cases[] = {
        {"section names", nullptr, 256, u"General\0Other Section\0日本\0\0"s, 25},
        {"section names cut", nullptr, 12, u"General\0Ot\0\0"s, 10},
        {"keys", u"Other Section", 256, u"key\0\0"s, 4},
        {"keys of a missing section", u"Nope", 256, u"\0\0"s, 0},
        {"keys cut", u"General", 9, u"Name\0Qu\0\0"s, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string buffer(c.size, u'#');
        DWORD n = GetPrivateProfileStringW(c.section, nullptr, u"", buffer.data(), c.size, kFile);
        EXPECT_EQ(n, c.wantReturn);
        EXPECT_EQ(buffer.substr(0, c.want.size()), c.want);
    }

    std::u16string names(256, u'#');
    EXPECT_EQ(GetPrivateProfileSectionNamesW(names.data(), 256, kFile), 25u);
    std::u16string section(256, u'#');
    DWORD n = GetPrivateProfileSectionW(u"general", section.data(), 256, kFile);
    // A whole section comes back as "key=value" lines with the blanks around both parts removed
    // but the quotes kept, unlike a read of one value. The 75 characters end in the middle of the
    // Semi line.
    EXPECT_EQ(section.substr(0, 75), u"Name=Card Printer\0Quoted=\"  spaced  \"\0Single='x'\0Mismatch=\"abc'\0Empty=\0Semi"s);
    // The count n includes the last item's NUL, so "Text=abc" and its NUL start at n-9, and the
    // tenth character is the NUL ending the list. The blank line after it in the file is not
    // listed.
    EXPECT_EQ(section.substr(n - 9, 10), u"Text=abc\0\0"s);

    char ansi[64];
    // Counted in bytes here: 日本 takes four instead of two, so 25 becomes 27. It starts at offset
    // 22, after "General" (8 with its NUL) and "Other Section" (14).
    EXPECT_EQ(GetPrivateProfileSectionNamesA(ansi, sizeof(ansi), "test.ini"), 27u);
    EXPECT_EQ(std::string(ansi + 22, 6), std::string("\x93\xfa\x96\x7b\0\0", 6));
    // An ANSI list is cut at a whole character, never between the bytes of one.
    EXPECT_EQ(GetPrivateProfileSectionNamesA(ansi, 26, "test.ini"), 24u);
    EXPECT_EQ(std::string(ansi + 22, 4), std::string("\x93\xfa\0\0", 4));
    // Of the 25 bytes 23 are for text, which leaves one after offset 22. Half a character may not
    // be stored there, so that byte is NUL as well, yet the count is still size-2.
    EXPECT_EQ(GetPrivateProfileSectionNamesA(ansi, 25, "test.ini"), 23u);
    EXPECT_EQ(std::string(ansi + 22, 3), std::string("\0\0\0", 3));
}

// An item that fills the buffer to its last character leaves no room for even a cut next one:
// the list still ends in two NULs and reports size-2, in every list form.
TEST_F(Profile, ListCutRightAfterAFullItem)
{
    // In each list the first item is six characters long and another follows, so a buffer of 8 is
    // full after the first item and its two NULs.
    WriteBytes("[abcdef]\r\nabcdef=1\r\nx=2\r\n[x]\r\n[s]\r\nabc=de\r\nx\r\n");
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::function<DWORD(LPWSTR, DWORD)> wide;
        std::function<DWORD(LPSTR, DWORD)> ansi;
        std::string want;
    };
    const Case cases[] = {
        {"keys", [](LPWSTR b, DWORD n) { return GetPrivateProfileStringW(u"abcdef", nullptr, u"", b, n, kFile); },
         [](LPSTR b, DWORD n) { return GetPrivateProfileStringA("abcdef", nullptr, "", b, n, "test.ini"); },
         "abcdef\0\0"s},
        {"section", [](LPWSTR b, DWORD n) { return GetPrivateProfileSectionW(u"s", b, n, kFile); },
         [](LPSTR b, DWORD n) { return GetPrivateProfileSectionA("s", b, n, "test.ini"); }, "abc=de\0\0"s},
        {"section names", [](LPWSTR b, DWORD n) { return GetPrivateProfileSectionNamesW(b, n, kFile); },
         [](LPSTR b, DWORD n) { return GetPrivateProfileSectionNamesA(b, n, "test.ini"); }, "abcdef\0\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string wide(8, u'#');
        EXPECT_EQ(c.wide(wide.data(), 8), 6u);
        // Widening the expected bytes one by one is correct only because they are all ASCII. The
        // whole buffer is compared, both NULs included.
        EXPECT_EQ(wide, std::u16string(c.want.begin(), c.want.end()));
        std::string ansi(8, '#');
        EXPECT_EQ(c.ansi(ansi.data(), 8), 6u);
        EXPECT_EQ(ansi, c.want);
    }
}

TEST_F(Profile, ReadsUtf16Files)
{
    WriteBytes(Utf16File(u"[カード]\r\n印刷=表面\r\n"));
    EXPECT_EQ(Get(u"カード", u"印刷"), u"表面");
    char ansi[16];
    // The ANSI call has to convert both ways: the names from code page 932 to find them in the
    // UTF-16 file, and the value back into it, where two characters make 4 bytes.
    EXPECT_EQ(GetPrivateProfileStringA("\x83\x4a\x81\x5b\x83\x68", "\x88\xf3\x8d\xfc", "", ansi, sizeof(ansi), "test.ini"), 4u);
    EXPECT_STREQ(ansi, "\x95\x5c\x96\xca");
}

TEST_F(Profile, WritesKeepTheRestOfTheFile)
{
    WriteBytes("; keep me\n[A]\nx = 1 ; not a comment\n\n; about B\n[B]\ny=2\n");
    EXPECT_TRUE(WritePrivateProfileStringW(u"a", u"X", u"10", kFile));
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"new", u"3", kFile));
    EXPECT_TRUE(WritePrivateProfileStringW(u"C", u"z", u"カ", kFile));
    // A changed line is rebuilt without its blanks, and the old value goes entirely, since a
    // semicolon after a value starts no comment. It keeps the key's spelling from the file (x, not
    // X). A new key goes after the section's last entry, before the blank line, and added lines
    // take the file's bare line feeds.
    EXPECT_EQ(ReadBytes(), "; keep me\n[A]\nx=10\nnew=3\n\n; about B\n[B]\ny=2\n[C]\nz=\x83\x4a\n");

    // A null value deletes the key and a null key deletes the whole section. The comment "; about
    // B" stays, because it stands above the [B] header and so belongs to the body of [A].
    EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"x", nullptr, kFile));
    EXPECT_TRUE(WritePrivateProfileStringW(u"B", nullptr, nullptr, kFile));
    EXPECT_TRUE(WritePrivateProfileStringW(u"B", u"gone", nullptr, kFile));  // nothing to delete is no error
    EXPECT_EQ(ReadBytes(), "; keep me\n[A]\nnew=3\n\n; about B\n[C]\nz=\x83\x4a\n");

    // The list needs two NULs at its end; the literal's own terminator supplies the second.
    const WCHAR section[] = u"p=1\0q=2\0";
    EXPECT_TRUE(WritePrivateProfileSectionW(u"A", section, kFile));
    EXPECT_EQ(ReadBytes(), "; keep me\n[A]\np=1\nq=2\n\n; about B\n[C]\nz=\x83\x4a\n");

    // Nothing of the atomic replacement is left beside the file.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path_).parent_path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

// Bytes the ANSI code page cannot decode (Latin-1 text, a stray 0xFF) stay as they were on
// every line an edit does not touch.
TEST_F(Profile, WritesKeepUndecodableLines)
{
    // In code page 932 the byte 0xE9 begins a two-byte character, and here it stands right before
    // line breaks. Decoding across lines could swallow the break, and decoding and re-encoding a
    // line could change its bytes.
    const std::string latin = "; Caf\xE9\r\n[A]\r\nname=Caf\xE9\r\n\xFF\r\nk=1\r\n[B]\r\nj=\xE9t\xE9\r\n";
    struct Case {
        const char* name;
        std::function<BOOL()> write;
        std::string want;
    };
    const Case cases[] = {
        {"value changed", [] { return WritePrivateProfileStringW(u"A", u"k", u"2", kFile); },
         "; Caf\xE9\r\n[A]\r\nname=Caf\xE9\r\n\xFF\r\nk=2\r\n[B]\r\nj=\xE9t\xE9\r\n"},
        {"key added", [] { return WritePrivateProfileStringW(u"B", u"n", u"カ", kFile); },
         "; Caf\xE9\r\n[A]\r\nname=Caf\xE9\r\n\xFF\r\nk=1\r\n[B]\r\nj=\xE9t\xE9\r\nn=\x83\x4a\r\n"},
        {"key removed", [] { return WritePrivateProfileStringW(u"A", u"k", nullptr, kFile); },
         "; Caf\xE9\r\n[A]\r\nname=Caf\xE9\r\n\xFF\r\n[B]\r\nj=\xE9t\xE9\r\n"},
        {"section replaced", [] { return WritePrivateProfileSectionW(u"B", u"j=1\0", kFile); },
         "; Caf\xE9\r\n[A]\r\nname=Caf\xE9\r\n\xFF\r\nk=1\r\n[B]\r\nj=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the same bytes for each case, since the previous case has changed the file.
        WriteBytes(latin);
        EXPECT_TRUE(c.write());
        EXPECT_EQ(ReadBytes(), c.want);
    }
}

// Files edited by hand or by other programs mix line breaks; a write keeps each line's own.
TEST_F(Profile, WritesKeepEveryLineBreak)
{
    struct Case {
        const char* name;
        std::string before;
        std::function<BOOL()> write;
        std::string want;
    };
    // Holds one bare line feed, two CR LF breaks and a last line with none. The expected results
    // give that last line and new lines a bare line feed, like the file's first break, although CR
    // LF is more frequent.
    const std::string mixed = "[A]\nk=1\r\n; note\r\n[B]\nj=2";
    const Case cases[] = {
        {"value changed", mixed, [] { return WritePrivateProfileStringW(u"A", u"k", u"2", kFile); },
         "[A]\nk=2\r\n; note\r\n[B]\nj=2\n"},
        {"key added after a last line without a break", mixed,
         [] { return WritePrivateProfileStringW(u"B", u"n", u"3", kFile); }, "[A]\nk=1\r\n; note\r\n[B]\nj=2\nn=3\n"},
        {"key removed", mixed, [] { return WritePrivateProfileStringW(u"A", u"k", nullptr, kFile); },
         "[A]\n; note\r\n[B]\nj=2\n"},
        {"file ending in a bare CR", "[S]\r\nk=v\n\r", [] { return WritePrivateProfileStringW(u"T", u"n", u"1", kFile); },
         "[S]\r\nk=v\n\r\n[T]\r\nn=1\r\n"},
        {"UTF-16", Utf16File(u"[S]\nk=v\r\nm=w\n"), [] { return WritePrivateProfileStringW(u"S", u"k", u"x", kFile); },
         Utf16File(u"[S]\nk=x\r\nm=w\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(c.before);
        EXPECT_TRUE(c.write());
        EXPECT_EQ(ReadBytes(), c.want);
    }
}

TEST_F(Profile, WritesCreateAnsiAndKeepUtf16)
{
    // No file exists yet, so this write creates it: without a byte order mark, in the ANSI code
    // page and with CR LF breaks.
    EXPECT_TRUE(WritePrivateProfileStringA("Device", "printer", "\x83\x4a\x81\x5b\x83\x68", "test.ini"));
    EXPECT_TRUE(WritePrivateProfileStringW(u"Device", u"type", u"256", kFile));
    EXPECT_EQ(ReadBytes(), "[Device]\r\nprinter=\x83\x4a\x81\x5b\x83\x68\r\ntype=256\r\n");
    EXPECT_EQ(Get(u"Device", u"printer"), u"カード");

    WriteBytes(Utf16File(u"[S]\r\nk=v\r\n"));
    // Code page 932 has no euro sign, so the value survives only if the file stays UTF-16.
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"名", u"€", kFile));
    EXPECT_EQ(ReadBytes(), Utf16File(u"[S]\r\nk=v\r\n名=€\r\n"));
}

TEST_F(Profile, RefusesWhatWouldBreakTheFile)
{
    WriteBytes("[S]\r\nk=v\r\n");
    struct Case {
        const char* name;
        LPCWSTR section;
        LPCWSTR key;
        LPCWSTR value;
    };
    // Written as given, these would change the file's structure: the first value would add a
    // section [Evil] with a key of its own, and "a=b" as a key would read back as key a.
    const Case cases[] = {
        {"line break in a value", u"S", u"k", u"v\r\n[Evil]\r\nx=1"},
        {"line break in a key", u"S", u"a\nb", u"1"},
        {"'=' in a key", u"S", u"a=b", u"1"},
        {"']' in a section", u"S]x", u"k", u"1"},
        {"empty section", u"", u"k", u"1"},
        {"null section", nullptr, u"k", u"1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the error of the previous case, which would otherwise satisfy the check even if
        // this call set none.
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, kFile));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(ReadBytes(), "[S]\r\nk=v\r\n");

    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", u"C:\\NoSuchFolder\\x.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Get(u"S", u"k", u"gone", 256), u"v");
}

// Files read key by key are parsed once while they stay as they are; every way a file can change
// after it was read shows in the next read, however like the old content the new one is.
TEST_F(Profile, ARepeatedReadSeesEveryChange)
{
    // Lies in the same folder as the profile, so the rename below stays within one file system and
    // replaces the file in one step.
    const std::string other = qvplat::HostPath(u"C:\\Windows\\other.ini");
    WriteBytes("[S]\r\nK=1\r\n");
    // Only a file whose last change lies well behind it is kept between reads; file times come
    // from a coarse clock, so that takes real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(Get(u"S", u"K"), u"1");
    // The second read may be answered from what the first one kept, so the changes below are
    // tested against a filled cache.
    EXPECT_EQ(Get(u"S", u"K"), u"1");

    // Opening for input and output avoids truncation: the same 10 bytes are overwritten in the
    // same file, leaving only the file times to show the change.
    std::ofstream(path_, std::ios::binary | std::ios::in | std::ios::out) << "[S]\r\nK=2\r\n";  // in place, same size
    EXPECT_EQ(Get(u"S", u"K"), u"2");

    std::ofstream(other, std::ios::binary) << "[S]\r\nK=3\r\n";
    // The renamed file has the same size as the old one but is a different file on the host, so
    // its identity changes too.
    std::filesystem::rename(other, path_);
    EXPECT_EQ(Get(u"S", u"K"), u"3");

    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"4", kFile));
    EXPECT_EQ(Get(u"S", u"K"), u"4");

    // With the file gone the default must come back, not the value 4 read just before.
    std::filesystem::remove(path_);
    EXPECT_EQ(Get(u"S", u"K", u"gone"), u"gone");
}

}  // namespace
