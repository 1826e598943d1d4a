/*
 * Compares the message table with fixed expectations. The fixture refills the table, then the
 * cases look up severities and texts by code, resolve an error reply through its detail word, and
 * check the rows themselves for count, range and duplicates. Inputs that fail are named in
 * hexadecimal.
 */
#include "error_table.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class ErrorTable : public ::testing::Test {
protected:
    // When the tests share a process, the row count checked below also shows that a rebuild
    // replaces the rows instead of appending to them.
    void SetUp() override { Error::BuildMessageTable(); }
};

// Lets the cases spell codes as unsigned hex words while the lookups take signed ones: 0xFFFFFFF0
// becomes -16.
constexpr INT32 Code(DWORD word)
{
    return INT32(word);
}

TEST_F(ErrorTable, SeverityAndMessagePerCode)
{
    struct Case {
        DWORD code;
        INT16 severity;
        const char16_t* message;
    };
    const char16_t* kNotFound = u"プリンターが見つかりません。接続を確認してください。";
    // The transport rows probe the family edges: 0xFDFE1234 is 0xFDFF0000 less 0xEDCC and stays in
    // the first family, while 0xFDFE0000 lies a full 0x10000 below and opens the next. Codes 0, 1
    // and 7 show that severity 0 can still carry a text.
    const Case kCases[] = {
        {0xFEFD3000u, 3, u"カードがなくなりました。カードを補充してください。"},
        {0, 0, u"プリンターがビジー状態です"},
        {1, 0, u"プリンターがビジー状態です"},
        {7, 0, u"プリンターがビジー状態です"},
        {0xFEFD2D00u, 2, u"カード搬送中です。"},
        // A transport code without a row takes its family's (the family's base minus a 16-bit
        // status); a code with its own row keeps it.
        {0xFDFF0000u, 3, u"DU Rore Zadurovで障害が発生しました。SRBステータスが異常です。"},
        {0xFDFE1234u, 3, u"DU Rore Zadurovで障害が発生しました。SRBステータスが異常です。"},
        {0xFDFEFFFCu, 3, u"DU Rore Zadurovで障害が発生しました。SRBステータスが異常です。"},
        {0xFDFE0000u, 3, u"DU Rore Zadurovで障害が発生しました。HAステータスが異常です。"},
        {0xFDFDFFF5u, 3, u"DU Rore Zadurovで障害が発生しました。HAステータスが異常です。"},  // host time-out
        {0xFDFD0001u, 3, u"DU Rore Zadurovで障害が発生しました。HAステータスが異常です。"},
        {0xFDFD0000u, 4, u"DU Rore Zadurovで障害が発生しました。Targetステータスが異常です。"},
        {0xFDFCFFFEu, 4, u"DU Rore Zadurovで障害が発生しました。Targetステータスが異常です。"},
        {0xFDFC0001u, 4, u"DU Rore Zadurovで障害が発生しました。Targetステータスが異常です。"},
        {0xFDFC0000u, 0, u""},
        {0xFDFFFFFEu, 4, u"DU Rore Zadurovで障害が発生しました。ビジー状態のため命令を受け付けません。"},
        {0xFDFFFFFCu, 1, kNotFound},
        {0xF6FFFFFEu, 1, kNotFound},
        {0xFDFFFFFAu, 1, kNotFound},
        {0xFAFFFFA1u, 0, u""},  // a laminator code without a row
        {0xFAFFFF83u, 3, u"その他のエラーが発生しました。"},
        {0xFEF9D800u, 1, u"プリンターが初期化されました。"},
        {0xFEF9D700u, 1, u"プリンターの電源が入りました。"},
        {0xFFFFFFF0u, 1, u"ネットワークの送受信でエラーが発生しました。"},
        {0xFFFFFFFAu, 4, u"未定義のメッセージを受信しました。"},
        {0xFEFB5500u, 3, u"磁気エンコーダーの機構部でエラーが発生しました｡プリンターの電源を入れなおしてください。"},
        {0xFEFADD00u, 3, u"セキュリティキーが設定されていません。セキュリティロック機能が有効ではありません"},
        {0xFEFC5800u, 3, u"磁気エンコードの自己診断で書き込みエラーが発生しました。"},
        {0xFEFDC600u, 0, u""},  // medium not present has no row
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_EQ(Error::GetSeverity(Code(c.code)), c.severity);
        // Starting from a non-empty text proves that a code without a row clears the caller's
        // string.
        std::u16string text = u"stale";
        Error::GetMessage(Code(c.code), text, 0);
        EXPECT_EQ(text, c.message);
    }
}

TEST_F(ErrorTable, AnErrorReplyIsToldByItsSenseTriple)
{
    struct Case {
        DWORD detail;
        const char16_t* message;
    };
    // 0xFF000000 less 0x0002D000 is 0xFEFD3000, so the first reply must give that code's text.
    const Case kCases[] = {
        {0x0002D000u, u"カードがなくなりました。カードを補充してください。"},
        {0, u"未定義のメッセージを受信しました。"},
        {0x01000000u, u"未定義のメッセージを受信しました。"},
        {0x01020304u, u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.detail);
        std::u16string text;
        Error::GetMessage(-1, text, c.detail);
        EXPECT_EQ(text, c.message);
    }
    // Severity gets no detail word, so an error reply stays at 0 whatever its sense triple.
    EXPECT_EQ(Error::GetSeverity(-1), 0);
}

TEST_F(ErrorTable, TableIsCompleteWithoutDuplicates)
{
    ASSERT_EQ(Error::StatusMessageTable.size(), 107u);
    std::set<INT32> codes;
    for (const StatusMessageRow& row : Error::StatusMessageTable) {
        // The insertion reports false for a code already seen, which exposes a duplicate row.
        EXPECT_TRUE(codes.insert(row.code).second) << std::hex << row.code;
        // Severity 0 is what a code without a row yields, so no row may carry it.
        EXPECT_GE(row.severity, 1);
        EXPECT_LE(row.severity, 4);
        EXPECT_NE(std::u16string(row.message), u"");
    }
    EXPECT_EQ(Error::ActionFailureText(u"発行枚数を初期化できません。", Code(0xFEFD3000u)),
              u"発行枚数を初期化できません。\r詳細：カードがなくなりました。カードを補充してください。");
}

}  // namespace
