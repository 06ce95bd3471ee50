// Test support for the picture files: a fixture with a fresh folder, files
// written and read there, ImageMagick's and netpbm's programs run on them, and
// a loaded bitmap spelled out as the colours it shows.
#pragma once

#include <string>
#include <vector>

#include "support_bitmap.h"


// ImageMagick's decoding of a picture file, rows top to bottom as shown
// (orientation applied), 8 bits per channel: "rgb" or "rgba".
std::string ks_test_im_pixels(const std::string &native, const char *map = "rgb");

// A loaded bitmap's colours, rows top to bottom, R G B (and A when `alpha`):
// 4- and 8-bit pixels through the bitmap's palette, 15-bit pixels as their
// five bits per channel shifted to the top of a byte, 24 and 32 bits as stored.
std::string ks_test_colors(const KS_BITMAP *bmp, bool alpha = false);
// Each byte with its low three bits cleared (five significant bits).
std::string ks_test_top5(const std::string &bytes);

class KsFileTest : public KsBitmapTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Native and engine ('\') paths of a file in the test's folder.
  std::string native(const std::string &name) const { return dir + "/" + name; }
  std::string win(const std::string &name) const { return ks_test_win_path(native(name)); }
  void put(const std::string &name, const std::string &bytes) { ks_test_write_file(native(name), bytes); }
  std::string get(const std::string &name) const { return ks_test_read_file(native(name)); }
  // Runs a shell command whose "%s" stands for the file `name` of the test's
  // folder; true when it ends with status 0.
  bool make(const std::string &command, const std::string &name) const {
    std::string line = command;
    line.replace(line.find("%s"), 2, ks_test_quote(native(name)));
    int status = 0;
    ks_test_run(line, &status);
    return status == 0;
  }
  std::string dir;
};
