// The display's window procedure: activation, minimising and restoring,
// the system commands it swallows, display changes, keys, the menu loop,
// and the Display, resolution, mode and language commands with the resume
// message that follows them.
#include "window_fixture.h"
#include "win_kernel.h"

namespace {

using WindowProc = DisplayWindow;

// Calls the window procedure directly instead of going through the queue, so whatever a handler
// posts is still waiting when the test reads it with posted().
LRESULT proc(UINT message, WPARAM wparam, LPARAM lparam = 0) {
  return ks_dsp_window_proc(ks_dsp_hwnd, message, wparam, lparam);
}

// Counts calls of the language callback. The callback is a plain function pointer and cannot carry
// state, so the count lives here and each case sets it back to zero.
i32 language_changes = 0;
void count_language_change(void) { language_changes++; }

// ---------------------------------------------------------------------------
// Activation

TEST_F(WindowProc, ActivationFollowsTheLowWordOfPlainValuesOnly) {
  // The one message a case expects in the queue afterwards: none, or a WM_SYSCOMMAND that restores
  // or minimises.
  enum Post { NONE, RESTORE, MINIMIZE };
  struct Case {
    WPARAM wparam;
    i32 minimized_before;
    // The expected active value is checked against both the display's flag and the game's copy,
    // which must move together. A 9 means neither was written.
    i32 active, minimized;
    Post post;
    DWORD priority;
  };
  // Only a wParam of exactly 0, 1 or 2 counts. WA_INACTIVE on a window that is not minimised
  // clears the active flags and posts SC_MINIMIZE. WA_ACTIVE on a minimised one leaves the flags
  // alone and posts SC_RESTORE, so waking up is left to the restore.
  const Case cases[] = {
      {WA_ACTIVE, 0, 1, 0, NONE, HIGH_PRIORITY_CLASS},
      {WA_CLICKACTIVE, 0, 1, 0, NONE, HIGH_PRIORITY_CLASS},  // the flag is 1, not the value 2
      {WA_INACTIVE, 0, 0, 0, MINIMIZE, NORMAL_PRIORITY_CLASS},
      {WA_INACTIVE, 1, 0, 1, NONE, IDLE_PRIORITY_CLASS},
      {WA_ACTIVE, 1, 9, 1, RESTORE, NORMAL_PRIORITY_CLASS},
      {MAKEWPARAM(WA_ACTIVE, 1), 0, 9, 0, NONE, NORMAL_PRIORITY_CLASS},   // minimised in the high word
      {MAKEWPARAM(WA_INACTIVE, 1), 0, 9, 0, NONE, NORMAL_PRIORITY_CLASS},
      {3, 0, 9, 0, NONE, NORMAL_PRIORITY_CLASS},
      {((WPARAM)1 << 32) | WA_ACTIVE, 0, 9, 0, NONE, NORMAL_PRIORITY_CLASS},  // bits past the two words
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.wparam << " minimised " << c.minimized_before);
    // Priority belongs to the whole process and would carry over from the previous case. Starting
    // from normal makes a high or idle result the work of this message.
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    // The handler writes 0 or 1, so a 9 that survives shows that the message was ignored rather
    // than handled with the same result.
    ks_dsp_active = 9;
    game().active = 9;
    ks_dsp_minimized = c.minimized_before;
    proc(WM_ACTIVATE, c.wparam);
    EXPECT_EQ(ks_dsp_active, c.active);
    EXPECT_EQ(game().active, c.active);
    EXPECT_EQ(ks_dsp_minimized, c.minimized);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), c.priority);
    std::vector<MSG> msgs = posted();
    if (c.post == NONE) {
      EXPECT_TRUE(msgs.empty());
    } else {
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_EQ(msgs[0].message, (UINT)WM_SYSCOMMAND);
      EXPECT_EQ(msgs[0].wParam, (WPARAM)(c.post == RESTORE ? SC_RESTORE : SC_MINIMIZE));
    }
  }
}

TEST_F(WindowProc, ActivationInFullScreenHidesTheFrameAndRemembersWhenMinimised) {
  fullscreen_in(MODE_800);
  ks_dsp_video_on = 1;
  // Activation has to take a real menu off the window and keep its handle in ks_dsp_menu, because
  // the menu loop later puts that same menu back.
  HMENU menu = CreateMenu();
  SetMenu(hwnd(), menu);
  proc(WM_ACTIVATE, WA_ACTIVE);
  EXPECT_EQ(style() & (WS_CAPTION | WS_SYSMENU), 0u);
  EXPECT_EQ(GetMenu(hwnd()), nullptr);
  EXPECT_EQ(ks_dsp_menu, menu);

  // Losing activation while minimised in full screen records a 1, which tells a later restore to
  // go back to full screen.
  ks_dsp_minimized = 1;
  proc(WM_ACTIVATE, WA_INACTIVE);
  EXPECT_EQ(ks_dsp_minimized_fullscreen, 1);
}

// ---------------------------------------------------------------------------
// Minimising and restoring

TEST_F(WindowProc, AltTabLeavesFullScreenMinimisedAndRestoreReturnsToIt) {
  // The round trip must give the same result whether or not the back end holds the screen
  // exclusively. The second pass therefore sets every flag again, since the first one changed
  // them.
  for (i32 exclusive : {1, 0}) {
    SCOPED_TRACE(testing::Message() << "exclusive " << exclusive);
    ks_dsp_3d_exclusive = exclusive;
    game().options.flags = KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY;
    fullscreen_in(MODE_800);
    ks_dsp_active = 1;
    ks_dsp_video_on = 1;
    ks_dsp_minimized = 0;
    // -1 means that no state is remembered; 0 and 1 stand for windowed and full screen.
    ks_dsp_minimized_fullscreen = -1;
    // The window must be visible and its queue empty before the key, or the later IsIconic check
    // and pump() would see leftovers of the set-up.
    ShowWindow(hwnd(), SW_RESTORE);
    posted();

    send(WM_SYSKEYDOWN, VK_TAB);
    // The flags and the video mode are checked before pump(), so full screen must already be left
    // inside the key handler. The iconic window and the cleared active flags are checked only once
    // the queue has run.
    EXPECT_EQ(ks_dsp_fullscreen, 0);
    EXPECT_EQ(ks_dsp_minimized, 1);
    EXPECT_EQ(ks_dsp_minimized_fullscreen, 1);
    EXPECT_EQ(fake().mode.width, 1600u) << "the windowed mode";
    EXPECT_EQ(fake().mode_fullscreen, 0);
    pump();
    EXPECT_TRUE(IsIconic(hwnd()));
    EXPECT_EQ(ks_dsp_active, 0);
    EXPECT_EQ(game().active, 0);

    // Restoring uses up the remembered 1: the 800 wide mode returns and the value goes back to -1,
    // so a second restore would not toggle again.
    send(WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_EQ(ks_dsp_fullscreen, 1);
    EXPECT_EQ(ks_dsp_minimized, 0);
    EXPECT_EQ(ks_dsp_minimized_fullscreen, -1);
    EXPECT_EQ(fake().mode.width, 800u);
    EXPECT_EQ(fake().mode_fullscreen, 1);
    EXPECT_FALSE(IsIconic(hwnd()));
    // The posted messages are run as well, to show that they wake the display without throwing it
    // out of full screen again.
    pump();
    EXPECT_EQ(ks_dsp_active, 1);
    EXPECT_EQ(game().active, 1);
    EXPECT_EQ(ks_dsp_fullscreen, 1);
  }
}

// A toggle is due when the remembered state differs from the present one, or when the display is
// windowed although the options allow full screen only. With fullscreen 0 and remembered 1 there
// is one mode switch and fullscreen ends as 1; with remembered 0 nothing switches.
TEST_F(WindowProc, RestoreAndCaptionDragToggleOnlyForARememberedStateOrFullScreenOnly) {
  struct Case {
    WPARAM command;
    u32 flags;
    i32 fullscreen, remembered;
    i32 toggles;
  };
  const Case cases[] = {
      {0xF012, KS_DSP_USE_3D, 0, -1, 0},  // a caption drag with nothing remembered
      {SC_RESTORE, KS_DSP_USE_3D, 0, -1, 0},
      {SC_RESTORE, KS_DSP_USE_3D, 1, -1, 0},
      {SC_RESTORE, KS_DSP_USE_3D, 0, 0, 0},  // remembered, the same
      {SC_RESTORE, KS_DSP_USE_3D, 0, 1, 1},  // remembered, another
      {0xF012, KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, 0, -1, 1},  // full screen only, windowed: back to it
      {SC_RESTORE, KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, 1, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.command << " flags " << c.flags << " full " << c.fullscreen
                                    << " remembered " << std::dec << c.remembered);
    game().options.flags = c.flags;
    ks_dsp_fullscreen = c.fullscreen;
    // The current mode index has to agree with the full-screen flag, since the toggle starts from
    // both.
    ks_dsp_mode_current = c.fullscreen ? MODE_800 : MODE_DESKTOP;
    ks_dsp_minimized_fullscreen = c.remembered;
    // Cleared first, so that the 1 expected below shows that the command woke the display even
    // when nothing was toggled.
    ks_dsp_active = 0;
    fake().calls.clear();
    proc(WM_SYSCOMMAND, c.command);
    EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), c.toggles);
    EXPECT_EQ(ks_dsp_fullscreen, c.toggles ? !c.fullscreen : c.fullscreen);
    // The remembered state is dropped in every case, with or without a toggle.
    EXPECT_EQ(ks_dsp_minimized_fullscreen, -1);
    EXPECT_EQ(ks_dsp_active, 1);
    // Only the last message is checked, because a toggle can post messages of its own before the
    // resume click.
    EXPECT_EQ(posted().back().message, (UINT)WM_LBUTTONDOWN);
  }
}

TEST_F(WindowProc, MinimiseRecordsFullScreenAndMaximiseMeansLowResolution) {
  fullscreen_in(MODE_800);
  ks_dsp_active = 1;
  // The style is cut down to a border, so the caption and other windowed bits found afterwards
  // must have been put back by the minimise command.
  SetWindowLongA(hwnd(), GWL_STYLE, WS_BORDER);
  proc(WM_SYSCOMMAND, SC_MINIMIZE);
  EXPECT_EQ(ks_dsp_active, 0);
  EXPECT_EQ(ks_dsp_fullscreen, 0);
  EXPECT_EQ(ks_dsp_minimized, 1);
  EXPECT_EQ(ks_dsp_minimized_fullscreen, 1);
  EXPECT_EQ(style() & KS_TEST_WINDOWED_STYLE, KS_TEST_WINDOWED_STYLE);
  EXPECT_TRUE(IsIconic(hwnd())) << "the default handling minimises";

  // Puts the window and flags back to a plain windowed state by hand, so that the maximise part
  // does not depend on the restore path.
  ShowWindow(hwnd(), SW_RESTORE);
  ks_dsp_minimized = 0;
  ks_dsp_fullscreen = 0;
  ks_dsp_mode_current = MODE_DESKTOP;
  posted();
  // A result of 0 with a window that is not zoomed shows that the command never reached the
  // default handling; it becomes a switch to 640 wide full screen instead.
  EXPECT_EQ(proc(WM_SYSCOMMAND, SC_MAXIMIZE), 0);
  EXPECT_FALSE(IsZoomed(hwnd()));
  EXPECT_EQ(ks_dsp_fullscreen, 1);
  EXPECT_EQ(fake().mode.width, 640u);
  // Comparing the whole list fixes both the count and the kind: two resume clicks and nothing
  // else.
  EXPECT_EQ(posted_ids(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDOWN}));
}

// A result of 1 means the command was swallowed. The full-screen-only flag is enough for the
// switching commands, even while windowed as in the first row. Without that flag, the display must
// be in full screen and the back end must hold the screen. The screen saver and monitor power rows
// expect 0.
TEST_F(WindowProc, SwitchingAndPowerCommandsAreSwallowedWhenFullScreenMustHold) {
  struct Case {
    WPARAM command;
    u32 flags;
    i32 exclusive, fullscreen;
    LRESULT result;
  };
  const Case cases[] = {
      {SC_NEXTWINDOW, KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, 0, 0, 1},
      {SC_PREVWINDOW, KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, 0, 1, 1},
      {SC_TASKLIST, KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, 0, 1, 1},
      {SC_TASKLIST, KS_DSP_USE_3D, 1, 1, 1},  // a screen the back end holds
      {SC_NEXTWINDOW, KS_DSP_USE_3D, 1, 0, 0},
      {SC_TASKLIST, KS_DSP_USE_3D, 0, 1, 0},
      {SC_SCREENSAVE, KS_DSP_USE_3D, 0, 0, 0},
      {SC_MONITORPOWER, KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.command << " flags " << c.flags << " exclusive "
                                    << c.exclusive << " full " << c.fullscreen);
    game().options.flags = c.flags;
    ks_dsp_3d_exclusive = c.exclusive;
    ks_dsp_fullscreen = c.fullscreen;
    EXPECT_EQ(proc(WM_SYSCOMMAND, c.command), c.result);
    // A command that gets past the handler must not minimise the window or leave anything in the
    // queue either.
    EXPECT_FALSE(IsIconic(hwnd()));
    EXPECT_TRUE(posted().empty());
  }
}

// Either of the two "only" options blocks the key completely: no mode switch, no change of state
// and no message. With neither set, the key works in both directions.
TEST_F(WindowProc, AltEnterTogglesOnlyWhenTheOptionsAllowBoth) {
  struct Case {
    u32 flags;
    i32 fullscreen, minimized;
    i32 toggles;
  };
  const Case cases[] = {
      {KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, 1, 0, 0},  // full screen only: nothing at all
      {KS_DSP_USE_3D | KS_DSP_WINDOWED_ONLY, 0, 0, 0},
      {KS_DSP_USE_3D, 1, 0, 1},
      {KS_DSP_USE_3D, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " full " << c.fullscreen);
    game().options.flags = c.flags;
    ks_dsp_fullscreen = c.fullscreen;
    ks_dsp_mode_current = c.fullscreen ? MODE_800 : MODE_DESKTOP;
    ks_dsp_minimized = c.minimized;
    // The fake back end keeps adding to its call list, so it is emptied for each case to make the
    // count that of a single key press.
    fake().calls.clear();
    proc(WM_SYSKEYDOWN, VK_RETURN);
    EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), c.toggles);
    EXPECT_EQ(ks_dsp_fullscreen, c.toggles ? !c.fullscreen : c.fullscreen);
    // A toggle posts exactly one message and a refused key posts none, so the expected count is
    // the toggle count itself.
    EXPECT_EQ(posted().size(), (size_t)c.toggles);
  }
}

TEST_F(WindowProc, TheResumeClickWakesTheDisplayAndFullScreenOnlyGoesBackToFullScreen) {
  game().options.flags = KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY;
  // The minimised flag is checked before anything else happens, so a stray click cannot wake a
  // display that has no visible window.
  ks_dsp_minimized = 1;
  proc(WM_LBUTTONDOWN, 0);
  EXPECT_EQ(ks_dsp_active, 0) << "ignored while minimised";

  // The same click now sets both active flags and, because only full screen is allowed, also
  // leaves the windowed state for the 800 wide mode.
  ks_dsp_minimized = 0;
  proc(WM_LBUTTONDOWN, 0);
  EXPECT_EQ(ks_dsp_active, 1);
  EXPECT_EQ(game().active, 1);
  EXPECT_EQ(ks_dsp_fullscreen, 1);
  EXPECT_EQ(fake().mode.width, 800u);
  EXPECT_EQ(style() & (WS_CAPTION | WS_SYSMENU), 0u) << "the frame goes in full screen";
}

TEST_F(WindowProc, DestroyEndsTheLoopAndPaintAndFrameFollowTheState) {
  // The message is handed over without destroying the window, so the handle stays usable for the
  // checks that follow.
  proc(WM_DESTROY, 0);
  MSG msg;
  // Taking WM_QUIT out of the queue also keeps it from ending a later message loop on this thread.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);

  // While active the handler answers WM_PAINT itself with 1; while inactive the 0 comes from the
  // default handling.
  ks_dsp_active = 1;
  EXPECT_EQ(proc(WM_PAINT, 0), 1);
  ks_dsp_active = 0;
  EXPECT_EQ(proc(WM_PAINT, 0), 0);

  ks_dsp_active = 1;
  ks_dsp_video_on = 1;
  ks_dsp_fullscreen = 1;
  // In full screen the 0 keeps the default handling from drawing a title bar over the picture.
  EXPECT_EQ(proc(WM_NCACTIVATE, 1), 0);
  ks_dsp_fullscreen = 0;
  EXPECT_EQ(proc(WM_NCACTIVATE, 1), TRUE) << "windowed: the default handling";
}

// Counts presents made through the hook; set to zero before each paint.
i32 paint_presents = 0;
i32 count_paint_present(void) {
  paint_presents++;
  return 1;
}

// A present needs all four conditions: active, video on, windowed and a splash window. The return
// value depends on the active flag alone, so active rows give 1 even when nothing is presented.
TEST_F(WindowProc, PaintPresentsOnlyWindowedWithTheVideoOnWhileTheSplashShows) {
  struct Case {
    i32 active, video_on, fullscreen, splash;
    LRESULT result;
    i32 presents;
  };
  const Case cases[] = {
      {1, 1, 0, 1, 1, 1},
      {1, 1, 0, 0, 1, 0},  // no splash window
      {1, 1, 1, 1, 1, 0},  // full screen
      {1, 0, 0, 1, 1, 0},  // video off
      {0, 1, 0, 1, 0, 0},  // inactive: the default handling
  };
  ks_dsp_present_hook = count_paint_present;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "active " << c.active << " video " << c.video_on << " full "
                                    << c.fullscreen << " splash " << c.splash);
    ks_dsp_active = c.active;
    ks_dsp_video_on = c.video_on;
    ks_dsp_fullscreen = c.fullscreen;
    // The handler only needs a window to be set here, so the test's own window stands in for the
    // splash.
    ks_dsp_splash_window = c.splash ? hwnd() : nullptr;
    paint_presents = 0;
    EXPECT_EQ(proc(WM_PAINT, 0), c.result);
    EXPECT_EQ(paint_presents, c.presents);
  }
  // Both are globals that outlive the test, so they are cleared to keep later paints from reaching
  // the counter.
  ks_dsp_splash_window = nullptr;
  ks_dsp_present_hook = nullptr;
}

// Placing means enforcing the minimum client size: a 500 x 400 client grows to 640 x 480. Active
// displays and the minimised or maximised kinds keep 500 x 400.
TEST_F(WindowProc, MovesAndSizesPlaceTheWindowOnlyWhileInactiveAndNotForMinimiseOrMaximise) {
  struct Case {
    UINT message;
    WPARAM kind;
    i32 active;
    bool placed;
  };
  const Case cases[] = {
      {WM_SIZE, SIZE_RESTORED, 0, true},
      {WM_MOVE, 0, 0, true},
      {WM_SIZE, SIZE_RESTORED, 1, false},
      {WM_MOVE, 0, 1, false},
      {WM_SIZE, SIZE_MINIMIZED, 0, false},
      {WM_SIZE, SIZE_MAXIMIZED, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.message << " kind " << c.kind << " active " << c.active);
    // A client below the minimum, made while the display is active so that
    // the sizing itself places nothing.
    ks_dsp_active = 1;
    plat_window_sized_by_system(hwnd(), 500, 400);
    ASSERT_EQ(client().right, 500);
    // Set only after the sizing above, so the message sent next is the only one that can place the
    // window in an inactive case.
    ks_dsp_active = c.active;
    proc(c.message, c.kind, MAKELPARAM(500, 400));
    EXPECT_EQ(client().right, c.placed ? 640 : 500);
    EXPECT_EQ(client().bottom, c.placed ? 480 : 400);
  }
}

// ---------------------------------------------------------------------------
// Display changes

TEST_F(WindowProc, ADisplayChangeFollowsTheNewModeOrMinimisesFullScreenOnly) {
  struct Case {
    u32 flags;
    i32 video_on;
    WPARAM depth;
    i32 w, h;
    i32 switches;
    bool minimise;
  };
  const Case cases[] = {
      {KS_DSP_USE_3D, 1, 16, 1024, 768, 1, false},
      {KS_DSP_USE_3D, 1, 16, 800, 600, 0, false},   // the mode set now
      {KS_DSP_USE_3D, 1, 16, 1280, 720, 0, false},  // a size the list lacks
      {KS_DSP_USE_3D, 0, 16, 1024, 768, 0, false},  // video off
      {KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, 1, 16, 1024, 768, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " flags " << c.flags << " video " << c.video_on);
    game().options.flags = c.flags;
    // Every case starts again from 800 x 600, because the first row leaves the display in the 1024
    // mode.
    fullscreen_in(MODE_800);
    ks_dsp_video_on = c.video_on;
    fake().calls.clear();
    proc(WM_DISPLAYCHANGE, c.depth, MAKELPARAM(c.w, c.h));
    EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), c.switches);
    if (c.switches) {
      EXPECT_EQ(ks_dsp_mode_current, MODE_1024);
    }
    std::vector<MSG> msgs = posted();
    bool minimise = false;
    // The queue may hold other messages too, so it is searched for the minimise command rather
    // than compared as a whole.
    for (const MSG &m : msgs) minimise |= m.message == WM_SYSCOMMAND && m.wParam == SC_MINIMIZE;
    EXPECT_EQ(minimise, c.minimise);
  }
}

// ---------------------------------------------------------------------------
// Keys

TEST_F(WindowProc, KeysMoveThePictureSwitchAndTakeASnapshot) {
  fullscreen_in(MODE_1024);
  struct Case {
    WPARAM key;
    i32 w, h;
  };
  // Keys 1 and 2 narrow and widen the picture by 12 pixels, and 3 and 4 do the same to its height.
  // The other dimension must not move.
  for (const Case &c : {Case{'1', 788, 600}, Case{'2', 812, 600}, Case{'3', 800, 588}, Case{'4', 800, 612}}) {
    // The resize takes differences, not sizes. After key 1 the width is 788, so 800 - 788 = 12
    // brings it back and each key starts from 800 x 600.
    ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, (i16)(800 - ks_dsp_virtual_screen.w),
                                 (i16)(600 - ks_dsp_virtual_screen.h), nullptr);
    proc(WM_KEYDOWN, c.key);
    EXPECT_EQ(ks_dsp_virtual_screen.w, c.w) << (char)c.key;
    EXPECT_EQ(ks_dsp_virtual_screen.h, c.h) << (char)c.key;
    // The rectangle on the screen has to follow the virtual screen, or the picture would be shown
    // at its old width.
    EXPECT_EQ(ks_dsp_full_rect.right - ks_dsp_full_rect.left, c.w) << (char)c.key;
  }
  ks_dsp_fullscreen = 0;
  ks_dsp_mode_current = MODE_DESKTOP;
  i16 w = ks_dsp_virtual_screen.w;
  proc(WM_KEYDOWN, '2');
  EXPECT_EQ(ks_dsp_virtual_screen.w, w) << "windowed: the keys leave the picture alone";

  posted();
  // F4 does not toggle by itself; it posts Alt+Enter and then the resume click, so the toggle runs
  // through the same handler and its option checks.
  proc(WM_KEYDOWN, VK_F4);
  std::vector<MSG> msgs = posted();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].message, (UINT)WM_SYSKEYDOWN);
  EXPECT_EQ(msgs[0].wParam, (WPARAM)VK_RETURN);
  EXPECT_EQ(msgs[0].lParam, 0);
  EXPECT_EQ(msgs[1].message, (UINT)WM_LBUTTONDOWN);

  proc(WM_KEYDOWN, VK_F9);
  EXPECT_EQ(fake().count("ks_bit_3d_save"), 1) << "the snapshot goes through the back end";
  EXPECT_TRUE(posted().empty());
}

// ---------------------------------------------------------------------------
// The menu loop

TEST_F(WindowProc, BelowSixForty480TheMenuLoopSwitchesToTheDesktopSizeFirst) {
  fullscreen_in(MODE_320);
  ks_dsp_active = 1;
  HMENU menu = CreateMenu();
  ks_dsp_menu = menu;
  // With the caption removed beforehand, finding it after the second pass shows that the handler
  // restored the frame.
  SetWindowLongA(hwnd(), GWL_STYLE, WS_BORDER);
  EXPECT_EQ(proc(WM_ENTERMENULOOP, 1, 0), 0);
  EXPECT_EQ(ks_dsp_active, 0);
  EXPECT_EQ(ks_dsp_mode_current, MODE_DESKTOP);
  EXPECT_EQ(fake().mode.width, 1600u);
  std::vector<MSG> msgs = posted();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back().message, (UINT)WM_ENTERMENULOOP);
  EXPECT_EQ(msgs.back().wParam, 1u);
  EXPECT_EQ(GetMenu(hwnd()), nullptr) << "the menu waits for the loop's second start";

  // The loop again, now in a mode the menu fits.
  fake().calls.clear();
  // Full screen is set again by hand, so the second pass shows the frame and menu over a
  // full-screen mode that is already large enough.
  ks_dsp_fullscreen = 1;
  EXPECT_EQ(proc(WM_ENTERMENULOOP, 1, 0), 0);
  EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), 0);
  EXPECT_NE(style() & WS_CAPTION, 0u);
  EXPECT_EQ(GetMenu(hwnd()), menu);
  EXPECT_GE(plat_menu_bar_draw_count(hwnd()), 1);
  // The second pass must not post the message again, or the loop would keep restarting itself.
  for (const MSG &m : posted()) EXPECT_NE(m.message, (UINT)WM_ENTERMENULOOP);
}

// The display stays in the small mode after a refusal. Posting the menu loop again would meet the
// same refusal and its message boxes without end, so the message may be repeated only after a
// successful switch.
TEST_F(WindowProc, ARefusedSwitchDoesNotAskForTheMenuLoopAgain) {
  // A desktop below the minimum cannot be switched to.
  modes_[MODE_DESKTOP] = mode(600, 400, 32);
  fullscreen_in(MODE_320);
  EXPECT_EQ(proc(WM_ENTERSIZEMOVE, 0, 0), 0);
  for (const MSG &m : posted()) EXPECT_NE(m.message, (UINT)WM_ENTERMENULOOP);
  EXPECT_EQ(ks_test_boxes().size(), 2u) << "the refusal's two messages";
}

// No menu can be shown here, so the handler posts the end of the loop followed by the resume
// click. The display stays active throughout.
TEST_F(WindowProc, OverAScreenTheBackEndHoldsTheMenuLoopEndsAtOnce) {
  ks_dsp_3d_exclusive = 1;
  fullscreen_in(MODE_800);
  ks_dsp_active = 1;
  for (UINT message : {WM_ENTERMENULOOP, WM_ENTERSIZEMOVE}) {
    EXPECT_EQ(proc(message, 0, 0), 0);
    EXPECT_EQ(posted_ids(), (std::vector<UINT>{WM_EXITMENULOOP, WM_LBUTTONDOWN}));
    EXPECT_EQ(ks_dsp_active, 1);
    // SetCursor returns the previous cursor, so a null result means the handler had already hidden
    // it.
    EXPECT_EQ(SetCursor(nullptr), nullptr) << "the cursor was hidden";
  }
}

// ---------------------------------------------------------------------------
// Commands

TEST_F(WindowProc, AGameCommandIsFollowedByOneResume) {
  // These ids must cause nothing but the resume. 50104 lies just past the four resolution entries,
  // and 50201 is a mode entry that needs the mode popup.
  for (WPARAM id : {40001u, 50006u, 50099u, 50104u, 50201u, 50300u}) {
    EXPECT_EQ(proc(WM_COMMAND, id), 0);
    std::vector<MSG> msgs = posted();
    ASSERT_EQ(msgs.size(), 1u) << id;
    EXPECT_EQ(msgs[0].message, (UINT)WM_LBUTTONDOWN);
    EXPECT_EQ(msgs[0].hwnd, hwnd());
    EXPECT_EQ(msgs[0].wParam, 0u);
    EXPECT_EQ(msgs[0].lParam, 0);
  }
  // The calls are not cleared inside the loop, so this one check covers all the ids.
  EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), 0);
}

// The menu command posts the same pair as F4. The order matters: the toggle has to run before the
// click that resumes the display.
TEST_F(WindowProc, TheFullScreenCommandPostsAltEnterAndTheResume) {
  proc(WM_COMMAND, 50003);
  std::vector<MSG> msgs = posted();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].message, (UINT)WM_SYSKEYDOWN);
  EXPECT_EQ(msgs[0].wParam, (WPARAM)VK_RETURN);
  EXPECT_EQ(msgs[1].message, (UINT)WM_LBUTTONDOWN);
}

// The command looks for another mode of the current size at 16 bits. Starting at index 0 with 800
// x 600 x 8, a second mode at 8 bits gives only the message box, while one at 16 bits is switched
// to as index 1 and turns ks_dsp_256_colors on.
TEST_F(WindowProc, ReducedColoursNeedAModeOfTheSizeAtTheDepth) {
  struct Case {
    i16 other_depth;  // depth of a second 800 x 600 mode
    const char *box;
    i32 colors_after;
  };
  for (const Case &c : {Case{8, "This resolution isn't supported!", 0}, Case{16, nullptr, 1}}) {
    SCOPED_TRACE(c.other_depth);
    ks_test_boxes_clear();
    modes_ = {mode(800, 600, 8), mode(800, 600, c.other_depth), mode(1600, 1200, 32)};
    modes_use();
    // The list has just been replaced, so the old indices mean nothing and both must be set to fit
    // the new one.
    ks_dsp_mode_desktop = 2;
    ks_dsp_mode_current = 0;
    ks_dsp_256_colors = 0;
    ks_dsp_virtual_bpp = 8;  // refusals of the switch are not under test
    fake().calls.clear();
    proc(WM_COMMAND, 50004);
    if (c.box) {
      ASSERT_EQ(ks_test_boxes().size(), 1u);
      EXPECT_EQ(ks_test_boxes()[0].text, c.box);
      EXPECT_EQ(ks_test_boxes()[0].caption, "(null)") << "no caption of its own";
      EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), 0);
      EXPECT_EQ(ks_dsp_mode_current, 0);
    } else {
      EXPECT_TRUE(ks_test_boxes().empty());
      EXPECT_EQ(fake().mode.bpp, 16);
      EXPECT_EQ(ks_dsp_mode_current, 1);
    }
    EXPECT_EQ(ks_dsp_256_colors, c.colors_after);
    EXPECT_EQ(posted().back().message, (UINT)WM_LBUTTONDOWN);
  }
}

TEST_F(WindowProc, DefaultSizeGivesTheDesignSizeBackInBothStates) {
  ks_dsp_window_size_set(100, 100, 1000, 750, nullptr);
  ASSERT_EQ(client().right, 1000);
  // The remembered rectangle is brought up to the moved window, because the command is expected to
  // keep the left edge at 100 while it changes the size.
  GetWindowRect(hwnd(), &ks_dsp_window_rect);
  posted();
  proc(WM_COMMAND, 50005);
  EXPECT_EQ(client().right, 800);
  EXPECT_EQ(client().bottom, 600);
  EXPECT_EQ(outer().left, 100);
  EXPECT_EQ(ks_dsp_virtual_screen.w, 800);
  EXPECT_EQ(posted().back().message, (UINT)WM_LBUTTONDOWN);

  fullscreen_in(MODE_1024);
  // Grows the picture to 824 x 612, so the command has something to undo in full screen.
  ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, 24, 12, nullptr);
  ASSERT_EQ(ks_dsp_virtual_screen.w, 824);
  proc(WM_COMMAND, 50005);
  EXPECT_EQ(ks_dsp_virtual_screen.w, 800);
  EXPECT_EQ(ks_dsp_virtual_screen.h, 600);
  // The picture is centred in 1024 x 768: (1024 - 800) / 2 = 112 on the left, and (768 - 600) / 2
  // + 600 = 684 at the bottom.
  EXPECT_EQ(ks_dsp_full_rect.left, 112);
  EXPECT_EQ(ks_dsp_full_rect.bottom, 684);
}

// The entry is the id minus 50100. 50103 is entry 3 and gives 1024 wide. An entry whose size has
// no mode, and an id past the last entry, switch nothing but still end with the resume click.
TEST_F(WindowProc, ResolutionCommandsSwitchToTheirEntrysSize) {
  struct Case {
    WPARAM id;
    i32 switches;
    u32 width;
  };
  // Entries: 320 x 200 (no such mode), 640 x 480, 800 x 600, 1024 x 768.
  for (const Case &c : {Case{50100, 0, 0}, Case{50101, 1, 640}, Case{50103, 1, 1024}, Case{50104, 0, 0}}) {
    fullscreen_in(MODE_800);
    fake().calls.clear();
    proc(WM_COMMAND, c.id);
    EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), c.switches) << c.id;
    if (c.switches) {
      EXPECT_EQ(fake().mode.width, c.width) << c.id;
    }
    EXPECT_EQ(posted().back().message, (UINT)WM_LBUTTONDOWN);
  }
}

// The mode index is the id minus 50201, so 50299 reaches index 98. 50300 is already the first
// language id and must not be taken as index 99.
TEST_F(WindowProc, ModeCommandsNeedTheModePopupAndStopBeforeTheLanguages) {
  modes_.clear();
  // With 120 modes index 99 exists, so no switch for 50300 proves that the range ends there and
  // not that the list ran out.
  for (int i = 0; i < 120; i++) modes_.push_back(mode(640 + 8 * i, 480 + 6 * i, 16));
  modes_use();
  ks_dsp_mode_current = 0;
  ks_dsp_mode_desktop = 0;
  struct Case {
    i32 mode_menu;
    WPARAM id;
    i32 index;  // -1: no switch
  };
  // The second row picks index 0, which is already current, and still expects one switch: choosing
  // a mode from the menu always sets it.
  for (const Case &c : {Case{0, 50201, -1}, Case{2, 50201, 0}, Case{2, 50299, 98}, Case{2, 50300, -1}}) {
    SCOPED_TRACE(testing::Message() << c.id << " menu " << c.mode_menu);
    game().params.mode_menu = c.mode_menu;
    fake().calls.clear();
    proc(WM_COMMAND, c.id);
    EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), c.index >= 0 ? 1 : 0);
    if (c.index >= 0) {
      EXPECT_EQ(ks_dsp_mode_current, c.index);
    }
    EXPECT_EQ(posted().back().message, (UINT)WM_LBUTTONDOWN);
    ks_dsp_mode_current = 0;
  }
}

// A switch needs several languages enabled, an id inside the list, a filled slot and a language
// different from the current one. The slot is the id minus 50300, so 50301 picks French and calls
// the callback once.
TEST_F(WindowProc, LanguageCommandsSwitchToAnotherPresentLanguage) {
  KS_LANGUAGE english = {(char *)"English", (char *)"EN", nullptr, nullptr, 1, 0};
  KS_LANGUAGE french = {(char *)"Francais", (char *)"FR", nullptr, nullptr, 2, 0};
  // A separate object with the same contents as the first slot, so comparing the slot pointers
  // would not be enough to recognise the same language.
  KS_LANGUAGE english_again = {(char *)"English", (char *)"EN", nullptr, nullptr, 1, 0};
  KS_LANGUAGE *slots[4] = {&english, &french, nullptr, &english_again};
  KS_LANGUAGE_LIST list = {4, 0, 1, slots};
  game().params.languages = &list;
  game().params.language_changed = count_language_change;
  // The callback is set both in the game's parameters and in the display's own variable, yet one
  // change may raise the count only by one.
  ks_dsp_language_changed = count_language_change;
  struct Case {
    i32 multi;
    WPARAM id;
    i32 current_after;
    i32 reloads;
  };
  const Case cases[] = {
      {1, 50301, 1, 1},  // another language
      {1, 50300, 0, 0},  // the current one
      {1, 50302, 0, 0},  // an empty slot
      {1, 50303, 0, 0},  // another slot of the same language
      {0, 50301, 0, 0},  // one language only
      {1, 50304, 0, 0},  // past the list
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " multi " << c.multi);
    // The first case moves the list to French, so the current slot goes back to English before
    // each command.
    list.current = 0;
    list.multi_languages = c.multi;
    language_changes = 0;
    proc(WM_COMMAND, c.id);
    EXPECT_EQ(list.current, c.current_after);
    EXPECT_EQ(language_changes, c.reloads) << "the game reloads its texts after the menu";
    EXPECT_EQ(posted().back().message, (UINT)WM_LBUTTONDOWN);
  }
  // The list is a local of this test, so the game must not keep a pointer to it once the test
  // returns.
  game().params.languages = nullptr;
}

TEST_F(WindowProc, EveryOtherMessageGoesToTheDefaultHandling) {
  // The default handling of WM_CLOSE destroys the window.
  proc(WM_CLOSE, 0);
  EXPECT_FALSE(IsWindow(hwnd()));
  // The handle is dead after the close, so it is cleared to keep later code from using it.
  ks_dsp_hwnd = nullptr;
}

}  // namespace
