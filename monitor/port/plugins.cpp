// The monitor plug-ins: libraries outside the system that an installation may add to the system
// folder. Each is loaded for one call (or one magnetic exchange) and freed before the card goes
// on, so a plug-in replaced between cards is picked up and none keeps state in the monitor.
#include <algorithm>
#include <cstring>

#include "alerts.h"
#include "jobstream.h"
#include "plugin_call.h"

namespace {

using namespace jobstream;

constexpr EngineCode kCodeUserProgramFailed = EngineCodeOf(0xEFFFFBFDu);
constexpr EngineCode kCodeContactlessFailed = EngineCodeOf(0xEFFFFCFDu);
constexpr EngineCode kCodeContactFailed = EngineCodeOf(0xEFFFFDFDu);
constexpr EngineCode kCodeMagneticControlFailed = EngineCodeOf(0xEFFFFAFBu);
constexpr EngineCode kCodeMagneticReadTooLong = EngineCodeOf(0xEFFFFAFCu);
constexpr int kMagReadCapacity = 128;

PmCardTransport& Transport() { return *PmEngine().transport; }

const BYTE* Payload(const SideRecord& record) { return record.data + sizeof(JobRecordHeader); }
DWORD PayloadLength(const SideRecord& record) { return record.size - sizeof(JobRecordHeader); }

template <typename Step>
EngineCode WhileBusy(Step step)
{
    PmWaitBound bound;
    for (;;) {
        EngineCode code = step();
        if (code <= 0 || bound.Over()) return code;
        Sleep(100);
    }
}

// One plug-in library and its entry, loaded by full path from the system folder only: a bare
// name would let the library search find a planted file first.
class PlugIn {
public:
    PlugIn(LPCWSTR role, const char* entry)
    {
        WCHAR path[MAX_PATH] = {};
        UINT length = GetSystemDirectoryW(path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return;
        const bool network = PmMonitorAlertSide().kind == PmMonitorKind::Network;
        WCHAR file[32];
        wsprintfW(file, u"\\%s%s.DLL", network ? u"ZNT26" : u"ZNT25", role);
        if (FAILED(StringCchCatW(path, MAX_PATH, file))) return;
        module_ = LoadLibraryW(path);
        if (module_ != nullptr) entry_ = reinterpret_cast<PmPlugInEntry>(GetProcAddress(module_, entry));
    }
    ~PlugIn()
    {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    PlugIn(const PlugIn&) = delete;
    PlugIn& operator=(const PlugIn&) = delete;
    bool Found() const { return entry_ != nullptr; }

    // Reads the value afresh and makes one call; the status word starts at 0 every time.
    INT32 Call(CardJobContext* job, ULONG_PTR data, DWORD size)
    {
        ReadValue(job);
        return CallAgain(job, data, size);
    }
    INT32 CallAgain(CardJobContext* job, ULONG_PTR data, DWORD size)
    {
        DWORD status = 0;
        DWORD address = 0;
        ULONG_PTR printer = Transport().PlugInPrinter(job, &address);
        return entry_(printer, &status, value_, data, size);
    }
    void ReadValue(CardJobContext* job)
    {
        std::memset(value_, 0, sizeof(value_));
        BYTE read[10] = {};
        if (WhileBusy([&] { return Transport().ReadPlugInValue(job, read); }) == 0) std::memcpy(value_, read, 10);
    }

private:
    HMODULE module_ = nullptr;
    PmPlugInEntry entry_ = nullptr;
    BYTE value_[11] = {};
};

// A plug-in's result as a code: 0, the two answers passed on, or the plug-in's failure code.
EngineCode ResultCode(INT32 result, EngineCode failed)
{
    if (result == 0 || result == kPlugInRunAgain || result == kPlugInCancel) return result;
    return failed;
}

// What a plug-in step's code means for the card: TRUE goes on; FALSE ends it with *answer.
BOOL Settle(MonitorPort* port, int context, EngineCode code, int* answer)
{
    if (code == 0) return TRUE;
    if (code == kPlugInRunAgain) {
        *answer = kAnswerRetry;
        return FALSE;
    }
    if (code == kPlugInCancel) {
        *answer = kAnswerDeleted;
        PmEndAlert(port, kAnswerDeleted);
        return FALSE;
    }
    int reply = PmReportError(port, context, code);
    if (reply == kAnswerCarryOn) return TRUE;
    *answer = reply;
    return FALSE;
}

// After a failed encoding the card leaves the printer before the outcome is reported.
BOOL FailureEnding(MonitorPort* port)
{
    CardJobContext* job = &port->job;
    const int printed = job->cardFlags != 0 && job->encodeValues[2] == 0 ? 1 : 0;
    for (;;) {
        EngineCode code = 0;
        if (PmReadCardPosition(job, &code) < 0) return FALSE;
        for (int attempt = 0; attempt < 10; ++attempt) {
            code = Transport().MoveCard(job, 4, 0, printed);
            if (code <= 0) break;
            Sleep(100);
        }
        if (code == 0) PmWaitReady(job, &code);
        if (code == 0) return FALSE;
        if (PmReportError(port, kContextEncode, code) != kAnswerRetry) return FALSE;
    }
}

struct IcEncoder {
    int station;
    int selector;
    LPCWSTR role;
    EngineCode missing;
    EngineCode failed;
};
constexpr IcEncoder kContactless = {2, 1, u"IC0", kCodeContactlessEncoderMissing, kCodeContactlessFailed};
constexpr IcEncoder kContact = {1, 0, u"IC1", kCodeContactEncoderMissing, kCodeContactFailed};

// One chip: FALSE ends the encoding with *answer (the card has left the printer when a code did).
BOOL EncodeChip(MonitorPort* port, const IcEncoder& encoder, const SideRecord& record, int* answer)
{
    CardJobContext* job = &port->job;
    EngineCode code = 0;
    if (!PmPlaceCard(port, encoder.station, FALSE, &code, answer)) return FALSE;
    {
        PlugIn plugIn(encoder.role, "Encode");
        if (!plugIn.Found()) {
            code = encoder.missing;
        } else {
            code = WhileBusy([&] { return Transport().IcControl(job, encoder.selector, 0); });
            if (code == 0) {
                code = ResultCode(plugIn.Call(job, reinterpret_cast<ULONG_PTR>(Payload(record)), PayloadLength(record)),
                                  encoder.failed);
                EngineCode after = WhileBusy([&] { return Transport().IcControl(job, encoder.selector, 1); });
                if (code == 0) code = after;
            }
        }
    }
    if (Settle(port, kContextEncode, code, answer)) return TRUE;
    FailureEnding(port);
    return FALSE;
}

bool HasIsoTracks(const SideRecords* f)
{
    return f->magTrack1.size != 0 || f->magTrack1B.size != 0 || f->magTrack1C.size != 0 || f->magTrack2.size != 0 ||
           f->magTrack3.size != 0 || f->magTrack3B.size != 0 || f->magTrack3C.size != 0;
}

// Of several records of one track the later in record order is written.
void TakeTrack(PmMagTrack* track, const SideRecord& record, int code)
{
    if (record.size == 0) return;
    track->code = code;
    track->data = reinterpret_cast<char*>(const_cast<BYTE*>(Payload(record)));
    track->length = static_cast<int>(PayloadLength(record));
}

BOOL WriteMagRecords(CardJobContext* job, const SideRecords* f, EngineCode* code)
{
    if (f->magJis.size != 0) {
        char* data = reinterpret_cast<char*>(const_cast<BYTE*>(Payload(f->magJis)));
        int length = static_cast<int>(PayloadLength(f->magJis));
        *code = WhileBusy([&] { return Transport().WriteJisTrack(job, data, length); });
        if (*code != 0) return FALSE;
    }
    PmMagTrack tracks[3] = {};
    TakeTrack(&tracks[0], f->magTrack1, 0xA6);
    TakeTrack(&tracks[0], f->magTrack1B, 0xA7);
    TakeTrack(&tracks[0], f->magTrack1C, 0xA8);
    TakeTrack(&tracks[1], f->magTrack2, 0xB4);
    TakeTrack(&tracks[2], f->magTrack3, 0xC4);
    TakeTrack(&tracks[2], f->magTrack3B, 0xC7);
    TakeTrack(&tracks[2], f->magTrack3C, 0xC6);
    if (tracks[0].code != 0 || tracks[1].code != 0 || tracks[2].code != 0) {
        *code = WhileBusy([&] { return Transport().WriteIsoTracks(job, tracks); });
        if (*code != 0) return FALSE;
    }
    *code = 0;
    return TRUE;
}

bool TrackCodeFits(int track, INT32 code)
{
    switch (track) {
    case 0: return code == 0xA6 || code == 0xA7 || code == 0xA8;
    case 1: return code == 0xB4;
    default: return code == 0xC4 || code == 0xC6 || code == 0xC7;
    }
}

// The fields of one request of the block, JIS first.
struct MagField {
    INT32* code;
    char** data;
    INT32* length;
};

// Copies what a read brought into the plug-in's buffer: never more than the plug-in's length.
void DeliverRead(const char* read, int count, char* buffer, INT32* length)
{
    if (count == 0) {
        *length = 0;
    } else if (count > kMagReadCapacity) {
        *length = kCodeMagneticReadTooLong;
    } else {
        if (count < *length) std::memset(buffer, 0, size_t(*length));
        int copied = std::min(count, static_cast<int>(*length));
        std::memcpy(buffer, read, size_t(copied));
        *length = copied;
    }
}

// One request of the block carried out; every requested field learns the result.
void CarryOut(CardJobContext* job, MagControlBlock* block)
{
    MagField tracks[3] = {{&block->track1Code, &block->track1Data, &block->track1Length},
                          {&block->track2Code, &block->track2Data, &block->track2Length},
                          {&block->track3Code, &block->track3Data, &block->track3Length}};
    bool requested[3] = {};
    if (block->jisLength != 0) {
        if (block->jisLength < 0 || block->jisData == nullptr || block->jisFormat != 7 || block->track1Length != 0 ||
            block->track2Length != 0 || block->track3Length != 0) {
            block->jisLength = kCodeMagneticControlFailed;
            return;
        }
    } else {
        bool invalid = false;
        for (int i = 0; i < 3; ++i) {
            if (*tracks[i].length == 0) continue;
            if (*tracks[i].length < 0 || *tracks[i].data == nullptr || !TrackCodeFits(i, *tracks[i].code)) {
                *tracks[i].length = kCodeMagneticControlFailed;
                invalid = true;
            } else {
                requested[i] = true;
            }
        }
        if (invalid) return;
    }
    const bool jis = block->jisLength != 0;
    if (block->command == 1) {
        if (jis) {
            char read[kMagReadCapacity] = {};
            int count = kMagReadCapacity;
            EngineCode code = WhileBusy([&] {
                count = kMagReadCapacity;
                return Transport().ReadJisTrack(job, read, &count);
            });
            if (code != 0)
                block->jisLength = code;
            else
                DeliverRead(read, count, block->jisData, &block->jisLength);
            return;
        }
        char read[3][kMagReadCapacity] = {};
        PmMagTrack asked[3] = {};
        EngineCode code = WhileBusy([&] {
            for (int i = 0; i < 3; ++i)
                asked[i] = requested[i] ? PmMagTrack{*tracks[i].code, read[i], kMagReadCapacity} : PmMagTrack{0, nullptr, 0};
            return Transport().ReadIsoTracks(job, asked);
        });
        for (int i = 0; i < 3; ++i) {
            if (!requested[i]) continue;
            if (code != 0)
                *tracks[i].length = code;
            else
                DeliverRead(read[i], asked[i].length, *tracks[i].data, tracks[i].length);
        }
    } else if (block->command == 2) {
        if (jis) {
            EngineCode code = WhileBusy([&] { return Transport().WriteJisTrack(job, block->jisData, block->jisLength); });
            if (code != 0) block->jisLength = code;
            return;
        }
        PmMagTrack written[3] = {};
        for (int i = 0; i < 3; ++i)
            if (requested[i]) written[i] = {*tracks[i].code, *tracks[i].data, *tracks[i].length};
        EngineCode code = WhileBusy([&] { return Transport().WriteIsoTracks(job, written); });
        for (int i = 0; i < 3; ++i)
            if (requested[i] && code != 0) *tracks[i].length = code;
    }
}

BOOL RunMagControl(CardJobContext* job, const SideRecords* f, EngineCode* code)
{
    PlugIn plugIn(u"MG", "MagControl");
    if (!plugIn.Found()) {
        *code = kCodeMagneticControlMissing;
        return FALSE;
    }
    plugIn.ReadValue(job);
    MagControlBlock block = {};
    block.payload = const_cast<BYTE*>(Payload(f->magControl));
    block.payloadLength = PayloadLength(f->magControl);
    const ULONG_PTR data = reinterpret_cast<ULONG_PTR>(&block);
    INT32 result = plugIn.CallAgain(job, data, sizeof(block));
    // A plug-in that never says it is finished cannot hold the card for good.
    PmWaitBound bound;
    while (result == 0 && block.command != 0 && !bound.Over()) {
        CarryOut(job, &block);
        result = plugIn.CallAgain(job, data, sizeof(block));
    }
    if (result == 0 && block.command != 0) result = -1;
    *code = ResultCode(result, kCodeMagneticControlFailed);
    return *code == 0;
}

class MonitorPlugIns : public PmPlugInCalls {
public:
    BOOL RunUserData(MonitorPort* port, const SideRecords* front, int* answer) override
    {
        if (front->userData.size == 0) return TRUE;
        EngineCode code = kCodeUserProgramMissing;
        {
            PlugIn plugIn(u"EX", "UserPort");
            if (plugIn.Found())
                code = ResultCode(plugIn.Call(&port->job, reinterpret_cast<ULONG_PTR>(Payload(front->userData)),
                                              PayloadLength(front->userData)),
                                  kCodeUserProgramFailed);
        }
        return Settle(port, kContextJob, code, answer);
    }

    BOOL NotifyEnd(MonitorPort* port, EngineCode code, int* answer) override
    {
        PlugIn plugIn(u"ST", "PrinterStatus");
        if (!plugIn.Found()) return FALSE;
        INT32 result = plugIn.Call(&port->job, static_cast<ULONG_PTR>(static_cast<DWORD>(code)), 0);
        if (result == kPlugInRunAgain) *answer = kAnswerRetry;
        if (result == kPlugInCancel) *answer = kAnswerDeleted;
        return result == kPlugInRunAgain || result == kPlugInCancel;
    }

    BOOL LoadForEncoding(MonitorPort* port, DWORD mask, int* answer) override
    {
        CardJobContext* job = &port->job;
        BYTE& ic = job->jobHead[7];
        BYTE& magnetic = job->jobHead[6];
        int stage = job->encodeValues[1] == 4 ? 1 : 0;
        int position = -1;
        auto choose = [&](int station) {
            if (position < 0) position = station;
        };
        for (;;) {
            if (stage != 1) {
                if ((ic & 0x20) != 0 && (mask & 2) != 0) {
                    choose(2);
                } else if ((ic & 0x10) != 0 && (mask & 1) != 0) {
                    choose(1);
                } else if ((ic & 0x30) != 0 && (ic & 1) != 0) {
                    // No chip data: the turn that would follow encoding is made now.
                    job->engineFlag ^= 1;
                    ic = 0;
                }
            }
            if (stage != 2 && magnetic != 0) {
                if ((mask & 0xC) != 0) {
                    choose(3);
                } else {
                    if ((magnetic & 1) != 0) job->engineFlag ^= 1;
                    magnetic = 0;
                }
            }
            if (stage != 1) break;
            stage = 2;
        }
        EngineCode code = 0;
        return PmPlaceCard(port, position < 0 ? 0 : position, TRUE, &code, answer);
    }

    BOOL EncodeCard(MonitorPort* port, const SideRecords* f, int* answer) override
    {
        CardJobContext* job = &port->job;
        int stage = job->encodeValues[1] == 4 ? 1 : 0;
        for (;;) {
            const BYTE ic = job->jobHead[7];
            if (stage != 1) {
                if ((ic & 0x20) != 0 && f->ic0.size != 0 && !EncodeChip(port, kContactless, f->ic0, answer)) return FALSE;
                if ((ic & 0x10) != 0 && f->ic1.size != 0 && !EncodeChip(port, kContact, f->ic1, answer)) return FALSE;
                if ((ic & 0x30) != 0 && (ic & 1) != 0) job->engineFlag ^= 1;
            }
            if (stage == 2) return TRUE;
            const BYTE magnetic = job->jobHead[6];
            if (magnetic != 0) {
                if ((f->magJis.size != 0 || HasIsoTracks(f)) && !MagneticStep(port, f, WriteMagRecords, answer))
                    return FALSE;
                if (f->magControl.size != 0 && !MagneticStep(port, f, RunMagControl, answer)) return FALSE;
                if ((magnetic & 1) != 0) job->engineFlag ^= 1;
            }
            if (stage != 1) return TRUE;
            stage = 2;
        }
    }

private:
    static BOOL MagneticStep(MonitorPort* port, const SideRecords* f,
                             BOOL (*step)(CardJobContext*, const SideRecords*, EngineCode*), int* answer)
    {
        EngineCode code = 0;
        if (!PmPlaceCard(port, 3, FALSE, &code, answer)) return FALSE;
        if (step(&port->job, f, &code)) return TRUE;
        if (Settle(port, kContextEncode, code, answer)) return TRUE;
        FailureEnding(port);
        return FALSE;
    }
};

}  // namespace

PmPlugInCalls& PmMonitorPlugIns()
{
    static MonitorPlugIns plugIns;
    return plugIns;
}
