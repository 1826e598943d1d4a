// Kernel, file, loader, INI-file and shared-memory interfaces of the platform layer.
#pragma once

#include "windef.h"
#include "winerror.h"

// ---- last error -------------------------------------------------------------------------------
QVAPI DWORD GetLastError(void);
// A caller sets 0 first when a call's failure value can also be a good result, as with
// INVALID_SET_FILE_POINTER; a non-zero GetLastError afterwards then means failure.
QVAPI void SetLastError(DWORD error);

// ---- handles ----------------------------------------------------------------------------------
QVAPI BOOL CloseHandle(HANDLE handle);
#define DUPLICATE_CLOSE_SOURCE 0x00000001
// With this option the access argument of DuplicateHandle is ignored and the new handle gets the
// rights of the source.
#define DUPLICATE_SAME_ACCESS 0x00000002
QVAPI HANDLE GetCurrentProcess(void);
QVAPI HANDLE GetCurrentThread(void);
QVAPI BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                           DWORD access, BOOL inherit, DWORD options);
QVAPI DWORD GetCurrentProcessId(void);
QVAPI DWORD GetCurrentThreadId(void);

// ---- synchronisation --------------------------------------------------------------------------
QVAPI HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
QVAPI HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
QVAPI BOOL SetEvent(HANDLE event);
QVAPI BOOL ResetEvent(HANDLE event);
QVAPI BOOL PulseEvent(HANDLE event);
// Asking for initialOwner does not prove ownership when the name already exists: the caller then
// gets a handle to the existing mutex, GetLastError gives ERROR_ALREADY_EXISTS, and it still has
// to wait for the mutex.
QVAPI HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
QVAPI HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
QVAPI BOOL ReleaseMutex(HANDLE mutex);
QVAPI HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
QVAPI BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);
QVAPI HANDLE OpenSemaphoreW(DWORD access, BOOL inherit, LPCWSTR name);
#define SEMAPHORE_ALL_ACCESS 0x1F0003
QVAPI DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// With waitAll false, the result less WAIT_OBJECT_0 is the index of the handle that ended the
// wait. QvWaitForManyObjects in qvwait.h reports in the same form for longer lists.
QVAPI DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
// Contains both SYNCHRONIZE (0x00100000) and EVENT_MODIFY_STATE (0x0002), so a handle opened with
// it can be waited on and set. MUTEX_ALL_ACCESS lacks the 0x0002 bit.
#define EVENT_ALL_ACCESS 0x1F0003
#define MUTEX_ALL_ACCESS 0x1F0001
#define SYNCHRONIZE 0x00100000L
#define EVENT_MODIFY_STATE 0x0002

// A critical section is an opaque 40-byte block, as on x64 Windows; the platform keeps its own
// recursive lock behind the first pointer.
typedef struct _RTL_CRITICAL_SECTION {
    // Holds the platform's lock, so the block must not be zeroed, or copied for use as a second
    // section, between InitializeCriticalSection and DeleteCriticalSection: a copy would point at
    // the same lock.
    PVOID DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;
// 8 bytes of pointer, two LONGs of 4, two handles of 8 and the 8-byte spin count make 40.
// Structures that embed a section depend on this size for the offsets of what follows it.
static_assert(sizeof(CRITICAL_SECTION) == 40, "CRITICAL_SECTION is 40 bytes on x64");
QVAPI void InitializeCriticalSection(LPCRITICAL_SECTION section);
QVAPI BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
// The lock is recursive, so a thread that entered twice must call LeaveCriticalSection twice
// before another thread gets in.
QVAPI void EnterCriticalSection(LPCRITICAL_SECTION section);
QVAPI BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
QVAPI void LeaveCriticalSection(LPCRITICAL_SECTION section);
QVAPI void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Returns the value after the change, while InterlockedExchangeAdd returns the one before it: on a
// 5, an increment returns 6, and an exchange-add of 3 returns 5 and leaves 8. Reference counts
// that free at zero rely on the new value coming back from InterlockedDecrement.
QVAPI LONG InterlockedIncrement(LONG volatile* value);
QVAPI LONG InterlockedDecrement(LONG volatile* value);
QVAPI LONG InterlockedExchange(LONG volatile* target, LONG value);
QVAPI LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value);
// The new value comes before the expected one, and both are LONG, so swapping them compiles. The
// return value is what was found: the exchange took place exactly when it equals comparand.
QVAPI LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand);
QVAPI PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand);
QVAPI PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);

// ---- threads ----------------------------------------------------------------------------------
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
// A thread created this way does not run its start routine until ResumeThread, which lets the
// creator store the handle or id before the thread can look for it.
#define CREATE_SUSPENDED 0x00000004
// GetExitCodeThread gives this value for a running thread, so a start routine that returns 259
// looks as if it never ended. Waiting on the thread handle tells the two apart.
#define STILL_ACTIVE 259
QVAPI HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                          LPVOID parameter, DWORD flags, LPDWORD threadId);
QVAPI DWORD ResumeThread(HANDLE thread);
QVAPI void ExitThread(DWORD exitCode);
QVAPI BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
QVAPI BOOL TerminateThread(HANDLE thread, DWORD exitCode);
// TlsAlloc reports failure with this value and not with 0, because 0 is a usable index.
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
QVAPI DWORD TlsAlloc(void);
QVAPI BOOL TlsFree(DWORD index);
QVAPI LPVOID TlsGetValue(DWORD index);
QVAPI BOOL TlsSetValue(DWORD index, LPVOID value);

// The processors the process may run on (its affinity); ALL_PROCESSOR_GROUPS counts them all.
#define ALL_PROCESSOR_GROUPS 0xFFFF
QVAPI DWORD GetActiveProcessorCount(WORD groupNumber);

// ---- time -------------------------------------------------------------------------------------
// Every wait and every clock runs on the platform's scaled time (QV_TIME_SCALE): a Sleep(1000)
// under scale 0.01 takes 10 ms of real time and advances GetTickCount by 1000.
QVAPI void Sleep(DWORD milliseconds);
QVAPI DWORD SleepEx(DWORD milliseconds, BOOL alertable);
// The count wraps after 2^32 scaled milliseconds, about 49.7 days, which at scale 0.01 is only
// some 12 real hours. Take differences in unsigned arithmetic: from 0xFFFFFFF0 to 0x00000010 gives
// 0x20, that is 32 ms. Comparing two counts with < fails across the wrap.
QVAPI DWORD GetTickCount(void);
QVAPI ULONGLONG GetTickCount64(void);
QVAPI BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
QVAPI BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
QVAPI void GetLocalTime(LPSYSTEMTIME time);
QVAPI void GetSystemTime(LPSYSTEMTIME time);
QVAPI void GetSystemTimeAsFileTime(LPFILETIME time);
QVAPI BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
QVAPI BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
// GetFileTime and GetSystemTimeAsFileTime deal in UTC, so a time for display goes through this
// call first and then through FileTimeToSystemTime.
QVAPI BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);

// ---- memory -----------------------------------------------------------------------------------
typedef HANDLE HGLOBAL;
// HLOCAL, HGLOBAL and HANDLE are one type to the compiler, so it cannot catch a block freed by the
// wrong family or a memory handle passed to CloseHandle.
typedef HANDLE HLOCAL;
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
// GPTR comes to 0x0040 and GHND to 0x0042. GMEM_FIXED is 0, so fixed memory is recognised by the
// absence of GMEM_MOVEABLE, not by a bit test of its own.
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010
QVAPI HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Size and flags stand the other way round than in GlobalAlloc. Both are integers, so a swapped
// pair compiles and asks for a block of, say, 64 bytes with the size taken as flags.
QVAPI HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags);
QVAPI HGLOBAL GlobalFree(HGLOBAL memory);
// Memory from GMEM_MOVEABLE is known by a handle, and only the pointer returned here may be used
// for access; each lock is paired with a GlobalUnlock.
QVAPI LPVOID GlobalLock(HGLOBAL memory);
QVAPI BOOL GlobalUnlock(HGLOBAL memory);
QVAPI SIZE_T GlobalSize(HGLOBAL memory);
QVAPI HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
QVAPI HLOCAL LocalFree(HLOCAL memory);
QVAPI HANDLE GetProcessHeap(void);
QVAPI LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
// Keep the old pointer until the result is checked: on failure the result is null and the old
// block stays allocated, so assigning straight over the only pointer loses it.
QVAPI LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes);
QVAPI BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
QVAPI SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID memory);
#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_RELEASE 0x00008000
QVAPI LPVOID VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD allocationType, DWORD protect);
// With MEM_RELEASE the size must be 0 and the address the one VirtualAlloc returned, as the whole
// reservation goes at once.
QVAPI BOOL VirtualFree(LPVOID address, SIZE_T bytes, DWORD freeType);
#define ZeroMemory(d, n) __builtin_memset((d), 0, (n))
// Source and destination must not overlap here, as for memcpy; MoveMemory is the one for shifting
// data within a buffer.
#define CopyMemory(d, s, n) __builtin_memcpy((d), (s), (n))
#define MoveMemory(d, s, n) __builtin_memmove((d), (s), (n))
// Length comes before the fill value, the reverse of memset, and the macro swaps them back:
// FillMemory(p, 16, 0xFF) becomes a memset of p with 0xFF over 16 bytes.
#define FillMemory(d, n, v) __builtin_memset((d), (v), (n))

// ---- files ------------------------------------------------------------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
// The creation values are alternatives, not bits: CREATE_NEW | CREATE_ALWAYS would be 3, which is
// OPEN_EXISTING. CREATE_NEW fails on an existing file, CREATE_ALWAYS empties it.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
// Shares its bit with GENERIC_READ, as FILE_FLAG_OVERLAPPED does with GENERIC_WRITE. The access
// and flags arguments of CreateFileW are both DWORD, so a value in the wrong place compiles and
// takes on the other meaning.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000
// Every bit is set, so a test such as attributes & FILE_ATTRIBUTE_DIRECTORY succeeds on a failed
// GetFileAttributesW. Compare with this value before testing any bit.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004
#define MOVEFILE_WRITE_THROUGH 0x00000008
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_PIPE 0x0003

QVAPI HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                         DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile);
QVAPI HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                         DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile);
// At the end of a disk file a synchronous read succeeds with 0 bytes read, so a read loop has to
// check the count as well as the result.
QVAPI BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
QVAPI BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
QVAPI BOOL FlushFileBuffers(HANDLE file);
QVAPI BOOL SetEndOfFile(HANDLE file);
QVAPI DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
QVAPI BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
// A distance beyond 32 bits is split over two arguments: 5 GiB is a high part of 1 and a low part
// of 0x40000000. Without distanceHigh the low part alone is taken as signed, so it reaches 2 GiB
// less one byte forward.
QVAPI DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
QVAPI BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD moveMethod);
QVAPI DWORD GetFileType(HANDLE file);
QVAPI BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
QVAPI BOOL DeleteFileW(LPCWSTR fileName);
QVAPI BOOL DeleteFileA(LPCSTR fileName);
QVAPI BOOL MoveFileW(LPCWSTR existing, LPCWSTR newName);
QVAPI BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags);
QVAPI BOOL CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists);
QVAPI BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists);
QVAPI BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
QVAPI BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
QVAPI BOOL RemoveDirectoryW(LPCWSTR path);
QVAPI DWORD GetFileAttributesW(LPCWSTR fileName);
QVAPI DWORD GetFileAttributesA(LPCSTR fileName);
QVAPI BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);
QVAPI DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
QVAPI BOOL SetCurrentDirectoryW(LPCWSTR path);
QVAPI DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    // The high half comes first, so the pair cannot be read as one little-endian 64-bit number.
    // Widen it before shifting: ((ULONGLONG)nFileSizeHigh << 32) | nFileSizeLow.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;
typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;
// 4 bytes of attributes, 24 of times and 16 of sizes and reserved fields put cFileName at 44; 520
// bytes of name and 28 of alternate name then make 592.
static_assert(sizeof(WIN32_FIND_DATAW) == 592, "WIN32_FIND_DATAW is 592 bytes");
// The first match is already in data when this returns, so a loop handles it before calling
// FindNextFileW. Failure is INVALID_HANDLE_VALUE, not null, and the handle is closed with
// FindClose.
QVAPI HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
QVAPI BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
QVAPI HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
QVAPI BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
QVAPI BOOL FindClose(HANDLE find);
// Drives: a bit per letter (bit 0 is A:); a removable drive without a medium is listed but its
// volume answers ERROR_NOT_READY.
QVAPI DWORD GetLogicalDrives(void);
QVAPI BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                                 LPDWORD maximumComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                                 DWORD fileSystemNameSize);

QVAPI DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
// No size is passed for tempFileName, so it needs room for MAX_PATH characters. With unique 0 the
// file is also created, and the caller has to delete it.
QVAPI UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
QVAPI UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
QVAPI UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
QVAPI UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
QVAPI UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
QVAPI UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size);
QVAPI DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
QVAPI DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
// The result counts characters without the terminator when the value fits, and with it when the
// buffer is too small: for "abc", a size of 10 gives 3 and a size of 2 gives 4. A result not below
// size therefore means that nothing usable was stored.
QVAPI DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
QVAPI BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
QVAPI DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// ---- loader -----------------------------------------------------------------------------------
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
QVAPI HMODULE LoadLibraryW(LPCWSTR fileName);
QVAPI HMODULE LoadLibraryA(LPCSTR fileName);
QVAPI HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
QVAPI FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
QVAPI BOOL FreeLibrary(HMODULE module);
QVAPI HMODULE GetModuleHandleW(LPCWSTR moduleName);
QVAPI BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
// With this flag moduleName is not a string but an address inside the module, cast to LPCWSTR.
// Unless the UNCHANGED_REFCOUNT flag is given too, the module's count rises and a FreeLibrary is
// due.
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
// A module that is bound by ordinal lists its ordinals in an exported table of this shape, named
// QV_ORDINAL_TABLE_SYMBOL and ended by an entry whose ordinal is 0.
typedef struct _QV_ORDINAL_EXPORT {
    // Since 0 ends the table, no function can be listed under ordinal 0, and a table without the
    // closing entry would be read past its end.
    WORD ordinal;
    const char* name;
} QV_ORDINAL_EXPORT;
#define QV_ORDINAL_TABLE_SYMBOL "QvOrdinalExports"
typedef BOOL (*QV_DLL_ENTRY)(HINSTANCE instance, DWORD reason, LPVOID reserved);
// The plain name matches only a function with C linkage; a C++ definition without it is exported
// under a mangled name.
#define QV_DLL_ENTRY_SYMBOL "DllMain"

// ---- shared memory ----------------------------------------------------------------------------
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F
QVAPI HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                                DWORD maximumSizeLow, LPCWSTR name);
QVAPI HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);
// The offset is split into halves like the size in CreateFileMappingW; a bytes value of 0 maps
// from the offset to the end of the mapping.
QVAPI LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
QVAPI BOOL UnmapViewOfFile(LPCVOID baseAddress);

// ---- INI files --------------------------------------------------------------------------------
QVAPI DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned,
                                     DWORD size, LPCWSTR fileName);
QVAPI DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size,
                                     LPCSTR fileName);
// The default is signed but the result is not: a default of -1 comes back as 0xFFFFFFFF, so cast
// to INT before testing for a negative value.
QVAPI UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);
QVAPI UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
// The result is a run of null-terminated key=value strings closed by one more null, so a reader
// steps by each string's length plus 1 until it meets an empty string.
QVAPI DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR returned, DWORD size, LPCWSTR fileName);
QVAPI DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR returned, DWORD size, LPCSTR fileName);
QVAPI DWORD GetPrivateProfileSectionNamesW(LPWSTR returned, DWORD size, LPCWSTR fileName);
QVAPI DWORD GetPrivateProfileSectionNamesA(LPSTR returned, DWORD size, LPCSTR fileName);
// A null value deletes the key and a null key deletes the whole section, so a pointer that may be
// null must be checked before it is passed here.
QVAPI BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);
QVAPI BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
QVAPI BOOL WritePrivateProfileSectionW(LPCWSTR section, LPCWSTR data, LPCWSTR fileName);

// ---- system information -----------------------------------------------------------------------
typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;
typedef struct _OSVERSIONINFOEXW {
    // Tells GetVersionExW which of the two records it was given, so it must be set before the
    // call: 276 for the short form, 284 for this one. The fields up to szCSDVersion match those of
    // OSVERSIONINFOW, which is why a pointer to this form can be cast for the call.
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;
static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284, "OSVERSIONINFO sizes");
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003
QVAPI BOOL GetVersionExW(LPOSVERSIONINFOW info);
// On entry size is the buffer's capacity in characters, and the call overwrites it, so set it
// again before reusing the variable.
QVAPI BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
QVAPI BOOL GetUserNameA(LPSTR buffer, LPDWORD size);
QVAPI BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
QVAPI BOOL IsUserAnAdmin(void);
QVAPI LANGID GetSystemDefaultLangID(void);
QVAPI LANGID GetUserDefaultLangID(void);
QVAPI LANGID GetSystemDefaultUILanguage(void);
QVAPI LANGID GetUserDefaultUILanguage(void);
QVAPI LCID GetSystemDefaultLCID(void);
QVAPI LCID GetUserDefaultLCID(void);
// The sublanguage sits above the 10 bits of the primary language: LANG_ENGLISH with
// SUBLANG_ENGLISH_US is (1 << 10) | 9 = 0x0409, and LANG_CHINESE with SUBLANG_CHINESE_SIMPLIFIED
// is (2 << 10) | 4 = 0x0804. PRIMARYLANGID and SUBLANGID take 0x0804 apart again into 4 and 2.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#define LANG_NEUTRAL 0x00
#define LANG_CHINESE 0x04
#define LANG_ENGLISH 0x09
#define LANG_JAPANESE 0x11
// Sublanguage numbers have meaning only beside their primary language: 0x01 is the default,
// traditional Chinese and US English alike, so compare the primary part as well.
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_CHINESE_TRADITIONAL 0x01
#define SUBLANG_CHINESE_SIMPLIFIED 0x02
#define SUBLANG_ENGLISH_US 0x01
// Debug output goes to <root>/.qv/debug-output.log (UTF-8, as written), never to the console.
QVAPI VOID OutputDebugStringW(LPCWSTR text);
// Meant for a module whose entry does nothing on DLL_THREAD_ATTACH and DLL_THREAD_DETACH; one that
// frees per-thread data there must not call it.
QVAPI BOOL DisableThreadLibraryCalls(HMODULE module);
