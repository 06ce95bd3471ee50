// Mutex objects and the thread's last-error value, as the engine calls them.
//
// A mutex is recursive (its owner may take it again and releases it as often)
// and WaitForSingleObject takes a time-out, as the sound module's lock needs.
// A named mutex is one object per name within the process; a second
// CreateMutexA of the same name opens it and sets ERROR_ALREADY_EXISTS. The
// same happens when another process of the user has the name open
// (win_instance.h): the handle is then this process's own object, not owned
// even with `initial_owner`, and waits and releases stay within the process.
#pragma once

#include "win_types.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

#define ERROR_SUCCESS 0u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_OWNER 288u
#define ERROR_ALREADY_EXISTS 183u

// Returns the mutex, taken by the calling thread when `initial_owner` is set;
// NULL when it cannot be made.
HANDLE CreateMutexA(void *security, BOOL initial_owner, LPCSTR name);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL ReleaseMutex(HANDLE handle);
BOOL CloseHandle(HANDLE handle);

DWORD GetLastError(void);
void SetLastError(DWORD error);
