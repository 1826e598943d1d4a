#include "job.h"

#include <stdlib.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "alerts.h"
#include "install.h"
#include "jobstream.h"
#include "output.h"
#include "portmon.h"
#include "ports.h"
#include "printer.h"
#include "process.h"
#include "qvplat/registry.h"
#include "qvplat/rootlog.h"
#include "qvplat/sysroot.h"
#include "qvspooler.h"
#include "qvusbbus.h"
#include "service.h"
#include "watch.h"
#include "qvutf16.h"

namespace qvprint {

namespace {

constexpr int kCardColumns = static_cast<int>(jobstream::kPlaneColumns);
constexpr int kCardRows = static_cast<int>(jobstream::kPlaneRows);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Megabytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// The system root of the run: the one given (removed at the end when the caller made it fresh
// for the run), or a fresh one of its own.
class RootFolder {
public:
    bool Open(const std::string& given, bool fresh, std::string& error)
    {
        fresh_ = fresh;
        if (!given.empty()) {
            std::error_code made;
            std::filesystem::create_directories(given, made);
            path_ = std::filesystem::absolute(given).string();
        } else {
            path_ = MakeFreshRoot(error);
            if (path_.empty()) return false;
            fresh_ = true;
        }
        setenv("QV_SYSROOT", path_.c_str(), 1);
        return true;
    }
    ~RootFolder()
    {
        std::error_code ignored;
        if (fresh_) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool fresh_ = false;
};

// The run's own USB bus, in the root's bookkeeping: the emulated printer attaches there (its USB
// front, whatever the transport), and this process's jobs look for USB printers there. Only the
// run's job reaches the printer so: other programs of the root print to the root's bus, on their
// own printer (or wait for it), and the run neither takes their jobs nor takes their printer's
// place. Named in the environment, as the root is, before the run starts a thread or a program;
// the folder goes when the run ends.
class RunBus {
public:
    bool Open(const std::string& rootPath, std::string& error)
    {
        std::error_code failed;
        const std::string folder = rootPath + "/.qv/qvprint-usb";
        std::filesystem::remove_all(folder, failed);
        if (!failed && !qvplat::MakeOwnFolder(folder)) failed = std::error_code(errno, std::generic_category());
        if (failed) {
            error = "cannot make the printer's USB bus " + folder + " (" + failed.message() + ")";
            return false;
        }
        folder_ = folder;
        setenv(qvusbbus::kBusVariable, folder_.c_str(), 1);
        return true;
    }
    ~RunBus()
    {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string folder_;
};

// Stage times from the printer's reports as they come: the wait before each command counts
// for the command's stage (planes: transfer; card moves, prints and retransfers: print;
// everything else: spool), and each card's planes are counted for its transfer line.
class StageClock {
public:
    // `twoSided`: the job's cards are to hold both sides, and a card with one is said half made.
    StageClock(const ProgressSink& progress, bool twoSided) : progress_(progress), twoSided_(twoSided) {}

    // The job's start: its render begins, and the port job with it.
    void Begin(Clock::time_point at)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous_ = at;
    }
    // The printer's commands up to `at` went while the driver rendered: their time is the render's.
    void RenderEnded(Clock::time_point at)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rendering_ = false;
        renderEnd_ = at;
        if (previous_ < at) previous_ = at;
    }
    // The printer's questions go to `user`'s desktop: a refused command is said to wait there.
    void QuestionsOnDesktop(const std::string& user)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        desktopUser_ = user;
    }
    void OnCommand(const PrinterCommand& command)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!desktopUser_.empty() && command.answered && command.sense[0] != 0 && !command.Busy()) {
            char sense[16];
            std::snprintf(sense, sizeof sense, "%02X/%02X/%02X", command.sense[0], command.sense[1], command.sense[2]);
            progress_("waiting: '" + command.step + "' on card " + std::to_string(command.card) + " answered sense " +
                          sense + ": the printer's question is on " + desktopUser_ + "'s desktop",
                      false);
        }
        // A report that comes after the job ended took no time of the job's: End counted it.
        const bool duringRender = rendering_ || command.at <= renderEnd_;
        const double wait = ended_ || duringRender ? 0.0 : Seconds(command.at - previous_);
        if (previous_ < command.at) previous_ = command.at;
        if (command.card != 0) card_ = command.card;
        if (command.step == "image") {
            times_.transfer += wait;
            CardTally& tally = cards_[card_];
            tally.seconds += wait;
            tally.bytes += command.bytes;
            ++tally.planes;
            bytes_ += command.bytes;
            progress_("transfer card " + std::to_string(card_) + ": " + std::to_string(tally.planes) + " planes, " +
                          Megabytes(tally.bytes) + Rate(tally),
                      true);
        } else if (IsPrintStep(command.step)) {
            times_.print += wait;
        } else {
            times_.spool += wait;
        }
    }
    void OnCard(const PrinterCard& card)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const CardTally& tally = cards_[card.number];
        if (card.front.empty() && card.back.empty()) {
            progress_("print    card " + std::to_string(card.number) + ": ejected unprinted", false);
            return;
        }
        // A card that came out without a side the job asked for is said as it is, never printed.
        std::string made = "printed and ejected";
        if (const std::vector<std::string> missing = card.SidesNotPrinted(twoSided_); !missing.empty())
            made = std::string(card.front.empty() ? "back" : "front") + " " + made + ", " + missing.front() +
                   " not printed";
        progress_("print    card " + std::to_string(card.number) + ": " + made + " (" +
                      std::to_string(card.front.size() + card.back.size()) + " film passes; " +
                      std::to_string(tally.planes) + " planes, " + Megabytes(tally.bytes) + Rate(tally) + ")",
                  false);
    }
    void End(Clock::time_point at)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        times_.spool += Seconds(at - previous_);
        ended_ = true;
    }
    StageTimes Times() const { return times_; }
    uint64_t Bytes() const { return bytes_; }

private:
    struct CardTally {
        double seconds = 0;
        uint64_t bytes = 0;
        int planes = 0;
    };
    static bool IsPrintStep(const std::string& step)
    {
        return step == "print" || step == "secure" || step.rfind("retransfer", 0) == 0 || step == "load" ||
               step == "move" || step == "eject" || step == "magnetic" || step == "ic";
    }
    static std::string Rate(const CardTally& tally)
    {
        if (tally.seconds <= 0) return "";
        char text[32];
        std::snprintf(text, sizeof text, " at %.1f MB/s", static_cast<double>(tally.bytes) / 1e6 / tally.seconds);
        return text;
    }

    const ProgressSink& progress_;
    const bool twoSided_;
    std::mutex mutex_;
    Clock::time_point previous_;
    bool rendering_ = true;
    Clock::time_point renderEnd_;
    bool ended_ = false;
    StageTimes times_;
    std::map<uint32_t, CardTally> cards_;
    uint32_t card_ = 0;
    uint64_t bytes_ = 0;
    std::string desktopUser_;
};

// What a port status the monitors set with a question means.
// Whether another job of the printer's queue (another program's, on this root) is printing: the
// run's own job then waits its turn on the port.
bool AnotherJobPrints(const std::u16string& printerName, DWORD jobId)
{
    std::u16string name = printerName;
    HANDLE handle = nullptr;
    if (!OpenPrinterW(name.data(), &handle, nullptr)) return false;
    DWORD needed = 0, count = 0;
    EnumJobsW(handle, 0, 0xFFFFFFFF, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    bool printing = false;
    if (needed > 0 && EnumJobsW(handle, 0, 0xFFFFFFFF, 1, buffer.data(), needed, &needed, &count)) {
        const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            if (jobs[i].JobId != jobId && (jobs[i].Status & JOB_STATUS_PRINTING) != 0) printing = true;
    }
    ClosePrinter(handle);
    return printing;
}

std::string PortStatusWords(DWORD status)
{
    switch (status) {
        case PORT_STATUS_OFFLINE: return "offline";
        case PORT_STATUS_PAPER_JAM: return "a card jam";
        case PORT_STATUS_PAPER_OUT: return "out of cards";
        case PORT_STATUS_PAPER_PROBLEM: return "a card problem";
        case PORT_STATUS_NO_TONER: return "out of ribbon or film";
        case PORT_STATUS_DOOR_OPEN: return "door open";
        case PORT_STATUS_USER_INTERVENTION: return "attention needed";
        case PORT_STATUS_WARMING_UP: return "warming up";
        case PORT_STATUS_POWER_SAVE: return "power saving";
        default: return "status " + std::to_string(status);
    }
}

// The printer's fault as a line: the monitor's message the job was cancelled for, then the
// command the printer refused, its sense and the code the monitors give it; the port status text
// when the monitor set one.
std::string FaultLine(const std::string& message, const std::vector<PrinterCommand>& commands,
                      const std::u16string& port, DWORD jobError)
{
    std::string detail;
    for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
        if (!it->Failed() || (it->answered && it->sense[0] == 0)) continue;
        char text[160];
        if (!it->answered) {
            std::snprintf(text, sizeof text, "no answer to '%s' on card %u", it->step.c_str(), it->card);
        } else {
            const uint32_t code = 0u - (0x01000000u | uint32_t(it->sense[0]) << 16 | uint32_t(it->sense[1]) << 8 |
                                        it->sense[2]);
            std::snprintf(text, sizeof text, "'%s' on card %u answered sense %02X/%02X/%02X (code %08X)",
                          it->step.c_str(), it->card, it->sense[0], it->sense[1], it->sense[2], code);
        }
        detail = text;
        break;
    }
    std::string line;
    if (!message.empty()) {
        line = "printer fault: " + message + (detail.empty() ? "" : " [" + detail + "]");
    } else if (!detail.empty()) {
        line = "printer fault: " + detail;
    } else {
        line = "the port monitor ended the job before its cards were printed (error " + std::to_string(jobError) + ")";
    }
    const std::u16string status = QvGetPortStatus(port).text;
    if (!status.empty()) line += ": " + qv::Utf8FromUtf16(status);
    return line;
}

}  // namespace

std::string MakeFreshRoot(std::string& error)
{
    const char* temporary = std::getenv("TMPDIR");
    const std::string folder = temporary != nullptr && *temporary != 0 ? temporary : "/tmp";
    std::string pattern = folder + "/qvprint-root-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot create a system root in " + folder + " (" + std::strerror(errno) + ")";
        return {};
    }
    return pattern;
}

bool DiskFull(const std::string& path, uint64_t needed)
{
    struct statvfs disk = {};
    std::error_code ignored;
    std::filesystem::path at = path;
    while (!at.empty() && !std::filesystem::exists(at, ignored)) at = at.parent_path();
    if (at.empty() || statvfs(at.c_str(), &disk) != 0) return false;
    return static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < needed;
}

JobOutcome RunJob(const JobOptions& options, const ProgressSink& sink)
{
    // The printer's reports and the monitor's questions come on threads of their own.
    std::mutex progressLock;
    // Once the printer is given up, what the port monitor and the ended printer still report
    // comes after the run's end and is not said.
    std::atomic<bool> givenUp{false};
    const ProgressSink progress = [&](const std::string& line, bool overwrite) {
        std::lock_guard<std::mutex> lock(progressLock);
        if (!givenUp) sink(line, overwrite);
    };
    JobOutcome outcome;
    auto fail = [&outcome](int status, std::string message) {
        outcome.status = status;
        // A step that failed on a file of the root's bookkeeping that cannot be used names it.
        if (const std::string unusable = qvplat::LastUnusableRootFile(); !unusable.empty())
            message += " (" + unusable + ")";
        outcome.message = std::move(message);
        return outcome;
    };
    CardSettings card = options.card;
    Picture front, back;
    std::string error;
    // The pictures are read first: a picture that cannot be printed touches no root.
    if (!options.front.empty() && !LoadPicture(options.front, kCardColumns, kCardRows, front, error))
        return fail(kExitBadImage, "cannot read " + options.front + ": " + error);
    if (!options.back.empty()) {
        if (!LoadPicture(options.back, kCardColumns, kCardRows, back, error))
            return fail(kExitBadImage, "cannot read " + options.back + ": " + error);
        card.twoSided = true;
    }

    RootFolder root;
    if (!root.Open(options.root, options.freshRoot, error)) return fail(kExitSetUp, error);
    // A step that failed where the root's disk has no room for what the step writes failed for
    // want of room (the spooler and the monitors give a write's failure codes of their own): it
    // says so.
    auto failOnDisk = [&](int status, std::string message, uint64_t needed) {
        if (DiskFull(root.Path(), needed)) {
            status = kExitSetUp;
            message = "the disk holding " + root.Path() + " is full (" + message + ")";
        }
        return fail(status, std::move(message));
    };
    // A repair of the root's bookkeeping this run makes (a damaged registry or print queue) is
    // said as it is made. A registry that is damaged beyond its last good state ends the run at
    // once: nothing of the root could be read or installed.
    qvplat::SetRepairListener([&progress](const std::string& line) { progress("note     " + line, false); });
    struct ListenerEnd {
        ~ListenerEnd() { qvplat::SetRepairListener(nullptr); }
    } listenerEnd;
    if (std::string trouble = qvplat::RegistryTrouble(); !trouble.empty()) return fail(kExitSetUp, std::move(trouble));
    RunBus bus;
    if (!bus.Open(root.Path(), error)) return failOnDisk(kExitSetUp, error, kRoomForSetUp);
    const std::string bin = ProgramFolder();
    Installation installation;
    installation.network = options.network || !options.printerHost.empty();
    if (!options.printerHost.empty()) {
        if (!ResolveHost(options.printerHost, installation, error)) return fail(kExitNoPrinter, error);
    } else if (installation.network) {
        installation.address[0] = 127;
        installation.address[3] = 1;
    }
    // The model's printer as installed, by its driver: the wizard names it "QV-4100" unless the
    // administrator typed another name.
    InstalledPrinter chosen;
    if (!ChooseInstalledPrinter(InstalledPrinters(), qv::Utf16FromUtf8(options.printerName), chosen, error))
        return fail(kExitUsage, error);
    if (!chosen.name.empty()) installation.printer = chosen.name;
    const Installation asked = installation;
    if (!InstallPackage(bin, installation, error))
        return failOnDisk(kExitSetUp, "installing the driver package: " + error, kRoomForSetUp);
    const std::u16string port = PortName(installation);
    const std::string portText = qv::Utf8FromUtf16(port);
    // The job runs what is installed on the root, as an application's job does.
    std::u16string driverPath;
    if (!InstalledModules(installation.printer, port, driverPath, error)) return fail(kExitSetUp, error);
    const bool emulated = options.printerHost.empty();
    if (!installation.installedPort.empty()) {
        // The installed printer is printed to as it is: its port decides the transport, and its
        // address the printer's.
        if ((options.transportGiven || !emulated) && installation.network != asked.network)
            return fail(kExitUsage, "the printer on this root is installed on port " + portText + " (" +
                                        (installation.network ? "TCP/IP" : "USB") + "); " +
                                        (asked.network ? "a network printer" : "--usb") + " cannot print on it");
        if (installation.network) {
            if (!PortAddress(port, installation, error)) return fail(kExitSetUp, error);
            const std::string at = AddressText(installation);
            if (!emulated && !SameAddress(installation, asked))
                return fail(kExitSetUp, "the installed printer's port " + portText + " is set to " + at + ", not " +
                                            options.printerHost + "; qvprint does not change it");
            if (emulated && !IsEmulatorAddress(installation))
                return fail(kExitSetUp, "the installed printer's port " + portText + " is set to " + at +
                                            ", where no emulated printer can serve: print there with --printer " + at);
        } else if (!PortAddress(port, installation, error)) {
            return fail(kExitSetUp, error);
        }
    }

    // The user's side of the printer's questions; without the monitor service they go unanswered
    // and the monitor retries until its own limit, as on a system whose service is not running.
    // Where the logged-on user's per-user process serves them, they are that user's to answer on
    // the desktop: the run takes no name another process holds.
    StageClock clock(progress, card.twoSided);
    MonitorService service;
    AlertServer alerts;
    const std::u16string serverName = installation.network ? u"WBF_QV-4100N" : u"WBF_QV-4100U";
    std::string desktopUser;  // the user whose desktop the printer's questions go to
    const auto toTheDesktop = [&](const MonitorService::ServerHolder& holder) {
        progress("user     the printer's questions are put to " + qv::Utf8FromUtf16(holder.user) +
                     " on the desktop: answer them there",
                 false);
        desktopUser = qv::Utf8FromUtf16(holder.user);
        clock.QuestionsOnDesktop(desktopUser);
    };
    bool ownServer = false;
    if (!service.Start(bin, error)) {
        progress("note     " + error + ": a printer fault's question goes unanswered", false);
    } else if (const MonitorService::ServerHolder holder = MonitorService::Holder(serverName);
               holder.state == MonitorService::ServerHolder::Serving) {
        toTheDesktop(holder);
    } else if (holder.state == MonitorService::ServerHolder::Gone) {
        progress("note     the message server " + qv::Utf8FromUtf16(serverName) + " of " +
                     qv::Utf8FromUtf16(holder.user) + " does not answer: a printer fault's question goes unanswered",
                 false);
    } else if (alerts.Open(serverName, progress, error)) {
        ownServer = true;
    } else if (const MonitorService::ServerHolder now = MonitorService::Holder(serverName);
               now.state == MonitorService::ServerHolder::Serving) {
        // The user's per-user process registered the name in the meantime (its server may be a
        // moment from serving): the service keeps it for that process.
        toTheDesktop(now);
    } else {
        progress("note     " + error + ": a printer fault's question goes unanswered", false);
    }
    // A per-user process that starts serving after the run registered (the service the run
    // started was what it waited for) takes the name over: the questions are then the user's.
    const auto takenOver = [&] {
        if (!ownServer || !desktopUser.empty()) return;
        const MonitorService::ServerHolder now = MonitorService::HolderNow(serverName);
        if (now.state == MonitorService::ServerHolder::Serving && !now.own) toTheDesktop(now);
    };

    EmulatedPrinter printer;
    if (emulated) {
        const std::string record = root.Path() + "/.qv/printer-record";
        std::error_code ignored;
        std::filesystem::remove_all(record, ignored);
        // The printer's record of the user's cards is the user's alone, as the rest of the root's
        // bookkeeping.
        qvplat::MakeOwnFolder(record);
        auto onEvent = [&](const PrinterEvent& event) {
            if (event.kind == PrinterEvent::Command) clock.OnCommand(printer.Commands()[event.index]);
            if (event.kind == PrinterEvent::Card) clock.OnCard(printer.Cards()[event.index]);
        };
        // Free ports found for the printer may be taken by another program before it binds them:
        // a few fresh tries.
        bool started = false;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            if (installation.network && !MovePrinterPorts(error)) return fail(kExitSetUp, error);
            started = printer.Start(bin, installation.network, record, options.faults, onEvent, error,
                                    installation.usbDevice);
        }
        if (!started) return failOnDisk(kExitNoPrinter, error, kRoomForSetUp);
        progress("printer  " + qv::Utf8FromUtf16(installation.printer) + ": QV-4100 (emulated) on " +
                     (installation.network ? "TCP/IP, 127.0.0.1" : "USB") + ", port " + portText,
                 false);
    } else {
        progress("connecting to " + options.printerHost, false);
        if (!PrinterAnswers(installation, kConnectLimitMs, error))
            return fail(kExitNoPrinter, "no printer answers at " + options.printerHost + " (" + error + ")");
        progress("printer  " + qv::Utf8FromUtf16(installation.printer) + ": QV-4100 at " + options.printerHost +
                     ", port " + portText,
                 false);
    }

    takenOver();

    // The spooler starts printing as the job begins, while the driver still renders it, so that
    // the printer's go-ahead comes while the pages are drawn. A job on a printer given up for
    // its silence is left to the port monitor: its state outlives the run's wait for it.
    // The run's wait for the port job ends as soon as it is sent, not at its next look at the port.
    struct PortJobState {
        DWORD written = 0, result = ERROR_GEN_FAILURE;
        std::atomic<bool> sent{false};
        std::mutex lock;
        std::condition_variable over;
        // Waits up to `most` for the port job to be sent; whether it was.
        bool AwaitSent(std::chrono::milliseconds most)
        {
            std::unique_lock<std::mutex> guard(lock);
            return over.wait_for(guard, most, [this] { return sent.load(); });
        }
    };
    const auto portState = std::make_shared<PortJobState>();
    const auto sendJob = [portState, port, printerName = installation.printer](DWORD jobId) {
        portState->result =
            QvSendSpooledJobToPort(port, printerName, jobId, u"qvprint card", {65536}, &portState->written);
        std::lock_guard<std::mutex> guard(portState->lock);
        portState->sent = true;
        portState->over.notify_all();
    };
    std::thread portJob;
    // Whatever way this returns, the port job has ended by then (its job is ended or aborted).
    struct Joined {
        std::thread& thread;
        ~Joined()
        {
            if (thread.joinable()) thread.join();
        }
    } joined{portJob};
    const auto startPortJob = [&](DWORD jobId) {
        try {
            portJob = std::thread(sendJob, jobId);
        } catch (const std::system_error&) {
            // No thread to be had: the job goes to the port once it is rendered.
        }
    };
    card.printer = installation.printer;
    const Clock::time_point renderStart = Clock::now();
    clock.Begin(renderStart);
    RenderedJob job;
    const bool rendered = RenderCard(driverPath, card, options.front.empty() ? nullptr : &front,
                                     options.back.empty() ? nullptr : &back, startPortJob, job, error);
    const Clock::time_point renderEnd = Clock::now();
    clock.RenderEnded(renderEnd);
    if (!rendered) {
        // The job is aborted or ended by now: the port job ends with it.
        if (portJob.joinable()) portJob.join();
        printer.Stop();
        return failOnDisk(kExitSetUp, error, kRoomForACard);
    }
    progress("render   " + std::string(card.twoSided ? "two sides" : "one side") + ", " +
                 std::to_string(card.copies) + (card.copies == 1 ? " copy" : " copies") + ": job stream of " +
                 Megabytes(job.bytes) + " in " + std::to_string(Seconds(renderEnd - renderStart)).substr(0, 5) +
                 " s",
             false);
    progress("spool    through the port monitor to " + qv::Utf8FromUtf16(port), false);
    // The printer is watched while the job goes to it: one that stops answering (hung, its link
    // down) is said once and given up after a bound, instead of the port monitor's many minutes
    // of waits and retries, whoever the printer is: a network printer by its greeting, the run's
    // own USB printer by its program.
    PrinterWatch watch;
    PrinterWatch::Probe answers;
    if (installation.network)
        answers = [installation](Clock::time_point deadline) { return PrinterGreets(installation, deadline); };
    else if (emulated)
        answers = [&printer](Clock::time_point) { return printer.Answers(); };
    if (answers)
        watch.Start(
            answers, [&] { progress("waiting: no answer from the printer", false); }, [&] { givenUp = true; });
    bool abandoned = false;
    DWORD desktopQuestion = 0;  // the last question the port showed while the job went
    if (portJob.joinable()) {
        // A printer busy with another host's job holds this one back as long as that job runs,
        // and one that answers busy has each command sent again: the port says so while it
        // waits, and so does the run.
        // A question the monitor puts to the user's desktop shows on the port as an error
        // status while it is out: a printer at an address tells nothing else of it.
        bool toldOtherJob = false, toldQueued = false;
        unsigned looks = 0, checks = 0;
        BusyNotice busy;
        DWORD asking = 0;
        while (!portState->sent && !givenUp) {
            const QvPortStatus status = QvGetPortStatus(port);
            if (!toldOtherJob && status.text == kPmStatusOtherJob) {
                progress("waiting: the printer is printing another host's job", false);
                toldOtherJob = true;
            }
            // Checked now and then: the port's queue is the spooler's, not the monitor's.
            if (!toldQueued && ++looks % 10 == 1 &&
                AnotherJobPrints(installation.printer, job.jobId)) {
                progress("waiting: the printer is printing another program's job on this root", false);
                toldQueued = true;
            }
            if (++checks % 10 == 1) takenOver();
            if (busy.OnAnswer(status.text == kPmStatusBusy, GetTickCount64())) progress("waiting: printer busy", false);
            const DWORD question = status.severity == PORT_STATUS_TYPE_ERROR ? status.status : 0;
            if (question != 0 && question != asking && !emulated && !desktopUser.empty())
                progress("waiting: the printer's question (" + PortStatusWords(question) + ") is on " + desktopUser +
                             "'s desktop",
                         false);
            asking = question;
            if (question != 0) desktopQuestion = question;
            portState->AwaitSent(std::chrono::milliseconds(50));
        }
        if (portState->sent) {
            portJob.join();
        } else {
            portJob.detach();
            abandoned = true;
        }
    } else {
        sendJob(job.jobId);
    }
    watch.Stop();
    // A port job left running still writes its state: of a job given up, only the stream it was
    // handed is known.
    const DWORD written = abandoned ? static_cast<DWORD>(job.bytes) : portState->written;
    const DWORD result = abandoned ? ERROR_GEN_FAILURE : portState->result;
    clock.End(Clock::now());
    printer.Stop();
    alerts.Close();
    service.Stop();

    outcome.times = clock.Times();
    outcome.times.render = Seconds(renderEnd - renderStart);
    outcome.bytesSent = clock.Bytes();
    for (const PrinterCard& printed : printer.Cards())
        if (printed.Printed(card.twoSided)) ++outcome.cardsPrinted;
    // A printer at an address tells nothing back: what the port took is what is known.
    if (!emulated) outcome.bytesSent = written;
    if (!emulated && result == ERROR_SUCCESS) outcome.cardsPrinted = static_cast<int>(card.copies);

    outcome.status = kExitPrinted;
    const std::vector<PrinterCommand> commands = printer.Commands();
    if (abandoned) {
        outcome.portJobLeft = true;
        const std::string at = !emulated ? options.printerHost
                               : installation.network ? AddressText(installation)
                                                      : "port " + portText;
        fail(kExitPrinterFault,
             "printer fault: no answer from the printer at " + at + " for " + std::to_string(kNoAnswerLimitMs / 1000) + " s");
    } else if (result != ERROR_SUCCESS && !emulated && desktopQuestion != 0 && !desktopUser.empty()) {
        // A job whose question is on the desktop ends unprinted by the answer given there (or by
        // none in the monitor's time): the port monitor's own code says nothing of it.
        fail(kExitPrinterFault, "printer fault: the job was cancelled at the printer's question (" +
                                    PortStatusWords(desktopQuestion) + ") on " + desktopUser + "'s desktop");
    } else if (result == ERROR_PRINT_CANCELLED && alerts.Cancelled().empty() &&
               std::none_of(commands.begin(), commands.end(), [](const PrinterCommand& c) { return c.Failed(); })) {
        // Deleted in the queue (a purge, a cancel from another program), not by the printer.
        fail(kExitPrinterFault, "the job was deleted from the printer's queue by another program before its cards "
                                "were printed");
    } else if (result != ERROR_SUCCESS || (emulated && outcome.cardsPrinted < static_cast<int>(card.copies))) {
        if (emulated && commands.empty()) {
            failOnDisk(kExitNoPrinter, "no printer answers on " + portText, kRoomForSetUp);
        } else if (alerts.Cancelled().empty() && std::none_of(commands.begin(), commands.end(), [](const PrinterCommand& c) {
                       return c.Failed() && !(c.answered && c.sense[0] == 0);
                   })) {
            // Not the printer's doing: the port's own failure, which may be the disk's.
            // The spooler and the port monitor each keep the job's stream while it prints.
            failOnDisk(kExitPrinterFault, FaultLine(alerts.Cancelled(), commands, port, result),
                       std::max<uint64_t>(kRoomForSetUp, 2 * static_cast<uint64_t>(job.bytes)));
        } else {
            fail(kExitPrinterFault, FaultLine(alerts.Cancelled(), commands, port, result));
        }
    }
    if (options.writeOutput) {
        // A printer at an address tells the port of its faults, not of the cards it printed
        // before one: their number is not known.
        const bool untold = !emulated && outcome.status != kExitPrinted;
        outcome.outFolder = std::filesystem::absolute(options.out).lexically_normal().string();
        nlohmann::json report = {
            {"printer", emulated ? "emulated" : options.printerHost},
            {"transport", installation.network ? "TCP/IP" : "USB"},
            {"port", portText},
            {"settings", {{"twoSided", card.twoSided}, {"frontMode", card.frontMode}, {"backMode", card.backMode},
                          {"copies", card.copies}}},
            {"result", {{"status", outcome.status}, {"message", outcome.message}, {"jobError", abandoned ? nlohmann::json() : nlohmann::json(result)},
                        {"jobBytes", job.bytes}, {"cardsPrinted", untold ? nlohmann::json() : nlohmann::json(outcome.cardsPrinted)},
                        {"imageBytes", emulated ? nlohmann::json(outcome.bytesSent) : nlohmann::json()}}},
            {"timings", {{"render", outcome.times.render}, {"spool", outcome.times.spool},
                         {"transfer", outcome.times.transfer}, {"print", outcome.times.print},
                         {"total", outcome.times.Total()}}},
        };
        if (!WriteOutput(outcome.outFolder, printer, card.twoSided, report, error) && outcome.status == kExitPrinted) {
            if (DiskFull(outcome.outFolder, kRoomForSetUp)) error = "the disk holding " + outcome.outFolder + " is full (" + error + ")";
            return fail(kExitSetUp, error);
        }
    }
    return outcome;
}

}  // namespace qvprint
