// The guard against printer exchanges on a thread that owns windows: each kind of exchange made
// there on purpose ends the test's process with the call and the window; the same calls on a
// thread without windows, or from the test's own code run on the window's thread, go through.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "qvplat/guard.h"
#include "qvui.h"
#include "sysroot_fixture.h"
#include "windows.h"
#include "winsock2.h"
#include "winusb.h"
#include "winuser.h"

namespace {

struct Exchange {
    const char* call;
    void (*make)();
};

void PrintTo(const Exchange& exchange, std::ostream* out) { *out << exchange.call; }

// Each on handles that name nothing: the guard comes before the call looks at them.
const Exchange kExchanges[] = {
    {"WinUsb_ReadPipe",
     [] {
         UCHAR buffer[64];
         ULONG done = 0;
         WinUsb_ReadPipe(nullptr, 0x81, buffer, sizeof buffer, &done, nullptr);
     }},
    {"WinUsb_WritePipe",
     [] {
         UCHAR buffer[64] = {};
         ULONG done = 0;
         WinUsb_WritePipe(nullptr, 0x02, buffer, sizeof buffer, &done, nullptr);
     }},
    {"send", [] { send(INVALID_SOCKET, "x", 1, 0); }},
    {"recv",
     [] {
         char buffer[8];
         recv(INVALID_SOCKET, buffer, sizeof buffer, 0);
     }},
    {"recvfrom",
     [] {
         char buffer[8];
         recvfrom(INVALID_SOCKET, buffer, sizeof buffer, 0, nullptr, nullptr);
     }},
    {"WaitNamedPipeW", [] { WaitNamedPipeW(u"\\\\.\\pipe\\qv-guard-none", 1); }},
};

// A window of the calling thread that has taken its messages, as a program's main window has.
HWND OwnAWindow()
{
    HWND window = CreateWindowExW(0, u"#32770", u"guarded", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    return window;
}

class GuardTest : public qvtest::SysRootTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(GuardTest, AnExchangeOnAWindowsThreadEndsTheTestWithItsCallAndWindow)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const Exchange& e = GetParam();
    EXPECT_DEATH(
        {
            OwnAWindow();
            e.make();
        },
        std::string("qv-guard: printer exchange on a window's thread: ") + e.call +
            " on the window \"guarded\" \\(class #32770\\)");
}

TEST_P(GuardTest, TheSameExchangeElsewhereGoesThrough)
{
    const Exchange& e = GetParam();
    ASSERT_TRUE(qvplat::guard::Armed());
    // A thread without windows: a worker the window hands the printer to.
    std::thread worker(e.make);
    worker.join();
    // The window's thread itself, while a test runs its own code there.
    std::thread owner([&] {
        HWND window = OwnAWindow();
        {
            const qvplat::guard::TestsOwnCall own;
            e.make();
        }
        // The product's way: the guard off.
        qvplat::guard::Arm(false);
        e.make();
        qvplat::guard::Arm(true);
        DestroyWindow(window);
        // Its windows gone, the thread freezes none.
        e.make();
    });
    owner.join();
}

INSTANTIATE_TEST_SUITE_P(Exchanges, GuardTest, ::testing::ValuesIn(kExchanges),
                         [](const auto& info) { return std::string(info.param.call); });

}  // namespace
