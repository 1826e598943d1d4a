#include "page_controls.h"

#include "common.h"
#include "error_table.h"
#include "main_form.h"
#include "startup.h"
#include "tab_data.h"

namespace PageControls {

void WriteTabSettingsAndReport()
{
    INT32 result = 0;
    try {
        result = Common::WriteTabSettings();
    } catch (const LibraryError&) {
        // A control library without the function called: as the tab reads report it.
        result = ResultNotFound;
    }
    if (result == 0) return;
    std::u16string text;
    Error::GetMessage(result, text);
    Main::ShowBox(Main::MainWindow, text, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace PageControls
