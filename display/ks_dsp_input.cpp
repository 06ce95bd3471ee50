// The display's hand-over of the input devices.
#include "ks_dsp_internal.h"
#include "ks_inp.h"

void ks_dsp_input_activate(i32 on) { ks_inp_activate(on); }
