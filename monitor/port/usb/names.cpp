// Names of the USB port monitor.
#include "portmon.h"

const PmMonitorNames kPmNames = {u"QV-4100U Port", u"QV Printer Port for USB", u"ZNT25PMUI64.dll", u"ZNT25PM_"};
