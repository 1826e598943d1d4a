// Printer events through the spooler as it delivers them, the bidirectional queries against the
// bidi fixture, and the reader of bidi XML documents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bidi_fixture.h"
#include "bidispl.h"
#include "printer_fixture.h"
#include "printerevent.h"
#include "qvplat/settings.h"
#include "qvspooler.h"
#include "settings_test_util.h"
#include "sysroot_fixture.h"
#include "tables.h"
#include "qvutf16.h"

namespace {

using settings_test::At;
using settings_test::Put;

constexpr char16_t kPrinter[] = u"QV-4100 Card Printer";
constexpr char16_t kUserModeDriver[] = u"VL-RKT Driver CM with UserMode";
// Offsets inside "Private DevMode" (the working copy's tail from 23320).
constexpr size_t kTray2 = 23472 - 23320, kTray1 = 23476 - 23320;

// Gives the whole 160-byte block, or an empty vector when the value is absent or has another size.
// The tray fields are its last eight bytes: tray 2 at 152 and tray 1 at 156.
std::vector<BYTE> PrivateData(LPCWSTR printerName)
{
    HANDLE printer = nullptr;
    EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, nullptr));
    std::vector<BYTE> data(160);
    DWORD type = 0, needed = 0;
    DWORD error = GetPrinterDataW(printer, const_cast<LPWSTR>(u"Private DevMode"), &type, data.data(), 160, &needed);
    ClosePrinter(printer);
    if (error != ERROR_SUCCESS || needed != 160) data.clear();
    return data;
}

// The write passes a fixed 160 bytes, so the vector must hold at least that many. Unlike the read
// above, it asks for full access when it opens the printer.
void SetPrivateData(LPCWSTR printerName, std::vector<BYTE> data)
{
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, &all));
    EXPECT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(u"Private DevMode"), REG_BINARY, data.data(), 160), 0u);
    ClosePrinter(printer);
}

// The calls of one kind the spooler saw, by their detail.
std::vector<std::u16string> SpoolerCalls(const std::u16string& kind)
{
    std::vector<std::u16string> details;
    // The log keeps growing until it is cleared, so a test clears it just before the step whose
    // calls it wants to see.
    for (const QvSpoolerCall& call : QvSpoolerCalls())
        if (call.call == kind) details.push_back(call.detail);
    return details;
}

// The driver's event export on a thread of its own, as the spooler calls it; `apartment`
// (when not -1) is the COM model that thread is already in.
BOOL DriverEventOnThread(LPCWSTR printerName, INT event, LPARAM lParam, int apartment = -1)
{
    BOOL result = FALSE;
    std::thread thread([&] {
        // COM is entered per thread, so this has to run on the new thread, before the driver is
        // called, and be undone there as well.
        if (apartment >= 0) CoInitializeEx(nullptr, static_cast<DWORD>(apartment));
        result = DrvPrinterEvent(const_cast<LPWSTR>(printerName), event, 0, lParam);
        if (apartment >= 0) CoUninitialize();
    });
    // The lambda writes to result by reference, so it may be read only after the join.
    thread.join();
    return result;
}

std::u16string Tray(int n)
{
    return n == 1 ? ui::kTray1Schema : ui::kTray2Schema;
}

class PrinterEvents : public qvtest::SysRootTest {
protected:
    // The log is shared by the tests in the process. Clearing it here keeps one test's calls out
    // of the next one's lists.
    void TearDown() override { QvClearSpoolerCalls(); }
    void AddPrinter(const std::u16string& name = kPrinter, const std::u16string& driver = qvtest::kDriverName)
    {
        qvtest::TestPrinter printer;
        printer.name = name;
        printer.driverName = driver;
        ASSERT_TRUE(qvtest::AddTestPrinter(printer));
    }
};

TEST_F(PrinterEvents, InstallingStoresTheDefaultsAndAsksForBothTrays)
{
    // The answers are set before the printer exists, because adding it already delivers the
    // initialize event that asks for them. Tray 2 is listed before tray 1 to show that the order
    // of the schema is followed.
    ASSERT_TRUE(qvtest::SetBidiAnswers(kPrinter, {{u"\\Printer.Other", BIDI_INT, qvtest::BidiInt(0)},
                                                  {Tray(2), BIDI_INT, qvtest::BidiInt(0)},
                                                  {Tray(1), BIDI_INT, qvtest::BidiInt(9)}}));
    QvClearSpoolerCalls();
    AddPrinter();
    const std::u16string p = kPrinter;
    // The first EnumSchema counts the names and the second fetches them. Then only the two tray
    // schemas are asked for their values, in the order they were listed; the other name gets no
    // Get.
    EXPECT_EQ(SpoolerCalls(u"BidiSendRecv"),
              (std::vector<std::u16string>{p + u" EnumSchema ", p + u" EnumSchema ", p + u" Get " + Tray(2),
                                           p + u" Get " + Tray(1)}));
    std::vector<BYTE> stored = PrivateData(kPrinter);
    ASSERT_EQ(stored.size(), 160u);
    // Card type 0 is the table's only row; 9 matches none and gets index 0 as well.
    EXPECT_EQ(At<DWORD>(stored.data(), kTray1), 0u);
    EXPECT_EQ(At<DWORD>(stored.data(), kTray2), 0u);

    // Whatever was stored before, the event stores the defaults again.
    std::vector<BYTE> changed = stored;
    // Neither tray would come out as 7 from the answers above, and the first field is spoiled as
    // well, so the comparison of all 160 bytes below fails if anything old survives.
    Put<DWORD>(changed.data(), kTray1, 7);
    Put<DWORD>(changed.data(), kTray2, 7);
    Put<DWORD>(changed.data(), 0, 0xDEADBEEF);
    SetPrivateData(kPrinter, changed);
    EXPECT_TRUE(DriverEventOnThread(kPrinter, PRINTER_EVENT_INITIALIZE, 0));
    EXPECT_EQ(PrivateData(kPrinter), stored);
}

TEST_F(PrinterEvents, WithoutBidiTheTraysKeepTheirDefaults)
{
    struct Case {
        const char* name;
        bool answers;
        const char* osMajor;
        const char* osMinor;
        int apartment;
        size_t requests;
    };
    // The last column is the number of requests expected. Four means two enumerations and a Get
    // for each tray, one means the first enumeration found no names and the query ended, and zero
    // means that nothing was sent. A thread already in a COM apartment of either model sends
    // nothing.
    const Case kCases[] = {
        {"bidi answers", true, "10", "0", -1, 4},
        {"Windows 2000 asks nothing", true, "5", "0", -1, 0},
        {"Windows XP asks", true, "5", "1", -1, 4},
        {"port without bidi", false, "10", "0", -1, 1},
        {"thread already apartment-threaded", true, "10", "0", COINIT_APARTMENTTHREADED, 0},
        {"thread already multithreaded", true, "10", "0", COINIT_MULTITHREADED, 0},
    };
    AddPrinter();
    // Taken while the printer has no answers set, so these are the defaults alone. The answers
    // used below are card type 0, which maps to index 0 and gives the same bytes, so the request
    // count is what tells the cases apart.
    std::vector<BYTE> defaults = PrivateData(kPrinter);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qvtest::SetBidiAnswers(
            kPrinter, c.answers ? std::vector<qvtest::BidiAnswer>{{Tray(1), BIDI_INT, qvtest::BidiInt(0)},
                                                                  {Tray(2), BIDI_INT, qvtest::BidiInt(0)}}
                                : std::vector<qvtest::BidiAnswer>{}));
        // Both parts of the version are set for every case, since a value left by the case before
        // would otherwise still apply.
        ASSERT_TRUE(qvplat::SetSystemSetting("OsMajor", c.osMajor));
        ASSERT_TRUE(qvplat::SetSystemSetting("OsMinor", c.osMinor));
        std::vector<BYTE> changed = defaults;
        // The 7 must be gone afterwards, which shows that the defaults are written even when the
        // trays are not asked.
        Put<DWORD>(changed.data(), kTray1, 7);
        SetPrivateData(kPrinter, changed);
        // Cleared after the setup, so that only the requests of the event itself are counted.
        QvClearSpoolerCalls();
        EXPECT_TRUE(DriverEventOnThread(kPrinter, PRINTER_EVENT_INITIALIZE, 0, c.apartment));
        EXPECT_EQ(SpoolerCalls(u"BidiSendRecv").size(), c.requests);
        EXPECT_EQ(PrivateData(kPrinter), defaults);
    }
}

TEST_F(PrinterEvents, UserModeDriverValueOnlyForTheExactDriverName)
{
    struct Case {
        const char16_t* printer;
        const char16_t* driver;
        bool written;
    };
    // Each case has a printer of its own, so a value written for one driver name cannot be found
    // under another. The second name differs from the table's only in the case of its last word.
    const Case kCases[] = {
        {u"Exact", kUserModeDriver, true},
        {u"Case differs", u"VL-RKT Driver CM with usermode", false},
        {u"Own driver", qvtest::kDriverName, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.printer));
        // No event is sent by hand here: adding the printer is what makes the driver write the
        // value.
        AddPrinter(c.printer, c.driver);
        HANDLE printer = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(c.printer), &printer, nullptr));
        BYTE data[64] = {};
        DWORD type = 0, needed = 0;
        DWORD error = GetPrinterDataW(printer, const_cast<LPWSTR>(u"SPLUserModePrinterDriver"), &type, data,
                                      sizeof(data), &needed);
        ClosePrinter(printer);
        if (!c.written) {
            // For the other drivers the value does not exist at all, which is different from an
            // empty one.
            EXPECT_EQ(error, DWORD(ERROR_FILE_NOT_FOUND));
            continue;
        }
        ASSERT_EQ(error, 0u);
        EXPECT_EQ(type, DWORD(REG_SZ));
        // Written with its terminator.
        ASSERT_EQ(needed, 16u);
        EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(data)), u"ROROZIV");
    }
}

std::u16string Notification(const std::u16string& entries)
{
    return u"<?xml version=\"1.0\"?><bidi:Notification xmlns:bidi=\"urn:qv-test:bidi\">" + entries +
           u"</bidi:Notification>";
}

// The type becomes the name of the element inside the Schema element, and the value its text.
// Nothing is escaped, so the arguments must not contain characters that XML reserves.
std::u16string Entry(const std::u16string& name, const std::u16string& type, const std::u16string& value)
{
    return u"<Schema name=\"" + name + u"\"><" + type + u">" + value + u"</" + type + u"></Schema>";
}

TEST_F(PrinterEvents, ConfigurationChangeStoresTheReportedTray)
{
    AddPrinter();
    std::vector<BYTE> before = PrivateData(kPrinter);
    // Both trays start at 7, an index the reported card type 0 does not give, so any write to
    // either of them shows.
    Put<DWORD>(before.data(), kTray1, 7);
    Put<DWORD>(before.data(), kTray2, 7);
    SetPrivateData(kPrinter, before);

    // Nothing is stored for these.
    const std::u16string kRefused[] = {
        Notification(Entry(u"\\Printer.Configuration.Paper:Tray2", u"BIDI_INT", u"0")).substr(1),
        u"<bidi:Schema xmlns:bidi=\"urn:x\">" + Entry(Tray(2), u"BIDI_INT", u"0") + u"</bidi:Schema>",
        u"<Notification>" + Entry(Tray(2), u"BIDI_INT", u"0") + u"</Notification>",
        u"<bidi:Notification xmlns:bidi=\"urn:x\">" + Entry(Tray(2), u"BIDI_INT", u"0"),
        Notification(Entry(Tray(2), u"BIDI_INT", u"5")),
        Notification(Entry(Tray(2), u"BIDI_BOOL", u"true")),
        Notification(Entry(u"\\Printer.Configuration.Paper:Tray3", u"BIDI_INT", u"0")),
        u"",
    };
    // In order, the texts have their first character cut off, another root, a root without the
    // prefix, no closing tag, a card type the table does not hold, a boolean in place of a number,
    // a third tray, and nothing at all. The first four fail as documents; the next three are read,
    // but their entry is passed over.
    for (const std::u16string& text : kRefused) {
        SCOPED_TRACE(qv::Utf8FromUtf16(text));
        QvClearSpoolerCalls();
        EXPECT_TRUE(
            QvTellPrinterEvent(kPrinter, PRINTER_EVENT_CONFIGURATION_CHANGE, reinterpret_cast<LPARAM>(text.c_str())));
        EXPECT_EQ(PrivateData(kPrinter), before);
        // No SetPrinter call means that nothing was published either, since publishing follows
        // only a successful write.
        EXPECT_TRUE(SpoolerCalls(u"SetPrinter").empty());
    }
    // An lParam of 0 reaches the driver as a null notification, which still has to end in TRUE.
    EXPECT_TRUE(QvTellPrinterEvent(kPrinter, PRINTER_EVENT_CONFIGURATION_CHANGE, 0));

    QvClearSpoolerCalls();
    // The schema name is in lower case on purpose, to show that a notification matches whatever
    // the case.
    std::u16string text = Notification(Entry(u"\\printer.configuration.paper:tray2", u"BIDI_INT", u"0"));
    EXPECT_TRUE(
        QvTellPrinterEvent(kPrinter, PRINTER_EVENT_CONFIGURATION_CHANGE, reinterpret_cast<LPARAM>(text.c_str())));
    std::vector<BYTE> after = PrivateData(kPrinter);
    EXPECT_EQ(At<DWORD>(after.data(), kTray2), 0u);
    // Tray 1 keeps its 7, so the change was made on top of the stored settings and not on fresh
    // defaults.
    EXPECT_EQ(At<DWORD>(after.data(), kTray1), 7u);
    // Action 2 is DSPRINT_UPDATE. There is a single call because only one entry led to a write.
    EXPECT_EQ(SpoolerCalls(u"SetPrinter"),
              std::vector<std::u16string>{std::u16string(kPrinter) + u" level 7 action 2"});
}

TEST_F(PrinterEvents, EventsOutsideTheRangeAreRefused)
{
    AddPrinter();
    const struct {
        INT event;
        BOOL result;
    } kCases[] = {{0, FALSE}, {9, FALSE}, {-1, FALSE}, {1, TRUE}, {2, TRUE}, {4, TRUE}, {5, TRUE}, {7, TRUE}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.event);
        // Reset for each case, because an accepted event leaves the last error alone and would
        // otherwise show the one from a refused event before it.
        SetLastError(0);
        EXPECT_EQ(DrvPrinterEvent(const_cast<LPWSTR>(kPrinter), c.event, 0, 0), c.result);
        EXPECT_EQ(GetLastError(), c.result ? 0u : DWORD(ERROR_INVALID_PARAMETER));
    }
    // A printer that cannot be opened: nothing stored, still TRUE.
    EXPECT_TRUE(DrvPrinterEvent(const_cast<LPWSTR>(u"No such printer"), PRINTER_EVENT_INITIALIZE, 0, 0));
}

TEST_F(PrinterEvents, BidiAnswersOfEverySize)
{
    AddPrinter();
    // The bytes 1 to 8 make it visible how many of them are taken for a 32-bit number.
    std::vector<BYTE> counting(8);
    for (int i = 0; i < 8; ++i)
        counting[i] = static_cast<BYTE>(i + 1);
    const std::u16string longText(300, u'x');
    const std::u16string longName = u"\\Printer." + std::u16string(300, u'n');
    ASSERT_TRUE(qvtest::SetBidiAnswers(kPrinter, {{u"\\Short", BIDI_INT, {0x05, 0x01}},
                                                  {u"\\Long", BIDI_INT, counting},
                                                  {u"\\Empty", BIDI_BOOL, {}},
                                                  {u"\\Text", BIDI_STRING, qvtest::BidiText(longText)},
                                                  {u"\\Blob", BIDI_BLOB, std::vector<BYTE>(600, 0x42)},
                                                  {u"\\Odd", 9, qvtest::BidiInt(1)},
                                                  {longName, BIDI_INT, qvtest::BidiInt(1)}}));
    // Without records the capacity is ignored and the result is the number of names, here all
    // seven.
    EXPECT_EQ(ui::EnumBidiSchema(kPrinter, nullptr, 0), 7u);
    std::vector<ui::BidiValueRecord> records(7);
    // Never more names than records.
    EXPECT_EQ(ui::EnumBidiSchema(kPrinter, records.data(), 2), 2u);
    ASSERT_EQ(ui::EnumBidiSchema(kPrinter, records.data(), 7), 7u);
    EXPECT_EQ(std::u16string(records[0].name), u"\\Short");
    // The long name has 9 + 300 = 309 characters. The field holds 260, so 259 are kept and the
    // last place goes to the terminator.
    EXPECT_EQ(qv_wcslen(records[6].name), 259u);
    EXPECT_EQ(std::u16string(records[6].name), longName.substr(0, 259));

    struct Case {
        const char16_t* schema;
        DWORD result;
        DWORD type;
        std::vector<BYTE> value;  // the value's first bytes
    };
    // A short number is filled up with zeros to four bytes, and a long one gives only its first
    // four, leaving the fifth byte untouched. An empty boolean reads as 0. The blob's first 520 of
    // 600 bytes are copied although the result is 0. An unknown type is recorded without a value,
    // and a schema the printer does not know changes neither type nor value.
    const Case kCases[] = {
        {u"\\Short", 1, BIDI_INT, {0x05, 0x01, 0x00, 0x00}},
        {u"\\Long", 1, BIDI_INT, {1, 2, 3, 4, 0xAA}},
        {u"\\Empty", 1, BIDI_BOOL, {0, 0, 0, 0}},
        {u"\\Blob", 0, BIDI_BLOB, std::vector<BYTE>(520, 0x42)},
        {u"\\Odd", 0, 9, {0xAA}},
        {u"\\Missing", 0, 0xAAAAAAAA, {0xAA}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.schema));
        ui::BidiValueRecord record;
        // The pattern tells bytes that were never written from bytes written as zero. It must come
        // before the name is set, which it would overwrite.
        std::memset(&record, 0xAA, sizeof(record));
        settings::CopyText(record.name, ui::kBidiNameChars, c.schema);
        EXPECT_EQ(ui::GetBidiValue(kPrinter, &record), c.result);
        EXPECT_EQ(record.type, c.type);
        EXPECT_EQ(std::vector<BYTE>(record.value, record.value + c.value.size()), c.value);
    }
    ui::BidiValueRecord text = {};
    settings::CopyText(text.name, ui::kBidiNameChars, u"\\Text");
    EXPECT_EQ(ui::GetBidiValue(kPrinter, &text), 1u);
    // The value field is 520 bytes, or 260 characters, so 259 of the 300 remain in front of the
    // terminator.
    EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(text.value)), longText.substr(0, 259));
}

// The reader runs where COM is in use already, as on the spooler's threads.
class BidiXml : public ::testing::Test {
protected:
    // S_OK rather than S_FALSE is required, so this thread was not in COM before and the
    // CoUninitialize in TearDown leaves it as it was.
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
    void TearDown() override
    {
        if (records_ != nullptr) HeapFree(GetProcessHeap(), 0, records_);
        CoUninitialize();
    }
    DWORD Parse(const std::u16string& text)
    {
        // Each call releases the records of the one before, so a pointer into records_ must not be
        // used after the next Parse.
        if (records_ != nullptr) HeapFree(GetProcessHeap(), 0, records_);
        records_ = nullptr;
        return ui::ParseBidiXml(text.c_str(), &records_);
    }
    // Neither helper checks the index, so a test asserts the count before it reads a record.
    DWORD Number(DWORD i) { return At<DWORD>(records_[i].value, 0); }
    std::u16string Text(DWORD i) { return reinterpret_cast<const WCHAR*>(records_[i].value); }

    ui::BidiValueRecord* records_ = nullptr;
};

TEST_F(BidiXml, SchemaWalk)
{
    // Names of nested properties are joined with dots behind a backslash, and the leaf follows
    // after a colon. The elements are written in mixed case to show that it does not matter, and a
    // comment element between them yields no record.
    ASSERT_EQ(Parse(u"<bidi:Schema xmlns:bidi='urn:x'>"
                    u" <Property name='Printer'>"
                    u"  <Property name='Configuration'>"
                    u"   <property name='Paper'>"
                    u"    <Value name='Tray1' type='BIDI_INT' oid='1.3.6' drvPrinterEvent='TRUE' refreshInterval='5'>"
                    u"7</Value>"
                    u"    <comment/>"
                    u"   </property>"
                    u"  </Property>"
                    u"  <IndexedProperty name='Bin'><const name='Count' type='bidi_string' value='two'/>"
                    u"   </IndexedProperty>"
                    u"  <installed name='Duplex' deviceIndex='false' refreshInterval='30'>"
                    u"   <lookup>Unit A</lookup><lookup value='Unit B'/><lookup/></installed>"
                    u" </Property>"
                    u" <value name='Top' type='BIDI_NONSENSE' refreshInterval='-1'>x</value>"
                    u"</bidi:Schema>"),
              4u);
    const ui::BidiValueRecord* r = records_;
    EXPECT_EQ(std::u16string(r[0].name), u"\\Printer.Configuration.Paper:Tray1");
    EXPECT_EQ(std::u16string(r[0].oid), u"1.3.6");
    EXPECT_EQ(r[0].type, DWORD(BIDI_INT));
    EXPECT_EQ(Number(0), 7u);
    EXPECT_EQ(r[0].printerEvent, 1u);
    // The document says 5, which is raised to kMinRefreshInterval; the 30 further down is above it
    // and stays.
    EXPECT_EQ(r[0].refreshInterval, 20u);
    EXPECT_EQ(r[0].indexed, 0u);

    EXPECT_EQ(std::u16string(r[1].name), u"\\Printer.Bin:Count");
    EXPECT_EQ(r[1].indexed, 1u);
    // The sum checks that both constant fields are set for a const element.
    EXPECT_EQ(r[1].constant[0] + r[1].constant[1], 2u);
    // The type attribute was written in lower case and is still recognised.
    EXPECT_EQ(r[1].type, DWORD(BIDI_STRING));
    EXPECT_EQ(Text(1), u"two");

    EXPECT_EQ(std::u16string(r[2].name), u"\\Printer:Duplex");
    // The installed element carries no type attribute and comes out as a boolean.
    EXPECT_EQ(r[2].type, DWORD(BIDI_BOOL));
    EXPECT_EQ(r[2].deviceIndex, 1u);
    EXPECT_EQ(r[2].refreshInterval, 30u);
    // A lookup's text may stand inside the element or in its value attribute. The third has
    // neither, and its slot stays empty.
    EXPECT_EQ(std::u16string(r[2].lookups[0]), u"Unit A");
    EXPECT_EQ(std::u16string(r[2].lookups[1]), u"Unit B");
    EXPECT_EQ(r[2].lookups[2][0], 0);

    // Directly under the root the leaf's ":" becomes the backslash; an unknown type stays BIDI_NULL.
    EXPECT_EQ(std::u16string(r[3].name), u"\\Top");
    EXPECT_EQ(r[3].type, DWORD(BIDI_NULL));
    // The -1 is taken as an unsigned number, far above the minimum of 20, so it is not raised.
    EXPECT_EQ(r[3].refreshInterval, 0xFFFFFFFFu);

    // The walk stops at the fifth record, also inside a property and before an indexed one.
    std::u16string many = u"<bidi:Schema xmlns:bidi='urn:x'><property name='P'>";
    // Six values, V0 to V5, for five records: V5 must be dropped, and the indexed property behind
    // it must not mark or replace any record.
    for (int i = 0; i < 6; ++i) many += u"<value name='V" + std::u16string(1, u'0' + i) + u"'/>";
    many += u"</property><indexedproperty name='I'><value name='W'/></indexedproperty></bidi:Schema>";
    ASSERT_EQ(Parse(many), 5u);
    for (DWORD i = 0; i < 5; ++i) {
        EXPECT_EQ(std::u16string(records_[i].name), u"\\P:V" + std::u16string(1, u'0' + i));
        EXPECT_EQ(records_[i].indexed, 0u);
    }
}

TEST_F(BidiXml, BooleanValueIsAnyBeginningOfTrue)
{
    const struct {
        const char16_t* value;
        DWORD expected;
    } kCases[] = {{u"true", 1}, {u"T", 1}, {u"tRu", 1}, {u"", 1}, {u"trueX", 0}, {u"yes", 0}, {u"1", 0}};
    // The value is compared as a beginning of the word true, ignoring case. The empty text begins
    // every word and so counts as true, while trueX is longer than the word and does not.
    for (const auto& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.value));
        ASSERT_EQ(Parse(u"<bidi:Schema xmlns:bidi='urn:x'><value name='B' type='BIDI_BOOL' value='" +
                        std::u16string(c.value) + u"'/></bidi:Schema>"),
                  1u);
        EXPECT_EQ(Number(0), c.expected);
    }
}

TEST_F(BidiXml, NotificationTypeIsTheFirstNameTheElementBegins)
{
    const struct {
        const char16_t* element;
        const char16_t* text;
        DWORD type;  // BIDI_NULL: not counted
        DWORD number;
    } kCases[] = {
        {u"BIDI_INT", u"42", BIDI_INT, 42},
        {u"bidi_i", u"-1", BIDI_INT, 0xFFFFFFFF},
        {u"B", u"3", BIDI_INT, 3},
        {u"BIDI_B", u"TRUEISH", BIDI_BOOL, 1},
        {u"BIDI_BOOL", u"tru", BIDI_BOOL, 0},
        {u"BIDI_S", u"abc", BIDI_STRING, 0},
        {u"BIDI_TEXT", u"abc", BIDI_TEXT, 0},
        {u"BIDI_INTEGER", u"1", BIDI_NULL, 0},
        {u"BIDI_FLOAT", u"1.5", BIDI_NULL, 0},
    };
    // An element matches a type when its own name is a beginning of the type's name, ignoring
    // case. B fits several and gets BIDI_INT, the first tried, while BIDI_INTEGER is longer than
    // the name it resembles and fits none. Boolean text works the other way round from the value
    // attribute: it has to begin with the whole word, so TRUEISH gives 1 and tru gives 0.
    for (const auto& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.element));
        DWORD count = Parse(Notification(Entry(u"\\X", c.element, c.text)));
        // An entry whose element fits no known type is left out of the count, so there is no
        // record to look at.
        ASSERT_EQ(count, c.type == BIDI_NULL ? 0u : 1u);
        if (count == 0) continue;
        EXPECT_EQ(records_[0].type, c.type);
        EXPECT_EQ(std::u16string(records_[0].name), u"\\X");
        if (c.type == BIDI_STRING || c.type == BIDI_TEXT)
            EXPECT_EQ(Text(0), c.text);
        else
            EXPECT_EQ(Number(0), c.number);
    }
}

TEST_F(BidiXml, NotificationKeepsTheFirstFiveEntries)
{
    std::u16string entries =
        u"<Schema name='\\Skipped'>text only</Schema><Other name='\\Other'><BIDI_INT>1</BIDI_INT></Other>";
    // Seven entries follow two that do not count: a Schema without an element inside, and an
    // element that is not a Schema. E0 to E4 are expected to remain.
    for (int i = 0; i < 7; ++i)
        entries += Entry(u"\\E" + std::u16string(1, u'0' + i), u"BIDI_INT", u"1");
    ASSERT_EQ(Parse(Notification(entries)), 5u);
    // The entry that was not counted left nothing behind in the record the next one took.
    for (DWORD i = 0; i < 5; ++i)
        EXPECT_EQ(std::u16string(records_[i].name), u"\\E" + std::u16string(1, u'0' + i));
    // With no interval given the field stays 0 and is not raised to the minimum.
    EXPECT_EQ(records_[0].refreshInterval, 0u);

    // Long names and texts are cut to what their fields hold, with a terminator.
    const std::u16string longText(400, u'y');
    ASSERT_EQ(Parse(Notification(Entry(std::u16string(400, u'n'), u"BIDI_STRING", longText))), 1u);
    EXPECT_EQ(qv_wcslen(records_[0].name), 259u);
    EXPECT_EQ(Text(0), longText.substr(0, 259));
}

TEST_F(BidiXml, RefusedDocuments)
{
    const char16_t* kCases[] = {
        u"",
        u"<bidi:Notification xmlns:bidi='urn:x'><Schema name='a'><BIDI_INT>1</BIDI_INT></Schema>",
        u"<bidi:Notification><Schema name='a'><BIDI_INT>1</BIDI_INT></Schema></bidi:Notification>",
        u"<a:b xmlns:a='urn:x'/><c/>",
    };
    // An empty text, an unclosed root, a prefix that is never declared and a second root are not
    // well-formed documents. For these no array is handed out, so the caller has nothing to
    // release.
    for (const char16_t* text : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(text));
        EXPECT_EQ(Parse(text), 0u);
        EXPECT_EQ(records_, nullptr);
    }
    // A well-formed document with another root gives no records.
    EXPECT_EQ(Parse(u"<bidi:Other xmlns:bidi='urn:x'><Schema name='a'><BIDI_INT>1</BIDI_INT></Schema></bidi:Other>"),
              0u);
    EXPECT_EQ(ui::ParseBidiXml(nullptr, &records_), 0u);
}

}  // namespace
