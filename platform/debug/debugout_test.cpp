// OutputDebugString writes to the root's debug log, never to the program's output.
#include <gtest/gtest.h>

#include "qvterminal.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

using DebugOutputTest = qvtest::SysRootTest;

TEST_F(DebugOutputTest, TextGoesToTheLogAsWritten)
{
    EXPECT_EQ(QvDebugOutput(), u"");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A marker that has to survive all three calls below, the null one included.
    SetLastError(1234);
    OutputDebugStringW(u"first\n");
    // Null returns before anything is logged, so the text expected below is just the two strings,
    // joined with nothing between them.
    OutputDebugStringW(nullptr);
    OutputDebugStringW(u"zweite Zeile: ä\n");
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(QvDebugOutput(), u"first\nzweite Zeile: ä\n");
}

}  // namespace
