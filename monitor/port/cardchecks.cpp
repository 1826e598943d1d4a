// The checks made before a card prints: the ink ribbon's panels, the encoders the data records
// need, the MAC-address print position, and whether the UV plane can share a pass with the others.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine.h"
#include "jobstream.h"

using namespace jobstream;

namespace {

constexpr int kReadTries = 10;

// Up to ten reads: unit attention is asked again at once, a busy printer after a pause; a
// failure that remains is the result.
template <typename Read>
EngineCode ReadWithRetries(Read read)
{
    EngineCode code = 0;
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
        code = read();
        if (code == 0 || (code < 0 && !IsUnitAttention(code))) return code;
        if (code > 0) Sleep(100);
    }
    return code;
}

BYTE* Pixels(const SideRecord& plane) { return plane.data + sizeof(JobRecordHeader); }

struct Region {
    int firstRow, lastRow, firstColumn, lastColumn;
};

// The corner the printer keeps for the UV position's own mark; none at position 0.
bool ReservedRegion(BYTE uvPosition, Region* region)
{
    if (uvPosition == 0) return false;
    if (uvPosition == 0x10)
        *region = {36, 103, 1528, 1987};
    else
        *region = {1223, 1290, 84, 543};
    return true;
}

void ClearRegion(BYTE* pixels, const Region& region)
{
    for (int row = region.firstRow; row <= region.lastRow; ++row)
        std::memset(pixels + row * kPlaneColumns + region.firstColumn, 0, region.lastColumn - region.firstColumn + 1);
}

bool RegionHasInk(const BYTE* pixels, const Region& region)
{
    for (int row = region.firstRow; row <= region.lastRow; ++row) {
        const BYTE* line = pixels + row * kPlaneColumns;
        if (std::any_of(line + region.firstColumn, line + region.lastColumn + 1, [](BYTE b) { return b != 0; }))
            return true;
    }
    return false;
}

bool HasInk(const BYTE* pixels)
{
    return std::any_of(pixels, pixels + kPlaneBytes, [](BYTE b) { return b != 0; });
}

constexpr int kRadius = 2;  // the neighbourhood is 5 x 5, clipped to the plane

// Calls visit(row, mask) for every row where the sources' non-zero pixels, grown by the
// neighbourhood, reach: mask[c] is FFh where some source pixel within two rows and two columns of
// (row, c) is non-zero, else 0. Separable: the rows are OR-ed a word at a time, then the columns
// are OR-ed over the five-wide window, so each pixel is read a handful of times instead of 25
// and every loop runs without branches. Rows the sources do not reach are skipped. visit returns
// false to stop.
template <typename Visit>
void ForEachGrownRow(const BYTE* const* sources, int count, Visit visit)
{
    static_assert(kPlaneColumns % sizeof(uint64_t) == 0);
    constexpr int kWords = kPlaneColumns / sizeof(uint64_t);
    constexpr int kColumns = kPlaneColumns;
    uint64_t columns[kWords];
    // Inked columns with two clear columns either side, so that the window never leaves the row.
    BYTE inked[kColumns + 2 * kRadius] = {};
    BYTE mask[kColumns];
    for (int row = 0; row < static_cast<int>(kPlaneRows); ++row) {
        int first = std::max(0, row - kRadius);
        int last = std::min(static_cast<int>(kPlaneRows) - 1, row + kRadius);
        std::memset(columns, 0, sizeof(columns));
        for (int source = 0; source < count; ++source) {
            for (int r = first; r <= last; ++r) {
                const BYTE* line = sources[source] + r * kPlaneColumns;
                for (int w = 0; w < kWords; ++w) {
                    uint64_t word;
                    std::memcpy(&word, line + w * sizeof(uint64_t), sizeof(word));
                    columns[w] |= word;
                }
            }
        }
        uint64_t any = 0;
        for (uint64_t word : columns) any |= word;
        if (any == 0) continue;
        const auto* column = reinterpret_cast<const BYTE*>(columns);
        for (int c = 0; c < kColumns; ++c) inked[c + kRadius] = column[c] != 0 ? 0xFF : 0;
        for (int c = 0; c < kColumns; ++c) mask[c] = inked[c] | inked[c + 1] | inked[c + 2] | inked[c + 3] | inked[c + 4];
        if (!visit(row, mask)) return;
    }
}

void ClearWhereGrown(const BYTE* source, BYTE* const* targets, int count)
{
    ForEachGrownRow(&source, 1, [&](int row, const BYTE* mask) {
        for (int t = 0; t < count; ++t) {
            BYTE* line = targets[t] + row * kPlaneColumns;
            for (int c = 0; c < static_cast<int>(kPlaneColumns); ++c) line[c] &= static_cast<BYTE>(~mask[c]);
        }
        return true;
    });
}

bool MeetsWhereGrown(const BYTE* const* sources, int count, const BYTE* target)
{
    bool meets = false;
    ForEachGrownRow(sources, count, [&](int row, const BYTE* mask) {
        const BYTE* line = target + row * kPlaneColumns;
        BYTE met = 0;
        for (int c = 0; c < static_cast<int>(kPlaneColumns); ++c) met |= mask[c] & line[c];
        meets = met != 0;
        return !meets;
    });
    return meets;
}

}  // namespace

EngineCode PmRibbonVerdict(BYTE ribbon, DWORD planes)
{
    DWORD refused = 0;
    EngineCode allowed = 2;
    switch (ribbon) {
    case 3:
        refused = 1 | 8 | 4;
        allowed = 1;
        break;
    case 0:
    case 4: refused = 8 | 4; break;
    case 2: refused = 4; break;
    case 5: refused = 8; break;
    default: return 0;  // 1, and 6 and above: kinds the check leaves to the printer
    }
    return (planes & refused) != 0 ? kCodeRibbonSpecification : allowed;
}

EngineCode PmUnitsVerdict(const BYTE units[8], DWORD dataRecords, bool magneticControl)
{
    DWORD checked = 0;
    DWORD magnetic = dataRecords & 0xC;
    if (magnetic == 0xC && magneticControl) {
        // The magnetic-control program works with either kind of encoder.
        if (units[0] != 1 && units[0] != 2) return kCodeMagneticEncoderMissing;
    } else if (((magnetic & 8) != 0 && units[0] != 1) || ((magnetic & 4) != 0 && units[0] != 2)) {
        // ISO tracks need the ISO encoder, JIS data the JIS one; a card with both fits neither.
        return kCodeMagneticEncoderMissing;
    }
    checked |= magnetic;
    if ((dataRecords & 1) != 0) {
        if (units[1] == 0) return kCodeIcEncoderMissing;
        checked |= 1;
    }
    if ((dataRecords & 2) != 0) {
        if (units[3] == 0) return kCodeIcEncoderMissing;
        checked |= 2;
    }
    return static_cast<EngineCode>(checked);
}

EngineCode PmCheckRibbon(CardJobContext* job)
{
    BYTE ribbon = 0;
    bool found = false;
    EngineCode code = ReadWithRetries([&] {
        found = false;
        return PmEngine().transport->ReadRibbon(job, &ribbon, &found);
    });
    // A printer that cannot be asked is not refused: a real mismatch shows as its own error later.
    if (code != 0 || !found) return 0;
    return PmRibbonVerdict(ribbon, job->frontPlanes | job->backPlanes);
}

EngineCode PmCheckUnits(CardJobContext* job)
{
    BYTE units[8] = {};
    EngineCode code = ReadWithRetries([&] { return PmEngine().transport->ReadUnits(job, units); });
    if (code != 0) return 0;
    return PmUnitsVerdict(units, job->dataRecords, job->magControlPresent != 0);
}

BOOL PmCheckMacPrint(CardJobContext* job, const SideRecords* side)
{
    if (side->uvPosition != 0) return TRUE;
    return PmEngine().transport->QueryMacPrint(job);
}

EngineCode PmCheckUvOverlap(SideRecords* side)
{
    bool black = side->planeK.size != 0;
    bool colour = side->plane1.size != 0 || side->plane2.size != 0 || side->plane3.size != 0;
    bool allColours = side->plane1.size != 0 && side->plane2.size != 0 && side->plane3.size != 0;
    bool area = side->areaPlane.size != 0;
    if (side->uvPlane.size == 0) return area && side->erasePlane.size != 0 ? kCodeRibbonSpecification : 0;
    if (area) return kCodeRibbonSpecification;
    if (!colour && !black) return 1;
    if (side->uvSelection != 0 && side->uvSelection != 1) return 2;

    BYTE* uv = Pixels(side->uvPlane);
    BYTE* colours[3] = {};
    if (allColours) colours[0] = Pixels(side->plane1), colours[1] = Pixels(side->plane2), colours[2] = Pixels(side->plane3);
    Region reserved = {};
    bool hasRegion = ReservedRegion(side->uvPosition, &reserved);

    if (side->uvSelection == 1) {
        // The UV plane gives way: the black ink keeps its neighbourhood free of UV, the UV ink
        // keeps its neighbourhood free of colour.
        if (black) {
            BYTE* k = Pixels(side->planeK);
            if (hasRegion) ClearRegion(k, reserved);
            ClearWhereGrown(k, &uv, 1);
        }
        if (allColours) {
            if (hasRegion)
                for (BYTE* plane : colours) ClearRegion(plane, reserved);
            ClearWhereGrown(uv, colours, 3);
        }
        return 1;
    }

    if (black) {
        const BYTE* k = Pixels(side->planeK);
        if (hasRegion && RegionHasInk(k, reserved)) return 2;
        if (MeetsWhereGrown(&k, 1, uv)) return 2;
    }
    if (allColours) {
        if (hasRegion)
            for (const BYTE* plane : colours)
                if (RegionHasInk(plane, reserved)) return 2;
        if (HasInk(uv)) {
            const BYTE* sources[3] = {colours[0], colours[1], colours[2]};
            if (MeetsWhereGrown(sources, 3, uv)) return 2;
        }
    }
    return 1;
}
