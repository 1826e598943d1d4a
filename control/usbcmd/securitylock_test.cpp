// The security-lock handshake over USB against the emulated printer: the blocks sent, the lock
// cycle as an operator runs it, and the cases where nothing may be sent.
#include <algorithm>
#include <string_view>
#include <vector>

#include "lock_cipher.h"
#include "lock_key.h"
#include "qvcmd.h"
#include "qvemu/security_lock.h"
#include "test_printer.h"

namespace {

using qvemu::DataDirection;
using Bytes = std::vector<uint8_t>;
using qvtest::SharedMarks;

// Turns the emulator's sense triple into the result code the library returns for it, so
// expectations can name the sense.
constexpr PrinterResultCode Sense(qvemu::Sense s) { return SenseResult(s.key, s.asc, s.ascq); }

// Adds a matching lock key to the emulated printer, so that host and printer derive the same
// answer from a challenge.
class SecurityLockTest : public qvtest::EmulatedPrinterTest {
protected:
    // The base class goes first because it prepares the printer and the surroundings the key is
    // written into.
    void SetUp() override
    {
        EmulatedPrinterTest::SetUp();
        const qvemu::LockKey key = qvemu::DefaultLockKey();
        ASSERT_EQ(qvlock::WriteLockKey(key.data()), ERROR_SUCCESS);
    }
    // The length leaves out the terminator, so "" arrives as a valid pointer with length 0.
    PrinterResultCode Run(int operation, const char* password)
    {
        return QVCMD_SecurityLock(0, kIndex, operation, reinterpret_cast<const BYTE*>(password),
                                  int(std::char_traits<char>::length(password)));
    }
    // A print for a card at the print position, with every plane it prints sent.
    PrinterResultCode PrintCard()
    {
        {
            // The inner block gives the model up again before QVCMD_Print makes the emulated
            // printer work on it.
            auto lock = Model().Lock();
            // The card may still be there from an earlier call, for instance after a refused
            // print, so one is loaded only when none is.
            if (!Model().Card().loaded) {
                EXPECT_EQ(Model().CardOperation({qvemu::CardAction::Load, 0}), qvemu::Sense{});
            }
            for (qvemu::PlaneKind kind : {qvemu::PlaneKind::Yellow, qvemu::PlaneKind::Magenta, qvemu::PlaneKind::Cyan,
                                          qvemu::PlaneKind::Black, qvemu::PlaneKind::Uv, qvemu::PlaneKind::Area})
                Model().ImageIn(kind, 0);
        }
        return QVCMD_Print(0, kIndex, 0x0F, 0, 0);
    }
};

// Each step relies on the lock state left by the one before it, so the order of the calls is part
// of the test.
TEST_F(SecurityLockTest, FullCycle)
{
    EXPECT_EQ(Run(qvlock::LockSetPassword, "secret"), ResultSuccess);
    EXPECT_EQ(Run(qvlock::LockLock, ""), ResultSuccess);
    // The word is the negative of 0x0102FE00; its top byte 01 is what the status code recognises
    // as the sense family.
    EXPECT_EQ(PrintCard(), qvresult::FromWord(0xFEFD0200u));  // "password authentication is not complete"
    // Only the case of the last letter differs, which shows that case counts. The print after it
    // proves that the failed attempt left the printer locked.
    EXPECT_EQ(Run(qvlock::LockUnlock, "secreT"), Sense(qvemu::senses::kWrongPassword));
    EXPECT_EQ(PrintCard(), qvresult::FromWord(0xFEFD0200u));
    EXPECT_EQ(Run(qvlock::LockUnlock, "secret"), ResultSuccess);
    EXPECT_EQ(PrintCard(), ResultSuccess);
    EXPECT_EQ(Run(qvlock::LockDeletePassword, "secret"), ResultSuccess);
    // No password left: there is nothing to lock with.
    EXPECT_EQ(Run(qvlock::LockLock, ""), Sense(qvemu::senses::kNoPassword));
    EXPECT_EQ(PrintCard(), ResultSuccess);
}

// Pins down the exact bytes on the bus: setting a password takes two commands, locking takes one.
TEST_F(SecurityLockTest, BlocksSentAndMarks)
{
    // Also empties the observed marks, so the list compared below holds just the two commands of
    // this call.
    ClearReceived();
    ASSERT_EQ(Run(qvlock::LockSetPassword, "12345678"), ResultSuccess);
    std::vector<qvemu::RecordedUsbCommand> got = Received();
    ASSERT_EQ(got.size(), 2u);
    // Byte 8 of the command carries the transfer length: 0x10 is the 16 bytes of the challenge,
    // and 0x18 in the second command is the 24 bytes of the answer.
    EXPECT_EQ(got[0].command.cdb, (Bytes{0x3C, 0x02, 0xD0, 0, 0, 0, 0, 0, 0x10, 0}));
    EXPECT_EQ(got[0].command.direction, DataDirection::In);
    EXPECT_EQ(got[0].command.transferLength, 16u);
    EXPECT_EQ(got[1].command.cdb, (Bytes{0x3B, 0x02, 0xD1, 0, 0, 0, 0, 0, 0x18, 0}));
    EXPECT_EQ(got[1].command.direction, DataDirection::Out);
    EXPECT_EQ(got[1].command.transferLength, 24u);
    // One entry for each command received: no mark during the challenge read, 0x3B during the
    // answer. The next check shows the mark is taken back once the call returns.
    EXPECT_EQ(printer_->observer->Marks(), (std::vector<LONG>{0, 0x3B}));
    EXPECT_EQ(SharedMarks()[kIndex], 0);
    const Bytes answer = got[1].command.dataOut;
    // The record opens with the operation and the password length; the checksum follows in bytes 2
    // to 5, high byte first.
    EXPECT_EQ(answer[0], 0x20);
    EXPECT_EQ(answer[1], 8);
    EXPECT_EQ(GetBE32(&answer[2]), qvlock::PasswordChecksum(reinterpret_cast<const BYTE*>("12345678"), 8));
    // The password never travels in the clear.
    const std::string_view digits = "1234";
    // A search that ends at end() found nothing. Four digits are enough to catch a password that
    // is only partly hidden.
    EXPECT_EQ(std::search(answer.begin(), answer.end(), digits.begin(), digits.end()), answer.end());

    ClearReceived();
    ASSERT_EQ(Run(qvlock::LockLock, ""), ResultSuccess);
    got = Received();
    ASSERT_EQ(got.size(), 1u);  // no challenge for locking
    EXPECT_EQ(got[0].command.cdb[2], 0xD1);
    // Locking carries no password, so apart from the operation in byte 0 the whole record is zero.
    Bytes lockRecord(24, 0);
    lockRecord[0] = 0x23;
    EXPECT_EQ(got[0].command.dataOut, lockRecord);
}

// A null pointer with length 0 passes the argument checks, so both commands are sent and the
// refusal comes from the printer.
TEST_F(SecurityLockTest, EmptyPasswordRecord)
{
    ClearReceived();
    // The record of an empty password; this printer wants at least one character.
    EXPECT_EQ(QVCMD_SecurityLock(0, kIndex, qvlock::LockSetPassword, nullptr, 0),
              Sense(qvemu::senses::kInvalidFieldInParameters));
    Bytes answer;
    for (const qvemu::RecordedUsbCommand& r : Received())
        if (r.command.cdb[0] == 0x3B) answer = r.command.dataOut;  // the automatic sense comes after it
    ASSERT_EQ(answer.size(), 24u);
    EXPECT_EQ(GetBE32(&answer[2]), 0xFFFFFFFFu);
    EXPECT_EQ(Bytes(answer.begin() + 8, answer.end()), Bytes(16, 0));
    EXPECT_FALSE(Model().SecurityLock().HasPassword());
}

// Covers three refusals: the argument checks, the device index, which is rejected with a different
// code, and a mark already set on the index.
TEST_F(SecurityLockTest, NothingSentWhenRefusedBeforehand)
{
    const BYTE password[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    struct Case {
        const char* name;
        int host, index, operation;
        const BYTE* password;
        int length;
        PrinterResultCode want;
    };
    // The limits are tried from just outside: 0x1F and 0x24 surround the operations 0x20 to 0x23,
    // and nine bytes is one more than the longest password.
    const Case kCases[] = {
        {"nine bytes", 0, kIndex, 0x20, password, 9, ResultBadArgument},
        {"negative length", 0, kIndex, 0x22, password, -1, ResultBadArgument},
        {"operation below", 0, kIndex, 0x1F, password, 4, ResultBadArgument},
        {"operation above", 0, kIndex, 0x24, password, 4, ResultBadArgument},
        {"null password", 0, kIndex, 0x22, nullptr, 4, ResultBadArgument},
        {"bad index", 0, 10, 0x22, password, 4, UsbBadAddress},
    };
    ClearReceived();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QVCMD_SecurityLock(c.host, c.index, c.operation, c.password, c.length), c.want);
    }
    // Stands for a command running in another process. Unlocking is stopped at its challenge read
    // and locking at its answer, so both paths are covered.
    SharedMarks()[kIndex] = 0x31;
    EXPECT_EQ(Run(qvlock::LockUnlock, "x"), ResultCommandInProgress);
    EXPECT_EQ(Run(qvlock::LockLock, ""), ResultCommandInProgress);
    SharedMarks()[kIndex] = 0;
    EXPECT_TRUE(Received().empty());
}

TEST_F(SecurityLockTest, KeyOfTheMachine)
{
    // Must come before the key is deleted, since without a key no password can be set.
    ASSERT_EQ(Run(qvlock::LockSetPassword, "pw"), ResultSuccess);
    ASSERT_EQ(qvlock::DeleteLockKey(), ERROR_SUCCESS);
    ClearReceived();
    // Includes 0x23, which needs no challenge but is refused without a key all the same.
    for (int operation : {0x20, 0x21, 0x22, 0x23}) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(Run(operation, "pw"), qvlock::ResultLockKeyMissing);
    }
    EXPECT_TRUE(Received().empty());

    // A host whose key differs from the printer's cannot prove even the right password.
    BYTE otherKey[16] = {1};
    ASSERT_EQ(qvlock::WriteLockKey(otherKey), ERROR_SUCCESS);
    // The sense differs from the one for a wrong password, so a key mismatch can be told apart
    // from a typing error.
    EXPECT_EQ(Run(qvlock::LockUnlock, "pw"), Sense(qvemu::senses::kInvalidFieldInParameters));
    EXPECT_EQ(Run(qvlock::LockDeletePassword, "pw"), Sense(qvemu::senses::kInvalidFieldInParameters));
    EXPECT_TRUE(Model().SecurityLock().HasPassword());
}

TEST_F(SecurityLockTest, AnswerWithoutChallengeIsRefused)
{
    // With a password set, the refusal can only be about the missing challenge, not about a
    // missing password.
    ASSERT_EQ(Run(qvlock::LockSetPassword, "pw"), ResultSuccess);
    // A handmade unlock record of operation 0x22 and length 2, sent through the general buffer
    // write so that no challenge is read first. The challenge used for setting the password does
    // not count for it.
    BYTE replay[24] = {0x22, 2};
    EXPECT_EQ(QVCMD_WriteBuffer(0, kIndex, 2, 0xD1, replay, 0, 24), Sense(qvemu::senses::kLockSequenceError));
}

}  // namespace
