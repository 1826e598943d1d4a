// What the files of the library share and do not export.
#pragma once

#include "build_settings.h"
#include "jvrt.h"

// Copies at most `length` characters of `source` into a buffer of `capacity` characters, always
// terminated; a buffer too small gets the start of the text.
void JvCopyString(WCHAR* destination, size_t capacity, const WCHAR* source, size_t length = SIZE_MAX);
// Entry of every session and server call: initialises the library and sets the unknown code.
// False when the library cannot initialise (the call then fails without touching the code).
bool JvBeginCall();
// Ends a thread the library started: frees its slot and answers its code for the exit code.
DWORD JvThreadExit();
// True when `computer` names this computer (null and empty do too); a name that cannot be
// compared counts as another computer.
bool JvIsLocalComputer(const WCHAR* computer);
// Reads the calling thread's user name into a 260-character buffer.
bool JvUserName(WCHAR (&name)[260]);
// The exchanges of registration, unregistration and the server procedure: writes the request on
// `pipe` (re-opening the service pipe when the service dropped the connection, a bounded number
// of times), reads one response of at most `capacity` bytes into `response`. Sets 0x3001,
// 0x3003 or 0x3004 on failure.
bool JvExchange(HANDLE& pipe, const WCHAR* computer, const BYTE* request, DWORD length, BYTE* response,
                DWORD capacity, DWORD* received);
// Reads one response message into `buffer`; an over-long one is cut to the buffer and the rest
// read off the pipe (`longer` tells). Sets 0x3004 on failure.
bool JvReadWhole(HANDLE pipe, BYTE* buffer, DWORD size, DWORD* received, bool* longer);
// Writes a request, re-opening the service pipe when the service dropped the connection (a
// bounded number of times). Sets 0x3001, 0x3002 or 0x3003 on failure; `pipe` is then
// INVALID_HANDLE_VALUE when the connection is gone.
bool JvWriteRequest(HANDLE& pipe, const WCHAR* computer, const BYTE* request, DWORD length);
// The access list of the library's pipe listeners; freed with free().
PSECURITY_DESCRIPTOR JvBuildPipeSecurity();
// The heap of a listener's request blocks, where message objects live too.
JV_REFCOUNT_ALLOC* JvListenerHeap(JV_PIPE_LISTENER_INFO* listener);
// Leaves the heap in place when the listener is destroyed; its owner destroys it.
void JvListenerKeepHeap(JV_PIPE_LISTENER_INFO* listener);
