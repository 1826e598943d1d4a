// The engine's collaborators as a monitor starts: its own transport, the user alerts, and until
// the plug-in calls are linked, stand-ins that never let a card count as printed when a step
// needed them.
#include "alerts.h"
#include "engine.h"
#include "jobstream.h"

namespace {

// As a monitor whose plug-in libraries are not installed: user data and encoding report the
// missing library, the end notification is silently skipped.
class PendingPlugIns : public PmPlugInCalls {
public:
    BOOL RunUserData(MonitorPort* port, const SideRecords* front, int* answer) override
    {
        if (front->userData.size == 0) return TRUE;
        return Missing(port, kContextJob, kCodeUserProgramMissing, answer);
    }
    BOOL LoadForEncoding(MonitorPort* port, DWORD, int* answer) override
    {
        EngineCode code = 0;
        return PmPlaceCard(port, 0, TRUE, &code, answer);
    }
    BOOL EncodeCard(MonitorPort* port, const SideRecords* front, int* answer) override
    {
        if (front->ic0.size != 0) return Missing(port, kContextEncode, kCodeContactlessEncoderMissing, answer);
        if (front->ic1.size != 0) return Missing(port, kContextEncode, kCodeContactEncoderMissing, answer);
        if (front->magJis.size != 0 || front->magTrack1.size != 0 || front->magTrack2.size != 0 ||
            front->magTrack3.size != 0 || front->magTrack1B.size != 0 || front->magTrack3B.size != 0 ||
            front->magTrack1C.size != 0 || front->magTrack3C.size != 0 || front->magControl.size != 0)
            return Missing(port, kContextEncode, kCodeMagneticControlMissing, answer);
        return TRUE;
    }
    BOOL NotifyEnd(MonitorPort*, EngineCode, int*) override { return FALSE; }

private:
    static BOOL Missing(MonitorPort* port, int context, EngineCode code, int* answer)
    {
        int reply = PmReportError(port, context, code);
        if (reply == kAnswerCarryOn) return TRUE;
        *answer = reply;
        return FALSE;
    }
};

}  // namespace

PmEngineParts& PmEngine()
{
    static PendingPlugIns plugIns;
    static PmEngineParts parts = {&PmMonitorTransport(), &PmUserAlerts(), &plugIns};
    return parts;
}
