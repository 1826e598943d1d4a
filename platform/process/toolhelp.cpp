// The machine's other processes: the processes of this system root (those started with the same
// QV_SYSROOT) as snapshots list them and as OpenProcess reaches them by id.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvplat/boundary.h"
#include "qvplat/handles.h"
#include "qvplat/process.h"
#include "qvplat/sysroot.h"
#include "processthreadsapi.h"
#include "tlhelp32.h"
#include "qvutf16.h"

namespace qvplat {
namespace {

// The start time of a process, which tells it from a later one that got the same id; 0 once it
// has ended: every thread of it gone, so that it holds no file any more (its first thread ends
// first when the process is killed, the others follow), its parent not having collected it yet too.
unsigned long long StartTime(uint32_t pid)
{
    const std::string folder = std::to_string(pid);
    ProcStat stat;
    if (!ReadProcStat(folder + "/stat", stat)) return 0;
    if (!stat.Ended()) return stat.startTime;
    bool threadRuns = false;
    if (DIR* tasks = opendir(("/proc/" + folder + "/task").c_str())) {
        while (dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            ProcStat thread;
            threadRuns |= ReadProcStat(folder + "/task/" + task->d_name + "/stat", thread) && !thread.Ended();
        }
        closedir(tasks);
    }
    return threadRuns ? stat.startTime : 0;
}

class SnapshotObject final : public KernelObject {
public:
    std::vector<PROCESSENTRY32W> entries;
    size_t next = 0;
};

class OpenedProcessObject final : public KernelObject {
public:
    ~OpenedProcessObject() override
    {
        if (pidfd >= 0) close(pidfd);
    }
    bool IsWaitable() const override { return true; }
    bool IsSignaled() const override { return StartTime(pid) != startTime; }
    bool NeedsPolling() const override { return true; }

    uint32_t pid = 0;
    unsigned long long startTime = 0;
    // The process itself, which no later process with its id answers to.
    int pidfd = -1;
};

BOOL RefuseWith(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

BOOL NextEntry(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first)
{
    std::shared_ptr<SnapshotObject> object = LookupHandleAs<SnapshotObject>(snapshot);
    if (!object) return FALSE;
    if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32W)) return RefuseWith(ERROR_INVALID_PARAMETER);
    if (first) object->next = 0;
    if (object->next >= object->entries.size()) return RefuseWith(ERROR_NO_MORE_FILES);
    *entry = object->entries[object->next++];
    return TRUE;
}

}  // namespace

DWORD KillOpenedProcess(const KernelObject& object)
{
    const auto* opened = dynamic_cast<const OpenedProcessObject*>(&object);
    if (opened == nullptr) return ERROR_INVALID_HANDLE;
    if (opened->IsSignaled() || !SignalHeld(opened->pidfd, SIGKILL)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

}  // namespace qvplat

using namespace qvplat;

QVAPI HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD /*processId*/)
try {
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto snapshot = std::make_shared<SnapshotObject>();
    for (const uint32_t pid : FindHostProcesses(OfRoot(SysRoot()))) {
        const std::string image = HostProcessImage(pid);
        if (image.empty()) continue;
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof(entry);
        entry.th32ProcessID = static_cast<DWORD>(pid);
        entry.cntThreads = 1;
        const std::u16string name = qv::Utf16FromUtf8(image.substr(image.rfind('/') + 1));
        std::memcpy(entry.szExeFile, name.c_str(), std::min<size_t>(name.size(), MAX_PATH - 1) * sizeof(WCHAR));
        snapshot->entries.push_back(entry);
    }
    return NewHandle(snapshot);
} catch (...) {
    qvplat::Failed(FALSE);
    return INVALID_HANDLE_VALUE;
}

QVAPI BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry)
try {
    return NextEntry(snapshot, entry, true);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry)
try {
    return NextEntry(snapshot, entry, false);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI HANDLE OpenProcess(DWORD /*access*/, BOOL /*inheritHandle*/, DWORD processId)
try {
    auto process = std::make_shared<OpenedProcessObject>();
    process->pid = processId;
    process->startTime = processId != 0 && OfRoot(SysRoot())(processId) ? StartTime(processId) : 0;
    // The id is taken for the process only when it still started at the same time once held.
    if (process->startTime != 0) process->pidfd = HoldHostProcess(processId);
    if (process->pidfd < 0 || StartTime(processId) != process->startTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return NewHandle(process);
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI BOOL QueryFullProcessImageNameW(HANDLE process, DWORD /*flags*/, LPWSTR name, LPDWORD size)
try {
    std::shared_ptr<OpenedProcessObject> object = LookupHandleAs<OpenedProcessObject>(process);
    if (!object) return FALSE;
    if (name == nullptr || size == nullptr) return RefuseWith(ERROR_INVALID_PARAMETER);
    const std::string image = object->IsSignaled() ? std::string() : HostProcessImage(object->pid);
    if (image.empty()) return RefuseWith(ERROR_ACCESS_DENIED);
    const std::u16string path = WindowsPath(image);
    if (path.size() + 1 > *size) return RefuseWith(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(name, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    *size = static_cast<DWORD>(path.size());
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}
