// Display modes: EnumDisplaySettingsA and ChangeDisplaySettingsA over SDL's
// list of the desktop display's modes.
//
// Linux desktops list 24- and 32-bit modes only; the list here also offers a
// 16-bit (5-6-5) variant of each size, as the display adapters the engine was
// written for did, so the engine's 16-bit paths find a mode. Mode 0 is the
// first of the list; ENUM_CURRENT_SETTINGS answers the mode set now (the
// desktop's until ChangeDisplaySettingsA sets another).
//
// A mode change is remembered and reported back; the screen the windows are
// placed on takes the new size (plat_screen_size_set). Without a display the
// list is a fixed one of common sizes around a 1024 x 768 desktop.
#pragma once

#include "win_types.h"

#define ENUM_CURRENT_SETTINGS ((DWORD)-1)
#define ENUM_REGISTRY_SETTINGS ((DWORD)-2)

#define DM_BITSPERPEL 0x00040000u
#define DM_PELSWIDTH 0x00080000u
#define DM_PELSHEIGHT 0x00100000u
#define DM_DISPLAYFLAGS 0x00200000u
#define DM_DISPLAYFREQUENCY 0x00400000u

// The fields the engine reads and writes, in the order it names them.
typedef struct DEVMODEA {
  WORD dmSize;  // sizeof(DEVMODEA)
  DWORD dmFields;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
} DEVMODEA;

#define CDS_UPDATEREGISTRY 0x00000001u
#define CDS_TEST 0x00000002u
#define CDS_FULLSCREEN 0x00000004u

#define DISP_CHANGE_SUCCESSFUL 0
#define DISP_CHANGE_RESTART 1
#define DISP_CHANGE_FAILED (-1)
#define DISP_CHANGE_BADMODE (-2)
#define DISP_CHANGE_NOTUPDATED (-3)
#define DISP_CHANGE_BADFLAGS (-4)
#define DISP_CHANGE_BADPARAM (-5)

// The device name must be NULL (the one display). FALSE past the last mode.
BOOL EnumDisplaySettingsA(LPCSTR device, DWORD mode_number, DEVMODEA *mode);
// NULL (or a record with no fields) returns to the desktop mode. The fields
// named in dmFields must match a listed mode (a refresh rate of 0 matches
// any); otherwise DISP_CHANGE_BADMODE and nothing changes. Fields not named
// keep the values of the mode set now. Unknown flags: DISP_CHANGE_BADFLAGS.
LONG ChangeDisplaySettingsA(DEVMODEA *mode, DWORD flags);

// One mode of the list as the layer keeps it.
typedef struct PLAT_DISPLAY_MODE {
  int width;
  int height;
  int bpp;
  int refresh;
  // 16-bit modes: the channel masks (5-6-5 unless a test says otherwise).
  DWORD red_mask;
  DWORD green_mask;
  DWORD blue_mask;
} PLAT_DISPLAY_MODE;

// Tests: replace the list with `count` modes of which `desktop` is the one set
// now (the masks of a 16-bit mode left 0 mean 5-6-5). count 0 or a NULL list
// makes EnumDisplaySettingsA fail for every number; a negative desktop makes
// the ENUM_CURRENT_SETTINGS query fail. plat_display_modes_reset goes back to
// the real list.
void plat_display_modes_set(const PLAT_DISPLAY_MODE *modes, int count, int desktop);
void plat_display_modes_reset(void);
// The list as it stands (the real one, or the one a test set) and its mode
// set now; the DirectDraw stand-in lists and sets modes through these.
int plat_display_mode_count(void);
const PLAT_DISPLAY_MODE *plat_display_mode_get(int index);
int plat_display_mode_current(void);
int plat_display_mode_desktop(void);
// Makes a listed mode current (ChangeDisplaySettingsA and SetDisplayMode).
BOOL plat_display_mode_select(int index);
