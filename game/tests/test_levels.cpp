// The level file and its tables, the start of a level and of a life, the
// game's init and deinit, and the small helpers nothing else calls.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support_game.h"
#include "win_dsound.h"
#include "world_map.h"
#include "world_shade.h"

namespace {

// A definition in the file's order; `extra` lines go after its "!" line.
struct Definition {
  // Type 1 is a grid of four rows of ten, type 2 four rings of 16, 12, 8 and 4 places. The
  // starting values here equal the game's own defaults, so a test has to change a field to tell a
  // loaded entry from an untouched one.
  int type = 1;
  // Written in tenths: 38 in the file is read as 3.8.
  int speed = 38;
  int interval = 15;
  int chance = 85;
  std::string kinds = "0123334555";
  std::string rows[4] = {"AAAAAAAAAA", "AAAAAAAAAA", "AAAAAAAAAA", "AAAAAAAAAA"};
  // Each line in it has to bring its own line end, because definition_text puts "@" straight after
  // it.
  std::string extra;
};

// Writes the markers in the one order the loader takes: "!", "@", "#", "$", "%" and then the four
// rows. The cases with "#" before "@" or without "$" show that a definition out of this order is
// refused.
std::string definition_text(const Definition &d) {
  std::string s = std::string("!") + std::to_string(d.type) + "\r\n" + d.extra;
  s += std::string("@") + std::to_string(d.speed) + "\r\n";
  s += std::string("#") + std::to_string(d.interval) + "\r\n";
  s += std::string("$") + std::to_string(d.chance) + "\r\n";
  s += "%" + d.kinds + "\r\n";
  // The marker at r belongs to row r. The array also holds a closing 0, so the loop counts to 4
  // and not to the array's size.
  const char markers[] = "^&*(";
  for (int r = 0; r < 4; r++) s += std::string(1, markers[r]) + d.rows[r] + "\r\n";
  return s;
}

// Gives every definition its own fire interval, so a test can see which one landed in which entry.
// The first definition goes to entry 1, so entry n reads 99 + n.
std::string definitions(int count) {
  std::string s;
  for (int i = 0; i < count; i++) {
    Definition d;
    d.interval = 100 + i;
    s += definition_text(d);
  }
  return s;
}

// Each row has the exact length its ring demands, and a letter of its own, so rows that changed
// places would show.
Definition rings() {
  Definition d;
  d.type = 2;
  d.rows[0] = std::string(16, 'A');
  d.rows[1] = std::string(12, 'B');
  d.rows[2] = std::string(8, 'C');
  d.rows[3] = std::string(4, 'D');
  return d;
}

// Entry n still holds what the game sets without a definition. The last two values grow with n up
// to a cap: entry 1 has (1 + 6) * 50 = 350 and 3 + 26 = 29, while entry 8 has reached 700 and,
// from 50, is held at 48.
void expect_defaults(int n) {
  SCOPED_TRACE(std::string("entry ") + std::to_string(n));
  EXPECT_EQ(1, level_type[n]);
  EXPECT_FLOAT_EQ(3.8f, level_speed[n]);
  EXPECT_EQ(15, level_fire_interval[n]);
  EXPECT_EQ(85, level_fire_chance[n]);
  EXPECT_STREQ("0123334555", level_bullet_kinds[n]);
  for (int r = 0; r < 4; r++) EXPECT_STREQ("AAAAAAAAAA", level_rows[n][r]);
  EXPECT_EQ(1, level_background[n]);
  EXPECT_EQ(std::min(700, (n + 6) * 50), level_ms_interval[n]);
  EXPECT_EQ(std::min(48, 3 * n + 26), level_ms_speed[n]);
}

// The engine, a folder of the test's own as the working folder, and the
// level tables released and the memory checked at the end.
class LevelFile : public ::testing::Test {
 protected:
  // The working folder has to change before a load, since the level file is opened by a relative
  // path. The memory count is taken last, so it covers what the started engine already holds and
  // serves as the mark for TearDown.
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    dir_ = ks_test_temp_dir("levels");
    before_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ks_test_boxes_clear();
    used_ = ks_mem_used_get();
  }
  // The tables are freed before the count is compared, and the count is read while the engine
  // still runs. A test that has already freed them is fine, because a second Free_Levels does
  // nothing.
  void TearDown() override {
    Free_Levels();
    std::filesystem::current_path(before_);
    EXPECT_EQ(used_, ks_mem_used_get()) << "every block released";
    ks_test_engine_stop();
  }
  // Leaves the message boxes unchecked, as many of the cases load files that are meant to be
  // refused.
  void load(const std::string &text) {
    ks_test_write_file(dir_ + "/data/levels.txt", text);
    Levels_Init();
  }
  std::string dir_;
  std::filesystem::path before_;
  i32 used_ = 0;
};

struct FileCase {
  const char *name;
  std::string text;
  std::string error;  // "" when the file loads
  int count;          // level_count afterwards
  // May be nullptr when the error and the count say enough; the loop tests it before the call.
  std::function<void()> check;
};

// Every case runs on the same tables: load, compare the first message and the count, run the
// case's own check, then free. The memory count after each case shows that a refused file leaves
// no block behind either.
TEST_F(LevelFile, FilesAndWhatTheyGive) {
  // Makes a ring definition with one row of the wrong length. The other three rows stay right, so
  // the error can only come from that row.
  auto type2_wrong = [](int row, int length) {
    Definition d = rings();
    d.rows[row] = std::string((size_t)length, 'A');
    return definition_text(d);
  };
  Definition values;
  values.type = 2;
  values = rings();
  values.speed = 5;
  values.interval = 7;
  values.chance = 42;
  values.kinds = "55";
  // Blanks count towards the length: four letters and four blanks make the eight places ring 2
  // asks for.
  values.rows[2] = "C C C C ";
  values.extra = "]4\r\n; a comment\r\n";
  Definition comments;
  // A blank line and a line that starts with no marker are passed over inside a definition, while
  // "]9" after them still sets the background.
  comments.extra = "\r\nanything at all\r\n]9\r\n";
  Definition numbers;
  numbers.extra = "]12junk\r\n";
  // Stops after the "#" line. No error is expected for it, and the entry it had begun must still
  // show the defaults, not the 50 and 3 already read.
  const std::string partial = "!2\r\n@50\r\n#3\r\n";
  // 250 kinds against the 199 characters an entry keeps. The surplus is dropped without an error
  // and the rows after it are still read.
  const std::string too_long_kinds = std::string("!1\r\n@38\r\n#15\r\n$85\r\n%") + std::string(250, '3') +
                                     "\r\n^AAAAAAAAAA\r\n&AAAAAAAAAA\r\n*AAAAAAAAAA\r\n(AAAAAAAAAA\r\n";
  // The loader adds the number of the definition it was reading, counted from 1, so the cases
  // append "1" or "2".
  const std::string missing = "Error: Parameter missing in levels.txt file, during definition of level ";
  const std::vector<FileCase> cases = {
      {"empty file", "", "", 1, [] { for (int n = 0; n < GAME_LEVEL_COUNT; n++) expect_defaults(n); }},
      {"one ring level with its values", definition_text(values), "", 2,
       [] {
         EXPECT_EQ(2, level_type[1]);
         EXPECT_FLOAT_EQ(0.5f, level_speed[1]);
         EXPECT_EQ(7, level_fire_interval[1]);
         EXPECT_EQ(42, level_fire_chance[1]);
         EXPECT_STREQ("55", level_bullet_kinds[1]);
         EXPECT_STREQ("AAAAAAAAAAAAAAAA", level_rows[1][0]);
         EXPECT_STREQ("BBBBBBBBBBBB", level_rows[1][1]);
         EXPECT_STREQ("C C C C ", level_rows[1][2]);
         EXPECT_STREQ("DDDD", level_rows[1][3]);
         EXPECT_EQ(4, level_background[1]);
         // (1 + 6) * 50 and 3 * 1 + 26: these two come from the entry's number, not from the file,
         // so a ring level has them like any other.
         EXPECT_EQ(350, level_ms_interval[1]);
         EXPECT_EQ(29, level_ms_speed[1]);
         expect_defaults(0);
         expect_defaults(2);
       }},
      {"speed 38 is 3.8", definition_text(Definition{}), "", 2, [] { EXPECT_FLOAT_EQ(3.8f, level_speed[1]); }},
      {"comments, blank lines and a background anywhere", "; levels\r\n]3\r\n" + definition_text(comments), "", 2,
       [] {
         // The later "]9" inside the definition stands, not the "]3" written ahead of it.
         EXPECT_EQ(9, level_background[1]);
         EXPECT_EQ(15, level_fire_interval[1]);
       }},
      {"numbers are read as far as their digits go", definition_text(numbers), "", 2,
       [] { EXPECT_EQ(12, level_background[1]); }},
      {"48 definitions fill entries 1 to 48", definitions(48), "", 49,
       [] {
         for (int n = 1; n <= 48; n++) EXPECT_EQ(99 + n, level_fire_interval[n]) << n;
         expect_defaults(49);
         EXPECT_EQ(700, level_ms_interval[8]);
         EXPECT_EQ(48, level_ms_speed[8]);
       }},
      {"a 49th definition is too many", definitions(49), "Error: Too many levels in levels.txt file", 50, nullptr},
      {"'#' before '@' in the first definition", "!1\r\n#15\r\n@38\r\n", missing + "1", 1,
       [] { expect_defaults(1); }},
      {"a marker missing in the second definition",
       definitions(1) + "!1\r\n@38\r\n#15\r\n%0\r\n", missing + "2", 2,
       [] {
         // The complete first definition survives the error in the second, whose entry keeps the
         // defaults.
         EXPECT_EQ(100, level_fire_interval[1]);
         expect_defaults(2);
       }},
      {"a definition that does not start with '!'", "@38\r\n", missing + "1", 1, nullptr},
      {"level type 3", "!3\r\n", "Error: Level type should be 1 or 2!", 1, nullptr},
      {"level type 0", "!0\r\n", "Error: Level type should be 1 or 2!", 1, nullptr},
      {"a grid row of 9", [] { Definition d; d.rows[2] = "AAAAAAAAA"; return definition_text(d); }(),
       "Error: The lenght of an enemy forces line in level type 1 should be 10", 1, [] { expect_defaults(1); }},
      {"a grid row of 11", [] { Definition d; d.rows[3] = "AAAAAAAAAAA"; return definition_text(d); }(),
       "Error: The lenght of an enemy forces line in level type 1 should be 10", 1, nullptr},
      {"ring 0 of 15", type2_wrong(0, 15),
       "Error: The lenght of an enemy forces line in level type 2 should be 16 for the first line", 1, nullptr},
      {"ring 1 of 10", type2_wrong(1, 10),
       "Error: The lenght of an enemy forces line in level type 2 should be 12 for the second line", 1, nullptr},
      {"ring 2 of 10", type2_wrong(2, 10),
       "Error: The lenght of an enemy forces line in level type 2 should be 8 for the 3rd line", 1, nullptr},
      {"ring 3 of 5", type2_wrong(3, 5),
       "Error: The lenght of an enemy forces line in level type 2 should be 4 for the first line", 1, nullptr},
      {"a definition the file ends inside", definitions(1) + partial, "", 2,
       [] {
         EXPECT_EQ(100, level_fire_interval[1]);
         expect_defaults(2);
       }},
      {"bullet kinds are cut to 199 characters", too_long_kinds, "", 2,
       [] { EXPECT_EQ(std::string(199, '3'), level_bullet_kinds[1]); }},
      {"a last line without its line end", [] {
         // Cuts the final "\r\n", so the last row of the second definition ends with the file. It
         // has to count as a whole line, or the definition would be left unfinished.
         std::string s = definitions(2);
         return s.substr(0, s.size() - 2);
       }(), "", 3, [] { EXPECT_EQ(101, level_fire_interval[2]); }},
  };
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Messages from the case before would otherwise be taken for this one's.
    ks_test_boxes_clear();
    load(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(ks_test_boxes().empty()) << (ks_test_boxes().empty() ? "" : ks_test_boxes()[0].text);
    } else {
      // Ends the test on an empty list, since the next line reads its first element.
      ASSERT_FALSE(ks_test_boxes().empty());
      EXPECT_EQ(c.error, ks_test_boxes()[0].text);
    }
    // The count is one more than the definitions completed, because entry 0 is not filled from the
    // file: an empty file gives 1 and 48 definitions give 49.
    EXPECT_EQ(c.count, level_count);
    if (c.check) c.check();
    Free_Levels();
    EXPECT_EQ(used_, ks_mem_used_get()) << "the tables gave back every block";
  }
}

TEST_F(LevelFile, LinesUpTo999CharactersAreRead) {
  // A comment of 999 characters is a line like any other.
  load(std::string(999, ';') + "\r\n" + definitions(1));
  EXPECT_TRUE(ks_test_boxes().empty());
  EXPECT_EQ(2, level_count);
  Free_Levels();
  // One character more is past what the line reader holds: the program ends.
  ks_test_write_file(dir_ + "/data/levels.txt", std::string(1000, ';') + "\r\n");
  // The call is expected to end the process, so it runs in a child. An exit code of 1, the message
  // on stderr and no "returned" together show that Levels_Init stopped there and did not come
  // back.
  WorldChild child = world_test_child([] {
    unsetenv("DISPLAY");
    Levels_Init();
    std::fputs("returned\n", stderr);
  });
  EXPECT_EQ(1, child.code) << child.err;
  EXPECT_NE(std::string::npos, child.err.find("Line is too long")) << child.err;
  EXPECT_EQ(std::string::npos, child.err.find("returned")) << child.err;
}

TEST_F(LevelFile, RingTablesAndTheDefaultsComeWithoutAFile) {
  // Called directly, because load() would first write the file whose absence is tested.
  Levels_Init();
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("Error: Cant open levels.txt file", ks_test_boxes()[0].text);
  EXPECT_EQ(1, level_count);
  for (int n = 0; n < GAME_LEVEL_COUNT; n++) expect_defaults(n);
  // The places add up to 16 + 12 + 8 + 4 = 40, as many as a full grid of four rows of ten.
  const i16 places[] = {16, 12, 8, 4};
  const float x_radius[] = {24, 18, 12, 8}, z_radius[] = {7, 5.5f, 4, 2.5f};
  const i16 steps[] = {5, -6, 12, -8};
  for (int r = 0; r < 4; r++) {
    EXPECT_EQ(places[r], ring_places[r]);
    EXPECT_EQ(x_radius[r], ring_x_radius[r]);
    EXPECT_EQ(z_radius[r], ring_z_radius[r]);
    EXPECT_EQ(steps[r], ring_step[r]);
  }
}

TEST_F(LevelFile, FreedTablesKeepTheDefaultsAndFreeNothingTwice) {
  load(definitions(3));
  ASSERT_EQ(4, level_count);
  // Freeing puts the defaults back, so the tables can still be read afterwards. The second call
  // below has to find nothing left to free.
  Free_Levels();
  for (int n = 0; n < GAME_LEVEL_COUNT; n++) expect_defaults(n);
  Free_Levels();
  EXPECT_TRUE(ks_test_boxes().empty());
}

// ---- Level and life start --------------------------------------------------------

class LevelStart : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    // ASSERT failures in the base SetUp do not stop this one, so the failure is looked for before
    // the folder is changed.
    if (HasFatalFailure()) return;
    dir_ = ks_test_temp_dir("level_start");
    before_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    demo_playback = 1;  // no music: the sound device is not up
    picture_entry = 0;
    picture_world_loaded = 0;
    keep_ship_velocity = 0;
    level = 1;
    game_round = 0;
  }
  // The tables and the background picture a test loaded go back before the base class tears down.
  // demo_playback is a global and would otherwise stay set for tests of other classes.
  void TearDown() override {
    Free_Levels();
    unload_background();
    std::filesystem::current_path(before_);
    demo_playback = 0;
    GameTest::TearDown();
  }
  void load(const std::string &text) {
    ks_test_write_file(dir_ + "/data/levels.txt", text);
    Levels_Init();
    // For files that must load cleanly. A failure here only leaves this helper, and the calling
    // test goes on with the failure recorded.
    ASSERT_TRUE(ks_test_boxes().empty());
  }
  // A different world, so that every position shows T and H.
  void world(i32 columns, i32 rows, i32 cell) {
    // The old world has to go before the new one is made. GameTest's own has 12-unit cells and 100
    // rows, as the tests that do not call this show; other sizes prove that places are worked out
    // from the world and are not constants.
    game_test_release();
    game_test_world(columns, rows, cell);
    game_test_sounds().clear();
  }
  // enemies holds indexes into objects, not objects. The index i counts live enemies in the order
  // they were placed.
  const world_object &enemy(int i) { return objects[enemies[i]]; }
  std::string dir_;
  std::filesystem::path before_;
};

TEST_F(LevelStart, GridPlacesEveryEnemyOfItsRows) {
  world(70, 80, 10);
  Definition d;
  d.rows[0] = "AAAAAAAAAA";
  d.rows[1] = "A A A A A ";
  d.rows[2] = "          ";
  d.rows[3] = "BCDEFGHIJ\xE9";  // a byte above 127 names a sprite above 102
  load(definition_text(d));
  // 'A' is 65 and 65 - 25 = 40, so this is the sprite of every 'A' enemy. Its height of 6 and its
  // values 7 and 9 are looked for on enemy 0 below.
  game_test_define_sprite(40, 6, 5, {7, 8, 9});
  Start_Level();
  // 10 + 5 + 0 + 10: a blank makes no enemy.
  ASSERT_EQ(25, enemies_alive);
  EXPECT_EQ(25, formation_size);
  struct Place {
    int row, column;
  };
  // The expected order is row by row and left to right, with blanks using up no enemy slot: enemy
  // 10 is at row 1, column 0, and enemy 11 at row 1, column 2.
  std::vector<Place> places;
  for (int c = 0; c < 10; c++) places.push_back({0, c});
  for (int c = 0; c < 10; c += 2) places.push_back({1, c});
  for (int c = 0; c < 10; c++) places.push_back({3, c});
  for (int i = 0; i < 25; i++) {
    SCOPED_TRACE(i);
    const world_object &o = enemy(i);
    // Columns are 1.5 cells apart and rows one cell. Row 3, column 2 in this world is x = (31 + 3)
    // * 10 = 340 and z = (80 - 10 + 3) * 10 = 730.
    EXPECT_DOUBLE_EQ((31 + 1.5 * places[i].column) * 10, o.x);
    EXPECT_DOUBLE_EQ(-10.0, o.y);
    EXPECT_DOUBLE_EQ((80 - 10 + places[i].row) * 10.0, o.z);
    // The cast matters for 0xE9: as a byte it is 233 and names sprite 208, but a signed char would
    // make it negative.
    EXPECT_EQ((u8)d.rows[places[i].row][places[i].column] - 25, o.sprite);
  }
  EXPECT_EQ(6, enemy(0).height);
  EXPECT_EQ(7, enemy(0).parameters[P4]);
  EXPECT_EQ(9, enemy(0).parameters[P6]);
  EXPECT_EQ(0xE9 - 25, enemy(24).sprite);
  for (int i = 25; i < GAME_ENEMY_COUNT; i++) EXPECT_TRUE(object_is_free(enemies[i])) << i;
}

TEST_F(LevelStart, EvenPlacesOfAGridRowGiveFiveEnemies) {
  Definition d;
  for (int r = 0; r < 4; r++) d.rows[r] = "          ";
  d.rows[2] = "A A A A A ";
  load(definition_text(d));
  Start_Level();
  ASSERT_EQ(5, enemies_alive);
  for (int i = 0; i < 5; i++) {
    // A blank still takes up its column, so the second enemy stands at column 2: (31 + 3) * 12 =
    // 408.
    EXPECT_DOUBLE_EQ((31 + 1.5 * 2 * i) * 12, enemy(i).x);
    EXPECT_DOUBLE_EQ((100 - 10 + 2) * 12.0, enemy(i).z);
  }
}

TEST_F(LevelStart, ARowCharacterWithoutItsSpriteEndsTheProgram) {
  Definition d;
  d.rows[1] = "AAAABAAAAA";
  load(definition_text(d));
  // 'B' is 66, which gives sprite 41. It is marked undefined before the child starts, so
  // Start_Level meets it there in the second row.
  sprites['B' - 25].defined = 0;
  WorldChild child = world_test_child([] {
    unsetenv("DISPLAY");
    Start_Level();
    std::fputs("returned\n", stderr);
  });
  EXPECT_EQ(1, child.code) << child.err;
  EXPECT_NE(std::string::npos, child.err.find("Sprite 41 is NOT defined!")) << child.err;
  EXPECT_EQ(std::string::npos, child.err.find("returned")) << child.err;
}

TEST_F(LevelStart, RingsPlaceEveryEnemyOnItsRing) {
  world(90, 60, 11);
  Definition d = rings();
  // Blanks on a ring leave gaps: the remaining four keep the angles of places 0, 2, 4 and 6 and
  // are not spread out again.
  d.rows[2] = "C C C C ";
  load(definition_text(d));
  game_test_define_sprite(40, 3, 3, {77, 66, 55});
  // Any value but 0, to show that the level start sets it back.
  ring_sway = 4.0f;
  Start_Level();
  EXPECT_EQ(0.0f, ring_sway);
  ASSERT_EQ(16 + 12 + 4 + 4, enemies_alive);
  int i = 0;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < ring_places[r]; c++) {
      // Skipped before i moves on, since a blank has a place on the ring but no enemy.
      if (d.rows[r][c] == ' ') continue;
      SCOPED_TRACE(std::string("ring ") + std::to_string(r) + ", place " + std::to_string(c));
      const world_object &o = enemy(i++);
      // The angle uses 6.28 and float arithmetic, and z and x below are rounded to float too. The
      // exact comparisons depend on taking the same steps in the same precision, so tidying this
      // up to a finer pi would break them.
      float a = (float)c * 6.28f / (float)ring_places[r];
      float z = (float)((60 - 9) * 11 + std::cos((double)a) * ring_z_radius[r]);
      float x = (float)(38 * 11 + std::sin((double)a) * ring_x_radius[r]);
      EXPECT_EQ((double)x, o.x);
      EXPECT_EQ(-10.0, o.y);
      EXPECT_EQ((double)z, o.z);
      // The angle is kept in thousandths, cut to a whole number. Place 4 of 16 is 4 * 6.28 / 16 =
      // 1.57, stored as 1570; the largest, place 15, is about 5887 and fits an i16.
      EXPECT_EQ((i16)(a * 1000), o.parameters[P4]);
      EXPECT_EQ(r, o.parameters[P5]);
      // Only sprite 40 was defined with 77, 66 and 55. The ring writes its angle over the first
      // and its number over the second, so the 55 is what is left of them.
      if (o.sprite == 40) {
        EXPECT_EQ(55, o.parameters[P6]);  // the rest of the sprite's values stay
      }
      EXPECT_EQ(d.rows[r][c] - 25, o.sprite);
    }
  // Known places: the front of the outer ring, a quarter round and the inner ring's last.
  EXPECT_FLOAT_EQ(38 * 11, (float)enemy(0).x);
  // At angle 0 the cosine is 1, so the enemy stands the full z radius of 7 beyond the centre at
  // (60 - 9) * 11.
  EXPECT_FLOAT_EQ(51 * 11 + 7, (float)enemy(0).z);
  EXPECT_EQ(1570, enemy(4).parameters[P4]);
  EXPECT_NEAR(38 * 11 + 24, enemy(4).x, 1e-3);
  // The 36th and last enemy is at place 3 of 4: 3 * 6.28 / 4 = 4.71. The sine there is about -1,
  // which puts it 8 units to the left of the centre.
  EXPECT_EQ(4710, enemy(35).parameters[P4]);
  EXPECT_NEAR(38 * 11 - 8, enemy(35).x, 1e-3);
}

TEST_F(LevelStart, EveryValueOfALevelStartAndEveryPoolParked) {
  Definition d;
  d.interval = 20;
  d.chance = 61;
  load(definition_text(d) + definition_text(d));
  // The second of two definitions, so the values tied to the level number, such as the mothership
  // timer, differ from level 1's.
  level = 2;
  // All four pools are put out on the field first, so finding them parked afterwards is the work
  // of Start_Level.
  for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++) move_object(enemy_bullets[i], 100, -5, 200 + i);
  for (int i = 0; i < GAME_PLAYER_BULLET_COUNT; i++) move_object(player_bullets[i], 110, -5, 300 + i);
  for (int i = 0; i < GAME_PARTICLE_COUNT; i++) move_object(particles[i], 120, -5, 400 + i);
  for (int i = 0; i < GAME_ENEMY_COUNT; i++) move_object(enemies[i], 130, -5, 500 + i);
  // From here on each value is set to something other than what a level start gives it. A reset
  // that went missing would leave the old value and fail its check below.
  formation_landed = descent_stopped = 1;
  formation_dir = -2.0f;
  for (int b = 0; b < 4; b++) bunker_stage[b] = 3, bunker_hp[b] = 1;
  fire_cooldown = 5;
  ship_velocity = 2.5f;
  bunker_rebuild = 0;
  level_outro = 1;
  camera_zoom = 100;
  clear_timer = 3;
  timer_ticks = 17;
  jumping = 1;
  life_lost = 1;
  player_exploding = 1;
  score = 4321;
  jump_height = 3.0f;
  Start_Level();
  for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++) EXPECT_TRUE(object_is_free(enemy_bullets[i]));
  for (int i = 0; i < GAME_PLAYER_BULLET_COUNT; i++) EXPECT_TRUE(object_is_free(player_bullets[i]));
  for (int i = 0; i < GAME_PARTICLE_COUNT; i++) EXPECT_TRUE(object_is_free(particles[i]));
  EXPECT_EQ(GAME_PARK, objects[particles[0]].z);
  EXPECT_EQ(40, enemies_alive);
  // The four full rows take slots 0 to 39, and the ones after them must be parked, not left where
  // the loop above moved them.
  for (int i = 40; i < GAME_ENEMY_COUNT; i++) EXPECT_TRUE(object_is_free(enemies[i])) << i;
  EXPECT_EQ(GAME_PARK, objects[enemies[40]].z);
  EXPECT_EQ(360.0f, left_limit);
  EXPECT_EQ(552.0f, right_limit);
  EXPECT_EQ(0, formation_landed);
  EXPECT_EQ(0, descent_stopped);
  EXPECT_EQ(0.1f, formation_dir);
  for (int b = 0; b < 4; b++) {
    EXPECT_EQ(0, bunker_stage[b]);
    EXPECT_EQ(8, bunker_hp[b]);
  }
  EXPECT_EQ(0.0f, fire_cooldown);
  EXPECT_EQ(0.0f, ship_velocity);
  EXPECT_EQ(1, bunker_rebuild);
  EXPECT_EQ(1, level_intro);
  EXPECT_EQ(0, level_outro);
  EXPECT_DOUBLE_EQ(38 * 12 - 2.6, camera_target);
  EXPECT_EQ(216, camera_zoom);
  EXPECT_DOUBLE_EQ(24 * 12, camera_x);  // 22T, then the life's 24T
  EXPECT_EQ(9999.0f, clear_timer);
  EXPECT_EQ(14.0, camera_height);
  EXPECT_EQ(123.0, camera_z);
  EXPECT_EQ(3, motherships_left);
  // Two thirds of the level's interval, which is (2 + 6) * 50 = 400 for level 2.
  EXPECT_FLOAT_EQ(2 * 400 / 3.0f, mothership_timer);
  EXPECT_EQ(0, timer_ticks.load());
  EXPECT_EQ(20.0f, fire_interval);
  EXPECT_EQ(450.0f, difficulty_timer);
  // The first delay is the fire interval but at least 35, so this level's 20 is raised.
  EXPECT_EQ(35.0f, fire_timer);  // the life's least first delay
  EXPECT_EQ(61.0f, fire_chance);
  // The life's own values.
  EXPECT_EQ(0.0f, jump_height);
  // The start copies the current score into the snapshot, so a score reached before the level is
  // in it.
  EXPECT_EQ(4321, score_snapshot);
  EXPECT_FLOAT_EQ((float)(38 * 12 - 2.6), player_x);
  EXPECT_EQ(0, jumping);
  EXPECT_EQ(0, life_lost);
  EXPECT_EQ(0, player_exploding);
  EXPECT_EQ(99999999, next_extra_life);
}

TEST_F(LevelStart, AKeptVelocityIsKeptOnce) {
  load("");
  keep_ship_velocity = 1;
  ship_velocity = -1.5f;
  Start_Level();
  EXPECT_EQ(-1.5f, ship_velocity);
  // The start uses the flag up. The second Start_Level below therefore stops the ship, although
  // nothing else changed in between.
  EXPECT_EQ(0, keep_ship_velocity);
  Start_Level();
  EXPECT_EQ(0.0f, ship_velocity);
}

TEST_F(LevelStart, MothershipTimerPerLevel) {
  load(definitions(10));
  struct Case {
    int level;
    float timer;
  };
  // Two thirds of (level + 6) * 50: level 1 gives 700 / 3 and level 7 gives 1300 / 3. From level 8
  // the interval is capped at 700, so levels 8 and 10 share 1400 / 3.
  for (Case c : {Case{1, 700 / 3.0f}, Case{2, 800 / 3.0f}, Case{7, 1300 / 3.0f}, Case{8, 1400 / 3.0f},
                 Case{10, 1400 / 3.0f}}) {
    level = c.level;
    Start_Level();
    EXPECT_FLOAT_EQ(c.timer, mothership_timer) << c.level;
  }
  EXPECT_NEAR(233.3f, 700 / 3.0f, 0.05f);
}

TEST_F(LevelStart, APictureWorldHasNoFormation) {
  load("");
  picture_world_loaded = 1;
  picture_entry = 1;
  // Puts an enemy on the field, so that the check for free slots shows the old formation being
  // cleared and not merely no new one made.
  move_object(enemies[0], 100, -10, 100);
  Start_Level();
  EXPECT_EQ(0, enemies_alive);
  EXPECT_EQ(0, formation_size);
  for (int i = 0; i < GAME_ENEMY_COUNT; i++) EXPECT_TRUE(object_is_free(enemies[i])) << i;
  EXPECT_TRUE(ks_test_boxes().empty()) << "a picture entry keeps its own background";
}

TEST_F(LevelStart, LevelsOutsideTheTablesPlayTheDefaults) {
  Definition d;
  d.interval = 3;
  load(definition_text(d));
  // 50 is just past the last entry, 1000 far past it, and -3 lies before the first. None may read
  // outside the tables.
  for (i32 number : {50, 1000, -3}) {
    SCOPED_TRACE(number);
    level = number;
    ks_test_boxes_clear();
    Start_Level();
    EXPECT_EQ(40, enemies_alive);
    // Not the 3 of the one loaded definition: these levels take the default values, and the timer
    // below comes from entry 0's interval of (0 + 6) * 50 = 300.
    EXPECT_EQ(15.0f, fire_interval);
    EXPECT_EQ(85.0f, fire_chance);
    EXPECT_FLOAT_EQ(2 * 300 / 3.0f, mothership_timer);
    // No background from level 50 on; below 0, the defaults' background.
    if (number < 0) {
      // The test's folder holds no pictures, so trying to load one shows up as a box with its
      // path. That is how this branch tells a tried background from none at all.
      ASSERT_EQ(1u, ks_test_boxes().size());
      EXPECT_EQ("gfx\\backgro\\n1.png", ks_test_boxes()[0].text);
    } else {
      EXPECT_TRUE(ks_test_boxes().empty());
    }
  }
}

// The music a level start asks for, seen through the sound module's report of
// a file it cannot find (the device is the platform's stand-in).
TEST_F(LevelStart, EachLevelAsksForItsMusicUnlessAReplayRuns) {
  load(definitions(8));
  plat_dsound_reset();
  plat_dsound_fake_enable(1);
  u32 active = 1, on = 1, effects = 1, interpolation = 4;
  i32 volume = 75, effects_volume_here = 75;
  // The config points at the locals above, which live until the test ends and so outlast
  // ks_snd_deinit.
  KS_SND_CONFIG config{0, &active, &on, &effects, &volume, &effects_volume_here, &interpolation, 0, 0};
  ASSERT_EQ(1u, ks_snd_init(&config));
  picture_entry = 1;  // no background: the boxes are the music's
  demo_playback = 0;
  struct Case {
    i32 round, level;
    const char *name;
  };
  // The file number is (round + level - 1) modulo 7, plus 1. Round 2, level 3 gives 4 + 1 = 5, and
  // level 8 of round 0 wraps round to 1.
  for (Case c : {Case{0, 1, "snd\\1.s3m"}, Case{0, 7, "snd\\7.s3m"}, Case{0, 8, "snd\\1.s3m"},
                 Case{1, 1, "snd\\2.s3m"}, Case{2, 3, "snd\\5.s3m"}}) {
    ks_test_boxes_clear();
    game_round = c.round;
    level = c.level;
    Start_Level();
    ASSERT_EQ(1u, ks_test_boxes().size()) << c.name;
    EXPECT_EQ(std::string("File not found ") + c.name, ks_test_boxes()[0].text);
  }
  // A level changed by number asks for its own music and then for the toys tune.
  ks_test_boxes_clear();
  game_round = 0;
  level = 2;
  // The arguments 3 and 4 do not choose the tune: the first request is for level 2, the current
  // one.
  change_level(3, 4);
  ASSERT_EQ(2u, ks_test_boxes().size());
  EXPECT_EQ("File not found snd\\2.s3m", ks_test_boxes()[0].text);
  EXPECT_EQ("File not found snd\\toys.s3m", ks_test_boxes()[1].text);
  ks_test_boxes_clear();
  demo_playback = 1;
  Start_Level();
  EXPECT_TRUE(ks_test_boxes().empty()) << "a replay keeps the attract mode's music";
  // The music stops while the sound module is still up, then the module closes, and only then is
  // its device taken away. Later tests find no sound device again.
  stop_music();
  ks_snd_deinit();
  plat_dsound_fake_enable(0);
  plat_dsound_reset();
}

TEST(LevelMusic, LevelsAndRoundsCycleThroughSevenFiles) {
  struct Case {
    i32 round, level;
    const char *name;
  };
  // The count also wraps below zero: level 0 gives -1, which counts as 6 and names file 7, and
  // level -12 gives -13, which counts as 1 and names file 2.
  const Case cases[] = {{0, 1, "snd\\1.s3m"}, {0, 7, "snd\\7.s3m"}, {0, 8, "snd\\1.s3m"}, {1, 1, "snd\\2.s3m"},
                        {0, 3, "snd\\3.s3m"}, {2, 6, "snd\\1.s3m"}, {3, 49, "snd\\3.s3m"}, {0, 0, "snd\\7.s3m"},
                        {0, -12, "snd\\2.s3m"}};
  for (const Case &c : cases) {
    char name[16];
    level_music_name(c.round, c.level, name, sizeof(name));
    EXPECT_STREQ(c.name, name) << c.round << " " << c.level;
  }
  // Room for four characters and the closing 0, so the name is cut after the backslash and still
  // ends properly.
  char small[5];
  level_music_name(0, 1, small, sizeof(small));
  EXPECT_STREQ("snd\\", small);
}

TEST_F(LevelStart, ALifeStartsWithItsBackgroundAndValues) {
  Definition d;
  d.extra = "]3\r\n";
  d.interval = 50;
  load(definition_text(d) + definition_text(Definition{}));
  // The two pictures differ in size, 16 by 8 against 4 by 2, so the width alone tells which one is
  // loaded. Level 1 names background 3 through its "]3" line, and level 2 has the default, 1.
  world_picture_write(dir_ + "/gfx/backgro/n3.png", world_picture_solid(16, 8, 0xFF336699));
  world_picture_write(dir_ + "/gfx/backgro/n1.png", world_picture_solid(4, 2, 0xFF996633));
  // Reset_Life is called here without Start_Level, so the values it reads are set by hand. An
  // interval of 50 passes unchanged into fire_timer, and the 12 further down is raised to 35.
  fire_interval = 50;
  camera_target = 200.25;
  score = 999;
  level = 1;
  Reset_Life();
  EXPECT_TRUE(ks_test_boxes().empty());
  ASSERT_EQ(1, background_loaded);
  EXPECT_EQ(16, background_picture.w);
  EXPECT_EQ(8, background_picture.h);
  EXPECT_EQ(50.0f, fire_timer);
  EXPECT_EQ(200.25f, player_x);
  EXPECT_EQ(999, score_snapshot);
  EXPECT_DOUBLE_EQ(288.0, camera_x);
  EXPECT_EQ(-10.0f, player_y);
  EXPECT_FLOAT_EQ(96 * 12 + 1.5f, player_z);
  EXPECT_EQ(1, level_intro);
  // The next level's picture replaces it.
  level = 2;
  fire_interval = 12;
  Reset_Life();
  EXPECT_EQ(4, background_picture.w);
  EXPECT_EQ(35.0f, fire_timer);
  // A picture entry and a level past the tables keep the picture there is.
  level = 1;
  picture_entry = 1;
  Reset_Life();
  EXPECT_EQ(4, background_picture.w);
  picture_entry = 0;
  level = 50;
  Reset_Life();
  EXPECT_EQ(4, background_picture.w);
  // A missing picture says which one.
  level = 1;
  // The picture is read from disk again at each life, so its removal is noticed. The old one is
  // let go before the failure: background_loaded ends at 0 and level 2's picture does not stay.
  std::filesystem::remove(dir_ + "/gfx/backgro/n3.png");
  Reset_Life();
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("gfx\\backgro\\n3.png", ks_test_boxes()[0].text);
  EXPECT_EQ(0, background_loaded);
}

// ---- Helpers nothing calls ---------------------------------------------------------

TEST_F(LevelStart, ChangeLevelRefusesNumbersOutside0To99) {
  load("");
  struct Case {
    int world, level;
    const char *error;
  };
  // The first number is checked before the second, so 100 and 100 together report only the xworld
  // error. 99 is still accepted, as the last case gets past the first check.
  const Case cases[] = {{-1, 0, "Error: Wrong xworld number in change_level!"},
                        {100, 5, "Error: Wrong xworld number in change_level!"},
                        {100, 100, "Error: Wrong xworld number in change_level!"},
                        {0, -1, "Error: Wrong xlevel number in change_level!"},
                        {99, 100, "Error: Wrong xlevel number in change_level!"}};
  for (const Case &c : cases) {
    ks_test_boxes_clear();
    // A level start sets this to 1, so a 0 after the call proves that none took place.
    level_intro = 0;
    change_level(c.world, c.level);
    ASSERT_EQ(1u, ks_test_boxes().size()) << c.world << " " << c.level;
    EXPECT_EQ(c.error, ks_test_boxes()[0].text);
    EXPECT_EQ(0, level_intro) << "no level started";
  }
}

TEST_F(LevelStart, ChangeLevelStartsTheLevelInProgress) {
  load("");
  demo_playback = 0;  // the music is asked for; without a device there is none
  picture_entry = 1;
  struct Case {
    u8 init_flag;
    i32 ticks;
  };
  // The ticks start at 30 in both cases and are overwritten: they end at 1 when game_init_flag is
  // 0, and at 0 when it is set.
  for (Case c : {Case{0, 1}, Case{1, 0}}) {
    game_init_flag = c.init_flag;
    // Set on purpose: a plain Start_Level would keep the 4.0 with this flag, but change_level has
    // to drop it.
    keep_ship_velocity = 1;
    ship_velocity = 4.0f;
    level_intro = 0;
    timer_ticks = 30;
    change_level(12, 34);
    EXPECT_TRUE(ks_test_boxes().empty());
    EXPECT_EQ(1, level_intro);
    EXPECT_EQ(0, keep_ship_velocity);
    EXPECT_EQ(0.0f, ship_velocity) << "the velocity is not kept";
    EXPECT_EQ(40, enemies_alive);
    EXPECT_EQ(1, level) << "the numbers choose nothing";
    EXPECT_EQ(c.ticks, timer_ticks.load());
  }
  game_init_flag = 0;
}

TEST(StarDepth, FartherRecordsSortFirst) {
  struct Case {
    float a, b;
    int result;
  };
  // A positive result sorts the second record first, so with depths 10 and 30 the 30 leads. The
  // result is a whole number, so 1.0 and 1.9 compare as equal and 0.5 against 3.75 gives 3.
  const Case cases[] = {{10, 30, 20}, {30, 10, -20}, {5, 5, 0}, {1.0f, 1.9f, 0}, {1.9f, 1.0f, 0},
                        {0.5f, 3.75f, 3}, {3.75f, 0.5f, -3}};
  for (const Case &c : cases) {
    Star_Record a{1, 0, 0, c.a}, b{1, 0, 0, c.b};
    EXPECT_EQ(c.result, Compare_Star_Depth(&a, &b)) << c.a << " " << c.b;
  }
}

// ---- The game's init and deinit ------------------------------------------------------

class GameLifetime : public LevelFile {
 protected:
  // The base class counts the memory in use before any Game_Init, so the tests can hold the count
  // after a deinit against it. The files are only written here; Game_Init itself reads them, and
  // two definitions make its level_count 3.
  void SetUp() override {
    LevelFile::SetUp();
    if (HasFatalFailure()) return;
    ks_test_write_file(dir_ + "/data/font.dat", std::string(224 * 7, '\x11'));
    ks_test_write_file(dir_ + "/data/levels.txt", definitions(2));
  }
};

TEST_F(GameLifetime, InitTakesEveryTableAndDeinitGivesThemBack) {
  show_debris = 0;  // the preferences set it again
  // Any value but 0 is not kept as given: 5 sets game_init_flag to 1, and the second init below
  // passes 0 and gets 0.
  Game_Init(5);
  EXPECT_TRUE(ks_test_boxes().empty()) << (ks_test_boxes().empty() ? "" : ks_test_boxes()[0].text);
  const i32 thresholds[] = {15000, 30000, 50000, 75000, 100000, 200000, 300000, 400000, 500000, 1000000, 5000000};
  for (int i = 0; i < GAME_EXTRA_LIFE_COUNT; i++) EXPECT_EQ(thresholds[i], extra_life_table[i]);
  EXPECT_EQ(1, game_init_flag);
  ASSERT_NE(nullptr, MAPA_TECLADO);
  for (int i = 0; i < GAME_KEY_MAP_SIZE; i++) EXPECT_EQ(0, MAPA_TECLADO[i]);
  ASSERT_NE(nullptr, Rand_Table);
  ASSERT_NE(nullptr, Player_Movement_Table);
  // The payload sizes are in bytes, so 40000 stands for 10000 four-byte entries.
  EXPECT_EQ(40000u, ks_mem_block_payload_get(Rand_Table));
  EXPECT_EQ(20000u, ks_mem_block_payload_get(Player_Movement_Table));
  EXPECT_EQ(256u, ks_mem_block_payload_get(MAPA_TECLADO));
  // Writes the last entry of each table, which a block allocated too short would not hold.
  Rand_Table[GAME_RAND_TABLE_COUNT - 1] = 7;
  Player_Movement_Table[GAME_MOVEMENT_TABLE_SIZE - 1] = 7;
  ASSERT_NE(nullptr, star_field);
  ASSERT_NE(nullptr, planet_records);
  for (int i = 0; i < GAME_STAR_COUNT; i++) EXPECT_EQ(0, star_field[i].active);
  for (int i = 0; i < GAME_PLANET_COUNT; i++) EXPECT_EQ(0, planet_records[i].active);
  EXPECT_EQ(3, level_count);
  EXPECT_EQ(101, level_fire_interval[2]);
  ASSERT_NE(nullptr, editor_font);
  EXPECT_EQ(0.0f, picture_timer);
  EXPECT_EQ(1, show_debris) << "the preferences are read";
  // Each block under its own name, as the memory report lists them.
  const std::pair<const void *, const char *> names[] = {
      {MAPA_TECLADO, "mapa_teclado"},
      {Rand_Table, "rand table"},
      {Player_Movement_Table, "player movement table"},
      {star_field, "stars"},
      {planet_records, "stars"},
      {level_bullet_kinds[1], "level grelk bullets"},
      {level_rows[2][3], "level enemies"}};
  // The printed "(none)" stands in for a missing name, so the failure text stays readable. Both
  // star blocks carry the same name.
  for (const auto &[block, name] : names) {
    const char *given = ks_mem_name_get(const_cast<void *>(block));
    EXPECT_STREQ(name, given ? given : "(none)");
  }
  Game_Deinit();
  EXPECT_TRUE(ks_test_boxes().empty()) << (ks_test_boxes().empty() ? "" : ks_test_boxes()[0].text);
  EXPECT_EQ(nullptr, Rand_Table);
  EXPECT_EQ(nullptr, Player_Movement_Table);
  EXPECT_EQ(nullptr, MAPA_TECLADO);
  EXPECT_EQ(nullptr, star_field);
  EXPECT_EQ(nullptr, planet_records);
  EXPECT_EQ(nullptr, editor_font);
  EXPECT_EQ(1, level_count);
  EXPECT_EQ(used_, ks_mem_used_get()) << "the deinit gave back every block";
  // A second init after the deinit has to work from the cleared pointers, and TearDown then checks
  // that its blocks came back too.
  Game_Init(0);
  EXPECT_EQ(0, game_init_flag);
  Game_Deinit();
}

TEST_F(GameLifetime, ShutDownGivesBackWhatInitTook) {
  Game_Init(0);
  ASSERT_NE(nullptr, Rand_Table);
  // Takes the place of Game_Deinit here: one call has to give back all that the init took.
  // TearDown's Free_Levels follows it and must find nothing more to free.
  Game_Shutdown();
  EXPECT_TRUE(ks_test_boxes().empty()) << (ks_test_boxes().empty() ? "" : ks_test_boxes()[0].text);
  EXPECT_EQ(nullptr, MAPA_TECLADO);
  EXPECT_EQ(nullptr, star_field);
  EXPECT_EQ(used_, ks_mem_used_get()) << "nothing is left after the shut-down";
}

TEST_F(GameLifetime, StarRecordsComeAndGoOnTheirOwn) {
  // Works without Game_Init, as only the two star blocks are concerned. The second Free_Stars
  // below meets null pointers and has to pass quietly.
  Alloc_Stars();
  ASSERT_NE(nullptr, star_field);
  EXPECT_EQ(sizeof(Star_Record) * GAME_STAR_COUNT, ks_mem_block_payload_get(star_field));
  EXPECT_EQ(sizeof(Star_Record) * GAME_PLANET_COUNT, ks_mem_block_payload_get(planet_records));
  Free_Stars();
  EXPECT_EQ(nullptr, star_field);
  Free_Stars();
  EXPECT_TRUE(ks_test_boxes().empty());
  EXPECT_EQ(used_, ks_mem_used_get());
}

}  // namespace
