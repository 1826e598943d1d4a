// The port-monitor service library: what its callers (the port monitors, the monitor service
// and its message servers) include. Rtjv functions are C exports; Cjv functions keep their C++
// names, as the callers bind them.
#pragma once

#include "windows.h"

// ---- library error codes (RtjvGetLastError) ---------------------------------------------------
#define JVERR_SUCCESS 0x0000
#define JVERR_BAD_HANDLE 0x1001
#define JVERR_NO_MEMORY 0x1002
#define JVERR_PRINTER_OPEN 0x1003
#define JVERR_JOB_READ 0x1004
#define JVERR_USER_NAME 0x1005
#define JVERR_CREATE_OBJECT 0x1006
#define JVERR_NOT_INITIALISED 0x1007
#define JVERR_SYSTEM_CALL 0x1008
#define JVERR_BAD_MESSAGE_HANDLE 0x1009
#define JVERR_BAD_SERVER_NAME 0x2001
#define JVERR_NULL_ARGUMENT 0x2002
#define JVERR_BAD_LENGTH 0x2003
#define JVERR_BAD_REPLY 0x2004
#define JVERR_BAD_REPLY_CAPACITY 0x2005
#define JVERR_NULL_REPLY_LENGTH 0x2006
#define JVERR_PIPE_OPEN 0x3001
#define JVERR_PIPE_CLOSE 0x3002
#define JVERR_PIPE_WRITE 0x3003
#define JVERR_PIPE_READ 0x3004
#define JVERR_BAD_RESPONSE 0x3005
#define JVERR_NO_REPLY_POSSIBLE 0x3006
#define JVERR_BAD_UNREGISTER_RESPONSE 0x3007
#define JVERR_BAD_HEADER 0x3008
#define JVERR_TIMEOUT 0x4002
#define JVERR_NO_CALLBACK 0x4004
#define JVERR_STOPPING 0x4007
#define JVERR_UNKNOWN_PRINTER 0x7001
#define JVERR_NOT_SUPPORTED 0x7008
#define JVERR_UNKNOWN_NOTIFY_CLIENT 0x7009
#define JVERR_UNKNOWN 0xFFFF

// ---- core -------------------------------------------------------------------------------------
struct JV_TLS_STRUCT {
    DWORD errorCode;
};

struct JV_REFCOUNT_BLOCK;
struct JV_REFCOUNT_ALLOC {
    JV_REFCOUNT_BLOCK* head;
    CRITICAL_SECTION lock;
    DWORD lockInitialised;
};

DLLEXPORT int CjvInitLibrary();
DLLEXPORT void CjvSetLastError(DWORD code);
DLLEXPORT JV_TLS_STRUCT* CjvGetTlsStruct();
DLLEXPORT void CjvFreeTlsThread();
DLLEXPORT JV_REFCOUNT_ALLOC* CjvRefCountHeapInit();
DLLEXPORT void* CjvRefCountHeapAlloc(JV_REFCOUNT_ALLOC* heap, DWORD size);
DLLEXPORT int CjvRefCountHeapAddRef(JV_REFCOUNT_ALLOC* heap, void* block);
DLLEXPORT int CjvRefCountHeapFree(JV_REFCOUNT_ALLOC* heap, void* block);
DLLEXPORT int CjvRefCountHeapDestroy(JV_REFCOUNT_ALLOC* heap);
DLLEXPORT void CjvAssert(int condition, const WCHAR* expression, const WCHAR* file, int line);
DLLEXPORT void CjvOutputLog(const WCHAR* format, ...);
DLLEXPORT void CjvOutputLogError(const WCHAR* format, ...);
DLLEXPORT void CjvOutputWinLog(const WCHAR* format, ...);
DLLEXPORT int CjvGetModuleName(WCHAR* buffer, DWORD size);
DLLEXPORT int CjvGetModuleDir(WCHAR* buffer, DWORD size);
DLLEXPORT DWORD CjvGetOsVersion();
DLLEXPORT WCHAR* CjvA2W(const char* text);
DLLEXPORT char* CjvW2A(const WCHAR* text);
DLLEXPORT DWORD CjvWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

EXTERN_C DLLEXPORT DWORD WINAPI RtjvGetLastError(void);
EXTERN_C DLLEXPORT DWORD WINAPI RtjvGetCoreVersion(void);

// ---- named-pipe transport ---------------------------------------------------------------------
struct JV_PIPE_CLINENT_INFO {
    DWORD user[2];  // free for the request callback; kept across the connection's requests
    HANDLE pipe;
    OVERLAPPED overlapped;
};

typedef int(WINAPI* JV_PIPE_REQUEST_CALLBACK)(JV_PIPE_CLINENT_INFO* connection, BYTE* request, DWORD requestLength,
                                              BYTE* response, DWORD responseCapacity, DWORD* responseLength,
                                              void* context, HANDLE stopEvent);
struct JV_PIPE_LISTENER_INFO;

DLLEXPORT JV_PIPE_LISTENER_INFO* CjvPipeListenerInit(const WCHAR* pipePath, DWORD bufferSize, DWORD instances,
                                                     DWORD workers, DWORD defaultTimeout, HANDLE stopEvent,
                                                     JV_PIPE_REQUEST_CALLBACK callback, void* context);
DLLEXPORT int CjvPipeListenerWaitProc(JV_PIPE_LISTENER_INFO* listener);
DLLEXPORT int CjvPipeListenerDestroy(JV_PIPE_LISTENER_INFO* listener, DWORD milliseconds);
DLLEXPORT HANDLE CjvConnectToServer(const WCHAR* computer, const WCHAR* pipeName);
DLLEXPORT int CjvSendData(HANDLE pipe, BYTE* data, DWORD length);
DLLEXPORT int CjvRecvData(HANDLE pipe, BYTE* buffer, DWORD size, DWORD* received);
DLLEXPORT int CjvSetupNullPipe(const WCHAR* pipeName);
DLLEXPORT int CjvUnsetupNullPipe(const WCHAR* pipeName);
DLLEXPORT HANDLE CjvCreatePublicAccessibleEvent(BOOL manualReset, BOOL initiallySignalled, const WCHAR* name);

// ---- service pipe protocol --------------------------------------------------------------------
#define JV_MSG_SESSION 0
#define JV_MSG_REGISTER_SERVER 1
#define JV_MSG_UNREGISTER_SERVER 2
#define JV_MSG_SERVER_PROC 3
#define JV_MSG_MAGIC_HEAD 0x9AC10500u
#define JV_MSG_MAGIC_TAIL 0x9AC20500u
#define JV_RESPONSE_MAGIC_HEAD 0x9AC30500u
#define JV_RESPONSE_MAGIC_TAIL 0x9AC40500u
#define JV_MAX_MESSAGE 4096
#define JV_SERVER_NAME_CHARS 65
#define JV_SESSION_FLAG_HONOUR_TIMEOUT 4

#pragma pack(push, 2)
struct JV_MSG_HEADER {
    DWORD magic;
    DWORD headerSize;
    DWORD type;
    DWORD processId;
    DWORD postFlag;
    WCHAR serverName[JV_SERVER_NAME_CHARS];
    WCHAR userName[260];
    WORD padding;
    DWORD timeout;
    DWORD flags;
    DWORD replyCapacity;
    DWORD argument;
    DWORD magicTail;
};
struct JV_SERVER_REGISTER_RESPONSE {
    DWORD magic;
    DWORD headerSize;
    DWORD status;
    WCHAR pipeName[260];
    DWORD magicTail;
};
#pragma pack(pop)
static_assert(sizeof(JV_MSG_HEADER) == 692, "the request header is 692 bytes on the wire");
static_assert(offsetof(JV_MSG_HEADER, serverName) == 20 && offsetof(JV_MSG_HEADER, userName) == 150 &&
                  offsetof(JV_MSG_HEADER, timeout) == 672 && offsetof(JV_MSG_HEADER, magicTail) == 688,
              "request header offsets");
static_assert(sizeof(JV_SERVER_REGISTER_RESPONSE) == 536 && offsetof(JV_SERVER_REGISTER_RESPONSE, pipeName) == 12,
              "the response header is 536 bytes on the wire");

DLLEXPORT void CjvInitMsgHeader(JV_MSG_HEADER* header);
DLLEXPORT void CjvInitMsgResponseHeader(JV_SERVER_REGISTER_RESPONSE* header);
DLLEXPORT int CjvCheckMsgHeader(JV_MSG_HEADER* header);
DLLEXPORT int CjvCheckMsgResponseHeader(JV_SERVER_REGISTER_RESPONSE* header);

// ---- sessions ---------------------------------------------------------------------------------
struct RtjvSession;
EXTERN_C DLLEXPORT RtjvSession* WINAPI RtjvOpenSessionByAddrW(const WCHAR* serverName, DWORD flags,
                                                              const WCHAR* computer, const WCHAR* user);
EXTERN_C DLLEXPORT RtjvSession* WINAPI RtjvOpenSessionByAddrA(const char* serverName, DWORD flags,
                                                              const char* computer, const char* user);
EXTERN_C DLLEXPORT RtjvSession* WINAPI RtjvOpenSessionW(const WCHAR* serverName, DWORD flags,
                                                        const WCHAR* printerName, DWORD jobId);
EXTERN_C DLLEXPORT RtjvSession* WINAPI RtjvOpenSessionA(const char* serverName, DWORD flags, const char* printerName,
                                                        DWORD jobId);
EXTERN_C DLLEXPORT BOOL WINAPI RtjvSendMessage(RtjvSession* session, const void* message, DWORD length, void* reply,
                                               DWORD replyCapacity, DWORD* replyLength);
EXTERN_C DLLEXPORT BOOL WINAPI RtjvPostMessage(RtjvSession* session, const void* message, DWORD length);
EXTERN_C DLLEXPORT BOOL WINAPI RtjvSetTimeout(RtjvSession* session, DWORD milliseconds);
EXTERN_C DLLEXPORT BOOL WINAPI RtjvCloseSession(RtjvSession* session);

// ---- message servers --------------------------------------------------------------------------
struct RtjvServer;
struct RtjvMessage;
typedef void(WINAPI* RTJV_MESSAGE_CALLBACK)(RtjvServer* server, RtjvMessage* message, ULONG_PTR value,
                                            const void* payload, DWORD length);
// Passed by address in lParam of the window message; wParam carries its size.
struct RTJV_WINDOW_MESSAGE {
    RtjvMessage* message;
    const void* payload;
    DWORD length;
};

EXTERN_C DLLEXPORT RtjvServer* WINAPI RtjvInitServerW(const WCHAR* serverName);
EXTERN_C DLLEXPORT RtjvServer* WINAPI RtjvInitServerA(const char* serverName);
EXTERN_C DLLEXPORT BOOL WINAPI RtjvSetMessageCallback(RtjvServer* server, RTJV_MESSAGE_CALLBACK callback,
                                                      ULONG_PTR value);
EXTERN_C DLLEXPORT BOOL WINAPI RtjvSetWindowCallback(RtjvServer* server, HWND window, UINT messageId);
EXTERN_C DLLEXPORT BOOL WINAPI RtjvResponseMessage(RtjvServer* server, RtjvMessage* message, const void* reply,
                                                   DWORD length);
EXTERN_C DLLEXPORT BOOL WINAPI RtjvCloseMessage(RtjvServer* server, RtjvMessage* message);
EXTERN_C DLLEXPORT BOOL WINAPI RtjvCloseServer(RtjvServer* server);
DLLEXPORT DWORD CjvCallServerProcEx(DWORD argument);
DLLEXPORT DWORD CjvServerProcEx(DWORD argument);
EXTERN_C DLLEXPORT DWORD WINAPI RtjvGetSockClientAddressA(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR);
EXTERN_C DLLEXPORT DWORD WINAPI RtjvGetSockClientAddressW(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR);
