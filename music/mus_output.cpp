// Output conversion and bus units: the mixer's 32-bit stereo sums become the
// caller's sample format, one specialised converter per format chosen once per
// chunk, or silence when nothing was mixed into the bus in this chunk.
#include <cstring>

#include "mus_internal.h"

namespace {

// The value arrives as 64 bits and is narrowed only after it lies within lo..hi, so the cast
// cannot wrap.
inline i32 mus_clamp(i64 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : (i32)v); }

// One output sample as a signed value of the format's width.
template <bool B16>
inline i32 mus_mono(i32 l, i32 r) {
  // The shift by 9 halves the sum and drops the 8 bits mus_side also drops: l = r = 256000 gives
  // 512000 >> 9 = 1000, as one side would. Adding in 64 bits keeps two large sums from
  // overflowing.
  i32 m = mus_clamp(((i64)l + r) >> 9, -32768, 32767);
  // The 16-bit range shifts exactly onto -128..127, so 8-bit output needs no second clamp.
  return B16 ? m : (m >> 8);
}

template <bool B16>
inline i32 mus_side(i32 v) {
  // Clamping to 24 bits first makes the shift land on the 16-bit limits: 8388607 >> 8 = 32767.
  if (B16) return mus_clamp(v, -8388608, 8388607) >> 8;
  return mus_clamp(v >> 16, -128, 127);
}

// Writes one sample and returns the position after it, which the converters feed into the next
// call. Writing byte by byte fixes the byte order and puts no alignment demand on out.
template <bool B16, bool SIGNED, bool SWAP>
inline u8 *mus_put(u8 *out, i32 v) {
  if (B16) {
    // The unsigned form moves the midpoint: -32768 becomes 0, 0 becomes 0x8000 and 32767 becomes
    // 65535.
    u16 s = (u16)(SIGNED ? v : v + 32768);
    if (SWAP) {
      out[0] = (u8)(s >> 8);
      out[1] = (u8)s;
    } else {
      out[0] = (u8)s;
      out[1] = (u8)(s >> 8);
    }
    return out + 2;
  }
  out[0] = (u8)(SIGNED ? v : v + 128);
  return out + 1;
}

template <u32 INDEX>
void mus_conv_interleaved(u32 frames, const i32 *src, u8 *dest) {
  // The bits are compile-time constants, so each instantiation has its branches settled outside
  // the sample loop. They must match the layout mus_convert_index produces.
  constexpr bool b16 = INDEX & 1, stereo = INDEX & 2, sign = INDEX & 4, swap = INDEX & 8, rev = INDEX & 16;
  for (u32 i = 0; i < frames; i++, src += 2) {
    if (stereo) {
      i32 l = mus_side<b16>(src[0]), r = mus_side<b16>(src[1]);
      dest = mus_put<b16, sign, swap>(dest, rev ? r : l);
      dest = mus_put<b16, sign, swap>(dest, rev ? l : r);
    } else {
      dest = mus_put<b16, sign, swap>(dest, mus_mono<b16>(src[0], src[1]));
    }
  }
}

// Mono is written to both buffers, so each side receives one sample per frame whatever the stereo
// bit says.
template <u32 INDEX>
void mus_conv_split(u32 frames, const i32 *src, u8 *left, u8 *right) {
  constexpr bool b16 = INDEX & 1, stereo = INDEX & 2, sign = INDEX & 4, swap = INDEX & 8, rev = INDEX & 16;
  for (u32 i = 0; i < frames; i++, src += 2) {
    if (stereo) {
      i32 l = mus_side<b16>(src[0]), r = mus_side<b16>(src[1]);
      left = mus_put<b16, sign, swap>(left, rev ? r : l);
      right = mus_put<b16, sign, swap>(right, rev ? l : r);
    } else {
      i32 m = mus_mono<b16>(src[0], src[1]);
      left = mus_put<b16, sign, swap>(left, m);
      right = mus_put<b16, sign, swap>(right, m);
    }
  }
}

// The swap bit matters only for 16-bit and the reversed bit only for stereo,
// so those indexes share the converter without the bit.
constexpr u32 mus_canonical(u32 i) {
  // Index 24 loses both bits and becomes 0; index 26 is stereo, so it loses only the swap bit and
  // becomes 18.
  if (!(i & 1)) i &= ~8u;
  if (!(i & 2)) i &= ~16u;
  return i;
}

// An entry's position is its lookup index, so the list given to MusTables must run from 0 to 31 in
// order.
template <u32... I>
struct MusTables {
  static constexpr MUS_CONVERT_INTERLEAVED interleaved[32] = {&mus_conv_interleaved<mus_canonical(I)>...};
  static constexpr MUS_CONVERT_SPLIT split[32] = {&mus_conv_split<mus_canonical(I)>...};
};

using MusAll = MusTables<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                         23, 24, 25, 26, 27, 28, 29, 30, 31>;

void mus_unit_none(u32, u32, MUS_UNIT_RUNTIME *) {}

}  // namespace

const MUS_CONVERT_INTERLEAVED mus_convert_interleaved[32] = {
#define C(i) MusAll::interleaved[i]
    C(0),  C(1),  C(2),  C(3),  C(4),  C(5),  C(6),  C(7),  C(8),  C(9),  C(10),
    C(11), C(12), C(13), C(14), C(15), C(16), C(17), C(18), C(19), C(20), C(21),
    C(22), C(23), C(24), C(25), C(26), C(27), C(28), C(29), C(30), C(31)
#undef C
};

const MUS_CONVERT_SPLIT mus_convert_split[32] = {
#define C(i) MusAll::split[i]
    C(0),  C(1),  C(2),  C(3),  C(4),  C(5),  C(6),  C(7),  C(8),  C(9),  C(10),
    C(11), C(12), C(13), C(14), C(15), C(16), C(17), C(18), C(19), C(20), C(21),
    C(22), C(23), C(24), C(25), C(26), C(27), C(28), C(29), C(30), C(31)
#undef C
};

// Indexed by record type: type 1 converts a buffer to the output, types 0 and 2 do nothing here.
const MUS_UNIT_HANDLER mus_bus_unit_handlers[3] = {mus_unit_none, mus_unit_output, mus_unit_none};

// Keeps format bits 0-1 and moves bits 4-6 down to 2-4, so the result stays within the 32-entry
// tables. Format 0x53 gives 3 | 20 = 23.
u32 mus_convert_index(u8 format) { return (u32)((format & 3) | ((format >> 2) & 28)); }

void mus_fill_silence(u8 *dest, u32 bytes) {
  if (!dest) return;
  u8 format = mus_output_format;
  if (!(format & MUS_FORMAT_16BIT)) {
    // Unsigned 8-bit silence is 128, the byte mus_put writes for a zero sample.
    memset(dest, (format & MUS_FORMAT_SIGNED) ? 0 : 128, bytes);
  } else if (format & MUS_FORMAT_SIGNED) {
    // Whole samples only: an odd last byte is not part of one.
    memset(dest, 0, bytes & ~1u);
  } else {
    // Unsigned 16-bit silence is 0x8000, low byte first unless swapped.
    u8 lo = 0x00, hi = 0x80;
    if (format & MUS_FORMAT_SWAP) {
      lo = 0x80;
      hi = 0x00;
    }
    // Stops before an odd last byte: 5 bytes fill indexes 0 to 3.
    for (u32 i = 0; i + 1 < bytes; i += 2) {
      dest[i] = lo;
      dest[i + 1] = hi;
    }
  }
}

void mus_api_fill_silence(u8 *dest, u32 bytes) { mus_fill_silence(dest, bytes); }

// Bit 0 of the record's flags chooses between the output buffers and the bus mixes. A buffer
// number out of range returns with the destination untouched, without writing silence.
void mus_unit_output(u32 frames, u32, MUS_UNIT_RUNTIME *record) {
  const i32 *buffer;
  u8 sound;
  if (record->flags & 1) {
    if (record->buffer >= mus_out_buffer_count) return;
    buffer = mus_out_buffers[record->buffer];
    sound = mus_out_buffer_flags[record->buffer] & 1;
  } else {
    if (record->buffer >= mus_bus_mix_count) return;
    buffer = mus_bus_mix_buffers[record->buffer];
    sound = mus_bus_mix_flags[record->buffer] & 1;
  }
  u32 index = mus_convert_index(mus_output_format);
  u32 sample_bytes = (mus_output_format & MUS_FORMAT_16BIT) ? 2 : 1;
  // A right destination selects split output. Each buffer holds one channel, so its silence is
  // frames * sample_bytes with no stereo factor.
  if (mus_render_dest_right) {
    if (sound)
      mus_convert_split[index](frames, buffer, mus_render_dest, mus_render_dest_right);
    else {
      mus_fill_silence(mus_render_dest, frames * sample_bytes);
      mus_fill_silence(mus_render_dest_right, frames * sample_bytes);
    }
    return;
  }
  // Interleaved silence has to cover both channels: 100 frames of 16-bit stereo take 400 bytes.
  if (sound)
    mus_convert_interleaved[index](frames, buffer, mus_render_dest);
  else
    mus_fill_silence(mus_render_dest, frames * sample_bytes * ((mus_output_format & MUS_FORMAT_STEREO) ? 2 : 1));
}

void mus_bus_units_run(u32 frames) {
  for (u32 u = 0; u < mus_unit_count; u++) {
    // Empty records and types beyond the handler table are skipped, which keeps the table lookup
    // in range.
    MUS_UNIT_RUNTIME *record = mus_unit_records[u];
    if (record && record->type < 3) mus_bus_unit_handlers[record->type](frames, u, record);
  }
}
