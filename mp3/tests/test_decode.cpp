// Scale factors, Huffman decoding of a granule, dequantisation and stereo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "mp3_internal.h"

namespace {

MP3_STREAM g_s;

void load_bits(const std::string &bits) {
  memset(g_s.reservoir, 0, sizeof g_s.reservoir);
  for (size_t i = 0; i < bits.size(); i++)
    if (bits[i] == '1') g_s.reservoir[i / 8] |= (u8)(0x80 >> (i % 8));
  g_s.reservoir_bit_pos = 0;
}

class Mp3Decode : public ::testing::Test {
 protected:
  void SetUp() override {
    mp3_dequant_tables_init();
    memset(&g_s, 0, sizeof g_s);
    memset(&mp3_side, 0, sizeof mp3_side);
    memset(mp3_scalefac_long, 0, sizeof mp3_scalefac_long);
    memset(mp3_scalefac_short, 0, sizeof mp3_scalefac_short);
    g_s.id = 1;
    mp3_bands_select(1, 0);
  }
};

TEST_F(Mp3Decode, PairsWithSignsAndLinbits) {
  struct Case {
    u32 table;
    std::string bits;
    i32 x, y;
  };
  const Case cases[] = {
      {1, "1", 0, 0},                   // (0, 0), no sign bits
      {1, "0011", 0, -1},               // 001 then sign 1
      {1, "01" "0", 1, 0},              // 01 then sign 0
      {16, "000001100" "1" "0", 16, 0},  // (15, 0), the linbit 1 and the sign 0 give 16
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    // One pair in region 0 of table c.table, nothing else.
    memset(&mp3_side, 0, sizeof mp3_side);
    mp3_side.big_values[0][0] = 1;
    mp3_side.table_select[0][0][0] = c.table;
    mp3_side.region0_count[0][0] = 15;
    mp3_side.part2_3_length[0][0] = (u32)c.bits.size();
    load_bits(c.bits);
    mp3_huffman_granule(&g_s, &mp3_side, 0, 0, 0);
    EXPECT_EQ(mp3_quant[0][0], c.x);
    EXPECT_EQ(mp3_quant[0][1], c.y);
    EXPECT_EQ(mp3_line_count[0], 2u);
    EXPECT_EQ(g_s.reservoir_bit_pos, c.bits.size());
  }
}

TEST_F(Mp3Decode, CountOneQuadruples) {
  // Table B: 1111 is (0,0,0,0); 0000 is (1,1,1,1) with four sign bits.
  mp3_side.count1table_select[0][0] = 1;
  mp3_side.part2_3_length[0][0] = 4 + 8;
  load_bits("1111" "0000" "1010");
  mp3_huffman_granule(&g_s, &mp3_side, 0, 0, 0);
  EXPECT_EQ(mp3_line_count[0], 8u);
  const i32 want[8] = {0, 0, 0, 0, -1, 1, -1, 1};
  for (int i = 0; i < 8; i++) EXPECT_EQ(mp3_quant[0][i], want[i]) << i;
  i32 out[4];
  load_bits("01");
  EXPECT_EQ(mp3_huffman_quad_signs(out, &g_s, 0x9), 2u);  // v and y set
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], -1);
}

TEST_F(Mp3Decode, EmptyAndFullGranules) {
  // big_values 0 and no count-1 data: all lines zero, count 0.
  for (int i = 0; i < 578; i++) mp3_quant[0][i] = 99;
  load_bits("");
  mp3_huffman_granule(&g_s, &mp3_side, 0, 0, 0);
  EXPECT_EQ(mp3_line_count[0], 0u);
  for (int i = 0; i < 576; i++) ASSERT_EQ(mp3_quant[0][i], 0);
  // A damaged big_values (511) and region counts past the band table stay
  // inside the 576 lines.
  mp3_side.big_values[0][0] = 511;
  mp3_side.region0_count[0][0] = 15;
  mp3_side.region1_count[0][0] = 7;
  mp3_side.table_select[0][0][0] = mp3_side.table_select[0][0][1] = mp3_side.table_select[0][0][2] = 1;
  mp3_side.part2_3_length[0][0] = 4095;
  load_bits(std::string(4095, '1'));
  mp3_huffman_granule(&g_s, &mp3_side, 0, 0, 0);
  EXPECT_EQ(mp3_line_count[0], 576u);
  // 288 pairs of the 1-bit code (0, 0); the budget's remaining bits are stuffing.
  EXPECT_EQ(g_s.reservoir_bit_pos, 4095u);
}

TEST_F(Mp3Decode, RegionCountsPastTheBandTableAreClamped) {
  // region0_count 15 + region1_count 7 + 1 names band 23 of 22: region 1 then
  // runs to the end of the big values, and region 2 (another table) is empty.
  // Region 0 uses table 0 (zeros, no bits); region 1 table 1, whose code 01
  // with sign 0 is the pair (1, 0).
  for (u32 sampling : {0u, 2u}) {
    SCOPED_TRACE(sampling);
    mp3_bands_select(1, sampling);
    const u32 r1 = (u32)mp3_band_long[15] + 1;
    const u32 pairs = (576 - r1) / 2;
    std::string bits;
    for (u32 i = 0; i < pairs; i++) bits += "010";
    memset(&mp3_side, 0, sizeof mp3_side);
    mp3_side.big_values[0][0] = 288;
    mp3_side.region0_count[0][0] = 15;
    mp3_side.region1_count[0][0] = 7;
    mp3_side.table_select[0][0][1] = 1;
    mp3_side.part2_3_length[0][0] = (u32)bits.size();
    load_bits(bits);
    mp3_huffman_granule(&g_s, &mp3_side, 0, 0, 0);
    EXPECT_EQ(mp3_line_count[0], 576u);
    for (u32 i = 0; i < 576; i++) ASSERT_EQ(mp3_quant[0][i], i >= r1 && i % 2 == 0 ? 1 : 0) << i;
    EXPECT_EQ(g_s.reservoir_bit_pos, bits.size());
  }
}

TEST_F(Mp3Decode, BudgetCorrectionMovesTheReservoirPosition) {
  // Scale factors took more than the whole budget: the position goes back.
  mp3_side.part2_3_length[0][0] = 10;
  load_bits("");
  g_s.reservoir_bit_pos = 5;
  mp3_huffman_granule(&g_s, &mp3_side, 0, 0, 30);
  EXPECT_EQ(g_s.reservoir_bit_pos, 32768u - 15);
}

TEST_F(Mp3Decode, ScaleFactorsMpeg1) {
  // scalefac_compress 15: slen 4 and 3. Granule 0 long: 11 x 4 + 10 x 3 bits.
  mp3_side.scalefac_compress[0][0] = mp3_side.scalefac_compress[1][0] = 15;
  std::string bits;
  for (int b = 0; b < 21; b++) {
    int len = b < 11 ? 4 : 3;
    for (int k = len - 1; k >= 0; k--) bits += ((b % 7) >> k & 1) ? '1' : '0';
  }
  load_bits(bits);
  EXPECT_EQ(mp3_scale_factors(&g_s, &mp3_side, 0, 0), 74u);
  for (int b = 0; b < 21; b++) EXPECT_EQ(mp3_scalefac_long[0][0][b], b % 7);
  EXPECT_EQ(mp3_scalefac_long[0][0][21], 0);
  // Granule 1 with every scfsi bit set reads nothing and keeps granule 0's.
  for (int g = 0; g < 4; g++) mp3_side.scfsi[0][g] = 1;
  u32 before = g_s.reservoir_bit_pos;
  EXPECT_EQ(mp3_scale_factors(&g_s, &mp3_side, 1, 0), 0u);
  EXPECT_EQ(g_s.reservoir_bit_pos, before);
  for (int b = 0; b < 22; b++) EXPECT_EQ(mp3_scalefac_long[1][0][b], mp3_scalefac_long[0][0][b]);
  // Short blocks: 18 x slen1 + 18 x slen2; mixed: 17 x slen1 + 18 x slen2.
  mp3_side.window_switching[0][0] = 1;
  mp3_side.block_type[0][0] = 2;
  load_bits("");
  EXPECT_EQ(mp3_scale_factors(&g_s, &mp3_side, 0, 0), 18u * 4 + 18 * 3);
  mp3_side.mixed_block[0][0] = 1;
  EXPECT_EQ(mp3_scale_factors(&g_s, &mp3_side, 0, 0), 17u * 4 + 18 * 3);
}

TEST_F(Mp3Decode, ScaleFactorsMpeg2) {
  g_s.id = 0;
  mp3_bands_select(0, 0);
  // 500 without intensity stereo: no lengths, preflag set.
  mp3_side.scalefac_compress[0][0] = 500;
  load_bits("");
  EXPECT_EQ(mp3_scale_factors(&g_s, &mp3_side, 0, 0), 0u);
  EXPECT_EQ(mp3_side.preflag[0][0], 1u);
  // 510 and 511 in an intensity channel lie outside the table: zero lengths.
  g_s.mode = 1;
  g_s.mode_extension = 1;
  for (u32 c : {510u, 511u}) {
    mp3_side.scalefac_compress[0][1] = c;
    mp3_side.preflag[0][1] = 1;
    load_bits(std::string(200, '1'));
    EXPECT_EQ(mp3_scale_factors(&g_s, &mp3_side, 0, 1), 0u);
    EXPECT_EQ(mp3_side.preflag[0][1], 0u);
    EXPECT_EQ(mp3_intensity_scale, c & 1);
    for (int b = 0; b < 22; b++) EXPECT_EQ(mp3_scalefac_long[0][1][b], 0);
  }
  // 4 x 36 + 2 x 6 + 3 = 159 (x 2 + 1 for the scale bit): lengths 4, 2, 3 over
  // groups of 7 bands, and the largest legal values 15, 3, 7.
  mp3_side.scalefac_compress[0][1] = 159 * 2 + 1;
  load_bits(std::string(200, '1'));
  EXPECT_EQ(mp3_scale_factors(&g_s, &mp3_side, 0, 1), 7u * (4 + 2 + 3));
  EXPECT_EQ(mp3_intensity_max_long[0], 15);
  EXPECT_EQ(mp3_intensity_max_long[7], 3);
  EXPECT_EQ(mp3_intensity_max_long[14], 7);
  EXPECT_EQ(mp3_scalefac_long[0][1][20], 7);
}

TEST_F(Mp3Decode, Gains) {
  EXPECT_FLOAT_EQ(mp3_gain_long(210, 0, 0, 0, 0), 1.0f);
  EXPECT_FLOAT_EQ(mp3_dequant_sample(1, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(mp3_dequant_sample(-8, 1.0f), -16.0f);
  EXPECT_EQ(mp3_gain_long(210 - 128, 0, 0, 0, 0), 0.0f);  // e = -128
  EXPECT_GT(mp3_gain_long(210 - 127, 0, 0, 0, 0), 0.0f);  // e = -127
  EXPECT_FLOAT_EQ(mp3_gain_long(210 - 127, 0, 0, 0, 0), (float)pow(2.0, -127 / 4.0));
  // preflag at band 15 (pretab 2) with scalefac_scale 0 lowers e by 4.
  EXPECT_FLOAT_EQ(mp3_gain_long(210, 0, 0, 15, 1), 0.5f);
  EXPECT_FLOAT_EQ(mp3_gain_long(210, 1, 1, 0, 0), 0.5f);            // 1 << 2
  EXPECT_FLOAT_EQ(mp3_gain_short(210, 1, 0, 0), 0.25f);             // 8 x subblock gain
  EXPECT_FLOAT_EQ(mp3_gain_short(210, 0, 2, 1), 0.25f);             // 4 x scale factor
  EXPECT_FLOAT_EQ(mp3_gain_long(213, 0, 0, 0, 0), (float)pow(2.0, 0.75));
  // Every value 13 linbits can give (15 + 8191) has its power.
  EXPECT_NEAR(mp3_dequant_sample(8206, 1.0f), pow(8206.0, 4.0 / 3.0), 1.0);
  EXPECT_NEAR(mp3_dequant_sample(-8192, 1.0f), -pow(8192.0, 4.0 / 3.0), 1.0);
}

TEST_F(Mp3Decode, ShortBlocksAreReordered) {
  // 44100 Hz: band 1, window 2, k = 0 (frequency 4) lands at position 16.
  mp3_side.window_switching[0][0] = 1;
  mp3_side.block_type[0][0] = 2;
  mp3_side.global_gain[0][0] = 210;
  memset(mp3_quant, 0, sizeof mp3_quant);
  mp3_quant[0][12 + 2 * 4] = 1;  // transmitted: band 0 (12 lines), band 1 window 2 at 20
  mp3_line_count[0] = 24;
  mp3_dequant_channel(0, 0, &mp3_side, &g_s);
  for (int i = 0; i < 576; i++) EXPECT_EQ(mp3_xr[0][i], i == 16 ? 1.0f : 0.0f) << i;
}

TEST_F(Mp3Decode, SilentGranulesKeepASmallSubbandCount) {
  for (u32 mode_ext : {0u, 1u, 2u, 3u}) {
    g_s.mode = 1;
    g_s.mode_extension = mode_ext;
    mp3_line_count[0] = mp3_line_count[1] = 0;
    memset(mp3_quant, 0, sizeof mp3_quant);
    if (mode_ext) mp3_dequant_joint_stereo(0, &mp3_side, &g_s);
    else mp3_dequant_downmix(0, &mp3_side, &g_s);
    EXPECT_GE(mp3_nonzero_subbands[0], 1u);
    EXPECT_LE(mp3_nonzero_subbands[0], 2u);
  }
  mp3_dequant_channel(0, 0, &mp3_side, &g_s);
  EXPECT_EQ(mp3_nonzero_subbands[0], 1u);
  // Under intensity stereo the right channel's own lines count as well.
  g_s.mode_extension = 3;
  mp3_line_count[0] = 18;
  mp3_line_count[1] = 300;
  mp3_quant[1][299] = 1;
  mp3_dequant_joint_stereo(0, &mp3_side, &g_s);
  EXPECT_GE(mp3_nonzero_subbands[0], 17u);
}

TEST_F(Mp3Decode, MidSideAndIntensityStereo) {
  g_s.mode = 1;
  for (int ch = 0; ch < 2; ch++) mp3_side.global_gain[0][ch] = 210;
  memset(mp3_quant, 0, sizeof mp3_quant);
  // Mid/side: m = 1, s = 1 gives left sqrt(2), right 0.
  g_s.mode_extension = 2;
  mp3_quant[0][0] = mp3_quant[1][0] = 1;
  mp3_line_count[0] = mp3_line_count[1] = 2;
  mp3_dequant_joint_stereo(0, &mp3_side, &g_s);
  EXPECT_NEAR(mp3_xr[0][0], 1.41421354f, 1e-6);
  EXPECT_NEAR(mp3_xr[1][0], 0.0f, 1e-6);
  // MPEG-1 intensity, right channel silent: positions 3 (both halves), 0
  // (all right) and 7 (illegal: plain stereo).
  g_s.mode_extension = 1;
  memset(mp3_quant, 0, sizeof mp3_quant);
  mp3_quant[0][100] = 8;  // band 13 at 44100 Hz (lines 90..109)
  mp3_line_count[0] = 102;
  mp3_line_count[1] = 0;
  const struct {
    i32 pos;
    float left, right;
  } cases[] = {{3, 8.0f, 8.0f}, {0, 0.0f, 16.0f}, {7, 16.0f, 0.0f}, {6, 16.0f, 0.0f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pos);
    mp3_scalefac_long[0][1][13] = c.pos;
    mp3_dequant_joint_stereo(0, &mp3_side, &g_s);
    EXPECT_NEAR(mp3_xr[0][100], c.left, 1e-5);
    EXPECT_NEAR(mp3_xr[1][100], c.right, 1e-5);
  }
}

TEST_F(Mp3Decode, DownmixAveragesTheChannels) {
  g_s.mode = 0;
  for (int ch = 0; ch < 2; ch++) mp3_side.global_gain[0][ch] = 210;
  memset(mp3_quant, 0, sizeof mp3_quant);
  mp3_quant[0][10] = 1;
  mp3_quant[1][10] = 8;
  mp3_quant[1][40] = -1;
  mp3_line_count[0] = 12;
  mp3_line_count[1] = 42;
  mp3_dequant_downmix(0, &mp3_side, &g_s);
  EXPECT_FLOAT_EQ(mp3_xr[0][10], (1.0f + 16.0f) / 2);
  EXPECT_FLOAT_EQ(mp3_xr[0][40], -0.5f);
  EXPECT_GE(mp3_nonzero_subbands[0], 3u);
  // Mixed blocks: two of them average like any pair (both keep lines 0..35 in
  // frequency order); one beside a block of another kind cannot be mixed
  // down, and the stream is to end.
  const struct {
    u32 mixed0, mixed1, failed;
  } blocks[] = {{1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
  for (const auto &b : blocks) {
    SCOPED_TRACE(testing::Message() << b.mixed0 << b.mixed1);
    for (int ch = 0; ch < 2; ch++) {
      mp3_side.window_switching[0][ch] = 1;
      mp3_side.block_type[0][ch] = 2;
    }
    mp3_side.mixed_block[0][0] = b.mixed0;
    mp3_side.mixed_block[0][1] = b.mixed1;
    memset(mp3_quant, 0, sizeof mp3_quant);
    mp3_quant[0][10] = 1;
    mp3_quant[1][10] = 8;
    mp3_line_count[0] = mp3_line_count[1] = 12;
    mp3_downmix_failed = 0;
    mp3_dequant_downmix(0, &mp3_side, &g_s);
    EXPECT_EQ(mp3_downmix_failed, b.failed);
    if (!b.failed) {
      EXPECT_FLOAT_EQ(mp3_xr[0][10], (1.0f + 16.0f) / 2);
      for (u32 i = 36; i < 576; i++) ASSERT_EQ(mp3_xr[0][i], 0.0f) << i;
    }
  }
}

}  // namespace
