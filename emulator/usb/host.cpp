/*
 * Talks to a USB printer from the host side through WinUSB. Device interface paths are looked up
 * by class, and one of them is opened before any transfer or time-out call. A command then travels
 * as a 31-byte wrapper, an optional data phase and a 13-byte status wrapper, matched by tag. The
 * lower calls return Win32 error codes, which the command runner folds into -1.
 */
#include "qvemu/usb_host.h"

#include <algorithm>
#include <cstring>

#include "cfgmgr32.h"

namespace qvemu {

// Asks for the size, then for the list. If either call fails the result is empty, so a failure
// looks the same as no device.
std::vector<std::u16string> WinUsbHost::InterfacePaths(const GUID& interfaceClass, bool allDevices)
{
    GUID guid = interfaceClass;
    ULONG flags = allDevices ? CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES : CM_GET_DEVICE_INTERFACE_LIST_PRESENT;
    std::vector<std::u16string> paths;
    ULONG size = 0;
    if (CM_Get_Device_Interface_List_SizeW(&size, &guid, nullptr, flags) != CR_SUCCESS) return paths;
    std::u16string list(size, u'\0');
    if (CM_Get_Device_Interface_ListW(&guid, nullptr, list.data(), size, flags) != CR_SUCCESS) return paths;
    // The list is a run of null-terminated strings closed by an empty one: "A\0B\0\0" yields A at
    // 0 and B at 2, then stops at the null at 4.
    for (size_t at = 0; at < list.size() && list[at] != 0;) {
        size_t end = list.find(u'\0', at);
        paths.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return paths;
}

DWORD WinUsbHost::Open(const std::u16string& path)
{
    Close();
    // WinUSB requires a handle opened for overlapped use, even though the transfers here pass no
    // OVERLAPPED and so block.
    file_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return GetLastError();
    if (!WinUsb_Initialize(file_, &usb_)) {
        // Saved before Close, whose own calls could overwrite the thread's last error.
        DWORD error = GetLastError();
        Close();
        return error;
    }
    return ERROR_SUCCESS;
}

void WinUsbHost::Close()
{
    // The WinUSB handle is built on the file handle, so it is freed first. Resetting both lets
    // Close run again without effect, as Open relies on.
    if (usb_ != nullptr) WinUsb_Free(usb_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    usb_ = nullptr;
    file_ = INVALID_HANDLE_VALUE;
}

DWORD WinUsbHost::Write(const std::vector<uint8_t>& data, ULONG* written)
{
    ULONG done = 0;
    BOOL ok = WinUsb_WritePipe(usb_, kPipeOut, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()),
                               &done, nullptr);
    if (written) *written = done;
    return ok ? ERROR_SUCCESS : GetLastError();
}

DWORD WinUsbHost::Read(ULONG capacity, std::vector<uint8_t>& data)
{
    data.assign(capacity, 0);
    ULONG done = 0;
    BOOL ok = WinUsb_ReadPipe(usb_, kPipeIn, data.data(), capacity, &done, nullptr);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    // Shrinks the buffer to what arrived, also after a failure, so bytes of a partial transfer
    // stay visible to the caller.
    data.resize(done);
    return error;
}

DWORD WinUsbHost::SetTimeout(UCHAR pipe, ULONG milliseconds)
{
    return WinUsb_SetPipePolicy(usb_, pipe, PIPE_TRANSFER_TIMEOUT, sizeof(milliseconds), &milliseconds)
               ? ERROR_SUCCESS
               : GetLastError();
}

std::vector<uint8_t> WinUsbHost::CommandWrapper(uint32_t tag, uint32_t length, bool dataIn,
                                                const std::vector<uint8_t>& cdb)
{
    std::vector<uint8_t> cbw(31, 0);
    std::memcpy(cbw.data(), "USBC", 4);
    // Tag and length are little-endian: tag 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) {
        cbw[4 + i] = static_cast<uint8_t>(tag >> (8 * i));
        cbw[8 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    cbw[12] = dataIn ? 0x80 : 0x00;
    // The command field holds 16 bytes, 15 to 30; a longer block is cut and a shorter one keeps
    // trailing zeros.
    cbw[14] = static_cast<uint8_t>(std::min<size_t>(cdb.size(), 16));
    std::memcpy(cbw.data() + 15, cdb.data(), cbw[14]);
    return cbw;
}

bool WinUsbHost::ParseStatus(const std::vector<uint8_t>& bytes, StatusWrapperFields& fields)
{
    if (bytes.size() != 13 || std::memcmp(bytes.data(), "USBS", 4) != 0) return false;
    auto le32 = [&bytes](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    fields = {le32(4), le32(8), bytes[12]};
    return true;
}

// Returns the device's status byte, or -1 if a transfer fails or the status does not match.
// Without dataOut, the size of dataIn on entry is the length requested, and on success it is
// replaced by what arrived.
int WinUsbHost::Run(uint32_t tag, const std::vector<uint8_t>& cdb, std::vector<uint8_t>& dataIn,
                    const std::vector<uint8_t>* dataOut)
{
    uint32_t length = static_cast<uint32_t>(dataOut ? dataOut->size() : dataIn.size());
    ULONG written = 0;
    if (Write(CommandWrapper(tag, length, dataOut == nullptr, cdb), &written) != ERROR_SUCCESS || written != 31)
        return -1;
    if (dataOut && !dataOut->empty() && (Write(*dataOut, &written) != ERROR_SUCCESS || written != length)) return -1;
    if (!dataOut && length > 0) {
        std::vector<uint8_t> received;
        if (Read(length, received) != ERROR_SUCCESS) return -1;
        StatusWrapperFields early;
        // A matching signature, size and tag mark the reply as the status itself, so no second
        // status read follows; waiting for one would stall.
        if (ParseStatus(received, early) && early.tag == tag) {  // the device skipped the data
            dataIn.clear();
            return early.status;
        }
        dataIn = received;
    }
    std::vector<uint8_t> csw;
    StatusWrapperFields fields;
    // Asks for more than 13 bytes so that an overlong reply is seen whole and refused by
    // ParseStatus.
    if (Read(512, csw) != ERROR_SUCCESS || !ParseStatus(csw, fields) || fields.tag != tag) return -1;
    return fields.status;
}

}  // namespace qvemu
