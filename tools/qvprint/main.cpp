// qvprint: prints a card on the QV-4100 end to end, as a user of the driver package would.
//
// It installs the driver package into a system root from the setup disk with its installer
// wizard, starts an emulated printer (unless --printer names one), draws the card's picture
// through the printer driver as an application draws, spools the job through the port monitor
// and reports what the printer did.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>

#include "guard.h"
#include "job.h"
#include "ports.h"

namespace {

constexpr char kVersion[] = "qvprint 1.0 (QV-4100 driver package)";

constexpr char kStatuses[] =
    "A busy printer is asked again by the port monitor every 100 ms for up to 10 min\n"
    "('waiting: printer busy' after 5 s); a fault the printer clears by itself (door open, warming up) is\n"
    "waited for up to 60 s; any other fault cancels the job at once with its message. Waits run under\n"
    "QV_TIME_SCALE. A kept root's installed printer is printed to as installed. One run per root: another\n"
    "waits up to 10 min. Pictures are read once (IMAGE '-': standard input) into the card's size; more\n"
    "than 50 million pixels are refused. A network printer has 5 s to take the first connection. A printer\n"
    "(at an address, or the run's own) is given up once it has answered nothing for 60 s while the job goes\n"
    "to it.\n"
    "Exit status: 0 printed, 1 printer fault (the card was not printed), 2 bad options, 3 image unreadable or\n"
    "not a PNG/BMP picture, 4 no printer answers, 5 set-up or output failure (a full disk, out of memory);\n"
    "128 + the signal when stopped by SIGINT, SIGTERM or SIGHUP.";

const std::map<std::string, BYTE> kModes = {{"ymck", 3}, {"ymc", 1}, {"k", 2}};

std::error_code ignored;

int Fail(int status, const std::string& message)
{
    std::fprintf(stderr, "qvprint: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app("Prints a card on the QV-4100: one card per run from IMAGE (PNG or BMP), or the built-in "
                 "test card when no image is given.");
    app.footer(kStatuses);
    app.set_version_flag("--version", kVersion);
    qvprint::JobOptions options;
    std::string front;
    std::string frontMode = "ymck", backMode;
    bool usb = false;
    int sides = 0;
    app.add_option("IMAGE", front, "The card's front side (PNG or BMP; '-': standard input); none: the test card");
    app.add_option("--back", options.back, "The card's back side (PNG or BMP); prints both sides");
    app.add_option("--sides", sides, "Sides to print, 1 or 2 (default: 2 for the test card and with --back, else 1)")
        ->check(CLI::Range(1, 2));
    auto* usbFlag = app.add_flag("--usb", usb, "An emulated printer on USB (the default)");
    auto* netFlag = app.add_flag("--net", options.network, "An emulated printer on TCP/IP");
    auto* printerOption = app.add_option("--printer", options.printerHost, "A printer at this network address");
    usbFlag->excludes(netFlag)->excludes(printerOption);
    app.add_option("--printer-name", options.printerName,
                   "The installed QV-4100 printer to print to, when the root holds several");
    app.add_option("--root", options.root, "Keep the system root in this folder (default: a fresh one, removed)");
    app.add_option("--out", options.out, "Folder for the planes, previews and report")->capture_default_str();
    app.add_option("--front-mode", frontMode, "Front colour mode: ymck, ymc or k")
        ->check(CLI::IsMember({"ymck", "ymc", "k"}))
        ->capture_default_str();
    app.add_option("--back-mode", backMode, "Back colour mode: ymck, ymc or k (test card: k)")
        ->check(CLI::IsMember({"ymck", "ymc", "k"}));
    app.add_option("--copies", options.card.copies, "Copies of the card")->check(CLI::Range(1, 999))->capture_default_str();
    for (int track = 0; track < 3; ++track)
        app.add_option("--track" + std::to_string(track + 1), options.card.tracks[track],
                       "Magnetic track " + std::to_string(track + 1) + " data");
    bool machineAdapters = false;
    app.add_flag("--machine-adapters", machineAdapters,
                 "Let the package search every network adapter of the machine for printers (a search broadcasts "
                 "on its network); without it only loopback and qvhost0");
    app.add_option("--fault", options.faults, "(testing) a fault of the emulated printer, STEP:KK/AA/QQ[:CARD]");
    // One image only: further images are a mistake, not a second card.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : qvprint::kExitUsage;
    }
    qvprint::ConfineAdapters(machineAdapters);
    options.transportGiven = usbFlag->count() > 0 || netFlag->count() > 0;
    options.front = front;
    options.card.twoSided = sides == 0 ? front.empty() || !options.back.empty() : sides == 2;
    options.card.frontMode = kModes.at(frontMode);
    // The test card's back is text in resin black; a picture's back prints in full colour.
    options.card.backMode = kModes.at(backMode.empty() ? (front.empty() ? "k" : "ymck") : backMode);

    const bool terminal = isatty(STDOUT_FILENO) != 0;
    bool pending = false;  // a line to be overwritten is on the terminal
    std::mutex said;       // the job's threads and the printer's watch say things
    qvprint::RunGuard guard;
    auto progress = [&](const std::string& line, bool overwrite) {
        std::lock_guard<std::mutex> lock(said);
        // A run a signal ends says only that.
        if (qvprint::Stopping()) return;
        if (terminal && overwrite) {
            std::printf("\r\033[K%s", line.c_str());
            pending = true;
        } else if (!overwrite || !terminal) {
            if (pending) std::printf("\n");
            pending = false;
            if (!overwrite) std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
    };
    // The root is taken for the run before anything runs in it; what the run starts is ended
    // however it ends, a fresh root removed with it.
    std::string error;
    qvprint::HoldSignals();
    // Fresh roots of runs killed with their watcher (a whole process group) are cleared here.
    qvprint::ClearGoneRoots(qvprint::TemporaryFolder());
    if (options.root.empty()) {
        options.root = qvprint::MakeFreshRoot(error);
        if (options.root.empty()) return Fail(qvprint::kExitSetUp, error);
        options.freshRoot = true;
    }
    bool busy = false;
    const int lock = qvprint::TakeRoot(
        options.root, qvprint::kRootWaitLimitMs,
        [&] { progress("waiting: another qvprint is printing on this root", false); }, busy, error);
    if (lock < 0) {
        if (options.freshRoot) std::filesystem::remove_all(options.root, ignored);
        if (const int signal = qvprint::HeldSignal(); signal != 0)
            return Fail(128 + signal, "stopped by " + qvprint::SignalName(signal) + " while waiting for the system root");
        return Fail(qvprint::kExitSetUp, error);
    }
    guard.Start(options.root, options.freshRoot, lock);
    guard.HandleSignals();

    qvprint::JobOutcome outcome;
    try {
        outcome = qvprint::RunJob(options, progress);
    } catch (const std::bad_alloc&) {
        outcome.status = qvprint::kExitSetUp;
        outcome.message = "out of memory";
    } catch (const std::exception& e) {
        outcome.status = qvprint::kExitSetUp;
        outcome.message = std::string("unexpected failure: ") + e.what();
    }
    // A port job left to a printer that stopped answering ends only with the process: the run is
    // said first and then ended as a signal ends it (its programs and a fresh root with it).
    const bool left = outcome.portJobLeft;
    if (!left) {
        if (options.freshRoot) std::filesystem::remove_all(options.root, ignored);
        guard.Finish();
        // A signal taken meanwhile ends the run its own way; the main path's failure was its doing.
        guard.Conclude();
    }
    if (pending) std::printf("\n");
    if (outcome.status != qvprint::kExitPrinted && !left)
        std::fprintf(stderr, "qvprint: %s\n", outcome.message.c_str());
    if (outcome.status == qvprint::kExitPrinted || outcome.status == qvprint::kExitPrinterFault) {
        const qvprint::StageTimes& t = outcome.times;
        // A printer at an address tells the port of its faults, not of the cards it printed
        // before one: a job it failed may have printed some.
        const bool untold = !options.printerHost.empty() && outcome.status != qvprint::kExitPrinted;
        const std::string cards =
            untold ? "cards printed before the fault not told by the printer"
                   : std::to_string(outcome.cardsPrinted) + (outcome.cardsPrinted == 1 ? " card" : " cards") + " printed";
        // Nor does it tell what it received: the port monitor sends each copy's planes again, so
        // the port's job stream is all that is known, and said as such.
        const char* bytes = options.printerHost.empty() ? "sent" : "job stream through the port";
        std::printf("summary  render %.2f s, spool %.2f s, transfer %.2f s, print %.2f s (total %.2f s); "
                    "%.1f MB %s; %s\n",
                    t.render, t.spool, t.transfer, t.print, t.Total(), static_cast<double>(outcome.bytesSent) / 1e6,
                    bytes, cards.c_str());
    }
    if (!outcome.outFolder.empty()) std::printf("output   %s\n", outcome.outFolder.c_str());
    if (left) {
        std::fflush(stdout);
        guard.EndRun(outcome.status, "qvprint: " + outcome.message);
    }
    return outcome.status;
}
