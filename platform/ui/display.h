// The screen the window system shows its top-level windows on, when it has one (an X display).
// Without one every call here does nothing, and the window system stays a model in memory.
#pragma once

#include <string>
#include <vector>

#include "winuser.h"

namespace qvui {

// True when windows go to a display: DISPLAY names one that could be opened and QV_HEADLESS is
// not set to 1.
bool DisplayActive();
// The display's screen size in pixels; {0, 0} without a display.
SIZE DisplayScreenSize();

// ---- what the window model tells the display (on the window's own thread) ---------------------
void DisplayShow(HWND topLevel, bool shown);
void DisplayDestroyed(HWND topLevel);
void DisplayMoved(HWND topLevel);
void DisplayCaption(HWND topLevel);
void DisplayMinimize(HWND topLevel);
// A top-level window disabled (behind a modal dialog) or enabled again: disabled, it cannot be
// moved by its caption bar either.
void DisplayEnabled(HWND topLevel, bool enabled);
// Marks part of a window (its client coordinates; nullptr: all of it) for repainting.
void Invalidate(HWND window, const RECT* rect = nullptr);
// Paints what is invalid in the calling thread's windows; called when its queue runs dry.
void DisplayIdle();

// The process's windows show the wait pointer (the program set the hourglass) or the arrow.
void DisplayBusyPointer(bool busy);

// ---- input ------------------------------------------------------------------------------------
// The display's events reach a window's thread as this private message, which no procedure sees:
// TakeDisplayInput turns it into the message a user's action makes (false: it makes none).
constexpr UINT kDisplayInput = 0xFFFFFFE1u;
bool TakeDisplayInput(const MSG& raw, MSG* msg);
// The characters of the key just taken, for TranslateMessage.
std::u16string TakeKeyText();

// ---- the built-in controls' answer to the mouse and keyboard (input.cpp) ----------------------
// From DefWindowProcW for a built-in class; false when the message is not input it handles.
bool ControlInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// ---- the notification area ---------------------------------------------------------------------
// An icon of the notification area shown (or changed) in the desktop's tray through the
// freedesktop system-tray protocol; `message` is NIM_ADD, NIM_MODIFY or NIM_DELETE. Clicks on it
// reach `window` as `callback` messages. Without a tray the program says so once on stderr.
void DisplayTrayIcon(DWORD message, HWND window, UINT id, UINT callback, HICON icon, const std::u16string& tip);
// Whether the display has a notification area now (without a display: the model's own, always).
bool DisplayHasTray();
// Where the windows shown on the display (every program's) have their top-left corners; none
// without a display.
std::vector<POINT> DisplayWindowCorners();

// ---- the clipboard (text only) ----------------------------------------------------------------
void SetClipboardText(const std::u16string& text);
std::u16string ClipboardText();

}  // namespace qvui
