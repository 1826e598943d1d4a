// The engines' error procedure: the message tables, the port status and the question put to the
// job's owner through the monitor service, and the answer's consequences for the job.
#pragma once

#include "engine.h"

// The two monitors word their messages differently and reach different message servers.
enum class PmMonitorKind { Usb, Network };

// What the alert needs of the monitor it runs in.
struct PmAlertSide {
    PmMonitorKind kind;
    // The network monitor's check of a printer that refused the connection; NULL on USB.
    BOOL (*probe)(CardJobContext* job, EngineCode* code);
};
// Defined by each monitor.
const PmAlertSide& PmMonitorAlertSide();

constexpr size_t kPmMessageChars = 82;
constexpr size_t kPmAlertLineChars = 256;
constexpr DWORD kPmAlertLength = 1556;

#pragma pack(push, 1)
struct PortAlertMessage {
    BYTE kind;  // 1 show, 2 poll, 3 withdraw
    BYTE zero[3];
    INT32 usbAdapter;
    INT32 usbTarget;
    DWORD addressValue;
    INT32 messageType;
    WCHAR printerLine[kPmAlertLineChars];
    WCHAR statusLine[kPmAlertLineChars];
    WCHAR text[kPmAlertLineChars];
};
struct PortAlertReply {
    DWORD answered;
    DWORD answer;
};
#pragma pack(pop)
static_assert(sizeof(PortAlertMessage) == kPmAlertLength && offsetof(PortAlertMessage, printerLine) == 20 &&
                  offsetof(PortAlertMessage, statusLine) == 532 && offsetof(PortAlertMessage, text) == 1044,
              "PortAlertMessage layout");
static_assert(sizeof(PortAlertReply) == 8, "PortAlertReply layout");

// A positive (transient) state as the negative code its message stands for; 0 for a state no
// message has.
EngineCode PmAlertCode(EngineCode code);
// The table search of the given monitor: the action, the text (at least kPmMessageChars) and
// the port status.
int PmLookupMessageOf(PmMonitorKind kind, int context, EngineCode code, LPWSTR text, DWORD* portStatus);
int PmLookupMessage(int context, EngineCode code, LPWSTR text, DWORD* portStatus);
// The exchange with the owner's message server; `text` is at most kPmAlertLineChars - 1 long.
int PmAlertUser(MonitorPort* port, EngineCode code, LPCWSTR text, int messageType);
BOOL PmEndAlert(MonitorPort* port, int answer);

// An owner who never answers (or no message server at all) holds a job this long; then the job
// is deleted as if the owner had cancelled it.
constexpr DWORD kPmAlertAnswerLimitMs = kPmWaitLimitMs;
// Without a message server a retry waits this long, so that the engine does not run into the
// fault again at once.
constexpr DWORD kPmNoServerPauseMs = 1500;
// A question nobody can be asked about a fault that does not clear by itself is retried this often
// in a row; then the job ends with the fault, as if the owner had cancelled it (a printer that
// gives the same answer every time would otherwise hold the port for good).
constexpr BYTE kPmNoServerRetries = 3;

// The error procedure the monitors start with.
PmErrorProcedure& PmUserAlerts();
