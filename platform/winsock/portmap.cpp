#include "qvplat/portmap.h"

#include "qvplat/settings.h"

namespace qvws {

namespace {

// 0 when unset or out of range: a base must leave room for all four ports.
uint16_t Base(PortSide side)
{
    const long base = qvplat::SystemSettingInt(side == PortSide::Printer ? "PrinterPortBase" : "HostPortBase", 0);
    return base > 0 && base <= 65536 - kPrinterPortCount ? static_cast<uint16_t>(base) : 0;
}

}  // namespace

uint16_t MovedPort(PortSide side, uint16_t port)
{
    if (port < kPrinterPortFirst || port >= kPrinterPortFirst + kPrinterPortCount) return port;
    const uint16_t base = Base(side);
    return base == 0 ? port : static_cast<uint16_t>(base + (port - kPrinterPortFirst));
}

uint16_t FixedPort(PortSide side, uint16_t port)
{
    const uint16_t base = Base(side);
    if (base == 0 || port < base || port >= base + kPrinterPortCount) return port;
    return static_cast<uint16_t>(kPrinterPortFirst + (port - base));
}

}  // namespace qvws
