// The message tables as each monitor searches them: (monitor, context, code) gives one text, port
// status and message type, including the family rows and the fallback.
#include <gtest/gtest.h>

#include <string>

#include "alerts.h"

namespace {

struct MessageCase {
    PmMonitorKind kind;
    int context;
    DWORD code;
    std::u16string text;
    DWORD portStatus;
    int action;
};

constexpr PmMonitorKind U = PmMonitorKind::Usb;
constexpr PmMonitorKind N = PmMonitorKind::Network;

const MessageCase kCases[] = {
    // exact printer sense codes, and the same code where no row is enabled
    {U, 0, 0xFEFD2D00u, u"The printer is busy.", 11, 2},
    {N, 1, 0xFEFD2D00u, u"動作中です。", 11, 2},
    {U, 2, 0xFEFD2D00u, u"The printer is not ready.", 8, 1},
    {U, 0, 0xFEFD2F00u, u"The printer door is open, or the cleaning unit is detached.", 7, 2},
    {U, 1, 0xFEFD2F00u, u"The printer door is open, or the cleaning unit is detached.", 7, 2},
    {U, 2, 0xFEFD2F00u, u"The printer door is open, or the cleaning unit is detached.", 7, 1},
    {N, 3, 0xFEFD2F00u, u"プリンタードアが開いているか、クリーニングユニットが取りはずされています。", 7, 1},
    {U, 0, 0xFEFD0300u, u"The printer is in the Power Saving mode.", 12, 3},
    {U, 3, 0xFEFD2500u, u"The printer is initializing.", 11, 2},
    {U, 2, 0xFEBD4E00u, u"Ink ribbon has run out.", 6, -1},
    {N, 0, 0xFEBD4E00u, u"インクリボンがなくなりました。", 6, 2},
    {N, 3, 0xFEFC7000u, u"カードの給紙に失敗しました。", 2, 1},
    {U, 1, 0xFEFAD400u, u"IC encoder is not installed.", 8, 0},
    // local codes
    {U, 3, 0xEFFFFDFFu, u"Contact IC encoding program is not found.", 8, 0},
    {N, 3, 0xEFFFFCFDu, u"非接触ＩＣエンコードデータの書き込みエラーが発生しました。", 5, 1},
    {U, 0, 0xEFFFFBFDu, u"An error is returned for the user program.", 8, -1},
    {U, 2, 0xEFFFF000u, u"No image data.", 5, 4},
    {N, 0, 0xEFFFE000u, u"プリンターが見つかりません。", 1, 1},
    {N, 2, 0xEFFFE000u, u"通信エラーが発生しました。", 1, 1},
    {U, 3, 0xEFFFDFFFu, u"A communication error has occurred.", 1, 1},
    {U, 0, 0xEFFFCFFCu, u"The specified UV file is not found.\n(%s)", 8, 0},
    {N, 0, 0xEFFFD000u, u"指定されたLUTファイルが見つかりません。\n(%s)", 8, 0},
    // a local code outside its contexts reaches no family row: the fallback
    {U, 1, 0xEFFFFBFFu, u"A command error has occurred.", 8, 1},
    // printer busy on the network only
    {N, 0, 0xFBEFFFFFu, u"動作中です。", 8, 2},
    {U, 0, 0xFBEFFFFFu, u"A command error has occurred.", 8, 1},
    // one row per sense key (4 hardware, 5 illegal request, 3 medium)
    {U, 0, 0xFEFBBC00u, u"A hardware error has occurred.", 8, 1},
    {N, 2, 0xFEFAE000u, u"コマンドエラーが発生しました。", 8, 1},
    {U, 1, 0xFEFCEF00u, u"A media error has occurred.", 5, 1},
    // unit attention has no row enabled anywhere and ends at the sense family row
    {U, 0, 0xFEF9D700u, u"A command error has occurred.", 8, 1},
    {N, 1, 0xFEFA0000u, u"コマンドエラーが発生しました。", 8, 1},
    {U, 3, 0xEFFFDFFDu, u"A command error has occurred.", 8, 1},
    // families: USB transport codes, sockets and other network failures
    {U, 0, 0xFDFFFFFBu, u"Printer is not found.", 1, 1},
    {U, 2, 0xFDFFFFFBu, u"A communication error has occurred.", 1, 1},
    {N, 0, 0xFCFFD8F3u, u"プリンターが見つかりません。", 1, 1},
    {N, 1, 0xFCFFD8F3u, u"通信エラーが発生しました。", 8, 0},
    {N, 3, 0xFBFFFFFDu, u"通信エラーが発生しました。", 8, 0},
    {U, 3, 0xFBFFFFFDu, u"A command error has occurred.", 8, 1},
    {N, 0, 0xF6FFFFFEu, u"プリンターが見つかりません。", 1, 1},
    {U, 1, 0xF6FFFFFEu, u"A command error has occurred.", 8, 1},
    {U, 2, 0x80000001u, u"A command error has occurred.", 8, 1},
    {N, 0, 0u, u"コマンドエラーが発生しました。", 8, 1},
};

TEST(MessageTables, EachCaseFindsItsRow)
{
    for (const MessageCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << (c.kind == N ? "network " : "usb ") << c.context << " " << std::hex
                                        << c.code);
        WCHAR text[kPmMessageChars];
        DWORD status = 99;
        int action = PmLookupMessageOf(c.kind, c.context, EngineCodeOf(c.code), text, &status);
        EXPECT_TRUE(text == c.text);
        EXPECT_EQ(status, c.portStatus);
        EXPECT_EQ(action, c.action);
    }
}

TEST(MessageTables, PositiveStatesBecomeTheirCodes)
{
    const std::pair<EngineCode, DWORD> cases[] = {{1, 0xEFFFDFFFu}, {2, 0xFEFD2D00u}, {3, 0xEFFFDFFDu},
                                                  {4, 0xFEFD2C00u}, {5, 0xFEFD2B00u}, {6, 0xFEFD2E00u},
                                                  {7, 0xFEFD2A00u}, {8, 0u},          {-5, 0xFFFFFFFBu}};
    for (auto [state, code] : cases) EXPECT_EQ(PmAlertCode(state), EngineCodeOf(code)) << state;
    // States 6 and 7 are the printer's not-ready states, not a command error.
    WCHAR text[kPmMessageChars];
    DWORD status = 0;
    EXPECT_EQ(PmLookupMessageOf(U, 0, PmAlertCode(7), text, &status), 1);
    EXPECT_TRUE(std::u16string(text) == u"The printer is not ready.");
}

}  // namespace
