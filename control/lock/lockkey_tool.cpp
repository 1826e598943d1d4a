// qv-lockkey: the installer's step that stores the security-lock key of the package on this
// machine, and removes it again.
//
//   qv-lockkey --install FILE   FILE holds the key as 32 hexadecimal digits
//   qv-lockkey --remove
// The key itself is never printed.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "lock_key.h"

namespace {

bool ReadKeyFile(const char* path, BYTE key[qvlock::kKeyLength])
{
    std::ifstream file(path);
    std::string text, word;
    while (file >> word) text += word;
    if (text.size() != 2 * qvlock::kKeyLength) return false;
    for (int i = 0; i < qvlock::kKeyLength; ++i) {
        unsigned value = 0;
        for (int j = 0; j < 2; ++j) {
            const char c = text[size_t(2 * i + j)];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + unsigned(digit);
        }
        key[i] = BYTE(value);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--install") == 0) {
        BYTE key[qvlock::kKeyLength];
        if (!ReadKeyFile(argv[2], key)) {
            std::fprintf(stderr, "qv-lockkey: %s does not hold a 16-byte key in hexadecimal\n", argv[2]);
            return 1;
        }
        const LSTATUS status = qvlock::WriteLockKey(key);
        qvlock::Wipe(key, sizeof key);
        if (status != ERROR_SUCCESS) {
            std::fprintf(stderr, "qv-lockkey: cannot store the key (error %ld)\n", long(status));
            return 1;
        }
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--remove") == 0) return qvlock::DeleteLockKey() == ERROR_SUCCESS ? 0 : 1;
    std::fprintf(stderr, "usage: qv-lockkey --install FILE | --remove\n");
    return 2;
}
