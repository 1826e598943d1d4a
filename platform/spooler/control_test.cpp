// The jobs of programs in processes of their own, controlled by another program (this test) with
// SetJobW at every stage, and watched by it with a change handle: what reached the port is read
// from the test port monitor's record, each program's outcome from what it says.
//
// The programs are this test program run again (SpoolerProgram below): "print" queues a job of
// cards (one line of text each), ends it and sends it to the test port in pieces half a card
// long (with QV_SPOOL_HOLD_SEND, once the root's "send" file is there); "hold" queues a job and
// keeps it spooling.
#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "printer_fixture.h"
#include "qvplat/sysroot.h"
#include "qvspooler.h"
#include "qvspooljobs.h"
#include "qvutf16.h"
#include "sysroot_fixture.h"
#include "winspool.h"

namespace {

namespace fs = std::filesystem;

constexpr char kProgram[] = "platform_spooler_test";
constexpr char kRole[] = "QV_SPOOL_ROLE";
constexpr char kHoldSpooling[] = "QV_SPOOL_HOLD";
constexpr char kHoldSending[] = "QV_SPOOL_HOLD_SEND";
constexpr char16_t kPrinter[] = u"On the test port";
constexpr char16_t kPort[] = u"TST1:";
constexpr int kCards = 3;
constexpr size_t kCardBytes = 100;
constexpr DWORD kPiece = kCardBytes / 2;
// Ceilings of the waits, far above what a loaded machine needs.
constexpr double kBound = 120;

std::string RootFile(const std::string& name) { return std::string(std::getenv("QV_SYSROOT")) + "/" + name; }

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool StopAsked()
{
    return fs::exists(RootFile("c/QvTest/stop." + std::to_string(getpid())));
}

std::string Card(int number)
{
    std::string card = "card " + std::to_string(number);
    card.resize(kCardBytes - 1, '.');
    return card + "\n";
}

// ---- the programs ------------------------------------------------------------------------------

void PrintCards()
{
    std::u16string printer = kPrinter;
    HANDLE handle = nullptr;
    if (!OpenPrinterW(printer.data(), &handle, nullptr)) return Say("failed " + std::to_string(GetLastError()));
    std::u16string document = u"cards";
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    const DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&info));
    if (job == 0) return Say("failed " + std::to_string(GetLastError()));
    Say("job " + std::to_string(job));
    DWORD wrote = ERROR_SUCCESS, written = 0;
    // A card is a page.
    for (int card = 1; card <= kCards && wrote == ERROR_SUCCESS; ++card) {
        if (!StartPagePrinter(handle)) wrote = GetLastError();
        std::string bytes = Card(card);
        if (card == 1 && std::getenv(kHoldSpooling) != nullptr) {
            if (!WritePrinter(handle, bytes.data(), kPiece, &written)) wrote = GetLastError();
            Say("spooling");
            while (!fs::exists(RootFile("go"))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            bytes.erase(0, kPiece);
        }
        if (wrote == ERROR_SUCCESS && !WritePrinter(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written))
            wrote = GetLastError();
        if (wrote == ERROR_SUCCESS && !EndPagePrinter(handle)) wrote = GetLastError();
    }
    Say("wrote " + std::to_string(wrote));
    Say("ended " + std::to_string(EndDocPrinter(handle) ? DWORD{ERROR_SUCCESS} : GetLastError()));
    if (std::getenv(kHoldSending) != nullptr)
        while (!fs::exists(RootFile("send"))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Say("sending");
    const DWORD result = QvSendSpooledJobToPort(kPort, kPrinter, job, document, {kPiece});
    Say("outcome " + std::to_string(result));
    while (!StopAsked()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ClosePrinter(handle);
}

void HoldJob()
{
    std::u16string printer = kPrinter, document = u"held";
    HANDLE handle = nullptr;
    if (!OpenPrinterW(printer.data(), &handle, nullptr)) return;
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    const DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&info));
    Say("job " + std::to_string(job));
    while (!StopAsked()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ClosePrinter(handle);
}

// Watches the printer's jobs: tells "watching" once it does, "discarded" when it is told that
// notices were lost (and then reads afresh, telling "refreshed" and the ids of the jobs there are),
// "told <id> <status>" for each status it is told, in the order told, and "deleted <id>" for each
// job told deleted.
void WatchJobs()
{
    std::u16string printer = kPrinter;
    HANDLE handle = nullptr;
    if (!OpenPrinterW(printer.data(), &handle, nullptr)) return;
    WORD field = JOB_NOTIFY_FIELD_STATUS;
    PRINTER_NOTIFY_OPTIONS_TYPE type = {JOB_NOTIFY_TYPE, 0, 0, 0, 1, &field};
    PRINTER_NOTIFY_OPTIONS options = {2, 0, 1, &type};
    HANDLE change = FindFirstPrinterChangeNotification(handle, PRINTER_CHANGE_JOB, 0, &options);
    if (change == INVALID_HANDLE_VALUE) return;
    Say("watching");
    while (!StopAsked()) {
        if (WaitForSingleObject(change, 10) != WAIT_OBJECT_0) continue;
        DWORD changes = 0;
        PPRINTER_NOTIFY_INFO info = nullptr;
        if (!FindNextPrinterChangeNotification(change, &changes, &options, reinterpret_cast<LPVOID*>(&info))) break;
        if ((options.Flags & PRINTER_NOTIFY_OPTIONS_REFRESH) != 0) {
            std::string jobs = "refreshed";
            for (DWORD i = 0; info != nullptr && i < info->Count; ++i) jobs += " " + std::to_string(info->aData[i].Id);
            Say(jobs);
        }
        options.Flags = 0;
        if (info != nullptr && (info->Flags & PRINTER_NOTIFY_INFO_DISCARDED) != 0) {
            Say("discarded");
            options.Flags = PRINTER_NOTIFY_OPTIONS_REFRESH;
        }
        for (DWORD i = 0; info != nullptr && i < info->Count; ++i) {
            const DWORD status = info->aData[i].NotifyData.adwData[0];
            Say("told " + std::to_string(info->aData[i].Id) + " " + std::to_string(status));
            if ((status & JOB_STATUS_DELETED) != 0) Say("deleted " + std::to_string(info->aData[i].Id));
        }
        FreePrinterNotifyInfo(info);
    }
    FindClosePrinterChangeNotification(change);
    ClosePrinter(handle);
}

TEST(SpoolerProgram, Runs)
{
    const char* role = std::getenv(kRole);
    if (role == nullptr) GTEST_SKIP() << "a program the other cases start";
    if (std::string(role) == "print") PrintCards();
    if (std::string(role) == "hold") HoldJob();
    if (std::string(role) == "watch") WatchJobs();
}

// ---- the controlling program's side --------------------------------------------------------------

class Program {
public:
    explicit Program(const std::string& role, bool holdSpooling = false, bool holdSending = false)
    {
        std::map<std::string, std::string> environment = {{kRole, role}};
        if (holdSpooling) environment[kHoldSpooling] = "1";
        if (holdSending) environment[kHoldSending] = "1";
        child_ = std::make_unique<qvtest::ChildProcess>(
            kProgram, std::vector<std::string>{"--gtest_filter=SpoolerProgram.Runs"}, environment);
        const std::string line = child_->WaitForLine("job ", kBound);
        job_ = line.empty() ? 0 : static_cast<DWORD>(std::strtoul(line.c_str() + 4, nullptr, 10));
    }
    DWORD Job() const { return job_; }
    bool Says(const std::string& prefix) { return !child_->WaitForLine(prefix, kBound).empty(); }
    // The number the program told after `prefix`; -1 when it told none.
    long Told(const std::string& prefix, double seconds = kBound)
    {
        const std::string line = child_->WaitForLine(prefix, seconds);
        return line.empty() ? -1 : std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    qvtest::ChildProcess& Process() { return *child_; }

private:
    std::unique_ptr<qvtest::ChildProcess> child_;
    DWORD job_ = 0;
};

// The test port's record, a line per event.
std::vector<std::string> Record()
{
    std::ifstream file(RootFile("tstports.record"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

size_t Count(const std::string& prefix)
{
    const std::vector<std::string> lines = Record();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The port's jobs in the order they started.
std::vector<DWORD> Started()
{
    std::vector<DWORD> started;
    for (const std::string& line : Record())
        if (line.rfind("start ", 0) == 0) started.push_back(static_cast<DWORD>(std::strtoul(line.c_str() + 6, nullptr, 10)));
    return started;
}

template <typename Done>
bool WaitUntil(Done done, double seconds = kBound)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void Gate(size_t bytes) { std::ofstream(RootFile("tstports.gate")) << bytes << "\n"; }
void OpenGate() { fs::remove(RootFile("tstports.gate")); }

// A change handle on the printer's jobs, their status, with every record read kept in order.
class JobWatch {
public:
    struct Told {
        DWORD job;
        DWORD status;
    };
    explicit JobWatch(HANDLE printer)
    {
        options_.Version = 2;
        options_.Count = 1;
        options_.pTypes = &type_;
        type_.Type = JOB_NOTIFY_TYPE;
        type_.Count = 1;
        type_.pFields = &field_;
        change_ = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_JOB, 0, &options_);
        EXPECT_NE(change_, INVALID_HANDLE_VALUE);
    }
    ~JobWatch()
    {
        if (change_ != INVALID_HANDLE_VALUE) FindClosePrinterChangeNotification(change_);
    }
    // Reads what comes until `done` holds over the records so far.
    template <typename Done>
    bool WaitFor(Done done, double seconds = kBound)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done(told_)) {
            if (std::chrono::steady_clock::now() >= giveUp) return false;
            if (WaitForSingleObject(change_, 50) != WAIT_OBJECT_0) continue;
            DWORD changes = 0;
            PPRINTER_NOTIFY_INFO info = nullptr;
            if (!FindNextPrinterChangeNotification(change_, &changes, nullptr, reinterpret_cast<LPVOID*>(&info)))
                return false;
            EXPECT_FALSE(info != nullptr && (info->Flags & PRINTER_NOTIFY_INFO_DISCARDED) != 0) << "records lost";
            for (DWORD i = 0; info != nullptr && i < info->Count; ++i)
                if (info->aData[i].Field == JOB_NOTIFY_FIELD_STATUS)
                    told_.push_back({info->aData[i].Id, info->aData[i].NotifyData.adwData[0]});
            FreePrinterNotifyInfo(info);
        }
        return true;
    }
    // Reads what has come so far.
    void Drain()
    {
        WaitFor([](const std::vector<Told>&) { return false; }, 0.2);
    }
    size_t Deletions(DWORD job) const
    {
        return static_cast<size_t>(std::count_if(told_.begin(), told_.end(), [job](const Told& t) {
            return t.job == job && (t.status & JOB_STATUS_DELETED) != 0;
        }));
    }
    bool Showed(DWORD job, DWORD bits) const
    {
        return std::any_of(told_.begin(), told_.end(),
                           [&](const Told& t) { return t.job == job && (t.status & bits) == bits; });
    }
    // Whether the job was told printing after it was told deleting or deleted.
    bool PrintingAfterDeletion(DWORD job) const
    {
        bool deleting = false;
        for (const Told& t : told_) {
            if (t.job != job) continue;
            if (deleting && (t.status & JOB_STATUS_PRINTING) != 0 && (t.status & JOB_STATUS_DELETING) == 0)
                return true;
            deleting = deleting || (t.status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0;
        }
        return false;
    }

private:
    HANDLE change_ = INVALID_HANDLE_VALUE;
    WORD field_ = JOB_NOTIFY_FIELD_STATUS;
    PRINTER_NOTIFY_OPTIONS_TYPE type_ = {};
    PRINTER_NOTIFY_OPTIONS options_ = {};
    std::vector<Told> told_;
};

class SpoolerControl : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        const fs::path system = fs::path(root_.Path()) / "c/Windows/System32";
        fs::create_directories(system);
        fs::copy_file(fs::path(qvtest::BinDir()) / "spooler-modules/SplTestPorts.so", system / "SplTestPorts.dll");
        std::u16string name = u"Test Ports", library = u"SplTestPorts.dll";
        MONITOR_INFO_2W info = {name.data(), nullptr, library.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
        qvtest::TestPrinter printer;
        printer.name = kPrinter;
        printer.port = kPort;
        printer.uiModule = u"C:\\nowhere\\none.dll";
        ASSERT_TRUE(qvtest::AddTestPrinter(printer));
        std::u16string printerName = kPrinter;
        PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(printerName.data(), &printer_, &defaults));
    }
    void TearDown() override
    {
        OpenGate();
        std::ofstream(RootFile("go")).put('\n');
        if (printer_ != nullptr) ClosePrinter(printer_);
        QvReleaseMonitors();
    }
    BOOL Control(DWORD job, DWORD command) { return SetJobW(printer_, job, 0, nullptr, command); }
    DWORD Status(DWORD job)
    {
        BYTE buffer[1024];
        DWORD needed = 0;
        if (!GetJobW(printer_, job, 1, buffer, sizeof buffer, &needed)) return 0;
        return reinterpret_cast<const JOB_INFO_1W*>(buffer)->Status;
    }
    // The cards of `job` the port made, in order.
    static std::vector<std::string> Cards(DWORD job)
    {
        std::vector<std::string> cards;
        const std::string prefix = "card " + std::to_string(job) + " ";
        for (const std::string& line : Record())
            if (line.rfind(prefix, 0) == 0) cards.push_back(line.substr(prefix.size(), 6));
        return cards;
    }
    // Whether the record has `job`'s port job over.
    static bool Ended(DWORD job) { return Count("end " + std::to_string(job)) != 0; }

    HANDLE printer_ = nullptr;
};

// ---- every stage x every control -------------------------------------------------------------

enum class Stage { Queued, Spooling, BeforeFirstByte, MidCard, BetweenCards };
const char* Name(Stage stage)
{
    switch (stage) {
    case Stage::Queued: return "queued";
    case Stage::Spooling: return "spooling";
    case Stage::BeforeFirstByte: return "before the first byte";
    case Stage::MidCard: return "mid-card";
    case Stage::BetweenCards: return "between cards";
    }
    return "";
}

struct Case {
    Stage stage;
    DWORD control;
    const char* controlName;
    size_t cards;  // cards of the job the port made
    DWORD outcome;  // the program's: the first failure of WritePrinter, EndDocPrinter, the port job
};

std::string Describe(const Case& c) { return std::string(Name(c.stage)) + " x " + c.controlName; }

class EveryStage : public SpoolerControl, public ::testing::WithParamInterface<Case> {};

// A job controlled by another program: paused, it sends nothing more until it is resumed; deleted
// or cancelled, it starts no further card, the card under way is never made, its program is told
// ERROR_PRINT_CANCELLED and the watchers one deletion; restarted, it prints again from its first
// card. Cards made are counted from the port's record.
TEST_P(EveryStage, TheJobObeysItsControl)
{
    const Case c = GetParam();
    JobWatch watch(printer_);
    std::unique_ptr<Program> blocker;
    if (c.stage == Stage::Queued) {
        // Another job holds the port at its start.
        Gate(0);
        blocker = std::make_unique<Program>("print");
        ASSERT_TRUE(WaitUntil([&] { return Count("held " + std::to_string(blocker->Job())) != 0; }));
    } else if (c.stage == Stage::BeforeFirstByte) {
        Gate(0);
    } else if (c.stage == Stage::MidCard) {
        Gate(kPiece);
    } else if (c.stage == Stage::BetweenCards) {
        Gate(kCardBytes);
    }
    Program program("print", c.stage == Stage::Spooling);
    const DWORD job = program.Job();
    ASSERT_NE(job, 0u);
    if (c.stage == Stage::Spooling) {
        ASSERT_TRUE(program.Says("spooling"));
    } else if (c.stage == Stage::Queued) {
        ASSERT_TRUE(program.Says("sending"));
    } else {
        ASSERT_TRUE(WaitUntil([&] { return Count("held " + std::to_string(job)) != 0; }));
    }

    const bool pause = c.control == JOB_CONTROL_PAUSE;
    EXPECT_TRUE(Control(job, c.control)) << GetLastError();
    if (pause) {
        EXPECT_NE(Status(job) & JOB_STATUS_PAUSED, 0u);
    }
    std::ofstream(RootFile("go")).put('\n');
    OpenGate();
    if (blocker) {
        EXPECT_EQ(blocker->Told("outcome "), 0);
        EXPECT_EQ(Cards(blocker->Job()).size(), size_t{kCards});
    }
    if (pause) {
        // Paused, the job sends nothing more: the port's record does not grow while the job
        // shows paused, for as long as the port would take to print all of it.
        const size_t before = Record().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(Record().size(), before) << "a paused job went on printing";
        EXPECT_NE(Status(job) & JOB_STATUS_PAUSED, 0u);
        EXPECT_TRUE(Control(job, JOB_CONTROL_RESUME)) << GetLastError();
    }
    long outcome = ERROR_SUCCESS;
    for (const char* step : {"wrote ", "ended ", "outcome "}) {
        const long told = program.Told(step);
        ASSERT_NE(told, -1) << "the program did not tell " << step;
        if (outcome == ERROR_SUCCESS) outcome = told;
    }
    EXPECT_EQ(outcome, static_cast<long>(c.outcome));
    EXPECT_EQ(Cards(job).size(), c.cards);
    if (c.control == JOB_CONTROL_RESTART && c.cards > size_t{kCards}) {
        EXPECT_EQ(Cards(job).front(), Cards(job)[1]) << "the restarted job began again from its first card";
    }
    // Over, the job has left the list and its watchers were told so once.
    EXPECT_EQ(Status(job), 0u);
    EXPECT_TRUE(watch.WaitFor([job](const auto& told) {
        return std::any_of(told.begin(), told.end(),
                           [job](const auto& t) { return t.job == job && (t.status & JOB_STATUS_DELETED) != 0; });
    }));
    watch.Drain();
    EXPECT_EQ(watch.Deletions(job), 1u);
    EXPECT_FALSE(watch.PrintingAfterDeletion(job));
    if (pause) {
        EXPECT_TRUE(watch.Showed(job, JOB_STATUS_PAUSED));
    }
    Say("| " + Describe(c) + " | " + std::to_string(Cards(job).size()) + " cards | outcome " +
        std::to_string(outcome) + " | deletions told " + std::to_string(watch.Deletions(job)) +
        (watch.Showed(job, JOB_STATUS_PAUSED) ? ", paused told" : "") + " |");
    program.Process().Stop(kBound);
    if (blocker) blocker->Process().Stop(kBound);
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    const Stage stages[] = {Stage::Queued, Stage::Spooling, Stage::BeforeFirstByte, Stage::MidCard,
                            Stage::BetweenCards};
    for (Stage stage : stages) {
        // Cards made before the control came: the first, when it came between cards.
        const size_t made = stage == Stage::BetweenCards ? 1 : 0;
        // Deleted while it spools, its program's writing fails.
        cases.push_back({stage, JOB_CONTROL_PAUSE, "pause, resume", kCards, ERROR_SUCCESS});
        cases.push_back({stage, JOB_CONTROL_CANCEL, "cancel", made, ERROR_PRINT_CANCELLED});
        cases.push_back({stage, JOB_CONTROL_DELETE, "delete", made, ERROR_PRINT_CANCELLED});
        cases.push_back({stage, JOB_CONTROL_RESTART, "restart", made + kCards, ERROR_SUCCESS});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Controls, EveryStage, ::testing::ValuesIn(Cases()), [](const auto& info) {
    std::string name = Describe(info.param);
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// ---- order, pause in the queue, dead programs, files -----------------------------------------------

// The jobs waiting for the port in a queue file the test reads: each has the port it waits for.
bool AllWaiting(const std::vector<DWORD>& jobs)
{
    std::ifstream file(RootFile(".qv/spooler/queue"));
    size_t waiting = 0;
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        std::string kind, id, owner, status, flags, printer, document, port;
        std::getline(fields, kind, '\t');
        std::getline(fields, id, '\t');
        for (std::string* field : {&owner, &status, &flags, &printer, &document, &port}) std::getline(fields, *field, '\t');
        if (kind == "job" && !port.empty() &&
            std::find(jobs.begin(), jobs.end(), static_cast<DWORD>(std::strtoul(id.c_str(), nullptr, 10))) != jobs.end())
            ++waiting;
    }
    return waiting == jobs.size();
}

// Five programs queued on one port while another job holds it print in the order they came; a
// paused one among them lets those behind it go, and prints once resumed.
TEST_F(SpoolerControl, JobsPrintInTheOrderTheyCameAndAPausedOneLetsTheOthersGo)
{
    Gate(0);
    Program first("print");
    ASSERT_TRUE(WaitUntil([&] { return Count("held " + std::to_string(first.Job())) != 0; }));
    std::vector<std::unique_ptr<Program>> programs;
    std::vector<DWORD> jobs;
    for (int i = 0; i < 5; ++i) {
        programs.push_back(std::make_unique<Program>("print"));
        jobs.push_back(programs.back()->Job());
        ASSERT_TRUE(programs.back()->Says("sending"));
    }
    ASSERT_TRUE(WaitUntil([&] { return AllWaiting(jobs); }));
    ASSERT_TRUE(Control(jobs[1], JOB_CONTROL_PAUSE));
    OpenGate();
    for (size_t i : {0, 2, 3, 4}) EXPECT_EQ(programs[i]->Told("outcome "), 0) << i;
    EXPECT_FALSE(Ended(jobs[1])) << "the paused job printed";
    EXPECT_EQ(Count("start " + std::to_string(jobs[1])), 0u);
    ASSERT_TRUE(Control(jobs[1], JOB_CONTROL_RESUME));
    EXPECT_EQ(programs[1]->Told("outcome "), 0);
    const std::vector<DWORD> want = {first.Job(), jobs[0], jobs[2], jobs[3], jobs[4], jobs[1]};
    EXPECT_EQ(Started(), want);
    for (DWORD job : want) EXPECT_EQ(Cards(job).size(), size_t{kCards}) << job;
}

// ---- the printer's controls ------------------------------------------------------------------

struct PauseCase {
    const char* name;
    Stage stage;  // where the job stands when the printer is paused: Queued (before it) or MidCard
};

class PrinterPaused : public SpoolerControl, public ::testing::WithParamInterface<PauseCase> {
protected:
    BOOL ControlPrinter(DWORD command) { return SetPrinterW(printer_, 0, nullptr, command); }
    DWORD PrinterStatus()
    {
        BYTE buffer[4096];
        DWORD needed = 0;
        if (!GetPrinterW(printer_, 2, buffer, sizeof buffer, &needed)) return 0xFFFFFFFF;
        return reinterpret_cast<const PRINTER_INFO_2W*>(buffer)->Status;
    }
};

// A paused printer sends nothing of its jobs, whichever program sent them, until it is resumed:
// a job queued meanwhile waits for the port and starts no card; one under way finishes no further
// piece. Resumed, every card of every job prints.
TEST_P(PrinterPaused, NothingPrintsUntilItIsResumed)
{
    const PauseCase c = GetParam();
    std::unique_ptr<Program> first;
    if (c.stage == Stage::MidCard) {
        Gate(kPiece);
        first = std::make_unique<Program>("print");
        ASSERT_TRUE(WaitUntil([&] { return Count("held " + std::to_string(first->Job())) != 0; }));
    }
    ASSERT_TRUE(ControlPrinter(PRINTER_CONTROL_PAUSE)) << GetLastError();
    EXPECT_NE(PrinterStatus() & PRINTER_STATUS_PAUSED, 0u);
    OpenGate();
    Program later("print");
    ASSERT_TRUE(later.Says("sending"));
    ASSERT_TRUE(WaitUntil([&] { return AllWaiting({later.Job()}) || Count("start " + std::to_string(later.Job())) != 0; }));
    // Paused, the printer's record does not grow for as long as the port would take to print
    // every card.
    const size_t before = Record().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Record().size(), before) << "a paused printer went on printing";
    EXPECT_EQ(Count("start " + std::to_string(later.Job())), 0u);
    ASSERT_TRUE(ControlPrinter(PRINTER_CONTROL_RESUME)) << GetLastError();
    EXPECT_EQ(PrinterStatus() & PRINTER_STATUS_PAUSED, 0u);
    for (Program* program : {first.get(), &later}) {
        if (program == nullptr) continue;
        EXPECT_EQ(program->Told("outcome "), 0) << program->Job();
        EXPECT_EQ(Cards(program->Job()).size(), size_t{kCards}) << program->Job();
    }
    Say(std::string("| printer paused ") + c.name + " | cards " + std::to_string(Cards(later.Job()).size()) +
        " once resumed |");
    later.Process().Stop(kBound);
    if (first) first->Process().Stop(kBound);
}

INSTANTIATE_TEST_SUITE_P(Printer, PrinterPaused,
                         ::testing::Values(PauseCase{"before_the_job", Stage::Queued},
                                           PauseCase{"mid_card", Stage::MidCard}),
                         [](const auto& info) { return std::string(info.param.name); });

// Purged, the printer's every job is deleted: the one printing stops before its next piece, the
// one waiting for the port and the one still spooling go at once; each program is told its job was
// cancelled, and no card of theirs is made.
TEST_F(SpoolerControl, APurgeDeletesEveryJobOfThePrinter)
{
    JobWatch watch(printer_);
    Gate(kPiece);
    Program printing("print");
    ASSERT_TRUE(WaitUntil([&] { return Count("held " + std::to_string(printing.Job())) != 0; }));
    Program waiting("print");
    ASSERT_TRUE(waiting.Says("sending"));
    ASSERT_TRUE(WaitUntil([&] { return AllWaiting({waiting.Job()}); }));
    Program spooling("print", true);
    ASSERT_TRUE(spooling.Says("spooling"));

    ASSERT_TRUE(SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_PURGE)) << GetLastError();
    OpenGate();
    std::ofstream(RootFile("go")).put('\n');
    for (Program* program : {&printing, &waiting, &spooling}) {
        long outcome = ERROR_SUCCESS;
        for (const char* step : {"wrote ", "ended ", "outcome "}) {
            const long told = program->Told(step);
            ASSERT_NE(told, -1) << "the program did not tell " << step;
            if (outcome == ERROR_SUCCESS) outcome = told;
        }
        EXPECT_EQ(outcome, ERROR_PRINT_CANCELLED) << program->Job();
        EXPECT_EQ(Cards(program->Job()).size(), 0u) << program->Job();
        EXPECT_EQ(Status(program->Job()), 0u) << "the job stayed listed";
        const DWORD job = program->Job();
        EXPECT_TRUE(watch.WaitFor([job](const auto& told) {
            return std::any_of(told.begin(), told.end(),
                               [job](const auto& t) { return t.job == job && (t.status & JOB_STATUS_DELETED) != 0; });
        })) << job;
    }
    for (Program* program : {&printing, &waiting, &spooling}) program->Process().Stop(kBound);
}

// A printer control the spooler does not carry out is refused, and changes nothing.
TEST_F(SpoolerControl, APrinterControlNotCarriedOutIsRefused)
{
    BYTE before[4096], after[4096];
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterW(printer_, 2, before, sizeof before, &needed));
    for (DWORD command : {DWORD{0}, DWORD{4}, DWORD{99}}) {
        SetLastError(0);
        EXPECT_FALSE(SetPrinterW(printer_, 0, nullptr, command)) << command;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_COMMAND)) << command;
    }
    ASSERT_TRUE(GetPrinterW(printer_, 2, after, sizeof after, &needed));
    EXPECT_EQ(reinterpret_cast<const PRINTER_INFO_2W*>(after)->Status,
              reinterpret_cast<const PRINTER_INFO_2W*>(before)->Status);
}

// ---- what a program reads of a job -----------------------------------------------------------------

// Another program's job read during its second card of three, at every level, as Windows gives
// it: a card is a page; who submitted it and from where, when, its size and how long it has
// printed; and at level 3 the job after it.
TEST_F(SpoolerControl, AJobReadsAsWindowsGivesItDuringItsSecondCard)
{
    Gate(kCardBytes + kPiece);
    Program printing("print");
    const DWORD job = printing.Job();
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(WaitUntil([&] { return Count("held " + std::to_string(job)) != 0; }));
    ASSERT_EQ(Cards(job).size(), 1u);
    Program later("hold");
    ASSERT_NE(later.Job(), 0u);
    WCHAR user[257] = {};
    DWORD chars = 257;
    ASSERT_TRUE(GetUserNameW(user, &chars));
    // Each level's records of the printer's jobs, the buffer they point into kept with them.
    std::vector<std::vector<BYTE>> buffers;
    const auto list = [&](DWORD level) {
        DWORD needed = 0, returned = 0;
        EXPECT_FALSE(EnumJobsW(printer_, 0, 10, level, nullptr, 0, &needed, &returned));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << level;
        buffers.emplace_back(needed);
        EXPECT_TRUE(EnumJobsW(printer_, 0, 10, level, buffers.back().data(), needed, &needed, &returned)) << level;
        EXPECT_EQ(returned, 2u) << level;
        return buffers.back().data();
    };
    const auto* one = reinterpret_cast<const JOB_INFO_1W*>(list(1));
    const auto* two = reinterpret_cast<const JOB_INFO_2W*>(list(2));
    const auto* three = reinterpret_cast<const JOB_INFO_3*>(list(3));
    BYTE own[4096];
    DWORD needed = 0;
    ASSERT_TRUE(GetJobW(printer_, job, 2, own, sizeof own, &needed));
    const auto* got = reinterpret_cast<const JOB_INFO_2W*>(own);
    struct Read {
        const char* what;
        DWORD id, total, printed, status;
        LPWSTR userName, machine;
        SYSTEMTIME submitted;
    } const reads[] = {
        {"EnumJobsW level 1", one->JobId, one->TotalPages, one->PagesPrinted, one->Status, one->pUserName,
         one->pMachineName, one->Submitted},
        {"EnumJobsW level 2", two->JobId, two->TotalPages, two->PagesPrinted, two->Status, two->pUserName,
         two->pMachineName, two->Submitted},
        {"GetJobW level 2", got->JobId, got->TotalPages, got->PagesPrinted, got->Status, got->pUserName,
         got->pMachineName, got->Submitted},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.what);
        EXPECT_EQ(read.id, job);
        EXPECT_EQ(read.total, DWORD{kCards});
        EXPECT_EQ(read.printed, 1u);
        EXPECT_NE(read.status & JOB_STATUS_PRINTING, 0u);
        ASSERT_NE(read.userName, nullptr);
        EXPECT_EQ(std::u16string(read.userName), std::u16string(user));
        ASSERT_NE(read.machine, nullptr);
        EXPECT_EQ(std::u16string(read.machine).substr(0, 2), u"\\\\");
        EXPECT_GE(read.submitted.wYear, 2000) << "no time of submission";
    }
    for (const JOB_INFO_2W* info : {two, got}) {
        EXPECT_EQ(info->Size, DWORD{kCards * kCardBytes});
        ASSERT_NE(info->pDriverName, nullptr);
        EXPECT_FALSE(std::u16string(info->pDriverName).empty());
    }
    EXPECT_EQ(two[1].JobId, later.Job());
    EXPECT_EQ(two[1].PagesPrinted, 0u);
    EXPECT_EQ(two[1].Time, 0u) << "a job not printing yet has printed for no time";
    // Printing, the job's time since it began printing grows.
    EXPECT_TRUE(WaitUntil([&] { return GetJobW(printer_, job, 2, own, sizeof own, &needed) && got->Time > 0; }));
    EXPECT_EQ(three[0].JobId, job);
    EXPECT_EQ(three[0].NextJobId, later.Job());
    EXPECT_EQ(three[1].JobId, later.Job());
    EXPECT_EQ(three[1].NextJobId, 0u);
    ASSERT_TRUE(GetJobW(printer_, job, 3, own, sizeof own, &needed));
    EXPECT_EQ(needed, DWORD{sizeof(JOB_INFO_3)});
    EXPECT_EQ(reinterpret_cast<const JOB_INFO_3*>(own)->NextJobId, later.Job());
    Say("| during card 2 of 3 | TotalPages " + std::to_string(one->TotalPages) + " | PagesPrinted " +
        std::to_string(one->PagesPrinted) + " | Size " + std::to_string(two->Size) + " |");
    OpenGate();
    EXPECT_EQ(printing.Told("outcome "), 0);
    EXPECT_EQ(Cards(job).size(), size_t{kCards});
    printing.Process().Stop(kBound);
    later.Process().Stop(kBound);
}

// A job whose program ended its document first prints first, though another program's later job
// reaches the free port before the first program sends its own: the spooler prints the jobs it
// holds in the order they came.
TEST_F(SpoolerControl, AnEndedJobOnItsWayToThePortPrintsBeforeALaterOne)
{
    Program first("print", false, true);
    ASSERT_EQ(first.Told("ended "), 0);
    Program later("print");
    ASSERT_TRUE(later.Says("sending"));
    // The later job waits for the port, or (overtaking) has taken it.
    ASSERT_TRUE(WaitUntil([&] { return AllWaiting({later.Job()}) || Count("start " + std::to_string(later.Job())) != 0; }));
    std::ofstream(RootFile("send")).put('\n');
    EXPECT_EQ(first.Told("outcome "), 0);
    EXPECT_EQ(later.Told("outcome "), 0);
    EXPECT_EQ(Started(), (std::vector<DWORD>{first.Job(), later.Job()}));
}

// A program that ended its job and never sends it holds the later jobs of its port back for a
// while only (the spooler's bound for a job on its way, kOnItsWayMs), not for good: the later job
// prints while the first is still unsent, and the first prints once sent.
TEST_F(SpoolerControl, AnEndedJobNeverSentHoldsTheLaterOnesBackForAWhileOnly)
{
    Program stalled("print", false, true);
    ASSERT_EQ(stalled.Told("ended "), 0);
    Program later("print");
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(later.Told("outcome "), 0);
    Say("the later job printed " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
                           .count()) +
        " ms after its program started");
    EXPECT_TRUE(stalled.Process().WaitForLine("sending", 0).empty());
    std::ofstream(RootFile("send")).put('\n');
    EXPECT_EQ(stalled.Told("outcome "), 0);
    EXPECT_EQ(Started(), (std::vector<DWORD>{later.Job(), stalled.Job()}));
    for (DWORD job : {later.Job(), stalled.Job()}) EXPECT_EQ(Cards(job).size(), size_t{kCards}) << job;
}

// A program killed with a job queued: the one watcher is told the job is deleted without anyone
// else looking at the queue, within the second its reader looks by itself (and the ceiling).
TEST_F(SpoolerControl, ALoneWatcherIsToldOfAKilledProgramsJob)
{
    JobWatch watch(printer_);
    Program held("hold");
    const DWORD job = held.Job();
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(watch.WaitFor([job](const auto& told) {
        return std::any_of(told.begin(), told.end(), [job](const auto& t) { return t.job == job; });
    }));
    held.Process().Kill();
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(watch.WaitFor([job](const auto& told) {
        return std::any_of(told.begin(), told.end(),
                           [job](const auto& t) { return t.job == job && (t.status & JOB_STATUS_DELETED) != 0; });
    })) << "the watcher was never told";
    Say("told " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - killed)
                                     .count()) +
        " ms after the kill");
}

// The spooler's folder is its owner's alone, and an owner file goes with its program, whether it
// ends or is killed: with its job queued, or once its job printed, when only its file is left to
// find. None is left after an uninstall's look (the printer deleted).
TEST_F(SpoolerControl, NoOwnerFileOutlivesItsProgram)
{
    const std::string folder = RootFile(".qv/spooler");
    for (int i = 0; i < 50; ++i) {
        const bool holds = i % 10 == 4, killedPrinted = i % 10 == 9;
        Program program(holds ? "hold" : "print");
        ASSERT_NE(program.Job(), 0u);
        if (!holds) {
            ASSERT_NE(program.Told("outcome "), -1);
        }
        if (holds || killedPrinted) {
            program.Process().Kill();
        } else {
            EXPECT_EQ(program.Process().Stop(kBound), 0);
        }
    }
    ASSERT_TRUE(DeletePrinter(printer_));
    std::vector<std::string> owners;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("owner.", 0) == 0) owners.push_back(entry.path().filename());
    EXPECT_TRUE(owners.empty()) << owners.size() << " owner files of ended programs stayed, " << owners.front();
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Another local user can neither lock the queue (and so stall every program on the root) nor
// write a notice into a watcher's FIFO: the spooler's folder is closed to them.
TEST_F(SpoolerControl, AnotherUserCanNeitherLockTheQueueNorWriteANotice)
{
    if (geteuid() != 0) GTEST_SKIP() << "taking another user's identity needs root rights";
    JobWatch watch(printer_);
    Program held("hold");
    ASSERT_NE(held.Job(), 0u);
    // The root and its bookkeeping's parent open to every user, as a root in a home folder may be:
    // only the spooler's own folder keeps them out.
    for (const std::string& open : {std::string(root_.Path()), RootFile(".qv")}) ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    const std::string folder = RootFile(".qv/spooler");
    std::vector<std::string> targets;
    for (const auto& entry : fs::directory_iterator(folder)) targets.push_back(entry.path().string());
    ASSERT_TRUE(std::any_of(targets.begin(), targets.end(),
                            [](const std::string& path) { return path.find("/watch.") != std::string::npos; }));
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // Only calls safe after fork in a threaded program: the user nobody tries each way in.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            int opened = open(target.c_str(), O_RDONLY | O_NONBLOCK);
            if (opened < 0) opened = open(target.c_str(), O_WRONLY | O_NONBLOCK);
            _exit(opened >= 0 ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "another user opened it";
    }
    ASSERT_TRUE(Control(held.Job(), JOB_CONTROL_DELETE));
}

// Notices reach FIFOs only: a file or a link put where a watcher's FIFO would be is never
// written through.
TEST_F(SpoolerControl, NoticesAreNeverWrittenIntoAFileOrThroughALink)
{
    JobWatch watch(printer_);
    const std::string folder = RootFile(".qv/spooler");
    const std::string target = RootFile("victim");
    std::ofstream(target) << "kept\n";
    std::ofstream(folder + "/watch.1.0123456789abcdef") << "kept\n";
    fs::create_symlink(target, folder + "/watch.2.0123456789abcdef");
    Program held("hold");
    ASSERT_NE(held.Job(), 0u);
    ASSERT_TRUE(Control(held.Job(), JOB_CONTROL_PAUSE));
    held.Process().Stop(kBound);
    std::ifstream victim(target), file(folder + "/watch.1.0123456789abcdef");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "kept\n");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "kept\n");
}

// Stops a program at a moment it holds no lock of the queue: one stopped inside the lock (its
// listener looks a heard job up under it) would hold every other program of the root at its next
// spooler call until it goes on.
void StopOutsideTheQueueLock(pid_t pid)
{
    const int lock = open(RootFile(".qv/spooler/queue.lock").c_str(), O_RDWR);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    // The signal stops the threads one by one: the lock is let go once none runs.
    const auto allStopped = [pid] {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const auto& task : fs::directory_iterator(tasks)) {
            std::ifstream stat(task.path() / "stat");
            const std::string line(std::istreambuf_iterator<char>(stat), {});
            const size_t end = line.rfind(')');
            if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'T') return false;
        }
        return true;
    };
    const auto bound = std::chrono::steady_clock::now() + std::chrono::duration<double>(kBound);
    while (!allStopped() && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(allStopped());
    flock(lock, LOCK_UN);
    close(lock);
}

// A watcher that reads nothing for a while (here: stopped) loses the notices its FIFO has no
// room for: the programs that change jobs never wait on it, and once it reads again it is told
// that notices were lost (PRINTER_NOTIFY_INFO_DISCARDED), then hears the changes that follow: a
// job deleted is told deleted, or, deleted before the watcher read afresh, is gone from what it
// reads afresh.
TEST_F(SpoolerControl, AWatcherThatLostNoticesIsToldSo)
{
    Program held("hold");
    ASSERT_NE(held.Job(), 0u);
    qvtest::ChildProcess watcher(kProgram, {"--gtest_filter=SpoolerProgram.Runs"}, {{kRole, "watch"}});
    ASSERT_FALSE(watcher.WaitForLine("watching", kBound).empty());
    StopOutsideTheQueueLock(watcher.Pid());
    if (HasFatalFailure()) return;
    // Changes until one of them found the watcher's FIFO full.
    const std::string folder = RootFile(".qv/spooler");
    auto lost = [&folder] {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind("lost.", 0) == 0) return true;
        return false;
    };
    for (int i = 0; !lost() && i < 20000; ++i)
        ASSERT_TRUE(Control(held.Job(), i % 2 == 0 ? JOB_CONTROL_PAUSE : JOB_CONTROL_RESUME));
    // Looked at while the watcher is still stopped: once it runs, its first read takes the mark.
    ASSERT_TRUE(lost());
    ASSERT_EQ(kill(watcher.Pid(), SIGCONT), 0);
    EXPECT_FALSE(watcher.WaitForLine("discarded", kBound).empty());
    const size_t before = watcher.Lines().size();
    ASSERT_TRUE(Control(held.Job(), JOB_CONTROL_DELETE));
    const std::string id = std::to_string(held.Job());
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::string> lines = watcher.Lines();
        for (size_t i = before; i < lines.size(); ++i) {
            if (lines[i] == "deleted " + id) return true;
            if (lines[i].rfind("refreshed", 0) == 0 && (lines[i] + " ").find(" " + id + " ") == std::string::npos)
                return true;
        }
        return false;
    })) << "the deleted job was neither told deleted nor gone from a fresh read";
    EXPECT_EQ(watcher.Stop(kBound), 0);
    held.Process().Stop(kBound);
}

// A watcher that reads nothing for a while (here: stopped) while another program changes a job,
// and a third queues a job and is killed, hears each job's changes in the order they were made
// once it reads again: the killed program's job is told queued, then deleted, and deleted last,
// whoever of the root finds it dead first.
TEST_F(SpoolerControl, AStoppedWatcherHearsAKilledProgramsJobEndLast)
{
    Program other("hold");
    ASSERT_NE(other.Job(), 0u);
    qvtest::ChildProcess watcher(kProgram, {"--gtest_filter=SpoolerProgram.Runs"}, {{kRole, "watch"}});
    ASSERT_FALSE(watcher.WaitForLine("watching", kBound).empty());
    StopOutsideTheQueueLock(watcher.Pid());
    if (HasFatalFailure()) return;
    // A change the watcher hears of before the job: hearing it, the watcher looks at the queue.
    ASSERT_TRUE(Control(other.Job(), JOB_CONTROL_PAUSE));
    DWORD job = 0;
    {
        Program killed("hold");
        job = killed.Job();
        ASSERT_NE(job, 0u);
        killed.Process().Kill();
    }
    ASSERT_EQ(kill(watcher.Pid(), SIGCONT), 0);
    EXPECT_FALSE(watcher.WaitForLine("deleted " + std::to_string(job), kBound).empty());
    std::vector<DWORD> told;
    const std::string prefix = "told " + std::to_string(job) + " ";
    for (const std::string& line : watcher.Lines())
        if (line.rfind(prefix, 0) == 0) told.push_back(static_cast<DWORD>(std::strtoul(line.c_str() + prefix.size(), nullptr, 10)));
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told.front() & JOB_STATUS_SPOOLING, 0u) << "the job's arrival was not told first";
    EXPECT_NE(told.back() & JOB_STATUS_DELETED, 0u) << "the watcher's last word on the job is " << told.back();
    EXPECT_EQ(std::count_if(told.begin(), told.end(), [](DWORD status) { return (status & JOB_STATUS_DELETED) != 0; }),
              1);
    EXPECT_EQ(watcher.Stop(kBound), 0);
    other.Process().Stop(kBound);
}

// A change whose notice is too long to reach a watcher in one piece (here a job's long document
// name) reaches it as the word that notices were lost, so that it reads afresh instead of never
// hearing of the change.
TEST_F(SpoolerControl, AChangeTooLongForOneNoticeIsToldAsLostNotices)
{
    qvtest::ChildProcess watcher(kProgram, {"--gtest_filter=SpoolerProgram.Runs"}, {{kRole, "watch"}});
    ASSERT_FALSE(watcher.WaitForLine("watching", kBound).empty());
    std::u16string document(PIPE_BUF, u'd');
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    ASSERT_NE(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info)), 0u) << GetLastError();
    EXPECT_FALSE(watcher.WaitForLine("discarded", kBound).empty());
    EXPECT_TRUE(EndDocPrinter(printer_));
    EXPECT_EQ(watcher.Stop(kBound), 0);
}

// The queue's file cannot be rewritten (the disk is full for it): the job that would be queued
// and the control that would be kept fail with the error, and the queue holds what it held.
TEST_F(SpoolerControl, AQueueThatCannotBeRewrittenIsTheCallersError)
{
    std::u16string document = u"first";
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    const DWORD job = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(job, 0u);
    const std::string queue = RootFile(".qv/spooler/queue");
    std::ifstream in(queue);
    const std::string before(std::istreambuf_iterator<char>(in), {});

    HANDLE other = nullptr;
    std::u16string name = kPrinter;
    ASSERT_TRUE(OpenPrinterW(name.data(), &other, nullptr));
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit small = {static_cast<rlim_t>(before.size() - 1), limit.rlim_max};
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::u16string longer = u"a document with a name too long for what is left";
    DOC_INFO_1W second = {longer.data(), nullptr, nullptr};
    SetLastError(0);
    const DWORD refused = StartDocPrinterW(other, 1, reinterpret_cast<LPBYTE>(&second));
    const DWORD addError = GetLastError();
    SetLastError(0);
    const BOOL paused = Control(job, JOB_CONTROL_PAUSE);
    const DWORD pauseError = GetLastError();
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, previous);

    // The file-size limit stands for the full disk: the same failed write, told as a file that
    // could not grow (ENOSPC would be ERROR_DISK_FULL).
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(addError, static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    EXPECT_FALSE(paused);
    EXPECT_EQ(pauseError, static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    std::ifstream after(queue);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), before);
    EXPECT_EQ(Status(job) & JOB_STATUS_PAUSED, 0u);
    // Room again: the next job is queued, with an id of its own.
    const DWORD next = StartDocPrinterW(other, 1, reinterpret_cast<LPBYTE>(&second));
    EXPECT_NE(next, 0u);
    EXPECT_NE(next, job);
    ClosePrinter(other);
    AbortPrinter(printer_);
}

// A printer deleted while it has a job is pending deletion: it takes no new job, and goes when
// its last job ends.
TEST_F(SpoolerControl, APrinterWithAJobGoesWhenItsLastJobEnds)
{
    Program held("hold");
    ASSERT_NE(held.Job(), 0u);
    ASSERT_TRUE(DeletePrinter(printer_));
    BYTE buffer[4096];
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterW(printer_, 2, buffer, sizeof buffer, &needed));
    EXPECT_NE(reinterpret_cast<const PRINTER_INFO_2W*>(buffer)->Status & PRINTER_STATUS_PENDING_DELETION, 0u);
    std::u16string document = u"refused";
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    EXPECT_EQ(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DELETED));
    EXPECT_TRUE(Control(held.Job(), JOB_CONTROL_DELETE));
    std::u16string name = kPrinter;
    HANDLE again = nullptr;
    EXPECT_FALSE(OpenPrinterW(name.data(), &again, nullptr)) << "the printer stayed";
    if (again != nullptr) ClosePrinter(again);
    held.Process().Stop(kBound);
}

// A program that prints job after job holds none of their bytes once they printed, were aborted
// or were deleted by another program while it wrote them.
TEST_F(SpoolerControl, PrintedJobsLeaveNoBytesBehind)
{
    QvClearSpooledJobs();
    std::vector<BYTE> card(64 << 10, '.');
    card.back() = '\n';
    HANDLE other = nullptr;
    std::u16string name = kPrinter;
    ASSERT_TRUE(OpenPrinterW(name.data(), &other, nullptr));
    for (int i = 0; i < 200; ++i) {
        std::u16string document = u"card";
        DOC_INFO_1W info = {document.data(), nullptr, nullptr};
        const DWORD job = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(job, 0u);
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(printer_, card.data(), static_cast<DWORD>(card.size()), &written));
        switch (i % 3) {
        case 0:
            ASSERT_TRUE(EndDocPrinter(printer_));
            ASSERT_EQ(QvSendSpooledJobToPort(kPort, kPrinter, job, document, {16384}), 0u);
            // Printed, it leaves the list at once, though this program's handle stays open.
            ASSERT_EQ(Status(job), 0u);
            break;
        case 1:
            ASSERT_TRUE(AbortPrinter(printer_));
            break;
        case 2:
            ASSERT_TRUE(SetJobW(other, job, 0, nullptr, JOB_CONTROL_DELETE));
            ASSERT_FALSE(EndDocPrinter(printer_));
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
            break;
        }
    }
    ClosePrinter(other);
    size_t held = 0;
    for (const QvSpooledJob& job : QvSpooledJobs()) held += job.data.size() + job.writes.size();
    EXPECT_EQ(held, 0u) << "bytes or records of writes kept";
    QvClearSpooledJobs();
}

}  // namespace
