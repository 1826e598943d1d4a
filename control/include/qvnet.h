// Exports and records of the network control library ZMC26CT (x86-64 file ZMC26CT64).
//
// Calls on an open connection take the NetConnection first and a pointer to the caller's 32-bit
// error word second (it receives the Winsock error when the result is -2; P_CheckReply puts the
// reply's status word there); command and request calls take the caller's sequence number third.
// Results are the small network results of printer_result.h (0, 1, -1 ... -6) or F6FFFFFFh /
// F6FFFFFDh. Every number on the wire is big-endian.
#pragma once

#include <cstddef>

#include "printer_result.h"
#include "windows.h"

#define QVNET_API EXTERN_C

// ---- channels and packets -----------------------------------------------------------------------

// Channel argument of P_Connect.
enum NetChannel : UINT {
    NetChannelPrint = 0,    // TCP 50720: job announcement, go-ahead, card commands, planes, tables
    NetChannelRequest = 1,  // UDP 50721 (also bound locally): requests and one-shot transactions
    NetChannelLock = 2,     // TCP 50722: security lock
    NetChannelFourth = 3,   // TCP 50723: only P_CheckReply and P_Close accept it
};
constexpr WORD kNetPortPrint = 50720;
constexpr WORD kNetPortRequest = 50721;
constexpr WORD kNetPortLock = 50722;
constexpr WORD kNetPortFourth = 50723;

// The 16-byte head of every packet; the keep-alive is its first 8 bytes alone.
#pragma pack(push, 1)
struct NetPacketHeader {
    BYTE kind;         // F0h request, F1h reply, F2h control, F3h control reply
    BYTE code[2];      // sub-type of the kind
    BYTE reserved;
    BYTE length[4];    // 32-bit words after byte 8
    BYTE flags[4];     // requests: byte 11 holds the request flags; replies: the status word
    BYTE sequence[4];
};
#pragma pack(pop)
static_assert(sizeof(NetPacketHeader) == 16, "NetPacketHeader");
static_assert(offsetof(NetPacketHeader, length) == 4 && offsetof(NetPacketHeader, sequence) == 12,
              "NetPacketHeader fields");

constexpr BYTE kNetKindRequest = 0xF0;
constexpr BYTE kNetKindReply = 0xF1;
constexpr BYTE kNetKindControl = 0xF2;
constexpr BYTE kNetKindControlReply = 0xF3;
constexpr BYTE kNetFlagImmediate = 0x02;
constexpr BYTE kNetFlagJob = 0x04;
constexpr BYTE kNetFlagSecond = 0x01;
constexpr int kNetPacketMax = 512;
constexpr int kNetReplyBodyMax = kNetPacketMax - 16;

// What P_CheckReply reports for a reply with a body.
enum ReplyKind : INT {
    ReplyNone = 0,             // a bare 16-byte reply
    ReplySettings = 1,         // F1h 04h
    ReplyProperties = 2,       // F1h 05h
    ReplyStatus = 3,           // F1h 06h
    ReplyCardCommand = 4,      // F1h 03h, body byte 0 = 1
    ReplyMagneticData = 5,     // F1h 03h, body byte 0 = 8 (unpacked)
    ReplyControlData = 6,      // F3h 06h
    ReplyDescription = 7,      // F3h 05h
    ReplyLogData = 8,          // F1h 07h
    ReplySettingValue = 9,     // F1h 08h: setting values and transactions
    ReplyExtended1 = 21,       // F1h 18h
    ReplyExtended2 = 22,       // F1h 19h
    ReplyExtended3 = 23,       // F1h 1Ah
};

// One printer as its greeting or its description answer gives it (packet bytes 16 ... 119).
#pragma pack(push, 1)
struct PrinterInfoRecord {
    BYTE marker[2];            // zero in a description that discovery accepts
    BYTE description1[12];
    CHAR modelName[10];        // ANSI, not terminated when full
    BYTE ipv4[4];              // network order
    BYTE description2[28];
    BYTE ipv6Alternate[16];
    BYTE ipv6[16];
    BYTE description3[16];
};
#pragma pack(pop)
static_assert(sizeof(PrinterInfoRecord) == 104, "PrinterInfoRecord");
static_assert(offsetof(PrinterInfoRecord, ipv4) == 24 && offsetof(PrinterInfoRecord, ipv6Alternate) == 56 &&
                  offsetof(PrinterInfoRecord, ipv6) == 72,
              "PrinterInfoRecord fields");

// One item of a setting-value request or of a settings, property or status reply body: it
// occupies size + 2 bytes (a multiple of 4) and its value starts at byte 3.
#pragma pack(push, 1)
struct InfoItem {
    BYTE id;
    BYTE size;     // the item's size minus 2: ((length + 6) AND NOT 3) - 2
    BYTE length;   // value length, 0 ... 253
    BYTE value[253];
};
#pragma pack(pop)
static_assert(sizeof(InfoItem) == 256 && offsetof(InfoItem, value) == 3, "InfoItem");
constexpr int kInfoItemValueMax = 253;

// Caller-owned read request: a header and up to 124 items {id, 0, 0, 0}; the length field counts
// the items plus 2.
#pragma pack(push, 1)
struct PrinterInfoRequest {
    NetPacketHeader header;
    BYTE items[124][4];
};
// Caller-owned setting-value request: a header and InfoItems from byte 16 (at most 126 words).
struct SettingValueRequest {
    NetPacketHeader header;
    BYTE items[496];
};
#pragma pack(pop)
static_assert(sizeof(PrinterInfoRequest) == 512 && sizeof(SettingValueRequest) == 512, "request packets");
constexpr int kInfoRequestItemMax = 124;

struct NetConnection;

// ---- connections (printer address: 16 bytes, IPv4 in the first 4) ------------------------------
QVNET_API int WINAPI P_Connect(NetConnection** connection, UINT channel, DWORD* errorWord, int ipv6,
                               const BYTE* address, PrinterInfoRecord* info);
QVNET_API int WINAPI P_Close(NetConnection* connection, DWORD* errorWord);
QVNET_API int WINAPI P_KeepAlive(NetConnection* connection, DWORD* errorWord);
// 0 nothing received yet, 1 go ahead, 2 wait (send a keep-alive), or a negative result.
QVNET_API int WINAPI P_CheckGoAhead(NetConnection* connection, DWORD* errorWord, int* sequence);
QVNET_API int WINAPI P_SendPrintJob(NetConnection* connection, DWORD* errorWord, LPCWSTR userName,
                                    LPCWSTR documentName);
// body: room for 496 bytes. replyKind: a ReplyKind.
QVNET_API int WINAPI P_CheckReply(NetConnection* connection, DWORD* statusWord, int* sequence, int* replyKind,
                                  BYTE* body, int* bodyLength, int waitMs);

// ---- card commands (print channel) --------------------------------------------------------------
QVNET_API int WINAPI P_TestUnitReady(NetConnection* connection, DWORD* errorWord, int* sequence);
QVNET_API int WINAPI P_ReadPosition(NetConnection* connection, DWORD* errorWord, int* sequence);
QVNET_API int WINAPI P_RezeroUnit(NetConnection* connection, DWORD* errorWord, int* sequence, int b);
QVNET_API int WINAPI P_LoadCard(NetConnection* connection, DWORD* errorWord, int* sequence, UINT position, int b,
                                int c, int immediate);
QVNET_API int WINAPI P_MoveCard(NetConnection* connection, DWORD* errorWord, int* sequence, UINT position, int b,
                                int c, int immediate);
QVNET_API int WINAPI P_PrintOnFilm(NetConnection* connection, DWORD* errorWord, int* sequence, UINT flags,
                                   UINT side, int immediate);
QVNET_API int WINAPI P_PrintOnCard(NetConnection* connection, DWORD* errorWord, int* sequence, int mode, int b,
                                   int value, int ignored, int immediate);
QVNET_API int WINAPI P_ReadMG(NetConnection* connection, DWORD* errorWord, int* sequence, UINT code1, UINT code2,
                              UINT code3);
QVNET_API int WINAPI P_WriteMG(NetConnection* connection, DWORD* errorWord, int* sequence, UINT code1, int length1,
                               const char* data1, UINT code2, int length2, const char* data2, UINT code3,
                               int length3, const char* data3);
QVNET_API int WINAPI P_ICControl(NetConnection* connection, DWORD* errorWord, int* sequence, UINT a, UINT b);
QVNET_API int WINAPI P_SecurityPrint(NetConnection* connection, DWORD* errorWord, int* sequence, int mode, UINT b,
                                     int immediate);
QVNET_API int WINAPI P_ImageOut(NetConnection* connection, DWORD* errorWord, int* sequence, const BYTE* data,
                                int length, UINT plane, UINT flag);
QVNET_API int WINAPI P_LUTOut(NetConnection* connection, DWORD* errorWord, int* sequence, const BYTE* data,
                              int length, UINT table);
// Channels 0 and 1. A bad type or a missing required value also gives -4.
QVNET_API int WINAPI P_PasswordSet(NetConnection* connection, DWORD* errorWord, int* sequence, int type,
                                   const BYTE* value8, const BYTE* value16);

// ---- information requests (channels 0 and 1) ---------------------------------------------------
QVNET_API int WINAPI P_FlushSettingReq(NetConnection* connection, DWORD* errorWord, int* sequence, BYTE* packet,
                                       int readFlag, int jobFlag);
QVNET_API int WINAPI P_FlushPropertyReq(NetConnection* connection, DWORD* errorWord, int* sequence, BYTE* packet,
                                        int jobFlag);
QVNET_API int WINAPI P_FlushStatusReq(NetConnection* connection, DWORD* errorWord, int* sequence, BYTE* packet,
                                      int jobFlag);
QVNET_API int WINAPI P_FlushSettingValue(NetConnection* connection, DWORD* errorWord, int* sequence, BYTE* packet,
                                         int jobFlag, int secondFlag);
QVNET_API int WINAPI P_QueryQueueStatus(NetConnection* connection, DWORD* errorWord, int* sequence);
QVNET_API int WINAPI P_WhoAreYou(NetConnection* connection, DWORD* errorWord, int* sequence);

// ---- request builders (caller's 512-byte packet buffer; -1 and -2 are list results) -------------
QVNET_API int WINAPI U_Set1stPrinterInfo(int itemId, BYTE* packet);
QVNET_API int WINAPI U_SetNextPrinterInfo(int itemId, BYTE* packet);
QVNET_API int WINAPI U_InitializeSettingValue(BYTE* packet);
QVNET_API int WINAPI U_Set1stSettingValue(int itemId, int length, const BYTE* value, BYTE* packet);
QVNET_API int WINAPI U_SetNextSettingValue(int itemId, int length, const BYTE* value, BYTE* packet);

// ---- one-shot transactions (each opens and closes its own connection; PrinterResultCodes) -------
// Security lock on the lock channel: operation 20h sets the password, 21h deletes it, 22h unlocks,
// 23h locks. Without the machine's lock key (qvlock::ResultLockKeyMissing) nothing is sent.
QVNET_API int WINAPI Px_SecurityLock(int ipv6, const BYTE* address, int operation, const BYTE* password, int length);
// Sets the printer's clock to the local time; uses `connection` (channel 0 or 1) when given.
QVNET_API int WINAPI Px_SendDatetime(NetConnection* connection, DWORD* errorWord, int* sequence, BYTE ipv6,
                                     const BYTE* address);
// destination: 256 bytes, cleared on every failure.
QVNET_API int WINAPI Px_GetLogDataEx(int ipv6, const BYTE* address, int selector1, int selector2, BYTE* destination,
                                     UINT* length);
QVNET_API int WINAPI Px_GetLogData(int ipv6, const BYTE* address, BYTE* destination, UINT* length);
// destination: the 16-byte identification value deciphered with the key built from `value`.
QVNET_API int WINAPI Px_GetVID(int ipv6, const BYTE* address, int value, BYTE* destination, int* extra);
// Not supported by the printer: always NetUnsupported.
QVNET_API int WINAPI Px_SendDiagnostic();

// ---- printer discovery --------------------------------------------------------------------------
// PrinterList: capacity (4 bytes), count (4 bytes), then `capacity` PrinterInfoRecords; one block
// from the global heap that grows by 10 records at a time.
struct PrinterList;
QVNET_API int WINAPI U_OpenPrinterList(PrinterList** list);
QVNET_API int WINAPI U_FreePrinterList(PrinterList** list);
QVNET_API int WINAPI U_GetPrinterListSize(PrinterList** list, int* size);
QVNET_API int WINAPI U_GetPrinterListData(PrinterList** list, BYTE* destination, UINT length);
// Printers added (0 or more), ResultNotFound without a usable local address, ResultNoMemory, or a
// search thread's -2 with its Winsock error in *errorWord.
QVNET_API int WINAPI P_RefreshPrinterList(int ipv6, PrinterList** list, int* errorWord, int waitMs);
