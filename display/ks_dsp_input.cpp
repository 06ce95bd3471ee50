// The display's hand-over of the input devices.
#include "ks_dsp_internal.h"

void ks_dsp_input_activate(i32 on) {
  // The input module's activation (ks_inp_activate with `on`: unacquire the
  // devices and show the cursor, or acquire them again) goes here.
  (void)on;
}
