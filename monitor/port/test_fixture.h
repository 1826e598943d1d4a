// The monitor core loaded the way the spooler loads it, on a fresh system root, with helpers
// for transceive commands and for reading the port's registry values back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "portmon.h"
#include "qvspooler.h"
#include "sysroot_fixture.h"
#include "test_engine.h"

namespace pmtest {

constexpr char16_t kMonitorKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100U Port";

inline PortProperty PrinterPort(BYTE adapter = 1, BYTE target = 2)
{
    PortProperty property = {};
    property.portType = PM_PORT_PRINTER;
    property.usbAdapter = adapter;
    property.usbTarget = target;
    return property;
}

inline PortProperty FilePort(LPCWSTR folder, LPCWSTR prefix = u"TQM", LPCWSTR extension = u"PRN")
{
    PortProperty property = {};
    property.portType = PM_PORT_FILE;
    property.fileEnabled = 1;
    StringCchCopyW(property.fileFolder, 214, folder);
    StringCchCopyW(property.filePrefix, 16, prefix);
    StringCchCopyW(property.fileExtension, 16, extension);
    return property;
}

inline std::vector<BYTE> ConfigRecord(LPCWSTR name, const PortProperty& property)
{
    PortConfigRecord record = {};
    StringCchCopyW(record.portName, 64, name);
    record.version = 1;
    record.signature = PORT_SIGNATURE;
    record.size = sizeof(record);
    record.property = property;
    std::vector<BYTE> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

class MonitorTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        static bool attached = false;
        if (!attached) PmProcessAttach();
        attached = true;
        ResetEngine();
        QvClearSpoolerCalls();
    }

    // Loads the monitor on the current registry; false when InitializePrintMonitor2 refused.
    bool Load()
    {
        monitor_ = nullptr;
        table_ = PmInitialize(QvMonitorInit(u"QV-4100U Port"), &monitor_);
        return table_ != nullptr;
    }

    HANDLE OpenXcv(LPCWSTR object, ACCESS_MASK access = SERVER_ACCESS_ADMINISTER)
    {
        HANDLE xcv = nullptr;
        EXPECT_TRUE(table_->pfnXcvOpenPort(monitor_, object, access, &xcv));
        return xcv;
    }

    DWORD Xcv(HANDLE xcv, LPCWSTR command, std::vector<BYTE> input, std::vector<BYTE>* output = nullptr,
              DWORD outputSize = 0, DWORD* needed = nullptr)
    {
        DWORD ignored = 0;
        if (output != nullptr) output->assign(outputSize, 0);
        return table_->pfnXcvDataPort(xcv, command, input.empty() ? nullptr : input.data(),
                                      static_cast<DWORD>(input.size()), output ? output->data() : nullptr, outputSize,
                                      needed ? needed : &ignored);
    }

    DWORD AddPort(LPCWSTR name, const PortProperty& property)
    {
        HANDLE xcv = OpenXcv(u"QV-4100U Port");
        DWORD result = Xcv(xcv, u"AddPort", ConfigRecord(name, property));
        table_->pfnXcvClosePort(xcv);
        return result;
    }

    HANDLE OpenPort(LPCWSTR name)
    {
        HANDLE port = nullptr;
        std::u16string copy = name;
        EXPECT_TRUE(table_->pfnOpenPort(monitor_, copy.data(), &port)) << GetLastError();
        return port;
    }

    // The port's value as stored, or empty when it does not exist.
    static std::vector<BYTE> PortValue(LPCWSTR port, LPCWSTR value, DWORD* type = nullptr)
    {
        std::u16string path = std::u16string(kMonitorKey) + u"\\Ports\\" + port;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
        BYTE data[1024];
        DWORD size = sizeof(data), kind = 0;
        LSTATUS status = RegQueryValueExW(key, value, nullptr, &kind, data, &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) return {};
        if (type != nullptr) *type = kind;
        return std::vector<BYTE>(data, data + size);
    }

    static bool PortKeyExists(LPCWSTR port)
    {
        std::u16string path = std::u16string(kMonitorKey) + u"\\Ports\\" + port;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    LPMONITOR2 table_ = nullptr;
    HANDLE monitor_ = nullptr;
};

}  // namespace pmtest
