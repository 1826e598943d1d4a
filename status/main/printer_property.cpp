// Tab 5, "プロパティ": what the identification of the current printer found and its counters.
// It changes nothing on the printer; the unit also owns the one entry that identifies the
// current printer again.
#include <string>

#include "common.h"
#include "main_form.h"
#include "page_controls.h"
#include "res/resource.h"
#include "scan.h"
#include "tab_units.h"
#include "winuser.h"

namespace Printer_Property {

namespace {

// The value labels Label5(n), in the order they are filled.
constexpr int kValueLabels[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 30, 31, 32, 34, 36, 12, 13};

void SetLabel(int n, const std::u16string& text)
{
    SetWindowTextW(GetDlgItem(Main::TabPage(5), IDC_LABEL5_0 + n), reinterpret_cast<LPCWSTR>(text.c_str()));
}

// Version texts are the printer's ASCII; they come with one blank in front.
std::u16string Version(const std::string& text)
{
    return u" " + std::u16string(text.begin(), text.end());
}

// An encoder unit: 0 none, 1 ISO, 2 JIS; any other value leaves the label as it was.
void SetEncoder(int n, INT16 unit)
{
    static const char16_t* const kTexts[] = {u"なし", u"ISO", u"JIS"};
    if (unit >= 0 && unit <= 2) SetLabel(n, kTexts[unit]);
}

void SetFitted(int n, INT16 unit)
{
    SetLabel(n, unit != 0 ? u"あり" : u"なし");
}

}  // namespace

INT32 IdentifyPrinter()
{
    if (Common::PrinterCount == 0) return 0;
    try {
        if (Common::ConnectionKind == Common::kConnectionUsb) {
            Common::RetryOnBusy = 1;
            return Common::InquireUsbPrinter();
        }
        if (Common::ConnectionKind == Common::kConnectionNet) return Common::InquireNetPrinter();
    } catch (const LibraryError&) {
        return ResultNotFound;
    }
    return 0;
}

void ClearProperties()
{
    for (int n : kValueLabels) SetLabel(n, u"");
}

void ShowProperties()
{
    if (Common::PrinterCount == 0) {
        ClearProperties();
        return;
    }
    const Identification& id = Common::Identity;
    const PrinterValues& values = Common::Values;
    SetLabel(2, Version(id.PrinterVersion));
    SetLabel(3, Version(id.ConfigVersion));
    SetLabel(4, Version(id.TableVersion));
    SetLabel(5, Version(id.LaminatorVersion));
    SetEncoder(6, id.MagEncoderUnit);
    SetEncoder(7, id.ContactIcEncoderUnit);
    SetFitted(8, id.ContactlessIcUnit);
    SetFitted(9, id.ContactIcReaderUnit);
    SetFitted(10, id.TurnoverUnit);
    SetFitted(11, id.BendUnit);
    SetFitted(30, id.LockUnit);
    if (id.LaminatorUnit == 0) SetLabel(31, u"なし");
    if (id.LaminatorUnit == 1 || id.LaminatorUnit == 2) SetLabel(31, u"あり");
    SetLabel(32, PageControls::Number(values.IssueCount, true));
    SetLabel(34, PageControls::Number(values.CleaningCount, true));
    SetLabel(36, PageControls::Number(values.ErrorCount, true));
    SetLabel(12, PageControls::Number(values.TotalPrintCount, true));
    SetLabel(13, PageControls::Number(values.HeadPrintCount, true));
}

}  // namespace Printer_Property
