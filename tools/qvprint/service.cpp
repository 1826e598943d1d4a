#include "service.h"

#include <chrono>
#include <thread>

#include "qvplat/sysroot.h"
#include "winsvc.h"

namespace qvprint {

namespace {

constexpr char16_t kServiceName[] = u"QV-4100UPMM";
constexpr char16_t kDisplayName[] = u"QV-4100 USB Port Monitor Manager";

// Real time: starting or ending a process takes well under a second even on a loaded machine.
constexpr std::chrono::seconds kStateLimit(30);

bool WaitForState(SC_HANDLE service, DWORD state)
{
    const auto giveUp = std::chrono::steady_clock::now() + kStateLimit;
    SERVICE_STATUS status = {};
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != state &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status.dwCurrentState == state;
}

void StopAndWait(SC_HANDLE service)
{
    SERVICE_STATUS status = {};
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) WaitForState(service, SERVICE_STOPPED);
}

std::string Failure(const std::string& step)
{
    return "the monitor service " + step + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

bool MonitorService::Start(const std::string& binFolder, std::string& error)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        error = Failure("manager could not be opened");
        return false;
    }
    if (SC_HANDLE old = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS)) {
        StopAndWait(old);
        DeleteService(old);
        CloseServiceHandle(old);
    }
    const std::u16string image = u"\"" + qvplat::WindowsPath(binFolder + "/ZNT25PM_SV.EXE") + u"\"";
    SC_HANDLE service = CreateServiceW(manager, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    bool running = false;
    if (service == nullptr) {
        error = Failure("could not be installed");
    } else if (!StartServiceW(service, 0, nullptr)) {
        error = Failure("could not be started");
    } else {
        started_ = true;
        running = WaitForState(service, SERVICE_RUNNING);
        if (!running) error = "the monitor service did not start";
    }
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return running;
}

void MonitorService::Stop()
{
    if (!started_) return;
    started_ = false;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return;
    if (SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS)) {
        StopAndWait(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

}  // namespace qvprint
