// The exports of the driver's user-interface plug-in that answer the spooler and applications
// without showing anything.
#pragma once

#include "compstui.h"
#include "windows.h"
#include "winddiui.h"
#include "wingdi.h"
#include "winspool.h"

// Declares, with C linkage so that the names stay free of C++ mangling, the functions through
// which the spooler and applications reach the plug-in: they convert device modes, report
// capabilities, answer queries about jobs and show the property sheets. The typedef supplies the
// flag type that DrvQueryColorProfile needs.
typedef ULONG FLONG;

extern "C" {
DLLEXPORT BOOL DrvConvertDevMode(LPWSTR printerName, PDEVMODEW in, PDEVMODEW out, PLONG size, DWORD mode);
DLLEXPORT DWORD DrvDeviceCapabilities(HANDLE printer, PWSTR deviceName, WORD capability, PVOID output,
                                      PDEVMODEW devmode);
// Unlike DrvDeviceCapabilities, this one is told the room in the output buffer, through
// outputChars.
DLLEXPORT DWORD DrvSplDeviceCaps(HANDLE printer, PWSTR deviceName, WORD capability, PVOID output, DWORD outputChars,
                                 PDEVMODEW devmode);
DLLEXPORT BOOL DrvQueryJobAttributes(HANDLE printer, PDEVMODEW devmode, DWORD level, LPBYTE attributeInfo);
DLLEXPORT BOOL DrvQueryColorProfile(HANDLE printer, PDEVMODEW devmode, ULONG queryMode, PVOID profileData,
                                    ULONG* profileSize, FLONG* profileFlags);
DLLEXPORT BOOL DevQueryPrintEx(PDEVQUERYPRINT_INFO info);
DLLEXPORT BOOL DevQueryPrint(HANDLE printer, LPDEVMODEW devmode, DWORD* resourceId);
DLLEXPORT BOOL DrvUpgradePrinter(DWORD level, LPBYTE upgradeInfo);
// The property sheets and the calls that show them.
DLLEXPORT LONG DrvDocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam);
DLLEXPORT LONG DrvDevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam);
// The output device mode comes before the input here, the reverse of DrvConvertDevMode. Both have
// the same type, so swapped arguments would compile.
DLLEXPORT LONG DrvDocumentProperties(HWND window, HANDLE printer, PWSTR printerName, PDEVMODEW out, PDEVMODEW in,
                                     DWORD mode);
DLLEXPORT LONG DrvAdvancedDocumentProperties(HWND window, HANDLE printer, PWSTR printerName, PDEVMODEW out,
                                             PDEVMODEW in);
DLLEXPORT BOOL PrinterProperties(HWND window, HANDLE printer);
DLLEXPORT BOOL DrvPrinterEvent(LPWSTR printerName, INT event, DWORD flags, LPARAM lParam);
DLLEXPORT INT DrvDocumentEvent(HANDLE printer, HDC dc, INT escape, ULONG inSize, PVOID in, ULONG outSize, PVOID out);
}
