// MessageBoxA and its replaceable hook.
//
// With a hook installed (tests, command-line tools) every box goes to the hook.
// Otherwise a box is shown through SDL when a display is available and boxes
// are not turned off; with no display (or KS_MSGBOX=stderr in the environment)
// the caption and text are written to standard error and the answer is IDOK.
// Nothing here ever waits on a person when no display is there.
#pragma once

#include "win_types.h"

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

// A NULL caption shows the system's default caption "Error".
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// The hook receives the caption as it was passed (NULL stays NULL) and returns
// the button "pressed". Returns the hook that was installed before; NULL
// restores the built-in behaviour.
typedef int (*PLAT_MSGBOX_HOOK)(HWND owner, const char *text, const char *caption, UINT type);
PLAT_MSGBOX_HOOK plat_msgbox_hook_set(PLAT_MSGBOX_HOOK hook);

// Writes a box to standard error the way the display-less fallback does;
// returns IDOK. Handy as a hook for command-line tools.
int plat_msgbox_to_stderr(HWND owner, const char *text, const char *caption, UINT type);
