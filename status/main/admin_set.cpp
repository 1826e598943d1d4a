// The user rights dialog AdminForm ("管理者設定"): which operations users without administrator
// rights may use. Only administrators reach it, so a change governs the next run of such a user.
#include "main_form.h"
#include "profile.h"
#include "res/other.h"
#include "res/resource.h"
#include "tab_units.h"
#include "winuser.h"

namespace Admin_Set {

namespace {

// Items 5 and 6 govern nothing and have no check box.
bool HasBox(int item)
{
    return item != 5 && item != 6;
}

HWND form = nullptr;

INT_PTR CALLBACK FormProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
        case WM_INITDIALOG:
            form = dialog;
            NoOperation();
            LoadRights();
            return TRUE;
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED) return FALSE;
            if (LOWORD(wParam) == IDC_ADMIN_CMD1_0 + 0) {
                SaveRights();
                EndDialog(dialog, IDOK);
            } else if (LOWORD(wParam) == IDC_ADMIN_CMD1_0 + 1 || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
            }
            return TRUE;
        case WM_DESTROY:
            form = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

void NoOperation() {}

void LoadRights()
{
    for (int item = 0; item < kUserRightsItems; ++item)
        if (HasBox(item))
            CheckDlgButton(form, IDC_CHECK1_0 + item, PROFILE::UserRights[item] == 1 ? BST_CHECKED : BST_UNCHECKED);
}

void SaveRights()
{
    for (int item = 0; item < kUserRightsItems; ++item)
        PROFILE::UserRights[item] =
            HasBox(item) && IsDlgButtonChecked(form, IDC_CHECK1_0 + item) == BST_CHECKED ? INT16(1) : INT16(0);
    PROFILE::WriteUserRights();
}

}  // namespace Admin_Set

namespace Other {

void ShowUserRights()
{
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(Main::MainWindow, GWLP_HINSTANCE));
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ADMINFORM), Main::MainWindow, Admin_Set::FormProc, 0);
}

}  // namespace Other
