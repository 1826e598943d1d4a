// Installing and removing the monitor service on the service control manager model, with the
// service program of this build (the fixture ZNT25PM_SV) really started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jvrt.h"
#include "qvplat/process.h"
#include "qvplat/services.h"
#include "qvplat/sysroot.h"
#include "qvplat/timescale.h"
#include "sysroot_fixture.h"

namespace {

constexpr char16_t kService[] = u"QV-4100UPMM";
constexpr char16_t kServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\QV-4100UPMM";
constexpr char16_t kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\run";
constexpr char16_t kLanman[] = u"SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\parameters";
constexpr char16_t kPipe[] = u"QV-4100UPMMRivIZPipe";

std::u16string ReadText(LPCWSTR path, LPCWSTR value)
{
    WCHAR text[1024] = {};
    DWORD size = sizeof(text) - sizeof(WCHAR);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"(no key)";
    const LSTATUS read = RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS) return u"(no value)";
    // Multi-strings come back with their inner terminators as '|'.
    std::u16string result(text, size / sizeof(WCHAR));
    while (!result.empty() && result.back() == 0) result.pop_back();
    for (auto& c : result)
        if (c == 0) c = u'|';
    return result;
}

DWORD ReadNumber(LPCWSTR path, LPCWSTR value)
{
    DWORD number = 0xDEAD;
    DWORD size = sizeof(number);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return number;
    RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<LPBYTE>(&number), &size);
    RegCloseKey(key);
    return number;
}

// The sleeps of the test's own thread.
std::mutex gSleepsLock;
std::vector<DWORD> gSleeps;
DWORD gTestThread = 0;
void RecordSleep(DWORD milliseconds)
{
    if (GetCurrentThreadId() != gTestThread) return;
    std::lock_guard<std::mutex> guard(gSleepsLock);
    gSleeps.push_back(milliseconds);
}

// The service as it reports itself while it runs; once it really stopped, it shows so.
SERVICE_STATUS gForced = {};
void ForceStatus(const std::u16string& name, SERVICE_STATUS& status)
{
    if (name == kService && status.dwCurrentState != SERVICE_STOPPED) status = gForced;
}

class SetupTest : public qvtest::SysRootTest {
protected:
    void TearDown() override
    {
        qvplat::SetServiceStatusHook(nullptr);
        qvplat::SetSleepObserver(nullptr);
        EXPECT_EQ(CjvSetupService(0), 1);
        StopPerUserProcesses();
        WaitUntilServiceProgramEnded();
    }

    static DWORD ServiceState()
    {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = OpenServiceW(manager, kService, SERVICE_QUERY_STATUS);
        SERVICE_STATUS status = {};
        const bool read = service != nullptr && QueryServiceStatus(service, &status);
        if (service != nullptr) CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return read ? status.dwCurrentState : 0;
    }

    // Waits for the service to run; a ceiling in real time far above what a loaded machine needs.
    static DWORD WaitUntilRunning()
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ServiceState() != SERVICE_RUNNING && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ServiceState();
    }

    // What the service programs of the root wrote, for a failure's message.
    static std::string ServiceOutput()
    {
        std::ifstream log(qvplat::SysRootFile(".qv/services/qv-4100upmm.log"));
        std::stringstream text;
        text << "service output:\n" << log.rdbuf();
        std::ifstream scm(qvplat::SysRootFile(".qv/scm.log"));
        text << "\nscm log:\n" << scm.rdbuf();
        return text.str();
    }

    // The per-user processes started so far, by the root's process log.
    static std::vector<std::pair<int, std::string>> Started()
    {
        std::ifstream log(qvplat::SysRootFile(".qv/process.log"));
        std::vector<std::pair<int, std::string>> started;
        std::string line;
        while (std::getline(log, line)) {
            int pid = 0;
            if (std::sscanf(line.c_str(), "CreateProcessW pid=%d", &pid) == 1)
                started.emplace_back(pid, line.substr(line.find(" line=") + 6));
        }
        return started;
    }

    // True while `pid` is a process of the service program. A process that ended leaves its
    // number free, and on a busy machine numbers come round within minutes: another program
    // under the same number is not waited for.
    static bool RunsServiceProgram(int pid)
    {
        if (!qvplat::HostProcessAlive(static_cast<uint32_t>(pid))) return false;
        // The process may end between the two looks: its files then fail to read (ESRCH), which
        // the stream reports by throwing.
        std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
        std::string commandLine;
        try {
            commandLine.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            return false;
        }
        return commandLine.find("ZNT25PM_SV") != std::string::npos;
    }

    static void StopPerUserProcesses()
    {
        for (const auto& [pid, line] : Started()) {
            if (!RunsServiceProgram(pid)) continue;
            std::filesystem::create_directories(qvplat::SysRootFile("c/QvTest"));
            std::ofstream(qvplat::SysRootFile("c/QvTest/stop." + std::to_string(pid)));
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (RunsServiceProgram(pid) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_FALSE(RunsServiceProgram(pid)) << line;
        }
    }

    // Removal gives up on a service that takes more than ten seconds of system time to stop (a
    // tenth of that here), and a removed service's program may still be ending, holding the
    // service pipe: a service installed meanwhile could not open it and stop at once. Each step
    // starts once the last service program has let its pipe go.
    static void WaitUntilServiceProgramEnded()
    {
        const std::u16string pipe = std::u16string(u"\\\\.\\pipe\\") + kPipe;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto gone = [&] { return !WaitNamedPipeW(pipe.c_str(), 0) && GetLastError() == ERROR_FILE_NOT_FOUND; };
        while (!gone() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(gone()) << ServiceOutput();
    }

    static std::vector<DWORD> SleepsOf(void (*run)())
    {
        {
            std::lock_guard<std::mutex> guard(gSleepsLock);
            gSleeps.clear();
        }
        gTestThread = GetCurrentThreadId();
        qvplat::SetSleepObserver(RecordSleep);
        run();
        qvplat::SetSleepObserver(nullptr);
        std::lock_guard<std::mutex> guard(gSleepsLock);
        return gSleeps;
    }
};

TEST_F(SetupTest, InstallRecordsStartsAndRemoves)
{
    // An entry that an older installation left in the null-session list goes, and none is added.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLanman, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char16_t pipes[] = u"OTHERPIPE\0QV-4100UPMMRivIZPipe\0";
    RegSetValueExW(key, u"NullSessionPipes", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(pipes), sizeof(pipes));
    RegCloseKey(key);

    InfSetupEntry(nullptr, nullptr, nullptr, 0);

    const std::u16string image = ReadText(kServiceKey, u"ImagePath");
    ASSERT_GT(image.size(), 20u);
    EXPECT_EQ(image.front(), u'"');
    EXPECT_EQ(image.substr(image.size() - 16), u"\\ZNT25PM_SV.EXE\"");
    EXPECT_EQ(ReadText(kServiceKey, u"DisplayName"), u"QV-4100 USB Port Monitor Manager");
    EXPECT_EQ(ReadText(kServiceKey, u"ObjectName"), u"LocalSystem");
    EXPECT_EQ(ReadNumber(kServiceKey, u"Type"), static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(ReadNumber(kServiceKey, u"Start"), static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(ReadNumber(kServiceKey, u"ErrorControl"), static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    ASSERT_GE(CjvGetOsVersion(), 40u);
    EXPECT_EQ(ReadText(kServiceKey, u"RequiredPrivileges"),
              u"SeImpersonatePrivilege|SeAssignPrimaryTokenPrivilege|SeChangeNotifyPrivilege|SeAuditPrivilege|"
              u"SeSecurityPrivilege|SeCreateGlobalPrivilege");
    EXPECT_EQ(ReadNumber(kServiceKey, u"ServiceSidType"), static_cast<DWORD>(SERVICE_SID_TYPE_UNRESTRICTED));
    EXPECT_EQ(ReadText(kRunKey, kService), image + u" -uimanage");
    EXPECT_EQ(ReadText(kLanman, u"NullSessionPipes"), u"OTHERPIPE");
    EXPECT_EQ(WaitUntilRunning(), static_cast<DWORD>(SERVICE_RUNNING));
    const auto started = Started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started[0].second.find("ZNT25PM_SV.EXE\" -uimanage"), std::string::npos) << started[0].second;

    EXPECT_EQ(CjvSetupService(0), 1);
    EXPECT_EQ(ServiceState(), 0u) << "the service is gone";
    EXPECT_EQ(ReadText(kRunKey, kService), u"(no value)");
    EXPECT_EQ(CjvSetupService(0), 1) << "removing twice is harmless";
    WaitUntilServiceProgramEnded();

    // Installing again over nothing: the service and the Run value come back.
    EXPECT_EQ(CjvSetupService(1), 1);
    EXPECT_EQ(ReadText(kRunKey, kService), image + u" -uimanage");
    EXPECT_EQ(WaitUntilRunning(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(CjvSetupService(1), 0) << "an existing service is not created again";
}

TEST_F(SetupTest, StartAndStopPollByTheWaitHint)
{
    // A service that hangs starting is polled a tenth of its wait hint apart, at least a second
    // and at most ten, and given up once it makes no progress for ten seconds.
    struct Case {
        DWORD waitHint;
        DWORD poll;
    };
    for (const Case& c : {Case{60000, 6000}, Case{5000, 1000}, Case{200000, 10000}}) {
        gForced = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, c.waitHint};
        qvplat::SetServiceStatusHook(ForceStatus);
        const std::vector<DWORD> sleeps = SleepsOf([] { CjvSetupService(1); });
        qvplat::SetServiceStatusHook(nullptr);
        ASSERT_FALSE(sleeps.empty()) << c.waitHint;
        EXPECT_LE(sleeps.size(), 10000 / c.poll + 1) << c.waitHint;
        for (DWORD sleep : sleeps) EXPECT_EQ(sleep, c.poll) << c.waitHint;
        // The service program itself does start (only its reports were held back): a stop sent
        // before it reads its stop requests would be lost, and the program would run on.
        ASSERT_EQ(WaitUntilRunning(), static_cast<DWORD>(SERVICE_RUNNING)) << ServiceOutput();
        EXPECT_EQ(CjvSetupService(0), 1);
        StopPerUserProcesses();
        WaitUntilServiceProgramEnded();
        root_.ForgetStartedPrograms();
    }

    // A service that stops without a wait hint is still given a short time per round.
    ASSERT_EQ(CjvSetupService(1), 1);
    ASSERT_EQ(WaitUntilRunning(), static_cast<DWORD>(SERVICE_RUNNING)) << ServiceOutput();
    gForced = {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING, 0, 0, 0, 0, 0};
    qvplat::SetServiceStatusHook(ForceStatus);
    const std::vector<DWORD> sleeps = SleepsOf([] { CjvSetupService(0); });
    qvplat::SetServiceStatusHook(nullptr);
    ASSERT_FALSE(sleeps.empty());
    size_t stopRounds = 0;
    for (DWORD sleep : sleeps) {
        if (sleep == 100) ++stopRounds;
        else EXPECT_EQ(sleep, 100u) << "removal waits 100 ms between its tries too";
    }
    EXPECT_LE(stopRounds, 10000u / 100 + 1 + 51) << "bounded by the ten seconds and the tries of the removal";
    EXPECT_EQ(ServiceState(), 0u);
}

}  // namespace
