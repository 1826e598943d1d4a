// The pipe listener and the client end of the transport, in one process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jvrt.h"
#include "sysroot_fixture.h"

namespace {

// The client end takes the bare name, the listener the full path below; both must name the same
// pipe.
constexpr WCHAR kPipe[] = u"QvListenerTest";
constexpr WCHAR kPath[] = u"\\\\.\\pipe\\QvListenerTest";
// Small on purpose, so that a short string is already longer than the listener's buffer.
constexpr DWORD kBuffer = 64;

// What the request callback does, per test.
struct Behaviour {
    // The counters are atomic because the callback runs on several worker threads while the test
    // thread reads them.
    std::atomic<int> calls{0};
    std::atomic<DWORD> lastLength{0};
    std::atomic<bool> stuck{false};
    HANDLE release = nullptr;
};

int WINAPI Echo(JV_PIPE_CLINENT_INFO* connection, BYTE* request, DWORD length, BYTE* response, DWORD capacity,
                DWORD* responseLength, void* context, HANDLE /*stop*/)
{
    auto* behaviour = static_cast<Behaviour*>(context);
    // Counted before the wait on `release`, so a test can tell from `calls` that a worker is
    // inside the callback.
    ++behaviour->calls;
    behaviour->lastLength = length;
    // The count lives in the connection, which starts zeroed, so the first answer on each
    // connection ends in '1'.
    ++connection->user[0];
    if (behaviour->stuck) WaitForSingleObject(behaviour->release, INFINITE);
    if (length == 4 && std::memcmp(request, "quit", 4) == 0) return 0;
    // The answer carries the request and the number of requests seen on this connection.
    const DWORD take = length < capacity - 1 ? length : capacity - 1;
    // One byte is kept for the digit. A full request of 64 bytes with a capacity of 64 gives take
    // = 63 and an answer of 64 bytes.
    std::memcpy(response, request, take);
    response[take] = static_cast<BYTE>('0' + connection->user[0]);
    *responseLength = take + 1;
    return 1;
}

class ListenerTest : public qvtest::SysRootTest {
protected:
    void Start(DWORD instances = 2, DWORD workers = 4)
    {
        // Manual reset, because one signal has to reach the wait procedure and all workers.
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        listener_ = CjvPipeListenerInit(kPath, kBuffer, instances, workers, 1000, stop_, Echo, &behaviour_);
        ASSERT_NE(listener_, nullptr) << RtjvGetLastError();
        waiter_ = std::thread([this] { waitResult_ = CjvPipeListenerWaitProc(listener_); });
    }
    // The order matters: the wait procedure must have returned before the listener is destroyed,
    // and waitResult_ may be read only after the join.
    void Stop()
    {
        // Tests that shut the listener down themselves set the pointer to null, so the call from
        // TearDown does nothing for them.
        if (listener_ == nullptr) return;
        SetEvent(stop_);
        waiter_.join();
        EXPECT_EQ(waitResult_, 1);
        EXPECT_EQ(CjvPipeListenerDestroy(listener_, INFINITE), 1);
        listener_ = nullptr;
    }
    void TearDown() override
    {
        // The handles are closed only after the stop, since the listener's threads wait on them.
        Stop();
        if (stop_ != nullptr) CloseHandle(stop_);
        if (behaviour_.release != nullptr) CloseHandle(behaviour_.release);
    }
    // Sends a text and returns the answer. Failures come back as text too, so a failed comparison
    // shows which half went wrong.
    static std::string Ask(HANDLE pipe, const std::string& text)
    {
        if (!CjvSendData(pipe, reinterpret_cast<BYTE*>(const_cast<char*>(text.data())),
                         static_cast<DWORD>(text.size())))
            return "<write failed>";
        BYTE answer[256];
        DWORD received = 0;
        if (!CjvRecvData(pipe, answer, sizeof(answer), &received)) return "<read failed>";
        return std::string(reinterpret_cast<char*>(answer), received);
    }

    Behaviour behaviour_;
    HANDLE stop_ = nullptr;
    JV_PIPE_LISTENER_INFO* listener_ = nullptr;
    std::thread waiter_;
    int waitResult_ = -1;
};

TEST_F(ListenerTest, ConcurrentClientsEachKeepTheirConnection)
{
    // Four clients against two instances and four workers: every worker slot gets used, and
    // instances have to be opened again as connections come in.
    Start();
    constexpr int kClients = 4;
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            HANDLE pipe = CjvConnectToServer(nullptr, kPipe);
            if (pipe == INVALID_HANDLE_VALUE) return;
            const std::string name = "client" + std::to_string(i);
            // The digits 1, 2, 3 come out only if each client stays on its own connection; a
            // shared one would count further.
            if (Ask(pipe, name) == name + "1" && Ask(pipe, name) == name + "2" && Ask(pipe, name) == name + "3")
                ++good;
            CloseHandle(pipe);
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(good.load(), kClients);
    EXPECT_EQ(behaviour_.calls.load(), 3 * kClients);
}

TEST_F(ListenerTest, OversizedRequestIsCutAndTheConnectionStaysInStep)
{
    Start();
    HANDLE pipe = CjvConnectToServer(u"", kPipe);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const std::string big(200, 'x');
    const std::string answer = Ask(pipe, big);
    // Of the 200 bytes 64 reach the callback. It echoes 63 of them and adds the digit, which makes
    // the 64 bytes checked next.
    EXPECT_EQ(behaviour_.lastLength.load(), kBuffer) << "the callback gets the first buffer-size bytes";
    EXPECT_EQ(answer.size(), kBuffer);
    // The digit 2 shows that this is only the second request; had the remaining 136 bytes been
    // taken for a request, the count would be higher.
    EXPECT_EQ(Ask(pipe, "next"), "next2") << "the rest of the long request was not taken as a request";

    // A callback that answers 0 ends that connection only.
    BYTE quit[] = {'q', 'u', 'i', 't'};
    ASSERT_TRUE(CjvSendData(pipe, quit, 4));
    BYTE buffer[16];
    DWORD received = 0;
    EXPECT_FALSE(CjvRecvData(pipe, buffer, sizeof(buffer), &received));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_PIPE_READ));
    CloseHandle(pipe);
    pipe = CjvConnectToServer(nullptr, kPipe);
    // A new connection starts its count at 1 again, and the listener still serves clients after
    // the one that was ended.
    EXPECT_EQ(Ask(pipe, "again"), "again1");
    CloseHandle(pipe);
}

TEST_F(ListenerTest, ClientReadsALongResponseInParts)
{
    Start();
    HANDLE pipe = CjvConnectToServer(nullptr, kPipe);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    // 40 bytes come back as 41 with the digit. Read 16 at a time, that makes 16, 16 and 9.
    BYTE request[40];
    std::memset(request, 'r', sizeof(request));
    ASSERT_TRUE(CjvSendData(pipe, request, sizeof(request)));
    BYTE part[16];
    DWORD received = 0;
    ASSERT_TRUE(CjvRecvData(pipe, part, sizeof(part), &received)) << "a longer message fills the buffer";
    EXPECT_EQ(received, sizeof(part));
    ASSERT_TRUE(CjvRecvData(pipe, part, sizeof(part), &received));
    ASSERT_TRUE(CjvRecvData(pipe, part, sizeof(part), &received));
    EXPECT_EQ(received, 41u - 32u) << "the rest of the same message, never lost";
    EXPECT_EQ(part[received - 1], '1');
    CloseHandle(pipe);
}

TEST_F(ListenerTest, StopEventEndsAWorkerWaitingInARead)
{
    Start();
    HANDLE pipe = CjvConnectToServer(nullptr, kPipe);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Ask(pipe, "one"), "one1");
    // The worker now waits for the next request; the stop event ends it and the connection.
    SetEvent(stop_);
    // The wait procedure ends on the stop event whether or not a worker is still running.
    waiter_.join();
    EXPECT_EQ(waitResult_, 1);
    BYTE buffer[16];
    DWORD received = 0;
    // The worker has closed its end without sending anything further, so the read fails instead of
    // waiting.
    EXPECT_FALSE(CjvRecvData(pipe, buffer, sizeof(buffer), &received));
    EXPECT_EQ(CjvPipeListenerDestroy(listener_, INFINITE), 1);
    // Already destroyed; without this TearDown would join and destroy a second time.
    listener_ = nullptr;
    CloseHandle(pipe);
}

TEST_F(ListenerTest, DestroyGivesUpOnAStuckWorkerAndFreesNothing)
{
    behaviour_.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Set before the start, so the very first request is held in the callback.
    behaviour_.stuck = true;
    Start();
    HANDLE pipe = CjvConnectToServer(nullptr, kPipe);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    BYTE request[] = {'h', 'i'};
    ASSERT_TRUE(CjvSendData(pipe, request, sizeof(request)));
    while (behaviour_.calls.load() == 0) Sleep(1);
    SetEvent(stop_);
    waiter_.join();
    // The callback waits on `release` alone and takes no notice of the stop event, so the 100
    // milliseconds run out.
    EXPECT_EQ(CjvPipeListenerDestroy(listener_, 100), 0);
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_SYSTEM_CALL));
    // Still whole: once the worker comes free, the listener is destroyed properly.
    SetEvent(behaviour_.release);
    EXPECT_EQ(CjvPipeListenerDestroy(listener_, INFINITE), 1);
    listener_ = nullptr;
    CloseHandle(pipe);
}

TEST_F(ListenerTest, ConnectFindsNoPipeOrAnotherComputer)
{
    // Asked before the listener is started, so no pipe of any test is involved.
    EXPECT_EQ(CjvConnectToServer(nullptr, u"NoSuchPipe"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_PIPE_OPEN));
    Start();
    EXPECT_EQ(CjvConnectToServer(u"ELSEWHERE", kPipe), INVALID_HANDLE_VALUE);
    HANDLE pipe = CjvConnectToServer(u"QVHOST", kPipe);
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << "the computer's own name is this computer";
    CloseHandle(pipe);
}

}  // namespace
