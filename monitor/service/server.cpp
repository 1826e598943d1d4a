// Message servers: a process registers a server name with the monitor service, listens on the
// pipe the service assigns, and hands every message to the application; also the server
// procedure call and the entries this build does not support.
#include <cstdlib>
#include <cstring>

#include "service_internal.h"

namespace {

// Runs the receiving side of messaging. RtjvInitServerW asks the service for a pipe name, opens a
// listener on it and starts a thread for the listener's wait procedure. Dispatch then turns a
// valid request into a RtjvMessage and starts a thread that calls the callback or sends to the
// window. For a sent message it waits until the application answers or closes it; for a posted one
// it returns at once. Messages hold references to the request block and the server, so the
// application must close every message it gets, even after RtjvCloseServer.
constexpr DWORD kServerHeadTag = 0x12341001;
constexpr DWORD kServerTailTag = 0x12341002;
constexpr DWORD kMessageHeadTag = 0x12341003;
constexpr DWORD kMessageTailTag = 0x12341004;
// Room for one header and the largest payload in a single request.
constexpr DWORD kListenerBuffer = sizeof(JV_MSG_HEADER) + JV_MAX_MESSAGE;
constexpr DWORD kListenerInstances = 2;
constexpr DWORD kListenerWorkers = 8;
constexpr DWORD kListenerTimeout = 10000;
// Milliseconds RtjvCloseServer gives the listener thread to end; past that, the listener and the
// server stay allocated.
constexpr DWORD kWaitThreadStop = 10000;
constexpr DWORD kWorkerStop = 5000;
constexpr DWORD kServerProcAnswer = 5678;
// The mode of a new server; until a setter changes it, Dispatch answers JVERR_NO_CALLBACK.
[[maybe_unused]] constexpr DWORD kModeNone = 0;
constexpr DWORD kModeCallback = 1;
constexpr DWORD kModeWindow = 2;
constexpr UINT kSendTimeoutNotIfNotHung = 0x0008;  // SMTO_NOTIMEOUTIFNOTHUNG

}  // namespace

// The handle given to the application. The tags and the size let the exported calls refuse a wrong
// pointer, and the lock covers the callback settings, which the setters write and Dispatch reads.
struct RtjvServer {
    DWORD headTag;
    DWORD size;
    WCHAR name[JV_SERVER_NAME_CHARS];
    DWORD callbackMode;
    RTJV_MESSAGE_CALLBACK callback;
    ULONG_PTR callbackValue;
    UINT windowMessage;
    HWND window;
    WCHAR pipeName[MAX_PATH];
    JV_PIPE_LISTENER_INFO* listener;
    HANDLE stopEvent;
    HANDLE waitThread;
    CRITICAL_SECTION lock;
    DWORD lockInitialised;
    // Messages live in the listener's heap. The server holds one reference and every message
    // handed to the application one more: the heap and the server go with the last of them, so a
    // message still being answered when the server closes is never freed under its thread.
    JV_REFCOUNT_ALLOC* heap;
    // Starts at 1 for the open server. With one message held it is 2: closing the server brings it
    // to 1, and closing the message brings it to 0 and frees everything.
    LONG volatile references;
    DWORD tailTag;
};

// Holds pointers, not copies: payload lies in the request block and replyBuffer in the listener's
// response block. For a posted message replyBuffer stays null, which is how RtjvResponseMessage
// knows that no answer can go back.
struct RtjvMessage {
    DWORD headTag;
    DWORD size;
    RtjvServer* server;
    ULONG_PTR callbackValue;
    BYTE* payload;
    DWORD payloadLength;
    BYTE* replyBuffer;
    DWORD replyCapacity;
    DWORD replyLength;
    BYTE* requestBlock;
    // A second handle to the event Dispatch waits on. It belongs to the application's side and is
    // closed by RtjvCloseMessage, so either side may finish first.
    HANDLE doneEvent;
    void* reserved;
    DWORD tailTag;
};

namespace {

JV_REFCOUNT_ALLOC* Heap(RtjvServer* server) { return server->heap; }

// Drops one reference; the last one takes the heap, the stop event and the lock along with the
// server. The listener's workers use all of these, so RtjvCloseServer gives up its reference only
// once the listener is destroyed.
void ReleaseServer(RtjvServer* server)
{
    if (InterlockedDecrement(&server->references) != 0) return;
    CjvRefCountHeapDestroy(server->heap);
    CloseHandle(server->stopEvent);
    DeleteCriticalSection(&server->lock);
    server->headTag = 0;
    free(server);
}

// Reads through the pointer, so it tells a wrong kind of handle from a server; both tags and the
// size must match.
bool ValidServer(const RtjvServer* server)
{
    return server != nullptr && server->headTag == kServerHeadTag && server->tailTag == kServerTailTag &&
           server->size == sizeof(RtjvServer);
}

bool ValidMessage(const RtjvMessage* message)
{
    return message != nullptr && message->headTag == kMessageHeadTag && message->tailTag == kMessageTailTag &&
           message->size == sizeof(RtjvMessage);
}

// Records the error and yields FALSE, so callers can fail in one statement; those that return a
// handle append ", nullptr".
BOOL Fail(DWORD code)
{
    CjvSetLastError(code);
    return FALSE;
}

// Builds a registration-type request of this process and user.
bool BuildRequest(JV_MSG_HEADER& header, DWORD type, const WCHAR* name)
{
    CjvInitMsgHeader(&header);
    header.type = type;
    header.processId = GetCurrentProcessId();
    JvCopyString(header.serverName, JV_SERVER_NAME_CHARS, name);
    WCHAR user[MAX_PATH] = {};
    if (!JvUserName(user)) return Fail(JVERR_USER_NAME);
    JvCopyString(header.userName, MAX_PATH, user);
    return true;
}

// Sends a request on a new connection to this computer's service and reads its 536-byte
// response; `badResponse` is the code for a response of the wrong size or form.
bool CallService(const JV_MSG_HEADER& request, JV_SERVER_REGISTER_RESPONSE& response, DWORD badResponse)
{
    HANDLE pipe = CjvConnectToServer(nullptr, kJvBuild.servicePipeName);
    if (pipe == INVALID_HANDLE_VALUE) return false;
    DWORD received = 0;
    bool ok = JvExchange(pipe, nullptr, reinterpret_cast<const BYTE*>(&request), sizeof(request),
                         reinterpret_cast<BYTE*>(&response), sizeof(response), &received);
    // The size must match exactly before the header is looked at. The status inside is left to the
    // caller, since CjvCallServerProcEx uses that field for a result. A failed exchange skips this
    // test, so badResponse does not replace the error reported there.
    if (ok && (received != sizeof(response) || !CjvCheckMsgResponseHeader(&response))) ok = Fail(badResponse);
    // A failed close turns even a good exchange into a failure.
    if (pipe != INVALID_HANDLE_VALUE && !CloseHandle(pipe)) ok = Fail(JVERR_PIPE_CLOSE);
    return ok;
}

// Stays in the listener's wait procedure while the server is open; RtjvCloseServer sets the stop
// event and then waits for this thread.
DWORD WINAPI ListenerThread(LPVOID parameter)
{
    CjvPipeListenerWaitProc(static_cast<RtjvServer*>(parameter)->listener);
    return JvThreadExit();
}

// What a message's thread needs, copied at arrival: a posted message's thread may run after its
// server was closed and freed.
struct DeliveryStart {
    RtjvServer* server;
    RtjvMessage* message;
    RTJV_MESSAGE_CALLBACK callback;
    HWND window;
    UINT windowMessage;
};

DWORD WINAPI CallbackThread(LPVOID parameter)
{
    // The block belongs to this thread once CreateThread has succeeded, so it is copied to the
    // stack and freed here.
    const DeliveryStart start = *static_cast<DeliveryStart*>(parameter);
    free(parameter);
    CjvSetLastError(0);
    RtjvMessage* message = start.message;
    // The message is not closed when the callback returns. The application calls RtjvCloseMessage
    // then or later, from whichever thread it likes, and the payload stays readable until it does.
    start.callback(start.server, message, message->callbackValue, message->payload, message->payloadLength);
    return JvThreadExit();
}

using SendMessageTimeoutProc = LONG_PTR (*)(HWND, UINT, ULONG_PTR, LONG_PTR, UINT, UINT, ULONG_PTR*);

DWORD WINAPI WindowThread(LPVOID parameter)
{
    const DeliveryStart start = *static_cast<DeliveryStart*>(parameter);
    free(parameter);
    CjvSetLastError(0);
    RtjvMessage* message = start.message;
    // Lives on this thread's stack, so the window procedure may use the record only while it
    // handles the message; the RtjvMessage it names lasts until closed.
    RTJV_WINDOW_MESSAGE record = {message, message->payload, message->payloadLength};
    // Bound at run time: the window system is one of the platform's modules.
    static const auto send = reinterpret_cast<SendMessageTimeoutProc>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(u"user32.dll"), "SendMessageTimeoutW")));
    if (send != nullptr) {
        ULONG_PTR result = 0;
        // The window gets the record's size as wParam and its address as lParam.
        send(start.window, start.windowMessage, sizeof(record), reinterpret_cast<LONG_PTR>(&record),
             kSendTimeoutNotIfNotHung, 0, &result);
    } else {
        CjvSetLastError(JVERR_SYSTEM_CALL);
    }
    return JvThreadExit();
}

// The listener's request callback: one message from the service to this server.
int WINAPI Dispatch(JV_PIPE_CLINENT_INFO* /*connection*/, BYTE* request, DWORD requestLength, BYTE* response,
                    DWORD responseCapacity, DWORD* responseLength, void* context, HANDLE stopEvent)
{
    auto* server = static_cast<RtjvServer*>(context);
    auto* header = reinterpret_cast<JV_MSG_HEADER*>(request);
    // The length is tested first, so the header is read only when a whole one has arrived. This
    // path returns 0 because no answer was formed; the later failures return 1 and carry their
    // code in the answer's status.
    if (requestLength < sizeof(JV_MSG_HEADER) || !CjvCheckMsgHeader(header) ||
        responseCapacity < sizeof(JV_SERVER_REGISTER_RESPONSE)) {
        CjvSetLastError(JVERR_BAD_HEADER);
        return 0;
    }
    auto* answer = reinterpret_cast<JV_SERVER_REGISTER_RESPONSE*>(response);
    CjvInitMsgResponseHeader(answer);
    *responseLength = sizeof(JV_SERVER_REGISTER_RESPONSE);
    const bool posted = header->postFlag != 0;

    // Held to the end, including the wait for an answer. Sent messages to one server are therefore
    // handled one at a time, and a setter called meanwhile blocks until the wait is over.
    EnterCriticalSection(&server->lock);
    if (server->callbackMode != kModeCallback && server->callbackMode != kModeWindow) {
        answer->status = JVERR_NO_CALLBACK;
        LeaveCriticalSection(&server->lock);
        return 1;
    }
    JV_REFCOUNT_ALLOC* heap = Heap(server);
    auto* message = static_cast<RtjvMessage*>(CjvRefCountHeapAlloc(heap, sizeof(RtjvMessage)));
    HANDLE dispatcherEvent = nullptr;
    if (message != nullptr) {
        std::memset(message, 0, sizeof(*message));
        message->headTag = kMessageHeadTag;
        message->size = sizeof(RtjvMessage);
        message->tailTag = kMessageTailTag;
        message->server = server;
        message->callbackValue = server->callbackValue;
        // Points into the request block, which is why that block gets a reference of its own
        // below. A bare header gives a payload length of 0.
        message->payload = request + sizeof(JV_MSG_HEADER);
        message->payloadLength = requestLength - sizeof(JV_MSG_HEADER);
        message->requestBlock = request;
        if (!posted) {
            message->replyBuffer = response + sizeof(JV_SERVER_REGISTER_RESPONSE);
            // The smaller of two limits applies: what fits behind the response header, and what
            // the sender offered. With 16 bytes offered, an answer of 17 is refused in
            // RtjvResponseMessage.
            message->replyCapacity = responseCapacity - sizeof(JV_SERVER_REGISTER_RESPONSE);
            // The sender takes no more than it said it would.
            if (header->replyCapacity < message->replyCapacity) message->replyCapacity = header->replyCapacity;
        }
        // Manual reset, so it stays signalled after the wait below. RtjvResponseMessage polls it
        // to refuse a second answer; an auto-reset event would be cleared by the wait and let that
        // answer through.
        dispatcherEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    if (message == nullptr || dispatcherEvent == nullptr ||
        !DuplicateHandle(GetCurrentProcess(), dispatcherEvent, GetCurrentProcess(), &message->doneEvent, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        if (dispatcherEvent != nullptr) CloseHandle(dispatcherEvent);
        CjvRefCountHeapFree(heap, message);
        answer->status = JVERR_CREATE_OBJECT;
        LeaveCriticalSection(&server->lock);
        return 1;
    }
    // One reference to the message and one to the request block for the application.
    CjvRefCountHeapAddRef(heap, request);
    CjvRefCountHeapAddRef(heap, message);
    // Counted before the thread starts: its close may come before CreateThread returns.
    InterlockedIncrement(&server->references);
    auto* start = static_cast<DeliveryStart*>(malloc(sizeof(DeliveryStart)));
    HANDLE thread = nullptr;
    if (start != nullptr) {
        *start = {server, message, server->callback, server->window, server->windowMessage};
        // The mode is read under the same lock as the values copied just above, so the thread
        // procedure fits them.
        thread = CreateThread(nullptr, 0, server->callbackMode == kModeCallback ? CallbackThread : WindowThread, start,
                              0, nullptr);
        if (thread == nullptr) free(start);
    }
    if (thread == nullptr) {
        InterlockedDecrement(&server->references);
        CloseHandle(message->doneEvent);
        CloseHandle(dispatcherEvent);
        // Undoes the references in kind: the request loses only the one added above, as the
        // listener still has its own, while the message loses both the allocation's and the
        // application's.
        CjvRefCountHeapFree(heap, request);
        CjvRefCountHeapFree(heap, message);
        CjvRefCountHeapFree(heap, message);
        answer->status = JVERR_CREATE_OBJECT;
        LeaveCriticalSection(&server->lock);
        return 1;
    }
    if (!posted) {
        // Without the flag there is no time limit, and only an answer, a closed message or the
        // server's stop ends the wait.
        const DWORD timeout =
            (header->flags & JV_SESSION_FLAG_HONOUR_TIMEOUT) != 0 ? header->timeout : static_cast<DWORD>(INFINITE);
        // If both are signalled the lower index is reported, so a stop wins over an answer that
        // came at the same moment.
        HANDLE waits[2] = {stopEvent, dispatcherEvent};
        switch (WaitForMultipleObjects(2, waits, FALSE, timeout)) {
        case WAIT_OBJECT_0:
            answer->status = JVERR_STOPPING;
            break;
        case WAIT_TIMEOUT:
            answer->status = JVERR_TIMEOUT;
            break;
        // Answered or merely closed. A message closed without an answer has replyLength 0, so the
        // sender gets a bare header with status 0; the answer "yes" makes the response 3 bytes
        // longer than the header.
        case WAIT_OBJECT_0 + 1:
            *responseLength = sizeof(JV_SERVER_REGISTER_RESPONSE) + message->replyLength;
            break;
        default:
            answer->status = JVERR_SYSTEM_CALL;
            break;
        }
    }
    // Gives up only this function's share. The application's event handle and message reference
    // remain, and closing the thread handle does not stop the thread.
    CloseHandle(dispatcherEvent);
    CjvRefCountHeapFree(heap, message);
    CloseHandle(thread);
    LeaveCriticalSection(&server->lock);
    return 1;
}

}  // namespace

EXTERN_C DLLEXPORT RtjvServer* WINAPI RtjvInitServerW(const WCHAR* serverName)
{
    if (!JvBeginCall()) return nullptr;
    // One place is kept for the terminator: a name of 64 characters is accepted and one of 65 is
    // refused.
    if (serverName == nullptr || serverName[0] == 0 || qv_wcslen(serverName) > JV_SERVER_NAME_CHARS - 1)
        return Fail(JVERR_BAD_SERVER_NAME), nullptr;
    // Cleared memory matters for the cleanup below, which tells from a null stopEvent that there
    // is no event to close.
    auto* server = static_cast<RtjvServer*>(calloc(1, sizeof(RtjvServer)));
    if (server == nullptr) return Fail(JVERR_NO_MEMORY), nullptr;
    server->headTag = kServerHeadTag;
    server->size = sizeof(RtjvServer);
    server->tailTag = kServerTailTag;
    InitializeCriticalSection(&server->lock);
    server->lockInitialised = 1;
    JvCopyString(server->name, JV_SERVER_NAME_CHARS, serverName);

    JV_MSG_HEADER request;
    JV_SERVER_REGISTER_RESPONSE response;
    bool ok = BuildRequest(request, JV_MSG_REGISTER_SERVER, server->name) &&
              CallService(request, response, JVERR_BAD_RESPONSE);
    // A well-formed response can still be a refusal; its status then becomes the caller's last
    // error.
    if (ok && response.status != 0) ok = Fail(response.status);
    if (ok) {
        JvCopyString(server->pipeName, MAX_PATH, response.pipeName, MAX_PATH - 1);
        server->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (server->stopEvent == nullptr) ok = Fail(JVERR_CREATE_OBJECT);
    }
    if (ok) {
        WCHAR path[MAX_PATH] = {};
        qv_swprintf(path, MAX_PATH, u"\\\\.\\pipe\\%s", server->pipeName);
        server->listener = CjvPipeListenerInit(path, kListenerBuffer, kListenerInstances, kListenerWorkers,
                                               kListenerTimeout, server->stopEvent, Dispatch, server);
        ok = server->listener != nullptr;
        if (ok) {
            // Set before the listener thread exists, because Dispatch takes memory from the heap
            // and raises the count. The heap is kept apart from the listener's lifetime for
            // messages still held after the listener is gone.
            server->heap = JvListenerHeap(server->listener);
            server->references = 1;
            JvListenerKeepHeap(server->listener);
        }
    }
    if (ok) {
        server->waitThread = CreateThread(nullptr, 0, ListenerThread, server, 0, nullptr);
        if (server->waitThread == nullptr) ok = Fail(JVERR_CREATE_OBJECT);
    }
    if (!ok) {
        // The listener goes first, since it works with the heap, the stop event and, through
        // Dispatch, the server itself.
        CjvPipeListenerDestroy(server->listener, 0);
        CjvRefCountHeapDestroy(server->heap);
        if (server->stopEvent != nullptr) CloseHandle(server->stopEvent);
        DeleteCriticalSection(&server->lock);
        free(server);
        return nullptr;
    }
    CjvSetLastError(0);
    return server;
}

// Converts the name and forwards it. The library is initialised here because the conversion runs
// before RtjvInitServerW makes its own opening call; the wide name can be freed afterwards, as the
// server keeps a copy.
EXTERN_C DLLEXPORT RtjvServer* WINAPI RtjvInitServerA(const char* serverName)
{
    if (!CjvInitLibrary()) return nullptr;
    WCHAR* wide = CjvA2W(serverName);
    if (wide == nullptr) return nullptr;
    RtjvServer* server = RtjvInitServerW(wide);
    free(wide);
    return server;
}

EXTERN_C DLLEXPORT BOOL WINAPI RtjvSetMessageCallback(RtjvServer* server, RTJV_MESSAGE_CALLBACK callback,
                                                      ULONG_PTR value)
{
    if (!JvBeginCall()) return FALSE;
    if (!ValidServer(server)) return Fail(JVERR_BAD_HANDLE);
    if (callback == nullptr) return Fail(JVERR_NULL_ARGUMENT);
    // Mode, callback and value change together under the lock, so Dispatch cannot pair a new
    // callback with an old value.
    EnterCriticalSection(&server->lock);
    server->callbackMode = kModeCallback;
    server->callback = callback;
    server->callbackValue = value;
    LeaveCriticalSection(&server->lock);
    CjvSetLastError(0);
    return TRUE;
}

EXTERN_C DLLEXPORT BOOL WINAPI RtjvSetWindowCallback(RtjvServer* server, HWND window, UINT messageId)
{
    if (!JvBeginCall()) return FALSE;
    if (!ValidServer(server)) return Fail(JVERR_BAD_HANDLE);
    // The last setter called decides: this switches delivery to the window even if a callback was
    // set before.
    EnterCriticalSection(&server->lock);
    server->callbackMode = kModeWindow;
    server->window = window;
    server->windowMessage = messageId;
    LeaveCriticalSection(&server->lock);
    CjvSetLastError(0);
    return TRUE;
}

// Takes no server lock: Dispatch holds it while waiting for this very answer, so entering it here
// would leave each waiting for the other.
EXTERN_C DLLEXPORT BOOL WINAPI RtjvResponseMessage(RtjvServer* server, RtjvMessage* message, const void* reply,
                                                   DWORD length)
{
    if (!JvBeginCall()) return FALSE;
    if (!ValidServer(server)) return Fail(JVERR_BAD_HANDLE);
    if (!ValidMessage(message)) return Fail(JVERR_BAD_MESSAGE_HANDLE);
    // A null reply is accepted with length 0, which sends an empty answer.
    if (length != 0 && reply == nullptr) return Fail(JVERR_BAD_LENGTH);
    // A posted message has no buffer, and a sender that offered no room has capacity 0; then even
    // an empty answer is refused.
    if (message->replyBuffer == nullptr || message->replyCapacity == 0) return Fail(JVERR_NO_REPLY_POSSIBLE);
    if (length > message->replyCapacity) return Fail(JVERR_BAD_REPLY);
    if (WaitForSingleObject(message->doneEvent, 0) == WAIT_OBJECT_0) return Fail(JVERR_NO_REPLY_POSSIBLE);
    if (length > 0) std::memcpy(message->replyBuffer, reply, length);
    // Data and length must be in place before the event is set, because Dispatch reads the length
    // as soon as it wakes.
    message->replyLength = length;
    if (!SetEvent(message->doneEvent)) return Fail(JVERR_SYSTEM_CALL);
    CjvSetLastError(0);
    return TRUE;
}

// Ends the application's hold on a message, answered or not. The server pointer is still valid
// here after RtjvCloseServer, because the message's own reference keeps the server allocated.
EXTERN_C DLLEXPORT BOOL WINAPI RtjvCloseMessage(RtjvServer* server, RtjvMessage* message)
{
    if (!JvBeginCall()) return FALSE;
    if (!ValidServer(server)) return Fail(JVERR_BAD_HANDLE);
    if (!ValidMessage(message)) return Fail(JVERR_BAD_MESSAGE_HANDLE);
    // Wakes Dispatch if it is still waiting, so a sender is not left hanging by a message nobody
    // answered.
    if (!SetEvent(message->doneEvent)) return Fail(JVERR_SYSTEM_CALL);
    CloseHandle(message->doneEvent);
    JV_REFCOUNT_ALLOC* heap = Heap(server);
    // The request goes before the message that holds its address, and the server goes last, since
    // its final reference destroys the heap both of them lie in.
    CjvRefCountHeapFree(heap, message->requestBlock);
    message->headTag = 0;
    CjvRefCountHeapFree(heap, message);
    ReleaseServer(server);
    CjvSetLastError(0);
    return TRUE;
}

EXTERN_C DLLEXPORT BOOL WINAPI RtjvCloseServer(RtjvServer* server)
{
    if (!JvBeginCall()) return FALSE;
    if (!ValidServer(server)) return Fail(JVERR_BAD_HANDLE);
    DWORD failure = 0;
    // The order matters: the event ends the listener thread and a wait in Dispatch, the threads
    // must be gone before the listener is freed, and unregistering still reads the name from the
    // server.
    if (!SetEvent(server->stopEvent)) failure = JVERR_CREATE_OBJECT;
    const bool waitEnded = WaitForSingleObject(server->waitThread, kWaitThreadStop) == WAIT_OBJECT_0;
    if (!waitEnded) failure = JVERR_SYSTEM_CALL;
    if (!CloseHandle(server->waitThread)) failure = JVERR_SYSTEM_CALL;
    // Threads that still run on the listener use it and the server: both are then left in place
    // (a leak) rather than freed under them.
    const bool destroyed = waitEnded && CjvPipeListenerDestroy(server->listener, kWorkerStop);
    if (waitEnded && !destroyed) failure = RtjvGetLastError();

    // Unregistering is tried even when stopping failed. The variable keeps the latest error, so
    // one from the service replaces an earlier one.
    JV_MSG_HEADER request;
    JV_SERVER_REGISTER_RESPONSE response;
    if (!BuildRequest(request, JV_MSG_UNREGISTER_SERVER, server->name)) {
        failure = JVERR_USER_NAME;
    } else if (!CallService(request, response, JVERR_BAD_UNREGISTER_RESPONSE)) {
        failure = RtjvGetLastError();
    } else if (response.status != 0) {
        failure = response.status;
    }
    // The server goes now, or with the last message the application still holds.
    if (destroyed) ReleaseServer(server);
    CjvSetLastError(failure);
    return failure == 0 ? TRUE : FALSE;
}

// The procedure's result travels in the status field, so a non-zero status is not an error here;
// 0xFFFFFFFF reports that the call itself failed.
DWORD CjvCallServerProcEx(DWORD argument)
{
    JV_MSG_HEADER request;
    CjvInitMsgHeader(&request);
    request.type = JV_MSG_SERVER_PROC;
    request.argument = argument;
    JV_SERVER_REGISTER_RESPONSE response;
    if (!CallService(request, response, JVERR_BAD_RESPONSE)) return 0xFFFFFFFF;
    return response.status;
}

DWORD CjvServerProcEx(DWORD /*argument*/) { return kServerProcAnswer; }

// These two return 0 and leave the last error untouched, unlike the entries below.
EXTERN_C DLLEXPORT DWORD WINAPI RtjvGetSockClientAddressA(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) { return 0; }
EXTERN_C DLLEXPORT DWORD WINAPI RtjvGetSockClientAddressW(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) { return 0; }

// The printer-manager entries of other builds: this build answers them as not supported.
#define JV_NOT_SUPPORTED(name, ...)                                   \
    EXTERN_C DLLEXPORT DWORD WINAPI name(__VA_ARGS__)                 \
    {                                                                 \
        CjvSetLastError(JVERR_NOT_SUPPORTED);                         \
        return 0;                                                     \
    }
// Types only, since the arguments are ignored. Their number still counts: on 32-bit x86 a WINAPI
// function removes its own arguments from the stack, so it must agree with what callers push.
#define JV_ARGS1 ULONG_PTR
#define JV_ARGS2 ULONG_PTR, ULONG_PTR
#define JV_ARGS3 ULONG_PTR, ULONG_PTR, ULONG_PTR
#define JV_ARGS4 ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR
#define JV_ARGS6 ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR
JV_NOT_SUPPORTED(RtjvPMOpenSessionByAddrA, JV_ARGS6)
JV_NOT_SUPPORTED(RtjvPMOpenSessionByAddrW, JV_ARGS6)
JV_NOT_SUPPORTED(RtjvPMGetEventInfo, JV_ARGS4)
JV_NOT_SUPPORTED(RtjvPMGetPrinterNameA, JV_ARGS4)
JV_NOT_SUPPORTED(RtjvPMGetPrinterNameW, JV_ARGS4)
JV_NOT_SUPPORTED(RtjvPMSetPrinterNotificationCallbackA, JV_ARGS4)
JV_NOT_SUPPORTED(RtjvPMSetPrinterNotificationCallbackW, JV_ARGS4)
JV_NOT_SUPPORTED(RtjvPMGetJobInfoA, JV_ARGS3)
JV_NOT_SUPPORTED(RtjvPMGetJobInfoW, JV_ARGS3)
JV_NOT_SUPPORTED(RtjvPMGetPrinterIdA, JV_ARGS3)
JV_NOT_SUPPORTED(RtjvPMGetPrinterIdW, JV_ARGS3)
JV_NOT_SUPPORTED(RtjvPMInitServerA, JV_ARGS3)
JV_NOT_SUPPORTED(RtjvPMInitServerW, JV_ARGS3)
JV_NOT_SUPPORTED(RtjvPMGetPrinterInfoA, JV_ARGS2)
JV_NOT_SUPPORTED(RtjvPMGetPrinterInfoW, JV_ARGS2)
JV_NOT_SUPPORTED(RtjvPMOpenEventA, JV_ARGS2)
JV_NOT_SUPPORTED(RtjvPMOpenEventW, JV_ARGS2)
JV_NOT_SUPPORTED(RtjvPMCloseEvent, JV_ARGS1)
JV_NOT_SUPPORTED(RtjvPMClosePrinterNotification, JV_ARGS1)
JV_NOT_SUPPORTED(RtjvPMCloseServerShutdownEvent, JV_ARGS1)
JV_NOT_SUPPORTED(RtjvPMFreeJobInfo, JV_ARGS1)
JV_NOT_SUPPORTED(RtjvPMFreePrinterInfo, JV_ARGS1)
JV_NOT_SUPPORTED(RtjvPMOpenServerShutdownEventA, JV_ARGS1)
JV_NOT_SUPPORTED(RtjvPMOpenServerShutdownEventW, JV_ARGS1)
