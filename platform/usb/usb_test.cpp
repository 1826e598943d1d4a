// WinUSB and the configuration manager against the emulator's bus device with a scripted
// command handler.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "cfgmgr32.h"
#include "qvplat/timescale.h"
#include "qvemu/usb_bus_device.h"
#include "qvemu/usb_host.h"
#include "setupapi.h"
#include "sysroot_fixture.h"
#include "winusb.h"

extern char** environ;

namespace {

using qvemu::UsbCommand;
using qvemu::UsbCommandResult;
using qvemu::WinUsbHost;

const std::vector<uint8_t> kTestUnitReady = {0x00, 0, 0, 0, 0, 0};

class ScriptedHandler : public qvemu::UsbCommandHandler {
public:
    std::function<UsbCommandResult(const UsbCommand&)> answer = [](const UsbCommand&) { return UsbCommandResult{}; };
    UsbCommandResult Execute(const UsbCommand& command) override { return answer(command); }
};

class UsbBusTest : public qvtest::SysRootTest {
protected:
    UsbBusTest()
        : handler_(std::make_shared<ScriptedHandler>()), emulator_(handler_),
          device_(emulator_, qvemu::PrinterIdentity(3))
    {
    }

    const GUID& Class() const { return qvemu::kPrinterInterfaceClasses[3]; }
    std::u16string Path() const
    {
        const std::string& path = device_.InterfacePath();
        return std::u16string(path.begin(), path.end());
    }
    void OpenHost()
    {
        ASSERT_TRUE(device_.Attach());
        ASSERT_EQ(host_.Open(Path()), static_cast<DWORD>(ERROR_SUCCESS));
    }

    std::shared_ptr<ScriptedHandler> handler_;
    qvemu::Emulator emulator_;
    qvemu::UsbBusDevice device_;
    WinUsbHost host_;
};

TEST_F(UsbBusTest, DeviceListFollowsAttachAndDetach)
{
    EXPECT_TRUE(WinUsbHost::InterfacePaths(Class()).empty());
    ULONG size = 0;
    GUID guid = Class();
    ASSERT_EQ(CM_Get_Device_Interface_List_SizeW(&size, &guid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_EQ(size, 1u) << "an empty list is its terminating null";

    ASSERT_TRUE(device_.Attach());
    EXPECT_EQ(WinUsbHost::InterfacePaths(Class()), std::vector<std::u16string>{Path()});
    EXPECT_TRUE(WinUsbHost::InterfacePaths(qvemu::kPrinterInterfaceClasses[4]).empty());
    WCHAR tooSmall[8];
    EXPECT_EQ(CM_Get_Device_Interface_ListW(&guid, nullptr, tooSmall, 8, 0), static_cast<CONFIGRET>(CR_BUFFER_SMALL));

    // An open session ends with the device; the device is then gone for a new open, though
    // still known to the machine.
    ASSERT_EQ(host_.Open(Path()), static_cast<DWORD>(ERROR_SUCCESS));
    device_.Detach();
    EXPECT_EQ(host_.Write(WinUsbHost::CommandWrapper(1, 0, false, kTestUnitReady)),
              static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    host_.Close();
    EXPECT_TRUE(WinUsbHost::InterfacePaths(Class()).empty());
    EXPECT_EQ(WinUsbHost::InterfacePaths(Class(), true).size(), 1u);
    EXPECT_EQ(host_.Open(Path()), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    ASSERT_TRUE(device_.Attach());
    ASSERT_EQ(host_.Open(Path()), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<uint8_t> none;
    EXPECT_EQ(host_.Run(2, kTestUnitReady, none), 0);
}

// One device serves an index: a second one attaching there is refused and, ending, leaves the
// first serving. A process whose environment names a bus of its own sees that bus alone, and a
// device it attaches goes there, apart from the root's.
TEST_F(UsbBusTest, OneDeviceServesAnIndexAndAProcessMayHaveABusOfItsOwn)
{
    ASSERT_TRUE(device_.Attach());
    qvemu::Emulator other(std::make_shared<ScriptedHandler>());
    {
        qvemu::UsbBusDevice second(other, qvemu::PrinterIdentity(3));
        EXPECT_FALSE(second.Attach()) << "a served index was taken over";
    }
    std::vector<uint8_t> none;
    ASSERT_EQ(host_.Open(Path()), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(host_.Run(2, kTestUnitReady, none), 0);
    host_.Close();

    struct OwnBus {
        explicit OwnBus(const std::string& folder) { setenv("QV_USB_BUS", folder.c_str(), 1); }
        ~OwnBus() { unsetenv("QV_USB_BUS"); }
    } own(root_.Path() + "/own-bus");
    EXPECT_TRUE(WinUsbHost::InterfacePaths(Class(), true).empty()) << "the root's device on the own bus";
    qvemu::UsbBusDevice mine(other, qvemu::PrinterIdentity(3));
    ASSERT_TRUE(mine.Attach());
    EXPECT_EQ(mine.Folder(), root_.Path() + "/own-bus");
    EXPECT_EQ(WinUsbHost::InterfacePaths(Class()).size(), 1u);
    ASSERT_EQ(host_.Open(Path()), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(host_.Run(2, kTestUnitReady, none), 0);
    host_.Close();
    mine.Detach();
    EXPECT_TRUE(WinUsbHost::InterfacePaths(Class()).empty());
    unsetenv("QV_USB_BUS");
    EXPECT_EQ(WinUsbHost::InterfacePaths(Class()).size(), 1u) << "the root's device went with the own bus's";
}

// Starts this test program in a child process, running the one (disabled) test named, with the
// device's path and the system root in its environment; its standard output goes to `out` when
// not -1.
pid_t SpawnHelper(const std::string& test, const std::string& devicePath, const std::string& root, int out = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    std::string filter = "--gtest_filter=UsbBusTest." + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), disabled.data(), nullptr};
    setenv("QV_USB_TEST_HOLD", devicePath.c_str(), 1);
    setenv("QV_USB_TEST_ROOT", root.c_str(), 1);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
    unsetenv("QV_USB_TEST_HOLD");
    unsetenv("QV_USB_TEST_ROOT");
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

// The device path a helper is to open, in the parent's root; empty when not run as a helper.
std::u16string HelperDevice()
{
    const char* path = std::getenv("QV_USB_TEST_HOLD");
    if (path == nullptr) return {};
    // The helper is killed, so its fixture never removes its own root, still empty here.
    if (const char* own = std::getenv("QV_SYSROOT")) rmdir(own);
    setenv("QV_SYSROOT", std::getenv("QV_USB_TEST_ROOT"), 1);  // the parent's root, not this fixture's
    return std::u16string(path, path + std::strlen(path));
}

// The device manager's list of USB devices: the printer with its hardware id while attached;
// detached, still known but not present, until it is removed.
TEST_F(UsbBusTest, TheDeviceListFollowsTheBus)
{
    const GUID usbDevice = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
    // The instances of the list, each with its first hardware id.
    auto list = [&](DWORD flags) {
        std::vector<std::u16string> ids;
        HDEVINFO set = SetupDiGetClassDevsW(&usbDevice, nullptr, nullptr, DIGCF_DEVICEINTERFACE | flags);
        EXPECT_NE(set, INVALID_HANDLE_VALUE_DEVINFO);
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
            WCHAR id[256] = {};
            DWORD type = 0, required = 0;
            EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type,
                                                          reinterpret_cast<LPBYTE>(id), sizeof id - 4, &required));
            EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
            ids.emplace_back(id);
        }
        SetupDiDestroyDeviceInfoList(set);
        return ids;
    };
    const std::vector<std::u16string> printer = {u"USB\\VID_0A11&PID_4100"};
    EXPECT_TRUE(list(DIGCF_PRESENT).empty());
    ASSERT_TRUE(device_.Attach());
    EXPECT_EQ(list(DIGCF_PRESENT), printer);
    device_.Detach();
    EXPECT_TRUE(list(DIGCF_PRESENT).empty());
    EXPECT_EQ(list(0), printer);
    // Removing a device the bus no longer has makes the machine forget it.
    HDEVINFO set = SetupDiGetClassDevsW(&usbDevice, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    EXPECT_TRUE(SetupDiRemoveDevice(set, &device));
    SetupDiDestroyDeviceInfoList(set);
    EXPECT_TRUE(list(0).empty());
}

// Run by OneOpenerAtATime in a child process: holds the device open until killed.
TEST_F(UsbBusTest, DISABLED_ChildHoldsDevice)
{
    const std::u16string path = HelperDevice();
    if (path.empty()) GTEST_SKIP() << "helper of OneOpenerAtATime";
    WinUsbHost holder;
    ASSERT_EQ(holder.Open(path), static_cast<DWORD>(ERROR_SUCCESS));
    std::printf("QV-HELD\n");
    std::fflush(stdout);
    pause();
}

TEST_F(UsbBusTest, OneOpenerAtATime)
{
    OpenHost();
    WinUsbHost second;
    EXPECT_EQ(second.Open(Path()), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "a second open in this process";
    host_.Close();

    // Another process holds it; its death frees the device.
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t child = SpawnHelper("DISABLED_ChildHoldsDevice", device_.InterfacePath(), root_.Path(), out[1]);
    close(out[1]);
    ASSERT_GT(child, 0);
    std::string seen;
    char buffer[256];
    pollfd readable{out[0], POLLIN, 0};
    while (seen.find("QV-HELD") == std::string::npos && poll(&readable, 1, 20000) == 1) {
        ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    EXPECT_NE(seen.find("QV-HELD"), std::string::npos) << seen;
    EXPECT_EQ(second.Open(Path()), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "held by another process";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(second.Open(Path()), static_cast<DWORD>(ERROR_SUCCESS)) << "the holder died";
    std::vector<uint8_t> none;
    EXPECT_EQ(second.Run(7, kTestUnitReady, none), 0);
}

// Run by CloseEndsTheSession in a child process: one command on a device it finds as it is.
TEST_F(UsbBusTest, DISABLED_ChildRunsACommand)
{
    const std::u16string path = HelperDevice();
    if (path.empty()) GTEST_SKIP() << "helper of CloseEndsTheSession";
    WinUsbHost host;
    ASSERT_EQ(host.Open(path), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<uint8_t> none;
    EXPECT_EQ(host.Run(9, kTestUnitReady, none), 0);
}

// A process keeps its connection to the device from one open to the next, yet each close ends
// the device's session: the next opener, this process or another, finds no stall left behind.
TEST_F(UsbBusTest, CloseEndsTheSession)
{
    OpenHost();
    for (const bool otherProcess : {false, true}) {
        SCOPED_TRACE(otherProcess ? "another process opens next" : "this process opens next");
        emulator_.usbFaults().Add({qvemu::UsbFaultKind::StallStatus});
        std::vector<uint8_t> csw;
        ASSERT_EQ(host_.Write(WinUsbHost::CommandWrapper(1, 0, false, kTestUnitReady)), 0u);
        ASSERT_EQ(host_.Read(512, csw), static_cast<DWORD>(ERROR_GEN_FAILURE));
        host_.Close();
        if (otherProcess) {
            const pid_t child = SpawnHelper("DISABLED_ChildRunsACommand", device_.InterfacePath(), root_.Path());
            ASSERT_GT(child, 0);
            int status = -1;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's command failed";
        }
        ASSERT_EQ(host_.Open(Path()), static_cast<DWORD>(ERROR_SUCCESS));
        std::vector<uint8_t> none;
        EXPECT_EQ(host_.Run(2, kTestUnitReady, none), 0);
    }
}

TEST_F(UsbBusTest, ReadsEndAtTransferBoundaries)
{
    std::vector<uint8_t> twenty(20);
    for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<uint8_t>(0xA0 + i);
    handler_->answer = [&](const UsbCommand&) { return UsbCommandResult{0, twenty}; };
    OpenHost();
    std::vector<uint8_t> got, csw;
    qvemu::StatusWrapperFields status;

    // A short buffer takes the start of the transfer, the next read its rest, never the status.
    ASSERT_EQ(host_.Write(WinUsbHost::CommandWrapper(1, 20, true, {0x03, 0, 0, 0, 20, 0})), 0u);
    ASSERT_EQ(host_.Read(13, got), 0u);
    EXPECT_EQ(got, std::vector<uint8_t>(twenty.begin(), twenty.begin() + 13));
    ASSERT_EQ(host_.Read(512, got), 0u);
    EXPECT_EQ(got, std::vector<uint8_t>(twenty.begin() + 13, twenty.end()));
    ASSERT_EQ(host_.Read(512, csw), 0u);
    ASSERT_TRUE(WinUsbHost::ParseStatus(csw, status));
    EXPECT_EQ(status.tag, 1u);

    // A flush drops the kept rest.
    ASSERT_EQ(host_.Write(WinUsbHost::CommandWrapper(2, 20, true, {0x03, 0, 0, 0, 20, 0})), 0u);
    ASSERT_EQ(host_.Read(13, got), 0u);
    ASSERT_TRUE(WinUsb_FlushPipe(host_.Usb(), WinUsbHost::kPipeIn));
    ASSERT_EQ(host_.Read(512, csw), 0u);
    ASSERT_TRUE(WinUsbHost::ParseStatus(csw, status));
    EXPECT_EQ(status.tag, 2u);
}

TEST_F(UsbBusTest, TransferTimeOutRunsOnSystemTime)
{
    emulator_.usbFaults().Add({qvemu::UsbFaultKind::Delay, -1, false, {}, 3000});
    OpenHost();
    ASSERT_EQ(host_.SetTimeout(WinUsbHost::kPipeIn, 1000), 0u);
    ASSERT_EQ(host_.Write(WinUsbHost::CommandWrapper(1, 0, false, kTestUnitReady)), 0u);

    ULONGLONG startTick = GetTickCount64();
    auto startReal = std::chrono::steady_clock::now();
    std::vector<uint8_t> csw;
    EXPECT_EQ(host_.Read(512, csw), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_GE(GetTickCount64() - startTick, 990u) << "the time-out counts system time";
    EXPECT_LT(std::chrono::steady_clock::now() - startReal, qvplat::RealDuration(1000) + std::chrono::milliseconds(400))
        << "the wait is scaled";

    // The late status wrapper was not lost with the cancelled read.
    ASSERT_EQ(host_.SetTimeout(WinUsbHost::kPipeIn, 10000), 0u);
    ASSERT_EQ(host_.Read(512, csw), 0u);
    qvemu::StatusWrapperFields status;
    ASSERT_TRUE(WinUsbHost::ParseStatus(csw, status));
    EXPECT_EQ(status.tag, 1u);
    EXPECT_GE(GetTickCount64() - startTick, 2990u);
}

TEST_F(UsbBusTest, StallFailsUntilReset)
{
    emulator_.usbFaults().Add({qvemu::UsbFaultKind::StallStatus});
    emulator_.usbFaults().Add({qvemu::UsbFaultKind::StallStatus, 0x00, false});
    OpenHost();
    std::vector<uint8_t> csw;
    qvemu::StatusWrapperFields status;

    ASSERT_EQ(host_.Write(WinUsbHost::CommandWrapper(1, 0, false, kTestUnitReady)), 0u);
    EXPECT_EQ(host_.Read(512, csw), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(host_.Read(512, csw), static_cast<DWORD>(ERROR_GEN_FAILURE)) << "the pipe stays halted";
    ASSERT_TRUE(WinUsb_ResetPipe(host_.Usb(), WinUsbHost::kPipeIn));
    ASSERT_EQ(host_.Read(512, csw), 0u);
    ASSERT_TRUE(WinUsbHost::ParseStatus(csw, status));
    EXPECT_EQ(status.tag, 1u);

    // AUTO_CLEAR_STALL: only the stalled transfer fails.
    UCHAR on = TRUE;
    ASSERT_TRUE(WinUsb_SetPipePolicy(host_.Usb(), WinUsbHost::kPipeIn, AUTO_CLEAR_STALL, 1, &on));
    ASSERT_EQ(host_.Write(WinUsbHost::CommandWrapper(2, 0, false, kTestUnitReady)), 0u);
    EXPECT_EQ(host_.Read(512, csw), static_cast<DWORD>(ERROR_GEN_FAILURE));
    ASSERT_EQ(host_.Read(512, csw), 0u);
    ASSERT_TRUE(WinUsbHost::ParseStatus(csw, status));
    EXPECT_EQ(status.tag, 2u);
}

TEST_F(UsbBusTest, AbortCancelsATransferUnderWay)
{
    emulator_.usbFaults().Add({qvemu::UsbFaultKind::NoCsw});
    OpenHost();
    ASSERT_EQ(host_.Write(WinUsbHost::CommandWrapper(1, 0, false, kTestUnitReady)), 0u);
    std::atomic<DWORD> result{ERROR_SUCCESS};
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        std::vector<uint8_t> csw;
        result = host_.Read(512, csw);  // no time-out: only the abort ends it
        ended = true;
    });
    // An abort cancels only a transfer already under way, and a busy machine may start the read
    // late: the abort is repeated until the read has ended.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < giveUp) {
        EXPECT_TRUE(WinUsb_AbortPipe(host_.Usb(), WinUsbHost::kPipeIn));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ended.load()) << "the abort never reached the read";
    reader.join();
    EXPECT_EQ(result.load(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    std::vector<uint8_t> none;
    EXPECT_EQ(host_.Run(2, kTestUnitReady, none), 0) << "the pipe works on after the abort";
}

TEST_F(UsbBusTest, LargeTransferGoesWhole)
{
    std::vector<uint8_t> plane(2'700'000);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
    size_t received = 0;
    bool same = false;
    handler_->answer = [&](const UsbCommand& command) {
        received = command.dataOut.size();
        same = command.dataOut == plane;
        return UsbCommandResult{};
    };
    OpenHost();
    ULONG maximum = 0, length = sizeof(maximum);
    ASSERT_TRUE(WinUsb_GetPipePolicy(host_.Usb(), WinUsbHost::kPipeOut, MAXIMUM_TRANSFER_SIZE, &length, &maximum));
    ASSERT_GE(maximum, 512u);
    ASSERT_EQ(host_.Write(WinUsbHost::CommandWrapper(1, static_cast<uint32_t>(plane.size()), false,
                                                     {0x2A, 0, 1, 0, 0, 0, 0x29, 0x32, 0xE0, 0})),
              0u);
    ULONG written = 0;
    ASSERT_EQ(host_.Write(plane, &written), 0u);
    EXPECT_EQ(written, plane.size());
    std::vector<uint8_t> csw;
    ASSERT_EQ(host_.Read(512, csw), 0u);
    qvemu::StatusWrapperFields status;
    ASSERT_TRUE(WinUsbHost::ParseStatus(csw, status));
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(received, plane.size());
    EXPECT_TRUE(same);
}

TEST_F(UsbBusTest, DescriptorsPipesAndPolicies)
{
    OpenHost();
    USB_DEVICE_DESCRIPTOR device{};
    ULONG length = 0;
    ASSERT_TRUE(WinUsb_GetDescriptor(host_.Usb(), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, reinterpret_cast<PUCHAR>(&device),
                                     sizeof(device), &length));
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(device.bLength, 18);
    EXPECT_EQ(device.idProduct, 0x4100);

    WINUSB_PIPE_INFORMATION pipes[2];
    ASSERT_TRUE(WinUsb_QueryPipe(host_.Usb(), 0, 0, &pipes[0]));
    ASSERT_TRUE(WinUsb_QueryPipe(host_.Usb(), 0, 1, &pipes[1]));
    EXPECT_FALSE(WinUsb_QueryPipe(host_.Usb(), 0, 2, &pipes[0]));
    EXPECT_EQ(pipes[0].PipeId ^ pipes[1].PipeId, 0x81 ^ 0x02);
    EXPECT_EQ(pipes[0].PipeType, UsbdPipeTypeBulk);

    ULONG timeout = 1234, value = 0;
    length = sizeof(value);
    ASSERT_TRUE(WinUsb_SetPipePolicy(host_.Usb(), 0x81, PIPE_TRANSFER_TIMEOUT, sizeof(timeout), &timeout));
    ASSERT_TRUE(WinUsb_GetPipePolicy(host_.Usb(), 0x81, PIPE_TRANSFER_TIMEOUT, &length, &value));
    EXPECT_EQ(value, 1234u);
    ULONG maximum = 4096;
    EXPECT_FALSE(WinUsb_SetPipePolicy(host_.Usb(), 0x81, MAXIMUM_TRANSFER_SIZE, sizeof(maximum), &maximum))
        << "read-only";
    EXPECT_FALSE(WinUsb_SetPipePolicy(host_.Usb(), 0x05, PIPE_TRANSFER_TIMEOUT, sizeof(timeout), &timeout));
    std::vector<uint8_t> data(4);
    ULONG done = 0;
    EXPECT_FALSE(WinUsb_ReadPipe(host_.Usb(), 0x02, data.data(), 4, &done, nullptr)) << "pipe 02h is not an IN pipe";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    WINUSB_INTERFACE_HANDLE stale = host_.Usb();
    host_.Close();
    EXPECT_FALSE(WinUsb_ReadPipe(stale, 0x81, data.data(), 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
