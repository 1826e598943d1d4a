// The command layer `Common`: the status monitor's only road to the printer. It holds the current
// printer, binds the two control libraries by file name at their first call, repeats USB calls
// that find the printer busy, waits for the printer to become idle, and runs every network
// exchange on the request channel.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "printer_values.h"
#include "qvcmd.h"
#include "qvnet.h"
#include "window_host.h"
#include "windows.h"

// Values of the program's start and of its main window that the command layer reads.
namespace Main {
extern std::string SystemFolder;
extern std::string ProgramFolder;
extern std::string MonitorIniFile;
extern INT16 UsbLibraryPresent;
extern INT16 NetLibraryPresent;
extern INT16 IsAdministrator;
// Both are written by the reads that run apart from the window (Main::ReadApart) while the
// window's thread reads them or writes them too.
extern std::atomic<INT16> WaitFlag;  // a one-second pause is under way: the poll does nothing
extern std::atomic<INT16> CurrentPrinterIndex;
extern std::string CurrentPrinterName;
}  // namespace Main

// A control library that cannot be loaded, or a function that it does not export. Operations
// that absorb it say so; the others let it reach their caller.
class LibraryError : public std::runtime_error {
public:
    LibraryError(const std::string& what, bool fileMissing) : std::runtime_error(what), fileMissing_(fileMissing) {}
    bool FileMissing() const { return fileMissing_; }

private:
    bool fileMissing_;
};

// A command through a control library whose missing function is answered as the tab reads answer
// it, with ResultNotFound, instead of escaping into the window procedure.
template <class Call>
INT32 GuardedCall(Call&& call)
{
    try {
        return call();
    } catch (const LibraryError&) {
        return INT32(ResultNotFound);
    }
}

namespace Common {

// ---- the current printer ------------------------------------------------------------------------
constexpr INT16 kConnectionUsb = 0;
constexpr INT16 kConnectionNet = 1;
struct UsbAddress {
    INT32 hostAdapter = 0;
    INT32 deviceIndex = 0;
};
extern INT16 ConnectionKind;
extern UsbAddress CurrentUsbAddress;
extern BYTE CurrentNetAddress[16];
extern INT16 CurrentNetIsIPv6;
extern INT16 PrinterCount;
extern INT16 RetryOnBusy;
extern INT32 NetSequenceNumber;
constexpr INT16 kWaitWaiting = 1;
constexpr INT16 kWaitIdle = 2;
constexpr INT16 kWaitCancelled = -2;
// The wait until idle's result: the wait runs apart from the window, and its form's timer and
// Cancel, on the window's thread, may settle it.
extern std::atomic<INT16> WaitResult;
// The wait ended without a person: the printer could no longer be reached, or it stayed busy
// longer than a wait without a Cancel lasts.
constexpr INT16 kWaitPrinterGone = -3;
constexpr INT16 kWaitStillBusy = -4;

extern BYTE PageBuffer[kPageBufferLength];

// The one network exchange that can be under way.
struct NetExchangeState {
    NetConnection* connection = nullptr;
    DWORD errorWord = 0;
    BYTE request[kNetPacketMax] = {};
    INT32 sequenceSent = 0;
    INT32 sequenceExpected = 0;
    INT32 replyKind = 0;
    BYTE body[kNetPacketMax + 1] = {};
    INT32 bodyLength = 0;
};
extern NetExchangeState NetExchange;
// A reply that answers another request.
constexpr INT32 kForeignSequence = -16;

extern PrinterValues Values;      // PrinterValues
extern PrinterValues ValuesCopy;  // PrinterValuesCopy: as the last successful mode-page read left it
extern JobOwners Owners;

// ---- binding of the control libraries -----------------------------------------------------------
// The function of ZMC25CT or ZMC26CT; throws LibraryError.
FARPROC UsbFunction(const char* name);
FARPROC NetFunction(const char* name);
// The files bound: start-up gives the full path where it found each library (an empty path is
// a library not found, whose calls fail as a missing library's); before start-up the plain names
// "ZMC25CT.dll" and "ZMC26CT.dll".
void SetLibraryFiles(const std::u16string& usbFile, const std::u16string& netFile);
// Forgets the loaded libraries; the next call binds them again.
void UnloadLibraries();

// ---- retries and waits ----------------------------------------------------------------------------
// A printer operation is in one of its pauses or waits, which pump the window's messages: a
// click, a timer or the poll that arrives meanwhile starts no printer operation of its own (it
// would run on the page buffer and the printer that the paused operation is using).
bool PauseUnderWay();
// Marks a pause or wait for its whole length, however it ends.
class PauseMark {
public:
    PauseMark();
    ~PauseMark();
    PauseMark(const PauseMark&) = delete;
    PauseMark& operator=(const PauseMark&) = delete;
};
// Marks the calling thread as one that reads the printer apart from the window: its pauses
// sleep instead of pumping the window's messages, which only the window's thread may do.
// `cancelled`, when given, is the window's Cancel of the wait for this work.
void WorkApartFromWindow(const std::atomic<bool>* cancelled = nullptr);
// True on a thread working apart from the window whose wait the user cancelled: nothing more is
// written to the printer.
bool CancelledApart();
// True while work apart from the window waits for a busy printer to become idle (the wait that
// the window's thread shows in WaitForm).
extern std::atomic<bool> WaitingForIdle;
// A step of work apart from the window that must not be cut short once begun (a firmware transfer,
// which leaves the printer with part of a file): it begins only when its wait was not cancelled
// first (Begun), and while it runs a Cancel of the wait does not end the wait: it stops what would
// follow the step, and the window tells `notice`. One work apart runs at a time.
class UncutStep {
public:
    explicit UncutStep(const char16_t* notice);
    ~UncutStep();
    UncutStep(const UncutStep&) = delete;
    UncutStep& operator=(const UncutStep&) = delete;
    bool Begun() const { return begun_; }

private:
    bool begun_ = false;
};
// The notice of the step under way that a Cancel may not cut short; nullptr when there is none.
// The window's thread marks its wait cancelled before it reads this, the step itself is marked
// before it looks at the wait's Cancel: one of the two sees the other.
extern std::atomic<const char16_t*> UncutStepNotice;
void WaitOneSecond();
void OnTimer2();      // Timer2's tick
bool OnWaitTimer();   // TimerWait's tick: true when WaitForm closes
void OnWaitCancel();  // CancelButton
bool IsPrinterBusy();
bool WaitUntilIdle();
// Up to three attempts, a pause of one second after a positive answer.
template <typename Call>
INT32 UsbAttempts(Call&& call, bool repeat = true)
{
    INT32 result = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = call();
        // A work whose wait the user cancelled asks the printer nothing more.
        if (result <= 0 || !repeat || CancelledApart()) break;
        if (attempt < 2) WaitOneSecond();
        if (CancelledApart()) break;
    }
    return result;
}

// ---- the printer an operation was prepared for ------------------------------------------------
// The current printer as the list made it current: its connection, address and name.
struct PrinterIdentity {
    INT16 kind = -1;  // -1: no printer listed
    UsbAddress usb;
    BYTE address[16] = {};
    std::string name;
};
PrinterIdentity CurrentPrinter();
// True when `identity` is still the current printer (a rescan may have replaced it, or found none).
bool StillCurrent(const PrinterIdentity& identity);
// The printer the shown tab's values were read from (Common.ReadTabData).
extern PrinterIdentity TabReadFrom;
// The result of an operation refused because its printer is no longer the current one; it is
// told with "プリンターが接続されていません。". No printer library answers it.
constexpr INT32 kPrinterNotCurrent = INT32(0x80000001u);

// ---- network exchanges --------------------------------------------------------------------------
enum class RequestKind { Status, Setting, Property, SettingValue };
struct SettingItem {
    int id;
    std::vector<BYTE> value;
};
// One request and its reply on an open exchange; a foreign sequence number gives
// kForeignSequence, which callers turn into their own result.
// `sendFailed` tells a failed send from a failed or foreign reply.
INT32 NetRequest(RequestKind kind, const std::vector<int>& items, const std::vector<SettingItem>& settings, int waitMs,
                 bool* sendFailed = nullptr);
// The reply to the request just sent (NetExchange's expected sequence number) into `body`;
// replies carrying another number are passed over while the wait lasts. When only those came,
// kForeignSequence.
INT32 ReceiveOwnReply(INT32* replyKind, BYTE* body, size_t bodySize, INT32* bodyLength, int waitMs);
// Opens the request channel to CurrentNetAddress and closes it again.
class NetSession {
public:
    NetSession();
    ~NetSession();
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;
};
// A byte of the last reply body; bytes beyond what the printer sent read 0.
BYTE BodyByte(int index);
// An InfoItem whose value lies whole inside the last reply body.
inline bool ItemComplete(int position)
{
    const int length = NetExchange.bodyLength;
    return position + 2 < length && position + 2 + int(BodyByte(position + 1)) <= length &&
           position + 3 + int(BodyByte(position + 2)) <= length;
}
// Walks the InfoItems of the last reply body: `visit`(id, position of the id). A reply cut short
// inside an item stops the walk there, so that missing bytes are never read as zeros; false then.
template <typename Visit>
bool ForEachItem(Visit&& visit)
{
    for (int position = 0; position <= NetExchange.bodyLength - 1;) {
        if (!ItemComplete(position)) return false;
        visit(int(BodyByte(position)), position);
        position += int(BodyByte(position + 1)) + 2;
    }
    return true;
}

// ---- pages and buffers ----------------------------------------------------------------------------
INT32 ReadModePage(BYTE page);
INT32 WriteModePage(BYTE page);
INT32 ReadLogPage(BYTE page);
INT32 ReadPrinterBuffer(BYTE bufferId);

// ---- clock, grid colours and IPsec ----------------------------------------------------------------
extern INT16 IPsecShownOn;
INT32 SetPrinterClock();
void LoadGridColors();
INT32 WriteKeyBuffer(const BYTE* bytes, BYTE bufferId, int length);
INT32 WriteIPsecMode(INT32 mode);
INT32 ReadIPsecMode();

}  // namespace Common
