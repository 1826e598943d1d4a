// The cipher both sides of the handshake share: the published XTEA vectors, the byte order of
// blocks and keys, the cycle count, the checksum and the answer record.
#include <gtest/gtest.h>

#include <vector>

#include "lock_cipher.h"

namespace {

using qvlock::kXteaPublishedCycles;

// The words are kept as plain numbers, so this table says nothing about byte order;
// BlocksAndKeysAreLittleEndianWords checks that separately.
struct Vector {
    DWORD key[4];
    DWORD plain[2];
    DWORD cipher[2];
};
// Published XTEA vectors (words as the published hexadecimal reads them, 32 cycles).
const Vector kVectors[] = {
    {{0, 0, 0, 0}, {0x00000000, 0x00000000}, {0xDEE9D4D8, 0xF7131ED9}},
    {{0, 0, 0, 0}, {0x01020304, 0x05060708}, {0x065C1B89, 0x75C6A816}},
    {{0x01234567, 0x12345678, 0x23456789, 0x3456789A}, {0x00000000, 0x00000000}, {0x1FF9A026, 0x1AC64264}},
    {{0x01234567, 0x12345678, 0x23456789, 0x3456789A}, {0x01020304, 0x05060708}, {0x8C67155B, 0x2EF91EAD}},
};

// Enciphers and deciphers the same block in place, so the second half starts from the words the
// first half produced and has to lead back to the plain words.
TEST(LockCipher, PublishedVectorsBothWays)
{
    for (const Vector& v : kVectors) {
        DWORD block[2] = {v.plain[0], v.plain[1]};
        qvlock::XteaEncipherWords(block, v.key, kXteaPublishedCycles);
        EXPECT_EQ(block[0], v.cipher[0]);
        EXPECT_EQ(block[1], v.cipher[1]);
        qvlock::XteaDecipherWords(block, v.key, kXteaPublishedCycles);
        EXPECT_EQ(block[0], v.plain[0]);
        EXPECT_EQ(block[1], v.plain[1]);
    }
}

// Repeats the last vector through the byte interface. The key word 0x01234567 must lie in memory
// as 67 45 23 01, and the cipher word 0x8C67155B must come out as 5B 15 67 8C.
TEST(LockCipher, BlocksAndKeysAreLittleEndianWords)
{
    const Vector& v = kVectors[3];
    BYTE key[16], block[8];
    for (int i = 0; i < 4; ++i) qvlock::PutLE32(key + 4 * i, v.key[i]);
    qvlock::PutLE32(block, v.plain[0]);
    qvlock::PutLE32(block + 4, v.plain[1]);
    EXPECT_EQ(key[0], 0x67);  // the first key word is read from bytes 0 ... 3, lowest first
    qvlock::XteaBlock(block, key, kXteaPublishedCycles, true);
    const BYTE want[8] = {0x5B, 0x15, 0x67, 0x8C, 0xAD, 0x1E, 0xF9, 0x2E};
    EXPECT_EQ(std::vector<BYTE>(block, block + 8), std::vector<BYTE>(want, want + 8));
}

// A round trip alone would also pass if the cycle count were ignored, so the cipher texts of
// different counts are compared as well.
TEST(LockCipher, CycleCountIsHonouredAndInvertible)
{
    const BYTE key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};
    const BYTE plain[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    // Holds the cipher texts for 32, 64 and 72 cycles in that order, for the comparisons after the
    // loop.
    std::vector<std::vector<BYTE>> seen;
    for (unsigned cycles : {32u, 64u, 72u}) {
        SCOPED_TRACE(cycles);
        BYTE block[8];
        std::copy(plain, plain + 8, block);
        qvlock::XteaBlock(block, key, cycles, true);
        seen.emplace_back(block, block + 8);
        qvlock::XteaBlock(block, key, cycles, false);
        EXPECT_EQ(std::vector<BYTE>(block, block + 8), std::vector<BYTE>(plain, plain + 8));
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
}

// The checksum is two running sums modulo 65535, the second adding up the first after each byte.
// For "abc" the low half is 97 + 98 + 99 = 294 = 0x0126 and the high half is 97 + 195 + 294 = 586
// = 0x024A. With no bytes both halves stay at 0xFFFF.
TEST(LockCipher, PasswordChecksum)
{
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        DWORD want;
    };
    // A thousand bytes of FFh add up to 255000, which exceeds 65535 three times over and leaves
    // 58395 = 0xE41B, so this case fails if a carry is lost.
    std::vector<BYTE> ones(1000, 0xFF), counting(5000);
    // The cast wraps at 256, so the 5000 bytes run through 0 to 255 again and again.
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = BYTE(i);
    const Case kCases[] = {
        {"abc", {'a', 'b', 'c'}, 0x024A0126},
        {"nothing", {}, 0xFFFFFFFF},
        {"sums folded every 360 bytes", ones, 0x7887E41B},
        {"many blocks", counting, 0xDE769A65},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qvlock::PasswordChecksum(c.bytes.data(), c.bytes.size()), c.want);
    }
}

TEST(LockCipher, AnswerRecord)
{
    const BYTE lockKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const BYTE answerKey[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    // The printer hides its answer key in the challenge; the host recovers it.
    BYTE challenge[16];
    std::copy(answerKey, answerKey + 16, challenge);
    // This plays the printer's part: the answer key is enciphered under the lock key, and
    // AnswerKeyFromChallenge has to undo exactly that with the same cycle count.
    qvlock::XteaPair(challenge, lockKey, qvlock::kChallengeCycles, true);
    BYTE recovered[16];
    qvlock::AnswerKeyFromChallenge(challenge, lockKey, recovered);
    EXPECT_EQ(std::vector<BYTE>(recovered, recovered + 16), std::vector<BYTE>(answerKey, answerKey + 16));

    const BYTE password[] = {'s', 'e', 'c', 'r', 'e', 't'};
    BYTE record[24];
    qvlock::BuildAnswerRecord(0x22, qvlock::LockUnlock, password, 6, answerKey, record);
    EXPECT_EQ(record[0], 0x22);
    EXPECT_EQ(record[1], 6);
    EXPECT_EQ(GetBE32(record + 2), qvlock::PasswordChecksum(password, 6));
    // The OR is zero only when both bytes are zero.
    EXPECT_EQ(record[6] | record[7], 0);
    // Deciphers bytes 8 to 23 in place. The first eight bytes of the record are not enciphered,
    // which is why they could be compared directly.
    qvlock::XteaPair(record + 8, answerKey, qvlock::kAnswerCycles, false);
    // The initializer fills the other ten bytes with zeros, so the comparison covers the padding
    // as well as the six password characters.
    const BYTE padded[16] = {'s', 'e', 'c', 'r', 'e', 't'};
    EXPECT_EQ(std::vector<BYTE>(record + 8, record + 24), std::vector<BYTE>(padded, padded + 16));

    // An empty password: checksum of nothing and an area left as zeros.
    qvlock::BuildAnswerRecord(0, qvlock::LockSetPassword, nullptr, 0, answerKey, record);
    EXPECT_EQ(GetBE32(record + 2), 0xFFFFFFFFu);
    // Compared without deciphering first: with an empty password the area is not enciphered at
    // all.
    EXPECT_EQ(std::vector<BYTE>(record + 8, record + 24), std::vector<BYTE>(16, 0));

    // Locking: the operation byte and zeros.
    qvlock::BuildAnswerRecord(0x23, qvlock::LockLock, password, 6, answerKey, record);
    // The record still holds the 0xFFFFFFFF checksum of the call before, so this also shows that
    // old contents are cleared and that the password passed along leaves no trace.
    std::vector<BYTE> lockRecord(24, 0);
    lockRecord[0] = 0x23;
    EXPECT_EQ(std::vector<BYTE>(record, record + 24), lockRecord);
}

}  // namespace
