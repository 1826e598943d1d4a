// The application's side of a card: the picture of each side drawn onto the printer's pages
// through the graphics driver, as a program prints through GDI, leaving the job in the spooler.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "image.h"
#include "install.h"
#include "windows.h"

namespace qvprint {

// Card settings as the application sets them in the printer's DEVMODE.
struct CardSettings {
    std::u16string printer = kPrinterName;  // the installed printer the card is printed on
    bool twoSided = false;
    BYTE frontMode = 3;  // 1 YMC, 2 K, 3 YMCK
    BYTE backMode = 3;
    DWORD copies = 1;
    std::string tracks[3];  // magnetic tracks 1-3 (empty: none), printed as the driver's capture text
};

// The job the driver wrote; its stream stays in the spooler, which hands it to the port.
struct RenderedJob {
    DWORD jobId = 0;
    size_t bytes = 0;  // the job stream's size
};

// Prints one card: `front` (and `back` when the card is two-sided) stretched over the whole page,
// or the built-in test card when `front` is null. False with a one-line reason. `started` hears of
// the job as soon as the spooler has it, before its first page: the spooler prints as it spools.
// A job that fails after that is ended or aborted before this returns.
bool RenderCard(const std::u16string& driverPath, const CardSettings& settings, const Picture* front,
                const Picture* back, const std::function<void(DWORD jobId)>& started, RenderedJob& job,
                std::string& error);

}  // namespace qvprint
