#include "store.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wctype.h>

#include <cstring>
#include <mutex>

#include "qvplat/registry.h"
#include "qvplat/rootlog.h"
#include "qvplat/sysroot.h"
#include "qvplat/threadown.h"

namespace qvreg {

RegKey* RegKey::FindSubkey(std::u16string_view name) const
{
    auto found = subkeys.find(FoldName(name));
    return found == subkeys.end() ? nullptr : found->second.get();
}

RegValue* RegKey::FindValue(std::u16string_view name)
{
    std::u16string folded = FoldName(name);
    for (RegValue& value : values)
        if (FoldName(value.name) == folded) return &value;
    return nullptr;
}

const RegValue* RegKey::FindValue(std::u16string_view name) const
{
    return const_cast<RegKey*>(this)->FindValue(name);
}

RegKey& RegTree::AddKey(RegKey& parent, std::u16string_view name)
{
    auto key = std::make_unique<RegKey>();
    key->name = name;
    key->id = nextId++;
    key->lastWrite = FileTimeNow();
    parent.lastWrite = key->lastWrite;
    RegKey& added = *key;
    parent.subkeys[FoldName(name)] = std::move(key);
    return added;
}

std::u16string FoldName(std::u16string_view name)
{
    // The C library's Unicode tables give the simple upper-case mapping Windows uses for names;
    // surrogate halves map to themselves.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::u16string folded(name);
    for (char16_t& c : folded) {
        if (c < 0x80) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
        } else if (utf8 != static_cast<locale_t>(0)) {
            wint_t upper = towupper_l(static_cast<wint_t>(c), utf8);
            if (upper <= 0xFFFF) c = static_cast<char16_t>(upper);
        }
    }
    return folded;
}

uint64_t FileTimeNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    constexpr uint64_t kEpochDifference = 11644473600ull;  // 1601-01-01 to 1970-01-01, seconds
    return (static_cast<uint64_t>(now.tv_sec) + kEpochDifference) * 10000000ull +
           static_cast<uint64_t>(now.tv_nsec) / 100;
}

// ---- file form ------------------------------------------------------------------------------
//
//   QVREG 1
//   next <next key id>
//   K <depth> <id> <last write> <name>       one line per key, depth first; hives have depth 1
//   V <type> <name> <data>                   the values of the key above, in their order
//   end <checksum of everything above>
//
// Names are UTF-16LE and data are raw bytes, both in hex ("-" when empty), so any name or value
// round-trips exactly. The checksum catches a damaged file that still looks well-formed.

namespace {

constexpr char kMagic[] = "QVREG 1\n";
constexpr char kHexDigits[] = "0123456789abcdef";

uint64_t Checksum(std::string_view bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

void AppendHex(std::string& out, const BYTE* bytes, size_t count)
{
    if (count == 0) {
        out += '-';
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 15];
    }
}

void AppendName(std::string& out, const std::u16string& name)
{
    std::vector<BYTE> bytes;
    for (char16_t c : name) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    AppendHex(out, bytes.data(), bytes.size());
}

void AppendKey(std::string& out, const RegKey& key, size_t depth)
{
    out += "K " + std::to_string(depth) + ' ' + std::to_string(key.id) + ' ' + std::to_string(key.lastWrite) + ' ';
    AppendName(out, key.name);
    out += '\n';
    for (const RegValue& value : key.values) {
        out += "V " + std::to_string(value.type) + ' ';
        AppendName(out, value.name);
        out += ' ';
        AppendHex(out, value.data.data(), value.data.size());
        out += '\n';
    }
}

int HexNibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ParseHex(std::string_view text, std::vector<BYTE>& bytes)
{
    bytes.clear();
    if (text == "-") return true;
    if (text.empty() || text.size() % 2 != 0) return false;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexNibble(text[i]);
        int low = HexNibble(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<BYTE>(high << 4 | low));
    }
    return true;
}

bool ParseName(std::string_view text, std::u16string& name)
{
    std::vector<BYTE> bytes;
    if (!ParseHex(text, bytes) || bytes.size() % 2 != 0) return false;
    name.clear();
    for (size_t i = 0; i < bytes.size(); i += 2) name += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    return true;
}

bool ParseNumber(std::string_view text, uint64_t& number)
{
    if (text.empty() || text.size() > 20) return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t next = number * 10 + static_cast<uint64_t>(c - '0');
        if (next / 10 != number) return false;
        number = next;
    }
    return true;
}

std::vector<std::string_view> SplitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos) return fields;
        start = space + 1;
    }
}

}  // namespace

std::string SerializeTree(const RegTree& tree)
{
    std::string out = kMagic;
    out += "next " + std::to_string(tree.nextId) + '\n';
    // Depth first without recursion, so no tree can exhaust the stack; the pending keys are
    // pushed in reverse so that they come out in their alphabetical order.
    std::vector<std::pair<const RegKey*, size_t>> pending;
    for (auto subkey = tree.root.subkeys.rbegin(); subkey != tree.root.subkeys.rend(); ++subkey)
        pending.emplace_back(subkey->second.get(), 1);
    while (!pending.empty()) {
        auto [key, depth] = pending.back();
        pending.pop_back();
        AppendKey(out, *key, depth);
        for (auto subkey = key->subkeys.rbegin(); subkey != key->subkeys.rend(); ++subkey)
            pending.emplace_back(subkey->second.get(), depth + 1);
    }
    char end[32];
    snprintf(end, sizeof(end), "end %016llx\n", static_cast<unsigned long long>(Checksum(out)));
    return out + end;
}

bool ParseTree(std::string_view text, RegTree& tree)
{
    tree = RegTree();
    if (text.substr(0, sizeof(kMagic) - 1) != kMagic) return false;
    size_t endLine = text.rfind("\nend ");
    if (endLine == std::string_view::npos || text.back() != '\n') return false;
    std::string_view body = text.substr(0, endLine + 1);
    char expected[32];
    snprintf(expected, sizeof(expected), "end %016llx\n", static_cast<unsigned long long>(Checksum(body)));
    if (text.substr(endLine + 1) != expected) return false;

    std::vector<RegKey*> path{&tree.root};  // path[d] is the latest key of depth d
    bool haveNext = false;
    size_t position = sizeof(kMagic) - 1;
    while (position < body.size()) {
        size_t newline = body.find('\n', position);
        std::vector<std::string_view> fields = SplitFields(body.substr(position, newline - position));
        position = newline + 1;
        if (fields[0] == "next" && fields.size() == 2 && !haveNext) {
            if (!ParseNumber(fields[1], tree.nextId)) return false;
            haveNext = true;
        } else if (fields[0] == "K" && fields.size() == 5 && haveNext) {
            uint64_t depth = 0;
            auto key = std::make_unique<RegKey>();
            if (!ParseNumber(fields[1], depth) || depth < 1 || depth > path.size() || depth > kMaxKeyDepth + 1 ||
                !ParseNumber(fields[2], key->id) || key->id == 0 || key->id >= tree.nextId ||
                !ParseNumber(fields[3], key->lastWrite) || !ParseName(fields[4], key->name) || key->name.empty())
                return false;
            RegKey& parent = *path[depth - 1];
            std::u16string folded = FoldName(key->name);
            if (parent.subkeys.count(folded) != 0) return false;
            path.resize(depth);
            path.push_back(key.get());
            parent.subkeys[folded] = std::move(key);
        } else if (fields[0] == "V" && fields.size() == 4 && path.size() > 1) {
            RegValue value;
            uint64_t type = 0;
            if (!ParseNumber(fields[1], type) || type > 0xFFFFFFFFull || !ParseName(fields[2], value.name) ||
                !ParseHex(fields[3], value.data))
                return false;
            value.type = static_cast<DWORD>(type);
            RegKey& owner = *path.back();
            if (owner.FindValue(value.name) != nullptr) return false;
            owner.values.push_back(std::move(value));
        } else {
            return false;
        }
    }
    return haveNext;
}

// ---- the shared file ------------------------------------------------------------------------

namespace {

// What identifies one version of the store file. The generation counter in the lock file is
// bumped by every writer, so a change is seen even when a new file happens to reuse the old
// one's inode, size and (coarse) modification time.
struct Stamp {
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    uint64_t generation = 0;

    bool operator==(const Stamp&) const = default;
};

std::mutex gStoreLock;
RegTree& gTree = *new RegTree;
Stamp& gStamp = *new Stamp;
bool gLoaded = false;
// The store file gTree was read from, kept open while gTree stands for it: no other file can take
// its inode meanwhile, so a path that still leads to it leads to the same store (every change puts
// a new file in place by a rename). -1 when gTree was not read from the file it stands for.
int gReadFd = -1;

void LetGoOfReadFile()
{
    if (gReadFd >= 0) close(gReadFd);
    gReadFd = -1;
}

// Keeps `fd`, the file gTree now stands for; closes it when one is kept already.
void HoldReadFile(int fd)
{
    if (gReadFd >= 0) {
        close(fd);
        return;
    }
    gReadFd = fd;
}

void StampFile(const struct stat& info, Stamp& stamp)
{
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

uint64_t ReadGeneration(int lockFd)
{
    uint64_t generation = 0;
    if (pread(lockFd, &generation, sizeof(generation), 0) != static_cast<ssize_t>(sizeof(generation))) return 0;
    return generation;
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, size_t size, std::string& bytes)
{
    bytes.resize(size);
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, bytes.data() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The lock file, opened for one operation and locked (`operation` LOCK_EX), or opened only for
// its generation counter (0). Opened afresh each time, so that a child process made by fork
// never shares the parent's lock.
class FileLock {
public:
    FileLock(const std::string& path, int operation)
    {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            qvplat::NoteUnusableRootFile(path, errno);
            return;
        }
        if (operation == 0) return;
        while (flock(fd_, operation) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

constexpr char kStoreName[] = ".qv/registry";

std::string StorePath() { return qvplat::SysRootFile(kStoreName); }

// The state before the last change, kept beside the store; a damaged store is restored from it.
std::string PreviousPath(const std::string& path) { return path + ".previous"; }

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Brings gTree up to date with the file. Called with the file lock held. A store gone while the
// state before its last change is kept, or once a change was written (the generation counts
// them), was lost, not never written: it is damaged.
LSTATUS Load(const std::string& path, int lockFd)
{
    Stamp stamp;
    stamp.path = path;
    stamp.generation = ReadGeneration(lockFd);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            qvplat::NoteUnusableRootFile(path, errno);
            return ERROR_REGISTRY_IO_FAILED;
        }
        if (stamp.generation != 0 || Exists(PreviousPath(path))) {
            gLoaded = false;
            return ERROR_REGISTRY_CORRUPT;
        }
        if (!(gLoaded && gStamp == stamp)) gTree = RegTree();  // a fresh root: empty registry
        LetGoOfReadFile();
        gStamp = stamp;
        gLoaded = true;
        return ERROR_SUCCESS;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        close(fd);
        return ERROR_REGISTRY_IO_FAILED;
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder in its place holds no registry: damaged, restored as a cut file is.
        close(fd);
        gLoaded = false;
        return ERROR_REGISTRY_CORRUPT;
    }
    StampFile(info, stamp);
    if (gLoaded && gStamp == stamp) {
        HoldReadFile(fd);
        return ERROR_SUCCESS;
    }
    gLoaded = false;
    LetGoOfReadFile();
    std::string text;
    bool read = ReadAll(fd, static_cast<size_t>(info.st_size), text);
    if (!read) {
        close(fd);
        return ERROR_REGISTRY_IO_FAILED;
    }
    if (!ParseTree(text, gTree)) {
        close(fd);
        gTree = RegTree();
        return ERROR_REGISTRY_CORRUPT;
    }
    gStamp = stamp;
    gLoaded = true;
    HoldReadFile(fd);
    return ERROR_SUCCESS;
}

// Whether gTree is the store's file as it stands, told by one look at the path: the file read is
// held open, so the same inode there is that file, unchanged unless written in place (which no
// writer does; a size or time changed from outside sends the read to the full load).
bool StillTheFileRead()
{
    // The root as named, not looked at: the store's path leading to the file read shows the root's
    // folders are there, as they were when it was read.
    if (!gLoaded || gReadFd < 0 || qvplat::SysRootName() + "/" + kStoreName != gStamp.path) return false;
    struct stat info {};
    if (stat(gStamp.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    Stamp now = gStamp;
    StampFile(info, now);
    return now == gStamp;
}

// Puts `text` in the store's place whole: written beside it, synced and renamed over it, the
// generation bumped. The store there before stays as the previous state when `keepPrevious`
// holds (it was read whole: no damaged file takes a good one's place). `info` receives the new
// file's.
bool Replace(const std::string& path, int lockFd, const std::string& text, bool keepPrevious, struct stat& info)
{
    std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = WriteAll(fd, text) && fsync(fd) == 0;
    written = written && fstat(fd, &info) == 0;
    close(fd);
    // The previous state is linked aside, then renamed into its place: a writer killed at any
    // step leaves a whole store and a whole previous state. A file system without links keeps
    // an older one.
    const std::string previous = PreviousPath(path), linked = previous + ".new";
    if (written && keepPrevious) {
        unlink(linked.c_str());
        if (link(path.c_str(), linked.c_str()) == 0) rename(linked.c_str(), previous.c_str());
    }
    uint64_t generation = ReadGeneration(lockFd) + 1;
    // The generation goes first: a writer killed between the two steps costs readers a
    // needless reload, never a missed change. The folder is not synced after the rename: a
    // power loss may then lose the last change, but the synced file leaves the old or the new
    // state, and every change pays one sync instead of two.
    if (!written || pwrite(lockFd, &generation, sizeof(generation), 0) != static_cast<ssize_t>(sizeof(generation)) ||
        rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

LSTATUS Save(const std::string& path, int lockFd)
{
    struct stat info {};
    LetGoOfReadFile();
    if (!Replace(path, lockFd, SerializeTree(gTree), true, info)) return ERROR_REGISTRY_IO_FAILED;
    gStamp = Stamp();
    gStamp.path = path;
    gStamp.generation = ReadGeneration(lockFd);
    StampFile(info, gStamp);
    return ERROR_SUCCESS;
}

// A damaged (or lost) store is put back as its previous state, the damaged file kept beside it
// for a person to look at ("registry.damaged.<n>"), and said once. Called with the exclusive
// lock held; ERROR_REGISTRY_CORRUPT when no whole previous state is kept, and then nothing is
// written over the store.
LSTATUS Restore(const std::string& path, int lockFd)
{
    const std::string previous = PreviousPath(path);
    std::string text;
    RegTree tree;
    const int fd = open(previous.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    const bool read = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      ReadAll(fd, static_cast<size_t>(info.st_size), text);
    if (fd >= 0) close(fd);
    if (!read || !ParseTree(text, tree)) return ERROR_REGISTRY_CORRUPT;
    std::string kept;
    if (Exists(path)) {
        for (int n = 1; kept.empty() && n < 1000; ++n) {
            const std::string name = path + ".damaged." + std::to_string(n);
            if (qvplat::KeepAside(path, name)) kept = name;
            else if (errno != EEXIST) break;
        }
        if (kept.empty()) return ERROR_REGISTRY_CORRUPT;
    }
    if (!Replace(path, lockFd, text, false, info)) return ERROR_REGISTRY_IO_FAILED;
    gLoaded = false;
    qvplat::NoteRepair("The registry " + path + (kept.empty() ? " was missing" : " was damaged") +
                       ": it is restored from its last good state (" + previous + ")" +
                       (kept.empty() ? "." : ", and the damaged file is kept as " + kept + "."));
    return Load(path, lockFd);
}

// Loads the store, under the lock `lock` holds or none, restoring a damaged one under an
// exclusive lock taken for it.
LSTATUS LoadOrRestore(const std::string& path, std::unique_ptr<FileLock>& lock)
{
    LSTATUS status = Load(path, lock->Fd());
    if (status != ERROR_REGISTRY_CORRUPT) return status;
    lock.reset();
    lock = std::make_unique<FileLock>(path + ".lock", LOCK_EX);
    if (lock->Fd() < 0) return ERROR_REGISTRY_IO_FAILED;
    // Another process may have restored it meanwhile.
    status = Load(path, lock->Fd());
    return status == ERROR_REGISTRY_CORRUPT ? Restore(path, lock->Fd()) : status;
}

// Opens the store's lock file (`how`: LOCK_EX, or 0 to read its generation counter unlocked) and
// brings the cached tree up to the file, restored where it is damaged.
LSTATUS LockAndLoad(const std::string& path, int how, std::unique_ptr<FileLock>& lock)
{
    lock = std::make_unique<FileLock>(path + ".lock", how);
    if (lock->Fd() < 0) return ERROR_REGISTRY_IO_FAILED;
    return LoadOrRestore(path, lock);
}

// The changes of one batch, on the thread that made them (see BeginBatch). The batch's own tree
// is a copy of the store taken under the exclusive lock at its first change, and the lock is held
// until the batch ends, so that no other program's change falls between the copy and its write.
// It ends without the process's store lock: another thread waiting for the file lock holds that.
struct Batch {
    int depth = 0;
    bool abandoned = false;
    std::string path;
    std::unique_ptr<FileLock> lock;
    std::unique_ptr<RegTree> tree;  // none until the first change
    bool changed = false;
};

Batch& ThisThreadBatch()
{
    QV_THREAD_OWN(Batch batch)
    return batch;
}

LSTATUS TakeBatchTree(Batch& batch)
{
    if (batch.tree != nullptr) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(gStoreLock);
    std::string path = StorePath();
    std::unique_ptr<FileLock> lock;
    LSTATUS status = LockAndLoad(path, LOCK_EX, lock);
    if (status != ERROR_SUCCESS) return status;
    auto tree = std::make_unique<RegTree>();
    if (!ParseTree(SerializeTree(gTree), *tree)) return ERROR_REGISTRY_CORRUPT;
    batch.path = std::move(path);
    batch.lock = std::move(lock);
    batch.tree = std::move(tree);
    return ERROR_SUCCESS;
}

}  // namespace

void BeginBatch()
{
    Batch& batch = ThisThreadBatch();
    if (batch.depth++ == 0) batch.abandoned = false;
}

LSTATUS EndBatch(bool keep)
{
    Batch& batch = ThisThreadBatch();
    if (batch.depth == 0) return ERROR_SUCCESS;
    if (!keep) batch.abandoned = true;
    if (--batch.depth > 0) return ERROR_SUCCESS;
    LSTATUS status = ERROR_SUCCESS;
    if (batch.changed && !batch.abandoned) {
        struct stat info {};
        if (!Replace(batch.path, batch.lock->Fd(), SerializeTree(*batch.tree), true, info))
            status = ERROR_REGISTRY_IO_FAILED;
    }
    // The process's copy of the store is found stale by the generation the write bumped.
    batch = Batch();
    return status;
}

// A read takes no lock: every change puts a whole new store in place by a rename, so a reader
// sees the state before it or after it, and a path still leading to the file last read shows no
// change since (one look, where a full load opens the lock file and the store). A lock taken for
// reads would let a program stopped (or slowed) inside a read hold back every change on the root,
// the service's own table among them, for as long as it stays stopped. A generation read on one
// side of a change and a file on the other only cost a reload; a file missing once a change was
// written sends the read to the exclusive lock, where the change has landed.
LSTATUS ReadStore(const std::function<LSTATUS(const RegTree&)>& read)
{
    // A batch's thread reads its own changes; until it makes one it reads as any other.
    if (const Batch& batch = ThisThreadBatch(); batch.tree != nullptr) return read(*batch.tree);
    std::lock_guard<std::mutex> guard(gStoreLock);
    if (StillTheFileRead()) return read(gTree);
    std::string path = StorePath();
    std::unique_ptr<FileLock> lock;
    LSTATUS status = LockAndLoad(path, 0, lock);
    if (status != ERROR_SUCCESS) return status;
    return read(gTree);
}

LSTATUS ChangeStore(const std::function<LSTATUS(RegTree&, bool& changed)>& change)
{
    if (Batch& batch = ThisThreadBatch(); batch.depth > 0) {
        LSTATUS status = TakeBatchTree(batch);
        if (status != ERROR_SUCCESS) return status;
        bool changed = false;
        status = change(*batch.tree, changed);
        batch.changed = batch.changed || changed;
        return status;
    }
    std::lock_guard<std::mutex> guard(gStoreLock);
    std::string path = StorePath();
    std::unique_ptr<FileLock> lock;
    LSTATUS status = LockAndLoad(path, LOCK_EX, lock);
    if (status != ERROR_SUCCESS) return status;
    bool changed = false;
    status = change(gTree, changed);
    if (changed && status == ERROR_SUCCESS) status = Save(path, lock->Fd());
    // Whatever did not reach the file must not linger in memory.
    if (changed && status != ERROR_SUCCESS) gLoaded = false;
    return status;
}

}  // namespace qvreg

namespace qvplat {

LSTATUS CheckRegistryStore(std::string& file)
{
    file = qvreg::StorePath();
    return qvreg::ReadStore([](const qvreg::RegTree&) { return ERROR_SUCCESS; });
}

RegistryBatch::RegistryBatch() { qvreg::BeginBatch(); }

RegistryBatch::~RegistryBatch()
{
    if (!ended_) qvreg::EndBatch(false);
}

LSTATUS RegistryBatch::Keep()
{
    if (ended_) return ERROR_SUCCESS;
    ended_ = true;
    return qvreg::EndBatch(true);
}

}  // namespace qvplat
