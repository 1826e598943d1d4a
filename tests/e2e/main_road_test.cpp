// The main road across processes, as on a machine: this test process is the application (the
// driver host drawing through the graphics driver) and the spooler (the port monitor and its
// control library), the printer is qv4100-emulator in a process of its own, on USB and on TCP/IP.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "install.h"
#include "jobstream.h"
#include "output.h"
#include "ports.h"
#include "printer.h"
#include "process.h"
#include "qvplat/sysroot.h"
#include "qvspooler.h"
#include "qvspooljobs.h"
#include "render.h"
#include "sysroot_fixture.h"

namespace {

using Planes = std::vector<std::vector<uint8_t>>;

struct Transport {
    const char* name;
    bool network;
};

class MainRoad : public qvtest::SysRootTest, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override
    {
        std::string error;
        installation_.network = GetParam().network;
        if (installation_.network) {
            ASSERT_TRUE(qvprint::MovePrinterPorts(error)) << error;
            installation_.address[0] = 127;
            installation_.address[3] = 1;
        }
        ASSERT_TRUE(qvprint::InstallPackage(qvtest::BinDir(), installation_, error)) << error;
        record_ = root_.Path() + "/record";
        std::filesystem::create_directories(record_);
    }
    void TearDown() override { printer_.Stop(); }

    void StartPrinter(const std::vector<std::string>& faults = {})
    {
        std::string error;
        ASSERT_TRUE(printer_.Start(qvtest::BinDir(), installation_.network, record_, faults, nullptr, error)) << error;
    }
    qvprint::RenderedJob Render(const qvprint::CardSettings& card)
    {
        qvprint::RenderedJob job;
        std::string error;
        EXPECT_TRUE(qvprint::RenderCard(
            qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25GD.dll"), card, nullptr, nullptr, [](DWORD) {}, job, error))
            << error;
        return job;
    }
    // The spooler hands the job to the printer's port; the printer ends once the job is over.
    DWORD Spool(const qvprint::RenderedJob& job)
    {
        const DWORD result =
            QvSendSpooledJobToPort(qvprint::PortName(installation_), qvprint::kPrinterName, job.jobId, u"card", {65536});
        printer_.Stop();
        return result;
    }
    // Whether any command of the transcript took a card's film image onto the card.
    bool Retransferred() const
    {
        for (const qvprint::PrinterCommand& command : printer_.Commands())
            if (command.step.rfind("retransfer", 0) == 0 && !command.Failed()) return true;
        return false;
    }

    // The planes the composition wrote into the job stream, and the records of other types.
    static Planes StreamPlanes(const qvprint::RenderedJob& job, std::vector<DWORD>* others = nullptr)
    {
        QvSpooledJob spooled{};
        EXPECT_TRUE(QvFindSpooledJob(job.jobId, spooled));
        EXPECT_EQ(spooled.data.size(), job.bytes);
        const std::vector<BYTE>& stream = spooled.data;
        Planes planes;
        jobstream::ReadError error;
        for (const jobstream::Record& record : jobstream::ReadStream(stream.data(), stream.size(), &error)) {
            if (jobstream::IsPlaneType(record.head.type))
                planes.push_back(record.payload);
            else if (others != nullptr)
                others->push_back(record.head.type);
        }
        EXPECT_EQ(error, jobstream::ReadError::None);
        return planes;
    }
    Planes ReceivedPlanes() const
    {
        Planes planes;
        for (const qvprint::PrinterPlane& plane : printer_.Planes()) planes.push_back(qvprint::ReadPlane(plane.file));
        return planes;
    }
    static void Sort(Planes& planes) { std::sort(planes.begin(), planes.end()); }

    qvprint::Installation installation_;
    qvprint::EmulatedPrinter printer_;
    std::string record_;
};

TEST_P(MainRoad, TwoSidedColourCardArrivesBitForBit)
{
    StartPrinter();
    qvprint::CardSettings card;
    card.twoSided = true;
    card.backMode = 3;
    const qvprint::RenderedJob job = Render(card);
    // Read before it prints: once printed, the spooler lets go of the job's bytes.
    Planes sent = StreamPlanes(job);
    ASSERT_EQ(Spool(job), static_cast<DWORD>(ERROR_SUCCESS));

    Planes received = ReceivedPlanes();
    ASSERT_EQ(sent.size(), 8u);  // colour and black on both sides
    Sort(sent);
    Sort(received);
    EXPECT_TRUE(sent == received) << "the printer received planes other than the driver composed";
    const std::vector<qvprint::PrinterCard> cards = printer_.Cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].ejected);
    EXPECT_FALSE(cards[0].front.empty());
    EXPECT_FALSE(cards[0].back.empty());
}

TEST_P(MainRoad, CopiesPrintOneCardEach)
{
    StartPrinter();
    qvprint::CardSettings card;
    card.copies = 3;
    const qvprint::RenderedJob job = Render(card);
    Planes sent = StreamPlanes(job);
    Sort(sent);
    ASSERT_EQ(Spool(job), static_cast<DWORD>(ERROR_SUCCESS));
    const std::vector<qvprint::PrinterCard> cards = printer_.Cards();
    ASSERT_EQ(cards.size(), 3u);
    const Planes received = ReceivedPlanes();
    for (const qvprint::PrinterCard& printed : cards) {
        SCOPED_TRACE(printed.number);
        EXPECT_TRUE(printed.ejected);
        ASSERT_EQ(printed.front.size(), 1u);
        EXPECT_TRUE(printed.back.empty());
        // Each copy's film pass printed the job's own planes.
        Planes pass;
        for (const auto& [kind, index] : printed.front[0].images) pass.push_back(received.at(index));
        Sort(pass);
        EXPECT_TRUE(pass == sent);
    }
}

// Magnetic tracks travel in the job stream as the driver captured them from the application's
// text; the monitor writes the track records itself, so the card is encoded and printed.
TEST_P(MainRoad, MagneticTrackCardIsEncodedAndPrinted)
{
    StartPrinter();
    qvprint::CardSettings card;
    card.tracks[0] = "QV4100 TRACK ONE";
    card.tracks[1] = "1234567890";
    const qvprint::RenderedJob job = Render(card);
    std::vector<DWORD> records;
    StreamPlanes(job, &records);
    EXPECT_NE(std::count(records.begin(), records.end(), static_cast<DWORD>(jobstream::JR_MAG_TRACK1)), 0);
    EXPECT_NE(std::count(records.begin(), records.end(), static_cast<DWORD>(jobstream::JR_MAG_TRACK2)), 0);

    EXPECT_EQ(Spool(job), static_cast<DWORD>(ERROR_SUCCESS));
    const std::vector<qvprint::PrinterCard> cards = printer_.Cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].ejected);
    EXPECT_FALSE(cards[0].front.empty());
    EXPECT_TRUE(Retransferred());
}

// A jam while the card turns between its sides: the engine's error procedure asks the job's
// owner through the monitor service the installation put there, who cancels; the spooler hears
// of the failure and nothing more is printed.
TEST_P(MainRoad, FaultMidCardEndsTheJobUnprinted)
{
    qvtest::ChildProcess servers("ZNT25PM_SV", {"-uimanage"}, {{"QV_ALERT_ANSWER", "0"}});
    ASSERT_FALSE(servers.WaitForLine("SERVING WBF_QV-4100N").empty());
    StartPrinter({"retransfer+turn:03/91/00"});
    qvprint::CardSettings card;
    card.twoSided = true;
    const qvprint::RenderedJob job = Render(card);
    EXPECT_NE(Spool(job), static_cast<DWORD>(ERROR_SUCCESS));
    const std::vector<qvprint::PrinterCommand> commands = printer_.Commands();
    auto jam = std::find_if(commands.begin(), commands.end(),
                            [](const qvprint::PrinterCommand& c) { return c.step == "retransfer+turn"; });
    ASSERT_NE(jam, commands.end());
    EXPECT_TRUE(jam->Failed());
    // Nothing more was printed on the card after the jam.
    EXPECT_EQ(std::count_if(jam, commands.end(), [](const qvprint::PrinterCommand& c) { return c.step == "print"; }), 0);
}

// The spooler prints the job as the application writes it. When the driver's write of the back
// page is refused, the application aborts the job the port already prints: the port job ends
// with it, and the half-sent card is never printed.
TEST_P(MainRoad, AJobAbortedWhileItPrintsEndsUnprinted)
{
    StartPrinter();
    qvprint::CardSettings card;
    card.twoSided = true;
    qvprint::RenderedJob job;
    std::string error;
    std::thread portJob;
    std::atomic<DWORD> result{ERROR_SUCCESS};
    const auto startPortJob = [&](DWORD jobId) {
        portJob = std::thread([&, jobId] {
            result = QvSendSpooledJobToPort(qvprint::PortName(installation_), qvprint::kPrinterName, jobId, u"card",
                                            {65536});
        });
    };
    QvSetWriteFault({QvWriteFault::Fail, 12u << 20, false});
    const bool rendered = qvprint::RenderCard(qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25GD.dll"), card, nullptr,
                                              nullptr, startPortJob, job, error);
    QvSetWriteFault({});
    ASSERT_TRUE(portJob.joinable());
    portJob.join();
    printer_.Stop();
    EXPECT_FALSE(rendered);
    EXPECT_EQ(result.load(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
    for (const qvprint::PrinterCommand& command : printer_.Commands()) {
        EXPECT_NE(command.step, "image");
        EXPECT_NE(command.step, "print");
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, MainRoad,
                         ::testing::Values(Transport{"usb", false}, Transport{"tcpip", true}),
                         [](const ::testing::TestParamInfo<Transport>& info) { return info.param.name; });

}  // namespace
