// The configuration manager's device-interface lists over the simulated bus.
#include "cfgmgr32.h"

#include "bus.h"
#include "qvplat/boundary.h"

namespace {

// The double-null-terminated list of the class's interface paths.
std::u16string InterfaceList(const GUID& interfaceClass, ULONG flags)
{
    std::u16string list;
    for (const qvplat::usb::BusDevice& device : qvplat::usb::ListBusDevices()) {
        if (!(device.interfaceClass == interfaceClass)) continue;
        if (!device.present && (flags & CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) == 0) continue;
        // Each path adds its length plus one, so paths of 3 and 5 characters give 4 + 6, and the
        // closing null makes 11. With no match the list is that single null.
        list += device.interfacePath;
        list += u'\0';
    }
    list += u'\0';
    return list;
}

bool ValidFlags(ULONG flags)
{
    // Zero passes too and asks for present devices only; any other bit makes both list calls fail.
    return (flags & ~static_cast<ULONG>(CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES)) == 0;
}

}  // namespace

QVAPI CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG pulLen, LPGUID InterfaceClassGuid,
                                                          DEVINSTID_W pDeviceID, ULONG ulFlags)
try {
    if (pulLen == nullptr || InterfaceClassGuid == nullptr) return CR_INVALID_POINTER;
    *pulLen = 0;
    // The length is already zero here, so a refused flag or an exception leaves the caller with 0,
    // not a stale value.
    if (!ValidFlags(ulFlags)) return CR_INVALID_FLAG;
    // Every interface belongs to a device of its own, so a device-instance filter matches none.
    if (pDeviceID != nullptr && pDeviceID[0] != 0) {
        *pulLen = 1;
        return CR_SUCCESS;
    }
    *pulLen = static_cast<ULONG>(InterfaceList(*InterfaceClassGuid, ulFlags).size());
    return CR_SUCCESS;
} catch (...) {
    // No exception may cross into the C caller, so each becomes a return code.
    return qvplat::ErrorFromException() == ERROR_NOT_ENOUGH_MEMORY ? CR_OUT_OF_MEMORY : CR_FAILURE;
}

QVAPI CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID,
                                                     PZZWSTR Buffer, ULONG BufferLen, ULONG ulFlags)
try {
    if (InterfaceClassGuid == nullptr || Buffer == nullptr) return CR_INVALID_POINTER;
    // The too-small path below writes one character, so the buffer needs room for at least that.
    if (BufferLen == 0) return CR_INVALID_DATA;
    if (!ValidFlags(ulFlags)) return CR_INVALID_FLAG;
    // The bus is listed anew, so a device that arrived since the size call can make the list
    // outgrow the buffer; the caller then has to ask for the size again.
    std::u16string list = (pDeviceID != nullptr && pDeviceID[0] != 0) ? std::u16string(1, u'\0')
                                                                       : InterfaceList(*InterfaceClassGuid, ulFlags);
    if (list.size() > BufferLen) {
        Buffer[0] = 0;
        return CR_BUFFER_SMALL;
    }
    // copy() appends no terminator; the nulls are already counted in the list's size.
    list.copy(Buffer, list.size());
    return CR_SUCCESS;
} catch (...) {
    return qvplat::ErrorFromException() == ERROR_NOT_ENOUGH_MEMORY ? CR_OUT_OF_MEMORY : CR_FAILURE;
}

QVAPI DWORD WINAPI CM_MapCrToWin32Err(CONFIGRET CmReturnCode, DWORD DefaultErr)
{
    switch (CmReturnCode) {
    case CR_SUCCESS: return ERROR_SUCCESS;
    case CR_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CR_INVALID_POINTER: return ERROR_INVALID_PARAMETER;
    case CR_INVALID_FLAG: return ERROR_INVALID_FLAGS;
    case CR_BUFFER_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case CR_INVALID_DATA: return ERROR_INVALID_DATA;
    case CR_NO_SUCH_DEVICE_INTERFACE: return ERROR_NOT_FOUND;
    // CR_FAILURE, for one, ends here and yields the caller's own default.
    default: return DefaultErr;
    }
}
