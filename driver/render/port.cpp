// The values the port monitors keep under the printer's port: the USB device index and the
// network address, which the escapes answer with.
#include <cstring>
#include <string>

#include "pdev.h"

namespace render {

using settings::ReadPortValue;

// Turns a printer's port settings into a tagged byte string. PortAddress tries the USB index first
// and reads the network address only when ReadDeviceIndex gives -1. The first byte tells the kind,
// and the return value is the byte count, with 0 for no answer.
int ReadDeviceIndex(LPCWSTR printerName)
{
    BYTE value[255];
    if (!ReadPortValue(printerName, settings::kUsbMonitorPortsKey, u"ScsiId", value, sizeof(value)) || value[0] > 14)
        return -1;
    return value[0];
}

BOOL ReadNetworkAddress(LPCWSTR printerName, BYTE* address, DWORD* length)
{
    // length carries the buffer's capacity in and the stored byte count out. A capacity of 4 to 15
    // with a 16-byte address still returns TRUE, with the buffer zeroed and length 0, so callers
    // must test both.
    if (address == nullptr || length == nullptr || *length < 4) return FALSE;
    BYTE family[4];
    BYTE stored[16];
    if (!ReadPortValue(printerName, settings::kNetworkMonitorPortsKey, u"IPv4v6", family, sizeof(family)) ||
        !ReadPortValue(printerName, settings::kNetworkMonitorPortsKey, u"IPaddr", stored, sizeof(stored)))
        return FALSE;
    if (family[0] == 0) {
        std::memcpy(address, stored, 4);
        *length = 4;
    } else if (*length >= 16) {
        std::memcpy(address, stored, 16);
        *length = 16;
    } else {
        std::memset(address, 0, *length);
        *length = 0;
    }
    return TRUE;
}

DWORD PortAddress(LPCWSTR printerName, BYTE* out, DWORD outSize)
{
    if (printerName == nullptr || printerName[0] == 0 || out == nullptr || outSize == 0) return 0;
    out[0] = 0;
    int index = ReadDeviceIndex(printerName);
    if (index >= 0) {
        if (outSize < 3) return 0;
        out[0] = 1;
        // ReadDeviceIndex caps the index at 14, so the high half is 0: index 14 gives 1, 0, 14.
        out[1] = static_cast<BYTE>(index >> 4);
        out[2] = static_cast<BYTE>(index & 0x0F);
        return 3;
    }
    BYTE address[16];
    DWORD length = sizeof(address);
    if (!ReadNetworkAddress(printerName, address, &length) || length == 0) return 0;
    if (length == 4) {
        if (outSize < 5) return 0;
        out[0] = 2;
        std::memcpy(out + 1, address, 4);
        return 5;
    }
    if (outSize < 17) {
        // Too little room for the address: the kind alone, the rest zeroed.
        out[0] = 3;
        std::memset(out + 1, 0, outSize - 1);
        return outSize;
    }
    out[0] = 3;
    std::memcpy(out + 1, address, 16);
    return 17;
}

}  // namespace render
