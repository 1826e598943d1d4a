#include "page_controls.h"

#include "common.h"
#include "error_table.h"
#include "main_form.h"
#include "startup.h"
#include "tab_data.h"

namespace PageControls {

void ReportFailure(INT32 result)
{
    if (result == 0) return;
    std::u16string text;
    Error::GetMessage(result, text);
    Main::ShowBox(Main::MainWindow, text, MB_OK | MB_ICONEXCLAMATION);
}

void WriteTabSettingsAndReport()
{
    ReportFailure(GuardedCall([] { return Common::WriteTabSettings(); }));
}

}  // namespace PageControls
