// qvui-snapshot MODULE TEMPLATE-ID OUTPUT.png
//
// Shows dialog template TEMPLATE-ID of MODULE (a deliverable such as ZNT25UI.dll) with the
// controls as the template creates them, without the module's dialog procedure, and writes
// its picture. A page template (a child dialog) is shown inside a frame of its own size.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qvui.h"
#include "windows.h"
#include "qvutf16.h"

namespace {

INT_PTR Plain(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: qvui-snapshot MODULE TEMPLATE-ID OUTPUT.png\n");
        return 2;
    }
    HMODULE module = LoadLibraryW(qv::Utf16FromUtf8(argv[1]).c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "qvui-snapshot: cannot load %s (error %u)\n", argv[1], GetLastError());
        return 1;
    }
    const int id = std::atoi(argv[2]);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (id <= 0 || id > 0xFFFF || found == nullptr) {
        std::fprintf(stderr, "qvui-snapshot: %s has no dialog template %s\n", argv[1], argv[2]);
        return 1;
    }
    HWND host = CreateWindowExW(0, u"#32770", u"", WS_POPUP | WS_CAPTION, 0, 0, 800, 700, nullptr, nullptr, nullptr,
                                nullptr);
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(id), host, Plain, 0);
    if (dialog == nullptr) {
        std::fprintf(stderr, "qvui-snapshot: template %s cannot be shown (error %u)\n", argv[2], GetLastError());
        return 1;
    }
    HWND shown = dialog;
    if (GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD) {
        // A page: its frame takes its size and caption.
        RECT r;
        GetClientRect(dialog, &r);
        MoveWindow(host, 0, 0, r.right, r.bottom, FALSE);
        WCHAR caption[256] = {};
        GetWindowTextW(dialog, caption, 256);
        SetWindowTextW(host, caption);
        ShowWindow(dialog, SW_SHOW);
        shown = host;
    }
    ShowWindow(shown, SW_SHOW);
    if (!qvui::Snapshot(shown, argv[3])) {
        std::fprintf(stderr, "qvui-snapshot: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
