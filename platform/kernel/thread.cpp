#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "kernel.h"
#include "qvplat/settle.h"

namespace qvplat::kernel {
namespace {

using Holder = std::shared_ptr<ThreadObject>;

// Runs when a thread that used the kernel ends, after its C++ thread_local objects are gone:
// its mutexes become abandoned and its handle signalled.
void FinishThread(void* value)
{
    auto* holder = static_cast<Holder*>(value);
    {
        std::lock_guard<std::recursive_mutex> guard(WaitLock());
        ThreadObject& thread = **holder;
        // Whatever the thread reported to its starter was posted before: a test driver that no
        // longer sees it at work finds the report queued.
        if (settle::Driven()) settle::ThreadEnded(thread.id);
        thread.exited = true;
        AbandonMutexes(thread);
        NotifyWaiters();
    }
    delete holder;
}

pthread_key_t ThreadKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t created;
        pthread_key_create(&created, &FinishThread);
        return created;
    }();
    return key;
}

struct StartBlock {
    Holder thread;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    DWORD creator;
};

void* ThreadMain(void* argument)
{
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(argument));
    ThreadObject& thread = *block->thread;
    pthread_setspecific(ThreadKey(), new Holder(block->thread));
    // Known to a test driver before its starter learns its id: seen from the moment CreateThread
    // returns.
    if (settle::Driven()) settle::ThreadStarted(block->creator);
    {
        std::unique_lock<std::recursive_mutex> lock(WaitLock());
        thread.id = HostThreadId();
        WaitCondition().notify_all();
        while (thread.suspendCount > 0 && !thread.cancelled) WaitCondition().wait(lock);
        if (thread.cancelled) return nullptr;
        thread.started = true;
    }
    DWORD exitCode;
    try {
        exitCode = block->start(block->parameter);
    } catch (...) {
        // An exception never leaves a thread's routine: the thread ends with the error it stands
        // for as its exit code.
        exitCode = ErrorFromException();
    }
    std::lock_guard<std::recursive_mutex> guard(WaitLock());
    thread.exitCode = exitCode;
    return nullptr;
}

}  // namespace

std::shared_ptr<ThreadObject> CurrentThread()
{
    auto* holder = static_cast<Holder*>(pthread_getspecific(ThreadKey()));
    if (holder == nullptr) {
        auto thread = std::make_shared<ThreadObject>();
        thread->id = HostThreadId();
        thread->started = true;
        holder = new Holder(std::move(thread));
        pthread_setspecific(ThreadKey(), holder);
    }
    return *holder;
}

DWORD HostThreadId()
{
    static thread_local const DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
    return id;
}

}  // namespace qvplat::kernel

using namespace qvplat;
using qvplat::kernel::ThreadObject;

QVAPI HANDLE CreateThread(LPSECURITY_ATTRIBUTES /*attributes*/, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                          LPVOID parameter, DWORD flags, LPDWORD threadId)
try {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>();
    thread->suspendCount = (flags & CREATE_SUSPENDED) != 0 ? 1 : 0;
    auto* block = new kernel::StartBlock{thread, start, parameter, kernel::HostThreadId()};

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
        SIZE_T size = std::max<SIZE_T>(stackSize, PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attributes, (size + page - 1) / page * page);
    }
    pthread_t host;
    const int error = pthread_create(&host, &attributes, &kernel::ThreadMain, block);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The id is the host's, known once the thread runs; it waits for that before its routine.
    DWORD id;
    {
        std::unique_lock<std::recursive_mutex> lock(WaitLock());
        while (thread->id == 0) kernel::WaitCondition().wait(lock);
        id = thread->id;
    }
    HANDLE handle = NewHandle(thread);
    if (threadId != nullptr) *threadId = id;
    return handle;
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI DWORD ResumeThread(HANDLE handle)
{
    std::shared_ptr<ThreadObject> thread = LookupHandleAs<ThreadObject>(handle);
    if (!thread) return static_cast<DWORD>(-1);
    std::lock_guard<std::recursive_mutex> guard(WaitLock());
    const DWORD previous = thread->suspendCount;
    if (previous > 0 && --thread->suspendCount == 0) NotifyWaiters();
    return previous;
}

QVAPI void ExitThread(DWORD exitCode)
{
    {
        std::shared_ptr<ThreadObject> self = kernel::CurrentThread();
        std::lock_guard<std::recursive_mutex> guard(WaitLock());
        self->exitCode = exitCode;
    }
    pthread_exit(nullptr);
}

QVAPI BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    std::shared_ptr<ThreadObject> thread = LookupHandleAs<ThreadObject>(handle);
    if (!thread) return FALSE;
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> guard(WaitLock());
    *exitCode = thread->exited ? thread->exitCode : STILL_ACTIVE;
    return TRUE;
}

// Killing a running thread would leave its locks held and its memory leaked, so only the cases
// that are safe are done: the caller itself, a thread that never started, one already gone.
QVAPI BOOL TerminateThread(HANDLE handle, DWORD exitCode)
{
    std::shared_ptr<ThreadObject> thread = LookupHandleAs<ThreadObject>(handle);
    if (!thread) return FALSE;
    if (thread == kernel::CurrentThread()) ExitThread(exitCode);
    std::lock_guard<std::recursive_mutex> guard(WaitLock());
    if (thread->exited || thread->cancelled) return TRUE;
    if (!thread->started) {
        thread->cancelled = true;
        thread->exitCode = exitCode;
        NotifyWaiters();
        return TRUE;
    }
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

// One processor group holds every processor of the machine.
QVAPI DWORD GetActiveProcessorCount(WORD groupNumber)
{
    if (groupNumber != 0 && groupNumber != ALL_PROCESSOR_GROUPS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 1;
    return static_cast<DWORD>(std::max(CPU_COUNT(&allowed), 1));
}
