// The monitor of the engine's unit tests: its transport is whatever double is installed, its job
// start and end are the core's own.
#include "alerts.h"
#include "engine_doubles.h"

PmCardTransport& PmMonitorTransport()
{
    static pmtest::FakeTransport idle;
    return idle;
}

BOOL PmEngineStartJob(MonitorPort* port) { return PmBeginCardJob(port); }
void PmEngineEndJob(MonitorPort*) {}

const PmAlertSide& PmMonitorAlertSide()
{
    static const PmAlertSide side = {PmMonitorKind::Usb, nullptr};
    return side;
}
