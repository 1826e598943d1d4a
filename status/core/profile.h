// PROFILE: the status monitor's settings file beside the program (last printer, registered
// network addresses, card type, the rights granted to users without administrator rights).
// Only an administrator writes it; a missing or garbled file gives the defaults.
#pragma once

#include <cstddef>
#include <string>

#include "windows.h"

constexpr int kUserRightsItems = 13;
constexpr int kUserRightsRoom = 14;
constexpr int kUserRightNoStartWarning = 12;

#pragma pack(push, 1)
struct RegisteredAddress {
    BYTE address[16];  // IPv4 in bytes 0 ... 3
    BYTE length;       // 4, 16, or 0 for a free entry
    BYTE unused;
};
#pragma pack(pop)
static_assert(sizeof(RegisteredAddress) == 18 && offsetof(RegisteredAddress, length) == 16, "RegisteredAddress");
constexpr int kRegisteredAddresses = 10;

namespace PROFILE {

extern INT16 UserRights[kUserRightsRoom];
extern RegisteredAddress RegisteredAddressTable[kRegisteredAddresses];

std::string GetSystemFolder();
void ReadCardType(INT16& out);
void WriteCardType(INT16 value);
// 1 when the last printer was searched for by IPv6.
INT16 ReadSearchFamily();
// PRINTER: the display name of the last printer, empty when none.
std::string ReadLastPrinter();
void WritePrinterSetting();
void ReadRegisteredAddresses();
void WriteRegisteredAddresses();
void ReadUserRights();
void WriteUserRights();

}  // namespace PROFILE
