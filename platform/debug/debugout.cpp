// OutputDebugString: there is no debugger to receive it, so it goes to a log in the system root
// where a test can read it; never to the console, whose output belongs to the program.
#include <mutex>

#include "qvplat/boundary.h"
#include "qvplat/rootlog.h"
#include "qvterminal.h"
#include "windows.h"
#include "qvutf16.h"

namespace {
constexpr char kDebugLog[] = ".qv/debug-output.log";
}

QVAPI VOID OutputDebugStringW(LPCWSTR text)
try {
    if (text == nullptr || text[0] == 0) return;
    // Like the real call it leaves the last error alone.
    DWORD error = GetLastError();
    qvplat::AppendRootLog(kDebugLog, qv::Utf8FromUtf16(text));
    SetLastError(error);
} catch (...) {
    // Output that cannot be logged is dropped, and the last error stays as it was.
    static_cast<void>(qvplat::ErrorFromException());
}

namespace qvplat {
namespace {
std::mutex gRepairListenerLock;
std::function<void(const std::string&)>* gRepairListener = nullptr;
}  // namespace

void NoteRepair(const std::string& line)
{
    AppendRootLog(kDebugLog, line + "\n");
    std::lock_guard<std::mutex> lock(gRepairListenerLock);
    if (gRepairListener != nullptr) (*gRepairListener)(line);
}

void SetRepairListener(std::function<void(const std::string&)> listener)
{
    std::lock_guard<std::mutex> lock(gRepairListenerLock);
    delete gRepairListener;
    gRepairListener = listener ? new std::function<void(const std::string&)>(std::move(listener)) : nullptr;
}
}  // namespace qvplat

QVCPP std::u16string QvDebugOutput() { return qv::Utf16FromUtf8(qvplat::ReadRootLog(kDebugLog)); }

QVCPP void QvClearDebugOutput() { qvplat::RemoveRootLog(kDebugLog); }
