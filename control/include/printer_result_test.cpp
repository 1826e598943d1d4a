/*
 * Pins the exact 32-bit words that the result helpers produce from USB status bytes and from
 * network connect failures. Tables feed ComposeUsbResult and MapConnectError one row at a time,
 * while the other tests tie named constants and the unit-attention range to the same arithmetic.
 * Negative results are mostly a base minus a detail value, so a changed base or precedence shows
 * up as a different word.
 */
#include "printer_result.h"

#include <gtest/gtest.h>

namespace {

struct UsbCase {
    const char* name;
    BYTE request, host, target;
    BYTE s, asc, ascq;
    DWORD want;
};

TEST(PrinterResult, UsbComposition)
{
    // In these rows a nonzero host byte outranks the target status, which outranks request status
    // 01h or 04h. The detail is subtracted from FF000000h for sense, FDFD0000h for target,
    // FDFE0000h for host and FDFF0000h for request. Sense 02/D3/01 gives FF000000h - 02D301h =
    // FEFD2CFFh, but with qualifier 00 it becomes the positive code 2.
    const UsbCase kCases[] = {
        {"done, good", 0x01, 0, 0x00, 0, 0, 0, 0},
        {"done, busy target", 0x01, 0, 0x08, 0, 0, 0, 1},
        {"not ready D3", 0x01, 0, 0x02, 0x02, 0xD3, 0x00, 2},
        {"not ready D4", 0x04, 0, 0x02, 0x02, 0xD4, 0x00, 4},
        {"not ready D5", 0x04, 0, 0x02, 0x02, 0xD5, 0x00, 5},
        {"not ready D2", 0x04, 0, 0x02, 0x02, 0xD2, 0x00, 6},
        {"not ready D6", 0x04, 0, 0x02, 0x02, 0xD6, 0x00, 7},
        {"D3 with qualifier is a sense code", 0x04, 0, 0x02, 0x02, 0xD3, 0x01, 0xFEFD2CFFu},
        {"all-zero sense", 0x04, 0, 0x02, 0, 0, 0, 0xFF000000u},
        {"unit attention reset", 0x04, 0, 0x02, 0x06, 0x29, 0x00, 0xFEF9D700u},
        {"unit attention ready", 0x04, 0, 0x02, 0x06, 0x28, 0x00, 0xFEF9D800u},
        {"medium not present", 0x04, 0, 0x02, 0x02, 0x3A, 0x00, 0xFEFDC600u},
        {"sense byte 2 taken whole", 0x04, 0, 0x02, 0x85, 0x01, 0x02, 0xFF000000u - 0x850102u},
        {"error with nothing set", 0x04, 0, 0x00, 0, 0, 0, 0xFDFEFFFCu},
        {"error, busy", 0x04, 0, 0x08, 0, 0, 0, 1},
        {"sense failed", 0x04, 0x10, 0x02, 0x02, 0xD3, 0, 0xFDFDFFF0u},
        {"host time-out hides busy", 0x01, 0x0B, 0x08, 0, 0, 0, 0xFDFDFFF5u},
        {"phase error", 0x04, 0x13, 0x00, 0, 0, 0, 0xFDFDFFEDu},
        {"other target status", 0x01, 0, 0x18, 0, 0, 0, 0xFDFD0000u - 0x18},
        {"other target on error", 0x04, 0, 0x28, 0, 0, 0, 0xFDFD0000u - 0x28},
        {"no device", 0x82, 0, 0, 0, 0, 0, 0xFDFEFF7Eu},
        {"invalid command", 0x80, 0, 0, 0, 0, 0, 0xFDFEFF80u},
        {"invalid adapter", 0x81, 0, 0, 0, 0, 0, 0xFDFEFF7Fu},
        {"invalid request", 0xE0, 0, 0, 0, 0, 0, 0xFDFEFF20u},
        {"device busy", 0xE5, 0, 0, 0, 0, 0, 0xFDFEFF1Bu},
        {"pending", 0x00, 0, 0, 0, 0, 0, 0xFDFF0000u},
    };
    for (const UsbCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Zeroed afresh for each row, so no sense bytes carry over from the previous one.
        BYTE sense[kSenseDataLength] = {};
        sense[2] = c.s;
        sense[12] = c.asc;
        sense[13] = c.ascq;
        EXPECT_EQ(static_cast<DWORD>(ComposeUsbResult(c.request, c.host, c.target, sense)), c.want);
    }
}

TEST(PrinterResult, NamedConstantsMatchTheirComposition)
{
    const BYTE none[kSenseDataLength] = {};
    EXPECT_EQ(ComposeUsbResult(0x82, 0, 0, none), UsbSrbNoDevice);
    EXPECT_EQ(ComposeUsbResult(0xE5, 0, 0, none), UsbSrbDeviceBusy);
    // Request status 01h with a zero target would give 0, so the host byte alone decides this
    // result.
    EXPECT_EQ(ComposeUsbResult(0x01, 0x0B, 0, none), UsbHostTimeout);
    EXPECT_EQ(ComposeUsbResult(0x01, 0x13, 0, none), UsbHostPhaseError);
    EXPECT_EQ(ComposeUsbResult(0x04, 0x10, 0, none), UsbHostSenseFailed);
    EXPECT_EQ(static_cast<DWORD>(-ResultBadArgument), 0x09000001u);
    EXPECT_EQ(ResultBadArgument, -150994945);
}

TEST(PrinterResult, UnitAttentionRange)
{
    EXPECT_TRUE(IsUnitAttention(SenseUnitAttentionReset));
    EXPECT_TRUE(IsUnitAttention(SenseUnitAttentionReady));
    // Both ends of the range are inclusive: FF000000h - 06FFFFh = FEF90001h and FF000000h -
    // 060000h = FEFA0000h. One higher is 05FFFFh, a different sense key.
    EXPECT_TRUE(IsUnitAttention(qvresult::FromWord(0xFEF90001u)));
    EXPECT_TRUE(IsUnitAttention(qvresult::FromWord(0xFEFA0000u)));
    EXPECT_FALSE(IsUnitAttention(qvresult::FromWord(0xFEFA0001u)));
    EXPECT_FALSE(IsUnitAttention(SenseMediumNotPresent));
    EXPECT_FALSE(IsUnitAttention(2));
}

TEST(PrinterResult, ConnectErrorMap)
{
    struct Case {
        const char* name;
        INT32 internal;
        // The expected word depends on status for -1 and on error for -2; the other rows leave
        // both zero.
        DWORD status, error;
        DWORD want;
    };
    // Socket error 10060 (274Ch) gives FD000000h - 274Ch = FCFFD8B4h, and -3 to -6 count down from
    // FC000000h. A bad argument shares the word of -4, and an unlisted value becomes -1.
    const Case kCases[] = {
        {"error reply", -1, 0x00063A01, 0, 0xFEF9C5FFu},
        {"error reply keeps low 24 bits", -1, 0xAB02D300, 0, 0xFEFD2D00u},
        {"socket time-out 10060", -2, 0, 10060, 0xFCFFD8B4u},
        {"closed", -3, 0, 0, 0xFBFFFFFDu},
        {"wrong channel", -4, 0, 0, 0xFBFFFFFCu},
        {"no packet", -5, 0, 0, 0xFBFFFFFBu},
        {"unexpected", -6, 0, 0, 0xFBFFFFFAu},
        {"bad argument", static_cast<INT32>(0xF6FFFFFFu), 0, 0, 0xFBFFFFFCu},
        {"not found", static_cast<INT32>(0xF6FFFFFEu), 0, 0, 0xF6FFFFFEu},
        {"no memory", static_cast<INT32>(0xF6FFFFFDu), 0, 0, 0xF6FFFFFDu},
        {"file error", static_cast<INT32>(0xF6FFFFFCu), 0, 0, 0xF6FFFFFCu},
        {"not listed", -7, 0, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<DWORD>(MapConnectError(c.internal, c.status, c.error)), c.want);
    }
}

}  // namespace
