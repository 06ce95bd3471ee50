// State and calls shared by the display module's own files only.
#pragma once

#include "ks_dsp.h"

// Releases (0) or takes back (1) the input devices around a message box, so
// that the box gets the keyboard and the cursor shows.
void ks_dsp_input_activate(i32 on);

// The mode list entry at `index`, or NULL when the index is -1 or lies
// outside the list as it stands now (a later, shorter listing must not leave
// an index pointing past its end). Every reader of an entry goes through here.
KS_VIDEO_MODE *ks_dsp_mode_get(i32 index);

// The steps every mode apply ends with once the mode is on the screen, on the
// 3D path and on the DirectDraw path alike: `ks_dsp_mode_applied`, the
// reduced-colour flag (`reduced_colors`, which each path decides), the window
// size, the Display menu, the full-screen rectangle with the virtual screen in
// it and one present, `ks_dsp_redraw` unless minimised, the game's current-mode
// record and screen bitmap, the video-on, full-screen, low-res and high-res
// flags, and the copy hooks (the 3D pair while 3D runs, else the software pair
// of the virtual screen's depth). Returns 0 when the redraw fails, else 1.
i32 ks_dsp_video_mode_apply_finish(i32 reduced_colors);

// The splash window's picture as loaded (never swapped or converted in
// place); the full-screen redraw of the presentation path copies it into the
// virtual screen while it has pixels. Defined with the splash window.
extern KS_BITMAP ks_dsp_splash_bitmap;
// The splash text's position (client coordinates) and colour (a COLORREF:
// red, green and blue in the low three bytes); a splash without a text leaves
// the last ones in place.
extern i32 ks_dsp_splash_text_x;
extern i32 ks_dsp_splash_text_y;
extern u32 ks_dsp_splash_text_color;

// The presentation path's DirectDraw objects, NULL when absent: the first
// object (only until it gave the second version), the object in use, the
// primary and back surfaces, the clipper (windowed, until the primary holds
// it) and the 8-bit palette.
struct IDirectDraw;
struct IDirectDraw2;
struct IDirectDrawClipper;
struct IDirectDrawPalette;
extern IDirectDraw *ks_dsp_ddraw;
extern IDirectDraw2 *ks_dsp_ddraw2;
extern IDirectDrawSurface3 *ks_dsp_primary_surface;
extern IDirectDrawSurface3 *ks_dsp_back_surface;
extern IDirectDrawClipper *ks_dsp_clipper;
extern IDirectDrawPalette *ks_dsp_ddraw_palette;

// The menu's run-time parts as the last build found them (NULL when absent):
// the Game popup and its Language submenu, the Display popup and its Change
// Resolution submenu, and the mode popup; the resolution list's low-res and
// high-res entries (0 until an entry carries flag 1 or 2), and the number of
// resolution and language items the last build appended. Defined with the menus.
extern HMENU ks_dsp_game_popup;
extern HMENU ks_dsp_language_popup;
extern HMENU ks_dsp_display_popup;
extern HMENU ks_dsp_resolution_popup;
extern HMENU ks_dsp_mode_popup;
extern i32 ks_dsp_lowres_entry;
extern i32 ks_dsp_highres_entry;
extern i32 ks_dsp_resolution_items;
extern i32 ks_dsp_language_items;

// The depth resolution entries are looked up at: in reduced-colour mode 16
// while 3D runs and the virtual screen's depth otherwise, else the current
// mode's depth (the virtual screen's without a current mode).
i16 ks_dsp_menu_lookup_depth(void);
