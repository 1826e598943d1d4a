// What a program learns about its own start: its command line, its start-up record, whether it
// runs as a 32-bit program on 64-bit Windows (a setting of the root, "Wow64"), and the input-idle
// wait that programs without a message loop pass at once.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "qvplat/boundary.h"
#include "qvplat/handles.h"
#include "qvplat/process.h"
#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "processthreadsapi.h"
#include "winuser.h"
#include "qvutf16.h"

namespace qvplat {

std::u16string QuotedArgument(const std::u16string& argument)
{
    if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string::npos) return argument;
    std::u16string out = u"\"";
    size_t backslashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, u'\\');
    out.push_back(u'"');
    return out;
}

// Read while the starter is surely still the parent: at the process's start.
std::u16string GivenByStarter(const char* variable)
{
    const char* given = std::getenv(variable);
    if (given == nullptr) return {};
    char* end = nullptr;
    const long starter = std::strtol(given, &end, 10);
    if (end == given || *end != ':' || starter != static_cast<long>(getppid())) return {};
    return qv::Utf16FromUtf8(end + 1);
}

}  // namespace qvplat

namespace {

// Started from a host shell, the program is named as its Windows path (as GetModuleFileNameW names it), always quoted; the
// arguments follow as given.
std::u16string BuildCommandLine()
{
    std::vector<std::string> arguments;
    if (FILE* file = std::fopen("/proc/self/cmdline", "rb")) {
        std::string current;
        int c;
        while ((c = std::fgetc(file)) != EOF) {
            if (c == 0) {
                arguments.push_back(current);
                current.clear();
            } else {
                current.push_back(static_cast<char>(c));
            }
        }
        std::fclose(file);
    }
    if (arguments.empty()) return u"\"\"";
    std::string program = arguments.front();
    if (!program.empty() && program.front() != '/') {
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (length > 0) program.assign(self, static_cast<size_t>(length));
    }
    std::u16string line = u"\"" + qvplat::WindowsPath(program) + u"\"";
    for (size_t i = 1; i < arguments.size(); ++i) line += u" " + qvplat::QuotedArgument(qv::Utf16FromUtf8(arguments[i]));
    return line;
}

}  // namespace

QVAPI LPWSTR GetCommandLineW(void)
{
    static auto& line = *new std::u16string;
    static std::once_flag once;
    std::call_once(once, [] {
        line = qvplat::GivenByStarter(qvplat::kCommandLineVariable);
        if (line.empty()) line = BuildCommandLine();
    });
    return line.data();
}

// Read while the starter is surely still the parent.
[[maybe_unused]] static const LPWSTR kCommandLineAtStart = GetCommandLineW();

QVAPI VOID GetStartupInfoW(LPSTARTUPINFOW info)
{
    if (info == nullptr) return;
    *info = STARTUPINFOW{};
    info->cb = sizeof(STARTUPINFOW);
}

QVAPI BOOL IsWow64Process(HANDLE process, PBOOL wow64)
{
    if (process == nullptr || wow64 == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *wow64 = qvplat::SystemSettingInt("Wow64", 0) != 0 ? TRUE : FALSE;
    return TRUE;
}

// No program here has an input queue another process could watch: the wait ends at once, as it
// does on Windows for a program without one.
QVAPI DWORD WaitForInputIdle(HANDLE process, DWORD /*milliseconds*/)
{
    if (process == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return 0;
}
