// The bulk-only device side and the USB fault plan, seen from a host on the bus.
#include <gtest/gtest.h>

#include <cstring>

#include "qvemu/usb_bus_device.h"
#include "qvemu/usb_host.h"
#include "sysroot_fixture.h"

namespace {

using qvemu::DataDirection;
using qvemu::StatusWrapperFields;
using qvemu::UsbCommand;
using qvemu::UsbCommandResult;
using qvemu::UsbFault;
using qvemu::UsbFaultKind;
using qvemu::WinUsbHost;

// A wrapper for this command carries length 0, so there is no data phase: the device goes straight
// to Ready, and the next bulk-in request runs the command.
const std::vector<uint8_t> kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 96, 0};
// Byte 4 asks for 20 bytes, the same length the tests put in the wrapper. The device builds
// injected sense to the wrapper's length, not to this byte.
const std::vector<uint8_t> kRequestSense = {0x03, 0, 0, 0, 20, 0};

// Answers INQUIRY with 96 bytes and a short 8-byte read with 8; everything else passes.
class ScriptedHandler : public qvemu::UsbCommandHandler {
public:
    // The status is left at its default, which the tests count on as success. Data-out and no-data
    // commands return no bytes. A REQUEST SENSE that gets this far receives 8 filler bytes, not
    // real sense.
    UsbCommandResult Execute(const UsbCommand& command) override
    {
        ++executed;
        UsbCommandResult result;
        if (command.direction == DataDirection::In) result.dataIn.assign(command.cdb[0] == 0x12 ? 96 : 8, 0x5A);
        return result;
    }
    // Goes up once for each command that reaches the handler. Busy, check condition, injected
    // sense and a stalled data-out stage are answered by the device itself, so an unchanged count
    // shows that the printer was not involved.
    int executed = 0;
};

// Fixture joining a scripted printer, the device that serves it and a host with the device open.
// Member order matters: the device keeps a reference to the emulator, so it must be declared after
// it, and the host comes last so that it is destroyed before the device detaches. The base part is
// built first because the device's constructor looks up QV_SYSROOT when no root is passed.
class BulkOnlyDeviceTest : public qvtest::SysRootTest {
protected:
    BulkOnlyDeviceTest() : handler_(std::make_shared<ScriptedHandler>()), emulator_(handler_), device_(emulator_, qvemu::PrinterIdentity(0)) {}

    void SetUp() override
    {
        // Attaching publishes the description and the socket, so it has to come before the open.
        ASSERT_TRUE(device_.Attach());
        const std::string& path = device_.InterfacePath();
        ASSERT_EQ(host_.Open(std::u16string(path.begin(), path.end())), static_cast<DWORD>(ERROR_SUCCESS));
        // Bounds each read, so an answer that does not come fails the test instead of hanging it.
        ASSERT_EQ(host_.SetTimeout(WinUsbHost::kPipeIn, 5000), 0u);
    }

    // Sends a wrapper and returns the next packet on pipe 81h (data or status).
    DWORD Start(uint32_t tag, const std::vector<uint8_t>& cdb, uint32_t length, std::vector<uint8_t>& packet)
    {
        // The write just delivers the wrapper; the command runs when the read's bulk-in request
        // arrives. Each request is served from one queued transfer, so data and status need
        // separate reads even though 512 bytes would hold both. EXPECT is used because ASSERT
        // cannot appear in a function that returns a value.
        EXPECT_EQ(host_.Write(WinUsbHost::CommandWrapper(tag, length, true, cdb)), 0u);
        return host_.Read(512, packet);
    }
    StatusWrapperFields Status(const std::vector<uint8_t>& packet)
    {
        StatusWrapperFields fields;
        EXPECT_TRUE(WinUsbHost::ParseStatus(packet, fields)) << "packet of " << packet.size() << " bytes";
        return fields;
    }

    std::shared_ptr<ScriptedHandler> handler_;
    qvemu::Emulator emulator_;
    qvemu::UsbBusDevice device_;
    WinUsbHost host_;
};

TEST_F(BulkOnlyDeviceTest, WrappersCarryTagResidueAndTheCommandAsReceived)
{
    std::vector<uint8_t> packet;
    ASSERT_EQ(host_.SetTimeout(WinUsbHost::kPipeIn, 20000), 0u);
    // The handler gives 8 bytes for any data-in opcode but 12h. With 96 requested, the status
    // wrapper's residue is 96 - 8 = 88.
    ASSERT_EQ(Start(0x11223344, {0x34, 0, 1, 2, 3, 4, 0, 0, 0, 0}, 96, packet), 0u);
    EXPECT_EQ(packet.size(), 8u) << "the device's short answer ends the data phase";
    ASSERT_EQ(host_.Read(512, packet), 0u);
    StatusWrapperFields status = Status(packet);
    EXPECT_EQ(status.tag, 0x11223344u);
    EXPECT_EQ(status.residue, 88u);
    EXPECT_EQ(status.status, 0);

    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<uint8_t> none;
    // A data-out command runs as soon as its last byte is in, here the twelfth, and is recorded
    // with the time-out of that bulk-out message: 60000, not the 20000 set on the other pipe.
    ASSERT_EQ(host_.SetTimeout(WinUsbHost::kPipeOut, 60000), 0u);
    EXPECT_EQ(host_.Run(5, {0x3B, 0x02, 0x30, 0, 0, 0, 0, 0, 12, 0}, none, &data), 0);

    auto records = emulator_.recorder().UsbCommands();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].tag, 0x11223344u);
    EXPECT_EQ(records[0].command.cdb, (std::vector<uint8_t>{0x34, 0, 1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(records[0].command.direction, DataDirection::In);
    EXPECT_EQ(records[0].command.transferLength, 96u);
    EXPECT_EQ(records[0].command.hostTimeoutMs, 20000u) << "the time-out of the data phase";
    EXPECT_EQ(records[1].command.direction, DataDirection::Out);
    EXPECT_EQ(records[1].command.dataOut, data);
    EXPECT_EQ(records[1].command.hostTimeoutMs, 60000u);
}

TEST_F(BulkOnlyDeviceTest, StatusFaultsAnswerTheFollowingRequestSense)
{
    struct Case {
        const char* name;
        UsbFaultKind kind;
    };
    const Case kCases[] = {{"busy", UsbFaultKind::Busy}, {"check condition", UsbFaultKind::CheckCondition}};
    uint32_t tag = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        UsbFault fault{c.kind};
        // Sense key, additional code and qualifier. Fixed-format sense carries the first two at
        // bytes 2 and 12, which are checked below.
        fault.sense[0] = 0x02, fault.sense[1] = 0xD3, fault.sense[2] = 0x00;
        emulator_.usbFaults().Add(fault);
        int before = handler_->executed;
        std::vector<uint8_t> none;
        // Busy (08h) and check condition (02h) both become status 1 in the wrapper; the host can
        // tell them apart only by the sense it asks for next.
        EXPECT_EQ(host_.Run(tag++, kTestUnitReady, none), 1) << "failed status wrapper";
        std::vector<uint8_t> sense(20);
        EXPECT_EQ(host_.Run(tag++, kRequestSense, sense), 0);
        ASSERT_EQ(sense.size(), 20u);
        EXPECT_EQ(sense[0], 0x70);
        EXPECT_EQ(sense[2], 0x02);
        EXPECT_EQ(sense[12], 0xD3);
        EXPECT_EQ(handler_->executed, before) << "neither reached the printer";
        std::vector<uint8_t> next(20);
        // Delivering the injected sense cleared it, so this second request goes through to the
        // handler.
        EXPECT_EQ(host_.Run(tag++, kRequestSense, next), 0);
        EXPECT_EQ(handler_->executed, before + 1) << "the injected sense is given once";
    }
}

// All steps share one session, and a transfer left unread would be taken for the next command's
// answer, so each step must drain what it queued. Faults are picked up when the wrapper arrives,
// hence each is added before its command is written.
TEST_F(BulkOnlyDeviceTest, WrapperFaults)
{
    std::vector<uint8_t> packet;

    // A status wrapper in place of the data.
    emulator_.usbFaults().Add({UsbFaultKind::CswInsteadOfData});
    ASSERT_EQ(Start(1, kInquiry, 96, packet), 0u);
    StatusWrapperFields status = Status(packet);
    EXPECT_EQ(status.tag, 1u);
    // No data was sent, so the residue is the full 96 - 0.
    EXPECT_EQ(status.residue, 96u);

    // Stale wrappers come first, then the real answer.
    emulator_.usbFaults().Add({UsbFaultKind::StaleTagCsw, -1, false, {}, 0, 2});
    // The count of 2 queues two wrappers tagged 2 - 1 = 1 ahead of the data, so four reads empty
    // the queue: tag 1, tag 1, 96 bytes, tag 2.
    ASSERT_EQ(Start(2, kInquiry, 96, packet), 0u);
    EXPECT_EQ(Status(packet).tag, 1u);
    ASSERT_EQ(host_.Read(512, packet), 0u);
    EXPECT_EQ(Status(packet).tag, 1u);
    ASSERT_EQ(host_.Read(512, packet), 0u);
    EXPECT_EQ(packet.size(), 96u);
    ASSERT_EQ(host_.Read(512, packet), 0u);
    EXPECT_EQ(Status(packet).tag, 2u);

    // No status wrapper at all.
    emulator_.usbFaults().Add({UsbFaultKind::NoCsw});
    ASSERT_EQ(host_.SetTimeout(WinUsbHost::kPipeIn, 500), 0u);
    // With no data phase and no wrapper nothing is queued, so the read runs into its time-out,
    // shortened above to keep the wait brief.
    EXPECT_EQ(Start(3, kTestUnitReady, 0, packet), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    ASSERT_EQ(host_.SetTimeout(WinUsbHost::kPipeIn, 5000), 0u);

    // A stalled data stage: the wrapper follows the reset and reports no data moved.
    emulator_.usbFaults().Add({UsbFaultKind::StallData});
    EXPECT_EQ(Start(4, kInquiry, 96, packet), static_cast<DWORD>(ERROR_GEN_FAILURE));
    // The status wrapper is already queued behind the stall, but the halted pipe refuses every
    // request until this reset.
    ASSERT_TRUE(WinUsb_ResetPipe(host_.Usb(), WinUsbHost::kPipeIn));
    ASSERT_EQ(host_.Read(512, packet), 0u);
    status = Status(packet);
    EXPECT_EQ(status.tag, 4u);
    EXPECT_EQ(status.residue, 96u);

    // A stalled data-out stage: the command is not executed and its wrapper reports failure.
    emulator_.usbFaults().Add({UsbFaultKind::StallData});
    int before = handler_->executed;
    // The wrapper itself is acknowledged; the stall answers the data write that follows.
    ASSERT_EQ(host_.Write(WinUsbHost::CommandWrapper(5, 4, false, {0x3B, 2, 0x30, 0, 0, 0, 0, 0, 4, 0})), 0u);
    EXPECT_EQ(host_.Write({1, 2, 3, 4}), static_cast<DWORD>(ERROR_GEN_FAILURE));
    // Clears the halt on the out pipe, without which later commands could not be written. The in
    // pipe was not halted, so the status can be read straight away.
    ASSERT_TRUE(WinUsb_ResetPipe(host_.Usb(), WinUsbHost::kPipeOut));
    ASSERT_EQ(host_.Read(512, packet), 0u);
    status = Status(packet);
    EXPECT_EQ(status.tag, 5u);
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(handler_->executed, before);

    // A failing REQUEST SENSE stalls its data; other commands are not touched.
    emulator_.usbFaults().Add({UsbFaultKind::FailRequestSense});
    std::vector<uint8_t> none;
    EXPECT_EQ(host_.Run(6, kTestUnitReady, none), 0);
    // The fault was still waiting after the previous command and is taken by opcode 03h. This
    // leaves pipe 81h halted with a status wrapper queued, so a step added after it must reset the
    // pipe and read that wrapper first.
    EXPECT_EQ(Start(7, kRequestSense, 20, packet), static_cast<DWORD>(ERROR_GEN_FAILURE));
}

TEST_F(BulkOnlyDeviceTest, FaultsMatchOpcodeAndPersistence)
{
    UsbFault onInquiry{UsbFaultKind::CheckCondition};
    onInquiry.opcode = 0x12;
    emulator_.usbFaults().Add(onInquiry);
    std::vector<uint8_t> none, inquiry(96);
    EXPECT_EQ(host_.Run(1, kTestUnitReady, none), 0) << "another opcode passes";
    EXPECT_EQ(host_.Run(2, kInquiry, inquiry), 1);
    // The failed run brought no data, so the buffer is put back to 96 bytes before it is used
    // again.
    inquiry.resize(96);
    EXPECT_EQ(host_.Run(3, kInquiry, inquiry), 0) << "one-shot";

    UsbFault always{UsbFaultKind::Busy};
    always.persistent = true;
    emulator_.usbFaults().Add(always);
    EXPECT_EQ(host_.Run(4, kTestUnitReady, none), 1);
    // A persistent fault is not used up by the first command it hits; it lasts until the plan is
    // cleared.
    EXPECT_EQ(host_.Run(5, kTestUnitReady, none), 1);
    emulator_.usbFaults().Clear();
    EXPECT_EQ(host_.Run(6, kTestUnitReady, none), 0);
}

TEST_F(BulkOnlyDeviceTest, MalformedWrapperStallsBothPipesUntilReset)
{
    std::vector<uint8_t> bad = WinUsbHost::CommandWrapper(1, 0, false, kTestUnitReady);
    // Turns the signature USBC into USBX while the size stays 31, so the signature check is what
    // rejects it.
    bad[3] = 'X';
    EXPECT_EQ(host_.Write(bad), static_cast<DWORD>(ERROR_GEN_FAILURE));
    std::vector<uint8_t> packet;
    EXPECT_EQ(host_.Read(512, packet), static_cast<DWORD>(ERROR_GEN_FAILURE));
    // A good wrapper is refused too, since the halt is tested before the payload is looked at.
    // Each pipe has its own halt flag, so both resets below are needed.
    EXPECT_EQ(host_.Write(WinUsbHost::CommandWrapper(2, 0, false, kTestUnitReady)),
              static_cast<DWORD>(ERROR_GEN_FAILURE));
    ASSERT_TRUE(WinUsb_ResetPipe(host_.Usb(), WinUsbHost::kPipeOut));
    ASSERT_TRUE(WinUsb_ResetPipe(host_.Usb(), WinUsbHost::kPipeIn));
    std::vector<uint8_t> none;
    EXPECT_EQ(host_.Run(3, kTestUnitReady, none), 0);
    // Commands are recorded when they execute or are abandoned; the two refused wrappers got to
    // neither, which leaves the last run.
    EXPECT_EQ(emulator_.recorder().UsbCommands().size(), 1u);
}

TEST_F(BulkOnlyDeviceTest, DeviceHeldOrMissing)
{
    // The open lock is taken without waiting, so the host has to let go of the device before
    // HoldOpenLock can succeed.
    host_.Close();
    const std::string& narrow = device_.InterfacePath();
    std::u16string path(narrow.begin(), narrow.end());
    ASSERT_TRUE(device_.HoldOpenLock());
    EXPECT_EQ(host_.Open(path), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WinUsbHost::InterfacePaths(qvemu::kPrinterInterfaceClasses[0]).size(), 1u) << "held, yet listed";
    device_.ReleaseOpenLock();
    EXPECT_EQ(host_.Open(path), static_cast<DWORD>(ERROR_SUCCESS));
    host_.Close();

    device_.Detach();
    // Detaching removes the socket and drops the lock on the description but leaves the
    // description file behind; the device must vanish from the list all the same.
    EXPECT_TRUE(WinUsbHost::InterfacePaths(qvemu::kPrinterInterfaceClasses[0]).empty());
    EXPECT_EQ(host_.Open(path), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Printer faults that keep the answer back, on the bus: no status wrapper (the host's read times
// out), and a session that drops (the open device fails; a new open works).
TEST(PrinterFaultsOnTheBus, NoAnswerAndLostConnection)
{
    // Has to exist before the device, whose constructor takes the bus folder from the environment.
    qvtest::TempSysRoot root;
    qvemu::Emulator emulator;
    qvemu::UsbBusDevice device(emulator, qvemu::PrinterIdentity(0));
    ASSERT_TRUE(device.Attach());
    const std::u16string path(device.InterfacePath().begin(), device.InterfacePath().end());
    WinUsbHost host;
    ASSERT_EQ(host.Open(path), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(host.SetTimeout(WinUsbHost::kPipeIn, 300), 0u);

    emulator.cardFaults().Add({qvemu::PrinterFaultKind::NoAnswer, qvemu::CardStep::TestUnitReady});
    std::vector<uint8_t> packet;
    ASSERT_EQ(host.Write(WinUsbHost::CommandWrapper(1, 0, false, kTestUnitReady)), 0u);
    // The command ran, but Execute returned before queuing anything. The session stays open and
    // idle, so the next command works without a reset or a new open.
    EXPECT_EQ(host.Read(512, packet), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    std::vector<uint8_t> none;
    EXPECT_EQ(host.Run(2, kTestUnitReady, none), 0) << "the next command is answered";

    emulator.cardFaults().Add({qvemu::PrinterFaultKind::LostConnection, qvemu::CardStep::TestUnitReady});
    ASSERT_EQ(host.Write(WinUsbHost::CommandWrapper(3, 0, false, kTestUnitReady)), 0u);
    // The device closes the connection here, and the test accepts any error code for it.
    EXPECT_NE(host.Read(512, packet), 0u);
    host.Close();
    ASSERT_EQ(host.Open(path), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(host.Run(4, kTestUnitReady, none), 0);
    const auto commands = emulator.recorder().Commands(qvemu::CardStep::TestUnitReady);
    // The recorder belongs to the emulator, not to the session, so the records span both opens:
    // tags 1 to 4, of which 1 and 3 went unanswered.
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_FALSE(commands[0].answered);
    EXPECT_TRUE(commands[1].answered);
    EXPECT_FALSE(commands[2].answered);
}

}  // namespace
