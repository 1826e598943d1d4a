// SetupAPI: driver packages copied into the Windows "Inf" folder, and the device list. Devices are
// the keys of HKLM "SYSTEM\CurrentControlSet\Enum\<enumerator>\<device>\<instance>" with their
// "DeviceDesc", "HardwareID" (a multi-string) and "Present" (non-zero while attached) values; the
// USB device interface class lists the devices of the "USB" enumerator. Every request is one line
// of "<root>/.qv/setupapi.log".
#pragma once

#include "windef.h"

typedef PVOID HDEVINFO;
typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;
static_assert(sizeof(SP_DEVINFO_DATA) == 32, "SP_DEVINFO_DATA is 32 bytes on x64");

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010
#define SPDRP_DEVICEDESC 0x00000000
#define SPDRP_HARDWAREID 0x00000001
#define SPOST_NONE 0
#define SPOST_PATH 1
#define SPOST_URL 2
#define SP_COPY_NOOVERWRITE 0x0000008
#define SUOI_FORCEDELETE 0x00000001
#define ERROR_NO_SUCH_DEVINST 0xE000020BL
#define INVALID_HANDLE_VALUE_DEVINFO ((HDEVINFO)(LONG_PTR)-1)

QVAPI BOOL SetupCopyOEMInfW(LPCWSTR sourceInf, LPCWSTR mediaLocation, DWORD mediaType, DWORD copyStyle,
                            LPWSTR destinationName, DWORD destinationSize, LPDWORD requiredSize, LPWSTR* component);
QVAPI BOOL SetupUninstallOEMInfW(LPCWSTR infFileName, DWORD flags, PVOID reserved);
QVAPI HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
QVAPI BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);
QVAPI BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, LPDWORD type,
                                             LPBYTE buffer, DWORD size, LPDWORD required);
QVAPI BOOL SetupDiRemoveDevice(HDEVINFO set, PSP_DEVINFO_DATA data);
QVAPI BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
