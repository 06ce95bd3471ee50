// The Theora mode: clips made by ffmpeg's Theora encoder from its test
// picture, played with the clock stepped by hand, and every frame compared
// with ffmpeg's own decoding to RGBA.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <theora/theoraenc.h>

#include "ks_anim.h"
#include "support_anim.h"
#include "support_engine.h"

namespace {

const unsigned kW = 100, kH = 60, kFrames = 10;

class AnimTheora : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    used_at_start = ks_mem_used_get();
    dir = ks_test_temp_dir("anim_theora");
    // The module's clock counts from its first call: find where it started and
    // put the hand clock back there, so that the clip starts at time 0.
    anim_clock_manual(50000);
    double now = ks_anim_clock();
    epoch = 50000u - (uint32_t)std::lround(now * 1000);
    anim_clock_set(epoch);
    memset(&anim, 0, sizeof anim);
  }
  void TearDown() override {
    ks_anim_close(&anim);
    anim_clock_real();
    EXPECT_EQ(ks_mem_used_get(), used_at_start) << "the player left memory allocated";
    ks_test_engine_stop();
  }
  // A clip of kFrames frames at 10 per second in the given chroma format.
  std::string clip(const char *pix_fmt, const char *extra = "") {
    std::string path = dir + "/clip_" + pix_fmt + ".ogv";
    std::string cmd = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=") + std::to_string(kW) +
                      "x" + std::to_string(kH) + ":rate=10:duration=1 " + extra + " -c:v libtheora -pix_fmt " +
                      pix_fmt + " -q:v 8 '" + path + "'";
    EXPECT_EQ(anim_run(cmd), 0) << cmd;
    return path;
  }
  i32 open(const std::string &path) { return ks_anim_open(&anim, ks_test_win_path(path).c_str(), KS_ANIM_THEORA); }
  std::string frame() const { return std::string((const char *)anim.pixels, kW * kH * 4); }

  std::string dir;
  KS_ANIM anim;
  uint32_t epoch = 0;
  i32 used_at_start = 0;
};

struct Diff {
  int worst = 0;
  double mean = 0;
};

Diff compare(const std::string &a, const std::string &b) {
  Diff d;
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    int e = std::abs((int)(uint8_t)a[i] - (int)(uint8_t)b[i]);
    d.worst = std::max(d.worst, e);
    sum += e;
  }
  d.mean = sum / (double)a.size();
  return d;
}

// The reference frame nearest to `got`.
size_t nearest(const std::vector<std::string> &ref, const std::string &got) {
  size_t best = 0;
  double best_mean = 1e9;
  for (size_t i = 0; i < ref.size(); i++) {
    double m = compare(got, ref[i]).mean;
    if (m < best_mean) {
      best_mean = m;
      best = i;
    }
  }
  return best;
}

// The samples of the clips below: luma by picture position, chroma by
// position in the coded frame's chroma planes.
// Smooth ramps, which the encoder keeps closely; a picture read from the
// wrong place is off by several steps everywhere.
uint8_t clip_luma(unsigned x, unsigned y, unsigned f) { return (uint8_t)(30 + x + y + f * 4); }
uint8_t clip_cb(unsigned cx, unsigned f) { return (uint8_t)(60 + cx * 2 + f); }
uint8_t clip_cr(unsigned cy) { return (uint8_t)(70 + cy * 3); }

// The RGBA picture of frame f, converted from those samples.
std::string offset_clip_rgba(unsigned pw, unsigned ph, unsigned px, unsigned py, unsigned f) {
  std::string out;
  for (unsigned r = 0; r < ph; r++)
    for (unsigned c = 0; c < pw; c++) {
      u8 rgb[3];
      ks_anim_yuv_to_rgb(clip_luma(c, r, f), clip_cb((px + c) / 2, f), clip_cr((py + r) / 2), &rgb[0], &rgb[1],
                         &rgb[2]);
      out.append((const char *)rgb, 3);
      out.push_back((char)255);
    }
  return out;
}

// Writes a 4:2:0 clip of `frames` frames whose picture sits at (px, py)
// inside a coded frame of 112 x 64, with the samples outside the picture
// white, so that a player reading the wrong region shows it.
bool write_offset_clip(const std::string &path, unsigned pw, unsigned ph, unsigned px, unsigned py,
                       unsigned frames) {
  th_info ti;
  th_info_init(&ti);
  ti.frame_width = 112;
  ti.frame_height = 64;
  ti.pic_width = pw;
  ti.pic_height = ph;
  ti.pic_x = px;
  ti.pic_y = py;
  ti.fps_numerator = 10;
  ti.fps_denominator = 1;
  ti.aspect_numerator = ti.aspect_denominator = 1;
  ti.colorspace = TH_CS_UNSPECIFIED;
  ti.pixel_fmt = TH_PF_420;
  ti.quality = 63;
  th_enc_ctx *enc = th_encode_alloc(&ti);
  th_info_clear(&ti);
  if (!enc) return false;
  FILE *out = fopen(path.c_str(), "wb");
  ogg_stream_state os;
  ogg_stream_init(&os, 1234);
  th_comment tc;
  th_comment_init(&tc);
  ogg_packet op;
  ogg_page og;
  auto pages = [&](bool flush) {
    while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
      fwrite(og.header, 1, og.header_len, out);
      fwrite(og.body, 1, og.body_len, out);
    }
  };
  while (th_encode_flushheader(enc, &tc, &op) > 0) ogg_stream_packetin(&os, &op);
  pages(true);
  std::vector<uint8_t> y(112 * 64), cb(56 * 32), cr(56 * 32);
  for (unsigned f = 0; f < frames; f++) {
    for (unsigned r = 0; r < 64; r++)
      for (unsigned c = 0; c < 112; c++) {
        bool inside = c >= px && c < px + pw && r >= py && r < py + ph;
        y[r * 112 + c] = inside ? clip_luma(c - px, r - py, f) : 235;
      }
    for (unsigned r = 0; r < 32; r++)
      for (unsigned c = 0; c < 56; c++) {
        cb[r * 56 + c] = clip_cb(c, f);
        cr[r * 56 + c] = clip_cr(r);
      }
    th_ycbcr_buffer buf;
    buf[0] = {112, 64, 112, y.data()};
    buf[1] = {56, 32, 56, cb.data()};
    buf[2] = {56, 32, 56, cr.data()};
    th_encode_ycbcr_in(enc, buf);
    while (th_encode_packetout(enc, f + 1 == frames, &op) > 0) ogg_stream_packetin(&os, &op);
    pages(false);
  }
  pages(true);
  fclose(out);
  ogg_stream_clear(&os);
  th_comment_clear(&tc);
  th_encode_free(enc);
  return true;
}

TEST(AnimYuv, ConversionOfSingleSamples) {
  struct Case {
    u8 y, u, v, r, g, b;
  } cases[] = {
      {16, 128, 128, 0, 0, 0},        // black
      {235, 128, 128, 254, 254, 254},  // white truncates to 254
      {0, 0, 0, 0, 135, 0},           // red and blue clamped below
      {255, 255, 255, 255, 125, 255},  // red and blue clamped above
      {100, 50, 200, 212, 69, 0},     // worked by hand from the coefficients
      {81, 90, 240, 254, 0, 0},       // green and blue just below 0 truncate to 0
  };
  for (const Case &c : cases) {
    u8 r = 1, g = 1, b = 1;
    ks_anim_yuv_to_rgb(c.y, c.u, c.v, &r, &g, &b);
    EXPECT_EQ(r, c.r) << (int)c.y << "," << (int)c.u << "," << (int)c.v;
    EXPECT_EQ(g, c.g) << (int)c.y << "," << (int)c.u << "," << (int)c.v;
    EXPECT_EQ(b, c.b) << (int)c.y << "," << (int)c.u << "," << (int)c.v;
  }
}

TEST_F(AnimTheora, EveryFrameMatchesTheReferenceDecoder) {
  // The reference converts with its own rounding: every sample of every frame
  // must agree within 3, and on average within 0.5.
  for (const char *fmt : {"yuv420p", "yuv422p", "yuv444p"}) {
    SCOPED_TRACE(fmt);
    std::string path = clip(fmt);
    std::vector<std::string> ref = anim_ffmpeg_frames(path, "rgba", kW * kH * 4);
    ASSERT_EQ(ref.size(), kFrames);
    anim_clock_set(epoch);
    ASSERT_EQ(open(path), 1);
    EXPECT_EQ(anim.kind, KS_ANIM_THEORA);
    EXPECT_EQ(anim.bits_per_pixel, 32);
    EXPECT_EQ(anim.width, kW);
    EXPECT_EQ(anim.height, kH);
    EXPECT_EQ(anim.size, kW * kH);
    EXPECT_EQ(anim.delay, 100u);
    for (unsigned i = 0; i < kFrames; i++) {
      SCOPED_TRACE("frame " + std::to_string(i + 1));
      ASSERT_EQ(ks_anim_next_frame(&anim, 0), 1);
      EXPECT_EQ(anim.current_frame, i + 1);
      std::string got = frame();
      Diff d = compare(got, ref[i]);
      EXPECT_LE(d.mean, 0.5);
      EXPECT_LE(d.worst, 3);
      EXPECT_EQ(nearest(ref, got), i);
      // Before its successor is due the frame stays.
      ASSERT_EQ(ks_anim_next_frame(&anim, 0), 1);
      EXPECT_EQ(anim.current_frame, i + 1);
      anim_clock_set(anim.last_tick);
    }
    EXPECT_EQ(ks_anim_next_frame(&anim, 0), 0) << "the clip has ended";
    EXPECT_EQ(ks_anim_next_frame(&anim, 0), 0);
    ks_anim_close(&anim);
    EXPECT_EQ(anim.pixels, nullptr);
  }
}
TEST_F(AnimTheora, ThePictureRegionIsReadFromItsOffset) {
  // Offsets from the top left of the coded frame; the picture is drawn at the
  // top left of the player's own frame.
  struct Case {
    unsigned w, h, x, y;
  } cases[] = {{96, 48, 6, 8}, {100, 60, 12, 4}, {100, 60, 0, 4}, {112, 64, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "+" + std::to_string(c.x) + "+" +
                 std::to_string(c.y));
    std::string path = dir + "/offset_" + std::to_string(c.x) + "_" + std::to_string(c.y) + ".ogv";
    ASSERT_TRUE(write_offset_clip(path, c.w, c.h, c.x, c.y, 3));
    // The reference decoder mishandles pictures away from the coded frame's
    // top left, so the frames are compared with the samples the clip was made
    // from (coded at the encoder's best quality), converted sample by sample.
    anim_clock_set(epoch);
    ASSERT_EQ(open(path), 1);
    EXPECT_EQ(anim.x, c.x);
    EXPECT_EQ(anim.y, c.y);
    EXPECT_EQ(anim.width, c.w);
    EXPECT_EQ(anim.height, c.h);
    for (unsigned i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      ASSERT_EQ(ks_anim_next_frame(&anim, 0), 1);
      std::string got((const char *)anim.pixels, c.w * c.h * 4);
      Diff d = compare(got, offset_clip_rgba(c.w, c.h, c.x, c.y, i));
      EXPECT_LE(d.mean, 1.5);
      EXPECT_LE(d.worst, 12);
      anim_clock_set(anim.last_tick);
    }
    ks_anim_close(&anim);
  }
}

TEST_F(AnimTheora, LateFramesAreDroppedUnlessNothingWasShownForASecond) {
  std::string path = clip("yuv420p");
  std::vector<std::string> ref = anim_ffmpeg_frames(path, "rgba", kW * kH * 4);
  ASSERT_EQ(ref.size(), kFrames);
  struct Case {
    uint32_t jump_ms;    // clock step after the first frame
    size_t first, last;  // range the next frame shown must come from
  } cases[] = {
      {450, 4, 6},  // late frames dropped up to the one due at the new time
      {1500, 1, 1}, // more than a second without a frame: the next one is shown late
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.jump_ms);
    anim_clock_set(epoch);
    ASSERT_EQ(open(path), 1);
    ASSERT_EQ(ks_anim_next_frame(&anim, 0), 1);
    EXPECT_EQ(nearest(ref, frame()), 0u);
    anim_clock_set(epoch + c.jump_ms);
    ASSERT_EQ(ks_anim_next_frame(&anim, 0), 1);
    EXPECT_EQ(anim.current_frame, 2);
    size_t shown = nearest(ref, frame());
    EXPECT_GE(shown, c.first);
    EXPECT_LE(shown, c.last);
    EXPECT_LE(compare(frame(), ref[shown]).worst, 3);
    ks_anim_close(&anim);
  }
}

TEST_F(AnimTheora, DrawIntoA32BitBitmap) {
  std::string path = clip("yuv444p");
  ASSERT_EQ(open(path), 1);
  ASSERT_EQ(ks_anim_next_frame(&anim, 0), 1);
  KS_BITMAP bmp;
  KS_RECT rect = {0, 0, (i16)kW, (i16)kH};
  ASSERT_EQ(ks_bit_alloc(&bmp, &rect, 32), 1);
  ks_anim_draw(&anim, &bmp, 0);
  EXPECT_TRUE(std::string((const char *)bmp.pixels, kW * kH * 4) == frame());
  ks_bit_free(&bmp);
  // Into a bitmap of another depth the frame goes through a temporary bitmap
  // of its own depth; the 32-bit copy turns the 8-bit target into 32 bits.
  KS_BITMAP low;
  ASSERT_EQ(ks_bit_alloc(&low, &rect, 8), 1);
  low.palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
  ks_anim_draw(&anim, &low, 0);
  EXPECT_EQ(low.bpp, 32);
  if (low.bpp == 32) {
    EXPECT_TRUE(std::string((const char *)low.pixels, kW * kH * 4) == frame());
  }
  ks_bit_free(&low);
  ks_anim_clear(&anim);
  EXPECT_TRUE(frame() == std::string(kW * kH * 4, '\0'));
}

TEST_F(AnimTheora, FilesWithoutAPlayableStreamAreRefused) {
  std::string video = ks_test_read_file(clip("yuv420p"));
  ASSERT_GT(video.size(), 4000u);
  std::string audio = dir + "/audio.ogg";
  ASSERT_EQ(anim_run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=0.5 -c:a libvorbis '" +
                     audio + "'"),
            0);
  // The first page of a Theora stream holds only its first header.
  size_t second_page = video.find("OggS", 4);
  ASSERT_NE(second_page, std::string::npos);
  std::string garbage(5000, 'x');
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"not an Ogg file", garbage},
      {"an Ogg file without video", ks_test_read_file(audio)},
      {"only the first header", video.substr(0, second_page)},
      {"a damaged setup header", video.substr(0, second_page) + std::string(3000, '\x55')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir + "/bad.ogv";
    ks_test_write_file(path, c.bytes);
    memset(&anim, 0x3C, sizeof anim);
    EXPECT_EQ(open(path), 0);
    EXPECT_EQ(anim.pixels, nullptr);
    EXPECT_EQ(anim.name, nullptr);
    EXPECT_EQ(anim.file, nullptr);
  }
  EXPECT_EQ(open(dir + "/missing.ogv"), 0);
}

// The CRC of an Ogg page (polynomial 0x04C11DB7, no reflection), taken with
// the page's own CRC field zeroed.
uint32_t ogg_crc(const std::string &page) {
  uint32_t crc = 0;
  for (unsigned char ch : page) {
    crc ^= (uint32_t)ch << 24;
    for (int k = 0; k < 8; k++) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

TEST_F(AnimTheora, AZeroFrameRateDividesNothing) {
  // The frame rate numerator sits 22 bytes into the identification header,
  // the first packet of the first page (27 header bytes and 1 lacing value).
  std::string bytes = ks_test_read_file(clip("yuv420p"));
  size_t second_page = bytes.find("OggS", 4);
  ASSERT_NE(second_page, std::string::npos);
  ASSERT_EQ(bytes.substr(28, 7), std::string("\x80theora"));
  for (int i = 0; i < 4; i++) bytes[28 + 22 + i] = 0;
  for (int i = 0; i < 4; i++) bytes[22 + i] = 0;
  uint32_t crc = ogg_crc(bytes.substr(0, second_page));
  for (int i = 0; i < 4; i++) bytes[22 + i] = (char)(crc >> (8 * i));
  std::string path = dir + "/zero_rate.ogv";
  ks_test_write_file(path, bytes);
  // The decoding library may refuse such a header; when it takes it, the
  // clip opens with no delay and plays.
  if (open(path) == 1) {
    EXPECT_EQ(anim.delay, 0u);
    EXPECT_EQ(ks_anim_next_frame(&anim, 0), 1);
  } else {
    EXPECT_EQ(anim.pixels, nullptr);
  }
}

TEST_F(AnimTheora, AClipCutShortPlaysToItsEnd) {
  std::string path = clip("yuv420p");
  std::string bytes = ks_test_read_file(path);
  // Cut inside the last page: the frames of the pages before it play.
  size_t last_page = bytes.rfind("OggS");
  ASSERT_GT(last_page, 3000u);
  ks_test_write_file(path, bytes.substr(0, last_page + 100));
  ASSERT_EQ(open(path), 1);
  int shown = 0;
  for (int i = 0; i < 20; i++) {
    i32 r = ks_anim_next_frame(&anim, 0);
    if (r == 0) break;
    ASSERT_EQ(r, 1);
    shown++;
    anim_clock_set(anim.last_tick);
  }
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, (int)kFrames);
  EXPECT_EQ(ks_anim_next_frame(&anim, 0), 0);
}

}  // namespace
