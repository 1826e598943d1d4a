// Files, versions, services and device driver packages as the install and uninstall engines use
// them. Each reports failure by its result and keeps the system's last error of the failing call.
#pragma once

#include <string>
#include <vector>

#include "records.h"
#include "windows.h"

using FileList = std::vector<std::u16string>;
FileList SplitMultiString(LPCWSTR list);
// The parts of `text` between the `mark`s, empty ones left out.
FileList SplitText(const std::u16string& text, char16_t mark);
// True for a file name that stays in the folder it is joined to: not empty, no path separator,
// no drive or stream colon, not "." or "..". Names from the setup information must be such.
bool IsPlainFileName(const std::u16string& name);

enum CopyPolicy { kCopyIfVersionNewer = 1, kCopyIfTimeNewer = 2, kCopyAlways = 3 };

int GetFileVersionNumbers(LPCWSTR file, DWORD* high, DWORD* low);
int GetFileWriteTime(LPCWSTR file, DWORD* high, DWORD* low);
// 1 first newer, -1 first older, 0 equal, 255 when either cannot be read.
int CompareFileVersions(LPCWSTR first, LPCWSTR second);
int CompareFileTimes(LPCWSTR first, LPCWSTR second);
// -1 when the target is missing, unversioned or older; 1 when the source is missing or
// unversioned, or the target newer; 0 when equal. Callers copy below 0.
int CompareProductVersions(LPCWSTR target, LPCWSTR source);

// A name that is no plain file name fails with ERROR_INVALID_NAME. A target in use gets the new
// file at the next restart: `restartScheduled` (when given) is then set to 1.
int CopyFileList(LPCWSTR sourceFolder, LPCWSTR targetFolder, const FileList& files, int policy, int continueOnError,
                 int* restartScheduled = nullptr);
int CopyFileListToSystem(LPCWSTR sourceFolder, const FileList& files, int policy, int continueOnError,
                         int* restartScheduled = nullptr);
int CopyFileListToSystemX86(LPCWSTR sourceFolder, const FileList& files, int policy, int continueOnError,
                            int* restartScheduled = nullptr);
// Schedules `source` (or, without one, the deletion) onto `target` at the next restart.
int ReplaceAtRestart(LPCWSTR target, LPCWSTR source);
int DeleteFileOrFolder(LPCWSTR path);
constexpr DWORD kDeleteRetry = 1, kDeleteAtRestart = 4;
int DeleteDriverFile(LPCWSTR folder, LPCWSTR name, DWORD flags, int* restartScheduled);
int FilesEqual(LPCWSTR first, LPCWSTR second);

// Starts (1) or stops (0) a service and polls its state every 100 ms: 1 reached, 0 failed, -1
// still not there after `polls` polls.
int ChangeServiceState(LPCWSTR service, int start, int polls);
// Ends every process running the program file `program` (a full path) and waits up to
// `waitMs` for each to end: the per-user process a service program starts for each logon runs on
// after its service has gone. 1 when none runs any more.
int EndProgramProcesses(LPCWSTR program, DWORD waitMs);
// A service its own program did not remove (the program would not start, or left it behind):
// asked to stop, its process ended when it has not stopped (or does not answer) within
// `stopWaitMs`, and deleted, with the value that starts its program at every logon (the Run
// value of its name) and its own data (the key of its name under the maker's, the maker's key too
// once empty). 1 when no such service is registered any more.
int RemoveLeftService(LPCWSTR service, LPCWSTR maker, DWORD stopWaitMs);
// How long a service left behind is given to stop when asked before it is ended: a service that
// answers stops within its own wait hints, far below this.
constexpr DWORD kServiceStopWaitMs = 30000;
// The state of a registered service (SERVICE_STOPPED, SERVICE_RUNNING, ...); 0 for none.
DWORD RegisteredServiceState(LPCWSTR service);
int IsVersionAboveSix();

int IsDevicePresent(LPCWSTR description, LPCWSTR hardwareId, LPCWSTR unused, int allClasses);
constexpr DWORD kRemoveInfCopies = 0x10000;
int RemoveLanDevices(LPCWSTR description, LanDriverRecord* record, LPCWSTR hardwareId, DWORD flags, int allClasses);
int UninstallOemInfCopies(LPCWSTR infPath);
// True when the system's INF folder holds a copy of the INF ("oemN.inf").
bool HasOemInfCopy(LPCWSTR infPath);
BOOL CallSetupUninstallOemInf(LPCWSTR name, DWORD flags, PVOID reserved);
