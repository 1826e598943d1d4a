// The records the wizard hands to the setup-support library: 8-byte slots, each a text pointer
// (null for an empty text), a list pointer or a number.
#pragma once

#include <cstddef>

#include "windows.h"

struct DriverRecord {
    LPCWSTR folder;
    LPCWSTR driverFile, graphicsFile, userInterfaceFile, userModeFile, dataFile, helpFile;
    LPCWSTR infFile;
    LPCWSTR dependFolder;
    LPCWSTR dependFiles;
    LPCWSTR langMonName, langMonFile, langMonFolder, langMonDependFiles;
    INT32 checkInf, expandedFile;
    LPCWSTR reserved15;
    LPCWSTR manufacturer, oemUrl, hardwareId, provider;
    ULONG_PTR reserved20[5];
    UINT64 driverDate;  // a FILETIME
    UINT64 driverVersion;
};
static_assert(sizeof(DriverRecord) == 216 && offsetof(DriverRecord, checkInf) == 112 &&
                  offsetof(DriverRecord, hardwareId) == 144 && offsetof(DriverRecord, driverDate) == 200,
              "DriverRecord is 27 slots");

struct PrinterRecord {
    LPCWSTR driverName, portName, shareName, reserved3, reserved4, processorName, dataType, reserved7, reserved8;
};
static_assert(sizeof(PrinterRecord) == 72, "PrinterRecord is 9 slots");

// Port monitors, the language monitor and LAN drivers.
struct MonitorRecord {
    LPCWSTR folder, file, infFile, dependFolder, dependFiles;
    INT32 checkInf, expandedFile;
};
static_assert(sizeof(MonitorRecord) == 48 && offsetof(MonitorRecord, checkInf) == 40, "MonitorRecord is 6 slots");
using LanDriverRecord = MonitorRecord;

struct PrintProcessorRecord {
    LPCWSTR folder, file, dependFolder, dependFiles;
    INT32 expandedFile;
};
static_assert(sizeof(PrintProcessorRecord) == 40, "PrintProcessorRecord is 5 slots");

struct MetadataRecord {
    LPCWSTR folder, file, localeCode, driverFolder, dependFiles;
};
static_assert(sizeof(MetadataRecord) == 40, "MetadataRecord is 5 slots");
