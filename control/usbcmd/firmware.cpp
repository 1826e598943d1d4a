// QVCMD_UpdateFirmware: the firmware file in numbered chunks of WRITE BUFFER mode 5.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "frame.h"
#include "qvcmd.h"

using namespace usbcmd;

namespace {

// Computed in 64 bits, like the file size it is compared with.
constexpr LONGLONG kLargestFirmware = LONGLONG(kFirmwareMaxChunks) * kFirmwareChunkData;

// Closes the file on every return path of ReadFirmwareFile. The deleter runs for any pointer that
// is not null, and INVALID_HANDLE_VALUE is not null, so a failed open has to be sorted out before
// the handle is wrapped.
struct FileCloser {
    void operator()(HANDLE file) const { CloseHandle(file); }
};
using FileHandle = std::unique_ptr<void, FileCloser>;

// The whole file, or a result code; the size is checked before anything is read.
PrinterResultCode ReadFirmwareFile(LPCWSTR path, std::unique_ptr<BYTE[]>& contents, DWORD& size)
{
    HANDLE raw = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return ResultFileError;
    FileHandle file(raw);
    LARGE_INTEGER length{};
    // An empty file is refused too, so the caller can count on at least one chunk. The upper limit
    // is applied before the size is narrowed to a DWORD.
    if (!GetFileSizeEx(raw, &length) || length.QuadPart <= 0 || length.QuadPart > kLargestFirmware)
        return ResultFileError;
    size = DWORD(length.QuadPart);
    contents.reset(new (std::nothrow) BYTE[size]);
    if (!contents) return UsbNoMemory;
    DWORD read = 0;
    if (!ReadFile(raw, contents.get(), size, &read, nullptr) || read != size) return ResultFileError;
    return ResultSuccess;
}

// One chunk, sent again while the printer answers busy or not ready, for a bounded time.
PrinterResultCode SendChunk(int hostAdapter, int deviceIndex, BYTE* chunk, DWORD chunkSize)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        PrinterResultCode result;
        {
            // The mark covers a single exchange and is released before the pause, so another
            // command may run between two attempts. If that command holds the mark, the update
            // stops here with ResultCommandInProgress.
            MarkHold mark(deviceIndex, 0x3B);
            if (!mark.Held()) return ResultCommandInProgress;
            result = IssueCommand(hostAdapter, deviceIndex,
                                  DataOut({0x3B, BufferModeFirmware, 0, 0, 0, 0, BYTE(chunkSize >> 16),
                                           BYTE(chunkSize >> 8), BYTE(chunkSize), 0},
                                          chunk, chunkSize, 1800000));
        }
        if (result <= 0) return result;
        // After the time limit the printer's last positive answer is returned unchanged.
        if (GetTickCount64() - start >= kFirmwareChunkRepeatLimitMs) return result;
        Sleep(kFirmwareChunkPauseMs);
    }
}

}  // namespace

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_UpdateFirmware(int hostAdapter, int deviceIndex, LPCWSTR path, int)
{
    if (path == nullptr) return ResultBadArgument;
    // An early look that also checks the index, which MarkHold relies on. It takes no mark;
    // SendChunk does that for each exchange.
    const PrinterResultCode busy = IsDeviceBusy(deviceIndex);
    if (busy != ResultSuccess) return busy;

    std::unique_ptr<BYTE[]> contents;
    DWORD size = 0;
    const PrinterResultCode read = ReadFirmwareFile(path, contents, size);
    if (read != ResultSuccess) return read;
    std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[kFirmwareChunkMax]);
    if (!chunk) return UsbNoMemory;

    // Rounds up: a file of exactly one chunk's data gives 1, one byte more gives 2.
    const DWORD chunks = (size + kFirmwareChunkData - 1) / kFirmwareChunkData;
    DWORD offset = 0;
    for (DWORD number = 1; number <= chunks; ++number) {
        const DWORD take = std::min<DWORD>(size - offset, kFirmwareChunkData);
        // Chunks are numbered from 1, and 0 stands for the last: three go out as 1, 2, 0, and a
        // single one as 0.
        chunk[0] = number < chunks ? BYTE(number) : 0;
        chunk[1] = 0;
        std::memcpy(chunk.get() + 2, contents.get() + offset, take);
        offset += take;
        const PrinterResultCode result = SendChunk(hostAdapter, deviceIndex, chunk.get(), take + 2);
        // The first failure ends the update, and the chunks after it are not sent.
        if (result != ResultSuccess) return result;
    }
    return ResultSuccess;
}
