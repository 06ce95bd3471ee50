// GDI over pictures kept in memory.
//
// Every object is a record of this file found through a table of live handles,
// so a stale or foreign handle fails instead of being followed. Bitmaps hold
// their pixels as 0x00RRGGBB whatever the depth they were made from: the
// colour table of an 8-bit picture is applied when it is made, as a true-colour
// screen would. A window's device context draws into a picture of the client
// area that this file keeps per window; the picture goes with the window
// (checked with IsWindow on every call, since the window layer's destroy
// observer belongs to the menu layer).
#include "win_gdi.h"

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "win_window.h"

namespace {

enum GdiKind { GDI_DC, GDI_BITMAP, GDI_PALETTE, GDI_BRUSH };

struct GdiObject {
  GdiKind kind;
};

struct GdiBitmap {
  GdiObject head;
  int width;
  int height;
  std::vector<DWORD> pixels;  // 0x00RRGGBB, rows top-down
  struct GdiDc *selected_in;  // the memory DC it is selected into, if any
  bool stock;
};

struct GdiPalette {
  GdiObject head;
  std::vector<DWORD> colors;  // 0x00RRGGBB
  int selected_count;         // device contexts that hold it
  bool stock;
};

struct GdiBrush {
  GdiObject head;
  DWORD color;
};

struct GdiDc {
  GdiObject head;
  HWND hwnd;  // NULL for a memory DC
  GdiBitmap *bitmap;
  GdiPalette *palette;
  GdiBrush *brush;
  COLORREF text_color;
  COLORREF bk_color;
  int bk_mode;
  // Something was drawn through this window DC since it was handed out.
  bool drew;
};

struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<DWORD> pixels;
};

std::set<const void *> g_live;  // every handle handed out and not yet deleted
std::map<HWND, WindowPicture> g_pictures;
int g_live_count = 0;           // bitmaps, palettes and memory DCs (not stock, not window DCs)

// Stock objects: never deleted, never counted.
GdiBrush g_black_brush = {{GDI_BRUSH}, 0x000000u};
GdiBrush g_white_brush = {{GDI_BRUSH}, 0xFFFFFFu};
GdiBitmap g_stock_bitmap = {{GDI_BITMAP}, 1, 1, std::vector<DWORD>(1, 0), nullptr, true};
GdiPalette g_stock_palette = {{GDI_PALETTE}, std::vector<DWORD>(20, 0), 0, true};

// The project's own 5 x 7 font for printable ASCII, one byte per row, bit 4 the
// leftmost column; each character takes a cell of 6 x 8 pixels.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphRows = 7;
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 8;
const BYTE kFont[95][kGlyphRows] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // ' '
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // '!'
    {0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00},  // '"'
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},  // '#'
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04},  // '$'
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},  // '%'
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D},  // '&'
    {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00},  // '''
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},  // '('
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // ')'
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00},  // '*'
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // '+'
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08},  // ','
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // '-'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // '.'
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // '/'
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // '0'
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // '1'
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // '2'
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // '3'
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // '4'
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // '5'
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // '6'
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // '7'
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // '8'
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // '9'
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // ':'
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},  // ';'
    {0x01, 0x02, 0x04, 0x08, 0x04, 0x02, 0x01},  // '<'
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // '='
    {0x10, 0x08, 0x04, 0x02, 0x04, 0x08, 0x10},  // '>'
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // '?'
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E},  // '@'
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // 'A'
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // 'B'
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // 'C'
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},  // 'D'
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // 'E'
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},  // 'F'
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // 'G'
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // 'H'
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 'I'
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},  // 'J'
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // 'K'
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // 'L'
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // 'M'
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // 'N'
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // 'O'
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // 'P'
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // 'Q'
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // 'R'
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // 'S'
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // 'T'
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // 'U'
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // 'V'
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // 'W'
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // 'X'
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04},  // 'Y'
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},  // 'Z'
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},  // '['
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00},  // backslash
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},  // ']'
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00},  // '^'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},  // '_'
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00},  // '`'
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},  // 'a'
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E},  // 'b'
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},  // 'c'
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F},  // 'd'
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},  // 'e'
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08},  // 'f'
    {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // 'g'
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11},  // 'h'
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // 'i'
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C},  // 'j'
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},  // 'k'
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 'l'
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},  // 'm'
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // 'n'
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},  // 'o'
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10},  // 'p'
    {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},  // 'q'
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10},  // 'r'
    {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},  // 's'
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06},  // 't'
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},  // 'u'
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04},  // 'v'
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},  // 'w'
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11},  // 'x'
    {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // 'y'
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F},  // 'z'
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},  // '{'
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // '|'
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},  // '}'
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},  // '~'
};

// Shapes a character outside the font has: an empty box, so missing glyphs are visible.
const BYTE kMissingGlyph[kGlyphRows] = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

// Drops the pictures of windows that are gone.
void prune_pictures() {
  for (auto it = g_pictures.begin(); it != g_pictures.end();) {
    if (!IsWindow(it->first))
      it = g_pictures.erase(it);
    else
      ++it;
  }
}

// The window's picture at the size of its client area; a new or resized area
// keeps what overlaps and is black elsewhere.
WindowPicture *window_picture(HWND hwnd) {
  prune_pictures();
  RECT client;
  if (!IsWindow(hwnd) || !GetClientRect(hwnd, &client)) return nullptr;
  int w = client.right - client.left, h = client.bottom - client.top;
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  WindowPicture &p = g_pictures[hwnd];
  if (p.width != w || p.height != h) {
    std::vector<DWORD> pixels((size_t)w * (size_t)h, 0);
    for (int y = 0; y < h && y < p.height; ++y)
      for (int x = 0; x < w && x < p.width; ++x) pixels[(size_t)y * w + x] = p.pixels[(size_t)y * p.width + x];
    p.pixels.swap(pixels);
    p.width = w;
    p.height = h;
  }
  return &p;
}

template <typename T>
T *lookup(const void *handle, GdiKind kind) {
  if (!handle) return nullptr;
  if (handle == &g_black_brush || handle == &g_white_brush)
    return kind == GDI_BRUSH ? (T *)handle : nullptr;
  if (handle == &g_stock_bitmap) return kind == GDI_BITMAP ? (T *)handle : nullptr;
  if (handle == &g_stock_palette) return kind == GDI_PALETTE ? (T *)handle : nullptr;
  if (!g_live.count(handle)) return nullptr;
  const GdiObject *o = (const GdiObject *)handle;
  return o->kind == kind ? (T *)handle : nullptr;
}

GdiDc *dc_of(HDC hdc) { return lookup<GdiDc>(hdc, GDI_DC); }

// Where a device context draws: a window's picture or its selected bitmap.
struct Target {
  DWORD *pixels;
  int width;
  int height;
};

bool dc_target(GdiDc *dc, Target *t) {
  if (dc->hwnd) {
    WindowPicture *p = window_picture(dc->hwnd);
    if (!p) return false;
    *t = {p->pixels.data(), p->width, p->height};
    return true;
  }
  GdiBitmap *b = dc->bitmap;
  if (!b) return false;
  *t = {b->pixels.data(), b->width, b->height};
  return true;
}

DWORD colorref_to_pixel(COLORREF c) {
  return ((DWORD)GetRValue(c) << 16) | ((DWORD)GetGValue(c) << 8) | GetBValue(c);
}

GdiDc *new_dc(HWND hwnd) {
  GdiDc *dc = new GdiDc{{GDI_DC}, hwnd, hwnd ? nullptr : &g_stock_bitmap, &g_stock_palette, &g_white_brush,
                        RGB(0, 0, 0), RGB(255, 255, 255), OPAQUE, false};
  g_live.insert(dc);
  if (!hwnd) ++g_live_count;
  return dc;
}

void free_dc(GdiDc *dc) {
  if (dc->bitmap && dc->bitmap->selected_in == dc) dc->bitmap->selected_in = nullptr;
  if (dc->palette) --dc->palette->selected_count;
  g_live.erase(dc);
  if (!dc->hwnd) --g_live_count;
  delete dc;
}

// Puts the window's picture on its SDL window, when it has one and this is the
// thread that runs SDL's video. Only a context that drew shows anything: a
// window that GL draws on takes device contexts too, and its window surface
// must be left alone.
void show_picture(HWND hwnd, const GdiDc *dc) {
  if (!dc->drew || !plat_window_video_thread()) return;
  SDL_Window *window = (SDL_Window *)plat_window_sdl(hwnd);
  if (!window) return;
  WindowPicture *p = window_picture(hwnd);
  if (!p || p->width == 0 || p->height == 0) return;
  SDL_Surface *target = SDL_GetWindowSurface(window);
  if (!target) return;
  SDL_Surface *picture = SDL_CreateRGBSurfaceWithFormatFrom(p->pixels.data(), p->width, p->height, 32,
                                                            p->width * 4, SDL_PIXELFORMAT_RGB888);
  if (!picture) return;
  SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
  SDL_BlitSurface(picture, nullptr, target, nullptr);
  SDL_FreeSurface(picture);
  SDL_UpdateWindowSurface(window);
}

// Largest side of a bitmap: keeps width x height x 4 far from overflow.
constexpr LONG kMaxSide = 16384;

}  // namespace

HDC BeginPaint(HWND hwnd, PAINTSTRUCT *paint) {
  if (!paint || !IsWindow(hwnd)) return nullptr;
  memset(paint, 0, sizeof(*paint));
  if (!window_picture(hwnd)) return nullptr;
  GetClientRect(hwnd, &paint->rcPaint);
  // The whole client area is repainted, so the whole of it becomes valid.
  ValidateRect(hwnd, nullptr);
  GdiDc *dc = new_dc(hwnd);
  paint->hdc = (HDC)dc;
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *paint) {
  if (!paint) return FALSE;
  GdiDc *dc = dc_of(paint->hdc);
  if (!dc || dc->hwnd != hwnd) return FALSE;
  if (IsWindow(hwnd)) show_picture(hwnd, dc);
  free_dc(dc);
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  if (!IsWindow(hwnd) || !window_picture(hwnd)) return nullptr;
  return (HDC)new_dc(hwnd);
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  GdiDc *dc = dc_of(hdc);
  if (!dc || !dc->hwnd || dc->hwnd != hwnd) return 0;
  if (IsWindow(hwnd)) show_picture(hwnd, dc);
  free_dc(dc);
  return 1;
}

HDC CreateCompatibleDC(HDC hdc) {
  // NULL asks for one compatible with the screen; anything else must be a live DC.
  if (hdc && !dc_of(hdc)) return nullptr;
  return (HDC)new_dc(nullptr);
}

BOOL DeleteDC(HDC hdc) {
  GdiDc *dc = dc_of(hdc);
  if (!dc || dc->hwnd) return FALSE;  // a window's DC goes back with ReleaseDC
  free_dc(dc);
  return TRUE;
}

HGDIOBJ GetStockObject(int object) {
  switch (object) {
    case BLACK_BRUSH: return &g_black_brush;
    case WHITE_BRUSH: return &g_white_brush;
  }
  return nullptr;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  GdiDc *dc = dc_of(hdc);
  if (!dc || !object) return nullptr;
  if (GdiBitmap *b = lookup<GdiBitmap>(object, GDI_BITMAP)) {
    // Only a memory DC holds a bitmap, and a bitmap is in one DC at a time.
    if (dc->hwnd) return nullptr;
    if (b->selected_in && b->selected_in != dc) return nullptr;
    GdiBitmap *old = dc->bitmap;
    if (old && old->selected_in == dc) old->selected_in = nullptr;
    dc->bitmap = b;
    if (!b->stock) b->selected_in = dc;
    return old;
  }
  if (lookup<GdiPalette>(object, GDI_PALETTE)) return SelectPalette(hdc, (HPALETTE)object, FALSE);
  if (GdiBrush *br = lookup<GdiBrush>(object, GDI_BRUSH)) {
    GdiBrush *old = dc->brush;
    dc->brush = br;
    return old;
  }
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  if (!object) return FALSE;
  if (object == &g_black_brush || object == &g_white_brush || object == &g_stock_bitmap ||
      object == &g_stock_palette)
    return TRUE;  // stock objects stay
  if (!g_live.count(object)) return FALSE;
  GdiObject *o = (GdiObject *)object;
  if (o->kind == GDI_BITMAP) {
    GdiBitmap *b = (GdiBitmap *)o;
    if (b->selected_in) return FALSE;  // still drawn into: select it out first
    g_live.erase(b);
    --g_live_count;
    delete b;
    return TRUE;
  }
  if (o->kind == GDI_PALETTE) {
    GdiPalette *p = (GdiPalette *)o;
    if (p->selected_count > 0) return FALSE;
    g_live.erase(p);
    --g_live_count;
    delete p;
    return TRUE;
  }
  return FALSE;  // device contexts go with DeleteDC or ReleaseDC
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER *header, DWORD init, const void *bits,
                       const BITMAPINFO *info, UINT usage) {
  if (!header || header->biSize < sizeof(BITMAPINFOHEADER)) return nullptr;
  if (hdc && !dc_of(hdc)) return nullptr;
  const LONG width = header->biWidth;
  const int64_t rows = header->biHeight < 0 ? -(int64_t)header->biHeight : header->biHeight;
  if (width <= 0 || width > kMaxSide || rows <= 0 || rows > kMaxSide) return nullptr;
  const LONG height = (LONG)rows;
  if (header->biPlanes != 1 || header->biCompression != BI_RGB) return nullptr;
  const WORD depth = header->biBitCount;
  if (depth != 8 && depth != 24) return nullptr;
  const bool fill = (init & CBM_INIT) != 0 && bits;
  if ((init & CBM_INIT) && !bits) return nullptr;
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return nullptr;

  // The 8-bit colour table: RGB entries, or indices into the DC's palette.
  DWORD table[256];
  for (DWORD &c : table) c = 0;
  if (fill && depth == 8) {
    if (!info) return nullptr;
    DWORD used = info->bmiHeader.biClrUsed;
    if (used == 0 || used > 256) used = 256;
    if (usage == DIB_RGB_COLORS) {
      for (DWORD i = 0; i < used; ++i) {
        const RGBQUAD &q = info->bmiColors[i];
        table[i] = ((DWORD)q.rgbRed << 16) | ((DWORD)q.rgbGreen << 8) | q.rgbBlue;
      }
    } else {
      GdiDc *dc = dc_of(hdc);
      const GdiPalette *pal = dc ? dc->palette : nullptr;
      const WORD *index = (const WORD *)(const void *)info->bmiColors;
      for (DWORD i = 0; i < used; ++i)
        if (pal && index[i] < pal->colors.size()) table[i] = pal->colors[index[i]];
    }
  }

  GdiBitmap *b = new GdiBitmap{{GDI_BITMAP}, (int)width, (int)height,
                               std::vector<DWORD>((size_t)width * (size_t)height, 0), nullptr, false};
  if (fill) {
    const size_t stride = (((size_t)width * depth + 31) / 32) * 4;  // rows end on 4 bytes
    const bool top_down = header->biHeight < 0;
    const BYTE *src = (const BYTE *)bits;
    for (LONG row = 0; row < height; ++row) {
      const BYTE *line = src + (size_t)row * stride;
      DWORD *out = &b->pixels[(size_t)(top_down ? row : height - 1 - row) * (size_t)width];
      if (depth == 8) {
        for (LONG x = 0; x < width; ++x) out[x] = table[line[x]];
      } else {
        for (LONG x = 0; x < width; ++x)
          out[x] = ((DWORD)line[3 * x + 2] << 16) | ((DWORD)line[3 * x + 1] << 8) | line[3 * x];
      }
    }
  }
  g_live.insert(b);
  ++g_live_count;
  return (HBITMAP)b;
}

HPALETTE CreatePalette(const LOGPALETTE *palette) {
  if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0) return nullptr;
  GdiPalette *p = new GdiPalette{{GDI_PALETTE}, std::vector<DWORD>(palette->palNumEntries, 0), 0, false};
  for (WORD i = 0; i < palette->palNumEntries; ++i) {
    const auto &e = palette->palPalEntry[i];
    p->colors[i] = ((DWORD)e.peRed << 16) | ((DWORD)e.peGreen << 8) | e.peBlue;
  }
  g_live.insert(p);
  ++g_live_count;
  return (HPALETTE)p;
}

HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL background) {
  (void)background;  // a true-colour screen has no foreground palette to fight over
  GdiDc *dc = dc_of(hdc);
  GdiPalette *p = lookup<GdiPalette>(palette, GDI_PALETTE);
  if (!dc || !p) return nullptr;
  GdiPalette *old = dc->palette;
  if (old) --old->selected_count;
  dc->palette = p;
  ++p->selected_count;
  return (HPALETTE)old;
}

UINT RealizePalette(HDC hdc) {
  GdiDc *dc = dc_of(hdc);
  if (!dc || !dc->palette) return (UINT)-1;
  // Every entry maps exactly on a true-colour screen.
  return (UINT)dc->palette->colors.size();
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y, DWORD rop) {
  if (rop != SRCCOPY) return FALSE;
  GdiDc *d = dc_of(dst), *s = dc_of(src);
  if (!d || !s) return FALSE;
  Target to, from;
  if (!dc_target(d, &to) || !dc_target(s, &from)) return FALSE;
  if (width <= 0 || height <= 0) return TRUE;
  // Clip against both pictures, moving the source start with the destination's.
  int64_t dx = x, dy = y, sx = src_x, sy = src_y, w = width, h = height;
  if (sx < 0) { dx -= sx; w += sx; sx = 0; }
  if (sy < 0) { dy -= sy; h += sy; sy = 0; }
  if (dx < 0) { sx -= dx; w += dx; dx = 0; }
  if (dy < 0) { sy -= dy; h += dy; dy = 0; }
  if (sx + w > from.width) w = from.width - sx;
  if (sy + h > from.height) h = from.height - sy;
  if (dx + w > to.width) w = to.width - dx;
  if (dy + h > to.height) h = to.height - dy;
  if (w <= 0 || h <= 0) return TRUE;
  d->drew = true;
  // memmove: a DC may be blitted onto itself.
  if (sy < dy && from.pixels == to.pixels) {
    for (int64_t row = h - 1; row >= 0; --row)
      memmove(&to.pixels[(dy + row) * to.width + dx], &from.pixels[(sy + row) * from.width + sx],
              (size_t)w * sizeof(DWORD));
  } else {
    for (int64_t row = 0; row < h; ++row)
      memmove(&to.pixels[(dy + row) * to.width + dx], &from.pixels[(sy + row) * from.width + sx],
              (size_t)w * sizeof(DWORD));
  }
  return TRUE;
}

int SetBkMode(HDC hdc, int mode) {
  GdiDc *dc = dc_of(hdc);
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->bk_mode;
  dc->bk_mode = mode;
  return old;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  GdiDc *dc = dc_of(hdc);
  if (!dc) return 0xFFFFFFFFu;  // CLR_INVALID
  COLORREF old = dc->text_color;
  dc->text_color = color & 0x00FFFFFFu;
  return old;
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
  GdiDc *dc = dc_of(hdc);
  if (!dc || length < 0 || (length > 0 && !text)) return FALSE;
  Target t;
  if (!dc_target(dc, &t)) return FALSE;
  const DWORD ink = colorref_to_pixel(dc->text_color), paper = colorref_to_pixel(dc->bk_color);
  if (length > 0) dc->drew = true;
  for (int i = 0; i < length; ++i) {
    const BYTE c = (BYTE)text[i];
    const BYTE *glyph = c >= 32 && c < 127 ? kFont[c - 32] : kMissingGlyph;
    const int64_t left = (int64_t)x + (int64_t)i * kCellWidth;
    for (int row = 0; row < kCellHeight; ++row) {
      const int64_t py = (int64_t)y + row;
      if (py < 0 || py >= t.height) continue;
      const BYTE bitsrow = row < kGlyphRows ? glyph[row] : 0;
      for (int col = 0; col < kCellWidth; ++col) {
        const int64_t px = left + col;
        if (px < 0 || px >= t.width) continue;
        const bool on = col < kGlyphWidth && ((bitsrow >> (kGlyphWidth - 1 - col)) & 1);
        if (on)
          t.pixels[py * t.width + px] = ink;
        else if (dc->bk_mode == OPAQUE)
          t.pixels[py * t.width + px] = paper;
      }
    }
  }
  return TRUE;
}

const DWORD *plat_gdi_window_pixels(HWND hwnd, int *width, int *height) {
  prune_pictures();
  auto it = g_pictures.find(hwnd);
  if (it == g_pictures.end()) {
    if (width) *width = 0;
    if (height) *height = 0;
    return nullptr;
  }
  if (width) *width = it->second.width;
  if (height) *height = it->second.height;
  return it->second.pixels.data();
}

int plat_gdi_live_objects(void) { return g_live_count; }
