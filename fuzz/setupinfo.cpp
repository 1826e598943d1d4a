// The installer's setup information file as a disk might carry it: loaded for two systems, then
// every model, monitor and LAN driver read, with the limits the records rely on kept.
#include <cstring>

#include "fuzz_support.h"
#include "setupinfo.h"

namespace {

// Inputs reach the model only while this folder is the one the module is copied to and the file
// name is the one given to Load.
constexpr char16_t kFile[] = u"C:\\Setup\\QVSetup.ini";
HMODULE gWizardFolderModule = nullptr;

// An empty path and disk 0 go together: either one without the other fails. A path that is set
// ends in a backslash, so a file name can be appended as it stands.
void CheckFolder(const SetupFolder& folder)
{
    QV_FUZZ_EXPECT(folder.path.size() < MAX_PATH);
    QV_FUZZ_EXPECT(folder.path.empty() || folder.path.back() == u'\\');
    QV_FUZZ_EXPECT(folder.path.empty() == (folder.disk == 0));
}

// The closing NUL keeps a reader of the last name from running past the list; an empty list needs
// none.
void CheckList(const SetupFileList& list)
{
    QV_FUZZ_EXPECT(list.empty() || list.back() == u'\0');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    // The model finds its file beside the wizard library: any module of the setup folder serves.
    WCHAR self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::u16string module = self;
    // Cuts this program's path at its last backslash, so C:\a\fuzz gives C:\a\VLPSSUPW64.so.
    module = module.substr(0, module.rfind(u'\\')) + u"\\VLPSSUPW64.so";
    CreateDirectoryW(u"C:\\Setup", nullptr);
    if (!CopyFileW(module.c_str(), u"C:\\Setup\\VLPSSUPW64.so", FALSE)) qvfuzz::Broken(__FILE__, __LINE__, "no module");
    // Loaded once and never freed, because each input builds its SetupInformation from this
    // handle.
    gWizardFolderModule = LoadLibraryW(u"C:\\Setup\\VLPSSUPW64.dll");
    if (gWizardFolderModule == nullptr) qvfuzz::Broken(__FILE__, __LINE__, "module not loaded");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!qvfuzz::WriteWinFile(kFile, data, size)) return 0;
    SetupInformation info(gWizardFolderModule);
    // Load takes the system shifted left by 8 bits: 6 becomes 0x600 and 24 becomes 0x1800. Nothing
    // is released between the two, so the second Load also meets what the first left in the
    // object.
    for (int os : {6, 24}) {
        if (info.Load(os << 8, u"QVSetup.ini") != 1) continue;
        QV_FUZZ_EXPECT(info.ModelCount() <= 255);
        for (int model = 0; model < info.ModelCount(); ++model) {
            QV_FUZZ_EXPECT(info.ModelName(model) != nullptr);
            // The results of these two calls are dropped: they are made only to run the reading
            // code.
            info.DriverServiceName(model);
            info.DeviceMetadataName(model);
            for (int version = 0; version < 4; ++version) {
                // The last argument alternates 0, 1, 0, 1 over the four versions.
                int index = info.GetShareOsIndex(version, model, version & 1);
                QV_FUZZ_EXPECT(index >= 0 && index <= 24);
            }
            // Driver() is looked at only after a read that returned 1, and before the next model's
            // read.
            if (info.ReadDriverEntry(model) == 1) {
                const DriverEntry& d = info.Driver();
                for (const SetupFolder* folder : {&d.driverFolder, &d.dependFolder, &d.metadataFolder, &d.langMonFolder,
                                                  &d.processorFolder})
                    CheckFolder(*folder);
                for (const SetupFileList* list : {&d.dependFiles, &d.langMonDependFiles, &d.processorDependFiles,
                                                  &d.metadataDependFiles, &d.printerOption.dependFiles})
                    CheckList(*list);
                QV_FUZZ_EXPECT(d.dataType.size() <= 7 && d.localeCode.size() <= 7);
                QV_FUZZ_EXPECT(d.infFile.size() <= 255 && d.driverFile.size() <= 255);
            }
            for (int m = 0; m < info.MonitorCount(model); ++m) {
                QV_FUZZ_EXPECT(info.MonitorName(model, m) != nullptr);
                if (info.ReadMonitorEntry(model, m) == 1) {
                    CheckFolder(info.Monitor().folder);
                    CheckFolder(info.Monitor().dependFolder);
                    CheckList(info.Monitor().dependFiles);
                }
                // Runs even when the monitor's own entry was not read, so LAN drivers are tried
                // under a refused monitor too.
                for (int k = 0; k < info.LanDriverCount(model, m); ++k) {
                    QV_FUZZ_EXPECT(info.LanDriverName(model, m, k) != nullptr);
                    if (info.ReadLanDriverEntry(model, m, k) == 1)
                        QV_FUZZ_EXPECT(info.LanDriver().hardwareIds.size() <= 31);
                }
            }
        }
    }
    // Reached also when neither system loaded.
    info.Release();
    return 0;
}
