// Sessions: a connection to the monitor service's pipe, addressed to one message server by name,
// through which a caller sends messages and gets the server's replies.
#include <cstdlib>
#include <cstring>

#include "service_internal.h"
#include "winspool.h"

namespace {

// Opens a session to the monitor service's pipe, sends or posts messages over it, and closes it.
// The two open calls differ in where the user name comes from, the caller or a print job, and then
// share the steps that build and connect the session. Sending and posting check their arguments
// and run through one exchange, which writes a request and reads one response with the session's
// single buffer. Each wide or session call first resets the library's error code, which holds 0
// after success and the reason after failure.
constexpr DWORD kSessionHeadTag = 0x12342001;
constexpr DWORD kSessionTailTag = 0x12342002;
// Fits the longest request. The response is read into the same buffer, so its head must not
// outgrow JV_MSG_HEADER.
constexpr DWORD kIoBufferSize = sizeof(JV_MSG_HEADER) + JV_MAX_MESSAGE;
constexpr DWORD kNoTimeout = 0xFFFFFFFF;

}  // namespace

// Allocated and zeroed by NewSession and handed to callers as an opaque pointer; FreeSession
// releases it with the two blocks it owns.
struct RtjvSession {
    DWORD headTag;
    DWORD size;
    WCHAR serverName[JV_SERVER_NAME_CHARS];
    DWORD flags;
    WCHAR printerName[MAX_PATH];
    // Sent with each message: the service relays only to a message server of this user, so a wrong
    // name here ends in a "no server" status.
    WCHAR userName[MAX_PATH];
    // Stays empty, which stands for this computer, as the open calls refuse other computers before
    // connecting.
    WCHAR computerName[MAX_PATH];
    DWORD jobId;
    HANDLE pipe;
    // One block from GetJobW; its string pointers lead into the same block, so it must outlive
    // their use. Null in sessions opened by address.
    JOB_INFO_1W* jobInformation;
    DWORD timeout;
    // Holds the request and then the response without a lock, so a session can carry only one send
    // or post at a time.
    BYTE* ioBuffer;
    DWORD tailTag;
};

namespace {

// Compares the marks at both ends and the size that NewSession wrote, so null or a pointer to
// something else is refused before other fields are used. The pointer must still lead to readable
// memory.
bool ValidSession(const RtjvSession* session)
{
    return session != nullptr && session->headTag == kSessionHeadTag && session->tailTag == kSessionTailTag &&
           session->size == sizeof(RtjvSession);
}

BOOL Fail(DWORD code)
{
    CjvSetLastError(code);
    return FALSE;
}

// The limit leaves room for the terminator. Longer names are refused because JvCopyString would
// cut them and the session could then address a different server.
bool ServerNameTooLong(const WCHAR* name) { return qv_wcslen(name) > JV_SERVER_NAME_CHARS - 1; }

RtjvSession* NewSession(const WCHAR* serverName, DWORD flags)
{
    // Zeroed memory leaves both owned pointers null, so FreeSession can run at whatever stage an
    // open call fails.
    auto* session = static_cast<RtjvSession*>(calloc(1, sizeof(RtjvSession)));
    if (session == nullptr) {
        CjvSetLastError(JVERR_NO_MEMORY);
        return nullptr;
    }
    session->headTag = kSessionHeadTag;
    session->size = sizeof(RtjvSession);
    session->tailTag = kSessionTailTag;
    session->pipe = INVALID_HANDLE_VALUE;
    session->timeout = kNoTimeout;
    session->flags = flags;
    JvCopyString(session->serverName, JV_SERVER_NAME_CHARS, serverName);
    return session;
}

// Leaves the pipe alone: the caller must have closed it, or never have opened it.
void FreeSession(RtjvSession* session)
{
    free(session->jobInformation);
    free(session->ioBuffer);
    session->headTag = 0;
    free(session);
}

// Connects a filled-in session; frees it on failure.
RtjvSession* Connect(RtjvSession* session)
{
    session->pipe = CjvConnectToServer(session->computerName, kJvBuild.servicePipeName);
    if (session->pipe == INVALID_HANDLE_VALUE) {
        FreeSession(session);
        return nullptr;
    }
    CjvSetLastError(0);
    return session;
}

// One request on the session's connection and its response. `reply` is null for a post.
BOOL Exchange(RtjvSession* session, const void* message, DWORD length, void* reply, DWORD replyCapacity,
              DWORD* replyLength)
{
    auto* header = reinterpret_cast<JV_MSG_HEADER*>(session->ioBuffer);
    CjvInitMsgHeader(header);
    header->type = JV_MSG_SESSION;
    header->processId = GetCurrentProcessId();
    // A null reply marks a post, which is why RtjvSendMessage refuses a null reply buffer.
    header->postFlag = reply == nullptr ? 1 : 0;
    JvCopyString(header->serverName, JV_SERVER_NAME_CHARS, session->serverName);
    JvCopyString(header->userName, MAX_PATH, session->userName);
    header->timeout = session->timeout;
    header->flags = session->flags;
    header->replyCapacity = reply == nullptr ? 0 : replyCapacity;
    std::memcpy(session->ioBuffer + sizeof(JV_MSG_HEADER), message, length);
    // The pipe is passed by reference, so a connection re-opened after a service restart replaces
    // the session's handle and serves later messages too.
    if (!JvWriteRequest(session->pipe, session->computerName, session->ioBuffer, sizeof(JV_MSG_HEADER) + length))
        return FALSE;

    // Worked out before the read overwrites the header. A sender that takes 8 bytes allows the
    // response head plus 8; a post allows the head alone.
    const DWORD capacity = sizeof(JV_SERVER_REGISTER_RESPONSE) + header->replyCapacity;
    DWORD received = 0;
    bool longer = false;
    if (!JvReadWhole(session->pipe, session->ioBuffer, capacity, &received, &longer)) return FALSE;
    auto* response = reinterpret_cast<JV_SERVER_REGISTER_RESPONSE*>(session->ioBuffer);
    // The length is tested first, since a shorter response has no complete head to check.
    if (received < sizeof(JV_SERVER_REGISTER_RESPONSE) || !CjvCheckMsgResponseHeader(response))
        return Fail(JVERR_BAD_HEADER);
    // Passes the service's or server's status on as the error code, such as 0x8001 when no server
    // of that user holds the name. It comes before the length test, so a status wins over an
    // over-long response.
    if (response->status != 0) return Fail(response->status);
    // A service that answers with more than the sender can take is refused, not cut short.
    if (longer) return Fail(JVERR_BAD_REPLY);
    if (reply != nullptr) {
        // Cannot underflow after the length check, nor exceed the caller's capacity, which bounded
        // the read. It may be 0: a message closed unanswered still succeeds. Earlier failures
        // leave the reply and its length untouched.
        const DWORD bytes = received - sizeof(JV_SERVER_REGISTER_RESPONSE);
        std::memcpy(reply, session->ioBuffer + sizeof(JV_SERVER_REGISTER_RESPONSE), bytes);
        *replyLength = bytes;
    }
    CjvSetLastError(0);
    return TRUE;
}

// Turns null into empty text, so a null result means only that the conversion failed. The caller
// frees the result.
WCHAR* WideOrEmpty(const char* text)
{
    return CjvA2W(text != nullptr ? text : "");
}

}  // namespace

EXTERN_C DLLEXPORT RtjvSession* WINAPI RtjvOpenSessionByAddrW(const WCHAR* serverName, DWORD flags,
                                                              const WCHAR* computer, const WCHAR* user)
{
    if (!JvBeginCall()) return nullptr;
    if (serverName == nullptr || ServerNameTooLong(serverName)) return Fail(JVERR_BAD_SERVER_NAME), nullptr;
    // Sessions reach the monitor service of this computer only.
    if (!JvIsLocalComputer(computer)) return Fail(JVERR_PIPE_OPEN), nullptr;
    RtjvSession* session = NewSession(serverName, flags);
    if (session == nullptr) return nullptr;
    JvCopyString(session->userName, MAX_PATH, user);
    session->ioBuffer = static_cast<BYTE*>(malloc(kIoBufferSize));
    if (session->ioBuffer == nullptr) {
        FreeSession(session);
        return Fail(JVERR_NO_MEMORY), nullptr;
    }
    return Connect(session);
}

// Takes the user from the print job, so the message goes to the server of whoever printed it.
EXTERN_C DLLEXPORT RtjvSession* WINAPI RtjvOpenSessionW(const WCHAR* serverName, DWORD flags, const WCHAR* printerName,
                                                        DWORD jobId)
{
    if (!JvBeginCall()) return nullptr;
    if (serverName == nullptr || ServerNameTooLong(serverName)) return Fail(JVERR_BAD_SERVER_NAME), nullptr;
    RtjvSession* session = NewSession(serverName, flags);
    if (session == nullptr) return nullptr;
    if (printerName == nullptr) {
        FreeSession(session);
        return Fail(JVERR_BAD_LENGTH), nullptr;
    }
    JvCopyString(session->printerName, MAX_PATH, printerName);
    session->jobId = jobId;
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(session->printerName, &printer, &defaults)) {
        FreeSession(session);
        return Fail(JVERR_PRINTER_OPEN), nullptr;
    }
    DWORD needed = 0;
    DWORD code = 0;
    // Asks only for the size: with no buffer the call is meant to fail with
    // ERROR_INSUFFICIENT_BUFFER and fill in `needed`. The error must be read before another call
    // changes it.
    GetJobW(printer, jobId, 1, nullptr, 0, &needed);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
        code = JVERR_JOB_READ;
    } else if ((session->jobInformation = static_cast<JOB_INFO_1W*>(calloc(1, needed))) == nullptr) {
        code = JVERR_NO_MEMORY;
    } else if (!GetJobW(printer, jobId, 1, reinterpret_cast<LPBYTE>(session->jobInformation), needed, &needed)) {
        code = JVERR_JOB_READ;
    }
    // Failures above only record a code, so the printer is closed on each path before the session
    // is dropped.
    ClosePrinter(printer);
    if (code == 0) {
        JvCopyString(session->userName, MAX_PATH, session->jobInformation->pUserName);
        session->ioBuffer = static_cast<BYTE*>(malloc(kIoBufferSize));
        if (session->ioBuffer == nullptr) code = JVERR_NO_MEMORY;
    }
    // A job that names another computer is refused: sessions reach this computer's service only.
    if (code == 0 && !JvIsLocalComputer(session->jobInformation->pMachineName)) code = JVERR_PIPE_OPEN;
    if (code != 0) {
        FreeSession(session);
        return Fail(code), nullptr;
    }
    return Connect(session);
}

EXTERN_C DLLEXPORT RtjvSession* WINAPI RtjvOpenSessionByAddrA(const char* serverName, DWORD flags,
                                                              const char* computer, const char* user)
{
    if (!CjvInitLibrary()) return nullptr;
    WCHAR* wideServer = WideOrEmpty(serverName);
    WCHAR* wideComputer = WideOrEmpty(computer);
    WCHAR* wideUser = WideOrEmpty(user);
    RtjvSession* session = nullptr;
    // A failed conversion must stop here: passed on as null, the computer would count as this one.
    if (wideServer != nullptr && wideComputer != nullptr && wideUser != nullptr)
        session = RtjvOpenSessionByAddrW(wideServer, flags, wideComputer, wideUser);
    free(wideServer);
    free(wideComputer);
    free(wideUser);
    return session;
}

EXTERN_C DLLEXPORT RtjvSession* WINAPI RtjvOpenSessionA(const char* serverName, DWORD flags, const char* printerName,
                                                        DWORD jobId)
{
    if (!CjvInitLibrary()) return nullptr;
    WCHAR* wideServer = WideOrEmpty(serverName);
    WCHAR* widePrinter = WideOrEmpty(printerName);
    RtjvSession* session = nullptr;
    if (wideServer != nullptr && widePrinter != nullptr)
        session = RtjvOpenSessionW(wideServer, flags, widePrinter, jobId);
    free(wideServer);
    free(widePrinter);
    return session;
}

// The first argument that fails decides the code. Message and reply capacity must each be 1 to
// JV_MAX_MESSAGE bytes: 4096 passes, 4097 is refused.
EXTERN_C DLLEXPORT BOOL WINAPI RtjvSendMessage(RtjvSession* session, const void* message, DWORD length, void* reply,
                                               DWORD replyCapacity, DWORD* replyLength)
{
    if (!JvBeginCall()) return FALSE;
    if (!ValidSession(session)) return Fail(JVERR_BAD_HANDLE);
    if (message == nullptr) return Fail(JVERR_NULL_ARGUMENT);
    if (length == 0 || length > JV_MAX_MESSAGE) return Fail(JVERR_BAD_LENGTH);
    if (reply == nullptr) return Fail(JVERR_BAD_REPLY);
    if (replyCapacity == 0 || replyCapacity > JV_MAX_MESSAGE) return Fail(JVERR_BAD_REPLY_CAPACITY);
    if (replyLength == nullptr) return Fail(JVERR_NULL_REPLY_LENGTH);
    return Exchange(session, message, length, reply, replyCapacity, replyLength);
}

// Still waits for the service's response, so a refusal by the service is reported, but no reply
// data comes back.
EXTERN_C DLLEXPORT BOOL WINAPI RtjvPostMessage(RtjvSession* session, const void* message, DWORD length)
{
    if (!JvBeginCall()) return FALSE;
    if (!ValidSession(session)) return Fail(JVERR_BAD_HANDLE);
    if (message == nullptr) return Fail(JVERR_NULL_ARGUMENT);
    if (length == 0 || length > JV_MAX_MESSAGE) return Fail(JVERR_BAD_LENGTH);
    return Exchange(session, message, length, nullptr, 0, nullptr);
}

// Only stores the value; it travels in the header of later messages, and nothing in the session
// code waits on it.
EXTERN_C DLLEXPORT BOOL WINAPI RtjvSetTimeout(RtjvSession* session, DWORD milliseconds)
{
    if (!JvBeginCall()) return FALSE;
    if (!ValidSession(session)) return Fail(JVERR_BAD_HANDLE);
    session->timeout = milliseconds;
    CjvSetLastError(0);
    return TRUE;
}

EXTERN_C DLLEXPORT BOOL WINAPI RtjvCloseSession(RtjvSession* session)
{
    if (!JvBeginCall()) return FALSE;
    if (!ValidSession(session)) return Fail(JVERR_BAD_HANDLE);
    BOOL result = TRUE;
    // The handle may already be invalid after a failed write lost the connection; that is no error
    // here.
    if (session->pipe != INVALID_HANDLE_VALUE && !CloseHandle(session->pipe)) result = Fail(JVERR_PIPE_CLOSE);
    // Freed even when closing the pipe failed, so the session must not be used again whatever the
    // result.
    FreeSession(session);
    // Skipped after a failure, to keep JVERR_PIPE_CLOSE for the caller.
    if (result) CjvSetLastError(0);
    return result;
}
