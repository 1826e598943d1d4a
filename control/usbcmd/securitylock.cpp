// The security-lock handshake over USB: the challenge from buffer D0h, the answer to buffer D1h.
#include "frame.h"
#include "lock_cipher.h"
#include "lock_key.h"
#include "qvcmd.h"

using namespace usbcmd;

// Runs one or two commands. Setting, unlocking and deleting first read a challenge and derive the
// answer key from it and the machine's key; locking goes straight to the answer record. The first
// command that fails decides the result.
extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_SecurityLock(int hostAdapter, int deviceIndex, int operation,
                                                                 const BYTE* password, int length)
{
    if (length < 0 || length > qvlock::kPasswordMax || !qvlock::IsLockOperation(operation)) return ResultBadArgument;
    // A null password passes only with length 0 or for an operation without a challenge.
    if (qvlock::NeedsChallenge(operation) && length != 0 && password == nullptr) return ResultBadArgument;

    // Without the machine's key nothing is sent: even locking, since no unlock could follow.
    BYTE lockKey[qvlock::kKeyLength];
    if (!qvlock::ReadLockKey(lockKey)) return qvlock::ResultLockKeyMissing;

    BYTE answerKey[qvlock::kKeyLength] = {};
    BYTE record[qvlock::kAnswerRecordLength];
    PrinterResultCode result = ResultSuccess;
    if (qvlock::NeedsChallenge(operation)) {
        BYTE challenge[qvlock::kChallengeLength] = {};
        result = RunCommand(hostAdapter, deviceIndex,
                            DataIn({0x3C, 0x02, BufferSecurityChallenge, 0, 0, 0, 0, 0, qvlock::kChallengeLength, 0},
                                   challenge, sizeof(challenge), 60000));
        // After a failed read there is no challenge to answer, so the answer is skipped too and
        // the read's code is returned.
        if (result == ResultSuccess) qvlock::AnswerKeyFromChallenge(challenge, lockKey, answerKey);
    }
    if (result == ResultSuccess) {
        qvlock::BuildAnswerRecord(BYTE(operation), operation, password, length, answerKey, record);
        // The closing 0x3B is the in-progress mark the device index carries while this command
        // runs; the challenge read sets none.
        result = RunCommand(hostAdapter, deviceIndex,
                            DataOut({0x3B, 0x02, BufferSecurityAnswer, 0, 0, 0, 0, 0, qvlock::kAnswerRecordLength, 0},
                                    record, sizeof(record), 600000, 0x3B));
    }
    // Both outcomes of the commands pass through here, so a new return placed between the key read
    // and this point would leave key material on the stack.
    qvlock::Wipe(lockKey, sizeof(lockKey));
    qvlock::Wipe(answerKey, sizeof(answerKey));
    qvlock::Wipe(record, sizeof(record));
    return result;
}
