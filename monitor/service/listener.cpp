// The server end of the transport: a fixed set of listening pipe instances, one worker thread per
// connection, and a request callback that turns each request into a response.
#include <cstdlib>
#include <cstring>

#include "service_internal.h"

namespace {

// Caps instances and workers alike. It sizes the fixed handle arrays in the wait for a free worker
// slot and in the destroy call; with the stop event beside 63 workers such a wait holds 64
// handles, the most WaitForMultipleObjects takes.
constexpr DWORD kMaxSlots = 63;
// Milliseconds a worker sleeps between two looks at a connect that is still incomplete.
constexpr DWORD kIncompleteRetry = 100;

// A slot counts as listening while overlapped.hEvent is non-null; an empty one has a null event
// and INVALID_HANDLE_VALUE as its pipe. The OVERLAPPED must stay where it is while a connect is
// pending, since the system writes into it.
struct InstanceSlot {
    HANDLE pipe;
    OVERLAPPED overlapped;
};

// The parameter block of one worker thread. The worker frees it at its end; until then it holds
// the connection, so the OVERLAPPED of every transfer keeps one address. The listener pointer is
// only borrowed.
struct WorkerStart {
    JV_PIPE_LISTENER_INFO* listener;
    JV_PIPE_CLINENT_INFO connection;
};

}  // namespace

// Plain data made with calloc, so everything starts as zero. The stop event belongs to the caller
// and is never closed here. The instance and worker tables are used without a lock, by the thread
// in the wait procedure and, before and after it, by init and destroy.
struct JV_PIPE_LISTENER_INFO {
    WCHAR pipeName[MAX_PATH];
    DWORD bufferSize;
    DWORD defaultTimeout;
    DWORD instanceCount;
    DWORD workerCount;
    InstanceSlot* instances;
    HANDLE* workers;
    // Scratch space, filled anew on each pass of the wait procedure, with room for the stop event,
    // every instance and every worker.
    HANDLE* waitList;
    HANDLE stopEvent;
    JV_PIPE_REQUEST_CALLBACK callback;
    void* context;
    // The number of non-null entries in `workers`; both must change together, because the top-up
    // works from this count alone.
    DWORD activeWorkers;
    JV_REFCOUNT_ALLOC* heap;
    // The heap outlives the listener when its owner still hands blocks of it to an application.
    bool heapKept;
    PSECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES security;
};

namespace {

// Stores the code and gives the caller its false, so a failure can be reported and returned in one
// expression.
bool Fail(DWORD code)
{
    CjvSetLastError(code);
    return false;
}

// Flushes, disconnects and closes a connection; the slot is cleared whatever fails.
bool CloseConnection(HANDLE& pipe, OVERLAPPED& overlapped)
{
    bool ok = true;
    if (pipe != INVALID_HANDLE_VALUE && pipe != nullptr) {
        // The flush comes first because a disconnect discards whatever the client has not read
        // yet. A failed step only marks the result, and the later steps still run, so the handle
        // is not left open.
        if (!FlushFileBuffers(pipe)) ok = Fail(JVERR_SYSTEM_CALL);
        if (!DisconnectNamedPipe(pipe)) ok = Fail(JVERR_SYSTEM_CALL);
        if (!CloseHandle(pipe)) ok = Fail(JVERR_SYSTEM_CALL);
    }
    if (overlapped.hEvent != nullptr && !CloseHandle(overlapped.hEvent)) ok = Fail(JVERR_SYSTEM_CALL);
    pipe = INVALID_HANDLE_VALUE;
    std::memset(&overlapped, 0, sizeof(overlapped));
    return ok;
}

// Creates one pipe instance with its event and starts an overlapped connect on it. True means the
// event is or will be signalled once a client is there; on false the slot is empty again.
bool StartInstance(JV_PIPE_LISTENER_INFO* listener, InstanceSlot& slot)
{
    slot.pipe = CreateNamedPipeW(listener->pipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, listener->bufferSize, listener->bufferSize,
                                 listener->defaultTimeout, &listener->security);
    if (slot.pipe == INVALID_HANDLE_VALUE) return Fail(JVERR_CREATE_OBJECT);
    std::memset(&slot.overlapped, 0, sizeof(slot.overlapped));
    // Manual reset, so the event stays signalled until the wait procedure has dealt with the
    // connection, however many passes that takes.
    slot.overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (slot.overlapped.hEvent == nullptr) {
        CloseHandle(slot.pipe);
        slot.pipe = INVALID_HANDLE_VALUE;
        return Fail(JVERR_CREATE_OBJECT);
    }
    if (!ConnectNamedPipe(slot.pipe, &slot.overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) return true;
        if (error == ERROR_PIPE_CONNECTED) {
            // The client came between the creation of the pipe and the connect, so no operation is
            // pending that would signal the event. Without this the wait procedure would not
            // notice the client.
            SetEvent(slot.overlapped.hEvent);
            return true;
        }
    }
    // Reached for any other error, and also for a nonzero return, which an overlapped connect does
    // not give on success. The code is stored after the close, so it replaces any code the close
    // has left.
    CloseConnection(slot.pipe, slot.overlapped);
    return Fail(JVERR_SYSTEM_CALL);
}

// Keeps as many instances listening as there are workers free to serve them, up to instanceCount.
// With 4 workers, 2 instances and 3 workers busy, one worker is free, so one instance is wanted.
// Surplus instances are left alone.
bool TopUpInstances(JV_PIPE_LISTENER_INFO* listener)
{
    // Also keeps the unsigned subtraction below from wrapping.
    if (listener->activeWorkers >= listener->workerCount) return true;
    const DWORD freeWorkers = listener->workerCount - listener->activeWorkers;
    const DWORD wanted = freeWorkers < listener->instanceCount ? freeWorkers : listener->instanceCount;
    DWORD occupied = 0;
    for (DWORD i = 0; i < listener->instanceCount; ++i)
        if (listener->instances[i].overlapped.hEvent != nullptr) ++occupied;
    for (DWORD i = 0; i < listener->instanceCount && occupied < wanted; ++i) {
        if (listener->instances[i].overlapped.hEvent != nullptr) continue;
        if (!StartInstance(listener, listener->instances[i])) return false;
        ++occupied;
    }
    return true;
}

// Waits for an overlapped transfer; the stop event cancels it (and waits for the cancel to land,
// since the transfer writes into this thread's buffers).
DWORD AwaitTransfer(JV_PIPE_LISTENER_INFO* listener, JV_PIPE_CLINENT_INFO& connection, DWORD* transferred,
                    DWORD failure)
{
    // The stop event comes first because the wait reports the lowest signalled index, so a stop
    // wins over a transfer that ended at the same moment.
    HANDLE waits[2] = {listener->stopEvent, connection.overlapped.hEvent};
    const DWORD result = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) {
        CancelIo(connection.pipe);
        GetOverlappedResult(connection.pipe, &connection.overlapped, transferred, TRUE);
        return JVERR_STOPPING;
    }
    if (result != WAIT_OBJECT_0 + 1) return failure;
    if (GetOverlappedResult(connection.pipe, &connection.overlapped, transferred, FALSE)) return 0;
    // A message longer than the buffer is passed on under its own code, so that ReadRequest can
    // tell it from a broken pipe.
    return GetLastError() == ERROR_MORE_DATA ? ERROR_MORE_DATA : failure;
}

// Reads one request into `buffer`. A request longer than the buffer is handed on cut to the
// buffer, and its rest read off so that the next request starts in step.
DWORD ReadRequest(JV_PIPE_LISTENER_INFO* listener, JV_PIPE_CLINENT_INFO& connection, BYTE* buffer, DWORD* length)
{
    *length = 0;
    DWORD code = 0;
    if (!ReadFile(connection.pipe, buffer, listener->bufferSize, length, &connection.overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) code = AwaitTransfer(listener, connection, length, JVERR_PIPE_READ);
        else code = error == ERROR_MORE_DATA ? ERROR_MORE_DATA : JVERR_PIPE_READ;
    }
    if (code == ERROR_MORE_DATA) {
        BYTE rest[512];
        DWORD ignored = 0;
        while (!ReadFile(connection.pipe, rest, sizeof(rest), &ignored, nullptr) && GetLastError() == ERROR_MORE_DATA) {
        }
        // A cut request counts as a good one. With a 64-byte buffer a request of 200 bytes reaches
        // the callback as 64.
        code = 0;
    }
    // An empty message is treated as a failed read, which ends the connection; the callback
    // therefore gets at least one byte.
    if (code == 0 && *length == 0) code = JVERR_PIPE_READ;
    return code;
}

// Sends one response as one message. A count that differs from `length` is a failure; a stop keeps
// its own code, so the worker can record why it ended.
DWORD WriteResponse(JV_PIPE_LISTENER_INFO* listener, JV_PIPE_CLINENT_INFO& connection, BYTE* response, DWORD length)
{
    DWORD written = 0;
    if (WriteFile(connection.pipe, response, length, &written, &connection.overlapped))
        return written == length ? 0 : JVERR_PIPE_WRITE;
    if (GetLastError() != ERROR_IO_PENDING) return JVERR_PIPE_WRITE;
    const DWORD code = AwaitTransfer(listener, connection, &written, JVERR_PIPE_WRITE);
    if (code != 0) return code == JVERR_STOPPING ? code : JVERR_PIPE_WRITE;
    return written == length ? 0 : JVERR_PIPE_WRITE;
}

// Serves one connection from connect to close: read, callback, write, again and again until a step
// fails, the callback returns 0 or the stop event is set. The thread's exit code is 0 in every
// case; the reason is left as its last error.
DWORD WINAPI Worker(LPVOID parameter)
{
    auto* start = static_cast<WorkerStart*>(parameter);
    JV_PIPE_LISTENER_INFO* listener = start->listener;
    JV_PIPE_CLINENT_INFO& connection = start->connection;
    // The code must start at 0, because a failing callback is given JVERR_UNKNOWN only when it has
    // set no code itself.
    CjvSetLastError(0);
    DWORD transferred = 0;
    bool connected = false;
    for (;;) {
        if (GetOverlappedResult(connection.pipe, &connection.overlapped, &transferred, FALSE)) {
            connected = true;
            break;
        }
        // A client that came before the connect started leaves no result to collect.
        if (GetLastError() == ERROR_PIPE_CONNECTED) {
            connected = true;
            break;
        }
        if (GetLastError() != ERROR_IO_INCOMPLETE) break;
        Sleep(kIncompleteRetry);
    }
    if (!connected) CjvSetLastError(JVERR_SYSTEM_CALL);
    // One block holds both directions: the request in the first half, the response in the second.
    // With bufferSize 64 the block is 128 bytes and the response starts at byte 64.
    BYTE* block = connected ? static_cast<BYTE*>(CjvRefCountHeapAlloc(listener->heap, 2 * listener->bufferSize))
                            : nullptr;
    if (connected && block == nullptr) CjvSetLastError(JVERR_NO_MEMORY);
    // A null block stands both for a connect that failed and for memory that ran out, so either
    // one goes straight to the cleanup.
    while (block != nullptr) {
        DWORD length = 0;
        DWORD code = ReadRequest(listener, connection, block, &length);
        if (code != 0) {
            CjvSetLastError(code);
            break;
        }
        BYTE* response = block + listener->bufferSize;
        DWORD responseLength = 0;
        // Returning 0 ends this connection without an answer. The stop event is handed over so
        // that a callback that takes long can watch it.
        if (!listener->callback(&connection, block, length, response, listener->bufferSize, &responseLength,
                                listener->context, listener->stopEvent)) {
            if (RtjvGetLastError() == 0) CjvSetLastError(JVERR_UNKNOWN);
            break;
        }
        // The count comes from the callback; the cap keeps the write within the second half of the
        // block.
        if (responseLength > listener->bufferSize) responseLength = listener->bufferSize;
        code = WriteResponse(listener, connection, response, responseLength);
        if (code != 0) {
            CjvSetLastError(code);
            break;
        }
        // A message object may still hold the old block; it keeps it alive by its own reference.
        CjvRefCountHeapFree(listener->heap, block);
        block = static_cast<BYTE*>(CjvRefCountHeapAlloc(listener->heap, 2 * listener->bufferSize));
        if (block == nullptr) CjvSetLastError(JVERR_NO_MEMORY);
    }
    // The connection lies inside `start`, so it must be closed before that is freed.
    CloseConnection(connection.pipe, connection.overlapped);
    CjvRefCountHeapFree(listener->heap, block);
    free(start);
    CjvFreeTlsThread();
    return 0;
}

// A worker ended: its slot is freed and the instances topped up.
bool CollectWorker(JV_PIPE_LISTENER_INFO* listener, HANDLE ended)
{
    // Looks the handle up in the table instead of taking an index, because the callers hold
    // positions in their own wait arrays, which leave out empty slots.
    HANDLE* slot = nullptr;
    for (DWORD i = 0; i < listener->workerCount; ++i)
        if (listener->workers[i] == ended) slot = &listener->workers[i];
    if (slot == nullptr) return Fail(JVERR_UNKNOWN);
    DWORD exitCode = 0;
    if (!GetExitCodeThread(ended, &exitCode) || !CloseHandle(ended)) return Fail(JVERR_SYSTEM_CALL);
    *slot = nullptr;
    // Lowered before the top-up, which would otherwise still count this worker as busy and might
    // open no instance for the slot just freed.
    --listener->activeWorkers;
    return TopUpInstances(listener);
}

// Releases memory only. Pipes, events and thread handles must be closed before, and no worker may
// still be running, since workers use the heap and the listener itself.
void FreeListener(JV_PIPE_LISTENER_INFO* listener)
{
    free(listener->descriptor);
    if (!listener->heapKept) CjvRefCountHeapDestroy(listener->heap);
    free(listener->instances);
    free(listener->workers);
    free(listener->waitList);
    free(listener);
}

}  // namespace

// Returns a listener whose instances are already open for clients, or null with the last error
// set. Connections are picked up only once CjvPipeListenerWaitProc runs.
JV_PIPE_LISTENER_INFO* CjvPipeListenerInit(const WCHAR* pipePath, DWORD bufferSize, DWORD instances, DWORD workers,
                                           DWORD defaultTimeout, HANDLE stopEvent, JV_PIPE_REQUEST_CALLBACK callback,
                                           void* context)
{
    if (instances > kMaxSlots) instances = kMaxSlots;
    if (workers > kMaxSlots) workers = kMaxSlots;
    auto* listener = static_cast<JV_PIPE_LISTENER_INFO*>(calloc(1, sizeof(JV_PIPE_LISTENER_INFO)));
    if (listener == nullptr) {
        CjvSetLastError(JVERR_NO_MEMORY);
        return nullptr;
    }
    JvCopyString(listener->pipeName, MAX_PATH, pipePath);
    listener->bufferSize = bufferSize;
    listener->defaultTimeout = defaultTimeout;
    listener->instanceCount = instances;
    listener->workerCount = workers;
    listener->stopEvent = stopEvent;
    listener->callback = callback;
    listener->context = context;
    listener->descriptor = JvBuildPipeSecurity();
    listener->security = {sizeof(SECURITY_ATTRIBUTES), listener->descriptor, FALSE};
    listener->heap = CjvRefCountHeapInit();
    // The extra element keeps a count of 0 from asking calloc for nothing, which may return null
    // and would then pass for a lack of memory.
    listener->instances = static_cast<InstanceSlot*>(calloc(instances + 1, sizeof(InstanceSlot)));
    listener->workers = static_cast<HANDLE*>(calloc(workers + 1, sizeof(HANDLE)));
    listener->waitList = static_cast<HANDLE*>(calloc(1 + instances + workers, sizeof(HANDLE)));
    if (listener->descriptor == nullptr || listener->heap == nullptr || listener->instances == nullptr ||
        listener->workers == nullptr || listener->waitList == nullptr) {
        FreeListener(listener);
        CjvSetLastError(JVERR_NO_MEMORY);
        return nullptr;
    }
    // All slots are marked empty before the first is started. If a start fails halfway, the
    // destroy call can then skip the slots that were not reached.
    for (DWORD i = 0; i < instances; ++i) listener->instances[i].pipe = INVALID_HANDLE_VALUE;
    for (DWORD i = 0; i < instances; ++i) {
        if (!StartInstance(listener, listener->instances[i])) {
            // Saved first, because the destroy call may store a code of its own. With no workers
            // yet it neither sets the caller's stop event nor waits.
            const DWORD code = RtjvGetLastError();
            CjvPipeListenerDestroy(listener, 0);
            CjvSetLastError(code);
            return nullptr;
        }
    }
    return listener;
}

// Runs on the caller's thread until the stop event is set (1) or something fails (0, with the last
// error set). It does not wait for the workers; that is left to CjvPipeListenerDestroy.
int CjvPipeListenerWaitProc(JV_PIPE_LISTENER_INFO* listener)
{
    for (;;) {
        DWORD count = 0;
        listener->waitList[count++] = listener->stopEvent;
        // The list is laid out as stop event, listening instances, running workers, and the two
        // bounds tell them apart. With 2 instances listening and 1 worker running, firstInstance
        // is 1, firstWorker 3 and count 4, so index 3 is the worker.
        const DWORD firstInstance = count;
        for (DWORD i = 0; i < listener->instanceCount; ++i)
            if (listener->instances[i].overlapped.hEvent != nullptr)
                listener->waitList[count++] = listener->instances[i].overlapped.hEvent;
        const DWORD firstWorker = count;
        for (DWORD i = 0; i < listener->workerCount; ++i)
            if (listener->workers[i] != nullptr) listener->waitList[count++] = listener->workers[i];

        const DWORD result = WaitForMultipleObjects(count, listener->waitList, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0) return 1;
        const DWORD index = result - WAIT_OBJECT_0;
        if (result >= WAIT_OBJECT_0 + firstInstance && index < firstWorker) {
            HANDLE signalled = listener->waitList[index];
            InstanceSlot* slot = nullptr;
            for (DWORD i = 0; i < listener->instanceCount; ++i)
                if (listener->instances[i].overlapped.hEvent == signalled) slot = &listener->instances[i];
            HANDLE* freeWorker = nullptr;
            for (DWORD i = 0; i < listener->workerCount && freeWorker == nullptr; ++i)
                if (listener->workers[i] == nullptr) freeWorker = &listener->workers[i];
            if (slot == nullptr) return Fail(JVERR_UNKNOWN), 0;
            // Every worker slot taken (a connection came in on the second listening instance
            // just as the last worker started): it waits until a worker ends.
            if (freeWorker == nullptr) {
                HANDLE waits[1 + kMaxSlots] = {listener->stopEvent};
                DWORD waitCount = 1;
                for (DWORD i = 0; i < listener->workerCount; ++i)
                    if (listener->workers[i] != nullptr) waits[waitCount++] = listener->workers[i];
                const DWORD ended = WaitForMultipleObjects(waitCount, waits, FALSE, INFINITE);
                if (ended == WAIT_OBJECT_0) return 1;
                if (ended >= WAIT_OBJECT_0 + waitCount || !CollectWorker(listener, waits[ended - WAIT_OBJECT_0]))
                    return 0;
                // The connection's event is manual reset and still signalled, so the next pass
                // finds the same connection again, now with a worker slot free.
                continue;
            }
            auto* start = static_cast<WorkerStart*>(calloc(1, sizeof(WorkerStart)));
            if (start == nullptr) return Fail(JVERR_NO_MEMORY), 0;
            start->listener = listener;
            start->connection.pipe = slot->pipe;
            start->connection.overlapped = slot->overlapped;
            // Pipe and event now belong to the worker. Clearing the slot lets the top-up use it
            // again and keeps the destroy call from closing handles the worker still uses.
            slot->pipe = INVALID_HANDLE_VALUE;
            std::memset(&slot->overlapped, 0, sizeof(slot->overlapped));
            HANDLE thread = CreateThread(nullptr, 0, Worker, start, 0, nullptr);
            if (thread == nullptr) {
                // The slot has given up the connection and no worker took it over, so it has to be
                // closed here.
                CloseConnection(start->connection.pipe, start->connection.overlapped);
                free(start);
                return Fail(JVERR_CREATE_OBJECT), 0;
            }
            *freeWorker = thread;
            // Raised before the top-up, so that it opens an instance only if another worker is
            // still free.
            ++listener->activeWorkers;
            if (!TopUpInstances(listener)) return 0;
            continue;
        }
        if (result >= WAIT_OBJECT_0 + firstWorker && index < count) {
            if (!CollectWorker(listener, listener->waitList[index])) return 0;
            continue;
        }
        return Fail(JVERR_SYSTEM_CALL), 0;
    }
}

// The wait procedure must have returned before this is called. Returns 1 for null. If the workers
// do not end within the given time it returns 0 and leaves the listener whole, so that the call
// can be made again.
int CjvPipeListenerDestroy(JV_PIPE_LISTENER_INFO* listener, DWORD milliseconds)
{
    if (listener == nullptr) return 1;
    HANDLE running[kMaxSlots];
    DWORD count = 0;
    for (DWORD i = 0; i < listener->workerCount; ++i)
        if (listener->workers[i] != nullptr) running[count++] = listener->workers[i];
    if (count > 0) {
        if (!SetEvent(listener->stopEvent)) return Fail(JVERR_SYSTEM_CALL), 0;
        // Waits for all of them: a single worker still running would go on using the listener's
        // heap and buffers.
        if (WaitForMultipleObjects(count, running, TRUE, milliseconds) != WAIT_OBJECT_0)
            return Fail(JVERR_SYSTEM_CALL), 0;
    }
    // From here on the listener is freed whatever fails; a 0 then only reports a handle that did
    // not close properly.
    int result = 1;
    for (DWORD i = 0; i < listener->instanceCount; ++i) {
        InstanceSlot& slot = listener->instances[i];
        if (slot.overlapped.hEvent == nullptr && slot.pipe == INVALID_HANDLE_VALUE) continue;
        // A pending connect writes into the slot's block: end it before the block goes.
        if (slot.pipe != INVALID_HANDLE_VALUE) CancelIo(slot.pipe);
        if (!CloseConnection(slot.pipe, slot.overlapped)) result = 0;
    }
    for (DWORD i = 0; i < listener->workerCount; ++i) {
        if (listener->workers[i] != nullptr && !CloseHandle(listener->workers[i])) {
            CjvSetLastError(JVERR_SYSTEM_CALL);
            result = 0;
        }
        listener->workers[i] = nullptr;
    }
    FreeListener(listener);
    return result;
}

// The heap still belongs to the listener, unless JvListenerKeepHeap has been called.
JV_REFCOUNT_ALLOC* JvListenerHeap(JV_PIPE_LISTENER_INFO* listener) { return listener->heap; }

// Fetch the heap with JvListenerHeap before the listener is destroyed: afterwards the caller holds
// the only way to it and must destroy it.
void JvListenerKeepHeap(JV_PIPE_LISTENER_INFO* listener) { listener->heapKept = true; }
