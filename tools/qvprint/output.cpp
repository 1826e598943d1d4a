#include "output.h"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <utility>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "job.h"
#include "jobstream.h"

namespace qvprint {

namespace {

constexpr int kColumns = static_cast<int>(jobstream::kPlaneColumns);
constexpr int kRows = static_cast<int>(jobstream::kPlaneRows);
// The planes the emulated printer keeps files of, at most.
constexpr uint64_t kRecordedPlanes = 16;
// The most planes a card has (colour, black, UV and print area on both sides).
constexpr size_t kPicturedPlanes = 8;

bool WritePng(const std::string& path, int width, int height, png_uint_32 format, const uint8_t* pixels,
              std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    image.flags = PNG_IMAGE_FLAG_FAST;
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr)) {
        error = "cannot write " + path + " (" + image.message + ")";
        return false;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> ReadPlane(const std::string& file)
{
    // A plane is megabytes, read for its picture and again for each preview: in one piece, into
    // a buffer of its size.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

uint32_t PlaneChecksum(const std::vector<uint8_t>& plane)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    return static_cast<uint32_t>(crc32_z(crc, plane.data(), plane.size()));
}

bool WritePlanePng(const std::vector<uint8_t>& plane, const std::string& path, std::string& error)
{
    if (plane.empty() || plane.size() % kColumns != 0) {
        error = "a plane of " + std::to_string(plane.size()) + " bytes is not whole rows of the card";
        return false;
    }
    std::vector<uint8_t> grey(plane.size());
    for (size_t i = 0; i < plane.size(); ++i) grey[i] = static_cast<uint8_t>(255 - plane[i]);
    return WritePng(path, kColumns, static_cast<int>(plane.size() / kColumns), PNG_FORMAT_GRAY, grey.data(), error);
}

bool WriteSidePreview(const std::vector<PrinterPlane>& planes, const std::vector<FilmPassRecord>& passes, bool turned,
                      const std::string& path, std::string& error)
{
    const size_t pixels = static_cast<size_t>(kColumns) * kRows;
    std::vector<uint8_t> rgb(3 * pixels, 255);
    // Each ink takes away its own share of the light: cyan red, magenta green, yellow blue, black
    // all three. UV and print-area inks do not show in daylight.
    auto lay = [&](size_t index, const int channels[3]) {
        if (index >= planes.size()) return;
        std::vector<uint8_t> ink = ReadPlane(planes[index].file);
        if (ink.size() != pixels) return;
        for (size_t p = 0; p < pixels; ++p)
            for (int c = 0; c < 3 && ink[p] != 0; ++c)
                if (channels[c]) rgb[3 * p + c] = static_cast<uint8_t>(rgb[3 * p + c] * (255 - ink[p]) / 255);
    };
    static const int kCyan[3] = {1, 0, 0}, kMagenta[3] = {0, 1, 0}, kYellow[3] = {0, 0, 1}, kBlack[3] = {1, 1, 1};
    for (const FilmPassRecord& pass : passes) {
        if (pass.security) continue;
        for (const auto& [kind, index] : pass.images) {
            if (kind == "cyan") lay(index, kCyan);
            if (kind == "magenta") lay(index, kMagenta);
            if (kind == "yellow") lay(index, kYellow);
            if (kind == "black") lay(index, kBlack);
        }
    }
    if (turned)
        for (size_t p = 0, q = pixels - 1; p < q; ++p, --q)
            for (int c = 0; c < 3; ++c) std::swap(rgb[3 * p + c], rgb[3 * q + c]);
    return WritePng(path, kColumns, kRows, PNG_FORMAT_RGB, rgb.data(), error);
}

bool WriteOutput(const std::string& folder, const EmulatedPrinter& printer, bool twoSided, nlohmann::json report,
                 std::string& error)
{
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        error = "cannot create the output folder " + folder + " (" + made.message() + ")";
        return false;
    }
    const std::vector<PrinterPlane> planes = printer.Planes();
    const std::vector<PrinterCard> cards = printer.Cards();
    // Pictures for the first card that reached the film only: a batch of many copies keeps its
    // output to one card's planes and previews, and a checksum per plane of every card.
    const PrinterCard* first = nullptr;
    for (const PrinterCard& card : cards)
        if (!card.front.empty() || !card.back.empty()) {
            first = &card;
            break;
        }
    std::set<size_t> pictured;
    if (first != nullptr) {
        for (const auto* passes : {&first->front, &first->back})
            for (const FilmPassRecord& pass : *passes)
                for (const auto& [kind, index] : pass.images) pictured.insert(index);
    } else {
        // A job that ended before its first card shows what came of it, as much as one card has.
        for (size_t i = 0; i < planes.size() && i < kPicturedPlanes; ++i) pictured.insert(i);
    }
    std::vector<std::string> checksums(planes.size());
    nlohmann::json planeList = nlohmann::json::array();
    for (size_t i = 0; i < planes.size(); ++i) {
        const PrinterPlane& plane = planes[i];
        const std::vector<uint8_t> bytes = plane.file.empty() ? std::vector<uint8_t>() : ReadPlane(plane.file);
        // A plane the printer could not record (its disk full) leaves the output without what it
        // printed: a failure, never pictures that lack it.
        if (!plane.file.empty() && bytes.size() != plane.bytes) {
            const std::string record = std::filesystem::path(plane.file).parent_path().string();
            error = "the printer's record of plane " + std::to_string(plane.index) + " (" + plane.file + ") " +
                    (bytes.empty() ? "was not written" : "is cut short");
            // The disk has room again once the run's spool files are gone: what counts is whether
            // it has room for a whole record, as many planes as the printer keeps.
            if (DiskFull(record, kRecordedPlanes * plane.bytes))
                error = "the disk holding " + record + " is full (" + error + ")";
            return false;
        }
        if (!bytes.empty()) {
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08x", PlaneChecksum(bytes));
            checksums[i] = crc;
        } else {
            checksums[i] = plane.crc32;
        }
        nlohmann::json entry = {{"index", plane.index}, {"kind", plane.kind}, {"plane", plane.plane},
                                {"flag", plane.flag}, {"bytes", plane.bytes}, {"crc32", checksums[i]}};
        if (pictured.count(i) != 0 && !bytes.empty()) {
            const std::string name = "plane-" + std::to_string(plane.index) + "-" + plane.kind + ".png";
            if (!WritePlanePng(bytes, folder + "/" + name, error)) return false;
            entry["png"] = name;
        }
        planeList.push_back(entry);
    }
    nlohmann::json cardList = nlohmann::json::array();
    for (const PrinterCard& card : cards) {
        nlohmann::json entry = {{"number", card.number}, {"ejected", card.ejected}};
        nlohmann::json cardChecksums = nlohmann::json::array();
        for (const auto& [side, passes] : {std::pair{"front", &card.front}, std::pair{"back", &card.back}}) {
            nlohmann::json passList = nlohmann::json::array();
            for (const FilmPassRecord& pass : *passes) {
                passList.push_back({{"planes", pass.planes}, {"security", pass.security}, {"images", pass.images}});
                for (const auto& [kind, index] : pass.images)
                    cardChecksums.push_back(index < checksums.size() ? checksums[index] : std::string());
            }
            entry[side] = passList;
            if (passes->empty() || &card != first) continue;
            const std::string preview = "card-" + std::to_string(card.number) + "-" + side + ".png";
            if (!WriteSidePreview(planes, *passes, passes == &card.back, folder + "/" + preview, error)) return false;
            entry[std::string(side) + "Preview"] = preview;
        }
        entry["crc32"] = cardChecksums;
        // A whole card's entry stays as it was; one without a side the job asked for (half made, or
        // unprinted) names the sides it lacks.
        if (const std::vector<std::string> missing = card.SidesNotPrinted(twoSided); !missing.empty())
            entry["sidesNotPrinted"] = missing;
        cardList.push_back(entry);
    }
    nlohmann::json commandList = nlohmann::json::array();
    for (const PrinterCommand& command : printer.Commands()) {
        nlohmann::json entry = {{"step", command.step}, {"card", command.card}, {"bytes", command.bytes}};
        if (command.plane >= 0) entry["plane"] = command.plane;
        if (command.Failed()) {
            char sense[9];
            std::snprintf(sense, sizeof sense, "%02X/%02X/%02X", command.sense[0], command.sense[1], command.sense[2]);
            entry["status"] = command.status;
            entry["sense"] = sense;
            entry["answered"] = command.answered;
        }
        commandList.push_back(entry);
    }
    report["planes"] = planeList;
    report["cards"] = cardList;
    report["commands"] = commandList;
    std::ofstream out(folder + "/report.json");
    out << report.dump(2) << "\n";
    out.flush();
    if (!out) {
        error = "cannot write " + folder + "/report.json";
        return false;
    }
    return true;
}

}  // namespace qvprint
