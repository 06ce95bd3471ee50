// Tiled bitmaps: a bitmap whose sides are not powers of two of at most 256
// is padded into one such piece or cut into pieces of 256 down to 8 pixels,
// each a bitmap of its own drawn through the copy routines.
#include <cstddef>
#include <cstring>

#include "gen.h"
#include "ks_mem.h"

namespace {

// Represents a bitmap as an object holding one or more smaller bitmaps and draws, edits and
// releases it through them. Construction shares the source's pixels, pads them into one piece or
// cuts them into a grid, then marks the source as tiled; the caller keeps the object pointer in
// the source's texture field. Drawing and copying clip the wanted area against each piece's
// rectangle, which is given in the coordinates of the whole bitmap. After padding or cutting, the
// source's own pixels are freed and the pieces are the only copy.
bool gen_is_pow2(i32 v) { return v > 0 && (v & (v - 1)) == 0; }

// The pieces follow the header in the same block, so the size is counted from their offset. Room
// for at least one is kept.
size_t gen_tiled_size(u32 pieces) {
  return offsetof(gen_tiled_bitmap, pieces) + (size_t)(pieces ? pieces : 1) * sizeof(GEN_TILED_PIECE);
}

gen_tiled_bitmap *gen_tiled_object(u32 pieces) {
  gen_tiled_bitmap *o = (gen_tiled_bitmap *)ks_mem_malloc((u32)gen_tiled_size(pieces));
  if (!o) return nullptr;
  ks_mem_name(o, "gen_tiled_bitmap");
  // Later code relies on the zeros: a piece without pixels is skipped on deletion, and a count of
  // 0 becomes 1 in gen_tiled_construct.
  memset(o, 0, gen_tiled_size(pieces));
  return o;
}

// A piece takes the source's palette (one more reference) and key index, so
// an 8-bit piece converts to the colours of its source.
void gen_piece_palette(KS_BITMAP *piece, const KS_BITMAP *src) {
  piece->transparent = src->transparent;
  piece->flags |= (u16)(src->flags & (KS_BITMAP_HAS_KEY | KS_BITMAP_GRAYSCALE));
  if (src->palette) {
    piece->palette = src->palette;
    src->palette->ref_count++;
  }
}

void gen_source_pixels_drop(KS_BITMAP *bmp) {
  if (bmp->pixels && bmp->pixels != (u8 *)1) ks_mem_free(bmp->pixels);
  // The value 1 says that the pixels existed but now live in the pieces. Code that reads or frees
  // pixels must test for it as well as for null.
  bmp->pixels = (u8 *)1;
}

// One-piece objects.

void gen_single_draw(gen_tiled_bitmap *o, KS_BITMAP *dst, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags) {
  ks_bit_copy(dst, &o->pieces[0].bmp, dst_rect, src_rect, flags);
}
void gen_single_draw_transp(gen_tiled_bitmap *o, KS_BITMAP *dst, KS_RECT *dst_rect, KS_RECT *src_rect,
                            u32 flags) {
  ks_bit_copy_transp(dst, &o->pieces[0].bmp, dst_rect, src_rect, flags);
}
void gen_single_delete(gen_tiled_bitmap *o) {
  if (o->pieces[0].bmp.pixels) ks_bit_free(&o->pieces[0].bmp);
}
// The piece of a power-of-two bitmap shares the bitmap's own pixels and
// palette: only its texture goes with it.
void gen_shared_delete(gen_tiled_bitmap *o) {
  KS_BITMAP &p = o->pieces[0].bmp;
  // The hook belongs to the current 3D interface and can be null, in which case there is no call
  // to make.
  if (p.texture && ks_dsp_3d.ks_bit_3d_free) ks_dsp_3d.ks_bit_3d_free(&p);
  p.texture = 0;
}
KS_BITMAP *gen_single_piece(gen_tiled_bitmap *o, i32 index) { return index == 0 ? &o->pieces[0].bmp : nullptr; }

// Built objects.

void gen_built_delete(gen_tiled_bitmap *o) {
  for (u32 i = 0; i < o->count; ++i)
    if (o->pieces[i].bmp.pixels) ks_bit_free(&o->pieces[i].bmp);
}
KS_BITMAP *gen_built_piece(gen_tiled_bitmap *o, i32 index) {
  return index >= 0 && (u32)index < o->count ? &o->pieces[index].bmp : nullptr;
}

// Walks the pieces in stored order, row by row from the left, and places each visible part next to
// the ones already drawn. A one-piece object skips the walk and passes the caller's rectangles
// straight on; only there is single_extra added.
void gen_tiled_draw_with(gen_tiled_bitmap *o, KS_BITMAP *dst, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags,
                         KS_BIT_COPY_FN copy, u32 single_extra) {
  if (o->count == 1) {
    copy(dst, &o->pieces[0].bmp, dst_rect, src_rect, flags | single_extra);
    return;
  }
  // No source rectangle means the whole bitmap.
  KS_RECT src = src_rect ? *src_rect : o->whole;
  KS_RECT clipped;
  if (!gen_rect_clip(&o->whole, &src, &clipped)) return;
  i32 corner_x = dst_rect ? dst_rect->x : 0, corner_y = dst_rect ? dst_rect->y : 0;
  i32 covered_w = 0, covered_h = 0;
  const bool mx = (flags & KS_BIT_MIRROR_X) != 0, my = (flags & KS_BIT_MIRROR_Y) != 0;
  for (u32 i = 0; i < o->count; ++i) {
    GEN_TILED_PIECE &p = o->pieces[i];
    KS_RECT part;
    // The part comes back relative to the piece's own corner, which is what the copy needs as its
    // source rectangle.
    if (!gen_rect_clip(&p.rect, &clipped, &part)) continue;
    KS_RECT d;
    d.w = part.w;
    d.h = part.h;
    // Mirrored parts are laid from the far edge. For a 300 pixel wide area at 0, the first part of
    // 256 goes to x 44 and the next of 32 to x 12; unmirrored they go to 0 and 256.
    d.x = (i16)(mx ? corner_x + (clipped.w - covered_w) - part.w : corner_x + covered_w);
    d.y = (i16)(my ? corner_y + (clipped.h - covered_h) - part.h : corner_y + covered_h);
    copy(dst, &p.bmp, &d, &part, flags | KS_BIT_TRANSLUCENT);
    covered_w += part.w;
    // A full row of parts moves the position down by that row's height. This holds because the
    // parts of a row share one height and arrive together.
    if (covered_w >= clipped.w) {
      covered_w = 0;
      covered_h += part.h;
      if (covered_h >= clipped.h) return;
    }
  }
}

void gen_tiled_draw(gen_tiled_bitmap *o, KS_BITMAP *dst, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags) {
  gen_tiled_draw_with(o, dst, dst_rect, src_rect, flags, ks_bit_copy, 0);
}
void gen_tiled_draw_transp(gen_tiled_bitmap *o, KS_BITMAP *dst, KS_RECT *dst_rect, KS_RECT *src_rect,
                           u32 flags) {
  gen_tiled_draw_with(o, dst, dst_rect, src_rect, flags, ks_bit_copy_transp, KS_BIT_TRANSLUCENT);
}

// Picks the cheapest form that fits: shared pixels for power-of-two sides, one padded piece when
// little would be wasted, a grid for the rest. The source is changed on the way, in depth, pixels
// or flags.
gen_tiled_bitmap *gen_tiled_construct(KS_BITMAP *bmp, bool transp) {
  // Pieces are made by the software copy, which has no 4-bit path: the
  // source goes to 8 bits with its palette first.
  if (bmp->bpp == 4 && !ks_bit_convert(bmp, 8)) return nullptr;
  gen_tiled_bitmap *o = nullptr;
  if (bmp->w <= 256 && bmp->h <= 256 && gen_is_pow2(bmp->w) && gen_is_pow2(bmp->h)) {
    // The piece shares the source's pixels. Its first draw would convert it
    // to 32 bits in place, freeing pixels the source still points at: the
    // source takes the texture depth (key kept) before they are shared.
    if (bmp->bpp != 32 && !ks_bit_convert(bmp, 32 | KS_BIT_KEEP_TRANSPARENCY)) return nullptr;
    if (bmp->bpp != 32 || !bmp->pixels) return nullptr;
    o = gen_tiled_object(1);
    if (!o) return nullptr;
    o->pieces[0].bmp = *bmp;
    o->pieces[0].bmp.palette = nullptr;  // not the piece's to release
    // The piece gets a texture of its own at its first put; the source's field is for the object
    // pointer.
    o->pieces[0].bmp.texture = 0;
    // With the tiled flag left on, a put of the piece would build another tiled object instead of
    // taking the plain texture path.
    o->pieces[0].bmp.flags &= (u16)~KS_BITMAP_TILED;
    o->pieces[0].rect = {0, 0, bmp->w, bmp->h};
    o->draw = transp ? gen_single_draw_transp : gen_single_draw;
    o->destroy = gen_shared_delete;
    o->piece = gen_single_piece;
  } else if (bmp->w <= 256 && bmp->h <= 256) {
    i32 pw = gen_pow2_ceil(bmp->w), ph = gen_pow2_ceil(bmp->h);
    // Padding may take up to a tenth of each padded side, in whole pixels. A width of 250 pads to
    // 256, wasting 6 of an allowed 25; a width of 200 would waste 56 and goes to the grid.
    if (pw - bmp->w <= pw / 10 && ph - bmp->h <= ph / 10) {
      o = gen_tiled_object(1);
      if (!o) return nullptr;
      KS_RECT size = {0, 0, (i16)pw, (i16)ph};
      KS_BITMAP &piece = o->pieces[0].bmp;
      if (!ks_bit_alloc(&piece, &size, (u8)bmp->bpp)) {
        ks_mem_free(o);
        return nullptr;
      }
      gen_piece_palette(&piece, bmp);
      KS_RECT whole = {0, 0, bmp->w, bmp->h};
      // The copy has to come before the drop below, which frees the pixels it reads.
      ks_bit_copy(&piece, bmp, &whole, &whole, KS_BIT_SOFTWARE);
      gen_source_pixels_drop(bmp);
      // The rectangle covers the used part only, so lookups by position never land in the padding.
      o->pieces[0].rect = whole;
      o->draw = transp ? gen_single_draw_transp : gen_single_draw;
      o->destroy = gen_single_delete;
      o->piece = gen_single_piece;
    }
  }
  if (!o) {
    o = gen_tiled_build(bmp);
    if (!o) return nullptr;
    o->draw = transp ? gen_tiled_draw_transp : gen_tiled_draw;
  }
  // The one-piece forms leave the count at 0 from the zero fill; the grid has set its own.
  o->count = o->count ? o->count : 1;
  o->whole = {0, 0, bmp->w, bmp->h};
  // From here the texture field is read as an object pointer, so the caller must store the result
  // there.
  bmp->flags |= KS_BITMAP_TILED;
  return o;
}

}  // namespace

gen_tiled_bitmap *gen_tiled_new(KS_BITMAP *bmp) {
  gen_tiled_bitmap *o = gen_tiled_construct(bmp, false);
  // On failure the source bitmap is released here, so the caller must not go on using its pixels.
  if (!o) ks_bit_free(bmp);
  return o;
}

gen_tiled_bitmap *gen_tiled_new_transp(KS_BITMAP *bmp) {
  gen_tiled_bitmap *o = gen_tiled_construct(bmp, true);
  if (!o) ks_bit_free(bmp);
  return o;
}

// Index 0 makes the ordinary kind and 1 the transparent kind. A bad index or a bitmap without
// readable pixels is refused before anything is touched, so in that case the source is not
// released.
gen_tiled_bitmap *gen_tiled_create(KS_BITMAP *bmp, i32 index) {
  if (index < 0 || index > 1 || !bmp || !bmp->pixels || bmp->pixels == (u8 *)1) return nullptr;
  return index == 0 ? gen_tiled_new(bmp) : gen_tiled_new_transp(bmp);
}

void gen_tiled_delete(uintptr_t *handle) {
  if (!handle || !*handle) return;
  gen_tiled_bitmap *o = (gen_tiled_bitmap *)*handle;
  // The pieces lie inside the object's block, so they are released before the block itself.
  if (o->destroy) o->destroy(o);
  ks_mem_free(o);
  *handle = 0;
}

// Splits a length greedily from 256 down to 8 and rounds the remainder up to one more 8: 300 gives
// 256, 32, 8 and 8, and 100 gives 64, 32 and 8. With a null array it only counts. The sizes can
// add up to more than the length.
i32 gen_tiled_piece_sizes(i32 length, i32 *sizes) {
  i32 n = 0;
  if (length <= 0) return 0;
  if (length <= 8) {
    // Lengths of 1, 2, 4 and 8 are kept as they are; 5 becomes 8.
    if (sizes) sizes[0] = gen_is_pow2(length) ? length : 8;
    return 1;
  }
  i32 rest = length;
  for (i32 size = 256; size >= 8; size >>= 1)
    while (rest >= size) {
      if (sizes) sizes[n] = size;
      ++n;
      rest -= size;
    }
  if (rest > 0) {
    if (sizes) sizes[n] = 8;
    ++n;
  }
  return n;
}

i32 gen_tiled_piece_count(i32 length) { return gen_tiled_piece_sizes(length, nullptr); }

// Cuts the source into a grid and stores the pieces row by row from the left, the order
// gen_tiled_draw_with depends on.
gen_tiled_bitmap *gen_tiled_build(KS_BITMAP *bmp) {
  if (!bmp || bmp->w <= 0 || bmp->h <= 0) return nullptr;
  // At most 32767 / 8 + 1 pieces a side.
  static i32 columns_size[4200], rows_size[4200];
  // The two size tables are static and shared by all calls, so one build has to finish before
  // another starts.
  i32 columns = gen_tiled_piece_sizes(bmp->w, columns_size);
  i32 rows = gen_tiled_piece_sizes(bmp->h, rows_size);
  u32 count = (u32)columns * (u32)rows;
  gen_tiled_bitmap *o = gen_tiled_object(count);
  if (!o) return nullptr;
  o->count = count;
  o->whole = {0, 0, bmp->w, bmp->h};
  o->destroy = gen_built_delete;
  o->piece = gen_built_piece;
  u32 stored = 0;
  i32 y = 0;
  for (i32 r = 0; r < rows; ++r) {
    i32 x = 0;
    for (i32 c = 0; c < columns; ++c) {
      // The last column or row holds only what is left: at width 300 the last piece starts at 296
      // and covers 4 pixels of its 8.
      KS_RECT src = {(i16)x, (i16)y, (i16)(columns_size[c] < bmp->w - x ? columns_size[c] : bmp->w - x),
                     (i16)(rows_size[r] < bmp->h - y ? rows_size[r] : bmp->h - y)};
      KS_RECT size = {0, 0, (i16)columns_size[c], (i16)rows_size[r]};
      GEN_TILED_PIECE &p = o->pieces[stored];
      if (ks_bit_alloc(&p.bmp, &size, (u8)bmp->bpp)) {
        KS_RECT at = {0, 0, src.w, src.h};
        ks_bit_copy(&p.bmp, bmp, &at, &src, KS_BIT_SOFTWARE);
        gen_piece_palette(&p.bmp, bmp);
        p.rect = src;
        ++stored;
      }
      x += columns_size[c];
    }
    y += rows_size[r];
  }
  gen_source_pixels_drop(bmp);
  return o;
}

// An untiled bitmap answers with itself whatever the index, so callers can treat both kinds alike.
// For a tiled one the rectangle tells where the piece lies in the whole.
KS_BITMAP *gen_tiled_piece_get(KS_BITMAP *bmp, KS_RECT *rect, i32 index) {
  if (!bmp) return nullptr;
  if (bmp->flags & KS_BITMAP_TILED) {
    gen_tiled_bitmap *o = (gen_tiled_bitmap *)bmp->texture;
    if (!o) return nullptr;
    KS_BITMAP *piece = o->piece(o, index);
    if (piece && rect) *rect = o->pieces[index].rect;
    return piece;
  }
  if (rect) *rect = {0, 0, bmp->w, bmp->h};
  return bmp;
}

// Intersects two rectangles and gives the result relative to the corner of a. With a from 256 to
// 288 and b from 250 to 270, out gets x 0 and width 14. Rectangles that merely touch do not meet,
// and out is left unwritten when the answer is 0.
i32 gen_rect_clip(const KS_RECT *a, const KS_RECT *b, KS_RECT *out) {
  if (!a || !b || !out || b->w == 0 || b->h == 0) return 0;
  // The far edges are summed in 32 bits, since two 16-bit values can add up to more than 16 bits
  // hold.
  i32 ax1 = a->x + a->w, ay1 = a->y + a->h, bx1 = b->x + b->w, by1 = b->y + b->h;
  if (b->x >= ax1 || bx1 <= a->x || b->y >= ay1 || by1 <= a->y) return 0;
  i32 x0 = a->x > b->x ? a->x : b->x, y0 = a->y > b->y ? a->y : b->y;
  i32 x1 = ax1 < bx1 ? ax1 : bx1, y1 = ay1 < by1 ? ay1 : by1;
  out->x = (i16)(x0 - a->x);
  out->y = (i16)(y0 - a->y);
  out->w = (i16)(x1 - x0);
  out->h = (i16)(y1 - y0);
  return 1;
}

i32 gen_pow2_ceil(i32 length) {
  if (length <= 0) return 1;
  // Starting at the lowest set bit returns a power of two at once; 96 starts at 32 and doubles to
  // 128.
  i32 p = length & -length;
  while (p < length) p <<= 1;
  return p;
}

void gen_put_pixel_tiled(KS_BITMAP *bmp, i32 x, i32 y, u32 color) {
  if (!bmp) return;
  KS_BITMAP *target = bmp;
  i32 px = x, py = y;
  if (bmp->flags & KS_BITMAP_TILED) {
    gen_tiled_bitmap *o = (gen_tiled_bitmap *)bmp->texture;
    target = nullptr;
    for (u32 i = 0; o && i < o->count; ++i) {
      const KS_RECT &r = o->pieces[i].rect;
      // Finds the piece whose used area holds the point and turns the point into that piece's
      // coordinates.
      if (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h) {
        target = &o->pieces[i].bmp;
        px = x - r.x;
        py = y - r.y;
        break;
      }
    }
  }
  if (!target || !target->pixels || target->pixels == (u8 *)1) return;
  if (px < 0 || py < 0 || px >= target->w || py >= target->h) return;
  // The putters' depths only: another would be written with the wrong pixel size.
  i32 index;
  switch (target->bpp) {
    case 4: index = 0; break;
    case 8: index = 1; break;
    case 15:
    case 16: index = 2; break;
    case 24: index = 3; break;
    case 32: index = 4; break;
    default: return;
  }
  gen_draw_pixel_table[index](target, px, py, color);
  // The flag makes the next textured put upload the changed pixels again; on a tiled bitmap it is
  // the piece that carries it.
  target->flags |= KS_BITMAP_DIRTY;
}

i32 gen_bit_copy_transp_tiled(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect) {
  if (!dst || !src) return 0;
  const bool dst_tiled = (dst->flags & KS_BITMAP_TILED) != 0, src_tiled = (src->flags & KS_BITMAP_TILED) != 0;
  // Only one side may be tiled, because the loop below walks a single list of pieces.
  if (dst_tiled && src_tiled) return 0;
  // The conversion changes the source bitmap itself, so it keeps the target's depth after the
  // copy. A tiled source is left out because its pixels are in the pieces.
  if (src->bpp != dst->bpp && !src_tiled && !ks_bit_convert(src, (u8)(dst->bpp | KS_BIT_KEEP_TRANSPARENCY)))
    return 0;
  KS_RECT s = src_rect ? *src_rect : KS_RECT{0, 0, src->w, src->h};
  KS_RECT d = dst_rect ? *dst_rect : KS_RECT{0, 0, s.w, s.h};
  const u32 flags = 0xC0;
  if (!dst_tiled && !src_tiled) {
    ks_bit_copy_transp(dst, src, &d, &s, flags);
    dst->flags |= KS_BITMAP_DIRTY;
    return 1;
  }
  gen_tiled_bitmap *o = (gen_tiled_bitmap *)(dst_tiled ? dst->texture : src->texture);
  if (!o) return 0;
  for (u32 i = 0; i < o->count; ++i) {
    GEN_TILED_PIECE &p = o->pieces[i];
    if (!p.bmp.pixels) continue;
    // The part of the copy that meets this piece, in the tiled side's coordinates.
    const KS_RECT &area = dst_tiled ? d : s;
    KS_RECT part;
    if (!gen_rect_clip(&p.rect, &area, &part)) continue;
    // The distance from the start of the area to this part, applied alike to the other side. For
    // an area from x 200 and a piece at 256 it is 56, so the untiled rectangle starts 56 pixels
    // further in.
    i32 off_x = p.rect.x + part.x - area.x, off_y = p.rect.y + part.y - area.y;
    if (dst_tiled) {
      KS_RECT from = {(i16)(s.x + off_x), (i16)(s.y + off_y), part.w, part.h};
      ks_bit_copy_transp(&p.bmp, src, &part, &from, flags);
      p.bmp.flags |= KS_BITMAP_DIRTY;
    } else {
      KS_RECT to = {(i16)(d.x + off_x), (i16)(d.y + off_y), part.w, part.h};
      ks_bit_copy_transp(dst, &p.bmp, &to, &part, flags);
      dst->flags |= KS_BITMAP_DIRTY;
    }
  }
  return 1;
}
