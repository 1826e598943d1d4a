// The TCP/IP engine's translations: network results to EngineCodes, plane codes, and the setting
// values request built from a side's setting list.
#include "records.h"

#include <algorithm>

#include "big_endian.h"
#include "jobstream.h"

using namespace jobstream;

namespace {

// Setting codes the printer takes over the network, in the order they are sent.
constexpr BYTE kSettingCodes[] = {70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 85, 86, 87, 91, 40, 41, 42, 200, 93, 94, 95};

EngineCode Negated(DWORD magnitude) { return static_cast<EngineCode>(0u - magnitude); }

}  // namespace

EngineCode PmNetResultToCode(int result, DWORD word)
{
    switch (result) {
    case 0: return 0;
    case NetResultSocketError: return Negated(0x03000000u | (word & 0x00FFFFFFu));
    case NetResultErrorReply:
        // The printer's busy states come back as small positive codes, so that callers retry.
        if (word == 0x2D300) return 2;
        if (word == 0x2D400) return 4;
        if (word == 0x2D500) return 5;
        return Negated(0x01000000u | (word & 0x00FFFFFFu));
    default: return Negated(0x04000000u | ((0u - static_cast<DWORD>(result)) & 0x000FFFFFu));
    }
}

EngineCode PmListResultToCode(int result) { return result == NetResultErrorReply ? kCodeNetListDuplicate : kCodeNetListFailed; }

UINT PmNetPlaneCode(DWORD recordType)
{
    switch (recordType) {
    case JR_PLANE_1: return 1;
    case JR_PLANE_2: return 2;
    case JR_PLANE_3: return 4;
    case JR_PLANE_K: return 8;
    case JR_ERASE_PLANE: return 8;
    case JR_UV_PLANE: return 0x40;
    case JR_AREA_PLANE: return 0x20;
    default: return 0;
    }
}

EngineCode PmBuildSettingValues(const BYTE* entries, LONG length, SettingValueRequest* request)
{
    auto* packet = reinterpret_cast<BYTE*>(request);
    bool first = true;
    for (BYTE code : kSettingCodes) {
        const BYTE* value = PmFindSetting(entries, length, code);
        if (value == nullptr) continue;
        // {code, n, value length, value ...}: the value may not run past its own entry.
        BYTE entrySize = value[-2];
        int valueLength = std::min<int>(value[-1], entrySize - 1);
        int result = first ? U_Set1stSettingValue(code, valueLength, value, packet)
                           : U_SetNextSettingValue(code, valueLength, value, packet);
        if (result != 0) return PmListResultToCode(result);
        first = false;
    }
    if (first) {
        int result = U_InitializeSettingValue(packet);
        if (result != 0) return PmListResultToCode(result);
    }
    return 0;
}

DWORD PmAlertAddressValue(const BYTE address[16])
{
    if (std::all_of(address, address + 16, [](BYTE b) { return b == 0; })) return 0;
    return GetBE32(address + 12);
}
