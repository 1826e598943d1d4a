// The TCP/IP monitor's engine end to end: whole jobs through the job path to an emulated printer
// in a test network namespace, read back from the printer's transcript and card records.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <thread>

#include "alert_rig.h"
#include "card_shapes.h"
#include "plugin_cases.h"
#include "engine_cases.h"
#include "engine_fixture.h"
#include "netns_fixture.h"
#include "qvemu/net_front.h"
#include "qvspooler.h"

namespace pmtest {
namespace {

using namespace jobstream;
using Steps = std::vector<std::string>;

class NetEngineTest : public EnginePortTest {
protected:
    NetEngineTest() : EnginePortTest(false) {}
    void SetUp() override
    {
        if (!net_.Ready()) GTEST_SKIP() << net_.SkipReason();
        qvemu::NetFrontConfig config;
        config.ipv4 = qvtest::NetNamespaces::kPrinterIpv4;
        config.ipv6 = qvtest::NetNamespaces::kPrinterIpv6;
        bool started = false;
        net_.RunInPrinterNamespace([&] {
            front_ = std::make_unique<qvemu::NetFront>(emulator_, config);
            started = front_->Start();
        });
        ASSERT_TRUE(started) << front_->Error();
        PortProperty property = {};
        inet_pton(AF_INET, qvtest::NetNamespaces::kPrinterIpv4, property.printerAddress);
        AddPrinterPort(property);
        model().SetRibbonKind(5);
    }
    void TearDown() override
    {
        if (front_) front_->Stop();
    }
    qvemu::PrinterModel& model() { return emulator_.model(); }
    EngineRig Rig()
    {
        return {emulator_, errors(), [this](const CardStream& stream) { return Print(stream); }};
    }
    qvemu::Recorder& recorder() { return emulator_.recorder(); }

    qvtest::NetNamespaces net_;
    qvemu::Emulator emulator_;
    std::unique_ptr<qvemu::NetFront> front_;
};

TEST_F(NetEngineTest, OneSidedColourCard)
{
    // The printer holds the job back twice: the engine answers each wait with a keep-alive.
    front_->SetGoAheadWaits(2);
    CardStream s;
    s.JobHeader(1, 16).Settings({{70, 3}, {73, 9}, {0xF0, 1}}).Colour().Plane(JR_PLANE_K).PageEnd().JobEnd();
    ASSERT_TRUE(Print(s, u"Member card"));
    std::vector<qvemu::RecordedCommand> commands = CardCommands(recorder());
    ASSERT_EQ(StepNames(commands),
              (Steps{"connect", "announce", "keep-alive", "keep-alive", "property", "status", "property", "settings",
                     "load", "image", "image", "image", "image", "print", "retransfer+eject"}));
    // The announcement names the job's owner and document, UTF-16 in their fields.
    WCHAR user[257];
    DWORD chars = 257;
    ASSERT_TRUE(GetUserNameW(user, &chars));
    const std::vector<BYTE>& announcement = commands[1].bytes;
    ASSERT_EQ(announcement.size(), 124u);
    std::u16string document = u"Member card", owner = user;
    for (size_t i = 0; i < document.size(); ++i) EXPECT_EQ(announcement[60 + 2 * i], BYTE(document[i]));
    EXPECT_EQ(announcement[60 + 2 * document.size()], 0);
    for (size_t i = 0; i < owner.size() && i < 16; ++i) EXPECT_EQ(announcement[28 + 2 * i], BYTE(owner[i]));
    const std::vector<BYTE> keepAlive = {0xF2, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (size_t i = 2; i < 4; ++i) EXPECT_EQ(commands[i].bytes, keepAlive);
    // Setting values in the printer's order, each {code, size, length, value}; F0h stays home.
    const std::vector<BYTE> settings = {70, 2, 1, 3, 73, 2, 1, 9};
    EXPECT_EQ(std::vector<BYTE>(commands[7].bytes.begin() + 16, commands[7].bytes.end()), settings);
    const BYTE load[] = {0, 0};  // no turn, position 0
    EXPECT_EQ(commands[8].bytes[18], load[0]);
    EXPECT_EQ(commands[8].bytes[19], load[1]);
    const BYTE planeCodes[] = {1, 2, 4, 8};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(commands[9 + i].bytes[16], planeCodes[i]);
        EXPECT_EQ(commands[9 + i].bytes[17], 0);  // first side
    }
    EXPECT_EQ(commands[13].bytes[18], 0);
    EXPECT_EQ(commands[13].bytes[19], 0x07 | 0x08);  // colour and black
    EXPECT_EQ(commands[14].bytes[19], 5);            // retransfer and eject
    std::vector<qvemu::RecordedPlane> planes = recorder().Planes();
    ASSERT_EQ(planes.size(), 4u);
    for (const qvemu::RecordedPlane& plane : planes) EXPECT_EQ(plane.data.size(), kPlaneBytes);
    // Every request of the job has a number of its own.
    for (size_t i = 5; i < commands.size(); ++i)
        EXPECT_NE(std::vector<BYTE>(commands[i].bytes.begin() + 12, commands[i].bytes.begin() + 16),
                  std::vector<BYTE>(commands[i - 1].bytes.begin() + 12, commands[i - 1].bytes.begin() + 16));
    EXPECT_TRUE(errors().reports.empty());
}

TEST_F(NetEngineTest, PrinterOnAnIpv6Address)
{
    port_->property.ipv4v6 = 1;
    inet_pton(AF_INET6, qvtest::NetNamespaces::kPrinterIpv6, port_->property.printerAddress);
    ASSERT_TRUE(Print(FaultedCard()));
    EXPECT_EQ(model().GetCounters().cardsPrinted, 1u);
    EXPECT_TRUE(errors().reports.empty());
}

TEST_F(NetEngineTest, ProbeOpensAConnectionOfItsOwn)
{
    CardJobContext job = {};
    inet_pton(AF_INET, qvtest::NetNamespaces::kPrinterIpv4, job.printerAddress);
    NetConnection* const untouched = job.connection;
    EngineCode code = 1;
    EXPECT_TRUE(PmProbePrinter(&job, &code));
    EXPECT_EQ(code, 0);
    front_->AddFault({qvemu::NetFaultKind::RefuseGreeting});
    EXPECT_FALSE(PmProbePrinter(&job, &code));
    EXPECT_EQ(code, EngineCodeOf(0xFBEFFFFFu));
    EXPECT_EQ(job.connection, untouched);
}

TEST_F(NetEngineTest, CardShapes) { RunCardShapes(Rig(), {"connect", "announce", "property"}, {}); }

TEST_F(NetEngineTest, MacPrintQueryGoesWithSequenceZero)
{
    CardStream s;
    s.JobHeader(1, 16).Plane(JR_PLANE_K).Uv(0, 0).PageEnd().JobEnd();
    ASSERT_TRUE(Print(s));
    std::vector<qvemu::RecordedCommand> commands = CardCommands(recorder());
    ASSERT_GE(commands.size(), 6u);
    ASSERT_EQ(StepName(commands[5].step), std::string("property"));
    EXPECT_EQ(std::vector<BYTE>(commands[5].bytes.begin() + 12, commands[5].bytes.begin() + 16),
              std::vector<BYTE>(4, 0));
}

// A reply that comes late for an earlier request (its wait ran out, the user asked again) is not
// taken as the answer to the next one: every later exchange of the job would be one reply behind.
TEST_F(NetEngineTest, ReplyWithAnotherSequenceIsDropped)
{
    qvemu::NetFault stale{qvemu::NetFaultKind::StaleSequence};
    stale.request = 0xF008;  // the setting values: the position read follows
    front_->AddFault(stale);
    EXPECT_TRUE(Print(FaultedCard()));
    EXPECT_TRUE(errors().reports.empty());
    EXPECT_EQ(model().GetCounters().cardsPrinted, 1u);
}

class NetFaultTest : public NetEngineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(NetFaultTest, EndsInARetryOrAnHonestFailure) { RunFaultCase(Rig(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Faults, NetFaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::to_string(info.index); });

TEST_F(NetEngineTest, JobStartFailures)
{
    // A refused greeting: the user retries and the job starts on a new connection.
    front_->AddFault({qvemu::NetFaultKind::RefuseGreeting});
    errors().answers = {kAnswerRetry};
    EXPECT_TRUE(Print(FaultedCard()));
    EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextJob, EngineCodeOf(0xFBEFFFFFu)}}));

    // Any answer but retry after a failed connection ends the start: there is no connection to
    // go on with.
    front_->AddFault({qvemu::NetFaultKind::RefuseGreeting});
    errors() = ScriptedErrors();
    errors().answers = {kAnswerCarryOn};
    plugIns().endCodes.clear();
    EXPECT_FALSE(Print(FaultedCard()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
    EXPECT_EQ(plugIns().endCodes, std::vector<EngineCode>{EngineCodeOf(0xFBEFFFFFu)});

    // A printer that never gives the go-ahead: the wait ends at its bound and the user hears of it.
    qvemu::NetFault silent{qvemu::NetFaultKind::Silence};
    silent.request = 0xF203;
    front_->AddFault(silent);
    errors() = ScriptedErrors();
    errors().answers = {kAnswerDeleted};
    EXPECT_FALSE(Print(FaultedCard()));
    EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextJob, EngineCodeOf(0xFBFFFFFBu)}}));

    // Item 13 unreadable at the start: the printer counts as not found; retried, the job runs.
    qvemu::PrinterFault fault{qvemu::PrinterFaultKind::Error};
    fault.step = qvemu::CardStep::PropertyRead;
    fault.sense = qvemu::senses::kInvalidFieldInCdb;
    emulator_.cardFaults().Add(fault);
    errors() = ScriptedErrors();
    errors().answers = {kAnswerRetry};
    EXPECT_TRUE(Print(FaultedCard()));
    EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextJob, kCodePrinterNotFound}}));
}

// A job held back while another host's job prints waits as long as the printer keeps answering
// "wait", well past the bound of a printer that stops answering, and the port shows why meanwhile.
TEST_F(NetEngineTest, AJobHeldBackByAnotherHostsLongJobWaitsForIt)
{
    BYTE address[16] = {};
    inet_pton(AF_INET, qvtest::NetNamespaces::kPrinterIpv4, address);
    PrinterInfoRecord description = {};
    NetConnection* other = nullptr;
    ASSERT_EQ(PmOpenPrintChannel(&other, address, FALSE, &description, u"other", u"200 cards"), 0);

    NetConnection* queued = nullptr;
    EngineCode code = 1;
    std::thread waiting([&] {
        PrinterInfoRecord own = {};
        code = PmOpenPrintChannel(&queued, address, FALSE, &own, u"me", u"card", port_);
    });
    const auto shown = [] { return QvGetPortStatus(u"QV1:").text == kPmStatusOtherJob; };
    for (int i = 0; i < 30000 && !shown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(shown()) << "the port shows the wait";
    Sleep(kPmWaitLimitMs + kPmWaitLimitMs / 2);
    PmCloseChannel(other);
    waiting.join();
    EXPECT_EQ(code, 0) << "the job goes ahead once the other ends";
    EXPECT_TRUE(QvGetPortStatus(u"QV1:").text.empty()) << "the wait's status is cleared";
    PmCloseChannel(queued);
}

PMTEST_SHARED_ENGINE_CASES(NetEngineTest)


TEST_F(NetEngineTest, RibbonOutIsAskedInTheOwnersLanguageOfThisMonitor)
{
    AlertRig alerts(u"QV1:");
    alerts.StartServers({{"QV_ALERT_ANSWER", "1"}});
    qvemu::PrinterFault fault{qvemu::PrinterFaultKind::Error};
    fault.step = qvemu::CardStep::PrintOnFilm;
    fault.sense = qvemu::senses::kRibbonOut;
    emulator_.cardFaults().Add(fault);
    ASSERT_TRUE(alerts.PrintJob(port_, FaultedCard()));
    EXPECT_FALSE(alerts.JobDeleted());
    alerts.servers().WaitForLine("ANSWERED");
    std::vector<std::string> shown = alerts.ServerLines("ALERT WBF_QV-4100N kind=1");
    ASSERT_EQ(shown.size(), 1u);
    char address[9];
    std::snprintf(address, sizeof(address), "%08X", ntohl(inet_addr(qvtest::NetNamespaces::kPrinterIpv4)));
    EXPECT_EQ(shown[0], std::string("ALERT WBF_QV-4100N kind=1 type=-1 adapter=-1 target=-1 address=") + address +
                            " printer=[Printer : QV-4100] status=[Status  : 0x0142B200] text=[インクリボンがなくなりました。]");
}

}  // namespace
}  // namespace pmtest
