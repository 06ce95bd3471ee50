// The main window's menu: the resource per language, the run-time Language,
// Change Resolution and mode submenus, the Display popup's marks and labels,
// and what a reload does to the menus and handles that came before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks_dsp.h"
#include "ks_dsp_internal.h"
#include "support_display.h"
#include "support_engine.h"
#include "win_menu.h"
#include "win_message.h"
#include "win_resource.h"
#include "win_window.h"

namespace {

// The two arrays run in parallel: SetUp adds a menu for kLangids[i] whose first entry reads
// kGameTexts[i]. The text of the first bar entry therefore tells a test which language's menu was
// loaded, so the texts must stay distinct and in the same order as the ids.
const LANGID kLangids[6] = {0x0409, 0x040C, 0x040A, 0x0407, 0x0410, 0x0816};
const char *const kGameTexts[6] = {"&Game", "&Jeu", "&Juego", "&Spiel", "&Gioco", "&Jogo"};

// One menu entry flattened to plain values, so that a whole popup can be compared with a literal
// list in a single EXPECT_EQ.
struct Item {
  UINT id;  // (UINT)-1 for a popup, 0 for a separator
  std::string text;
  bool checked;
  bool grayed;
  bool operator==(const Item &o) const {
    return id == o.id && text == o.text && checked == o.checked && grayed == o.grayed;
  }
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print entries when a
// comparison fails; it has to stay in the namespace of Item.
void PrintTo(const Item &item, std::ostream *os) {
  *os << "{" << item.id << ", \"" << item.text << "\"" << (item.checked ? ", checked" : "")
      << (item.grayed ? ", grayed" : "") << "}";
}

// Reads a popup by position, so separators and nested popups are listed too. For an invalid handle
// GetMenuItemCount gives -1, the loop does not run and the result is empty, which is why some
// tests check the size before they index.
std::vector<Item> items_of(HMENU menu) {
  std::vector<Item> out;
  for (int i = 0; i < GetMenuItemCount(menu); i++) {
    char text[128] = "";
    GetMenuStringA(menu, (UINT)i, text, sizeof(text), MF_BYPOSITION);
    // For a nested popup the high byte of the state holds its item count, so the marks are tested
    // bit by bit and the value is not compared as a whole.
    UINT state = GetMenuState(menu, (UINT)i, MF_BYPOSITION);
    out.push_back({GetMenuItemID(menu, i), text, (state & MF_CHECKED) != 0, (state & MF_GRAYED) != 0});
  }
  return out;
}

// The flags decide whether item is a position (MF_BYPOSITION) or a command id (MF_BYCOMMAND). The
// buffer starts empty, so an entry that is not found reads as "".
std::string text_of(HMENU menu, UINT item, UINT flags) {
  char text[128] = "";
  GetMenuStringA(menu, item, text, sizeof(text), flags);
  return text;
}

// Counts the calls of the game's language callback. SetUp zeroes it, so a test can compare it with
// the number of loads it made since the video options were set.
int changed_calls = 0;
void language_changed() { changed_calls++; }

// Gives each test a fresh engine, a real window without a menu, six menu resources, a language
// list and a mode list. Tests then change the ks_dsp_ globals or the lists and call load(), which
// builds the menus from that state.
class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    ks_test_display_reset();
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    changed_calls = 0;
    KsTestGame &g = ks_test_game();
    ks_dsp_params = &g.params;
    ks_dsp_resolutions = g.params.resolutions;
    g.params.languages = &list_;
    ks_dsp_language_changed = language_changed;

    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = g.params.class_name;
    RegisterClassA(&wc);
    ks_dsp_hwnd = CreateWindowExA(0, g.params.class_name, g.params.title, WS_OVERLAPPED | WS_CAPTION, 0, 0, 800,
                                  600, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(ks_dsp_hwnd, nullptr);

    for (int i = 0; i < 6; i++) add_menu(kLangids[i], kGameTexts[i]);

    // Three slots, the second not included; the third is current.
    english_ = {(char *)"English", (char *)"EN", (char *)"Plein &\xe9" "cran", (char *)"&Fen\xeatre", 9, 1};
    // Both label texts are null here, unlike the English record, whose two texts are the labels
    // for going to full screen and back to a window.
    german_ = {(char *)"German", (char *)"DE", nullptr, nullptr, 7, 1};
    // The null slot still takes up an index, so German stays at index 2. list_ points into the
    // storage of slots_: a test may overwrite an element, but after a resize it must set the
    // pointer again.
    slots_ = {&english_, nullptr, &german_};
    list_ = {3, 2, 1, slots_.data()};

    // Index 2 makes 800 x 600 x 16 the current mode. 800 x 600 is there at both 16 and 32 bits,
    // 320 x 200 at 32 only and 640 x 480 at 16 only, so the depth used for a lookup shows in which
    // entries are greyed.
    modes({{320, 200, 32}, {640, 480, 16}, {800, 600, 16}, {800, 600, 32}, {1152, 864, 16}}, 2);
  }

  void TearDown() override {
    ks_test_display_reset();
    EXPECT_EQ(ks_test_engine_stop(), 1);
  }

  // A failed ASSERT in a helper returns from the helper only; the calling test is marked as failed
  // but runs on.
  static void add_menu(LANGID language, const char *game_text, bool mode_popup = false) {
    ASSERT_TRUE(ks_test_menu_add(language, game_text, mode_popup));
  }

  struct Mode {
    u32 width, height;
    i16 bpp;
    u32 type = 0;
  };
  // Fills mode_list_ and hands its storage to the display globals without a copy. Code that
  // changes the vector afterwards has to set the pointer and the count again, as the 120-mode case
  // does.
  void modes(std::initializer_list<Mode> list, i16 current) {
    mode_list_.clear();
    for (const Mode &m : list) {
      KS_VIDEO_MODE v = {};
      v.width = m.width;
      v.height = m.height;
      v.bpp = m.bpp;
      v.refresh = 60;
      v.type = m.type;
      mode_list_.push_back(v);
    }
    ks_dsp_mode_list = mode_list_.data();
    ks_dsp_mode_count = (i16)mode_list_.size();
    ks_dsp_mode_capacity = (i32)mode_list_.size();
    ks_dsp_mode_current = current;
  }

  // The saved menu comes first because in full-screen 3D the window has none attached; without a
  // saved menu the window's own is read. The helpers below fetch popups anew through this one, so
  // they follow a reload.
  HMENU bar() { return ks_dsp_menu ? ks_dsp_menu : GetMenu(ks_dsp_hwnd); }
  HMENU game_popup() { return GetSubMenu(bar(), 0); }
  HMENU display_popup() { return GetSubMenu(bar(), 1); }
  // Position 7 in the Display popup, like position 0 in the Game popup for the languages, is fixed
  // by the menu template. Moving an entry there shifts what these helpers return.
  HMENU resolution_popup() { return GetSubMenu(display_popup(), 7); }
  HMENU language_popup() { return GetSubMenu(game_popup(), 0); }
  void load() { ks_dsp_menu_load(&ks_test_game().params); }

  KS_LANGUAGE english_ = {}, german_ = {};
  std::vector<KS_LANGUAGE *> slots_;
  KS_LANGUAGE_LIST list_ = {};
  std::vector<KS_VIDEO_MODE> mode_list_;
};

TEST_F(Menus, LoadBuildsTheLanguageAndResolutionSubmenus) {
  load();
  EXPECT_TRUE(ks_test_boxes().empty());
  ASSERT_NE(GetMenu(ks_dsp_hwnd), nullptr);
  // The third slot is current: index 2, the Spanish menu.
  EXPECT_EQ(text_of(bar(), 0, MF_BYPOSITION), "&Juego");
  // Slot 2 is empty: ids 50300 + 0 and 50300 + 2; the placeholder is gone.
  EXPECT_EQ(items_of(language_popup()),
            (std::vector<Item>{{50300, "English", false, false}, {50302, "German", true, false}}));
  // 320 x 200 is below 640 x 480 in a window; 1024 x 768 has no mode.
  EXPECT_EQ(items_of(resolution_popup()), (std::vector<Item>{{50100, "320x200", false, true},
                                                             {50101, "640x480", false, false},
                                                             {50102, "800x600", true, false},
                                                             {50103, "1024x768", false, true}}));
  // These are indexes into the game's resolution list and not menu ids: 1 is 640 x 480 and 2 is
  // 800 x 600.
  EXPECT_EQ(ks_dsp_lowres_entry, 1);
  EXPECT_EQ(ks_dsp_highres_entry, 2);
  EXPECT_EQ(ks_dsp_resolution_items, 4);
  // Counts the entries that were added, so the empty slot is left out: three slots give two items.
  EXPECT_EQ(ks_dsp_language_items, 2);
  EXPECT_EQ(ks_dsp_language_popup, language_popup());
  EXPECT_EQ(ks_dsp_resolution_popup, resolution_popup());
  // Without video options nothing is greyed at the top and no texts are loaded.
  EXPECT_FALSE(GetMenuState(bar(), 1, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_EQ(changed_calls, 0);
}

// A current size that the game's list lacks is shown as an extra checked entry after a separator,
// so four listed sizes become six items.
TEST_F(Menus, CurrentSizeOutsideTheListGetsADefaultEntry) {
  ks_dsp_mode_current = 4;  // 1152 x 864
  load();
  std::vector<Item> items = items_of(resolution_popup());
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[4], (Item{0, "", false, false}));
  EXPECT_EQ(items[5], (Item{50006, "1152x864 (Default)", true, false}));
  for (int i = 0; i < 4; i++) EXPECT_FALSE(items[i].checked) << i;

  // An empty resolution list leaves the default entry alone.
  ks_test_game().resolutions[0].width = 0;
  // A width of 0 in the first record ends the list at once, so no numbered entries are built and
  // the separator comes first.
  load();
  EXPECT_EQ(items_of(resolution_popup()),
            (std::vector<Item>{{0, "", false, false}, {50006, "1152x864 (Default)", true, false}}));
}

// An entry is usable when a mode of its size exists at the lookup depth and, in a window, the size
// is at least 640 x 480. At 32 bits 640 x 480 is greyed, since it exists at 16 only. With reduced
// colours the lookup uses 16 bits under 3D even though the virtual depth is 32; without 3D it
// follows the virtual depth.
TEST_F(Menus, ResolutionEntriesGreyedByLookupDepthAndSize) {
  struct Case {
    const char *what;
    i32 fullscreen, reduced, on_3d, virtual_bpp;
    bool grayed[4];  // 320x200, 640x480, 800x600, 1024x768
  } cases[] = {
      // The current mode is 800 x 600 x 32: lookups at 32 bits.
      {"windowed", 0, 0, 0, 16, {true, true, false, true}},
      {"full screen", 1, 0, 0, 16, {false, true, false, true}},
      {"reduced colours, 3D", 0, 1, 1, 32, {true, false, false, true}},
      {"reduced colours, virtual 32", 0, 1, 0, 32, {true, true, false, true}},
      {"reduced colours, virtual 16", 0, 1, 0, 16, {true, false, false, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both routes must give the same marks: building the menu in the final state, and building it
    // in the plain state and then updating it.
    for (int update = 0; update < 2; update++) {
      SCOPED_TRACE(update ? "updated" : "built");
      // Puts back the plain state, since the case before may have left full screen, reduced
      // colours or 3D switched on.
      ks_dsp_mode_current = 3;
      ks_dsp_fullscreen = ks_dsp_256_colors = ks_dsp_3d_on = 0;
      ks_dsp_virtual_bpp = 16;
      auto set = [&] {
        ks_dsp_fullscreen = c.fullscreen;
        ks_dsp_256_colors = c.reduced;
        ks_dsp_3d_on = c.on_3d;
        ks_dsp_virtual_bpp = c.virtual_bpp;
      };
      // Updated: built in the plain windowed state first, then changed.
      if (!update) set();
      load();
      if (update) {
        set();
        ks_dsp_display_menu_update();
      }
      std::vector<Item> items = items_of(resolution_popup());
      ASSERT_EQ(items.size(), 4u);
      for (int i = 0; i < 4; i++) {
        EXPECT_EQ(items[i].grayed, c.grayed[i]) << items[i].text;
        EXPECT_EQ(items[i].checked, i == 2) << items[i].text;
      }
      // A load with 3D on also saves the menu here, and bar() prefers the saved one. Clearing it
      // makes a later pass without 3D read the window's current menu.
      ks_dsp_menu = nullptr;
    }
  }
}

TEST_F(Menus, UpdateMovesTheCheckToTheCurrentSize) {
  load();
  // Only the index changes, with no reload, so the update has to take the check off 800 x 600 as
  // well as set it on 640 x 480.
  ks_dsp_mode_current = 1;  // 640 x 480
  ks_dsp_display_menu_update();
  std::vector<Item> items = items_of(resolution_popup());
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[1].checked);
  EXPECT_FALSE(items[2].checked);
}

TEST_F(Menus, FullScreenItemLabelAndReducedColourCheck) {
  KS_LANGUAGE bare = {(char *)"Bare", nullptr, nullptr, nullptr, 3, 1};
  // The label names the state the item switches to: the third field of the language while
  // windowed, the fourth in full screen, with a tab and F4 added. Without a text or a language it
  // falls back to "&Fullscreen" in either state. The literal is split after \xe9 because a hex
  // escape would take in the c that follows.
  struct Case {
    const char *what;
    KS_LANGUAGE *language;  // in slot 1, current
    i32 fullscreen, reduced;
    const char *label;
  } cases[] = {
      {"windowed", &english_, 0, 0, "Plein &\xe9" "cran\tF4"},
      {"full screen", &english_, 1, 1, "&Fen\xeatre\tF4"},
      {"no texts", &bare, 1, 0, "&Fullscreen\tF4"},
      {"no language", nullptr, 0, 1, "&Fullscreen\tF4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // This may store a null pointer in the current slot, so the load has to cope with a current
    // language that is missing.
    slots_[0] = c.language;
    list_.current = 0;
    ks_dsp_fullscreen = c.fullscreen;
    ks_dsp_256_colors = c.reduced;
    load();
    EXPECT_EQ(text_of(bar(), 50003, MF_BYCOMMAND), c.label);
    EXPECT_EQ((GetMenuState(bar(), 50004, MF_BYCOMMAND) & MF_CHECKED) != 0, c.reduced != 0);
  }
  // The relabel keeps the item's marks and follows a later switch.
  slots_[0] = &english_;
  ks_dsp_fullscreen = 0;
  load();
  // Greyed by hand so that the update below has a mark to lose if it replaced the item instead of
  // changing its text.
  EnableMenuItem(bar(), 50003, MF_BYCOMMAND | MF_GRAYED);
  ks_dsp_fullscreen = 1;
  ks_dsp_256_colors = 0;
  ks_dsp_display_menu_update();
  EXPECT_EQ(text_of(bar(), 50003, MF_BYCOMMAND), "&Fen\xeatre\tF4");
  EXPECT_TRUE(GetMenuState(bar(), 50003, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_FALSE(GetMenuState(bar(), 50004, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_EQ(GetMenuItemID(display_popup(), 3), 50003u);  // still in its place
}

// The 3D, windowed-only and full-screen-only flags each grey the whole Display entry on the bar;
// the design size flag does not. An empty resolution list makes no difference, and the Game entry
// stays enabled in every case.
TEST_F(Menus, DisplayPopupGreyedByTheVideoOptions) {
  struct Case {
    u32 flags;
    bool grayed;
  } cases[] = {{0, false}, {KS_DSP_DESIGN_SIZE, false}, {KS_DSP_USE_3D, true}, {KS_DSP_WINDOWED_ONLY, true},
               {KS_DSP_FULLSCREEN_ONLY, true}, {KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, true}};
  KsTestGame &g = ks_test_game();
  for (bool empty_list : {false, true}) {
    g.resolutions[0].width = empty_list ? 0 : 320;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.flags) + (empty_list ? " empty list" : ""));
      g.options.flags = c.flags;
      ks_dsp_video_options = &g.options;
      load();
      EXPECT_EQ((GetMenuState(bar(), 1, MF_BYPOSITION) & MF_GRAYED) != 0, c.grayed);
      EXPECT_EQ((GetMenuState(bar(), 0, MF_BYPOSITION) & MF_GRAYED) != 0, false);
    }
  }
}

// Without a list, with multi_languages at 0 or with fewer than two slots there is nothing to
// choose. The language popup is then removed and not merely greyed, so "Back to Game" moves up to
// the first position.
TEST_F(Menus, LanguageItemGoesWhenUsersCannotChoose) {
  struct Case {
    const char *what;
    bool list;
    i32 multi, count;
  } cases[] = {{"no list", false, 1, 3}, {"MultiLanguages 0", true, 0, 3}, {"one slot", true, 1, 1},
               {"no slot", true, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    list_.multi_languages = c.multi;
    list_.count = c.count;
    // The index 2 from SetUp would lie beyond a list of one slot.
    list_.current = 0;
    ks_test_game().params.languages = c.list ? &list_ : nullptr;
    load();
    EXPECT_EQ(items_of(game_popup()), (std::vector<Item>{{40004, "&Back to Game", false, false},
                                                         {0, "", false, false},
                                                         {40005, "E&xit\tAlt+F4", false, false}}));
  }
}

// The slot index picks the menu, not the number stored in the language record: records numbered
// 100 to 107 here give the same menus as slots 0 to 7 would with other numbers. An index without a
// row falls back to English without a message box.
TEST_F(Menus, MenuOfTheCurrentLanguage) {
  std::vector<KS_LANGUAGE> languages(8);
  std::vector<KS_LANGUAGE *> slots(8);
  for (int i = 0; i < 8; i++) {
    languages[i] = {(char *)"L", nullptr, nullptr, nullptr, 100 + i, 1};
    slots[i] = &languages[i];
  }
  // The list now points at vectors local to this test, so nothing may load a menu from it after
  // the test body ends.
  list_ = {8, 0, 1, slots.data()};
  struct Case {
    i32 current;
    const char *game;
  } cases[] = {{0, "&Game"}, {1, "&Jeu"}, {3, "&Spiel"}, {5, "&Jogo"}, {7, "&Game"}};  // 7: no row, English
  for (const Case &c : cases) {
    SCOPED_TRACE(c.current);
    list_.current = c.current;
    load();
    EXPECT_TRUE(ks_test_boxes().empty());
    EXPECT_EQ(text_of(bar(), 0, MF_BYPOSITION), c.game);
    // The check follows the current language.
    std::vector<Item> items = items_of(language_popup());
    ASSERT_EQ(items.size(), 8u);
    for (int i = 0; i < 8; i++) EXPECT_EQ(items[i].checked, i == c.current) << i;
  }
}

// Index 6 has no menu among the six that SetUp adds and does not fall back to English as index 7
// does. The load reports this and must leave the attached menu, its submenus and the number of
// live menus as they were.
TEST_F(Menus, SeventhLanguageHasNoMenu) {
  std::vector<KS_LANGUAGE> languages(7);
  std::vector<KS_LANGUAGE *> slots(7);
  for (int i = 0; i < 7; i++) {
    languages[i] = {(char *)"L", nullptr, nullptr, nullptr, 100 + i, 1};
    slots[i] = &languages[i];
  }
  list_ = {7, 0, 1, slots.data()};
  KsTestGame &g = ks_test_game();
  // The language callback runs only when video options are set, so they are needed for the counts
  // below.
  ks_dsp_video_options = &g.options;
  load();
  ASSERT_EQ(changed_calls, 1);
  HMENU before = GetMenu(ks_dsp_hwnd);
  std::vector<Item> languages_before = items_of(language_popup());
  std::vector<Item> resolutions_before = items_of(resolution_popup());
  int live = plat_menu_live_count();

  list_.current = 6;
  load();
  ASSERT_EQ(ks_test_boxes().size(), 1u);
  EXPECT_EQ(ks_test_boxes()[0].text, "Menu not found in the resource");
  // The game still loads its texts; the previous menu stays as it was.
  EXPECT_EQ(changed_calls, 2);
  EXPECT_EQ(GetMenu(ks_dsp_hwnd), before);
  EXPECT_EQ(items_of(language_popup()), languages_before);
  EXPECT_EQ(items_of(resolution_popup()), resolutions_before);
  EXPECT_EQ(plat_menu_live_count(), live);
}

TEST_F(Menus, NoMenuAtAllStillCallsTheGame) {
  plat_resource_reset();
  list_.current = 0;
  KsTestGame &g = ks_test_game();
  ks_dsp_video_options = &g.options;
  load();
  ASSERT_EQ(ks_test_boxes().size(), 1u);
  EXPECT_EQ(ks_test_boxes()[0].text, "Menu not found in the resource");
  EXPECT_EQ(changed_calls, 1);
  EXPECT_EQ(GetMenu(ks_dsp_hwnd), nullptr);

  // A template that does not read leaves the window's menu in place.
  add_menu(0x0409, "&Game");
  load();
  HMENU good = GetMenu(ks_dsp_hwnd);
  ASSERT_NE(good, nullptr);
  const BYTE junk[] = {1, 0, 0, 0, 0x10, 0};  // version 1
  // Added under the language of the good menu so that the next load meets this template in its
  // place. The six bytes end before a complete menu item.
  ASSERT_TRUE(plat_resource_add(RT_MENU, "\"TESTMENU\"", 0x0409, junk, sizeof(junk)));
  ks_test_boxes_clear();
  load();
  EXPECT_EQ(ks_test_boxes().size(), 1u);
  EXPECT_EQ(GetMenu(ks_dsp_hwnd), good);
  EXPECT_TRUE(IsMenu(good));
  // One call for each load: without a menu, with a good one and with an unreadable one.
  EXPECT_EQ(changed_calls, 3);
}

TEST_F(Menus, NoWindowNoMenu) {
  int live = plat_menu_live_count();
  ks_dsp_hwnd = nullptr;
  load();
  // The menu resource is there, but with no window to attach it to the load reports a failure.
  EXPECT_EQ(ks_test_boxes().size(), 1u);
  EXPECT_EQ(plat_menu_live_count(), live);  // the loaded menu did not leak
}

// Other modules may keep a popup handle across a language change. Destroying the old bar also
// destroys its popups, so calls through a kept handle must fail and must not reach the new menu.
TEST_F(Menus, ReloadLeavesStaleHandlesHarmless) {
  load();
  HMENU old_bar = GetMenu(ks_dsp_hwnd);
  HMENU old_sound = GetSubMenu(old_bar, 2);  // as the sound module keeps it
  ASSERT_NE(old_sound, nullptr);
  int live = plat_menu_live_count();

  list_.current = 0;
  load();
  HMENU new_bar = GetMenu(ks_dsp_hwnd);
  // If the handle value were used again, a stale handle would silently act on the new menu.
  EXPECT_NE(new_bar, old_bar);
  EXPECT_FALSE(IsMenu(old_bar));
  EXPECT_FALSE(IsMenu(old_sound));
  // The old and the new menu have the same number of popups, so an equal count means that the old
  // one was freed completely.
  EXPECT_EQ(plat_menu_live_count(), live);
  EXPECT_EQ(CheckMenuItem(old_sound, 51001, MF_BYCOMMAND | MF_CHECKED), (DWORD)-1);
  EXPECT_EQ(EnableMenuItem(old_sound, 51002, MF_BYCOMMAND | MF_GRAYED), (BOOL)-1);
  EXPECT_EQ(GetMenuItemCount(old_sound), -1);
  EXPECT_FALSE(AppendMenuA(old_sound, MF_STRING, 51009, "x"));
  // The new Sound popup is whole and untouched; the submenus were built once.
  HMENU sound = GetSubMenu(new_bar, 2);
  ASSERT_EQ(GetMenuItemCount(sound), 5);
  EXPECT_FALSE(GetMenuState(sound, 51001, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_EQ(items_of(language_popup()),
            (std::vector<Item>{{50300, "English", true, false}, {50302, "German", false, false}}));
  // Four entries and not eight: the sizes were added to the new popup once.
  EXPECT_EQ(items_of(resolution_popup()).size(), 4u);
}

// In full-screen 3D the built menu is held in ks_dsp_menu and not attached to the window. No
// window owns it then, so a reload has to destroy the previous one itself, and a failed reload has
// to keep it.
TEST_F(Menus, FullScreen3DKeepsTheMenuDetached) {
  ks_dsp_3d_on = 1;
  ks_dsp_fullscreen = 1;
  load();
  EXPECT_EQ(GetMenu(ks_dsp_hwnd), nullptr);
  HMENU first = ks_dsp_menu;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(items_of(resolution_popup()).size(), 4u);
  int live = plat_menu_live_count();

  // The saved menu is replaced, the detached one destroyed.
  load();
  EXPECT_EQ(GetMenu(ks_dsp_hwnd), nullptr);
  ASSERT_NE(ks_dsp_menu, nullptr);
  EXPECT_NE(ks_dsp_menu, first);
  EXPECT_FALSE(IsMenu(first));
  EXPECT_EQ(plat_menu_live_count(), live);
  EXPECT_EQ(items_of(language_popup()).size(), 2u);

  // No menu in the new language: the saved menu is kept, not lost.
  HMENU kept = ks_dsp_menu;
  // Seven filled slots with index 6 current give the case where no menu is found.
  std::vector<KS_LANGUAGE> languages(7, german_);
  std::vector<KS_LANGUAGE *> slots(7);
  for (int i = 0; i < 7; i++) slots[i] = &languages[i];
  list_ = {7, 6, 1, slots.data()};
  load();
  EXPECT_EQ(ks_test_boxes().size(), 1u);
  EXPECT_EQ(ks_dsp_menu, kept);
  EXPECT_TRUE(IsMenu(kept));
  EXPECT_EQ(GetMenu(ks_dsp_hwnd), nullptr);

  // Windowed with 3D, the menu stays on the window and is the saved one too.
  list_ = {3, 2, 1, slots_.data()};
  ks_dsp_fullscreen = 0;
  load();
  EXPECT_NE(GetMenu(ks_dsp_hwnd), nullptr);
  EXPECT_EQ(ks_dsp_menu, GetMenu(ks_dsp_hwnd));
  EXPECT_FALSE(IsMenu(kept));
  EXPECT_EQ(plat_menu_live_count(), live);
}

TEST_F(Menus, ModePopupListsEveryModeByItsType) {
  plat_resource_reset();
  add_menu(0x0409, "&Game", true);
  list_.current = 0;
  KsTestGame &g = ks_test_game();
  // The position on the bar of the popup that receives the modes; it matches the GetSubMenu call
  // below.
  g.params.mode_menu = 4;
  // The last number is the type, which sets the suffix and the state: 0 has no suffix, 1 reads
  // "Mode X", 2 and 3 read "Standard VGA", and 4 is greyed without a suffix.
  modes({{640, 480, 16, 0}, {320, 200, 8, 1}, {320, 240, 8, 2}, {800, 600, 16, 4}, {800, 600, 32, 3}}, 0);
  load();
  HMENU popup = GetSubMenu(bar(), 4);
  EXPECT_EQ(ks_dsp_mode_popup, popup);
  EXPECT_EQ(items_of(popup), (std::vector<Item>{{0, "Modes:", false, false},
                                                {0, "", false, false},
                                                {50201, "640x480x16, 60Hz", true, false},
                                                {50202, "320x200x8, 60Hz (Mode X)", false, false},
                                                {50203, "320x240x8, 60Hz (Standard VGA)", false, false},
                                                {50204, "800x600x16, 60Hz", false, true},
                                                {50205, "800x600x32, 60Hz (Standard VGA)", false, false}}));
  // Standard VGA modes are then counted as the other kind.
  EXPECT_EQ(mode_list_[2].type, 1u);
  EXPECT_EQ(mode_list_[4].type, 1u);
  EXPECT_EQ(mode_list_[1].type, 1u);
  EXPECT_EQ(mode_list_[3].type, 4u);

  // Mode ids stop before they reach the language ids.
  mode_list_.assign(120, KS_VIDEO_MODE{640, 480, 16, 60, 0, 0, 0, 0});
  // assign may have moved the storage, so the pointer is set again together with the count.
  ks_dsp_mode_list = mode_list_.data();
  ks_dsp_mode_count = 120;
  load();
  popup = GetSubMenu(bar(), 4);
  // Two fixed entries, the heading and the separator, come before the modes. Ids run from 50201 to
  // 50299, which is 99 of the 120 modes; the next id, 50300, is the first language.
  ASSERT_EQ(GetMenuItemCount(popup), 2 + 99);
  EXPECT_EQ(GetMenuItemID(popup, 2 + 98), 50201u + 98);
}

TEST_F(Menus, WindowedBuildPicksTheHighResModeForFullScreen) {
  // The current mode is 800 x 600 x 16, so finding index 3 and not 2 below shows that the depth
  // comes from the virtual depth.
  ks_dsp_virtual_bpp = 32;
  ks_dsp_mode_fullscreen = -1;
  ks_dsp_fullscreen = 1;
  load();
  EXPECT_EQ(ks_dsp_mode_fullscreen, -1);  // only while windowed

  ks_dsp_fullscreen = 0;
  load();
  EXPECT_EQ(ks_dsp_mode_fullscreen, 3);  // 800 x 600 x 32
  EXPECT_EQ(ks_dsp_full_rect.left, 0);
  EXPECT_EQ(ks_dsp_full_rect.top, 0);
  EXPECT_EQ(ks_dsp_full_rect.right, 800);
  EXPECT_EQ(ks_dsp_full_rect.bottom, 600);

  // Another high-res entry moves the choice with it.
  KsTestGame &g = ks_test_game();
  // The value 2 in flags marks the high-res entry. Moving it from 800 x 600 to 320 x 200 must
  // change the chosen mode and the full-screen rectangle on the next load.
  g.resolutions[2].flags = 0;
  g.resolutions[0].flags = 2;
  load();
  EXPECT_EQ(ks_dsp_highres_entry, 0);
  EXPECT_EQ(ks_dsp_mode_fullscreen, 0);  // 320 x 200 x 32
  EXPECT_EQ(ks_dsp_full_rect.right, 320);
}

}  // namespace
