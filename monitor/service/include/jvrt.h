// The port-monitor service library: what its callers (the port monitors, the monitor service
// and its message servers) include. Rtjv functions are C exports; Cjv functions keep their C++
// names, as the callers bind them.
#pragma once

#include "windows.h"

// ---- library error codes (RtjvGetLastError) ---------------------------------------------------
#define JVERR_SUCCESS 0x0000
// These are the library's own numbers, not Win32 errors. Compare them with RtjvGetLastError and
// never with GetLastError.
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
// Unsupported entry points return 0 and leave this code, which tells their 0 apart from an
// ordinary result.
#define JVERR_NOT_SUPPORTED 0x7008
#define JVERR_UNKNOWN_NOTIFY_CLIENT 0x7009
#define JVERR_UNKNOWN 0xFFFF

// ---- core -------------------------------------------------------------------------------------
struct JV_TLS_STRUCT {
    // Belongs to one thread and starts at 0. After CjvFreeTlsThread the next access starts at 0
    // again.
    DWORD errorCode;
};

struct JV_REFCOUNT_BLOCK;
// A heap whose blocks are counted one by one. The block type is only declared here, so callers
// hold plain data pointers and go through the functions below.
struct JV_REFCOUNT_ALLOC {
    JV_REFCOUNT_BLOCK* head;
    CRITICAL_SECTION lock;
    // Records whether lock was set up, as a CRITICAL_SECTION may be entered or deleted only after
    // its initialisation.
    DWORD lockInitialised;
};

DLLEXPORT int CjvInitLibrary();
// Leaves the Win32 last error as it was, so it can follow a failed system call without hiding the
// cause from the caller.
DLLEXPORT void CjvSetLastError(DWORD code);
DLLEXPORT JV_TLS_STRUCT* CjvGetTlsStruct();
// Drops the slot of the calling thread only; the codes of other threads stay.
DLLEXPORT void CjvFreeTlsThread();
DLLEXPORT JV_REFCOUNT_ALLOC* CjvRefCountHeapInit();
// The new block starts with one reference, which the caller gives back through
// CjvRefCountHeapFree.
DLLEXPORT void* CjvRefCountHeapAlloc(JV_REFCOUNT_ALLOC* heap, DWORD size);
// Returns 1 when the block is in the heap and 0 when it is not, for instance after its last
// reference has gone. A null block also answers 1.
DLLEXPORT int CjvRefCountHeapAddRef(JV_REFCOUNT_ALLOC* heap, void* block);
// Takes away one reference and releases the block with the last. After one allocation and one
// AddRef, two calls return 1 and a third returns 0. A null heap answers 1 and changes nothing.
DLLEXPORT int CjvRefCountHeapFree(JV_REFCOUNT_ALLOC* heap, void* block);
// Releases the blocks that still have references too, so no pointer from this heap may be used
// afterwards. A null heap answers 1.
DLLEXPORT int CjvRefCountHeapDestroy(JV_REFCOUNT_ALLOC* heap);
DLLEXPORT void CjvAssert(int condition, const WCHAR* expression, const WCHAR* file, int line);
DLLEXPORT void CjvOutputLog(const WCHAR* format, ...);
DLLEXPORT void CjvOutputLogError(const WCHAR* format, ...);
DLLEXPORT void CjvOutputWinLog(const WCHAR* format, ...);
// The size is in characters, terminator included, and the name carries no extension. With size 4,
// ZNT25PM_RT becomes ZNT and the call still returns 1, so the result does not reveal a cut.
DLLEXPORT int CjvGetModuleName(WCHAR* buffer, DWORD size);
// The folder ends with a backslash, so a file name can be added directly. A path cut to a small
// buffer can lose it.
DLLEXPORT int CjvGetModuleDir(WCHAR* buffer, DWORD size);
// Returns a class, not a version number: 0 for major 3 and 4, 10, 20 and 30 for 5.0, 5.1 and 5.2,
// and 40 for 6.0 and 10.0 as well as for an unlisted major such as 2.
DLLEXPORT DWORD CjvGetOsVersion();
// The result is the caller's to release with free. Null text gives an empty string, not a null
// pointer.
DLLEXPORT WCHAR* CjvA2W(const char* text);
// Converts to the ANSI code page, so the byte length can exceed the character count: five Japanese
// characters take 10 bytes in code page 932. Release the result with free.
DLLEXPORT char* CjvW2A(const WCHAR* text);
// Accepts more than the 64 handles of a single Win32 wait. Results use indexes into the caller's
// array, also for an abandoned mutex. If several handles are signalled, a wait for any reports the
// lowest and leaves the others signalled. An invalid handle gives WAIT_FAILED.
DLLEXPORT DWORD CjvWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Reading does not clear the code, so it stays until the thread sets another or frees its slot.
EXTERN_C DLLEXPORT DWORD WINAPI RtjvGetLastError(void);
EXTERN_C DLLEXPORT DWORD WINAPI RtjvGetCoreVersion(void);

// ---- named-pipe transport ---------------------------------------------------------------------
struct JV_PIPE_CLINENT_INFO {
    DWORD user[2];  // free for the request callback; kept across the connection's requests
    HANDLE pipe;
    // Windows writes to this structure while an overlapped operation is pending, so the connection
    // must neither move nor be freed until the operation has ended.
    OVERLAPPED overlapped;
};

// WINAPI is part of the type: on 32-bit builds a callback with another calling convention would
// leave the stack unbalanced.
typedef int(WINAPI* JV_PIPE_REQUEST_CALLBACK)(JV_PIPE_CLINENT_INFO* connection, BYTE* request, DWORD requestLength,
                                              BYTE* response, DWORD responseCapacity, DWORD* responseLength,
                                              void* context, HANDLE stopEvent);
// Only declared here, so callers keep the pointer from CjvPipeListenerInit and pass it to the wait
// and destroy functions.
struct JV_PIPE_LISTENER_INFO;

DLLEXPORT JV_PIPE_LISTENER_INFO* CjvPipeListenerInit(const WCHAR* pipePath, DWORD bufferSize, DWORD instances,
                                                     DWORD workers, DWORD defaultTimeout, HANDLE stopEvent,
                                                     JV_PIPE_REQUEST_CALLBACK callback, void* context);
DLLEXPORT int CjvPipeListenerWaitProc(JV_PIPE_LISTENER_INFO* listener);
DLLEXPORT int CjvPipeListenerDestroy(JV_PIPE_LISTENER_INFO* listener, DWORD milliseconds);
DLLEXPORT HANDLE CjvConnectToServer(const WCHAR* computer, const WCHAR* pipeName);
DLLEXPORT int CjvSendData(HANDLE pipe, BYTE* data, DWORD length);
DLLEXPORT int CjvRecvData(HANDLE pipe, BYTE* buffer, DWORD size, DWORD* received);
// Edits the server service's NullSessionPipes registry list, which takes the bare pipe name
// without a path. A new name goes to the end; a name already listed is not added twice and still
// gives 1. Without a list the result is 0.
DLLEXPORT int CjvSetupNullPipe(const WCHAR* pipeName);
// Removes the name and keeps the order of the others. A name that is not listed also gives 1, so
// repeating the call does no harm.
DLLEXPORT int CjvUnsetupNullPipe(const WCHAR* pipeName);
DLLEXPORT HANDLE CjvCreatePublicAccessibleEvent(BOOL manualReset, BOOL initiallySignalled, const WCHAR* name);

// ---- service pipe protocol --------------------------------------------------------------------
#define JV_MSG_SESSION 0
#define JV_MSG_REGISTER_SERVER 1
#define JV_MSG_UNREGISTER_SERVER 2
#define JV_MSG_SERVER_PROC 3
// The four magics differ in one byte, C1 to C4, so a request cannot pass for a response, nor a
// head for a tail.
#define JV_MSG_MAGIC_HEAD 0x9AC10500u
#define JV_MSG_MAGIC_TAIL 0x9AC20500u
#define JV_RESPONSE_MAGIC_HEAD 0x9AC30500u
#define JV_RESPONSE_MAGIC_TAIL 0x9AC40500u
#define JV_MAX_MESSAGE 4096
// Room for 64 characters and the terminator. It fixes the wire layout: 65 characters take 130
// bytes, which puts userName at 20 + 130 = 150.
#define JV_SERVER_NAME_CHARS 65
#define JV_SESSION_FLAG_HONOUR_TIMEOUT 4

#pragma pack(push, 2)
// Fixed request layout. Adding, removing or resizing a field moves the ones behind it and breaks
// peers built with the old layout.
struct JV_MSG_HEADER {
    DWORD magic;
    // Must equal the 692 bytes of this structure; the check refuses a header that says 693.
    DWORD headerSize;
    DWORD type;
    DWORD processId;
    DWORD postFlag;
    WCHAR serverName[JV_SERVER_NAME_CHARS];
    WCHAR userName[260];
    // userName ends at 150 + 520 = 670. This word moves timeout to 672, a multiple of 4; under
    // 2-byte packing the compiler would not insert the gap itself.
    WORD padding;
    DWORD timeout;
    DWORD flags;
    DWORD replyCapacity;
    DWORD argument;
    // The last field, at 688, so a header that is cut short or shifted fails the check even when
    // its head is right.
    DWORD magicTail;
};
// Three DWORDs put pipeName at 12, its 520 bytes end at 532, and the tail magic brings the total
// to 536.
struct JV_SERVER_REGISTER_RESPONSE {
    DWORD magic;
    DWORD headerSize;
    DWORD status;
    WCHAR pipeName[260];
    DWORD magicTail;
};
#pragma pack(pop)
// These checks also depend on a 2-byte WCHAR; a 4-byte type would double the text fields and stop
// the build.
static_assert(sizeof(JV_MSG_HEADER) == 692, "the request header is 692 bytes on the wire");
static_assert(offsetof(JV_MSG_HEADER, serverName) == 20 && offsetof(JV_MSG_HEADER, userName) == 150 &&
                  offsetof(JV_MSG_HEADER, timeout) == 672 && offsetof(JV_MSG_HEADER, magicTail) == 688,
              "request header offsets");
static_assert(sizeof(JV_SERVER_REGISTER_RESPONSE) == 536 && offsetof(JV_SERVER_REGISTER_RESPONSE, pipeName) == 12,
              "the response header is 536 bytes on the wire");

// Call this before filling in fields: it supplies the magics and the size that CjvCheckMsgHeader
// looks for.
DLLEXPORT void CjvInitMsgHeader(JV_MSG_HEADER* header);
DLLEXPORT void CjvInitMsgResponseHeader(JV_SERVER_REGISTER_RESPONSE* header);
// Returns 1 for a header with both magics and the right size. Otherwise it returns 0 and sets
// JVERR_BAD_HEADER for the calling thread.
DLLEXPORT int CjvCheckMsgHeader(JV_MSG_HEADER* header);
DLLEXPORT int CjvCheckMsgResponseHeader(JV_SERVER_REGISTER_RESPONSE* header);

// ---- sessions ---------------------------------------------------------------------------------
struct RtjvSession;
EXTERN_C DLLEXPORT RtjvSession* WINAPI RtjvOpenSessionByAddrW(const WCHAR* serverName, DWORD flags,
                                                              const WCHAR* computer, const WCHAR* user);
EXTERN_C DLLEXPORT RtjvSession* WINAPI RtjvOpenSessionByAddrA(const char* serverName, DWORD flags,
                                                              const char* computer, const char* user);
// Takes a printer name and job id where the ByAddr form takes a computer and a user. Both give the
// same session type, so the calls below serve either.
EXTERN_C DLLEXPORT RtjvSession* WINAPI RtjvOpenSessionW(const WCHAR* serverName, DWORD flags,
                                                        const WCHAR* printerName, DWORD jobId);
EXTERN_C DLLEXPORT RtjvSession* WINAPI RtjvOpenSessionA(const char* serverName, DWORD flags, const char* printerName,
                                                        DWORD jobId);
EXTERN_C DLLEXPORT BOOL WINAPI RtjvSendMessage(RtjvSession* session, const void* message, DWORD length, void* reply,
                                               DWORD replyCapacity, DWORD* replyLength);
// Has no reply buffer, unlike RtjvSendMessage, so use that one when an answer is needed.
EXTERN_C DLLEXPORT BOOL WINAPI RtjvPostMessage(RtjvSession* session, const void* message, DWORD length);
EXTERN_C DLLEXPORT BOOL WINAPI RtjvSetTimeout(RtjvSession* session, DWORD milliseconds);
// Ends the use of the session pointer, whichever open function returned it.
EXTERN_C DLLEXPORT BOOL WINAPI RtjvCloseSession(RtjvSession* session);

// ---- message servers --------------------------------------------------------------------------
struct RtjvServer;
struct RtjvMessage;
// The value parameter is as wide as a pointer, so it can carry the address of the receiver's own
// state.
typedef void(WINAPI* RTJV_MESSAGE_CALLBACK)(RtjvServer* server, RtjvMessage* message, ULONG_PTR value,
                                            const void* payload, DWORD length);
// Passed by address in lParam of the window message; wParam carries its size.
struct RTJV_WINDOW_MESSAGE {
    // The window message delivers only an address, which has meaning inside this process alone.
    // This is the pointer to give to RtjvResponseMessage and RtjvCloseMessage.
    RtjvMessage* message;
    const void* payload;
    // Length of the payload in bytes, not the structure size that wParam carries.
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

// ---- portable structures and utilities --------------------------------------------------------
#include "winspool.h"

// One row of a name table; a table ends with the row (0xFFFFFFFF, "-1").
struct JV_KEY_STR {
    // 0xFFFFFFFF marks the end row, so it cannot serve as the value of a real row.
    DWORD value;
    const WCHAR* name;
};

// Kinds start at 1 because a 0 in StaticStructDef ends the table.
#define JV_ITEM_DWORD 1
#define JV_ITEM_STRING 2
#define JV_ITEM_BINARY 3

// A growable list of tagged items (kind, tag, length, data; no padding) that can be laid out as
// a flat structure through a table of field definitions.
class DLLEXPORT CJV_PortableStruct {
public:
    // One row ties an item tag to a field. For the job id it would hold JV_ITEM_DWORD,
    // JV_PM_TAG_JOB_ID and offset 12 of JV_PM_PRINTER_NOTIFY. Take offsets with offsetof, since
    // those behind the first pointer differ between 32-bit and 64-bit builds.
    struct StaticStructDef {
        DWORD kind;  // 0 ends the table; JV_ITEM_DWORD, JV_ITEM_STRING or JV_ITEM_BINARY
        DWORD tag;
        DWORD offset;  // of the field in the flat structure: a DWORD for kind 1, a pointer otherwise
    };

    CJV_PortableStruct();
    ~CJV_PortableStruct();
    // Copies are deep: each object owns its own buffer.
    CJV_PortableStruct(const CJV_PortableStruct& other);
    CJV_PortableStruct& operator=(const CJV_PortableStruct& other);

    // A literal 0 as the second argument is ambiguous, because it converts to a DWORD and to a
    // null pointer alike; cast it.
    void Append(DWORD tag, DWORD value);
    void Append(DWORD tag, const WCHAR* text);
    // Items follow each other without padding, so 5 bytes of data leave the next item's header
    // unaligned. Copy header values out instead of reading them through a cast pointer.
    void Append(DWORD tag, const void* data, DWORD length);
    void Clear();
    // fixedSize is the size of the flat structure alone; the strings and binary data follow it in
    // the same block. Their pointers therefore end with the block, so copy what must last longer.
    void* BuildStaticStruct(const StaticStructDef* table, unsigned fixedSize);
    void FreeStaticStruct(void* structure);

    // Data members are part of the exported layout: callers reserve space for the object
    // themselves, so a new or moved member requires them to be rebuilt.
    DWORD m_capacity;
    // Must stay at or below m_capacity; the next item is written from here.
    DWORD m_used;
    BYTE* m_buffer;

private:
    void AppendItem(DWORD kind, DWORD tag, const void* data, DWORD length);
    void BuildStaticStruct_SetDWORD(const StaticStructDef* table, BYTE* structure, DWORD tag, DWORD value);
    // A string or binary item needs two stores, the data itself in the block and its address in
    // the field, whereas a DWORD goes straight into the field.
    void BuildStaticStruct_SetBinary(const StaticStructDef* table, BYTE* structure, DWORD tag, BYTE* data,
                                     unsigned length, unsigned position);
};

DLLEXPORT void CjvFlagsValueToString(const JV_KEY_STR* table, DWORD value, WCHAR* out, DWORD size);
DLLEXPORT void CjvEnumValueToString(const JV_KEY_STR* table, DWORD value, WCHAR* out, DWORD size);
DLLEXPORT int CjvGetReigistryValue(HKEY root, const WCHAR* key, const WCHAR* valueName, DWORD* out);
DLLEXPORT int CjvSetReigistryValue(HKEY root, const WCHAR* key, const WCHAR* valueName, DWORD value);
DLLEXPORT int CjvIsLocalComputer(const WCHAR* computer);

// The tables are declared without a length, so sizeof does not work on them here. A loop has to
// stop at the end row.
DLLEXPORT extern const JV_KEY_STR keystrPrinterInfo1Flags[];
DLLEXPORT extern const JV_KEY_STR keystrPrinterInfo2Attributes[];
DLLEXPORT extern const JV_KEY_STR keystrPrinterInfo4Attributes[];
DLLEXPORT extern const JV_KEY_STR keystrPrinterInfo5Attributes[];
DLLEXPORT extern const JV_KEY_STR keystrPrinterInfo6dwStatus[];
DLLEXPORT extern const JV_KEY_STR keystrPrinterInfo7dwAction[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmFields[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmOrientation[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmPaperSize[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmDefaultSource[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmPrintQuality[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmDisplayOrientation[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmDisplayFixedOutput[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmColor[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmDuplex[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmTTOption[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmCollate[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmDisplayFlags[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmNup[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmICMMethod[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmICMIntent[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmMediaType[];
DLLEXPORT extern const JV_KEY_STR keystrDevmode_dmDitherType[];
DLLEXPORT extern const JV_KEY_STR keystrPrinterChange[];
DLLEXPORT extern const JV_KEY_STR keystrJobInfo1Status[];
DLLEXPORT extern const JV_KEY_STR keystrJobInfo1Priority[];
DLLEXPORT extern const JV_KEY_STR keystrRivIZEventFlags[];

// ---- printer-watch classes --------------------------------------------------------------------
#define RTJV_PM_NOTIFY_PRINTER_ADD 0x1
// Each event is a bit of its own, so masks combine with OR: the three job events together are
// 0x100 + 0x200 + 0x400 = 0x700.
#define RTJV_PM_NOTIFY_PRINTER_DELETE 0x2
#define RTJV_PM_NOTIFY_PRINTER_RENAME 0x4
#define RTJV_PM_NOTIFY_PRINTER_STATUS_CHANGE 0x8
#define RTJV_PM_NOTIFY_JOB_CREATE 0x100
#define RTJV_PM_NOTIFY_JOB_STATUS_CHANGE 0x200
#define RTJV_PM_NOTIFY_JOB_DELETE 0x400
#define RTJV_PM_NOTIFY_SHUTDOWN 0x1000000

// Item tags of an event: its change flags, the job id before every job field, and the printer
// and job fields by their notification field numbers.
#define JV_PM_TAG_CHANGE_FLAGS 0x80000001
#define JV_PM_TAG_JOB_ID 0x80000002
// The two bases keep printer and job fields apart although both number their fields from 0: field
// 1 is 0x10000001 for a printer and 0x20000001 for a job.
#define JV_PM_TAG_PRINTER_FIELD 0x10000000
#define JV_PM_TAG_JOB_FIELD 0x20000000

// One event as a flat record; the strings and binary data it points to follow it in its block.
struct JV_PM_PRINTER_NOTIFY {
    DWORD reserved1;
    DWORD reserved2;
    DWORD changeFlags;
    DWORD jobId;
    // From here on the pointers lead into the record's own block. Do not free them singly;
    // FreeEventStruct releases the record.
    WCHAR* machineName;
    WCHAR* printerName;
    WCHAR* userName;
    WCHAR* notifyName;
    WCHAR* shareName;
    WCHAR* portName;
    WCHAR* driverName;
    WCHAR* comment;
    WCHAR* location;
    WCHAR* document;
    WCHAR* sepFile;
    WCHAR* printProcessor;
    WCHAR* parameters;
    WCHAR* dataType;
    DWORD attributes;
    DWORD defaultPriority;
    DWORD priority;
    DWORD position;
    DWORD startTime;
    DWORD untilTime;
    DWORD time;
    SYSTEMTIME* submitted;
    DWORD totalPages;
    DWORD pagesPrinted;
    DWORD totalBytes;
    DWORD bytesPrinted;
    DWORD printerStatus;
    DWORD jobStatus;
    WCHAR* jobStatusString;
    DWORD jobCount;
    DWORD averagePagesPerMinute;
    WCHAR* objectGuid;
    void* securityDescriptor;
    // A driver may append private data to a DEVMODEW, so copy dmSize + dmDriverExtra bytes, not
    // sizeof(DEVMODEW).
    DEVMODEW* devMode;
};

// Declared but not defined here, so the classes below hold one pointer each and an implementation
// can change without altering their size.
struct CJVPM_PrinterImpl;
struct CJVPM_PrintJobImpl;
struct CJVPM_PrinterNotifierImpl;
struct CJVPM_NotifyClientImpl;
struct CJVPM_PrinterManagerImpl;

// The classes are handles to a hidden implementation; a copy assigned from another shares that
// implementation, which the last of them releases.
class DLLEXPORT CJVPM_Printer {
public:
    CJVPM_Printer(const WCHAR* printerName, DWORD desiredAccess, const WCHAR* dataKey, DWORD defaultId);
    ~CJVPM_Printer();
    CJVPM_Printer(const CJVPM_Printer& other);
    CJVPM_Printer& operator=(const CJVPM_Printer& other);
    // The conversion is implicit, so a printer also compiles as a condition or a void* argument,
    // and == between two printers compares the converted pointers.
    operator void*() const;
    PRINTER_INFO_1W* GetPrinterInfo1(DWORD* size);
    PRINTER_INFO_2W* GetPrinterInfo2(DWORD* size);
    PRINTER_INFO_3* GetPrinterInfo3(DWORD* size);
    PRINTER_INFO_4W* GetPrinterInfo4(DWORD* size);
    PRINTER_INFO_5W* GetPrinterInfo5(DWORD* size);
    PRINTER_INFO_6* GetPrinterInfo6(DWORD* size);
    PRINTER_INFO_7W* GetPrinterInfo7(DWORD* size);
    PRINTER_INFO_8W* GetPrinterInfo8(DWORD* size);
    PRINTER_INFO_9W* GetPrinterInfo9(DWORD* size);
    int GetJobCount();
    const WCHAR* GetName();
    const WCHAR* GetCachedName();
    // A constructor has no return value to report failure, so ask here before relying on the
    // object.
    int isValid();
    DWORD GetId();

protected:
    // The level selects the layout of the returned bytes: level 2 must be read as PRINTER_INFO_2W.
    // Strings lie behind the fixed part, so the size can exceed that of the structure.
    BYTE* GetPrinterW(int level, DWORD* size);

private:
    CJVPM_PrinterImpl* m_pImpl;
};

class DLLEXPORT CJVPM_PrintJob {
public:
    CJVPM_PrintJob(CJVPM_Printer& printer, DWORD jobId);
    ~CJVPM_PrintJob();
    CJVPM_PrintJob(const CJVPM_PrintJob& other);
    CJVPM_PrintJob& operator=(const CJVPM_PrintJob& other);
    JOB_INFO_1W* GetJobInfo1(DWORD* size);
    JOB_INFO_2W* GetJobInfo2(DWORD* size);

protected:
    // As with printers, the level decides the layout, and the job's strings follow the fixed part.
    BYTE* GetJobW(int level, DWORD* size);

private:
    CJVPM_PrintJobImpl* m_pImpl;
};

class DLLEXPORT CJVPM_PrinterNotifier {
public:
    explicit CJVPM_PrinterNotifier(const WCHAR* printerName);
    ~CJVPM_PrinterNotifier();
    CJVPM_PrinterNotifier(const CJVPM_PrinterNotifier& other);
    CJVPM_PrinterNotifier& operator=(const CJVPM_PrinterNotifier& other);
    operator void*();
    int isValid();
    // Fills items with one event. To read it as a record, pass the same list to BuildEventStruct
    // and later to FreeEventStruct.
    int NextEvent(CJV_PortableStruct& items);
    JV_PM_PRINTER_NOTIFY* BuildEventStruct(CJV_PortableStruct& items);
    void FreeEventStruct(CJV_PortableStruct& items, JV_PM_PRINTER_NOTIFY* record);

protected:
    // Handles one notification field per call. A job field is preceded by a JV_PM_TAG_JOB_ID item,
    // so a reader knows which job the following value belongs to.
    int CrackPrinterNotifyInfoData(PRINTER_NOTIFY_INFO_DATA* data, CJV_PortableStruct& items);
    // The spooler allocates the information block, which must go back through
    // FreePrinterNotifyInfo. It can be null when only change flags are reported.
    int GetNextEventInfo(DWORD* changeFlags, PRINTER_NOTIFY_INFO** information);

private:
    CJVPM_PrinterNotifierImpl* m_pImpl;
};

// The registry of notification clients; their registration is not supported in this build.
class DLLEXPORT CJVPM_NotifyClient {
public:
    CJVPM_NotifyClient();
    ~CJVPM_NotifyClient();
    CJVPM_NotifyClient(const CJVPM_NotifyClient& other);
    CJVPM_NotifyClient& operator=(const CJVPM_NotifyClient& other);
    static void Initialize();
    static void Destroy();
    static void* Register(const WCHAR* name, DWORD mask, int flags);
    static int Unregister(void* client);
    static int GetEventInfo(void* client, DWORD* first, DWORD* second, DWORD* third);
    // The static methods receive no object, so the shared instance has to be reached through this
    // pointer.
    static CJVPM_NotifyClient* sm_pThis;

private:
    CJVPM_NotifyClientImpl* m_pImpl;
};

// ---- printer manager --------------------------------------------------------------------------
typedef void (*JV_PM_WATCH_CALLBACK)(const WCHAR* firstName, const WCHAR* secondName, DWORD printerId, DWORD jobId,
                                     DWORD eventFlags, void* context);

// Client requests of ProcessClientMsg.
#define JV_PM_REQUEST_PRINTER_ID 1
// Request numbers start at 1, so a zeroed message matches none of them.
#define JV_PM_REQUEST_REGISTER 2
#define JV_PM_REQUEST_UNREGISTER 3
#define JV_PM_REQUEST_PRINTER_NAME 4

class DLLEXPORT CJVPM_PrinterManager {
public:
    CJVPM_PrinterManager(const WCHAR* driverList, const WCHAR* keyName, const WCHAR* dataKey);
    ~CJVPM_PrinterManager();
    CJVPM_PrinterManager(const CJVPM_PrinterManager& other);
    CJVPM_PrinterManager& operator=(const CJVPM_PrinterManager& other);
    // The two names together identify the client, so UnregisterWatchClient needs the same pair but
    // no mask. The mask is a combination of RTJV_PM_NOTIFY bits.
    void RegisterWatchClient(const WCHAR* firstName, const WCHAR* secondName, DWORD eventMask);
    void UnregisterWatchClient(const WCHAR* firstName, const WCHAR* secondName);
    // The callback type has no WINAPI, unlike RTJV_MESSAGE_CALLBACK, so on 32-bit builds one
    // function cannot serve as both. Keep context alive until EndWatching has returned.
    int StartWatching(JV_PM_WATCH_CALLBACK callback, void* context);
    int EndWatching();
    DWORD GetPrinterId(const WCHAR* printerName);
    // The reverse lookup of GetPrinterId, writing into a buffer that the caller provides.
    int GetPrinterName(DWORD printerId, WCHAR* buffer, DWORD size);
    int ProcessClientMsg(const void* request, DWORD requestLength, void* reply, DWORD replyCapacity,
                         DWORD* replyLength);

private:
    CJVPM_PrinterManagerImpl* m_pImpl;
};

DLLEXPORT int CjvPMSetupRegistry(int create, const WCHAR* keyName);

// ---- service installation ---------------------------------------------------------------------
EXTERN_C DLLEXPORT void WINAPI InfSetupEntry(HWND window, HINSTANCE instance, LPSTR commandLine, int show);
// One function serves both directions: the argument chooses between installing and removing the
// service.
DLLEXPORT int CjvSetupService(int install);
