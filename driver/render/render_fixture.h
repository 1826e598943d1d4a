// A fresh system root with one card printer whose stored settings a test chooses, and the job
// stream that documents printed on it left in the spooler.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jobstream.h"
#include "pdev.h"
#include "printer_fixture.h"
#include "qvspooljobs.h"
#include "settings.h"
#include "sysroot_fixture.h"
#include "winspool.h"

namespace rendertest {

constexpr char16_t kPrinter[] = u"QV-4100 Card Printer";

// A value of the test printer's port "USB001" under a port monitor's key.
inline void SetPortValue(const std::u16string& monitor, const char16_t* name, const std::vector<BYTE>& value)
{
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + monitor + u"\\Ports\\USB001";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size())), ERROR_SUCCESS);
    RegCloseKey(key);
}

// The rows of a text layer (1..4) of the page surface that the page drew on; the driver counts
// every other row of the layer as white, whatever its memory holds.
inline render::RowSpan DrawnRows(const SURFOBJ* surface, int layer)
{
    return reinterpret_cast<const render::CardPdev*>(surface->dhpdev)->layerRows[layer];
}

// A pixel of a layer as the page composition sees it: rows of a text layer the page never drew
// on are white.
inline const BYTE* SeenPixel(const SURFOBJ* surface, int layer, LONG x, LONG y)
{
    static const BYTE kWhite[3] = {0xFF, 0xFF, 0xFF};
    if (layer > 0) {
        const render::RowSpan drawn = DrawnRows(surface, layer);
        if (y < drawn.top || y >= drawn.bottom) return kWhite;
    }
    const LONG layerHeight = surface->sizlBitmap.cy / render::kLayers;
    return static_cast<const BYTE*>(surface->pvScan0) +
           (static_cast<intptr_t>(layer) * layerHeight + y) * surface->lDelta + x * 3;
}

class PrinterTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        QvClearSpooledJobs();
        qvtest::TestPrinter printer;
        printer.name = kPrinter;
        ASSERT_TRUE(qvtest::AddTestPrinter(printer));
        settings::BuildDefaults(&copy_, nullptr, kPrinter);
    }
    void TearDown() override { QvClearSpooledJobs(); }

    // Stores `copy_` as the printer's settings (default DEVMODE and "Private DevMode"), with the
    // printer's attributes and port.
    void StoreSettings(DWORD attributes = 0, const std::u16string& port = u"USB001")
    {
        HANDLE printer = Open(PRINTER_ALL_ACCESS);
        DWORD needed = 0;
        GetPrinterW(printer, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        ASSERT_TRUE(GetPrinterW(printer, 2, info.data(), needed, &needed));
        auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        std::u16string portName = port;
        p2->pDevMode = &copy_.devmode.dm;
        p2->Attributes = attributes;
        p2->pPortName = portName.data();
        ASSERT_TRUE(SetPrinterW(printer, 2, info.data(), 0));
        ASSERT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(u"Private DevMode"), REG_BINARY,
                                  reinterpret_cast<LPBYTE>(&copy_.priv), sizeof(copy_.priv)),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ClosePrinter(printer);
    }

    void StorePrintProcCaps(DWORD level, DWORD nupOptions, DWORD pageOrderFlags, DWORD copies)
    {
        HANDLE printer = Open(PRINTER_ALL_ACCESS);
        PRINTPROCESSOR_CAPS_1 caps = {level, nupOptions, pageOrderFlags, copies};
        ASSERT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(u"PrintProcCaps_NT EMF 1.006"), REG_BINARY,
                                  reinterpret_cast<LPBYTE>(&caps), sizeof(caps)),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ClosePrinter(printer);
    }

    HANDLE Open(ACCESS_MASK access = PRINTER_ACCESS_USE)
    {
        HANDLE printer = nullptr;
        std::u16string name = kPrinter;
        PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
        EXPECT_TRUE(OpenPrinterW(name.data(), &printer, &defaults));
        return printer;
    }

    // The spooled bytes of the last job, and its records.
    static std::vector<BYTE> LastJobBytes()
    {
        std::vector<QvSpooledJob> jobs = QvSpooledJobs();
        return jobs.empty() ? std::vector<BYTE>() : jobs.back().data;
    }
    static std::vector<jobstream::Record> LastJobRecords()
    {
        std::vector<BYTE> bytes = LastJobBytes();
        jobstream::ReadError error;
        bool complete = false;
        std::vector<jobstream::Record> records = jobstream::ReadStream(bytes.data(), bytes.size(), &error, &complete);
        EXPECT_EQ(error, jobstream::ReadError::None);
        EXPECT_TRUE(complete);
        return records;
    }
    static std::vector<DWORD> Types(const std::vector<jobstream::Record>& records)
    {
        std::vector<DWORD> types;
        for (const auto& r : records) types.push_back(r.head.type);
        return types;
    }

    settings::WorkingCopy copy_ = {};
};

}  // namespace rendertest
