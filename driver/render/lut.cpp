// Look-up tables from the user's files: a full three-dimensional "LUT24" table or four curves in
// CSV text. A table is kept while its file stays the same, so a document reads it once rather
// than once per page (a binary table is 48 MiB).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "composition.h"

namespace render {

namespace {

constexpr ULONGLONG kBinarySize = 0x3000010;      // head + table
constexpr ULONGLONG kBinarySizeLong = 0x3000110;  // head + table + 256 bytes never read
constexpr DWORD kHeadBytes = 16;
constexpr DWORD kCubeBytes = 256u * 256u * 256u * 3u;
constexpr ULONGLONG kTextMin = 768;
constexpr ULONGLONG kTextMax = 16384;
constexpr int kTextEntries = 1024;

struct Table {
    bool binary = false;
    std::vector<BYTE> bytes;  // the cube, or 1024 curve entries
};

// The file a table came from: its name and what would change if it were rewritten or replaced.
struct FileIdentity {
    std::u16string path;
    ULONGLONG size = 0;
    FILETIME created = {};
    FILETIME written = {};

    bool operator==(const FileIdentity& other) const
    {
        return path == other.path && size == other.size && created.dwLowDateTime == other.created.dwLowDateTime &&
               created.dwHighDateTime == other.created.dwHighDateTime &&
               written.dwLowDateTime == other.written.dwLowDateTime &&
               written.dwHighDateTime == other.written.dwHighDateTime;
    }
};

// One table is kept: a document uses one, and a second would double 48 MiB.
std::mutex cacheLock;
FileIdentity cachedFile;
std::shared_ptr<const Table> cachedTable;
std::atomic<unsigned> fileReads{0};

bool IsTextStart(BYTE first) { return (first >= '0' && first <= '9') || first == ' ' || first == ',' || first == '\n'; }

// Decimal values separated by commas or line feeds; every other character is ignored. A value
// wraps in 8 bits. The last value counts even without a separator after it.
void ParseText(const BYTE* data, size_t size, std::vector<BYTE>& entries)
{
    entries.assign(kTextEntries, 0);
    int stored = 0;
    BYTE value = 0;
    bool pending = false;
    for (size_t k = 0; k < size && stored < kTextEntries; ++k) {
        const BYTE c = data[k];
        if (c >= '0' && c <= '9') {
            value = static_cast<BYTE>(value * 10 + (c - '0'));
            pending = true;
        } else if (c == ',' || c == '\n') {
            entries[stored++] = value;
            value = 0;
            pending = false;
        }
    }
    if (pending && stored < kTextEntries) entries[stored] = value;
}

// Loads the table behind an open file; 0 or a file error code.
DWORD LoadTable(HANDLE file, ULONGLONG size, Table& table)
{
    BYTE head[kHeadBytes];
    DWORD got = 0;
    if (!ReadUpTo(file, head, kHeadBytes, &got)) return kLutReadFailed;
    if (got < kHeadBytes) return kLutBadFormat;

    if (!IsTextStart(head[0])) {
        if ((size != kBinarySize && size != kBinarySizeLong) || std::memcmp(head, "LUT24\0", 6) != 0)
            return kLutBadFormat;
        table.binary = true;
        try {
            table.bytes.resize(kCubeBytes);
        } catch (const std::bad_alloc&) {
            return kLutNoMemory;
        }
        if (!ReadUpTo(file, table.bytes.data(), kCubeBytes, &got)) return kLutReadFailed;
        return got < kCubeBytes ? kLutBadFormat : 0;
    }

    if (size < kTextMin || size > kTextMax) return kLutBadFormat;
    std::vector<BYTE> text;
    try {
        text.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return kLutNoMemory;
    }
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return kLutReadFailed;
    if (!ReadUpTo(file, text.data(), static_cast<DWORD>(size), &got)) return kLutReadFailed;
    table.binary = false;
    ParseText(text.data(), got, table.bytes);
    return 0;
}

// The table of a file, from the cache when the file is the one it was loaded from.
DWORD TableOf(const WCHAR* path, std::shared_ptr<const Table>& out)
{
    ReadOnlyFile file(path);
    if (!file.valid()) return kLutOpenFailed;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.get(), &size)) return kLutReadFailed;
    if (static_cast<ULONGLONG>(size.QuadPart) >= (1ull << 32)) return kLutBadFormat;

    FileIdentity identity;
    identity.path = path;
    identity.size = static_cast<ULONGLONG>(size.QuadPart);
    if (!GetFileTime(file.get(), &identity.created, nullptr, &identity.written)) return kLutReadFailed;
    {
        std::lock_guard<std::mutex> hold(cacheLock);
        if (cachedTable && cachedFile == identity) {
            out = cachedTable;
            return 0;
        }
    }

    ++fileReads;
    auto table = std::make_shared<Table>();
    const DWORD code = LoadTable(file.get(), identity.size, *table);
    if (code != 0) return code;
    std::lock_guard<std::mutex> hold(cacheLock);
    cachedFile = std::move(identity);
    cachedTable = table;
    out = std::move(table);
    return 0;
}

void ApplyCube(const BYTE* cube, BYTE* red, BYTE* green, BYTE* blue, DWORD length)
{
    // Pages are mostly runs of one colour: the last lookup is reused while the ink repeats.
    // Colours that come back a few rows later are found in a small table of recent lookups,
    // which stays in the core's cache, rather than in the 48 MiB cube, which does not.
    struct Recent {
        uint32_t colour;  // y << 16 | m << 8 | c; above 24 bits: empty
        BYTE y, m, c;
    };
    constexpr unsigned kRecentBits = 12;
    Recent recent[1u << kRecentBits];
    for (Recent& slot : recent)
        slot.colour = ~0u;
    uint32_t last = ~0u;
    BYTE newY = 0, newM = 0, newC = 0;
    for (DWORD k = 0; k < length; ++k) {
        const uint32_t colour = uint32_t{blue[k]} << 16 | uint32_t{green[k]} << 8 | red[k];
        if (colour != last) {
            last = colour;
            Recent& slot = recent[(colour * 2654435761u) >> (32 - kRecentBits)];
            if (slot.colour != colour) {
                const BYTE* entry = cube + 3 * size_t{colour};
                slot = {colour, entry[0], entry[1], entry[2]};
            }
            newY = slot.y, newM = slot.m, newC = slot.c;
        }
        blue[k] = newY;
        green[k] = newM;
        red[k] = newC;
    }
}

}  // namespace

DWORD ApplyLookUpTable(const settings::LutSettings& lut, BYTE* red, BYTE* green, BYTE* blue, BYTE* black,
                       DWORD length)
{
    if (red == nullptr || green == nullptr || blue == nullptr || black == nullptr || length == 0)
        return kLutBadFormat;
    return ApplyLookUpTableTo(lut, red, green, blue, black, length);
}

DWORD ApplyLookUpTableTo(const settings::LutSettings& lut, BYTE* red, BYTE* green, BYTE* blue, BYTE* black,
                         DWORD length)
{
    // An index or a name that does not lead to a usable file is a file that cannot be opened.
    if (lut.index < 0 || lut.index >= settings::kLutEntries) return kLutOpenFailed;
    const WCHAR* path = lut.file[lut.index];
    if (!UsableFilePath(path, settings::kPathText)) return kLutOpenFailed;

    std::shared_ptr<const Table> table;
    const DWORD code = TableOf(path, table);
    if (code != 0) return code;

    const bool colour = red != nullptr && green != nullptr && blue != nullptr;
    const BYTE* bytes = table->bytes.data();
    const bool binary = table->binary;
    // Every byte maps alone (the cube's reuse of the last lookup gives the same bytes), so the
    // planes go in parts.
    ForParts(length, 64 * 1024, [&](size_t first, size_t end) {
        const DWORD part = static_cast<DWORD>(end - first);
        if (binary) {
            if (colour) ApplyCube(bytes, red + first, green + first, blue + first, part);
            return;
        }
        BYTE* planes[4] = {blue, green, red, black};
        for (int p = 0; p < 4; ++p) {
            const BYTE* curve = bytes + 256 * p;
            BYTE* plane = planes[p];
            if (plane == nullptr || (p < 3 && !colour)) continue;
            for (size_t k = first; k < end; ++k) plane[k] = curve[plane[k]];
        }
    });
    return 0;
}

void ReleaseLookUpTables()
{
    std::lock_guard<std::mutex> hold(cacheLock);
    cachedTable.reset();
    cachedFile = FileIdentity();
}

unsigned LookUpTableFileReads() { return fileReads.load(); }

}  // namespace render
