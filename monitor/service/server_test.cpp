// Message servers in this process, registered with the monitor service fixture.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "jvrt.h"
#include "printer_fixture.h"
#include "winspool.h"
#include "sysroot_fixture.h"

namespace {

// Runs message servers and sessions inside the test process, mostly against the service program
// started as a child. Keep, called on the server's delivery threads, queues messages, and
// NextDelivered hands them in order to the test thread, which answers and closes them. The queue,
// its mutex and its condition variable are shared by the tests, so TearDown empties the queue.
// Cases that need the service call StartService first; the others check refusals without it or
// bring their own process or listener.
struct Delivered {
    RtjvMessage* message;
    std::string payload;
};

std::mutex gLock;
std::condition_variable gArrived;
std::deque<Delivered> gDelivered;

// Copies the payload, since the original lies in the request block and goes with the message. The
// message is left open on purpose, so that the test decides when to answer and close it.
void WINAPI Keep(RtjvServer*, RtjvMessage* message, ULONG_PTR, const void* payload, DWORD length)
{
    std::lock_guard<std::mutex> guard(gLock);
    gDelivered.push_back({message, std::string(static_cast<const char*>(payload), length)});
    gArrived.notify_all();
}

// Waits without a time limit for the oldest message; the predicate also covers one that arrived
// before the call.
Delivered NextDelivered()
{
    std::unique_lock<std::mutex> guard(gLock);
    gArrived.wait(guard, [] { return !gDelivered.empty(); });
    Delivered next = gDelivered.front();
    gDelivered.pop_front();
    return next;
}

class ServerTest : public qvtest::SysRootTest {
protected:
    // These tests speak for other users' jobs ("someone") to a server of their own, a relay the
    // service makes across users only when asked to.
    void StartService()
    {
        service_ = std::make_unique<qvtest::ChildProcess>(
            "ZNT25PM_SV", std::vector<std::string>{},
            std::map<std::string, std::string>{{"QV_USER", "SYSTEM"}, {"QV_RELAY_ANY_USER", "1"}});
        ASSERT_FALSE(service_->WaitForLine("SERVICE-READY").empty());
    }
    void TearDown() override
    {
        // Empty for tests that never called StartService. Where a service ran, it must also exit
        // with 0.
        if (service_) {
            EXPECT_EQ(service_->Stop(), 0);
        }
        // A message left by a failed test would otherwise be the first one the next test receives.
        gDelivered.clear();
    }
    std::unique_ptr<qvtest::ChildProcess> service_;
};

TEST_F(ServerTest, NamesAndTheServerProcedure)
{
    // Runs before StartService: without a pipe to connect to, the call gives its failure value and
    // server creation reports JVERR_PIPE_OPEN.
    EXPECT_EQ(CjvCallServerProcEx(3), 0xFFFFFFFFu) << "no service";
    EXPECT_EQ(RtjvInitServerW(u"WBF_TEST"), nullptr);
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_PIPE_OPEN));
    StartService();
    EXPECT_EQ(CjvCallServerProcEx(3), 5678u);

    // 64 characters is the longest accepted name; one more fails like a null or empty one.
    const std::u16string longest(64, u'n');
    RtjvServer* server = RtjvInitServerW(longest.c_str());
    ASSERT_NE(server, nullptr) << RtjvGetLastError();
    EXPECT_TRUE(RtjvCloseServer(server));
    const std::u16string tooLong = longest + u"n";
    // The cast gives the list a common element type, which a plain nullptr would prevent.
    for (const WCHAR* bad : {static_cast<const WCHAR*>(nullptr), u"", tooLong.c_str()}) {
        EXPECT_EQ(RtjvInitServerW(bad), nullptr);
        EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_BAD_SERVER_NAME));
    }
    server = RtjvInitServerA("WBF_ANSI");
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(RtjvCloseServer(server));
    EXPECT_FALSE(RtjvCloseServer(nullptr));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_BAD_HANDLE));
}

TEST_F(ServerTest, AMessageIsAnsweredOnceAndPostsCannotBeAnswered)
{
    StartService();
    RtjvServer* server = RtjvInitServerW(u"WBF_TEST");
    ASSERT_NE(server, nullptr);
    RtjvSession* session = RtjvOpenSessionByAddrW(u"WBF_TEST", 0, nullptr, u"someone");
    ASSERT_NE(session, nullptr);

    // Before a callback is set every message is refused.
    char reply[16] = {};
    DWORD length = 0;
    EXPECT_FALSE(RtjvSendMessage(session, "ask", 3, reply, sizeof(reply), &length));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_NO_CALLBACK));
    EXPECT_FALSE(RtjvPostMessage(session, "note", 4));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_NO_CALLBACK));

    ASSERT_TRUE(RtjvSetMessageCallback(server, Keep, 0));
    BOOL sent = FALSE;
    // Sending blocks until the message is answered or closed, so it needs its own thread while
    // this one answers. The results are read only after the join.
    std::thread sender([&] { sent = RtjvSendMessage(session, "ask", 3, reply, sizeof(reply), &length); });
    Delivered asked = NextDelivered();
    EXPECT_EQ(asked.payload, "ask");
    // The refused answers must leave the message open, or the valid one that follows would fail.
    EXPECT_FALSE(RtjvResponseMessage(server, asked.message, nullptr, 2));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_BAD_LENGTH));
    EXPECT_FALSE(RtjvResponseMessage(server, asked.message, "0123456789abcdefX", 17));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_BAD_REPLY)) << "beyond the sender's capacity";
    EXPECT_TRUE(RtjvResponseMessage(server, asked.message, "yes", 3));
    // The first answer set the message's event, so a second one is refused although the message is
    // not closed yet.
    EXPECT_FALSE(RtjvResponseMessage(server, asked.message, "no", 2));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_NO_REPLY_POSSIBLE));
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(std::string(reply, length), "yes");
    EXPECT_FALSE(RtjvCloseMessage(server, nullptr));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_BAD_MESSAGE_HANDLE));
    EXPECT_TRUE(RtjvCloseMessage(server, asked.message));

    // A post returns without waiting for the application, so it can run on the test thread, and it
    // carries no buffer for an answer.
    EXPECT_TRUE(RtjvPostMessage(session, "note", 4)) << "answered at once";
    Delivered posted = NextDelivered();
    EXPECT_EQ(posted.payload, "note");
    EXPECT_FALSE(RtjvResponseMessage(server, posted.message, "x", 1));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_NO_REPLY_POSSIBLE));
    EXPECT_TRUE(RtjvCloseMessage(server, posted.message));

    EXPECT_TRUE(RtjvCloseSession(session));
    EXPECT_TRUE(RtjvCloseServer(server));
    // The service's own output confirms that closing the server also removed its registration.
    EXPECT_FALSE(service_->WaitForLine("UNREGISTER WBF_TEST status=0").empty());
}

TEST_F(ServerTest, AMessageHeldByTheApplicationOutlivesItsServer)
{
    StartService();
    RtjvServer* server = RtjvInitServerW(u"WBF_TEST");
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(RtjvSetMessageCallback(server, Keep, 0));
    RtjvSession* session = RtjvOpenSessionByAddrW(u"WBF_TEST", 0, nullptr, u"someone");
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(RtjvPostMessage(session, "late", 4));
    Delivered held = NextDelivered();
    EXPECT_TRUE(RtjvCloseSession(session));

    // The server closes while a message thread still works on its message: the message, its
    // request and the server stay until that thread closes the message.
    EXPECT_TRUE(RtjvCloseServer(server));
    // The server was already closed above; its handle is still accepted because the held message
    // keeps a reference. This call drops the last one.
    EXPECT_TRUE(RtjvCloseMessage(server, held.message));
}

// No service is started, so these refusals do not depend on one: a missing printer name, an
// unknown printer and a name of 65 characters each have their own error.
TEST_F(ServerTest, JobOwnerSessionNeedsThePrinterAndTheJob)
{
    EXPECT_EQ(RtjvOpenSessionW(u"WBF_TEST", 1, nullptr, 1), nullptr);
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_BAD_LENGTH));
    EXPECT_EQ(RtjvOpenSessionW(u"WBF_TEST", 1, u"No Such Printer", 1), nullptr);
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_PRINTER_OPEN));
    EXPECT_EQ(RtjvOpenSessionA(std::string(65, 'n').c_str(), 1, "Printer", 1), nullptr);
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_BAD_SERVER_NAME));
}

TEST_F(ServerTest, JobOwnerSessionOfARealJob)
{
    StartService();
    ASSERT_TRUE(qvtest::AddTestPrinter({}));
    std::u16string name = qvtest::TestPrinter().name;
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    std::u16string document = u"card";
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    // The job exists from here on, and the document stays open until both sessions have been
    // tried, so the first finds a live job.
    const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(job, 0u);
    RtjvSession* session = RtjvOpenSessionW(u"WBF_QV-4100U", 1, name.c_str(), job);
    ASSERT_NE(session, nullptr) << RtjvGetLastError();
    EXPECT_TRUE(RtjvCloseSession(session));
    // No job has this number, so the printer opens but reading the job fails.
    EXPECT_EQ(RtjvOpenSessionW(u"WBF_QV-4100U", 1, name.c_str(), job + 100), nullptr);
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_JOB_READ));
    EndDocPrinter(printer);
    ClosePrinter(printer);
}

// A service that answers every send with 100 reply bytes and a counter, whatever was asked.
int WINAPI Overlong(JV_PIPE_CLINENT_INFO* connection, BYTE*, DWORD, BYTE* response, DWORD, DWORD* responseLength,
                    void*, HANDLE)
{
    CjvInitMsgResponseHeader(reinterpret_cast<JV_SERVER_REGISTER_RESPONSE*>(response));
    std::memset(response + sizeof(JV_SERVER_REGISTER_RESPONSE), 'z', 100);
    // The counter belongs to the connection and is raised before use, so the first answer starts
    // with '1' and the second with '2'.
    response[sizeof(JV_SERVER_REGISTER_RESPONSE)] = static_cast<BYTE>('0' + ++connection->user[0]);
    *responseLength = sizeof(JV_SERVER_REGISTER_RESPONSE) + 100;
    return 1;
}

DWORD WINAPI RunListener(LPVOID listener)
{
    return static_cast<DWORD>(CjvPipeListenerWaitProc(static_cast<JV_PIPE_LISTENER_INFO*>(listener)));
}

TEST_F(ServerTest, AReplyBeyondTheCapacityIsRefusedAndLeavesNothingBehind)
{
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Takes the service's pipe name, so the session below talks to Overlong instead of a real
    // service.
    JV_PIPE_LISTENER_INFO* fake =
        CjvPipeListenerInit(u"\\\\.\\pipe\\QV-4100UPMMRivIZPipe", 4788, 2, 4, 1000, stop, Overlong, nullptr);
    ASSERT_NE(fake, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, RunListener, fake, 0, nullptr);
    RtjvSession* session = RtjvOpenSessionByAddrW(u"WBF_TEST", 0, nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    char reply[200] = {};
    DWORD length = 0xDEAD;
    // 100 bytes come back for a buffer of 8. The send must fail and leave the length at its marker
    // value.
    EXPECT_FALSE(RtjvSendMessage(session, "a", 1, reply, 8, &length));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_BAD_REPLY));
    EXPECT_EQ(length, 0xDEADu);
    // Leftover bytes of the refused answer would turn up here first; a leading '2' shows that they
    // were discarded and that the same connection was used.
    ASSERT_TRUE(RtjvSendMessage(session, "b", 1, reply, sizeof(reply), &length));
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(reply[0], '2') << "the second response, not the rest of the first";
    EXPECT_TRUE(RtjvCloseSession(session));
    // The stop event ends the wait procedure. The thread has to finish before the listener is
    // destroyed, and the event is closed last because the listener was given it.
    SetEvent(stop);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(CjvPipeListenerDestroy(fake, INFINITE), 1);
    CloseHandle(stop);
}

// With only the older program running, its own pipe exists and the other name has no instance, so
// the two builds do not answer for each other.
TEST_F(ServerTest, TheOlderNetworkBuildHasItsOwnServicePipe)
{
    qvtest::ChildProcess older("ZNT22PM_SV", {}, {{"QV_USER", "SYSTEM"}});
    ASSERT_FALSE(older.WaitForLine("SERVICE-READY").empty());
    EXPECT_TRUE(WaitNamedPipeW(u"\\\\.\\pipe\\QV-3200NPMMRivIZPipe", NMPWAIT_USE_DEFAULT_WAIT));
    EXPECT_FALSE(WaitNamedPipeW(u"\\\\.\\pipe\\QV-4100UPMMRivIZPipe", NMPWAIT_USE_DEFAULT_WAIT));
    EXPECT_EQ(older.Stop(), 0);
}

}  // namespace
