// The host's view of the simulated USB bus (qvusbbus.h): the devices whose description lies in
// the system root, and whether each is attached now.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace qvplat::usb {

struct BusDevice {
    std::string socketPath;
    std::string lockPath;
    GUID interfaceClass{};
    std::u16string interfacePath;
    USHORT vendorId = 0;
    USHORT productId = 0;
    std::string serial;
    ULONG maxTransferSize = 0;
    bool present = false;  // the device's socket exists
};

// Every well-formed description in the bus folder, ordered by slot number.
std::vector<BusDevice> ListBusDevices();
// The device whose interface path equals `path` (without case); false when none does.
bool FindBusDevice(const std::u16string& path, BusDevice& device);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" with or without braces, any case.
bool ParseGuid(const std::string& text, GUID& guid);

}  // namespace qvplat::usb
