/*
 * Holds the state of an emulated card printer and answers the SCSI-style commands that read or
 * change it. Admit decides first whether a command may run at all; card work then goes through
 * CardOperation, which loads a card, moves it, prints stored images onto film_ and transfers that
 * film to the record of the card inside, until an eject closes the record. Results travel as Sense
 * values, and one sense is parked in pendingSense_ for the host to fetch. The setters and
 * read-back methods take Lock(), while the command operations touch the same members without
 * taking it, so exclusion has to come from their caller.
 */
#include "qvemu/printer_model.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "big_endian.h"
#include "qvemu/net_front.h"
#include "qvemu/net_transactions.h"
#include "qvemu/security_lock.h"
#include "windows.h"

namespace qvemu {

namespace {

// The two sizes are counted differently: senseSize includes the four header bytes, selectSize does
// not. Page 2Ah therefore has 14 and 10 for the same ten page bytes.
struct ModePageSizes {
    uint8_t page;
    uint8_t senseSize;   // 0: not readable
    uint8_t selectSize;  // 0: not writable
};
// Page 2Bh can be written but not read, so it gets no entry in modePages_; ModeSelect keeps its
// data in modeSelects_ alone.
constexpr ModePageSizes kModePages[] = {
    {0x23, 44, 0}, {0x28, 64, 32}, {0x2A, 14, 10}, {0x2B, 0, 24},
    {0x2C, 28, 24}, {0x2D, 104, 80}, {0x2E, 20, 16}, {0x2F, 20, 16},
};
const ModePageSizes* FindModePage(uint8_t page)
{
    for (const ModePageSizes& entry : kModePages)
        if (entry.page == page) return &entry;
    return nullptr;
}
// A MODE SENSE reply is this header (mode data length, medium type, device-specific byte, block
// descriptor length) followed by the page; MODE SELECT sends the page alone.
constexpr size_t kModeHeaderLength = 4;

// What a printer of this model reports before anyone changed it, by page and byte (the page code
// is byte 0): every value within the range the hosts show, texts in printable characters.
struct PageDefault {
    uint8_t page;
    // Counted from the page code, without the MODE SENSE header. ResetModePages copies without a
    // bounds check, so this offset plus the value's length must stay within senseSize - 4.
    uint8_t at;
    Bytes value;
};
// Bytes not named here start as zero. The first entry, 00h FAh, reads as 250 prints left.
const PageDefault kPageDefaults[] = {
    // Media: ink-ribbon prints left (big-endian) and the ribbon's batch number.
    {0x23, 4, {0x00, 0xFA}},
    {0x23, 8, {'B', '2', '6', '1', '1', '4'}},
    // Printer settings: retransfer temperature and speeds, bend correction, densities (3 is the
    // middle of 0..6), power saving after 20 minutes, supply levels, UV speeds, back cooling on.
    {0x28, 33, {2, 3, 3, 3, 2}},
    {0x28, 41, {3, 0, 3, 3}},
    {0x28, 46, {3, 8, 40, 0, 3, 3}},
    {0x28, 56, {2, 2, 1}},
    // Magnetic encoder: high coercivity for ISO and JIS, two retries.
    {0x2A, 2, {1, 1}},
    {0x2A, 7, {2}},
    // Laminator: temperatures and speed in the middle of their scales, one film cassette.
    {0x2C, 5, {2, 2, 1, 2}},
    {0x2C, 16, {2}},
    // Network: a fixed address, a ten-minute session, the printer's name, IPv6 prefix length 64.
    {0x2D, 2, {192, 168, 0, 100, 255, 255, 255, 0, 192, 168, 0, 1, 1, 1, 0}},
    {0x2D, 17, {'Q', 'V', '-', '4', '1', '0', '0'}},
    {0x2D, 29, {64}},
};

// Network setting and status items that show a page's bytes: item, page, first byte, length.
struct ItemBytes {
    uint8_t item;
    uint8_t page;
    // Offset within the stored page, header not counted; this plus length must not pass the page's
    // end, because NetworkItem slices without checking.
    uint8_t at;
    uint8_t length;
};
// Each page named here must be a readable one, since NetworkItem looks it up with at(), which
// throws for a page that is not stored. Item 76, for example, is byte 33 of page 28h, which starts
// as 2.
constexpr ItemBytes kSettingItems[] = {
    {1, 0x2D, 17, 10}, {2, 0x2D, 16, 1}, {3, 0x2D, 2, 4},   {4, 0x2D, 6, 4},   {5, 0x2D, 10, 4},
    {6, 0x2D, 15, 1},  {7, 0x2D, 14, 1}, {11, 0x2D, 29, 1}, {12, 0x2D, 30, 1}, {13, 0x2D, 31, 16},
    {20, 0x28, 22, 1}, {22, 0x28, 45, 1}, {24, 0x28, 46, 1}, {27, 0x28, 51, 1}, {29, 0x28, 53, 1},
    {30, 0x28, 54, 1}, {40, 0x2A, 7, 1}, {41, 0x2A, 3, 1},  {42, 0x2A, 2, 1},  {51, 0x28, 20, 1},
    {70, 0x28, 41, 1}, {71, 0x28, 42, 1}, {72, 0x28, 50, 1}, {74, 0x28, 43, 1}, {75, 0x28, 44, 1},
    {76, 0x28, 33, 1}, {77, 0x28, 34, 1}, {78, 0x28, 35, 1}, {79, 0x28, 36, 1}, {80, 0x28, 37, 1},
    {85, 0x28, 16, 1}, {86, 0x28, 23, 1}, {92, 0x28, 8, 1},  {93, 0x28, 56, 1}, {94, 0x28, 57, 1},
    {95, 0x28, 58, 1}, {200, 0x2C, 2, 1}, {201, 0x2C, 4, 1}, {202, 0x2C, 5, 1}, {203, 0x2C, 6, 1},
    {204, 0x2C, 3, 1}, {205, 0x2C, 8, 1}, {206, 0x2C, 15, 1}, {207, 0x2C, 16, 1}, {208, 0x2C, 7, 1},
    {209, 0x2C, 14, 1}, {210, 0x2C, 9, 1},
};
// Item numbers are separate from those of kSettingItems: 11 is page 2Dh byte 29 there but page 28h
// byte 48 here, so the table must be chosen before the search.
constexpr ItemBytes kStatusItems[] = {
    {10, 0x28, 49, 1}, {11, 0x28, 48, 1}, {12, 0x28, 47, 1}, {14, 0x23, 4, 2}, {15, 0x23, 8, 6},
};

// Page 28h is laid out differently for MODE SELECT: the page byte each select byte sets (0: none).
constexpr uint8_t kSettingsSelectToPage[32] = {
    0,  0,  0, 0,  33, 34, 35, 36, 37, 0, 0,  16, 23, 41, 42, 43,
    44, 20, 8, 22, 0,  45, 46, 50, 51, 0, 53, 54, 56, 57, 58, 0,
};
// Bytes of page 2Dh that are raw data (addresses, the name), where FFh is a value; elsewhere a
// select byte of FFh leaves the setting as it is.
bool RawNetworkByte(size_t at)
{
    // Without this exception a netmask byte of 255 would be taken for "leave as it is" and the old
    // byte kept. Bytes 14 to 16 and 27 to 30 are one-byte settings and keep the FFh rule.
    return (at >= 2 && at <= 13) || (at >= 17 && at <= 26) || (at >= 31 && at <= 62);
}

// Buffers of mode 2: fixed size (0 = any size up to kVariableLimit), and who may use them.
struct BufferLayout {
    uint8_t id;
    // Checked on writes alone; the length of a read comes from the contents that ReadBuffer puts
    // together.
    uint32_t size;
    bool writable;
    bool readable;
};
constexpr uint32_t kVariableLimit = 16384;
// Ids 60h and A0h can be written and read back. Reads of 70h, 90h, B0h and D0h are built from
// other state, so a new readable id also needs a case in ReadBuffer.
constexpr BufferLayout kBuffers[] = {
    {0x30, 4, true, false},   {0x60, 96, true, true},  {0x70, 6, false, true}, {0x80, 0, true, false},
    {0x81, 0, true, false},   {0x82, 0, true, false},  {0x83, 0, true, false}, {0x84, 0, true, false},
    {0x90, 260, false, true}, {0xA0, 4, true, true},   {0xA1, 8, true, false}, {0xB0, 0, false, true},
    {0xD0, 16, false, true},  {0xD1, 24, true, false},
};
const BufferLayout* FindBuffer(uint8_t id)
{
    for (const BufferLayout& layout : kBuffers)
        if (layout.id == id) return &layout;
    return nullptr;
}
constexpr uint8_t kCommandLogBuffer = 0xB0;
constexpr uint8_t kClockBuffer = 0xA1;
constexpr uint8_t kOwnerBuffer = 0x60;
// With 16 bytes an entry, a full log reads as 1024 * 16 = 16384 bytes.
constexpr size_t kLogCapacity = 1024;
constexpr size_t kLogEntryLength = 16;
// Includes the two leading bytes of a chunk, which leaves at most 64510 bytes of image in each.
constexpr uint32_t kFirmwareChunkMax = 64512;
constexpr uint8_t kMagneticStation = 3;

// Characters a magnetic track code allows, as on the host side.
int MaxCharacters(uint8_t code)
{
    switch (code) {
    case 0x07: return 69;
    case 0xA6: return 76;
    case 0xA7: return 69;
    case 0xA8: return 79;
    case 0xB4: return 37;
    case 0xC4: return 104;
    case 0xC6: return 79;
    case 0xC7: return 69;
    // Zero doubles as the mark of an unknown code, which WriteMagnetic and ReadThreeTracks test
    // for before they use the limit.
    default: return 0;
    }
}

// One log parameter: its code, a control byte, the value's length and the 32-bit value.
void PutLogParameter(uint8_t* at, uint16_t code, uint32_t value)
{
    // Fills eight bytes, which the caller must have room for: code 3 with value 5 becomes 00 03 00
    // 04 00 00 00 05.
    PutBE16(at, code);
    at[2] = 0;
    at[3] = 4;
    PutBE32(at + 4, value);
}

// The steady clock has no fixed epoch, so only differences between two calls mean anything. It is
// used for the emulated clock, where a change of the host's time must not add to the time elapsed;
// the acting times run on GetTickCount64 and the two must not be mixed.
uint64_t NowMs()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

PrinterModel::PrinterModel()
    : securityLock_(std::make_unique<SecurityLockState>()), transactions_(std::make_unique<NetTransactionSettings>())
{
    // Shows in INQUIRY byte 45 until SetUnits replaces the whole struct, this flag included.
    units_.remedy = true;
    ResetModePages();
}

// Defined in this file because deleting through the unique_ptr members needs SecurityLockState and
// NetTransactionSettings as complete types.
PrinterModel::~PrinterModel() = default;

SecurityLockState& PrinterModel::SecurityLock() { return *securityLock_; }

NetTransactionSettings& PrinterModel::Transactions() { return *transactions_; }

// Builds all pages first and lays the defaults over them second: a default copied before its page
// exists would write into an empty buffer. The data kept in modeSelects_ is not touched.
void PrinterModel::ResetModePages()
{
    for (const ModePageSizes& entry : kModePages) {
        if (entry.senseSize == 0) continue;
        // Page 2Ah gets 14 - 4 = 10 bytes, and its length byte becomes 8, as it does not count the
        // code and itself.
        Bytes page(entry.senseSize - kModeHeaderLength, 0);
        page[0] = entry.page;
        page[1] = uint8_t(page.size() - 2);
        modePages_[entry.page] = page;
    }
    for (const PageDefault& value : kPageDefaults)
        std::copy(value.value.begin(), value.value.end(), modePages_[value.page].begin() + value.at);
}

std::optional<Bytes> PrinterModel::NetworkItem(NetInfoTable table, uint8_t item) const
{
    auto lock = Lock();
    if (table == NetInfoTable::Properties) {
        // Versions: printer, configuration, table, laminator; eight characters, zero-ended.
        static const std::pair<uint8_t, size_t> kVersions[] = {{30, 32}, {31, 71}, {32, 79}, {35, 50}};
        // InquiryData takes no lock, so it can be called while this method holds it.
        const Bytes inquiry = InquiryData();
        // Item 30 returns INQUIRY bytes 32 to 39, "0100" and four zeros. Item 35 without a
        // laminator is still answered, with eight zeros, whereas an unknown item gives nullopt.
        for (const auto& [id, at] : kVersions)
            if (id == item) return Bytes(inquiry.begin() + long(at), inquiry.begin() + long(at + 8));
        return std::nullopt;
    }
    // A table that is neither Properties nor Status is searched as settings. Both arms are
    // converted because the arrays differ in length and the conditional needs one type.
    const std::span<const ItemBytes> items = table == NetInfoTable::Status ? std::span<const ItemBytes>(kStatusItems)
                                                                           : std::span<const ItemBytes>(kSettingItems);
    for (const ItemBytes& entry : items) {
        if (entry.item != item) continue;
        // Reads the stored page, so a value written by ModeSelect shows here at once, while an
        // answer set by SetModeSenseOverride does not.
        const Bytes& page = modePages_.at(entry.page);
        return Bytes(page.begin() + entry.at, page.begin() + entry.at + entry.length);
    }
    return std::nullopt;
}

// ---- states -------------------------------------------------------------------------------------

void PrinterModel::SetProductId(const std::string& product)
{
    auto lock = Lock();
    // Sixteen characters is the width of the INQUIRY product field; ReadBuffer also relies on the
    // cut when it copies the name without a check.
    product_ = product.substr(0, 16);
}
void PrinterModel::SetLaminatorCounters(uint32_t laminated, uint32_t cleanings)
{
    auto lock = Lock();
    laminated_ = laminated;
    laminatorCleanings_ = cleanings;
}
void PrinterModel::SetMacAddress(const std::array<uint8_t, 6>& address)
{
    auto lock = Lock();
    macAddress_ = address;
}
std::array<uint8_t, 6> PrinterModel::MacAddress() const
{
    auto lock = Lock();
    return macAddress_;
}
std::string PrinterModel::ProductName() const
{
    auto lock = Lock();
    return product_;
}
void PrinterModel::SetUnits(const PrinterUnits& units)
{
    auto lock = Lock();
    units_ = units;
}
void PrinterModel::SetNotReady(Sense sense)
{
    auto lock = Lock();
    // Stays in force until senses::kNone is set. Admit then refuses even INQUIRY, and lets through
    // just 03h and 4Dh.
    notReady_ = sense;
}
void PrinterModel::SetBusy(bool busy)
{
    auto lock = Lock();
    busy_ = busy;
}
void PrinterModel::PowerOnReset()
{
    auto lock = Lock();
    // A restart forgets the card inside, running work and the image buffers. The film, the card
    // records, the counters and the mode pages survive, so a card that was inside keeps a record
    // that is not marked ejected.
    unitAttention_ = true;
    card_ = CardState{};
    pendingPolls_ = 0;
    actingAnswers_ = 0;
    actingUntilMs_ = 0;
    imageBuffers_.clear();
}
void PrinterModel::SetDetailState(uint8_t state)
{
    auto lock = Lock();
    detailState_ = state;
}
void PrinterModel::SetPrinterError(std::optional<Sense> error)
{
    auto lock = Lock();
    // Shows up in log page 39h and does not by itself make a command fail; SetNotReady does that.
    printerError_ = error;
}
void PrinterModel::SetLaminatorState(uint8_t state, std::optional<uint8_t> error)
{
    auto lock = Lock();
    laminatorState_ = state;
    laminatorError_ = error;
}
void PrinterModel::SetImmediateOperationPolls(int polls)
{
    auto lock = Lock();
    // Takes effect with the next immediate operation, when CardOperation copies it into
    // pendingPolls_; polls already pending keep their count.
    immediatePolls_ = polls;
}
void PrinterModel::SetMagneticReadOverride(Bytes answer)
{
    auto lock = Lock();
    // Serves one successful ReadThreeTracks, after which the stored tracks are read again.
    magneticOverride_ = std::move(answer);
}

void PrinterModel::SetModeSenseOverride(uint8_t page, Bytes answer)
{
    auto lock = Lock();
    // Used up by the next ModeSense of the page. The answer goes out as it stands, so it must
    // include the four header bytes.
    modeSenseOverrides_[page] = std::move(answer);
}

void PrinterModel::SetSupplies(const Supplies& supplies)
{
    auto lock = Lock();
    supplies_ = supplies;
}
void PrinterModel::SetRibbonKind(uint8_t kind)
{
    auto lock = Lock();
    ribbonKind_ = kind;
}
void PrinterModel::SetActing(CardStep step, const ActingTime& acting)
{
    auto lock = Lock();
    actingTimes_[step] = acting;
}
void PrinterModel::ScriptTestUnitReady(std::vector<Sense> answers)
{
    auto lock = Lock();
    // Replaces answers of an earlier script that were not used yet.
    testUnitReadyScript_.assign(answers.begin(), answers.end());
}
void PrinterModel::SetPowerSave(bool on)
{
    auto lock = Lock();
    powerSave_ = on;
}

// ---- read back ----------------------------------------------------------------------------------

CardState PrinterModel::Card() const
{
    auto lock = Lock();
    return card_;
}
Counters PrinterModel::GetCounters() const
{
    auto lock = Lock();
    return counters_;
}
Supplies PrinterModel::GetSupplies() const
{
    auto lock = Lock();
    return supplies_;
}
std::vector<FilmPass> PrinterModel::Film() const
{
    auto lock = Lock();
    return film_;
}
std::vector<CardRecord> PrinterModel::Cards() const
{
    auto lock = Lock();
    return cards_;
}
bool PrinterModel::PowerSave() const
{
    auto lock = Lock();
    return powerSave_;
}
uint8_t PrinterModel::RibbonKind() const
{
    auto lock = Lock();
    return ribbonKind_;
}
std::optional<Bytes> PrinterModel::Buffer(uint8_t id) const
{
    auto lock = Lock();
    auto found = buffers_.find(id);
    // Nullopt means the buffer was not written so far, which is different from a variable-size
    // buffer written with no bytes.
    if (found == buffers_.end()) return std::nullopt;
    return found->second;
}
Bytes PrinterModel::ModeSelectData(uint8_t page) const
{
    auto lock = Lock();
    auto found = modeSelects_.find(page);
    // The last accepted data exactly as sent, including FFh bytes that changed nothing in the
    // stored page.
    return found == modeSelects_.end() ? Bytes{} : found->second;
}
std::map<int, Bytes> PrinterModel::Lut() const
{
    auto lock = Lock();
    return luts_;
}
Bytes PrinterModel::MagneticTrack(uint8_t code) const
{
    auto lock = Lock();
    auto found = tracks_.find(code);
    return found == tracks_.end() ? Bytes{} : found->second;
}
Bytes PrinterModel::FirmwareImage() const
{
    auto lock = Lock();
    return firmwareImage_;
}
std::vector<Bytes> PrinterModel::FirmwareChunks() const
{
    auto lock = Lock();
    return firmwareChunks_;
}
uint8_t PrinterModel::LastIcControl() const
{
    auto lock = Lock();
    return icControl_;
}
Bytes PrinterModel::LastDiagnostic() const
{
    auto lock = Lock();
    return diagnostic_;
}
Bytes PrinterModel::PasswordRecord(uint8_t type) const
{
    auto lock = Lock();
    auto found = passwords_.find(type);
    return found == passwords_.end() ? Bytes{} : found->second;
}
uint8_t PrinterModel::LogSelectValue() const
{
    auto lock = Lock();
    return logSelect_;
}

// ---- jobs ---------------------------------------------------------------------------------------

bool CardRecord::Mixed() const
{
    // An empty list gives false without front() being evaluated. Job 0 counts as a value of its
    // own: {4, 4} is not mixed, {0, 4} is.
    return std::any_of(jobs.begin(), jobs.end(), [&](uint32_t j) { return j != jobs.front(); });
}

void PrinterModel::SetJob(uint32_t job)
{
    auto lock = Lock();
    job_ = job;
}
uint32_t PrinterModel::Job() const
{
    auto lock = Lock();
    return job_;
}
uint32_t PrinterModel::NewJobNumber()
{
    auto lock = Lock();
    // Shares its counter with the owner buffer in WriteBuffer, so jobs started either way get
    // different numbers.
    return ++jobNumbers_;
}

Sense PrinterModel::ForeignWork(bool checkFilm) const
{
    // Without a current job nothing is foreign, and work made under job 0 is foreign to nobody.
    // With job 5 current, a card of job 4 is refused and a card of job 0 accepted.
    if (job_ == 0) return senses::kNone;
    auto foreign = [&](uint32_t job) { return job != 0 && job != job_; };
    // Card numbers start at 1, hence the - 1. Testing loaded first matters, because the number is
    // 0 when no card is inside.
    if (card_.loaded && foreign(cards_[card_.number - 1].job)) return senses::kCommandSequenceError;
    if (checkFilm && std::any_of(film_.begin(), film_.end(), [&](const FilmPass& pass) { return foreign(pass.job); }))
        return senses::kCommandSequenceError;
    return senses::kNone;
}

void PrinterModel::Transferred(CardRecord& record, uint32_t job)
{
    // Skips a repeat of the last job alone: transfers of 4, 4, 5 leave {4, 5}, whereas 4, 5, 4
    // leave all three.
    if (record.jobs.empty() || record.jobs.back() != job) record.jobs.push_back(job);
}

// ---- operations ---------------------------------------------------------------------------------

Sense PrinterModel::Admit(uint8_t opcode, bool& busy)
{
    busy = false;
    // REQUEST SENSE passes before every other test, since it is how the host fetches the parked
    // reason; refusing it would overwrite that reason.
    if (opcode == 0x03) return senses::kNone;
    if (busy_) {
        // Over the bulk-only wrappers a busy answer is a failed status; the sense says why.
        busy = true;
        pendingSense_ = senses::kNotReadyBusy;
        return senses::kNone;
    }
    // The status pages stay readable while the printer is not ready, so the operator sees why.
    if (notReady_ != senses::kNone && opcode != 0x4D) return notReady_;
    // Reported once, to the first command other than INQUIRY that gets this far. Commands refused
    // above do not use it up, so it waits until the printer is ready.
    if (unitAttention_ && opcode != 0x12) {
        unitAttention_ = false;
        return senses::kPowerOnReset;
    }
    // While the printer works it still answers what the host asks about it (TEST UNIT READY
    // gives its own state below); everything else waits.
    const bool asksState = opcode == 0x00 || opcode == 0x12 || opcode == 0x34 || opcode == 0x1A || opcode == 0x4D;
    // Each command refused here uses up one acting answer, so a host that keeps retrying gets
    // through when the count, not the time, sets the limit.
    if (!asksState && Acting()) {
        SpendActingAnswer();
        // With a sense configured the refusal is that sense; otherwise it becomes a busy status.
        if (acting_.busy) return *acting_.busy;
        busy = true;
        pendingSense_ = senses::kNotReadyBusy;
    }
    return senses::kNone;
}

Bytes PrinterModel::InquiryData() const
{
    Bytes data(96, 0);
    data[0] = 0x02;  // printer device
    data[2] = 0x02;
    // The length counts the bytes after byte 4: 96 - 5 = 91.
    data[4] = 91;
    std::memcpy(&data[8], "QV      ", 8);
    std::string product = product_;
    // INQUIRY text is padded with spaces and has no terminating zero. The padding is done on a
    // copy, so ProductName returns the name without it.
    product.resize(16, ' ');
    std::memcpy(&data[16], product.data(), 16);
    std::memcpy(&data[32], "0100", 4);
    std::memcpy(&data[71], "0100", 4);  // configuration
    std::memcpy(&data[79], "0100", 4);  // table
    if (units_.laminator) std::memcpy(&data[50], "0100", 4);
    data[40] = units_.magneticEncoder;
    data[41] = units_.contactIc;
    data[43] = units_.contactlessIc;
    data[44] = units_.turnover;
    data[45] = units_.remedy;
    data[46] = units_.securityLock;
    data[42] = units_.extraUnit;
    data[47] = units_.laminator;
    data[88] = units_.featureFlag;
    return data;
}

// One sense is held, not a queue: a later one overwrites a sense the host has not fetched.
void PrinterModel::SetPendingSense(Sense sense) { pendingSense_ = sense; }

Bytes PrinterModel::TakeSenseData()
{
    Bytes data(20, 0);
    data[0] = 0x70;
    data[2] = pendingSense_.key;
    data[7] = 0x0A;
    data[12] = pendingSense_.asc;
    data[13] = pendingSense_.ascq;
    // Fetching clears the sense, so a second request reports that nothing is wrong.
    pendingSense_ = senses::kNone;
    return data;
}

Sense PrinterModel::TestUnitReady()
{
    // A script outranks the rest and leaves the pending polls and acting answers unspent. After it
    // come the polls, then the acting time, and the supplies last.
    if (!testUnitReadyScript_.empty()) {
        const Sense scripted = testUnitReadyScript_.front();
        testUnitReadyScript_.pop_front();
        return scripted;
    }
    if (pendingPolls_ > 0) {
        // With SetImmediateOperationPolls(3), three polls after an immediate operation answer busy
        // and the fourth goes on to the checks below.
        --pendingPolls_;
        return senses::kNotReadyBusy;
    }
    if (Acting()) {
        SpendActingAnswer();
        return acting_.testUnitReady;
    }
    return SupplyOut();
}

// An empty supply shows once the printer is idle without a card: a card in the printer still
// finishes on what it took.
Sense PrinterModel::SupplyOut() const
{
    if (card_.loaded) return senses::kNone;
    // A supply without a value is unlimited: an empty optional does not equal 0. When several
    // supplies are out, the order of these tests decides which one the host hears of.
    if (supplies_.cards == 0u) return senses::kNoCardLeft;
    if (supplies_.ribbonPanels == 0u) return senses::kRibbonOut;
    if (supplies_.filmPanels == 0u) return senses::kFilmOut;
    return senses::kNone;
}

// Work lasts until both limits have run out: with 2 answers and 500 ms set, it goes on after the
// second answer if the time has not passed, and after the time if answers are left.
bool PrinterModel::Acting() const { return actingAnswers_ > 0 || GetTickCount64() < actingUntilMs_; }

void PrinterModel::SpendActingAnswer()
{
    if (actingAnswers_ > 0) --actingAnswers_;
}

// Looks for the time set for this step, then for the one set for Any. With neither, the acting
// state of an earlier step stays as it is.
void PrinterModel::StartActing(CardStep step)
{
    auto found = actingTimes_.find(step);
    if (found == actingTimes_.end()) found = actingTimes_.find(CardStep::Any);
    if (found == actingTimes_.end()) return;
    // Copied, so a SetActing call during the work applies from the next step on.
    acting_ = found->second;
    actingAnswers_ = acting_.answers;
    actingUntilMs_ = acting_.ms == 0 ? 0 : GetTickCount64() + acting_.ms;
}

PositionReport PrinterModel::Position() const
{
    PositionReport report;
    report.card = card_.loaded;
    report.position = card_.loaded ? card_.position : 0;
    report.turned = card_.loaded && card_.turned;
    // leaving_ stays set from the eject to the next load, so the acting time is what ends the
    // report of a card on its way out.
    report.leaving = !card_.loaded && leaving_ && Acting();
    return report;
}

// Byte 0: 01h a card inside, 04h none (byte 1 bit 0 then tells a card still on its way out);
// the position in byte 7 (and, for older readers, in byte 1); byte 2 the side.
Sense PrinterModel::ReadPosition(Bytes& out)
{
    const PositionReport report = Position();
    out.assign(8, 0);
    // An unturned card at position 3 reads as 01 03 00 00 00 00 00 03.
    out[0] = report.card ? 0x01 : 0x04;
    out[1] = report.card ? report.position : uint8_t(report.leaving);
    out[2] = report.turned;
    out[7] = report.position;
    return senses::kNone;
}

// Has to run before each command; otherwise ActedCard would still name the card an earlier command
// handled.
void PrinterModel::BeginCommand() { actedCard_ = 0; }

// Eject sets card_.number to 0, so the number of a card that the command sent out survives in
// actedCard_ alone.
uint32_t PrinterModel::ActedCard() const { return actedCard_ != 0 ? actedCard_ : card_.number; }

// Foretells the number that Load will give, so the formula must stay the same as the one there.
// With a card already inside, Load is refused and the current number is the answer.
uint32_t PrinterModel::CardFor(CardStep step) const
{
    if (step == CardStep::Load && !card_.loaded) return uint32_t(cards_.size() + 1);
    return card_.number;
}

// Holds one entry per plane: a second image for the same plane replaces the first if it has not
// been printed.
void PrinterModel::ImageIn(PlaneKind kind, size_t record) { imageBuffers_[kind] = record; }

std::optional<Bytes> PrinterModel::ModeSense(uint8_t page)
{
    // Comes before the page lookup, so an override can also answer for a page the model does not
    // store.
    if (auto overridden = modeSenseOverrides_.find(page); overridden != modeSenseOverrides_.end()) {
        Bytes answer = std::move(overridden->second);
        modeSenseOverrides_.erase(overridden);
        return answer;
    }
    auto found = modePages_.find(page);
    if (found == modePages_.end()) return std::nullopt;
    Bytes data(kModeHeaderLength, 0);
    data.insert(data.end(), found->second.begin(), found->second.end());
    // The length byte does not count itself: page 2Ah answers 14 bytes and says 13. The longest
    // reply, 104 bytes, still fits in one byte.
    data[0] = uint8_t(data.size() - 1);
    // Live values go into the reply, not into modePages_. MODE SELECT cannot reach either byte:
    // page 23h is not writable, and no select byte maps to byte 55 of page 28h.
    if (page == 0x23) data[kModeHeaderLength + 2] = ribbonKind_;
    // A printer with the security lock reports whether it is locked.
    if (page == 0x28 && units_.securityLock) data[kModeHeaderLength + 55] = securityLock_->Locked() ? 1 : 0;
    return data;
}

Sense PrinterModel::ModeSelect(uint8_t page, bool, const Bytes& data)
{
    const ModePageSizes* entry = FindModePage(page);
    if (entry == nullptr || entry->selectSize == 0) return senses::kInvalidFieldInCdb;
    // The length must match exactly, and the loop below depends on it: kSettingsSelectToPage has
    // 32 entries, as many as page 28h has select bytes.
    if (data.size() != entry->selectSize) return senses::kParameterLengthError;
    modeSelects_[page] = data;
    // What a MODE SELECT writes is what the next MODE SENSE of the page shows (page code and
    // length stay). A one-byte setting of FFh leaves the setting as it is.
    auto found = modePages_.find(page);
    // This is the way out for page 2Bh, which is accepted but has no stored page to update.
    if (found == modePages_.end()) return senses::kNone;
    Bytes& stored = found->second;
    for (size_t at = 2; at < data.size(); ++at) {
        size_t to = at;
        // Select byte 4 sets page byte 33, for instance. Zero can stand for "none" because page
        // byte 0 is the page code and is not a target.
        if (page == 0x28) to = kSettingsSelectToPage[at];
        if (to == 0 || to >= stored.size()) continue;
        // Pages 2Eh and 2Fh end up raw, so FFh is stored there. In page 28h an FFh in select byte
        // 4 leaves page byte 33 at its old value.
        const bool raw = page == 0x2D ? RawNetworkByte(at) : page != 0x28 && page != 0x2A && page != 0x2C;
        if (data[at] == 0xFF && !raw) continue;
        stored[to] = data[at];
    }
    return senses::kNone;
}

std::optional<Bytes> PrinterModel::LogSense(uint8_t page) const
{
    Bytes data;
    switch (page) {
    case 0x38: {
        // Total prints (cards printed), issued cards since the last reset, prints on the head,
        // cleanings, errors, cards loaded.
        data.assign(52, 0);
        // The order here fixes the parameter codes, 1 to 6. cardsLoaded, the last, has code 6 and
        // starts at byte 4 + 8 * 5 = 44, which ends the page at 52. LogSelect clears issued_
        // alone.
        const uint32_t values[] = {counters_.cardsPrinted, issued_, counters_.printed, 0, 0, counters_.cardsLoaded};
        for (size_t i = 0; i < 6; ++i)
            PutLogParameter(&data[4 + 8 * i], uint16_t(i + 1), values[i]);
        break;
    }
    case 0x39:
        data.assign(76, 0);
        // FFh in byte 32 announces an error whose sense follows in bytes 33 to 35; any other value
        // is the plain state. Bytes 56 and 57 work the same way for the laminator.
        if (printerError_) {
            data[32] = 0xFF;
            data[33] = printerError_->key;
            data[34] = printerError_->asc;
            data[35] = printerError_->ascq;
        } else {
            data[32] = detailState_;
        }
        if (laminatorError_) {
            data[56] = 0xFF;
            data[57] = *laminatorError_;
        } else {
            data[56] = laminatorState_;
        }
        break;
    case 0x3A:
        // Laminated cards and laminator cleanings, as a test sets them: the emulated laminator
        // counts neither itself.
        data.assign(76, 0);
        PutLogParameter(&data[4], 1, laminated_);
        PutLogParameter(&data[12], 2, laminatorCleanings_);
        break;
    default: return std::nullopt;
    }
    data[0] = page;
    // The length leaves out the four header bytes, so the 76-byte pages report 72.
    PutBE16(&data[2], uint32_t(data.size() - 4));
    return data;
}

// The host resets the issue counter; the printer's other counters run on.
void PrinterModel::LogSelect(uint8_t value)
{
    // The value is kept for reading back and does not affect the reset, which happens whatever it
    // is.
    logSelect_ = value;
    issued_ = 0;
}

Sense PrinterModel::WriteBuffer(uint8_t mode, uint8_t id, const Bytes& data)
{
    if (mode == 0x05) {
        if (id != 0) return senses::kInvalidFieldInCdb;
        // A chunk starts with its number and a zero byte; the image data follows from byte 2.
        if (data.size() < 2 || data.size() > kFirmwareChunkMax || data[1] != 0)
            return senses::kInvalidFieldInParameters;
        const int number = data[0];
        // Chunks count up from 1 and number 0 marks the last, as in 1, 2, 0; a lone chunk 0 is a
        // whole image. One out of order drops everything assembled, and the host must start again
        // at 1.
        if (number != 0 && number != nextChunk_) {
            firmwareAssembly_.clear();
            nextChunk_ = 1;
            return senses::kInvalidFieldInParameters;
        }
        // Kept with the two leading bytes and not emptied when an image is finished or abandoned,
        // so FirmwareChunks shows each accepted chunk.
        firmwareChunks_.push_back(data);
        firmwareAssembly_.insert(firmwareAssembly_.end(), data.begin() + 2, data.end());
        if (number == 0) {
            // FirmwareImage changes here alone, with a complete image. The clear that follows
            // matters because a moved-from buffer has no guaranteed contents.
            firmwareImage_ = std::move(firmwareAssembly_);
            firmwareAssembly_.clear();
            nextChunk_ = 1;
        } else {
            ++nextChunk_;
        }
        return senses::kNone;
    }
    if (mode != 0x02) return senses::kInvalidFieldInCdb;
    const BufferLayout* layout = FindBuffer(id);
    if (layout == nullptr || !layout->writable) return senses::kInvalidFieldInCdb;
    // Buffer A1h takes exactly 8 bytes, buffer 80h anything from 0 to 16384. The fixed sizes are
    // also what allows the code below to index data directly.
    if (layout->size != 0 ? data.size() != layout->size : data.size() > kVariableLimit)
        return senses::kParameterLengthError;
    if (id == 0xD1) {
        // Stored before the answer is judged, so Buffer() shows the last attempt whether or not it
        // was accepted.
        buffers_[id] = data;
        return securityLock_->Answer(LockTransport::Usb, data[0], data);
    }
    if (id == kOwnerBuffer) {
        // A job's owner starts the job; the record of zeros its end.
        const bool none = std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
        // Each record that is not all zeros starts a new job, even when the same owner is written
        // twice. Job 0 switches off the checks in ForeignWork.
        job_ = none ? 0 : ++jobNumbers_;
    }
    if (id == kClockBuffer) {
        // Month and day count from 0, so the last second of December is 11, 30, 23, 59, 59 in
        // bytes 1 to 5. A refused time leaves the earlier clock and buffer as they were.
        if (data[1] > 11 || data[2] > 30 || data[3] > 23 || data[4] > 59 || data[5] > 59)
            return senses::kInvalidFieldInParameters;
        std::array<uint8_t, 6> clock;
        std::copy_n(data.begin(), 6, clock.begin());
        clockSet_ = clock;
        // ClockNow adds the time elapsed since this moment, which keeps the set clock running.
        clockSetAtMs_ = NowMs();
    }
    buffers_[id] = data;
    return senses::kNone;
}

Sense PrinterModel::ReadBuffer(uint8_t mode, uint8_t id, uint32_t length, Bytes& out)
{
    const BufferLayout* layout = FindBuffer(id);
    if (layout == nullptr || !layout->readable) return senses::kInvalidFieldInCdb;
    Bytes contents;
    switch (id) {
    case 0x60:
        // The owner of the job under way, as the host last wrote it; nobody before the first job.
        contents = buffers_.count(id) ? buffers_[id] : Bytes(96, 0);
        break;
    case 0x70: contents.assign(macAddress_.begin(), macAddress_.end()); break;
    case 0x90:
        contents.assign(260, 0);
        // The name has at most 16 characters, so it fits and is followed by zeros.
        std::copy(product_.begin(), product_.end(), contents.begin());
        break;
    case 0xA0: contents = buffers_.count(id) ? buffers_[id] : Bytes(4, 0); break;
    case 0xD0:
        // Only a real read hands out a challenge; the descriptor read leaves the pending one.
        contents = mode == 0x02 ? securityLock_->NewChallenge() : Bytes(16, 0);
        break;
    case kCommandLogBuffer: contents = CommandLog(); break;
    default: break;
    }
    // The descriptor tells the present size in its last three bytes, whatever length was asked
    // for: a log of 100 entries, 1600 bytes, gives 00 00 06 40.
    if (mode == 0x03) {
        out.assign(4, 0);
        PutBE24(&out[1], uint32_t(contents.size()));
        return senses::kNone;
    }
    if (mode != 0x02) return senses::kInvalidFieldInCdb;
    // A shorter allocation cuts the answer without an error.
    if (contents.size() > length) contents.resize(length);
    out = std::move(contents);
    return senses::kNone;
}

Sense PrinterModel::CardOperation(const CardRequest& request)
{
    Sense sense = senses::kNone;
    CardStep step = CardStep::Other;
    switch (request.action) {
    case CardAction::Load:
        sense = Load(request);
        step = CardStep::Load;
        break;
    case CardAction::Move:
        sense = Move(request);
        // A move to the eject position counts as its own step, so it can have an acting time
        // different from other moves.
        step = request.position == kEjectPosition ? CardStep::Eject : CardStep::Move;
        break;
    case CardAction::Print:
    case CardAction::SecurityPrint:
        sense = Print(request);
        step = request.action == CardAction::Print ? CardStep::PrintOnFilm : CardStep::SecurityPrint;
        break;
    case CardAction::Retransfer:
    case CardAction::RetransferAndTurn:
    case CardAction::RetransferAndEject:
        sense = Retransfer(request.action);
        step = request.action == CardAction::Retransfer          ? CardStep::Retransfer
               : request.action == CardAction::RetransferAndTurn ? CardStep::RetransferAndTurn
                                                                 : CardStep::RetransferAndEject;
        break;
    }
    // A refused operation starts no work: neither the polls nor the acting time change.
    if (sense != senses::kNone) return sense;
    card_.lastImmediate = request.immediate;
    // Polls belong to immediate requests; the acting time below starts for both kinds.
    if (request.immediate) pendingPolls_ = immediatePolls_;
    StartActing(step);
    return senses::kNone;
}

// All refusals come before the supply is counted down, so a load that fails costs no card.
Sense PrinterModel::Load(const CardRequest& request)
{
    if (powerSave_) return senses::kPowerSave;
    if (card_.loaded) return senses::kCommandSequenceError;
    if (supplies_.cards) {
        if (*supplies_.cards == 0) return senses::kNoCardLeft;
        --*supplies_.cards;
    }
    CardRecord record;
    // The number is the place in cards_ plus one. Other methods find the record as cards_[number -
    // 1], so records must not be removed or reordered.
    record.number = uint32_t(cards_.size() + 1);
    record.printedFlag = request.printed;
    record.job = job_;
    // Entered even when it is 0, so a record's job list is not empty from the start.
    record.jobs.push_back(job_);
    cards_.push_back(record);
    ++counters_.cardsLoaded;
    card_.loaded = true;
    card_.number = record.number;
    card_.turned = false;
    leaving_ = false;
    // Move does the rest, so a load can also turn the card or send it straight out. The printed
    // flag is already in the record and need not be passed on.
    CardRequest move = request;
    move.printed = false;
    return Move(move);
}

Sense PrinterModel::Move(const CardRequest& request)
{
    if (powerSave_) return senses::kPowerSave;
    if (!card_.loaded) return senses::kMediumNotPresent;
    CardRecord& record = cards_[card_.number - 1];
    actedCard_ = card_.number;
    card_.position = request.position;
    record.places.push_back(request.position);
    // A move can set the flag but not take it back.
    if (request.printed) record.printedFlag = true;
    if (request.turn) {
        card_.turned = !card_.turned;
        ++record.turns;
    }
    // Has to come last, since Eject clears card_, and the place and the turn belong to the card
    // while it is still inside.
    if (request.position == kEjectPosition) Eject();
    return senses::kNone;
}

// Needs a card inside: with card_.number at 0 the index below would be out of range.
void PrinterModel::Eject()
{
    CardRecord& record = cards_[card_.number - 1];
    record.ejected = true;
    ++counters_.ejected;
    ++issued_;
    // What counts is film transferred to the card, not film printed, and a card with both sides
    // filled counts once.
    if (!record.front.empty() || !record.back.empty()) ++counters_.cardsPrinted;
    actedCard_ = card_.number;
    card_.loaded = false;
    card_.position = 0;
    card_.turned = false;
    card_.number = 0;
    leaving_ = true;
}

Sense PrinterModel::Print(const CardRequest& request)
{
    if (securityLock_->Locked()) return senses::kSecurityLocked;
    // The film is printed for the card inside: with none, nothing would take the pass.
    if (!card_.loaded) return senses::kMediumNotPresent;
    if (const Sense foreign = ForeignWork(true); foreign != senses::kNone) return foreign;
    if (supplies_.ribbonPanels == 0u) return senses::kRibbonOut;
    if (supplies_.filmPanels == 0u) return senses::kFilmOut;
    FilmPass pass;
    pass.planes = request.planes;
    pass.uvPosition = request.uvPosition;
    pass.side = request.side;
    pass.security = request.action == CardAction::SecurityPrint;
    pass.job = job_;
    std::vector<PlaneKind> kinds;
    // A security print uses the black plane alone and ignores the plane bits. Otherwise planes = 3
    // gives yellow, magenta, cyan and black, in that order.
    if (pass.security) kinds = {PlaneKind::Black};
    if (!pass.security && (request.planes & 1)) kinds = {PlaneKind::Yellow, PlaneKind::Magenta, PlaneKind::Cyan};
    if (!pass.security && (request.planes & 2)) kinds.push_back(PlaneKind::Black);
    if (!pass.security && (request.planes & 4)) kinds.push_back(PlaneKind::Uv);
    if (!pass.security && (request.planes & 8)) kinds.push_back(PlaneKind::Area);
    for (PlaneKind kind : kinds) {
        auto found = imageBuffers_.find(kind);
        // Returns before anything is used up: if one plane has no image, the other images, the
        // panels and the film stay as they were.
        if (found == imageBuffers_.end()) return senses::kCommandSequenceError;
        pass.images.emplace_back(kind, found->second);
    }
    // An image serves one print; the next pass needs new ones through ImageIn.
    for (PlaneKind kind : kinds) imageBuffers_.erase(kind);
    if (supplies_.ribbonPanels) --*supplies_.ribbonPanels;
    if (supplies_.filmPanels) --*supplies_.filmPanels;
    // Passes pile up until Retransfer takes them all or RezeroUnit drops them.
    film_.push_back(std::move(pass));
    card_.lastPrintPlanes = request.planes;
    ++counters_.printed;
    return senses::kNone;
}

Sense PrinterModel::Retransfer(CardAction action)
{
    if (!card_.loaded) return senses::kMediumNotPresent;
    // The transfer takes place at position 0, where RezeroUnit also brings the card.
    if (card_.position != 0 || film_.empty()) return senses::kCommandSequenceError;
    if (const Sense foreign = ForeignWork(true); foreign != senses::kNone) return foreign;
    ++counters_.retransferred;
    CardRecord& record = cards_[card_.number - 1];
    // The side is decided by how the card lies now, not by pass.side. The turn comes further down,
    // so these passes land on the side that faced the film before it.
    std::vector<FilmPass>& side = card_.turned ? record.back : record.front;
    side.insert(side.end(), film_.begin(), film_.end());
    for (const FilmPass& pass : film_) Transferred(record, pass.job);
    ++record.retransfers;
    actedCard_ = card_.number;
    if (action == CardAction::RetransferAndTurn) {
        card_.turned = !card_.turned;
        ++record.turns;
    }
    // Must follow the copying of the passes, because Eject looks at the front and back to decide
    // whether the card counts as printed.
    if (action == CardAction::RetransferAndEject) Eject();
    film_.clear();
    return senses::kNone;
}

Sense PrinterModel::DefineLut(const Bytes& parameters)
{
    if (parameters.size() < 5) return senses::kParameterLengthError;
    const uint32_t length = GetBE16(&parameters[3]);
    // The length excludes the five header bytes: 256 bytes of table make 261 in all, with 01 00 in
    // bytes 3 and 4.
    if (length + 5 != parameters.size()) return senses::kInvalidFieldInParameters;
    // The table number sits in the top three bits of byte 1: 40h is table 2, C0h table 6.
    const int table = parameters[1] >> 5;
    if (table != 0 && table != 2 && table != 4 && table != 6) return senses::kInvalidFieldInParameters;
    luts_[table] = Bytes(parameters.begin() + 5, parameters.end());
    return senses::kNone;
}

Sense PrinterModel::AtStation(uint8_t position) const
{
    if (!card_.loaded) return senses::kMediumNotPresent;
    // The film is left out of this test, since work at a station does not use it.
    if (const Sense foreign = ForeignWork(false); foreign != senses::kNone) return foreign;
    return card_.position == position ? senses::kNone : senses::kCommandSequenceError;
}

Sense PrinterModel::IcControl(uint8_t value, uint8_t station)
{
    // Station 1 needs the contact unit and station 2 the contactless one. A missing unit is
    // reported before the state of the card.
    if ((station == 1 && !units_.contactIc) || (station == 2 && !units_.contactlessIc)) return senses::kIcEncoderMissing;
    if (const Sense refused = AtStation(station); refused != senses::kNone) return refused;
    icControl_ = value;
    ++counters_.icOperations;
    return senses::kNone;
}

// The mechanism starts afresh: the film winds on past a panel printed but never transferred, and
// the image buffers are emptied, so that nothing of an ended job prints again.
Sense PrinterModel::RezeroUnit(uint8_t)
{
    // Ends power saving, which makes Load and Move refuse. A card inside stays loaded and keeps
    // its side and record.
    powerSave_ = false;
    card_.position = 0;
    film_.clear();
    imageBuffers_.clear();
    return senses::kNone;
}

Sense PrinterModel::WriteMagnetic(const Bytes& records, int recordOffset)
{
    if (const Sense refused = AtStation(kMagneticStation); refused != senses::kNone) return refused;
    // Parse every record before storing any, so a broken one leaves the tracks as they were.
    std::map<uint8_t, Bytes> parsed;
    // A negative offset turns into a huge value here, which the next line refuses.
    size_t at = size_t(recordOffset);
    if (at > records.size()) return senses::kParameterLengthError;
    while (at < records.size()) {
        if (at + 2 > records.size()) return senses::kParameterLengthError;
        const uint8_t code = records[at];
        // A record is a code, a count and that many characters: 07 03 followed by three characters
        // takes 5 bytes, and the next record starts right after.
        const size_t count = records[at + 1];
        if (MaxCharacters(code) == 0 || count > size_t(MaxCharacters(code))) return senses::kInvalidFieldInParameters;
        if (at + 2 + count > records.size()) return senses::kParameterLengthError;
        // If a code comes twice, the later record wins. A count of 0 is accepted and leaves that
        // track empty.
        parsed[code] = Bytes(records.begin() + long(at + 2), records.begin() + long(at + 2 + count));
        at += 2 + count;
    }
    if (parsed.empty()) return senses::kInvalidFieldInParameters;
    // Tracks that the command did not name keep their data.
    for (auto& [code, data] : parsed) tracks_[code] = std::move(data);
    ++counters_.magneticWrites;
    return senses::kNone;
}

Sense PrinterModel::ReadSingleTrack(Bytes& out)
{
    if (const Sense refused = AtStation(kMagneticStation); refused != senses::kNone) return refused;
    // The reply has 69 bytes, the most code 07h allows, with FFh after the end of the track; a
    // track not written yet reads as FFh throughout.
    out.assign(69, 0xFF);
    const Bytes& track = tracks_[0x07];
    std::copy_n(track.begin(), std::min<size_t>(track.size(), 69), out.begin());
    return senses::kNone;
}

Sense PrinterModel::ReadThreeTracks(const uint8_t codes[3], const uint8_t maxima[3], Bytes& out)
{
    if (const Sense refused = AtStation(kMagneticStation); refused != senses::kNone) return refused;
    // Tested after the station, so a read refused for a missing or misplaced card does not use up
    // the override.
    if (magneticOverride_) {
        out = std::move(*magneticOverride_);
        magneticOverride_.reset();
        return senses::kNone;
    }
    out.clear();
    for (int i = 0; i < 3; ++i) {
        // Code 0 means no track is wanted in this place, and the reply gets no record for it.
        if (codes[i] == 0) continue;
        if (MaxCharacters(codes[i]) == 0) return senses::kInvalidFieldInCdb;
        const Bytes& track = tracks_[codes[i]];
        const size_t count = std::min<size_t>(track.size(), maxima[i]);
        out.push_back(codes[i]);
        // Same layout as WriteMagnetic takes. An unwritten track still gives a record, with count
        // 0, and a longer one is cut to its maximum.
        out.push_back(uint8_t(count));
        out.insert(out.end(), track.begin(), track.begin() + long(count));
    }
    return senses::kNone;
}

Sense PrinterModel::SendDiagnostic(uint8_t type, const Bytes& parameters)
{
    if (parameters.size() != 10) return senses::kParameterLengthError;
    // The type goes in front, so LastDiagnostic returns 11 bytes.
    diagnostic_ = {type};
    diagnostic_.insert(diagnostic_.end(), parameters.begin(), parameters.end());
    return senses::kNone;
}

Sense PrinterModel::PasswordSet(uint8_t type, const Bytes& parameters)
{
    if (parameters.size() != 28) return senses::kParameterLengthError;
    passwords_[type] = parameters;
    return senses::kNone;
}

Bytes PrinterModel::PrintingStatus(uint16_t selector) const
{
    Bytes data(12, 0);
    auto found = printingStatus_.find(selector);
    // Fills bytes 1 to 10; bytes 0 and 11 stay zero, as does the whole answer for a selector not
    // set.
    if (found != printingStatus_.end()) std::copy(found->second.begin(), found->second.end(), data.begin() + 1);
    return data;
}

void PrinterModel::SetPrintingStatus(uint16_t selector, const Bytes& data)
{
    // Keeps bytes 1 to 10, so data must hold at least 11 bytes.
    printingStatus_[selector] = Bytes(data.begin() + 1, data.begin() + 11);
}

std::array<uint8_t, 6> PrinterModel::ClockNow() const
{
    std::time_t now = std::time(nullptr);
    // Until the host sets a clock, the time of the computer running the emulator is reported.
    if (clockSet_) {
        std::tm base{};
        base.tm_year = (*clockSet_)[0];
        base.tm_mon = (*clockSet_)[1];
        // The printer counts days from 0 and std::tm from 1, so one is added here and taken off
        // again in the result.
        base.tm_mday = (*clockSet_)[2] + 1;
        base.tm_hour = (*clockSet_)[3];
        base.tm_min = (*clockSet_)[4];
        base.tm_sec = (*clockSet_)[5];
        // Leaves it to mktime to work out whether daylight saving time applies.
        base.tm_isdst = -1;
        // Whole seconds are added, so 2500 ms count as 2. Adding to the time_t rather than to the
        // fields lets minutes, days and months carry over by themselves.
        now = std::mktime(&base) + std::time_t((NowMs() - clockSetAtMs_) / 1000);
    }
    std::tm local{};
    localtime_r(&now, &local);
    return {uint8_t(local.tm_year), uint8_t(local.tm_mon), uint8_t(local.tm_mday - 1),
            uint8_t(local.tm_hour), uint8_t(local.tm_min), uint8_t(local.tm_sec)};
}

void PrinterModel::LogCommand(uint8_t opcode, uint8_t status, Sense sense)
{
    // Starts as zeros, and byte 11 stays so: it pads the sequence number to byte 12.
    std::array<uint8_t, kLogEntryLength> entry{};
    const std::array<uint8_t, 6> clock = ClockNow();
    std::copy(clock.begin(), clock.end(), entry.begin());
    entry[6] = opcode;
    entry[7] = status;
    entry[8] = sense.key;
    entry[9] = sense.asc;
    entry[10] = sense.ascq;
    // The number runs on when entries are dropped or the log is cleared, so a reader can tell from
    // a gap that entries are gone.
    PutBE32(&entry[12], ++logSequence_);
    commandLog_.push_back(entry);
    // The 1025th entry pushes out the oldest.
    if (commandLog_.size() > kLogCapacity) commandLog_.pop_front();
}

void PrinterModel::ClearCommandLog()
{
    auto lock = Lock();
    commandLog_.clear();
}

// Takes no lock, as ReadBuffer calls it in the middle of a command. Entries come out oldest first.
Bytes PrinterModel::CommandLog() const
{
    Bytes data;
    data.reserve(commandLog_.size() * kLogEntryLength);
    for (const auto& entry : commandLog_) data.insert(data.end(), entry.begin(), entry.end());
    return data;
}

}  // namespace qvemu
