// Kernel services: modules, folders, processes, memory status, version, the
// accessibility switches, debug output and fault signals.
//
// Every folder this layer hands to the engine is in the Windows form, with '\'
// separators ("\home\ann\.local\share"); the file layer turns '\' back into '/'
// where it calls the operating system (win_file.h).
#pragma once

#include "win_types.h"

// ---- Modules -------------------------------------------------------------
// The libraries the engine looks up by name are answered from a table of
// built-in stand-ins ("shell32.dll" offers SHGetFolderPathA); any other name
// is opened as a shared object with dlopen (its path in either form).
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// ---- Shell folders -----------------------------------------------------------
#define CSIDL_APPDATA 0x001a
#define SHGFP_TYPE_CURRENT 0
// SHGetFolderPathA as looked up through GetProcAddress("SHGetFolderPathA").
// CSIDL_APPDATA answers $XDG_DATA_HOME, else $HOME/.local/share (made when
// missing), in the Windows form, into a buffer of MAX_PATH bytes. A path that
// does not fit, or no home at all, gives E_FAIL.
typedef HRESULT(WINAPI *PFN_SHGETFOLDERPATHA)(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);

// ---- Folders -----------------------------------------------------------------
// Creates one folder; an existing folder gives FALSE (as on Windows), which
// callers that only want the folder to exist ignore.
BOOL CreateDirectoryA(LPCSTR path, void *security);
// Copies the current directory (Windows form, no trailing '\' except for the
// root) into the buffer and returns its length; when the buffer is too small,
// returns the size needed (with the terminator) and writes nothing.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
// Deletes a file; FALSE when it could not be deleted.
BOOL DeleteFileA(LPCSTR path);

// ---- Environment ---------------------------------------------------------------
// The run-time getenv, as the engine sees it: a value that is a path comes in
// the Windows form, so every '/' of the value reads as '\'. The text stays
// valid until the next call for the same name.
const char *win_getenv(const char *name);

// ---- Processes ---------------------------------------------------------------
#define _P_WAIT 0
#define _P_NOWAIT 1
#define _WAIT_CHILD 0
// Starts a program (path in either form) with the given argument list
// (argv[0] first, NULL-terminated) without a shell. Returns a process handle,
// or -1 when it could not be started.
intptr_t _spawnl(int mode, const char *path, const char *arg0, ...);
// Waits for the process; *status receives its exit code (or 128 + the signal
// that ended it). Returns the handle, or -1.
intptr_t _cwait(int *status, intptr_t handle, int action);

// ---- Memory status -------------------------------------------------------------
// Field by field as the engine reads it. The figures come from /proc/meminfo and
// are capped at 0x7FFFFFFF, because the engine keeps them in 32-bit counters and
// prints them with "%d".
typedef struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
} MEMORYSTATUS;
void GlobalMemoryStatus(MEMORYSTATUS *status);

// ---- Version -------------------------------------------------------------------
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
typedef struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA;
// Reports Windows 2000 (NT 5.0, build 2195): the system the engine's checks
// accept with DirectX 7. FALSE when dwOSVersionInfoSize is not the record's size.
BOOL GetVersionExA(OSVERSIONINFOA *info);

// ---- Accessibility switches -----------------------------------------------------
#define SPI_GETFILTERKEYS 0x0032
#define SPI_SETFILTERKEYS 0x0033
#define SPI_GETSTICKYKEYS 0x003A
#define SPI_SETSTICKYKEYS 0x003B
#define SKF_STICKYKEYSON 0x00000001
#define SKF_AVAILABLE 0x00000002
#define SKF_HOTKEYACTIVE 0x00000004
#define FKF_FILTERKEYSON 0x00000001
#define FKF_AVAILABLE 0x00000002
#define FKF_HOTKEYACTIVE 0x00000004
typedef struct STICKYKEYS {
  UINT cbSize;
  DWORD dwFlags;
} STICKYKEYS;
typedef struct FILTERKEYS {
  UINT cbSize;
  DWORD dwFlags;
  DWORD iWaitMSec;
  DWORD iDelayMSec;
  DWORD iRepeatMSec;
  DWORD iBounceMSec;
} FILTERKEYS;
// The work area is the whole screen (there is no task bar to keep clear).
#define SPI_GETWORKAREA 0x0030
// Whether a screen saver runs: remembered and reported back.
#define SPI_SETSCREENSAVERRUNNING 0x0061
#define SPI_GETSCREENSAVERRUNNING 0x0072
// Linux has no such switches: the layer remembers what was set and reports it
// back. The StickyKeys and FilterKeys calls check cbSize (8 and 24) and give
// FALSE on a wrong size or an unknown action.
BOOL SystemParametersInfoA(UINT action, UINT param, void *pv, UINT win_ini);

// ---- Process priority -------------------------------------------------------------
// Remembered and reported back: a desktop program cannot raise its own priority.
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define IDLE_PRIORITY_CLASS 0x00000040u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u
HANDLE GetCurrentProcess(void);
// FALSE for another process's handle or an unknown class.
BOOL SetPriorityClass(HANDLE process, DWORD priority_class);
DWORD GetPriorityClass(HANDLE process);

// ---- Debug output -----------------------------------------------------------------
// Goes where a debugger would see it: standard error when KS_DEBUG_OUTPUT is
// set in the environment, nowhere otherwise. The last text is kept for tests.
void OutputDebugStringA(LPCSTR text);
const char *plat_debug_output_last(void);

// ---- Fault signals ------------------------------------------------------------------
// For a handler of SIGSEGV, SIGFPE or SIGILL: writes "caption: text\n" to
// standard error with async-signal-safe calls only.
void plat_fault_report(const char *caption, const char *text);
// Restores the default action of the signal and raises it again, so that the
// process ends the way the fault would have ended it. Async-signal-safe.
void plat_fault_reraise(int signal_number);
