// A host of the emulated printer's USB front through the platform's WinUSB, as tests and the
// self-check drive it: device lists, one open device, raw pipe transfers and bulk-only exchanges.
// Error results are Windows error codes (ERROR_SUCCESS when the call succeeded).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winusb.h"

namespace qvemu {

struct StatusWrapperFields {
    uint32_t tag = 0;
    uint32_t residue = 0;
    uint8_t status = 0;
};

class WinUsbHost {
public:
    static constexpr UCHAR kPipeOut = 0x02;
    static constexpr UCHAR kPipeIn = 0x81;

    WinUsbHost() = default;
    ~WinUsbHost() { Close(); }
    WinUsbHost(const WinUsbHost&) = delete;
    WinUsbHost& operator=(const WinUsbHost&) = delete;

    // Interface paths of a class, from the configuration manager.
    static std::vector<std::u16string> InterfacePaths(const GUID& interfaceClass, bool allDevices = false);
    // CreateFileW + WinUsb_Initialize.
    DWORD Open(const std::u16string& path);
    void Close();
    WINUSB_INTERFACE_HANDLE Usb() const { return usb_; }

    DWORD Write(const std::vector<uint8_t>& data, ULONG* written = nullptr);
    // Reads up to `capacity` bytes from pipe 81h into `data` (resized to what came).
    DWORD Read(ULONG capacity, std::vector<uint8_t>& data);
    DWORD SetTimeout(UCHAR pipe, ULONG milliseconds);

    static std::vector<uint8_t> CommandWrapper(uint32_t tag, uint32_t length, bool dataIn,
                                               const std::vector<uint8_t>& cdb);
    static bool ParseStatus(const std::vector<uint8_t>& bytes, StatusWrapperFields& fields);
    // One complete exchange: wrapper, data (in: dataIn.size() bytes asked; out: *dataOut), status.
    // The status wrapper's status byte, or -1 when any phase failed or the wrapper is not the
    // command's.
    int Run(uint32_t tag, const std::vector<uint8_t>& cdb, std::vector<uint8_t>& dataIn,
            const std::vector<uint8_t>* dataOut = nullptr);

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    WINUSB_INTERFACE_HANDLE usb_ = nullptr;
};

}  // namespace qvemu
