// The driver package installed into a system root from the setup disk the build lays out, by the
// package's own installer: the setup host runs the installer wizard and plays the administrator
// with scripted answers (printer name, the monitor of a new port), through to "complete". The
// port then gets the printer's address and fitted units, as the port's configuration page sets
// them, and the security-lock key is stored.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace qvprint {

constexpr char16_t kPrinterName[] = u"QV-4100 Card Printer";
constexpr char16_t kModelName[] = u"QV-4100";
constexpr char16_t kUsbMonitor[] = u"QV-4100U Port";
constexpr char16_t kNetworkMonitor[] = u"QV-4100N Port";

// The wizard's closing texts of an install and an uninstall that went through.
constexpr char16_t kInstallComplete[] =
    u"Printer installation is complete.\n\nClick [Finish] to close the installation program.\n\n\nTo delete the "
    u"printer, uninstall the printer driver after restarting Windows.";
constexpr char16_t kUninstallComplete[] = u"The printer has been deleted.\n\nClick [Finish] to close the program.\n\n\nTo "
                                          u"reinstall the printer, install the printer driver after restarting Windows.";

struct Installation {
    bool network = false;   // the TCP/IP monitor's port NET001, else the USB monitor's USB001
    BYTE address[16] = {};  // network: the printer's address, IPv4 in the first four bytes
    bool ipv6 = false;
    // The printer the run prints to: an installed one of the model's driver (whatever its name),
    // else the one a fresh install adds.
    std::u16string printer = kPrinterName;
    // The port of a printer installed before the run, which the run prints to as installed.
    std::u16string installedPort;
    int usbDevice = 0;  // USB: the device index the port addresses the printer at (0 ... 9)
};

// The port the job goes to: the installed printer's, else the one a fresh install adds.
std::u16string PortName(const Installation& installation);
// The port of an installed printer; empty when there is no such printer.
std::u16string PrinterPort(const std::u16string& printer);

// The setup disk beside the programs' folder (build/disk for build/bin).
std::string SetupDiskFolder(const std::string& binFolder);

// The answers of one wizard run for the setup host, as a line of its answers file.
std::string InstallAnswers(const std::u16string& printer, const std::u16string& monitor);
std::string UninstallAnswers(const std::u16string& model);

// Where the setup host reads its answers and writes what each run ended with: the environment
// its children inherit names the two files (host paths; they must lie inside the system root or
// be reachable through Z:). Set while a caller starts the host itself or through the launcher.
class SetupAnswers {
public:
    // `folder` is created when missing; `runs` are the answer lines, one per wizard run.
    SetupAnswers(const std::string& folder, const std::vector<std::string>& runs);
    ~SetupAnswers();
    SetupAnswers(const SetupAnswers&) = delete;
    SetupAnswers& operator=(const SetupAnswers&) = delete;
    // What each run ended with: "install <final text>", "uninstall stopped: <reason>", ...
    std::vector<std::u16string> Outcomes() const;

private:
    std::string answers_, log_;
};

// Runs the setup disk's host with the wizard of `mode` (1 install, 0 uninstall) and one run's
// answers to its end; `outcome` is the run's final text (or "stopped: <reason>"). False with a
// one-line reason when the host did not run, or when the run ended short and the host said a
// file of the root's bookkeeping could not be used (the reason then names it).
bool RunSetupWizard(const std::string& diskFolder, int mode, const std::string& answers, std::u16string& outcome,
                    std::string& error);

// The port's configuration as its configuration page sets it: the printer's fitted units and, on
// TCP/IP, its address. False with a one-line reason.
bool ConfigurePort(const Installation& installation, std::string& error);

// Installs into the current system root (QV_SYSROOT) from the setup disk beside `binFolder`,
// which also holds the lock-key tool. A root where `installation.printer` is installed is left as it is:
// `installation` gets its port and, from the port's monitor, its transport. False with a
// one-line reason.
bool InstallPackage(const std::string& binFolder, Installation& installation, std::string& error);

// The monitor a port belongs to; empty when there is no such port.
std::u16string PortMonitor(const std::u16string& port);
// The installed modules a job on `printer` through `port` runs, as the spooler finds them: the
// printer's graphics driver (its path in `driverPath`) and the port's monitor in the system
// folder. False, naming the file, when one is missing or damaged.
bool InstalledModules(const std::u16string& printer, const std::u16string& port, std::u16string& driverPath,
                      std::string& error);
// The printer's address as a port's configuration gives it: a TCP/IP port's network address, a
// USB port's device index.
bool PortAddress(const std::u16string& port, Installation& installation, std::string& error);

}  // namespace qvprint
