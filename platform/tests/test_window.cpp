// Windows as a model: classes, frames, geometry, showing, activation,
// minimising, destruction, z-order, painting, the cursor. These run the same
// with and without a display (the SDL mirror is switched off), except the last
// group, which needs one.
#include <SDL.h>

#include "support_window.h"
#include "win_sync.h"

namespace {

// The sums behind the table: kMainStyle has a border of 4 and a caption of 19, so the top moves up
// by 4 + 19 = 23, and a menu adds 19 more to make 42. An 800 x 600 client therefore needs an 808 x
// 627 window, the size that later tests rely on. With WS_CAPTION and no sizing border the edge is
// 3 and the top 3 + 19 = 22.
TEST(WindowFrame, AdjustWindowRectAddsTheFrameOfEachStyle) {
  struct Case {
    DWORD style, ex_style;
    BOOL menu;
    RECT expect;  // of a client rectangle (0, 0, 800, 600)
  };
  const Case cases[] = {
      {0, 0, FALSE, {0, 0, 800, 600}},
      {0, 0, TRUE, {0, -19, 800, 600}},  // what the display takes as the menu's height
      {kMainStyle, 0, FALSE, {-4, -23, 804, 604}},
      {kMainStyle, 0, TRUE, {-4, -42, 804, 604}},
      {WS_POPUP | WS_VISIBLE | WS_DLGFRAME, 0, FALSE, {-3, -3, 803, 603}},  // the splash
      {WS_POPUP | WS_BORDER, 0, FALSE, {-1, -1, 801, 601}},
      {WS_CAPTION | WS_SYSMENU, 0, FALSE, {-3, -22, 803, 603}},
      {WS_POPUP, WS_EX_CLIENTEDGE, FALSE, {-2, -2, 802, 602}},
  };
  for (const Case &c : cases) {
    RECT r = {0, 0, 800, 600};
    ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, c.ex_style));
    // The style is printed in hex to show which row failed.
    EXPECT_EQ(r.left, c.expect.left) << std::hex << c.style;
    EXPECT_EQ(r.top, c.expect.top) << std::hex << c.style;
    EXPECT_EQ(r.right, c.expect.right) << std::hex << c.style;
    EXPECT_EQ(r.bottom, c.expect.bottom) << std::hex << c.style;
  }
  EXPECT_FALSE(AdjustWindowRect(nullptr, kMainStyle, FALSE));
}

TEST_F(WindowModel, ClassesAreRegisteredOnceAndFoundWithoutRegardToCase) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = logging_proc;
  // Differs only in case from "Test Main", which is already registered when the test starts.
  wc.lpszClassName = "test main";
  EXPECT_EQ(RegisterClassA(&wc), 0) << "a second class of the same name";
  wc.lpszClassName = "No Procedure";
  wc.lpfnWndProc = nullptr;
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(RegisterClassA(nullptr), 0);
  EXPECT_EQ(CreateWindowExA(0, "Never Registered", "x", kMainStyle, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  HWND h = CreateWindowExA(0, "TEST MAIN", "x", kMainStyle, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // Room for 7 characters and the terminator, so the 9 of "Test Main" are cut to "Test Ma".
  char name[8];
  EXPECT_EQ(GetClassNameA(h, name, sizeof name), 7) << "the name is cut to the buffer";
  EXPECT_STREQ(name, "Test Ma");
  // A class cannot go while a window still uses its procedure. After the DestroyWindow below the
  // same call succeeds.
  EXPECT_FALSE(UnregisterClassA("Test Main", nullptr)) << "the class still has a window";
  DestroyWindow(h);
  EXPECT_TRUE(UnregisterClassA("Test Main", nullptr));
}

LRESULT CALLBACK refusing_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // -1 from WM_CREATE makes CreateWindowExA fail. The message returns before logging_proc sees it;
  // the others are passed on, so WM_DESTROY does reach the log.
  if (message == WM_CREATE) return -1;
  return logging_proc(hwnd, message, wparam, lparam);
}

TEST_F(WindowModel, AWindowRefusedByItsCreateMessageDoesNotExist) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = refusing_proc;
  wc.lpszClassName = "Refusing";
  ASSERT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(CreateWindowExA(0, "Refusing", "x", kMainStyle, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(FindWindowA("Refusing", nullptr), nullptr);
  // The procedure still hears WM_DESTROY, which lets it release what it set up before refusing.
  EXPECT_EQ(logged_count(WM_DESTROY), 1);
}

TEST_F(WindowModel, AWindowMadeHiddenStaysHiddenAndGetsNoGeometryMessages) {
  HWND h = make();
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_EQ(GetWindowLongA(h, GWL_STYLE) & WS_VISIBLE, 0);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  // Size and activation messages wait for the first ShowWindow, so a program cannot count on
  // WM_SIZE during creation.
  EXPECT_EQ(logged_count(WM_SIZE), 0);
  EXPECT_EQ(logged_count(WM_ACTIVATE), 0);
  RECT wr, cr;
  ASSERT_TRUE(GetWindowRect(h, &wr));
  ASSERT_TRUE(GetClientRect(h, &cr));
  EXPECT_EQ(wr.left, 100) << "a window is placed by its outer corner";
  EXPECT_EQ(wr.top, 50);
  // The client keeps its full 800 x 600: the frame lies outside it, and the window's own rectangle
  // is larger.
  EXPECT_EQ(cr.right, 800);
  EXPECT_EQ(cr.bottom, 600);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "a hidden window is not painted";
}

TEST_F(WindowModel, ShowingAWindowActivatesItAndSendsItsMessagesBeforeReturning) {
  HWND h = make();
  // Drops the messages from creation, so that the exact list below holds only what ShowWindow
  // sends.
  message_log().clear();
  // The result is the earlier visibility, not success: FALSE for a hidden window, TRUE on the
  // second call.
  EXPECT_FALSE(ShowWindow(h, SW_SHOWNORMAL));
  // The order is part of the contract: the window is active and has the focus before it hears its
  // position and size. No message loop runs here, so these are sent straight to the procedure, not
  // posted.
  const std::vector<UINT> expect = {WM_SHOWWINDOW, WM_ACTIVATEAPP,       WM_ACTIVATE, WM_SETFOCUS,
                                    WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE};
  EXPECT_EQ(logged_ids(h), expect);
  const LoggedMessage *act = logged_first(WM_ACTIVATE);
  ASSERT_NE(act, nullptr);
  EXPECT_EQ(act->wparam, (WPARAM)WA_ACTIVE) << "exactly WA_ACTIVE, nothing in the high word";
  EXPECT_EQ(logged_first(WM_ACTIVATEAPP)->wparam, 1u);
  EXPECT_EQ(logged_first(WM_SIZE)->wparam, (WPARAM)SIZE_RESTORED);
  // Width in the low word and height in the high word, both of the client area and not of the
  // outer window.
  EXPECT_EQ(logged_first(WM_SIZE)->lparam, MAKELPARAM(800, 600));
  // The outer corner (100, 50) plus the frame of 4 and 23 gives (104, 73).
  EXPECT_EQ(logged_first(WM_MOVE)->lparam, MAKELPARAM(104, 73)) << "the client's corner on the screen";
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_EQ(GetForegroundWindow(), h);
  EXPECT_EQ(GetFocus(), h);
  EXPECT_TRUE(ShowWindow(h, SW_SHOW)) << "it was visible";

  message_log().clear();
  ShowWindow(h, SW_SHOW);
  EXPECT_EQ(logged_count(WM_ACTIVATE), 0) << "an active window is not activated again";
  EXPECT_EQ(logged_count(WM_SIZE), 0) << "nothing changed";
}

TEST_F(WindowModel, SetWindowPosSendsMoveAndSizeForWhatChanged) {
  HWND h = make();
  ShowWindow(h, SW_SHOW);
  // The rows run in order on one window, and each starts from the state the last one left. Values
  // under SWP_NOMOVE or SWP_NOSIZE are ignored, so a 0, 0 there does not move or shrink the
  // window.
  struct Case {
    int x, y, w, h;
    UINT flags;
    bool moved, sized;
  };
  const Case cases[] = {
      {10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER, true, false},
      {0, 0, 648, 507, SWP_NOMOVE | SWP_NOZORDER, false, true},
      {30, 40, 808, 627, SWP_NOZORDER, true, true},
      {30, 40, 808, 627, SWP_NOZORDER, false, false},  // the same again
      {0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER, false, false},
  };
  for (const Case &c : cases) {
    message_log().clear();
    ASSERT_TRUE(SetWindowPos(h, nullptr, c.x, c.y, c.w, c.h, c.flags));
    // Sent even when nothing changed. WM_MOVE and WM_SIZE are the ones that tell a real change.
    EXPECT_EQ(logged_count(WM_WINDOWPOSCHANGED), 1);
    EXPECT_EQ(logged_count(WM_MOVE), c.moved ? 1 : 0) << c.x << "," << c.y << " " << c.flags;
    EXPECT_EQ(logged_count(WM_SIZE), c.sized ? 1 : 0) << c.w << "x" << c.h << " " << c.flags;
  }
  RECT wr, cr;
  GetWindowRect(h, &wr);
  GetClientRect(h, &cr);
  EXPECT_EQ(wr.left, 30);
  EXPECT_EQ(wr.top, 40);
  // Right and bottom are the corner plus the outer size: 30 + 808 = 838 and 40 + 627 = 667.
  EXPECT_EQ(wr.right, 838);
  EXPECT_EQ(wr.bottom, 667);
  EXPECT_EQ(cr.right, 800);
  EXPECT_EQ(cr.bottom, 600);
  message_log().clear();
  MoveWindow(h, 0, 0, 648, 507, TRUE);
  // 648 x 507 less the frame of 8 x 27 leaves 640 x 480, and a window at (0, 0) has its client at
  // (4, 23).
  EXPECT_EQ(logged_first(WM_SIZE)->lparam, MAKELPARAM(640, 480));
  EXPECT_EQ(logged_first(WM_MOVE)->lparam, MAKELPARAM(4, 23));
}

TEST_F(WindowModel, StyleChangesReachTheFrameAtTheNextFrameChange) {
  HWND h = make();
  ShowWindow(h, SW_SHOW);
  LONG style = GetWindowLongA(h, GWL_STYLE);
  // Both sides are cast to LONG because WS_POPUP and its neighbours reach the sign bit of a 32-bit
  // style.
  EXPECT_EQ(style & (LONG)(kMainStyle | WS_VISIBLE), (LONG)(kMainStyle | WS_VISIBLE));
  // Full screen: no caption, no frame, as the display sets it.
  EXPECT_EQ(SetWindowLongA(h, GWL_STYLE, (LONG)WS_POPUP), style);
  // The new value was WS_POPUP without WS_VISIBLE, yet the window stays visible; showing and
  // hiding go through ShowWindow.
  EXPECT_TRUE(GetWindowLongA(h, GWL_STYLE) & WS_VISIBLE) << "the visible state is not a style to set";
  RECT cr;
  GetClientRect(h, &cr);
  EXPECT_EQ(cr.right, 800) << "the frame is kept until the window is moved, sized or told";
  message_log().clear();
  SetWindowPos(h, nullptr, 0, 0, 1024, 768, SWP_NOZORDER);
  GetClientRect(h, &cr);
  // The frame is worked out again from the new style. A bare popup has none, so the client equals
  // the outer 1024 x 768.
  EXPECT_EQ(cr.right, 1024);
  EXPECT_EQ(cr.bottom, 768);
  EXPECT_EQ(logged_first(WM_SIZE)->lparam, MAKELPARAM(1024, 768));
  SetWindowLongA(h, GWL_STYLE, (LONG)(kMainStyle | WS_VISIBLE));
  // Neither moves nor sizes: SWP_FRAMECHANGED alone applies the style. The outer size stays 1024 x
  // 768, so the client shrinks to 1024 - 8 = 1016 by 768 - 27 = 741.
  SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  GetClientRect(h, &cr);
  EXPECT_EQ(cr.right, 1016);
  EXPECT_EQ(cr.bottom, 741);
}

TEST_F(WindowModel, WindowLongsKeepWhatIsSetAndRefuseUnknownIndices) {
  HWND h = make();
  EXPECT_EQ(GetWindowLongA(h, GWL_EXSTYLE), 0);
  SetWindowLongA(h, GWL_EXSTYLE, (LONG)WS_EX_TOPMOST);
  EXPECT_EQ(GetWindowLongA(h, GWL_EXSTYLE), (LONG)WS_EX_TOPMOST);
  // Needs more than 32 bits, so a value cut down to a LONG on the way would not compare equal.
  SetWindowLongPtrA(h, GWLP_USERDATA, (LONG_PTR)0x123456789ll);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), (LONG_PTR)0x123456789ll);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_WNDPROC), (LONG_PTR)logging_proc);
  // The setter returns the old value, which is how a program that replaces a procedure gets the
  // one to call on to.
  EXPECT_EQ(SetWindowLongPtrA(h, GWLP_WNDPROC, (LONG_PTR)quitting_proc), (LONG_PTR)logging_proc);
  EXPECT_EQ(GetWindowLongA(h, 12345), 0);
  // 0 can also be a stored value, as with the extended style above, so the last error is what
  // marks the failure.
  EXPECT_EQ(GetLastError(), 1413u);
  EXPECT_EQ(GetWindowLongA(h, GWL_WNDPROC), 0) << "a procedure does not fit in 32 bits";
}

TEST_F(WindowModel, MinimiseAndRestoreThroughTheSystemCommands) {
  HWND h = make();
  ShowWindow(h, SW_SHOWNORMAL);
  RECT before;
  GetWindowRect(h, &before);
  message_log().clear();
  // Goes straight to the default handling, the path a title bar button takes, so no display or
  // real click is needed.
  DefWindowProcA(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(h));
  EXPECT_TRUE(GetWindowLongA(h, GWL_STYLE) & WS_MINIMIZE);
  const LoggedMessage *act = logged_first(WM_ACTIVATE);
  ASSERT_NE(act, nullptr);
  // The two halves are checked apart because a minimised window reports its state next to
  // WA_INACTIVE. Comparing the whole wparam with WA_INACTIVE would miss this message.
  EXPECT_EQ(LOWORD(act->wparam), WA_INACTIVE);
  EXPECT_NE(HIWORD(act->wparam), 0) << "the minimised state is in the high word";
  EXPECT_EQ(logged_first(WM_ACTIVATEAPP)->wparam, 0u);
  ASSERT_NE(logged_first(WM_SIZE), nullptr);
  EXPECT_EQ(logged_first(WM_SIZE)->wparam, (WPARAM)SIZE_MINIMIZED);
  // There is no other window to take over, so nothing is in the foreground and the whole program
  // becomes inactive.
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  RECT cr;
  GetClientRect(h, &cr);
  // The client is empty while minimised, so code that divides by its size has to expect 0.
  EXPECT_EQ(cr.right, 0);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE)) << "a minimised window is not painted";

  // Moving it while minimised is for when it comes back.
  SetWindowPos(h, nullptr, 200, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  message_log().clear();
  DefWindowProcA(h, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(h));
  RECT after;
  GetWindowRect(h, &after);
  EXPECT_EQ(after.left, 200);
  // Only the position was changed while minimised, so the size from before comes back with the new
  // corner.
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  ASSERT_NE(logged_first(WM_SIZE), nullptr);
  EXPECT_EQ(logged_first(WM_SIZE)->wparam, (WPARAM)SIZE_RESTORED);
  EXPECT_EQ(logged_first(WM_SIZE)->lparam, MAKELPARAM(800, 600));
  act = logged_first(WM_ACTIVATE);
  ASSERT_NE(act, nullptr);
  // The whole wparam can be compared here: on restoring, the high word is 0 again.
  EXPECT_EQ(act->wparam, (WPARAM)WA_ACTIVE);
  EXPECT_EQ(GetForegroundWindow(), h);
}

TEST_F(WindowModel, MaximiseFillsTheScreenWithTheClientArea) {
  HWND h = make();
  ShowWindow(h, SW_SHOW);
  message_log().clear();
  DefWindowProcA(h, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_TRUE(IsZoomed(h));
  ASSERT_NE(logged_first(WM_SIZE), nullptr);
  EXPECT_EQ(logged_first(WM_SIZE)->wparam, (WPARAM)SIZE_MAXIMIZED);
  // The client itself is 1024 x 768, so the frame lies outside the screen. Fitting the outer
  // window to the screen would have left only 1016 x 741.
  EXPECT_EQ(logged_first(WM_SIZE)->lparam, MAKELPARAM(1024, 768));
  ShowWindow(h, SW_RESTORE);
  RECT cr;
  GetClientRect(h, &cr);
  // The size from before maximising was kept and is used again.
  EXPECT_EQ(cr.right, 800);
}

TEST_F(WindowModel, HidingTheActiveWindowPassesTheActivationOn) {
  HWND a = make();
  HWND b = make();
  ShowWindow(a, SW_SHOW);
  ShowWindow(b, SW_SHOW);
  EXPECT_EQ(GetForegroundWindow(), b);
  const LoggedMessage *deact = nullptr;
  // Searched by hand because logged_first would stop at an earlier WM_ACTIVATE, the one that made
  // a active. a needs both kinds: active when shown, inactive when b takes over.
  for (const LoggedMessage &m : message_log())
    if (m.hwnd == a && m.message == WM_ACTIVATE && m.wparam == WA_INACTIVE) deact = &m;
  EXPECT_NE(deact, nullptr) << "the window losing the activation hears it";
  // The one message comes from showing a. Moving the activation between two windows of the same
  // program does not send another.
  EXPECT_EQ(logged_count(WM_ACTIVATEAPP, a), 1) << "the program was active all along";
  ShowWindow(b, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(b));
  // The activation passes to the visible window that is left instead of being lost.
  EXPECT_EQ(GetForegroundWindow(), a);
}

TEST_F(WindowModel, DestroyedWindowsFailSafelyAndTheirHandlesAreNotReused) {
  HWND h = make("Test Quitting");
  ShowWindow(h, SW_SHOW);
  // One message for the window and one for no window, so that the queue shows below which of them
  // the destruction removes.
  PostMessageA(h, WM_USER, 1, 2);
  PostMessageA(nullptr, WM_USER + 1, 0, 0);
  message_log().clear();
  ASSERT_TRUE(DestroyWindow(h));
  // The window loses activation and focus while it still exists and hears WM_DESTROY last. Its
  // procedure can thus still use the window in the first three.
  EXPECT_EQ(logged_ids(h), (std::vector<UINT>{WM_ACTIVATE, WM_ACTIVATEAPP, WM_KILLFOCUS, WM_DESTROY}));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  RECT r;
  // From here each call gets the dead handle and has to fail by its return value. Programs do keep
  // handles after a destroy, so a crash or a success would both be wrong.
  EXPECT_FALSE(GetWindowRect(h, &r));
  EXPECT_EQ(GetLastError(), 1400u);
  EXPECT_FALSE(GetClientRect(h, &r));
  EXPECT_FALSE(SetWindowPos(h, nullptr, 0, 0, 1, 1, 0));
  EXPECT_FALSE(ShowWindow(h, SW_SHOW));
  EXPECT_FALSE(PostMessageA(h, WM_USER, 0, 0));
  EXPECT_FALSE(DestroyWindow(h));
  EXPECT_EQ(SendMessageA(h, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetWindowLongA(h, GWL_STYLE), 0);
  // What was posted to it is gone; what was posted to no window and the quit stay.
  MSG msg;
  // The WM_USER posted to h is skipped: the first message out is the one posted to no window.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_USER + 1);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  // The quit comes out after the remaining posted message. It dates from the destruction of this
  // "Test Quitting" window.
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  HWND again = make();
  // If the value came back, a stale copy of h would silently mean the new window, and IsWindow(h)
  // would turn true again.
  EXPECT_NE(again, h) << "a new window in the same slot gets another handle";
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(IsWindow((HWND)(uintptr_t)1)) << "the display's marker for another instance";
  EXPECT_FALSE(IsWindow((HWND)(uintptr_t)0x7FFFFFF0));
}

TEST_F(WindowModel, DestroyingAnOwnerDestroysItsPopupsAndChildrenFirst) {
  HWND owner = make();
  ShowWindow(owner, SW_SHOW);
  // The last argument is an owner for the popup and a parent for the child. GetParent answers with
  // it in both cases, and both windows depend on it for their lifetime.
  HWND popup = make("Test Main", 0, 0, 100, 100, WS_POPUP, owner);
  HWND child = make("Test Main", 0, 0, 50, 20, WS_CHILD, owner);
  EXPECT_EQ(GetParent(popup), owner);
  EXPECT_EQ(GetParent(child), owner);
  ShowWindow(child, SW_SHOW);
  EXPECT_EQ(GetForegroundWindow(), owner) << "a child is not activated";
  SetWindowTextA(child, "Child");
  EXPECT_EQ(FindWindowA(nullptr, "Child"), nullptr) << "children are not found";
  message_log().clear();
  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(popup));
  EXPECT_FALSE(IsWindow(child));
  // Popup, child and owner make three. The checks that follow fix only that the owner is not first
  // and has the last message; the order of the other two is left open.
  ASSERT_EQ(logged_count(WM_DESTROY), 3);
  EXPECT_NE(logged_first(WM_DESTROY)->hwnd, owner);
  EXPECT_EQ(message_log().back().hwnd, owner);
}

TEST_F(WindowModel, FindWindowMatchesClassWithoutCaseAndTitleExactly) {
  HWND a = make();
  SetWindowTextA(a, "First");
  HWND b = make("Test Quitting");
  SetWindowTextA(b, "Second");
  struct Case {
    const char *cls, *title;
    HWND expect;
  };
  // A null class or title matches anything. When both are given they must fit the same window:
  // "Test Main" with "Second" finds nothing, although each exists on its own. "first" fails
  // because titles do compare case.
  const Case cases[] = {
      {"test main", nullptr, a}, {"TEST QUITTING", nullptr, b}, {nullptr, "Second", b},
      {"Test Main", "First", a}, {"Test Main", "first", nullptr}, {"Test Main", "Second", nullptr},
      {"Other", nullptr, nullptr},
  };
  for (const Case &c : cases)
    EXPECT_EQ(FindWindowA(c.cls, c.title), c.expect) << (c.cls ? c.cls : "-") << " " << (c.title ? c.title : "-");
  char title[16];
  // The length is returned without the terminator.
  EXPECT_EQ(GetWindowTextA(b, title, sizeof title), 6);
  EXPECT_STREQ(title, "Second");
  DestroyWindow(a);
  // The class is still registered, but the search looks at windows and not at classes.
  EXPECT_EQ(FindWindowA("Test Main", nullptr), nullptr);
}

TEST_F(WindowModel, RaisingAnotherInstanceFindsItsLastActivePopup) {
  HWND main_window = make();
  HWND popup = make("Test Main", 0, 0, 100, 100, WS_POPUP | WS_CAPTION, main_window);
  ShowWindow(main_window, SW_SHOW);
  EXPECT_EQ(GetLastActivePopup(main_window), main_window) << "no popup was active yet";
  ShowWindow(popup, SW_SHOW);
  // Going back to the main window must not wipe out the memory of the popup. That lets a second
  // instance raise the dialog the user was last in, not the window behind it.
  SetForegroundWindow(main_window);
  EXPECT_EQ(GetForegroundWindow(), main_window);
  EXPECT_EQ(GetLastActivePopup(main_window), popup);
  // Raises the popup in the z-order and activates it too; the two checks below cover one effect
  // each.
  EXPECT_TRUE(BringWindowToTop(popup));
  EXPECT_EQ(plat_window_z_order(0), popup);
  EXPECT_EQ(GetForegroundWindow(), popup);
  DestroyWindow(popup);
  // A destroyed popup must be forgotten here, or the caller would be handed a dead handle.
  EXPECT_EQ(GetLastActivePopup(main_window), main_window);
  EXPECT_EQ(GetForegroundWindow(), main_window) << "the activation went back to the owner";
}

TEST_F(WindowModel, TopmostWindowsStayAboveTheOthers) {
  // None of the three is shown, so the z-order holds hidden windows as well. Index 0 is the top,
  // and the index after the last window gives null.
  HWND a = make();
  HWND b = make();
  HWND c = make();
  SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(GetWindowLongA(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // b goes to the top of the ordinary windows but not past the topmost a: a, b, c.
  BringWindowToTop(b);
  EXPECT_EQ(plat_window_z_order(0), a);
  EXPECT_EQ(plat_window_z_order(1), b);
  EXPECT_EQ(plat_window_z_order(2), c);
  EXPECT_EQ(plat_window_z_order(3), nullptr);
  // b drops below c, which gives a, c, b.
  SetWindowPos(b, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(plat_window_z_order(1), c);
  EXPECT_EQ(plat_window_z_order(2), b);
  SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_FALSE(GetWindowLongA(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // Losing the topmost mark leaves a first among the ordinary windows; it does not sink below
  // them.
  EXPECT_EQ(plat_window_z_order(0), a);
}

TEST_F(WindowModel, AnInvalidWindowIsPaintedOnceTheQueueIsEmpty) {
  HWND h = make();
  ShowWindow(h, SW_SHOW);
  // Showing the window has already made it invalid, so a paint is due before this message is
  // posted, and still the message comes out first.
  PostMessageA(h, WM_USER, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_USER) << "posted messages come before the paint";
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_PAINT);
  EXPECT_EQ(msg.hwnd, h);
  // WM_PAINT is made up from the invalid area each time the queue has nothing else, so PM_REMOVE
  // takes nothing away. A loop that does not validate keeps getting it.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "the paint stays until the area is validated";
  EXPECT_EQ(msg.message, (UINT)WM_PAINT);
  DispatchMessageA(&msg);  // the default handling validates
  EXPECT_FALSE(plat_window_needs_paint(h));
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
  EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  message_log().clear();
  // Calls the procedure directly without a trip through the queue, so the paint is in the log at
  // once and none is left to fetch.
  UpdateWindow(h);
  EXPECT_EQ(logged_count(WM_PAINT), 1);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(WindowModel, ScreenMetricsAndTheCursor) {
  plat_screen_size_set(800, 600);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
  // The same 19 that a menu adds to the frame in AdjustWindowRectEx; the two have to agree for a
  // client to come out at the size asked for.
  EXPECT_EQ(GetSystemMetrics(SM_CYMENU), 19);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  // With an instance the name is looked up among that module's resources, and a missing one gives
  // null, not the arrow.
  EXPECT_EQ(LoadCursorA((HINSTANCE)(uintptr_t)0x1000, "NoSuchCursor"), nullptr);
  // SetCursor returns the cursor it replaces, so null from the next call is not a failure: it
  // means that none was set.
  EXPECT_EQ(SetCursor(nullptr), arrow) << "the arrow shows at first";
  EXPECT_EQ(SetCursor(arrow), nullptr);
  // ShowCursor works on a counter that starts at 0 and returns its new value. Two hides need two
  // shows, and the test ends at 0 so that the cursor is left as it was.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(FALSE), -2);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
}

// The menu layer tells the window it has a menu bar; the client area gives it room.
TEST_F(WindowModel, AnAttachedMenuBarTakesItsHeightFromTheClient) {
  HWND h = make();
  RECT cr;
  plat_window_menu_attached_set(h, TRUE);
  EXPECT_TRUE(plat_window_menu_attached(h));
  GetClientRect(h, &cr);
  // The outer size does not change. The menu takes its 19 from the client, which gets them back
  // when the menu is detached.
  EXPECT_EQ(cr.bottom, 600 - 19);
  plat_window_menu_attached_set(h, FALSE);
  GetClientRect(h, &cr);
  EXPECT_EQ(cr.bottom, 600);
}

// The hooks below are lambdas without captures and cannot reach the test's locals, so what they
// count is kept here.
int created_count = 0, destroyed_count = 0;
HWND destroyed_last = nullptr;

TEST_F(WindowModel, ObserversHearOfEveryWindowMadeAndDestroyed) {
  PLAT_WINDOW_HOOKS hooks = {[](HWND) { ++created_count; },
                             [](HWND h) {
                               ++destroyed_count;
                               destroyed_last = h;
                               // Observers are told before the handle dies, so they can still look
                               // up what they keep for it.
                               EXPECT_TRUE(IsWindow(h)) << "still a window while it is told";
                             }};
  plat_window_hooks_set(&hooks);
  // Zeroed after the hooks are set and before make(), so only the window made here is counted.
  created_count = destroyed_count = 0;
  HWND h = make();
  EXPECT_EQ(created_count, 1);
  DestroyWindow(h);
  EXPECT_EQ(destroyed_count, 1);
  EXPECT_EQ(destroyed_last, h);
  // The hooks outlast the test unless they are cleared, and would then count the windows of later
  // tests.
  plat_window_hooks_set(nullptr);
}

// ---- With a display ---------------------------------------------------------------

class WindowOnDisplay : public WindowModel {
 protected:
  void SetUp() override {
    // The base comes first because it sets up the model without a display; the lines after it
    // override that for this group.
    WindowModel::SetUp();
    plat_window_video_enable(1);
    // Skipping in SetUp keeps the body of the test from running at all.
    if (!plat_window_video_on()) GTEST_SKIP() << "no display: SDL's video cannot start";
    plat_screen_size_set(0, 0);  // the desktop's size again
  }
};

TEST_F(WindowOnDisplay, TheSdlWindowIsTheClientAreaAndShowsOnlyWhenShown) {
  HWND h = make("Test Main", 40, 30, 320, 240);
  SDL_Window *sdl = (SDL_Window *)plat_window_sdl(h);
  ASSERT_NE(sdl, nullptr);
  EXPECT_EQ(plat_window_from_sdl_id(SDL_GetWindowID(sdl)), h);
  // The SDL window exists from creation on but stays hidden until ShowWindow, just like the model.
  EXPECT_FALSE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN);
  int w = 0, hgt = 0;
  SDL_GetWindowSize(sdl, &w, &hgt);
  EXPECT_EQ(w, 320);
  // SDL is given the client size of 320 x 240, since the window system draws its own frame around
  // it.
  EXPECT_EQ(hgt, 240);
  ShowWindow(h, SW_SHOW);
  EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN);
  EXPECT_EQ(GetForegroundWindow(), h) << "shown means active, window manager or not";
  SetWindowPos(h, nullptr, 0, 0, 408, 327, SWP_NOMOVE | SWP_NOZORDER);
  SDL_GetWindowSize(sdl, &w, &hgt);
  // The outer 408 x 327 less the model's frame of 8 x 27 gives 400 x 300.
  EXPECT_EQ(w, 400);
  EXPECT_EQ(hgt, 300);
  EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
  // The events the window system sends back for our own changes change nothing.
  message_log().clear();
  // Takes in the events that SDL queued for the changes above. Passing them on as new ones would
  // send WM_SIZE twice for a single change.
  drain();
  EXPECT_EQ(logged_count(WM_SIZE), 0);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_EQ(GetForegroundWindow(), h);
  DestroyWindow(h);
  EXPECT_EQ(plat_window_from_sdl_id(SDL_GetWindowID(sdl)), nullptr);
}

TEST_F(WindowOnDisplay, APopupWithoutCaptionIsBorderless) {
  HWND h = make("Test Main", 300, 300, 64, 64, WS_POPUP | WS_DLGFRAME);
  SDL_Window *sdl = (SDL_Window *)plat_window_sdl(h);
  ASSERT_NE(sdl, nullptr);
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together. WS_DLGFRAME alone is no caption, so the
  // window system must not add a title bar.
  EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_BORDERLESS);
}

}  // namespace
