// The printer's place on the root and on the network: the printers of the model installed on the
// root, and, on the host's own sockets, the printer's ports moved to free ports of loopback for an
// emulated printer and a printer's address looked up.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "install.h"

namespace qvprint {

struct InstalledPrinter {
    std::u16string name, port;
};
// The printers the root's spooler holds with the model's driver, whatever they are called (the
// wizard proposes the model's name, an administrator may type any).
std::vector<InstalledPrinter> InstalledPrinters();
// The installed printer a run prints to: the one named `wanted` (any case), else the only one.
// False with a one-line reason when `wanted` names none of them or several are installed and
// none is named; `found` stays empty when none is installed and none is named.
bool ChooseInstalledPrinter(const std::vector<InstalledPrinter>& installed, const std::u16string& wanted,
                            InstalledPrinter& found, std::string& error);

// Sets the system root's PrinterPortBase and HostPortBase to free ports of loopback, so that an
// emulated printer serves beside the library without root rights; the settings as found are
// kept, and put back at the run's end (root_settings.h).
bool MovePrinterPorts(std::string& error);
// The address of `host` (a name or an address) into the installation.
bool ResolveHost(const std::string& host, Installation& installation, std::string& error);

std::string AddressText(const Installation& installation);
bool SameAddress(const Installation& a, const Installation& b);
// Whether the address is where an emulated network printer serves (127.0.0.1).
bool IsEmulatorAddress(const Installation& installation);

// The printer's print port on its address, on the port the root's settings give it; the
// address's length.
socklen_t PrintPortAddress(const Installation& installation, sockaddr_storage& at);

// Whether the printer's print port takes a connection within `limitMs` (system time), on the
// port the root's settings give it. False with the reason.
bool PrinterAnswers(const Installation& installation, DWORD limitMs, std::string& error);

}  // namespace qvprint
