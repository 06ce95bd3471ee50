// The presentation path without a 3D back end: DirectDraw surfaces, the
// hooks that write the virtual screen into them at every surface depth, the
// redraws and the present hooks.
//
// Every blit is clipped to the locked surface, wherever the bitmap is placed
// (its own position, the window's corner on the screen, the full-screen
// rectangle of the settings), and a surface that stays lost or busy is given
// up after a bounded number of tries rather than retried for ever.
#include <cstring>

#include "ks_dsp_internal.h"
#include "win_ddraw.h"
#include "win_menu.h"
#include "win_message.h"
#include "win_timer.h"
#include "win_window.h"

// Carries the virtual screen to the display in two steps: the blit hook writes it into the locked
// back surface, then the present hook flips or copies that surface to the primary. Applying a mode
// tears down the previous objects, creates the device and both surfaces, and picks the hooks from
// the virtual screen's depth and the back surface's real depth. Drawing and presenting share the
// pointers below and check them for null, so they do nothing useful until a mode has been applied.
// A lost primary leads from the present path back into the redraw, because a restored surface has
// its memory again but not its picture.
IDirectDraw *ks_dsp_ddraw = nullptr;
// The device that makes the surfaces, the clipper's target and the palette; while it is null, none
// of those exist.
IDirectDraw2 *ks_dsp_ddraw2 = nullptr;
IDirectDrawSurface3 *ks_dsp_primary_surface = nullptr;
// In full screen this is the back buffer attached to the primary, in a window a separate surface
// in system memory. Both cases hold a reference that the release gives back.
IDirectDrawSurface3 *ks_dsp_back_surface = nullptr;
// Set only while a windowed mode is being applied; once attached, the primary keeps the clipper
// alive and this goes back to null.
IDirectDrawClipper *ks_dsp_clipper = nullptr;
// Made by the first palette set after a mode apply, not by the apply itself; later sets change its
// entries in place.
IDirectDrawPalette *ks_dsp_ddraw_palette = nullptr;

// Tries of a call that answers "still drawing", and restores of a lost
// surface, before the call is given up.
static const i32 KS_DSP_BUSY_TRIES = 1000;
// Counted apart from the busy tries, so one lock makes at most 1 + 1000 + 4 = 1005 Lock calls.
static const i32 KS_DSP_LOST_TRIES = 4;

// Used for windowed modes too, since the apply sets the display mode in both cases. DirectDraw
// requires the exclusive and full-screen flags together.
static const DWORD KS_DSP_COOPERATIVE =
    DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT | DDSCL_NOWINDOWCHANGES | DDSCL_EXCLUSIVE | DDSCL_ALLOWMODEX;

// ---------------------------------------------------------------------------
// Locks and restores

i32 ks_dsp_surface_lock(IDirectDrawSurface3 *surface, DDSURFACEDESC *desc) {
  // Returns 1 with the surface locked, and the caller must then unlock it. On 0 the description is
  // all zeros, so its null pixel pointer makes the put, clear and blit hooks do nothing.
  if (!desc) return 0;
  memset(desc, 0, sizeof(*desc));
  desc->dwSize = sizeof(*desc);
  if (!surface) return 0;
  i32 busy = 0, lost = 0;
  for (;;) {
    HRESULT r = surface->Lock(nullptr, desc, DDLOCK_WAIT, nullptr);
    if (r == DD_OK) return 1;
    // Whatever surface was asked for, it is the primary that gets restored; a back buffer in its
    // flipping chain comes back with it.
    if (r == DDERR_SURFACELOST && lost < KS_DSP_LOST_TRIES) {
      lost++;
      // A primary that cannot be restored now (the display belongs to
      // another program) is not broken: the next activation redraws.
      if (!ks_dsp_primary_surface || ks_dsp_primary_surface->Restore() != DD_OK) {
        memset(desc, 0, sizeof(*desc));
        return 0;
      }
      continue;
    }
    if (r == DDERR_WASSTILLDRAWING && busy < KS_DSP_BUSY_TRIES) {
      busy++;
      continue;
    }
    // Reached by an unexpected error or by used-up tries. The window is asked to close, unlike the
    // quiet return above for a display that is merely taken.
    memset(desc, 0, sizeof(*desc));
    PostMessageA(ks_dsp_hwnd, WM_CLOSE, 0, 0);
    return 0;
  }
}

// Unlocks with the pixel pointer the lock filled in, so the description must reach this call
// unchanged.
HRESULT ks_dsp_surface_unlock(IDirectDrawSurface3 *surface, DDSURFACEDESC *desc) {
  if (!surface) return DDERR_INVALIDPARAMS;
  return surface->Unlock(desc ? desc->lpSurface : nullptr);
}

HRESULT ks_dsp_surfaces_restore(void) {
  if (!ks_dsp_primary_surface) return DDERR_GENERIC;
  // Only a successful restore redraws. The result tells the present loop whether another try makes
  // sense.
  HRESULT r = ks_dsp_primary_surface->Restore();
  if (r == DD_OK) ks_dsp_redraw();
  return r;
}

// ---------------------------------------------------------------------------
// Hooks: put pixel, clear, blit

// Pixel memory of a locked surface of the given depth; NULL when the
// description holds none or another depth.
static u8 *surface_memory(DDSURFACEDESC *surface, u32 bpp) {
  if (!surface || !surface->lpSurface || surface->ddpfPixelFormat.dwRGBBitCount != bpp) return nullptr;
  return (u8 *)surface->lpSurface;
}

// The negative test comes first, because the casts to unsigned would otherwise have to catch it.
// At 16 bits with a pitch of 1280, pixel (3, 2) lies at 2 * 1280 + 3 * 2 = byte 2566. The pitch,
// not the width, steps the rows, as a surface may pad them.
static u8 *pixel_at(DDSURFACEDESC *surface, u32 bpp, i32 x, i32 y) {
  u8 *mem = surface_memory(surface, bpp);
  if (!mem || x < 0 || y < 0 || (u32)x >= surface->dwWidth || (u32)y >= surface->dwHeight) return nullptr;
  return mem + (size_t)y * (size_t)surface->lPitch + (size_t)x * (bpp / 8);
}

void ks_dsp_put_pixel_8(DDSURFACEDESC *surface, i32 x, i32 y, u8 index) {
  u8 *p = pixel_at(surface, 8, x, y);
  if (p) *p = index;
}

void ks_dsp_put_pixel_16(DDSURFACEDESC *surface, i32 x, i32 y, u8 index) {
  u8 *p = pixel_at(surface, 16, x, y);
  if (!p) return;
  u16 v = ks_dsp_color_tables.table16[index];
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}

void ks_dsp_put_pixel_24(DDSURFACEDESC *surface, i32 x, i32 y, u8 index) {
  u8 *p = pixel_at(surface, 24, x, y);
  if (!p) return;
  u32 v = ks_dsp_color_tables.table24[index];
  // Three single bytes, low byte first: a four-byte write would spill into the next pixel, or past
  // the end of the last row.
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
}

void ks_dsp_put_pixel_32(DDSURFACEDESC *surface, i32 x, i32 y, u8 index) {
  u8 *p = pixel_at(surface, 32, x, y);
  if (p) memcpy(p, &ks_dsp_color_tables.table32[index], 4);
}

// The value is a raw byte repeated over the memory, not a palette index: 0x12 on a 16-bit surface
// gives pixels of 0x1212. Pitch times height also covers the padding at the end of each row.
static void clear(DDSURFACEDESC *surface, u32 bpp, u8 value) {
  u8 *mem = surface_memory(surface, bpp);
  if (mem && surface->lPitch > 0) memset(mem, value, (size_t)surface->lPitch * surface->dwHeight);
}

void ks_dsp_clear_8(DDSURFACEDESC *surface, u8 value) { clear(surface, 8, value); }
void ks_dsp_clear_16(DDSURFACEDESC *surface, u8 value) { clear(surface, 16, value); }
void ks_dsp_clear_24(DDSURFACEDESC *surface, u8 value) { clear(surface, 24, value); }
void ks_dsp_clear_32(DDSURFACEDESC *surface, u8 value) { clear(surface, 32, value); }

// The part of a bitmap placed at its x and y that lies on the surface: the
// first source and destination rows and the visible width and height.
typedef struct KS_DSP_BLIT_SPAN {
  const u8 *src;  // first visible source pixel
  u8 *dst;        // where it goes
  i32 src_pitch;
  i32 dst_pitch;
  i32 w;
  i32 h;
} KS_DSP_BLIT_SPAN;

// Returns 0, with the span not filled in, when nothing is visible or the depths do not fit. A
// bitmap 100 wide at x = -10 on a 640-wide surface gives x0 = 0 and x1 = 90, so the copy starts 10
// pixels into the source and is 90 wide.
static i32 blit_span(DDSURFACEDESC *surface, u32 surface_bpp, KS_BITMAP *bmp, i32 src_bytes, KS_DSP_BLIT_SPAN *span) {
  u8 *mem = surface_memory(surface, surface_bpp);
  // A bitmap without pixels, or with the 3D back end's marker in their place.
  if (!mem || !bmp || (uintptr_t)bmp->pixels <= 1 || bmp->w < 1 || bmp->h < 1) return 0;
  // The source depth must match the pixel size the caller reads with, or the rows would be stepped
  // wrongly and read past the bitmap's end.
  if (src_bytes == 1 && bmp->bpp != 8) return 0;
  if (src_bytes == 2 && bmp->bpp != 16 && bmp->bpp != 15) return 0;
  i32 x0 = bmp->x, y0 = bmp->y;
  i32 x1 = x0 + bmp->w, y1 = y0 + bmp->h;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > (i32)surface->dwWidth) x1 = (i32)surface->dwWidth;
  if (y1 > (i32)surface->dwHeight) y1 = (i32)surface->dwHeight;
  if (x1 <= x0 || y1 <= y0) return 0;
  // Bitmap rows are packed without padding, while the surface's own pitch steps the destination.
  span->src_pitch = bmp->w * src_bytes;
  span->dst_pitch = surface->lPitch;
  span->src = bmp->pixels + (size_t)(y0 - bmp->y) * (size_t)span->src_pitch + (size_t)(x0 - bmp->x) * src_bytes;
  span->dst = mem + (size_t)y0 * (size_t)surface->lPitch + (size_t)x0 * (surface_bpp / 8);
  span->w = x1 - x0;
  span->h = y1 - y0;
  return 1;
}

void ks_dsp_blit_8_to_8(DDSURFACEDESC *surface, KS_BITMAP *bmp) {
  KS_DSP_BLIT_SPAN s;
  if (!blit_span(surface, 8, bmp, 1, &s)) return;
  // Row by row, because the two pitches can differ and the visible part may be narrower than
  // either.
  for (i32 y = 0; y < s.h; y++) memcpy(s.dst + (size_t)y * s.dst_pitch, s.src + (size_t)y * s.src_pitch, (size_t)s.w);
}

void ks_dsp_blit_8_to_16(DDSURFACEDESC *surface, KS_BITMAP *bmp) {
  KS_DSP_BLIT_SPAN s;
  if (!blit_span(surface, 16, bmp, 1, &s)) return;
  for (i32 y = 0; y < s.h; y++) {
    const u8 *src = s.src + (size_t)y * s.src_pitch;
    u8 *dst = s.dst + (size_t)y * s.dst_pitch;
    for (i32 x = 0; x < s.w; x++, dst += 2) {
      // The bitmap holds indices, so the colours shown are those the table has at the moment of
      // the blit. A palette change does not alter pixels already written; they need another blit.
      u16 v = ks_dsp_color_tables.table16[src[x]];
      dst[0] = (u8)v;
      dst[1] = (u8)(v >> 8);
    }
  }
}

void ks_dsp_blit_8_to_24(DDSURFACEDESC *surface, KS_BITMAP *bmp) {
  KS_DSP_BLIT_SPAN s;
  if (!blit_span(surface, 24, bmp, 1, &s)) return;
  for (i32 y = 0; y < s.h; y++) {
    const u8 *src = s.src + (size_t)y * s.src_pitch;
    u8 *dst = s.dst + (size_t)y * s.dst_pitch;
    for (i32 x = 0; x < s.w; x++, dst += 3) {
      u32 v = ks_dsp_color_tables.table24[src[x]];
      dst[0] = (u8)v;
      dst[1] = (u8)(v >> 8);
      dst[2] = (u8)(v >> 16);
    }
  }
}

void ks_dsp_blit_8_to_32(DDSURFACEDESC *surface, KS_BITMAP *bmp) {
  KS_DSP_BLIT_SPAN s;
  if (!blit_span(surface, 32, bmp, 1, &s)) return;
  for (i32 y = 0; y < s.h; y++) {
    const u8 *src = s.src + (size_t)y * s.src_pitch;
    u8 *dst = s.dst + (size_t)y * s.dst_pitch;
    for (i32 x = 0; x < s.w; x++, dst += 4) memcpy(dst, &ks_dsp_color_tables.table32[src[x]], 4);
  }
}

void ks_dsp_blit_16_to_16(DDSURFACEDESC *surface, KS_BITMAP *bmp) {
  KS_DSP_BLIT_SPAN s;
  if (!blit_span(surface, 16, bmp, 2, &s)) return;
  for (i32 y = 0; y < s.h; y++)
    memcpy(s.dst + (size_t)y * s.dst_pitch, s.src + (size_t)y * s.src_pitch, (size_t)s.w * 2);
}

// One channel of a pixel in the display's 16-bit format, back in the top
// bits of a byte.
static u8 channel_from_pixel(u32 pixel, i16 shift) {
  // A negative shift means the channel lies below the top of the byte. Five blue bits at the
  // bottom need -3: 0x1F << 3 = 0xF8. A six-bit green loses its lowest bit to the mask, and full
  // intensity comes out as 0xF8, not 0xFF.
  u32 v = shift >= 0 ? pixel >> shift : pixel << -shift;
  return (u8)(v & 0xF8);
}

// Decodes with the shifts in ks_dsp_pixel_format16, which hooks_install reads from the masks of
// 16-bit surfaces only, so for these wide surfaces they must already be set. Bytes go out in the
// order blue, green, red; the fourth byte of a 32-bit pixel keeps its old value.
static void blit_16_to_wide(DDSURFACEDESC *surface, KS_BITMAP *bmp, u32 surface_bpp) {
  KS_DSP_BLIT_SPAN s;
  if (!blit_span(surface, surface_bpp, bmp, 2, &s)) return;
  const KS_DSP_PIXEL_FORMAT16 &f = ks_dsp_pixel_format16;
  size_t step = surface_bpp / 8;
  for (i32 y = 0; y < s.h; y++) {
    const u8 *src = s.src + (size_t)y * s.src_pitch;
    u8 *dst = s.dst + (size_t)y * s.dst_pitch;
    for (i32 x = 0; x < s.w; x++, dst += step) {
      u32 pixel = (u32)src[2 * x] | ((u32)src[2 * x + 1] << 8);
      dst[0] = channel_from_pixel(pixel, f.blue_shift);
      dst[1] = channel_from_pixel(pixel, f.green_shift);
      dst[2] = channel_from_pixel(pixel, f.red_shift);
    }
  }
}

void ks_dsp_blit_16_to_24(DDSURFACEDESC *surface, KS_BITMAP *bmp) { blit_16_to_wide(surface, bmp, 24); }
void ks_dsp_blit_16_to_32(DDSURFACEDESC *surface, KS_BITMAP *bmp) { blit_16_to_wide(surface, bmp, 32); }

// ---------------------------------------------------------------------------
// 8-bit palettes

static void palette_rgb(const KS_PALETTE *palette, u32 i, u8 *r, u8 *g, u8 *b) {
  *r = *g = *b = 0;
  // Entries beyond the palette's count stay black, so a short palette still fills all 256 slots.
  if (!palette || (i32)i >= palette->count) return;
  if (palette->type == KS_PAL_TYPE_RGB && palette->color) {
    *r = palette->color[i].r;
    *g = palette->color[i].g;
    *b = palette->color[i].b;
  } else if (palette->type == KS_PAL_TYPE_RGBA && palette->color_alpha) {
    *r = palette->color_alpha[i].r;
    *g = palette->color_alpha[i].g;
    *b = palette->color_alpha[i].b;
  }
}

// Creates the DirectDraw palette from the entries and gives it to the primary.
static void ddraw_palette_create(DWORD caps, PALETTEENTRY *entries) {
  // The pointer stays null on failure, which makes the next palette set try the creation again.
  if (!ks_dsp_ddraw2) return;
  if (ks_dsp_ddraw2->CreatePalette(caps, entries, &ks_dsp_ddraw_palette, nullptr) != DD_OK) {
    ks_dsp_ddraw_palette = nullptr;
    return;
  }
  if (ks_dsp_primary_surface) ks_dsp_primary_surface->SetPalette(ks_dsp_ddraw_palette);
}

// Sets all 256 entries, system colours included; the 256-entry capability at creation is what lets
// entries 0 and 255 be changed.
void ks_dsp_palette_set_8(KS_PALETTE *palette) {
  if (!palette) return;
  PALETTEENTRY entries[256];
  for (u32 i = 0; i < 256; i++) {
    palette_rgb(palette, i, &entries[i].peRed, &entries[i].peGreen, &entries[i].peBlue);
    entries[i].peFlags = PC_NOCOLLAPSE;
  }
  if (!ks_dsp_ddraw_palette)
    ddraw_palette_create(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries);
  else
    ks_dsp_ddraw_palette->SetEntries(0, 0, 256, entries);
}

void ks_dsp_palette_set_8_window(KS_PALETTE *palette) {
  if (!palette) return;
  PALETTEENTRY entries[256];
  for (u32 i = 0; i < 256; i++) {
    if (i < 10 || i >= 246) {
      // The system's own colours: an explicit reference to the same index.
      entries[i].peRed = (u8)i;
      entries[i].peGreen = 0;
      entries[i].peBlue = 0;
      entries[i].peFlags = PC_EXPLICIT;
    } else {
      palette_rgb(palette, i, &entries[i].peRed, &entries[i].peGreen, &entries[i].peBlue);
      entries[i].peFlags = PC_NOCOLLAPSE;
    }
  }
  // Later updates leave the ten system colours at each end alone: entries 10 to 245 are 246 - 10 =
  // 236 entries.
  if (!ks_dsp_ddraw_palette)
    ddraw_palette_create(DDPCAPS_8BIT, entries);
  else
    ks_dsp_ddraw_palette->SetEntries(0, 10, 236, entries + 10);
}

void ks_dsp_palette_entry_8(u32 index, u8 r, u8 g, u8 b) {
  // Changes an existing palette only; before the first full set there is nothing to change and the
  // call is dropped.
  if (!ks_dsp_ddraw_palette || index > 255) return;
  PALETTEENTRY e = {r, g, b, PC_NOCOLLAPSE};
  ks_dsp_ddraw_palette->SetEntries(0, index, 1, &e);
}

// ---------------------------------------------------------------------------
// Present hooks

// Repeats a present while the surface is still drawing, and after a lost
// surface once the restore succeeded; both a bounded number of times.
static HRESULT present_repeat(HRESULT (*call)(void)) {
  // Both counters run over the whole present and never restart, so a surface that alternates
  // between lost and busy still ends the loop.
  i32 busy = 0, lost = 0;
  for (;;) {
    HRESULT r = call();
    if (r == DDERR_WASSTILLDRAWING && busy < KS_DSP_BUSY_TRIES) {
      busy++;
      continue;
    }
    if (r == DDERR_SURFACELOST && lost < KS_DSP_LOST_TRIES) {
      lost++;
      // The restore also redraws, so the repeated call has a picture to show. If it fails, the
      // lost-surface error goes to the caller.
      if (ks_dsp_surfaces_restore() == DD_OK) continue;
    }
    return r;
  }
}

// The rectangle within the back surface, so that a full-screen rectangle of
// the settings larger than the mode stays on the surface.
static RECT rect_on_back(const RECT &r) {
  RECT out = r;
  DDSURFACEDESC d = {};
  d.dwSize = sizeof(d);
  if (!ks_dsp_back_surface || ks_dsp_back_surface->GetSurfaceDesc(&d) != DD_OK) return out;
  if (out.left < 0) out.left = 0;
  if (out.top < 0) out.top = 0;
  if (out.right > (LONG)d.dwWidth) out.right = (LONG)d.dwWidth;
  if (out.bottom > (LONG)d.dwHeight) out.bottom = (LONG)d.dwHeight;
  // A rectangle wholly outside becomes empty rather than inverted: left 700 with right cut to 640
  // gives right = 700.
  if (out.right < out.left) out.right = out.left;
  if (out.bottom < out.top) out.bottom = out.top;
  return out;
}

static HRESULT present_window_once(void) {
  if (!ks_dsp_primary_surface || !ks_dsp_back_surface) return DDERR_GENERIC;
  DDBLTFX fx;
  memset(&fx, 0, sizeof(fx));
  fx.dwSize = sizeof(fx);
  // Both rectangles get the same size so that Blt copies without stretching. With a client area
  // 800 wide and a back surface of 640, the destination also ends 640 pixels from its left edge.
  RECT src = rect_on_back(ks_dsp_client_rect);
  RECT dst = ks_dsp_client_screen_rect;
  // The part of the client area cut off by the back surface is not shown.
  dst.right = dst.left + (src.right - src.left);
  dst.bottom = dst.top + (src.bottom - src.top);
  return ks_dsp_primary_surface->Blt(&dst, ks_dsp_back_surface, &src, DDBLT_WAIT, &fx);
}

static HRESULT present_flip_once(void) {
  if (!ks_dsp_primary_surface) return DDERR_GENERIC;
  // No wait flag, so a flip still in progress answers "still drawing" at once and present_repeat
  // does the waiting.
  return ks_dsp_primary_surface->Flip(nullptr, 0);
}

static HRESULT present_stretch_once(void) {
  if (!ks_dsp_primary_surface || !ks_dsp_back_surface) return DDERR_GENERIC;
  // One rectangle serves as source and destination, so nothing is scaled; the picture keeps its
  // place and size.
  RECT r = rect_on_back(ks_dsp_full_rect);
  return ks_dsp_primary_surface->Blt(&r, ks_dsp_back_surface, &r, DDBLT_WAIT, nullptr);
}

i32 ks_dsp_present_window(void) { return present_repeat(present_window_once) == DD_OK ? 1 : 0; }

// Reports 1 even when the flip was given up, unlike the other two present hooks.
i32 ks_dsp_present_flip(void) {
  present_repeat(present_flip_once);
  return 1;
}

i32 ks_dsp_present_stretch(void) { return present_repeat(present_stretch_once) == DD_OK ? 1 : 0; }

// ---------------------------------------------------------------------------
// Redraws

// Blits a bitmap into a surface through the blit hook.
static i32 surface_blit(IDirectDrawSurface3 *surface, KS_BITMAP *bmp) {
  DDSURFACEDESC desc;
  if (!ks_dsp_surface_lock(surface, &desc)) return 0;
  ks_dsp_blit_hook(&desc, bmp);
  ks_dsp_surface_unlock(surface, &desc);
  return 1;
}

// Sized in 64 bits so that the products cannot overflow. Four-bit rows round up to whole bytes: 5
// pixels take (5 + 1) / 2 = 3. Negative sizes and unknown depths give 0, which makes the splash
// conversion stop.
static u64 bitmap_bytes(const KS_BITMAP *bmp) {
  u64 w = (u64)(bmp->w > 0 ? bmp->w : 0), h = (u64)(bmp->h > 0 ? bmp->h : 0);
  switch (bmp->bpp) {
    case 4: return h * ((w + 1) / 2);
    case 8: return w * h;
    case 15:
    case 16: return 2 * w * h;
    case 24: return 3 * w * h;
    case 32: return 4 * w * h;
    default: return 0;
  }
}

// The splash picture in the virtual screen, converted to its depth. The
// conversion works on a copy: the splash window keeps painting the picture
// as it was loaded.
static void splash_to_virtual_screen(void) {
  KS_BITMAP &splash = ks_dsp_splash_bitmap;
  u64 size = bitmap_bytes(&splash);
  if (size == 0) return;
  KS_BITMAP copy;
  KS_RECT rect = {0, 0, splash.w, splash.h};
  if (!ks_bit_alloc(&copy, &rect, (u8)splash.bpp)) return;
  memcpy(copy.pixels, splash.pixels, (size_t)size);
  copy.transparent = splash.transparent;
  if (splash.palette) {
    // The copy shares the palette instead of duplicating it, so it counts as one more holder until
    // it is freed.
    copy.palette = splash.palette;
    copy.palette->ref_count++;
  }
  // The splash picture's palette goes in before the conversion and the later blit to the surface.
  if (copy.palette && ks_dsp_splash_bitmap.bpp == 8) ks_dsp_palette_hook.set(copy.palette);
  if (copy.bpp == ks_dsp_virtual_bpp || ks_bit_convert(&copy, (u8)ks_dsp_virtual_bpp))
    ks_bit_copy(&ks_dsp_virtual_screen, &copy, nullptr, nullptr, KS_BIT_SOFTWARE | KS_BIT_CENTER);
  ks_bit_free(&copy);
}

// Rebuilds the back surface from the virtual screen. Minimised, or with the 3D option set, there
// is nothing to do and that counts as success; a missing back surface or a failed lock returns 0.
// In a window only the back surface changes, and a present must follow to show it.
i32 ks_dsp_redraw(void) {
  if (ks_dsp_minimized || (ks_dsp_video_options && (ks_dsp_video_options->flags & KS_DSP_USE_3D))) return 1;
  if (!ks_dsp_back_surface) return 0;
  DDSURFACEDESC desc;
  if (!ks_dsp_fullscreen) {
    if (!ks_dsp_surface_lock(ks_dsp_back_surface, &desc)) return 0;
    if (ks_dsp_palette_changed) ks_dsp_palette_hook.set(ks_dsp_current_palette);
    ks_dsp_blit_hook(&desc, &ks_dsp_virtual_screen);
    ks_dsp_surface_unlock(ks_dsp_back_surface, &desc);
    return 1;
  }
  // While a splash picture is loaded, a full-screen redraw overwrites the virtual screen itself,
  // so whatever was drawn there is lost.
  if ((uintptr_t)ks_dsp_splash_bitmap.pixels > 1) {
    ks_bit_fill(&ks_dsp_virtual_screen, nullptr, 0);
    splash_to_virtual_screen();
  } else {
    ks_dsp_palette_hook.set(ks_dsp_current_palette);
  }
  // Both buffers of the flipping pair get the picture.
  for (i32 pass = 0; pass < 2; pass++) {
    DDBLTFX fx;
    memset(&fx, 0, sizeof(fx));
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0;
    // Blackens the whole buffer first, because a virtual screen smaller than the mode leaves a
    // border the blit does not touch.
    ks_dsp_back_surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
    if (!surface_blit(ks_dsp_back_surface, &ks_dsp_virtual_screen)) return 0;
    // Flipping after the first pass turns the other buffer into the back surface for the second.
    // No flip follows that one, since both now hold the same picture.
    if (pass == 0 && ks_dsp_primary_surface) ks_dsp_primary_surface->Flip(nullptr, DDFLIP_WAIT);
  }
  if (ks_dsp_3d_on) {
    // Makes the surface GDI draws to the visible one, before the back end clears its screen.
    if (ks_dsp_ddraw2) ks_dsp_ddraw2->FlipToGDISurface();
    ks_dsp_3d.ks_dsp_3d_screen_clear();
  }
  return 1;
}

i32 ks_dsp_virtual_screen_redraw(void) {
  if (ks_dsp_minimized || !ks_dsp_primary_surface) return 1;
  // A shallow copy: it shares the pixels, so it must not be freed, but its position can change
  // without moving the virtual screen.
  KS_BITMAP copy = ks_dsp_virtual_screen;
  if (!ks_dsp_fullscreen) {
    // The primary covers the whole desktop, so in a window the bitmap has to start at the client
    // area's corner on the screen.
    copy.x = (i16)ks_dsp_client_screen_rect.left;
    copy.y = (i16)ks_dsp_client_screen_rect.top;
  }
  surface_blit(ks_dsp_primary_surface, &copy);
  return 1;
}

// Draws into the back surface only; the present hook shows it later. With bit 0 of the flags the
// bitmap is centred first, otherwise its own position is used.
void ks_dsp_bitmap_present(KS_BITMAP *bmp, u32 flags) {
  if (ks_dsp_minimized || !bmp || !ks_dsp_back_surface) return;
  if (flags & 1) {
    i32 w, h;
    if (ks_dsp_fullscreen) {
      KS_VIDEO_MODE *mode = ks_dsp_mode_get(ks_dsp_mode_current);
      if (!mode) return;
      w = (i32)mode->width;
      h = (i32)mode->height;
    } else {
      w = ks_dsp_client_rect.right - ks_dsp_client_rect.left;
      h = ks_dsp_client_rect.bottom - ks_dsp_client_rect.top;
    }
    // The centred position is stored in the caller's bitmap and stays there. A 640 by 480 bitmap
    // in an 800 by 600 mode lands at (80, 60); a larger one gets a negative position, which the
    // blit clips.
    bmp->x = (i16)((w - bmp->w) >> 1);
    bmp->y = (i16)((h - bmp->h) >> 1);
  }
  surface_blit(ks_dsp_back_surface, bmp);
}

void ks_dsp_gdi_surface_flip(void) {
  if (ks_dsp_fullscreen || !ks_dsp_ddraw2) return;
  ks_dsp_ddraw2->FlipToGDISurface();
  DrawMenuBar(ks_dsp_hwnd);
  ks_dsp_virtual_screen_redraw();
}

// Can be called at any stage, even twice, as each pointer is tested and then cleared. The video
// flags drop first, and the device goes last because the other objects came from it. The hooks
// stay installed.
void ks_dsp_directdraw_release(void) {
  ks_dsp_video_on = 0;
  ks_dsp_mode_applied = 0;
  if (ks_dsp_params) ks_dsp_game_flag_set(ks_dsp_params->video_on, 0);
  if (ks_dsp_ddraw) {
    ks_dsp_ddraw->Release();
    ks_dsp_ddraw = nullptr;
  }
  if (!ks_dsp_ddraw2) return;
  if (ks_dsp_clipper) {
    ks_dsp_clipper->Release();
    ks_dsp_clipper = nullptr;
  }
  if (ks_dsp_ddraw_palette) {
    ks_dsp_ddraw_palette->Release();
    ks_dsp_ddraw_palette = nullptr;
  }
  if (ks_dsp_back_surface) {
    ks_dsp_back_surface->Release();
    ks_dsp_back_surface = nullptr;
  }
  if (ks_dsp_primary_surface) {
    ks_dsp_primary_surface->Release();
    ks_dsp_primary_surface = nullptr;
  }
  ks_dsp_ddraw2->Release();
  ks_dsp_ddraw2 = nullptr;
}

// ---------------------------------------------------------------------------
// Mode apply

// A surface made from the description, as the third version.
static IDirectDrawSurface3 *surface_create(DDSURFACEDESC *desc) {
  // Needs ks_dsp_ddraw2. CreateSurface hands out the first interface version; the query adds a
  // reference of its own, so the first is released either way, and after a failed query that frees
  // the surface.
  IDirectDrawSurface *first = nullptr;
  if (ks_dsp_ddraw2->CreateSurface(desc, &first, nullptr) != DD_OK || !first) return nullptr;
  void *third = nullptr;
  HRESULT r = first->QueryInterface(IID_IDirectDrawSurface3, &third);
  first->Release();
  return r == DD_OK ? (IDirectDrawSurface3 *)third : nullptr;
}

// The hook set of a virtual-screen depth and a surface depth; 0 for a pair
// the path cannot show.
static i32 hooks_install(i32 virtual_bpp, const DDSURFACEDESC &back) {
  u32 surface_bpp = back.ddpfPixelFormat.dwRGBBitCount;
  // The choice is gathered in locals and installed only at the end, so an unsupported pair leaves
  // the previous hooks as a complete set.
  void (*put)(DDSURFACEDESC *, i32, i32, u8);
  void (*blit)(DDSURFACEDESC *, KS_BITMAP *);
  void (*clr)(DDSURFACEDESC *, u8);
  KS_DSP_PALETTE_HOOK pal;
  i32 format_from_masks = 0, key = 0;
  if (virtual_bpp == 8 && surface_bpp == 8) {
    put = ks_dsp_put_pixel_8, blit = ks_dsp_blit_8_to_8, clr = ks_dsp_clear_8;
    pal = {ks_dsp_palette_set_8, ks_dsp_palette_entry_8};
  } else if (virtual_bpp == 8 && surface_bpp == 16) {
    put = ks_dsp_put_pixel_16, blit = ks_dsp_blit_8_to_16, clr = ks_dsp_clear_16;
    pal = {ks_dsp_palette_set_16, ks_dsp_palette_entry_16};
    format_from_masks = 1;
  } else if (virtual_bpp == 8 && surface_bpp == 24) {
    put = ks_dsp_put_pixel_24, blit = ks_dsp_blit_8_to_24, clr = ks_dsp_clear_24;
    pal = {ks_dsp_palette_set_24, ks_dsp_palette_entry_24};
  } else if (virtual_bpp == 8 && surface_bpp == 32) {
    put = ks_dsp_put_pixel_32, blit = ks_dsp_blit_8_to_32, clr = ks_dsp_clear_32;
    pal = {ks_dsp_palette_set_32, ks_dsp_palette_entry_32};
  } else if (virtual_bpp == 16 && surface_bpp == 16) {
    put = ks_dsp_put_pixel_16, blit = ks_dsp_blit_16_to_16, clr = ks_dsp_clear_16;
    pal = {ks_dsp_palette_set_16, ks_dsp_palette_entry_16};
    format_from_masks = key = 1;
  } else if (virtual_bpp == 16 && surface_bpp == 24) {
    put = ks_dsp_put_pixel_24, blit = ks_dsp_blit_16_to_24, clr = ks_dsp_clear_24;
    pal = {ks_dsp_palette_set_24, ks_dsp_palette_entry_24};
    key = 1;
  } else if (virtual_bpp == 16 && surface_bpp == 32) {
    put = ks_dsp_put_pixel_32, blit = ks_dsp_blit_16_to_32, clr = ks_dsp_clear_32;
    pal = {ks_dsp_palette_set_32, ks_dsp_palette_entry_32};
    key = 1;
  } else {
    return 0;
  }
  if (format_from_masks) {
    KS_DSP_PIXEL_FORMAT16 &f = ks_dsp_pixel_format16;
    // Only 16-bit surfaces get here, whose masks fit the 16-bit casts.
    ks_dsp_mask_to_shift((u16)back.ddpfPixelFormat.dwRBitMask, &f.red_shift, &f.red_bits);
    ks_dsp_mask_to_shift((u16)back.ddpfPixelFormat.dwGBitMask, &f.green_shift, &f.green_bits);
    ks_dsp_mask_to_shift((u16)back.ddpfPixelFormat.dwBBitMask, &f.blue_shift, &f.blue_bits);
  }
  // Stands after the mask step, so the display's format is already in place when the magenta key
  // colour becomes a 16-bit pixel.
  if (key) ks_dsp_color_key16 = ks_dsp_rgb_to_pixel16(255, 0, 255);
  ks_dsp_put_pixel_hook = put;
  ks_dsp_blit_hook = blit;
  ks_dsp_clear_hook = clr;
  ks_dsp_palette_hook = pal;
  return 1;
}

// The client area in screen coordinates.
static void client_screen_rect_read(void) {
  RECT c = {0, 0, 0, 0};
  POINT p = {0, 0};
  GetClientRect(ks_dsp_hwnd, &c);
  ClientToScreen(ks_dsp_hwnd, &p);
  ks_dsp_client_screen_rect.left = p.x + c.left;
  ks_dsp_client_screen_rect.top = p.y + c.top;
  ks_dsp_client_screen_rect.right = p.x + c.right;
  ks_dsp_client_screen_rect.bottom = p.y + c.bottom;
}

// Returns 0 at the first step that fails, with the video flags off. Objects made up to then stay
// in the globals until the next release, which the next apply runs before it creates anything.
i32 ks_dsp_video_mode_apply_directdraw(void) {
  ks_dsp_video_on = 0;
  ks_dsp_mode_applied = 0;
  if (ks_dsp_params) ks_dsp_game_flag_set(ks_dsp_params->video_on, 0);
  if (ks_dsp_params && ks_dsp_video_options) {
    u32 flags = ks_dsp_video_options->flags;
    if (flags & KS_DSP_DESIGN_SIZE)
      ks_dsp_window_size_set(ks_dsp_virtual_screen.x, ks_dsp_virtual_screen.y, ks_dsp_params->design_w,
                             ks_dsp_params->design_h, nullptr);
    // The windowed flag wins if both are set; with neither, the present choice stands.
    if (flags & KS_DSP_WINDOWED_ONLY)
      ks_dsp_fullscreen = 0;
    else if (flags & KS_DSP_FULLSCREEN_ONLY)
      ks_dsp_fullscreen = 1;
  }
  if (ks_dsp_minimized) {
    // -1 means nothing is remembered yet. Without the test, a second apply while minimised would
    // store the 0 forced below and forget that the game ran in full screen.
    if (ks_dsp_minimized_fullscreen == -1) ks_dsp_minimized_fullscreen = ks_dsp_fullscreen;
    ks_dsp_fullscreen = 0;
  }

  ks_dsp_directdraw_release();
  if (DirectDrawCreate(nullptr, &ks_dsp_ddraw, nullptr) != DD_OK || !ks_dsp_ddraw) {
    ks_dsp_ddraw = nullptr;
    return 0;
  }
  void *second = nullptr;
  // The first interface serves only to obtain the second, which holds its own reference.
  HRESULT r = ks_dsp_ddraw->QueryInterface(IID_IDirectDraw2, &second);
  ks_dsp_ddraw->Release();
  ks_dsp_ddraw = nullptr;
  if (r != DD_OK || !second) return 0;
  ks_dsp_ddraw2 = (IDirectDraw2 *)second;
  // Must come before SetDisplayMode, which needs the exclusive level.
  if (ks_dsp_ddraw2->SetCooperativeLevel(ks_dsp_hwnd, KS_DSP_COOPERATIVE) != DD_OK) return 0;

  KS_VIDEO_MODE *mode = ks_dsp_mode_get(ks_dsp_mode_current);
  if (!mode) return 0;
  DWORD mode_flags = (mode->type & 2) ? DDSDM_STANDARDVGAMODE : 0;
  if (ks_dsp_ddraw2->SetDisplayMode(mode->width, mode->height, (DWORD)mode->bpp, mode->refresh, mode_flags) != DD_OK)
    return 0;

  DDSURFACEDESC desc;
  memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(desc);
  if (ks_dsp_fullscreen) {
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    // One back buffer makes a pair of two, which is why the redraw draws its picture twice.
    desc.dwBackBufferCount = 1;
  } else {
    if (ks_dsp_splash_window) ks_dsp_splash_paint(ks_dsp_splash_window);
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  }
  ks_dsp_primary_surface = surface_create(&desc);
  if (!ks_dsp_primary_surface) return 0;

  if (!ks_dsp_fullscreen) {
    if (DirectDrawCreateClipper(0, &ks_dsp_clipper, nullptr) != DD_OK || !ks_dsp_clipper) {
      ks_dsp_clipper = nullptr;
      return 0;
    }
    if (ks_dsp_clipper->SetHWnd(0, ks_dsp_hwnd) != DD_OK ||
        ks_dsp_primary_surface->SetClipper(ks_dsp_clipper) != DD_OK) {
      ks_dsp_clipper->Release();
      ks_dsp_clipper = nullptr;
      return 0;
    }
    // SetClipper took a reference for the primary, so dropping this one does not detach the
    // clipper.
    ks_dsp_clipper->Release();
    ks_dsp_clipper = nullptr;
    memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    // Sized like the mode, not the window, so a client area larger than the mode gets clipped when
    // presented.
    desc.dwWidth = mode->width;
    desc.dwHeight = mode->height;
    ks_dsp_back_surface = surface_create(&desc);
    if (!ks_dsp_back_surface) return 0;
    client_screen_rect_read();
    ks_dsp_present_hook = ks_dsp_present_window;
  } else {
    DDSCAPS caps = {DDSCAPS_BACKBUFFER};
    if (ks_dsp_primary_surface->GetAttachedSurface(&caps, &ks_dsp_back_surface) != DD_OK || !ks_dsp_back_surface) {
      ks_dsp_back_surface = nullptr;
      return 0;
    }
    // Only a type of exactly 1 flips; a mode with any further type bit is copied instead.
    ks_dsp_present_hook = mode->type == 1 ? ks_dsp_present_flip : ks_dsp_present_stretch;
  }

  memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(desc);
  // The hooks follow the depth the surface really has, not the one the mode list names.
  if (ks_dsp_back_surface->GetSurfaceDesc(&desc) != DD_OK) return 0;
  if (!hooks_install(ks_dsp_virtual_bpp, desc)) return 0;

  return ks_dsp_video_mode_apply_finish(mode->bpp == ks_dsp_virtual_bpp);
}

// ---------------------------------------------------------------------------
// Warm-up

void ks_dsp_directdraw_warm_up(void) {
  KS_VIDEO_MODE *mode = ks_dsp_mode_get(ks_dsp_mode_current);
  if (!mode) return;
  // Shares the virtual screen's pixels; only the height of this copy is reduced.
  KS_BITMAP copy = ks_dsp_virtual_screen;
  i32 count;
  if (mode->width > 320) {
    u32 bytes = mode->bpp >= 8 ? (u32)mode->bpp / 8 : 1;
    // Cuts the rows as pixels get wider. For 640 by 480 at 16 bits: (480 / 2) * (640 / 2) / 640 =
    // 120 rows. At 8 bits all 480 remain, up to the virtual screen's height.
    copy.h = (i16)((mode->height / bytes) * (mode->width / bytes) / mode->width);
    if (copy.h > ks_dsp_virtual_screen.h) copy.h = ks_dsp_virtual_screen.h;
    count = 220;
  } else {
    count = 1100;
  }
  DWORD start = GetTickCount();
  // Stops after five seconds on a slow machine. The unsigned difference stays right when the tick
  // counter wraps around.
  while (count-- > 0 && GetTickCount() - start < 5000) {
    ks_dsp_present_fullscreen(1);
    for (i32 i = 0; i < 3; i++) ks_dsp_bitmap_present(&copy, 0);
  }
}
