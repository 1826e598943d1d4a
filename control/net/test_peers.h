// Peers of the library's tests: the emulated printer's network front on an address of its own,
// and a scripted peer that greets, captures every byte it receives and sends what a test gives it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvemu/net_front.h"
#include "qvnet.h"

namespace nettest {

using Bytes = std::vector<uint8_t>;

// 127.a.b.c unique to this process and call, so that test programs running at once never share
// the printer's fixed ports.
std::string NextLoopbackAddress();
// Ceiling of a wait for a reply the peer does send: ten minutes of system time, which a loaded
// machine cannot outlast, while a reply that never comes still fails the test.
constexpr DWORD kReplyCeilingMs = 600000;
std::array<BYTE, 16> AddressBytes(const std::string& text);

// The emulator's network front on a fresh loopback address (TCP channels and UDP).
class EmulatedPrinter {
public:
    explicit EmulatedPrinter(qvemu::NetFrontConfig config = {});
    bool Started() const { return started_; }
    const BYTE* Address() const { return address_.data(); }
    qvemu::Emulator& Emulator() { return emulator_; }
    qvemu::NetFront& Front() { return *front_; }
    // The packets received so far, once `count` have arrived (or after a second).
    std::vector<qvemu::RecordedNetPacket> WaitForPackets(size_t count);

private:
    qvemu::Emulator emulator_;
    std::unique_ptr<qvemu::NetFront> front_;
    std::array<BYTE, 16> address_{};
    bool started_ = false;
};

// Accepts one connection on a TCP channel's port (the print channel's unless told) of a fresh
// loopback address and greets it. With `thenStop`, the greeting is all it sends: it closes its
// sending side at once, so that a short greeting ends without the library's time-out.
class ScriptedPeer {
public:
    explicit ScriptedPeer(Bytes greeting = {}, WORD port = kNetPortPrint, bool thenStop = false);
    ~ScriptedPeer();
    const BYTE* Address() const { return address_.data(); }
    bool Listening() const { return listenFd_ >= 0; }
    // Bytes received so far, once at least `count` have arrived (or after a second).
    Bytes WaitForBytes(size_t count);
    // True once the library has closed its end (waits up to a second).
    bool WaitForClosed();
    void Send(const Bytes& bytes);
    void CloseConnection();

    static Bytes Greeting(uint8_t code);

private:
    void Serve();
    std::array<BYTE, 16> address_{};
    int listenFd_ = -1;
    std::atomic<int> clientFd_{-1};
    Bytes greeting_;
    bool thenStop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Bytes received_;
    bool closed_ = false;
    std::thread thread_;
};

// A reply packet {kind, code, status, sequence, body padded to 4}.
Bytes Reply(uint8_t kind, uint8_t code, uint32_t status, uint32_t sequence, const Bytes& body = {});

}  // namespace nettest
