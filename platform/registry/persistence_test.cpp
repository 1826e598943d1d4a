// The registry shared by processes: what one process writes another reads, a writer killed at
// any moment leaves a readable store, concurrent writers lose nothing, a damaged store is
// restored from its last good state, or reported and left alone when none is kept.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvplat/registry.h"
#include "qvplat/rootlog.h"
#include "qvplat/sysroot.h"
#include "qvterminal.h"
#include "qvutf16.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

// Runs `body` in a child process; its answer becomes the exit status.
pid_t StartChild(const std::function<bool()>& body)
{
    pid_t pid = fork();
    if (pid == 0) _exit(body() ? 0 : 1);
    return pid;
}

bool ChildSucceeded(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SetDword(LPCWSTR path, LPCWSTR name, DWORD value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
        return false;
    LSTATUS status = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

LSTATUS GetDword(LPCWSTR path, LPCWSTR name, DWORD& value)
{
    DWORD size = sizeof(value);
    return RegGetValueW(HKEY_LOCAL_MACHINE, path, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class RegistryPersistenceTest : public qvtest::SysRootTest {};

TEST_F(RegistryPersistenceTest, ValuesSurviveTheProcessThatWroteThem)
{
    DWORD value = 0;
    // This process has read the store before the child changes it: it must see the change.
    ASSERT_EQ(GetDword(u"Software\\Vendor", u"NextPrinterID", value), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(ChildSucceeded(StartChild([] { return SetDword(u"Software\\Vendor", u"NextPrinterID", 42); })));
    ASSERT_EQ(GetDword(u"Software\\Vendor", u"NextPrinterID", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 42u);

    ASSERT_TRUE(ChildSucceeded(StartChild([] { return SetDword(u"Software\\Vendor", u"NextPrinterID", 43); })));
    EXPECT_TRUE(ChildSucceeded(StartChild([] {
        DWORD seen = 0;
        return GetDword(u"SOFTWARE\\VENDOR", u"nextprinterid", seen) == ERROR_SUCCESS && seen == 43;
    })));
}

// Each change another program makes is seen by this program's next read, however quickly the
// changes follow each other: the values keep the store's size, and come within one tick of the
// file times, so only the file's identity tells one store from the next.
TEST_F(RegistryPersistenceTest, EveryChangeOfAnotherProgramIsSeenByTheNextRead)
{
    constexpr DWORD kChanges = 200;
    ASSERT_TRUE(SetDword(u"Software\\Vendor", u"NextPrinterID", 100));
    int written[2], seen[2];
    ASSERT_EQ(pipe(written), 0);
    ASSERT_EQ(pipe(seen), 0);
    const pid_t writer = StartChild([&] {
        char sign = 0;
        for (DWORD value = 101; value < 101 + kChanges; ++value)
            if (!SetDword(u"Software\\Vendor", u"NextPrinterID", value) || write(written[1], "w", 1) != 1 ||
                read(seen[0], &sign, 1) != 1)
                return false;
        return true;
    });
    close(written[1]);
    close(seen[0]);
    DWORD value = 0;
    ASSERT_EQ(GetDword(u"Software\\Vendor", u"NextPrinterID", value), ERROR_SUCCESS);
    for (DWORD expected = 101; expected < 101 + kChanges; ++expected) {
        char sign = 0;
        ASSERT_EQ(read(written[0], &sign, 1), 1) << "the writer failed before change " << expected;
        ASSERT_EQ(GetDword(u"Software\\Vendor", u"NextPrinterID", value), ERROR_SUCCESS);
        ASSERT_EQ(value, expected);
        ASSERT_EQ(write(seen[1], "r", 1), 1);
    }
    close(written[0]);
    close(seen[1]);
    EXPECT_TRUE(ChildSucceeded(writer));
}

// The counter and the block of the last complete write; false while nothing was written.
bool ReadRecord(DWORD& counter, std::vector<BYTE>& block)
{
    BYTE record[4 + 4096];
    DWORD size = sizeof(record);
    LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Loop", u"Record", RRF_RT_REG_BINARY, nullptr,
                                  record, &size);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    EXPECT_EQ(status, ERROR_SUCCESS);
    if (status != ERROR_SUCCESS || size < 4) return false;
    memcpy(&counter, record, 4);
    block.assign(record + 4, record + size);
    return true;
}

TEST_F(RegistryPersistenceTest, KilledWriterLeavesOldOrNewState)
{
    // Each write stores a counter and a block whose length and content follow from it, so a
    // half-written state shows as a mismatch.
    auto expected = [](DWORD counter) { return std::vector<BYTE>(1 + counter % 4000, static_cast<BYTE>(counter)); };
    std::mt19937 random(12345);
    DWORD last = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        DWORD start = last + 1;
        pid_t child = StartChild([&] {
            HKEY key = nullptr;
            if (RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Loop", &key) != 0) return false;
            for (DWORD counter = start;; ++counter) {
                std::vector<BYTE> record(4);
                memcpy(record.data(), &counter, 4);
                std::vector<BYTE> block = expected(counter);
                record.insert(record.end(), block.begin(), block.end());
                if (RegSetValueExW(key, u"Record", 0, REG_BINARY, record.data(), static_cast<DWORD>(record.size())))
                    return false;
                HKEY sub = nullptr;  // key creation and deletion rewrite the store as well
                if (RegCreateKeyW(key, u"Sub", &sub) != 0 || RegCloseKey(sub) != 0 || RegDeleteKeyW(key, u"Sub") != 0)
                    return false;
            }
        });
        // Kill the writer at a random moment once it is under way.
        DWORD counter = 0;
        std::vector<BYTE> block;
        for (int wait = 0; wait < 10000 && !(ReadRecord(counter, block) && counter >= start); ++wait) usleep(1000);
        usleep(std::uniform_int_distribution<useconds_t>(0, 8000)(random));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before it was killed";

        ASSERT_TRUE(ReadRecord(counter, block));
        ASSERT_GE(counter, start);
        ASSERT_EQ(block, expected(counter));
        last = counter;
    }
}

TEST_F(RegistryPersistenceTest, ConcurrentWritersLoseNothing)
{
    constexpr int kWriters = 4;
    constexpr int kKeysEach = 12;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        children.push_back(StartChild([writer] {
            for (int i = 0; i < kKeysEach; ++i) {
                std::u16string name = u"W" + std::u16string(1, u'0' + writer) + u"_" + std::u16string(1, u'A' + i);
                // Every writer adds keys and values to the same key at once.
                if (!SetDword((u"Software\\Shared\\" + name).c_str(), u"Index", i) ||
                    !SetDword(u"Software\\Shared", name.c_str(), writer))
                    return false;
            }
            return true;
        }));
    }
    for (pid_t child : children) EXPECT_TRUE(ChildSucceeded(child));

    HKEY shared = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_READ, &shared), ERROR_SUCCESS);
    DWORD subKeys = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(shared);
    EXPECT_EQ(subKeys, static_cast<DWORD>(kWriters * kKeysEach));
    EXPECT_EQ(values, static_cast<DWORD>(kWriters * kKeysEach));
    DWORD index = 0;
    EXPECT_EQ(GetDword(u"Software\\Shared\\W3_L", u"Index", index), ERROR_SUCCESS);
    EXPECT_EQ(index, 11u);
}

// A program stopped (or slowed) while it changes the store holds the store's lock for as long as
// it stays so; the other programs' reads must not wait for it: they see the state before.
TEST_F(RegistryPersistenceTest, ReadsDoNotWaitForAWriterThatHoldsTheStore)
{
    ASSERT_TRUE(SetDword(u"Software\\Vendor", u"NextPrinterID", 7));
    // The holder is a process of its own: a lock inherited by the reader would be the reader's too.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int lock = open((qvplat::SysRootFile(".qv/registry") + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        if (lock < 0 || flock(lock, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char sign = 0;
    ASSERT_EQ(read(ready[0], &sign, 1), 1) << "the holder could not take the lock";
    close(ready[0]);
    const pid_t reader = StartChild([] {
        DWORD value = 0;
        HKEY vendor = nullptr;
        DWORD values = 0;
        const bool read = GetDword(u"Software\\Vendor", u"NextPrinterID", value) == ERROR_SUCCESS && value == 7 &&
                          RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, &vendor) == 0 &&
                          RegQueryInfoKeyW(vendor, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                           nullptr, nullptr, nullptr, nullptr) == 0 &&
                          values == 1;
        return read && RegCloseKey(vendor) == 0;
    });
    int status = 0;
    pid_t ended = 0;
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((ended = waitpid(reader, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < ceiling)
        usleep(10000);
    kill(holder, SIGKILL);  // lets a reader that waited for the lock end
    waitpid(holder, nullptr, 0);
    if (ended == 0) waitpid(reader, &status, 0);
    EXPECT_EQ(ended, reader) << "the read waited for the writer's lock";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A batch's changes reach the other programs whole when it is kept, and not at all when it is
// dropped or its program is killed before it ends; another program's change made meanwhile waits
// for its end and is kept beside it. Its own thread reads its changes.
TEST_F(RegistryPersistenceTest, ABatchReachesOtherProgramsWholeOrNotAtAll)
{
    ASSERT_TRUE(SetDword(u"Software\\Batch", u"Before", 1));
    for (const char* end : {"kept", "dropped", "killed"}) {
        SCOPED_TRACE(end);
        const std::string how = end;
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t child = StartChild([&] {
            qvplat::RegistryBatch batch;
            DWORD seen = 0;
            const bool made = SetDword(u"Software\\Batch\\Item", u"First", 1) &&
                              SetDword(u"Software\\Batch\\Item", u"Second", 2) &&
                              GetDword(u"Software\\Batch\\Item", u"Second", seen) == ERROR_SUCCESS && seen == 2;
            char sign = 0;
            if (write(ready[1], "x", 1) != 1 || read(go[0], &sign, 1) != 1) return false;
            return made && (how != "kept" || batch.Keep() == ERROR_SUCCESS);
        });
        close(ready[1]);
        close(go[0]);
        char sign = 0;
        ASSERT_EQ(read(ready[0], &sign, 1), 1);
        close(ready[0]);
        DWORD value = 0;
        EXPECT_EQ(GetDword(u"Software\\Batch\\Item", u"First", value), ERROR_FILE_NOT_FOUND);
        bool otherWritten = false;
        std::thread other([&] { otherWritten = SetDword(u"Software\\Batch", u"Other", 9); });
        if (how == "killed") {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        } else {
            EXPECT_EQ(write(go[1], "x", 1), 1);
            EXPECT_TRUE(ChildSucceeded(child));
        }
        close(go[1]);
        other.join();
        EXPECT_TRUE(otherWritten);
        EXPECT_EQ(GetDword(u"Software\\Batch", u"Other", value), ERROR_SUCCESS);
        EXPECT_EQ(GetDword(u"Software\\Batch", u"Before", value), ERROR_SUCCESS);
        for (LPCWSTR name : {u"First", u"Second"})
            EXPECT_EQ(GetDword(u"Software\\Batch\\Item", name, value),
                      how == "kept" ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Batch\\Item");
    }
}

// A damaged store with no earlier good state kept (a root of an older platform) cannot be
// restored: every call reports it, and nothing is written over it.
TEST_F(RegistryPersistenceTest, DamagedStoreWithoutAGoodStateIsReportedAndKept)
{
    ASSERT_TRUE(SetDword(u"Software\\Vendor", u"NextPrinterID", 5));
    const std::string store = qvplat::SysRootFile(".qv/registry");
    ASSERT_EQ(unlink((store + ".previous").c_str()), 0);
    const std::string good = ReadFile(store);
    ASSERT_FALSE(good.empty());
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;
    const Case cases[] = {
        {"one bit changed", flipped},
        {"cut short", good.substr(0, good.size() - 10)},
        {"empty", ""},
        {"foreign file", "[System]\nUserName=user\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(store, c.bytes);
        DWORD value = 0;
        EXPECT_EQ(GetDword(u"Software\\Vendor", u"NextPrinterID", value), ERROR_REGISTRY_CORRUPT);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\New", &key), ERROR_REGISTRY_CORRUPT);
        EXPECT_FALSE(SetDword(u"Software\\Vendor", u"NextPrinterID", 6));
        EXPECT_EQ(ReadFile(store), c.bytes) << "a damaged store is never overwritten";
    }
    // Nor is a lost one taken for a fresh, empty store.
    ASSERT_EQ(unlink(store.c_str()), 0);
    DWORD lost = 0;
    EXPECT_EQ(GetDword(u"Software\\Vendor", u"NextPrinterID", lost), ERROR_REGISTRY_CORRUPT);
    EXPECT_FALSE(SetDword(u"Software\\Vendor", u"NextPrinterID", 6));
    EXPECT_NE(access(store.c_str(), F_OK), 0);
    WriteFile(store, good);
    DWORD value = 0;
    EXPECT_EQ(GetDword(u"Software\\Vendor", u"NextPrinterID", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 5u);
}

// Each change keeps the state before it: a store damaged from outside (cut, overwritten, emptied,
// removed, a folder in its place) is restored from it by the next call of any program, the damaged file kept beside it
// for a person to look at, and that said once in the root's debug output.
TEST_F(RegistryPersistenceTest, ADamagedStoreIsRestoredFromItsLastGoodState)
{
    const std::string store = qvplat::SysRootFile(".qv/registry");
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool keptAside;
    };
    const Case cases[] = {
        {"cut to half", [&] { WriteFile(store, ReadFile(store).substr(0, ReadFile(store).size() / 2)); }, true},
        {"replaced by text", [&] { WriteFile(store, "[System]\nUserName=user\n"); }, true},
        {"emptied", [&] { WriteFile(store, ""); }, true},
        {"removed", [&] { ASSERT_EQ(unlink(store.c_str()), 0); }, false},
        {"a folder in its place",
         [&] {
             ASSERT_EQ(unlink(store.c_str()), 0);
             ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetDword(u"Software\\Vendor", u"NextPrinterID", 7));
        ASSERT_TRUE(SetDword(u"Software\\Vendor", u"NextPrinterID", 8));
        QvClearDebugOutput();
        c.damage();
        const std::string damaged = ReadFile(store);
        // Another program finds it first; this one, which had read the store, sees the same.
        EXPECT_TRUE(ChildSucceeded(StartChild([] {
            DWORD seen = 0;
            return GetDword(u"Software\\Vendor", u"NextPrinterID", seen) == ERROR_SUCCESS && seen == 7;
        })));
        DWORD value = 0;
        EXPECT_EQ(GetDword(u"Software\\Vendor", u"NextPrinterID", value), ERROR_SUCCESS);
        EXPECT_EQ(value, 7u);
        const std::string kept = store + ".damaged.1";
        EXPECT_EQ(access(kept.c_str(), F_OK) == 0, c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(ReadFile(kept), damaged);
        }
        const std::string said = qv::Utf8FromUtf16(QvDebugOutput());
        EXPECT_EQ(said.find("The registry " + store + (c.keptAside ? " was damaged" : " was missing") +
                            ": it is restored from its last good state"),
                  0u)
            << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;
        if (c.keptAside) {
            EXPECT_NE(said.find(kept), std::string::npos) << said;
        }
        std::error_code ignored;
        std::filesystem::remove(kept, ignored);
        // The restored store takes changes again.
        ASSERT_TRUE(SetDword(u"Software\\Vendor", u"NextPrinterID", 9));
        ASSERT_EQ(GetDword(u"Software\\Vendor", u"NextPrinterID", value), ERROR_SUCCESS);
        EXPECT_EQ(value, 9u);
    }
}

// A store file nested deeper than a registry can be (20,000 levels) is refused as damaged and
// left as it is: no process crashes on it, and nothing of it is lost by a later write.
TEST_F(RegistryPersistenceTest, TooDeepStoreIsRefusedAndKept)
{
    auto hexName = [](const std::string& name) {
        std::string hex;
        for (char c : name) {
            char pair[8];
            snprintf(pair, sizeof(pair), "%02x00", static_cast<unsigned char>(c));
            hex += pair;
        }
        return hex;
    };
    auto withChecksum = [](std::string body) {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (unsigned char c : body) hash = (hash ^ c) * 0x100000001b3ull;
        char end[32];
        snprintf(end, sizeof(end), "end %016llx\n", static_cast<unsigned long long>(hash));
        return body + end;
    };
    const size_t levels = 20000;
    std::string body = "QVREG 1\nnext " + std::to_string(levels + 2) + "\nK 1 1 0 " + hexName("MACHINE") + "\n";
    const std::string key = hexName("k");
    for (size_t depth = 2; depth <= levels + 1; ++depth)
        body += "K " + std::to_string(depth) + ' ' + std::to_string(depth) + " 0 " + key + '\n';
    const std::string deep = withChecksum(body);
    const std::string store = qvplat::SysRootFile(".qv/registry");
    WriteFile(store, deep);

    DWORD value = 0;
    EXPECT_EQ(GetDword(u"k", u"Anything", value), ERROR_REGISTRY_CORRUPT);
    EXPECT_FALSE(SetDword(u"Software\\Vendor", u"NextPrinterID", 6));
    EXPECT_TRUE(ChildSucceeded(StartChild([] { return !SetDword(u"Software\\Vendor", u"NextPrinterID", 7); })));
    EXPECT_EQ(ReadFile(store), deep);
}

// A lock file with a folder in its place (which no program can hold) fails every call without
// touching the store, and the failure names the file in the root's debug output, where the
// program whose step failed finds it.
TEST_F(RegistryPersistenceTest, AnUnusableLockFileIsNamed)
{
    ASSERT_TRUE(SetDword(u"Software\\Vendor", u"NextPrinterID", 5));
    const std::string store = qvplat::SysRootFile(".qv/registry");
    const std::string lock = store + ".lock";
    const std::string good = ReadFile(store);
    ASSERT_EQ(unlink(lock.c_str()), 0);
    ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
    QvClearDebugOutput();
    DWORD value = 0;
    EXPECT_NE(GetDword(u"Software\\Vendor", u"NextPrinterID", value), ERROR_SUCCESS);
    EXPECT_FALSE(SetDword(u"Software\\Vendor", u"NextPrinterID", 6));
    EXPECT_EQ(ReadFile(store), good);
    const std::string line = "The root's file " + lock + " cannot be used: a folder is in its place.";
    EXPECT_NE(qv::Utf8FromUtf16(QvDebugOutput()).find(line), std::string::npos) << qv::Utf8FromUtf16(QvDebugOutput());
    EXPECT_EQ(qvplat::LastUnusableRootFile(), line);
    ASSERT_EQ(rmdir(lock.c_str()), 0);
    ASSERT_TRUE(SetDword(u"Software\\Vendor", u"NextPrinterID", 6));
}

}  // namespace
