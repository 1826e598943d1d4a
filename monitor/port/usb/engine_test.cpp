// The USB monitor's engine end to end: whole jobs through the job path to an emulated printer on
// the simulated bus, read back from the printer's transcript and card records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "alert_rig.h"
#include "card_shapes.h"
#include "engine_cases.h"
#include "engine_fixture.h"
#include "plugin_cases.h"
#include "qvemu/usb_bus_device.h"
#include "qvutf16.h"

namespace pmtest {
namespace {

using namespace jobstream;
using Steps = std::vector<std::string>;

// Prints whole card streams through the port to an emulated printer at adapter 0, target 0, and
// checks what reached it. UsbEngineTest ties together the emulator, its bus device and the port;
// faults are queued in the emulator before a job, and results come from the recorder's commands
// and the model's cards. In the engine tests scripted answers stand in for the operator, while
// UsbAlertTest adds an AlertRig, whose message servers answer when a test starts them and are
// absent when it does not.
class UsbEngineTest : public EnginePortTest {
protected:
    UsbEngineTest() : EnginePortTest(false) {}
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test prints to a device
        // that is not on the bus.
        ASSERT_TRUE(device_.Attach());
        PortProperty property = {};
        property.usbAdapter = 0;
        property.usbTarget = 0;
        AddPrinterPort(property);
        model().SetRibbonKind(5);
    }
    qvemu::PrinterModel& model() { return emulator_.model(); }
    EngineRig Rig()
    {
        // The lambda holds this fixture's pointer, so the rig must not be kept beyond the test
        // that asked for it.
        return {emulator_, errors(), [this](const CardStream& stream) { return Print(stream); }};
    }
    qvemu::Recorder& recorder() { return emulator_.recorder(); }

    // Declared before device_, which is constructed with it; members are destroyed in reverse, so
    // the device goes first.
    qvemu::Emulator emulator_;
    qvemu::UsbBusDevice device_{emulator_, qvemu::PrinterIdentity(0)};
};

// Builds the expected owner record without the monitor's own builder. The user has 16 characters
// from byte 0 and the document 32 from byte 32, low byte first, with the rest zero: the "M" of
// "Member card" puts 0x4D in byte 32 and 0 in byte 33.
std::vector<BYTE> OwnerBytes(const std::u16string& user, const std::u16string& document)
{
    std::vector<BYTE> record(96, 0);
    for (size_t i = 0; i < user.size() && i < 16; ++i) record[2 * i] = BYTE(user[i]), record[2 * i + 1] = BYTE(user[i] >> 8);
    for (size_t i = 0; i < document.size() && i < 32; ++i)
        record[32 + 2 * i] = BYTE(document[i]), record[33 + 2 * i] = BYTE(document[i] >> 8);
    return record;
}

TEST_F(UsbEngineTest, OneSidedColourCard)
{
    CardStream s;
    s.JobHeader(1, 16).Settings({{70, 3}, {200, 1}, {73, 9}}).Colour().Plane(JR_PLANE_K).PageEnd().JobEnd();
    ASSERT_TRUE(Print(s, u"Member card"));
    std::vector<qvemu::RecordedCommand> commands = CardCommands(recorder());
    // The owner is written twice, at the job's start and at its end; the checks below look for the
    // real names in the first and zeros in the last.
    EXPECT_EQ(StepNames(commands), (Steps{"property", "owner", "status", "property", "settings", "load", "image",
                                          "image", "image", "image", "print", "retransfer+eject", "owner"}));
    WCHAR user[257];
    DWORD chars = 257;
    ASSERT_TRUE(GetUserNameW(user, &chars));
    EXPECT_EQ(commands[1].data, OwnerBytes(user, u"Member card"));
    EXPECT_EQ(commands.back().data, std::vector<BYTE>(96, 0));
    // Codes 70 and 200 fill bytes 11 and 14; code 73 has no place in the page, so its 9 is absent.
    const std::vector<BYTE> page = {0x2B, 0x16, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xFF, 0xFF,
                                    0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(commands[4].data, page);

    std::vector<qvemu::RecordedPlane> planes = recorder().Planes();
    ASSERT_EQ(planes.size(), 4u);
    // The planes keep the order of the stream but carry USB numbers: the three colours arrive as
    // 3, 2, 1 and the K plane as 0.
    const BYTE types[] = {3, 2, 1, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(planes[i].plane, types[i]);
        EXPECT_EQ(planes[i].data.size(), kPlaneBytes);
    }
    std::vector<qvemu::CardRecord> cards = model().Cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].ejected);
    ASSERT_EQ(cards[0].front.size(), 1u);
    EXPECT_EQ(cards[0].front[0].planes, 3);
    EXPECT_TRUE(cards[0].back.empty());
}

// The two lists equal the first two steps and the last step of the one-sided card above.
TEST_F(UsbEngineTest, CardShapes) { RunCardShapes(Rig(), {"property", "owner"}, {"owner"}); }

// Each fault case runs as a test of its own with a fresh emulator, so a leftover fault cannot
// reach the next case.
class UsbFaultTest : public UsbEngineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UsbFaultTest, EndsInARetryOrAnHonestFailure) { RunFaultCase(Rig(), GetParam()); }

// Named by index, because GoogleTest accepts only letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(Faults, UsbFaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::to_string(info.index); });

TEST_F(UsbEngineTest, JobStartWithoutAPrinter)
{
    device_.Detach();
    // The answers are used in order: the first failed check is retried and the second ends the
    // job, hence two equal reports but a single end notice.
    errors().answers = {kAnswerRetry, kAnswerDeleted};
    EXPECT_FALSE(Print(FaultedCard()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
    EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextJob, kCodePrinterNotFound},
                                                            {kContextJob, kCodePrinterNotFound}}));
    EXPECT_EQ(plugIns().endCodes, std::vector<EngineCode>{kCodePrinterNotFound});

    // Back on the bus, a busy owner write is written again until the printer takes it.
    ASSERT_TRUE(device_.Attach());
    qvemu::PrinterFault busy{qvemu::PrinterFaultKind::Busy};
    busy.step = qvemu::CardStep::OwnerWrite;
    busy.count = 3;
    emulator_.cardFaults().Add(busy);
    // Clears the reports and answers of the first job, so the empty list checked below speaks for
    // the second job alone.
    errors() = ScriptedErrors();
    EXPECT_TRUE(Print(FaultedCard()));
    EXPECT_TRUE(errors().reports.empty());
    // Three busy writes, the one the printer takes, and the blank record at the end make five. The
    // first job adds none, since it never got past the connection check.
    EXPECT_EQ(recorder().Commands(qvemu::CardStep::OwnerWrite).size(), 3u + 2u);
}

PMTEST_SHARED_ENGINE_CASES(UsbEngineTest)


class UsbAlertTest : public UsbEngineTest {
protected:
    void SetUp() override
    {
        // The port must exist before the rig is made, because the rig is tied to it by name.
        UsbEngineTest::SetUp();
        alerts_ = std::make_unique<AlertRig>(u"QV1:");
    }
    void TearDown() override { alerts_.reset(); }
    void StartServers(const std::map<std::string, std::string>& script) { alerts_->StartServers(script); }
    BOOL PrintJob(const CardStream& stream) { return alerts_->PrintJob(port_, stream); }
    bool JobDeleted() const { return alerts_->JobDeleted(); }
    std::vector<std::string> LinesOf(const std::string& prefix) const { return alerts_->ServerLines(prefix); }
    // With persistent set the fault stays for every later attempt, in spite of the method's name.
    void InjectOnce(qvemu::CardStep step, qvemu::Sense sense, bool persistent = false)
    {
        qvemu::PrinterFault fault{qvemu::PrinterFaultKind::Error};
        fault.step = step;
        fault.sense = sense;
        fault.persistent = persistent;
        emulator_.cardFaults().Add(fault);
    }

    std::unique_ptr<AlertRig> alerts_;
};

TEST_F(UsbAlertTest, RibbonOutIsAskedAndRetriedOnceReplaced)
{
    // The server answers 1, retry, at its second poll. That makes three alert lines: one of kind 1
    // that shows the question and two of kind 2 that poll it.
    StartServers({{"QV_ALERT_ANSWER", "1"}, {"QV_ALERT_POLLS", "2"}});
    InjectOnce(qvemu::CardStep::PrintOnFilm, qvemu::senses::kRibbonOut);
    ASSERT_TRUE(PrintJob(FaultedCard()));
    EXPECT_EQ(model().Cards().size(), 1u);
    EXPECT_FALSE(JobDeleted());
    // Waits until the server has logged its answer, so the lines are counted after the last poll.
    alerts_->servers().WaitForLine("ANSWERED");
    std::vector<std::string> alerts = LinesOf("ALERT ");
    ASSERT_EQ(alerts.size(), 3u) << "shown, then polled until the second poll answers";
    EXPECT_EQ(alerts[0], "ALERT WBF_QV-4100U kind=1 type=-1 adapter=0 target=0 address=00000000 "
                         "printer=[Printer\t: QV-4100] status=[Status\t: 0x0142B200] text=[Ink ribbon has run out.]");
    EXPECT_EQ(alerts[2].substr(0, 33), "ALERT WBF_QV-4100U kind=2 type=-1");
    WCHAR user[257];
    DWORD chars = 257;
    ASSERT_TRUE(GetUserNameW(user, &chars));
    EXPECT_FALSE(alerts_->service().WaitForLine("RELAY WBF_QV-4100U length=1556 status=0 user=" + qv::Utf8FromUtf16(user)).empty())
        << "the question goes to the job's owner";
    EXPECT_EQ(QvGetPortStatus(u"QV1:").status, 0u) << "the answer clears the port status";
}

TEST_F(UsbAlertTest, CancelDeletesTheJob)
{
    // Answer 0 cancels: with the same fault as above, the print call fails and the job is deleted
    // instead of being retried.
    StartServers({{"QV_ALERT_ANSWER", "0"}});
    InjectOnce(qvemu::CardStep::PrintOnFilm, qvemu::senses::kRibbonOut);
    EXPECT_FALSE(PrintJob(FaultedCard()));
    EXPECT_TRUE(JobDeleted());
}

TEST_F(UsbAlertTest, ConditionThatClearsWithdrawsTheQuestion)
{
    // The door is open when the card is loaded, shut when the printer is asked again.
    StartServers({{"QV_ALERT_ANSWER", "never"}});
    InjectOnce(qvemu::CardStep::Load, qvemu::senses::kDoorOpen);
    ASSERT_TRUE(PrintJob(FaultedCard()));
    std::vector<std::string> alerts = LinesOf("ALERT ");
    // A lower limit, since the number of polls depends on timing: at least the question, one poll
    // and the withdrawal, which is the last line and has kind 3.
    ASSERT_GE(alerts.size(), 3u);
    EXPECT_EQ(alerts[0].substr(0, 32), "ALERT WBF_QV-4100U kind=1 type=2");
    EXPECT_EQ(alerts.back().substr(0, 32), "ALERT WBF_QV-4100U kind=3 type=2");
    EXPECT_FALSE(JobDeleted());
}

TEST_F(UsbAlertTest, WithoutAMessageServerTheJobEndsWithinTheBound)
{
    // Ink ribbon out for good, and nobody to ask: the fault shows as the port status while the
    // step is retried a few times; then the job ends with it.
    InjectOnce(qvemu::CardStep::PrintOnFilm, qvemu::senses::kRibbonOut, true);
    // Both flags are shared with the watcher thread, so they are atomic.
    std::atomic<bool> done{false}, shown{false};
    // A look every few milliseconds sees the fault during the pauses between the retries.
    std::thread watcher([&] {
        // The loop also ends on done, so the join below cannot hang when the status never appears.
        while (!done && !shown) {
            if (QvGetPortStatus(u"QV1:").status == PORT_STATUS_NO_TONER) shown = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_FALSE(PrintJob(FaultedCard()));
    // Has to be set before the join, or a watcher that saw nothing would run for ever.
    done = true;
    watcher.join();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(JobDeleted());
    // The first attempt plus the allowed retries; no servers were started, so no answer could add
    // another.
    EXPECT_EQ(recorder().Commands(qvemu::CardStep::PrintOnFilm).size(), 1u + kPmNoServerRetries);
}

TEST_F(UsbAlertTest, WithoutAMessageServerAConditionThatClearsByItselfIsWaitedFor)
{
    // The door stays open: a condition a person clears at the printer, waited for the whole limit.
    InjectOnce(qvemu::CardStep::Load, qvemu::senses::kDoorOpen, true);
    // Ticks are unsigned, so the difference taken below stays right even if the counter wraps
    // during the wait.
    DWORD start = GetTickCount();
    EXPECT_FALSE(PrintJob(FaultedCard()));
    EXPECT_GE(GetTickCount() - start, kPmAlertAnswerLimitMs);
    EXPECT_TRUE(JobDeleted());
    size_t statusCalls = 0;
    for (const QvSpoolerCall& call : QvSpoolerCalls()) statusCalls += call.call == u"SetPort" ? 1 : 0;
    // Allows two port status calls for each pause that fits in the limit, plus one more round. If
    // the limit were ten pauses long, the ceiling would be 2 * (10 + 1) = 22.
    EXPECT_LE(statusCalls, 2 * (kPmAlertAnswerLimitMs / kPmNoServerPauseMs + 1)) << "no tight retry loop";
}

}  // namespace
}  // namespace pmtest
