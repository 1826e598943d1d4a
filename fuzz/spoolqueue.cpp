// The root's print queue file as another program (or damage) may have left it: the input is the
// file's body. A program then lists the printer's jobs, queues a job, controls each listed job and
// ends its own, as programs sharing the root's spooler do. Whatever the file held: no id is listed
// twice, a new job's id is no other job's, and a file the spooler refused is left as it was.
// The owners the seeds name live (this process holds their owner files), so that their jobs stay
// queued and the new job, sent to the seeds' port, waits for its turn behind them until it
// deletes them as a person would.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qvplat/sysroot.h"
#include "qvspooler.h"
#include "qvspooljobs.h"
#include "sysroot_fixture.h"
#include "winspool.h"

namespace {

constexpr char16_t kPrinter[] = u"QV-4100 Card Printer";
// The port of the spooler tests' own monitor, which takes any job at once.
constexpr char16_t kTestPort[] = u"TST1:";
HANDLE printer = nullptr;
std::string folder;

std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<DWORD> Listed()
{
    DWORD needed = 0, returned = 0;
    EnumJobsW(printer, 0, 0xFFFFFFFF, 1, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buffer(needed + sizeof(JOB_INFO_1W));
    std::vector<DWORD> ids;
    if (!EnumJobsW(printer, 0, 0xFFFFFFFF, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned))
        return ids;
    for (DWORD i = 0; i < returned; ++i) {
        JOB_INFO_1W info;
        std::memcpy(&info, buffer.data() + i * sizeof(JOB_INFO_1W), sizeof info);
        ids.push_back(info.JobId);
    }
    return ids;
}

// Owner tokens of live programs, as a program's token is made: its pid, a dot, 16 hex digits.
constexpr const char* kLiveOwners[] = {"123.0123456789abcdef", "124.0123456789abcdef", "99.0123456789abcdef"};

void AddTestMonitor()
{
    const std::filesystem::path system = std::filesystem::path(qvplat::SysRoot()) / "c/Windows/System32";
    std::filesystem::create_directories(system);
    std::filesystem::copy_file(std::filesystem::path(qvtest::BinDir()) / "spooler-modules/SplTestPorts.so",
                               system / "SplTestPorts.dll", std::filesystem::copy_options::overwrite_existing);
    std::u16string name = u"Test Ports", library = u"SplTestPorts.dll";
    MONITOR_INFO_2W info = {name.data(), nullptr, library.data()};
    QV_FUZZ_EXPECT(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
}

void HoldLiveOwners()
{
    for (const char* token : kLiveOwners) {
        const int fd = open((folder + "/owner." + token).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QV_FUZZ_EXPECT(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0);  // held until the process ends
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    printer = qvfuzz::OpenCardPrinter(kPrinter);
    folder = qvplat::SysRoot() + "/.qv/spooler";
    mkdir((qvplat::SysRoot() + "/.qv").c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    HoldLiveOwners();
    AddTestMonitor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(folder + "/queue", std::ios::binary | std::ios::trunc) << text;
    const std::vector<DWORD> before = Listed();
    QV_FUZZ_EXPECT(std::set<DWORD>(before.begin(), before.end()).size() == before.size());

    std::u16string document = u"card";
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
    if (job == 0) {
        // Refused: the file is nobody's to overwrite.
        QV_FUZZ_EXPECT(GetLastError() != ERROR_SUCCESS);
        QV_FUZZ_EXPECT(FileText(folder + "/queue") == text);
        return 0;
    }
    const std::vector<DWORD> after = Listed();
    QV_FUZZ_EXPECT(std::set<DWORD>(after.begin(), after.end()).size() == after.size());
    QV_FUZZ_EXPECT(std::count(after.begin(), after.end(), job) == 1);
    for (DWORD id : after)
        for (DWORD control : {DWORD{JOB_CONTROL_PAUSE}, DWORD{JOB_CONTROL_RESUME}, DWORD{JOB_CONTROL_RESTART}})
            SetJobW(printer, id, 0, nullptr, control);
    BYTE card[16] = {};
    DWORD written = 0;
    QV_FUZZ_EXPECT(WritePrinter(printer, card, sizeof card, &written) || GetLastError() != ERROR_SUCCESS);
    QV_FUZZ_EXPECT(EndDocPrinter(printer) || GetLastError() != ERROR_SUCCESS);
    // The job waits for its port behind the live owners' jobs: once it waits, they are deleted,
    // and it goes.
    auto sent = std::async(std::launch::async, [&] { return QvSendSpooledJobToPort(kTestPort, kPrinter, job, document, {}); });
    if (sent.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        for (DWORD id : after)
            if (id != job) SetJobW(printer, id, 0, nullptr, JOB_CONTROL_DELETE);
    sent.get();
    AbortPrinter(printer);
    QvClearSpooledJobs();
    return 0;
}
