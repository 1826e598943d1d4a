// The emulated QV-4100 as a separate process (qv4100-emulator) on the system root, and what it
// reports while it runs: each card command, each image plane (kept as a file), each ejected card.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "process.h"

namespace qvprint {

using Clock = std::chrono::steady_clock;

struct PrinterCommand {
    std::string step;  // "image", "print", "retransfer+eject", ...
    uint32_t card = 0;
    int status = 0;
    uint8_t sense[3] = {};
    bool answered = true;
    uint64_t bytes = 0;
    int plane = -1;  // the plane an image command carried
    Clock::time_point at;
    bool Failed() const { return status != 0 || !answered; }
    // The printer put the command off: a busy status (USB) or the busy sense (TCP/IP).
    bool Busy() const { return status == 8 || (sense[0] == 0x02 && sense[1] == 0xD3 && sense[2] == 0x00); }
};

struct PrinterPlane {
    size_t index = 0;
    int plane = 0;  // as the host numbered it
    int flag = 0;
    std::string kind;  // "yellow", "magenta", "cyan", "black", "uv", "area"
    uint64_t bytes = 0;
    std::string file;  // the plane's bytes; empty when the printer kept none
    std::string crc32;  // the printer's checksum of a plane it kept no file of
    Clock::time_point at;
};

struct FilmPassRecord {
    int planes = 0;  // 1 colour, 2 black, 4 UV, 8 area
    int side = 0;
    bool security = false;
    std::map<std::string, size_t> images;  // plane kind -> plane index
};

struct PrinterCard {
    uint32_t number = 0;
    bool ejected = false;
    std::vector<FilmPassRecord> front, back;
    // The sides the job asked for (the front, and the back when `twoSided`) that hold no film
    // pass: "front", "back".
    std::vector<std::string> SidesNotPrinted(bool twoSided) const;
    // Out of the printer with every side the job asked for: a card that came out half made (a
    // fault after its front) is not printed.
    bool Printed(bool twoSided) const { return ejected && SidesNotPrinted(twoSided).empty(); }
};

// One reported happening, for progress.
struct PrinterEvent {
    enum Kind { Command, Plane, Card } kind;
    size_t index;  // into Commands(), Planes() or Cards()
};

class EmulatedPrinter {
public:
    // Starts the printer on the current system root: on the USB bus (the root's, or the one
    // QV_USB_BUS names) as device `usbDevice`, or on the network at 127.0.0.1 on the ports the
    // root's settings give; `faults` are --fault values of the emulator. Waits until it serves.
    // False with a one-line reason.
    bool Start(const std::string& binFolder, bool network, const std::string& recordFolder,
               const std::vector<std::string>& faults, std::function<void(const PrinterEvent&)> onEvent,
               std::string& error, int usbDevice = 0);
    // For tests: the next Start holds every USB command while `file` exists (the emulator's
    // --hold-replies), so that a test stops the printer at a step of its choosing.
    void HoldRepliesWhile(const std::string& file) { holdFile_ = file; }
    // Whether the printer answers at all: its program runs on (not stopped, not ended).
    bool Answers() const { return program_.RunsOn(); }
    // Ends the printer; afterwards Cards() holds every card it took, ejected or not.
    void Stop();

    std::vector<PrinterCommand> Commands() const;
    std::vector<PrinterPlane> Planes() const;
    std::vector<PrinterCard> Cards() const;
    const std::string& RecordFolder() const { return recordFolder_; }

private:
    void OnLine(const std::string& line);

    ChildProgram program_;
    std::string recordFolder_;
    std::string holdFile_;
    std::function<void(const PrinterEvent&)> onEvent_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false, ended_ = false;
    bool network_ = false;
    std::vector<PrinterCommand> commands_;
    std::vector<PrinterPlane> planes_;
    std::vector<PrinterCard> cards_;
};

}  // namespace qvprint
