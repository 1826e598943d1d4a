#include "tab_units.h"

#include "common.h"
#include "scan.h"

namespace Printer_Property {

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

void ClearProperties() {}
void ShowProperties() {}

}  // namespace Printer_Property

// The pages below show and apply nothing yet.
namespace Condition_Set {
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace Condition_Set
namespace Card_Retransfer {
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace Card_Retransfer
namespace Card_Fix {
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace Card_Fix
namespace Media_Detail {
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace Media_Detail
namespace Admin_Set {
void NoOperation() {}
}  // namespace Admin_Set
namespace Laminator_Set {
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace Laminator_Set
namespace PrinterSelect {
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace PrinterSelect
namespace SecurityLock_Set {
void InitControls() {}
void ShowLockState() {}
void ApplyLockOperation() {}
}  // namespace SecurityLock_Set
namespace Other {
void InitControls() {}
void ArrangeControls() {}
void RunCommand(int) {}
void ShowCommandLog() {}
void ShowUserRights() {}
}  // namespace Other
