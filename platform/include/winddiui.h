// The printer driver user-interface plug-in's interface with the spooler: DEVMODE conversion,
// job attributes and print queries.
#pragma once

#include <cstddef>

#include "windef.h"
#include "wingdi.h"

// DrvConvertDevMode modes.
#define CDM_CONVERT 0x01
// The modes select where the output DEVMODE comes from: a conversion of the input, or the driver's
// defaults, for which no input is needed.
#define CDM_CONVERT351 0x02
#define CDM_DRIVER_DEFAULT 0x04

// size is read and written: on entry it holds the bytes available at out, on return the bytes used
// or needed. A caller can therefore ask for the size first and allocate after that.
typedef BOOL (*PFN_DrvConvertDevMode)(LPWSTR printerName, PDEVMODEW in, PDEVMODEW out, PLONG size, DWORD mode);

// Job attributes filled by DrvQueryJobAttributes, levels 1 to 4.
typedef struct _ATTRIBUTE_INFO_1 {
    DWORD dwJobNumberOfPagesPerSide;
    DWORD dwDrvNumberOfPagesPerSide;
    DWORD dwNupBorderFlags;
    DWORD dwJobPageOrderFlags;
    DWORD dwDrvPageOrderFlags;
    DWORD dwJobNumberOfCopies;
    DWORD dwDrvNumberOfCopies;
} ATTRIBUTE_INFO_1, *PATTRIBUTE_INFO_1;

// Repeats level 1 field for field and appends one DWORD, 28 + 4 = 32 bytes. Each higher level
// extends the one before it in this way, so new fields may only go at the end.
typedef struct _ATTRIBUTE_INFO_2 {
    DWORD dwJobNumberOfPagesPerSide;
    DWORD dwDrvNumberOfPagesPerSide;
    DWORD dwNupBorderFlags;
    DWORD dwJobPageOrderFlags;
    DWORD dwDrvPageOrderFlags;
    DWORD dwJobNumberOfCopies;
    DWORD dwDrvNumberOfCopies;
    DWORD dwColorOptimization;
} ATTRIBUTE_INFO_2, *PATTRIBUTE_INFO_2;

typedef struct _ATTRIBUTE_INFO_3 {
    DWORD dwJobNumberOfPagesPerSide;
    DWORD dwDrvNumberOfPagesPerSide;
    DWORD dwNupBorderFlags;
    DWORD dwJobPageOrderFlags;
    DWORD dwDrvPageOrderFlags;
    DWORD dwJobNumberOfCopies;
    DWORD dwDrvNumberOfCopies;
    DWORD dwColorOptimization;
    // The two shorts share four bytes, so level 3 is 36 bytes and the DWORDs that level 4 adds
    // after them start aligned at offset 36.
    short dmPrintQuality;
    short dmYResolution;
} ATTRIBUTE_INFO_3, *PATTRIBUTE_INFO_3;

typedef struct _ATTRIBUTE_INFO_4 {
    DWORD dwJobNumberOfPagesPerSide;
    DWORD dwDrvNumberOfPagesPerSide;
    DWORD dwNupBorderFlags;
    DWORD dwJobPageOrderFlags;
    DWORD dwDrvPageOrderFlags;
    DWORD dwJobNumberOfCopies;
    DWORD dwDrvNumberOfCopies;
    DWORD dwColorOptimization;
    short dmPrintQuality;
    short dmYResolution;
    DWORD dwDuplexFlags;
    DWORD dwNupDirection;
    DWORD dwBookletFlags;
    DWORD dwScalingPercentX;
    DWORD dwScalingPercentY;
} ATTRIBUTE_INFO_4, *PATTRIBUTE_INFO_4;

static_assert(sizeof(ATTRIBUTE_INFO_1) == 28 && sizeof(ATTRIBUTE_INFO_2) == 32 && sizeof(ATTRIBUTE_INFO_3) == 36 &&
                  sizeof(ATTRIBUTE_INFO_4) == 56,
              "ATTRIBUTE_INFO sizes");

#define BORDER_PRINT 0x00000000
#define NO_BORDER_PRINT 0x00000001

// The caller supplies the error buffer. cchErrorStr and cchNeeded count characters, so a count of
// 100 means 200 bytes of WCHAR.
typedef struct _DEVQUERYPRINT_INFO {
    WORD cbSize;
    WORD Level;
    HANDLE hPrinter;
    DEVMODEW* pDevMode;
    LPWSTR pszErrorStr;
    DWORD cchErrorStr;
    DWORD cchNeeded;
} DEVQUERYPRINT_INFO, *PDEVQUERYPRINT_INFO;

typedef struct _DRIVER_UPGRADE_INFO_1 {
    LPWSTR pPrinterName;
    LPWSTR pOldDriverDirectory;
} DRIVER_UPGRADE_INFO_1, *PDRIVER_UPGRADE_INFO_1;

// There are three outcomes, so compare with the constants: failure is -1, which a plain truth test
// would take for success.
#define DOCUMENTEVENT_UNSUPPORTED 0
#define DOCUMENTEVENT_SUCCESS 1
#define DOCUMENTEVENT_FAILURE (-1)

// DrvPrinterEvent: what happened to the printer; lParam of CONFIGURATION_CHANGE is the bidi
// notification text (a "bidi:Notification" document).
#define PRINTER_EVENT_ADD_CONNECTION 1
#define PRINTER_EVENT_DELETE_CONNECTION 2
#define PRINTER_EVENT_INITIALIZE 3
#define PRINTER_EVENT_DELETE 4
#define PRINTER_EVENT_CACHE_REFRESH 5
#define PRINTER_EVENT_CACHE_DELETE 6
#define PRINTER_EVENT_ATTRIBUTES_CHANGED 7
#define PRINTER_EVENT_CONFIGURATION_CHANGE 8

// The meaning of lParam depends on event. It is as wide as a pointer, which lets it carry the
// address of the notification text.
typedef BOOL (*PFN_DrvPrinterEvent)(LPWSTR printerName, INT event, DWORD flags, LPARAM lParam);
