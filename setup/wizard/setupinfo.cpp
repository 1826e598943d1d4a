/*
 * Turns the setup information file into numbered tables of the printer models, port monitors and
 * LAN drivers that fit one operating system, and reads the details of a chosen entry on request.
 * Load gets the reader, finds the OS list number, clears the old state and runs Build. The
 * accessors then take positions in those tables, and the Read methods follow an entry to its OS
 * section and file lists. Model rows hold positions in the monitor table and monitor rows hold
 * positions in the LAN driver table, so the three are filled and cleared together. Names and
 * details come from the reader on demand, so it must live as long as the tables.
 */
#include "setupinfo.h"

#include <new>

#include "paths.h"
#include "winnls.h"
#include "winuser.h"

namespace {

// Entry numbers and table positions are stored in BYTEs, so a list ends at 255 entries: numbers
// run from 1 to 255 and positions from 0 to 254.
constexpr int kMaxTableEntries = 255;
// One character of MAX_PATH is left for the closing NUL, so a kept path has at most 259
// characters.
constexpr size_t kMaxFolderChars = MAX_PATH - 1;
constexpr size_t kShortTextChars = 7;
constexpr size_t kHardwareIdsChars = 31;

// Indexed by bits 8-15 of the OS code. The slot at 22 has no text because that index covers two
// server names and is resolved in code; kLastOsIndex must follow the last element.
LPCWSTR const kOsNames[] = {nullptr,   u"95",     u"98",     u"ME",      u"NT",     u"2000",  u"XP",
                            u"2003",   u"XP64",   u"200364", u"VISTA",   u"VISTA64", u"2008",  u"200864",
                            u"Win7",   u"Win764", u"2008R2", u"Win8",    u"Win864", u"2012",  u"Win81",
                            u"Win8164", nullptr,  u"Win10",  u"Win1064"};
constexpr int kLastOsIndex = 24;
constexpr int kServer2016Index = 22;

// A negative count reads as no entries and 99999 as 255, so a damaged Entry value cannot cause a
// long loop or a number too large for a BYTE.
int ClampEntries(int count) { return count < 0 ? 0 : (count > kMaxTableEntries ? kMaxTableEntries : count); }

// Null becomes an empty text, and a text over the limit is cut, not refused.
std::u16string Copy(LPCWSTR text, size_t limit = kSetupFieldChars - 1)
{
    std::u16string copy = text != nullptr ? text : u"";
    if (copy.size() > limit) copy.resize(limit);
    return copy;
}

// Compares as int, so 257 does not match a stored 1. The result is a position from 0, and -1 means
// not found.
int PositionOf(const std::vector<BYTE>& numbers, int number)
{
    for (size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] == number) return static_cast<int>(i);
    return -1;
}

// The text's decimal number at `*p`, moving past it.
WORD TakeNumber(LPCWSTR text, size_t* p, size_t end)
{
    // Without a digit at the start the result is 0 and `*p` does not move. The value is cut to 16
    // bits at the end, so 65537 comes back as 1.
    UINT value = 0;
    while (*p < end && text[*p] >= u'0' && text[*p] <= u'9') value = value * 10 + (text[(*p)++] - u'0');
    return static_cast<WORD>(value);
}

// "month/day/year,w.x.y.z"; a value with fewer separators fills what it has.
void ParseDriverVer(std::u16string value, SYSTEMTIME* date, UINT64* version)
{
    *date = {};
    *version = 0;
    while (!value.empty() && (value.back() == u' ' || value.back() == u'\t')) value.pop_back();
    size_t start = value.find_first_not_of(u" \t");
    if (start == std::u16string::npos) return;
    value.erase(0, start);
    // The month and the day are read only once the slash after them is found: "6/21" sets the
    // month alone and leaves the day 0. The year needs no comma, so "6/21/2006" gives a full date
    // with version 0.
    const size_t firstSlash = value.find(u'/');
    if (firstSlash == std::u16string::npos) return;
    size_t p = 0;
    date->wMonth = TakeNumber(value.c_str(), &p, firstSlash);
    const size_t secondSlash = value.find(u'/', firstSlash + 1);
    if (secondSlash == std::u16string::npos) return;
    p = firstSlash + 1;
    date->wDay = TakeNumber(value.c_str(), &p, secondSlash);
    const size_t comma = value.find(u',', secondSlash + 1);
    p = secondSlash + 1;
    date->wYear = TakeNumber(value.c_str(), &p, comma == std::u16string::npos ? value.size() : comma);
    if (comma == std::u16string::npos) return;
    size_t at = comma + 1;
    // Each part takes 16 bits from the top down, with shifts of 48, 32, 16 and 0, and missing
    // parts stay 0. For "06/21/2006,2.0.1" the parts 2, 0 and 1 give 2 << 48 | 1 << 16.
    for (int part = 0; part < 4 && at <= value.size(); ++part) {
        size_t dot = value.find(u'.', at);
        size_t end = dot == std::u16string::npos ? value.size() : dot;
        while (at < end && (value[at] == u' ' || value[at] == u'\t')) ++at;
        size_t q = at;
        *version |= static_cast<UINT64>(TakeNumber(value.c_str(), &q, end)) << (48 - 16 * part);
        if (dot == std::u16string::npos) break;
        at = dot + 1;
    }
}

}  // namespace

LPCWSTR SetupOsName(int index)
{
    if (index < 1 || index > kLastOsIndex) return nullptr;
    // The running system decides this name: a major version up to 6 gives 2012R2, a higher one or
    // a failed query gives 2016. The structure size has to be set before GetVersionExW is called,
    // or the call fails.
    if (index == kServer2016Index) {
        OSVERSIONINFOW info = {};
        info.dwOSVersionInfoSize = sizeof info;
        return !GetVersionExW(&info) || info.dwMajorVersion > 6 ? u"2016" : u"2012R2";
    }
    return kOsNames[index];
}

SetupInformation::SetupInformation(HMODULE module) : module_(module) {}

// Empties what was read for one OS but keeps the reader, so Load can fill the tables again from
// the same file. Build appends to the tables, so without this a second load would add to the old
// entries.
void SetupInformation::Clear()
{
    licensePath_.clear();
    products_.clear();
    osIndex_ = limitText_ = monitorFlag_ = 0;
    diskFolders_.clear();
    lanDriverTable_.clear();
    monitorTable_.clear();
    modelTable_.clear();
    driver_ = {};
    monitor_ = {};
    lanDriver_ = {};
}

// Leaves the object as it was before its first Load; the next Load has to make a new reader.
void SetupInformation::Release()
{
    reader_.reset();
    Clear();
}

// An OS code outside the known range returns before anything changes, so an earlier load stays
// usable. A refused version, a failed Build or a lack of memory releases everything, so filled
// tables always have a reader behind them.
int SetupInformation::Load(int osCode, LPCWSTR fileName)
{
    const int index = (osCode >> 8) & 0xFF;
    LPCWSTR osName = SetupOsName(index);
    if (osName == nullptr) return 0;
    try {
        // The name is used only while there is no reader; a later call reads the same file for
        // another OS. The new reader is stored only after Create succeeds.
        if (!reader_) {
            auto reader = std::make_unique<SetupIniReader>();
            if (!reader->Create(module_, fileName)) return 0;
            reader_ = std::move(reader);
        }
        // The versions are compared as text, not as numbers: "1.4" ranks above "1.30" because 4
        // comes after 3 and is refused, while "1.2" and a missing version pass.
        if (lstrcmpiW(reader_->GetText(u"Information", u"Version"), u"1.30") > 0) {
            Release();
            return 0;
        }
        Clear();
        std::u16string license = Text(u"Information", u"License");
        WCHAR folder[MAX_PATH] = {};
        if (!license.empty() && ModuleFolder(module_, folder, MAX_PATH) != 0) {
            licensePath_ = std::u16string(folder) + u"\\" + license;
            // A license path that would not fit is dropped, not cut, and the load goes on without
            // a license.
            if (licensePath_.size() > kMaxFolderChars) licensePath_.clear();
        }
        products_ = Text(u"Information", u"Products");
        const int lists = ClampEntries(reader_->GetInt(u"OS", u"Entry", 0));
        // Finds the OS<k> list that names this system, ignoring case. The search does not stop at
        // a match, so the last list wins, and osIndex_ stays 0 when no list matches. Build reads
        // the OS<osIndex_> key of the entry sections, so this has to come first.
        for (int k = 1; k <= lists; ++k) {
            std::u16string names = reader_->GetIndexedText(u"OS", u"OS", k);
            const int fields = SetupIniReader::FieldCount(names.c_str());
            for (int f = 1; f <= fields; ++f)
                if (lstrcmpiW(reader_->GetField(names.c_str(), f), osName) == 0) osIndex_ = k;
        }
        if (!Build()) {
            Release();
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        Release();
        return 0;
    }
}

// Fills the tables from the bottom up, LAN drivers, monitors, then models, because a row stores
// positions in the table below it and that table must be complete by then. Expects cleared tables,
// a reader and osIndex_ already set.
bool SetupInformation::Build()
{
    WCHAR folder[MAX_PATH] = {}, drive[8] = {};
    if (ModuleFolder(module_, folder, MAX_PATH) == 0) return false;
    ModuleDrive(module_, drive, 8);
    const int disks = ClampEntries(reader_->GetInt(u"DiskInfo", u"Entry", 0));
    for (int n = 1; n <= disks; ++n) {
        std::u16string value = reader_->GetIndexedText(u"DiskInfo", u"", n);
        std::u16string path = reader_->GetField(value.c_str(), 2);
        std::u16string resolved;
        if (!path.empty() && path[0] == u'\\') resolved = drive + path;
        else resolved = std::u16string(folder) + u"\\" + path;
        if (resolved.back() != u'\\') resolved += u'\\';
        // A folder that is too long still takes its slot, as an empty text, so the disks after it
        // keep their numbers.
        diskFolders_.push_back(resolved.size() <= kMaxFolderChars ? resolved : u"");
    }
    const int lanDrivers = ClampEntries(reader_->GetInt(u"WDM", u"Entry", 0));
    for (int e = 1; e <= lanDrivers; ++e)
        if (EntryExists(u"WDM", e)) lanDriverTable_.push_back(static_cast<BYTE>(e));
    // A row: the entry number, the count of referenced entries, their positions in the table
    // below it. Numbers that do not exist for the OS are left out.
    auto buildTable = [this](LPCWSTR section, const std::vector<BYTE>& below, std::vector<std::vector<BYTE>>& table) {
        const int entries = ClampEntries(reader_->GetInt(section, u"Entry", 0));
        for (int e = 1; e <= entries; ++e) {
            if (!EntryExists(section, e)) continue;
            std::vector<BYTE> row = {static_cast<BYTE>(e), 0};
            std::u16string value = reader_->GetIndexedText(section, u"Name", e);
            const int fields = SetupIniReader::FieldCount(value.c_str());
            // Fields 1 and 2 are the name and the section, so the references start at field 3.
            // With monitors 1 and 2 in the table below, the references 3,1,2,9 of model entry 1
            // give positions -1, 0, 1 and -1, and the row becomes {1, 2, 0, 1}.
            for (int f = 3; f <= fields; ++f) {
                int position = PositionOf(below, _wtoi(reader_->GetField(value.c_str(), f)));
                // A position listed twice is stored once. As the table below has at most 255
                // entries, the count in row[1] then fits its BYTE.
                if (position >= 0 && PositionOf(std::vector<BYTE>(row.begin() + 2, row.end()), position) < 0)
                    row.push_back(static_cast<BYTE>(position));
            }
            row[1] = static_cast<BYTE>(row.size() - 2);
            table.push_back(std::move(row));
        }
    };
    buildTable(u"PortMonitor", lanDriverTable_, monitorTable_);
    monitorFlag_ = reader_->GetInt(u"PortMonitor", u"Flag", 0);
    // Entry numbers in table order, so that a position found here is also the row in
    // monitorTable_.
    std::vector<BYTE> monitorNumbers;
    for (const auto& row : monitorTable_) monitorNumbers.push_back(row[0]);
    buildTable(u"PrinterDriver", monitorNumbers, modelTable_);
    limitText_ = reader_->GetInt(u"PrinterDriver", u"LimitText", 0);
    return true;
}

// An entry counts for this OS when its section has a non-empty OS<osIndex_> value. Whether the
// section named by that value exists is not looked at here; IsWhole does that.
bool SetupInformation::EntryExists(LPCWSTR listSection, int entry)
{
    std::u16string section = reader_->GetField(reader_->GetIndexedText(listSection, u"Name", entry), 2);
    return !section.empty() && reader_->GetIndexedText(section.c_str(), u"OS", osIndex_)[0] != 0;
}

// A section without keys counts as missing, just like one that is not in the file.
bool SetupInformation::SectionExists(const std::u16string& section)
{
    return !section.empty() && reader_->GetSectionKeys(section.c_str())[0] != 0;
}

bool SetupInformation::NamedSectionExists(LPCWSTR section, LPCWSTR key)
{
    const std::u16string named = reader_->GetField(reader_->GetText(section, key), 1);
    return named.empty() || SectionExists(named);
}

// Follows the references that the Read methods use, keeps nothing, and stops at the first one that
// leads nowhere. It tests the listed entries themselves, not just those in the tables, and uses
// osIndex_, so a successful Load has to come first. Load accepts a file without a Version value;
// this does not.
bool SetupInformation::IsWhole()
{
    // A file that is not there, emptied or replaced by other text reads as one without entries.
    if (!reader_ || reader_->GetText(u"Information", u"Version")[0] == 0) return false;
    // `lists` holds keys whose first field names a section that must be there. `options` holds
    // keys that name an option section, which may in turn name a file list under
    // OptionUIDependFiles.
    static const struct {
        LPCWSTR list;
        std::vector<LPCWSTR> lists, options;
    } kEntries[] = {
        {u"PrinterDriver",
         {u"DependFiles", u"LangMonDependFiles", u"PProcDependFiles", u"DeviceMetadata"},
         {u"PrinterOptionUI", u"LangMonOptionUI"}},
        {u"PortMonitor",
         {u"PortMonDependFiles", u"PortMonDependFilesSys32", u"PortMonDependFilesWOW64"},
         {u"PortMonOptionUI"}},
        {u"WDM", {u"WDMDependFiles", u"WDMDependFilesWOW64"}, {}},
    };
    for (const auto& entries : kEntries) {
        const int count = ClampEntries(reader_->GetInt(entries.list, u"Entry", 0));
        for (int e = 1; e <= count; ++e) {
            const std::u16string section = reader_->GetField(reader_->GetIndexedText(entries.list, u"Name", e), 2);
            // Even an entry meant for another OS must have its own section.
            if (!SectionExists(section)) return false;
            // An entry for other systems only names nothing more for this one.
            const std::u16string os = reader_->GetField(reader_->GetIndexedText(section.c_str(), u"OS", osIndex_), 1);
            if (os.empty()) continue;
            if (!SectionExists(os)) return false;
            for (LPCWSTR key : entries.lists)
                if (!NamedSectionExists(os.c_str(), key)) return false;
            for (LPCWSTR key : entries.options) {
                const std::u16string option = reader_->GetField(reader_->GetText(os.c_str(), key), 1);
                if (option.empty()) continue;
                if (!SectionExists(option) || !NamedSectionExists(option.c_str(), u"OptionUIDependFiles")) return false;
            }
        }
    }
    return true;
}

std::u16string SetupInformation::Text(LPCWSTR section, LPCWSTR key, size_t limit)
{
    return Copy(reader_->GetText(section, key), limit);
}

SetupFolder SetupInformation::ResolveDiskPath(LPCWSTR diskSpec)
{
    SetupFolder result;
    if (diskSpec == nullptr) return result;
    size_t p = 0;
    int number = 0;
    bool digits = false;
    while (diskSpec[p] == u' ') ++p;
    // Reading stops once the number reaches 1000, so a long row of digits cannot overflow the int:
    // "12345:" stops at 1234, finds 5 in place of the colon and is refused.
    while (diskSpec[p] >= u'0' && diskSpec[p] <= u'9' && number < 1000) {
        number = number * 10 + (diskSpec[p++] - u'0');
        digits = true;
    }
    // Anything but a listed disk number followed by a colon gives an empty path and disk 0. The
    // range test also protects the index number - 1 below.
    if (!digits || diskSpec[p] != u':' || number < 1 || number > static_cast<int>(diskFolders_.size())) return result;
    LPCWSTR rest = diskSpec + p + 1;
    std::u16string path;
    if (rest[0] == u'\\') {
        WCHAR drive[8] = {};
        ModuleDrive(module_, drive, 8);
        path = std::u16string(drive) + rest;
    } else {
        path = diskFolders_[number - 1] + rest;
    }
    if (path.empty() || path.back() != u'\\') path += u'\\';
    if (path.size() > kMaxFolderChars) return result;
    result.path = path;
    result.disk = number;
    return result;
}

// The value has the form "section,n:path". The key names of that section are the files, and the
// values of those keys are not used. `*folder` is written only when the key has a value, so a
// missing key leaves the caller's folder as it was.
SetupFileList SetupInformation::FileList(LPCWSTR section, LPCWSTR key, SetupFolder* folder)
{
    std::u16string value = reader_->GetText(section, key);
    if (value.empty()) return {};
    std::u16string listSection = reader_->GetField(value.c_str(), 1);
    *folder = ResolveDiskPath(reader_->GetField(value.c_str(), 2));
    if (listSection.empty()) return {};
    SetupFileList list;
    // The keys come as a double-NUL list: each step passes a name and its NUL, and an empty name
    // ends the walk.
    for (LPCWSTR name = reader_->GetSectionKeys(listSection.c_str()); *name != 0; name += lstrlenW(name) + 1) {
        list += Copy(name);
        list += u'\0';
    }
    return list;
}

// The key names a section of its own, which holds the service, the program and the file list.
// Without the key the result is empty and `*folder` is untouched.
OptionService SetupInformation::Option(LPCWSTR section, LPCWSTR key, SetupFolder* folder)
{
    OptionService option;
    std::u16string optionSection = Text(section, key);
    if (optionSection.empty()) return option;
    option.serviceName = Text(optionSection.c_str(), u"ServiceName");
    option.programFile = Text(optionSection.c_str(), u"OptionUIFile");
    option.dependFiles = FileList(optionSection.c_str(), u"OptionUIDependFiles", folder);
    return option;
}

// Goes from Name<entry> to the entry's section and from there to its OS<osIndex_> value. Entry 0,
// which the accessors return for a bad position, is refused before the reader is used. The outputs
// may be partly filled when the result is false.
bool SetupInformation::EntryOsSection(LPCWSTR listSection, int entry, std::u16string* displayName,
                                      std::u16string* osSection, SetupFolder* folder)
{
    if (entry <= 0) return false;
    std::u16string name = reader_->GetIndexedText(listSection, u"Name", entry);
    *displayName = reader_->GetField(name.c_str(), 1);
    std::u16string section = reader_->GetField(name.c_str(), 2);
    if (section.empty()) return false;
    std::u16string os = reader_->GetIndexedText(section.c_str(), u"OS", osIndex_);
    *osSection = reader_->GetField(os.c_str(), 1);
    *folder = ResolveDiskPath(reader_->GetField(os.c_str(), 2));
    return !osSection->empty();
}

// Entry numbers start at 1, which leaves 0 free to mean an unknown model.
int SetupInformation::ModelEntryNumber(int model) const
{
    return model >= 0 && model < ModelCount() ? modelTable_[model][0] : 0;
}

LPCWSTR SetupInformation::ModelName(int model)
{
    if (ModelEntryNumber(model) == 0 || !reader_) return nullptr;
    return reader_->GetField(reader_->GetIndexedText(u"PrinterDriver", u"Name", ModelEntryNumber(model)), 1);
}

int SetupInformation::MonitorCount(int model) const
{
    return model >= 0 && model < ModelCount() ? modelTable_[model][1] : 0;
}

// The model's row gives the monitor's position, and the monitor's row begins with its entry
// number. With a model row {1, 2, 0, 1}, m = 1 leads to monitorTable_[1][0]. MonitorCount is 0 for
// a bad model and keeps 2 + m inside the row.
int SetupInformation::MonitorEntryNumber(int model, int m) const
{
    if (m < 0 || m >= MonitorCount(model)) return 0;
    return monitorTable_[modelTable_[model][2 + m]][0];
}

LPCWSTR SetupInformation::MonitorName(int model, int m)
{
    // A non-zero number also proves that there is a reader, because tables and reader are released
    // together.
    if (MonitorEntryNumber(model, m) == 0) return nullptr;
    return reader_->GetField(reader_->GetIndexedText(u"PortMonitor", u"Name", MonitorEntryNumber(model, m)), 1);
}

int SetupInformation::LanDriverCount(int model, int m) const
{
    if (m < 0 || m >= MonitorCount(model)) return 0;
    return monitorTable_[modelTable_[model][2 + m]][1];
}

// Takes two steps through positions, model to monitor and monitor to LAN driver. The last table
// holds bare entry numbers, not rows.
int SetupInformation::LanDriverEntryNumber(int model, int m, int k) const
{
    if (k < 0 || k >= LanDriverCount(model, m)) return 0;
    return lanDriverTable_[monitorTable_[modelTable_[model][2 + m]][2 + k]];
}

LPCWSTR SetupInformation::LanDriverName(int model, int m, int k)
{
    if (LanDriverEntryNumber(model, m, k) == 0) return nullptr;
    return reader_->GetField(reader_->GetIndexedText(u"WDM", u"Name", LanDriverEntryNumber(model, m, k)), 1);
}

// Reads one key of the model's OS section. Null means that the model or its OS section is unknown;
// a missing key gives an empty text.
LPCWSTR SetupInformation::EntrySectionValue(int model, LPCWSTR key)
{
    std::u16string name, osSection;
    SetupFolder folder;
    if (!EntryOsSection(u"PrinterDriver", ModelEntryNumber(model), &name, &osSection, &folder)) return nullptr;
    return reader_->GetText(osSection.c_str(), key);
}

LPCWSTR SetupInformation::DriverServiceName(int model)
{
    LPCWSTR section = EntrySectionValue(model, u"PrinterOptionUI");
    if (section == nullptr || section[0] == 0) return nullptr;
    // The section name is copied before the reader is asked again, so the lookup does not rest on
    // text from an earlier call.
    std::u16string copy = section;
    return reader_->GetText(copy.c_str(), u"ServiceName");
}

LPCWSTR SetupInformation::LangMonServiceName(int model)
{
    LPCWSTR section = EntrySectionValue(model, u"LangMonOptionUI");
    if (section == nullptr || section[0] == 0) return nullptr;
    std::u16string copy = section;
    return reader_->GetText(copy.c_str(), u"ServiceName");
}

LPCWSTR SetupInformation::MonitorServiceName(int model, int m)
{
    std::u16string name, osSection;
    SetupFolder folder;
    if (!EntryOsSection(u"PortMonitor", MonitorEntryNumber(model, m), &name, &osSection, &folder)) return nullptr;
    std::u16string section = reader_->GetText(osSection.c_str(), u"PortMonOptionUI");
    if (section.empty()) return nullptr;
    return reader_->GetText(section.c_str(), u"ServiceName");
}

LPCWSTR SetupInformation::DeviceMetadataName(int model) { return EntrySectionValue(model, u"DeviceMetadata"); }

// VER<version> gives a key name, and the model supports that version when its own section, not its
// OS section, has a value under this key. With VER3=W2K, a model section holding W2K=yes answers 1
// for version 3. Only is64 equal to 1 selects Share64OS.
int SetupInformation::HasShareDriver(int version, int model, int is64)
{
    if (ModelEntryNumber(model) == 0) return 0;
    std::u16string key = reader_->GetIndexedText(is64 == 1 ? u"Share64OS" : u"ShareOS", u"VER", version);
    if (key.empty()) return 0;
    std::u16string section = reader_->GetField(reader_->GetIndexedText(u"PrinterDriver", u"Name", ModelEntryNumber(model)), 2);
    if (section.empty()) return 0;
    return reader_->GetText(section.c_str(), key.c_str())[0] != 0 ? 1 : 0;
}

// The VER key name also names a list in the OS section, and the first field there that is a known
// OS name decides. For W2K=2000,Win10 the result is 5, the index of 2000.
int SetupInformation::GetShareOsIndex(int version, int model, int is64)
{
    if (HasShareDriver(version, model, is64) != 1) return 0;
    std::u16string key = reader_->GetIndexedText(is64 == 1 ? u"Share64OS" : u"ShareOS", u"VER", version);
    std::u16string names = reader_->GetText(u"OS", key.c_str());
    const int fields = SetupIniReader::FieldCount(names.c_str());
    for (int f = 1; f <= fields; ++f) {
        LPCWSTR field = reader_->GetField(names.c_str(), f);
        for (int index = 1; index <= kLastOsIndex; ++index) {
            // The table has no text at 22, so a fixed name stands in for it, whatever system is
            // running. This comparison minds case, unlike the one in Load.
            LPCWSTR known = index == kServer2016Index ? u"2012R2" : kOsNames[index];
            if (lstrcmpW(field, known) == 0) return index;
        }
    }
    return 0;
}

// Opens the file at each call, so the answer follows the disk and not its state at Load.
int SetupInformation::HasLicenseFile() const
{
    if (licensePath_.empty()) return 0;
    HANDLE file = CreateFileW(licensePath_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(file);
    return 1;
}

int SetupInformation::LoadLicenseText(HWND window) const
{
    if (licensePath_.empty()) return 0;
    HANDLE file = CreateFileW(licensePath_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    std::string bytes;
    char block[4096];
    DWORD read = 0;
    while (ReadFile(file, block, sizeof block, &read, nullptr) && read != 0) bytes.append(block, read);
    CloseHandle(file);
    // The first call only measures and the second converts from the system's ANSI code page. For
    // an empty file the length is 0, so the window gets an empty text and the result is still 1.
    int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string text(static_cast<size_t>(length > 0 ? length : 0), u'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
    SetWindowTextW(window, text.c_str());
    return 1;
}

// Clears driver_ first and fills a local entry that is moved in at the end, so a failed read
// leaves the defaults and not the previous model or half of a new one. Unlike Load, the Read
// methods let std::bad_alloc pass to the caller.
int SetupInformation::ReadDriverEntry(int model)
{
    driver_ = {};
    DriverEntry d;
    std::u16string os;
    if (!reader_ || !EntryOsSection(u"PrinterDriver", ModelEntryNumber(model), &d.driverName, &os, &d.driverFolder))
        return 0;
    LPCWSTR s = os.c_str();
    d.infFile = Text(s, u"InfFile");
    d.driverFile = Text(s, u"DriverFile");
    d.graphicsFile = Text(s, u"GraphicsFile");
    d.userInterfaceFile = Text(s, u"UserInterfaceFile");
    d.userModeFile = Text(s, u"UserModeFile");
    d.helpFile = Text(s, u"HelpFile");
    d.dataFile = Text(s, u"DataFile");
    d.dataType = Text(s, u"DataType", kShortTextChars);
    d.manufacturer = Text(s, u"Manufacturer");
    d.oemUrl = Text(s, u"OEMUrl");
    d.hardwareId = Text(s, u"HardwareID");
    d.provider = Text(s, u"Provider");
    // Flags are brought to 0 or 1, so ExpandedFile=5 reads as 1. CheckInf is on when the key is
    // missing.
    d.checkInf = reader_->GetInt(s, u"CheckInf", 1) != 0 ? 1 : 0;
    d.expandedFile = reader_->GetInt(s, u"ExpandedFile", 0) != 0 ? 1 : 0;
    d.plugAndPlay = reader_->GetInt(s, u"PlugAndPlay", 0) != 0 ? 1 : 0;
    d.catalogFile = Text(s, u"CatalogFile");
    ParseDriverVer(reader_->GetText(s, u"DriverVer"), &d.driverDate, &d.driverVersion);
    d.dependFiles = FileList(s, u"DependFiles", &d.dependFolder);
    // The option writes its folder to the same dependFolder, but only when it has a file list;
    // otherwise the folder from DependFiles stays.
    d.printerOption = Option(s, u"PrinterOptionUI", &d.dependFolder);
    d.langMonName = Text(s, u"LangMonName");
    d.langMonFile = Text(s, u"LangMonFile");
    d.langMonDependFiles = FileList(s, u"LangMonDependFiles", &d.langMonFolder);
    d.langMonOption = Option(s, u"LangMonOptionUI", &d.langMonFolder);
    d.processorName = Text(s, u"PProcessorName");
    d.processorFile = Text(s, u"PProcessorFile");
    d.processorDependFiles = FileList(s, u"PProcDependFiles", &d.processorFolder);
    std::u16string metadata = Text(s, u"DeviceMetadata");
    if (!metadata.empty()) {
        LPCWSTR m = metadata.c_str();
        d.metadataFolder = ResolveDiskPath(std::u16string(reader_->GetText(m, u"DeviceMetadataPath")).c_str());
        d.metadataFile = Text(m, u"DeviceMetadataFile");
        d.localeCode = Text(m, u"LocaleCode", kShortTextChars);
        d.metadataDependFiles = FileList(m, u"DeviceMetadataDependFiles", &d.dependFolder);
    }
    d.deviceId = Text(s, u"DeviceID");
    driver_ = std::move(d);
    return 1;
}

// `m` is a position among the model's monitors, not an entry number, so 0 is the first one.
// Clearing and filling go as in ReadDriverEntry.
int SetupInformation::ReadMonitorEntry(int model, int m)
{
    monitor_ = {};
    MonitorEntry e;
    std::u16string os;
    if (!reader_ || !EntryOsSection(u"PortMonitor", MonitorEntryNumber(model, m), &e.displayName, &os, &e.folder))
        return 0;
    LPCWSTR s = os.c_str();
    e.infFile = Text(s, u"PortMonInf");
    e.monitorFile = Text(s, u"PortMonFile");
    e.checkInf = reader_->GetInt(s, u"CheckInf", 1) != 0 ? 1 : 0;
    e.expandedFile = reader_->GetInt(s, u"ExpandedFile", 0) != 0 ? 1 : 0;
    e.dependFiles = FileList(s, u"PortMonDependFiles", &e.dependFolder);
    e.option = Option(s, u"PortMonOptionUI", &e.dependFolder);
    e.sys32Files = FileList(s, u"PortMonDependFilesSys32", &e.sys32Folder);
    e.wow64Files = FileList(s, u"PortMonDependFilesWOW64", &e.wow64Folder);
    monitor_ = std::move(e);
    return 1;
}

// The way leads through a model and one of its monitors, so a LAN driver that no monitor refers to
// cannot be read here.
int SetupInformation::ReadLanDriverEntry(int model, int m, int k)
{
    lanDriver_ = {};
    LanDriverEntry e;
    std::u16string os;
    if (!reader_ || !EntryOsSection(u"WDM", LanDriverEntryNumber(model, m, k), &e.displayName, &os, &e.folder))
        return 0;
    LPCWSTR s = os.c_str();
    e.infFile = Text(s, u"WDMInf");
    e.driverFile = Text(s, u"WDMFile");
    e.hardwareIds = Text(s, u"WDMIDs", kHardwareIdsChars);
    e.checkInf = reader_->GetInt(s, u"CheckInf", 1) != 0 ? 1 : 0;
    e.expandedFile = reader_->GetInt(s, u"ExpandedFile", 0) != 0 ? 1 : 0;
    e.dependFiles = FileList(s, u"WDMDependFiles", &e.dependFolder);
    e.wow64Files = FileList(s, u"WDMDependFilesWOW64", &e.wow64Folder);
    lanDriver_ = std::move(e);
    return 1;
}
