// Shared pieces of the font tests: a started engine with the font module, a
// folder of font files and pictures, 8-bit pictures written through
// ImageMagick from exact pixel values, and the messages the module raised.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks_font.h"
#include "support_engine.h"

// An 8-bit picture: w x h palette indices, rows top down.
struct FontPicture {
  int w = 0;
  int h = 0;
  std::vector<unsigned char> pixels;
  unsigned char &at(int x, int y) { return pixels[(size_t)y * w + x]; }
  // Fills a cell-sized rectangle with one index.
  void fill(int x, int y, int cw, int ch, unsigned char index);
};
FontPicture font_picture(int w, int h);

// Runs a shell command; returns its exit status.
int font_run(const std::string &command);

class KsFontTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A file in the test's folder (native path), and its engine form.
  std::string put(const std::string &name, const std::string &bytes);
  std::string win(const std::string &name) const;
  // Writes the picture as a grey PNG (or, by the name's extension, any format
  // ImageMagick writes), so that every index survives as the same grey value.
  void put_picture(const std::string &name, const FontPicture &pic);
  // Loads a font file written from `text` (CR LF line ends).
  i32 load_text(const std::string &text, u32 options = 0, const std::string &name = "f.fnt");
  // Turns the font module's reports on; the messages then show as boxes.
  void reports_on();
  // The codes of the font module's reports since the last clear, and their details.
  std::vector<int> font_codes() const;
  std::vector<std::string> font_details() const;
  std::string dir;
  u32 report = 0;
  KS_FONT font = {};
  i32 used_at_start = 0;
};

// The engine form of a font file: CR LF line ends.
std::string font_file_text(const std::string &lf_text);
