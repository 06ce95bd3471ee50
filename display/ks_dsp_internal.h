// State and calls shared by the display module's own files only.
#pragma once

#include "ks_dsp.h"

// Releases (0) or takes back (1) the input devices around a message box, so
// that the box gets the keyboard and the cursor shows.
void ks_dsp_input_activate(i32 on);
