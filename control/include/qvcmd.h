// Exports of the USB command library ZMC25CT (x86-64 file ZMC25CT64, also loaded as ZMC21CT64).
//
// Every command export takes the printer's address first: host adapter (must be 0) and device
// index (0 ... 9). Each returns a PrinterResultCode unless noted; positive results (1 busy,
// 2 and 4 ... 7 not ready, 3 a command of some process is under way on the index) mean the
// command was not executed and the caller decides whether to retry.
#pragma once

#include "printer_result.h"
#include "windows.h"

#define QVCMD_API EXTERN_C

// ---- finding printers ---------------------------------------------------------------------------
QVCMD_API PrinterResultCode WINAPI QVCMD_ScanPrinter(int* hostAdapter, int* deviceIndex);
QVCMD_API PrinterResultCode WINAPI QVCMD_ScanPrinterNext(int* hostAdapter, int* deviceIndex);
// A truth value (1 a known printer answers), not a result code.
QVCMD_API int WINAPI QVCMD_CheckIfConnected(int* hostAdapter, int* deviceIndex);
QVCMD_API PrinterResultCode WINAPI QVCMD_Connect(int hostAdapter, int deviceIndex);
QVCMD_API PrinterResultCode WINAPI QVCMD_Close(int hostAdapter, int deviceIndex);

// ---- commands -----------------------------------------------------------------------------------
QVCMD_API PrinterResultCode WINAPI QVCMD_StandardInquiry(int hostAdapter, int deviceIndex, BYTE* buffer);
QVCMD_API PrinterResultCode WINAPI QVCMD_TestUnitReady(int hostAdapter, int deviceIndex);
QVCMD_API PrinterResultCode WINAPI QVCMD_RequestSense(int hostAdapter, int deviceIndex, BYTE* buffer);
QVCMD_API PrinterResultCode WINAPI QVCMD_ReadPosition(int hostAdapter, int deviceIndex, BYTE* buffer);
QVCMD_API PrinterResultCode WINAPI QVCMD_ImageOut(int hostAdapter, int deviceIndex, BYTE* data, int size, int plane,
                                                  int flag);
QVCMD_API PrinterResultCode WINAPI QVCMD_DefineLUT(int hostAdapter, int deviceIndex, int table, int length,
                                                   BYTE* data);
QVCMD_API PrinterResultCode WINAPI QVCMD_Print(int hostAdapter, int deviceIndex, int planes, int flag, int immediate);
QVCMD_API PrinterResultCode WINAPI QVCMD_SecurityPrint(int hostAdapter, int deviceIndex, int mode, int flag,
                                                       int immediate);
QVCMD_API PrinterResultCode WINAPI QVCMD_LoadCard(int hostAdapter, int deviceIndex, int position, int flag1,
                                                  int flag2, int immediate);
QVCMD_API PrinterResultCode WINAPI QVCMD_MoveCard(int hostAdapter, int deviceIndex, int position, int flag1,
                                                  int flag2, int immediate);
QVCMD_API PrinterResultCode WINAPI QVCMD_RetransferAndEject(int hostAdapter, int deviceIndex, int immediate);
QVCMD_API PrinterResultCode WINAPI QVCMD_RetransferAndTurn(int hostAdapter, int deviceIndex, int immediate);
QVCMD_API PrinterResultCode WINAPI QVCMD_Retransfer(int hostAdapter, int deviceIndex, int immediate);
QVCMD_API PrinterResultCode WINAPI QVCMD_WriteMagData(int hostAdapter, int deviceIndex, char* text, int count,
                                                      int format);
QVCMD_API PrinterResultCode WINAPI QVCMD_ReadMagData(int hostAdapter, int deviceIndex, char* buffer, int* count,
                                                     int format);
QVCMD_API PrinterResultCode WINAPI QVCMD_WriteISO3TrackMagData(int hostAdapter, int deviceIndex, int code1,
                                                               char* data1, int length1, int code2, char* data2,
                                                               int length2, int code3, char* data3, int length3);
QVCMD_API PrinterResultCode WINAPI QVCMD_ReadISO3TrackMagData(int hostAdapter, int deviceIndex, int code1,
                                                              char* buffer1, int* length1, int code2, char* buffer2,
                                                              int* length2, int code3, char* buffer3, int* length3);
QVCMD_API PrinterResultCode WINAPI QVCMD_ICControl(int hostAdapter, int deviceIndex, int b, int c);
QVCMD_API PrinterResultCode WINAPI QVCMD_RezeroUnit(int hostAdapter, int deviceIndex, int b);
QVCMD_API PrinterResultCode WINAPI QVCMD_ModeSense(int hostAdapter, int deviceIndex, int flag, int page, BYTE* buffer);
QVCMD_API PrinterResultCode WINAPI QVCMD_ModeSelect(int hostAdapter, int deviceIndex, int save, int page,
                                                    BYTE* buffer);
QVCMD_API PrinterResultCode WINAPI QVCMD_LogSense(int hostAdapter, int deviceIndex, int page, BYTE* buffer);
QVCMD_API PrinterResultCode WINAPI QVCMD_LogSelect(int hostAdapter, int deviceIndex, int value);
QVCMD_API PrinterResultCode WINAPI QVCMD_SendDiagnostic(int hostAdapter, int deviceIndex, int type, int b, int c);
QVCMD_API PrinterResultCode WINAPI QVCMD_PasswordSet(int hostAdapter, int deviceIndex, int type, BYTE* value8,
                                                     BYTE* value16);
QVCMD_API PrinterResultCode WINAPI QVCMD_GetPrintingStatus(int hostAdapter, int deviceIndex, int selector, BYTE* out);
QVCMD_API PrinterResultCode WINAPI QVCMD_SetPrintingStatus(int hostAdapter, int deviceIndex, int selector, BYTE* in);
QVCMD_API PrinterResultCode WINAPI QVCMD_WriteBuffer(int hostAdapter, int deviceIndex, int mode, int bufferId,
                                                     BYTE* data, int unused, int size);
QVCMD_API PrinterResultCode WINAPI QVCMD_ReadBuffer(int hostAdapter, int deviceIndex, int mode, int bufferId,
                                                    BYTE* data, int unused, int size);
// 1 when the printer answered (page read, or a sense code in *printerCode), 0 otherwise.
QVCMD_API int WINAPI QVCMD_GetPrinterStatus(int hostAdapter, int deviceIndex, int* printerCode, int* printerDetail,
                                            int* laminatorCode, int* laminatorStatus);
QVCMD_API PrinterResultCode WINAPI QVCMD_WriteProjectCode(int hostAdapter, int deviceIndex, int code);
QVCMD_API PrinterResultCode WINAPI QVCMD_SendDatetime(int hostAdapter, int deviceIndex);
QVCMD_API PrinterResultCode WINAPI QVCMD_UnitInformation(int hostAdapter, int deviceIndex, int zero, BYTE* out);
QVCMD_API PrinterResultCode WINAPI QVCMD_UpdateFirmware(int hostAdapter, int deviceIndex, LPCWSTR path, int unused);
// Writes the printer's command log to a text file: a positive entry count when written, 0 when
// the printer has no log data, a negative PrinterResultCode on failure.
QVCMD_API PrinterResultCode WINAPI QVCMD_GetLogMessageAsFile(int hostAdapter, int deviceIndex, LPCWSTR path);
// Security lock: operation 20h sets the password, 21h deletes it, 22h unlocks, 23h locks; the
// password (0 ... 8 bytes) is proven through the printer's challenge. Without the machine's lock
// key (qvlock::ResultLockKeyMissing) nothing is sent.
QVCMD_API PrinterResultCode WINAPI QVCMD_SecurityLock(int hostAdapter, int deviceIndex, int operation,
                                                      const BYTE* password, int length);

// ---- printer records ----------------------------------------------------------------------------
constexpr int kInquiryDataLength = 96;     // PrinterInquiryData
constexpr int kInquiryProductOffset = 16;  // 16 ASCII characters, no terminator
constexpr int kInquiryProductLength = 16;
constexpr int kStatusPageLength = 76;      // PrinterStatusPage, log page 39h
constexpr int kJobOwnerRecordLength = 96;
constexpr int kClockRecordLength = 8;
constexpr int kUnitInformationLength = 6;
constexpr int kFirmwareChunkMax = 64512;   // FirmwareChunk: 2 header bytes, then file bytes
constexpr int kFirmwareChunkData = kFirmwareChunkMax - 2;
constexpr int kFirmwareMaxChunks = 255;

// Printer buffers of WRITE BUFFER / READ BUFFER.
constexpr BYTE BufferProjectCode = 0x30;
constexpr BYTE BufferJobOwner = 0x60;
constexpr BYTE BufferUnitInformation = 0x70;
constexpr BYTE BufferPresharedKey = 0x80;
constexpr BYTE BufferPublicKey = 0x81;
constexpr BYTE BufferPrivateKey = 0x82;
constexpr BYTE BufferCertificatePassword = 0x83;
constexpr BYTE BufferCaCertificate = 0x84;
constexpr BYTE BufferStatusRecord = 0x90;
constexpr BYTE BufferIpsecMode = 0xA0;
constexpr BYTE BufferClock = 0xA1;
// The printer's command log: READ BUFFER mode 3 (descriptor) gives its length in bytes 1 ... 3,
// mode 2 reads it as CommandLogEntry records, oldest first.
constexpr BYTE BufferCommandLog = 0xB0;
constexpr BYTE BufferSecurityChallenge = 0xD0;
constexpr BYTE BufferSecurityAnswer = 0xD1;
constexpr BYTE BufferModeData = 0x02;
constexpr BYTE BufferModeDescriptor = 0x03;
constexpr BYTE BufferModeFirmware = 0x05;

// CommandLogEntry (16 bytes, one per command the printer executed):
//   0..5  clock: year - 1900, month 0 ... 11, day - 1, hour, minute, second
//   6     operation code of the command block
//   7     target status the printer answered (00h good, 02h check condition, 08h busy)
//   8..10 S, ASC, ASCQ of the sense it reported (zero when none)
//   11    reserved
//   12..15 sequence number, big-endian
constexpr int kCommandLogEntryLength = 16;
// The printer keeps the most recent entries only.
constexpr int kCommandLogCapacity = 1024;

// Magnetic track codes (MagTrackRecord).
constexpr BYTE MagTrack1Iso6 = 0xA6;
constexpr BYTE MagTrack1Iso7 = 0xA7;
constexpr BYTE MagTrack1Alt6 = 0xA8;
constexpr BYTE MagTrack2Iso4 = 0xB4;
constexpr BYTE MagTrack3Iso4 = 0xC4;
constexpr BYTE MagTrack3Iso6 = 0xC6;
constexpr BYTE MagTrack3Iso7 = 0xC7;
