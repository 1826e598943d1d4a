// Print areas: the rectangles of a side that are kept free of image ink (clear mode) and the PO
// ink plane with its energy profile (fill mode). Areas come from the settings of an application
// and may lie partly or wholly off the card; they are cut to the plane's rectangle, so a negative
// column never wraps into the row above.
#include <algorithm>
#include <cstring>

#include "composition.h"

namespace render {

namespace {

struct Span {
    int64_t first;
    int64_t end;  // exclusive
};

// [first, first + count) cut to [0, limit).
Span Cut(int64_t first, int64_t count, int64_t limit)
{
    return {std::max<int64_t>(first, 0), std::min<int64_t>(first + std::max<int64_t>(count, 0), limit)};
}

// Rows of the plane that `length` bytes hold completely or in part.
int64_t RowsIn(DWORD length) { return std::min<int64_t>(kPlaneRows, (int64_t{length} + kPlaneColumns - 1) / kPlaneColumns); }

void FillRow(BYTE* plane, DWORD length, int64_t row, Span columns, BYTE value)
{
    if (columns.end <= columns.first) return;
    const int64_t start = row * kPlaneColumns + columns.first;
    const int64_t end = std::min<int64_t>(row * kPlaneColumns + columns.end, length);
    if (end > start) std::memset(plane + start, value, static_cast<size_t>(end - start));
}

void ClearArea(const settings::PrintArea& area, BYTE* plane, DWORD length)
{
    const int64_t rowLimit = RowsIn(length);
    Span rows, columns;
    if (area.plane == 2) {
        rows = Cut(area.top, area.height, rowLimit);
        columns = Cut(area.left, area.width, kPlaneColumns);
    } else {
        // PO ink spreads: the cleared rectangle is widened by 12 rows and 8 columns each way,
        // and its size is kept when the widened corner meets the card's edge.
        const int64_t firstRow = area.top <= 12 ? 0 : int64_t{area.top} - 12;
        const int64_t firstColumn = area.left <= 8 ? 0 : int64_t{area.left} - 8;
        rows = Cut(firstRow, int64_t{area.height} + 24, rowLimit);
        columns = Cut(firstColumn, int64_t{area.width} + 16, kPlaneColumns);
    }
    for (int64_t r = rows.first; r < rows.end; ++r) FillRow(plane, length, r, columns, 0);
}

BYTE Level(DWORD value) { return static_cast<BYTE>(std::clamp<DWORD>(value, 1, 255)); }

// Ten rows at the first energy, then a linear fall from the second to the third down the area.
void FillArea(const settings::AreaSettings& areas, const settings::PrintArea& area, BYTE* plane, DWORD length)
{
    const int64_t rowLimit = RowsIn(length);
    const int64_t top = std::max<LONG>(area.top, 0);
    const Span columns = Cut(area.left, area.width, kPlaneColumns);
    const int64_t lv1 = Level(areas.a1_lv1), lv2 = Level(areas.a1_lv2), lv3 = Level(areas.a1_lv3);

    for (int64_t r = top; r < std::min(top + 10, rowLimit); ++r) FillRow(plane, length, r, columns, BYTE(lv1));
    const int64_t end = std::min<int64_t>(top + area.height, kPlaneRows);
    const int64_t span = end - top - 10;
    for (int64_t r = top + 10; r < std::min(end, rowLimit); ++r) {
        const int64_t v = std::max(lv2 - (lv2 - lv3) * (r - top - 10) / span, lv3);
        FillRow(plane, length, r, columns, static_cast<BYTE>(v));
    }
}

}  // namespace

int ApplyAreaMasks(const settings::AreaSettings& areas, BYTE* plane, DWORD length, AreaMode mode, int sideNumber)
{
    if (plane == nullptr || length == 0) return 0;
    for (const settings::PrintArea& area : areas.area) {
        if (area.inUse != 1 || area.side != sideNumber) continue;
        if (mode == AreaMode::Clear)
            ClearArea(area, plane, length);
        else if (area.plane == 1)
            FillArea(areas, area, plane, length);
    }
    return 1;
}

}  // namespace render
