// The small printer buffers the command layer writes whole: the clock and the IPsec mode.
#pragma once

#include <cstddef>

#include "windows.h"

// Buffer A1h and network setting item 10.
#pragma pack(push, 1)
struct PrinterClockRecord {
    BYTE yearSince1900;
    BYTE month;     // 0 ... 11
    BYTE dayIndex;  // day of the month - 1
    BYTE hour;
    BYTE minute;
    BYTE second;
    BYTE reserved[2];
};
// Buffer A0h.
struct IPsecModeRecord {
    BYTE mode;  // 0 off
    BYTE reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(PrinterClockRecord) == 8, "PrinterClockRecord");
static_assert(offsetof(PrinterClockRecord, dayIndex) == 2 && offsetof(PrinterClockRecord, second) == 5,
              "PrinterClockRecord fields");
static_assert(sizeof(IPsecModeRecord) == 4 && offsetof(IPsecModeRecord, reserved) == 1, "IPsecModeRecord");

constexpr int kNetItemClock = 10;

// One reading of the clock into the record.
PrinterClockRecord MakeClockRecord(const SYSTEMTIME& now);
