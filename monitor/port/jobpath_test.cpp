// The document calls: NULL and FILE ports, and the job-stream reassembler of printer ports with
// the card job engine observed.
#include <filesystem>
#include <fstream>

#include "jobstream.h"
#include "qvplat/sysroot.h"
#include "test_fixture.h"
#include "qvutf16.h"

namespace pmtest {
namespace {

using namespace jobstream;

// Builds a job stream in memory. Calls chain because each builder returns the same object, and
// Bytes() gives the result; nothing checks the order or the sizes, so a malformed stream can be
// built as easily as a valid one.
class Stream {
public:
    Stream& Record(DWORD type, const std::vector<BYTE>& payload = {}, DWORD value = 0)
    {
        // The sink appends whatever it is handed, so the result is the same however many pieces
        // WriteRecord delivers a record in.
        WriteRecord(
            [this](const void* bytes, DWORD length) {
                const BYTE* b = static_cast<const BYTE*>(bytes);
                data_.insert(data_.end(), b, b + length);
                return true;
            },
            type, payload.empty() ? nullptr : payload.data(), static_cast<DWORD>(payload.size()), value);
        return *this;
    }
    Stream& JobHeader(DWORD copies, BYTE side)
    {
        // Zeroed first, so the payload fields that are not set here go out as 0 and not as stack
        // contents.
        JobHeaderPayload head = {};
        head.copies = copies;
        head.side = side;
        std::vector<BYTE> payload(sizeof(head));
        std::memcpy(payload.data(), &head, sizeof(head));
        return Record(JR_JOB_HEADER, payload);
    }
    // One byte differs from the fill. A plane of a single repeated value would look the same after
    // its bytes were shifted; with fill 10, the 11 at offset 12345 gives such a shift away.
    Stream& Plane(DWORD type, BYTE fill, DWORD value = 0)
    {
        std::vector<BYTE> plane(kPlaneBytes, fill);
        plane[12345] = static_cast<BYTE>(fill + 1);
        return Record(type, plane, value);
    }
    // Appends bytes without adding a record head, which lets a test write a head whose length does
    // not fit what follows it.
    Stream& Raw(const std::vector<BYTE>& bytes)
    {
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<BYTE>& Bytes() const { return data_; }

private:
    std::vector<BYTE> data_;
};

// The terminating NUL is left out, so Text("chip") is a payload of 4 bytes.
std::vector<BYTE> Text(const char* text) { return std::vector<BYTE>(text, text + std::strlen(text)); }
// Two entries of four bytes each: code 'H' with value 7 and code 0xF0 with value 3. The size
// checks below count on the total of 8.
std::vector<BYTE> Settings() { return {'H', 2, 1, 7, 0xF0, 2, 1, 3}; }

// What one job did: the engine's calls, the last WritePort's result, the bytes taken.
struct JobResult {
    // lastWrite starts as true, so a job without data does not look refused.
    bool started = false, lastWrite = true, ended = false;
    DWORD firstFailure = 0;  // 1-based WritePort call that failed, 0 for none
    DWORD written = 0;
    std::vector<CardRun> runs;
    int engineEnds = 0;
};

// Fixture of the document tests. A failed Load() is a fatal failure in SetUp, so the test body,
// which works through table_, is then not run.
class JobPathTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        ASSERT_TRUE(Load());
    }

    // Runs `data` through the port in pieces of the given sizes (the last size repeats) and ends
    // the document, as the spooler does; a refused piece ends the job.
    JobResult Print(LPCWSTR portName, const std::vector<BYTE>& data, const std::vector<DWORD>& pieces,
                    bool stopAtFailure = true)
    {
        // Several tests print more than once; the reset makes the runs and ends copied below
        // belong to this job alone.
        ResetEngine();
        JobResult result;
        HANDLE port = OpenPort(portName);
        std::u16string printer = u"Card", document = u"Doc";
        DOC_INFO_1W info = {document.data(), nullptr, nullptr};
        result.started = table_->pfnStartDocPort(port, printer.data(), 0, 1, reinterpret_cast<LPBYTE>(&info));
        if (result.started) {
            size_t at = 0, index = 0;
            DWORD call = 0;
            while (at < data.size()) {
                // The index stops at the last entry: {4096, 1, 77} gives 4096, 1, 77, 77 and so
                // on. The list must not be empty, and the repeating size must not be 0, because
                // the loop would then never advance.
                DWORD size = pieces[std::min(index++, pieces.size() - 1)];
                size = static_cast<DWORD>(std::min<size_t>(size, data.size() - at));
                // A copy of exactly the offered length, since WritePort takes a pointer to
                // non-const bytes and `data` is const.
                std::vector<BYTE> piece(data.begin() + at, data.begin() + at + size);
                // A value no call should leave behind: the check for 0 after a refusal then proves
                // that the port itself cleared the count.
                DWORD written = 12345;
                ++call;
                result.lastWrite = table_->pfnWritePort(port, piece.data(), size, &written);
                if (!result.lastWrite) {
                    EXPECT_EQ(written, 0u);
                    if (result.firstFailure == 0) result.firstFailure = call;
                    if (stopAtFailure) break;
                    // With stopAtFailure off, the refused piece is skipped and the next one
                    // offered, which shows whether the port goes on refusing.
                    at += size;
                    continue;
                }
                EXPECT_LE(written, size);
                result.written += written;
                // A write may succeed and take less than it was offered; the rest is offered
                // again. Success with 0 bytes taken counts as the whole piece for the position, so
                // the loop ends, but not for result.written, so a comparison with the stream's
                // size still exposes it.
                at += written == 0 ? size : written;
            }
            // The document is ended after a refused write too, so the spool file checks cover the
            // clean-up of failed jobs.
            result.ended = table_->pfnEndDocPort(port);
        }
        table_->pfnClosePort(port);
        // Read after EndDocPort and ClosePort, so a card that runs only when the document ends is
        // included.
        result.runs = Engine().runs;
        result.engineEnds = Engine().ends;
        return result;
    }

    // Lists files by this monitor's name prefix, matching upper case only. The error code overload
    // makes a temp folder that cannot be opened read as an empty list and not as an exception.
    static std::vector<std::string> SpoolFilesLeft()
    {
        std::vector<std::string> left;
        WCHAR temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(qvplat::HostPath(temp), error))
            if (entry.path().filename().string().rfind("ZNT25PM_", 0) == 0) left.push_back(entry.path().string());
        return left;
    }
};

// A job of two cards, two copies each: a two-sided card with data records on both sides, then a
// card whose back side is cut short by the end of the job.
Stream TwoCardJob()
{
    Stream s;
    // The first two page ends close the front and back of card one, the third closes the front of
    // card two, and the job end closes its back. Two cards at two copies make four runs.
    s.JobHeader(2, 0x21)
        .Record(JR_MAG_TRACK1, Text("%HELLO?"))
        .Record(JR_SETTING_LIST, Settings())
        .Plane(JR_PLANE_1, 10)
        .Plane(JR_UV_PLANE, 20, UvPlaneValue(2, 0x13))
        .Record(JR_PAGE_END)
        .Record(JR_IC0_DATA, Text("chip"))
        .Plane(JR_PLANE_K, 30)
        .Record(JR_PAGE_END)
        .Record(JR_USER_DATA, Text("user"))
        .Plane(JR_AREA_PLANE, 40)
        .Record(JR_PAGE_END)
        .Record(JR_MAG_CONTROL, Text("ctl"))
        .Record(JR_JOB_END);
    return s;
}

TEST_F(JobPathTest, TheSameCardsWhateverTheSplit)
{
    ASSERT_EQ(AddPort(u"USB001", PrinterPort()), 0u);
    const std::vector<BYTE> job = TwoCardJob().Bytes();
    // The job in a single write is the reference that the split jobs below are compared with.
    JobResult whole = Print(u"USB001", job, {static_cast<DWORD>(job.size())});
    ASSERT_TRUE(whole.ended);
    ASSERT_EQ(whole.firstFailure, 0u);
    EXPECT_EQ(whole.written, job.size());
    ASSERT_EQ(whole.runs.size(), 4u);
    EXPECT_EQ(whole.engineEnds, 1);

    // Copies of a card run one after the other: runs 0 and 1 are the first card, runs 2 and 3 the
    // second.
    const CardRun& first = whole.runs[0];
    EXPECT_EQ(first.cardFlags, 0x20);
    EXPECT_EQ(first.frontPlanes, 1u | 4u);
    EXPECT_EQ(first.backPlanes, 2u);
    EXPECT_EQ(first.dataRecords, 8u | 2u);
    // The UV plane was written with UvPlaneValue(2, 0x13); the engine sees 1 and 0x30, so neither
    // number reaches it in the form the stream was given.
    EXPECT_EQ(first.uvSelection, 1);  // UV print mode 2
    EXPECT_EQ(first.uvPosition, 0x30);
    ASSERT_EQ(first.front.size(), 4u);  // track 1, plane 1, UV plane, setting list
    ASSERT_EQ(first.back.size(), 2u);
    // File A starts with the job header record; both files end with the head that closed them.
    EXPECT_EQ(std::vector<BYTE>(first.fileA.begin(), first.fileA.begin() + 40),
              std::vector<BYTE>(job.begin(), job.begin() + 40));
    // Each record of the card is counted once with its 20-byte head. Front: job header 40, track 1
    // 20 + 7, settings 20 + 8, two planes, page end 20. Back: chip data 20 + 4, one plane, page
    // end 20. A lost or doubled record changes the sum.
    EXPECT_EQ(first.fileA.size() + first.fileB.size(), 40 + 20 + 7 + 20 + 8 + 2 * (20 + kPlaneBytes) + 20 + 20 + 4 +
                                                           20 + kPlaneBytes + 20);
    // The second copy must get the same file contents as the first, so running a card must not use
    // up or alter its spool files.
    EXPECT_EQ(whole.runs[1], first);
    const CardRun& second = whole.runs[2];
    EXPECT_EQ(second.cardFlags, 0x40);
    EXPECT_EQ(second.back.size(), 1u);  // the magnetic control record
    EXPECT_EQ(second.dataRecords, 4u | 8u);
    EXPECT_TRUE(SpoolFilesLeft().empty());

    // Head-aligned pieces, odd sizes, a job header split 10/25/5, and one byte at a time for the
    // small records around the planes.
    std::vector<DWORD> records;
    // One whole record per write: the 20-byte head plus the payload length it declares.
    for (const Record& r : ReadStream(job.data(), job.size())) records.push_back(20 + r.head.length);
    // In 10/25/5 the first piece stops inside the 20-byte head, the second crosses from head to
    // payload and ends at 35, and the third completes the 40-byte record. The large sizes put the
    // end of one record and the start of the next into the same write.
    const std::vector<std::vector<DWORD>> patterns = {
        records, {7}, {4093}, {65539}, {10, 25, 5, 1, 1, 3, 8191}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                                    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                                    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                                    1000003}};
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(::testing::Message() << "first piece " << pattern[0] << ", " << pattern.size() << " sizes");
        JobResult split = Print(u"USB001", job, pattern);
        EXPECT_EQ(split.firstFailure, 0u);
        EXPECT_EQ(split.written, job.size());
        EXPECT_TRUE(split.runs == whole.runs);
        EXPECT_TRUE(split.ended);
    }
    EXPECT_TRUE(SpoolFilesLeft().empty());
}

TEST_F(JobPathTest, OneByteAtATime)
{
    ASSERT_EQ(AddPort(u"USB001", PrinterPort()), 0u);
    Stream s;
    // No planes here, which keeps the stream at 172 bytes and single-byte writes cheap. With side
    // 0x10 each page end closes a card, so two page ends at one copy give two runs.
    s.JobHeader(1, 0x10).Record(JR_SETTING_LIST, Settings()).Record(JR_USER_DATA, Text("u")).Record(JR_PAGE_END);
    s.Record(JR_MAG_JIS, Text("jis")).Record(JR_PAGE_END).Record(JR_JOB_END);
    JobResult whole = Print(u"USB001", s.Bytes(), {static_cast<DWORD>(s.Bytes().size())});
    ASSERT_EQ(whole.runs.size(), 2u);
    // 19 and 21 lie on either side of the 20-byte head: one piece stops a byte short of it, the
    // other takes a byte of what follows.
    for (DWORD size : {1u, 2u, 3u, 19u, 21u}) {
        SCOPED_TRACE(size);
        JobResult split = Print(u"USB001", s.Bytes(), {size});
        EXPECT_EQ(split.firstFailure, 0u);
        EXPECT_TRUE(split.runs == whole.runs);
    }
}

TEST_F(JobPathTest, CopiesAndEndings)
{
    ASSERT_EQ(AddPort(u"USB001", PrinterPort()), 0u);
    struct Case {
        const char* name;
        Stream stream;
        size_t runs;
    };
    // Each chain returns a reference to a temporary Stream, which is copied into the case before
    // the temporary dies. The expected runs are copies times closed cards; with 0 copies or no
    // page the stream is still accepted in full and runs nothing.
    Case cases[] = {
        {"three copies", Stream().JobHeader(3, 0x10).Record(JR_USER_DATA, Text("x")).Record(JR_PAGE_END).Record(JR_JOB_END), 3},
        {"no copies", Stream().JobHeader(0, 0x10).Record(JR_USER_DATA, Text("x")).Record(JR_PAGE_END).Record(JR_JOB_END), 0},
        {"no pages", Stream().JobHeader(1, 0x10).Record(JR_JOB_END), 0},
        {"ends without job end", Stream().JobHeader(1, 0x10).Record(JR_USER_DATA, Text("x")).Record(JR_PAGE_END), 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobResult result = Print(u"USB001", c.stream.Bytes(), {static_cast<DWORD>(c.stream.Bytes().size())});
        EXPECT_EQ(result.firstFailure, 0u);
        EXPECT_EQ(result.written, c.stream.Bytes().size());
        EXPECT_EQ(result.runs.size(), c.runs);
        EXPECT_TRUE(result.ended);
        EXPECT_TRUE(SpoolFilesLeft().empty());
    }
}

TEST_F(JobPathTest, MalformedStreamsAreRefused)
{
    ASSERT_EQ(AddPort(u"USB001", PrinterPort()), 0u);
    // Head plus payload is 20 + 0xFFFFFFF0, which wraps to 4 in 32 bits; a reader adding them that
    // way would take the record for a tiny complete one.
    JobRecordHeader huge = {JR_USER_DATA, 0xFFFFFFF0u, 0, 0, 0};
    std::vector<BYTE> hugeHead(sizeof(huge));
    std::memcpy(hugeHead.data(), &huge, sizeof(huge));
    // The 100 bytes announced do follow in the stream, so the record is complete and is refused
    // for not having the size of a plane.
    JobRecordHeader shortPlane = {JR_PLANE_1, 100, 0, 0, 0};
    std::vector<BYTE> shortPlaneHead(sizeof(shortPlane));
    std::memcpy(shortPlaneHead.data(), &shortPlane, sizeof(shortPlane));
    struct Case {
        const char* name;
        Stream stream;
    };
    Case cases[] = {
        {"first record is not the job header", Stream().Record(JR_USER_DATA, Text("x")).JobHeader(1, 0x10)},
        {"second job header", Stream().JobHeader(1, 0x10).JobHeader(1, 0x10).Record(JR_PAGE_END)},
        {"length that would wrap", Stream().JobHeader(1, 0x10).Raw(hugeHead).Raw(Text("abc"))},
        {"plane of the wrong size", Stream().JobHeader(1, 0x10).Raw(shortPlaneHead).Raw(std::vector<BYTE>(100))},
        {"unknown record type", Stream().JobHeader(1, 0x10).Record(0x99)},
        {"more copies than the driver writes", Stream().JobHeader(1000, 0x10).Record(JR_PAGE_END)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> bytes = c.stream.Bytes();
        Stream tail;
        // Well-formed records after the bad part: the port must not pick the stream up again once
        // it has refused it.
        tail.Record(JR_USER_DATA, Text("after")).Record(JR_PAGE_END).Record(JR_JOB_END);
        bytes.insert(bytes.end(), tail.Bytes().begin(), tail.Bytes().end());
        // The large piece brings the whole stream in one write, so the first write is the refused
        // one. In pieces of 3, writes can succeed before the bad record is recognised, and the
        // later ones must then fail.
        for (DWORD piece : {1000000u, 3u}) {
            JobResult result = Print(u"USB001", bytes, {piece}, false);
            EXPECT_NE(result.firstFailure, 0u);
            EXPECT_FALSE(result.lastWrite);  // every later write is refused too
            EXPECT_TRUE(result.runs.empty());
            // Ending the document succeeds even though its data was refused.
            EXPECT_TRUE(result.ended);
            EXPECT_TRUE(SpoolFilesLeft().empty());
        }
    }

    // A stream cut in the middle of a record runs nothing and leaves nothing behind.
    std::vector<BYTE> cut = TwoCardJob().Bytes();
    // Keeps the job header, track 1 and settings records and the first 5000 bytes of the plane
    // record, 5095 bytes in all. Nothing in them is malformed, so both writes, 4096 and 999 bytes,
    // succeed.
    cut.resize(40 + 20 + 7 + 20 + 8 + 5000);
    JobResult result = Print(u"USB001", cut, {4096});
    EXPECT_EQ(result.firstFailure, 0u);
    EXPECT_TRUE(result.runs.empty());
    EXPECT_TRUE(SpoolFilesLeft().empty());
}

TEST_F(JobPathTest, FailedCardsEndTheJobAndRetriesRunAgain)
{
    ASSERT_EQ(AddPort(u"USB001", PrinterPort()), 0u);
    Stream s;
    // Two one-sided cards at two copies: four runs when nothing fails.
    s.JobHeader(2, 0x10).Record(JR_USER_DATA, Text("x")).Record(JR_PAGE_END).Record(JR_USER_DATA, Text("y"));
    s.Record(JR_PAGE_END).Record(JR_JOB_END);
    Engine().failRun = 0;
    ResetEngine();

    // The engine asks for its first run again: five runs for four copies.
    HANDLE port = OpenPort(u"USB001");
    std::u16string printer = u"Card";
    ASSERT_TRUE(table_->pfnStartDocPort(port, printer.data(), 0, 1, nullptr));
    // failRun counts runs from 1. The repeated run is recorded as well, hence 2 * 2 + 1 = 5, and
    // the write still succeeds in full.
    Engine().failRun = 1;
    Engine().again = true;
    std::vector<BYTE> bytes = s.Bytes();
    DWORD written = 0;
    EXPECT_TRUE(table_->pfnWritePort(port, bytes.data(), static_cast<DWORD>(bytes.size()), &written));
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(Engine().runs.size(), 5u);
    // The job end record has been taken, so the same document accepts no further byte, although
    // EndDocPort still succeeds.
    EXPECT_FALSE(table_->pfnWritePort(port, bytes.data(), 1, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(table_->pfnEndDocPort(port));

    // A card that fails otherwise ends the job at once.
    ResetEngine();
    // The same handle takes a new document once the previous one has ended.
    ASSERT_TRUE(table_->pfnStartDocPort(port, printer.data(), 0, 1, nullptr));
    Engine().failRun = 2;
    Engine().failError = ERROR_NOT_READY;
    EXPECT_FALSE(table_->pfnWritePort(port, bytes.data(), static_cast<DWORD>(bytes.size()), &written));
    // The engine's error reaches the caller as the last error; read it before any other call can
    // replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    // The count is 0 although the first copy was already printed from this write. The two runs are
    // that copy and the failed one; the second card is not tried.
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(Engine().runs.size(), 2u);
    EXPECT_TRUE(table_->pfnEndDocPort(port));
    EXPECT_TRUE(SpoolFilesLeft().empty());
    table_->pfnClosePort(port);
}

TEST_F(JobPathTest, NullPortTakesEverythingAndKeepsNothing)
{
    ASSERT_EQ(AddPort(u"NUL1", PortProperty{}), 0u);
    std::vector<BYTE> data(100000, 0x5A);
    // 100000 bytes make 300 writes of 333 and a last one of 100.
    JobResult result = Print(u"NUL1", data, {333});
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.written, data.size());
    // A NULL port discards the data itself and never starts the engine.
    EXPECT_EQ(Engine().starts.size(), 0u);
    HANDLE port = OpenPort(u"NUL1");
    ASSERT_TRUE(table_->pfnStartDocPort(port, nullptr, 0, 1, nullptr));
    // A port being printed is neither read back nor reconfigured until its document ends.
    HANDLE portXcv = OpenXcv(u"NUL1");
    std::vector<BYTE> out;
    // The two calls are refused with different codes while the document is open: reading the
    // settings reports the port in use, changing them an invalid parameter.
    EXPECT_EQ(Xcv(portXcv, u"GetConfigInfo", {}, &out, 792), static_cast<DWORD>(ERROR_PRINT_MONITOR_IN_USE));
    EXPECT_EQ(Xcv(portXcv, u"ConfigPort", ConfigRecord(u"NUL1", PrinterPort())),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    BYTE buffer[4];
    DWORD read = 9;
    EXPECT_FALSE(table_->pfnReadPort(port, buffer, 4, &read));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANTREAD));
    // One document at a time: a second start on the handle fails and leaves the first open, as the
    // successful EndDocPort below shows.
    EXPECT_FALSE(table_->pfnStartDocPort(port, nullptr, 0, 1, nullptr));
    EXPECT_TRUE(table_->pfnEndDocPort(port));
    EXPECT_EQ(Xcv(portXcv, u"GetConfigInfo", {}, &out, 792), 0u);
    // Outside a document both ending and writing are refused.
    EXPECT_FALSE(table_->pfnEndDocPort(port));
    EXPECT_FALSE(table_->pfnWritePort(port, buffer, 4, &read));
    table_->pfnClosePort(port);
    table_->pfnXcvClosePort(portXcv);
}

std::vector<BYTE> ReadHostFile(const std::filesystem::path& path)
{
    // Binary mode keeps line-end translation out of the comparison. A file that cannot be opened
    // reads as empty.
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(JobPathTest, FilePortWritesTheJobUnchangedAndNeverOverwrites)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Out", nullptr));
    ASSERT_EQ(AddPort(u"FILE1", FilePort(u"C:\\Out")), 0u);
    ASSERT_EQ(AddPort(u"FILE2", FilePort(u"C:\\Out\\", u"", u"")), 0u);
    std::vector<BYTE> data(300001);
    // i * 7 alone repeats every 256 bytes. Adding i / 251 breaks that: byte 0 is 0 and byte 256 is
    // 1, so a dropped or repeated block does not go unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + i / 251);

    SYSTEMTIME before;
    GetLocalTime(&before);
    // Two jobs on one port, right after each other, must end up as two files with the full data,
    // even when the time in their names is the same. The third job covers a folder with a trailing
    // separator and an empty prefix and extension.
    JobResult first = Print(u"FILE1", data, {4096, 1, 77});
    JobResult second = Print(u"FILE1", data, {static_cast<DWORD>(data.size())});
    JobResult bare = Print(u"FILE2", std::vector<BYTE>(data.begin(), data.begin() + 10), {10});
    ASSERT_TRUE(first.ended && second.ended && bare.ended);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(qvplat::HostPath(u"C:\\Out")))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);
    int printed = 0;
    for (const auto& path : files) {
        std::string name = path.filename().string();
        if (name.rfind("TQM", 0) == 0) {
            EXPECT_EQ(ReadHostFile(path), data) << name;
            EXPECT_EQ(name.substr(3, 4), std::to_string(before.wYear)) << name;
            // The first dot sits four characters from the end, so it is the one before the
            // extension and the name holds no other.
            EXPECT_EQ(name.find('.'), name.size() - 4) << name;
            EXPECT_EQ(name.substr(name.size() - 4), ".PRN");
            ++printed;
        } else {
            EXPECT_EQ(name.find('.'), std::string::npos) << name;  // no extension: no dot
            EXPECT_EQ(name.size(), 15u) << name;                    // yyyymmdd-hhmmss
            EXPECT_EQ(ReadHostFile(path).size(), 10u);
        }
    }
    EXPECT_EQ(printed, 2);
}

TEST_F(JobPathTest, FilePortRefusesNamesThatLeadElsewhere)
{
    struct Case {
        const char* name;
        PortProperty property;
    };
    PortProperty disabled = FilePort(u"C:\\Out");
    disabled.fileEnabled = 0;
    PortProperty unterminated = FilePort(u"C:\\Out");
    // Fills the array to its last element, so no terminator is left to end the prefix.
    std::fill(std::begin(unterminated.filePrefix), std::end(unterminated.filePrefix), u'A');
    const Case cases[] = {
        {"disabled", disabled},
        {"folder climbs", FilePort(u"C:\\Out\\..\\Windows")},
        {"prefix with a folder", FilePort(u"C:\\Out", u"..\\x")},
        {"extension with a separator", FilePort(u"C:\\Out", u"TQM", u"P/RN")},
        {"prefix without terminator", unterminated},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string name = u"F" + qv::Utf16FromUtf8(std::to_string(index++));
        // Adding the port succeeds with each of these settings; they are refused when a document
        // starts.
        ASSERT_EQ(AddPort(name.c_str(), c.property), 0u);
        HANDLE port = OpenPort(name.c_str());
        EXPECT_FALSE(table_->pfnStartDocPort(port, nullptr, 0, 1, nullptr));
        BYTE byte = 0;
        DWORD written = 0;
        // After the refused start there is no document, so the write must fail too.
        EXPECT_FALSE(table_->pfnWritePort(port, &byte, 1, &written));
        table_->pfnClosePort(port);
    }
}

TEST_F(JobPathTest, LeftoverSpoolFilesAreRemovedAtLoad)
{
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::filesystem::path folder = qvplat::HostPath(temp);
    std::filesystem::create_directories(folder);
    // Only this monitor's own names (any case) go; look-alikes and the other model's files stay.
    const std::vector<const char*> ours = {"ZNT25PM_001A.TMP", "ZNT25PM_001B.TMP", "ZNT25PM_999A.TMP", "znt25pm_042b.tmp"};
    // Each name misses in one place: another model's prefix, number 000, four digits, two digits,
    // a letter other than A or B, text after .TMP, and a number that is not all decimal digits.
    const std::vector<const char*> others = {"ZNT26PM_001A.TMP", "ZNT25PM_000A.TMP", "ZNT25PM_1000A.TMP", "ZNT25PM_01A.TMP",
                                             "ZNT25PM_001C.TMP", "ZNT25PM_001A.TMP.old", "ZNT25PM_0x1A.TMP"};
    for (const std::vector<const char*>* names : {&ours, &others})
        for (const char* name : *names) std::ofstream(folder / name) << "x";
    // A folder whose name fits the pattern must survive; only files are removed.
    std::filesystem::create_directories(folder / "ZNT25PM_003A.TMP");
    HANDLE monitor = nullptr;
    // The files were laid down after SetUp, so this call has to clear them. The removal runs only
    // when initialisation returns a table, which is why a null result stops the test.
    ASSERT_NE(InitializePrintMonitor2(QvMonitorInit(u"QV-4100U Port"), &monitor), nullptr);
    for (const char* name : ours) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
    for (const char* name : others) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(folder / "ZNT25PM_003A.TMP"));
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST(SettingList, ValuesAreFoundOnlyInsideTheList)
{
    // Entries are four bytes with the value last: 'H' has its value at offset 3, 0xF0 at offset 7.
    // The entry of 0xF1 starts at 8 and its value would be at 11, just past the array, so length
    // 11 must not find it.
    const BYTE list[] = {'H', 2, 1, 7, 0xF0, 2, 1, 3, 0xF1, 2, 1};
    struct Case {
        const char* name;
        LONG length;
        BYTE code;
        int want;  // -1: not found
    } const cases[] = {
        {"first entry", 8, 'H', 7},
        {"second entry", 8, 0xF0, 3},
        {"absent code", 8, 0xF2, -1},
        {"entry cut by the list's end", 11, 0xF1, -1},
        {"entry beyond the given length", 4, 0xF0, -1},
        {"empty list", 0, 'H', -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result points at the value byte inside the list, or is null when the code is absent
        // or its entry does not fit in the given length.
        const BYTE* value = PmFindSetting(list, c.length, c.code);
        if (c.want < 0) {
            EXPECT_EQ(value, nullptr);
        } else {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(*value, c.want);
        }
    }
    // A null list is treated as holding nothing, even with a length that is not 0.
    EXPECT_EQ(PmFindSetting(nullptr, 8, 'H'), nullptr);
}

}  // namespace
}  // namespace pmtest
