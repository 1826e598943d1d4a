// Result codes of the exports for each way the printer or the way to it can answer, argument and
// address checks, and finding printers by scan.
#include "qvcmd.h"
#include "test_printer.h"

namespace {

using qvemu::Sense;
using qvemu::UsbFault;
using qvemu::UsbFaultKind;

// Puts the emulated printer into one state after another, or makes its transport fail, and checks
// the code each export returns. Many checks also read the shared mark of the printer's index,
// which must be 0 after a finished command whether it failed or not. The argument tests make sure
// that refused calls send nothing. The scan tests attach a second printer to see which product
// names are accepted.
class ResultsTest : public qvtest::EmulatedPrinterTest {};

// Each not-ready state is tried with a plain command and with a print, which sets a mark while it
// runs. A mark left behind by one case would make the next answer that a command is in progress.
TEST_F(ResultsTest, PrinterStatesBecomeResultCodes)
{
    struct Case {
        const char* name;
        Sense notReady;
        PrinterResultCode want;
    };
    // Sense values with no code of their own become a negative word: 02/D3/01 is 0x0102D301, whose
    // negative is 0xFEFD2CFF. The qualifier matters, since D3 with 00 is busy and gives 2 but D3
    // with 01 takes this general form.
    const Case kCases[] = {
        {"not ready, busy", {0x02, 0xD3, 0x00}, 2},
        {"not ready D4", {0x02, 0xD4, 0x00}, 4},
        {"not ready D5", {0x02, 0xD5, 0x00}, 5},
        {"not ready D2", {0x02, 0xD2, 0x00}, 6},
        {"not ready D6", {0x02, 0xD6, 0x00}, 7},
        {"other not-ready qualifier", {0x02, 0xD3, 0x01}, qvresult::FromWord(0xFEFD2CFFu)},
        {"medium not present", {0x02, 0x3A, 0x00}, SenseMediumNotPresent},
        {"hardware error", {0x04, 0x44, 0x01}, qvresult::FromWord(0xFEFBBBFFu)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Model().SetNotReady(c.notReady);
        EXPECT_EQ(QVCMD_TestUnitReady(0, kIndex), c.want);
        EXPECT_EQ(QVCMD_Print(0, kIndex, 1, 0, 0), c.want);
        EXPECT_EQ(qvtest::SharedMarks()[kIndex], 0);
    }
    // Must be cleared here, or the states below would be hidden by the last case.
    Model().SetNotReady({});

    // The bulk-only status carries no BUSY: a busy printer fails the command and its sense
    // says "not ready, busy".
    Model().SetBusy(true);
    EXPECT_EQ(QVCMD_TestUnitReady(0, kIndex), 2);
    Model().SetBusy(false);

    // A reset is reported once, to the first command after it.
    Model().PowerOnReset();
    EXPECT_EQ(QVCMD_TestUnitReady(0, kIndex), SenseUnitAttentionReset);
    EXPECT_EQ(QVCMD_TestUnitReady(0, kIndex), ResultSuccess);

    // This test has loaded no card, so there is nothing to move.
    EXPECT_EQ(QVCMD_MoveCard(0, kIndex, 1, 0, 0, 0), SenseMediumNotPresent);

    // A failed command whose sense is all zero must not pass for a success; it has its own code.
    UsbFault allZero{UsbFaultKind::CheckCondition};
    Emulator().usbFaults().Add(allZero);
    EXPECT_EQ(QVCMD_TestUnitReady(0, kIndex), SenseAllZero);
    UsbFault busy{UsbFaultKind::Busy};
    busy.sense[0] = 0x02;
    busy.sense[1] = 0xD3;
    Emulator().usbFaults().Add(busy);
    EXPECT_EQ(QVCMD_LoadCard(0, kIndex, 0, 0, 0, 0), 2);
}

TEST_F(ResultsTest, TransportFailuresBecomeResultCodes)
{
    struct Case {
        const char* name;
        UsbFault fault;
        PrinterResultCode want;
    };
    // This sense would normally give SenseMediumNotPresent. Used below with a failing sense
    // request, it can't be fetched, and the result must report that failure instead.
    UsbFault failedSense{UsbFaultKind::CheckCondition};
    failedSense.sense[0] = 0x02;
    failedSense.sense[1] = 0x3A;
    UsbFault staleTags{UsbFaultKind::StaleTagCsw};
    staleTags.count = 3;
    // A missing status wrapper ends as a timeout, whereas wrappers with wrong tags or a stalled
    // status end as a phase error.
    const Case kCases[] = {
        {"no status wrapper", {UsbFaultKind::NoCsw}, UsbHostTimeout},
        {"stale tags only", staleTags, UsbHostPhaseError},
        {"status stalls", {UsbFaultKind::StallStatus}, UsbHostPhaseError},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Emulator().usbFaults().Add(c.fault);
        EXPECT_EQ(QVCMD_Print(0, kIndex, 1, 0, 1), c.want);
        EXPECT_EQ(qvtest::SharedMarks()[kIndex], 0);
    }
    // Both faults are queued before the call: the first fails the print, the second the sense
    // request that follows it.
    Emulator().usbFaults().Add(failedSense);
    Emulator().usbFaults().Add({UsbFaultKind::FailRequestSense});
    EXPECT_EQ(QVCMD_Print(0, kIndex, 1, 0, 1), UsbHostSenseFailed);
    EXPECT_EQ(qvtest::SharedMarks()[kIndex], 0);

    // Another process holds the device for the whole of the open attempts.
    ASSERT_TRUE(printer_->device->HoldOpenLock());
    EXPECT_EQ(QVCMD_Print(0, kIndex, 1, 0, 1), UsbSrbDeviceBusy);
    printer_->device->ReleaseOpenLock();
    // Once the lock is released the same index works again, so the failed open left nothing held.
    EXPECT_EQ(QVCMD_TestUnitReady(0, kIndex), ResultSuccess);

    // Detaching comes last because the earlier checks need the device.
    printer_->device->Detach();
    EXPECT_EQ(QVCMD_Print(0, kIndex, 1, 0, 1), UsbSrbNoDevice);
    EXPECT_EQ(qvtest::SharedMarks()[kIndex], 0);
}

TEST_F(ResultsTest, ArgumentsAndAddressesAreCheckedBeforeAnyIo)
{
    BYTE buffer[128] = {};
    char text[8] = "1234";
    int length = 0;
    struct Case {
        const char* name;
        PrinterResultCode got;
        PrinterResultCode want;
    };
    // The calls are made while the table is filled, and the loop compares their stored results.
    // Limits are tried just outside the range: 0x1000000 is the first size that needs more than 24
    // bits, and 501 is one over the diagnostic limit. One row has both a bad plane and a bad index
    // and fixes the order, arguments before addresses.
    const Case kCases[] = {
        {"image plane 6", QVCMD_ImageOut(0, kIndex, buffer, 10, 6, 0), ResultBadArgument},
        {"image size 0", QVCMD_ImageOut(0, kIndex, buffer, 0, 0, 0), ResultBadArgument},
        {"image size over 24 bits", QVCMD_ImageOut(0, kIndex, buffer, 0x1000000, 0, 0), ResultBadArgument},
        {"image null data", QVCMD_ImageOut(0, kIndex, nullptr, 10, 0, 0), ResultBadArgument},
        {"LUT table 1", QVCMD_DefineLUT(0, kIndex, 1, 10, buffer), ResultBadArgument},
        {"LUT length over 16 bits", QVCMD_DefineLUT(0, kIndex, 0, 65531, buffer), ResultBadArgument},
        {"write buffer negative size", QVCMD_WriteBuffer(0, kIndex, 2, 0x60, buffer, 0, -1), ResultBadArgument},
        {"read buffer over 24 bits", QVCMD_ReadBuffer(0, kIndex, 2, 0x90, buffer, 0, 0x1000000), ResultBadArgument},
        {"print no planes", QVCMD_Print(0, kIndex, 0x10, 0, 0), ResultBadArgument},
        {"security print mode 1", QVCMD_SecurityPrint(0, kIndex, 1, 0, 0), ResultBadArgument},
        {"load position 5", QVCMD_LoadCard(0, kIndex, 5, 0, 0, 0), ResultBadArgument},
        {"mode sense of write-only page", QVCMD_ModeSense(0, kIndex, 0, 0x2B, buffer), ResultBadArgument},
        {"mode select of read-only page", QVCMD_ModeSelect(0, kIndex, 0, 0x23, buffer), ResultBadArgument},
        {"log page 37h", QVCMD_LogSense(0, kIndex, 0x37, buffer), ResultBadArgument},
        {"diagnostic c 501", QVCMD_SendDiagnostic(0, kIndex, 1, 0, 501), ResultBadArgument},
        {"password type 2", QVCMD_PasswordSet(0, kIndex, 2, buffer, buffer), ResultBadArgument},
        {"magnetic count 0", QVCMD_WriteMagData(0, kIndex, text, 0, 7), ResultBadArgument},
        {"magnetic format 6", QVCMD_ReadMagData(0, kIndex, text, &length, 6), ResultBadArgument},
        {"unit information non-zero", QVCMD_UnitInformation(0, kIndex, 1, buffer), ResultBadArgument},
        {"firmware null path", QVCMD_UpdateFirmware(0, kIndex, nullptr, 0), ResultBadArgument},
        {"log null path", QVCMD_GetLogMessageAsFile(0, kIndex, nullptr), ResultBadArgument},
        {"index 10", QVCMD_TestUnitReady(0, 10), UsbBadAddress},
        {"index -1", QVCMD_Print(0, -1, 1, 0, 0), UsbBadAddress},
        {"bad argument before bad address", QVCMD_ImageOut(0, 10, buffer, 10, 6, 0), ResultBadArgument},
        {"host adapter 1", QVCMD_TestUnitReady(1, kIndex), UsbBadAddress},
        {"host adapter 1, marking", QVCMD_Print(1, kIndex, 1, 0, 0), UsbBadAddress},
        {"connect on host adapter 1", QVCMD_Connect(1, 0), ResultNotFound},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    // Holds for all rows at once, since every call has already been made.
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(qvtest::SharedMarks()[kIndex], 0);
}

TEST_F(ResultsTest, MarkedIndexAnswersInProgressAndIsLeftAlone)
{
    // Written directly into the shared marks to imitate another caller, so no real command is
    // running.
    qvtest::SharedMarks()[kIndex] = 0x31;  // a print of some other caller
    EXPECT_EQ(QVCMD_TestUnitReady(0, kIndex), ResultCommandInProgress);
    EXPECT_EQ(QVCMD_Print(0, kIndex, 1, 0, 0), ResultCommandInProgress);
    // The file does not exist, yet the answer is not a file error: the mark is tested before the
    // file counts.
    EXPECT_EQ(QVCMD_UpdateFirmware(0, kIndex, u"C:\\none.bin", 0), ResultCommandInProgress);
    int adapter = 0, index = -1;
    // The scan reports a marked index as present without sending it a command, as the empty
    // command list below confirms.
    EXPECT_EQ(QVCMD_ScanPrinter(&adapter, &index), ResultSuccess);
    EXPECT_EQ(index, kIndex);
    EXPECT_TRUE(Received().empty());
    // Only the holder of a mark releases it.
    EXPECT_EQ(qvtest::SharedMarks()[kIndex], 0x31);
}

TEST_F(ResultsTest, ScanFindsKnownModelsOnly)
{
    // Both start at 7, a value neither output should end with.
    int adapter = 7, index = 7;
    ASSERT_EQ(QVCMD_ScanPrinter(&adapter, &index), ResultSuccess);
    EXPECT_EQ(adapter, 0);
    EXPECT_EQ(index, kIndex);
    // The search goes on after the given index and leaves it unchanged when nothing follows.
    EXPECT_EQ(QVCMD_ScanPrinterNext(&adapter, &index), ResultNotFound);
    EXPECT_EQ(index, kIndex);

    // 9 is the last valid index, so it is accepted with nothing left to find, while 10 and -1 are
    // bad arguments.
    index = 9;
    EXPECT_EQ(QVCMD_ScanPrinterNext(&adapter, &index), ResultNotFound);
    for (int bad : {10, -1}) {
        index = bad;
        EXPECT_EQ(QVCMD_ScanPrinterNext(&adapter, &index), ResultBadArgument);
    }
    adapter = 1;
    index = kIndex;
    EXPECT_EQ(QVCMD_CheckIfConnected(&adapter, &index), 0);
    EXPECT_EQ(QVCMD_ScanPrinter(nullptr, &index), ResultBadArgument);

    struct Case {
        const char* product;
        bool known;
    };
    // "QV" has to stand at the start of the name: "QVX" is accepted, "XQV" and the lone "Q" are
    // not.
    const Case kCases[] = {{"ZSK-200", true}, {"QVX", true}, {"Q", false}, {"XQV", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.product);
        // Lives for one round of the loop, so each product name gets index 6 afresh.
        qvtest::EmulatedPrinter other(6, c.product);
        ASSERT_TRUE(other.attached);
        adapter = 0;
        // Reset every time, because a successful search moves it to 6.
        index = kIndex;
        EXPECT_EQ(QVCMD_ScanPrinterNext(&adapter, &index), c.known ? ResultSuccess : ResultNotFound);
        EXPECT_EQ(index, c.known ? 6 : kIndex);
        int six = 6;
        EXPECT_EQ(QVCMD_CheckIfConnected(&adapter, &six), c.known ? 1 : 0);
    }

    // A printer that answers not ready is not taken for a printer.
    Model().SetNotReady({0x02, 0xD3, 0x00});
    index = 0;
    EXPECT_EQ(QVCMD_ScanPrinter(&adapter, &index), ResultNotFound);
    // A failed first scan sets the index to -1, unlike the continued scan above, which keeps the
    // old value.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(QVCMD_Connect(0, kIndex), ResultNotFound);
}

}  // namespace
