// Test-bench view of the spooler's monitor side (not a Windows interface): the calls monitors
// made into the spooler and whether they ran as the spooler (and, by anyone, directory-service
// updates through SetPrinterW level 7 and bidirectional requests sent through IBidiSpl), the port status the spooler shows,
// the monitor context a test hands to a monitor it links directly, and the job path.
#pragma once

#include <string>
#include <vector>

#include "windef.h"
#include "winsplp.h"

struct QvSpoolerCall {
    std::u16string call;    // "CreateKey", "SetValue", "DeleteKey", "SetPort", "SetJob", ..., "SetPrinter",
                            // "BidiSendRecv"
    std::u16string detail;  // key path, value name, port or job; printer and level or request
    bool asSpooler;         // between RevertToPrinterSelf and ImpersonatePrinterClient
};

QVCPP std::vector<QvSpoolerCall> QvSpoolerCalls();
QVCPP void QvClearSpoolerCalls();
// Whether the calling thread runs as the spooler now.
QVAPI BOOL QvRunningAsSpooler(void);

// The last status SetPortW gave a port (all zero when none).
struct QvPortStatus {
    DWORD status;
    DWORD severity;
    std::u16string text;
};
QVCPP QvPortStatus QvGetPortStatus(const std::u16string& port);

// The context the spooler passes to InitializePrintMonitor2 of `monitor`: its registry root is
// HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\<monitor> of the current system root; a
// new context per call, living as long as the process.
QVAPI PMONITORINIT QvMonitorInit(LPCWSTR monitor);

// The spooler of this process stops using the monitors it loaded for the current system root, as
// a spooler does when it stops: each is shut down and its library freed once no call holds it;
// the next use loads it again. A machine has one spooler, a test process and the programs it
// starts one each: this lets the others' spooler change or remove a monitor's files.
QVCPP void QvReleaseMonitors();

// The job path: the document `data` as the spooler hands it to `port` through the port's monitor
// (OpenPort, StartDocPort, WritePort in pieces of the given sizes, repeated to the end; the last
// size repeats; EndDocPort, ClosePort). A failed WritePort ends the job. Returns ERROR_SUCCESS or
// the first failing step's error; `written` (optional) receives the bytes the port accepted.
// A port takes one job at a time, whichever program of the system root sends it, in the order the
// jobs were queued: a job waits its turn before OpenPort (a paused one lets later jobs go), and one
// deleted meanwhile ends with ERROR_PRINT_CANCELLED. Between pieces the job's controls hold: a
// paused job sends nothing until it is resumed, a deleted one ends with ERROR_PRINT_CANCELLED, a
// restarted one begins again with a fresh StartDocPort.
QVCPP DWORD QvSendJobToPort(const std::u16string& port, const std::u16string& printer, DWORD jobId,
                            const std::u16string& document, const std::vector<BYTE>& data,
                            const std::vector<DWORD>& pieceSizes, DWORD* written = nullptr);
// A job held open on `port`: the job path's opening (OpenPort, StartDocPort) now, and its end
// (EndDocPort, ClosePort) when the holder ends it, with no bytes between, as the spooler holds a
// port for a job whose application has not written yet. Null with the failing step's error in
// `error` (optional); QvEndJobOnPort returns EndDocPort's error or ERROR_SUCCESS.
struct QvPortJob;
QVCPP QvPortJob* QvStartJobOnPort(const std::u16string& port, const std::u16string& printer, DWORD jobId,
                                  const std::u16string& document, DWORD* error = nullptr);
QVCPP DWORD QvEndJobOnPort(QvPortJob* job);
// The same for the spooled job `jobId` itself, read where the spooler keeps it, as a spooler
// streams its spool file to the port; ERROR_INVALID_PARAMETER when there is no such job. A job
// still spooling is followed as the application writes it, as a spooler that starts printing at
// once does; an aborted job ends with ERROR_PRINT_CANCELLED (after EndDocPort when it had begun).
// Once it is over, printed or not, the job leaves the root's queue (its document whole, or it was
// deleted), and this process lets go of its bytes.
QVCPP DWORD QvSendSpooledJobToPort(const std::u16string& port, const std::u16string& printer, DWORD jobId,
                                   const std::u16string& document, const std::vector<DWORD>& pieceSizes,
                                   DWORD* written = nullptr);


// The spooler tells the printer's driver about a printer event, as it does when the printer's
// port reports a configuration change (PRINTER_EVENT_CONFIGURATION_CHANGE with the bidi
// notification text as lParam). The driver's answer; FALSE with ERROR_INVALID_PRINTER_NAME for
// an unknown printer.
QVAPI BOOL QvTellPrinterEvent(LPCWSTR printer, INT event, LPARAM lParam);
