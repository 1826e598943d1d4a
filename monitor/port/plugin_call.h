// The call shape of the monitor plug-ins (user program, encoders, magnetic control, end
// notification): what a plug-in library built for the monitors exports and exchanges.
#pragma once

#include <cstddef>

#include "windows.h"

// printer, status word, value (11 bytes), data, size.
typedef INT32(WINAPI* PmPlugInEntry)(ULONG_PTR printer, DWORD* status, BYTE* value, ULONG_PTR data, DWORD size);

constexpr INT32 kPlugInRunAgain = 4097;
constexpr INT32 kPlugInCancel = 4098;

// The request and answer block of "MagControl".
struct MagControlBlock {
    INT32 command;  // set by the plug-in: 0 finished, 1 read, 2 write
    INT32 zero4;
    BYTE* payload;  // the JR_MAG_CONTROL payload
    DWORD payloadLength;
    INT32 jisFormat;
    char* jisData;
    INT32 jisLength;
    INT32 track1Code;
    char* track1Data;
    INT32 track1Length;
    INT32 track2Code;
    char* track2Data;
    INT32 track2Length;
    INT32 track3Code;
    char* track3Data;
    INT32 track3Length;
    INT32 zero84;
};
static_assert(sizeof(MagControlBlock) == 88 && offsetof(MagControlBlock, jisData) == 24 &&
                  offsetof(MagControlBlock, track1Code) == 36 && offsetof(MagControlBlock, track2Data) == 56 &&
                  offsetof(MagControlBlock, track3Length) == 80,
              "MagControlBlock layout");
