// Change notifications of the print server and of a printer, and what a handle does with more
// changes than it keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printer_fixture.h"
#include "sysroot_fixture.h"
#include "winspool.h"

namespace {

class Notifications : public qvtest::SysRootTest {
protected:
    static HANDLE Open(LPCWSTR name)
    {
        HANDLE handle = nullptr;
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
            records.push_back(data.Field == PRINTER_NOTIFY_FIELD_STATUS
                                  ? u"status"
                                  : std::u16string(static_cast<const char16_t*>(data.NotifyData.Data.pBuf)));
        }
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
    HANDLE change = FindFirstPrinterChangeNotification(
        server, PRINTER_CHANGE_ADD_PRINTER | PRINTER_CHANGE_DELETE_PRINTER, 0, &options);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(AddPrinter(u"Card A"));
    EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_OBJECT_0);
    DWORD flags = 0;
    EXPECT_EQ(Read(change, flags), (std::vector<std::u16string>{u"Card A", u"status"}));
    EXPECT_EQ(flags, static_cast<DWORD>(PRINTER_CHANGE_ADD_PRINTER));
    EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a read re-arms the handle";

    HANDLE printer = Open(u"Card A");
    EXPECT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "changes are not the server's";
    EXPECT_TRUE(DeletePrinter(printer));
    ClosePrinter(printer);
    EXPECT_EQ(Read(change, flags), (std::vector<std::u16string>{u"Card A", u"status"}));
    EXPECT_EQ(flags, static_cast<DWORD>(PRINTER_CHANGE_DELETE_PRINTER));

    EXPECT_TRUE(FindClosePrinterChangeNotification(change));
    EXPECT_FALSE(FindClosePrinterChangeNotification(change));
    EXPECT_FALSE(FindNextPrinterChangeNotification(change, &flags, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ClosePrinter(server);
}

TEST_F(Notifications, OverflowIsReportedDiscardedUntilRefreshed)
{
    ASSERT_TRUE(AddPrinter(u"Card A"));
    HANDLE printer = Open(u"Card A");
    WORD fields[] = {PRINTER_NOTIFY_FIELD_PRINTER_NAME, PRINTER_NOTIFY_FIELD_STATUS};
    PRINTER_NOTIFY_OPTIONS_TYPE type = {PRINTER_NOTIFY_TYPE, 0, 0, 0, 2, fields};
    PRINTER_NOTIFY_OPTIONS options = {2, 0, 1, &type};
    HANDLE change = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_SET_PRINTER, 0, &options);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(SetPrinterW(printer, 0, nullptr, i % 2 == 0 ? PRINTER_CONTROL_PAUSE : PRINTER_CONTROL_RESUME));
    DWORD flags = 0;
    EXPECT_EQ(Read(change, flags), std::vector<std::u16string>{u"discarded"});
    EXPECT_EQ(flags, static_cast<DWORD>(PRINTER_CHANGE_SET_PRINTER));
    EXPECT_EQ(Read(change, flags), std::vector<std::u16string>{u"discarded"}) << "until read with a refresh";
    EXPECT_EQ(Read(change, flags, PRINTER_NOTIFY_OPTIONS_REFRESH),
              (std::vector<std::u16string>{u"Card A", u"status"}));
    EXPECT_EQ(flags, static_cast<DWORD>(PRINTER_CHANGE_SET_PRINTER));
    EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(FindClosePrinterChangeNotification(change));
    ClosePrinter(printer);
}

}  // namespace
