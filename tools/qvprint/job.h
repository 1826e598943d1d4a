// One run of qvprint: a system root with the package installed, the printer (emulated, or at a
// network address), the card rendered, spooled through the port monitor and printed, and what
// the printer received written out. The command line (main.cpp) and the bench both run it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render.h"
#include "windows.h"

namespace qvprint {

// Exit statuses, as --help and the README give them.
enum ExitStatus {
    kExitPrinted = 0,
    kExitPrinterFault = 1,  // the printer reported a fault, or the job ended without its cards
    kExitUsage = 2,
    kExitBadImage = 3,      // an image cannot be read or is not a PNG or BMP picture
    kExitNoPrinter = 4,     // no printer answers
    kExitSetUp = 5,         // the system root, the driver or the output folder failed
};

struct JobOptions {
    bool network = false;
    bool transportGiven = false;  // --usb or --net was given, not taken by default
    std::string printerHost;  // a printer at this network address; empty: an emulated printer
    std::string printerName;  // the installed printer to print to, when several are installed
    std::string root;         // a system root to keep; empty: a fresh one, removed afterwards
    bool freshRoot = false;   // `root` was made fresh for this run: removed afterwards
    std::string out = "qvprint-out";
    std::string front, back;  // image files; empty front: the test card
    CardSettings card;
    std::vector<std::string> faults;  // the emulated printer's --fault values (tests)
    bool writeOutput = true;
};

struct StageTimes {
    double render = 0, spool = 0, transfer = 0, print = 0;  // seconds
    double Total() const { return render + spool + transfer + print; }
};

struct JobOutcome {
    int status = kExitSetUp;
    std::string message;  // the one-line error when status is not kExitPrinted
    StageTimes times;
    uint64_t bytesSent = 0;  // image bytes the printer received; a printer at an address: the port's job stream
    int cardsPrinted = 0;
    std::string outFolder;   // absolute
    // The port job was left running: the printer was given up while the port monitor still
    // waited for it. Only ending the process ends it.
    bool portJobLeft = false;
};

// Progress lines as the job goes (render, spool, transfer per card, print); `overwrite` lines
// may replace the previous one on a terminal.
using ProgressSink = std::function<void(const std::string& line, bool overwrite)>;

JobOutcome RunJob(const JobOptions& options, const ProgressSink& progress);

// A fresh, empty system root in the temporary folder ($TMPDIR, else /tmp); empty with a one-line
// reason when none can be made.
std::string MakeFreshRoot(std::string& error);

// Whether the file system holding `path` has less room than `needed` bytes.
bool DiskFull(const std::string& path, uint64_t needed);
// The room installing the package and starting the printer take in a root.
constexpr uint64_t kRoomForSetUp = 8u << 20;
// The room a card's job stream takes in the spooler at most (two sides in full colour).
constexpr uint64_t kRoomForACard = 32u << 20;

// How long the first connection to a printer at a network address may take (system time).
constexpr DWORD kConnectLimitMs = 5000;

}  // namespace qvprint
