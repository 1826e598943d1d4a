// What a program says of a root whose registry it cannot use: a store damaged beyond its last
// good state, or one that cannot be read. The program that finds it names the store and ends,
// instead of going on with nothing it could read (an empty printer list, a window of no
// settings) or saying it did what it could not do.
#include <errno.h>

#include <cstdio>
#include <string>

#include "qvplat/registry.h"
#include "qvplat/rootlog.h"
#include "qvstart.h"

namespace qvplat {

std::string RegistryTrouble()
{
    std::string store;
    const LSTATUS status = CheckRegistryStore(store);
    if (status == ERROR_SUCCESS) return {};
    return "the registry " + store +
           (status == ERROR_REGISTRY_CORRUPT ? " is damaged, and no good state of it is kept to restore it from"
                                             : " cannot be read (error " + std::to_string(status) + ")");
}

}  // namespace qvplat

bool QvRootRunsPrograms()
{
    const std::string trouble = qvplat::RegistryTrouble();
    if (trouble.empty()) return true;
    // Its lock file unusable, say, rather than the store itself: named too.
    const std::string unusable = qvplat::LastUnusableRootFile();
    std::fprintf(stderr, "%s: %s: the program did not start%s\n", program_invocation_short_name, trouble.c_str(),
                 unusable.empty() ? "" : (" (" + unusable + ")").c_str());
    return false;
}
