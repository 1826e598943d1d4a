// Reading the launcher's initialisation file: UTF-16LE lines, sections for titles, licences and
// processes, command lines completed with the launcher's folder.
#include "launcherini.h"

#include <vector>
#include "qvutf16.h"

namespace launcher {
namespace {

constexpr char16_t kUninstallRoot[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char16_t kUninstallRoot64[] = u"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char16_t kProcessPrefix[] = u"[Process-";
constexpr DWORD kUninstallBufferBytes = 520;

bool StartsWith(const std::u16string& text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The whole file as UTF-16 units; a last odd byte is no unit. False when it cannot be opened,
// read or closed.
bool ReadUnits(const std::u16string& path, std::vector<char16_t>& units)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::vector<BYTE> bytes;
    BYTE chunk[4096];
    DWORD got = 0;
    bool readOk = true;
    while ((readOk = ReadFile(file, chunk, sizeof(chunk), &got, nullptr) != FALSE) && got > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    if (!CloseHandle(file) || !readOk) return false;
    units.resize(bytes.size() / 2);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return true;
}

// Lines end at a line feed (a carriage return before it is dropped) or after 256 characters; a
// last line without its line feed is not a line.
std::vector<std::u16string> SplitLines(const std::vector<char16_t>& units)
{
    std::vector<std::u16string> lines;
    std::u16string line;
    for (char16_t c : units) {
        if (c == u'\n') {
            if (!line.empty() && line.back() == u'\r') line.pop_back();
            lines.push_back(line);
            line.clear();
            continue;
        }
        if (line.size() == kLineCharacters) {
            lines.push_back(line);
            line.clear();
        }
        line.push_back(c);
    }
    return lines;
}

std::u16string TrimBlanks(const std::u16string& text)
{
    const size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos) return {};
    return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

// The process a "[Process-" header selects, or -1 for one whose lines are ignored.
int ProcessOfHeader(const std::u16string& line)
{
    const size_t start = std::char_traits<char16_t>::length(kProcessPrefix);
    long number = 0;
    size_t at = start;
    while (at < line.size() && IsDigit(line[at]) && number < 1000) number = number * 10 + (line[at++] - u'0');
    if (number >= 1 && number < kProcessCount) return static_cast<int>(number);
    if (number == 0 && at > start) return 0;
    return -1;
}

// The end of an unquoted program path: just after the first ".exe" that a blank or the end
// follows, so that a folder with blanks stays in the path; else the first blank (or the end).
size_t ProgramPathEnd(const std::u16string& line)
{
    for (size_t at = 0; at + 4 <= line.size(); ++at) {
        const size_t end = at + 4;
        if (qv::EqualsNoCase(std::u16string_view(line).substr(at, 4), u".exe") && (end == line.size() || line[end] == u' '))
            return end;
    }
    const size_t blank = line.find(u' ');
    return blank == std::u16string::npos ? line.size() : blank;
}

// Whether the last name of a path has an extension.
bool HasExtension(const std::u16string& path)
{
    const size_t name = path.find_last_of(u"\\:");
    return path.find(u'.', name == std::u16string::npos ? 0 : name + 1) != std::u16string::npos;
}

// The end of the program path of an unquoted command line this program was started with, as
// the system found the program to start it: the first run of words, from the first word on,
// that names an existing file once ".exe" is added to a name without extension (a file "C:\Disk"
// is no program of "C:\Disk v1.2\setup": the system looks for "C:\Disk.exe"); else as
// ProgramPathEnd finds it.
size_t StartedProgramEnd(const std::u16string& line)
{
    for (size_t end = line.find(u' ');; end = line.find(u' ', end + 1)) {
        if (end == std::u16string::npos) end = line.size();
        const std::u16string words = line.substr(0, end);
        const std::u16string file = HasExtension(words) ? words : words + u".exe";
        const DWORD attributes = GetFileAttributesW(file.c_str());
        if (!words.empty() && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return end;
        if (end == line.size()) return ProgramPathEnd(line);
    }
}

// A command line taken as it stands (a registry command, a line the file marks with a
// backslash) with its program path quoted when it holds a blank: unquoted, Windows would start
// whatever program the path's first word names.
std::u16string QuoteProgramPath(const std::u16string& line)
{
    if (line.empty() || line.front() == u'"') return line;
    const size_t end = ProgramPathEnd(line);
    const std::u16string program = line.substr(0, end);
    if (program.find(u' ') == std::u16string::npos) return line;
    return u"\"" + program + u"\"" + line.substr(end);
}

// A command line as the file gives it, made to run from the launcher's folder.
std::u16string Complete(const std::u16string& folder, const std::u16string& line)
{
    if (line.front() == u'\\') return QuoteProgramPath(line.substr(1));
    if (line.front() == u'"') {
        const std::u16string rest = line.substr(1);
        if (rest.find(u'"') != std::u16string::npos) return u"\"" + folder + u"\\" + rest;
        return u"\"" + folder + u"\\" + rest + u"\"";
    }
    const size_t blank = line.find(u' ');
    if (blank == std::u16string::npos) return u"\"" + folder + u"\\" + line + u"\"";
    return u"\"" + folder + u"\\" + line.substr(0, blank) + u"\" " + line.substr(blank + 1);
}

// A REG_EXPAND_SZ command with its environment variables put in; empty when that fails.
std::u16string Expanded(const std::u16string& text)
{
    const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::vector<WCHAR> expanded(size);
    if (ExpandEnvironmentStringsW(text.c_str(), expanded.data(), size) == 0) return {};
    return expanded.data();
}

std::u16string* UninstallKeySlot(LauncherIni& ini, int process, int language)
{
    return const_cast<std::u16string*>(UninstallKeyOf(ini, process, language));
}

}  // namespace

int BuildIniPath(LauncherIni& ini, LPCWSTR commandLine)
{
    const std::u16string line = commandLine != nullptr ? commandLine : u"";
    std::u16string path;
    if (!line.empty() && line.front() == u'"' && line.find(u'"', 1) != std::u16string::npos) {
        path = line.substr(1, line.find(u'"', 1) - 1);
    } else if (!line.empty() && line.front() == u'"') {
        path = line.substr(1, line.find(u' ', 1) - 1);
    } else {
        // Started without quotes, the program's folder may still hold blanks: the program is the
        // first run of words that names a program file, as the system found it to start it.
        path = line.substr(0, StartedProgramEnd(line));
    }
    // The extension goes; a dot in a folder's name is no extension.
    const size_t backslash = path.find_last_of(u'\\');
    const size_t dot = path.find_last_of(u'.');
    if (dot != std::u16string::npos && (backslash == std::u16string::npos || dot > backslash)) path.resize(dot);
    if (backslash == std::u16string::npos) {
        WCHAR current[MAX_PATH + 1] = {};
        const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, current);
        if (length == 0 || length > MAX_PATH) return 0;
        ini.programFolder = current;
        ini.programName = path;
    } else {
        ini.programFolder = path.substr(0, backslash);
        ini.programName = path.substr(backslash + 1);
    }
    if (ini.programName.empty()) return 0;
    ini.iniPath = ini.programFolder + u"\\" + ini.programName + u".ini";
    return 1;
}

int ReadLauncherIni(LauncherIni& ini, bool is64BitWindows)
{
    for (int k = 0; k < kLanguageCount; ++k) {
        ini.title[k].clear();
        ini.titleFont[k].clear();
        ini.licencePath[k].clear();
        ini.uninstallKey6[k].clear();
        ini.uninstallKey8[k].clear();
        ini.uninstallKey18[k].clear();
    }
    for (auto& slots : ini.processTable)
        for (auto& slot : slots) slot.clear();

    std::vector<char16_t> units;
    if (!ReadUnits(ini.iniPath, units)) return 0;

    enum class Section { None, Title, Licence, Process };
    Section section = Section::None;
    int language = 0;
    int process = -1;
    int linesTaken = 0;
    for (const std::u16string& line : SplitLines(units)) {
        if (line.empty() || line.front() == u';') continue;
        static const char16_t* const kTitles[] = {u"[Title-E]", u"[Title-J]", u"[Title-C]"};
        static const char16_t* const kLicences[] = {u"[License-E]", u"[License-J]", u"[License-C]"};
        bool header = false;
        for (int k = 0; k < kLanguageCount; ++k) {
            if (line == kTitles[k] || line == kLicences[k]) {
                section = line == kTitles[k] ? Section::Title : Section::Licence;
                language = k;
                header = true;
            }
        }
        if (!header && StartsWith(line, kProcessPrefix)) {
            section = Section::Process;
            process = ProcessOfHeader(line);
            if (process >= 0)
                for (auto& slot : ini.processTable[process]) slot.clear();
            header = true;
        } else if (!header && line.front() == u'[' && line.back() == u']') {
            // Another section: its lines belong to nobody.
            section = Section::None;
            header = true;
        }
        if (header) {
            linesTaken = 0;
            continue;
        }
        switch (section) {
        case Section::Title:
            if (linesTaken == 0) ini.title[language] = line;
            if (linesTaken == 1) ini.titleFont[language] = line;
            break;
        case Section::Licence:
            if (linesTaken == 0) ini.licencePath[language] = ini.programFolder + u"\\" + line;
            break;
        case Section::Process:
            if (process >= 0 && linesTaken < kLanguageCount) ini.processTable[process][linesTaken] = TrimBlanks(line);
            break;
        case Section::None: break;
        }
        ++linesTaken;
    }

    for (int n = 0; n < kProcessCount; ++n) {
        for (int k = 0; k < kLanguageCount; ++k) {
            std::u16string& slot = ini.processTable[n][k];
            if (slot.empty()) continue;
            if (std::u16string* key = UninstallKeySlot(ini, n, k)) {
                *key = slot;
                LookupUninstallString(*key, slot, is64BitWindows);
            } else {
                slot = Complete(ini.programFolder, slot);
            }
        }
    }
    return 1;
}

int LookupUninstallString(const std::u16string& key, std::u16string& slot, bool is64BitWindows)
{
    if (key.empty()) return 0;
    const std::u16string subkey = (is64BitWindows ? kUninstallRoot64 : kUninstallRoot) + key;
    HKEY handle = nullptr;
    int found = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS) {
        BYTE buffer[kUninstallBufferBytes] = {};
        DWORD type = 0;
        DWORD size = sizeof(buffer);
        // Only text is a command; a value stored without its terminator ends where its data ends.
        if (RegQueryValueExW(handle, u"UninstallString", nullptr, &type, buffer, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            std::u16string value;
            for (DWORD i = 0; i + 1 < size; i += 2) {
                const char16_t c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
                if (c == 0) break;
                value.push_back(c);
            }
            if (type == REG_EXPAND_SZ) value = Expanded(value);
            slot = QuoteProgramPath(value);
            found = 1;
        }
        RegCloseKey(handle);
    }
    if (!found) slot.clear();
    return found;
}

int RefreshUninstallCommand(LauncherIni& ini, int process, int language, bool is64BitWindows)
{
    const std::u16string* key = UninstallKeyOf(ini, process, language);
    if (key == nullptr) return 0;
    LookupUninstallString(*key, ini.processTable[process][language], is64BitWindows);
    return HasCommand(ini, process, language);
}

int HasCommand(const LauncherIni& ini, int process, int language)
{
    if (process < 0 || process >= kProcessCount || language < 0 || language >= kLanguageCount) return 0;
    return ini.processTable[process][language].empty() ? 0 : 1;
}

const std::u16string* UninstallKeyOf(const LauncherIni& ini, int process, int language)
{
    if (language < 0 || language >= kLanguageCount) return nullptr;
    switch (process) {
    case 6: return &ini.uninstallKey6[language];
    case 8: return &ini.uninstallKey8[language];
    case 18: return &ini.uninstallKey18[language];
    default: return nullptr;
    }
}

}  // namespace launcher
