// The splash window: a borderless window in the middle of the screen showing
// a picture with an optional line of text while the program starts.
//
// The picture is kept as it was loaded. The window paints a device-independent
// bitmap made from a copy of it: 8-bit pictures through their palette, every
// other depth the window can show converted to 24 bits (blue, green, red), so
// that what the window shows never depends on how often the engine has copied
// the picture.
#include <cstring>

#include "ks_dsp.h"
#include "ks_dsp_internal.h"
#include "ks_io.h"
#include "ks_mem.h"
#include "win_gdi.h"
#include "win_kernel.h"
#include "win_message.h"
#include "win_window.h"

KS_BITMAP ks_dsp_splash_bitmap = {};
i32 ks_dsp_splash_text_x = 0;
i32 ks_dsp_splash_text_y = 0;
u32 ks_dsp_splash_text_color = 0;

static const char ks_dsp_splash_class[] = "Splash Screen";
static const DWORD ks_dsp_splash_style = WS_POPUP | WS_VISIBLE | WS_DLGFRAME;
// A move of the centre by less than this is not worth moving the window for.
static const i32 ks_dsp_splash_move_min = 21;

static BITMAPINFO *ks_dsp_splash_info = nullptr;  // header and 256 colour entries
static LOGPALETTE *ks_dsp_splash_logpal = nullptr;
static HPALETTE ks_dsp_splash_palette = nullptr;
static HBITMAP ks_dsp_splash_dib = nullptr;
static i32 ks_dsp_splash_dib_made = 0;
static char *ks_dsp_splash_text = nullptr;
static i16 ks_dsp_splash_x = 0;
static i16 ks_dsp_splash_y = 0;
static i16 ks_dsp_splash_w = 0;
static i16 ks_dsp_splash_h = 0;
static KS_RECT ks_dsp_splash_engine_rect = {0, 0, 0, 0};
static KS_DSP_PARAMS *ks_dsp_splash_params = nullptr;
static i32 ks_dsp_splash_class_registered = 0;
static HINSTANCE ks_dsp_splash_instance = nullptr;

static void ks_dsp_splash_name(void *block, const char *name) {
  if (block && ks_dsp_splash_params && ks_dsp_splash_params->debug_names) ks_mem_name(block, name);
}

// ---------------------------------------------------------------------------
// The picture

// Bytes of the picture's pixel buffer; 0 for a depth it cannot have.
static u64 ks_dsp_splash_bytes(const KS_BITMAP *bmp) {
  const u64 w = (u64)(bmp->w > 0 ? bmp->w : 0), h = (u64)(bmp->h > 0 ? bmp->h : 0);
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

// Whether the window can show a picture of this kind: the palette depths need
// their palette, and 1-, 2-, 48- and 64-bit pictures have no way to the window.
static i32 ks_dsp_splash_showable(const KS_BITMAP *bmp) {
  if (!bmp->pixels || bmp->pixels == (u8 *)1 || bmp->w < 1 || bmp->h < 1) return 0;
  switch (bmp->bpp) {
    case 4:
    case 8: return bmp->palette != nullptr && bmp->palette->count > 0;
    case 15:
    case 16:
    case 24:
    case 32: return 1;
    default: return 0;
  }
}

// Colour `index` of the palette; entries past its count are black.
static void ks_dsp_splash_palette_color(const KS_PALETTE *palette, i32 index, u8 *r, u8 *g, u8 *b) {
  *r = *g = *b = 0;
  if (!palette || index >= palette->count) return;
  if (palette->type == KS_PAL_TYPE_RGBA && palette->color_alpha) {
    *r = palette->color_alpha[index].r;
    *g = palette->color_alpha[index].g;
    *b = palette->color_alpha[index].b;
  } else if (palette->type == KS_PAL_TYPE_RGB && palette->color) {
    *r = palette->color[index].r;
    *g = palette->color[index].g;
    *b = palette->color[index].b;
  }
}

// Rows as wide as the next multiple of 4 pixels, the new columns index 0 (or
// black). 4-bit pictures are widened nibble by nibble, since the software
// copies do not read them.
static i32 ks_dsp_splash_widen(KS_BITMAP *bmp) {
  if ((bmp->w & 3) == 0) return 1;
  const i32 wide = (bmp->w + 3) & ~3;
  if (wide > 0x7FFF) return 0;
  KS_BITMAP copy;
  KS_RECT rect = {0, 0, (i16)wide, bmp->h};
  if (!ks_bit_alloc(&copy, &rect, (u8)bmp->bpp)) return 0;
  if (bmp->bpp == 4) {
    const size_t from = ((size_t)bmp->w + 1) / 2, to = (size_t)wide / 2;
    for (i32 y = 0; y < bmp->h; y++) {
      memcpy(copy.pixels + (size_t)y * to, bmp->pixels + (size_t)y * from, from);
      // An odd width leaves a stray pixel in the low nibble of the last byte.
      if (bmp->w & 1) copy.pixels[(size_t)y * to + from - 1] &= 0xF0;
    }
  } else {
    KS_RECT area = {0, 0, bmp->w, bmp->h};
    ks_bit_copy(&copy, bmp, &area, &area, KS_BIT_SOFTWARE);
  }
  copy.transparent = bmp->transparent;
  copy.palette = bmp->palette;
  if (copy.palette) copy.palette->ref_count++;
  ks_bit_free(bmp);
  *bmp = copy;
  return 1;
}

// The picture as 24-bit rows of blue, green and red, each row padded to 4
// bytes, as the window's bitmap takes them. NULL when memory is short.
static u8 *ks_dsp_splash_bgr(const KS_BITMAP *bmp) {
  const i32 w = bmp->w, h = bmp->h;
  const size_t stride = ((size_t)w * 3 + 3) & ~(size_t)3;
  const u64 size = (u64)stride * (u64)h;
  if (size > 0xFFFFFFFFull) return nullptr;
  u8 *out = (u8 *)ks_mem_calloc(1, (u32)size);
  if (!out) return nullptr;
  // The display's 16-bit layout when known, else 5-6-5.
  KS_DSP_PIXEL_FORMAT16 f = ks_dsp_pixel_format16;
  if (!f.red_bits && !f.green_bits && !f.blue_bits) f = {5, 8, 6, 3, 5, -3};
  for (i32 y = 0; y < h; y++) {
    u8 *dst = out + (size_t)y * stride;
    for (i32 x = 0; x < w; x++, dst += 3) {
      u8 r = 0, g = 0, b = 0;
      const size_t k = (size_t)y * w + x;
      switch (bmp->bpp) {
        case 4: {
          const u8 byte = bmp->pixels[(size_t)y * (((size_t)w + 1) / 2) + (size_t)x / 2];
          ks_dsp_splash_palette_color(bmp->palette, (x & 1) ? byte & 0x0F : byte >> 4, &r, &g, &b);
          break;
        }
        case 15: {
          u16 p;
          memcpy(&p, bmp->pixels + 2 * k, 2);
          r = (u8)((p >> 7) & 0xF8);
          g = (u8)((p >> 2) & 0xF8);
          b = (u8)((p & 0x1F) << 3);
          break;
        }
        case 16: {
          u16 p;
          memcpy(&p, bmp->pixels + 2 * k, 2);
          auto channel = [p](u8 bits, i16 shift) {
            const u32 keep = (0xFFu << (8 - (bits > 8 ? 8 : bits))) & 0xFFu;
            const u32 v = shift >= 0 ? (u32)p >> shift : (u32)p << -shift;
            return (u8)(v & keep);
          };
          r = channel(f.red_bits, f.red_shift);
          g = channel(f.green_bits, f.green_shift);
          b = channel(f.blue_bits, f.blue_shift);
          break;
        }
        case 24:
          r = bmp->pixels[3 * k];
          g = bmp->pixels[3 * k + 1];
          b = bmp->pixels[3 * k + 2];
          break;
        case 32:
          r = bmp->pixels[4 * k];
          g = bmp->pixels[4 * k + 1];
          b = bmp->pixels[4 * k + 2];
          break;
      }
      dst[0] = b;
      dst[1] = g;
      dst[2] = r;
    }
  }
  return out;
}

// The window's bitmap. Without the BITMAPINFO block there is none and the
// window shows black.
static void ks_dsp_splash_dib_build(HWND hwnd) {
  KS_BITMAP *bmp = &ks_dsp_splash_bitmap;
  ks_dsp_splash_info = (BITMAPINFO *)ks_mem_calloc(1, sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  if (!ks_dsp_splash_info) return;
  ks_dsp_splash_name(ks_dsp_splash_info, "KS_DSP splashon bitmapinfo buffer");
  const bool indexed = bmp->bpp == 8;
  BITMAPINFOHEADER &header = ks_dsp_splash_info->bmiHeader;
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = bmp->w;
  header.biHeight = -bmp->h;  // rows from the top
  header.biPlanes = 1;
  header.biBitCount = indexed ? 8 : 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = indexed ? (DWORD)bmp->w * (DWORD)bmp->h : (((DWORD)bmp->w * 3 + 3) & ~3u) * (DWORD)bmp->h;

  u8 *bgr = nullptr;
  const void *bits = bmp->pixels;
  if (indexed) {
    ks_dsp_splash_logpal = (LOGPALETTE *)ks_mem_calloc(1, sizeof(LOGPALETTE) + 255 * 4);
    if (ks_dsp_splash_logpal) {
      ks_dsp_splash_name(ks_dsp_splash_logpal, "KS_DSP splashon hppal buffer");
      ks_dsp_splash_logpal->palVersion = 0x300;
      ks_dsp_splash_logpal->palNumEntries = 256;
    }
    for (i32 i = 0; i < 256; i++) {
      u8 r, g, b;
      ks_dsp_splash_palette_color(bmp->palette, i, &r, &g, &b);
      if (ks_dsp_splash_logpal) ks_dsp_splash_logpal->palPalEntry[i] = {r, g, b, 0};
      ks_dsp_splash_info->bmiColors[i] = {b, g, r, 0};
    }
    if (ks_dsp_splash_logpal) ks_dsp_splash_palette = CreatePalette(ks_dsp_splash_logpal);
  } else {
    bgr = ks_dsp_splash_bgr(bmp);
    if (!bgr) return;
    bits = bgr;
  }

  HDC dc = GetDC(hwnd);
  HPALETTE old = nullptr;
  if (indexed && ks_dsp_splash_palette && dc) {
    old = SelectPalette(dc, ks_dsp_splash_palette, FALSE);
    RealizePalette(dc);
  }
  ks_dsp_splash_dib = CreateDIBitmap(dc, &header, CBM_INIT, bits, ks_dsp_splash_info, DIB_RGB_COLORS);
  if (old) SelectPalette(dc, old, FALSE);
  if (dc) ReleaseDC(hwnd, dc);
  if (bgr) ks_mem_free(bgr);
  ks_dsp_splash_dib_made = ks_dsp_splash_dib != nullptr;
}

// Gives back whatever the splash holds, window and class included.
static void ks_dsp_splash_release(void) {
  if (ks_dsp_splash_window && IsWindow(ks_dsp_splash_window)) DestroyWindow(ks_dsp_splash_window);
  if (ks_dsp_front_window == ks_dsp_splash_window || !IsWindow(ks_dsp_front_window))
    ks_dsp_front_window = ks_dsp_hwnd;
  ks_dsp_splash_window = nullptr;
  if (ks_dsp_splash_dib) DeleteObject(ks_dsp_splash_dib);
  ks_dsp_splash_dib = nullptr;
  ks_dsp_splash_dib_made = 0;
  if (ks_dsp_splash_palette) DeleteObject(ks_dsp_splash_palette);
  ks_dsp_splash_palette = nullptr;
  if (ks_dsp_splash_logpal) ks_mem_free(ks_dsp_splash_logpal);
  ks_dsp_splash_logpal = nullptr;
  if (ks_dsp_splash_info) ks_mem_free(ks_dsp_splash_info);
  ks_dsp_splash_info = nullptr;
  if (ks_dsp_splash_text) ks_mem_free(ks_dsp_splash_text);
  ks_dsp_splash_text = nullptr;
  ks_bit_free(&ks_dsp_splash_bitmap);
  memset(&ks_dsp_splash_bitmap, 0, sizeof(ks_dsp_splash_bitmap));
  // The class goes with its window, so that the next splash can register it again.
  if (ks_dsp_splash_class_registered) UnregisterClassA(ks_dsp_splash_class, ks_dsp_splash_instance);
  ks_dsp_splash_class_registered = 0;
}

// ---------------------------------------------------------------------------
// Interfaces

i32 ks_dsp_splashon(const char *ini_name, const char *section, KS_DSP_PARAMS *params) {
  if (ks_dsp_splash_window || ks_dsp_splash_bitmap.pixels) ks_dsp_splashoff();
  if (!ini_name || !section || !params) return 0;
  ks_dsp_splash_params = params;

  char name[256];
  ks_io_ini_get_string(section, "Bitmap", name, sizeof(name) - 1, ini_name);
  if (ks_io_ini_missing_get(1) || !name[0]) return 0;
  if (!ks_bit_load(&ks_dsp_splash_bitmap, name, KS_BIT_LOAD_PALETTE)) {
    ks_bit_free(&ks_dsp_splash_bitmap);
    memset(&ks_dsp_splash_bitmap, 0, sizeof(ks_dsp_splash_bitmap));
    return 0;
  }
  // A picture the window could not show truthfully is no splash at all.
  if (!ks_dsp_splash_showable(&ks_dsp_splash_bitmap) || !ks_dsp_splash_widen(&ks_dsp_splash_bitmap)) {
    ks_dsp_splash_release();
    return 0;
  }
  const KS_BITMAP *bmp = &ks_dsp_splash_bitmap;

  WNDCLASSA wc;
  memset(&wc, 0, sizeof(wc));
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
  wc.lpfnWndProc = ks_dsp_splash_proc;
  wc.hInstance = params->hinstance;
  wc.hIcon = nullptr;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = ks_dsp_splash_class;
  if (!RegisterClassA(&wc)) {
    ks_dsp_splash_release();
    return 0;
  }
  ks_dsp_splash_class_registered = 1;
  ks_dsp_splash_instance = params->hinstance;

  RECT r = {0, 0, bmp->w, bmp->h};
  AdjustWindowRect(&r, ks_dsp_splash_style, FALSE);
  const i32 width = r.right - r.left, height = r.bottom - r.top;
  ks_dsp_splash_x = (i16)((GetSystemMetrics(SM_CXSCREEN) - width) >> 1);
  ks_dsp_splash_y = (i16)((GetSystemMetrics(SM_CYSCREEN) - height) >> 1);
  // The placement keeps the size the window is made at, so that a later move
  // does not shrink it.
  ks_dsp_splash_w = (i16)width;
  ks_dsp_splash_h = (i16)height;
  ks_dsp_splash_engine_rect = {0, 0, bmp->w, bmp->h};
  HWND hwnd = CreateWindowExA(0, ks_dsp_splash_class, "", ks_dsp_splash_style, ks_dsp_splash_x, ks_dsp_splash_y,
                              width, height, nullptr, nullptr, params->hinstance, nullptr);
  if (!hwnd) {
    ks_dsp_splash_release();
    return 0;
  }
  // Known before anything paints it, so that a failure below releases it too.
  ks_dsp_splash_window = hwnd;

  ks_dsp_splash_dib_build(hwnd);

  char text[256];
  ks_io_ini_get_string(section, "Text", text, sizeof(text) - 1, ini_name);
  if (!ks_io_ini_missing_get(1)) {
    const size_t n = strlen(text) + 1;
    ks_dsp_splash_text = (char *)ks_mem_malloc((u32)n);
    if (ks_dsp_splash_text) {
      ks_dsp_splash_name(ks_dsp_splash_text, "KS_DSP splashon text buffer");
      memcpy(ks_dsp_splash_text, text, n);
    }
    i32 x = 0, y = 0, red = 0, green = 0, blue = 0;
    ks_io_ini_get_int(section, "PosX", &x, ini_name);
    ks_io_ini_get_int(section, "PosY", &y, ini_name);
    ks_io_ini_get_int(section, "ColorR", &red, ini_name);
    ks_io_ini_get_int(section, "ColorG", &green, ini_name);
    ks_io_ini_get_int(section, "ColorB", &blue, ini_name);
    ks_dsp_splash_text_x = x;
    ks_dsp_splash_text_y = y;
    ks_dsp_splash_text_color = RGB(red, green, blue);
  }

  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  ShowWindow(hwnd, SW_SHOW);
  ks_dsp_splash_paint(hwnd);

  ks_dsp_front_window = hwnd;
  ks_dsp_splash_window = hwnd;
  SetCursor(nullptr);
  SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
  return 1;
}

void ks_dsp_splashoff(void) {
  // Everything the splash holds goes, also when its bitmap could not be made:
  // the window would otherwise stay on top of the game for good.
  ks_dsp_splash_release();
  KS_DSP_PARAMS *params = ks_dsp_params ? ks_dsp_params : ks_dsp_splash_params;
  if (ks_dsp_hwnd && IsWindow(ks_dsp_hwnd)) ShowWindow(ks_dsp_hwnd, params ? params->show : SW_SHOW);
  SetCursor(nullptr);
  if (ks_dsp_fullscreen) {
    ks_bit_fill(&ks_dsp_virtual_screen, nullptr, 0);
    ks_dsp_redraw();
  }
  SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
}

// 15 and 16 bits meet in the 16-bit copies, which settle the format themselves.
static bool ks_dsp_splash_depth16_pair(i16 a, i16 b) { return (a == 15 || a == 16) && (b == 15 || b == 16); }

// The picture into the virtual screen by way of a copy: the engine's copies
// may convert their source to the screen's depth, and the picture must stay
// as it was loaded.
static void ks_dsp_splash_engine_paint(void) {
  KS_BITMAP *bmp = &ks_dsp_splash_bitmap;
  const u64 size = ks_dsp_splash_bytes(bmp);
  if (!size || !bmp->pixels || bmp->pixels == (u8 *)1) return;
  KS_BITMAP copy;
  KS_RECT area = {0, 0, bmp->w, bmp->h};
  if (!ks_bit_alloc(&copy, &area, (u8)bmp->bpp)) return;
  memcpy(copy.pixels, bmp->pixels, (size_t)size);
  copy.transparent = bmp->transparent;
  copy.flags = bmp->flags;
  copy.palette = bmp->palette;
  if (copy.palette) copy.palette->ref_count++;
  // Without the 3D back end the software copies draw only between equal
  // depths, so the copy takes the screen's when that is a wide one (a
  // reduction to 8 bits has no palette to go to).
  const i16 screen_bpp = ks_dsp_virtual_screen.bpp;
  if (!ks_dsp_3d_on && copy.bpp != screen_bpp && screen_bpp > 8 &&
      !(ks_dsp_splash_depth16_pair(copy.bpp, screen_bpp)) && !ks_bit_convert(&copy, (u8)screen_bpp)) {
    ks_bit_free(&copy);
    return;
  }
  KS_RECT to = ks_dsp_splash_engine_rect;
  ks_bit_copy(&ks_dsp_virtual_screen, &copy, &to, nullptr, 0);
  ks_bit_free(&copy);
  ks_dsp_display_update();
}

void ks_dsp_splash_paint(HWND hwnd) {
  const KS_BITMAP *bmp = &ks_dsp_splash_bitmap;
  KS_VIDEO_MODE *mode = ks_dsp_mode_get(ks_dsp_mode_current);
  if (mode && bmp->pixels) {
    const i32 x = ((i32)mode->width - bmp->w) >> 1, y = ((i32)mode->height - bmp->h) >> 1;
    ks_dsp_splash_engine_rect = {(i16)x, (i16)y, bmp->w, bmp->h};
    const i32 dx = x - ks_dsp_splash_x, dy = y - ks_dsp_splash_y;
    if (dx >= ks_dsp_splash_move_min || dx <= -ks_dsp_splash_move_min || dy >= ks_dsp_splash_move_min ||
        dy <= -ks_dsp_splash_move_min) {
      ks_dsp_splash_x = (i16)x;
      ks_dsp_splash_y = (i16)y;
      SetWindowPos(hwnd, nullptr, x, y, ks_dsp_splash_w, ks_dsp_splash_h, SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }

  if ((ks_dsp_fullscreen || ks_dsp_3d_on) && !ks_dsp_splash_in_mode_change) {
    ks_dsp_splash_engine_paint();
    return;
  }

  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  if (ks_dsp_splash_dib_made) {
    HDC memory = CreateCompatibleDC(dc);
    if (memory) {
      HGDIOBJ old_bitmap = SelectObject(memory, ks_dsp_splash_dib);
      HPALETTE old_palette = nullptr, old_window_palette = nullptr;
      if (ks_dsp_splash_palette) {
        old_palette = SelectPalette(memory, ks_dsp_splash_palette, FALSE);
        RealizePalette(memory);
        old_window_palette = SelectPalette(dc, ks_dsp_splash_palette, FALSE);
        RealizePalette(dc);
      }
      BITMAPINFOHEADER &header = ks_dsp_splash_info->bmiHeader;
      BitBlt(dc, 0, 0, header.biWidth, -header.biHeight, memory, 0, 0, SRCCOPY);
      if (ks_dsp_splash_text) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, ks_dsp_splash_text_color);
        TextOutA(dc, ks_dsp_splash_text_x, ks_dsp_splash_text_y, ks_dsp_splash_text,
                 (int)strlen(ks_dsp_splash_text));
      }
      if (old_bitmap) SelectObject(memory, old_bitmap);
      if (old_palette) SelectPalette(memory, old_palette, FALSE);
      if (old_window_palette) SelectPalette(dc, old_window_palette, FALSE);
      DeleteDC(memory);
    }
  }
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK ks_dsp_splash_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      if (ks_dsp_fullscreen) {
        // The engine shows the splash in full screen. The area counts as
        // painted, or the queue would offer WM_PAINT again without end.
        ValidateRect(hwnd, nullptr);
        return 0;
      }
      ks_dsp_splash_paint(hwnd);
      break;
    case WM_NCPAINT:
      if (ks_dsp_fullscreen) return 0;
      break;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}
