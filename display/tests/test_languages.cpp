// The language list: the language file's slots, the current language, the
// choice by number and its place in the settings INI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ks_dsp.h"
#include "support_display.h"
#include "support_engine.h"

namespace {

// Most tests write a small "lang.txt", load it with ks_dsp_languages_load and look at the slots,
// the current index and the message boxes. The user's choice lives apart from it in the settings
// INI, which the load may read and ks_dsp_language_save may write. A loaded list belongs to the
// caller and has to go back through ks_dsp_languages_free, since TearDown fails a test that leaves
// memory allocated.
class Languages : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(workspace_.enter("dsp_languages")); }
  void TearDown() override { EXPECT_EQ(workspace_.leave(), 1) << "nothing left allocated"; }

  // Every line gets a newline, the last one included; a test that needs a file cut off in the
  // middle of a line has to write it directly.
  static void write(const std::string &native, const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    ks_test_write_file(native, text);
  }
  // The language file "lang.txt" in the test's folder (the current folder).
  void language_file(const std::vector<std::string> &lines) { write(folder_ + "/lang.txt", lines); }
  void settings(const std::vector<std::string> &lines) { write(ini_native_, lines); }
  std::string settings_text() { return ks_test_read_file(ini_native_); }

  // Three languages, each in its own section; `head` is the [Languages] section.
  void three_languages(const std::vector<std::string> &head) {
    // The caller's keys follow the section header at once, so they belong to [Languages]. The
    // three language sections are always in the file, and the keys in `head` alone decide which of
    // them are loaded.
    std::vector<std::string> lines = {"[Languages]"};
    lines.insert(lines.end(), head.begin(), head.end());
    // The sections are uneven on purpose: French lacks the two menu texts and Characters, and
    // German lacks Name too, so one file covers the default of each optional key.
    std::vector<std::string> rest = {
        "",
        "[English]",
        "Name=English",
        "Abbreviation=EN",
        "Fullscreen=&Fullscreen",
        "Window=&Window",
        "Number=9",
        "Characters=2",
        "",
        "[French]",
        "Name=Fran\xe7" "ais",
        "Abbreviation=FR",
        "Number=12",
        "",
        "[German]",
        "Abbreviation=DE",
        "Number=7",
    };
    lines.insert(lines.end(), rest.begin(), rest.end());
    language_file(lines);
  }

  KsTestWorkspace workspace_;
  // These references are bound to members of workspace_, so they have to be declared after it.
  // They show the paths that enter() sets later, because they refer to the strings and do not copy
  // them.
  const std::string &folder_ = workspace_.folder;
  const std::string &ini_native_ = workspace_.ini_native;
};

// Building a std::string from a null pointer is undefined, so a missing text becomes a visible
// word that can be compared and printed.
std::string text_of(const char *text) { return text ? text : "<null>"; }

TEST_F(Languages, ReadsSlotsSectionsAndTheOldCountKey) {
  three_languages({"NbLanguages=3", "Included_01=1", "Language_01=English", "Included_02=1",
                   "Language_02=French", "Included_03=1", "Language_03=German"});
  KS_LANGUAGE_LIST *list = ks_dsp_languages_load("lang.txt");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 3);
  EXPECT_EQ(list->current, 0);
  EXPECT_EQ(list->multi_languages, 0);

  // Missing texts stay null, while a missing Characters counts as 1.
  struct Expect {
    const char *name, *abbreviation, *fullscreen, *window;
    i32 number, characters;
  } expect[] = {
      {"English", "EN", "&Fullscreen", "&Window", 9, 2},
      {"Fran\xe7" "ais", "FR", nullptr, nullptr, 12, 1},
      {"German", "DE", nullptr, nullptr, 7, 1},  // no Name: the section's name
  };
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const KS_LANGUAGE *l = list->language[i];
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(text_of(l->name), text_of(expect[i].name));
    EXPECT_EQ(text_of(l->abbreviation), text_of(expect[i].abbreviation));
    EXPECT_EQ(text_of(l->fullscreen_text), text_of(expect[i].fullscreen));
    EXPECT_EQ(text_of(l->window_text), text_of(expect[i].window));
    EXPECT_EQ(l->number, expect[i].number);
    EXPECT_EQ(l->characters, expect[i].characters);
  }
  EXPECT_TRUE(ks_test_boxes().empty());
  EXPECT_EQ(ks_dsp_languages_free(list), 1);
}

TEST_F(Languages, NumLanguagesWinsOverTheOldKey) {
  // Three slots are filled in, but the count of 2 wins and the third is not loaded.
  three_languages({"NumLanguages=2", "NbLanguages=3", "Included_01=1", "Language_01=English", "Included_02=1",
                   "Language_02=French", "Included_03=1", "Language_03=German"});
  KS_LANGUAGE_LIST *list = ks_dsp_languages_load("lang.txt");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 2);
  ks_dsp_languages_free(list);
}

TEST_F(Languages, SlotsNotIncludedStayEmpty) {
  // A slot left out still keeps its place, so the index remains the slot's number less one and the
  // count stays 3.
  three_languages({"NumLanguages=3", "Included_01=1", "Language_01=English", "Included_02=0",
                   "Language_02=French", "Language_03=German"});
  KS_LANGUAGE_LIST *list = ks_dsp_languages_load("lang.txt");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 3);
  EXPECT_NE(list->language[0], nullptr);
  EXPECT_EQ(list->language[1], nullptr);  // Included_02 is 0
  EXPECT_EQ(list->language[2], nullptr);  // Included_03 is missing
  ks_dsp_languages_free(list);
}

TEST_F(Languages, MissingSectionNameShowsItsMessageAndKeepsTheList) {
  // Slot 2 is included but has no Language_02 key. The message names that key and the file, and
  // loading goes on to slot 3 instead of giving up.
  three_languages({"NumLanguages=3", "Included_01=1", "Language_01=English", "Included_02=1",
                   "Included_03=1", "Language_03=German"});
  KS_LANGUAGE_LIST *list = ks_dsp_languages_load("lang.txt");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->language[1], nullptr);
  EXPECT_NE(list->language[2], nullptr);
  ASSERT_EQ(ks_test_boxes().size(), 1u);
  EXPECT_EQ(ks_test_boxes()[0].text, "Sorry, I can't find language Language_02 in lang.txt");
  ks_dsp_languages_free(list);
}

TEST_F(Languages, CurrentLanguageFromDefault) {
  // Default counts from 1 and current from 0, so Default=2 gives index 1. A value out of range or
  // on an empty slot gives way to the first filled slot: with Default=9 and slots 2 and 3 filled,
  // that is index 1. With no slot filled the index is 0, and ks_dsp_language_current returns null
  // for it.
  struct Case {
    const char *what;
    std::vector<std::string> head;
    i32 current;
    const char *name;  // of the current language; NULL: names none
  } cases[] = {
      {"Default 2", {"Default=2", "Included_01=1", "Language_01=English", "Included_02=1", "Language_02=French"},
       1, "Fran\xe7" "ais"},
      {"no Default", {"Included_01=1", "Language_01=English", "Included_02=1", "Language_02=French"}, 0,
       "English"},
      {"Default 9 of 3", {"Default=9", "Included_02=1", "Language_02=French", "Included_03=1",
                          "Language_03=German"}, 1, "Fran\xe7" "ais"},
      {"Default -1", {"Default=-1", "Included_03=1", "Language_03=German"}, 2, "German"},
      {"Default on an empty slot", {"Default=1", "Included_03=1", "Language_03=German"}, 2, "German"},
      {"Default 0, slot 1 empty", {"Default=0", "Included_02=1", "Language_02=French"}, 1, "Fran\xe7" "ais"},
      {"no Default, slot 1 empty", {"Included_03=1", "Language_03=German"}, 2, "German"},
      {"no slot present", {"Default=2"}, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> head = {"NumLanguages=3"};
    head.insert(head.end(), c.head.begin(), c.head.end());
    three_languages(head);
    KS_LANGUAGE_LIST *list = ks_dsp_languages_load("lang.txt");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->current, c.current);
    const KS_LANGUAGE *current = ks_dsp_language_current(list);
    EXPECT_EQ(text_of(current ? current->name : nullptr), text_of(c.name));
    ks_dsp_languages_free(list);
  }
}

TEST_F(Languages, CountOfZeroOrBelowGivesAListWithoutLanguages) {
  for (const char *count : {"NumLanguages=0", "NumLanguages=-5"}) {
    SCOPED_TRACE(count);
    // The saved number matches the [English] section and MultiLanguages is 1, so only the count
    // keeps the language from being chosen. The unchanged text below then shows that a save
    // without a current language leaves the old choice in the file.
    settings({"[Application]", "Language=9"});
    language_file({"[Languages]", count, "MultiLanguages=1", "Included_01=1", "Language_01=English", "",
                   "[English]", "Number=9"});
    KS_LANGUAGE_LIST *list = ks_dsp_languages_load("lang.txt");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(ks_dsp_language_current(list), nullptr);
    EXPECT_EQ(ks_dsp_language_select(list, 9), 0);
    ks_dsp_language_save(list);  // names no language: nothing to write
    EXPECT_EQ(settings_text(), "[Application]\nLanguage=9\n");
    ks_dsp_languages_free(list);
  }
}

TEST_F(Languages, NoListWithoutNameFileOrCount) {
  EXPECT_EQ(ks_dsp_languages_load(nullptr), nullptr);
  EXPECT_EQ(ks_dsp_languages_load("missing.txt"), nullptr);
  // A count has to stand in [Languages] under one of its two keys and must not be blank. Without
  // it there is no list at all, whereas a count of 0 gives an empty one.
  struct Case {
    const char *what;
    std::vector<std::string> lines;
  } cases[] = {
      {"no count key", {"[Languages]", "Default=1", "Included_01=1", "Language_01=English"}},
      {"count in another section", {"[Other]", "NumLanguages=2"}},
      {"empty count", {"[Languages]", "NumLanguages=", "NbLanguages="}},
      {"empty file", {}},
      {"cut in the section header", {"[Langu"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    language_file(c.lines);
    EXPECT_EQ(ks_dsp_languages_load("lang.txt"), nullptr);
  }
  // The file was closed again each time: a reader can keep it open now.
  EXPECT_EQ(ks_io_ini_set_mode("lang.txt", KEEP_OPEN), 1);
  EXPECT_EQ(ks_io_ini_set_mode("lang.txt", KEEP_CLOSE), 1);
}

TEST_F(Languages, CountBeyondWhatMenuCommandsReachIsCut) {
  language_file({"[Languages]", "NumLanguages=2000000000", "Included_02=1", "Language_02=English", "",
                 "[English]", "Number=4"});
  KS_LANGUAGE_LIST *list = ks_dsp_languages_load("lang.txt");
  ASSERT_NE(list, nullptr);
  // The limit works out at 15235 slots. Slot 2 lies well inside it and so survives the cut.
  EXPECT_EQ(list->count, 65535 - 50300);  // the last slot whose command id fits 16 bits
  // The file has no Default and slot 1 is empty, so the first filled slot becomes the current one.
  EXPECT_EQ(list->current, 1);
  ASSERT_NE(ks_dsp_language_current(list), nullptr);
  EXPECT_EQ(ks_dsp_language_current(list)->number, 4);
  ks_dsp_languages_free(list);
}

TEST_F(Languages, FileCutAfterTheSlotsStillGivesItsLanguages) {
  // The language's section is cut short: what is missing takes its default.
  ks_test_write_file(folder_ + "/lang.txt", "[Languages]\nNumLanguages=2\nIncluded_01=1\nLanguage_01=English\n"
                                           "[English]\nName=Eng");
  // The last line, "Name=Eng", has no newline and still counts as a whole entry. Slot 2 is within
  // the count but has no keys, so it stays empty without a message.
  KS_LANGUAGE_LIST *list = ks_dsp_languages_load("lang.txt");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 2);
  ASSERT_NE(list->language[0], nullptr);
  EXPECT_EQ(text_of(list->language[0]->name), "Eng");
  EXPECT_EQ(list->language[0]->abbreviation, nullptr);
  EXPECT_EQ(list->language[0]->number, 0);
  EXPECT_EQ(list->language[0]->characters, 1);
  EXPECT_EQ(list->language[1], nullptr);
  ks_dsp_languages_free(list);
}

TEST_F(Languages, SettingsChooseTheLanguageOnlyWhenUsersMayChoose) {
  // The settings hold a language's Number and not its slot: 7 is German's, which stands at index
  // 2. With MultiLanguages=0 the same entry is ignored.
  struct Case {
    const char *multi;
    std::vector<std::string> settings;
    i32 current;
  } cases[] = {
      {"MultiLanguages=1", {"[Application]", "Language=7"}, 2},
      {"MultiLanguages=1", {"[Application]", "Language=99"}, 0},  // no such number: Default stays
      {"MultiLanguages=1", {"[Other]", "Language=7"}, 0},
      {"MultiLanguages=0", {"[Application]", "Language=7"}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.multi) + " " + c.settings[1]);
    // The settings have to be written before the load, which reads the saved choice while it
    // builds the list.
    settings(c.settings);
    three_languages({"NumLanguages=3", c.multi, "Included_01=1", "Language_01=English", "Included_02=1",
                     "Language_02=French", "Included_03=1", "Language_03=German"});
    KS_LANGUAGE_LIST *list = ks_dsp_languages_load("lang.txt");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->current, c.current);
    ks_dsp_languages_free(list);
  }
}

TEST_F(Languages, SelectByNumber) {
  // Slot 2 is left empty between two filled ones, so the search by number has to step over a null
  // entry to reach German.
  three_languages({"NumLanguages=3", "Included_01=1", "Language_01=English", "Included_03=1",
                   "Language_03=German"});
  KS_LANGUAGE_LIST *list = ks_dsp_languages_load("lang.txt");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ks_dsp_language_select(list, 7), 1);
  EXPECT_EQ(list->current, 2);
  // A choice that fails returns 0 and leaves the current language as it was, which the check after
  // each failed call confirms.
  EXPECT_EQ(ks_dsp_language_select(list, 12), 0);  // French is not included
  EXPECT_EQ(list->current, 2);
  EXPECT_EQ(ks_dsp_language_select(list, 0), 0);  // an empty slot's 0 is no number
  EXPECT_EQ(list->current, 2);
  EXPECT_EQ(ks_dsp_language_select(nullptr, 7), 0);
  ks_dsp_languages_free(list);
}

TEST_F(Languages, SaveWritesTheCurrentNumberWhenUsersMayChoose) {
  for (int multi : {1, 0}) {
    SCOPED_TRACE(multi);
    settings({"[Application]", "Title=Game"});
    three_languages({"NumLanguages=3", multi ? "MultiLanguages=1" : "MultiLanguages=0", "Included_01=1",
                     "Language_01=English", "Included_02=1", "Language_02=French"});
    KS_LANGUAGE_LIST *list = ks_dsp_languages_load("lang.txt");
    ASSERT_NE(list, nullptr);
    // The choice itself works with either value of MultiLanguages; only the saving depends on it.
    ASSERT_EQ(ks_dsp_language_select(list, 12), 1);
    ks_dsp_language_save(list);
    // The save adds its key to the existing section and keeps the Title entry. Without permission
    // to choose, the file stays as it was.
    EXPECT_EQ(settings_text(), multi ? "[Application]\nTitle=Game\nLanguage=12\n" : "[Application]\nTitle=Game\n");
    ks_dsp_languages_free(list);
  }
  // A null list is accepted and ignored.
  ks_dsp_language_save(nullptr);
}

TEST_F(Languages, FreeClearsTheRecordsList) {
  three_languages({"NumLanguages=1", "Included_01=1", "Language_01=English"});
  KS_LANGUAGE_LIST *list = ks_dsp_languages_load("lang.txt");
  ASSERT_NE(list, nullptr);
  KsTestGame &game = ks_test_game();
  game.params.languages = list;
  // The free reaches the game's record through this global. Without the step that clears the
  // record's pointer, params.languages would still point to freed memory.
  ks_dsp_params = &game.params;
  EXPECT_EQ(ks_dsp_languages_free(list), 1);
  EXPECT_EQ(game.params.languages, nullptr);
  // Freeing no list at all also counts as success.
  EXPECT_EQ(ks_dsp_languages_free(nullptr), 1);
  // TearDown's memory check shows every text went with the list.
}

TEST_F(Languages, CurrentNamesNothingForAnyBrokenList) {
  EXPECT_EQ(ks_dsp_language_current(nullptr), nullptr);
  // This list is built on the stack and must not be passed to ks_dsp_languages_free. Its second
  // slot is empty.
  KS_LANGUAGE english = {};
  KS_LANGUAGE *slots[2] = {&english, nullptr};
  KS_LANGUAGE_LIST list = {2, 0, 1, slots};
  EXPECT_EQ(ks_dsp_language_current(&list), &english);
  // Index 1 is the empty slot, 2 lies just past the end, -1 before the start and 1000 far outside;
  // each must give null without a read beyond the two slots.
  for (i32 current : {1, 2, -1, 1000}) {
    SCOPED_TRACE(current);
    list.current = current;
    EXPECT_EQ(ks_dsp_language_current(&list), nullptr);
  }
}

}  // namespace
