#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

#include "printer_fixture.h"
#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"
#include "windows.h"
#include "winspool.h"

// The fuzz build links the sanitizer runtime as a shared library (the modules are shared libraries
// that may not leave symbols undefined), so the runtime cannot come first among the libraries a
// target loads. Modules loaded side by side may each export the same well-known symbol. The
// runtime finds these among the program's exported symbols.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "verify_asan_link_order=0:detect_odr_violation=0:abort_on_error=1";
}
extern "C" __attribute__((visibility("default"))) const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

namespace qvfuzz {

void InitProcess(char** argv)
{
    // Waits of the code under test (retries, time-outs) run at the tests' pace.
    if (std::getenv("QV_TIME_SCALE") == nullptr) {
        setenv("QV_TIME_SCALE", "0.01", 1);
        execv("/proc/self/exe", argv);
        Broken(__FILE__, __LINE__, "the program could not start itself again");
    }
    static qvtest::TempSysRoot root;
}

bool WriteWinFile(const std::u16string& path, const uint8_t* data, size_t size)
{
    for (size_t at = path.find(u'\\', 3); at != std::u16string::npos; at = path.find(u'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        size == 0 || (WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size);
    CloseHandle(file);
    return ok;
}

HANDLE OpenCardPrinter(const std::u16string& name)
{
    // The printer's events load its driver interface and let it go again; libFuzzer keeps the
    // coverage counters of every instrumented module it has seen, and clears them at its start,
    // so a module unloaded under it faults there. Held here, it stays for the process.
    static const HMODULE driverUi = LoadLibraryW(qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25UI.dll").c_str());
    QV_FUZZ_EXPECT(driverUi != nullptr);
    qvtest::TestPrinter card;
    card.name = name;
    QV_FUZZ_EXPECT(qvtest::AddTestPrinter(card));
    std::u16string open = name;
    HANDLE printer = nullptr;
    QV_FUZZ_EXPECT(OpenPrinterW(open.data(), &printer, nullptr));
    return printer;
}

void Broken(const char* file, int line, const char* what)
{
    std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
    std::abort();
}

}  // namespace qvfuzz
