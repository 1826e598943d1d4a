// What qvprint leaves in its output folder: the planes of the first card the printer received as
// PNG images (ink dark on white), a preview of that card's sides as the card would look, and the
// JSON report with a checksum of every plane of every card.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "printer.h"

namespace qvprint {

// The plane's bytes as the printer received them; empty when the file cannot be read.
std::vector<uint8_t> ReadPlane(const std::string& file);
// CRC-32 of a plane, as the report gives it.
uint32_t PlaneChecksum(const std::vector<uint8_t>& plane);

// One plane as a grey PNG: ink dark.
bool WritePlanePng(const std::vector<uint8_t>& plane, const std::string& path, std::string& error);
// A card side as the card would look: every pass's colour and black planes laid on white. The
// driver lays a back side's planes upside down for the card's turn; `turned` sets it upright.
bool WriteSidePreview(const std::vector<PrinterPlane>& planes, const std::vector<FilmPassRecord>& passes, bool turned,
                      const std::string& path, std::string& error);

// Writes plane-<index>-<kind>.png for the first card's planes, its card-<n>-front.png / -back.png
// previews and report.json (`report` plus the commands, every plane with its checksum and every
// card with its planes' checksums; a card without a side the job asked for, `twoSided` or only the
// front, names the sides it lacks in "sidesNotPrinted") into `folder`.
bool WriteOutput(const std::string& folder, const EmulatedPrinter& printer, bool twoSided, nlohmann::json report,
                 std::string& error);

}  // namespace qvprint
