// The throughput report of a port whose configuration asks for it: sent at the end of each job
// to the active sessions and to the debug output, and nowhere otherwise.
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "qvplat/settings.h"
#include "qvterminal.h"
#include "test_fixture.h"
#include "wtsapi32.h"
#include "qvutf16.h"

namespace pmtest {
namespace {

constexpr char16_t kCaption[] = u"VL-TQM Print Throuput";

PortProperty Reporting(PortProperty property, DWORD report = 1)
{
    property.throughputReport = report;
    return property;
}

PortProperty NullPort()
{
    PortProperty property = {};
    property.portType = PM_PORT_NULL;
    return property;
}

PortProperty OtherTypePort()
{
    PortProperty property = {};
    property.portType = 7;
    return property;
}

// What the report's text says, taken apart; the time must agree with its own breakdown.
struct Report {
    std::u16string printer, document;
    DWORD size = 0, elapsed = 0;
};

bool ParseReport(const std::u16string& text, Report* report)
{
    std::string s = qv::Utf8FromUtf16(text);
    char printer[600] = {}, document[300] = {};
    unsigned long size = 0, elapsed = 0;
    int hours = 0, minutes = 0, seconds = 0, millis = 0, consumed = 0;
    if (std::sscanf(s.c_str(),
                    "PrinterName : %599[^\n]\nDocumentName : %299[^\n]\nJobSize : %lu\nTime : %lu "
                    "milliseconds(%d:%d:%d:%d)\n%n",
                    printer, document, &size, &elapsed, &hours, &minutes, &seconds, &millis, &consumed) != 8 ||
        static_cast<size_t>(consumed) != s.size())
        return false;
    char breakdown[32];
    std::snprintf(breakdown, sizeof(breakdown), "(%02lu:%02lu:%02lu:%03lu)", elapsed / 3600000, elapsed / 60000 % 60,
                  elapsed / 1000 % 60, elapsed % 1000);
    if (s.find(breakdown) == std::string::npos) return false;
    *report = {qv::Utf16FromUtf8(printer), qv::Utf16FromUtf8(document), static_cast<DWORD>(size),
               static_cast<DWORD>(elapsed)};
    return true;
}

class ThroughputTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        ASSERT_TRUE(Load());
    }

    // One job of `pieces` on the port, the document named `document`; `during` runs before the
    // end of the document.
    void RunJob(LPCWSTR portName, const std::vector<DWORD>& pieces, const std::function<void(HANDLE)>& during = {})
    {
        HANDLE port = OpenPort(portName);
        std::u16string printer = u"QV-4100 Card", document = u"Badge 7.doc";
        DOC_INFO_1W info = {document.data(), nullptr, nullptr};
        ASSERT_TRUE(table_->pfnStartDocPort(port, printer.data(), 0, 1, reinterpret_cast<LPBYTE>(&info)))
            << GetLastError();
        for (DWORD size : pieces) {
            std::vector<BYTE> data(size, 0x5A);
            DWORD written = 0;
            EXPECT_TRUE(table_->pfnWritePort(port, data.data(), size, &written));
        }
        if (during) during(port);
        EXPECT_TRUE(table_->pfnEndDocPort(port));
        // Without a printer handle the job cannot be marked as sent; the report keeps that error.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        table_->pfnClosePort(port);
    }
};

TEST_F(ThroughputTest, ReportedOnlyWhenThePortAsksForIt)
{
    WCHAR folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    struct Case {
        const char* name;
        PortProperty property;
        bool reported;
    };
    const Case kCases[] = {
        {"NULL port", Reporting(NullPort()), true},
        {"FILE port", Reporting(FilePort(folder)), true},
        {"port of another type", Reporting(OtherTypePort()), true},
        {"report off", NullPort(), false},
        {"report value other than 1", Reporting(NullPort(), 2), false},
    };
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::u16string name = u"TQM" + qv::Utf16FromUtf8(std::to_string(++index)) + u":";
        ASSERT_EQ(AddPort(name.c_str(), c.property), static_cast<DWORD>(ERROR_SUCCESS));
        QvClearSessionMessages();
        QvClearDebugOutput();
        RunJob(name.c_str(), {1000, 234});

        std::vector<QvSessionMessage> sent = QvSessionMessages();
        if (!c.reported) {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(QvDebugOutput(), u"");
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);  // the default machine has one active session, the console
        EXPECT_EQ(sent[0].session, 1u);
        EXPECT_EQ(sent[0].title, kCaption);
        EXPECT_EQ(sent[0].style, static_cast<DWORD>(MB_SYSTEMMODAL));
        EXPECT_EQ(sent[0].timeout, INFINITE);
        EXPECT_FALSE(sent[0].wait);
        Report report;
        ASSERT_TRUE(ParseReport(sent[0].text, &report)) << qv::Utf8FromUtf16(sent[0].text);
        EXPECT_EQ(report.printer, u"QV-4100 Card");
        EXPECT_EQ(report.document, u"Badge 7.doc");
        EXPECT_EQ(report.size, 1234u);
        EXPECT_EQ(QvDebugOutput(), sent[0].text);
    }
}

TEST_F(ThroughputTest, TimeIsTheJobsAndBrokenDownToMilliseconds)
{
    ASSERT_EQ(AddPort(u"TQM:", Reporting(NullPort())), static_cast<DWORD>(ERROR_SUCCESS));
    // A job of 1 h 2 min 3.004 s: the port record is the handle, so its start can be moved back.
    constexpr DWORD kLong = 3723004;
    RunJob(u"TQM:", {10}, [](HANDLE port) { static_cast<MonitorPort*>(port)->jobStartTick = GetTickCount() - kLong; });
    std::vector<QvSessionMessage> sent = QvSessionMessages();
    ASSERT_EQ(sent.size(), 1u);
    Report report;
    ASSERT_TRUE(ParseReport(sent[0].text, &report)) << qv::Utf8FromUtf16(sent[0].text);
    EXPECT_GE(report.elapsed, kLong);
    // The rest of the job takes a few real milliseconds, a few hundred scaled ones on a busy
    // machine: the ceiling leaves room for that and still keeps the minutes at 02.
    EXPECT_LT(report.elapsed, kLong + 50000);
    EXPECT_NE(sent[0].text.find(u"milliseconds(01:02:"), std::u16string::npos);

    // A short job shows the wait it contained (Sleep runs under the time scale; ticks follow it).
    QvClearSessionMessages();
    RunJob(u"TQM:", {10}, [](HANDLE) { Sleep(1500); });
    sent = QvSessionMessages();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(ParseReport(sent[0].text, &report));
    EXPECT_GE(report.elapsed, 1500u);
    EXPECT_LT(report.elapsed, 60000u);
}

TEST_F(ThroughputTest, GoesToEveryActiveSessionOrElseTheCurrentOne)
{
    ASSERT_EQ(AddPort(u"TQM:", Reporting(NullPort())), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(qvplat::SetSystemSetting("CurrentSession", "4"));
    struct Case {
        const char* name;
        const char* sessions;
        const char* enumerationError;
        std::vector<DWORD> reached;
    };
    const std::vector<Case> kCases = {
        {"two active, one disconnected", "0:4,2:0,3:4,4:0", "0", {2, 4}},
        {"none active", "0:4,4:1", "0", {4}},
        {"enumeration fails", "0:4,2:0,4:0", "5", {4}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qvplat::SetSystemSetting("Sessions", c.sessions));
        ASSERT_TRUE(qvplat::SetSystemSetting("SessionEnumerationError", c.enumerationError));
        QvClearSessionMessages();
        RunJob(u"TQM:", {1});
        std::vector<DWORD> reached;
        for (const QvSessionMessage& message : QvSessionMessages()) {
            reached.push_back(message.session);
            EXPECT_EQ(message.title, kCaption);
        }
        EXPECT_EQ(reached, c.reached);
    }
}

TEST(ThroughputOsClass, Windows2000ShowsItInTheCurrentSessionOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool right = false;
            {
                qvtest::TempSysRoot root;
                qvplat::SetSystemSetting("OsMajor", "5");
                qvplat::SetSystemSetting("OsMinor", "0");
                qvplat::SetSystemSetting("Sessions", "0:4,1:0,2:0");
                qvplat::SetSystemSetting("CurrentSession", "2");
                std::u16string text = u"PrinterName : P\n";
                PmShowUserMessage(text.c_str());
                std::vector<QvSessionMessage> sent = QvSessionMessages();
                right = PmOsClass() == 103 && sent.size() == 1 && sent[0].session == 2 && sent[0].text == text &&
                        sent[0].title == kCaption && sent[0].style == MB_SYSTEMMODAL;
            }
            std::_Exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pmtest
