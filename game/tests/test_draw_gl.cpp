// The picture of play drawn on a window: the star points with their grey
// levels, restarts and culling, the matrices given back, the ship riding with
// the camera in the fly-in, the credits' lines, the status line and the
// loading message as the sprite drawer last placed them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game.h"
#include "game_draw.h"
#include "support_game.h"
#include "support_world_gl.h"
#include "world_map.h"
#include "world_render.h"
#include "world_shade.h"
#include "world_sprite.h"

// The leak checker's exit scan reads every thread's dynamic TLS blocks; after
// the software renderer has drawn points, one of them holds bounds the scan
// cannot read, and its tracer dies with a fault, failing a test that passed.
// This program's blocks are still checked by every test through the memory
// manager's own count.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

const int kWidth = 320, kHeight = 200;

class DrawGlTest : public WorldGlTest {
 protected:
  void SetUp() override {
    start_gl(kWidth, kHeight);
    if (IsSkipped() || HasFatalFailure()) return;
    game_test_world();
    if (HasFatalFailure()) return;
    world_ = true;
    // The screen sprites read their picture's texture: one entry without one.
    sprite_bitmap_index = (sprite_bitmap_entry *)engine_malloc(
        sizeof(sprite_bitmap_entry) * WORLD_SPRITE_BITMAP_COUNT, "sprite bitmap index in load level");
    ASSERT_NE(nullptr, sprite_bitmap_index);
    memset(sprite_bitmap_index, 0, sizeof(sprite_bitmap_entry) * WORLD_SPRITE_BITMAP_COUNT);
    sprite_bitmap_index[0].texture_height = sprite_bitmap_index[0].texture_width = 2;
    sprite_bitmap_index[0].image_height = sprite_bitmap_index[0].image_width = 2;
    sprite_bitmap_count = 1;
    objects[WORLD_SCREEN_SPRITE_OBJECT].column = WORLD_NOT_PLACED;
    build_sprite_char_map();
    star_field = (Star_Record *)engine_malloc(sizeof(Star_Record) * GAME_STAR_COUNT, "stars");
    planet_records = (Star_Record *)engine_malloc(sizeof(Star_Record) * GAME_PLANET_COUNT, "stars");
    ASSERT_TRUE(star_field && planet_records);
    // Every star far off the view: each is culled in the first frame.
    for (int n = 0; n < GAME_STAR_COUNT; n++) star_field[n] = {1, 100.0f, 0.0f, 3.0f};
    show_stars = 1;
    picture_timer = 1.0f;  // no world: the stars alone
    demo_playback = 0;
    menu_open = 0;
    level_intro = level_outro = 0;
    camera_x = camera_aim_x = 600.0;
    camera_height = 30.0;
    camera_z = 100.0;
    jump_height = 0.0f;
  }
  void TearDown() override {
    if (star_field) engine_free(star_field);
    if (planet_records) engine_free(planet_records);
    star_field = planet_records = nullptr;
    if (world_) game_test_release();
    stop_gl();
  }
  // The level's phase, the camera and where it aims, and the ship's jump.
  void set_flight(u8 intro, u8 outro, double camera, double aim, float jump) {
    level_intro = intro;
    level_outro = outro;
    camera_x = camera;
    camera_aim_x = aim;
    jump_height = jump;
  }
  void clear() {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // The grey of the pixel at (x, y) from the window's top-left corner.
  int grey(int x, int y) {
    u8 p[4] = {0, 0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, kHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[0], p[2]);
    return p[0];
  }
  // Lit pixels of the window (all grey), and the brightest one's place.
  int lit_pixels(int *bx, int *by, int *brightest) {
    glFinish();
    std::vector<u8> frame((size_t)kWidth * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    int count = 0;
    *brightest = 0;
    for (int row = 0; row < kHeight; row++)
      for (int x = 0; x < kWidth; x++) {
        const u8 *p = &frame[((size_t)row * kWidth + x) * 4];
        if (!p[0] && !p[1] && !p[2]) continue;
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "stars are grey";
        count++;
        if (p[0] > *brightest) *brightest = p[0], *bx = x, *by = kHeight - 1 - row;
      }
    return count;
  }
  bool world_ = false;
};

TEST_F(DrawGlTest, StarsArePointsGreyByDepthAroundTheHorizonAndCulledOffTheView) {
  star_field[0] = {1, 0.0f, 0.0f, 40.0f};   // the centre at depth 40: grey 0.4
  star_field[1] = {1, 1.0f, 0.0f, 10.0f};   // 20 pixels right of it: grey 1.0
  clear();
  WorldGlMatrices before = world_gl_matrices();
  Draw_Game();
  expect_gl_matrices(before);
  EXPECT_EQ(30, star_horizon) << "100 x 0.3 in single precision";
  EXPECT_EQ(160, star_centre_x);
  int x = -1, y = -1, brightest = 0;
  int count = lit_pixels(&x, &y, &brightest);
  EXPECT_EQ(2, count) << "two points, every other star culled";
  EXPECT_EQ(180, x);
  EXPECT_EQ(30, y);
  EXPECT_NEAR(255, brightest, 1);
  EXPECT_NEAR(102, grey(160, 30), 1);
  for (int n = 2; n < GAME_STAR_COUNT; n++) ASSERT_EQ(0.0f, star_field[n].z) << "star " << n;
  EXPECT_EQ(40.0f, star_field[0].z);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(DrawGlTest, NearAndInactiveStarsStartAgainBeforeTheFrameAndCulledOnesNextFrame) {
  star_field[0] = {1, 50.0f, 50.0f, 1.99f};
  star_field[1] = {0, 50.0f, 50.0f, 30.0f};
  clear();
  Draw_Game();
  for (int n : {0, 1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(1, star_field[n].active);
    float radius = std::sqrt(star_field[n].x * star_field[n].x + star_field[n].y * star_field[n].y);
    EXPECT_GE(radius, 2.999f);
    EXPECT_LE(radius, 23.0f);
    // At depth 40 (or culled at once when its direction leaves the view).
    EXPECT_TRUE(star_field[n].z == 40.0f || star_field[n].z == 0.0f) << star_field[n].z;
  }
  // The culled ones of the last frame all start again at depth 40.
  Draw_Game();
  for (int n = 2; n < GAME_STAR_COUNT; n++)
    ASSERT_TRUE(star_field[n].z == 40.0f || star_field[n].z == 0.0f) << "star " << n;
  int restarted = 0;
  for (int n = 2; n < GAME_STAR_COUNT; n++) restarted += star_field[n].z == 40.0f;
  EXPECT_GT(restarted, 100) << "most new directions stay on the view";
}

TEST_F(DrawGlTest, StarsSwitchedOffDrawNothingAndKeepTheirDepths) {
  show_stars = 0;
  star_field[0] = {1, 0.0f, 0.0f, 40.0f};
  star_field[1] = {0, 0.0f, 0.0f, 1.0f};
  clear();
  Draw_Game();
  int x, y, brightest;
  EXPECT_EQ(0, lit_pixels(&x, &y, &brightest));
  EXPECT_EQ(1.0f, star_field[1].z);
  EXPECT_EQ(0, star_field[1].active);
}

TEST_F(DrawGlTest, ShipRidesWithTheLeaningCameraDuringTheFlyInAndOut) {
  show_stars = 0;
  picture_timer = 0.0f;
  i16 ship = player_ship[0];
  struct Case {
    u8 intro, outro;
    double camera_x, aim_x;
    float jump;
    double y, z;  // expected ship place, or NaN when it must not move
  } cases[] = {
      // d = 4: tilt -10, lift -4 / 1.2.
      {1, 0, 604.0, 600.0, 0.0f, 30.0 - 10.0 - 24.0, 100.0 - 4.0 / 1.2 - 13.5},
      {1, 0, 600.0, 600.0, 2.5f, 30.0 + 2.5 - 24.0, 100.0 + 2.5 - 13.5},
      // The outro neither leans nor dips.
      {0, 1, 604.0, 600.0, 0.0f, 30.0 - 24.0, 100.0 - 13.5},
      {0, 0, 604.0, 600.0, 0.0f, NAN, NAN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.intro << (int)c.outro << " " << c.camera_x << " " << c.jump);
    set_flight(c.intro, c.outro, c.camera_x, c.aim_x, c.jump);
    park_object(ship);
    Draw_Game();
    if (std::isnan(c.y)) {
      EXPECT_TRUE(object_is_free(ship)) << "in play the ship is left where it is";
      continue;
    }
    EXPECT_DOUBLE_EQ(c.camera_x, objects[ship].x);
    EXPECT_NEAR(c.y, objects[ship].y, 1e-6);
    EXPECT_NEAR(c.z, objects[ship].z, 1e-6);
  }
  // A picture entry draws no world and leaves the ship.
  level_intro = 1;
  picture_timer = 5.0f;
  park_object(ship);
  Draw_Game();
  EXPECT_TRUE(object_is_free(ship));
}

// The frame as it stands, read back whole.
std::vector<u8> frame_pixels() {
  glFinish();
  std::vector<u8> frame((size_t)kWidth * kHeight * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return frame;
}

TEST_F(DrawGlTest, WorldIsSeenFromTheLeaningLiftedCameraThatBobsWithAJump) {
  show_stars = 0;
  picture_timer = 0.0f;
  // The renderer's tables, and something for it to show: a plain 4 x 4
  // sprite ahead of the camera.
  set_view_size(kHeight - 1, kWidth - 1);
  init_3d_engine();
  i16 mark = particles[0];
  struct Case {
    u8 intro, outro;
    double camera_x, aim_x;
    float jump;
    double tilt, lift;
  } cases[] = {
      {1, 0, 604.0, 600.0, 0.0f, -10.0, -4.0 / 1.2},  // fly-in, lagging by 4
      {0, 0, 597.0, 600.0, 2.5f, 7.5, -3.0 / 1.2},    // in play with a jump
      {0, 1, 604.0, 600.0, 1.5f, 0.0, 0.0},           // the outro neither leans nor dips
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.intro << (int)c.outro << " " << c.camera_x << " " << c.jump);
    set_flight(c.intro, c.outro, c.camera_x, c.aim_x, c.jump);
    move_object(mark, camera_x, camera_height, camera_z - 60.0);
    clear();
    Draw_Game();
    std::vector<u8> drawn = frame_pixels();
    int x, y, brightest;
    EXPECT_GT(lit_pixels(&x, &y, &brightest), 0) << "the mark is on the view";
    // The same frame drawn by hand from the camera worked out above (the ship
    // stays where the frame put it).
    clear();
    draw_background(camera_x, camera_height);
    draw_world(camera_x, camera_height + c.jump + c.tilt, camera_z + c.jump + c.lift, 0);
    EXPECT_TRUE(drawn == frame_pixels()) << "the world from the leaning camera";
    // And from the plain camera it looks different, so the comparison can fail.
    clear();
    draw_background(camera_x, camera_height);
    draw_world(camera_x, camera_height, camera_z, 0);
    EXPECT_FALSE(drawn == frame_pixels()) << "the plain camera's view differs";
  }
  level_intro = level_outro = 0;
  jump_height = 0.0f;
}

// The reserved object of the screen sprites keeps the last character drawn:
// its screen place comes back from its world place.
double sprite_screen_x() {
  const world_object &o = objects[WORLD_SCREEN_SPRITE_OBJECT];
  return o.x - view_centre_x * (-100.0) / focal_x - o.width * 0.5;
}
double sprite_screen_y() {
  const world_object &o = objects[WORLD_SCREEN_SPRITE_OBJECT];
  return view_centre_y * 100.0 / focal_y - o.y - o.height;
}

TEST_F(DrawGlTest, CreditsDrawTheLinesOfTheBandWithTheirFadeAndWidth) {
  show_stars = 0;
  demo_playback = 1;
  char line0[] = "AAAAAAAAAAAAAAAAAAAA";  // 20 characters: width 8, spacing 6, from x 20
  char line1[] = "ABC";                   // width 10, spacing 8, from 80 - 12 = 68
  char line2[] = "Z";
  game_credits[0] = line0;
  game_credits[1] = line1;
  game_credits[2] = line2;
  credit_count = 3;
  struct Case {
    float scroll;
    i32 last_sprite;  // of the last line drawn, -1 none
    double x, y;
    u8 translucency;
    i16 width;
  } cases[] = {
      // p = -6.55: line 0 opaque, line 1 at translucency 1, line 2 outside the band.
      {-78.6f, 202, 68 + 16, 12 + 78.6, 1, 10},
      // p = -7.2: line 0 opaque, line 1 not yet in.
      {-86.4f, 200, 20 + 19 * 6, 86.4, 0, 8},
      // p = -1: lines 0 to 2 all opaque; the last is line 2.
      {-12.0f, 225, 76, 24 + 12.0, 0, 10},
      // p = 0.45: line 0 has left, 1 and 2 opaque.
      {5.4f, 225, 76, 24 - 5.4, 0, 10},
      // p = -7.75: line 0 only, at the last fade step.
      {-93.0f, 200, 20 + 19 * 6, 93.0, 3, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scroll);
    credits_scroll = c.scroll;
    objects[WORLD_SCREEN_SPRITE_OBJECT].sprite = -1;
    Draw_Game();
    world_object &o = objects[WORLD_SCREEN_SPRITE_OBJECT];
    ASSERT_EQ(c.last_sprite, o.sprite);
    EXPECT_NEAR(c.x, sprite_screen_x(), 1e-4);
    EXPECT_NEAR(c.y, sprite_screen_y(), 1e-4);
    EXPECT_EQ(c.translucency, o.translucency);
    EXPECT_EQ(c.width, o.width);
    EXPECT_EQ(10, o.height);
  }
  // Under the menu, outside the attract mode, and before line 0 fades in
  // (p = -8): no credits.
  for (int pass = 0; pass < 3; pass++) {
    menu_open = pass == 0;
    demo_playback = pass == 1 ? 0 : 1;
    credits_scroll = pass == 2 ? -96.0f : -78.6f;
    objects[WORLD_SCREEN_SPRITE_OBJECT].sprite = -1;
    Draw_Game();
    EXPECT_EQ(-1, objects[WORLD_SCREEN_SPRITE_OBJECT].sprite) << pass;
  }
  for (int n = 0; n < 3; n++) game_credits[n] = nullptr;
  credit_count = 0;
}

TEST_F(DrawGlTest, StatusLineEndsWithTheWeaponAndItsShots) {
  game_test_define_sprite(298, 9, 30, {5, 2, 60, 3, 8, 7, 6});
  game_test_define_sprite(297, 8, 28, {100, 2, 140, 4, 7, 6, 5});
  game_test_define_sprite(296, 7, 26, {5, 12, 40, 13, 6, 5, 9});
  game_test_define_sprite(72, 11, 12);
  lives = 2;
  weapon = 1;
  weapon_shots = 37;
  Draw_Status_Line();
  const world_object &o = objects[WORLD_SCREEN_SPRITE_OBJECT];
  EXPECT_EQ(sprite_char_map[(u8)'7'], (u16)o.sprite);
  EXPECT_NEAR(12 + 4 + (12 - 3), sprite_screen_x(), 1e-4);
  EXPECT_NEAR(107.0, sprite_screen_y(), 1e-4);
  EXPECT_EQ(9, o.height);
  EXPECT_EQ(10, o.width);
  weapon = 0;
  Draw_Status_Line();
  EXPECT_EQ(70, o.sprite) << "weapon 0 shows its icon without a number";
  EXPECT_NEAR(2.0, sprite_screen_x(), 1e-4);
  EXPECT_NEAR(106.0, sprite_screen_y(), 1e-4);
  EXPECT_TRUE(ks_test_boxes().empty());
}

// Frames presented, and the screen sprite last drawn when the latest one was.
int presents = 0;
i32 presented_sprite = -1;
i32 count_present(void) {
  presents++;
  presented_sprite = objects[WORLD_SCREEN_SPRITE_OBJECT].sprite;
  return 0;
}

TEST_F(DrawGlTest, LoadingMessageIsRightAlignedAt155AndPresented) {
  char text[] = "LOADING";
  char *kept = game_messages[42];
  i32 kept_count = message_count;
  game_messages[42] = text;
  if (message_count < 43) message_count = 43;
  i32 (*hook)(void) = ks_dsp_present_hook;
  ks_dsp_present_hook = count_present;
  presents = 0;
  presented_sprite = -1;
  Draw_Loading_Message();
  ks_dsp_present_hook = hook;
  EXPECT_EQ(1, presents) << "the frame is shown at once";
  EXPECT_EQ(sprite_char_map[(u8)'G'], (u16)presented_sprite) << "after the whole message is drawn";
  const world_object &o = objects[WORLD_SCREEN_SPRITE_OBJECT];
  EXPECT_EQ(sprite_char_map[(u8)'G'], (u16)o.sprite);
  // From x 155 - 6 x 7 = 113, the seventh character at 113 + 36.
  EXPECT_NEAR(149.0, sprite_screen_x(), 1e-4);
  EXPECT_NEAR(108.0, sprite_screen_y(), 1e-4);
  EXPECT_EQ(10, o.height);
  EXPECT_EQ(8, o.width);
  EXPECT_EQ(0, o.translucency);
  game_messages[42] = kept;
  message_count = kept_count;
}

}  // namespace
