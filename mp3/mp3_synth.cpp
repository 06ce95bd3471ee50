// Synthesis: alias reduction, the inverse MDCT with overlap-add, and the
// polyphase filterbank with its output stage.
#include <cmath>
#include <cstring>

#include "mp3_internal.h"

i16 mp3_pcm_buffer[576 * 2];

static float mp3_cs[8], mp3_ca[8];
static float mp3_imdct_window[4][36];
static float mp3_short_window[12];
// Rows of the 18-point DCT-IV that the 36-point IMDCT folds into, by input line.
static float mp3_dct4_matrix[18][18];
static float mp3_imdct12_matrix[6][12];
// The window D scaled to 16-bit output, as 16 rows of 32 factors: row 2i for
// the newest-but-2i vector's first half, row 2i + 1 for the next one's second.
static float mp3_synth_window[16][32];
static float mp3_dct_factors[64];  // 1 / (2 cos((2n + 1) pi / 2N)) for N = 32, 16, 8, 4, 2
static u32 mp3_synth_ready;

void mp3_synth_tables_init(void) {
  if (mp3_synth_ready) return;
  for (u32 i = 0; i < 8; i++) {
    double c = mp3_alias_c[i], s = sqrt(1.0 + c * c);
    mp3_cs[i] = (float)(1.0 / s);
    mp3_ca[i] = (float)(c / s);
  }
  for (u32 i = 0; i < 36; i++) mp3_imdct_window[0][i] = (float)sin(M_PI / 36 * (i + 0.5));
  for (u32 i = 0; i < 18; i++) mp3_imdct_window[1][i] = mp3_imdct_window[0][i];
  for (u32 i = 18; i < 24; i++) mp3_imdct_window[1][i] = 1.0f;
  for (u32 i = 24; i < 30; i++) mp3_imdct_window[1][i] = (float)sin(M_PI / 12 * (i - 18 + 0.5));
  for (u32 i = 30; i < 36; i++) mp3_imdct_window[1][i] = 0.0f;
  for (u32 i = 0; i < 6; i++) mp3_imdct_window[3][i] = 0.0f;
  for (u32 i = 6; i < 12; i++) mp3_imdct_window[3][i] = (float)sin(M_PI / 12 * (i - 6 + 0.5));
  for (u32 i = 12; i < 18; i++) mp3_imdct_window[3][i] = 1.0f;
  for (u32 i = 18; i < 36; i++) mp3_imdct_window[3][i] = mp3_imdct_window[0][i];
  for (u32 i = 0; i < 12; i++) mp3_short_window[i] = (float)sin(M_PI / 12 * (i + 0.5));
  // Row 2 stays zero: short blocks use the 12-point window on each part.
  for (u32 i = 0; i < 36; i++) mp3_imdct_window[2][i] = 0.0f;
  for (u32 k = 0; k < 18; k++)
    for (u32 n = 0; n < 18; n++) mp3_dct4_matrix[k][n] = (float)cos(M_PI / 72 * (2 * n + 1) * (2 * k + 1));
  for (u32 k = 0; k < 6; k++)
    for (u32 i = 0; i < 12; i++) mp3_imdct12_matrix[k][i] = (float)cos(M_PI / 24 * (2 * i + 1 + 6) * (2 * k + 1));
  for (u32 i = 0; i < 8; i++)
    for (u32 j = 0; j < 32; j++) {
      mp3_synth_window[2 * i][j] = mp3_synth_window_d[64 * i + j] * 32768.0f;
      mp3_synth_window[2 * i + 1][j] = mp3_synth_window_d[64 * i + 32 + j] * 32768.0f;
    }
  u32 at = 0;
  for (u32 n = 32; n >= 2; n /= 2)
    for (u32 i = 0; i < n / 2; i++) mp3_dct_factors[at++] = (float)(0.5 / cos(M_PI * (2 * i + 1) / (2.0 * n)));
  mp3_synth_ready = 1;
}

void mp3_alias_reduce(u32 channel) { mp3_alias_reduce_borders(channel, 31); }

void mp3_alias_reduce_borders(u32 channel, u32 borders) {
  float *xr = mp3_xr[channel];
  for (u32 sb = 1; sb <= borders; sb++) {
    float *a = xr + 18 * sb - 1;  // a[-i]: line 18 sb - 1 - i of the lower subband
    float *b = xr + 18 * sb;      // b[i]: line 18 sb + i of the upper one
    for (u32 i = 0; i < 8; i++) {
      float lo = a[-(i32)i], hi = b[i];
      a[-(i32)i] = lo * mp3_cs[i] - hi * mp3_ca[i];
      b[i] = hi * mp3_cs[i] + lo * mp3_ca[i];
    }
  }
}

// 36-point IMDCT: x[i] = sum X[k] cos(pi/72 (2i + 1 + 18)(2k + 1)). It is an
// 18-point DCT-IV read with its symmetries, C[n] for n = i + 9: C[35 - n] =
// -C[n] and C[n + 36] = -C[n].
void mp3_imdct36(const float in[18], float out[36]) {
  float c[18] = {0};
  for (u32 k = 0; k < 18; k++) {
    float x = in[k];
    const float *row = mp3_dct4_matrix[k];
    for (u32 n = 0; n < 18; n++) c[n] += x * row[n];
  }
  for (u32 i = 0; i < 9; i++) out[i] = c[9 + i];
  for (u32 i = 9; i < 27; i++) out[i] = -c[26 - i];
  for (u32 i = 27; i < 36; i++) out[i] = -c[i - 27];
}

void mp3_imdct12(const float in[6], float out[12]) {
  for (u32 i = 0; i < 12; i++) out[i] = 0.0f;
  for (u32 k = 0; k < 6; k++) {
    float x = in[k];
    const float *row = mp3_imdct12_matrix[k];
    for (u32 i = 0; i < 12; i++) out[i] += x * row[i];
  }
}

void mp3_imdct(MP3_STREAM *stream, u32 block_type, u32 subband, u32 channel) {
  float *in = mp3_xr[channel] + 18 * subband;
  float *overlap = stream->overlap[channel][subband];
  float *out = stream->imdct_out[subband];
  float x[36];
  if (block_type != 2) {
    mp3_imdct36(in, x);
    const float *win = mp3_imdct_window[block_type & 3];
    for (u32 i = 0; i < 18; i++) {
      out[i] = overlap[i] + x[i] * win[i];
      overlap[i] = x[i + 18] * win[i + 18];
    }
  } else {
    memset(x, 0, sizeof x);
    for (u32 w = 0; w < 3; w++) {
      float y[12];
      mp3_imdct12(in + 6 * w, y);
      for (u32 i = 0; i < 12; i++) x[6 + 6 * w + i] += y[i] * mp3_short_window[i];
    }
    for (u32 i = 0; i < 18; i++) {
      out[i] = overlap[i] + x[i];
      overlap[i] = x[i + 18];
    }
  }
  if (subband & 1)
    for (u32 i = 1; i < 18; i += 2) out[i] = -out[i];
}

// Unnormalised DCT-II, X[k] = sum x[n] cos(pi (2n + 1) k / 2N), by halving:
// the even outputs are the DCT of the folded sums, the odd ones adjacent sums
// of the DCT of the scaled differences.
template <u32 N, u32 S>
static inline void mp3_dct_ii(const float *x, float *X, const float *factors) {
  // X is written at stride S: the even outputs go straight to their places,
  // so that no level copies its results about.
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    float g[N / 2], h[N / 2], H[N / 2];
    for (u32 n = 0; n < N / 2; n++) {
      g[n] = x[n] + x[N - 1 - n];
      h[n] = (x[n] - x[N - 1 - n]) * factors[n];
    }
    mp3_dct_ii<N / 2, 2 * S>(g, X, factors + N / 2);
    mp3_dct_ii<N / 2, 1>(h, H, factors + N / 2);
    for (u32 k = 0; k < N / 2 - 1; k++) X[(2 * k + 1) * S] = H[k] + H[k + 1];
    X[(N - 1) * S] = H[N / 2 - 1];
  }
}

void mp3_dct32(const float in[32], float out[32]) { mp3_dct_ii<32, 1>(in, out, mp3_dct_factors); }

// Gain, then clipping to 16 bits (never wrapping), then truncation toward
// zero; written as selects so that it runs on whole vectors.
static inline void mp3_scale_clip(i16 *__restrict out, const float *__restrict in, float gain) {
  for (u32 j = 0; j < 32; j++) {
    float v = in[j] * gain;
    v = v > 32767.0f ? 32767.0f : v;
    v = v < -32768.0f ? -32768.0f : v;
    out[j] = (i16)(i32)v;
  }
}

// One 32-wide multiply-add per history vector: a loop the compiler turns
// into vector instructions.
static inline void mp3_window_row(float *__restrict s, const float *__restrict d, const float *__restrict v) {
  for (u32 j = 0; j < 32; j++) s[j] += d[j] * v[j];
}

__attribute__((noinline)) static void mp3_window_sum(float *__restrict s, const float *ring, u32 pos) {
  for (u32 j = 0; j < 32; j++) s[j] = 0.0f;
  for (u32 t = 0; t < 16; t++) mp3_window_row(s, mp3_synth_window[t], ring + 64 * ((pos + t) & 15) + ((t & 1) ? 32 : 0));
}

// The standard's matrixing gives a 64-value vector V per slot; with a the DCT
// of the 32 subband samples, V[0..15] = a[16..31], V[16] = 0, V[17..47] =
// -a[31..1], V[48..63] = -a[0..15]. The last 16 vectors are kept in a ring,
// and output sample j sums window factors times V_2i[j] and V_2i+1[32 + j].
void mp3_synthesis(MP3_STREAM *stream, u32 channel, u32 slot) {
  float in[32], a[32];
  for (u32 sb = 0; sb < 32; sb++) in[sb] = stream->imdct_out[sb][slot];
  mp3_dct32(in, a);
  float *ring = &stream->synth_buffer[channel][0][0];
  u32 pos = stream->synth_pos[channel] & 15;
  float *v = ring + 64 * pos;
  for (u32 j = 0; j < 16; j++) v[j] = a[16 + j];
  v[16] = 0.0f;
  for (u32 j = 17; j < 48; j++) v[j] = -a[48 - j];
  for (u32 j = 48; j < 64; j++) v[j] = -a[j - 48];

  alignas(16) float s[32];
  mp3_window_sum(s, ring, pos);
  stream->synth_pos[channel] = (pos + 15) & 15;
  stream->synth_bank[channel] ^= 1;

  i16 *pcm = mp3_pcm_buffer;
  alignas(16) i16 a16[32];
  if (stream->out_channels == 1) {
    mp3_scale_clip(a16, s, stream->volume);
    memcpy(pcm + slot * 32, a16, sizeof a16);
  } else if (stream->stream_channels == 1) {
    alignas(16) i16 b16[32];
    mp3_scale_clip(a16, s, stream->gain_left);
    mp3_scale_clip(b16, s, stream->gain_right);
    i16 *out = pcm + slot * 64;
    for (u32 j = 0; j < 32; j++) {
      out[2 * j] = a16[j];
      out[2 * j + 1] = b16[j];
    }
  } else {
    mp3_scale_clip(a16, s, channel ? stream->gain_right : stream->gain_left);
    i16 *out = pcm + slot * 64 + channel;
    for (u32 j = 0; j < 32; j++) out[2 * j] = a16[j];
  }
}
