// Inquiry, sense, position, mode and log pages, diagnostics, passwords and printing status.
#include <cstring>

#include "big_endian.h"
#include "frame.h"
#include "qvcmd.h"

using namespace usbcmd;

namespace {

// Turns each call into one 6-byte or 10-byte command block and passes it to RunCommand, after
// checking pointers and page or type values where the call has them. Mode and log page sizes come
// from the lookups here, and a size of 0 makes the call refuse the page before anything is sent.
// Callers pass no buffer sizes, so each buffer must hold the full fixed length of its command.
// Diagnostics, passwords and printing status build or unwrap a small zeroed parameter block of
// their own.
struct ModePageSize {
    BYTE page;
    BYTE senseSize;   // 0: not readable
    BYTE selectSize;  // 0: not writable
};
// The two directions differ in length: page 0x28 reads 64 bytes but writes 32. Page 0x23 can't be
// written and page 0x2B can't be read.
constexpr ModePageSize kModePages[] = {
    {0x23, 44, 0}, {0x28, 64, 32}, {0x2A, 14, 10}, {0x2B, 0, 24},
    {0x2C, 28, 24}, {0x2D, 104, 80}, {0x2E, 20, 16}, {0x2F, 20, 16},
};

// Compares the whole int, so 0x63 is not taken for page 0x23 although its low six bits match.
// Callers must test for null before using the sizes.
const ModePageSize* FindModePage(int page)
{
    for (const ModePageSize& entry : kModePages)
        if (entry.page == page) return &entry;
    return nullptr;
}

// 0 means the page is not offered, and QVCMD_LogSense refuses it.
int LogPageSize(int page)
{
    switch (page) {
    case 0x38: return 52;
    case 0x39: return 76;
    case 0x3A: return 76;
    default: return 0;
    }
}

}  // namespace

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_StandardInquiry(int hostAdapter, int deviceIndex, BYTE* buffer)
{
    if (buffer == nullptr) return ResultBadArgument;
    return RunCommand(hostAdapter, deviceIndex,
                      DataIn({0x12, 0, 0, 0, kInquiryDataLength, 0}, buffer, kInquiryDataLength, 20000));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_TestUnitReady(int hostAdapter, int deviceIndex)
{
    return RunCommand(hostAdapter, deviceIndex, NoData({0, 0, 0, 0, 0, 0}, 20000));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_RequestSense(int hostAdapter, int deviceIndex, BYTE* buffer)
{
    if (buffer == nullptr) return ResultBadArgument;
    return RunCommand(hostAdapter, deviceIndex, DataIn({0x03, 0, 0, 0, 0x14, 0}, buffer, 20, 20000));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_ReadPosition(int hostAdapter, int deviceIndex, BYTE* buffer)
{
    if (buffer == nullptr) return ResultBadArgument;
    // The buffer works both ways: bytes 2 to 5 go into the command block before the 8 answer bytes
    // arrive, so the caller must fill them beforehand.
    return RunCommand(hostAdapter, deviceIndex,
                      DataIn({0x34, 0, buffer[2], buffer[3], buffer[4], buffer[5], 0, 0, 0, 0}, buffer, 8, 20000));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_ModeSense(int hostAdapter, int deviceIndex, int flag, int page,
                                                              BYTE* buffer)
{
    const ModePageSize* entry = FindModePage(page);
    if (buffer == nullptr || entry == nullptr || entry->senseSize == 0) return ResultBadArgument;
    // A non-zero flag sets bit 6: page 0x28 is then asked for as 0x68.
    const BYTE q = BYTE((page & 0x3F) | (flag != 0 ? 0x40 : 0));
    return RunCommand(hostAdapter, deviceIndex,
                      DataIn({0x1A, 0, q, 0, entry->senseSize, 0}, buffer, entry->senseSize, 20000));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_ModeSelect(int hostAdapter, int deviceIndex, int save, int page,
                                                               BYTE* buffer)
{
    const ModePageSize* entry = FindModePage(page);
    if (buffer == nullptr || entry == nullptr || entry->selectSize == 0) return ResultBadArgument;
    // Just the lowest bit of `save` counts, so 2 acts like 0.
    return RunCommand(hostAdapter, deviceIndex,
                      DataOut({0x15, BYTE(0x10 | (save & 1)), BYTE(page & 0x3F), 0, entry->selectSize, 0}, buffer,
                              entry->selectSize, 20000));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_LogSense(int hostAdapter, int deviceIndex, int page, BYTE* buffer)
{
    const int size = LogPageSize(page);
    if (buffer == nullptr || size == 0) return ResultBadArgument;
    // The length is sent high byte first: 76 goes out as 0x00, 0x4C.
    return RunCommand(hostAdapter, deviceIndex,
                      DataIn({0x4D, 0, BYTE((page & 0x3F) | 0x40), 0, 0, 0, 0, BYTE(size >> 8), BYTE(size), 0},
                             buffer, DWORD(size), 60000));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_LogSelect(int hostAdapter, int deviceIndex, int value)
{
    return RunCommand(hostAdapter, deviceIndex, NoData({0x4C, 0x03, 0xC0, BYTE(value), 0, 0, 0, 0, 0, 0}, 60000, 0x4C));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_SendDiagnostic(int hostAdapter, int deviceIndex, int type, int b,
                                                                   int c)
{
    // The range needs two bytes in the parameters: 500 is sent as 0x01, 0xF4.
    if (c < 0 || c > 500) return ResultBadArgument;
    BYTE parameters[10] = {};
    BYTE t = BYTE(type);
    switch (type) {
    case 0x01:
        // Bit 4 of `b` moves into its own byte and is cleared from the next one: 0x13 gives 0x01
        // and 0x03.
        parameters[1] = BYTE((b >> 4) & 1);
        parameters[2] = BYTE(b & 0xEF);
        parameters[3] = BYTE(c >> 8);
        parameters[4] = BYTE(c);
        break;
    case 0x02: case 0x03: case 0x04: case 0x05:
        parameters[2] = BYTE(b);
        parameters[3] = BYTE(c >> 8);
        parameters[4] = BYTE(c);
        break;
    // These types carry a 16-bit `b` in two separated bytes and do not send `c`: 0x1234 puts 0x34
    // in byte 2 and 0x12 in byte 4.
    case 0x10: case 0x11: case 0x13:
        parameters[2] = BYTE(b);
        parameters[4] = BYTE(b >> 8);
        break;
    case 0x12: parameters[2] = BYTE(b); break;
    // Goes out as type 1 with an extra bit set in byte 1. Unlike case 0x01, byte 2 keeps bit 4, so
    // 0x13 gives 0x03 and 0x13.
    case 0xFF:
        t = 1;
        parameters[1] = BYTE(((b >> 4) & 1) | 2);
        parameters[2] = BYTE(b);
        parameters[3] = BYTE(c >> 8);
        parameters[4] = BYTE(c);
        break;
    // Other types are sent with ten zero parameter bytes.
    default: break;
    }
    return RunCommand(hostAdapter, deviceIndex,
                      DataOut({0x1D, 0, t, 0, 0x0A, 0}, parameters, sizeof(parameters), 600000, 0x1D));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_PasswordSet(int hostAdapter, int deviceIndex, int type,
                                                                BYTE* value8, BYTE* value16)
{
    if (value8 == nullptr || value16 == nullptr) return ResultBadArgument;
    if (type != 0 && type != 1 && type != 3 && type != 4 && type != 7) return ResultBadArgument;
    // The values fill bytes 1 to 8 and 11 to 26; bytes 0, 9, 10 and 27 stay zero. Exactly 8 and 16
    // bytes are read from the caller, with no regard to a terminator.
    BYTE parameters[28] = {};
    std::memcpy(parameters + 1, value8, 8);
    std::memcpy(parameters + 11, value16, 16);
    return RunCommand(hostAdapter, deviceIndex,
                      DataOut({0x3D, 0, 0, 0, 0, BYTE(type), 0, 0, 0x1C, 0}, parameters, sizeof(parameters), 20000));
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_GetPrintingStatus(int hostAdapter, int deviceIndex, int selector,
                                                                      BYTE* out)
{
    if (out == nullptr) return ResultBadArgument;
    BYTE data[12] = {};
    const PrinterResultCode result = RunCommand(
        hostAdapter, deviceIndex,
        DataIn({0x3E, 0, BYTE(selector >> 8), BYTE(selector), 0, 0, 0, 0, 0x0C, 0}, data, sizeof(data), 20000));
    // Copied even when the command failed, so callers must look at the result before using the ten
    // bytes. The first and last bytes of the answer are dropped.
    std::memcpy(out, data + 1, 10);
    return result;
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_SetPrintingStatus(int hostAdapter, int deviceIndex, int selector,
                                                                      BYTE* in)
{
    if (in == nullptr) return ResultBadArgument;
    BYTE data[12] = {};
    // Mirrors the read: the caller's ten bytes sit between two zero bytes.
    std::memcpy(data + 1, in, 10);
    return RunCommand(
        hostAdapter, deviceIndex,
        DataOut({0x3F, 0, BYTE(selector >> 8), BYTE(selector), 0, 0, 0, 0, 0x0C, 0}, data, sizeof(data), 20000));
}
