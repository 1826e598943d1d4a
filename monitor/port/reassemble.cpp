// The job-stream reassembler of a printer port: each WritePort call's bytes go straight into the
// spool file of the card side being received; a complete card is handed to the card job engine
// once per copy. Only the current 20-byte head and a byte count are kept in memory.
#include <algorithm>
#include <cstring>

#include "jobstream.h"
#include "portmon.h"

using namespace jobstream;

namespace {

constexpr DWORD kHeadSize = sizeof(JobRecordHeader);
constexpr DWORD kJobStart = 2 * kHeadSize;  // JR_JOB_HEADER head and its 20-byte payload
// The driver writes copy counts from 1 to 999; a larger count is a damaged or hostile stream
// that would keep the printer busy for ever.
constexpr DWORD kMaxCopies = 999;

constexpr BYTE kCardTwoSides = 0x20;
constexpr BYTE kCardBackCut = 0x40;

DWORD PlaneBit(DWORD type)
{
    switch (type) {
    case JR_PLANE_1:
    case JR_PLANE_2:
    case JR_PLANE_3: return 1;
    case JR_PLANE_K: return 2;
    case JR_UV_PLANE: return 4;
    case JR_AREA_PLANE: return 8;
    default: return 0;
    }
}

DWORD DataBit(DWORD type)
{
    if (type == JR_IC1_DATA) return 1;
    if (type == JR_IC0_DATA) return 2;
    if (type == JR_MAG_JIS) return 4;
    if (type >= JR_MAG_TRACK1 && type <= JR_MAG_TRACK3_C) return 8;
    if (type == JR_MAG_CONTROL) return 4 | 8;
    return 0;
}

DWORD GetLE32(const BYTE* bytes)
{
    DWORD value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

enum class Scan { NoEnd, End, Bad };

// Walks the records of the side being received from `data`. Reports the bytes up to and
// including a JR_PAGE_END or JR_JOB_END head (End), all bytes (NoEnd), or a head no writer
// produces (Bad): a length the type cannot have, an unknown type, or a second job header.
Scan ScanRecords(CardJobContext* job, const BYTE* data, DWORD size, DWORD* consumed, DWORD* endType)
{
    DWORD at = 0;
    while (at < size) {
        if (job->received < kHeadSize) {
            DWORD take = std::min(size - at, kHeadSize - job->received);
            std::memcpy(job->recordHead + job->received, data + at, take);
            job->received += take;
            at += take;
            if (job->received < kHeadSize) break;
            JobRecordHeader head;
            std::memcpy(&head, job->recordHead, kHeadSize);
            if (head.type == JR_JOB_HEADER || !IsKnownType(head.type) || !IsValidLength(head.type, head.length)) {
                *consumed = at;
                return Scan::Bad;
            }
            if (head.type == JR_PAGE_END || head.type == JR_JOB_END) {
                *consumed = at;
                *endType = head.type;
                return Scan::End;
            }
            if (job->writeState == PM_WS_FRONT) job->frontPlanes |= PlaneBit(head.type);
            if (job->writeState == PM_WS_BACK) job->backPlanes |= PlaneBit(head.type);
            job->dataRecords |= DataBit(head.type);
            if (head.type == JR_MAG_CONTROL) job->magControlPresent = 1;
        }
        JobRecordHeader head;
        std::memcpy(&head, job->recordHead, kHeadSize);
        // Both terms are bounded by IsValidLength, so the record's end cannot wrap.
        ULONGLONG left = static_cast<ULONGLONG>(head.length) + kHeadSize - job->received;
        DWORD skip = static_cast<DWORD>(std::min<ULONGLONG>(left, size - at));
        at += skip;
        job->received += skip;
        if (skip == left) job->received = 0;
    }
    *consumed = at;
    return Scan::NoEnd;
}

bool WriteToSpool(CardJobContext* job, const BYTE* bytes, DWORD count)
{
    DWORD written = 0;
    return count == 0 || PmWriteSpool(job, bytes, count, &written);
}

// Runs the finished card as often as the job head asks.
bool RunCopies(MonitorPort* port)
{
    CardJobContext* job = &port->job;
    DWORD copies = GetLE32(job->jobHead);
    while (copies != 0) {
        if (PmRunCard(port)) {
            --copies;
            continue;
        }
        if (job->cardStep == PM_CARD_STEP_AGAIN) continue;
        return false;
    }
    return true;
}

// The first 40 bytes of the job: the JR_JOB_HEADER head and payload, gathered across calls.
void TakeJobStart(CardJobContext* job, const BYTE* data, DWORD size, DWORD* at)
{
    DWORD take = std::min(size, kJobStart - job->received);
    for (DWORD i = 0; i < take; ++i) {
        DWORD position = job->received + i;
        if (position < kHeadSize)
            job->recordHead[position] = data[i];
        else
            job->jobHead[position - kHeadSize] = data[i];
    }
    job->received += take;
    *at = take;
}

bool ValidJobStart(const CardJobContext* job)
{
    JobRecordHeader head;
    std::memcpy(&head, job->recordHead, kHeadSize);
    return head.type == JR_JOB_HEADER && head.length == sizeof(JobHeaderPayload) &&
           GetLE32(job->jobHead) <= kMaxCopies;
}

}  // namespace

BOOL PmAssembleJob(MonitorPort* port, const BYTE* data, DWORD size, LPDWORD written)
{
    CardJobContext* job = &port->job;
    *written = 0;
    ++job->writeCalls;
    DWORD at = 0;
    DWORD error = ERROR_INVALID_DATA;
    auto fail = [&]() {
        job->writeState = PM_WS_DONE;
        if (job->spoolFileA != nullptr || job->spoolFileB != nullptr) PmCloseSpoolFiles(job);
        PmDeleteSpoolFiles(job);
        *written = 0;
        SetLastError(error);
        return FALSE;
    };
    auto finish = [&](BOOL result) {
        if (job->writeState == PM_WS_DONE) PmDeleteSpoolFiles(job);
        return result;
    };

    if (job->writeState == PM_WS_IDLE || job->writeState == PM_WS_DONE) {
        error = ERROR_INVALID_PARAMETER;
        return fail();
    }
    if (job->writeState == PM_WS_JOB_STARTED) {
        DWORD type = size >= 4 ? GetLE32(data) : data[0];
        if (type != JR_JOB_HEADER) return fail();
        job->writeState = PM_WS_JOB_HEAD;
    }
    if (job->writeState == PM_WS_JOB_HEAD) {
        TakeJobStart(job, data, size, &at);
        if (job->received < kJobStart) {
            *written = size;
            return TRUE;
        }
        if (!ValidJobStart(job)) return fail();
        job->received = 0;
        job->writeState = PM_WS_JOB_HEAD_DONE;
        job->cardFlags = static_cast<BYTE>(job->jobHead[4] & ~1u);
    }
    if (job->writeState == PM_WS_JOB_HEAD_DONE) {
        job->writeState = PM_WS_NEW_CARD;
        error = ERROR_WRITE_FAULT;
        if (!WriteToSpool(job, job->recordHead, kHeadSize) || !WriteToSpool(job, job->jobHead, kHeadSize))
            return fail();
        std::memset(job->recordHead, 0, kHeadSize);
        *written = at;
        job->writeState = PM_WS_FRONT;
    }

    DWORD endType = 0;
    while (at < size || job->writeState == PM_WS_RUN_CARD) {
        switch (job->writeState) {
        case PM_WS_NEW_CARD:
            if (!PmCreateSpoolFiles(job)) {
                error = GetLastError();
                return fail();
            }
            job->writeState = PM_WS_FRONT;
            break;
        case PM_WS_FRONT:
        case PM_WS_BACK: {
            DWORD consumed = 0;
            Scan scan = ScanRecords(job, data + at, size - at, &consumed, &endType);
            if (scan == Scan::Bad) {
                error = ERROR_INVALID_DATA;
                return fail();
            }
            if (!WriteToSpool(job, data + at, consumed)) {
                error = ERROR_WRITE_FAULT;
                return fail();
            }
            at += consumed;
            *written = at;
            if (scan == Scan::NoEnd) return TRUE;
            job->received = 0;
            if (endType == JR_PAGE_END) {
                job->writeState =
                    (job->writeState == PM_WS_FRONT && job->cardFlags == kCardTwoSides) ? PM_WS_BACK : PM_WS_RUN_CARD;
            } else if (job->writeState == PM_WS_FRONT) {
                // A card without pages: the job ends here.
                job->writeState = PM_WS_DONE;
                return finish(PmCloseSpoolFiles(job));
            } else {
                job->cardFlags = kCardBackCut;
                job->writeState = PM_WS_RUN_CARD;
            }
            break;
        }
        case PM_WS_RUN_CARD: {
            if (!PmCloseSpoolFiles(job)) {
                error = GetLastError();
                return fail();
            }
            if (!RunCopies(port)) {
                error = GetLastError();
                return fail();
            }
            if (endType == JR_JOB_END) {
                job->writeState = PM_WS_DONE;
                return finish(TRUE);
            }
            if (size - at == kHeadSize && GetLE32(data + at) == JR_JOB_END && GetLE32(data + at + 4) == 0) {
                at += kHeadSize;
                *written = at;
                job->received = 0;
                job->writeState = PM_WS_DONE;
                return finish(TRUE);
            }
            job->frontPlanes = 0;
            job->backPlanes = 0;
            job->dataRecords = 0;
            job->magControlPresent = 0;
            job->writeState = PM_WS_NEW_CARD;
            PmDeleteSpoolFiles(job);
            endType = 0;
            break;
        }
        default:
            error = ERROR_INVALID_PARAMETER;
            return fail();
        }
    }
    *written = at;
    return finish(TRUE);
}
