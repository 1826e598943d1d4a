// The recording card job engine of the core's tests.
#include "test_engine.h"

#include <cstring>

#include "jobstream.h"

namespace pmtest {

// Stands in for a real card engine by recording what it is given instead of talking to a printer.
// Starting a job logs the port's name and goes on to PmBeginCardJob; each card run then parses
// both sides from the spool files and appends a CardRun; ending a job only counts. These calls
// share the one static log returned here, which also carries the scripted failure, so a test
// resets it before setting its own.
EngineLog& Engine()
{
    static EngineLog log;
    return log;
}

// Assigns over the same object, so references from Engine() stay valid while their contents go
// back to defaults.
void ResetEngine() { Engine() = EngineLog(); }

namespace {

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<BYTE> ReadWhole(LPCWSTR path)
{
    std::vector<BYTE> bytes;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    BYTE buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    CloseHandle(file);
    return bytes;
}

std::vector<ParsedRecord> Records(const SideRecords& side)
{
    std::vector<ParsedRecord> out;
    for (const SideRecord* slot :
         {&side.ic1, &side.ic0, &side.magJis, &side.magTrack1, &side.magTrack2, &side.magTrack3, &side.magTrack1B,
          &side.magTrack3B, &side.magTrack1C, &side.magTrack3C, &side.plane1, &side.plane2, &side.plane3, &side.planeK,
          &side.plane85, &side.areaPlane, &side.uvPlane, &side.erasePlane, &side.settingList, &side.userData,
          &side.magControl, &side.fileError}) {
        // Size 0 marks a record the side doesn't have.
        if (slot->size == 0) continue;
        DWORD type = 0;
        std::memcpy(&type, slot->data, 4);
        // The bytes are copied, so the result outlives PmFreeSide.
        out.push_back({type, slot->size, std::vector<BYTE>(slot->data, slot->data + slot->size)});
    }
    return out;
}

}  // namespace

}  // namespace pmtest

using namespace pmtest;

BOOL PmEngineStartJob(MonitorPort* port)
{
    Engine().starts.push_back(port->name);
    return PmBeginCardJob(port);
}

BOOL PmRunCard(MonitorPort* port)
{
    EngineLog& log = Engine();
    CardJobContext* job = &port->job;
    CardRun run = {};
    run.fileA = ReadWhole(job->spoolPathA);
    run.fileB = ReadWhole(job->spoolPathB);
    run.cardFlags = job->cardFlags;
    run.frontPlanes = job->frontPlanes;
    run.backPlanes = job->backPlanes;
    run.dataRecords = job->dataRecords;
    if (!PmOpenSpoolFiles(job)) return FALSE;
    SideRecords side;
    job->readSelector = PM_READ_FRONT;
    BOOL parsed = PmParseSide(job, &side);
    run.front = Records(side);
    run.uvSelection = side.uvSelection;
    run.uvPosition = side.uvPosition;
    PmFreeSide(&side);
    job->readSelector = PM_READ_BACK;
    parsed = parsed && PmParseSide(job, &side);
    run.back = Records(side);
    PmFreeSide(&side);
    PmCloseSpoolFiles(job);
    log.runs.push_back(run);
    job->cardStep = 0;
    if (!parsed) return FALSE;
    // Counted from 1, after the push: with failRun 2 the first card succeeds and the second fails,
    // though its run is already logged.
    if (static_cast<int>(log.runs.size()) == log.failRun) {
        if (log.again) {
            // Zero never matches, as the log holds at least one run here, so the repeated card
            // succeeds.
            log.failRun = 0;
            job->cardStep = PM_CARD_STEP_AGAIN;
        }
        SetLastError(log.failError);
        return FALSE;
    }
    return TRUE;
}

void PmEngineEndJob(MonitorPort*) { ++Engine().ends; }
