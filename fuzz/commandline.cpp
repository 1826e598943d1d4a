// A command line as a program is started with (a setup information file's or a registry value's
// command, a path with blanks and quotes), split into the arguments the started program reads.
// The split must be the one Windows' C runtime makes, here walked the way that runtime walks a
// NUL-terminated line; and arguments quoted back as the platform quotes them must split into
// themselves.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qvplat/process.h"

namespace {

// The runtime's own walk: the program's name, then each argument, over a NUL-terminated line.
std::vector<std::u16string> RuntimeSplit(const char16_t* p)
{
    std::vector<std::u16string> argv(1);
    char16_t c = 0;
    bool inQuotes = false;
    do {
        if (*p == u'"') {
            inQuotes = !inQuotes;
            c = *p++;
            continue;
        }
        c = *p++;
        argv[0].push_back(c);
    } while (c != 0 && (inQuotes || (c != u' ' && c != u'\t')));
    if (c == 0) {
        --p;
        argv[0].pop_back();
    } else {
        argv[0].pop_back();  // the blank that ended the name
    }
    inQuotes = false;
    for (;;) {
        while (*p == u' ' || *p == u'\t') ++p;
        if (*p == 0) break;
        std::u16string argument;
        for (;;) {
            bool copy = true;
            unsigned slashes = 0;
            while (*p == u'\\') ++p, ++slashes;
            if (*p == u'"') {
                if (slashes % 2 == 0) {
                    if (inQuotes && p[1] == u'"') {
                        ++p;
                    } else {
                        copy = false;
                        inQuotes = !inQuotes;
                    }
                }
                slashes /= 2;
            }
            while (slashes-- > 0) argument.push_back(u'\\');
            if (*p == 0 || (!inQuotes && (*p == u' ' || *p == u'\t'))) break;
            if (copy) argument.push_back(*p);
            ++p;
        }
        argv.push_back(argument);
    }
    return argv;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One character a byte, so that blanks, quotes and backslashes are near at hand; a line ends
    // at its first NUL, as the one CreateProcessW is given.
    std::u16string line;
    for (size_t i = 0; i < size && data[i] != 0; ++i) line.push_back(data[i] < 0x80 ? data[i] : 0x3000 + data[i]);
    const std::vector<std::u16string> arguments = qvplat::CommandLineArguments(line);
    QV_FUZZ_EXPECT(arguments == RuntimeSplit(line.c_str()));
    std::u16string again = u"program";
    for (size_t i = 1; i < arguments.size(); ++i) again += u" " + qvplat::QuotedArgument(arguments[i]);
    std::vector<std::u16string> back = qvplat::CommandLineArguments(again);
    back[0] = arguments[0];
    QV_FUZZ_EXPECT(back == arguments);
    return 0;
}
