// The S3M writer: the byte layout of what it writes, its refusals, and the
// reference player accepting and playing its files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mus_s3m_writer.h"
#include "support_engine.h"

namespace {

const MUS_S3M_CELL kEmpty = {MUS_S3M_NO_NOTE, 0, MUS_S3M_NO_VOLUME, MUS_S3M_NO_COMMAND, 0};

// Reads little-endian, low byte first. Neither reader checks bounds, so the file must reach past
// the bytes asked for.
u16 rd16(const std::vector<u8> &f, u32 at) { return (u16)(f[at] | (f[at + 1] << 8)); }
u32 rd32(const std::vector<u8> &f, u32 at) { return rd16(f, at) | ((u32)rd16(f, at + 2) << 16); }

// Owns every buffer that desc points into. A copy would still point at the first object's vectors,
// and resizing one after build can leave desc with a stale pointer, so tests fill it in place by
// reference.
struct Module {
  MUS_S3M_DESC desc;
  std::vector<MUS_S3M_CELL> cells;
  std::vector<MUS_S3M_PATTERN> patterns;
  std::vector<MUS_S3M_SAMPLE> samples;
  std::vector<i8> wave8;
  std::vector<i16> wave16;
  std::vector<u8> orders;
};

// Two samples (8-bit looping, 16-bit one-shot), one pattern of 4 channels and 3 orders.
void build(Module &m) {
  mus_s3m_desc_default(&m.desc);
  m.desc.title = "writer test";
  m.wave8.resize(64);
  for (int i = 0; i < 64; i++) m.wave8[i] = (i8)(i < 32 ? 100 : -100);
  m.wave16.resize(50);
  // Runs from -25000 to 24000 in steps of 1000, so the first and last values are easy to recognise
  // in the written file.
  for (int i = 0; i < 50; i++) m.wave16[i] = (i16)(i * 1000 - 25000);
  m.samples.resize(3);
  memset(m.samples.data(), 0, sizeof(MUS_S3M_SAMPLE) * 3);
  // The loop end may equal the length, 64 here; one more is refused, as a later test checks.
  m.samples[0] = {1, "square", m.wave8.data(), 64, 0, 1, 0, 64, 48, 8363};
  m.samples[1] = {0, "empty", nullptr, 0, 0, 0, 0, 0, 0, 0};
  m.samples[2] = {1, "ramp", m.wave16.data(), 50, 1, 0, 0, 0, 64, 16726};
  // Cells lie row by row, so row r, channel c is at r * 4 + c.
  m.cells.assign(64 * 4, kEmpty);
  m.cells[0] = {MUS_S3M_NOTE(4, 0), 1, 40, MUS_S3M_CMD('A'), 3};
  m.cells[1 * 4 + 2] = {MUS_S3M_NO_NOTE, 0, 20, MUS_S3M_NO_COMMAND, 0};
  // The command is 0, not MUS_S3M_NO_COMMAND, so the packed cell still carries command and info
  // bytes.
  m.cells[63 * 4 + 3] = {MUS_S3M_NOTE_OFF, 0, MUS_S3M_NO_VOLUME, 0, 0};
  m.patterns = {{m.cells.data(), 64, 4}};
  m.orders = {0, 254, 0};
  m.desc.orders = m.orders.data();
  m.desc.order_count = 3;
  m.desc.samples = m.samples.data();
  m.desc.sample_count = 3;
  m.desc.patterns = m.patterns.data();
  m.desc.pattern_count = 1;
}

std::vector<u8> write(const MUS_S3M_DESC &d) {
  // A null buffer asks only for the size, and 0 means refusal, which comes back as an empty
  // vector. The second call must return the same size.
  u32 size = mus_s3m_write(&d, nullptr, 0);
  std::vector<u8> f(size);
  if (size) {
    EXPECT_EQ(mus_s3m_write(&d, f.data(), size), size);
  }
  return f;
}


// The process id keeps runs side by side from sharing a file; the caller deletes it.
std::string temp_file(const std::vector<u8> &bytes, const char *tag) {
  std::string path = "/tmp/ks_writer_" + std::to_string(getpid()) + "_" + tag + ".s3m";
  std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
  return path;
}

TEST(Writer, HeaderOrdersAndParapointers) {
  Module m;
  build(m);
  std::vector<u8> f = write(m.desc);
  ASSERT_GE(f.size(), 0x60u);
  EXPECT_EQ(0, memcmp(f.data(), "writer test", 11));
  EXPECT_EQ(f[28], 0x1A);
  EXPECT_EQ(f[29], 16);
  // Three orders and one 255 filler take 0x60 to 0x63, which puts the parapointers at 0x64.
  EXPECT_EQ(rd16(f, 0x20), 4);  // 3 orders padded to an even count
  EXPECT_EQ(rd16(f, 0x22), 3);
  EXPECT_EQ(rd16(f, 0x24), 1);
  EXPECT_EQ(rd16(f, 0x28), 0x1320);
  EXPECT_EQ(rd16(f, 0x2A), 1);
  EXPECT_EQ(0, memcmp(&f[0x2C], "SCRM", 4));
  EXPECT_EQ(f[0x30], 64);
  EXPECT_EQ(f[0x31], 6);
  EXPECT_EQ(f[0x32], 125);
  EXPECT_EQ(f[0x33], 0xB0);
  EXPECT_EQ(f[0x40], 0);
  EXPECT_EQ(f[0x41], 8);
  EXPECT_EQ(f[0x48], 255);
  EXPECT_EQ(f[0x60], 0);
  EXPECT_EQ(f[0x61], 254);
  EXPECT_EQ(f[0x62], 0);
  EXPECT_EQ(f[0x63], 255);
  EXPECT_EQ(f.size() % 16, 0u);
  // Three instrument pointers, then one for the pattern, each counting units of 16 bytes.
  for (u32 i = 0; i < 4; i++) {
    u32 para = rd16(f, 0x64 + 2 * i);
    EXPECT_GT(para, 0u);
    EXPECT_LT(para * 16, f.size());
  }
}

TEST(Writer, InstrumentsAndSampleData) {
  Module m;
  build(m);
  m.desc.ffi = 2;  // unsigned samples
  std::vector<u8> f = write(m.desc);
  u32 i0 = rd16(f, 0x64) * 16, i1 = rd16(f, 0x66) * 16, i2 = rd16(f, 0x68) * 16;
  EXPECT_EQ(f[i0], 1);
  EXPECT_EQ(rd32(f, i0 + 0x10), 64u);
  EXPECT_EQ(rd32(f, i0 + 0x14), 0u);
  EXPECT_EQ(rd32(f, i0 + 0x18), 64u);
  EXPECT_EQ(f[i0 + 0x1C], 48);
  EXPECT_EQ(f[i0 + 0x1F], 1);
  EXPECT_EQ(rd32(f, i0 + 0x20), 8363u);
  EXPECT_EQ(0, memcmp(&f[i0 + 0x30], "square", 6));
  EXPECT_EQ(0, memcmp(&f[i0 + 0x4C], "SCRS", 4));
  EXPECT_EQ(f[i1], 0);
  EXPECT_EQ(f[i2 + 0x1F], 4);
  // The sample's segment is 24 bits wide: its high byte at 0x0D, its low word at 0x0E.
  u32 seg0 = ((u32)f[i0 + 0x0D] << 16) + rd16(f, i0 + 0x0E);
  u32 seg2 = ((u32)f[i2 + 0x0D] << 16) + rd16(f, i2 + 0x0E);
  ASSERT_LE(seg0 * 16 + 64, f.size());
  ASSERT_LE(seg2 * 16 + 100, f.size());
  EXPECT_EQ(f[seg0 * 16], 100 + 128);        // unsigned storage
  // Byte 40 is in the negative half of the square: -100 + 128 = 28.
  EXPECT_EQ(f[seg0 * 16 + 40], 256 - 100 - 128);
  EXPECT_EQ(rd16(f, seg2 * 16), (u16)(-25000 + 32768));
  // The last of 50 values starts at byte 49 * 2 = 98.
  EXPECT_EQ(rd16(f, seg2 * 16 + 98), (u16)(24000 + 32768));
}

TEST(Writer, PackedPatternRows) {
  Module m;
  build(m);
  std::vector<u8> f = write(m.desc);
  // The pattern pointer follows the three instrument pointers: 0x64 + 3 * 2 = 0x6A.
  u32 p = rd16(f, 0x6A) * 16;
  u32 len = rd16(f, p);
  // Row 0: channel 0 with note, instrument, volume, command; row 1: channel 2
  // volume only; rows 2..62 empty; row 63: channel 3 note off and command 0.
  std::vector<u8> expect = {32 | 64 | 128, 0x40, 1, 40, 1, 3, 0, 64 | 2, 20, 0};
  // An empty row is just its end byte, 0.
  for (int r = 2; r < 63; r++) expect.push_back(0);
  // In the first byte, 32 announces note and instrument, 128 command and info, and the low five
  // bits give the channel. The final 0 ends the row.
  for (u8 b : {(u8)(32 | 128 | 3), (u8)254, (u8)0, (u8)0, (u8)0, (u8)0}) expect.push_back(b);
  // The stored length counts its own two bytes.
  ASSERT_EQ(len, expect.size() + 2);
  EXPECT_EQ(std::vector<u8>(f.begin() + p + 2, f.begin() + p + len), expect);
}

TEST(Writer, RefusesWhatTheFormatCannotHold) {
  Module m;
  build(m);
  struct Case {
    const char *name;
    void (*spoil)(Module &);
  } cases[] = {
      {"loop past the sample", [](Module &x) { x.samples[0].loop_end = 65; }},
      {"loop begin after end", [](Module &x) { x.samples[0].loop_begin = 40, x.samples[0].loop_end = 30; }},
      {"65 rows", [](Module &x) { x.patterns[0].rows = 65; }},
      {"33 channels", [](Module &x) { x.patterns[0].channels = 33; }},
      {"sample without data", [](Module &x) { x.samples[2].data = nullptr; }},
      {"256 instruments", [](Module &x) { x.desc.sample_count = 256; }},
  };
  // Each case spoils a freshly built module, so only one thing is wrong at a time. The 256
  // instruments case raises the count alone while the array still holds three, so the refusal has
  // to come before the samples are read.
  for (const Case &c : cases) {
    Module bad;
    build(bad);
    c.spoil(bad);
    EXPECT_EQ(mus_s3m_write(&bad.desc, nullptr, 0), 0u) << c.name;
  }
  u32 size = mus_s3m_write(&m.desc, nullptr, 0);
  // A buffer one byte short must be refused, and an exact one filled without touching the 16 bytes
  // of 0xEE behind it.
  std::vector<u8> small(size - 1, 0xEE), guard(size + 16, 0xEE);
  EXPECT_EQ(mus_s3m_write(&m.desc, small.data(), size - 1), 0u);
  EXPECT_EQ(mus_s3m_write(&m.desc, guard.data(), size), size);
  for (u32 i = size; i < guard.size(); i++) EXPECT_EQ(guard[i], 0xEE);
}

TEST(Writer, ReferencePlayerReadsAndPlaysIt) {
  Module m;
  build(m);
  std::string path = temp_file(write(m.desc), "ref");
  std::string info = ks_test_run("openmpt123 --info '" + path + "' 2>&1");
  EXPECT_NE(info.find("writer test"), std::string::npos) << info;
  EXPECT_NE(info.find("Type.......: s3m "), std::string::npos) << info;
  // Two orders of 64 rows at speed 3 after row 0 (A03), tempo 125: about 7.7 s.
  std::string raw = ks_test_run("openmpt123 --batch --quiet --stdout --no-float --samplerate 8000 --channels 1 "
                        "--filter 1 --dither 0 '" + path + "' 2>/dev/null");
  // The output is 16-bit mono, two bytes per sample at 8000 samples a second.
  double seconds = raw.size() / 2.0 / 8000;
  // The player's own count of the song, and its rendering (which may add a
  // short tail while the last note fades).
  EXPECT_NE(info.find("Duration...: 00:07.679"), std::string::npos) << info;
  // A tick lasts 2.5 / 125 = 0.02 s, so 128 rows of 3 ticks take 7.68 s.
  EXPECT_NEAR(seconds, 2 * 64 * 3 * 2.5 / 125, 0.15);
  size_t loud = 0;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    // The casts to u8 stop a negative char from spreading its sign into the high byte.
    i16 s = (i16)((u8)raw[i] | ((u8)raw[i + 1] << 8));
    if (s > 1000 || s < -1000) loud++;
  }
  // 8000 samples are one second of sound.
  EXPECT_GT(loud, 8000u);  // the looping square sounds
  unlink(path.c_str());
}

}  // namespace
