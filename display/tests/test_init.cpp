// The display's start-up and shut-down: the module's data, a second start
// that finds the first one, the "-stop" word, the start in its order with
// its fallbacks, and the shut-down that writes the settings and gives the
// display back in the desktop's mode.
#include <chrono>
#include <cstring>

#include "start_fixture.h"
#include "ks_list.h"
#include "win_ddraw.h"
#include "win_display.h"
#include "win_kernel.h"
#include "win_sync.h"
#include "win_timer.h"

namespace {

// Most of these tests run ks_dsp_init against a simulated platform and then check the ks_dsp_
// globals, the settings file and the message boxes. The plat_ calls set the scene beforehand: the
// display's modes, a number of DirectDraw failures, a clock. All of the display's state is global,
// so tests that start it several times call display_reset between rounds. A start takes a mutex
// named after the window class, and a handle left open would make a later start believe that
// another instance runs; TearDown therefore closes what a test has left before the base class
// cleans up.
class DisplayInit : public DisplayStart {
 protected:
  void TearDown() override {
    if (ks_dsp_mutex) CloseHandle(ks_dsp_mutex);
    ks_dsp_mutex = nullptr;
    DisplayStart::TearDown();
  }
  // A window of the game's class that is not the display's own: the first
  // instance, as a second start finds it.
  HWND first_instance() {
    // The class name alone has to lead a second start here: the title "First" differs from the
    // game's own "Test Game". The result of RegisterClassA is not checked, because a class that is
    // still registered from before serves CreateWindowExA just as well.
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = game().params.class_name;
    RegisterClassA(&wc);
    return CreateWindowExA(0, wc.lpszClassName, "First", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                           nullptr, nullptr);
  }
};

// ---------------------------------------------------------------------------
// Module data

TEST_F(DisplayInit, DataInitTakesTheModuleDataAndDeinitGivesItAllBack) {
  // The depths give pictures of 800 x 600 x 1 = 480000 and 800 x 600 x 2 = 960000 bytes. The first
  // two cases differ only in debug_names, which decides whether the picture's memory block carries
  // its name.
  struct Case {
    u32 debug_names;
    i32 bpp, bytes;
  } cases[] = {{0, 8, 1}, {1, 8, 1}, {1, 16, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "names " << c.debug_names << ", " << c.bpp << " bits");
    game().params.debug_names = c.debug_names;
    ks_dsp_params = &game().params;
    // The depth has to be in these globals before the call, since ks_dsp_data_init takes no
    // arguments and sizes the virtual screen from them.
    ks_dsp_virtual_bpp = c.bpp;
    ks_dsp_virtual_bytes = c.bytes;
    // The repaint callback and the two mode indexes get stale values on purpose: the checks for
    // null and -1 below then show that the call itself resets them.
    ks_dsp_repaint = [] {};
    ks_dsp_mode_current = ks_dsp_mode_desktop = 3;
    ASSERT_EQ(ks_dsp_data_init(), 1);

    EXPECT_NE(ks_dsp_mode_list, nullptr);
    // Room for 100 modes is taken at once, while the count stays 0 until a listing fills it.
    EXPECT_EQ(ks_dsp_mode_capacity, 100);
    EXPECT_EQ(ks_dsp_mode_count, 0);
    for (i16 index : {ks_dsp_mode_current, ks_dsp_mode_desktop, ks_dsp_mode_windowed, ks_dsp_mode_fullscreen})
      EXPECT_EQ(index, -1);
    ASSERT_NE(ks_dsp_screen_palette, nullptr);
    EXPECT_EQ(ks_dsp_screen_palette->count, 256);
    EXPECT_EQ(ks_dsp_screen_palette->type, KS_PAL_TYPE_RGB);
    // Both names refer to one palette here, so the shut-down has a single object to free and two
    // pointers to clear.
    EXPECT_EQ(ks_dsp_current_palette, ks_dsp_screen_palette);

    const KS_BITMAP &v = ks_dsp_virtual_screen;
    EXPECT_EQ(v.w, 800);
    EXPECT_EQ(v.h, 600);
    EXPECT_EQ(v.bpp, c.bpp);
    ASSERT_NE(v.pixels, nullptr);
    size_t size = 800u * 600u * (size_t)c.bytes;
    std::vector<u8> zero(size, 0);
    EXPECT_EQ(memcmp(v.pixels, zero.data(), size), 0) << "the picture starts black";
    // A block without a name can give a null pointer, which must not reach the std::string
    // constructor. The scale line buffer further down has its name in all three cases, whatever
    // debug_names says.
    const char *name = ks_mem_name_get(v.pixels);
    EXPECT_EQ(std::string(name ? name : "") == "KS_DSP virtual buffer.", c.debug_names != 0);
    EXPECT_EQ(ks_bit_scale_line_size, 3000u);
    ASSERT_NE(ks_bit_scale_line_buffer, nullptr);
    EXPECT_STREQ(ks_mem_name_get(ks_bit_scale_line_buffer), "KS_DSP scale line buffer.");
    EXPECT_EQ(ks_dsp_repaint, nullptr);

    // What the running display adds: the resize lists with entries and a grey palette.
    ks_list_create(&ks_dsp_rect_list);
    ks_list_create(&ks_dsp_point_list);
    KS_RECT rect = {1, 2, 3, 4};
    KS_DSP_POINT_FLOAT point = {1.0f, 2.0f};
    EXPECT_EQ(ks_dsp_rect_list_add(&rect), 1);
    EXPECT_EQ(ks_dsp_point_list_add(&point), 1);
    // Asking for a grey palette puts an entry into ks_pal_grayscale_list; without it the check
    // that the list is gone after the deinit would prove nothing.
    EXPECT_NE(ks_pal_grayscale_get(16), nullptr);

    ks_dsp_data_deinit();
    EXPECT_EQ(ks_dsp_virtual_screen.pixels, nullptr);
    EXPECT_EQ(ks_bit_scale_line_buffer, nullptr);
    EXPECT_EQ(ks_bit_scale_line_size, 0u);
    EXPECT_EQ(ks_dsp_rect_list, nullptr);
    EXPECT_EQ(ks_dsp_point_list, nullptr);
    EXPECT_EQ(ks_pal_grayscale_list, nullptr);
    EXPECT_EQ(ks_dsp_screen_palette, nullptr);
    EXPECT_EQ(ks_dsp_current_palette, nullptr);
    // The mode list outlives the data: the shut-down frees it last.
    ASSERT_NE(ks_dsp_mode_list, nullptr);
    // This test never calls ks_dsp_deinit, so it frees the mode list itself; the next round's init
    // would otherwise overwrite the pointer and lose the block.
    ks_mem_free(ks_dsp_mode_list);
    ks_dsp_mode_list = nullptr;
  }
}

// ---------------------------------------------------------------------------
// One instance

TEST_F(DisplayInit, ASecondStartRaisesTheFirstWindowAndEnds) {
  for (bool minimised : {false, true}) {
    SCOPED_TRACE(minimised ? "minimised" : "shown");
    HWND first = first_instance();
    ASSERT_NE(first, nullptr);
    // Another program's window is in front.
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    // A class name other than the game's keeps this window out of the second start's search.
    wc.lpszClassName = "KsOtherProgram";
    RegisterClassA(&wc);
    HWND other = CreateWindowExA(0, wc.lpszClassName, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
    if (minimised) ShowWindow(first, SW_MINIMIZE);
    // These two preconditions give the later checks their meaning: had the first window been in
    // front already, they would pass without any raise.
    ASSERT_EQ(GetForegroundWindow(), other);
    ASSERT_NE(plat_window_z_order(0), first);

    KS_DSP_PARAMS &p = game().params;
    // A result of 0 tells the caller to end, and p.out then holds the first instance's window
    // instead of one of its own.
    EXPECT_EQ(ks_dsp_init(&p), 0);
    EXPECT_EQ(p.out, first);
    if (minimised) {
      MSG msg;
      bool restore = false;
      // The request to restore is posted and nobody dispatches it here, so it still lies in the
      // queue. The filter takes out WM_SYSCOMMAND alone, and the flag collects over all such
      // messages, so others beside SC_RESTORE do no harm.
      while (PeekMessageA(&msg, nullptr, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE))
        restore |= msg.hwnd == first && msg.message == WM_SYSCOMMAND && msg.wParam == SC_RESTORE;
      EXPECT_TRUE(restore) << "a minimised window is asked to restore itself";
    } else {
      EXPECT_EQ(GetForegroundWindow(), first);
    }
    EXPECT_EQ(plat_window_z_order(0), first) << "brought to the top";
    // Nothing of the display was set up.
    EXPECT_EQ(ks_dsp_params, nullptr);
    EXPECT_EQ(ks_dsp_mode_list, nullptr);
    EXPECT_EQ(ks_dsp_hwnd, nullptr);

    // No mutex existed before this start, so it may hold a fresh one. It has to go before the next
    // round, which would otherwise meet it as a sign of another instance.
    if (ks_dsp_mutex) CloseHandle(ks_dsp_mutex);
    ks_dsp_mutex = nullptr;
    display_reset();
  }
}

TEST_F(DisplayInit, AStartWhileAnotherOneHasNoWindowYetEndsWithOutOne) {
  // A held mutex with no window is the state of a first instance that is still starting. The
  // second start must end all the same, and it leaves the value 1 in p.out, which is neither null
  // nor a real window.
  HANDLE held = CreateMutexA(nullptr, TRUE, game().params.class_name);
  ASSERT_NE(held, nullptr);
  KS_DSP_PARAMS &p = game().params;
  EXPECT_EQ(ks_dsp_init(&p), 0);
  EXPECT_EQ(p.out, (HWND)(uintptr_t)1);
  EXPECT_EQ(ks_dsp_mutex, nullptr) << "the handle of a mutex that existed is forgotten";
  EXPECT_EQ(ks_dsp_params, nullptr);
  // The start opened the mutex once more and kept no handle to it.
  CloseHandle(held);
  CloseHandle(held);
}

TEST_F(DisplayInit, StopWordIsFoundInAnyCaseAndWaitsForTheWindowToGo) {
  using clock = std::chrono::steady_clock;
  // A destroyed window gives a handle that was once valid, so the wait finds it gone at the first
  // look and the time measured is that of a single sleep.
  HWND gone = first_instance();
  DestroyWindow(gone);
  // The word must match as a whole and with its dash: "-stopper" and "stop" do not count. Tabs and
  // repeated blanks separate words just as one blank does.
  struct Case {
    const char *line;
    bool waits;
  } cases[] = {{"game.exe  -x\t-STOP", true}, {"-stop", true}, {"game.exe -stopper stop", false}, {"", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    KS_DSP_PARAMS &p = game().params;
    // The line is written afresh in each round because the call before has cut its buffer into
    // words.
    snprintf(game().cmdline, sizeof(game().cmdline), "%s", c.line);
    p.out = gone;
    auto start = clock::now();
    ks_dsp_command_line_stop(&p);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
    if (c.waits) {
      // The upper limit of 1900 ms tells one sleep from two, which would take at least 2000 ms.
      EXPECT_GE(ms, 1000) << "one sleep, then the window is seen gone";
      EXPECT_LT(ms, 1900);
    } else {
      EXPECT_LT(ms, 500);
    }
  }
  // The line is split into its words in place.
  snprintf(game().cmdline, sizeof(game().cmdline), "a bc  d");
  ks_dsp_command_line_stop(&game().params);
  // The explicit length of 7 keeps the comparison from stopping at the first null character. In "a
  // bc  d" the blanks at positions 1, 4 and 5 each become one, and the letters stay where they
  // are.
  EXPECT_EQ(std::string(game().cmdline, 7), std::string("a\0bc\0\0d", 7));
  game().params.cmdline = nullptr;
  ks_dsp_command_line_stop(&game().params);  // no line at all
}

// ---------------------------------------------------------------------------
// The start

TEST_F(DisplayInit, StartMakesTheHiddenWindowListsTheModesAndChoosesTheFullScreenMode) {
  ks_test_modes_default();  // desktop 1024 x 768 x 32
  KS_DSP_PARAMS &p = game().params;
  ASSERT_EQ(ks_dsp_init(&p), 1);

  EXPECT_EQ(ks_dsp_params, &p);
  EXPECT_EQ(ks_dsp_resolutions, p.resolutions);
  ASSERT_NE(ks_dsp_hwnd, nullptr);
  // After a start that worked, p.out is the display's own window, in contrast to the other
  // instance's window after a result of 0.
  EXPECT_EQ(p.out, ks_dsp_hwnd);
  EXPECT_EQ(ks_dsp_front_window, ks_dsp_hwnd);
  EXPECT_FALSE(IsWindowVisible(ks_dsp_hwnd)) << "the splash shows the window later";
  char text[64] = "";
  GetClassNameA(ks_dsp_hwnd, text, sizeof(text));
  EXPECT_STREQ(text, "KsTestWindowClass");
  GetWindowTextA(ks_dsp_hwnd, text, sizeof(text));
  EXPECT_STREQ(text, "Test Game");
  DWORD style = (DWORD)GetWindowLongA(ks_dsp_hwnd, GWL_STYLE);
  // The mask limits the comparison to the frame's bits, so other style bits cannot upset it.
  // WS_MAXIMIZEBOX is in the mask but not in the expected value: the window must not have that
  // button.
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
            WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX);
  EXPECT_NE(ks_dsp_mutex, nullptr);

  // The DirectDraw listing of the display.
  EXPECT_EQ(ks_dsp_mode_count, 6);
  EXPECT_EQ(ks_dsp_mode_desktop, 5);
  EXPECT_EQ(ks_dsp_mode_current, 5);
  // The high-res entry (800 x 600) at the current mode's depth.
  EXPECT_EQ(ks_dsp_mode_fullscreen, 3);
  EXPECT_NE(ks_dsp_rect_list, nullptr);
  EXPECT_NE(ks_dsp_point_list, nullptr);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), HIGH_PRIORITY_CLASS);
  EXPECT_EQ(ini_value("Fullscreen"), "1") << "the next start goes full screen";
  EXPECT_TRUE(ks_test_boxes().empty());
  ks_dsp_deinit();
}

TEST_F(DisplayInit, WithoutTheHighResSizeTheFullScreenModeIsTheDesktops) {
  // An 800 x 600 mode is taken when it has at least the desktop's depth; otherwise the desktop's
  // own index is used. In the third case 16 bits are fewer than 32, which gives index 1; in the
  // last one 32 bits are enough for a desktop of 16, which gives index 0.
  struct Case {
    const char *what;
    std::vector<PLAT_DISPLAY_MODE> modes;
    int desktop;
    i16 fullscreen;
  } cases[] = {
      {"one mode", {{1024, 768, 16, 60, 0, 0, 0}}, 0, 0},
      {"no 800 x 600", {{640, 480, 32, 60, 0, 0, 0}, {1024, 768, 16, 60, 0, 0, 0}, {1024, 768, 32, 60, 0, 0, 0}}, 2, 2},
      {"800 x 600 too shallow", {{800, 600, 16, 60, 0, 0, 0}, {1280, 1024, 32, 60, 0, 0, 0}}, 1, 1},
      {"800 x 600 deeper", {{800, 600, 32, 60, 0, 0, 0}, {1280, 1024, 16, 60, 0, 0, 0}}, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    plat_display_modes_set(c.modes.data(), (int)c.modes.size(), c.desktop);
    ASSERT_EQ(ks_dsp_init(&game().params), 1);
    EXPECT_EQ(ks_dsp_mode_fullscreen, c.fullscreen);
    ks_dsp_deinit();
    display_reset();
  }
}

TEST_F(DisplayInit, FailedDirectDrawListingsFallBackAndLeaveNoCloseBehind) {
  for (int failures : {1, 2}) {
    SCOPED_TRACE(failures);
    ks_test_modes_default();
    // With one failure the second DirectDraw attempt fills the list. With two, both attempts fail
    // and the modes come from a listing without DirectDraw, which must give the same six entries
    // and the same current mode.
    plat_ddraw_fault_set(PLAT_DDRAW_FAULT_CREATE, failures);
    ASSERT_EQ(ks_dsp_init(&game().params), 1);
    EXPECT_EQ(box_texts(), std::vector<std::string>(failures, "DirectDraw Init FAILED 01"));
    EXPECT_EQ(ks_dsp_mode_count, 6);
    EXPECT_EQ(ks_dsp_mode_current, 5);
    // The start worked: the close each failed listing asked for is gone.
    EXPECT_FALSE(close_posted(ks_dsp_hwnd));
    ks_dsp_deinit();
    display_reset();
  }
}

TEST_F(DisplayInit, AStartWithoutModesOrWithoutItsWindowClassFails) {
  ks_test_modes({}, 0);
  // Two failures use up both DirectDraw attempts, and the empty mode set leaves the last fallback
  // nothing to find.
  plat_ddraw_fault_set(PLAT_DDRAW_FAULT_CREATE, 2);
  EXPECT_EQ(ks_dsp_init(&game().params), 0) << "no listing gives a mode";
  // The shut-down is called after a failed start too, so it has to cope with a display that was
  // only partly set up.
  ks_dsp_deinit();
  display_reset();

  ks_test_modes_default();
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = game().params.class_name;
  // Since no window of this class exists, the start does not take the program for a second
  // instance. It goes on until its own registration of the class fails, and so ends without a
  // window.
  ASSERT_NE(RegisterClassA(&wc), 0);  // taken, but no window of it exists
  EXPECT_EQ(ks_dsp_init(&game().params), 0);
  EXPECT_EQ(ks_dsp_hwnd, nullptr);
  ks_dsp_deinit();
}

// ---------------------------------------------------------------------------
// The shut-down

TEST_F(DisplayInit, ShutDownWithTheVideoOnWritesTheSettingsAndStopsEverything) {
  ks_test_modes_default();
  KS_DSP_PARAMS &p = game().params;
  ASSERT_EQ(ks_dsp_init(&p), 1);
  // The fake goes in before the video starts, so that it stands in as the back end and can count
  // the stop later.
  KsFake3d &fake = ks_test_fake_3d_install();
  KS_DSP_VIDEO_OPTIONS &o = game().options;
  ASSERT_EQ(ks_dsp_video_start(&o), 1);
  BOOL saver = FALSE;
  // The display marks a screen saver as running while its video is on; the second query after the
  // shut-down shows that the mark is taken back.
  SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &saver, 0);
  EXPECT_TRUE(saver);
  HANDLE mutex = ks_dsp_mutex;
  ASSERT_NE(mutex, nullptr);

  ks_dsp_deinit();
  EXPECT_EQ(ini_value("Fullscreen"), "1");
  EXPECT_EQ(ini_value("Resolution"), "1024x768x32") << "the desktop's mode: the settings named none";
  EXPECT_NE(ini_value("WindowPosition"), "<missing>");
  EXPECT_NE(ini_value("FullPosition"), "<missing>");
  EXPECT_EQ(fake.count("ks_dsp_3d_deinit"), 1) << "the back end stopped";
  EXPECT_EQ(ks_dsp_3d_on, 0);
  SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &saver, 0);
  EXPECT_FALSE(saver);
  EXPECT_EQ(o.flags & KS_DSP_FULLSCREEN_ONLY, 0u);
  EXPECT_EQ(ks_dsp_started, 0);
  EXPECT_EQ(ks_dsp_video_on, 0);
  EXPECT_EQ(game().video_on, 0);
  EXPECT_EQ(ks_dsp_mutex, nullptr);
  EXPECT_EQ(ks_dsp_mode_list, nullptr);
  EXPECT_EQ(ks_dsp_virtual_screen.pixels, nullptr);
  EXPECT_EQ(plat_display_mode_current(), 5) << "the desktop's mode";
  EXPECT_EQ(plat_ddraw_live_objects(), 0);
  // The name is free again for the next start.
  HANDLE again = CreateMutexA(nullptr, FALSE, p.class_name);
  // CreateMutexA reports ERROR_ALREADY_EXISTS when the name is still in use, even though it
  // returns a handle. The error has to be read before another call can change it.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
}

TEST_F(DisplayInit, ShutDownRestoresTheDesktopModeEvenWhenNoModeWasSet) {
  ks_test_modes_default();
  ASSERT_EQ(ks_dsp_init(&game().params), 1);
  // The display itself has set no mode in this test, so ending at index 5 shows that the restore
  // does not depend on the display's own record of a change.
  plat_display_mode_select(0);  // something else changed the display's mode
  ks_dsp_deinit();
  EXPECT_EQ(plat_display_mode_current(), 5);
  EXPECT_EQ(ini_value("WindowPosition"), "<missing>") << "nothing written while the video was off";
  EXPECT_EQ(ini_value("Fullscreen"), "1") << "only the forced key";
}

// A clock a second further on at every look: the warm-up of the
// presentation path's first full-screen mode ends at once.
DWORD hurried_clock() {
  // The count is static and so keeps rising from one round of the test to the next.
  static DWORD now = 0;
  return now += 1000;
}

TEST_F(DisplayInit, WithoutTheBackEndTheShutDownAppliesTheDesktopModeAndGoesOnWhenThatFails) {
  plat_clock_source_set(hurried_clock);
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the desktop mode fails" : "the desktop mode is set");
    ks_test_modes_default();
    // This entry is index 2 of the default modes and differs from the desktop's index 5, so the
    // shut-down has a real mode change to undo.
    ini_write({"[Display]", "Fullscreen=1", "Resolution=800x600x16"});
    ASSERT_EQ(ks_dsp_init(&game().params), 1);
    game().options.flags = 0;  // the presentation path
    ASSERT_EQ(ks_dsp_video_start(&game().options), 1);
    ASSERT_EQ(ks_dsp_mode_current, 2);
    ASSERT_EQ(plat_display_mode_current(), 2);
    // Boxes from the start are dropped here, so that the checks below see only what the shut-down
    // shows.
    ks_test_boxes_clear();
    // The fault is set after the video start has made its own mode change, so it hits the one that
    // leads back to the desktop.
    if (fails) plat_ddraw_fault_set(PLAT_DDRAW_FAULT_SET_MODE, 1);
    ks_dsp_deinit();
    if (fails)
      EXPECT_EQ(box_texts(), std::vector<std::string>{"Error restoring video mode!"});
    else
      EXPECT_TRUE(ks_test_boxes().empty());
    EXPECT_EQ(ks_dsp_fullscreen, 0);
    EXPECT_EQ(ks_dsp_mode_list, nullptr) << "the shut-down went on";
    EXPECT_EQ(plat_display_mode_current(), 5) << "the desktop's mode in any case";
    EXPECT_EQ(plat_ddraw_live_objects(), 0);
    // A value read after the change back would be 1024x768x32, so this also fixes the order of the
    // two steps.
    EXPECT_EQ(ini_value("Resolution"), "800x600x16") << "written before the mode went back";
    display_reset();
  }
  plat_clock_source_set(nullptr);
}

}  // namespace
