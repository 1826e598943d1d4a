// Every packet the library sends, byte for byte as the printer receives it, and the request
// builders' word arithmetic and limits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "qvnet.h"
#include "test_peers.h"

namespace {

using nettest::Bytes;
using nettest::kReplyCeilingMs;

// Spells out the header by hand instead of calling WriteHeader, so that a mistake there shows up
// as a difference.
Bytes Head(uint8_t kind, uint8_t code, uint32_t words, uint8_t flags, uint32_t sequence)
{
    return {kind, 0, code, 0, uint8_t(words >> 24), uint8_t(words >> 16), uint8_t(words >> 8), uint8_t(words),
            0, 0, 0, flags, uint8_t(sequence >> 24), uint8_t(sequence >> 16), uint8_t(sequence >> 8), uint8_t(sequence)};
}
// `size` is the whole packet and must be a multiple of 4. For 24 bytes the length field is 24 / 4
// - 2 = 4 words, and byte 17 is 24 - 18 = 6, the bytes after it. Everything not named in `set`
// stays 0. The sequence number is the one the test loop passes to each call.
Bytes Command(uint8_t command, size_t size, uint8_t flags, std::initializer_list<std::pair<size_t, uint8_t>> set)
{
    Bytes p = Head(0xF0, 0x01, uint32_t(size / 4 - 2), flags, 0x01020304);
    p.resize(size, 0);
    p[16] = command;
    p[17] = uint8_t(size - 18);
    for (auto [at, value] : set) p[at] = value;
    return p;
}

// Gives each test its own printer and an open connection on the print channel; the tests then
// compare what the printer recorded.
class PacketLayouts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(printer_.Started()) << printer_.Front().Error();
        PrinterInfoRecord info{};
        ASSERT_EQ(P_Connect(&connection_, NetChannelPrint, &error_, 0, printer_.Address(), &info), 0);
    }
    void TearDown() override { P_Close(connection_, &error_); }

    nettest::EmulatedPrinter printer_;
    NetConnection* connection_ = nullptr;
    DWORD error_ = 0;
};

TEST_F(PacketLayouts, CommandsAndControlRequests)
{
    const uint8_t p8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t p16[16];
    // Sixteen different bytes, so that a shifted or reversed copy would show.
    for (int i = 0; i < 16; ++i) p16[i] = uint8_t(0xA0 + i);
    std::string track1(100, 'A'), track3 = "0123456789";
    // `call` gets the connection, the error word and the sequence; `want` is the whole packet,
    // header included.
    struct Case {
        const char* name;
        std::function<int(NetConnection*, DWORD*, int*)> call;
        Bytes want;
    };
    // 10 words after the first 8 bytes make 48 bytes. Bytes 17 and 18 again count what is left:
    // 0x1E = 48 - 18 and 0x1C = 48 - 20.
    Bytes password = Head(0xF0, 0x09, 10, 0, 0x01020304);
    password.resize(48, 0);
    password[16] = 7;
    password[17] = 0x1E;
    password[18] = 0x1C;
    std::memcpy(password.data() + 30, p16, 16);
    // Type 3 carries only the 8-byte value, at offset 20, and leaves the 16-byte field zero
    // although the call passes both. Type 7 does the reverse and accepts a null 8-byte value.
    Bytes password3 = password;
    password3[16] = 3;
    std::memset(password3.data() + 30, 0, 16);
    std::memcpy(password3.data() + 20, p8, 8);

    // Two tracks of three are sent: 22 bytes up to the first track's data, 76 of data, 2 for the
    // next track's head and 10 of data make 110, padded to 112.
    Bytes writeMg = Command(0x09, 112, 0, {{19, 2}, {20, 0x16}, {21, 76}});
    // The first track's characters go out as their distance from the space character in 6 bits:
    // 'A' becomes 0x21. Of the 100 passed in, 76 are sent.
    for (int i = 0; i < 76; ++i) writeMg[22 + i] = ('A' - 0x20) & 0x3F;
    writeMg[98] = 0x34;
    writeMg[99] = 10;
    // Digits on this track go out as their values, so "0123456789" becomes 0 to 9.
    for (int i = 0; i < 10; ++i) writeMg[100 + i] = uint8_t(i);

    // Byte 23 counts the 12 bytes from offset 24 on, while byte 27 holds the true data length, 5.
    // The data is padded to 8 bytes, so the packet ends at 28 + 8 = 36.
    Bytes image5 = Head(0xF0, 0x02, 7, 0, 0x01020304);
    image5.resize(36, 0);
    image5[16] = 64;
    image5[23] = 12;
    image5[27] = 5;
    std::memcpy(image5.data() + 28, "abcde", 5);
    // Four bytes need no padding: 28 + 4 = 32, and byte 23 is 32 - 24 = 8.
    Bytes table = Head(0xF0, 0x03, 6, 0, 0x01020304);
    table.resize(32, 0);
    table[16] = 8;
    table[23] = 8;
    table[27] = 4;
    std::memcpy(table.data() + 28, "LUT!", 4);

    // Some arguments do not go out as passed: the rezero value 0xE5 is cut to 0x05, the card
    // print's 0x1234 to 0x34, and the film values 0x13 and 0x3C are sent as 0x0F and 0x60. In the
    // load, move, print and security cases a last argument of 1 sets flag 2 in the header.
    const Case kCases[] = {
        {"test unit ready", [](auto c, auto e, auto s) { return P_TestUnitReady(c, e, s); }, Command(0x01, 20, 0, {})},
        {"read position", [](auto c, auto e, auto s) { return P_ReadPosition(c, e, s); }, Command(0x02, 24, 0, {})},
        {"rezero", [](auto c, auto e, auto s) { return P_RezeroUnit(c, e, s, 0xE5); }, Command(0x03, 24, 0, {{18, 0x05}})},
        {"load, position 5", [](auto c, auto e, auto s) { return P_LoadCard(c, e, s, 5, 1, 1, 0); },
         Command(0x04, 20, 0, {{18, 0x90}, {19, 5}})},
        {"move, immediate", [](auto c, auto e, auto s) { return P_MoveCard(c, e, s, 2, 0, 1, 1); },
         Command(0x05, 20, 2, {{18, 0x80}, {19, 2}})},
        {"print on film 13h side 1", [](auto c, auto e, auto s) { return P_PrintOnFilm(c, e, s, 0x13, 1, 0); },
         Command(0x06, 20, 0, {{18, 0x21}, {19, 0x0F}})},
        {"print on film 3Ch", [](auto c, auto e, auto s) { return P_PrintOnFilm(c, e, s, 0x3C, 0, 1); },
         Command(0x06, 20, 2, {{19, 0x60}})},
        {"print on card", [](auto c, auto e, auto s) { return P_PrintOnCard(c, e, s, 5, 1, 0x1234, 99, 0); },
         Command(0x07, 24, 0, {{18, 0x10}, {19, 5}, {20, 0x34}})},
        {"read magnetic", [](auto c, auto e, auto s) { return P_ReadMG(c, e, s, 0x16, 0x24, 0x36); },
         Command(0x08, 24, 0, {{19, 0x16}, {20, 0x24}, {21, 0x36}})},
        {"write magnetic", [&](auto c, auto e, auto s) {
             // The middle track has code 0 and is left out, so its length of 5 and its null data
             // do not matter.
             return P_WriteMG(c, e, s, 0x16, 100, track1.data(), 0, 5, nullptr, 0x34, 10, track3.data());
         }, writeMg},
        {"IC control", [](auto c, auto e, auto s) { return P_ICControl(c, e, s, 1, 1); }, Command(0x0A, 20, 0, {{18, 0x50}})},
        {"security print", [](auto c, auto e, auto s) { return P_SecurityPrint(c, e, s, 2, 1, 1); },
         Command(0x0B, 20, 2, {{18, 0x20}, {19, 0x08}})},
        {"image of 5 bytes", [](auto c, auto e, auto s) {
             return P_ImageOut(c, e, s, reinterpret_cast<const BYTE*>("abcde"), 5, 64, 0);
         }, image5},
        {"table", [](auto c, auto e, auto s) { return P_LUTOut(c, e, s, reinterpret_cast<const BYTE*>("LUT!"), 4, 8); }, table},
        {"password type 7", [&](auto c, auto e, auto s) { return P_PasswordSet(c, e, s, 7, nullptr, p16); }, password},
        {"password type 3", [&](auto c, auto e, auto s) { return P_PasswordSet(c, e, s, 3, p8, p16); }, password3},
        {"queue status", [](auto c, auto e, auto s) { return P_QueryQueueStatus(c, e, s); }, Head(0xF2, 0x04, 2, 0, 0x01020304)},
        {"who are you", [](auto c, auto e, auto s) { return P_WhoAreYou(c, e, s); }, Head(0xF2, 0x02, 2, 0, 0x01020304)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Leaves only this case's packet to be found below.
        printer_.Front().ClearPackets();
        int sequence = 0x01020304;
        ASSERT_EQ(c.call(connection_, &error_, &sequence), 0);
        // These calls send the caller's number unchanged; advancing it is up to the caller.
        EXPECT_EQ(sequence, 0x01020304);
        // The call returns once the bytes are handed to the socket, which can be before the
        // printer has recorded them.
        const auto packets = printer_.WaitForPackets(1);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].bytes, c.want);
    }
    // The printer took the table under number 8 without header or padding.
    EXPECT_EQ(printer_.Front().Tables().at(8), (Bytes{'L', 'U', 'T', '!'}));
    EXPECT_EQ(printer_.Emulator().model().LastIcControl(), 0x50);
}

TEST_F(PacketLayouts, RejectedArgumentsSendNothing)
{
    // Real pointers, so that a call is refused for its numbers and not for null data. The array
    // has only 4 bytes: the call with length 0x7FFFFFF0 has to fail before any data is read.
    const BYTE data[4] = {};
    const char chars[] = "123";
    // Several entries lie just past a value accepted elsewhere, such as load position 6 after 5.
    // The last two pass a null sequence and a null error word.
    const std::function<int(NetConnection*, DWORD*, int*)> kCalls[] = {
        [](auto c, auto e, auto s) { return P_LoadCard(c, e, s, 6, 0, 0, 0); },
        [](auto c, auto e, auto s) { return P_PrintOnFilm(c, e, s, 0x30, 0, 0); },
        [](auto c, auto e, auto s) { return P_PrintOnFilm(c, e, s, 0x01, 2, 0); },
        [](auto c, auto e, auto s) { return P_PrintOnCard(c, e, s, 1, 0, 0, 0, 0); },
        [](auto c, auto e, auto s) { return P_ReadMG(c, e, s, 0, 0, 0); },
        [](auto c, auto e, auto s) { return P_ReadMG(c, e, s, 0x24, 0, 0); },
        [&](auto c, auto e, auto s) { return P_WriteMG(c, e, s, 0x16, -1, chars, 0, 0, nullptr, 0, 0, nullptr); },
        [&](auto c, auto e, auto s) { return P_WriteMG(c, e, s, 0x16, 0, chars, 0, 0, nullptr, 0, 0, nullptr); },
        [&](auto c, auto e, auto s) { return P_WriteMG(c, e, s, 0, 0, nullptr, 0x34, 3, chars, 0, 0, nullptr); },
        [](auto c, auto e, auto s) { return P_ICControl(c, e, s, 2, 0); },
        [](auto c, auto e, auto s) { return P_SecurityPrint(c, e, s, 1, 0, 0); },
        [&](auto c, auto e, auto s) { return P_ImageOut(c, e, s, data, 0, 1, 0); },
        [&](auto c, auto e, auto s) { return P_ImageOut(c, e, s, data, 4, 16, 0); },
        [&](auto c, auto e, auto s) { return P_ImageOut(c, e, s, data, 4, 1, 2); },
        [&](auto c, auto e, auto s) { return P_ImageOut(c, e, s, data, 0x7FFFFFF0, 1, 0); },  // padded size too big
        [&](auto c, auto e, auto s) { return P_LUTOut(c, e, s, data, 4, 3); },
        [](auto c, auto e, auto) { return P_TestUnitReady(c, e, nullptr); },
        [](auto c, auto, auto s) { return P_TestUnitReady(c, nullptr, s); },
    };
    int i = 0;
    for (const auto& call : kCalls) {
        // The calls have no names, so their index in the list marks a failure.
        SCOPED_TRACE(i++);
        int sequence = 1;
        EXPECT_EQ(call(connection_, &error_, &sequence), ResultBadArgument);
    }
    int sequence = 1;
    // Type 2 is refused outright, type 0 for its missing first value, and type 7 for its missing
    // second value although the first is given.
    EXPECT_EQ(P_PasswordSet(connection_, &error_, &sequence, 2, data, data), -4);
    EXPECT_EQ(P_PasswordSet(connection_, &error_, &sequence, 0, nullptr, data), -4);
    EXPECT_EQ(P_PasswordSet(connection_, &error_, &sequence, 7, data, nullptr), -4);
    // Covers every call of this test: a single packet from any of them would show here.
    EXPECT_TRUE(printer_.WaitForPackets(1).empty());
}

TEST_F(PacketLayouts, RequestsAreSentWithTheirFlagsAndAnswered)
{
    // Set before the request goes out, as the status reply checked at the end carries these two
    // bytes.
    printer_.Front().SetInfoItem(qvemu::NetInfoTable::Status, 1, {0xDE, 0xAD});
    PrinterInfoRequest request;
    BYTE* packet = reinterpret_cast<BYTE*>(&request);
    ASSERT_EQ(U_Set1stPrinterInfo(1, packet), 0);
    ASSERT_EQ(U_SetNextPrinterInfo(62, packet), 0);
    int sequence = 0x55;
    // The same request is sent four times. Each flush writes its own code and flags into the
    // header and leaves the items as they are, so the list is built only once.
    ASSERT_EQ(P_FlushStatusReq(connection_, &error_, &sequence, packet, 1), 0);
    // The argument after the packet selects the request: 0 sends code 0x0A, 1 sends code 0x04.
    ASSERT_EQ(P_FlushSettingReq(connection_, &error_, &sequence, packet, 0, 0), 0);
    ASSERT_EQ(P_FlushSettingReq(connection_, &error_, &sequence, packet, 1, 0), 0);
    ASSERT_EQ(P_FlushPropertyReq(connection_, &error_, &sequence, packet, 1), 0);

    SettingValueRequest values;
    BYTE* settings = reinterpret_cast<BYTE*>(&values);
    // Item 0x0A is the printer's clock, which starts with the year since 1900 and with month and
    // day counted from 0: 2 January 2024.
    const BYTE clock[8] = {124, 0, 1, 2, 3, 4, 0, 0};
    ASSERT_EQ(U_InitializeSettingValue(settings), 0);
    ASSERT_EQ(U_SetNextSettingValue(0x0A, 8, clock, settings), 0);
    ASSERT_EQ(P_FlushSettingValue(connection_, &error_, &sequence, settings, 1, 1), 0);

    const auto packets = printer_.WaitForPackets(5);
    ASSERT_EQ(packets.size(), 5u);
    // The length is 2 header words plus one word for each of the two items.
    Bytes status = Head(0xF0, 0x06, 4, 0x04, 0x55);
    for (uint8_t id : {uint8_t(1), uint8_t(62)}) status.insert(status.end(), {id, 0, 0, 0});
    EXPECT_EQ(packets[0].bytes, status);
    EXPECT_EQ(packets[1].bytes[2], 0x0A);
    EXPECT_EQ(packets[1].bytes[11], 0x00);
    EXPECT_EQ(packets[2].bytes[2], 0x04);
    EXPECT_EQ(packets[3].bytes[2], 0x05);
    EXPECT_EQ(packets[3].bytes[11], 0x04);
    // Flags 0x05 combine 0x04 and 0x01, one for each of the two arguments of 1. The length is 2
    // header words plus 3 for the item: its 3-byte head, 8 value bytes and 1 of padding.
    Bytes setting = Head(0xF0, 0x08, 5, 0x05, 0x55);
    setting.insert(setting.end(), {0x0A, 10, 8, 124, 0, 1, 2, 3, 4, 0, 0, 0});
    EXPECT_EQ(packets[4].bytes, setting);
    // The printer stores the 8 value bytes without the padding.
    EXPECT_EQ(printer_.Front().InfoItemValue(qvemu::NetInfoTable::Settings, 0x0A), Bytes(clock, clock + 8));

    // The status reply carries the items as InfoItems.
    DWORD word = 0;
    int replySequence = 0, kind = 0, bodyLength = 0;
    BYTE body[kNetReplyBodyMax];
    // Only the first reply is read, and it belongs to the first request, the one for status.
    ASSERT_EQ(P_CheckReply(connection_, &word, &replySequence, &kind, body, &bodyLength, kReplyCeilingMs), 0);
    EXPECT_EQ(kind, ReplyStatus);
    ASSERT_GE(bodyLength, 8);
    // Item 1 with 6 bytes after this count, 2 of them value, then 3 of padding: 8 bytes in all.
    // Item 62 is not compared.
    EXPECT_EQ(Bytes(body, body + 8), (Bytes{1, 6, 2, 0xDE, 0xAD, 0, 0, 0}));
}

TEST(RequestBuilders, PrinterInfoItemLimits)
{
    PrinterInfoRequest request;
    BYTE* packet = reinterpret_cast<BYTE*>(&request);
    // The fill shows that starting a list clears the whole request; byte 511 is checked for this
    // too.
    std::memset(packet, 0xCC, sizeof request);
    ASSERT_EQ(U_Set1stPrinterInfo(0, packet), 0);
    // Length 3 is the header's 2 words plus one item. Kind, code, flags and sequence stay 0 until
    // the request is flushed.
    EXPECT_EQ(Bytes(packet, packet + 20), (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(packet[511], 0);
    // With id 0 already in the list, ids 1 to 123 bring it to 124 items, the most it takes, and
    // the length to 2 + 124 = 126.
    for (int id = 1; id < 124; ++id) ASSERT_EQ(U_SetNextPrinterInfo(id, packet), 0) << id;
    EXPECT_EQ(packet[7], 126);
    EXPECT_EQ(U_SetNextPrinterInfo(200, packet), -2);  // 124 items
    ASSERT_EQ(U_Set1stPrinterInfo(5, packet), 0);
    // An id already in the list is refused with -1, apart from the -2 for a full list.
    EXPECT_EQ(U_SetNextPrinterInfo(5, packet), -1);
    EXPECT_EQ(U_SetNextPrinterInfo(6, nullptr), ResultBadArgument);
    EXPECT_EQ(U_Set1stPrinterInfo(6, nullptr), ResultBadArgument);
    // Such a length would mean a negative number of items, so it has to be refused before it is
    // used to find the end of the list.
    packet[7] = 1;  // a length field below the header's own two words
    EXPECT_EQ(U_SetNextPrinterInfo(6, packet), ResultBadArgument);
}

TEST(RequestBuilders, SettingValueWordArithmetic)
{
    SettingValueRequest request;
    BYTE* packet = reinterpret_cast<BYTE*>(&request);
    Bytes value(300, 0x5A);
    struct Case {
        int length;
        int want;
        Bytes item;  // expected item head {id, P, n}
        // The packet's length in words: 2 for the header plus the item's.
        int lengthField;
    };
    // An item is 3 head bytes plus the value, rounded up to 4, and its second byte is that size
    // less 2. A value of 2 needs 5 bytes, so 8, giving 6. A value of 253 fills 256 bytes, giving
    // 254 and a length of 2 + 64 = 66; 254 would need 260, whose 258 no longer fits in a byte.
    const Case kCases[] = {
        {0, 0, {9, 2, 0}, 3},
        {1, 0, {9, 2, 1}, 3},
        {2, 0, {9, 6, 2}, 4},
        {8, 0, {9, 10, 8}, 5},
        {253, 0, {9, 254, 253}, 66},
        {254, -2, {}, 0},
        {-1, ResultBadArgument, {}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        // Makes padding that is not cleared visible in the loop below.
        std::memset(packet, 0xEE, sizeof request);
        ASSERT_EQ(U_Set1stSettingValue(9, c.length, value.data(), packet), c.want);
        // A refused value leaves no item to check.
        if (c.want != 0) continue;
        EXPECT_EQ(packet[7], c.lengthField);
        EXPECT_EQ(Bytes(packet + 16, packet + 19), c.item);
        const int size = c.item[1] + 2;
        for (int i = 3 + c.length; i < size; ++i) EXPECT_EQ(packet[16 + i], 0) << i;  // padding cleared
        // The builder leaves kind and code at 0; the flush fills them in.
        EXPECT_EQ(Bytes(packet, packet + 4), (Bytes{0, 0, 0, 0}));
    }
    EXPECT_EQ(U_Set1stSettingValue(9, 1, nullptr, packet), ResultBadArgument);

    // Appending: 126 words in all.
    ASSERT_EQ(U_InitializeSettingValue(packet), 0);
    EXPECT_EQ(packet[7], 2);
    ASSERT_EQ(U_SetNextSettingValue(1, 253, value.data(), packet), 0);  // 64 words: total 66
    // Refused for its own size, as there is still room for 60 words.
    EXPECT_EQ(U_SetNextSettingValue(2, 254, value.data(), packet), -2);
    // A setting may appear only once in a request.
    EXPECT_EQ(U_SetNextSettingValue(1, 1, value.data(), packet), -1);
    ASSERT_EQ(U_SetNextSettingValue(2, 229, value.data(), packet), 0);  // 58 words: total 126
    // The field leaves out the first two words, so 126 words in all read as 124.
    EXPECT_EQ(packet[7], 124);
    // Even an empty value takes one word for its head, and none is left.
    EXPECT_EQ(U_SetNextSettingValue(3, 0, value.data(), packet), -2);
    EXPECT_EQ(U_SetNextSettingValue(3, -1, value.data(), packet), ResultBadArgument);
    packet[7] = 1;
    EXPECT_EQ(U_SetNextSettingValue(3, 1, value.data(), packet), ResultBadArgument);
}

TEST_F(PacketLayouts, FlushRejectsBadItemCounts)
{
    PrinterInfoRequest request{};
    BYTE* packet = reinterpret_cast<BYTE*>(&request);
    int sequence = 1;
    // One item more than the 124 the builder allows. The flush checks the count itself, since the
    // caller may have filled in the request without the builder.
    request.header.length[3] = 127;  // 125 items
    EXPECT_EQ(P_FlushStatusReq(connection_, &error_, &sequence, packet, 0), ResultBadArgument);
    // Below the header's own 2 words, so the item count would be negative.
    request.header.length[3] = 1;
    EXPECT_EQ(P_FlushStatusReq(connection_, &error_, &sequence, packet, 0), ResultBadArgument);
    EXPECT_EQ(P_FlushStatusReq(connection_, &error_, &sequence, nullptr, 0), ResultBadArgument);
    request.header.length[3] = 2;  // no items is a valid (empty) request
    EXPECT_EQ(P_FlushStatusReq(connection_, &error_, &sequence, packet, 0), 0);
}

}  // namespace
