// A DEVMODE from an application, taken by each entry that takes one: the conversion the spooler
// asks for, the device capabilities and job attributes answered from settings merged with it,
// and the graphics driver's merge into a new device context's working copy.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "exports.h"
#include "fuzz_support.h"
#include "printer_fixture.h"
#include "settings.h"

namespace {

constexpr char16_t kPrinter[] = u"QV-4100 Card Printer";
HANDLE printer = nullptr;

LPWSTR Name()
{
    return const_cast<LPWSTR>(kPrinter);
}

// An application's DEVMODE holds the bytes its header claims; the header itself always fits.
std::vector<BYTE> CallersDevMode(const uint8_t* data, size_t size)
{
    constexpr size_t kHeader = offsetof(DEVMODEW, dmFields) + sizeof(DWORD);
    std::vector<BYTE> bytes(data, data + size);
    if (bytes.size() < kHeader) bytes.resize(kHeader, 0);
    const auto* dm = reinterpret_cast<const DEVMODEW*>(bytes.data());
    bytes.resize(std::max<size_t>(bytes.size(), size_t(dm->dmSize) + dm->dmDriverExtra), 0);
    return bytes;
}

void Convert(std::vector<BYTE> in)
{
    constexpr LONG kRoom = settings::kCardDevModeSize + 64;
    std::vector<BYTE> out(kRoom, 0xA5);
    LONG size = kRoom;
    auto* dmIn = reinterpret_cast<PDEVMODEW>(in.data());
    const WORD claimed = dmIn->dmSize;
    SetLastError(0);
    const BOOL done = DrvConvertDevMode(Name(), dmIn, reinterpret_cast<PDEVMODEW>(out.data()), &size, CDM_CONVERT);
    // A DEVMODE shorter than its own header is no DEVMODE.
    if (claimed < offsetof(DEVMODEW, dmFields)) {
        QV_FUZZ_EXPECT(!done);
        QV_FUZZ_EXPECT(GetLastError() == ERROR_INVALID_PARAMETER);
    }
    if (!done) return;
    // What the caller is told is what it got: a whole DEVMODE of that size, nothing beyond.
    const auto* dmOut = reinterpret_cast<const DEVMODEW*>(out.data());
    QV_FUZZ_EXPECT(size > 0 && size <= kRoom);
    QV_FUZZ_EXPECT(LONG(dmOut->dmSize) + dmOut->dmDriverExtra == size);
    QV_FUZZ_EXPECT(dmOut->dmSize >= offsetof(DEVMODEW, dmFields));
    QV_FUZZ_EXPECT(std::all_of(out.begin() + size, out.end(), [](BYTE b) { return b == 0xA5; }));
}

// The device capabilities and the job attributes, both answered from settings merged with it.
void Queries(std::vector<BYTE> in)
{
    auto* dm = reinterpret_cast<PDEVMODEW>(in.data());
    for (WORD capability : {WORD(DC_FIELDS), WORD(DC_PAPERS), WORD(DC_COPIES), WORD(DC_MEDIATYPENAMES)}) {
        const DWORD count = DrvDeviceCapabilities(printer, Name(), capability, nullptr, dm);
        if (count == GDI_ERROR || count > 4096) continue;
        // Room for the largest item of any list (a 64-character name), per item.
        std::vector<BYTE> output((count + 1) * 64 * sizeof(WCHAR));
        DrvDeviceCapabilities(printer, Name(), capability, output.data(), dm);
    }
    ATTRIBUTE_INFO_4 attributes = {};
    attributes.dwJobNumberOfPagesPerSide = 1;
    attributes.dwScalingPercentX = 100;
    DrvQueryJobAttributes(printer, dm, 4, reinterpret_cast<LPBYTE>(&attributes));
}

void GraphicsDriverMerge(const std::vector<BYTE>& in)
{
    auto copy = std::make_unique<settings::WorkingCopy>();
    QV_FUZZ_EXPECT(settings::ReadStoredSettings(copy.get(), printer, kPrinter));
    const auto* dm = reinterpret_cast<const DEVMODEW*>(in.data());
    DWORD bits = settings::ValidateDevMode(dm, kPrinter);
    if (settings::OsClass() >= 203) bits &= ~settings::kOtherPrinter;
    settings::MergeDevMode(copy.get(), dm, printer, kPrinter, bits, settings::MergeRules::GraphicsDriver);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    qvtest::TestPrinter card;
    card.name = kPrinter;
    card.units = {{u"Unit_Turnover", 1}};
    QV_FUZZ_EXPECT(qvtest::AddTestPrinter(card));
    PRINTER_DEFAULTSW all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    QV_FUZZ_EXPECT(OpenPrinterW(Name(), &printer, &all));
    // QV_FUZZ_SEED=file: writes the printer's default DEVMODE as a seed, and ends.
    if (const char* seed = std::getenv("QV_FUZZ_SEED")) {
        std::vector<char> devmode(settings::kCardDevModeSize);
        LONG size = settings::kCardDevModeSize;
        QV_FUZZ_EXPECT(
            DrvConvertDevMode(Name(), nullptr, reinterpret_cast<PDEVMODEW>(devmode.data()), &size, CDM_DRIVER_DEFAULT));
        std::ofstream(seed, std::ios::binary).write(devmode.data(), size);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<BYTE> in = CallersDevMode(data, size);
    Convert(in);
    Queries(in);
    GraphicsDriverMerge(in);
    return 0;
}
