// The [Display] section of the settings INI: what a start reads from it (and
// what it takes when a key is missing or malformed), the full-screen key
// forced for the next start, and what the shut-down writes back.
#include "start_fixture.h"
#include "win_display.h"

namespace {

class DisplayIni : public DisplayStart {
 protected:
  void SetUp() override {
    DisplayStart::SetUp();
    ks_test_modes_default();
  }
  void TearDown() override {
    ks_dsp_deinit();
    DisplayStart::TearDown();
  }
  // A start with this [Display] section (no INI at all for an empty list).
  void start(const std::vector<std::string> &display) {
    if (!display.empty()) {
      std::vector<std::string> lines = {"[Display]"};
      lines.insert(lines.end(), display.begin(), display.end());
      ini_write(lines);
    }
    ASSERT_EQ(ks_dsp_init(&game().params), 1);
  }
  // The display stopped and every module state cleared, the game's records
  // made afresh, the test mode list in place again and no settings INI.
  void reset() {
    ks_dsp_deinit();
    display_reset();
    ks_test_modes_default();
    std::filesystem::remove(ini_native_);
  }
  // The outer size of a window whose client is w x h.
  struct Size {
    LONG cx, cy;
  };
  static Size outer(i32 w, i32 h) {
    RECT r = {0, 0, w, h};
    AdjustWindowRect(&r, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, TRUE);
    return Size{r.right - r.left, r.bottom - r.top};
  }
};

TEST_F(DisplayIni, WithoutASettingsFileTheWindowIsCentredAtTheDesignSize) {
  for (i32 fullscreen_default : {0, 1}) {
    SCOPED_TRACE(fullscreen_default);
    game().params.fullscreen_default = fullscreen_default;
    ks_dsp_skip_message_box = 1;
    start({});
    Size size = outer(800, 600);
    LONG x = (GetSystemMetrics(SM_CXSCREEN) - size.cx) >> 1;
    LONG y = (GetSystemMetrics(SM_CYSCREEN) - size.cy) >> 1;
    RECT window;
    GetWindowRect(ks_dsp_hwnd, &window);
    EXPECT_EQ(window.left, x);
    EXPECT_EQ(window.top, y);
    EXPECT_EQ(window.right - window.left, size.cx);
    EXPECT_EQ(window.bottom - window.top, size.cy);
    // The full-screen picture gets the same text: position and design size.
    EXPECT_EQ(ks_dsp_full_rect.left, x);
    EXPECT_EQ(ks_dsp_full_rect.top, y);
    EXPECT_EQ(ks_dsp_full_rect.right, x + 800);
    EXPECT_EQ(ks_dsp_full_rect.bottom, y + 600);
    EXPECT_EQ(ks_dsp_fullscreen, fullscreen_default);
    EXPECT_EQ(ks_dsp_skip_message_box, 0);
    EXPECT_EQ(ks_dsp_ini_mode.width, 0u);
    EXPECT_EQ(ks_dsp_ini_mode.bpp, 0);
    EXPECT_EQ(ks_dsp_mode_current, 5) << "the desktop's mode";
    // A set position of the record is taken instead of the centre.
    reset();
    game().params.x = 12;
    game().params.y = 34;
    start({});
    EXPECT_EQ(ks_dsp_full_rect.left, 12);
    EXPECT_EQ(ks_dsp_full_rect.top, 34);
    reset();
  }
}

TEST_F(DisplayIni, ValuesAreUsedOnlyWhenAllTheirFieldsParse) {
  struct Case {
    const char *what;
    std::vector<std::string> display;
    KS_VIDEO_MODE mode;
    RECT window;  // left, top, client width, client height; left -1 = the preset rectangle
    RECT full;    // left -1 = the preset rectangle
  } cases[] = {
      {"all four", {"Resolution=1024x768x16", "WindowPosition=10,20,640,480", "FullPosition=100,50,800,600"},
       {1024, 768, 16, 0, 0, 0, 0, 0}, {10, 20, 640, 480}, {100, 50, 900, 650}},
      {"two-number resolution", {"Resolution=1024x768", "WindowPosition=10,20,640,480"}, {}, {10, 20, 640, 480},
       {-1, 0, 0, 0}},
      {"a resolution that is no number", {"Resolution=axbxc"}, {}, {-1, 0, 0, 0}, {-1, 0, 0, 0}},
      {"three-number positions", {"Resolution=800x600x32", "WindowPosition=10,20,640", "FullPosition=1,2,3"},
       {800, 600, 32, 0, 0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A start finds the rectangles as the previous settings left them.
    const RECT preset_window = {5, 6, 5 + outer(700, 500).cx, 6 + outer(700, 500).cy};
    const RECT preset_full = {7, 8, 807, 608};
    ks_dsp_window_rect = preset_window;
    ks_dsp_full_rect = preset_full;
    std::vector<std::string> display = c.display;
    // Positions missing from the case come from text that does not parse.
    bool window_given = false, full_given = false;
    for (const std::string &line : display) {
      window_given |= line.rfind("WindowPosition=", 0) == 0;
      full_given |= line.rfind("FullPosition=", 0) == 0;
    }
    if (!window_given) display.push_back("WindowPosition=bad");
    if (!full_given) display.push_back("FullPosition=bad");
    start(display);
    EXPECT_EQ(ks_dsp_ini_mode.width, c.mode.width);
    EXPECT_EQ(ks_dsp_ini_mode.height, c.mode.height);
    EXPECT_EQ(ks_dsp_ini_mode.bpp, c.mode.bpp);
    RECT window;
    GetWindowRect(ks_dsp_hwnd, &window);
    if (c.window.left < 0) {
      EXPECT_EQ(window.left, preset_window.left) << "the window keeps the rectangle it had";
      EXPECT_EQ(window.top, preset_window.top);
      EXPECT_EQ(window.right, preset_window.right);
      EXPECT_EQ(window.bottom, preset_window.bottom);
    } else {
      EXPECT_EQ(window.left, c.window.left);
      EXPECT_EQ(window.top, c.window.top);
      EXPECT_EQ(window.right - window.left, outer(c.window.right, c.window.bottom).cx);
      EXPECT_EQ(window.bottom - window.top, outer(c.window.right, c.window.bottom).cy);
    }
    const RECT &full = c.full.left < 0 ? preset_full : c.full;
    EXPECT_EQ(ks_dsp_full_rect.left, full.left);
    EXPECT_EQ(ks_dsp_full_rect.top, full.top);
    EXPECT_EQ(ks_dsp_full_rect.right, full.right);
    EXPECT_EQ(ks_dsp_full_rect.bottom, full.bottom);
    reset();
  }
}

TEST_F(DisplayIni, FullscreenIsReadForThisStartAndForcedForTheNextUnlessNamesAreOn) {
  struct Case {
    const char *value;  // nullptr: no key
    i32 fullscreen_default;
    u32 debug_names;
    i32 now;
    const char *next;
  } cases[] = {
      {"0", 1, 0, 0, "1"}, {"1", 0, 0, 1, "1"}, {nullptr, 1, 0, 1, "1"},
      {"0", 1, 1, 0, "0"}, {nullptr, 0, 1, 0, "<missing>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.value ? c.value : "none") << " names " << c.debug_names);
    game().params.fullscreen_default = c.fullscreen_default;
    game().params.debug_names = c.debug_names;
    std::vector<std::string> display = {"Resolution=800x600x16"};
    if (c.value) display.push_back(std::string("Fullscreen=") + c.value);
    start(display);
    EXPECT_EQ(ks_dsp_fullscreen, c.now);
    EXPECT_EQ(ini_value("Fullscreen"), c.next);
    reset();
  }
}

TEST_F(DisplayIni, SkipMessageBoxIsReadWithoutReportingItsAbsence) {
  start({"SkipMessageBox=1"});
  EXPECT_EQ(ks_dsp_skip_message_box, 1);

  // With the file module's reports on, a missing key says so, except this one.
  ini_write({"[Display]", "Resolution=800x600x16", "WindowPosition=10,20,640,480", "Fullscreen=0",
             "FullPosition=0,0,800,600"});
  ks_test_switches().io.report = 1;
  ks_test_boxes_clear();
  ks_dsp_skip_message_box = 0;  // every report shows as a box
  ks_dsp_ini_read();
  EXPECT_EQ(ks_dsp_skip_message_box, 0);
  EXPECT_TRUE(ks_test_boxes().empty());
  i32 value = 0;
  ks_io_ini_get_int("Display", "Missing", &value, ini_.c_str());
  EXPECT_FALSE(ks_test_boxes().empty()) << "the missing-key report is on again";
  ks_test_switches().io.report = 0;
}

TEST_F(DisplayIni, WriteStoresTheCurrentModeThePositionsAndTheFullScreenState) {
  start({});
  ks_dsp_fullscreen = 1;
  ks_dsp_mode_current = 2;  // 800 x 600 x 16
  ks_dsp_window_rect = {10, 20, 700, 560};
  ks_dsp_client_rect = {0, 0, 640, 480};
  ks_dsp_full_rect = {100, 50, 900, 650};
  ks_dsp_ini_write();
  EXPECT_EQ(ini_value("Fullscreen"), "1");
  EXPECT_EQ(ini_value("Resolution"), "800x600x16");
  EXPECT_EQ(ini_value("WindowPosition"), "10,20,640,480") << "the window's corner and the client's size";
  EXPECT_EQ(ini_value("FullPosition"), "100,50,800,600");
  EXPECT_EQ(ini_value("SkipMessageBox"), "<missing>") << "never written";

  // Without a mode no resolution is written.
  std::filesystem::remove(ini_native_);
  ks_dsp_mode_current = -1;
  ks_dsp_ini_write();
  EXPECT_EQ(ini_value("Resolution"), "<missing>");
  EXPECT_EQ(ini_value("FullPosition"), "100,50,800,600");
}

TEST_F(DisplayIni, WhatTheShutDownWritesTheNextStartReads) {
  start({"Fullscreen=0", "Resolution=800x600x16", "WindowPosition=30,40,800,600", "FullPosition=10,20,780,560"});
  ks_test_fake_3d_install();
  game().options.flags = KS_DSP_USE_3D;
  ASSERT_EQ(ks_dsp_video_start(&game().options), 1);
  const RECT window = ks_dsp_window_rect, full = ks_dsp_full_rect;
  const KS_VIDEO_MODE mode = ks_dsp_mode_list[ks_dsp_mode_current];
  ks_dsp_deinit();
  display_reset();
  ks_test_modes_default();
  ASSERT_EQ(ks_dsp_init(&game().params), 1);
  EXPECT_EQ(ks_dsp_ini_mode.width, mode.width);
  EXPECT_EQ(ks_dsp_ini_mode.height, mode.height);
  EXPECT_EQ(ks_dsp_ini_mode.bpp, mode.bpp);
  EXPECT_EQ(ks_dsp_window_rect.left, window.left);
  EXPECT_EQ(ks_dsp_window_rect.top, window.top);
  EXPECT_EQ(ks_dsp_full_rect.left, full.left);
  EXPECT_EQ(ks_dsp_full_rect.top, full.top);
  EXPECT_EQ(ks_dsp_full_rect.right, full.right);
  EXPECT_EQ(ks_dsp_full_rect.bottom, full.bottom);
  EXPECT_EQ(ks_dsp_fullscreen, 0) << "windowed when it ended";
}

}  // namespace
