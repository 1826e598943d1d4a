// The printer's four fixed ports (50720-50723), moved by settings of the system root so that an
// emulated printer can live on the same host as the library that talks to it, without root and
// without a network namespace of its own:
//   PrinterPortBase  where the printer's ports lie: connects and sends to 50720+i go to base+i,
//                    and a peer on base+i reads back as 50720+i
//   HostPortBase     where this host's own binds of 50720+i go (the library binds the printer's
//                    request port locally), and a local base+i reads back as 50720+i
// Unset (or 0), a port stays where it is. The emulator serves on PrinterPortBase too.
#pragma once

#include <cstdint>

#include "windows.h"

namespace qvws {

constexpr uint16_t kPrinterPortFirst = 50720;
constexpr uint16_t kPrinterPortCount = 4;

enum class PortSide { Printer, Host };

// The port a fixed port is moved to (any other port unchanged).
QVCPP uint16_t MovedPort(PortSide side, uint16_t port);
// The fixed port a moved one stands for (any other port unchanged).
QVCPP uint16_t FixedPort(PortSide side, uint16_t port);

}  // namespace qvws
