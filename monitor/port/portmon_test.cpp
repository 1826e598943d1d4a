// The monitor core: loading, ports in the registry, enumeration, status and transceive commands.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "qvplat/settings.h"
#include "settings.h"
#include "test_fixture.h"
#include "qvutf16.h"

namespace pmtest {
namespace {

// Copies raw memory into a vector, so that a struct or an array can be compared whole with a
// registry value and a mismatch prints its bytes.
std::vector<BYTE> Bytes(const void* data, size_t size)
{
    const BYTE* bytes = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(bytes, bytes + size);
}

// Initialization needs both an init record and a place for the handle; without either it returns
// no table. With no ports stored, enumeration still succeeds and reports zero for both counters,
// while an unsupported level fails even though there is nothing to list.
TEST_F(MonitorTest, LoadsWithoutPortsAndEnumeratesNothing)
{
    HANDLE monitor = nullptr;
    EXPECT_EQ(PmInitialize(nullptr, &monitor), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(PmInitialize(QvMonitorInit(u"QV-4100U Port"), nullptr), nullptr);
    ASSERT_TRUE(Load());
    // The full function table. OlderSpoolerGetsTheShortTable, at the end of the file, expects 148
    // bytes on an older system.
    EXPECT_EQ(table_->cbSize, 160u);
    // Both start at 99, so the zeros checked below prove that the call wrote them.
    DWORD needed = 99, count = 99;
    BYTE buffer[16];
    EXPECT_TRUE(table_->pfnEnumPorts(monitor_, nullptr, 2, buffer, sizeof(buffer), &needed, &count));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(count, 0u);
    // A null buffer with a nonzero size is accepted here, as an empty list has nothing to write
    // into it.
    EXPECT_TRUE(table_->pfnEnumPorts(monitor_, nullptr, 1, nullptr, 100, &needed, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(table_->pfnEnumPorts(monitor_, nullptr, 3, buffer, sizeof(buffer), &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

// A stored port record the monitor did not write fails the whole load: a missing "Property" with
// the registry's answer, any malformed one with one error whatever its size or type.
TEST_F(MonitorTest, MalformedStoredPortFailsTheLoad)
{
    // The sizes are taken around sizeof(PortProperty), which is 648: 647 and 649 miss it by one
    // byte. The last case has the right size and a wrong type, so the type check alone must refuse
    // it.
    struct Case {
        const char* name;
        DWORD type;
        size_t bytes;  // SIZE_MAX: no "Property" at all
        DWORD error;
    } const kCases[] = {
        {"no Property", REG_BINARY, SIZE_MAX, ERROR_FILE_NOT_FOUND},
        {"empty", REG_BINARY, 0, ERROR_INVALID_DATA},
        {"one byte short", REG_BINARY, 647, ERROR_INVALID_DATA},
        {"one byte long", REG_BINARY, 649, ERROR_INVALID_DATA},
        {"far too long", REG_BINARY, 4096, ERROR_INVALID_DATA},
        {"of another type", REG_DWORD, 648, ERROR_INVALID_DATA},
    };
    ASSERT_TRUE(Load());
    // A well-formed port stands beside the broken one, so each failure below shows that a single
    // bad key stops the whole load and is not just skipped.
    ASSERT_EQ(AddPort(u"USB001", PrinterPort()), 0u);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMonitorKey) + u"\\Ports\\Broken").c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case stored. In the first case there is nothing to remove, so
        // the result is not checked.
        RegDeleteValueW(key, u"Property");
        if (c.bytes != SIZE_MAX) {
            // One byte more than is stored, so that data() points at a real element even in the
            // case of zero bytes.
            std::vector<BYTE> value(c.bytes + 1, 0);
            ASSERT_EQ(RegSetValueExW(key, u"Property", 0, c.type, value.data(), static_cast<DWORD>(c.bytes)),
                      ERROR_SUCCESS);
        }
        // Clears the thread's last error, so that a code left by the previous case cannot pass for
        // this one's.
        SetLastError(0);
        EXPECT_FALSE(Load());
        EXPECT_EQ(GetLastError(), c.error);
    }
    RegCloseKey(key);
}

// Follows one added port from the transceive command to its registry key and on to the settings
// readers. The configuration is stored twice, whole as "Property" and split into single values,
// and the two forms must agree.
TEST_F(MonitorTest, AddPortWritesExactlyTheValuesAsTheSpooler)
{
    ASSERT_TRUE(Load());
    // The two arguments come back as the single byte ScsiId: 1 in the high four bits and 2 in the
    // low four give 0x12.
    PortProperty property = PrinterPort(1, 2);
    // An IPv4 address fills the first four bytes and the other twelve stay zero. All sixteen are
    // stored, whatever the address family.
    const BYTE address[16] = {192, 168, 0, 10};
    std::memcpy(property.printerAddress, address, 16);
    property.ipv4v6 = 0;
    // The units get the distinct values 1 to 8, so two values stored under each other's names
    // would show.
    for (int unit = 0; unit < 8; ++unit) property.units[unit] = static_cast<BYTE>(unit + 1);
    ASSERT_EQ(AddPort(u"USB001", property), 0u);
    EXPECT_FALSE(QvRunningAsSpooler());

    DWORD type = 0;
    EXPECT_EQ(PortValue(u"USB001", u"Property", &type), Bytes(&property, sizeof(property)));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(PortValue(u"USB001", u"ScsiId"), std::vector<BYTE>{0x12});
    EXPECT_EQ(PortValue(u"USB001", u"IPaddr"), Bytes(address, 16));
    EXPECT_EQ(PortValue(u"USB001", u"IPv4v6"), std::vector<BYTE>{0});
    // The order follows PortProperty::units, index by index: units[0] is the turnover unit and
    // units[7] the laminator.
    const LPCWSTR units[] = {u"Unit_Turnover", u"Unit_Remedy", u"Unit_ICConless", u"Unit_ICContact",
                             u"Unit_MGISO",    u"Unit_MGJIS",  u"Unit_Lock",      u"Unit_Laminate"};
    for (int unit = 0; unit < 8; ++unit)
        EXPECT_EQ(PortValue(u"USB001", units[unit]), std::vector<BYTE>{static_cast<BYTE>(unit + 1)});
    for (LPCWSTR single : {u"ScsiId", u"IPaddr", u"IPv4v6", u"Unit_Turnover", u"Unit_Laminate"}) {
        // Reset before each read, so that the type left by the previous value cannot satisfy the
        // check.
        type = 0;
        PortValue(u"USB001", single, &type);
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY)) << qv::Utf8FromUtf16(single);
    }

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMonitorKey) + u"\\Ports\\USB001").c_str(), 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD values = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    // "Property", "ScsiId", "IPaddr" and "IPv4v6" make four, and the eight unit values bring the
    // key to twelve. A value added to or dropped from the saved set must change this number.
    EXPECT_EQ(values, 12u);

    // Every registry change ran as the spooler, and "Property" came last.
    std::vector<QvSpoolerCall> calls = QvSpoolerCalls();
    ASSERT_FALSE(calls.empty());
    for (const QvSpoolerCall& call : calls) EXPECT_TRUE(call.asSpooler) << qv::Utf8FromUtf16(call.detail);
    // As "Property" is written last, a new key that already has it also has its single values.
    EXPECT_EQ(calls.back().detail, u"Ports\\USB001\\Property");

    // The driver plug-ins read the single values of the printer's port.
    HKEY printer = nullptr;
    // The readers are given a printer's name, not a port's. They reach the port key through the
    // printer's "Port" value, so the test needs a printer key that names USB001.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Card",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &printer, nullptr),
              ERROR_SUCCESS);
    const char16_t port[] = u"USB001";
    // sizeof counts the terminator too, as REG_SZ data should: seven characters of two bytes, 14
    // in all.
    RegSetValueExW(printer, u"Port", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof(port));
    RegCloseKey(printer);
    // ReadUnitValue numbers the units from 1 while the array starts at 0. Unit 3 is units[2],
    // which was set to 3, so here each number equals its own value.
    for (int unit = 1; unit <= 8; ++unit) EXPECT_EQ(settings::ReadUnitValue(u"Card", unit), unit);
    // The family buffer starts with 9, because the expected value is 0 and an untouched zero
    // buffer would pass as well.
    BYTE scsiId[255] = {}, family[4] = {9}, stored[16] = {};
    EXPECT_TRUE(settings::ReadPortValue(u"Card", settings::kUsbMonitorPortsKey, u"ScsiId", scsiId, sizeof(scsiId)));
    EXPECT_EQ(scsiId[0], 0x12);
    EXPECT_TRUE(settings::ReadPortValue(u"Card", settings::kUsbMonitorPortsKey, u"IPv4v6", family, sizeof(family)));
    EXPECT_EQ(family[0], 0);
    EXPECT_TRUE(settings::ReadPortValue(u"Card", settings::kUsbMonitorPortsKey, u"IPaddr", stored, sizeof(stored)));
    EXPECT_EQ(Bytes(stored, 16), Bytes(address, 16));
}

// Stores three ports of different types, loads again, and lists them at levels 2, 1 and 0. The
// reload matters: it makes the list come from the registry and not from the additions before it.
TEST_F(MonitorTest, PortsComeBackAtTheNextLoadAndEnumerate)
{
    ASSERT_TRUE(Load());
    ASSERT_EQ(AddPort(u"USB001", PrinterPort()), 0u);
    // A zero-filled property has port type 0, PM_PORT_NULL, which is listed as "NULL Port".
    ASSERT_EQ(AddPort(u"NUL1", PortProperty{}), 0u);
    PortProperty other = {};
    // 7 is none of the PM_PORT constants. Such a port still loads and is listed, with an empty
    // description and the write flag alone.
    other.portType = 7;
    ASSERT_EQ(AddPort(u"ODD", other), 0u);
    ASSERT_TRUE(Load());

    DWORD needed = 0, count = 0;
    // The usual sizing call: it fails, gives the bytes required in needed and leaves the count at
    // zero. The second call then fills a buffer of that size.
    EXPECT_FALSE(table_->pfnEnumPorts(monitor_, nullptr, 2, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(count, 0u);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(table_->pfnEnumPorts(monitor_, nullptr, 2, buffer.data(), needed, &needed, &count));
    ASSERT_EQ(count, 3u);
    auto* ports = reinterpret_cast<PORT_INFO_2W*>(buffer.data());
    // Flag 1 is PORT_TYPE_WRITE, and 3 adds PORT_TYPE_READ, which only the printer port has here.
    // The ports were added as USB001, NUL1, ODD and are expected in another order.
    struct Want {
        LPCWSTR name, description;
        DWORD flags;
    } const want[] = {{u"NUL1", u"NULL Port", 1}, {u"ODD", u"", 1}, {u"USB001", u"QV Printer Port for USB", 3}};
    // A reload lists the ports in the registry's order of their keys.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::u16string(ports[i].pPortName), want[i].name);
        EXPECT_EQ(std::u16string(ports[i].pMonitorName), u"QV-4100U Port");
        EXPECT_EQ(std::u16string(ports[i].pDescription), want[i].description);
        EXPECT_EQ(ports[i].fPortType, want[i].flags);
    }
    // The level 2 buffer is used again, as a level 1 entry holds just the name and fits in it. The
    // call may overwrite needed, so the buffer's size must not be taken from it afterwards.
    EXPECT_TRUE(table_->pfnEnumPorts(monitor_, nullptr, 1, buffer.data(), needed, &needed, &count));
    EXPECT_EQ(std::u16string(reinterpret_cast<PORT_INFO_1W*>(buffer.data())[2].pName), u"USB001");
    // Level 0 copies no entries: it succeeds without a buffer and reports how many ports there
    // are.
    EXPECT_TRUE(table_->pfnEnumPorts(monitor_, nullptr, 0, nullptr, 0, &needed, &count));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(count, 3u);
}

// Opens are not counted. Both opens give the same handle, and after one close the port can be
// deleted although it was opened twice.
TEST_F(MonitorTest, OpenFindsPortsWithoutCaseAndOneCloseCloses)
{
    ASSERT_TRUE(Load());
    ASSERT_EQ(AddPort(u"USB001", PrinterPort()), 0u);
    HANDLE first = OpenPort(u"usb001");
    HANDLE second = OpenPort(u"USB001");
    EXPECT_EQ(first, second);
    HANDLE xcv = OpenXcv(u"QV-4100U Port");
    // DeletePort takes a 236-byte input that begins with the name; one of 235 bytes is refused in
    // TransceiveCommandsRefuseWhatTheyMust.
    std::vector<BYTE> name(236, 0);
    // Copies the six characters and their terminator, 7 times 2 bytes.
    std::memcpy(name.data(), u"USB001", 14);
    EXPECT_EQ(Xcv(xcv, u"DeletePort", name), static_cast<DWORD>(ERROR_PRINT_MONITOR_IN_USE));
    EXPECT_TRUE(table_->pfnClosePort(first));
    EXPECT_EQ(Xcv(xcv, u"DeletePort", name), 0u);
    EXPECT_FALSE(PortKeyExists(u"USB001"));

    // Starts non-null, so that the null checked below proves that a failed open clears the
    // caller's handle.
    HANDLE none = reinterpret_cast<HANDLE>(1);
    std::u16string unknown = u"USB009";
    EXPECT_FALSE(table_->pfnOpenPort(monitor_, unknown.data(), &none));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
    EXPECT_EQ(none, nullptr);
    // Readable memory of the right size but with signature 0 instead of PORT_SIGNATURE, so the
    // signature check has to refuse it.
    MonitorPort forged = {};
    EXPECT_FALSE(table_->pfnClosePort(&forged));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    table_->pfnXcvClosePort(xcv);
}

TEST_F(MonitorTest, TransceiveCommandsRefuseWhatTheyMust)
{
    ASSERT_TRUE(Load());
    ASSERT_EQ(AddPort(u"USB001", PrinterPort()), 0u);
    HANDLE admin = OpenXcv(u"QV-4100U Port");
    // This handle has the right to enumerate but not to administer, which AddPort, ConfigPort and
    // DeletePort require.
    HANDLE user = OpenXcv(u"QV-4100U Port", SERVER_ACCESS_ENUMERATE);
    std::vector<BYTE> record = ConfigRecord(u"USB002", PrinterPort());
    std::vector<BYTE> out;
    DWORD needed = 0;

    EXPECT_EQ(Xcv(admin, u"MonitorUI", {}, &out, 32, &needed), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, 34u);
    EXPECT_EQ(Xcv(admin, u"MonitorUI", {}, &out, 34, &needed), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(out.data())), u"ZNT25PMUI64.dll");

    // One byte under the 792 of PortConfigRecord. The refusal also reports the size that the
    // command wants.
    std::vector<BYTE> shortRecord(record.begin(), record.end() - 1);
    needed = 0;
    EXPECT_EQ(Xcv(admin, u"AddPort", shortRecord, nullptr, 0, &needed), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(needed, 792u);
    EXPECT_EQ(Xcv(user, u"AddPort", record), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Command names are matched with their case, unlike port names, so "addport" counts as an
    // unknown command.
    EXPECT_EQ(Xcv(admin, u"addport", record), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Xcv(admin, u"DeletePort", std::vector<BYTE>(235, 0)), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(Xcv(user, u"DeletePort", std::vector<BYTE>(236, 0)), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Xcv(admin, u"CleanupPort", {}), 0u);

    // Names that would share a key, lack a terminator or name another key are refused, and the
    // registry keeps what it had.
    std::vector<BYTE> stored = PortValue(u"USB001", u"Property");
    // Registry key names ignore case, so "usb001" would land in the key of USB001. The different
    // address 3, 3 makes an overwrite visible in the comparison with the stored value below.
    EXPECT_EQ(Xcv(admin, u"AddPort", ConfigRecord(u"usb001", PrinterPort(3, 3))),
              static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    std::vector<BYTE> unterminated = record;
    // 128 bytes are the 64 characters of portName, so the name fills its field and leaves no room
    // for a terminator.
    std::fill(unterminated.begin(), unterminated.begin() + 128, 'A');
    EXPECT_EQ(Xcv(admin, u"AddPort", unterminated), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // An empty name belongs to the list head, which stands for the monitor itself.
    EXPECT_EQ(Xcv(admin, u"AddPort", ConfigRecord(u"", PrinterPort())), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A backslash separates registry keys, so this name would create key A with key B below it.
    // The test asks for a failure of some kind, not for a particular code, and then checks that no
    // key A appeared.
    EXPECT_NE(Xcv(admin, u"AddPort", ConfigRecord(u"A\\B", PrinterPort())), 0u);
    EXPECT_EQ(PortValue(u"USB001", u"Property"), stored);
    EXPECT_FALSE(PortKeyExists(u"A"));

    std::vector<BYTE> name(236, 0);
    std::memcpy(name.data(), u"USB009", 14);
    EXPECT_EQ(Xcv(admin, u"DeletePort", name), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Xcv(admin, u"ConfigPort", ConfigRecord(u"USB009", PrinterPort())),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    table_->pfnXcvClosePort(admin);
    table_->pfnXcvClosePort(user);
    EXPECT_FALSE(table_->pfnXcvClosePort(user));
}

// Every refusal of every command, with the sizes it reports; none of them changes the registry
// and none leaves the thread running as the spooler.
TEST_F(MonitorTest, TransceiveResultsAndNeededSizes)
{
    ASSERT_TRUE(Load());
    ASSERT_EQ(AddPort(u"USB001", PrinterPort()), 0u);
    HANDLE admin = OpenXcv(u"QV-4100U Port");
    HANDLE user = OpenXcv(u"QV-4100U Port", SERVER_ACCESS_ENUMERATE);
    // A handle on a port, without the administer right: enough for GetConfigInfo, which reads the
    // port that its handle names.
    HANDLE portXcv = OpenXcv(u"USB001", SERVER_ACCESS_ENUMERATE);
    HANDLE unnamed = OpenXcv(nullptr);
    const std::vector<BYTE> record = ConfigRecord(u"USB001", PrinterPort(3, 4));
    const std::vector<BYTE> shortRecord(record.begin(), record.end() - 1);
    std::vector<BYTE> deleteName(236, 0);
    std::memcpy(deleteName.data(), u"USB001", 14);
    const std::vector<BYTE> stored = PortValue(u"USB001", u"Property");
    // Empties the log of the addition above, so that the check after the loop sees what the
    // refused commands did and nothing else.
    QvClearSpoolerCalls();

    // A marker for commands that leave the needed size alone. The table thereby fixes both which
    // size a command reports and which commands report none.
    constexpr DWORD kNotSet = 0xDEAD;
    struct Case {
        const char* name;
        HANDLE xcv;
        LPCWSTR command;
        std::vector<BYTE> input;
        DWORD outputSize;
        DWORD want;
        DWORD wantNeeded;
    };
    // The same mistake gets a different answer from each command, and callers may depend on that.
    // Without a handle, AddPort answers access denied, DeletePort invalid data and GetConfigInfo
    // invalid parameter. AddPort reports 792 even when the input was long enough and only the
    // right was lacking.
    const Case cases[] = {
        {"AddPort without input", admin, u"AddPort", {}, 0, ERROR_INVALID_PARAMETER, 792},
        {"AddPort short input", admin, u"AddPort", shortRecord, 0, ERROR_INVALID_PARAMETER, 792},
        {"AddPort without administer", user, u"AddPort", record, 0, ERROR_ACCESS_DENIED, 792},
        {"AddPort on no handle", nullptr, u"AddPort", record, 0, ERROR_ACCESS_DENIED, 792},
        {"ConfigPort without administer", user, u"ConfigPort", record, 0, ERROR_ACCESS_DENIED, kNotSet},
        {"ConfigPort without input", admin, u"ConfigPort", {}, 0, ERROR_INVALID_PARAMETER, kNotSet},
        {"ConfigPort short input", admin, u"ConfigPort", shortRecord, 0, ERROR_INVALID_PARAMETER, kNotSet},
        {"DeletePort without input", admin, u"DeletePort", {}, 0, ERROR_INVALID_DATA, kNotSet},
        {"DeletePort on no handle", nullptr, u"DeletePort", deleteName, 0, ERROR_INVALID_DATA, kNotSet},
        {"DeletePort without administer", user, u"DeletePort", deleteName, 0, ERROR_ACCESS_DENIED, kNotSet},
        {"GetConfigInfo on no handle", nullptr, u"GetConfigInfo", {}, 792, ERROR_INVALID_PARAMETER, 792},
        {"GetConfigInfo without object", unnamed, u"GetConfigInfo", {}, 792, ERROR_INVALID_PARAMETER, 792},
        {"GetConfigInfo on the monitor", admin, u"GetConfigInfo", {}, 792, ERROR_INVALID_PARAMETER, 792},
        {"GetConfigInfo without output", portXcv, u"GetConfigInfo", {}, 0, ERROR_INSUFFICIENT_BUFFER, 792},
        {"GetConfigInfo short output", portXcv, u"GetConfigInfo", {}, 791, ERROR_INSUFFICIENT_BUFFER, 792},
        {"MonitorUI without output", user, u"MonitorUI", {}, 0, ERROR_INSUFFICIENT_BUFFER, 34},
        {"MonitorUI short output", user, u"MonitorUI", {}, 33, ERROR_INSUFFICIENT_BUFFER, 34},
        {"CleanupPort", user, u"CleanupPort", {}, 0, ERROR_SUCCESS, kNotSet},
        {"unknown command", admin, u"RemovePort", deleteName, 0, ERROR_INVALID_PARAMETER, kNotSet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> out;
        DWORD needed = kNotSet;
        EXPECT_EQ(Xcv(c.xcv, c.command, c.input, c.outputSize != 0 ? &out : nullptr, c.outputSize, &needed), c.want);
        EXPECT_EQ(needed, c.wantNeeded);
        EXPECT_FALSE(QvRunningAsSpooler());
    }
    EXPECT_EQ(PortValue(u"USB001", u"Property"), stored);
    EXPECT_TRUE(QvSpoolerCalls().empty());
    DWORD needed = 0, count = 0;
    table_->pfnEnumPorts(monitor_, nullptr, 0, nullptr, 0, &needed, &count);
    EXPECT_EQ(count, 1u);

    // A port key that cannot be deleted is reported, and the port stays in list and registry.
    HKEY child = nullptr;
    // RegDeleteKeyW refuses a key that has subkeys and answers access denied, so a child key is a
    // simple way to make the deletion fail.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMonitorKey) + u"\\Ports\\USB001\\Child").c_str(),
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(child);
    EXPECT_EQ(Xcv(admin, u"DeletePort", deleteName), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(QvRunningAsSpooler());
    EXPECT_TRUE(PortKeyExists(u"USB001"));
    std::vector<BYTE> out;
    // GetConfigInfo still finds the port, which shows that the failed deletion did not take it out
    // of the list.
    EXPECT_EQ(Xcv(portXcv, u"GetConfigInfo", {}, &out, 792), 0u);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::u16string(kMonitorKey) + u"\\Ports\\USB001\\Child").c_str()),
              ERROR_SUCCESS);
    EXPECT_EQ(Xcv(admin, u"DeletePort", deleteName), 0u);
    EXPECT_FALSE(PortKeyExists(u"USB001"));
    for (const QvSpoolerCall& call : QvSpoolerCalls()) EXPECT_TRUE(call.asSpooler) << qv::Utf8FromUtf16(call.detail);
    for (HANDLE xcv : {admin, user, portXcv, unnamed}) table_->pfnXcvClosePort(xcv);
}

// Ports are added from any spooler thread: of several additions of one name at once, one wins.
TEST_F(MonitorTest, ConcurrentAdditionsOfOneNameAddOnePort)
{
    ASSERT_TRUE(Load());
    constexpr int kThreads = 6;
    std::vector<HANDLE> handles;
    // The handles are opened before any thread starts, so the threads contend over AddPort alone.
    for (int i = 0; i < kThreads; ++i) handles.push_back(OpenXcv(u"QV-4100U Port"));
    // Sized in advance and never resized while the threads run. Each thread writes its own
    // element, so no lock is needed.
    std::vector<DWORD> results(kThreads, 99);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Each thread uses its number as the second address value, so the stored configuration
            // tells which one won.
            results[i] = Xcv(handles[i], u"AddPort", ConfigRecord(u"USB001", PrinterPort(0, static_cast<BYTE>(i))));
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), 0u), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)), kThreads - 1);
    DWORD needed = 0, count = 0;
    table_->pfnEnumPorts(monitor_, nullptr, 0, nullptr, 0, &needed, &count);
    EXPECT_EQ(count, 1u);
    // The port in the list is the one whose configuration the registry holds.
    HANDLE portXcv = OpenXcv(u"USB001");
    std::vector<BYTE> out;
    ASSERT_EQ(Xcv(portXcv, u"GetConfigInfo", {}, &out, 792), 0u);
    // The property starts at byte 144 of the record and the remaining 648 bytes are its whole
    // size. Comparing them with "Property" catches a list entry from one thread beside a registry
    // value from another.
    EXPECT_EQ(std::vector<BYTE>(out.begin() + 144, out.end()), PortValue(u"USB001", u"Property"));
    handles.push_back(portXcv);
    for (HANDLE xcv : handles) table_->pfnXcvClosePort(xcv);
}

// A port deleted and added again while other threads open it and read it back: every call
// answers as for a port that is there or one that is not, and none touches a freed record.
TEST_F(MonitorTest, DeletionRacesWithOpenAndReadBack)
{
    ASSERT_TRUE(Load());
    HANDLE admin = OpenXcv(u"QV-4100U Port");
    // Opened before USB001 exists. The transceive handle keeps a name and the port is looked up at
    // each command, so one handle serves through all the deletions and additions below.
    HANDLE reader = OpenXcv(u"USB001");
    std::vector<BYTE> name(236, 0);
    std::memcpy(name.data(), u"USB001", 14);
    std::atomic<bool> done{false};
    std::vector<DWORD> unexpected;
    std::mutex unexpectedLock;
    // Called from the reading thread and from the main one, so the shared vector is changed under
    // a lock.
    auto note = [&](DWORD result) {
        std::lock_guard<std::mutex> guard(unexpectedLock);
        unexpected.push_back(result);
    };
    std::thread opener([&] {
        std::u16string port = u"USB001";
        while (!done) {
            HANDLE handle = nullptr;
            // A failed open is expected while the port is deleted. A successful one must be closed
            // again at once, as an open port makes DeletePort answer that it is in use.
            if (table_->pfnOpenPort(monitor_, port.data(), &handle)) table_->pfnClosePort(handle);
        }
    });
    std::thread readBack([&] {
        while (!done) {
            std::vector<BYTE> out(792);
            DWORD needed = 0;
            DWORD result = table_->pfnXcvDataPort(reader, u"GetConfigInfo", nullptr, 0, out.data(), 792, &needed);
            // Success means the port was there, invalid parameter that it was not. Any other
            // answer is a fault.
            if (result != ERROR_SUCCESS && result != ERROR_INVALID_PARAMETER) note(result);
        }
    });
    for (int round = 0; round < 20; ++round) {
        DWORD added = Xcv(admin, u"AddPort", ConfigRecord(u"USB001", PrinterPort()));
        if (added != ERROR_SUCCESS) note(added);
        DWORD deleted;
        // Tries again as long as the opener holds the port. The loop ends because the opener
        // closes each handle right after opening it.
        while ((deleted = Xcv(admin, u"DeletePort", name)) == ERROR_PRINT_MONITOR_IN_USE) {}
        if (deleted != ERROR_SUCCESS) note(deleted);
    }
    // Must be set before the joins, as both threads loop until they see it.
    done = true;
    opener.join();
    readBack.join();
    EXPECT_TRUE(unexpected.empty());
    EXPECT_FALSE(PortKeyExists(u"USB001"));
    table_->pfnXcvClosePort(admin);
    table_->pfnXcvClosePort(reader);
}

// Ports added and deleted on other spooler threads while EnumPorts lists them, sizing first and
// filling after: every entry handed out is complete, and the port that stays is always listed.
TEST_F(MonitorTest, EnumerationWhilePortsComeAndGo)
{
    ASSERT_TRUE(Load());
    // A longer list keeps each locked pass busy, so that changes queue up behind it.
    for (int k = 0; k < 16; ++k)
        ASSERT_EQ(AddPort(qv::Utf16FromUtf8("USB1" + std::to_string(k)).c_str(), PrinterPort()), 0u);
    ASSERT_EQ(AddPort(u"USB001", PrinterPort()), 0u);
    constexpr int kChurners = 4;
    std::atomic<int> churning{kChurners};
    FaultLog faults;
    std::vector<std::thread> churners;
    for (int channel = 1; channel <= kChurners; ++channel)
        churners.emplace_back([&, channel] {
            HANDLE admin = OpenXcv(u"QV-4100U Port");
            for (int round = 0; round < 30; ++round) {
                // Channel and round make each name unique, such as CH2_17, so an addition has no
                // reason to fail and any nonzero result is a fault.
                std::u16string name = qv::Utf16FromUtf8("CH" + std::to_string(channel) + "_" + std::to_string(round));
                DWORD added = Xcv(admin, u"AddPort", ConfigRecord(name.c_str(), PrinterPort()));
                DWORD deleted = Xcv(admin, u"DeletePort", DeleteInput(name));
                if (added != 0 || deleted != 0)
                    faults.Add("churn " + std::to_string(added) + "/" + std::to_string(deleted));
            }
            table_->pfnXcvClosePort(admin);
            // Counted down as a thread's last act, so the listing loop goes on until all the
            // additions and deletions are over.
            --churning;
        });
    // Runs while a churner is still at work and for at least 20 rounds, in case the churners
    // finish early.
    for (int round = 0; churning > 0 || round < 20; ++round) {
        DWORD needed = 0, count = 0;
        table_->pfnEnumPorts(monitor_, nullptr, 2, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed);
        // The list may have grown since the sizing call. The insufficient buffer error is then a
        // proper answer, and the next round asks for the size again.
        if (table_->pfnEnumPorts(monitor_, nullptr, 2, buffer.data(), needed, &needed, &count))
            CheckPrinterPortListing(buffer, count, u"USB001", faults);
        else if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            faults.Add("enum " + std::to_string(GetLastError()));
    }
    for (std::thread& thread : churners) thread.join();
    EXPECT_EQ(faults.Report(), "");
}

// The monitor's handle changes a port and the port's own handle reads it back. The change must
// reach the registry and the list alike, and a deletion must still hold after the next load.
TEST_F(MonitorTest, ConfigureAndReadBackThroughTheirHandles)
{
    ASSERT_TRUE(Load());
    ASSERT_EQ(AddPort(u"USB001", PrinterPort(0, 1)), 0u);
    PortProperty changed = PrinterPort(2, 5);
    // Index 6 is the lock unit, stored as "Unit_Lock".
    changed.units[6] = 1;
    HANDLE monitorXcv = OpenXcv(u"QV-4100U Port");
    EXPECT_EQ(Xcv(monitorXcv, u"ConfigPort", ConfigRecord(u"usb001", changed)), 0u);
    EXPECT_EQ(PortValue(u"USB001", u"Property"), Bytes(&changed, sizeof(changed)));
    EXPECT_EQ(PortValue(u"USB001", u"ScsiId"), std::vector<BYTE>{0x25});
    EXPECT_EQ(PortValue(u"USB001", u"Unit_Lock"), std::vector<BYTE>{1});

    HANDLE portXcv = OpenXcv(u"USB001", SERVER_ACCESS_ENUMERATE);
    std::vector<BYTE> out;
    DWORD needed = 0;
    EXPECT_EQ(Xcv(portXcv, u"GetConfigInfo", {}, &out, 791, &needed), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, 792u);
    EXPECT_EQ(Xcv(portXcv, u"GetConfigInfo", {}, &out, 792, &needed), 0u);
    // The whole record is compared, name included: the port was configured as "usb001" but still
    // answers with the spelling it was added under.
    EXPECT_EQ(out, ConfigRecord(u"USB001", changed));

    // The handle outlives its port.
    std::vector<BYTE> name(236, 0);
    std::memcpy(name.data(), u"USB001", 14);
    EXPECT_EQ(Xcv(monitorXcv, u"DeletePort", name), 0u);
    EXPECT_EQ(Xcv(portXcv, u"GetConfigInfo", {}, &out, 792, &needed), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(Load());
    // Starts at 9, so the zero below must come from the call.
    DWORD count = 9;
    table_->pfnEnumPorts(monitor_, nullptr, 0, nullptr, 0, &needed, &count);
    EXPECT_EQ(count, 0u);
}

TEST_F(MonitorTest, PortStatusRunsAsTheSpoolerAndRefusesUnknownCodes)
{
    ASSERT_TRUE(Load());
    ASSERT_EQ(AddPort(u"USB001", PrinterPort()), 0u);
    auto* port = static_cast<MonitorPort*>(OpenPort(u"USB001"));
    // Drops the calls that adding the port logged, so that the count below covers the two status
    // calls alone.
    QvClearSpoolerCalls();
    EXPECT_TRUE(PmSetPortStatus(port, PORT_STATUS_PAPER_OUT, PORT_STATUS_TYPE_ERROR));
    QvPortStatus status = QvGetPortStatus(u"USB001");
    EXPECT_EQ(status.status, static_cast<DWORD>(PORT_STATUS_PAPER_OUT));
    EXPECT_EQ(status.severity, static_cast<DWORD>(PORT_STATUS_TYPE_ERROR));
    // The port status codes of winspool.h end at 12, PORT_STATUS_POWER_SAVE, so 13 is the first
    // unknown one.
    EXPECT_FALSE(PmSetPortStatus(port, 13, PORT_STATUS_TYPE_ERROR));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(QvGetPortStatus(u"USB001").status, static_cast<DWORD>(PORT_STATUS_PAPER_OUT));
    std::vector<QvSpoolerCall> calls = QvSpoolerCalls();
    // One call for two requests: the unknown code was refused before it reached the spooler, so
    // the earlier status stands.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].asSpooler);
    EXPECT_FALSE(QvRunningAsSpooler());
    // The token slot is empty again once the status is set; together with the check above it shows
    // that the thread went back to its own identity.
    EXPECT_EQ(port->savedToken, nullptr);
}

TEST_F(MonitorTest, OnlyTransceiveAddsPorts)
{
    ASSERT_TRUE(Load());
    std::u16string name = u"X";
    EXPECT_FALSE(table_->pfnAddPortEx(monitor_, nullptr, 1, nullptr, name.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The buffer is null here as well, yet the answer is about the level, so the level is checked
    // before the buffer.
    EXPECT_FALSE(table_->pfnAddPortEx(monitor_, nullptr, 3, nullptr, name.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    EXPECT_EQ(table_->pfnSendRecvBidiDataFromPort(nullptr, 0, nullptr, nullptr, nullptr),
              static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // The table offers no functions for these two, which leaves adding and deleting to the
    // transceive commands.
    EXPECT_EQ(table_->pfnAddPort, nullptr);
    EXPECT_EQ(table_->pfnDeletePort, nullptr);
}

// On system version 5.0 the monitor must hand out a table of 148 bytes and report class 103. The
// check runs in a child process, so the changed version and the second process attach do not reach
// the other tests.
TEST(MonitorOsClass, OlderSpoolerGetsTheShortTable)
{
    // In this style the child starts the test program afresh instead of continuing from a fork, so
    // it does not inherit the state that earlier tests left in memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations that fail in the child do not count in the parent, so the result travels as the
    // exit code: 0 when all the conditions held, 1 otherwise.
    EXPECT_EXIT(
        {
            bool shortTable = false;
            {
                // Removed before the exit, which runs no destructor.
                qvtest::TempSysRoot root;
                qvplat::SetSystemSetting("OsMajor", "5");
                qvplat::SetSystemSetting("OsMinor", "0");
                PmProcessAttach();
                HANDLE monitor = nullptr;
                LPMONITOR2 table = PmInitialize(QvMonitorInit(u"QV-4100U Port"), &monitor);
                shortTable = table != nullptr && table->cbSize == 148 && PmOsClass() == 103;
            }
            std::_Exit(shortTable ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pmtest
