// The emulated QV-4100's state, shared by the printer's fronts (USB command blocks and the network
// packet protocol): identity and units, mode and log pages, buffers, the card path (hopper, card
// position and side, image buffers, retransfer film, supplies), magnetic tracks, clock, counters,
// status and sense, and the command log.
//
// Protocol-neutral: a front decodes its wire format, takes the model's lock for one command
// (Lock()) and calls the operations below; a test calls the same operations to set the printer's
// state. Operations that the printer refuses return the sense that the front reports.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qvemu {

class SecurityLockState;
struct NetTransactionSettings;
enum class NetInfoTable;

struct Sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    bool operator==(const Sense&) const = default;
};

namespace senses {
constexpr Sense kNone{};
constexpr Sense kNotReadyBusy{0x02, 0xD3, 0x00};
constexpr Sense kMediumNotPresent{0x02, 0x3A, 0x00};
constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
constexpr Sense kInvalidFieldInCdb{0x05, 0x24, 0x00};
constexpr Sense kInvalidFieldInParameters{0x05, 0x26, 0x00};
constexpr Sense kParameterLengthError{0x05, 0x1A, 0x00};
constexpr Sense kPowerOnReset{0x06, 0x29, 0x00};
// Not-ready states the printer reports while it works (the hosts' states 2, 4 and 5).
constexpr Sense kNotReadyState4{0x02, 0xD4, 0x00};
constexpr Sense kNotReadyState5{0x02, 0xD5, 0x00};
constexpr Sense kNoCardLeft{0x02, 0xD0, 0x00};
constexpr Sense kDoorOpen{0x02, 0xD1, 0x00};
constexpr Sense kPowerSave{0x02, 0xFD, 0x00};
constexpr Sense kRibbonOut{0x42, 0xB2, 0x00};
constexpr Sense kFilmOut{0x42, 0xA2, 0x00};
constexpr Sense kCardLoadFailure{0x03, 0x90, 0x00};
constexpr Sense kJamTurnover{0x03, 0x91, 0x00};
constexpr Sense kJamMagneticEncoder{0x03, 0x92, 0x00};
constexpr Sense kJamFeedRoller{0x03, 0x93, 0x00};
constexpr Sense kJamOutlet{0x03, 0x94, 0x00};
constexpr Sense kJamRetransferRoller{0x03, 0x95, 0x00};
constexpr Sense kFilmBroken{0x03, 0xA1, 0x00};
constexpr Sense kWrongRibbon{0x03, 0xB0, 0x00};
constexpr Sense kRibbonBroken{0x03, 0xB1, 0x00};
// A command out of sequence: a card command that the card's place or the film does not allow, a
// lock answer without its challenge. This printer tells it with ASC 2Ah, which the hosts' message
// tables read as the order of commands; its ASC 2Ch (qualifier 00h) is "IC encoder is not
// installed".
constexpr Sense kCommandSequenceError{0x05, 0x2A, 0x00};
constexpr Sense kIcEncoderMissing{0x05, 0x2C, 0x00};
}  // namespace senses

// What a command does on the card path, as both fronts classify it: the key of printer faults
// and of the recording.
enum class CardStep {
    Any,            // (faults) every command
    Other,
    Connect,        // a TCP connection's greeting (recording only)
    Announce,       // the print-job announcement (network)
    KeepAlive,      // (network)
    RequestSense,   // (USB)
    TestUnitReady,
    ReadPosition,
    Rezero,
    Load,
    Move,
    Eject,          // a move to position 4
    ImageOut,
    PrintOnFilm,
    SecurityPrint,
    Retransfer,
    RetransferAndTurn,
    RetransferAndEject,
    Settings,       // mode page 2Bh (USB), setting values (network)
    StatusRead,     // mode page 23h (USB), a status request (network)
    PropertyRead,   // INQUIRY (USB), a property request (network)
    OwnerWrite,     // the job owner buffer 60h (USB)
    IcControl,
    Magnetic,
};

// The printer's image buffers, one per plane, whatever number the host gave the plane.
enum class PlaneKind : uint8_t { Yellow, Magenta, Cyan, Black, Uv, Area };

using Bytes = std::vector<uint8_t>;

// Bytes that records share rather than copy: a network packet and the image plane inside it are
// megabytes, kept once.
struct SharedBytes {
    std::shared_ptr<const uint8_t> data;  // into its owner's storage, which it keeps alive
    size_t size = 0;

    static SharedBytes Of(Bytes bytes)
    {
        auto owner = std::make_shared<const Bytes>(std::move(bytes));
        return {std::shared_ptr<const uint8_t>(owner, owner->data()), owner->size()};
    }
    SharedBytes Part(size_t offset, size_t length) const
    {
        return {std::shared_ptr<const uint8_t>(data, data.get() + offset), length};
    }
    std::span<const uint8_t> View() const { return {data.get(), size}; }
    Bytes Copy() const { return size == 0 ? Bytes() : Bytes(data.get(), data.get() + size); }
};

struct PrinterUnits {
    uint8_t magneticEncoder = 1;  // 1 ISO, 2 JIS, 0 none
    bool contactIc = true;
    bool contactlessIc = true;
    bool turnover = true;
    bool remedy = false;          // the bend-correction unit (the model's own printer has one)
    bool securityLock = false;
    bool laminator = true;
    uint8_t featureFlag = 1;  // inquiry byte 88: the MAC-address print position (property item 61)
    uint8_t extraUnit = 0;    // inquiry byte 42 (property item 54)
};

enum class CardAction { Load, Move, Print, SecurityPrint, Retransfer, RetransferAndTurn, RetransferAndEject };

// A card command as the fronts decoded it.
struct CardRequest {
    CardAction action;
    uint8_t position = 0;   // load and move: 0 print, 1 contact IC, 2 contactless IC, 3 magnetic, 4 out
    bool turn = false;      // load and move: turn the card over
    bool printed = false;   // load and move: the host's "printed" flag
    uint8_t planes = 0;     // print: 1 colour, 2 black, 4 UV, 8 area
    uint8_t uvPosition = 0; // print: the UV position the host sent with the planes
    uint8_t side = 0;       // print and security print: the host's side flag
    bool immediate = false;
};

constexpr uint8_t kEjectPosition = 4;

struct CardState {
    bool loaded = false;  // a card is in the printer
    uint8_t position = 0;
    bool turned = false;  // the loaded card shows its back side
    uint32_t lastPrintPlanes = 0;
    bool lastImmediate = false;
    uint32_t number = 0;  // the card in the printer: 1 for the first card taken from the hopper
};

// One print pass on the retransfer film.
struct FilmPass {
    uint8_t planes = 0;       // as the print command asked: 1 colour, 2 black, 4 UV, 8 area
    uint8_t uvPosition = 0;
    uint8_t side = 0;         // the side flag of the print command
    bool security = false;    // a security-erase pass (its plane is the black buffer)
    uint32_t job = 0;         // the job that printed it (PrinterModel::SetJob); 0 none known
    // The planes it printed, as indices into Recorder::Planes() (valid until the recorder is
    // cleared; a buffer that held nothing is left out).
    std::vector<std::pair<PlaneKind, size_t>> images;
};

// A card taken from the hopper and what became of it.
struct CardRecord {
    uint32_t number = 0;
    std::vector<FilmPass> front;  // transferred onto the side facing up when it was not turned
    std::vector<FilmPass> back;
    std::vector<uint8_t> places;  // every position a load or move sent it to, in order
    uint32_t turns = 0;
    uint32_t retransfers = 0;
    bool ejected = false;
    bool printedFlag = false;     // a load or move of it carried the host's "printed" flag
    uint32_t job = 0;             // the job that took it from the hopper; 0 none known
    // Every job whose passes went onto it, in order; more than one is a card that mixes jobs.
    std::vector<uint32_t> jobs;
    bool Mixed() const;
};

// Supplies; nullopt is a supply that never ends.
struct Supplies {
    std::optional<uint32_t> cards;         // in the hopper
    std::optional<uint32_t> ribbonPanels;  // print passes left on the ink ribbon
    std::optional<uint32_t> filmPanels;    // print passes left on the retransfer film
};

// How long the printer works after a card command (answers and time both count; whichever
// lasts longer). Meanwhile TEST UNIT READY answers `testUnitReady` and every other command but
// REQUEST SENSE, INQUIRY, READ POSITION and the status, property and log reads answers busy:
// USB status 08h (or CHECK CONDITION with `busy` when set), a network error reply with `busy`
// or 02h/D3h/00h. Each of those answers counts one of `answers`.
struct ActingTime {
    uint32_t answers = 0;
    uint32_t ms = 0;  // on the system clock, which the time scale speeds up
    Sense testUnitReady = senses::kNotReadyBusy;
    std::optional<Sense> busy;
};

struct Counters {
    uint32_t cardsLoaded = 0;
    uint32_t printed = 0;
    uint32_t retransferred = 0;
    uint32_t ejected = 0;
    uint32_t magneticWrites = 0;
    uint32_t icOperations = 0;
    uint32_t cardsPrinted = 0;  // cards ejected with an image transferred onto them
};

// A card's place as the printer reports it.
struct PositionReport {
    bool card = false;
    uint8_t position = 0;
    bool turned = false;
    bool leaving = false;  // no card in the printer while an ejected one is still on its way out
};

class PrinterModel {
public:
    PrinterModel();
    ~PrinterModel();

    // One command at a time: a front holds this for the whole command.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mutex_); }

    // ---- states a test puts the printer in --------------------------------------------------
    void SetProductId(const std::string& product);  // up to 16 characters, blank-padded
    // The printer's Ethernet address: buffer 70h and network property item 3.
    void SetMacAddress(const std::array<uint8_t, 6>& address);
    void SetUnits(const PrinterUnits& units);
    // Every command but REQUEST SENSE and LOG SENSE answers CHECK CONDITION with this sense until
    // cleared (kNone); INQUIRY too, so a not-ready printer is not found by a scan.
    void SetNotReady(Sense sense);
    // Every command but REQUEST SENSE answers BUSY (status 08h) while set; the sense that
    // follows is "not ready, busy" (02h/D3h/00h).
    void SetBusy(bool busy);
    // The next command other than INQUIRY and REQUEST SENSE reports a power-on reset (06h/29h/00h).
    void PowerOnReset();
    // The printer's detail state in the status page, or an error with its sense there.
    void SetDetailState(uint8_t state);
    void SetPrinterError(std::optional<Sense> error);
    void SetLaminatorState(uint8_t state, std::optional<uint8_t> error);
    // TEST UNIT READY answers not ready (busy) this many times after an immediate card command.
    void SetImmediateOperationPolls(int polls);
    // The next three-track read answers exactly these bytes (a broken printer's answer).
    void SetMagneticReadOverride(Bytes answer);
    // The next MODE SENSE of `page` answers exactly these bytes (a broken printer's answer).
    void SetModeSenseOverride(uint8_t page, Bytes answer);
    void SetSupplies(const Supplies& supplies);
    // The ink-ribbon kind: status item 13 and byte 6 of mode page 23h.
    void SetRibbonKind(uint8_t kind);
    // Working time after each card command of `step` (Any: every card command without its own).
    void SetActing(CardStep step, const ActingTime& acting);
    // The next TEST UNIT READY commands answer these senses in order (kNone: ready), before any
    // other state of the printer but busy, not ready and a reset.
    void ScriptTestUnitReady(std::vector<Sense> answers);
    // Power saving: loads and moves answer 02h/FDh/00h until REZERO UNIT wakes the printer.
    void SetPowerSave(bool on);
    // The laminator's counters of log page 3Ah (network status item 63 the cleanings).
    void SetLaminatorCounters(uint32_t laminated, uint32_t cleanings);
    // Forgets the commands logged so far (the command log buffer B0h is empty until the next one).
    void ClearCommandLog();

    // ---- jobs -------------------------------------------------------------------------------
    // The printer tells its hosts' jobs apart (the owner record of buffer 60h on USB, the print-job
    // announcement on the network): a job never prints on a card or film another job left. The
    // commands that follow belong to `job` (0: no job, as between jobs).
    void SetJob(uint32_t job);
    uint32_t Job() const;
    // A number no job has had yet.
    uint32_t NewJobNumber();

    // ---- what a test reads back -------------------------------------------------------------
    CardState Card() const;
    Counters GetCounters() const;
    Supplies GetSupplies() const;
    std::vector<FilmPass> Film() const;      // on the film, not transferred yet
    std::vector<CardRecord> Cards() const;   // every card taken from the hopper, in order
    bool PowerSave() const;
    std::array<uint8_t, 6> MacAddress() const;
    std::string ProductName() const;                       // as set, without the INQUIRY padding
    std::optional<Bytes> Buffer(uint8_t id) const;         // last data written to a buffer
    Bytes ModeSelectData(uint8_t page) const;               // last MODE SELECT data of a page
    std::map<int, Bytes> Lut() const;                        // DefineLUT tables
    Bytes MagneticTrack(uint8_t code) const;                 // packed bytes stored for a track code
    Bytes FirmwareImage() const;                             // the last complete download
    std::vector<Bytes> FirmwareChunks() const;               // every chunk received, in order
    uint8_t LastIcControl() const;
    Bytes LastDiagnostic() const;                            // type byte, then the 10 parameter bytes
    Bytes PasswordRecord(uint8_t type) const;                // the 28 bytes of the last PasswordSet
    uint8_t LogSelectValue() const;
    // The security lock, which both fronts drive; call with Lock() held.
    SecurityLockState& SecurityLock();
    // What the one-shot network transactions answer; call with Lock() held.
    NetTransactionSettings& Transactions();

    // ---- operations of the fronts (call with Lock() held) -----------------------------------
    // The state check every command passes first; kNone to go on. `busy` set: answer BUSY.
    Sense Admit(uint8_t opcode, bool& busy);
    Bytes InquiryData() const;                               // 96 bytes
    Bytes TakeSenseData();                                   // 20 bytes, clears the pending sense
    void SetPendingSense(Sense sense);
    Sense TestUnitReady();
    Sense ReadPosition(Bytes& out);                          // 8 bytes
    PositionReport Position() const;
    // Starts a command: what ActedCard() reports is this command's from now on.
    void BeginCommand();
    // The card the current command acted on: the card it loaded or ejected, else the card in the
    // printer (0 none).
    uint32_t ActedCard() const;
    // The card a command of `step` will act on (for a load with no card inside, the next one).
    uint32_t CardFor(CardStep step) const;
    // An image plane arrived in the buffer of `kind`; `record` is its index in Recorder::Planes().
    void ImageIn(PlaneKind kind, size_t record);
    uint8_t RibbonKind() const;
    std::optional<Bytes> ModeSense(uint8_t page);            // the MODE SENSE size of the page
    // A network item that shows mode-page bytes (settings, supplies) as the page holds them now,
    // or the inquiry data's version texts (properties).
    std::optional<Bytes> NetworkItem(NetInfoTable table, uint8_t item) const;
    Sense ModeSelect(uint8_t page, bool save, const Bytes& data);
    std::optional<Bytes> LogSense(uint8_t page) const;
    void LogSelect(uint8_t value);
    Sense WriteBuffer(uint8_t mode, uint8_t id, const Bytes& data);
    Sense ReadBuffer(uint8_t mode, uint8_t id, uint32_t length, Bytes& out);
    // The card's place and the film are checked as the printer checks them: a load with a card
    // inside, a retransfer without a card at the print position or with nothing on the film, and
    // a print of a plane that was not sent answer kCommandSequenceError; a move, print or
    // retransfer with no card in the printer answers kMediumNotPresent. A print or retransfer for
    // one job onto a card or film that holds another job's work answers kCommandSequenceError too
    // (the card can only be ejected; REZERO UNIT winds the film on past an image left on it).
    Sense CardOperation(const CardRequest& request);
    Sense DefineLut(const Bytes& parameters);
    // `station` 1 (contact IC) or 2 (contactless IC): where the card must be (magnetic reading and
    // writing at the magnetic station, 3).
    Sense IcControl(uint8_t value, uint8_t station);
    Sense RezeroUnit(uint8_t value);
    Sense WriteMagnetic(const Bytes& records, int recordOffset);
    Sense ReadSingleTrack(Bytes& out);                       // 69 bytes
    Sense ReadThreeTracks(const uint8_t codes[3], const uint8_t maxima[3], Bytes& out);
    Sense SendDiagnostic(uint8_t type, const Bytes& parameters);
    Sense PasswordSet(uint8_t type, const Bytes& parameters);
    Bytes PrintingStatus(uint16_t selector) const;           // 12 bytes
    void SetPrintingStatus(uint16_t selector, const Bytes& data);
    // Every command the printer answered, for the command log.
    void LogCommand(uint8_t opcode, uint8_t status, Sense sense);
    Bytes CommandLog() const;

private:
    std::array<uint8_t, 6> ClockNow() const;
    void ResetModePages();
    Sense Load(const CardRequest& request);
    Sense Move(const CardRequest& request);
    Sense Print(const CardRequest& request);
    Sense Retransfer(CardAction action);
    void Eject();
    void StartActing(CardStep step);
    bool Acting() const;
    void SpendActingAnswer();
    Sense SupplyOut() const;
    Sense AtStation(uint8_t position) const;
    // kCommandSequenceError when the card inside or the film holds another job's work.
    Sense ForeignWork(bool checkFilm) const;
    void Transferred(CardRecord& record, uint32_t job);

    mutable std::recursive_mutex mutex_;
    std::string product_ = "QV-4100";
    // A locally administered address, so that it can be no real adapter's.
    std::array<uint8_t, 6> macAddress_ = {0x02, 0x51, 0x56, 0x41, 0x00, 0x01};
    uint32_t issued_ = 0;  // cards ejected since the host last reset the issue counter
    PrinterUnits units_;
    Sense notReady_;
    bool busy_ = false;
    bool unitAttention_ = false;
    Sense pendingSense_;
    uint8_t detailState_ = 0;
    std::optional<Sense> printerError_;
    uint8_t laminatorState_ = 0;
    uint32_t laminated_ = 0;
    uint32_t laminatorCleanings_ = 0;
    std::optional<uint8_t> laminatorError_;
    int immediatePolls_ = 0;
    int pendingPolls_ = 0;
    std::optional<Bytes> magneticOverride_;
    std::map<uint8_t, Bytes> modeSenseOverrides_;

    std::map<uint8_t, Bytes> modePages_;
    std::map<uint8_t, Bytes> modeSelects_;
    std::map<uint8_t, Bytes> buffers_;
    std::map<int, Bytes> luts_;
    std::map<uint8_t, Bytes> tracks_;
    std::map<uint16_t, Bytes> printingStatus_;
    std::map<uint8_t, Bytes> passwords_;
    CardState card_;
    Counters counters_;
    Supplies supplies_;
    uint8_t ribbonKind_ = 5;  // YMCK-UV
    bool powerSave_ = false;
    std::map<CardStep, ActingTime> actingTimes_;
    uint32_t actingAnswers_ = 0;
    uint64_t actingUntilMs_ = 0;
    ActingTime acting_;
    bool leaving_ = false;
    std::deque<Sense> testUnitReadyScript_;
    std::map<PlaneKind, size_t> imageBuffers_;
    std::vector<FilmPass> film_;
    std::vector<CardRecord> cards_;
    uint32_t job_ = 0;
    uint32_t jobNumbers_ = 0;
    uint32_t actedCard_ = 0;
    uint8_t icControl_ = 0;
    uint8_t logSelect_ = 0;
    Bytes diagnostic_;
    std::vector<Bytes> firmwareChunks_;
    Bytes firmwareAssembly_;
    Bytes firmwareImage_;
    int nextChunk_ = 1;
    std::optional<std::array<uint8_t, 6>> clockSet_;
    uint64_t clockSetAtMs_ = 0;
    std::deque<std::array<uint8_t, 16>> commandLog_;
    uint32_t logSequence_ = 0;
    std::unique_ptr<SecurityLockState> securityLock_;
    std::unique_ptr<NetTransactionSettings> transactions_;
};

}  // namespace qvemu
