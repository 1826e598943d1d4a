// The simulated USB bus between the platform's WinUSB and an emulated device. A test-bench
// protocol, not a Windows interface: the platform (host side) and the printer emulator (device
// side) both include this one header.
//
// Files of device n, in "<system root>/.qv/usb/":
//   n.desc  the description (UTF-8 "Key=Value" lines, replaced atomically on attach and kept
//           after detach, so the machine still knows the device):
//             InterfaceClass={XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
//             InterfacePath=\\?\USB#VID_vvvv&PID_pppp#serial#{interface class, lower case}
//             VendorId=0xvvvv  ProductId=0xpppp  Serial=text  MaxTransferSize=bytes (optional)
//           The serving process holds an exclusive flock on it while the device is attached,
//           so a device whose process died is not taken for present.
//   n.sock  the device's listening Unix-domain stream socket, there while attached. A host
//           process keeps its connection from one open of the device to the next, as opening
//           a real device sends nothing down the wire; the connection carries the process's
//           open sessions one after another. A session ends with kEndSession, with its
//           connection, or when another connection begins one (the open lock lets one opener
//           in at a time, so the previous opener has let the device go and all it sent has
//           arrived); the device forgets its pipe state when a session ends.
//   n.lock  the open lock: a host holds an exclusive flock on it for as long as the device is
//           open, so a second opener (any process) fails, and a dead holder frees it
// A device is present while n.sock exists and n.desc is locked. One device serves an index at a
// time: attaching where a live device serves fails, and leaves that device as it was.
// A process whose environment names a folder in QV_USB_BUS sees the bus there instead, and so
// do the devices it attaches: a bus of a few programs' own, as a printer cabled to one host
// serves that host's jobs alone.
//
// Every message is a MessageHeader followed by `length` payload bytes. The host numbers its
// requests; the device echoes the number in its answer, so the host can drop an answer to a
// request it has given up on (time-out, abort). Answers:
//   BulkOut        -> Ack (value = bytes accepted) or Stall
//   BulkInRequest  -> DataIn (payload <= value bytes) or Stall; may stay unanswered until the
//                     device has something to send or the host aborts it
//   ResetPipe, AbortPipe, FlushPipe, EndSession -> no answer (the stream keeps them in order)
// One device transfer (a data phase, a status wrapper) is one unit on an IN pipe: a request
// shorter than the unit gets the first part and the rest is kept for the next request, as WinUSB
// keeps the rest of a packet for a short buffer; FlushPipe drops such a kept rest. A stall stays
// until the host resets the pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace qvusbbus {

constexpr uint32_t kMagic = 0x42555651;  // "QVUB" in memory order
// Bigger payloads are refused as a broken peer (the largest transfer is one image plane).
constexpr uint32_t kMaxPayload = 64u * 1024u * 1024u;
constexpr uint32_t kDefaultMaxTransferSize = 2u * 1024u * 1024u;

enum MessageType : uint8_t {
    // host -> device
    kBulkOut = 0x01,        // pipe, timeoutMs = the pipe's PIPE_TRANSFER_TIMEOUT, payload = data
    kBulkInRequest = 0x02,  // pipe, value = bytes asked for, timeoutMs as above
    kResetPipe = 0x03,      // pipe: clear a stall
    kAbortPipe = 0x04,      // pipe: forget the outstanding request of `sequence`
    kFlushPipe = 0x05,      // pipe: drop the kept rest of a partly read transfer
    kEndSession = 0x06,     // the host closed the device: the next message begins a new session
    // device -> host
    kDataIn = 0x81,         // value = bytes of the same transfer still kept on the device
    kStall = 0x82,
    kAck = 0x83,
};

#pragma pack(push, 1)
struct MessageHeader {
    uint32_t magic;
    uint8_t type;
    uint8_t pipe;
    uint16_t reserved;
    uint32_t sequence;
    uint32_t length;     // payload bytes that follow
    uint32_t value;
    uint32_t timeoutMs;  // 0 = the host waits without limit
};
#pragma pack(pop)
static_assert(sizeof(MessageHeader) == 24, "bus message header is 24 bytes");
static_assert(offsetof(MessageHeader, sequence) == 8 && offsetof(MessageHeader, timeoutMs) == 20,
              "bus message header layout");

// Folder of the bus inside the system root, and the file names of device n.
constexpr const char* kBusFolder = ".qv/usb";
constexpr const char* kDescriptionSuffix = ".desc";
constexpr const char* kSocketSuffix = ".sock";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kBusVariable = "QV_USB_BUS";

// The bus folder of a process on `sysRoot`: the one QV_USB_BUS names, else the root's.
inline std::string BusFolder(const std::string& sysRoot)
{
    const char* own = std::getenv(kBusVariable);
    if (own != nullptr && *own != 0) return own;
    return sysRoot + "/" + kBusFolder;
}

}  // namespace qvusbbus
