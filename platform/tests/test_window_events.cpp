// SDL's events turned into messages: keys, Alt, mouse buttons, closing,
// focus, minimising and restoring by the window system. The events are put in
// SDL's own queue, as the window system would put them, so these need SDL's
// video (a display).
#include <SDL.h>

#include "support_window.h"

namespace {

// Feeds made-up SDL events to one shown window and checks the messages, the log and the window
// state that come out. Most tests queue events through key() or window_event() and then look with
// PeekMessageA or drain(); the focus tests call plat_events_handle themselves. Queued events carry
// id, so SetUp must have filled it first. settle() ends by clearing the log, so start-up messages
// do not count as a test's results.
class Events : public WindowModel {
 protected:
  void SetUp() override {
    WindowModel::SetUp();
    plat_window_video_enable(1);
    // GTEST_SKIP returns from SetUp, so without a display no window is made and the test body does
    // not run.
    if (!plat_window_video_on()) GTEST_SKIP() << "no display: SDL's video cannot start";
    plat_screen_size_set(1024, 768);
    main_window = make("Test Quitting", 10, 10, 320, 240);
    ShowWindow(main_window, SW_SHOW);
    settle();
    id = SDL_GetWindowID((SDL_Window *)plat_window_sdl(main_window));
    // SDL gives 0 for a window it does not know; events carrying it would not name main_window.
    ASSERT_NE(id, 0u);
  }
  // Lets the window system's answers to our own changes pass.
  void settle() {
    // The answers arrive in their own time, so one drain could miss late ones; five rounds wait at
    // least 25 ms.
    for (int i = 0; i < 5; ++i) {
      SDL_Delay(5);
      drain();
    }
    message_log().clear();
  }
  void key(SDL_Scancode sc, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = id;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    // 1 means queued; a filtered event gives 0 and a failure a negative number. SDL copies the
    // event, so the local may go.
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  void window_event(Uint8 what, int d1 = 0, int d2 = 0) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = what;
    e.window.data1 = d1;
    e.window.data2 = d2;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  HWND main_window = nullptr;
  Uint32 id = 0;
};

TEST_F(Events, KeysBecomeVirtualKeyMessagesAndAltMakesThemSystemKeys) {
  struct Step {
    SDL_Scancode sc;
    bool down;
    UINT message;
    WPARAM vk;
  };
  // Order matters: right Alt is held from its own press to its own release, so Return and Tab
  // between them are system keys, while F4 before and 1 after are plain. The keypad's Enter shares
  // VK_RETURN, and right Alt arrives as VK_MENU.
  const Step steps[] = {
      {SDL_SCANCODE_A, true, WM_KEYDOWN, 'A'},          {SDL_SCANCODE_A, false, WM_KEYUP, 'A'},
      {SDL_SCANCODE_F4, true, WM_KEYDOWN, VK_F4},       {SDL_SCANCODE_F4, false, WM_KEYUP, VK_F4},
      {SDL_SCANCODE_KP_ENTER, true, WM_KEYDOWN, VK_RETURN}, {SDL_SCANCODE_KP_ENTER, false, WM_KEYUP, VK_RETURN},
      {SDL_SCANCODE_RALT, true, WM_SYSKEYDOWN, VK_MENU}, {SDL_SCANCODE_RETURN, true, WM_SYSKEYDOWN, VK_RETURN},
      {SDL_SCANCODE_RETURN, false, WM_SYSKEYUP, VK_RETURN}, {SDL_SCANCODE_TAB, true, WM_SYSKEYDOWN, VK_TAB},
      {SDL_SCANCODE_TAB, false, WM_SYSKEYUP, VK_TAB},   {SDL_SCANCODE_RALT, false, WM_SYSKEYUP, VK_MENU},
      {SDL_SCANCODE_1, true, WM_KEYDOWN, '1'},          {SDL_SCANCODE_KP_4, true, WM_KEYDOWN, VK_NUMPAD0 + 4},
  };
  for (const Step &s : steps) key(s.sc, s.down);
  MSG msg;
  for (const Step &s : steps) {
    // The range leaves paint and other messages in the queue. Nothing is translated here, so no
    // WM_CHAR, which lies inside the range, gets between the keys.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_KEYDOWN, WM_SYSKEYUP, PM_REMOVE)) << s.sc;
    EXPECT_EQ(msg.hwnd, main_window);
    EXPECT_EQ(msg.message, s.message) << "scancode " << s.sc;
    EXPECT_EQ(msg.wParam, s.vk) << "scancode " << s.sc;
  }
  EXPECT_FALSE(GetKeyState(VK_MENU) & 0x8000);
  EXPECT_FALSE(GetKeyState(VK_RMENU) & 0x8000);
  EXPECT_TRUE(GetKeyState('1') & 0x8000) << "still held";
  // Releases the two keys the table leaves down, so that neither stays held after the test.
  key(SDL_SCANCODE_1, false);
  key(SDL_SCANCODE_KP_4, false);
  drain();
}

TEST_F(Events, AltF4FromTheKeyboardClosesTheWindowAndEndsTheLoop) {
  key(SDL_SCANCODE_LALT, true);
  key(SDL_SCANCODE_F4, true);
  MSG msg;
  int quit = -1;
  // The bound makes a missing WM_QUIT fail the test instead of hanging it. The break below leaves
  // only the inner loop; quit, no longer -1, ends this one.
  for (int i = 0; i < 50 && quit < 0; ++i) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = (int)msg.wParam;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  EXPECT_EQ(quit, 0);
  EXPECT_FALSE(IsWindow(main_window));
  EXPECT_EQ(logged_count(WM_CLOSE), 1);
  key(SDL_SCANCODE_F4, false);
  key(SDL_SCANCODE_LALT, false);
  drain();
}

TEST_F(Events, TheWindowSystemsCloseBecomesWmClose) {
  window_event(SDL_WINDOWEVENT_CLOSE);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, main_window);
}

TEST_F(Events, MouseButtonsArriveWithTheirClientPosition) {
  SDL_Event e = {};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = id;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = SDL_PRESSED;
  e.button.x = 17;
  e.button.y = 23;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  // The same event is reused, so the release keeps the position 17, 23.
  e.type = SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.state = SDL_RELEASED;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  MSG msg;
  // The range starts just above WM_MOUSEMOVE, so a stray pointer move cannot be taken for the
  // button.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_LBUTTONDOWN, WM_MBUTTONUP, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_LBUTTONDOWN);
  // The low word is x and the high word y: 23 * 65536 + 17 = 1507345.
  EXPECT_EQ(msg.lParam, MAKELPARAM(17, 23));
  EXPECT_EQ(msg.wParam & MK_LBUTTON, (WPARAM)MK_LBUTTON);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_LBUTTONDOWN, WM_MBUTTONUP, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_RBUTTONUP);
}

SDL_Event focus_event(Uint32 window_id, Uint8 what) {
  SDL_Event e = {};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window_id;
  e.window.event = what;
  return e;
}

// Focus changes are handed over directly rather than through SDL's queue, so
// that the real focus changes of a shared test display stay out of them.
TEST_F(Events, LosingTheFocusDeactivatesAndRegainingItActivates) {
  plat_events_follow_focus_set(1);
  SDL_Event lost = focus_event(id, SDL_WINDOWEVENT_FOCUS_LOST);
  plat_events_handle(&lost, 1);
  // Nothing is pumped in between, so the messages must reach the window procedure within
  // plat_events_handle.
  const LoggedMessage *act = logged_first(WM_ACTIVATE);
  ASSERT_NE(act, nullptr);
  EXPECT_EQ(act->wparam, (WPARAM)WA_INACTIVE);
  ASSERT_NE(logged_first(WM_ACTIVATEAPP), nullptr);
  EXPECT_EQ(logged_first(WM_ACTIVATEAPP)->wparam, 0u);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  // logged_first would otherwise find the WA_INACTIVE entry again.
  message_log().clear();
  SDL_Event gained = focus_event(id, SDL_WINDOWEVENT_FOCUS_GAINED);
  plat_events_handle(&gained, 1);
  act = logged_first(WM_ACTIVATE);
  ASSERT_NE(act, nullptr);
  EXPECT_EQ(act->wparam, (WPARAM)WA_ACTIVE);
  EXPECT_EQ(GetForegroundWindow(), main_window);
  plat_events_follow_focus_set(-1);
}

TEST_F(Events, WithoutAWindowManagerTheFocusChangesNothing) {
  plat_events_follow_focus_set(0);
  SDL_Event lost = focus_event(id, SDL_WINDOWEVENT_FOCUS_LOST);
  plat_events_handle(&lost, 1);
  EXPECT_EQ(logged_count(WM_ACTIVATE), 0);
  EXPECT_EQ(GetForegroundWindow(), main_window);
  plat_events_follow_focus_set(-1);
}

TEST_F(Events, FocusMovingBetweenOurOwnWindowsIsNoDeactivation) {
  HWND other = make("Test Main", 400, 10, 100, 100);
  // SW_SHOWNA shows without activating, so the foreground change checked below has to come from
  // the focus events.
  ShowWindow(other, SW_SHOWNA);
  settle();
  Uint32 other_id = SDL_GetWindowID((SDL_Window *)plat_window_sdl(other));
  plat_events_follow_focus_set(1);
  SDL_Event moves[2] = {focus_event(id, SDL_WINDOWEVENT_FOCUS_LOST),
                        focus_event(other_id, SDL_WINDOWEVENT_FOCUS_GAINED)};
  // Both go in one call, so the loss is seen together with the gain that follows; a loss alone
  // deactivates the program, as tested above.
  plat_events_handle(moves, 2);
  plat_events_follow_focus_set(-1);
  EXPECT_EQ(GetForegroundWindow(), other);
  EXPECT_EQ(logged_count(WM_ACTIVATEAPP), 0) << "the program stayed active";
}

TEST_F(Events, MinimisingAndRestoringByTheWindowSystemGoThroughTheSystemCommands) {
  window_event(SDL_WINDOWEVENT_MINIMIZED);
  drain();
  ASSERT_NE(logged_first(WM_SYSCOMMAND), nullptr);
  EXPECT_EQ(logged_first(WM_SYSCOMMAND)->wparam, (WPARAM)SC_MINIMIZE);
  EXPECT_TRUE(IsIconic(main_window));
  message_log().clear();
  window_event(SDL_WINDOWEVENT_RESTORED);
  drain();
  ASSERT_NE(logged_first(WM_SYSCOMMAND), nullptr);
  EXPECT_EQ(logged_first(WM_SYSCOMMAND)->wparam, (WPARAM)SC_RESTORE);
  EXPECT_FALSE(IsIconic(main_window));
  EXPECT_EQ(GetForegroundWindow(), main_window);
}

TEST_F(Events, AnExposedWindowIsPainted) {
  // Clears any paint still due, so the WM_PAINT below stems from the exposure.
  ValidateRect(main_window, nullptr);
  window_event(SDL_WINDOWEVENT_EXPOSED);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_PAINT);
  EXPECT_EQ(msg.hwnd, main_window);
}

TEST_F(Events, MovesAndSizesByTheWindowSystemReachTheModel) {
  window_event(SDL_WINDOWEVENT_MOVED, 200, 150);
  window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 400, 300);
  drain();
  ASSERT_NE(logged_first(WM_MOVE), nullptr);
  EXPECT_EQ(logged_first(WM_MOVE)->lparam, MAKELPARAM(200, 150));
  ASSERT_NE(logged_first(WM_SIZE), nullptr);
  EXPECT_EQ(logged_first(WM_SIZE)->lparam, MAKELPARAM(400, 300));
  RECT wr, cr;
  GetWindowRect(main_window, &wr);
  GetClientRect(main_window, &cr);
  // The position given is the client area's: the window's corner lies 4 further left (200 - 4) and
  // 23 higher (150 - 23), for the frame and caption.
  EXPECT_EQ(wr.left, 196);
  EXPECT_EQ(wr.top, 127);
  EXPECT_EQ(cr.right, 400);
  EXPECT_EQ(cr.bottom, 300);
}

}  // namespace
