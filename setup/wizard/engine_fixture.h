// A progress run in a test: the setup disk with its information file, the support library bound
// and the model loaded as the entry does, and the engine's progress sheet shown on a thread of
// its own while the test plays the user.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "app.h"
#include "progress.h"
#include "qvui.h"
#include "winspool.h"
#include "wizard_fixture.h"
#include "qvutf16.h"

namespace qvtest {

// Two models: the first with both monitors (with the libraries they load), a printer option
// service, the USB monitor's option service and an additional driver for Windows 2000; the second
// with the USB monitor alone.
const char kEngineIni[] = R"([Information]
Version=1.30
Products=QV-4100
[OS]
Entry=2
OS1=Win1064
OS2=2000
W2K=2000
[ShareOS]
VER3=W2K
[DiskInfo]
Entry=1
1=Disk1,Disk1
[PortMonitor]
Entry=2
Name1=QV-4100U Port,UsbMon
Name2=QV-4100N Port,NetMon
[PrinterDriver]
Entry=2
Name1=QV-4100,Model,1,2
Name2=QV-4100 Plus,ModelPlus,1
[Model]
OS1=Model64,1:Driver
OS2=Model2000,1:Driver2000
W2K=yes
[Model64]
InfFile=QV4100.inf
DriverFile=ZNT25GD.dll
UserInterfaceFile=ZNT25UI.dll
DataType=RAW
PrinterOptionUI=PrinterOption
[Model2000]
DriverFile=ZNT25GD.dll
UserInterfaceFile=ZNT25UI.dll
[ModelPlus]
OS1=ModelPlus64,1:Driver
[ModelPlus64]
DriverFile=ZNT25GD.dll
UserInterfaceFile=ZNT25UI.dll
[PrinterOption]
ServiceName=QvOptionService
OptionUIFile=QvOptionService.exe
[UsbMon]
OS1=UsbMon64,1:Monitor
[UsbMon64]
PortMonFile=ZNT25PM.dll
PortMonDependFiles=UsbFiles,1:Monitor
PortMonOptionUI=UsbOption
[UsbFiles]
ZNT25PMUI64.dll=
ZMC25CT64.dll=
ZNT25PM_RT64.dll=
[UsbOption]
ServiceName=QvUsbOption
OptionUIFile=QvUsbOption.exe
[NetMon]
OS1=NetMon64,1:Monitor
[NetMon64]
PortMonFile=ZNT26PM.dll
PortMonDependFiles=NetFiles,1:Monitor
[NetFiles]
ZNT26PMUI64.dll=
ZMC26CT64.dll=
ZNT26PM_RT64.dll=
)";

// The same with the TCP/IP monitor's LAN driver: its INF and driver file, and one file that is
// copied into the system folder while the spooler is stopped.
inline std::string LanEngineIni()
{
    std::string ini = kEngineIni;
    const std::string monitor = "Name2=QV-4100N Port,NetMon\n";
    ini.replace(ini.find(monitor), monitor.size(), "Name2=QV-4100N Port,NetMon,1\n");
    return ini + "[WDM]\nEntry=1\nName1=QV LAN driver,Lan\n[Lan]\nOS1=Lan64,1:Lan\n[Lan64]\nWDMInf=QVLAN.inf\n"
                 "WDMFile=QVLAN.sys\nWDMIDs=VID_0000&PID_0001\nWDMDependFiles=LanFiles,1:Lan\n[LanFiles]\nQVLANCO.dll=\n";
}
// The closing texts of a run that went through.
constexpr char16_t kCompleteText[] =
    u"Printer installation is complete.\n\nClick [Finish] to close the installation program.\n\n\nTo delete the "
    u"printer, uninstall the printer driver after restarting Windows.";
constexpr char16_t kDeletedText[] = u"The printer has been deleted.\n\nClick [Finish] to close the program.\n\n\nTo "
                                    u"reinstall the printer, install the printer driver after restarting Windows.";

// The LAN device as the device manager lists it once its driver is there.
constexpr char16_t kLanDevice[] = u"USB\\VID_0000&PID_0001\\1";
inline const std::u16string kLanDeviceIds(u"USB\\VID_0000&PID_0001&REV_0100\0\0", 33);

class EngineTest : public SetupDiskTest {
protected:
    void SetUp() override
    {
        SetupDiskTest::SetUp();
        qvui::ResetResponder();
        std::filesystem::create_directories(std::filesystem::path(root_.Path()) / "c" / "QvTest");
        Environment("QV_SETUPSUPPORT_LOG", "C:\\QvTest\\support.log");
        Environment("QV_SETUPSUPPORT_COUNTS", "");
        // The person at a monitor's port sheet names the new port USB001.
        Environment("QV_SETUPSUPPORT_PORT", "USB001");
        ASSERT_NE(Wizard(), nullptr);
    }
    void TearDown() override
    {
        EndAbandonedRun();
        TheApp() = {};
        if (information_) information_->Release();
        UnbindSupportLibrary(&support_);
        for (const std::string& name : set_) SetEnvironmentVariableW(qv::Utf16FromUtf8(name).c_str(), nullptr);
        SetupDiskTest::TearDown();
    }
    // The programs and built modules the engine information file names, on the disk; and the
    // library the monitors' control libraries import in the system folder, where the full disk's
    // system files put it and the spooler's monitors find it.
    void PlaceEngineFiles()
    {
        PlaceOptionServices();
        PlaceBuiltMonitors("Disk1/Monitor");
        PlaceBuiltDriver("Disk1/Driver");
        const std::filesystem::path system = std::filesystem::path(root_.Path()) / "c/Windows/System32";
        std::filesystem::create_directories(system);
        std::filesystem::copy_file(std::filesystem::path(BinDir()) / "ZNT25UX.so", system / "ZNT25UX.dll",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void Environment(const std::string& name, const std::string& value)
    {
        SetEnvironmentVariableW(qv::Utf16FromUtf8(name).c_str(), value.empty() ? nullptr : qv::Utf16FromUtf8(value).c_str());
        set_.push_back(name);
    }
    // The support library's answers for successive calls of one function.
    void Script(const std::string& function, const std::string& results)
    {
        Environment("QV_SETUPSUPPORT_" + function, results);
    }
    // Binds and loads as the entry does; false when either fails.
    bool Prepare(const std::string& ini)
    {
        WriteDiskFile("QVSetup.ini", ini);
        if (!BindSupportLibrary(&support_, Wizard(), nullptr, nullptr)) return false;
        information_ = std::make_unique<SetupInformation>(Wizard());
        if (information_->Load(support_.GetOsCode(), u"QVSetup.ini") != 1) return false;
        TheApp().information = information_.get();
        TheApp().support = &support_;
        return true;
    }
    HWND Start(EngineBase& engine, const std::u16string& caption)
    {
        // The programs started here end on their own; at a hundredth of real time the engine's
        // minute for them is 600 ms, which a loaded machine misses while starting a process.
        if (engine.programWaitMs == kProgramWaitMs) engine.programWaitMs = programWaitMs_;
        running_ = true;
        ui_ = std::thread([this, &engine, caption] {
            engine.RunProgress(caption.c_str(), nullptr);
            running_ = false;
        });
        sheet_ = qvui::WaitForWindowTitled(caption);
        return sheet_;
    }
    // A failed test may leave the worker waiting (on a question, for Next): it is cancelled and
    // the sheet closed until the run ends. A run that outlives every attempt ends the program
    // with its reason rather than leave it waiting for good.
    void EndAbandonedRun()
    {
        if (!ui_.joinable()) return;
        for (int attempt = 0; running_ && attempt < 2400; ++attempt) {
            qvui::ScriptMessageBox({IDYES});
            qvui::PressButton(sheet_, IDCANCEL);
            qvui::PressButton(sheet_, ID_WIZFINISH);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (running_) {
            std::fprintf(stderr, "the progress run did not end when cancelled and closed\n");
            std::abort();
        }
        ui_.join();
    }
    // Runs `engine`'s sequence to its end and closes the sheet; the last status text.
    std::u16string RunToEnd(EngineBase& engine, const std::u16string& caption)
    {
        HWND sheet = Start(engine, caption);
        EXPECT_NE(sheet, nullptr);
        if (sheet == nullptr) return {};
        const bool ended = WaitForEnd(sheet);
        EXPECT_TRUE(ended) << qv::Utf8FromUtf16(Status(sheet));
        std::u16string status = Status(sheet);
        if (ended)
            Finish(sheet);
        else
            EndAbandonedRun();
        return status;
    }
    // Waits until the run has ended: Finish offered, Cancel turned into Close. A whole install
    // under the sanitizers, on a machine whose other work starves it, has taken over a minute.
    bool WaitForEnd(HWND sheet)
    {
        HWND finish = qvui::FindControl(sheet, ID_WIZFINISH, false), cancel = qvui::FindControl(sheet, IDCANCEL, false);
        return finish != nullptr && qvui::WaitForWindow([&](HWND) {
                   return qvui::Enabled(finish) && qvui::Visible(finish) && !qvui::Enabled(cancel);
               }, 300000) != nullptr;
    }
    // Waits until the worker waits for Next with `status` shown.
    bool WaitForNextWith(HWND sheet, const std::u16string& status)
    {
        HWND next = qvui::FindControl(sheet, ID_WIZNEXT, false);
        return next != nullptr && qvui::WaitForWindow([&](HWND) {
                   return qvui::Enabled(next) && qvui::Visible(next) && Status(sheet) == status;
               }) != nullptr;
    }
    std::u16string Status(HWND sheet) { return qvui::Text(qvui::FindControl(sheet, 2002, false)); }
    // A printer of `driver` on `port` with RAW data; its handle, nullptr when it cannot be added.
    static HANDLE AddRawPrinter(std::u16string name, std::u16string driver, std::u16string port)
    {
        std::u16string processor = u"winprint", datatype = u"RAW";
        PRINTER_INFO_2W info = {};
        info.pPrinterName = name.data();
        info.pDriverName = driver.data();
        info.pPortName = port.data();
        info.pPrintProcessor = processor.data();
        info.pDatatype = datatype.data();
        return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    }
    // Presses Finish and waits for the run to end; one that does not is ended as abandoned.
    void Finish(HWND sheet)
    {
        EXPECT_TRUE(qvui::PressButton(sheet, ID_WIZFINISH));
        for (int i = 0; running_ && i < 12000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(running_) << "the run went on after Finish";
        EndAbandonedRun();
    }
    std::vector<std::string> SupportCalls(const std::string& prefix = "")
    {
        std::ifstream log(std::filesystem::path(root_.Path()) / "c" / "QvTest" / "support.log");
        std::vector<std::string> calls;
        for (std::string line; std::getline(log, line);)
            if (line.compare(0, prefix.size(), prefix) == 0) calls.push_back(line);
        return calls;
    }
    std::string ProcessLog()
    {
        std::ifstream log(std::filesystem::path(root_.Path()) / ".qv" / "process.log");
        return std::string(std::istreambuf_iterator<char>(log), {});
    }
    static std::string SnapshotFolder()
    {
        std::string folder = BinDir() + "/../snapshots";
        std::filesystem::create_directories(folder);
        return folder;
    }

    SupportLibrary support_ = {};
    std::unique_ptr<SetupInformation> information_;
    std::thread ui_;
    // What the engine waits for a started program, unless a case sets its own.
    DWORD programWaitMs_ = 60 * kProgramWaitMs;
    std::atomic<bool> running_{false};
    HWND sheet_ = nullptr;
    std::vector<std::string> set_;
};

}  // namespace qvtest
