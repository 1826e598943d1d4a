// The network side of a run, on the host's own sockets: the printer's ports moved to free ports of
// loopback for an emulated printer, and a printer's address looked up.
#pragma once

#include <sys/socket.h>

#include <string>

#include "install.h"

namespace qvprint {

// Sets the system root's PrinterPortBase and HostPortBase to free ports of loopback, so that an
// emulated printer serves beside the library without root rights.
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
