// Printer buffers: raw WRITE BUFFER / READ BUFFER and the fixed records sent through them.
#include <cstring>

#include "big_endian.h"
#include "frame.h"
#include "qvcmd.h"

using namespace usbcmd;

namespace {

// The command has three bytes for the length, so a larger size would lose its top bits.
constexpr int kMaxTransferLength = 0xFFFFFF;

// Builds the ten command bytes shared by reads and writes. The size goes into bytes 6 to 8, high
// byte first, so 0x012345 is sent as 01 23 45; only the low five bits of mode are used.
Command BufferCommand(BYTE opcode, int mode, int bufferId, BYTE* data, DWORD size, Direction direction)
{
    Command command = NoData({opcode, BYTE(mode & 0x1F), BYTE(bufferId), 0, 0, 0, BYTE(size >> 16), BYTE(size >> 8),
                              BYTE(size), 0},
                             60000);
    // NoData starts the command without a transfer, so direction, buffer and length must all be
    // added here. The command carries the given pointer, so the buffer has to outlive the
    // RunCommand call.
    command.direction = direction;
    command.data = data;
    command.length = size;
    return command;
}

}  // namespace

// The unnamed parameter is ignored. A size of 0 is accepted, but data must still not be null.
extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_WriteBuffer(int hostAdapter, int deviceIndex, int mode,
                                                                int bufferId, BYTE* data, int, int size)
{
    if (data == nullptr || size < 0 || size > kMaxTransferLength) return ResultBadArgument;
    return RunCommand(hostAdapter, deviceIndex, BufferCommand(0x3B, mode, bufferId, data, DWORD(size), Direction::Out));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_ReadBuffer(int hostAdapter, int deviceIndex, int mode,
                                                               int bufferId, BYTE* data, int, int size)
{
    if (data == nullptr || size < 0 || size > kMaxTransferLength) return ResultBadArgument;
    return RunCommand(hostAdapter, deviceIndex, BufferCommand(0x3C, mode, bufferId, data, DWORD(size), Direction::In));
}

// The code is sent high byte first whatever the host's byte order: 0x12345678 goes out as 12 34 56
// 78.
extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_WriteProjectCode(int hostAdapter, int deviceIndex, int code)
{
    BYTE data[4];
    PutBE32(data, DWORD(code));
    return RunCommand(hostAdapter, deviceIndex,
                      BufferCommand(0x3B, BufferModeData, BufferProjectCode, data, sizeof(data), Direction::Out));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_SendDatetime(int hostAdapter, int deviceIndex)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The year counts from 1900, and month and day count from 0, so January and the first of a
    // month are both sent as 0. Hours, minutes and seconds go unchanged, and the last two bytes
    // stay 0.
    BYTE clock[kClockRecordLength] = {BYTE(now.wYear - 1900), BYTE(now.wMonth - 1), BYTE(now.wDay - 1),
                                      BYTE(now.wHour),        BYTE(now.wMinute),    BYTE(now.wSecond),
                                      0,                      0};
    return RunCommand(hostAdapter, deviceIndex,
                      BufferCommand(0x3B, BufferModeData, BufferClock, clock, sizeof(clock), Direction::Out));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_UnitInformation(int hostAdapter, int deviceIndex, int zero,
                                                                    BYTE* out)
{
    if (zero != 0 || out == nullptr) return ResultBadArgument;
    // The reply lands in a local buffer and is copied only on success, so a failed read leaves out
    // untouched. On success out must have room for kUnitInformationLength bytes.
    BYTE data[kUnitInformationLength] = {};
    const PrinterResultCode result =
        RunCommand(hostAdapter, deviceIndex,
                   BufferCommand(0x3C, BufferModeData, BufferUnitInformation, data, sizeof(data), Direction::In));
    if (result == ResultSuccess) std::memcpy(out, data, sizeof(data));
    return result;
}
