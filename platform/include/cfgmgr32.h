// The configuration manager's device-interface lists, written for this project. Interfaces come
// from the simulated USB bus (qvusbbus.h): a device's interface is listed under its class once
// the device has been attached to the system root, and counts as present while it is attached.
#pragma once

#include "windows.h"

typedef DWORD CONFIGRET;
typedef WCHAR* DEVINSTID_W;
typedef WCHAR* PZZWSTR;

#define CR_SUCCESS 0x00000000
#define CR_DEFAULT 0x00000001
#define CR_OUT_OF_MEMORY 0x00000002
#define CR_INVALID_POINTER 0x00000003
#define CR_INVALID_FLAG 0x00000004
#define CR_FAILURE 0x00000013
#define CR_BUFFER_SMALL 0x0000001A
#define CR_INVALID_DATA 0x0000001F
#define CR_NO_SUCH_DEVICE_INTERFACE 0x00000037

// Only present devices (default), or every device whose interface was ever registered.
#define CM_GET_DEVICE_INTERFACE_LIST_PRESENT 0x00000000
#define CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES 0x00000001

// Characters (not bytes) of the double-null-terminated list, the final null included; an empty
// list is one null character.
QVAPI CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG pulLen, LPGUID InterfaceClassGuid,
                                                          DEVINSTID_W pDeviceID, ULONG ulFlags);
// CR_BUFFER_SMALL when the list grew after the size was asked.
QVAPI CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID,
                                                     PZZWSTR Buffer, ULONG BufferLen, ULONG ulFlags);
QVAPI DWORD WINAPI CM_MapCrToWin32Err(CONFIGRET CmReturnCode, DWORD DefaultErr);
