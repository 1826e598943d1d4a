/*
 * Turns what the emulator records into JSON lines and plane files, using two threads. One thread
 * runs Poll whenever the recorder reports something new; Poll prints the lines and queues plane
 * bytes, and the other thread, in WriteFiles, empties that queue to disk. The queue and its end
 * flag are shared under filesMutex_, while the counters that mark how far the recording has been
 * published belong to whichever thread runs Poll. Stop therefore joins the polling thread before
 * it polls a last time itself.
 */
#include "publish.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>
#include <zlib.h>

namespace qvemu {

namespace {

// Read in both directions, so each name must stay unique; a step without a row is published as
// "other".
constexpr std::pair<CardStep, const char*> kStepNames[] = {
    {CardStep::Connect, "connect"},       {CardStep::Announce, "announce"},
    {CardStep::KeepAlive, "keep-alive"},  {CardStep::RequestSense, "sense"},
    {CardStep::TestUnitReady, "ready"},   {CardStep::ReadPosition, "position"},
    {CardStep::Rezero, "rezero"},         {CardStep::Load, "load"},
    {CardStep::Move, "move"},             {CardStep::Eject, "eject"},
    {CardStep::ImageOut, "image"},        {CardStep::PrintOnFilm, "print"},
    {CardStep::SecurityPrint, "secure"},  {CardStep::Retransfer, "retransfer"},
    {CardStep::RetransferAndTurn, "retransfer+turn"}, {CardStep::RetransferAndEject, "retransfer+eject"},
    {CardStep::Settings, "settings"},     {CardStep::StatusRead, "status"},
    {CardStep::PropertyRead, "property"}, {CardStep::OwnerWrite, "owner"},
    {CardStep::IcControl, "ic"},          {CardStep::Magnetic, "magnetic"},
};

const char* KindName(PlaneKind kind)
{
    // Indexed by the enum's value, so the names must follow the order of PlaneKind and a new kind
    // needs a name here.
    static const char* const names[] = {"yellow", "magenta", "cyan", "black", "uv", "area"};
    return names[static_cast<int>(kind)];
}

nlohmann::json Passes(const std::vector<FilmPass>& passes)
{
    nlohmann::json list = nlohmann::json::array();
    for (const FilmPass& pass : passes) {
        nlohmann::json images = nlohmann::json::object();
        for (const auto& [kind, index] : pass.images) images[KindName(kind)] = index;
        list.push_back({{"planes", pass.planes}, {"side", pass.side}, {"security", pass.security},
                        {"images", images}});
    }
    return list;
}

// Shared by the "card" line, which adds its event name to this object, and by the card list of the
// "stopped" line.
nlohmann::json CardJson(const CardRecord& card)
{
    return {{"number", card.number}, {"ejected", card.ejected}, {"turns", card.turns},
            {"front", Passes(card.front)}, {"back", Passes(card.back)}, {"jobs", card.jobs}, {"mixed", card.Mixed()}};
}

bool IsPoll(CardStep step)
{
    return step == CardStep::TestUnitReady || step == CardStep::ReadPosition || step == CardStep::RequestSense;
}

}  // namespace

const char* CardStepName(CardStep step)
{
    for (const auto& [known, name] : kStepNames)
        if (known == step) return name;
    return "other";
}

// Leaves `step` untouched when the name is unknown, and "other" counts as unknown because it has
// no row in the table.
bool CardStepByName(const std::string& name, CardStep& step)
{
    for (const auto& [known, text] : kStepNames)
        if (name == text) {
            step = known;
            return true;
        }
    return false;
}

// The emulator and `out` are borrowed: both must outlive this object, and `out` is flushed but not
// closed here.
Publisher::Publisher(Emulator& emulator, std::string folder, FILE* out)
    : emulator_(emulator), folder_(std::move(folder)), out_(out)
{
}

Publisher::~Publisher()
{
    // After an explicit Stop the thread is no longer joinable, so the "stopped" line is not
    // printed a second time.
    if (thread_.joinable()) Stop();
}

// Meant to be called once: stop_ and filesEnd_ are not reset, and assigning over a running
// std::thread ends the program.
void Publisher::Start()
{
    writer_ = std::thread([this] { WriteFiles(); });
    thread_ = std::thread([this] {
        const Recorder& recorder = emulator_.recorder();
        // The count is taken before each look, so that what is recorded meanwhile wakes the next.
        uint64_t seen = recorder.Records();
        while (!stop_) {
            Poll();
            // Card moves are recorded as commands; the bound only keeps a missed change from
            // waiting for the next command.
            seen = recorder.WaitForRecords(seen, std::chrono::milliseconds(100));
        }
    });
}

void Publisher::Stop()
{
    // The flag is set before the wake, so that the polling thread finds it when it leaves its
    // wait.
    stop_ = true;
    emulator_.recorder().Wake();
    if (thread_.joinable()) thread_.join();
    // Picks up what was recorded after the thread's last look. It has to come before filesEnd_ is
    // set, because it may still queue plane files.
    Poll();
    {
        std::lock_guard<std::mutex> lock(filesMutex_);
        filesEnd_ = true;
    }
    filesChanged_.notify_all();
    // The writer leaves only once the queue is empty, so this join waits for the files still
    // pending.
    if (writer_.joinable()) writer_.join();
    nlohmann::json cards = nlohmann::json::array();
    for (const CardRecord& card : emulator_.model().Cards()) cards.push_back(CardJson(card));
    std::fprintf(out_, "%s\n", nlohmann::json({{"event", "stopped"}, {"cards", cards}}).dump().c_str());
    std::fflush(out_);
}

void Publisher::Poll()
{
    // Cards are taken before commands and commands before planes, so that every command before a
    // card's eject and every plane a command names are among those taken; planes are published
    // first (a command comes after its plane's file exists), cards last.
    const std::vector<CardRecord> cards = emulator_.model().Cards();
    const std::vector<RecordedCommand> commands = emulator_.recorder().CommandsFrom(commands_);
    for (Recorder::PlaneView& plane : emulator_.recorder().PlaneViewsFrom(planes_)) {
        const size_t bytes = plane.size;
        // Eight lower-case hexadecimal digits, as hosts print checksums.
        char crc[9];
        // A checksum already in the recording is used as it is, otherwise it is computed here,
        // before the bytes are moved away or dropped. Leading zeros are kept: 0x1a2b prints as
        // "00001a2b".
        std::snprintf(crc, sizeof crc, "%08x",
                      unsigned(plane.crc32 ? *plane.crc32 : crc32_z(0, plane.data.data.get(), bytes)));
        nlohmann::json event = {{"event", "plane"}, {"index", planes_},       {"plane", plane.plane},
                                {"flag", plane.flag}, {"kind", KindName(plane.kind)}, {"bytes", bytes},
                                {"crc32", crc},       {"ms", plane.timeMs}};
        // Planes 0 to 15 are queued for the writer, which lets go of their bytes later; from plane
        // 16 on they are let go of here, and the event has no "file" entry.
        if (planes_ < kMostPlaneFiles) {
            const std::string file = "plane-" + std::to_string(planes_) + ".bin";
            {
                std::lock_guard<std::mutex> lock(filesMutex_);
                files_.push_back({file, planes_, std::move(plane.data)});
            }
            filesChanged_.notify_one();
            event["file"] = file;
        } else {
            plane.data = {};
            emulator_.recorder().ForgetPlaneBytes(planes_);
        }
        std::fprintf(out_, "%s\n", event.dump().c_str());
        // Kept for every plane, as commands need the size after the bytes are gone. The entry's
        // position equals the plane's index, so it must be added together with the count below.
        planeSizes_.push_back(bytes);
        ++planes_;
    }
    for (const RecordedCommand& command : commands) {
        // Counted before the poll check, since commands_ is where the next CommandsFrom starts; a
        // skipped poll would otherwise be fetched again.
        ++commands_;
        if (IsPoll(command.step)) continue;
        // An image command's bytes are its plane's, kept once in the recording.
        size_t bytes = command.bytes.size() + command.data.size();
        // A negative plane means the command has none, and the sign is tested before the cast,
        // which would turn -1 into a huge index. A command of 10 bytes with a plane of 2751644 is
        // reported as 2751654.
        if (command.plane >= 0 && static_cast<size_t>(command.plane) < planeSizes_.size())
            bytes += planeSizes_[static_cast<size_t>(command.plane)];
        nlohmann::json event = {{"event", "command"},
                                {"step", CardStepName(command.step)},
                                {"card", command.card},
                                {"status", command.status},
                                {"sense", {command.sense.key, command.sense.asc, command.sense.ascq}},
                                {"answered", command.answered},
                                {"bytes", bytes},
                                {"ms", command.timeMs}};
        if (command.plane >= 0) event["plane"] = command.plane;
        std::fprintf(out_, "%s\n", event.dump().c_str());
    }
    // Cards are published strictly in order: if card 0 is still inside while card 1 is ejected,
    // card 1 waits for it.
    while (ejected_ < cards.size() && cards[ejected_].ejected) {
        nlohmann::json event = CardJson(cards[ejected_]);
        event["event"] = "card";
        std::fprintf(out_, "%s\n", event.dump().c_str());
        ++ejected_;
    }
    std::fflush(out_);
}

void Publisher::WriteFiles()
{
    for (;;) {
        PendingFile file;
        {
            std::unique_lock<std::mutex> lock(filesMutex_);
            filesChanged_.wait(lock, [this] { return !files_.empty() || filesEnd_; });
            // Being woken with an empty queue means filesEnd_ is set; while files remain they are
            // written first, even after the end was announced.
            if (files_.empty()) return;
            file = std::move(files_.front());
            files_.pop_front();
        }
        // The lock is released by now, so a slow disk does not hold up Poll when it queues the
        // next plane.
        const std::string path = folder_ + "/" + file.name, passing = path + ".part";
        bool written;
        errno = 0;
        {
            std::ofstream out(passing, std::ios::binary);
            out.write(reinterpret_cast<const char*>(file.data.data.get()),
                      static_cast<std::streamsize>(file.data.size));
            // Closed before the check, because buffered bytes may reach the disk only here and a
            // failure would otherwise go unnoticed.
            out.close();
            written = !out.fail();
        }
        if (!written || std::rename(passing.c_str(), path.c_str()) != 0) {
            // Saved before std::remove, which can change errno itself.
            const int reason = errno;
            std::remove(passing.c_str());
            // Said once: a full disk refuses every plane after the first, and a host that reads
            // the events finds the files missing.
            if (!writeFailed_)
                std::fprintf(stderr, "qv4100-emulator: cannot write %s (%s); planes that cannot be recorded are left out\n",
                             path.c_str(), reason != 0 ? std::strerror(reason) : "write failed");
            writeFailed_ = true;
        }
        // Reached after a failed write too, so a full disk does not make the recording hold on to
        // its planes. This reference is dropped first, then the recording's.
        file.data = {};
        emulator_.recorder().ForgetPlaneBytes(file.index);
    }
}

}  // namespace qvemu
