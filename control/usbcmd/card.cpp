// Card handling: image planes and tables, printing, card moves, retransfer, IC and rezero.
#include <cstring>
#include <memory>
#include <new>

#include "big_endian.h"
#include "frame.h"
#include "qvcmd.h"

using namespace usbcmd;

namespace {

// Lengths travel in 24-bit fields: anything larger would silently wrap to a different length.
constexpr int kMaxTransferLength = 0xFFFFFF;
// DefineLUT's parameter length (table + 5) travels in 16 bits.
constexpr int kMaxLutLength = 0xFFFF - 5;

// Common form of the 0x31 commands: action selects the operation and the other bytes carry its
// options. The immediate argument only chooses the time-out here; each caller also has to put its
// low bit into byte2 for the printer to see it.
PrinterResultCode CardCommand(int hostAdapter, int deviceIndex, BYTE action, BYTE byte2, BYTE byte4, BYTE byte7,
                              int immediate)
{
    return RunCommand(hostAdapter, deviceIndex,
                      NoData({0x31, action, byte2, 0, byte4, 0, 0, byte7, 0, 0}, ImmediateTimeout(immediate), 0x31));
}

// Puts flag1 in bit 1 and flag2 in bit 2, so both set give 6. Only the lowest bit of each argument
// counts.
BYTE MoveFlags(int flag1, int flag2) { return BYTE(((flag2 & 1) << 2) | ((flag1 & 1) << 1)); }

}  // namespace

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_ImageOut(int hostAdapter, int deviceIndex, BYTE* data, int size,
                                                             int plane, int flag)
{
    if (data == nullptr || size <= 0 || size > kMaxTransferLength || plane < 0 || plane > 5) return ResultBadArgument;
    // The plane takes bits 0 to 2 and the flag bit 3, so plane 5 with the flag set gives 0x0D. The
    // range check on plane keeps it from spilling into the flag's bit.
    const BYTE f = BYTE(((flag & 1) << 3) | plane);
    return RunCommand(hostAdapter, deviceIndex,
                      DataOut({0x2A, 0, f, 0, 0, 0, BYTE(size >> 16), BYTE(size >> 8), BYTE(size), 0}, data,
                              DWORD(size), 60000, 0x2A));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_DefineLUT(int hostAdapter, int deviceIndex, int table, int length,
                                                              BYTE* data)
{
    if (data == nullptr || (table != 0 && table != 2 && table != 4 && table != 6) || length <= 0 ||
        length > kMaxLutLength)
        return ResultBadArgument;
    const DWORD total = DWORD(length) + 5;
    // The nothrow form lets a failed allocation come back as ResultNoMemory instead of an
    // exception leaving a function with C linkage.
    std::unique_ptr<BYTE[]> parameters(new (std::nothrow) BYTE[total]);
    if (!parameters) return ResultNoMemory;
    parameters[0] = 0;
    // The table number sits in the top three bits: tables 0, 2, 4 and 6 become 0x00, 0x40, 0x80
    // and 0xC0.
    parameters[1] = BYTE(table << 5);
    parameters[2] = 0;
    // Two lengths are sent and they differ by 5: this one counts the table data alone, while the
    // command's own length includes the five leading bytes. For 256 bytes of data they are 256 and
    // 261.
    PutBE16(&parameters[3], DWORD(length));
    std::memcpy(&parameters[5], data, size_t(length));
    return RunCommand(hostAdapter, deviceIndex,
                      DataOut({0x24, 0x01, 0, 0, 0, 0, 0, BYTE(total >> 8), BYTE(total), 0}, parameters.get(), total,
                              60000));
}

// At least one of the four low plane bits must be set. The planes move up one bit to leave bit 0
// for immediate, so planes 0x0F with immediate 1 give 0x1F.
extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_Print(int hostAdapter, int deviceIndex, int planes, int flag,
                                                          int immediate)
{
    if ((planes & 0x0F) == 0) return ResultBadArgument;
    return CardCommand(hostAdapter, deviceIndex, 0x08, BYTE((planes << 1) | (immediate & 1)), BYTE(flag & 1), 0,
                       immediate);
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_SecurityPrint(int hostAdapter, int deviceIndex, int mode, int flag,
                                                                  int immediate)
{
    if (mode != 2) return ResultBadArgument;
    // The constant 4 is mode 2 moved up one bit, the same place QVCMD_Print uses for its planes,
    // with immediate again in bit 0.
    return CardCommand(hostAdapter, deviceIndex, 0x0C, BYTE(4 | (immediate & 1)), BYTE(flag & 1), 0, immediate);
}

// The position, 0 to 4, travels in byte 7 and is refused outside that range, whereas the flags are
// merely cut to their lowest bit.
extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_LoadCard(int hostAdapter, int deviceIndex, int position, int flag1,
                                                             int flag2, int immediate)
{
    if (position < 0 || position > 4) return ResultBadArgument;
    return CardCommand(hostAdapter, deviceIndex, 0x01, BYTE(immediate & 1), MoveFlags(flag1, flag2), BYTE(position),
                       immediate);
}

// Takes the same arguments and limits as QVCMD_LoadCard; only the action byte differs, 0x0B
// instead of 0x01.
extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_MoveCard(int hostAdapter, int deviceIndex, int position, int flag1,
                                                             int flag2, int immediate)
{
    if (position < 0 || position > 4) return ResultBadArgument;
    return CardCommand(hostAdapter, deviceIndex, 0x0B, BYTE(immediate & 1), MoveFlags(flag1, flag2), BYTE(position),
                       immediate);
}

// This and the next two calls have no options beyond immediate and differ only in the action byte:
// 0x09, 0x0A and 0x0D.
extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_RetransferAndEject(int hostAdapter, int deviceIndex, int immediate)
{
    return CardCommand(hostAdapter, deviceIndex, 0x09, BYTE(immediate & 1), 0, 0, immediate);
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_RetransferAndTurn(int hostAdapter, int deviceIndex, int immediate)
{
    return CardCommand(hostAdapter, deviceIndex, 0x0A, BYTE(immediate & 1), 0, 0, immediate);
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_Retransfer(int hostAdapter, int deviceIndex, int immediate)
{
    return CardCommand(hostAdapter, deviceIndex, 0x0D, BYTE(immediate & 1), 0, 0, immediate);
}

// Puts b in bit 2 and c in bits 0 and 1, so b = 1 and c = 2 give 6. Larger values are masked, not
// refused. There is no immediate choice, so the time-out is fixed.
extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_ICControl(int hostAdapter, int deviceIndex, int b, int c)
{
    return RunCommand(hostAdapter, deviceIndex,
                      NoData({0x32, BYTE(((b & 1) << 2) | (c & 3)), 0, 0, 0, 0, 0, 0, 0, 0}, 600000, 0x32));
}

// Uses a six-byte command, unlike the ten-byte ones above, and keeps only the low five bits of b.
extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_RezeroUnit(int hostAdapter, int deviceIndex, int b)
{
    return RunCommand(hostAdapter, deviceIndex, NoData({0x01, BYTE(b & 0x1F), 0, 0, 0, 0}, 600000, 0x01));
}
