// The root's print queue file as another program (or damage) may have left it: the input is the
// file's body. A program then lists the printer's jobs, queues a job, controls each listed job and
// ends its own, as programs sharing the root's spooler do. Whatever the file held: no id is listed
// twice, a new job's id is no other job's, and a file the spooler refused is left as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qvplat/sysroot.h"
#include "winspool.h"

namespace {

constexpr char16_t kPrinter[] = u"QV-4100 Card Printer";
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    printer = qvfuzz::OpenCardPrinter(kPrinter);
    folder = qvplat::SysRoot() + "/.qv/spooler";
    mkdir((qvplat::SysRoot() + "/.qv").c_str(), 0700);
    mkdir(folder.c_str(), 0700);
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
    QV_FUZZ_EXPECT(EndDocPrinter(printer) || GetLastError() != ERROR_SUCCESS);
    AbortPrinter(printer);
    return 0;
}
