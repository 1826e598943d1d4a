// The status poll: the current printer's state, and the moment the monitor notices it has gone.
#pragma once

#include "windows.h"

namespace Common {

extern INT32 LastStatusCode;
extern INT32 LastStatusDetail;
extern INT32 LaminatorStatusCode;
extern INT32 LaminatorStatusDetail;
// Consecutive network polls that failed (codes -16 ... -1).
extern INT16 NetFailCount;

// Writes the code and the detail; a poll that cannot reach the printer shows the last ones again
// for a few polls over the network, then reports "printer not found" and clears PrinterCount.
void PollStatus(INT32& code, INT32& detail);

}  // namespace Common
