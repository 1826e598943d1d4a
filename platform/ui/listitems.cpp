// The items list boxes and combo boxes keep, and the LB_ messages both answer (a combo box's CB_
// messages are turned into them), the folder listing included.
#include <algorithm>

#include "controls.h"
#include "qvutf16.h"

namespace qvui {

namespace {

// Keeps the items of a list box or combo box in one ListState and answers the LB_ messages on it.
// ListMessage is the way in: it hands additions to Insert, which also keeps the current index on
// the same item, searches to FindItem and folder listings to ListDirectory, whose rows go through
// Insert too. Failures come back as a negative result, and a message outside the set is reported
// through the handled flag. Nothing here repaints or notifies a parent.
bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix)
{
    return text.size() >= prefix.size() && qv::EqualsNoCase(std::u16string_view(text).substr(0, prefix.size()), prefix);
}

// An item added by LB_ADDSTRING or LB_INSERTSTRING: a text, or the data of a list without strings.
ListItem NewItem(const ListState& state, LPARAM added)
{
    if (!state.strings) return ListItem{u"", added};
    const auto text = reinterpret_cast<LPCWSTR>(added);
    return ListItem{text != nullptr ? text : u"", 0};
}

// Returns the place the item got. Outside a sorted insert a negative index appends and one past
// the end fails: with three items, -1 gives 3 and 5 gives -1.
int Insert(ListState& state, int index, ListItem item, bool sorted)
{
    // A list without strings has nothing to sort by.
    if (sorted && state.strings) {
        index = 0;
        // Passing over equal texts too puts a duplicate after those already there.
        while (index < static_cast<int>(state.items.size()) && lstrcmpiW(state.items[index].text.c_str(), item.text.c_str()) <= 0)
            ++index;
    } else if (index < 0 || index > static_cast<int>(state.items.size())) {
        if (index >= 0) return -1;
        index = static_cast<int>(state.items.size());
    }
    state.items.insert(state.items.begin() + index, std::move(item));
    // An insertion at or before the current item pushes it down one: with item 1 current,
    // inserting at 1 makes it 2. No selection (-1) stays -1, as index cannot be negative here.
    if (state.current >= index) ++state.current;
    return index;
}

// LB_DIR: the rows of a folder listing through the file layer (FindFirstFileW, the drives).
LRESULT ListDirectory(ListState& state, UINT kinds, LPCWSTR pattern, bool sorted)
{
    int last = LB_ERR;
    DWORD error = ERROR_FILE_NOT_FOUND;
    // DDL_EXCLUSIVE with nothing but DDL_DRIVES asks for drives alone, so the file search is
    // skipped.
    if (pattern != nullptr && ((kinds & DDL_EXCLUSIVE) == 0 || (kinds & ~(DDL_EXCLUSIVE | DDL_DRIVES)) != 0)) {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(pattern, &found);
        if (find == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            // Finding no file is not final, since drives may still be added below; another error
            // ends the listing.
            if (error != ERROR_FILE_NOT_FOUND) {
                SetLastError(error);
                return LB_ERR;
            }
        } else {
            do {
                const std::u16string name = reinterpret_cast<const char16_t*>(found.cFileName);
                const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                // The folder itself (".") is left out but ".." is listed. The continue still runs
                // FindNextFileW in the loop's condition, so a skipped entry cannot stall the loop.
                if (folder ? (kinds & DDL_DIRECTORY) == 0 || name == u"." : (kinds & DDL_EXCLUSIVE) != 0) continue;
                const std::u16string row = folder ? u"[" + name + u"]" : name;
                last = Insert(state, -1, ListItem{row}, sorted);
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
    }
    if (kinds & DDL_DRIVES) {
        const DWORD drives = GetLogicalDrives();
        for (int letter = 0; letter < 26; ++letter) {
            // Bit 0 stands for a, so bit 2 gives the row [-c-].
            if ((drives & (1u << letter)) == 0) continue;
            const char16_t row[] = {u'[', u'-', char16_t(u'a' + letter), u'-', u']', 0};
            last = Insert(state, -1, ListItem{row}, sorted);
        }
    }
    // Set last, so that calls made while adding rows cannot overwrite it.
    SetLastError(last == LB_ERR ? error : ERROR_SUCCESS);
    return last;
}

}  // namespace

// Searches from the item after `start` to the end, then from the top; -1 starts at the top.
int FindItem(const ListState& state, WPARAM start, LPARAM key, bool exact)
{
    const auto text = reinterpret_cast<LPCWSTR>(key);
    if (state.strings && text == nullptr) return -1;
    const int count = static_cast<int>(state.items.size());
    // A start at the last item gives first == count, which the modulo below wraps to 0.
    const int first = static_cast<int>(start) < 0 || static_cast<int>(start) >= count ? 0 : static_cast<int>(start) + 1;
    for (int n = 0; n < count; ++n) {
        // The start item itself comes last: with three items and start 1 the order is 2, 0, 1.
        const ListItem& item = state.items[(first + n) % count];
        const bool match = !state.strings ? item.data == key
                           : exact        ? qv::EqualsNoCase(item.text, text)
                                          : StartsWithNoCase(item.text, text);
        if (match) return (first + n) % count;
    }
    return -1;
}

// The messages list boxes and combo boxes share, by their LB_ numbers; -2 when not one of them.
LRESULT ListMessage(ListState& state, UINT message, WPARAM wParam, LPARAM lParam, bool sorted, bool* handled)
{
    *handled = true;
    const int count = static_cast<int>(state.items.size());
    const int index = static_cast<int>(wParam);
    switch (message) {
    case LB_ADDSTRING: return Insert(state, -1, NewItem(state, lParam), sorted);
    case LB_INSERTSTRING: return Insert(state, index, NewItem(state, lParam), false);
    case LB_DELETESTRING:
        if (index < 0 || index >= count) return LB_ERR;
        state.items.erase(state.items.begin() + index);
        if (state.current == index) state.current = -1;
        else if (state.current > index) --state.current;
        return count - 1;
    case LB_RESETCONTENT:
        state.items.clear();
        state.current = -1;
        return 0;
    case LB_GETCOUNT: return count;
    case LB_GETCURSEL: return state.current;
    case LB_SETCURSEL:
        if (index < 0 || index >= count) {
            state.current = -1;
            return index == -1 ? 0 : LB_ERR;
        }
        state.current = index;
        return index;
    case LB_GETTEXT:
        if (index < 0 || index >= count || lParam == 0) return LB_ERR;
        // The caller's buffer must have room for one character more than LB_GETTEXTLEN answers,
        // for the closing zero.
        std::copy(state.items[index].text.begin(), state.items[index].text.end(), reinterpret_cast<LPWSTR>(lParam));
        reinterpret_cast<LPWSTR>(lParam)[state.items[index].text.size()] = 0;
        return static_cast<LRESULT>(state.items[index].text.size());
    case LB_GETTEXTLEN:
        if (index < 0 || index >= count) return LB_ERR;
        return static_cast<LRESULT>(state.items[index].text.size());
    case LB_FINDSTRING: return FindItem(state, wParam, lParam, false);
    case LB_FINDSTRINGEXACT: return FindItem(state, wParam, lParam, true);
    case LB_SELECTSTRING: {
        int found = FindItem(state, wParam, lParam, false);
        if (found >= 0) state.current = found;
        return found;
    }
    case LB_DIR: return ListDirectory(state, static_cast<UINT>(wParam), reinterpret_cast<LPCWSTR>(lParam), sorted);
    case LB_GETITEMDATA:
        if (index < 0 || index >= count) return LB_ERR;
        return state.items[index].data;
    case LB_SETITEMDATA:
        if (index < 0 || index >= count) return LB_ERR;
        state.items[index].data = lParam;
        return TRUE;
    // The flag tells the caller, because 0 is also a real answer, such as the count of an empty
    // list.
    default: *handled = false; return 0;
    }
}

}  // namespace qvui
