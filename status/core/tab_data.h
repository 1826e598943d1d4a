// The reads and writes behind the tabs of the main window: each tab's pages over USB, or its
// run of exchanges over the network, chosen by the tab shown.
#pragma once

#include "windows.h"

namespace Main {
// The tab shown (SSTab1's Tab): 0 status, 1 print settings, 2 retransfer grid, 3 bend
// correction, 4 media, 5 printer properties, 6 laminator, 7 printer selection and network,
// 8 security lock, 9 maintenance.
extern INT16 ShownTab;
}  // namespace Main

namespace Common {

constexpr int kQueueBodyLength = 544;
constexpr int kQueueEntries = 5;

// The result of the last read made; 0 when nothing was read.
INT32 ReadTabData();
// The result of the write; 0 when nothing was written (nothing for the tab, the wait for an idle
// printer cancelled); kPrinterNotCurrent when the printer the tab was read from is no longer
// the current one or could no longer be reached during the wait; ResultBusy when it stayed busy
// through a wait nobody could cancel. `wentAhead` tells whether the write was made (not
// cancelled or refused).
INT32 WriteTabSettings(bool* wentAhead = nullptr);
INT32 ResetCounters();
void RereadCounters();

}  // namespace Common
