// The job stream: the records the graphics driver writes through the spooler and the port
// monitors read back. Every record is a 20-byte JobRecordHeader followed at once by exactly
// `length` payload bytes; integers are little-endian; there is no signature, checksum or padding.
// This header is the one definition of the records; it uses the platform's types only.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "windef.h"

namespace jobstream {

enum JobRecordType : DWORD {
    JR_JOB_HEADER = 0x01,
    JR_IC1_DATA = 0x20,
    JR_IC0_DATA = 0x21,
    JR_MAG_JIS = 0x40,
    JR_MAG_TRACK1 = 0x41,
    JR_MAG_TRACK2 = 0x42,
    JR_MAG_TRACK3 = 0x43,
    JR_MAG_TRACK1_B = 0x44,
    JR_MAG_TRACK3_B = 0x45,
    JR_MAG_TRACK1_C = 0x46,
    JR_MAG_TRACK3_C = 0x47,
    JR_USER_DATA = 0x60,
    JR_MAG_CONTROL = 0x70,
    JR_PLANE_1 = 0x81,
    JR_PLANE_2 = 0x82,
    JR_PLANE_3 = 0x83,
    JR_PLANE_K = 0x84,
    JR_PLANE_85 = 0x85,
    JR_AREA_PLANE = 0x86,
    JR_UV_PLANE = 0x87,
    JR_ERASE_PLANE = 0x88,
    JR_SETTING_LIST = 0xC0,
    JR_FILE_ERROR = 0xD0,
    JR_PAGE_END = 0xF3,
    JR_JOB_END = 0xF5,
};

#pragma pack(push, 1)
struct JobRecordHeader {
    DWORD type;
    DWORD length;     // payload bytes after the head
    DWORD reserved1;  // 0
    DWORD reserved2;  // 0
    DWORD value;      // 0 except for JR_UV_PLANE
};

struct JobHeaderPayload {
    DWORD copies;     // the reader runs each card this many times
    BYTE side;        // 16 one side, 32 both sides, 0 printing off; bit 0 from the job flags
    BYTE headerByte;
    BYTE magnetic;
    BYTE ic;
    DWORD jobFlags;   // kJobFlagTurnAfterLoad, kJobFlagBackFirst
    DWORD reserved1;
    DWORD reserved2;
};

struct SettingEntry {
    BYTE code;
    BYTE two;    // always 2
    BYTE one;    // always 1
    BYTE value;
};

struct FileErrorPayload {
    DWORD code;
    WCHAR path[260];
    BYTE reserved[504];
};
#pragma pack(pop)

static_assert(sizeof(JobRecordHeader) == 20 && offsetof(JobRecordHeader, length) == 4 &&
              offsetof(JobRecordHeader, value) == 16);
static_assert(sizeof(JobHeaderPayload) == 20 && offsetof(JobHeaderPayload, side) == 4 &&
              offsetof(JobHeaderPayload, ic) == 7 && offsetof(JobHeaderPayload, jobFlags) == 8);
static_assert(sizeof(SettingEntry) == 4);
static_assert(sizeof(FileErrorPayload) == 1028 && offsetof(FileErrorPayload, path) == 4 &&
              offsetof(FileErrorPayload, reserved) == 524);

constexpr DWORD kJobFlagTurnAfterLoad = 0x1;
constexpr DWORD kJobFlagBackFirst = 0x1000;

// Planes are the printer's pixels of the one card, whatever the resolution setting.
constexpr DWORD kPlaneRows = 1328;
constexpr DWORD kPlaneColumns = 2072;
constexpr DWORD kPlaneBytes = kPlaneRows * kPlaneColumns;  // 2751616
constexpr DWORD kMaxSettingEntries = 21;

// Variable payloads are an application's escape input or captured text; nothing the driver
// writes comes near this, so a larger length means the stream is damaged.
constexpr DWORD kMaxVariablePayload = 16u << 20;

bool IsKnownType(DWORD type);
bool IsPlaneType(DWORD type);
// True when `length` is a payload length the type can carry.
bool IsValidLength(DWORD type, DWORD length);

// ---- writing ----------------------------------------------------------------------------------
// Where records go: the graphics driver's output buffer, or a test's byte vector. Returns false
// when the bytes were not accepted.
using RecordSink = std::function<bool(const void* bytes, DWORD length)>;

// Writes the head and then the payload (only when it is present and not empty). False when the
// head was refused (the payload is then not written) or the payload was refused.
bool WriteRecord(const RecordSink& sink, DWORD type, const void* payload, DWORD length, DWORD value = 0);

// UV plane value: the selection (0, 1, 2) in bits 0-7, the side's position byte in bits 8-15.
DWORD UvPlaneValue(DWORD uvPrintMode, BYTE positionByte);

// ---- reading ----------------------------------------------------------------------------------
struct Record {
    JobRecordHeader head;
    std::vector<BYTE> payload;  // empty when the reader was told not to keep payloads
};

enum class ReadError {
    None,
    UnknownType,     // a head with a type no writer produces
    BadLength,       // a length the type cannot have
    ReservedNotZero, // reserved fields or the value of a non-UV record are not 0
};

// Reassembles records from pieces of any size (the spooler splits and joins writes as it
// likes). After the first damaged head it accepts nothing more: a stream cannot be resynchronised.
class RecordReader {
public:
    explicit RecordReader(bool keepPayloads = true) : keepPayloads_(keepPayloads) {}

    // False once the stream is damaged; every byte up to the damaged head was used.
    bool Feed(const void* bytes, size_t size);
    // Records completed so far, handed over once.
    std::vector<Record> Take();
    ReadError Error() const { return error_; }
    // True when no part of a record is pending: the stream may end here.
    bool AtBoundary() const { return headFill_ == 0 && !inPayload_; }

private:
    bool keepPayloads_;
    ReadError error_ = ReadError::None;
    BYTE headBytes_[sizeof(JobRecordHeader)] = {};
    size_t headFill_ = 0;
    bool inPayload_ = false;
    size_t payloadLeft_ = 0;
    Record current_ = {};
    std::vector<Record> done_;
};

// A whole stream at once; `error` (optional) receives the reader's verdict, `complete` whether
// the stream ended on a record boundary.
std::vector<Record> ReadStream(const void* bytes, size_t size, ReadError* error = nullptr, bool* complete = nullptr);

// ---- order ------------------------------------------------------------------------------------
// The pages of one card side: the main page, plus a K page when the print mode is 3 or 19 with
// K mode 64, plus a UV page when the print mode is 17, 18 or 19 with UV mode 64.
int SideGroupSize(BYTE printMode, BYTE kMode, BYTE uvMode);

// How the pages of a document group into cards.
struct CardGrouping {
    BYTE side = 16;  // settings side byte: 16 front only, 32 both sides, other: every page alone
    int front = 1;   // F
    int back = 0;    // B, used only with side 32
};

// Position of 1-based page `pageNumber` within its card: 1 .. F + B.
int PagePosition(const CardGrouping& grouping, int pageNumber);
// True when JR_PAGE_END follows page `pageNumber` (it ends a side's group).
bool PageEndsSide(const CardGrouping& grouping, int pageNumber);
// True when the document ended after `lastPageNumber` with a side's group cut short, so one
// JR_PAGE_END must close it before JR_JOB_END.
bool DocumentEndClosesSide(const CardGrouping& grouping, int lastPageNumber);

}  // namespace jobstream
