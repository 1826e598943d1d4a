// The security lock's cipher and records, shared by both control libraries and the printer
// emulator, so that both sides of the handshake run the same code and the same published test
// vectors guard it.
//
// The handshake: the printer hands out a 16-byte challenge, which is a fresh answer key
// enciphered (64 cycles) with the lock key both sides hold. The host deciphers it and returns
// the password, padded to 16 bytes and enciphered (72 cycles) with that answer key, beside its
// length and checksum.
#pragma once

#include <cstddef>

#include "big_endian.h"
#include "printer_result.h"
#include "windows.h"

namespace qvlock {

constexpr DWORD kXteaDelta = 0x9E3779B9u;
constexpr unsigned kXteaPublishedCycles = 32;  // the cipher as published; the vectors use it
constexpr unsigned kChallengeCycles = 64;      // deciphering the printer's challenge
constexpr unsigned kAnswerCycles = 72;         // enciphering the password
constexpr unsigned kIdentificationCycles = 72; // deciphering the identification value

constexpr int kBlockLength = 8;
constexpr int kKeyLength = 16;
constexpr int kChallengeLength = 16;
constexpr int kAnswerRecordLength = 24;
constexpr int kPasswordMax = 8;

// Operations of the handshake.
constexpr int LockSetPassword = 0x20;
constexpr int LockDeletePassword = 0x21;
constexpr int LockUnlock = 0x22;
constexpr int LockLock = 0x23;
constexpr bool IsLockOperation(int operation) { return operation >= LockSetPassword && operation <= LockLock; }
// Every operation but locking proves the password and so needs a challenge.
constexpr bool NeedsChallenge(int operation) { return operation != LockLock; }

// AnswerRecord (24 bytes): operation (0 over the network), password length, checksum of the
// password big-endian, two zero bytes, the zero-padded password enciphered as two blocks.
constexpr int kAnswerOperation = 0;
constexpr int kAnswerLength = 1;
constexpr int kAnswerChecksum = 2;
constexpr int kAnswerCipherText = 8;
constexpr int kAnswerCipherLength = 16;

// The lock key is not part of any library: the installer writes it as a machine-wide value that
// every user may read, and each lock call reads it afresh.
constexpr const WCHAR* kLockKeyRegistryPath = u"Software\\Varnel Systems";
constexpr const WCHAR* kLockKeyValueName = u"SecurityLockKey";
// A lock call without a readable key sends nothing and says so with this code (a file the
// library needs is missing, as for firmware).
constexpr PrinterResultCode ResultLockKeyMissing = ResultFileError;

// ---- XTEA over words -------------------------------------------------------------------------

inline void XteaEncipherWords(DWORD value[2], const DWORD key[4], unsigned cycles)
{
    DWORD v0 = value[0], v1 = value[1], sum = 0;
    for (unsigned i = 0; i < cycles; ++i) {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += kXteaDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    value[0] = v0;
    value[1] = v1;
}

inline void XteaDecipherWords(DWORD value[2], const DWORD key[4], unsigned cycles)
{
    DWORD v0 = value[0], v1 = value[1], sum = kXteaDelta * cycles;
    for (unsigned i = 0; i < cycles; ++i) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kXteaDelta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    value[0] = v0;
    value[1] = v1;
}

// ---- XTEA over bytes: blocks and keys are read and written as little-endian words -------------

inline DWORD GetLE32(const BYTE* p)
{
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
inline void PutLE32(BYTE* p, DWORD v)
{
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
    p[3] = BYTE(v >> 24);
}

// Overwrites a secret in a way the compiler may not drop as a dead store.
inline void Wipe(void* data, size_t length)
{
    volatile BYTE* p = static_cast<volatile BYTE*>(data);
    while (length-- > 0) *p++ = 0;
}

inline void XteaBlock(BYTE block[kBlockLength], const BYTE key[kKeyLength], unsigned cycles, bool encipher)
{
    DWORD words[4];
    for (int i = 0; i < 4; ++i) words[i] = GetLE32(key + 4 * i);
    DWORD value[2] = {GetLE32(block), GetLE32(block + 4)};
    if (encipher)
        XteaEncipherWords(value, words, cycles);
    else
        XteaDecipherWords(value, words, cycles);
    PutLE32(block, value[0]);
    PutLE32(block + 4, value[1]);
    Wipe(words, sizeof(words));
    Wipe(value, sizeof(value));
}

// Both 8-byte halves of a 16-byte value.
inline void XteaPair(BYTE data[16], const BYTE key[kKeyLength], unsigned cycles, bool encipher)
{
    XteaBlock(data, key, cycles, encipher);
    XteaBlock(data + kBlockLength, key, cycles, encipher);
}

// ---- password checksum (Fletcher-style, sums folded every 360 bytes) ------------------------

inline DWORD PasswordChecksum(const BYTE* bytes, size_t length)
{
    DWORD s1 = 0xFFFF, s2 = 0xFFFF;
    while (length > 0) {
        size_t block = length < 360 ? length : 360;
        length -= block;
        while (block-- > 0) {
            s1 += *bytes++;
            s2 += s1;
        }
        s1 = (s1 & 0xFFFF) + (s1 >> 16);
        s2 = (s2 & 0xFFFF) + (s2 >> 16);
    }
    s1 = (s1 & 0xFFFF) + (s1 >> 16);
    s2 = (s2 & 0xFFFF) + (s2 >> 16);
    return (s2 << 16) | s1;
}

// ---- the records of the handshake -----------------------------------------------------------

// The answer key hidden in a challenge.
inline void AnswerKeyFromChallenge(const BYTE challenge[kChallengeLength], const BYTE lockKey[kKeyLength],
                                   BYTE answerKey[kKeyLength])
{
    for (int i = 0; i < kKeyLength; ++i) answerKey[i] = challenge[i];
    XteaPair(answerKey, lockKey, kChallengeCycles, false);
}

// The answer record of an operation; `operationByte` is the operation over USB and 0 over the
// network. Locking carries no password: the record is the operation byte and zeros.
inline void BuildAnswerRecord(BYTE operationByte, int operation, const BYTE* password, int length,
                              const BYTE answerKey[kKeyLength], BYTE record[kAnswerRecordLength])
{
    for (int i = 0; i < kAnswerRecordLength; ++i) record[i] = 0;
    record[kAnswerOperation] = operationByte;
    if (!NeedsChallenge(operation)) return;
    record[kAnswerLength] = BYTE(length);
    for (int i = 0; i < length; ++i) record[kAnswerCipherText + i] = password[i];
    PutBE32(record + kAnswerChecksum, PasswordChecksum(password, size_t(length)));
    if (length > 0) XteaPair(record + kAnswerCipherText, answerKey, kAnswerCycles, true);
}

// The key of the identification value: the low and the high byte of the caller's 16-bit value,
// each mixed with its position so that no two key words are equal.
inline void IdentificationKey(WORD value, BYTE key[kKeyLength])
{
    for (int i = 0; i < kKeyLength; ++i) key[i] = BYTE(((i & 1) ? value >> 8 : value) ^ (0x11 * (i >> 1)));
}

}  // namespace qvlock
