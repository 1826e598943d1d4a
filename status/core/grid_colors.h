// The colours of the retransfer and bend-correction grids, from the outside colour-advice library.
#pragma once

#include <array>

#include "printer_values.h"
#include "windows.h"

constexpr int kGridCells = 30;
constexpr int kAdviceListLength = 129;

struct GridColorSet {
    std::array<INT32, kGridCells> front{};
    std::array<INT32, kGridCells> back{};
    std::array<INT32, kGridCells> bend{};
};
extern GridColorSet GridColors;

// The arguments of GetTintAdviceID for the marked cells, in its order: card kind, retransfer
// temperature index, front speed index, back speed index, bend temperature, bend speed.
std::array<INT32, 6> TintAdviceQuery(const PrinterValues& values);
// Takes the lists the library filled (bit 1 front, 2 back, 4 bend); they come in reverse cell order.
void ApplyTintAdvice(INT32 filled, const INT32* frontList, const INT32* backList, const INT32* bendList,
                     GridColorSet& colors);
