// The USB engine's records for the printer: the settings page and the job owner.
#pragma once

#include "windows.h"

constexpr int kSettingsPageLength = 24;
constexpr BYTE kSettingsPageCode = 0x2B;

// Mode page 2Bh from a side's JR_SETTING_LIST entries (NULL or length 0: none): one value byte
// per setting code in the printer's order, FFh for a code the list does not hold.
void PmBuildSettingsPage(const BYTE* entries, LONG length, BYTE page[kSettingsPageLength]);
// JobOwnerRecord: the user (at most 16 characters) and the document (at most 32), UTF-16, not
// terminated when full; empty names give 96 zero bytes.
void PmBuildJobOwner(LPCWSTR userName, LPCWSTR documentName, BYTE record[96]);
// The plane type of QVCMD_ImageOut for a plane record, or -1.
int PmUsbPlaneType(DWORD recordType);
