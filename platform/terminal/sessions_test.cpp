// Terminal sessions from the machine setting, and messages recorded as sent.
#include <gtest/gtest.h>

#include "qvplat/settings.h"
#include "qvterminal.h"
#include "sysroot_fixture.h"
#include "windows.h"
#include "wtsapi32.h"

namespace {

// Holds its own copy of the name, so it stays valid after the block is freed and compares by text,
// not by pointer.
struct SessionView {
    DWORD id;
    std::u16string name;
    WTS_CONNECTSTATE_CLASS state;
    bool operator==(const SessionView&) const = default;
};

// Lists the sessions through the public call and copies them before WTSFreeMemory releases the
// block, which also holds the names.
std::vector<SessionView> Enumerate()
{
    PWTS_SESSION_INFOW sessions = nullptr;
    // A value the call has to overwrite, even with 0 for an empty list.
    DWORD count = 99;
    EXPECT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) << GetLastError();
    std::vector<SessionView> views;
    for (DWORD i = 0; i < count; ++i)
        views.push_back({sessions[i].SessionId, sessions[i].pWinStationName, sessions[i].State});
    WTSFreeMemory(sessions);
    return views;
}

// Takes the texts by value because the call wants writable pointers. The lengths are in bytes and
// include the terminator, at which the recorded text ends. Style and timeout are fixed, so that
// the tests can look for them in the record.
BOOL Send(DWORD session, std::u16string title, std::u16string text, BOOL wait, DWORD* response)
{
    return WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, session, title.data(),
                           static_cast<DWORD>((title.size() + 1) * sizeof(WCHAR)), text.data(),
                           static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)), MB_SYSTEMMODAL, 30, response, wait);
}

using TerminalTest = qvtest::SysRootTest;

TEST_F(TerminalTest, SessionsComeFromTheMachineSetting)
{
    EXPECT_EQ(Enumerate(), (std::vector<SessionView>{{0, u"Services", WTSDisconnected}, {1, u"Console", WTSActive}}));

    // Covers an entry without a name, a blank after a comma and a name beyond ASCII.
    ASSERT_TRUE(qvplat::SetSystemSetting("Sessions", "0:4, 2:0:RDP-Tcp#1,3:1:Gäst"));
    EXPECT_EQ(Enumerate(), (std::vector<SessionView>{{0, u"", WTSDisconnected}, {2, u"RDP-Tcp#1", WTSActive},
                                                     {3, u"Gäst", WTSConnected}}));
    // A setting that is present but empty means no sessions; only a missing one brings the default
    // two.
    ASSERT_TRUE(qvplat::SetSystemSetting("Sessions", ""));
    EXPECT_TRUE(Enumerate().empty());
}

TEST_F(TerminalTest, EnumerationRefusals)
{
    // In turn: no colon, an id that is no number, a state above the last one, no state, no id, the
    // id reserved for the current session, and a good entry followed by a bad one.
    for (const char* bad : {"1", "x:0", "1:10", "1:", ":0", "4294967295:0", "1:0,2"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(qvplat::SetSystemSetting("Sessions", bad));
        PWTS_SESSION_INFOW sessions = nullptr;
        DWORD count = 0;
        EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
        EXPECT_EQ(sessions, nullptr);
    }
    // A valid list again, so that the refusals below come from the arguments alone.
    ASSERT_TRUE(qvplat::SetSystemSetting("Sessions", "1:0"));
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    int other = 0;
    // The current server's handle is null, so the address of a local variable serves as another
    // server.
    EXPECT_FALSE(WTSEnumerateSessionsW(&other, 0, 1, &sessions, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 2, &sessions, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, nullptr, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The arguments are valid here, since they are checked before this setting is read.
    ASSERT_TRUE(qvplat::SetSystemSetting("SessionEnumerationError", "1722"));
    EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count));
    EXPECT_EQ(GetLastError(), 1722u);
}

TEST_F(TerminalTest, MessagesAreRecordedAsSent)
{
    ASSERT_TRUE(qvplat::SetSystemSetting("Sessions", "0:4,1:0,5:0"));
    // Differs from the default of 1, which shows that the setting is what WTS_CURRENT_SESSION
    // resolves to.
    ASSERT_TRUE(qvplat::SetSystemSetting("CurrentSession", "5"));
    DWORD response = 0;
    // Separators of the record and text beyond ASCII come back unchanged.
    const std::u16string text = u"Line 1\nTab\there\\back\r\nカード";
    ASSERT_TRUE(Send(1, u"Caption", text, FALSE, &response));
    EXPECT_EQ(response, static_cast<DWORD>(IDASYNC));
    // The empty text leaves the last field of the line empty, and the message must still be read
    // back.
    ASSERT_TRUE(Send(WTS_CURRENT_SESSION, u"Second", u"", TRUE, &response));
    EXPECT_EQ(response, static_cast<DWORD>(IDOK));
    // Changes the answer for later messages only; those already recorded keep theirs.
    ASSERT_TRUE(qvplat::SetSystemSetting("SessionMessageResponse", "2"));
    ASSERT_TRUE(Send(0, u"Third", u"x", TRUE, &response));
    EXPECT_EQ(response, 2u);

    std::vector<QvSessionMessage> sent = QvSessionMessages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].session, 1u);
    EXPECT_EQ(sent[0].title, u"Caption");
    EXPECT_EQ(sent[0].text, text);
    EXPECT_EQ(sent[0].style, static_cast<DWORD>(MB_SYSTEMMODAL));
    EXPECT_EQ(sent[0].timeout, 30u);
    EXPECT_FALSE(sent[0].wait);
    EXPECT_EQ(sent[0].response, static_cast<DWORD>(IDASYNC));
    // The id that was resolved, not the WTS_CURRENT_SESSION that was passed.
    EXPECT_EQ(sent[1].session, 5u);
    EXPECT_TRUE(sent[1].wait);
    EXPECT_EQ(sent[1].text, u"");
    EXPECT_EQ(sent[2].response, 2u);

    QvClearSessionMessages();
    EXPECT_TRUE(QvSessionMessages().empty());
}

TEST_F(TerminalTest, LengthsAreBytesAndCutTheText)
{
    // No sessions are set, so session 1 of the default list receives the message.
    std::u16string title = u"Caption", text = u"abcdef";
    DWORD response = 0;
    // Three characters of the text and an odd byte count that ends inside the fourth.
    ASSERT_TRUE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, 1, title.data(), 4 * sizeof(WCHAR), text.data(), 7,
                                MB_OK, 0, &response, FALSE));
    std::vector<QvSessionMessage> sent = QvSessionMessages();
    ASSERT_EQ(sent.size(), 1u);
    // 4 * sizeof(WCHAR) is 8 bytes, or four characters; the terminator lies beyond them and is not
    // needed.
    EXPECT_EQ(sent[0].title, u"Capt");
    EXPECT_EQ(sent[0].text, u"abc");
}

TEST_F(TerminalTest, SendRefusalsRecordNothing)
{
    std::u16string title = u"t", text = u"m";
    // Not an answer these calls would give, so a write by a refused call would show at the end.
    DWORD response = 77;
    int other = 0;
    struct Case {
        const char* name;
        HANDLE server;
        DWORD session;
        bool withResponse;
        DWORD error;
    };
    // Each row has a single thing wrong, so the expected error can come only from that. Null
    // stands for the current server, and the default list has no session 9.
    const Case kCases[] = {
        {"other server", &other, 1, true, ERROR_INVALID_HANDLE},
        {"no such session", nullptr, 9, true, ERROR_FILE_NOT_FOUND},
        {"no response pointer", nullptr, 1, false, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Four bytes are one letter and its terminator.
        EXPECT_FALSE(WTSSendMessageW(c.server, c.session, title.data(), 4, text.data(), 4, MB_OK, 0,
                                     c.withResponse ? &response : nullptr, FALSE));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(response, 77u);
    // Checked after all the refusals: none of them may have left a line in the log.
    EXPECT_TRUE(QvSessionMessages().empty());
}

}  // namespace
