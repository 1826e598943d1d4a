// Every network operation of the command layer: the request channel opened, one or more
// requests each answered, the channel closed again.
#include <cstring>

#include "bound_calls.h"

namespace Common {

namespace {

constexpr INT32 kSequenceLast = 0x7FFF;

INT32 NextSequence()
{
    NetSequenceNumber = NetSequenceNumber + 1 > kSequenceLast ? 1 : NetSequenceNumber + 1;
    return NetSequenceNumber;
}

}  // namespace

NetSession::NetSession()
{
    NetExchange.connection = nullptr;
    // A failed open leaves the connection empty: the first send then fails with the library's
    // argument code, which becomes the operation's result.
    QV_NET(P_Connect)
    (&NetExchange.connection, NetChannelRequest, &NetExchange.errorWord, CurrentNetIsIPv6 ? -1 : 0, CurrentNetAddress,
     reinterpret_cast<PrinterInfoRecord*>(NetExchange.request));
}

NetSession::~NetSession()
{
    DWORD closeError = 0;
    try {
        QV_NET(P_Close)(NetExchange.connection, &closeError);
    } catch (const LibraryError&) {
        // The connection could not have been opened without the library.
    }
    NetExchange.connection = nullptr;
}

BYTE BodyByte(int index)
{
    const int length =
        NetExchange.bodyLength < int(sizeof NetExchange.body) ? NetExchange.bodyLength : int(sizeof NetExchange.body);
    return (index >= 0 && index < length) ? NetExchange.body[index] : 0;
}

INT32 NetRequest(RequestKind kind, const std::vector<int>& items, const std::vector<SettingItem>& settings, int waitMs,
                 bool* sendFailed)
{
    if (sendFailed) *sendFailed = false;
    BYTE* packet = NetExchange.request;
    if (kind == RequestKind::SettingValue) {
        for (size_t i = 0; i < settings.size(); ++i) {
            const SettingItem& item = settings[i];
            auto build = i == 0 ? QV_NET(U_Set1stSettingValue) : QV_NET(U_SetNextSettingValue);
            build(item.id, int(item.value.size()), item.value.data(), packet);
        }
    } else {
        for (size_t i = 0; i < items.size(); ++i)
            (i == 0 ? QV_NET(U_Set1stPrinterInfo) : QV_NET(U_SetNextPrinterInfo))(items[i], packet);
    }
    NetExchange.sequenceSent = NetExchange.sequenceExpected = NextSequence();

    NetConnection* connection = NetExchange.connection;
    DWORD* error = &NetExchange.errorWord;
    INT32* sequence = &NetExchange.sequenceSent;
    INT32 sent = 0;
    switch (kind) {
        case RequestKind::Status:
            sent = QV_NET(P_FlushStatusReq)(connection, error, sequence, packet, 0);
            break;
        case RequestKind::Setting:
            sent = QV_NET(P_FlushSettingReq)(connection, error, sequence, packet, 1, 0);
            break;
        case RequestKind::Property:
            sent = QV_NET(P_FlushPropertyReq)(connection, error, sequence, packet, 0);
            break;
        case RequestKind::SettingValue:
            sent = QV_NET(P_FlushSettingValue)(connection, error, sequence, packet, 0, 0);
            break;
    }
    if (sent < 0) {
        if (sendFailed) *sendFailed = true;
        return sent;
    }
    const INT32 replied = ReceiveOwnReply(&NetExchange.replyKind, NetExchange.body, sizeof NetExchange.body,
                                          &NetExchange.bodyLength, waitMs);
    if (NetExchange.bodyLength < 0 || NetExchange.bodyLength > kNetReplyBodyMax) NetExchange.bodyLength = 0;
    return replied;
}

INT32 ReceiveOwnReply(INT32* replyKind, BYTE* body, size_t bodySize, INT32* bodyLength, int waitMs)
{
    // Every exchange opens the request port anew, so an answer to an earlier request that came
    // late (or a stale copy the printer sends before its answer) lands here, ahead of this
    // request's own answer. Taking it, or giving up on it, would leave our answer to land in the
    // next exchange, and so on for every later one.
    const INT32 expected = NetExchange.sequenceExpected;
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(waitMs > 0 ? waitMs : 0);
    bool passedOver = false;
    for (;;) {
        // Nothing of an earlier reply may be taken for part of this one.
        std::memset(body, 0, bodySize);
        *bodyLength = 0;
        NetExchange.sequenceSent = expected;
        const ULONGLONG now = GetTickCount64();
        const int left = now < deadline ? int(deadline - now) : 0;
        const INT32 replied = QV_NET(P_CheckReply)(NetExchange.connection, &NetExchange.errorWord,
                                                   &NetExchange.sequenceSent, replyKind, body, bodyLength, left);
        if (NetExchange.sequenceSent == expected) {
            // Only foreign replies came while the wait lasted: the exchange ends as it would on
            // the first of them.
            if (replied == NetResultNoPacket && passedOver) return kForeignSequence;
            return replied;
        }
        passedOver = true;
        if (GetTickCount64() >= deadline) return kForeignSequence;
    }
}

}  // namespace Common
