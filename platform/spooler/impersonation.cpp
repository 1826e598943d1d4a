// Impersonation as the spooler does it for monitors: a thread runs as the client that made the
// call until RevertToPrinterSelf, and as the client again after ImpersonatePrinterClient. Each
// spooler-side call a monitor makes is recorded with the identity it ran under.
#include <mutex>

#include "monitorside.h"
#include "qvspooler.h"

namespace qvspool {

namespace {

thread_local bool tAsSpooler = false;
// Tokens are addresses of nothing: a distinct non-NULL value per revert, so a monitor that
// hands back a stale or foreign token is caught.
thread_local ULONG_PTR tOpenToken = 0;
ULONG_PTR gNextToken = 0x5A5A0000;
std::mutex gTokenLock;

struct CallLog {
    std::mutex lock;
    std::vector<QvSpoolerCall> calls;
};
CallLog& Log()
{
    static CallLog* log = new CallLog;
    return *log;
}

}  // namespace

bool RunningAsSpooler() { return tAsSpooler; }

void RecordSpoolerCall(const std::u16string& call, const std::u16string& detail)
{
    CallLog& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    log.calls.push_back({call, detail, tAsSpooler});
}

}  // namespace qvspool

QVAPI HANDLE RevertToPrinterSelf(void)
{
    ULONG_PTR token;
    {
        std::lock_guard<std::mutex> guard(qvspool::gTokenLock);
        qvspool::gNextToken += 4;
        token = qvspool::gNextToken;
    }
    qvspool::tOpenToken = token;
    qvspool::tAsSpooler = true;
    return reinterpret_cast<HANDLE>(token);
}

QVAPI BOOL ImpersonatePrinterClient(HANDLE token)
{
    if (token == nullptr || reinterpret_cast<ULONG_PTR>(token) != qvspool::tOpenToken) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    qvspool::tOpenToken = 0;
    qvspool::tAsSpooler = false;
    return TRUE;
}

QVAPI BOOL QvRunningAsSpooler(void) { return qvspool::tAsSpooler ? TRUE : FALSE; }

QVCPP std::vector<QvSpoolerCall> QvSpoolerCalls()
{
    qvspool::CallLog& log = qvspool::Log();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.calls;
}

QVCPP void QvClearSpoolerCalls()
{
    qvspool::CallLog& log = qvspool::Log();
    std::lock_guard<std::mutex> guard(log.lock);
    log.calls.clear();
}
