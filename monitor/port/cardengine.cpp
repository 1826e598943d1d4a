// The card sequence both monitors run once per copy of a card: load, encode, print each side on
// the film, retransfer, turn and eject, with every step's retries, waits and error answers.
#include <algorithm>
#include <cstring>
#include <utility>

#include "alerts.h"
#include "engine.h"
#include "jobstream.h"
#include "qvwstr.h"

using namespace jobstream;

namespace {

constexpr int kCommandTries = 10;
constexpr DWORD kAllPlanes = 1 | 2 | 4 | 8;

PmCardTransport& Transport() { return *PmEngine().transport; }

// A load, move or eject: up to ten sends while the printer is busy, 100 ms apart.
template <typename Command>
EngineCode TryTenTimes(Command command)
{
    EngineCode code = command();
    for (int attempt = 1; code > 0; ++attempt) {
        Sleep(100);
        if (attempt == kCommandTries) break;
        code = command();
    }
    return code;
}

// Planes, prints, retransfers and settings: sent again every 100 ms while the printer is busy,
// for as long as the wait bound allows. Nobody is asked meanwhile, so the port shows the wait.
template <typename Command>
EngineCode RepeatWhileBusy(MonitorPort* port, Command command)
{
    PmWaitBound bound;
    EngineCode code = command();
    const bool shown = code > 0 && PmSetPortStatusText(port, kPmStatusBusy) != FALSE;
    while (code > 0 && !bound.Over()) {
        Sleep(100);
        code = command();
    }
    if (shown) PmSetPortStatusText(port, nullptr);
    return code;
}

// Asked again after the load for encoding, which clears the settings of encoders the card has no
// data for.
bool EncodingRequested(const CardJobContext* job) { return job->jobHead[6] != 0 || job->jobHead[7] != 0; }

bool IsEndOfSupply(EngineCode code) { return code == kCodeRibbonOut || code == kCodeFilmOut || code == kCodeCardsOut; }

// Polls TEST UNIT READY until the printer is ready (or, with `state`, in that state).
BOOL WaitFor(CardJobContext* job, EngineCode state, bool supplyOutIsReady, EngineCode* out)
{
    PmWaitBound bound;
    for (;;) {
        EngineCode code = Transport().TestUnitReady(job);
        if (code == 0 || (state != 0 && code == state) || (supplyOutIsReady && IsEndOfSupply(code))) {
            *out = 0;
            return TRUE;
        }
        *out = code;
        if (code < 0 || bound.Over()) return FALSE;
        Sleep(code == ResultBusy ? 20 : 100);
    }
}

const BYTE* Payload(const SideRecord& record) { return record.data + sizeof(JobRecordHeader); }
LONG PayloadLength(const SideRecord& record) { return static_cast<LONG>(record.size - sizeof(JobRecordHeader)); }

// A plane of zero pixels in an empty slot of a side.
bool AttachBlank(SideRecord* slot, DWORD type)
{
    DWORD size = kPlaneBytes + sizeof(JobRecordHeader);
    auto* copy = static_cast<BYTE*>(GlobalAlloc(GPTR, size));
    if (copy == nullptr) return false;
    JobRecordHeader head = {type, kPlaneBytes, 0, 0, 0};
    std::memcpy(copy, &head, sizeof(head));
    *slot = {copy, size};
    return true;
}

// A black plane of zero pixels, for a side that must print but holds nothing.
bool AttachBlankBlack(SideRecords* side) { return AttachBlank(&side->planeK, JR_PLANE_K); }

// A colour pass prints from all three colour buffers: a colour the side lacks goes as zero pixels,
// so that the printer never prints a buffer this card did not fill.
bool CompleteColours(SideRecords* side)
{
    const std::pair<SideRecord*, DWORD> colours[] = {
        {&side->plane1, JR_PLANE_1}, {&side->plane2, JR_PLANE_2}, {&side->plane3, JR_PLANE_3}};
    for (auto [slot, type] : colours)
        if (slot->size == 0 && !AttachBlank(slot, type)) return false;
    return true;
}

bool SendPlane(MonitorPort* port, const SideRecord& plane, DWORD type, int sideFlag, EngineCode* code)
{
    if (plane.size == 0) return true;
    CardJobContext* job = &port->job;
    BYTE* payload = plane.data + sizeof(JobRecordHeader);
    DWORD length = plane.size - sizeof(JobRecordHeader);
    *code = RepeatWhileBusy(port, [&] { return Transport().ImageOut(job, type, payload, length, sideFlag); });
    return *code == 0;
}

enum class Ending { Done, Code, Answer };

// What the job's owner says before a card or a step of it: go on, wait (paused) or stop (deleted,
// or restarted from its first card).
enum class JobSays { Go, Wait, Stop };
JobSays AskTheJob(MonitorPort* port);

// One run of a card: the sides it holds and how it ended.
class CardRun {
public:
    explicit CardRun(MonitorPort* port) : port_(port), job_(&port->job) {}
    ~CardRun()
    {
        PmFreeSide(&front_);
        PmFreeSide(&back_);
        PmFreeSide(&blank_);
    }
    CardRun(const CardRun&) = delete;
    CardRun& operator=(const CardRun&) = delete;

    void Sequence();
    Ending ending() const { return ending_; }
    EngineCode code() const { return code_; }
    int answer() const { return answer_; }

private:
    void Step(PmCardStep step) { job_->cardStep = step; }
    bool FailCode(EngineCode code)
    {
        ending_ = Ending::Code;
        code_ = code;
        return false;
    }
    bool FailAnswer(int answer, EngineCode code = 0)
    {
        ending_ = Ending::Answer;
        answer_ = answer;
        code_ = code;
        return false;
    }
    // A card under way stops before its next step once its job is deleted or restarted, as one
    // whose owner answered Cancel does: it comes out unfinished, never as a printed card. A pause
    // lets it end (the next card waits).
    bool JobGoesOn()
    {
        if (port_->printer == nullptr || port_->jobId == 0 || AskTheJob(port_) != JobSays::Stop) return true;
        return FailAnswer(kAnswerDeleted);
    }
    bool Steps();
    bool CheckSide(SideRecords* side);
    bool Encode();
    bool FilmPasses(SideRecords* side, int sideFlag, EngineCode overlap, PmCardStep planes, PmCardStep print);
    bool UvPassAlone(SideRecords* side, int sideFlag, PmCardStep planes, PmCardStep print, PmCardStep retransfer,
                     PmCardStep wait);
    bool Pass(SideRecords* side, int sideFlag, DWORD request, PmCardStep planes, PmCardStep print);

    MonitorPort* port_;
    CardJobContext* job_;
    SideRecords front_ = {}, back_ = {}, blank_ = {};
    Ending ending_ = Ending::Done;
    EngineCode code_ = 0;
    int answer_ = 0;
};

void CardRun::Sequence()
{
    job_->readSelector = 0;
    job_->lastReported = 0;
    job_->engineFlag = job_->jobHead[8] == 1 ? 1 : 0;
    if (!PmOpenSpoolFiles(job_)) {
        FailCode(0);
        return;
    }
    if (Steps()) ending_ = Ending::Done;
}

// A side's own data errors, before anything moves: the file error its page met, and a UV mark at
// the MAC-address position on a printer that cannot print it.
bool CardRun::CheckSide(SideRecords* side)
{
    int answer = 0;
    if (side->fileError.size != 0) {
        PmReportFileError(port_, side, &answer);
        return FailAnswer(answer, job_->lastReported);
    }
    if (side->uvPlane.size != 0 && side->uvPosition == 0 && !PmCheckMacPrint(job_, side)) {
        answer = PmReportError(port_, kContextJob, kCodeMacPrintPosition);
        if (answer != kAnswerCarryOn) return FailAnswer(answer, kCodeMacPrintPosition);
    }
    return true;
}

bool CardRun::Encode()
{
    EngineCode code = 0;
    int answer = 0;
    if (!PmWaitState4(job_, &code)) return FailCode(code);
    Step(PM_STEP_ENCODE);
    if (!PmEncodeCard(port_, &front_, &answer)) return FailAnswer(answer, job_->lastReported);
    Step(PM_STEP_PLACE);
    if (!PmPlaceCard(port_, 0, TRUE, &code, &answer)) return FailAnswer(answer, code);
    return true;
}

bool CardRun::Pass(SideRecords* side, int sideFlag, DWORD request, PmCardStep planes, PmCardStep print)
{
    EngineCode code = 0;
    if (!JobGoesOn()) return false;
    if (job_->cardWorkLeft == PM_WORK_NONE) job_->cardWorkLeft = PM_WORK_ON_FILM;
    Step(planes);
    if (!PmSendPlanes(port_, side, sideFlag, request, &code)) return FailCode(code);
    Step(print);
    if (!PmPrintPass(port_, side, sideFlag, request, &code)) return FailCode(code);
    return true;
}

// The passes of one side on the film; with overlap 2 the UV plane is left for a pass of its own.
bool CardRun::FilmPasses(SideRecords* side, int sideFlag, EngineCode overlap, PmCardStep planes, PmCardStep print)
{
    EngineCode code = 0;
    if (side->planeK.size != 0 && side->erasePlane.size != 0) {
        if (!Pass(side, sideFlag, 1 | 2, planes, print)) return false;
        if (!PmWaitState2(job_, &code)) return FailCode(code);
        if (!Pass(side, sideFlag, 0x200, planes, print)) return false;
        if (overlap == 2) return true;
        if (!PmWaitState2(job_, &code)) return FailCode(code);
        return Pass(side, sideFlag, 4, planes, print);
    }
    return Pass(side, sideFlag, overlap == 2 ? 1 | 2 | 8 : kAllPlanes, planes, print);
}

// The UV plane after the rest of its side went onto the card: retransfer what is on the film,
// then print the UV plane alone.
bool CardRun::UvPassAlone(SideRecords* side, int sideFlag, PmCardStep planes, PmCardStep print,
                          PmCardStep retransfer, PmCardStep wait)
{
    EngineCode code = 0;
    if (!PmWaitState2(job_, &code)) return FailCode(code);
    if (!JobGoesOn()) return false;
    Step(retransfer);
    if (!PmRetransfer(port_, PmRetransferMode::Only, &code)) return FailCode(code);
    if (!Pass(side, sideFlag, 4, planes, print)) return false;
    if (!PmWaitState4(job_, &code)) return FailCode(code);
    Step(wait);
    return true;
}

bool CardRun::Steps()
{
    EngineCode code = PmCheckRibbon(job_);
    if (code < 0) return FailCode(code);
    code = PmCheckUnits(job_);
    if (code < 0) return FailCode(code);
    DWORD encodeMask = code != 0 ? static_cast<DWORD>(code) : job_->dataRecords;

    job_->readSelector = PM_READ_FRONT;
    if (!PmParseSide(job_, &front_)) return FailCode(0);
    if (!CheckSide(&front_)) return false;
    if (job_->cardFlags == 0x20) {
        job_->readSelector = PM_READ_BACK;
        bool parsed = PmParseSideForChecks(job_, &back_);
        SetFilePointer(job_->spoolFileB, 0, nullptr, FILE_BEGIN);
        job_->readSelector = PM_READ_FRONT;
        // An unreadable back side shows when it is read for printing.
        bool checked = !parsed || CheckSide(&back_);
        PmFreeSide(&back_);
        if (!checked) return false;
    }

    bool backFirst = job_->jobHead[9] == 0x10 && (job_->cardFlags == 0x20 || job_->cardFlags == 0x40);
    SideRecords* first = &front_;
    if (backFirst && job_->cardFlags == 0x20) {
        job_->readSelector = PM_READ_BACK;
        if (!PmParseSide(job_, &back_)) return FailCode(0);
        first = &back_;
    }
    bool printFirst = false;
    if (backFirst && job_->cardFlags == 0x40)
        job_->cardFlags = 0x20;  // the missing back page is simply not printed
    else if (job_->cardFlags != 0)
        printFirst = PmPlanesPresent(first, kAllPlanes) != 0 || job_->cardFlags == 0x10;

    int answer = 0;
    if (!PmRunUserData(port_, &front_, &answer)) return FailAnswer(answer, job_->lastReported);
    if (!PmApplySettings(port_, &front_, &code, &answer)) return FailAnswer(answer, code);
    Step(PM_STEP_PLACE);
    if ((!job_->leftoversCleared || job_->cardWorkLeft != PM_WORK_NONE) && !PmClearLeftovers(port_, &code, &answer))
        return FailAnswer(answer, code);
    bool encoding = job_->jobHead[6] != 0 || job_->jobHead[7] != 0;
    if (encoding) {
        if (!PmLoadForEncoding(port_, encodeMask, &answer)) return FailAnswer(answer, job_->lastReported);
    } else if (!PmPlaceCard(port_, 0, TRUE, &code, &answer)) {
        return FailAnswer(answer, code);
    }
    bool encodeFirst = job_->encodeValues[2] != 0;
    if (EncodingRequested(job_) && encodeFirst && !Encode()) return false;

    EngineCode overlap = 0;
    if (printFirst) {
        overlap = PmCheckUvOverlap(first);
        if (overlap < 0) {
            Step(PM_STEP_PLANES_1);
            return FailCode(overlap);
        }
        if (!FilmPasses(first, 0, overlap, PM_STEP_PLANES_1, PM_STEP_PRINT_1)) return false;
    }
    if (EncodingRequested(job_) && !encodeFirst && !Encode()) return false;
    if (!PmWaitState4(job_, &code)) return FailCode(code);
    if (!JobGoesOn()) return false;

    if (job_->cardFlags == 0) {
        // A card for encoding only.
        Step(PM_STEP_EJECT_UNPRINTED);
        return PmEjectCard(port_, FALSE, &code) ? FailAnswer(kAnswerCarryOn) : FailAnswer(kAnswerDeleted, code);
    }

    if (printFirst) {
        Step(PM_STEP_WAIT_1);
        if (overlap == 2 &&
            !UvPassAlone(first, 0, PM_STEP_PLANES_1, PM_STEP_PRINT_1, PM_STEP_RETRANSFER_1, PM_STEP_WAIT_1))
            return false;
        if (!PmWaitState2(job_, &code)) return FailCode(code);
        Step(PM_STEP_RETRANSFER_1);
        PmRetransferMode mode = job_->cardFlags == 0x10 ? PmRetransferMode::AndEject : PmRetransferMode::AndTurn;
        if (!PmRetransfer(port_, mode, &code)) return FailCode(code);
    } else {
        // Nothing on the first side: the card is only turned.
        Step(PM_STEP_RETRANSFER_1);
        job_->cardWorkLeft = PM_WORK_ON_CARD;
        code = TryTenTimes([&] { return Transport().MoveCard(job_, 0, 1, 0); });
        if (code == 0) PmWaitState4(job_, &code);
        if (code != 0) return FailCode(code);
    }

    Step(PM_STEP_BETWEEN);
    if (backFirst)
        PmFreeSide(&back_);  // the front prints second
    else
        PmFreeSide(&front_);
    if (job_->cardFlags == 0x10) {
        job_->readSelector = 0;
        return true;
    }

    Step(PM_STEP_READ_2);
    SideRecords* second = &front_;
    if (backFirst) {
        // The front side is still held from its checks.
    } else if (job_->cardFlags == 0x40) {
        if (!AttachBlankBlack(&blank_)) return FailCode(0);
        second = &blank_;
    } else {
        job_->readSelector = PM_READ_BACK;
        if (!PmParseSide(job_, &back_)) return FailCode(0);
        second = &back_;
    }

    overlap = PmCheckUvOverlap(second);
    if (overlap < 0) {
        Step(PM_STEP_PLANES_2);
        return FailCode(overlap);
    }
    if (!FilmPasses(second, 1, overlap, PM_STEP_PLANES_2, PM_STEP_PRINT_2)) return false;
    if (!PmWaitState4(job_, &code)) return FailCode(code);
    Step(PM_STEP_WAIT_2);
    if (overlap == 2 &&
        !UvPassAlone(second, 1, PM_STEP_PLANES_2, PM_STEP_PRINT_2, PM_STEP_RETRANSFER_2, PM_STEP_WAIT_2))
        return false;
    if (!PmWaitState2(job_, &code)) return FailCode(code);
    if (!JobGoesOn()) return false;
    Step(PM_STEP_RETRANSFER_2);
    if (!PmRetransfer(port_, PmRetransferMode::AndEject, &code)) return FailCode(code);
    Step(PM_STEP_AFTER);
    job_->readSelector = 0;
    return true;
}

JobSays AskTheJob(MonitorPort* port)
{
    DWORD needed = 0;
    if (GetJobW(port->printer, port->jobId, 1, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(JOB_INFO_1W))
        // A job the spooler no longer holds was deleted; a spooler that cannot answer for a moment
        // stops no card.
        return GetLastError() == ERROR_INVALID_PARAMETER ? JobSays::Stop : JobSays::Go;
    auto* info = static_cast<JOB_INFO_1W*>(GlobalAlloc(GPTR, needed));
    if (info == nullptr) return JobSays::Go;
    DWORD status = 0;
    const BOOL read = GetJobW(port->printer, port->jobId, 1, reinterpret_cast<LPBYTE>(info), needed, &needed);
    if (read) status = info->Status;
    GlobalFree(info);
    if (!read) return JobSays::Go;
    if ((status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_RESTART)) != 0) return JobSays::Stop;
    return (status & JOB_STATUS_PAUSED) != 0 ? JobSays::Wait : JobSays::Go;
}

// Whether the job's printer is paused: a paused printer sends nothing until it is resumed.
bool PrinterPaused(MonitorPort* port)
{
    PRINTER_INFO_6 info = {};
    DWORD needed = 0;
    return GetPrinterW(port->printer, 6, reinterpret_cast<LPBYTE>(&info), sizeof info, &needed) &&
           (info.dwStatus & PRINTER_STATUS_PAUSED) != 0;
}

// All copies of a card go in one WritePort call, so the spooler's own controls, which it looks at
// between calls, come too late for them: before each card the engine asks the job itself. A paused
// job, or a job of a paused printer, sends nothing until it is resumed or deleted, for as long as
// that takes; FALSE: it was deleted meanwhile, and ends as a job whose owner answered Cancel.
bool MayStartCard(MonitorPort* port)
{
    if (port->printer == nullptr || port->jobId == 0) return true;
    for (;;) {
        switch (AskTheJob(port)) {
        case JobSays::Go:
            if (!PrinterPaused(port)) return true;
            break;
        case JobSays::Stop: return false;
        case JobSays::Wait: break;
        }
        Sleep(100);
    }
}

}  // namespace

// ---- the collaborators ----------------------------------------------------------------------------

int PmReportError(MonitorPort* port, int context, EngineCode code)
{
    port->job.lastReported = code;
    return PmEngine().errors->ReportError(port, context, code);
}

// A plug-in step that ends the card without putting a code to the user (run again, cancel)
// leaves no code behind from an earlier step that carried on.
BOOL PmRunUserData(MonitorPort* port, const SideRecords* front, int* answer)
{
    port->job.lastReported = 0;
    return PmEngine().plugIns->RunUserData(port, front, answer);
}

BOOL PmLoadForEncoding(MonitorPort* port, DWORD encodeMask, int* answer)
{
    port->job.lastReported = 0;
    return PmEngine().plugIns->LoadForEncoding(port, encodeMask, answer);
}

BOOL PmEncodeCard(MonitorPort* port, const SideRecords* front, int* answer)
{
    port->job.lastReported = 0;
    return PmEngine().plugIns->EncodeCard(port, front, answer);
}

BOOL PmNotifyEnd(MonitorPort* port, EngineCode code, int* answer)
{
    // A card done: the owner's silence over an earlier question no longer holds the job.
    if (code == 0) port->job.unanswered = port->job.noServerRetries = 0;
    return PmEngine().plugIns->NotifyEnd(port, code, answer);
}

// ---- steps ----------------------------------------------------------------------------------------

int PmReadCardPosition(CardJobContext* job, EngineCode* code)
{
    *code = 0;
    for (int attempt = 0; attempt < kCommandTries; ++attempt) {
        PmPositionReply reply = {};
        EngineCode result = Transport().ReadPosition(job, &reply);
        if (result == 0) {
            if (reply.noCard) return reply.flag ? -2 : -1;
            return reply.position;
        }
        *code = result;
        if (result < 0 && !IsUnitAttention(result)) break;
        if (result > 0) Sleep(100);
    }
    return -3;
}

BOOL PmWaitState2(CardJobContext* job, EngineCode* code) { return WaitFor(job, 2, false, code); }
BOOL PmWaitState4(CardJobContext* job, EngineCode* code) { return WaitFor(job, 4, false, code); }
BOOL PmWaitReady(CardJobContext* job, EngineCode* code) { return WaitFor(job, 0, true, code); }

BOOL PmPlaceCard(MonitorPort* port, int position, BOOL noWait, EngineCode* code, int* answer)
{
    CardJobContext* job = &port->job;
    for (;;) {
        int turn = job->engineFlag != 0 ? 1 : 0;
        EngineCode result = 0;
        int at = PmReadCardPosition(job, &result);
        if (at >= 0 && at == position && turn == 0) {
            *code = 0;
            return TRUE;
        }
        if (at == -1 || at == -2)
            result = TryTenTimes([&] { return Transport().LoadCard(job, position, turn); });
        else if (at >= 0)
            result = TryTenTimes([&] { return Transport().MoveCard(job, position, turn, 0); });
        if (!noWait && result == 0) PmWaitState4(job, &result);
        if (at == -2 && result == 0) PmWaitState4(job, &result);
        if (result == kCodePowerSaving && ++job->powerSaveReruns <= kPmPowerSaveReruns) {
            // Woken up, the printer takes the card from the start without asking the user; one that
            // will not wake, or keeps falling asleep, is the user's to hear of.
            EngineCode rezero = TryTenTimes([&] { return Transport().RezeroUnit(job); });
            if (rezero >= 0) {
                *code = result;
                Sleep(1000);
                *answer = kAnswerRetry;
                return FALSE;
            }
            result = rezero;
        }
        *code = result;
        if (result == 0) {
            job->engineFlag = 0;
            return TRUE;
        }
        job->powerSaveReruns = 0;
        int reply = PmReportError(port, kContextPlace, result);
        if (reply == kAnswerRetry && at < 0) continue;
        if (reply == kAnswerCarryOn) return TRUE;
        *answer = reply;
        return FALSE;
    }
}

BOOL PmClearLeftovers(MonitorPort* port, EngineCode* code, int* answer)
{
    CardJobContext* job = &port->job;
    const bool cardGoes = !job->leftoversCleared || job->cardWorkLeft == PM_WORK_ON_CARD;
    const auto cleared = [job] {
        job->leftoversCleared = 1;
        job->cardWorkLeft = PM_WORK_NONE;
        return TRUE;
    };
    for (;;) {
        EngineCode result = 0;
        int at = PmReadCardPosition(job, &result);
        if (at == -1 || at == -2 || (at >= 0 && !cardGoes)) {
            // A failed run's image may be on the film with no card to take it (the card taken
            // out by hand after a jam): the film winds on all the same.
            if (job->cardWorkLeft == PM_WORK_NONE) return cleared();
            result = TryTenTimes([&] { return Transport().RezeroUnit(job); });
            if (result == 0) return cleared();
        } else if (at >= 0) {
            // Whatever is on it and on the film belongs to a job that ended, or to a run of this
            // card that failed: the card goes out unprinted (spoiled), the film past the image it
            // may hold.
            result = TryTenTimes([&] { return Transport().MoveCard(job, 4, 0, 0); });
            if (result == 0) PmWaitReady(job, &result);
            if (result == 0) result = TryTenTimes([&] { return Transport().RezeroUnit(job); });
            if (result == 0) return cleared();
        }
        *code = result;
        int reply = PmReportError(port, kContextPlace, result);
        if (reply == kAnswerRetry) continue;
        // Going on would print this job on another job's card: the job stops instead.
        *answer = reply == kAnswerCarryOn ? kAnswerDeleted : reply;
        return FALSE;
    }
}

BOOL PmEjectCard(MonitorPort* port, BOOL stopWhenUnreadable, EngineCode* code)
{
    CardJobContext* job = &port->job;
    for (;;) {
        EngineCode result = 0;
        int at = PmReadCardPosition(job, &result);
        *code = result;
        if (at == -1 || at == -2) return TRUE;
        if (at == -3 && stopWhenUnreadable) return FALSE;
        int printed = job->cardFlags != 0 ? 1 : 0;
        result = TryTenTimes([&] { return Transport().MoveCard(job, 4, 0, printed); });
        if (result == 0) PmWaitReady(job, &result);
        *code = result;
        if (result == 0) return TRUE;
        int reply = PmReportError(port, kContextPrint, result);
        if (reply == kAnswerRetry) continue;
        return reply == kAnswerCarryOn;
    }
}

BOOL PmRetransfer(MonitorPort* port, PmRetransferMode mode, EngineCode* code)
{
    CardJobContext* job = &port->job;
    job->cardWorkLeft = PM_WORK_ON_CARD;
    *code = RepeatWhileBusy(port, [&] { return Transport().Retransfer(job, mode); });
    if (mode == PmRetransferMode::AndEject && *code == 0) PmWaitReady(job, code);
    return *code == 0;
}

BOOL PmApplySettings(MonitorPort* port, const SideRecords* side, EngineCode* code, int* answer)
{
    CardJobContext* job = &port->job;
    const BYTE* entries = nullptr;
    LONG length = 0;
    if (side->settingList.size != 0) {
        entries = Payload(side->settingList);
        length = PayloadLength(side->settingList);
        for (int i = 0; i < 3; ++i) {
            const BYTE* value = PmFindSetting(entries, length, static_cast<BYTE>(0xF0 + i));
            if (value != nullptr) job->encodeValues[i] = *value;
        }
    }
    *code = RepeatWhileBusy(port, [&] { return Transport().SendSettings(job, entries, length); });
    if (*code == 0) return TRUE;
    int reply = PmReportError(port, kContextPlace, *code);
    if (reply == kAnswerCarryOn) return TRUE;
    *answer = reply;
    return FALSE;
}

BOOL PmSendPlanes(MonitorPort* port, SideRecords* side, int sideFlag, DWORD request, EngineCode* code)
{
    *code = 0;
    DWORD present = PmPlanesPresent(side, request);
    if (request != 4 && request != 0x200 && present == 0) {
        if (!AttachBlankBlack(side)) return FALSE;
        present = 2;
    }
    if ((present & 1) != 0 && !CompleteColours(side)) return FALSE;
    if ((present & 1) != 0 && (!SendPlane(port, side->plane1, JR_PLANE_1, sideFlag, code) ||
                               !SendPlane(port, side->plane2, JR_PLANE_2, sideFlag, code) ||
                               !SendPlane(port, side->plane3, JR_PLANE_3, sideFlag, code)))
        return FALSE;
    if ((present & 2) != 0 && !SendPlane(port, side->planeK, JR_PLANE_K, sideFlag, code)) return FALSE;
    if ((present & 0x200) != 0 && !SendPlane(port, side->erasePlane, JR_ERASE_PLANE, sideFlag, code)) return FALSE;
    if ((present & 4) != 0 && !SendPlane(port, side->uvPlane, JR_UV_PLANE, sideFlag, code)) return FALSE;
    if ((present & 8) != 0 && !SendPlane(port, side->areaPlane, JR_AREA_PLANE, sideFlag, code)) return FALSE;
    return TRUE;
}

BOOL PmPrintPass(MonitorPort* port, SideRecords* side, int sideFlag, DWORD request, EngineCode* code)
{
    CardJobContext* job = &port->job;
    *code = 0;
    DWORD present = PmPlanesPresent(side, request);
    if (present == 0) return TRUE;
    if (present == 0x200)
        *code = RepeatWhileBusy(port, [&] { return Transport().SecurityPrint(job, sideFlag); });
    else
        *code = RepeatWhileBusy(port, [&] { return Transport().PrintOnFilm(job, present, sideFlag); });
    return *code == 0;
}

BOOL PmReportFileError(MonitorPort* port, const SideRecords* side, int* answer)
{
    const auto* payload = reinterpret_cast<const FileErrorPayload*>(Payload(side->fileError));
    EngineCode code = static_cast<EngineCode>(payload->code);
    WCHAR path[260];
    std::memcpy(path, payload->path, sizeof(path));
    path[259] = 0;
    // A message line holds 94 characters; the longest file-error text, "The specified LUT file
    // cannot be opened.\n(" and ")", leaves 51 of them to the path (the Japanese texts are shorter).
    PmCompactPath(path, kFileErrorPathChars);
    port->job.lastReported = code;
    *answer = PmEngine().errors->ReportFileError(port, code, path);
    return FALSE;
}

void PmCompactPath(LPWSTR path, size_t chars)
{
    size_t length = qv_wcsnlen(path, 260);
    if (length <= chars || chars < 8) {
        if (length > chars) path[chars] = 0;
        return;
    }
    // Keep the file name (as much of it as fits) and the start of the folder.
    const WCHAR* name = path + length;
    while (name > path && name[-1] != u'\\' && name[-1] != u'/') --name;
    size_t nameLength = std::min<size_t>(path + length - name, chars - 4);
    size_t head = chars - 3 - nameLength;
    WCHAR tail[260];
    std::memcpy(tail, path + length - nameLength, nameLength * sizeof(WCHAR));
    path[head] = path[head + 1] = path[head + 2] = u'.';
    std::memcpy(path + head + 3, tail, nameLength * sizeof(WCHAR));
    path[head + 3 + nameLength] = 0;
}

BOOL PmRunCard(MonitorPort* port)
{
    CardJobContext* job = &port->job;
    if (!MayStartCard(port)) {
        job->cardStep = PM_STEP_STOPPED;
        SetLastError(ERROR_PRINT_CANCELLED);
        return FALSE;
    }
    int answer = kAnswerCarryOn;
    {
        CardRun run(port);
        run.Sequence();
        int notified = 0;
        EngineCode last = run.ending() == Ending::Done ? 0 : run.code();
        BOOL hasNotice = PmNotifyEnd(port, last, &notified);
        switch (run.ending()) {
        case Ending::Done: answer = kAnswerCarryOn; break;
        case Ending::Answer: answer = run.answer(); break;
        case Ending::Code:
            if (hasNotice) {
                answer = notified;
            } else if (run.code() != 0) {
                answer = PmReportError(port, kContextPrint, run.code());
            } else if (++job->zeroCodeReruns <= kPmZeroCodeReruns) {
                // Spool file or memory: worth a silent second try, but not an endless one.
                answer = kAnswerRetry;
            } else {
                job->zeroCodeReruns = 0;
                answer = PmReportError(port, kContextPrint, kCodeNoPrintData);
            }
            break;
        }
        if (run.ending() != Ending::Code || run.code() != 0 || hasNotice) job->zeroCodeReruns = 0;
        if (answer != kAnswerRetry) job->powerSaveReruns = 0;
    }
    BOOL done = FALSE;
    if (answer == kAnswerRetry) {
        job->cardStep = PM_STEP_AGAIN;
    } else if (answer == kAnswerDeleted) {
        EngineCode code = 0;
        // A card stopped between printing on the film and the last transfer leaves an image there:
        // the film winds on past it, so that the next job's card never takes it.
        const bool filmUsed = job->cardWorkLeft != PM_WORK_NONE ||
                              (job->cardStep >= PM_STEP_PLANES_1 && job->cardStep <= PM_STEP_RETRANSFER_2);
        PmEjectCard(port, TRUE, &code);
        if (filmUsed) TryTenTimes([&] { return Transport().RezeroUnit(job); });
        job->cardWorkLeft = PM_WORK_NONE;
        job->cardStep = PM_STEP_STOPPED;
    } else {
        // Out with its sides, its image off the film.
        job->cardWorkLeft = PM_WORK_NONE;
        job->cardStep = PM_STEP_DONE;
        done = TRUE;
    }
    if (job->spoolFileA != nullptr || job->spoolFileB != nullptr) PmCloseSpoolFiles(job);
    // A job stopped here was cancelled by its owner: the spooler tells its program so.
    if (job->cardStep == PM_STEP_STOPPED) SetLastError(ERROR_PRINT_CANCELLED);
    return done;
}
