// The spooler's state that belongs to the system root, as Windows' belongs to the machine: the
// queue of every program's jobs, the turns of the ports and the change notices for the programs
// that watch. It lives in files of the root (".qv/spooler", for its owner alone), as Windows keeps
// its shadow files, under locks the system lets go of when a process dies:
// - the queue is one small file, read and rewritten whole under the queue's lock; a rewrite that
//   fails leaves it as it was and is the caller's error, and a file that cannot be read is never
//   taken for an empty queue;
// - each process that queued a job holds a lock on an owner file of its own for as long as it
//   lives: a job whose owner's lock is free is a dead program's, and the next look drops it. A
//   program that ends removes its file; a killed one's goes at the next look;
// - a port's turn is a lock on the port's file, held from the job's start on the port to its end.
//   Who takes it is settled under the queue's lock: the earliest queued job that waits for the
//   port and is not paused, nor its printer, so that no later job overtakes it and a paused one
//   lets those behind it go; the waiting jobs look again every few milliseconds. A job whose document ended waits
//   for the port from then on, as the spooler would hold it, though its program has yet to send
//   it (for a while at most: see kOnItsWayMs);
// - a process that watches for changes reads a FIFO of its own, which the others write to without
//   waiting; a watcher whose FIFO was full is marked, and reads afresh. Its reader also looks at
//   the queue every second, so that a dead program's job is told with nobody else looking. A
//   change is told under the queue's lock, as it is made, and a process tells its own change only
//   once it has told the notices of earlier ones waiting in its FIFO: no watcher hears a job's
//   changes out of their order, nor of a job after its deletion, however late it reads.
// The job's bytes stay in the process that wrote them, which also sends them to the port, and
// looks at the queue between pieces for a pause, a deletion or a restart: the root holds only what
// every program lists and controls.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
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

#include "qvplat/rootlog.h"
#include "qvplat/sysroot.h"
#include "qvutf16.h"
#include "spooler.h"

namespace qvspool {

namespace {

constexpr char kFolder[] = "/.qv/spooler";
constexpr char kHeader[] = "qvqueue 1";
// How often a job waiting for its port, or paused on it, looks again: the port's lock is polled,
// since a wait on it could not be interrupted for a job deleted or overtaken meanwhile.
constexpr auto kTurnPoll = std::chrono::milliseconds(10);
// How often a process that watches looks for jobs of programs that died, when nothing else
// made it look: a dead program's job is told to the watchers within this and one look.
constexpr int kDeadLookMs = 1000;
// How long a job whose document ended holds the later jobs of its port back while its program has
// not brought it to the port. A program sends its job once it has ended it, and the jobs print in
// the order they came, as the spooler would print the jobs it holds; but a program that ends a
// job and never sends it (stalled, or busy with something else) keeps the others from the port
// for this long only, not for good. A dead program's jobs leave the queue at the next look.
constexpr unsigned long long kOnItsWayMs = 10000;

// Milliseconds of the machine's monotonic clock: read alike by every process, whatever its time
// scale, so that one process's time stamp means the same to another.
unsigned long long MonotonicMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000 + static_cast<unsigned long long>(now.tv_nsec) / 1000000;
}

// Told by the path alone, not by QV_SYSROOT: a watcher's thread asks this for as long as the process
// lives, while a test may change the environment, which no thread may read meanwhile. A root set to
// that path by hand is held to the same checks.
bool IsDefaultRoot(const std::string& root) { return root == "/tmp/qv-sysroot-" + std::to_string(getuid()); }

// The root's spooler folder, for its owner alone: made when `make` holds; empty with errno set
// when it is not there, or when it or the default root belongs to someone else or is open to
// others' writes (a folder this user made before is closed to others first).
std::string Folder(const std::string& root, bool make = true)
{
    struct stat info;
    if (IsDefaultRoot(root) && lstat(root.c_str(), &info) == 0 &&
        (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 022) != 0)) {
        errno = EACCES;
        return {};
    }
    const std::string folder = root + kFolder;
    if (make) {
        std::error_code ignored;
        std::filesystem::create_directories(root, ignored);
        qvplat::MakeOwnFolder(root + "/.qv");
        mkdir(folder.c_str(), 0700);
    }
    if (lstat(folder.c_str(), &info) != 0) return {};
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        errno = EACCES;
        return {};
    }
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return {};
    return folder;
}

int OpenOwn(const std::string& path, int flags)
{
    return open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// An exclusive lock on `fd`, waited for; a signal meanwhile does not end the wait. False (errno
// set) when the system refuses it, which callers report: nobody goes on without the lock.
bool Lock(int fd)
{
    int locked;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return locked == 0;
}

// A process's own name in the root: its pid and a random part, so that a pid that comes round
// again names another owner. A child forked without a new program is a process of its own. Never
// destroyed: a watcher's thread still asks for it while the process ends.
std::string OwnToken()
{
    static std::mutex lock;
    static pid_t named = 0;
    static std::string& token = *new std::string;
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

// A token as OwnToken makes them: it names a file of the folder and nothing else.
bool ValidToken(const std::string& token)
{
    const size_t dot = token.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 10 || token.size() - dot - 1 != 16) return false;
    for (size_t i = 0; i < token.size(); ++i)
        if (i != dot && !(i < dot ? isdigit(static_cast<unsigned char>(token[i]))
                                  : isxdigit(static_cast<unsigned char>(token[i]))))
            return false;
    return true;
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

bool Number(const std::string& text, DWORD& out) { return DecimalNumber(text, out); }

// A port's name as a file name of the folder: letters and digits, anything else as %XXXX.
std::string PortKey(const std::u16string& port)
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
    return name;
}

bool ValidPortKey(const std::string& key)
{
    return std::all_of(key.begin(), key.end(), [](char c) { return isupper(c) || isdigit(c) || c == '%'; });
}

// ---- owners ------------------------------------------------------------------------------------

struct Owners {
    std::mutex lock;
    pid_t pid = 0;
    std::map<std::string, int> held;  // owner file -> this process's lock on it
};

Owners& TheOwners()
{
    static auto* owners = new Owners;
    return *owners;
}

// A program that ends takes its owner files with it; a killed one's go at the next look.
void RemoveOwnFiles()
{
    Owners& owners = TheOwners();
    std::lock_guard<std::mutex> guard(owners.lock);
    if (owners.pid != getpid()) return;
    for (const auto& [path, fd] : owners.held) unlink(path.c_str());
    owners.held.clear();
}

// This process's owner file in `folder`, taken on its first job there and held while it lives.
// Called under the queue's lock, so that nobody takes the file for a dead owner's before it is
// locked.
bool HoldOwnerFile(const std::string& folder)
{
    Owners& owners = TheOwners();
    std::lock_guard<std::mutex> guard(owners.lock);
    // The files a forked child inherited are its parent's owners, not its own.
    if (owners.pid != getpid()) {
        for (const auto& [path, fd] : owners.held) close(fd);
        owners.held.clear();
        if (owners.pid == 0) atexit(RemoveOwnFiles);
        owners.pid = getpid();
    }
    const std::string path = folder + "/owner." + OwnToken();
    if (owners.held.count(path) != 0) return true;
    const int fd = OpenOwn(path, O_RDWR | O_CREAT);
    if (fd < 0) return false;
    if (!Lock(fd)) {
        const int error = errno;
        close(fd);
        unlink(path.c_str());
        errno = error;
        return false;
    }
    owners.held[path] = fd;
    return true;
}

// Whether the process of `token` still lives: its owner file is locked. A dead owner's file goes.
// Called under the queue's lock.
bool OwnerAlive(const std::string& folder, const std::string& token)
{
    if (token == OwnToken()) return true;
    const std::string path = folder + "/owner." + token;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno != ENOENT;
    const bool dead = flock(fd, LOCK_SH | LOCK_NB) == 0;
    if (dead) unlink(path.c_str());
    close(fd);
    return !dead;
}

// Owner files of programs that died with no job left to show it.
void SweepOwners(const std::string& folder)
{
    std::error_code error;
    std::vector<std::string> tokens;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("owner.", 0) == 0) tokens.push_back(name.substr(6));
    }
    for (const std::string& token : tokens)
        if (ValidToken(token)) OwnerAlive(folder, token);
}

// ---- the queue file ------------------------------------------------------------------------

struct Queue {
    DWORD next = 1;
    std::vector<QueuedJob> jobs;
};

bool LongNumber(const std::string& text, unsigned long long& out)
{
    if (text.empty() || text.size() > 19) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

bool ParseJob(const std::string& line, QueuedJob& job)
{
    const std::vector<std::string> fields = Split(line, '\t');
    DWORD flags = 0;
    std::string printer, document;
    if (fields.size() < 7 || (fields.size() > 9 && fields.size() != 14) || fields[0] != "job" || !Number(fields[1], job.id) ||
        job.id == 0 || !ValidToken(fields[2]) || !Number(fields[3], job.status) || !Number(fields[4], flags) ||
        !Unescape(fields[5], printer) || !Unescape(fields[6], document))
        return false;
    if (fields.size() >= 8) {
        if (!ValidPortKey(fields[7])) return false;
        job.port = fields[7];
    }
    if (fields.size() >= 9 && !LongNumber(fields[8], job.endedAt)) return false;
    // What a program reads of the job beside its status.
    if (fields.size() >= 14 &&
        (!LongNumber(fields[9], job.submitted) || !LongNumber(fields[10], job.size) || !Number(fields[11], job.pages) ||
         !Number(fields[12], job.pagesPrinted) || !LongNumber(fields[13], job.startedAt)))
        return false;
    job.owner = fields[2];
    job.ended = (flags & 1) != 0;
    job.printed = (flags & 2) != 0;
    job.released = (flags & 4) != 0;
    job.printer = qv::Utf16FromUtf8(printer);
    job.document = qv::Utf16FromUtf8(document);
    return true;
}

// The queue from the text of its file; lines may end in CRLF, as an editor may have left them.
// Lines that do not read as a job (a file damaged from outside) are left out and `damaged` set,
// and ids go on above every id seen; a text without the queue's header is no queue
// (ERROR_INVALID_DATA), not an empty one.
DWORD ParseQueue(const std::string& text, Queue& queue, bool& damaged)
{
    queue = {};
    damaged = false;
    std::vector<std::string> lines = Split(text, '\n');
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lines.empty() || lines[0] != kHeader) return ERROR_INVALID_DATA;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        DWORD next = 0;
        if (line.rfind("next ", 0) == 0 && Number(line.substr(5), next)) {
            queue.next = std::max(queue.next, next);
            continue;
        }
        QueuedJob job;
        // The text's end leaves an empty last line; any other that is no job is damage.
        if (!ParseJob(line, job)) {
            damaged = damaged || !(line.empty() && i + 1 == lines.size());
            continue;
        }
        // One id, one job: a second line of an id is damage.
        if (std::any_of(queue.jobs.begin(), queue.jobs.end(), [&job](const QueuedJob& j) { return j.id == job.id; })) {
            damaged = true;
            continue;
        }
        if (job.id != 0xFFFFFFFFu) queue.next = std::max<DWORD>(queue.next, job.id + 1);
        queue.jobs.push_back(std::move(job));
    }
    if (queue.next == 0) queue.next = 1;
    return ERROR_SUCCESS;
}

std::string QueueText(const Queue& queue)
{
    std::string text = std::string(kHeader) + "\nnext " + std::to_string(queue.next) + "\n";
    for (const QueuedJob& job : queue.jobs) {
        const DWORD flags = (job.ended ? 1 : 0) | (job.printed ? 2 : 0) | (job.released ? 4 : 0);
        text += "job\t" + std::to_string(job.id) + "\t" + job.owner + "\t" + std::to_string(job.status) + "\t" +
                std::to_string(flags) + "\t" + Escape(qv::Utf8FromUtf16(job.printer)) + "\t" +
                Escape(qv::Utf8FromUtf16(job.document)) + "\t" + job.port + "\t" + std::to_string(job.endedAt) + "\t" +
                std::to_string(job.submitted) + "\t" + std::to_string(job.size) + "\t" + std::to_string(job.pages) +
                "\t" + std::to_string(job.pagesPrinted) + "\t" + std::to_string(job.startedAt) + "\n";
    }
    return text;
}

// Keeps a damaged queue file beside the queue under a name of its own ("queue.damaged.<n>"), for
// a person to look at; its place is then free for the queue read from it. False (errno set) when
// it cannot be kept: then nothing is written over it.
bool SetAside(const std::string& folder, bool headless)
{
    const std::string path = folder + "/queue";
    for (int n = 1; n < 1000; ++n) {
        const std::string kept = path + ".damaged." + std::to_string(n);
        if (qvplat::KeepAside(path, kept)) {
            qvplat::NoteRepair("The print queue " + path + " was damaged" +
                               (headless ? " (no queue header): it is kept as " + kept + " and an empty queue begun."
                                         : " (lines that are no job): it is kept as " + kept +
                                               " and the queue goes on with the jobs that could be read."));
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// The queue file's text; `exists` false for a queue never written. A folder in its place is
// there with no text (no queue). On failure errno tells why. With `kept`, a file read whole is
// left open there (else -1), with what fstat told of it in `keptInfo`.
DWORD ReadQueueFile(const std::string& folder, std::string& text, bool& exists, int* kept = nullptr,
                    struct stat* keptInfo = nullptr)
{
    text.clear();
    exists = false;
    if (kept != nullptr) *kept = -1;
    const int fd = open((folder + "/queue").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : qvplat::ErrorFromErrno(errno);
    exists = true;
    struct stat info {};
    const bool stated = fstat(fd, &info) == 0;
    if (stated && S_ISDIR(info.st_mode)) {
        // A folder in its place holds no jobs: read as an empty file, which is no queue.
        close(fd);
        return ERROR_SUCCESS;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int cause = errno;
            close(fd);
            errno = cause;
            return qvplat::ErrorFromErrno(cause);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    if (kept != nullptr && stated) {
        *kept = fd;
        *keptInfo = info;
    } else {
        close(fd);
    }
    return ERROR_SUCCESS;
}

// The queue as its file holds it. A root without a queue file has an empty queue; one whose file
// cannot be read has none, is not written over, and is named for the program whose step failed.
// A damaged file (a folder in its place too) is set aside and the queue goes on with the jobs
// read from it (none without its header), `repaired` set: the caller writes it. One that cannot
// be set aside is no queue either.
DWORD ReadQueue(const std::string& folder, Queue& queue, bool& repaired)
{
    repaired = false;
    queue = {};
    std::string text;
    bool exists = false;
    if (const DWORD read = ReadQueueFile(folder, text, exists); read != ERROR_SUCCESS) {
        qvplat::NoteUnusableRootFile(folder + "/queue", errno);
        return read;
    }
    if (!exists) return ERROR_SUCCESS;
    bool damaged = false;
    const DWORD error = ParseQueue(text, queue, damaged);
    if (error == ERROR_SUCCESS && !damaged) return ERROR_SUCCESS;
    if (!SetAside(folder, error != ERROR_SUCCESS))
        return qvplat::ErrorFromErrno(errno);
    repaired = true;
    return ERROR_SUCCESS;
}

DWORD WriteQueue(const std::string& folder, const Queue& queue)
{
    const std::string text = QueueText(queue);
    // Written beside and renamed over: a process killed mid-write, or a disk that fills, leaves
    // the queue as it was.
    const std::string fresh = folder + "/queue.new";
    unlink(fresh.c_str());
    const int fd = OpenOwn(fresh, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return qvplat::ErrorFromErrno(errno);
    size_t done = 0;
    int failure = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            failure = wrote < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && rename(fresh.c_str(), (folder + "/queue").c_str()) != 0) failure = errno;
    if (failure == 0) return ERROR_SUCCESS;
    unlink(fresh.c_str());
    return qvplat::ErrorFromErrno(failure);
}

// A printer pending deletion goes once its last job has: looked at without the queue's lock,
// which the look takes.
void LetPrinterGo(const std::string& root, const std::u16string& printer)
{
    if (root == qvplat::SysRoot()) DeleteIfPending(printer);
}

// The queue of `root` under its lock, for one look or change. The jobs of programs that died
// are dropped on the way, and told to watchers before the lock is let go.
class LockedQueue {
public:
    // A root whose spooler never queued a job (or that is gone) has no queue: none is made unless
    // `make` holds.
    explicit LockedQueue(const std::string& root, bool make = false) : root_(root)
    {
        folder_ = Folder(root, make);
        if (folder_.empty()) {
            if (make || errno != ENOENT) error_ = qvplat::ErrorFromErrno(errno);
            return;
        }
        fd_ = OpenOwn(folder_ + "/queue.lock", O_RDWR | (make ? O_CREAT : 0));
        if (fd_ < 0) {
            qvplat::NoteUnusableRootFile(folder_ + "/queue.lock", errno);
            if (make || errno != ENOENT) error_ = qvplat::ErrorFromErrno(errno);
            return;
        }
        if (!Lock(fd_)) {
            error_ = qvplat::ErrorFromErrno(errno);
            return;
        }
        bool repaired = false;
        error_ = ReadQueue(folder_, queue_, repaired);
        if (error_ != ERROR_SUCCESS) return;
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
        changed_ = repaired || !dropped_.empty();
    }
    ~LockedQueue()
    {
        if (fd_ < 0) return;
        if (Usable()) Commit();
        // A dead program's job is deleted, as Windows deletes the job of a client that went away.
        if (written_)
            for (const QueuedJob& job : dropped_)
                NotifyJobChange(root_, job.printer, PRINTER_CHANGE_DELETE_JOB,
                                JobFacts{job.id, job.document, ShownStatus(job) | JOB_STATUS_DELETED});
        close(fd_);
        if (written_)
            for (const QueuedJob& job : dropped_) LetPrinterGo(root_, job.printer);
    }
    LockedQueue(const LockedQueue&) = delete;
    LockedQueue& operator=(const LockedQueue&) = delete;

    // Whether the queue was read under its lock; Error() tells why not (ERROR_SUCCESS: the root
    // has no queue).
    bool Usable() const { return fd_ >= 0 && error_ == ERROR_SUCCESS; }
    DWORD Error() const { return error_; }
    const std::string& folder() const { return folder_; }
    Queue& queue() { return queue_; }
    void Changed() { changed_ = true; }
    // Writes the queue when it changed: ERROR_SUCCESS, or why it could not (then the file holds
    // the queue as it was).
    DWORD Commit()
    {
        if (!changed_) return ERROR_SUCCESS;
        const DWORD error = WriteQueue(folder_, queue_);
        changed_ = false;
        written_ = error == ERROR_SUCCESS;
        return error;
    }
    QueuedJob* Find(DWORD id)
    {
        for (QueuedJob& job : queue_.jobs)
            if (job.id == id) return &job;
        return nullptr;
    }

private:
    std::string root_, folder_;
    int fd_ = -1;
    DWORD error_ = ERROR_SUCCESS;
    Queue queue_;
    std::vector<QueuedJob> dropped_;
    bool changed_ = false;
    bool written_ = false;
};

// An id no job of `queue` has: the numbering goes round after 4294967295 and passes over ids
// still in use, and 0.
DWORD NewId(Queue& queue)
{
    for (size_t tries = 0; tries < queue.jobs.size() + 2; ++tries) {
        const DWORD id = queue.next++;
        if (queue.next == 0) queue.next = 1;
        if (id != 0 && std::none_of(queue.jobs.begin(), queue.jobs.end(), [id](const QueuedJob& j) { return j.id == id; }))
            return id;
    }
    return 0;
}

}  // namespace

unsigned long long QueueClockMs() { return MonotonicMs(); }

bool DecimalNumber(const std::string& text, DWORD& out)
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

DWORD ShownStatus(const QueuedJob& job)
{
    return job.status | (job.ended ? 0 : static_cast<DWORD>(JOB_STATUS_SPOOLING));
}

DWORD QueueAdd(const std::string& root, const std::u16string& printer, const std::u16string& document)
{
    LockedQueue locked(root, true);
    if (!locked.Usable()) {
        SetLastError(locked.Error() != ERROR_SUCCESS ? locked.Error() : ERROR_ACCESS_DENIED);
        return 0;
    }
    // The owner files of programs that died since the last job went.
    SweepOwners(locked.folder());
    if (!HoldOwnerFile(locked.folder())) {
        SetLastError(qvplat::ErrorFromErrno(errno));
        return 0;
    }
    Queue& queue = locked.queue();
    QueuedJob job;
    job.id = NewId(queue);
    job.printer = printer;
    job.document = document;
    job.owner = OwnToken();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    job.submitted = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    queue.jobs.push_back(job);
    locked.Changed();
    const DWORD error = locked.Commit();
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    NotifyJobChange(root, printer, PRINTER_CHANGE_ADD_JOB, JobFacts{job.id, document, JOB_STATUS_SPOOLING});
    return job.id;
}

DWORD QueueChange(const std::string& root, DWORD id, const std::function<bool(QueuedJob&)>& change, QueuedJob* after,
                  const JobTell& tell)
{
    QueuedJob changed;
    bool keep = true;
    {
        LockedQueue locked(root);
        if (!locked.Usable()) return locked.Error() != ERROR_SUCCESS ? locked.Error() : ERROR_INVALID_PARAMETER;
        QueuedJob* job = locked.Find(id);
        if (job == nullptr) return ERROR_INVALID_PARAMETER;
        keep = change(*job);
        // A job waits for its port from the end of its document (PortTurn::Take).
        if (job->ended && job->endedAt == 0) job->endedAt = MonotonicMs();
        changed = *job;
        if (after != nullptr) *after = changed;
        if (!keep) {
            std::vector<QueuedJob>& jobs = locked.queue().jobs;
            jobs.erase(jobs.begin() + (job - jobs.data()));
        }
        locked.Changed();
        const DWORD error = locked.Commit();
        if (error != ERROR_SUCCESS) return error;
        if (!tell) return ERROR_SUCCESS;
        tell(changed, keep);
    }
    if (!keep) LetPrinterGo(root, changed.printer);
    return ERROR_SUCCESS;
}

std::vector<QueuedJob> QueueJobs(const std::string& root, DWORD* error)
{
    LockedQueue locked(root);
    if (error != nullptr) *error = locked.Error();
    // A program killed with no job left shows itself only by its owner file: every look clears
    // those too, so that none outlives the root's last look (an uninstall's, a watcher's).
    if (locked.Usable()) SweepOwners(locked.folder());
    return locked.queue().jobs;
}

namespace {

// The queue file a process last read without the lock, held open with its jobs, so that the look
// before each piece of a job costs one stat while the queue stands still: no other file can take
// the held file's inode, and every change renames a new file over the queue's name, so the name
// leading to the held file means no change since (a size or time changed from outside means a
// fresh read).
struct QueueSeen {
    std::mutex lock;
    std::string path;
    int fd = -1;
    struct stat info {};
    Queue queue;
};

QueueSeen& LastQueueSeen()
{
    static QueueSeen& seen = *new QueueSeen;  // never destroyed: a job's thread may look while the process ends
    return seen;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

DWORD FindQueued(const Queue& queue, DWORD id, QueuedJob& job)
{
    for (const QueuedJob& queued : queue.jobs)
        if (queued.id == id) {
            job = queued;
            return ERROR_SUCCESS;
        }
    return ERROR_INVALID_PARAMETER;
}

}  // namespace

DWORD QueueJobNow(const std::string& root, DWORD id, QueuedJob& job)
{
    QueueSeen& seen = LastQueueSeen();
    std::lock_guard<std::mutex> guard(seen.lock);
    const std::string path = root + kFolder + "/queue";
    struct stat now {};
    if (seen.fd >= 0 && seen.path == path && lstat(path.c_str(), &now) == 0 && SameFile(now, seen.info))
        return FindQueued(seen.queue, id, job);
    if (seen.fd >= 0) close(seen.fd);
    seen.fd = -1;
    const std::string folder = Folder(root, false);
    if (folder.empty()) return errno == ENOENT ? DWORD{ERROR_INVALID_PARAMETER} : qvplat::ErrorFromErrno(errno);
    // Every change renames a whole file over the last: a reader without the lock sees the queue
    // before a change or after it, never half of it, and sees a change made before it opened.
    // A damaged file is set aside by the next look under the lock; until then it is unreadable.
    std::string text;
    Queue queue;
    bool exists = false, damaged = false;
    int kept = -1;
    DWORD error = ReadQueueFile(folder, text, exists, &kept, &now);
    if (error == ERROR_SUCCESS && exists) error = ParseQueue(text, queue, damaged);
    if (error == ERROR_SUCCESS && damaged) error = ERROR_INVALID_DATA;
    if (error != ERROR_SUCCESS || kept < 0) {
        if (kept >= 0) close(kept);
        if (error != ERROR_SUCCESS) return error;
        return FindQueued(queue, id, job);
    }
    seen.path = path;
    seen.fd = kept;
    seen.info = now;
    seen.queue = std::move(queue);
    return FindQueued(seen.queue, id, job);
}

// ---- port turns ------------------------------------------------------------------------------

namespace {

using PrinterTest = std::function<bool(const std::u16string& printer)>;

// Whether a job queued before `job` goes to its port first: one that waits for the same port, or
// one of a printer on that port (`onPort`) whose document ended less than kOnItsWayMs ago and
// whose program has yet to send it. A paused, deleted or printed job lets it go, and so does a job
// of a paused printer (`paused`); so does a dead program's, gone from the queue already.
bool EarlierWaiter(const std::vector<QueuedJob>& jobs, const QueuedJob& job, const PrinterTest& onPort,
                   const PrinterTest& paused)
{
    const unsigned long long now = MonotonicMs();
    for (const QueuedJob& other : jobs) {
        if (other.id == job.id) return false;
        if (other.printed || (other.status & (JOB_STATUS_PAUSED | JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0 ||
            paused(other.printer))
            continue;
        if (other.port == job.port) return true;
        // A time stamp ahead of the clock (a damaged file) holds nothing back.
        if (other.port.empty() && other.ended && other.endedAt <= now && now - other.endedAt < kOnItsWayMs &&
            onPort(other.printer))
            return true;
    }
    return false;
}

// The port's lock without waiting: true when taken; false while another job holds it, or with
// `error` set.
bool TryLock(int fd, DWORD& error)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) error = qvplat::ErrorFromErrno(errno);
    return false;
}

}  // namespace

PortTurn::~PortTurn() { Release(); }

void PortTurn::Release()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

DWORD PortTurn::Take(const std::string& root, const std::u16string& port, DWORD jobId)
{
    const std::string folder = Folder(root);
    if (folder.empty()) return qvplat::ErrorFromErrno(errno);
    const std::string key = PortKey(port);
    const int fd = OpenOwn(folder + "/port." + key, O_RDWR | O_CREAT);
    if (fd < 0) {
        qvplat::NoteUnusableRootFile(folder + "/port." + key, errno);
        return qvplat::ErrorFromErrno(errno);
    }
    // The printers found on the port, or not, while this job waits.
    std::map<std::u16string, bool> printers;
    const auto onPort = [&printers, &key](const std::u16string& printer) {
        auto known = printers.find(printer);
        if (known == printers.end()) {
            PrinterRecord record;
            known = printers.emplace(printer, LoadPrinter(printer, record) == ERROR_SUCCESS && PortKey(record.port) == key)
                        .first;
        }
        return known->second;
    };
    for (;;) {
        // The printers found paused, or not, in this look: a printer is paused and resumed while
        // its jobs wait.
        std::map<std::u16string, bool> pausedPrinters;
        const auto paused = [&pausedPrinters](const std::u16string& printer) {
            auto known = pausedPrinters.find(printer);
            if (known == pausedPrinters.end()) known = pausedPrinters.emplace(printer, PrinterPaused(printer)).first;
            return known->second;
        };
        DWORD error = ERROR_SUCCESS;
        bool taken = false;
        if (jobId == 0) {
            // A job the spooler does not queue takes the port whenever it is free. Nothing cancels
            // it, and it needs no limit of its own: the port's lock is held only by a job that is
            // sending, whose port monitor bounds every wait for the printer, and the system lets go
            // of it when its program ends, however that ends.
            taken = TryLock(fd, error);
        } else {
            LockedQueue locked(root, true);
            QueuedJob* job = locked.Usable() ? locked.Find(jobId) : nullptr;
            if (!locked.Usable()) {
                error = locked.Error();
            } else if (job == nullptr || (job->status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0) {
                error = ERROR_PRINT_CANCELLED;
            } else {
                if (job->port != key) {
                    job->port = key;
                    locked.Changed();
                }
                // The earliest job waiting for the port that is not paused, nor its printer, takes
                // it next.
                if ((job->status & JOB_STATUS_PAUSED) == 0 && !paused(job->printer) &&
                    !EarlierWaiter(locked.queue().jobs, *job, onPort, paused)) {
                    taken = TryLock(fd, error);
                    if (taken) {
                        job->status |= JOB_STATUS_PRINTING;
                        if (job->startedAt == 0) job->startedAt = MonotonicMs();
                        locked.Changed();
                    }
                }
                if (error == ERROR_SUCCESS) error = locked.Commit();
            }
        }
        if (error != ERROR_SUCCESS) {
            close(fd);
            return error;
        }
        if (taken) break;
        std::this_thread::sleep_for(kTurnPoll);
    }
    Release();
    fd_ = fd;
    return ERROR_SUCCESS;
}

// ---- change notices between processes --------------------------------------------------------

namespace {

// A notice longer than this would not reach a FIFO in one piece.
constexpr size_t kMostNotice = PIPE_BUF;

// What a process hears of a root: its FIFO, read by the listener's thread and, before this
// process tells its own change, by the thread that made it (TellInTurn), under `lock` either way,
// so that every notice is told once and in the order the changes were made.
struct Hearing {
    std::mutex lock;
    int fd = -1;
    std::string root, lost;
    std::function<void(const std::string& notice)> deliver;
    std::string pending;    // the start of a line not yet whole
    bool skipping = false;  // within a line too long to be a notice
};

struct Listeners {
    std::mutex lock;
    pid_t pid = 0;
    // root -> what this process hears of it (a forked child hears nothing yet)
    std::map<std::string, std::shared_ptr<Hearing>> hearings;
    std::vector<std::string> fifos;  // this process's, removed when it ends
};

Listeners& TheListeners()
{
    static auto* listeners = new Listeners;
    return *listeners;
}

void RemoveOwnFifos()
{
    Listeners& listeners = TheListeners();
    std::lock_guard<std::mutex> guard(listeners.lock);
    if (listeners.pid != getpid()) return;
    for (const std::string& path : listeners.fifos) unlink(path.c_str());
    listeners.fifos.clear();
}

// The mark that a watcher's FIFO was full and notices to it were lost.
std::string LostMark(const std::string& folder, const std::string& token) { return folder + "/lost." + token; }

// Tells every notice the FIFO holds now, one per line, with `hearing.lock` held. A line longer
// than any notice is none (it goes unread). A watcher that missed notices is told so where they
// were missed: after what the full FIFO held when the loss was found, before anything written
// into the room its reading made. False once the FIFO cannot be read.
bool TellWaiting(Hearing& hearing)
{
    if (hearing.fd < 0) return false;
    char buffer[4096];
    bool lost = false;
    size_t before = 0;  // bytes the FIFO held when the loss was found, still to be told
    for (;;) {
        if (!lost && unlink(hearing.lost.c_str()) == 0) {
            int held = 0;
            lost = true;
            before = ioctl(hearing.fd, FIONREAD, &held) == 0 && held > 0 ? static_cast<size_t>(held) : 0;
        }
        if (lost && before == 0) {
            hearing.deliver(kLostNotice);
            lost = false;
            continue;
        }
        const ssize_t got = read(hearing.fd, buffer, lost ? std::min(before, sizeof buffer) : sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got <= 0) return false;
        if (lost) before -= static_cast<size_t>(got);
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                if (!hearing.skipping) hearing.pending += buffer[i];
                if (hearing.pending.size() > kMostNotice) {
                    hearing.pending.clear();
                    hearing.skipping = true;
                }
                continue;
            }
            if (!hearing.skipping) hearing.deliver(hearing.pending);
            hearing.pending.clear();
            hearing.skipping = false;
        }
    }
    if (lost) hearing.deliver(kLostNotice);
    return true;
}

// Reads the FIFO of `hearing` until it ends.
void Listen(std::shared_ptr<Hearing> hearing)
{
    auto looked = std::chrono::steady_clock::now();
    for (;;) {
        pollfd wait = {hearing->fd, POLLIN, 0};
        const int ready = poll(&wait, 1, kDeadLookMs);
        if (ready < 0 && errno != EINTR) break;
        {
            std::lock_guard<std::mutex> guard(hearing->lock);
            if (!TellWaiting(*hearing)) break;
        }
        // Nobody else may be looking: the jobs of programs that died are told from here.
        const auto now = std::chrono::steady_clock::now();
        if (now - looked >= std::chrono::milliseconds(kDeadLookMs)) {
            looked = now;
            QueueJobs(hearing->root);
        }
    }
    std::lock_guard<std::mutex> guard(hearing->lock);
    close(hearing->fd);
    hearing->fd = -1;
}

}  // namespace

std::string EscapeField(const std::string& text) { return Escape(text); }
bool UnescapeField(const std::string& text, std::string& out) { return Unescape(text, out); }

void BroadcastNotice(const std::string& root, const std::string& notice)
{
    // A notice too long to reach a FIFO in one piece (a printer of long names and settings) goes as
    // the word that notices were missed, so that its watchers read afresh what it would have told.
    const std::string line = (notice.size() + 1 > kMostNotice ? std::string(kLostNotice) : notice) + "\n";
    const std::string folder = Folder(root, false);
    if (folder.empty()) return;
    const std::string own = OwnToken();
    std::error_code error;
    std::vector<std::string> tokens;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("watch.", 0) == 0 && name != "watch." + own) tokens.push_back(name.substr(6));
    }
    for (const std::string& token : tokens) {
        const std::string path = folder + "/watch." + token;
        // Only a FIFO of this user's: never a file, a link or a device.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            // Nobody reads a dead watcher's FIFO, and nothing else belongs here: it goes.
            if (errno == ENXIO || errno == ELOOP) {
                unlink(path.c_str());
                unlink(LostMark(folder, token).c_str());
            }
            continue;
        }
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_uid != geteuid()) {
            close(fd);
            continue;
        }
        ssize_t wrote;
        do {
            wrote = write(fd, line.data(), line.size());
        } while (wrote < 0 && errno == EINTR);
        close(fd);
        // A full FIFO: the watcher reads afresh what it missed.
        if (wrote < 0 && errno == EAGAIN && ValidToken(token)) {
            const int mark = OpenOwn(LostMark(folder, token), O_WRONLY | O_CREAT);
            if (mark >= 0) close(mark);
        }
    }
}

bool ListenForNotices(const std::string& root, std::function<void(const std::string& notice)> deliver)
{
    Listeners& listeners = TheListeners();
    std::lock_guard<std::mutex> guard(listeners.lock);
    if (listeners.pid != getpid()) {
        listeners.hearings.clear();
        listeners.fifos.clear();
        if (listeners.pid == 0) atexit(RemoveOwnFifos);
        listeners.pid = getpid();
    }
    if (listeners.hearings.count(root) != 0) return true;
    const std::string folder = Folder(root);
    if (folder.empty()) {
        SetLastError(qvplat::ErrorFromErrno(errno));
        return false;
    }
    const std::string path = folder + "/watch." + OwnToken();
    // Opened for reading and writing: the FIFO never reads as ended while nobody writes.
    const int fd = mkfifo(path.c_str(), 0600) == 0 || errno == EEXIST ? OpenOwn(path, O_RDWR | O_NONBLOCK) : -1;
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        SetLastError(qvplat::ErrorFromErrno(fd < 0 ? errno : EINVAL));
        if (fd >= 0) close(fd);
        return false;
    }
    auto hearing = std::make_shared<Hearing>();
    hearing->fd = fd;
    hearing->root = root;
    hearing->lost = LostMark(folder, OwnToken());
    hearing->deliver = std::move(deliver);
    try {
        std::thread(Listen, hearing).detach();
    } catch (const std::system_error&) {
        close(fd);
        unlink(path.c_str());
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    listeners.fifos.push_back(path);
    listeners.hearings[root] = std::move(hearing);
    return true;
}

void TellInTurn(const std::string& root, const std::function<void()>& tell)
{
    std::shared_ptr<Hearing> hearing;
    {
        Listeners& listeners = TheListeners();
        std::lock_guard<std::mutex> guard(listeners.lock);
        if (listeners.pid == getpid()) {
            auto it = listeners.hearings.find(root);
            if (it != listeners.hearings.end()) hearing = it->second;
        }
    }
    if (!hearing) return tell();
    std::lock_guard<std::mutex> guard(hearing->lock);
    TellWaiting(*hearing);
    tell();
}

}  // namespace qvspool
