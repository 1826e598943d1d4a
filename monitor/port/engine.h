// The card job engine of both port monitors: one card sequence over a card transport (the USB
// command library or the network control library), the checks made before a card prints, and the
// two collaborators every step may call, the error procedure and the monitor plug-ins.
#pragma once

#include "portmon.h"
#include "printer_result.h"

// The monitors' error code: 0 success, small positive values transient printer states, negative
// values failures (printer sense, transport, the monitors' own codes).
typedef INT32 EngineCode;

constexpr EngineCode EngineCodeOf(DWORD word) { return static_cast<EngineCode>(word); }

// The monitors' own codes.
constexpr EngineCode kCodeNoPrintData = EngineCodeOf(0xEFFFF000u);
constexpr EngineCode kCodeRibbonSpecification = EngineCodeOf(0xEFFFEFFEu);
constexpr EngineCode kCodeIcEncoderMissing = EngineCodeOf(0xEFFFEFFDu);
constexpr EngineCode kCodeMagneticEncoderMissing = EngineCodeOf(0xEFFFEFFCu);
constexpr EngineCode kCodeMacPrintPosition = EngineCodeOf(0xEFFFEFFBu);
constexpr EngineCode kCodePrinterNotFound = EngineCodeOf(0xEFFFE000u);
constexpr EngineCode kCodeSpoolNotCreated = EngineCodeOf(0xEFFF7000u);
constexpr EngineCode kCodeUserProgramMissing = EngineCodeOf(0xEFFFFBFFu);
constexpr EngineCode kCodeContactlessEncoderMissing = EngineCodeOf(0xEFFFFCFFu);
constexpr EngineCode kCodeContactEncoderMissing = EngineCodeOf(0xEFFFFDFFu);
constexpr EngineCode kCodeMagneticControlMissing = EngineCodeOf(0xEFFFFAFFu);

// Printer states the sequence acts on.
constexpr EngineCode kCodePowerSaving = EngineCodeOf(0xFEFD0300u);
constexpr EngineCode kCodeRibbonOut = EngineCodeOf(0xFEBD4E00u);
constexpr EngineCode kCodeFilmOut = EngineCodeOf(0xFEBD5E00u);
constexpr EngineCode kCodeCardsOut = EngineCodeOf(0xFEFD3000u);

// Answers of the error procedure.
constexpr int kAnswerRetry = 1;
constexpr int kAnswerDeleted = 0;
constexpr int kAnswerCarryOn = -1;

// Message contexts of the error procedure.
constexpr int kContextJob = 0;
constexpr int kContextPlace = 1;
constexpr int kContextPrint = 2;
constexpr int kContextEncode = 3;

// Card steps recorded in CardJobContext.
enum PmCardStep : BYTE {
    PM_STEP_ENCODE = 3,
    PM_STEP_EJECT_UNPRINTED = 4,
    PM_STEP_PLACE = 11,
    PM_STEP_PLANES_1 = 12,
    PM_STEP_PRINT_1 = 13,
    PM_STEP_WAIT_1 = 14,
    PM_STEP_RETRANSFER_1 = 15,
    PM_STEP_BETWEEN = 16,
    PM_STEP_READ_2 = 21,
    PM_STEP_PLANES_2 = 22,
    PM_STEP_PRINT_2 = 23,
    PM_STEP_WAIT_2 = 24,
    PM_STEP_RETRANSFER_2 = 25,
    PM_STEP_AFTER = 26,
    PM_STEP_DONE = 30,
    PM_STEP_AGAIN = PM_CARD_STEP_AGAIN,
    PM_STEP_STOPPED = 32,
};

// Every wait the printer could stretch forever (the go-ahead, the state polls, the busy resends of
// planes, prints, retransfers and settings, the owner write) ends after this long, so that a
// printer stuck in one state never holds the spooler's thread for good: the printer's own longest
// command time.
constexpr DWORD kPmWaitLimitMs = 600000;
// A card whose spool files cannot be read (or that finds no memory) is run again this often
// before the user hears of it.
constexpr BYTE kPmZeroCodeReruns = 3;
// A card whose loads find the printer in power-saving mode is woken and run again this often
// before the user hears of it.
constexpr BYTE kPmPowerSaveReruns = 3;

// What a run of a card may have left in the printer when it fails: nothing yet, an image on the
// film (a pass was sent), or an image on the card (a retransfer or a turn was sent, which the
// printer may have carried out before it answered the fault).
enum PmCardWork : BYTE { PM_WORK_NONE = 0, PM_WORK_ON_FILM = 1, PM_WORK_ON_CARD = 2 };

// A card position as the printer reports it.
struct PmPositionReply {
    bool noCard;    // no card in the printer
    bool flag;      // the reply's second flag beside "no card"
    BYTE position;  // 0 print, 1 contact IC, 2 contactless IC, 3 magnetic, 4 out
};

enum class PmRetransferMode { AndEject, AndTurn, Only };

// One track of a three-track magnetic read or write: the track code as the USB printer knows it
// (0: the track is not asked for), the characters and their count (a read: in the capacity, out
// the characters read).
struct PmMagTrack {
    int code;
    char* data;
    int length;
};

// The printer's commands as a card job needs them; each monitor has one (USB command library or
// network control library). Every call returns the EngineCode of one command.
class PmCardTransport {
public:
    virtual ~PmCardTransport() = default;
    virtual EngineCode TestUnitReady(CardJobContext* job) = 0;
    virtual EngineCode RezeroUnit(CardJobContext* job) = 0;
    virtual EngineCode LoadCard(CardJobContext* job, int position, int turn) = 0;
    virtual EngineCode MoveCard(CardJobContext* job, int position, int turn, int printed) = 0;
    virtual EngineCode PrintOnFilm(CardJobContext* job, DWORD request, int side) = 0;
    virtual EngineCode SecurityPrint(CardJobContext* job, int side) = 0;
    virtual EngineCode Retransfer(CardJobContext* job, PmRetransferMode mode) = 0;
    // One read of the card position.
    virtual EngineCode ReadPosition(CardJobContext* job, PmPositionReply* reply) = 0;
    // One image plane: the record type tells which; the payload goes to the printer as it lies.
    virtual EngineCode ImageOut(CardJobContext* job, DWORD recordType, BYTE* payload, DWORD length, int side) = 0;
    // The side's JR_SETTING_LIST entries (NULL or length 0: none).
    virtual EngineCode SendSettings(CardJobContext* job, const BYTE* entries, LONG length) = 0;
    // One read of the ink-ribbon byte; *found stays false when the answer holds none.
    virtual EngineCode ReadRibbon(CardJobContext* job, BYTE* ribbon, bool* found) = 0;
    // One read of the eight unit bytes (order of INQUIRY bytes 40-47).
    virtual EngineCode ReadUnits(CardJobContext* job, BYTE units[8]) = 0;
    // One question: does the printer support the MAC-address print position?
    virtual BOOL QueryMacPrint(CardJobContext* job) = 0;
    virtual EngineCode IcControl(CardJobContext* job, int selector, int action) = 0;
    // One read of the ten bytes a plug-in gets beside the printer.
    virtual EngineCode ReadPlugInValue(CardJobContext* job, BYTE value[10]) = 0;
    // The JIS stripe (format 7) and the three ISO tracks.
    virtual EngineCode WriteJisTrack(CardJobContext* job, char* data, int length) = 0;
    virtual EngineCode ReadJisTrack(CardJobContext* job, char* buffer, int* length) = 0;
    virtual EngineCode WriteIsoTracks(CardJobContext* job, PmMagTrack tracks[3]) = 0;
    virtual EngineCode ReadIsoTracks(CardJobContext* job, PmMagTrack tracks[3]) = 0;
    // The printer argument of a plug-in call; `addressWord` holds what it may point to.
    virtual ULONG_PTR PlugInPrinter(CardJobContext* job, DWORD* addressWord) = 0;
};

// The one error procedure of both engines: shows the error, asks the user and answers 1 retry,
// 0 the job was deleted, -1 carry on (any other value counts the card as done).
class PmErrorProcedure {
public:
    virtual ~PmErrorProcedure() = default;
    virtual int ReportError(MonitorPort* port, int context, EngineCode code) = 0;
    // A side's JR_FILE_ERROR: the code's message of context 0 with the (shortened) path, and the
    // job settled as ReportError settles it.
    virtual int ReportFileError(MonitorPort* port, EngineCode code, LPCWSTR path) = 0;
};

// The monitor plug-in steps of a card (user program, encoding, end notification).
class PmPlugInCalls {
public:
    virtual ~PmPlugInCalls() = default;
    // FALSE ends the card with *answer.
    virtual BOOL RunUserData(MonitorPort* port, const SideRecords* front, int* answer) = 0;
    virtual BOOL LoadForEncoding(MonitorPort* port, DWORD encodeMask, int* answer) = 0;
    virtual BOOL EncodeCard(MonitorPort* port, const SideRecords* front, int* answer) = 0;
    // TRUE when the end-notification plug-in answered: *answer 1 run again, 0 stop.
    virtual BOOL NotifyEnd(MonitorPort* port, EngineCode code, int* answer) = 0;
};

// What the engine calls; a monitor starts with its own transport and the pending collaborators,
// tests put doubles in their place.
struct PmEngineParts {
    PmCardTransport* transport;
    PmErrorProcedure* errors;
    PmPlugInCalls* plugIns;
};
PmEngineParts& PmEngine();
// Each monitor's transport (defined by the monitor's engine).
PmCardTransport& PmMonitorTransport();

// ---- steps of the sequence (shared by both monitors) -------------------------------------------
int PmReportError(MonitorPort* port, int context, EngineCode code);
BOOL PmRunUserData(MonitorPort* port, const SideRecords* front, int* answer);
BOOL PmLoadForEncoding(MonitorPort* port, DWORD encodeMask, int* answer);
BOOL PmEncodeCard(MonitorPort* port, const SideRecords* front, int* answer);
BOOL PmNotifyEnd(MonitorPort* port, EngineCode code, int* answer);

// -1 no card, -2 no card (second flag set), -3 the read failed (*code), else the position.
int PmReadCardPosition(CardJobContext* job, EngineCode* code);
BOOL PmWaitState2(CardJobContext* job, EngineCode* code);
BOOL PmWaitState4(CardJobContext* job, EngineCode* code);
BOOL PmWaitReady(CardJobContext* job, EngineCode* code);
BOOL PmPlaceCard(MonitorPort* port, int position, BOOL noWait, EngineCode* code, int* answer);
BOOL PmEjectCard(MonitorPort* port, BOOL stopWhenUnreadable, EngineCode* code);
// Before a job's first card: a card an ended job left in the printer goes out unprinted and the
// film past any image it left. Before a card runs again after a run that reached the film, the
// same for what that run left (PmCardWork): the film winds on, and a card that may hold a side
// goes out, so that the card's next run neither prints over its image nor lays a side twice.
// FALSE: it could not, and the job stops with *answer.
BOOL PmClearLeftovers(MonitorPort* port, EngineCode* code, int* answer);
BOOL PmRetransfer(MonitorPort* port, PmRetransferMode mode, EngineCode* code);
BOOL PmApplySettings(MonitorPort* port, const SideRecords* side, EngineCode* code, int* answer);
BOOL PmSendPlanes(MonitorPort* port, SideRecords* side, int sideFlag, DWORD request, EngineCode* code);
BOOL PmPrintPass(MonitorPort* port, SideRecords* side, int sideFlag, DWORD request, EngineCode* code);
BOOL PmReportFileError(MonitorPort* port, const SideRecords* side, int* answer);

// A path shortened for a message line: at most `chars` characters, the middle given up for "...".
void PmCompactPath(LPWSTR path, size_t chars);
// The path's share of a file-error message line.
constexpr size_t kFileErrorPathChars = 51;

// USB: the job owner from the context's names into the printer's buffer 60h.
BOOL PmWriteJobOwner(MonitorPort* port, EngineCode* code);

// TCP/IP: the job's print channel and the network reads of the checks.
EngineCode PmCloseChannel(NetConnection* connection);
EngineCode PmOpenPrintChannel(NetConnection** connection, const BYTE* address, BOOL ipv6,
                              PrinterInfoRecord* description, LPCWSTR userName, LPCWSTR documentName,
                              MonitorPort* port = nullptr);
BOOL PmProbePrinter(CardJobContext* job, EngineCode* code);
EngineCode PmReadUnitInfo(NetConnection* connection, BYTE units[8]);
EngineCode PmSendSettingValues(NetConnection* connection, const BYTE* entries, LONG length);

// ---- card checks --------------------------------------------------------------------------------
EngineCode PmCheckRibbon(CardJobContext* job);
EngineCode PmCheckUnits(CardJobContext* job);
BOOL PmCheckMacPrint(CardJobContext* job, const SideRecords* side);
// 0, 1 or 2 (the UV plane goes in a pass of its own), or kCodeRibbonSpecification; selection 1
// clears pixels of the side's planes.
EngineCode PmCheckUvOverlap(SideRecords* side);
// Ribbon byte against the card's plane bits (1 colour, 2 black, 4 UV, 8 area).
EngineCode PmRibbonVerdict(BYTE ribbon, DWORD planes);
// Unit bytes against the card's data-record bits; `magneticControl`: the magnetic bits come from a
// magnetic-control record.
EngineCode PmUnitsVerdict(const BYTE units[8], DWORD dataRecords, bool magneticControl);

// ---- bounded waits ----------------------------------------------------------------------------
// Elapsed time against kPmWaitLimitMs, on the (scaled) tick count.
class PmWaitBound {
public:
    PmWaitBound() : start_(GetTickCount()) {}
    bool Over() const { return GetTickCount() - start_ >= kPmWaitLimitMs; }

private:
    DWORD start_;
};
