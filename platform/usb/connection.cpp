#include "connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "qvplat/timescale.h"
#include "qvusbbus.h"

namespace qvplat::usb {
namespace {

using Clock = std::chrono::steady_clock;

// Once an answer has begun, its rest must follow promptly; a device that stops in the middle
// of a message has broken the session.
constexpr auto kRestOfMessage = std::chrono::seconds(30);
constexpr ULONG kJoinedPayload = 512;

int PollTimeout(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max()) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// Connects to a Unix-domain socket whose path may be longer than sun_path, through the folder's
// descriptor under /proc/self/fd.
int ConnectUnix(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A card's plane (megabytes) goes out in one write instead of in turns of the default 200 KB
    // buffer, each of which waits for the device's program to be scheduled on a busy machine.
    // The system caps the size; a smaller buffer only costs turns.
    const int sendRoom = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendRoom, sizeof(sendRoom));
    std::filesystem::path file(path);
    int folder = -1;
    std::string target = path;
    sockaddr_un address{};
    if (target.size() >= sizeof(address.sun_path)) {
        folder = open(file.parent_path().c_str(), O_PATH | O_CLOEXEC);
        if (folder >= 0) target = "/proc/self/fd/" + std::to_string(folder) + "/" + file.filename().string();
    }
    int result = -1;
    if (target.size() < sizeof(address.sun_path)) {
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
        result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        if (result != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof(error);
            if (poll(&p, 1, 5000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                result = 0;
        }
    }
    if (folder >= 0) close(folder);
    if (result != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Alive(int socket)
{
    // Answers left over from the last session are no harm (they carry old request numbers); a
    // connection the device has ended is.
    pollfd p{socket, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) == 0 || (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace

struct DeviceConnection::Link {
    Link(std::string socketPath, int socket, int lock, int abortEvent)
        : socketPath(std::move(socketPath)), socket(socket), lock(lock), abortEvent(abortEvent)
    {
    }
    ~Link()
    {
        if (socket >= 0) close(socket);
        if (lock >= 0) close(lock);
        if (abortEvent >= 0) close(abortEvent);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    std::string socketPath;
    int socket;
    int lock;
    int abortEvent;  // wakes a transfer's wait from another thread
    uint32_t nextSequence = 1;
    std::vector<BYTE> notices;
};

namespace {

// The links of devices this process has closed, newest last; a few devices at most are in use,
// so the oldest beyond that go.
class LinkPool {
public:
    std::unique_ptr<DeviceConnection::Link> Take(const std::string& socketPath)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if ((*it)->socketPath != socketPath) continue;
            std::unique_ptr<DeviceConnection::Link> link = std::move(*it);
            idle_.erase(std::next(it).base());
            return link;
        }
        return nullptr;
    }
    void Give(std::unique_ptr<DeviceConnection::Link> link)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        idle_.push_back(std::move(link));
        if (idle_.size() > kIdleLinks) idle_.erase(idle_.begin());
    }

private:
    static constexpr size_t kIdleLinks = 16;
    std::mutex mutex_;
    std::vector<std::unique_ptr<DeviceConnection::Link>> idle_;
};

LinkPool& Pool()
{
    // Links live as long as the process; the device sees them end with it.
    static LinkPool* pool = new LinkPool;
    return *pool;
}

}  // namespace

DWORD DeviceConnection::Open(const BusDevice& device, std::shared_ptr<DeviceConnection>& connection)
{
    if (!device.present) return ERROR_FILE_NOT_FOUND;
    std::unique_ptr<Link> link = Pool().Take(device.socketPath);
    if (link && !Alive(link->socket)) link.reset();  // the device went or dropped the connection since
    int lock = link ? link->lock : open(device.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return ERROR_FILE_NOT_FOUND;
    // flock belongs to the open file description: a second open in this process is refused
    // too, as WinUSB refuses it, and the lock dies with its holder.
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (link) Pool().Give(std::move(link));
        else close(lock);
        return ERROR_ACCESS_DENIED;
    }
    if (!link) {
        int socket = ConnectUnix(device.socketPath);
        if (socket < 0) {
            close(lock);
            return ERROR_FILE_NOT_FOUND;
        }
        int abortEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (abortEvent < 0) {
            close(socket);
            close(lock);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        link = std::make_unique<Link>(device.socketPath, socket, lock, abortEvent);
    }
    connection.reset(new DeviceConnection(device, std::move(link)));
    return ERROR_SUCCESS;
}

DeviceConnection::DeviceConnection(BusDevice device, std::unique_ptr<Link> link)
    : device_(std::move(device)), link_(std::move(link)), socket_(link_->socket), abortEvent_(link_->abortEvent),
      notices_(std::move(link_->notices)), nextSequence_(link_->nextSequence)
{
}

DeviceConnection::~DeviceConnection()
{
    Close();
}

void DeviceConnection::Close()
{
    if (closed_.exchange(true)) return;
    {
        std::unique_lock<std::mutex> idle(transferMutex_, std::try_to_lock);
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (idle.owns_lock() && !broken_) {
            // Nothing under way: the connection stays for the next open, and the device learns of
            // the close from the next message (or from another host's session, or the connection's
            // end). Everything this session sent has arrived before the lock lets anyone in.
            const qvusbbus::MessageHeader end{qvusbbus::kMagic, qvusbbus::kEndSession, 0, 0, nextSequence_++, 0, 0, 0};
            const BYTE* bytes = reinterpret_cast<const BYTE*>(&end);
            notices_.insert(notices_.end(), bytes, bytes + sizeof(end));
            link_->notices = std::move(notices_);
            link_->nextSequence = nextSequence_;
            flock(link_->lock, LOCK_UN);
            {
                // An abort from another thread can no longer reach the link's wake-up.
                std::lock_guard<std::mutex> waking(wakeMutex_);
                abortEvent_ = -1;
            }
            Pool().Give(std::move(link_));
            return;
        }
        // Requests still held back go out first; the device sees them as they were made.
        bool timedOut = false;
        if (!notices_.empty()) SendAll(notices_.data(), notices_.size(), RealDeadline(1000), timedOut);
        notices_.clear();
        // The device sees the session end before the lock lets the next opener in.
        shutdown(socket_, SHUT_RDWR);
        close(link_->lock);
        link_->lock = -1;
    }
    WakeTransfer();
}

// Wakes a transfer waiting in another thread; with none under way there is nobody to wake (and
// a transfer that starts later finds the session closed or its abort cleared).
void DeviceConnection::WakeTransfer()
{
    std::unique_lock<std::mutex> idle(transferMutex_, std::try_to_lock);
    if (idle.owns_lock()) return;
    std::lock_guard<std::mutex> waking(wakeMutex_);
    uint64_t one = 1;
    if (abortEvent_ >= 0) (void)!write(abortEvent_, &one, sizeof(one));
}

DWORD DeviceConnection::Usable() const
{
    if (closed_) return ERROR_INVALID_HANDLE;
    if (broken_) return ERROR_DEVICE_NOT_CONNECTED;
    return ERROR_SUCCESS;
}

void DeviceConnection::Abort(UCHAR pipe)
{
    abortPipe_ = pipe;
    WakeTransfer();
}

DeviceConnection::Wait DeviceConnection::WaitReadable(Clock::time_point deadline, UCHAR pipe)
{
    for (;;) {
        if (closed_) return Wait::Failed;
        pollfd fds[2] = {{socket_, POLLIN, 0}, {abortEvent_, POLLIN, 0}};
        int timeout = PollTimeout(deadline);
        int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)!read(abortEvent_, &count, sizeof(count));
            int expected = pipe;
            if (abortPipe_.compare_exchange_strong(expected, -1)) return Wait::Aborted;
            continue;
        }
        if (fds[0].revents != 0) return Wait::Ready;
        if (ready == 0 && timeout >= 0 && Clock::now() >= deadline) return Wait::TimedOut;
    }
}

bool DeviceConnection::SendAll(const void* data, size_t length, Clock::time_point deadline, bool& timedOut)
{
    timedOut = false;
    const char* next = static_cast<const char*>(data);
    const size_t total = length;
    while (length > 0) {
        ssize_t sent = send(socket_, next, length, MSG_NOSIGNAL);
        if (sent > 0) {
            next += sent;
            length -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN) return false;
        pollfd p{socket_, POLLOUT, 0};
        int timeout = PollTimeout(deadline);
        if (poll(&p, 1, timeout) == 0 && timeout >= 0 && Clock::now() >= deadline) {
            // Only a message not begun can time out cleanly; half a message breaks the stream.
            timedOut = length == total;
            return false;
        }
    }
    return true;
}

bool DeviceConnection::ReceiveAll(void* data, size_t length)
{
    Clock::time_point deadline = Clock::now() + kRestOfMessage;
    char* next = static_cast<char*>(data);
    while (length > 0) {
        ssize_t got = recv(socket_, next, length, 0);
        if (got > 0) {
            next += got;
            length -= static_cast<size_t>(got);
            continue;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return false;
        pollfd p{socket_, POLLIN, 0};
        if (poll(&p, 1, PollTimeout(deadline)) == 0 && Clock::now() >= deadline) return false;
    }
    return true;
}

bool DeviceConnection::Discard(size_t length)
{
    char scratch[16384];
    while (length > 0) {
        size_t piece = std::min(length, sizeof(scratch));
        if (!ReceiveAll(scratch, piece)) return false;
        length -= piece;
    }
    return true;
}

DWORD DeviceConnection::Send(uint8_t type, UCHAR pipe, uint32_t sequence, const BYTE* payload, ULONG length,
                             ULONG value, ULONG timeoutMs, Clock::time_point deadline)
{
    qvusbbus::MessageHeader header{qvusbbus::kMagic, type, pipe, 0, sequence, length, value, timeoutMs};
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!link_) return ERROR_INVALID_HANDLE;  // a quiet close gave the link back meanwhile
    bool timedOut = false;
    // A short message goes in one piece with its header and the requests held back before it:
    // one write wakes the device once.
    if (length <= kJoinedPayload) {
        const size_t held = notices_.size();
        notices_.resize(held + sizeof(header) + length);
        std::memcpy(notices_.data() + held, &header, sizeof(header));
        if (length > 0) std::memcpy(notices_.data() + held + sizeof(header), payload, length);
        const bool sent = SendAll(notices_.data(), notices_.size(), deadline, timedOut);
        // Nothing went out on a time-out: the held requests stay for the next message.
        notices_.resize(sent || !timedOut ? 0 : held);
        if (sent) return ERROR_SUCCESS;
        if (timedOut) return ERROR_SEM_TIMEOUT;
        broken_ = true;
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    if (!notices_.empty()) {
        const bool sent = SendAll(notices_.data(), notices_.size(), deadline, timedOut);
        notices_.clear();
        if (!sent) {
            broken_ = true;
            return ERROR_DEVICE_NOT_CONNECTED;
        }
    }
    if (!SendAll(&header, sizeof(header), deadline, timedOut)) {
        if (timedOut) return ERROR_SEM_TIMEOUT;
        broken_ = true;
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    if (length > 0 && !SendAll(payload, length, deadline, timedOut)) {
        broken_ = true;
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    return ERROR_SUCCESS;
}

DWORD DeviceConnection::Receive(uint32_t sequence, UCHAR pipe, Clock::time_point deadline, BYTE* buffer,
                                ULONG capacity, uint8_t& type, ULONG& length, ULONG& value)
{
    for (;;) {
        switch (WaitReadable(deadline, pipe)) {
        case Wait::TimedOut: return ERROR_SEM_TIMEOUT;
        case Wait::Aborted: return ERROR_OPERATION_ABORTED;
        case Wait::Failed: return closed_ ? ERROR_INVALID_HANDLE : (broken_ = true, ERROR_DEVICE_NOT_CONNECTED);
        case Wait::Ready: break;
        }
        qvusbbus::MessageHeader header;
        if (!ReceiveAll(&header, sizeof(header)) || header.magic != qvusbbus::kMagic ||
            header.length > qvusbbus::kMaxPayload) {
            broken_ = true;
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        if (header.sequence != sequence) {
            // A late answer to a request that timed out or was aborted.
            if (!Discard(header.length)) {
                broken_ = true;
                return ERROR_DEVICE_NOT_CONNECTED;
            }
            continue;
        }
        ULONG take = std::min<ULONG>(header.length, capacity);
        if ((take > 0 && !ReceiveAll(buffer, take)) || !Discard(header.length - take)) {
            broken_ = true;
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        type = header.type;
        length = take;
        value = header.value;
        // More than was asked for is babble: the transfer fails.
        return header.length > capacity ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
    }
}

DWORD DeviceConnection::BulkOut(UCHAR pipe, const BYTE* data, ULONG length, ULONG timeoutMs, ULONG& accepted,
                                bool& stalled)
{
    accepted = 0;
    stalled = false;
    std::lock_guard<std::mutex> lock(transferMutex_);
    if (DWORD error = Usable()) return error;
    abortPipe_ = -1;
    Clock::time_point deadline = timeoutMs == 0 ? Clock::time_point::max() : RealDeadline(timeoutMs);
    // One message per transfer; only a transfer beyond the bus's message limit goes in parts.
    do {
        ULONG piece = std::min<ULONG>(length - accepted, qvusbbus::kMaxPayload);
        uint32_t sequence = nextSequence_++;
        DWORD error = Send(qvusbbus::kBulkOut, pipe, sequence, data + accepted, piece, 0, timeoutMs, deadline);
        if (error != ERROR_SUCCESS) return error;
        uint8_t type = 0;
        ULONG unused = 0, value = 0;
        error = Receive(sequence, pipe, deadline, nullptr, 0, type, unused, value);
        if (error == ERROR_SEM_TIMEOUT || error == ERROR_OPERATION_ABORTED)
            Send(qvusbbus::kAbortPipe, pipe, sequence, nullptr, 0, 0, 0, Clock::time_point::max());
        if (error != ERROR_SUCCESS) return error;
        if (type == qvusbbus::kStall) {
            stalled = true;
            return ERROR_GEN_FAILURE;
        }
        if (type != qvusbbus::kAck) return ERROR_GEN_FAILURE;
        accepted += std::min(value, piece);
        if (value < piece) break;
    } while (accepted < length);
    return ERROR_SUCCESS;
}

DWORD DeviceConnection::BulkIn(UCHAR pipe, BYTE* buffer, ULONG length, ULONG timeoutMs, ULONG& received,
                               bool& stalled)
{
    received = 0;
    stalled = false;
    std::lock_guard<std::mutex> lock(transferMutex_);
    if (DWORD error = Usable()) return error;
    abortPipe_ = -1;
    Clock::time_point deadline = timeoutMs == 0 ? Clock::time_point::max() : RealDeadline(timeoutMs);
    ULONG asked = std::min<ULONG>(length, qvusbbus::kMaxPayload);
    uint32_t sequence = nextSequence_++;
    DWORD error = Send(qvusbbus::kBulkInRequest, pipe, sequence, nullptr, 0, asked, timeoutMs, deadline);
    if (error != ERROR_SUCCESS) return error;
    uint8_t type = 0;
    ULONG value = 0;
    error = Receive(sequence, pipe, deadline, buffer, asked, type, received, value);
    if (error == ERROR_SEM_TIMEOUT || error == ERROR_OPERATION_ABORTED)
        Send(qvusbbus::kAbortPipe, pipe, sequence, nullptr, 0, 0, 0, Clock::time_point::max());
    if (error != ERROR_SUCCESS) return error;
    if (type == qvusbbus::kStall) {
        stalled = true;
        received = 0;
        return ERROR_GEN_FAILURE;
    }
    if (type != qvusbbus::kDataIn) {
        received = 0;
        return ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
}

DWORD DeviceConnection::Notify(uint8_t type, UCHAR pipe)
{
    if (DWORD error = Usable()) return error;
    // A request without an answer changes nothing the host can see before its next message, so
    // while no transfer is under way it waits to go out with that message (or at the close).
    // A transfer under way in another thread may be waiting for it: then it goes now.
    std::unique_lock<std::mutex> idle(transferMutex_, std::try_to_lock);
    if (!idle.owns_lock()) return Send(type, pipe, nextSequence_++, nullptr, 0, 0, 0, Clock::time_point::max());
    qvusbbus::MessageHeader header{qvusbbus::kMagic, type, pipe, 0, nextSequence_++, 0, 0, 0};
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (closed_) return ERROR_INVALID_HANDLE;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&header);
    notices_.insert(notices_.end(), bytes, bytes + sizeof(header));
    return ERROR_SUCCESS;
}

BOOL UsbDeviceFile::Read(LPVOID, DWORD, LPDWORD done, LPOVERLAPPED)
{
    if (done) *done = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL UsbDeviceFile::Write(LPCVOID, DWORD, LPDWORD done, LPOVERLAPPED)
{
    if (done) *done = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

}  // namespace qvplat::usb

namespace qvplat::usb {
namespace {

HANDLE OpenUsbDevice(const std::u16string& name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags)
{
    (void)access;
    (void)shareMode;
    (void)flags;
    if (creation != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    BusDevice device;
    if (!FindBusDevice(name, device)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<DeviceConnection> connection;
    if (DWORD error = DeviceConnection::Open(device, connection)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = NewHandle(std::make_shared<UsbDeviceFile>(std::move(connection)));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

const bool kOpenerRegistered = (RegisterDeviceOpener(u"\\\\?\\usb#", OpenUsbDevice), true);

}  // namespace
}  // namespace qvplat::usb
