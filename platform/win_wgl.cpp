// WGL over SDL's GL context. See win_wgl.h.
#include "win_wgl.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "win_window.h"

// Ties an SDL context to the window it was created on. wglMakeCurrent and SwapBuffers refuse a
// device context whose window is a different one.
struct HGLRC__ {
  SDL_GLContext gl;
  HWND hwnd;
};

namespace {

// One entry for each device context taken with plat_wgl_dc_get. format stays 0 until
// SetPixelFormat accepts format 1, and wglCreateContext gives NULL while it is 0.
struct GlDc {
  HDC hdc;
  HWND hwnd;
  int format;
  // The last descriptor given to SetPixelFormat, zeroed until then. DescribePixelFormat answers
  // from it while the window has no current context.
  PIXELFORMATDESCRIPTOR asked;
};

// dc_find returns pointers into this vector, so they hold only until the next push_back or erase.
std::vector<GlDc> g_dcs;
std::vector<HGLRC> g_contexts;
// Either null or an element of g_contexts.
HGLRC g_current = nullptr;

GlDc *dc_find(HDC hdc) {
  if (!hdc) return nullptr;
  for (GlDc &d : g_dcs)
    if (d.hdc == hdc) return &d;
  return nullptr;
}

// Compares pointer values without following them, so a handle that was already deleted is refused
// rather than read.
bool context_known(HGLRC c) {
  for (HGLRC k : g_contexts)
    if (k == c) return true;
  return false;
}

SDL_Window *dc_window(const GlDc *d) {
  // Accepting a null entry lets callers pass dc_find's result straight in and test the window
  // alone.
  if (!d || !IsWindow(d->hwnd)) return nullptr;
  return (SDL_Window *)plat_window_sdl(d->hwnd);
}

bool video_ready() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  // With neither variable set to a non-empty value there is no display to open, so SDL's video is
  // not even tried.
  const char *display = getenv("DISPLAY");
  const char *wayland = getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) return false;
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

void attributes_set(int depth_bits, int stencil_bits, int double_buffer) {
  // A request for 32 depth bits becomes 24 and a negative count becomes 0; stencil is held to 0 to
  // 8 in the same way.
  if (depth_bits > 24) depth_bits = 24;
  if (depth_bits < 0) depth_bits = 0;
  if (stencil_bits < 0) stencil_bits = 0;
  if (stencil_bits > 8) stencil_bits = 8;
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_bits);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil_bits);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, double_buffer ? 1 : 0);
}

int attribute(SDL_GLattr which, int fallback) {
  int value = 0;
  // When SDL cannot answer, DescribePixelFormat keeps the figure it derived from the descriptor.
  if (SDL_GL_GetAttribute(which, &value) != 0) return fallback;
  return value;
}

}  // namespace

HDC plat_wgl_dc_get(HWND hwnd) {
  HDC hdc = GetDC(hwnd);
  if (!hdc) return nullptr;
  GlDc *d = dc_find(hdc);
  // If GetDC returns a handle that is already listed, its entry is bound to this window and keeps
  // its format, so a handle is never listed twice.
  if (d) {
    d->hwnd = hwnd;
    return hdc;
  }
  GlDc n = {};
  n.hdc = hdc;
  n.hwnd = hwnd;
  g_dcs.push_back(n);
  return hdc;
}

int plat_wgl_dc_release(HWND hwnd, HDC hdc) {
  for (size_t i = 0; i < g_dcs.size(); ++i)
    if (g_dcs[i].hdc == hdc) {
      g_dcs.erase(g_dcs.begin() + (long)i);
      break;
    }
  return ReleaseDC(hwnd, hdc);
}

int plat_wgl_attributes_prepare(int depth_bits, int stencil_bits, int double_buffer) {
  if (!video_ready()) return 0;
  attributes_set(depth_bits, stencil_bits, double_buffer);
  return 1;
}

int ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR *pfd) {
  if (!dc_find(hdc) || !pfd) return 0;
  if (!(pfd->dwFlags & PFD_SUPPORT_OPENGL) || pfd->iPixelType != PFD_TYPE_RGBA) return 0;
  return 1;
}

BOOL SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR *pfd) {
  GlDc *d = dc_find(hdc);
  if (!d || format != 1) return FALSE;
  d->format = format;
  // A null descriptor still selects the format but leaves the earlier request in place.
  if (pfd) d->asked = *pfd;
  // Only windows made from now on take these; the window that exists keeps
  // the visual it was made with, which its context then uses.
  if (SDL_WasInit(SDL_INIT_VIDEO) && pfd)
    attributes_set(pfd->cDepthBits, pfd->cStencilBits, (pfd->dwFlags & PFD_DOUBLEBUFFER) ? 1 : 0);
  return TRUE;
}

int DescribePixelFormat(HDC hdc, int format, UINT size, PIXELFORMATDESCRIPTOR *pfd) {
  GlDc *d = dc_find(hdc);
  if (!d || format != 1) return 0;
  if (!pfd || size < sizeof(PIXELFORMATDESCRIPTOR)) return 1;
  PIXELFORMATDESCRIPTOR out = {};
  out.nSize = sizeof(PIXELFORMATDESCRIPTOR);
  out.nVersion = 1;
  out.iPixelType = PFD_TYPE_RGBA;
  out.iLayerType = PFD_MAIN_PLANE;
  // SDL's attribute queries describe the current context, so they are used only when that context
  // belongs to this window and SDL agrees that it is current.
  bool live = g_current && g_current->hwnd == d->hwnd && SDL_GL_GetCurrentContext() == g_current->gl;
  int r = 8, g = 8, b = 8, a = 0;
  int depth = d->asked.cDepthBits > 24 ? 24 : d->asked.cDepthBits;
  int stencil = d->asked.cStencilBits;
  int doubled = (d->asked.dwFlags & PFD_DOUBLEBUFFER) ? 1 : 0;
  if (live) {
    r = attribute(SDL_GL_RED_SIZE, r);
    g = attribute(SDL_GL_GREEN_SIZE, g);
    b = attribute(SDL_GL_BLUE_SIZE, b);
    a = attribute(SDL_GL_ALPHA_SIZE, a);
    depth = attribute(SDL_GL_DEPTH_SIZE, depth);
    stencil = attribute(SDL_GL_STENCIL_SIZE, stencil);
    doubled = attribute(SDL_GL_DOUBLEBUFFER, doubled);
  }
  out.dwFlags = PFD_SUPPORT_OPENGL | PFD_DRAW_TO_WINDOW | (doubled ? PFD_DOUBLEBUFFER : 0u);
  out.cRedBits = (BYTE)r;
  out.cGreenBits = (BYTE)g;
  out.cBlueBits = (BYTE)b;
  out.cAlphaBits = (BYTE)a;
  // Blue takes the lowest bits: with 8 bits each, the shifts are blue 0, green 8 and red 16. Alpha
  // would start at 24, and cColorBits counts 24 without it.
  out.cBlueShift = 0;
  out.cGreenShift = (BYTE)b;
  out.cRedShift = (BYTE)(b + g);
  out.cAlphaShift = (BYTE)(a ? r + g + b : 0);
  out.cColorBits = (BYTE)(r + g + b);
  out.cDepthBits = (BYTE)depth;
  out.cStencilBits = (BYTE)stencil;
  *pfd = out;
  return 1;
}

HGLRC wglCreateContext(HDC hdc) {
  GlDc *d = dc_find(hdc);
  if (!d || d->format == 0) return nullptr;
  SDL_Window *w = dc_window(d);
  if (!w) return nullptr;
  // SDL makes a new context current at once; the caller's current one stays
  // current, as WGL leaves it.
  SDL_Window *was_window = SDL_GL_GetCurrentWindow();
  SDL_GLContext was = SDL_GL_GetCurrentContext();
  SDL_GLContext gl = SDL_GL_CreateContext(w);
  if (!gl) return nullptr;
  // If nothing was current before, the new context is released again, so the caller has to call
  // wglMakeCurrent before drawing.
  if (was)
    SDL_GL_MakeCurrent(was_window, was);
  else
    SDL_GL_MakeCurrent(w, nullptr);
  HGLRC c = new HGLRC__{gl, d->hwnd};
  g_contexts.push_back(c);
  return c;
}

BOOL wglMakeCurrent(HDC hdc, HGLRC context) {
  // Releasing ignores hdc, so it works even with a device context that is unknown.
  if (!context) {
    if (g_current && SDL_WasInit(SDL_INIT_VIDEO)) SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
    g_current = nullptr;
    return TRUE;
  }
  if (!context_known(context)) return FALSE;
  GlDc *d = dc_find(hdc);
  SDL_Window *w = dc_window(d);
  // The window test must come first: an unknown hdc leaves d null, and w is then null too.
  if (!w || d->hwnd != context->hwnd) return FALSE;
  // g_current changes only after SDL succeeds, so a failed switch keeps the previous context on
  // record.
  if (SDL_GL_MakeCurrent(w, context->gl) != 0) return FALSE;
  g_current = context;
  return TRUE;
}

BOOL wglDeleteContext(HGLRC context) {
  for (size_t i = 0; i < g_contexts.size(); ++i) {
    if (g_contexts[i] != context) continue;
    // The context is released before it is freed, so g_current never points to a deleted one.
    if (g_current == context) {
      SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
      g_current = nullptr;
    }
    SDL_GL_DeleteContext(context->gl);
    delete context;
    g_contexts.erase(g_contexts.begin() + (long)i);
    return TRUE;
  }
  return FALSE;
}

HGLRC wglGetCurrentContext(void) { return g_current; }

FARPROC wglGetProcAddress(LPCSTR name) {
  // Without a current context every name gives null, so entry points are looked up after
  // wglMakeCurrent.
  if (!name || !g_current || !SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
  return (FARPROC)SDL_GL_GetProcAddress(name);
}

BOOL SwapBuffers(HDC hdc) {
  GlDc *d = dc_find(hdc);
  SDL_Window *w = dc_window(d);
  if (!w || !g_current || g_current->hwnd != d->hwnd) return FALSE;
  SDL_GL_SwapWindow(w);
  return TRUE;
}

// Both loops end because each call erases the entry it is given. Contexts go before the device
// contexts.
void plat_wgl_reset(void) {
  while (!g_contexts.empty()) wglDeleteContext(g_contexts.back());
  g_current = nullptr;
  while (!g_dcs.empty()) plat_wgl_dc_release(g_dcs.back().hwnd, g_dcs.back().hdc);
}
