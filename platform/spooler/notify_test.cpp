// Change notifications of the print server and of a printer, and what a handle does with more
// changes than it keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "printer_fixture.h"
#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"
#include "winspool.h"

namespace {

// Shared steps for the tests below. The helpers check with EXPECT, so a failed open or read is
// recorded and the test runs on; the tests use ASSERT where going on would be pointless.
class Notifications : public qvtest::SysRootTest {
protected:
    // A null name opens the print server itself, any other name a printer. The caller owns the
    // handle and ends it with ClosePrinter.
    static HANDLE Open(LPCWSTR name)
    {
        HANDLE handle = nullptr;
        // Full access, because the tests pause and delete printers through the handle.
        PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
        EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(name), &handle, &defaults));
        return handle;
    }
    static bool AddPrinter(const std::u16string& name)
    {
        qvtest::TestPrinter printer;
        printer.name = name;
        printer.uiModule = u"C:\\nowhere\\none.dll";
        return qvtest::AddTestPrinter(printer);
    }
    // One read: "discarded" for discarded information, then each record as its text, "status" for
    // the status.
    static std::vector<std::u16string> Read(HANDLE change, DWORD& flags, DWORD refresh = 0)
    {
        WORD fields[] = {PRINTER_NOTIFY_FIELD_PRINTER_NAME, PRINTER_NOTIFY_FIELD_STATUS};
        PRINTER_NOTIFY_OPTIONS_TYPE type = {PRINTER_NOTIFY_TYPE, 0, 0, 0, 2, fields};
        PRINTER_NOTIFY_OPTIONS options = {2, refresh, 1, &type};
        PPRINTER_NOTIFY_INFO info = nullptr;
        std::vector<std::u16string> records;
        EXPECT_TRUE(FindNextPrinterChangeNotification(change, &flags, &options, reinterpret_cast<LPVOID*>(&info)));
        if (info == nullptr) return records;
        if (info->Flags & PRINTER_NOTIFY_INFO_DISCARDED) records.push_back(u"discarded");
        for (DWORD i = 0; i < info->Count; ++i) {
            const PRINTER_NOTIFY_INFO_DATA& data = info->aData[i];
            // Just two fields are asked for, so a record that is not the status is the name. The
            // status is a number held in the record itself, and reading its pBuf as text would
            // follow a wild pointer.
            records.push_back(data.Field == PRINTER_NOTIFY_FIELD_STATUS
                                  ? u"status"
                                  : std::u16string(static_cast<const char16_t*>(data.NotifyData.Data.pBuf)));
        }
        // Freed after the loop, since each name's pBuf points to memory that goes with the block;
        // the list holds copies.
        FreePrinterNotifyInfo(info);
        return records;
    }
};

TEST_F(Notifications, ServerHearsOfPrintersAddedAndDeleted)
{
    HANDLE server = Open(nullptr);
    WORD fields[] = {PRINTER_NOTIFY_FIELD_PRINTER_NAME, PRINTER_NOTIFY_FIELD_STATUS};
    PRINTER_NOTIFY_OPTIONS_TYPE type = {PRINTER_NOTIFY_TYPE, 0, 0, 0, 2, fields};
    PRINTER_NOTIFY_OPTIONS options = {2, 0, 1, &type};
    // The filter names additions and deletions alone, which is what keeps the pause further down
    // from signalling this handle.
    HANDLE change = FindFirstPrinterChangeNotification(
        server, PRINTER_CHANGE_ADD_PRINTER | PRINTER_CHANGE_DELETE_PRINTER, 0, &options);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    // A timeout of 0 polls: the handle must start unsignalled, or the signal after the addition
    // would prove nothing.
    EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(AddPrinter(u"Card A"));
    EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_OBJECT_0);
    DWORD flags = 0;
    // The records come in the order of `fields`: the name, then the status.
    EXPECT_EQ(Read(change, flags), (std::vector<std::u16string>{u"Card A", u"status"}));
    EXPECT_EQ(flags, static_cast<DWORD>(PRINTER_CHANGE_ADD_PRINTER));
    EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a read re-arms the handle";

    HANDLE printer = Open(u"Card A");
    // A pause is a PRINTER_CHANGE_SET_PRINTER change, outside the filter.
    EXPECT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "changes are not the server's";
    EXPECT_TRUE(DeletePrinter(printer));
    ClosePrinter(printer);
    // The name must still be readable once the printer is gone. The addition was used up by the
    // earlier read, so the flags show the deletion alone.
    EXPECT_EQ(Read(change, flags), (std::vector<std::u16string>{u"Card A", u"status"}));
    EXPECT_EQ(flags, static_cast<DWORD>(PRINTER_CHANGE_DELETE_PRINTER));

    EXPECT_TRUE(FindClosePrinterChangeNotification(change));
    // A closed handle is refused by a second close and by a read alike.
    EXPECT_FALSE(FindClosePrinterChangeNotification(change));
    EXPECT_FALSE(FindNextPrinterChangeNotification(change, &flags, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ClosePrinter(server);
}

TEST_F(Notifications, OverflowIsReportedDiscardedUntilRefreshed)
{
    // Added before the watch opens, so that the changes made in the loop are the first it sees.
    ASSERT_TRUE(AddPrinter(u"Card A"));
    HANDLE printer = Open(u"Card A");
    WORD fields[] = {PRINTER_NOTIFY_FIELD_PRINTER_NAME, PRINTER_NOTIFY_FIELD_STATUS};
    PRINTER_NOTIFY_OPTIONS_TYPE type = {PRINTER_NOTIFY_TYPE, 0, 0, 0, 2, fields};
    PRINTER_NOTIFY_OPTIONS options = {2, 0, 1, &type};
    HANDLE change = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_SET_PRINTER, 0, &options);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    // Forty changes without a read between them, more than a handle keeps. Even turns pause and
    // odd ones resume, so the last, 39, leaves the printer running.
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(SetPrinterW(printer, 0, nullptr, i % 2 == 0 ? PRINTER_CONTROL_PAUSE : PRINTER_CONTROL_RESUME));
    DWORD flags = 0;
    EXPECT_EQ(Read(change, flags), std::vector<std::u16string>{u"discarded"});
    // The records are lost but the kind of change is not.
    EXPECT_EQ(flags, static_cast<DWORD>(PRINTER_CHANGE_SET_PRINTER));
    EXPECT_EQ(Read(change, flags), std::vector<std::u16string>{u"discarded"}) << "until read with a refresh";
    // A refresh gives the present values, one record for each field asked for, rather than the
    // forty changes missed.
    EXPECT_EQ(Read(change, flags, PRINTER_NOTIFY_OPTIONS_REFRESH),
              (std::vector<std::u16string>{u"Card A", u"status"}));
    EXPECT_EQ(flags, static_cast<DWORD>(PRINTER_CHANGE_SET_PRINTER));
    EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(FindClosePrinterChangeNotification(change));
    ClosePrinter(printer);
}

// Lines in this program's FIFO as another program, damage or a foreign writer may leave them: a
// printer's DEVMODE shorter than a DEVMODEW is no record (a reader taking it for one would read
// past it), a line without its end longer than any notice is none, and the notices after both
// are heard.
TEST_F(Notifications, NoticeLinesOfOtherProgramsAreReadWithinTheirBounds)
{
    ASSERT_TRUE(AddPrinter(u"Card A"));
    HANDLE printer = Open(u"Card A");
    WORD printerFields[] = {PRINTER_NOTIFY_FIELD_DEVMODE, PRINTER_NOTIFY_FIELD_STATUS};
    WORD jobFields[] = {JOB_NOTIFY_FIELD_STATUS};
    PRINTER_NOTIFY_OPTIONS_TYPE types[] = {{PRINTER_NOTIFY_TYPE, 0, 0, 0, 2, printerFields},
                                           {JOB_NOTIFY_TYPE, 0, 0, 0, 1, jobFields}};
    PRINTER_NOTIFY_OPTIONS options = {2, 0, 2, types};
    // The filter covers every kind of printer and job change, so the notices written below cannot
    // be missed for their kind.
    HANDLE change = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_PRINTER | PRINTER_CHANGE_JOB, 0, &options);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    std::string fifo;
    for (const auto& entry : std::filesystem::directory_iterator(qvplat::SysRoot() + "/.qv/spooler"))
        if (entry.path().filename().string().rfind("watch.", 0) == 0) fifo = entry.path().string();
    ASSERT_FALSE(fifo.empty());

    // A printer's notice: its name, empty texts, its numbers with the status last, its DEVMODE.
    auto printerNotice = [](DWORD status, const std::string& devmode) {
        // Each tab opens a field: nine empty texts follow the name, then five zeros, the status as
        // the sixth number, and the DEVMODE.
        std::string line = "P\t" + std::to_string(PRINTER_CHANGE_SET_PRINTER) + "\tCard A" + std::string(9, '\t');
        for (int i = 0; i < 5; ++i) line += "\t0";
        return line + "\t" + std::to_string(status) + "\t" + devmode + "\n";
    };
    // The id is taken as text, so that malformed ones can be written too.
    auto jobNotice = [](const std::string& id) {
        return "J\t" + std::to_string(PRINTER_CHANGE_ADD_JOB) + "\tCard A\t" + id + "\t0\tdocument\n";
    };
    // A well-formed id on the last line: once it is heard, all the lines before it have been read.
    constexpr DWORD kEndMark = 0xF0000001u;
    std::string lines = printerNotice(7, "%01%02%03") + std::string(1 << 20, 'x') + "\n";
    // Numbers another program could not have written: a job id is its digits alone, so none of
    // these names job 7 (a reader that skips a sign or a space, or wraps around, takes them all).
    for (const char* id : {" 7", "+7", "7 ", "-18446744073709551609", "0x7"}) lines += jobNotice(id);
    lines += jobNotice(std::to_string(kEndMark));
    // The FIFO holds less than the lines: they go while this program's reader reads.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << lines; });

    bool ended = false;
    size_t devmodes = 0, statuses = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ended && std::chrono::steady_clock::now() < giveUp) {
        // Short waits let the loop look at its deadline even when nothing arrives.
        if (WaitForSingleObject(change, 100) != WAIT_OBJECT_0) continue;
        DWORD flags = 0;
        PPRINTER_NOTIFY_INFO info = nullptr;
        ASSERT_TRUE(FindNextPrinterChangeNotification(change, &flags, nullptr, reinterpret_cast<LPVOID*>(&info)));
        for (DWORD i = 0; info != nullptr && i < info->Count; ++i) {
            const PRINTER_NOTIFY_INFO_DATA& data = info->aData[i];
            if (data.Type == JOB_NOTIFY_TYPE) {
                // Once set it stays set, whatever records follow in the same block.
                ended = ended || data.Id == kEndMark;
                EXPECT_NE(data.Id, 7u) << "a job id that is not digits alone was read as a number";
            }
            if (data.Type != PRINTER_NOTIFY_TYPE) continue;
            if (data.Field == PRINTER_NOTIFY_FIELD_DEVMODE) {
                ++devmodes;
                EXPECT_GE(data.NotifyData.Data.cbBuf, sizeof(DEVMODEW)) << "a DEVMODE record shorter than its type";
            }
            if (data.Field == PRINTER_NOTIFY_FIELD_STATUS && data.NotifyData.adwData[0] == 7) ++statuses;
        }
        FreePrinterNotifyInfo(info);
    }
    writer.join();
    EXPECT_TRUE(ended) << "the notice after the endless line was not heard";
    // Both counts at zero show that the whole notice was dropped, not its DEVMODE alone.
    EXPECT_EQ(devmodes, 0u);
    EXPECT_EQ(statuses, 0u) << "the notice with the short DEVMODE was taken";
    EXPECT_TRUE(FindClosePrinterChangeNotification(change));
    ClosePrinter(printer);
}

}  // namespace
