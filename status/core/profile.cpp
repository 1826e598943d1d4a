#include "profile.h"

#include <cstring>

#include "common.h"
#include "conversions.h"

namespace PROFILE {

INT16 UserRights[kUserRightsRoom] = {};
RegisteredAddress RegisteredAddressTable[kRegisteredAddresses] = {};

namespace {

constexpr DWORD kValueRoom = 256;  // 255 characters and the terminator

const char* IniFile()
{
    return Main::MonitorIniFile.c_str();
}

// The value of a key, cut at its first NUL; a missing file or key gives the fallback.
std::string ReadValue(const char* section, const char* key, const char* fallback, DWORD room)
{
    std::string buffer(room, '\0');
    GetPrivateProfileStringA(section, key, fallback, buffer.data(), room, IniFile());
    Common::CutAtNul(buffer);
    return buffer;
}

// The numeric value of a value's first character; a character that is not a digit counts as 0.
int FirstDigit(const std::string& value)
{
    return (!value.empty() && value[0] >= '0' && value[0] <= '9') ? value[0] - '0' : 0;
}

bool Write(const char* section, const char* key, const char* value)
{
    if (Main::IsAdministrator != -1) return false;
    return WritePrivateProfileStringA(section, key, value, IniFile()) != FALSE;
}

// A number as the settings file keeps SLOT and SCSI: a blank (or the minus sign) before the digits.
std::string SignedText(INT32 value)
{
    return (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -INT64(value) : INT64(value));
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string GetSystemFolder()
{
    return Main::SystemFolder;
}

void ReadCardType(INT16& out)
{
    // A buffer of one character: only the value's first character counts. A digit the media tab
    // offers no material for is kept as it is: the grids then show no card name.
    out = INT16(FirstDigit(ReadValue("MEDIASETTING", "CARDTYPE", "0", 2)));
}

void WriteCardType(INT16 value)
{
    Write("MEDIASETTING", "CARDTYPE", std::to_string(value).c_str());
}

INT16 ReadSearchFamily()
{
    return FirstDigit(ReadValue("PRINTERSETTING", "IPTYPE", "", 2)) == 6 ? 1 : 0;
}

std::string ReadLastPrinter()
{
    return ReadValue("PRINTERSETTING", "PRINTER", "", kValueRoom);
}

void WritePrinterSetting()
{
    if (Common::PrinterCount <= 0) return;
    if (Common::ConnectionKind != Common::kConnectionUsb && Common::ConnectionKind != Common::kConnectionNet) return;
    if (!Write("PRINTERSETTING", "PRINTER", Main::CurrentPrinterName.c_str())) return;
    if (Common::ConnectionKind == Common::kConnectionUsb) {
        if (!Write("PRINTERSETTING", "SLOT", SignedText(Common::CurrentUsbAddress.hostAdapter).c_str())) return;
        Write("PRINTERSETTING", "SCSI", SignedText(Common::CurrentUsbAddress.deviceIndex).c_str());
        return;
    }
    std::string address;
    const bool ipv6 = Common::CurrentNetIsIPv6 != 0;
    if (ipv6)
        Common::FormatIPv6(Common::CurrentNetAddress, address);
    else
        Common::FormatIPv4(Common::CurrentNetAddress, address);
    if (!Write("PRINTERSETTING", "IPTYPE", ipv6 ? "6" : "4")) return;
    Write("PRINTERSETTING", "IPADDRESS", address.c_str());
}

void ReadRegisteredAddresses()
{
    for (RegisteredAddress& entry : RegisteredAddressTable) {
        std::memset(entry.address, 0, sizeof entry.address);
        entry.length = 0;
    }
    int n = 0;
    for (int i = 0; i < kRegisteredAddresses; ++i) {
        const std::string value = ReadValue("IPREGISTRY", ("IPTABLE" + std::to_string(i)).c_str(), "", kValueRoom);
        RegisteredAddress& entry = RegisteredAddressTable[n];
        BYTE address[16] = {};
        if (value.rfind("4,", 0) == 0 && Common::ParseIPv4(address, value.substr(2), 255) == 0) {
            std::memcpy(entry.address, address, 4);
            entry.length = 4;
            ++n;
        } else if (value.rfind("6,", 0) == 0 && Common::ParseIPv6(address, value.substr(2)) >= 0) {
            std::memcpy(entry.address, address, 16);
            entry.length = 16;
            ++n;
        }
    }
}

void WriteRegisteredAddresses()
{
    if (Main::IsAdministrator != -1) return;
    int count = 0;
    for (const RegisteredAddress& entry : RegisteredAddressTable) {
        std::string text;
        if (entry.length == 4) {
            Common::FormatIPv4(entry.address, text);
            text = "4," + text;
        } else if (entry.length == 16) {
            Common::FormatIPv6(entry.address, text);
            text = "6," + text;
        } else {
            continue;
        }
        if (!Write("IPREGISTRY", ("IPTABLE" + std::to_string(count)).c_str(), text.c_str())) return;
        ++count;
    }
    for (int i = count; i < kRegisteredAddresses; ++i)
        if (!Write("IPREGISTRY", ("IPTABLE" + std::to_string(i)).c_str(), nullptr)) return;
}

void ReadUserRights()
{
    for (int i = 0; i < kUserRightsItems; ++i)
        UserRights[i] = 0;
    // Only hexadecimal digits grant a right: a stray character in the file grants nothing.
    for (char c : ReadValue("ADMIN", "USERTAB", "", kValueRoom)) {
        const int item = HexValue(c);
        if (item >= 0 && item < kUserRightsItems) UserRights[item] = 1;
    }
}

void WriteUserRights()
{
    static const char kDigits[] = "0123456789ABC";
    std::string text;
    for (int i = 0; i < kUserRightsItems; ++i)
        if (UserRights[i] == 1) text += kDigits[i];
    Write("ADMIN", "USERTAB", text.empty() ? nullptr : text.c_str());
}

}  // namespace PROFILE
