// The status monitor's settings file as an administrator or another program left it: whatever it
// holds, the registered addresses come out packed and well formed, the rights and the card type
// stay in their ranges, and what an administrator's exit writes back reads the same again.
#include <cstring>

#include "common.h"
#include "conversions.h"
#include "fuzz_support.h"
#include "profile.h"

namespace {

constexpr char16_t kFile[] = u"C:\\Program Files\\QV\\QV4100StatusTool.ini";

bool AllZero(const BYTE* bytes, int length)
{
    for (int i = 0; i < length; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    Main::MonitorIniFile = "C:\\Program Files\\QV\\QV4100StatusTool.ini";
    Main::IsAdministrator = -1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QV_FUZZ_EXPECT(qvfuzz::WriteWinFile(kFile, data, size));

    INT16 cardType = -1;
    PROFILE::ReadCardType(cardType);
    QV_FUZZ_EXPECT(cardType >= 0 && cardType <= 9);  // one digit, kept as read
    const INT16 family = PROFILE::ReadSearchFamily();
    QV_FUZZ_EXPECT(family == 0 || family == 1);
    PROFILE::ReadUserRights();
    for (int i = 0; i < kUserRightsItems; ++i)
        QV_FUZZ_EXPECT(PROFILE::UserRights[i] == 0 || PROFILE::UserRights[i] == 1);

    PROFILE::ReadRegisteredAddresses();
    RegisteredAddress first[kRegisteredAddresses];
    std::memcpy(first, PROFILE::RegisteredAddressTable, sizeof first);
    bool seenFree = false;
    for (const RegisteredAddress& entry : first) {
        QV_FUZZ_EXPECT(entry.length == 0 || entry.length == 4 || entry.length == 16);
        if (entry.length == 0) QV_FUZZ_EXPECT(AllZero(entry.address, 16));
        if (entry.length == 4) QV_FUZZ_EXPECT(AllZero(entry.address + 4, 12));
        QV_FUZZ_EXPECT(!(seenFree && entry.length != 0));  // used entries are packed from the first
        seenFree = seenFree || entry.length == 0;
    }

    // An administrator's exit, then the next start: the same table, but for an all-zero IPv6
    // address, which has no text and so is not kept.
    PROFILE::WriteRegisteredAddresses();
    PROFILE::ReadRegisteredAddresses();
    int next = 0;
    for (const RegisteredAddress& entry : first) {
        if (entry.length == 0) break;
        if (entry.length == 16 && AllZero(entry.address, 16)) continue;
        const RegisteredAddress& again = PROFILE::RegisteredAddressTable[next++];
        QV_FUZZ_EXPECT(again.length == entry.length);
        QV_FUZZ_EXPECT(std::memcmp(again.address, entry.address, 16) == 0);
    }
    return 0;
}
