// The Theora mode: clips made by ffmpeg's Theora encoder from its test
// picture, played with the clock stepped by hand, and every frame compared
// with ffmpeg's own decoding to RGBA.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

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
