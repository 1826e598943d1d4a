// Named pipes over Unix-domain stream sockets in the system root, with Windows' semantics.
//
// All instances of a pipe name in one process share one listening socket ("endpoint") whose
// accept thread checks each client (remote flag, access list) and hands it to a listening
// instance, or answers busy. Every write is one frame (length + bytes), so message mode keeps
// message boundaries and a long message is read in parts with ERROR_MORE_DATA. Overlapped reads
// that cannot complete at once run on a thread of their own that CancelIo can stop.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "qvplat/boundary.h"
#include "qvplat/filelike.h"
#include "qvplat/guard.h"
#include "qvplat/pipes.h"
#include "qvplat/security.h"
#include "qvplat/sysroot.h"
#include "qvplat/text.h"
#include "qvutf16.h"

namespace qvplat {
namespace {

// The server reads this first word of a Hello and drops the connection without an answer when it
// differs, so both sides must hold the same value.
constexpr uint32_t kHelloMagic = 0x51565049;
constexpr uint32_t kHelloConnect = 1;
// A probe only asks whether an instance is listening and takes none. Serve treats every kind other
// than this one as a request to connect.
constexpr uint32_t kHelloProbe = 2;
// Travels in the 32-bit word that otherwise holds a frame's length, so a reader must test for it
// before it takes the word as a length.
constexpr uint32_t kDisconnectMarker = 0x80000001u;
// How long (real time) a peer may take over the opening handshake before it counts as gone.
constexpr int kHandshakeMilliseconds = 5000;
constexpr char16_t kPipePrefix[] = u"\\\\.\\pipe\\";

// Sent as raw memory, so client and server need the same layout: four 32-bit fields, 16 bytes, no
// padding. `remote` is what the client states about itself, while its account comes from the
// socket's peer credentials.
struct Hello {
    uint32_t magic;
    uint32_t kind;
    uint32_t remote;
    uint32_t access;
};
// `status` is a Windows error code. The type and timeout are filled in for refusals too, because
// WaitNamedPipeW takes the default timeout from a busy answer.
struct Welcome {
    uint32_t status;
    uint32_t pipeType;
    uint32_t defaultTimeout;
    uint32_t reserved;
};

// The first call reads the environment, where any value that starts with '1' counts as remote. A
// later SetPipeClientsRemote overwrites that.
std::atomic<int>& RemoteClients()
{
    static std::atomic<int> remote{[] {
        const char* value = getenv("QV_PIPE_REMOTE");
        return value != nullptr && value[0] == '1' ? 1 : 0;
    }()};
    return remote;
}

// "\\.\pipe\name" -> "name"; empty for anything else.
std::u16string PipeNameOf(LPCWSTR path)
{
    if (path == nullptr) return {};
    std::u16string text(path);
    std::replace(text.begin(), text.end(), u'/', u'\\');
    const std::u16string_view prefix(kPipePrefix);
    // The prefix has 9 characters, so "//./PIPE/a" (10) passes after the slashes are turned and
    // gives "a", while the bare prefix counts as no name and gives an empty string.
    if (text.size() <= prefix.size() || !qv::EqualsNoCase(std::u16string_view(text).substr(0, prefix.size()), prefix))
        return {};
    return text.substr(prefix.size());
}

// Socket file of a pipe name: the name is hashed, without case, so that any name fits the
// socket address.
std::string SocketPath(const std::u16string& name)
{
    // XOR, then multiply, wrapping modulo 2^64, once per UTF-16 unit. The path is all that links a
    // client to its server, so a change here cuts off processes that still run the earlier
    // calculation.
    uint64_t hash = 1469598103934665603ull;
    for (WCHAR c : name) {
        hash ^= LowerChar(c);
        hash *= 1099511628211ull;
    }
    // Needs 27 bytes: 10 for the directory part, 16 hex digits and the terminator.
    char file[40];
    std::snprintf(file, sizeof(file), ".qv/pipes/%016llx", static_cast<unsigned long long>(hash));
    return SysRootFile(file);
}

// The path must be shorter than sun_path, so that at least one of the zero bytes written first
// stays behind it as the terminator.
bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

// True also for a hang-up or a socket error, since poll counts those as events; the receive that
// follows then reports them. A signal restarts the wait with the full time, and 0 milliseconds
// only looks.
bool WaitReadable(int fd, int milliseconds)
{
    pollfd entry{fd, POLLIN, 0};
    int result;
    do {
        result = poll(&entry, 1, milliseconds);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

// Receives exactly `size` bytes; false on end of stream or error.
bool ReceiveAll(int fd, void* buffer, size_t size)
{
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        // MSG_WAITALL may still return early, for instance after a signal, so the loop goes on
        // from where the last call stopped.
        ssize_t got = recv(fd, bytes, size, MSG_WAITALL);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Sends header and data as one gathered stream. With a size of 0 the second part is left out, so
// `data` may be null. A vanished peer gives false, not SIGPIPE.
bool SendAll(int fd, const void* header, size_t headerSize, const void* data, size_t size)
{
    iovec parts[2] = {{const_cast<void*>(header), headerSize}, {const_cast<void*>(data), size}};
    int count = size > 0 ? 2 : 1;
    iovec* part = parts;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = part;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return false;
        // Step past what was sent. With a 4-byte header, 10 bytes of data and 6 sent, the header
        // uses up 4, and the data part then starts 2 bytes further on with 8 left.
        auto left = static_cast<size_t>(sent);
        while (count > 0 && left >= part->iov_len) {
            left -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + left;
            part->iov_len -= left;
        }
    }
    return true;
}

// A connected socket; closed when the last operation using it lets go, so that a descriptor is
// never reused under a read still in flight.
struct Socket {
    // Takes over the descriptor. Pass it on by shared_ptr or reference only: a copy would close
    // the same number twice.
    explicit Socket(int fd) : fd(fd) {}
    ~Socket() { close(fd); }
    int fd;
};

// `bytes` can be above zero in a failure: ERROR_MORE_DATA comes with the count already delivered.
struct Outcome {
    BOOL ok;
    DWORD error;
    DWORD bytes;
};

void Complete(LPOVERLAPPED overlapped, const Outcome& outcome)
{
    // Once the result is stored, its owner may see it (GetOverlappedResult), free the OVERLAPPED
    // and close the event: nothing of it is read after. A closed event's handle is never reused.
    const HANDLE event = overlapped->hEvent;
    // The count goes first and the status last, because GetOverlappedResult takes any status other
    // than STATUS_PENDING as leave to read the count.
    __atomic_store_n(&overlapped->InternalHigh, outcome.bytes, __ATOMIC_RELEASE);
    __atomic_store_n(&overlapped->Internal, outcome.ok ? 0 : outcome.error, __ATOMIC_RELEASE);
    if (event != nullptr) SetEvent(event);
}

// Must run before another thread can complete the operation, or it would overwrite a finished
// result with "pending". The event is reset so that a signal from earlier use does not end the
// next wait.
void StartOverlapped(LPOVERLAPPED overlapped)
{
    __atomic_store_n(&overlapped->Internal, STATUS_PENDING, __ATOMIC_RELEASE);
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent != nullptr) ResetEvent(overlapped->hEvent);
}

// The count is stored on failure as well, and the thread's last error is left alone on success.
BOOL Report(const Outcome& outcome, LPDWORD done)
{
    if (done != nullptr) *done = outcome.bytes;
    if (!outcome.ok) SetLastError(outcome.error);
    return outcome.ok;
}

class Endpoint;

// One end of a pipe: a server instance or a client handle.
class PipeEnd final : public FileLikeObject {
public:
    // A server instance is Listening from its creation, so a client may attach before
    // ConnectNamedPipe is called. After Disconnected, only ConnectNamedPipe makes it Listening
    // again. A client end is set to Connected when it is opened.
    enum class State { Listening, Connected, Disconnected, Closed };

    PipeEnd(bool server, DWORD pipeType, DWORD readMode) : server(server), pipeType(pipeType), readMode(readMode) {}

    DWORD FileType() const override { return FILE_TYPE_PIPE; }

    BOOL Read(LPVOID buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED overlapped) override
    {
        std::shared_ptr<Socket> socket;
        DWORD notConnected = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The copy keeps the descriptor open if Drop runs meanwhile; Drop's shutdown then ends
            // the read.
            socket = this->socket;
            if (!socket) notConnected = NotConnectedError();
        }
        if (overlapped == nullptr) {
            // A client waits for its service's answer, which may wait for a printer.
            if (!server) qvplat::guard::PrinterExchange("ReadFile on a pipe");
            if (!socket) return Report({FALSE, notConnected, 0}, done);
            return Report(ReadFrom(*socket, buffer, bytes), done);
        }
        StartOverlapped(overlapped);
        if (!socket) {
            Complete(overlapped, {FALSE, notConnected, 0});
            return Report({FALSE, notConnected, 0}, done);
        }
        // End of stream also counts as readable, so a peer already gone is reported here without
        // starting a thread.
        if (WaitReadable(socket->fd, 0)) {
            Outcome outcome = ReadFrom(*socket, buffer, bytes);
            Complete(overlapped, outcome);
            return Report(outcome, done);
        }
        int cancel = eventfd(0, EFD_CLOEXEC);
        if (cancel < 0) return Report({FALSE, ERROR_NOT_ENOUGH_MEMORY, 0}, done);
        {
            // Listed before the caller learns that the read is pending, so a CancelIo right after
            // the return finds it. The eventfd keeps its count, so a cancel that comes before the
            // thread polls is not lost.
            std::lock_guard<std::mutex> guard(lock);
            pendingCancels.push_back(cancel);
        }
        // The thread is detached and holds its own references to the end and the socket. The
        // buffer and the OVERLAPPED belong to the caller and must stay valid until Complete.
        auto self = std::static_pointer_cast<PipeEnd>(shared_from_this());
        std::thread([self, socket, cancel, buffer, bytes, overlapped] {
            pollfd entries[2] = {{socket->fd, POLLIN, 0}, {cancel, POLLIN, 0}};
            while (poll(entries, 2, -1) < 0 && errno == EINTR) {
            }
            // If both are ready the cancel wins and nothing is taken from the stream, so a later
            // read still finds the data.
            Outcome outcome = (entries[1].revents & POLLIN) != 0 ? Outcome{FALSE, ERROR_OPERATION_ABORTED, 0}
                                                                 : self->ReadFrom(*socket, buffer, bytes);
            {
                // Taken off the list before it is closed: CancelLocked writes to the listed
                // numbers under the same lock and could otherwise hit a descriptor that has been
                // reused.
                std::lock_guard<std::mutex> guard(self->lock);
                std::erase(self->pendingCancels, cancel);
            }
            close(cancel);
            Complete(overlapped, outcome);
        }).detach();
        if (done != nullptr) *done = 0;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    // Writes go out at once (socket buffers hold far more than one message), so an overlapped
    // write completes before WriteFile returns.
    BOOL Write(LPCVOID buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED overlapped) override
    {
        std::shared_ptr<Socket> socket;
        Outcome outcome{TRUE, 0, bytes};
        {
            std::lock_guard<std::mutex> guard(lock);
            socket = this->socket;
            if (!socket) outcome = {FALSE, NotConnectedError(), 0};
        }
        if (socket) {
            // One send may take several system calls. Without this lock the pieces of two writers
            // could mix, and the reader would take data bytes for a length.
            std::lock_guard<std::mutex> guard(writeLock);
            // A write of 0 bytes still sends its header, which the other side receives as an empty
            // message.
            const uint32_t header = bytes;
            // `sawDisconnect` is set by a read that met the marker, so until such a read has
            // happened a failed write reports ERROR_NO_DATA.
            if (!SendAll(socket->fd, &header, sizeof(header), buffer, bytes))
                outcome = {FALSE, static_cast<DWORD>(sawDisconnect ? ERROR_PIPE_NOT_CONNECTED : ERROR_NO_DATA), 0};
        }
        if (overlapped != nullptr) {
            StartOverlapped(overlapped);
            Complete(overlapped, outcome);
        }
        return Report(outcome, done);
    }

    void OnLastHandleClosed() override;

    // A client came: the instance is connected to it. With `lock` held.
    void AttachLocked(std::shared_ptr<Socket> connection, const Account& who, int pid)
    {
        {
            // Left-over bytes of the previous client's message would otherwise be counted against
            // the new stream. `readLock` is taken inside `lock` here, so code that holds
            // `readLock`, such as ReadFrom, must not take `lock`.
            std::lock_guard<std::mutex> reading(readLock);
            remaining = 0;
            sawDisconnect = false;
        }
        socket = std::move(connection);
        state = State::Connected;
        client = who;
        clientPid = pid;
        // An overlapped ConnectNamedPipe finishes here; a blocking one is woken by the notify
        // below.
        if (pendingConnect != nullptr) {
            Complete(pendingConnect, {TRUE, 0, 0});
            pendingConnect = nullptr;
        }
        changed.notify_all();
    }

    // Ends the connection and every operation waiting on it; `marker` tells the client that
    // the server disconnected rather than closed.
    void Drop(bool marker, State next)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (socket) {
            // Sent before the shutdown so that it is the last thing in the stream. It does not
            // wait, as `lock` is held; if the buffer is full the marker is lost and the client
            // sees a broken pipe instead.
            if (marker) {
                const uint32_t header = kDisconnectMarker;
                send(socket->fd, &header, sizeof(header), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            // Wakes reads blocked on this socket even though they hold their own references. The
            // reset alone would only let go of this one.
            shutdown(socket->fd, SHUT_RDWR);
            socket.reset();
        }
        CancelLocked();
        state = next;
        changed.notify_all();
    }

    // Call with `lock` held. The state stays as it is, so an instance whose overlapped connect was
    // cancelled goes on listening. Reads are only signalled: each completes, and leaves the list,
    // on its own thread.
    void CancelLocked()
    {
        if (pendingConnect != nullptr) {
            Complete(pendingConnect, {FALSE, ERROR_OPERATION_ABORTED, 0});
            pendingConnect = nullptr;
        }
        const uint64_t one = 1;
        for (int cancel : pendingCancels) (void)!write(cancel, &one, sizeof(one));
    }

    // Call with `lock` held, since it reads `state`.
    DWORD NotConnectedError() const
    {
        if (!server) return sawDisconnect ? ERROR_PIPE_NOT_CONNECTED : ERROR_BROKEN_PIPE;
        return state == State::Listening ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED;
    }

    const bool server;
    const DWORD pipeType;
    // Atomic because SetNamedPipeHandleState changes it without a lock while reads may be running.
    std::atomic<DWORD> readMode;
    // Guards the socket, the state, both pending members and the client's identity. Serve takes it
    // while holding the endpoint's lock, so never take the endpoint's lock inside it.
    std::mutex lock;
    std::condition_variable changed;
    std::shared_ptr<Socket> socket;
    State state = State::Listening;
    // The caller's OVERLAPPED, not owned; null except while an overlapped ConnectNamedPipe is
    // waiting.
    LPOVERLAPPED pendingConnect = nullptr;
    std::vector<int> pendingCancels;
    // Null for client ends. The endpoint points back with plain pointers, so the two do not keep
    // each other alive.
    std::shared_ptr<Endpoint> endpoint;
    Account client;
    int clientPid = 0;

private:
    Outcome ReadFrom(Socket& from, LPVOID buffer, DWORD bytes)
    {
        // Held for the whole read, so that a header and its bytes go to the same reader. A read
        // never crosses a frame, in byte mode either: a 10-byte frame read with 4-byte buffers
        // gives 4, 4 and 2. In message mode the first two also report ERROR_MORE_DATA.
        std::lock_guard<std::mutex> guard(readLock);
        while (remaining == 0) {
            uint32_t header = 0;
            if (!ReceiveAll(from.fd, &header, sizeof(header))) return {FALSE, EndOfStreamError(), 0};
            // The marker carries no data. The loop goes on to the end of stream that follows it,
            // where EndOfStreamError now answers ERROR_PIPE_NOT_CONNECTED.
            if (header == kDisconnectMarker) {
                sawDisconnect = true;
                continue;
            }
            // An empty message ends the read with success and 0 bytes instead of waiting for the
            // next frame.
            if (header == 0) return {TRUE, 0, 0};
            remaining = header;
        }
        const DWORD take = std::min<DWORD>(remaining, bytes);
        if (take > 0 && !ReceiveAll(from.fd, buffer, take)) return {FALSE, EndOfStreamError(), 0};
        remaining -= take;
        if (remaining > 0 && readMode.load() == PIPE_READMODE_MESSAGE) return {FALSE, ERROR_MORE_DATA, take};
        return {TRUE, 0, take};
    }

    DWORD EndOfStreamError() const { return sawDisconnect ? ERROR_PIPE_NOT_CONNECTED : ERROR_BROKEN_PIPE; }

    std::mutex readLock;
    std::mutex writeLock;
    uint32_t remaining = 0;
    // Written under `readLock` but read without it by Write and NotConnectedError, hence atomic.
    std::atomic<bool> sawDisconnect{false};
};

// The listening socket of one pipe name in this process and the instances behind it.
class Endpoint {
public:
    Endpoint(std::string path, int listenFd, DWORD maxInstances, DWORD pipeType, DWORD defaultTimeout,
             bool rejectRemote, AccessRecord access)
        : path(std::move(path)), listenFd(listenFd), wakeFd(eventfd(0, EFD_CLOEXEC)), maxInstances(maxInstances),
          pipeType(pipeType), defaultTimeout(defaultTimeout), rejectRemote(rejectRemote), access(std::move(access))
    {
        // Started in the body, when every member the thread uses has been built. From here the
        // endpoint owns `listenFd`, and Stop closes it.
        thread = std::thread([this] { Run(); });
    }

    // Must be called once before the last reference goes, as destroying a thread that was not
    // joined ends the process. Do not hold the endpoint's `lock` here: Serve may be waiting for
    // it, and the join would never return.
    void Stop()
    {
        const uint64_t one = 1;
        (void)!write(wakeFd, &one, sizeof(one));
        thread.join();
        close(listenFd);
        close(wakeFd);
        // The caller still holds EndpointsLock, so a new endpoint of the same name in this process
        // cannot have bound its file yet and lose it here.
        unlink(path.c_str());
    }

    const std::string path;
    const int listenFd;
    const int wakeFd;
    // This and the settings below come from the first instance and hold for the whole name;
    // instances created later do not change them.
    const DWORD maxInstances;
    const DWORD pipeType;
    const DWORD defaultTimeout;
    const bool rejectRemote;
    const AccessRecord access;
    std::mutex lock;
    // Guarded by `lock` and not owned. Each end removes itself in OnLastHandleClosed, and clients
    // go to the first listening one in order of creation.
    std::vector<PipeEnd*> instances;

private:
    // Clients are served one after another on this thread. The wake descriptor is looked at first,
    // so a stop wins over clients still in the queue.
    void Run()
    {
        for (;;) {
            pollfd entries[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(entries, 2, -1) < 0) continue;
            if ((entries[1].revents & POLLIN) != 0) return;
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) Serve(std::make_shared<Socket>(fd));
        }
    }

    // Holds the only reference until an instance takes it, so every return without attaching
    // closes the connection. Locks are taken in the order endpoint, then instance.
    void Serve(std::shared_ptr<Socket> connection)
    {
        Hello hello{};
        if (!WaitReadable(connection->fd, kHandshakeMilliseconds) ||
            !ReceiveAll(connection->fd, &hello, sizeof(hello)) || hello.magic != kHelloMagic)
            return;
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        getsockopt(connection->fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length);
        Account who = AccountOfProcess(credentials.pid);
        who.remote = hello.remote != 0;

        Welcome welcome{ERROR_SUCCESS, pipeType, defaultTimeout, 0};
        std::lock_guard<std::mutex> guard(lock);
        // A probe reserves nothing: another client may take the instance before the prober opens
        // the pipe, and that open then gets ERROR_PIPE_BUSY.
        if (hello.kind == kHelloProbe) {
            welcome.status = ERROR_PIPE_BUSY;
            for (PipeEnd* instance : instances) {
                std::lock_guard<std::mutex> instanceGuard(instance->lock);
                if (instance->state == PipeEnd::State::Listening) welcome.status = ERROR_SUCCESS;
            }
        } else if ((rejectRemote && who.remote) || !AccessGranted(access, who, hello.access)) {
            welcome.status = ERROR_ACCESS_DENIED;
        } else {
            // The instance is taken under its own lock, so that a close cannot come between.
            for (PipeEnd* instance : instances) {
                std::lock_guard<std::mutex> instanceGuard(instance->lock);
                if (instance->state != PipeEnd::State::Listening) continue;
                // The welcome goes out before the instance becomes Connected, or a server's write
                // could reach the client ahead of it. If sending fails the client is gone, and the
                // instance stays free for the next one.
                if (SendAll(connection->fd, &welcome, sizeof(welcome), nullptr, 0))
                    instance->AttachLocked(std::move(connection), who, credentials.pid);
                return;
            }
            welcome.status = ERROR_PIPE_BUSY;
        }
        SendAll(connection->fd, &welcome, sizeof(welcome), nullptr, 0);
    }

    std::thread thread;
};

std::mutex& EndpointsLock()
{
    // Never destroyed, so it stays usable for handles closed while the process's static objects
    // are being torn down.
    static auto* lock = new std::mutex;
    return *lock;
}

// Keyed by socket path; use only with EndpointsLock held. CreateNamedPipeW adds an entry with the
// first instance, and the close of the last one removes it.
std::map<std::string, std::shared_ptr<Endpoint>>& Endpoints()
{
    static auto* endpoints = new std::map<std::string, std::shared_ptr<Endpoint>>;
    return *endpoints;
}

void PipeEnd::OnLastHandleClosed()
{
    // Closed is set first, so that Serve passes over this instance while it is still in the list.
    // Drop also lets go of the instance's lock before the endpoint's is taken, which keeps the
    // lock order.
    Drop(false, State::Closed);
    if (!server || !endpoint) return;
    std::lock_guard<std::mutex> registry(EndpointsLock());
    bool empty;
    {
        std::lock_guard<std::mutex> guard(endpoint->lock);
        std::erase(endpoint->instances, this);
        empty = endpoint->instances.empty();
    }
    // Done after the endpoint's lock is released, because Stop joins a thread that may want it.
    // The member `endpoint` keeps the object alive once the map entry is gone.
    if (empty) {
        Endpoints().erase(endpoint->path);
        endpoint->Stop();
    }
    endpoint.reset();
}

// Opens a connection to the pipe's socket and makes the handshake. Returns the socket, or null
// with `error` set (ERROR_FILE_NOT_FOUND when no server has the name).
std::shared_ptr<Socket> Handshake(const std::string& path, uint32_t kind, DWORD access, Welcome& welcome,
                                  DWORD& error)
{
    sockaddr_un address;
    // Stands for every failure up to the answer, except running out of sockets: a path that does
    // not fit, nobody listening, or a server that closes or stays silent.
    error = ERROR_FILE_NOT_FOUND;
    if (!FillAddress(path, address)) return nullptr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    auto connection = std::make_shared<Socket>(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return nullptr;
    const Hello hello{kHelloMagic, kind, static_cast<uint32_t>(RemoteClients().load()), access};
    if (!SendAll(fd, &hello, sizeof(hello), nullptr, 0) || !WaitReadable(fd, kHandshakeMilliseconds) ||
        !ReceiveAll(fd, &welcome, sizeof(welcome)))
        return nullptr;
    // On a refusal `welcome` stays filled for the caller, and the connection closes as its last
    // reference goes.
    error = welcome.status;
    return welcome.status == ERROR_SUCCESS ? connection : nullptr;
}

HANDLE OpenPipeClient(const std::u16string& path, DWORD access, DWORD /*shareMode*/, DWORD /*creation*/,
                      DWORD /*flags*/)
{
    const std::u16string name = PipeNameOf(path.c_str());
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    Welcome welcome{};
    DWORD error = 0;
    std::shared_ptr<Socket> connection = Handshake(SocketPath(name), kHelloConnect, access, welcome, error);
    if (!connection) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // A client starts in byte mode even on a message pipe and must ask for message mode with
    // SetNamedPipeHandleState. Its fields are set without the lock because no handle refers to it
    // yet.
    auto end = std::make_shared<PipeEnd>(false, welcome.pipeType, PIPE_READMODE_BYTE);
    end->socket = std::move(connection);
    end->state = PipeEnd::State::Connected;
    HANDLE handle = NewHandle(end);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// The initializer runs for its side effect: it registers the opener for paths with the pipe prefix
// when the library's static objects are built.
const bool kOpenerRegistered = (RegisterDeviceOpener(kPipePrefix, OpenPipeClient), true);

// For calls that make sense only on the server's side: a client's handle gives null with
// ERROR_INVALID_FUNCTION.
std::shared_ptr<PipeEnd> ServerEnd(HANDLE pipe)
{
    std::shared_ptr<PipeEnd> end = LookupHandleAs<PipeEnd>(pipe);
    if (end && !end->server) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    return end;
}

// Also used for outcomes that are not failures but that Windows reports as FALSE, such as
// ERROR_IO_PENDING and ERROR_PIPE_CONNECTED.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Binds the socket of a new endpoint. A socket file that nobody answers on is left from a
// server that ended without closing: it is replaced.
int BindListener(const std::string& path, DWORD& error)
{
    sockaddr_un address;
    error = ERROR_INVALID_NAME;
    if (!FillAddress(path, address)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    error = ERROR_NOT_ENOUGH_MEMORY;
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno != EADDRINUSE) {
            close(fd);
            error = ErrorFromErrno(errno);
            return -1;
        }
        // The file alone does not tell a live server from a dead one, so try to connect. A live
        // server gets no hello from this probe and drops it.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool alive = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (probe >= 0) close(probe);
        // Another process serves this name; instances of one name stay in one process here.
        if (alive) {
            close(fd);
            error = ERROR_ACCESS_DENIED;
            return -1;
        }
        unlink(path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd);
            error = ErrorFromErrno(errno);
            return -1;
        }
    }
    if (listen(fd, 64) != 0) {
        close(fd);
        error = ErrorFromErrno(errno);
        return -1;
    }
    return fd;
}

}  // namespace

// Each handshake reads the flag afresh, so connections already open keep what they announced.
void SetPipeClientsRemote(bool remote) { RemoteClients() = remote ? 1 : 0; }

}  // namespace qvplat

using namespace qvplat;

QVAPI HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD /*outBufferSize*/,
                              DWORD /*inBufferSize*/, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES attributes)
try {
    const std::u16string pipeName = PipeNameOf(name);
    if (pipeName.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD pipeType = pipeMode & PIPE_TYPE_MESSAGE;
    const DWORD readMode = pipeMode & PIPE_READMODE_MESSAGE;
    // PIPE_ACCESS_DUPLEX is the inbound and outbound bits together, so one direction is enough to
    // pass. Reading by message needs a pipe that is written by message.
    if (maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES || (openMode & PIPE_ACCESS_DUPLEX) == 0 ||
        (readMode != 0 && pipeType == 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = SocketPath(pipeName);
    auto instance = std::make_shared<PipeEnd>(true, pipeType, readMode);
    // Held to the end, so that two creations cannot both bind the name, and the close of the last
    // instance cannot stop the endpoint between finding it here and joining it.
    std::lock_guard<std::mutex> registry(EndpointsLock());
    // The lookup inserts an empty entry for a new name, which is why a failed bind has to erase it
    // again.
    std::shared_ptr<Endpoint>& endpoint = Endpoints()[path];
    if (endpoint) {
        std::lock_guard<std::mutex> guard(endpoint->lock);
        DWORD error = ERROR_SUCCESS;
        if ((openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0) error = ERROR_ACCESS_DENIED;
        else if (endpoint->instances.size() >= endpoint->maxInstances) error = ERROR_PIPE_BUSY;
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    } else {
        DWORD error = 0;
        int fd = BindListener(path, error);
        if (fd < 0) {
            Endpoints().erase(path);
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        AccessRecord access = AccessRecordOf(attributes);
        access.creator = AccountSid(ThreadAccount().name);
        endpoint = std::make_shared<Endpoint>(path, fd, maxInstances, pipeType, defaultTimeOut,
                                              (pipeMode & PIPE_REJECT_REMOTE_CLIENTS) != 0, std::move(access));
    }
    instance->endpoint = endpoint;
    {
        std::lock_guard<std::mutex> guard(endpoint->lock);
        // From here the accept thread can hand a client to this instance.
        endpoint->instances.push_back(instance.get());
    }
    HANDLE handle = NewHandle(instance);
    SetLastError(ERROR_SUCCESS);
    return handle;
} catch (...) {
    return qvplat::Failed(INVALID_HANDLE_VALUE);
}

QVAPI BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped)
try {
    std::shared_ptr<PipeEnd> end = ServerEnd(pipe);
    if (!end) return FALSE;
    std::unique_lock<std::mutex> guard(end->lock);
    // A client that came before this call is reported as FALSE with ERROR_PIPE_CONNECTED; the
    // connection is usable.
    if (end->state == PipeEnd::State::Connected) return Fail(ERROR_PIPE_CONNECTED);
    if (end->pendingConnect != nullptr) return Fail(ERROR_INVALID_PARAMETER);
    end->state = PipeEnd::State::Listening;
    if (overlapped != nullptr) {
        // Still under `lock`, so no client can attach and complete the OVERLAPPED before it has
        // been marked pending.
        StartOverlapped(overlapped);
        end->pendingConnect = overlapped;
        return Fail(ERROR_IO_PENDING);
    }
    // The wait releases `lock`, which Serve needs to attach a client. A disconnect or close also
    // ends it; CancelIo does not, as it leaves the state alone.
    end->changed.wait(guard, [&] { return end->state != PipeEnd::State::Listening; });
    return end->state == PipeEnd::State::Connected ? TRUE : Fail(ERROR_OPERATION_ABORTED);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL DisconnectNamedPipe(HANDLE pipe)
{
    std::shared_ptr<PipeEnd> end = ServerEnd(pipe);
    if (!end) return FALSE;
    end->Drop(true, PipeEnd::State::Disconnected);
    return TRUE;
}

QVAPI BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut)
try {
    qvplat::guard::PrinterExchange("WaitNamedPipeW");
    const std::u16string pipeName = PipeNameOf(name);
    if (pipeName.empty()) return Fail(ERROR_INVALID_NAME);
    const std::string path = SocketPath(pipeName);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        Welcome welcome{};
        DWORD error = 0;
        // The probe's connection is closed at once; the caller still has to open the pipe.
        if (Handshake(path, kHelloProbe, 0, welcome, error)) return TRUE;
        // Only a busy pipe is worth waiting for; a name nobody serves fails at once.
        if (error != ERROR_PIPE_BUSY) return Fail(error);
        const DWORD limit = timeOut == NMPWAIT_USE_DEFAULT_WAIT ? welcome.defaultTimeout : timeOut;
        if (limit != NMPWAIT_WAIT_FOREVER && GetTickCount64() - start >= limit) return Fail(ERROR_SEM_TIMEOUT);
        Sleep(10);
    }
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD /*maxCollectionCount*/,
                                   LPDWORD /*collectDataTimeout*/)
{
    std::shared_ptr<PipeEnd> end = LookupHandleAs<PipeEnd>(pipe);
    if (!end) return FALSE;
    if (mode == nullptr) return TRUE;
    const DWORD readMode = *mode & PIPE_READMODE_MESSAGE;
    // Checked against the type this end was made with: the server's own, or the one its welcome
    // gave the client.
    if (readMode != 0 && end->pipeType == PIPE_TYPE_BYTE) return Fail(ERROR_INVALID_PARAMETER);
    end->readMode = readMode;
    return TRUE;
}

QVAPI BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId)
try {
    std::shared_ptr<PipeEnd> end = ServerEnd(pipe);
    if (!end) return FALSE;
    if (clientProcessId == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(end->lock);
    // Drop leaves the old client's process id and account in place, so this test is what keeps a
    // departed client from being reported.
    if (end->state != PipeEnd::State::Connected) return Fail(ERROR_PIPE_NOT_CONNECTED);
    *clientProcessId = static_cast<ULONG>(end->clientPid);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL ImpersonateNamedPipeClient(HANDLE pipe)
try {
    std::shared_ptr<PipeEnd> end = ServerEnd(pipe);
    if (!end) return FALSE;
    std::lock_guard<std::mutex> guard(end->lock);
    if (end->state != PipeEnd::State::Connected) return Fail(ERROR_CANNOT_IMPERSONATE);
    ImpersonateAccount(end->client);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait)
{
    if (overlapped == nullptr || transferred == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!LookupHandle(file)) return FALSE;
    // The acquire pairs with the release in Complete: once the status is no longer pending, the
    // count and the data read are visible. The loop checks again after each wake, as the event
    // alone does not prove completion.
    while (__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) == STATUS_PENDING) {
        if (!wait) return Fail(ERROR_IO_INCOMPLETE);
        if (overlapped->hEvent != nullptr) {
            if (WaitForSingleObject(overlapped->hEvent, INFINITE) == WAIT_FAILED) return FALSE;
        } else {
            Sleep(1);
        }
    }
    *transferred = static_cast<DWORD>(__atomic_load_n(&overlapped->InternalHigh, __ATOMIC_ACQUIRE));
    // The count has been handed out already, so a caller that gets ERROR_MORE_DATA knows how much
    // of the message it holds.
    const DWORD error = static_cast<DWORD>(overlapped->Internal);
    return error == 0 ? TRUE : Fail(error);
}

// Cancels every overlapped operation waiting on this end, whichever thread began it. Reads may
// finish after the return, so their buffers must live until the OVERLAPPED completes. Other kinds
// of handle get TRUE with nothing done.
QVAPI BOOL CancelIo(HANDLE file)
{
    std::shared_ptr<KernelObject> object = LookupHandle(file);
    if (!object) return FALSE;
    if (auto end = std::dynamic_pointer_cast<PipeEnd>(object)) {
        std::lock_guard<std::mutex> guard(end->lock);
        end->CancelLocked();
    }
    return TRUE;
}
