/*
 * Exercises the platform layer's menu model through the Win32 menu calls. A flat table of items is
 * written as a binary menu template and loaded back as a menu bar; the tests then change that bar
 * and read the result through the same interface. The fixture resets menus and resources around
 * each test, so counts of live menus start from a known state. A popup belongs to the menu that
 * holds it and is destroyed with it, and much of the checking concerns handles that outlive their
 * menu. The last test stores templates as resources and loads them by language and by name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win_menu.h"
#include "win_resource.h"

namespace {

// The program's English menu bar, as its resources describe it.
const PLAT_MENU_ITEM k_english[] = {
    {0, MF_POPUP, 0, "&Game"},
    {1, MF_POPUP, 0, "&Language"},
    {2, MF_STRING, 59999, "Available Languages"},
    {1, MF_STRING, 40004, "&Back to Game"},
    {1, MF_SEPARATOR, 0, nullptr},
    {1, MF_STRING, 40005, "E&xit\tAlt+F4"},
    {0, MF_POPUP, 0, "&Display"},
    {1, MF_STRING, 50001, "&Low-res Fullscreen"},
    {1, MF_STRING, 50002, "&High-res Fullscreen"},
    {1, MF_SEPARATOR, 0, nullptr},
    {1, MF_STRING, 50003, "&Fullscreen\tF4"},
    {1, MF_STRING, 50004, "256 &Colors (Faster)"},
    {1, MF_STRING, 50005, "Default &Size"},
    {1, MF_SEPARATOR, 0, nullptr},
    {1, MF_POPUP, 0, "Change &Resolution"},
    {2, MF_STRING, 59999, "Available Modes"},
    {0, MF_POPUP, 0, "&Sound"},
    {1, MF_STRING | MF_CHECKED, 51001, "Digital &Music\tF2"},
    {1, MF_STRING, 51002, "Sound &Effects\tF3"},
    {1, MF_SEPARATOR, 0, nullptr},
    {1, MF_POPUP, 0, "Music &Quality"},
    {2, MF_STRING, 51003, "&Low (faster)"},
    {2, MF_STRING | MF_CHECKED, 51004, "&Medium"},
    {2, MF_STRING | MF_GRAYED, 51005, "&High (slower)"},
    {0, MF_POPUP, 0, "&Help"},
    {1, MF_STRING, 41001, "&Help\tF1"},
    {1, MF_STRING, 41002, "&About"},
};
// The first field of an entry is its level: the items of a popup follow it directly, one level
// deeper, until the level drops again. The four entries at level 0 form the bar.
const int k_english_count = (int)(sizeof k_english / sizeof k_english[0]);

// Works in two passes: a call without a buffer gives the size, a second one fills the bytes and
// must agree on it. A refused list has size 0 and gives an empty vector, which SetUp treats as a
// failure.
std::vector<BYTE> template_of(const PLAT_MENU_ITEM *items, int count) {
  size_t size = plat_menu_template_write(items, count, nullptr, 0);
  std::vector<BYTE> out(size);
  if (size) {
    EXPECT_EQ(plat_menu_template_write(items, count, out.data(), out.size()), size);
  }
  return out;
}

// Reads by position, since popups have no command id to ask for. Labels longer than 127 characters
// would be cut.
std::string text_at(HMENU menu, int position) {
  char buf[128];
  GetMenuStringA(menu, (UINT)position, buf, sizeof buf, MF_BYPOSITION);
  return buf;
}

class Menu : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_menu_reset();
    plat_resource_reset();
    tmpl = template_of(k_english, k_english_count);
    ASSERT_FALSE(tmpl.empty());
    bar = plat_menu_template_load(tmpl.data(), tmpl.size());
    ASSERT_NE(bar, nullptr);
  }
  void TearDown() override {
    plat_menu_reset();
    plat_resource_reset();
  }
  // Kept after loading so that tests can cut, alter or store the same bytes.
  std::vector<BYTE> tmpl;
  HMENU bar = nullptr;
};

TEST_F(Menu, TemplateLoadsTheWholeMenuBar) {
  ASSERT_EQ(GetMenuItemCount(bar), 4);
  EXPECT_EQ(text_at(bar, 0), "&Game");
  EXPECT_EQ(text_at(bar, 3), "&Help");
  EXPECT_EQ(GetMenuItemID(bar, 0), (UINT)-1) << "a popup has no command id";

  HMENU game = GetSubMenu(bar, 0);
  ASSERT_NE(game, nullptr);
  ASSERT_EQ(GetMenuItemCount(game), 4);
  HMENU language = GetSubMenu(game, 0);
  ASSERT_NE(language, nullptr);
  EXPECT_EQ(GetMenuItemCount(language), 1);
  EXPECT_EQ(GetMenuItemID(language, 0), 59999u);
  EXPECT_EQ(GetMenuItemID(game, 1), 40004u);
  // A separator answers 0, whereas a popup answers (UINT)-1.
  EXPECT_EQ(GetMenuItemID(game, 2), 0u) << "separator";
  EXPECT_TRUE(GetMenuState(game, 2, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_EQ(text_at(game, 3), "E&xit\tAlt+F4");

  // Separators take up positions too: in Display they stand at 2 and 6, which puts "Change
  // Resolution" at 7.
  HMENU display = GetSubMenu(bar, 1);
  ASSERT_EQ(GetMenuItemCount(display), 8);
  HMENU resolution = GetSubMenu(display, 7);
  ASSERT_NE(resolution, nullptr);
  EXPECT_EQ(GetMenuItemID(resolution, 0), 59999u);
  EXPECT_EQ(GetSubMenu(display, 6), nullptr) << "a separator opens no popup";

  HMENU quality = GetSubMenu(GetSubMenu(bar, 2), 3);
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(GetMenuState(quality, 51004, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_EQ(GetMenuState(quality, 51005, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  // Exactly zero, because a plain string item that is enabled and unchecked has no flag bits set.
  EXPECT_EQ(GetMenuState(quality, 51003, MF_BYCOMMAND), 0u);
  // The bar, its four popups, and the nested Language, Resolution and Quality popups make eight.
  EXPECT_EQ(plat_menu_live_count(), 8);
}

TEST_F(Menu, TemplateWriterMarksTheLastItemOfEachLevel) {
  // Bar: &Game is not last, &Help is; the first word after the header is &Game's flags.
  EXPECT_EQ(tmpl[0] | (tmpl[1] << 8), 0) << "version";
  // The header is two 16-bit words, so the first item starts at byte 4. Words are stored low byte
  // first.
  EXPECT_EQ(tmpl[4] | (tmpl[5] << 8), (int)MF_POPUP);
  const PLAT_MENU_ITEM one[] = {{0, MF_STRING, 7, "A"}};
  std::vector<BYTE> t = template_of(one, 1);
  // Four header bytes, the flags with MF_END for a sole item, the id 7, then "A" and its
  // terminator as 16-bit characters: 4 + 2 + 2 + 4 = 12 bytes.
  const BYTE expected[] = {0, 0, 0, 0, MF_END, 0, 7, 0, 'A', 0, 0, 0};
  ASSERT_EQ(t.size(), sizeof expected);
  EXPECT_EQ(memcmp(t.data(), expected, sizeof expected), 0);
}

TEST_F(Menu, TemplateWriterRefusesWhatNoTemplateCanHold) {
  struct Case {
    const char *what;
    std::vector<PLAT_MENU_ITEM> items;
  };
  const Case cases[] = {
      {"popup without items", {{0, MF_POPUP, 0, "P"}}},
      {"popup whose items are at its own level", {{0, MF_POPUP, 0, "P"}, {0, MF_STRING, 1, "A"}}},
      {"level jumping by two", {{0, MF_POPUP, 0, "P"}, {2, MF_STRING, 1, "A"}}},
      {"items under a plain item", {{0, MF_STRING, 1, "A"}, {1, MF_STRING, 2, "B"}}},
      {"first item not on the bar", {{1, MF_STRING, 1, "A"}}},
      {"negative level", {{0, MF_STRING, 1, "A"}, {-1, MF_STRING, 2, "B"}}},
  };
  for (const Case &c : cases) {
    // Large enough for each case, so a refusal cannot be due to the size. The 0xEE filling shows
    // that a list is checked before its first byte is written.
    BYTE out[64];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(plat_menu_template_write(c.items.data(), (int)c.items.size(), out, sizeof out), 0u) << c.what;
    EXPECT_EQ(out[0], 0xEE) << c.what << ": nothing written";
  }
  EXPECT_EQ(plat_menu_template_write(k_english, 0, nullptr, 0), 0u);
  BYTE small[8];
  // A short buffer gives 0, not the size needed; that size comes only from a call without a
  // buffer.
  EXPECT_EQ(plat_menu_template_write(k_english, k_english_count, small, sizeof small), 0u) << "too small";
}

TEST_F(Menu, DamagedTemplatesGiveNoMenuAndLeakNothing) {
  // A load can fail after some popups have been built. Comparing this count at the end shows that
  // those were destroyed as well.
  const int live = plat_menu_live_count();
  // Runs from no bytes at all to one byte short of the whole, so the cut falls at least once
  // inside each part of the template.
  for (size_t cut = 0; cut < tmpl.size(); cut++)
    EXPECT_EQ(plat_menu_template_load(tmpl.data(), cut), nullptr) << "cut at " << cut;
  std::vector<BYTE> t = tmpl;
  t[0] = 1;  // another template version
  EXPECT_EQ(plat_menu_template_load(t.data(), t.size()), nullptr);
  t = tmpl;
  t[2] = 0xFF;  // offset to the items past the end
  EXPECT_EQ(plat_menu_template_load(t.data(), t.size()), nullptr);
  // A popup that opens popups without end: refused before the stack runs out.
  std::vector<BYTE> deep = {0, 0, 0, 0};
  // Each round adds six bytes: a flags word, the letter P and a terminator, with no id word
  // because a popup has none. MF_END closes the level, so the next item can only lie one deeper,
  // down to 5000 levels.
  for (int i = 0; i < 5000; i++) deep.insert(deep.end(), {MF_POPUP | MF_END, 0, 'P', 0, 0, 0});
  EXPECT_EQ(plat_menu_template_load(deep.data(), deep.size()), nullptr);
  EXPECT_EQ(plat_menu_live_count(), live);
  EXPECT_EQ(plat_menu_template_load(nullptr, 10), nullptr);
}

TEST_F(Menu, ByCommandReachesIntoPopupsAndReportsThePreviousState) {
  // The result is the state before the call, so the second call also proves that the first one
  // took effect.
  EXPECT_EQ(CheckMenuItem(bar, 50004, MF_BYCOMMAND | MF_CHECKED), (DWORD)MF_UNCHECKED);
  EXPECT_EQ(CheckMenuItem(bar, 50004, MF_BYCOMMAND | MF_UNCHECKED), (DWORD)MF_CHECKED);
  EXPECT_EQ(CheckMenuItem(bar, 51004, MF_BYCOMMAND | MF_UNCHECKED), (DWORD)MF_CHECKED) << "two levels down";
  // Failure is -1 because 0 already means "was unchecked".
  EXPECT_EQ(CheckMenuItem(bar, 12345, MF_BYCOMMAND | MF_CHECKED), (DWORD)-1);
  HMENU display = GetSubMenu(bar, 1);
  EXPECT_EQ(EnableMenuItem(bar, 50005, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
  // Read by position in Display although it was changed by command through the bar: both ways
  // reach the same item.
  EXPECT_EQ(GetMenuState(display, 5, MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED), MF_GRAYED);
  EXPECT_EQ(EnableMenuItem(bar, 50005, MF_BYCOMMAND | MF_ENABLED), (BOOL)MF_GRAYED);
  // The Display popup itself, greyed by its position on the bar.
  EXPECT_EQ(EnableMenuItem(bar, 1, MF_BYPOSITION | MF_GRAYED | MF_DISABLED), MF_ENABLED);
  // The low byte holds the flags and the next byte the item count, so Display with its 8 items
  // reads 0x0813 here.
  UINT state = GetMenuState(bar, 1, MF_BYPOSITION);
  EXPECT_EQ(state & 0xFF, (UINT)(MF_POPUP | MF_GRAYED | MF_DISABLED));
  EXPECT_EQ(state >> 8, 8u) << "a popup's state carries its item count";
  EXPECT_EQ(EnableMenuItem(bar, 9, MF_BYPOSITION | MF_GRAYED), -1);
  // Relabel by command, as the Display item's text follows the screen state.
  ASSERT_TRUE(ModifyMenuA(bar, 50003, MF_BYCOMMAND | MF_STRING, 50003, "&Window\tF4"));
  EXPECT_EQ(text_at(display, 3), "&Window\tF4");
  // A modify replaces the id along with the text, so the call has to repeat 50003 to keep the
  // command.
  EXPECT_EQ(GetMenuItemID(display, 3), 50003u);
  EXPECT_FALSE(ModifyMenuA(bar, 4242, MF_BYCOMMAND | MF_STRING, 1, "x"));
}

TEST_F(Menu, MenusBuiltAtRunTime) {
  HMENU resolution = GetSubMenu(GetSubMenu(bar, 1), 7);
  ASSERT_TRUE(RemoveMenu(resolution, 0, MF_BYPOSITION)) << "the placeholder";
  EXPECT_EQ(GetMenuItemCount(resolution), 0);
  EXPECT_TRUE(AppendMenuA(resolution, MF_STRING | MF_GRAYED | MF_DISABLED, 50100, "320x200"));
  EXPECT_TRUE(AppendMenuA(resolution, MF_STRING | MF_CHECKED, 50101, "640x480"));
  EXPECT_TRUE(AppendMenuA(resolution, MF_SEPARATOR, 0, nullptr));
  EXPECT_TRUE(AppendMenuA(resolution, MF_STRING | MF_CHECKED, 50006, "1152x864 (Default)"));
  ASSERT_EQ(GetMenuItemCount(resolution), 4);
  EXPECT_EQ(GetMenuState(resolution, 50100, MF_BYCOMMAND), (UINT)(MF_GRAYED | MF_DISABLED));
  EXPECT_EQ(text_at(resolution, 3), "1152x864 (Default)");
  EXPECT_EQ(GetMenuItemID(resolution, 2), 0u);

  // Insert: by position (past the end appends), before a command, and a missing command.
  EXPECT_TRUE(InsertMenuA(resolution, 0, MF_BYPOSITION | MF_STRING, 1, "first"));
  EXPECT_TRUE(InsertMenuA(resolution, (UINT)-1, MF_BYPOSITION | MF_STRING, 2, "last"));
  // Called on the bar, yet the new item goes into the popup that holds 50101, just before it.
  EXPECT_TRUE(InsertMenuA(bar, 50101, MF_BYCOMMAND | MF_STRING, 3, "before 640"));
  EXPECT_FALSE(InsertMenuA(bar, 777, MF_BYCOMMAND | MF_STRING, 4, "nowhere"));
  // The order is now 1, 50100, 3, 50101, separator, 50006, 2: the four items from before and three
  // inserted ones.
  ASSERT_EQ(GetMenuItemCount(resolution), 7);
  EXPECT_EQ(GetMenuItemID(resolution, 0), 1u);
  EXPECT_EQ(GetMenuItemID(resolution, 2), 3u);
  EXPECT_EQ(GetMenuItemID(resolution, 3), 50101u);
  EXPECT_EQ(GetMenuItemID(resolution, 6), 2u);

  // Removing past the end fails without harm, as a rebuild that clears
  // positions n down to 0 of a list of n items does.
  EXPECT_FALSE(RemoveMenu(resolution, 7, MF_BYPOSITION));
  // Going down keeps the positions still to come unchanged; going up, each removal would shift the
  // next item under the index and skip it. The counter is signed because an unsigned one would
  // never fall below 0.
  for (int p = 7; p >= 0; p--) RemoveMenu(resolution, (UINT)p, MF_BYPOSITION);
  EXPECT_EQ(GetMenuItemCount(resolution), 0);

  // A new popup on the bar.
  HMENU modes = CreatePopupMenu();
  EXPECT_TRUE(AppendMenuA(modes, MF_STRING, 50201, "640x480x16, 60Hz"));
  // For a popup the id argument carries the menu handle. From here on the bar owns it, and command
  // lookups through the bar reach its items.
  EXPECT_TRUE(AppendMenuA(bar, MF_POPUP, (UINT_PTR)modes, "&Modes"));
  EXPECT_EQ(GetSubMenu(bar, 4), modes);
  EXPECT_EQ(CheckMenuItem(bar, 50201, MF_BYCOMMAND | MF_CHECKED), (DWORD)MF_UNCHECKED);

  char buf[6];
  // Six bytes hold five characters and the terminator, and the result leaves the terminator out.
  // Without a buffer the full length, 16, is returned.
  EXPECT_EQ(GetMenuStringA(modes, 0, buf, sizeof buf, MF_BYPOSITION), 5);
  EXPECT_STREQ(buf, "640x4");
  EXPECT_EQ(GetMenuStringA(modes, 0, nullptr, 0, MF_BYPOSITION), 16);
  EXPECT_EQ(GetMenuStringA(modes, 5, buf, sizeof buf, MF_BYPOSITION), 0);
}

TEST_F(Menu, ItemsTheModelDoesNotOfferAreRefusedUnread) {
  HMENU m = CreateMenu();
  // The text argument of these items is not a text; it must not be read.
  EXPECT_FALSE(AppendMenuA(m, MF_BITMAP, 1, (LPCSTR)(uintptr_t)1));
  EXPECT_FALSE(AppendMenuA(m, MF_OWNERDRAW, 1, (LPCSTR)(uintptr_t)1));
  EXPECT_FALSE(AppendMenuA(m, MF_POPUP, (UINT_PTR)0x1234, "not a menu"));
  // A menu inside itself would send a search by command or a destroy round without end, so append,
  // insert and modify all have to refuse it.
  EXPECT_FALSE(AppendMenuA(m, MF_POPUP, (UINT_PTR)m, "itself"));
  HMENU display = GetSubMenu(bar, 1);
  EXPECT_FALSE(AppendMenuA(GetSubMenu(display, 7), MF_POPUP, (UINT_PTR)bar, "its own ancestor"));
  EXPECT_FALSE(InsertMenuA(bar, 59999, MF_BYCOMMAND | MF_POPUP, (UINT_PTR)bar, "loop by command"));
  // The handle passed is the bar, which may well hold Display. The loop appears only when the
  // check looks at the menu where 50001 really lies, and that is Display itself.
  EXPECT_FALSE(ModifyMenuA(bar, 50001, MF_BYCOMMAND | MF_POPUP, (UINT_PTR)display, "loop by modify"));
  // None of the refused calls left a half-made item behind.
  EXPECT_EQ(GetMenuItemCount(m), 0);
  EXPECT_TRUE(AppendMenuA(m, MF_STRING, 9, nullptr)) << "a string item without text is empty";
  EXPECT_EQ(text_at(m, 0), "");
}

TEST_F(Menu, DestroyedMenuHandlesFailSafelyInEveryCall) {
  HMENU sound = GetSubMenu(bar, 2);  // kept by a module across a menu reload
  HMENU quality = GetSubMenu(sound, 3);
  ASSERT_TRUE(DestroyMenu(bar));
  EXPECT_EQ(plat_menu_live_count(), 0) << "popups go with their bar";
  // Three destroyed menus, a null handle and one that was never given out must all be treated
  // alike.
  for (HMENU h : {bar, sound, quality, (HMENU) nullptr, (HMENU)(uintptr_t)0xDEAD}) {
    EXPECT_FALSE(IsMenu(h));
    // The failure value depends on the call: -1 where 0 is a valid state, count or id, and FALSE,
    // null or an empty length elsewhere.
    EXPECT_EQ(CheckMenuItem(h, 51001, MF_BYCOMMAND | MF_CHECKED), (DWORD)-1);
    EXPECT_EQ(EnableMenuItem(h, 0, MF_BYPOSITION | MF_GRAYED), -1);
    EXPECT_FALSE(ModifyMenuA(h, 0, MF_BYPOSITION, 1, "x"));
    EXPECT_FALSE(AppendMenuA(h, MF_STRING, 1, "x"));
    EXPECT_FALSE(InsertMenuA(h, 0, MF_BYPOSITION, 1, "x"));
    EXPECT_FALSE(RemoveMenu(h, 0, MF_BYPOSITION));
    EXPECT_FALSE(DeleteMenu(h, 0, MF_BYPOSITION));
    EXPECT_EQ(GetSubMenu(h, 0), nullptr);
    EXPECT_EQ(GetMenuItemCount(h), -1);
    EXPECT_EQ(GetMenuItemID(h, 0), (UINT)-1);
    EXPECT_EQ(GetMenuState(h, 0, MF_BYPOSITION), (UINT)-1);
    EXPECT_EQ(GetMenuStringA(h, 0, nullptr, 0, MF_BYPOSITION), 0);
    EXPECT_FALSE(DestroyMenu(h));
  }
  // The next menus get handles never seen before.
  std::vector<HMENU> fresh;
  for (int i = 0; i < 20; i++) fresh.push_back(CreatePopupMenu());
  // If a handle were used again, a copy kept from the old menu would silently act on the new one.
  for (HMENU h : fresh) EXPECT_TRUE(h != bar && h != sound && h != quality);
}

TEST_F(Menu, RemoveKeepsThePopupDeleteAndModifyDestroyIt) {
  HMENU help = GetSubMenu(bar, 3);
  ASSERT_TRUE(RemoveMenu(bar, 3, MF_BYPOSITION));
  // Removal only detaches the popup. It lives on without an owner until it is hung somewhere
  // again, as below, or destroyed by itself.
  EXPECT_TRUE(IsMenu(help));
  EXPECT_EQ(GetMenuItemCount(bar), 3);
  EXPECT_TRUE(AppendMenuA(bar, MF_POPUP, (UINT_PTR)help, "&Help"));

  HMENU game = GetSubMenu(bar, 0);
  HMENU language = GetSubMenu(game, 0);
  ASSERT_TRUE(DeleteMenu(game, 0, MF_BYPOSITION)) << "the Language item of a one-language game";
  EXPECT_FALSE(IsMenu(language));
  // The popup at position 0 is gone, so "Back to Game" has moved up from position 1.
  EXPECT_EQ(GetMenuItemID(game, 0), 40004u);

  HMENU sound = GetSubMenu(bar, 2);
  HMENU quality = GetSubMenu(sound, 3);
  // Turning a popup item into a plain string leaves its old popup without an owner, so the modify
  // destroys it.
  ASSERT_TRUE(ModifyMenuA(sound, 3, MF_BYPOSITION | MF_STRING, 51009, "flat"));
  EXPECT_FALSE(IsMenu(quality));
  EXPECT_EQ(GetMenuItemID(sound, 3), 51009u);
  // A popup taken out and destroyed on its own leaves no dangling popup behind.
  HMENU resolution = GetSubMenu(GetSubMenu(bar, 1), 7);
  ASSERT_TRUE(DestroyMenu(resolution));
  EXPECT_EQ(GetSubMenu(GetSubMenu(bar, 1), 7), nullptr);
  // Two items carried 59999: one went with the Language popup deleted above, the other with the
  // resolution popup. A search that still entered either would find it.
  EXPECT_EQ(CheckMenuItem(bar, 59999, MF_BYCOMMAND | MF_CHECKED), (DWORD)-1);
}

TEST_F(Menu, WindowsKeepTheirMenuBar) {
  // Made-up values: the menu calls use a window handle just as a key here, and no window has to
  // exist.
  HWND w1 = (HWND)(uintptr_t)0x1001, w2 = (HWND)(uintptr_t)0x1002;
  EXPECT_EQ(GetMenu(w1), nullptr);
  ASSERT_TRUE(SetMenu(w1, bar));
  EXPECT_EQ(GetMenu(w1), bar);
  EXPECT_EQ(GetMenu(w2), nullptr);
  ASSERT_TRUE(SetMenu(w1, nullptr)) << "detach";
  EXPECT_EQ(GetMenu(w1), nullptr);
  EXPECT_TRUE(IsMenu(bar)) << "detaching destroys nothing";
  EXPECT_FALSE(SetMenu(nullptr, bar));
  EXPECT_FALSE(SetMenu(w1, (HMENU)(uintptr_t)0xBAD));

  ASSERT_TRUE(SetMenu(w1, bar));
  EXPECT_TRUE(DrawMenuBar(w1));
  EXPECT_TRUE(DrawMenuBar(w1));
  // Draws are counted per window, and the refused call with a null window must not count.
  EXPECT_EQ(plat_menu_bar_draw_count(w1), 2);
  EXPECT_FALSE(DrawMenuBar(nullptr));
  // A menu destroyed while shown: the window has none any more.
  ASSERT_TRUE(DestroyMenu(bar));
  EXPECT_EQ(GetMenu(w1), nullptr);
  EXPECT_FALSE(SetMenu(w1, bar));

  // A window's menu goes with the window.
  HMENU other = CreateMenu();
  ASSERT_TRUE(SetMenu(w2, other));
  // Unlike SetMenu with null, which leaves the menu alive, this destroys the menu attached to the
  // window.
  plat_menu_window_destroyed(w2);
  EXPECT_FALSE(IsMenu(other));
  EXPECT_EQ(GetMenu(w2), nullptr);
  plat_menu_window_destroyed(w2);  // twice: nothing happens
}

// The display's menu load: the resource of the exact language, found by
// enumeration, its data handed to LoadMenuIndirectA.
struct FoundMenu {
  // The caller sets wanted and leaves menu null; it stays null if the enumeration ends without a
  // match.
  WORD wanted;
  HMENU menu;
};

// Returning TRUE goes on to the next language and FALSE ends the enumeration. The FoundMenu
// travels through param, as the callback has no other way to hand back its result.
BOOL CALLBACK take_menu(HMODULE module, LPCSTR type, LPCSTR name, WORD language, LONG_PTR param) {
  FoundMenu *f = (FoundMenu *)param;
  if (language != f->wanted) return TRUE;
  HRSRC res = FindResourceExA(module, type, name, language);
  f->menu = LoadMenuIndirectA(LockResource(LoadResource(module, res)));
  return FALSE;
}

TEST_F(Menu, MenuResourcePerLanguage) {
  const PLAT_MENU_ITEM french[] = {{0, MF_POPUP, 0, "&Jeu"}, {1, MF_STRING, 40005, "&Quitter"}};
  std::vector<BYTE> fr = template_of(french, 2);
  // The quotation marks are part of the resource name. The same name is stored twice, and only the
  // language, English 0x0409 or French 0x040C, tells the two apart.
  ASSERT_TRUE(plat_resource_add(RT_MENU, "\"GRELKVORRANCE\"", 0x0409, tmpl.data(), (DWORD)tmpl.size()));
  ASSERT_TRUE(plat_resource_add(RT_MENU, "\"GRELKVORRANCE\"", 0x040C, fr.data(), (DWORD)fr.size()));
  FoundMenu f{0x040C, nullptr};
  EnumResourceLanguagesA(nullptr, RT_MENU, "\"GRELKVORRANCE\"", take_menu, (LONG_PTR)&f);
  ASSERT_NE(f.menu, nullptr);
  EXPECT_EQ(text_at(f.menu, 0), "&Jeu");
  EXPECT_EQ(GetMenuItemID(GetSubMenu(f.menu, 0), 0), 40005u);
  // Japanese: the callback passes over both stored languages, so menu keeps its null.
  f = FoundMenu{0x0411, nullptr};
  EnumResourceLanguagesA(nullptr, RT_MENU, "\"GRELKVORRANCE\"", take_menu, (LONG_PTR)&f);
  EXPECT_EQ(f.menu, nullptr) << "no Japanese menu";
  // The class menu name without quotes names no resource.
  EXPECT_EQ(LoadMenuA(nullptr, "GRELKVORRANCE"), nullptr);
  // Found although the case differs. Four items show that the English menu was chosen, since the
  // French bar has one.
  HMENU english = LoadMenuA(nullptr, "\"grelkvorrance\"");
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(GetMenuItemCount(english), 4);

  // A damaged template in the store is read within the resource's size.
  ASSERT_TRUE(plat_resource_add(RT_MENU, "CUT", 0, tmpl.data(), 40));
  HRSRC res = FindResourceA(nullptr, "CUT", RT_MENU);
  // The call gets a pointer and no length, so the limit must come from the resource store. The 40
  // bytes hold the header (4), "&Game" (14) and "&Language" (22), and end just where the items of
  // Language should begin.
  EXPECT_EQ(LoadMenuIndirectA(LockResource(LoadResource(nullptr, res))), nullptr);
}

}  // namespace
