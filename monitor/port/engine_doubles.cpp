// Scripted stand-ins for what the card engine calls.
#include "engine_doubles.h"

#include <cstdio>

namespace pmtest {

namespace {

// Plays the printer, the error procedure and the plug-ins from scripts, so that the card engine
// runs without any of them. A transport command records itself first, then lets Next choose its
// code, and the small card model changes only when that code is 0. The plug-in double calls back
// into the engine's own placing and position steps, which reach the transport through PmEngine(),
// so an InstalledDoubles must be alive while it works. Format builds the log lines that tests
// compare as text.
std::string Format(const char* format, long a = 0, long b = 0, long c = 0)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, a, b, c);
    return text;
}

}  // namespace

// The hook runs before the answer is picked, so it can still change the script for this very
// command. With script load = {5} and always load = 7, the first load answers 5 and later ones 7.
EngineCode FakeTransport::Next(const std::string& command)
{
    if (onCommand) onCommand();
    auto& queue = script[command];
    if (!queue.empty()) {
        EngineCode code = queue.front();
        queue.pop_front();
        return code;
    }
    auto found = always.find(command);
    return found != always.end() ? found->second : 0;
}

// Compares whole entries, so only the three check reads drop out and the order of the rest is
// kept.
std::vector<std::string> FakeTransport::Commands() const
{
    std::vector<std::string> commands;
    for (const std::string& entry : log)
        if (entry != "ribbon" && entry != "units" && entry != "mac") commands.push_back(entry);
    return commands;
}

EngineCode FakeTransport::TestUnitReady(CardJobContext*)
{
    ++turCalls;
    return Next("tur");
}

EngineCode FakeTransport::RezeroUnit(CardJobContext*)
{
    log.push_back("rezero");
    return Next("rezero");
}

EngineCode FakeTransport::LoadCard(CardJobContext*, int at, int turn)
{
    log.push_back(Format("load %ld %ld", at, turn));
    EngineCode code = Next("load");
    // The comma joins both assignments under the one condition, so a failed load leaves the card
    // model as it was. The turn is logged but not modelled.
    if (code == 0) card = true, position = static_cast<BYTE>(at);
    return code;
}

EngineCode FakeTransport::MoveCard(CardJobContext*, int at, int turn, int printed)
{
    log.push_back(Format("move %ld %ld %ld", at, turn, printed));
    EngineCode code = Next("move");
    if (code == 0) {
        // Position 4 is out: the card is gone, but the last position stays and is still reported
        // beside "no card".
        if (at == 4)
            card = false;
        else
            position = static_cast<BYTE>(at);
    }
    return code;
}

EngineCode FakeTransport::PrintOnFilm(CardJobContext*, DWORD request, int side)
{
    log.push_back(Format("print %lx %ld", static_cast<long>(request), side));
    return Next("print");
}

EngineCode FakeTransport::SecurityPrint(CardJobContext*, int side)
{
    log.push_back(Format("secure %ld", side));
    return Next("secure");
}

EngineCode FakeTransport::Retransfer(CardJobContext*, PmRetransferMode mode)
{
    // Indexed by the value of PmRetransferMode, so the names must keep the order of its
    // enumerators.
    const char* names[] = {"retransfer eject", "retransfer turn", "retransfer only"};
    log.push_back(names[static_cast<int>(mode)]);
    EngineCode code = Next("retransfer");
    if (code == 0 && mode == PmRetransferMode::AndEject) card = false;
    return code;
}

EngineCode FakeTransport::ReadPosition(CardJobContext*, PmPositionReply* reply)
{
    ++positionCalls;
    EngineCode code = Next("position");
    if (code != 0) return code;
    reply->noCard = !card;
    // The second flag can only accompany a missing card; it is what makes PmReadCardPosition
    // answer -2 instead of -1.
    reply->flag = !card && noCardFlag;
    reply->position = position;
    return 0;
}

EngineCode FakeTransport::ImageOut(CardJobContext*, DWORD recordType, BYTE* payload, DWORD, int side)
{
    log.push_back(Format("image %lx %ld", static_cast<long>(recordType), side));
    // Keeps the address, not the bytes, so compare it only; the plane may be freed by the time a
    // test looks. A failed send is recorded too.
    payloads.push_back(payload);
    return Next("image");
}

EngineCode FakeTransport::SendSettings(CardJobContext*, const BYTE*, LONG length)
{
    log.push_back(Format("settings %ld", length));
    return Next("settings");
}

EngineCode FakeTransport::ReadRibbon(CardJobContext*, BYTE* value, bool* found)
{
    log.push_back("ribbon");
    EngineCode code = Next("ribbon");
    // With ribbonFound false the command still succeeds but leaves *found alone, so the caller
    // must have set it to false beforehand.
    if (code == 0 && ribbonFound) *value = ribbon, *found = true;
    return code;
}

EngineCode FakeTransport::ReadUnits(CardJobContext*, BYTE out[8])
{
    log.push_back("units");
    EngineCode code = Next("units");
    if (code == 0) std::copy(units, units + 8, out);
    return code;
}

// Bypasses Next, so neither the scripts nor onCommand apply here.
BOOL FakeTransport::QueryMacPrint(CardJobContext*)
{
    log.push_back("mac");
    return macPrint;
}

EngineCode FakeTransport::IcControl(CardJobContext*, int selector, int action)
{
    log.push_back(Format("ic %ld %ld", selector, action));
    return Next("ic");
}

// Records the report even when no answer is scripted. The default answer, deleted, ends the job,
// where a default of retry could repeat a lasting error endlessly.
int ScriptedErrors::ReportError(MonitorPort*, int context, EngineCode code)
{
    reports.push_back({context, code});
    if (answers.empty()) return otherwise;
    int answer = answers.front();
    answers.pop_front();
    return answer;
}

// Goes through ReportError, so file errors use up the same answer queue and also appear in reports
// with the job context.
int ScriptedErrors::ReportFileError(MonitorPort* port, EngineCode code, LPCWSTR path)
{
    filePaths.push_back(path);
    return ReportError(port, kContextJob, code);
}

BOOL ScriptedPlugIns::RunUserData(MonitorPort*, const SideRecords*, int* answer)
{
    if (userDataAnswers.empty()) return TRUE;
    *answer = userDataAnswers.front();
    userDataAnswers.pop_front();
    return FALSE;
}

// Picks the first station the card will need, in the order EncodeAtStations visits them. With mask
// 6, jobHead[7] 0x20 and jobHead[6] non-zero, the card goes to 2, or to 3 when encodeValues[1] is
// 4. Without followStations it goes to 0.
BOOL ScriptedPlugIns::LoadForEncoding(MonitorPort* port, DWORD encodeMask, int* answer)
{
    encodeMasks.push_back(encodeMask);
    int position = 0;
    if (followStations) {
        BYTE& ic = port->job.jobHead[7];
        BYTE& magnetic = port->job.jobHead[6];
        bool magneticFirst = port->job.encodeValues[1] == 4;
        bool magneticStation = magnetic != 0 && (encodeMask & 0xC) != 0;
        if (magneticFirst && magneticStation)
            position = 3;
        else if (ic & 0x20 && encodeMask & 2)
            position = 2;
        else if (ic & 0x10 && encodeMask & 1)
            position = 1;
        else if (magneticStation)
            position = 3;
    }
    EngineCode code = 0;
    return PmPlaceCard(port, position, TRUE, &code, answer);
}

BOOL ScriptedPlugIns::EncodeAtStations(MonitorPort* port, const SideRecords* front, int* answer)
{
    CardJobContext* job = &port->job;
    EngineCode code = 0;
    auto ic = [&](int station, int selector, const char* name) {
        if (!PmPlaceCard(port, station, FALSE, &code, answer)) return false;
        PmEngine().transport->IcControl(job, selector, 0);
        EngineCode read = 0;
        // Records where the printer says the card is, not the station asked for, so a card that
        // was not moved shows up as a wrong number, for example "contact@2".
        encoded.push_back(std::string(name) + "@" + std::to_string(PmReadCardPosition(job, &read)));
        PmEngine().transport->IcControl(job, selector, 1);
        return true;
    };
    auto magnetic = [&] {
        // Nothing to encode counts as success, so the card is not moved and the sequence goes on.
        if (job->jobHead[6] == 0 || (front->magTrack1.size == 0 && front->magTrack2.size == 0 &&
                                     front->magTrack3.size == 0 && front->magJis.size == 0))
            return true;
        if (!PmPlaceCard(port, 3, FALSE, &code, answer)) return false;
        EngineCode read = 0;
        encoded.push_back("magnetic@" + std::to_string(PmReadCardPosition(job, &read)));
        return true;
    };
    bool magneticFirst = job->encodeValues[1] == 4;
    // This test and its opposite at the end let the magnetic step run once, either before or after
    // both IC steps. The first placement that fails ends the encoding, with *answer left to
    // PmPlaceCard.
    if (magneticFirst && !magnetic()) return FALSE;
    if ((job->jobHead[7] & 0x20) && front->ic0.size != 0 && !ic(2, 1, "contactless")) return FALSE;
    if ((job->jobHead[7] & 0x10) && front->ic1.size != 0 && !ic(1, 0, "contact")) return FALSE;
    if (!magneticFirst && !magnetic()) return FALSE;
    return TRUE;
}

BOOL ScriptedPlugIns::EncodeCard(MonitorPort* port, const SideRecords* front, int* answer)
{
    ++encodeCalls;
    return followStations ? EncodeAtStations(port, front, answer) : TRUE;
}

BOOL ScriptedPlugIns::NotifyEnd(MonitorPort*, EngineCode code, int* answer)
{
    endCodes.push_back(code);
    if (endAnswers.empty()) return FALSE;
    *answer = endAnswers.front();
    endAnswers.pop_front();
    return TRUE;
}

// saved_ copies the engine's parts before the body replaces them. The engine then holds pointers
// to this object's members, so nested instances must end in reverse order.
InstalledDoubles::InstalledDoubles(bool fakePrinter) : saved_(PmEngine())
{
    PmEngine() = {fakePrinter ? &transport : saved_.transport, &errors, &plugIns};
}

InstalledDoubles::~InstalledDoubles() { PmEngine() = saved_; }

}  // namespace pmtest

