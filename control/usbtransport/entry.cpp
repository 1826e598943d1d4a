// Exports of the transport: the ASPI-style entry points over WinUSB and bulk-only wrappers.
#include <cstring>

#include "device.h"
#include "phases.h"
#include "printer_result.h"
#include "scsi_request_block.h"
#include "wrappers.h"

namespace usbtransport {

namespace {

// With 50 ms between attempts, a device that stays unopenable is reported busy after about two
// minutes of waiting.
constexpr int kOpenAttempts = 2400;
constexpr DWORD kOpenRetryMs = 50;
constexpr DWORD kAbsentPauseMs = 10;
constexpr DWORD kFirstUseWaitMs = 500;
// A device that was just absent may have just appeared: give it time to settle.
constexpr DWORD kAfterAbsentWaitMs = 2000;
constexpr ULONG kMinimumTransferSize = 512;

enum class Direction { None, In, Out };

// Sets an outcome that has no host or target detail, and hands the status back so that callers can
// store and return it in one statement.
BYTE Finish(ScsiRequestBlock& request, BYTE requestStatus)
{
    request.requestStatus = requestStatus;
    request.hostStatus = 0;
    request.targetStatus = 0;
    return requestStatus;
}

// Without a direction flag the data length decides: zero means no data phase, anything else is
// read from the device. Flag combinations not listed are refused, and so is a data phase without a
// buffer.
bool DirectionOf(const ScsiRequestBlock& request, Direction& direction)
{
    switch (request.flags) {
    case SrbFlagsRequest: direction = request.dataLength == 0 ? Direction::None : Direction::In; break;
    case SrbFlagsRequest | SrbDirectionIn: direction = Direction::In; break;
    case SrbFlagsRequest | SrbDirectionOut: direction = Direction::Out; break;
    default: return false;
    }
    if (direction != Direction::None && request.dataAddress == nullptr) return false;
    return true;
}

// The target check protects the per-index tables used later. A post routine is refused because the
// command runs to its end inside the call and nothing would call it back.
bool IsWellFormed(const ScsiRequestBlock& request)
{
    return request.target < kDeviceIndexCount && request.senseLength != 0 &&
           (request.commandBlockLength == 6 || request.commandBlockLength == 10) && request.postRoutine == nullptr;
}

// A size below 512 counts as failure, just like a failed query.
bool ReadMaximumTransferSize(DeviceContext& device, UCHAR pipe, ULONG& size)
{
    ULONG length = sizeof(size);
    size = 0;
    return WinUsb_GetPipePolicy(device.Usb(), pipe, MAXIMUM_TRANSFER_SIZE, &length, &size) &&
           size >= kMinimumTransferSize;
}

// The device must look like the printer's interface before anything is sent to it.
bool CheckAndPrepare(DeviceContext& device)
{
    BYTE descriptor[64] = {};
    ULONG got = 0;
    // A USB device descriptor is 18 bytes long; the larger buffer lets a longer answer show up as
    // a mismatch.
    if (!WinUsb_GetDescriptor(device.Usb(), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, descriptor, sizeof(descriptor), &got) ||
        got != 18)
        return false;
    if (!ReadMaximumTransferSize(device, kPipeOut, device.maxOut)) return false;
    if (!ReadMaximumTransferSize(device, kPipeIn, device.maxIn)) return false;
    // Leftovers of an earlier command are dropped from both pipes. The flush of the out pipe may
    // fail without consequence, but the in pipe must be empty, or old data could be taken for this
    // command's reply.
    if (!WinUsb_AbortPipe(device.Usb(), kPipeOut)) return false;
    WinUsb_FlushPipe(device.Usb(), kPipeOut);
    if (!WinUsb_AbortPipe(device.Usb(), kPipeIn) || !WinUsb_FlushPipe(device.Usb(), kPipeIn)) return false;
    // With automatic clearing off, a stall shows up as a failed transfer instead of being cleared
    // unnoticed by WinUSB.
    UCHAR autoClear = FALSE;
    return WinUsb_SetPipePolicy(device.Usb(), kPipeIn, AUTO_CLEAR_STALL, sizeof(autoClear), &autoClear) != FALSE;
}

// Reads the data and then the status wrapper. A pipe failure during the data does not end the
// command, because the device still owes its status; other data failures are returned at once.
PhaseResult RunDataIn(DeviceContext& device, ScsiRequestBlock& request, DWORD tag, DWORD timeoutMs)
{
    PhaseResult data = ReadDataIn(device, request, tag, timeoutMs, 1);
    if (data.phase == Phase::PipeFailure) return ReadStatusWrapper(device, tag, kRecoveryStatusTimeoutMs, 0);
    if (data.phase != Phase::Done) return data;
    PhaseResult status = ReadStatusWrapper(device, tag, kStatusAfterDataTimeoutMs, 0);
    // A failed status read is repeated once, with the recovery timeout; the second result stands.
    if (status.phase == Phase::PipeFailure) return ReadStatusWrapper(device, tag, kRecoveryStatusTimeoutMs, 0);
    if (status.phase == Phase::TagMismatch) {
        // A stale wrapper was taken for the status: the data may only now be coming.
        data = ReadDataIn(device, request, tag, timeoutMs, 0);
        if (data.phase != Phase::Done) return data;
        // This round is not repeated: a second mismatch goes back to the caller and is stored as a
        // phase error.
        status = ReadStatusWrapper(device, tag, kStatusAfterDataTimeoutMs, 0);
    }
    return status;
}

// The same tag goes through all phases, so that the status can be matched to its command. A
// request timeout of 0 selects the default.
PhaseResult RunPhases(DeviceContext& device, ScsiRequestBlock& request, Direction direction, DWORD tag)
{
    const DWORD timeoutMs = request.timeoutMs == 0 ? SrbDefaultTimeoutMs : request.timeoutMs;
    PhaseResult sent = SendCommandWrapper(device, request, tag, direction == Direction::In);
    if (sent.phase != Phase::Done) return sent;
    switch (direction) {
    case Direction::None: return ReadStatusWrapper(device, tag, timeoutMs, 2);
    case Direction::In: return RunDataIn(device, request, tag, timeoutMs);
    // No status read follows here; the result of the write is taken as the outcome of the whole
    // command.
    case Direction::Out: return WriteDataOut(device, request, tag, timeoutMs);
    }
    return {Phase::OtherError};
}

// Stores the outcome of the last phase in the request block.
void StoreOutcome(DeviceContext& device, ScsiRequestBlock& request, IndexState& state, const PhaseResult& result)
{
    switch (result.phase) {
    // The device finished the command and reported a status: 0 is success, anything else leads to
    // a sense request.
    case Phase::StatusTaken:
        request.hostStatus = HostStatusOk;
        if (result.status == 0) {
            request.requestStatus = SrbStatusDone;
            request.targetStatus = TargetStatusGood;
            return;
        }
        request.requestStatus = SrbStatusError;
        request.targetStatus = TargetStatusCheckCondition;
        // The sense request is a command of its own and so takes a fresh tag. If it fails, the
        // check condition is withdrawn, since there is no sense data to go with it.
        if (!AutoRequestSense(device, request, ++state.tag)) {
            request.hostStatus = HostStatusSenseFailed;
            request.targetStatus = 0;
        }
        return;
    // These three are reported alike, as a host timeout; the remaining failures become phase
    // errors.
    case Phase::PipeTimeout:
    case Phase::WrapperWriteTimeout:
    case Phase::PolicyFailure:
        request.requestStatus = SrbStatusError;
        request.hostStatus = HostStatusTimeout;
        request.targetStatus = 0;
        return;
    default:
        request.requestStatus = SrbStatusError;
        request.hostStatus = HostStatusPhaseError;
        request.targetStatus = 0;
        return;
    }
}

// Checks the request, opens the device, runs the phases and closes the device again, all within
// the call. The status returned is also stored in the block.
BYTE Execute(ScsiRequestBlock& request)
{
    if (request.hostAdapter != 0) return Finish(request, SrbStatusInvalidAdapter);
    // Commands finish before their call returns, so there is nothing pending to abort and only the
    // flags are checked.
    if (request.command == SrbCommandAbort)
        return Finish(request, request.flags == 0 ? SrbStatusDone : SrbStatusInvalidRequest);
    if (request.command != SrbCommandExecute) return Finish(request, SrbStatusInvalidCommand);
    Direction direction = Direction::None;
    if (!DirectionOf(request, direction) || !IsWellFormed(request)) return Finish(request, SrbStatusInvalidRequest);

    // Comes after the checks, so a refused request keeps its flags as the caller gave them.
    request.flags = direction == Direction::In    ? SrbDirectionIn
                    : direction == Direction::Out ? SrbDirectionOut
                                                  : SrbDirectionNone;
    Finish(request, SrbStatusPending);

    IndexState& state = StateOf(request.target);
    DeviceContext device(request.target);
    DWORD tag = 0;
    for (int attempt = 1;; ++attempt) {
        // Each attempt uses up a tag, and the last one goes into the command: if the tag stood at
        // 7 and the third attempt succeeds, the command carries 10, provided no other thread takes
        // one.
        tag = ++state.tag;
        const DeviceContext::OpenResult opened = device.Open();
        if (opened == DeviceContext::OpenResult::Opened) break;
        if (opened == DeviceContext::OpenResult::Absent) {
            // Remembered for the next command that finds the device, which then waits 2000 ms
            // before sending.
            state.state = kStateAbsent;
            Finish(request, SrbStatusNoDevice);
            Sleep(kAbsentPauseMs);
            return SrbStatusNoDevice;
        }
        // Listed but not openable: another process holds it for its own command.
        if (attempt >= kOpenAttempts) return Finish(request, SrbStatusDeviceBusy);
        Sleep(kOpenRetryMs);
    }

    BYTE requestStatus = SrbStatusNoDevice;
    if (CheckAndPrepare(device)) {
        // The exchange marks the index busy and yields the earlier state in one step. First use
        // waits 500 ms, a return from absence 2000 ms, and an idle device is used at once.
        const LONG previous = state.state.exchange(kStateBusy);
        if (previous == kStateNeverUsed) Sleep(kFirstUseWaitMs);
        if (previous == kStateAbsent) Sleep(kAfterAbsentWaitMs);
        StoreOutcome(device, request, state, RunPhases(device, request, direction, tag));
        requestStatus = request.requestStatus;
    } else {
        Finish(request, SrbStatusNoDevice);
    }
    state.state = kStateIdle;
    device.Close();
    return requestStatus;
}

}  // namespace

}  // namespace usbtransport

extern "C" DLLEXPORT DWORD GetASPI32SupportInfo(void)
{
    // ASPI layout: the low byte is the number of adapters, the byte above it the status.
    return (DWORD(SrbStatusDone) << 8) | 1;  // one host adapter
}

// Returns only when the command has ended, so the block already holds its final status and the
// caller has nothing to wait for.
extern "C" DLLEXPORT DWORD SendASPI32Command(ScsiRequestBlock* request)
{
    if (request == nullptr) return SrbStatusInvalidRequest;
    return usbtransport::Execute(*request);
}
