// GDI as the engine paints with it: the paint cycle of a window, device
// contexts, device-independent bitmaps, palettes, a stock brush, and text.
//
// A window's device context draws into a picture of its client area kept by
// this layer; when the window is backed by an SDL window, EndPaint and
// ReleaseDC show that picture on it (its window surface). TextOutA draws with
// a small bitmap font of the layer's own. Tests read the picture back with
// plat_gdi_window_pixels.
#pragma once

#include "win_types.h"

typedef struct HDC__ *HDC;
typedef void *HGDIOBJ;
typedef struct HBITMAP__ *HBITMAP;
typedef struct HPALETTE__ *HPALETTE;
typedef DWORD COLORREF;

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)((c) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT;

// Validates the window's update area and returns its device context.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT *paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *paint);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);

#define BLACK_BRUSH 4
#define WHITE_BRUSH 0
HGDIOBJ GetStockObject(int object);
// Bitmaps, palettes and brushes; returns the object selected before.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;  // sizeof(BITMAPINFOHEADER)
  LONG biWidth;
  LONG biHeight;  // negative: rows top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];  // the block holds as many as the depth needs (256 for 8 bits)
} BITMAPINFO;

#define BI_RGB 0
#define CBM_INIT 0x04
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

// 8-bit (through the colour table) and 24-bit (blue, green, red) pictures,
// rows padded to 4 bytes. `bits` is read for the `header`'s size.
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER *header, DWORD init, const void *bits,
                       const BITMAPINFO *info, UINT usage);

typedef struct tagLOGPALETTE {
  WORD palVersion;  // 0x300
  WORD palNumEntries;
  struct {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
  } palPalEntry[1];  // the block holds palNumEntries of them
} LOGPALETTE;

HPALETTE CreatePalette(const LOGPALETTE *palette);
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL background);
UINT RealizePalette(HDC hdc);

#define SRCCOPY 0x00CC0020u
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y, DWORD rop);

#define TRANSPARENT 1
#define OPAQUE 2
int SetBkMode(HDC hdc, int mode);
COLORREF SetTextColor(HDC hdc, COLORREF color);
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length);

// Tests: the window's client picture as 0x00RRGGBB pixels, row by row
// (width x height of the client area); NULL when the window has none yet.
const DWORD *plat_gdi_window_pixels(HWND hwnd, int *width, int *height);
// Live GDI objects (bitmaps, palettes, memory device contexts), for leak tests.
int plat_gdi_live_objects(void);
