/*
 * Drives the Windows loading calls against real shared modules copied into a test root and checks
 * handles, error codes, file names and DllMain traffic. The modules report back through
 * LdrTestNotify, which this program exports; the reports gather in one mutex-guarded list that a
 * test drains with TakeEvents and compares with the calls it expects. The usual path is to install
 * a module under the root, load it by its Windows name, look at the result and free what was
 * taken. Loaded modules and the event list belong to the process and not to the fixture, so a
 * reference left behind would reach into later tests. Loads that could kill the process, and
 * checks that need a second process, run in forked children.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvplat/sysroot.h"
#include "qvplat/text.h"
#include "sysroot_fixture.h"
#include "windows.h"
#include "qvutf16.h"

namespace fs = std::filesystem;

namespace {

// Needed because DllMain reports arrive on whichever thread loads or frees, and the concurrent
// test does that from four threads.
std::mutex gEventsLock;
// Kept in call order, one "module:reason" string per notification: "basic:1" is DLL_PROCESS_ATTACH
// of LdrBasic and "basic:0" its DLL_PROCESS_DETACH.
std::vector<std::string> gEvents;

// An entry bound with GetProcAddress, cast to its real type.
template <typename Function>
Function Proc(HMODULE module, LPCSTR name)
{
    // The step through void (*)() is the neutral function type that compilers accept in a cast
    // between unrelated signatures without a warning. A null address stays null, so callers can
    // compare the result with nullptr before calling it.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Reads and empties the list in one step under the lock, so no report can fall between the two.
// Each comparison therefore covers only what happened since the previous call.
std::vector<std::string> TakeEvents()
{
    std::lock_guard<std::mutex> lock(gEventsLock);
    return std::exchange(gEvents, {});
}

}  // namespace

// The test modules report their DllMain calls here.
extern "C" __attribute__((visibility("default"))) void LdrTestNotify(const char* module, DWORD reason)
{
    // This runs inside a DllMain, with the loader lock already held by the loading or freeing
    // thread. The order is loader lock first, then gEventsLock, so nothing here may call the
    // loader while holding gEventsLock.
    std::lock_guard<std::mutex> lock(gEventsLock);
    gEvents.push_back(std::string(module) + ":" + std::to_string(reason));
}

namespace {

// Fixture whose root has the host folder "c" standing for drive C:, so a file installed under
// c/Windows/System32 is loaded as C:\Windows\System32\NAME.
class LoaderTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        systemFolder_ = fs::path(root_.Path()) / "c" / "Windows" / "System32";
        fs::create_directories(systemFolder_);
        // A test that stopped early may have left reports behind; without this they would turn up
        // in the next test's first comparison.
        TakeEvents();
    }

    // Puts a built test module into `folder` under `fileName` (its own name by default).
    static void Install(const std::string& module, const fs::path& folder, std::string fileName = {})
    {
        fs::create_directories(folder);
        if (fileName.empty()) fileName = module + ".so";
        // Overwriting matters to the damaged-module test, which puts a whole LdrBasic.so back over
        // the broken bytes it wrote under the same name.
        fs::copy_file(fs::path(qvtest::BinDir()) / "loader-modules" / (module + ".so"), folder / fileName,
                      fs::copy_options::overwrite_existing);
    }

    // A failed lookup returns length 0 and so gives an empty string, which then fails the caller's
    // comparison instead of showing leftover buffer contents.
    static std::u16string FileName(HMODULE module)
    {
        WCHAR buffer[MAX_PATH * 4] = {};
        DWORD length = GetModuleFileNameW(module, buffer, MAX_PATH * 4);
        return std::u16string(buffer, length);
    }

    // Host path of the folder that the loader knows as C:\Windows\System32.
    fs::path systemFolder_;
};

// A bare name is looked up only in the program, system and Windows folders. The second half loads
// the same name from the system folder, which shows that the first failure came from where the
// file lay and not from its name or contents.
TEST_F(LoaderTest, FindsSystemFolderModuleButNeverOneInTheCurrentDirectory)
{
    // Planted both in the host's current directory and in the Windows one ("C:\").
    fs::path planted = fs::path(root_.Path()) / "c";
    Install("LdrBasic", planted, "LdrPlanted.so");
    // Remembers the directory when constructed, so it has to stand before the change below. Its
    // destructor also runs when an ASSERT leaves the test early, which keeps later tests out of
    // the planted folder.
    struct CurrentDirectory {
        fs::path previous = fs::current_path();
        ~CurrentDirectory() { fs::current_path(previous); }
    } restore;
    fs::current_path(planted);

    // Clearing the error first, here and in the tests below, keeps a code left by an earlier call
    // from satisfying the check.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"LdrPlanted.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));

    Install("LdrBasic", systemFolder_, "LdrPlanted.so");
    HMODULE module = LoadLibraryW(u"LdrPlanted.dll");
    ASSERT_NE(module, nullptr);
    // The reported name carries the extension of the file on disk, .so, and not the .dll that was
    // asked for.
    EXPECT_EQ(FileName(module), u"C:\\Windows\\System32\\LdrPlanted.so");
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(LoaderTest, NamesAnswerWithoutCaseAndWithOrWithoutExtension)
{
    Install("LdrBasic", systemFolder_, "ldrbasic.SO");
    Install("LdrBasic", fs::path(root_.Path()) / "c" / "Windows", "LdrInWindows.so");
    HMODULE first = LoadLibraryW(u"LdrBasic.dll");
    ASSERT_NE(first, nullptr);
    const LPCWSTR kSameModule[] = {u"LDRBASIC.DLL", u"ldrbasic", u"LdrBasic.", u"c:\\windows\\SYSTEM32\\LdrBasic.Dll"};
    // Each pass takes one reference and gives it back, while the reference from the first load
    // keeps the module in memory. That is why the base address can be compared across the
    // spellings.
    for (LPCWSTR name : kSameModule) {
        SCOPED_TRACE(qv::Utf8FromUtf16(name));
        EXPECT_EQ(LoadLibraryW(name), first);
        EXPECT_EQ(GetModuleHandleW(name), first);
        EXPECT_TRUE(FreeLibrary(first));
    }
    // The narrow call converts the name to UTF-16 and goes on through LoadLibraryExW, so it must
    // arrive at the same module.
    EXPECT_EQ(LoadLibraryA("LDRBASIC.dll"), first);
    EXPECT_TRUE(FreeLibrary(first));

    HMODULE windowsFolder = LoadLibraryW(u"ldrinwindows.dll");
    ASSERT_NE(windowsFolder, nullptr);
    EXPECT_EQ(FileName(windowsFolder), u"C:\\Windows\\LdrInWindows.so");
    EXPECT_TRUE(FreeLibrary(windowsFolder));

    // The program's own folder comes first.
    HMODULE programFolder = LoadLibraryW(u"LDRPROGRAMDIR.DLL");
    ASSERT_NE(programFolder, nullptr);
    // The test installs no file for this module: it must already lie in the program's folder, and
    // the value 5 shows that its code is what got bound.
    auto value = Proc<int (*)()>(programFolder, "LdrProgramDirValue");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 5);
    EXPECT_TRUE(FreeLibrary(programFolder));
    EXPECT_TRUE(FreeLibrary(first));
}

TEST_F(LoaderTest, AnInstalledModuleKeepsItsWindowsFileName)
{
    // An installed root holds NAME.dll; a file check of that name and the loader agree.
    Install("LdrBasic", systemFolder_, "LdrInstalled.dll");
    EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\System32\\LdrInstalled.dll"), INVALID_FILE_ATTRIBUTES);
    // The free at the end of a pass drops the only reference, so the next spelling starts with a
    // fresh load and not with a module already in the table.
    for (LPCWSTR name : {u"LdrInstalled.dll", u"ldrinstalled", u"C:\\Windows\\System32\\LDRINSTALLED.DLL"}) {
        SCOPED_TRACE(qv::Utf8FromUtf16(name));
        HMODULE module = LoadLibraryW(name);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(FileName(module), u"C:\\Windows\\System32\\LdrInstalled.dll");
        EXPECT_TRUE(FreeLibrary(module));
    }
    // Where both lie side by side, the Windows name is the one taken.
    Install("LdrBasic", systemFolder_, "LdrBoth.so");
    Install("LdrBasic", systemFolder_, "LdrBoth.dll");
    HMODULE both = LoadLibraryW(u"LdrBoth.dll");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(FileName(both), u"C:\\Windows\\System32\\LdrBoth.dll");
    EXPECT_TRUE(FreeLibrary(both));
}

// The count goes 1 with LoadLibraryW, 2 with LoadLibraryExW on the full path, and 3 with
// GetModuleHandleExW, whose flags of 0 take a reference. Only the step from no module to the first
// reference sends an attach.
TEST_F(LoaderTest, ReferencesCountAndTheLastFreeDetaches)
{
    Install("LdrBasic", systemFolder_);
    HMODULE module = LoadLibraryW(u"LdrBasic.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(LoadLibraryExW(u"C:\\Windows\\System32\\LdrBasic.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), module);
    HMODULE extra = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(0, u"LdrBasic.dll", &extra));
    EXPECT_EQ(extra, module);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"basic:1"});

    // Two frees bring the count from 3 to 1, so the module must still be found and no detach may
    // have been sent.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(u"LdrBasic.dll"), module);
    EXPECT_TRUE(TakeEvents().empty());

    // The third free reaches 0: the entry leaves the table, the detach is sent and the dlopen
    // handle is closed.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"basic:0"});
    EXPECT_EQ(GetModuleHandleW(u"LdrBasic.dll"), nullptr);
    SetLastError(0);
    // The base now belongs neither to a table entry nor to an image in memory, so the stale handle
    // is refused.
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// An attach that throws is refused like one that answers FALSE: the exception stays in the loader.
TEST_F(LoaderTest, RefusedAttachFailsTheLoadAndUnloads)
{
    struct Case {
        const char* module;
        LPCWSTR fileName;
        std::vector<std::string> events;
    };
    // A refused attach is answered with exactly one detach. The loader clears its attached mark
    // before sending it, so dropping the reference afterwards does not send a second one.
    const Case cases[] = {
        {"LdrFailAttach", u"LdrFailAttach.dll", {"fail:1", "fail:0"}},
        {"LdrThrowAttach", u"LdrThrowAttach.dll", {"throw:1", "throw:0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        Install(c.module, systemFolder_);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(c.fileName), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
        EXPECT_EQ(TakeEvents(), c.events);
        // Shows that the refused module has really left memory, not merely that the load returned
        // null.
        EXPECT_EQ(GetModuleHandleW(c.fileName), nullptr);
    }
}

TEST_F(LoaderTest, ProceduresByNameAndOrdinal)
{
    Install("LdrBasic", systemFolder_);
    HMODULE module = LoadLibraryW(u"LdrBasic.dll");
    ASSERT_NE(module, nullptr);
    struct Case {
        const char* name;
        // Holds either a pointer to a name or an ordinal packed into the pointer value by
        // MAKEINTRESOURCEA. An ordinal must not be read as a string, which is why each case has a
        // separate label for the trace.
        LPCSTR proc;
        int want;  // 0: not found
    };
    // The three ordinal failures end at different points: 2 runs to the end of the module's table
    // without a match, 9 matches an entry whose name is not exported, and 0 is turned away before
    // the search because it marks the table's end.
    const Case kCases[] = {
        {"by name", "LdrAnswer", 42},
        {"ordinal 1", MAKEINTRESOURCEA(1), 42},
        {"ordinal 7", MAKEINTRESOURCEA(7), 7},
        {"missing name", "LdrMissing", 0},
        {"unlisted ordinal", MAKEINTRESOURCEA(2), 0},
        {"listed ordinal without export", MAKEINTRESOURCEA(9), 0},
        {"ordinal 0", MAKEINTRESOURCEA(0), 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        auto proc = Proc<int (*)()>(module, c.proc);
        if (c.want == 0) {
            EXPECT_EQ(proc, nullptr);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
        } else {
            ASSERT_NE(proc, nullptr);
            EXPECT_EQ(proc(), c.want);
        }
    }
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(LoaderTest, ModuleLinkedByElfHasOnlyItsOwnExportsAndANameOfItsOwn)
{
    Install("LdrBasic", systemFolder_);
    Install("LdrUser", systemFolder_);
    HMODULE user = LoadLibraryW(u"LdrUser.dll");
    ASSERT_NE(user, nullptr);
    // Neither the dependency's DllMain nor its exports belong to the module that imports it.
    EXPECT_TRUE(TakeEvents().empty());
    // dlsym on this handle also searches LdrBasic, so the loader has to discard addresses outside
    // the module itself. The ordinal lookup depends on the same rule, as the ordinal table is a
    // symbol too and must not be borrowed from the dependency.
    EXPECT_EQ(GetProcAddress(user, "LdrAnswer"), nullptr);
    EXPECT_EQ(GetProcAddress(user, MAKEINTRESOURCEA(1)), nullptr);
    auto userAnswer = Proc<int (*)()>(user, "LdrUserAnswer");
    ASSERT_NE(userAnswer, nullptr);
    EXPECT_EQ(userAnswer(), 43);

    // The dependency came in through the ELF linker, yet is a module like any other.
    HMODULE basic = GetModuleHandleW(u"LDRBASIC.DLL");
    ASSERT_NE(basic, nullptr);
    EXPECT_NE(GetProcAddress(basic, "LdrAnswer"), nullptr);
    EXPECT_EQ(FileName(basic), u"C:\\Windows\\System32\\LdrBasic.so");
    // LdrBasic has no table entry, only an image in memory, so this free answers TRUE and unloads
    // nothing. LdrUser still needs it for the calls below.
    EXPECT_TRUE(FreeLibrary(basic));

    auto ownName = Proc<DWORD (*)(LPWSTR, DWORD)>(user, "LdrUserOwnName");
    ASSERT_NE(ownName, nullptr);
    WCHAR buffer[MAX_PATH] = {};
    DWORD length = ownName(buffer, MAX_PATH);
    EXPECT_EQ(std::u16string(buffer, length), u"C:\\Windows\\System32\\LdrUser.so");
    EXPECT_TRUE(FreeLibrary(user));
}

TEST_F(LoaderTest, FailuresReportTheWindowsError)
{
    Install("LdrUser", systemFolder_);  // without the LdrBasic it imports
    std::ofstream(systemFolder_ / "LdrJunk.so") << "not a library";
    struct Case {
        const char* name;
        LPCWSTR file;
        DWORD flags;
        DWORD error;
    };
    // A present file with a missing import reports the same error as a missing file. The last two
    // cases are turned down on their arguments before any search: 0x80000000 lies outside the
    // flags the loader knows.
    const Case kCases[] = {
        {"missing module", u"LdrNowhere.dll", 0, ERROR_MOD_NOT_FOUND},
        {"missing folder", u"C:\\Nowhere\\LdrBasic.dll", 0, ERROR_MOD_NOT_FOUND},
        {"not a library", u"LdrJunk.dll", 0, ERROR_BAD_EXE_FORMAT},
        {"missing dependency", u"LdrUser.dll", 0, ERROR_MOD_NOT_FOUND},
        {"no name", nullptr, 0, ERROR_INVALID_PARAMETER},
        {"unknown flag", u"LdrUser.dll", 0x80000000u, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExW(c.file, nullptr, c.flags), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }

    // The address of a local variable lies on the stack, in no module's image, so it serves as a
    // handle that can never be a module base.
    int notAModule = 0;
    auto bogus = reinterpret_cast<HMODULE>(&notAModule);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(bogus, "LdrAnswer"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    WCHAR name[MAX_PATH];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(bogus, name, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // Starting from a non-null value lets the check below prove that a failed call clears the
    // output.
    HMODULE found = bogus;
    EXPECT_FALSE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&notAModule), &found));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

// A damaged module file (a copy cut short by a full disk, an empty file, a library of another
// machine, text) is refused as a whole module before anything of it is mapped: mapped, a cut
// segment faults the whole process (SIGBUS) at its first touch. A module whose own dependency
// beside it is damaged is refused the same way.
TEST_F(LoaderTest, DamagedModulesAreRefusedBeforeMapping)
{
    // The built file is read as raw bytes, and the broken variants are made from that copy so the
    // original stays whole.
    const fs::path built = fs::path(qvtest::BinDir()) / "loader-modules" / "LdrBasic.so";
    std::string whole;
    {
        std::ifstream file(built, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(whole.size(), 4096u);
    auto otherMachine = whole;
    otherMachine[18] = static_cast<char>(183);  // e_machine: AArch64
    // The machine field is two bytes, low byte first, so the high byte is cleared as well to make
    // the value exactly 183.
    otherMachine[19] = 0;
    auto otherClass = whole;
    // Only the class byte changes and the rest keeps its 64-bit layout, so the refusal has to come
    // from this byte.
    otherClass[4] = 1;  // ELFCLASS32
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The cuts range from the 64 bytes of a bare ELF64 header to a file lacking just its last
    // byte, where the headers are intact and only the comparison with the file's length can tell.
    const Case kCases[] = {
        {"cut in its code", whole.substr(0, 4096 + 100)},
        {"cut at its last byte", whole.substr(0, whole.size() - 1)},
        {"headers only", whole.substr(0, 64)},
        {"empty", ""},
        {"another machine's", otherMachine},
        {"32-bit", otherClass},
        {"text", "MZ this is not a library\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The same bytes go in under two names: LdrDamaged.dll is loaded directly, while
        // LdrBasic.so is reached only as the import of an intact LdrUser.
        std::ofstream(systemFolder_ / "LdrDamaged.dll", std::ios::binary | std::ios::trunc) << c.bytes;
        // As the dependency of a whole module too.
        std::ofstream(systemFolder_ / "LdrBasic.so", std::ios::binary | std::ios::trunc) << c.bytes;
        Install("LdrUser", systemFolder_);
        for (LPCWSTR name : {u"LdrDamaged.dll", u"LdrUser.dll"}) {
            SCOPED_TRACE(qv::Utf8FromUtf16(name));
            // In a child of its own, so that a fault shows as this case failing.
            pid_t child = fork();
            // The child passes its verdict back as an exit status, 0 for refused as expected.
            // _exit ends it without running the destructors and exit handlers it inherited from
            // the test program.
            if (child == 0) {
                SetLastError(0);
                HMODULE module = LoadLibraryW(name);
                const bool refused = module == nullptr && GetLastError() == ERROR_BAD_EXE_FORMAT;
                // Read as a data file, only the file itself counts.
                SetLastError(0);
                HMODULE data = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_AS_DATAFILE);
                // As a data file LdrUser must map, since its damaged import is not looked at, and
                // the mapping is freed again. LdrDamaged must be refused with the same error as a
                // normal load.
                const bool dataRefused = std::u16string(name) == u"LdrUser.dll"
                                             ? data != nullptr && FreeLibrary(data)
                                             : data == nullptr && GetLastError() == ERROR_BAD_EXE_FORMAT;
                _exit(refused && dataRefused ? 0 : 1);
            }
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
            // A child killed by a signal has no exit status to read, so -1 stands in and makes the
            // comparison fail.
            EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "not refused with ERROR_BAD_EXE_FORMAT";
        }
    }
    // The same file whole loads, as a module and as a data file, which runs nothing of it.
    Install("LdrBasic", systemFolder_);
    // The damaged files were loaded only in children, so this process has no earlier state of
    // either module.
    HMODULE user = LoadLibraryW(u"LdrUser.dll");
    EXPECT_NE(user, nullptr);
    EXPECT_TRUE(FreeLibrary(user));
    HMODULE data = LoadLibraryExW(u"LdrBasic.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    // A data file's handle is its mapping address with the low bit set. It matches no table entry
    // and no image base, so no procedure can be looked up through it.
    EXPECT_EQ(GetProcAddress(data, "LdrAnswer"), nullptr);
    EXPECT_TRUE(TakeEvents().empty()) << "the data file's entry ran";
    EXPECT_TRUE(FreeLibrary(data));
    // The first free removed the mapping's entry, and the second finds none for the handle.
    EXPECT_FALSE(FreeLibrary(data));
}

TEST_F(LoaderTest, ProgramFileNameAndItsTruncation)
{
    HMODULE program = GetModuleHandleW(nullptr);
    HMODULE fromAddress = nullptr;
    // UNCHANGED_REFCOUNT asks for the lookup without a reference, so there is nothing to free
    // afterwards. LdrTestNotify is compiled into this program, so its address must lead to the
    // program's base.
    ASSERT_TRUE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&LdrTestNotify), &fromAddress));
    EXPECT_EQ(fromAddress, program);

    std::u16string full = FileName(nullptr);
    EXPECT_EQ(FileName(program), full);
    EXPECT_EQ(full, qvplat::WindowsPath(fs::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(full.substr(full.rfind(u'\\')), u"\\platform_loader_test");

    const DWORD length = static_cast<DWORD>(full.size());
    // One place more than the name needs, for the terminator. The '#' filling would show up in the
    // string comparison if the terminator were not written.
    std::vector<WCHAR> buffer(length + 1, u'#');
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), length + 1), length);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(std::u16string(buffer.data()), full);

    // One character short: cut, terminated, and the buffer size returned.
    SetLastError(0);
    // The return value is the same as for the complete name above, there as the name's length and
    // here as the buffer's size. Only the last error tells the two apart.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), length), length);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(buffer.data()), full.substr(0, length - 1));
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), 0), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

    std::vector<char> ansi(length + 1, '#');
    // Equal lengths in bytes and UTF-16 units hold as long as the program's path is plain ASCII.
    EXPECT_EQ(GetModuleFileNameA(nullptr, ansi.data(), length + 1), length);
    EXPECT_EQ(qv::Utf16FromUtf8(ansi.data()), full);
    // Four places hold three characters and the terminator, yet the call returns the buffer size,
    // 4.
    EXPECT_EQ(GetModuleFileNameA(nullptr, ansi.data(), 4), 4u);
    EXPECT_EQ(std::string(ansi.data()), qv::Utf8FromUtf16(full.substr(0, 3)));
}

TEST_F(LoaderTest, SystemLibraryNamesAnswerWithThePlatform)
{
    HMODULE platform = nullptr;
    // GetLastError is implemented by the platform library, so its address gives the base that the
    // system library names must answer with.
    ASSERT_TRUE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&GetLastError), &platform));
    EXPECT_EQ(GetModuleHandleW(u"KERNEL32"), platform);
    EXPECT_EQ(Proc<DWORD (*)()>(platform, "GetLastError"), &GetLastError);

    HMODULE shell = LoadLibraryW(u"Shell32.dll");
    EXPECT_EQ(shell, platform);
    // This second load takes its own reference on the platform module. The two frees below balance
    // it and the Shell32 load.
    EXPECT_EQ(LoadLibraryW(u"c:\\WINDOWS\\system32\\SETUPAPI.DLL"), platform);
    EXPECT_TRUE(FreeLibrary(platform));
    // A system library's name stands for the platform only when bare or in the system folder; in
    // another folder it is an ordinary file, and none is there.
    EXPECT_EQ(LoadLibraryW(u"C:\\Other\\setupapi.dll"), nullptr);
    // For the platform's base the ordinal is looked up in the platform's own table, which must
    // lead to the same address as the name.
    EXPECT_EQ(GetProcAddress(shell, MAKEINTRESOURCEA(680)), GetProcAddress(shell, "IsUserAnAdmin"));
    EXPECT_TRUE(FreeLibrary(shell));
}

TEST_F(LoaderTest, ConcurrentLoadsAndFreesKeepAttachAndDetachPaired)
{
    Install("LdrBasic", systemFolder_);
    std::vector<std::thread> threads;
    // How often the count falls to 0 depends on how the threads overlap, so the number of events
    // is not fixed. With 4 threads of 50 rounds there can be at most 200 attaches.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                HMODULE module = LoadLibraryW(u"LdrBasic.dll");
                ASSERT_NE(module, nullptr);
                ASSERT_NE(GetProcAddress(module, "LdrAnswer"), nullptr);
                ASSERT_TRUE(FreeLibrary(module));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::string> events = TakeEvents();
    ASSERT_FALSE(events.empty());
    // Reports are added while the loader lock is held, so the list has the true order of the
    // calls. Strict alternation means that no attach came before the previous detach.
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i], i % 2 == 0 ? "basic:1" : "basic:0") << i;
    EXPECT_EQ(GetModuleHandleW(u"LdrBasic.dll"), nullptr);
}

// Windows keeps the file of a module in memory, and of a module it imports, from being
// overwritten or deleted, in every process; renaming it is allowed, and so is copying a new file
// to the freed name. The module keeps running whatever is done to the names.
TEST_F(LoaderTest, AModulesFileInMemoryIsRenamedNeverRewritten)
{
    Install("LdrBasic", systemFolder_);
    Install("LdrUser", systemFolder_);
    // A different module serves as the replacement, so its contents are not those of either file
    // under test.
    Install("LdrFailAttach", systemFolder_, "LdrOther.so");
    HMODULE user = LoadLibraryW(u"LdrUser.dll");
    ASSERT_NE(user, nullptr);
    auto userAnswer = Proc<int (*)()>(user, "LdrUserAnswer");
    ASSERT_NE(userAnswer, nullptr);
    const char16_t* const kOther = u"C:\\Windows\\System32\\LdrOther.so";

    struct Case {
        const char* name;
        // Each change returns the Windows BOOL of its call and is expected to fail. Writing into
        // the file gives a sharing violation, while removing or replacing its name gives access
        // denied.
        std::function<BOOL(LPCWSTR)> change;
        DWORD error;
    };
    const Case kCases[] = {
        {"copy over", [&](LPCWSTR file) { return CopyFileW(kOther, file, FALSE); }, ERROR_SHARING_VIOLATION},
        {"open for writing",
         [](LPCWSTR file) {
             // Every kind of sharing is granted here, so a refusal can only come from the file
             // being held as a loaded image.
             HANDLE handle = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
             if (handle == INVALID_HANDLE_VALUE) return FALSE;
             CloseHandle(handle);
             return TRUE;
         },
         ERROR_SHARING_VIOLATION},
        {"delete", [](LPCWSTR file) { return DeleteFileW(file); }, ERROR_ACCESS_DENIED},
        {"move over", [&](LPCWSTR file) { return MoveFileExW(kOther, file, MOVEFILE_REPLACE_EXISTING); },
         ERROR_ACCESS_DENIED},
    };
    // LdrBasic was never loaded by name. It is protected because the loader holds the files of the
    // images in memory, those the dynamic linker brought in included.
    for (LPCWSTR file : {u"C:\\Windows\\System32\\LdrUser.so", u"C:\\Windows\\System32\\LdrBasic.so"}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + " " + qv::Utf8FromUtf16(file));
            SetLastError(0);
            EXPECT_FALSE(c.change(file));
            EXPECT_EQ(GetLastError(), c.error);
        }
        // Another process on the root is refused too.
        pid_t child = fork();
        // Exits with 0 only when the copy failed with the sharing violation; a copy that
        // succeeded, or one that failed for another reason, gives 1.
        if (child == 0) _exit(CopyFileW(kOther, file, FALSE) || GetLastError() != ERROR_SHARING_VIOLATION);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process replaced the file";
    }
    EXPECT_EQ(userAnswer(), 43);

    // Renamed away, the name is free for the new file; the old one stays in memory untouched.
    ASSERT_TRUE(MoveFileW(u"C:\\Windows\\System32\\LdrUser.so", u"C:\\Windows\\System32\\LdrUser.old"));
    EXPECT_TRUE(CopyFileW(kOther, u"C:\\Windows\\System32\\LdrUser.so", FALSE));
    EXPECT_EQ(userAnswer(), 43);
    // The hold follows the file and not its name, so the renamed file still cannot be deleted
    // while its image is in memory.
    EXPECT_FALSE(DeleteFileW(u"C:\\Windows\\System32\\LdrUser.old"));

    // Unloaded, module and dependency are plain files again.
    EXPECT_TRUE(FreeLibrary(user));
    // The last free closes the module and then refreshes the held files, which releases both
    // LdrUser and the LdrBasic that left with it.
    EXPECT_TRUE(DeleteFileW(u"C:\\Windows\\System32\\LdrUser.old"));
    EXPECT_TRUE(CopyFileW(kOther, u"C:\\Windows\\System32\\LdrBasic.so", FALSE));
}

}  // namespace
