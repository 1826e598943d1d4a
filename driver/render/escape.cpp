// Printer escapes: support queries, the copy count, magnetic, IC and user-program data records,
// reading and changing the running job's settings, and direct card control over USB.
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "big_endian.h"
#include "hooks.h"
#include "qvcmd.h"
#include "winspool.h"

namespace render {

namespace {

// Answers the escapes an application sends to the printer's device context. DrvEscape validates
// the surface and then takes one of three ways: it answers at once, passes a framed request to the
// settings query or the card control, or treats the input as a data record for the job. The
// settings query works from a table of items, and the job state decides which of them can still
// change. Card control bypasses the job stream and drives the printer through a library loaded for
// that one request. Both framed paths answer with a status byte followed by big-endian fields.
constexpr ULONG QUERYESCSUPPORT = 8;
constexpr ULONG SETCOPYCOUNT = 17;
constexpr ULONG PASSTHROUGH = 19;
constexpr ULONG GETTECHNOLOGY = 20;
constexpr ULONG ESCAPE_IC0_DATA = 9010;
constexpr ULONG ESCAPE_IC1_DATA = 9011;
constexpr ULONG ESCAPE_MAG_DATA = 9020;  // 9020..9027: JIS and the tracks
constexpr ULONG ESCAPE_MAG_CONTROL = 9030;
constexpr ULONG ESCAPE_QUERY = 9100;
constexpr ULONG ESCAPE_DEVICE_CONTROL = 9200;
constexpr ULONG ESCAPE_USER_DATA = 9300;

// The two ways of setting copies treat this bound differently: SETCOPYCOUNT clamps 1500 to 999,
// while a write through ESCAPE_QUERY refuses it.
constexpr DWORD kMaxCopies = 999;

// Replies of ESCAPE_QUERY.
constexpr WORD kBadRequest = 0x0901;
// Sent with the length that would have been needed, so the caller can retry with a larger buffer.
constexpr WORD kNoRoom = 0x0902;
constexpr WORD kNoPort = 0x00FF;

// Serves both the support query and, in DrvEscape, as the gate in front of the data escapes. A new
// data escape has to be added here and in DataRecord.
bool Supported(ULONG escape)
{
    switch (escape) {
        case QUERYESCSUPPORT:
        case SETCOPYCOUNT:
        case ESCAPE_IC0_DATA:
        case ESCAPE_IC1_DATA:
        case ESCAPE_MAG_CONTROL:
        case ESCAPE_QUERY:
        case ESCAPE_DEVICE_CONTROL:
        case ESCAPE_USER_DATA:
            return true;
        default:
            // The eight numbers 9020 to 9027 match the eight entries of kMagTypes one to one.
            return escape >= ESCAPE_MAG_DATA && escape <= ESCAPE_MAG_DATA + 7;
    }
}

bool MagneticOn(const settings::CardDevMode& dm)
{
    return dm.magnetic == 16 || dm.magnetic == 17;
}

// The record of a data escape, or 0 when its setting is off.
DWORD DataRecord(ULONG escape, const settings::CardDevMode& dm)
{
    // Indexed by the escape's distance from 9020, so the order is fixed: 9022 is entry 2,
    // JR_MAG_TRACK2.
    static constexpr DWORD kMagTypes[] = {
        jobstream::JR_MAG_JIS,      jobstream::JR_MAG_TRACK1,   jobstream::JR_MAG_TRACK2,   jobstream::JR_MAG_TRACK3,
        jobstream::JR_MAG_TRACK1_B, jobstream::JR_MAG_TRACK3_B, jobstream::JR_MAG_TRACK1_C, jobstream::JR_MAG_TRACK3_C};
    switch (escape) {
        case ESCAPE_IC0_DATA:
            // 48 and 49 turn on both IC records; 32 and 33 allow this one alone, 16 and 17 only
            // the other.
            return dm.IC == 32 || dm.IC == 33 || dm.IC == 48 || dm.IC == 49 ? DWORD{jobstream::JR_IC0_DATA} : 0;
        case ESCAPE_IC1_DATA:
            return dm.IC == 16 || dm.IC == 17 || dm.IC == 48 || dm.IC == 49 ? DWORD{jobstream::JR_IC1_DATA} : 0;
        case ESCAPE_MAG_CONTROL:
            return MagneticOn(dm) ? DWORD{jobstream::JR_MAG_CONTROL} : 0;
        case ESCAPE_USER_DATA:
            // User data depends on no setting, so its record type is never 0.
            return jobstream::JR_USER_DATA;
        default:
            // The subscript has no check of its own. It stays within 0 to 7 because DrvEscape lets
            // only supported escapes reach this function.
            return MagneticOn(dm) ? kMagTypes[escape - ESCAPE_MAG_DATA] : 0;
    }
}

// Writes the five-byte reply head; the caller must already have checked that five bytes fit. A
// kNoRoom answer for a four-byte value reads FF 09 02 00 04.
void Reply(BYTE* out, BYTE status, WORD code, WORD length)
{
    out[0] = status;
    PutBE16(out + 1, code);
    PutBE16(out + 3, length);
}

// ---- job settings (ESCAPE_QUERY) ----------------------------------------------------------------

enum class Item { Copies, Orientation, JobFlags, Sides, Mode, KMode, Rotate, Magnetic, Ic, Port };
// An empty values list means the item is not checked against a list: copies have a range instead,
// and the port can only be read.
struct ItemRow {
    WORD code;
    Item item;
    int side;  // 0 front, 1 back
    std::vector<DWORD> values;
    bool header;  // bound to the job header: fixed once it is written
};
// Built once, on first use. Settings that exist per side take two rows with neighbouring codes
// that differ only in side; job-wide items use side 0, which ReadItem and WriteItem then ignore.
const std::vector<ItemRow>& Items()
{
    static const std::vector<ItemRow> kItems = {
        {0x0101, Item::Copies, 0, {}, true},
        {0x0102, Item::Orientation, 0, {1, 2}, true},
        {0x0103, Item::JobFlags, 0, {0, 1, 2, 3}, false},
        {0x0201, Item::Sides, 0, {0, 16, 32, 33}, true},
        {0x0202, Item::Mode, 0, {1, 2, 3, 17, 18, 19}, false},
        {0x0203, Item::Mode, 1, {1, 2, 3, 17, 18, 19}, false},
        {0x0204, Item::KMode, 0, {16, 17, 32, 33, 64}, false},
        {0x0205, Item::KMode, 1, {16, 17, 32, 33, 64}, false},
        {0x0206, Item::Rotate, 0, {0, 1}, false},
        {0x0207, Item::Rotate, 1, {0, 1}, false},
        {0x0301, Item::Magnetic, 0, {0, 16, 17}, true},
        {0x0302, Item::Ic, 0, {0, 16, 17, 32, 33, 48, 49}, true},
        {0x0901, Item::Port, 0, {}, false},
    };
    return kItems;
}

bool HeaderWritten(const CardPdev& pdev)
{
    return (pdev.jobState & kJobOpen) != 0;
}

DWORD ReadItem(const CardPdev& pdev, const ItemRow& row)
{
    const settings::CardDevMode& dm = Settings(pdev).devmode;
    const settings::SideSettings& side = row.side == 0 ? dm.sideA : dm.sideB;
    switch (row.item) {
        case Item::Copies:
            // Passing through LONG keeps the sign, so a stored -1 is returned as FFFFFFFF.
            return static_cast<DWORD>(static_cast<LONG>(dm.dm.dmCopies));
        case Item::Orientation:
            return static_cast<DWORD>(static_cast<LONG>(dm.dm.dmOrientation));
        case Item::JobFlags:
            // Only the low four bits belong to this item; bit 0x10 of the same byte is part of
            // Sides.
            return dm.jobFlags & 0x0F;
        case Item::Sides:
            // Undoes the split made in WriteItem: side 32 with bit 0x10 set is reported as 33,
            // without it as 32.
            return dm.side + (dm.side == 32 && (dm.jobFlags & 0x10) ? 1 : 0);
        case Item::Mode:
            return side.mode;
        case Item::KMode:
            return side.k_mode;
        case Item::Rotate:
            return side.rotate;
        case Item::Magnetic:
            return dm.magnetic;
        case Item::Ic:
            return dm.IC;
        case Item::Port:
            // Query fetches the port address itself, as it is not a four-byte value.
            break;
    }
    return 0;
}

// The count lives in three devmode fields and in the device state; they are changed together so
// that they cannot disagree.
void SetCopies(CardPdev& pdev, DWORD copies)
{
    settings::CardDevMode& dm = pdev.settingsPointer->devmode;
    dm.dm.dmCopies = static_cast<short>(copies);
    dm.copiesMirror = copies;
    dm.copies = copies;
    pdev.copyCount = copies;
}

// Applies a write whose value is one of the item's own; false when the job no longer takes it.
bool WriteItem(CardPdev& pdev, const ItemRow& row, DWORD value)
{
    // Items the job header carries are fixed once it is written; the orientation also shapes
    // the surface, so it can change only before the surface exists.
    if (row.header && HeaderWritten(pdev)) return false;
    if (row.item == Item::Orientation && pdev.surface != nullptr) return false;
    settings::CardDevMode& dm = pdev.settingsPointer->devmode;
    settings::SideSettings& side = row.side == 0 ? dm.sideA : dm.sideB;
    switch (row.item) {
        case Item::Copies:
            SetCopies(pdev, value);
            break;
        case Item::Orientation:
            // All four copies of the orientation are set before the geometry is computed anew.
            dm.dm.dmOrientation = static_cast<short>(value);
            dm.orientationMirror = value;
            dm.orientation = value;
            pdev.orientation = static_cast<LONG>(value);
            ComputeGeometry(pdev);
            break;
        case Item::JobFlags:
            // The high four bits are kept, so the back-first mark survives: 0x12 with value 1
            // becomes 0x11.
            dm.jobFlags = static_cast<BYTE>((dm.jobFlags & 0xF0) | value);
            break;
        case Item::Sides:
            // 33 is two-sided with the back printed first; any other value clears that again.
            dm.side = static_cast<BYTE>(value == 33 ? 32 : value);
            // The low four bits, which belong to JobFlags, are kept: from 0x03, value 33 gives
            // 0x13, and a later 16 gives 0x03 again.
            dm.jobFlags = static_cast<BYTE>((dm.jobFlags & 0x0F) | (value == 33 ? 0x10 : 0));
            break;
        case Item::Mode:
            side.mode = static_cast<BYTE>(value);
            break;
        case Item::KMode:
            side.k_mode = static_cast<BYTE>(value);
            break;
        case Item::Rotate:
            side.rotate = value;
            break;
        case Item::Magnetic:
            dm.magnetic = static_cast<BYTE>(value);
            break;
        case Item::Ic:
            dm.IC = static_cast<BYTE>(value);
            break;
        case Item::Port:
            return false;
    }
    return true;
}

// A request is 'G' or 'S', then the item code in bytes 1 and 2, and for 'S' the new value in bytes
// 5 to 8, all big-endian. The return value is 1 whatever happens; success or failure is told only
// by the reply.
ULONG Query(CardPdev& pdev, ULONG inputSize, const BYTE* in, ULONG outputSize, BYTE* out)
{
    // Without room for the reply head nothing can be reported, so nothing is written.
    if (out == nullptr || outputSize < 5) return 1;
    if (in == nullptr || inputSize < 3) {
        Reply(out, 0xFF, kBadRequest, 0);
        return 1;
    }
    const WORD code = static_cast<WORD>(GetBE16(in + 1));
    const ItemRow* row = nullptr;
    for (const ItemRow& r : Items())
        if (r.code == code) row = &r;
    if (in[0] == 'G' && row != nullptr) {
        BYTE data[17];
        DWORD length = 4;
        if (row->item == Item::Port) {
            // The address is variable in length, bounded by the buffer; a length of 0 means there
            // is none to report.
            length = PortAddress(pdev.printerName, data, sizeof(data));
            if (length == 0) {
                Reply(out, 0xFF, kNoPort, 0);
                return 1;
            }
        } else {
            PutBE32(data, ReadItem(pdev, *row));
        }
        // Tested before anything is copied. A four-byte value needs 9 bytes of output; with 8 the
        // caller gets kNoRoom and the length 4.
        if (outputSize < 5 + length) {
            Reply(out, 0xFF, kNoRoom, static_cast<WORD>(length));
            return 1;
        }
        Reply(out, 0x00, code, static_cast<WORD>(length));
        std::memcpy(out + 5, data, length);
        return 1;
    }
    if (in[0] == 'S' && row != nullptr && inputSize >= 9) {
        const DWORD value = GetBE32(in + 5);
        // The port's list is empty, so the search fails and a write to it is refused here already.
        bool allowed = row->item == Item::Copies
                           ? value >= 1 && value <= kMaxCopies
                           : std::find(row->values.begin(), row->values.end(), value) != row->values.end();
        // A value that is allowed but comes too late in the job falls through to the same
        // kBadRequest as an unknown code.
        if (allowed && WriteItem(pdev, *row, value)) {
            Reply(out, 0x00, 0, 0);
            return 1;
        }
    }
    Reply(out, 0xFF, kBadRequest, 0);
    return 1;
}

// ---- direct card control (ESCAPE_DEVICE_CONTROL) ------------------------------------------------

constexpr int kResultDone = 0;
// The driver's own codes leave out 1, which DeviceControl uses as the status for negative library
// results.
constexpr int kResultBusy = 2;
constexpr int kResultNoLibrary = 3;
constexpr int kResultLoading = 4;
// At 100 ms a pause, these limits add up to about 10 seconds for a command and 30 seconds for
// readiness, on top of the time the calls take. The application's call blocks meanwhile.
constexpr int kTries = 100;
constexpr int kReadyTries = 300;
constexpr DWORD kPause = 100;

// Owns the loaded module. The function pointers may be used only after Load has returned true and
// while this object lives, since its destructor unloads the code they point to.
struct CardLibrary {
    HMODULE module = nullptr;
    decltype(&QVCMD_ScanPrinter) scan = nullptr;
    decltype(&QVCMD_ScanPrinterNext) scanNext = nullptr;
    decltype(&QVCMD_TestUnitReady) ready = nullptr;
    decltype(&QVCMD_ICControl) ic = nullptr;
    decltype(&QVCMD_LoadCard) load = nullptr;
    decltype(&QVCMD_MoveCard) move = nullptr;
    decltype(&QVCMD_ReadPosition) position = nullptr;

    // Only the system folder's copy is loaded: never one from the application's folder or the
    // current directory.
    bool Load()
    {
        WCHAR folder[MAX_PATH] = {};
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        // For a buffer that is too small the call returns the size required, hence the upper test.
        if (length == 0 || length >= MAX_PATH) return false;
        std::u16string path(reinterpret_cast<const char16_t*>(folder), length);
        path += u"\\ZMC21CT64.DLL";
        module = LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr, 0);
        if (module == nullptr) return false;
        auto resolve = [this](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(GetProcAddress(module, name));
            return function != nullptr;
        };
        // All seven functions must be present. If one is missing Load fails, and the module,
        // already loaded, is freed by the destructor.
        return resolve(scan, "QVCMD_ScanPrinter") && resolve(scanNext, "QVCMD_ScanPrinterNext") &&
               resolve(ready, "QVCMD_TestUnitReady") && resolve(ic, "QVCMD_ICControl") &&
               resolve(load, "QVCMD_LoadCard") && resolve(move, "QVCMD_MoveCard") &&
               resolve(position, "QVCMD_ReadPosition");
    }
    ~CardLibrary()
    {
        if (module != nullptr) FreeLibrary(module);
    }
};

// Repeats a library call while it returns a positive result. Zero and negative results end the
// loop at once, and after the last try the positive result goes back to the caller.
template <typename Call>
int Retry(Call&& call)
{
    int result = 0;
    for (int i = 0; i < kTries; ++i) {
        result = call();
        if (result <= 0) break;
        Sleep(kPause);
    }
    return result;
}

// Polls until the library reports 4, which counts as done. Results of 1 or less end the wait
// immediately, so a 1 is returned as it is and later becomes busy; other values are polled again.
int WaitReady(const CardLibrary& lib, int adapter, int index)
{
    int result = 0;
    for (int i = 0; i < kReadyTries; ++i) {
        result = lib.ready(adapter, index);
        if (result == 4) return kResultDone;
        if (result <= 1) return result;
        Sleep(kPause);
    }
    return result;
}

// Whether a job of this printer's queue is printing now (the card path is in use).
bool QueuePrinting(HANDLE printer)
{
    DWORD needed = 0, count = 0;
    // The first call only asks how many bytes the first 64 jobs take; zero means there is nothing
    // to look at.
    EnumJobsW(printer, 0, 64, 1, nullptr, 0, &needed, &count);
    if (needed == 0) return false;
    std::vector<BYTE> jobs(needed);
    if (!EnumJobsW(printer, 0, 64, 1, jobs.data(), needed, &needed, &count)) return false;
    const JOB_INFO_1W* info = reinterpret_cast<const JOB_INFO_1W*>(jobs.data());
    // Status is a set of flags, so the printing bit is tested on its own; it may be combined with
    // others.
    for (DWORD i = 0; i < count; ++i)
        if (info[i].Status & JOB_STATUS_PRINTING) return true;
    return false;
}

// The escape's answer: the driver's own results (busy, no library, loading) stand as they are; a
// library's positive result left after the retries is reported as busy.
struct Outcome {
    int result;
    bool own;
};
// The same number can end differently: Own(4) stays 4, loading, while Library(4) is reported as 2,
// busy.
Outcome Own(int result) { return {result, true}; }
Outcome Library(int result) { return {result, false}; }

// Expects a request that ValidCardRequest has accepted. The library is loaded for this call alone
// and unloaded on every return path by its destructor.
Outcome CardOperation(CardPdev& pdev, const BYTE* in, int wantedIndex)
{
    // The card path belongs to the printing job while one prints; a card moved under it would
    // ruin that job's card.
    if (QueuePrinting(pdev.printer)) return Own(kResultBusy);
    CardLibrary lib;
    if (!lib.Load()) return Own(kResultNoLibrary);
    int adapter = 0, index = 0;
    int result = lib.scan(&adapter, &index);
    // Walks the printers until the index matches; adapter is filled in by the same scan, so the
    // pair used below belongs together. A nonzero result stops the walk and is returned as the
    // library's.
    for (int i = 0; result == 0 && index != wantedIndex && i < 16; ++i) result = lib.scanNext(&adapter, &index);
    if (result != 0) return Library(result);
    // Sixteen further scans without the wanted printer: it is not there to command.
    if (index != wantedIndex) return Own(kResultNoLibrary);
    const BYTE operation = in[0], position = in[1], flag = in[2];
    switch (operation) {
    case 1: {
        lib.ready(adapter, index);
        BYTE state[8] = {};
        result = lib.position(adapter, index, state);
        if (result < 0) return Library(result);
        // A positive position result ends the request before any load command: the caller is told
        // the printer is loading and can ask again.
        if (result > 0) {
            Sleep(kPause);
            return Own(kResultLoading);
        }
        if (!(state[0] & 0x04)) Sleep(kPause);
        result = Retry([&] { return lib.load(adapter, index, position, flag, 0, 1); });
        break;
    }
    case 2: result = Retry([&] { return lib.move(adapter, index, position, flag, 0, 1); }); break;
    // The position byte is not passed on, as validation has already fixed it at 4. The flag goes
    // one argument later than in operation 2.
    case 3: result = Retry([&] { return lib.move(adapter, index, 4, 0, flag, 1); }); break;
    // Only operations 4 and 5 get here. The request counts from 1 and the library from 0, so the
    // bytes 5, 2 call ic with 1 and 1. There is no wait for readiness afterwards.
    default: return Library(Retry([&] { return lib.ic(adapter, index, position - 1, operation == 5 ? 1 : 0); }));
    }
    // Waiting makes sense only for a command that was accepted; any other result is passed on
    // unchanged.
    if (result == 0) result = WaitReady(lib, adapter, index);
    return Library(result);
}

// Keeps unknown operations away from CardOperation, whose default branch would treat them as an IC
// command. It reads up to three bytes without a size check, so the caller tests the length first.
bool ValidCardRequest(const BYTE* in)
{
    switch (in[0]) {
        case 1:
        case 2:
            return in[1] <= 3 && in[2] <= 1;
        case 3:
            return in[1] == 4 && in[2] <= 1;
        case 4:
        case 5:
            return in[1] == 1 || in[1] == 2;
        default:
            return false;
    }
}

// Returns 0 when the request is not taken up at all and 1 once an outcome has been written, even
// if that outcome is a failure.
ULONG DeviceControl(CardPdev& pdev, ULONG inputSize, const BYTE* in, ULONG outputSize, BYTE* out)
{
    if (ReadDeviceIndex(pdev.printerName) < 0) return 0;
    // The order matters: ValidCardRequest comes last because it relies on a non-null input of at
    // least three bytes.
    if (in == nullptr || inputSize < 3 || out == nullptr || outputSize < 5 || !ValidCardRequest(in)) return 0;
    const int wanted = ReadDeviceIndex(pdev.printerName);
    Outcome outcome = wanted < 0 ? Own(kResultNoLibrary) : CardOperation(pdev, in, wanted);
    const int result = !outcome.own && outcome.result > 0 ? kResultBusy : outcome.result;
    // Status is 0 for done, the code itself for 2 to 4, and 1 for a negative library result, whose
    // size follows in the next four bytes.
    out[0] = result == 0 ? 0 : result > 0 ? static_cast<BYTE>(result) : 1;
    // A library result of -5 gives 01 00 00 00 05. Widening to 64 bits first lets even the
    // smallest int be negated without overflow.
    PutBE32(out + 1, result < 0 ? static_cast<DWORD>(-static_cast<int64_t>(result)) : static_cast<DWORD>(result));
    return 1;
}

}  // namespace

}  // namespace render

using namespace render;

// Returns 0 for whatever is unsupported, malformed or switched off. Either buffer may be null, so
// each branch checks the ones it uses.
ULONG DrvEscape(SURFOBJ* surface, ULONG escape, ULONG inputSize, PVOID input, ULONG outputSize, PVOID output)
{
    const BYTE* in = static_cast<const BYTE*>(input);
    BYTE* out = static_cast<BYTE*>(output);
    CardPdev* pdev = ValidPdev(surface);
    if (pdev == nullptr) return 0;
    switch (escape) {
        case QUERYESCSUPPORT:
            // The escape number asked about is the first two input bytes; without them there is
            // nothing to answer.
            if (in == nullptr || inputSize < 2) return 0;
            // Low byte first here, unlike the big-endian requests of ESCAPE_QUERY: 9010 arrives as
            // 32 23 in hex.
            return Supported(static_cast<ULONG>(in[0] | in[1] << 8)) ? 1 : 0;
        case SETCOPYCOUNT: {
            // Both buffers are optional, but one that is given must hold four bytes. Both are
            // checked before the count changes, so a rejected call has no effect.
            if ((in != nullptr && inputSize < 4) || (out != nullptr && outputSize < 4)) return 0;
            if (in != nullptr) {
                LONG asked;
                // Copied out because the input need not be aligned for a LONG.
                std::memcpy(&asked, in, sizeof(asked));
                // Clamped while still signed: -3 and 0 become 1, and 5000 becomes 999.
                const DWORD copies = static_cast<DWORD>(std::clamp<LONG>(asked, 1, kMaxCopies));
                pdev->copyCount = copies;
                // Before the job header is written the settings follow, so the printer makes the
                // copies the application was told it gets.
                if (!HeaderWritten(*pdev)) SetCopies(*pdev, copies);
            }
            // Reports the count after clamping; with a null input the call is a plain query.
            if (out != nullptr) std::memcpy(out, &pdev->copyCount, sizeof(DWORD));
            return 1;
        }
        case PASSTHROUGH:
        case GETTECHNOLOGY:
            return 0;
        case ESCAPE_QUERY:
            return Query(*pdev, inputSize, in, outputSize, out);
        case ESCAPE_DEVICE_CONTROL:
            return DeviceControl(*pdev, inputSize, in, outputSize, out);
        default:
            break;
    }
    // Besides rejecting unknown numbers, this keeps the table index in DataRecord within bounds.
    if (!Supported(escape) || in == nullptr || inputSize == 0) return 0;
    const DWORD type = DataRecord(escape, Settings(*pdev).devmode);
    // Tested before the record is held or written, so data for a switched-off feature never enters
    // the job.
    if (type == 0 || pdev->outputSuppressed) return 0;
    // A record may not go ahead of the job header: before the first page the data waits for it.
    if (!HeaderWritten(*pdev)) return static_cast<ULONG>(HoldRecord(*pdev, in, inputSize, type));
    return static_cast<ULONG>(WriteRecord(*pdev, in, inputSize, type));
}
