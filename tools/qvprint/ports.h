// The network side of a run, on the host's own sockets: the printer's ports moved to free ports of
// loopback for an emulated printer, and a printer's address looked up.
#pragma once

#include <string>

#include "install.h"

namespace qvprint {

// Sets the system root's PrinterPortBase and HostPortBase to free ports of loopback, so that an
// emulated printer serves beside the library without root rights.
bool MovePrinterPorts(std::string& error);
// The address of `host` (a name or an address) into the installation.
bool ResolveHost(const std::string& host, Installation& installation, std::string& error);

}  // namespace qvprint
