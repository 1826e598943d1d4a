// The in-progress marks between processes: a command under way in another process that loaded
// the library makes this one answer 3 and count the printer as present, and every command, failed
// or not, leaves the mark at 0. One test per program, so that this process's view of the marks
// belongs to the test's system root.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "qvcmd.h"
#include "test_printer.h"

extern char** environ;

namespace {

class MultiProcessTest : public qvtest::EmulatedPrinterTest {
protected:
    pid_t StartChild()
    {
        const std::string program = qvtest::BinDir() + "/usbcmd_child";
        const std::string index = std::to_string(kIndex);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(index.c_str()), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        return pid;
    }
    int WaitChild(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool WaitForMark(LONG opcode)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (qvtest::SharedMarks()[kIndex] == opcode) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(MultiProcessTest, MarkOfAnotherProcess)
{
    // The other process's print takes a while: its status comes 20 s (system time) late.
    qvemu::UsbFault slow{qvemu::UsbFaultKind::Delay, 0x31};
    slow.delayMs = 20000;
    Emulator().usbFaults().Add(slow);
    // The other process prints the colour planes onto the film for a card at the print position.
    {
        auto lock = Model().Lock();
        ASSERT_EQ(Model().CardOperation({qvemu::CardAction::Load, 0}), qvemu::Sense{});
        for (qvemu::PlaneKind kind : {qvemu::PlaneKind::Yellow, qvemu::PlaneKind::Magenta, qvemu::PlaneKind::Cyan})
            Model().ImageIn(kind, 0);
    }
    const pid_t child = StartChild();
    ASSERT_TRUE(WaitForMark(0x31));

    EXPECT_EQ(QVCMD_TestUnitReady(0, kIndex), ResultCommandInProgress);
    EXPECT_EQ(QVCMD_LoadCard(0, kIndex, 0, 0, 0, 1), ResultCommandInProgress);
    int adapter = 0, index = -1;
    EXPECT_EQ(QVCMD_ScanPrinter(&adapter, &index), ResultSuccess);
    EXPECT_EQ(index, kIndex);
    EXPECT_EQ(QVCMD_CheckIfConnected(&adapter, &index), 1);
    EXPECT_EQ(qvtest::SharedMarks()[kIndex], 0x31);  // refused calls leave the other's mark alone

    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_EQ(qvtest::SharedMarks()[kIndex], 0);
    // Only the print itself reached the printer.
    ASSERT_EQ(Received().size(), 1u);
    EXPECT_EQ(Received()[0].command.cdb[0], 0x31);

    // A print that fails in the transport releases its mark too.
    Emulator().usbFaults().Add({qvemu::UsbFaultKind::NoCsw});
    EXPECT_EQ(WaitChild(StartChild()), 1);
    EXPECT_EQ(qvtest::SharedMarks()[kIndex], 0);
    EXPECT_EQ(QVCMD_TestUnitReady(0, kIndex), ResultSuccess);
}

}  // namespace
