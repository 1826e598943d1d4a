/*
 * Turns the marked grid cells into a query for the colour library and stores the colours it
 * returns. LoadGridColors runs the steps in order: query, advice id, colour lists, then the copy
 * into GridColors. Each failure returns before that copy, so the old colours survive.
 */
#include "grid_colors.h"

#include "common.h"

GridColorSet GridColors;

namespace {

constexpr INT16 kNoBendCorrection = 30;

}  // namespace

std::array<INT32, 6> TintAdviceQuery(const PrinterValues& values)
{
    // Card types other than 1 and 2 are sent as 0.
    const INT32 cardKind = (values.CardType == 1 || values.CardType == 2) ? values.CardType : 0;
    // Both grids' marks lie in one row: the temperature is the front grid's.
    const INT32 temperature = values.FrontGridCell / 6;
    // Rows hold six cells and speed falls from left to right: cell 8 gives temperature 1 and speed
    // 3.
    const INT32 frontSpeed = 5 - values.FrontGridCell % 6;
    const INT32 backSpeed = 5 - values.BackGridCell % 6;
    INT32 bendTemperature = 10;
    INT32 bendSpeed = values.BendCorrectionSpeed;
    // Bend rows hold five cells, so cell 13 gives temperature 2 and speed 3. Without a marked
    // cell, temperature 10 goes out, above the 0 to 5 that cells 0 to 29 give, with the stored
    // speed.
    if (values.BendGridCell != kNoBendCorrection) {
        bendTemperature = values.BendGridCell / 5;
        bendSpeed = values.BendGridCell % 5;
    }
    return {cardKind, temperature, frontSpeed, backSpeed, bendTemperature, bendSpeed};
}

void ApplyTintAdvice(INT32 filled, const INT32* frontList, const INT32* backList, const INT32* bendList,
                     GridColorSet& colors)
{
    auto take = [](const INT32* list, std::array<INT32, kGridCells>& grid) {
        // Cell 29 takes entry 0 and cell 0 takes entry 29; later entries are ignored.
        for (int j = 0; j < kGridCells; ++j)
            grid[size_t(kGridCells - 1 - j)] = list[j];
    };
    // The bits are independent: 5 replaces front and bend and keeps back.
    if (filled & 1) take(frontList, colors.front);
    if (filled & 2) take(backList, colors.back);
    if (filled & 4) take(bendList, colors.bend);
}

namespace Common {

namespace {

HMODULE TintLibrary()
{
    // The load is tried once per process; a failure is remembered too.
    static HMODULE module = LoadLibraryW(u"TintAdvice.dll");
    return module;
}

}  // namespace

void LoadGridColors()
{
    using AdviceId = INT32(WINAPI*)(INT32, INT32, INT32, INT32, INT32, INT32);
    using AdviceCode = INT32(WINAPI*)(INT32, INT32*, INT32*, INT32*);
    // A missing library or function leaves the colours the grids had.
    HMODULE module = TintLibrary();
    if (module == nullptr) return;
    auto getId = reinterpret_cast<AdviceId>(GetProcAddress(module, "GetTintAdviceID"));
    auto getCode = reinterpret_cast<AdviceCode>(GetProcAddress(module, "GetAdviceTintCode"));
    if (getId == nullptr || getCode == nullptr) return;
    const std::array<INT32, 6> query = TintAdviceQuery(Values);
    const INT32 id = getId(query[0], query[1], query[2], query[3], query[4], query[5]);
    if (id < 0) return;
    INT32 front[kAdviceListLength] = {};
    INT32 back[kAdviceListLength] = {};
    INT32 bend[kAdviceListLength] = {};
    const INT32 filled = getCode(id, front, back, bend);
    if (filled < 0) return;
    ApplyTintAdvice(filled, front, back, bend, GridColors);
}

}  // namespace Common
