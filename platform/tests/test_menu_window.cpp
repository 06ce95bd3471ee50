// Menus on real windows of the window layer: the class menu, the room the bar
// takes, and the menu going with its window.
#include <gtest/gtest.h>

#include <vector>

#include "win_menu.h"
#include "win_message.h"
#include "win_resource.h"
#include "win_window.h"

namespace {

// Hands every message to the default procedure, so what the tests see is the window layer's own
// handling of menus.
LRESULT CALLBACK plain_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

class MenuWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_window_video_enable(0);
    plat_window_reset();
    plat_menu_reset();
    plat_resource_reset();
    // The first number is the depth: the popup at 0 is on the bar and the entry at 1 inside it. So
    // item 0 of submenu 0 carries id 40005.
    const PLAT_MENU_ITEM items[] = {{0, MF_POPUP, 0, "&Game"}, {1, MF_STRING, 40005, "E&xit"}};
    // The first call has no buffer and only returns the size. The second fills the buffer and must
    // return the same number.
    std::vector<BYTE> t(plat_menu_template_write(items, 2, nullptr, 0));
    ASSERT_EQ(plat_menu_template_write(items, 2, t.data(), t.size()), t.size());
    // The quotes are part of the resource's name. A class that names MAIN without them finds no
    // menu.
    ASSERT_TRUE(plat_resource_add(RT_MENU, "\"MAIN\"", 0x0409, t.data(), (DWORD)t.size()));
    register_class("With Menu", "\"MAIN\"");
    register_class("Unquoted Menu", "MAIN");
    register_class("No Menu", nullptr);
  }
  void TearDown() override {
    plat_window_reset();
    plat_menu_reset();
    plat_resource_reset();
    plat_window_video_enable(1);
  }
  static void register_class(const char *name, const char *menu) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = plain_proc;
    wc.lpszClassName = name;
    wc.lpszMenuName = menu;
    ASSERT_NE(RegisterClassA(&wc), 0);
  }
  static HWND make(const char *cls) {
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
    // The style and outer size are the same for every window, so a difference between two client
    // areas can only come from the menu bar.
    HWND h = CreateWindowExA(0, cls, "Test", style, 10, 10, 808, 627, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }
};

TEST_F(MenuWindow, ClassMenuComesWithTheWindowAndTakesItsRoom) {
  HWND plain = make("No Menu");
  HWND with = make("With Menu");
  EXPECT_EQ(GetMenu(plain), nullptr);
  EXPECT_EQ(GetMenu(make("Unquoted Menu")), nullptr) << "the resource's name has quotes";
  HMENU bar = GetMenu(with);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(GetMenuItemID(GetSubMenu(bar, 0), 0), 40005u);
  EXPECT_TRUE(plat_window_menu_attached(with));
  RECT a, b;
  GetClientRect(plain, &a);
  GetClientRect(with, &b);
  EXPECT_GT(a.bottom, b.bottom) << "the bar takes client height";
  EXPECT_EQ(a.right, b.right);

  // Detached (as full screen does) the client gets its height back.
  ASSERT_TRUE(SetMenu(with, nullptr));
  EXPECT_FALSE(plat_window_menu_attached(with));
  GetClientRect(with, &b);
  EXPECT_EQ(a.bottom, b.bottom);
  // Detaching did not destroy the menu, so the same handle can be attached again.
  ASSERT_TRUE(SetMenu(with, bar));
  EXPECT_TRUE(plat_window_menu_attached(with));
  // Destroyed while attached: the window has no bar any more.
  ASSERT_TRUE(DestroyMenu(bar));
  EXPECT_FALSE(plat_window_menu_attached(with));
  EXPECT_EQ(GetMenu(with), nullptr);
}

TEST_F(MenuWindow, TheMenuGoesWithItsWindow) {
  HWND with = make("With Menu");
  HMENU bar = GetMenu(with);
  // Fetched while the bar still exists, to show later that the submenu is destroyed with it.
  HMENU game = GetSubMenu(bar, 0);
  ASSERT_TRUE(IsMenu(game));
  ASSERT_TRUE(DestroyWindow(with));
  EXPECT_FALSE(IsMenu(bar));
  EXPECT_FALSE(IsMenu(game));
  EXPECT_EQ(GetMenu(with), nullptr);
  EXPECT_EQ(plat_menu_live_count(), 0);
}

}  // namespace
