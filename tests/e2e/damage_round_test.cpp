// The damage round: on a root qvprint installed and printed on, a file the install wrote, a file
// of the root's bookkeeping or a file of the setup disk, damaged one way (cut to half, replaced by
// text, emptied, removed, a folder in its place, unreadable); then qvprint on the root (not for a
// disk file: it installs from the build's own disk), the wizard's uninstall and its install
// again, from the disk (for a disk file, the damaged copy). Each
// ends within its bound, and either goes through (and did what it said: the printer printed, is
// gone, is there with its files whole) or ends with a line that names the file. The quick rows run
// with the tests; QV_DAMAGE_ROUND=all runs every row, and QV_DAMAGE_ROUND_TABLE names a file each
// row appends its line of what each program told a person to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ceiling.h"
#include "command_line.h"
#include "install.h"
#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "qvspooler.h"
#include "qvutf16.h"
#include "sysroot_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

enum class Damage { Cut, Text, Empty, Removed, Folder, Unreadable };
const char* const kDamageNames[] = {"cut", "text", "empty", "removed", "folder", "unreadable"};

// Where the file lies: written by the install (under the root's drive C:), the root's own
// bookkeeping (under .qv), or on the setup disk (a copy of it in the root).
enum class Place { Installed, Bookkeeping, Disk };

struct Row {
    Place place;
    std::string file;
    Damage damage;
};

// How long each program may take on a damaged root, in real time.
constexpr auto kBound = std::chrono::seconds(180);

const char* const kSystemFiles[] = {
    "ZNT25PM.dll",      "ZNT25PMUI64.dll", "ZMC25CT64.dll", "ZNT25PM_RT64.dll", "ZNT25EX.dll",     "ZNT25ST.dll",
    "ZNT25IC0.dll",     "ZNT25IC1.dll",    "ZNT25MG.dll",   "ZNT26PM.dll",      "ZNT26PMUI64.dll", "ZMC26CT64.dll",
    "ZNT26PM_RT64.dll", "ZNT26EX.dll",     "ZNT26ST.dll",   "ZNT26IC0.dll",     "ZNT26IC1.dll",    "ZNT26MG.dll",
    "ZNT25UX.dll",      "ZMC21CT64.dll",   "ZMC25CT.dll",   "ZMC26CT.dll",      "ZNT25PM_SV.EXE",  "ZNT25PM_RT.dll",
};
const char* const kBookkeeping[] = {
    ".qv/registry",
    ".qv/registry.lock",
    ".qv/spooler/queue",
    ".qv/spooler/queue.lock",
    ".qv/spooler/port.USB001",
    ".qv/system.ini",
    ".qv/share.lock",
    ".qv/shm/.lock",
    ".qv/qvprint.lock",
    ".qv/services/qv-4100upmm.status",
    ".qv/services/qv-4100upmm.lock",
    ".qv/usb/0.lock",
};

// A few rows of each place for every test run; the whole table by hand.
std::vector<Row> Rows()
{
    const char* round = std::getenv("QV_DAMAGE_ROUND");
    if (round == nullptr || std::string(round) != "all")
        return {
            {Place::Installed, "c/Windows/System32/ZNT25PM.dll", Damage::Cut},
            {Place::Installed, "c/Windows/System32/ZMC25CT64.dll", Damage::Text},
            {Place::Installed, "c/Windows/System32/ZNT25PM.dll", Damage::Folder},
            {Place::Installed, "c/Windows/System32/spool/drivers/x64/3/ZNT25GD.dll", Damage::Removed},
            {Place::Disk, "Driver/x64/Monitor/ZNT25PM_RT.dll", Damage::Removed},
            {Place::Disk, "Driver/QVSetup.ini", Damage::Cut},
            {Place::Disk, "Driver/VLPSSUPW64.dll", Damage::Text},
            {Place::Bookkeeping, ".qv/registry.lock", Damage::Folder},
            {Place::Bookkeeping, ".qv/spooler/port.USB001", Damage::Folder},
        };
    std::vector<std::string> installed = {"c/Windows/System32/spool/drivers/x64/3/ZNT25GD.dll",
                                          "c/Windows/System32/spool/drivers/x64/3/ZNT25UI.dll"};
    for (const char* name : kSystemFiles)
        installed.push_back(std::string("c/Windows/System32/") + name);
    std::vector<std::string> disk = {
        "Driver/QVSetup.ini",     "Driver/QVSetupW.dll",           "Driver/VLPSSUPW64.dll",
        "Driver/QvSetupHost.exe", "Driver/x64/Driver/ZNT25GD.dll", "Driver/x64/Driver/ZNT25UI.dll"};
    for (const char* name : kSystemFiles) {
        const std::string file = name;
        const bool system =
            file == "ZNT25UX.dll" || file == "ZMC21CT64.dll" || file == "ZMC25CT.dll" || file == "ZMC26CT.dll";
        disk.push_back(std::string(system ? "Driver/x64/System/" : "Driver/x64/Monitor/") + name);
    }
    std::vector<Row> rows;
    for (int d = 0; d <= static_cast<int>(Damage::Unreadable); ++d) {
        for (const std::string& file : installed)
            rows.push_back({Place::Installed, file, Damage(d)});
        for (const char* file : kBookkeeping)
            rows.push_back({Place::Bookkeeping, file, Damage(d)});
        for (const std::string& file : disk)
            rows.push_back({Place::Disk, file, Damage(d)});
    }
    return rows;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The setup disk copied for a row to damage. Run as a user other than the build's, some of the
// build's files (the status monitor's pictures) cannot be read; the wizard does not read them, so
// the copy goes without them rather than the row failing before it starts.
void CopyDisk(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory())
            fs::create_directories(target);
        else if (access(entry.path().c_str(), R_OK) == 0)
            fs::copy_file(entry.path(), target);
    }
}

// The last line of `text` that is not empty.
std::string LastLine(const std::string& text)
{
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    const size_t begin = text.rfind('\n', end);
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

struct Said {
    bool ended = false;  // within the bound
    int status = -1;
    std::string line;
};

// A program run to its end, or killed at the bound; what it said last.
Said RunBounded(std::vector<std::string> arguments, const std::string& output)
{
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    Said said;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) return said;
    int status = 0;
    said.ended = qvtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                 std::chrono::duration<double>(kBound).count());
    if (!said.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    said.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    said.line = LastLine(ReadAll(output));
    // A failed run says why on its "qvprint:" line; where the results went may follow it.
    const std::string text = ReadAll(output);
    if (const size_t at = text.rfind("\nqvprint: "); said.status != 0 && at != std::string::npos)
        said.line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    return said;
}

// The setup host this process started, ended.
void EndSetupHost()
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const int pid = std::atoi(entry.path().filename().c_str());
        if (pid > 0 && qvtest::ParentOf(pid) == getpid() &&
            qvtest::CommandLine(pid).find("QvSetupHost.exe") != std::string::npos)
            kill(pid, SIGKILL);
    }
}

// One wizard run on `disk`, or the host killed at the bound; the first line of its closing text.
Said RunWizardBounded(const std::string& disk, int mode)
{
    Said said;
    std::u16string outcome;
    std::string error;
    const std::string answers = mode == 1 ? qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor)
                                          : qvprint::UninstallAnswers(qvprint::kModelName);
    auto run =
        std::async(std::launch::async, [&] { return qvprint::RunSetupWizard(disk, mode, answers, outcome, error); });
    said.ended = run.wait_for(kBound) == std::future_status::ready;
    if (!said.ended) EndSetupHost();
    const bool ran = run.get();
    const std::string text = ran ? qv::Utf8FromUtf16(outcome) : error;
    said.line = text.substr(0, text.find('\n'));
    said.status = ran && (outcome == qvprint::kInstallComplete || outcome == qvprint::kUninstallComplete) ? 0 : 1;
    return said;
}

class DamageRound : public qvtest::SysRootTest, public testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        SysRootTest::SetUp();
        qvplat::SetSystemSetting("SystemLanguage", "0x0409");
        qvplat::SetSystemSetting("Administrator", "1");
        setenv("QV_HEADLESS", "1", 1);
        disk_ = qvprint::SetupDiskFolder(qvtest::BinDir());
    }
    void TearDown() override
    {
        unsetenv("QV_SETUPSUPPORT_PORT");
        // A row's folder or unreadable file must not keep the root from going.
        std::error_code ignored;
        if (!damaged_.empty()) fs::permissions(damaged_, fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    Said Qvprint()
    {
        return RunBounded(
            {qvtest::BinDir() + "/qvprint", "--usb", "--root", root_.Path(), "--out", root_.Path() + "/out"},
            root_.Path() + "/qvprint.out");
    }
    // `file` damaged as the row says; false (the row skipped) where the damage cannot be made.
    bool Apply(const fs::path& file, Damage damage)
    {
        damaged_ = file;
        std::error_code error;
        switch (damage) {
            case Damage::Cut:
                fs::resize_file(file, fs::file_size(file) / 2);
                return true;
            case Damage::Text:
                std::ofstream(file, std::ios::binary | std::ios::trunc) << "not what this file holds\r\n";
                return true;
            case Damage::Empty:
                fs::resize_file(file, 0);
                return true;
            case Damage::Removed:
                fs::remove(file);
                return true;
            case Damage::Folder:
                fs::remove(file);
                fs::create_directory(file);
                return true;
            case Damage::Unreadable:
                fs::permissions(file, fs::perms::none, error);
                return !error && geteuid() != 0;
        }
        return false;
    }
    // The row's line of the table.
    void Note(const Row& row, const Said& qvprint, const Said& uninstall, const Said& install)
    {
        auto cell = [](const Said& said) {
            if (said.status < 0 && said.line.empty()) return std::string("-");
            return std::string(said.ended ? "" : "HANG ") + "[" + std::to_string(said.status) + "] " + said.line;
        };
        const std::string line = "| " + row.file + " | " + kDamageNames[static_cast<int>(row.damage)] + " | " +
                                 cell(qvprint) + " | " + cell(uninstall) + " | " + cell(install) + " |";
        std::cout << line << "\n";
        if (const char* table = std::getenv("QV_DAMAGE_ROUND_TABLE"))
            std::ofstream(table, std::ios::app) << line << "\n";
    }
    // Whether `line` names `file`: by its file name, or, for the setup support library, by the
    // family name the wizard's own message gives it ("VLPSSUP.DLL"), a text of the product kept
    // as it is.
    static bool Names(const std::string& line, const std::string& file)
    {
        const std::string name = fs::path(file).filename().string();
        return line.find(name) != std::string::npos ||
               (name == "VLPSSUPW64.dll" && line.find("\"VLPSSUP.DLL\"") != std::string::npos);
    }
    fs::path SpoolFile(const char* name) const
    {
        return fs::path(root_.Path()) / "c/Windows/System32/spool/drivers/x64/3" / name;
    }

    std::string disk_;
    fs::path damaged_;
};

TEST_P(DamageRound, EachProgramEndsAndNamesTheFileOrDidWhatItSaid)
{
    const Row& row = GetParam();
    std::string disk = disk_;
    Said qvprint, uninstall, install;
    // An install that said complete left the printer with its driver; one that did not names the
    // file. A file the install writes is whole again after it.
    auto installOnce = [&] {
        // Over a printer the uninstall left, the page refuses its name, as it would a person's.
        const bool printerLeft = !qvprint::PrinterPort(qvprint::kPrinterName).empty();
        setenv("QV_SETUPSUPPORT_PORT", "USB001", 1);
        install = RunWizardBounded(disk, 1);
        unsetenv("QV_SETUPSUPPORT_PORT");
        EXPECT_TRUE(install.ended) << "the install did not end";
        if (install.status != 0) {
            EXPECT_TRUE(Names(install.line, row.file) ||
                        (printerLeft && install.line.find("already used by another printer") != std::string::npos))
                << "install: " << install.line;
            return;
        }
        EXPECT_FALSE(qvprint::PrinterPort(qvprint::kPrinterName).empty()) << "complete, without the printer";
        EXPECT_TRUE(fs::is_regular_file(SpoolFile("ZNT25GD.dll"))) << "complete, without the driver";
        if (row.place == Place::Installed) {
            const fs::path file = fs::path(root_.Path()) / row.file;
            EXPECT_TRUE(fs::is_regular_file(file) && fs::file_size(file) > 100) << row.file << " left damaged";
        }
    };
    // An uninstall that said deleted left no printer and none of the package's files; one that
    // did not names the file.
    auto uninstallOnce = [&] {
        QvReleaseMonitors();
        uninstall = RunWizardBounded(disk, 0);
        EXPECT_TRUE(uninstall.ended) << "the uninstall did not end";
        if (uninstall.status != 0) {
            EXPECT_TRUE(Names(uninstall.line, row.file)) << "uninstall: " << uninstall.line;
            return;
        }
        EXPECT_TRUE(qvprint::PrinterPort(qvprint::kPrinterName).empty()) << "deleted, with the printer there";
        EXPECT_FALSE(fs::exists(SpoolFile("ZNT25GD.dll"))) << "deleted, with the driver's files there";
        EXPECT_FALSE(fs::exists(SpoolFile("ZNT25UI.dll"))) << "deleted, with the driver's files there";
        for (const char* name : kSystemFiles)
            EXPECT_FALSE(fs::exists(fs::path(root_.Path()) / "c/Windows/System32" / name)) << "deleted, with " << name;
    };
    // Installed and printed on by qvprint, then the file damaged: on the root, or on a copy of the
    // disk the uninstall and the install then run from (qvprint installs from the build's own).
    const Said first = Qvprint();
    ASSERT_TRUE(first.ended && first.status == 0) << first.line;
    fs::path file = fs::path(root_.Path()) / row.file;
    if (row.place == Place::Disk) {
        disk = root_.Path() + "/c/Setup Copy";
        CopyDisk(disk_, disk);
        file = fs::path(disk) / row.file;
    }
    if (!fs::exists(file)) GTEST_SKIP() << row.file << " is not on this root";
    if (!Apply(file, row.damage)) GTEST_SKIP() << "unreadable means nothing to root";
    if (row.place != Place::Disk) {
        qvprint = Qvprint();
        EXPECT_TRUE(qvprint.ended) << "qvprint did not end";
        EXPECT_TRUE(qvprint.status == 0 || Names(qvprint.line, row.file)) << "qvprint: " << qvprint.line;
    }
    uninstallOnce();
    installOnce();
    Note(row, qvprint, uninstall, install);
}

INSTANTIATE_TEST_SUITE_P(Rows, DamageRound, testing::ValuesIn(Rows()), [](const auto& info) {
    std::string name;
    for (char c : info.param.file + "_" + kDamageNames[static_cast<int>(info.param.damage)])
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

}  // namespace
