// Dequantisation (|x|^(4/3) times the band gain), the short-block reordering,
// mid/side and intensity stereo, the mono downmix, and the count of subbands
// that can hold signal.
#include <cmath>
#include <cstring>

#include "mp3_internal.h"

float mp3_xr[2][576];
u32 mp3_nonzero_subbands[2];
float mp3_pow43[MP3_POW43_SIZE];
i16 mp3_short_reorder[6][576];
u32 mp3_downmix_failed;

static float mp3_gain_table[128 + 46];  // 2^(e/4) for e = -127..46
static float mp3_intensity_ratio[7];
static float mp3_intensity_lsf[2][16];
static u32 mp3_tables_ready;

static const float MP3_INV_SQRT2 = 0.70710677f;

void mp3_dequant_tables_init(void) {
  if (mp3_tables_ready) return;
  for (u32 i = 0; i < MP3_POW43_SIZE; i++) mp3_pow43[i] = (float)pow((double)i, 4.0 / 3.0);
  for (i32 e = -127; e <= 46; e++) {
    // 2^(e div 4) x 2^((e mod 4) / 4): powers of two exactly, one constant per remainder
    i32 m = e < 0 ? -e : e;
    double frac = pow(2.0, (double)(m % 4) / 4.0);
    double value = e < 0 ? 1.0 / frac / ldexp(1.0, m / 4) : frac * ldexp(1.0, m / 4);
    mp3_gain_table[e + 127] = (float)value;
  }
  for (u32 p = 0; p < 7; p++) {
    double t = tan((double)p * M_PI / 12.0);
    mp3_intensity_ratio[p] = p == 6 ? 0.0f : (float)(1.0 / (1.0 + t));
  }
  for (u32 s = 0; s < 2; s++) {
    double i0 = s ? pow(2.0, -0.5) : pow(2.0, -0.25);
    for (u32 n = 0; n < 16; n++) mp3_intensity_lsf[s][n] = (float)pow(i0, (double)n);
  }
  for (u32 row = 0; row < 6; row++) {
    const i16 *bands = mp3_band_short_tables[row];
    u32 start = 0;
    for (u32 b = 0; b < 13; b++) {
      u32 width = (u32)bands[b] + 1 - start;
      for (u32 w = 0; w < 3; w++)
        for (u32 k = 0; k < width; k++) {
          u32 f = start + k;
          mp3_short_reorder[row][3 * start + w * width + k] = (i16)((f / 6) * 18 + w * 6 + f % 6);
        }
      start = (u32)bands[b] + 1;
    }
  }
  mp3_tables_ready = 1;
}

static inline float mp3_gain_of(i32 e) { return e < -127 ? 0.0f : mp3_gain_table[(e > 46 ? 46 : e) + 127]; }

float mp3_gain_long(u32 global_gain, i32 scalefac, u32 scalefac_scale, u32 band, u32 preflag) {
  i32 shift = (i32)scalefac_scale + 1;
  i32 e = (i32)global_gain - 210 - (scalefac << shift) - (preflag ? (i32)mp3_pretab[band] << shift : 0);
  return mp3_gain_of(e);
}

float mp3_gain_short(u32 global_gain, u32 subblock_gain, i32 scalefac, u32 scalefac_scale) {
  i32 e = (i32)global_gain - 210 - 8 * (i32)subblock_gain - (scalefac_scale ? 4 : 2) * scalefac;
  return mp3_gain_of(e);
}

float mp3_dequant_sample(i32 q, float gain) {
  u32 a = (u32)(q < 0 ? -q : q);
  if (a >= MP3_POW43_SIZE) a = MP3_POW43_SIZE - 1;
  float v = mp3_pow43[a] * gain;
  return q < 0 ? -v : v;
}

static inline const i16 *mp3_reorder_current(void) {
  return mp3_short_reorder[(mp3_band_short - mp3_band_short_tables[0]) / 13];
}

static inline i32 mp3_clamp_subbands(i32 n) { return n < 1 ? 1 : (n > 32 ? 32 : n); }

// Subbands that can hold signal for m transmitted lines. Long lines spread
// into the next subband through the alias reduction (lines 10..17 of a
// subband reach lines 7..0 of the next), so that one is counted too.
static u32 mp3_subbands_for(u32 m, u32 is_short) {
  if (!is_short) return (u32)mp3_clamp_subbands(((i32)m + 7) / 18 + 1);
  u32 b = 0;
  while (b < 12 && (u32)mp3_band_short[b] < m / 3) b++;
  return (u32)mp3_clamp_subbands(((i32)mp3_band_short[b] - 1) / 6 + 1);
}

static inline u32 mp3_is_short(const MP3_SIDE_INFO *side, u32 gr, u32 ch) {
  return side->window_switching[gr][ch] && side->block_type[gr][ch] == 2;
}

// One channel's lines into mp3_xr[ch], at reordered positions for short bands.
static void mp3_dequant_lines(u32 gr, u32 ch, MP3_SIDE_INFO *side) {
  float *xr = mp3_xr[ch];
  const i32 *q = mp3_quant[ch];
  u32 count = mp3_line_count[ch];
  u32 global = side->global_gain[gr][ch];
  u32 scale = side->scalefac_scale[gr][ch];
  memset(xr, 0, sizeof mp3_xr[ch]);
  u32 is_short = mp3_is_short(side, gr, ch);
  u32 mixed = is_short && side->mixed_block[gr][ch];
  u32 line = 0;
  if (!is_short || mixed) {
    u32 long_end = mixed ? 36 : 576;
    u32 preflag = side->preflag[gr][ch];
    for (u32 b = 0; b < 22 && line < count && line < long_end; b++) {
      float gain = mp3_gain_long(global, mp3_scalefac_long[gr][ch][b], scale, b, preflag);
      u32 end = (u32)mp3_band_long[b] + 1;
      if (end > count) end = count;
      for (; line < end; line++) {
        i32 v = q[line];
        u32 a = (u32)(v < 0 ? -v : v);
        if (a >= MP3_POW43_SIZE) a = MP3_POW43_SIZE - 1;
        float x = mp3_pow43[a] * gain;
        xr[line] = v < 0 ? -x : x;
      }
    }
    if (!mixed) return;
  }
  const i16 *reorder = mp3_reorder_current();
  u32 start = mixed ? (u32)mp3_band_short[2] + 1 : 0;
  for (u32 b = mixed ? 3 : 0; b < 13 && 3 * start < count; b++) {
    u32 width = (u32)mp3_band_short[b] + 1 - start;
    for (u32 w = 0; w < 3; w++) {
      float gain = mp3_gain_short(global, side->subblock_gain[gr][ch][w], mp3_scalefac_short[gr][ch][b][w], scale);
      u32 t = 3 * start + w * width;
      for (u32 k = 0; k < width; k++, t++) xr[reorder[t]] = mp3_dequant_sample(q[t], gain);
    }
    start = (u32)mp3_band_short[b] + 1;
  }
}

void mp3_dequant_channel(u32 granule, u32 channel, MP3_SIDE_INFO *side, MP3_STREAM *) {
  mp3_dequant_lines(granule, channel, side);
  // Counted from the channel's own lines, so that its silent subbands skip the
  // inverse transform.
  mp3_nonzero_subbands[channel] = mp3_subbands_for(mp3_line_count[channel], mp3_is_short(side, granule, channel));
}

// Line after the end of the long band that holds the right channel's highest
// nonzero line below `from` (band 0 when there is none).
static i32 mp3_long_bound(u32 from) {
  const i32 *q = mp3_quant[1];
  i32 top = 0;
  bool any = false;
  for (i32 i = (i32)from - 1; i >= 0; i--)
    if (q[i]) {
      top = i;
      any = true;
      break;
    }
  u32 b = 0;
  while (b < 21 && mp3_band_long[b] < top) b++;
  if (!any) return 0;
  return (i32)mp3_band_long[b] + 1;
}

u32 mp3_intensity_bound(i32 bound[3], u32 granule, MP3_SIDE_INFO *side, MP3_STREAM *stream) {
  u32 ms = stream->mode_extension == 1 ? 0 : 1;
  bound[0] = bound[1] = bound[2] = -1;
  u32 is_short = mp3_is_short(side, granule, 0);
  u32 mixed = is_short && side->mixed_block[granule][0];
  u32 m = mp3_line_count[0] > mp3_line_count[1] ? mp3_line_count[0] : mp3_line_count[1];
  u32 subbands = mp3_subbands_for(m, is_short);
  mp3_nonzero_subbands[0] = mp3_nonzero_subbands[1] = subbands;
  if (!(stream->mode_extension & 1)) {
    i32 all = is_short ? 576 : (i32)m;
    bound[0] = bound[1] = bound[2] = all;
    return ms;
  }
  if (!is_short) {
    bound[0] = bound[1] = bound[2] = mp3_long_bound(mp3_line_count[1]);
    return ms;
  }
  // Short blocks: per window, the line after the highest band that holds a
  // nonzero right-channel value. Bounds are in lines of one window.
  const i32 *q = mp3_quant[1];
  u32 count = mp3_line_count[1];
  u32 b = 0;
  while (b < 12 && 3 * (u32)mp3_band_short[b] + 2 < count) b++;
  // Band 0 is examined too: right-channel values there must keep the plain
  // stereo processing, not be overwritten from the left channel.
  u32 lowest = mixed ? 3 : 0;
  for (i32 band = (i32)b; band >= (i32)lowest; band--) {
    if (bound[0] >= 0 && bound[1] >= 0 && bound[2] >= 0) break;
    u32 start = band ? (u32)mp3_band_short[band - 1] + 1 : 0;
    u32 width = (u32)mp3_band_short[band] + 1 - start;
    for (u32 w = 0; w < 3; w++) {
      if (bound[w] >= 0) continue;
      u32 t = 3 * start + w * width;
      for (u32 k = 0; k < width; k++)
        if (t + k < 576 && q[t + k]) {
          bound[w] = (i32)mp3_band_short[band] + 1;
          break;
        }
    }
  }
  if (mixed) {
    // A window without nonzero short values is intensity-coded from short
    // band 3 on. The long part (lines 0..35) is searched only when no window
    // found a value; its bound is kept apart, in long lines (see below).
    i32 first_short = (i32)mp3_band_short[2] + 1;
    for (u32 w = 0; w < 3; w++)
      if (bound[w] < 0) bound[w] = first_short;
  }
  if (stream->id == 1) {
    i32 top = bound[0];
    if (bound[1] > top) top = bound[1];
    if (bound[2] > top) top = bound[2];
    bound[0] = bound[1] = bound[2] = top;
  }
  return ms;
}

// The long part of a mixed block: intensity from the bound found in lines
// 0..35 when no short window holds a nonzero right value, else none at all.
static i32 mp3_mixed_long_bound(void) {
  const i32 *q = mp3_quant[1];
  u32 count = mp3_line_count[1];
  for (u32 t = 36; t < count && t < 576; t++)
    if (q[t]) return 36;
  return mp3_long_bound(count < 36 ? count : 36);
}

// Stereo processing of one line pair in place.
static inline void mp3_stereo_line(float *l, float *r, u32 ms) {
  if (ms) {
    float m = *l, s = *r;
    *l = (m + s) * MP3_INV_SQRT2;
    *r = (m - s) * MP3_INV_SQRT2;
  }
}

// Intensity position p of a band: legal ones split the left value, illegal
// ones fall back to the plain stereo processing.
static inline void mp3_intensity_line(float *l, float *r, i32 p, i32 max, u32 ms, u32 mpeg1) {
  if (mpeg1) {
    if (p < 0 || p >= 7) {
      mp3_stereo_line(l, r, ms);
      return;
    }
    float v = *l;
    float ratio = mp3_intensity_ratio[p];
    *l = v * (1.0f - ratio);
    *r = v * ratio;
    return;
  }
  if (p == max || p < 0) {
    mp3_stereo_line(l, r, ms);
    return;
  }
  float v = *l;
  u32 scale = mp3_intensity_scale & 1;
  if (p & 1) {
    u32 n = (u32)(p + 1) / 2;
    *l = v * mp3_intensity_lsf[scale][n > 15 ? 15 : n];
    *r = v;
  } else {
    *l = v;
    *r = v * mp3_intensity_lsf[scale][(u32)p / 2 > 15 ? 15 : (u32)p / 2];
  }
}

// The last band (long 21, short 12) carries no scale factor. It takes the
// position of the band below when that one is intensity-coded too; otherwise
// MPEG-2 reads it as position 0 (both channels the left value) and MPEG-1 as
// illegal (plain stereo processing), as the conformance streams' reference output has it.
static void mp3_last_band_position(bool below_coded, i32 below_p, i32 below_max, u32 mpeg1, i32 *p, i32 *max) {
  if (below_coded) {
    *p = below_p;
    *max = below_max;
  } else if (mpeg1) {
    *p = 7;
    *max = 7;
  } else {
    *p = 0;
    *max = -1;
  }
}

void mp3_dequant_joint_stereo(u32 granule, MP3_SIDE_INFO *side, MP3_STREAM *stream) {
  mp3_dequant_lines(granule, 0, side);
  mp3_dequant_lines(granule, 1, side);
  i32 bound[3];
  u32 ms = mp3_intensity_bound(bound, granule, side, stream);
  u32 intensity = stream->mode_extension & 1;
  u32 mpeg1 = stream->id == 1;
  float *l = mp3_xr[0], *r = mp3_xr[1];
  u32 is_short = mp3_is_short(side, granule, 0);
  u32 mixed = is_short && side->mixed_block[granule][0];
  if (!is_short || mixed) {
    i32 long_bound = mixed ? (intensity ? mp3_mixed_long_bound() : 36) : bound[0];
    u32 long_end = mixed ? 36 : 576;
    u32 line = 0;
    for (u32 b = 0; b < 22 && line < long_end; b++) {
      u32 end = (u32)mp3_band_long[b] + 1;
      if (!intensity || (i32)end <= long_bound) {
        if (ms)
          for (; line < end; line++) mp3_stereo_line(l + line, r + line, 1);
        line = end;
        continue;
      }
      i32 p = mp3_scalefac_long[granule][1][b];
      i32 max = mp3_intensity_max_long[b];
      if (b == 21) mp3_last_band_position((i32)mp3_band_long[19] + 1 >= long_bound, mp3_scalefac_long[granule][1][20],
                                          mp3_intensity_max_long[20], mpeg1, &p, &max);
      for (; line < end; line++) {
        if ((i32)line < long_bound)
          mp3_stereo_line(l + line, r + line, ms);
        else
          mp3_intensity_line(l + line, r + line, p, max, ms, mpeg1);
      }
    }
    if (!mixed) return;
  }
  const i16 *reorder = mp3_reorder_current();
  u32 start = mixed ? (u32)mp3_band_short[2] + 1 : 0;
  for (u32 b = mixed ? 3 : 0; b < 13; b++) {
    u32 width = (u32)mp3_band_short[b] + 1 - start;
    for (u32 w = 0; w < 3; w++) {
      u32 t = 3 * start + w * width;
      bool below = !intensity || (i32)mp3_band_short[b] < bound[w];
      i32 p = mp3_scalefac_short[granule][1][b][w];
      i32 max = mp3_intensity_max_short[b];
      if (b == 12) mp3_last_band_position((i32)mp3_band_short[10] + 1 >= bound[w], mp3_scalefac_short[granule][1][11][w],
                                          mp3_intensity_max_short[11], mpeg1, &p, &max);
      for (u32 k = 0; k < width; k++, t++) {
        u32 at = (u32)reorder[t];
        if (below)
          mp3_stereo_line(l + at, r + at, ms);
        else
          mp3_intensity_line(l + at, r + at, p, max, ms, mpeg1);
      }
    }
    start = (u32)mp3_band_short[b] + 1;
  }
}

void mp3_dequant_downmix(u32 granule, MP3_SIDE_INFO *side, MP3_STREAM *stream) {
  // Two mixed blocks share their layout (long lines 0..35 in frequency order,
  // short windows above), so their spectra average like any other pair and
  // the mono signal goes on. A mixed block beside a block of another kind has
  // its low lines in another order than its partner's: that cannot be mixed
  // down in the spectrum, and the stream ends there.
  u32 mixed0 = mp3_is_short(side, granule, 0) && side->mixed_block[granule][0];
  u32 mixed1 = mp3_is_short(side, granule, 1) && side->mixed_block[granule][1];
  if (mixed0 != mixed1) {
    mp3_downmix_failed = 1;
    return;
  }
  if (stream->mode == 1 && stream->mode_extension) {
    mp3_dequant_joint_stereo(granule, side, stream);
  } else {
    mp3_dequant_lines(granule, 0, side);
    mp3_dequant_lines(granule, 1, side);
    u32 a = mp3_subbands_for(mp3_line_count[0], mp3_is_short(side, granule, 0));
    u32 b = mp3_subbands_for(mp3_line_count[1], mp3_is_short(side, granule, 1));
    mp3_nonzero_subbands[0] = mp3_nonzero_subbands[1] = a > b ? a : b;
  }
  // The mono signal is the average of the two decoded channels, in every
  // region: below the intensity bound and above it.
  float *l = mp3_xr[0];
  const float *r = mp3_xr[1];
  for (u32 i = 0; i < 576; i++) l[i] = (l[i] + r[i]) * 0.5f;
}
