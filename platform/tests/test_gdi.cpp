// GDI over memory pictures: the paint cycle, device-independent bitmaps and
// their row padding, palettes, clipped copies, text, handles and leaks. The
// pictures are read back from the window's client picture; real pictures made
// by ImageMagick check the bitmap reader against a reader nobody here wrote.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support_window.h"
#include "win_gdi.h"

namespace {

// The fixture counts GDI objects around each test, so a test has to delete the bitmaps, palettes
// and memory contexts it makes. Windows may stay open at the end: several tests leave theirs to
// the base class and still expect the count to match.
class Gdi : public WindowModel {
 protected:
  void SetUp() override {
    WindowModel::SetUp();
    // Counted after the base class has set up, so that anything it makes is not charged to the
    // test.
    live_before = plat_gdi_live_objects();
  }
  void TearDown() override {
    EXPECT_EQ(plat_gdi_live_objects(), live_before) << "GDI objects leaked";
    WindowModel::TearDown();
  }
  // A shown popup whose client area is w x h.
  HWND popup(int w, int h) {
    // A plain popup has no frame or caption, so the outer size asked for is also the client size.
    // Tests index the picture by that width, hence the two checks.
    HWND hwnd = make("Test Main", 10, 10, w, h, WS_POPUP | WS_VISIBLE);
    RECT c;
    GetClientRect(hwnd, &c);
    EXPECT_EQ(c.right, w);
    EXPECT_EQ(c.bottom, h);
    return hwnd;
  }
  // The window's picture, after painting it once if it has none yet.
  std::vector<DWORD> pixels(HWND hwnd, int *w = nullptr, int *h = nullptr) {
    // The result is a copy, so later drawing does not change it. Rows follow each other from the
    // top without gaps, pixel (x, y) at y * w + x; a window without a picture gives an empty
    // vector.
    int pw = 0, ph = 0;
    const DWORD *p = plat_gdi_window_pixels(hwnd, &pw, &ph);
    if (w) *w = pw;
    if (h) *h = ph;
    return p ? std::vector<DWORD>(p, p + (size_t)pw * ph) : std::vector<DWORD>();
  }
  // Copies the bitmap to the window's (0, 0) through a memory DC.
  void show(HWND hwnd, HBITMAP bitmap, int w, int h, HPALETTE palette = nullptr) {
    // A failed ASSERT leaves only this function, not the test that called it, so the caller goes
    // on with a window that was not drawn on.
    HDC wdc = GetDC(hwnd);
    ASSERT_NE(wdc, nullptr);
    HDC mem = CreateCompatibleDC(wdc);
    ASSERT_NE(mem, nullptr);
    HPALETTE old_pal = palette ? SelectPalette(mem, palette, FALSE) : nullptr;
    HGDIOBJ old = SelectObject(mem, bitmap);
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(BitBlt(wdc, 0, 0, w, h, mem, 0, 0, SRCCOPY));
    // SelectObject returns what it replaces, which must be the bitmap. Putting the old one back
    // also lets the caller delete the bitmap, as a selected one is refused.
    EXPECT_EQ(SelectObject(mem, old), bitmap);
    // The palette is taken out for the same reason: the caller may want to delete it next.
    if (palette) SelectPalette(mem, old_pal, FALSE);
    EXPECT_TRUE(DeleteDC(mem));
    EXPECT_EQ(ReleaseDC(hwnd, wdc), 1);
  }
  int live_before = 0;
};

// A header for a w x h picture of the given depth; negative h is top-down.
BITMAPINFOHEADER dib_header(int w, int h, int depth) {
  // The fields not set stay zero. For 8 bits a biClrUsed of zero means a full table of 256
  // colours, so callers without a shorter table need not fill it in.
  BITMAPINFOHEADER bh = {};
  bh.biSize = sizeof(bh);
  bh.biWidth = w;
  bh.biHeight = h;
  bh.biPlanes = 1;
  bh.biBitCount = (WORD)depth;
  bh.biCompression = BI_RGB;
  return bh;
}

// A BITMAPINFO with a 256-entry table.
struct Info256 {
  // BITMAPINFO declares room for one colour only. This has the same layout with the table straight
  // after the header, which is why tests can cast its address to BITMAPINFO.
  BITMAPINFOHEADER header;
  RGBQUAD colors[256];
};

// A picture of solid-colour pixels with every padding byte set to 0xEE, so a
// reader that ignores the padding shows the marker.
std::vector<BYTE> padded_rows(int w, int h, int depth, const std::vector<DWORD> &rgb) {
  // Rows are rounded up to whole groups of 32 bits. A width of 3 at 24 bits gives (72 + 31) / 32 =
  // 3 groups, so 12 bytes: 9 of pixels and 3 of padding.
  const size_t stride = (((size_t)w * depth + 31) / 32) * 4;
  std::vector<BYTE> bits(stride * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The values are taken in stored order, first row first; turning the picture over for a
      // bottom-up header is left to the caller. Only depths 8 and 24 are laid out correctly here.
      DWORD c = rgb[(size_t)y * w + x];
      BYTE *p = &bits[y * stride + (size_t)x * (depth / 8)];
      if (depth == 8) {
        p[0] = (BYTE)c;  // an index
      } else {
        p[0] = (BYTE)c;          // blue
        p[1] = (BYTE)(c >> 8);   // green
        p[2] = (BYTE)(c >> 16);  // red
      }
    }
  return bits;
}

TEST_F(Gdi, BeginPaintValidatesTheWholeClientAreaAndEndPaintGivesTheContextBack) {
  HWND hwnd = popup(40, 30);
  InvalidateRect(hwnd, nullptr, TRUE);
  ASSERT_TRUE(plat_window_needs_paint(hwnd));
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(ps.hdc, dc);
  // BeginPaint itself validates the window, so the flag is already clear before EndPaint runs.
  EXPECT_FALSE(plat_window_needs_paint(hwnd));
  EXPECT_EQ(ps.rcPaint.left, 0);
  EXPECT_EQ(ps.rcPaint.top, 0);
  EXPECT_EQ(ps.rcPaint.right, 40);
  EXPECT_EQ(ps.rcPaint.bottom, 30);
  int w = 0, h = 0;
  ASSERT_NE(plat_gdi_window_pixels(hwnd, &w, &h), nullptr);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  // The copy carries the first window's context to another window. The refusal must leave that
  // context usable, or the proper EndPaint two lines down would fail as well.
  PAINTSTRUCT other = ps;
  HWND second = popup(8, 8);
  EXPECT_FALSE(EndPaint(second, &other)) << "the context belongs to the first window";
  EXPECT_TRUE(EndPaint(hwnd, &ps));
  EXPECT_FALSE(EndPaint(hwnd, &ps)) << "given back twice";
  // A context that EndPaint has taken back cannot be released by the other route either.
  EXPECT_FALSE(ReleaseDC(hwnd, dc));
  EXPECT_FALSE(SetBkMode(dc, TRANSPARENT)) << "a context given back is stale";

  // No window, no context; a window that is gone takes its picture with it.
  EXPECT_EQ(BeginPaint(nullptr, &ps), nullptr);
  EXPECT_EQ(BeginPaint(hwnd, nullptr), nullptr);
  EXPECT_EQ(GetDC(nullptr), nullptr);
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(plat_gdi_window_pixels(hwnd, &w, &h), nullptr);
  // The width was 40 before the call, so zero shows that the size is written even when there is no
  // picture.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(BeginPaint(hwnd, &ps), nullptr);
  EXPECT_EQ(GetDC(hwnd), nullptr);
}

TEST_F(Gdi, DeviceIndependentBitmapsReadPaddedRowsInBothDepthsAndOrders) {
  // Widths whose rows need 0 to 3 padding bytes in both depths.
  const int widths[] = {1, 2, 3, 4, 5, 7};
  const int depths[] = {8, 24};
  const int h = 3;
  for (int depth : depths)
    for (int w : widths)
      for (bool top_down : {true, false}) {
        SCOPED_TRACE(testing::Message() << depth << " bits, width " << w << (top_down ? " top-down" : ""));
        // At 8 x 4 the window is larger than the biggest picture, 7 x 3, so there is a free column
        // at x = w to check for overdrawing.
        HWND hwnd = popup(8, 4);
        std::vector<DWORD> values((size_t)w * h);  // per pixel: an index or a BGR value
        std::vector<DWORD> expect((size_t)w * h);   // 0x00RRGGBB as shown
        Info256 info = {};
        info.header = dib_header(w, top_down ? -h : h, depth);
        // RGBQUAD is in blue, green, red order, so entry i shows as red i, green 3 * i modulo 256
        // and blue 255 - i. Three different channels reveal a swapped order.
        for (int i = 0; i < 256; ++i)
          info.colors[i] = RGBQUAD{(BYTE)(255 - i), (BYTE)(i * 3), (BYTE)i, 0};
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            size_t k = (size_t)y * w + x;
            // The stored row y is shown at y top-down, else at h - 1 - y.
            size_t shown = (top_down ? y : h - 1 - y) * (size_t)w + x;
            if (depth == 8) {
              // Steps of 17 modulo 256 do not repeat within the at most 21 pixels, so each pixel
              // has an index of its own and a misplaced one is noticed.
              DWORD index = (DWORD)(1 + 17 * k) & 0xFF;
              values[k] = index;
              // Index 18, for example, has red 18, green 54 and blue 237, and is expected as
              // 0x1236ED.
              expect[shown] = (index << 16) | (((index * 3) & 0xFF) << 8) | (255 - index);
            } else {
              // With k at most 20, red reaches 201, green falls to 60 and blue reaches 110, so no
              // channel leaves its byte.
              DWORD r = 10 * k + 1, g = 200 - 7 * k, b = 3 * k + 50;
              values[k] = (r << 16) | (g << 8) | b;
              expect[shown] = values[k];
            }
          }
        std::vector<BYTE> bits = padded_rows(w, h, depth, values);
        HDC dc = GetDC(hwnd);
        HBITMAP bmp = CreateDIBitmap(dc, &info.header, CBM_INIT, bits.data(), (BITMAPINFO *)&info,
                                     DIB_RGB_COLORS);
        // The context is given back before the bitmap is used, so the bitmap must not depend on
        // it.
        ReleaseDC(hwnd, dc);
        ASSERT_NE(bmp, nullptr);
        show(hwnd, bmp, w, h);
        std::vector<DWORD> got = pixels(hwnd);
        // Rows of the window are 8 pixels apart while rows of the expected picture are w apart,
        // hence the two ways of indexing.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) EXPECT_EQ(got[y * 8 + x], expect[(size_t)y * w + x]) << x << "," << y;
        EXPECT_EQ(got[w], 0u) << "nothing drawn right of the picture";
        EXPECT_TRUE(DeleteObject(bmp));
        // Each round gets a new, black window; pixels left from a wider picture would break the
        // check to the right of a narrower one.
        DestroyWindow(hwnd);
      }
}

// Runs an ImageMagick command and gives its output.
std::vector<BYTE> run_tool(const std::string &command) {
  // When the command is not there the shell still starts and simply gives no output, so callers
  // look at the size rather than at an error.
  std::vector<BYTE> out;
  FILE *f = popen(command.c_str(), "r");
  if (!f) return out;
  BYTE buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(f);
  return out;
}

uint32_t le32(const std::vector<BYTE> &d, size_t at) {
  // The top byte is widened to unsigned before the shift, since a value of 0x80 or more would not
  // fit a signed int. The caller makes sure that four bytes are there.
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | ((uint32_t)d[at + 3] << 24);
}

TEST_F(Gdi, PicturesWrittenByImageMagickShowAsItsOwnReaderSeesThem) {
  const char *kinds[] = {"-type TrueColor", "-colors 200 -type Palette"};
  for (const char *kind : kinds) {
    SCOPED_TRACE(kind);
    // The same picture is made twice: once as the raw bitmap for CreateDIBitmap, and once piped
    // through the tool's own reader into PPM for the expected pixels.
    const std::string make = std::string("convert-im6.q16 rose: ") + kind + " -compress None BMP3:-";
    std::vector<BYTE> bmp = run_tool(make + " 2>/dev/null");
    std::vector<BYTE> ppm = run_tool(make + " 2>/dev/null | convert-im6.q16 bmp:- ppm:- 2>/dev/null");
    // The fields read below all lie in the first 54 bytes, so this size check also guards those
    // reads.
    if (bmp.size() < 54 || ppm.size() < 20) GTEST_SKIP() << "ImageMagick is not installed";
    // The file's header field by field.
    BITMAPINFOHEADER bh = dib_header((LONG)le32(bmp, 18), (LONG)le32(bmp, 22), bmp[28] | (bmp[29] << 8));
    // The pixel rows start where the file says, not at byte 54, because an 8-bit file has its
    // colour table in between.
    const uint32_t offset = le32(bmp, 10);
    ASSERT_EQ(bh.biWidth, 70);  // rows of 70 pixels need padding in both depths
    Info256 info = {};
    info.header = bh;
    if (bh.biBitCount == 8) {
      // The file may store fewer than 256 colours. The limit keeps the copy inside colors, and a
      // count of zero stands for the full 256.
      info.header.biClrUsed = le32(bmp, 46);
      ASSERT_LE(info.header.biClrUsed, 256u);
      for (uint32_t i = 0; i < (info.header.biClrUsed ? info.header.biClrUsed : 256); ++i)
        memcpy(&info.colors[i], &bmp[54 + 4 * i], 4);
    }
    const size_t stride = (((size_t)bh.biWidth * bh.biBitCount + 31) / 32) * 4;
    ASSERT_GE(bmp.size(), offset + stride * bh.biHeight);
    HWND hwnd = popup(bh.biWidth, bh.biHeight);
    HBITMAP b = CreateDIBitmap(nullptr, &info.header, CBM_INIT, &bmp[offset], (BITMAPINFO *)&info,
                               DIB_RGB_COLORS);
    ASSERT_NE(b, nullptr);
    show(hwnd, b, bh.biWidth, bh.biHeight);
    std::vector<DWORD> got = pixels(hwnd);
    // P6 70 46 255, then red, green, blue per pixel from the top.
    size_t at = 0;
    // Each space or line break ends one field. The loop's own step still runs after the fourth, so
    // for "P6 70 46 255" and its separators at ends at 13, the first byte of pixel data.
    for (int fields = 0; fields < 4; ++at)
      if (ppm[at] == '\n' || ppm[at] == ' ') ++fields;
    int wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      DWORD want = (ppm[at + 3 * i] << 16) | (ppm[at + 3 * i + 1] << 8) | ppm[at + 3 * i + 2];
      // Wrong pixels are all counted, but only the first four are printed, so a broken reader does
      // not flood the log.
      if (got[i] != want && ++wrong < 5) ADD_FAILURE() << "pixel " << i << std::hex << ": " << got[i] << " not " << want;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(DeleteObject(b));
  }
}

TEST_F(Gdi, CreateDIBitmapRefusesWhatItCannotRead) {
  // A 4 x 4 picture at 8 bits needs 16 bytes, so the 64 here are enough for the valid header.
  Info256 info = {};
  BYTE bits[64] = {};
  struct Case {
    const char *what;
    BITMAPINFOHEADER header;
    DWORD init;
    bool with_bits;
  };
  BITMAPINFOHEADER small = dib_header(4, 4, 8);
  small.biSize = 12;
  BITMAPINFOHEADER planes = dib_header(4, 4, 8);
  planes.biPlanes = 2;
  BITMAPINFOHEADER packed = dib_header(4, 4, 8);
  packed.biCompression = 1;
  // Each case spoils one thing in a call that would otherwise work. The height of -0x7FFFFFFF - 1
  // is the lowest int and has no positive counterpart, so a reader that just negates it goes
  // wrong. The huge sizes must be refused before any row is read, since the buffer has only 64
  // bytes.
  const Case cases[] = {
      {"short header", small, CBM_INIT, true},
      {"zero width", dib_header(0, 4, 8), CBM_INIT, true},
      {"negative width", dib_header(-4, 4, 8), CBM_INIT, true},
      {"zero height", dib_header(4, 0, 8), CBM_INIT, true},
      {"huge height", dib_header(4, -0x7FFFFFFF - 1, 8), CBM_INIT, true},
      {"huge width", dib_header(1 << 20, 1, 24), CBM_INIT, true},
      {"two planes", planes, CBM_INIT, true},
      {"compressed", packed, CBM_INIT, true},
      {"4 bits", dib_header(4, 4, 4), CBM_INIT, true},
      {"16 bits", dib_header(4, 4, 16), CBM_INIT, true},
      {"32 bits", dib_header(4, 4, 32), CBM_INIT, true},
      {"no bits to read", dib_header(4, 4, 8), CBM_INIT, false},
  };
  for (const Case &c : cases) {
    // The header is passed twice, on its own and inside the BITMAPINFO, and both are kept the same
    // so that only the listed fault counts.
    info.header = c.header;
    EXPECT_EQ(CreateDIBitmap(nullptr, &c.header, c.init, c.with_bits ? bits : nullptr, (BITMAPINFO *)&info,
                             DIB_RGB_COLORS),
              nullptr)
        << c.what;
  }
  // From here the header is good and another argument is wrong: no header at all, no colour table,
  // an unknown usage value, and a pointer that is not a context.
  BITMAPINFOHEADER ok = dib_header(4, 4, 8);
  EXPECT_EQ(CreateDIBitmap(nullptr, nullptr, CBM_INIT, bits, nullptr, DIB_RGB_COLORS), nullptr);
  EXPECT_EQ(CreateDIBitmap(nullptr, &ok, CBM_INIT, bits, nullptr, DIB_RGB_COLORS), nullptr) << "no table";
  EXPECT_EQ(CreateDIBitmap(nullptr, &ok, CBM_INIT, bits, (BITMAPINFO *)&info, 7), nullptr) << "usage";
  EXPECT_EQ(CreateDIBitmap((HDC)&info, &ok, CBM_INIT, bits, (BITMAPINFO *)&info, DIB_RGB_COLORS), nullptr)
      << "not a device context";
  // A refused call must not leave a half-made bitmap in the count.
  EXPECT_EQ(plat_gdi_live_objects(), live_before);
  // Without CBM_INIT the picture is black and needs neither bits nor table.
  HBITMAP blank = CreateDIBitmap(nullptr, &ok, 0, nullptr, nullptr, DIB_RGB_COLORS);
  ASSERT_NE(blank, nullptr);
  HWND hwnd = popup(4, 4);
  HDC dc = GetDC(hwnd);
  // A new window is black too, so it is made white first; otherwise a copy that did nothing would
  // pass. One 6 x 8 cell covers the whole 4 x 4 window.
  SetBkMode(dc, OPAQUE);
  TextOutA(dc, 0, 0, " ", 1);  // paints the window white first
  ReleaseDC(hwnd, dc);
  show(hwnd, blank, 4, 4);
  for (DWORD p : pixels(hwnd)) EXPECT_EQ(p, 0u);
  EXPECT_TRUE(DeleteObject(blank));
}

TEST_F(Gdi, PalettesAreSelectedRealisedAndGiveIndexedColourTables) {
  // LOGPALETTE already contains one entry, so 255 more of 4 bytes each make room for 256.
  std::vector<BYTE> block(sizeof(LOGPALETTE) + 255 * 4);
  LOGPALETTE *lp = (LOGPALETTE *)block.data();
  lp->palVersion = 0x300;
  lp->palNumEntries = 256;
  for (int i = 0; i < 256; ++i) lp->palPalEntry[i] = {(BYTE)i, (BYTE)(255 - i), 0x40, 0};
  HPALETTE pal = CreatePalette(lp);
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(plat_gdi_live_objects(), live_before + 1);

  HWND hwnd = popup(4, 1);
  HDC dc = GetDC(hwnd);
  // The palette that was there is kept, because pal can be deleted only after something else has
  // been selected in its place.
  HPALETTE old = SelectPalette(dc, pal, FALSE);
  ASSERT_NE(old, nullptr) << "a context starts with the default palette";
  EXPECT_EQ(RealizePalette(dc), 256u);
  EXPECT_FALSE(DeleteObject(pal)) << "still selected";
  // DIB_PAL_COLORS: the table holds indices into the selected palette.
  struct {
    BITMAPINFOHEADER header;
    WORD index[256];
  } info = {};
  info.header = dib_header(4, 1, 8);
  // The table runs backwards: pixel value 1 leads to palette entry 254, whose red 254, green 1 and
  // blue 0x40 show as 0xFE0140. A reader that skipped the table would show entry 1 instead.
  for (int i = 0; i < 256; ++i) info.index[i] = (WORD)(255 - i);
  info.index[3] = 9999;  // outside the palette: black
  BYTE bits[4] = {0, 1, 2, 3};
  HBITMAP bmp = CreateDIBitmap(dc, &info.header, CBM_INIT, bits, (BITMAPINFO *)&info, DIB_PAL_COLORS);
  ASSERT_NE(bmp, nullptr);
  // This comes after CreateDIBitmap, which needs pal in the context to make sense of the indices.
  EXPECT_EQ(SelectPalette(dc, old, FALSE), pal);
  ReleaseDC(hwnd, dc);
  show(hwnd, bmp, 4, 1, pal);
  const std::vector<DWORD> got = pixels(hwnd);
  EXPECT_EQ(got[0], 0xFF0040u);  // palette entry 255: red 255, green 0
  EXPECT_EQ(got[1], 0xFE0140u);
  EXPECT_EQ(got[2], 0xFD0240u);
  EXPECT_EQ(got[3], 0x000000u);
  EXPECT_TRUE(DeleteObject(bmp));
  // Both contexts that held the palette have let it go by now, so this time deleting succeeds.
  EXPECT_TRUE(DeleteObject(pal));
  EXPECT_FALSE(DeleteObject(pal)) << "deleted twice";

  LOGPALETTE bad = {};
  bad.palVersion = 0x200;
  // One valid entry, so the version alone is wrong here; below, the version is right and the count
  // of zero is the fault.
  bad.palNumEntries = 1;
  EXPECT_EQ(CreatePalette(&bad), nullptr);
  bad.palVersion = 0x300;
  bad.palNumEntries = 0;
  EXPECT_EQ(CreatePalette(&bad), nullptr);
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
  EXPECT_EQ(RealizePalette(nullptr), (UINT)-1);
}

TEST_F(Gdi, BitBltClipsAgainstBothPictures) {
  const int sw = 6, sh = 5, dw = 8, dh = 7;
  std::vector<DWORD> src(sw * sh);
  // The largest factor is 30, giving 0x1E3C5A, so no byte carries into the next. The pixels all
  // differ and none is zero, which leaves black to mean "not drawn".
  for (int i = 0; i < sw * sh; ++i) src[i] = 0x010203u * (DWORD)(i + 1);
  struct Case {
    int x, y, w, h, sx, sy;
  };
  // The cases hang over the window's edges or the source's, ask for more than either holds, miss
  // one of them entirely, or have a width of zero or less.
  const Case cases[] = {
      {0, 0, sw, sh, 0, 0},      {3, 4, sw, sh, 0, 0},    {-2, -3, sw, sh, 0, 0},  {1, 1, 100, 100, 2, 1},
      {0, 0, sw, sh, -2, -1},    {2, 2, 3, 3, 4, 3},      {9, 0, 4, 4, 0, 0},      {0, 0, 4, 4, 6, 0},
      {-10, -10, 4, 4, 0, 0},    {1, 1, 0, 5, 0, 0},      {1, 1, -3, 5, 0, 0},     {7, 6, 1, 1, 5, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " from " << c.sx
                                    << "," << c.sy);
    HWND hwnd = popup(dw, dh);
    BITMAPINFOHEADER bh = dib_header(sw, -sh, 24);
    std::vector<BYTE> bits = padded_rows(sw, sh, 24, src);
    // Pixels of 24 bits carry their own colours, so no BITMAPINFO is needed for a table.
    HBITMAP bmp = CreateDIBitmap(nullptr, &bh, CBM_INIT, bits.data(), nullptr, DIB_RGB_COLORS);
    ASSERT_NE(bmp, nullptr);
    HDC wdc = GetDC(hwnd), mem = CreateCompatibleDC(wdc);
    HGDIOBJ old = SelectObject(mem, bmp);
    // Success is expected even when clipping leaves nothing to copy, as with a negative width or a
    // place outside the window.
    EXPECT_TRUE(BitBlt(wdc, c.x, c.y, c.w, c.h, mem, c.sx, c.sy, SRCCOPY));
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(hwnd, wdc);
    const std::vector<DWORD> got = pixels(hwnd);
    // Each window pixel, worked out on its own.
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        // The source pixel that belongs here. For the copy to (-2, -3), window pixel (0, 0) comes
        // from (2, 3), which is src[20] = 0x152A3F.
        int u = x - c.x + c.sx, v = y - c.y + c.sy;
        bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h && u >= 0 && u < sw && v >= 0 &&
                      v < sh;
        EXPECT_EQ(got[y * dw + x], inside ? src[v * sw + u] : 0u) << x << "," << y;
      }
    DeleteObject(bmp);
    // The next case expects black wherever it does not draw, so it needs a fresh window.
    DestroyWindow(hwnd);
  }
  HWND hwnd = popup(4, 4);
  HDC wdc = GetDC(hwnd), mem = CreateCompatibleDC(wdc);
  EXPECT_FALSE(BitBlt(wdc, 0, 0, 4, 4, mem, 0, 0, 0x00EE0086u)) << "only SRCCOPY";
  EXPECT_FALSE(BitBlt(wdc, 0, 0, 4, 4, nullptr, 0, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(nullptr, 0, 0, 4, 4, mem, 0, 0, SRCCOPY));
  DeleteDC(mem);
  ReleaseDC(hwnd, wdc);
}

// The pixels of `text` drawn in white on black at (1, 1) of a 64 x 12 window.
std::vector<DWORD> draw_text(HWND hwnd, const char *text, int mode, COLORREF color) {
  HDC dc = GetDC(hwnd);
  // The setters return the former value. As the second call in the text test comes after
  // transparent orange text, these checks also show that settings do not pass from one context to
  // the next.
  EXPECT_EQ(SetBkMode(dc, mode), OPAQUE) << "contexts start opaque";
  EXPECT_EQ(SetTextColor(dc, color), RGB(0, 0, 0)) << "and with black text";
  EXPECT_TRUE(TextOutA(dc, 1, 1, text, (int)strlen(text)));
  ReleaseDC(hwnd, dc);
  int w, h;
  const DWORD *p = plat_gdi_window_pixels(hwnd, &w, &h);
  return std::vector<DWORD>(p, p + w * h);
}

TEST_F(Gdi, TextIsDrawnInItsColourInsideItsBox) {
  const int W = 64, H = 12;
  HWND hwnd = popup(W, H);
  // Each character has a cell of 6 x 8 pixels from the given corner.
  std::vector<DWORD> got = draw_text(hwnd, "Hi!", TRANSPARENT, RGB(255, 128, 0));
  int ink = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      DWORD p = got[y * W + x];
      // Three cells of 6 pixels from x = 1 cover columns 1 to 18, and one cell of 8 covers rows 1
      // to 8.
      bool in_box = x >= 1 && x < 1 + 3 * 6 && y >= 1 && y < 1 + 8;
      // A COLORREF has red in its lowest byte while the picture has it in the highest, so RGB(255,
      // 128, 0) is expected as 0xFF8000.
      if (p == 0xFF8000u) {
        ++ink;
        EXPECT_TRUE(in_box) << x << "," << y;
      } else {
        EXPECT_EQ(p, 0u) << "transparent text leaves the rest alone " << x << "," << y;
      }
    }
  EXPECT_GT(ink, 20);
  // 'H' has its two uprights: the left column of its cell is inked top to bottom.
  for (int y = 1; y < 8; ++y) EXPECT_EQ(got[y * W + 1], 0xFF8000u) << y;

  // Opaque text fills the cells with the background colour.
  got = draw_text(hwnd, "  ", OPAQUE, RGB(0, 0, 255));
  // Two spaces cover columns 1 to 12 and rows 1 to 8. They have no ink, so the blue does not show,
  // and the default white background also wipes out the "Hi" drawn before.
  for (int y = 1; y < 9; ++y)
    for (int x = 1; x < 13; ++x) EXPECT_EQ(got[y * W + x], 0xFFFFFFu);
  // Pixels just outside the cells, above left and directly below, must not have been filled.
  EXPECT_EQ(got[0], 0u);
  EXPECT_EQ(got[9 * W + 1], 0u);
}

TEST_F(Gdi, EveryPrintableCharacterHasAGlyphOfItsOwn) {
  HWND hwnd = popup(8, 10);
  std::vector<std::vector<DWORD>> seen;
  // Codes 33 to 126, leaving out the space, which has no ink.
  for (int c = 33; c < 127; ++c) {
    HDC dc = GetDC(hwnd);
    // Opaque mode repaints the whole cell, so nothing of the previous character is left in the
    // same window.
    SetBkMode(dc, OPAQUE);
    SetTextColor(dc, RGB(0, 0, 0));
    char s[2] = {(char)c, 0};
    TextOutA(dc, 0, 0, s, 1);
    ReleaseDC(hwnd, dc);
    std::vector<DWORD> p = pixels(hwnd);
    int ink = 0;
    // Black is counted over the whole window. The 80 - 48 = 32 pixels outside the cell are black
    // in any case, so only a count above 32 proves that the glyph has ink.
    for (DWORD v : p) ink += v == 0;
    EXPECT_GT(ink, 8 * 10 - 6 * 8) << "character " << (char)c << " is empty";
    // Each picture is compared with those of all earlier characters; seen[k] belongs to code 33 +
    // k.
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_NE(p, seen[k]) << (char)c << " looks like " << (char)(33 + k);
    seen.push_back(p);
  }
}

TEST_F(Gdi, TextAtTheEdgesAndBadCallsStayInsideThePicture) {
  // The window is lower than one text cell, so even text near the corner has to be clipped.
  HWND hwnd = popup(10, 6);
  HDC dc = GetDC(hwnd);
  SetTextColor(dc, RGB(1, 2, 3));
  const struct {
    int x, y;
  } places[] = {{-3, -4}, {7, 3}, {-1000000, 0}, {0, 2000000000}, {2000000000, 2000000000}};
  // The first two places cut the text at opposite corners; the others lie far outside. The bytes
  // 0x01 and 0xFF are not printable, and 0xFF is negative where char is signed, so neither may be
  // used unchecked as a glyph index.
  for (const auto &p : places) EXPECT_TRUE(TextOutA(dc, p.x, p.y, "WWW\x01\xFF", 5));
  // A null text is accepted with a length of zero, but not when characters are to be read from it.
  EXPECT_TRUE(TextOutA(dc, 0, 0, nullptr, 0));
  EXPECT_FALSE(TextOutA(dc, 0, 0, nullptr, 3));
  EXPECT_FALSE(TextOutA(dc, 0, 0, "x", -1));
  EXPECT_FALSE(TextOutA(nullptr, 0, 0, "x", 1));
  EXPECT_EQ(SetBkMode(dc, 99), 0);
  // The failure value has its top byte set, so it cannot be mistaken for a colour made by RGB.
  EXPECT_EQ(SetTextColor(nullptr, 0), 0xFFFFFFFFu);
  ReleaseDC(hwnd, dc);
  int w, h;
  ASSERT_NE(plat_gdi_window_pixels(hwnd, &w, &h), nullptr);
  EXPECT_EQ(w * h, 60);
}

TEST_F(Gdi, ObjectsAreCountedAndStaleOrForeignHandlesFail) {
  BITMAPINFOHEADER bh = dib_header(2, 2, 24);
  HBITMAP a = CreateDIBitmap(nullptr, &bh, 0, nullptr, nullptr, DIB_RGB_COLORS);
  // A memory context can be made from no context at all or from another memory context.
  HDC m1 = CreateCompatibleDC(nullptr), m2 = CreateCompatibleDC(m1);
  ASSERT_TRUE(a && m1 && m2);
  // The bitmap and the two memory contexts are counted.
  EXPECT_EQ(plat_gdi_live_objects(), live_before + 3);
  // A new memory context already holds a stock bitmap, which is kept because selecting it again is
  // the way to free a.
  HGDIOBJ stock = SelectObject(m1, a);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(SelectObject(m2, a), nullptr) << "a bitmap is in one context at a time";
  EXPECT_FALSE(DeleteObject(a)) << "still selected";
  HWND hwnd = popup(4, 4);
  HDC wdc = GetDC(hwnd);
  EXPECT_EQ(SelectObject(wdc, a), nullptr) << "a window's context draws on the window";
  EXPECT_FALSE(DeleteDC(wdc));
  // The refused DeleteDC must leave the window's context alive, so that giving it back properly
  // still works.
  EXPECT_EQ(ReleaseDC(hwnd, wdc), 1);
  EXPECT_EQ(SelectObject(m1, stock), a);
  EXPECT_NE(SelectObject(m2, a), nullptr) << "free again";
  EXPECT_TRUE(DeleteDC(m2)) << "deleting the context lets its bitmap go";
  EXPECT_TRUE(DeleteObject(a));
  EXPECT_FALSE(DeleteObject(a));
  EXPECT_EQ(SelectObject(m1, a), nullptr) << "a deleted bitmap";
  EXPECT_TRUE(DeleteDC(m1));
  EXPECT_FALSE(DeleteDC(m1));
  // The stale handle is refused, although a null one is accepted above, so a deleted context is
  // not treated as no context.
  EXPECT_EQ(CreateCompatibleDC(m1), nullptr);
  EXPECT_EQ(plat_gdi_live_objects(), live_before);

  // The black stock brush is the window class's background; stock objects stay.
  HGDIOBJ black = GetStockObject(BLACK_BRUSH);
  ASSERT_NE(black, nullptr);
  EXPECT_NE(black, GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetStockObject(12345), nullptr);
  // Deleting a stock object reports success but does nothing, as the same handle coming back on
  // the next line shows.
  EXPECT_TRUE(DeleteObject(black));
  EXPECT_EQ(GetStockObject(BLACK_BRUSH), black);
  wdc = GetDC(hwnd);
  HGDIOBJ old_brush = SelectObject(wdc, black);
  EXPECT_NE(old_brush, nullptr);
  EXPECT_EQ(SelectObject(wdc, old_brush), black);
  ReleaseDC(hwnd, wdc);
  EXPECT_FALSE(DeleteObject(nullptr));
  // The address of an ordinary variable must be recognised as no handle at all.
  int junk = 0;
  EXPECT_FALSE(DeleteObject(&junk));
}

TEST_F(Gdi, TheClientPictureFollowsTheWindowsSize) {
  HWND hwnd = popup(4, 4);
  HDC dc = GetDC(hwnd);
  SetBkMode(dc, OPAQUE);
  TextOutA(dc, 0, 0, " ", 1);  // white over the whole 4 x 4
  ReleaseDC(hwnd, dc);
  // The client size wanted is turned into an outer size first, because SetWindowPos takes the size
  // of the whole window.
  RECT r = {0, 0, 6, 3};
  AdjustWindowRect(&r, WS_POPUP, FALSE);
  SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
  dc = GetDC(hwnd);
  ReleaseDC(hwnd, dc);
  int w, h;
  std::vector<DWORD> p = pixels(hwnd, &w, &h);
  ASSERT_EQ(w, 6);
  ASSERT_EQ(h, 3);
  // Columns 0 to 3 keep their white, the two new columns are black, and the old fourth row is
  // gone. Reusing the pixels with the old row length would shift the rows and fail here.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(p[y * 6 + x], x < 4 ? 0xFFFFFFu : 0u) << x << "," << y;
}

// With a display, EndPaint puts the picture on the window's SDL window.
TEST(GdiOnScreen, EndPaintShowsThePictureOnTheWindow) {
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
  // The state is shared by the whole process and this test has no fixture, so it resets before it
  // starts and again on its way out.
  plat_window_reset();
  plat_window_video_enable(1);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Gdi Screen";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND hwnd = CreateWindowExA(0, "Gdi Screen", "", WS_POPUP | WS_VISIBLE, 20, 20, 32, 16, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  SDL_Window *window = (SDL_Window *)plat_window_sdl(hwnd);
  if (!window) {
    // The skip leaves the test at once, so the reset at the end would not be reached.
    plat_window_reset();
    GTEST_SKIP() << "SDL's video did not start";
  }
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  ASSERT_NE(dc, nullptr);
  SetBkMode(dc, OPAQUE);
  TextOutA(dc, 0, 0, "  ", 2);  // white 12 x 8 at the corner
  EndPaint(hwnd, &ps);
  SDL_Surface *s = SDL_GetWindowSurface(window);
  ASSERT_NE(s, nullptr);
  // SDL may require a surface to be locked while its pixels are read directly; it is unlocked
  // before SDL_FillRect draws on it.
  ASSERT_EQ(SDL_LockSurface(s), 0);
  // Reads a pixel in the surface's own format and turns it into 0x00RRGGBB, so the expected values
  // do not depend on the display's channel order.
  auto at = [&](int x, int y) {
    Uint32 v = 0;
    memcpy(&v, (BYTE *)s->pixels + y * s->pitch + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
    Uint8 r, g, b;
    SDL_GetRGB(v, s->format, &r, &g, &b);
    return ((DWORD)r << 16) | ((DWORD)g << 8) | b;
  };
  // The two spaces cover 12 x 8, so (2, 2) is inside the white and (20, 12) is outside it.
  EXPECT_EQ(at(2, 2), 0xFFFFFFu);
  EXPECT_EQ(at(20, 12), 0u);
  SDL_UnlockSurface(s);

  // A context that draws nothing leaves the window's surface alone (GL draws there).
  SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 255));
  dc = BeginPaint(hwnd, &ps);
  EndPaint(hwnd, &ps);
  // The paint cycle and the plain GetDC and ReleaseDC pair both have to leave the surface alone.
  ReleaseDC(hwnd, GetDC(hwnd));
  ASSERT_EQ(SDL_LockSurface(s), 0);
  // The window's picture is still white at this point, so copying it out again would turn the blue
  // back to white.
  EXPECT_EQ(at(2, 2), 0x0000FFu);
  SDL_UnlockSurface(s);
  plat_window_reset();
}

}  // namespace
