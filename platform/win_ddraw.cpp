// DirectDraw over plain memory surfaces. See win_ddraw.h.
//
// A surface is a block of memory with a pitch of its width in bytes rounded up
// to 4. The primary surface has the size and depth of the display mode set
// now; a flipping primary owns its back buffers and a flip exchanges their
// memory. When the window the primary belongs to has an SDL window, what
// reaches the primary (a flip, a blit, an unlock) is copied onto that
// window's surface, converted by SDL (8-bit surfaces through their palette).
// Nothing else depends on it, so everything runs the same without a display.
#include "win_ddraw.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "win_display.h"
#include "win_window.h"

const GUID IID_IDirectDraw2 = {0xB3A6F3E0u, 0x2B43u, 0x11CFu, {0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
const GUID IID_IDirectDrawSurface3 = {0xDA044E00u, 0x69B2u, 0x11D0u,
                                      {0xA1, 0xD5, 0x00, 0xAA, 0x00, 0xB8, 0xDF, 0xBB}};

namespace {

// Bounds the sides of offscreen surfaces. At 32 bits the largest one has a pitch of 16384 * 4 =
// 65536 bytes and 65536 * 16384 = 2^30 bytes in all, so the pitch fits a LONG and the byte count a
// size_t.
const int kMaxSide = 16384;

int g_live = 0;
// One counter per fault kind, indexed by the enum value: 0 lets calls through, a positive number
// is how many more will fail, and -1 fails them until it is changed.
int g_fault_count[PLAT_DDRAW_FAULT_RESTORE + 1];

// Uses up one failure each time it answers true: a counter of 2 gives true, true, false. A
// negative counter is not decremented, so it keeps failing.
bool fault_hit(PLAT_DDRAW_FAULT f) {
  int &c = g_fault_count[f];
  if (c == 0) return false;
  if (c > 0) --c;
  return true;
}

bool guid_equal(const GUID &a, const GUID &b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && memcmp(a.data4, b.data4, 8) == 0;
}

struct Format {
  int bpp;
  DWORD r, g, b;
};

Format format_of_mode(const PLAT_DISPLAY_MODE &m) {
  // The masks stay zero at 8 bits, where a pixel is a palette index and has no colour fields.
  Format f = {m.bpp, 0, 0, 0};
  if (m.bpp == 16) {
    // Each missing mask falls back on its own to the 5-6-5 layout: red in the top 5 bits, green in
    // the middle 6, blue in the low 5.
    f.r = m.red_mask ? m.red_mask : 0xF800u;
    f.g = m.green_mask ? m.green_mask : 0x07E0u;
    f.b = m.blue_mask ? m.blue_mask : 0x001Fu;
  } else if (m.bpp == 24 || m.bpp == 32) {
    f.r = 0xFF0000u;
    f.g = 0x00FF00u;
    f.b = 0x0000FFu;
  }
  return f;
}

void format_to_desc(const Format &f, DDPIXELFORMAT *pf) {
  memset(pf, 0, sizeof *pf);
  pf->dwSize = sizeof *pf;
  pf->dwFlags = f.bpp == 8 ? (DDPF_RGB | DDPF_PALETTEINDEXED8) : DDPF_RGB;
  pf->dwRGBBitCount = (DWORD)f.bpp;
  pf->dwRBitMask = f.r;
  pf->dwGBitMask = f.g;
  pf->dwBBitMask = f.b;
}

// The rectangle in common; empty (right <= left) when none.
RECT rect_intersect(const RECT &a, const RECT &b) {
  // Nothing is clamped: {0,0,10,10} and {20,0,30,10} give left 20 and right 10. Such an inverted
  // result stays empty through further intersections, so they can be chained and tested once with
  // rect_empty.
  RECT r;
  r.left = a.left > b.left ? a.left : b.left;
  r.top = a.top > b.top ? a.top : b.top;
  r.right = a.right < b.right ? a.right : b.right;
  r.bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  return r;
}

bool rect_empty(const RECT &r) { return r.right <= r.left || r.bottom <= r.top; }

struct DDraw2;
struct Surface3;

// The creator owns the first reference and each surface using the palette adds one, so the caller
// may release its own right after SetPalette.
struct Palette final : IDirectDrawPalette {
  ULONG refs = 1;
  DWORD caps = 0;
  PALETTEENTRY entries[256] = {};

  Palette() { ++g_live; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override;
  HRESULT GetEntries(DWORD flags, DWORD start, DWORD count, PALETTEENTRY *out) override;
  HRESULT SetEntries(DWORD flags, DWORD start, DWORD count, const PALETTEENTRY *in) override;
};

struct Clipper final : IDirectDrawClipper {
  ULONG refs = 1;
  HWND hwnd = nullptr;

  Clipper() { ++g_live; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    if (--refs) return refs;
    --g_live;
    delete this;
    return 0;
  }
  HRESULT SetHWnd(DWORD, HWND h) override {
    // Null is accepted and detaches the window; Blt and show() then treat the surface as if it had
    // no clipper.
    if (h && !IsWindow(h)) return DDERR_INVALIDPARAMS;
    hwnd = h;
    return DD_OK;
  }
};

// Every surface alive, so a palette change reaches the primaries using it.
std::vector<Surface3 *> g_surfaces;

struct Surface3 final : IDirectDrawSurface3 {
  ULONG refs = 1;
  // Keeps the DDraw2 alive while a surface of it exists, which also delays the return to the
  // desktop mode in DDraw2::Release.
  DDraw2 *owner = nullptr;  // holds a reference
  DWORD caps = 0;
  int width = 0, height = 0;
  LONG pitch = 0;
  Format format = {0, 0, 0, 0};
  // Allocated by surface_new and freed by the destructor. Flips exchange these pointers within a
  // chain, so a surface may free a block that was made for another one, but a block has exactly
  // one holder at a time.
  BYTE *memory = nullptr;
  // Only compared with memory, never read through or freed: after a flip the block belongs to one
  // of the back buffers.
  BYTE *gdi_memory = nullptr;  // a flipping primary's first front memory
  // Set by Lock and cleared by Unlock; meanwhile a second Lock, a Blt from or to the surface and a
  // flip of its chain answer DDERR_SURFACEBUSY.
  bool locked = false;
  // Set when the display mode changes and cleared by Restore. The memory itself stays allocated.
  bool lost = false;
  Palette *palette = nullptr;
  Clipper *clipper = nullptr;
  // A flipping primary: its back buffers, each holding one reference; a back
  // buffer points to its primary without one.
  std::vector<Surface3 *> chain;
  Surface3 *front = nullptr;

  Surface3() {
    ++g_live;
    g_surfaces.push_back(this);
  }
  ~Surface3();
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    if (--refs) return refs;
    delete this;
    return 0;
  }
  HRESULT Lock(RECT *rect, DDSURFACEDESC *desc, DWORD flags, HANDLE event) override;
  HRESULT Unlock(void *mem) override;
  HRESULT Blt(RECT *dst_rect, IDirectDrawSurface3 *src, RECT *src_rect, DWORD flags, DDBLTFX *fx) override;
  HRESULT Flip(IDirectDrawSurface3 *target, DWORD flags) override;
  HRESULT GetAttachedSurface(DDSCAPS *c, IDirectDrawSurface3 **out) override;
  HRESULT GetSurfaceDesc(DDSURFACEDESC *desc) override;
  HRESULT SetPalette(IDirectDrawPalette *p) override;
  HRESULT SetClipper(IDirectDrawClipper *c) override;
  HRESULT IsLost() override { return lost ? DDERR_SURFACELOST : DD_OK; }
  HRESULT Restore() override;

  bool primary() const { return (caps & DDSCAPS_PRIMARYSURFACE) != 0; }
  // Whole bytes per pixel: CreateSurface lets through only depths of 8, 16, 24 and 32 bits.
  int bytes() const { return format.bpp / 8; }
  void describe(DDSURFACEDESC *desc) const;
  void rotate();
  void show();
};

// The first-version surface CreateSurface hands out: it only leads to the
// third-version one.
struct Surface1 final : IDirectDrawSurface {
  ULONG refs = 1;
  // Takes over the single reference a new Surface3 starts with and gives it back on release. After
  // QueryInterface and the release of this object, the caller's reference is the only one left on
  // an otherwise unshared surface.
  Surface3 *surface;

  explicit Surface1(Surface3 *s) : surface(s) { ++g_live; }
  HRESULT QueryInterface(REFIID iid, void **out) override {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!guid_equal(iid, IID_IDirectDrawSurface3)) return DDERR_UNSUPPORTED;
    surface->AddRef();
    *out = static_cast<IDirectDrawSurface3 *>(surface);
    return DD_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    if (--refs) return refs;
    surface->Release();
    --g_live;
    delete this;
    return 0;
  }
};

struct DDraw2 final : IDirectDraw2 {
  ULONG refs = 1;
  HWND hwnd = nullptr;
  DWORD level = 0;
  bool mode_set = false;  // this object changed the display mode

  DDraw2() { ++g_live; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    if (--refs) return refs;
    // Surfaces hold references to this object, so when this runs none of them is left and there is
    // nothing to mark as lost.
    if (mode_set) plat_display_mode_select(plat_display_mode_desktop());
    --g_live;
    delete this;
    return 0;
  }
  HRESULT SetCooperativeLevel(HWND h, DWORD flags) override;
  HRESULT GetCaps(DDCAPS *driver, DDCAPS *emulation) override;
  HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC *filter, void *context,
                           LPDDENUMMODESCALLBACK callback) override;
  HRESULT GetDisplayMode(DDSURFACEDESC *desc) override;
  HRESULT SetDisplayMode(DWORD w, DWORD h, DWORD bpp, DWORD refresh, DWORD flags) override;
  HRESULT RestoreDisplayMode() override;
  HRESULT CreateSurface(DDSURFACEDESC *desc, IDirectDrawSurface **out, void *outer) override;
  HRESULT CreatePalette(DWORD flags, PALETTEENTRY *entries, IDirectDrawPalette **out, void *outer) override;
  HRESULT CreateClipper(DWORD flags, IDirectDrawClipper **out, void *outer) override;
  HRESULT FlipToGDISurface() override;

  void surfaces_lose();
};

struct DDraw1 final : IDirectDraw {
  ULONG refs = 1;

  DDraw1() { ++g_live; }
  HRESULT QueryInterface(REFIID iid, void **out) override {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (fault_hit(PLAT_DDRAW_FAULT_QUERY)) return DDERR_GENERIC;
    if (!guid_equal(iid, IID_IDirectDraw2)) return DDERR_UNSUPPORTED;
    // Each successful query makes a separate object with its own window, level and reference
    // count. It doesn't refer back to the DDraw1, which can be released at once.
    DDraw2 *d = new DDraw2;
    *out = static_cast<IDirectDraw2 *>(d);
    return DD_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    if (--refs) return refs;
    --g_live;
    delete this;
    return 0;
  }
};

// ---- Palette -------------------------------------------------------------------

ULONG Palette::Release() {
  if (--refs) return refs;
  // A surface holds a reference, so none uses this palette any more.
  --g_live;
  delete this;
  return 0;
}

HRESULT Palette::GetEntries(DWORD, DWORD start, DWORD count, PALETTEENTRY *out) {
  // start is tested first so that 256 - start can't wrap below zero. Start 250 allows a count of 6
  // but not 7; start 256 with count 0 passes and copies nothing.
  if (!out || start > 256 || count > 256 - start) return DDERR_INVALIDPARAMS;
  memcpy(out, entries + start, count * sizeof(PALETTEENTRY));
  return DD_OK;
}

HRESULT Palette::SetEntries(DWORD, DWORD start, DWORD count, const PALETTEENTRY *in) {
  if (!in || start > 256 || count > 256 - start) return DDERR_INVALIDPARAMS;
  // The entries change in place. The window's surface holds converted colours, not indices, so the
  // primaries have to be converted again below for the change to be seen.
  memcpy(entries + start, in, count * sizeof(PALETTEENTRY));
  // An 8-bit screen changes its colours at once.
  for (Surface3 *s : g_surfaces)
    if (s->palette == this && s->primary()) s->show();
  return DD_OK;
}

// ---- Surfaces ------------------------------------------------------------------

Surface3::~Surface3() {
  // A caller may still hold a back buffer it got from GetAttachedSurface. That buffer outlives the
  // primary with its own memory, so its link to the primary is cut before the chain's reference is
  // dropped.
  for (Surface3 *b : chain) {
    b->front = nullptr;
    b->Release();
  }
  if (palette) palette->Release();
  if (clipper) clipper->Release();
  free(memory);
  // The surface must leave the list before it is gone, since palette changes, mode changes and
  // FlipToGDISurface walk the list and use every pointer in it.
  for (size_t i = 0; i < g_surfaces.size(); ++i)
    if (g_surfaces[i] == this) {
      g_surfaces.erase(g_surfaces.begin() + (long)i);
      break;
    }
  --g_live;
  // Comes last because it may free the DDraw2 and, through that, switch the display mode back.
  if (owner) owner->Release();
}

void Surface3::describe(DDSURFACEDESC *desc) const {
  // Clears the caller's whole structure, so Lock and GetSurfaceDesc check its dwSize first. The
  // memory pointer stays null and unflagged here; only Lock fills it in.
  memset(desc, 0, sizeof *desc);
  desc->dwSize = sizeof *desc;
  desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwWidth = (DWORD)width;
  desc->dwHeight = (DWORD)height;
  desc->lPitch = pitch;
  if (!chain.empty()) {
    desc->dwFlags |= DDSD_BACKBUFFERCOUNT;
    desc->dwBackBufferCount = (DWORD)chain.size();
  }
  format_to_desc(format, &desc->ddpfPixelFormat);
  desc->ddsCaps.dwCaps = caps;
}

HRESULT Surface3::Lock(RECT *rect, DDSURFACEDESC *desc, DWORD, HANDLE) {
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
  // The fault is asked first, so it counts this call even when the surface is already lost. Blt
  // and Flip do the same.
  if (fault_hit(PLAT_DDRAW_FAULT_LOST) || lost) return DDERR_SURFACELOST;
  if (fault_hit(PLAT_DDRAW_FAULT_STILL_DRAWING)) return DDERR_WASSTILLDRAWING;
  if (fault_hit(PLAT_DDRAW_FAULT_LOCK)) return DDERR_GENERIC;
  // One lock covers the whole surface: a second is refused even for a rectangle that doesn't touch
  // the first.
  if (locked) return DDERR_SURFACEBUSY;
  RECT r = {0, 0, width, height};
  if (rect) {
    // A rectangle reaching outside is refused, not clipped as in Blt. An empty one inside the
    // surface is accepted.
    if (rect->left < 0 || rect->top < 0 || rect->right > width || rect->bottom > height ||
        rect->right < rect->left || rect->bottom < rect->top)
      return DDERR_INVALIDPARAMS;
    r = *rect;
  }
  describe(desc);
  desc->dwFlags |= DDSD_LPSURFACE;
  // On a 16-bit surface 101 pixels wide the pitch is 204 (202 rounded up); a rectangle at left 3,
  // top 2 starts at 2 * 204 + 3 * 2 = byte 414. lPitch remains that of the whole surface, so the
  // caller must step rows by it and not by the rectangle's width.
  desc->lpSurface = memory + (size_t)r.top * (size_t)pitch + (size_t)r.left * (size_t)bytes();
  locked = true;
  return DD_OK;
}

HRESULT Surface3::Unlock(void *) {
  // The pointer passed in is ignored; the flag alone tells whether there is a lock to end.
  if (!locked) return DDERR_NOTLOCKED;
  locked = false;
  // Writes through the locked pointer go unnoticed by this layer, so this is the moment they reach
  // the window.
  if (primary()) show();
  return DD_OK;
}

HRESULT Surface3::GetSurfaceDesc(DDSURFACEDESC *desc) {
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
  describe(desc);
  return DD_OK;
}

HRESULT Surface3::Blt(RECT *dst_rect, IDirectDrawSurface3 *src_iface, RECT *src_rect, DWORD flags,
                      DDBLTFX *fx) {
  if (fault_hit(PLAT_DDRAW_FAULT_LOST) || lost) return DDERR_SURFACELOST;
  if (fault_hit(PLAT_DDRAW_FAULT_STILL_DRAWING)) return DDERR_WASSTILLDRAWING;
  // The cast has no check: the source must be a surface made by this layer.
  Surface3 *src = static_cast<Surface3 *>(src_iface);
  if (locked || (src && src->locked)) return DDERR_SURFACEBUSY;
  if (src && src->lost) return DDERR_SURFACELOST;

  // Where writing may go: the surface, and for a primary with a clipper on a
  // window, that window's client area on the screen.
  RECT limit = {0, 0, width, height};
  // A clipper on any other surface has no effect here. If either window call fails, the limit
  // remains the whole surface.
  if (clipper && clipper->hwnd && primary()) {
    RECT c;
    POINT p = {0, 0};
    if (GetClientRect(clipper->hwnd, &c) && ClientToScreen(clipper->hwnd, &p)) {
      // The client size is moved to its place on the screen: 640x480 at (300,200) gives
      // {300,200,940,680}, which on an 800x600 primary leaves {300,200,800,600} to write in.
      RECT cs = {p.x, p.y, p.x + c.right, p.y + c.bottom};
      limit = rect_intersect(limit, cs);
    }
  }
  RECT d = dst_rect ? *dst_rect : RECT{0, 0, width, height};
  if (d.right < d.left || d.bottom < d.top) return DDERR_INVALIDPARAMS;
  // d stays unclipped because the scaling below measures from it; only the loops run over dc. With
  // d.left at -20 and equal sizes, the first visible column, 0, takes source column s.left + 20,
  // so clipping cuts the picture without shifting it.
  RECT dc = rect_intersect(d, limit);

  if (flags & DDBLT_COLORFILL) {
    // The fill value comes from fx. A source passed along with a fill matters only for the lock
    // and loss tests above.
    if (!fx || fx->dwSize != sizeof(DDBLTFX)) return DDERR_INVALIDPARAMS;
    if (!rect_empty(dc)) {
      int n = bytes();
      for (LONG y = dc.top; y < dc.bottom; ++y) {
        BYTE *row = memory + (size_t)y * (size_t)pitch + (size_t)dc.left * (size_t)n;
        // The fill value is already in the surface's pixel format and is written lowest byte
        // first: 0x1234 at 16 bits stores 0x34, then 0x12. Bytes above the pixel size are dropped.
        for (LONG x = dc.left; x < dc.right; ++x, row += n)
          for (int k = 0; k < n; ++k) row[k] = (BYTE)(fx->dwFillColor >> (8 * k));
      }
    }
    if (primary()) show();
    return DD_OK;
  }

  if (!src) return DDERR_INVALIDPARAMS;
  // Pixels are copied byte for byte without conversion, so the depths must be equal.
  if (src->format.bpp != format.bpp) return DDERR_UNSUPPORTED;
  RECT s = src_rect ? *src_rect : RECT{0, 0, src->width, src->height};
  if (s.right < s.left || s.bottom < s.top) return DDERR_INVALIDPARAMS;
  // Sizes in 64 bits and their products in 128: rectangles may span the
  // whole coordinate range.
  int64_t dw = (int64_t)d.right - d.left, dh = (int64_t)d.bottom - d.top;
  int64_t sw = (int64_t)s.right - s.left, sh = (int64_t)s.bottom - s.top;
  // dw and dh are divisors below and must not be zero. Having nothing to copy counts as success,
  // and the window isn't updated.
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0 || rect_empty(dc)) return DD_OK;

  // A copy of the source when it is this surface, so overlapping areas read
  // what was there before.
  const BYTE *sm = src->memory;
  BYTE *copy = nullptr;
  if (src == this) {
    // The whole surface is copied, not only the source rectangle, so the same pitch and offsets
    // work on the copy.
    size_t size = (size_t)pitch * (size_t)height;
    copy = (BYTE *)malloc(size);
    if (!copy) return DDERR_OUTOFMEMORY;
    memcpy(copy, memory, size);
    sm = copy;
  }
  // Each destination pixel takes the source pixel at the same relative place
  // of the source rectangle (stretching when the sizes differ); source places
  // outside the source surface give nothing.
  int n = bytes();
  for (LONG y = dc.top; y < dc.bottom; ++y) {
    // With s.top 10, sh 100, d.top 0 and dh 200, row 51 reads 10 + 51 * 100 / 200 = 35, the half
    // being cut off. y lies within d, so the quotient is from 0 to sh - 1 and sy never leaves the
    // source rectangle.
    int64_t sy = s.top + (int64_t)(((__int128)y - d.top) * sh / dh);
    // The source rectangle itself may reach outside its surface. Rows and columns there are
    // skipped, and those destination pixels keep what they had.
    if (sy < 0 || sy >= src->height) continue;
    const BYTE *srow = sm + (size_t)sy * (size_t)src->pitch;
    BYTE *drow = memory + (size_t)y * (size_t)pitch;
    for (LONG x = dc.left; x < dc.right; ++x) {
      int64_t sx = s.left + (int64_t)(((__int128)x - d.left) * sw / dw);
      if (sx < 0 || sx >= src->width) continue;
      memcpy(drow + (size_t)x * (size_t)n, srow + (size_t)sx * (size_t)n, (size_t)n);
    }
  }
  // copy is null unless the surface was its own source, and free accepts null.
  free(copy);
  if (primary()) show();
  return DD_OK;
}

HRESULT Surface3::Flip(IDirectDrawSurface3 *target, DWORD) {
  if (fault_hit(PLAT_DDRAW_FAULT_LOST) || lost) return DDERR_SURFACELOST;
  if (fault_hit(PLAT_DDRAW_FAULT_STILL_DRAWING)) return DDERR_WASSTILLDRAWING;
  // Only the primary of a flipping chain has back buffers here, so a flip asked of a back buffer
  // or an offscreen surface ends at this test.
  if (chain.empty()) return DDERR_UNSUPPORTED;
  if (target) {
    bool found = false;
    for (Surface3 *b : chain) found = found || static_cast<IDirectDrawSurface3 *>(b) == target;
    if (!found) return DDERR_INVALIDPARAMS;
  }
  // Flipping moves memory between surfaces, so no buffer of the chain may be locked: a pointer
  // handed out by Lock would end up in another surface.
  if (locked) return DDERR_SURFACEBUSY;
  for (Surface3 *b : chain)
    if (b->locked) return DDERR_SURFACEBUSY;
  rotate();
  show();
  return DD_OK;
}

// Only the memory pointers move; the objects and their references stay. Blocks A (front), B, C
// become B, C, A. A caller can keep its back buffer pointer across flips, but must lock again to
// get the new address. The chain must not be empty, and callers check the locks first.
void Surface3::rotate() {
  // The front takes the first back buffer's picture; the buffers move up by one.
  BYTE *old_front = memory;
  memory = chain[0]->memory;
  for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->memory = chain[i + 1]->memory;
  chain.back()->memory = old_front;
}

HRESULT Surface3::GetAttachedSurface(DDSCAPS *c, IDirectDrawSurface3 **out) {
  if (!c || !out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  // Only the surface that owns the chain answers; a back buffer has no attached surface of its
  // own.
  if (!(c->dwCaps & DDSCAPS_BACKBUFFER) || chain.empty()) return DDERR_NOTFOUND;
  // The caller gets its own reference and has to release it. It is the first back buffer, the one
  // the next flip brings to the front.
  chain[0]->AddRef();
  *out = chain[0];
  return DD_OK;
}

HRESULT Surface3::SetPalette(IDirectDrawPalette *p) {
  Palette *np = static_cast<Palette *>(p);
  // The new palette is referenced before the old one is released, so setting the same palette
  // again can't free it in between. Null detaches the palette, and an 8-bit primary then shows
  // greys.
  if (np) np->AddRef();
  if (palette) palette->Release();
  palette = np;
  if (primary()) show();
  return DD_OK;
}

HRESULT Surface3::SetClipper(IDirectDrawClipper *c) {
  Clipper *nc = static_cast<Clipper *>(c);
  // Same order as in SetPalette, for the same reason. Nothing is redrawn here: the new clipper
  // takes effect with the next blit or show.
  if (nc) nc->AddRef();
  if (clipper) clipper->Release();
  clipper = nc;
  return DD_OK;
}

HRESULT Surface3::Restore() {
  if (fault_hit(PLAT_DDRAW_FAULT_RESTORE)) return DDERR_GENERIC;
  lost = false;
  // Restoring the primary brings back its whole chain; other surfaces have to be restored one by
  // one. Nothing is reallocated, so size, depth and pixels stay as they were.
  for (Surface3 *b : chain) b->lost = false;
  return DD_OK;
}

// Copies the primary onto its window's SDL window: windowed (a clipper on a
// window) the window's client area of the screen, full screen the whole
// surface stretched to the window.
void Surface3::show() {
  // Each early return here leaves the surface's memory as already written; only the picture in the
  // window is missing.
  if (!owner || !plat_window_video_thread()) return;
  // The clipper's window comes before the one given to SetCooperativeLevel, which serves when no
  // clipper names a window.
  HWND hwnd = clipper && clipper->hwnd ? clipper->hwnd : owner->hwnd;
  bool windowed = clipper && clipper->hwnd;
  SDL_Window *window = hwnd ? (SDL_Window *)plat_window_sdl(hwnd) : nullptr;
  if (!window) return;
  // This surface belongs to the SDL window and must not be freed here, unlike picture below.
  SDL_Surface *target = SDL_GetWindowSurface(window);
  if (!target) return;
  Uint32 sdl_format = SDL_PIXELFORMAT_UNKNOWN;
  switch (format.bpp) {
    case 8: sdl_format = SDL_PIXELFORMAT_INDEX8; break;
    // SDL finds the layout from the masks: 0xF800, 0x07E0 and 0x001F give RGB565. Masks it has no
    // format for give UNKNOWN, and nothing is drawn.
    case 16: sdl_format = SDL_MasksToPixelFormatEnum(16, format.r, format.g, format.b, 0); break;
    case 24: sdl_format = SDL_PIXELFORMAT_BGR24; break;  // blue, green, red in memory
    case 32: sdl_format = SDL_PIXELFORMAT_RGB888; break;
  }
  if (sdl_format == SDL_PIXELFORMAT_UNKNOWN) return;
  // Wraps the surface's memory without copying it, and freeing the wrapper leaves that memory
  // alone. It is made anew each time because a flip changes which block is in front.
  SDL_Surface *picture =
      SDL_CreateRGBSurfaceWithFormatFrom(memory, width, height, format.bpp, pitch, sdl_format);
  if (!picture) return;
  if (format.bpp == 8 && picture->format->palette) {
    SDL_Color colors[256];
    for (int i = 0; i < 256; ++i) {
      // Without a palette the indices show as greys.
      BYTE r = (BYTE)i, g = (BYTE)i, b = (BYTE)i;
      if (palette) {
        r = palette->entries[i].peRed;
        g = palette->entries[i].peGreen;
        b = palette->entries[i].peBlue;
      }
      colors[i] = SDL_Color{r, g, b, 255};
    }
    SDL_SetPaletteColors(picture->format->palette, colors, 0, 256);
  }
  // The pixels must replace what the window showed, not blend with it.
  SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
  if (windowed) {
    POINT p = {0, 0};
    ClientToScreen(hwnd, &p);
    // The primary is laid out in screen coordinates, so the client area is cut out at its screen
    // position: a 640x480 window at (300,200) shows {300,200,640,480}, unscaled. SDL clips the
    // part that lies beyond the primary.
    SDL_Rect from = {(int)p.x, (int)p.y, target->w, target->h};
    SDL_Rect to = {0, 0, target->w, target->h};
    SDL_BlitSurface(picture, &from, target, &to);
  } else {
    SDL_BlitScaled(picture, nullptr, target, nullptr);
  }
  SDL_FreeSurface(picture);
  // The blit only filled the window surface; this call puts it on the screen.
  SDL_UpdateWindowSurface(window);
}

// ---- DirectDraw ----------------------------------------------------------------

HRESULT DDraw2::SetCooperativeLevel(HWND h, DWORD flags) {
  if (fault_hit(PLAT_DDRAW_FAULT_COOPERATIVE)) return DDERR_GENERIC;
  bool exclusive = (flags & DDSCL_EXCLUSIVE) != 0, full = (flags & DDSCL_FULLSCREEN) != 0;
  // Exclusive and full screen are accepted only together; without them DDSCL_NORMAL is required.
  if (exclusive != full) return DDERR_INVALIDPARAMS;
  if (!exclusive && !(flags & DDSCL_NORMAL)) return DDERR_INVALIDPARAMS;
  // The window may be null only at the normal level. An exclusive caller must name an existing
  // one.
  if ((exclusive || h) && !IsWindow(h)) return DDERR_INVALIDPARAMS;
  hwnd = h;
  // Read again by CreateSurface, which makes a flipping primary only at the exclusive level, so
  // this call has to come first.
  level = flags;
  return DD_OK;
}

HRESULT DDraw2::GetCaps(DDCAPS *driver, DDCAPS *emulation) {
  if (!driver && !emulation) return DDERR_INVALIDPARAMS;
  // Both structures are checked before either is written, so a bad size leaves both untouched.
  if ((driver && driver->dwSize != sizeof(DDCAPS)) || (emulation && emulation->dwSize != sizeof(DDCAPS)))
    return DDERR_INVALIDPARAMS;
  if (fault_hit(PLAT_DDRAW_FAULT_CAPS)) return DDERR_GENERIC;
  // Both get the same answer. The 64 MB of memory is a fixed figure and doesn't go down as
  // surfaces are made.
  for (DDCAPS *c : {driver, emulation}) {
    if (!c) continue;
    memset(c, 0, sizeof *c);
    c->dwSize = sizeof *c;
    c->dwVidMemTotal = 64u << 20;
    c->dwVidMemFree = 64u << 20;
    c->ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_BACKBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX |
                        DDSCAPS_OFFSCREENPLAIN | DDSCAPS_PALETTE | DDSCAPS_SYSTEMMEMORY;
  }
  return DD_OK;
}

void mode_to_desc(const PLAT_DISPLAY_MODE &m, bool with_refresh, DDSURFACEDESC *desc) {
  memset(desc, 0, sizeof *desc);
  desc->dwSize = sizeof *desc;
  desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
  desc->dwWidth = (DWORD)m.width;
  desc->dwHeight = (DWORD)m.height;
  // Rows are rounded up to 4 bytes as in surface_new: 1366 pixels at 24 bits take 4098 bytes, so
  // the pitch is 4100.
  desc->lPitch = (LONG)((((DWORD)m.width * (DWORD)(m.bpp / 8)) + 3u) & ~3u);
  // The refresh rate flag is set either way; a rate of 0 means none was asked for.
  desc->dwRefreshRate = with_refresh ? (DWORD)m.refresh : 0;
  format_to_desc(format_of_mode(m), &desc->ddpfPixelFormat);
}

HRESULT DDraw2::EnumDisplayModes(DWORD flags, DDSURFACEDESC *filter, void *context,
                                 LPDDENUMMODESCALLBACK callback) {
  if (!callback) return DDERR_INVALIDPARAMS;
  if (fault_hit(PLAT_DDRAW_FAULT_ENUM)) return DDERR_GENERIC;
  bool rates = (flags & DDEDM_REFRESHRATES) != 0;
  int n = plat_display_mode_count();
  for (int i = 0; i < n; ++i) {
    const PLAT_DISPLAY_MODE *m = plat_display_mode_get(i);
    if (!m) continue;
    // Only fields whose flag is set are compared, so a filter without these flags lets every mode
    // through. Of the pixel format only the depth counts.
    if (filter) {
      if ((filter->dwFlags & DDSD_WIDTH) && filter->dwWidth != (DWORD)m->width) continue;
      if ((filter->dwFlags & DDSD_HEIGHT) && filter->dwHeight != (DWORD)m->height) continue;
      if ((filter->dwFlags & DDSD_PIXELFORMAT) && filter->ddpfPixelFormat.dwRGBBitCount != (DWORD)m->bpp)
        continue;
      if ((filter->dwFlags & DDSD_REFRESHRATE) && filter->dwRefreshRate != (DWORD)m->refresh) continue;
    }
    if (!rates) {
      // Without refresh rates a size and depth is reported once.
      bool earlier = false;
      for (int j = 0; j < i && !earlier; ++j) {
        const PLAT_DISPLAY_MODE *e = plat_display_mode_get(j);
        earlier = e && e->width == m->width && e->height == m->height && e->bpp == m->bpp;
      }
      if (earlier) continue;
    }
    DDSURFACEDESC desc;
    mode_to_desc(*m, rates, &desc);
    // desc lives only for this turn of the loop, so a callback that wants to keep it must copy it.
    // Stopping early still returns DD_OK.
    if (callback(&desc, context) == DDENUMRET_CANCEL) break;
  }
  return DD_OK;
}

HRESULT DDraw2::GetDisplayMode(DDSURFACEDESC *desc) {
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
  if (fault_hit(PLAT_DDRAW_FAULT_DISPLAY_MODE)) return DDERR_GENERIC;
  const PLAT_DISPLAY_MODE *m = plat_display_mode_get(plat_display_mode_current());
  if (!m) return DDERR_GENERIC;
  mode_to_desc(*m, true, desc);
  return DD_OK;
}

void DDraw2::surfaces_lose() {
  // Back buffers and offscreen surfaces are marked too, since they are all in the list. Surfaces
  // of other DDraw2 objects are not.
  for (Surface3 *s : g_surfaces)
    if (s->owner == this) s->lost = true;
}

HRESULT DDraw2::SetDisplayMode(DWORD w, DWORD h, DWORD bpp, DWORD refresh, DWORD) {
  if (fault_hit(PLAT_DDRAW_FAULT_SET_MODE)) return DDERR_GENERIC;
  int n = plat_display_mode_count(), found = -1;
  // The first match in list order wins, and a refresh of 0 accepts any rate.
  for (int i = 0; i < n && found < 0; ++i) {
    const PLAT_DISPLAY_MODE *m = plat_display_mode_get(i);
    if (m && (DWORD)m->width == w && (DWORD)m->height == h && (DWORD)m->bpp == bpp &&
        (refresh == 0 || (DWORD)m->refresh == refresh))
      found = i;
  }
  if (found < 0) return DDERR_INVALIDMODE;
  // Has to be compared before the selection, after which the two would be equal. Setting the mode
  // already in use loses no surface.
  if (found != plat_display_mode_current()) surfaces_lose();
  if (!plat_display_mode_select(found)) return DDERR_GENERIC;
  mode_set = true;
  return DD_OK;
}

HRESULT DDraw2::RestoreDisplayMode() {
  int desktop = plat_display_mode_desktop();
  if (desktop < 0) return DDERR_GENERIC;
  if (desktop != plat_display_mode_current()) surfaces_lose();
  plat_display_mode_select(desktop);
  // Release then has no mode left to undo.
  mode_set = false;
  return DD_OK;
}

Surface3 *surface_new(DDraw2 *owner, int w, int h, const Format &f, DWORD caps) {
  // A width of 5 at 16 bits needs 10 bytes, giving a pitch of 12; with 3 rows that makes 36 bytes.
  LONG pitch = (LONG)((((size_t)w * (size_t)(f.bpp / 8)) + 3u) & ~(size_t)3u);
  // Memory comes first, so a failure leaves no half-made surface or reference behind. It is
  // zeroed: a new surface is black, or index 0 throughout at 8 bits.
  BYTE *mem = (BYTE *)calloc((size_t)pitch * (size_t)h, 1);
  if (!mem) return nullptr;
  Surface3 *s = new Surface3;
  s->owner = owner;
  owner->AddRef();
  s->caps = caps;
  s->width = w;
  s->height = h;
  s->pitch = pitch;
  s->format = f;
  s->memory = mem;
  return s;
}

HRESULT DDraw2::CreateSurface(DDSURFACEDESC *desc, IDirectDrawSurface **out, void *) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC) || !(desc->dwFlags & DDSD_CAPS)) return DDERR_INVALIDPARAMS;
  if (fault_hit(PLAT_DDRAW_FAULT_SURFACE)) return DDERR_GENERIC;
  DWORD caps = desc->ddsCaps.dwCaps;
  Surface3 *s = nullptr;
  if (caps & DDSCAPS_PRIMARYSURFACE) {
    // A primary takes its size from the current mode, so a request naming one is refused.
    if (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
    const PLAT_DISPLAY_MODE *m = plat_display_mode_get(plat_display_mode_current());
    if (!m) return DDERR_GENERIC;
    Format f = format_of_mode(*m);
    if (f.bpp != 8 && f.bpp != 16 && f.bpp != 24 && f.bpp != 32) return DDERR_INVALIDMODE;
    bool flipping = (caps & DDSCAPS_FLIP) != 0;
    DWORD backs = 0;
    if (flipping) {
      if (!(caps & DDSCAPS_COMPLEX) || !(desc->dwFlags & DDSD_BACKBUFFERCOUNT) || desc->dwBackBufferCount < 1 ||
          desc->dwBackBufferCount > 3)
        return DDERR_INVALIDPARAMS;
      if (!(level & DDSCL_EXCLUSIVE)) return DDERR_NOEXCLUSIVEMODE;
      backs = desc->dwBackBufferCount;
    }
    // The capabilities are built here from what was made, not copied from the request.
    DWORD front_caps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY |
                       (flipping ? (DDSCAPS_FRONTBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX) : 0);
    s = surface_new(this, m->width, m->height, f, front_caps);
    if (!s) return DDERR_OUTOFMEMORY;
    for (DWORD i = 0; i < backs; ++i) {
      Surface3 *b = surface_new(this, m->width, m->height, f,
                                DDSCAPS_BACKBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY);
      if (!b) {
        // Also releases the back buffers already in the chain, through the destructor.
        s->Release();
        return DDERR_OUTOFMEMORY;
      }
      b->front = s;
      // The chain takes over the reference the new back buffer starts with.
      s->chain.push_back(b);
    }
    s->gdi_memory = s->memory;
  } else if (caps & DDSCAPS_OFFSCREENPLAIN) {
    if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
    // Checked while still unsigned: a negative size passed by the caller appears as a huge number
    // and fails, and the casts to int below can't overflow.
    if (desc->dwWidth < 1 || desc->dwHeight < 1 || desc->dwWidth > (DWORD)kMaxSide ||
        desc->dwHeight > (DWORD)kMaxSide)
      return DDERR_INVALIDPARAMS;
    Format f;
    if (desc->dwFlags & DDSD_PIXELFORMAT) {
      const DDPIXELFORMAT &pf = desc->ddpfPixelFormat;
      f = Format{(int)pf.dwRGBBitCount, pf.dwRBitMask, pf.dwGBitMask, pf.dwBBitMask};
      if (f.bpp == 8) {
        f.r = f.g = f.b = 0;
      } else if (f.bpp == 16) {
        // One missing mask replaces all three, so the masks never mix two layouts.
        if (!f.r || !f.g || !f.b) f = Format{16, 0xF800u, 0x07E0u, 0x001Fu};
      } else if (f.bpp == 24 || f.bpp == 32) {
        // Masks given by the caller are ignored at these depths; the layout is fixed, as it is for
        // display modes.
        f = Format{f.bpp, 0xFF0000u, 0x00FF00u, 0x0000FFu};
      } else {
        return DDERR_INVALIDPARAMS;
      }
    } else {
      const PLAT_DISPLAY_MODE *m = plat_display_mode_get(plat_display_mode_current());
      if (!m) return DDERR_GENERIC;
      f = format_of_mode(*m);
    }
    // System memory wins when both are asked for. The flag is only reported back: both kinds come
    // from the same allocation.
    DWORD where = (caps & DDSCAPS_SYSTEMMEMORY) ? DDSCAPS_SYSTEMMEMORY : DDSCAPS_VIDEOMEMORY;
    s = surface_new(this, (int)desc->dwWidth, (int)desc->dwHeight, f, DDSCAPS_OFFSCREENPLAIN | where);
    if (!s) return DDERR_OUTOFMEMORY;
  } else {
    return DDERR_INVALIDPARAMS;
  }
  // The wrapper takes over the surface's first reference, so none is added here.
  Surface1 *first = new Surface1(s);
  *out = first;
  return DD_OK;
}

HRESULT DDraw2::CreatePalette(DWORD flags, PALETTEENTRY *entries, IDirectDrawPalette **out, void *) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (!(flags & DDPCAPS_8BIT) || !entries) return DDERR_INVALIDPARAMS;
  Palette *p = new Palette;
  p->caps = flags;
  // Reads all 256 entries whatever the flags say, so the caller's array must be that long. The
  // palette keeps its own copy.
  memcpy(p->entries, entries, sizeof p->entries);
  *out = p;
  return DD_OK;
}

HRESULT DDraw2::CreateClipper(DWORD flags, IDirectDrawClipper **out, void *outer) {
  return DirectDrawCreateClipper(flags, out, outer);
}

HRESULT DDraw2::FlipToGDISurface() {
  // The desktop draws into the memory the front buffer had when it was made:
  // a flipping primary flips on until that memory is in front again.
  for (Surface3 *s : g_surfaces) {
    // Surfaces without back buffers never exchange memory and have nothing to put back.
    if (s->owner != this || s->chain.empty()) continue;
    if (s->lost) return DDERR_SURFACELOST;
    bool busy = s->locked;
    for (Surface3 *b : s->chain) busy = busy || b->locked;
    if (busy) return DDERR_SURFACEBUSY;
    bool flipped = false;
    // With two back buffers three blocks go round, so at most two turns bring back any of them:
    // after one flip the order is B, C, A, then C, A, B, then A, B, C. The chain length is
    // therefore enough as a limit.
    for (size_t i = 0; i < s->chain.size() && s->memory != s->gdi_memory; ++i) {
      s->rotate();
      flipped = true;
    }
    // The turns in between are not shown, only the final picture.
    if (flipped) s->show();
  }
  return DD_OK;
}

}  // namespace

HRESULT WINAPI DirectDrawCreate(GUID *, IDirectDraw **out, void *) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (fault_hit(PLAT_DDRAW_FAULT_CREATE)) return DDERR_GENERIC;
  *out = new DDraw1;
  return DD_OK;
}

HRESULT WINAPI DirectDrawCreateClipper(DWORD, IDirectDrawClipper **out, void *) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = new Clipper;
  return DD_OK;
}

void plat_ddraw_fault_set(PLAT_DDRAW_FAULT fault, int count) {
  // Clears every kind at once; a count of 0 clears just the one named.
  if (fault == PLAT_DDRAW_FAULT_NONE) {
    memset(g_fault_count, 0, sizeof g_fault_count);
    return;
  }
  if (fault < 0 || fault > PLAT_DDRAW_FAULT_RESTORE) return;
  // Any negative count is stored as -1, the value fault_hit never decrements.
  g_fault_count[fault] = count < 0 ? -1 : count;
}

// The first-version surface counts as an object of its own: a new primary with one back buffer
// adds 3 until that wrapper is released, then 2.
int plat_ddraw_live_objects(void) { return g_live; }
