// Scripted stand-ins for what the card engine calls: a printer transport with a small card model,
// an error procedure and plug-ins that answer from scripts and record every call. The test binary
// that links them is the monitor whose transport is the double.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine.h"

namespace pmtest {

class FakeTransport : public PmCardTransport {
public:
    // Answers per command ("tur", "load", "move", "print", "secure", "retransfer", "position",
    // "image", "settings", "ribbon", "units", "rezero", "ic"), taken in order; when a command's
    // queue is empty it succeeds (0). A command answered with a non-zero code has no effect.
    std::map<std::string, std::deque<EngineCode>> script;
    // Answered for every call once its queue is empty (instead of 0).
    std::map<std::string, EngineCode> always;
    // Every command sent, e.g. "load 0 0", "image 84 1", "print f 0"; TEST UNIT READY and
    // position reads are counted, not logged.
    std::vector<std::string> log;
    int turCalls = 0;
    int positionCalls = 0;
    // The card model.
    bool card = false;
    BYTE position = 0;
    bool noCardFlag = false;
    // What the printer reports.
    BYTE ribbon = 7;
    bool ribbonFound = true;
    BYTE units[8] = {};
    BOOL macPrint = TRUE;
    // Called as each command is answered, to look at the port meanwhile.
    std::function<void()> onCommand;
    // Payload pointers of ImageOut, to see that planes are not copied.
    std::vector<const BYTE*> payloads;

    // The log without the reads of the checks.
    std::vector<std::string> Commands() const;

    EngineCode TestUnitReady(CardJobContext*) override;
    EngineCode RezeroUnit(CardJobContext*) override;
    EngineCode LoadCard(CardJobContext*, int position, int turn) override;
    EngineCode MoveCard(CardJobContext*, int position, int turn, int printed) override;
    EngineCode PrintOnFilm(CardJobContext*, DWORD request, int side) override;
    EngineCode SecurityPrint(CardJobContext*, int side) override;
    EngineCode Retransfer(CardJobContext*, PmRetransferMode mode) override;
    EngineCode ReadPosition(CardJobContext*, PmPositionReply* reply) override;
    EngineCode ImageOut(CardJobContext*, DWORD recordType, BYTE* payload, DWORD length, int side) override;
    EngineCode SendSettings(CardJobContext*, const BYTE* entries, LONG length) override;
    EngineCode ReadRibbon(CardJobContext*, BYTE* ribbon, bool* found) override;
    EngineCode ReadUnits(CardJobContext*, BYTE units[8]) override;
    BOOL QueryMacPrint(CardJobContext*) override;
    EngineCode IcControl(CardJobContext*, int selector, int action) override;
    // The magnetic commands and the plug-in value are not modelled: they succeed with nothing read.
    EngineCode ReadPlugInValue(CardJobContext*, BYTE*) override { return Next("value"); }
    EngineCode WriteJisTrack(CardJobContext*, char*, int) override { return Next("mag"); }
    EngineCode ReadJisTrack(CardJobContext*, char*, int* length) override { *length = 0; return Next("mag"); }
    EngineCode WriteIsoTracks(CardJobContext*, PmMagTrack*) override { return Next("mag"); }
    EngineCode ReadIsoTracks(CardJobContext*, PmMagTrack* tracks) override
    {
        for (int i = 0; i < 3; ++i) tracks[i].length = 0;
        return Next("mag");
    }
    ULONG_PTR PlugInPrinter(CardJobContext*, DWORD*) override { return 0; }

private:
    EngineCode Next(const std::string& command);
};

struct ReportedError {
    int context;
    EngineCode code;
    bool operator==(const ReportedError&) const = default;
};

class ScriptedErrors : public PmErrorProcedure {
public:
    std::deque<int> answers;  // taken in order; then `otherwise`
    int otherwise = kAnswerDeleted;
    std::vector<ReportedError> reports;
    std::vector<std::u16string> filePaths;

    int ReportError(MonitorPort*, int context, EngineCode code) override;
    int ReportFileError(MonitorPort*, EngineCode code, LPCWSTR path) override;
};

class ScriptedPlugIns : public PmPlugInCalls {
public:
    std::deque<int> userDataAnswers;  // FALSE with the answer; empty: TRUE
    std::deque<int> endAnswers;       // the end notification's answers; empty: no answer
    std::vector<EngineCode> endCodes; // the code of every end notification
    std::vector<DWORD> encodeMasks;
    int encodeCalls = 0;
    // Encoders that take the card to their stations in the plug-ins' order (contactless IC,
    // contact IC, magnetic; magnetic first when the encode value F1h is 4) and record what each
    // encoded; otherwise encoding only counts.
    bool followStations = false;
    std::vector<std::string> encoded;

    BOOL RunUserData(MonitorPort*, const SideRecords* front, int* answer) override;
    BOOL LoadForEncoding(MonitorPort* port, DWORD encodeMask, int* answer) override;
    BOOL EncodeCard(MonitorPort* port, const SideRecords* front, int* answer) override;
    BOOL NotifyEnd(MonitorPort*, EngineCode code, int* answer) override;

private:
    BOOL EncodeAtStations(MonitorPort* port, const SideRecords* front, int* answer);
};

// Puts doubles in the engine's place for the lifetime of the object; without `fakePrinter` the
// monitor's own transport stays.
class InstalledDoubles {
public:
    explicit InstalledDoubles(bool fakePrinter = true);
    ~InstalledDoubles();
    FakeTransport transport;
    ScriptedErrors errors;
    ScriptedPlugIns plugIns;

private:
    PmEngineParts saved_;
};

}  // namespace pmtest
