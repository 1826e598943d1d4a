/*
 * Runs the emulator as a child program and turns the JSON lines it writes into lists of commands,
 * planes and cards. The program's reader thread calls OnLine, which adds a record under mutex_ and
 * then hands its index to the caller's callback. Start waits on changed_ until that thread sets
 * ready_ or ended_. The lists last until the next Start and can be read during the run and after
 * Stop.
 */
#include "printer.h"

#include <nlohmann/json.hpp>

namespace qvprint {

namespace {

// A missing "planes", "side" or "security" takes its default, but a missing "images" throws; the
// exception travels through OnLine to the handler in Start, which drops the line.
std::vector<FilmPassRecord> Passes(const nlohmann::json& list)
{
    std::vector<FilmPassRecord> passes;
    for (const nlohmann::json& item : list) {
        FilmPassRecord pass;
        pass.planes = item.value("planes", 0);
        pass.side = item.value("side", 0);
        pass.security = item.value("security", false);
        for (const auto& [kind, index] : item.at("images").items()) pass.images[kind] = index.get<size_t>();
        passes.push_back(std::move(pass));
    }
    return passes;
}

// "front" and "back" must both be there or this throws. An empty list is a side without film
// passes, which SidesNotPrinted then names.
PrinterCard CardOf(const nlohmann::json& item)
{
    PrinterCard card;
    card.number = item.value("number", 0u);
    card.ejected = item.value("ejected", false);
    card.front = Passes(item.at("front"));
    card.back = Passes(item.at("back"));
    return card;
}

}  // namespace

// A card with front passes only gives {"back"} when `twoSided` is set and an empty list when it is
// not.
std::vector<std::string> PrinterCard::SidesNotPrinted(bool twoSided) const
{
    std::vector<std::string> missing;
    if (front.empty()) missing.push_back("front");
    if (twoSided && back.empty()) missing.push_back("back");
    return missing;
}

bool EmulatedPrinter::Start(const std::string& binFolder, bool network, const std::string& recordFolder,
                            const std::vector<std::string>& faults, std::function<void(const PrinterEvent&)> onEvent,
                            std::string& error, int usbDevice)
{
    {
        // Cleared before the program starts, since the reader thread may add records at once. The
        // members set below need no lock for the same reason: that thread does not exist yet.
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = ended_ = false;
        commands_.clear();
        planes_.clear();
        cards_.clear();
    }
    recordFolder_ = recordFolder;
    onEvent_ = std::move(onEvent);
    network_ = network;
    std::vector<std::string> argv = {binFolder + "/qv4100-emulator", "--record", recordFolder};
    if (network)
        argv.insert(argv.end(), {"--net-ipv4", "127.0.0.1"});
    else
        argv.insert(argv.end(), {"--device", std::to_string(usbDevice)});
    for (const std::string& fault : faults) argv.insert(argv.end(), {"--fault", fault});
    if (!holdFile_.empty()) argv.insert(argv.end(), {"--hold-replies", holdFile_});
    // Runs on the reader thread when the output ends, so an emulator that dies early wakes Start
    // before its time is up.
    auto ended = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    };
    auto line = [this](const std::string& text) {
        // A line that is not what the printer writes is skipped, not trusted.
        try {
            OnLine(text);
        } catch (const nlohmann::json::exception&) {
        }
    };
    if (!program_.Start(argv, line, ended)) {
        error = "the emulated printer " + argv[0] + " could not be started";
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Real time: the emulator starts in well under a second even on a loaded machine.
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return ready_ || ended_; });
    // ready_ decides alone: a printer that served and ended right after still counts as started.
    if (ready_) return true;
    // Stop waits for the reader thread, which may need mutex_ for a last line or for `ended`; with
    // the lock held, both would wait forever.
    lock.unlock();
    program_.Stop();
    error = "the emulated printer did not start";
    return false;
}

// The program's Stop returns only after the reader has told the last line, so the cards of a
// "stopped" event are in place by then.
void EmulatedPrinter::Stop()
{
    if (program_.Running()) program_.Stop();
}

// Runs on the reader thread. Lines that do not begin with a brace are start-up text, which only
// serves to set ready_.
void EmulatedPrinter::OnLine(const std::string& line)
{
    if (line.empty() || line[0] != '{') {
        // The start-up lines: the network line comes last when the printer serves both fronts.
        std::lock_guard<std::mutex> lock(mutex_);
        if (line.rfind(network_ ? "qv4100-emulator: network" : "qv4100-emulator: device", 0) == 0) ready_ = true;
        changed_.notify_all();
        return;
    }
    // With exceptions off, broken JSON comes back as a discarded value and is dropped here.
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object()) return;
    const std::string kind = event.value("event", "");
    PrinterEvent report{PrinterEvent::Command, 0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kind == "command") {
            PrinterCommand command;
            command.step = event.value("step", "");
            command.card = event.value("card", 0u);
            command.status = event.value("status", 0);
            const std::vector<int> sense = event.value("sense", std::vector<int>{0, 0, 0});
            // At most three bytes are taken and absent ones stay 0: [2, 211] becomes 02 D3 00,
            // which PrinterCommand::Busy takes for busy.
            for (size_t i = 0; i < 3 && i < sense.size(); ++i) command.sense[i] = static_cast<uint8_t>(sense[i]);
            command.answered = event.value("answered", true);
            command.bytes = event.value("bytes", uint64_t{0});
            command.plane = event.value("plane", -1);
            command.at = Clock::now();
            commands_.push_back(command);
            // The index stays good until the next Start, as commands_ only grows in between.
            report = {PrinterEvent::Command, commands_.size() - 1};
        } else if (kind == "plane") {
            PrinterPlane plane;
            plane.index = event.value("index", size_t{0});
            plane.plane = event.value("plane", 0);
            plane.flag = event.value("flag", 0);
            plane.kind = event.value("kind", "");
            plane.bytes = event.value("bytes", uint64_t{0});
            const std::string file = event.value("file", "");
            // The printer names the file relative to the record folder; without a name `file`
            // stays empty.
            if (!file.empty()) plane.file = recordFolder_ + "/" + file;
            plane.crc32 = event.value("crc32", "");
            plane.at = Clock::now();
            planes_.push_back(plane);
            report = {PrinterEvent::Plane, planes_.size() - 1};
        } else if (kind == "card") {
            cards_.push_back(CardOf(event));
            report = {PrinterEvent::Card, cards_.size() - 1};
        } else if (kind == "stopped") {
            // The final list replaces the cards told one by one, as adding to them would count
            // ejected cards twice. It raises no event.
            cards_.clear();
            for (const nlohmann::json& card : event.at("cards")) cards_.push_back(CardOf(card));
            return;
        } else {
            return;
        }
    }
    // Called with mutex_ released, so that the callback can use Commands(), Planes() or Cards(),
    // which lock it again.
    if (onEvent_) onEvent_(report);
}

// Returns a copy, which stays valid while the reader thread goes on adding.
std::vector<PrinterCommand> EmulatedPrinter::Commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<PrinterPlane> EmulatedPrinter::Planes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return planes_;
}

std::vector<PrinterCard> EmulatedPrinter::Cards() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cards_;
}

}  // namespace qvprint
