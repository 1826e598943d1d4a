// The engines' error procedure: every failure of a card step becomes one message of the monitor's
// tables, shown as the port status and put as a question to the owner of the job through the
// monitor service; the owner's answer decides whether the step is tried again or the job deleted.
#include "alerts.h"

#include <cstring>

#include "jvrt.h"

namespace {

// One message of the tables: the code it stands for, the contexts (bit per context) it applies
// in, the message type of the question, the port status and the text of each monitor (NULL: the
// monitor has no such row).
struct PmMessageRow {
    // Holds the negative code as 32 unsigned bits after its table's mask has been applied. Zero
    // ends a table, so no row can stand for code 0.
    DWORD code;
    // Bit n stands for context n, so 0x3 covers contexts 0 and 1, and 0xC covers 2 and 3.
    BYTE contexts;
    // PmLookupMessageOf returns this and PmAlertUser sends it as the question's type. With 2 or 3
    // the printer is also watched while the owner thinks, and the question is withdrawn if the
    // condition goes.
    int action;
    // Set on the port with error severity before the owner is asked; same numbering as
    // PORT_STATUS_USER_INTERVENTION in the fallback.
    DWORD portStatus;
    // Text for the network monitor; RowText picks between the two. A null text makes the lookup
    // pass over the row, not stop at it.
    const WCHAR* japanese;
    const WCHAR* english;
};

// Whole codes. A code may have several rows with separate contexts: 0xFEFD2F00 asks with type 2 in
// contexts 0 and 1, with type 1 in 2 and 3. A context left out falls through to the later tables:
// 0xFEFD2600 in context 3 ends at the 0xFEFE0000 row of kTable4. New rows go before the zero row
// that ends the search.
const PmMessageRow kTable1[] = {
    {0xFEFD2D00u, 0x3, 2, 11, u"動作中です。",
     u"The printer is busy."},
    {0xFEFD2C00u, 0x3, 2, 11, u"動作中です。",
     u"The printer is busy."},
    {0xFEFD2B00u, 0x3, 2, 11, u"動作中です。",
     u"The printer is busy."},
    {0xFEFD3000u, 0x3, 2, 3, u"カードがなくなりました。",
     u"No Card. (Cards have run out.)"},
    {0xFEFD2F00u, 0x3, 2, 7, u"プリンタードアが開いているか、クリーニングユニットが取りはずされています。",
     u"The printer door is open, or the cleaning unit is detached."},
    {0xFEFD2F00u, 0xC, 1, 7, u"プリンタードアが開いているか、クリーニングユニットが取りはずされています。",
     u"The printer door is open, or the cleaning unit is detached."},
    {0xFEFD2600u, 0x3, 2, 11, u"プリヒート中です。",
     u"Preheating is in progress."},
    {0xFEFD2600u, 0x4, 1, 11, u"プリヒート中です。",
     u"Preheating is in progress."},
    {0xFEFD2500u, 0xB, 2, 11, u"初期化中です。",
     u"The printer is initializing."},
    {0xFEFD2500u, 0x4, 1, 11, u"初期化中です。",
     u"The printer is initializing."},
    {0xFEFD2400u, 0xF, 1, 8, u"オフラインテスト中か、クリーニング中です。",
     u"Offline testing or cleaning is in progress."},
    {0xFEFD2300u, 0x3, 2, 8, u"操作パネルを使用中か、輸送モードです。",
     u"Operation panel is currently in use, or the printer is in the transport mode."},
    {0xFEFD2300u, 0xC, 1, 8, u"操作パネルを使用中か、輸送モードです。",
     u"Operation panel is currently in use, or the printer is in the transport mode."},
    {0xFEFD0300u, 0x3, 3, 12, u"パワーセーブ中です。",
     u"The printer is in the Power Saving mode."},
    {0xFEFD0300u, 0xC, 1, 12, u"パワーセーブ中です。",
     u"The printer is in the Power Saving mode."},
    {0xFEFD0200u, 0x3, 2, 8, u"パスワード認証が終了していません。",
     u"Password authentication is not complete."},
    {0xFEFD0200u, 0x4, 1, 8, u"パスワード認証が終了していません。",
     u"Password authentication is not complete."},
    {0xFEFC7000u, 0x7, 2, 2, u"カードの給紙に失敗しました。",
     u"Failure occurred during card loading."},
    {0xFEFC7000u, 0x8, 1, 2, u"カードの給紙に失敗しました。",
     u"Failure occurred during card loading."},
    {0xFEFC6F00u, 0xF, 1, 2, u"カード反転機付近にカードが詰まりました。",
     u"Card jam near the card turnover unit."},
    {0xFEFC6E00u, 0xF, 1, 2, u"磁気エンコーダー付近にカードが詰まりました。",
     u"Card jam near the magnetic encoder."},
    {0xFEFC6D00u, 0xF, 1, 2, u"カード搬送ローラーにカードが詰まりました。",
     u"Card jam near the card feed roller."},
    {0xFEFC6C00u, 0xF, 1, 2, u"カード排出口付近にカードが詰まりました。",
     u"Card jam near the card outlet."},
    {0xFEFC6B00u, 0xF, 1, 2, u"再転写ヒートローラー付近にカードが詰まりました。",
     u"Card jam near the retransfer heating roller."},
    {0xFEFC5F00u, 0xF, 1, 5, u"再転写フィルムが切れているか、再転写フィルムを検出できません。",
     u"Retransfer film is broken or is not detected."},
    {0xFEFC5300u, 0xF, 1, 5, u"磁気エンコードデータの書き込みエラーが発生しました。",
     u"An error has occurred during magnetic encoding data writing."},
    {0xFEFC5200u, 0xF, 1, 5, u"磁気エンコードデータの読み取りエラーが発生しました。",
     u"An error has occurred during magnetic encoding data reading."},
    {0xFEFC5000u, 0xF, 1, 5, u"不正なインクリボンが取り付けられています。",
     u"An incorrect ink ribbon is installed."},
    {0xFEFC4F00u, 0xF, 1, 5, u"インクリボンが切れているか、インクリボンを検出できません。",
     u"Ink ribbon is broken or is not detected."},
    {0xFEFAD900u, 0xF, 0, 8, u"インクリボンの指定が正しくありません。",
     u"Ink ribbon specification is incorrect."},
    {0xFEFAD500u, 0xF, 0, 8, u"磁気エンコードのデータが正しくありません。",
     u"Magnetic encoding data is incorrect."},
    {0xFEFAD400u, 0xF, 0, 8, u"ＩＣエンコーダーは実装されていません。",
     u"IC encoder is not installed."},
    {0xFEFAD300u, 0xF, 0, 8, u"磁気エンコーダーは実装されていません。",
     u"Magnetic encoder is not installed."},
    {0xFEFAD200u, 0xF, 0, 8, u"オプション機器が実装されていません。",
     u"Optional devices are not installed."},
    {0xFEBD5E00u, 0x3, 2, 6, u"再転写フィルムがなくなりました。",
     u"Retransfer film has run out."},
    {0xFEBD5E00u, 0x4, -1, 6, u"再転写フィルムがなくなりました。",
     u"Retransfer film has run out."},
    {0xFEBD4E00u, 0x3, 2, 6, u"インクリボンがなくなりました。",
     u"Ink ribbon has run out."},
    {0xFEBD4E00u, 0x4, -1, 6, u"インクリボンがなくなりました。",
     u"Ink ribbon has run out."},
    {0, 0, 0, 0, nullptr, nullptr},
};
// Whole codes again. The rows with %s serve as the format string in Report when a path is given,
// so such a text may hold one %s and no other per cent sign. Reported without a path, the text is
// copied as it stands, %s included.
const PmMessageRow kTable2[] = {
    {0xEFFFFEFDu, 0x8, 1, 5, u"磁気エンコードデータの書き込みエラーが発生しました。",
     u"An error has occurred during magnetic encoding data writing."},
    {0xEFFFFDFFu, 0x8, 0, 8, u"接触ＩＣエンコード用プログラムが見つかりません。",
     u"Contact IC encoding program is not found."},
    {0xEFFFFDFEu, 0x8, 1, 8, u"接触ＩＣエンコーダーと通信できません。",
     u"Unable to establish communication with the contact IC encoder."},
    {0xEFFFFDFDu, 0x8, 1, 5, u"接触ＩＣエンコードデータの書き込みエラーが発生しました。",
     u"An error has occurred during contact IC encoding data writing."},
    {0xEFFFFCFFu, 0x8, 0, 8, u"非接触ＩＣエンコード用プログラムが見つかりません。",
     u"Non-contact IC encoding program is not found."},
    {0xEFFFFCFEu, 0x8, 1, 8, u"非接触ＩＣエンコーダーと通信できません。",
     u"Unable to establish communication with the noncontact IC encoder."},
    {0xEFFFFCFDu, 0x8, 1, 5, u"非接触ＩＣエンコードデータの書き込みエラーが発生しました。",
     u"An error has occurred during non-contact IC encoding data writing."},
    {0xEFFFFBFFu, 0x1, 0, 8, u"ユーザープログラムが見つかりません。",
     u"User program is not found."},
    {0xEFFFFBFDu, 0x1, -1, 8, u"ユーザープログラムがエラーを返しました。",
     u"An error is returned for the user program."},
    {0xEFFFFAFFu, 0x8, 0, 8, u"磁気エンコード用プログラムが見つかりません。",
     u"Magnetic encoding program is not found."},
    {0xEFFFFAFDu, 0x8, 1, 5, u"磁気エンコードデータの書き込みエラーが発生しました。",
     u"An error has occurred during magnetic encoding data writing."},
    {0xEFFFFAFCu, 0x8, 1, 5, u"磁気エンコードデータの読み取りエラーが発生しました。",
     u"An error has occurred during magnetic encoding data reading."},
    {0xEFFFFAFBu, 0x8, 0, 8, u"磁気エンコードのコマンドエラーが発生しました。",
     u"A magnetic encoding command error has occurred."},
    {0xEFFFF9FFu, 0xF, 0, 8, u"終了通知プログラムが見つかりません。",
     u"End notification program is not found."},
    {0xEFFFF9FDu, 0xF, -1, 8, u"終了通知プログラムがエラーを返しました。",
     u"An error is returned for the end notification program."},
    {0xEFFFF000u, 0x4, 4, 5, u"印刷データがありません。",
     u"No image data."},
    {0xEFFFEFFFu, 0xF, 0, 8, u"インクリボンが認識できません。",
     u"Ink ribbon cannot be recognized."},
    {0xEFFFEFFEu, 0xF, 0, 8, u"インクリボンの指定が正しくありません。",
     u"Ink ribbon specification is incorrect."},
    {0xEFFFEFFDu, 0xF, 0, 8, u"ＩＣエンコーダーは実装されていません。",
     u"IC encoder is not installed."},
    {0xEFFFEFFCu, 0xF, 0, 8, u"磁気エンコーダーは実装されていません。",
     u"Magnetic encoder is not installed."},
    {0xEFFFEFFBu, 0x1, 0, 8, u"MACアドレス印刷位置の指定が正しくありません。",
     u"MAC address position specification is incorrect."},
    {0xEFFFE000u, 0x3, 1, 1, u"プリンターが見つかりません。",
     u"Printer is not found."},
    {0xEFFFE000u, 0xC, 1, 1, u"通信エラーが発生しました。",
     u"A communication error has occurred."},
    {0xEFFFDFFFu, 0xF, 1, 1, u"通信エラーが発生しました。",
     u"A communication error has occurred."},
    {0xEFFF7000u, 0xF, 1, 11, u"初期化中です。",
     u"The printer is initializing."},
    {0xFBEFFFFFu, 0x1, 2, 8, u"動作中です。",
     nullptr},
    {0xEFFFD000u, 0x1, 0, 8, u"指定されたLUTファイルが見つかりません。\n(%s)",
     u"The specified LUT file is not found.\n(%s)"},
    {0xEFFFCFFFu, 0x1, 0, 8, u"指定されたLUTファイルを開けません。\n(%s)",
     u"The specified LUT file cannot be opened.\n(%s)"},
    {0xEFFFCFFEu, 0x1, 0, 8, u"指定されたLUTファイルを開けません。\n(%s)",
     u"The specified LUT file cannot be opened.\n(%s)"},
    {0xEFFFCFFDu, 0x1, 0, 8, u"指定されたLUTファイルを開けません。\n(%s)",
     u"The specified LUT file cannot be opened.\n(%s)"},
    {0xEFFFCFFCu, 0x1, 0, 8, u"指定されたUVファイルが見つかりません。\n(%s)",
     u"The specified UV file is not found.\n(%s)"},
    {0xEFFFCFFBu, 0x1, 0, 8, u"指定されたUVファイルを開けません。\n(%s)",
     u"The specified UV file cannot be opened.\n(%s)"},
    {0xEFFFCFFAu, 0x1, 0, 8, u"指定されたUVファイルを開けません。\n(%s)",
     u"The specified UV file cannot be opened.\n(%s)"},
    {0xEFFFCFF9u, 0x1, 0, 8, u"指定されたUVファイルを開けません。\n(%s)",
     u"The specified UV file cannot be opened.\n(%s)"},
    {0, 0, 0, 0, nullptr, nullptr},
};
// Coarser rows, reached when no whole code matched. The mask keeps the top byte's low seven bits
// and the low four bits of the next byte of the negated code. Thus 0xFEFD2E00, negated 0x0102D200,
// is cut to 0x01020000 and finds 0xFEFE0000.
const PmMessageRow kTable4[] = {
    {0xFEFE0000u, 0xF, 1, 8, u"準備中です。",
     u"The printer is not ready."},
    {0xFEFD0000u, 0xF, 1, 5, u"メディアエラーが発生しました。",
     u"A media error has occurred."},
    {0xFEFC0000u, 0xF, 1, 8, u"ハードウェアエラーが発生しました。",
     u"A hardware error has occurred."},
    {0xFEFB0000u, 0xF, 1, 8, u"コマンドエラーが発生しました。",
     u"A command error has occurred."},
    {0xFEF50000u, 0xF, 1, 8, u"コマンドエラーが発生しました。",
     u"A command error has occurred."},
    {0, 0, 0, 0, nullptr, nullptr},
};
// Last resort by the top byte of the negated code: 0xFDFFFFFF negates to 0x02000001, is cut to
// 0x02000000 and finds 0xFE000000. Rows without an English text leave the USB monitor with the
// fallback of PmLookupMessageOf.
const PmMessageRow kTable5[] = {
    {0xFF000000u, 0xF, 1, 8, u"コマンドエラーが発生しました。",
     u"A command error has occurred."},
    {0xFE000000u, 0x1, 1, 1, u"プリンターが見つかりません。",
     u"Printer is not found."},
    {0xFE000000u, 0xE, 1, 1, u"通信エラーが発生しました。",
     u"A communication error has occurred."},
    {0xFD000000u, 0x1, 1, 1, u"プリンターが見つかりません。",
     nullptr},
    {0xFD000000u, 0xE, 0, 8, u"通信エラーが発生しました。",
     nullptr},
    {0xFC000000u, 0xF, 0, 8, u"通信エラーが発生しました。",
     nullptr},
    {0xF7000000u, 0x1, 1, 1, u"プリンターが見つかりません。",
     u"Printer is not found."},
    {0xF7000000u, 0xE, 1, 8, u"コマンドエラーが発生しました。",
     u"A command error has occurred."},
    {0, 0, 0, 0, nullptr, nullptr},
};

// Pairs a zero-terminated list of rows with the part of the code that counts when it is searched.
struct PmMessageTable {
    const PmMessageRow* rows;
    // Applied to the negated code, not to the code itself. A row whose negated code has bits
    // outside the mask could not be matched.
    DWORD mask;
};
// Searched in this order; the first matching row wins. The third table has no rows.
constexpr PmMessageTable kTables[] = {
    {kTable1, 0x7FFFFFFFu}, {kTable2, 0x7FFFFFFFu}, {kTable4, 0x7F0F0000u}, {kTable5, 0x7F000000u}};

// Stands for engine code 1; kTable2 has a row for it in all four contexts.
constexpr EngineCode kCodeCommunicationError = EngineCodeOf(0xEFFFDFFFu);
// Stands for engine code 3. No table has a row that fits it, so the owner sees the general command
// error of the fallback.
constexpr EngineCode kCodeCommandInProgress = EngineCodeOf(0xEFFFDFFDu);
// The one code for which ConditionCleared uses the monitor's own probe, if it has one, in place of
// TestUnitReady.
constexpr EngineCode kCodeRefused = EngineCodeOf(0xFBEFFFFFu);
// This and the next code are passing reports of TestUnitReady: ConditionCleared reads again at
// once instead of judging by them.
constexpr EngineCode kCodeAttentionReset = EngineCodeOf(0xFEF9D700u);
constexpr EngineCode kCodeAttentionReady = EngineCodeOf(0xFEF9D800u);

constexpr DWORD kSeverityError = 1;
constexpr DWORD kSeverityInformation = 3;
// A session sends show once, then poll until an answer, a cleared condition or the time limit;
// withdraw takes back a question nobody needs to answer any more.
constexpr BYTE kAlertShow = 1;
constexpr BYTE kAlertPoll = 2;
constexpr BYTE kAlertWithdraw = 3;
constexpr DWORD kPollPauseMs = 100;

const WCHAR* RowText(const PmMessageRow& row, PmMonitorKind kind)
{
    return kind == PmMonitorKind::Network ? row.japanese : row.english;
}

// Sends one message and waits for its reply. It succeeds only with a reply of exactly the expected
// size; on failure the caller's reply keeps its earlier content, so callers must test the result
// before they read it.
bool Exchange(RtjvSession* session, const PortAlertMessage& message, PortAlertReply* reply)
{
    DWORD length = 0;
    // Received into a local copy first, so that a short or failed reply cannot leave the caller
    // with half of one.
    PortAlertReply received = {};
    if (RtjvSendMessage(session, &message, sizeof(message), &received, sizeof(received), &length) != 1 ||
        length != sizeof(received))
        return false;
    *reply = received;
    return true;
}

// Only these are answers of the owner; any other word in the reply is no answer.
bool IsAnswer(DWORD answer) { return answer == 0 || answer == 1 || answer == 0xFFFFFFFFu; }

// Whether the condition a question of type 2 or 3 was asked for has gone by itself. Every value
// read goes through the conversion the alerted code went through, so that a printer still busy
// counts as the same condition.
bool ConditionCleared(CardJobContext* job, EngineCode alerted)
{
    const PmAlertSide& side = PmMonitorAlertSide();
    // A refusal is judged by the probe alone, after two seconds' pause; the code it yields is not
    // used. Without a probe the reads below decide.
    if (alerted == kCodeRefused && side.probe != nullptr) {
        Sleep(2000);
        EngineCode ignored = 0;
        return side.probe(job, &ignored) != FALSE;
    }
    EngineCode value = 0;
    // At most ten reads. Zero or a negative code settles the matter; a positive one means wait and
    // read again, 20 ms after a 1 and 100 ms after others, so the pauses add up to one second at
    // most.
    for (int read = 0; read < 10; ++read) {
        value = PmEngine().transport->TestUnitReady(job);
        if (value == kCodeAttentionReset || value == kCodeAttentionReady) continue;
        if (value <= 0) break;
        Sleep(value == 1 ? 20 : 100);
    }
    // A different fault also counts as cleared: the step is retried and can report the new fault
    // itself. For example, a last read of 2 becomes 0xFEFD2D00, and if that was the alerted code
    // the question stays open.
    return value == 0 || PmAlertCode(value) != alerted;
}

// The owner could not be asked, or did not answer in time. Until the owner has been without a
// say for the whole limit the step is retried after a pause; then the job goes as if cancelled.
// A condition that clears by itself (message types 2 and 3) is worth the whole limit; any other
// fault only a few retries when no message server takes the question at all.
int NoAnswer(CardJobContext* job, int messageType, bool noServer)
{
    const bool clearsByItself = messageType == 2 || messageType == 3;
    // The order of the tests matters: the counter goes up only when no server took the question
    // and the fault does not clear by itself. Being compared with "greater than", it lets
    // kPmNoServerRetries retries through and gives up on the next call.
    const bool retriesSpent = noServer && !clearsByItself && ++job->noServerRetries > kPmNoServerRetries;
    // The unsigned difference stays right when the tick count wraps round to zero.
    if (retriesSpent || GetTickCount() - job->unansweredSince >= kPmAlertAnswerLimitMs) {
        // Both are reset so that a later question starts with a full time limit and a full number
        // of retries.
        job->unanswered = 0;
        job->noServerRetries = 0;
        return kAnswerDeleted;
    }
    // The start of the wait is left untouched here, so the time goes on counting through the retry
    // and into the next question.
    Sleep(kPmNoServerPauseMs);
    return kAnswerRetry;
}

// Fills everything but the kind, which PmAlertUser sets before each send. The message must come in
// zeroed, because fields that do not apply are not written. Lines too long for their field are
// cut, still with a closing NUL.
void FillMessage(const MonitorPort* port, EngineCode code, LPCWSTR text, int messageType, PortAlertMessage* message)
{
    const CardJobContext* job = &port->job;
    const bool network = PmMonitorAlertSide().kind == PmMonitorKind::Network;
    if (network) {
        message->usbAdapter = -1;
        message->usbTarget = -1;
        const BYTE* a = job->printerAddress + (job->ipv4v6 != 0 ? 12 : 0);
        message->addressValue = DWORD(a[0]) << 24 | DWORD(a[1]) << 16 | DWORD(a[2]) << 8 | DWORD(a[3]);
    } else {
        message->usbAdapter = static_cast<INT32>(job->usbAdapter);
        message->usbTarget = static_cast<INT32>(job->usbTarget);
    }
    message->messageType = messageType;
    StringCchPrintfW(message->printerLine, kPmAlertLineChars, network ? u"Printer : %s" : u"Printer\t: %s",
                     port->printerName);
    // The owner sees the negated code: 0xFEFD2D00 is shown as 0x0102D300. For a code that is not
    // negative the line stays empty.
    if (code < 0)
        StringCchPrintfW(message->statusLine, kPmAlertLineChars, network ? u"Status  : 0x%8.8X" : u"Status\t: 0x%8.8X",
                         (0u - static_cast<DWORD>(code)) & 0x7FFFFFFFu);
    StringCchCopyW(message->text, kPmAlertLineChars, text);
}

void DeleteJob(MonitorPort* port)
{
    // The spooler lets only its own account delete a job it is printing.
    HANDLE token = RevertToPrinterSelf();
    // AlertRig::JobDeleted looks for this very call, made under the spooler's account.
    SetJobW(port->printer, port->jobId, 0, nullptr, JOB_CONTROL_DELETE);
    // Takes the client's identity back, so that what follows on this thread runs as the client
    // again; without a token there is nothing to go back to.
    if (token != nullptr) ImpersonatePrinterClient(token);
}

// The whole course of one failure: convert the code, look up its message, show the port status,
// ask the owner, then clean up according to the answer. It blocks until there is an answer or
// NoAnswer decides, and the engine acts on the value returned.
int Report(MonitorPort* port, int context, EngineCode code, LPCWSTR path)
{
    // Converted before anything else, because ConditionCleared later compares converted reads with
    // this code.
    code = PmAlertCode(code);
    WCHAR message[kPmMessageChars] = {};
    DWORD portStatus = 0;
    int action = PmLookupMessage(context, code, message, &portStatus);
    WCHAR text[kPmAlertLineChars] = {};
    // A path, even an empty one, makes the looked-up message a format string; a message without %s
    // simply comes out unchanged.
    if (path != nullptr)
        StringCchPrintfW(text, kPmAlertLineChars, message, path);
    else
        StringCchCopyW(text, kPmAlertLineChars, message);
    // Set before the question, since PmAlertUser may wait a long time and the status should be
    // visible meanwhile.
    PmSetPortStatus(port, portStatus, kSeverityError);
    int answer = PmAlertUser(port, code, text, action);
    PmEndAlert(port, answer);
    return answer;
}

// Keeps no state of its own; what must outlast one question, such as the wait and the retry count,
// lives in the port's job.
class UserAlerts : public PmErrorProcedure {
public:
    int ReportError(MonitorPort* port, int context, EngineCode code) override
    {
        return Report(port, context, code, nullptr);
    }
    int ReportFileError(MonitorPort* port, EngineCode code, LPCWSTR path) override
    {
        // A null path becomes an empty text, so that %s is still replaced and the owner does not
        // see it literally.
        return Report(port, kContextJob, code, path != nullptr ? path : u"");
    }
};

}  // namespace

// Turns the positive engine codes 1 to 7 into negative ones that can be looked up. Zero and
// negative codes pass unchanged, so converting twice does no harm.
EngineCode PmAlertCode(EngineCode code)
{
    switch (code) {
    case 1: return kCodeCommunicationError;
    case 2: return EngineCodeOf(0xFEFD2D00u);
    case 3: return kCodeCommandInProgress;
    case 4: return EngineCodeOf(0xFEFD2C00u);
    case 5: return EngineCodeOf(0xFEFD2B00u);
    // Not ready for reasons of their own: shown as the printer's not-ready sense.
    case 6: return EngineCodeOf(0xFEFD2E00u);
    // Has no row in kTable1; like code 6 it reaches the 0xFEFE0000 row of kTable4 through the
    // mask.
    case 7: return EngineCodeOf(0xFEFD2A00u);
    // Other positive codes become 0, for which no row can match, so a lookup gives the fallback
    // message.
    default: return code > 0 ? 0 : code;
    }
}

// Searches the tables from the most exact to the coarsest and returns the message type of the
// first fitting row. The text buffer must hold kPmMessageChars characters; text and port status
// are set on every path.
int PmLookupMessageOf(PmMonitorKind kind, int context, EngineCode code, LPWSTR text, DWORD* portStatus)
{
    // Negated in unsigned arithmetic, which is defined for every value, including the lowest
    // signed one.
    const DWORD magnitude = 0u - static_cast<DWORD>(code);
    // Keeps the shift below within the four context bits; any other context gets the fallback.
    if (context >= 0 && context <= 3) {
        for (const PmMessageTable& table : kTables) {
            // Masked, then negated back into the form the rows use: 0xFEF9D700 gives 0x01062900,
            // which kTable5's mask cuts to 0x01000000, hence 0xFF000000.
            const DWORD wanted = 0u - (magnitude & table.mask);
            for (const PmMessageRow* row = table.rows; row->code != 0; ++row) {
                // A row for another context or without a text for this monitor is skipped and the
                // search goes on, so a coarser table may still supply a message.
                if (row->code != wanted || (row->contexts & (1u << context)) == 0 || RowText(*row, kind) == nullptr)
                    continue;
                StringCchCopyW(text, kPmMessageChars, RowText(*row, kind));
                *portStatus = row->portStatus;
                return row->action;
            }
        }
    }
    StringCchCopyW(text, kPmMessageChars,
                   kind == PmMonitorKind::Network ? u"コマンドエラーが発生しました。" : u"A command error has occurred.");
    *portStatus = PORT_STATUS_USER_INTERVENTION;
    // Type 1, so the question is not withdrawn by itself when the printer recovers.
    return 1;
}

int PmLookupMessage(int context, EngineCode code, LPWSTR text, DWORD* portStatus)
{
    return PmLookupMessageOf(PmMonitorAlertSide().kind, context, code, text, portStatus);
}

// Puts one question to the owner and blocks until it is settled. Returns the owner's answer,
// kAnswerRetry when the condition went away or another try is due, or kAnswerDeleted when the time
// or the retries are used up. The code must already have been through PmAlertCode.
int PmAlertUser(MonitorPort* port, EngineCode code, LPCWSTR text, int messageType)
{
    CardJobContext* job = &port->job;
    // The clock starts with the first unanswered question and is not restarted by retries;
    // otherwise a job without a reachable owner could go on for ever.
    if (job->unanswered == 0) {
        job->unanswered = 1;
        job->unansweredSince = GetTickCount();
    }
    PortAlertMessage message = {};
    FillMessage(port, code, text, messageType, &message);
    const WCHAR* server = PmMonitorAlertSide().kind == PmMonitorKind::Network ? u"WBF_QV-4100N" : u"WBF_QV-4100U";
    // The question goes to the owner of the job, not to whoever runs a server of that name.
    RtjvSession* session = RtjvOpenSessionByAddrW(server, 1, nullptr, job->userName[0] != 0 ? job->userName : nullptr);
    // No session means no server for this owner, which counts against the retries of NoAnswer.
    if (session == nullptr) return NoAnswer(job, messageType, true);
    PortAlertReply reply = {};
    message.kind = kAlertShow;
    if (!Exchange(session, message, &reply)) {
        RtjvCloseSession(session);
        return NoAnswer(job, messageType, true);
    }
    const bool watch = messageType == 2 || messageType == 3;
    for (;;) {
        // After a withdrawal that did not get through, the question is polled again as before.
        message.kind = kAlertPoll;
        // A failed poll does not end the question: it is simply asked again until the limit. The
        // reply is looked at only after a successful exchange, as it may still hold an older one.
        if (Exchange(session, message, &reply) && reply.answered == 1 && IsAnswer(reply.answer)) {
            RtjvCloseSession(session);
            job->unanswered = 0;
            job->noServerRetries = 0;
            // The cast turns 0xFFFFFFFF into -1.
            return static_cast<int>(reply.answer);
        }
        // Checked after the poll, so an answer already given goes before a condition that has
        // cleared.
        if (watch && ConditionCleared(job, code)) {
            message.kind = kAlertWithdraw;
            // The question is dropped only once the server has confirmed the withdrawal; otherwise
            // the loop goes on and may still pick up an answer.
            if (Exchange(session, message, &reply)) {
                RtjvCloseSession(session);
                job->unanswered = 0;
                return kAnswerRetry;
            }
        }
        // Measured from the first unanswered question, not from this one, so a retried step gets
        // just the time that is left.
        if (GetTickCount() - job->unansweredSince >= kPmAlertAnswerLimitMs) {
            message.kind = kAlertWithdraw;
            // The result does not matter here, as the session is closed either way.
            Exchange(session, message, &reply);
            RtjvCloseSession(session);
            // The limit has already passed, so NoAnswer resets the job's counters and returns
            // kAnswerDeleted.
            return NoAnswer(job, messageType, false);
        }
        Sleep(kPollPauseMs);
    }
}

// Clears the status Report set and carries out a deletion. Without a printer handle there is no
// job to delete, and the answer still goes back to the engine.
BOOL PmEndAlert(MonitorPort* port, int answer)
{
    PmSetPortStatus(port, 0, kSeverityInformation);
    if (answer == kAnswerDeleted && port->printer != nullptr) DeleteJob(port);
    return TRUE;
}

PmErrorProcedure& PmUserAlerts()
{
    // Built on the first call and kept until the process ends, so a pointer to it, such as the one
    // AlertRig puts into PmEngine().errors, stays valid.
    static UserAlerts alerts;
    return alerts;
}
