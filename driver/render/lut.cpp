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

struct LutTable {
    bool binary = false;
    std::vector<BYTE> curves;  // a text table's 1024 curve entries
    // A binary table's cube, in a region of its own: it is read at random, and the system gives
    // a region of this size its largest pages, which spares most of the address-translation misses.
    BYTE* cube = nullptr;

    LutTable() = default;
    LutTable(const LutTable&) = delete;
    LutTable& operator=(const LutTable&) = delete;
    ~LutTable()
    {
        if (cube != nullptr) VirtualFree(cube, 0, MEM_RELEASE);
    }
};

namespace {

using Table = LutTable;

constexpr ULONGLONG kBinarySize = 0x3000010;      // head + table
constexpr ULONGLONG kBinarySizeLong = 0x3000110;  // head + table + 256 bytes never read
constexpr DWORD kHeadBytes = 16;
constexpr DWORD kCubeBytes = 256u * 256u * 256u * 3u;
constexpr ULONGLONG kTextMin = 768;
constexpr ULONGLONG kTextMax = 16384;
constexpr int kTextEntries = 1024;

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
        table.cube = static_cast<BYTE*>(VirtualAlloc(nullptr, kCubeBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (table.cube == nullptr) return kLutNoMemory;
        if (!ReadUpTo(file, table.cube, kCubeBytes, &got)) return kLutReadFailed;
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
    ParseText(text.data(), got, table.curves);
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
    // Colours repeat along a row and come back a few rows later: a small table of recent lookups,
    // which stays in the core's cache, answers most pixels instead of the 48 MiB cube, which does
    // not. Every pixel asks the table: a branch on "same colour as the last pixel" would be
    // mispredicted at every change of colour, which on a photo is every few pixels.
    struct Recent {
        uint32_t colour;  // y << 16 | m << 8 | c; above 24 bits: empty
        BYTE y, m, c;
    };
    constexpr unsigned kRecentBits = 12;
    const auto slotOf = [](uint32_t colour) { return (colour * 2654435761u) >> (32 - kRecentBits); };
    Recent recent[1u << kRecentBits];
    for (Recent& slot : recent)
        slot.colour = ~0u;
    // A colour the table lacks costs a trip to memory. The pixels go in blocks: the first pass
    // asks for every missing cube entry of the block at once, so the trips overlap instead of
    // each stalling the lookups behind it.
    constexpr DWORD kBlock = 256;
    uint32_t colours[kBlock];
    for (DWORD base = 0; base < length; base += kBlock) {
        const DWORD count = length - base < kBlock ? length - base : kBlock;
        BYTE* const r = red + base;
        BYTE* const g = green + base;
        BYTE* const b = blue + base;
        for (DWORD k = 0; k < count; ++k) {
            const uint32_t colour = uint32_t{b[k]} << 16 | uint32_t{g[k]} << 8 | r[k];
            colours[k] = colour;
            if (recent[slotOf(colour)].colour != colour) __builtin_prefetch(cube + 3 * size_t{colour});
        }
        for (DWORD k = 0; k < count; ++k) {
            const uint32_t colour = colours[k];
            Recent& slot = recent[slotOf(colour)];
            if (slot.colour != colour) {
                const BYTE* entry = cube + 3 * size_t{colour};
                slot = {colour, entry[0], entry[1], entry[2]};
            }
            b[k] = slot.y;
            g[k] = slot.m;
            r[k] = slot.c;
        }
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

DWORD OpenLookUpTable(const settings::LutSettings& lut, std::shared_ptr<const LutTable>& table)
{
    // An index or a name that does not lead to a usable file is a file that cannot be opened.
    if (lut.index < 0 || lut.index >= settings::kLutEntries) return kLutOpenFailed;
    const WCHAR* path = lut.file[lut.index];
    if (!UsableFilePath(path, settings::kPathText)) return kLutOpenFailed;
    return TableOf(path, table);
}

bool TableMapsAny(const LutTable& table, bool colour, bool black) { return colour || (black && !table.binary); }

void MapThroughTable(const LutTable& table, BYTE* red, BYTE* green, BYTE* blue, BYTE* black, size_t first,
                     size_t end)
{
    const bool colour = red != nullptr && green != nullptr && blue != nullptr;
    if (end <= first) return;
    if (table.binary) {
        if (colour) ApplyCube(table.cube, red + first, green + first, blue + first, static_cast<DWORD>(end - first));
        return;
    }
    BYTE* planes[4] = {blue, green, red, black};
    for (int p = 0; p < 4; ++p) {
        const BYTE* curve = table.curves.data() + 256 * p;
        BYTE* plane = planes[p];
        if (plane == nullptr || (p < 3 && !colour)) continue;
        for (size_t k = first; k < end; ++k) plane[k] = curve[plane[k]];
    }
}

DWORD ApplyLookUpTableTo(const settings::LutSettings& lut, BYTE* red, BYTE* green, BYTE* blue, BYTE* black,
                         DWORD length)
{
    std::shared_ptr<const Table> table;
    const DWORD code = OpenLookUpTable(lut, table);
    if (code != 0) return code;
    if (!TableMapsAny(*table, red != nullptr && green != nullptr && blue != nullptr, black != nullptr)) return 0;
    // Every pixel maps alone (the table of recent lookups only remembers answers), so the planes
    // go in parts.
    ForParts(length, 64 * 1024,
             [&](size_t first, size_t end) { MapThroughTable(*table, red, green, blue, black, first, end); });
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
