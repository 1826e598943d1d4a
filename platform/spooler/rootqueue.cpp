// The spooler's state that belongs to the system root, as Windows' belongs to the machine: the
// queue of every program's jobs, the turns of the ports and the change notices for the programs
// that watch. It lives in files of the root (".qv/spooler"), as Windows keeps its shadow files,
// under locks the system lets go of when a process dies:
// - the queue is one small file, read and rewritten whole under the queue's lock;
// - each process that queued a job holds a lock on an owner file of its own for as long as it
//   lives: a job whose owner's lock is free is a dead program's, and the next look drops it;
// - a port's turn is a lock on the port's file, held from the job's start on the port to its end;
// - a process that watches for changes reads a FIFO of its own, which the others write to.
// The job's bytes stay in the process that wrote them, which also sends them to the port: the
// root holds only what every program lists.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "qvplat/sysroot.h"
#include "qvutf16.h"
#include "spooler.h"

namespace qvspool {

namespace {

constexpr char kFolder[] = "/.qv/spooler";
constexpr char kHeader[] = "qvqueue 1";
// How often a job waiting for its port looks again: the port's lock is polled, since a wait on it
// could not be interrupted for a job deleted meanwhile.
constexpr auto kTurnPoll = std::chrono::milliseconds(10);

std::string Folder(const std::string& root)
{
    const std::string folder = root + kFolder;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

// A process's own name in the root: its pid and a random part, so that a pid that comes round
// again names another owner. A child forked without a new program is a process of its own.
std::string OwnToken()
{
    static std::mutex lock;
    static pid_t named = 0;
    static std::string token;
    std::lock_guard<std::mutex> guard(lock);
    if (named != getpid()) {
        named = getpid();
        std::random_device random;
        char text[48];
        std::snprintf(text, sizeof text, "%d.%08x%08x", static_cast<int>(named), random(), random());
        token = text;
    }
    return token;
}

// Text fields travel escaped: a tab, a line end or a percent sign never ends a field.
std::string Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r' || c == 0) {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool Unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

bool Number(const std::string& text, DWORD& out)
{
    if (text.empty() || text.size() > 10) return false;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFFFFFFull) return false;
    out = static_cast<DWORD>(value);
    return true;
}

// ---- owners ------------------------------------------------------------------------------------

struct Owners {
    std::mutex lock;
    pid_t pid = 0;
    std::map<std::string, int> held;  // root -> this process's owner file, locked
};

Owners& TheOwners()
{
    static auto* owners = new Owners;
    return *owners;
}

// This process's owner file in `root`, taken on its first job there and held while it lives.
bool HoldOwnerFile(const std::string& root)
{
    Owners& owners = TheOwners();
    std::lock_guard<std::mutex> guard(owners.lock);
    // The files a forked child inherited are its parent's owners, not its own.
    if (owners.pid != getpid()) {
        for (const auto& [path, fd] : owners.held) close(fd);
        owners.held.clear();
        owners.pid = getpid();
    }
    if (owners.held.count(root) != 0) return true;
    const std::string path = Folder(root) + "/owner." + OwnToken();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return false;
    }
    owners.held[root] = fd;
    return true;
}

// Whether the process of `token` still lives: its owner file is locked. A dead owner's file goes.
bool OwnerAlive(const std::string& folder, const std::string& token)
{
    if (token == OwnToken()) return true;
    const std::string path = folder + "/owner." + token;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool alive = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!alive) unlink(path.c_str());
    close(fd);
    return alive;
}

// ---- the queue file ------------------------------------------------------------------------

struct Queue {
    DWORD next = 1;
    std::vector<QueuedJob> jobs;
};

bool ParseJob(const std::string& line, QueuedJob& job)
{
    const std::vector<std::string> fields = Split(line, '\t');
    DWORD flags = 0;
    std::string printer, document;
    if (fields.size() != 7 || fields[0] != "job" || !Number(fields[1], job.id) || job.id == 0 ||
        !Number(fields[3], job.status) || !Number(fields[4], flags) || !Unescape(fields[5], printer) ||
        !Unescape(fields[6], document) || fields[2].empty())
        return false;
    job.owner = fields[2];
    job.ended = (flags & 1) != 0;
    job.printed = (flags & 2) != 0;
    job.released = (flags & 4) != 0;
    job.printer = qv::Utf16FromUtf8(printer);
    job.document = qv::Utf16FromUtf8(document);
    return true;
}

// The queue as the file holds it; lines that do not read as a job (a file damaged from outside)
// are left out, and ids go on above every id seen.
Queue ReadQueue(const std::string& folder)
{
    Queue queue;
    FILE* file = std::fopen((folder + "/queue").c_str(), "re");
    if (file == nullptr) return queue;
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    std::fclose(file);
    std::vector<std::string> lines = Split(text, '\n');
    if (lines.empty() || lines[0] != kHeader) return queue;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        DWORD next = 0;
        if (line.rfind("next ", 0) == 0 && Number(line.substr(5), next)) {
            queue.next = std::max(queue.next, next);
            continue;
        }
        QueuedJob job;
        if (!ParseJob(line, job)) continue;
        queue.next = std::max<DWORD>(queue.next, job.id + 1);
        queue.jobs.push_back(std::move(job));
    }
    if (queue.next == 0) queue.next = 1;
    return queue;
}

bool WriteQueue(const std::string& folder, const Queue& queue)
{
    std::string text = std::string(kHeader) + "\nnext " + std::to_string(queue.next) + "\n";
    for (const QueuedJob& job : queue.jobs) {
        const DWORD flags = (job.ended ? 1 : 0) | (job.printed ? 2 : 0) | (job.released ? 4 : 0);
        text += "job\t" + std::to_string(job.id) + "\t" + job.owner + "\t" + std::to_string(job.status) + "\t" +
                std::to_string(flags) + "\t" + Escape(qv::Utf8FromUtf16(job.printer)) + "\t" +
                Escape(qv::Utf8FromUtf16(job.document)) + "\n";
    }
    // Written beside and renamed over: a process killed mid-write leaves the queue as it was.
    const std::string fresh = folder + "/queue.new";
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    close(fd);
    return done == text.size() && rename(fresh.c_str(), (folder + "/queue").c_str()) == 0;
}

// The queue of `root` under its lock, for one look or change. The jobs of programs that died
// are dropped on the way, and told to watchers once the lock is let go.
class LockedQueue {
public:
    // A root whose spooler never queued a job (or that is gone) has no queue: none is made.
    explicit LockedQueue(const std::string& root) : root_(root), folder_(root + kFolder)
    {
        fd_ = open((folder_ + "/queue.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (fd_ < 0) return;
        queue_ = ReadQueue(folder_);
        std::map<std::string, bool> alive;
        for (auto it = queue_.jobs.begin(); it != queue_.jobs.end();) {
            auto known = alive.find(it->owner);
            if (known == alive.end()) known = alive.emplace(it->owner, OwnerAlive(folder_, it->owner)).first;
            if (known->second) {
                ++it;
                continue;
            }
            dropped_.push_back(*it);
            it = queue_.jobs.erase(it);
        }
        changed_ = !dropped_.empty();
    }
    ~LockedQueue()
    {
        if (fd_ < 0) return;
        if (changed_) WriteQueue(folder_, queue_);
        close(fd_);
        // A dead program's job is deleted, as Windows deletes the job of a client that went away.
        for (const QueuedJob& job : dropped_)
            NotifyJobChange(root_, job.printer, PRINTER_CHANGE_DELETE_JOB,
                            JobFacts{job.id, job.document, ShownStatus(job) | JOB_STATUS_DELETED});
    }
    LockedQueue(const LockedQueue&) = delete;
    LockedQueue& operator=(const LockedQueue&) = delete;

    bool Locked() const { return fd_ >= 0; }
    Queue& queue() { return queue_; }
    void Changed() { changed_ = true; }
    QueuedJob* Find(DWORD id)
    {
        for (QueuedJob& job : queue_.jobs)
            if (job.id == id) return &job;
        return nullptr;
    }

private:
    std::string root_, folder_;
    int fd_ = -1;
    Queue queue_;
    std::vector<QueuedJob> dropped_;
    bool changed_ = false;
};

}  // namespace

DWORD ShownStatus(const QueuedJob& job)
{
    return job.status | (job.ended ? 0 : static_cast<DWORD>(JOB_STATUS_SPOOLING));
}

DWORD QueueAdd(const std::string& root, const std::u16string& printer, const std::u16string& document)
{
    if (!HoldOwnerFile(root)) {
        SetLastError(qvplat::ErrorFromErrno(errno));
        return 0;
    }
    LockedQueue locked(root);
    if (!locked.Locked()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    Queue& queue = locked.queue();
    QueuedJob job;
    job.id = queue.next++;
    if (queue.next == 0) queue.next = 1;
    job.printer = printer;
    job.document = document;
    job.owner = OwnToken();
    queue.jobs.push_back(job);
    locked.Changed();
    return job.id;
}

bool QueueChange(const std::string& root, DWORD id, const std::function<bool(QueuedJob&)>& change, QueuedJob* after)
{
    LockedQueue locked(root);
    QueuedJob* job = locked.Find(id);
    if (job == nullptr) return false;
    const bool keep = change(*job);
    if (after != nullptr) *after = *job;
    if (!keep) {
        std::vector<QueuedJob>& jobs = locked.queue().jobs;
        jobs.erase(jobs.begin() + (job - jobs.data()));
    }
    locked.Changed();
    return true;
}

std::vector<QueuedJob> QueueJobs(const std::string& root)
{
    LockedQueue locked(root);
    return locked.queue().jobs;
}

// ---- port turns ------------------------------------------------------------------------------

PortTurn::~PortTurn()
{
    if (fd_ >= 0) close(fd_);
}

DWORD PortTurn::Take(const std::string& root, const std::u16string& port, const std::function<bool()>& stillWanted)
{
    std::string name;
    for (char16_t c : port) {
        const char16_t upper = qv::UpperChar(c);
        if ((upper >= u'A' && upper <= u'Z') || (upper >= u'0' && upper <= u'9')) {
            name += static_cast<char>(upper);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "%%%04X", static_cast<unsigned>(upper));
            name += code;
        }
    }
    const int fd = open((Folder(root) + "/port." + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return qvplat::ErrorFromErrno(errno);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const DWORD error = qvplat::ErrorFromErrno(errno);
            close(fd);
            return error;
        }
        if (!stillWanted()) {
            close(fd);
            return ERROR_PRINT_CANCELLED;
        }
        std::this_thread::sleep_for(kTurnPoll);
    }
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    return ERROR_SUCCESS;
}

// ---- change notices between processes --------------------------------------------------------

namespace {

// A notice longer than this would not reach a FIFO in one piece.
constexpr size_t kMostNotice = PIPE_BUF;

struct Listeners {
    std::mutex lock;
    pid_t pid = 0;
    std::map<std::string, bool> started;  // root -> listening (a forked child hears nothing yet)
};

Listeners& TheListeners()
{
    static auto* listeners = new Listeners;
    return *listeners;
}

}  // namespace

std::string EscapeField(const std::string& text) { return Escape(text); }
bool UnescapeField(const std::string& text, std::string& out) { return Unescape(text, out); }

void BroadcastNotice(const std::string& root, const std::string& notice)
{
    if (notice.size() + 1 > kMostNotice) return;
    const std::string line = notice + "\n";
    const std::string folder = root + kFolder;
    const std::string own = "watch." + OwnToken();
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("watch.", 0) != 0 || name == own) continue;
        // Nobody reads a dead watcher's FIFO: it goes.
        const int fd = open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENXIO || errno == ENOENT) unlink(it->path().c_str());
            continue;
        }
        ssize_t wrote;
        do {
            wrote = write(fd, line.data(), line.size());
        } while (wrote < 0 && errno == EINTR);
        close(fd);
    }
}

bool ListenForNotices(const std::string& root, std::function<void(const std::string& notice)> deliver)
{
    Listeners& listeners = TheListeners();
    std::lock_guard<std::mutex> guard(listeners.lock);
    if (listeners.pid != getpid()) {
        listeners.started.clear();
        listeners.pid = getpid();
    }
    if (listeners.started[root]) return true;
    const std::string path = Folder(root) + "/watch." + OwnToken();
    // Opened for reading and writing: the FIFO never reads as ended while nobody writes.
    const int fd = mkfifo(path.c_str(), 0600) == 0 || errno == EEXIST ? open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0) {
        SetLastError(qvplat::ErrorFromErrno(errno));
        return false;
    }
    try {
        std::thread([fd, deliver = std::move(deliver)] {
            std::string pending;
            char buffer[4096];
            for (;;) {
                const ssize_t got = read(fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                pending.append(buffer, static_cast<size_t>(got));
                for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    deliver(pending.substr(0, end));
                    pending.erase(0, end + 1);
                }
            }
            close(fd);
        }).detach();
    } catch (const std::system_error&) {
        close(fd);
        unlink(path.c_str());
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    listeners.started[root] = true;
    return true;
}

}  // namespace qvspool
