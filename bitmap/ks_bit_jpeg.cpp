// JPEG decoder: the baseline sequential Huffman process, one frame of up to
// three components and one interleaved scan, converted from YCbCr to 24-bit
// R, G, B. Progressive, extended, lossless and arithmetic-coded files have no
// SOF0 and are refused when their scan comes.
//
// The file is read whole into memory; every read is bounded by its size. The
// entropy reader keeps up to 64 bits and decodes Huffman codes through a
// lookahead table built from each code tree, falling back to the tree walk for
// codes longer than the table's reach.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ks_bit.h"
#include "ks_io.h"
#include "ks_mem.h"

namespace {

// Bits resolved by one lookahead; longer codes walk the tree from the root.
constexpr u32 jpeg_fast_bits = 9;
constexpr u16 jpeg_fast_slow = 0xFFFF;

// Nodes of one code tree. A canonical table of at most 256 codes no longer
// than 16 bits needs fewer than 800 (256 codes of length 16 alone take 519:
// the root, an 8-node chain and a full tree of 510 below it).
constexpr u32 jpeg_tree_nodes = 1024;

// The largest image whose sizes fit the bitmap record.
constexpr u32 jpeg_max_side = 32767;

// Dequantised coefficients are held to this range. A picture of 8-bit samples
// never comes near it (its coefficients stay within about +-1200); damaged data
// can ask for far more, and the inverse transform must not overflow on it.
constexpr i32 jpeg_coef_limit = 16383;

// A leaf is a node whose bit-0 link is 0; its bit-1 word holds the symbol.
struct JPEG_NODE {
  u16 link[2];
};

struct JPEG_TREE {
  JPEG_NODE node[jpeg_tree_nodes];
  u32 used;
  // (length << 8) | symbol for each 9-bit prefix, or jpeg_fast_slow.
  u16 fast[1u << jpeg_fast_bits];
};

struct JPEG_COMPONENT {
  u8 h;
  u8 v;
  u8 tq;
  u8 td;
  u8 ta;
};

struct JPEG_DECODER {
  const u8 *data;
  u32 pos;
  u64 bit_buffer;  // left-aligned; bits past `bits_left` are zero or the bytes that follow
  u8 bits_left;    // 0..64
  u32 width;
  u32 height;
  u32 h_max;
  u32 v_max;
  u32 mcu_width;
  u32 mcu_height;
  u32 restart_interval;
  u32 next_restart;
  i32 dc_pred[3];
  u8 *pixels;
  JPEG_COMPONENT components[3];
  u8 quant[4][64];
  JPEG_TREE trees[8];
  u32 size;             // bytes in `data`
  u32 component_count;  // Nf of the frame, 0 before SOF0
  u32 pixels_width;     // the frame's sizes when `pixels` was decoded (a later
  u32 pixels_height;    // SOF0 may change the frame, never the image)
  u8 marker_hit;        // the entropy reader stopped at a marker (at `pos`)
  u8 failed;            // a segment or the scan was refused
  // One block's coefficients, dequantised and scaled for the transform, in
  // natural order; all zero between blocks, so that a block clears only what
  // it wrote.
  i32 block[64];
};

// Natural position (8 x row + column) to zig-zag index, and back.
constexpr u8 jpeg_zigzag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

struct JPEG_NATURAL {
  u8 of[64];
};
constexpr JPEG_NATURAL jpeg_make_natural() {
  JPEG_NATURAL n{};
  for (u32 i = 0; i < 64; ++i) n.of[jpeg_zigzag[i]] = (u8)i;
  return n;
}
constexpr JPEG_NATURAL jpeg_natural = jpeg_make_natural();

// The inverse transform's constants, over 1024: cos(pi/4), sqrt 2 cos(pi/8),
// cos(3 pi/8), sqrt 2 cos(3 pi/8). The fifth, 362 = 1024 / (2 sqrt 2), scales
// inputs 0 and 4 and is held, with the other inputs' scales, in the table
// below.
constexpr i32 jpeg_k724 = 724;
constexpr i32 jpeg_k1337 = 1337;
constexpr i32 jpeg_k391 = 391;
constexpr i32 jpeg_k554 = 554;

// Each input of the one-dimensional transform is divided by the gain of its
// path through the factorisation: 2 sqrt 2 for inputs 0 and 4 (the 362 above)
// and 2 sqrt 2 x sqrt 2 cos(k pi/16) for the others. Two dimensions multiply
// the row's and the column's; the table holds 2^22 over that product, so that
// (coefficient x scale) >> 12 is the input scaled by 1024.
struct JPEG_PRESCALE {
  i32 of[64];
};
constexpr double jpeg_gain_1d[8] = {
    1.0, 1.3870398453221475, 1.3065629648763766, 1.1758756024193588,
    1.0, 0.7856949583871022, 0.5411961001461970, 0.2758993792829431,
};
constexpr JPEG_PRESCALE jpeg_make_prescale() {
  JPEG_PRESCALE p{};
  for (u32 r = 0; r < 8; ++r)
    for (u32 c = 0; c < 8; ++c) {
      double scale = 4194304.0 / (8.0 * jpeg_gain_1d[r] * jpeg_gain_1d[c]);
      p.of[r * 8 + c] = (i32)(scale + 0.5);
    }
  return p;
}
constexpr JPEG_PRESCALE jpeg_prescale = jpeg_make_prescale();

inline u8 jpeg_clamp(i32 v) { return (u8)(v < 0 ? 0 : v > 255 ? 255 : v); }
inline i32 jpeg_mul(i32 x, i32 k) { return (i32)(((i64)x * k) >> 10); }

// ---------------------------------------------------------------------------
// Bytes of the file

[[maybe_unused]] u8 jpeg_read_u8(JPEG_DECODER *d) {
  u8 v = d->pos < d->size ? d->data[d->pos] : 0;
  d->pos++;
  return v;
}

[[maybe_unused]] u16 jpeg_read_u16(JPEG_DECODER *d) {
  u16 v = (u16)((d->pos < d->size ? d->data[d->pos] << 8 : 0) |
                (d->pos + 1 < d->size ? d->data[d->pos + 1] : 0));
  d->pos += 2;
  return v;
}

[[maybe_unused]] void jpeg_read_bytes(JPEG_DECODER *d, u8 *out, u32 n) {
  for (u32 i = 0; i < n; ++i) out[i] = jpeg_read_u8(d);
}

[[maybe_unused]] void jpeg_skip(JPEG_DECODER *d, u32 n) { d->pos = n > d->size - d->pos ? d->size : d->pos + n; }

// The segment that starts at `at` (just after its marker): its payload and
// payload length, or false when its length is below 2 or runs past the file.
bool jpeg_segment(const JPEG_DECODER *d, u32 at, const u8 **payload, u32 *length) {
  if (at + 2 > d->size) return false;
  u32 n = ((u32)d->data[at] << 8) | d->data[at + 1];
  if (n < 2 || n > d->size - at) return false;
  *payload = d->data + at + 2;
  *length = n - 2;
  return true;
}

// ---------------------------------------------------------------------------
// Entropy-coded data

// Tops the bit buffer up to at least 57 bits. A stuffed FF 00 gives FF; any
// other FF xx is a marker, where the data ends: from there on, and past the end
// of the file, zero bytes come.
inline void jpeg_fill(JPEG_DECODER *d) {
  if (d->pos + 8 <= d->size && !d->marker_hit) {
    u64 w;
    std::memcpy(&w, d->data + d->pos, 8);
    w = __builtin_bswap64(w);
    u64 inv = ~w;
    bool has_ff = ((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0;
    if (!has_ff) {
      // The bits below the whole bytes taken are those of the next byte, so
      // setting them now changes nothing when that byte comes.
      u32 n = (64u - d->bits_left) >> 3;
      d->bit_buffer |= w >> d->bits_left;
      d->bits_left = (u8)(d->bits_left + 8 * n);
      d->pos += n;
      return;
    }
  }
  while (d->bits_left <= 56) {
    u32 b = 0;
    if (!d->marker_hit && d->pos < d->size) {
      b = d->data[d->pos];
      if (b != 0xFF) {
        d->pos++;
      } else if (d->pos + 1 < d->size && d->data[d->pos + 1] == 0) {
        d->pos += 2;
      } else {
        d->marker_hit = 1;
        b = 0;
      }
    }
    d->bit_buffer |= (u64)b << (56 - d->bits_left);
    d->bits_left = (u8)(d->bits_left + 8);
  }
}

inline void jpeg_consume(JPEG_DECODER *d, u32 n) {
  d->bit_buffer <<= n;
  d->bits_left = (u8)(d->bits_left - n);
}

[[maybe_unused]] u32 jpeg_get_bit(JPEG_DECODER *d) {
  if (d->bits_left < 1) jpeg_fill(d);
  u32 bit = (u32)(d->bit_buffer >> 63);
  jpeg_consume(d, 1);
  return bit;
}

// n (0..16) bits as a signed value (T.81 EXTEND). The caller keeps 16 bits
// in the buffer.
inline i32 jpeg_receive_extend(JPEG_DECODER *d, u32 n) {
  if (n == 0) return 0;
  i32 v = (i32)(d->bit_buffer >> (64 - n));
  jpeg_consume(d, n);
  return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
}

// One symbol. A code the table lacks ends at the missing link with symbol 0;
// an empty tree gives 0 without taking a bit. The caller keeps 16 bits in the
// buffer.
inline u32 jpeg_huff_decode(JPEG_DECODER *d, const JPEG_TREE *tree) {
  u16 e = tree->fast[d->bit_buffer >> (64 - jpeg_fast_bits)];
  if (e != jpeg_fast_slow) {
    jpeg_consume(d, e >> 8);
    return e & 0xFF;
  }
  const JPEG_NODE *n = tree->node;
  while (n->link[0] != 0) {
    u32 bit = (u32)(d->bit_buffer >> 63);
    jpeg_consume(d, 1);
    u16 link = n->link[bit];
    if (link == 0) return 0;
    n += link;
  }
  return n->link[1];
}

// ---------------------------------------------------------------------------
// Code trees

bool jpeg_tree_add_code(JPEG_TREE *tree, u32 code, u32 length, u8 symbol) {
  u32 n = 0;
  for (u32 i = length; i-- > 0;) {
    u32 bit = (code >> i) & 1;
    if (tree->node[n].link[bit] == 0) {
      if (tree->used >= jpeg_tree_nodes) return false;
      tree->node[n].link[bit] = (u16)(tree->used - n);
      tree->node[tree->used].link[0] = 0;
      tree->node[tree->used].link[1] = 0;
      tree->used++;
    }
    n += tree->node[n].link[bit];
  }
  tree->node[n].link[0] = 0;
  tree->node[n].link[1] = symbol;
  return true;
}

// The lookahead entry of one 9-bit prefix: the tree walked as
// jpeg_huff_decode walks it.
u16 jpeg_fast_entry(const JPEG_TREE *tree, u32 prefix) {
  u32 n = 0, taken = 0;
  while (tree->node[n].link[0] != 0) {
    if (taken == jpeg_fast_bits) return jpeg_fast_slow;
    u32 bit = (prefix >> (jpeg_fast_bits - 1 - taken)) & 1;
    taken++;
    u16 link = tree->node[n].link[bit];
    if (link == 0) return (u16)(taken << 8);
    n += link;
  }
  return (u16)((taken << 8) | tree->node[n].link[1]);
}

// Canonical codes: lengths 1..16 in order, each code the previous plus one,
// doubled at each new length. False when a code no longer fits its length.
bool jpeg_build_tree(JPEG_TREE *tree, const u8 counts[16], const u8 *symbols) {
  std::memset(tree->node, 0, sizeof tree->node);
  tree->used = 1;
  u32 code = 0, k = 0;
  for (u32 length = 1; length <= 16; ++length) {
    for (u32 i = 0; i < counts[length - 1]; ++i) {
      if (code >= (1u << length)) return false;
      if (!jpeg_tree_add_code(tree, code, length, symbols[k++])) return false;
      code++;
    }
    code <<= 1;
  }
  for (u32 p = 0; p < (1u << jpeg_fast_bits); ++p) tree->fast[p] = jpeg_fast_entry(tree, p);
  return true;
}

// An empty tree decodes every code as symbol 0 without taking bits.
void jpeg_clear_tree(JPEG_TREE *tree) {
  std::memset(tree->node, 0, sizeof tree->node);
  tree->used = 1;
  for (u16 &e : tree->fast) e = 0;
}

// ---------------------------------------------------------------------------
// Segments

bool jpeg_read_sof0(JPEG_DECODER *d, const u8 *p, u32 length) {
  if (length < 6) return false;
  u32 height = ((u32)p[1] << 8) | p[2];
  u32 width = ((u32)p[3] << 8) | p[4];
  u32 nf = p[5];
  if (nf < 1 || nf > 3 || length < 6 + 3 * nf) return false;
  if (width < 1 || width > jpeg_max_side || height < 1 || height > jpeg_max_side) return false;
  JPEG_COMPONENT comps[3] = {};
  u32 h_max = 1, v_max = 1;
  for (u32 i = 0; i < nf; ++i) {
    const u8 *c = p + 6 + 3 * i;
    comps[i].h = (u8)(c[1] >> 4);
    comps[i].v = (u8)(c[1] & 15);
    comps[i].tq = c[2];
    if (comps[i].h < 1 || comps[i].h > 4 || comps[i].v < 1 || comps[i].v > 4 || comps[i].tq > 3) return false;
  }
  // A one-component scan is never interleaved: its unit is one block whatever
  // the factors say (T.81 A.2.2).
  if (nf == 1) comps[0].h = comps[0].v = 1;
  for (u32 i = 0; i < nf; ++i) {
    if (comps[i].h > h_max) h_max = comps[i].h;
    if (comps[i].v > v_max) v_max = comps[i].v;
  }
  std::memcpy(d->components, comps, sizeof comps);
  d->component_count = nf;
  d->width = width;
  d->height = height;
  d->h_max = h_max;
  d->v_max = v_max;
  d->mcu_width = 8 * h_max;
  d->mcu_height = 8 * v_max;
  return true;
}

bool jpeg_read_dht(JPEG_DECODER *d, const u8 *p, u32 length) {
  u32 at = 0;
  while (at < length) {
    u32 tc = p[at] >> 4, th = p[at] & 15;
    if (tc > 1 || th > 3) return false;
    if (length - at < 17) return true;  // counts past the segment's end
    const u8 *counts = p + at + 1;
    u32 total = 0;
    for (u32 i = 0; i < 16; ++i) total += counts[i];
    if (total > 256) return false;
    if (length - at - 17 < total) return true;
    if (!jpeg_build_tree(&d->trees[tc * 4 + th], counts, p + at + 17)) return false;
    at += 17 + total;
  }
  return true;
}

bool jpeg_read_dqt(JPEG_DECODER *d, const u8 *p, u32 length) {
  for (u32 t = 0; t < length / 65; ++t) {
    u32 tq = p[t * 65];
    if (tq > 3) return false;
    std::memcpy(d->quant[tq], p + t * 65 + 1, 64);
  }
  return true;
}

bool jpeg_read_dri(JPEG_DECODER *d, const u8 *p, u32 length) {
  if (length < 2) return false;
  d->restart_interval = ((u32)p[0] << 8) | p[1];
  return true;
}

// ---------------------------------------------------------------------------
// Blocks

void jpeg_idct_1d(i32 *v, u32 stride) {
  i32 y0 = v[0], y1 = v[stride], y2 = v[2 * stride], y3 = v[3 * stride];
  i32 y4 = v[4 * stride], y5 = v[5 * stride], y6 = v[6 * stride], y7 = v[7 * stride];

  // Even half.
  i32 t10 = y0 + y4, t11 = y0 - y4;
  i32 z1 = jpeg_mul(y2 - y6, jpeg_k724);
  i32 t13 = y2 + y6 + z1, t12 = z1;
  i32 e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;

  // Odd half.
  i32 z11 = y1 + y7, z4 = y1 - y7, z13 = y5 + y3, z2 = y5 - y3;
  i32 o7 = z11 + z13;
  i32 u11 = jpeg_mul(z11 - z13, jpeg_k724);
  i32 z5 = jpeg_mul(z4 + z2, jpeg_k391);
  i32 u10 = jpeg_mul(z2, jpeg_k554) + z5;
  i32 u12 = jpeg_mul(z4, jpeg_k1337) - z5;
  i32 o4 = u10, o5 = u10 + u11, o6 = u11 + u12;
  o7 += u12;

  v[0] = e0 + o7;
  v[7 * stride] = e0 - o7;
  v[stride] = e1 + o6;
  v[6 * stride] = e1 - o6;
  v[2 * stride] = e2 + o5;
  v[5 * stride] = e2 - o5;
  v[3 * stride] = e3 + o4;
  v[4 * stride] = e3 - o4;
}

// The transform's input of one dequantised coefficient at natural position n.
inline i32 jpeg_scaled(i32 coef, u32 n) { return (i32)(((i64)coef * jpeg_prescale.of[n]) >> 12); }

// Scaled coefficients (natural order; past zig-zag index `last` all zero) to
// 8 x 8 samples in raster order, rows `stride` bytes apart.
void jpeg_idct_block(const i32 in[64], u32 last, u8 *out, u32 stride) {
  if (last == 0) {
    u8 v = jpeg_clamp((in[0] >> 10) + 128);
    for (u32 r = 0; r < 8; ++r) std::memset(out + r * stride, v, 8);
    return;
  }
  i32 w[64];
  for (u32 c = 0; c < 8; ++c) {
    const i32 *col = in + c;
    i32 *dst = w + c;
    if ((col[8] | col[16] | col[24] | col[32] | col[40] | col[48] | col[56]) == 0) {
      for (u32 r = 0; r < 8; ++r) dst[8 * r] = col[0];
    } else {
      for (u32 r = 0; r < 8; ++r) dst[8 * r] = col[8 * r];
      jpeg_idct_1d(dst, 8);
    }
  }
  for (u32 r = 0; r < 8; ++r) {
    i32 *row = w + 8 * r;
    jpeg_idct_1d(row, 1);
    u8 *o = out + r * stride;
#if defined(__SSE2__)
    // (value >> 10) + 128 clamped to 0..255 by saturating packs.
    __m128i lo = _mm_srai_epi32(_mm_loadu_si128((const __m128i *)row), 10);
    __m128i hi = _mm_srai_epi32(_mm_loadu_si128((const __m128i *)(row + 4)), 10);
    __m128i v = _mm_adds_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi16(128));
    _mm_storel_epi64((__m128i *)o, _mm_packus_epi16(v, v));
#else
    for (u32 c = 0; c < 8; ++c) o[c] = jpeg_clamp((row[c] >> 10) + 128);
#endif
  }
}

inline i32 jpeg_clamp_coef(i32 v) { return v < -jpeg_coef_limit ? -jpeg_coef_limit : v > jpeg_coef_limit ? jpeg_coef_limit : v; }

// One block's coefficients, dequantised (coefficient k = value x quant[k]),
// into d->block for the transform; `*last` is the highest zig-zag index
// written. False for a DC category above 16.
bool jpeg_decode_block(JPEG_DECODER *d, u32 c, u32 *last) {
  const JPEG_COMPONENT *comp = &d->components[c];
  const u8 *q = d->quant[comp->tq];
  const JPEG_TREE *dc = &d->trees[comp->td];
  const JPEG_TREE *ac = &d->trees[4 + comp->ta];
  i32 *block = d->block;

  if (d->bits_left < 32) jpeg_fill(d);
  u32 s = jpeg_huff_decode(d, dc);
  if (s > 16) return false;
  i32 diff = jpeg_receive_extend(d, s);
  // Held in range so that a long run of damaged differences cannot overflow.
  d->dc_pred[c] = jpeg_clamp_coef(d->dc_pred[c] + diff);
  block[0] = jpeg_scaled(jpeg_clamp_coef(d->dc_pred[c] * q[0]), 0);
  u32 top = 0;

  u32 k = 1;
  while (k < 64) {
    if (d->bits_left < 32) jpeg_fill(d);
    u32 rs = jpeg_huff_decode(d, ac);
    if (rs == 0) break;
    if (rs == 0xF0) {
      k += 16;
      continue;
    }
    k += rs >> 4;
    i32 v = jpeg_receive_extend(d, rs & 15);
    if (k > 63) break;
    u32 n = jpeg_natural.of[k];
    block[n] = jpeg_scaled(jpeg_clamp_coef(v * q[k]), n);
    top = k;
    k++;
  }
  *last = top;
  return true;
}

// Decodes the next block of component c and turns it into samples at `out`.
bool jpeg_block_to_pixels(JPEG_DECODER *d, u32 c, u8 *out, u32 stride) {
  u32 last = 0;
  if (!jpeg_decode_block(d, c, &last)) return false;
  jpeg_idct_block(d->block, last, out, stride);
  for (u32 k = 0; k <= last; ++k) d->block[jpeg_natural.of[k]] = 0;
  return true;
}

// ---------------------------------------------------------------------------
// MCUs
//
// The block buffer holds each component's blocks of one MCU side by side as a
// small picture of its own: v rows of h blocks, 8 x h samples wide.

struct JPEG_MCU_MAP {
  u32 plane[3];   // offset of each component's samples in the block buffer
  u32 stride[3];  // 8 x h
  // Where each pixel of an MCU takes its sample of a component: the offset of
  // the sample row for each pixel row, of the sample for each pixel column.
  u16 row_offset[3][32];
  u16 col_offset[3][32];
  // Every component at full size or halved, each way: the pixels can be made
  // straight from the planes (shift of each component's columns and rows).
  bool direct;
  u8 shift_x[3];
  u8 shift_y[3];
};

// Block (bv, bh) of a component covers the MCU's rows mcu_height x bv / v up
// to mcu_height x (bv + 1) / v, likewise for columns, and its pixels take the
// samples at the accumulators' positions (12-bit steps of h / h_max and
// v / v_max). The steps are rounded up, so that a pixel at j / f of a block
// with f not a power of two still reaches sample floor(j / f) (rounding down
// would leave it one short at every multiple of f).
void jpeg_map_mcu(const JPEG_DECODER *d, JPEG_MCU_MAP *map) {
  u32 at = 0;
  map->direct = true;
  for (u32 c = 0; c < 3; ++c) {
    const JPEG_COMPONENT *comp = &d->components[c];
    map->plane[c] = at;
    map->stride[c] = 8u * comp->h;
    if (comp->v == 0) continue;
    u32 h = comp->h, v = comp->v;
    u32 step_x = (h * 4096 + d->h_max - 1) / d->h_max;
    u32 step_y = (v * 4096 + d->v_max - 1) / d->v_max;
    for (u32 bv = 0; bv < v; ++bv) {
      u32 acc = 0;
      for (u32 y = d->mcu_height * bv / v; y < d->mcu_height * (bv + 1) / v; ++y, acc += step_y)
        map->row_offset[c][y] = (u16)((bv * 8 + (acc >> 12)) * map->stride[c]);
    }
    for (u32 bh = 0; bh < h; ++bh) {
      u32 acc = 0;
      for (u32 x = d->mcu_width * bh / h; x < d->mcu_width * (bh + 1) / h; ++x, acc += step_x)
        map->col_offset[c][x] = (u16)(bh * 8 + (acc >> 12));
    }
    at += h * v * 64;
    u32 fx = d->h_max / h, fy = d->v_max / v;
    map->shift_x[c] = (u8)(fx == 2);
    map->shift_y[c] = (u8)(fy == 2);
    if (fx * h != d->h_max || fy * v != d->v_max || fx > 2 || fy > 2) map->direct = false;
  }
  // The direct path takes luma at full size and both chroma components alike.
  if (map->shift_x[0] || map->shift_y[0]) map->direct = false;
  if (d->component_count == 3 &&
      (map->shift_x[1] != map->shift_x[2] || map->shift_y[1] != map->shift_y[2]))
    map->direct = false;
  if (d->component_count == 2) map->direct = false;
}

// Components 1, 2, 3 in order, those present: v rows of h blocks each.
bool jpeg_decode_mcu(JPEG_DECODER *d, const JPEG_MCU_MAP *map, u8 *blocks) {
  for (u32 c = 0; c < 3; ++c) {
    const JPEG_COMPONENT *comp = &d->components[c];
    u8 *plane = blocks + map->plane[c];
    u32 stride = map->stride[c];
    for (u32 bv = 0; bv < comp->v; ++bv)
      for (u32 bh = 0; bh < comp->h; ++bh)
        if (!jpeg_block_to_pixels(d, c, plane + bv * 8 * stride + bh * 8, stride)) return false;
  }
  return true;
}

// Nearest-sample replication of each component into byte c of the MCU's
// pixels (Y, Cb, Cr, spare). Components a grey frame lacks keep 128.
void jpeg_upsample_mcu(const JPEG_DECODER *d, const JPEG_MCU_MAP *map, const u8 *blocks, u8 *mcu) {
  for (u32 c = 0; c < d->component_count; ++c) {
    const u8 *base = blocks + map->plane[c];
    const u16 *cols = map->col_offset[c];
    for (u32 y = 0; y < d->mcu_height; ++y) {
      const u8 *src = base + map->row_offset[c][y];
      u8 *dst = mcu + y * d->mcu_width * 4 + c;
      for (u32 x = 0; x < d->mcu_width; ++x) dst[4 * x] = src[cols[x]];
    }
  }
}

// The colour conversion's terms, one table per chroma byte, and the clamp to
// 0..255 of every sum they can give (-256..511).
struct JPEG_COLOR_TABLES {
  i32 r_cr[256];
  i32 b_cb[256];
  i32 g_cb[256];
  i32 g_cr[256];
  u8 range[768];
};
constexpr JPEG_COLOR_TABLES jpeg_make_color_tables() {
  JPEG_COLOR_TABLES t{};
  for (i32 i = 0; i < 256; ++i) {
    t.r_cr[i] = ((i - 128) * 91881) >> 16;
    t.b_cb[i] = ((i - 128) * 116130) >> 16;
    t.g_cb[i] = i * 22554;
    t.g_cr[i] = i * 46802 - 8877568;
  }
  for (i32 i = 0; i < 768; ++i) t.range[i] = (u8)(i < 256 ? 0 : i > 511 ? 255 : i - 256);
  return t;
}
constexpr JPEG_COLOR_TABLES jpeg_color = jpeg_make_color_tables();

inline void jpeg_ycc_to_rgb(i32 y, i32 cb, i32 cr, u8 *out) {
  const u8 *range = jpeg_color.range + 256;
  out[0] = range[y + jpeg_color.r_cr[cr]];
  out[1] = range[y - ((jpeg_color.g_cb[cb] + jpeg_color.g_cr[cr]) >> 16)];
  out[2] = range[y + jpeg_color.b_cb[cb]];
}

// The part of MCU (mx, my) inside the image, converted to R, G, B.
void jpeg_store_mcu(JPEG_DECODER *d, const u8 *mcu, u32 mx, u32 my) {
  u32 x0 = d->mcu_width * mx, y0 = d->mcu_height * my;
  u32 w = d->width - x0 < d->mcu_width ? d->width - x0 : d->mcu_width;
  u32 h = d->height - y0 < d->mcu_height ? d->height - y0 : d->mcu_height;
  for (u32 y = 0; y < h; ++y) {
    const u8 *p = mcu + y * d->mcu_width * 4;
    u8 *out = d->pixels + ((size_t)(y0 + y) * d->width + x0) * 3;
    for (u32 x = 0; x < w; ++x, p += 4, out += 3) jpeg_ycc_to_rgb(p[0], p[1], p[2], out);
  }
}

#if defined(__SSE2__)
// Eight pixels at once, with the same integer results: in 16-bit lanes the
// terms split exactly into a whole part and a high product,
//   (r x 91881) >> 16 = r + ((r x 26345) >> 16),
//   (b x 116130) >> 16 = 2b + ((b x -14942) >> 16),
//   (b x 22554 + r x 46802) >> 16 = r + ((b x 22554 - r x 18734) >> 16),
// with b = Cb - 128 and r = Cr - 128; saturating packs clamp to 0..255.
inline void jpeg_ycc8_to_rgb(__m128i y8, __m128i cb8, __m128i cr8, u8 *out) {
  const __m128i zero = _mm_setzero_si128(), k128 = _mm_set1_epi16(128);
  __m128i yy = _mm_unpacklo_epi8(y8, zero);
  __m128i b = _mm_sub_epi16(_mm_unpacklo_epi8(cb8, zero), k128);
  __m128i r = _mm_sub_epi16(_mm_unpacklo_epi8(cr8, zero), k128);
  __m128i red = _mm_add_epi16(_mm_add_epi16(yy, r), _mm_mulhi_epi16(r, _mm_set1_epi16(26345)));
  __m128i blue = _mm_add_epi16(_mm_add_epi16(yy, _mm_add_epi16(b, b)), _mm_mulhi_epi16(b, _mm_set1_epi16(-14942)));
  const __m128i kg = _mm_set1_epi32((i32)((u32)22554 | ((u32)(u16)(i16)-18734 << 16)));
  __m128i g_lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b, r), kg), 16);
  __m128i g_hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b, r), kg), 16);
  __m128i green = _mm_sub_epi16(_mm_sub_epi16(yy, r), _mm_packs_epi32(g_lo, g_hi));
  __m128i r8 = _mm_packus_epi16(red, red), g8 = _mm_packus_epi16(green, green);
  __m128i b8 = _mm_packus_epi16(blue, blue);
  __m128i rg = _mm_unpacklo_epi8(r8, g8), bz = _mm_unpacklo_epi8(b8, zero);
  alignas(16) u32 px[8];
  _mm_store_si128((__m128i *)px, _mm_unpacklo_epi16(rg, bz));
  _mm_store_si128((__m128i *)(px + 4), _mm_unpackhi_epi16(rg, bz));
  // Four bytes a pixel, each store's spare byte overwritten by the next; the
  // last pixel takes three, so nothing past the eight is touched.
  for (u32 i = 0; i < 7; ++i) std::memcpy(out + 3 * i, px + i, 4);
  std::memcpy(out + 21, px + 7, 3);
}
#endif

// One row of pixels straight from the planes: luma at full size, chroma
// halved across when `half`.
template <bool half>
void jpeg_convert_row(const u8 *yy, const u8 *cb, const u8 *cr, u8 *out, u32 w) {
  u32 x = 0;
#if defined(__SSE2__)
  for (; x + 8 <= w; x += 8, out += 24) {
    __m128i y8 = _mm_loadl_epi64((const __m128i *)(yy + x));
    __m128i cb8, cr8;
    if (half) {
      u32 b4, r4;
      std::memcpy(&b4, cb + x / 2, 4);
      std::memcpy(&r4, cr + x / 2, 4);
      cb8 = _mm_cvtsi32_si128((i32)b4);
      cr8 = _mm_cvtsi32_si128((i32)r4);
      cb8 = _mm_unpacklo_epi8(cb8, cb8);
      cr8 = _mm_unpacklo_epi8(cr8, cr8);
    } else {
      cb8 = _mm_loadl_epi64((const __m128i *)(cb + x));
      cr8 = _mm_loadl_epi64((const __m128i *)(cr + x));
    }
    jpeg_ycc8_to_rgb(y8, cb8, cr8, out);
  }
#endif
  if (half) {
    for (; x + 2 <= w; x += 2, out += 6) {
      i32 b = cb[x >> 1], r = cr[x >> 1];
      i32 rt = jpeg_color.r_cr[r], bt = jpeg_color.b_cb[b];
      i32 gt = (jpeg_color.g_cb[b] + jpeg_color.g_cr[r]) >> 16;
      const u8 *range = jpeg_color.range + 256;
      i32 y0 = yy[x], y1 = yy[x + 1];
      out[0] = range[y0 + rt];
      out[1] = range[y0 - gt];
      out[2] = range[y0 + bt];
      out[3] = range[y1 + rt];
      out[4] = range[y1 - gt];
      out[5] = range[y1 + bt];
    }
  }
  for (; x < w; ++x, out += 3) {
    u32 cx = half ? x >> 1 : x;
    jpeg_ycc_to_rgb(yy[x], cb[cx], cr[cx], out);
  }
}

// The same pixels as jpeg_upsample_mcu and jpeg_store_mcu give, for the
// layouts the map marks direct.
void jpeg_store_mcu_direct(JPEG_DECODER *d, const JPEG_MCU_MAP *map, const u8 *blocks, u32 mx, u32 my) {
  u32 x0 = d->mcu_width * mx, y0 = d->mcu_height * my;
  u32 w = d->width - x0 < d->mcu_width ? d->width - x0 : d->mcu_width;
  u32 h = d->height - y0 < d->mcu_height ? d->height - y0 : d->mcu_height;
  const u8 *luma = blocks + map->plane[0];
  for (u32 y = 0; y < h; ++y) {
    const u8 *yy = luma + y * map->stride[0];
    u8 *out = d->pixels + ((size_t)(y0 + y) * d->width + x0) * 3;
    if (d->component_count == 1) {
      for (u32 x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = yy[x];
      continue;
    }
    u32 cy = y >> map->shift_y[1];
    const u8 *cb = blocks + map->plane[1] + cy * map->stride[1];
    const u8 *cr = blocks + map->plane[2] + cy * map->stride[2];
    if (map->shift_x[1]) jpeg_convert_row<true>(yy, cb, cr, out, w);
    else jpeg_convert_row<false>(yy, cb, cr, out, w);
  }
}

// Empties the bit buffer and zeroes the predictors; `next_restart` is counted
// (D0..D7), never compared.
void jpeg_restart(JPEG_DECODER *d) {
  d->bit_buffer = 0;
  d->bits_left = 0;
  d->dc_pred[0] = d->dc_pred[1] = d->dc_pred[2] = 0;
  d->next_restart = (d->next_restart + 1) & 0xD7;
}

// From `pos` to the next marker (stepping over data and fill bytes).
void jpeg_find_marker(JPEG_DECODER *d) {
  while (d->pos < d->size) {
    if (d->data[d->pos] == 0xFF && d->pos + 1 < d->size && d->data[d->pos + 1] != 0 &&
        d->data[d->pos + 1] != 0xFF)
      return;
    d->pos++;
  }
}

// Steps over the RST marker that ends an interval. Another marker in its place
// (a file cut short) is left for the marker loop, and the rest reads as zeros.
void jpeg_step_over_restart(JPEG_DECODER *d) {
  jpeg_find_marker(d);
  d->marker_hit = 0;
  if (d->pos + 1 < d->size && d->data[d->pos + 1] >= 0xD0 && d->data[d->pos + 1] <= 0xD7) {
    d->pos += 2;
  } else {
    d->marker_hit = 1;
  }
}

bool jpeg_decode_scan(JPEG_DECODER *d, const u8 *p, u32 length) {
  if (d->component_count == 0 || length < 1) return false;
  u32 ns = p[0];
  // Only one scan carrying every component of the frame is decoded; the
  // components of a frame split over several scans would come out wrong.
  if (ns < 1 || ns > 3 || ns != d->component_count || length < 1 + 2 * ns + 3) return false;
  for (u32 i = 0; i < ns; ++i) {
    u32 td = p[2 + 2 * i] >> 4, ta = p[2 + 2 * i] & 15;
    if (td > 3 || ta > 3) return false;
    d->components[i].td = (u8)td;
    d->components[i].ta = (u8)ta;
  }

  u64 image = (u64)d->width * d->height * 3;
  if (d->pixels) ks_mem_free(d->pixels);  // a second scan replaces the first
  d->pixels = (u8 *)ks_mem_malloc((u32)image);
  d->pixels_width = d->width;
  d->pixels_height = d->height;
  u32 block_bytes = 3 * d->h_max * d->v_max * 64;
  u32 mcu_bytes = d->mcu_width * d->mcu_height * 4;
  u8 *blocks = (u8 *)ks_mem_malloc(block_bytes);
  u8 *mcu = (u8 *)ks_mem_malloc(mcu_bytes);
  if (!d->pixels || !blocks || !mcu) {
    if (d->pixels) ks_mem_free(d->pixels);
    d->pixels = nullptr;
    if (blocks) ks_mem_free(blocks);
    if (mcu) ks_mem_free(mcu);
    return false;
  }
  std::memset(mcu, 128, mcu_bytes);
  JPEG_MCU_MAP map;
  std::memset(&map, 0, sizeof map);
  jpeg_map_mcu(d, &map);

  d->bit_buffer = 0;
  d->bits_left = 0;
  d->marker_hit = 0;
  d->dc_pred[0] = d->dc_pred[1] = d->dc_pred[2] = 0;
  d->next_restart = 0xD0;

  u32 across = (d->width + d->mcu_width - 1) / d->mcu_width;
  u32 down = (d->height + d->mcu_height - 1) / d->mcu_height;
  u64 total = (u64)across * down, count = 0;
  bool ok = true;
  for (u32 my = 0; my < down && ok; ++my)
    for (u32 mx = 0; mx < across; ++mx) {
      if (!jpeg_decode_mcu(d, &map, blocks)) {
        ok = false;
        break;
      }
      if (map.direct) {
        jpeg_store_mcu_direct(d, &map, blocks, mx, my);
      } else {
        jpeg_upsample_mcu(d, &map, blocks, mcu);
        jpeg_store_mcu(d, mcu, mx, my);
      }
      count++;
      if (d->restart_interval && count != total && count % d->restart_interval == 0) {
        jpeg_restart(d);
        jpeg_step_over_restart(d);
      }
    }
  ks_mem_free(blocks);
  ks_mem_free(mcu);
  if (!ok) {
    ks_mem_free(d->pixels);
    d->pixels = nullptr;
    return false;
  }
  // The marker loop goes on at the marker that ends the entropy-coded data.
  if (!d->marker_hit) jpeg_find_marker(d);
  d->bit_buffer = 0;
  d->bits_left = 0;
  d->marker_hit = 0;
  return true;
}

// The marker loop; nonzero when a scan was decoded into `pixels`.
i32 jpeg_decode(JPEG_DECODER *d) {
  if (d->size < 2 || d->data[0] != 0xFF || d->data[1] != 0xD8) return 0;
  d->pos = 2;
  for (u32 t = 0; t < 8; ++t) jpeg_clear_tree(&d->trees[t]);
  while (d->pos + 2 <= d->size && !d->failed) {
    u8 code = d->data[d->pos + 1];
    d->pos += 2;
    if (code == 0xFF) {  // fill byte before a marker
      d->pos--;
      continue;
    }
    if (code == 0xD9) break;
    // Markers that stand alone, without a segment.
    if (code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) continue;
    const u8 *p;
    u32 length;
    if (!jpeg_segment(d, d->pos, &p, &length)) {
      // A length below 2 is refused; a segment running past the end ends the data.
      if (d->pos + 2 <= d->size && (((u32)d->data[d->pos] << 8) | d->data[d->pos + 1]) < 2) d->failed = 1;
      break;
    }
    u32 next = d->pos + 2 + length;
    bool ok = true;
    switch (code) {
      case 0xC0: ok = jpeg_read_sof0(d, p, length); break;
      case 0xC4: ok = jpeg_read_dht(d, p, length); break;
      case 0xDB: ok = jpeg_read_dqt(d, p, length); break;
      case 0xDD: ok = jpeg_read_dri(d, p, length); break;
      case 0xDA:
        d->pos = next;
        ok = jpeg_decode_scan(d, p, length);
        next = d->pos;
        break;
      default: break;
    }
    if (!ok) d->failed = 1;
    d->pos = next;
  }
  if (d->failed && d->pixels) {
    ks_mem_free(d->pixels);
    d->pixels = nullptr;
  }
  return d->pixels != nullptr;
}

}  // namespace

i32 ks_bit_load_jpeg(KS_BITMAP *bmp, const char *name, u32 options) {
  (void)options;  // a JPEG never has a palette
  if (!bmp) return 0;
  std::memset(bmp, 0, sizeof *bmp);
  if (!name) return 0;
  KS_FILE *file = ks_io_fopen(name, "rb");
  if (!file) return 0;
  long size = -1;
  if (ks_io_fseek(file, 0, SEEK_END) == 0) size = ks_io_ftell(file);
  if (ks_io_fseek(file, 0, SEEK_SET) != 0 || size <= 0 || size > 0x7FFFFFFFL) {
    ks_io_fclose(file);
    return 0;
  }
  u8 *data = (u8 *)ks_mem_malloc((u32)size);
  if (!data) {
    ks_io_fclose(file);
    return 0;
  }
  size_t got = ks_io_fread(data, 1, (size_t)size, file);
  ks_io_fclose(file);

  JPEG_DECODER *d = (JPEG_DECODER *)ks_mem_calloc(1, sizeof(JPEG_DECODER));
  if (!d) {
    ks_mem_free(data);
    return 0;
  }
  d->data = data;
  d->size = (u32)got;
  i32 ok = jpeg_decode(d);
  ks_mem_free(data);
  if (ok) {
    bmp->pixels = d->pixels;
    bmp->w = (i16)d->pixels_width;
    bmp->h = (i16)d->pixels_height;
    bmp->bpp = 24;
    bmp->palette = nullptr;
  }
  ks_mem_free(d);
  return ok ? 1 : 0;
}
