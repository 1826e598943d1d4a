// WinUSB over the simulated bus: interface handles, descriptors, pipe policies and transfers.
#include "winusb.h"

#include <cstring>
#include <map>
#include <mutex>

#include "connection.h"
#include "qvplat/boundary.h"
#include "qvplat/guard.h"
#include "qvusbbus.h"

namespace qvplat::usb {
namespace {

// Serves the exported WinUSB calls on one process-wide table that maps each interface handle to an
// object holding the device connection and the policies of its two bulk pipes. WinUsb_Initialize
// must come first, because the other calls start by finding their handle in that table. Descriptor
// and settings queries are answered from constants and the device record, while reads and writes
// copy the pipe's policies and go through the connection. The table lock and an interface's policy
// lock are not held together, nor is either held during a transfer. Results reach the caller as a
// BOOL plus the thread's last error.
constexpr UCHAR kPipeOut = 0x02;
// Bit 7 of an endpoint address gives the direction: 0x81 is endpoint 1 towards the host, 0x02 is
// endpoint 2 away from it.
constexpr UCHAR kPipeIn = 0x81;
// Reported in the endpoint descriptors and by WinUsb_QueryPipe, and also the unit for the RAW_IO
// length check in Transfer, so the three stay in agreement.
constexpr USHORT kMaxPacketSize = 512;  // high-speed bulk

// The values a pipe has right after WinUsb_Initialize. Transfer reads the time-out, autoClearStall
// and rawIo; a time-out of 0 waits without limit.
struct PipePolicies {
    UCHAR shortPacketTerminate = FALSE;
    UCHAR autoClearStall = FALSE;
    ULONG transferTimeout = 0;
    UCHAR ignoreShortPackets = FALSE;
    UCHAR allowPartialReads = TRUE;
    UCHAR autoFlush = FALSE;
    UCHAR rawIo = FALSE;
    UCHAR resetPipeOnResume = FALSE;
};

// What an interface handle stands for. Two handles initialized from the same file share its
// connection but keep separate policies.
class WinUsbInterface {
public:
    explicit WinUsbInterface(std::shared_ptr<DeviceConnection> connection) : connection(std::move(connection)) {}
    // Null for an id other than the two pipes, which callers turn into ERROR_INVALID_PARAMETER.
    // The pointer leads into this object, so the caller must keep its shared_ptr while using it
    // and hold policyMutex to touch the fields.
    PipePolicies* Pipe(UCHAR id) { return id == kPipeOut ? &out : id == kPipeIn ? &in : nullptr; }

    std::shared_ptr<DeviceConnection> connection;
    // Guards the fields of both `out` and `in`.
    std::mutex policyMutex;
    PipePolicies out;
    PipePolicies in;
};

// Must be held around every use of Interfaces().
std::mutex& InterfacesLock()
{
    static std::mutex lock;
    return lock;
}

std::map<void*, std::shared_ptr<WinUsbInterface>>& Interfaces()
{
    // Allocated once and not destroyed at exit, so a call made while other static objects are
    // being torn down still finds a valid map.
    static auto& interfaces = *new std::map<void*, std::shared_ptr<WinUsbInterface>>;
    return interfaces;
}

// Compares the handle only as a map key and does not dereference it, so a stale or made-up value
// just fails. The last error is already set then, and callers return FALSE directly. The returned
// shared_ptr keeps the interface alive even if another thread frees the handle during the call.
std::shared_ptr<WinUsbInterface> Lookup(WINUSB_INTERFACE_HANDLE handle)
{
    std::lock_guard<std::mutex> lock(InterfacesLock());
    auto found = Interfaces().find(handle);
    if (found == Interfaces().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return found->second;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Clears the last error as well, so a caller that reads it after a success does not see an older
// failure.
BOOL Succeed()
{
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

USB_INTERFACE_DESCRIPTOR InterfaceDescriptor()
{
    // Mass storage, SCSI transparent command set, bulk-only transport.
    return {sizeof(USB_INTERFACE_DESCRIPTOR), USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 2, 0x08, 0x06, 0x50, 0};
}

// Both endpoints are bulk and differ only in address; the closing 0 is the polling interval.
USB_ENDPOINT_DESCRIPTOR EndpointDescriptor(UCHAR address)
{
    return {sizeof(USB_ENDPOINT_DESCRIPTOR), USB_ENDPOINT_DESCRIPTOR_TYPE, address, USB_ENDPOINT_TYPE_BULK,
            kMaxPacketSize, 0};
}

// A header of total length and type, then the text in UTF-16, low byte first. Seven characters
// give 2 + 2 * 7 = 16 bytes. The length has to fit in one byte, so the text may hold at most 126
// units (254 bytes).
std::vector<UCHAR> StringDescriptor(const std::u16string& text)
{
    std::vector<UCHAR> bytes{static_cast<UCHAR>(2 + 2 * text.size()), USB_STRING_DESCRIPTOR_TYPE};
    for (char16_t c : text) {
        bytes.push_back(static_cast<UCHAR>(c & 0xFF));
        bytes.push_back(static_cast<UCHAR>(c >> 8));
    }
    return bytes;
}

// The descriptors the device answers GET_DESCRIPTOR with; empty when it would stall.
std::vector<UCHAR> Descriptor(const BusDevice& device, UCHAR type, UCHAR index)
{
    // Stays empty for an unknown type or index, which WinUsb_GetDescriptor reports as a failure.
    std::vector<UCHAR> bytes;
    // Copies the record's memory as it lies, so the descriptor structs must be packed and in the
    // byte order of the wire.
    auto append = [&bytes](const auto& record) {
        const UCHAR* raw = reinterpret_cast<const UCHAR*>(&record);
        bytes.insert(bytes.end(), raw, raw + sizeof(record));
    };
    switch (type) {
    case USB_DEVICE_DESCRIPTOR_TYPE:
        if (index != 0) break;
        // The values 1, 2 and 3 near the end are string indexes and must match the string cases
        // below. A device without a serial number reports index 0, meaning no such string, and a
        // request for string 3 then yields nothing.
        append(USB_DEVICE_DESCRIPTOR{sizeof(USB_DEVICE_DESCRIPTOR), USB_DEVICE_DESCRIPTOR_TYPE, 0x0200, 0, 0, 0, 64,
                                     device.vendorId, device.productId, 0x0100, 1, 2,
                                     static_cast<UCHAR>(device.serial.empty() ? 0 : 3), 1});
        break;
    case USB_CONFIGURATION_DESCRIPTOR_TYPE: {
        if (index != 0) break;
        // The host gets the configuration, its interface and both endpoints as one block, and this
        // total must cover all that is appended below: 9 + 9 + 2 * 7 = 32 bytes at the standard
        // sizes.
        USHORT total = sizeof(USB_CONFIGURATION_DESCRIPTOR) + sizeof(USB_INTERFACE_DESCRIPTOR) +
                       2 * sizeof(USB_ENDPOINT_DESCRIPTOR);
        append(USB_CONFIGURATION_DESCRIPTOR{sizeof(USB_CONFIGURATION_DESCRIPTOR), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                            total, 1, 1, 0, 0xC0, 1});
        append(InterfaceDescriptor());
        // IN before OUT, the same order in which WinUsb_QueryPipe numbers the pipes.
        append(EndpointDescriptor(kPipeIn));
        append(EndpointDescriptor(kPipeOut));
        break;
    }
    case USB_STRING_DESCRIPTOR_TYPE:
        // String 0 is the list of language ids: 4 bytes in total, holding 0x0409 low byte first.
        if (index == 0) bytes = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};  // English (United States)
        else if (index == 1) bytes = StringDescriptor(u"Varnel Systems");
        else if (index == 2) bytes = StringDescriptor(u"QV-4100");
        else if (index == 3 && !device.serial.empty()) bytes = StringDescriptor(std::u16string(device.serial.begin(), device.serial.end()));
        break;
    default: break;
    }
    return bytes;
}

// The one-byte policies; nullptr for the others.
UCHAR* FlagPolicy(PipePolicies& pipe, ULONG type)
{
    // Shared by the set and get calls, so a flag added here becomes both settable and readable.
    // The caller holds policyMutex for as long as it uses the returned pointer.
    switch (type) {
    case SHORT_PACKET_TERMINATE: return &pipe.shortPacketTerminate;
    case AUTO_CLEAR_STALL: return &pipe.autoClearStall;
    case IGNORE_SHORT_PACKETS: return &pipe.ignoreShortPackets;
    case ALLOW_PARTIAL_READS: return &pipe.allowPartialReads;
    case AUTO_FLUSH: return &pipe.autoFlush;
    case RAW_IO: return &pipe.rawIo;
    case RESET_PIPE_ON_RESUME: return &pipe.resetPipeOnResume;
    default: return nullptr;
    }
}

// Turns a connection's error code into the API's result; ERROR_SUCCESS gives TRUE.
BOOL Finish(DWORD error)
{
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}

}  // namespace
}  // namespace qvplat::usb

using namespace qvplat::usb;

QVAPI BOOL WINAPI WinUsb_Initialize(HANDLE DeviceHandle, PWINUSB_INTERFACE_HANDLE InterfaceHandle)
try {
    if (InterfaceHandle == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *InterfaceHandle = nullptr;
    std::shared_ptr<UsbDeviceFile> file = qvplat::LookupHandleAs<UsbDeviceFile>(DeviceHandle);
    if (!file) return Fail(ERROR_INVALID_HANDLE);
    // The interface takes its own share of the connection, so the object outlives the file handle,
    // though closing that handle ends the session.
    auto usbInterface = std::make_shared<WinUsbInterface>(file->Connection());
    std::lock_guard<std::mutex> lock(InterfacesLock());
    // The object's address is the handle, and the map's reference keeps that address from being
    // reused until WinUsb_Free. The caller's handle is written only after the insert, so it stays
    // null if the insert throws.
    Interfaces()[usbInterface.get()] = usbInterface;
    *InterfaceHandle = usbInterface.get();
    return Succeed();
} catch (...) {
    // Keeps C++ exceptions from crossing the API boundary. The function's locals, the lock guard
    // among them, are already destroyed when this handler runs.
    return qvplat::Failed(FALSE);
}

QVAPI BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle)
{
    std::lock_guard<std::mutex> lock(InterfacesLock());
    // Nothing erased means the handle is unknown or was freed before. A call still running on the
    // interface holds its own reference and can finish.
    if (Interfaces().erase(InterfaceHandle) == 0) return Fail(ERROR_INVALID_HANDLE);
    return Succeed();
}

QVAPI BOOL WINAPI WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE InterfaceHandle, ULONG InformationType,
                                                PULONG BufferLength, PVOID Buffer)
try {
    if (!Lookup(InterfaceHandle)) return FALSE;
    if (BufferLength == nullptr || InformationType != DEVICE_SPEED) return Fail(ERROR_INVALID_PARAMETER);
    // A null buffer or a length of 0 serves as a size query: the needed length is stored and the
    // call fails.
    if (*BufferLength < 1 || Buffer == nullptr) {
        *BufferLength = 1;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    *static_cast<UCHAR*>(Buffer) = HighSpeed;
    *BufferLength = 1;
    return Succeed();
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL WINAPI WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR DescriptorType, UCHAR Index,
                                       USHORT LanguageID, PUCHAR Buffer, ULONG BufferLength,
                                       PULONG LengthTransferred)
try {
    (void)LanguageID;
    std::shared_ptr<WinUsbInterface> usbInterface = Lookup(InterfaceHandle);
    if (!usbInterface) return FALSE;
    if (LengthTransferred == nullptr || (Buffer == nullptr && BufferLength > 0)) return Fail(ERROR_INVALID_PARAMETER);
    *LengthTransferred = 0;
    // The descriptors are built locally, so without this check they would still be answered after
    // the session had ended.
    if (DWORD error = usbInterface->connection->Usable()) return Fail(error);
    std::vector<UCHAR> bytes = Descriptor(usbInterface->connection->Device(), DescriptorType, Index);
    if (bytes.empty()) return Fail(ERROR_GEN_FAILURE);
    // A short buffer gets the start of the descriptor and the call succeeds: 8 bytes of room for
    // the 18-byte device descriptor give a length of 8.
    ULONG length = std::min<ULONG>(BufferLength, static_cast<ULONG>(bytes.size()));
    // A zero length may come with a null buffer, which must not be passed to memcpy.
    if (length > 0) std::memcpy(Buffer, bytes.data(), length);
    *LengthTransferred = length;
    return Succeed();
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                UCHAR AlternateInterfaceNumber,
                                                PUSB_INTERFACE_DESCRIPTOR UsbAltInterfaceDescriptor)
try {
    if (!Lookup(InterfaceHandle)) return FALSE;
    if (UsbAltInterfaceDescriptor == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Setting 0 is the only one; this error tells a caller counting upwards that the list has
    // ended.
    if (AlternateInterfaceNumber != 0) return Fail(ERROR_NO_MORE_ITEMS);
    *UsbAltInterfaceDescriptor = InterfaceDescriptor();
    return Succeed();
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR AlternateInterfaceNumber,
                                   UCHAR PipeIndex, PWINUSB_PIPE_INFORMATION PipeInformation)
try {
    if (!Lookup(InterfaceHandle)) return FALSE;
    if (PipeInformation == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Indexes 0 and 1 exist; a caller can count up until this error appears.
    if (AlternateInterfaceNumber != 0 || PipeIndex > 1) return Fail(ERROR_NO_MORE_ITEMS);
    *PipeInformation = {UsbdPipeTypeBulk, PipeIndex == 0 ? kPipeIn : kPipeOut, kMaxPacketSize, 0};
    return Succeed();
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, ULONG PolicyType,
                                       ULONG ValueLength, PVOID Value)
try {
    std::shared_ptr<WinUsbInterface> usbInterface = Lookup(InterfaceHandle);
    if (!usbInterface) return FALSE;
    PipePolicies* pipe = usbInterface->Pipe(PipeID);
    if (pipe == nullptr || Value == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Pairs with the copy made in Transfer: a change applies from the next transfer on, not to one
    // already under way.
    std::lock_guard<std::mutex> lock(usbInterface->policyMutex);
    if (PolicyType == PIPE_TRANSFER_TIMEOUT) {
        if (ValueLength != sizeof(ULONG)) return Fail(ERROR_INVALID_PARAMETER);
        // Copied bytewise because the caller's pointer need not be aligned for a ULONG.
        std::memcpy(&pipe->transferTimeout, Value, sizeof(ULONG));
        return Succeed();
    }
    // Only one-byte policies remain here, as the ULONG time-out was handled above.
    UCHAR* target = FlagPolicy(*pipe, PolicyType);
    if (target == nullptr) return Fail(ERROR_INVALID_PARAMETER);  // MAXIMUM_TRANSFER_SIZE is read-only
    if (ValueLength != sizeof(UCHAR)) return Fail(ERROR_INVALID_PARAMETER);
    *target = *static_cast<const UCHAR*>(Value) ? TRUE : FALSE;
    return Succeed();
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL WINAPI WinUsb_GetPipePolicy(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, ULONG PolicyType,
                                       PULONG ValueLength, PVOID Value)
try {
    std::shared_ptr<WinUsbInterface> usbInterface = Lookup(InterfaceHandle);
    if (!usbInterface) return FALSE;
    PipePolicies* pipe = usbInterface->Pipe(PipeID);
    if (pipe == nullptr || ValueLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(usbInterface->policyMutex);
    ULONG wide = 0;
    UCHAR narrow = 0;
    bool isWide = true;
    if (PolicyType == PIPE_TRANSFER_TIMEOUT) {
        wide = pipe->transferTimeout;
    } else if (PolicyType == MAXIMUM_TRANSFER_SIZE) {
        // Comes from the device record and is the same for both pipes.
        wide = usbInterface->connection->Device().maxTransferSize;
    } else if (const UCHAR* flag = FlagPolicy(*pipe, PolicyType)) {
        narrow = *flag;
        isWide = false;
    } else {
        // The type is checked before the buffer, so an unknown policy is reported as such even in
        // a size query.
        return Fail(ERROR_INVALID_PARAMETER);
    }
    ULONG needed = isWide ? sizeof(ULONG) : sizeof(UCHAR);
    // Stores the needed size for a second try. A larger buffer is accepted, and the length is then
    // lowered to what was written, such as from 8 to 4 for the time-out.
    if (Value == nullptr || *ValueLength < needed) {
        *ValueLength = needed;
        return Fail(ERROR_MORE_DATA);
    }
    if (isWide) std::memcpy(Value, &wide, sizeof(wide));
    else *static_cast<UCHAR*>(Value) = narrow;
    *ValueLength = needed;
    return Succeed();
} catch (...) {
    return qvplat::Failed(FALSE);
}

namespace {

// The pipe's direction must match the transfer; the interface's policies of the moment apply.
BOOL Transfer(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, PUCHAR Buffer, ULONG BufferLength,
              PULONG LengthTransferred, LPOVERLAPPED Overlapped, bool in)
{
    std::shared_ptr<WinUsbInterface> usbInterface = Lookup(InterfaceHandle);
    if (!usbInterface) return FALSE;
    // Transfers run to their end within the call, so overlapped requests are refused.
    if (Overlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    if (LengthTransferred == nullptr || (Buffer == nullptr && BufferLength > 0)) return Fail(ERROR_INVALID_PARAMETER);
    *LengthTransferred = 0;
    // Also ensures that Pipe() below returns a pointer that is not null.
    if (PipeID != (in ? kPipeIn : kPipeOut)) return Fail(ERROR_INVALID_PARAMETER);
    PipePolicies policies;
    {
        // Held for the copy alone. A transfer may wait without limit, and holding the lock that
        // long would block policy calls for both pipes.
        std::lock_guard<std::mutex> lock(usbInterface->policyMutex);
        policies = *usbInterface->Pipe(PipeID);
    }
    DeviceConnection& connection = *usbInterface->connection;
    // Raw reads need whole packets and no more than the device's maximum: 1000 bytes fail (1000 %
    // 512 = 488), while 1024 pass if the maximum allows them.
    if (in && policies.rawIo &&
        (BufferLength % kMaxPacketSize != 0 || BufferLength > connection.Device().maxTransferSize))
        return Fail(ERROR_INVALID_PARAMETER);
    bool stalled = false;
    ULONG done = 0;
    // The count goes to the caller on failure too, so `done` starts at 0 and is stored whatever
    // the error.
    DWORD error = in ? connection.BulkIn(PipeID, Buffer, BufferLength, policies.transferTimeout, done, stalled)
                     : connection.BulkOut(PipeID, Buffer, BufferLength, policies.transferTimeout, done, stalled);
    *LengthTransferred = done;
    // The reset lets the next transfer work, but this one still fails: its own error is returned
    // and the result of Notify is dropped.
    if (stalled && policies.autoClearStall) connection.Notify(qvusbbus::kResetPipe, PipeID);
    return Finish(error);
}

BOOL PipeRequest(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, uint8_t type)
{
    std::shared_ptr<WinUsbInterface> usbInterface = Lookup(InterfaceHandle);
    if (!usbInterface) return FALSE;
    if (usbInterface->Pipe(PipeID) == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Abort returns no status, so the session's state supplies it. Success therefore does not show
    // that a transfer was cancelled; there may have been none under way.
    if (type == qvusbbus::kAbortPipe) {
        usbInterface->connection->Abort(PipeID);
        return Finish(usbInterface->connection->Usable());
    }
    // Flush and reset wait for no answer, so success does not mean that the device has already
    // acted.
    return Finish(usbInterface->connection->Notify(type, PipeID));
}

}  // namespace

QVAPI BOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, PUCHAR Buffer,
                                  ULONG BufferLength, PULONG LengthTransferred, LPOVERLAPPED Overlapped)
try {
    // Runs before any argument is checked, so calls with a bad handle pass through it too; inside
    // the try, an exception from it ends in the handler below.
    qvplat::guard::PrinterExchange("WinUsb_ReadPipe");
    return Transfer(InterfaceHandle, PipeID, Buffer, BufferLength, LengthTransferred, Overlapped, true);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL WINAPI WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, PUCHAR Buffer,
                                   ULONG BufferLength, PULONG LengthTransferred, LPOVERLAPPED Overlapped)
try {
    qvplat::guard::PrinterExchange("WinUsb_WritePipe");
    return Transfer(InterfaceHandle, PipeID, Buffer, BufferLength, LengthTransferred, Overlapped, false);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID)
try {
    // Meant to be called from a thread other than the one blocked in the transfer. A transfer that
    // starts after the abort is not cancelled by it, so a caller racing with a read has to repeat
    // the call.
    return PipeRequest(InterfaceHandle, PipeID, qvusbbus::kAbortPipe);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL WINAPI WinUsb_FlushPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID)
try {
    // On the IN pipe this drops the rest of a transfer that an earlier short read left behind.
    return PipeRequest(InterfaceHandle, PipeID, qvusbbus::kFlushPipe);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID)
try {
    // Ends the halt after a stall; until then further transfers on the pipe keep failing, unless
    // AUTO_CLEAR_STALL made Transfer send the same request.
    return PipeRequest(InterfaceHandle, PipeID, qvusbbus::kResetPipe);
} catch (...) {
    return qvplat::Failed(FALSE);
}
