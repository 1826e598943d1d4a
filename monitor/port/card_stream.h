// Job streams of whole cards for the engine's tests: the records the graphics driver writes.
#pragma once

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "jobstream.h"

namespace pmtest {

// Plane pixels: zero except the listed (row, column) pixels.
inline std::vector<BYTE> PlaneWith(std::initializer_list<std::pair<int, int>> pixels, BYTE value = 0xFF)
{
    // A plane holds one byte per pixel, row after row, so (2, 5) lands at 2 * kPlaneColumns + 5.
    // Positions are not checked: each must lie inside the plane.
    std::vector<BYTE> plane(jobstream::kPlaneBytes, 0);
    for (auto [row, column] : pixels) plane[row * jobstream::kPlaneColumns + column] = value;
    return plane;
}

// Builds a stream by appending: the record methods add to data_ and return the same object, so
// calls chain. Order is left to the caller, which lets a test write incomplete or odd jobs.
class CardStream {
public:
    CardStream& Record(DWORD type, const std::vector<BYTE>& payload = {}, DWORD value = 0)
    {
        jobstream::WriteRecord(
            [this](const void* bytes, DWORD length) {
                // Appending keeps the record contiguous however many pieces the writer hands over.
                const BYTE* b = static_cast<const BYTE*>(bytes);
                data_.insert(data_.end(), b, b + length);
                return true;
            },
            type, payload.empty() ? nullptr : payload.data(), static_cast<DWORD>(payload.size()), value);
        return *this;
    }
    CardStream& JobHeader(DWORD copies, BYTE side, BYTE magnetic = 0, BYTE ic = 0, DWORD flags = 0)
    {
        // Zeroed first, so that header fields without a parameter here go out as 0.
        jobstream::JobHeaderPayload head = {};
        head.copies = copies;
        head.side = side;
        head.magnetic = magnetic;
        head.ic = ic;
        head.jobFlags = flags;
        std::vector<BYTE> payload(sizeof(head));
        std::memcpy(payload.data(), &head, sizeof(head));
        return Record(jobstream::JR_JOB_HEADER, payload);
    }
    // A plane with ink at one pixel of its own (so that planes differ) unless pixels are given.
    CardStream& Plane(DWORD type, std::vector<BYTE> pixels = {}, DWORD value = 0)
    {
        // Only an empty vector asks for the default; a full plane of zero pixels is sent blank, as
        // given.
        if (pixels.empty()) pixels = PlaneWith({{static_cast<int>(type), static_cast<int>(type)}});
        return Record(type, pixels, value);
    }
    CardStream& Colour()
    {
        return Plane(jobstream::JR_PLANE_1).Plane(jobstream::JR_PLANE_2).Plane(jobstream::JR_PLANE_3);
    }
    CardStream& Uv(BYTE selection, BYTE position, std::vector<BYTE> pixels = {})
    {
        if (pixels.empty()) pixels = PlaneWith({{600, 1000}});
        // The selection takes the low byte of the value and the position the next one: selection 1
        // at position 0x10 gives 0x1001.
        return Plane(jobstream::JR_UV_PLANE, pixels, selection | (DWORD(position) << 8));
    }
    CardStream& Settings(std::initializer_list<std::pair<BYTE, BYTE>> entries)
    {
        std::vector<BYTE> payload;
        // An entry takes four bytes, with 2 and 1 fixed between code and value: {0xF2, 1} becomes
        // F2 02 01 01.
        for (auto [code, value] : entries) payload.insert(payload.end(), {code, 2, 1, value});
        return Record(jobstream::JR_SETTING_LIST, payload);
    }
    CardStream& PageEnd() { return Record(jobstream::JR_PAGE_END); }
    CardStream& JobEnd() { return Record(jobstream::JR_JOB_END); }
    // The reference lives only as long as this object, and a later record may move the bytes it
    // refers to.
    const std::vector<BYTE>& Bytes() const { return data_; }

private:
    std::vector<BYTE> data_;
};

}  // namespace pmtest
