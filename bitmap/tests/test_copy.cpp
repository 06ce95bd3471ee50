// Rectangle copies: every software blitter against a plain per-pixel model of
// the mapping, the cases the blitters must get right one by one, the line
// buffer of the keyed members, the depth preparation and the dispatch.
//
// Bitmaps are allocated exactly to size, so the sanitizer build sees every
// read or write outside a picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_mem.h"
#include "support_engine.h"

namespace {

// 15-bit pixels occupy two bytes, but 15 / 8 is 1, so that depth needs its own case; 8, 16, 24 and
// 32 give 1, 2, 3 and 4. Depths below 8 give 0, so a Pic has to be created at a depth of 8 or
// more.
int bytes_of(int bpp) { return bpp == 15 ? 2 : bpp / 8; }

// A bitmap whose pixel buffer holds exactly w x h pixels.
struct Pic {
  // The buffer comes from the ks_mem allocator and is owned here, so the destructor must return it
  // there. Copying is deleted because two owners would free the same block twice. A test that
  // swaps the pixels pointer has to put it back before the Pic goes out of scope.
  KS_BITMAP bmp{};
  Pic(int w, int h, int bpp) {
    bmp.w = (i16)w;
    bmp.h = (i16)h;
    bmp.bpp = (i16)bpp;
    bmp.pixels = (u8 *)ks_mem_malloc((u32)(w * h * bytes_of(bpp)));
    std::memset(bmp.pixels, 0, (size_t)(w * h * bytes_of(bpp)));
  }
  ~Pic() {
    ks_mem_free(bmp.pixels);
    if (bmp.palette) ks_pal_free(bmp.palette);
  }
  Pic(const Pic &) = delete;
  Pic &operator=(const Pic &) = delete;
  // Rows follow each other without padding, so the picture is w * h pixels with no separate
  // stride. The result follows the current bpp: changing that field afterwards changes what
  // size(), bytes() and at() compute.
  size_t size() const { return (size_t)bmp.w * bmp.h * bytes_of(bmp.bpp); }
  std::vector<u8> bytes() const { return std::vector<u8>(bmp.pixels, bmp.pixels + size()); }
  // No range check. In a 24-bit picture 4 pixels wide, at(2, 1) is byte (1 * 4 + 2) * 3 = 18.
  u8 *at(int x, int y) { return bmp.pixels + ((size_t)y * bmp.w + x) * bytes_of(bmp.bpp); }
};

// The fixture installs this value in ks_dsp_color_key16, and is_key and put_key compare with and
// write the same one. All three must agree, or the 16-bit expectations fail.
const u16 kKey16 = 0xF81F;

// The member pairs and what counts as a key pixel for each.
struct Member {
  // The name appears only in failure traces. The depth decides how both pictures are allocated and
  // which key rule the expectation uses, so it must be the depth the two functions handle.
  const char *name;
  int bpp;
  KS_BIT_COPY_FN copy;
  KS_BIT_COPY_FN copy_transp;
};

const Member kMembers[] = {
    {"8", 8, ks_bit_copy_soft_8, ks_bit_copy_transp_soft_8},
    {"16", 16, ks_bit_copy_soft_16, ks_bit_copy_transp_soft_16},
    {"24", 24, ks_bit_copy_soft_24, ks_bit_copy_transp_soft_24},
    {"32", 32, ks_bit_copy_soft_32, ks_bit_copy_transp_soft_32},
};

// Tells the expectation which source pixels a keyed copy must leave out. All bytes of a pixel have
// to match: at 24 bits 255, 0, 254 is an ordinary colour. With false for 32 bits, a keyed 32-bit
// copy is expected to equal the plain one.
bool is_key(const u8 *p, int bpp) {
  switch (bpp) {
    case 8: return p[0] == 0;
    case 16: {
      u16 v;
      // The pixel is reached through a byte pointer, so it is copied out instead of being read
      // through a cast to u16.
      std::memcpy(&v, p, 2);
      return v == kKey16;
    }
    case 24: return p[0] == 255 && p[1] == 0 && p[2] == 255;
    default: return false;  // 32 bits: the key travels in the alpha channel
  }
}

// Writes the pixel is_key recognises, except at 32 bits: there the four bytes end in alpha 0 and
// is_key still says no, so run_case expects them to be copied as they stand.
void put_key(u8 *p, int bpp) {
  switch (bpp) {
    case 8: p[0] = 0; break;
    case 16: std::memcpy(p, &kKey16, 2); break;
    case 24:
      p[0] = 255;
      p[1] = 0;
      p[2] = 255;
      break;
    default:  // a converted key
      p[0] = 0x7F;
      p[1] = 0x7F;
      p[2] = 0x7F;
      p[3] = 0;
      break;
  }
}

// Source pixels all differ from each other (within what the depth holds) and
// from the key, except the key pixels placed every few pixels.
void fill_source(Pic &p) {
  // Works on bytes so that one loop serves every depth. Pixel (1, 0) has v = 8: at 8 bits it is 8,
  // at 16 bits the bytes are 8 and 0 ^ 0x35 = 0x35.
  int n = bytes_of(p.bmp.bpp);
  for (int y = 0; y < p.bmp.h; y++)
    for (int x = 0; x < p.bmp.w; x++) {
      u8 *q = p.at(x, y);
      u32 v = (u32)(y * 131 + x * 7 + 1);
      for (int b = 0; b < n; b++) q[b] = (u8)(v >> (8 * (b % 2))) ^ (u8)(b * 0x35);
      // At 8 bits the value is cut to one byte and can become 0, which is the key; it is moved to
      // 1 so that keys appear only where they are placed on purpose.
      if (n == 1 && q[0] == 0) q[0] = 1;
      // Same reason for the wider depths: flipping one bit of the first byte is enough to leave
      // the key value.
      if (is_key(q, p.bmp.bpp)) q[0] ^= 0x40;
      // The condition holds where x and y leave the same remainder modulo 5: columns 0, 5, 10 in
      // row 0, columns 1, 6 in row 1. The keys form diagonals, so a copy that is off by one row or
      // column also puts its gaps in the wrong place. This must come after the two corrections
      // above, which would otherwise undo the keys.
      if ((x * 7 + y * 3) % 5 == 0) put_key(q, p.bmp.bpp);
    }
}

void fill_background(Pic &p) {
  // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a pixel that should
  // have stayed untouched shows up when it is overwritten, even by another part of the background.
  for (size_t i = 0; i < p.size(); i++) p.bmp.pixels[i] = (u8)(0xA0 + i * 13);
}

// ---------------------------------------------------------------------------
// The model: for each destination pixel, the source pixel it shows (or -1).

struct Area {
  // Plain ints, wide enough to hold a size that was read as unsigned 16-bit, up to 65535, and to
  // add a position to it.
  int x, y, w, h;
};

// When dst_rect or src_rect is false, the Area beside it is ignored: the model uses the whole
// bitmap and run_case passes a null rectangle.
struct Case {
  const char *name;
  int src_w, src_h, dst_w, dst_h;
  bool dst_rect;
  Area d;
  bool src_rect;
  Area s;
  u32 flags;
};

// Plain and doubled copies show the copy the area would get on an endless
// bitmap, cut to the bitmap; the scaled copy shrinks its source in
// proportion to the clipped area first, and then maps every pixel by its
// fixed-point step.
std::vector<int> model(const Case &c) {
  // An entry holds sy * src_w + sx, a pixel index and not a byte offset, so the same map serves
  // every depth. Entries left at -1 mean the background must survive.
  std::vector<int> map((size_t)c.dst_w * c.dst_h, -1);
  // Sizes in a rectangle are unsigned 16-bit values.
  Area S = c.src_rect ? Area{c.s.x, c.s.y, (u16)c.s.w, (u16)c.s.h} : Area{0, 0, c.src_w, c.src_h};
  // A width of -3 becomes 65533: the area then starts at its x and runs far past the right edge,
  // where it is clipped, instead of counting as empty.
  Area D = c.dst_rect ? Area{c.d.x, c.d.y, (u16)c.d.w, (u16)c.d.h} : Area{0, 0, c.dst_w, c.dst_h};
  int W = c.dst_w, H = c.dst_h;
  // An area that is empty or wholly off the bitmap draws nothing; one that overlaps it only partly
  // goes on to be clipped below.
  if (D.w <= 0 || D.h <= 0 || D.x >= W || D.x + D.w <= 0 || D.y >= H || D.y + D.h <= 0) return map;
  // The source is never clipped to its bitmap: a rectangle that sticks out anywhere cancels the
  // copy. For example, 4 x 4 at (2, 2) in a 4 x 4 bitmap reaches column 6 and draws nothing.
  if (S.w <= 0 || S.h <= 0 || S.x < 0 || S.y < 0 || S.x + S.w > c.src_w || S.y + S.h > c.src_h) return map;
  // Only the destination is checked here, which is how the plain and doubled branches get their
  // left and top clipping. The source position is not checked, so each branch must keep sx and sy
  // inside the source rectangle.
  auto set = [&](long X, long Y, long sx, long sy) {
    if (X >= 0 && X < W && Y >= 0 && Y < H) map[(size_t)(Y * W + X)] = (int)(sy * c.src_w + sx);
  };
  bool center = c.flags & KS_BIT_CENTER, scan = c.flags & KS_BIT_SCANLINES;

  if (c.flags & KS_BIT_SCALE) {
    long sx = S.x, sy = S.y, sw = S.w, sh = S.h, dx = D.x, dy = D.y, dw = D.w, dh = D.h;
    // Right and bottom are cut before left and top. The order matters because every cut rounds the
    // source size down and the next one starts from the rounded value. With a 6 x 6 source on a 12
    // x 12 area at (4, 3) of a 10 x 10 bitmap, sw = 6 * 6 / 12 = 3 and sh = 6 * 7 / 12 = 3.
    if (dx + dw > W) {
      sw = sw * (W - dx) / dw;
      dw = W - dx;
    }
    if (dy + dh > H) {
      sh = sh * (H - dy) / dh;
      dh = H - dy;
    }
    // A cut on the left keeps the right end of the source, so sx moves by what is dropped. With 6
    // source columns on 12 and dx = -5, nw = 7 and ns = 6 * 7 / 12 = 3; the copy then shows source
    // columns 3 to 5 over destination columns 0 to 6.
    if (dx < 0) {
      long nw = dw + dx, ns = sw * nw / dw;
      sx += sw - ns;
      sw = ns;
      dw = nw;
      dx = 0;
    }
    if (dy < 0) {
      long nh = dh + dy, ns = sh * nh / dh;
      sy += sh - ns;
      sh = ns;
      dh = nh;
      dy = 0;
    }
    // The divisions can leave no source at all although some of the area is visible. One source
    // column on a 10-wide area at x = -8 gives 1 * 2 / 10 = 0, and nothing is drawn.
    if (sw <= 0 || sh <= 0) return map;
    // The steps are 16.16 fixed point and cut, not rounded. Three columns onto two give 98304,
    // that is 1.5, which picks source columns 0 and 1. They are computed from the sizes after
    // clipping, so clipping can change the ratio slightly.
    long step_x = sw * 65536 / dw, step_y = sh * 65536 / dh;
    // Keeping the aspect means using the vertical ratio for the columns as well; the rows stay as
    // they are. A 4 x 4 source on 16 x 8 gets a step of 0.5 both ways and runs out of columns
    // after 8.
    if (c.flags & KS_BIT_KEEP_ASPECT) step_x = sh * 65536 / dh;
    for (long j = 0; j < dh; j++) {
      // The skipped rows are counted from the top of the clipped area, so the first visible row is
      // always drawn. The doubled branch counts differently.
      if (scan && (j & 1)) continue;
      for (long i = 0; i < dw; i++) {
        long u = i * step_x / 65536, v = j * step_y / 65536;
        // Needed for keep aspect, where the horizontal step no longer fits the width and u can
        // pass the last source column; those destination pixels stay as they were. The row needs
        // no such check, because step_y is cut down and j stays below dh.
        if (u < sw) set(dx + i, dy + j, sx + u, sy + v);
      }
    }
  } else if (c.flags & KS_BIT_DOUBLE) {
    // The right and bottom cuts come before centring here, so the picture is centred in what
    // remains of the area. On a 10 x 10 bitmap, a 16-wide area at x = -5 shrinks to 15; a source 6
    // wide doubles to 12 and moves by (15 - 12) / 2 = 1, to x = -4.
    long dw = D.x + D.w > W ? W - D.x : D.w, dh = D.y + D.h > H ? H - D.y : D.h;
    long sx = S.x, sy = S.y, dx = D.x, dy = D.y;
    if (center) {
      // The comparison is in destination pixels, hence 2 * S.w, while the shift of a picture that
      // is too large is in source pixels, hence dw / 2. Width and height are decided separately,
      // so one may be cut while the other is moved.
      if (dw < 2 * S.w)
        sx += (S.w - dw / 2) / 2;
      else
        dx += (dw - 2 * S.w) / 2;
      if (dh < 2 * S.h)
        sy += (S.h - dh / 2) / 2;
      else
        dy += (dh - 2 * S.h) / 2;
    }
    // Only whole pairs are drawn. An area of 7 x 5 holds 3 x 2 source pixels, 6 x 4 on the
    // destination, and its last column and row stay untouched.
    long w = std::min<long>(dw / 2, S.w), h = std::min<long>(dh / 2, S.h);
    for (long r = 0; r < 2 * h; r++) {
      // r counts from the top of the doubled picture, including rows above the bitmap. With the
      // area at y = -3, row 0 of the bitmap is r = 3 and stays as it was, and row 1 is the first
      // one drawn.
      if (scan && (r & 1)) continue;
      for (long col = 0; col < 2 * w; col++) set(dx + col, dy + r, sx + col / 2, sy + r / 2);
    }
  } else {
    // Neither the scan-line nor the keep-aspect flag is looked at in this branch, so both have no
    // effect on a plain copy.
    long sx = S.x, sy = S.y, dx = D.x, dy = D.y, w = std::min(D.w, S.w), h = std::min(D.h, S.h);
    // Centring uses the full area, even the part beyond the bitmap. A source 3 wide in a 10-wide
    // area at x = 8 moves to 8 + 7 / 2 = 11, past a bitmap of width 10, and nothing is drawn.
    // Mixed sizes work per axis: 11 x 4 in 7 x 11 skips 2 source columns and moves down 3 rows.
    if (center) {
      if (D.w < S.w)
        sx += (S.w - D.w) / 2;
      else
        dx += (D.w - S.w) / 2;
      if (D.h < S.h)
        sy += (S.h - D.h) / 2;
      else
        dy += (D.h - S.h) / 2;
    }
    for (long j = 0; j < h; j++)
      for (long i = 0; i < w; i++) set(dx + i, dy + j, sx + i, sy + j);
  }
  return map;
}

// Each macro expands to two initialisers, the bool and the Area after it, so one use fills a flag
// and rectangle pair of Case. A row needs exactly two of them, destination first and then source.
#define R(x, y, w, h) \
  true, Area { x, y, w, h }
#define NO_RECT \
  false, Area { 0, 0, 0, 0 }

// Each row runs through all four depths, plain and keyed, first by direct call and then through
// the depth dispatch. A new row needs no expected pixels, as the model derives them, but its
// bitmap sizes must be positive and fit in 16 bits.
const Case kCases[] = {
    // plain
    {"whole", 6, 5, 6, 5, NO_RECT, NO_RECT, 0},
    {"into the middle", 4, 3, 10, 9, R(3, 2, 4, 3), NO_RECT, 0},
    {"source part", 9, 7, 10, 9, R(1, 1, 5, 4), R(2, 3, 5, 4), 0},
    {"area larger than the source", 4, 3, 10, 9, R(2, 2, 8, 7), NO_RECT, 0},
    {"area smaller than the source", 9, 8, 10, 9, R(2, 2, 3, 2), NO_RECT, 0},
    {"clipped left", 20, 10, 30, 12, R(-5, 0, 20, 10), NO_RECT, 0},
    {"clipped top", 6, 8, 10, 9, R(0, -3, 6, 8), NO_RECT, 0},
    {"clipped right and bottom", 8, 8, 10, 9, R(6, 5, 8, 8), NO_RECT, 0},
    {"clipped on all sides", 14, 13, 10, 9, R(-2, -2, 14, 13), NO_RECT, 0},
    {"area left of the clipped source", 5, 4, 20, 6, R(-10, 0, 20, 4), NO_RECT, 0},
    {"area above the clipped source", 5, 4, 20, 12, R(0, -8, 5, 10), NO_RECT, 0},
    {"outside right", 4, 4, 10, 9, R(10, 0, 4, 4), NO_RECT, 0},
    {"outside left", 4, 4, 10, 9, R(-4, 0, 4, 4), NO_RECT, 0},
    {"zero width", 4, 4, 10, 9, R(1, 1, 0, 4), NO_RECT, 0},
    {"negative width reads as a wide area", 4, 4, 10, 9, R(1, 1, -3, 4), NO_RECT, 0},
    {"negative width, scaled", 4, 4, 10, 9, R(-2, 1, -3, 4), NO_RECT, KS_BIT_SCALE},
    {"negative source width", 4, 4, 10, 9, R(1, 1, 4, 4), R(0, 0, -2, 2), 0},
    {"empty source", 4, 4, 10, 9, R(1, 1, 4, 4), R(0, 0, 0, 2), 0},
    {"source beyond its bitmap", 4, 4, 10, 9, R(1, 1, 4, 4), R(2, 2, 4, 4), 0},
    {"source at a negative place", 4, 4, 10, 9, R(1, 1, 4, 4), R(-1, 0, 3, 3), 0},
    {"centred, small source", 10, 10, 24, 22, R(2, 1, 20, 20), NO_RECT, KS_BIT_CENTER},
    {"centred, large source", 30, 30, 24, 22, R(2, 1, 20, 20), NO_RECT, KS_BIT_CENTER},
    {"centred, mixed", 11, 4, 12, 12, R(0, 0, 7, 11), NO_RECT, KS_BIT_CENTER},
    {"centred then clipped", 6, 6, 10, 10, R(-8, 7, 20, 9), NO_RECT, KS_BIT_CENTER},
    {"centred past the edge", 3, 3, 10, 10, R(8, 0, 10, 3), NO_RECT, KS_BIT_CENTER},
    {"scan lines ignored", 4, 4, 8, 8, NO_RECT, NO_RECT, KS_BIT_SCANLINES},
    // doubled
    {"doubled", 3, 2, 6, 4, NO_RECT, NO_RECT, KS_BIT_DOUBLE},
    {"doubled into a larger area", 3, 2, 12, 9, R(1, 1, 11, 8), NO_RECT, KS_BIT_DOUBLE},
    {"doubled, odd area", 5, 5, 12, 12, R(1, 2, 7, 5), NO_RECT, KS_BIT_DOUBLE},
    {"doubled, scan lines", 4, 3, 10, 8, R(1, 1, 8, 6), NO_RECT, KS_BIT_DOUBLE | KS_BIT_SCANLINES},
    {"doubled, clipped right", 5, 4, 9, 9, R(2, 2, 10, 8), NO_RECT, KS_BIT_DOUBLE},
    {"doubled, clipped left even", 5, 4, 12, 9, R(-4, 0, 10, 8), NO_RECT, KS_BIT_DOUBLE},
    {"doubled, clipped left odd", 5, 4, 12, 9, R(-3, 0, 10, 8), NO_RECT, KS_BIT_DOUBLE},
    {"doubled, clipped top odd", 5, 4, 12, 9, R(1, -3, 10, 8), NO_RECT, KS_BIT_DOUBLE},
    {"doubled, clipped top odd, scan lines", 5, 4, 12, 9, R(1, -3, 10, 8), NO_RECT,
     KS_BIT_DOUBLE | KS_BIT_SCANLINES},
    {"doubled, clipped away on the left", 3, 3, 12, 9, R(-7, 0, 10, 6), NO_RECT, KS_BIT_DOUBLE},
    {"doubled, centred small", 3, 2, 14, 11, R(0, 0, 14, 11), NO_RECT, KS_BIT_DOUBLE | KS_BIT_CENTER},
    {"doubled, centred large", 9, 8, 10, 9, R(1, 1, 9, 8), NO_RECT, KS_BIT_DOUBLE | KS_BIT_CENTER},
    {"doubled, centred and clipped", 6, 6, 10, 10, R(-5, 4, 16, 16), R(0, 0, 6, 6),
     KS_BIT_DOUBLE | KS_BIT_CENTER},
    {"doubled, source part", 8, 8, 10, 10, R(0, 0, 10, 10), R(3, 2, 4, 3), KS_BIT_DOUBLE},
    // scaled
    {"scaled up", 4, 4, 8, 8, NO_RECT, NO_RECT, KS_BIT_SCALE},
    {"scaled up, odd ratio", 3, 5, 11, 13, NO_RECT, NO_RECT, KS_BIT_SCALE},
    {"scaled down", 3, 1, 2, 1, NO_RECT, NO_RECT, KS_BIT_SCALE},
    {"scaled down, odd ratio", 17, 13, 5, 4, NO_RECT, NO_RECT, KS_BIT_SCALE},
    {"scaled, source part", 9, 9, 12, 12, R(1, 2, 10, 7), R(2, 1, 5, 6), KS_BIT_SCALE},
    {"scaled, scan lines", 4, 4, 8, 8, NO_RECT, NO_RECT, KS_BIT_SCALE | KS_BIT_SCANLINES},
    {"scaled down, scan lines", 9, 9, 5, 7, NO_RECT, NO_RECT, KS_BIT_SCALE | KS_BIT_SCANLINES},
    {"scaled, clipped right", 6, 6, 10, 10, R(4, 3, 12, 12), NO_RECT, KS_BIT_SCALE},
    {"scaled, clipped left and top", 6, 6, 10, 10, R(-5, -3, 12, 12), NO_RECT, KS_BIT_SCALE},
    {"scaled, clipped to an empty source", 1, 1, 10, 10, R(-8, 0, 10, 4), NO_RECT, KS_BIT_SCALE},
    {"scaled, centre has no effect", 4, 4, 10, 10, R(1, 1, 8, 6), NO_RECT, KS_BIT_SCALE | KS_BIT_CENTER},
    {"scale wins over doubling", 4, 4, 10, 10, R(1, 1, 6, 6), NO_RECT, KS_BIT_SCALE | KS_BIT_DOUBLE},
    {"keep aspect, wide area", 4, 4, 16, 8, NO_RECT, NO_RECT, KS_BIT_SCALE | KS_BIT_KEEP_ASPECT},
    {"keep aspect, narrow area", 8, 4, 6, 8, NO_RECT, NO_RECT, KS_BIT_SCALE | KS_BIT_KEEP_ASPECT},
    {"keep aspect, shrinking", 12, 9, 10, 3, NO_RECT, NO_RECT, KS_BIT_SCALE | KS_BIT_KEEP_ASPECT},
    {"keep aspect, scan lines, clipped", 5, 5, 12, 12, R(-2, 1, 14, 10), NO_RECT,
     KS_BIT_SCALE | KS_BIT_KEEP_ASPECT | KS_BIT_SCANLINES},
    {"keep aspect, source part", 10, 10, 14, 8, R(1, 1, 12, 6), R(2, 1, 4, 5),
     KS_BIT_SCALE | KS_BIT_KEEP_ASPECT},
    {"keep aspect without scaling", 4, 4, 8, 8, R(1, 1, 6, 6), NO_RECT, KS_BIT_KEEP_ASPECT},
};

#undef R
#undef NO_RECT

class CopyModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Message boxes are captured and the list emptied, so a test can tell whether its own calls
    // reported anything.
    ks_test_boxes_capture();
    ks_test_boxes_clear();
    saved_key_ = ks_dsp_color_key16;
    ks_dsp_color_key16 = kKey16;
  }
  void TearDown() override {
    ks_dsp_color_key16 = saved_key_;
    // The line buffer is a global that outlives a copy. Releasing it and resetting both pointer
    // and size together lets every test start without one; a stale size beside a null pointer
    // would claim room that is not there.
    ks_mem_free(ks_bit_scale_line_buffer);
    ks_bit_scale_line_buffer = nullptr;
    ks_bit_scale_line_size = 0;
  }
  u16 saved_key_ = 0;
};

void run_case(const Case &c, const Member &m, bool keyed) {
  SCOPED_TRACE(std::string(c.name) + ", " + m.name + " bits" + (keyed ? ", keyed" : ""));
  Pic src(c.src_w, c.src_h, m.bpp), dst(c.dst_w, c.dst_h, m.bpp);
  fill_source(src);
  fill_background(dst);
  // The expected picture starts as the background, then receives the mapped source pixels one by
  // one, so bytes outside the copied area are compared as well.
  std::vector<u8> expect = dst.bytes();
  std::vector<u8> before_src = src.bytes();
  std::vector<int> map = model(c);
  int n = bytes_of(m.bpp);
  for (size_t i = 0; i < map.size(); i++) {
    if (map[i] < 0) continue;
    const u8 *s = src.bmp.pixels + (size_t)map[i] * n;
    if (keyed && is_key(s, m.bpp)) continue;
    std::memcpy(&expect[i * n], s, n);
  }
  // The narrowing keeps negative sizes negative in the KS_RECT, so the blitter gets -3 as it
  // stands and has to read it the way the model does.
  KS_RECT dr = {(i16)c.d.x, (i16)c.d.y, (i16)c.d.w, (i16)c.d.h};
  KS_RECT sr = {(i16)c.s.x, (i16)c.s.y, (i16)c.s.w, (i16)c.s.h};
  (keyed ? m.copy_transp : m.copy)(&dst.bmp, &src.bmp, c.dst_rect ? &dr : nullptr, c.src_rect ? &sr : nullptr,
                                   c.flags);
  EXPECT_EQ(dst.bmp.bpp, m.bpp);
  EXPECT_EQ(src.bytes(), before_src) << "the source was changed";
  std::vector<u8> got = dst.bytes();
  for (int y = 0; y < c.dst_h; y++)
    for (int x = 0; x < c.dst_w; x++) {
      size_t i = ((size_t)y * c.dst_w + x) * n;
      if (std::memcmp(&got[i], &expect[i], n) != 0) {
        // One report per case is enough, since a wrong mapping usually spoils many pixels. The
        // failure is not fatal and the return leaves only this case, so the remaining ones still
        // run. A source pixel of -1 means the background was expected here.
        ADD_FAILURE() << "first wrong pixel at " << x << ", " << y << " (source pixel "
                      << map[(size_t)y * c.dst_w + x] << ")";
        return;
      }
    }
}

TEST_F(CopyModel, EveryMemberFollowsTheMapping) {
  for (const Case &c : kCases)
    for (const Member &m : kMembers)
      for (bool keyed : {false, true}) run_case(c, m, keyed);
  // Empty areas and refused source rectangles are part of the table, so this also states that they
  // are dropped silently.
  EXPECT_TRUE(ks_test_boxes().empty());
}

// The same cases through the depth dispatch.
TEST_F(CopyModel, DispatchPicksTheMemberOfTheSourceDepth) {
  for (const Case &c : kCases)
    for (const Member &m : kMembers) {
      // Keeps the name and depth of the member but calls the dispatching functions, so the same
      // expectation applies and a wrong choice of member shows up as wrong pixels.
      Member through = {m.name, m.bpp, ks_bit_copy_soft_bitmap, ks_bit_copy_transp_soft_bitmap};
      run_case(c, through, false);
      run_case(c, through, true);
    }
}

// ---------------------------------------------------------------------------
// Cases spelt out pixel by pixel.

class Copy : public CopyModel {};

// Starts at 1 so that no pixel equals the zeroed destination. Up to 255 pixels all values differ;
// the largest use here is 20 x 10, ending at 200.
std::vector<u8> ramp8(int w, int h) {
  std::vector<u8> v((size_t)w * h);
  for (size_t i = 0; i < v.size(); i++) v[i] = (u8)(i + 1);
  return v;
}

TEST_F(Copy, LeftClippedCopyStartsAtTheHiddenColumns) {
  Pic src(20, 10, 8), dst(100, 100, 8);
  std::vector<u8> r = ramp8(20, 10);
  std::memcpy(src.bmp.pixels, r.data(), r.size());
  KS_RECT d = {-5, 0, 20, 10};
  ks_bit_copy_soft_8(&dst.bmp, &src.bmp, &d, nullptr, 0);
  for (int y = 0; y < 10; y++) {
    // Five columns are hidden, so destination column 0 shows source column 5, value 6 in the first
    // row. Fifteen columns remain, which makes column 15 the first one that must stay 0.
    for (int x = 0; x < 15; x++) ASSERT_EQ(*dst.at(x, y), r[(size_t)y * 20 + x + 5]) << x << "," << y;
    EXPECT_EQ(*dst.at(15, y), 0);
  }
  EXPECT_EQ(*dst.at(0, 10), 0);
}

TEST_F(Copy, CentringPlacesOrCutsThePicture) {
  {
    // A 10 x 10 source in 20 x 20 leaves a margin of (20 - 10) / 2 = 5 on every side, and the
    // margin must keep its zeros.
    Pic src(10, 10, 8), dst(20, 20, 8);
    std::memset(src.bmp.pixels, 9, src.size());
    ks_bit_copy_soft_8(&dst.bmp, &src.bmp, nullptr, nullptr, KS_BIT_CENTER);
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 20; x++)
        ASSERT_EQ(*dst.at(x, y), (x >= 5 && x < 15 && y >= 5 && y < 15) ? 9 : 0) << x << "," << y;
  }
  {
    Pic src(30, 30, 8), dst(20, 20, 8);
    std::vector<u8> r(900);
    // Values give the column plus 100 on odd rows, at most 129, so they fit a byte. With 5 rows
    // and columns cut off, the first destination pixel shows source (5, 5), value 105.
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 30; x++) r[(size_t)y * 30 + x] = (u8)(x + 100 * (y % 2));
    std::memcpy(src.bmp.pixels, r.data(), r.size());
    ks_bit_copy_soft_8(&dst.bmp, &src.bmp, nullptr, nullptr, KS_BIT_CENTER);
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 20; x++) ASSERT_EQ(*dst.at(x, y), r[(size_t)(y + 5) * 30 + x + 5]);
  }
}

TEST_F(Copy, ScaledCopiesPickTheNearestSourcePixel) {
  Pic src(4, 4, 8), dst(8, 8, 8);
  std::vector<u8> r = ramp8(4, 4);
  std::memcpy(src.bmp.pixels, r.data(), r.size());
  ks_bit_copy_soft_8(&dst.bmp, &src.bmp, nullptr, nullptr, KS_BIT_SCALE);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(*dst.at(x, y), r[(size_t)(y / 2) * 4 + x / 2]);

  // Shrinking 3 to 2 uses a step of 1.5, cut to columns 0 and 1, so the last source pixel, 12, is
  // never shown.
  Pic row(3, 1, 8), two(2, 1, 8);
  row.bmp.pixels[0] = 10;
  row.bmp.pixels[1] = 11;
  row.bmp.pixels[2] = 12;
  ks_bit_copy_soft_8(&two.bmp, &row.bmp, nullptr, nullptr, KS_BIT_SCALE);
  EXPECT_EQ(two.bmp.pixels[0], 10);
  EXPECT_EQ(two.bmp.pixels[1], 11);

  // Odd rows keep their 0xEE, while even rows show what they would without scan lines: the source
  // row is still y / 2.
  Pic lined(8, 8, 8);
  std::memset(lined.bmp.pixels, 0xEE, lined.size());
  ks_bit_copy_soft_8(&lined.bmp, &src.bmp, nullptr, nullptr, KS_BIT_SCALE | KS_BIT_SCANLINES);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(*lined.at(x, y), (y & 1) ? 0xEE : r[(size_t)(y / 2) * 4 + x / 2]);
}

TEST_F(Copy, KeepAspectEndsTheRowAtTheSourcesLastColumn) {
  // 2 x 2 onto 8 x 4: the vertical ratio 2 gives 4 columns; the other four
  // stay as they were.
  Pic src(2, 2, 32), dst(8, 4, 32);
  // Each pixel repeats one byte and differs from the 0x5A filling, so both a wrong column and an
  // overrun into columns 4 to 7 can be seen.
  u32 px[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  std::memcpy(src.bmp.pixels, px, 16);
  std::memset(dst.bmp.pixels, 0x5A, dst.size());
  ks_bit_copy_soft_32(&dst.bmp, &src.bmp, nullptr, nullptr, KS_BIT_SCALE | KS_BIT_KEEP_ASPECT);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 8; x++) {
      u32 v;
      std::memcpy(&v, dst.at(x, y), 4);
      ASSERT_EQ(v, x < 4 ? px[(y / 2) * 2 + x / 2] : 0x5A5A5A5Au) << x << "," << y;
    }
}

TEST_F(Copy, DoubledRowsRepeatEachPixel) {
  Pic src(2, 1, 8), dst(4, 2, 8);
  src.bmp.pixels[0] = 1;
  src.bmp.pixels[1] = 2;
  ks_bit_copy_soft_8(&dst.bmp, &src.bmp, nullptr, nullptr, KS_BIT_DOUBLE);
  EXPECT_EQ(dst.bytes(), (std::vector<u8>{1, 1, 2, 2, 1, 1, 2, 2}));

  Pic lined(4, 2, 8);
  std::memset(lined.bmp.pixels, 7, lined.size());
  ks_bit_copy_soft_8(&lined.bmp, &src.bmp, nullptr, nullptr, KS_BIT_DOUBLE | KS_BIT_SCANLINES);
  EXPECT_EQ(lined.bytes(), (std::vector<u8>{1, 1, 2, 2, 7, 7, 7, 7}));

  // At 16 bits the whole pixel must be repeated, not its separate bytes; both values have two
  // different bytes so that a mix-up would be noticed.
  Pic s16(2, 1, 16), d16(4, 2, 16);
  u16 in[2] = {0x1234, 0xABCD};
  std::memcpy(s16.bmp.pixels, in, 4);
  ks_bit_copy_soft_16(&d16.bmp, &s16.bmp, nullptr, nullptr, KS_BIT_DOUBLE);
  u16 out[8];
  std::memcpy(out, d16.bmp.pixels, 16);
  for (int y = 0; y < 2; y++) {
    EXPECT_EQ(out[y * 4 + 0], 0x1234);
    EXPECT_EQ(out[y * 4 + 1], 0x1234);
    EXPECT_EQ(out[y * 4 + 2], 0xABCD);
    EXPECT_EQ(out[y * 4 + 3], 0xABCD);
  }
}

TEST_F(Copy, KeyPixelsLeaveTheDestination) {
  Pic s16(3, 1, 16), d16(3, 1, 16);
  u16 in[3] = {0x0001, kKey16, 0x0003};
  std::memcpy(s16.bmp.pixels, in, 6);
  std::memset(d16.bmp.pixels, 0x77, d16.size());
  ks_bit_copy_transp_soft_16(&d16.bmp, &s16.bmp, nullptr, nullptr, 0);
  u16 out[3];
  std::memcpy(out, d16.bmp.pixels, 6);
  EXPECT_EQ(out[0], 0x0001);
  EXPECT_EQ(out[1], 0x7777);
  EXPECT_EQ(out[2], 0x0003);

  Pic s24(3, 1, 24), d24(3, 1, 24);
  // The third pixel differs from the key in its last byte only, so it catches a comparison that
  // stops after two bytes.
  const u8 in24[9] = {1, 2, 3, 255, 0, 255, 255, 0, 254};
  std::memcpy(s24.bmp.pixels, in24, 9);
  std::memset(d24.bmp.pixels, 0x66, 9);
  ks_bit_copy_transp_soft_24(&d24.bmp, &s24.bmp, nullptr, nullptr, 0);
  EXPECT_EQ(d24.bytes(), (std::vector<u8>{1, 2, 3, 0x66, 0x66, 0x66, 255, 0, 254}));

  // 32 bits: alpha 0 carries the key to whoever draws the picture; the copy
  // keeps it.
  Pic s32(2, 1, 32), d32(2, 1, 32);
  const u8 in32[8] = {0x7F, 0x7F, 0x7F, 0, 9, 8, 7, 255};
  std::memcpy(s32.bmp.pixels, in32, 8);
  std::memset(d32.bmp.pixels, 0x55, 8);
  ks_bit_copy_transp_soft_32(&d32.bmp, &s32.bmp, nullptr, nullptr, 0);
  EXPECT_EQ(d32.bytes(), std::vector<u8>(in32, in32 + 8));

  // 8 bits: index 0, also in the second row of a doubled pair.
  Pic s8(2, 1, 8), d8(4, 2, 8);
  s8.bmp.pixels[0] = 0;
  s8.bmp.pixels[1] = 5;
  std::memset(d8.bmp.pixels, 3, 8);
  ks_bit_copy_transp_soft_8(&d8.bmp, &s8.bmp, nullptr, nullptr, KS_BIT_DOUBLE);
  EXPECT_EQ(d8.bytes(), (std::vector<u8>{3, 3, 5, 5, 3, 3, 5, 5}));
}

TEST_F(Copy, MembersRefuseBitmapsOfAnotherDepth) {
  // The 8- and 24-bit members copy only between bitmaps of their depth; the
  // 16-bit member without a known display format only between 15- and
  // 16-bit bitmaps. Anything else would read or write past a buffer.
  KS_DSP_PIXEL_FORMAT16 saved = ks_dsp_pixel_format16;
  // Clearing the format puts the 16-bit member in the state without a known display format. It is
  // a global, so it is saved first and put back at the end; the checks in between do not abort the
  // test, which lets the last line always be reached.
  ks_dsp_pixel_format16 = {};
  struct Pair {
    KS_BIT_COPY_FN fn;
    int src_bpp, dst_bpp;
  };
  const Pair pairs[] = {
      {ks_bit_copy_soft_8, 8, 24},   {ks_bit_copy_transp_soft_8, 8, 32},   {ks_bit_copy_soft_8, 16, 8},
      {ks_bit_copy_soft_24, 24, 8},  {ks_bit_copy_transp_soft_24, 24, 16}, {ks_bit_copy_soft_24, 32, 24},
      {ks_bit_copy_soft_16, 16, 24}, {ks_bit_copy_transp_soft_16, 24, 16}, {ks_bit_copy_soft_16, 16, 8},
  };
  for (const Pair &p : pairs) {
    // The sizes differ as well, so a member that went by its own pixel size on the other bitmap
    // would run past an exactly sized buffer.
    Pic src(4, 4, p.src_bpp), dst(3, 3, p.dst_bpp);
    fill_source(src);
    fill_background(dst);
    std::vector<u8> before = dst.bytes();
    p.fn(&dst.bmp, &src.bmp, nullptr, nullptr, 0);
    EXPECT_EQ(dst.bytes(), before) << p.src_bpp << " -> " << p.dst_bpp;
    EXPECT_EQ(dst.bmp.bpp, p.dst_bpp);
    EXPECT_EQ(src.bmp.bpp, p.src_bpp);
  }
  // 15 and 16 bits share the member.
  Pic s15(2, 1, 15), d16(2, 1, 16);
  // Without a display format the two-byte values pass from 15 to 16 bits unchanged, and the source
  // keeps its depth field.
  u16 in[2] = {0x7FFF, 0x0421};
  std::memcpy(s15.bmp.pixels, in, 4);
  ks_bit_copy_soft_16(&d16.bmp, &s15.bmp, nullptr, nullptr, 0);
  EXPECT_EQ(std::memcmp(d16.bmp.pixels, in, 4), 0);
  EXPECT_EQ(s15.bmp.bpp, 15);
  ks_dsp_pixel_format16 = saved;
}

TEST_F(Copy, MissingPixelsDrawNothing) {
  Pic src(4, 4, 8), dst(4, 4, 8);
  fill_source(src);
  // The pointer is put aside and restored below, because the Pic has to free its own buffer.
  u8 *keep = src.bmp.pixels;
  src.bmp.pixels = nullptr;
  for (const Member &m : kMembers) {
    m.copy(&dst.bmp, &src.bmp, nullptr, nullptr, 0);
    m.copy_transp(&dst.bmp, &src.bmp, nullptr, nullptr, 0);
    m.copy(nullptr, &src.bmp, nullptr, nullptr, 0);
    m.copy_transp(&dst.bmp, nullptr, nullptr, nullptr, 0);
  }
  src.bmp.pixels = keep;
  EXPECT_EQ(dst.bytes(), std::vector<u8>(16, 0));
}

TEST_F(Copy, PixelsHandedToATiledTextureAreNeitherReadNorWritten) {
  // A pixels pointer of 1: the picture lives in the 3D back end's pieces.
  // A software copy from or onto such a bitmap must not touch address 1.
  for (const Member &m : kMembers)
    for (u32 flags : {0u, (u32)KS_BIT_SCALE, (u32)KS_BIT_DOUBLE}) {
      SCOPED_TRACE(std::string(m.name) + " bits, flags " + std::to_string(flags));
      Pic pic(4, 4, m.bpp);
      fill_source(pic);
      std::vector<u8> before = pic.bytes();
      // Copies the header only and owns nothing, so no destructor will try to free address 1. Size
      // and depth stay valid, which leaves the pointer value as the one sign that there are no
      // pixels to touch.
      KS_BITMAP tiled = pic.bmp;
      tiled.pixels = (u8 *)1;
      tiled.palette = nullptr;
      for (KS_BIT_COPY_FN fn : {m.copy, m.copy_transp, ks_bit_copy_soft_bitmap, ks_bit_copy_transp_soft_bitmap}) {
        fn(&pic.bmp, &tiled, nullptr, nullptr, flags);
        fn(&tiled, &pic.bmp, nullptr, nullptr, flags);
      }
      // The software flag keeps these calls away from the hooks, so the public entry points are
      // tested on the same path.
      ks_bit_copy(&tiled, &pic.bmp, nullptr, nullptr, flags | KS_BIT_SOFTWARE);
      ks_bit_copy_transp(&pic.bmp, &tiled, nullptr, nullptr, flags | KS_BIT_SOFTWARE);
      EXPECT_EQ(pic.bytes(), before);
      EXPECT_EQ(pic.bmp.bpp, m.bpp);
      EXPECT_EQ(tiled.pixels, (u8 *)1);
    }
  EXPECT_TRUE(ks_test_boxes().empty());
}

// ImageMagick's point sampling gives the same pixels as our copies wherever
// the 16.16 step is exact: doubling, and scaling by 2 and 4. (At other ratios
// the step is cut to 16 fraction bits and our columns fall one pixel earlier
// now and then.)
struct Ppm {
  // Three bytes per pixel without row padding, the same layout as a 24-bit Pic, so the two can be
  // copied and compared directly.
  int w = 0, h = 0;
  std::vector<u8> rgb;
};

Ppm read_ppm(const std::string &command) {
  Ppm p;
  FILE *f = popen(command.c_str(), "r");
  if (!f) return p;
  int maxval = 0;
  // A maximum of 255 means one byte per sample. The fgetc takes the single whitespace byte between
  // header and pixels; a whitespace in the format would also swallow pixel bytes that happen to
  // look like blanks.
  if (std::fscanf(f, "P6 %d %d %d", &p.w, &p.h, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF) {
    p.rgb.resize((size_t)p.w * p.h * 3);
    // A short read leaves rgb empty. A missing program ends up the same way, since popen starts
    // the shell and there is then no header to parse.
    if (std::fread(p.rgb.data(), 1, p.rgb.size(), f) != p.rgb.size()) p.rgb.clear();
  }
  pclose(f);
  return p;
}

TEST_F(Copy, EnlargedCopiesMatchImageMagicksPointSampling) {
  Ppm rose = read_ppm("convert-im6.q16 rose: -depth 8 ppm:-");
  ASSERT_FALSE(rose.rgb.empty()) << "ImageMagick did not give the picture";
  Pic src(rose.w, rose.h, 24);
  std::memcpy(src.bmp.pixels, rose.rgb.data(), rose.rgb.size());
  struct Row {
    int factor;
    u32 flags;
  };
  for (Row r : {Row{2, KS_BIT_DOUBLE}, Row{2, KS_BIT_SCALE}, Row{4, KS_BIT_SCALE}}) {
    SCOPED_TRACE(r.factor);
    Ppm big = read_ppm("convert-im6.q16 rose: -sample " + std::to_string(r.factor * 100) + "% -depth 8 ppm:-");
    ASSERT_EQ(big.w, rose.w * r.factor);
    ASSERT_EQ(big.h, rose.h * r.factor);
    Pic dst(big.w, big.h, 24);
    ks_bit_copy_soft_24(&dst.bmp, &src.bmp, nullptr, nullptr, r.flags);
    // Compared as a bool so that a mismatch does not print two whole pictures.
    EXPECT_TRUE(dst.bytes() == big.rgb);
  }
}

// ---------------------------------------------------------------------------
// The line buffer of the keyed members

class LineBuffer : public CopyModel {
 protected:
  void SetUp() override {
    // The engine starts before the base fixture and stops after it, because the base TearDown
    // gives the line buffer back to the memory manager, which must still be running.
    ASSERT_TRUE(ks_test_engine_start());
    CopyModel::SetUp();
  }
  void TearDown() override {
    CopyModel::TearDown();
    // A test may have pointed this at a local of its own, which is gone by now; it is cleared
    // before the engine stops.
    ks_dsp_params = nullptr;
    ks_test_engine_stop();
  }
};

TEST_F(LineBuffer, GrowsToOneDestinationRowAndNeverShrinks) {
  KS_DSP_PARAMS params{};
  // Set so that the block carries a name, which is checked below.
  params.debug_names = 1;
  ks_dsp_params = &params;
  Pic src(4, 4, 16), wide(300, 2, 16), narrow(10, 2, 16);
  fill_source(src);
  ks_bit_copy_transp_soft_16(&wide.bmp, &src.bmp, nullptr, nullptr, KS_BIT_SCALE);
  ASSERT_NE(ks_bit_scale_line_buffer, nullptr);
  // 300 destination pixels of 2 bytes make 600. The narrow copy after it needs only 20 bytes and
  // must leave the size alone.
  EXPECT_EQ(ks_bit_scale_line_size, 600u);
  EXPECT_STREQ(ks_mem_name_get(ks_bit_scale_line_buffer),
               "KS_DSP bit_copy_transp_soft realloc scale line buffer");
  ks_bit_copy_transp_soft_16(&narrow.bmp, &src.bmp, nullptr, nullptr, KS_BIT_SCALE);
  EXPECT_EQ(ks_bit_scale_line_size, 600u);
  // A doubled copy needs two destination pixels per source pixel.
  Pic big(150, 2, 24), huge(400, 4, 24);
  fill_source(big);
  ks_bit_copy_transp_soft_24(&huge.bmp, &big.bmp, nullptr, nullptr, KS_BIT_DOUBLE);
  // The size follows the doubled source, 150 * 2 * 3 = 900 bytes, and not the 400-wide
  // destination. The scaled copy below covers the full row, 400 * 3 = 1200, and makes the buffer
  // grow again.
  EXPECT_EQ(ks_bit_scale_line_size, 900u);
  ks_bit_copy_transp_soft_24(&huge.bmp, &big.bmp, nullptr, nullptr, KS_BIT_SCALE);
  EXPECT_EQ(ks_bit_scale_line_size, 1200u);
}

TEST_F(LineBuffer, KeyedCopyDrawsNothingWhenTheBufferCannotGrow) {
  // A block the memory manager does not know cannot be resized by it.
  u8 *foreign = (u8 *)std::malloc(4);
  ks_bit_scale_line_buffer = foreign;
  // Four bytes are less than a row of 8 pixels, so both modes have to try to grow the buffer. When
  // that fails, pointer and size must stay as they were, since they still describe the old block.
  ks_bit_scale_line_size = 4;
  Pic src(4, 4, 8), dst(8, 8, 8);
  fill_source(src);
  fill_background(dst);
  std::vector<u8> before = dst.bytes();
  for (u32 mode : {KS_BIT_SCALE, KS_BIT_DOUBLE}) {
    ks_bit_copy_transp_soft_8(&dst.bmp, &src.bmp, nullptr, nullptr, mode);
    EXPECT_EQ(dst.bytes(), before) << mode;
    EXPECT_EQ(ks_bit_scale_line_buffer, foreign);
    EXPECT_EQ(ks_bit_scale_line_size, 4u);
  }
  // The plain keyed copy needs no buffer.
  ks_bit_copy_transp_soft_8(&dst.bmp, &src.bmp, nullptr, nullptr, 0);
  EXPECT_NE(dst.bytes(), before);
  // The pointer is taken back before TearDown runs, which would otherwise pass a malloc block to
  // ks_mem_free.
  ks_bit_scale_line_buffer = nullptr;
  ks_bit_scale_line_size = 0;
  std::free(foreign);
}

// ---------------------------------------------------------------------------
// Dispatch

struct HookLog {
  // Counts the calls but keeps the arguments of the latest one only.
  int calls = 0;
  KS_BITMAP *dst = nullptr, *src = nullptr;
  KS_RECT *dst_rect = nullptr, *src_rect = nullptr;
  u32 flags = 0;
};
// Global because the hooks are plain function pointers and cannot carry a fixture with them; SetUp
// clears both before each test.
HookLog g_copy_log, g_transp_log;

void copy_hook(KS_BITMAP *d, KS_BITMAP *s, KS_RECT *dr, KS_RECT *sr, u32 f) {
  // The old count is read while the new value is being built, before the assignment replaces the
  // log.
  g_copy_log = {g_copy_log.calls + 1, d, s, dr, sr, f};
}
void transp_hook(KS_BITMAP *d, KS_BITMAP *s, KS_RECT *dr, KS_RECT *sr, u32 f) {
  g_transp_log = {g_transp_log.calls + 1, d, s, dr, sr, f};
}

class CopyDispatch : public CopyModel {
 protected:
  void SetUp() override {
    CopyModel::SetUp();
    g_copy_log = {};
    g_transp_log = {};
    ks_bit_copy_hook = copy_hook;
    ks_bit_copy_transp_hook = transp_hook;
  }
  void TearDown() override {
    // Video is switched off before the hooks are removed, so it is never on without them and later
    // tests get the software path.
    ks_dsp_video_on = 0;
    ks_bit_copy_hook = nullptr;
    ks_bit_copy_transp_hook = nullptr;
    CopyModel::TearDown();
  }
};

TEST_F(CopyDispatch, VideoOnHandsTheCallToTheHooks) {
  Pic src(2, 2, 8), dst(2, 2, 8);
  fill_source(src);
  KS_RECT dr = {0, 0, 2, 2}, sr = {0, 0, 1, 1};
  ks_dsp_video_on = 1;
  // Pointers and flags are expected to arrive exactly as passed, without copies of the rectangles
  // and without flags filtered out.
  ks_bit_copy(&dst.bmp, &src.bmp, &dr, &sr, KS_BIT_MIRROR_X | KS_BIT_CENTER);
  ks_bit_copy_transp(&dst.bmp, &src.bmp, &dr, nullptr, KS_BIT_TRANSLUCENT);
  EXPECT_EQ(g_copy_log.calls, 1);
  EXPECT_EQ(g_copy_log.dst, &dst.bmp);
  EXPECT_EQ(g_copy_log.src, &src.bmp);
  EXPECT_EQ(g_copy_log.dst_rect, &dr);
  EXPECT_EQ(g_copy_log.src_rect, &sr);
  EXPECT_EQ(g_copy_log.flags, (u32)(KS_BIT_MIRROR_X | KS_BIT_CENTER));
  EXPECT_EQ(g_transp_log.calls, 1);
  EXPECT_EQ(g_transp_log.src_rect, nullptr);
  EXPECT_EQ(g_transp_log.flags, (u32)KS_BIT_TRANSLUCENT);
  EXPECT_EQ(dst.bytes(), std::vector<u8>(4, 0)) << "the software blitter ran as well";
}

TEST_F(CopyDispatch, SoftwareFlagAndVideoOffUseTheBlitters) {
  for (int video : {1, 0}) {
    Pic src(2, 2, 8), dst(2, 2, 8);
    fill_source(src);
    ks_dsp_video_on = video;
    // Two ways to reach the same blitters: the flag while video is on, and no flag while it is
    // off. Both hooks stay installed, so the call counts below prove they were bypassed.
    u32 flags = video ? KS_BIT_SOFTWARE : 0;
    ks_bit_copy(&dst.bmp, &src.bmp, nullptr, nullptr, flags);
    EXPECT_EQ(dst.bytes(), src.bytes());
    fill_background(dst);
    std::vector<u8> expect = dst.bytes();
    // The source is 0, 8, 132, 0, as (0, 0) and (1, 1) carry the key. Over the background 160,
    // 173, 186, 199 the keyed copy must give 160, 8, 132, 199.
    for (int i = 0; i < 4; i++)
      if (src.bmp.pixels[i]) expect[i] = src.bmp.pixels[i];
    ks_bit_copy_transp(&dst.bmp, &src.bmp, nullptr, nullptr, flags);
    EXPECT_EQ(dst.bytes(), expect);
  }
  EXPECT_EQ(g_copy_log.calls, 0);
  EXPECT_EQ(g_transp_log.calls, 0);
}

TEST_F(CopyDispatch, NullBitmapsOrPixelsReachNobody) {
  Pic pic(2, 2, 8);
  // Has a valid size and depth but null pixels, so only the pixel pointer can make the call stop.
  KS_BITMAP empty{};
  empty.w = 2;
  empty.h = 2;
  empty.bpp = 8;
  for (int video : {1, 0}) {
    // With video on this shows that the check comes before the hooks are called, with video off
    // that the blitters are not entered; neither case may open a message box.
    ks_dsp_video_on = video;
    ks_bit_copy(nullptr, &pic.bmp, nullptr, nullptr, 0);
    ks_bit_copy(&pic.bmp, nullptr, nullptr, nullptr, 0);
    ks_bit_copy(&pic.bmp, &empty, nullptr, nullptr, 0);
    ks_bit_copy(&empty, &pic.bmp, nullptr, nullptr, 0);
    ks_bit_copy_transp(nullptr, &pic.bmp, nullptr, nullptr, 0);
    ks_bit_copy_transp(&pic.bmp, nullptr, nullptr, nullptr, 0);
    ks_bit_copy_transp(&pic.bmp, &empty, nullptr, nullptr, 0);
    ks_bit_copy_transp(&empty, &pic.bmp, nullptr, nullptr, 0);
  }
  EXPECT_EQ(g_copy_log.calls, 0);
  EXPECT_EQ(g_transp_log.calls, 0);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(CopyDispatch, DepthsWithoutABlitterAreReported) {
  struct Row {
    int bpp;
    KS_BIT_COPY_FN fn;
    const char *text;
  };
  // The texts are compared exactly. For depth 4 the keyed functions are expected to report the
  // same text as the plain ones, naming ks_bit_copy ().
  const Row rows[] = {
      {4, ks_bit_copy_soft_bitmap, "KS_BIT_BPP4 isn't implemented yet in ks_bit_copy ()"},
      {4, ks_bit_copy_transp_soft_bitmap, "KS_BIT_BPP4 isn't implemented yet in ks_bit_copy ()"},
      {12, ks_bit_copy_soft_bitmap, "Unknown bitmap type in ks_bit_copy_soft_bitmap ()"},
      {1, ks_bit_copy_transp_soft_bitmap, "Unknown bitmap type in ks_bit_copy_transp_soft_bitmap ()"},
      {4, ks_bit_copy, "KS_BIT_BPP4 isn't implemented yet in ks_bit_copy ()"},
      {0, ks_bit_copy_transp, "Unknown bitmap type in ks_bit_copy_transp_soft_bitmap ()"},
  };
  for (const Row &r : rows) {
    ks_test_boxes_clear();
    Pic src(2, 2, 8), dst(2, 2, 8);
    std::memset(src.bmp.pixels, 5, 4);
    // Changed only after the buffer was allocated and filled for 8 bits, because bytes_of gives 0
    // for depth 4. The destructor does not look at the depth, so the block is still freed
    // properly.
    src.bmp.bpp = (i16)r.bpp;
    r.fn(&dst.bmp, &src.bmp, nullptr, nullptr, 0);
    // Fatal on purpose, since the next line reads the first entry. The list is cleared for each
    // row, so the count covers this call alone.
    ASSERT_EQ(ks_test_boxes().size(), 1u) << r.text;
    EXPECT_EQ(ks_test_boxes()[0].text, r.text);
    EXPECT_EQ(dst.bytes(), std::vector<u8>(4, 0));
  }
}

TEST_F(CopyDispatch, DebugTwinsLeaveTheCallersPlace) {
  Pic src(2, 2, 8), dst(2, 2, 8);
  fill_source(src);
  ks_bit_copy_dbg("title.cpp", 42, &dst.bmp, &src.bmp, nullptr, nullptr, 0);
  // The text is still there after a copy that succeeded, so it records the place of the latest
  // call and is not a sign of an error. The keyed twin below overwrites it and still reaches the
  // hook.
  EXPECT_STREQ(ks_error_detail_text, "ks_bit_copy (), file title.cpp, line 42");
  EXPECT_EQ(dst.bytes(), src.bytes());
  ks_dsp_video_on = 1;
  ks_bit_copy_transp_dbg("menu.cpp", 7, &dst.bmp, &src.bmp, nullptr, nullptr, 0);
  EXPECT_STREQ(ks_error_detail_text, "ks_bit_copy_transp (), file menu.cpp, line 7");
  EXPECT_EQ(g_transp_log.calls, 1);
}

}  // namespace
