// The setup information model: which printer models, port monitors and LAN drivers the setup
// information file offers for one operating system, and the details of the model, monitor and
// LAN driver read last. Texts kept by the model are empty where the file has none (they go to
// the support library as null); file lists are double-NUL lists, never null.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "setupini.h"
#include "windows.h"

// A folder resolved from a disk reference ("n:path"), with its disk number (0: none).
struct SetupFolder {
    std::u16string path;
    int disk = 0;
};

// A double-NUL list: each name followed by its NUL; c_str() supplies the closing one.
using SetupFileList = std::u16string;

struct OptionService {
    std::u16string serviceName, programFile;
    SetupFileList dependFiles;
};

struct DriverEntry {
    std::u16string driverName;
    SetupFolder driverFolder;
    std::u16string infFile, driverFile, graphicsFile, userInterfaceFile, userModeFile, helpFile, dataFile, dataType;
    SetupFolder dependFolder;
    SetupFileList dependFiles;
    std::u16string manufacturer, oemUrl, hardwareId, provider;
    INT32 checkInf = 1, expandedFile = 0;
    OptionService printerOption;
    INT32 plugAndPlay = 0;
    std::u16string catalogFile;
    SYSTEMTIME driverDate = {};
    UINT64 driverVersion = 0;
    SetupFolder metadataFolder;
    std::u16string metadataFile, localeCode;
    SetupFileList metadataDependFiles;
    std::u16string deviceId, langMonName, langMonFile;
    SetupFolder langMonFolder;
    SetupFileList langMonDependFiles;
    OptionService langMonOption;
    std::u16string processorName, processorFile;
    SetupFolder processorFolder;
    SetupFileList processorDependFiles;
};

struct MonitorEntry {
    std::u16string displayName;
    SetupFolder folder;
    std::u16string infFile, monitorFile;
    SetupFolder dependFolder;
    SetupFileList dependFiles;
    OptionService option;
    SetupFolder sys32Folder;
    SetupFileList sys32Files;
    SetupFolder wow64Folder;
    SetupFileList wow64Files;
    INT32 checkInf = 1, expandedFile = 0;
};

struct LanDriverEntry {
    std::u16string displayName;
    SetupFolder folder;
    std::u16string infFile, driverFile, hardwareIds;
    SetupFolder dependFolder;
    SetupFileList dependFiles;
    SetupFolder wow64Folder;
    SetupFileList wow64Files;
    INT32 checkInf = 1, expandedFile = 0;
};

// The OS name of an index of GetOsCode's bits 8-15; null outside 1 to 24.
LPCWSTR SetupOsName(int index);

class SetupInformation {
public:
    // `module` is the wizard library: the file and the disk folders are found beside it.
    explicit SetupInformation(HMODULE module);
    // 1 when loaded for the OS of `osCode` (index in bits 8-15); may be called again to switch
    // the OS. A null or empty name keeps the file of the first load.
    int Load(int osCode, LPCWSTR fileName);
    void Release();

    LPCWSTR LicensePath() const { return licensePath_.c_str(); }
    LPCWSTR Products() const { return products_.c_str(); }
    int OsIndex() const { return osIndex_; }
    int LimitText() const { return limitText_; }
    int MonitorFlag() const { return monitorFlag_; }

    int ModelCount() const { return static_cast<int>(modelTable_.size()); }
    int ModelEntryNumber(int model) const;
    LPCWSTR ModelName(int model);
    int MonitorCount(int model) const;
    int MonitorEntryNumber(int model, int m) const;
    LPCWSTR MonitorName(int model, int m);
    int LanDriverCount(int model, int m) const;
    int LanDriverEntryNumber(int model, int m, int k) const;
    LPCWSTR LanDriverName(int model, int m, int k);
    LPCWSTR DriverServiceName(int model);
    LPCWSTR LangMonServiceName(int model);
    LPCWSTR MonitorServiceName(int model, int m);
    LPCWSTR DeviceMetadataName(int model);
    int HasShareDriver(int version, int model, int is64);
    int GetShareOsIndex(int version, int model, int is64);
    int HasLicenseFile() const;
    int LoadLicenseText(HWND window) const;

    // False when a section that a value of the file names is not in it, as a file cut short or
    // half written leaves it: what such a file still reads would install part of the package.
    bool IsWhole();

    // Each fills its group, dropping what the previous read left; 0 when the entry is unknown.
    int ReadDriverEntry(int model);
    int ReadMonitorEntry(int model, int m);
    int ReadLanDriverEntry(int model, int m, int k);

    const DriverEntry& Driver() const { return driver_; }
    const MonitorEntry& Monitor() const { return monitor_; }
    const LanDriverEntry& LanDriver() const { return lanDriver_; }
    SetupIniReader* Reader() const { return reader_.get(); }

private:
    void Clear();
    bool Build();
    bool EntryExists(LPCWSTR listSection, int entry);
    bool SectionExists(const std::u16string& section);
    // The section that `key` of `section` names in its first field is there (or the key is not).
    bool NamedSectionExists(LPCWSTR section, LPCWSTR key);
    // The OS section of an entry: its OS<OsIndex> value's field 1, with the folder of field 2.
    bool EntryOsSection(LPCWSTR listSection, int entry, std::u16string* displayName, std::u16string* osSection,
                        SetupFolder* folder);
    std::u16string Text(LPCWSTR section, LPCWSTR key, size_t limit = kSetupFieldChars - 1);
    SetupFileList FileList(LPCWSTR section, LPCWSTR key, SetupFolder* folder);
    OptionService Option(LPCWSTR section, LPCWSTR key, SetupFolder* folder);
    SetupFolder ResolveDiskPath(LPCWSTR diskSpec);
    LPCWSTR EntrySectionValue(int model, LPCWSTR key);

    HMODULE module_ = nullptr;
    std::unique_ptr<SetupIniReader> reader_;
    std::u16string licensePath_, products_;
    int osIndex_ = 0, limitText_ = 0, monitorFlag_ = 0;
    std::vector<std::u16string> diskFolders_;
    std::vector<BYTE> lanDriverTable_;
    std::vector<std::vector<BYTE>> monitorTable_, modelTable_;
    DriverEntry driver_;
    MonitorEntry monitor_;
    LanDriverEntry lanDriver_;
};
