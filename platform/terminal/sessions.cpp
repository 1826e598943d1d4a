// Terminal sessions and the messages sent to them. The sessions are a machine setting; a message
// is not shown to anyone but recorded in the system root with everything the sender chose.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvplat/boundary.h"
#include "qvplat/rootlog.h"
#include "qvplat/settings.h"
#include "qvterminal.h"
#include "windows.h"
#include "wtsapi32.h"
#include "qvutf16.h"

namespace {

// One line for each message: WTSSendMessageW appends it and QvSessionMessages parses it.
constexpr char kMessageLog[] = ".qv/wts-messages.log";
// Session 0 is disconnected (4) and session 1 is active (0).
constexpr char kDefaultSessions[] = "0:4:Services,1:0:Console";
constexpr DWORD kLastState = WTSInit;

struct Session {
    DWORD id;
    WTS_CONNECTSTATE_CLASS state;
    std::u16string name;
};

// Takes plain decimal digits only, so signs, blanks and hexadecimal are refused. Ten digits at
// most keep strtoull far from overflow, and *value is written only on success.
bool ParseNumber(const std::string& text, DWORD* value)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
    if (number > 0xFFFFFFFEull) return false;  // FFFFFFFFh names the current session
    *value = static_cast<DWORD>(number);
    return true;
}

// The sessions of the setting; false for an entry that is not "id:state[:name]".
bool MachineSessions(std::vector<Session>* sessions)
{
    std::string list = qvplat::SystemSetting("Sessions", kDefaultSessions);
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        // Moved past the comma before the entry is looked at, so that skipping a blank entry still
        // advances.
        start = end + 1;
        size_t first = entry.find_first_not_of(' ');
        // Blank entries are skipped: "0:4,,1:0" gives two sessions and an empty setting gives
        // none.
        if (first == std::string::npos) continue;
        // Blanks are trimmed around the entry only; "1 :0" still fails in ParseNumber.
        entry = entry.substr(first, entry.find_last_not_of(' ') - first + 1);
        size_t colon = entry.find(':');
        if (colon == std::string::npos) return false;
        // Only the second colon separates; later ones belong to the name, so "2:0:a:b" is named
        // "a:b".
        size_t nameColon = entry.find(':', colon + 1);
        DWORD id = 0, state = 0;
        // One bad entry fails the whole list. Entries before it are already in *sessions, so
        // callers must not use the list after false.
        if (!ParseNumber(entry.substr(0, colon), &id) ||
            !ParseNumber(entry.substr(colon + 1, nameColon == std::string::npos ? std::string::npos : nameColon - colon - 1),
                         &state) ||
            state > kLastState)
            return false;
        std::u16string name = nameColon == std::string::npos ? u"" : qv::Utf16FromUtf8(entry.substr(nameColon + 1));
        sessions->push_back({id, static_cast<WTS_CONNECTSTATE_CLASS>(state), name});
    }
    return true;
}

// May name a session that is not in the list; WTSSendMessageW checks that afterwards.
DWORD CurrentSession() { return static_cast<DWORD>(qvplat::SystemSettingInt("CurrentSession", 1)); }

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// A counted text of the caller: at most `bytes` / 2 characters, ending early at a NUL.
std::u16string CountedText(LPCWSTR text, DWORD bytes)
{
    // The count is tested before the character is read, so nothing beyond the given length is
    // touched. An odd byte is dropped: 7 bytes allow 3 characters.
    size_t chars = 0;
    while (chars < bytes / sizeof(WCHAR) && text[chars] != 0) ++chars;
    return std::u16string(text, chars);
}

// One field of a log line: the separators of the line and the escape character are escaped.
std::string Escaped(const std::u16string& text)
{
    std::string out;
    // Working on UTF-8 bytes is enough, as the bytes of characters beyond ASCII are all 80h or
    // higher and cannot equal a separator or the backslash.
    for (char c : qv::Utf8FromUtf16(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Undoes Escaped. A lone backslash at the end of the field stays as it is, and text is converted
// to UTF-16 only once all bytes are restored.
std::u16string Unescaped(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        // Takes both characters of the pair at once, so an escaped backslash followed by the
        // letter n does not turn into a line break.
        char next = field[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return qv::Utf16FromUtf8(out);
}

// Splits at tabs and keeps empty fields, so a message without text still gives its seven fields.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = line.find('\t', start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

}  // namespace

QVAPI BOOL WTSEnumerateSessionsW(HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* sessions,
                                 DWORD* count)
try {
    if (server != WTS_CURRENT_SERVER_HANDLE) return Fail(ERROR_INVALID_HANDLE);
    // Once these checks pass, both outputs are cleared, so each later failure leaves the caller
    // with null and 0.
    if (reserved != 0 || version != 1 || sessions == nullptr || count == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *sessions = nullptr;
    *count = 0;
    // A setting other than 0 makes the call fail with that number as its error.
    DWORD injected = static_cast<DWORD>(qvplat::SystemSettingInt("SessionEnumerationError", 0));
    if (injected != 0) return Fail(injected);
    std::vector<Session> list;
    if (!MachineSessions(&list)) return Fail(ERROR_INVALID_DATA);
    // One block for the array and the names, so that one WTSFreeMemory releases it.
    size_t bytes = list.size() * sizeof(WTS_SESSION_INFOW);
    // Each name takes its terminator along: "Services" and "Console" need 9 + 8 characters, 34
    // bytes after the two records.
    for (const Session& session : list) bytes += (session.name.size() + 1) * sizeof(WCHAR);
    // At least one byte is requested, so that null means lack of memory and not an empty list.
    auto* block = static_cast<BYTE*>(std::calloc(1, bytes == 0 ? 1 : bytes));
    if (block == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    auto* infos = reinterpret_cast<PWTS_SESSION_INFOW>(block);
    // The names start right after the last record, and each record points into this area.
    auto* names = reinterpret_cast<WCHAR*>(block + list.size() * sizeof(WTS_SESSION_INFOW));
    for (size_t i = 0; i < list.size(); ++i) {
        infos[i].SessionId = list[i].id;
        infos[i].State = list[i].state;
        infos[i].pWinStationName = names;
        std::memcpy(names, list[i].name.c_str(), (list[i].name.size() + 1) * sizeof(WCHAR));
        names += list[i].name.size() + 1;
    }
    *sessions = infos;
    *count = static_cast<DWORD>(list.size());
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

// Pairs with the calloc in WTSEnumerateSessionsW; null is allowed.
QVAPI VOID WTSFreeMemory(PVOID memory) { std::free(memory); }

QVAPI BOOL WTSSendMessageW(HANDLE server, DWORD sessionId, LPWSTR title, DWORD titleLength, LPWSTR message,
                           DWORD messageLength, DWORD style, DWORD timeout, DWORD* response, BOOL wait)
try {
    if (server != WTS_CURRENT_SERVER_HANDLE) return Fail(ERROR_INVALID_HANDLE);
    if (title == nullptr || message == nullptr || response == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // From here on the real id is used, so the log holds it in place of WTS_CURRENT_SESSION.
    DWORD session = sessionId == WTS_CURRENT_SESSION ? CurrentSession() : sessionId;
    std::vector<Session> list;
    if (!MachineSessions(&list)) return Fail(ERROR_INVALID_DATA);
    bool known = false;
    for (const Session& entry : list) known = known || entry.id == session;
    if (!known) return Fail(ERROR_FILE_NOT_FOUND);
    // Nothing really waits: a waiting caller gets the configured answer at once, and the timeout
    // is only recorded.
    DWORD answer = wait ? static_cast<DWORD>(qvplat::SystemSettingInt("SessionMessageResponse", IDOK)) : IDASYNC;
    // The field order is session, style, timeout, wait, answer, title, message. QvSessionMessages
    // reads them by position, so both must change together.
    std::string line = std::to_string(session) + '\t' + std::to_string(style) + '\t' + std::to_string(timeout) + '\t' +
                       (wait ? "1" : "0") + '\t' + std::to_string(answer) + '\t' +
                       Escaped(CountedText(title, titleLength)) + '\t' + Escaped(CountedText(message, messageLength)) +
                       '\n';
    // *response is set only after the line is stored, so a failed send leaves it untouched.
    if (!qvplat::AppendRootLog(kMessageLog, line)) return Fail(ERROR_WRITE_FAULT);
    *response = answer;
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVCPP std::vector<QvSessionMessage> QvSessionMessages()
{
    std::vector<QvSessionMessage> messages;
    std::string log = qvplat::ReadRootLog(kMessageLog);
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) break;  // a line still being written
        std::vector<std::string> fields = Fields(log.substr(start, end - start));
        start = end + 1;
        // Lines without exactly seven fields are skipped and reading goes on with the next.
        if (fields.size() != 7) continue;
        auto number = [](const std::string& text) { return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10)); };
        // The order here is that of QvSessionMessage, not of the line: the title and text, fields
        // 5 and 6, come right after the session.
        messages.push_back({number(fields[0]), Unescaped(fields[5]), Unescaped(fields[6]), number(fields[1]),
                            number(fields[2]), fields[3] == "1", number(fields[4])});
    }
    return messages;
}

QVCPP void QvClearSessionMessages() { qvplat::RemoveRootLog(kMessageLog); }
