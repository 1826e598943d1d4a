// The printer's USB front on the simulated bus: bus messages in, bulk-only transport, command
// blocks to the Emulator, data and status wrappers back.
#include "qvemu/usb_bus_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "qvusbbus.h"
#include "windows.h"

namespace qvemu {

UsbDeviceIdentity PrinterIdentity(int deviceIndex)
{
    UsbDeviceIdentity identity;
    identity.busIndex = deviceIndex;
    identity.interfaceClass = kPrinterInterfaceClasses[std::clamp(deviceIndex, 0, kUsbDeviceIndexCount - 1)];
    identity.serial = "QV4100000" + std::to_string(std::clamp(deviceIndex, 0, kUsbDeviceIndexCount - 1));
    return identity;
}

namespace {

constexpr uint8_t kPipeOut = 0x02;
constexpr uint8_t kPipeIn = 0x81;
constexpr uint8_t kRequestSense = 0x03;
constexpr size_t kCommandWrapperSize = 31;
constexpr size_t kStatusWrapperSize = 13;

uint32_t GetLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> StatusWrapper(uint32_t tag, uint32_t residue, uint8_t status)
{
    std::vector<uint8_t> csw(kStatusWrapperSize, 0);
    std::memcpy(csw.data(), "USBS", 4);
    PutLE32(&csw[4], tag);
    PutLE32(&csw[8], residue);
    csw[12] = status;
    return csw;
}

std::string GuidText(const GUID& guid, bool lowerCase)
{
    char text[40];
    std::snprintf(text, sizeof(text), lowerCase ? "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}"
                                                : "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

char Hex(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

std::string Hex4(uint16_t value)
{
    return {Hex(value >> 12), Hex(value >> 8), Hex(value >> 4), Hex(value)};
}

// Binds and listens on a Unix-domain socket; paths longer than sun_path go through the
// folder's descriptor.
int ListenUnix(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    std::filesystem::path file(path);
    sockaddr_un address{};
    std::string target = path;
    int folder = -1;
    if (target.size() >= sizeof(address.sun_path)) {
        folder = open(file.parent_path().c_str(), O_PATH | O_CLOEXEC);
        if (folder >= 0) target = "/proc/self/fd/" + std::to_string(folder) + "/" + file.filename().string();
    }
    bool ok = target.size() < sizeof(address.sun_path);
    if (ok) {
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
        unlink(path.c_str());
        ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 4) == 0;
    }
    if (folder >= 0) close(folder);
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

// The bus folder held (an exclusive flock on the folder) for as long as the object lives.
class FolderHold {
public:
    explicit FolderHold(const std::string& folder) : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~FolderHold()
    {
        if (fd_ >= 0) close(fd_);
    }
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

private:
    int fd_;
};

// Whether a live device serves the description: its process holds the description locked.
bool Served(const std::string& description)
{
    const int fd = open(description.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool served = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return served;
}

}  // namespace

// A host process's connection to the device, with what has arrived on it and not been handled.
struct UsbBusDevice::HostLink {
    explicit HostLink(int socket) : fd(socket), buffer(kLinkBuffer) {}
    ~HostLink() { close(fd); }
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;
    size_t Buffered() const { return end - begin; }

    // Room for a burst of short messages in one read; longer payloads are read in place.
    static constexpr size_t kLinkBuffer = 64 * 1024;
    int fd;
    std::vector<uint8_t> buffer;
    size_t begin = 0;
    size_t end = 0;
    bool dead = false;  // closed, broken or dropped: goes at the end of the round
};

// One host session: the bulk-only device state from the host's open of the device to its close.
class UsbBusDevice::Session {
public:
    Session(UsbBusDevice& device, HostLink& link) : device_(device), link_(link) {}
    HostLink& Link() const { return link_; }
    // A message's payload, where it was read to.
    struct Payload {
        const uint8_t* data;
        size_t size;
        bool inPlace = false;  // data-out bytes read straight onto the command's data phase
        bool empty() const { return size == 0; }
    };
    // Where a long bulk-out message's bytes go when they all belong to the data phase under way
    // (the message is then read onto its end), or nullptr.
    std::vector<uint8_t>* DataPhaseFor(const qvusbbus::MessageHeader& header);
    // False when the host is a broken peer or the answer could not be sent.
    bool Handle(const qvusbbus::MessageHeader& header, Payload payload);
    bool ServeIn();
    // A delayed answer waits for its time while the host asks for it.
    bool Waiting() const
    {
        return !inQueue_.empty() && inRequestActive_ && inQueue_.front().readyAtTick > GetTickCount64();
    }
    bool Dropped() const { return dropped_; }

private:
    struct InTransfer {
        std::vector<uint8_t> bytes;
        size_t offset = 0;
        bool stall = false;
        uint64_t readyAtTick = 0;  // system time before which the device does not send it
    };
    enum class State { Idle, DataOut, Ready };

    bool Send(uint8_t type, uint8_t pipe, uint32_t sequence, const uint8_t* data, uint32_t length, uint32_t value);
    bool OnBulkOut(const qvusbbus::MessageHeader& header, Payload payload);
    bool OnCommandWrapper(uint32_t sequence, Payload payload);
    void Execute(uint32_t hostTimeoutMs);
    void Abandon(const UsbFault& stall);
    const UsbFault* Fault(UsbFaultKind kind) const;
    void Queue(std::vector<uint8_t> bytes, bool stall = false);
    UsbCommand Command(uint32_t hostTimeoutMs, std::vector<uint8_t> dataOut) const;

    UsbBusDevice& device_;
    HostLink& link_;
    State state_ = State::Idle;
    std::vector<uint8_t> cdb_;
    uint32_t tag_ = 0;
    uint32_t length_ = 0;
    bool dataIn_ = false;
    std::vector<uint8_t> dataOut_;
    std::vector<UsbFault> faults_;
    std::optional<std::array<uint8_t, 3>> injectedSense_;
    std::deque<InTransfer> inQueue_;
    uint64_t pendingDelayMs_ = 0;  // applies to the next transfer queued
    bool haltedIn_ = false;
    bool haltedOut_ = false;
    bool inRequestActive_ = false;
    bool dropped_ = false;  // a printer fault ended the session
    uint32_t inRequestSequence_ = 0;
    uint32_t inRequestLength_ = 0;
};

bool UsbBusDevice::ReadFull(int fd, void* data, size_t length)
{
    char* next = static_cast<char*>(data);
    while (length > 0) {
        if (stopping_) return false;
        // What has arrived already is taken without a wait.
        ssize_t got = recv(fd, next, length, MSG_DONTWAIT);
        if (got > 0) {
            next += got;
            length -= static_cast<size_t>(got);
            continue;
        }
        if (got == 0) return false;
        if (errno != EAGAIN && errno != EINTR) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        if (fds[1].revents != 0 || stopping_) return false;
    }
    return true;
}

bool UsbBusDevice::Session::Send(uint8_t type, uint8_t pipe, uint32_t sequence, const uint8_t* data,
                                 uint32_t length, uint32_t value)
{
    qvusbbus::MessageHeader header{qvusbbus::kMagic, type, pipe, 0, sequence, length, value, 0};
    std::vector<uint8_t> message(sizeof(header) + length);
    std::memcpy(message.data(), &header, sizeof(header));
    if (length > 0) std::memcpy(message.data() + sizeof(header), data, length);
    size_t sent = 0;
    while (sent < message.size()) {
        ssize_t n = send(link_.fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool UsbBusDevice::Session::Handle(const qvusbbus::MessageHeader& header, Payload payload)
{
    switch (header.type) {
    case qvusbbus::kBulkOut: return OnBulkOut(header, payload);
    case qvusbbus::kBulkInRequest:
        if (header.pipe != kPipeIn || haltedIn_)
            return Send(qvusbbus::kStall, header.pipe, header.sequence, nullptr, 0, 0);
        inRequestActive_ = true;
        inRequestSequence_ = header.sequence;
        inRequestLength_ = header.value;
        // A command starts when the host turns to its data-in or status phase, so the record
        // holds the time-out the host gave that phase.
        if (state_ == State::Ready || state_ == State::DataOut) Execute(header.timeoutMs);
        return true;
    case qvusbbus::kAbortPipe:
        if (header.pipe == kPipeIn && inRequestActive_ && inRequestSequence_ == header.sequence)
            inRequestActive_ = false;
        return true;
    case qvusbbus::kFlushPipe:
        if (header.pipe == kPipeIn && !inQueue_.empty() && inQueue_.front().offset > 0) inQueue_.pop_front();
        return true;
    case qvusbbus::kResetPipe:
        if (header.pipe == kPipeIn) haltedIn_ = false;
        if (header.pipe == kPipeOut) haltedOut_ = false;
        return true;
    default: return false;  // not a host message: the peer is broken
    }
}

bool UsbBusDevice::Session::OnBulkOut(const qvusbbus::MessageHeader& header, Payload payload)
{
    if (header.pipe != kPipeOut || haltedOut_) return Send(qvusbbus::kStall, header.pipe, header.sequence, nullptr, 0, 0);
    if (state_ != State::DataOut) return OnCommandWrapper(header.sequence, payload);
    if (const UsbFault* stall = Fault(UsbFaultKind::StallData)) {
        haltedOut_ = true;
        Abandon(*stall);
        return Send(qvusbbus::kStall, header.pipe, header.sequence, nullptr, 0, 0);
    }
    if (!payload.inPlace) {
        size_t take = std::min<size_t>(payload.size, length_ - dataOut_.size());
        dataOut_.insert(dataOut_.end(), payload.data, payload.data + take);
    }
    if (!Send(qvusbbus::kAck, header.pipe, header.sequence, nullptr, 0, static_cast<uint32_t>(payload.size)))
        return false;
    if (dataOut_.size() >= length_) Execute(header.timeoutMs);
    return true;
}

std::vector<uint8_t>* UsbBusDevice::Session::DataPhaseFor(const qvusbbus::MessageHeader& header)
{
    if (header.type != qvusbbus::kBulkOut || header.pipe != kPipeOut || haltedOut_ || state_ != State::DataOut ||
        Fault(UsbFaultKind::StallData) != nullptr || header.length > length_ - dataOut_.size())
        return nullptr;
    return &dataOut_;
}

bool UsbBusDevice::Session::OnCommandWrapper(uint32_t sequence, Payload payload)
{
    if (payload.empty()) return Send(qvusbbus::kAck, kPipeOut, sequence, nullptr, 0, 0);  // a zero-length packet
    const uint8_t* cbw = payload.data;
    if (payload.size != kCommandWrapperSize || std::memcmp(cbw, "USBC", 4) != 0 || cbw[14] == 0 || cbw[14] > 16) {
        // Not a valid wrapper: the bulk-only answer is to stall both pipes until reset.
        haltedIn_ = haltedOut_ = true;
        state_ = State::Idle;
        return Send(qvusbbus::kStall, kPipeOut, sequence, nullptr, 0, 0);
    }
    tag_ = GetLE32(cbw + 4);
    length_ = GetLE32(cbw + 8);
    dataIn_ = (cbw[12] & 0x80) != 0;
    cdb_.assign(cbw + 15, cbw + 15 + cbw[14]);
    dataOut_.clear();
    // The data phase grows to the wrapper's length; a length beyond what one bus message can
    // carry is not taken on trust.
    dataOut_.reserve(dataIn_ ? 0 : std::min<size_t>(length_, qvusbbus::kMaxPayload));
    faults_ = device_.emulator_.usbFaults().Take(cdb_[0]);
    state_ = (length_ > 0 && !dataIn_) ? State::DataOut : State::Ready;
    return Send(qvusbbus::kAck, kPipeOut, sequence, nullptr, 0, kCommandWrapperSize);
}

const UsbFault* UsbBusDevice::Session::Fault(UsbFaultKind kind) const
{
    auto found = std::find_if(faults_.begin(), faults_.end(), [kind](const UsbFault& f) { return f.kind == kind; });
    return found == faults_.end() ? nullptr : &*found;
}

void UsbBusDevice::Session::Queue(std::vector<uint8_t> bytes, bool stall)
{
    InTransfer transfer{std::move(bytes), 0, stall, 0};
    if (pendingDelayMs_ > 0) {
        transfer.readyAtTick = GetTickCount64() + pendingDelayMs_;
        pendingDelayMs_ = 0;
    }
    inQueue_.push_back(std::move(transfer));
}

UsbCommand UsbBusDevice::Session::Command(uint32_t hostTimeoutMs, std::vector<uint8_t> dataOut) const
{
    DataDirection direction = length_ == 0 ? DataDirection::None : dataIn_ ? DataDirection::In : DataDirection::Out;
    return UsbCommand{cdb_, direction, length_, std::move(dataOut), hostTimeoutMs};
}

// A data-out stage that stalled: the command is not executed; its status wrapper reports the
// failure once the host has reset the pipe, and REQUEST SENSE gives the fault's sense.
void UsbBusDevice::Session::Abandon(const UsbFault& stall)
{
    device_.emulator_.recorder().RecordUsbCommand(Command(0, dataOut_), tag_);
    injectedSense_ = std::array<uint8_t, 3>{stall.sense[0], stall.sense[1], stall.sense[2]};
    Queue(StatusWrapper(tag_, length_ - static_cast<uint32_t>(dataOut_.size()), 1));
    state_ = State::Idle;
}

void UsbBusDevice::Session::Execute(uint32_t hostTimeoutMs)
{
    state_ = State::Idle;
    // The data phase moves into the command rather than being copied: a plane is megabytes.
    // The record keeps the command itself, and a plane's record shares its bytes; this holds it
    // too while it runs, since a recording that keeps no plane bytes lets go of them meanwhile.
    auto shared = std::make_shared<const UsbCommand>(Command(hostTimeoutMs, std::move(dataOut_)));
    const UsbCommand& command = *shared;
    dataOut_.clear();
    Emulator& emulator = device_.emulator_;
    emulator.recorder().RecordUsbCommand(shared, tag_);

    UsbCommandResult result;
    const UsbFault* busy = Fault(UsbFaultKind::Busy);
    const UsbFault* check = Fault(UsbFaultKind::CheckCondition);
    if (busy || check) {
        const UsbFault& fault = busy ? *busy : *check;
        result.status = busy ? 0x08 : 0x02;
        injectedSense_ = std::array<uint8_t, 3>{fault.sense[0], fault.sense[1], fault.sense[2]};
    } else if (command.cdb[0] == kRequestSense && injectedSense_) {
        const auto& sense = *injectedSense_;
        result.dataIn = FixedFormatSense(sense[0], sense[1], sense[2], length_);
        injectedSense_.reset();
    } else {
        injectedSense_.reset();
        result = emulator.ExecuteUsb(command);
    }
    if (result.delivery != UsbCommandResult::Delivery::Answer) {
        dropped_ = result.delivery == UsbCommandResult::Delivery::Disconnect;
        pendingDelayMs_ = 0;
        return;
    }

    if (const UsbFault* delay = Fault(UsbFaultKind::Delay))
        pendingDelayMs_ = delay->delayMs;
    else
        pendingDelayMs_ = result.delayMs;
    if (const UsbFault* stale = Fault(UsbFaultKind::StaleTagCsw))
        for (uint32_t i = 0; i < stale->count; ++i) Queue(StatusWrapper(tag_ - 1, 0, 0));

    uint32_t sent = command.direction == DataDirection::Out ? static_cast<uint32_t>(command.dataOut.size()) : 0;
    if (command.direction == DataDirection::In) {
        if (result.dataIn.size() > length_) result.dataIn.resize(length_);
        if (Fault(UsbFaultKind::StallData) || Fault(UsbFaultKind::FailRequestSense)) {
            Queue({}, true);
        } else if (!Fault(UsbFaultKind::CswInsteadOfData) && !result.dataIn.empty()) {
            sent = static_cast<uint32_t>(result.dataIn.size());
            Queue(std::move(result.dataIn));
        }
    }
    if (Fault(UsbFaultKind::StallStatus)) Queue({}, true);
    if (!Fault(UsbFaultKind::NoCsw)) Queue(StatusWrapper(tag_, length_ - sent, result.status == 0 ? 0 : 1));
    pendingDelayMs_ = 0;
}

bool UsbBusDevice::Session::ServeIn()
{
    if (!inRequestActive_) return true;
    if (haltedIn_) {
        inRequestActive_ = false;
        return Send(qvusbbus::kStall, kPipeIn, inRequestSequence_, nullptr, 0, 0);
    }
    if (inQueue_.empty() || inQueue_.front().readyAtTick > GetTickCount64()) return true;
    InTransfer& head = inQueue_.front();
    inRequestActive_ = false;
    if (head.stall) {
        inQueue_.pop_front();
        haltedIn_ = true;
        return Send(qvusbbus::kStall, kPipeIn, inRequestSequence_, nullptr, 0, 0);
    }
    size_t left = head.bytes.size() - head.offset;
    uint32_t piece = static_cast<uint32_t>(std::min<size_t>(left, inRequestLength_));
    bool ok = Send(qvusbbus::kDataIn, kPipeIn, inRequestSequence_, head.bytes.data() + head.offset, piece,
                   static_cast<uint32_t>(left - piece));
    head.offset += piece;
    if (head.offset == head.bytes.size()) inQueue_.pop_front();
    return ok;
}

UsbBusDevice::UsbBusDevice(Emulator& emulator, UsbDeviceIdentity identity, std::string sysRoot)
    : emulator_(emulator), identity_(std::move(identity))
{
    if (sysRoot.empty()) {
        const char* root = std::getenv("QV_SYSROOT");
        sysRoot = root ? root : "";
    }
    if (!sysRoot.empty()) folder_ = qvusbbus::BusFolder(sysRoot);
    std::string guid = GuidText(identity_.interfaceClass, true);
    interfacePath_ = "\\\\?\\USB#VID_" + Hex4(identity_.vendorId) + "&PID_" + Hex4(identity_.productId) + "#" +
                     identity_.serial + "#" + guid;
}

UsbBusDevice::~UsbBusDevice()
{
    Detach();
    ReleaseOpenLock();
}

bool UsbBusDevice::Attach()
{
    if (attached_) return true;
    if (folder_.empty()) return false;
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    std::string base = folder_ + "/" + std::to_string(identity_.busIndex);

    std::string description = base + qvusbbus::kDescriptionSuffix;
    std::string temporary = description + ".new";
    // A device another process (or another device of this one) serves keeps its index: taking
    // it over would send that device's hosts to this one, and this one's detach would leave them
    // none. The folder is held while the index is looked at and taken, so that of two devices
    // attaching at once one gets it.
    FolderHold hold(folder_);
    if (Served(description)) return false;
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "InterfaceClass=" << GuidText(identity_.interfaceClass, false) << "\n"
            << "InterfacePath=" << interfacePath_ << "\n"
            << "VendorId=0x" << Hex4(identity_.vendorId) << "\n"
            << "ProductId=0x" << Hex4(identity_.productId) << "\n"
            << "Serial=" << identity_.serial << "\n";
        if (identity_.maxTransferSize != 0) out << "MaxTransferSize=" << identity_.maxTransferSize << "\n";
        if (!out) return false;
    }
    if (rename(temporary.c_str(), description.c_str()) != 0) return false;
    descriptionLockFd_ = open(description.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptionLockFd_ < 0 || flock(descriptionLockFd_, LOCK_EX) != 0) {
        ReleaseDescription();
        return false;
    }

    // Listen under a private name first, so the device appears only once it can be connected.
    std::string socketPath = base + qvusbbus::kSocketSuffix;
    std::string pending = base + ".new" + qvusbbus::kSocketSuffix;
    listenFd_ = ListenUnix(pending);
    if (listenFd_ < 0) {
        ReleaseDescription();
        return false;
    }
    if (pipe2(wakeFds_, O_CLOEXEC) != 0 || rename(pending.c_str(), socketPath.c_str()) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        unlink(pending.c_str());
        ReleaseDescription();
        return false;
    }
    stopping_ = false;
    attached_ = true;
    server_ = std::thread([this] { Serve(); });
    return true;
}

void UsbBusDevice::Detach()
{
    if (!attached_) return;
    unlink((folder_ + "/" + std::to_string(identity_.busIndex) + qvusbbus::kSocketSuffix).c_str());
    stopping_ = true;
    (void)!write(wakeFds_[1], "x", 1);
    if (server_.joinable()) server_.join();
    close(listenFd_);
    close(wakeFds_[0]);
    close(wakeFds_[1]);
    listenFd_ = wakeFds_[0] = wakeFds_[1] = -1;
    ReleaseDescription();
    attached_ = false;
}

void UsbBusDevice::ReleaseDescription()
{
    if (descriptionLockFd_ >= 0) close(descriptionLockFd_);
    descriptionLockFd_ = -1;
}

// Reads what has arrived on `link` (without a wait) into its buffer: the bytes read, 0 when none
// had arrived, -1 when the host has gone.
int UsbBusDevice::Fill(HostLink& link)
{
    if (link.begin == link.end) {
        link.begin = link.end = 0;
    } else if (link.end == link.buffer.size()) {
        std::memmove(link.buffer.data(), link.buffer.data() + link.begin, link.Buffered());
        link.end -= link.begin;
        link.begin = 0;
    }
    for (;;) {
        const ssize_t got = recv(link.fd, link.buffer.data() + link.end, link.buffer.size() - link.end, MSG_DONTWAIT);
        if (got > 0) {
            link.end += static_cast<size_t>(got);
            return static_cast<int>(got);
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && errno == EAGAIN ? 0 : -1;
    }
}

// The next message of `link`, whose first byte has arrived; the rest is waited for, as a host
// writes a message whole. A payload that has arrived whole is handled where it lies.
bool UsbBusDevice::NextMessage(HostLink& link, qvusbbus::MessageHeader& header, const uint8_t*& payload,
                               Session* session)
{
    const size_t headerHere = std::min(link.Buffered(), sizeof(header));
    std::memcpy(&header, link.buffer.data() + link.begin, headerHere);
    link.begin += headerHere;
    if (headerHere < sizeof(header) &&
        !ReadFull(link.fd, reinterpret_cast<uint8_t*>(&header) + headerHere, sizeof(header) - headerHere))
        return false;
    if (header.magic != qvusbbus::kMagic || header.length > qvusbbus::kMaxPayload) return false;
    if (link.Buffered() >= header.length) {
        payload = link.buffer.data() + link.begin;
        link.begin += header.length;
        return true;
    }
    // A plane is read onto the command's data phase as it arrives, in pieces small enough to stay
    // in the cache between being made room for and being read into.
    if (std::vector<uint8_t>* phase = session != nullptr ? session->DataPhaseFor(header) : nullptr) {
        constexpr size_t kPiece = 256 * 1024;
        const size_t here = link.Buffered();
        phase->insert(phase->end(), link.buffer.data() + link.begin, link.buffer.data() + link.end);
        link.begin = link.end = 0;
        for (size_t left = header.length - here; left > 0;) {
            const size_t piece = std::min(left, kPiece), at = phase->size();
            phase->resize(at + piece);
            if (!ReadFull(link.fd, phase->data() + at, piece)) return false;
            left -= piece;
        }
        payload = nullptr;
        return true;
    }
    // Messages of megabytes arrive command after command: their buffer stays with the serving
    // thread rather than being allocated (and faulted in) for each one.
    thread_local std::unique_ptr<uint8_t[]> buffer;
    thread_local size_t capacity = 0;
    if (header.length > capacity) {
        buffer.reset(new uint8_t[header.length]);
        capacity = header.length;
    }
    const size_t here = link.Buffered();
    std::memcpy(buffer.get(), link.buffer.data() + link.begin, here);
    link.begin = link.end = 0;
    payload = buffer.get();
    return ReadFull(link.fd, buffer.get() + here, header.length - here);
}

// Handles what has arrived on `link`; false when the link is done with (the host went, broke
// the protocol, or a printer fault dropped it).
bool UsbBusDevice::Pump(HostLink& link, std::unique_ptr<Session>& session)
{
    const auto done = [&] {
        if (session && &session->Link() == &link) session.reset();
        return false;
    };
    for (;;) {
        const int got = Fill(link);
        const bool full = got > 0 && link.end == link.buffer.size();
        while (link.Buffered() > 0) {
            if (session && &session->Link() != &link) {
                // Another host's session begins. The open lock let it in only after the previous
                // opener let the device go, so whatever that one sent has arrived: it comes first.
                HostLink& previous = session->Link();
                if (!Pump(previous, session)) previous.dead = true;
                session.reset();
            }
            if (!session) session = std::make_unique<Session>(*this, link);
            qvusbbus::MessageHeader header;
            const uint8_t* payload = nullptr;
            if (!NextMessage(link, header, payload, session.get())) return done();
            if (header.type == qvusbbus::kEndSession) {
                session.reset();
                continue;
            }
            const bool inPlace = payload == nullptr && header.length > 0;
            if (!session->Handle(header, Session::Payload{payload, header.length, inPlace}) || session->Dropped() ||
                !session->ServeIn())
                return done();
        }
        if (got < 0) return done();
        // A read that filled the buffer may have left more behind.
        if (!full) return true;
    }
}

void UsbBusDevice::Serve()
{
    // Each host process keeps one connection; one of them at a time carries an open session.
    std::vector<std::unique_ptr<HostLink>> links;
    std::unique_ptr<Session> session;
    std::vector<pollfd> fds;
    std::vector<HostLink*> ready;
    while (!stopping_) {
        fds.assign({{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}});
        for (const auto& link : links) fds.push_back({link->fd, POLLIN, 0});
        // A delayed answer is due at a system time; check the scaled clock often while one waits.
        const bool waiting = session && session->Waiting();
        if (poll(fds.data(), fds.size(), waiting ? 2 : -1) < 0 && errno != EINTR) break;
        if (stopping_ || fds[1].revents != 0) break;
        ready.clear();
        for (size_t i = 0; i < links.size(); ++i)
            if (fds[2 + i].revents != 0) ready.push_back(links[i].get());
        // The open session's link first: what it sent came before another host's open.
        std::stable_partition(ready.begin(), ready.end(),
                              [&](HostLink* link) { return session && &session->Link() == link; });
        for (HostLink* link : ready)
            if (!link->dead && !Pump(*link, session)) link->dead = true;
        if (session && !session->ServeIn()) {
            session->Link().dead = true;
            session.reset();
        }
        links.erase(std::remove_if(links.begin(), links.end(), [](const auto& link) { return link->dead; }),
                    links.end());
        if (fds[0].revents & POLLIN) {
            const int connection = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) links.push_back(std::make_unique<HostLink>(connection));
        }
    }
    // The device goes: every host's connection ends with it.
    session.reset();
    links.clear();
}

bool UsbBusDevice::HoldOpenLock()
{
    if (heldLockFd_ >= 0) return true;
    if (folder_.empty()) return false;
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    std::string lockPath = folder_ + "/" + std::to_string(identity_.busIndex) + qvusbbus::kLockSuffix;
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    heldLockFd_ = fd;
    return true;
}

void UsbBusDevice::ReleaseOpenLock()
{
    if (heldLockFd_ < 0) return;
    close(heldLockFd_);
    heldLockFd_ = -1;
}

}  // namespace qvemu
