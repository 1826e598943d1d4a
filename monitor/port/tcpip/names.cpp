// Names of the TCP/IP port monitor.
#include "portmon.h"

const PmMonitorNames kPmNames = {u"QV-4100N Port", u"QV Printer Port for TCP/IP", u"ZNT26PMUI64.dll", u"ZNT26PM_"};
