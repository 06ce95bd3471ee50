// The fast transforms against the direct formulas, and the synthesis stage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "mp3_internal.h"

namespace {

class Mp3Synth : public ::testing::Test {
 protected:
  void SetUp() override {
    mp3_synth_tables_init();
    mp3_dequant_tables_init();
  }
};

TEST_F(Mp3Synth, FastImdctEqualsTheDirectSums) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int trial = 0; trial < 50; trial++) {
    float in[18], out[36];
    for (float &x : in) x = u(rng) * (trial % 2 ? 1000.0f : 1.0f);
    mp3_imdct36(in, out);
    double scale = trial % 2 ? 1000.0 : 1.0;
    for (int i = 0; i < 36; i++) {
      double sum = 0;
      for (int k = 0; k < 18; k++) sum += in[k] * cos(M_PI / 72 * (2 * i + 1 + 18) * (2 * k + 1));
      ASSERT_NEAR(out[i], sum, 2e-5 * scale * 18) << i;
    }
    float in6[6], out12[12];
    for (float &x : in6) x = u(rng);
    mp3_imdct12(in6, out12);
    for (int i = 0; i < 12; i++) {
      double sum = 0;
      for (int k = 0; k < 6; k++) sum += in6[k] * cos(M_PI / 24 * (2 * i + 1 + 6) * (2 * k + 1));
      ASSERT_NEAR(out12[i], sum, 1e-5) << i;
    }
  }
}

TEST_F(Mp3Synth, FastDct32EqualsTheDirectSum) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int trial = 0; trial < 50; trial++) {
    float in[32], out[32];
    for (float &x : in) x = u(rng);
    if (trial == 0)
      for (int k = 0; k < 32; k++) in[k] = k == 5 ? 1.0f : 0.0f;  // one subband alone
    mp3_dct32(in, out);
    for (int n = 0; n < 32; n++) {
      double sum = 0;
      for (int k = 0; k < 32; k++) sum += in[k] * cos(M_PI * (2 * k + 1) * n / 64.0);
      ASSERT_NEAR(out[n], sum, 1e-4) << n;
    }
  }
}

// The filterbank against the standard's matrixing and window, sample by
// sample, over slots that fill and wrap the history.
TEST_F(Mp3Synth, FilterbankEqualsTheStandardForm) {
  static MP3_STREAM s;
  memset(&s, 0, sizeof s);
  s.volume = s.gain_left = s.gain_right = 1.0f;
  s.out_channels = 1;
  s.stream_channels = 1;
  std::vector<double> v(1024, 0.0);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-0.03f, 0.03f);
  for (int slot = 0; slot < 40; slot++) {
    float sb[32];
    for (int k = 0; k < 32; k++) sb[k] = u(rng);
    for (int k = 0; k < 32; k++) s.imdct_out[k][slot % 18] = sb[k];
    mp3_synthesis(&s, 0, (u32)(slot % 18));
    for (int i = 1023; i >= 64; i--) v[(size_t)i] = v[(size_t)i - 64];
    for (int i = 0; i < 64; i++) {
      double sum = 0;
      for (int k = 0; k < 32; k++) sum += cos((16 + i) * (2 * k + 1) * M_PI / 64) * sb[k];
      v[(size_t)i] = sum;
    }
    for (int j = 0; j < 32; j++) {
      double out = 0;
      for (int i = 0; i < 8; i++)
        out += v[(size_t)(128 * i + j)] * mp3_synth_window_d[64 * i + j] +
               v[(size_t)(128 * i + 96 + j)] * mp3_synth_window_d[64 * i + 32 + j];
      double want = out * 32768.0;
      ASSERT_NEAR(mp3_pcm_buffer[(slot % 18) * 32 + j], want, 1.01) << slot << " " << j;
    }
  }
}

TEST_F(Mp3Synth, OutputStageScalesAndClips) {
  static MP3_STREAM s;
  memset(&s, 0, sizeof s);
  s.out_channels = 2;
  s.stream_channels = 1;
  s.volume = 1.0f;
  s.gain_left = 0.0f;  // pan 100
  s.gain_right = 1.0f;
  // A large constant in subband 0 overshoots 16 bits once the history fills.
  for (int slot = 0; slot < 18; slot++) {
    for (int k = 0; k < 32; k++) s.imdct_out[k][slot] = k == 0 ? 40.0f : 0.0f;
    mp3_synthesis(&s, 0, (u32)slot);
  }
  bool clipped = false;
  for (int i = 0; i < 576; i++) {
    EXPECT_EQ(mp3_pcm_buffer[2 * i], 0);  // the silent left side
    clipped |= mp3_pcm_buffer[2 * i + 1] == 32767 || mp3_pcm_buffer[2 * i + 1] == -32768;
  }
  EXPECT_TRUE(clipped);
  // Volume 0 gives silence whatever the input; zeros after silence give zeros.
  s.out_channels = 1;
  s.volume = 0.0f;
  for (int slot = 0; slot < 18; slot++) mp3_synthesis(&s, 0, (u32)slot);
  for (int i = 0; i < 576; i++) EXPECT_EQ(mp3_pcm_buffer[i], 0);
  memset(&s, 0, sizeof s);
  s.out_channels = 1;
  s.volume = 1.0f;
  for (int slot = 0; slot < 18; slot++) mp3_synthesis(&s, 0, (u32)slot);
  for (int i = 0; i < 576; i++) EXPECT_EQ(mp3_pcm_buffer[i], 0);
}

TEST_F(Mp3Synth, AliasReductionButterflies) {
  memset(mp3_xr, 0, sizeof mp3_xr);
  mp3_xr[0][17] = 1.0f;  // a = line 18 sb + 17 - 0 below the first border
  mp3_alias_reduce(0);
  EXPECT_NEAR(mp3_xr[0][17], 0.8574929, 1e-6);   // a cs[0]
  EXPECT_NEAR(mp3_xr[0][18], -0.5144957, 1e-6);  // a ca[0]
  // Only the first border when asked (a mixed block's long part).
  memset(mp3_xr, 0, sizeof mp3_xr);
  mp3_xr[0][35] = 1.0f;
  mp3_alias_reduce_borders(0, 1);
  EXPECT_EQ(mp3_xr[0][35], 1.0f);
  EXPECT_EQ(mp3_xr[0][36], 0.0f);
}

TEST_F(Mp3Synth, ShortBlockBetweenLongBlocksJoinsSmoothly) {
  // A steady line: long granules, then start, short and stop blocks, give a
  // continuous signal whose level never jumps between neighbouring samples.
  static MP3_STREAM s;
  memset(&s, 0, sizeof s);
  s.out_channels = 1;
  s.stream_channels = 1;
  s.volume = 1.0f;
  const u32 types[] = {0, 0, 1, 2, 3, 0, 0};
  std::vector<i16> pcm;
  for (u32 type : types) {
    memset(mp3_xr, 0, sizeof mp3_xr);
    if (type == 2)
      for (int w = 0; w < 3; w++) mp3_xr[0][18 + 6 * w + 1] = 0.05f;
    else
      mp3_xr[0][18 + 4] = 0.05f;
    for (u32 sb = 0; sb < 32; sb++) mp3_imdct(&s, type, sb, 0);
    for (u32 slot = 0; slot < 18; slot++) mp3_synthesis(&s, 0, slot);
    pcm.insert(pcm.end(), mp3_pcm_buffer, mp3_pcm_buffer + 576);
  }
  int peak = 0, jump = 0;
  for (size_t i = 576; i < pcm.size(); i++) {
    peak = std::max(peak, std::abs((int)pcm[i]));
    jump = std::max(jump, std::abs((int)pcm[i] - (int)pcm[i - 1]));
  }
  EXPECT_GT(peak, 1000);
  EXPECT_LT(jump, peak);  // no step larger than the signal itself
}

}  // namespace
