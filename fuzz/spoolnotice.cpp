// Notice lines from other programs sharing the root's spooler, as its FIFO may bring them: the
// input is what arrives, read by this program's watcher of a printer's fields and its jobs'.
// Whatever the lines held: the watcher reads them without end or fault, a DEVMODE record is never
// shorter than a DEVMODEW, and a text record ends within its length. (Renames are left out: they
// only move the watcher to another printer.)
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "qvplat/sysroot.h"
#include "winspool.h"

namespace {

constexpr char16_t kPrinter[] = u"QV-4100 Card Printer";
HANDLE printer = nullptr;
HANDLE change = INVALID_HANDLE_VALUE;
std::string fifo;
DWORD sentinel = 0xF0000000u;

WORD printerFields[] = {PRINTER_NOTIFY_FIELD_PRINTER_NAME, PRINTER_NOTIFY_FIELD_DEVMODE, PRINTER_NOTIFY_FIELD_STATUS};
WORD jobFields[] = {JOB_NOTIFY_FIELD_STATUS, JOB_NOTIFY_FIELD_DOCUMENT};
PRINTER_NOTIFY_OPTIONS_TYPE types[2] = {{PRINTER_NOTIFY_TYPE, 0, 0, 0, 3, printerFields},
                                        {JOB_NOTIFY_TYPE, 0, 0, 0, 2, jobFields}};
PRINTER_NOTIFY_OPTIONS options = {2, 0, 2, types};

// Reads the records until the one of `id` came (or records were lost); false when it never came.
bool ReadUntil(DWORD id)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
        if (WaitForSingleObject(change, 100) != WAIT_OBJECT_0) continue;
        DWORD changes = 0;
        PPRINTER_NOTIFY_INFO info = nullptr;
        QV_FUZZ_EXPECT(FindNextPrinterChangeNotification(change, &changes, nullptr, reinterpret_cast<LPVOID*>(&info)));
        bool seen = info != nullptr && (info->Flags & PRINTER_NOTIFY_INFO_DISCARDED) != 0;
        for (DWORD i = 0; info != nullptr && i < info->Count; ++i) {
            const PRINTER_NOTIFY_INFO_DATA& data = info->aData[i];
            if (data.Type == PRINTER_NOTIFY_TYPE && data.Field == PRINTER_NOTIFY_FIELD_DEVMODE)
                QV_FUZZ_EXPECT(data.NotifyData.Data.cbBuf >= sizeof(DEVMODEW));
            if (data.Type == JOB_NOTIFY_TYPE && data.Field == JOB_NOTIFY_FIELD_DOCUMENT) {
                const auto* text = static_cast<const char16_t*>(data.NotifyData.Data.pBuf);
                const size_t chars = data.NotifyData.Data.cbBuf / sizeof(char16_t);
                QV_FUZZ_EXPECT(chars != 0 && std::find(text, text + chars, u'\0') != text + chars);
            }
            if (data.Type == JOB_NOTIFY_TYPE && data.Id == id) seen = true;
        }
        FreePrinterNotifyInfo(info);
        if (seen) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    printer = qvfuzz::OpenCardPrinter(kPrinter);
    change = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_PRINTER | PRINTER_CHANGE_JOB, 0, &options);
    QV_FUZZ_EXPECT(change != INVALID_HANDLE_VALUE);
    // The watcher's FIFO, which the other programs write to: the only one of the root.
    for (const auto& entry : std::filesystem::directory_iterator(qvplat::SysRoot() + "/.qv/spooler"))
        if (entry.path().filename().string().rfind("watch.", 0) == 0) fifo = entry.path().string();
    QV_FUZZ_EXPECT(!fifo.empty());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Lines past a FIFO's capacity would wait for the reader: more than one notice's worth of
    // input says nothing more.
    size = std::min<size_t>(size, 16384);
    const DWORD id = ++sentinel;
    std::string lines(reinterpret_cast<const char*>(data), size);
    // A rename would move the watcher to another printer's notices, the end mark's included.
    for (size_t at = 0; at < lines.size(); at = lines.find('\n', at) == std::string::npos ? lines.size() : lines.find('\n', at) + 1)
        if (lines[at] == 'R') lines[at] = 'r';
    lines += "\nJ\t" + std::to_string(PRINTER_CHANGE_ADD_JOB) + "\tQV-4100 Card Printer\t" + std::to_string(id) +
             "\t0\tend\n";
    std::ofstream(fifo, std::ios::binary).write(lines.data(), static_cast<std::streamsize>(lines.size()));
    QV_FUZZ_EXPECT(ReadUntil(id));
    return 0;
}
