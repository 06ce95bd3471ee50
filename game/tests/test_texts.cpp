// The game's texts: message and credits files read line by line, each entry
// in a block of its own named with its text; the failures that stop a load.
#include <filesystem>
#include <string>
#include <vector>

#include "support_texts_folder.h"

namespace {

// The engine started in a temporary working folder for the files a test
// writes; the memory checked at the end.
class GameTexts : public TextsFolderTest {
 protected:
  void SetUp() override {
    start_texts_folder("game_texts");
    // A fatal assertion inside start_texts_folder only leaves that helper, so set-up has to stop
    // here itself. The baseline is taken after the start, which keeps what the engine allocates
    // for itself out of the comparison.
    if (HasFatalFailure()) return;
    used_before_ = ks_mem_used_get();
  }
  // This also runs when an assertion ended the test early, so both tables are freed here even if
  // the test already did so. The frees must come before the comparison, and the folder is stopped
  // only after it.
  void TearDown() override {
    Free_Game_Messages();
    Free_Credits();
    language_table = nullptr;
    EXPECT_EQ(used_before_, ks_mem_used_get()) << "every block released";
    stop_texts_folder();
  }
  // Returning the texts as one list lets a single comparison check the number, the order and the
  // wording of the boxes.
  std::vector<std::string> box_texts() {
    std::vector<std::string> texts;
    for (const KsTestBox &box : ks_test_boxes()) texts.push_back(box.text);
    return texts;
  }
  i32 used_before_ = 0;
};

// Entry n reads back as the stem followed by n: numbered("e", 3) gives "#e0", "#e1" and "#e2",
// which load as e0, e1 and e2.
std::vector<std::string> numbered(const char *stem, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; i++) lines.push_back(std::string("#") + std::string(stem) + std::to_string(i));
  return lines;
}

// Eight lines give four entries. A hash counts only in the first column, so the indented one is
// skipped. Only the first hash is removed, so "##two hashes" keeps one, and a lone "#" still takes
// a number with an empty text.
TEST_F(GameTexts, MessagesAreTheHashLinesInOrderEachInANamedBlock) {
  write_lines("messages.txt",
              {"; a comment", "#New Game", "", "plain text", "#End Game", "#", "  #not one", "##two hashes"});
  i32 before = ks_mem_used_get();
  Load_Game_Messages("messages.txt");
  EXPECT_TRUE(ks_test_boxes().empty());
  ASSERT_EQ(4, message_count);
  const char *expected[] = {"New Game", "End Game", "", "#two hashes"};
  for (int n = 0; n < 4; n++) {
    SCOPED_TRACE(n);
    EXPECT_STREQ(expected[n], game_message(n));
    EXPECT_STREQ(expected[n], game_messages[n]);
    if (expected[n][0]) {
      EXPECT_STREQ(expected[n], ks_mem_name_get(game_messages[n]));
    }
  }
  EXPECT_GT(ks_mem_used_get(), before);
  Free_Game_Messages();
  EXPECT_EQ(0, message_count);
  EXPECT_EQ(before, ks_mem_used_get()) << "the entries and the line buffer are released";
  // The comparison tells a null pointer from an empty string, so game_message must still return a
  // real string once the table is empty.
  EXPECT_STREQ("", game_message(0));
}

TEST_F(GameTexts, AnEntryTakesItsLengthPlusOneByte) {
  // The memory in use after a load grows by the entry's block and its name,
  // each its length plus one (the line buffer is released), so two loads
  // differ by twice the difference in length.
  i32 grown[2];
  const char *texts[2] = {"#abc", "#abcdefghijklmnopq"};
  // Each round frees its entry so that both measurements start from an empty table. What is the
  // same for both loads cancels out: the texts have 4 and 18 characters, so the growth must differ
  // by 2 * 14 = 28.
  for (int i = 0; i < 2; i++) {
    write_lines("m.txt", {texts[i]});
    i32 before = ks_mem_used_get();
    Load_Game_Messages("m.txt");
    grown[i] = ks_mem_used_get() - before;
    Free_Game_Messages();
  }
  EXPECT_EQ(2 * (i32)(strlen(texts[1]) - strlen(texts[0])), grown[1] - grown[0]);
}

TEST_F(GameTexts, AMessageOutsideTheLoadedOnesIsEmpty) {
  EXPECT_STREQ("", game_message(0));
  write_lines("m.txt", numbered("m", 3));
  Load_Game_Messages("m.txt");
  // Three entries have the numbers 0 to 2, so -1 lies just below them and 3 just above; the others
  // lie further out.
  for (int n : {-1, 3, 46, 69, 70, 1000}) {
    SCOPED_TRACE(n);
    EXPECT_STREQ("", game_message(n));
  }
  EXPECT_STREQ("m2", game_message(2));
}

TEST_F(GameTexts, AFileWithoutFinalLineEndKeepsItsLastEntry) {
  // The bytes are given directly to control the line ends: one CR LF between the entries and
  // nothing after the last, which has to be stored when the file ends.
  ks_test_write_file((std::filesystem::path(dir_) / "m.txt").string(), "#first\r\n#last");
  Load_Game_Messages("m.txt");
  ASSERT_EQ(2, message_count);
  EXPECT_STREQ("last", game_message(1));
}

// The hash and 998 letters make 999 characters, the longest line accepted; one more ends the
// program, as a later test shows. The second entry proves that reading goes on at the next line,
// with no rest of the long one taken as an entry.
TEST_F(GameTexts, ALineOfNineHundredNinetyNineCharactersIsKeptWhole) {
  std::string longest = std::string("#") + std::string(998, 'x');
  write_lines("m.txt", {longest, "#after"});
  Load_Game_Messages("m.txt");
  ASSERT_EQ(2, message_count);
  EXPECT_EQ(longest.substr(1), game_message(0));
  EXPECT_STREQ("after", game_message(1));
}

TEST_F(GameTexts, BinaryBytesBetweenLineEndsAreReadWithoutHarm) {
  // Every byte value, NUL and 0xFF among them, in lines kept below the
  // reader's limit; entries are whatever the reader makes of them.
  std::string bytes;
  // A fixed seed gives the same bytes on every run, and the unsigned arithmetic wraps by
  // definition. A line end and a hash are inserted every 400 bytes, which keeps each line far
  // below 999 characters.
  unsigned seed = 12345;
  for (int i = 0; i < 40000; i++) {
    seed = seed * 1103515245u + 12345u;
    bytes += (char)(seed >> 16);
    if (i % 400 == 0) bytes += "\r\n#";
  }
  ks_test_write_file((std::filesystem::path(dir_) / "noise.txt").string(), bytes);
  Load_Game_Messages("noise.txt");
  Load_Credits("noise.txt");
  // The noise can hold line ends and hashes of its own, so only bounds are checked, not exact
  // counts.
  EXPECT_GT(message_count, 0);
  EXPECT_LE(message_count, GAME_MESSAGE_SLOTS);
  EXPECT_GT(credit_count, 0);
  EXPECT_LE(credit_count, GAME_CREDIT_SLOTS);
  for (int n = 0; n < message_count; n++) EXPECT_LE(strlen(game_message(n)), 998u);
}

TEST_F(GameTexts, ALineLongerThanTheBufferEndsTheProgramWithTheReadersMessage) {
  write_lines("m.txt", {"#short", std::string("#") + std::string(999, 'x')});
  // The load runs in a child process, so its exit does not end the test program and the entry it
  // stored before that does not count in the memory check here.
  EXPECT_EXIT(Load_Game_Messages("m.txt"), ::testing::ExitedWithCode(1), "");
}

// Both tables hold one slot fewer than their size: the entry that fills the
// last slot stops the load with the table's message.
struct TableCase {
  const char *name;
  void (*load)(const char *);
  // A pointer, so that the test reads the count as it stands after each load and not as it was
  // when the case was built.
  i32 *count;
  char **slots;
  int capacity;
  const char *too_many;
};

class GameTextTables : public GameTexts, public ::testing::WithParamInterface<TableCase> {};

// With a capacity of 10, the first file would load e0 to e8 without a box. The second offers 15
// entries, stores e0 to e9 and stops there with a single box.
TEST_P(GameTextTables, OneEntryShortOfTheSlotsLoadsAndAFullTableStops) {
  const TableCase &t = GetParam();
  write_lines("fits.txt", numbered("e", t.capacity - 1));
  t.load("fits.txt");
  EXPECT_TRUE(ks_test_boxes().empty());
  ASSERT_EQ(t.capacity - 1, *t.count);
  EXPECT_STREQ((std::string("e") + std::to_string(t.capacity - 2)).c_str(), t.slots[t.capacity - 2]);
  // Both tables are freed because the test does not know which one its case fills; the second load
  // must start from an empty table.
  Free_Game_Messages();
  Free_Credits();

  std::vector<std::string> lines = numbered("e", t.capacity + 5);
  write_lines("full.txt", lines);
  t.load("full.txt");
  EXPECT_EQ(std::vector<std::string>{std::string("Error: ") + t.too_many}, box_texts());
  // Nothing past the entry that filled the table is read or stored.
  EXPECT_EQ(t.capacity, *t.count);
  EXPECT_STREQ((std::string("e") + std::to_string(t.capacity - 1)).c_str(), t.slots[t.capacity - 1]);
}

// Two lines without a hash stand before each entry, so the file has three times as many lines as
// entries. If they took slots, the table would fill early and the numbers would be wrong.
TEST_P(GameTextTables, LinesWithoutHashDoNotShiftTheNumbering) {
  const TableCase &t = GetParam();
  std::vector<std::string> lines;
  for (int i = 0; i < t.capacity - 1; i++) {
    lines.push_back(std::string("between ") + std::to_string(i));
    lines.push_back("");
    lines.push_back(std::string("#e") + std::to_string(i));
  }
  write_lines("spaced.txt", lines);
  t.load("spaced.txt");
  ASSERT_EQ(t.capacity - 1, *t.count);
  for (int i = 0; i < t.capacity - 1; i++) EXPECT_EQ(std::string("e") + std::to_string(i), t.slots[i]);
}

// The function at the end names the runs after the case's name instead of its index. Such names
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tables, GameTextTables,
    ::testing::Values(TableCase{"Messages", Load_Game_Messages, &message_count, game_messages,
                                GAME_MESSAGE_SLOTS, "Too many game messages !!"},
                      TableCase{"Credits", Load_Credits, &credit_count, game_credits, GAME_CREDIT_SLOTS,
                                "Too many credits messages !!"}),
    [](const ::testing::TestParamInfo<TableCase> &info) { return std::string(info.param.name); });

// The box names a fixed file for each table, not the path that was asked for, and a null path is
// reported like a file that cannot be opened.
TEST_F(GameTexts, AMissingFileIsReportedAndLoadsNothing) {
  Load_Game_Messages("no such messages.txt");
  Load_Credits("no\\such\\credits.txt");
  Load_Game_Messages(nullptr);
  EXPECT_EQ(
      (std::vector<std::string>{"Error: Cant open messages.txt file", "Error: Cant open credits.txt file",
                                "Error: Cant open messages.txt file"}),
      box_texts());
  EXPECT_EQ(0, message_count);
  EXPECT_EQ(0, credit_count);
  EXPECT_STREQ("", game_credits[0]);
}

// Credits are read straight from the array, with no call that checks the index as game_message
// does. So each unused slot must itself point to an empty string, before a load, beyond the
// entries and after the free.
TEST_F(GameTexts, EveryCreditSlotIsEmptyBeyondTheLinesAndAgainAfterTheFree) {
  for (int i = 0; i < GAME_CREDIT_SLOTS; i++) ASSERT_STREQ("", game_credits[i]) << "before any load " << i;
  write_lines("credits.txt", {"#Made by", "", "#the team"});
  Load_Credits("credits.txt");
  ASSERT_EQ(2, credit_count);
  EXPECT_STREQ("Made by", game_credits[0]);
  EXPECT_STREQ("the team", game_credits[1]);
  EXPECT_STREQ("Made by", ks_mem_name_get(game_credits[0]));
  for (int i = 2; i < GAME_CREDIT_SLOTS; i++) ASSERT_STREQ("", game_credits[i]) << i;
  Free_Credits();
  EXPECT_EQ(0, credit_count);
  for (int i = 0; i < GAME_CREDIT_SLOTS; i++) ASSERT_STREQ("", game_credits[i]) << i;
}

TEST_F(GameTexts, AFailedLoadLeavesWhatItStoredForTheFree) {
  // The 80 lines must be at least GAME_MESSAGE_SLOTS for the load to stop on a full table; a
  // larger table needs more lines here.
  write_lines("m.txt", numbered("e", 80));
  Load_Game_Messages("m.txt");
  ASSERT_EQ(GAME_MESSAGE_SLOTS, message_count);
  // TearDown frees and checks that nothing was lost on the way.
}

// ---- The current language's files ----------------------------------------------

// A language list of one language, as the display module holds it.
struct OneLanguage {
  // The list and the language hold pointers into this same object, so a copy would still point at
  // the first one. The arrays fit their texts exactly, with the ending NUL.
  char name[8] = "English";
  char abbreviation[3] = "en";
  KS_LANGUAGE language = {};
  KS_LANGUAGE *slots[1] = {&language};
  KS_LANGUAGE_LIST list = {1, 0, 1, slots};
  OneLanguage() {
    language.name = name;
    language.abbreviation = abbreviation;
    language.number = 1;
  }
};

class GameLanguageTexts : public GameTexts {
 protected:
  void SetUp() override {
    // The base must go first: it creates the folder the files are written to and takes the memory
    // baseline before any text is loaded.
    GameTexts::SetUp();
    language_table = &english_.list;
    write_lines("data/old_messages.txt", {"#old message"});
    write_lines("data/old_credits.txt", {"#old credit"});
    write_lines("data/messages_en.txt", {"#new message 0", "#new message 1"});
    write_lines("data/credits_en.txt", {"#new credit"});
    old_texts();
  }
  // The texts of the language before.
  void old_texts() {
    // Freeing first leaves exactly one old message and one old credit, whatever the case before
    // loaded. The files are written with forward slashes but loaded with backslashes, so the loads
    // must accept both as separators.
    Free_Game_Messages();
    Free_Credits();
    snprintf(help_file_name, sizeof(help_file_name), "%s", "old help");
    Load_Game_Messages("data\\old_messages.txt");
    Load_Credits("data\\old_credits.txt");
    ASSERT_STREQ("old message", game_message(0));
  }
  OneLanguage english_;
};

// Keys end in the current language's abbreviation, here "en", and each acts on its own. The French
// keys name files that exist, so only their ending keeps them from being loaded. No help file is
// written, since just its name is compared.
TEST_F(GameLanguageTexts, EachKeyFoundReplacesItsTextsAndAMissingOneKeepsThem) {
  struct Case {
    const char *what;
    std::vector<std::string> lines;
    const char *message, *credit, *help;
  } cases[] = {
      {"every key",
       {"[Messages]", "Messages_en=data\\messages_en.txt", "Credits_en=data\\credits_en.txt", "[Help]",
        "Help_en=data\\help_en.txt"},
       "new message 0",
       "new credit",
       "data\\help_en.txt"},
      {"messages only",
       {"[Messages]", "Messages_en=data\\messages_en.txt"},
       "new message 0",
       "old credit",
       "old help"},
      {"credits and help",
       {"[Messages]", "Credits_en=data\\credits_en.txt", "[Help]", "Help_en=h.txt"},
       "old message",
       "new credit",
       "h.txt"},
      {"another language's keys",
       {"[Messages]", "Messages_fr=data\\messages_en.txt", "Credits_fr=data\\credits_en.txt", "[Help]",
        "Help_fr=x"},
       "old message",
       "old credit",
       "old help"},
      {"no sections", {"; nothing"}, "old message", "old credit", "old help"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    old_texts();
    write_lines("data/texts.txt", c.lines);
    load_language_texts();
    EXPECT_STREQ(c.message, game_message(0));
    EXPECT_STREQ(c.credit, game_credits[0]);
    EXPECT_STREQ(c.help, help_file_name);
    EXPECT_EQ(0u, help_page.state) << "a closed help page stays closed";
  }
}

TEST_F(GameLanguageTexts, AnOpenHelpPageKeepsItsText) {
  write_lines("data/texts.txt", {"[Help]", "Help_en=data\\help_en.txt"});
  char line[] = "the page as it was";
  char *lines[1] = {line};
  // The page is set up by hand with a line on the stack. The unchanged pointer and count show that
  // the load neither replaced nor released the text.
  help_page.state = 3;
  help_page.lines = lines;
  help_page.line_count = 1;
  load_language_texts();
  EXPECT_STREQ("data\\help_en.txt", help_file_name);
  EXPECT_EQ(3u, help_page.state);
  EXPECT_EQ(lines, help_page.lines);
  EXPECT_EQ(1, help_page.line_count);
  // The page is global and points to local arrays, so it must be cleared before they go out of
  // scope.
  help_page = Text_Screen{};
}

// The failed message load does not stop the help key from being read, and of the 100 letters the
// first 63 are kept.
TEST_F(GameLanguageTexts, AWithoutFileIsAMissingFileAndALongHelpNameIsCut) {
  std::string long_name(100, 'h');
  write_lines("data/texts.txt",
              {"[Messages]", "Messages_en=data\\none.txt", "[Help]", "Help_en=" + long_name});
  load_language_texts();
  EXPECT_EQ(std::vector<std::string>{"Error: Cant open messages.txt file"}, box_texts());
  EXPECT_EQ(0, message_count) << "the old messages were freed before the failed load";
  EXPECT_EQ(long_name.substr(0, 63), help_file_name);
}

TEST_F(GameLanguageTexts, WithoutACurrentLanguageNothingChanges) {
  write_lines("data/texts.txt",
              {"[Messages]", "Messages_en=data\\messages_en.txt", "Messages_=data\\messages_en.txt"});
  // The language is taken away one level at a time: its abbreviation, then its slot, then the
  // whole list, so each call meets a different null. The key "Messages_" would catch a name built
  // with no abbreviation. Nothing is restored between calls, so one check at the end covers all
  // three.
  english_.language.abbreviation = nullptr;
  load_language_texts();
  english_.slots[0] = nullptr;
  load_language_texts();
  language_table = nullptr;
  load_language_texts();
  EXPECT_STREQ("old message", game_message(0));
  EXPECT_TRUE(ks_test_boxes().empty());
}

// ---- Preferences ------------------------------------------------------------------

TEST_F(GameTexts, PreferencesReadTheSettingsAndMissingKeysReadAsOne) {
  struct Case {
    const char *what;
    const char *ini;  // nullptr: no settings file
    i32 stars, planets;
  } cases[] = {
      {"no file", nullptr, 1, 1},
      {"no section", "[Application]\r\nLanguage=3\r\n", 1, 1},
      {"stars off", "[Preferences]\r\nStars=0\r\n", 0, 1},
      {"planets off", "[Preferences]\r\nPlanets=0\r\n", 1, 0},
      {"both off", "[Preferences]\r\nStars=0\r\nPlanets=0\r\n", 0, 0},
      {"both on", "[Preferences]\r\nPlanets=1\r\nStars=1\r\n", 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The settings file of the case before would otherwise still be read in the case without one.
    std::filesystem::remove(dir_ + "/game.ini");
    if (c.ini) ks_test_write_file(dir_ + "/game.ini", c.ini);
    // No case expects 7, so a setting the load failed to write would show. No case has a key for
    // debris, which therefore reads as 1.
    show_stars = show_planets = show_debris = 7;
    Load_Preferences();
    EXPECT_EQ(c.stars, show_stars);
    EXPECT_EQ(c.planets, show_planets);
    EXPECT_EQ(1, show_debris);
  }
}

TEST_F(GameTexts, PreferencesWrittenAreReadBackAndDefaultsAreWrittenAsOne) {
  // Without a file the load sets both values to 1, and the save must then write them out as keys
  // of their own.
  std::filesystem::remove(dir_ + "/game.ini");
  Load_Preferences();
  Save_Preferences();
  i32 value = -1;
  EXPECT_GT(ks_io_ini_get_int("Preferences", "Stars", &value, "game.ini"), 0);
  EXPECT_EQ(1, value);
  EXPECT_GT(ks_io_ini_get_int("Preferences", "Planets", &value, "game.ini"), 0);
  EXPECT_EQ(1, value);
  for (i32 stars : {0, 1})
    for (i32 planets : {0, 1}) {
      show_stars = stars;
      show_planets = planets;
      Save_Preferences();
      // The 5 lies outside the saved values, so what is compared afterwards can only have come
      // from the file.
      show_stars = show_planets = 5;
      Load_Preferences();
      EXPECT_EQ(stars, show_stars);
      EXPECT_EQ(planets, show_planets);
    }
  // Other sections of the settings survive.
  ks_io_ini_set_int("Application", "Language", 4, "game.ini");
  Save_Preferences();
  EXPECT_GT(ks_io_ini_get_int("Application", "Language", &value, "game.ini"), 0);
  EXPECT_EQ(4, value);
}

}  // namespace
