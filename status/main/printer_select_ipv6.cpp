// The IPv6 frame of tab 7 and its two dialogs.
#include "printer_select.h"

namespace PrinterSelect {

void OpenIPv6Form() {}

}  // namespace PrinterSelect
