// ScsiRequestBlock: the request block that the USB command library hands to the transport's
// SendASPI32Command, and the transport's two exports.
//
// The field order is the classic 32-bit ASPI-style layout. On x86-64 the two pointer fields (data
// address and post routine) are pointer-sized and naturally aligned, which moves every field after
// the data address; the x86-64 command library and the x86-64 transport are built from these same
// declarations, so they always agree:
//
//   offset  bytes  field                  direction
//        0      1  command                in   2 execute, 3 abort
//        1      1  request status         out
//        2      1  host adapter           in   must be 0
//        3      1  flags                  in/out  40h/48h/50h in, bare direction 00h/08h/10h out
//        4      4  reserved
//        8      1  target                 in   device index 0 ... 9
//        9      1  LUN                    in   0
//       10      2  reserved
//       12      4  data length            in
//       16      8  data address           in   (x86: 4 bytes at 16)
//       24      4  reserved
//       28      1  sense length           in   non-zero; 20 bytes always come back
//       29      1  command block length   in   6 or 10
//       30      1  host status            out
//       31      1  target status          out
//       32      8  post routine           in   must be null
//       40      4  reserved
//       44      4  time-out (ms)          in   0 means 60000
//       48     16  command block          in
//       64     20  sense data             out  key byte at 66, ASC at 76, ASCQ at 77
//       84      4  padding to pointer alignment
#pragma once

#include <cstddef>

#include "printer_result.h"
#include "windows.h"

constexpr BYTE SrbCommandExecute = 2;
constexpr BYTE SrbCommandAbort = 3;

// Request statuses (published ASPI values).
constexpr BYTE SrbStatusPending = 0x00;
// SrbStatusDone (01h) and SrbStatusError (04h) live in printer_result.h.
constexpr BYTE SrbStatusInvalidCommand = 0x80;
constexpr BYTE SrbStatusInvalidAdapter = 0x81;
constexpr BYTE SrbStatusNoDevice = 0x82;
constexpr BYTE SrbStatusInvalidRequest = 0xE0;
constexpr BYTE SrbStatusDeviceBusy = 0xE5;

// Host statuses.
constexpr BYTE HostStatusOk = 0x00;
constexpr BYTE HostStatusTimeout = 0x0B;
constexpr BYTE HostStatusSenseFailed = 0x10;
constexpr BYTE HostStatusPhaseError = 0x13;

// Flags: the caller sets SrbFlagsRequest ORed with a direction; the transport leaves the bare
// direction in place.
constexpr BYTE SrbFlagsRequest = 0x40;
constexpr BYTE SrbDirectionNone = 0x00;
constexpr BYTE SrbDirectionIn = 0x08;
constexpr BYTE SrbDirectionOut = 0x10;

constexpr BYTE SrbSenseLength = 20;
constexpr DWORD SrbDefaultTimeoutMs = 60000;

struct ScsiRequestBlock {
    BYTE command;
    BYTE requestStatus;
    BYTE hostAdapter;
    BYTE flags;
    BYTE reserved4[4];
    BYTE target;
    BYTE lun;
    BYTE reserved10[2];
    DWORD dataLength;
    BYTE* dataAddress;
    BYTE reserved24[4];
    BYTE senseLength;
    BYTE commandBlockLength;
    BYTE hostStatus;
    BYTE targetStatus;
    void* postRoutine;
    BYTE reserved40[4];
    DWORD timeoutMs;
    BYTE commandBlock[16];
    BYTE senseData[SrbSenseLength];
};

static_assert(sizeof(void*) == 8, "this layout is the x86-64 one");
static_assert(sizeof(ScsiRequestBlock) == 88, "ScsiRequestBlock is 88 bytes on x86-64");
static_assert(offsetof(ScsiRequestBlock, requestStatus) == 1);
static_assert(offsetof(ScsiRequestBlock, flags) == 3);
static_assert(offsetof(ScsiRequestBlock, target) == 8);
static_assert(offsetof(ScsiRequestBlock, dataLength) == 12);
static_assert(offsetof(ScsiRequestBlock, dataAddress) == 16);
static_assert(offsetof(ScsiRequestBlock, senseLength) == 28);
static_assert(offsetof(ScsiRequestBlock, commandBlockLength) == 29);
static_assert(offsetof(ScsiRequestBlock, hostStatus) == 30);
static_assert(offsetof(ScsiRequestBlock, targetStatus) == 31);
static_assert(offsetof(ScsiRequestBlock, postRoutine) == 32);
static_assert(offsetof(ScsiRequestBlock, timeoutMs) == 44);
static_assert(offsetof(ScsiRequestBlock, commandBlock) == 48);
static_assert(offsetof(ScsiRequestBlock, senseData) == 64);

// Exports of ZNT25UX.
EXTERN_C DWORD GetASPI32SupportInfo(void);
EXTERN_C DWORD SendASPI32Command(ScsiRequestBlock* request);
