// The transport against the emulated printer's bulk-only device: request checks, the status and
// sense written back, and each way a device can misbehave on the wire.
#include <algorithm>
#include <cstring>

#include "scsi_request_block.h"
#include "test_printer.h"

namespace {

using qvemu::UsbFault;
using qvemu::UsbFaultKind;
constexpr int kIndex = qvtest::EmulatedPrinterTest::kIndex;

ScsiRequestBlock Request(std::initializer_list<BYTE> cdb, BYTE flags, BYTE* data, DWORD length, DWORD timeoutMs)
{
    ScsiRequestBlock request{};
    request.command = SrbCommandExecute;
    request.flags = flags;
    request.target = kIndex;
    request.dataLength = length;
    request.dataAddress = data;
    request.senseLength = SrbSenseLength;
    request.commandBlockLength = BYTE(cdb.size());
    request.timeoutMs = timeoutMs;
    std::memcpy(request.commandBlock, cdb.begin(), cdb.size());
    return request;
}

ScsiRequestBlock TestUnitReady(DWORD timeoutMs = 20000)
{
    return Request({0, 0, 0, 0, 0, 0}, SrbFlagsRequest, nullptr, 0, timeoutMs);
}

class TransportTest : public qvtest::EmulatedPrinterTest {};

TEST_F(TransportTest, SupportInfoReportsOneAdapter) { EXPECT_EQ(GetASPI32SupportInfo(), 0x0101u); }

TEST_F(TransportTest, MalformedRequestsAreRefusedWithoutTouchingTheDevice)
{
    BYTE data[16];
    struct Case {
        const char* name;
        void (*change)(ScsiRequestBlock&);
        BYTE want;
    };
    const Case kCases[] = {
        {"host adapter 1", [](ScsiRequestBlock& r) { r.hostAdapter = 1; }, SrbStatusInvalidAdapter},
        {"abort", [](ScsiRequestBlock& r) { r.command = SrbCommandAbort, r.flags = 0; }, SrbStatusDone},
        {"abort with flags", [](ScsiRequestBlock& r) { r.command = SrbCommandAbort; }, SrbStatusInvalidRequest},
        {"command 5", [](ScsiRequestBlock& r) { r.command = 5; }, SrbStatusInvalidCommand},
        {"target 10", [](ScsiRequestBlock& r) { r.target = 10; }, SrbStatusInvalidRequest},
        {"no sense length", [](ScsiRequestBlock& r) { r.senseLength = 0; }, SrbStatusInvalidRequest},
        {"block of 7", [](ScsiRequestBlock& r) { r.commandBlockLength = 7; }, SrbStatusInvalidRequest},
        {"post routine", [](ScsiRequestBlock& r) { r.postRoutine = &r; }, SrbStatusInvalidRequest},
        {"flags 18h", [](ScsiRequestBlock& r) { r.flags = 0x18; }, SrbStatusInvalidRequest},
        {"data in without buffer",
         [](ScsiRequestBlock& r) { r.dataAddress = nullptr; },
         SrbStatusInvalidRequest},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScsiRequestBlock request = Request({0x12, 0, 0, 0, 8, 0}, SrbFlagsRequest | SrbDirectionIn, data, 8, 20000);
        c.change(request);
        request.hostStatus = request.targetStatus = 0x55;
        EXPECT_EQ(SendASPI32Command(&request), c.want);
        EXPECT_EQ(request.requestStatus, c.want);
        EXPECT_EQ(request.hostStatus, 0);
        EXPECT_EQ(request.targetStatus, 0);
    }
    EXPECT_TRUE(Received().empty());
}

TEST_F(TransportTest, StatusAndSenseComeBackInTheRequest)
{
    BYTE data[96] = {};
    // Flags 40h with a length is a data-in command.
    ScsiRequestBlock inquiry = Request({0x12, 0, 0, 0, 12, 0}, SrbFlagsRequest, data, 12, 20000);
    ASSERT_EQ(SendASPI32Command(&inquiry), SrbStatusDone);
    EXPECT_EQ(inquiry.flags, SrbDirectionIn);
    EXPECT_EQ(inquiry.hostStatus, 0);
    EXPECT_EQ(inquiry.targetStatus, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 2), "QV");
    ASSERT_EQ(Received().size(), 1u);
    EXPECT_EQ(Received()[0].command.direction, qvemu::DataDirection::In);

    Model().SetNotReady({0x02, 0xD3, 0x00});
    ScsiRequestBlock test = TestUnitReady();
    ASSERT_EQ(SendASPI32Command(&test), SrbStatusError);
    EXPECT_EQ(test.hostStatus, 0);
    EXPECT_EQ(test.targetStatus, TargetStatusCheckCondition);
    EXPECT_EQ(test.senseData[2], 0x02);
    EXPECT_EQ(test.senseData[12], 0xD3);
    EXPECT_EQ(test.senseData[13], 0x00);
    // The automatic sense is an exchange of its own, with a new tag.
    const auto received = Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].command.cdb[0], 0x03);
    EXPECT_EQ(received[2].command.transferLength, 20u);
    EXPECT_EQ(received[2].tag, received[1].tag + 1);
}

// How the transport copes with a device that misbehaves on the wire.
TEST_F(TransportTest, MisbehavingDeviceTable)
{
    struct Case {
        const char* name;
        UsbFault fault;
        bool dataIn;
        DWORD length;
        BYTE requestStatus, hostStatus, targetStatus;
    };
    UsbFault staleOnce{UsbFaultKind::StaleTagCsw};
    UsbFault staleTwice{UsbFaultKind::StaleTagCsw};
    staleTwice.count = 2;
    UsbFault notReady{UsbFaultKind::CheckCondition};
    notReady.sense[0] = 0x02;
    const Case kCases[] = {
        {"status wrapper instead of 8 bytes of data", {UsbFaultKind::CswInsteadOfData}, true, 8, 0x01, 0, 0},
        {"status wrapper instead of 96 bytes of data", {UsbFaultKind::CswInsteadOfData}, true, 96, 0x01, 0, 0},
        {"one stale wrapper before the data", staleOnce, true, 96, 0x01, 0, 0},
        {"two stale wrappers before the data", staleTwice, true, 96, 0x04, 0x13, 0},
        {"one stale wrapper, no data", staleOnce, false, 0, 0x01, 0, 0},
        {"two stale wrappers, no data", staleTwice, false, 0, 0x04, 0x13, 0},
        {"no status wrapper", {UsbFaultKind::NoCsw}, false, 0, 0x04, 0x0B, 0},
        {"no status wrapper after data", {UsbFaultKind::NoCsw}, true, 96, 0x04, 0x0B, 0},
        {"data stage stalls", {UsbFaultKind::StallData}, true, 96, 0x01, 0, 0},
        {"status stalls after data", {UsbFaultKind::StallStatus}, true, 96, 0x01, 0, 0},
        {"status stalls, no data", {UsbFaultKind::StallStatus}, false, 0, 0x04, 0x13, 0},
        {"failed status", notReady, false, 0, 0x04, 0, 0x02},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Emulator().usbFaults().Add(c.fault);
        BYTE data[96] = {};
        ScsiRequestBlock request = c.dataIn ? Request({0x12, 0, 0, 0, BYTE(c.length), 0},
                                                      SrbFlagsRequest | SrbDirectionIn, data, c.length, 20000)
                                            : TestUnitReady();
        EXPECT_EQ(SendASPI32Command(&request), c.requestStatus);
        EXPECT_EQ(request.hostStatus, c.hostStatus);
        EXPECT_EQ(request.targetStatus, c.targetStatus);
        Emulator().usbFaults().Clear();
    }

    // The sense exchange fails: host status 10h.
    Emulator().usbFaults().Add(notReady);
    Emulator().usbFaults().Add({UsbFaultKind::FailRequestSense});
    ScsiRequestBlock request = TestUnitReady();
    EXPECT_EQ(SendASPI32Command(&request), SrbStatusError);
    EXPECT_EQ(request.hostStatus, HostStatusSenseFailed);
    EXPECT_EQ(request.targetStatus, 0);

    // A data-out stage the device refuses: its status wrapper, read after the pipe reset, says why.
    UsbFault refuse{UsbFaultKind::StallData};
    refuse.sense[0] = 0x05;
    refuse.sense[1] = 0x26;
    Emulator().usbFaults().Add(refuse);
    BYTE owner[96] = {};
    ScsiRequestBlock write =
        Request({0x3B, 0x02, 0x60, 0, 0, 0, 0, 0, 96, 0}, SrbFlagsRequest | SrbDirectionOut, owner, 96, 20000);
    EXPECT_EQ(SendASPI32Command(&write), SrbStatusError);
    EXPECT_EQ(write.targetStatus, TargetStatusCheckCondition);
    EXPECT_EQ(write.senseData[12], 0x26);
}

TEST_F(TransportTest, TimeoutsComeFromTheRequest)
{
    struct Case {
        DWORD requested;
        DWORD waited;
    };
    for (const Case c : {Case{0, 60000}, Case{600000, 600000}, Case{20000, 20000}}) {
        SCOPED_TRACE(c.requested);
        Emulator().recorder().Clear();
        ScsiRequestBlock request = TestUnitReady(c.requested);
        ASSERT_EQ(SendASPI32Command(&request), SrbStatusDone);
        ASSERT_EQ(Received().size(), 1u);
        EXPECT_EQ(Received()[0].command.hostTimeoutMs, c.waited);
    }
    // Without a status wrapper the wait is the request's (0 stands for 60000).
    Emulator().usbFaults().Add({UsbFaultKind::NoCsw});
    ScsiRequestBlock request = TestUnitReady(0);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(SendASPI32Command(&request), SrbStatusError);
    const ULONGLONG waited = GetTickCount64() - start;
    EXPECT_GE(waited, 60000u);
    EXPECT_LT(waited, 120000u);
}

TEST_F(TransportTest, MissingAndHeldDevices)
{
    printer_->device->Detach();
    ScsiRequestBlock request = TestUnitReady();
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(SendASPI32Command(&request), SrbStatusNoDevice);
    // No open attempts are waited for: retrying would cost 2400 x 50 ms. The ceiling stays below
    // that and far above the 10 ms pause an absent device costs, which a starved sanitizer process
    // has stretched past 30 s of system time.
    EXPECT_LT(GetTickCount64() - start, 100000u);

    ASSERT_TRUE(printer_->device->Attach());
    ASSERT_TRUE(printer_->device->HoldOpenLock());
    request = TestUnitReady();
    EXPECT_EQ(SendASPI32Command(&request), SrbStatusDeviceBusy);
    EXPECT_GE(GetTickCount64() - start, 2399u * 50u);
    printer_->device->ReleaseOpenLock();
    EXPECT_TRUE(Received().empty());
}

// Waits before the first transfer: a device never used by this process, and one that was absent.
// Index 8 is used by no other test of this program, so its first use is this test's.
TEST_F(TransportTest, FirstUseAndAfterAbsentWaits)
{
    qvtest::EmulatedPrinter printer(8);
    ASSERT_TRUE(printer.attached);
    auto timed = [] {
        ScsiRequestBlock request = TestUnitReady();
        request.target = 8;
        const ULONGLONG start = GetTickCount64();
        SendASPI32Command(&request);
        return GetTickCount64() - start;
    };
    // The waits come once: later commands cost what a command costs (the least of three, as
    // sanitizers and load make single timings noisy).
    auto ordinary = [&] { return std::min({timed(), timed(), timed()}); };
    const ULONGLONG first = timed();
    EXPECT_GE(first, 500u);
    EXPECT_LT(ordinary(), first);
    printer.device->Detach();
    timed();
    ASSERT_TRUE(printer.device->Attach());
    const ULONGLONG afterAbsent = timed();
    EXPECT_GE(afterAbsent, 2000u);
    EXPECT_LT(ordinary(), afterAbsent - 1500);
}

}  // namespace
