// A fresh system root with one card printer whose default settings came from this plug-in, the
// way the print system adds a printer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "exports.h"
#include "printer_fixture.h"
#include "settings.h"
#include "settings_test_util.h"
#include "qvplat/settings.h"
#include "sysroot_fixture.h"

namespace ui_test {

constexpr char16_t kPrinter[] = u"QV-4100 Card Printer";

using settings_test::At;
using settings_test::Put;

class CardPrinterTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        qvtest::TestPrinter printer;
        printer.name = kPrinter;
        printer.units = units_;
        ASSERT_TRUE(qvtest::AddTestPrinter(printer));
        PRINTER_DEFAULTSW all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(Name(), &printer_, &all));
    }
    void TearDown() override { ClosePrinter(printer_); }

    LPWSTR Name() { return const_cast<LPWSTR>(kPrinter); }
    // What an application's DocumentProperties call with a prompt hands the driver.
    DOCUMENTPROPERTYHEADER PromptHeader()
    {
        DOCUMENTPROPERTYHEADER header = {};
        header.cbSize = sizeof(header);
        header.hPrinter = printer_;
        header.pszPrinterName = Name();
        header.fMode = DM_PROMPT | DM_COPY;
        return header;
    }
    // The printer's default DEVMODE as the driver hands it out.
    std::vector<BYTE> DefaultDevMode()
    {
        std::vector<BYTE> devmode(23320);
        LONG size = 23320;
        EXPECT_TRUE(DrvConvertDevMode(Name(), nullptr, reinterpret_cast<PDEVMODEW>(devmode.data()), &size,
                                      CDM_DRIVER_DEFAULT));
        return devmode;
    }
    void SetPrivate(size_t offset, DWORD value)
    {
        // Until the printer is initialised it has no stored private part: start from what the
        // settings read now.
        BYTE data[160];
        DWORD type = 0, needed = 0;
        if (GetPrinterDataW(printer_, const_cast<LPWSTR>(u"Private DevMode"), &type, data, 160, &needed) != 0) {
            std::vector<BYTE> copy(settings::kWorkingCopySize);
            ASSERT_EQ(settings::GetSettings(copy.data(), nullptr, printer_, kPrinter, settings::kCopyWorkingCopy), 1u);
            std::memcpy(data, copy.data() + 23320, 160);
        }
        Put<DWORD>(data, offset - 23320, value);
        ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(u"Private DevMode"), REG_BINARY, data, 160), 0u);
    }
    void SetCaps(PRINTPROCESSOR_CAPS_1 caps)
    {
        ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(u"PrintProcCaps_NT EMF 1.006"), REG_BINARY,
                                  reinterpret_cast<LPBYTE>(&caps), sizeof(caps)),
                  0u);
    }

    std::map<std::u16string, BYTE> units_ = {{u"Unit_Turnover", 1}};
    HANDLE printer_ = nullptr;
};

}  // namespace ui_test
