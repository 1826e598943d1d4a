// QVCMD_GetLogMessageAsFile: the printer's command log as a plain text file, one line per
// command, that any text editor opens (ASCII with CR LF line ends).
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "big_endian.h"
#include "frame.h"
#include "qvcmd.h"

using namespace usbcmd;

namespace {

constexpr DWORD kLogReadPauseMs = 100;
// Upper bound for the length the printer reports, checked before that length is used to allocate
// and fill a buffer.
constexpr DWORD kMaxLogBytes = DWORD(kCommandLogCapacity) * kCommandLogEntryLength;

// Opcodes without a case come out as "Other", so a line is still written for them. The longest
// name, "Write magnetic tracks", has 21 characters and fits the 22-character column of FormatLog;
// a longer one would push the columns after it to the right.
const char* CommandName(BYTE opcode)
{
    switch (opcode) {
    case 0x00: return "Test unit ready";
    case 0x01: return "Rezero unit";
    case 0x03: return "Request sense";
    case 0x12: return "Inquiry";
    case 0x15: return "Mode select";
    case 0x1A: return "Mode sense";
    case 0x1D: return "Send diagnostic";
    case 0x24: return "Define LUT";
    case 0x2A: return "Image out";
    case 0x2C: return "Read magnetic tracks";
    case 0x2D: return "Write magnetic tracks";
    case 0x2E: return "Read magnetic data";
    case 0x2F: return "Write magnetic data";
    case 0x31: return "Card operation";
    case 0x32: return "IC control";
    case 0x34: return "Read position";
    case 0x3B: return "Write buffer";
    case 0x3C: return "Read buffer";
    case 0x3D: return "Password set";
    case 0x3E: return "Get printing status";
    case 0x3F: return "Set printing status";
    case 0x4C: return "Log select";
    case 0x4D: return "Log sense";
    default: return "Other";
    }
}

// A read of the log buffer, repeated for a bounded time while the printer is busy; a printer that
// stays busy is reported as a device that could not be reached, never as "written".
PrinterResultCode ReadLog(int hostAdapter, int deviceIndex, BYTE mode, BYTE* data, DWORD length)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        // The command carries no mark, so RunCommand only checks that the index is idle. The
        // length goes out high byte first in bytes 6 to 8: 4 becomes 0, 0, 4.
        const PrinterResultCode result = RunCommand(
            hostAdapter, deviceIndex,
            DataIn({0x3C, mode, BufferCommandLog, 0, 0, 0, BYTE(length >> 16), BYTE(length >> 8), BYTE(length), 0},
                   data, length, 60000));
        // Zero and negative results end the loop at once. Positive ones are repeated, among them
        // the 3 that RunCommand gives while another command holds the mark.
        if (result <= 0) return result;
        // The limit is tested after an attempt, so at least one is made, and it bounds when a new
        // attempt may start, not how long one takes.
        if (GetTickCount64() - start >= kStatusRepeatLimitMs) return UsbSrbDeviceBusy;
        Sleep(kLogReadPauseMs);
    }
}

// The buffer must hold count whole entries of at least 16 bytes each, since the entry number is
// read from bytes 12 to 15.
std::string FormatLog(const BYTE* entries, DWORD count)
{
    std::string text = "QV-4100 command log\r\n\r\n";
    text += "No.       Date       Time      Code  Command                 Status  Sense\r\n";
    char line[128];
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* e = entries + i * kCommandLogEntryLength;
        // Year counts from 1900 and month and day from 0: bytes 124, 0, 4 print as 2024-01-05. The
        // remainder keeps the month within 1 to 12. A usual line is 79 characters, well inside the
        // 128 of the buffer.
        std::snprintf(line, sizeof(line), "%08u  %04u-%02u-%02u %02u:%02u:%02u  %02Xh   %-22s  %02Xh     %02X/%02X/%02X\r\n",
                      GetBE32(e + 12), 1900u + e[0], (e[1] % 12) + 1u, e[2] + 1u, unsigned(e[3]), unsigned(e[4]),
                      unsigned(e[5]), e[6], CommandName(e[6]), e[7], e[8], e[9], e[10]);
        text += line;
    }
    return text;
}

PrinterResultCode WriteTextFile(LPCWSTR path, const std::string& text)
{
    // An existing file at the path is replaced, and nobody else can open it until the handle is
    // closed.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ResultFileError;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size() ? ResultSuccess : ResultFileError;
}

}  // namespace

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_GetLogMessageAsFile(int hostAdapter, int deviceIndex, LPCWSTR path)
{
    if (path == nullptr) return ResultBadArgument;
    BYTE descriptor[4] = {};
    PrinterResultCode result = ReadLog(hostAdapter, deviceIndex, BufferModeDescriptor, descriptor, sizeof(descriptor));
    if (result != ResultSuccess) return result;
    const DWORD length = GetBE24(descriptor + 1);
    // An empty log returns 0 without creating a file or touching one already at the path.
    if (length == 0) return ResultSuccess;
    // The length comes from the printer: refuse one that is not whole entries or exceeds the log.
    if (length % kCommandLogEntryLength != 0 || length > kMaxLogBytes) return ResultBadArgument;

    std::unique_ptr<BYTE[]> entries(new (std::nothrow) BYTE[length]());
    if (!entries) return ResultNoMemory;
    result = ReadLog(hostAdapter, deviceIndex, BufferModeData, entries.get(), length);
    if (result != ResultSuccess) return result;
    const DWORD count = length / kCommandLogEntryLength;
    result = WriteTextFile(path, FormatLog(entries.get(), count));
    if (result != ResultSuccess) return result;
    // Success with entries is a positive number, the count of lines below the heading.
    return PrinterResultCode(count);
}
