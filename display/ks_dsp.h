// The display module: the engine's one message box.
#pragma once

#include "ks_types.h"

// Shows (or logs) one message; a NULL caption gives "Error". Returns the
// button pressed, or 1 when no box was shown.
i32 ks_dsp_message_box(const char *text, const char *caption, u32 type);
