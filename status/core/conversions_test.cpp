#include "conversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

TEST(Conversions, ParseIPv4)
{
    struct Case {
        const char* text;
        int want;
        Bytes bytes;  // what the array holds afterwards (it starts as FFh)
    };
    const Case kCases[] = {
        {"10.0.0.1", 0, {10, 0, 0, 1}},
        {"1.2.3", -1, {0xFF, 0xFF, 0xFF, 0xFF}},     // too short
        {"192.168.0.256", -1, {192, 168, 0, 0xFF}},  // a part above 255; earlier bytes stay
        {" 192.168. 0.10", 0, {192, 168, 0, 10}},    // blanks before a part
        {" 192. 168. 0. 20", 0, {192, 168, 0, 20}},  // as the address labels show it
        {"\t10 . 0 .0. 1 ", 0, {10, 0, 0, 1}},       // blanks around the whole and each part
        {"010.000.0.001", 0, {10, 0, 0, 1}},
        {"1.2.3.4x", -1, {1, 2, 3, 0xFF}},  // anything but digits and blanks is refused
        {"10.0.0.1abc", -1, {10, 0, 0, 0xFF}},
        {"1..2.34", -1, {1, 0xFF, 0xFF, 0xFF}},  // an empty part
        {"1.2.3.", -1, {0xFF, 0xFF, 0xFF, 0xFF}},  // too short
        {"1.2.30.", -1, {1, 2, 30, 0xFF}},
        {"1.2.3.4.5", -1, {1, 2, 3, 0xFF}},  // a fifth part
        {"192.168.0.1.7", -1, {192, 168, 0, 0xFF}},
        {"1.2.3 4.5", -1, {1, 2, 0xFF, 0xFF}},  // a blank inside a part
        {"-1.2.3.4", -1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"+1.2.3.4", -1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"1.2.70000.4", -1, {1, 2, 0xFF, 0xFF}},
        {"1.2.99999999999999999999.4", -1, {1, 2, 0xFF, 0xFF}},
        {"1.2.3 4 5", -1, {1, 2, 0xFF, 0xFF}},  // no third dot
        {"a.b.c.d", -1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"abcdefg", -1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"", -1, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        BYTE out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(Common::ParseIPv4(out, c.text, 255), c.want);
        EXPECT_EQ(Bytes(out, out + 4), c.bytes);
    }
}

TEST(Conversions, FormatIPv4BothShapes)
{
    const BYTE address[4] = {10, 0, 0, 1};
    std::string text;
    EXPECT_EQ(Common::FormatIPv4(address, text), 0);
    EXPECT_EQ(text, "10.0.0.1");
    EXPECT_EQ(Common::FormatIPv4Padded(address, text), 0);
    EXPECT_EQ(text, " 10. 0. 0. 1");
    EXPECT_EQ(text.size(), 12u);
}

Bytes Groups(std::initializer_list<unsigned> groups)
{
    Bytes bytes;
    for (unsigned g : groups) {
        bytes.push_back(BYTE(g >> 8));
        bytes.push_back(BYTE(g));
    }
    return bytes;
}

TEST(Conversions, ParseIPv6)
{
    struct Case {
        const char* text;
        int want;
        Bytes bytes;
    };
    const Case kCases[] = {
        {"FE80::1", 1, Groups({0xFE80, 0, 0, 0, 0, 0, 0, 1})},
        {"fe80:0:0:0:0:0:0:1", 0, Groups({0xFE80, 0, 0, 0, 0, 0, 0, 1})},
        {"2001:db8::8:800:200c:417a", 1, Groups({0x2001, 0xDB8, 0, 0, 8, 0x800, 0x200C, 0x417A})},
        {"1:2:3:4:5:6:7::", 1, Groups({1, 2, 3, 4, 5, 6, 7, 0})},
        {"::1", -1, {}},
        {"1:2:3:4:5:6:7", -1, {}},  // seven groups without a gap
        {"1::2::3", -1, {}},
        {"1::10000", -1, {}},  // five digits
        {"1::123456789012345", -1, {}},
        {"1:2", -1, {}},                                             // too short
        {"1111:2222:3333:4444:5555:6666:7777:8888:9", -1, {}},       // 41 characters, 39 at most
        {"1:2:3:4:5:6:7:8:9", 0, Groups({1, 2, 3, 4, 5, 6, 7, 8})},  // reading ends after eight groups
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        BYTE out[16] = {};
        EXPECT_EQ(Common::ParseIPv6(out, c.text), c.want);
        if (c.want >= 0) {
            EXPECT_EQ(Bytes(out, out + 16), c.bytes);
        }
    }
}

TEST(Conversions, FormatIPv6)
{
    struct Case {
        Bytes bytes;
        const char* text;
        int want;
    };
    const Case kCases[] = {
        {Groups({0xFE80, 0, 0, 0, 0, 0, 0, 1}), "FE80::1", 1},
        {Groups({0, 0, 0, 0, 0, 0, 0, 1}), "0::1", 1},
        {Groups({1, 0, 2, 0, 3, 0, 4, 0}), "1:0:2:0:3:0:4:0", 0},  // a single zero group stays
        {Groups({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3", 1},       // the longest run first
        {Groups({1, 2, 3, 4, 5, 0, 0, 0}), "1:2:3:4:5::0", 1},     // a trailing run keeps a zero
        {Groups({0, 0, 0, 0, 0, 0, 0, 0}), "", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string text = "stale";
        EXPECT_EQ(Common::FormatIPv6(c.bytes.data(), text), c.want);
        EXPECT_EQ(text, c.text);
        if (c.want >= 0) {
            BYTE back[16] = {};
            ASSERT_GE(Common::ParseIPv6(back, text), 0);
            EXPECT_EQ(Bytes(back, back + 16), c.bytes);
        }
    }
}

TEST(Conversions, TextsForTheLibrariesAndFromWindows)
{
    BYTE out[10];
    std::memset(out, 0xEE, sizeof out);
    Common::ToUtf16Bytes(u"C:\u30D5", out);
    EXPECT_EQ(Bytes(out, out + 9), (Bytes{'C', 0, ':', 0, 0xD5, 0x30, 0, 0, 0xEE}));

    // A folder of the ANSI code page (932): "C:\印刷" keeps its letters.
    EXPECT_EQ(Common::FromAnsi("C:\\\x88\xF3\x8D\xFC"), u"C:\\印刷");
    EXPECT_EQ(Common::FromAnsi(""), u"");
    EXPECT_EQ(Common::FromPrinterBytes("A\xB0"), u"A\u00B0");

    std::string text("ZMC25CT\0garbage", 15);
    EXPECT_EQ(Common::CutAtNul(text), 7);
    EXPECT_EQ(text, "ZMC25CT");
    std::u16string wide = u"abc";
    EXPECT_EQ(Common::CutAtNul(wide), 3);

    const BYTE counters[] = {0x00, 0x01, 0x02, 0x03, 0x80, 0x00, 0x00, 0x00};
    EXPECT_EQ(Common::ReadBigEndian32(counters, 8, 0), 0x00010203);
    EXPECT_EQ(Common::ReadBigEndian32(counters, 8, 4), 0);  // does not fit a signed number
    EXPECT_EQ(Common::ReadBigEndian32(counters, 8, 6), 0);
    EXPECT_EQ(Common::ReadBigEndian32(counters, 6, 1), 0x01020380);  // bytes beyond the buffer read 0
}

}  // namespace
