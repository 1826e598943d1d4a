// What the setting pages do with their controls again and again: value captions written and read
// back as numbers, option pairs, scroll bars and lists, all on the page's own window.
#pragma once

#include <string>
#include <vector>

#include "commctrl.h"
#include "windows.h"
#include "winuser.h"

namespace PageControls {

inline void SetText(HWND control, const std::u16string& text)
{
    SetWindowTextW(control, reinterpret_cast<LPCWSTR>(text.c_str()));
}

inline std::u16string Text(HWND control)
{
    const int length = GetWindowTextLengthW(control);
    std::u16string text(size_t(length > 0 ? length : 0) + 1, u'\0');
    const int copied = GetWindowTextW(control, reinterpret_cast<LPWSTR>(text.data()), int(text.size()));
    text.resize(size_t(copied > 0 ? copied : 0));
    return text;
}

// The window class a control was made of ("Button", "ComboBox", ...).
inline std::u16string ClassName(HWND control)
{
    char16_t name[32] = {};
    GetClassNameW(control, reinterpret_cast<LPWSTR>(name), 32);
    return name;
}

// Blanks (only) cut from both ends, as the boxes are read.
inline std::u16string TrimBlanks(const std::u16string& text)
{
    const size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos) return {};
    return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

// A number as the captions show it; `blank` puts a blank where a minus sign would stand.
inline std::u16string Number(INT32 value, bool blank = false)
{
    const std::string digits = (blank && value >= 0 ? " " : "") + std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The number at the start of a caption: blanks, a sign and digits; 0 when there is none. The
// captions hold what the page wrote; a longer number is held at 10000, which no field takes, so
// that it is refused when written rather than wrapped into a small, plausible value.
inline INT16 NumberOf(const std::u16string& text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
    INT32 value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        value = value >= 1000 ? 10000 : value * 10 + INT32(text[at] - u'0');
    return INT16(negative ? -value : value);
}

inline bool Checked(HWND button)
{
    return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

inline void Check(HWND button, bool checked)
{
    SendMessageW(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// An option pair whose buttons have the ids `first` and `first + 1`.
inline void Choose(HWND page, int first, int index)
{
    Check(GetDlgItem(page, first), index == 0);
    Check(GetDlgItem(page, first + 1), index == 1);
}

inline void EnablePair(HWND page, int first, bool enabled)
{
    EnableWindow(GetDlgItem(page, first), enabled ? TRUE : FALSE);
    EnableWindow(GetDlgItem(page, first + 1), enabled ? TRUE : FALSE);
}

inline bool Chosen(HWND page, int id)
{
    return Checked(GetDlgItem(page, id));
}

// Scroll bars: a range, a value that a program's setting keeps within it, and no notification
// of the program's own changes.
inline void SetRange(HWND bar, int low, int high)
{
    SendMessageW(bar, SBM_SETRANGE, WPARAM(low), LPARAM(high));
}

inline void SetPosition(HWND bar, int value)
{
    SendMessageW(bar, SBM_SETPOS, WPARAM(value), TRUE);
}

inline int Position(HWND bar)
{
    return int(SendMessageW(bar, SBM_GETPOS, 0, 0));
}

// The user moved a scroll bar (`code`, the first argument of its WM_HSCROLL): the bar takes its
// new value within its range, a step of `small` for an arrow and of `large` for a click on the
// track. True when the value changed: that is the bar's change.
inline bool MoveBar(HWND bar, WPARAM code, int small = 1, int large = 1)
{
    int low = 0, high = 0;
    SendMessageW(bar, SBM_GETRANGE, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
    const int before = Position(bar);
    int value = before;
    switch (LOWORD(code)) {
        case SB_LINELEFT: value -= small; break;
        case SB_LINERIGHT: value += small; break;
        case SB_PAGELEFT: value -= large; break;
        case SB_PAGERIGHT: value += large; break;
        case SB_LEFT: value = low; break;
        case SB_RIGHT: value = high; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: value = short(HIWORD(code)); break;
        default: return false;
    }
    value = value < low ? low : value > high ? high : value;
    if (value == before) return false;
    SetPosition(bar, value);
    return true;
}

inline void FillList(HWND list, const std::vector<const char16_t*>& entries)
{
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const char16_t* entry : entries)
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
}

inline int Selected(HWND list)
{
    return int(SendMessageW(list, CB_GETCURSEL, 0, 0));
}

inline int Entries(HWND list)
{
    return int(SendMessageW(list, CB_GETCOUNT, 0, 0));
}

inline void SelectEntry(HWND list, int index)
{
    SendMessageW(list, CB_SETCURSEL, WPARAM(index), 0);
}

// Row `row`'s text of a list box (LB_GETTEXTLEN, LB_GETTEXT) or a combo box (CB_GETLBTEXTLEN,
// CB_GETLBTEXT); empty when there is none.
inline std::u16string ListText(HWND list, UINT lengthMessage, UINT textMessage, int row)
{
    const LRESULT length = SendMessageW(list, lengthMessage, WPARAM(row), 0);
    if (length < 0) return {};
    std::u16string text(size_t(length) + 1, u'\0');
    SendMessageW(list, textMessage, WPARAM(row), reinterpret_cast<LPARAM>(text.data()));
    text.resize(size_t(length));
    return text;
}

// A combo box's entry `index`'s text; empty when there is none.
inline std::u16string EntryText(HWND list, int index)
{
    return ListText(list, CB_GETLBTEXTLEN, CB_GETLBTEXT, index);
}

// Opens the list on entry `value`; a value the list has no entry for leaves it as it was.
inline void ShowListValue(HWND list, INT16 value)
{
    if (value < 0 || value >= Entries(list)) return;
    EnableWindow(list, TRUE);
    SelectEntry(list, value);
}

// What a page's controls showed when the tab last showed the printer's values: a value the
// controls cannot show is written back as read unless the user changed its control since.
class ShownState {
public:
    void Remember(HWND page, const std::vector<int>& ids);
    // True when the control (or either button of a pair `id`, `id + 1`) differs from what was shown.
    bool Changed(HWND page, int id) const;
    bool PairChanged(HWND page, int first) const { return Changed(page, first) || Changed(page, first + 1); }

private:
    std::vector<std::pair<int, std::u16string>> states_;
};

// A failed write or operation told by its message alone; 0 tells nothing.
void ReportFailure(INT32 result);
// Has the command layer write the tab shown; a failure is told by its message alone. False when
// nothing was written because the wait was cancelled or the printer is no longer the one read.
bool WriteTabSettingsAndReport();

}  // namespace PageControls
