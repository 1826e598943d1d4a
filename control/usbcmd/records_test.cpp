// Exports with logic of their own: firmware chunks, magnetic packing, the status page mapping
// and the command-log file.
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <cctype>
#include <sstream>

#include "qvcmd.h"
#include "qvplat/sysroot.h"
#include "test_printer.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Runs the exports that cut, pack, translate or format data against an emulated printer, and
// compares both their results and what the printer model kept. Firmware and log files live in the
// `c` directory under the test's system root, which the exports address as drive C. Several tests
// build on state left by an earlier step, such as a loaded card, a busy printer or a log that has
// grown, so the order of their steps matters.
constexpr size_t kChunkData = 64510;

class RecordsTest : public qvtest::EmulatedPrinterTest {
protected:
    void SetUp() override
    {
        qvtest::EmulatedPrinterTest::SetUp();
        // An output stream creates no directories, so without this the firmware files would not be
        // written.
        std::filesystem::create_directories(qvplat::SysRoot() + "/c");
    }
    std::string HostFile(const char* name) { return qvplat::SysRoot() + "/c/" + name; }
    // Multiplying by 7 alone repeats every 256 bytes; the added i / 251 shifts the pattern. The
    // second chunk therefore starts with 243 where the first starts with 0, and swapped or
    // repeated chunks show up in the comparison.
    Bytes WriteFirmware(size_t size)
    {
        Bytes contents(size);
        for (size_t i = 0; i < size; ++i) contents[i] = uint8_t(i * 7 + i / 251);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before an export opens it. A longer file from an earlier case is truncated.
        std::ofstream(HostFile("fw.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(contents.data()), std::streamsize(size));
        return contents;
    }
};

// Full chunks before the last are numbered from 1 and the last one carries 0, which also holds
// when a single chunk is the whole file.
TEST_F(RecordsTest, FirmwareGoesOutInNumberedChunks)
{
    struct Case {
        size_t size;
        std::vector<std::pair<int, size_t>> chunks;  // number, file bytes
    };
    // An exact multiple of the chunk size must not produce an empty final chunk: 2 * 64510 bytes
    // make two chunks, not three.
    const Case kCases[] = {
        {1, {{0, 1}}},
        {kChunkData, {{0, kChunkData}}},
        {kChunkData + 1, {{1, kChunkData}, {0, 1}}},
        {2 * kChunkData, {{1, kChunkData}, {0, kChunkData}}},
        {2 * kChunkData + 5, {{1, kChunkData}, {2, kChunkData}, {0, 5}}},
    };
    // The model's chunk list grows over all cases, so each case looks past those already counted.
    size_t seen = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        const Bytes contents = WriteFirmware(c.size);
        ASSERT_EQ(QVCMD_UpdateFirmware(0, kIndex, u"C:\\fw.bin", 0), ResultSuccess);
        const std::vector<Bytes> chunks = Model().FirmwareChunks();
        ASSERT_EQ(chunks.size(), seen + c.chunks.size());
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            // Two bytes lead each chunk, the number and a zero, which is why a chunk is 2 bytes
            // longer than its file data.
            EXPECT_EQ(chunks[seen + i][0], c.chunks[i].first);
            EXPECT_EQ(chunks[seen + i][1], 0);
            EXPECT_EQ(chunks[seen + i].size(), c.chunks[i].second + 2);
        }
        seen = chunks.size();
        EXPECT_EQ(Model().FirmwareImage(), contents);
    }
}

TEST_F(RecordsTest, FirmwareFileProblemsSendNothing)
{
    // One byte more than 255 full chunks, so a 256th would be needed.
    WriteFirmware(255 * kChunkData + 1);
    EXPECT_EQ(QVCMD_UpdateFirmware(0, kIndex, u"C:\\fw.bin", 0), ResultFileError);
    WriteFirmware(0);
    EXPECT_EQ(QVCMD_UpdateFirmware(0, kIndex, u"C:\\fw.bin", 0), ResultFileError);
    EXPECT_EQ(QVCMD_UpdateFirmware(0, kIndex, u"C:\\missing.bin", 0), ResultFileError);
    // Has to stand before the busy case, which does send commands.
    EXPECT_TRUE(Received().empty());

    // A printer that stays busy: the chunk is sent again for a bounded time, then given up.
    WriteFirmware(10);
    Model().SetBusy(true);
    EXPECT_EQ(QVCMD_UpdateFirmware(0, kIndex, u"C:\\fw.bin", 0), 2);
    // Sent again at least once; how often within the bound depends on how busy the machine is.
    EXPECT_GE(Received().size(), 2u);
    // Giving up must free the index, or later calls would answer that a command is in progress.
    EXPECT_EQ(qvtest::SharedMarks()[kIndex], 0);
}

// Writes three tracks with different packings, looks at the stored codes in the model, then reads
// them back through the export. The cut to the maximum and the single-track calls follow on the
// same card.
TEST_F(RecordsTest, MagneticTracksArePackedAndUnpackedByCode)
{
    char track1[] = "%B1234 5678^NAME/TEST^?";
    char track2[] = ";1234567890=12345?";
    char track3[] = "0123456789";
    // The card goes to the magnetic encoder first: the printer encodes only there.
    ASSERT_EQ(QVCMD_LoadCard(0, kIndex, 3, 0, 0, 0), ResultSuccess);
    ASSERT_EQ(QVCMD_WriteISO3TrackMagData(0, kIndex, 0xA6, track1, int(strlen(track1)), 0xB4, track2,
                                          int(strlen(track2)), 0xC7, track3, int(strlen(track3))),
              ResultSuccess);
    const Bytes packed1 = Model().MagneticTrack(0xA6);
    ASSERT_EQ(packed1.size(), strlen(track1));
    // The expected code is worked out here without the library: '%' is 0x25 and must be stored as
    // 0x05, the space as 0.
    for (size_t i = 0; i < packed1.size(); ++i) EXPECT_EQ(packed1[i], (uint8_t(track1[i]) - 0x20) & 0x3F);
    const Bytes packed2 = Model().MagneticTrack(0xB4);
    for (size_t i = 0; i < packed2.size(); ++i) EXPECT_EQ(packed2[i], uint8_t(track2[i]) & 0x0F);

    char read[3][128] = {};
    // Starting at -1 shows that the call itself sets each length.
    int lengths[3] = {-1, -1, -1};
    ASSERT_EQ(QVCMD_ReadISO3TrackMagData(0, kIndex, 0xA6, read[0], &lengths[0], 0xB4, read[1], &lengths[1], 0xC7,
                                         read[2], &lengths[2]),
              ResultSuccess);
    // The read adds no terminator, so the strings are built from the returned lengths.
    EXPECT_EQ(std::string(read[0], size_t(lengths[0])), track1);
    // Four-bit tracks come back as the digit forms of their codes.
    EXPECT_EQ(std::string(read[1], size_t(lengths[1])), ";1234567890=12345?");
    EXPECT_EQ(std::string(read[2], size_t(lengths[2])), track3);

    // Cut to each track's maximum: 76 and 20 characters, S = 100.
    char long1[101];
    std::memset(long1, 'A', 100);
    // Track 1 loses 24 of its 100 characters, while the ten of track 3 stay whole. Track 2 has
    // code 0, so its null data is accepted.
    ASSERT_EQ(QVCMD_WriteISO3TrackMagData(0, kIndex, 0xA6, long1, 100, 0, nullptr, 0, 0xC4, track3, 10),
              ResultSuccess);
    EXPECT_EQ(Model().MagneticTrack(0xA6).size(), 76u);

    // Single track: 7-bit characters, cut at 69, read until the first unreadable byte.
    char text[100];
    // The top bit is set on purpose: 0xE1 has to come back as 'a', which proves the 7-bit mask.
    for (int i = 0; i < 100; ++i) text[i] = char(0x80 | ('a' + i % 26));
    ASSERT_EQ(QVCMD_WriteMagData(0, kIndex, text, 100, 7), ResultSuccess);
    char back[69];
    int count = 0;
    ASSERT_EQ(QVCMD_ReadMagData(0, kIndex, back, &count, 7), ResultSuccess);
    EXPECT_EQ(count, 69);
    EXPECT_EQ(back[0], 'a');
    // A shorter write after a full one shows that the count follows the latest write and not the
    // 69 characters before it.
    ASSERT_EQ(QVCMD_WriteMagData(0, kIndex, text, 10, 7), ResultSuccess);
    ASSERT_EQ(QVCMD_ReadMagData(0, kIndex, back, &count, 7), ResultSuccess);
    EXPECT_EQ(count, 10);
}

TEST_F(RecordsTest, MagneticArgumentsAndBrokenAnswers)
{
    char data[8] = "123";
    char read[3][128];
    int lengths[3];
    struct Case {
        const char* name;
        PrinterResultCode got;
    };
    // The calls run while this table is built, so the loop just compares stored results, and the
    // check for an empty command list afterwards covers them all.
    const Case kCases[] = {
        {"all codes 0", QVCMD_WriteISO3TrackMagData(0, kIndex, 0, data, 3, 0, data, 3, 0, data, 3)},
        {"track 2 code on track 1", QVCMD_WriteISO3TrackMagData(0, kIndex, 0xB4, data, 3, 0, nullptr, 0, 0, nullptr, 0)},
        {"negative length", QVCMD_WriteISO3TrackMagData(0, kIndex, 0xA6, data, -1, 0, nullptr, 0, 0, nullptr, 0)},
        {"length without data", QVCMD_WriteISO3TrackMagData(0, kIndex, 0xA6, nullptr, 3, 0, nullptr, 0, 0, nullptr, 0)},
        {"data of no length", QVCMD_WriteISO3TrackMagData(0, kIndex, 0xA6, data, 0, 0, nullptr, 0, 0, nullptr, 0)},
        {"read without length", QVCMD_ReadISO3TrackMagData(0, kIndex, 0xA6, read[0], nullptr, 0, nullptr, nullptr, 0,
                                                           nullptr, nullptr)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, ResultBadArgument);
    }
    EXPECT_TRUE(Received().empty());
    ASSERT_EQ(QVCMD_LoadCard(0, kIndex, 3, 0, 0, 0), ResultSuccess);

    // Answers of a broken printer: counts that run past the bytes asked for (149 here), codes that
    // do not match.
    Bytes overLong = {0xA6, 100};
    overLong.resize(2 + 76, 0x21);
    overLong.insert(overLong.end(), {0xC7, 2, 'x', 'y'});
    struct Answer {
        const char* name;
        Bytes answer;
        PrinterResultCode want;
        int length1, length3;
    };
    // The first count fails because 2 + 250 exceeds 149. In the third answer track 3 starts at
    // byte 3, and 3 + 2 + 200 = 205 is too far, yet track 1 keeps its one character. A code
    // mismatch on track 1 still delivers track 3, with a failing result.
    const Answer kAnswers[] = {
        {"count past the end", {0xA6, 250, 0x21, 0x22}, ResultBadArgument, 0, 0},
        {"count over the maximum, inside", overLong, ResultSuccess, 76, 2},
        {"track 3 count past the end", {0xA6, 1, 0x21, 0xC7, 200, 0x01}, ResultBadArgument, 1, 0},
        {"track 1 mismatch, track 3 found", {0xC7, 2, 'x', 'y'}, ResultBadArgument, 0, 2},
        {"track 3 mismatch", {0xA6, 1, 0x21, 0xC4, 1, 0x01}, ResultBadArgument, 1, 0},
    };
    for (const Answer& a : kAnswers) {
        SCOPED_TRACE(a.name);
        Model().SetMagneticReadOverride(a.answer);
        // Preset to -1, so an expected 0 proves that the read cleared the length.
        lengths[0] = lengths[2] = -1;
        EXPECT_EQ(QVCMD_ReadISO3TrackMagData(0, kIndex, 0xA6, read[0], &lengths[0], 0, nullptr, nullptr, 0xC7, read[2],
                                             &lengths[2]),
                  a.want);
        EXPECT_EQ(lengths[0], a.length1);
        EXPECT_EQ(lengths[2], a.length3);
    }
}

TEST_F(RecordsTest, StatusPageMapsToPrinterAndLaminatorCodes)
{
    // The expected word for this sense is the negative of 0x01040102, that is 0xFEFBFEFE: 0x01
    // followed by the three sense bytes.
    qvemu::UsbFault senseAnswer{qvemu::UsbFaultKind::CheckCondition, 0x4D};
    senseAnswer.sense[0] = 0x04;
    senseAnswer.sense[1] = 0x01;
    senseAnswer.sense[2] = 0x02;
    struct Case {
        const char* name;
        std::function<void()> state;
        int result, printerCode, printerDetail, laminatorCode, laminatorStatus;
    };
    // The model keeps its state between cases. The detail 0x12 of the first is reported as 0 once
    // a printer error is set, and a sense answer in the third hides the earlier printer and
    // laminator errors.
    const Case kCases[] = {
        {"detail states", [&] { Model().SetDetailState(0x12); Model().SetLaminatorState(3, std::nullopt); },
         1, 0, 0x12, 0, 3},
        {"printer and laminator errors",
         [&] { Model().SetPrinterError(qvemu::Sense{0x02, 0x3A, 0x00}); Model().SetLaminatorState(0, 0x44); },
         1, SenseMediumNotPresent, 0, 0x44, 0xFF},
        {"sense answer", [&] { Emulator().usbFaults().Add(senseAnswer); }, 1, qvresult::FromWord(0xFEFBFEFEu), 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.state();
        // None of the expected values is -1, so an output that was not written is noticed.
        int code = -1, detail = -1, lamCode = -1, lamStatus = -1;
        EXPECT_EQ(QVCMD_GetPrinterStatus(0, kIndex, &code, &detail, &lamCode, &lamStatus), c.result);
        EXPECT_EQ(code, c.printerCode);
        EXPECT_EQ(detail, c.printerDetail);
        EXPECT_EQ(lamCode, c.laminatorCode);
        EXPECT_EQ(lamStatus, c.laminatorStatus);
    }

    int code, detail, lamCode, lamStatus;
    // A unit attention is read through; a printer that stays busy is given up after a while.
    Model().SetPrinterError(std::nullopt);
    Model().PowerOnReset();
    EXPECT_EQ(QVCMD_GetPrinterStatus(0, kIndex, &code, &detail, &lamCode, &lamStatus), 1);
    EXPECT_EQ(code, 0);
    Model().SetBusy(true);
    // The return value tells whether the printer gave an answer: an error sense above still gives
    // 1, while staying busy gives 0 with the reason in `code`.
    EXPECT_EQ(QVCMD_GetPrinterStatus(0, kIndex, &code, &detail, &lamCode, &lamStatus), 0);
    EXPECT_EQ(code, 2);
    Model().SetBusy(false);
    printer_->device->Detach();
    EXPECT_EQ(QVCMD_GetPrinterStatus(0, kIndex, &code, &detail, &lamCode, &lamStatus), 0);
    EXPECT_EQ(code, UsbSrbNoDevice);
    EXPECT_EQ(QVCMD_GetPrinterStatus(0, kIndex, nullptr, &detail, &lamCode, &lamStatus), 0);
}

TEST_F(RecordsTest, CommandLogBecomesATextFile)
{
    // An empty log returns 0 entries and must not create a file.
    EXPECT_EQ(QVCMD_GetLogMessageAsFile(0, kIndex, u"C:\\empty.txt"), 0);  // nothing logged yet
    EXPECT_FALSE(std::filesystem::exists(HostFile("empty.txt")));

    Model().SetNotReady({0x02, 0xD4, 0x00});
    EXPECT_EQ(QVCMD_TestUnitReady(0, kIndex), 4);
    // Cleared so that the card load succeeds and the log holds both a failed and a good command.
    Model().SetNotReady({});
    ASSERT_EQ(QVCMD_LoadCard(0, kIndex, 1, 0, 0, 0), 0);
    const PrinterResultCode entries = QVCMD_GetLogMessageAsFile(0, kIndex, u"C:\\log.txt");
    // The log as it stood: the first log read, the test with its automatic sense, the load.
    ASSERT_EQ(entries, 4);

    std::ifstream file(HostFile("log.txt"), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string contents = text.str();
    for (char c : contents) ASSERT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    std::vector<std::string> lines;
    std::istringstream stream(contents);
    // Splitting at the line feed leaves the carriage return at the end of each line, which proves
    // the CR LF endings. It is removed before the columns are compared.
    for (std::string line; std::getline(stream, line);) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        lines.push_back(line.substr(0, line.size() - 1));
    }
    // Three heading lines come before the entries, so the column check starts at index 3.
    ASSERT_EQ(lines.size(), size_t(entries) + 3);
    // Fixed columns: number, date, time, code, name, status, sense.
    const std::string shape = "99999999  9999-99-99 99:99:99  XXh   ......................  XXh     XX/XX/XX";
    // In the shape, 9 stands for a digit, X for a hex digit and a dot for any character; the rest
    // must match exactly. The casts keep a negative char away from the character tests, where it
    // would be undefined.
    for (size_t i = 3; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), shape.size()) << lines[i];
        for (size_t k = 0; k < shape.size(); ++k) {
            const char c = lines[i][k];
            const bool fits = shape[k] == '9'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
                              : shape[k] == 'X' ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                              : shape[k] == '.' ? true
                                                : c == shape[k];
            EXPECT_TRUE(fits) << lines[i] << " at " << k;
        }
    }
    // The failed test keeps its status 02h together with the sense fetched for it, while the
    // request for that sense is logged as a command of its own with status 00h.
    EXPECT_NE(contents.find("00h   Test unit ready         02h     02/D4/00"), std::string::npos);
    EXPECT_NE(contents.find("03h   Request sense           00h     00/00/00"), std::string::npos);
    EXPECT_NE(contents.find("31h   Card operation          00h     00/00/00"), std::string::npos);
}

}  // namespace
