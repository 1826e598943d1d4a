// An INI file as a user or another program left it, read through the private-profile functions
// with buffers of every size around what the answer needs (the lists cut at any point), then
// changed by one write that must leave every other line as it was, its line break included.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qvplat/sysroot.h"

namespace {

constexpr char16_t kFile[] = u"C:\\Windows\\fuzz.ini";
constexpr char16_t kOwnSection[] = u"QV Fuzz";
// Sections and keys whose answers are read at every size; more would only repeat the same code.
constexpr size_t kItems = 4;

std::vector<std::u16string> Split(const std::vector<WCHAR>& list, DWORD length)
{
    std::vector<std::u16string> items;
    for (DWORD at = 0; at < length;) {
        std::u16string item(list.data() + at);
        if (item.empty()) break;
        at += static_cast<DWORD>(item.size()) + 1;
        items.push_back(std::move(item));
    }
    return items;
}

// Sizes around `needed`, plus the smallest ones.
std::vector<DWORD> Sizes(DWORD needed)
{
    std::vector<DWORD> sizes = {1, 2, 3};
    for (DWORD size = needed > 2 ? needed - 2 : 1; size <= needed + 2; ++size)
        sizes.push_back(size);
    return sizes;
}

// Calls `get(buffer, size)` for each size; the answer always fits the buffer it was given.
template <typename Get>
void AtEverySize(DWORD needed, const Get& get)
{
    for (DWORD size : Sizes(needed)) {
        std::vector<WCHAR> buffer(size, u'\xA5A5');
        const DWORD length = get(buffer.data(), size);
        QV_FUZZ_EXPECT(length < size);
        QV_FUZZ_EXPECT(buffer[length] == 0);
    }
}

constexpr DWORD kLarge = 1 << 16;

std::vector<std::u16string> List(DWORD (*get)(LPCWSTR, WCHAR*, DWORD), LPCWSTR section, DWORD* needed)
{
    std::vector<WCHAR> buffer(kLarge);
    *needed = get(section, buffer.data(), kLarge) + 1;
    return Split(buffer, *needed);
}

DWORD SectionNames(LPCWSTR, WCHAR* out, DWORD size)
{
    return GetPrivateProfileSectionNamesW(out, size, kFile);
}
DWORD Section(LPCWSTR section, WCHAR* out, DWORD size)
{
    return GetPrivateProfileSectionW(section, out, size, kFile);
}
DWORD Keys(LPCWSTR section, WCHAR* out, DWORD size)
{
    return GetPrivateProfileStringW(section, nullptr, u"", out, size, kFile);
}

bool SameName(const std::u16string& a, const std::u16string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
               return upper(x) == upper(y);
           });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    CreateDirectoryW(u"C:\\Windows", nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QV_FUZZ_EXPECT(qvfuzz::WriteWinFile(kFile, data, size));

    DWORD needed = 0;
    const std::vector<std::u16string> sections = List(SectionNames, nullptr, &needed);
    AtEverySize(needed, [](WCHAR* out, DWORD size) { return SectionNames(nullptr, out, size); });
    bool ownSection = false;
    for (size_t s = 0; s < sections.size(); ++s) {
        const std::u16string& section = sections[s];
        ownSection = ownSection || SameName(section, kOwnSection);
        if (s >= kItems) continue;
        List(Section, section.c_str(), &needed);
        AtEverySize(needed, [&](WCHAR* out, DWORD size) { return Section(section.c_str(), out, size); });
        const std::vector<std::u16string> keys = List(Keys, section.c_str(), &needed);
        AtEverySize(needed, [&](WCHAR* out, DWORD size) { return Keys(section.c_str(), out, size); });
        for (size_t k = 0; k < keys.size() && k < kItems; ++k) {
            std::vector<WCHAR> value(kLarge);
            needed = GetPrivateProfileStringW(section.c_str(), keys[k].c_str(), u"", value.data(), kLarge, kFile) + 1;
            AtEverySize(needed, [&](WCHAR* out, DWORD size) {
                return GetPrivateProfileStringW(section.c_str(), keys[k].c_str(), u"", out, size, kFile);
            });
            GetPrivateProfileIntW(section.c_str(), keys[k].c_str(), -1, kFile);
        }
    }
    // The "A" forms share the code; one call each with a small buffer.
    char narrow[8];
    QV_FUZZ_EXPECT(GetPrivateProfileSectionNamesA(narrow, sizeof(narrow), "C:\\Windows\\fuzz.ini") < sizeof(narrow));
    QV_FUZZ_EXPECT(GetPrivateProfileStringA(nullptr, nullptr, "", narrow, sizeof(narrow), "C:\\Windows\\fuzz.ini") <
                   sizeof(narrow));

    // A write into a section of its own changes no byte of the lines before it, their line
    // breaks included (a last line without one gets one). A UTF-16 file keeps its whole
    // characters; an odd last byte is not one.
    if (!WritePrivateProfileStringW(kOwnSection, u"Key", u"Value", kFile) || ownSection) return 0;
    const bool utf16 = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
    const size_t kept = utf16 ? size & ~size_t(1) : size;
    std::ifstream file(qvplat::HostPath(kFile), std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    QV_FUZZ_EXPECT(now.size() >= kept && std::memcmp(now.data(), data, kept) == 0);
    return 0;
}
