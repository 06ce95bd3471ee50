// The picture of play, computed without a window: the stars' restart,
// projection and approach, the credits' scroll, band and widths, the view's
// tilt and lift, and the status line laid out from its sprites' parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game.h"
#include "game_draw.h"
#include "support_game.h"
#include "win_crt.h"
#include "world_render.h"

namespace {

// Adds to the hand-made world the star and planet tables, zeroed so that a test fills in just the
// records it needs, and pins the globals the picture's formulas read: time step, switches, view
// and focal lengths. Many expected numbers in the cases below are worked from these values, so a
// change here means working them out again.
class DrawTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // here before anything is allocated.
    if (HasFatalFailure()) return;
    star_field = (Star_Record *)engine_malloc(sizeof(Star_Record) * GAME_STAR_COUNT, "stars");
    planet_records = (Star_Record *)engine_malloc(sizeof(Star_Record) * GAME_PLANET_COUNT, "stars");
    ASSERT_TRUE(star_field && planet_records);
    memset(star_field, 0, sizeof(Star_Record) * GAME_STAR_COUNT);
    memset(planet_records, 0, sizeof(Star_Record) * GAME_PLANET_COUNT);
    // The steps expected below come from this: stars move by 0.3 / 4 = 0.075, planets by 0.3 / 3 =
    // 0.1 and the credits by 0.3 / 2 = 0.15 a call.
    logic_dt = 0.3;
    show_stars = 1;
    show_planets = 0;
    demo_playback = 0;
    menu_open = 0;
    // The value that means the credits have not started: the first move in the attract mode turns
    // it into -150, whereas a finished scroll goes back to -1500.
    credits_scroll = 99999.0f;
    credit_count = 0;
    // The maxima are the last coordinates on the view, so 319 and 199 belong to 320 x 200.
    view_max_x = 319, view_max_y = 199, view_centre_x = 160, view_centre_y = 100;
    focal_x = 200, focal_y = 166;
    star_centre_x = 160;
    star_horizon = 30;
  }
  void TearDown() override {
    // The tables go back before the base TearDown, which checks the memory and would count them as
    // still in use.
    engine_free(star_field);
    engine_free(planet_records);
    star_field = planet_records = nullptr;
    GameTest::TearDown();
  }
};

// ---- Stars -----------------------------------------------------------------------

TEST_F(DrawTest, RestartedStarTakesRadiusThenAngleFromRandAtDepthForty) {
  plat_srand(777);
  int first = plat_rand(), second = plat_rand();
  // Seeding again replays the two numbers just drawn, so the expected star can be worked out from
  // them; swapping the two draws in Restart_Star would fail the test.
  plat_srand(777);
  Star_Record star = {0, 5.0f, 5.0f, 0.5f};
  Restart_Star(&star);
  float radius = (float)(first % 2000 + 300) / 100.0f;
  // The remainder is 0 .. 627, so the angle runs from 0 to 6.27 radians, just short of a full
  // turn.
  float angle = (float)(second % 628) / 100.0f;
  EXPECT_EQ(1, star.active);
  EXPECT_FLOAT_EQ(40.0f, star.z);
  EXPECT_FLOAT_EQ(sinf(angle) * radius, star.x);
  EXPECT_FLOAT_EQ(cosf(angle) * radius, star.y);
  // The radius stays within 3 .. 22.99 whatever rand gives.
  for (int n = 0; n < 200; n++) {
    Restart_Star(&star);
    float r = std::sqrt(star.x * star.x + star.y * star.y);
    // The bounds leave a little room because the radius is rebuilt from rounded sine and cosine
    // products.
    EXPECT_GE(r, 2.999f);
    EXPECT_LE(r, 23.0f);
  }
}

// The screen point is star_centre_x + x * focal_x / z across and star_horizon - y * focal_y / z
// down, so a positive y rises above the horizon. The grey is 1.2 - z / 50 and isn't capped at 1:
// depth 2 gives 1.16.
TEST_F(DrawTest, StarProjectionGreyLevelAndCulling) {
  struct Case {
    float x, y, z;
    i32 drawn;        // projected on the view
    float sx, sy;     // its screen point when drawn
    float grey;
  } cases[] = {
      {0.0f, 0.0f, 40.0f, 1, 160.0f, 30.0f, 0.4f},          // fades in from 0.4 at depth 40
      {1.0f, 0.0f, 20.0f, 1, 170.0f, 30.0f, 0.8f},          // 160 + 1 x 200 / 20
      {0.0f, 1.0f, 10.0f, 1, 160.0f, 13.4f, 1.0f},          // 30 - 166 / 10
      {0.0f, -5.0f, 2.0f, 0, 0, 0, 0},                      // 30 + 415 below the view
      {-1.0f, 0.0f, 2.0f, 1, 60.0f, 30.0f, 1.16f},          // near: bright
      {0.9f, 0.0f, 1.0f, 0, 0, 0, 0},                       // 160 + 180 = 340 > 319
      {-0.81f, 0.0f, 1.0f, 0, 0, 0, 0},                     // 160 - 162 < 0
      {0.0f, 0.2f, 1.0f, 0, 0, 0, 0},                       // 30 - 33.2 < 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
    Star_Record star = {1, c.x, c.y, c.z};
    // Starting values that no case expects, so a result left unwritten shows up where it is
    // checked.
    float gx = 9, gy = 9, grey = 9;
    i32 visible = 7;
    i32 drawn = Project_Star(&star, &gx, &gy, &grey, &visible);
    EXPECT_EQ(c.drawn, drawn);
    if (!c.drawn) {
      EXPECT_EQ(0.0f, star.z) << "a star off the view starts again next frame";
      EXPECT_EQ(0, visible);
      continue;
    }
    EXPECT_EQ(c.z, star.z);
    EXPECT_FLOAT_EQ(1.2f - c.z / 50.0f, grey);
    EXPECT_NEAR(c.grey, grey, 1e-5);
    // The screen point is cut to a whole pixel before it is mapped to GL: in the third case 13.4
    // becomes 13.
    EXPECT_FLOAT_EQ(screen_x_to_gl((i32)c.sx), gx);
    EXPECT_FLOAT_EQ(screen_y_to_gl((i32)c.sy), gy);
    EXPECT_EQ(1, visible);
  }
}

TEST_F(DrawTest, StarOnTheViewEdgeIsProjectedButNotDrawnOutsideTheGlSquare) {
  // x 0 maps to GL -1 exactly: on the view, but not strictly inside.
  Star_Record star = {1, -4.0f, 0.0f, 5.0f};  // 160 - 4 x 200 / 5 = 0
  float gx, gy, grey;
  i32 visible = 1;
  EXPECT_EQ(1, Project_Star(&star, &gx, &gy, &grey, &visible));
  EXPECT_FLOAT_EQ(-1.0f, gx);
  EXPECT_EQ(0, visible);
  // The depth is kept, unlike that of a star off the view, so this one isn't marked for a restart.
  EXPECT_EQ(5.0f, star.z);
}

TEST_F(DrawTest, StarsAndPlanetsApproachOnlyWhileSwitchedOnAndActive) {
  star_field[0] = {1, 1.0f, 1.0f, 40.0f};
  star_field[1] = {0, 1.0f, 1.0f, 40.0f};
  planet_records[0] = {1, 1.0f, 1.0f, 30.0f};
  Move_Stars_And_Credits();
  EXPECT_FLOAT_EQ(40.0f - 0.075f, star_field[0].z);
  EXPECT_FLOAT_EQ(40.0f, star_field[1].z) << "an inactive star waits for its restart";
  EXPECT_FLOAT_EQ(30.0f, planet_records[0].z) << "planets stay while they are off";

  // With the switches swapped the star must stay at the depth the first call left, while the
  // planet now moves.
  show_stars = 0;
  show_planets = 1;
  Move_Stars_And_Credits();
  EXPECT_FLOAT_EQ(40.0f - 0.075f, star_field[0].z);
  EXPECT_FLOAT_EQ((float)(30.0f - 0.3 / 3.0), planet_records[0].z);
}

// ---- Credits ---------------------------------------------------------------------

TEST_F(DrawTest, CreditsStartAtMinus150ThenRestartAtMinus1500AfterTheLastLine) {
  credit_count = 10;
  demo_playback = 1;
  Move_Stars_And_Credits();
  // The restart and the first step happen in the same call, hence -149.85 and not -150.
  EXPECT_FLOAT_EQ(-150.0f + 0.15f, credits_scroll);
  for (int n = 0; n < 10; n++) Move_Stars_And_Credits();
  // Eleven single-precision steps add up their rounding, so the comparison allows a small error.
  EXPECT_NEAR(-150.0 + 11 * 0.15, credits_scroll, 1e-3);

  // The last line has passed once the scroll is beyond credit_count + 5 lines.
  credits_scroll = 12.0f * 15;
  Move_Stars_And_Credits();
  EXPECT_FLOAT_EQ(180.15f, credits_scroll) << "exactly at the end it keeps going";
  // A line is 12 units high, so the end lies at (10 + 5) x 12 = 180; 181 is past it, and the
  // scroll restarts and steps once in the same call.
  credits_scroll = 12.0f * 15 + 1.0f;
  Move_Stars_And_Credits();
  EXPECT_FLOAT_EQ(-1500.0f + 0.15f, credits_scroll);
}

TEST_F(DrawTest, CreditsStandStillOutsideTheAttractModeOrUnderTheMenu) {
  credits_scroll = 100.0f;
  demo_playback = 0;
  Move_Stars_And_Credits();
  EXPECT_EQ(100.0f, credits_scroll);
  demo_playback = 1;
  menu_open = 1;
  Move_Stars_And_Credits();
  EXPECT_EQ(100.0f, credits_scroll);
  // The not-started value must survive too, so that the credits still begin at -150 once the menu
  // closes.
  credits_scroll = 99999.0f;
  Move_Stars_And_Credits();
  EXPECT_EQ(99999.0f, credits_scroll) << "no restart under the menu either";
}

TEST(DrawCredits, LinesFadeOverTheBandEdges) {
  struct Case {
    float p;
    i32 line;
    i32 translucency;
  } cases[] = {
      {0.0f, 0, -1},   {0.0f, 1, 0},    {0.0f, 7, 0},    {0.0f, 8, -1},
      {0.55f, 1, 1},   {0.65f, 1, 2},   {0.75f, 1, 3},   {0.85f, 1, -1},
      {0.45f, 8, 1},   {0.35f, 8, 2},   {0.25f, 8, 3},   {0.15f, 8, -1},
      {-12.5f, -4, -1}, {-12.5f, -12, 0}, {3.0f, 6, 0},  {3.0f, 11, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.translucency, Credit_Line_Translucency(c.p, c.line)) << "p " << c.p << " line " << c.line;
}

TEST(DrawCredits, LongLinesAreNarrowedAndCentredOnEighty) {
  // Characters advance by width - 2. At width 10 that is 8 each, and a line longer than 125 units
  // that way takes 125 / length + 2 instead, in whole numbers. The start is 80 less half the
  // line's advance.
  struct Case {
    i32 length, width, x;
  } cases[] = {
      {20, 8, 20},  // 8 x 20 = 160 > 125: 125 / 20 + 2 = 8, from 80 - 6 x 20 / 2
      {15, 10, 20}, // 120 fits: width 10, from 80 - 8 x 15 / 2
      {16, 9, 24},  // 128: 125 / 16 + 2 = 9, 80 - 7 x 16 / 2
      {21, 7, 28},  // 125 / 21 + 2 = 7, 80 - (5 x 21) / 2 in integers
      {1, 10, 76},
      {0, 10, 80},
      {130, 2, 80}, // 125 / 130 = 0: no advance between characters
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.width, Credit_Line_Width(c.length)) << c.length;
    EXPECT_EQ(c.x, Credit_Line_X(c.length)) << c.length;
  }
}

// ---- The view's tilt and lift --------------------------------------------------------------

TEST_F(DrawTest, ViewLeansAndDipsWithTheCameraLagExceptInTheOutro) {
  // With d = camera - aim, the tilt is -2.5 x d held within -18 .. 18, and the lift is -|d| / 1.2
  // without that limit. So d = 10 would tilt by -25 but gives -18, while its lift is the full -10
  // / 1.2.
  struct Case {
    double camera, aim;
    u8 outro;
    double tilt, lift;
  } cases[] = {
      {50.0, 50.0, 0, 0.0, 0.0},    {54.0, 50.0, 0, -10.0, -4.0 / 1.2},
      {46.0, 50.0, 0, 10.0, -4.0 / 1.2}, {60.0, 50.0, 0, -18.0, -10.0 / 1.2},
      {40.0, 50.0, 0, 18.0, -10.0 / 1.2}, {60.0, 50.0, 1, 0.0, 0.0},
  };
  for (const Case &c : cases) {
    camera_x = c.camera;
    camera_aim_x = c.aim;
    level_outro = c.outro;
    // Neither value is a valid result here, so the outro case passes only if both zeros are really
    // written.
    double tilt = 99, lift = 99;
    View_Tilt_And_Lift(&tilt, &lift);
    EXPECT_DOUBLE_EQ(c.tilt, tilt) << c.camera << " " << (int)c.outro;
    EXPECT_DOUBLE_EQ(c.lift, lift) << c.camera << " " << (int)c.outro;
  }
  // The phase is a global and would otherwise carry over into later tests.
  level_outro = 0;
}

// ---- Status line ------------------------------------------------------------------------

struct Expected {
  // -1 marks a text item, whose characters are in `text`; a sprite item has an empty text and
  // spacing 0.
  i32 sprite;
  const char *text;
  double x, y, height, width, spacing;
};

void expect_items(const Status_Item *items, i32 count, std::initializer_list<Expected> expected) {
  // A wrong count ends this helper before it reads items that were not laid out; the calling test
  // still goes on.
  ASSERT_EQ((i32)expected.size(), count);
  i32 n = 0;
  for (const Expected &e : expected) {
    SCOPED_TRACE(testing::Message() << "item " << n);
    const Status_Item &item = items[n++];
    EXPECT_EQ(e.sprite, item.sprite);
    EXPECT_STREQ(e.text, item.text);
    EXPECT_DOUBLE_EQ(e.x, item.x);
    EXPECT_DOUBLE_EQ(e.y, item.y);
    EXPECT_DOUBLE_EQ(e.height, item.height);
    EXPECT_DOUBLE_EQ(e.width, item.width);
    EXPECT_DOUBLE_EQ(e.spacing, item.spacing);
  }
}

// Defines the three word sprites, whose parameters carry the layout: p4 and p5 place the word, p6
// and p7 its number, p8 and p9 are the number's height and width, and p10 its spacing. All the
// values differ enough that a mixed-up parameter tends to show in the expected items.
class StatusLineTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    if (HasFatalFailure()) return;
    //                         h   w    p4   p5  p6  p7  p8 p9 p10
    game_test_define_sprite(298, 9, 30, {5, 2, 60, 3, 8, 7, 6});
    game_test_define_sprite(297, 8, 28, {100, 2, 140, 4, 7, 6, 5});
    game_test_define_sprite(296, 7, 26, {5, 12, 40, 13, 6, 5, 9});
    // The weapon's icon is sprite 70 + 2 x weapon, so these two serve weapons 0 and 2; their
    // differing sizes tell them apart.
    game_test_define_sprite(70, 11, 12);
    game_test_define_sprite(74, 13, 15);
    score = 12345;
    jumps_left = 3;
    lives = 0;
    weapon = 0;
    weapon_shots = 0;
  }
};

TEST_F(StatusLineTest, WordsAndNumbersCentredOnTheirParameters) {
  Status_Item items[STATUS_ITEM_CAPACITY];
  // Numbers are centred on p6 with whole-number halving: "12345" takes 5 x 6 = 30 and starts at 60
  // - 15 = 45, while "3" takes 5 and starts at 140 - 2 = 138.
  i32 count = Status_Line_Layout(items);
  expect_items(items, count,
               {
                   {298, "", 5, 2, 9, 30, 0},
                   {-1, "12345", 60 - (5 * 6) / 2, 3, 8, 7, 6},
                   {297, "", 100, 2, 8, 28, 0},
                   {-1, "3", 140 - (1 * 5) / 2, 4, 7, 6, 5},
                   {296, "", 5, 12, 7, 26, 0},
                   // With 0 lives nothing follows the word; weapon 0 has no number.
                   {70, "", 2, 106, 11, 12, 0},
               });
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(StatusLineTest, LivesAsIconsUpToSixThenOneIconAndTheNumber) {
  Status_Item items[STATUS_ITEM_CAPACITY];
  for (i32 n : {1, 6}) {
    lives = n;
    i32 count = Status_Line_Layout(items);
    // Five items come first (two words with their numbers, then the lives word), followed by one
    // icon per life and the weapon's icon.
    ASSERT_EQ(5 + n + 1, count) << n;
    for (i32 i = 0; i < n; i++) {
      const Status_Item &icon = items[5 + i];
      EXPECT_EQ(295, icon.sprite);
      // Icons stand p10 = 9 apart from p6 = 40, so the sixth is at 85. They are square, with p8 =
      // 6 used for both height and width.
      EXPECT_DOUBLE_EQ(40 + i * 9, icon.x);
      EXPECT_DOUBLE_EQ(13, icon.y);
      EXPECT_DOUBLE_EQ(6, icon.height);
      EXPECT_DOUBLE_EQ(6, icon.width);
    }
    EXPECT_EQ(70, items[count - 1].sprite);
  }
  // 7 is the first count shown as a number. That number starts one spacing after the icon, at 40 +
  // 9 = 49, and isn't centred, so 7 and 123 share the same x.
  for (i32 n : {7, 123}) {
    lives = n;
    i32 count = Status_Line_Layout(items);
    ASSERT_EQ(8, count);
    std::string text = std::to_string(n);
    expect_items(items + 5, 2, {{295, "", 40, 13, 6, 6, 0}, {-1, text.c_str(), 49, 13, 6, 5, 9}});
  }
  lives = -1;
  EXPECT_EQ(6, Status_Line_Layout(items)) << "no lives left draws nothing after the word";
}

TEST_F(StatusLineTest, WeaponIconAndItsShots) {
  weapon = 2;
  weapon_shots = 45;
  Status_Item items[STATUS_ITEM_CAPACITY];
  i32 count = Status_Line_Layout(items);
  ASSERT_EQ(7, count);
  // The shots take their measures from the weapon icon, 13 high and 15 wide: x is 15 + 4 = 19, y
  // is one below the icon's 106, height and width are 2 less, and the spacing is 15 - 3 = 12.
  expect_items(items + 5, 2, {{74, "", 2, 106, 13, 15, 0}, {-1, "45", 15 + 4, 107, 13 - 2, 15 - 2, 15 - 3}});
}

TEST_F(StatusLineTest, MissingWordSpriteStopsTheLineWithItsMessage) {
  struct Case {
    int missing;
    const char *message;
    i32 items_before;
  } cases[] = {
      {298, "Error: you must define sprite number 298 (score word)", 0},
      {297, "Error: you must define sprite number 297 (pellets word)", 2},
      {296, "Error: you must define sprite number 296 (lives word)", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.missing);
    sprites[c.missing].defined = 0;
    ks_test_boxes_clear();
    Status_Item items[STATUS_ITEM_CAPACITY];
    // The count returned is what was laid out before the error: each word found earlier adds
    // itself and its number, giving 0, 2 and 4.
    EXPECT_EQ(c.items_before, Status_Line_Layout(items));
    ASSERT_EQ(1u, ks_test_boxes().size());
    EXPECT_EQ(c.message, ks_test_boxes()[0].text);
    // Defined again so that the next case lacks its own sprite alone; otherwise the layout would
    // stop at the earlier word.
    sprites[c.missing].defined = 1;
  }
  // Nothing else is drawn: Draw_Status_Line stops at the error too.
  sprites[298].defined = 0;
  // The loop's last message is dropped, so the one box counted below comes from Draw_Status_Line.
  ks_test_boxes_clear();
  Draw_Status_Line();
  EXPECT_EQ(1u, ks_test_boxes().size());
}

}  // namespace
