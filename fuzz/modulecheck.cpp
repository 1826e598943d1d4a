// A module file as a damaged or foreign disk may hold it, checked as the loader checks every
// module before the dynamic linker maps anything: the input is the module, which finds its
// dependencies beside it (a copy of itself under the name a seed's DT_NEEDED gives). The check
// reads headers and the dynamic section only, and whatever the file held it answers a whole
// library, ERROR_BAD_EXE_FORMAT or ERROR_ACCESS_DENIED, never more: a file too short for an ELF
// header, or without its magic, is never taken for a library.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "loader.h"
#include "qvplat/sysroot.h"

extern "C" char __ehdr_start;

namespace qvloader {

// The loader's own module is this program here: the machine the check compares with.
HMODULE PlatformBase() { return reinterpret_cast<HMODULE>(&__ehdr_start); }

}  // namespace qvloader

namespace {

std::string folder;

bool Whole(DWORD result) { return result == ERROR_SUCCESS || result == ERROR_BAD_EXE_FORMAT || result == ERROR_ACCESS_DENIED; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    folder = qvplat::SysRoot() + "/c/Windows/System32";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* name : {"/fuzz.dll", "/fuzzdep.so"})
        std::ofstream(folder + name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const bool library = size >= sizeof(Elf64_Ehdr) && std::memcmp(data, ELFMAG, SELFMAG) == 0;
    for (bool dependencies : {false, true}) {
        const DWORD result = qvloader::CheckModuleFile(folder + "/fuzz.dll", dependencies);
        QV_FUZZ_EXPECT(Whole(result));
        QV_FUZZ_EXPECT(result != ERROR_SUCCESS || library);
    }
    const DWORD program = qvloader::CheckProgramFile(folder + "/fuzz.dll");
    QV_FUZZ_EXPECT(Whole(program));
    QV_FUZZ_EXPECT(program != ERROR_SUCCESS || library);
    return 0;
}
