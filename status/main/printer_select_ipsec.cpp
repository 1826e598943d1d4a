// The IPsec frame of tab 7, "セキュリティの設定": whether the printer's IPsec is on and which
// authentication its last key download set. The operator may switch it off; the kind follows
// the downloads.
#include "common.h"
#include "error_table.h"
#include "printer_select.h"
#include "res/printer_select.h"

namespace PrinterSelect {

void SetIPsecEnabled(int on)
{
    Check(IDC_OPTION7_3 + 0, on == 0);
    Check(IDC_OPTION7_3 + 1, on != 0);
    Enable(IDC_COMMAND7_2, on != 0 && MayChange() && Common::ConnectionKind != Common::kConnectionNet);
}

void ShowIPsecAuthMode()
{
    const INT16 mode = Common::Values.IPsecMode;
    Check(IDC_OPTION7_4 + 0, mode == 1);
    Check(IDC_OPTION7_4 + 1, mode == 2);
}

void TakeIPsecChoices()
{
    PrinterValues& values = Common::Values;
    values.IPsecEnabled = Checked(IDC_OPTION7_3 + 1) ? 1 : 0;
    values.IPsecMode = Checked(IDC_OPTION7_4 + 0) ? 1 : Checked(IDC_OPTION7_4 + 1) ? 2 : 0;
    if (values.IPsecEnabled == 0 && Common::IPsecShownOn != 0) {
        INT32 result = 0;
        try {
            result = Common::WriteIPsecMode(0);
        } catch (const LibraryError&) {
            result = ResultNotFound;
        }
        if (result != 0) Warn(Error::ActionFailureText(u"IP Secモードの設定に失敗しました。", result));
        Common::IPsecShownOn = 0;
    }
    if (values.IPsecEnabled == 0) {
        values.IPsecMode = 0;
        ShowIPsecAuthMode();
    }
    if (values.IPsecMode == 0) {
        values.IPsecEnabled = 0;
        SetIPsecEnabled(0);
    }
    values.PageIPsecEnabled = values.IPsecEnabled;
    values.PageIPsecMode = values.IPsecMode;
}

void OpenIPsecForm() {}

}  // namespace PrinterSelect
