/*
 * Checks the print job record stream by writing it into a byte vector and reading it back, and
 * checks the rules that group pages into card sides. The writer tests compare raw bytes and count
 * sink calls. The reader tests take either a sample job of seven records, fed whole, in pieces or
 * cut short, or a small stream with a damaged head in the middle. The order tests run tables of
 * printing modes and page numbers through functions that keep no state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jobstream.h"

namespace jobstream {
namespace {

struct Stream {
    std::vector<BYTE> bytes;
    // The sink captures this, so the Stream must outlive it. Each call appends, so records written
    // one after another lie back to back.
    RecordSink Sink()
    {
        return [this](const void* data, DWORD length) {
            const BYTE* p = static_cast<const BYTE*>(data);
            bytes.insert(bytes.end(), p, p + length);
            return true;
        };
    }
};

TEST(JobStreamWriter, HeadIsTwentyLittleEndianBytesFollowedByThePayload)
{
    Stream stream;
    const BYTE payload[3] = {0xAA, 0xBB, 0xCC};
    ASSERT_TRUE(WriteRecord(stream.Sink(), JR_UV_PLANE, payload, 3, 0x0102));
    // Five 32-bit fields: type 0x87, length 3, two reserved zeros, then the value, whose 0x0102 is
    // stored as 02 01.
    const std::vector<BYTE> want = {0x87, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0, 0,
                                    0xAA, 0xBB, 0xCC};
    EXPECT_EQ(stream.bytes, want);

    // No payload pointer, or a length of 0: the head alone.
    stream.bytes.clear();
    ASSERT_TRUE(WriteRecord(stream.Sink(), JR_USER_DATA, nullptr, 5));
    ASSERT_TRUE(WriteRecord(stream.Sink(), JR_PAGE_END, payload, 0));
    EXPECT_EQ(stream.bytes.size(), 40u);
}

TEST(JobStreamWriter, RefusedHeadKeepsThePayloadBackAndReportsFailure)
{
    int calls = 0;
    RecordSink refuseAll = [&](const void*, DWORD) { ++calls; return false; };
    BYTE payload[4] = {};
    EXPECT_FALSE(WriteRecord(refuseAll, JR_USER_DATA, payload, 4));
    // WriteRecord returns as soon as the head is refused, so the sink never gets a payload without
    // its head.
    EXPECT_EQ(calls, 1);

    calls = 0;
    // Tells head from payload by length: the 20-byte head is accepted and the 4-byte payload
    // refused.
    RecordSink refusePayload = [&](const void*, DWORD length) { ++calls; return length == 20; };
    EXPECT_FALSE(WriteRecord(refusePayload, JR_USER_DATA, payload, 4));
    EXPECT_EQ(calls, 2);
}

TEST(JobStreamRecords, UvPlaneValueCarriesSelectionAndPosition)
{
    // The low byte holds the selection, one less than the mode, and the position byte sits above
    // it: mode 3 with 0xFF gives 2 | 0xFF00 = 0xFF02.
    EXPECT_EQ(UvPlaneValue(1, 0x12), 0x1200u);
    EXPECT_EQ(UvPlaneValue(2, 0), 1u);
    EXPECT_EQ(UvPlaneValue(3, 0xFF), 0xFF02u);
}

// The reader tests rely on the order and sizes used here. The job header record takes 20 + 20
// bytes and the two settings 20 + 8, so the K plane's head starts at offset 68. Adding or moving a
// record changes their indexes and counts.
std::vector<BYTE> SampleStream()
{
    Stream stream;
    JobHeaderPayload job = {3, 0x21, 7, 16, 49, kJobFlagBackFirst, 0, 0};
    WriteRecord(stream.Sink(), JR_JOB_HEADER, &job, sizeof(job));
    const SettingEntry settings[2] = {{'H', 2, 1, 4}, {0xC8, 2, 1, 1}};
    WriteRecord(stream.Sink(), JR_SETTING_LIST, settings, sizeof(settings));
    std::vector<BYTE> plane(kPlaneBytes);
    // As 7 is odd, the pattern repeats only after 256 bytes, so a byte lost or doubled between
    // pieces shifts the values after it.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<BYTE>(i * 7);
    WriteRecord(stream.Sink(), JR_PLANE_K, plane.data(), kPlaneBytes);
    WriteRecord(stream.Sink(), JR_UV_PLANE, plane.data(), kPlaneBytes, UvPlaneValue(2, 1));
    WriteRecord(stream.Sink(), JR_MAG_TRACK2, "12345", 5);
    WriteRecord(stream.Sink(), JR_PAGE_END, nullptr, 0);
    WriteRecord(stream.Sink(), JR_JOB_END, nullptr, 0);
    return stream.bytes;
}

TEST(JobStreamReader, ReassemblesRecordsFromPiecesOfAnySize)
{
    const std::vector<BYTE> bytes = SampleStream();
    const std::vector<DWORD> wantTypes = {JR_JOB_HEADER, JR_SETTING_LIST, JR_PLANE_K,  JR_UV_PLANE,
                                          JR_MAG_TRACK2, JR_PAGE_END,     JR_JOB_END};
    // Sizes 19, 20 and 21 end a piece just before, at and just after the end of the first head; 1
    // splits every field, and the last feeds the stream in one call.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{19}, size_t{20}, size_t{21}, size_t{65536}, bytes.size()}) {
        SCOPED_TRACE(piece);
        RecordReader reader;
        std::vector<Record> records;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            ASSERT_TRUE(reader.Feed(bytes.data() + at, std::min(piece, bytes.size() - at)));
            // Take empties the reader, so records are gathered after each piece and none appears
            // twice.
            for (Record& r : reader.Take()) records.push_back(std::move(r));
        }
        EXPECT_TRUE(reader.AtBoundary());
        ASSERT_EQ(records.size(), wantTypes.size());
        for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].head.type, wantTypes[i]);
        JobHeaderPayload job;
        std::memcpy(&job, records[0].payload.data(), sizeof(job));
        EXPECT_EQ(job.copies, 3u);
        EXPECT_EQ(job.side, 0x21);
        EXPECT_EQ(job.jobFlags, kJobFlagBackFirst);
        EXPECT_EQ(records[2].payload.size(), kPlaneBytes);
        EXPECT_EQ(records[2].payload[kPlaneBytes - 1], static_cast<BYTE>((kPlaneBytes - 1) * 7));
        // UvPlaneValue(2, 1) is selection 1 with position 1 in the next byte.
        EXPECT_EQ(records[3].head.value, 0x101u);
        EXPECT_EQ(std::string(records[4].payload.begin(), records[4].payload.end()), "12345");
    }
}

TEST(JobStreamReader, WithoutPayloadsKeepsOnlyHeads)
{
    const std::vector<BYTE> bytes = SampleStream();
    RecordReader reader(false);
    ASSERT_TRUE(reader.Feed(bytes.data(), bytes.size()));
    std::vector<Record> records = reader.Take();
    ASSERT_EQ(records.size(), 7u);
    // The head keeps the plane's full length although no payload byte is stored; the reader still
    // counts those bytes off to find the next head.
    EXPECT_EQ(records[2].head.length, kPlaneBytes);
    EXPECT_TRUE(records[2].payload.empty());
}

TEST(JobStreamReader, StreamThatStopsMidRecordIsIncomplete)
{
    std::vector<BYTE> bytes = SampleStream();
    // Whole job header and setting list records, the plane's 20-byte head and 1000 of its payload
    // bytes.
    bytes.resize(40 + 28 + 20 + 1000);  // inside the K plane
    ReadError error;
    // Starts as true, so the check below passes only if ReadStream writes the result.
    bool complete = true;
    std::vector<Record> records = ReadStream(bytes.data(), bytes.size(), &error, &complete);
    // Running out of bytes is not an error, so a caller has to look at complete as well. The
    // half-read plane is not among the two records.
    EXPECT_EQ(error, ReadError::None);
    EXPECT_FALSE(complete);
    EXPECT_EQ(records.size(), 2u);
}

TEST(JobStreamReader, DamagedHeadStopsTheReaderAndKeepsEarlierRecords)
{
    struct Case {
        const char* name;
        JobRecordHeader head;
        ReadError want;
    };
    // Heads list type, length, two reserved fields and value. A setting entry takes 4 bytes, so 88
    // bytes are 22 entries and 6 bytes are one and a half. The last two cases need a valid length,
    // because the length is checked before the fields that must be zero.
    const Case kCases[] = {
        {"unknown type", {0x99, 0, 0, 0, 0}, ReadError::UnknownType},
        {"plane one byte short", {JR_PLANE_1, kPlaneBytes - 1, 0, 0, 0}, ReadError::BadLength},
        {"empty setting list", {JR_SETTING_LIST, 0, 0, 0, 0}, ReadError::BadLength},
        {"22 setting entries", {JR_SETTING_LIST, 88, 0, 0, 0}, ReadError::BadLength},
        {"setting list not whole entries", {JR_SETTING_LIST, 6, 0, 0, 0}, ReadError::BadLength},
        {"job header of 24 bytes", {JR_JOB_HEADER, 24, 0, 0, 0}, ReadError::BadLength},
        {"page end with payload", {JR_PAGE_END, 1, 0, 0, 0}, ReadError::BadLength},
        {"file error of 1024 bytes", {JR_FILE_ERROR, 1024, 0, 0, 0}, ReadError::BadLength},
        {"huge user data", {JR_USER_DATA, 0xFFFFFFF0, 0, 0, 0}, ReadError::BadLength},
        {"reserved field set", {JR_JOB_END, 0, 1, 0, 0}, ReadError::ReservedNotZero},
        {"value on a K plane", {JR_PLANE_K, kPlaneBytes, 0, 0, 1}, ReadError::ReservedNotZero},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Stream stream;
        WriteRecord(stream.Sink(), JR_MAG_JIS, "A", 1);
        // Goes straight to the sink because WriteRecord always writes zeros in the reserved
        // fields.
        stream.Sink()(&c.head, sizeof(c.head));
        WriteRecord(stream.Sink(), JR_JOB_END, nullptr, 0);
        RecordReader reader;
        EXPECT_FALSE(reader.Feed(stream.bytes.data(), stream.bytes.size()));
        EXPECT_EQ(reader.Error(), c.want);
        // These 20 bytes are a good head, yet they are refused: an error lasts for the life of the
        // reader.
        EXPECT_FALSE(reader.Feed(stream.bytes.data(), 20));
        std::vector<Record> records = reader.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].head.type, JR_MAG_JIS);
    }
}

TEST(JobStreamOrder, SideGroupSizeFollowsTheSplitModes)
{
    struct Case { BYTE mode, kMode, uvMode; int want; };
    // Mode 19 can add both a K and a UV page, giving 3. Mode 3 looks only at the K mode, and 17
    // and 18 only at the UV mode, so {17, 64, 19} stays at 1.
    const Case kCases[] = {
        {1, 64, 64, 1}, {2, 64, 64, 1}, {3, 17, 64, 1}, {3, 64, 16, 2}, {19, 64, 64, 3},
        {19, 64, 16, 2}, {17, 64, 64, 2}, {18, 17, 64, 2}, {17, 64, 19, 1},
    };
    for (const Case& c : kCases) {
        // A BYTE would be streamed as a character, hence the casts to int.
        SCOPED_TRACE(testing::Message() << int(c.mode) << "/" << int(c.kMode) << "/" << int(c.uvMode));
        EXPECT_EQ(SideGroupSize(c.mode, c.kMode, c.uvMode), c.want);
    }
}

TEST(JobStreamOrder, PageEndsAndDocumentEndsByGrouping)
{
    struct Case {
        const char* name;
        CardGrouping grouping;
        // For pages 1..6: does a page end follow it; does ending the document after it close a side.
        const char* pageEnds;
        const char* closes;
    };
    // Groupings list side, front pages and back pages. With {32, 1, 2} a card takes 3 pages: page
    // 1 ends the front, page 2 leaves the back open, so a document ending there must close it, and
    // page 3 ends the back. Page 4 starts the next card.
    const Case kCases[] = {
        {"one side, one page", {16, 1, 0}, "EEEEEE", "------"},
        {"one side, K page", {16, 2, 0}, "-E-E-E", "C-C-C-"},
        {"one side, K and UV pages", {16, 3, 0}, "--E--E", "CC-CC-"},
        {"one side ignores the back group", {16, 1, 2}, "EEEEEE", "------"},
        {"two sides", {32, 1, 1}, "EEEEEE", "------"},
        {"two sides, back has K page", {32, 1, 2}, "E-EE-E", "-C--C-"},
        {"two sides, front has UV page", {32, 2, 1}, "-EE-EE", "C--C--"},
        {"printing off", {0, 2, 1}, "EEEEEE", "------"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (int page = 1; page <= 6; ++page) {
            SCOPED_TRACE(page);
            EXPECT_EQ(PageEndsSide(c.grouping, page), c.pageEnds[page - 1] == 'E');
            EXPECT_EQ(DocumentEndClosesSide(c.grouping, page), c.closes[page - 1] == 'C');
        }
    }
    // With no page printed there is no open side to close.
    EXPECT_FALSE(DocumentEndClosesSide({16, 2, 0}, 0));
}

}  // namespace
}  // namespace jobstream
