// The attract mode over real worlds on a window: a picture entry loads its own
// world and shows it for its time, and the recorded game after it goes back
// to the game's world with its formation.
#include <filesystem>
#include <string>
#include <vector>

#include "game.h"
#include "ks_mem.h"
#include "support_game_gl.h"
#include "support_world.h"
#include "world_shade.h"

namespace {

// Packs v low byte first, so 2 becomes the bytes 02 00 00 00. The copy to u32 keeps the shifts
// free of sign bits, and the braced list fixes the length at four, so zero bytes survive when the
// demo files are joined together.
std::string le32(i32 v) {
  u32 u = (u32)v;
  return std::string{(char)(u & 0xFF), (char)((u >> 8) & 0xFF), (char)((u >> 16) & 0xFF), (char)(u >> 24)};
}

// The list is built at its first use and shared by capture_text and SetUp, which empties it before
// each test.
std::vector<std::string> &texts() {
  static std::vector<std::string> list;
  return list;
}

// Takes the place of the text drawer through flow_draw_text. The unnamed parameters are there only
// to fit that pointer's signature; the text alone is kept.
void capture_text(const char *text, double, double, i32, i32, u8, double, double, u8, u8, double) {
  texts().push_back(text);
}

class FlowGl : public GameWorldGl {
 protected:
  void SetUp() override {
    GameWorldGl::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that call, so it has to be
    // looked for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    demo_playback = 0;
    demos_music = 0;  // the sound device is not up
    demo_index = 0;
    picture_entry = picture_world_loaded = 0;
    picture_timer = 0;
    menu_open = 0;
    level = 1;
    game_round = 0;
    texts().clear();
    flow_draw_text = capture_text;
    MAPA_TECLADO = (u8 *)engine_malloc(GAME_KEY_MAP_SIZE, "mapa_teclado");
    Rand_Table = (i32 *)engine_malloc(sizeof(i32) * GAME_RAND_TABLE_COUNT, "rand table");
    Player_Movement_Table = (u8 *)engine_malloc(GAME_MOVEMENT_TABLE_SIZE, "player movement table");
    ASSERT_TRUE(MAPA_TECLADO && Rand_Table && Player_Movement_Table);
    // An empty level file leaves the default tables, whose four rows of ten give the 40 enemies
    // the first test counts.
    ks_test_write_file(dir_ + "/data/levels.txt", "");
    Levels_Init();
  }
  // Each pointer is cleared after its block is freed, so no later code finds a stale address in
  // these globals.
  void release() override {
    engine_free(MAPA_TECLADO);
    engine_free(Rand_Table);
    engine_free(Player_Movement_Table);
    MAPA_TECLADO = nullptr;
    Rand_Table = nullptr;
    Player_Movement_Table = nullptr;
  }
  void TearDown() override {
    flow_draw_text = nullptr;
    GameWorldGl::TearDown();
  }

  void write_world(const std::string &name, i32 columns, i32 rows, i32 cell) {
    game_test_write_world(dir_, name, columns, rows, cell);
  }
};

TEST_F(FlowGl, APictureEntryShowsItsWorldForItsTimeThenTheGamesWorldReturns) {
  if (!gl_running()) return;
  // The two worlds differ in width, 20 against 80 columns, so map_width tells which one is loaded.
  write_world("pic", 20, 30, 8);
  write_world("grelk", 80, 100, 12);
  // The "$250" entry gives the picture its 250 units of time, and its .dat name turns into the
  // .def and .map names checked below. The "#" entry names a recorded game.
  ks_test_write_file(dir_ + "/data/demos.txt", "$250 level\\pic.dat\r\n#level\\a.dem\r\n");
  // The first number is the recorded game's level and the second its step count, checked below as
  // 2 and 1.
  ks_test_write_file(dir_ + "/level/a.dem", le32(2) + le32(1) + le32(0) + "\x01");

  Demo_Init();
  ASSERT_EQ(1, world_loaded);
  EXPECT_STREQ("level\\pic.def", world_def_name);
  EXPECT_STREQ("level\\pic.map", world_map_name);
  EXPECT_EQ(20, map_width);
  EXPECT_EQ(1, picture_entry);
  EXPECT_EQ(1, picture_world_loaded);
  EXPECT_EQ(250.0f, picture_timer);
  EXPECT_EQ(1, demo_playback);
  EXPECT_EQ(0, enemies_alive) << "a picture world has no formation";
  EXPECT_EQ(1, demo_index);
  EXPECT_TRUE(ks_test_boxes().empty()) << "its own background is kept";

  // 250 less two passes of 100 leaves 50, and a pass of 50 then brings the timer to exactly 0,
  // which already counts as run out.
  Draw_Overlays(100.0f);
  Draw_Overlays(100.0f);
  EXPECT_EQ(50.0f, picture_timer);
  EXPECT_EQ(1, picture_world_loaded);
  Draw_Overlays(50.0f);  // the picture's time runs out: the next entry starts
  EXPECT_EQ(0, picture_timer);
  EXPECT_EQ(0, next_demo);
  EXPECT_EQ(0, picture_entry);
  EXPECT_EQ(0, picture_world_loaded);
  ASSERT_EQ(1, world_loaded);
  EXPECT_STREQ("level\\grelk.def", world_def_name);
  EXPECT_EQ(80, map_width);
  EXPECT_EQ(2, level);
  EXPECT_EQ(1, demo_step_count);
  EXPECT_EQ(40, enemies_alive) << "the recorded game's formation";
  EXPECT_EQ(2, demo_index);
}

TEST_F(FlowGl, ASkippedEntryUnloadsTheWorldOnlyWithTheMenuClosed) {
  if (!gl_running()) return;
  write_world("other", 20, 30, 8);
  write_world("grelk", 80, 100, 12);
  // The "@" entry is passed over within one Demo_Init call: demo_index goes from 0 straight to 2.
  ks_test_write_file(dir_ + "/data/demos.txt", "@\r\n#level\\a.dem\r\n");
  ks_test_write_file(dir_ + "/level/a.dem", le32(3) + le32(1) + le32(0) + "\x01");
  struct Case {
    u8 menu;
    const char *world;  // the world the recorded game plays in
  };
  const Case cases[] = {{0, "level\\grelk.def"}, {1, "level\\other.def"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.world);
    // Each case starts again from "other", whatever world the case before it left loaded.
    Unload_World();
    char def_name[] = "level\\other.def";
    char map_name[] = "level\\other.map";
    Load_World(def_name, map_name);
    ASSERT_EQ(1, world_loaded);
    menu_open = c.menu;
    demo_index = 0;
    Demo_Init();
    EXPECT_EQ(1, world_loaded);
    EXPECT_STREQ(c.world, world_def_name);
    EXPECT_EQ(3, level);
    EXPECT_EQ(2, demo_index);
    EXPECT_EQ(0, picture_world_loaded);
  }
  menu_open = 0;
}

}  // namespace
