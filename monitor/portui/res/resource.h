// Resource ids of the port-configuration libraries.
#pragma once

#define IDD_PM_PORT 101
#define IDD_PM_VERSION 102
#define IDD_PM_WAIT 103
#define IDI_PM_VERSION 121
