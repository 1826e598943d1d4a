/*
 * Fills a structure of function pointers from a DLL whose functions are looked up by ordinal.
 * kBindings pairs each ordinal with the place of its pointer, and BindSupportLibrary walks that
 * table into a local structure that reaches the caller only when it is complete.
 * UnbindSupportLibrary releases the module, after which the pointers must not be called, so it
 * clears them too.
 */
#include "support.h"

#include "paths.h"

namespace {

struct Binding {
    WORD ordinal;
    size_t offset;  // of the function pointer in SupportLibrary
};

#define BIND(n, field) {n, offsetof(SupportLibrary, field)}
// Slot i of the unused array: SPARE(14, 1) lands in unused[1], one pointer size past the start of
// the array.
#define SPARE(n, i) {n, offsetof(SupportLibrary, unused) + (i) * sizeof(FARPROC)}
const Binding kBindings[] = {
    BIND(1, GetOsCode), BIND(2, GetLastSetupError), BIND(3, CheckInstallReady), BIND(4, RestartWindows), SPARE(5, 0),
    BIND(11, InstallPrinterDriver), BIND(12, RemovePrinterDriver), BIND(13, IsPrinterDriverInstalled), SPARE(14, 1),
    BIND(21, EnumDriverPrinters), BIND(22, CheckPrinterName), BIND(23, AddPrinterByDriver),
    BIND(24, AddPrinterWithProcessor), SPARE(25, 2), BIND(26, InstallPnpDevice), BIND(27, FindPnpDevice),
    BIND(31, EnumPorts), SPARE(32, 3), BIND(33, AddPortInteractive), SPARE(34, 4),
    BIND(41, EnumPortMonitors), BIND(42, GetPortMonitorName), BIND(43, IsPortMonitorInstalled),
    BIND(44, InstallPortMonitor), BIND(45, RemovePortMonitor),
    SPARE(51, 5), SPARE(52, 6), BIND(53, InstallLanDriver), SPARE(54, 7),
    SPARE(61, 8), SPARE(62, 9), SPARE(63, 10), SPARE(64, 11), BIND(65, InstallPrintProcessor),
    BIND(66, RemovePrintProcessor), BIND(67, EnumProcessorDatatypes), SPARE(68, 12),
    BIND(71, IsShareNameInUse), BIND(72, SupportOrdinal72), BIND(73, IsPrinterBusy), BIND(74, PreinstallDriverPackage),
    BIND(75, RemoveDriverPackage), SPARE(76, 13), BIND(77, WaitServiceState), BIND(78, StopServiceByName),
    BIND(79, StartServiceByName), BIND(80, GetDependentServices), BIND(81, QueryInstalledMonitor), SPARE(82, 14),
    BIND(83, RemoveOldMonitor),
    BIND(91, FreeSupportBuffer), BIND(92, IsDeviceMetadataSupported), BIND(93, IsDeviceMetadataInstalled),
    BIND(94, InstallDeviceMetadata), BIND(95, RemoveDeviceMetadata),
    SPARE(101, 15), SPARE(102, 16), BIND(103, RemovePnpDevices),
};
#undef BIND
#undef SPARE
// Catches a row added or dropped by mistake; a wrong ordinal or field in a row still compiles.
static_assert(sizeof kBindings / sizeof kBindings[0] == 58, "the wizard binds 58 ordinals");

}  // namespace

BOOL BindSupportLibrary(SupportLibrary* library, HMODULE wizardModule, LPCWSTR folder, LPCWSTR fileName)
{
    // The structure is emptied before the first step that can fail, so the caller finds a null
    // module after a failure. One that is still bound must be unbound first, or its module handle
    // is lost.
    if (library == nullptr) return FALSE;
    *library = {};
    WCHAR base[MAX_PATH] = {}, path[MAX_PATH] = {};
    if (folder != nullptr && folder[0] != 0) lstrcpynW(base, folder, MAX_PATH);
    else if (ModuleFolder(wizardModule, base, MAX_PATH) == 0) return FALSE;
    if (!JoinPath(path, MAX_PATH, base, fileName != nullptr && fileName[0] != 0 ? fileName : u"VLPSSUPW64.DLL"))
        return FALSE;
    HMODULE module = LoadLibraryW(path);
    if (module == nullptr) return FALSE;
    SupportLibrary bound = {};
    for (const Binding& binding : kBindings) {
        FARPROC proc = GetProcAddress(module, MAKEINTRESOURCEA(binding.ordinal));
        // One missing ordinal gives the module back; the pointers found so far sit only in `bound`
        // and go with it.
        if (proc == nullptr) {
            FreeLibrary(module);
            return FALSE;
        }
        *reinterpret_cast<FARPROC*>(reinterpret_cast<BYTE*>(&bound) + binding.offset) = proc;
    }
    bound.module = module;
    *library = bound;
    return TRUE;
}

void UnbindSupportLibrary(SupportLibrary* library)
{
    if (library == nullptr) return;
    if (library->module != nullptr) FreeLibrary(library->module);
    *library = {};
}
