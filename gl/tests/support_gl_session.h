// The back end brought up on a window of its own, as a 3D mode leaves it: a
// visible pop-up window at (0, 0), the GL context on it, the back end's table
// in the display's slots, and the bitmap copies routed to it. Shared by the
// back end's tests and its benchmark.
#pragma once

#include "ks_types.h"
#include "win_types.h"

struct GlSession {
  HWND hwnd = nullptr;
  u32 init_flags = 0;
  const char *renderer = nullptr;
  const char *vendor = nullptr;
};

// The window alone (with the GL visual); false without an SDL window.
bool gl_session_window(GlSession *session, int width, int height);
// The window and the back end on it; false when no GL context can be had.
bool gl_session_start(GlSession *session, int width, int height);
// Everything the start made, and the window layer, back to nothing.
void gl_session_stop(void);
