// What each transport builds for its printer: the USB settings page and job owner, the network's
// setting values, result codes and plane codes, and the shortened path of a file error.
#include <gtest/gtest.h>

#include <cstring>

#include "engine.h"
#include "jobstream.h"
#include "tcpip/records.h"
#include "usb/records.h"

namespace pmtest {
namespace {

using namespace jobstream;

// Checks the record builders and code converters of both transports as plain functions, with no
// printer involved. Entries writes each setting as four bytes: the code, the count of bytes that
// follow, the value's length and the value, so {70, 3} becomes 70, 2, 1, 3. The USB settings page
// is compared with literal bytes, while the expected network requests are made with the U_ setting
// calls and compared as raw bytes through Request.
std::vector<BYTE> Entries(std::initializer_list<std::pair<BYTE, BYTE>> values)
{
    std::vector<BYTE> entries;
    for (auto [code, value] : values) entries.insert(entries.end(), {code, 2, 1, value});
    return entries;
}

// The value of code 70 lands in byte 11 and that of code 200 in byte 14. Codes 73 and 0xF1 have no
// place in the page, so their 9 and 4 appear nowhere. The second byte, 0x16, is 22, the number of
// bytes after it.
TEST(UsbRecords, SettingsPage)
{
    std::vector<BYTE> entries = Entries({{70, 3}, {200, 1}, {73, 9}, {0xF1, 4}});
    BYTE page[kSettingsPageLength];
    PmBuildSettingsPage(entries.data(), static_cast<LONG>(entries.size()), page);
    const BYTE want[] = {0x2B, 0x16, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xFF, 0xFF,
                         0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<BYTE>(page, page + 24), std::vector<BYTE>(want, want + 24));

    // The page still holds the first result, so this also shows that the old values are
    // overwritten with 0xFF.
    PmBuildSettingsPage(nullptr, 0, page);
    EXPECT_EQ(page[0], 0x2B);
    EXPECT_EQ(page[1], 0x16);
    for (int i = 2; i < 24; ++i) EXPECT_EQ(page[i], 0xFF);
}

// Names are stored as two-byte characters, low byte first. The user name has 16 places: of the 20
// letters "a" to "p" are kept, with no terminator, and the document name begins right after them
// at byte 32.
TEST(UsbRecords, JobOwner)
{
    BYTE record[96];
    PmBuildJobOwner(u"abcdefghijklmnopqrst", u"Card", record);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(record[2 * i], 'a' + i);
        EXPECT_EQ(record[2 * i + 1], 0);
    }
    EXPECT_EQ(record[32], 'C');
    EXPECT_EQ(record[38], 'd');
    EXPECT_EQ(record[40], 0);

    // The record still holds the first owner, so all zeros here proves that the builder clears the
    // unused places too.
    PmBuildJobOwner(u"", u"", record);
    EXPECT_EQ(std::vector<BYTE>(record, record + 96), std::vector<BYTE>(96, 0));
}

TEST(TransportRecords, PlaneCodes)
{
    struct Case {
        DWORD type;
        UINT net;
        int usb;
    };
    // The two transports number the same plane differently: JR_PLANE_3 is 4 on the network and 1
    // on USB. The K and erase planes share a code on both.
    const Case kCases[] = {{JR_PLANE_1, 1, 3},     {JR_PLANE_2, 2, 2},   {JR_PLANE_3, 4, 1},     {JR_PLANE_K, 8, 0},
                           {JR_ERASE_PLANE, 8, 0}, {JR_UV_PLANE, 0x40, 4}, {JR_AREA_PLANE, 0x20, 5}};
    for (const Case& c : kCases) {
        EXPECT_EQ(PmNetPlaneCode(c.type), c.net) << c.type;
        EXPECT_EQ(PmUsbPlaneType(c.type), c.usb) << c.type;
    }
}

TEST(NetRecords, ResultsToCodes)
{
    struct Case {
        int result;
        DWORD word;
        DWORD want;
    };
    // Socket errors are subtracted from 0xFD000000: 10054 is 0x2746, which gives 0xFCFFD8BA. Other
    // error replies are subtracted from 0xFF000000 using only their low 24 bits, so 0xAB06D700
    // counts as 0x06D700 and gives 0xFEF92900. Three replies become the small positive codes 2, 4
    // and 5, and success ignores the word.
    const Case kCases[] = {
        {0, 1234, 0},
        {NetResultSocketError, 10054, 0xFCFFD8BAu},
        {NetResultErrorReply, 0x2D300, 2},
        {NetResultErrorReply, 0x2D400, 4},
        {NetResultErrorReply, 0x2D500, 5},
        {NetResultErrorReply, 0x23A00, 0xFEFDC600u},
        {NetResultErrorReply, 0xAB06D700, 0xFEF92900u},
        {NetResultStatusSet, 0, 0xFBF00001u},
        {NetResultNoPacket, 0, 0xFBFFFFFBu},
        {NetResultClosed, 0, 0xFBFFFFFDu},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(static_cast<DWORD>(PmNetResultToCode(c.result, c.word)), c.want) << c.result << " " << c.word;
    // Listing has its own codes: the same two results map differently here, and no detail word
    // takes part.
    EXPECT_EQ(static_cast<DWORD>(PmListResultToCode(NetResultErrorReply)), 0xFBEFFFEFu);
    EXPECT_EQ(static_cast<DWORD>(PmListResultToCode(NetResultSocketError)), 0xFBEFFFEEu);
}

std::vector<BYTE> Request(const SettingValueRequest& request)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(&request);
    return std::vector<BYTE>(bytes, bytes + sizeof(request));
}

TEST(NetRecords, SettingValues)
{
    // In the printer's order, the encode values and unknown codes left out.
    std::vector<BYTE> entries = Entries({{91, 7}, {0xF0, 1}, {70, 3}, {99, 5}});
    SettingValueRequest built = {}, want = {};
    ASSERT_EQ(PmBuildSettingValues(entries.data(), static_cast<LONG>(entries.size()), &built), 0);
    // The list has 91 before 70, yet the expected request sets 70 first; 0xF0 and 99 leave no
    // trace and cause no error.
    BYTE three = 3, seven = 7;
    ASSERT_EQ(U_Set1stSettingValue(70, 1, &three, reinterpret_cast<BYTE*>(&want)), 0);
    ASSERT_EQ(U_SetNextSettingValue(91, 1, &seven, reinterpret_cast<BYTE*>(&want)), 0);
    EXPECT_EQ(Request(built), Request(want));

    // Only encode values: an empty request.
    entries = Entries({{0xF0, 1}, {0xF1, 4}, {0xF2, 1}});
    built = {};
    want = {};
    ASSERT_EQ(PmBuildSettingValues(entries.data(), static_cast<LONG>(entries.size()), &built), 0);
    ASSERT_EQ(U_InitializeSettingValue(reinterpret_cast<BYTE*>(&want)), 0);
    EXPECT_EQ(Request(built), Request(want));
}

TEST(NetRecords, SettingValueBoundedByItsEntry)
{
    // An entry that claims a 200-byte value in its 2 bytes sends the one value byte it has.
    std::vector<BYTE> entries = {70, 2, 200, 3, 71, 2, 1, 4};
    SettingValueRequest built = {}, want = {};
    ASSERT_EQ(PmBuildSettingValues(entries.data(), static_cast<LONG>(entries.size()), &built), 0);
    // The entry's own byte count of 2 decides where the next one starts, so the false length of
    // 200 neither reads into code 71 nor hides it.
    BYTE three = 3, four = 4;
    ASSERT_EQ(U_Set1stSettingValue(70, 1, &three, reinterpret_cast<BYTE*>(&want)), 0);
    ASSERT_EQ(U_SetNextSettingValue(71, 1, &four, reinterpret_cast<BYTE*>(&want)), 0);
    EXPECT_EQ(Request(built), Request(want));

    // An entry running past the list is not taken.
    entries = {70, 9, 1, 3};
    // The entry announces 9 bytes but only 2 follow. The call still returns 0 and yields an empty
    // request.
    built = {};
    want = {};
    ASSERT_EQ(PmBuildSettingValues(entries.data(), static_cast<LONG>(entries.size()), &built), 0);
    ASSERT_EQ(U_InitializeSettingValue(reinterpret_cast<BYTE*>(&want)), 0);
    EXPECT_EQ(Request(built), Request(want));
}

// Only the last four bytes count, highest first: 0x0A, 0, 0, 0x02 give 0x0A000002, and the 0xFD in
// front has no effect.
TEST(NetRecords, AlertAddressValue)
{
    BYTE address[16] = {};
    EXPECT_EQ(PmAlertAddressValue(address), 0u);
    address[0] = 0xFD;
    address[12] = 0x0A;
    address[15] = 0x02;
    EXPECT_EQ(PmAlertAddressValue(address), 0x0A000002u);
}

TEST(FileErrorPath, Compaction)
{
    WCHAR path[260] = u"C:\\short\\name.csv";
    PmCompactPath(path, 64);
    EXPECT_EQ(std::u16string(path), u"C:\\short\\name.csv");

    std::u16string longPath = u"C:\\" + std::u16string(100, u'x') + u"\\table.csv";
    std::copy(longPath.begin(), longPath.end() + 1, path);
    PmCompactPath(path, 64);
    // The limit of 64 does not include the terminator: 3 characters of drive, 49 of folder, 3 dots
    // and the 9 of the file name.
    EXPECT_EQ(std::u16string(path), u"C:\\" + std::u16string(49, u'x') + u"...table.csv");

    std::u16string longName = u"C:\\" + std::u16string(100, u'n');
    std::copy(longName.begin(), longName.end() + 1, path);
    PmCompactPath(path, 64);
    // The name alone is longer than the limit, so it cannot be kept whole; just the length is
    // checked.
    EXPECT_EQ(std::u16string(path).size(), 64u);
}

}  // namespace
}  // namespace pmtest
