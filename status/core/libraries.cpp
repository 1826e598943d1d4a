// The control libraries, bound by file name: a library missing at start-up leaves its kind of
// printer out, and a missing entry point fails only the call that needs it.
#include <string>
#include <unordered_map>

#include "common.h"

namespace Common {

namespace {

// The cached addresses are valid only while the module stays loaded, so both are dropped together.
struct BoundLibrary {
    std::u16string file;
    HMODULE module = nullptr;
    std::unordered_map<std::string, FARPROC> functions;
};

BoundLibrary usbLibrary{u"ZMC25CT.dll", nullptr, {}};
BoundLibrary netLibrary{u"ZMC26CT.dll", nullptr, {}};

// Loads the library at the first lookup and caches each address found. Failures are not cached, so
// a later call tries again.
FARPROC Resolve(BoundLibrary& library, const char* name)
{
    auto known = library.functions.find(name);
    if (known != library.functions.end()) return known->second;
    if (library.module == nullptr) {
        library.module = LoadLibraryW(reinterpret_cast<LPCWSTR>(library.file.c_str()));
        if (library.module == nullptr) {
            // The error is read at once, before another call can overwrite it. It also counts as
            // missing when a library this one depends on cannot be found.
            const bool missing = GetLastError() == ERROR_MOD_NOT_FOUND;
            throw LibraryError(std::string("cannot load the control library for ") + name, missing);
        }
    }
    FARPROC function = GetProcAddress(library.module, name);
    if (function == nullptr) throw LibraryError(std::string("no entry point ") + name, false);
    library.functions.emplace(name, function);
    return function;
}

void Unload(BoundLibrary& library)
{
    if (library.module != nullptr) FreeLibrary(library.module);
    library.module = nullptr;
    library.functions.clear();
}

}  // namespace

FARPROC UsbFunction(const char* name)
{
    return Resolve(usbLibrary, name);
}
FARPROC NetFunction(const char* name)
{
    return Resolve(netLibrary, name);
}

void SetLibraryFiles(const std::u16string& usbFile, const std::u16string& netFile)
{
    // Resolve loads only when no module is held, so without this unload the old files would go on
    // serving calls.
    UnloadLibraries();
    usbLibrary.file = usbFile;
    netLibrary.file = netFile;
}

// Function pointers obtained earlier must not be used after this; the next lookup loads the
// library again.
void UnloadLibraries()
{
    Unload(usbLibrary);
    Unload(netLibrary);
}

}  // namespace Common
