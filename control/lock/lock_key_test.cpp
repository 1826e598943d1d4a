// The lock key setting: read only when it is the 16-byte binary value the installer writes.
#include <gtest/gtest.h>

#include <vector>

#include "lock_key.h"
#include "qvplat/settings.h"
#include "sysroot_fixture.h"

namespace {

class LockKeyTest : public qvtest::SysRootTest {};

// Writes a value of any type and length straight to the registry, which WriteLockKey cannot do
// because it fixes both the type and the 16-byte length.
LSTATUS SetRaw(DWORD type, const std::vector<BYTE>& data)
{
    HKEY vendor = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, qvlock::kLockKeyRegistryPath, 0, nullptr, 0, KEY_WRITE,
                                     nullptr, &vendor, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(vendor, qvlock::kLockKeyValueName, 0, type, data.data(), DWORD(data.size()));
    RegCloseKey(vendor);
    return status;
}

TEST_F(LockKeyTest, WrittenKeyIsReadBackAndRemoved)
{
    BYTE key[16];
    EXPECT_FALSE(qvlock::ReadLockKey(key));
    const BYTE written[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
    ASSERT_EQ(qvlock::WriteLockKey(written), ERROR_SUCCESS);
    ASSERT_TRUE(qvlock::ReadLockKey(key));
    EXPECT_EQ(std::vector<BYTE>(key, key + 16), std::vector<BYTE>(written, written + 16));
    ASSERT_EQ(qvlock::DeleteLockKey(), ERROR_SUCCESS);
    EXPECT_FALSE(qvlock::ReadLockKey(key));
    // A second removal succeeds too, because DeleteLockKey turns ERROR_FILE_NOT_FOUND into
    // ERROR_SUCCESS.
    EXPECT_EQ(qvlock::DeleteLockKey(), ERROR_SUCCESS);
}

TEST_F(LockKeyTest, DamagedValuesCountAsNoKey)
{
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The cases fail at different checks in ReadLockKey: 17 bytes still fit its buffer and fail on
    // size, 4096 bytes make the query itself fail, and the REG_DWORD entry has the right length,
    // so its type alone rules it out.
    const Case kCases[] = {
        {"short", REG_BINARY, std::vector<BYTE>(15, 1)},
        {"long", REG_BINARY, std::vector<BYTE>(17, 1)},
        {"far too long", REG_BINARY, std::vector<BYTE>(4096, 1)},
        {"not binary", REG_DWORD, std::vector<BYTE>(16, 1)},
        {"empty", REG_BINARY, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetRaw(c.type, c.data), ERROR_SUCCESS);
        // Starts as zeros so that the last check can show that a refused value leaves the caller's
        // buffer untouched.
        BYTE key[16] = {};
        EXPECT_FALSE(qvlock::ReadLockKey(key));
        EXPECT_EQ(std::vector<BYTE>(key, key + 16), std::vector<BYTE>(16, 0));
    }
}

// The key is written before the Administrator setting is changed to 0; reading it must still work
// afterwards.
TEST_F(LockKeyTest, EveryUserMayReadIt)
{
    const BYTE written[16] = {7};
    ASSERT_EQ(qvlock::WriteLockKey(written), ERROR_SUCCESS);
    ASSERT_TRUE(qvplat::SetSystemSetting("Administrator", "0"));
    BYTE key[16];
    EXPECT_TRUE(qvlock::ReadLockKey(key));
    EXPECT_EQ(key[0], 7);
}

}  // namespace
