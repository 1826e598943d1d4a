// The emulated QV-4100's state, shared by the printer's fronts (USB command blocks today, the
// network packet protocol later): identity and units, mode and log pages, buffers, card position,
// magnetic tracks, clock, counters, status and sense, and the command log.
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
#include <string>
#include <vector>

namespace qvemu {

class SecurityLockState;
struct NetTransactionSettings;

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
}  // namespace senses

using Bytes = std::vector<uint8_t>;

struct PrinterUnits {
    uint8_t magneticEncoder = 1;  // 1 ISO, 2 JIS, 0 none
    bool contactIc = true;
    bool contactlessIc = true;
    bool turnover = true;
    bool remedy = false;
    bool securityLock = false;
    bool laminator = true;
    uint8_t featureFlag = 1;  // inquiry byte 88
};

enum class CardAction { Load, Move, Print, SecurityPrint, Retransfer, RetransferAndTurn, RetransferAndEject };

struct CardState {
    bool loaded = false;
    uint8_t position = 0;
    bool turned = false;  // the loaded card shows its back side
    uint32_t lastPrintPlanes = 0;
    bool lastImmediate = false;
};

struct Counters {
    uint32_t cardsLoaded = 0;
    uint32_t printed = 0;
    uint32_t retransferred = 0;
    uint32_t ejected = 0;
    uint32_t magneticWrites = 0;
    uint32_t icOperations = 0;
};

class PrinterModel {
public:
    PrinterModel();
    ~PrinterModel();

    // One command at a time: a front holds this for the whole command.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mutex_); }

    // ---- states a test puts the printer in --------------------------------------------------
    void SetProductId(const std::string& product);  // up to 16 characters, blank-padded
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

    // ---- what a test reads back -------------------------------------------------------------
    CardState Card() const;
    Counters GetCounters() const;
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
    std::optional<Bytes> ModeSense(uint8_t page) const;      // the MODE SENSE size of the page
    Sense ModeSelect(uint8_t page, bool save, const Bytes& data);
    std::optional<Bytes> LogSense(uint8_t page) const;
    void LogSelect(uint8_t value);
    Sense WriteBuffer(uint8_t mode, uint8_t id, const Bytes& data);
    Sense ReadBuffer(uint8_t mode, uint8_t id, uint32_t length, Bytes& out);
    Sense CardOperation(CardAction action, uint8_t position, uint8_t planes, bool immediate);
    Sense DefineLut(const Bytes& parameters);
    Sense IcControl(uint8_t value);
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

    mutable std::recursive_mutex mutex_;
    std::string product_ = "QV-4100";
    PrinterUnits units_;
    Sense notReady_;
    bool busy_ = false;
    bool unitAttention_ = false;
    Sense pendingSense_;
    uint8_t detailState_ = 0;
    std::optional<Sense> printerError_;
    uint8_t laminatorState_ = 0;
    std::optional<uint8_t> laminatorError_;
    int immediatePolls_ = 0;
    int pendingPolls_ = 0;
    std::optional<Bytes> magneticOverride_;

    std::map<uint8_t, Bytes> modePages_;
    std::map<uint8_t, Bytes> modeSelects_;
    std::map<uint8_t, Bytes> buffers_;
    std::map<int, Bytes> luts_;
    std::map<uint8_t, Bytes> tracks_;
    std::map<uint16_t, Bytes> printingStatus_;
    std::map<uint8_t, Bytes> passwords_;
    CardState card_;
    Counters counters_;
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
