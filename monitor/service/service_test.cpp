// Sessions and message servers across processes: this test is the port monitor, the monitor
// service and the per-user message servers are the fixture ZNT25PM_SV built on this library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "child_process.h"
#include "jvrt.h"
#include "qvplat/pipes.h"
#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"
#include "winreg.h"

namespace {

constexpr DWORD kAlertLength = 1556;
constexpr DWORD kStatusNoServer = 0x8001;
constexpr DWORD kStatusNameHeld = 0x8003;
// The account the tests' processes run as; its message servers take its sessions' messages.
constexpr WCHAR kUser[] = u"user";

struct Alert {
    BYTE bytes[kAlertLength] = {};
    explicit Alert(BYTE kind) { bytes[0] = kind; }
};

class MonitorServiceTest : public qvtest::SysRootTest {
protected:
    void TearDown() override
    {
        qvplat::SetPipeClientsRemote(false);
        if (servers_) {
            EXPECT_EQ(servers_->Stop(), 0) << "the message servers end cleanly";
        }
        if (service_) {
            EXPECT_EQ(service_->Stop(), 0) << "the service ends cleanly";
        }
    }

    void StartService()
    {
        service_ = std::make_unique<qvtest::ChildProcess>("ZNT25PM_SV", std::vector<std::string>{},
                                                          std::map<std::string, std::string>{{"QV_USER", "SYSTEM"}});
        ASSERT_FALSE(service_->WaitForLine("SERVICE-READY").empty());
    }

    void StartServers(std::map<std::string, std::string> script = {})
    {
        servers_ = std::make_unique<qvtest::ChildProcess>("ZNT25PM_SV", std::vector<std::string>{"-uimanage"}, script);
        ASSERT_FALSE(servers_->WaitForLine("SERVING WBF_QV-4100N").empty());
    }

    static std::string RunAs(const std::string& user, const std::vector<std::string>& arguments, const char* prefix)
    {
        qvtest::ChildProcess attempt("ZNT25PM_SV", arguments, {{"QV_USER", user}});
        std::string line = attempt.WaitForLine(prefix);
        attempt.Stop();
        return line;
    }

    // Sends an alert and returns the reply words; false when the send failed.
    static bool SendAlert(RtjvSession* session, BYTE kind, DWORD (&reply)[2])
    {
        Alert alert(kind);
        DWORD length = 0xDEAD;
        reply[0] = reply[1] = 0xDEAD;
        if (!RtjvSendMessage(session, alert.bytes, kAlertLength, reply, sizeof(reply), &length)) {
            EXPECT_EQ(length, 0xDEADu) << "a failed send leaves the reply length alone";
            return false;
        }
        EXPECT_EQ(length, 8u);
        return true;
    }

    std::unique_ptr<qvtest::ChildProcess> service_;
    std::unique_ptr<qvtest::ChildProcess> servers_;
};

TEST_F(MonitorServiceTest, AlertIsAskedPolledAndAnswered)
{
    StartService();
    StartServers({{"QV_ALERT_ANSWER", "0"}, {"QV_ALERT_POLLS", "2"}});
    RtjvSession* session = RtjvOpenSessionByAddrW(u"WBF_QV-4100U", 1, nullptr, kUser);
    ASSERT_NE(session, nullptr) << RtjvGetLastError();
    DWORD reply[2];
    ASSERT_TRUE(SendAlert(session, 1, reply));
    EXPECT_EQ(reply[0], 0u) << "shown, not answered yet";
    ASSERT_TRUE(SendAlert(session, 2, reply));
    EXPECT_EQ(reply[0], 0u);
    ASSERT_TRUE(SendAlert(session, 2, reply));
    EXPECT_EQ(reply[0], 1u);
    EXPECT_EQ(reply[1], 0u) << "the user cancelled";
    EXPECT_EQ(RtjvGetLastError(), 0u);

    // A posted message comes back at once and still reaches the server.
    const char note[] = "posted note";
    EXPECT_TRUE(RtjvPostMessage(session, note, sizeof(note)));
    EXPECT_TRUE(RtjvCloseSession(session));
    EXPECT_FALSE(servers_->WaitForLine("MESSAGE WBF_QV-4100U kind=112 length=12").empty());
    EXPECT_FALSE(servers_->WaitForLine("MESSAGE WBF_QV-4100U kind=1 length=1556").empty());
}

TEST_F(MonitorServiceTest, WithoutServiceOrServerTheSendFails)
{
    EXPECT_EQ(RtjvOpenSessionByAddrW(u"WBF_QV-4100N", 1, nullptr, kUser), nullptr);
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_PIPE_OPEN));
    EXPECT_EQ(RtjvOpenSessionByAddrW(u"WBF_QV-4100N", 1, u"OTHERHOST", kUser), nullptr) << "local sessions only";

    StartService();
    // The spooler's form of the name (a job's machine) is this computer too.
    RtjvSession* spoolers = RtjvOpenSessionByAddrW(u"WBF_QV-4100N", 1, u"\\\\QVHOST", kUser);
    ASSERT_NE(spoolers, nullptr) << "\\\\QVHOST is not this computer";
    EXPECT_TRUE(RtjvCloseSession(spoolers));
    RtjvSession* session = RtjvOpenSessionByAddrW(u"WBF_QV-4100N", 1, u"qvhost", kUser);
    ASSERT_NE(session, nullptr) << "this computer's own name, in any case, is this computer";
    DWORD reply[2];
    EXPECT_FALSE(SendAlert(session, 1, reply));
    EXPECT_EQ(RtjvGetLastError(), kStatusNoServer);
    EXPECT_EQ(reply[0], 0xDEADu) << "the reply buffer is left alone";
    EXPECT_TRUE(RtjvCloseSession(session));
}

TEST_F(MonitorServiceTest, ServiceRestartIsBridgedByReconnecting)
{
    StartService();
    StartServers();
    RtjvSession* session = RtjvOpenSessionByAddrW(u"WBF_QV-4100N", 1, nullptr, kUser);
    ASSERT_NE(session, nullptr);
    DWORD reply[2];
    ASSERT_TRUE(SendAlert(session, 1, reply));
    service_->Kill();
    StartService();
    EXPECT_TRUE(SendAlert(session, 2, reply)) << RtjvGetLastError();
    EXPECT_EQ(reply[0], 1u);
    EXPECT_EQ(reply[1], 1u);

    // With the service gone for good the send fails, and keeps failing.
    service_->Kill();
    service_.reset();
    EXPECT_FALSE(SendAlert(session, 2, reply));
    EXPECT_FALSE(SendAlert(session, 2, reply));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_PIPE_WRITE));
    EXPECT_TRUE(RtjvCloseSession(session));
}

TEST_F(MonitorServiceTest, TimeoutLongMessagesAndReplyCapacity)
{
    StartService();
    StartServers();
    RtjvSession* session = RtjvOpenSessionByAddrW(u"WBF_QV-4100U", 0, nullptr, kUser);
    ASSERT_NE(session, nullptr);
    std::vector<BYTE> message(4096);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<BYTE>(i * 7);
    std::vector<BYTE> reply(4096);
    DWORD length = 0;
    ASSERT_TRUE(RtjvSendMessage(session, message.data(), 4096, reply.data(), 4096, &length));
    EXPECT_EQ(length, 4096u);
    EXPECT_EQ(reply, message) << "the longest message and reply cross unchanged";
    EXPECT_FALSE(RtjvSendMessage(session, message.data(), 4097, reply.data(), 4096, &length));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_BAD_LENGTH));
    EXPECT_FALSE(RtjvSendMessage(session, message.data(), 10, reply.data(), 4097, &length));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_BAD_REPLY_CAPACITY));

    // The server cannot answer more than the sender takes; closing unanswered sends nothing.
    ASSERT_TRUE(RtjvSendMessage(session, message.data(), 100, reply.data(), 50, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(servers_->WaitForLine("RESPONSE-FAILED 8196").empty()) << "0x2004 at the server";
    EXPECT_TRUE(RtjvCloseSession(session));

    servers_->Stop();
    StartServers({{"QV_ALERT_ANSWER", "hang"}});
    session = RtjvOpenSessionByAddrW(u"WBF_QV-4100U", JV_SESSION_FLAG_HONOUR_TIMEOUT, nullptr, kUser);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(RtjvSetTimeout(session, 1000));
    DWORD words[2];
    EXPECT_FALSE(SendAlert(session, 1, words));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_TIMEOUT));
    EXPECT_TRUE(RtjvCloseSession(session));
}

TEST_F(MonitorServiceTest, ServerClosingWithMessagesOpenAnswersStopping)
{
    StartService();
    StartServers({{"QV_ALERT_ANSWER", "hang"}, {"QV_CLOSE_WITH_OPEN", "1"}});
    RtjvSession* session = RtjvOpenSessionByAddrW(u"WBF_QV-4100N", 1, nullptr, kUser);
    ASSERT_NE(session, nullptr);
    DWORD code = 0;
    bool sent = true;
    std::thread sender([&] {
        DWORD reply[2];
        sent = SendAlert(session, 1, reply);
        code = RtjvGetLastError();
    });
    ASSERT_FALSE(servers_->WaitForLine("MESSAGE WBF_QV-4100N kind=1").empty());
    EXPECT_EQ(servers_->Stop(), 0) << "closing with a message open is clean";
    servers_.reset();
    sender.join();
    EXPECT_FALSE(sent);
    EXPECT_EQ(code, static_cast<DWORD>(JVERR_STOPPING));
    EXPECT_TRUE(RtjvCloseSession(session));
}

TEST_F(MonitorServiceTest, OtherUsersAndRemoteClientsAreKeptOut)
{
    StartService();
    StartServers();
    const std::string registered = service_->WaitForLine("REGISTER WBF_QV-4100U user status=0 pipe=");
    ASSERT_FALSE(registered.empty());
    const std::string pipe = registered.substr(registered.find("pipe=") + 5);

    EXPECT_EQ(RunAs("bob", {"-try-register", "WBF_QV-4100U"}, "REGISTER-RESULT"),
              "REGISTER-RESULT " + std::to_string(kStatusNameHeld))
        << "a name held by one user cannot be taken by another";
    EXPECT_EQ(RunAs("bob", {"-try-open", pipe}, "OPEN-RESULT"), "OPEN-RESULT 5") << "nor can its alerts be read";
    EXPECT_EQ(RunAs("user", {"-try-open", pipe}, "OPEN-RESULT"), "OPEN-RESULT 0") << "its owner may";
    EXPECT_EQ(RunAs("bob", {"-try-register", "WBF_BOB"}, "REGISTER-RESULT"), "REGISTER-RESULT 0");

    // A session of another user's job: the server of that name is not its user's.
    RtjvSession* session = RtjvOpenSessionByAddrW(u"WBF_QV-4100U", 1, nullptr, u"bob");
    ASSERT_NE(session, nullptr);
    DWORD reply[2];
    EXPECT_FALSE(SendAlert(session, 1, reply)) << "bob's question reached user's message server";
    EXPECT_EQ(RtjvGetLastError(), kStatusNoServer);
    EXPECT_TRUE(RtjvCloseSession(session));
    EXPECT_FALSE(service_->WaitForLine("RELAY WBF_QV-4100U length=1556 status=" + std::to_string(kStatusNoServer) +
                                       " user=bob")
                     .empty());

    qvplat::SetPipeClientsRemote(true);
    EXPECT_EQ(RtjvOpenSessionByAddrW(u"WBF_QV-4100U", 1, nullptr, kUser), nullptr);
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_PIPE_OPEN));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "no anonymous retry";
}

// The names in the service's table are those of servers that live. The per-user process's names
// are its own whichever came first: another program of its user (one answering the questions
// itself) cannot register over them, and they take over the other program's, whose unregistering
// then leaves them alone. A server killed before it let its names go loses them, and a service
// killed with names in its table keeps, once started again, those of the servers still there.
TEST_F(MonitorServiceTest, TheTableHoldsTheNamesOfLivingServersThePerUserProcessFirst)
{
    const auto entry = [](const char16_t* name) {
        HKEY key = nullptr;
        WCHAR text[600] = {};
        DWORD size = sizeof text - sizeof(WCHAR);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Varnel Systems\\QV-4100UPMM\\Servers", 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size);
            RegCloseKey(key);
        }
        return std::u16string(text);
    };
    const auto perUserAnswers = [&] {
        RtjvSession* session = RtjvOpenSessionByAddrW(u"WBF_QV-4100U", 1, nullptr, kUser);
        DWORD reply[2] = {};
        const bool sent = session != nullptr && SendAlert(session, 1, reply);
        if (session != nullptr) RtjvCloseSession(session);
        return sent && !servers_->WaitForLine("MESSAGE WBF_QV-4100U kind=1").empty();
    };
    StartService();

    // This test registers first; the per-user process takes the name over.
    RtjvServer* other = RtjvInitServerW(u"WBF_QV-4100U");
    ASSERT_NE(other, nullptr) << RtjvGetLastError();
    const std::u16string others = entry(u"WBF_QV-4100U");
    StartServers();
    EXPECT_NE(entry(u"WBF_QV-4100U"), others) << "the per-user process did not take its name over";
    EXPECT_FALSE(RtjvCloseServer(other)) << "the other program let the per-user process's name go";
    EXPECT_TRUE(perUserAnswers());

    // The per-user process came first: nobody else takes its name.
    EXPECT_EQ(RtjvInitServerW(u"WBF_QV-4100U"), nullptr);
    EXPECT_EQ(RtjvGetLastError(), kStatusNameHeld);
    EXPECT_TRUE(perUserAnswers());

    // The service killed and started again: the living per-user process keeps its names.
    service_->Kill();
    StartService();
    EXPECT_TRUE(perUserAnswers());

    // The per-user process killed: its names go, and are free to take.
    servers_->Kill();
    servers_.reset();
    EXPECT_FALSE(service_->WaitForLine("DROPPED WBF_QV-4100U").empty());
    EXPECT_TRUE(entry(u"WBF_QV-4100U").empty());
    RtjvServer* again = RtjvInitServerW(u"WBF_QV-4100U");
    ASSERT_NE(again, nullptr) << RtjvGetLastError();

    // This test's server gone with the service down: the service started again drops its name.
    service_->Kill();
    RtjvCloseServer(again);
    EXPECT_FALSE(entry(u"WBF_QV-4100U").empty()) << "left by the killed service";
    StartService();
    EXPECT_FALSE(service_->WaitForLine("DROPPED WBF_QV-4100U").empty());
    EXPECT_TRUE(entry(u"WBF_QV-4100U").empty());
}

TEST_F(MonitorServiceTest, RunsAsAServiceOfTheServiceControlManager)
{
    const std::u16string image = u"\"" + qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25PM_SV") + u"\"";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = CreateServiceW(manager, u"QV-4100UPMM", u"QV-4100 USB Port Monitor Manager", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    auto waitFor = [&](DWORD state) {
        SERVICE_STATUS status = {};
        // A ceiling in real time, far above what a loaded machine needs to start a process.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (QueryServiceStatus(service, &status) && status.dwCurrentState != state &&
               std::chrono::steady_clock::now() < giveUp)
            Sleep(50);
        return status;
    };
    EXPECT_EQ(waitFor(SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(WaitNamedPipeW(u"\\\\.\\pipe\\QV-4100UPMMRivIZPipe", NMPWAIT_WAIT_FOREVER));
    StartServers();
    RtjvSession* session = RtjvOpenSessionByAddrW(u"WBF_QV-4100U", 1, nullptr, kUser);
    ASSERT_NE(session, nullptr);
    DWORD reply[2];
    EXPECT_TRUE(SendAlert(session, 1, reply));
    EXPECT_TRUE(RtjvCloseSession(session));

    SERVICE_STATUS status = {};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    status = waitFor(SERVICE_STOPPED);
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(status.dwWin32ExitCode, 0u) << "the service ended cleanly";
    EXPECT_TRUE(DeleteService(service));
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
}

}  // namespace
