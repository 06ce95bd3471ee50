/*
 * Reduces pictures to byte strings that can be compared: one walks a loaded bitmap pixel by pixel,
 * one takes ImageMagick's decoding of a file, and one masks bytes down to five bits. KsFileTest
 * adds a folder named after the running test, made once the base fixture is up and removed before
 * it goes down.
 */
#include "support_files.h"

#include <cstdio>
#include <filesystem>

std::string ks_test_im_pixels(const std::string &native, const char *map) {
  return ks_test_run("convert-im6.q16 " + ks_test_quote(native) + " -auto-orient -depth 8 " + map + ":- 2>/dev/null");
}

static void palette_rgb(const KS_PALETTE *palette, u32 index, std::string &out) {
  u8 r = 0, g = 0, b = 0;
  // Without a palette, or past its count, the colour stays black.
  if (palette && (i32)index < palette->count) {
    if (palette->type == KS_PAL_TYPE_RGBA) {
      r = palette->color_alpha[index].r, g = palette->color_alpha[index].g, b = palette->color_alpha[index].b;
    } else {
      r = palette->color[index].r, g = palette->color[index].g, b = palette->color[index].b;
    }
  }
  out += (char)r;
  out += (char)g;
  out += (char)b;
}

std::string ks_test_colors(const KS_BITMAP *bmp, bool alpha) {
  std::string out;
  if (!bmp->pixels) return out;
  const u8 *p = bmp->pixels;
  for (i32 y = 0; y < bmp->h; y++) {
    for (i32 x = 0; x < bmp->w; x++) {
      switch (bmp->bpp) {
        case 4: {
          // The left pixel is the high nibble: x = 3 reads the low nibble of the row's byte 1.
          u8 byte = p[(size_t)y * ((bmp->w + 1) / 2) + x / 2];
          palette_rgb(bmp->palette, (x & 1) ? (byte & 15u) : (byte >> 4u), out);
          if (alpha) out += (char)255;
          break;
        }
        case 8:
          palette_rgb(bmp->palette, p[(size_t)y * bmp->w + x], out);
          if (alpha) out += (char)255;
          break;
        case 15: {
          const u8 *q = p + ((size_t)y * bmp->w + x) * 2;
          // Low byte first; a full channel becomes 31 << 3 = 248, not 255.
          u32 v = (u32)(q[0] | (q[1] << 8));
          out += (char)(((v >> 10) & 31) << 3);
          out += (char)(((v >> 5) & 31) << 3);
          out += (char)((v & 31) << 3);
          if (alpha) out += (char)255;
          break;
        }
        case 24: {
          const u8 *q = p + ((size_t)y * bmp->w + x) * 3;
          out.append((const char *)q, 3);
          if (alpha) out += (char)255;
          break;
        }
        case 32: {
          const u8 *q = p + ((size_t)y * bmp->w + x) * 4;
          out.append((const char *)q, alpha ? 4 : 3);
          break;
        }
        // A depth with no case, 16 among them, gives an empty string instead of partial colours.
        default: return "";
      }
    }
  }
  return out;
}

std::string ks_test_top5(const std::string &bytes) {
  std::string out = bytes;
  for (char &c : out) c = (char)((u8)c & 0xF8);
  return out;
}

void KsFileTest::SetUp() {
  KsBitmapTest::SetUp();
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string tag = std::string("files_") + info->test_suite_name() + "_" + info->name();
  // Parameterised tests have a '/' in their names, which would otherwise split the folder's path.
  for (char &c : tag)
    if (!isalnum((unsigned char)c) && c != '_') c = '_';
  dir = ks_test_temp_dir(tag.c_str());
}

void KsFileTest::TearDown() {
  std::error_code error;
  // With an error code the removal reports failure without throwing, so the base TearDown still
  // runs.
  std::filesystem::remove_all(dir, error);
  KsBitmapTest::TearDown();
}
