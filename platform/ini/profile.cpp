// The private-profile functions: INI files read and written with Windows' rules for names,
// blanks, quotes, comments, encodings and the buffer conventions of the string results.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvplat/boundary.h"
#include "qvplat/inifile.h"
#include "qvplat/sysroot.h"
#include "qvplat/text.h"
#include "windows.h"

namespace {

using qvplat::ini::Document;

enum class Encoding { Ansi, Utf16 };

const char kUtf16Bom[] = "\xFF\xFE";

// A bare file name lives in the Windows folder, as on Windows; anything with a folder or drive
// is a path of its own.
std::string ProfileHostPath(LPCWSTR fileName)
{
    std::u16string name = fileName ? fileName : u"win.ini";
    if (name.empty()) return {};
    if (name.find_first_of(u"\\/:") == std::u16string::npos) name = u"C:\\Windows\\" + name;
    return qvplat::HostPath(name);
}

Document DecodeFile(const std::string& bytes, Encoding& encoding)
{
    if (bytes.size() >= 2 && bytes.compare(0, 2, kUtf16Bom) == 0) {
        encoding = Encoding::Utf16;
        std::u16string text((bytes.size() - 2) / 2, u'\0');
        bytes.copy(reinterpret_cast<char*>(text.data()), text.size() * 2, 2);
        return Document::Parse(text);
    }
    encoding = Encoding::Ansi;
    // The code page is looked up once for the file, not once for each of its lines.
    const UINT codePage = GetACP();
    return Document::ParseBytes(bytes, [codePage](std::string_view line) { return qvplat::WideFromCodePage(codePage, line); });
}

std::string EncodeFile(const Document& document, Encoding encoding)
{
    if (encoding == Encoding::Ansi) {
        const UINT codePage = GetACP();
        return document.SerializeBytes([codePage](std::u16string_view line) { return qvplat::CodePageFromWide(codePage, line); });
    }
    std::u16string text = document.Serialize();
    std::string bytes(kUtf16Bom, 2);
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    return bytes;
}

// Documents read before, each with the stamp of the content it was parsed from. A program reads
// the same file key by key (a setup script, the system's settings), and parsing it afresh for
// each key costs more than everything else the call does. Only a file that had settled when read
// is kept: a later change then always shows in its stamp.
struct Parsed {
    qvplat::ini::HostFileStamp stamp;
    std::shared_ptr<const Document> document;
};
std::mutex gParsedLock;
auto& gParsed = *new std::unordered_map<std::string, Parsed>;
constexpr size_t kMostParsed = 32;

// The file's content, or an empty document (with the error set) when it cannot be read.
std::shared_ptr<const Document> Load(LPCWSTR fileName)
{
    std::string path = ProfileHostPath(fileName);
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return std::make_shared<const Document>();
    }
    qvplat::ini::HostFileStamp now;
    if (qvplat::ini::StampHostFile(path, now)) {
        std::lock_guard<std::mutex> hold(gParsedLock);
        auto found = gParsed.find(path);
        if (found != gParsed.end() && found->second.stamp == now) return found->second.document;
    }
    std::string bytes;
    qvplat::ini::HostFileStamp read;
    DWORD error = qvplat::ini::ReadHostFile(path, bytes, &read);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return std::make_shared<const Document>();
    }
    Encoding encoding;
    auto document = std::make_shared<const Document>(DecodeFile(bytes, encoding));
    std::lock_guard<std::mutex> hold(gParsedLock);
    if (read.settled) {
        if (gParsed.size() >= kMostParsed && gParsed.count(path) == 0) gParsed.clear();
        gParsed[path] = {read, document};
    } else {
        gParsed.erase(path);
    }
    return document;
}

BOOL Update(LPCWSTR fileName, const std::function<bool(Document&)>& change)
{
    std::string path = ProfileHostPath(fileName);
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    DWORD error = qvplat::ini::UpdateHostFile(path, [&](std::string& bytes, bool) {
        Encoding encoding;
        Document document = DecodeFile(bytes, encoding);
        if (!change(document)) return false;
        bytes = EncodeFile(document, encoding);
        return true;
    });
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// One pair of matching quotes around a value is not part of it.
std::u16string Unquote(std::u16string value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// ---- results in the caller's character width ----------------------------------------------------

std::u16string Convert(std::u16string text, char16_t) { return text; }
std::string Convert(const std::u16string& text, char) { return qvplat::AnsiFromWide(text); }

std::u16string Cut(const std::u16string& text, size_t max) { return text.substr(0, max); }

// A cut ANSI text ends at a whole character, never between the two bytes of one.
std::string Cut(const std::string& text, size_t max)
{
    const UINT codePage = GetACP();
    std::u16string wide = qvplat::WideFromCodePage(codePage, text);
    std::string out;
    for (size_t i = 0; i < wide.size();) {
        size_t units = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() ? 2 : 1;
        std::string piece = qvplat::CodePageFromWide(codePage, wide.substr(i, units));
        if (out.size() + piece.size() > max) break;
        out += piece;
        i += units;
    }
    return out;
}

// A single value: cut to size-1 characters and terminated; the cut result reports size-1.
template <typename Ch>
DWORD DeliverValue(Ch* out, DWORD size, const std::u16string& value)
{
    std::basic_string<Ch> text = Convert(value, Ch());
    if (text.size() < size) {
        text.copy(out, text.size());
        out[text.size()] = 0;
        return static_cast<DWORD>(text.size());
    }
    std::basic_string<Ch> cut = Cut(text, size - 1);
    cut.resize(size - 1, Ch(0));
    cut.copy(out, cut.size());
    out[size - 1] = 0;
    return size - 1;
}

// A list of NUL-terminated strings ended by a second NUL. When it does not fit, the last string
// that starts in the buffer is cut, the list still ends with two NULs, and the result is size-2.
template <typename Ch>
DWORD DeliverList(Ch* out, DWORD size, const std::vector<std::u16string>& items)
{
    if (size == 1) {
        out[0] = 0;
        return 0;
    }
    size_t at = 0;
    for (const std::u16string& item : items) {
        std::basic_string<Ch> text = Convert(item, Ch());
        if (at + text.size() + 2 > size) {
            // An earlier item may have filled the buffer to its last character: nothing of this
            // one fits, and that item's terminator becomes the list's first closing NUL.
            const size_t room = at < size - 2 ? size - 2 - at : 0;
            std::basic_string<Ch> cut = Cut(text, room);
            cut.resize(room, Ch(0));
            cut.copy(out + at, cut.size());
            out[size - 2] = 0;
            out[size - 1] = 0;
            return size - 2;
        }
        text.copy(out + at, text.size());
        at += text.size();
        out[at++] = 0;
    }
    out[at] = 0;
    if (at == 0 && size > 1) out[1] = 0;
    return static_cast<DWORD>(at);
}

template <typename Ch>
DWORD GetString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, Ch* returned, DWORD size, LPCWSTR fileName)
{
    if (returned == nullptr || size == 0) return 0;
    const std::shared_ptr<const Document> document = Load(fileName);
    if (section == nullptr) return DeliverList(returned, size, document->SectionNames());
    if (key == nullptr) {
        std::vector<std::u16string> keys;
        for (const Document::Entry& entry : document->Entries(section)) keys.push_back(entry.key);
        return DeliverList(returned, size, keys);
    }
    std::optional<std::u16string> value = document->Value(section, key);
    if (value) return DeliverValue(returned, size, Unquote(*value));
    // The default loses its trailing blanks, as Windows trims it.
    std::u16string fallback = defaultValue ? defaultValue : u"";
    fallback.erase(fallback.find_last_not_of(u" \t") + 1);
    return DeliverValue(returned, size, fallback);
}

template <typename Ch>
DWORD GetSection(LPCWSTR section, Ch* returned, DWORD size, LPCWSTR fileName)
{
    if (returned == nullptr || size == 0) return 0;
    if (section == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        returned[0] = 0;
        return 0;
    }
    std::vector<std::u16string> lines;
    for (const Document::Entry& entry : Load(fileName)->Entries(section))
        lines.push_back(entry.value ? entry.key + u"=" + *entry.value : entry.key);
    return DeliverList(returned, size, lines);
}

// Windows reads a leading decimal number (or 0x hex) and gives a negative one back as its UINT.
UINT ParseProfileInt(const std::u16string& text, INT defaultValue)
{
    if (text.empty()) return static_cast<UINT>(defaultValue);
    size_t i = 0;
    bool negative = false;
    if (text[i] == u'-' || text[i] == u'+') negative = text[i++] == u'-';
    UINT value = 0;
    if (text.compare(i, 2, u"0x") == 0 || text.compare(i, 2, u"0X") == 0) {
        for (i += 2; i < text.size(); ++i) {
            char16_t c = text[i];
            int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                        : c >= u'A' && c <= u'F'   ? c - u'A' + 10
                                                                                   : -1;
            if (digit < 0) break;
            value = value * 16 + digit;
        }
    } else {
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i] - u'0');
    }
    return negative ? 0u - value : value;
}

UINT GetInt(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName)
{
    if (section == nullptr || key == nullptr) return static_cast<UINT>(defaultValue);
    std::optional<std::u16string> value = Load(fileName)->Value(section, key);
    return value ? ParseProfileInt(Unquote(*value), defaultValue) : static_cast<UINT>(defaultValue);
}

// Names and values that would break the file's line structure are refused rather than written:
// a line break would let one value add lines of its own, a ']' would end a section name early.
bool WritableName(std::u16string_view name, std::u16string_view forbidden)
{
    return !name.empty() && name.find_first_of(forbidden) == std::u16string_view::npos && name[0] != u'[' &&
           name[0] != u';';
}

BOOL WriteString(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName)
{
    if (section == nullptr && key == nullptr && value == nullptr) return TRUE;  // flushes a cache we do not keep
    std::u16string sectionName(section ? qvplat::ini::Trim(section) : u"");
    std::u16string keyName(key ? qvplat::ini::Trim(key) : u"");
    if (section == nullptr || !WritableName(sectionName, u"]\r\n") || (key != nullptr && !WritableName(keyName, u"=\r\n")) ||
        (value != nullptr && std::u16string_view(value).find_first_of(u"\r\n") != std::u16string_view::npos)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Update(fileName, [&](Document& document) {
        if (key == nullptr) return document.RemoveSection(sectionName);
        if (value == nullptr) return document.RemoveKey(sectionName, keyName);
        document.SetValue(sectionName, keyName, value);
        return true;
    });
}

// What a string function that failed leaves: an empty string, which also ends an empty list.
template <typename Ch>
DWORD NoString(Ch* returned, DWORD size)
{
    if (returned != nullptr && size > 0) returned[0] = 0;
    if (returned != nullptr && size > 1) returned[1] = 0;
    return qvplat::Failed<DWORD>(0);
}

// Converts an ANSI argument; null stays null.
struct AnsiArgument {
    explicit AnsiArgument(LPCSTR text) : present(text != nullptr), wide(text ? qvplat::WideFromAnsi(text) : u"") {}
    LPCWSTR Get() const { return present ? wide.c_str() : nullptr; }
    bool present;
    std::u16string wide;
};

}  // namespace

QVAPI DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned, DWORD size,
                                     LPCWSTR fileName)
try {
    return GetString(section, key, defaultValue, returned, size, fileName);
} catch (...) {
    return NoString(returned, size);
}

QVAPI DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size,
                                     LPCSTR fileName)
try {
    return GetString(AnsiArgument(section).Get(), AnsiArgument(key).Get(), AnsiArgument(defaultValue).Get(), returned,
                     size, AnsiArgument(fileName).Get());
} catch (...) {
    return NoString(returned, size);
}

QVAPI UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName)
try {
    return GetInt(section, key, defaultValue, fileName);
} catch (...) {
    return qvplat::Failed(static_cast<UINT>(defaultValue));
}

QVAPI UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName)
try {
    return GetInt(AnsiArgument(section).Get(), AnsiArgument(key).Get(), defaultValue, AnsiArgument(fileName).Get());
} catch (...) {
    return qvplat::Failed(static_cast<UINT>(defaultValue));
}

QVAPI DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR returned, DWORD size, LPCWSTR fileName)
try {
    return GetSection(section, returned, size, fileName);
} catch (...) {
    return NoString(returned, size);
}

QVAPI DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR returned, DWORD size, LPCSTR fileName)
try {
    return GetSection(AnsiArgument(section).Get(), returned, size, AnsiArgument(fileName).Get());
} catch (...) {
    return NoString(returned, size);
}

QVAPI DWORD GetPrivateProfileSectionNamesW(LPWSTR returned, DWORD size, LPCWSTR fileName)
try {
    return GetString<WCHAR>(nullptr, nullptr, nullptr, returned, size, fileName);
} catch (...) {
    return NoString(returned, size);
}

QVAPI DWORD GetPrivateProfileSectionNamesA(LPSTR returned, DWORD size, LPCSTR fileName)
try {
    return GetString<char>(nullptr, nullptr, nullptr, returned, size, AnsiArgument(fileName).Get());
} catch (...) {
    return NoString(returned, size);
}

QVAPI BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName)
try {
    return WriteString(section, key, value, fileName);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName)
try {
    return WriteString(AnsiArgument(section).Get(), AnsiArgument(key).Get(), AnsiArgument(value).Get(),
                       AnsiArgument(fileName).Get());
} catch (...) {
    return qvplat::Failed(FALSE);
}

// The data is a list of "key=value" strings ended by an empty one; null removes the section.
QVAPI BOOL WritePrivateProfileSectionW(LPCWSTR section, LPCWSTR data, LPCWSTR fileName)
try {
    if (data == nullptr) return WriteString(section, nullptr, nullptr, fileName);
    std::u16string sectionName(section ? qvplat::ini::Trim(section) : u"");
    std::vector<std::u16string> lines;
    for (LPCWSTR p = data; *p != 0; p += qv_wcslen(p) + 1) lines.emplace_back(p);
    bool valid = section != nullptr && WritableName(sectionName, u"]\r\n");
    for (const std::u16string& line : lines) valid = valid && line.find_first_of(u"\r\n") == std::u16string::npos;
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Update(fileName, [&](Document& document) {
        document.ReplaceSection(sectionName, lines);
        return true;
    });
} catch (...) {
    return qvplat::Failed(FALSE);
}
