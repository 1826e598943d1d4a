/*
 * Reads an INI file through the Windows profile functions and cuts its comma-separated values into
 * fields. Create must succeed first, as it builds the path that the reads pass on. GetText,
 * GetIndexedText and GetSectionKeys share one value buffer, while GetField copies into a buffer of
 * its own and leaves the value it cuts intact.
 */
#include "setupini.h"

#include "paths.h"

namespace {

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }
bool IsQuote(WCHAR c) { return c == u'"' || c == u'\''; }

}  // namespace

BOOL SetupIniReader::Create(HMODULE module, LPCWSTR fileName)
{
    WCHAR folder[MAX_PATH] = {};
    if (ModuleFolder(module, folder, MAX_PATH) == 0) return FALSE;
    if (fileName != nullptr && fileName[0] != 0)
        return StringCchPrintfW(path_, MAX_PATH, u"%s\\%s", folder, fileName) == S_OK;
    WCHAR full[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(module, full, MAX_PATH);
    // GetModuleFileNameW returns the buffer size when it cuts the path, so a length of MAX_PATH is
    // a failure too.
    if (length == 0 || length >= MAX_PATH) return FALSE;
    LPCWSTR base = FileNamePart(full);
    WCHAR name[MAX_PATH] = {};
    lstrcpynW(name, base, MAX_PATH);
    if (LPWSTR dot = qv_wcsrchr(name, u'.')) *dot = 0;
    return StringCchPrintfW(path_, MAX_PATH, u"%s\\%sINI", folder, name) == S_OK;
}

LPCWSTR SetupIniReader::GetText(LPCWSTR section, LPCWSTR key)
{
    lstrcpynW(section_, section != nullptr ? section : u"", 256);
    const DWORD size = static_cast<DWORD>(value_.size());
    DWORD length = GetPrivateProfileStringW(section_, key, u"", value_.data(), size, path_);
    // A cut value comes back as size - 1 characters: with a buffer of 4096, a length of 4095 reads
    // as empty.
    if (length >= size - 1) length = 0;
    value_[length] = 0;
    return value_.data();
}

LPCWSTR SetupIniReader::GetIndexedText(LPCWSTR section, LPCWSTR keyBase, int index)
{
    lstrcpynW(keyBase_, keyBase != nullptr ? keyBase : u"", 256);
    WCHAR key[300] = {};
    qv_swprintf(key, 300, u"%s%d", keyBase_, index);
    return GetText(section, key);
}

int SetupIniReader::GetInt(LPCWSTR section, LPCWSTR key, int defaultValue)
{
    return static_cast<int>(GetPrivateProfileIntW(section, key, defaultValue, path_));
}

LPCWSTR SetupIniReader::GetSectionKeys(LPCWSTR section)
{
    lstrcpynW(section_, section != nullptr ? section : u"", 256);
    for (;;) {
        const DWORD size = static_cast<DWORD>(value_.size());
        DWORD length = GetPrivateProfileStringW(section_, nullptr, u"", value_.data(), size, path_);
        // A full buffer answers size - 2: the list may go on.
        if (length + 2 < size) {
            value_[length] = 0;
            value_[length + 1] = 0;
            return value_.data();
        }
        // The vector may move here, which ends pointers from earlier reads; the larger size stays
        // and also raises the limit in GetText.
        value_.resize(value_.size() + kSetupValueGrowth);
    }
}

int SetupIniReader::FieldCount(LPCWSTR value)
{
    if (value == nullptr || value[0] == 0) return 0;
    int count = 1;
    for (LPCWSTR p = value; *p != 0; ++p) count += *p == u',' ? 1 : 0;
    return count;
}

LPCWSTR SetupIniReader::GetField(LPCWSTR value, int n)
{
    field_[0] = 0;
    if (value == nullptr) return field_;
    if (n <= 0) n = 1;
    LPCWSTR p = value;
    // For the value a, "b c" ,d and n = 2 the loop passes one comma; then the blank and the
    // opening quote are skipped, and the copy loses its trailing blank before its closing quote,
    // which leaves b c. Quotes do not shield a comma inside them.
    for (int i = 1; i < n; ++i) {
        while (*p != 0 && *p != separator_) ++p;
        if (*p == 0) return field_;
        ++p;
    }
    while (IsBlank(*p)) ++p;
    if (IsQuote(*p)) ++p;
    int length = 0;
    while (p[length] != 0 && p[length] != separator_ && length < kSetupFieldChars - 1) {
        field_[length] = p[length];
        ++length;
    }
    while (length > 0 && IsBlank(field_[length - 1])) --length;
    if (length > 0 && IsQuote(field_[length - 1])) --length;
    field_[length] = 0;
    return field_;
}
