// The parts both port-configuration libraries share: transceive handles on the monitor or a port,
// the port-name check, deleting a port, and the printer addresses as the port page shows them.
#pragma once

#include <functional>

#include "portmon.h"
#include "windows.h"
#include "winspool.h"
#include "winuser.h"

enum PmXcvKind : DWORD { PM_XCV_CONFIGURE = 1, PM_XCV_DELETE = 2, PM_XCV_ADD = 3 };

// Opens a transceive handle on the port (configure, delete) or the monitor (add) named `object`;
// answers the allocated printer name (for PmCloseXcv) or nullptr.
LPWSTR PmOpenXcv(LPCWSTR server, LPCWSTR object, DWORD kind, HANDLE* printer);
BOOL PmCloseXcv(LPWSTR name, HANDLE printer);

// A name the monitor accepts for a new port and that no port of the server has yet (compared
// without regard to case: ERROR_ALREADY_EXISTS).
BOOL PmCheckPortName(LPCWSTR name, LPCWSTR server);

BOOL PmDeletePortUI(LPCWSTR server, HWND parent, LPCWSTR portName);

// Address texts. The IPv4 parser answers the address's value (the four bytes big-endian) and
// fills `bytes`, or answers 0 for a text that is not an address. The IPv6 parser answers whether
// the text is an address (never the all-zero one), fills `bytes` and gives the value of bytes
// 12-15 big-endian, which is 0 for many valid addresses (fe80::1:0:0).
DWORD PmParseIPv4Text(LPCWSTR text, BYTE bytes[4]);
BOOL PmParseIPv6Text(LPCWSTR text, BYTE bytes[16], DWORD* value = nullptr);
// `text` holds at least 16 characters (IPv4) or 40 (IPv6); IPv6 may be nullptr for the value only.
DWORD PmFormatIPv4Text(LPWSTR text, const BYTE bytes[4]);
DWORD PmFormatIPv6Text(LPWSTR text, const BYTE bytes[16]);

// ---- the sheet both libraries show (sheet.cpp) ------------------------------------------------
// What differs between the two libraries; each deliverable defines it.
struct PmUiVariant {
    LPCWSTR monitorName;  // the sheet's and the messages' caption
    // The port page (dialog 101): its filling after the name field, its apply after the name
    // checks (the page result is set), and its commands.
    void (*init)(HWND page, PortEditRecord* record);
    void (*apply)(HWND page, PortEditRecord* record);
    void (*command)(HWND page, PortEditRecord* record, int id, int code);
};
extern const PmUiVariant kPmUi;

BOOL PmAddPortUI(LPCWSTR server, HWND parent, LPCWSTR monitorName, LPWSTR* portName);
BOOL PmConfigurePortUI(LPCWSTR server, HWND parent, LPCWSTR portName);
// Each library exports its table of the three calls.
extern "C" DLLEXPORT PMONITORUI InitializePrintMonitorUI(void);

// The library the sheet's code is in (its resources).
HMODULE PmModule();
// The port page's shared steps: the name field at initialisation, the name checks of an apply
// (false: refused, the message shown and the page result set) and a message by string id.
void PmInitNameField(HWND page, PortEditRecord* record);
bool PmApplyName(HWND page, PortEditRecord* record);
void PmShowMessage(HWND page, UINT stringId);
// The record a port page keeps, from its page-creation record.
PortEditRecord* PmPageRecord(HWND page);
// Runs `work`, which waits on the network or a device and touches no window, on a thread of its
// own, while the page's thread shows the wait pointer, past a second the page's wait line with
// string `whatId`, and goes on painting and taking the user's input on the sheet; the page acts on
// nothing until `work` has ended. The sheet's Cancel (its button, Esc, the close box) ends the wait
// at once: false then, the work left to end on its own (it shares nothing with the page but what
// it owns), and the sheet is cancelled as soon as the page's notification has returned.
bool PmWhileBusy(HWND page, UINT whatId, std::function<void()> work);
// A wait that has no page to wait on (the sheet is not shown yet): asks `poll`, which touches no
// window, on a thread of its own at once and then every 100 ms until it answers true or `limitMs`
// of the clock have passed since the call. The calling thread meanwhile shows the wait pointer,
// goes on painting, and past a second shows a small window owned by `owner` that says `whatId`;
// its Cancel (the button, Esc, the close box) ends the wait at once, the poll then left to end on
// its own, asked no more (it shares nothing with the caller but what it owns).
enum class PmPollEnd { Ready, TimedOut, Cancelled };
PmPollEnd PmPollApart(HWND owner, UINT whatId, ULONGLONG limitMs, std::function<bool()> poll);
// True while a page waits so; the page then takes no command, apply or change of page, and a
// cancel of the sheet goes to PmCancelWait.
bool PmPageBusy();
void PmCancelWait();
// What fills a page as it is shown, read from a device without holding the page back: `work`
// runs on a thread of its own and touches no window; `done` runs on the page's thread once the
// work has ended, while the page is still there (a page closed before drops it). One reading per
// page; `whatId` says what an apply that waits for it waits for.
void PmStartReading(HWND page, UINT whatId, std::function<void()> work, std::function<void()> done);
// An apply acts on the page as its reading fills it: a page still reading waits for it as
// PmWhileBusy does, and is filled before this returns; false when the wait was cancelled.
bool PmFinishReading(HWND page);
// The page's messages its reading needs (its report, the page's end); true when it was the report.
bool PmReadingMessage(HWND page, UINT message);
// After the sheet has closed: lets go of the sheet's readings; a worker still reading keeps the
// library loaded, so that none runs in a library its caller has unloaded.
void PmJoinReadings();

// Ids of the port page and the strings.
constexpr int IDC_PM_NAME = 1004, IDC_PM_PRINTERS = 1005, IDC_PM_WAIT = 1010;
constexpr UINT IDS_PM_NAME_NULL = 7, IDS_PM_NAME_INVALID = 8, IDS_PM_PROPERTY = 9, IDS_PM_VERSION = 10;
// What a page's wait line says: its printer list being read, the chosen printer's answer.
constexpr UINT IDS_PM_WAIT_LIST = 12, IDS_PM_WAIT_PRINTER = 13;
// What the window of a configuring wait for a printing port says.
constexpr UINT IDS_PM_WAIT_PORT = 14;
