// The USB engine's records for the printer: the settings page and the job owner.
#include "records.h"

#include <cstring>

#include "jobstream.h"
#include "portmon.h"
#include "qvwstr.h"

using namespace jobstream;

namespace {

// The order of the settings page's value bytes. Codes 73 and 91 of the network's list have no
// place on it.
constexpr BYTE kPageCodes[] = {76, 77, 78, 79, 80, 87, 85, 86, 72, 70, 74, 75, 200, 42, 41, 40, 71, 93, 94, 95};
static_assert(sizeof(kPageCodes) == kSettingsPageLength - 4);

void PutName(BYTE* field, size_t chars, LPCWSTR name)
{
    size_t length = name != nullptr ? qv_wcsnlen(name, chars) : 0;
    for (size_t i = 0; i < length; ++i) {
        field[2 * i] = static_cast<BYTE>(name[i] & 0xFF);
        field[2 * i + 1] = static_cast<BYTE>(name[i] >> 8);
    }
}

}  // namespace

void PmBuildSettingsPage(const BYTE* entries, LONG length, BYTE page[kSettingsPageLength])
{
    std::memset(page, 0xFF, kSettingsPageLength);
    page[0] = kSettingsPageCode;
    page[1] = 0x16;
    for (size_t i = 0; i < sizeof(kPageCodes); ++i) {
        const BYTE* value = PmFindSetting(entries, length, kPageCodes[i]);
        if (value != nullptr) page[2 + i] = *value;
    }
}

void PmBuildJobOwner(LPCWSTR userName, LPCWSTR documentName, BYTE record[96])
{
    std::memset(record, 0, 96);
    PutName(record, 16, userName);
    PutName(record + 32, 32, documentName);
}

int PmUsbPlaneType(DWORD recordType)
{
    switch (recordType) {
    case JR_PLANE_1: return 3;
    case JR_PLANE_2: return 2;
    case JR_PLANE_3: return 1;
    case JR_PLANE_K: return 0;
    case JR_ERASE_PLANE: return 0;
    case JR_UV_PLANE: return 4;
    case JR_AREA_PLANE: return 5;
    default: return -1;
    }
}
