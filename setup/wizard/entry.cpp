// The wizard library's entry: binds the setup-support library and loads the setup information
// for one call of the setup host.
#include <memory>

#include "install.h"
#include "paths.h"
#include "setupinfo.h"
#include "support.h"
#include "winuser.h"

namespace {

constexpr UINT kSupportFailedString = 203;
constexpr UINT kInformationFailedString = 204;

void ShowFailure(HWND parent, const std::u16string& caption, UINT id)
{
    MessageBeep(0xFFFFFFFF);
    MessageBoxW(parent, LoadText(id).c_str(), caption.c_str(), MB_ICONERROR);
}

}  // namespace

extern "C" DLLEXPORT int SetupWizardProc(HWND parent, int mode)
{
    if (parent == nullptr || !IsWindow(parent)) return 0;
    WCHAR caption[1024] = {};
    GetWindowTextW(parent, caption, 1024);
    SupportLibrary support;
    if (!BindSupportLibrary(&support, ThisModule(), nullptr, nullptr)) {
        ShowFailure(parent, caption, kSupportFailedString);
        return 0;
    }
    int result = 0;
    {
        std::u16string fileName = SetupFileName();
        auto information = std::make_unique<SetupInformation>(ThisModule());
        if (information->Load(support.GetOsCode(), fileName.c_str()) != 1) {
            ShowFailure(parent, caption, kInformationFailedString);
        } else {
            // The install and uninstall wizards run here (mode above 0: install).
            (void)mode;
        }
        information->Release();
    }
    UnbindSupportLibrary(&support);
    return result;
}
