// LoadLibraryW of a module whose own folder holds a large library it depends on (64 MB, as the
// platform library of a debug build is), each time loaded afresh and freed, beside the dynamic
// linker's own dlopen and dlclose of the same file: the loader's check of a damaged module costs
// what it reads of the two files. A second pair loads the module while its dependency is already
// in memory, which the check passes by.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qvutf16.h"
#include "ratio_report.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

constexpr size_t kLargeBytes = size_t(64) << 20;

std::string gFolder, gModule, gDependency;
std::u16string gModuleWindows;

// The module and its dependency in a folder of their own, the dependency padded after its last
// part (nothing the loader maps) to a large file.
bool LayOut()
{
    char pattern[] = "/tmp/qv-loader-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    gFolder = pattern;
    const std::filesystem::path built = std::filesystem::path(QV_BENCH_MODULES);
    gModule = gFolder + "/BenchLoadModule.so";
    gDependency = gFolder + "/BenchLoadDependency.so";
    std::error_code error;
    std::filesystem::copy_file(built / "BenchLoadModule.so", gModule, error);
    if (!error) std::filesystem::copy_file(built / "BenchLoadDependency.so", gDependency, error);
    if (error) return false;
    std::filesystem::resize_file(gDependency, std::filesystem::file_size(gDependency) + kLargeBytes, error);
    gModuleWindows = u"Z:" + qv::Utf16FromUtf8(gModule);
    for (char16_t& c : gModuleWindows)
        if (c == u'/') c = u'\\';
    return !error;
}

// Loads the module and frees it again, through LoadLibraryW (`windows`) or the dynamic linker's
// own dlopen; with `held`, the dependency is in memory meanwhile, as the platform library always is.
void BM_Load(benchmark::State& state, bool windows, bool held)
{
    void* dependency = held ? dlopen(gDependency.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    for (auto _ : state) {
        void* module = windows ? static_cast<void*>(LoadLibraryW(gModuleWindows.c_str()))
                               : dlopen(gModule.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            state.SkipWithError("the module did not load");
            break;
        }
        if (windows) FreeLibrary(static_cast<HMODULE>(module));
        else dlclose(module);
    }
    if (dependency != nullptr) dlclose(dependency);
}
BENCHMARK_CAPTURE(BM_Load, LoadLibraryBesideALargeLibrary, true, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_Load, DlopenBesideALargeLibrary, false, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_Load, LoadLibraryWithItsDependencyLoaded, true, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_Load, DlopenWithItsDependencyLoaded, false, true)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qvtest::TempSysRoot root;
    if (!LayOut()) {
        std::fprintf(stderr, "loader_bench: the modules could not be laid out in /tmp\n");
        return 1;
    }
    const int result = benchratio::MainInTurns(
        argc, argv,
        {{"BM_Load/LoadLibraryBesideALargeLibrary/real_time", "BM_Load/DlopenBesideALargeLibrary/real_time", 2.0},
         {"BM_Load/LoadLibraryWithItsDependencyLoaded/real_time", "BM_Load/DlopenWithItsDependencyLoaded/real_time",
          2.0}});
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
    return result;
}
