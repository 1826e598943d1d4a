// Named events and mutexes shared by every process of the system root. Their state lives in a
// small file of the root mapped into each process; a process that holds the object keeps a
// shared lock on the file, so the first opener after everyone let go (or died) starts it afresh,
// as Windows destroys a named object with its last handle. Waiters in this process are woken by
// signals of this process at once; a signal from another process is seen by polling.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kernel.h"
#include "qvplat/process.h"
#include "qvplat/sysroot.h"
#include "qvplat/text.h"
#include "shared_sync.h"

namespace qvplat::kernel {
namespace {

constexpr uint32_t kEventType = 1;
constexpr uint32_t kMutexType = 2;

struct SharedState {
    std::atomic<uint32_t> type;
    std::atomic<uint32_t> manualReset;
    std::atomic<uint32_t> signaled;  // events
    std::atomic<uint32_t> ownerPid;  // mutexes: 0 when free
    std::atomic<uint32_t> ownerThread;
    std::atomic<uint32_t> recursion;
    std::atomic<uint32_t> abandoned;
};

// Global\ and Local\ name the same namespace here: one per system root.
std::u16string BareName(const std::u16string& name)
{
    for (const std::u16string prefix : {u"Global\\", u"Local\\"})
        if (name.compare(0, prefix.size(), prefix) == 0) return name.substr(prefix.size());
    return name;
}

std::string StatePath(const std::u16string& name)
{
    uint64_t hash = 1469598103934665603ull;
    for (WCHAR c : BareName(name)) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char file[48];
    std::snprintf(file, sizeof(file), ".qv/objects/%016llx", static_cast<unsigned long long>(hash));
    return SysRootFile(file);
}

class SharedObject : public KernelObject {
public:
    ~SharedObject() override
    {
        if (state != nullptr) munmap(state, sizeof(SharedState));
        if (fd >= 0) close(fd);
    }
    bool IsWaitable() const override { return true; }
    bool NeedsPolling() const override { return true; }
    // Another process's act.
    WaitEnder Ender() const override { return {WaitEnder::Act, 0}; }

    int fd = -1;
    SharedState* state = nullptr;
};

class SharedEvent final : public SharedObject {
public:
    bool IsSignaled() const override { return state->signaled.load() != 0; }
    bool TryAcquire() override
    {
        if (state->manualReset.load() != 0) return IsSignaled();
        uint32_t expected = 1;
        return state->signaled.compare_exchange_strong(expected, 0);
    }
    void Acquire() override
    {
        if (state->manualReset.load() == 0) state->signaled = 0;
    }
};

class SharedMutex final : public SharedObject {
public:
    bool IsSignaled() const override
    {
        const uint32_t owner = state->ownerPid.load();
        if (owner == 0) return true;
        if (owner == static_cast<uint32_t>(getpid()) && state->ownerThread.load() == WaiterThread().id) return true;
        return !HostProcessAlive(owner);  // its owner died: abandoned
    }
    bool TryAcquire() override
    {
        const uint32_t self = static_cast<uint32_t>(getpid());
        ThreadObject& thread = WaiterThread();
        uint32_t owner = state->ownerPid.load();
        if (owner == self && state->ownerThread.load() == thread.id) {
            ++state->recursion;
            return true;
        }
        if (owner != 0 && HostProcessAlive(owner)) return false;
        if (!state->ownerPid.compare_exchange_strong(owner, self)) return false;
        if (owner != 0) state->abandoned = 1;
        state->ownerThread = thread.id;
        state->recursion = 1;
        thread.ownedMutexes.push_back(weak_from_this());
        return true;
    }
    void Acquire() override { TryAcquire(); }
    bool TakeAbandoned() override { return state->abandoned.exchange(0) != 0; }
    // Its owner's work: a thread of this process, or another process's.
    WaitEnder Ender() const override
    {
        if (state->ownerPid.load() != static_cast<uint32_t>(getpid())) return {};
        return {WaitEnder::Thread, state->ownerThread.load()};
    }
};

// Maps the state of `name`, creating it; `existed` tells whether another holder had it.
bool MapState(SharedObject& object, const std::u16string& name, uint32_t type, bool create, bool& existed,
              const std::function<void(SharedState&)>& initialise)
{
    const std::string path = StatePath(name);
    object.fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (object.fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Nobody else holding it: whatever the file holds is left from holders that are gone.
    const bool fresh = flock(object.fd, LOCK_EX | LOCK_NB) == 0;
    if (fresh && (!create || ftruncate(object.fd, 0) != 0 || ftruncate(object.fd, sizeof(SharedState)) != 0)) {
        SetLastError(create ? ERROR_NOT_ENOUGH_MEMORY : ERROR_FILE_NOT_FOUND);
        return false;
    }
    void* mapped = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, object.fd, 0);
    if (mapped == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    object.state = static_cast<SharedState*>(mapped);
    // Made whole before anyone else can open it.
    if (fresh) {
        object.state->type = type;
        initialise(*object.state);
    }
    flock(object.fd, LOCK_SH);
    existed = !fresh;
    if (object.state->type.load() != type) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

template <typename T>
HANDLE OpenShared(LPCWSTR name, uint32_t type, bool create, const std::function<void(SharedState&)>& initialise)
{
    bool existedElsewhere = false;
    bool failed = false;
    DWORD error = ERROR_SUCCESS;
    HANDLE handle = CreateNamedHandle(
        BareName(name), [](const KernelObject& o) { return dynamic_cast<const T*>(&o) != nullptr; },
        [&]() -> std::shared_ptr<KernelObject> {
            auto object = std::make_shared<T>();
            if (!MapState(*object, name, type, create, existedElsewhere, initialise)) {
                failed = true;
                error = GetLastError();
                return nullptr;
            }
            return object;
        });
    if (failed) {
        SetLastError(error);
        return nullptr;
    }
    if (handle != nullptr && existedElsewhere) SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
}

}  // namespace

HANDLE CreateSharedEvent(LPCWSTR name, bool manualReset, bool initialState)
{
    return OpenShared<SharedEvent>(name, kEventType, true, [&](SharedState& state) {
        state.manualReset = manualReset ? 1 : 0;
        state.signaled = initialState ? 1 : 0;
    });
}

HANDLE OpenSharedEvent(LPCWSTR name)
{
    return OpenShared<SharedEvent>(name, kEventType, false, [](SharedState&) {});
}

HANDLE CreateSharedMutex(LPCWSTR name, bool initialOwner)
{
    HANDLE handle = OpenShared<SharedMutex>(name, kMutexType, true, [](SharedState&) {});
    // Only a mutex this call made starts owned by its creator.
    if (handle != nullptr && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
        std::lock_guard<std::recursive_mutex> guard(WaitLock());
        LookupHandleAs<SharedMutex>(handle)->TryAcquire();
        SetLastError(ERROR_SUCCESS);
    }
    return handle;
}

HANDLE OpenSharedMutex(LPCWSTR name)
{
    return OpenShared<SharedMutex>(name, kMutexType, false, [](SharedState&) {});
}

int ChangeSharedEvent(HANDLE handle, bool signal, bool pulse)
{
    std::shared_ptr<KernelObject> object = LookupHandle(handle);
    auto event = std::dynamic_pointer_cast<SharedEvent>(object);
    if (!event) return -1;
    std::lock_guard<std::recursive_mutex> guard(WaitLock());
    event->state->signaled = signal ? 1 : 0;
    if (signal) NotifyWaiters();
    if (pulse) event->state->signaled = 0;
    return TRUE;
}

int ReleaseSharedMutex(HANDLE handle)
{
    std::shared_ptr<KernelObject> object = LookupHandle(handle);
    auto mutex = std::dynamic_pointer_cast<SharedMutex>(object);
    if (!mutex) return -1;
    std::shared_ptr<ThreadObject> self = CurrentThread();
    std::lock_guard<std::recursive_mutex> guard(WaitLock());
    if (mutex->state->ownerPid.load() != static_cast<uint32_t>(getpid()) ||
        mutex->state->ownerThread.load() != self->id) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--mutex->state->recursion == 0) {
        mutex->state->ownerThread = 0;
        mutex->state->ownerPid = 0;
        std::erase_if(self->ownedMutexes, [&](const auto& owned) { return owned.lock() == mutex; });
        NotifyWaiters();
    }
    return TRUE;
}

bool AbandonSharedMutex(const std::shared_ptr<KernelObject>& object, const ThreadObject& thread)
{
    auto mutex = std::dynamic_pointer_cast<SharedMutex>(object);
    if (!mutex) return false;
    if (mutex->state->ownerPid.load() == static_cast<uint32_t>(getpid()) &&
        mutex->state->ownerThread.load() == thread.id) {
        mutex->state->recursion = 0;
        mutex->state->abandoned = 1;
        mutex->state->ownerThread = 0;
        mutex->state->ownerPid = 0;
    }
    return true;
}

}  // namespace qvplat::kernel
