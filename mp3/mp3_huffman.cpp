// Huffman decoding of one granule's quantised spectrum: the big-values pairs
// (with linbits) and the count-1 quadruples.
#include <cstring>

#include "mp3_internal.h"

i32 mp3_quant[2][578];
u32 mp3_line_count[2];
u32 mp3_damaged;

// Looks a code up from a window of at least 19 bits (`bits` MSB-first in the
// top of the word). Returns the entry's value and sets *length; *length is 0
// when no code matches.
static inline u32 mp3_huff_lookup_code(const MP3_HUFF_TABLE *table, u32 window, u32 *length) {
  u32 width = table->first_bits;
  u32 e = mp3_huff_lookup[table->start + (window >> (32 - width))];
  u32 used = 0;
  while (e & 0x80000000u) {
    used += width;
    window <<= width;
    width = (e >> 24) & 31;
    e = mp3_huff_lookup[(e & 0xFFFFFu) + (window >> (32 - width))];
  }
  u32 own = (e >> 8) & 0xFF;
  *length = own ? used + own : 0;
  return e & 0xFF;
}

u32 mp3_huffman_pair(u32 table, MP3_STREAM *stream, i32 *x, i32 *y) {
  if (table > 33 || mp3_huff_tables[table].first_bits == 0) {
    *x = *y = 0;
    return 0;
  }
  u32 length;
  u32 value = mp3_huff_lookup_code(&mp3_huff_tables[table], mp3_bits_peek(stream, 19) << 13, &length);
  if (length == 0) {
    mp3_damaged = 1;
    *x = *y = 0;
    return 0;
  }
  mp3_bits_skip(stream, length);
  *x = (i32)(value >> 4);
  *y = (i32)(value & 15);
  return length;
}

u32 mp3_huffman_quad_signs(i32 out[4], MP3_STREAM *stream, u32 value) {
  u32 signs = 0;
  for (u32 i = 0; i < 4; i++) {
    if (value & (8u >> i)) {
      out[i] = mp3_reservoir_bits(stream, 1) ? -1 : 1;
      signs++;
    } else {
      out[i] = 0;
    }
  }
  return signs;
}

namespace {

// A straight copy of the granule's bits out of the ring, read through a 64-bit
// cache: the hot loop then needs neither the ring's wrap nor a call per code.
struct Mp3BitCache {
  const u8 *next;
  const u8 *end;  // bytes from here on read as zeros
  u64 cache;
  i32 avail;
};

inline void mp3_cache_fill(Mp3BitCache &c) {
  while (c.avail <= 56) {
    u64 byte = c.next < c.end ? *c.next : 0;
    c.next++;
    c.cache |= byte << (56 - c.avail);
    c.avail += 8;
  }
}
inline u32 mp3_cache_peek32(const Mp3BitCache &c) { return (u32)(c.cache >> 32); }
inline void mp3_cache_skip(Mp3BitCache &c, u32 n) {
  c.cache <<= n;
  c.avail -= (i32)n;
}
inline u32 mp3_cache_take(Mp3BitCache &c, u32 n) {
  u32 v = (u32)(c.cache >> (64 - n));
  mp3_cache_skip(c, n);
  return v;
}

}  // namespace

u32 mp3_huffman_granule(MP3_STREAM *stream, MP3_SIDE_INFO *side, u32 gr, u32 ch, u32 part2) {
  i32 *q = mp3_quant[ch];
  i64 budget = (i64)side->part2_3_length[gr][ch] - (i64)part2;
  u32 start_pos = stream->reservoir_bit_pos;

  // Copy what the budget covers plus slack for codes that run past it (a
  // damaged granule); anything further reads as zeros.
  static u8 linear[4096 + 64];
  u32 want = (u32)((budget > 0 ? budget : 0) / 8) + 2 + 64;
  if (want > 4096 + 64) want = 4096 + 64;
  u32 first = start_pos / 8;
  u32 part = 4096 - first < want ? 4096 - first : want;
  memcpy(linear, stream->reservoir + first, part);
  if (part < want) memcpy(linear + part, stream->reservoir, want - part);
  Mp3BitCache c = {linear, linear + want, 0, 0};
  mp3_cache_fill(c);
  mp3_cache_skip(c, start_pos & 7);
  const u8 *base = linear;
  const i64 bit0 = start_pos & 7;
  auto consumed = [&]() -> i64 { return (i64)(c.next - base) * 8 - c.avail - bit0; };

  u32 big = side->big_values[gr][ch];
  if (big > 288) big = 288;  // more pairs than lines: a damaged frame
  u32 limit = 2 * big;
  u32 r1, r2;
  if (side->window_switching[gr][ch]) {
    if (side->block_type[gr][ch] == 2 && !side->mixed_block[gr][ch])
      r1 = 3 * (u32)(mp3_band_short[2] + 1);
    else
      r1 = (u32)mp3_band_long[7] + 1;
    r2 = 576;
  } else {
    u32 i1 = side->region0_count[gr][ch];
    u32 i2 = i1 + side->region1_count[gr][ch] + 1;
    if (i1 > 21) i1 = 21;
    if (i2 > 21) i2 = 21;
    r1 = (u32)mp3_band_long[i1] + 1;
    r2 = (u32)mp3_band_long[i2] + 1;
  }
  if (r1 > limit) r1 = r2 = limit;
  if (r2 > limit) r2 = limit;
  const u32 ends[3] = {r1, r2, limit};

  u32 line = 0;
  for (u32 r = 0; r < 3; r++) {
    u32 number = side->table_select[gr][ch][r];
    const MP3_HUFF_TABLE *table = &mp3_huff_tables[number];
    u32 end = ends[r];
    if (table->first_bits == 0) {
      for (; line < end; line += 2) q[line] = q[line + 1] = 0;
      continue;
    }
    u32 linbits = table->linbits;
    for (; line < end; line += 2) {
      mp3_cache_fill(c);
      u32 length;
      u32 value = mp3_huff_lookup_code(table, mp3_cache_peek32(c), &length);
      if (length == 0) {
        mp3_damaged = 1;
        return 1;
      }
      mp3_cache_skip(c, length);
      i32 x = (i32)(value >> 4), y = (i32)(value & 15);
      if (linbits) {
        if (x == 15) x += (i32)mp3_cache_take(c, linbits);
        if (x && mp3_cache_take(c, 1)) x = -x;
        if (y == 15) {
          mp3_cache_fill(c);
          y += (i32)mp3_cache_take(c, linbits);
        }
        if (y && mp3_cache_take(c, 1)) y = -y;
      } else {
        if (x && mp3_cache_take(c, 1)) x = -x;
        if (y && mp3_cache_take(c, 1)) y = -y;
      }
      q[line] = x;
      q[line + 1] = y;
    }
  }

  const MP3_HUFF_TABLE *quad = &mp3_huff_tables[32 + side->count1table_select[gr][ch]];
  while (line < 576 && consumed() < budget) {
    mp3_cache_fill(c);
    u32 length;
    u32 value = mp3_huff_lookup_code(quad, mp3_cache_peek32(c), &length);
    if (length == 0) {
      mp3_damaged = 1;
      return 1;
    }
    mp3_cache_skip(c, length);
    for (u32 i = 0; i < 4; i++) {
      i32 v = 0;
      if (value & (8u >> i)) v = mp3_cache_take(c, 1) ? -1 : 1;
      q[line + i] = v;
    }
    line += 4;
  }
  mp3_line_count[ch] = line < 576 ? line : 576;
  for (u32 i = mp3_line_count[ch]; i < 578; i++) q[i] = 0;

  // The next granule starts where its data begins, whatever this one took:
  // forward over stuffing bits, back over an overrun.
  i64 next = ((i64)start_pos + budget) % 32768;
  if (next < 0) next += 32768;
  stream->reservoir_bit_pos = (u32)next;
  return 1;
}
