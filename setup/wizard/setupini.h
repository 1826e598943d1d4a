// The reader of the setup information file: values of the file beside the wizard library, the
// comma-separated fields of a value, indexed keys and the key lists of file-list sections. Every
// text result points into the reader's own buffers and stays valid until the next read.
#pragma once

#include <vector>

#include "windows.h"

constexpr int kSetupValueChars = 4096;
constexpr int kSetupValueGrowth = 1024;
constexpr int kSetupFieldChars = 256;

class SetupIniReader {
public:
    // The file is `fileName` in the folder of `module`; without a name, the module's base name
    // with "INI" appended. False when the path does not fit.
    BOOL Create(HMODULE module, LPCWSTR fileName);
    LPCWSTR FilePath() const { return path_; }

    // The value of a key, empty when missing; a value that fills the buffer reads as empty, as a
    // cut value would name a wrong file or folder.
    LPCWSTR GetText(LPCWSTR section, LPCWSTR key);
    LPCWSTR GetIndexedText(LPCWSTR section, LPCWSTR keyBase, int index);
    int GetInt(LPCWSTR section, LPCWSTR key, int defaultValue);
    // The key names of a section as a double-NUL list (empty section: an empty list).
    LPCWSTR GetSectionKeys(LPCWSTR section);

    // Field n (from 1; 0 counts as 1) of `value`, empty past the last one.
    LPCWSTR GetField(LPCWSTR value, int n);
    static int FieldCount(LPCWSTR value);

private:
    WCHAR path_[MAX_PATH] = {};
    WCHAR section_[256] = {};
    WCHAR keyBase_[256] = {};
    std::vector<WCHAR> value_ = std::vector<WCHAR>(kSetupValueChars);
    WCHAR field_[kSetupFieldChars] = {};
    WCHAR separator_ = u',';
};
