// OutputDebugString: there is no debugger to receive it, so it goes to a log in the system root
// where a test can read it; never to the console, whose output belongs to the program.
#include <errno.h>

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
// Under gRepairListenerLock; never destroyed, since a thread may still note a file at exit.
std::string& LastUnusable()
{
    static std::string* line = new std::string;
    return *line;
}

// Empty where `error` says nothing of the file itself (a file that is not there yet).
std::string UnusableRootFileLine(const std::string& path, int error)
{
    const char* why = error == EISDIR ? "a folder is in its place"
                      : error == EACCES || error == EPERM ? "it cannot be opened (no access)"
                      : error == ENOTDIR ? "a file is in place of its folder"
                      : error == ELOOP ? "a link is in its place"
                                       : nullptr;
    if (why == nullptr) return {};
    return "The root's file " + path + " cannot be used: " + why + ".";
}
}  // namespace

void NoteRepair(const std::string& line)
{
    AppendRootLog(kDebugLog, line + "\n");
    std::lock_guard<std::mutex> lock(gRepairListenerLock);
    if (gRepairListener != nullptr) (*gRepairListener)(line);
}

void NoteUnusableRootFile(const std::string& path, int error)
{
    const std::string line = UnusableRootFileLine(path, error);
    if (!line.empty()) {
        {
            std::lock_guard<std::mutex> lock(gRepairListenerLock);
            LastUnusable() = line;
        }
        NoteRepair(line);
    }
    errno = error;
}

std::string LastUnusableRootFile()
{
    std::lock_guard<std::mutex> lock(gRepairListenerLock);
    return LastUnusable();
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
