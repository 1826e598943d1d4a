// Files named by the settings: the checks their names pass and the reads of their bytes.
#include "composition.h"

namespace render {

// Checks a path held in a fixed-size field, keeps a file open for reading as long as its object
// lives, and fills a buffer from an open handle.
bool UsableFilePath(const WCHAR* path, size_t fieldChars)
{
    if (path == nullptr || fieldChars == 0 || path[0] == 0) return false;
    size_t length = 0;
    while (length < fieldChars && path[length] != 0) ++length;
    // No terminator inside the field: a 260-character field holds at most 259 characters of name.
    if (length == fieldChars) return false;
    if (length >= 4 && path[0] == u'\\' && path[1] == u'\\' && (path[2] == u'.' || path[2] == u'?') &&
        path[3] == u'\\')
        return false;
    return true;
}

ReadOnlyFile::ReadOnlyFile(const WCHAR* path)
    : handle_(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
{
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool ReadUpTo(HANDLE file, BYTE* buffer, DWORD size, DWORD* got)
{
    *got = 0;
    // One read may return less than asked, so reading goes on until the buffer is full or a read
    // yields nothing; a short file still succeeds.
    while (*got < size) {
        DWORD chunk = 0;
        if (!ReadFile(file, buffer + *got, size - *got, &chunk, nullptr)) return false;
        if (chunk == 0) break;
        *got += chunk;
    }
    return true;
}

}  // namespace render
