// Screen sprites and sprite text drawn on a window: where each character
// lands, which sprite it shows, shading, translucency, flips, the reserved
// object's fields and the matrices left as the back end keeps them.
#include <gtest/gtest.h>

#include <cmath>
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
#include "world_sprite.h"

namespace {

const int kWidth = 320, kHeight = 200;
const u32 kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

struct Rgb {
  int r, g, b;
};

class WorldSpriteGl : public WorldGlTest {
 protected:
  void SetUp() override {
    start_gl(kWidth, kHeight);
    if (IsSkipped() || HasFatalFailure()) return;
    // The default view is this window's: 320 x 200, centre (160, 100), focal 200 and 166.
    build_sprite_char_map();
    objects = (world_object *)engine_malloc(sizeof(world_object) * WORLD_OBJECT_COUNT, "objects in load level");
    sprites = (sprite_def *)engine_malloc(sizeof(sprite_def) * WORLD_SPRITE_COUNT, "sprites in load level");
    sprite_bitmap_index = (sprite_bitmap_entry *)engine_malloc(
        sizeof(sprite_bitmap_entry) * WORLD_SPRITE_BITMAP_COUNT, "sprite bitmap index in load level");
    ASSERT_TRUE(objects && sprites && sprite_bitmap_index);
    objects[999].column = WORLD_NOT_PLACED;
  }
  void TearDown() override { stop_gl(); }  // deletes the textures made here

  // Sprite s shows a picture of 2 x 2 texels (top-left, top-right,
  // bottom-left, bottom-right), sized 3 x 3 in the level.
  void define(int s, u32 tl, u32 tr, u32 bl, u32 br) {
    u32 argb[4] = {tl, tr, bl, br};
    u8 rgba[16];
    for (int i = 0; i < 4; i++) {
      rgba[i * 4 + 0] = (u8)(argb[i] >> 16);
      rgba[i * 4 + 1] = (u8)(argb[i] >> 8);
      rgba[i * 4 + 2] = (u8)argb[i];
      rgba[i * 4 + 3] = (u8)(argb[i] >> 24);
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    gen_bind_texture_cached(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    sprite_bitmap_entry *e = &sprite_bitmap_index[sprite_bitmap_count];
    snprintf(e->name, sizeof(e->name), "s%d", s);
    e->texture = name;
    e->texture_height = e->texture_width = e->image_height = e->image_width = 2;
    sprites[s].defined = 1;
    sprites[s].sprite_bitmap = (i16)sprite_bitmap_count;
    sprites[s].height = sprites[s].width = 3;
    sprite_bitmap_count++;
  }
  void define(int s, u32 colour) { define(s, colour, colour, colour, colour); }

  void clear(float r, float g, float b) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // The pixel at (x, y) from the window's top-left corner.
  Rgb pixel(int x, int y) {
    glFinish();
    u8 p[4] = {0, 0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, kHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return {p[0], p[1], p[2]};
  }
  static void expect_near(Rgb expected, Rgb got, int tolerance, const std::string &where) {
    EXPECT_NEAR(expected.r, got.r, tolerance) << where;
    EXPECT_NEAR(expected.g, got.g, tolerance) << where;
    EXPECT_NEAR(expected.b, got.b, tolerance) << where;
  }

};

// With the default view a sprite of width 4 at x lands on pixels 2x to 2x + 8,
// and one of height 10 at y = 20 on rows 34 to 50.
int left_pixel(double x) { return (int)std::lround(2 * x); }
const int kRow = 42;

TEST_F(WorldSpriteGl, TextShowsEachCharactersSpriteAtItsSpacingAndSkipsBlanks) {
  define(200, kRed);    // A and a
  define(227, kGreen);  // 1
  define(201, kBlue);   // B and b
  define(236, kWhite);  // the blank's sprite: the blank itself must not draw it
  clear(0, 0, 0);
  draw_sprite_text("A1 b", 10, 20, 0, 15, 0, 10, 4, 0, 0, 6);
  const Rgb black{0, 0, 0};
  const Rgb shown[] = {{239, 0, 0}, {0, 239, 0}, black, {0, 0, 239}};
  for (int k = 0; k < 4; k++) {
    int left = left_pixel(10 + 6 * k);
    std::string where = "character " + std::to_string(k);
    expect_near(shown[k], pixel(left + 4, kRow), 2, where);
    expect_near(shown[k], pixel(left + 1, 35), 2, where + " top-left");
    expect_near(shown[k], pixel(left + 6, 49), 2, where + " bottom-right");
    expect_near(black, pixel(left - 2, kRow), 0, where + " left of it");
    expect_near(black, pixel(left + 10, kRow), 0, where + " right of it");
    expect_near(black, pixel(left + 4, 31), 0, where + " above it");
    expect_near(black, pixel(left + 4, 53), 0, where + " below it");
  }
  // Each call leaves the last character's sprite in the reserved object.
  EXPECT_EQ(201, objects[999].sprite);
  EXPECT_TRUE(ks_test_boxes().empty());

  // A tab has no sprite of its own and draws the blank's.
  clear(0, 0, 0);
  draw_sprite_text("\t", 10, 20, 0, 15, 0, 10, 4, 0, 0, 6);
  expect_near({239, 239, 239}, pixel(left_pixel(10) + 4, kRow), 2, "tab");
}

TEST_F(WorldSpriteGl, ShadeAndTranslucency) {
  struct Case {
    i32 tint, brightness;
    u8 translucency;
    Rgb expected;  // over a blue background
  };
  const Case cases[] = {
      {0, 15, 0, {239, 239, 0}},   // brightness 15 is 3840 x 0.0002441 = 0.937
      {0, 15, 1, {179, 179, 64}},  // alpha 0.75
      {0, 15, 2, {120, 120, 128}}, // alpha 0.5
      {0, 15, 3, {60, 60, 191}},   // alpha 0.25
      {1, 8, 0, {127, 0, 0}},      // red tint at 2048 x 0.0002441 = 0.5
      {4, 15, 0, {239, 239, 0}},   // yellow tint on a yellow picture
      {14, 15, 0, {0, 0, 0}},      // tints 14 and 15 are black
      {0, 0, 0, {0, 0, 0}},        // brightness 0 is black
  };
  define(5, 0xFFFFFF00);  // yellow: red and green from the picture, blue from behind
  for (const Case &c : cases) {
    std::string what = "tint " + std::to_string(c.tint) + " brightness " + std::to_string(c.brightness) +
                       " translucency " + std::to_string(c.translucency);
    clear(0, 0, 1);
    draw_sprite(5, 10, 20, c.tint, c.brightness, c.translucency, 10, 4, 0, 0);
    expect_near(c.expected, pixel(left_pixel(10) + 4, kRow), 2, what);
    EXPECT_EQ(c.translucency, objects[999].translucency) << what;
  }
}

TEST_F(WorldSpriteGl, FlipsMirrorThePicture) {
  define(9, kRed, kGreen, kBlue, kWhite);
  struct Case {
    u8 flip_x, flip_y;
    Rgb top_left, bottom_right;
  };
  const Case cases[] = {
      {0, 0, {239, 0, 0}, {239, 239, 239}},
      {1, 0, {0, 239, 0}, {0, 0, 239}},
      {0, 1, {0, 0, 239}, {0, 239, 0}},
      {1, 1, {239, 239, 239}, {239, 0, 0}},
  };
  for (const Case &c : cases) {
    std::string what = "flip " + std::to_string(c.flip_x) + "," + std::to_string(c.flip_y);
    clear(0, 0, 0);
    draw_sprite(9, 10, 20, 0, 15, 0, 10, 4, c.flip_x, c.flip_y);
    expect_near(c.top_left, pixel(left_pixel(10) + 1, 36), 2, what);
    expect_near(c.bottom_right, pixel(left_pixel(10) + 6, 48), 2, what);
    EXPECT_EQ(c.flip_x, objects[999].flip_x) << what;
    EXPECT_EQ(c.flip_y, objects[999].flip_y) << what;
  }
}

TEST_F(WorldSpriteGl, ReservedObjectTakesThePositionAndSizeButIsNeverPlaced) {
  define(12, kGreen);
  sprites[12].parameters[0] = 77;
  clear(0, 0, 0);
  draw_sprite(12, 30.5, 40.25, 0, 15, 2, 12.9, 7.6, 1, 0);
  const world_object &o = objects[999];
  EXPECT_EQ(12, o.sprite);
  EXPECT_EQ(sprites[12].sprite_bitmap, (i16)o.sprite_bitmap);
  EXPECT_EQ(77, o.parameters[0]);
  EXPECT_DOUBLE_EQ(160 * -100.0 / 200 + 30.5 + 7.6 * 0.5, o.x);
  EXPECT_DOUBLE_EQ(100 * 100.0 / 166 - 40.25 - 12.9, o.y);
  EXPECT_EQ(0.0, o.z);
  EXPECT_EQ(12, o.height);  // the sprite's own 3 x 3 is replaced, cut to whole units
  EXPECT_EQ(7, o.width);
  EXPECT_EQ(2, o.translucency);
  EXPECT_EQ(1, o.flip_x);
  EXPECT_EQ(WORLD_NOT_PLACED, o.column);
  // Its centre is at 2 x (30.5 + 3.8) pixels and it is 14 wide (7 units), so
  // it spans pixels 62 to 76 and rows 70 to 89; translucency 2 halves it.
  Rgb inside = pixel(63, 80);
  EXPECT_NEAR(120, inside.g, 2);
  expect_near({0, 0, 0}, pixel(60, 80), 0, "left of the sprite");
  expect_near({0, 0, 0}, pixel(63, 67), 0, "above the sprite");
  EXPECT_NEAR(120, pixel(75, 88).g, 2);
}

TEST_F(WorldSpriteGl, MatricesAndMatrixModeAreGivenBack) {
  define(3, kRed);
  glMatrixMode(GL_PROJECTION);
  WorldGlMatrices before = world_gl_matrices();
  ASSERT_EQ(GL_PROJECTION, before.mode);
  draw_sprite(3, 10, 20, 0, 15, 0, 10, 4, 0, 0);
  expect_gl_matrices(before);
  glMatrixMode(GL_MODELVIEW);
  // The back end's pixel projection is the one drawn with afterwards: the
  // sprite drawn with it in place shows at its own position.
  expect_near({239, 0, 0}, pixel(left_pixel(10) + 4, kRow), 2, "sprite");
  EXPECT_EQ(0u, glGetError());
}

}  // namespace
