// The game's flow: the attract list and its recorded games, the numbers of a
// replay and of a recording, the lost life, the Esc key and the debounce, the
// overlays' texts and places, game over and the high-score check.
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support_game.h"

namespace {

namespace fs = std::filesystem;

using Drawn = GameTestDraw;

// Hands out the capture's own list by reference, so clearing it here starts a fresh list for the
// next drawing pass.
std::vector<Drawn> &drawn() { return game_test_draws(); }

// Builds the four bytes by shifting, lowest first, so the result does not depend on the byte order
// of the machine. The cast to unsigned makes negative values plain bit patterns: -2 becomes FE FF
// FF FF. The braces keep zero bytes as characters of the string.
std::string le32(i32 v) {
  u32 u = (u32)v;
  return std::string{(char)(u & 0xFF), (char)((u >> 8) & 0xFF), (char)((u >> 16) & 0xFF), (char)(u >> 24)};
}

// A recorded game: the header, the movement bytes, the numbers.
std::string demo_bytes(i32 level_number, i32 n, i32 r, const std::string &moves,
                       const std::vector<i32> &numbers) {
  // The two counts are written as given and never compared with the moves or numbers that follow.
  // The tests rely on this to make files whose header promises more, or less, than the file holds.
  std::string b = le32(level_number) + le32(n) + le32(r) + moves;
  for (i32 v : numbers) b += le32(v);
  return b;
}

// The messages the overlays show, by number.
const char *const kPause = "PAUSE";
const char *const kAttract1 = "PRESS ANY KEY";
const char *const kAttract2 = "OR WAIT";
const char *const kGameOver = "GAME OVER";
const char *const kLevel = "LEVEL";
const char *const kExtraLife = "EXTRA LIFE";
const char *const kRound = "ROUND";

// Each test runs in an empty folder of its own with the flow's globals set to a known idle state:
// no replay, no menu, no game over, level 1. The game keeps this state in globals, so whatever one
// test leaves there would otherwise reach the next.
class GameFlow : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so it has to be asked
    // for here before going on.
    if (HasFatalFailure()) return;
    dir_ = ks_test_temp_dir("flow");
    // The game opens its files by relative names such as data\demos.txt, so the current folder
    // decides which files it sees. The old one is kept for TearDown.
    previous_ = fs::current_path();
    fs::current_path(dir_);
    demo_playback = demo_recording = next_demo = 0;
    demo_index = 0;
    demos_music = 0;
    picture_timer = 0;
    picture_entry = picture_world_loaded = 0;
    demo_step = demo_step_count = rand_index = rand_count = 0;
    menu_open = menu_page = 0;
    menu_selection = 0;
    game_halted = 0;
    game_over_timer = 0;
    name_entry = 0;
    ui_debounce = attract_idle = 0;
    life_lost = player_exploding = level_intro = 0;
    lives = score = game_round = 0;
    level = 1;
    extra_life_message_timer = 0;
    // -1 means no rank is being filled in; 0 would be the first rank of the table.
    hi_score_entry = -1;
    set_message(18, kPause);
    set_message(19, kAttract1);
    set_message(20, kAttract2);
    set_message(21, kGameOver);
    set_message(22, kLevel);
    set_message(40, kExtraLife);
    set_message(41, kRound);
    message_count = 42;
    game_test_capture_draws();
  }
  void TearDown() override {
    game_test_release_draws();
    // The entries point at string constants of this file, not at allocated memory, so they are
    // dropped and not freed.
    for (char *&m : game_messages) m = nullptr;
    message_count = 0;
    // The names are loaded only by the tests that reach the high-score check, hence the condition.
    if (hi_score_names_loaded) Free_Hi_Score_Names();
    // The current folder is left before it is deleted, since some systems refuse to remove a
    // folder in use. With the error code given, a failed removal does not throw and so cannot fail
    // the test.
    fs::current_path(previous_);
    std::error_code error;
    fs::remove_all(dir_, error);
    GameTest::TearDown();
  }

  // Only the pointer is stored. The cast removes const from a string constant, so nothing may
  // write through the table's entries.
  void set_message(int n, const char *text) { game_messages[n] = const_cast<char *>(text); }
  // A file of the test's folder, named as the game names it.
  void write(const std::string &win_name, const std::string &bytes) {
    std::string native = win_name;
    // The game's names use backslashes, while the helper is given a path with forward slashes.
    // Tests can thus use one spelling both for writing a file and for asking the game to open it.
    for (char &c : native)
      if (c == '\\') c = '/';
    ks_test_write_file(dir_ + "/" + native, bytes);
  }
  // A text file of CR LF lines.
  void write_lines(const std::string &win_name, std::initializer_list<const char *> lines) {
    std::string text;
    for (const char *l : lines) text += std::string(l) + "\r\n";
    write(win_name, text);
  }
  // Copies the texts of the message boxes in the order they were raised, so that one comparison
  // checks their number, order and wording.
  std::vector<std::string> box_texts() {
    std::vector<std::string> texts;
    for (const KsTestBox &b : ks_test_boxes()) texts.push_back(b.text);
    return texts;
  }
  // Returns the first draw whose text matches exactly, or null. The pointer leads into the
  // captured list, so it must not be used after the list is cleared or another pass has drawn.
  // Draws of earlier passes are found too unless the list was cleared between them.
  const Drawn *find(const std::string &text) {
    for (const Drawn &d : drawn())
      if (d.text == text) return &d;
    return nullptr;
  }

  std::string dir_;
  fs::path previous_;
};

// ---- The attract list ---------------------------------------------------------------

struct ListEntry {
  char kind;
  i32 time;
  const char *file;
  // Position in the list after the read, counting entries and not lines: 1 after the first entry.
  i32 index_after;
};

// The eight lines hold five entries. The comment, the empty line and the line with a leading space
// are not counted, while the '@' line is returned and takes number 3. After entry 5 the next read
// starts over, and the index goes back to 1 instead of on to 6.
TEST_F(GameFlow, TheListTakesEachEntryInTurnCountsSkippedOnesAndWraps) {
  write_lines("data\\demos.txt", {"; the attract mode", "#level\\level01.dem", "$250 level\\x.dat", "",
                                  "@ not shown", " #not an entry", "$000 level\\level02.dem",
                                  "#level\\level03.dem"});
  const ListEntry expected[] = {{'#', 0, "level\\level01.dem", 1}, {'$', 250, "level\\x.dat", 2},
                                {'@', 1, "", 3},                     {'$', 0, "level\\level02.dem", 4},
                                {'#', 0, "level\\level03.dem", 5},   {'#', 0, "level\\level01.dem", 1},
                                {'$', 250, "level\\x.dat", 2}};
  char line[GAME_LINE_SIZE], file[GAME_LINE_SIZE];
  for (const ListEntry &e : expected) {
    SCOPED_TRACE(e.file);
    // A value no entry gives, so a time of 0 for a '#' line must have been written by the call.
    i32 t = -7;
    EXPECT_EQ(e.kind, Demo_Read_List(line, file, &t));
    EXPECT_EQ(e.time, t);
    EXPECT_STREQ(e.file, file);
    EXPECT_EQ(e.index_after, demo_index);
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

// The time is the three characters after '$' and the name starts at the fifth character of the
// line. In "$0401level\y.dat.old" the time is 040, the 1 is the separator, and the name is
// level\y.dat.old. The world names are cut at the first dot, giving level\y.def. A negative time
// comes back as 1, while a missing one stays 0.
TEST_F(GameFlow, APictureLineGivesItsTimeAndItsWorldFiles) {
  struct Case {
    const char *line;
    i32 time;
    const char *file, *def, *map;
  };
  // Three characters of time, one separator; short lines give what they have.
  const Case cases[] = {{"$250 level\\x.dat", 250, "level\\x.dat", "level\\x.def", "level\\x.map"},
                        {"$0401level\\y.dat.old", 40, "level\\y.dat.old", "level\\y.def", "level\\y.map"},
                        {"$120_level\\noext", 120, "level\\noext", "level\\noext.def", "level\\noext.map"},
                        {"$99", 99, "", ".def", ".map"},
                        {"$", 0, "", ".def", ".map"},
                        {"$300 ", 300, "", ".def", ".map"},
                        {"$-05 level\\z.dat", 1, "level\\z.dat", "level\\z.def", "level\\z.map"}};
  char line[GAME_LINE_SIZE], file[GAME_LINE_SIZE];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    write_lines("data\\demos.txt", {c.line});
    // The list has just been replaced by a single line, so the position must go back to the start
    // for that line to be read as its first entry.
    demo_index = 0;
    i32 t = -1;
    ASSERT_EQ('$', Demo_Read_List(line, file, &t));
    EXPECT_EQ(c.time, t);
    EXPECT_STREQ(c.file, file);
    char def[64], map[64];
    // One size serves both buffers, so def and map must be equally long.
    Demo_World_Names(file, def, map, sizeof(def));
    EXPECT_STREQ(c.def, def);
    EXPECT_STREQ(c.map, map);
  }
}

// The name has no dot and is far longer than the buffers. Of 16 bytes, 15 hold characters and the
// last one the terminator, so no room is left for the extension and both results are the same.
TEST_F(GameFlow, WorldNamesAreCutToTheirBuffer) {
  std::string name(200, 'w');
  char def[16], map[16];
  Demo_World_Names(name.c_str(), def, map, sizeof(def));
  EXPECT_EQ(std::string(15, 'w'), def);
  EXPECT_EQ(std::string(15, 'w'), map);
}

// Two failures that both return 0 but tell different messages: first there is no file, then there
// is a file in which no line begins with an entry's character. The position stays at 0 in both.
TEST_F(GameFlow, AMissingOrEmptyListIsAnError) {
  char line[GAME_LINE_SIZE], file[GAME_LINE_SIZE];
  i32 t = 0;
  EXPECT_EQ(0, Demo_Read_List(line, file, &t));
  write_lines("data\\demos.txt", {"no entry here", " #", "!"});
  EXPECT_EQ(0, Demo_Read_List(line, file, &t));
  EXPECT_EQ(0, demo_index);
  EXPECT_EQ((std::vector<std::string>{"Error: Cant open demo file",
                                      "Error: There should be at least 1 demo is demos.txt!"}),
            box_texts());
}

// ---- Recorded games -------------------------------------------------------------------

TEST_F(GameFlow, ARecordedGameFillsTheTablesWithinTheirLimits) {
  std::string moves25k(25000, '\x10');
  // Index 19999 is the last place in a table of 20000 moves. Its value differs from all the
  // others, so finding it at the end shows that the cut falls exactly there.
  moves25k[19999] = '\x21';
  std::vector<i32> many(12000);
  // Each number depends on its place, so a shifted or skipped one would show. The last that fits
  // has index 9999 and is 9999 * 3 - 7 = 29990.
  for (i32 i = 0; i < 12000; i++) many[(size_t)i] = i * 3 - 7;
  struct Case {
    const char *what;
    std::string bytes;
    i32 level, steps, numbers;
    u8 last_move;    // the last movement byte kept
    i32 last_number; // the last number kept
  };
  // The counts end up as what was really read, not what the header says. A header of 10 moves with
  // 4 bytes behind it gives 4 steps. Three numbers promised, with two whole ones and two stray
  // bytes present, give 2. A count that is itself cut short is taken as 0, and even an empty file
  // loads, as level 0 with nothing in it.
  const Case cases[] = {
      {"whole", demo_bytes(7, 3, 2, "\x01\x12\x24", {-5, 32767}), 7, 3, 2, 0x24, 32767},
      {"more moves than the table", demo_bytes(4, 25000, 2, moves25k, {11, 22}), 4, 20000, 2, 0x21, 22},
      {"more numbers than the table", demo_bytes(2, 1, 12000, "\x08", many), 2, 1, 10000, 0x08, 9999 * 3 - 7},
      {"negative counts", demo_bytes(9, -5, -1, "\x01\x02", {1}), 9, 0, 0, 0, 0},
      {"moves cut short", demo_bytes(3, 10, 2, "\x04\x04\x04\x08", {}), 3, 4, 0, 0x08, 0},
      {"numbers cut short", demo_bytes(5, 1, 3, "\x10", {1, 2}) + "\x03\x00", 5, 1, 2, 0x10, 2},
      {"header cut short", le32(6) + "\x05\x00", 6, 0, 0, 0, 0},
      {"empty", "", 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write("level\\test.dem", c.bytes);
    // Both tables and the level are filled with values the files do not contain, so the zeros
    // checked below must come from the load and not from an earlier case.
    memset(Player_Movement_Table, 0xAA, GAME_MOVEMENT_TABLE_SIZE);
    for (i32 i = 0; i < GAME_RAND_TABLE_COUNT; i++) Rand_Table[i] = -99;
    level = -1;
    ASSERT_EQ(1, Demo_Load_File("level\\test.dem"));
    EXPECT_EQ(c.level, level);
    EXPECT_EQ(c.steps, demo_step_count);
    EXPECT_EQ(c.numbers, rand_count);
    // With no steps there is no last move, and the index would be -1. The numbers below are
    // guarded for the same reason.
    if (c.steps > 0) {
      EXPECT_EQ(c.last_move, Player_Movement_Table[c.steps - 1]);
    }
    if (c.numbers > 0) {
      EXPECT_EQ(c.last_number, Rand_Table[c.numbers - 1]);
    }
    // What the file does not fill is zero.
    if (c.steps < GAME_MOVEMENT_TABLE_SIZE) {
      EXPECT_EQ(0, Player_Movement_Table[c.steps]);
    }
    // A full table has no element after the last one to look at.
    if (c.numbers < GAME_RAND_TABLE_COUNT) {
      EXPECT_EQ(0, Rand_Table[c.numbers]);
    }
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(GameFlow, AMissingRecordedGameIsAnError) {
  EXPECT_EQ(0, Demo_Load_File("level\\none.dem"));
  EXPECT_EQ(std::vector<std::string>{"Error: Cant open demo file"}, box_texts());
}

// rand_count, not the content of the table, ends the replay. Past it the draw returns 0 and leaves
// rand_index where it is, so the 1234 lying behind the four recorded numbers is never returned.
// The recorded 0 in second place is an ordinary number and does advance the index.
TEST_F(GameFlow, AReplayDrawsTheRecordedNumbersThenZeros) {
  demo_playback = 1;
  const i32 recorded[] = {5, 0, 32767, -3};
  for (int i = 0; i < 4; i++) Rand_Table[i] = recorded[i];
  Rand_Table[4] = 1234;  // beyond the numbers recorded
  rand_count = 4;
  for (i32 v : recorded) EXPECT_EQ(v, Demo_Rand());
  EXPECT_EQ(4, rand_index);
  EXPECT_EQ(0, Demo_Rand());
  EXPECT_EQ(0, Demo_Rand());
  EXPECT_EQ(4, rand_index);
  rand_count = GAME_RAND_TABLE_COUNT;
  // The index now lies one past the last element, so the draw must answer without reading the
  // table.
  rand_index = GAME_RAND_TABLE_COUNT;  // the end of a full table
  EXPECT_EQ(0, Demo_Rand());
}

TEST_F(GameFlow, ARecordingKeepsEveryNumberItReturnsForTheReplay) {
  // Outside a recording nothing is kept.
  for (int i = 0; i < 3; i++) {
    i32 v = Demo_Rand();
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 32767);
  }
  // rand_index counts the numbers kept, so draws in ordinary play must leave it alone.
  EXPECT_EQ(0, rand_index);
  demo_recording = 1;
  std::vector<i32> drawn_numbers;
  for (int i = 0; i < 50; i++) drawn_numbers.push_back(Demo_Rand());
  ASSERT_EQ(50, rand_index);
  for (int i = 0; i < 50; i++) EXPECT_EQ(drawn_numbers[(size_t)i], Rand_Table[i]);
  demo_recording = 0;
  demo_playback = 1;
  // Turns the recording into a replay in place: the number of draws becomes the count, and the
  // index goes back to the start. The count has to be taken before the index is cleared.
  rand_count = rand_index;
  rand_index = 0;
  for (i32 v : drawn_numbers) EXPECT_EQ(v, Demo_Rand());
}

TEST_F(GameFlow, ARecordingStopsOnceItsTableIsFull) {
  demo_recording = 1;
  // Leaves exactly one free place. The draw that fills it is still a normal one: it is kept, the
  // recording stays on and no message appears.
  rand_index = GAME_RAND_TABLE_COUNT - 1;
  i32 last = Demo_Rand();
  EXPECT_EQ(GAME_RAND_TABLE_COUNT, rand_index);
  EXPECT_EQ(last, Rand_Table[GAME_RAND_TABLE_COUNT - 1]);
  EXPECT_EQ(1, demo_recording);
  EXPECT_TRUE(ks_test_boxes().empty());
  // The next draw finds the table full: it is told once and the recording
  // ends, so later draws neither write past the table nor tell it again.
  for (int i = 0; i < 3; i++) {
    i32 v = Demo_Rand();
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 32767);
    EXPECT_EQ(GAME_RAND_TABLE_COUNT, rand_index);
  }
  EXPECT_EQ(0, demo_recording);
  EXPECT_EQ(std::vector<std::string>{"Error: Too many rand steps..."}, box_texts());
  // Nothing is saved any more, and the menu still opens.
  demo_playback = 1;
  // An undefined sprite 159 is skipped by the overlays, which leaves only texts among the draws.
  sprites[159].defined = 0;
  Draw_Overlays(1.0f);
  EXPECT_EQ(nullptr, find("SAVING"));
  demo_playback = 0;
  // With the recording ended, Esc has nothing to write and only opens the menu. This folder has no
  // "level" directory, so an attempt to save would add a second message box.
  MAPA_TECLADO[KEY_ESC] = 1;
  Update_Game_Flow(1.0f);
  EXPECT_EQ(1, menu_open);
  EXPECT_EQ(1u, box_texts().size()) << "no save is tried";
}

// The live positions become the counts of the file: demo_step 4 gives four moves and rand_index 2
// gives two numbers. The file name comes from the level in two digits, so level 3 is written to
// level03.dem.
TEST_F(GameFlow, EscWritesTheRecordingAsARecordedGameOfItsLevel) {
  // Saving does not create this folder; without it the save fails with a message.
  fs::create_directory(dir_ + "/level");
  demo_recording = 1;
  level = 3;
  demo_step = 4;
  rand_index = 2;
  memcpy(Player_Movement_Table, "\x01\x10\x24\x08", 4);
  Rand_Table[0] = 77;
  Rand_Table[1] = -2;
  MAPA_TECLADO[KEY_ESC] = 1;
  Update_Game_Flow(1.0f);
  EXPECT_EQ(0, demo_recording);
  EXPECT_EQ(1, menu_open);
  EXPECT_EQ(demo_bytes(3, 4, 2, std::string("\x01\x10\x24\x08", 4), {77, -2}),
            ks_test_read_file(dir_ + "/level/level03.dem"));
  // Read back as the attract mode reads it.
  ASSERT_EQ(1, Demo_Load_File("level\\level03.dem"));
  EXPECT_EQ(3, level);
  EXPECT_EQ(4, demo_step_count);
  EXPECT_EQ(2, rand_count);
  EXPECT_EQ(0x24, Player_Movement_Table[2]);
  EXPECT_EQ(-2, Rand_Table[1]);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(GameFlow, ARecordingThatCannotBeWrittenIsAnError) {
  demo_recording = 1;
  level = 12;
  MAPA_TECLADO[KEY_ESC] = 1;
  Update_Game_Flow(1.0f);  // no "level" folder here
  // A failed save ends the recording as well, so the next Esc does not try again.
  EXPECT_EQ(0, demo_recording);
  EXPECT_FALSE(fs::exists(dir_ + "/level/level12.dem"));
  EXPECT_EQ(std::vector<std::string>{"Error: Cant create demo save file!"}, box_texts());
}

// ---- Demo_Init --------------------------------------------------------------------------

class GameFlowInit : public GameFlow {
 protected:
  // Starting an entry also starts its level, for which the level list must have been set up. An
  // empty levels.txt is enough, since the recorded games bring their own level numbers.
  void SetUp() override {
    GameFlow::SetUp();
    if (HasFatalFailure()) return;
    write("data\\levels.txt", "");
    Levels_Init();
  }
  void TearDown() override {
    // Undoes Levels_Init before the base class clears the rest and deletes the folder.
    Free_Levels();
    GameFlow::TearDown();
  }
};

// The "$000" entry names a recorded game and is played as one, with no picture time set. The '@'
// entry is passed over within a single call but still counted, so the third call starts c.dem and
// leaves the index at 4. The fourth call wraps to the first entry.
TEST_F(GameFlowInit, TheAttractModePlaysEachEntryPassesOverSkippedOnesAndWraps) {
  write_lines("data\\demos.txt", {"#level\\a.dem", "$000 level\\b.dem", "@", "#level\\c.dem"});
  write("level\\a.dem", demo_bytes(1, 2, 1, "\x10\x10", {42}));
  write("level\\b.dem", demo_bytes(2, 3, 0, "\x04\x04\x04", {}));
  write("level\\c.dem", demo_bytes(3, 1, 2, "\x08", {1, 2}));
  menu_open = 1;  // a skipped entry keeps the world while the menu is open
  struct Step {
    i32 level, steps, numbers, index_after;
  };
  const Step steps[] = {{1, 2, 1, 1}, {2, 3, 0, 2}, {3, 1, 2, 4}, {1, 2, 1, 1}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.level);
    // Every value here is one that a previous entry or game could leave behind. They are dirtied
    // again before each call, so each start has to clear them itself.
    game_over_timer = 5;
    next_demo = 1;
    game_halted = 1;
    weapon = 3;
    rand_index = demo_step = 9;
    timer_ticks = 7;
    keep_ship_velocity = 1;  // as a level ended by the logic step leaves it
    ship_velocity = 4.5f;
    Demo_Init();
    EXPECT_EQ(0, ship_velocity) << "every entry starts with the ship at rest";
    EXPECT_EQ(s.level, level);
    EXPECT_EQ(s.steps, demo_step_count);
    EXPECT_EQ(s.numbers, rand_count);
    EXPECT_EQ(s.index_after, demo_index);
    EXPECT_EQ(1, demo_playback);
    EXPECT_EQ(0, next_demo);
    EXPECT_EQ(0, game_halted);
    EXPECT_EQ(0, game_over_timer);
    EXPECT_EQ(0, weapon);
    EXPECT_EQ(0, rand_index);
    EXPECT_EQ(0, demo_step);
    EXPECT_EQ(0, picture_timer);
    EXPECT_EQ(0, picture_entry);
    EXPECT_EQ(0, timer_ticks.load());
    EXPECT_EQ(1, level_intro) << "the level starts";
  }
  EXPECT_EQ(1, world_loaded);
  EXPECT_TRUE(game_test_sounds().empty());
}

// Starting from the second entry shows that the round is counted from wherever the list stands.
// Without such a limit, a list holding nothing but skipped entries would keep the search going for
// ever.
TEST_F(GameFlowInit, AListOfSkippedEntriesIsGivenUpAfterOneRound) {
  write_lines("data\\demos.txt", {"@one", "@two", "@three"});
  menu_open = 1;
  demo_index = 1;
  Demo_Init();  // returns: no entry is ever started
  EXPECT_EQ(std::vector<std::string>{"Error: There should be at least 1 demo is demos.txt!"}, box_texts());
}

TEST_F(GameFlowInit, AnEntryThatFailsIsNotStarted) {
  write_lines("data\\demos.txt", {"#level\\missing.dem"});
  // Stays 0 only if the level is not started, so the check below tells a failed load from a
  // started one.
  level_intro = 0;
  Demo_Init();
  EXPECT_EQ(std::vector<std::string>{"Error: Cant open demo file"}, box_texts());
  EXPECT_EQ(0, level_intro);
}

// ---- Update_Game_Flow ----------------------------------------------------------------

TEST_F(GameFlow, TheAttractModeStartsWithEverythingOfAGameCleared) {
  // Leftovers of a game that was stopped in the middle. The test writes no attract list, so the
  // clearing does not depend on an entry being there to play.
  ui_debounce = 80;
  lives = 2;
  life_lost = 1;
  menu_open = 1;
  menu_page = 3;
  menu_selection = 4;
  game_halted = 1;
  Start_Attract_Mode();
  EXPECT_EQ(0, ui_debounce);
  EXPECT_EQ(0, lives);
  EXPECT_EQ(0, life_lost);
  EXPECT_EQ(0, menu_open);
  EXPECT_EQ(0, menu_page);
  EXPECT_EQ(0, menu_selection);
  EXPECT_EQ(0, game_halted);
  EXPECT_EQ(1, demo_playback);
  EXPECT_TRUE(game_test_sounds().empty());
}


// With lives to spare, one life goes and the ship starts afresh: no explosion, three jumps, weapon
// 0 and its starting height. With the last life, game over starts instead: its time is set to 150,
// the game halts, a name entry still open is dropped and sound 11 plays.
TEST_F(GameFlow, ALostLifeResetsTheShipOrEndsTheGame) {
  lives = 3;
  life_lost = player_exploding = 1;
  jumps_left = 0;
  weapon = 2;
  // Far from any starting place, so the value checked below can only come from a reset.
  player_y = 9999.0f;
  Update_Game_Flow(1.0f);
  EXPECT_EQ(2, lives);
  EXPECT_EQ(0, life_lost);
  EXPECT_EQ(0, player_exploding);
  EXPECT_EQ(3, jumps_left);
  EXPECT_EQ(0, weapon);
  EXPECT_EQ(-10.0f, player_y) << "the life starts again";
  EXPECT_EQ(0, game_over_timer);
  EXPECT_TRUE(game_test_sounds().empty());

  lives = 1;
  life_lost = player_exploding = 1;
  name_entry = 1;
  Update_Game_Flow(1.0f);
  EXPECT_EQ(0, lives);
  EXPECT_EQ(0, player_exploding);
  EXPECT_EQ(150.0f, game_over_timer);
  EXPECT_EQ(0, name_entry);
  EXPECT_EQ(1, game_halted);
  EXPECT_EQ(std::vector<i32>{11}, game_test_sounds());
}

TEST_F(GameFlow, TheDebounceFallsTwiceAsFastWithTheMenuClosed) {
  struct Case {
    u8 menu;
    float before, dt, after;
  };
  // With 10 units passed, the closed menu takes off 20 (150 to 130) and the open one 10 (150 to
  // 140). Where more would come off than is left, as with 15 - 20 or 5 - 10, the result stops at 0
  // and does not go negative.
  const Case cases[] = {{0, 150, 10, 130}, {1, 150, 10, 140}, {0, 15, 10, 0},
                        {1, 5, 10, 0},     {0, 0, 10, 0},     {1, 0, 10, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "menu " << int(c.menu) << " from " << c.before);
    menu_open = c.menu;
    ui_debounce = c.before;
    // Both calls belong to one pass of the game, and the expected values are the result of the two
    // together.
    Update_Debounce(c.dt);
    Update_Game_Flow(c.dt);
    EXPECT_EQ(c.after, ui_debounce);
  }
}

TEST_F(GameFlow, AnyKeyInTheAttractModeOpensTheMenuOverIt) {
  demo_playback = 1;
  MAPA_TECLADO[KEY_A] = 1;
  Update_Game_Flow(1.0f);
  EXPECT_EQ(1, menu_open);
  EXPECT_EQ(0, game_halted) << "the attract mode goes on under the menu";
  EXPECT_EQ(150.0f, ui_debounce);
  EXPECT_EQ(1000.0f, attract_idle);
  // No Esc may be left pending, or the menu just opened would find it as a key press of its own.
  EXPECT_EQ(0, MAPA_TECLADO[KEY_ESC]);
  EXPECT_EQ(std::vector<i32>{8}, game_test_sounds());
}

// A key event stores exactly 1. The direction keys can also hold a strength, here 5 and 12, and
// those values must not open the menu.
TEST_F(GameFlow, OnlyAKeyEventCountsAsAnyKey) {
  demo_playback = 1;
  MAPA_TECLADO[KEY_LEFT] = 5;  // an analog strength
  MAPA_TECLADO[KEY_RIGHT] = 12;
  Update_Game_Flow(1.0f);
  EXPECT_EQ(0, menu_open);
  EXPECT_EQ(0, MAPA_TECLADO[KEY_ESC]);
  // In play, or with the menu already open, any key is just a key.
  demo_playback = 0;
  MAPA_TECLADO[KEY_SPACE] = 1;
  Update_Game_Flow(1.0f);
  demo_playback = 1;
  menu_open = 1;
  // The space key is still down from the pass before; this time the open menu is what keeps it
  // from counting.
  Update_Game_Flow(1.0f);
  EXPECT_EQ(0, MAPA_TECLADO[KEY_ESC]);
  EXPECT_TRUE(game_test_sounds().empty());
}

TEST_F(GameFlow, EscOpensTheMenuAndHaltsAGame) {
  MAPA_TECLADO[KEY_ESC] = 1;
  Update_Game_Flow(1.0f);
  EXPECT_EQ(1, menu_open);
  EXPECT_EQ(1, game_halted);
  EXPECT_EQ(0, MAPA_TECLADO[KEY_ESC]);
  // Within 150 units the key is not taken again, and it stays for the menu.
  menu_open = 0;
  MAPA_TECLADO[KEY_ESC] = 1;
  Update_Game_Flow(1.0f);
  EXPECT_EQ(0, menu_open);
  EXPECT_EQ(1, MAPA_TECLADO[KEY_ESC]);
  // Two presses but one sound: the second press, inside the debounce, did nothing.
  EXPECT_EQ(std::vector<i32>{8}, game_test_sounds());
}

TEST_F(GameFlow, EscDuringTheNameEntryOrGameOverOpensNoMenu) {
  struct Case {
    u8 entry;
    float over;
    u8 menu;
  };
  // The first case holds the timer at 1, as the name entry does. The third is neither of the two
  // states but a menu already open: Esc is taken there too, and the menu neither closes nor halts
  // the game.
  const Case cases[] = {{1, 1.0f, 0}, {0, 100.0f, 0}, {0, 0.0f, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.entry) << " " << c.over << " " << int(c.menu));
    name_entry = c.entry;
    game_over_timer = c.over;
    menu_open = c.menu;
    game_halted = 0;
    ui_debounce = 0;
    MAPA_TECLADO[KEY_ESC] = 1;
    Update_Game_Flow(1.0f);
    EXPECT_EQ(0, MAPA_TECLADO[KEY_ESC]) << "the key is taken";
    EXPECT_EQ(c.menu, menu_open);
    EXPECT_EQ(0, game_halted);
    // Since nothing was opened, no new waiting time begins either.
    EXPECT_EQ(0, ui_debounce);
  }
  EXPECT_TRUE(game_test_sounds().empty());
}

// ---- Overlays ------------------------------------------------------------------------------

TEST_F(GameFlow, ACentredTitleIsSqueezedToFit) {
  struct Case {
    std::string text;
    int base;
    double x, width;
  };
  const Case cases[] = {{"PAUSE", 14, 50, 14},
                        {std::string(10, 'T'), 14, 20, 14},   // 10 x 12 = 120 fits
                        {std::string(11, 'T'), 14, 20, 13},   // 132: 125 / 11 + 2 = 13
                        {std::string(20, 'L'), 10, 20, 8},    // 160: 125 / 20 + 2 = 8
                        {std::string(15, 'L'), 10, 20, 10},   // 15 x 8 = 120 fits
                        {std::string(63, 'L'), 10, 49, 3}};   // 125 / 63 + 2 = 3
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    drawn().clear();
    Draw_Centred_Title(c.text.c_str(), c.base);
    ASSERT_EQ(1u, drawn().size());
    const Drawn &d = drawn()[0];
    EXPECT_EQ(c.text, d.text);
    EXPECT_EQ(c.x, d.x);
    EXPECT_EQ(45, d.y);
    EXPECT_EQ(c.base, d.height);
    EXPECT_EQ(c.width, d.width);
    EXPECT_EQ(c.width - 2, d.spacing);
    EXPECT_EQ(0, d.tint);
    EXPECT_EQ(15, d.brightness);
    EXPECT_EQ(0, d.translucency);
    EXPECT_EQ(0, d.flip_x + d.flip_y);
  }
}

TEST_F(GameFlow, TheLevelMessageShowsDuringTheFlyInOfTheAttractMode) {
  set_message(22, "LEVEL OF THE DEEPS");  // 18 characters, 20 with " 5"
  demo_playback = 1;
  level_intro = 1;
  level = 5;
  game_test_define_sprite(159, 9, 30, {12, 34});
  Draw_Overlays(1.0f);
  // The exact count matters, as the draws are then read by place: title, two attract lines,
  // sprite.
  ASSERT_EQ(4u, drawn().size());
  const Drawn &title = drawn()[0];
  EXPECT_EQ("LEVEL OF THE DEEPS 5", title.text);
  // At the base size of 10 the 20 characters would advance 8 each, 160 in all. They are squeezed
  // to 125 / 20 + 2 = 8 wide with an advance of 6, so x is 80 - 120 / 2 = 20.
  EXPECT_EQ(20, title.x);
  EXPECT_EQ(45, title.y);
  EXPECT_EQ(8, title.width);
  EXPECT_EQ(6, title.spacing);
  EXPECT_EQ(10, title.height);
  // The attract lines, right-aligned at 155, and the sprite 159 where its parameters say.
  struct Line {
    const char *text;
    double y;
    i32 tint;
  };
  const Line lines[] = {{kAttract1, 95, 0}, {kAttract2, 108, 7}};
  for (size_t i = 0; i < 2; i++) {
    const Drawn &d = drawn()[1 + i];
    EXPECT_EQ(lines[i].text, d.text);
    // Each letter advances 6, so the 13 characters of the first line start at 155 - 78 = 77 and
    // the 7 of the second at 155 - 42 = 113.
    EXPECT_EQ(155 - 6 * (double)strlen(lines[i].text), d.x);
    EXPECT_EQ(lines[i].y, d.y);
    EXPECT_EQ(lines[i].tint, d.tint);
    EXPECT_EQ(10, d.height);
    EXPECT_EQ(8, d.width);
    EXPECT_EQ(6, d.spacing);
    EXPECT_EQ(15, d.brightness);
    EXPECT_EQ(0, d.translucency);
  }
  const Drawn &logo = drawn()[3];
  EXPECT_EQ("sprite 159", logo.text);
  EXPECT_EQ(12, logo.x);
  EXPECT_EQ(34, logo.y);
  EXPECT_EQ(9, logo.height);
  EXPECT_EQ(30, logo.width);
  EXPECT_EQ(0, logo.tint);
  EXPECT_EQ(15, logo.brightness);

  // From the second round on the round number is shown instead.
  drawn().clear();
  game_round = 2;
  Draw_Overlays(1.0f);
  ASSERT_FALSE(drawn().empty());
  EXPECT_EQ("ROUND 2", drawn()[0].text);
  // Seven characters at an advance of 8 fit without squeezing: 80 - 28 = 52.
  EXPECT_EQ(80 - (8 * 7) / 2, drawn()[0].x);
}

TEST_F(GameFlow, TheLevelMessageWaitsForTheMenuGameOverAndPictures) {
  demo_playback = 1;
  level_intro = 1;
  sprites[159].defined = 0;
  // Long enough that the picture is still showing after the one unit this pass takes.
  picture_timer = 50;
  Draw_Overlays(1.0f);
  EXPECT_EQ(nullptr, find("LEVEL 1"));
  picture_timer = 0;
  // With the picture gone, the missing fly-in alone must keep the message away. The list of draws
  // is not cleared between the passes, so each of these checks covers the earlier passes as well.
  level_intro = 0;
  Draw_Overlays(1.0f);
  EXPECT_EQ(nullptr, find("LEVEL 1"));
  EXPECT_EQ(nullptr, find("sprite 159")) << "an undefined sprite is not drawn";
  level_intro = 1;
  Draw_Overlays(1.0f);
  EXPECT_NE(nullptr, find("LEVEL 1"));
}

TEST_F(GameFlow, ThePauseShowsAndEndsOnlyOutsideTheMenuAndGameOver) {
  demo_playback = 1;  // no status line
  sprites[159].defined = 0;
  game_halted = 1;
  level_intro = 1;
  // The key stays down for the whole test. Each pass then changes what stands in the way, so a
  // halt that lasts is due to that condition and not to a missing key press.
  MAPA_TECLADO[KEY_P] = 1;
  ui_debounce = 20;
  Draw_Overlays(1.0f);
  ASSERT_NE(nullptr, find(kPause));
  EXPECT_EQ(80 - (12 * 5) / 2, find(kPause)->x);
  EXPECT_EQ(14, find(kPause)->height);
  EXPECT_EQ(nullptr, find("LEVEL 1")) << "no level message while halted";
  EXPECT_EQ(1, game_halted) << "the debounce still runs";
  ui_debounce = 0;
  // The debounce is now 0, so game over alone hides the title and holds the halt.
  game_over_timer = 100;
  drawn().clear();
  Draw_Overlays(1.0f);
  EXPECT_EQ(nullptr, find(kPause));
  EXPECT_EQ(1, game_halted);
  game_over_timer = 0;
  menu_open = 1;
  attract_idle = 1000.0f;
  drawn().clear();
  Draw_Overlays(1.0f);
  EXPECT_EQ(nullptr, find(kPause));
  EXPECT_EQ(1, game_halted);
  // Nothing is in the way any more, so the key held all along ends the pause. The new debounce of
  // 150 keeps the same press from being taken again in the next passes.
  menu_open = 0;
  Draw_Overlays(1.0f);
  EXPECT_EQ(0, game_halted);
  EXPECT_EQ(150.0f, ui_debounce);
}

TEST_F(GameFlow, APictureEntryCountsDownWithoutTheFirstAttractLine) {
  demo_playback = 1;
  sprites[159].defined = 0;
  picture_timer = 10;
  // 10 - 4 leaves 6, so the entry goes on and no next one is asked for.
  Draw_Overlays(4.0f);
  EXPECT_EQ(6.0f, picture_timer);
  EXPECT_EQ(0, next_demo);
  EXPECT_EQ(nullptr, find(kAttract1));
  EXPECT_NE(nullptr, find(kAttract2));
}

// The time goes from 3 past 0 with a step of 5, and the same drawing pass already loads and starts
// the next entry. The list has one entry and stands behind it, so the next read wraps round and
// leaves the index at 1 again. Level 2 comes from the recorded game.
TEST_F(GameFlowInit, APictureEntryEndsInThePassItsTimeRunsOut) {
  write_lines("data\\demos.txt", {"#level\\a.dem"});
  write("level\\a.dem", demo_bytes(2, 1, 0, "\x01", {}));
  demo_playback = 1;
  demo_index = 1;
  picture_timer = 3;
  Draw_Overlays(5.0f);
  EXPECT_EQ(nullptr, find(kAttract1));
  EXPECT_EQ(nullptr, find(kAttract2)) << "no attract lines in the pass the entry ends";
  EXPECT_EQ(0, next_demo) << "the next entry has started";
  EXPECT_EQ(0, picture_timer);
  EXPECT_EQ(2, level);
  EXPECT_EQ(1, demo_index);
}

TEST_F(GameFlow, TheExtraLifeMessageShowsUntilItsTimeRunsOut) {
  extra_life_message_timer = 5.0;
  demo_playback = 1;
  sprites[159].defined = 0;
  // 5 - 3 leaves 2, and 2 - 3 is held at 0. The message is still drawn in the pass that uses up
  // its time and is gone only in the one after.
  const double after[] = {2.0, 0.0};
  for (double t : after) {
    drawn().clear();
    Draw_Overlays(3.0f);
    ASSERT_NE(nullptr, find(kExtraLife));
    EXPECT_EQ(80 - (12 * 10) / 2, find(kExtraLife)->x);
    EXPECT_EQ(t, extra_life_message_timer);
  }
  drawn().clear();
  Draw_Overlays(3.0f);
  EXPECT_EQ(nullptr, find(kExtraLife));
}

// Unlike the titles, this text has a fixed place and is not centred. Replay is switched on
// together with recording only to keep the status line out of the draws.
TEST_F(GameFlow, RecordingShowsSaving) {
  demo_playback = 1;
  sprites[159].defined = 0;
  demo_recording = 1;
  Draw_Overlays(1.0f);
  const Drawn *d = find("SAVING");
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(10, d->x);
  EXPECT_EQ(100, d->y);
  EXPECT_EQ(14, d->height);
  EXPECT_EQ(10, d->width);
  EXPECT_EQ(8, d->spacing);
  EXPECT_EQ(0, d->tint);
}

TEST_F(GameFlow, GameOverShowsItsTitleWhileItsTimeRuns) {
  demo_playback = 1;
  sprites[159].defined = 0;
  game_halted = 1;
  game_over_timer = 150.0f;
  // 150 - 100 leaves 50, so the title is still due. The game is halted as in a pause, yet only the
  // game over title may appear.
  Draw_Overlays(100.0f);
  ASSERT_NE(nullptr, find(kGameOver));
  EXPECT_EQ(80 - (12 * 9) / 2, find(kGameOver)->x);
  EXPECT_EQ(14, find(kGameOver)->height);
  EXPECT_EQ(50.0f, game_over_timer);
  EXPECT_EQ(nullptr, find(kPause));
}

// ---- Game over and the high scores ------------------------------------------------------

class GameFlowScores : public GameFlowInit {
 protected:
  void SetUp() override {
    GameFlowInit::SetUp();
    if (HasFatalFailure()) return;
    std::string table;
    // Highest first, the order the table keeps. The gaps leave room to place a score between two
    // ranks.
    const i32 scores[] = {5000, 4000, 3000, 2000, 1000, 900, 800, 700, 600, 500};
    const char *names[] = {"ANN", "BOB", "CAT", "DAN", "EVE", "FAY", "GUS", "HAL", "IVY", "JOE"};
    // One record is 8 bytes: the score in four, three letters and a terminator. The ten make a
    // file of 80 bytes.
    for (int i = 0; i < 10; i++) table += le32(scores[i]) + std::string(names[i]) + '\0';
    write("highscor.dat", table);
    write_lines("data\\demos.txt", {"#level\\a.dem"});
    // Level 4 differs from the level 1 of the set-up, so a test can see from the level that the
    // attract mode has started this game.
    write("level\\a.dem", demo_bytes(4, 1, 0, "\x01", {}));
    // The menu that opens at the end draws its page.
    sprite_bitmap_index = (sprite_bitmap_entry *)engine_malloc(
        sizeof(sprite_bitmap_entry) * WORLD_SPRITE_BITMAP_COUNT, "sprite bitmap index in load level");
  }
  // Game over runs out with `points`.
  void game_over_with(i32 points) {
    score = points;
    game_halted = 1;
    // Less than the step of 5 drawn next, so game over ends within this single call and the
    // high-score check runs in it.
    game_over_timer = 2.0f;
    Draw_Overlays(5.0f);
  }
};

// 1000 is the score already at the fifth rank. Although it is above the five ranks below, an equal
// score gets no entry and no name is asked. The loaded names are released again, and the game goes
// straight back to the attract mode with the menu open.
TEST_F(GameFlowScores, AnEqualScoreEndsTheGameWithTheMenuOverTheAttractMode) {
  attract_idle = 1000.0f;  // as the menu left it when the game started
  game_over_with(1000);
  EXPECT_EQ(0, name_entry);
  EXPECT_EQ(0, game_over_timer);
  EXPECT_EQ(-1, hi_score_entry);
  EXPECT_EQ(0, hi_score_names_loaded);
  EXPECT_EQ(1, menu_open);
  EXPECT_EQ(0, menu_page);
  EXPECT_EQ(1, demo_playback);
  EXPECT_EQ(0, game_halted);
  EXPECT_EQ(4, level) << "the attract mode resumed";
  EXPECT_EQ(0, demos_music) << "its music started";
}

TEST_F(GameFlowScores, OnePointMoreEntersTheTableAndTheNameIsAsked) {
  game_over_with(1001);
  ASSERT_EQ(1, name_entry);
  // Ranks count from 0, so this is the fifth place. The former fifth and all below move down by
  // one, JOE with 500 drops out, and the new entry starts with the name AAA.
  EXPECT_EQ(4, hi_score_entry);
  EXPECT_EQ(0, name_cursor);
  EXPECT_EQ(1.0f, game_over_timer);
  const i32 scores[] = {5000, 4000, 3000, 2000, 1001, 1000, 900, 800, 700, 600};
  const char *names[] = {"ANN", "BOB", "CAT", "DAN", "AAA", "EVE", "FAY", "GUS", "HAL", "IVY"};
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(scores[i], hi_score_value[i]) << "rank " << i;
    EXPECT_STREQ(names[i], hi_score_name[i]) << "rank " << i;
  }
  // The name entry holds game over at 1 with no title, until the name is confirmed.
  drawn().clear();
  Draw_Overlays(5.0f);
  EXPECT_EQ(1.0f, game_over_timer);
  EXPECT_EQ(nullptr, find(kGameOver));
  // Three presses of Enter must not be enough to finish; the fourth one confirms the name. The
  // debounce is cleared before each press so that it is taken at once. The second condition stops
  // the loop if the entry ends early, so that the check after it fails instead of the remaining
  // presses going to the menu.
  for (int i = 0; i < 3 && name_entry; i++) {
    ui_debounce = 0;
    MAPA_TECLADO[KEY_ENTER] = 1;
    Draw_Overlays(1.0f);
    MAPA_TECLADO[KEY_ENTER] = 0;
  }
  EXPECT_EQ(1, name_entry);
  ui_debounce = 0;
  MAPA_TECLADO[KEY_ENTER] = 1;
  Draw_Overlays(1.0f);
  MAPA_TECLADO[KEY_ENTER] = 0;
  EXPECT_EQ(0, name_entry);
  EXPECT_EQ(-1, hi_score_entry);
  EXPECT_EQ(1, menu_open);
  EXPECT_EQ(1, demo_playback);
  std::string saved = ks_test_read_file(dir_ + "/highscor.dat");
  ASSERT_EQ(80u, saved.size());
  // Rank 4 begins at byte 4 * 8 = 32. The file keeps its size of ten records, as the lowest one
  // was dropped.
  EXPECT_EQ(le32(1001) + std::string("AAA") + '\0', saved.substr(32, 8));
}

// The upper edge of the table: one point above the best moves every rank down, so 600 becomes the
// last score and 500 is gone.
TEST_F(GameFlowScores, ABestScoreTakesTheFirstRank) {
  game_over_with(5001);
  ASSERT_EQ(1, name_entry);
  EXPECT_EQ(0, hi_score_entry);
  EXPECT_EQ(5001, hi_score_value[0]);
  EXPECT_EQ(5000, hi_score_value[1]);
  EXPECT_STREQ("ANN", hi_score_name[1]);
  EXPECT_EQ(600, hi_score_value[9]);
}

}  // namespace
