// The rendering context on the main window and the display's 3D interface
// over OpenGL: modes, the pixel view, clears, presents, snapshots.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gen.h"
#include "ks_io.h"
#include "win_display.h"
#include "win_message.h"
#include "win_msgbox.h"
#include "win_wgl.h"
#include "win_window.h"

// Creates the OpenGL context on a window and runs the display on it: mode changes, viewport and
// projection, clears, buffer swaps and delayed snapshots. The rest of the program reaches it
// through a table of function pointers. A ready flag, set once the context is current, gates the
// GL strings and the texture code. Init makes the context, clears both buffers, sets the view and
// then opens the texture table; deinit closes the table, and reset also destroys the context.
// Texture binds made through the cache here skip the GL call when nothing would change.
KS_BITMAP gen_wrap_screen;
// The last area given to init or resize, with y counted from the top of the window.
GEN_VIEWPORT gen_wrap_viewport;

// The entries are matched by position, so their order must follow the structure's declaration.
KS_DSP_3D_INTERFACE gen_wrap_3d_interface = {
    gen_wrap_init,      gen_wrap_deinit,       gen_wrap_video_mode_set, gen_wrap_resize,
    gen_wrap_flush,     gen_wrap_bit_put,      gen_wrap_bit_save,       gen_wrap_bit_free,
    gen_wrap_screen_clear, gen_wrap_display_update, gen_draw_pixel,     gen_draw_line,
    gen_draw_rectangle, gen_draw_circle,       gen_get_pixel,
};

// These five pointers are null until gen_gl_init_vertex_array has run; calling through them
// earlier would jump to null.
GEN_PFN_VERTEX_POINTER gen_glVertexPointerEXT = nullptr;
GEN_PFN_NORMAL_POINTER gen_glNormalPointerEXT = nullptr;
GEN_PFN_COLOR_POINTER gen_glColorPointerEXT = nullptr;
GEN_PFN_TEX_COORD_POINTER gen_glTexCoordPointerEXT = nullptr;
GEN_PFN_DRAW_ARRAYS gen_glDrawArraysEXT = nullptr;

namespace {

HWND gen_wrap_hwnd = nullptr;
HDC gen_wrap_hdc = nullptr;
HGLRC gen_wrap_context = nullptr;
i32 gen_wrap_ready = 0;
KS_VIDEO_MODE *gen_wrap_mode = nullptr;
PIXELFORMATDESCRIPTOR gen_wrap_pfd;
const char *gen_wrap_vendor = "";
const char *gen_wrap_renderer = "";

// A snapshot is only requested by gen_wrap_bit_save and is taken at the next display update, when
// the frame has been drawn.
i32 gen_snapshot_pending = 0;
char gen_snapshot_name[MAX_PATH];
KS_RECT gen_snapshot_rect;

// Wider than GL's 32-bit values, so that -1 can mean nothing known and match no real target or
// name.
i64 gen_bind_target = -1;
i64 gen_bind_name = -1;

i32 gen_wrap_restore_registered = 0;

// A missing GL string reads as empty: it reaches "%s", the INI writer and
// string comparisons.
const char *gen_gl_string(GLenum name) {
  // glGetString needs a current context, so the ready flag is tested before the call.
  const GLubyte *s = gen_wrap_ready ? glGetString(name) : nullptr;
  return s ? (const char *)s : "";
}

const char *gen_glu_string(GLenum name) {
  const GLubyte *s = gen_wrap_ready ? gluGetString(name) : nullptr;
  return s ? (const char *)s : "";
}

// GL counts window rows from the bottom; the engine's rectangles count them
// from the top. The window's client height turns one into the other.
i32 gen_wrap_window_height(void) {
  RECT r;
  // In a window 480 high, a rectangle at y 10 with height 100 has its bottom at GL row 370.
  // Without a usable client area, such as a minimised window, the viewport's lower edge stands in
  // for the height.
  if (gen_wrap_hwnd && GetClientRect(gen_wrap_hwnd, &r) && r.bottom > r.top) return r.bottom - r.top;
  return gen_wrap_viewport.y + gen_wrap_viewport.h;
}

// A null mode makes Windows return to the display settings stored in the registry.
void gen_wrap_mode_restore_at_exit(void) { ChangeDisplaySettingsA(nullptr, 0); }

}  // namespace

KS_DSP_3D_INTERFACE *gen_wrap_get_3d_interface(void) { return &gen_wrap_3d_interface; }

i32 gen_wrap_is_ready(void) { return gen_wrap_ready; }
i32 gen_wrap_snapshot_pending(void) { return gen_snapshot_pending; }
i32 gen_wrap_color_bits_get(void) { return gen_wrap_pfd.cColorBits; }

i32 gen_wrap_set_pixel_format(HDC hdc) {
  memset(&gen_wrap_pfd, 0, sizeof(gen_wrap_pfd));
  gen_wrap_pfd.nSize = sizeof(PIXELFORMATDESCRIPTOR);
  gen_wrap_pfd.nVersion = 1;
  gen_wrap_pfd.dwFlags = PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  gen_wrap_pfd.iPixelType = PFD_TYPE_RGBA;
  gen_wrap_pfd.cColorBits = 32;
  gen_wrap_pfd.cDepthBits = 32;
  gen_wrap_pfd.cStencilBits = 1;
  // Windows picks the nearest format it has, so the result can differ from the request.
  int format = ChoosePixelFormat(hdc, &gen_wrap_pfd);
  if (format == 0) {
    MessageBoxA(nullptr, "ChoosePixelFormat failed", "Error", 0);
    return 0;
  }
  // Windows lets a window's pixel format be set only once, so a new format needs a new window.
  if (!SetPixelFormat(hdc, format, &gen_wrap_pfd)) {
    MessageBoxA(nullptr, "SetPixelFormat failed", "Error", 0);
    return 0;
  }
  // The request is overwritten with what was really chosen, so gen_wrap_color_bits_get reports the
  // actual depth.
  DescribePixelFormat(hdc, format, sizeof(PIXELFORMATDESCRIPTOR), &gen_wrap_pfd);
  return 1;
}

void gen_wrap_log_gl_info(void) {
  gen_history("gl info:\n");
  gen_history("vendor: %s\n", gen_gl_string(GL_VENDOR));
  gen_history("renderer: %s\n", gen_gl_string(GL_RENDERER));
  gen_history("version: %s\n", gen_gl_string(GL_VERSION));
  gen_history("extensions: %s\n", gen_gl_string(GL_EXTENSIONS));
  gen_history("glu info:\n");
  gen_history("version: %s\n", gen_glu_string(GLU_VERSION));
  gen_history("extensions: %s\n", gen_glu_string(GLU_EXTENSIONS));
}

i32 gen_wrap_create_context(HWND window) {
  gen_wrap_hwnd = window;
  // The device context is kept for the buffer swaps and is given back only in gen_wrap_reset.
  gen_wrap_hdc = plat_wgl_dc_get(window);
  if (!gen_wrap_set_pixel_format(gen_wrap_hdc)) PostQuitMessage(0);
  gen_wrap_context = wglCreateContext(gen_wrap_hdc);
  // Without a context nothing may take the back end as ready: the texture
  // table and the GL strings stay off.
  if (!gen_wrap_context || !wglMakeCurrent(gen_wrap_hdc, gen_wrap_context)) {
    gen_wrap_ready = 0;
    return 0;
  }
  // This has to be set before the log below, because the string helpers return empty text until
  // then.
  gen_wrap_ready = 1;
  glClearDepth(1.0);
  gen_wrap_log_gl_info();
  return 1;
}

// Shared body of the two init functions, which differ only in the final log line. A null area is
// taken as an empty rectangle at the origin.
static u32 gen_wrap_init_common(HWND window, KS_RECT *area, const char **renderer, const char **vendor,
                                bool quiet) {
  gen_wrap_create_context(window);
  gen_wrap_vendor = gen_gl_string(GL_VENDOR);
  gen_wrap_renderer = gen_gl_string(GL_RENDERER);
  if (vendor) *vendor = gen_wrap_vendor;
  if (renderer) *renderer = gen_wrap_renderer;
  // The software renderer built into Windows names itself GDI Generic, so that word gives 0 and
  // other renderers give 8.
  u32 flags = strstr(gen_wrap_renderer, "Generic") ? 0u : 8u;

  KS_RECT a = area ? *area : KS_RECT{0, 0, 0, 0};
  memset(&gen_wrap_screen, 0, sizeof(gen_wrap_screen));
  gen_wrap_screen.w = a.w;
  gen_wrap_screen.h = a.h;
  // The screen has no pixels in memory. The marker keeps the pointer from being null, and pixel
  // code tests for it before reading.
  gen_wrap_screen.pixels = (u8 *)1;

  glClearColor(0, 0, 0, 0);
  // GL clamps the clear depth to the range 0 to 1, so 500 acts as 1.
  glClearDepth(500.0);
  glClearIndex(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  gen_wrap_viewport.x = a.x;
  gen_wrap_viewport.y = a.y;
  gen_wrap_viewport.w = (u16)a.w;
  gen_wrap_viewport.h = (u16)a.h;
  // Clear, swap, clear: with two buffers, both the shown one and the one about to be drawn start
  // out black.
  gen_wrap_screen_clear();
  gen_wrap_swap_buffers();
  gen_wrap_screen_clear();

  // The model matrix is reset first because gen_wrap_resize leaves the projection matrix selected.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gen_wrap_resize(&a);
  glViewport(a.x, gen_wrap_window_height() - a.y - a.h, a.w, a.h);

  gen_texture_init();
  if (!quiet) gen_history("gen_wrap_init!!!");
  return flags;
}

u32 gen_wrap_init(HWND window, KS_RECT *area, const char **renderer, const char **vendor) {
  return gen_wrap_init_common(window, area, renderer, vendor, false);
}

u32 gen_wrap_init_quiet(HWND window, KS_RECT *area, const char **renderer, const char **vendor) {
  return gen_wrap_init_common(window, area, renderer, vendor, true);
}

// Reuses a context that is already there and makes one on the display's window only when none is
// ready, then publishes the renderer's names to the display's globals.
void gen_wrap_start_display(void) {
  if (!gen_wrap_ready) gen_wrap_create_context(ks_dsp_hwnd);
  gen_wrap_vendor = gen_gl_string(GL_VENDOR);
  gen_wrap_renderer = gen_gl_string(GL_RENDERER);
  ks_dsp_renderer = gen_wrap_renderer;
  ks_dsp_vendor = gen_wrap_vendor;
  ks_dsp_3d_exclusive = strstr(gen_wrap_renderer, "Generic") ? 0 : 1;
  if (ks_dsp_3d_exclusive && ks_dsp_current_mode) {
    ks_dsp_current_mode->type += 8;
    ks_dsp_3d_card_identify();
  }
  glClearColor(0, 0, 0, 0);
  glClearDepth(500.0);
  glClearIndex(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Records the renderer and the texture memory figures in the INI file when there is a path for
// one, then closes the texture table. The context stays; gen_wrap_reset destroys it.
i32 gen_wrap_deinit(void) {
  const char *ini = ks_io_ini_path_get();
  if (ini) {
    ks_io_ini_set_string("System", "Vendor", gen_wrap_vendor ? gen_wrap_vendor : "", ini);
    ks_io_ini_set_string("System", "Renderer", gen_wrap_renderer ? gen_wrap_renderer : "", ini);
    ks_io_ini_set_int("System", "TextureRamMax", (i32)gen_texture_ram_max, ini);
    ks_io_ini_set_int("System", "TextureRamCurrent", (i32)gen_texture_ram_current, ini);
  }
  glDisable(GL_SCISSOR_TEST);
  gen_texture_deinit();
  return 0;
}

void gen_deinit(void) {
  gen_bit_vertex_buffers_free();
  gen_info_deinit();
}

// The order matters: textures are deleted while the context is still current, the context is
// unbound before it is deleted, and the device context goes last.
void gen_wrap_reset(void) {
  gen_texture_deinit();
  if (gen_wrap_context) {
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(gen_wrap_context);
  }
  if (gen_wrap_hdc) plat_wgl_dc_release(gen_wrap_hwnd, gen_wrap_hdc);
  gen_wrap_context = nullptr;
  gen_wrap_hdc = nullptr;
  gen_wrap_hwnd = nullptr;
  gen_wrap_ready = 0;
  gen_wrap_vendor = gen_wrap_renderer = "";
  gen_snapshot_pending = 0;
  // A new context can hand out the same texture numbers again, and a remembered one would make the
  // cache skip a bind that is needed.
  gen_bind_cache_reset();
  gen_texture_ram_current = gen_texture_ram_max = 0;
}

// Returns 1 only when Windows accepted the mode. A null mode just clears the remembered one and
// returns 0.
i32 gen_wrap_video_mode_set(KS_VIDEO_MODE *mode, i32 fullscreen) {
  gen_wrap_mode = mode;
  if (!mode) return 0;
  DEVMODEA dm;
  memset(&dm, 0, sizeof(dm));
  dm.dmSize = sizeof(dm);
  EnumDisplaySettingsA(nullptr, 0, &dm);
  dm.dmPelsWidth = mode->width;
  dm.dmPelsHeight = mode->height;
  dm.dmBitsPerPel = (DWORD)mode->bpp;
  dm.dmDisplayFrequency = mode->refresh;
  // Windows looks only at the fields named here, so whatever else the enumeration filled in has no
  // effect.
  dm.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  if (!gen_wrap_restore_registered) {
    // However the process ends (gen_error included), the desktop gets its mode back.
    gen_wrap_restore_registered = 1;
    // Registered once, however often the mode changes, and before the first change is made.
    atexit(gen_wrap_mode_restore_at_exit);
  }
  // With CDS_FULLSCREEN the change is temporary and is not stored as the user's setting.
  LONG result = ChangeDisplaySettingsA(&dm, fullscreen ? CDS_FULLSCREEN : 0);
  if (result == DISP_CHANGE_SUCCESSFUL) return 1;
  // A plain driver failure returns without a message; the other errors below are shown to the
  // user.
  if (result == DISP_CHANGE_FAILED) return 0;
  const char *text;
  switch (result) {
    case DISP_CHANGE_BADMODE:
    case DISP_CHANGE_BADPARAM: text = "The graphics mode is not supported."; break;
    case DISP_CHANGE_BADFLAGS: text = "An invalid set of flags was passed in."; break;
    case DISP_CHANGE_NOTUPDATED: text = "Unable to write settings to the registry."; break;
    case DISP_CHANGE_RESTART: text = "The computer must be restarted in order for the graphics mode to work."; break;
    default: text = "Unknown error:"; break;
  }
  ks_dsp_message_box(text, "ChangeDisplaySettings Failed", 0);
  return 0;
}

// Stores the area and sets viewport, scissor box and projection from it. A null area changes
// nothing and still returns 1. The projection matrix stays selected afterwards.
i32 gen_wrap_resize(KS_RECT *area) {
  if (!area) return 1;
  gen_wrap_viewport.x = area->x;
  gen_wrap_viewport.y = area->y;
  gen_wrap_viewport.w = (u16)area->w;
  gen_wrap_viewport.h = (u16)area->h;
  i32 x = area->x, y = area->y, w = (u16)area->w, h = (u16)area->h;
  i32 gl_y = gen_wrap_window_height() - y - h;
  glViewport(x, gl_y, w, h);
  // The scissor box starts as the window's size when the context was first
  // made current; a window grown since (a larger mode) would be cut. The box
  // follows the window's size now, so nothing inside the viewport is cut and
  // each frame's clear still reaches the whole window.
  RECT client;
  if (gen_wrap_hwnd && GetClientRect(gen_wrap_hwnd, &client) && client.right > client.left &&
      client.bottom > client.top)
    glScissor(0, 0, client.right - client.left, client.bottom - client.top);
  else
    glScissor(x, gl_y, w, h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The bottom edge is given as the larger y, so y grows downwards as in the engine's rectangles.
  glOrtho(x, x + w, y + h, y, -1, 1);
  // Shifts drawing so that coordinate 0, 0 lands on the area's upper left corner: with the area at
  // x 100, a quad at 0 appears at window column 100.
  glTranslatef((float)x, (float)y, 0);
  glEnable(GL_SCISSOR_TEST);
  return 1;
}

i32 gen_wrap_flush(void) {
  glFinish();
  return 0;
}

i32 gen_wrap_screen_clear(void) {
  // The scissor box limits glClear, so it is switched off to reach the whole window and on again
  // afterwards.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Sets the value for later depth clears; the depth buffer itself is not cleared here.
  glClearDepth(1.0);
  glEnable(GL_SCISSOR_TEST);
  return 0;
}

void gen_wrap_swap_buffers(void) { SwapBuffers(gen_wrap_hdc); }

// The draw lists are flushed before the swap so that what they draw belongs to this frame. After a
// swap the back buffer's contents are undefined, hence the clear.
void gen_wrap_end_frame(void) {
  gen_bit_flush_draw_lists();
  gen_wrap_swap_buffers();
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

i32 gen_wrap_display_update(void) {
  if (gen_snapshot_pending) {
    glFinish();
    // The picture is read before the swap, while the back buffer still holds the frame.
    gen_wrap_take_snapshot();
  }
  gen_wrap_end_frame();
  return 0;
}

// Presents without flushing the draw lists and without clearing the depth buffer, unlike
// gen_wrap_display_update.
i32 gen_wrap_display_update_plain(void) {
  if (gen_snapshot_pending) gen_wrap_take_snapshot();
  gen_wrap_swap_buffers();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  return 0;
}

// Notes the request and returns 1 in every case. While one snapshot is waiting, a further request
// is dropped and the first keeps its name and rectangle.
i32 gen_wrap_bit_save(const char *name, KS_RECT *rect, i32) {
  if (gen_snapshot_pending) return 1;
  if (!name || !rect) return 1;
  gen_snapshot_pending = 1;
  snprintf(gen_snapshot_name, sizeof(gen_snapshot_name), "%s", name);
  gen_snapshot_rect = *rect;
  // The caller's rectangle is relative to the viewport; adding the viewport's corner makes it
  // relative to the window.
  gen_snapshot_rect.x = (i16)(gen_snapshot_rect.x + gen_wrap_viewport.x);
  gen_snapshot_rect.y = (i16)(gen_snapshot_rect.y + gen_wrap_viewport.y);
  return 1;
}

i32 gen_wrap_take_snapshot(void) {
  KS_RECT r = gen_snapshot_rect;
  i32 w = (u16)r.w, h = (u16)r.h;
  KS_BITMAP bmp;
  memset(&bmp, 0, sizeof(bmp));
  KS_RECT size = {0, 0, (i16)w, (i16)h};
  if (w <= 0 || h <= 0 || !ks_bit_alloc(&bmp, &size, 24)) {
    // An empty rectangle or a failed allocation cancels the request; left pending, it would be
    // tried again at each update and block new ones.
    gen_snapshot_pending = 0;
    return 0;
  }
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  // The rectangle's bottom row, counted from the window's bottom as GL counts.
  i32 bottom = gen_wrap_window_height() - r.y - h;
  // GL delivers the bottom row first and the bitmap starts with the top one, so for height 100 the
  // first row read goes to row 99. Reading a single row per call also keeps GL's row padding out
  // of the tightly packed pixels.
  for (i32 i = 0; i < h; ++i)
    glReadPixels(r.x, bottom + i, w, 1, GL_RGB, GL_UNSIGNED_BYTE, bmp.pixels + (size_t)(h - 1 - i) * w * 3);
  ks_bit_save(&bmp, gen_snapshot_name, nullptr, KS_BIT_SOFTWARE);
  ks_bit_free(&bmp);
  gen_snapshot_pending = 0;
  return 1;
}

// ---------------------------------------------------------------------------
// The bind cache, texture names and extensions

i32 gen_bind_texture_cached(GLenum target, GLuint name) {
  // Answers 0 when the texture is already bound and 1 when it had to bind. The cache knows only of
  // binds made here; after a direct glBindTexture it can be out of date.
  if (gen_bind_target == (i64)target && gen_bind_name == (i64)name) return 0;
  gen_bind_target = target;
  gen_bind_name = name;
  glBindTexture(target, name);
  return 1;
}

void gen_bind_cache_reset(void) { gen_bind_target = gen_bind_name = -1; }

GLuint gen_gl_gen_texture(void) {
  GLuint name = 0;
  glGenTextures(1, &name);
  return name;
}

void gen_gl_delete_texture(GLuint name) {
  // Deleting a bound texture sets GL's binding back to 0, and the number can be issued again. A
  // remembered name would then suppress a needed bind.
  if (gen_bind_name == (i64)name) gen_bind_cache_reset();
  glDeleteTextures(1, &name);
}

void gen_gl_init_extension(FARPROC *slot, const char *name) {
  *slot = wglGetProcAddress(name);
  // wglGetProcAddress needs a current context and returns null for an unknown entry point, which
  // is reported with its name.
  if (!*slot) gen_error("gen_gl_init_extension: failed to init %s", name);
}

// Has to run after the context is made: until then the extension string is empty and the search
// fails.
void gen_gl_init_vertex_array(void) {
  if (gen_str_find(gen_gl_string(GL_EXTENSIONS), "GL_EXT_vertex_array") < 0)
    gen_error("GL_EXT_vertex_array extension not supported by the driver");
  // One untyped pointer is reused for each lookup and then cast to the type of the entry point it
  // was fetched for, so each name must stay paired with its cast.
  FARPROC p;
  gen_gl_init_extension(&p, "glVertexPointerEXT");
  gen_glVertexPointerEXT = (GEN_PFN_VERTEX_POINTER)p;
  gen_gl_init_extension(&p, "glNormalPointerEXT");
  gen_glNormalPointerEXT = (GEN_PFN_NORMAL_POINTER)p;
  gen_gl_init_extension(&p, "glColorPointerEXT");
  gen_glColorPointerEXT = (GEN_PFN_COLOR_POINTER)p;
  gen_gl_init_extension(&p, "glTexCoordPointerEXT");
  gen_glTexCoordPointerEXT = (GEN_PFN_TEX_COORD_POINTER)p;
  gen_gl_init_extension(&p, "glDrawArraysEXT");
  gen_glDrawArraysEXT = (GEN_PFN_DRAW_ARRAYS)p;
}
