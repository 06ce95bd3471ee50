// PNG reader: every file of the PNG test suite against ImageMagick's own
// decoding (run here, on a copy without the gamma chunks, since this reader
// applies no gamma), the depth conversion of what it loads, and small files
// built here for the header, palette, chunk and data limits.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ks_bit.h"
#include "ks_list.h"
#include "support_engine.h"

namespace {

const std::string kSuite = std::string(KS_TESTDATA_DIR) + "/pngsuite";

std::string be32(u32 v) {
  std::string s(4, '\0');
  s[0] = (char)(v >> 24);
  s[1] = (char)(v >> 16);
  s[2] = (char)(v >> 8);
  s[3] = (char)v;
  return s;
}

u32 read_be32(const std::string &s, size_t at) {
  return ((u32)(u8)s[at] << 24) | ((u32)(u8)s[at + 1] << 16) | ((u32)(u8)s[at + 2] << 8) | (u8)s[at + 3];
}

std::string chunk(const char *type, const std::string &data) {
  std::string body = std::string(type, 4) + data;
  u32 crc = (u32)crc32(0, (const Bytef *)body.data(), (uInt)body.size());
  return be32((u32)data.size()) + body + be32(crc);
}

std::string ihdr_data(u32 w, u32 h, u8 depth, u8 color, u8 interlace = 0, u8 filter = 0, u8 compression = 0) {
  return be32(w) + be32(h) + std::string{(char)depth, (char)color, (char)compression, (char)filter,
                                          (char)interlace};
}

std::string deflate_bytes(const std::string &raw) {
  uLongf size = compressBound((uLong)raw.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress((Bytef *)out.data(), &size, (const Bytef *)raw.data(), (uLong)raw.size()), Z_OK);
  out.resize(size);
  return out;
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";

// A whole file: signature, header, the chunks given, IEND.
std::string png_file(const std::string &ihdr, const std::vector<std::string> &chunks) {
  std::string out = kSignature + chunk("IHDR", ihdr);
  for (const std::string &c : chunks) out += c;
  return out + chunk("IEND", "");
}


// The file without the chunks that would make ImageMagick change samples.
std::string without_gamma(const std::string &file) {
  std::string out = file.substr(0, 8);
  size_t at = 8;
  while (at + 12 <= file.size()) {
    u32 length = read_be32(file, at);
    if (at + 12 + (size_t)length > file.size()) break;
    std::string type = file.substr(at + 4, 4);
    if (type != "gAMA" && type != "cHRM" && type != "sRGB" && type != "iCCP")
      out += file.substr(at, 12 + (size_t)length);
    at += 12 + (size_t)length;
  }
  return out;
}

struct Reference {
  std::vector<u32> rgba;  // per pixel, samples at `bits` (8 or 16)
  int bits = 8;
};

// ImageMagick's decoding as R, G, B, A samples of 8 or 16 bits.
Reference im_decode(const std::string &path, int bits, size_t pixels) {
  Reference ref;
  ref.bits = bits;
  std::string raw = ks_test_run("convert-im6.q16 '" + path + "' -depth " + std::to_string(bits) +
                               " -endian MSB rgba:- 2>/dev/null");
  size_t per = bits == 16 ? 8 : 4;
  if (raw.size() != pixels * per) return ref;
  for (size_t i = 0; i < pixels * 4; i++) {
    u32 v = bits == 16 ? ((u32)(u8)raw[i * 2] << 8) | (u8)raw[i * 2 + 1] : (u8)raw[i];
    ref.rgba.push_back(v);
  }
  return ref;
}

struct SuiteName {
  bool interlaced;
  int color;
  int depth;
};

SuiteName parse_name(const std::string &stem) {
  return {stem[3] == 'i', stem[4] - '0', std::stoi(stem.substr(6, 2))};
}

int channels_of(int color) { return color == 2 ? 3 : color == 4 ? 2 : color == 6 ? 4 : 1; }

// One sample of the loaded picture, as stored.
u32 sample(const KS_BITMAP &bmp, int depth, int channels, int x, int y, int c) {
  u32 row_bytes = ((u32)bmp.bpp * (u32)bmp.w + 7) / 8;
  const u8 *row = bmp.pixels + (size_t)y * row_bytes;
  if (depth == 16) {
    const u8 *p = row + ((size_t)x * channels + c) * 2;
    return ((u32)p[0] << 8) | p[1];
  }
  if (depth == 8) return row[(size_t)x * channels + c];
  u32 bit = (u32)x * (u32)depth;
  return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// The loaded picture as R, G, B, A samples comparable with the reference.
std::vector<u32> as_rgba(const KS_BITMAP &bmp, const SuiteName &n) {
  std::vector<u32> out;
  int ch = channels_of(n.color);
  u32 max = (1u << n.depth) - 1;
  u32 scale8 = n.depth < 8 ? 255 / max : 1;
  for (int y = 0; y < bmp.h; y++)
    for (int x = 0; x < bmp.w; x++) {
      u32 s[4];
      for (int c = 0; c < ch; c++) s[c] = sample(bmp, n.depth, ch, x, y, c);
      u32 opaque = n.depth == 16 ? 65535 : 255;
      switch (n.color) {
        case 0: out.insert(out.end(), {s[0] * scale8, s[0] * scale8, s[0] * scale8, opaque}); break;
        case 2: out.insert(out.end(), {s[0], s[1], s[2], opaque}); break;
        case 3: {
          const KS_PALETTE_RGB &e = bmp.palette->color[s[0]];
          out.insert(out.end(), {e.r, e.g, e.b, 255});
          break;
        }
        case 4: out.insert(out.end(), {s[0], s[0], s[0], s[1]}); break;
        default: out.insert(out.end(), {s[0], s[1], s[2], s[3]}); break;
      }
    }
  return out;
}

// Compares R, G, B always and A only where the file has an alpha channel
// (transparency chunks are ignored by the reader).
void expect_rgba_equal(const std::vector<u32> &ours, const std::vector<u32> &ref, bool alpha) {
  ASSERT_EQ(ours.size(), ref.size());
  size_t bad = 0, first = 0;
  for (size_t i = 0; i < ours.size(); i++)
    if ((alpha || i % 4 != 3) && ours[i] != ref[i]) {
      if (!bad) first = i;
      bad++;
    }
  EXPECT_EQ(bad, 0u) << "first difference at sample " << first << ": " << ours[first] << " vs " << ref[first];
}

// What ks_bit_convert makes of one 16-bit pixel: 5-5-5 expansion, key kept.
void expect_555(u16 p, const u8 *out) {
  u8 r = (u8)((p >> 7) & 0xF8), g = (u8)((p >> 2) & 0xF8), b = (u8)((p & 0x1F) << 3);
  if (r == 248 && g == 0 && b == 248) r = b = 255;
  EXPECT_EQ(out[0], r);
  EXPECT_EQ(out[1], g);
  EXPECT_EQ(out[2], b);
  EXPECT_EQ(out[3], 255);
}

class PngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    dir_ = ks_test_temp_dir("png");
  }
  void TearDown() override {
    ks_pal_grayscale_free_all();
    if (ks_pal_grayscale_list) {
      ks_list_destroy(ks_pal_grayscale_list);
      ks_pal_grayscale_list = nullptr;
    }
    ks_test_engine_stop();
    std::filesystem::remove_all(dir_);
  }

  // Writes the bytes as a file and loads it.
  i32 load_bytes(const std::string &bytes, KS_BITMAP *bmp, u32 options, const char *name = "t.png") {
    std::string path = dir_ + "/" + name;
    ks_test_write_file(path, bytes);
    return ks_bit_load_png(bmp, ks_test_win_path(path).c_str(), options);
  }

  i32 load_suite(const std::string &file, KS_BITMAP *bmp, u32 options) {
    return ks_bit_load_png(bmp, ks_test_win_path(kSuite + "/" + file).c_str(), options);
  }

  std::string dir_;
};

bool record_is_zero(const KS_BITMAP &bmp) {
  KS_BITMAP zero;
  memset(&zero, 0, sizeof zero);
  return memcmp(&bmp, &zero, sizeof zero) == 0;
}

// ---------------------------------------------------------------------------
// The suite

// The broken files: damaged CRCs load, every other fault is refused.
const struct {
  const char *file;
  bool loads;
} kBroken[] = {
    {"xc1n0g08.png", false},  // colour type 1
    {"xc9n2c08.png", false},  // colour type 9
    {"xcrn0g04.png", false},  // signature with CR bytes added
    {"xcsn0g01.png", true},   // damaged IDAT CRC
    {"xd0n2c08.png", false},  // bit depth 0
    {"xd3n2c08.png", false},  // bit depth 3
    {"xd9n2c08.png", false},  // bit depth 99
    {"xdtn0g01.png", false},  // no IDAT
    {"xhdn0g08.png", true},   // damaged IHDR CRC
    {"xlfn0g04.png", false},  // signature with LF bytes added
    {"xs1n0g01.png", false},  // signature byte 1 changed
    {"xs2n0g01.png", false},  // signature byte 2 changed
    {"xs4n0g01.png", false},  // signature byte 4 changed
    {"xs7n0g01.png", false},  // signature byte 7 changed
};

std::vector<std::string> suite_files() {
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(kSuite))
    if (e.path().extension() == ".png") files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(PngTest, BrokenSuiteFilesLoadOrAreRefusedWithNothingHeld) {
  std::vector<std::string> files = suite_files();
  // The grey ramps a load may ask for live on in their cache.
  ks_pal_free(ks_pal_grayscale_get(256));
  ks_pal_free(ks_pal_grayscale_get(16));
  for (const auto &b : kBroken) {
    SCOPED_TRACE(b.file);
    ASSERT_TRUE(std::find(files.begin(), files.end(), b.file) != files.end());
    i32 used = ks_mem_used_get();
    KS_BITMAP bmp;
    memset(&bmp, 0x5A, sizeof bmp);
    EXPECT_EQ(load_suite(b.file, &bmp, KS_BIT_LOAD_PALETTE), b.loads ? 1 : 0);
    if (b.loads) {
      EXPECT_EQ(bmp.w, 32);
      EXPECT_EQ(bmp.h, 32);
      EXPECT_NE(bmp.pixels, nullptr);
      ks_bit_free(&bmp);
    } else {
      EXPECT_TRUE(record_is_zero(bmp));
    }
    EXPECT_EQ(ks_mem_used_get(), used);
  }
  // Every broken file of the suite is in the table above.
  for (const std::string &f : files) {
    if (f[0] != 'x') continue;
    EXPECT_TRUE(std::any_of(std::begin(kBroken), std::end(kBroken), [&](const auto &b) { return f == b.file; }))
        << f;
  }
}

TEST_F(PngTest, EverySuitePictureEqualsTheReferenceDecodingAndConvertsAsTheDepthAllows) {
  std::string plain_dir = dir_ + "/plain";
  std::filesystem::create_directories(plain_dir);
  for (const std::string &file : suite_files()) {
    if (file[0] == 'x') continue;
    SCOPED_TRACE(file);
    SuiteName n = parse_name(file);
    std::string plain = plain_dir + "/" + file;
    ks_test_write_file(plain, without_gamma(ks_test_read_file(kSuite + "/" + file)));

    KS_BITMAP bmp;
    ASSERT_EQ(load_suite(file, &bmp, KS_BIT_LOAD_PALETTE), 1);
    int expected_bpp = n.depth * channels_of(n.color);
    EXPECT_EQ(bmp.bpp, expected_bpp);
    EXPECT_EQ(bmp.x, 0);
    EXPECT_EQ(bmp.y, 0);
    size_t count = (size_t)bmp.w * bmp.h;

    // Palette and grey ramp as the load option gives them.
    if (n.color == 3) {
      ASSERT_NE(bmp.palette, nullptr);
      EXPECT_EQ(bmp.palette->type, KS_PAL_TYPE_RGB);
      EXPECT_EQ(bmp.flags, 0);
    } else if (n.color == 0 && (n.depth == 4 || n.depth == 8)) {
      ASSERT_NE(bmp.palette, nullptr);
      EXPECT_EQ(bmp.flags, KS_BITMAP_GRAYSCALE);
      EXPECT_EQ(bmp.palette->count, n.depth == 4 ? 16 : 256);
    } else {
      EXPECT_EQ(bmp.palette, nullptr);
      EXPECT_EQ(bmp.flags, 0);
    }

    // The samples as stored, against the reference at their own precision.
    Reference ref = im_decode(plain, n.depth == 16 ? 16 : 8, count);
    ASSERT_EQ(ref.rgba.size(), count * 4) << "no reference decoding";
    bool has_alpha = n.color == 4 || n.color == 6;
    expect_rgba_equal(as_rgba(bmp, n), ref.rgba, has_alpha);

    // The conversion to 32 bits of what was loaded.
    std::vector<u8> before(bmp.pixels, bmp.pixels + ((size_t)bmp.bpp * bmp.w + 7) / 8 * bmp.h);
    ks_test_boxes_clear();
    i32 converted = ks_bit_convert(&bmp, 32);
    if (expected_bpp == 1 || expected_bpp == 2 || expected_bpp == 48 || expected_bpp == 64) {
      EXPECT_EQ(converted, 0);
      ASSERT_EQ(ks_test_boxes().size(), 1u);
      if (expected_bpp == 1) {
        EXPECT_EQ(ks_test_boxes()[0].text,
                  "1->4, 8, 16, 24, 32 BPP conversion parameter in function ks_bit_convert isn't supported yet.");
      } else {
        char text[128];
        snprintf(text, sizeof text, "Invalid conversion from %d to 32 BPP in function ks_bit_convert.",
                 expected_bpp);
        EXPECT_EQ(ks_test_boxes()[0].text, text);
      }
      EXPECT_EQ(bmp.bpp, expected_bpp);
      EXPECT_TRUE(std::equal(before.begin(), before.end(), bmp.pixels));
    } else if (expected_bpp == 16) {
      // Grey of 16 bits, grey and alpha of 8: read as 5-5-5 pixels.
      ASSERT_EQ(converted, 1);
      EXPECT_TRUE(ks_test_boxes().empty());
      ASSERT_EQ(bmp.bpp, 32);
      for (size_t i = 0; i < count && !HasFailure(); i++) {
        u16 p = (u16)(before[i * 2] | (before[i * 2 + 1] << 8));
        expect_555(p, bmp.pixels + i * 4);
      }
    } else if (n.color == 4) {
      // Grey and alpha of 16 bits is already 32 bits a pixel: nothing changes.
      EXPECT_EQ(converted, 1);
      EXPECT_TRUE(std::equal(before.begin(), before.end(), bmp.pixels));
    } else {
      ASSERT_EQ(converted, 1);
      EXPECT_TRUE(ks_test_boxes().empty());
      ASSERT_EQ(bmp.bpp, 32);
      EXPECT_EQ(bmp.palette, nullptr);
      std::vector<u32> ours(bmp.pixels, bmp.pixels + count * 4);
      std::vector<u32> want = ref.rgba;
      // Transparency chunks have no effect: alpha 255 unless the file has alpha.
      if (!has_alpha)
        for (size_t i = 3; i < want.size(); i += 4) want[i] = 255;
      expect_rgba_equal(ours, want, true);
    }
    ks_bit_free(&bmp);
    if (HasFatalFailure()) return;
  }
}

// An interlaced picture decodes to the same pixels as its plain twin, for
// every size from 1 x 1 to 9 x 9 and every sub-byte depth of the suite.
TEST_F(PngTest, InterlacedSuitePicturesEqualTheirPlainTwins) {
  for (const std::string &file : suite_files()) {
    if (file[0] == 'x' || file[3] != 'i') continue;
    std::string twin = file;
    twin[3] = 'n';
    if (!std::filesystem::exists(kSuite + "/" + twin)) continue;
    SCOPED_TRACE(file);
    KS_BITMAP a, b;
    ASSERT_EQ(load_suite(file, &a, 0), 1);
    ASSERT_EQ(load_suite(twin, &b, 0), 1);
    ASSERT_EQ(a.w, b.w);
    ASSERT_EQ(a.h, b.h);
    ASSERT_EQ(a.bpp, b.bpp);
    size_t bytes = ((size_t)a.bpp * a.w + 7) / 8 * a.h;
    EXPECT_EQ(memcmp(a.pixels, b.pixels, bytes), 0);
    ks_bit_free(&a);
    ks_bit_free(&b);
  }
}

// ---------------------------------------------------------------------------
// Load options

TEST_F(PngTest, GreyRampIsTheSharedCacheEntryOnlyWithTheOption) {
  KS_BITMAP bmp;
  ASSERT_EQ(load_suite("basn0g08.png", &bmp, KS_BIT_LOAD_PALETTE), 1);
  KS_PALETTE *shared = ks_pal_grayscale_get(256);
  EXPECT_EQ(bmp.palette, shared);
  EXPECT_EQ(shared->ref_count, 3u);  // the cache, the picture, this request
  ks_pal_free(shared);
  ks_bit_free(&bmp);

  ASSERT_EQ(load_suite("basn0g08.png", &bmp, 0), 1);
  EXPECT_EQ(bmp.palette, nullptr);
  EXPECT_EQ(bmp.flags, 0);
  ks_bit_free(&bmp);

  // 16-bit grey gets no ramp even with the option.
  ASSERT_EQ(load_suite("basn0g16.png", &bmp, KS_BIT_LOAD_PALETTE), 1);
  EXPECT_EQ(bmp.palette, nullptr);
  EXPECT_EQ(bmp.flags, 0);
  ks_bit_free(&bmp);
}

TEST_F(PngTest, PaletteIsThePlteEntriesOnlyWithTheOption) {
  std::string plte;
  for (int i = 0; i < 5; i++) plte += std::string{(char)(i * 10), (char)(i * 20), (char)(i * 30)};
  std::string rows = std::string("\0\x12\x30", 3);  // filter 0, pixels 1, 2, 3 of 4 bits
  std::string file = png_file(ihdr_data(3, 1, 4, 3), {chunk("PLTE", plte), chunk("IDAT", deflate_bytes(rows))});
  KS_BITMAP bmp;
  ASSERT_EQ(load_bytes(file, &bmp, KS_BIT_LOAD_PALETTE), 1);
  EXPECT_EQ(bmp.bpp, 4);
  ASSERT_NE(bmp.palette, nullptr);
  EXPECT_EQ(bmp.palette->count, 5);
  EXPECT_EQ(bmp.palette->ref_count, 1u);
  EXPECT_EQ(bmp.palette->color[4].b, 120);
  EXPECT_EQ(bmp.pixels[0], 0x12);
  EXPECT_EQ(bmp.pixels[1], 0x30);
  ks_bit_free(&bmp);

  // An index past the palette's entries converts to black, never past them.
  std::string past = png_file(ihdr_data(3, 1, 4, 3), {chunk("PLTE", plte),
                                                     chunk("IDAT", deflate_bytes(std::string("\0\x14\xF0", 3)))});
  ASSERT_EQ(load_bytes(past, &bmp, KS_BIT_LOAD_PALETTE), 1);
  ASSERT_EQ(ks_bit_convert(&bmp, 32), 1);
  const u8 want[12] = {10, 20, 30, 255, 40, 80, 120, 255, 0, 0, 0, 255};
  EXPECT_EQ(memcmp(bmp.pixels, want, 12), 0);
  ks_bit_free(&bmp);

  ASSERT_EQ(load_bytes(file, &bmp, 0), 1);
  EXPECT_EQ(bmp.palette, nullptr);
  ks_bit_free(&bmp);

  // Without PLTE: refused with the option, loaded without it.
  std::string bare = png_file(ihdr_data(3, 1, 4, 3), {chunk("IDAT", deflate_bytes(rows))});
  EXPECT_EQ(load_bytes(bare, &bmp, KS_BIT_LOAD_PALETTE), 0);
  EXPECT_TRUE(record_is_zero(bmp));
  ASSERT_EQ(load_bytes(bare, &bmp, 0), 1);
  EXPECT_EQ(bmp.pixels[0], 0x12);
  ks_bit_free(&bmp);

  // A PLTE before the header is ignored, so the picture has none.
  std::string early = kSignature + chunk("PLTE", plte) + chunk("IHDR", ihdr_data(3, 1, 4, 3)) +
                      chunk("IDAT", deflate_bytes(rows)) + chunk("IEND", "");
  EXPECT_EQ(load_bytes(early, &bmp, KS_BIT_LOAD_PALETTE), 0);
  ASSERT_EQ(load_bytes(early, &bmp, 0), 1);
  ks_bit_free(&bmp);

  // A second PLTE replaces the first without leaking it.
  i32 used = ks_mem_used_get();
  std::string twice = png_file(ihdr_data(3, 1, 4, 3), {chunk("PLTE", plte), chunk("PLTE", plte.substr(0, 6)),
                                                      chunk("IDAT", deflate_bytes(rows))});
  ASSERT_EQ(load_bytes(twice, &bmp, KS_BIT_LOAD_PALETTE), 1);
  EXPECT_EQ(bmp.palette->count, 2);
  ks_bit_free(&bmp);
  EXPECT_EQ(ks_mem_used_get(), used);
}

TEST_F(PngTest, PlteLengthsOutsideThreeTo768OrNotWholeEntriesAreRefusedWhereUsed) {
  const struct {
    size_t length;
    bool loads;
  } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, false}, {767, false}, {768, true},
               {771, false}, {1536, false}};
  std::string idat = chunk("IDAT", deflate_bytes(std::string("\0\0", 2)));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    std::string plte(c.length, '\x07');
    std::string file = png_file(ihdr_data(1, 1, 8, 3), {chunk("PLTE", plte), idat});
    KS_BITMAP bmp;
    i32 used = ks_mem_used_get();
    ASSERT_EQ(load_bytes(file, &bmp, KS_BIT_LOAD_PALETTE), c.loads ? 1 : 0);
    if (c.loads) {
      EXPECT_EQ(bmp.palette->count, (i16)(c.length / 3));
    }
    ks_bit_free(&bmp);
    EXPECT_EQ(ks_mem_used_get(), used);
    // Where the palette is not used its length does not matter.
    ASSERT_EQ(load_bytes(file, &bmp, 0), 1);
    ks_bit_free(&bmp);
    std::string rgb = png_file(ihdr_data(1, 1, 8, 2), {chunk("PLTE", plte),
                                                      chunk("IDAT", deflate_bytes(std::string(4, '\0')))});
    ASSERT_EQ(load_bytes(rgb, &bmp, KS_BIT_LOAD_PALETTE), 1);
    EXPECT_EQ(bmp.palette, nullptr);
    ks_bit_free(&bmp);
  }
}

// ---------------------------------------------------------------------------
// Header limits

TEST_F(PngTest, OnlyTheDepthAndColourTypePairsOfTheFormatLoad) {
  const int depths[] = {0, 1, 2, 3, 4, 5, 7, 8, 12, 16, 32, 255};
  for (int color = 0; color <= 8; color++)
    for (int depth : depths) {
      bool allowed = (color == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                     (color == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                     ((color == 2 || color == 4 || color == 6) && (depth == 8 || depth == 16));
      SCOPED_TRACE(testing::Message() << "colour " << color << " depth " << depth);
      // Rows of 3 pixels, interlaced, with data enough for any depth up to 64
      // bits a pixel: a pair outside the format must not be spread at all.
      std::string raw(4096, '\0');
      std::string file = png_file(ihdr_data(3, 3, (u8)depth, (u8)color, 1),
                                  {chunk("PLTE", std::string(768, '\x01')), chunk("IDAT", deflate_bytes(raw))});
      KS_BITMAP bmp;
      ASSERT_EQ(load_bytes(file, &bmp, 0), allowed ? 1 : 0);
      if (allowed) {
        EXPECT_EQ(bmp.bpp, depth * channels_of(color));
        ks_bit_free(&bmp);
      } else {
        EXPECT_TRUE(record_is_zero(bmp));
      }
    }
}

TEST_F(PngTest, HeaderSizesLengthAndMethodsAreChecked) {
  const struct {
    const char *what;
    std::string ihdr;
    bool loads;
  } cases[] = {
      {"1 x 1", ihdr_data(1, 1, 1, 0), true},
      {"width 0", ihdr_data(0, 1, 8, 0), false},
      {"height 0", ihdr_data(1, 0, 8, 0), false},
      {"width 32767", ihdr_data(32767, 1, 1, 0), true},
      {"height 32767", ihdr_data(1, 32767, 1, 0), true},
      {"width 32768", ihdr_data(32768, 1, 1, 0), false},
      {"height 65537", ihdr_data(1, 65537, 1, 0), false},
      {"width 2^32 - 1", ihdr_data(0xFFFFFFFFu, 1, 8, 0), false},
      // 65536 x 65536 would wrap a 32-bit product to 0 rows' worth.
      {"65536 x 65536", ihdr_data(65536, 65536, 8, 0), false},
      {"IHDR of 12 bytes", ihdr_data(1, 1, 1, 0).substr(0, 12), false},
      {"IHDR of 14 bytes", ihdr_data(1, 1, 1, 0) + "x", false},
      {"filter method 1", ihdr_data(1, 1, 1, 0, 0, 1), false},
      {"interlace method 2", ihdr_data(1, 1, 1, 0, 2), false},
      {"compression method 5 (not examined)", ihdr_data(1, 1, 1, 0, 0, 0, 5), true},
  };
  // Enough zero rows for the largest picture that loads: 32767 rows of 1 bit.
  std::string idat = chunk("IDAT", deflate_bytes(std::string(32767 * 2, '\0')));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    KS_BITMAP bmp;
    i32 used = ks_mem_used_get();
    ASSERT_EQ(load_bytes(png_file(c.ihdr, {idat}), &bmp, KS_BIT_LOAD_PALETTE), c.loads ? 1 : 0);
    if (c.loads) {
      EXPECT_EQ(bmp.w, (i16)read_be32(c.ihdr, 0));
      EXPECT_EQ(bmp.h, (i16)read_be32(c.ihdr, 4));
      ks_bit_free(&bmp);
    } else {
      EXPECT_TRUE(record_is_zero(bmp));
    }
    EXPECT_EQ(ks_mem_used_get(), used);
  }
}

TEST_F(PngTest, MissingHeaderOrDataIsRefused) {
  std::string idat = chunk("IDAT", deflate_bytes(std::string("\0\0", 2)));
  KS_BITMAP bmp;
  // No header at all.
  EXPECT_EQ(load_bytes(kSignature + idat + chunk("IEND", ""), &bmp, 0), 0);
  // Data before the header has no size to go to.
  EXPECT_EQ(load_bytes(kSignature + idat + chunk("IHDR", ihdr_data(1, 1, 8, 0)) + chunk("IEND", ""), &bmp, 0), 0);
  // Not every row present.
  std::string short_rows = png_file(ihdr_data(4, 4, 8, 0), {chunk("IDAT", deflate_bytes(std::string(15, '\0')))});
  EXPECT_EQ(load_bytes(short_rows, &bmp, 0), 0);
  // Exactly every row present.
  std::string all_rows = png_file(ihdr_data(4, 4, 8, 0), {chunk("IDAT", deflate_bytes(std::string(20, '\0')))});
  ASSERT_EQ(load_bytes(all_rows, &bmp, 0), 1);
  ks_bit_free(&bmp);
  // An empty data chunk.
  EXPECT_EQ(load_bytes(png_file(ihdr_data(4, 4, 8, 0), {chunk("IDAT", "")}), &bmp, 0), 0);
  // Nothing but the signature, nothing at all, a missing file, NULL arguments.
  EXPECT_EQ(load_bytes(kSignature, &bmp, 0), 0);
  EXPECT_EQ(load_bytes("", &bmp, 0), 0);
  memset(&bmp, 0x33, sizeof bmp);
  EXPECT_EQ(ks_bit_load_png(&bmp, ks_test_win_path(dir_ + "/none.png").c_str(), 0), 0);
  EXPECT_TRUE(record_is_zero(bmp));
  EXPECT_EQ(ks_bit_load_png(nullptr, ks_test_win_path(kSuite + "/basn0g08.png").c_str(), 0), 0);
  memset(&bmp, 0x33, sizeof bmp);
  EXPECT_EQ(ks_bit_load_png(&bmp, nullptr, 0), 0);
  EXPECT_TRUE(record_is_zero(bmp));
}

// ---------------------------------------------------------------------------
// Chunks and data

TEST_F(PngTest, EveryCutOfAFileLoadsOnlyOnceAllItsDataIsIn) {
  std::string whole = ks_test_read_file(kSuite + "/basn2c08.png");
  ASSERT_FALSE(whole.empty());
  // The end of the last IDAT chunk.
  size_t data_end = 0;
  for (size_t at = 8; at + 12 <= whole.size();) {
    u32 length = read_be32(whole, at);
    if (whole.compare(at + 4, 4, "IDAT") == 0) data_end = at + 12 + length;
    at += 12 + (size_t)length;
  }
  ASSERT_GT(data_end, 0u);
  KS_BITMAP full;
  ASSERT_EQ(load_suite("basn2c08.png", &full, 0), 1);
  size_t bytes = (size_t)full.w * full.h * 3;
  i32 used = ks_mem_used_get();
  for (size_t cut = 0; cut < whole.size(); cut++) {
    SCOPED_TRACE(cut);
    KS_BITMAP bmp;
    i32 loaded = load_bytes(whole.substr(0, cut), &bmp, 0);
    ASSERT_EQ(loaded, cut >= data_end ? 1 : 0);
    if (loaded) {
      EXPECT_EQ(memcmp(bmp.pixels, full.pixels, bytes), 0);
      ks_bit_free(&bmp);
    }
    ASSERT_EQ(ks_mem_used_get(), used);
  }
  ks_bit_free(&full);
}

TEST_F(PngTest, ChunkLengthsPastTheFileEndTheReading) {
  std::string rows(4 * 5, '\0');
  std::string good = chunk("IDAT", deflate_bytes(rows));
  const u32 lengths[] = {0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFF4u, 1000};
  for (u32 length : lengths) {
    SCOPED_TRACE(length);
    // A chunk claiming more than the file holds, before and after the data.
    std::string bogus = be32(length) + "tEXt" + "abc";
    KS_BITMAP bmp;
    EXPECT_EQ(load_bytes(kSignature + chunk("IHDR", ihdr_data(4, 4, 8, 0)) + bogus + good, &bmp, 0), 0);
    ASSERT_EQ(load_bytes(kSignature + chunk("IHDR", ihdr_data(4, 4, 8, 0)) + good + bogus, &bmp, 0), 1);
    ks_bit_free(&bmp);
    std::string bogus_data = be32(length) + "IDAT" + "abc";
    EXPECT_EQ(load_bytes(kSignature + chunk("IHDR", ihdr_data(4, 4, 8, 0)) + bogus_data, &bmp, 0), 0);
  }
}

TEST_F(PngTest, DataSplitAcrossChunksInflatesAsOneStreamAndOtherChunksAreSkipped) {
  std::string rows;
  for (int y = 0; y < 16; y++) {
    rows += '\0';
    for (int x = 0; x < 16; x++) rows += (char)(x * 16 + y);
  }
  std::string z = deflate_bytes(rows);
  std::vector<std::string> pieces = {chunk("tEXt", "Comment\0x"), chunk("gAMA", be32(100000)),
                                     chunk("tRNS", std::string("\0\x10", 2))};
  for (size_t at = 0; at < z.size(); at += 3) pieces.push_back(chunk("IDAT", z.substr(at, 3)));
  pieces.push_back(chunk("zzZz", "private"));
  KS_BITMAP bmp;
  ASSERT_EQ(load_bytes(png_file(ihdr_data(16, 16, 8, 0), pieces), &bmp, 0), 1);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) ASSERT_EQ(bmp.pixels[y * 16 + x], (u8)(x * 16 + y));
  ks_bit_free(&bmp);
}

TEST_F(PngTest, ChunksAfterIendAreNotRead) {
  std::string rows(2, '\0');
  std::string file = png_file(ihdr_data(1, 1, 8, 0), {chunk("IDAT", deflate_bytes(rows))}) +
                     chunk("IHDR", ihdr_data(0, 0, 3, 9));
  KS_BITMAP bmp;
  ASSERT_EQ(load_bytes(file, &bmp, 0), 1);
  ks_bit_free(&bmp);
}

TEST_F(PngTest, InflatedDataIsHeldOnlyUpToWhatThePictureNeeds) {
  // 4 x 4 grey picture whose stream holds 64 MB of zeros.
  std::string huge(64u << 20, '\0');
  std::string file = png_file(ihdr_data(4, 4, 8, 0), {chunk("IDAT", deflate_bytes(huge))});
  huge.clear();
  huge.shrink_to_fit();
  i32 used = ks_mem_used_get();
  ASSERT_LT(ks_mem_peak_get() - used, 1 << 20);
  KS_BITMAP bmp;
  ASSERT_EQ(load_bytes(file, &bmp, 0), 1);
  // Chunk, inflate state and window, image: far below a megabyte.
  EXPECT_LT(ks_mem_peak_get() - used, 1 << 20);
  for (int i = 0; i < 16; i++) EXPECT_EQ(bmp.pixels[i], 0);
  ks_bit_free(&bmp);
  EXPECT_EQ(ks_mem_used_get(), used);
}

TEST_F(PngTest, InflateMemoryComesFromTheMemoryManager) {
  // The reader's own blocks at their largest are the inflated rows and the
  // image side by side; the inflate state (some 7 KB) comes on top of the
  // rows and the chunk while the stream runs, so the peak shows it.
  std::string rows(64 * 65, '\0');
  for (size_t i = 0; i < rows.size(); i++) rows[i] = (char)(i % 65 ? (i * 7) & 0xFF : 0);
  std::string file = png_file(ihdr_data(64, 64, 8, 0), {chunk("IDAT", deflate_bytes(rows))});
  std::string path = dir_ + "/z.png";
  ks_test_write_file(path, file);
  i32 used = ks_mem_used_get();
  ASSERT_LT(ks_mem_peak_get() - used, 1024);
  KS_BITMAP bmp;
  ASSERT_EQ(ks_bit_load_png(&bmp, ks_test_win_path(path).c_str(), 0), 1);
  EXPECT_GT(ks_mem_peak_get() - used, (i32)rows.size() + 64 * 64 + 1024);
  ks_bit_free(&bmp);
  EXPECT_EQ(ks_mem_used_get(), used);
}

// The game's pictures come from the resource archive: an entry reads as the
// file it holds, and a picture cut short inside its entry does not run on
// into the next entry's bytes.
TEST_F(PngTest, PicturesInTheResourceArchiveLoadWithinTheirEntry) {
  std::string whole = ks_test_read_file(kSuite + "/basn2c08.png");
  ASSERT_GT(whole.size(), 100u);
  size_t cut = whole.size() - 40;
  struct Entry {
    std::string name, data;
    u8 key;
  };
  const std::vector<Entry> entries = {
      {"gfx\\whole.png", whole, 0x3C}, {"gfx\\cut.png", whole.substr(0, cut), 0x00},
      {"gfx\\rest.bin", whole.substr(cut), 0x00}};
  auto put32 = [](std::string &out, u32 v) {
    for (int i = 0; i < 4; i++) out.push_back((char)(u8)(v >> (8 * i)));
  };
  std::string archive, table;
  for (const Entry &e : entries) {
    table += e.name + '\0' + e.name + '\0';
    put32(table, (u32)archive.size());
    put32(table, (u32)e.data.size());
    put32(table, 0);
    table.push_back((char)e.key);
    for (char c : e.data) archive.push_back((char)((u8)c ^ e.key));
  }
  u32 table_offset = (u32)archive.size();
  archive += table;
  put32(archive, KS_IO_ARCHIVE_MAGIC);
  put32(archive, table_offset);
  put32(archive, (u32)entries.size());
  archive.push_back('\0');
  std::string native = dir_ + "/resource.dat";
  ks_test_write_file(native, archive);
  static std::string archive_name;
  archive_name = ks_test_win_path(native);
  static KS_IO_CONFIG config;
  config = {0, 0, archive_name.c_str(), nullptr};
  ks_io_deinit();
  ASSERT_EQ(ks_io_init(&config), 1);

  KS_BITMAP disk, packed;
  ASSERT_EQ(load_suite("basn2c08.png", &disk, 0), 1);
  ASSERT_EQ(ks_bit_load_png(&packed, "gfx\\whole.png", 0), 1);
  EXPECT_EQ(memcmp(packed.pixels, disk.pixels, 32 * 32 * 3), 0);
  ks_bit_free(&packed);
  ks_bit_free(&disk);
  EXPECT_EQ(ks_bit_load_png(&packed, "gfx\\cut.png", 0), 0);
  EXPECT_TRUE(record_is_zero(packed));
}

// ---------------------------------------------------------------------------
// Filters

// A plain reference of the five filters, applied to one picture of every
// reach (1, 2, 3, 4, 6 and 8 bytes, and sub-byte rows) whose rows use each
// filter in turn, including an unknown type that leaves the row unchanged.
TEST_F(PngTest, EveryFilterOnEveryReachUndoesAsDefined) {
  const struct {
    u8 depth, color;
  } shapes[] = {{1, 0}, {2, 0}, {4, 0}, {8, 0}, {8, 4}, {8, 2}, {8, 6}, {16, 2}, {16, 6}, {16, 0}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << "depth " << (int)s.depth << " colour " << (int)s.color);
    u32 w = 7, h = 12;
    u32 bpp = s.depth * (u32)channels_of(s.color);
    u32 rb = (bpp * w + 7) / 8;
    u32 n = (bpp + 7) / 8;
    std::string raw;
    std::vector<u8> expected(rb * h);
    u32 seed = 12345;
    for (u32 y = 0; y < h; y++) {
      u8 type = (u8)(y % 6);  // 0..4 and 5, unknown
      raw += (char)type;
      for (u32 i = 0; i < rb; i++) {
        seed = seed * 214013u + 2531011u;
        u8 v = (u8)(seed >> 16);
        raw += (char)v;
        i32 a = i >= n ? expected[y * rb + i - n] : 0;
        i32 b = y ? expected[(y - 1) * rb + i] : 0;
        i32 c = (y && i >= n) ? expected[(y - 1) * rb + i - n] : 0;
        i32 pred = 0;
        if (type == 1) pred = a;
        if (type == 2) pred = b;
        if (type == 3) pred = (a + b) / 2;
        if (type == 4) {
          i32 p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
          pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
        }
        expected[y * rb + i] = (u8)(v + pred);
      }
    }
    KS_BITMAP bmp;
    ASSERT_EQ(load_bytes(png_file(ihdr_data(w, h, s.depth, s.color), {chunk("IDAT", deflate_bytes(raw))}),
                         &bmp, 0),
              1);
    EXPECT_EQ(memcmp(bmp.pixels, expected.data(), expected.size()), 0);
    ks_bit_free(&bmp);
  }
}

}  // namespace
