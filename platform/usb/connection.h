// One open session of the host with a bus device: the open lock, the socket, and the exchange
// of framed requests and answers (qvusbbus.h).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "bus.h"
#include "qvplat/filelike.h"

namespace qvplat::usb {

class DeviceConnection {
public:
    // ERROR_SUCCESS, ERROR_ACCESS_DENIED (the device is open elsewhere) or ERROR_FILE_NOT_FOUND.
    static DWORD Open(const BusDevice& device, std::shared_ptr<DeviceConnection>& connection);
    ~DeviceConnection();
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    const BusDevice& Device() const { return device_; }
    // Ends the session (the file handle was closed); later calls fail with ERROR_INVALID_HANDLE.
    void Close();

    // One transfer each; ERROR_SUCCESS or ERROR_SEM_TIMEOUT, ERROR_GEN_FAILURE (`stalled` set
    // when the device stalled the pipe), ERROR_OPERATION_ABORTED, ERROR_DEVICE_NOT_CONNECTED,
    // ERROR_INVALID_HANDLE. `timeoutMs` 0 waits without limit.
    DWORD BulkOut(UCHAR pipe, const BYTE* data, ULONG length, ULONG timeoutMs, ULONG& accepted, bool& stalled);
    DWORD BulkIn(UCHAR pipe, BYTE* buffer, ULONG length, ULONG timeoutMs, ULONG& received, bool& stalled);
    // Requests without an answer: kResetPipe, kFlushPipe.
    DWORD Notify(uint8_t type, UCHAR pipe);
    // Cancels the transfer under way on `pipe` in another thread, if any.
    void Abort(UCHAR pipe);
    // ERROR_SUCCESS while the session can carry transfers.
    DWORD Usable() const;

    // What outlives one open in this process: the connection to the device (opening a device
    // sends nothing down the wire), the open lock's file, the request numbers and the requests
    // held back for the next message.
    struct Link;

private:
    explicit DeviceConnection(BusDevice device, std::unique_ptr<Link> link);
    void WakeTransfer();
    enum class Wait { Ready, TimedOut, Aborted, Failed };
    Wait WaitReadable(std::chrono::steady_clock::time_point deadline, UCHAR pipe);
    bool SendAll(const void* data, size_t length, std::chrono::steady_clock::time_point deadline, bool& timedOut);
    bool ReceiveAll(void* data, size_t length);
    bool Discard(size_t length);
    DWORD Send(uint8_t type, UCHAR pipe, uint32_t sequence, const BYTE* payload, ULONG length, ULONG value,
               ULONG timeoutMs, std::chrono::steady_clock::time_point deadline);
    // Waits for the answer to `sequence`, dropping late answers to earlier requests.
    DWORD Receive(uint32_t sequence, UCHAR pipe, std::chrono::steady_clock::time_point deadline, BYTE* buffer,
                  ULONG capacity, uint8_t& type, ULONG& length, ULONG& value);

    BusDevice device_;
    std::unique_ptr<Link> link_;  // under sendMutex_; kept by the process after a quiet close
    int socket_;                  // the link's, for the transfers of this open
    int abortEvent_;              // the link's; -1 once it went back (under wakeMutex_)
    std::mutex wakeMutex_;
    std::mutex transferMutex_;  // one transfer at a time
    std::mutex sendMutex_;      // one message at a time on the socket
    std::vector<BYTE> notices_;  // requests without an answer not yet sent (under sendMutex_)
    std::atomic<uint32_t> nextSequence_{1};
    std::atomic<int> abortPipe_{-1};
    std::atomic<bool> closed_{false};
    std::atomic<bool> broken_{false};
};

// What CreateFileW hands out for a device-interface path. ReadFile and WriteFile are not
// served on it (WinUSB is the way to the device).
class UsbDeviceFile : public FileLikeObject {
public:
    explicit UsbDeviceFile(std::shared_ptr<DeviceConnection> connection) : connection_(std::move(connection)) {}
    BOOL Read(LPVOID, DWORD, LPDWORD done, LPOVERLAPPED) override;
    BOOL Write(LPCVOID, DWORD, LPDWORD done, LPOVERLAPPED) override;
    void OnLastHandleClosed() override { connection_->Close(); }
    const std::shared_ptr<DeviceConnection>& Connection() const { return connection_; }

private:
    std::shared_ptr<DeviceConnection> connection_;
};

}  // namespace qvplat::usb
