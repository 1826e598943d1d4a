// A registry store file as another process may have left it: the input is the file's body (its
// checksum line is added when the input has none, so that the body's form is what gets tested).
// The tree is read through the registry functions, then one key is written, as every process
// that changes a setting does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "qvplat/sysroot.h"

namespace {

// Keys and values a walk visits at most: enough for every seed, bounded for deep or wide trees.
constexpr int kWalkKeys = 2000;
constexpr size_t kWalkDepth = 600;

uint64_t Checksum(const std::string& bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a, the store's own
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string StoreFile(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    const size_t end = text.rfind("\nend ");
    if (end != std::string::npos && text.size() - end == 22 && text.back() == '\n') return text;
    if (!text.empty() && text.back() != '\n') text += '\n';
    char line[32];
    std::snprintf(line, sizeof(line), "end %016llx\n", static_cast<unsigned long long>(Checksum(text)));
    return text + line;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Replaces the store the way a writer does: new file renamed over the old one, generation bumped.
void PutStore(const std::string& text)
{
    const std::string path = qvplat::SysRootFile(".qv/registry");
    {
        std::ofstream out(path + ".fuzz", std::ios::binary | std::ios::trunc);
        out << text;
    }
    QV_FUZZ_EXPECT(std::rename((path + ".fuzz").c_str(), path.c_str()) == 0);
    const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QV_FUZZ_EXPECT(lock >= 0);
    uint64_t generation = 0;
    if (pread(lock, &generation, sizeof(generation), 0) != static_cast<ssize_t>(sizeof(generation))) generation = 0;
    ++generation;
    QV_FUZZ_EXPECT(pwrite(lock, &generation, sizeof(generation), 0) == static_cast<ssize_t>(sizeof(generation)));
    close(lock);
}

// Depth-first over keys and values, without recursion: a stored tree may be very deep.
void Walk(HKEY hive)
{
    std::vector<std::pair<HKEY, DWORD>> stack{{hive, 0}};
    int visited = 0;
    while (!stack.empty() && visited < kWalkKeys) {
        auto& [key, next] = stack.back();
        if (next == 0) {
            ++visited;
            for (DWORD index = 0;; ++index) {
                WCHAR name[16384];
                DWORD nameChars = 16384, type = 0;
                BYTE value[4096];
                DWORD valueSize = sizeof(value);
                const LSTATUS status = RegEnumValueW(key, index, name, &nameChars, nullptr, &type, value, &valueSize);
                if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) break;
            }
        }
        WCHAR name[256];
        DWORD nameChars = 256;
        HKEY child = nullptr;
        if (stack.size() < kWalkDepth &&
            RegEnumKeyExW(key, next++, name, &nameChars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            RegOpenKeyExW(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
            stack.emplace_back(child, 0);
            continue;
        }
        if (key != hive) RegCloseKey(key);
        stack.pop_back();
    }
    for (auto& [key, next] : stack)
        if (key != hive) RegCloseKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    // The store's folder comes with the first write.
    HKEY key = nullptr;
    QV_FUZZ_EXPECT(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                   nullptr) == ERROR_SUCCESS);
    RegCloseKey(key);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = StoreFile(data, size);
    PutStore(text);
    Walk(HKEY_LOCAL_MACHINE);
    Walk(HKEY_USERS);

    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QV Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                     &key, nullptr);
    if (status == ERROR_SUCCESS) {
        const DWORD value = 1;
        status = RegSetValueExW(key, u"Written", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        RegCloseKey(key);
    }
    // A store that cannot be read is reported and left as it was.
    if (status != ERROR_SUCCESS) QV_FUZZ_EXPECT(ReadWhole(qvplat::SysRootFile(".qv/registry")) == text);
    return 0;
}
