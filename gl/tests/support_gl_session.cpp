/*
 * Brings up a window and the GL back end on it, then points the display's globals and copy hooks
 * at that back end. gl_session_start builds on gl_session_window, which also serves alone. A
 * failed start returns at once and undoes nothing, so gl_session_stop is the clean-up after
 * success and failure alike.
 */
#include "support_gl_session.h"

#include <cstdlib>

#include "gen.h"
#include "ks_dsp.h"
#include "win_message.h"
#include "win_wgl.h"
#include "win_window.h"

namespace {
LRESULT CALLBACK gl_session_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}
}  // namespace

bool gl_session_window(GlSession *s, int width, int height) {
  // Mesa reads this variable when it sets up its driver, so it has to be in place before the
  // window and the context.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  plat_window_reset();
  // The attributes are asked for before the window exists, because an X window's visual is fixed
  // when it is created.
  if (!plat_wgl_attributes_prepare(32, 1, 1)) return false;
  // The window layer's reset forgets the classes too.
  WNDCLASSA wc = {};
  wc.lpfnWndProc = gl_session_proc;
  wc.lpszClassName = "GlSessionWindow";
  RegisterClassA(&wc);
  s->hwnd = CreateWindowExA(0, "GlSessionWindow", "gl", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                            nullptr, nullptr, nullptr);
  if (!s->hwnd || !plat_window_sdl(s->hwnd)) return false;
  ks_dsp_hwnd = s->hwnd;
  return true;
}

bool gl_session_start(GlSession *s, int width, int height) {
  if (!gl_session_window(s, width, height)) return false;
  KS_RECT area = {0, 0, (i16)width, (i16)height};
  s->init_flags = gen_wrap_init(s->hwnd, &area, &s->renderer, &s->vendor);
  // Readiness decides the result; the flags from the init call are only stored for the caller.
  if (!gen_wrap_is_ready()) return false;
  ks_dsp_3d_interface_set(gen_wrap_get_3d_interface());
  ks_dsp_video_on = 1;
  ks_dsp_3d_on = 1;
  ks_bit_copy_hook = ks_bit_copy_3d;
  ks_bit_copy_transp_hook = ks_bit_copy_transp_3d;
  // The display's 16-bit format, for the conversions of the pieces.
  ks_dsp_pixel_format16 = {5, 8, 6, 3, 5, -3};
  ks_bit_translucency_set(0);
  return true;
}

void gl_session_stop(void) {
  gen_bit_vertex_buffers_free();
  gen_bit_draw_lists_free();
  gen_draw_bitmap_free();
  gen_wrap_reset();
  gen_info_deinit();
  // The flags, hooks and window handle are cleared before the window layer is reset, so none of
  // them is left pointing at a window that is gone.
  ks_dsp_video_on = 0;
  ks_dsp_3d_on = 0;
  ks_bit_copy_hook = nullptr;
  ks_bit_copy_transp_hook = nullptr;
  ks_dsp_3d_interface_set(nullptr);
  ks_dsp_hwnd = nullptr;
  plat_wgl_reset();
  plat_window_reset();
}
