/*
 * Drives the service control manager model and the root's restart through real processes, with
 * this test binary doubling as the service's program. A test registers a command line that runs
 * one disabled helper test; StartServiceW spawns it, and the helper hands ServiceMain to the
 * dispatcher. Test and service share only files of the root: states come back through the status
 * file, a stop goes out through the control file, and both sides append to the request log. Since
 * starting and stopping finish in the other process, a test waits for the state it needs before
 * going on. Deleting a service ends no process, so a started one is stopped first.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qvplat/process.h"
#include "qvplat/sysroot.h"
#include "qvterminal.h"
#include "qvutf16.h"
#include "sysroot_fixture.h"
#include "windows.h"
#include "winuser.h"

namespace {

// Test and helper must agree on this name: RegisterServiceCtrlHandlerExW compares it, ignoring
// case, with the one StartServiceW put into the environment. The service's files use its
// lower-case form, such as qvtestservice.status.
constexpr WCHAR kName[] = u"QvTestService";

// Used in the helper process only. The handler runs on the dispatcher's thread and ServiceMain on
// another, so this event is what carries the stop from one to the other.
HANDLE gStop = nullptr;
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;

// Replaces the whole record each time, so the checkpoint and the wait hint are 0 in every report.
// SetServiceStatus adds this process's id, by which a reader counts the service as stopped once
// the process is gone.
void Report(DWORD state)
{
    // In order: type, state, accepted controls, the two exit codes, checkpoint and wait hint.
    SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    SetServiceStatus(gStatusHandle, &status);
}

// Called from the dispatcher's polling loop, on the thread that entered
// StartServiceCtrlDispatcherW. It must return soon, as no other control is read meanwhile.
DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID)
{
    if (control == SERVICE_CONTROL_STOP) {
        // Reported before the event is set: the other way round, ServiceMain could write
        // SERVICE_STOPPED first and have it overwritten by the pending state.
        Report(SERVICE_STOP_PENDING);
        SetEvent(gStop);
    }
    // An interrogation comes here without a report; the dispatcher does not look at the value
    // returned.
    return NO_ERROR;
}

// Runs on the thread the dispatcher makes for it. Its return is what ends the dispatcher's loop,
// and with it the helper process, so it must not return before the stop.
void WINAPI ServiceMain(DWORD, LPWSTR* argv)
{
    // Before the handler: a stop may come as soon as it is registered.
    gStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // argv[0] is the name the dispatcher took from the environment, so it matches. A control file
    // that was already waiting is delivered once the handler is set.
    gStatusHandle = RegisterServiceCtrlHandlerExW(argv[0], Handler, nullptr);
    Report(SERVICE_RUNNING);
    WaitForSingleObject(gStop, INFINITE);
    Report(SERVICE_STOPPED);
}

// Run by the model as the service's program.
TEST(ScmHelper, DISABLED_Service)
{
    // The dispatcher takes the service's name from the environment and the main function from the
    // first entry; the null entry closes the table as Windows expects.
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kName), ServiceMain}, {nullptr, nullptr}};
    // Blocks until ServiceMain has returned. When somebody runs the disabled tests by hand there
    // is no service name in the environment, so the call fails at once and the test is skipped.
    if (!StartServiceCtrlDispatcherW(table)) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
        GTEST_SKIP() << "not started as a service";
    }
}

// Run as a program whose first thread ends while another, deaf to a polite end, runs on: the
// process shows as a zombie while that thread still holds its program file.
TEST(ScmHelper, DISABLED_Lingers)
{
    // The disposition belongs to the process, so it also covers the thread that stays behind.
    signal(SIGTERM, SIG_IGN);
    // Long enough to outlast the waits of the restart test, yet bounded, so that a process left
    // over by a failed test ends by itself.
    std::thread([] { std::this_thread::sleep_for(std::chrono::minutes(5)); }).detach();
    // The raw call ends the calling thread alone. Returning or calling exit would end the whole
    // process, and with it the thread that has to linger.
    syscall(SYS_exit, 0);
}

class ScmTest : public qvtest::SysRootTest {
protected:
    // Returns the last state seen rather than yes or no, so a failed comparison shows where the
    // service stuck: one that never leaves SERVICE_START_PENDING gives 2 after the 60 seconds. 0,
    // which is no service state, means that the query itself failed. A service whose process died
    // reads as SERVICE_STOPPED.
    static DWORD WaitForState(SC_HANDLE service, DWORD state)
    {
        SERVICE_STATUS status = {};
        // A ceiling in real time, far above what a loaded machine needs to start a process.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < giveUp) {
            if (!QueryServiceStatus(service, &status)) return 0;
            if (status.dwCurrentState == state) break;
            Sleep(50);
        }
        return status.dwCurrentState;
    }
    // This program, started as the helper service above.
    static std::u16string HelperImage()
    {
        char self[4096];
        // readlink writes no terminator; the length it returns bounds the string below.
        const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (length <= 0) return u"";
        // The path is quoted because it may hold spaces. The filter picks the one helper, and the
        // second flag is needed because gtest passes over DISABLED_ tests without it.
        return u"\"" + qvplat::WindowsPath(std::string(self, static_cast<size_t>(length))) +
               u"\" --gtest_filter=ScmHelper.DISABLED_Service --gtest_also_run_disabled_tests";
    }
    // The helper service registered under kName.
    static SC_HANDLE CreateHelperService(SC_HANDLE manager)
    {
        // The start type matters only to a restart; elsewhere the tests start the service
        // themselves. The null account is recorded as LocalSystem.
        return CreateServiceW(manager, kName, u"Test Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, HelperImage().c_str(), nullptr, nullptr,
                              nullptr, nullptr, nullptr);
    }
};

TEST_F(ScmTest, ServiceIsCreatedStartedStoppedAndDeleted)
{
    const std::u16string image = HelperImage();

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = CreateServiceW(manager, kName, u"Test Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(CreateServiceW(manager, kName, u"Again", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                             nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    // A list of strings, each with its own null, closed by an empty one: the literal's implicit
    // terminator supplies the last null. ChangeServiceConfig2W counts 23 + 24 = 47 characters and
    // stores 48, the closing null included, which is 96 bytes.
    WCHAR privileges[] = u"SeImpersonatePrivilege\0SeCreateGlobalPrivilege\0";
    SERVICE_REQUIRED_PRIVILEGES_INFOW info = {privileges};
    EXPECT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &info));

    SERVICE_STATUS status = {};
    // CreateServiceW leaves no status file behind, and a service without one reads as stopped, so
    // there is nothing to control.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(WaitForState(service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    // The recorded state refuses this before the control file is touched or a program spawned, so
    // the running service is not disturbed.
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    // Success means that the control file was written, not that the service has stopped; hence the
    // wait that follows.
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));

    // Only sets DeleteFlag in the service's key. The key is still there, which is why the second
    // call finds the flag and gets a different error.
    EXPECT_TRUE(DeleteService(service));
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    // This handle carries the deletion, so closing it removes the key and the status file; the
    // name cannot be opened afterwards.
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_EQ(OpenServiceW(manager, kName, SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_TRUE(CloseServiceHandle(manager));

    std::ifstream log(qvplat::SysRootFile(".qv/scm.log"));
    std::stringstream text;
    text << log.rdbuf();
    // The numbers are the Windows constants: type 16 is an own process, start 2 automatic, state 4
    // running and control 1 stop. The state line is written by the helper process, so finding it
    // shows that both sides use one log. The order of the lines is not checked.
    for (const char* line : {"CreateServiceW name=QvTestService display=Test Service type=16 start=2",
                             "privilege SeCreateGlobalPrivilege", "StartServiceW name=QvTestService",
                             "SetServiceStatus name=QvTestService state=4", "ControlService name=QvTestService control=1",
                             "DeleteService name=QvTestService"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
}

// A stop accepted while the service's program is still starting (before it has registered its
// handler) reaches the service once it has; the program does not run on.
TEST_F(ScmTest, AStopSentWhileTheServiceStartsReachesIt)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = CreateHelperService(manager);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    SERVICE_STATUS status = {};
    // Sent without waiting for the service to run. It is accepted because StartServiceW has
    // already recorded a pending start with the new process's id.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    // ControlService hands back the state it read before writing the control, so a pending start
    // here shows that the stop went out before the service's first report.
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(DeleteService(service));
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
}

// A record whose creator ended while writing it (the key and a few values, no program) is written
// anew by the next CreateServiceW: an installer stopped at that moment must not refuse every later
// install with "exists". A whole record still does.
TEST_F(ScmTest, ARecordCutShortIsCreatedAnew)
{
    HKEY cut = nullptr;
    // Written straight to the registry, as CreateServiceW would not leave a key without ImagePath.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + kName).c_str(),
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &cut, nullptr),
              ERROR_SUCCESS);
    const DWORD type = SERVICE_WIN32_OWN_PROCESS;
    ASSERT_EQ(RegSetValueExW(cut, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type), ERROR_SUCCESS);
    RegCloseKey(cut);

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    const std::u16string image = HelperImage();
    SC_HANDLE service = CreateServiceW(manager, kName, u"Test Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    // The key now names its program, so the same call that replaced the cut record refuses this
    // one.
    EXPECT_EQ(CreateServiceW(manager, kName, u"Again", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                             nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    // The start reads ImagePath from the rewritten record, so a running service shows that the
    // record is usable and not merely present.
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(WaitForState(service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    SERVICE_STATUS status = {};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(DeleteService(service));
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
}

// A folder in place of the service's status file (the manager's own record) is kept aside and
// the state begun again at the next start, said once: the service is seen running, not left
// started and unseen.
TEST_F(ScmTest, AFolderInPlaceOfTheStatusIsKeptAsideAtTheStart)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = CreateHelperService(manager);
    ASSERT_NE(service, nullptr);
    const std::string status = qvplat::SysRootFile(".qv/services/qvtestservice.status");
    std::filesystem::remove(status);
    // The folder has something in it, so the check further down can tell that it was moved whole
    // rather than emptied or made anew.
    ASSERT_TRUE(std::filesystem::create_directories(status + "/inside"));
    // Drops earlier output, so that the text read below comes from this start.
    QvClearDebugOutput();
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    EXPECT_EQ(WaitForState(service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    // The kept names are tried from 1 upwards, and nothing has been kept for this service yet.
    EXPECT_TRUE(std::filesystem::is_directory(status + ".damaged.1/inside"));
    const std::string said = qv::Utf8FromUtf16(QvDebugOutput());
    EXPECT_NE(said.find("The service status " + status + " was a folder: it is kept as " + status + ".damaged.1"),
              std::string::npos)
        << said;
    SERVICE_STATUS stopped = {};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &stopped));
    EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(DeleteService(service));
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
}

// A program killed while CreateServiceW writes the record, once its program is named, leaves no
// record: the next install creates the service.
TEST_F(ScmTest, ACreateKilledWhileItWritesTheRecordLeavesNone)
{
    const std::string sign = qvplat::SysRoot() + "/held";
    const std::u16string image = HelperImage();
    // Shared by the child that is killed and by the parent's later install, so both write the same
    // record. The service handle does not depend on the manager's, which can be closed first.
    const auto create = [&] {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = CreateServiceW(manager, kName, u"Test Service", SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        CloseServiceHandle(manager);
        return service;
    };
    const pid_t child = fork();
    if (child == 0) {
        // Set in the child only, so the parent's own create below is not held. Type is the value
        // CreateServiceW writes right after ImagePath, which puts the kill at a point where the
        // program is already named.
        setenv("QV_REGISTRY_HOLD", (std::string("Services\\") + qv::Utf8FromUtf16(kName) + "\\Type").c_str(), 1);
        setenv("QV_REGISTRY_HOLD_SIGN", sign.c_str(), 1);
        create();
        // Leaves without running the parent's test teardown or exit handlers in the forked copy.
        // The normal exit is also what tells a create that ran through from one that was killed.
        _exit(3);  // not held
    }
    ASSERT_GT(child, 0);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(sign) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Sent even when the wait ran out, so the child cannot outlive the test. If it had already
    // exited, it is still there to be reaped, and waitpid reports its exit code instead of a
    // signal.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the create was not held";

    HKEY left = nullptr;
    // The values were written inside a RegistryBatch whose Keep was not reached, so not even the
    // key may show.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            (std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + kName).c_str(), 0, KEY_READ,
                            &left),
              ERROR_FILE_NOT_FOUND);
    SC_HANDLE service = create();
    ASSERT_NE(service, nullptr) << GetLastError();
    DWORD start = 0, size = sizeof start;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, (std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + kName).c_str(),
                           u"Start", RRF_RT_REG_DWORD, nullptr, &start, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(start, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_TRUE(DeleteService(service));
    EXPECT_TRUE(CloseServiceHandle(service));
}

// The print spooler is Windows' own: there from the start, running, and stopped and started
// at once, its state lasting for the root.
TEST_F(ScmTest, TheSpoolerIsBuiltInAndStopsAndStartsAtOnce)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_EXECUTE);
    ASSERT_NE(manager, nullptr);
    // The spooler has no registry key; it is recognised by name, ignoring case. Both spellings
    // used here lead to the same status file.
    SC_HANDLE spooler = OpenServiceW(manager, u"spooler", SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP);
    ASSERT_NE(spooler, nullptr);
    auto state = [](SC_HANDLE service) {
        SERVICE_STATUS status = {};
        return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
    };
    // No status file exists yet, and a built-in service without one reads as running where another
    // would read as stopped.
    EXPECT_EQ(state(spooler), DWORD(SERVICE_RUNNING));
    EXPECT_FALSE(StartServiceW(spooler, 0, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_ALREADY_RUNNING));
    SERVICE_STATUS status = {};
    ASSERT_TRUE(ControlService(spooler, SERVICE_CONTROL_STOP, &status));
    // For a built-in service ControlService reads the state again after writing it, so the new
    // state is there at once and no wait is needed.
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
    // Another handle, as another process would open it, sees the same state.
    SC_HANDLE again = OpenServiceW(manager, u"Spooler", SERVICE_QUERY_STATUS);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(state(again), DWORD(SERVICE_STOPPED));
    EXPECT_FALSE(ControlService(spooler, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_NOT_ACTIVE));
    ASSERT_TRUE(StartServiceW(spooler, 0, nullptr));
    EXPECT_EQ(state(again), DWORD(SERVICE_RUNNING));
    // It is no package's to replace or delete.
    EXPECT_EQ(CreateServiceW(manager, u"Spooler", u"Spooler", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, u"C:\\spool.exe", nullptr, nullptr, nullptr,
                             nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_EXISTS));
    // Refused before anything is marked, so closing this handle later removes nothing.
    EXPECT_FALSE(DeleteService(spooler));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(state(again), DWORD(SERVICE_RUNNING));
    CloseServiceHandle(again);
    CloseServiceHandle(spooler);
    CloseServiceHandle(manager);
}

// A restart of the root: the programs of the root end (a service and a program started from the
// root's folders), this process does not; the deletions queued for the restart are carried out;
// the services that start with Windows run again, in a process of their own.
TEST_F(ScmTest, ARestartEndsTheRootsProgramsAndStartsItsAutomaticServices)
{
    namespace fs = std::filesystem;
    // The programs have to lie inside the root: a restart ends only processes whose program file
    // is under it. This test's own binary is therefore copied in rather than used through
    // HelperImage.
    const fs::path folder = qvplat::HostPath(u"C:\\Windows\\System32");
    fs::create_directories(folder);
    fs::copy_file(fs::read_symlink("/proc/self/exe"), folder / "QvTestService.exe");
    fs::copy_file("/bin/sleep", folder / "sleeper.exe");
    std::u16string image = u"\"C:\\Windows\\System32\\QvTestService.exe\" --gtest_filter=ScmHelper.DISABLED_Service "
                           u"--gtest_also_run_disabled_tests";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    // SERVICE_AUTO_START is what makes the restart bring the service back; with
    // SERVICE_DEMAND_START it would stay stopped.
    SC_HANDLE service = CreateServiceW(manager, kName, u"Test Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    ASSERT_EQ(WaitForState(service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    // Gives 0 while the service is stopped, so an id other than 0 also shows that it runs.
    auto processOf = [&] {
        SERVICE_STATUS_PROCESS status = {};
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                         sizeof status, &needed));
        return status.dwProcessId;
    };
    const DWORD before = processOf();
    ASSERT_NE(before, 0u);
    // 300 seconds is far longer than the 60 the test later waits for its end, so an end seen there
    // is the restart's doing and not the program running out.
    std::u16string line = u"C:\\Windows\\System32\\sleeper.exe 300";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION sleeper = {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &sleeper));
    const std::u16string queued = u"C:\\queued.txt";
    std::ofstream(qvplat::HostPath(queued)) << "gone at the restart";
    // A null target queues a deletion instead of a rename; the file stays until the restart.
    ASSERT_TRUE(MoveFileExW(queued.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // A program whose first thread has ended, its other thread holding its file, which is queued
    // for deletion at the restart, as an uninstall queues a service program it could not delete.
    fs::copy_file(fs::read_symlink("/proc/self/exe"), folder / "lingerer.exe");
    std::u16string lingering = u"C:\\Windows\\System32\\lingerer.exe --gtest_filter=ScmHelper.DISABLED_Lingers "
                               u"--gtest_also_run_disabled_tests";
    PROCESS_INFORMATION lingerer = {};
    ASSERT_TRUE(
        CreateProcessW(nullptr, lingering.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &lingerer));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for the first thread to end. From then on the process reads as not alive although its
    // second thread still runs, which is the state the restart has to cope with.
    while (qvplat::HostProcessAlive(lingerer.dwProcessId) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(qvplat::HostProcessAlive(lingerer.dwProcessId)) << "the program's first thread runs on";
    ASSERT_TRUE(MoveFileExW(u"C:\\Windows\\System32\\lingerer.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));

    // Returns once the programs are gone, the queued changes are made and the services have been
    // asked to start. Whether a service did start is not part of the result, so it is checked on
    // its own below.
    ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT, 0)) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(sleeper.hProcess, 60000), WAIT_OBJECT_0) << "the root's program runs on";
    EXPECT_FALSE(fs::exists(qvplat::HostPath(queued)));
    EXPECT_FALSE(fs::exists(folder / "lingerer.exe")) << "the program's file outlived the restart";
    // The handle from before the restart still serves: it holds only the name, and the state is
    // read anew from the status file at each query.
    EXPECT_EQ(WaitForState(service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    const DWORD after = processOf();
    // A running state alone could belong to a process that survived; a new id shows that the
    // service was started again.
    EXPECT_NE(after, before);
    EXPECT_FALSE(qvplat::HostProcessAlive(before)) << "the service's old process runs on";

    // EWX_LOGOFF is 0 and so lacks the reboot bit. The call is refused before any program is
    // ended, which leaves the service running for the stop below.
    EXPECT_FALSE(ExitWindowsEx(EWX_LOGOFF, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SERVICE_STATUS status = {};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    for (const PROCESS_INFORMATION& started : {sleeper, lingerer}) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

}  // namespace
