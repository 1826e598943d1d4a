// The monitor core loaded the way the spooler loads it, on a fresh system root, with helpers
// for transceive commands and for reading the port's registry values back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "portmon.h"
#include "qvspooler.h"
#include "sysroot_fixture.h"
#include "test_engine.h"
#include "qvutf16.h"

namespace pmtest {

// Builds port configurations and drives the monitor through the function table that PmInitialize
// returns. MonitorTest attaches the process once and resets the engine and the recorded spooler
// calls for each test, but leaves loading to the test: Load has to succeed before OpenXcv, Xcv,
// AddPort or OpenPort, which call through table_. A configuration travels as a PortConfigRecord in
// the AddPort command; PortValue and PortKeyExists then read the registry under this key directly,
// without asking the monitor. FaultLog collects failures from several threads into one report.
constexpr char16_t kMonitorKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100U Port";

inline PortProperty PrinterPort(BYTE adapter = 1, BYTE target = 2)
{
    // Zeroed first, so options not set here, such as fileEnabled and throughputReport, stay off.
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
    // The limits count characters including the terminator: the folder keeps at most 213, the
    // prefix and extension 15 each, and longer text is cut.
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
    // The command input is the record's raw image, so its length equals the number stored in
    // record.size.
    std::vector<BYTE> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

// The input of "DeletePort": the port name in a 236-byte field.
inline std::vector<BYTE> DeleteInput(const std::u16string& name)
{
    std::vector<BYTE> input(236, 0);
    // The cap of 234 leaves the last character of the field zero, so the name stays terminated.
    // "QV1:" copies 10 bytes; a name of more than 116 characters is cut to 117.
    std::memcpy(input.data(), name.c_str(), std::min<size_t>((name.size() + 1) * sizeof(WCHAR), 234));
    return input;
}

// Faults that threads of one test meet, the first few kept for the report.
class FaultLog {
public:
    void Add(std::string what)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Faults after the tenth are dropped, so one that recurs in a loop cannot swell the
        // report.
        if (faults_.size() < 10) faults_.push_back(std::move(what));
    }
    std::string Report()
    {
        // Takes the same lock as Add, so a report may be asked for while threads still run; it is
        // empty when no fault was added.
        std::lock_guard<std::mutex> guard(lock_);
        std::string report;
        for (const std::string& fault : faults_) report += fault + "; ";
        return report;
    }

private:
    std::mutex lock_;
    std::vector<std::string> faults_;
};

// A level-2 listing of USB monitor printer ports: every entry complete, and `stays` among them.
inline void CheckPrinterPortListing(const std::vector<BYTE>& buffer, DWORD count, LPCWSTR stays, FaultLog& faults)
{
    bool listed = false;
    // The entries stand as an array at the start of the buffer. The loop trusts count and does not
    // compare it with the buffer's size.
    const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        listed = listed || std::u16string(ports[i].pPortName) == stays;
        if (std::u16string(ports[i].pMonitorName) != u"QV-4100U Port" ||
            std::u16string(ports[i].pDescription) != u"QV Printer Port for USB" || ports[i].fPortType != 3)
            faults.Add("incomplete entry " + qv::Utf8FromUtf16(ports[i].pPortName));
    }
    if (!listed) faults.Add(qv::Utf8FromUtf16(stays) + " not listed");
}

class MonitorTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        // Static, because SetUp runs for each test while the process attach must happen once for
        // the whole test program.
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

    // The caller closes the handle with pfnXcvClosePort. A refused open is recorded as a test
    // failure, but the test goes on.
    HANDLE OpenXcv(LPCWSTR object, ACCESS_MASK access = SERVER_ACCESS_ADMINISTER)
    {
        HANDLE xcv = nullptr;
        EXPECT_TRUE(table_->pfnXcvOpenPort(monitor_, object, access, &xcv));
        return xcv;
    }

    // Returns the command's own status. Empty input is passed as a null pointer, and the output is
    // sized and zeroed before the call, so bytes the monitor leaves alone read as zero.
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
        // pfnOpenPort takes a writable string, so the name is copied; the copy lives only until
        // this method returns.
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
        // A value longer than 1024 bytes fails the query and comes back empty, just like a missing
        // one.
        LSTATUS status = RegQueryValueExW(key, value, nullptr, &kind, data, &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) return {};
        if (type != nullptr) *type = kind;
        return std::vector<BYTE>(data, data + size);
    }

    // Every failure to open the key counts as absence, not only a missing key.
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
