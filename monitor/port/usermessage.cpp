// The plain message to the logged-on users, and the throughput report that uses it.
#include "portmon.h"
#include "qvwstr.h"
#include "wtsapi32.h"

namespace {

// The caption is the one users of the report already know, spelling included.
constexpr WCHAR kCaption[] = u"VL-TQM Print Throuput";
constexpr LONG kOsClassWindows2000 = 103;
constexpr DWORD kReportChars = 1024;

DWORD BytesWithNul(LPCWSTR text) { return static_cast<DWORD>((qv_wcslen(text) + 1) * sizeof(WCHAR)); }

// The spooler runs in a session of its own: a message must be sent to where a user sits, and
// never waits for that user, or the printing thread would stop until someone answers.
DWORD SendToSession(DWORD session, LPCWSTR text)
{
    DWORD response = 0;
    WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, session, const_cast<LPWSTR>(kCaption), BytesWithNul(kCaption),
                    const_cast<LPWSTR>(text), BytesWithNul(text), MB_SYSTEMMODAL, INFINITE, &response, FALSE);
    return response;
}

}  // namespace

int PmShowUserMessage(LPCWSTR text)
{
    // Windows 2000 and older (and a system not yet classed) show it in the console session only.
    if (PmOsClass() <= kOsClassWindows2000) return static_cast<int>(SendToSession(WTS_CURRENT_SESSION, text));
    DWORD response = 0;
    bool sent = false;
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    if (WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) {
        for (DWORD i = 0; i < count; ++i) {
            if (sessions[i].State != WTSActive) continue;
            response = SendToSession(sessions[i].SessionId, text);
            sent = true;
        }
        WTSFreeMemory(sessions);
    }
    if (!sent) response = SendToSession(WTS_CURRENT_SESSION, text);
    return static_cast<int>(response);
}

void PmReportThroughput(MonitorPort* port)
{
    // Unsigned arithmetic keeps the time right across the tick count's wrap.
    DWORD elapsed = GetTickCount() - port->jobStartTick;
    WCHAR text[kReportChars];
    // %lu: a job beyond 2 GB is still reported with its true size.
    StringCchPrintfW(text, kReportChars,
                     u"PrinterName : %s\nDocumentName : %s\nJobSize : %lu\nTime : %lu milliseconds(%02d:%02d:%02d:%03d)\n",
                     port->printerName, port->documentName, port->jobBytes, elapsed,
                     static_cast<int>(elapsed / 3600000), static_cast<int>(elapsed / 60000 % 60),
                     static_cast<int>(elapsed / 1000 % 60), static_cast<int>(elapsed % 1000));
    OutputDebugStringW(text);
    PmShowUserMessage(text);
}
