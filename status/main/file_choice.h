// The file choice of the maintenance tab, the command log dialog and the IPsec key chooser: a
// drive list, a folder list that scrolls sideways inside its frame, a file list filtered by
// patterns and the path box that their choice fills.
#pragma once

#include <string>
#include <vector>

#include "windows.h"
#include "winuser.h"

class FileChoice {
public:
    struct Ids {
        int drive;     // the drive list (a drop-down list)
        int viewport;  // where the caption-less frame that holds the folder list lies
        int folder;    // the folder list, made inside that frame
        int scroll;    // the horizontal scroll bar (0 to 10)
        int files;     // the file list
        int path;      // the path box
    };
    // `patterns`: "*.PRF;*.CFG" and so on.
    FileChoice(Ids ids, std::u16string patterns);

    // Makes the folder list inside its frame on `owner` (once per window) with `folderWidth`
    // pixels, or the frame's width when 0, and starts in `folder`: the drive and the folder are
    // chosen, the first file selected, and the path box is the folder, a backslash and that file.
    void Open(HWND owner, const std::u16string& folder, int folderWidth);
    // A message of the owner's controls that belongs to the choice: true when it was handled.
    bool Message(UINT message, WPARAM wParam, LPARAM lParam);

    // What the controls' changes run (the units name them).
    void DriveChanged();
    void DirectoryChanged();
    void FileClicked();
    void ScrollDirectoryList();

    const std::u16string& Folder() const { return folder_; }
    HWND Item(int id) const { return GetDlgItem(owner_, id); }
    // The folder list's left edge and width inside its frame, in pixels.
    RECT FolderPlace() const;

private:
    // Shows `folder` in the folder list; false (the list as it was) when it cannot be listed,
    // with the error in `error`.
    bool ShowFolder(const std::u16string& folder, DWORD& error);
    void FillDrives();
    void FillFiles();
    std::u16string SelectedFile() const;
    void SetPath(const std::u16string& text);

    Ids ids_;
    std::u16string patterns_;
    HWND owner_ = nullptr;
    HWND viewport_ = nullptr;
    int folderWidth_ = 0;  // the folder list's width as laid out
    std::u16string folder_;
    std::vector<std::u16string> folderRows_;  // the folder each row of the folder list stands for
};

// The program folder as a UTF-16 text.
std::u16string ProgramFolderText();
