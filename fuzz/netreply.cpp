// The printer's side of a network print channel: its greeting and every packet after it come
// from the input, and the library reads them the way the port monitor does, reply by reply,
// until the printer closes the connection.
#include <vector>

#include "fuzz_support.h"
#include "printer_result.h"
#include "qvnet.h"
#include "test_peers.h"

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    return 0;
}

// Byte 0, bit 0 set: the rest is all the printer sends, its greeting first; else the printer
// greets as it should and the rest follows. Bit 1 set: go-ahead checks are mixed in with the
// replies, as while a job waits for the printer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool ownGreeting = (data[0] & 1) != 0;
    const bool goAhead = (data[0] & 2) != 0;
    nettest::Bytes sent = ownGreeting ? nettest::Bytes() : nettest::ScriptedPeer::Greeting(2);
    sent.insert(sent.end(), data + 1, data + size);
    if (sent.empty()) return 0;  // the peer would greet in its own way
    nettest::ScriptedPeer printer(sent, kNetPortPrint, true);
    if (!printer.Listening()) return 0;
    NetConnection* connection = nullptr;
    DWORD errorWord = 0;
    PrinterInfoRecord info = {};
    if (P_Connect(&connection, NetChannelPrint, &errorWord, 0, printer.Address(), &info) != 0) return 0;
    QV_FUZZ_EXPECT(connection != nullptr);

    // At most one packet per 16 bytes sent, and a few empty waits.
    const size_t rounds = sent.size() / 16 + 4;
    for (size_t round = 0; round < rounds; ++round) {
        int sequence = 0;
        int result;
        if (goAhead && round % 2 == 1) {
            result = P_CheckGoAhead(connection, &errorWord, &sequence);
        } else {
            DWORD status = 0;
            int kind = -1;
            std::vector<BYTE> body(kNetReplyBodyMax);
            int length = -1;
            result = P_CheckReply(connection, &status, &sequence, &kind, body.data(), &length, 100);
            if (length != -1) QV_FUZZ_EXPECT(length >= 0 && length <= kNetReplyBodyMax);
        }
        if (result == NetResultClosed || result == NetResultSocketError) break;
    }
    QV_FUZZ_EXPECT(P_Close(connection, &errorWord) == 0);
    return 0;
}
