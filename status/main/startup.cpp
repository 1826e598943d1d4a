#include "startup.h"

#include "common.h"
#include "conversions.h"
#include "profile.h"
#include "scan.h"
#include "status_poll.h"
#include "winuser.h"

namespace Main {

INT16 StartMode = kStartNormal;

namespace {

constexpr UINT kSystemFolderRoom = 255;
// The name every copy of the program shares; a second copy finds it taken.
constexpr char16_t kInstanceName[] = u"QV4100StatusTool.Instance";
// What a second copy sets before it ends: the running copy brings its window forward.
constexpr char16_t kShowRequestName[] = u"QV4100StatusTool.ShowRequest";
HANDLE instanceMark = nullptr;
HANDLE showRequest = nullptr;

bool IsNormalFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
}

// -1 with the file's full path in `bound` when the system folder or else the program's folder
// holds it, else 0. Never the current folder, nor a bare name that a search would resolve: a
// library planted where the user happens to start the program must not be loaded.
INT16 FindLibrary(const char* file, std::u16string& bound)
{
    bound.clear();
    for (const std::string& folder : {SystemFolder, ProgramFolder}) {
        if (folder.empty()) continue;
        const std::string path = folder + "\\" + file;
        if (IsNormalFile(path)) {
            bound = Common::FromAnsi(path);
            return -1;
        }
    }
    return 0;
}

bool SameText(const std::u16string& a, const char16_t* b)
{
    const std::u16string other(b);
    if (a.size() != other.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(a[i]) != lower(other[i])) return false;
    }
    return true;
}

bool AnotherCopyRunning()
{
    if (instanceMark != nullptr) return false;
    HANDLE mark = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(kInstanceName));
    const bool taken = GetLastError() == ERROR_ALREADY_EXISTS;
    if (taken) {
        CloseHandle(mark);
        // The running copy may have been put out of sight where no notification area holds its
        // icon: the one way back to it is to start it again.
        if (HANDLE request = OpenEventW(EVENT_MODIFY_STATE, FALSE, reinterpret_cast<LPCWSTR>(kShowRequestName))) {
            SetEvent(request);
            CloseHandle(request);
        }
        return true;
    }
    instanceMark = mark;
    showRequest = CreateEventW(nullptr, FALSE, FALSE, reinterpret_cast<LPCWSTR>(kShowRequestName));
    return false;
}

}  // namespace

void ReleaseInstance()
{
    if (showRequest != nullptr) CloseHandle(showRequest);
    showRequest = nullptr;
    if (instanceMark != nullptr) CloseHandle(instanceMark);
    instanceMark = nullptr;
}

bool ShowRequested()
{
    return showRequest != nullptr && WaitForSingleObject(showRequest, 0) == WAIT_OBJECT_0;
}

int ShowBox(HWND owner, const std::u16string& text, UINT type)
{
    return MessageBoxW(owner, reinterpret_cast<LPCWSTR>(text.c_str()), reinterpret_cast<LPCWSTR>(kBoxCaption), type);
}

std::string SettingsFolder;

bool Startup(const std::u16string& arguments)
{
    char system[kSystemFolderRoom + 1] = {};
    GetSystemDirectoryA(system, kSystemFolderRoom);
    SystemFolder = system;  // cut at the first NUL
    char program[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH + 1);
    const std::string programPath(program, length <= MAX_PATH ? length : 0);
    const size_t slash = programPath.find_last_of('\\');
    ProgramFolder = slash == std::string::npos ? std::string() : programPath.substr(0, slash);
    std::string programName = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    const size_t dot = programName.find_last_of('.');
    if (dot != std::string::npos) programName.resize(dot);
    MonitorIniFile = (SettingsFolder.empty() ? ProgramFolder : SettingsFolder) + "\\" + programName + ".ini";

    PROFILE::ReadUserRights();

    std::u16string usbFile, netFile;
    UsbLibraryPresent = FindLibrary("ZMC25CT.dll", usbFile);
    NetLibraryPresent = FindLibrary("ZMC26CT.dll", netFile);
    Common::SetLibraryFiles(usbFile, netFile);
    if (UsbLibraryPresent == 0 && NetLibraryPresent == 0) {
        ShowBox(nullptr, u"ZMC25CT.dllとZMC26CT.dllが両方見つかりません。処理を終了します。", MB_OK | MB_ICONERROR);
        return false;
    }

    IsAdministrator = IsUserAnAdmin() ? -1 : 0;
    if (IsAdministrator == 0 && PROFILE::UserRights[kUserRightNoStartWarning] == 0) {
        bool anyRight = false;
        for (int item = 0; item < kUserRightsItems; ++item)
            anyRight = anyRight || PROFILE::UserRights[item] != 0;
        const char16_t* question =
            anyRight ? u"プリンター設定情報を更新する権限が制限されています。よろしいですか？"
                     : u"プリンター設定情報を更新する権限はありません。表示のみになりますがよろしいですか？";
        if (ShowBox(nullptr, question, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return false;
    }

    StartMode = SameText(arguments, u"-s")   ? kStartInTray
                : SameText(arguments, u"-i") ? kStartOnSelection
                                             : kStartNormal;
    if (!SameText(arguments, u"-t") && AnotherCopyRunning()) return false;

    Common::NetFailCount = 0;
    Common::NetSequenceNumber = 0;
    Common::ScanInProgress = 0;
    PROFILE::ReadRegisteredAddresses();
    PROFILE::ReadCardType(Common::Values.CardType);
    return true;
}

}  // namespace Main
