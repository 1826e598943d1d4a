// The USB monitor's card job engine: the card sequence over the USB command library, addressed by
// host adapter and target, with the job's owner kept in a printer buffer.
#include <cstring>

#include "alerts.h"
#include "engine.h"
#include "qvcmd.h"
#include "records.h"

namespace {

// Carries out the card engine's steps as QVCMD calls to the printer named by the job's adapter and
// target. UsbTransport makes one library call per step and hands back its code, leaving retries to
// its caller. PmEngineStartJob prepares the job, checks the connection, writes the owner record
// and then creates the spool files; failures of the first two printer steps go to PmReportError,
// whose answer decides whether to retry, stop or go on. PmEngineEndJob blanks the names and writes
// the owner record once more.
int Adapter(const CardJobContext* job) { return static_cast<int>(job->usbAdapter); }
int Target(const CardJobContext* job) { return static_cast<int>(job->usbTarget); }

}  // namespace

// USB: the side's setting list as mode page 2Bh.
BOOL PmSelectSettingsPage(CardJobContext* job, const BYTE* entries, LONG length, EngineCode* code);

namespace {

// Holds no data of its own: each method takes the printer's address from the job it is given, so
// one object can serve several ports.
class UsbTransport : public PmCardTransport {
public:
    EngineCode TestUnitReady(CardJobContext* job) override { return QVCMD_TestUnitReady(Adapter(job), Target(job)); }
    EngineCode RezeroUnit(CardJobContext* job) override { return QVCMD_RezeroUnit(Adapter(job), Target(job), 1); }
    EngineCode LoadCard(CardJobContext* job, int position, int turn) override
    {
        return QVCMD_LoadCard(Adapter(job), Target(job), position, turn, 0, 1);
    }
    EngineCode MoveCard(CardJobContext* job, int position, int turn, int printed) override
    {
        return QVCMD_MoveCard(Adapter(job), Target(job), position, turn, printed, 1);
    }
    EngineCode PrintOnFilm(CardJobContext* job, DWORD request, int side) override
    {
        return QVCMD_Print(Adapter(job), Target(job), static_cast<int>(request), side, 1);
    }
    EngineCode SecurityPrint(CardJobContext* job, int side) override
    {
        return QVCMD_SecurityPrint(Adapter(job), Target(job), 2, side, 1);
    }
    EngineCode Retransfer(CardJobContext* job, PmRetransferMode mode) override
    {
        switch (mode) {
        case PmRetransferMode::AndEject: return QVCMD_RetransferAndEject(Adapter(job), Target(job), 1);
        case PmRetransferMode::AndTurn: return QVCMD_RetransferAndTurn(Adapter(job), Target(job), 1);
        // Plain retransfer leaves the switch and shares the return below, which also covers a
        // value outside the enumeration.
        case PmRetransferMode::Only: break;
        }
        return QVCMD_Retransfer(Adapter(job), Target(job), 1);
    }
    EngineCode ReadPosition(CardJobContext* job, PmPositionReply* reply) override
    {
        BYTE buffer[8] = {};
        EngineCode code = QVCMD_ReadPosition(Adapter(job), Target(job), buffer);
        // The reply is filled in only on success; after an error the caller's structure is
        // unchanged.
        if (code != 0) return code;
        reply->noCard = (buffer[0] & 0x04) != 0;
        reply->flag = (buffer[1] & 0x01) != 0;
        reply->position = buffer[7];
        return 0;
    }
    // Takes the job stream's record type and translates it here, so callers never handle USB plane
    // numbers. JR_PLANE_1, for example, goes out as plane 3.
    EngineCode ImageOut(CardJobContext* job, DWORD recordType, BYTE* payload, DWORD length, int side) override
    {
        return QVCMD_ImageOut(Adapter(job), Target(job), payload, static_cast<int>(length), PmUsbPlaneType(recordType),
                              side);
    }
    EngineCode SendSettings(CardJobContext* job, const BYTE* entries, LONG length) override
    {
        EngineCode code = 0;
        // The BOOL result can be dropped because the code carries the same answer: it is 0 exactly
        // when the call succeeded.
        PmSelectSettingsPage(job, entries, length, &code);
        return code;
    }
    EngineCode ReadRibbon(CardJobContext* job, BYTE* ribbon, bool* found) override
    {
        BYTE page[44] = {};
        EngineCode code = QVCMD_ModeSense(Adapter(job), Target(job), 0, 0x23, page);
        // On failure neither ribbon nor found is written, so the caller has to set found to false
        // beforehand.
        if (code != 0) return code;
        *ribbon = page[6];
        *found = true;
        return 0;
    }
    EngineCode ReadUnits(CardJobContext* job, BYTE units[8]) override
    {
        BYTE inquiry[kInquiryDataLength] = {};
        EngineCode code = QVCMD_StandardInquiry(Adapter(job), Target(job), inquiry);
        // The eight bytes from offset 40 are copied only after a successful inquiry; otherwise
        // units keeps what it held.
        if (code == 0) std::memcpy(units, inquiry + 40, 8);
        return code;
    }
    // A failed inquiry answers FALSE, the same as a printer whose byte 88 is not 1; the error code
    // is not passed on.
    BOOL QueryMacPrint(CardJobContext* job) override
    {
        BYTE inquiry[256] = {};
        return QVCMD_StandardInquiry(Adapter(job), Target(job), inquiry) == 0 && inquiry[88] == 1;
    }
    EngineCode IcControl(CardJobContext* job, int selector, int action) override
    {
        return QVCMD_ICControl(Adapter(job), Target(job), selector, action);
    }
    EngineCode ReadPlugInValue(CardJobContext* job, BYTE value[10]) override
    {
        BYTE page[104] = {};
        EngineCode code = QVCMD_ModeSense(Adapter(job), Target(job), 0, 0x2D, page);
        // Ten bytes from offset 21 of the page, copied only on success.
        if (code == 0) std::memcpy(value, page + 21, 10);
        return code;
    }
    EngineCode WriteJisTrack(CardJobContext* job, char* data, int length) override
    {
        return QVCMD_WriteMagData(Adapter(job), Target(job), data, length, 7);
    }
    EngineCode ReadJisTrack(CardJobContext* job, char* buffer, int* length) override
    {
        return QVCMD_ReadMagData(Adapter(job), Target(job), buffer, length, 7);
    }
    EngineCode WriteIsoTracks(CardJobContext* job, PmMagTrack t[3]) override
    {
        return QVCMD_WriteISO3TrackMagData(Adapter(job), Target(job), t[0].code, t[0].data, t[0].length, t[1].code,
                                           t[1].data, t[1].length, t[2].code, t[2].data, t[2].length);
    }
    // Lengths are passed by address here, unlike in the write, so the call can change the length
    // in each track.
    EngineCode ReadIsoTracks(CardJobContext* job, PmMagTrack t[3]) override
    {
        return QVCMD_ReadISO3TrackMagData(Adapter(job), Target(job), t[0].code, t[0].data, &t[0].length, t[1].code,
                                          t[1].data, &t[1].length, t[2].code, t[2].data, &t[2].length);
    }
    // Packs adapter and target into one word, adapter 1 and target 2 giving 0x0102. The result is
    // the address of the caller's word, not the word itself, so that variable must stay alive as
    // long as the returned value is in use.
    ULONG_PTR PlugInPrinter(CardJobContext* job, DWORD* addressWord) override
    {
        *addressWord = (job->usbAdapter << 8) | job->usbTarget;
        return reinterpret_cast<ULONG_PTR>(addressWord);
    }
};

// The owner record goes again while the printer is busy or reports a unit attention, within the
// wait bound; a unit attention gets a short pause rather than a tight loop.
BOOL WriteOwner(CardJobContext* job, EngineCode* code)
{
    // The record is built once, before the loop, so each attempt sends the same owner.
    BYTE record[kJobOwnerRecordLength];
    PmBuildJobOwner(job->userName, job->documentName, record);
    // One bound covers all attempts together. It is looked at after a write has failed, so at
    // least one write is always made.
    PmWaitBound bound;
    for (;;) {
        *code = QVCMD_WriteBuffer(Adapter(job), Target(job), 2, BufferJobOwner, record, 0, kJobOwnerRecordLength);
        if (*code == 0) return TRUE;
        // A positive code means busy and waits 100 ms, a unit attention 20 ms. Any other negative
        // code ends the loop at once, and the last code stays in *code for the caller.
        bool again = *code > 0 || IsUnitAttention(*code);
        if (!again || bound.Over()) return FALSE;
        Sleep(*code > 0 ? 100 : 20);
    }
}

// The job start's answer to a failure: retry the step, or end the job (any answer but retry and
// "deleted" lets the job go on).
enum class StartAnswer { Retry, Stop, GoOn };

// Puts the failure to PmReportError and reduces its answer to three cases. Only Stop has effects
// of its own: the end of the job is announced here, so a caller that gets it just returns FALSE.
StartAnswer AskAtStart(MonitorPort* port, EngineCode code)
{
    int answer = PmReportError(port, kContextJob, code);
    if (answer == kAnswerRetry) return StartAnswer::Retry;
    if (answer == kAnswerDeleted) {
        int ignored = 0;
        PmNotifyEnd(port, code, &ignored);
        // Set after PmNotifyEnd, so nothing that call does can replace the error the caller is to
        // see.
        SetLastError(ERROR_PRINT_CANCELLED);
        return StartAnswer::Stop;
    }
    return StartAnswer::GoOn;
}

}  // namespace

// Writes *code in every case and returns TRUE only when it is 0. A setting missing from the list
// goes out as 0xFF.
BOOL PmSelectSettingsPage(CardJobContext* job, const BYTE* entries, LONG length, EngineCode* code)
{
    BYTE page[kSettingsPageLength];
    PmBuildSettingsPage(entries, length, page);
    *code = QVCMD_ModeSelect(Adapter(job), Target(job), 0, kSettingsPageCode, page);
    return *code == 0;
}

// Built on the first call and then shared, so any data added to UsbTransport would be common to
// all ports.
PmCardTransport& PmMonitorTransport()
{
    static UsbTransport transport;
    return transport;
}

const PmAlertSide& PmMonitorAlertSide()
{
    static const PmAlertSide side = {PmMonitorKind::Usb, nullptr};
    return side;
}

// Sends the names the job holds at this moment, which is why the job's end blanks them before
// calling it.
BOOL PmWriteJobOwner(MonitorPort* port, EngineCode* code) { return WriteOwner(&port->job, code); }

BOOL PmEngineStartJob(MonitorPort* port)
{
    PmPrepareCardJob(port);
    CardJobContext* job = &port->job;
    for (;;) {
        // The check takes addresses, so it gets copies made afresh on each pass and cannot alter
        // the job's own address.
        int adapter = Adapter(job), target = Target(job);
        if (QVCMD_CheckIfConnected(&adapter, &target) == 1) break;
        StartAnswer answer = AskAtStart(port, kCodePrinterNotFound);
        if (answer == StartAnswer::Stop) return FALSE;
        // Going on skips only the check: the owner write below still has to reach the printer and
        // asks again if it fails.
        if (answer == StartAnswer::GoOn) break;
    }
    for (;;) {
        EngineCode code = 0;
        if (PmWriteJobOwner(port, &code)) break;
        StartAnswer answer = AskAtStart(port, code);
        if (answer == StartAnswer::Stop) return FALSE;
        if (answer == StartAnswer::GoOn) break;
    }
    // Set before the spool files are created, so the job counts as started even when that step
    // fails.
    job->writeState = PM_WS_JOB_STARTED;
    if (PmCreateSpoolFiles(job)) return TRUE;
    // Saved because PmNotifyEnd may change the last error; it is put back so the caller sees why
    // the files could not be created. Nobody is asked here, as no retry is offered for this step.
    DWORD error = GetLastError();
    int ignored = 0;
    PmNotifyEnd(port, kCodeSpoolNotCreated, &ignored);
    SetLastError(error);
    return FALSE;
}

void PmEngineEndJob(MonitorPort* port)
{
    // The printer shows the owner of the job it holds; with the job over, nobody.
    port->job.userName[0] = 0;
    port->job.documentName[0] = 0;
    // The code is dropped: a failed write here does not change the job's outcome, though a busy
    // printer can hold the call until the wait bound runs out.
    EngineCode code = 0;
    PmWriteJobOwner(port, &code);
}
