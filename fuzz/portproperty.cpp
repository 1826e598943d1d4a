// A port's stored "Property" value as the monitor reads it when it loads its ports: any value
// but a binary one of the configuration's exact size is refused with one error, and a refused
// value leaves the monitor's view of the port as it was.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "portmon.h"
#include "qvspooler.h"

namespace {

MonitorPort* head = nullptr;
constexpr char16_t kPortKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100U Port\\Ports\\USB001";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    PmProcessAttach();
    HANDLE monitor = nullptr;
    QV_FUZZ_EXPECT(PmInitialize(QvMonitorInit(u"QV-4100U Port"), &monitor) != nullptr);
    head = static_cast<MonitorPort*>(monitor);
    return 0;
}

// The first byte picks the value's type (most inputs stay binary), the rest is the value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const DWORD type = data[0] < 0xF0 ? REG_BINARY : data[0] & 0x0F;
    HKEY key = nullptr;
    QV_FUZZ_EXPECT(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPortKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                   nullptr) == ERROR_SUCCESS);
    QV_FUZZ_EXPECT(RegSetValueExW(key, u"Property", 0, type, data + 1, static_cast<DWORD>(size - 1)) == ERROR_SUCCESS);
    RegCloseKey(key);

    PortProperty property;
    std::memset(&property, 0xA5, sizeof(property));
    const PortProperty before = property;
    SetLastError(0);
    const BOOL read = PmReadProperty(head, u"USB001", &property);
    if (type == REG_BINARY && size - 1 == sizeof(PortProperty)) {
        QV_FUZZ_EXPECT(read);
        QV_FUZZ_EXPECT(std::memcmp(&property, data + 1, sizeof(property)) == 0);
    } else {
        QV_FUZZ_EXPECT(!read);
        QV_FUZZ_EXPECT(GetLastError() == ERROR_INVALID_DATA);
        QV_FUZZ_EXPECT(std::memcmp(&property, &before, sizeof(property)) == 0);
    }
    return 0;
}
