// Files for the composition tests, written through the platform into the test's system root.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows.h"

namespace composetest {

// Creates every folder of a Windows path's parent.
inline void MakeParentFolders(const std::u16string& path)
{
    for (size_t at = path.find(u'\\', 3); at != std::u16string::npos; at = path.find(u'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
}

inline void WriteWinFile(const std::u16string& path, const void* bytes, size_t size, ULONGLONG extendTo = 0)
{
    MakeParentFolders(path);
    DeleteFileW(path.c_str());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    if (size > 0) {
        ASSERT_TRUE(WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr));
    }
    if (extendTo > size) {
        // Long files are made sparse: their tail reads as zeros.
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(extendTo);
        ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file));
    }
    CloseHandle(file);
}

inline void WriteWinFile(const std::u16string& path, const std::vector<BYTE>& bytes, ULONGLONG extendTo = 0)
{
    WriteWinFile(path, bytes.data(), bytes.size(), extendTo);
}

inline void WriteWinFile(const std::u16string& path, const std::string& text)
{
    WriteWinFile(path, text.data(), text.size());
}

}  // namespace composetest
