// The TCP/IP monitor's card job engine: the card sequence over the network control library on the
// job's one print-channel connection, which the job start opens after the printer's go-ahead.
#include <cstring>

#include "alerts.h"
#include "engine.h"
#include "qvnet.h"
#include "records.h"

namespace {

constexpr int kReplyWaitMs = 60000;

int NextSequence() { return static_cast<int>(PmNextSequence()); }

struct Reply {
    int kind = 0;
    int length = 0;
    BYTE body[kNetReplyBodyMax] = {};
};

// One request and its reply: `send` gets the error word and the sequence number.
template <typename Send>
EngineCode Exchange(NetConnection* connection, int sequence, Send send, Reply* reply)
{
    DWORD word = 0;
    int number = sequence;
    int result = send(&word, &number);
    if (result != 0) return PmNetResultToCode(result, word);
    result = P_CheckReply(connection, &word, &number, &reply->kind, reply->body, &reply->length, kReplyWaitMs);
    return PmNetResultToCode(result, word);
}

template <typename Send>
EngineCode Command(CardJobContext* job, Send send)
{
    Reply reply;
    return Exchange(job->connection, NextSequence(), send, &reply);
}

enum class ItemTable { Properties, Status };

// Reads the given property or status items over the connection.
EngineCode RequestItems(NetConnection* connection, std::initializer_list<int> items, ItemTable table, int sequence,
                        int jobFlag, Reply* reply)
{
    PrinterInfoRequest request = {};
    auto* packet = reinterpret_cast<BYTE*>(&request);
    bool first = true;
    for (int item : items) {
        int result = first ? U_Set1stPrinterInfo(item, packet) : U_SetNextPrinterInfo(item, packet);
        if (result != 0) return PmListResultToCode(result);
        first = false;
    }
    return Exchange(connection, sequence,
                    [&](DWORD* w, int* s) {
                        return table == ItemTable::Status ? P_FlushStatusReq(connection, w, s, packet, jobFlag)
                                                          : P_FlushPropertyReq(connection, w, s, packet, jobFlag);
                    },
                    reply);
}

class NetTransport : public PmCardTransport {
public:
    EngineCode TestUnitReady(CardJobContext* job) override
    {
        return Command(job, [&](DWORD* w, int* s) { return P_TestUnitReady(job->connection, w, s); });
    }
    EngineCode RezeroUnit(CardJobContext* job) override
    {
        return Command(job, [&](DWORD* w, int* s) { return P_RezeroUnit(job->connection, w, s, 1); });
    }
    EngineCode LoadCard(CardJobContext* job, int position, int turn) override
    {
        return Command(job, [&](DWORD* w, int* s) { return P_LoadCard(job->connection, w, s, position, turn, 0, 1); });
    }
    EngineCode MoveCard(CardJobContext* job, int position, int turn, int printed) override
    {
        return Command(job,
                       [&](DWORD* w, int* s) { return P_MoveCard(job->connection, w, s, position, turn, printed, 1); });
    }
    EngineCode PrintOnFilm(CardJobContext* job, DWORD request, int side) override
    {
        return Command(job, [&](DWORD* w, int* s) { return P_PrintOnFilm(job->connection, w, s, request, side, 1); });
    }
    EngineCode SecurityPrint(CardJobContext* job, int side) override
    {
        return Command(job, [&](DWORD* w, int* s) { return P_SecurityPrint(job->connection, w, s, 2, side, 1); });
    }
    EngineCode Retransfer(CardJobContext* job, PmRetransferMode mode) override
    {
        int printMode = mode == PmRetransferMode::AndEject ? 5 : 0;
        int turn = mode == PmRetransferMode::AndTurn ? 1 : 0;
        return Command(job,
                       [&](DWORD* w, int* s) { return P_PrintOnCard(job->connection, w, s, printMode, turn, 0, 0, 1); });
    }
    EngineCode ReadPosition(CardJobContext* job, PmPositionReply* position) override
    {
        Reply reply;
        EngineCode code = Exchange(job->connection, NextSequence(),
                                   [&](DWORD* w, int* s) { return P_ReadPosition(job->connection, w, s); }, &reply);
        if (code != 0) return code;
        if (reply.kind != ReplyCardCommand || reply.length != 4) return kCodeNetBadReply;
        position->noCard = (reply.body[2] & 0x04) != 0;
        position->flag = (reply.body[2] & 0x01) != 0;
        position->position = reply.body[3];
        return 0;
    }
    EngineCode ImageOut(CardJobContext* job, DWORD recordType, BYTE* payload, DWORD length, int side) override
    {
        return Command(job, [&](DWORD* w, int* s) {
            return P_ImageOut(job->connection, w, s, payload, static_cast<int>(length), PmNetPlaneCode(recordType),
                              static_cast<UINT>(side));
        });
    }
    EngineCode SendSettings(CardJobContext* job, const BYTE* entries, LONG length) override
    {
        return PmSendSettingValues(job->connection, entries, length);
    }
    EngineCode ReadRibbon(CardJobContext* job, BYTE* ribbon, bool* found) override
    {
        Reply reply;
        EngineCode code = RequestItems(job->connection, {13}, ItemTable::Status, NextSequence(), 1, &reply);
        if (code != 0) return code;
        if (reply.kind != ReplyStatus || reply.length <= 0) return kCodeNetBadReply;
        const BYTE* value = PmFindSetting(reply.body, reply.length, 13);
        if (value != nullptr) {
            *ribbon = *value;
            *found = true;
        }
        return 0;
    }
    EngineCode ReadUnits(CardJobContext* job, BYTE units[8]) override { return PmReadUnitInfo(job->connection, units); }
    BOOL QueryMacPrint(CardJobContext* job) override
    {
        Reply reply;
        // The one request of a job that goes with sequence 0.
        EngineCode code = RequestItems(job->connection, {61}, ItemTable::Properties, 0, 0, &reply);
        return code == 0 && reply.kind == ReplyProperties && reply.length >= 4 && reply.body[0] == 61 &&
               reply.body[2] == 1 && reply.body[3] == 1;
    }
    EngineCode IcControl(CardJobContext* job, int selector, int action) override
    {
        return Command(job, [&](DWORD* w, int* s) { return P_ICControl(job->connection, w, s, selector, action); });
    }
};

// Item 13 over the new connection: the printer is there and answers requests.
EngineCode ReadJobStartProperty(CardJobContext* job)
{
    Reply reply;
    EngineCode code = RequestItems(job->connection, {13}, ItemTable::Properties, NextSequence(), 1, &reply);
    if (code != 0) return code;
    return reply.kind == ReplyProperties && reply.length == 12 ? 0 : kCodeNetBadReply;
}

// Closes the job's connection and ends the job start: the end notification hears the close.
BOOL EndStart(MonitorPort* port)
{
    EngineCode code = PmCloseChannel(port->job.connection);
    port->job.connection = nullptr;
    int ignored = 0;
    PmNotifyEnd(port, code, &ignored);
    SetLastError(ERROR_PRINT_CANCELLED);
    return FALSE;
}

}  // namespace

PmCardTransport& PmMonitorTransport()
{
    static NetTransport transport;
    return transport;
}

const PmAlertSide& PmMonitorAlertSide()
{
    static const PmAlertSide side = {PmMonitorKind::Network, PmProbePrinter};
    return side;
}

EngineCode PmReadUnitInfo(NetConnection* connection, BYTE units[8])
{
    Reply reply;
    EngineCode code =
        RequestItems(connection, {50, 51, 54, 55, 56, 57, 58, 59}, ItemTable::Properties, NextSequence(), 1, &reply);
    if (code != 0) return code;
    if (reply.kind != ReplyProperties || reply.length <= 0) return kCodeNetBadReply;
    // Unit byte i comes from item kFrom[i].
    constexpr BYTE kFrom[8] = {50, 55, 54, 56, 57, 58, 59, 51};
    for (int i = 0; i < 8; ++i) {
        const BYTE* value = PmFindSetting(reply.body, reply.length, kFrom[i]);
        if (value == nullptr) return kCodeNetBadReply;
        units[i] = *value;
    }
    return 0;
}

EngineCode PmSendSettingValues(NetConnection* connection, const BYTE* entries, LONG length)
{
    SettingValueRequest request = {};
    EngineCode code = PmBuildSettingValues(entries, length, &request);
    if (code != 0) return code;
    Reply reply;
    return Exchange(connection, NextSequence(),
                    [&](DWORD* w, int* s) {
                        return P_FlushSettingValue(connection, w, s, reinterpret_cast<BYTE*>(&request), 1, 0);
                    },
                    &reply);
}

EngineCode PmCloseChannel(NetConnection* connection)
{
    if (connection == nullptr) return 0;
    DWORD word = 0;
    return PmNetResultToCode(P_Close(connection, &word), word);
}

EngineCode PmOpenPrintChannel(NetConnection** connection, const BYTE* address, BOOL ipv6,
                              PrinterInfoRecord* description, LPCWSTR userName, LPCWSTR documentName)
{
    DWORD word = 0;
    int result = P_Connect(connection, NetChannelPrint, &word, ipv6 ? 1 : 0, address, description);
    if (result == NetResultStatusSet) return kCodeNetRefused;
    if (result != 0) return PmNetResultToCode(result, word);
    result = P_SendPrintJob(*connection, &word, userName, documentName);
    if (result != 0) return PmNetResultToCode(result, word);
    // The printer holds the job back while it finishes others; it asks for keep-alives meanwhile.
    PmWaitBound bound;
    for (;;) {
        int sequence = 0;
        result = P_CheckGoAhead(*connection, &word, &sequence);
        if (result == 1) return 0;
        if (result < 0) return PmNetResultToCode(result, word);
        if (bound.Over()) return PmNetResultToCode(NetResultNoPacket, 0);
        if (result == 2) {
            result = P_KeepAlive(*connection, &word);
            if (result != 0) return PmNetResultToCode(result, word);
            continue;
        }
        Sleep(100);
    }
}

BOOL PmProbePrinter(CardJobContext* job, EngineCode* code)
{
    NetConnection* probe = nullptr;
    DWORD word = 0;
    int result = P_Connect(&probe, NetChannelPrint, &word, job->ipv4v6 != 0 ? 1 : 0, job->printerAddress,
                           &job->printerDescription);
    if (result == 0) {
        P_Close(probe, &word);
        *code = 0;
        return TRUE;
    }
    *code = result == NetResultStatusSet ? kCodeNetRefused : PmNetResultToCode(result, word);
    return FALSE;
}

BOOL PmEngineStartJob(MonitorPort* port)
{
    PmPrepareCardJob(port);
    CardJobContext* job = &port->job;
    for (;;) {
        EngineCode code = PmOpenPrintChannel(&job->connection, job->printerAddress, job->ipv4v6 != 0,
                                             &job->printerDescription, job->userName, job->documentName);
        if (code == 0) break;
        PmCloseChannel(job->connection);
        job->connection = nullptr;
        // The connection is gone: only a retry may go on; any other answer ends the job.
        if (PmReportError(port, kContextJob, code) == kAnswerRetry) continue;
        int ignored = 0;
        PmNotifyEnd(port, code, &ignored);
        SetLastError(ERROR_PRINT_CANCELLED);
        return FALSE;
    }
    for (;;) {
        if (ReadJobStartProperty(job) == 0) break;
        int answer = PmReportError(port, kContextJob, kCodePrinterNotFound);
        if (answer == kAnswerRetry) continue;
        if (answer == kAnswerDeleted) return EndStart(port);
        break;
    }
    job->writeState = PM_WS_JOB_STARTED;
    if (PmCreateSpoolFiles(job)) return TRUE;
    DWORD error = GetLastError();
    EndStart(port);
    SetLastError(error);
    return FALSE;
}

void PmEngineEndJob(MonitorPort* port)
{
    PmCloseChannel(port->job.connection);
    port->job.connection = nullptr;
}
