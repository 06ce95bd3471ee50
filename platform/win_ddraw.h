// DirectDraw as the display module's own presentation path uses it: the
// object and its mode listing, a primary surface with a back buffer (flipping
// in full screen, a clipped primary with a system-memory back surface
// windowed), 8-bit palettes and a clipper.
//
// Surfaces are plain memory of this layer; the primary surface of a window
// shows on that window's SDL window (its window surface) when SDL's video
// runs, so what the engine blits can be seen and captured. Without a display
// the surfaces are memory only and everything else works the same. The mode
// listing is the one of win_display.h (with its 16-bit variants), so both
// listings agree.
//
// The interfaces are abstract classes with the methods the engine calls, so
// the engine's code reads `surface->Lock(...)`. Every object starts with one
// reference; Release frees it at zero.
#pragma once

#include "win_types.h"

typedef struct tagPALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY;
#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04

typedef struct DDSCAPS {
  DWORD dwCaps;
} DDSCAPS;

typedef struct DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
} DDPIXELFORMAT;
#define DDPF_PALETTEINDEXED8 0x00000020u
#define DDPF_RGB 0x00000040u

typedef struct DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
} DDCOLORKEY;

// dwSize must be sizeof(DDSURFACEDESC).
typedef struct DDSURFACEDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  LONG lPitch;
  DWORD dwBackBufferCount;
  DWORD dwRefreshRate;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  LPVOID lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS ddsCaps;
} DDSURFACEDESC;

#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_BACKBUFFERCOUNT 0x00000020u
#define DDSD_REFRESHRATE 0x00040000u
#define DDSD_PIXELFORMAT 0x00001000u
#define DDSD_LPSURFACE 0x00000800u

// dwSize must be sizeof(DDCAPS).
typedef struct DDCAPS {
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DDSCAPS ddsCaps;
} DDCAPS;

// dwSize must be sizeof(DDBLTFX).
typedef struct DDBLTFX {
  DWORD dwSize;
  DWORD dwFillColor;
} DDBLTFX;

#define DDSCAPS_BACKBUFFER 0x00000004u
#define DDSCAPS_COMPLEX 0x00000008u
#define DDSCAPS_FLIP 0x00000010u
#define DDSCAPS_FRONTBUFFER 0x00000020u
#define DDSCAPS_OFFSCREENPLAIN 0x00000040u
#define DDSCAPS_PALETTE 0x00000100u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_VIDEOMEMORY 0x00004000u
#define DDSCAPS_MODEX 0x00200000u
#define DDSCAPS_STANDARDVGAMODE 0x00400000u

#define DDSCL_FULLSCREEN 0x00000001u
#define DDSCL_ALLOWREBOOT 0x00000002u
#define DDSCL_NOWINDOWCHANGES 0x00000004u
#define DDSCL_NORMAL 0x00000008u
#define DDSCL_EXCLUSIVE 0x00000010u
#define DDSCL_ALLOWMODEX 0x00000040u

#define DDEDM_REFRESHRATES 0x00000001u
#define DDEDM_STANDARDVGAMODES 0x00000002u
#define DDSDM_STANDARDVGAMODE 0x00000001u

#define DDLOCK_WAIT 0x00000001u
#define DDBLT_COLORFILL 0x00000400u
#define DDBLT_WAIT 0x01000000u
#define DDFLIP_WAIT 0x00000001u

#define DDPCAPS_8BIT 0x00000004u
#define DDPCAPS_ALLOW256 0x00000040u

#define DDENUMRET_CANCEL 0
#define DDENUMRET_OK 1

#define DD_OK ((HRESULT)0)
#define DDERR_GENERIC ((HRESULT)0x80004005)
#define DDERR_INVALIDPARAMS ((HRESULT)0x80070057)
#define DDERR_OUTOFMEMORY ((HRESULT)0x8007000E)
#define DDERR_INVALIDMODE ((HRESULT)0x88760096)
#define DDERR_NOEXCLUSIVEMODE ((HRESULT)0x887600E1)
#define DDERR_NOTLOCKED ((HRESULT)0x887601E6)
#define DDERR_SURFACEBUSY ((HRESULT)0x887601AE)
#define DDERR_SURFACELOST ((HRESULT)0x887601C2)
#define DDERR_WASSTILLDRAWING ((HRESULT)0x8876021C)
#define DDERR_NOTFOUND ((HRESULT)0x887600FF)
#define DDERR_UNSUPPORTED ((HRESULT)0x80004001)

typedef HRESULT(CALLBACK *LPDDENUMMODESCALLBACK)(DDSURFACEDESC *mode, void *context);

// Interface identities for QueryInterface.
extern const GUID IID_IDirectDraw2;
extern const GUID IID_IDirectDrawSurface3;

struct IDirectDrawPalette {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT GetEntries(DWORD flags, DWORD start, DWORD count, PALETTEENTRY *entries) = 0;
  virtual HRESULT SetEntries(DWORD flags, DWORD start, DWORD count, const PALETTEENTRY *entries) = 0;

 protected:
  ~IDirectDrawPalette() = default;
};

struct IDirectDrawClipper {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT SetHWnd(DWORD flags, HWND hwnd) = 0;

 protected:
  ~IDirectDrawClipper() = default;
};

struct IDirectDrawSurface3;

// The first-version surface CreateSurface hands out; the engine asks it for
// IDirectDrawSurface3 and releases it.
struct IDirectDrawSurface {
  virtual HRESULT QueryInterface(REFIID iid, void **out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IDirectDrawSurface() = default;
};

struct IDirectDrawSurface3 {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // The whole surface (rect NULL) or a rectangle of it; the description gets
  // the memory, pitch, size and pixel format.
  virtual HRESULT Lock(RECT *rect, DDSURFACEDESC *desc, DWORD flags, HANDLE event) = 0;
  virtual HRESULT Unlock(void *memory) = 0;
  // Copies (or with DDBLT_COLORFILL fills) a rectangle; NULL rectangles mean
  // the whole surface. Both rectangles are clipped to their surfaces; the
  // source is stretched when the sizes differ. A primary with a clipper
  // takes destination rectangles in screen coordinates.
  virtual HRESULT Blt(RECT *dst_rect, IDirectDrawSurface3 *src, RECT *src_rect, DWORD flags, DDBLTFX *fx) = 0;
  virtual HRESULT Flip(IDirectDrawSurface3 *target, DWORD flags) = 0;
  virtual HRESULT GetAttachedSurface(DDSCAPS *caps, IDirectDrawSurface3 **out) = 0;
  virtual HRESULT GetSurfaceDesc(DDSURFACEDESC *desc) = 0;
  virtual HRESULT SetPalette(IDirectDrawPalette *palette) = 0;
  virtual HRESULT SetClipper(IDirectDrawClipper *clipper) = 0;
  virtual HRESULT IsLost() = 0;
  virtual HRESULT Restore() = 0;

 protected:
  ~IDirectDrawSurface3() = default;
};

struct IDirectDraw2 {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) = 0;
  virtual HRESULT GetCaps(DDCAPS *driver_caps, DDCAPS *emulation_caps) = 0;
  virtual HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC *filter, void *context,
                                   LPDDENUMMODESCALLBACK callback) = 0;
  virtual HRESULT GetDisplayMode(DDSURFACEDESC *desc) = 0;
  virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD refresh, DWORD flags) = 0;
  virtual HRESULT RestoreDisplayMode() = 0;
  virtual HRESULT CreateSurface(DDSURFACEDESC *desc, IDirectDrawSurface **out, void *outer) = 0;
  virtual HRESULT CreatePalette(DWORD flags, PALETTEENTRY *entries, IDirectDrawPalette **out, void *outer) = 0;
  virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper **out, void *outer) = 0;
  virtual HRESULT FlipToGDISurface() = 0;

 protected:
  ~IDirectDraw2() = default;
};

struct IDirectDraw {
  virtual HRESULT QueryInterface(REFIID iid, void **out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IDirectDraw() = default;
};

HRESULT WINAPI DirectDrawCreate(GUID *device, IDirectDraw **out, void *outer);
HRESULT WINAPI DirectDrawCreateClipper(DWORD flags, IDirectDrawClipper **out, void *outer);

// Tests: make the next calls of a kind fail, to reach the engine's error paths.
typedef enum PLAT_DDRAW_FAULT {
  PLAT_DDRAW_FAULT_NONE = 0,
  PLAT_DDRAW_FAULT_CREATE,            // DirectDrawCreate
  PLAT_DDRAW_FAULT_QUERY,             // IDirectDraw::QueryInterface
  PLAT_DDRAW_FAULT_COOPERATIVE,       // SetCooperativeLevel
  PLAT_DDRAW_FAULT_CAPS,              // GetCaps
  PLAT_DDRAW_FAULT_ENUM,              // EnumDisplayModes
  PLAT_DDRAW_FAULT_DISPLAY_MODE,      // GetDisplayMode
  PLAT_DDRAW_FAULT_SET_MODE,          // SetDisplayMode
  PLAT_DDRAW_FAULT_SURFACE,           // CreateSurface
  PLAT_DDRAW_FAULT_LOCK,              // Lock answers DDERR_GENERIC
  PLAT_DDRAW_FAULT_LOST,              // Lock, Blt and Flip answer DDERR_SURFACELOST
  PLAT_DDRAW_FAULT_STILL_DRAWING,     // Lock, Blt and Flip answer DDERR_WASSTILLDRAWING
  PLAT_DDRAW_FAULT_RESTORE,           // Restore fails
} PLAT_DDRAW_FAULT;
// The fault hits the next `count` calls of its kind (-1: every call until cleared).
void plat_ddraw_fault_set(PLAT_DDRAW_FAULT fault, int count);
// Number of DirectDraw objects, surfaces, palettes and clippers alive (tests).
int plat_ddraw_live_objects(void);
