// Pictures from files, and the embedded HTML view of a status page. The view here shows one
// local picture file as a page: it navigates to the file, raises document-complete when it has
// loaded it, and takes the style properties of the page's body that matter for the picture
// (margins and background colour).
#pragma once

#include "windows.h"
#include "winuser.h"

// The language runtime's picture loader: a GIF or BMP file as a bitmap; nullptr when the file is
// missing or not a picture. The caller frees it with DeleteObject.
QVAPI HBITMAP QvLoadPictureFile(LPCWSTR path);

#define QV_HTMLVIEW_CLASS u"QvHtmlView"
// lParam: the local file's path (LPCWSTR). The page loads after the call returns; the view then
// sends WM_COMMAND with HVN_DOCUMENTCOMPLETE to its parent.
#define HVM_NAVIGATE (WM_USER + 0x300)
// wParam: the body's style property (LPCWSTR: "border", "overflow", "marginLeft", "marginTop"),
// lParam: its value (LPCWSTR).
#define HVM_SETBODYSTYLE (WM_USER + 0x301)
// lParam: the body's background colour as the page takes a number, 00RRGGBBh.
#define HVM_SETBODYCOLOR (WM_USER + 0x302)
// Returns the path of the page loaded (LPCWSTR, owned by the view), nullptr before the first.
#define HVM_GETLOCATION (WM_USER + 0x303)
#define HVM_GETBODYCOLOR (WM_USER + 0x304)
#define HVN_DOCUMENTCOMPLETE 0x0300
