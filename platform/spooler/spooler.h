// The spooler's printer side: printer handles, the printers' registry records, output buffers
// in the layout the Get/Enum calls hand back, and the registered printer drivers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvspooljobs.h"
#include "windows.h"
#include "winspool.h"

namespace qvspool {

extern const char16_t kPrintersKey[];   // under HKEY_LOCAL_MACHINE
extern const char16_t kDriversKey[];    // the x64 version-3 drivers, under HKEY_LOCAL_MACHINE

// ---- handles ----------------------------------------------------------------------------------
struct PrinterHandle {
    std::u16string name;  // the printer's own spelling
    ACCESS_MASK access = 0;
    bool server = false;  // the print server itself (OpenPrinterW without a name)
};
HANDLE NewPrinterHandle(PrinterHandle handle);
// nullptr (ERROR_INVALID_HANDLE set) for a handle that is not an open printer handle; a handle
// of the print server counts only where `server` allows it (change notifications).
std::shared_ptr<PrinterHandle> LookupPrinterHandle(HANDLE printer, bool server = false);
bool ClosePrinterHandle(HANDLE printer);
// Open handles of a renamed printer go on naming it.
void RenamePrinterHandles(const std::u16string& from, const std::u16string& to);

// ---- registry helpers -------------------------------------------------------------------------
// RAII for an HKEY.
class Key {
public:
    Key() = default;
    explicit Key(HKEY key) : key_(key) {}
    ~Key() { Reset(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }
    HKEY* out() { Reset(); return &key_; }
    void Reset()
    {
        if (key_ != nullptr) RegCloseKey(key_);
        key_ = nullptr;
    }

private:
    HKEY key_ = nullptr;
};

std::u16string PrinterKeyPath(const std::u16string& printer);
// The names of the keys below HKEY_LOCAL_MACHINE\`path`.
std::vector<std::u16string> SubKeyNames(LPCWSTR path);
bool ReadString(HKEY key, LPCWSTR value, std::u16string& out);
bool ReadBinary(HKEY key, LPCWSTR value, std::vector<BYTE>& out);
DWORD ReadDword(HKEY key, LPCWSTR value, DWORD fallback);
LSTATUS WriteString(HKEY key, LPCWSTR value, const std::u16string& text);
LSTATUS WriteDword(HKEY key, LPCWSTR value, DWORD number);
inline std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// ---- printer records --------------------------------------------------------------------------
struct PrinterRecord {
    std::u16string name, port, driver, processor, datatype, comment, location, share, sepFile, parameters;
    DWORD attributes = 0, priority = 1, defaultPriority = 0, startTime = 0, untilTime = 0, status = 0;
    std::vector<BYTE> devmode;
};
// ERROR_INVALID_PRINTER_NAME when there is no such printer.
DWORD LoadPrinter(const std::u16string& name, PrinterRecord& record);
DWORD SavePrinter(const PrinterRecord& record);
// The printer's own spelling of a name given in any case; false when there is none.
bool FindPrinter(const std::u16string& name, std::u16string& canonical);
std::vector<std::u16string> PrinterNames();
// A printer pending deletion goes once no job of it is queued.
void DeleteIfPending(const std::u16string& printer);
// Whether the printer is paused (PRINTER_CONTROL_PAUSE): its jobs wait, and send nothing.
bool PrinterPaused(const std::u16string& printer);

// ---- output buffers ---------------------------------------------------------------------------
// Lays out records the Windows way: the fixed parts first, the strings and DEVMODEs they point
// to after them. A first pass without a buffer measures.
class Packer {
public:
    Packer(BYTE* buffer, DWORD size, DWORD fixed) : buffer_(buffer), size_(size), used_(fixed) {}
    LPWSTR String(const std::u16string& text, bool nullWhenEmpty = false);
    LPDEVMODEW DevMode(const std::vector<BYTE>& devmode);
    DWORD Needed() const { return used_; }
    bool Fits() const { return buffer_ != nullptr && used_ <= size_; }

private:
    BYTE* Place(size_t bytes, size_t align);
    BYTE* buffer_;
    DWORD size_;
    DWORD used_;
};
// Writes the fixed part of one printer record at `fixed`, with its strings packed behind.
bool PackPrinter(const PrinterRecord& record, DWORD level, BYTE* fixed, Packer& packer);
DWORD PrinterInfoSize(DWORD level);  // 0 for an unknown level

// ---- change notifications (notify.cpp) -------------------------------------------------------
// A printer added, changed or deleted: told to the change handles that watch it and, for adds
// and deletes, to those that watch the print server. `record` holds the printer as it is (or, for
// a delete, as it was).
// Every program watching on the root is told: this process's watchers at once, the others' on a
// thread of their own.
void NotifyPrinterChange(const PrinterRecord& record, DWORD change);
void NotifyPrinterRenamed(const std::u16string& from, const std::u16string& to);
struct JobFacts {
    DWORD id = 0;
    std::u16string document;
    DWORD status = 0;
};
// A job of `root`'s queue changed. Told under the queue's lock, as the change is made: every
// watcher then hears a job's changes in the order they were made, its deletion last. A printer
// pending deletion is looked at by the caller once the lock is let go.
void NotifyJobChange(const std::string& root, const std::u16string& printer, DWORD change, const JobFacts& job);

// ---- the root's queue, port turns and notices (rootqueue.cpp) -------------------------------
// A DWORD of the queue's and the notices' text: decimal digits alone, as they were written; a
// sign, a space or more than a DWORD holds is another program's damage, not a number.
bool DecimalNumber(const std::string& text, DWORD& out);
// A job as every program on the root lists it; its bytes stay with the program that wrote it.
struct QueuedJob {
    DWORD id = 0;
    std::u16string printer, document;
    DWORD status = 0;       // set by the port side and SetJob: printing, paused, deleting, restart
    bool ended = false;     // the document is whole (EndDocPrinter)
    bool printed = false;   // its port job is over
    bool released = false;  // the handle that wrote it is closed
    std::string owner;      // the program that queued it
    std::string port;       // the port it waits for or prints on (its name as a file name)
    // When its document ended: milliseconds of the machine's monotonic clock, which every
    // process reads alike (0: not ended).
    unsigned long long endedAt = 0;
    unsigned long long submitted = 0;  // when it was queued: a FILETIME of the system time
    unsigned long long size = 0;       // bytes spooled, as its program last told
    DWORD pages = 0;                   // pages (cards) its program started
    DWORD pagesPrinted = 0;            // pages whose bytes the port has taken whole
    unsigned long long startedAt = 0;  // when it began printing, as endedAt (0: not yet)
};
// The clock of the queue's time stamps (endedAt, startedAt), in milliseconds.
unsigned long long QueueClockMs();
// The status a job shows: spooling until its document is whole.
DWORD ShownStatus(const QueuedJob& job);
// Queues a job of this process in `root` and tells the watchers: its id, unique in the root; 0
// with the error (the queue's file could not be read or written).
DWORD QueueAdd(const std::string& root, const std::u16string& printer, const std::u16string& document);
// What the watchers are told of a job's change, told under the queue's lock once the change is
// written: the job as changed, and whether it stays queued.
using JobTell = std::function<void(const QueuedJob& after, bool kept)>;
// Changes job `id` of `root` under the queue's lock; `change` returns false to take the job out
// of the queue. ERROR_INVALID_PARAMETER when there is no such job (a dead program's is none), or
// why the queue could not be read or written. `after` (optional) receives the job as changed;
// `tell` (optional) tells the change, and a job it tells gone lets a printer pending deletion go.
DWORD QueueChange(const std::string& root, DWORD id, const std::function<bool(QueuedJob&)>& change,
                  QueuedJob* after = nullptr, const JobTell& tell = {});
// Every job of `root`'s queue, in the order they were queued; none, with `error` (optional) set,
// when the queue cannot be read.
std::vector<QueuedJob> QueueJobs(const std::string& root, DWORD* error = nullptr);
// Job `id` of `root` as the queue's file holds it now, read without the queue's lock and dropping
// nobody's jobs: for a look between every piece of a job, which must cost next to nothing.
// ERROR_INVALID_PARAMETER when the queue holds no such job, or why it could not be read.
DWORD QueueJobNow(const std::string& root, DWORD id, QueuedJob& job);
// A port's turn: one job at a time on a port, whichever program sent it, in the order the jobs
// were queued. A job whose document ended counts from then on, as if the spooler held it for the
// port, though its program has not sent it yet (for kOnItsWayMs at most: see rootqueue.cpp). The
// turn is let go with this (or with the process).
class PortTurn {
public:
    PortTurn() = default;
    ~PortTurn();
    PortTurn(const PortTurn&) = delete;
    PortTurn& operator=(const PortTurn&) = delete;
    // Waits for the turn of `port` in `root` for job `jobId` (0: a job the spooler does not
    // queue), while the job is queued and not deleted; a paused job waits and lets later jobs go.
    // ERROR_SUCCESS with the job marked printing, ERROR_PRINT_CANCELLED once it is deleted, or why
    // the queue could not be used.
    DWORD Take(const std::string& root, const std::u16string& port, DWORD jobId);
    void Release();

private:
    int fd_ = -1;
};
// The notice a watcher hears when notices to it were lost.
constexpr char kLostNotice[] = "D";
// A notice (one line, at most a FIFO's atomic write) to every other program watching on `root`.
void BroadcastNotice(const std::string& root, const std::string& notice);
// This process hears the notices of `root` from now on, each handed to `deliver` on a thread of
// its own; false when it cannot.
bool ListenForNotices(const std::string& root, std::function<void(const std::string& notice)> deliver);
// Runs `tell`, this process's telling of a change of `root` it made under the queue's lock, once
// this process has told the notices of the other programs' earlier changes still waiting for it:
// its watchers hear every change in the order the changes were made, however late its listener
// reads.
void TellInTurn(const std::string& root, const std::function<void()>& tell);
// A text field of a notice or of the queue, escaped so that no tab or line end is in it.
std::string EscapeField(const std::string& text);
bool UnescapeField(const std::string& text, std::string& out);

// ---- job controls (portjob.cpp) ---------------------------------------------------------------
// SetJobW's control `command` (a JOB_CONTROL_ value) on job `id` of `root`, told to the watchers:
// ERROR_SUCCESS, ERROR_INVALID_PARAMETER when there is no such job, or why the queue could not be
// used.
DWORD ControlJob(const std::string& root, DWORD id, DWORD command);

// ---- spooled jobs (jobs.cpp) ------------------------------------------------------------------
// The document still open on `printer`, a handle being closed, is deleted (marked aborted): a
// document its application never ended is never printed, and the port side following it stops.
// The handle's other jobs are let go of: one that has printed leaves the queue.
void DeleteOpenJob(HANDLE printer);
// The port job of `jobId` is over with `result`: a job deleted meanwhile leaves the queue (its
// result ERROR_PRINT_CANCELLED), and so does one whose document is whole, as a printed job does;
// this process lets go of the job's bytes. The job's result.
DWORD JobOverOnPort(DWORD jobId, DWORD result);
// The storage of a piece grows into room reserved for it without being zeroed first: the job's
// bytes are written over it at once.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <typename U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* at) noexcept
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};
using PieceBytes = std::vector<BYTE, UnfilledAllocator<BYTE>>;

// A job's bytes where the spooler keeps them, held while this lives (a cleared job's pieces
// included): pieces of kPieceBytes each, the last one shorter.
struct SpooledBytes {
    static constexpr size_t kPieceBytes = size_t{1} << 20;
    struct Held {
        std::shared_ptr<const PieceBytes> piece;
        const BYTE* bytes;  // taken under the spooler's lock: the piece may still grow behind it
        size_t size;
    };
    std::vector<Held> pieces;
    size_t size = 0;
    std::vector<size_t> pageStarts;  // where each page began, as StartPagePrinter found it
    // Copies [offset, offset + length) of the job, which must lie within `size`, to `out`.
    void CopyOut(size_t offset, size_t length, BYTE* out) const;
    // Where [offset, offset + length) lies when it lies within one piece, else nullptr.
    const BYTE* InPlace(size_t offset, size_t length) const;
};
// Where a job stands for the port side that reads it while it spools.
enum class SpoolState { Spooling, Ended, Aborted, Gone };
// Waits until job `jobId` holds `need` bytes or is no longer spooling, then takes what it holds.
// Gone: the job was cleared (or never was).
SpoolState AwaitSpooledBytes(DWORD jobId, size_t need, SpooledBytes& bytes);

// ---- drivers ----------------------------------------------------------------------------------
struct DriverRecord {
    std::u16string name, driverPath, dataFile, configFile, helpFile, monitor, datatype;
    std::vector<std::u16string> dependentFiles;
    DWORD version = 3;
};
bool LoadDriver(const std::u16string& name, DriverRecord& record);
// A driver file named without a folder lives in the driver directory's version folder.
std::u16string DriverFilePath(const std::u16string& file);
std::u16string DriverDirectory();
// The printer driver's configuration module, loaded for the caller to free; nullptr when the
// driver names none or it cannot be loaded.
HMODULE LoadDriverUi(const PrinterRecord& record);
// The spooler's folder in the system folder ("...\System32\spool").
std::u16string SpoolDirectory();
// A directory as Get...DirectoryW gives it (local server, level 1, the size in bytes needed).
BOOL GiveDirectory(LPCWSTR serverName, DWORD level, const std::u16string& directory, LPBYTE buffer, DWORD size,
                   LPDWORD needed);

// ---- printer events (events.cpp) -------------------------------------------------------------
// The driver's DrvPrinterEvent for `printer` on a spooler thread; TRUE when the driver has no
// configuration module or no such export. Its answer (and last error) otherwise.
BOOL TellDriverPrinterEvent(const std::u16string& printer, INT event, LPARAM lParam);

}  // namespace qvspool
