// Window geometry and full screen: keep-aspect drags, the work area, the
// minimum size, the virtual screen in full screen, the switches between full
// screen and windowed, and a back end that holds the screen.
#include <cstring>

#include "window_fixture.h"

namespace {

using Geometry = DisplayWindow;

// Counts the calls of the hook below; the present test sets it to zero before use, so no other
// test's calls can count.
i32 presents = 0;
i32 count_present(void) {
  presents++;
  // A value other than 0 and 1, so that the present test can tell the hook's own result from a
  // plain yes or no.
  return 7;
}
// This count runs on through a test: the resize cases compare it before and after the one call
// they look at.
i32 repaints = 0;
void count_repaint(void) { repaints++; }

// ---------------------------------------------------------------------------
// Windowed: drags, work area, minimum size

struct DragCase {
  i32 keep_aspect;
  // These are client sizes, not outer ones: with the aspect off, a drag to 1000 x 600 has to give
  // a client of exactly 1000 x 600.
  i32 drag_w, drag_h;
  i32 client_w, client_h;
};

TEST_F(Geometry, ADraggedBorderGivesTheClientAndThePictureTheirSize) {
  // Each drag starts from 800 x 600, which also sets the 4:3 aspect. For 1000 x 600 the width
  // moved by 200 and the height by 0, so the height becomes 1000 * 600 / 800 = 750. For 800 x 900
  // the height leads, and the width becomes 900 * 800 / 600 = 1200.
  const DragCase cases[] = {
      {1, 1000, 600, 1000, 750},  // the width moved more: the height follows it
      {1, 800, 900, 1200, 900},   // the height moved more: the width follows it
      {0, 1000, 600, 1000, 600},  // without the aspect the drag stands
      {1, 500, 400, 640, 480},    // below the minimum: back to it, in the design aspect
      {0, 700, 300, 700, 480},    // below the minimum height only
  };
  for (const DragCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.drag_w << "x" << c.drag_h << " keep " << c.keep_aspect);
    game().options.keep_aspect = c.keep_aspect;
    game().options.flags = KS_DSP_USE_3D;
    // A null out rectangle makes the call move the real window. Every case needs this same start,
    // because which side moved more is measured against it.
    ks_dsp_window_size_set(100, 100, 800, 600, nullptr);
    ASSERT_EQ(client().right, 800);
    ks_dsp_active = 0;  // as in a drag (the size-move loop turns the display off)
    // The size may be corrected after the drag, but the upper left corner must stay where it was.
    RECT before = outer();
    fake().calls.clear();

    plat_window_sized_by_system(hwnd(), c.drag_w, c.drag_h);

    EXPECT_EQ(client().right, c.client_w);
    EXPECT_EQ(client().bottom, c.client_h);
    EXPECT_EQ(ks_dsp_virtual_screen.w, c.client_w);
    EXPECT_EQ(ks_dsp_virtual_screen.h, c.client_h);
    EXPECT_EQ(game().screen.w, c.client_w) << "the game's screen follows the virtual screen";
    // The game's screen holds its own pointer to the picture's pixels, so a resize must leave both
    // with the same buffer or the game would draw into the old one.
    EXPECT_EQ(game().screen.pixels, ks_dsp_virtual_screen.pixels);
    EXPECT_EQ(outer().left, before.left);
    EXPECT_EQ(outer().top, before.top);
    EXPECT_EQ(fake().resize_area.w, c.client_w) << "the back end hears the new size";
    // The busy mark must be down again at the end: while it is up, a later drag is ignored.
    EXPECT_EQ(ks_dsp_placement_busy, 0);
  }
}

TEST_F(Geometry, AWindowStaysInsideTheWorkArea) {
  struct Case {
    i32 x, y, w, h;
    i32 left, top;  // expected outer corner
    bool cut_w, cut_h;
  };
  // The area is 1600 x 1200. A window past the right or bottom edge goes to 0 on that axis, not
  // flush with the edge: x 1700 becomes 0 while y 40 stands. A client 1598 wide fits by itself,
  // but with its frame it passes 1600 and is cut.
  const Case cases[] = {
      {-30, 40, 800, 600, 0, 40, false, false},      // left of the area: moved right
      {50, -50, 800, 600, 50, 0, false, false},      // above it: moved down, height kept
      {1700, 40, 800, 600, 0, 40, false, false},     // past the right edge: to x 0
      {50, 1300, 800, 600, 50, 0, false, false},     // past the bottom: to y 0
      {0, 0, 1598, 600, 0, 0, true, false},          // wider than the area: cut to it
      {0, 0, 800, 1190, 0, 0, false, true},          // higher than the area
  };
  // Adjusting an empty rectangle leaves just what the frame and the caption add, so the expected
  // outer sizes follow the system's metrics instead of fixed numbers.
  RECT frame = {0, 0, 0, 0};
  AdjustWindowRectEx(&frame, KS_TEST_WINDOWED_STYLE, FALSE, 0);
  i32 extra_w = frame.right - frame.left, extra_h = frame.bottom - frame.top;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    RECT r = {};
    ks_dsp_window_size_set(c.x, c.y, c.w, c.h, &r);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.top, c.top);
    // A cut window has an outer width of exactly 1600, frame included; one that fits keeps its
    // client width plus the frame.
    EXPECT_EQ(r.right - r.left, c.cut_w ? 1600 : c.w + extra_w);
    EXPECT_EQ(r.bottom - r.top, c.cut_h ? 1200 : c.h + extra_h);
  }
  EXPECT_EQ(posted().size(), 0u) << "an out rectangle only computes";
}

TEST_F(Geometry, APositionOrSizeBeyondAnyScreenStaysOnTheScreen) {
  // As a damaged settings file can hand them over.
  struct Case {
    i32 x, y, w, h;
    i16 picture_w, picture_h;
  };
  // In the first case x + w is 2147483000 + 800, which is 153 more than an i32 can hold, so the
  // position has to be limited before such a sum is made.
  const Case cases[] = {
      {2147483000, 2147483000, 800, 600, 800, 600},
      {-2147483000, -2147483000, 800, 600, 800, 600},
      // Cut to 16 bits these sizes would read as 812 x 612: far beyond the mode, nothing changes.
      {100, 100, 65536 * 100 + 812, 65536 * 100 + 612, 800, 600},
      {100, 100, -2147483000, -2147483000, 640, 480},  // below the minimum
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    // The resize takes differences, not sizes, so this brings the picture back to 800 x 600
    // whatever the case before left. After 640 x 480 the differences would be 160 and 120.
    ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, (i16)(800 - ks_dsp_virtual_screen.w),
                                 (i16)(600 - ks_dsp_virtual_screen.h), nullptr);
    RECT r = {};
    // The out rectangle spares the window, not the picture: the last case expects the virtual
    // screen itself to go from 800 x 600 to 640 x 480.
    ks_dsp_window_size_set(c.x, c.y, c.w, c.h, &r);
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.left, 1600);
    EXPECT_LE(r.top, 1200);
    EXPECT_GT(r.right - r.left, 0);
    EXPECT_LE(r.right - r.left, 1600);
    EXPECT_GT(r.bottom - r.top, 0);
    EXPECT_LE(r.bottom - r.top, 1200);
    EXPECT_EQ(ks_dsp_virtual_screen.w, c.picture_w);
    EXPECT_EQ(ks_dsp_virtual_screen.h, c.picture_h);
  }
}

// The requested corner must come back in the rectangle while the real window keeps its left and
// right edges.
TEST_F(Geometry, AnOutRectangleLeavesTheWindowWhereItIs) {
  RECT before = outer();
  RECT r = {};
  ks_dsp_window_size_set(300, 200, 900, 700, &r);
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.top, 200);
  EXPECT_EQ(outer().left, before.left);
  EXPECT_EQ(outer().right, before.right);
}

TEST_F(Geometry, AWorkAreaSmallerThanTheMinimumWindowEndsTheSnap) {
  // The window with its frame cannot hold a 640 x 480 client on this screen:
  // the snap back to the minimum asks once and stops.
  plat_screen_size_set(640, 480);
  ks_dsp_active = 0;
  plat_window_sized_by_system(hwnd(), 500, 400);
  // The two sizes part here: the outer window is cut to the screen, while the picture stays at the
  // minimum. Repeating the snap until the client reached 640 x 480 would never end.
  RECT o = outer();
  EXPECT_LE(o.right - o.left, 640);
  EXPECT_LE(o.bottom - o.top, 480);
  EXPECT_EQ(ks_dsp_virtual_screen.w, 640);
  EXPECT_EQ(ks_dsp_virtual_screen.h, 480);
  EXPECT_EQ(ks_dsp_placement_busy, 0);
}

TEST_F(Geometry, WindowedSizeRestoresTheFrameAndTheMenuHeight) {
  // WS_OVERLAPPED is zero, so this clears the caption, the sizing border and the minimise box, and
  // each bit found later was set by the call.
  SetWindowLongA(hwnd(), GWL_STYLE, WS_OVERLAPPED);
  ks_dsp_window_size_set(10, 20, 800, 600, nullptr);
  EXPECT_EQ(style() & (WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX), WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX);
  // With style 0 and a menu, the height added to a 600 high client is taken as the menu's height;
  // subtracting the 600 leaves that alone.
  RECT m = {0, 0, 800, 600};
  AdjustWindowRect(&m, 0, TRUE);
  EXPECT_EQ(ks_dsp_menu_height, m.bottom - m.top - 600);
  EXPECT_EQ(outer().left, 10);
  EXPECT_EQ(outer().top, 20);
}

TEST_F(Geometry, NoPlacementBeforeAModeOrWhileMinimisedOrBusy) {
  struct Case {
    i32 applied, minimized, busy;
  };
  // Each case has just one reason to refuse: no mode applied, minimised, or a placement already
  // under way.
  for (const Case &c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{1, 0, 1}}) {
    ks_dsp_mode_applied = c.applied;
    ks_dsp_minimized = c.minimized;
    ks_dsp_placement_busy = c.busy;
    ks_dsp_active = 0;
    // The drag asks for a width of 500 or 510. If it were handled, the minimum would make the
    // picture 640 wide, so a width of 800 shows that it was ignored.
    plat_window_sized_by_system(hwnd(), 500 + (c.minimized + c.busy) * 10, 400);
    EXPECT_EQ(ks_dsp_virtual_screen.w, 800) << c.applied << c.minimized << c.busy;
  }
}

// ---------------------------------------------------------------------------
// Full screen: the virtual screen in the mode

TEST_F(Geometry, FullScreenResizeCentresThePictureInTheMode) {
  fullscreen_in(MODE_1024);
  ks_dsp_repaint = count_repaint;
  repaints = 0;
  struct Case {
    i16 dw, dh;
    i32 keep_aspect;
    i32 w, h, x, y;
  };
  // The corner is half of what the mode leaves over: for 812 x 600 in 1024 x 768, x is (1024 -
  // 812) / 2 = 106 and y is (768 - 600) / 2 = 84. With the aspect kept, the height is 812 * 600 /
  // 800 = 609, and half of the remaining 159 is rounded down to 79.
  const Case cases[] = {
      {12, 0, 0, 812, 600, 106, 84},
      {-12, 0, 0, 788, 600, 118, 84},
      {0, 12, 0, 800, 612, 112, 78},
      {0, -12, 0, 800, 588, 112, 90},
      {12, 0, 1, 812, 609, 106, 79},   // the height follows the width, centred again
      {0, 300, 0, 800, 600, 112, 84},  // taller than the mode: refused
      {-200, 0, 0, 800, 600, 112, 84}, // narrower than the minimum: refused
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dw << "," << c.dh << " keep " << c.keep_aspect);
    ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, (i16)(800 - ks_dsp_virtual_screen.w),
                                 (i16)(600 - ks_dsp_virtual_screen.h), nullptr);
    game().options.keep_aspect = c.keep_aspect;
    // Emptied first, because a refused resize must fill the rectangle too, with the picture's
    // unchanged place.
    ks_dsp_full_rect = {};
    // Read after the return to 800 x 600 above, since that resize may repaint as well and must not
    // be counted.
    i32 before = repaints;
    ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, c.dw, c.dh, &ks_dsp_full_rect);
    EXPECT_EQ(ks_dsp_virtual_screen.w, c.w);
    EXPECT_EQ(ks_dsp_virtual_screen.h, c.h);
    EXPECT_EQ(ks_dsp_virtual_screen.x, c.x);
    EXPECT_EQ(ks_dsp_virtual_screen.y, c.y);
    EXPECT_EQ(ks_dsp_full_rect.left, c.x);
    EXPECT_EQ(ks_dsp_full_rect.top, c.y);
    EXPECT_EQ(ks_dsp_full_rect.right, c.x + c.w);
    EXPECT_EQ(ks_dsp_full_rect.bottom, c.y + c.h);
    bool changed = c.w != 800 || c.h != 600;
    EXPECT_EQ(repaints - before, changed ? 1 : 0);
    if (changed) {
      EXPECT_EQ(fake().resize_area.x, c.x);
      EXPECT_EQ(fake().resize_area.h, c.h);
    }
    // The next round goes back to 800 x 600 before it sets its own option; with the aspect still
    // on, that step could have its differences altered.
    game().options.keep_aspect = 0;
  }
}

TEST_F(Geometry, TheDesignSizeFlagHoldsThePictureAtTheDesignSize) {
  fullscreen_in(MODE_1024);
  game().options.flags = KS_DSP_USE_3D | KS_DSP_DESIGN_SIZE;
  // 900 x 700 would fit into the 1024 x 768 mode, so the flag alone holds the size. The rectangle
  // is still filled, with left at (1024 - 800) / 2 = 112.
  ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, 100, 100, &ks_dsp_full_rect);
  EXPECT_EQ(ks_dsp_virtual_screen.w, 800);
  EXPECT_EQ(ks_dsp_virtual_screen.h, 600);
  EXPECT_EQ(ks_dsp_full_rect.left, 112);
}

TEST_F(Geometry, AResizedPictureIsBlankAndNamedForTheReports) {
  game().params.debug_names = 1;
  fullscreen_in(MODE_1024);
  // A mark in the old buffer: a resize that kept or copied the old contents would carry it into
  // the new picture.
  ks_dsp_virtual_screen.pixels[0] = 0x55;
  ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, 12, 12, nullptr);
  // This must stop the test on failure: the comparison below reads 812 * 612 * 2 = 993888 bytes at
  // two bytes a pixel, more than the 960000 of an 800 x 600 picture.
  ASSERT_EQ(ks_dsp_virtual_screen.w, 812);
  std::vector<u8> zero(812 * 612 * 2, 0);
  EXPECT_EQ(memcmp(ks_dsp_virtual_screen.pixels, zero.data(), zero.size()), 0);
  const char *name = ks_mem_name_get(ks_dsp_virtual_screen.pixels);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "KS_DSP resize virtual buffer");
}

TEST_F(Geometry, FullScreenSizeDropsTheFrameAndWith3dTheMenu) {
  struct Case {
    i32 with_3d;
    DWORD start_style;
  };
  // The second and fourth styles are what hiding the caption leaves of a
  // windowed frame: each of the three bits goes, whichever of them are there.
  const Case cases[] = {{1, KS_TEST_WINDOWED_STYLE},
                        {1, WS_THICKFRAME | WS_MINIMIZEBOX},
                        {0, KS_TEST_WINDOWED_STYLE},
                        {0, WS_THICKFRAME | WS_MINIMIZEBOX}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "3d " << c.with_3d << " style " << std::hex << c.start_style);
    ks_dsp_3d_on = c.with_3d;
    game().options.flags = c.with_3d ? KS_DSP_USE_3D : 0;
    fullscreen_in(MODE_1024);
    // Cleared so that the menu found here afterwards can only have been stored by the size call.
    ks_dsp_menu = nullptr;
    HMENU menu = CreateMenu();
    SetMenu(hwnd(), menu);
    SetWindowLongA(hwnd(), GWL_STYLE, (LONG)c.start_style);
    // The second call meets a style already stripped. Flipping the bits instead of clearing them
    // would bring them back.
    for (int twice = 0; twice < 2; twice++) {
      ks_dsp_window_size_set(0, 0, 800, 600, nullptr);
      EXPECT_EQ(style() & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX), 0u) << "call " << twice;
    }
    if (c.with_3d) {
      EXPECT_EQ(style() & WS_CAPTION, 0u);
      EXPECT_EQ(GetMenu(hwnd()), nullptr);
      EXPECT_EQ(ks_dsp_menu, menu) << "kept for the way back";
    } else {
      // The second start style has no WS_BORDER, so without 3D the call has to add it, not merely
      // leave it alone.
      EXPECT_NE(style() & WS_BORDER, 0u);
      EXPECT_EQ(GetMenu(hwnd()), menu);
    }
    // The call asked for 800 x 600, yet the window must cover the whole 1024 x 768 mode; in full
    // screen the requested size does not decide the outer one.
    EXPECT_EQ(outer().left, 0);
    EXPECT_EQ(outer().right, 1024);
    EXPECT_EQ(outer().bottom, 768);
  }
}

TEST_F(Geometry, ABackEndHoldingTheScreenKeepsThePictureSize) {
  fullscreen_in(MODE_1024);
  ks_dsp_3d_exclusive = 1;
  // Comparing the pointer as well as the size shows that the buffer was not even replaced by one
  // of equal size.
  u8 *pixels = ks_dsp_virtual_screen.pixels;
  ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, 12, 12, &ks_dsp_full_rect);
  ks_dsp_window_size_set(0, 0, 1024, 768, nullptr);
  ks_dsp_window_placement_update();
  for (WPARAM key : {'1', '2', '3', '4'}) send(WM_KEYDOWN, key);
  EXPECT_EQ(ks_dsp_virtual_screen.w, 800);
  EXPECT_EQ(ks_dsp_virtual_screen.h, 600);
  EXPECT_EQ(ks_dsp_virtual_screen.pixels, pixels);
  EXPECT_EQ(fake().count("ks_dsp_3d_resize"), 0);
}

TEST_F(Geometry, FullScreenPlacementCoversTheMode) {
  fullscreen_in(MODE_1024);
  ks_dsp_window_placement_update();
  EXPECT_EQ(outer().left, 0);
  EXPECT_EQ(outer().top, 0);
  EXPECT_EQ(outer().right, 1024);
  EXPECT_EQ(outer().bottom, 768);
}

// ---------------------------------------------------------------------------
// Switching

TEST_F(Geometry, ToggleGoesWindowedWithTheMenuAndBackToTheFullScreenMode) {
  game().options.flags = KS_DSP_USE_3D;
  fullscreen_in(MODE_800);
  HMENU menu = CreateMenu();
  ks_dsp_menu = menu;
  EXPECT_EQ(ks_dsp_fullscreen_toggle(), 1);
  EXPECT_EQ(ks_dsp_fullscreen, 0);
  EXPECT_EQ(GetMenu(hwnd()), menu);
  EXPECT_EQ(fake().mode.width, 1600u);
  EXPECT_EQ(fake().mode_fullscreen, 0);
  std::vector<MSG> msgs = posted();
  // Taking the last element of an empty vector is undefined, so the test has to stop here if
  // nothing was posted.
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back().message, (UINT)WM_LBUTTONDOWN);
  EXPECT_EQ(msgs.back().wParam, 0u);

  // The result is 1 on the way to windowed and 0 on the way to full screen, though both switches
  // succeed. It must not be read as success or failure.
  EXPECT_EQ(ks_dsp_fullscreen_toggle(), 0);
  EXPECT_EQ(ks_dsp_fullscreen, 1);
  EXPECT_EQ(fake().mode.width, 800u);
  EXPECT_EQ(fake().mode_fullscreen, 1);
  EXPECT_EQ(posted().back().message, (UINT)WM_LBUTTONDOWN);
}

TEST_F(Geometry, AToggleWithoutAFullScreenModeToGoToStaysWindowed) {
  game().options.flags = KS_DSP_USE_3D;
  struct Case {
    i16 fullscreen_mode;
    size_t boxes;
  };
  // 320 x 240 is below the minimum: refused with its two messages.
  for (const Case &c : {Case{-1, 0}, Case{MODE_320, 2}}) {
    SCOPED_TRACE(c.fullscreen_mode);
    ks_test_boxes_clear();
    ks_dsp_fullscreen = 0;
    ks_dsp_mode_current = MODE_DESKTOP;
    ks_dsp_mode_fullscreen = c.fullscreen_mode;
    fake().calls.clear();
    EXPECT_EQ(ks_dsp_fullscreen_toggle(), 1);
    EXPECT_EQ(ks_dsp_fullscreen, 0);
    EXPECT_EQ(ks_dsp_mode_current, MODE_DESKTOP);
    EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), 0);
    EXPECT_EQ(ks_test_boxes().size(), c.boxes);
    EXPECT_EQ(posted_ids(), std::vector<UINT>{WM_LBUTTONDOWN});
  }
  // The same for the low-res entry: its refusal's messages leave the screen
  // as it is (no round trip through the other modes around the box).
  game().resolutions[1].width = 320;
  game().resolutions[1].height = 240;
  ks_test_boxes_clear();
  // A usable full-screen mode is set here, so the refusal can only come from the size in the
  // low-res entry.
  ks_dsp_mode_fullscreen = MODE_800;
  fake().calls.clear();
  EXPECT_EQ(ks_dsp_fullscreen_lowres(), 1);
  EXPECT_EQ(ks_dsp_fullscreen, 0);
  EXPECT_EQ(ks_dsp_mode_current, MODE_DESKTOP);
  EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), 0);
  EXPECT_EQ(ks_test_boxes().size(), 2u);
  EXPECT_EQ(posted_ids(), std::vector<UINT>{WM_LBUTTONDOWN});
}

TEST_F(Geometry, RefusedTogglesChangeNothingAndPostNothing) {
  struct Case {
    u32 flags;
    i32 fullscreen;
  };
  // Each flag is paired with the state it holds fast, so the toggle would have to leave the one
  // permitted state. Unlike a toggle that finds no usable mode, this returns 0 and posts no
  // resume.
  for (const Case &c : {Case{KS_DSP_USE_3D | KS_DSP_WINDOWED_ONLY, 0}, Case{KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, 1}}) {
    game().options.flags = c.flags;
    ks_dsp_fullscreen = c.fullscreen;
    ks_dsp_mode_current = c.fullscreen ? MODE_800 : MODE_DESKTOP;
    fake().calls.clear();
    EXPECT_EQ(ks_dsp_fullscreen_toggle(), 0);
    EXPECT_EQ(ks_dsp_fullscreen, c.fullscreen);
    EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), 0);
    EXPECT_TRUE(posted().empty());
  }
}

TEST_F(Geometry, ToggleOverAScreenTheBackEndHoldsSwitchesWithoutResume) {
  ks_dsp_3d_exclusive = 1;
  fullscreen_in(MODE_800);
  ks_dsp_minimized = 1;  // as Alt+Tab leaves it
  // Here the way to windowed returns 0, where an ordinary toggle returns 1, and neither direction
  // posts the resume message.
  EXPECT_EQ(ks_dsp_fullscreen_toggle(), 0);
  EXPECT_EQ(ks_dsp_fullscreen, 0);
  EXPECT_EQ(fake().mode.width, 1600u) << "minimised: the windowed mode";
  ks_dsp_minimized = 0;
  EXPECT_EQ(ks_dsp_fullscreen_toggle(), 0);
  EXPECT_EQ(ks_dsp_fullscreen, 1);
  EXPECT_EQ(fake().mode.width, 800u);
  EXPECT_TRUE(posted().empty());
}

TEST_F(Geometry, LowAndHighResolutionTakeTheirEntriesOfTheList) {
  struct Case {
    i32 (*call)(void);
    u32 width;
    i16 index;
  };
  for (const Case &c : {Case{ks_dsp_fullscreen_lowres, 640, MODE_640}, Case{ks_dsp_fullscreen_highres, 800, MODE_800}}) {
    ks_dsp_fullscreen = 0;
    ks_dsp_mode_current = MODE_DESKTOP;
    EXPECT_EQ(c.call(), 1);
    EXPECT_EQ(ks_dsp_fullscreen, 1);
    EXPECT_EQ(ks_dsp_mode_current, c.index);
    EXPECT_EQ(fake().mode.width, c.width);
    EXPECT_EQ(fake().mode_fullscreen, 1);
    EXPECT_EQ(posted().back().message, (UINT)WM_LBUTTONDOWN);
  }
  // A list in which no entry is marked: its first entry serves for both.
  KS_RESOLUTION kept[5];
  // The list is changed for the next part only. The copy restores sizes and marks, which the part
  // after it needs to find the low-res entry again.
  memcpy(kept, game().resolutions, sizeof(kept));
  for (KS_RESOLUTION &r : game().resolutions) r.flags = 0;
  // A size that neither call chose above, so reaching 1024 x 768 shows that the first entry was
  // used.
  game().resolutions[0].width = 1024;
  game().resolutions[0].height = 768;
  for (i32 (*call)(void) : {ks_dsp_fullscreen_lowres, ks_dsp_fullscreen_highres}) {
    ks_dsp_fullscreen = 0;
    ks_dsp_mode_current = MODE_DESKTOP;
    EXPECT_EQ(call(), 1);
    EXPECT_EQ(ks_dsp_fullscreen, 1);
    EXPECT_EQ(ks_dsp_mode_current, MODE_1024);
    EXPECT_EQ(fake().mode.width, 1024u);
    EXPECT_EQ(posted().back().message, (UINT)WM_LBUTTONDOWN);
  }
  memcpy(game().resolutions, kept, sizeof(kept));
  // No mode of the entry's size: nothing switches, the resume still comes.
  game().resolutions[1].width = 500;
  ks_dsp_fullscreen = 0;
  fake().calls.clear();
  EXPECT_EQ(ks_dsp_fullscreen_lowres(), 1);
  EXPECT_EQ(ks_dsp_fullscreen, 0);
  EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), 0);
  EXPECT_EQ(posted_ids(), std::vector<UINT>{WM_LBUTTONDOWN});
  // A back end holding the screen: nothing at all.
  ks_dsp_3d_exclusive = 1;
  // The result is 1 even though nothing happens; just the empty message queue tells this from a
  // call that resumes.
  EXPECT_EQ(ks_dsp_fullscreen_highres(), 1);
  EXPECT_EQ(fake().count("ks_dsp_3d_video_mode_set"), 0);
  EXPECT_TRUE(posted().empty());
}

TEST_F(Geometry, MinimiseFromFullScreenPassesThroughWindowed) {
  fullscreen_in(MODE_800);
  ks_dsp_active = 1;
  game().active = 1;
  ks_dsp_minimized_fullscreen = 1;
  EXPECT_TRUE(ks_dsp_fullscreen_minimize());
  EXPECT_EQ(fake().mode.width, 1600u);
  // The flag stays 1 although the windowed mode is now set, so after this call it does not tell
  // which mode the screen is in.
  EXPECT_EQ(ks_dsp_fullscreen, 1);
  // The window is not minimised yet: the call only posts SC_MINIMIZE, and the change waits until
  // that message is handled.
  EXPECT_EQ(ks_dsp_minimized, 0);
  EXPECT_EQ(ks_dsp_minimized_fullscreen, -1);
  EXPECT_EQ(ks_dsp_active, 0);
  EXPECT_EQ(game().active, 0);
  std::vector<MSG> msgs = posted();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back().message, (UINT)WM_SYSCOMMAND);
  EXPECT_EQ(msgs.back().wParam, (WPARAM)SC_MINIMIZE);
}

TEST_F(Geometry, FullScreenPresentCallsTheHookOnlyInFullScreen) {
  ks_dsp_present_hook = count_present;
  presents = 0;
  // The hook is set but the display is windowed, so the result is 0 and the hook is not called.
  EXPECT_EQ(ks_dsp_present_fullscreen(1), 0);
  EXPECT_EQ(presents, 0);
  ks_dsp_fullscreen = 1;
  EXPECT_EQ(ks_dsp_present_fullscreen(1), 7);
  EXPECT_EQ(presents, 1);
  ks_dsp_present_hook = nullptr;
  // Full screen without a hook gives 0 as well, so the pointer has to be tested before the call.
  EXPECT_EQ(ks_dsp_present_fullscreen(1), 0);
}

}  // namespace
