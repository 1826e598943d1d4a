// The print spooler's printer interface: printers, their settings and printer data, and the
// printer drivers they use. Printers are kept in the registry of the system root.
#pragma once

#include <cstddef>

#include "windef.h"
#include "wingdi.h"

// Declares the records, constants and calls through which a program manages printers, drivers,
// ports, monitors and jobs, prints documents and watches for changes. Many calls take an untyped
// byte buffer with a level number, and the level decides which record the buffer holds, so the two
// must match. Work on a printer runs through a handle from OpenPrinterW, which ClosePrinter ends.
// Query calls report the bytes they need, which lets a caller ask first and allocate afterwards.
// Static assertions hold many of the records to their x64 layout.
typedef struct _PRINTER_INFO_1W {
    DWORD Flags;
    LPWSTR pDescription;
    LPWSTR pName;
    LPWSTR pComment;
} PRINTER_INFO_1W, *PPRINTER_INFO_1W, *LPPRINTER_INFO_1W;

// Thirteen pointers come first (104 bytes), then eight DWORDs, which gives the asserted 136 bytes
// with Attributes at 104. A member inserted among the pointers would move everything after it.
typedef struct _PRINTER_INFO_2W {
    LPWSTR pServerName;
    LPWSTR pPrinterName;
    LPWSTR pShareName;
    LPWSTR pPortName;
    LPWSTR pDriverName;
    LPWSTR pComment;
    LPWSTR pLocation;
    // Points to a block that may be longer than sizeof(DEVMODEW), because the driver's private
    // bytes follow the public part.
    LPDEVMODEW pDevMode;
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    PVOID pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;

// Here the printer name comes before the server name, the reverse of PRINTER_INFO_2W, so the first
// pointer of a buffer means something different at each level. Two pointers and a DWORD take 20
// bytes, padded to 24.
typedef struct _PRINTER_INFO_4W {
    LPWSTR pPrinterName;
    LPWSTR pServerName;
    DWORD Attributes;
} PRINTER_INFO_4W, *PPRINTER_INFO_4W, *LPPRINTER_INFO_4W;

typedef struct _PRINTER_INFO_5W {
    LPWSTR pPrinterName;
    LPWSTR pPortName;
    DWORD Attributes;
    DWORD DeviceNotSelectedTimeout;
    DWORD TransmissionRetryTimeout;
} PRINTER_INFO_5W, *PPRINTER_INFO_5W, *LPPRINTER_INFO_5W;

// Sizes matter beyond a single record: enumeration calls return arrays, and a caller steps through
// them by sizeof. Level 1 is 4 bytes of flags, 4 of padding and three pointers, 32 in all.
static_assert(sizeof(PRINTER_INFO_1W) == 32 && sizeof(PRINTER_INFO_2W) == 136 && sizeof(PRINTER_INFO_4W) == 24 &&
                  sizeof(PRINTER_INFO_5W) == 32,
              "PRINTER_INFO sizes on x64");
static_assert(offsetof(PRINTER_INFO_2W, pDevMode) == 56 && offsetof(PRINTER_INFO_2W, Attributes) == 104,
              "PRINTER_INFO_2W offsets");

typedef struct _PRINTER_DEFAULTSW {
    LPWSTR pDatatype;
    LPDEVMODEW pDevMode;
    // Takes the PRINTER_ACCESS_ or SERVER_ACCESS_ rights wanted on the handle. Changing a
    // printer's settings calls for PRINTER_ACCESS_ADMINISTER, while printing needs only
    // PRINTER_ACCESS_USE.
    ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSW, *PPRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

// The version DWORD is padded to 8 bytes before nine pointers, 8 + 72 = 80.
typedef struct _DRIVER_INFO_3W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
    LPWSTR pHelpFile;
    // A list of names in one block, each ended by a null and the whole list by one more; copying
    // it as an ordinary string keeps only the first name.
    LPWSTR pDependentFiles;
    LPWSTR pMonitorName;
    LPWSTR pDefaultDataType;
} DRIVER_INFO_3W, *PDRIVER_INFO_3W, *LPDRIVER_INFO_3W;
static_assert(sizeof(DRIVER_INFO_3W) == 80, "DRIVER_INFO_3W is 80 bytes on x64");

// What a print processor reports for one data type (printer data "PrintProcCaps_<datatype>").
typedef struct _PRINTPROCESSOR_CAPS_1 {
    DWORD dwLevel;
    DWORD dwNupOptions;
    DWORD dwPageOrderFlags;
    DWORD dwNumberOfCopies;
} PRINTPROCESSOR_CAPS_1, *PPRINTPROCESSOR_CAPS_1;
static_assert(sizeof(PRINTPROCESSOR_CAPS_1) == 16, "PRINTPROCESSOR_CAPS_1 is 16 bytes");
// Zero, so it cannot be tested with a bitwise and; normal order means that neither of the two bits
// below is set.
#define NORMAL_PRINT 0x00000000
#define REVERSE_PRINT 0x00000001
#define BOOKLET_PRINT 0x00000002

#define SERVER_ACCESS_ADMINISTER 0x00000001
#define SERVER_ACCESS_ENUMERATE 0x00000002
#define PRINTER_ACCESS_ADMINISTER 0x00000004
#define PRINTER_ACCESS_USE 0x00000008
#define STANDARD_RIGHTS_REQUIRED 0x000F0000
// 0xF0000 | 0x4 | 0x8 = 0xF000C. The server rights 0x1 and 0x2 are not part of it.
#define PRINTER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE)

#define PRINTER_ATTRIBUTE_QUEUED 0x00000001
#define PRINTER_ATTRIBUTE_DIRECT 0x00000002
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004
#define PRINTER_ATTRIBUTE_SHARED 0x00000008
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040
#define PRINTER_ATTRIBUTE_RAW_ONLY 0x00001000
#define PRINTER_ATTRIBUTE_PUBLISHED 0x00002000

#define PRINTER_ENUM_DEFAULT 0x00000001
#define PRINTER_ENUM_LOCAL 0x00000002
#define PRINTER_ENUM_NAME 0x00000008

// Commands for SetPrinterW's last argument, one per call. They are not flags: PAUSE | RESUME would
// be 3, which is PURGE.
#define PRINTER_CONTROL_PAUSE 1
#define PRINTER_CONTROL_RESUME 2
#define PRINTER_CONTROL_PURGE 3

// Printer data kept beside GetPrinterDataW's values.
#define SPLDS_DRIVER_KEY u"PrinterDriverData"

// The handle goes to the caller, who releases it with ClosePrinter. The defaults may be null when
// no particular data type, device mode or access is wanted.
QVAPI BOOL OpenPrinterW(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults);
QVAPI BOOL ClosePrinter(HANDLE printer);
// Usually called twice: first with size 0 to learn the bytes needed, then with a buffer of that
// size. The strings lie in the same buffer behind the record and the record's pointers lead into
// it, so the buffer must outlive their use and cannot simply be moved by a byte copy.
QVAPI BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
// With level 0 the call carries out a PRINTER_CONTROL_ command; with a record level the info
// pointer supplies the new settings and the command is 0.
QVAPI BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD command);
// Reports bytes in needed but records in returned. The records stand together at the start of the
// buffer with their strings after them, so needed divided by the record size does not give the
// count.
QVAPI BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                         LPDWORD returned);
QVAPI HANDLE AddPrinterW(LPWSTR serverName, DWORD level, LPBYTE info);
QVAPI BOOL DeletePrinter(HANDLE printer);
// The printer data calls return an error code, where 0 is success, while the neighbouring calls
// return a BOOL, where 0 is failure. A test copied from one group to the other is inverted.
QVAPI DWORD GetPrinterDataW(HANDLE printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                            LPDWORD needed);
QVAPI DWORD SetPrinterDataW(HANDLE printer, LPWSTR valueName, DWORD type, LPBYTE data, DWORD size);
// Adds a key name to GetPrinterDataW's arguments; SPLDS_DRIVER_KEY is such a key.
QVAPI DWORD GetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, LPDWORD type, LPBYTE data,
                              DWORD size, LPDWORD needed);
QVAPI DWORD SetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD type, LPBYTE data,
                              DWORD size);
QVAPI BOOL AddPrinterDriverW(LPWSTR serverName, DWORD level, LPBYTE info);
QVAPI BOOL GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                             LPDWORD needed);
QVAPI BOOL GetPrinterDriverDirectoryW(LPWSTR serverName, LPWSTR environment, DWORD level, LPBYTE buffer,
                                      DWORD size, LPDWORD needed);
// Bits for the deleteFlag of DeletePrinterDriverExW. Its versionFlag counts only together with
// DPD_DELETE_SPECIFIC_VERSION.
#define DPD_DELETE_UNUSED_FILES 0x00000001
#define DPD_DELETE_SPECIFIC_VERSION 0x00000002
#define DPD_DELETE_ALL_FILES 0x00000004
QVAPI BOOL DeletePrinterDriverW(LPWSTR serverName, LPWSTR environment, LPWSTR driverName);
QVAPI BOOL DeletePrinterDriverExW(LPWSTR serverName, LPWSTR environment, LPWSTR driverName, DWORD deleteFlag,
                                  DWORD versionFlag);

// ---- print processors ---------------------------------------------------------------------------
typedef struct _DATATYPES_INFO_1W {
    LPWSTR pName;
} DATATYPES_INFO_1W, *PDATATYPES_INFO_1W, *LPDATATYPES_INFO_1W;
// The buffer receives a plain wide string, not a record with pointers, although its type is LPBYTE
// as elsewhere. The size is still in bytes.
QVAPI BOOL GetPrintProcessorDirectoryW(LPWSTR serverName, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                                       LPDWORD needed);
// Registers a library by file name. The file has to be in the directory that
// GetPrintProcessorDirectoryW reports before this call is made.
QVAPI BOOL AddPrintProcessorW(LPWSTR serverName, LPWSTR environment, LPWSTR pathName, LPWSTR printProcessorName);
QVAPI BOOL DeletePrintProcessorW(LPWSTR serverName, LPWSTR environment, LPWSTR printProcessorName);
QVAPI BOOL EnumPrintProcessorDatatypesW(LPWSTR serverName, LPWSTR printProcessorName, DWORD level, LPBYTE buffer,
                                        DWORD size, LPDWORD needed, LPDWORD returned);
// The entry a print processor library exports for EnumPrintProcessorDatatypesW.
typedef BOOL (*PFN_EnumPrintProcessorDatatypesW)(LPWSTR, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD);

// ---- ports, port monitors and jobs as the monitors and their user interfaces see them ---------
typedef struct _PORT_INFO_1W {
    LPWSTR pName;
} PORT_INFO_1W, *PPORT_INFO_1W, *LPPORT_INFO_1W;

typedef struct _PORT_INFO_2W {
    LPWSTR pPortName;
    LPWSTR pMonitorName;
    LPWSTR pDescription;
    // A mask of the PORT_TYPE_ bits; a port that can be both written and read has 0x1 | 0x2 = 0x3.
    DWORD fPortType;
    DWORD Reserved;
} PORT_INFO_2W, *PPORT_INFO_2W, *LPPORT_INFO_2W;

// The PORT_STATUS_ numbers go into dwStatus and the PORT_STATUS_TYPE_ numbers into dwSeverity.
// Each DWORD is padded to 8 bytes around the pointer, hence 24.
typedef struct _PORT_INFO_3W {
    DWORD dwStatus;
    LPWSTR pszStatus;
    DWORD dwSeverity;
} PORT_INFO_3W, *PPORT_INFO_3W, *LPPORT_INFO_3W;
static_assert(sizeof(PORT_INFO_1W) == 8 && sizeof(PORT_INFO_2W) == 32 && sizeof(PORT_INFO_3W) == 24,
              "PORT_INFO sizes on x64");

#define PORT_TYPE_WRITE 0x0001
#define PORT_TYPE_READ 0x0002
#define PORT_TYPE_REDIRECTED 0x0004
#define PORT_TYPE_NET_ATTACHED 0x0008

// Severities and conditions are separate number series that overlap: 1 is an error as a severity
// but offline as a condition. Both are plain values, not bits.
#define PORT_STATUS_TYPE_ERROR 1
#define PORT_STATUS_TYPE_WARNING 2
#define PORT_STATUS_TYPE_INFO 3
#define PORT_STATUS_OFFLINE 1
#define PORT_STATUS_PAPER_JAM 2
#define PORT_STATUS_PAPER_OUT 3
#define PORT_STATUS_OUTPUT_BIN_FULL 4
#define PORT_STATUS_PAPER_PROBLEM 5
#define PORT_STATUS_NO_TONER 6
#define PORT_STATUS_DOOR_OPEN 7
#define PORT_STATUS_USER_INTERVENTION 8
#define PORT_STATUS_OUT_OF_MEMORY 9
#define PORT_STATUS_TONER_LOW 10
#define PORT_STATUS_WARMING_UP 11
#define PORT_STATUS_POWER_SAVE 12

typedef struct _MONITOR_INFO_2W {
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDLLName;
} MONITOR_INFO_2W, *PMONITOR_INFO_2W, *LPMONITOR_INFO_2W;

// The job number is padded to 8 bytes, six pointers reach offset 56, five DWORDs reach 76 and the
// 16-byte time ends at 92; alignment to 8 gives 96. pDocument is the fourth pointer, at 8 + 3 * 8
// = 32.
typedef struct _JOB_INFO_1W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pDatatype;
    // Status text, which takes precedence over the Status bits when it is not null.
    LPWSTR pStatus;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD TotalPages;
    DWORD PagesPrinted;
    SYSTEMTIME Submitted;
} JOB_INFO_1W, *PJOB_INFO_1W, *LPJOB_INFO_1W;
static_assert(sizeof(JOB_INFO_1W) == 96 && offsetof(JOB_INFO_1W, pDocument) == 32, "JOB_INFO_1W layout on x64");

// Commands for SetJobW, one per call; like the printer commands they are numbers and cannot be
// combined.
#define JOB_CONTROL_PAUSE 1
#define JOB_CONTROL_RESUME 2
#define JOB_CONTROL_CANCEL 3
#define JOB_CONTROL_RESTART 4
#define JOB_CONTROL_DELETE 5
#define JOB_CONTROL_SENT_TO_PRINTER 6
#define JOB_CONTROL_LAST_PAGE_EJECTED 7

// Bits that can be set together: a job printed while it is still being spooled has 0x08 | 0x10 =
// 0x18, so test single bits rather than comparing the whole value.
#define JOB_STATUS_PAUSED 0x00000001
#define JOB_STATUS_ERROR 0x00000002
#define JOB_STATUS_DELETING 0x00000004
#define JOB_STATUS_SPOOLING 0x00000008
#define JOB_STATUS_PRINTING 0x00000010
#define JOB_STATUS_PRINTED 0x00000080
#define JOB_STATUS_DELETED 0x00000100
#define JOB_STATUS_RESTART 0x00000800

QVAPI BOOL EnumPortsW(LPWSTR serverName, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned);
// Takes a PORT_INFO_3W with level 3 to set or clear the status shown for a port.
QVAPI BOOL SetPortW(LPWSTR serverName, LPWSTR portName, DWORD level, LPBYTE portInfo);
QVAPI BOOL AddMonitorW(LPWSTR serverName, DWORD level, LPBYTE monitorInfo);
QVAPI BOOL DeleteMonitorW(LPWSTR serverName, LPWSTR environment, LPWSTR monitorName);
// The port dialogs: each loads the user-interface library that the port's monitor names
// ("MonitorUI") and runs its add, configure or delete call.
QVAPI BOOL AddPortW(LPWSTR serverName, HWND window, LPWSTR monitorName);
QVAPI BOOL ConfigurePortW(LPWSTR serverName, HWND window, LPWSTR portName);
QVAPI BOOL DeletePortW(LPWSTR serverName, HWND window, LPWSTR portName);
// The print system's property sheets around the printer driver's: its configuration module
// adds its pages (DrvDocumentPropertySheets, DrvDevicePropertySheets) beneath them. With
// `mode` 0 DocumentPropertiesW answers the size of the driver's DEVMODE; with DM_IN_PROMPT it
// shows the printing preferences and answers IDOK or IDCANCEL; otherwise it merges `in` into
// `out` and answers IDOK. A failure answers a negative number.
QVAPI LONG DocumentPropertiesW(HWND window, HANDLE printer, LPWSTR deviceName, PDEVMODEW out, PDEVMODEW in, DWORD mode);
QVAPI BOOL PrinterProperties(HWND window, HANDLE printer);

// A transceive call on a handle that OpenPrinterW gave for ",XcvMonitor <monitor>" or
// ",XcvPort <port>": the monitor's answer is in `status`.
QVAPI BOOL XcvDataW(HANDLE xcv, LPCWSTR dataName, PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                    PDWORD outputNeeded, PDWORD status);
QVAPI BOOL GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD size, LPDWORD needed);
// A command can be sent alone, with level 0 and a null job pointer. With a job record, the members
// that may be changed are applied as well, so fill the record from GetJobW first.
QVAPI BOOL SetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD command);
// firstJob is a zero-based position in the queue, not a job number, and count is the largest
// number of jobs to report. Positions shift as jobs finish, so keep JobId to refer to a job later.
QVAPI BOOL EnumJobsW(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE buffer, DWORD size,
                      LPDWORD needed, LPDWORD returned);

// Documents written to a printer.
typedef struct _DOC_INFO_1W {
    LPWSTR pDocName;
    // Null for normal printing through the printer's port; a file name sends the output there
    // instead.
    LPWSTR pOutputFile;
    LPWSTR pDatatype;
} DOC_INFO_1W, *PDOC_INFO_1W, *LPDOC_INFO_1W;

// Begins a document and returns its job number, or 0 on failure. The order is StartDocPrinterW,
// then StartPagePrinter, WritePrinter and EndPagePrinter for each page, then EndDocPrinter on the
// same handle.
QVAPI DWORD StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE docInfo);
QVAPI BOOL StartPagePrinter(HANDLE printer);
// The size is in bytes, and the number accepted comes back through written, so compare the two
// before moving on in the data.
QVAPI BOOL WritePrinter(HANDLE printer, LPVOID buffer, DWORD size, LPDWORD written);
QVAPI BOOL EndPagePrinter(HANDLE printer);
QVAPI BOOL EndDocPrinter(HANDLE printer);
QVAPI BOOL AbortPrinter(HANDLE printer);

// ---- more printer and job levels --------------------------------------------------------------
typedef struct _PRINTER_INFO_3 {
    PVOID pSecurityDescriptor;
} PRINTER_INFO_3, *PPRINTER_INFO_3;
typedef struct _PRINTER_INFO_6 {
    DWORD dwStatus;
} PRINTER_INFO_6, *PPRINTER_INFO_6;
typedef struct _PRINTER_INFO_7W {
    LPWSTR pszObjectGUID;
    // Holds one of the DSPRINT_ actions when the record is set; on reading it tells the publishing
    // state, where DSPRINT_PENDING can be added to another bit.
    DWORD dwAction;
} PRINTER_INFO_7W, *PPRINTER_INFO_7W;
typedef struct _PRINTER_INFO_8W {
    LPDEVMODEW pDevMode;
} PRINTER_INFO_8W, *PPRINTER_INFO_8W;
// Has the same layout as PRINTER_INFO_8W, so only the level tells them apart: 8 is the printer's
// default settings for all users, 9 those of the current user. The wrong number compiles and
// changes the other set.
typedef struct _PRINTER_INFO_9W {
    LPDEVMODEW pDevMode;
} PRINTER_INFO_9W, *PPRINTER_INFO_9W;
#define DSPRINT_PUBLISH 0x00000001
#define DSPRINT_UPDATE 0x00000002
#define DSPRINT_UNPUBLISH 0x00000004
#define DSPRINT_REPUBLISH 0x00000008
#define DSPRINT_PENDING 0x80000000

// After the padded job number come twelve pointers, which puts Status at 8 + 96 = 104. Seven
// DWORDs, the 16-byte time and two more DWORDs end at 156, rounded up to 160.
typedef struct _JOB_INFO_2W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pNotifyName;
    LPWSTR pDatatype;
    LPWSTR pPrintProcessor;
    LPWSTR pParameters;
    LPWSTR pDriverName;
    LPDEVMODEW pDevMode;
    LPWSTR pStatus;
    PVOID pSecurityDescriptor;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD TotalPages;
    DWORD Size;
    SYSTEMTIME Submitted;
    DWORD Time;
    DWORD PagesPrinted;
} JOB_INFO_2W, *PJOB_INFO_2W, *LPJOB_INFO_2W;
static_assert(sizeof(JOB_INFO_2W) == 160 && offsetof(JOB_INFO_2W, Status) == 104, "JOB_INFO_2W layout on x64");

// Links two jobs by number, JobId being followed by NextJobId. It holds no pointers, so it has no
// strings behind it and stays at 12 bytes.
typedef struct _JOB_INFO_3 {
    DWORD JobId;
    DWORD NextJobId;
    DWORD Reserved;
} JOB_INFO_3, *PJOB_INFO_3, *LPJOB_INFO_3;
static_assert(sizeof(JOB_INFO_3) == 12 && offsetof(JOB_INFO_3, NextJobId) == 4, "JOB_INFO_3 layout on x64");

// ---- change notifications ---------------------------------------------------------------------
// A change handle is waitable (it is signalled while changes are pending) and belongs to this
// process: it reports the changes made through this process's spooler calls.
#define PRINTER_CHANGE_ADD_PRINTER 0x00000001
#define PRINTER_CHANGE_SET_PRINTER 0x00000002
// The two PRINTER_STATUS_ values belong to a printer's Status member, not to a change filter. As a
// filter, 0x1 would mean an added printer and 0x4 a deleted one.
#define PRINTER_STATUS_PAUSED 0x00000001
#define PRINTER_STATUS_PENDING_DELETION 0x00000004
#define PRINTER_CHANGE_DELETE_PRINTER 0x00000004
#define PRINTER_CHANGE_FAILED_CONNECTION_PRINTER 0x00000008
// Covers the whole low byte and so includes the add, set, delete and failed connection bits
// (0x0F). PRINTER_CHANGE_JOB does the same for the job bits in the second byte.
#define PRINTER_CHANGE_PRINTER 0x000000FF
#define PRINTER_CHANGE_ADD_JOB 0x00000100
#define PRINTER_CHANGE_SET_JOB 0x00000200
#define PRINTER_CHANGE_DELETE_JOB 0x00000400
#define PRINTER_CHANGE_WRITE_JOB 0x00000800
#define PRINTER_CHANGE_JOB 0x0000FF00
#define PRINTER_CHANGE_ADD_FORM 0x00010000
#define PRINTER_CHANGE_SET_FORM 0x00020000
#define PRINTER_CHANGE_DELETE_FORM 0x00040000
#define PRINTER_CHANGE_ADD_PORT 0x00100000
#define PRINTER_CHANGE_CONFIGURE_PORT 0x00200000
#define PRINTER_CHANGE_DELETE_PORT 0x00400000
#define PRINTER_CHANGE_ADD_PRINT_PROCESSOR 0x01000000
#define PRINTER_CHANGE_DELETE_PRINT_PROCESSOR 0x04000000
#define PRINTER_CHANGE_ADD_PRINTER_DRIVER 0x10000000
#define PRINTER_CHANGE_SET_PRINTER_DRIVER 0x20000000
#define PRINTER_CHANGE_DELETE_PRINTER_DRIVER 0x40000000
#define PRINTER_CHANGE_TIMEOUT 0x80000000

// The type chooses the table in which a field number is looked up: 0x0D is the attributes for a
// printer but the document name for a job. Always read Type before Field.
#define PRINTER_NOTIFY_TYPE 0x00
#define JOB_NOTIFY_TYPE 0x01

// Field identifiers are consecutive numbers, not bits; several are requested by listing them in a
// pFields array.
#define PRINTER_NOTIFY_FIELD_SERVER_NAME 0x00
#define PRINTER_NOTIFY_FIELD_PRINTER_NAME 0x01
#define PRINTER_NOTIFY_FIELD_SHARE_NAME 0x02
#define PRINTER_NOTIFY_FIELD_PORT_NAME 0x03
#define PRINTER_NOTIFY_FIELD_DRIVER_NAME 0x04
#define PRINTER_NOTIFY_FIELD_COMMENT 0x05
#define PRINTER_NOTIFY_FIELD_LOCATION 0x06
#define PRINTER_NOTIFY_FIELD_DEVMODE 0x07
#define PRINTER_NOTIFY_FIELD_SEPFILE 0x08
#define PRINTER_NOTIFY_FIELD_PRINT_PROCESSOR 0x09
#define PRINTER_NOTIFY_FIELD_PARAMETERS 0x0A
#define PRINTER_NOTIFY_FIELD_DATATYPE 0x0B
#define PRINTER_NOTIFY_FIELD_SECURITY_DESCRIPTOR 0x0C
#define PRINTER_NOTIFY_FIELD_ATTRIBUTES 0x0D
#define PRINTER_NOTIFY_FIELD_PRIORITY 0x0E
#define PRINTER_NOTIFY_FIELD_DEFAULT_PRIORITY 0x0F
#define PRINTER_NOTIFY_FIELD_START_TIME 0x10
#define PRINTER_NOTIFY_FIELD_UNTIL_TIME 0x11
#define PRINTER_NOTIFY_FIELD_STATUS 0x12
#define PRINTER_NOTIFY_FIELD_STATUS_STRING 0x13
#define PRINTER_NOTIFY_FIELD_CJOBS 0x14
#define PRINTER_NOTIFY_FIELD_AVERAGE_PPM 0x15
#define PRINTER_NOTIFY_FIELD_TOTAL_PAGES 0x16
#define PRINTER_NOTIFY_FIELD_PAGES_PRINTED 0x17
#define PRINTER_NOTIFY_FIELD_TOTAL_BYTES 0x18
#define PRINTER_NOTIFY_FIELD_BYTES_PRINTED 0x19
#define PRINTER_NOTIFY_FIELD_OBJECT_GUID 0x1A

#define JOB_NOTIFY_FIELD_PRINTER_NAME 0x00
#define JOB_NOTIFY_FIELD_MACHINE_NAME 0x01
#define JOB_NOTIFY_FIELD_PORT_NAME 0x02
#define JOB_NOTIFY_FIELD_USER_NAME 0x03
#define JOB_NOTIFY_FIELD_NOTIFY_NAME 0x04
#define JOB_NOTIFY_FIELD_DATATYPE 0x05
#define JOB_NOTIFY_FIELD_PRINT_PROCESSOR 0x06
#define JOB_NOTIFY_FIELD_PARAMETERS 0x07
#define JOB_NOTIFY_FIELD_DRIVER_NAME 0x08
#define JOB_NOTIFY_FIELD_DEVMODE 0x09
#define JOB_NOTIFY_FIELD_STATUS 0x0A
#define JOB_NOTIFY_FIELD_STATUS_STRING 0x0B
#define JOB_NOTIFY_FIELD_SECURITY_DESCRIPTOR 0x0C
#define JOB_NOTIFY_FIELD_DOCUMENT 0x0D
#define JOB_NOTIFY_FIELD_PRIORITY 0x0E
#define JOB_NOTIFY_FIELD_POSITION 0x0F
#define JOB_NOTIFY_FIELD_SUBMITTED 0x10
#define JOB_NOTIFY_FIELD_START_TIME 0x11
#define JOB_NOTIFY_FIELD_UNTIL_TIME 0x12
#define JOB_NOTIFY_FIELD_TIME 0x13
#define JOB_NOTIFY_FIELD_TOTAL_PAGES 0x14
#define JOB_NOTIFY_FIELD_PAGES_PRINTED 0x15
#define JOB_NOTIFY_FIELD_TOTAL_BYTES 0x16
#define JOB_NOTIFY_FIELD_BYTES_PRINTED 0x17

// A request flag for PRINTER_NOTIFY_OPTIONS, asking for current values of the watched fields. The
// flag below has the same value but comes back in PRINTER_NOTIFY_INFO and says that changes were
// lost, after which a refresh is needed.
#define PRINTER_NOTIFY_OPTIONS_REFRESH 0x01
#define PRINTER_NOTIFY_INFO_DISCARDED 0x01

typedef struct _PRINTER_NOTIFY_OPTIONS_TYPE {
    WORD Type;
    WORD Reserved0;
    DWORD Reserved1;
    DWORD Reserved2;
    // Number of WORDs in pFields, not their size in bytes.
    DWORD Count;
    WORD* pFields;
} PRINTER_NOTIFY_OPTIONS_TYPE, *PPRINTER_NOTIFY_OPTIONS_TYPE;
typedef struct _PRINTER_NOTIFY_OPTIONS {
    DWORD Version;
    DWORD Flags;
    // Number of entries in pTypes; watching both printer and job fields takes two, one for each
    // type.
    DWORD Count;
    PPRINTER_NOTIFY_OPTIONS_TYPE pTypes;
} PRINTER_NOTIFY_OPTIONS, *PPRINTER_NOTIFY_OPTIONS;
typedef struct _PRINTER_NOTIFY_INFO_DATA {
    WORD Type;
    WORD Field;
    DWORD Reserved;
    DWORD Id;
    // Numeric fields use adwData, while strings and structures use Data with a byte count and a
    // pointer. The field decides which is valid, and reading pBuf for a number would treat
    // unrelated bytes as an address. The union starts at 16 after 4 bytes of padding and takes 16,
    // giving 32.
    union {
        DWORD adwData[2];
        struct {
            DWORD cbBuf;
            LPVOID pBuf;
        } Data;
    } NotifyData;
} PRINTER_NOTIFY_INFO_DATA, *PPRINTER_NOTIFY_INFO_DATA;
typedef struct _PRINTER_NOTIFY_INFO {
    DWORD Version;
    DWORD Flags;
    DWORD Count;
    // Declared with one element but followed by Count of them in the same block. The array starts
    // at offset 16, so three entries take 16 + 3 * 32 = 112 bytes, and copying
    // sizeof(PRINTER_NOTIFY_INFO) would keep only the first.
    PRINTER_NOTIFY_INFO_DATA aData[1];
} PRINTER_NOTIFY_INFO, *PPRINTER_NOTIFY_INFO;
static_assert(sizeof(PRINTER_NOTIFY_INFO_DATA) == 32 && sizeof(PRINTER_NOTIFY_OPTIONS_TYPE) == 24,
              "notification records on x64");

// INVALID_HANDLE_VALUE on failure. A printer handle watches that printer; a handle of the
// print server (OpenPrinterW with no name) watches the adding and deleting of printers.
QVAPI HANDLE FindFirstPrinterChangeNotification(HANDLE printer, DWORD filter, DWORD options, LPVOID notifyOptions);
// Called after the handle is signalled: it reports what changed and readies the handle for the
// next wait. Skipping it leaves the changes pending and the handle signalled, so a waiting loop
// would spin.
QVAPI BOOL FindNextPrinterChangeNotification(HANDLE change, PDWORD changeFlags, LPVOID notifyOptions,
                                             LPVOID* notifyInfo);
// Releases the block that FindNextPrinterChangeNotification returned through notifyInfo, together
// with the data its entries point to, so copy any strings still needed beforehand.
QVAPI BOOL FreePrinterNotifyInfo(PPRINTER_NOTIFY_INFO info);
// Ends the watch and its handle; use this rather than CloseHandle, even though the handle can be
// waited on like others.
QVAPI BOOL FindClosePrinterChangeNotification(HANDLE change);
