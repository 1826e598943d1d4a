// The machine's other processes: the processes of this system root (those started with the same
// QV_SYSROOT) as snapshots list them and as OpenProcess reaches them by id.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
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

// The state letter and start time (in clock ticks since boot) of a process or one of its threads;
// 0 when it has ended.
unsigned long long TaskStart(const std::string& statPath, char& state)
{
    FILE* file = std::fopen(statPath.c_str(), "r");
    if (file == nullptr) return 0;
    char text[1024] = {};
    const size_t read = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    const char* close = std::strrchr(text, ')');
    if (read == 0 || close == nullptr || close[1] == 0) return 0;
    state = close[2];
    // Fields after the name: state is field 3, the start time field 22.
    const char* at = close + 1;
    for (int field = 2; field < 22 && at != nullptr; ++field) at = std::strchr(at + 1, ' ');
    return at != nullptr ? std::strtoull(at + 1, nullptr, 10) : 0;
}

bool Ended(char state) { return state == 'Z' || state == 'X'; }

// The start time of a process, which tells it from a later one that got the same id; 0 once it
// has ended: every thread of it gone, so that it holds no file any more (its first thread ends
// first when the process is killed, the others follow), its parent not having collected it yet too.
unsigned long long StartTime(uint32_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    char state = 0;
    const unsigned long long start = TaskStart(folder + "/stat", state);
    if (start == 0) return 0;
    if (!Ended(state)) return start;
    bool threadRuns = false;
    if (DIR* tasks = opendir((folder + "/task").c_str())) {
        while (dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            char taskState = 0;
            threadRuns |= TaskStart(folder + "/task/" + task->d_name + "/stat", taskState) != 0 && !Ended(taskState);
        }
        closedir(tasks);
    }
    return threadRuns ? start : 0;
}

std::string LinkTarget(const std::string& link)
{
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// The program file a process runs; a process whose first thread has ended while others still
// run (it is being ended) still runs it, as its other threads tell.
std::string ImageOf(uint32_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    std::string image = LinkTarget(folder + "/exe");
    if (!image.empty()) return image;
    if (DIR* tasks = opendir((folder + "/task").c_str())) {
        while (image.empty()) {
            dirent* task = readdir(tasks);
            if (task == nullptr) break;
            if (task->d_name[0] != '.') image = LinkTarget(folder + "/task/" + task->d_name + "/exe");
        }
        closedir(tasks);
    }
    return image;
}

std::string ReadWhole(const std::string& path)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
    std::fclose(file);
    return text;
}

// Whether a process runs on this system root: its environment names the same root. A process
// whose first thread has ended shows its environment through its other threads.
bool OnThisRoot(uint32_t pid)
{
    std::string environment = HostProcessEnvironment(pid);
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (environment.empty()) {
        if (DIR* tasks = opendir(folder.c_str())) {
            while (environment.empty()) {
                dirent* task = readdir(tasks);
                if (task == nullptr) break;
                if (task->d_name[0] != '.') environment = ReadWhole(folder + "/" + task->d_name + "/environ");
            }
            closedir(tasks);
        }
    }
    const std::string wanted = "QV_SYSROOT=" + SysRoot();
    for (size_t at = 0; at < environment.size();) {
        const size_t end = environment.find('\0', at);
        const std::string entry = environment.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (entry == wanted) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

class SnapshotObject final : public KernelObject {
public:
    std::vector<PROCESSENTRY32W> entries;
    size_t next = 0;
};

class OpenedProcessObject final : public KernelObject {
public:
    bool IsWaitable() const override { return true; }
    bool IsSignaled() const override { return StartTime(pid) != startTime; }
    bool NeedsPolling() const override { return true; }

    uint32_t pid = 0;
    unsigned long long startTime = 0;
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

uint32_t OpenedProcessId(const KernelObject& object)
{
    const auto* opened = dynamic_cast<const OpenedProcessObject*>(&object);
    return opened != nullptr && !opened->IsSignaled() ? opened->pid : 0;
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
    if (DIR* folder = opendir("/proc")) {
        while (dirent* item = readdir(folder)) {
            char* end = nullptr;
            const unsigned long pid = std::strtoul(item->d_name, &end, 10);
            if (pid == 0 || *end != 0 || !OnThisRoot(static_cast<uint32_t>(pid))) continue;
            const std::string image = ImageOf(static_cast<uint32_t>(pid));
            if (image.empty()) continue;
            PROCESSENTRY32W entry = {};
            entry.dwSize = sizeof(entry);
            entry.th32ProcessID = static_cast<DWORD>(pid);
            entry.cntThreads = 1;
            const std::u16string name = qv::Utf16FromUtf8(image.substr(image.rfind('/') + 1));
            std::memcpy(entry.szExeFile, name.c_str(), std::min<size_t>(name.size(), MAX_PATH - 1) * sizeof(WCHAR));
            snapshot->entries.push_back(entry);
        }
        closedir(folder);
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
    process->startTime = processId != 0 && OnThisRoot(processId) ? StartTime(processId) : 0;
    if (process->startTime == 0) {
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
    const std::string image = object->IsSignaled() ? std::string() : ImageOf(object->pid);
    if (image.empty()) return RefuseWith(ERROR_ACCESS_DENIED);
    const std::u16string path = WindowsPath(image);
    if (path.size() + 1 > *size) return RefuseWith(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(name, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    *size = static_cast<DWORD>(path.size());
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}
