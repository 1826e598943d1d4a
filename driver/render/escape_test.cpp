// Printer escapes as an application sends them on the printer's device context.
#include <cstring>
#include <filesystem>
#include <limits>

#include "qvgdihost.h"
#include "qvspooljobs.h"
#include "qvplat/sysroot.h"
#include "render_fixture.h"
#include "test_printer.h"

namespace rendertest {
namespace {

using namespace jobstream;
using Bytes = std::vector<BYTE>;

constexpr ULONG kQuerySupport = 8, kSetCopyCount = 17, kQuery = 9100, kDeviceControl = 9200;

class EscapeTest : public PrinterTest {
protected:
    void SetUp() override
    {
        PrinterTest::SetUp();
        ASSERT_TRUE(host_.Load(qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25GD.dll")));
    }
    void TearDown() override
    {
        host_.Disable();
        PrinterTest::TearDown();
    }
    void Enable()
    {
        StoreSettings();
        ASSERT_TRUE(host_.Enable(kPrinter));
    }
    ULONG Supports(ULONG escape)
    {
        WORD asked = static_cast<WORD>(escape);
        return host_.Escape(kQuerySupport, &asked, sizeof(asked), nullptr, 0);
    }
    // An ESCAPE_QUERY request and its reply (`room` output bytes).
    Bytes Query(const Bytes& request, ULONG room = 32)
    {
        Bytes reply(room, 0xEE);
        EXPECT_EQ(host_.Escape(kQuery, request.data(), static_cast<ULONG>(request.size()), reply.data(), room), 1u);
        return reply;
    }
    static Bytes Read(WORD item) { return {'G', BYTE(item >> 8), BYTE(item), 0, 0}; }
    static Bytes Write(WORD item, DWORD value)
    {
        return {'S',        BYTE(item >> 8), BYTE(item), 0, 0, BYTE(value >> 24), BYTE(value >> 16), BYTE(value >> 8),
                BYTE(value)};
    }
    static Bytes Head(const Bytes& reply, size_t n) { return Bytes(reply.begin(), reply.begin() + n); }

    QvDriverHost host_;
};

const Bytes kRefused = {0xFF, 0x09, 0x01, 0x00, 0x00};
const Bytes kDone = {0, 0, 0, 0, 0};

TEST_F(EscapeTest, SupportQueriesAndCopyCount)
{
    Enable();
    for (ULONG escape : {8u, 17u, 9010u, 9011u, 9020u, 9023u, 9027u, 9030u, 9100u, 9200u, 9300u})
        EXPECT_EQ(Supports(escape), 1u) << escape;
    for (ULONG escape : {19u, 20u, 1u, 9012u, 9028u, 9301u})
        EXPECT_EQ(Supports(escape), 0u) << escape;
    BYTE one = 17;
    EXPECT_EQ(host_.Escape(kQuerySupport, &one, 1, nullptr, 0), 0u);  // the number needs two bytes
    EXPECT_EQ(host_.Escape(kQuerySupport, nullptr, 2, nullptr, 0), 0u);

    // SETCOPYCOUNT: four bytes each way, clamped to 1..999.
    struct Case {
        LONG asked;
        DWORD got;
    } cases[] = {{5, 5}, {0, 1}, {-7, 1}, {5000, 999}};
    for (const Case& c : cases) {
        DWORD out = 0;
        EXPECT_EQ(host_.Escape(kSetCopyCount, &c.asked, 4, &out, 4), 1u);
        EXPECT_EQ(out, c.got);
    }
    LONG three = 3;
    DWORD out = 0;
    EXPECT_EQ(host_.Escape(kSetCopyCount, &three, 2, &out, 4), 0u);
    EXPECT_EQ(host_.Escape(kSetCopyCount, &three, 4, &out, 2), 0u);
    // Before the first page the copies reach the job header.
    EXPECT_EQ(host_.Escape(kSetCopyCount, &three, 4, nullptr, 0), 1u);
    ASSERT_TRUE(host_.PrintDocument(u"copies", 1));
    std::vector<Record> records = LastJobRecords();
    ASSERT_FALSE(records.empty());
    JobHeaderPayload header;
    std::memcpy(&header, records[0].payload.data(), sizeof(header));
    EXPECT_EQ(header.copies, 3u);
    EXPECT_EQ(Query(Read(0x0101))[8], 3);
}

TEST_F(EscapeTest, QueryReadsAndWritesTheJobSettings)
{
    copy_.devmode.side = 32;
    copy_.devmode.jobFlags = 0x12;
    copy_.devmode.sideA.mode = 3;
    copy_.devmode.sideB.k_mode = 33;
    copy_.devmode.sideB.rotate = 1;
    copy_.devmode.magnetic = 17;
    copy_.devmode.IC = 48;
    Enable();
    struct ReadCase {
        WORD item;
        DWORD value;
    } reads[] = {{0x0101, 1},  {0x0102, 2}, {0x0103, 2}, {0x0201, 0x21}, {0x0202, 3}, {0x0204, 17},
                 {0x0205, 33}, {0x0206, 0}, {0x0207, 1}, {0x0301, 17},   {0x0302, 48}};
    for (const ReadCase& r : reads) {
        Bytes reply = Query(Read(r.item));
        Bytes want = {0,
                      BYTE(r.item >> 8),
                      BYTE(r.item),
                      0,
                      4,
                      BYTE(r.value >> 24),
                      BYTE(r.value >> 16),
                      BYTE(r.value >> 8),
                      BYTE(r.value)};
        EXPECT_EQ(Head(reply, 9), want) << std::hex << r.item;
    }
    struct WriteCase {
        WORD item;
        DWORD value;
        bool taken;
    } writes[] = {
        {0x0202, 19, true},
        {0x0202, 4, false},
        {0x0203, 18, true},
        {0x0204, 64, true},
        {0x0204, 65, false},
        {0x0206, 1, true},
        {0x0206, 2, false},
        {0x0103, 3, true},
        {0x0103, 4, false},
        {0x0301, 16, true},
        {0x0301, 0x110, false},
        {0x0302, 33, true},
        {0x0101, 999, true},
        {0x0101, 1000, false},
        {0x0102, 1, false},  // the surface exists: the orientation no
                             // longer changes
        {0x0901, 1, false},
        {0x0999, 1, false},
    };
    for (const WriteCase& w : writes)
        EXPECT_EQ(Head(Query(Write(w.item, w.value)), 5), w.taken ? kDone : kRefused) << std::hex << w.item;
    EXPECT_EQ(Query(Read(0x0202))[8], 19);
    EXPECT_EQ(Query(Read(0x0103))[8], 3);
    // 33 is both sides, back first; a later 32 clears the back-first bit again.
    EXPECT_EQ(Head(Query(Write(0x0201, 33)), 5), kDone);
    EXPECT_EQ(Query(Read(0x0201))[8], 0x21);
    EXPECT_EQ(Head(Query(Write(0x0201, 32)), 5), kDone);
    EXPECT_EQ(Query(Read(0x0201))[8], 0x20);

    // Malformed requests and short outputs.
    EXPECT_EQ(Head(Query({'G', 1}), 5), kRefused);
    EXPECT_EQ(Head(Query({'X', 1, 1}), 5), kRefused);
    EXPECT_EQ(Head(Query({'S', 2, 2, 0, 0, 0, 0, 0}), 5), kRefused);
    EXPECT_EQ(Head(Query(Read(0x0101), 6), 5), (Bytes{0xFF, 0x09, 0x02, 0x00, 0x04}));
    Bytes four(4, 0xEE);
    Bytes request = Read(0x0101);
    EXPECT_EQ(host_.Escape(kQuery, request.data(), 5, four.data(), 4), 1u);
    EXPECT_EQ(four, Bytes(4, 0xEE));
    EXPECT_EQ(Head(Query(Read(0x0901)), 5), (Bytes{0xFF, 0x00, 0xFF, 0x00, 0x00}));  // no port address
    SetPortValue(u"QV-4100U Port", u"ScsiId", {0x03});
    EXPECT_EQ(Head(Query(Read(0x0901)), 8), (Bytes{0x00, 0x09, 0x01, 0x00, 0x03, 0x01, 0x00, 0x03}));
}

TEST_F(EscapeTest, JobHeaderItemsAndDataWaitForThePage)
{
    copy_.devmode.magnetic = 16;
    copy_.devmode.IC = 16;
    Enable();
    const Bytes track = {'1', '2', '3'}, user = {'u'};
    // Before the first page the data waits: nothing may go ahead of the job header.
    EXPECT_EQ(host_.Escape(9300, user.data(), 1, nullptr, 0), 1u);
    ASSERT_TRUE(host_.StartDoc(u"escapes"));
    ASSERT_TRUE(host_.StartPage());
    EXPECT_EQ(host_.Escape(9022, track.data(), 3, nullptr, 0), 1u);
    EXPECT_EQ(host_.Escape(9010, track.data(), 3, nullptr, 0), 0u);  // IC0 is off
    EXPECT_EQ(host_.Escape(9011, track.data(), 3, nullptr, 0), 1u);
    EXPECT_EQ(host_.Escape(9300, nullptr, 0, nullptr, 0), 0u);
    // Items in the written job header are fixed now; the others still change.
    for (auto [item, value] : {std::pair<WORD, DWORD>{0x0101, 2}, {0x0201, 16}, {0x0301, 17}, {0x0302, 17}})
        EXPECT_EQ(Head(Query(Write(item, value)), 5), kRefused) << std::hex << item;
    EXPECT_EQ(Head(Query(Write(0x0202, 1)), 5), kDone);
    ASSERT_TRUE(host_.SendPage());
    ASSERT_TRUE(host_.EndDoc());
    std::vector<Record> records = LastJobRecords();
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(records[0].head.type, static_cast<DWORD>(JR_JOB_HEADER));
    EXPECT_EQ(records[1].head.type, static_cast<DWORD>(JR_USER_DATA));
    EXPECT_EQ(records[1].payload, user);
    EXPECT_EQ(records[2].head.type, static_cast<DWORD>(JR_MAG_TRACK2));
    EXPECT_EQ(records[2].payload, track);
    EXPECT_EQ(records[3].head.type, static_cast<DWORD>(JR_IC1_DATA));

    // Data held for a document that ends without a page is dropped with it.
    EXPECT_EQ(host_.Escape(9300, user.data(), 1, nullptr, 0), 1u);
    ASSERT_TRUE(host_.StartDoc(u"no pages"));
    ASSERT_TRUE(host_.EndDoc());
    ASSERT_TRUE(host_.PrintDocument(u"next", 1));
    records = LastJobRecords();
    for (const Record& r : records) EXPECT_NE(r.head.type, static_cast<DWORD>(JR_USER_DATA));
}

TEST_F(EscapeTest, DeviceControlRefusals)
{
    Enable();
    BYTE reply[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const BYTE load[3] = {1, 0, 0};
    // No USB port: no reply at all.
    EXPECT_EQ(host_.Escape(kDeviceControl, load, 3, reply, 5), 0u);
    SetPortValue(u"QV-4100U Port", u"ScsiId", {0x03});
    const Bytes bad[] = {{3, 2, 0}, {1, 4, 0}, {2, 0, 2}, {4, 3, 0}, {6, 1, 0}, {1, 0}};
    for (const Bytes& request : bad)
        EXPECT_EQ(host_.Escape(kDeviceControl, request.data(), static_cast<ULONG>(request.size()), reply, 5), 0u);
    EXPECT_EQ(host_.Escape(kDeviceControl, load, 3, reply, 4), 0u);
    EXPECT_EQ(reply[0], 0xEE);
    // The library is looked for in the system folder only: none there, result 3.
    EXPECT_EQ(host_.Escape(kDeviceControl, load, 3, reply, 5), 1u);
    EXPECT_EQ(Bytes(reply, reply + 5), (Bytes{3, 0, 0, 0, 3}));
}

// Direct card control against the emulated printer on the USB bus, through the command library
// installed in the system folder under the name the driver loads.
class DeviceControlTest : public EscapeTest {
protected:
    void SetUp() override
    {
        EscapeTest::SetUp();
        for (int i = 0; i < 10; ++i)
            qvtest::SharedMarks()[i] = 0;
        printer_ = std::make_unique<qvtest::EmulatedPrinter>(kIndex);
        ASSERT_TRUE(printer_->attached);
        namespace fs = std::filesystem;
        fs::path system = qvplat::HostPath(u"C:\\Windows\\System32");
        fs::create_directories(system);
        // Installed under their Windows names, as the library imports its transport.
        fs::copy_file(fs::path(qvtest::BinDir()) / "ZMC25CT64.so", system / "ZMC21CT64.dll",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(qvtest::BinDir()) / "ZNT25UX.so", system / "ZNT25UX.dll",
                      fs::copy_options::overwrite_existing);
    }
    void TearDown() override
    {
        EscapeTest::TearDown();
        printer_.reset();
    }
    static constexpr int kIndex = 3;
    std::unique_ptr<qvtest::EmulatedPrinter> printer_;
};

TEST_F(DeviceControlTest, LoadsMovesAndEjectsACard)
{
    Enable();
    SetPortValue(u"QV-4100U Port", u"ScsiId", {kIndex});
    BYTE reply[5] = {};
    auto send = [&](std::initializer_list<BYTE> request) {
        Bytes bytes(request);
        EXPECT_EQ(host_.Escape(kDeviceControl, bytes.data(), 3, reply, 5), 1u);
        return Bytes(reply, reply + 5);
    };
    qvemu::PrinterModel& model = printer_->emulator.model();
    EXPECT_EQ(send({1, 2, 0}), Bytes(5, 0));  // load to position 2
    EXPECT_TRUE(model.Card().loaded);
    EXPECT_EQ(model.Card().position, 2);
    EXPECT_EQ(send({2, 3, 0}), Bytes(5, 0));  // move to position 3
    EXPECT_EQ(model.Card().position, 3);
    EXPECT_EQ(send({2, 1, 0}), Bytes(5, 0));  // to the contact IC station
    EXPECT_EQ(model.Card().position, 1);
    EXPECT_EQ(send({5, 1, 0}), Bytes(5, 0));  // IC contact, on form
    EXPECT_NE(model.LastIcControl(), 0);

    // A printer still busy when the ready wait ends is reported as busy (2): busy however many
    // times the escape asks, which a busy machine's scheduling would otherwise decide.
    model.SetImmediateOperationPolls(std::numeric_limits<int>::max());
    EXPECT_EQ(send({2, 1, 0}), (Bytes{2, 0, 0, 0, 2}));
    model.SetImmediateOperationPolls(0);
    EXPECT_EQ(send({3, 4, 1}), Bytes(5, 0));  // out at position 4
    EXPECT_FALSE(model.Card().loaded);

    // While a job of the printer's queue prints, the card path is not the escape's.
    ASSERT_TRUE(host_.StartDoc(u"printing"));
    QvMarkJobPrinting(host_.JobId(), true);
    printer_->emulator.recorder().Clear();
    EXPECT_EQ(send({1, 2, 0}), (Bytes{2, 0, 0, 0, 2}));
    EXPECT_TRUE(printer_->emulator.recorder().UsbCommands().empty());
    EXPECT_FALSE(model.Card().loaded);
    QvMarkJobPrinting(host_.JobId(), false);
    host_.EndDoc(true);

    // A printer the scan cannot find: the library's negative code, as its magnitude.
    model.SetNotReady(qvemu::senses::kMediumNotPresent);
    Bytes missing = send({1, 0, 0});
    EXPECT_EQ(missing[0], 1);
    EXPECT_NE(Bytes(missing.begin() + 1, missing.end()), Bytes(4, 0));
}

}  // namespace
}  // namespace rendertest
