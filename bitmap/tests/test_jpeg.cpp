// JPEG decoder against the system's reference decoder: pictures ImageMagick
// ships, encoded here by cjpeg at several qualities, samplings, restart
// intervals, in grey and with comments, decoded by djpeg (no fancy
// upsampling, its fast integer transform); progressive and arithmetic files
// are refused; cut and damaged files are refused or decode partly, unharmed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks_bit.h"
#include "support_bitmap.h"

namespace {


bool run(const std::string &command) {
  int status = std::system((command + " 2>/dev/null").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Pnm {
  int w = 0, h = 0, channels = 0;
  std::vector<u8> data;
};

// A binary PGM or PPM with maxval 255.
Pnm parse_pnm(const std::string &bytes) {
  Pnm pnm;
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return pnm;
  size_t at = 2;
  int fields[3];
  for (int &f : fields) {
    while (at < bytes.size() && isspace((u8)bytes[at])) at++;
    size_t start = at;
    while (at < bytes.size() && isdigit((u8)bytes[at])) at++;
    if (start == at) return pnm;
    f = std::stoi(bytes.substr(start, at - start));
  }
  at++;
  int channels = bytes[1] == '6' ? 3 : 1;
  size_t size = (size_t)fields[0] * fields[1] * channels;
  if (fields[2] != 255 || bytes.size() < at + size) return pnm;
  pnm.w = fields[0];
  pnm.h = fields[1];
  pnm.channels = channels;
  pnm.data.assign(bytes.begin() + (long)at, bytes.begin() + (long)(at + size));
  return pnm;
}

class JpegTest : public KsBitmapTest {
 protected:
  void SetUp() override {
    KsBitmapTest::SetUp();
    dir_ = ks_test_temp_dir("jpeg");
  }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // Loads a native path; the bitmap is freed by the caller.
  i32 load(const std::string &native, KS_BITMAP *bmp) {
    return ks_bit_load_jpeg(bmp, ks_test_win_path(native).c_str(), 0);
  }
  i32 load_bytes(const std::string &bytes, KS_BITMAP *bmp) {
    ks_test_write_file(path("bytes.jpg"), bytes);
    return load(path("bytes.jpg"), bmp);
  }

  std::string dir_;
};

bool zeroed(const KS_BITMAP &bmp) {
  KS_BITMAP zero;
  std::memset(&zero, 0, sizeof zero);
  return std::memcmp(&bmp, &zero, sizeof zero) == 0;
}

// ---------------------------------------------------------------------------
// Against the reference decoder

struct RefCase {
  const char *source;   // ImageMagick input
  const char *options;  // cjpeg options beside -baseline
  const char *comment;  // a COM segment added by wrjpgcom, or NULL
};

// The sources: the built-in pictures, one cut to sizes that leave partial MCUs
// on both edges, and a flat grey texture.
const RefCase kRefCases[] = {
    {"rose:", "-quality 75 -sample 2x2", nullptr},
    {"rose:", "-quality 95 -sample 1x1", nullptr},
    {"rose:", "-quality 30 -sample 2x1", nullptr},
    {"rose:", "-quality 75 -sample 1x2", nullptr},
    {"rose:", "-quality 75 -grayscale", nullptr},
    {"rose:", "-quality 75 -sample 2x2 -restart 1B", nullptr},
    {"rose:", "-quality 90 -sample 1x1 -restart 3B", "a rose"},
    {"rose:", "-quality 100 -sample 2x2", nullptr},
    {"logo:", "-quality 75 -sample 2x2", "logo"},
    {"logo:", "-quality 50 -sample 2x1 -restart 2", nullptr},
    {"logo:", "-quality 85 -grayscale -restart 1", nullptr},
    {"wizard: -crop 333x277+40+60 +repage", "-quality 75 -sample 2x2 -restart 7B", nullptr},
    {"wizard: -crop 333x277+40+60 +repage", "-quality 95 -sample 1x1", "wizard"},
    {"wizard: -crop 333x277+40+60 +repage", "-quality 60 -sample 2x1", nullptr},
    {"granite:", "-quality 75 -grayscale", nullptr},
    {"granite:", "-quality 20 -sample 2x2 -optimize", nullptr},
    {"rose: -resize 211x163!", "-quality 80 -sample 4x1", nullptr},
    {"rose: -resize 211x163!", "-quality 80 -sample 1x4", nullptr},
    {"rose: -resize 211x163!", "-quality 80 -sample 4x2", nullptr},
    {"rose: -resize 211x163!", "-quality 80 -sample 2x2,2x1,1x2", nullptr},
    {"rose: -resize 211x163!", "-quality 80 -sample 3x1", nullptr},
    {"wizard: -resize 211x163!", "-quality 80 -sample 3x2", nullptr},
};

struct Difference {
  double mean[3];
  int max[3];
};

// `ours` holds R, G, B; a grey reference is compared with each of them.
Difference difference(const u8 *ours_rgb, const Pnm &ref) {
  Difference d = {};
  size_t pixels = (size_t)ref.w * ref.h;
  double sum[3] = {0, 0, 0};
  for (size_t i = 0; i < pixels; i++) {
    for (int ch = 0; ch < 3; ch++) {
      int ours = ours_rgb[i * 3 + ch];
      int theirs = ref.data[i * ref.channels + (ref.channels == 3 ? ch : 0)];
      int a = std::abs(ours - theirs);
      sum[ch] += a;
      d.max[ch] = std::max(d.max[ch], a);
    }
  }
  for (int ch = 0; ch < 3; ch++) d.mean[ch] = sum[ch] / (double)pixels;
  return d;
}

// Tolerances per channel, mean and largest absolute difference.
// Against the reference's floating-point transform (the exact one): a mean of
// 2.25 levels and single samples 6 apart at most. We take the floor of the
// transform's result and of the colour terms where the reference rounds, which
// biases R and B by about one level (measured: means up to 1.9, maxima up to
// 4); our constants have 10 bits.
// Against its fast integer transform (8-bit constants, the factorisation
// closest to ours): a mean of 1 level and single samples 6 apart beyond that
// transform's own difference from the exact one, which grows with the large
// high-frequency coefficients of high qualities (means up to 2.6, maxima up
// to 17 at qualities 95 and 100; measured against us: means up to 2.5).
constexpr double kExactMean = 2.25;
constexpr int kExactMax = 6;
constexpr double kFastMean = 1.0;
constexpr int kFastMax = 6;

TEST_F(JpegTest, DecodesLikeTheReferenceDecoder) {
  int index = 0;
  for (const RefCase &c : kRefCases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.options);
    std::string ppm = path("src" + std::to_string(index) + ".ppm");
    std::string jpg = path("pic" + std::to_string(index) + ".jpg");
    index++;
    ASSERT_TRUE(run(std::string("convert-im6.q16 ") + c.source + " -depth 8 ppm:'" + ppm + "'"));
    std::string encode = std::string("cjpeg -baseline ") + c.options + " '" + ppm + "'";
    if (c.comment) encode += std::string(" | wrjpgcom -comment '") + c.comment + "'";
    ASSERT_TRUE(run(encode + " > '" + jpg + "'"));
    if (c.comment) {
      ASSERT_NE(ks_test_read_file(jpg).find(c.comment), std::string::npos);
    }
    Pnm fast = parse_pnm(ks_test_run("djpeg -nosmooth -dct fast -pnm '" + jpg + "'"));
    Pnm exact = parse_pnm(ks_test_run("djpeg -nosmooth -dct float -pnm '" + jpg + "'"));
    ASSERT_GT(fast.w, 0);
    ASSERT_GT(exact.w, 0);

    KS_BITMAP bmp;
    ASSERT_EQ(load(jpg, &bmp), 1);
    ASSERT_EQ(bmp.w, fast.w);
    ASSERT_EQ(bmp.h, fast.h);
    EXPECT_EQ(bmp.bpp, 24);
    EXPECT_EQ(bmp.palette, nullptr);
    Difference to_fast = difference(bmp.pixels, fast), to_exact = difference(bmp.pixels, exact);
    std::vector<u8> fast_rgb;
    for (u8 v : fast.data) fast_rgb.insert(fast_rgb.end(), fast.channels == 3 ? 1 : 3, v);
    Difference own = difference(fast_rgb.data(), exact);  // the fast transform's own error
    for (int ch = 0; ch < 3; ch++) {
      EXPECT_LE(to_exact.mean[ch], kExactMean) << "channel " << ch;
      EXPECT_LE(to_exact.max[ch], kExactMax) << "channel " << ch;
      EXPECT_LE(to_fast.mean[ch], kFastMean + own.mean[ch]) << "channel " << ch;
      EXPECT_LE(to_fast.max[ch], kFastMax + own.max[ch]) << "channel " << ch;
      std::printf("  %-36s %-36s ch%d fast: mean %.3f max %d, exact: mean %.3f max %d (fast's own %.3f %d)\n",
                  c.source, c.options, ch, to_fast.mean[ch], to_fast.max[ch], to_exact.mean[ch], to_exact.max[ch],
                  own.mean[ch], own.max[ch]);
    }
    // A grey picture has R = G = B = Y.
    if (fast.channels == 1) {
      bool grey_equal = true;
      for (size_t i = 0; i < (size_t)bmp.w * bmp.h; i++) {
        if (bmp.pixels[i * 3] != bmp.pixels[i * 3 + 1] || bmp.pixels[i * 3] != bmp.pixels[i * 3 + 2])
          grey_equal = false;
      }
      EXPECT_TRUE(grey_equal);
    }
    ks_bit_free(&bmp);
  }
}

TEST_F(JpegTest, RefusesProgressiveAndArithmeticFiles) {
  ASSERT_TRUE(run("convert-im6.q16 rose: -depth 8 ppm:'" + path("rose.ppm") + "'"));
  for (const char *option : {"-progressive", "-arithmetic", "-progressive -arithmetic"}) {
    SCOPED_TRACE(option);
    std::string jpg = path("refused.jpg");
    ASSERT_TRUE(run(std::string("cjpeg ") + option + " -outfile '" + jpg + "' '" + path("rose.ppm") + "'"));
    KS_BITMAP bmp;
    std::memset(&bmp, 0x55, sizeof bmp);
    EXPECT_EQ(load(jpg, &bmp), 0);
    EXPECT_TRUE(zeroed(bmp));
  }
}

TEST_F(JpegTest, RefusesWhatIsNoJpegFile) {
  KS_BITMAP bmp;
  EXPECT_EQ(load(path("missing.jpg"), &bmp), 0);
  EXPECT_TRUE(zeroed(bmp));
  EXPECT_EQ(ks_bit_load_jpeg(&bmp, nullptr, 0), 0);
  EXPECT_EQ(ks_bit_load_jpeg(nullptr, "x.jpg", 0), 0);
  for (const std::string &bytes : {std::string(), std::string("\xFF"), std::string("\x89PNG\r\n\x1a\n"),
                                   std::string("\xFF\xD8"), std::string("\xFF\xD8\xFF\xD9")}) {
    EXPECT_EQ(load_bytes(bytes, &bmp), 0);
    EXPECT_TRUE(zeroed(bmp));
  }
}

// Every prefix of a file: refused until the scan starts, then decoded partly
// (the rest of the picture comes from zero data) with the MCU rows already
// complete equal to the whole file's.
TEST_F(JpegTest, CutFilesAreRefusedOrDecodePartly) {
  ASSERT_TRUE(run("convert-im6.q16 rose: -depth 8 ppm:'" + path("rose.ppm") + "'"));
  for (const char *options : {"-sample 2x2", "-sample 1x1 -restart 1B"}) {
    SCOPED_TRACE(options);
    std::string jpg = path("whole.jpg");
    ASSERT_TRUE(run(std::string("cjpeg -baseline ") + options + " -outfile '" + jpg + "' '" + path("rose.ppm") +
                    "'"));
    std::string whole = ks_test_read_file(jpg);
    KS_BITMAP full;
    ASSERT_EQ(load(jpg, &full), 1);
    size_t sos = whole.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    size_t scan_start = sos + 2 + (((u8)whole[sos + 2] << 8) | (u8)whole[sos + 3]);
    for (size_t n = 0; n < whole.size(); n++) {
      KS_BITMAP bmp;
      i32 ok = load_bytes(whole.substr(0, n), &bmp);
      if (n < scan_start) {
        EXPECT_EQ(ok, 0) << n;
        EXPECT_TRUE(zeroed(bmp)) << n;
        continue;
      }
      ASSERT_EQ(ok, 1) << n;
      ASSERT_EQ(bmp.w, full.w);
      ASSERT_EQ(bmp.h, full.h);
      if (n == scan_start + (whole.size() - scan_start) * 3 / 4) {
        // Three quarters of the data hold at least the top third of the picture.
        size_t top = (size_t)full.w * (full.h / 3) * 3;
        EXPECT_EQ(std::memcmp(bmp.pixels, full.pixels, top), 0) << n;
      }
      ks_bit_free(&bmp);
    }
    ks_bit_free(&full);
  }
}

// Bytes of a real file changed at random places, headers included: each
// damaged file is refused or decoded at its own size, never more.
TEST_F(JpegTest, DamagedFilesDoNoHarm) {
  ASSERT_TRUE(run("convert-im6.q16 rose: -depth 8 ppm:'" + path("rose.ppm") + "'"));
  std::string jpg = path("whole.jpg");
  ASSERT_TRUE(run("cjpeg -baseline -sample 2x1 -restart 1B -outfile '" + jpg + "' '" + path("rose.ppm") + "'"));
  std::string whole = ks_test_read_file(jpg);
  u32 state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  int decoded = 0;
  for (int round = 0; round < 400; round++) {
    std::string bytes = whole;
    int changes = 1 + (int)(next() % 8);
    for (int i = 0; i < changes; i++) {
      size_t at = round < 100 ? next() % 700 : next() % bytes.size();  // the headers first
      bytes[at] = (char)(next() & 0xFF);
    }
    KS_BITMAP bmp;
    if (load_bytes(bytes, &bmp)) {
      decoded++;
      EXPECT_GE(bmp.w, 1);
      EXPECT_GE(bmp.h, 1);
      EXPECT_EQ(bmp.bpp, 24);
      ks_bit_free(&bmp);
    } else {
      EXPECT_TRUE(zeroed(bmp));
    }
  }
  EXPECT_GT(decoded, 0);
}

}  // namespace
