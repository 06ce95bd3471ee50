// Output conversion: every converter index against a reference written here
// from the format's description, silence in every format, and the output
// unit's choice between converting and silence.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mus_internal.h"

namespace {

i64 clampv(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The bytes one frame becomes, as the format is described: 16-bit mono from
// (L + R) >> 9, 8-bit mono from that >> 8, 16-bit stereo from each clamped to
// 24 bits >> 8, 8-bit stereo from each >> 16 clamped to 8 bits; unsigned adds
// the half range, swap exchanges the bytes, reversed writes right first.
void reference_frame(u32 index, i32 l, i32 r, std::vector<u8> &left_out, std::vector<u8> &right_out,
                     bool split) {
  bool b16 = index & 1, stereo = index & 2, sign = index & 4, swap = index & 8, rev = index & 16;
  auto emit = [&](std::vector<u8> &out, i64 v) {
    if (b16) {
      u16 s = (u16)(sign ? v : v + 32768);
      u8 lo = (u8)s, hi = (u8)(s >> 8);
      if (swap) std::swap(lo, hi);
      out.push_back(lo);
      out.push_back(hi);
    } else {
      out.push_back((u8)(sign ? v : v + 128));
    }
  };
  if (!stereo) {
    i64 m = clampv(((i64)l + r) >> 9, -32768, 32767);
    if (!b16) m >>= 8;
    emit(left_out, m);
    if (split) emit(right_out, m);
    return;
  }
  i64 a, b;
  if (b16) {
    a = clampv(l, -8388608, 8388607) >> 8;
    b = clampv(r, -8388608, 8388607) >> 8;
  } else {
    a = clampv(l >> 16, -128, 127);
    b = clampv(r >> 16, -128, 127);
  }
  if (rev) std::swap(a, b);
  emit(left_out, a);
  emit(split ? right_out : left_out, b);
}

std::vector<i32> test_sums() {
  // Zero, small values of both signs, the clamp edges and far beyond them.
  const i32 values[] = {0,        1,          -1,          255,        -256,      32767,     -32768,
                        8388607,  8388608,    -8388608,    -8388609,   0x7FFFFF00, (i32)0x80000000,
                        12345678, -12345678,  0x7FFFFFFF,  65536 * 127, -65536 * 128, 100000};
  std::vector<i32> sums;
  for (i32 l : values)
    for (i32 r : values) {
      sums.push_back(l);
      sums.push_back(r);
    }
  return sums;
}

TEST(Output, EveryInterleavedConverterMatchesTheReference) {
  std::vector<i32> sums = test_sums();
  u32 frames = (u32)sums.size() / 2;
  for (u32 index = 0; index < 32; index++) {
    std::vector<u8> expected, unused;
    for (u32 f = 0; f < frames; f++) reference_frame(index, sums[2 * f], sums[2 * f + 1], expected, unused, false);
    std::vector<u8> got(expected.size() + 8, 0xEE);
    mus_convert_interleaved[index](frames, sums.data(), got.data());
    EXPECT_EQ(std::vector<u8>(got.begin(), got.begin() + (long)expected.size()), expected) << "index " << index;
    for (size_t i = expected.size(); i < got.size(); i++) EXPECT_EQ(got[i], 0xEE) << "wrote past the frames";
  }
}

TEST(Output, EverySplitConverterMatchesTheReference) {
  std::vector<i32> sums = test_sums();
  u32 frames = (u32)sums.size() / 2;
  for (u32 index = 0; index < 32; index++) {
    std::vector<u8> el, er;
    for (u32 f = 0; f < frames; f++) reference_frame(index, sums[2 * f], sums[2 * f + 1], el, er, true);
    std::vector<u8> gl(el.size() + 4, 0xEE), gr(er.size() + 4, 0xEE);
    mus_convert_split[index](frames, sums.data(), gl.data(), gr.data());
    EXPECT_EQ(std::vector<u8>(gl.begin(), gl.begin() + (long)el.size()), el) << "index " << index;
    EXPECT_EQ(std::vector<u8>(gr.begin(), gr.begin() + (long)er.size()), er) << "index " << index;
    EXPECT_EQ(gl[el.size()], 0xEE);
    EXPECT_EQ(gr[er.size()], 0xEE);
  }
}

TEST(Output, ConverterIndexFromFormatBits) {
  // 16-bit, stereo, signed, swap, reversed map to bits 0..4.
  EXPECT_EQ(mus_convert_index(0x01), 1u);
  EXPECT_EQ(mus_convert_index(0x02), 2u);
  EXPECT_EQ(mus_convert_index(0x0C), 0u) << "interpolation bits do not choose a converter";
  EXPECT_EQ(mus_convert_index(0x10), 4u);
  EXPECT_EQ(mus_convert_index(0x20), 8u);
  EXPECT_EQ(mus_convert_index(0x40), 16u);
  EXPECT_EQ(mus_convert_index(0x7F), 31u);
  // The sound module's 16-bit stereo format: 2 + 17.
  EXPECT_EQ(mus_convert_index(19), 7u);
}

TEST(Output, EdgeValues) {
  i32 loud[2] = {0x7FFFFF00, 0x7FFFFF00};
  u8 out[4];
  mus_convert_interleaved[7](1, loud, out);
  EXPECT_EQ(out[0] | (out[1] << 8), 32767);
  mus_convert_interleaved[3](1, loud, out);
  EXPECT_EQ(out[0] | (out[1] << 8), 65535);
  // Mono sums both sides first: hard left at 2x equals centre at 1x each.
  i32 left_only[2] = {2 << 16, 0}, centre[2] = {1 << 16, 1 << 16};
  u8 a[2], b[2];
  mus_convert_interleaved[5](1, left_only, a);
  mus_convert_interleaved[5](1, centre, b);
  EXPECT_EQ(memcmp(a, b, 2), 0);
}

struct SilenceCase {
  u8 format;
  u8 first, second;
};

TEST(Output, SilenceInEveryFormat) {
  const SilenceCase cases[] = {
      {0x00, 128, 128},  // unsigned 8-bit
      {0x10, 0, 0},      // signed 8-bit
      {0x01, 0x00, 0x80},  // unsigned 16-bit little-endian
      {0x21, 0x80, 0x00},  // unsigned 16-bit swapped
      {0x11, 0, 0},      // signed 16-bit
      {0x33, 0, 0},      // signed stereo swapped
  };
  u8 saved = mus_output_format;
  for (const SilenceCase &c : cases) {
    mus_output_format = c.format;
    u8 buf[9];
    memset(buf, 0xEE, sizeof(buf));
    mus_api_fill_silence(buf, 7);
    EXPECT_EQ(buf[0], c.first) << (int)c.format;
    EXPECT_EQ(buf[1], c.second) << (int)c.format;
    EXPECT_EQ(buf[4], c.first) << (int)c.format;
    EXPECT_EQ(buf[7], 0xEE) << "past the bytes asked for";
    // 16-bit formats fill whole samples only.
    EXPECT_EQ(buf[6], (c.format & 1) ? 0xEE : c.first) << (int)c.format;
  }
  mus_output_format = saved;
}

TEST(Output, UnitWritesSilenceWhenNothingWasMixedAndConvertsOtherwise) {
  u8 saved_format = mus_output_format;
  i32 buffer[8] = {1 << 16, -(1 << 16), 2 << 16, 0, 0, 0, 0, 0};
  i32 *buffers[1] = {buffer};
  u32 bytes[1] = {sizeof(buffer)};
  u8 flags[1] = {0};
  MUS_UNIT_RUNTIME record = {1, 0, 1, 0, 0, 0, nullptr};
  MUS_UNIT_RUNTIME *records[1] = {&record};
  mus_out_buffers = buffers;
  mus_out_buffer_bytes = bytes;
  mus_out_buffer_flags = flags;
  mus_out_buffer_count = 1;
  mus_unit_records = records;
  mus_unit_count = 1;
  mus_output_format = 0x02;  // unsigned 8-bit stereo
  u8 out[8];
  memset(out, 0xEE, sizeof(out));
  mus_render_dest = out;
  mus_render_dest_right = nullptr;
  mus_bus_units_run(2);
  EXPECT_EQ(out[0], 128);
  EXPECT_EQ(out[3], 128);
  EXPECT_EQ(out[4], 0xEE);
  flags[0] = 1;
  mus_bus_units_run(2);
  EXPECT_EQ(out[0], 129);
  EXPECT_EQ(out[1], 127);
  EXPECT_EQ(out[2], 130);
  // Split: 16-bit mono silence into both buffers, frames x 2 bytes each.
  u8 l[6], r[6];
  memset(l, 0xEE, 6);
  memset(r, 0xEE, 6);
  flags[0] = 0;
  mus_output_format = 0x11;
  mus_render_dest = l;
  mus_render_dest_right = r;
  mus_bus_units_run(2);
  EXPECT_EQ(l[3], 0);
  EXPECT_EQ(r[3], 0);
  EXPECT_EQ(l[4], 0xEE);
  EXPECT_EQ(r[4], 0xEE);
  // Unit types 0 and 2 and above do nothing.
  record.type = 2;
  memset(l, 0xEE, 6);
  mus_bus_units_run(2);
  EXPECT_EQ(l[0], 0xEE);
  mus_render_dest_right = nullptr;
  mus_out_buffer_count = 0;
  mus_unit_count = 0;
  mus_out_buffers = nullptr;
  mus_out_buffer_bytes = nullptr;
  mus_out_buffer_flags = nullptr;
  mus_unit_records = nullptr;
  mus_output_format = saved_format;
}

}  // namespace
