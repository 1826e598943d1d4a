#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

#include "printer_fixture.h"
#include "qvplat/sysroot.h"
#include "qvutf16.h"
#include "qvspooljobs.h"
#include "qvterminal.h"
#include "sysroot_fixture.h"
#include "winspool.h"

namespace {

class JobsTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        QvClearSpooledJobs();
        ASSERT_TRUE(qvtest::AddTestPrinter({}));
        std::u16string name = qvtest::TestPrinter().name;
        ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
    }
    void TearDown() override
    {
        ClosePrinter(printer_);
        QvClearSpooledJobs();
    }
    DWORD Start()
    {
        std::u16string document = u"card";
        DOC_INFO_1W info = {document.data(), nullptr, nullptr};
        return StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
    }
    HANDLE printer_ = nullptr;
};

TEST_F(JobsTest, DocumentBytesAreKeptInOrderWithEachWrite)
{
    DWORD written = 0;
    BYTE bytes[10];
    std::iota(bytes, bytes + 10, 0);
    EXPECT_FALSE(WritePrinter(printer_, bytes, 10, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));

    DWORD id = Start();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(Start(), 0u);  // one document at a time per handle
    ASSERT_TRUE(StartPagePrinter(printer_));
    ASSERT_TRUE(WritePrinter(printer_, bytes, 4, &written));
    EXPECT_EQ(written, 4u);
    ASSERT_TRUE(WritePrinter(printer_, bytes + 4, 6, &written));
    ASSERT_TRUE(EndPagePrinter(printer_));
    ASSERT_TRUE(EndDocPrinter(printer_));

    std::vector<QvSpooledJob> jobs = QvSpooledJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, id);
    EXPECT_EQ(jobs[0].document, u"card");
    EXPECT_EQ(jobs[0].data, std::vector<BYTE>(bytes, bytes + 10));
    EXPECT_EQ(jobs[0].writes, (std::vector<DWORD>{4, 6}));
    EXPECT_EQ(jobs[0].pages, 1u);
    EXPECT_TRUE(jobs[0].ended);
    EXPECT_EQ(QvSpooledJobSizes(), std::vector<size_t>{10});
}

// Jobs of several megabytes, one after another with the jobs cleared between them: the later
// jobs' pieces are those the earlier ones left, and hold only their own bytes. A write this large
// is copied in parts, so no two stretches of the bytes repeat each other.
TEST_F(JobsTest, ALaterJobHoldsOnlyItsOwnBytes)
{
    const size_t sizes[] = {(size_t{5} << 20) / 2, size_t{3} << 20, (size_t{1} << 20) + 1};
    for (size_t k = 0; k < std::size(sizes); ++k) {
        std::vector<BYTE> bytes(sizes[k]);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<BYTE>((uint32_t(i + k) * 0x9E3779B1u) >> 24);
        ASSERT_NE(Start(), 0u);
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(printer_, bytes.data(), static_cast<DWORD>(bytes.size()), &written));
        ASSERT_TRUE(EndDocPrinter(printer_));
        ASSERT_EQ(QvSpooledJobs().size(), 1u);
        EXPECT_TRUE(QvSpooledJobs()[0].data == bytes) << k;
        QvClearSpooledJobs();
    }
}

TEST_F(JobsTest, InjectedFaultsCutTheWriteWhereTheyAreDue)
{
    struct Case {
        const char* name;
        QvWriteFault fault;
        BOOL result;
        DWORD written;      // in the second write of 8 bytes, after 8 accepted bytes
        size_t kept;        // bytes of the job afterwards
    };
    const Case kCases[] = {
        {"fail mid-write", {QvWriteFault::Fail, 11, false, ERROR_WRITE_FAULT}, FALSE, 0, 11},
        {"partial", {QvWriteFault::Partial, 11, false, 0}, TRUE, 3, 11},
        {"partial at the boundary takes a byte", {QvWriteFault::Partial, 8, false, 0}, TRUE, 1, 9},
        {"zero bytes", {QvWriteFault::Zero, 9, false, 0}, TRUE, 0, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QvClearSpooledJobs();
        QvSetWriteFault(c.fault);
        ASSERT_NE(Start(), 0u);
        BYTE bytes[8] = {};
        DWORD written = 99;
        ASSERT_TRUE(WritePrinter(printer_, bytes, 8, &written));
        SetLastError(0);
        EXPECT_EQ(WritePrinter(printer_, bytes, 8, &written), c.result);
        EXPECT_EQ(written, c.written);
        if (!c.result) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
        }
        // Without repeat the fault strikes once.
        EXPECT_TRUE(WritePrinter(printer_, bytes, 8, &written));
        EXPECT_EQ(written, 8u);
        EXPECT_EQ(QvSpooledJobs().back().data.size(), c.kept + 8);
        ASSERT_TRUE(AbortPrinter(printer_));
        EXPECT_TRUE(QvSpooledJobs().back().aborted);
        // Deleted, the job's bytes are let go of.
        EXPECT_TRUE(QvSpooledJobs().back().data.empty());
    }
}

TEST_F(JobsTest, EnumJobsListsThePrintersJobsInOrderWithTheirStatus)
{
    std::vector<DWORD> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(Start());
        ASSERT_NE(ids.back(), 0u);
        if (i < 2) {
            ASSERT_TRUE(EndDocPrinter(printer_));
        }
    }
    // Each answer is kept whole: the records point into their own buffer.
    std::vector<std::vector<BYTE>> buffers;
    auto list = [&](DWORD first, DWORD count) {
        DWORD needed = 0, returned = 0;
        EXPECT_FALSE(EnumJobsW(printer_, first, count, 1, nullptr, 0, &needed, &returned));
        buffers.emplace_back(needed);
        EXPECT_TRUE(EnumJobsW(printer_, first, count, 1, buffers.back().data(), needed, &needed, &returned));
        const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffers.back().data());
        return std::vector<JOB_INFO_1W>(jobs, jobs + returned);
    };
    std::vector<JOB_INFO_1W> all = list(0, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].JobId, ids[0]);
    EXPECT_EQ(std::u16string(all[1].pDocument), u"card");
    EXPECT_EQ(all[0].Status & JOB_STATUS_SPOOLING, 0u);
    EXPECT_NE(all[2].Status & JOB_STATUS_SPOOLING, 0u);  // still being written
    std::vector<JOB_INFO_1W> middle = list(1, 1);
    ASSERT_EQ(middle.size(), 1u);
    EXPECT_EQ(middle[0].JobId, ids[1]);
    DWORD needed = 0, returned = 0;
    for (DWORD level : {DWORD{0}, DWORD{5}}) {
        EXPECT_FALSE(EnumJobsW(printer_, 0, 10, level, nullptr, 0, &needed, &returned)) << level;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL)) << level;
    }
    EndDocPrinter(printer_);
}

// The queue holds what this machine's spooler has to print: an aborted job is deleted, and a job
// queued in another system root (another machine) is not in this one's queue of a printer with
// the same name.
TEST_F(JobsTest, TheQueueHoldsNeitherAbortedJobsNorAnotherRootsJobs)
{
    auto queued = [](HANDLE printer) {
        std::vector<BYTE> buffer(4096);
        DWORD needed = 0, returned = 0;
        EXPECT_TRUE(
            EnumJobsW(printer, 0, 100, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned));
        return returned;
    };
    const DWORD aborted = Start();
    ASSERT_NE(aborted, 0u);
    ASSERT_TRUE(AbortPrinter(printer_));
    EXPECT_EQ(queued(printer_), 0u);
    JOB_INFO_1W info = {};
    DWORD needed = 0;
    EXPECT_FALSE(GetJobW(printer_, aborted, 1, reinterpret_cast<LPBYTE>(&info), sizeof info, &needed));

    ASSERT_NE(Start(), 0u);
    EXPECT_EQ(queued(printer_), 1u);
    {
        qvtest::TempSysRoot other;
        ASSERT_TRUE(qvtest::AddTestPrinter({}));
        std::u16string name = qvtest::TestPrinter().name;
        HANDLE there = nullptr;
        ASSERT_TRUE(OpenPrinterW(name.data(), &there, nullptr));
        EXPECT_EQ(queued(there), 0u);
        ClosePrinter(there);
    }
    EXPECT_EQ(queued(printer_), 1u);
    EndDocPrinter(printer_);
}

// The root's queue file damaged from outside: what does not read as a job is no job, a job of a
// program that is gone is none, and the next job is queued and listed whole. A file that is no
// queue at all (emptied, cut inside its header, overwritten) is never taken for an empty queue in
// silence nor written over: it is kept beside the queue as it was, an empty queue begun, and that
// said once; CRLF line ends read as LF. A folder in its place is moved aside whole the same way.
TEST_F(JobsTest, ADamagedQueueFileLosesNoNewJob)
{
    const std::string folder = qvplat::SysRoot() + "/.qv/spooler";
    std::filesystem::create_directories(folder);
    const std::string damaged[] = {
        "qvqueue 1\nnext 7\njob\t41\towner\t0\t1\tNo%ZZ\tdoc\njob\tx\t\t\t\t\t\n\0\xff",
        "qvqueue 1\nnext 99999999999\njob\t5\t\t0\t0\tp\td\njob\t6\tgone.1\t0\t0\t%41\n",
        "qvqueue 1\nnext 3\njob\t8\tgone.1\t0\t1\t" + qv::Utf8FromUtf16(qvtest::TestPrinter().name) + "\td\n",
        "qvqueue 1\nnext 3\njob\t8\t../../c/x.0123456789abcdef\t0\t1\t" +
            qv::Utf8FromUtf16(qvtest::TestPrinter().name) + "\td\n",
    };
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        QvClearSpooledJobs();
        std::ofstream(folder + "/queue", std::ios::binary) << text;
        const DWORD id = Start();
        ASSERT_NE(id, 0u);
        std::vector<BYTE> buffer(4096);
        DWORD needed = 0, returned = 0;
        ASSERT_TRUE(EnumJobsW(printer_, 0, 100, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned));
        ASSERT_EQ(returned, 1u);
        EXPECT_EQ(reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->JobId, id);
        ASSERT_TRUE(EndDocPrinter(printer_));
    }
    // No queue at all: a file emptied, cut or overwritten, or a folder in its place, kept as it
    // was (the folder whole, with what it holds).
    const std::string queue = folder + "/queue";
    auto fileOf = [&](const std::string& text) { return [&, text] { std::ofstream(queue, std::ios::binary) << text; }; };
    auto keptFiles = [&] {
        std::vector<std::string> kept;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind("queue.damaged.", 0) == 0) kept.push_back(entry.path());
        return kept;
    };
    auto listed = [&] {
        std::vector<BYTE> buffer(4096);
        DWORD needed = 0, returned = 0;
        std::vector<DWORD> ids;
        if (EnumJobsW(printer_, 0, 100, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned))
            for (DWORD i = 0; i < returned; ++i) ids.push_back(reinterpret_cast<const JOB_INFO_1W*>(buffer.data())[i].JobId);
        return ids;
    };
    struct NoQueue {
        const char* what;
        std::string bytes;  // of the file, or of a file in the folder
        bool folder = false;
    };
    const NoQueue cases[] = {
        {"emptied", ""},
        {"cut inside its header", "qvqu"},
        {"overwritten", "not a queue at all\n"},
        {"CRLF header, cut", "qvqueue 1\r\nnext 3\r\njob\t3\tgone.1\t0"},
        {"a folder in its place", "kept", true},
    };
    for (const NoQueue& c : cases) {
        SCOPED_TRACE(c.what);
        QvClearSpooledJobs();
        QvClearDebugOutput();
        for (const std::string& kept : keptFiles()) std::filesystem::remove_all(kept);
        if (c.folder) {
            std::filesystem::remove_all(queue);
            std::filesystem::create_directory(queue);
            std::ofstream(queue + "/kept") << c.bytes;
        } else {
            fileOf(c.bytes)();
        }
        const DWORD id = Start();
        ASSERT_NE(id, 0u) << GetLastError();
        EXPECT_EQ(listed(), std::vector<DWORD>{id});
        ASSERT_TRUE(EndDocPrinter(printer_));
        const std::vector<std::string> kept = keptFiles();
        ASSERT_EQ(kept.size(), 1u) << "the damaged file is kept beside the queue";
        std::ifstream file(c.folder ? kept[0] + "/kept" : kept[0], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), c.bytes);
        const std::string said = qv::Utf8FromUtf16(QvDebugOutput());
        EXPECT_NE(said.find("The print queue " + queue + " was damaged"), std::string::npos) << said;
        EXPECT_NE(said.find(kept[0]), std::string::npos) << said;
        EXPECT_EQ(said.find("The print queue", said.find("The print queue") + 1), std::string::npos) << "said once: " << said;
    }
    // Line ends an editor left as CRLF read as LF: the queue's numbering goes on, nothing is set
    // aside.
    for (const std::string& kept : keptFiles()) std::filesystem::remove_all(kept);
    fileOf("qvqueue 1\r\nnext 40\r\n")();
    EXPECT_EQ(Start(), 40u);
    ASSERT_TRUE(EndDocPrinter(printer_));
    EXPECT_TRUE(keptFiles().empty());
}

// Ids are never given twice: the numbering goes round after the largest id and passes over the
// ids of jobs still queued.
TEST_F(JobsTest, JobIdsGoRoundWithoutRepeatingAQueuedOne)
{
    const std::string folder = qvplat::SysRoot() + "/.qv/spooler";
    const DWORD first = Start();
    ASSERT_NE(first, 0u);
    // This process's own token names the owner of the queued jobs written below.
    std::ifstream in(folder + "/queue", std::ios::binary);
    std::string line, tail;
    while (std::getline(in, line))
        if (line.rfind("job\t", 0) == 0) {
            const size_t from = line.find('\t', 4) + 1;
            tail = line.substr(from, line.find('\t', from) - from);
        }
    ASSERT_FALSE(tail.empty());
    const std::string printer = qv::Utf8FromUtf16(qvtest::TestPrinter().name);
    std::ofstream(folder + "/queue", std::ios::binary)
        << "qvqueue 1\nnext 4294967295\njob\t4294967295\t" << tail << "\t0\t0\t" << printer << "\ta\n"
        << "job\t1\t" << tail << "\t0\t0\t" << printer << "\tb\n";
    HANDLE second = nullptr;
    std::u16string name = qvtest::TestPrinter().name;
    ASSERT_TRUE(OpenPrinterW(name.data(), &second, nullptr));
    std::u16string document = u"next";
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    const DWORD id = StartDocPrinterW(second, 1, reinterpret_cast<LPBYTE>(&info));
    EXPECT_EQ(id, 2u);
    ClosePrinter(second);
}

}  // namespace
