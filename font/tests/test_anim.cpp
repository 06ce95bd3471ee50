// FLI/FLC playback: files made by the tests' own writer, decoded frame by
// frame and compared with ffmpeg's decoding of the same files.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks_anim.h"
#include "support_anim.h"
#include "support_engine.h"
#include "support_flic_writer.h"

using flic::Bytes;
using flic::Picture;

namespace {

class AnimFlic : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    used_at_start = ks_mem_used_get();
    dir = ks_test_temp_dir("anim_flic");
    anim_clock_manual(100000);
    memset(&anim, 0xCD, sizeof anim);  // open must zero the record itself
  }
  void TearDown() override {
    ks_anim_close(&anim);
    anim_clock_real();
    EXPECT_EQ(ks_mem_used_get(), used_at_start) << "the player left memory allocated";
    ks_test_engine_stop();
  }
  std::string write(const std::string &name, const Bytes &bytes) {
    std::string path = dir + "/" + name;
    ks_test_write_file(path, bytes);
    return path;
  }
  i32 open(const std::string &path, u8 mode = KS_ANIM_FLC) {
    return ks_anim_open(&anim, ks_test_win_path(path).c_str(), mode);
  }
  Picture frame() const { return Picture(anim.pixels, anim.pixels + anim.size); }
  std::string dir;
  KS_ANIM anim;
  i32 used_at_start = 0;
};

// A picture with runs, single pixels and a border, so that every packet kind
// of the encoders is used.
Picture pattern(unsigned w, unsigned h, unsigned seed) {
  Picture p(w * h);
  for (unsigned y = 0; y < h; y++)
    for (unsigned x = 0; x < w; x++) {
      unsigned v = (x / 5 + y / 3 + seed) % 7 == 0 ? (x * 7 + y * 13 + seed) : (y + seed * 40);
      p[y * w + x] = (uint8_t)v;
    }
  return p;
}

// Changes a few spans of `p`: a run, a lone pixel, a changed last column.
Picture touch(Picture p, unsigned w, unsigned h, unsigned seed) {
  for (unsigned x = 2; x < w / 2; x++) p[(h / 3) * w + x] = (uint8_t)(200 + seed);
  p[(h / 2) * w + 1] ^= 0x55;
  p[(h - 1) * w + w - 1] = (uint8_t)(seed * 3 + 1);
  for (unsigned y = h / 2; y < h; y += 3) p[y * w + (y % w)] = (uint8_t)(y + seed);
  return p;
}

std::vector<uint8_t> ramp_palette(unsigned seed) {
  std::vector<uint8_t> rgb(768);
  for (unsigned i = 0; i < 256; i++) {
    rgb[i * 3] = (uint8_t)(i + seed);
    rgb[i * 3 + 1] = (uint8_t)(255 - i);
    rgb[i * 3 + 2] = (uint8_t)(i * 7 + seed);
  }
  return rgb;
}

std::vector<uint8_t> palette_of(const KS_ANIM &a) {
  std::vector<uint8_t> rgb(768);
  for (int i = 0; i < 256; i++) {
    rgb[i * 3] = a.palette->color[i].r;
    rgb[i * 3 + 1] = a.palette->color[i].g;
    rgb[i * 3 + 2] = a.palette->color[i].b;
  }
  return rgb;
}

// --------------------------------------------------------------------------
// Every chunk type against the reference decoder

struct Built {
  Bytes file;
  std::vector<Picture> frames;  // the pictures the frames must decode to
  std::vector<bool> six_bit;    // the frame's palette came from COLOR_64
};

Built every_chunk_file(bool flc, unsigned w, unsigned h) {
  Built b;
  std::vector<Bytes> chunks;
  chunks.push_back(flic::chunk(0xF100, Bytes(10, '\x01')));  // prefix chunk, stepped over
  Picture p1 = pattern(w, h, 1);
  chunks.push_back(flic::frame_chunk({flic::sub_chunk(4, flic::color_all(ramp_palette(3))),
                                      flic::sub_chunk(15, flic::byte_run(p1, w, h))}));
  b.frames.push_back(p1);
  b.six_bit.push_back(false);
  // An unknown sub-chunk (a postage stamp) is ignored; the word delta changes
  // a few spans, the last column of odd widths among them.
  Picture p2 = touch(p1, w, h, 2);
  chunks.push_back(flic::frame_chunk({flic::sub_chunk(18, Bytes(20, '\x07')),
                                      flic::sub_chunk(7, flic::delta_flc(p1, p2, w, h))}));
  b.frames.push_back(p2);
  b.six_bit.push_back(false);
  // The byte delta.
  Picture p3 = touch(p2, w, h, 5);
  for (unsigned x = 0; x < w; x++) p3[x] = (uint8_t)(x * 3);
  chunks.push_back(flic::frame_chunk({flic::sub_chunk(12, flic::delta_fli(p2, p3, w, h))}));
  b.frames.push_back(p3);
  b.six_bit.push_back(false);
  // A raw copy with 6-bit colours of two packets (the second skips 10).
  Picture p4 = pattern(w, h, 9);
  std::vector<uint8_t> c1 = {63, 0, 31, 1, 2, 3}, c2 = {10, 20, 30};
  chunks.push_back(flic::frame_chunk({flic::sub_chunk(11, flic::color_data({{0, 2, c1}, {10, 1, c2}})),
                                      flic::sub_chunk(16, Bytes(p4.begin(), p4.end()))}));
  b.frames.push_back(p4);
  b.six_bit.push_back(true);
  // A black frame, then the byte delta drawn over it.
  Picture black(w * h, 0);
  chunks.push_back(flic::frame_chunk({flic::sub_chunk(13, "")}));
  b.frames.push_back(black);
  b.six_bit.push_back(true);
  Picture p6 = touch(black, w, h, 7);
  chunks.push_back(flic::frame_chunk({flic::sub_chunk(12, flic::delta_fli(black, p6, w, h))}));
  b.frames.push_back(p6);
  b.six_bit.push_back(true);
  b.file = flic::file(flc, (unsigned)b.frames.size(), w, h, flc ? 50 : 4, chunks);
  return b;
}

TEST_F(AnimFlic, EveryChunkTypeMatchesTheWriterAndTheReferenceDecoder) {
  // For widths that are not a multiple of 4 the reference decoder is no
  // reference: it writes the odd last byte of a word-delta line at the end of
  // its own padded row and skips raw copies that are not padded to 4 bytes a
  // row. Those frames are checked against the pictures written alone.
  struct Case {
    bool flc;
    unsigned w, h;
    bool reference;
  } cases[] = {{true, 37, 23, false}, {true, 64, 20, true}, {false, 40, 17, true}, {true, 300, 9, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE((c.flc ? "FLC " : "FLI ") + std::to_string(c.w) + "x" + std::to_string(c.h));
    Built b = every_chunk_file(c.flc, c.w, c.h);
    std::string path = write(c.flc ? "all.flc" : "all.fli", b.file);
    std::vector<std::string> ref = anim_ffmpeg_frames(path, "pal8", c.w * c.h + 1024);
    ASSERT_GE(ref.size(), b.frames.size()) << "ffmpeg could not decode the file";

    ASSERT_EQ(open(path, c.flc ? KS_ANIM_FLC : KS_ANIM_FLI), 1);
    EXPECT_EQ(anim.kind, c.flc ? KS_ANIM_FLC : KS_ANIM_FLI);
    EXPECT_EQ(anim.width, c.w);
    EXPECT_EQ(anim.height, c.h);
    EXPECT_EQ(anim.size, c.w * c.h);
    EXPECT_EQ(anim.bits_per_pixel, 8);
    ASSERT_EQ(anim.frame_count, b.frames.size());
    for (size_t i = 0; i < b.frames.size(); i++) {
      SCOPED_TRACE("frame " + std::to_string(i + 1));
      ASSERT_EQ(ks_anim_next_frame(&anim, 1), 1);
      EXPECT_EQ(anim.current_frame, i + 1);
      Picture got = frame();
      EXPECT_TRUE(got == b.frames[i]) << "indices differ from the pictures written";
      if (!c.reference) continue;
      size_t diff = 0;
      while (diff < got.size() && got[diff] == (uint8_t)ref[i][diff]) diff++;
      EXPECT_EQ(diff, got.size()) << "indices differ from the reference decoder at x " << diff % c.w << " y "
                                  << diff / c.w << ": " << (int)got[diff] << " against "
                                  << (int)(uint8_t)ref[i][diff];
      // Reference palette entries are B, G, R, A. Six-bit colours may be
      // widened differently (63 may become 255 there, 252 here): within 3.
      std::vector<uint8_t> pal = palette_of(anim);
      int worst = 0;
      for (int e = 0; e < 256; e++)
        for (int k = 0; k < 3; k++) {
          int ours = pal[e * 3 + k];
          int theirs = (uint8_t)ref[i][c.w * c.h + e * 4 + (2 - k)];
          worst = std::max(worst, std::abs(ours - theirs));
        }
      EXPECT_LE(worst, b.six_bit[i] ? 3 : 0) << "palette differs from the reference decoder";
    }
    ks_anim_close(&anim);
  }
}

// --------------------------------------------------------------------------
// Colours

TEST_F(AnimFlic, ColourChunks) {
  // COLOR_256 with a count of 0 sets all 256 colours; COLOR_64 scales by 4.
  std::vector<uint8_t> all = ramp_palette(11);
  std::vector<uint8_t> six = {63, 0, 1};
  Picture p(4 * 2, 1);
  Bytes f = flic::file(true, 2, 4, 2, 10,
                       {flic::frame_chunk({flic::sub_chunk(4, flic::color_all(all))}),
                        flic::frame_chunk({flic::sub_chunk(11, flic::color_data({{5, 1, six}}))})});
  ASSERT_EQ(open(write("pal.flc", f)), 1);
  EXPECT_EQ(anim.palette_changed, 0u);
  ASSERT_EQ(ks_anim_next_frame(&anim, 1), 1);
  EXPECT_EQ(anim.palette_changed, 1u);
  EXPECT_TRUE(palette_of(anim) == all);
  anim.palette_changed = 0;
  ASSERT_EQ(ks_anim_next_frame(&anim, 1), 1);
  EXPECT_EQ(anim.palette_changed, 1u);
  EXPECT_EQ(anim.palette->color[5].r, 252);
  EXPECT_EQ(anim.palette->color[5].g, 0);
  EXPECT_EQ(anim.palette->color[5].b, 4);
  EXPECT_EQ(anim.palette->color[4].r, all[12]) << "colours before the skip are kept";
  EXPECT_EQ(anim.palette->color[6].r, all[18]) << "colours after the packet are kept";
}

TEST_F(AnimFlic, ColourPacketsPastTheLastColourAreDropped) {
  // Skip 250 and 10 colours: 250..255 are set, nothing wraps or runs past.
  std::vector<uint8_t> ten(30);
  for (int i = 0; i < 30; i++) ten[i] = (uint8_t)(100 + i);
  std::vector<uint8_t> first = {1, 2, 3};
  Bytes f = flic::file(true, 1, 4, 2, 10,
                       {flic::frame_chunk({flic::sub_chunk(4, flic::color_data({{0, 1, first}, {249, 10, ten},
                                                                                {200, 3, {9, 9, 9, 9, 9, 9, 9, 9, 9}}}))})});
  ASSERT_EQ(open(write("skip.flc", f)), 1);
  ASSERT_EQ(ks_anim_next_frame(&anim, 1), 1);
  EXPECT_EQ(anim.palette->color[0].r, 1);
  EXPECT_EQ(anim.palette->color[1].r, 0);
  EXPECT_EQ(anim.palette->color[250].r, 100);
  EXPECT_EQ(anim.palette->color[255].b, 117);
}

// --------------------------------------------------------------------------
// Delays, timing, looping, rewind

TEST_F(AnimFlic, DelayFromTheSpeed) {
  // An FLI speed counts seventieths of a second, an FLC speed milliseconds;
  // a speed of 0 counts as 1 of the file's unit.
  struct Case {
    bool flc;
    unsigned speed;
    u32 delay;
  } cases[] = {{false, 5, 71}, {false, 0, 14}, {false, 70, 1000}, {true, 0, 1}, {true, 40, 40}, {true, 65535, 65535}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.flc) + " speed " + std::to_string(c.speed));
    Bytes f = flic::file(c.flc, 1, 2, 2, c.speed, {flic::frame_chunk({flic::sub_chunk(13, "")})});
    ASSERT_EQ(open(write("delay.fli", f), c.flc ? KS_ANIM_FLC : KS_ANIM_FLI), 1);
    EXPECT_EQ(anim.delay, c.delay);
    ks_anim_close(&anim);
  }
}

TEST_F(AnimFlic, FramesWaitForTheirDelayUnlessForced) {
  Bytes f = flic::file(false, 2, 2, 2, 5,
                       {flic::frame_chunk({flic::sub_chunk(13, "")}), flic::frame_chunk({flic::sub_chunk(13, "")})});
  ASSERT_EQ(open(write("wait.fli", f), KS_ANIM_FLI), 1);
  ASSERT_EQ(anim.delay, 71u);
  EXPECT_EQ(ks_anim_next_frame(&anim, 0), 1) << "the first frame is never held back";
  EXPECT_EQ(anim.last_tick, anim_clock_get());
  EXPECT_EQ(ks_anim_next_frame(&anim, 0), -1);
  anim_clock_set(anim_clock_get() + 70);
  EXPECT_EQ(ks_anim_next_frame(&anim, 0), -1);
  EXPECT_EQ(anim.current_frame, 1);
  anim_clock_set(anim_clock_get() + 1);
  EXPECT_EQ(ks_anim_next_frame(&anim, 0), 1);
  EXPECT_EQ(anim.current_frame, 2);
  EXPECT_EQ(ks_anim_next_frame(&anim, 1), 1) << "force decodes at once";
  EXPECT_EQ(anim.current_frame, 1);
}

TEST_F(AnimFlic, ThreeFramesLoopAndRewind) {
  // Three frames of one colour each, plus the ring frame a writer appends
  // (it is never played: after frame 3 playback starts over at the first).
  std::vector<Bytes> chunks;
  for (int i = 1; i <= 4; i++)
    chunks.push_back(flic::frame_chunk({flic::sub_chunk(15, flic::byte_run(Picture(6 * 3, (uint8_t)(i * 10)), 6, 3))}));
  ASSERT_EQ(open(write("loop.flc", flic::file(true, 3, 6, 3, 20, chunks))), 1);
  EXPECT_EQ(anim.current_frame, 0);
  int expected[] = {1, 2, 3, 1, 2, 3, 1};
  for (int want : expected) {
    ASSERT_EQ(ks_anim_next_frame(&anim, 1), 1);
    EXPECT_EQ(anim.current_frame, want);
    EXPECT_EQ(anim.pixels[0], want * 10);
    EXPECT_EQ(anim.pixels[17], want * 10);
  }
  ks_anim_rewind(&anim);
  EXPECT_EQ(anim.current_frame, 0);
  EXPECT_EQ(anim.current_chunk, anim.first_chunk);
  ASSERT_EQ(ks_anim_next_frame(&anim, 0), 1) << "a rewound animation is not held back";
  EXPECT_EQ(anim.pixels[0], 10);
  ks_anim_clear(&anim);
  EXPECT_TRUE(frame() == Picture(18, 0));
}

TEST_F(AnimFlic, ChunksThatAreNotFramesYieldNothing) {
  Bytes f = flic::file(true, 2, 2, 2, 1,
                       {flic::chunk(0x1234, "abcd"), flic::frame_chunk({flic::sub_chunk(16, "\x05\x06\x07\x08")})});
  ASSERT_EQ(open(write("other.flc", f)), 1);
  EXPECT_EQ(ks_anim_next_frame(&anim, 1), 0);
  EXPECT_EQ(ks_anim_next_frame(&anim, 1), 1);
  EXPECT_EQ(anim.pixels[3], 8);
}

// --------------------------------------------------------------------------
// Drawing

TEST_F(AnimFlic, DrawCopiesTheFrameIntoABitmap) {
  Picture p = pattern(8, 4, 3);
  Bytes f = flic::file(true, 1, 8, 4, 1,
                       {flic::frame_chunk({flic::sub_chunk(4, flic::color_all(ramp_palette(0))),
                                           flic::sub_chunk(16, Bytes(p.begin(), p.end()))})});
  ASSERT_EQ(open(write("draw.flc", f)), 1);
  ASSERT_EQ(ks_anim_next_frame(&anim, 1), 1);

  KS_BITMAP same, wide;
  KS_RECT r8 = {0, 0, 8, 4}, r12 = {0, 0, 12, 6};
  ASSERT_EQ(ks_bit_alloc(&same, &r8, 8), 1);
  ASSERT_EQ(ks_bit_alloc(&wide, &r12, 8), 1);
  ks_anim_draw(&anim, &same, 0);
  EXPECT_TRUE(Picture(same.pixels, same.pixels + 32) == p);
  // A larger bitmap gets the frame centred.
  ks_anim_draw(&anim, &wide, 0);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 12; x++) {
      bool inside = x >= 2 && x < 10 && y >= 1 && y < 5;
      EXPECT_EQ(wide.pixels[y * 12 + x], inside ? p[(y - 1) * 8 + (x - 2)] : 0) << x << "," << y;
    }
  // Option 2 scales onto a bitmap of another size: doubled here.
  KS_BITMAP twice;
  KS_RECT r16 = {0, 0, 16, 8};
  ASSERT_EQ(ks_bit_alloc(&twice, &r16, 8), 1);
  ks_anim_draw(&anim, &twice, 2);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) EXPECT_EQ(twice.pixels[y * 16 + x], p[(y / 2) * 8 + x / 2]) << x << "," << y;
  ks_bit_free(&same);
  ks_bit_free(&wide);
  ks_bit_free(&twice);
}

// --------------------------------------------------------------------------
// Damaged files

TEST_F(AnimFlic, FilesThatAreRefused) {
  Bytes good = flic::file(true, 1, 4, 4, 1, {flic::frame_chunk({flic::sub_chunk(13, "")})});
  Bytes magic = good;
  magic[4] = 0x13;
  Bytes empty_size = flic::file(true, 1, 0, 4, 1, {flic::frame_chunk({flic::sub_chunk(13, "")})});
  struct Case {
    const char *what;
    Bytes bytes;
    u8 mode;
  } cases[] = {
      {"empty file", "", KS_ANIM_FLC},
      {"127 bytes", good.substr(0, 127), KS_ANIM_FLC},
      {"wrong magic", magic, KS_ANIM_FLC},
      {"no pixels", empty_size, KS_ANIM_FLC},
      {"unknown mode", good, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    memset(&anim, 0x5A, sizeof anim);
    EXPECT_EQ(open(write("bad.flc", c.bytes), c.mode), 0);
    if (c.mode != 7) {
      EXPECT_EQ(anim.pixels, nullptr);
    }
    ks_anim_close(&anim);
  }
  EXPECT_EQ(open(dir + "/missing.flc"), 0);
  // A header alone is an animation without frames.
  ASSERT_EQ(open(write("header.flc", good.substr(0, 128))), 1);
  EXPECT_EQ(anim.frame_count, 0);
  EXPECT_EQ(ks_anim_next_frame(&anim, 1), 0);
}

TEST_F(AnimFlic, DamagedChunksPlayWithoutHarm) {
  const unsigned w = 9, h = 5;
  Picture full = pattern(w, h, 4);
  Bytes frame1 = flic::frame_chunk({flic::sub_chunk(16, Bytes(full.begin(), full.end()))});
  auto sub = [](unsigned type, const Bytes &d) { return flic::frame_chunk({flic::sub_chunk(type, d)}); };
  Bytes b;
  // A word delta whose line skip runs past the frame, then packets past the
  // line's end.
  Bytes flc_skip;
  flic::put16(flc_skip, 2);
  flic::put16(flc_skip, 0x10000 - 200);
  flic::put16(flc_skip, 1);
  Bytes flc_wide;
  flic::put16(flc_wide, 1);
  flic::put16(flc_wide, 2);
  flc_wide += "\xFF\x7F";  // skip 255, copy 127 words: all past the line
  flc_wide += Bytes(254, '\x11');
  flc_wide += "\x00\x81\x22\x22";  // run of 127 words
  Bytes flc_count;  // more lines than the frame has, each with a run
  flic::put16(flc_count, 60000);
  for (int i = 0; i < 20; i++) flc_count += Bytes("\x01\x00\x00\xFE\x33\x33", 6);
  // A byte delta starting below the frame, and one with runs past the line.
  Bytes fli_below;
  flic::put16(fli_below, 400);
  flic::put16(fli_below, 3);
  fli_below += "\x01\x00\x05\x01\x02\x03\x04\x05";
  Bytes fli_wide;
  flic::put16(fli_wide, 4);
  flic::put16(fli_wide, 40);
  for (int i = 0; i < 40; i++) fli_wide += Bytes("\x02\xF0\x80\x44\x05\x7F", 6) + Bytes(127, '\x45');
  // Byte runs longer than a line.
  Bytes run_long;
  for (int i = 0; i < 10; i++) run_long += Bytes("\x01\x7F\x66\x81", 4) + Bytes(127, '\x67');
  // A sub-chunk whose size runs past its frame chunk, and a truncated one.
  Bytes oversized = frame1;
  oversized[16] = (char)0xF0;
  oversized[17] = (char)0x7F;
  Bytes colour_cut = sub(4, flic::color_all(ramp_palette(1))).substr(0, 40);
  colour_cut[0] = 40;
  struct Case {
    const char *what;
    Bytes chunk;
  } cases[] = {
      {"line skip past the frame", sub(7, flc_skip)},
      {"word packets past the line", sub(7, flc_wide)},
      {"line count above the frame", sub(7, flc_count)},
      {"byte delta below the frame", sub(12, fli_below)},
      {"byte packets past the line", sub(12, fli_wide)},
      {"byte runs past the line", sub(15, run_long)},
      {"copy larger than the frame", sub(16, Bytes(w * h + 100, '\x09'))},
      {"sub-chunk past its frame", oversized},
      {"colour chunk cut short", colour_cut},
      {"sub-chunk count above the sub-chunks", sub(13, "")},
  };
  cases[9].chunk[6] = 50;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(open(write("damaged.flc", flic::file(true, 2, w, h, 1, {frame1, c.chunk}))), 1);
    ASSERT_EQ(ks_anim_next_frame(&anim, 1), 1);
    EXPECT_TRUE(frame() == full);
    EXPECT_EQ(ks_anim_next_frame(&anim, 1), 1);
    // The unhurt first frame decodes again after the loop.
    EXPECT_EQ(ks_anim_next_frame(&anim, 1), 1);
    EXPECT_TRUE(frame() == full);
    ks_anim_close(&anim);
  }
}

TEST_F(AnimFlic, FrameCountsAndChunkSizesPastTheData) {
  const unsigned w = 4, h = 2;
  std::vector<Bytes> two;
  for (int i = 1; i <= 2; i++) two.push_back(flic::frame_chunk({flic::sub_chunk(16, Bytes(8, (char)i))}));
  // The header counts 10 frames; two are present: playing loops over them.
  ASSERT_EQ(open(write("count.flc", flic::file(true, 10, w, h, 1, two))), 1);
  EXPECT_EQ(anim.frame_count, 2);
  int expected[] = {1, 2, 1, 2};
  for (int want : expected) {
    ASSERT_EQ(ks_anim_next_frame(&anim, 1), 1);
    EXPECT_EQ(anim.pixels[0], want);
  }
  ks_anim_close(&anim);

  // The second chunk's size points past the end of the file; then the file is
  // cut inside the second chunk.
  Bytes past = flic::file(true, 2, w, h, 1, two);
  past[128 + two[0].size() + 2] = 0x40;
  Bytes cut = flic::file(true, 2, w, h, 1, two);
  cut.resize(cut.size() - 3);
  for (const Bytes &f : {past, cut}) {
    ASSERT_EQ(open(write("past.flc", f)), 1);
    EXPECT_EQ(anim.frame_count, 1);
    for (int i = 0; i < 3; i++) {
      ASSERT_EQ(ks_anim_next_frame(&anim, 1), 1);
      EXPECT_EQ(anim.pixels[0], 1);
    }
    ks_anim_close(&anim);
  }
  // A chunk size below its own header.
  Bytes tiny = flic::file(true, 1, w, h, 1, two);
  tiny[128] = 3;
  tiny[129] = tiny[130] = tiny[131] = 0;
  ASSERT_EQ(open(write("tiny.flc", tiny)), 1);
  EXPECT_EQ(anim.frame_count, 0);
  EXPECT_EQ(ks_anim_next_frame(&anim, 1), 0);
  EXPECT_EQ(ks_anim_next_frame(&anim, 1), 0);
}

}  // namespace
