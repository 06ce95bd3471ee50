// The editor's dot font drawn as points: glyph placement, bit order, the
// screen-edge rule and the matrices left as the back end keeps them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gen.h"
#include "support_engine.h"
#include "support_world.h"
#include "support_world_gl.h"
#include "world.h"
#include "world_shade.h"

namespace {

const int kWidth = 320, kHeight = 200;

// Glyphs 26 ('A') and 27 ('B'): rows that differ left to right and top to
// bottom, so a mirrored or shifted glyph shows.
const u8 kGlyphA[7] = {0x11, 0x0A, 0x04, 0x1F, 0x01, 0x10, 0x15};
const u8 kGlyphB[7] = {0x1E, 0x01, 0x03, 0x18, 0x00, 0x1F, 0x08};

class WorldEditorGl : public WorldGlTest {
 protected:
  void SetUp() override {
    start_gl(kWidth, kHeight);
    if (IsSkipped() || HasFatalFailure()) return;
    std::string dir = ks_test_temp_dir("world_editor_gl");
    std::string font(1568, '\0');
    memcpy(&font[26 * 7], kGlyphA, 7);
    memcpy(&font[27 * 7], kGlyphB, 7);
    memset(&font[0], 0x1F, 7);  // glyph 0, the one of unlisted characters
    ks_test_write_file(dir + "/font.dat", font);
    load_editor_font(ks_test_win_path(dir + "/font.dat").c_str());
    view_max_x = kWidth - 1;
    view_max_y = kHeight - 1;
  }
  void TearDown() override { stop_gl(); }
  void clear() {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Which pixels are lit (any channel above half), row by row from the top.
  std::vector<u8> lit() {
    glFinish();
    std::vector<u8> rgb((size_t)kWidth * kHeight * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::vector<u8> out((size_t)kWidth * kHeight);
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        const u8 *p = &rgb[((size_t)(kHeight - 1 - y) * kWidth + x) * 3];
        out[(size_t)y * kWidth + x] = (p[0] > 128 && p[1] > 128 && p[2] > 128) ? 1 : 0;
      }
    return out;
  }
  static void expect_glyph(std::vector<u8> &expected, const u8 *glyph, int x, int y) {
    for (int row = 0; row < 7; row++)
      for (int column = 0; column < 5; column++)
        if (glyph[row] & (0x10 >> column)) expected[(size_t)(y + row) * kWidth + x + column] = 1;
  }
  static std::string differences(const std::vector<u8> &want, const std::vector<u8> &got) {
    std::string text;
    int shown = 0;
    for (size_t i = 0; i < want.size() && shown < 12; i++)
      if (want[i] != got[i]) {
        text += " (" + std::to_string(i % kWidth) + "," + std::to_string(i / kWidth) +
                ")=" + std::to_string(got[i]);
        shown++;
      }
    return text;
  }
};

TEST_F(WorldEditorGl, TextDrawsEachGlyphSixPixelsApart) {
  struct Case {
    const char *text;
    int x, y;
    std::vector<std::pair<const u8 *, int>> glyphs;  // glyph and its left column
  } cases[] = {
      {"AB", 10, 20, {{kGlyphA, 10}, {kGlyphB, 16}}},
      {"B A", 100, 50, {{kGlyphB, 100}, {kGlyphA, 112}}},
      {"A", kWidth - 6, kHeight - 8, {{kGlyphA, kWidth - 6}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    clear();
    draw_editor_text(c.text, c.x, c.y, 3, 1);
    std::vector<u8> want((size_t)kWidth * kHeight, 0);
    for (const auto &g : c.glyphs) expect_glyph(want, g.first, g.second, c.y);
    std::vector<u8> got = lit();
    EXPECT_EQ(want, got) << differences(want, got);
  }
}

TEST_F(WorldEditorGl, GlyphsThatWouldNotFitWholeDrawNothing) {
  struct Case {
    int x, y;
  } cases[] = {{kWidth - 1 - 4, 20}, {-1, 20}, {10, -1}, {10, kHeight - 1 - 6}, {kWidth, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    clear();
    draw_editor_char('A', c.x, c.y, 0, 0);
    std::vector<u8> got = lit();
    EXPECT_EQ(std::vector<u8>(got.size(), 0), got) << differences(std::vector<u8>(got.size(), 0), got);
  }
  // A blank draws nothing; an unlisted character draws glyph 0.
  clear();
  draw_editor_char(' ', 10, 10, 0, 0);
  EXPECT_EQ(std::vector<u8>((size_t)kWidth * kHeight, 0), lit());
  draw_editor_char('@', 10, 10, 0, 0);
  std::vector<u8> got = lit();
  EXPECT_EQ(1, got[10 * kWidth + 10]);
  EXPECT_EQ(1, got[16 * kWidth + 14]);
}

TEST_F(WorldEditorGl, MatricesAndModeComeBackAsTheBackEndKeptThem) {
  glMatrixMode(GL_MODELVIEW);
  glTranslatef(3.0f, 4.0f, 0.0f);
  glMatrixMode(GL_PROJECTION);
  WorldGlMatrices before = world_gl_matrices();
  ASSERT_EQ(GL_PROJECTION, before.mode);
  clear();
  draw_editor_text("AB", 10, 20, 0, 0);
  // Drawn at the pixels asked for despite the back end's own matrices.
  std::vector<u8> got = lit();
  EXPECT_EQ(1, got[20 * kWidth + 10]);
  EXPECT_EQ(1, got[20 * kWidth + 17]);
  expect_gl_matrices(before);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

}  // namespace
