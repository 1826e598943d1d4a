// For tests of property sheets: a sheet (a wizard with PSH_WIZARD) of the two test pages, each
// page's lParam its number, run modally on a thread of its own while `user` drives it.
#pragma once

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "commctrl.h"
#include "qvui.h"
#include "testdata/resource.h"
#include "windows.h"

// What PropertySheetW answered.
inline INT_PTR RunTestSheet(DLGPROC pageProc, DWORD flags, const std::u16string& caption,
                            const std::function<void(HWND)>& user)
{
    PROPSHEETPAGEW pages[2] = {};
    HPROPSHEETPAGE handles[2];
    for (int i = 0; i < 2; ++i) {
        pages[i].dwSize = sizeof(PROPSHEETPAGEW);
        pages[i].pszTemplate = MAKEINTRESOURCEW(i == 0 ? IDD_PAGE_ONE : IDD_PAGE_TWO);
        pages[i].pfnDlgProc = pageProc;
        pages[i].lParam = i + 1;
        handles[i] = CreatePropertySheetPageW(&pages[i]);
    }
    PROPSHEETHEADERW header = {};
    header.dwSize = sizeof(header);
    header.dwFlags = flags;
    header.pszCaption = caption.c_str();
    header.nPages = 2;
    header.phpage = handles;
    std::promise<INT_PTR> done;
    std::thread ui([&] { done.set_value(PropertySheetW(&header)); });
    HWND sheet = qvui::WaitForWindowTitled(caption);
    if (sheet != nullptr) user(sheet);
    INT_PTR result = done.get_future().get();
    ui.join();
    return result;
}
