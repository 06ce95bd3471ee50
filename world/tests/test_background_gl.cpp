// The background picture: loaded at the viewport's size, drawn scaled over
// the whole viewport, kept over a second load, and a box for a missing one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gen.h"
#include "ks_mem.h"
#include "support_engine.h"
#include "support_world.h"
#include "support_world_gl.h"
#include "world.h"
#include "world_shade.h"

namespace {

const int kWidth = 320, kHeight = 200;

class WorldBackgroundGl : public WorldGlTest {
 protected:
  void SetUp() override {
    start_gl(kWidth, kHeight);
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = ks_test_temp_dir("world_background_gl");
  }
  void TearDown() override { stop_gl(); }
  void clear() {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
  }
  // The colour at pixel (x, y) of the window, y from the top, as 0xRRGGBB.
  u32 pixel(int x, int y) {
    glFinish();
    u8 rgb[3] = {0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, kHeight - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return (u32)rgb[0] << 16 | (u32)rgb[1] << 8 | rgb[2];
  }
  std::string dir_;
};

const u32 kTopLeft = 0xFF0000, kTopRight = 0x00FF00, kBottomLeft = 0x0000FF, kBottomRight = 0xFFFF40;

// A quadrant picture as PNG (true colour) and as an 8-bit PCX made by
// ImageMagick from it (palette colours only with the palette option).
std::string write_quadrants(const std::string &dir, const std::string &extension, int w, int h) {
  std::string png = dir + "/quad_" + std::to_string(w) + ".png";
  world_picture_write(png, world_picture_quadrants(w, h, 0xFF000000 | kTopLeft, 0xFF000000 | kTopRight,
                                                   0xFF000000 | kBottomLeft, 0xFF000000 | kBottomRight));
  if (extension == "png") return png;
  std::string pcx = dir + "/quad_" + std::to_string(w) + ".pcx";
  int status = -1;
  ks_test_run(
      "convert-im6.q16 " + ks_test_quote(png) + " -alpha off -type Palette " + ks_test_quote(pcx) + " 2>&1",
      &status);
  EXPECT_EQ(0, status);
  return pcx;
}

// A colour-mapped (8-bit) TGA of quadrants whose indices are 0 to 3, top to
// bottom: index 0 and the colour 255, 0, 255 are what a keyed copy would
// leave out, and a backdrop must still show them.
std::string write_indexed_quadrants(const std::string &dir, int w, int h, const u32 colours[4]) {
  std::string s(18, '\0');
  s[1] = 1, s[2] = 1;                 // colour map present, colour-mapped picture
  s[5] = 4, s[7] = 24;                // four map entries of 24 bits
  s[12] = (char)(w & 0xFF), s[13] = (char)(w >> 8);
  s[14] = (char)(h & 0xFF), s[15] = (char)(h >> 8);
  s[16] = 8, s[17] = 0x20;            // 8-bit indices, rows from the top
  for (int i = 0; i < 4; i++) {
    s.push_back((char)(colours[i] & 0xFF));
    s.push_back((char)((colours[i] >> 8) & 0xFF));
    s.push_back((char)((colours[i] >> 16) & 0xFF));
  }
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) s.push_back((char)((y >= h / 2) * 2 + (x >= w / 2)));
  std::string path = dir + "/indexed_" + std::to_string(w) + ".tga";
  ks_test_write_file(path, s);
  return path;
}

TEST_F(WorldBackgroundGl, PictureFillsTheViewportScaled) {
  struct Case {
    const char *extension;
    int w, h;
  } cases[] = {{"png", 64, 32}, {"png", 40, 20}, {"pcx", 50, 30}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.w));
    std::string path = write_quadrants(dir_, c.extension, c.w, c.h);
    load_background(ks_test_win_path(path).c_str());
    ASSERT_EQ(1, background_loaded);
    ASSERT_EQ(1, background_allocated);
    EXPECT_EQ(gen_wrap_viewport.w, (u16)background_picture.w);
    EXPECT_EQ(gen_wrap_viewport.h, (u16)background_picture.h);
    clear();
    draw_background(123.0, -7.5);
    // Each quarter of the viewport shows its quadrant, edges to corners.
    struct Probe {
      int x, y;
      u32 colour;
    } probes[] = {{0, 0, kTopLeft},
                  {kWidth / 2 - 3, kHeight / 2 - 3, kTopLeft},
                  {kWidth - 1, 0, kTopRight},
                  {kWidth / 2 + 3, kHeight / 2 - 3, kTopRight},
                  {0, kHeight - 1, kBottomLeft},
                  {kWidth / 2 - 3, kHeight / 2 + 3, kBottomLeft},
                  {kWidth - 1, kHeight - 1, kBottomRight},
                  {kWidth / 2 + 3, kHeight / 2 + 3, kBottomRight}};
    // Whatever index each colour took in an 8-bit picture, every quadrant
    // covers the cleared screen.
    for (const Probe &p : probes) EXPECT_EQ(p.colour, pixel(p.x, p.y)) << p.x << "," << p.y;
    unload_background();
    EXPECT_EQ(0, background_loaded);
    EXPECT_EQ(0, background_allocated);
    EXPECT_EQ(nullptr, background_picture.pixels);
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(WorldBackgroundGl, EveryColourOfAPalettePictureIsOpaque) {
  const u32 colours[4] = {kTopLeft, 0xFF00FF, kBottomLeft, kBottomRight};
  // Palette pictures small enough for one texture and large enough to be cut
  // into pieces, and a 24-bit picture made by ImageMagick.
  struct Case {
    int w;
    bool indexed;
  } cases[] = {{64, true}, {300, true}, {64, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << (c.indexed ? " indexed" : " 24-bit"));
    std::string path;
    if (c.indexed) {
      path = write_indexed_quadrants(dir_, c.w, c.w / 2, colours);
    } else {
      std::string png = dir_ + "/truecolour.png";
      path = dir_ + "/truecolour24.png";
      world_picture_write(png, world_picture_quadrants(c.w, c.w / 2, 0xFF000000 | colours[0],
                                                       0xFF000000 | colours[1], 0xFF000000 | colours[2],
                                                       0xFF000000 | colours[3]));
      int status = -1;
      ks_test_run("convert-im6.q16 " + ks_test_quote(png) + " -alpha off -type TrueColor -depth 8 png24:" +
                      ks_test_quote(path) + " 2>&1",
                  &status);
      ASSERT_EQ(0, status);
      // IHDR: 8 bits a sample, colour type 2 (three samples, no alpha).
      ASSERT_EQ(std::string("\x08\x02", 2), ks_test_read_file(path).substr(24, 2)) << "a 24-bit picture";
    }
    // A grey screen shows where a key pixel would let it through.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    load_background(ks_test_win_path(path).c_str());
    ASSERT_EQ(1, background_loaded);
    draw_background(0, 0);
    EXPECT_EQ(colours[0], pixel(10, 10)) << "index 0";
    EXPECT_EQ(colours[1], pixel(kWidth - 10, 10)) << "the key colour";
    EXPECT_EQ(colours[2], pixel(10, kHeight - 10));
    EXPECT_EQ(colours[3], pixel(kWidth - 10, kHeight - 10));
    EXPECT_EQ(32, background_picture.bpp);
    unload_background();
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(WorldBackgroundGl, ASecondLoadKeepsTheFirstPicture) {
  std::string first = write_quadrants(dir_, "png", 64, 32);
  std::string second = dir_ + "/yellow.png";
  world_picture_write(second, world_picture_solid(16, 16, 0xFFFFFF00));
  load_background(ks_test_win_path(first).c_str());
  u8 *pixels = background_picture.pixels;
  load_background(ks_test_win_path(second).c_str());
  EXPECT_EQ(pixels, background_picture.pixels);
  clear();
  draw_background(0, 0);
  EXPECT_EQ(kTopLeft, pixel(5, 5));
  EXPECT_EQ(kBottomRight, pixel(kWidth - 5, kHeight - 5));
  // After an unload the next picture loads.
  unload_background();
  load_background(ks_test_win_path(second).c_str());
  clear();
  draw_background(0, 0);
  EXPECT_EQ(0xFFFF00u, pixel(5, 5));
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(WorldBackgroundGl, AMissingPictureShowsItsNameAndDrawsNothing) {
  struct Case {
    const char *label;
    std::string name;
  } cases[] = {
      {"missing", ks_test_win_path(dir_ + "/nothere.png")},
      {"not a picture", ks_test_win_path(dir_ + "/notes.txt")},
  };
  ks_test_write_file(dir_ + "/notes.txt", "text");
  i32 used = ks_mem_used_get();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ks_test_boxes_clear();
    load_background(c.name.c_str());
    ASSERT_EQ(1u, ks_test_boxes().size());
    EXPECT_EQ(c.name, ks_test_boxes()[0].text);
    EXPECT_EQ("Can't load background bitmap!", ks_test_boxes()[0].caption);
    EXPECT_EQ(0, background_loaded);
    EXPECT_EQ(0, background_allocated);
    clear();
    draw_background(0, 0);
    EXPECT_EQ(0u, pixel(kWidth / 2, kHeight / 2)) << "the screen stays as it was cleared";
  }
  EXPECT_EQ(used, ks_mem_used_get());
  // A picture after the failure still loads.
  load_background(ks_test_win_path(write_quadrants(dir_, "png", 64, 32)).c_str());
  EXPECT_EQ(1, background_loaded);
}

}  // namespace
