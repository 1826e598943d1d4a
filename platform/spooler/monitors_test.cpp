#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "printer_fixture.h"
#include "qvplat/sysroot.h"
#include "qvspooljobs.h"
#include "qvspooler.h"
#include "sysroot_fixture.h"
#include "winspool.h"
#include "qvutf16.h"

namespace {

constexpr char16_t kMonitor[] = u"Test Ports";
constexpr char16_t kMonitorKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Test Ports";

class Monitors : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        const std::filesystem::path system = std::filesystem::path(root_.Path()) / "c/Windows/System32";
        std::filesystem::create_directories(system);
        std::filesystem::copy_file(std::filesystem::path(qvtest::BinDir()) / "spooler-modules/SplTestPorts.so",
                                   system / "SplTestPorts.dll");
        std::u16string name = kMonitor, library = u"SplTestPorts.dll";
        MONITOR_INFO_2W info = {name.data(), nullptr, library.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    }
    void TearDown() override { QvReleaseMonitors(); }

    static BOOL Delete()
    {
        std::u16string name = kMonitor;
        return DeleteMonitorW(nullptr, nullptr, name.data());
    }
    static bool Registered()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMonitorKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    static bool DeletePrinterNamed(const std::u16string& printer)
    {
        std::u16string name = printer;
        PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE handle = nullptr;
        if (!OpenPrinterW(name.data(), &handle, &defaults)) return false;
        const BOOL deleted = DeletePrinter(handle);
        ClosePrinter(handle);
        return deleted != FALSE;
    }
};

// A monitor stays while a printer prints to one of its ports, whichever place that port has in
// the printer's list; once no printer uses them it goes.
TEST_F(Monitors, DeletionIsRefusedWhilePrintersUseItsPorts)
{
    for (const char16_t* ports : {u"TST1:", u"USB001,tst2:", u"USB001, TST2:"}) {
        SCOPED_TRACE(qv::Utf8FromUtf16(ports));
        qvtest::TestPrinter printer;
        printer.name = u"On the test port";
        printer.port = ports;
        printer.uiModule = u"C:\\nowhere\\none.dll";
        ASSERT_TRUE(qvtest::AddTestPrinter(printer));
        SetLastError(0);
        EXPECT_FALSE(Delete());
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_MONITOR_IN_USE));
        EXPECT_TRUE(Registered());
        ASSERT_TRUE(DeletePrinterNamed(printer.name));
    }
    // A printer on another monitor's port with a name that only begins like one of ours.
    qvtest::TestPrinter other;
    other.name = u"Elsewhere";
    other.port = u"TST1:X";
    other.uiModule = u"C:\\nowhere\\none.dll";
    ASSERT_TRUE(qvtest::AddTestPrinter(other));
    EXPECT_TRUE(Delete()) << GetLastError();
    EXPECT_FALSE(Registered());
    SetLastError(0);
    EXPECT_FALSE(Delete());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINT_MONITOR));
}

// A program as it runs for a person (no test bench keeping records) holds a job only while it is
// written or on its way to the port, whatever number it prints: no job's bytes, writes or record
// stay once it printed, so its memory and its look-ups do not grow with the count. It still tells
// the size of the last job it printed, and takes no injected write fault.
TEST_F(Monitors, AProgramPrintingAThousandJobsKeepsOnlyTheOneUnderWay)
{
    struct Unkept {
        Unkept() { QvKeepSpooledJobs(false); }
        ~Unkept() { QvKeepSpooledJobs(true); }
    } unkept;
    qvtest::TestPrinter printer;
    printer.name = u"On the test port";
    printer.port = u"TST1:";
    printer.uiModule = u"C:\\nowhere\\none.dll";
    ASSERT_TRUE(qvtest::AddTestPrinter(printer));
    std::u16string name = printer.name, document = u"card";
    HANDLE handle = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &handle, nullptr));
    QvWriteFault fault;
    fault.kind = QvWriteFault::Fail;
    QvSetWriteFault(fault);
    BYTE card[100] = {};
    DWORD first = 0;
    for (int i = 0; i < 1000; ++i) {
        DOC_INFO_1W info = {document.data(), nullptr, nullptr};
        const DWORD jobId = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(jobId, 0u) << "job " << i;
        if (first == 0) first = jobId;
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(handle, card, sizeof card, &written)) << "job " << i;
        ASSERT_TRUE(EndDocPrinter(handle));
        ASSERT_EQ(QvSpooledJobs().size(), 1u) << "job " << i << " is not held while it waits for its port";
        ASSERT_EQ(QvSendSpooledJobToPort(u"TST1:", name, jobId, document, {}), 0u) << "job " << i;
        ASSERT_EQ(QvSpooledJobs().size(), 0u) << "job " << i << " is held after it printed";
        ASSERT_EQ(QvSpooledJobSize(jobId), sizeof card);
    }
    EXPECT_EQ(QvSpooledJobSize(first), 0u) << "the size of the first of a thousand jobs is still kept";
    JOB_INFO_1W listed[4] = {};
    DWORD needed = 0, returned = 0;
    EXPECT_TRUE(EnumJobsW(handle, 0, 0xFFFFFFFF, 1, reinterpret_cast<LPBYTE>(listed), sizeof listed, &needed, &returned));
    EXPECT_EQ(returned, 0u);
    ClosePrinter(handle);
}

// An application that closes its printer handle with a document still open: the spooler deletes
// the document, and its port job, waiting for bytes that will never come, ends cancelled, whether
// it had begun or not.
TEST_F(Monitors, AHandleClosedMidJobDeletesItsDocument)
{
    qvtest::TestPrinter printer;
    printer.name = u"On the test port";
    printer.port = u"TST1:";
    printer.uiModule = u"C:\\nowhere\\none.dll";
    ASSERT_TRUE(qvtest::AddTestPrinter(printer));
    for (const bool portJobFirst : {true, false}) {
        SCOPED_TRACE(portJobFirst ? "port job under way" : "port job after the close");
        QvClearSpooledJobs();
        std::u16string name = printer.name, document = u"card";
        HANDLE handle = nullptr;
        ASSERT_TRUE(OpenPrinterW(name.data(), &handle, nullptr));
        DOC_INFO_1W info = {document.data(), nullptr, nullptr};
        const DWORD jobId = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(jobId, 0u);
        BYTE bytes[100] = {};
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(handle, bytes, sizeof bytes, &written));
        auto sendJob = [&] { return QvSendSpooledJobToPort(u"TST1:", name, jobId, document, {}, nullptr); };
        std::future<DWORD> portJob;
        if (portJobFirst) {
            portJob = std::async(std::launch::async, sendJob);
            // The port job has the job's bytes once the job shows as printing.
            for (int i = 0; i < 6000; ++i) {
                JOB_INFO_1W job[4] = {};
                DWORD needed = 0;
                if (GetJobW(handle, jobId, 1, reinterpret_cast<LPBYTE>(job), sizeof job, &needed) &&
                    (job[0].Status & JOB_STATUS_PRINTING) != 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ASSERT_TRUE(ClosePrinter(handle));
        if (!portJobFirst) portJob = std::async(std::launch::async, sendJob);
        if (portJob.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            QvClearSpooledJobs();  // lets the port job go, so that the test ends
            portJob.wait();
            FAIL() << "the port job still waits for the closed handle's document";
        }
        EXPECT_EQ(portJob.get(), DWORD(ERROR_PRINT_CANCELLED));
        const std::vector<QvSpooledJob> jobs = QvSpooledJobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_TRUE(jobs[0].aborted);
        EXPECT_FALSE(jobs[0].ended);
        // Deleted: the printer's queue no longer holds it.
        HANDLE other = nullptr;
        ASSERT_TRUE(OpenPrinterW(name.data(), &other, nullptr));
        JOB_INFO_1W job[4] = {};
        DWORD needed = 0;
        EXPECT_FALSE(GetJobW(other, jobId, 1, reinterpret_cast<LPBYTE>(job), sizeof job, &needed));
        ClosePrinter(other);
    }
    QvClearSpooledJobs();
}


// A monitor registered by its file name alone is the system folder's, as the spooler that runs
// from there takes it: a module of that name beside the program is never loaded in its place. One
// missing or damaged there is refused with the loader's error, at its registration and when the
// spooler comes to a monitor registered before.
TEST_F(Monitors, AModuleNamedAloneIsTheSystemFolders)
{
    namespace fs = std::filesystem;
    const fs::path beside = fs::path(qvtest::BinDir()) / "SplProgramPorts.so";
    const fs::path installed = fs::path(root_.Path()) / "c/Windows/System32/SplProgramPorts.dll";
    ASSERT_TRUE(fs::exists(beside));
    const uintmax_t whole = fs::file_size(beside);
    std::u16string name = u"Program Ports", library = u"SplProgramPorts.dll";
    MONITOR_INFO_2W info = {name.data(), nullptr, library.data()};
    struct Case {
        const char* what;
        bool present;
        uintmax_t size;
        DWORD error;
    };
    const Case cases[] = {
        {"missing", false, 0, ERROR_MOD_NOT_FOUND},
        {"empty", true, 0, ERROR_BAD_EXE_FORMAT},
        {"cut short", true, whole / 2, ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(installed);
        if (c.present) {
            fs::copy_file(beside, installed);
            fs::resize_file(installed, c.size);
        }
        SetLastError(0);
        EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
        EXPECT_EQ(GetLastError(), c.error);

        // Registered while it was whole: the spooler that comes to it now cannot load it and
        // knows no monitor of that name, as the spooler of Windows started without it.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Program Ports",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                       static_cast<DWORD>((library.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
        std::u16string xcvName = u",XcvMonitor Program Ports";
        PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
        HANDLE xcv = nullptr;
        SetLastError(0);
        EXPECT_FALSE(OpenPrinterW(xcvName.data(), &xcv, &defaults));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
        ASSERT_TRUE(DeleteMonitorW(nullptr, nullptr, name.data())) << GetLastError();
    }

    fs::remove(installed);
    fs::copy_file(beside, installed);
    ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    EXPECT_NE(GetModuleHandleW(u"C:\\Windows\\System32\\SplProgramPorts.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(qvplat::WindowsPath(beside.string()).c_str()), nullptr);
    EXPECT_TRUE(DeleteMonitorW(nullptr, nullptr, name.data())) << GetLastError();
}

}  // namespace
