// The engine's collaborators as a monitor starts: its own transport, the user alerts and the
// monitor plug-ins.
#include "alerts.h"
#include "engine.h"

PmPlugInCalls& PmMonitorPlugIns();

PmEngineParts& PmEngine()
{
    static PmEngineParts parts = {&PmMonitorTransport(), &PmUserAlerts(), &PmMonitorPlugIns()};
    return parts;
}
