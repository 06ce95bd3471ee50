// The engine's one message box.
#include "ks_dsp.h"

#include "win_msgbox.h"

i32 ks_dsp_message_box(const char *text, const char *caption, u32 type) {
  // The box stays on top of everything and takes the foreground, so that a
  // message shown while the game holds the screen is never hidden behind it.
  return MessageBoxA(nullptr, text, caption, type | MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL);
}
