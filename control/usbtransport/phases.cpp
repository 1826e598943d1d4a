/*
 * Carries one SCSI command over WinUSB in stages: command wrapper, data, status wrapper, tied
 * together by one tag. WriteDataOut reads the status wrapper itself, while ReadDataIn leaves it to
 * a later ReadStatusWrapper call unless it came in place of the data. Failed transfers are sorted
 * by their Windows error code, and pipes that timed out or failed are cleaned before the outcome
 * is returned. AutoRequestSense runs all its stages in one call.
 */
#include "phases.h"

#include <algorithm>
#include <cstring>

#include "wrappers.h"

namespace usbtransport {

namespace {

// The policy stays on the pipe until it is changed, so each phase sets its own wait before
// transferring; otherwise it would inherit the previous phase's.
bool SetPipeTimeout(DeviceContext& device, UCHAR pipe, DWORD timeoutMs)
{
    ULONG value = timeoutMs;
    return WinUsb_SetPipePolicy(device.Usb(), pipe, PIPE_TRANSFER_TIMEOUT, sizeof(value), &value) != FALSE;
}

// After a failed transfer the pipe is emptied (and reset when it failed hard) so that the next
// command starts clean.
void RecoverPipe(DeviceContext& device, UCHAR pipe, bool reset)
{
    // Results are ignored: the caller reports the failure that led here, whatever the cleanup
    // does.
    WinUsb_AbortPipe(device.Usb(), pipe);
    WinUsb_FlushPipe(device.Usb(), pipe);
    if (reset) WinUsb_ResetPipe(device.Usb(), pipe);
}

// A failed read on pipe 81h: a time-out and a device failure both reset the pipe.
PhaseResult ReadFailure(DeviceContext& device)
{
    // Must be read before RecoverPipe, whose WinUSB calls can overwrite the thread's last error.
    const DWORD error = GetLastError();
    if (error == ERROR_SEM_TIMEOUT) {
        RecoverPipe(device, kPipeIn, true);
        return {Phase::PipeTimeout};
    }
    if (error == ERROR_GEN_FAILURE) {
        RecoverPipe(device, kPipeIn, true);
        return {Phase::PipeFailure};
    }
    return {Phase::OtherError};
}

// Reads up to `length` bytes in pieces of the pipe's maximum; a short piece ends the transfer.
bool ReadPieces(DeviceContext& device, BYTE* target, DWORD length, DWORD& total)
{
    total = 0;
    while (total < length) {
        // With maxIn 64 and length 96 the pieces are 64 and 32. maxIn must be above 0, or the loop
        // would not advance.
        const ULONG piece = std::min<DWORD>(length - total, device.maxIn);
        ULONG got = 0;
        if (!WinUsb_ReadPipe(device.Usb(), kPipeIn, target + total, piece, &got, nullptr)) return false;
        total += got;
        if (got < piece) break;
    }
    return true;
}

}  // namespace

PhaseResult SendCommandWrapper(DeviceContext& device, const ScsiRequestBlock& request, DWORD tag, bool dataIn)
{
    // The wrapper announces the request's full data length, and its tag is the one the status
    // wrapper must carry back.
    CommandBlockWrapper wrapper =
        MakeCommandWrapper(tag, request.dataLength, dataIn, request.commandBlock, request.commandBlockLength);
    if (!SetPipeTimeout(device, kPipeOut, kWrapperWriteTimeoutMs)) return {Phase::PolicyFailure};
    ULONG written = 0;
    if (!WinUsb_WritePipe(device.Usb(), kPipeOut, reinterpret_cast<PUCHAR>(&wrapper), kWrapperLength, &written,
                          nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_SEM_TIMEOUT) {
            RecoverPipe(device, kPipeOut, false);
            return {Phase::WrapperWriteTimeout};
        }
        if (error == ERROR_GEN_FAILURE) {
            RecoverPipe(device, kPipeOut, true);
            return {Phase::PipeFailure};
        }
        return {Phase::OtherError};
    }
    if (written < kWrapperLength) return {Phase::Short};
    return {Phase::Done, written};
}

PhaseResult ReadDataIn(DeviceContext& device, ScsiRequestBlock& request, DWORD tag, DWORD timeoutMs, int retries)
{
    // A printer may answer a data-in command with only its status wrapper, so a short read still
    // asks for room for one.
    const DWORD expected = request.dataLength;
    // Holds replies to requests under 13 bytes, as a status wrapper would overrun the caller's
    // buffer. For 8 expected bytes, 13 are asked for; a reply of 8 ends the read and is copied
    // out.
    BYTE scratch[512];
    const bool small = expected < kStatusLength;
    BYTE* target = small ? scratch : request.dataAddress;
    const DWORD ask = small ? kStatusLength : expected;
    for (;;) {
        // Clears what a dropped wrapper left behind. For small requests it also means a reply of 5
        // bytes to a request for 8 is copied out with three zeros after it.
        std::memset(target, 0, kStatusLength);
        if (!SetPipeTimeout(device, kPipeIn, timeoutMs)) return {Phase::PolicyFailure};
        DWORD total = 0;
        if (!ReadPieces(device, target, ask, total)) return ReadFailure(device);
        if (total == 0) return {Phase::Short};
        if (total == kStatusLength && IsStatusWrapperFor(target, tag))
            return {Phase::StatusTaken, 0, target[12]};
        // A wrapper with another tag is left over from a different exchange. With retries at 1,
        // the first is dropped and the second ends in TagMismatch.
        if (total == kStatusLength && HasStatusSignature(target)) {
            if (retries-- > 0) continue;
            return {Phase::TagMismatch};
        }
        if (small) std::memcpy(request.dataAddress, scratch, expected);
        return {Phase::Done, total};
    }
}

// Starting from an allowance of 2, up to two packets of the wrong size are skipped and a third
// gives Short.
PhaseResult ReadStatusWrapper(DeviceContext& device, DWORD tag, DWORD timeoutMs, int strayAllowance)
{
    BYTE packet[512];
    for (;;) {
        std::memset(packet, 0, sizeof(packet));
        if (!SetPipeTimeout(device, kPipeIn, timeoutMs)) return {Phase::PolicyFailure};
        ULONG got = 0;
        if (!WinUsb_ReadPipe(device.Usb(), kPipeIn, packet, sizeof(packet), &got, nullptr))
            return ReadFailure(device);
        if (got != kStatusLength) {
            if (strayAllowance-- <= 0) return {Phase::Short};
            continue;
        }
        // Caps the allowance so that at most one foreign wrapper is skipped: from 2 it drops to 1,
        // the first mismatch takes it to 0, and the second returns TagMismatch.
        strayAllowance = std::min(strayAllowance, 1);
        if (IsStatusWrapperFor(packet, tag)) return {Phase::StatusTaken, 0, packet[12]};
        if (strayAllowance-- <= 0) return {Phase::TagMismatch};
    }
}

PhaseResult WriteDataOut(DeviceContext& device, ScsiRequestBlock& request, DWORD tag, DWORD timeoutMs)
{
    if (!SetPipeTimeout(device, kPipeOut, timeoutMs)) return {Phase::PipeTimeout};
    // A length of 0 skips the loop and goes straight to the status wrapper.
    const DWORD length = request.dataLength;
    DWORD total = 0;
    while (total < length) {
        const ULONG piece = std::min<DWORD>(length - total, device.maxOut);
        ULONG written = 0;
        if (!WinUsb_WritePipe(device.Usb(), kPipeOut, request.dataAddress + total, piece, &written, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_SEM_TIMEOUT) {
                RecoverPipe(device, kPipeOut, false);
                return {Phase::PipeTimeout};
            }
            if (error == ERROR_GEN_FAILURE) {
                // The printer refused the data (a stalled pipe): its status wrapper says why.
                RecoverPipe(device, kPipeOut, true);
                // Uses the fixed recovery wait instead of the request's timeout, which may be much
                // longer.
                return ReadStatusWrapper(device, tag, kRecoveryStatusTimeoutMs, 2);
            }
            return {Phase::OtherError};
        }
        total += written;
        if (written < piece) break;
    }
    if (total != length) return {Phase::Short};
    return ReadStatusWrapper(device, tag, timeoutMs, 2);
}

bool AutoRequestSense(DeviceContext& device, ScsiRequestBlock& request, DWORD tag)
{
    // The same length goes into the command block, the wrapper and the read below, so all three
    // agree on the size of the sense data.
    static const BYTE kRequestSense[6] = {0x03, 0x00, 0x00, 0x00, SrbSenseLength, 0x00};
    CommandBlockWrapper wrapper = MakeCommandWrapper(tag, SrbSenseLength, true, kRequestSense, 6);
    if (!SetPipeTimeout(device, kPipeOut, kWrapperWriteTimeoutMs)) return false;
    ULONG moved = 0;
    if (!WinUsb_WritePipe(device.Usb(), kPipeOut, reinterpret_cast<PUCHAR>(&wrapper), kWrapperLength, &moved,
                          nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_SEM_TIMEOUT) RecoverPipe(device, kPipeOut, false);
        if (error == ERROR_GEN_FAILURE) RecoverPipe(device, kPipeOut, true);
        return false;
    }
    if (moved != kWrapperLength) return false;

    // A short read counts as failure here, unlike in ReadDataIn. The sense buffer may then be
    // partly filled, so its content counts only when the function returns true.
    auto readExactly = [&](BYTE* target, ULONG length) {
        if (!SetPipeTimeout(device, kPipeIn, kSenseReadTimeoutMs)) return false;
        ULONG got = 0;
        if (!WinUsb_ReadPipe(device.Usb(), kPipeIn, target, length, &got, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_SEM_TIMEOUT || error == ERROR_GEN_FAILURE) RecoverPipe(device, kPipeIn, true);
            return false;
        }
        return got == length;
    };
    if (!readExactly(request.senseData, SrbSenseLength)) return false;
    BYTE status[kStatusLength];
    // The status wrapper is read even though the sense data is already in, since it would
    // otherwise stay queued and meet the next command's read.
    if (!readExactly(status, kStatusLength)) return false;
    return IsStatusWrapperFor(status, tag);
}

}  // namespace usbtransport
