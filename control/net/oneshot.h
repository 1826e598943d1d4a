// One-shot transactions: each opens its own connection, runs one request and its reply with a
// random sequence number, and closes it. Their results are PrinterResultCodes.
#pragma once

#include "connection.h"

namespace znet {

// A printer that keeps answering "not ready" is asked again every kNotReadyPauseMs for at most
// kNotReadyResendLimitMs; then the transaction gives the sense of its last answer.
constexpr DWORD kNotReadyPauseMs = 100;
constexpr ULONGLONG kNotReadyResendLimitMs = 10000;
// Replies carrying another sequence number that a transaction reads past; one more is a time-out.
constexpr int kForeignRepliesTolerated = 3;
constexpr int kTransactionWaitMs = 3000;
constexpr int kClockWaitMs = 1000;
constexpr int kOneShotBodyMax = 256;

// A fresh generator's first draw, for a transaction's starting sequence.
DWORD RandomSequence();

// Sends `request` (its sequence set anew before each send) and reads its reply into `body`
// (room for kNetReplyBodyMax bytes): the body length, 1 for a reply with a status word, or a
// negative PrinterResultCode.
int RunTransaction(NetConnection* connection, BYTE* request, int length, BYTE* body, int* replyKind);

// Reads the log reply of `request`, whose sequence stays the same across resends: 0 with the body,
// 1, or a negative PrinterResultCode.
int RunLogTransaction(NetConnection* connection, BYTE* request, int length, bool acceptReplies, BYTE* body,
                      int* bodyLength);

// Sends the clock request with sequence numbers from *sequence + 1 on: 0 for a bare
// acknowledgement, 1, or a negative PrinterResultCode; the status word goes to *errorWord.
int RunClockTransaction(NetConnection* connection, DWORD* errorWord, DWORD* sequence, BYTE* request, int length);

// Connects for a one-shot transaction: 0 with the connection, or the PrinterResultCode of the
// failure (a refused greeting is NetRefused).
int ConnectOneShot(NetConnection** connection, UINT channel, int ipv6, const BYTE* address);
void CloseOneShot(NetConnection* connection);

}  // namespace znet
