/*
 * Turns a printer result code into a severity and a Japanese message for the user.
 * BuildMessageTable copies the fixed rows into StatusMessageTable and has to run before any
 * lookup, because Find searches only that copy. GetSeverity and GetMessage both go through Find,
 * which tries the exact code first and then the transport family the code falls in. For an error
 * reply from the network, GetMessage first works out the real code from the reply's error word.
 * ActionFailureText puts the result behind a sentence about the failed action.
 */
#include "error_table.h"

#include "common.h"

namespace Error {

// Empty until BuildMessageTable runs; until then negative codes find no row, so they get
// SeverityNone and an empty message.
std::vector<StatusMessageRow> StatusMessageTable;

namespace {

// Searched in this order; no code occurs twice.
const StatusMessageRow kRows[] = {
    {qvresult::FromWord(0xFEFD3000u), 3, u"カードがなくなりました。カードを補充してください。"},
    {qvresult::FromWord(0xFEFD2F00u), 3, u"プリンタードアが開いているか、クリーニングユニットが取りはずされています。"},
    {qvresult::FromWord(0xFEFD2D00u), 2, u"カード搬送中です。"},
    {qvresult::FromWord(0xFEFD2C00u), 2, u"印刷中です。"},
    {qvresult::FromWord(0xFEFD2B00u), 2, u"印刷とカード搬送中か、再転写中です。"},
    {qvresult::FromWord(0xFEFD2600u), 1, u"プリヒート中です。"},
    {qvresult::FromWord(0xFEFD2500u), 1, u"初期化中です。"},
    {qvresult::FromWord(0xFEFD2400u), 1, u"オフラインテスト中か、クリーニング中です。"},
    {qvresult::FromWord(0xFEFD2300u), 1, u"操作パネルを使用中か、輸送モードです。"},
    {qvresult::FromWord(0xFEFD2200u), 3,
     u"ファームウェアをダウンロードできません。プリンターをダウンロードモードにしてください。"},
    {qvresult::FromWord(0xFEFD0300u), 1, u"パワーセーブ中です。"},
    {qvresult::FromWord(0xFEFD0200u), 3, u"パスワード認証が終了していません。"},
    {qvresult::FromWord(0xFEFC7000u), 3, u"カードの給紙に失敗しました。手順に従って、カードを取り除いてください。"},
    {qvresult::FromWord(0xFEFC6F00u), 3,
     u"カード反転機付近にカードが詰まりました。手順に従って、カードを取り除いてください。"},
    {qvresult::FromWord(0xFEFC6E00u), 3,
     u"磁気エンコーダー付近にカードが詰まりました。手順に従って、カードを取り除いてください。"},
    {qvresult::FromWord(0xFEFC6D00u), 3,
     u"カード搬送ローラーにカードが詰まりました。手順に従って、カードを取り除いてください。"},
    {qvresult::FromWord(0xFEFC6C00u), 3,
     u"カード排出口付近にカードが詰まりました。手順に従って、カードを取り除いてください。"},
    {qvresult::FromWord(0xFEFC5F00u), 3,
     u"再転写フィルムが切れているか、再転写フィルムを検出できません。再転写フィルムを正しく取り付けてください。"},
    {qvresult::FromWord(0xFEFC5300u), 3, u"磁気エンコードデータの書き込みエラーが発生しました。"},
    {qvresult::FromWord(0xFEFC5200u), 3, u"磁気エンコードデータの読み取りエラーが発生しました。"},
    {qvresult::FromWord(0xFEFC5000u), 3,
     u"不正なインクリボンが取り付けられています。インクリボンを正しく取り付けてください。"},
    {qvresult::FromWord(0xFEFC4F00u), 3,
     u"インクリボンが切れているか、インクリボンを検出できません。インクリボンを正しく取り付けてください。"},
    {qvresult::FromWord(0xFEFBBC00u), 3, u"ハードウェアエラーが発生しました。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB5500u), 3,
     u"磁気エンコーダーの機構部でエラーが発生しました｡プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB5400u), 3,
     u"磁気エンコーダーでハードウェアエラーが発生しました。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB3F00u), 3,
     u"ヒートローラーの動作不良が発生しました。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB3E00u), 3,
     u"反り矯正ヒートローラー、または再転写ヒートローラーの温度が高すぎます。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB3D00u), 3, u"内部24v瞬断を検知しました。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB2800u), 3,
     u"初期化時に、ハードウェアエラーが発生しました。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB1000u), 3,
     u"再転写ヒートローラーの温度が高すぎます。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB0F00u), 3,
     u"再転写ヒートローラーが故障しています。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB0E00u), 3,
     u"再転写ヒートローラーのサーミスターが故障しています。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB0D00u), 3,
     u"反り矯正ヒートローラーの温度が高すぎます。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB0C00u), 3, u"反り矯正ユニットが故障しています。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB0B00u), 3,
     u"反り矯正ヒートローラーのサーミスターが故障しています。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFB0A00u), 3, u"プリンターの使用環境温度が低すぎます。使用環境温度をご確認ください。"},
    {qvresult::FromWord(0xFEFB0800u), 3, u"サーマルヘッドの温度が高すぎます。プリンターの電源を入れなおしてください。"},
    {qvresult::FromWord(0xFEFAE600u), 3, u"プリンターへのコマンドが正しくありません。"},
    {qvresult::FromWord(0xFEFAE000u), 3, u"プリンターへのコマンドが正しくありません。"},
    {qvresult::FromWord(0xFEFADF00u), 3,
     u"セキュリティキーが設定されているため、新たにセキュリティキーを設定できません。"},
    {qvresult::FromWord(0xFEFADE00u), 3, u"設定されているセキュリティキーと一致しません。"},
    {qvresult::FromWord(0xFEFADD00u), 3,
     u"セキュリティキーが設定されていません。セキュリティロック機能が有効ではありません"},
    {qvresult::FromWord(0xFEFADC00u), 3, u"プリンターへのコマンドが正しくありません。"},
    {qvresult::FromWord(0xFEFADA00u), 3, u"プリンターへのコマンドが正しくありません。"},
    {qvresult::FromWord(0xFEFAD900u), 3, u"インクリボンの指定が正しくありません。"},
    {qvresult::FromWord(0xFEFAD600u), 3, u"プリンターへのコマンド発行順序が正しくありません。"},
    {qvresult::FromWord(0xFEFAD500u), 3, u"磁気エンコードのデータが正しくありません。"},
    {qvresult::FromWord(0xFEFAD400u), 3, u"ＩＣエンコーダーは実装されていません。"},
    {qvresult::FromWord(0xFEFAD300u), 3, u"磁気エンコーダーは実装されていません。"},
    {qvresult::FromWord(0xFEFAD200u), 3, u"オプション機器が実装されていません。"},
    {qvresult::FromWord(0xFEFA0500u), 3,
     u"プリンターへのダウンロードデータが正しくありません。ファイルを確認してください。"},
    {qvresult::FromWord(0xFEF9D800u), 1, u"プリンターが初期化されました。"},
    {qvresult::FromWord(0xFEF9D700u), 1, u"プリンターの電源が入りました。"},
    {qvresult::FromWord(0xFEBD5E00u), 3, u"再転写フィルムがなくなりました。新しい再転写フィルムに交換してください。"},
    {qvresult::FromWord(0xFEBD4E00u), 3, u"インクリボンがなくなりました。新しいインクリボンに交換してください。"},
    {qvresult::FromWord(0xFDFFFFFFu), 4, u"DU Rore Zadurovで障害が発生しました。メモリー不足です。"},
    {qvresult::FromWord(0xFDFFFFFEu), 4,
     u"DU Rore Zadurovで障害が発生しました。ビジー状態のため命令を受け付けません。"},
    {qvresult::FromWord(0xFDFFFFFDu), 4, u"DU Rore Zadurovで障害が発生しました。コマンドが強制終了しました。"},
    {qvresult::FromWord(0xFDFFFFFCu), 1, u"プリンターが見つかりません。接続を確認してください。"},
    {qvresult::FromWord(0xFDFFFFFBu), 4, u"DU Rore Zadurovで障害が発生しました。プリンター用ポートが見つかりません。"},
    {qvresult::FromWord(0xFDFFFFFAu), 1, u"プリンターが見つかりません。接続を確認してください。"},
    {qvresult::FromWord(0xFDFF0000u), 3, u"DU Rore Zadurovで障害が発生しました。SRBステータスが異常です。"},
    {qvresult::FromWord(0xFDFE0000u), 3, u"DU Rore Zadurovで障害が発生しました。HAステータスが異常です。"},
    {qvresult::FromWord(0xFDFD0000u), 4, u"DU Rore Zadurovで障害が発生しました。Targetステータスが異常です。"},
    {qvresult::FromWord(0xF6FFFFFFu), 3, u"DLLで障害が発生しました。パラメーターが不正です。"},
    {qvresult::FromWord(0xF6FFFFFEu), 1, u"プリンターが見つかりません。接続を確認してください。"},
    {qvresult::FromWord(0xF6FFFFFDu), 4, u"DLLで障害が発生しました。メモリー不足です。"},
    {qvresult::FromWord(0xF6FFFFFCu), 4, u"DLLで障害が発生しました。ファイルの読み取りに失敗しました。"},
    {qvresult::FromWord(0xF6FFFFFBu), 4, u"DLLで障害が発生しました。イメージの取得に失敗しました。"},
    {qvresult::FromWord(0xFFFFFFFEu), 3, u"ネットワークで障害が発生しました。Windows Socketのエラーです。"},
    {qvresult::FromWord(0xFFFFFFFDu), 1, u"ネットワークが切断されました。"},
    {qvresult::FromWord(0xFFFFFFFCu), 4, u"DLLで障害が発生しました。非サポート機能です。"},
    {qvresult::FromWord(0xFFFFFFFBu), 1, u"ネットワークで障害が発生しました。応答待ちタイムアウトです。"},
    {qvresult::FromWord(0xFFFFFFFAu), 4, u"未定義のメッセージを受信しました。"},
    {qvresult::FromWord(0xFFFFFFF0u), 1, u"ネットワークの送受信でエラーが発生しました。"},
    {qvresult::FromWord(0xFAFFFFB0u), 3, u"カードの給紙に失敗しました。"},
    {qvresult::FromWord(0xFAFFFFAFu), 3, u"カード搬送ローラーにカードが詰まりました。"},
    {qvresult::FromWord(0xFAFFFFAEu), 3, u"カード排出口付近にカードが詰まりました。"},
    {qvresult::FromWord(0xFAFFFFADu), 3, u"上側フィルムがなくなりました。"},
    {qvresult::FromWord(0xFAFFFFACu), 3, u"下側フィルムがなくなりました。"},
    {qvresult::FromWord(0xFAFFFFABu), 3, u"上側フィルムが切れているか、上側フィルムを検出できません。"},
    {qvresult::FromWord(0xFAFFFFAAu), 3, u"下側フィルムが切れているか、下側フィルムを検出できません。"},
    {qvresult::FromWord(0xFAFFFFA9u), 3, u"上側フィルムのマークを検出できません。"},
    {qvresult::FromWord(0xFAFFFFA8u), 3, u"下側フィルムのマークを検出できません。"},
    {qvresult::FromWord(0xFAFFFFA7u), 3, u"ラミネータードアが開いています。"},
    {qvresult::FromWord(0xFAFFFFA6u), 3, u"フィルムカセットがありません。"},
    {qvresult::FromWord(0xFAFFFFA0u), 3, u"サーモスタットが断線しました。"},
    {qvresult::FromWord(0xFAFFFF9Fu), 3, u"上側ヒートローラーの温度が高すぎます。"},
    {qvresult::FromWord(0xFAFFFF9Eu), 3, u"下側ヒートローラーの温度が高すぎます。"},
    {qvresult::FromWord(0xFAFFFF9Du), 3, u"上側ヒーターの内部温度が高すぎます。"},
    {qvresult::FromWord(0xFAFFFF9Cu), 3, u"下側ヒーターの内部温度が高すぎます。"},
    {qvresult::FromWord(0xFAFFFF9Bu), 3, u"上側ヒーターでハードウェアエラーが発生しました。"},
    {qvresult::FromWord(0xFAFFFF9Au), 3, u"下側ヒーターでハードウェアエラーが発生しました。"},
    {qvresult::FromWord(0xFAFFFF99u), 3, u"上側ヒートローラーのサーミスターが故障しています。"},
    {qvresult::FromWord(0xFAFFFF98u), 3, u"下側ヒートローラーのサーミスターが故障しています。"},
    {qvresult::FromWord(0xFAFFFF97u), 3, u"上側ヒートローラーの温度設定でエラーが発生しました。"},
    {qvresult::FromWord(0xFAFFFF96u), 3, u"下側ヒートローラーの温度設定でエラーが発生しました。"},
    {qvresult::FromWord(0xFAFFFF95u), 3, u"上側ヒートローラーでカムエラーが発生しました。"},
    {qvresult::FromWord(0xFAFFFF94u), 3, u"下側ヒートローラーでカムエラーが発生しました。"},
    {qvresult::FromWord(0xFAFFFF93u), 3, u"ラミネーターの使用環境温度が低すぎます。"},
    {qvresult::FromWord(0xFAFFFF92u), 3, u"上側フィルム供給エンコーダーでエラーが発生しました。"},
    {qvresult::FromWord(0xFAFFFF91u), 3, u"下側フィルム供給エンコーダーでエラーが発生しました。"},
    {qvresult::FromWord(0xFAFFFF90u), 3, u"上側フィルム巻取りエンコーダーでエラーが発生しました。"},
    {qvresult::FromWord(0xFAFFFF8Fu), 3, u"下側フィルム巻取りエンコーダーでエラーが発生しました。"},
    {qvresult::FromWord(0xFAFFFF83u), 3, u"その他のエラーが発生しました。"},
    {qvresult::FromWord(0xFEFC6B00u), 3,
     u"再転写ヒートローラー付近にカードが詰まりました。手順に従い、カードを取り除いてください。"},
    {qvresult::FromWord(0xFEFC5800u), 3, u"磁気エンコードの自己診断で書き込みエラーが発生しました。"},
};
// Adding or removing a row means changing this number too. A new row needs a code that no other
// row has, because Find stops at the first match and would never reach the second.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 107, "status message rows");

// The USB library's transport families: the family's base minus a 16-bit status of the request
// (SRB), the host adapter or the target, so each family's codes lie below its base.
constexpr DWORD kTransportFamilies[] = {0xFDFF0000u, 0xFDFE0000u, 0xFDFD0000u};

// Returns a pointer into StatusMessageTable, valid only until the table is built again; the
// callers here use it at once and do not keep it. The result is nullptr for a code that has
// neither a row nor a family.
const StatusMessageRow* Find(INT32 code)
{
    for (const StatusMessageRow& row : StatusMessageTable)
        if (row.code == code) return &row;
    // A transport code without a row of its own takes its family's row.
    const DWORD word = DWORD(code);
    // The exact search has to come first: a code with a row of its own inside a family's range
    // keeps its own text and severity, and only the remaining codes share the family's row.
    for (DWORD base : kTransportFamilies) {
        // Accepts base - FFFFh up to base. For FDFF0000h that is FDFE0001h to FDFF0000h, so
        // FDFEFFFEh (base minus 2) takes the FDFF0000h row, while FDFE0000h is left to the next
        // family. The ranges touch but do not overlap. Codes above FDFF0000h, such as FDFFFFFFh,
        // belong to no family and need a row of their own.
        if (word > base || word <= base - 0x10000u) continue;
        // The family's row is found by the base itself, so each base needs a row with that same
        // word in kRows; without one the code would count as unknown.
        for (const StatusMessageRow& row : StatusMessageTable)
            if (row.code == INT32(base)) return &row;
    }
    return nullptr;
}

}  // namespace

void BuildMessageTable()
{
    // `assign` replaces the whole content, so a repeated call does not double the rows.
    StatusMessageTable.assign(std::begin(kRows), std::end(kRows));
}

// SeverityNone has two meanings: the code is zero or positive, or it is negative but unknown to
// the table. A caller cannot take it as proof of success. kPrinterNotCurrent, for example, is
// negative and has no row, so it gives SeverityNone.
INT16 GetSeverity(INT32 code)
{
    if (code >= 0) return SeverityNone;
    const StatusMessageRow* row = Find(code);
    return row ? row->severity : INT16(SeverityNone);
}

// `netDetail` matters only when `code` is NetResultErrorReply; for other codes it is ignored.
void GetMessage(INT32 code, std::u16string& text, DWORD netDetail)
{
    // Cleared first, so that an unknown code leaves an empty text instead of the caller's previous
    // one.
    text.clear();
    // Every code from zero up gets the busy text without a table search. Zero is included, so a
    // caller has to rule out success before asking for a message.
    if (code >= 0) {
        text = u"プリンターがビジー状態です";
        return;
    }
    // The error word holds the distance below FF000000h, so adding 01000000h and negating gives a
    // table code. 0002D000h becomes 0102D000h and then FEFD3000h, the row for having run out of
    // cards. The subtraction is unsigned, so it wraps as intended. With a nonzero top byte the
    // code stays NetResultErrorReply and is looked up as it is.
    if (code == NetResultErrorReply) {
        if ((netDetail >> 24) == 0) code = INT32(0u - (netDetail + 0x01000000u));
        // Has to follow the conversion, because it overrides its result: an error word of 0 would
        // otherwise become FF000000h, which has no row. The top byte plays no part in this test.
        if ((netDetail & 0x00FFFFFFu) == 0) code = NetResultUnexpected;
    }
    if (const StatusMessageRow* row = Find(code)) text = row->message;
}

// Reads the error word of the shared NetExchange at the moment of the call, so ask for the text
// before another exchange can replace that word. A caller that has saved the word passes it to the
// other overload instead.
void GetMessage(INT32 code, std::u16string& text)
{
    GetMessage(code, text, Common::NetExchange.errorWord);
}

// The detail follows on a new line after a carriage return. For a code without a message the label
// still appears with nothing behind it, so kPrinterNotCurrent needs its own text from the caller.
// A network error reply is explained through the current NetExchange, as in the two-argument
// GetMessage.
std::u16string ActionFailureText(const std::u16string& action, INT32 code)
{
    std::u16string message;
    GetMessage(code, message);
    return action + u"\r詳細：" + message;
}

}  // namespace Error
