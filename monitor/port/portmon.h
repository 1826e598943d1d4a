// The port monitor core shared by the USB and the TCP/IP monitor: port records, their
// configuration in the registry, transceive commands and the job path up to the card job engine.
#pragma once

#include <cstddef>

#include "qvnet.h"
#include "windows.h"
#include "winsplp.h"
#include "winspool.h"

constexpr DWORD PORT_SIGNATURE = 0x04F1404E;
constexpr DWORD XCV_SIGNATURE = 0x5651;

// Port types of PortProperty.
constexpr DWORD PM_PORT_NULL = 0;
constexpr DWORD PM_PORT_FILE = 1;
constexpr DWORD PM_PORT_PRINTER = 3;

constexpr DWORD PM_FLAG_OPEN = 0x1;
constexpr DWORD PM_FLAG_JOB = 0x2;

#pragma pack(push, 1)
// A port's configuration as it is stored in "Property" and carried in PortConfigRecord.
struct PortProperty {
    DWORD portType;
    DWORD reserved4;
    WCHAR filePrefix[16];
    WCHAR fileExtension[16];
    WCHAR fileFolder[214];
    DWORD fileEnabled;
    BYTE usbAdapter;
    BYTE usbTarget;
    BYTE printerAddress[16];  // network byte order; IPv4 in the first four bytes
    BYTE ipv4v6;
    BYTE units[8];  // turnover, remedy, contactless IC, contact IC, ISO, JIS, lock, laminator
    BYTE reserved531[7];
    WCHAR reservedText538[12];
    WCHAR reservedText562[25];
    DWORD reserved612;
    DWORD reserved616;
    BYTE reserved620[12];
    WORD reserved632;
    BYTE reserved634[6];
    DWORD throughputReport;
    DWORD reserved644;
};

// The transceive record of "AddPort", "ConfigPort" and "GetConfigInfo".
struct PortConfigRecord {
    WCHAR portName[64];
    DWORD version;
    DWORD signature;
    DWORD size;
    DWORD reserved;
    PortProperty property;
};
#pragma pack(pop)
static_assert(sizeof(PortProperty) == 648 && offsetof(PortProperty, fileExtension) == 40 &&
                  offsetof(PortProperty, fileFolder) == 72 && offsetof(PortProperty, fileEnabled) == 500 &&
                  offsetof(PortProperty, printerAddress) == 506 && offsetof(PortProperty, ipv4v6) == 522 &&
                  offsetof(PortProperty, units) == 523 && offsetof(PortProperty, reservedText538) == 538 &&
                  offsetof(PortProperty, reserved612) == 612 && offsetof(PortProperty, throughputReport) == 640,
              "PortProperty layout");
static_assert(sizeof(PortConfigRecord) == 792 && offsetof(PortConfigRecord, property) == 144, "PortConfigRecord");

// Write states of the job-stream reassembler.
enum PmWriteState : BYTE {
    PM_WS_IDLE = 0,
    PM_WS_JOB_STARTED = 1,
    PM_WS_JOB_HEAD = 2,
    PM_WS_JOB_HEAD_DONE = 3,
    PM_WS_NEW_CARD = 4,
    PM_WS_FRONT = 5,
    PM_WS_BACK = 7,
    PM_WS_RUN_CARD = 9,
    PM_WS_DONE = 10,
};

constexpr BYTE PM_READ_FRONT = 1;
constexpr BYTE PM_READ_BACK = 3;
constexpr BYTE PM_CARD_STEP_AGAIN = 31;

// The per-job context of a printer port, shared with the card job engine.
struct CardJobContext {
    DWORD writeCalls;
    DWORD usbAdapter;
    DWORD usbTarget;
    WCHAR spoolPathA[262];
    HANDLE spoolFileA;
    WCHAR spoolPathB[264];
    HANDLE spoolFileB;
    BYTE jobHead[20];
    BYTE recordHead[20];
    DWORD received;
    BYTE cardFlags;
    BYTE writeState;
    BYTE readSelector;
    BYTE cardStep;
    DWORD engineFlag;
    DWORD frontPlanes;
    DWORD backPlanes;
    DWORD dataRecords;
    BYTE magControlPresent;  // the card holds a JR_MAG_CONTROL record (its data bits alone cannot tell)
    NetConnection* connection;
    BYTE printerAddress[16];
    DWORD ipv4v6;
    PrinterInfoRecord printerDescription;
    WCHAR userName[257];
    WCHAR documentName[33];
    BYTE encodeValues[3];
    BYTE zeroCodeReruns;  // runs of the current card that failed with code 0
    BYTE powerSaveReruns; // runs of the current card that woke the printer from power saving
    BYTE unanswered;       // questions have gone unanswered since unansweredSince
    BYTE leftoversCleared; // the printer holds nothing of an earlier job (checked before the first card)
    BYTE cardWorkLeft;     // what a run of the current card may have left: PmCardWork
    BYTE noServerRetries;  // retries answered for the owner because no message server took the question
    DWORD unansweredSince;
    // The code the card's last step put to the error procedure, so that a card ended by a plug-in
    // step's answer still tells the end notification why it failed.
    LONG lastReported;
};

// A port record; the list head (empty name) is the monitor handle, every port the port handle.
struct MonitorPort {
    DWORD signature;
    DWORD recordSize;
    MonitorPort* next;
    DWORD flags;
    LPWSTR name;
    struct PmXcvHandle* xcvHandles;
    HANDLE savedToken;
    PMONITORINIT spoolerContext;
    MonitorPort* listHead;
    WCHAR monitorName[128];
    WCHAR description[128];
    DWORD portTypeFlags;
    PortProperty property;
    WCHAR printerName[512];
    WCHAR documentName[256];
    DWORD jobId;
    HANDLE printer;
    DWORD jobPortType;
    HANDLE file;
    DWORD fileCreated;
    DWORD jobStartTick;
    DWORD jobBytes;
    CardJobContext job;
    // the port name follows
};

struct PmXcvHandle {
    DWORD signature;
    DWORD recordSize;
    PmXcvHandle* next;
    LPWSTR objectName;
    WCHAR nameBuffer[258];
    ACCESS_MASK grantedAccess;
    MonitorPort* monitor;
};

// The in-memory working copy of one port's configuration.
struct PortEditRecord {
    LPWSTR portName;
    LPWSTR serverName;
    WCHAR inlineName[256];
    PortProperty property;
};

// The records of one card side read back from its spool file. Each slot holds a global-memory
// copy of the record (head and payload) and its size; size 0 means the side has none.
struct SideRecord {
    BYTE* data;
    DWORD size;
};
struct SideRecords {
    SideRecord ic1, ic0, magJis, magTrack1, magTrack2, magTrack3, magTrack1B, magTrack3B, magTrack1C, magTrack3C;
    SideRecord plane1, plane2, plane3, planeK, plane85, areaPlane, uvPlane;
    BYTE uvSelection;
    BYTE uvPosition;
    SideRecord erasePlane, settingList, userData, magControl, fileError;
};

// What differs between the two monitors; each deliverable defines it.
struct PmMonitorNames {
    LPCWSTR monitorName;
    LPCWSTR printerPortDescription;  // string 4 of the string table
    LPCWSTR userInterfaceFile;       // answer of "MonitorUI"
    LPCWSTR spoolPrefix;             // temporary spool files
};
extern const PmMonitorNames kPmNames;

extern "C" DLLEXPORT LPMONITOR2 InitializePrintMonitor2(PMONITORINIT init, PHANDLE monitor);

// ---- core (port list, registry, status) -------------------------------------------------------
extern MONITOR2 PmMonitor2Table;
extern HINSTANCE gPmModule;  // the monitor's own module, kept at process attach
LPMONITOR2 PmInitialize(PMONITORINIT init, PHANDLE monitor);
void PmProcessAttach();
// The module is unloaded: the port list's lock goes with it.
void PmProcessDetach();
LONG PmOsClass();

BOOL PmEnumPorts(HANDLE monitor, LPWSTR name, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed,
                 LPDWORD returned);
BOOL PmOpenPort(HANDLE monitor, LPWSTR name, PHANDLE port);
BOOL PmClosePort(HANDLE port);
BOOL PmAddPortEx(HANDLE monitor, LPWSTR name, DWORD level, LPBYTE buffer, LPWSTR monitorName);
VOID PmShutdown(HANDLE monitor);
DWORD PmSendRecvBidiDataFromPort(HANDLE port, DWORD accessBit, LPCWSTR action, struct _BIDI_REQUEST_CONTAINER* request,
                                 struct _BIDI_RESPONSE_CONTAINER** response);

MonitorPort* PmFindPort(MonitorPort* head, LPCWSTR name);
MonitorPort* PmNewPort(MonitorPort* head, LPCWSTR name, const PortProperty* property);
BOOL PmAppendPort(MonitorPort* head, MonitorPort* port);
// Takes the port out of the list; false when it is not in it.
BOOL PmUnlinkPort(MonitorPort* head, MonitorPort* port);
void PmFreePort(MonitorPort* port);
BOOL PmUpdatePort(MonitorPort* head, MonitorPort* port, LPCWSTR requestName, const PortProperty* property, BOOL save);
BOOL PmSavePort(MonitorPort* head, LPCWSTR portName, const PortProperty* property);
BOOL PmCreatePortKey(MonitorPort* head, LPCWSTR portName);
BOOL PmDeletePortKey(MonitorPort* head, LPCWSTR portName);
BOOL PmReadProperty(MonitorPort* head, LPCWSTR portName, PortProperty* property);
BOOL PmSetPortStatus(MonitorPort* port, DWORD status, DWORD severity);
// A status of the port's own words, for information (null clears it).
BOOL PmSetPortStatusText(MonitorPort* port, LPCWSTR text);
// What a network port shows while the printer holds its job back for another host's job.
constexpr WCHAR kPmStatusOtherJob[] = u"Waiting: the printer is printing another job";
// What a port shows while the engine sends a command again because the printer answers busy.
constexpr WCHAR kPmStatusBusy[] = u"Waiting: the printer is busy";
int PmShowUserMessage(LPCWSTR text);
// The job's size and time, to the debugger and to the user.
void PmReportThroughput(MonitorPort* port);
// A record handed in by the spooler: NULL or unsigned ones are refused with ERROR_INVALID_PARAMETER.
MonitorPort* PmCheckPort(HANDLE port);
void PmLockList();
void PmUnlockList();
// Sets or clears the port's job flag under the list's lock, which the transceive commands read it in.
void PmMarkJob(MonitorPort* port, bool running);

// ---- transceive ---------------------------------------------------------------------------------
BOOL PmXcvOpenPort(HANDLE monitor, LPCWSTR object, ACCESS_MASK granted, PHANDLE xcv);
DWORD PmXcvDataPort(HANDLE xcv, LPCWSTR dataName, PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                    PDWORD outputNeeded);
BOOL PmXcvClosePort(HANDLE xcv);

// ---- job path -----------------------------------------------------------------------------------
BOOL PmStartDocPort(HANDLE port, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
BOOL PmWritePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
BOOL PmReadPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
BOOL PmEndDocPort(HANDLE port);
BOOL PmAssembleJob(MonitorPort* port, const BYTE* data, DWORD size, LPDWORD written);

BOOL PmCreateSpoolFiles(CardJobContext* context);
BOOL PmOpenSpoolFiles(CardJobContext* context);
BOOL PmCloseSpoolFiles(CardJobContext* context);
BOOL PmDeleteSpoolFiles(CardJobContext* context);
BOOL PmWriteSpool(CardJobContext* context, const BYTE* bytes, DWORD count, LPDWORD written);
BOOL PmParseSide(CardJobContext* context, SideRecords* side);
// As PmParseSide, for a side's checks before anything moves: its planes are stepped over, their
// slots giving their sizes with no bytes (data nullptr), so that a card's side is read whole once.
BOOL PmParseSideForChecks(CardJobContext* context, SideRecords* side);
void PmFreeSide(SideRecords* side);
DWORD PmPlanesPresent(const SideRecords* side, DWORD request);
const BYTE* PmFindSetting(const BYTE* entries, LONG length, BYTE code);
// The first step of both engines' job start: the context zero-filled, the owner's and the
// document's names, the printer's address.
void PmPrepareCardJob(MonitorPort* port);
// The engines' common job start: the context zero-filled, the job's first spool files created,
// the owner's name taken, write state 1.
BOOL PmBeginCardJob(MonitorPort* port);
// Spool files of this monitor's prefix that no open job holds (left by an earlier crash).
void PmRemoveStaleSpoolFiles();
// The next value of the process-wide request sequence shared by all ports of the monitor.
DWORD PmNextSequence();

// ---- the card job engine (each monitor links its own) --------------------------------------------
BOOL PmEngineStartJob(MonitorPort* port);
BOOL PmRunCard(MonitorPort* port);
// The engine's part of the end of a job (closing the connection, clearing the job owner).
void PmEngineEndJob(MonitorPort* port);
