// One spooler per system root, tried with programs in processes of their own: a job one program
// queued is listed, changed and told about in another; programs printing on one printer at once
// take the port one job after the other; a program killed while it prints leaves the port to the
// next job; another program's pause, resume, cancel, delete and restart hold at every stage of a
// job; and the installer's uninstall waits for another program's card.
//
// The programs are this test program run again (the child case below), with its role in the
// environment: "hold" starts a document on a printer and leaves it spooling, "print" renders a
// card on the installed printer, waits for the go-ahead and sends it to the printer's port. A run
// of qvprint beside them is a program of the root like theirs.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ceiling.h"
#include "child_process.h"
#include "install.h"
#include "jvrt.h"
#include "ports.h"
#include "printer.h"
#include "printer_fixture.h"
#include "qvplat/sysroot.h"
#include "qvspooler.h"
#include "qvspooljobs.h"
#include "qvutf16.h"
#include "render.h"
#include "service.h"
#include "sysroot_fixture.h"
#include "winspool.h"

namespace {

namespace fs = std::filesystem;

constexpr char kProgram[] = "e2e_shared_spooler_test";
constexpr char kRole[] = "QV_SPOOLER_CHILD";
constexpr char kPrinterVariable[] = "QV_SPOOLER_PRINTER";
constexpr char kSidesVariable[] = "QV_SPOOLER_SIDES";
constexpr char kEarlyVariable[] = "QV_SPOOLER_EARLY";
constexpr char kCopiesVariable[] = "QV_SPOOLER_COPIES";
constexpr char16_t kHeldDocument[] = u"held card";
// The installer's text when a printer it would delete has a job.
constexpr char16_t kPrintingText[] = u"It includes the printing printer.\nDelete the printer after finishing the printing.";
// Bounds of the waits, in real seconds, far above what a loaded machine needs: a card renders
// and prints in a few seconds. The next job on a port a killed program held starts once the
// system has closed that program's files: the spooler looks for the port's turn every 10 ms.
constexpr double kRenderBound = 300;
constexpr double kPrintBound = 300;

std::string GoFile() { return std::string(std::getenv("QV_SYSROOT")) + "/go"; }

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool StopAsked()
{
    return fs::exists(std::string(std::getenv("QV_SYSROOT")) + "/c/QvTest/stop." + std::to_string(getpid()));
}

// ---- the child programs --------------------------------------------------------------------------

// A document started on the printer and left spooling; when asked to stop, it tells the job's
// status as its own spooler shows it, and its handle closes.
void HoldJob()
{
    std::u16string printer = qv::Utf16FromUtf8(std::getenv(kPrinterVariable));
    HANDLE handle = nullptr;
    ASSERT_TRUE(OpenPrinterW(printer.data(), &handle, nullptr));
    std::u16string document = kHeldDocument;
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    const DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(job, 0u);
    BYTE bytes[16] = {};
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(handle, bytes, sizeof bytes, &written));
    Say("job " + std::to_string(job));
    while (!StopAsked()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    JOB_INFO_1W jobInfo[8] = {};
    DWORD needed = 0;
    ASSERT_TRUE(GetJobW(handle, job, 1, reinterpret_cast<LPBYTE>(jobInfo), sizeof jobInfo, &needed));
    Say("status " + std::to_string(jobInfo[0].Status));
    ClosePrinter(handle);
}

// A card on the installed printer: rendered into the spooler, then sent to the printer's port once
// the go-ahead file is there; its outcome is told. With kEarlyVariable set, the port job starts as
// the job does, as a spooler that prints while it spools starts it, and the drawing waits for the
// go-ahead: the job prints for as long as the case wants.
void PrintCard()
{
    qvprint::CardSettings card;
    const char* sides = std::getenv(kSidesVariable);
    card.twoSided = sides != nullptr && std::string(sides) == "2";
    if (const char* copies = std::getenv(kCopiesVariable)) card.copies = static_cast<DWORD>(std::strtoul(copies, nullptr, 10));
    const bool early = std::getenv(kEarlyVariable) != nullptr;
    const std::u16string port = qvprint::PrinterPort(qvprint::kPrinterName);
    DWORD result = ERROR_GEN_FAILURE;
    const auto send = [&](DWORD jobId) {
        result = QvSendSpooledJobToPort(port, qvprint::kPrinterName, jobId, u"card", {65536});
    };
    const auto waitForGo = [] {
        while (!fs::exists(GoFile())) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    std::thread portJob;
    DWORD startedJob = 0;
    const auto started = [&](DWORD jobId) {
        if (!early) return;
        startedJob = jobId;
        portJob = std::thread(send, jobId);
        Say("started " + std::to_string(jobId));
        waitForGo();
    };
    qvprint::RenderedJob job;
    std::string error;
    const bool rendered = qvprint::RenderCard(qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25GD.dll"), card, nullptr,
                                              nullptr, started, job, error);
    if (portJob.joinable()) portJob.join();
    // A job deleted while it is drawn fails the drawing; its port job's end is what the program
    // is told.
    if (!rendered && early) return Say("outcome " + std::to_string(startedJob) + " " + std::to_string(result));
    ASSERT_TRUE(rendered) << error;
    if (!early) {
        Say("spooled " + std::to_string(job.jobId));
        waitForGo();
        send(job.jobId);
    }
    Say("outcome " + std::to_string(job.jobId) + " " + std::to_string(result));
}

TEST(SpoolerChild, Runs)
{
    const char* role = std::getenv(kRole);
    if (role == nullptr) GTEST_SKIP() << "a program the other cases start";
    if (std::string(role) == "hold") HoldJob();
    if (std::string(role) == "print") PrintCard();
}

// ---- the cases' side -----------------------------------------------------------------------------

std::unique_ptr<qvtest::ChildProcess> StartChild(const std::string& role, std::map<std::string, std::string> environment)
{
    environment[kRole] = role;
    return std::make_unique<qvtest::ChildProcess>(kProgram, std::vector<std::string>{"--gtest_filter=SpoolerChild.Runs"},
                                                  environment);
}

// The number after `prefix` in the child's line that starts with it; 0 when there is none.
DWORD Told(qvtest::ChildProcess& child, const std::string& prefix, double seconds)
{
    const std::string line = child.WaitForLine(prefix, seconds);
    return line.empty() ? 0 : static_cast<DWORD>(std::strtoul(line.c_str() + prefix.size(), nullptr, 10));
}

// The jobs queued on the printer of `handle`, as EnumJobsW lists them.
std::vector<std::pair<DWORD, DWORD>> Queued(HANDLE handle)
{
    DWORD needed = 0, count = 0;
    EnumJobsW(handle, 0, 100, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed + sizeof(JOB_INFO_1W));
    std::vector<std::pair<DWORD, DWORD>> jobs;
    if (!EnumJobsW(handle, 0, 100, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count)) return jobs;
    const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) jobs.emplace_back(info[i].JobId, info[i].Status);
    return jobs;
}

DWORD JobCount(HANDLE handle)
{
    DWORD needed = 0;
    GetPrinterW(handle, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed == 0 || !GetPrinterW(handle, 2, buffer.data(), needed, &needed)) return 0xFFFFFFFF;
    return reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->cJobs;
}

// A change handle on a printer's jobs, their status and document, with every record read kept
// in the order it came.
class JobWatch {
public:
    struct Record {
        DWORD job;
        WORD field;
        DWORD status;
        std::u16string document;
    };
    explicit JobWatch(const std::u16string& printer)
    {
        std::u16string name = printer;
        EXPECT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
        options_.Version = 2;
        options_.Count = 1;
        options_.pTypes = &type_;
        type_.Type = JOB_NOTIFY_TYPE;
        type_.Count = 2;
        type_.pFields = fields_;
        change_ = FindFirstPrinterChangeNotification(printer_, PRINTER_CHANGE_JOB, 0, &options_);
        EXPECT_NE(change_, INVALID_HANDLE_VALUE);
    }
    ~JobWatch()
    {
        if (change_ != INVALID_HANDLE_VALUE) FindClosePrinterChangeNotification(change_);
        if (printer_ != nullptr) ClosePrinter(printer_);
    }
    HANDLE Printer() const { return printer_; }
    // Reads what has come until `done` holds over the records so far, at most `seconds`.
    template <typename Done>
    bool WaitFor(Done done, double seconds = 120)
    {
        const auto giveUp = qvtest::GiveUpAfter(seconds);
        while (!done(records_)) {
            if (std::chrono::steady_clock::now() >= giveUp) return false;
            if (WaitForSingleObject(change_, 100) != WAIT_OBJECT_0) continue;
            DWORD changes = 0;
            PPRINTER_NOTIFY_INFO info = nullptr;
            if (!FindNextPrinterChangeNotification(change_, &changes, nullptr, reinterpret_cast<LPVOID*>(&info)))
                return false;
            EXPECT_FALSE(info != nullptr && (info->Flags & PRINTER_NOTIFY_INFO_DISCARDED) != 0) << "records lost";
            for (DWORD i = 0; info != nullptr && i < info->Count; ++i) {
                const PRINTER_NOTIFY_INFO_DATA& data = info->aData[i];
                Record record{data.Id, data.Field, 0, {}};
                if (data.Field == JOB_NOTIFY_FIELD_STATUS) record.status = data.NotifyData.adwData[0];
                if (data.Field == JOB_NOTIFY_FIELD_DOCUMENT && data.NotifyData.Data.pBuf != nullptr)
                    record.document = static_cast<const char16_t*>(data.NotifyData.Data.pBuf);
                records_.push_back(record);
            }
            FreePrinterNotifyInfo(info);
        }
        return true;
    }
    const std::vector<Record>& Records() const { return records_; }

private:
    HANDLE printer_ = nullptr;
    HANDLE change_ = INVALID_HANDLE_VALUE;
    WORD fields_[2] = {JOB_NOTIFY_FIELD_STATUS, JOB_NOTIFY_FIELD_DOCUMENT};
    PRINTER_NOTIFY_OPTIONS_TYPE type_ = {};
    PRINTER_NOTIFY_OPTIONS options_ = {};
    std::vector<Record> records_;
};

bool HasStatus(const std::vector<JobWatch::Record>& records, DWORD job, DWORD bits)
{
    return std::any_of(records.begin(), records.end(), [&](const JobWatch::Record& r) {
        return r.job == job && r.field == JOB_NOTIFY_FIELD_STATUS && (r.status & bits) == bits;
    });
}

// The job whose status first showed it printing; 0 when none did.
DWORD FirstPrinting(const std::vector<JobWatch::Record>& records)
{
    for (const JobWatch::Record& r : records)
        if (r.field == JOB_NOTIFY_FIELD_STATUS && (r.status & JOB_STATUS_PRINTING) != 0) return r.job;
    return 0;
}

// Whether two jobs ever showed printing at once, by the statuses in the order they were told.
bool PrintedTogether(const std::vector<JobWatch::Record>& records)
{
    std::map<DWORD, bool> printing;
    for (const JobWatch::Record& r : records) {
        if (r.field != JOB_NOTIFY_FIELD_STATUS) continue;
        printing[r.job] = (r.status & JOB_STATUS_PRINTING) != 0 && (r.status & JOB_STATUS_DELETED) == 0;
        if (std::count_if(printing.begin(), printing.end(), [](const auto& p) { return p.second; }) > 1) return true;
    }
    return false;
}

// A job queued by one program is another's to list, count, control and hear about; it goes when
// its program closes it, and when its program dies.
TEST(SharedSpoolerJobs, AnotherProgramsJobIsListedControlledAndTold)
{
    qvtest::TempSysRoot root;
    ASSERT_TRUE(qvtest::AddTestPrinter({}));
    const std::u16string printer = qvtest::TestPrinter().name;
    JobWatch watch(printer);
    const std::map<std::string, std::string> environment = {{kPrinterVariable, qv::Utf8FromUtf16(printer)}};

    auto holder = StartChild("hold", environment);
    const DWORD job = Told(*holder, "job ", 60);
    ASSERT_NE(job, 0u) << "the holding program did not start its job";
    std::vector<std::pair<DWORD, DWORD>> queued = Queued(watch.Printer());
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].first, job);
    EXPECT_NE(queued[0].second & JOB_STATUS_SPOOLING, 0u);
    EXPECT_EQ(JobCount(watch.Printer()), 1u);
    EXPECT_TRUE(watch.WaitFor([job](const std::vector<JobWatch::Record>& records) {
        return std::any_of(records.begin(), records.end(),
                           [job](const JobWatch::Record& r) { return r.job == job && r.document == kHeldDocument; });
    })) << "no notice of the other program's job";

    // Paused here, paused there; the job goes with its program's handle.
    EXPECT_TRUE(SetJobW(watch.Printer(), job, 0, nullptr, JOB_CONTROL_PAUSE));
    EXPECT_EQ(holder->Stop(60), 0);
    const DWORD status = Told(*holder, "status ", 0);
    EXPECT_NE(status & JOB_STATUS_PAUSED, 0u) << "the holding program's spooler shows " << status;
    EXPECT_TRUE(Queued(watch.Printer()).empty());
    EXPECT_EQ(JobCount(watch.Printer()), 0u);
    EXPECT_TRUE(watch.WaitFor([job](const auto& records) { return HasStatus(records, job, JOB_STATUS_DELETED); }));

    // A program killed while its job spools leaves no job behind.
    auto killed = StartChild("hold", environment);
    const DWORD orphan = Told(*killed, "job ", 60);
    ASSERT_NE(orphan, 0u);
    EXPECT_NE(orphan, job) << "one root, one numbering of jobs";
    ASSERT_EQ(Queued(watch.Printer()).size(), 1u);
    killed->Kill();
    EXPECT_TRUE(Queued(watch.Printer()).empty());
    EXPECT_EQ(JobCount(watch.Printer()), 0u);
    EXPECT_TRUE(watch.WaitFor([orphan](const auto& records) { return HasStatus(records, orphan, JOB_STATUS_DELETED); }));
}

// Programs printing through the installed driver package on an emulated printer.
class SharedSpooler : public qvtest::SysRootTest {
protected:
    void Install(bool network)
    {
        std::string error;
        installation_.network = network;
        if (network) {
            ASSERT_TRUE(qvprint::MovePrinterPorts(error)) << error;
            installation_.address[0] = 127;
            installation_.address[3] = 1;
        }
        ASSERT_TRUE(qvprint::InstallPackage(qvtest::BinDir(), installation_, error)) << error;
        record_ = root_.Path() + "/record";
    }
    void TearDown() override { printer_.Stop(); }
    void StartPrinter(const std::vector<std::string>& faults = {})
    {
        printer_.Stop();
        std::error_code ignored;
        fs::remove_all(record_, ignored);
        fs::create_directories(record_);
        std::string error;
        ASSERT_TRUE(printer_.Start(qvtest::BinDir(), installation_.network, record_, faults, nullptr, error)) << error;
    }
    // A printing program with its card spooled; its job's id in `job`.
    std::unique_ptr<qvtest::ChildProcess> Spooled(DWORD& job, bool twoSided = false, int copies = 1)
    {
        auto child = StartChild("print", {{kSidesVariable, twoSided ? "2" : "1"}, {kCopiesVariable, std::to_string(copies)}});
        job = Told(*child, "spooled ", kRenderBound);
        EXPECT_NE(job, 0u) << "the printing program did not spool its card";
        return child;
    }
    // A printing program whose card's job has started on the port and waits for the go-ahead
    // to be drawn further.
    std::unique_ptr<qvtest::ChildProcess> Started(DWORD& job, int copies = 1)
    {
        auto child = StartChild("print", {{kEarlyVariable, "1"}, {kCopiesVariable, std::to_string(copies)}});
        job = Told(*child, "started ", kRenderBound);
        EXPECT_NE(job, 0u) << "the printing program did not start its card";
        return child;
    }
    void Go() { std::ofstream(GoFile()).put('\n'); }
    // The printer (USB) keeps every command waiting while the hold is on; a test lets it take
    // commands until it has answered one of a card step, where the printer itself holds again.
    void HoldReplies() { printer_.HoldRepliesWhile(root_.Path() + "/hold"); }
    void Hold(bool on)
    {
        const std::string file = root_.Path() + "/hold";
        if (on)
            std::ofstream(file).put('\n');
        else
            fs::remove(file);
    }
    bool Holding() const { return fs::exists(root_.Path() + "/hold.held"); }
    bool LetThroughStep(const std::string& step)
    {
        const std::string after = root_.Path() + "/hold.after";
        std::ofstream(after) << step << '\n';
        Hold(false);
        // Once the step has been taken the printer holds the next command.
        return qvtest::WaitFor([&] { return !fs::exists(after) && Holding(); }, kPrintBound);
    }
    // The cards the printer ejected printed.
    size_t PrintedCards() const
    {
        size_t printed = 0;
        for (const qvprint::PrinterCard& card : printer_.Cards())
            printed += card.ejected && !card.front.empty() ? 1 : 0;
        return printed;
    }
    std::u16string Uninstall()
    {
        std::u16string outcome;
        std::string error;
        EXPECT_TRUE(qvprint::RunSetupWizard(qvprint::SetupDiskFolder(qvtest::BinDir()), 0,
                                            qvprint::UninstallAnswers(qvprint::kModelName), outcome, error))
            << error;
        return outcome;
    }

    qvprint::Installation installation_;
    qvprint::EmulatedPrinter printer_;
    std::string record_;
};

// The user at the terminal who has not answered yet: the port monitors' questions reach the
// monitor service's message server of the USB printer, and every look for an answer finds none.
class UnansweredQuestions {
public:
    ~UnansweredQuestions()
    {
        if (server_ != nullptr) RtjvCloseServer(server_);
        service_.Stop();
    }
    bool Open(std::string& error)
    {
        if (!service_.Start(qvtest::BinDir(), error)) return false;
        server_ = RtjvInitServerW(u"WBF_QV-4100U");
        if (server_ == nullptr) {
            error = "no message server (error " + std::to_string(RtjvGetLastError()) + ")";
            return false;
        }
        return RtjvSetMessageCallback(server_, &OnMessage, reinterpret_cast<ULONG_PTR>(this)) != FALSE;
    }
    bool Asked() const { return asked_.load(); }

private:
    static void WINAPI OnMessage(RtjvServer* server, RtjvMessage* message, ULONG_PTR value, const void* payload,
                                 DWORD length)
    {
        // The first byte of an alert tells a question (1) from a look for its answer or a withdrawal.
        if (length != 0 && static_cast<const BYTE*>(payload)[0] == 1) reinterpret_cast<UnansweredQuestions*>(value)->asked_ = true;
        const DWORD notAnswered[2] = {0, 0};
        RtjvResponseMessage(server, message, notAnswered, sizeof notAnswered);
        RtjvCloseMessage(server, message);
    }

    qvprint::MonitorService service_;
    RtjvServer* server_ = nullptr;
    std::atomic<bool> asked_{false};
};

class TwoPrograms : public SharedSpooler, public ::testing::WithParamInterface<bool> {};

// Two programs print on one printer at once: the port takes one job after the other, the second
// waiting in the queue meanwhile; every card prints once and each program hears its own outcome.
TEST_P(TwoPrograms, PrintOneJobAfterTheOther)
{
    ASSERT_NO_FATAL_FAILURE(Install(GetParam()));
    ASSERT_NO_FATAL_FAILURE(StartPrinter());
    JobWatch watch(qvprint::kPrinterName);
    DWORD jobs[2] = {};
    auto first = Spooled(jobs[0]);
    auto second = Spooled(jobs[1]);
    ASSERT_TRUE(jobs[0] != 0 && jobs[1] != 0 && jobs[0] != jobs[1]);
    EXPECT_EQ(Queued(watch.Printer()).size(), 2u);
    Go();
    EXPECT_EQ(Told(*first, "outcome " + std::to_string(jobs[0]) + " ", kPrintBound), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(Told(*second, "outcome " + std::to_string(jobs[1]) + " ", kPrintBound), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(first->WaitForLine("outcome", 0).empty());
    EXPECT_FALSE(second->WaitForLine("outcome", 0).empty());
    EXPECT_EQ(first->Stop(60), 0);
    EXPECT_EQ(second->Stop(60), 0);

    // The printer tells of a card as it leaves it, which may come after the job's end: it has
    // told all once it stopped.
    printer_.Stop();
    EXPECT_EQ(printer_.Cards().size(), 2u);
    EXPECT_EQ(PrintedCards(), 2u);
    // Each job printed, never both at once.
    EXPECT_TRUE(watch.WaitFor([&jobs](const auto& records) {
        return HasStatus(records, jobs[0], JOB_STATUS_DELETED) && HasStatus(records, jobs[1], JOB_STATUS_DELETED);
    }));
    EXPECT_TRUE(HasStatus(watch.Records(), jobs[0], JOB_STATUS_PRINTING));
    EXPECT_TRUE(HasStatus(watch.Records(), jobs[1], JOB_STATUS_PRINTING));
    EXPECT_FALSE(PrintedTogether(watch.Records()));
    EXPECT_TRUE(Queued(watch.Printer()).empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, TwoPrograms, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TcpIp" : "Usb"; });

// A program killed while its card prints holds the port no longer: the job waiting behind it
// prints, and the killed program's job leaves the queue.
TEST_F(SharedSpooler, AProgramKilledWhilePrintingLeavesThePortToTheNextJob)
{
    ASSERT_NO_FATAL_FAILURE(Install(false));
    ASSERT_NO_FATAL_FAILURE(StartPrinter());
    JobWatch watch(qvprint::kPrinterName);
    DWORD jobs[2] = {};
    std::unique_ptr<qvtest::ChildProcess> programs[2] = {Spooled(jobs[0]), Spooled(jobs[1])};
    ASSERT_TRUE(jobs[0] != 0 && jobs[1] != 0);
    Go();
    ASSERT_TRUE(watch.WaitFor([](const auto& records) { return FirstPrinting(records) != 0; }, kPrintBound));
    const int killed = FirstPrinting(watch.Records()) == jobs[0] ? 0 : 1, next = 1 - killed;
    // Killed once the printer has the job's first command.
    ASSERT_TRUE(qvtest::WaitFor([this] { return !printer_.Commands().empty(); }, kPrintBound));
    programs[killed]->Kill();

    EXPECT_EQ(Told(*programs[next], "outcome " + std::to_string(jobs[next]) + " ", kPrintBound), DWORD(ERROR_SUCCESS))
        << "the job after the killed one did not print";
    EXPECT_EQ(programs[next]->Stop(60), 0);
    printer_.Stop();
    EXPECT_GE(PrintedCards(), 1u);
    EXPECT_TRUE(printer_.Cards().back().ejected);
    EXPECT_TRUE(Queued(watch.Printer()).empty());
    EXPECT_TRUE(watch.WaitFor([&](const auto& records) { return HasStatus(records, jobs[killed], JOB_STATUS_DELETED); }));
}

// Another program controls the jobs waiting for the printer: a paused job does not print until it
// is resumed and the job behind it goes first; a cancelled one prints nothing, its program is told
// so and the watchers hear of one deletion. The printer's record counts the cards.
TEST_F(SharedSpooler, QueuedJobsObeyAnotherProgramsControls)
{
    ASSERT_NO_FATAL_FAILURE(Install(false));
    ASSERT_NO_FATAL_FAILURE(StartPrinter());
    JobWatch watch(qvprint::kPrinterName);
    DWORD jobs[3] = {};
    std::unique_ptr<qvtest::ChildProcess> programs[3] = {Spooled(jobs[0]), Spooled(jobs[1]), Spooled(jobs[2])};
    ASSERT_TRUE(jobs[0] != 0 && jobs[1] != 0 && jobs[2] != 0);
    ASSERT_TRUE(SetJobW(watch.Printer(), jobs[0], 0, nullptr, JOB_CONTROL_PAUSE));
    ASSERT_TRUE(SetJobW(watch.Printer(), jobs[2], 0, nullptr, JOB_CONTROL_CANCEL));
    Go();
    EXPECT_EQ(Told(*programs[2], "outcome " + std::to_string(jobs[2]) + " ", kPrintBound),
              DWORD(ERROR_PRINT_CANCELLED));
    EXPECT_EQ(Told(*programs[1], "outcome " + std::to_string(jobs[1]) + " ", kPrintBound), DWORD(ERROR_SUCCESS));
    // The paused job has not begun: it shows paused, and no card of it was made.
    EXPECT_TRUE(programs[0]->WaitForLine("outcome", 0).empty());
    std::vector<std::pair<DWORD, DWORD>> queued = Queued(watch.Printer());
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].first, jobs[0]);
    EXPECT_NE(queued[0].second & JOB_STATUS_PAUSED, 0u);
    EXPECT_EQ(queued[0].second & JOB_STATUS_PRINTING, 0u);
    ASSERT_TRUE(SetJobW(watch.Printer(), jobs[0], 0, nullptr, JOB_CONTROL_RESUME));
    EXPECT_EQ(Told(*programs[0], "outcome " + std::to_string(jobs[0]) + " ", kPrintBound), DWORD(ERROR_SUCCESS));
    for (auto& program : programs) EXPECT_EQ(program->Stop(60), 0);
    printer_.Stop();
    EXPECT_EQ(PrintedCards(), 2u);
    EXPECT_TRUE(Queued(watch.Printer()).empty());
    EXPECT_TRUE(watch.WaitFor([&jobs](const auto& records) {
        return std::all_of(jobs, jobs + 3, [&records](DWORD job) { return HasStatus(records, job, JOB_STATUS_DELETED); });
    }));
    EXPECT_EQ(std::count_if(watch.Records().begin(), watch.Records().end(),
                            [&jobs](const JobWatch::Record& r) {
                                return r.job == jobs[2] && r.field == JOB_NOTIFY_FIELD_STATUS &&
                                       (r.status & JOB_STATUS_DELETED) != 0;
                            }),
              1);
    EXPECT_FALSE(HasStatus(watch.Records(), jobs[2], JOB_STATUS_PRINTING));
    EXPECT_TRUE(HasStatus(watch.Records(), jobs[0], JOB_STATUS_PAUSED));
    EXPECT_FALSE(PrintedTogether(watch.Records()));
}

// ---- every stage x every control, on the installed printer -----------------------------------------

enum class Stage { Queued, Spooling, BeforeFirstByte, MidCard, BetweenCopies };

const char* StageName(Stage stage)
{
    switch (stage) {
    case Stage::Queued: return "queued";
    case Stage::Spooling: return "spooling";
    case Stage::BeforeFirstByte: return "before the first byte";
    case Stage::MidCard: return "mid-card";
    case Stage::BetweenCopies: return "between copies";
    }
    return "";
}

struct StageCase {
    Stage stage;
    DWORD control;
    const char* controlName;
    size_t cards;   // cards of the job that came out printed
    DWORD outcome;  // what its program is told
};

std::string Describe(const StageCase& c) { return std::string(StageName(c.stage)) + " x " + c.controlName; }

constexpr int kCopies = 2;

class StageControls : public SharedSpooler, public ::testing::WithParamInterface<StageCase> {};

// A two-copy job controlled by another program at each stage of its life: paused, it sends
// nothing more after the card under way until it is resumed; cancelled or deleted, it starts no
// further card and the card under way never comes out as printed, its program is told
// ERROR_PRINT_CANCELLED and the watchers one deletion; restarted, it prints again from its first
// card. The printer's record counts the cards.
TEST_P(StageControls, TheJobObeysItsControl)
{
    const StageCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Install(false));
    HoldReplies();
    ASSERT_NO_FATAL_FAILURE(StartPrinter());
    JobWatch watch(qvprint::kPrinterName);
    DWORD job = 0, blockerJob = 0;
    std::unique_ptr<qvtest::ChildProcess> program, blocker;
    if (c.stage == Stage::Queued) {
        // Another program's card holds the port from before the job came, its printer kept
        // waiting.
        blocker = Started(blockerJob);
        program = Spooled(job, false, kCopies);
        Hold(true);
        Go();
        ASSERT_TRUE(qvtest::WaitFor([this] { return Holding(); }, kPrintBound));
    } else if (c.stage == Stage::Spooling) {
        program = Started(job, kCopies);
    } else {
        program = Spooled(job, false, kCopies);
        Hold(true);
        Go();
        ASSERT_TRUE(qvtest::WaitFor([this] { return Holding(); }, kPrintBound));
        if (c.stage == Stage::MidCard || c.stage == Stage::BetweenCopies) {
            ASSERT_TRUE(LetThroughStep("image"));
        }
        if (c.stage == Stage::BetweenCopies) {
            // Paused during the first card, the job stops after it: the next card waits for the
            // control.
            ASSERT_TRUE(SetJobW(watch.Printer(), job, 0, nullptr, JOB_CONTROL_PAUSE));
            Hold(false);
            ASSERT_TRUE(qvtest::WaitFor([this] { return !printer_.Cards().empty(); }, kPrintBound));
            Hold(true);
        }
    }
    ASSERT_NE(job, 0u);
    const bool pause = c.control == JOB_CONTROL_PAUSE;
    if (!(pause && c.stage == Stage::BetweenCopies)) {
        EXPECT_TRUE(SetJobW(watch.Printer(), job, 0, nullptr, c.control)) << GetLastError();
    }
    // Restarted while paused, it stays paused until it is resumed.
    if (c.stage == Stage::BetweenCopies && c.control == JOB_CONTROL_RESTART) {
        EXPECT_TRUE(SetJobW(watch.Printer(), job, 0, nullptr, JOB_CONTROL_RESUME)) << GetLastError();
    }
    Hold(false);
    Go();
    if (blocker) {
        EXPECT_EQ(Told(*blocker, "outcome " + std::to_string(blockerJob) + " ", kPrintBound), DWORD(ERROR_SUCCESS));
        EXPECT_FALSE(blocker->WaitForLine("outcome", 0).empty()) << "the job holding the port did not end";
    }
    if (pause) {
        // Paused, the job sends nothing more after the card under way: no card of it begins
        // while it shows paused.
        uint32_t under = 0;
        for (const qvprint::PrinterCommand& command : printer_.Commands()) under = std::max(under, command.card);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::vector<std::pair<DWORD, DWORD>> queued = Queued(watch.Printer());
        const auto it = std::find_if(queued.begin(), queued.end(), [job](const auto& q) { return q.first == job; });
        EXPECT_TRUE(it != queued.end() && (it->second & JOB_STATUS_PAUSED) != 0) << "the job left paused";
        const std::vector<qvprint::PrinterCommand> commands = printer_.Commands();
        const size_t later = static_cast<size_t>(std::count_if(commands.begin(), commands.end(), [&](const qvprint::PrinterCommand& command) {
            return command.card > under && command.step == "image";
        }));
        EXPECT_EQ(later, 0u) << "a paused job began another card";
        EXPECT_TRUE(program->WaitForLine("outcome", 0).empty()) << "a paused job ended";
        EXPECT_TRUE(SetJobW(watch.Printer(), job, 0, nullptr, JOB_CONTROL_RESUME)) << GetLastError();
    }
    const DWORD outcome = Told(*program, "outcome " + std::to_string(job) + " ", kPrintBound);
    const bool told = !program->WaitForLine("outcome", 0).empty();
    EXPECT_TRUE(told) << "the program was told nothing";
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(program->Stop(60), 0);
    if (blocker) {
        EXPECT_EQ(blocker->Stop(60), 0);
    }
    printer_.Stop();
    size_t cards = 0;
    for (const qvprint::PrinterCard& card : printer_.Cards()) cards += card.Printed(false) ? 1 : 0;
    if (blocker) --cards;
    EXPECT_EQ(cards, c.cards);
    EXPECT_TRUE(watch.WaitFor([job](const auto& records) { return HasStatus(records, job, JOB_STATUS_DELETED); }));
    const size_t deletions = static_cast<size_t>(std::count_if(watch.Records().begin(), watch.Records().end(), [job](const JobWatch::Record& r) {
        return r.job == job && r.field == JOB_NOTIFY_FIELD_STATUS && (r.status & JOB_STATUS_DELETED) != 0;
    }));
    EXPECT_EQ(deletions, 1u);
    if (pause) {
        EXPECT_TRUE(HasStatus(watch.Records(), job, JOB_STATUS_PAUSED));
    }
    EXPECT_TRUE(Queued(watch.Printer()).empty());
    Say("| " + Describe(c) + " | " + std::to_string(cards) + " | " + (told ? std::to_string(outcome) : "none") + " | " +
        std::to_string(deletions) + " deletion(s)" + (HasStatus(watch.Records(), job, JOB_STATUS_PAUSED) ? ", paused" : "") + " |");
}

std::vector<StageCase> StageCases()
{
    std::vector<StageCase> cases;
    for (Stage stage : {Stage::Queued, Stage::Spooling, Stage::BeforeFirstByte, Stage::MidCard, Stage::BetweenCopies}) {
        // Cards out before the control came: the first, between the copies.
        const size_t made = stage == Stage::BetweenCopies ? 1 : 0;
        cases.push_back({stage, JOB_CONTROL_PAUSE, "pause, resume", kCopies, ERROR_SUCCESS});
        cases.push_back({stage, JOB_CONTROL_CANCEL, "cancel", made, ERROR_PRINT_CANCELLED});
        cases.push_back({stage, JOB_CONTROL_DELETE, "delete", made, ERROR_PRINT_CANCELLED});
        cases.push_back({stage, JOB_CONTROL_RESTART, "restart", made + kCopies, ERROR_SUCCESS});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Controls, StageControls, ::testing::ValuesIn(StageCases()), [](const auto& info) {
    std::string name = Describe(info.param);
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// A qvprint run beside a program that prints on the root's printer: the run's own emulated
// printer serves the run's job alone. The program's card, whose job holds the port while the run
// starts its printer, goes to the program's printer; the run reports its one card; and the
// program's printer is still there for the next card once the run has ended.
TEST_F(SharedSpooler, AQvprintRunBesideAProgramPrintsOnlyItsOwnCard)
{
    ASSERT_NO_FATAL_FAILURE(Install(false));
    ASSERT_NO_FATAL_FAILURE(StartPrinter());
    JobWatch watch(qvprint::kPrinterName);
    DWORD first = 0;
    auto program = Started(first);
    const std::string out = root_.Path() + "/qvprint-out";
    qvtest::ChildProcess run("qvprint", {"--root", root_.Path(), "--sides", "1", "--out", out});
    // The run's job waits behind the program's, its printer started.
    ASSERT_TRUE(qvtest::WaitFor([&] { return Queued(watch.Printer()).size() == 2; }, kRenderBound));
    ASSERT_FALSE(run.WaitForLine("printer  ", kRenderBound).empty());
    // A wait behind another program is said, not silent.
    EXPECT_FALSE(run.WaitForLine("waiting: the printer is printing another program's job on this root", kRenderBound).empty());
    Go();
    EXPECT_EQ(Told(*program, "outcome " + std::to_string(first) + " ", kPrintBound), DWORD(ERROR_SUCCESS));
    const std::string summary = run.WaitForLine("summary  ", kPrintBound);
    EXPECT_EQ(run.Stop(kPrintBound), 0);
    EXPECT_NE(summary.find("; 1 card printed"), std::string::npos) << summary;
    std::ifstream reportFile(out + "/report.json");
    const nlohmann::json report = nlohmann::json::parse(reportFile, nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["result"]["cardsPrinted"], 1);
    EXPECT_EQ(report["cards"].size(), 1u) << "the printer's record holds another program's card";

    // A program that prints after the run finds its printer where it was.
    DWORD second = 0;
    auto later = Spooled(second);
    EXPECT_EQ(Told(*later, "outcome " + std::to_string(second) + " ", kPrintBound), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(program->Stop(60), 0);
    EXPECT_EQ(later->Stop(60), 0);
    printer_.Stop();
    EXPECT_EQ(PrintedCards(), 2u) << "the programs' cards went elsewhere";
    EXPECT_TRUE(Queued(watch.Printer()).empty());
}

// A qvprint run whose job another program deletes from the queue (here a purge of the printer,
// while the job waits behind another) says so: no printer failed it.
TEST_F(SharedSpooler, AQvprintRunWhoseJobIsPurgedSaysItWasDeleted)
{
    ASSERT_NO_FATAL_FAILURE(Install(false));
    ASSERT_NO_FATAL_FAILURE(StartPrinter());
    JobWatch watch(qvprint::kPrinterName);
    DWORD first = 0;
    auto program = Started(first);
    const std::string out = root_.Path() + "/qvprint-out";
    qvtest::ChildProcess run("qvprint", {"--root", root_.Path(), "--sides", "1", "--out", out});
    ASSERT_TRUE(qvtest::WaitFor([&] { return Queued(watch.Printer()).size() == 2; }, kRenderBound));
    ASSERT_FALSE(run.WaitForLine("waiting: the printer is printing another program's job on this root", kRenderBound).empty());
    std::u16string name = qvprint::kPrinterName;
    PRINTER_DEFAULTSW administer = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, &administer));
    EXPECT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PURGE)) << GetLastError();
    ClosePrinter(printer);
    Go();
    EXPECT_EQ(Told(*program, "outcome " + std::to_string(first) + " ", kPrintBound), DWORD(ERROR_PRINT_CANCELLED));
    EXPECT_EQ(run.Stop(kPrintBound), 1);
    std::ifstream reportFile(out + "/report.json");
    const nlohmann::json report = nlohmann::json::parse(reportFile, nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["result"]["message"],
              "the job was deleted from the printer's queue by another program before its cards were printed");
    EXPECT_EQ(program->Stop(60), 0);
    EXPECT_TRUE(Queued(watch.Printer()).empty());
}

// The installer's uninstall started while another program's card waits at a printer question,
// and while another's prints, is refused with its text and changes nothing; once the job has
// ended it goes through.
TEST_F(SharedSpooler, AnUninstallWaitsForAnotherProgramsJob)
{
    ASSERT_NO_FATAL_FAILURE(Install(false));
    const std::u16string port = qvprint::PrinterPort(qvprint::kPrinterName);
    ASSERT_FALSE(port.empty());
    std::u16string name = qvprint::kPrinterName;
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));

    // A jam while the card turns: the port monitor puts the question to the user, who does not
    // answer, and looks for the answer until its own limit.
    UnansweredQuestions user;
    std::string error;
    ASSERT_TRUE(user.Open(error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartPrinter({"retransfer+turn:03/91/00"}));
    DWORD asking = 0;
    auto questioned = Spooled(asking, true);
    Go();
    ASSERT_TRUE(qvtest::WaitFor([&user] { return user.Asked(); }, kPrintBound)) << "no question came";
    EXPECT_EQ(Uninstall(), std::u16string(u"stopped: the check page refused: ") + kPrintingText);
    EXPECT_EQ(qvprint::PrinterPort(qvprint::kPrinterName), port);
    EXPECT_EQ(qvprint::PortMonitor(port), qvprint::kUsbMonitor);
    std::vector<std::pair<DWORD, DWORD>> queued = Queued(printer);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].first, asking);
    EXPECT_NE(queued[0].second & JOB_STATUS_PRINTING, 0u);
    EXPECT_TRUE(questioned->WaitForLine("outcome", 0).empty()) << "the job at the question ended";
    // The user gives up on the program.
    questioned->Kill();
    fs::remove(GoFile());

    // A card that prints: its job is on the port while the program still draws it.
    ASSERT_NO_FATAL_FAILURE(StartPrinter());
    DWORD job = 0;
    auto printing = Started(job);
    ASSERT_TRUE(qvtest::WaitFor(
        [&] {
            const std::vector<std::pair<DWORD, DWORD>> now = Queued(printer);
            return now.size() == 1 && (now[0].second & JOB_STATUS_PRINTING) != 0;
        },
        kPrintBound));
    EXPECT_EQ(Uninstall(), std::u16string(u"stopped: the check page refused: ") + kPrintingText);
    EXPECT_EQ(qvprint::PrinterPort(qvprint::kPrinterName), port);
    EXPECT_EQ(qvprint::PortMonitor(port), qvprint::kUsbMonitor);
    queued = Queued(printer);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].first, job);
    EXPECT_NE(queued[0].second & JOB_STATUS_PRINTING, 0u);

    Go();
    EXPECT_EQ(Told(*printing, "outcome " + std::to_string(job) + " ", kPrintBound), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(printing->Stop(60), 0);
    printer_.Stop();
    EXPECT_EQ(PrintedCards(), 1u);
    EXPECT_TRUE(Queued(printer).empty());
    ClosePrinter(printer);
    EXPECT_EQ(Uninstall(), qvprint::kUninstallComplete);
    EXPECT_TRUE(qvprint::PrinterPort(qvprint::kPrinterName).empty());
}

}  // namespace
