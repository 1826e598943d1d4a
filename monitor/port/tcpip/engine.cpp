// The TCP/IP monitor's card job engine: the card sequence over the network control library on the
// job's one print-channel connection, which the job start opens after the printer's go-ahead.
#include <algorithm>
#include <cstring>

#include "alerts.h"
#include "engine.h"
#include "qvnet.h"
#include "records.h"

namespace {

// Drives a card printer over the network: starting a job opens the print channel, waits for the
// printer's go-ahead and creates the spool files, after which the card steps run as transport
// methods. A method wraps a library call in a lambda and gives it to Command, or to Exchange when
// the content of the reply matters. Exchange matches replies to requests by sequence number and
// turns library results into engine codes. The connection lives in the CardJobContext from
// PmEngineStartJob to PmEngineEndJob, and the transport methods need it open.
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
    // A reply carrying another sequence answers an earlier request (one whose wait ran out before
    // the user asked again): it is dropped, and the wait for this request's reply goes on.
    const DWORD start = GetTickCount();
    for (;;) {
        // The 60 seconds cover the whole exchange, not a single call: after 15000 ms spent on
        // stale replies, 45000 remain. The unsigned subtraction stays right when the tick count
        // wraps.
        const DWORD waited = GetTickCount() - start;
        const int left = waited < static_cast<DWORD>(kReplyWaitMs) ? kReplyWaitMs - static_cast<int>(waited) : 0;
        result = P_CheckReply(connection, &word, &number, &reply->kind, reply->body, &reply->length, left);
        // A set status and an error reply are answers too, so their sequence number is compared as
        // well. Other results bring no reply to compare and end the wait at once.
        bool answered = result == 0 || result == NetResultStatusSet || result == NetResultErrorReply;
        if (!answered || number == sequence) return PmNetResultToCode(result, word);
        // Once the time is up, one last call with no wait can still fetch the right reply; a stale
        // one ends the exchange as if no packet had come.
        if (left == 0) return PmNetResultToCode(NetResultNoPacket, 0);
    }
}

template <typename Send>
EngineCode Command(CardJobContext* job, Send send)
{
    // The reply body is dropped here. A step whose answer holds data calls Exchange with its own
    // Reply.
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
        // The first item goes in through a different library call than the ones that follow. An
        // item that is refused ends the request before something is sent.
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

// The card steps as calls on the network library. It has no fields, as the state of a job is in
// the CardJobContext passed to each step, so PmMonitorTransport can hand out one shared object.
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
        // Ejecting is asked for through the print mode and turning through the turn argument;
        // other modes send 0 for both.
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
        // The reply must be exactly 4 bytes long, because bytes 2 and 3 are read below.
        if (reply.kind != ReplyCardCommand || reply.length != 4) return kCodeNetBadReply;
        // Two separate bits of one byte: a value of 0x05 sets both noCard and flag.
        position->noCard = (reply.body[2] & 0x04) != 0;
        position->flag = (reply.body[2] & 0x01) != 0;
        position->position = reply.body[3];
        return 0;
    }
    EngineCode ImageOut(CardJobContext* job, DWORD recordType, BYTE* payload, DWORD length, int side) override
    {
        return Command(job, [&](DWORD* w, int* s) {
            // The record type is translated to the library's own plane code, while the payload
            // goes out as it was handed in.
            return P_ImageOut(job->connection, w, s, payload, static_cast<int>(length), PmNetPlaneCode(recordType),
                              static_cast<UINT>(side));
        });
    }
    EngineCode SendSettings(CardJobContext* job, const BYTE* entries, LONG length) override
    {
        return PmSendSettingValues(job->connection, entries, length);
    }
    // Asks for status item 13 and takes the value that PmFindSetting points at. If the item is
    // absent or too short, the result is still 0 and neither output is written, so the caller must
    // set *found to false beforehand.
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
    // TRUE needs a good reply whose first entry is item 61 with 1 in both of its first two data
    // bytes. A failed exchange also gives FALSE, so the caller cannot tell it from a printer that
    // answers no.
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
    EngineCode ReadPlugInValue(CardJobContext* job, BYTE value[10]) override
    {
        PrinterInfoRequest request = {};
        auto* packet = reinterpret_cast<BYTE*>(&request);
        int result = U_Set1stPrinterInfo(1, packet);
        if (result != 0) return PmListResultToCode(result);
        Reply reply;
        EngineCode code = Exchange(job->connection, NextSequence(),
                                   [&](DWORD* w, int* s) { return P_FlushSettingReq(job->connection, w, s, packet, 0, 1); },
                                   &reply);
        if (code != 0) return code;
        if (reply.kind != ReplySettings || reply.length <= 0) return kCodeNetBadReply;
        // Entries {item, n, n bytes}; the value is what follows the entry's first byte.
        for (int at = 0; at + 2 <= reply.length;) {
            int size = reply.body[at + 1];
            // An entry that runs past the end of the reply stops the search, which then ends as a
            // bad reply.
            if (at + 2 + size > reply.length) break;
            if (reply.body[at] == 1 && size >= 1) {
                // An entry with n = 4 gives 3 bytes, and n of 11 or more gives the full 10. With a
                // shorter value the rest of the caller's buffer stays as it was.
                std::memcpy(value, reply.body + at + 3, std::min(size - 1, 10));
                return 0;
            }
            at += size + 2;
        }
        return kCodeNetBadReply;
    }
    EngineCode WriteJisTrack(CardJobContext* job, char* data, int length) override
    {
        return Command(job, [&](DWORD* w, int* s) {
            return P_WriteMG(job->connection, w, s, 7, length, data, 0, 0, nullptr, 0, 0, nullptr);
        });
    }
    // On entry *length is the room in buffer, on return the number of characters copied. If the
    // exchange fails it keeps its old value; a bad or empty reply leaves it at 0.
    EngineCode ReadJisTrack(CardJobContext* job, char* buffer, int* length) override
    {
        Reply reply;
        EngineCode code = Exchange(job->connection, NextSequence(),
                                   [&](DWORD* w, int* s) { return P_ReadMG(job->connection, w, s, 7, 0, 0); }, &reply);
        if (code != 0) return code;
        int capacity = *length;
        *length = 0;
        // The library hands the reply reshaped: {8, flag, record count, records {code, n, n characters}}.
        if (!MagneticReply(reply) || reply.body[2] != 1) return kCodeNetBadMagReply;
        // The single record starts at byte 3, with its code there and its count in byte 4, which
        // is why 5 bytes must have arrived. An empty track is a success with length 0.
        if (reply.length >= 5 && reply.body[3] == 7 && reply.body[4] != 0)
            *length = CopyRecord(reply, 3, buffer, capacity);
        return 0;
    }
    EngineCode WriteIsoTracks(CardJobContext* job, PmMagTrack t[3]) override
    {
        return Command(job, [&](DWORD* w, int* s) {
            return P_WriteMG(job->connection, w, s, Lowered(t[0].code), t[0].length, t[0].data, Lowered(t[1].code),
                             t[1].length, t[1].data, Lowered(t[2].code), t[2].length, t[2].data);
        });
    }
    // Reads up to three tracks in one request. The length of a track is the room in its buffer on
    // entry and the characters read on return, so a track without a matching record ends at 0.
    EngineCode ReadIsoTracks(CardJobContext* job, PmMagTrack t[3]) override
    {
        Reply reply;
        EngineCode code = Exchange(job->connection, NextSequence(),
                                   [&](DWORD* w, int* s) {
                                       return P_ReadMG(job->connection, w, s, Lowered(t[0].code), Lowered(t[1].code),
                                                       Lowered(t[2].code));
                                   },
                                   &reply);
        if (code != 0) return code;
        int capacity[3];
        // The room is saved before the length is zeroed, since both use the same field.
        for (int i = 0; i < 3; ++i) capacity[i] = t[i].length, t[i].length = 0;
        if (!MagneticReply(reply) || reply.body[2] < 1) return kCodeNetBadMagReply;
        int at = 3;
        // The record count and the bytes received both bound the walk. If the first record, at 3,
        // holds 5 characters, the next one starts at 3 + 2 + 5 = 10.
        for (int record = 0; record < reply.body[2] && at + 2 <= reply.length; ++record) {
            const BYTE trackCode = reply.body[at];
            const int count = reply.body[at + 1];
            if (at + 2 + count > reply.length) break;
            int track = -1;
            // Tracks are matched by code, not by order in the reply. The range test comes first so
            // that a record code of 0 cannot match a track that was not asked for, whose lowered
            // code is also 0.
            if (trackCode >= 0x16 && trackCode <= 0x18 && trackCode == Lowered(t[0].code)) track = 0;
            else if (trackCode == 0x24 && t[1].code != 0) track = 1;
            else if ((trackCode == 0x34 || trackCode == 0x36 || trackCode == 0x37) && trackCode == Lowered(t[2].code))
                track = 2;
            // The capacity saved above limits the copy, while the step to the next record uses the
            // full count from the reply.
            if (track >= 0 && count != 0) t[track].length = CopyRecord(reply, at, t[track].data, capacity[track]);
            at += 2 + count;
        }
        return 0;
    }
    // Hands out the connection itself as a number, so it is of use only while the job keeps that
    // connection open. The DWORD output is not written.
    ULONG_PTR PlugInPrinter(CardJobContext* job, DWORD*) override { return reinterpret_cast<ULONG_PTR>(job->connection); }

private:
    // The network printer knows the track codes 90h lower; codes it has no track for go as 0.
    static UINT Lowered(int code)
    {
        switch (code) {
        // For example 0xA6 becomes 0x16, 0xB4 becomes 0x24 and 0xC7 becomes 0x37, the codes that
        // ReadIsoTracks looks for in the reply.
        case 0xA6: case 0xA7: case 0xA8: case 0xB4: case 0xC4: case 0xC6: case 0xC7: return UINT(code - 0x90);
        default: return 0;
        }
    }
    static bool MagneticReply(const Reply& reply)
    {
        // The length test comes first and covers byte 2, the record count that both callers read
        // next.
        return reply.kind == ReplyMagneticData && reply.length >= 3 && reply.body[0] != 0 && reply.body[1] != 0;
    }
    // The characters of the record at `at`, as many as the caller takes and the body holds.
    static int CopyRecord(const Reply& reply, int at, char* buffer, int capacity)
    {
        // With a count of 40, room for 37 and 45 bytes received, a record at 3 has min(40, 37, 40)
        // = 37 characters copied. No terminator is added.
        int count = std::min({int(reply.body[at + 1]), capacity, reply.length - at - 2});
        if (count <= 0) return 0;
        std::memcpy(buffer, reply.body + at + 2, size_t(count));
        return count;
    }
};

// Item 13 over the new connection: the printer is there and answers requests.
EngineCode ReadJobStartProperty(CardJobContext* job)
{
    Reply reply;
    EngineCode code = RequestItems(job->connection, {13}, ItemTable::Properties, NextSequence(), 1, &reply);
    if (code != 0) return code;
    // Only the kind and the exact length of the reply are checked; the value of the item is not
    // used.
    return reply.kind == ReplyProperties && reply.length == 12 ? 0 : kCodeNetBadReply;
}

// Closes the job's connection and ends the job start: the end notification hears the close.
BOOL EndStart(MonitorPort* port)
{
    EngineCode code = PmCloseChannel(port->job.connection);
    // Cleared before the notification, so the closed connection can no longer be reached through
    // the job.
    port->job.connection = nullptr;
    int ignored = 0;
    PmNotifyEnd(port, code, &ignored);
    // Set last because the calls before it may change the last error. A caller with a more exact
    // reason, such as a spool failure, sets its own afterwards.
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

// Fills the eight unit bytes from eight property items fetched in one request. A missing item
// makes the whole call fail, and the units before it have then already been written, so use the
// array only when the result is 0.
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

// Turns the {code, n, n bytes} entries into the library's request before sending. If they cannot
// be built, the error comes back and nothing goes out.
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
    // A null connection counts as closed, so the cleanup paths can call this without testing
    // first.
    if (connection == nullptr) return 0;
    DWORD word = 0;
    return PmNetResultToCode(P_Close(connection, &word), word);
}

// Connects, announces the job and then polls until the printer lets it start. On failure it does
// not close the connection; PmEngineStartJob does that before it retries or gives up. The port may
// be null, in which case no waiting text is shown.
EngineCode PmOpenPrintChannel(NetConnection** connection, const BYTE* address, BOOL ipv6,
                              PrinterInfoRecord* description, LPCWSTR userName, LPCWSTR documentName,
                              MonitorPort* port)
{
    DWORD word = 0;
    int result = P_Connect(connection, NetChannelPrint, &word, ipv6 ? 1 : 0, address, description);
    if (result == NetResultStatusSet) return kCodeNetRefused;
    if (result != 0) return PmNetResultToCode(result, word);
    result = P_SendPrintJob(*connection, &word, userName, documentName);
    if (result != 0) return PmNetResultToCode(result, word);
    // The printer holds the job back while it finishes others; it asks for keep-alives meanwhile.
    // A printer that keeps answering "wait" is busy with another host's job, however long that
    // job is: only a printer that stops answering is given up. The port shows the wait meanwhile.
    PmWaitBound bound;
    bool shown = false;
    // The exits of the polling loop go through here so that the waiting text does not stay on the
    // port. It is removed only if it was really set.
    const auto done = [&](EngineCode code) {
        if (shown) PmSetPortStatusText(port, nullptr);
        return code;
    };
    for (;;) {
        int sequence = 0;
        result = P_CheckGoAhead(*connection, &word, &sequence);
        // An answer of 1 is the go-ahead, a negative one is an error and 2 means wait. Other
        // values fall through to the time bound and the pause below.
        if (result == 1) return done(0);
        if (result < 0) return done(PmNetResultToCode(result, word));
        if (result == 2) {
            // A fresh bound restarts the silence period, so the time spent behind other jobs does
            // not count against the printer.
            bound = PmWaitBound();
            // If the text could not be set, shown stays false and the next wait answer tries
            // again.
            if (!shown && port != nullptr) shown = PmSetPortStatusText(port, kPmStatusOtherJob) != FALSE;
            result = P_KeepAlive(*connection, &word);
            if (result != 0) return done(PmNetResultToCode(result, word));
            continue;
        }
        if (bound.Over()) return done(PmNetResultToCode(NetResultNoPacket, 0));
        Sleep(100);
    }
}

// Tests whether the printer accepts a print channel, using a connection of its own that is closed
// at once. The job's connection is not touched, and the result of the close does not affect the
// answer.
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

// Starts a job in three stages: the print channel, a property read to show that the printer
// answers, and the spool files. On TRUE the connection is open and the spool files are ready for
// writing; on FALSE the connection has been closed and the last error is set.
BOOL PmEngineStartJob(MonitorPort* port)
{
    PmPrepareCardJob(port);
    CardJobContext* job = &port->job;
    for (;;) {
        EngineCode code = PmOpenPrintChannel(&job->connection, job->printerAddress, job->ipv4v6 != 0,
                                             &job->printerDescription, job->userName, job->documentName, port);
        if (code == 0) break;
        // Closed and cleared before the user is asked, so a retry starts with a new connection and
        // none stays open while the question waits.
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
        // The actual code of a failed read is not passed on; the user is told that the printer was
        // not found.
        if (ReadJobStartProperty(job) == 0) break;
        int answer = PmReportError(port, kContextJob, kCodePrinterNotFound);
        if (answer == kAnswerRetry) continue;
        if (answer == kAnswerDeleted) return EndStart(port);
        // Answers other than retry and deleted let the job go on over the open connection, even
        // though the property read failed.
        break;
    }
    job->writeState = PM_WS_JOB_STARTED;
    if (PmCreateSpoolFiles(job)) return TRUE;
    // Taken before EndStart, which sets ERROR_PRINT_CANCELLED, and put back after it, so the
    // caller sees why the spool files could not be created.
    DWORD error = GetLastError();
    EndStart(port);
    SetLastError(error);
    return FALSE;
}

// Closes the connection without reporting the result. With the pointer cleared, a second call does
// nothing.
void PmEngineEndJob(MonitorPort* port)
{
    PmCloseChannel(port->job.connection);
    port->job.connection = nullptr;
}
