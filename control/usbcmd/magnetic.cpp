// Magnetic stripe: the single-track (format 7) and three-track commands and the packing of each
// track code.
#include <algorithm>
#include <cstring>

#include "frame.h"
#include "qvcmd.h"

using namespace usbcmd;

namespace {

// Checks magnetic stripe arguments, turns them into printer commands and unpacks the answers. In
// the three-track calls the caller's codes are looked up first, and the entry found decides
// packing and maximum length. Writing and reading share one record layout, code, count,
// characters, with unused tracks left out. The single-track calls use no table and handle 7-bit
// characters with a fixed limit.
constexpr int kSingleTrackMax = 69;
// Masked characters reach at most 0x7F, so this value cannot be mistaken for one.
constexpr BYTE kUnreadable = 0xFF;

enum class Packing { None, Bits4, Bits6, Bits7 };

struct TrackCode {
    BYTE code;
    int track;  // 1, 2 or 3
    Packing packing;
    // Also the room a caller's read buffer needs. Each packed character takes a whole byte.
    int maxCharacters;
};
// The largest entries per track are 79, 37 and 104, so three records with their 2-byte heads need
// at most 226 bytes. That fits the 255-byte and 256-byte buffers below.
constexpr TrackCode kTrackCodes[] = {
    {MagTrack1Iso6, 1, Packing::Bits6, 76}, {MagTrack1Iso7, 1, Packing::Bits7, 69},
    {MagTrack1Alt6, 1, Packing::Bits6, 79}, {MagTrack2Iso4, 2, Packing::Bits4, 37},
    {MagTrack3Iso4, 3, Packing::Bits4, 104}, {MagTrack3Iso6, 3, Packing::Bits6, 79},
    {MagTrack3Iso7, 3, Packing::Bits7, 69},
};

// The entry of a code on its track; code 0 (track not used) gives a null entry and `valid` true.
bool LookUp(int track, int code, const TrackCode*& entry)
{
    // Cleared first, so an unused track and a failed search both leave null.
    entry = nullptr;
    if (code == 0) return true;
    for (const TrackCode& candidate : kTrackCodes)
        if (candidate.code == code && candidate.track == track) {
            entry = &candidate;
            return true;
        }
    return false;
}

// Six-bit codes start at the space: 'A' is 0x41 and becomes 0x21. Four-bit codes keep the low
// half: '=' is 0x3D and becomes 0x0D. Characters outside the range wrap: in six bits 'a' becomes
// 0x01 and reads back as '!'.
BYTE Pack(Packing packing, char c)
{
    const BYTE b = BYTE(c);
    switch (packing) {
    case Packing::Bits4: return b & 0x0F;
    case Packing::Bits6: return BYTE(b - 0x20) & 0x3F;
    default: return b & 0x7F;
    }
}

char Unpack(Packing packing, BYTE b)
{
    // Tested before masking, since 0xFF would otherwise turn into '?' on a four-bit track or '_'
    // on a six-bit one.
    if (b == kUnreadable) return char(b);
    switch (packing) {
    case Packing::Bits4: return char((b & 0x0F) + 0x30);
    case Packing::Bits6: return char((b & 0x3F) + 0x20);
    default: return char(b & 0x7F);
    }
}

// Index 0 to 2 stands for track 1 to 3. A null entry means an unused track.
struct Tracks {
    const TrackCode* entry[3];
    int codes[3];
};

// After false some entries may be unset, so callers must return without reading them.
bool LookUpAll(int code1, int code2, int code3, Tracks& tracks)
{
    tracks.codes[0] = code1;
    tracks.codes[1] = code2;
    tracks.codes[2] = code3;
    if (code1 == 0 && code2 == 0 && code3 == 0) return false;
    for (int i = 0; i < 3; ++i)
        if (!LookUp(i + 1, tracks.codes[i], tracks.entry[i])) return false;
    return true;
}

int MaxOf(const TrackCode* entry) { return entry ? entry->maxCharacters : 0; }

}  // namespace

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_WriteMagData(int hostAdapter, int deviceIndex, char* text,
                                                                 int count, int format)
{
    if (text == nullptr || count < 1 || count > 255 || format != 7) return ResultBadArgument;
    const int n = std::min(count, kSingleTrackMax);
    // Four zero bytes, the format and the count come before the characters. A count of 100 is cut
    // to 69 and sends 75 bytes.
    BYTE parameters[kSingleTrackMax + 6] = {};
    parameters[4] = 0x07;
    parameters[5] = BYTE(n);
    for (int i = 0; i < n; ++i) parameters[6 + i] = BYTE(text[i]) & 0x7F;
    return RunCommand(hostAdapter, deviceIndex,
                      DataOut({0x2F, 0, 0, 0, 0, 0x07, 0, 0, BYTE(n + 6), 0}, parameters, DWORD(n + 6), 600000, 0x2F));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_ReadMagData(int hostAdapter, int deviceIndex, char* buffer,
                                                                int* count, int format)
{
    if (buffer == nullptr || count == nullptr || format != 7) return ResultBadArgument;
    BYTE data[kSingleTrackMax] = {};
    const PrinterResultCode result = RunCommand(
        hostAdapter, deviceIndex, DataIn({0x2E, 0, 0, 0, 0, 0x07, 0, 0, 0x45, 0}, data, sizeof(data), 600000, 0x2E));
    if (result != ResultSuccess) return result;
    int copied = 0;
    // The raw byte is compared, because masking first would make 0xFF look like 0x7F. No
    // terminator is written, so the caller relies on the count.
    while (copied < kSingleTrackMax && data[copied] != kUnreadable) {
        buffer[copied] = char(data[copied] & 0x7F);
        ++copied;
    }
    *count = copied;
    return ResultSuccess;
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_WriteISO3TrackMagData(int hostAdapter, int deviceIndex, int code1,
                                                                          char* data1, int length1, int code2,
                                                                          char* data2, int length2, int code3,
                                                                          char* data3, int length3)
{
    Tracks tracks;
    if (!LookUpAll(code1, code2, code3, tracks)) return ResultBadArgument;
    char* data[3] = {data1, data2, data3};
    const int lengths[3] = {length1, length2, length3};
    int cut[3];
    int total = 0;
    for (int i = 0; i < 3; ++i) {
        if (lengths[i] < 0) return ResultBadArgument;
        // Long data is cut, not refused. An unused track has maximum 0, so its data and any
        // non-negative length are ignored.
        cut[i] = std::min(lengths[i], MaxOf(tracks.entry[i]));
        if (cut[i] != 0 && data[i] == nullptr) return ResultBadArgument;
        // A used code may come with null data and length 0. It then appears in the command block
        // but gets no record.
        if (tracks.codes[i] != 0 && data[i] != nullptr && cut[i] < 1) return ResultBadArgument;
        total += cut[i] != 0 ? cut[i] + 2 : 0;
    }
    if (total == 0 || total > 255) return ResultBadArgument;

    BYTE parameters[255];
    int at = 0;
    for (int i = 0; i < 3; ++i) {
        if (cut[i] == 0) continue;
        parameters[at++] = tracks.entry[i]->code;
        parameters[at++] = BYTE(cut[i]);
        for (int k = 0; k < cut[i]; ++k) parameters[at++] = Pack(tracks.entry[i]->packing, data[i][k]);
    }
    return RunCommand(hostAdapter, deviceIndex,
                      DataOut({0x2D, 0, 0, BYTE(code1), BYTE(code2), BYTE(code3), 0, 0, BYTE(total), 0}, parameters,
                              DWORD(total), 600000, 0x2D));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_ReadISO3TrackMagData(int hostAdapter, int deviceIndex, int code1,
                                                                         char* buffer1, int* length1, int code2,
                                                                         char* buffer2, int* length2, int code3,
                                                                         char* buffer3, int* length3)
{
    Tracks tracks;
    if (!LookUpAll(code1, code2, code3, tracks)) return ResultBadArgument;
    char* buffers[3] = {buffer1, buffer2, buffer3};
    int* lengths[3] = {length1, length2, length3};
    int max[3];
    // For maxima of 76 and 69 this makes 78 + 71 = 149 bytes.
    DWORD request = 0;
    for (int i = 0; i < 3; ++i) {
        max[i] = MaxOf(tracks.entry[i]);
        if (max[i] > 0 && (buffers[i] == nullptr || lengths[i] == nullptr)) return ResultBadArgument;
        if (max[i] > 0) request += DWORD(max[i]) + 2;
    }
    // Done after every pointer is checked, so a refused call changes no length and a later failure
    // leaves zeros instead of old values.
    for (int i = 0; i < 3; ++i)
        if (max[i] > 0) *lengths[i] = 0;

    BYTE received[256] = {};
    PrinterResultCode result = RunCommand(
        hostAdapter, deviceIndex,
        DataIn({0x2C, 0, 0, BYTE(code1), BYTE(code2), BYTE(code3), BYTE(max[0]), BYTE(max[1]), BYTE(max[2]), 0},
               received, request, 600000, 0x2C));
    if (result != ResultSuccess) return result;

    // The record counts come from the printer: every record must lie inside the bytes asked for.
    DWORD at = 0;
    for (int i = 0; i < 3; ++i) {
        if (max[i] == 0) continue;
        if (at + 2 > request) return ResultBadArgument;
        // The position stays put on a mismatch, so a record for a later track can still be
        // delivered, but the call then ends in ResultBadArgument.
        if (received[at] != tracks.entry[i]->code) {
            if (i == 2) return ResultBadArgument;
            result = ResultBadArgument;
            continue;  // the next track is looked for at the same place
        }
        // A count that runs past the bytes asked for is a broken answer, not a short track.
        if (at + 2 + DWORD(received[at + 1]) > request) return ResultBadArgument;
        const int take = std::min<int>(received[at + 1], max[i]);
        for (int k = 0; k < take; ++k) buffers[i][k] = Unpack(tracks.entry[i]->packing, received[at + 2 + k]);
        *lengths[i] = take;
        // Moves by the cut count, not the reported one: a count of 100 on a 76-character track
        // puts the next record at 78.
        at += 2 + DWORD(take);
    }
    return result;
}
