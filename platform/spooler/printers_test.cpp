/*
 * Tests the printer calls of the spooler through their public interface: opening, reading,
 * changing, listing, adding and deleting, with printer data and drivers beside them. Each test
 * starts with one printer added by the fixture and an administrator's handle to it. Some tests go
 * around the interface and use the registry directly, to see what is stored or to plant a broken
 * value. The last one forks a child, kills it in the middle of a write and checks that the parent
 * still finds the printers unchanged.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "printer_fixture.h"
#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"
#include "winspool.h"

namespace {

// The capitals matter: other tests ask for this name in lower or upper case and expect the same
// printer, reported in this spelling.
constexpr char16_t kName[] = u"QV-4100 Card Printer";
// The key of the fixture's printer, for tests that read or damage the record behind the spooler's
// back. It must end in the same name as kName.
constexpr char16_t kKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\QV-4100 Card Printer";

// Gives each test the printer on port USB001 and `admin_`, a handle with full access. Handles that
// a test opens itself are closed in that test.
class Printers : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        qvtest::TestPrinter printer;
        printer.name = kName;
        printer.uiModule = u"C:\\nowhere\\none.dll";  // no driver module: no default DEVMODE
        ASSERT_TRUE(qvtest::AddTestPrinter(printer));
        ASSERT_TRUE(Open(kName, PRINTER_ALL_ACCESS, &admin_));
    }
    // The result is not checked. The handle is closed even in a test that deleted its printer.
    void TearDown() override { ClosePrinter(admin_); }

    // An access of 0 passes no defaults at all, which opens a printer with PRINTER_ACCESS_USE
    // only; any other value is requested explicitly. The call fills the handle, and the caller
    // closes it.
    static bool Open(LPCWSTR name, ACCESS_MASK access, HANDLE* handle)
    {
        PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
        return OpenPrinterW(const_cast<LPWSTR>(name), handle, access ? &defaults : nullptr);
    }
    // Runs the whole size protocol for a level on the way to the record: no buffer, one byte too
    // few, then the exact size. So every test that reads a record also checks that the reported
    // size is neither too small nor larger than needed. Pointers in the result lead into the
    // returned vector, which must stay alive while they are used.
    std::vector<BYTE> Get(HANDLE printer, DWORD level)
    {
        DWORD needed = 0;
        SetLastError(0);
        EXPECT_FALSE(GetPrinterW(printer, level, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> info(needed);
        EXPECT_FALSE(GetPrinterW(printer, level, info.data(), needed - 1, &needed));
        EXPECT_TRUE(GetPrinterW(printer, level, info.data(), needed, &needed));
        return info;
    }
    // A request that AddPrinterW accepts as it is; tests then change the fields they are about.
    // The structure only points at `name`, so the string has to outlive it. The casts are needed
    // because the API's fields are not const.
    PRINTER_INFO_2W Add(LPCWSTR name)
    {
        PRINTER_INFO_2W info = {};
        info.pPrinterName = const_cast<LPWSTR>(name);
        info.pPortName = const_cast<LPWSTR>(u"USB002");
        info.pDriverName = const_cast<LPWSTR>(qvtest::kDriverName);
        info.pPrintProcessor = const_cast<LPWSTR>(u"winprint");
        return info;
    }

    HANDLE admin_ = nullptr;
};

// Reads the fixture's printer in each supported level. Level 2 is checked field by field, the
// others by a value or by the size checks in Get alone.
TEST_F(Printers, RecordsOfEveryLevel)
{
    std::vector<BYTE> info = Get(admin_, 2);
    const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    EXPECT_EQ(std::u16string(p2->pPrinterName), kName);
    EXPECT_EQ(std::u16string(p2->pPortName), u"USB001");
    EXPECT_EQ(std::u16string(p2->pDriverName), qvtest::kDriverName);
    EXPECT_EQ(std::u16string(p2->pPrintProcessor), u"winprint");
    EXPECT_EQ(std::u16string(p2->pDatatype), u"NT EMF 1.006");
    EXPECT_EQ(p2->pDevMode, nullptr);
    EXPECT_TRUE(p2->Attributes & PRINTER_ATTRIBUTE_LOCAL);
    // The strings must lie inside the returned block and behind the fixed structure, so that the
    // caller has a single buffer to keep and free.
    for (auto* text : {p2->pPrinterName, p2->pPortName, p2->pDatatype}) {
        EXPECT_GE(reinterpret_cast<BYTE*>(text), info.data() + sizeof(PRINTER_INFO_2W));
        EXPECT_LT(reinterpret_cast<BYTE*>(text), info.data() + info.size());
    }

    info = Get(admin_, 5);
    EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_5W*>(info.data())->pPortName), u"USB001");
    info = Get(admin_, 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_4W*>(info.data())->pPrinterName), kName);
    info = Get(admin_, 1);
    EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_1W*>(info.data())->pName), kName);

    // Level 10 has no structure, so the call fails with the level error and not with a request for
    // a bigger buffer.
    DWORD needed = 0;
    SetLastError(0);
    EXPECT_FALSE(GetPrinterW(admin_, 10, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
    info = Get(admin_, 6);
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_6*>(info.data())->dwStatus, 0u);
    info = Get(admin_, 7);
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_7W*>(info.data())->dwAction, DWORD(DSPRINT_UNPUBLISH));
    // These hold only settings or a descriptor; what is checked is that the size protocol works
    // for them, also when the DEVMODE pointer is null.
    for (DWORD level : {3u, 8u, 9u})
        Get(admin_, level);
}

TEST_F(Printers, KeptInTheRegistry)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), 0);
    // Reads the values without the spooler, since their names and place in the registry are
    // themselves part of what is promised. The buffer is zeroed, so the text is terminated
    // whatever the stored length.
    for (auto [value, want] : {std::pair{u"Port", u"USB001"}, std::pair{u"Printer Driver", qvtest::kDriverName},
                               std::pair{u"Print Processor", u"winprint"}}) {
        WCHAR text[64] = {};
        DWORD size = sizeof(text), type = 0;
        ASSERT_EQ(RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size), 0);
        EXPECT_EQ(std::u16string(text), want);
    }
    RegCloseKey(key);
}

TEST_F(Printers, OpenAndClose)
{
    HANDLE printer = nullptr;
    // Opened in lower case, but level 4 must report the stored spelling: the handle keeps the name
    // from the record, not the one asked for.
    ASSERT_TRUE(Open(u"qv-4100 card printer", 0, &printer));
    std::vector<BYTE> info = Get(printer, 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_4W*>(info.data())->pPrinterName), kName);
    EXPECT_TRUE(ClosePrinter(printer));
    SetLastError(0);
    EXPECT_FALSE(ClosePrinter(printer));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // The two fail at different points with the same error: "Nobody" has no key, and "a\b" is
    // refused before the registry is asked. `printer` still holds the closed handle from above, so
    // the null check shows that a failed open clears it.
    for (LPCWSTR bad : {u"Nobody", u"a\\b"}) {
        SetLastError(0);
        EXPECT_FALSE(Open(bad, 0, &printer));
        EXPECT_EQ(printer, nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    }
    // No name opens the print server, which has no printer record.
    for (LPCWSTR server : {u"", static_cast<LPCWSTR>(nullptr)}) {
        SCOPED_TRACE(server == nullptr ? "no name" : "empty name");
        ASSERT_TRUE(Open(server, 0, &printer));
        DWORD needed = 0;
        EXPECT_FALSE(GetPrinterW(printer, 2, nullptr, 0, &needed));
        EXPECT_FALSE(DeletePrinter(printer)) << "the server is no printer to delete";
        EXPECT_TRUE(ClosePrinter(printer));
    }
    EXPECT_TRUE(Open(kName, 0, &printer)) << "the printers are all still there";
    ClosePrinter(printer);
}

TEST_F(Printers, AddRefusesBadRequests)
{
    // A name as long as the spooler keeps (220 characters), and one longer.
    const std::u16string longest(220, u'n'), tooLong(221, u'n');
    // One bad request per row and the error it must give. `name` is only the label in a failure
    // message. `share` is null for an unshared printer; any other value, even an empty string,
    // also sets the shared attribute.
    struct Case {
        const char* name;
        DWORD level;
        LPCWSTR printer, port, driver;
        DWORD error;
        LPCWSTR share = nullptr;
    } cases[] = {
        {"level 1", 1, u"New", u"USB002", qvtest::kDriverName, ERROR_INVALID_LEVEL},
        {"no port", 2, u"New", nullptr, qvtest::kDriverName, ERROR_INVALID_PARAMETER},
        {"no driver", 2, u"New", u"USB002", nullptr, ERROR_INVALID_PARAMETER},
        {"unknown driver", 2, u"New", u"USB002", u"Other Driver", ERROR_UNKNOWN_PRINTER_DRIVER},
        {"backslash", 2, u"a\\b", u"USB002", qvtest::kDriverName, ERROR_INVALID_PRINTER_NAME},
        {"comma", 2, u"a,b", u"USB002", qvtest::kDriverName, ERROR_INVALID_PRINTER_NAME},
        {"backslash and comma", 2, u"QV\\4100,A", u"USB002", qvtest::kDriverName, ERROR_INVALID_PRINTER_NAME},
        {"empty", 2, u"", u"USB002", qvtest::kDriverName, ERROR_INVALID_PRINTER_NAME},
        {"too long", 2, tooLong.c_str(), u"USB002", qvtest::kDriverName, ERROR_INVALID_PRINTER_NAME},
        {"exists", 2, u"QV-4100 CARD PRINTER", u"USB002", qvtest::kDriverName, ERROR_PRINTER_ALREADY_EXISTS},
        {"share in use", 2, u"New", u"USB002", qvtest::kDriverName, ERROR_INVALID_SHARENAME, u"cards"},
        {"share in use, other case", 2, u"New", u"USB002", qvtest::kDriverName, ERROR_INVALID_SHARENAME, u"CARDS"},
        {"share with a slash", 2, u"New", u"USB002", qvtest::kDriverName, ERROR_INVALID_SHARENAME, u"a/b"},
        {"share with brackets and signs", 2, u"New", u"USB002", qvtest::kDriverName, ERROR_INVALID_SHARENAME,
         u"Desk[1];=+"},
        {"share with a tab", 2, u"New", u"USB002", qvtest::kDriverName, ERROR_INVALID_SHARENAME, u"Desk\t1"},
        {"empty share", 2, u"New", u"USB002", qvtest::kDriverName, ERROR_INVALID_SHARENAME, u""},
    };
    // The printer that shares under "Cards".
    PRINTER_INFO_2W shared = Add(u"Shared");
    shared.pShareName = const_cast<LPWSTR>(u"Cards");
    shared.Attributes = PRINTER_ATTRIBUTE_SHARED;
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&shared));
    ASSERT_NE(added, nullptr) << GetLastError();
    ClosePrinter(added);
    // Every row differs from a good request in one respect, so the error can come only from that.
    // The rows for share names use a known driver and a free printer name, for example, because
    // the name is checked before the share and the driver after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PRINTER_INFO_2W info = Add(c.printer);
        info.pPortName = const_cast<LPWSTR>(c.port);
        info.pDriverName = const_cast<LPWSTR>(c.driver);
        if (c.share != nullptr) {
            info.pShareName = const_cast<LPWSTR>(c.share);
            info.Attributes = PRINTER_ATTRIBUTE_SHARED;
        }
        SetLastError(0);
        EXPECT_EQ(AddPrinterW(nullptr, c.level, reinterpret_cast<LPBYTE>(&info)), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The longest name is taken, and so is a share name no printer uses; an unshared printer's
    // share name is no claim on the name.
    for (const std::pair<LPCWSTR, LPCWSTR>& good : {std::pair<LPCWSTR, LPCWSTR>(longest.c_str(), u"Other"),
                                                    std::pair<LPCWSTR, LPCWSTR>(u"Unshared", nullptr)}) {
        PRINTER_INFO_2W info = Add(good.first);
        info.pShareName = const_cast<LPWSTR>(good.second != nullptr ? good.second : u"Free");
        info.Attributes = good.second != nullptr ? PRINTER_ATTRIBUTE_SHARED : 0;
        HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        EXPECT_NE(handle, nullptr) << GetLastError();
        if (handle != nullptr) ClosePrinter(handle);
    }
    // "Unshared" already stores "Free" but does not share under it, so a shared printer may take
    // the name.
    PRINTER_INFO_2W free = Add(u"Takes Free");
    free.pShareName = const_cast<LPWSTR>(u"Free");
    free.Attributes = PRINTER_ATTRIBUTE_SHARED;
    HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&free));
    EXPECT_NE(handle, nullptr) << GetLastError();
    if (handle != nullptr) ClosePrinter(handle);
}

TEST_F(Printers, SetPrinterKeepsTheDevModeAndNeedsAdministerAccess)
{
    // 220 public bytes and 8 private ones. The marked byte 225 is the sixth private byte, so the
    // comparison below fails if only the public part is stored or returned.
    std::vector<BYTE> devmode(220 + 8, 0);
    auto* dm = reinterpret_cast<DEVMODEW*>(devmode.data());
    dm->dmSize = 220;
    dm->dmDriverExtra = 8;
    devmode[225] = 0x42;
    std::vector<BYTE> info = Get(admin_, 2);
    auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    // The record just read is sent back with two fields changed, the way a caller changes a
    // printer without losing the rest. Both new pointers lead outside the `info` buffer.
    p2->pDevMode = dm;
    p2->pPortName = const_cast<LPWSTR>(u"QVNET_1");
    ASSERT_TRUE(SetPrinterW(admin_, 2, info.data(), 0));

    info = Get(admin_, 2);
    p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    ASSERT_NE(p2->pDevMode, nullptr);
    // All 228 bytes must come back. The alignment is checked too, because callers use the pointer
    // directly as a DEVMODE.
    EXPECT_EQ(std::memcmp(p2->pDevMode, devmode.data(), devmode.size()), 0);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(p2->pDevMode) % 8, 0u);
    EXPECT_EQ(std::u16string(p2->pPortName), u"QVNET_1");

    // A handle without administrator's access is refused every kind of change: the record, the
    // printer data and the deletion. The level 2 record passed in is a good one, so access is the
    // only reason to refuse.
    HANDLE user = nullptr;
    ASSERT_TRUE(Open(kName, 0, &user));
    SetLastError(0);
    EXPECT_FALSE(SetPrinterW(user, 2, info.data(), 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    BYTE value = 1;
    EXPECT_EQ(SetPrinterDataW(user, const_cast<LPWSTR>(u"x"), REG_BINARY, &value, 1), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeletePrinter(user));
    ClosePrinter(user);
}

TEST_F(Printers, DirectoryServiceActionsOfLevelSeven)
{
    // The rows depend on their order, as each starts from the state the one before it left. An
    // update appears once while published and once while not, to show that it keeps either. The
    // two refused actions at the end must leave the attribute set.
    const struct {
        DWORD action;
        BOOL result;
        bool published;
    } kCases[] = {{DSPRINT_PUBLISH, TRUE, true},
                  {DSPRINT_UPDATE, TRUE, true},
                  {DSPRINT_UNPUBLISH, TRUE, false},
                  {DSPRINT_UPDATE, TRUE, false},
                  {DSPRINT_REPUBLISH, TRUE, true},
                  {DSPRINT_PENDING, FALSE, true},
                  {0, FALSE, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.action);
        PRINTER_INFO_7W info = {nullptr, c.action};
        SetLastError(0);
        EXPECT_EQ(SetPrinterW(admin_, 7, reinterpret_cast<LPBYTE>(&info), 0), c.result);
        if (!c.result) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        }
        // The attribute is read through level 2, because level 7 reports DSPRINT_UNPUBLISH
        // whatever was set.
        std::vector<BYTE> level2 = Get(admin_, 2);
        EXPECT_EQ((reinterpret_cast<PRINTER_INFO_2W*>(level2.data())->Attributes & PRINTER_ATTRIBUTE_PUBLISHED) != 0,
                  c.published);
    }
    EXPECT_FALSE(SetPrinterW(admin_, 7, nullptr, 0));
}

TEST_F(Printers, StoredDevModeShorterThanItsHeaderIsNotHandedOut)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key), 0);
    // 100 bytes are stored while the header claims 220. Handing this out would make a caller read
    // 120 bytes past the end, so level 2 must show no DEVMODE at all.
    std::vector<BYTE> broken(100, 0);
    reinterpret_cast<DEVMODEW*>(broken.data())->dmSize = 220;
    ASSERT_EQ(RegSetValueExW(key, u"Default DevMode", 0, REG_BINARY, broken.data(), 100), 0);
    RegCloseKey(key);
    std::vector<BYTE> info = Get(admin_, 2);
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode, nullptr);
}

TEST_F(Printers, PrinterData)
{
    // Begins with a missing value, then stores 20 bytes and asks for them with 19 and with 32
    // bytes of room. The short buffer must report the full size of 20, so that the caller can try
    // again.
    BYTE out[32] = {};
    DWORD type = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataW(admin_, const_cast<LPWSTR>(u"Missing"), &type, out, sizeof(out), &needed),
              DWORD(ERROR_FILE_NOT_FOUND));

    BYTE data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = BYTE(i);
    ASSERT_EQ(SetPrinterDataW(admin_, const_cast<LPWSTR>(u"Blob"), REG_BINARY, data, 20), 0u);
    EXPECT_EQ(GetPrinterDataW(admin_, const_cast<LPWSTR>(u"Blob"), &type, out, 19, &needed), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(needed, 20u);
    ASSERT_EQ(GetPrinterDataW(admin_, const_cast<LPWSTR>(u"Blob"), &type, out, 32, &needed), 0u);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(needed, 20u);
    EXPECT_EQ(std::memcmp(out, data, 20), 0);

    // The plain calls are the "PrinterDriverData" key of the Ex calls.
    ASSERT_EQ(GetPrinterDataExW(admin_, u"PrinterDriverData", u"Blob", &type, out, 32, &needed), 0u);
    // The type is stored as given and must come back: the same value name holds REG_BINARY in one
    // key and REG_DWORD in the other. A key name that starts with a backslash is refused.
    EXPECT_EQ(SetPrinterDataExW(admin_, u"Other", u"Blob", REG_DWORD, data, 4), 0u);
    ASSERT_EQ(GetPrinterDataExW(admin_, u"Other", u"Blob", &type, out, 32, &needed), 0u);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(GetPrinterDataExW(admin_, u"\\Elsewhere", u"Blob", &type, out, 32, &needed),
              DWORD(ERROR_INVALID_PARAMETER));

    // Nobody stored this value in the test; it was written when the fixture's printer was added.
    PRINTPROCESSOR_CAPS_1 caps = {};
    ASSERT_EQ(GetPrinterDataW(admin_, const_cast<LPWSTR>(u"PrintProcCaps_NT EMF 1.006"), &type,
                              reinterpret_cast<LPBYTE>(&caps), sizeof(caps), &needed),
              0u);
    EXPECT_EQ(caps.dwLevel, 1u);
    EXPECT_EQ(caps.dwPageOrderFlags, DWORD(REVERSE_PRINT | BOOKLET_PRINT));
}

TEST_F(Printers, EnumerateAndDelete)
{
    PRINTER_INFO_2W info = Add(u"Second");
    HANDLE second = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(second, nullptr);

    DWORD needed = 0, returned = 0;
    // The first call only asks for the size, the second fills a buffer of exactly that size.
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned));
    std::vector<BYTE> list(needed);
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, list.data(), needed, &needed, &returned));
    ASSERT_EQ(returned, 2u);
    std::vector<std::u16string> names;
    // The fixed structures stand one after another at the front of the buffer, which is why the
    // list can be indexed as an array.
    for (DWORD i = 0; i < returned; ++i)
        names.push_back(reinterpret_cast<PRINTER_INFO_4W*>(list.data())[i].pPrinterName);
    EXPECT_NE(std::find(names.begin(), names.end(), u"Second"), names.end());

    // The printer has no jobs, so it goes at once and is not just marked. Its handle is still
    // closed afterwards.
    ASSERT_TRUE(DeletePrinter(second));
    ClosePrinter(second);
    HANDLE gone = nullptr;
    EXPECT_FALSE(Open(u"Second", 0, &gone));
    // The buffer from the longer list is used again: more room than needed is accepted, and only
    // the count tells how many entries are valid.
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, list.data(), DWORD(list.size()), &needed, &returned));
    EXPECT_EQ(returned, 1u);
}

TEST_F(Printers, DriverRecordAndDirectory)
{
    // The driver is looked up through the printer's handle. Its configuration file is the module
    // path the fixture gave in SetUp, while the driver path lies below the driver directory, in
    // the folder for version 3.
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterDriverW(admin_, nullptr, 3, nullptr, 0, &needed));
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterDriverW(admin_, nullptr, 3, info.data(), needed, &needed));
    const auto* d3 = reinterpret_cast<const DRIVER_INFO_3W*>(info.data());
    EXPECT_EQ(std::u16string(d3->pName), qvtest::kDriverName);
    EXPECT_EQ(std::u16string(d3->pConfigFile), u"C:\\nowhere\\none.dll");

    WCHAR directory[MAX_PATH];
    // The size is in bytes and not in characters, hence sizeof. The 4 bytes passed further down
    // are room for two characters, too few for any such path.
    ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), sizeof(directory),
                                           &needed));
    std::u16string dir(directory);
    EXPECT_TRUE(dir.ends_with(u"\\spool\\drivers\\x64"));
    EXPECT_EQ(std::u16string(d3->pDriverPath), dir + u"\\3\\ZNT25GD.dll");
    EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), 4, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace

namespace {

// A driver goes only once no printer uses it; its files in the driver directory go with it,
// those another driver also names stay.
TEST_F(Printers, DeletingADriverInUseFailsUntilItsPrintersAreGone)
{
    WCHAR directory[MAX_PATH] = {};
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), sizeof directory,
                                           &needed));
    const std::u16string folder = std::u16string(directory) + u"\\3\\";
    // Creates the folders from the top down, one for each backslash. The search begins at index 3,
    // behind a drive's "C:\", and the backslash at the end of `folder` makes the last round create
    // the folder "3" itself. A folder that already exists is no problem, as the result is ignored.
    for (size_t at = folder.find(u'\\', 3); at != std::u16string::npos; at = folder.find(u'\\', at + 1))
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    for (const char16_t* file : {u"Own.dll", u"Shared.dll"}) {
        HANDLE created = CreateFileW((folder + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(created, INVALID_HANDLE_VALUE);
        CloseHandle(created);
    }
    // Each driver names `file` as its driver and data file and Shared.dll as its configuration
    // file. "Own driver" thus uses both files and "Other driver" only Shared.dll. The strings are
    // local copies because the structure wants writable pointers.
    auto addDriver = [](LPCWSTR name, LPCWSTR file) {
        std::u16string driverName = name, path = file, ui = u"Shared.dll";
        DRIVER_INFO_3W info = {};
        info.cVersion = 3;
        info.pName = driverName.data();
        info.pDriverPath = path.data();
        info.pDataFile = path.data();
        info.pConfigFile = ui.data();
        return AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)) != FALSE;
    };
    ASSERT_TRUE(addDriver(u"Own driver", u"Own.dll"));
    ASSERT_TRUE(addDriver(u"Other driver", u"Shared.dll"));
    // The test printer's driver is in use.
    std::u16string inUse = qvtest::kDriverName, own = u"Own driver", other = u"Other driver", unknown = u"No driver";
    EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, inUse.data()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINTER_DRIVER_IN_USE));
    // With its only printer gone, the driver that was just refused can be deleted.
    ASSERT_TRUE(DeletePrinter(admin_));
    EXPECT_TRUE(DeletePrinterDriverW(nullptr, nullptr, inUse.data()));
    EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, unknown.data()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINTER_DRIVER));
    // The driver exists, but not for this environment, so the call fails on the environment before
    // any file is touched.
    std::u16string environment = u"Windows NT x86";
    EXPECT_FALSE(DeletePrinterDriverExW(nullptr, environment.data(), own.data(), DPD_DELETE_UNUSED_FILES, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ENVIRONMENT));
    // All files or none: Shared.dll is the other driver's too.
    EXPECT_FALSE(DeletePrinterDriverExW(nullptr, nullptr, own.data(), DPD_DELETE_ALL_FILES, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINTER_DRIVER_IN_USE));
    // Deleting only unused files succeeds where deleting all of them failed: Own.dll goes, and
    // Shared.dll stays for the other driver.
    EXPECT_TRUE(DeletePrinterDriverExW(nullptr, nullptr, own.data(), DPD_DELETE_UNUSED_FILES, 0));
    EXPECT_EQ(GetFileAttributesW((folder + u"Own.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((folder + u"Shared.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    // "Own driver" is gone, so nobody else names Shared.dll and the strict flag now works.
    EXPECT_TRUE(DeletePrinterDriverExW(nullptr, nullptr, other.data(), DPD_DELETE_ALL_FILES, 0));
    EXPECT_EQ(GetFileAttributesW((folder + u"Shared.dll").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A program killed inside a call that writes a printer's record, once the call wrote the first of
// its values, leaves the printers as they were; the call made again completes.
TEST_F(Printers, ACallKilledWhileItWritesARecordLeavesThePrintersAsBefore)
{
    // Each row is a call that writes a record and the value after which the child is stopped. The
    // Name value comes first in a record, so at that moment the rest of the new data is not yet
    // written.
    struct Case {
        const char* call;
        const char* hold;  // the value whose write the program is killed after
    };
    const Case cases[] = {
        {"add", "Printers\\Second\\Name"},
        {"rename", "Printers\\Renamed\\Name"},
        {"pause", "Printers\\QV-4100 Card Printer\\Name"},
    };
    // The file that shows the child has reached the hold. It is removed before each round, since
    // one left from the round before would end the wait too early.
    const std::string sign = qvplat::SysRoot() + "/held";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        std::filesystem::remove(sign);
        const std::string call = c.call;
        // Used twice in each round: in the child, where it is cut off, and in the parent, where it
        // must complete. Both go through the same `admin_` handle value, which the child inherits
        // by the fork.
        const auto make = [&] {
            if (call == "add") {
                PRINTER_INFO_2W info = Add(u"Second");
                return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) != nullptr;
            }
            if (call == "pause") return SetPrinterW(admin_, 0, nullptr, PRINTER_CONTROL_PAUSE) != FALSE;
            std::vector<BYTE> info = Get(admin_, 2);
            auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
            p2->pPrinterName = const_cast<LPWSTR>(u"Renamed");
            return SetPrinterW(admin_, 2, info.data(), 0) != FALSE;
        };
        const pid_t child = fork();
        if (child == 0) {
            // Set in the child only, so that the parent's own call later in the round is not held.
            setenv("QV_REGISTRY_HOLD", c.hold, 1);
            setenv("QV_REGISTRY_HOLD_SIGN", sign.c_str(), 1);
            make();
            // Reached only when the call was not stopped. _exit leaves at once, so the child does
            // not run the test's teardown or report results of its own.
            _exit(3);  // not held
        }
        ASSERT_GT(child, 0);
        // The limit keeps a child that never reaches the hold from blocking the test for good.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!std::filesystem::exists(sign) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child that ran to its end has exited with 3 and was not killed by a signal. The checks
        // below would then say nothing about an interrupted call, so the test stops here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the call was not held";

        // Name, port and status must be the old ones, read through the handle opened before the
        // child started. Neither the added nor the renamed printer may exist.
        std::vector<BYTE> info = Get(admin_, 2);
        const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
        EXPECT_EQ(std::u16string(p2->pPrinterName), kName);
        EXPECT_EQ(std::u16string(p2->pPortName), u"USB001");
        EXPECT_EQ(p2->Status, 0u);
        HANDLE other = nullptr;
        EXPECT_FALSE(Open(u"Second", 0, &other));
        EXPECT_FALSE(Open(u"Renamed", 0, &other));

        // The registry is not held by the killed program, and the call completes.
        ASSERT_TRUE(make());
        // After checking the completed call, each branch undoes it: the added printer is deleted,
        // the renamed one gets its old name back and the paused one is resumed. The next round
        // relies on this, because its hold path and its checks use kName and status 0.
        if (call == "add") {
            ASSERT_TRUE(Open(u"Second", PRINTER_ALL_ACCESS, &other));
            info = Get(other, 2);
            EXPECT_EQ(std::u16string(reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pPortName), u"USB002");
            EXPECT_TRUE(DeletePrinter(other));
            ClosePrinter(other);
        } else {
            // The old handle still works after the rename, because open handles follow the printer
            // to its new name.
            info = Get(admin_, 2);
            p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
            EXPECT_EQ(std::u16string(p2->pPrinterName), call == "rename" ? u"Renamed" : kName);
            EXPECT_EQ(p2->Status, call == "pause" ? DWORD{PRINTER_STATUS_PAUSED} : 0u);
            if (call == "rename") {
                std::vector<BYTE> back = Get(admin_, 2);
                reinterpret_cast<PRINTER_INFO_2W*>(back.data())->pPrinterName = const_cast<LPWSTR>(kName);
                ASSERT_TRUE(SetPrinterW(admin_, 2, back.data(), 0));
            } else {
                ASSERT_TRUE(SetPrinterW(admin_, 0, nullptr, PRINTER_CONTROL_RESUME));
            }
        }
    }
}

}  // namespace
