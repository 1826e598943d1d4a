// Between the loader and the files area: the files of modules in memory.
//
// Windows keeps a loaded module's file from being overwritten or deleted for as long as the
// module is in memory, in every process (renaming it is allowed). The host maps a library
// without any such guard, and rewriting its file changes the code under the running module.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "windows.h"

namespace qvplat {

// The modules now in this process (base and host path of each). Files inside the system root
// of modules that came in since the last call are held as loaded images; those of modules gone
// since are released. Called by the loader, under its lock, after every load and unload.
void HoldModuleFiles(const std::vector<std::pair<HMODULE, std::string>>& images);

}  // namespace qvplat
