// The driver package installed into a system root as the installer installs it: both port
// monitors, the printer's port, the printer driver, the printer, and the security-lock key.
#pragma once

#include <string>

#include "windows.h"

namespace qvprint {

constexpr char16_t kPrinterName[] = u"QV-4100 Card Printer";

struct Installation {
    bool network = false;   // the TCP/IP monitor's port NET001, else the USB monitor's USB001
    BYTE address[16] = {};  // network: the printer's address, IPv4 in the first four bytes
    bool ipv6 = false;
};

std::u16string PortName(const Installation& installation);

// Installs into the current system root (QV_SYSROOT); `binFolder` holds the package's modules
// and the lock-key tool. A root that already holds the package gets the port set anew. False
// with a one-line reason.
bool InstallPackage(const std::string& binFolder, const Installation& installation, std::string& error);

}  // namespace qvprint
