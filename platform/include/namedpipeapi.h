// Named pipes and overlapped I/O. Pipes are local to the system root: "\\.\pipe\name" (names
// compared without case); the server end is made by CreateNamedPipeW, the client end by
// CreateFileW. Reads and writes go through ReadFile and WriteFile.
#pragma once

#include "windef.h"
#include "winerror.h"

#define PIPE_ACCESS_INBOUND 0x00000001
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_ACCESS_DUPLEX 0x00000003
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000
#define PIPE_TYPE_BYTE 0x00000000
#define PIPE_TYPE_MESSAGE 0x00000004
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_READMODE_MESSAGE 0x00000002
#define PIPE_WAIT 0x00000000
#define PIPE_NOWAIT 0x00000001
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x00000000
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#define PIPE_UNLIMITED_INSTANCES 255
#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFF

QVAPI HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                              DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES attributes);
QVAPI BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
QVAPI BOOL DisconnectNamedPipe(HANDLE pipe);
QVAPI BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut);
QVAPI BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount, LPDWORD collectDataTimeout);
QVAPI BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId);
// The calling thread takes the account of the pipe's client until RevertToSelf.
QVAPI BOOL ImpersonateNamedPipeClient(HANDLE pipe);

// Overlapped I/O: Internal holds STATUS_PENDING until the operation completes, then its Windows
// error code; InternalHigh the bytes moved.
#define STATUS_PENDING 0x00000103
#define HasOverlappedIoCompleted(o) (((DWORD)(o)->Internal) != STATUS_PENDING)
QVAPI BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
QVAPI BOOL CancelIo(HANDLE file);
