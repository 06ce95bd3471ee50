// Voice mixing: every voice of a chunk becomes 32-bit stereo sums in its bus's
// output buffer. Gains come from the volumes, pans and mixer settings; a gain
// change ramps over about 1/735 s; released voices fade from their last output
// value; the resamplers are specialised per interpolation and store/add, so
// the per-frame loops carry no test of either.
#include <cstring>

#include "mus_internal.h"
#include "mus_play.h"

MUS_MIX_VOICE mus_mix_voices[MUS_MIX_VOICES];
u32 mus_mix_frames = 0;
u8 mus_dest_has_sound = 0;

namespace {

// Module state of the voice being mixed.
u32 mus_chunk_left = 0, mus_chunk_right = 0;  // target gains of the chunk
u32 mus_chunk_step = 0;                       // 16.16 samples per frame

// Output kinds of the effect slots by opcode: 2 adds to the period, 3
// multiplies the frequency (16.16), 4 adds to the volume.
u8 mus_fx_output_kind(u32 opcode) {
  switch (opcode & 127) {
  case 39: case 42: return 3;   // G, J
  case 40: case 53: return 2;   // H, U
  case 50: return 4;            // R
  default: return 0;
  }
}

inline i32 mus_clamp128(i32 v) { return v < 0 ? 0 : (v > 128 ? 128 : v); }

MUS_VOICE_FX *mus_voice_slots(u32 voice) {
  return mus_voice_fx ? mus_voice_fx + (u64)voice * mus_voice_fx_slots_laid : nullptr;
}

// Left and right gains from a total and a pan, with the balance.
void mus_pan_split(u32 total, i32 pan, u32 *left, u32 *right) {
  i64 r;
  if (mus_song_info && (mus_song_info->flags[2] & MUS_F2_STEREO)) {
    i64 s = (i64)(pan - 64) * mus_stereo_separation * mus_pan_scale;
    r = ((i64)total * (s + 0x200000)) >> 22;
  } else {
    r = ((i64)total * 0x200000) >> 22;
  }
  if (r < 0) r = 0;
  if (r > (i64)total) r = total;
  u64 l = total - (u64)r;
  u64 rr = (u64)r;
  if (mus_balance != 128) {
    rr = (u64)mus_balance * rr >> 7;
    l = (u64)(256 - mus_balance) * l >> 7;
  }
  *left = (u32)l;
  *right = (u32)rr;
}

// ---- Resamplers ----------------------------------------------------------------------
// State of one block: the sample data, its position, the fraction, and the
// history. Positions are offsets into the voice's sample data.
struct MusBlock {
  const i8 *data;
  u32 pos;
  u32 frac;           // 0..65535
  u32 step_int;
  u32 step_frac;
  i32 prev, prev2, cur;
  i32 out_left, out_right;
};

template <bool ADD>
inline void mus_write(i32 *dest, i32 l, i32 r) {
  if (ADD) {
    dest[0] += l;
    dest[1] += r;
  } else {
    dest[0] = l;
    dest[1] = r;
  }
}

// The block resamplers run on one 48.16 fixed-point position, so the
// per-frame work is a load or two, a few multiplies and the add; the history
// only matters until the position has moved past it.

// Nearest sample, step below 1.
template <bool ADD>
void mus_block_none(MusBlock &b, i32 *dest, u32 frames, i32 gl, i32 gr) {
  const i8 *data = b.data;
  u64 fixed = ((u64)b.pos << 16) | b.frac;
  const u32 step = b.step_frac;
  i32 s = b.cur;
  u32 i = 0;
  // A sample holds for the frames until the position moves on.
  while (i < frames) {
    s = data[fixed >> 16];
    const i32 l = s * gl, r = s * gr;
    u32 t = (u32)(fixed & 0xFFFF);
    do {
      mus_write<ADD>(dest, l, r);
      dest += 2;
      i++;
      t += step;
    } while (t < 65536 && i < frames);
    fixed = (fixed & ~(u64)0xFFFF) + t;
  }
  b.pos = (u32)(fixed >> 16);
  b.frac = (u32)(fixed & 0xFFFF);
  b.cur = s;
  b.out_left = s * gl;
  b.out_right = s * gr;
}

// Whole-sample step: the integer part moves every frame.
template <bool ADD>
void mus_block_whole(MusBlock &b, i32 *dest, u32 frames, i32 gl, i32 gr) {
  const i8 *data = b.data;
  u64 fixed = ((u64)b.pos << 16) | b.frac;
  const u64 step = ((u64)b.step_int << 16) | b.step_frac;
  i32 s = b.cur;
  for (u32 i = 0; i < frames; i++, dest += 2) {
    s = data[fixed >> 16];
    mus_write<ADD>(dest, s * gl, s * gr);
    fixed += step;
  }
  b.pos = (u32)(fixed >> 16);
  b.frac = (u32)(fixed & 0xFFFF);
  b.cur = s;
  b.out_left = s * gl;
  b.out_right = s * gr;
}

// Linear: between the previous sample and the current one. Until the first
// move the previous sample is the history's; after it, the one before the
// position in the data.
template <bool ADD>
void mus_block_linear(MusBlock &b, i32 *dest, u32 frames, i32 gl, i32 gr) {
  const i8 *data = b.data;
  const u32 first = b.pos;
  u64 fixed = ((u64)b.pos << 16) | b.frac;
  const u64 step = b.step_frac;
  i64 value = 0;
  i32 c = b.cur;
  u32 i = 0;
  for (; i < frames && (u32)(fixed >> 16) == first; i++, dest += 2) {
    c = data[first];
    value = ((i64)b.prev << 16) + (i64)(c - b.prev) * (i64)(fixed & 0xFFFF);
    mus_write<ADD>(dest, (i32)((value * gl) >> 16), (i32)((value * gr) >> 16));
    fixed += step;
  }
  // Between two moves the value grows by (c - p) x step per frame, and so do
  // its products with the gains: they are carried along exactly.
  while (i < frames) {
    const i8 *at = data + (fixed >> 16);
    i32 p = at[-1];
    c = at[0];
    i64 d = c - p;
    u32 t = (u32)(fixed & 0xFFFF);
    value = ((i64)p << 16) + d * t;
    i64 vl = value * gl, vr = value * gr;
    const i64 dl = d * (i64)step * gl, dr = d * (i64)step * gr;
    do {
      mus_write<ADD>(dest, (i32)(vl >> 16), (i32)(vr >> 16));
      vl += dl;
      vr += dr;
      dest += 2;
      i++;
      t += (u32)step;
    } while (t < 65536 && i < frames);
    fixed = (fixed & ~(u64)0xFFFF) + t;
  }
  if (frames) {
    // The value of the last frame written, for the fade of a released voice.
    u64 last = fixed - step;
    const i8 *at = data + (last >> 16);
    i32 p = (u32)(last >> 16) == first ? b.prev : at[-1];
    value = ((i64)p << 16) + (i64)(at[0] - p) * (i64)(last & 0xFFFF);
  }
  u32 pos = (u32)(fixed >> 16);
  if (pos != first) b.prev = data[pos - 1];
  b.pos = pos;
  b.frac = (u32)(fixed & 0xFFFF);
  b.cur = c;
  if (frames) {
    b.out_left = (i32)((value * gl) >> 16);
    b.out_right = (i32)((value * gr) >> 16);
  }
}

// Quadratic over the sample before the previous, the previous and the current;
// the history stands in for the samples before the block's first position.
template <bool ADD>
void mus_block_quadratic(MusBlock &b, i32 *dest, u32 frames, i32 gl, i32 gr) {
  const i8 *data = b.data;
  const u32 first = b.pos;
  u64 fixed = ((u64)b.pos << 16) | b.frac;
  const u64 step = b.step_frac;
  i64 value = 0;
  i32 c = b.cur;
  i32 p1 = b.prev, p2 = b.prev2;
  u32 i = 0;
  for (; i < frames && (u32)(fixed >> 16) - first < 2; i++, dest += 2) {
    u32 pos = (u32)(fixed >> 16);
    c = data[pos];
    if (pos != first) {
      p1 = data[first];
      p2 = b.prev;
    }
    i64 t = (i64)(fixed & 0xFFFF);
    value = (((i64)(p2 - 2 * p1 + c) * t * t) >> 17) + (i64)(p1 - p2) * t + ((i64)p1 << 16);
    mus_write<ADD>(dest, (i32)((value * gl) >> 16), (i32)((value * gr) >> 16));
    fixed += step;
  }
  for (; i < frames; i++, dest += 2) {
    const i8 *at = data + (fixed >> 16);
    p2 = at[-2];
    p1 = at[-1];
    c = at[0];
    i64 t = (i64)(fixed & 0xFFFF);
    value = (((i64)(p2 - 2 * p1 + c) * t * t) >> 17) + (i64)(p1 - p2) * t + ((i64)p1 << 16);
    mus_write<ADD>(dest, (i32)((value * gl) >> 16), (i32)((value * gr) >> 16));
    fixed += step;
  }
  u32 pos = (u32)(fixed >> 16);
  if (pos - first >= 2) {
    b.prev = data[pos - 1];
    b.prev2 = data[pos - 2];
  } else if (pos - first == 1) {
    b.prev2 = b.prev;
    b.prev = data[first];
  }
  b.pos = pos;
  b.frac = (u32)(fixed & 0xFFFF);
  b.cur = c;
  if (frames) {
    b.out_left = (i32)((value * gl) >> 16);
    b.out_right = (i32)((value * gr) >> 16);
  }
}

// Formats other than 8-bit signed mono do not sound and do not move.
void mus_block_silent(MusBlock &, i32 *, u32, i32, i32) {}

typedef void (*MusBlockMixer)(MusBlock &, i32 *, u32, i32, i32);

const MusBlockMixer mus_mix_block_set_table[16] = {
    mus_block_none<false>,      mus_block_silent, mus_block_silent, mus_block_silent,
    mus_block_linear<false>,    mus_block_silent, mus_block_silent, mus_block_silent,
    mus_block_quadratic<false>, mus_block_silent, mus_block_silent, mus_block_silent,
    mus_block_whole<false>,     mus_block_silent, mus_block_silent, mus_block_silent};
const MusBlockMixer mus_mix_block_add_table[16] = {
    mus_block_none<true>,      mus_block_silent, mus_block_silent, mus_block_silent,
    mus_block_linear<true>,    mus_block_silent, mus_block_silent, mus_block_silent,
    mus_block_quadratic<true>, mus_block_silent, mus_block_silent, mus_block_silent,
    mus_block_whole<true>,     mus_block_silent, mus_block_silent, mus_block_silent};

// The value of one frame (before the gain) for a kind, from the history.
inline i64 mus_frame_value(u32 kind, const MusBlock &b, i32 c) {
  switch (kind) {
  case 4: return ((i64)b.prev << 16) - (i64)(b.prev - c) * b.frac;
  case 8: {
    i64 t = b.frac;
    return (((i64)(b.prev2 - 2 * b.prev + c) * t * t) >> 17) + (i64)(b.prev - b.prev2) * t + ((i64)b.prev << 16);
  }
  default: return (i64)c << 16;
  }
}

u32 mus_kind_for(const MUS_VOICE &v, u32 step) {
  u32 interp = (step >> 16) ? 12 : (mus_output_format & MUS_FORMAT_INTERP_MASK);
  return (u32)(v.flags & 3) | interp;
}

// Loads the block state of a voice, re-priming the history on a change of kind.
void mus_block_load(u32 voice, u32 kind, MusBlock &b) {
  MUS_VOICE &v = mus_voices[voice];
  MUS_MIX_VOICE &m = mus_mix_voices[voice];
  b.data = v.sample;
  b.pos = v.position;
  b.frac = v.fraction;
  b.step_int = mus_chunk_step >> 16;
  b.step_frac = mus_chunk_step & 0xFFFF;
  b.prev = m.previous[0];
  b.prev2 = m.before_previous[0];
  b.cur = m.current[0];
  b.out_left = m.last_left;
  b.out_right = m.last_right;
  if (m.kind != kind) {
    if ((kind & 3) == 0 && v.position < v.end && v.sample) {
      i32 s = v.sample[v.position];
      b.prev = s;
      b.prev2 = s;
      b.cur = s;
    }
    m.kind = (u8)kind;
  }
}

void mus_block_store(u32 voice, const MusBlock &b) {
  MUS_VOICE &v = mus_voices[voice];
  MUS_MIX_VOICE &m = mus_mix_voices[voice];
  v.position = b.pos;
  v.fraction = (u16)b.frac;
  m.previous[0] = b.prev;
  m.before_previous[0] = b.prev2;
  m.current[0] = b.cur;
  m.last_left = b.out_left;
  m.last_right = b.out_right;
}

// A looping voice at or past its end moves back into the loop.
void mus_loop_wrap(MUS_VOICE &v) {
  if (v.loop_length == 0 || v.end < v.loop_length) return;
  u32 start = v.end - v.loop_length;
  if (v.position >= v.end) v.position = start + (v.position - start) % v.loop_length;
}

bool mus_voice_loops(const MUS_VOICE &v) { return (v.flags & MUS_VOICE_LOOP) && v.loop_length; }

void mus_clear_rest(i32 *dest, u32 frames) {
  if (!(mus_dest_has_sound & 1)) memset(dest, 0, (size_t)frames * 8);
}

// Advances a voice by a step without output.
void mus_advance_by(u32 voice, u32 frames, u32 step) {
  MUS_VOICE &v = mus_voices[voice];
  u64 total = (u64)v.fraction + (u64)step * frames;
  u64 pos = (u64)v.position + (total >> 16);
  v.fraction = (u16)total;
  if (pos >= v.end) {
    if (!mus_voice_loops(v)) {
      v.position = v.end;
      mus_voice_stop(voice);
      return;
    }
    u32 start = v.end - v.loop_length;
    pos = start + (pos - start) % v.loop_length;
  }
  v.position = (u32)pos;
}

// The constant-gain path; returns the frames still to mix.
u32 mus_mix_voice_block(u32 voice, i32 *dest, u32 frames) {
  MUS_VOICE &v = mus_voices[voice];
  MUS_MIX_VOICE &m = mus_mix_voices[voice];
  if (mus_chunk_left == 0 && mus_chunk_right == 0) {
    mus_advance_by(voice, frames, mus_chunk_step);
    m.current[0] = m.previous[0] = m.before_previous[0] = 0;
    m.last_left = m.last_right = 0;
    mus_clear_rest(dest, frames);
    return 0;
  }
  u32 step = mus_chunk_step;
  if (v.position >= v.end) {
    if (mus_voice_loops(v))
      mus_loop_wrap(v);
    else
      mus_voice_release(voice);
    return frames;
  }
  u64 to_end = ((((u64)(v.end - v.position)) << 16) + step - 1 - v.fraction) / step;
  u32 n = to_end < frames ? (u32)to_end : frames;
  u32 kind = mus_kind_for(v, step);
  MusBlock b;
  mus_block_load(voice, kind, b);
  if (mus_dest_has_sound & 1)
    mus_mix_block_add_table[kind](b, dest, n, (i32)m.gain_left, (i32)m.gain_right);
  else
    mus_mix_block_set_table[kind](b, dest, n, (i32)m.gain_left, (i32)m.gain_right);
  if (kind & 3) {
    // A format that does not sound stays where it is and writes nothing.
    mus_clear_rest(dest, frames);
    return 0;
  }
  mus_block_store(voice, b);
  if (n == frames) return 0;
  if (!mus_voice_loops(v)) {
    // The rest of the chunk goes to the fade from the last output value, so
    // the end of a sample does not click.
    mus_voice_release(voice);
    return frames - n;
  }
  mus_loop_wrap(v);
  return frames - n;
}

// The ramping path, frame by frame, until both gains reach their targets.
u32 mus_mix_voice_ramped(u32 voice, i32 *dest, u32 frames) {
  MUS_VOICE &v = mus_voices[voice];
  MUS_MIX_VOICE &m = mus_mix_voices[voice];
  u32 step = mus_chunk_step;
  u32 kind = mus_kind_for(v, step);
  MusBlock b;
  mus_block_load(voice, kind, b);
  bool add = mus_dest_has_sound & 1;
  bool sounds = (kind & 3) == 0 && v.sample;
  u32 done = 0;
  while (done < frames) {
    if (sounds) {
      if (b.pos >= v.end) {
        v.position = b.pos;
        if (!mus_voice_loops(v)) {
          mus_block_store(voice, b);
          mus_voice_release(voice);
          return frames - done;
        }
        mus_loop_wrap(v);
        b.pos = v.position;
      }
      i32 c = b.data[b.pos];
      i64 value = mus_frame_value(kind, b, c);
      i32 ol = (i32)((value * (i64)m.gain_left) >> 16);
      i32 orr = (i32)((value * (i64)m.gain_right) >> 16);
      if (add) {
        dest[0] += ol;
        dest[1] += orr;
      } else {
        dest[0] = ol;
        dest[1] = orr;
      }
      b.cur = c;
      b.out_left = ol;
      b.out_right = orr;
      u32 frac = b.frac + b.step_frac;
      u32 moved = b.step_int + (frac >> 16);
      b.frac = frac & 0xFFFF;
      if (moved) {
        if (kind == 4) {
          b.prev = c;
        } else if (kind == 8) {
          b.prev2 = b.prev;
          b.prev = c;
        }
        b.pos += moved;
      }
    } else if (!add) {
      dest[0] = dest[1] = 0;
    }
    dest += 2;
    done++;
    // Gains move toward their targets; one that reaches or passes it stops there.
    i64 gl = (i64)m.gain_left + m.ramp_left;
    i64 gr = (i64)m.gain_right + m.ramp_right;
    if (m.ramp_left && ((m.ramp_left > 0) ? gl >= m.target_left : gl <= (i64)m.target_left)) {
      gl = m.target_left;
      m.ramp_left = 0;
    }
    if (m.ramp_right && ((m.ramp_right > 0) ? gr >= m.target_right : gr <= (i64)m.target_right)) {
      gr = m.target_right;
      m.ramp_right = 0;
    }
    m.gain_left = (u32)gl;
    m.gain_right = (u32)gr;
    if (m.ramp_left == 0 && m.ramp_right == 0) break;
  }
  if (sounds) {
    // A position that ended exactly on the end wraps now, ready for the block path.
    v.position = b.pos;
    if (b.pos >= v.end && mus_voice_loops(v)) {
      mus_loop_wrap(v);
      b.pos = v.position;
    }
    mus_block_store(voice, b);
  }
  return frames - done;
}

// The fade of a released voice from its last output values.
void mus_fade_out(u32 voice, i32 *dest, u32 frames) {
  MUS_MIX_VOICE &m = mus_mix_voices[voice];
  m.current[0] = m.previous[0] = m.before_previous[0] = 0;
  i32 l = m.last_left, r = m.last_right;
  bool add = mus_dest_has_sound & 1;
  u32 i = 0;
  for (; i < frames; i++, dest += 2) {
    if (add) {
      dest[0] += l;
      dest[1] += r;
    } else {
      dest[0] = l;
      dest[1] = r;
    }
    l = (l > 100000) ? l - 100000 : (l < -100000 ? l + 100000 : 0);
    r = (r > 100000) ? r - 100000 : (r < -100000 ? r + 100000 : 0);
    if (l == 0 && r == 0) {
      i++;
      dest += 2;
      break;
    }
  }
  m.last_left = l;
  m.last_right = r;
  if (l == 0 && r == 0) {
    if (!add && i < frames) memset(dest, 0, (size_t)(frames - i) * 8);
    mus_voice_stop(voice);
  }
  mus_dest_has_sound |= 1;
}

}  // namespace

i32 mus_ramp_divisor(i32 delta) {
  i32 n = (i32)(mus_output_rate / 735);
  if (n < 1) n = 1;
  i32 q = delta / n;
  if (q == 0) q = (delta % n) > 0 ? 1 : -1;
  return q;
}

void mus_voice_apply_modulation(u32 voice) {
  MUS_VOICE &v = mus_voices[voice];
  mus_chunk_step = v.step;
  if (v.flags & MUS_VOICE_RELEASED) return;
  MUS_MIX_VOICE &m = mus_mix_voices[voice];
  bool raw = v.flags & MUS_VOICE_RAW;
  const MUS_CHANNEL *ch = (!raw && mus_channels && v.channel < mus_channel_count) ? &mus_channels[v.channel] : nullptr;
  if (ch && !(ch->tremor & MUS_TREMOR_SOUNDING)) {
    mus_chunk_left = mus_chunk_right = 0;
    return;
  }
  i32 vol = v.mixed_volume, pan = v.pan;
  bool recompute = false;
  if (ch && (ch->tremolo_output || ch->panbrello_output)) {
    vol = mus_clamp128(vol + ch->tremolo_output);
    pan = mus_clamp128(pan + ch->panbrello_output);
    recompute = true;
  }
  u32 f = v.frequency;
  MUS_VOICE_FX *slots = raw ? nullptr : mus_voice_slots(voice);
  for (u32 s = 0; slots && s < mus_voice_fx_slots_laid; s++) {
    const MUS_VOICE_FX &slot = slots[s];
    if (!slot.opcode) continue;
    switch (mus_fx_output_kind(slot.opcode)) {
    case 2: {
      if (f == 0) break;
      i32 period = mus_period_clamp((i32)(0xDA760000u / f) + (i32)slot.output);
      if (period <= 0) {
        mus_voice_release(voice);
        return;
      }
      f = (u32)(0xDA760000u / (u32)period);
      break;
    }
    case 3: f = (u32)(((u64)slot.output * f) >> 16); break;
    case 4:
      vol = mus_clamp128(vol + (i32)slot.output);
      recompute = true;
      break;
    default: break;
    }
  }
  // A voice without a frequency (a C4 speed of 0) has no pitch to limit: it is
  // released before the lower limit could lift it into an audible one.
  if (f == 0) {
    mus_voice_release(voice);
    return;
  }
  if (recompute) {
    u32 total = (u32)(((u64)m.gain_base * (u32)vol) >> 7);
    mus_pan_split(total, pan, &mus_chunk_left, &mus_chunk_right);
  }
  if (!raw && mus_song_info) {
    if (f < mus_song_info->freq_lower) f = mus_song_info->freq_lower;
    if (f > mus_song_info->freq_upper) f = mus_song_info->freq_upper;
  }
  if (f < 256) {
    mus_voice_release(voice);
    return;
  }
  if (f != v.frequency) mus_chunk_step = (u32)(((u64)f << 8) / mus_output_rate);
}

void mus_mix_voice(u32 voice, i32 *dest, u32 frames) {
  MUS_VOICE &v = mus_voices[voice];
  MUS_MIX_VOICE &m = mus_mix_voices[voice];
  if (!(v.flags & MUS_VOICE_RELEASED)) mus_voice_apply_modulation(voice);
  if (!v.sample || mus_chunk_step == 0) mus_voice_release(voice);
  while (frames) {
    if (v.flags & MUS_VOICE_RELEASED) {
      if (m.current[0] != 0 || m.last_left != 0 || m.last_right != 0) {
        mus_fade_out(voice, dest, frames);
        return;
      }
      mus_voice_stop(voice);
      if (!(mus_dest_has_sound & 1)) {
        memset(dest, 0, (size_t)frames * 8);
        mus_dest_has_sound |= 1;
      }
      return;
    }
    if (mus_chunk_left != m.target_left || mus_chunk_right != m.target_right) {
      m.target_left = mus_chunk_left;
      m.target_right = mus_chunk_right;
      m.ramp_left = m.ramp_right = 0;
    }
    if (m.gain_left == MUS_GAIN_NEW) {
      m.gain_left = m.target_left;
      m.gain_right = m.target_right;
      m.ramp_left = m.ramp_right = 0;
    }
    u32 left;
    if (m.gain_left == m.target_left && m.gain_right == m.target_right) {
      left = mus_mix_voice_block(voice, dest, frames);
    } else {
      if (m.ramp_left == 0 && m.ramp_right == 0) {
        if (m.gain_left != m.target_left) m.ramp_left = mus_ramp_divisor((i32)(m.target_left - m.gain_left));
        if (m.gain_right != m.target_right)
          m.ramp_right = mus_ramp_divisor((i32)(m.target_right - m.gain_right));
      }
      left = mus_mix_voice_ramped(voice, dest, frames);
    }
    dest += 2 * (u64)(frames - left);
    // What was written so far holds sound for the frames it covered; a
    // destination that was empty keeps being stored into beyond them.
    frames = left;
  }
  mus_dest_has_sound |= 1;
}

void mus_voice_advance(u32 voice, u32 frames) {
  MUS_VOICE &v = mus_voices[voice];
  if (v.flags & MUS_VOICE_RELEASED) {
    mus_voice_stop(voice);
    return;
  }
  mus_voice_apply_modulation(voice);
  if (v.flags & MUS_VOICE_RELEASED) {
    mus_voice_stop(voice);
    return;
  }
  mus_advance_by(voice, frames, mus_chunk_step);
}

void mus_advance_voices(u32 frames) {
  for (u32 v = 0; mus_voices && v < mus_voice_count; v++)
    if (mus_voices[v].flags < MUS_VOICE_FREE) mus_voice_advance(v, frames);
}

void mus_mix_clear(i32 *dest) { memset(dest, 0, (size_t)mus_mix_frames * 8); }

void mus_bus_add(i32 *dest, u32 frames, u32 level, u32 has_sound) {
  const i32 *src = mus_scratch_buffer;
  u32 n = 2 * frames;
  if (level == 128) {
    if (has_sound)
      for (u32 i = 0; i < n; i++) dest[i] += src[i];
    else
      memcpy(dest, src, (size_t)n * 4);
    return;
  }
  for (u32 i = 0; i < n; i++) {
    i32 value = (i32)(((i64)src[i] * level) >> 7);
    dest[i] = has_sound ? dest[i] + value : value;
  }
}

void mus_mix_reset(void) {
  memset(mus_mix_voices, 0, sizeof(mus_mix_voices));
  for (u32 v = 0; v < MUS_MIX_VOICES; v++) mus_mix_voices[v].kind = 255;
}

void mus_mix_history_clear(void) {
  for (u32 v = 0; v < MUS_MIX_VOICES; v++) {
    mus_mix_voices[v].previous[0] = mus_mix_voices[v].previous[1] = 0;
    mus_mix_voices[v].before_previous[0] = mus_mix_voices[v].before_previous[1] = 0;
  }
}

// Mixes one voice into a buffer whose sound flag is given, and updates it.
static void mus_mix_into(u32 voice, i32 *buffer, u8 *flag, u32 frames) {
  mus_dest_has_sound = *flag & 1;
  mus_mix_voice(voice, buffer, frames);
  *flag = (u8)(*flag | (mus_dest_has_sound & 1));
}

void mus_mix_chunk(u32 frames) {
  mus_mix_frames = frames;
  for (u32 i = 0; i < mus_out_buffer_count; i++) mus_out_buffer_flags[i] = 0;
  for (u32 i = 0; i < mus_bus_mix_count; i++) mus_bus_mix_flags[i] = 0;
  bool playing = mus_play_state & MUS_PLAY_PLAYING;
  for (u32 voice = 0; mus_voices && voice < mus_voice_count; voice++) {
    MUS_VOICE &v = mus_voices[voice];
    if (v.flags & MUS_VOICE_FREE) continue;
    MUS_MIX_VOICE &m = mus_mix_voices[voice];
    if (v.flags & MUS_VOICE_RAW) {
      if (mus_out_buffer_count == 0) continue;
      u32 total = (u32)v.mixed_volume << 8;
      m.gain_base = 1u << 15;  // total = gain base x volume >> 7 = volume << 8
      u32 right = (u32)v.pan * total >> 7;
      u32 left = total - right;
      if (mus_balance != 128) {
        right = (u32)((u64)mus_balance * right >> 7);
        left = (u32)((u64)(256 - mus_balance) * left >> 7);
      }
      mus_chunk_left = left;
      mus_chunk_right = right;
      mus_mix_into(voice, mus_out_buffers[0], &mus_out_buffer_flags[0], frames);
      continue;
    }
    if (!playing) continue;
    if (!mus_channels || v.channel >= mus_channel_count) {
      mus_voice_advance(voice, frames);
      continue;
    }
    const MUS_CHANNEL &ch = mus_channels[v.channel];
    const u8 *sends = mus_channel_sends + (u64)v.channel * mus_sends_per_channel_laid * 2;
    u32 nonzero = 0, first = 0;
    for (u32 s = 0; s < mus_sends_per_channel_laid; s++)
      if (sends[2 * s + 1]) {
        if (!nonzero) first = s;
        nonzero++;
      }
    if ((ch.flags & MUS_CHANNEL_MUTED) || nonzero == 0) {
      mus_voice_advance(voice, frames);
      continue;
    }
    u64 mgv = mus_mixer_global_volume, mv = mus_master_volume;
    if (nonzero == 1) {
      u32 bus = sends[2 * first];
      u32 level = sends[2 * first + 1];
      if (bus >= mus_bus_id_count || mus_bus_first_unit[bus] >= mus_unit_count) {
        mus_voice_advance(voice, frames);
        continue;
      }
      const MUS_UNIT_RUNTIME *unit = mus_unit_records[mus_bus_first_unit[bus]];
      u32 g = (u32)((u64)(u32)(((u64)(u32)((((u64)v.priority * mgv * mv) * ch.volume) >> 13) * level) >> 7) *
                    mus_mix_volume >> 16);
      m.gain_base = g;
      u32 total = (u32)(((u64)v.mixed_volume * g) >> 7);
      mus_pan_split(total, v.pan, &mus_chunk_left, &mus_chunk_right);
      mus_mix_into(voice, mus_out_buffers[unit->buffer], &mus_out_buffer_flags[unit->buffer], frames);
      continue;
    }
    u32 g = (u32)((u64)(u32)(((u64)(u32)(((u64)v.priority * mv * mgv) >> 6) * ch.volume) >> 7) *
                  mus_mix_volume >> 16);
    m.gain_base = g;
    u32 total = (u32)(((u64)v.mixed_volume * g) >> 7);
    mus_pan_split(total, v.pan, &mus_chunk_left, &mus_chunk_right);
    u8 scratch_flag = 0;
    mus_mix_into(voice, mus_scratch_buffer, &scratch_flag, frames);
    for (u32 s = 0; s < mus_sends_per_channel_laid; s++) {
      u32 bus = sends[2 * s], level = sends[2 * s + 1];
      if (!level || bus >= mus_bus_id_count || mus_bus_first_unit[bus] >= mus_unit_count) continue;
      const MUS_UNIT_RUNTIME *unit = mus_unit_records[mus_bus_first_unit[bus]];
      mus_bus_add(mus_out_buffers[unit->buffer], frames, level, mus_out_buffer_flags[unit->buffer] & 1);
      mus_out_buffer_flags[unit->buffer] |= 1;
    }
  }
  mus_bus_units_run(frames);
}
