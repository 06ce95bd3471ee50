// Headers, the frame search, the bit readers and the main-data reservoir.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mp3_internal.h"

namespace {

// A stream reading from bytes in memory through the decoder's own callbacks.
struct MemStream {
  MP3_STREAM s;
  MP3_MEM_SOURCE mem;
  std::vector<u8> data;
  explicit MemStream(std::vector<u8> bytes) : data(std::move(bytes)) {
    memset(&s, 0, sizeof s);
    mem.data = mem.cursor = data.data();
    mem.end = data.data() + data.size();
    s.source = &mem;
    s.read = mp3_mem_read;
    s.rewind = mp3_mem_rewind;
  }
};

std::vector<u8> frame(u8 b1, u8 b2, u8 b3, size_t size) {
  std::vector<u8> f(size, 0);
  f[0] = 0xFF, f[1] = b1, f[2] = b2, f[3] = b3;
  return f;
}

std::vector<u8> join(std::vector<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Mp3Bits, HeaderFieldsAndCheck) {
  static MemStream m(frame(0xFB, 0x90, 0x64, 417));
  ASSERT_EQ(mp3_frame_sync(&m.s), MP3_READ_OK);
  EXPECT_EQ(m.s.id, 1u);
  EXPECT_EQ(m.s.layer, 1u);
  EXPECT_EQ(m.s.protection, 1u);
  EXPECT_EQ(m.s.bitrate_index, 9u);
  EXPECT_EQ(m.s.sampling_index, 0u);
  EXPECT_EQ(m.s.mode, 1u);
  EXPECT_EQ(m.s.mode_extension, 2u);
  EXPECT_EQ(m.s.emphasis, 0u);

  struct Check {
    u32 f[12];
    i32 result;
  };
  const Check checks[] = {
      {{1, 1, 1, 9, 0, 0, 0, 1, 2, 0, 0, 0}, 0},
      {{1, 0, 1, 9, 0, 0, 0, 1, 0, 0, 0, 0}, -1},   // layer 0 is reserved
      {{1, 1, 1, 15, 0, 0, 0, 1, 0, 0, 0, 0}, -1},  // forbidden bit rate
      {{1, 1, 1, 9, 3, 0, 0, 1, 0, 0, 0, 0}, -1},   // reserved sampling rate
      {{1, 3, 1, 15, 3, 1, 1, 3, 3, 1, 1, 3}, -1},  // what a run of 0xFF bytes reads as
      {{1, 3, 1, 9, 0, 0, 0, 1, 0, 0, 0, 0}, -1},   // Layer I without CRC
      {{1, 3, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0}, 0},    // Layer I with CRC
      {{0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 0, 0}, 0},    // free format passes the check
  };
  for (const Check &c : checks) EXPECT_EQ(mp3_header_check(c.f), c.result);
  // Plain stereo keeps no mode extension.
  static MemStream st(frame(0xFB, 0x90, 0x30, 417));
  ASSERT_EQ(mp3_frame_sync(&st.s), MP3_READ_OK);
  EXPECT_EQ(st.s.mode, 0u);
  EXPECT_EQ(st.s.mode_extension, 0u);
}

TEST(Mp3Bits, FrameSearchResultCodes) {
  // 128 kbit/s at 44100 Hz: 417 bytes without padding.
  const std::vector<u8> l3 = frame(0xFB, 0x90, 0x64, 417);
  struct Case {
    std::vector<u8> bytes;
    u32 code;
    size_t skipped;  // bytes before the frame found
  };
  std::vector<u8> ff(7, 0xFF);
  const Case cases[] = {
      {join({l3, l3}), MP3_READ_OK, 0},
      {join({ff, l3, l3}), MP3_READ_OK, 7},                          // 0xFF runs are passed over
      {join({{1, 2, 0xFF, 0xFB, 0x90}, l3, l3}), MP3_READ_OK, 5},    // a header not confirmed one frame on
      {join({frame(0xE3, 0x18, 0xC4, 72), frame(0xE3, 0x18, 0xC4, 72)}), MP3_READ_MPEG25, 0},
      {join({frame(0xFE, 0x90, 0x64, 312), frame(0xFE, 0x90, 0x64, 312)}), MP3_READ_LAYER1, 0},
      {join({frame(0xFE, 0x90, 0x64, 2000)}), MP3_READ_END, 0},  // Layer I with CRC, not confirmed
      {join({frame(0xFB, 0x00, 0x64, 300), frame(0xFB, 0x00, 0x64, 300)}), MP3_READ_FREE_FORMAT, 0},
      {{0xFF, 0xFB, 0x90}, MP3_READ_END, 0},
      {{}, MP3_READ_END, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    SCOPED_TRACE(i);
    static MemStream m({});
    m.~MemStream();
    new (&m) MemStream(cases[i].bytes);
    EXPECT_EQ(mp3_frame_sync(&m.s), cases[i].code);
    if (cases[i].code == MP3_READ_OK) {
      EXPECT_EQ((size_t)(m.mem.cursor - m.data.data()), cases[i].skipped + 4);
    }
  }
  // A lone free-format header with nothing like it behind is junk.
  static MemStream lone(join({frame(0xFB, 0x00, 0x64, 300), std::vector<u8>(3000, 0)}));
  EXPECT_EQ(mp3_frame_sync(&lone.s), MP3_READ_END);
}

TEST(Mp3Bits, HeaderBitsNeverReachPastTheSideInformation) {
  static MemStream m(std::vector<u8>(64, 0xFF));
  ASSERT_EQ(mp3_header_read(&m.s, 32), MP3_READ_OK);
  m.s.header_bit_pos = 256 - 7;
  // The last seven bits, then zeros from the spare bytes.
  EXPECT_EQ(mp3_header_bits(&m.s, 25), 0x7Fu << 18);
  EXPECT_EQ(mp3_crc_read(&m.s), 0xFFFFu);
}

TEST(Mp3Bits, ReservoirRingAndMirror) {
  std::vector<u8> bytes(300);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (u8)(i + 1);
  static MemStream m(bytes);
  m.s.reservoir_fill = 4094;
  EXPECT_EQ(mp3_reservoir_append(&m.s, 100), MP3_READ_OK);
  EXPECT_EQ(m.s.reservoir_fill, 98u);
  EXPECT_EQ(m.s.reservoir[4094], 1);
  EXPECT_EQ(m.s.reservoir[4095], 2);
  EXPECT_EQ(m.s.reservoir[0], 3);
  EXPECT_EQ(m.s.reservoir[97], 100);
  EXPECT_EQ(0, memcmp(m.s.reservoir + 4096, m.s.reservoir, 4));
  // 8 bits at 32764: four from ring byte 4095 and four from ring byte 0.
  m.s.reservoir_bit_pos = 32764;
  EXPECT_EQ(mp3_bits_peek(&m.s, 8), ((2u & 15) << 4) | (3u >> 4));
  EXPECT_EQ(mp3_reservoir_bits(&m.s, 8), ((2u & 15) << 4) | (3u >> 4));
  EXPECT_EQ(m.s.reservoir_bit_pos, 4u);
  EXPECT_EQ(mp3_reservoir_bits(&m.s, 0), 0u);
  mp3_bits_skip(&m.s, 32765);
  EXPECT_EQ(m.s.reservoir_bit_pos, 1u);
  // An append from an empty ring mirrors its first bytes too; one that meets
  // the end of the data still counts in full.
  m.s.reservoir_fill = 0;
  EXPECT_EQ(mp3_reservoir_append(&m.s, 500), MP3_READ_END);
  EXPECT_EQ(m.s.reservoir_fill, 500u);
  EXPECT_EQ(0, memcmp(m.s.reservoir + 4096, m.s.reservoir, 4));
}

TEST(Mp3Bits, MirrorFollowsAnAppendBehindAShortWrap) {
  // A wrap that moves two bytes, then an append from ring byte 2: a read at
  // the ring's last byte runs through the mirror into both appends.
  std::vector<u8> bytes(64);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (u8)(0xA0 + i);
  static MemStream m(bytes);
  memset(m.s.reservoir, 0x55, sizeof m.s.reservoir);
  m.s.reservoir_fill = 4095;
  ASSERT_EQ(mp3_reservoir_append(&m.s, 3), MP3_READ_OK);  // 4095, then ring 0 and 1
  ASSERT_EQ(m.s.reservoir_fill, 2u);
  ASSERT_EQ(mp3_reservoir_append(&m.s, 10), MP3_READ_OK);  // ring 2..11
  EXPECT_EQ(0, memcmp(m.s.reservoir + 4096, m.s.reservoir, 4));
  // 25 bits from the last bit of ring byte 4095: its bit, then ring bytes 0,
  // 1 and 2 (0xA1, 0xA2, 0xA3).
  m.s.reservoir_bit_pos = 4095 * 8 + 7;
  const u32 word = ((u32)0xA0 << 24) | (0xA1 << 16) | (0xA2 << 8) | 0xA3;
  EXPECT_EQ(mp3_reservoir_bits(&m.s, 25), word & 0x1FFFFFFu);
}

}  // namespace
