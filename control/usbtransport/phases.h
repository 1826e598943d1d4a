// The phases of one bulk-only exchange. Each reports how it ended; the caller turns the outcome of
// the last phase into the request block's status bytes.
#pragma once

#include "device.h"
#include "scsi_request_block.h"

namespace usbtransport {

enum class Phase {
    Done,                // a count of bytes moved
    StatusTaken,         // a status wrapper was read; its status byte is in `status`
    Short,               // short or mismatched transfer
    TagMismatch,         // only wrappers with a foreign tag came
    WrapperWriteTimeout,
    PipeTimeout,
    PipeFailure,         // the pipe failed and was reset
    PolicyFailure,
    OtherError,
};

struct PhaseResult {
    Phase phase = Phase::Done;
    DWORD count = 0;
    BYTE status = 0;
};

// Fixed waits of the exchange that do not come from the request.
constexpr DWORD kWrapperWriteTimeoutMs = 20000;
constexpr DWORD kStatusAfterDataTimeoutMs = 60000;
constexpr DWORD kRecoveryStatusTimeoutMs = 10000;
constexpr DWORD kSenseReadTimeoutMs = 10000;

PhaseResult SendCommandWrapper(DeviceContext& device, const ScsiRequestBlock& request, DWORD tag, bool dataIn);
PhaseResult ReadDataIn(DeviceContext& device, ScsiRequestBlock& request, DWORD tag, DWORD timeoutMs, int retries);
PhaseResult ReadStatusWrapper(DeviceContext& device, DWORD tag, DWORD timeoutMs, int strayAllowance);
PhaseResult WriteDataOut(DeviceContext& device, ScsiRequestBlock& request, DWORD tag, DWORD timeoutMs);
// REQUEST SENSE as a complete exchange of its own; fills the request's sense data.
bool AutoRequestSense(DeviceContext& device, ScsiRequestBlock& request, DWORD tag);

}  // namespace usbtransport
