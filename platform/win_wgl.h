// WGL as the OpenGL back end uses it: the pixel format of a window's device
// context, the rendering context, extension entry points and the buffer swap,
// over SDL's GL context on the window's SDL window.
//
// A window's visual is fixed when its SDL window is made, so the GL attributes
// (an RGB visual without alpha, double buffered, depth and stencil as close as
// SDL gets to what is asked) must be set before the window exists:
// plat_wgl_attributes_prepare does that; SetPixelFormat sets them again for
// windows made later. On a window that is a model only (no display) the
// pixel format calls still answer, wglCreateContext gives NULL, and the swap
// and make-current calls are harmless no-ops.
#pragma once

#include "win_gdi.h"
#include "win_types.h"

typedef struct HGLRC__ *HGLRC;

#define PFD_DOUBLEBUFFER 0x00000001u
#define PFD_STEREO 0x00000002u
#define PFD_DRAW_TO_WINDOW 0x00000004u
#define PFD_DRAW_TO_BITMAP 0x00000008u
#define PFD_SUPPORT_GDI 0x00000010u
#define PFD_SUPPORT_OPENGL 0x00000020u
#define PFD_TYPE_RGBA 0
#define PFD_TYPE_COLORINDEX 1
#define PFD_MAIN_PLANE 0

// 40 bytes, field by field.
typedef struct tagPIXELFORMATDESCRIPTOR {
  WORD nSize;
  WORD nVersion;
  DWORD dwFlags;
  BYTE iPixelType;
  BYTE cColorBits;
  BYTE cRedBits;
  BYTE cRedShift;
  BYTE cGreenBits;
  BYTE cGreenShift;
  BYTE cBlueBits;
  BYTE cBlueShift;
  BYTE cAlphaBits;
  BYTE cAlphaShift;
  BYTE cAccumBits;
  BYTE cAccumRedBits;
  BYTE cAccumGreenBits;
  BYTE cAccumBlueBits;
  BYTE cAccumAlphaBits;
  BYTE cDepthBits;
  BYTE cStencilBits;
  BYTE cAuxBuffers;
  BYTE iLayerType;
  BYTE bReserved;
  DWORD dwLayerMask;
  DWORD dwVisibleMask;
  DWORD dwDamageMask;
} PIXELFORMATDESCRIPTOR;

// The one format offered (index 1) for a device context taken with
// plat_wgl_dc_get; 0 for an unknown context, a NULL descriptor, a descriptor
// without PFD_SUPPORT_OPENGL or one asking for colour-index pixels.
int ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR *pfd);
// Remembers the format for the context and sets SDL's GL attributes from the
// descriptor. FALSE for an unknown context or a format other than 1.
BOOL SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR *pfd);
// Fills the descriptor (when not NULL and `size` holds it) with the format's
// description: the real one of the window's context once it is made; returns
// the number of formats (1), 0 for an unknown context or format.
int DescribePixelFormat(HDC hdc, int format, UINT size, PIXELFORMATDESCRIPTOR *pfd);
// NULL without a pixel format or an SDL window.
HGLRC wglCreateContext(HDC hdc);
// A NULL context releases the current one. FALSE for an unknown context.
BOOL wglMakeCurrent(HDC hdc, HGLRC context);
BOOL wglDeleteContext(HGLRC context);
HGLRC wglGetCurrentContext(void);
FARPROC wglGetProcAddress(LPCSTR name);
// Presents the back buffer of the context's window; FALSE (and nothing done)
// without a current context on that window.
BOOL SwapBuffers(HDC hdc);

// Layer services, not WGL calls.

// A window's device context for GL: GDI's GetDC, remembered with its window
// so that the pixel format, the context and the swap find the SDL window.
HDC plat_wgl_dc_get(HWND hwnd);
// Gives the context back (GDI's ReleaseDC) and forgets it.
int plat_wgl_dc_release(HWND hwnd, HDC hdc);
// Sets SDL's GL attributes for the windows made from now on: 8 bits each of
// red, green and blue, no alpha, depth and stencil at least as asked (the
// depth capped at 24, which every visual of the X server offers), double
// buffered. Starts SDL's video when a display is there and it is not started.
// Returns 1 when the attributes were set.
int plat_wgl_attributes_prepare(int depth_bits, int stencil_bits, int double_buffer);
// Deletes every context and forgets every device context (tests).
void plat_wgl_reset(void);
