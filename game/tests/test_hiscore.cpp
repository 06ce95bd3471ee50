// The high-score table: its file (missing, first copied into the user's
// folder, written and read back, refused), the name symbols and the name
// entry's keys and blinking marks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "game.h"
#include "ks_io_internal.h"
#include "support_engine.h"
#include "support_draw_capture.h"
#include "support_game.h"

namespace fs = std::filesystem;

namespace {

struct Rank {
  i32 score;
  std::string name;  // four bytes are written: the name, then 0 bytes
};

std::string table_bytes(const std::vector<Rank> &ranks) {
  std::string out;
  for (const Rank &r : ranks) {
    u32 v = (u32)r.score;
    for (int i = 0; i < 4; i++) out += (char)((v >> (8 * i)) & 0xFF);
    std::string name = r.name;
    name.resize(4, '\0');
    out += name;
  }
  return out;
}

std::vector<Rank> sample_table() {
  return {{90000, "ZED"}, {70000, "BOB"}, {-5, "A.="}, {4000, "\xCB\x9B "}, {3000, "EEE"},
          {2000, "FFF"},  {1000, "GGG"},  {900, "HHH"}, {800, "III"},         {1, "JJJ"}};
}

class HiScoreTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    folder_ = ks_test_temp_dir("hiscore");
    previous_ = fs::current_path();
    fs::current_path(folder_);
  }
  void TearDown() override {
    Free_Hi_Score_Names();
    hi_score_entry = -1;
    name_entry = 0;
    name_cursor = 0;
    ui_debounce = 0;
    name_marker_blink = 0;
    name_marker_timer = 0;
    ks_io_user_dir = nullptr;
    fs::current_path(previous_);
    GameTest::TearDown();
  }
  void expect_table(const std::vector<Rank> &ranks) {
    ASSERT_EQ(1, hi_score_names_loaded);
    for (int i = 0; i < GAME_HI_SCORE_COUNT; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ranks[i].score, hi_score_value[i]);
      ASSERT_NE(nullptr, hi_score_name[i]);
      EXPECT_EQ(ranks[i].name, std::string(hi_score_name[i]));
    }
  }
  std::vector<Rank> defaults() { return std::vector<Rank>(GAME_HI_SCORE_COUNT, Rank{100, "AAA"}); }

  std::string folder_;
  fs::path previous_;
};

TEST_F(HiScoreTest, WithoutEitherFileTheDefaultTableStands) {
  Load_Hi_Scores();
  expect_table(defaults());
  EXPECT_TRUE(ks_test_boxes().empty());
  EXPECT_FALSE(fs::exists("highscor.dat"));
  Free_Hi_Score_Names();
  EXPECT_EQ(0, hi_score_names_loaded);
  for (char *name : hi_score_name) EXPECT_EQ(nullptr, name);
  Free_Hi_Score_Names();  // a second free has nothing to do
}

TEST_F(HiScoreTest, TheInstalledTableIsCopiedIntoTheUserFolderOnce) {
  // The user's data folder, as the file layer keeps it (Windows form, trailing '\\').
  std::string user = folder_ + "/user";
  fs::create_directories(user);
  static std::string user_dir;
  user_dir = ks_test_win_path(user) + "\\";
  ks_io_user_dir = user_dir.data();
  std::string user_file = user + "/highscor.dat";

  ks_test_write_file(folder_ + "/data/highscor.ori", table_bytes(sample_table()));
  Load_Hi_Scores();
  expect_table(sample_table());
  EXPECT_EQ(table_bytes(sample_table()), ks_test_read_file(user_file));
  EXPECT_FALSE(fs::exists(folder_ + "/highscor.dat"));

  // From now on the user's copy is the table: a new installed table is not read.
  std::vector<Rank> other = defaults();
  other[0] = {5, "NEW"};
  ks_test_write_file(folder_ + "/data/highscor.ori", table_bytes(other));
  Load_Hi_Scores();  // loading again frees the blocks of the last load
  expect_table(sample_table());

  hi_score_value[1] = 123456;
  memcpy(hi_score_name[1], "XYZ", 4);
  Save_Hi_Scores();
  std::vector<Rank> saved = sample_table();
  saved[1] = {123456, "XYZ"};
  EXPECT_EQ(table_bytes(saved), ks_test_read_file(user_file));
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(HiScoreTest, WhenTheUserTableCannotBeOpenedTheInstalledTableIsRead) {
  // A folder stands where the user's table would be: it is neither copied over nor read.
  fs::create_directory(folder_ + "/highscor.dat");
  ks_test_write_file(folder_ + "/data/highscor.ori", table_bytes(sample_table()));
  Load_Hi_Scores();
  expect_table(sample_table());
  EXPECT_TRUE(fs::is_directory(folder_ + "/highscor.dat"));
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(HiScoreTest, ASavedTableReadsBackByteForByte) {
  Load_Hi_Scores();
  std::vector<Rank> table = sample_table();
  for (int i = 0; i < GAME_HI_SCORE_COUNT; i++) {
    hi_score_value[i] = table[i].score;
    snprintf(hi_score_name[i], 100, "%s", table[i].name.c_str());
  }
  Save_Hi_Scores();
  EXPECT_EQ(table_bytes(table), ks_test_read_file(folder_ + "/highscor.dat"));
  Free_Hi_Score_Names();
  Load_Hi_Scores();
  expect_table(table);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(HiScoreTest, AShortOrOddTableKeepsWhatItHoldsWhole) {
  struct Case {
    const char *what;
    std::string bytes;
    std::vector<Rank> expected;
  };
  std::vector<Rank> three = defaults();
  for (int i = 0; i < 3; i++) three[i] = sample_table()[i];
  std::vector<Rank> unterminated = defaults();
  unterminated[0] = {7, "ABCD"};  // the fourth byte is not 0: the name is cut after it
  std::string long_name = table_bytes(defaults());
  long_name.replace(0, 8, std::string("\x07\0\0\0ABCD", 8));
  const Case cases[] = {
      {"an empty file", "", defaults()},
      {"three records and part of a fourth", table_bytes(sample_table()).substr(0, 8 * 3 + 5), three},
      {"a name filling its four bytes", long_name, unterminated},
      {"more than ten records", table_bytes(sample_table()) + "trailing bytes", sample_table()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ks_test_write_file(folder_ + "/highscor.dat", c.bytes);
    Load_Hi_Scores();
    expect_table(c.expected);
    Free_Hi_Score_Names();
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(HiScoreTest, ATableThatCannotBeWrittenIsReported) {
  Load_Hi_Scores();
  fs::create_directory(folder_ + "/highscor.dat");  // a folder in the file's place
  Save_Hi_Scores();
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("Error: Cant create hi_score file", ks_test_boxes()[0].text);
  EXPECT_TRUE(fs::is_directory(folder_ + "/highscor.dat"));
}

TEST_F(HiScoreTest, NameSymbolsCycleBothWays) {
  struct Case {
    unsigned char from;
    int direction;
    unsigned char to;
  };
  const Case cases[] = {
      {'Z', 1, '.'},  {'=', 1, 0xCB}, {0xCB, 1, 0x9B}, {0x9B, 1, ' '},  {' ', 1, 'A'},  {'A', 1, 'B'},
      {'A', -1, ' '}, {' ', -1, 0x9B}, {0x9B, -1, 0xCB}, {0xCB, -1, '='}, {'.', -1, 'Z'}, {'-', -1, '+'},
      // A character outside the symbols counts as the blank.
      {'q', 1, 'A'},  {0, -1, 0x9B},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.from << " " << c.direction);
    EXPECT_EQ(c.to, hi_score_next_symbol(c.from, c.direction));
  }
  // Forty-four steps up visit every symbol once and come back to the blank.
  std::string seen;
  unsigned char c = ' ';
  for (int i = 0; i < 44; i++) {
    c = hi_score_next_symbol(c, 1);
    EXPECT_EQ(std::string::npos, seen.find((char)c)) << i;
    seen += (char)c;
  }
  EXPECT_EQ(' ', c);
  EXPECT_EQ(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ.,;!@#$%&*()+-=\xCB\x9B "), seen);
}

class NameEntryTest : public HiScoreTest {
 protected:
  void SetUp() override {
    HiScoreTest::SetUp();
    Load_Hi_Scores();
    hi_score_entry = 2;
    name_entry = 1;
    name_cursor = 0;
    ui_debounce = 0;
  }
  // One pass with `key` held at `value`; the key is let go and the debounce run out after it.
  i32 press(int key, u8 value = 1) {
    MAPA_TECLADO[key] = value;
    i32 saved = name_entry_keys();
    MAPA_TECLADO[key] = 0;
    last_debounce_ = ui_debounce;
    ui_debounce = 0;
    return saved;
  }
  std::string name() { return hi_score_name[2]; }
  float last_debounce_ = 0;
};

TEST_F(NameEntryTest, UpAndDownChangeTheLetterUnderTheCursor) {
  EXPECT_EQ(0, press(KEY_UP));
  EXPECT_EQ("BAA", name());
  EXPECT_EQ(50, last_debounce_);
  EXPECT_EQ(0, press(KEY_DOWN));
  EXPECT_EQ(0, press(KEY_DOWN));
  EXPECT_EQ(" AA", name());
  EXPECT_EQ((std::vector<i32>{12, 12, 12}), game_test_sounds());
  // A held key (the key map's later values) does not repeat.
  press(KEY_UP, 2);
  EXPECT_EQ(" AA", name());
  // Nor does anything act while the debounce runs.
  ui_debounce = 10;
  MAPA_TECLADO[KEY_UP] = 1;
  EXPECT_EQ(0, name_entry_keys());
  MAPA_TECLADO[KEY_UP] = 0;
  EXPECT_EQ(" AA", name());
  EXPECT_EQ(10, ui_debounce);
  EXPECT_EQ(3u, game_test_sounds().size());
  // Other ranks keep their names.
  EXPECT_EQ("AAA", std::string(hi_score_name[1]));
  EXPECT_EQ("AAA", std::string(hi_score_name[3]));
}

TEST_F(NameEntryTest, ConfirmingEachLetterThenTheMarkerSavesTheTable) {
  press(KEY_UP);
  EXPECT_EQ(0, press(KEY_ENTER));
  EXPECT_EQ(150, last_debounce_);
  press(KEY_UP);
  press(KEY_UP);
  EXPECT_EQ(0, press(KEY_SPACE));
  press(KEY_DOWN);
  EXPECT_EQ(0, press(KEY_ENTER));
  EXPECT_EQ(3, name_cursor);
  EXPECT_EQ("BC ", name());

  // On the marker Up and Down change nothing; Left goes back to the third letter.
  game_test_sounds().clear();
  press(KEY_UP);
  press(KEY_DOWN);
  EXPECT_EQ("BC ", name());
  EXPECT_TRUE(game_test_sounds().empty());
  press(KEY_RIGHT);  // already at the end
  EXPECT_EQ(3, name_cursor);
  press(KEY_LEFT, 0x80);  // any non-zero value of the arrow moves
  EXPECT_EQ(2, name_cursor);
  EXPECT_EQ(100, last_debounce_);
  press(KEY_RIGHT, 0x80);
  EXPECT_EQ(3, name_cursor);
  EXPECT_EQ((std::vector<i32>{13, 13}), game_test_sounds());
  EXPECT_FALSE(fs::exists("highscor.dat"));

  EXPECT_EQ(1, press(KEY_ENTER));
  std::vector<Rank> table = defaults();
  table[2].name = "BC ";
  EXPECT_EQ(table_bytes(table), ks_test_read_file(folder_ + "/highscor.dat"));
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(NameEntryTest, TheCursorStaysInsideTheName) {
  press(KEY_LEFT);
  EXPECT_EQ(0, name_cursor);
  EXPECT_TRUE(game_test_sounds().empty());
  press(KEY_RIGHT);
  press(KEY_RIGHT);
  press(KEY_UP);
  EXPECT_EQ("AAB", name());
  // Confirming with Left held in the same pass leaves the finished name alone.
  name_cursor = 3;
  MAPA_TECLADO[KEY_LEFT] = 1;
  MAPA_TECLADO[KEY_ENTER] = 1;
  EXPECT_EQ(1, name_entry_keys());
  EXPECT_EQ(4, name_cursor);
  MAPA_TECLADO[KEY_LEFT] = MAPA_TECLADO[KEY_ENTER] = 0;
}

// Keys are looked at once, when the pass starts: every key then down acts in it.
TEST_F(NameEntryTest, KeysDownTogetherAllActInOnePass) {
  struct Case {
    const char *what;
    std::vector<int> keys;
    i8 cursor_before;
    const char *name;
    i8 cursor;
    std::vector<i32> sounds;
    float debounce;
  };
  const Case cases[] = {
      {"Up and Down: the letter comes back", {KEY_UP, KEY_DOWN}, 0, "AAA", 0, {12, 12}, 50},
      {"Up, then Enter moves on", {KEY_UP, KEY_ENTER}, 0, "BAA", 1, {12, 13}, 150},
      {"Enter, then Left comes back", {KEY_ENTER, KEY_LEFT}, 1, "AAA", 1, {13, 13}, 100},
      {"Left and Right", {KEY_LEFT, KEY_RIGHT}, 1, "AAA", 1, {13, 13}, 100},
      {"Space and Enter count once", {KEY_SPACE, KEY_ENTER}, 0, "AAA", 1, {13}, 150},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    snprintf(hi_score_name[2], 100, "AAA");
    name_cursor = c.cursor_before;
    game_test_sounds().clear();
    ui_debounce = 0;
    for (int k : c.keys) MAPA_TECLADO[k] = 1;
    EXPECT_EQ(0, name_entry_keys());
    for (int k : c.keys) MAPA_TECLADO[k] = 0;
    EXPECT_EQ(c.name, name());
    EXPECT_EQ(c.cursor, name_cursor);
    EXPECT_EQ(c.sounds, game_test_sounds());
    EXPECT_EQ(c.debounce, ui_debounce);
  }
  ui_debounce = 0;
}

TEST_F(NameEntryTest, TheMarksBlinkEveryTenUnits) {
  name_marker_blink = 0;
  name_marker_timer = 0;
  name_marker_tick(1);  // the timer starts at 0: the first pass turns the marks on
  EXPECT_EQ(1, name_marker_blink);
  EXPECT_EQ(10.0f, name_marker_timer);
  name_marker_tick(4);
  EXPECT_EQ(1, name_marker_blink);
  EXPECT_EQ(6.0f, name_marker_timer);
  name_marker_tick(6);
  EXPECT_EQ(0, name_marker_blink);
  EXPECT_EQ(10.0f, name_marker_timer);
  name_marker_timer = 40;  // a timer beyond its period starts again
  name_marker_tick(1);
  EXPECT_EQ(1, name_marker_blink);
  EXPECT_EQ(10.0f, name_marker_timer);
}

}  // namespace

namespace {

// The high-score page draws no translucent or mirrored text.
void capture_plain_text(const char *text, double x, double y, i32 tint, i32 brightness, u8 translucency,
                        double height, double width, u8 flip_x, u8 flip_y, double spacing) {
  EXPECT_EQ(0, translucency);
  EXPECT_EQ(0, flip_x);
  capture_text(text, x, y, tint, brightness, translucency, height, width, flip_x, flip_y, spacing);
}

class HiScoreDrawTest : public NameEntryTest {
 protected:
  void SetUp() override {
    NameEntryTest::SetUp();
    for (int i = 0; i < 34; i++) {
      char text[8];
      snprintf(text, sizeof(text), "M%d", i);
      texts_[i] = text;
    }
    texts_[33] = "END";
    for (int i = 0; i < 34; i++) game_messages[i] = texts_[i].data();
    message_count = 34;
    drawn().clear();
    flow_draw_text = capture_plain_text;
  }
  void TearDown() override {
    flow_draw_text = nullptr;
    for (int i = 0; i < 34; i++) game_messages[i] = nullptr;
    message_count = 0;
    NameEntryTest::TearDown();
  }
  // What was drawn of `text`.
  std::vector<Drawn> of(const std::string &text) {
    std::vector<Drawn> found;
    for (const Drawn &d : drawn())
      if (d.text == text) found.push_back(d);
    return found;
  }
  std::string texts_[34];
};

TEST_F(HiScoreDrawTest, TheTitleIsCentredAndSqueezed) {
  struct Case {
    const char *title;
    double x, width, spacing;
  };
  const Case cases[] = {
      {"HI SCORES", 81 - 54, 14, 12},      // 12 x 9 = 108 fits
      {"TEN LETTER", 81 - 60, 14, 12},     // 12 x 10 = 120 fits
      {"ELEVEN CHAR", 81 - 60, 13, 11},    // 12 x 11 = 132: 125 / 11 + 2
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    texts_[17] = c.title;
    game_messages[17] = texts_[17].data();
    drawn().clear();
    name_entry = 0;
    Draw_Hi_Scores();
    ASSERT_FALSE(drawn().empty());
    const Drawn &t = drawn()[0];
    EXPECT_EQ(c.title, t.text);
    EXPECT_EQ(c.x, t.x);
    EXPECT_EQ(2, t.y);
    EXPECT_EQ(0, t.tint);
    EXPECT_EQ(14, t.height);
    EXPECT_EQ(c.width, t.width);
    EXPECT_EQ(c.spacing, t.spacing);
  }
}

TEST_F(HiScoreDrawTest, TheRankBeingNamedStandsOutWithItsMarks) {
  // Rank 3 is being named; the cursor on its second letter.
  name_cursor = 1;
  name_marker_blink = 1;
  name_marker_timer = 5;
  hi_score_value[4] = 7;  // one digit
  EXPECT_EQ(0, Run_Name_Entry(2));
  std::vector<Drawn> names = of("AAA");
  ASSERT_EQ(5u, names.size());
  std::vector<Drawn> scores = of("100");
  ASSERT_EQ(4u, scores.size());
  scores.push_back(of("7").at(0));
  for (int r = 0; r < 5; r++) {
    SCOPED_TRACE(testing::Message() << "rank " << r + 1);
    std::vector<Drawn> number = of(std::to_string(r + 1));
    ASSERT_EQ(1u, number.size());
    // The rank's number, its name and its score right-aligned at 151.
    const Drawn row[3] = {number[0], names[r], scores[r]};
    const double x[3] = {10, 38, r == 4 ? 151.0 - 9 : 151.0 - 27};
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(x[i], row[i].x);
      EXPECT_EQ(23 + 19 * r, row[i].y);
      EXPECT_EQ(r == 2 ? 0 : 7, row[i].tint);
      EXPECT_EQ(15, row[i].height);
      EXPECT_EQ(11, row[i].width);
      EXPECT_EQ(9, row[i].spacing);
    }
  }
  std::vector<Drawn> end = of("END");
  ASSERT_EQ(1u, end.size());
  EXPECT_EQ(66, end[0].x);
  EXPECT_EQ(61, end[0].y);
  EXPECT_EQ(7, end[0].tint);  // the cursor is on a letter
  EXPECT_EQ(5, end[0].width);
  EXPECT_EQ(4, end[0].spacing);
  std::vector<Drawn> marks = of("-");
  ASSERT_EQ(2u, marks.size());
  for (const Drawn &m : marks) {
    EXPECT_EQ(38 + 9, m.x);
    EXPECT_EQ(0, m.tint);
  }
  EXPECT_EQ(19 * 2 + 33, marks[0].y);  // under the row
  EXPECT_EQ(19 * 2 + 13, marks[1].y);  // over it
  EXPECT_EQ(3.0f, name_marker_timer);
  EXPECT_EQ(1, name_marker_blink);

  // On the end marker: it blinks with the marks.
  name_cursor = 3;
  drawn().clear();
  name_marker_timer = 1;
  Run_Name_Entry(2);  // drawn while visible, then the blink turns them off
  ASSERT_EQ(1u, of("END").size());
  EXPECT_EQ(0, of("END")[0].tint);
  EXPECT_EQ(2u, of("-").size());
  EXPECT_EQ(0, name_marker_blink);
  drawn().clear();
  Run_Name_Entry(2);
  EXPECT_TRUE(of("END").empty());
  EXPECT_TRUE(of("-").empty());
}

}  // namespace
