/*
 * Passes USB commands to a replaceable handler, by default a UsbPrinterHandler on the emulator's
 * own model, and answers them itself while none is set.
 */
#include "qvemu/emulator.h"

#include <algorithm>

#include "qvemu/usb_commands.h"

namespace qvemu {

std::vector<uint8_t> FixedFormatSense(uint8_t key, uint8_t asc, uint8_t ascq, uint32_t length)
{
    // The printer always sends 20 bytes of fixed-format sense, however little is filled in.
    std::vector<uint8_t> sense(std::max<uint32_t>(length, 20), 0);
    sense[0] = 0x70;
    sense[2] = key;
    // Counts the bytes after byte 7 in the buffer before it is cut to length: a request for 18
    // bytes still reports 12.
    sense[7] = static_cast<uint8_t>(std::min<size_t>(sense.size() - 8, 0xFF));
    sense[12] = asc;
    sense[13] = ascq;
    sense.resize(length);
    return sense;
}

Emulator::Emulator() : usbHandler_(std::make_shared<UsbPrinterHandler>(model_, &recorder_, &cardFaults_)) {}

Emulator::Emulator(std::shared_ptr<UsbCommandHandler> usbHandler) : usbHandler_(std::move(usbHandler)) {}

void Emulator::SetUsbHandler(std::shared_ptr<UsbCommandHandler> handler)
{
    std::lock_guard<std::mutex> lock(handlerMutex_);
    usbHandler_ = std::move(handler);
}

UsbCommandResult Emulator::ExecuteUsb(const UsbCommand& command)
{
    std::shared_ptr<UsbCommandHandler> handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        // The copy keeps the handler alive while Execute runs unlocked, so SetUsbHandler can swap
        // it meanwhile.
        handler = usbHandler_;
    }
    if (handler) return handler->Execute(command);
    UsbCommandResult result;
    // Without a handler, commands end in check condition, and request sense reports an illegal
    // request with an invalid operation code.
    if (!command.cdb.empty() && command.cdb[0] == 0x03)
        result.dataIn = FixedFormatSense(0x05, 0x20, 0x00, command.transferLength);
    else
        result.status = 0x02;
    return result;
}

}  // namespace qvemu
