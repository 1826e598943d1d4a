// The IPsec frame of tab 7, "セキュリティの設定": whether the printer's IPsec is on and which
// authentication its last key download set. The operator may switch it off; the kind follows
// the downloads. Its dialogs send key material to a USB printer: a pre-shared key file, a
// PKCS#12 file with its password, or a certification authority's certificate, the last two
// converted by the outside certificate-conversion library ZMC20CE.
#include <algorithm>
#include <memory>
#include <vector>

#include "commctrl.h"
#include "common.h"
#include "error_table.h"
#include "file_choice.h"
#include "main_form.h"
#include "printer_select.h"
#include "res/printer_select.h"
#include "startup.h"
#include "winnls.h"
#include "winuser.h"

namespace PrinterSelect {

void SetIPsecEnabled(int on)
{
    Check(IDC_OPTION7_3 + 0, on == 0);
    Check(IDC_OPTION7_3 + 1, on != 0);
    Enable(IDC_COMMAND7_2, on != 0 && MayChange() && Common::ConnectionKind != Common::kConnectionNet);
}

void ShowIPsecAuthMode()
{
    const INT16 mode = Common::Values.IPsecMode;
    Check(IDC_OPTION7_4 + 0, mode == 1);
    Check(IDC_OPTION7_4 + 1, mode == 2);
}

bool TakeIPsecChoices()
{
    PrinterValues& values = Common::Values;
    values.IPsecEnabled = Checked(IDC_OPTION7_3 + 1) ? 1 : 0;
    values.IPsecMode = Checked(IDC_OPTION7_4 + 0) ? 1 : Checked(IDC_OPTION7_4 + 1) ? 2 : 0;
    if (values.IPsecEnabled == 0 && Common::IPsecShownOn != 0) {
        // The printer may keep its answer for a while: apart from the window.
        const auto result = std::make_shared<INT32>(0);
        const Main::WaitEnd end = Main::WaitApart(u"IP Secモードを設定しています。", [result] {
            *result = GuardedCall([] { return Common::WriteIPsecMode(0); });
        });
        // Cancelled, the page is not written either; IPsec still counts as shown on, so that the
        // next "設定" switches it off again.
        if (end != Main::WaitEnd::Done) return false;
        if (*result != 0) {
            // The printer keeps IPsec on: the page must not say otherwise, and neither may the tab.
            Warn(Error::ActionFailureText(u"IP Secモードの設定に失敗しました。", *result));
            values.IPsecEnabled = 1;
            SetIPsecEnabled(1);
            return false;
        }
        Common::IPsecShownOn = 0;
    }
    if (values.IPsecEnabled == 0) {
        values.IPsecMode = 0;
        ShowIPsecAuthMode();
    }
    if (values.IPsecMode == 0) {
        values.IPsecEnabled = 0;
        SetIPsecEnabled(0);
    }
    values.PageIPsecEnabled = values.IPsecEnabled;
    values.PageIPsecMode = values.IPsecMode;
    return true;
}

namespace {

// The read buffer holds 8193 bytes; a key file needs room for its terminating 0.
constexpr size_t kFileRoom = 8193;
// The conversion library's output areas; it is given no capacity, so they are not filled to
// the byte: an output it reports longer than these counts as a failed conversion.
constexpr INT32 kKeyArea = 8190;
constexpr INT32 kPemArea = 8191;
constexpr size_t kAreaRoom = 16384;

struct IPsecState {
    INT16 enabled = 0;
    INT16 mode = 0;
};
IPsecState IPsecStateBeforeDialog;
INT16 IPsecFileKind = 0;
std::u16string IPsecFilePattern;
// The password given with "OK", until the download that asked for it takes it (and wipes it).
std::u16string CertificatePassword;

HWND ipsecForm = nullptr;
HWND subForm = nullptr;
HWND passwordForm = nullptr;
// A download from the chooser waits for the printer.
bool downloading = false;
// The chooser's drive, folder and file lists, while it is open.
std::unique_ptr<FileChoice> choice;
// Dir5 as laid out: 2580 twips.
constexpr int kFolderWidth = 2580 / 15;

// Key material does not outlive its use.
void Wipe(std::vector<BYTE>& bytes)
{
    volatile BYTE* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

void Wipe(std::u16string& text)
{
    volatile char16_t* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

HWND Sub(int id)
{
    return GetDlgItem(subForm, id);
}

// Reads the whole file: false when it cannot be read or is longer than `room`.
bool ReadWhole(const std::u16string& path, std::vector<BYTE>& bytes, size_t room)
{
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes.assign(room + 1, 0);
    DWORD total = 0, read = 0;
    while (total < bytes.size() && ReadFile(file, bytes.data() + total, DWORD(bytes.size() - total), &read, nullptr) &&
           read > 0)
        total += read;
    CloseHandle(file);
    bytes.resize(total);
    return total <= room;
}

INT32 WriteBuffer(const BYTE* bytes, BYTE id, int length)
{
    return GuardedCall([&] { return Common::WriteKeyBuffer(bytes, id, length); });
}

INT32 Failed(const char16_t* action, INT32 code)
{
    Warn(Error::ActionFailureText(action, code));
    return code;
}

// The key material of one download, in the printer's buffers' order, and the IPsec mode it sets
// once they are written (0: the mode is left alone). It is sent apart from the window and owns
// its bytes, which it wipes.
struct KeyDownload {
    struct Buffer {
        BYTE id;
        std::vector<BYTE> bytes;
        const char16_t* failure;
    };
    std::vector<Buffer> buffers;
    INT32 mode = 0;
    // What failed, for the window's thread to tell.
    const char16_t* failure = nullptr;
    INT32 result = 0;

    KeyDownload() = default;
    KeyDownload(const KeyDownload&) = delete;
    KeyDownload& operator=(const KeyDownload&) = delete;
    ~KeyDownload()
    {
        for (Buffer& buffer : buffers) Wipe(buffer.bytes);
    }
    // n bytes with their 2-byte big-endian length in front.
    void AddWithLength(BYTE id, const BYTE* data, INT32 n, const char16_t* failed)
    {
        std::vector<BYTE> sent(size_t(n) + 2);
        sent[0] = BYTE(n >> 8);
        sent[1] = BYTE(n);
        if (n > 0) std::copy(data, data + n, sent.begin() + 2);
        buffers.push_back({id, std::move(sent), failed});
    }
    bool Fails(INT32 code, const char16_t* failed)
    {
        if (code == 0) return false;
        result = code;
        failure = failed;
        return true;
    }
    // Apart from the window.
    void Send()
    {
        for (size_t n = 0; n < buffers.size(); ++n) {
            const Buffer& buffer = buffers[n];
            if (Fails(WriteBuffer(buffer.bytes.data(), buffer.id, int(buffer.bytes.size())), buffer.failure)) {
                // A refusal half way through would leave the printer with a public key and no
                // private key or password beside it: the buffers written before are emptied
                // again (a zero length). This is a best effort: a printer that refused one
                // buffer may refuse these too.
                const BYTE empty[2] = {0, 0};
                for (size_t before = 0; before < n; ++before) WriteBuffer(empty, buffers[before].id, 2);
                return;
            }
        }
        if (mode == 0) return;
        // The mode, the clock and the read-back.
        if (Fails(GuardedCall([this] { return Common::WriteIPsecMode(mode); }), u"IP Secモードの設定に失敗しました。"))
            return;
        if (Fails(GuardedCall([] { return Common::SetPrinterClock(); }), u"時刻データの設定に失敗しました。")) return;
        Fails(GuardedCall([] { return Common::ReadIPsecMode(); }), u"IP Secモードの取得に失敗しました。");
    }
};

// Sends the download apart from the window, under the wait's sign. Cancel stops it before its
// first buffer; once begun it is not cut short, since the printer would keep part of the key
// material (or material without the mode that uses it): the Cancel is then refused with a word
// why. Not sent: 1, nothing told.
INT32 Send(std::unique_ptr<KeyDownload> download)
{
    const std::shared_ptr<KeyDownload> held(std::move(download));
    const auto begun = std::make_shared<bool>(false);
    const Main::WaitEnd end = Main::WaitApart(u"IP Secの鍵データをダウンロードしています。", [held, begun] {
        const Common::UncutStep transfer(u"鍵データの転送中は中止できません。転送が終わるまでお待ちください。");
        if (!transfer.Begun()) return;
        *begun = true;
        held->Send();
    });
    if (end != Main::WaitEnd::Done || !*begun) return 1;
    return held->failure != nullptr ? Failed(held->failure, held->result) : 0;
}

FARPROC ConversionFunction(const char* name)
{
    static HMODULE module = LoadLibraryW(u"ZMC20CE.dll");
    return module != nullptr ? GetProcAddress(module, name) : nullptr;
}

INT_PTR CALLBACK PasswordProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        passwordForm = window;
        SendMessageW(GetDlgItem(window, IDC_PWD_TEXT1), EM_LIMITTEXT, 255, 0);
        SendMessageW(GetDlgItem(window, IDC_PWD_TEXT1), EM_SETPASSWORDCHAR, u'*', 0);
        SetText(GetDlgItem(window, IDC_PWD_TEXT1), u"");
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    if (LOWORD(wParam) == IDC_PWD_COMMAND1 || LOWORD(wParam) == IDOK) {
        Wipe(CertificatePassword);
        HWND box = GetDlgItem(window, IDC_PWD_TEXT1);
        CertificatePassword = Text(box);
        SetText(box, u"");
        EndDialog(window, IDOK);
        return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(window, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

INT32 DownloadPreSharedKey(std::vector<BYTE>& bytes)
{
    auto download = std::make_unique<KeyDownload>();
    bytes.push_back(0);
    download->buffers.push_back({0x80, bytes, u"事前共有キーデータのダウンロードに失敗しました。"});
    download->mode = 1;
    return Send(std::move(download));
}

INT32 DownloadCertificate(std::vector<BYTE>& bytes)
{
    const INT_PTR answer =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_IPSECPWDFORM), subForm, PasswordProc, 0);
    passwordForm = nullptr;
    // The password serves this download only; closing its dialog other than with "OK" cancels.
    std::u16string password = answer == IDOK ? TrimBlanks(CertificatePassword) : std::u16string();
    Wipe(CertificatePassword);
    if (answer != IDOK) return 1;
    if (password.empty()) {
        Warn(u"証明書のパスワードがありません。");
        return 1;
    }
    constexpr char16_t kConversion[] = u"プリンター用の証明書の鍵変換(DLL)に失敗しました。";
    std::vector<BYTE> passwordBytes(256, 0);
    bool coded = password.size() <= 255;
    for (size_t i = 0; coded && i < password.size(); ++i) {
        char byte[4] = {};
        BOOL defaulted = FALSE;
        const WCHAR c = WCHAR(password[i]);
        coded = WideCharToMultiByte(CP_ACP, 0, &c, 1, byte, int(sizeof byte), nullptr, &defaulted) == 1 && !defaulted;
        passwordBytes[i] = BYTE(byte[0]);
    }
    const INT32 passwordLength = INT32(password.size()) + 1;
    Wipe(password);
    std::vector<BYTE> publicKey(kAreaRoom, 0), privateKey(kAreaRoom, 0);
    INT32 publicLength = 0, privateLength = 0;
    using Pkcs12 = INT32(WINAPI*)(const BYTE*, INT32, const BYTE*, INT32, BYTE*, INT32*, BYTE*, INT32*);
    auto convert = reinterpret_cast<Pkcs12>(ConversionFunction("QVIKE_Pkcs12"));
    const bool converted =
        coded && convert != nullptr &&
        convert(bytes.data(), INT32(bytes.size()), passwordBytes.data(), passwordLength, publicKey.data(),
                &publicLength, privateKey.data(), &privateLength) == 0 &&
        publicLength >= 0 && publicLength <= kKeyArea && privateLength >= 0 && privateLength <= kKeyArea;
    auto download = std::make_unique<KeyDownload>();
    if (converted) {
        download->AddWithLength(0x81, publicKey.data(), publicLength, u"公開鍵データのダウンロードに失敗しました。");
        download->AddWithLength(0x82, privateKey.data(), privateLength, u"秘密鍵データのダウンロードに失敗しました。");
        download->buffers.push_back({0x83, std::vector<BYTE>(passwordBytes.begin(), passwordBytes.begin() + passwordLength),
                                     u"パスワードのダウンロードに失敗しました。"});
        download->mode = 2;
    }
    Wipe(publicKey);
    Wipe(privateKey);
    Wipe(passwordBytes);
    if (!converted) return Failed(kConversion, ResultBadArgument);
    return Send(std::move(download));
}

INT32 DownloadAuthorityCertificate(const std::vector<BYTE>& bytes)
{
    std::vector<BYTE> pem(kAreaRoom, 0);
    INT32 pemLength = 0;
    using DerToPem = INT32(WINAPI*)(const BYTE*, INT32, BYTE*, INT32*);
    auto convert = reinterpret_cast<DerToPem>(ConversionFunction("QVIKE_DerToPem"));
    if (convert == nullptr || bytes.empty() || convert(bytes.data(), INT32(bytes.size()), pem.data(), &pemLength) != 0 ||
        pemLength < 0 || pemLength > kPemArea)
        return Failed(u"証明機関の証明書のデータ変換(DLL)に失敗しました。", ResultBadArgument);
    auto download = std::make_unique<KeyDownload>();
    download->AddWithLength(0x84, pem.data(), pemLength, u"証明書データのダウンロードに失敗しました。");
    return Send(std::move(download));
}

// The chooser's "設定": the file is checked, then downloaded.
void SetFromChooser()
{
    // The poll may have lost the printer while the dialogs were open: the download would send
    // nothing and close the chooser as if it had succeeded.
    if (!Main::NeedsPrinter(subForm)) return;
    const std::u16string path = TrimBlanks(Text(Sub(IDC_SUB_TEXT5)));
    if (CheckIPsecFile(path) != 0) return;
    downloading = true;
    const INT32 result = DownloadIPsecFile(path);
    downloading = false;
    if (result == 0) EndDialog(subForm, IDOK);
}

INT_PTR CALLBACK ChooserProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_INITDIALOG:
            subForm = window;
            choice = std::make_unique<FileChoice>(FileChoice::Ids{IDC_SUB_DRIVE5, IDC_SUB_VIEW5, IDC_SUB_DIR5,
                                                                  IDC_SUB_HSCROLL5, IDC_SUB_FILE5, IDC_SUB_TEXT5},
                                                  IPsecFilePattern);
            choice->Open(window, ProgramFolderText(), kFolderWidth);
            // The path box joins folder and file with one backslash, a drive's root too.
            choice->FileClicked();
            return TRUE;
        case WM_DESTROY:
            choice.reset();
            return FALSE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            // The chooser answers while its download waits for the printer, but neither starts
            // another nor closes under it: its Esc and close box end the wait, as the sign's Cancel
            // does (a transfer under way goes on, as there).
            if (downloading && id == IDCANCEL) Main::CancelWait();
            if (downloading && (id == IDC_SUB_CMD5 || id == IDC_SUB_CMD5 + 1 || id == IDCANCEL)) return TRUE;
            if (id == IDC_SUB_CMD5 && code == BN_CLICKED) {
                SetFromChooser();
                return TRUE;
            }
            if ((id == IDC_SUB_CMD5 + 1 && code == BN_CLICKED) || id == IDCANCEL) {
                EndDialog(window, IDCANCEL);
                return TRUE;
            }
            break;
        }
        default:
            break;
    }
    return choice && choice->Message(message, wParam, lParam) ? TRUE : FALSE;
}

void SaveIPsecState()
{
    IPsecStateBeforeDialog = {Common::Values.IPsecEnabled, Common::Values.IPsecMode};
    IPsecFileKind = 0;
}

void SetIPsecFileKind(int kind)
{
    IPsecFileKind = INT16(kind);
    IPsecFilePattern = kind == 0 ? u"*.key" : kind == 1 ? u"*.pfx;*.p12" : u"*.cer";
}

void RefreshIPsecState()
{
    if (Common::Values.IPsecEnabled != IPsecStateBeforeDialog.enabled) SetIPsecEnabled(Common::Values.IPsecEnabled);
    if (Common::Values.IPsecMode != IPsecStateBeforeDialog.mode) ShowIPsecAuthMode();
}

INT_PTR CALLBACK IPsecFormProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
        case WM_INITDIALOG: {
            ipsecForm = window;
            HWND kinds = GetDlgItem(window, IDC_SEC_COMBO1);
            for (const char16_t* row : {u"事前共有キーのファイル", u"プリンタ用の証明書ファイル", u"証明機関の証明書ファイル"})
                SendMessageW(kinds, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
            SendMessageW(kinds, CB_SETCURSEL, 0, 0);
            SaveIPsecState();
            return TRUE;
        }
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED && LOWORD(wParam) != IDCANCEL) return FALSE;
            if (LOWORD(wParam) == IDC_SEC_COMMAND1) {
                if (!Main::NeedsPrinter(window)) return TRUE;
                SetIPsecFileKind(int(SendMessageW(GetDlgItem(window, IDC_SEC_COMBO1), CB_GETCURSEL, 0, 0)));
                DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_IPSECSUBFORM), window, ChooserProc, 0);
                subForm = nullptr;
            }
            if (LOWORD(wParam) == IDC_SEC_COMMAND2 || LOWORD(wParam) == IDCANCEL) {
                RefreshIPsecState();
                EndDialog(window, IDOK);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

int CheckIPsecFile(const std::u16string& path)
{
    const char16_t* problem = nullptr;
    if (path.empty()) {
        problem = u"読み取りファイルが指定されていません。";
    } else {
        HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE || (GetFileAttributesW(reinterpret_cast<LPCWSTR>(path.c_str())) &
                                             FILE_ATTRIBUTE_DIRECTORY) != 0)
            problem = u"指定ファイルがありません。";
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    if (problem == nullptr) return 0;
    Main::ShowBox(subForm != nullptr ? subForm : Main::MainWindow, problem, MB_OK | MB_ICONSTOP);
    return 1;
}

INT32 DownloadIPsecFile(const std::u16string& path)
{
    static const char16_t* const kTooLong[] = {u"事前共有キーデータのダウンロードに失敗しました。",
                                               u"プリンター用の証明書の鍵変換(DLL)に失敗しました。",
                                               u"証明機関の証明書のデータ変換(DLL)に失敗しました。"};
    const int kind = std::clamp<int>(IPsecFileKind, 0, 2);
    std::vector<BYTE> bytes;
    // A key file needs room for its terminating 0 in the 8193-byte buffer.
    if (!ReadWhole(path, bytes, kind == 0 ? kFileRoom - 1 : kFileRoom)) {
        Wipe(bytes);
        return Failed(kTooLong[kind], ResultBadArgument);
    }
    INT32 result = 0;
    if (kind == 0)
        result = DownloadPreSharedKey(bytes);
    else if (kind == 1)
        result = DownloadCertificate(bytes);
    else
        result = DownloadAuthorityCertificate(bytes);
    Wipe(bytes);
    return result;
}

void ChooseIPsecFileKind(int kind)
{
    SetIPsecFileKind(kind);
}

void OpenIPsecForm()
{
    if (Common::ConnectionKind != Common::kConnectionUsb) return;
    if (!Main::NeedsPrinter(Main::MainWindow)) return;
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_IPSECFORM), Main::MainWindow, IPsecFormProc, 0);
    ipsecForm = nullptr;
}

}  // namespace PrinterSelect
