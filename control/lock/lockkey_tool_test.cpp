// The installer's tool stores the package's key, which is the key the emulated printer holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "lock_key.h"
#include "qvemu/security_lock.h"
#include "sysroot_fixture.h"

namespace {

class LockKeyToolTest : public qvtest::SysRootTest {
protected:
    // Runs the tool through the shell. The quotes keep a path with spaces in one piece, and error
    // messages are discarded because refusals are expected. The result is the raw value of
    // std::system, so the tests only tell zero from non-zero.
    int Tool(const std::string& arguments)
    {
        return std::system(("\"" + qvtest::BinDir() + "/qv-lockkey\" " + arguments + " 2>/dev/null").c_str());
    }
};

TEST_F(LockKeyToolTest, InstallsThePackageKeyAndRemovesIt)
{
    ASSERT_EQ(Tool("--install \"" + qvtest::BinDir() + "/lockkey.hex\""), 0);
    BYTE key[16];
    ASSERT_TRUE(qvlock::ReadLockKey(key));
    const qvemu::LockKey printerKey = qvemu::DefaultLockKey();
    EXPECT_EQ(std::vector<BYTE>(key, key + 16), std::vector<BYTE>(printerKey.begin(), printerKey.end()));
    EXPECT_EQ(Tool("--remove"), 0);
    EXPECT_FALSE(qvlock::ReadLockKey(key));
}

TEST_F(LockKeyToolTest, RefusesADamagedKeyFile)
{
    const std::string path = root_.Path() + "/bad.hex";
    // The first text is too short, the second has the right 32 characters but starts with two that
    // are not hexadecimal digits, and the third has 34 digits.
    for (const char* text : {"0011", "zz112233445566778899AABBCCDDEEFF", "00112233445566778899AABBCCDDEEFF00"}) {
        SCOPED_TRACE(text);
        // The temporary stream is destroyed at the end of this statement, so the file is written
        // out and closed before the tool opens it.
        std::ofstream(path) << text;
        EXPECT_NE(Tool("--install \"" + path + "\""), 0);
        BYTE key[16];
        EXPECT_FALSE(qvlock::ReadLockKey(key));
    }
}

}  // namespace
