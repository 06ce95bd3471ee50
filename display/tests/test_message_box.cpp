// The engine's message box in every display state: what reaches the warning
// log, whether a box shows, what the caller gets back, and the display state
// around the box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ks_dsp.h"
#include "start_fixture.h"
#include "support_display.h"
#include "support_engine.h"
#include "win_message.h"
#include "win_msgbox.h"
#include "win_window.h"

namespace {

namespace fs = std::filesystem;

// What the box saw, and the display as it stood while the box showed.
struct Shown {
  std::string text;
  bool caption_null = false;
  std::string caption;
  UINT type = 0;
  HWND owner = nullptr;
  HWND foreground = nullptr;
  i32 active = -1;
  i32 game_active = -1;
  bool front_topmost = false;
  i32 fullscreen = -1;
};
std::vector<Shown> shown;
int answer = IDCANCEL;

int hook(HWND owner, const char *text, const char *caption, UINT type) {
  Shown s;
  s.text = text ? text : "";
  s.caption_null = caption == nullptr;
  s.caption = caption ? caption : "";
  s.type = type;
  s.owner = owner;
  s.foreground = GetForegroundWindow();
  s.active = ks_dsp_active;
  s.game_active = ks_dsp_params ? ks_dsp_game_flag_get(ks_dsp_params->active) : -1;
  s.front_topmost = ks_dsp_front_window && (GetWindowLongA(ks_dsp_front_window, GWL_EXSTYLE) & WS_EX_TOPMOST);
  s.fullscreen = ks_dsp_fullscreen;
  shown.push_back(s);
  return answer;
}

LRESULT CALLBACK plain_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

class DisplayMessageBox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(workspace_.enter("dsp_msgbox", false));
    plat_msgbox_hook_set(hook);
    shown.clear();
    answer = IDCANCEL;
  }
  void TearDown() override {
    plat_msgbox_hook_set(nullptr);
    workspace_.leave();
  }
  std::string log() const { return ks_test_read_file(folder_ + "/Warning.txt"); }

  // A visible main window (the foreground one) held as the front window.
  HWND front_window() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = plain_proc;
    wc.lpszClassName = "KsMessageBoxTest";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, "KsMessageBoxTest", "Main", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480,
                                nullptr, nullptr, nullptr, nullptr);
    ks_dsp_hwnd = hwnd;
    ks_dsp_front_window = hwnd;
    return hwnd;
  }

  KsTestWorkspace workspace_;
  const std::string &folder_ = workspace_.folder;
};

TEST_F(DisplayMessageBox, EachDisplayStateLogsShowsAndAnswersAsItShould) {
  struct Case {
    const char *name;
    i32 on_3d, exclusive, fullscreen;
    bool options;
    u32 debug;
    i32 skip;
    bool logged, box;
  } cases[] = {
      {"windowed, no options", 0, 0, 0, false, 0, 0, false, true},
      {"windowed, debug off", 0, 0, 0, true, 0, 0, false, true},
      {"windowed, debug", 0, 0, 0, true, 1, 0, true, true},
      {"windowed, skip", 0, 0, 0, false, 0, 1, true, false},
      {"exclusive 3D full screen", 1, 1, 1, true, 0, 0, true, false},
      {"exclusive 3D full screen, debug", 1, 1, 1, true, 1, 0, true, false},
      {"exclusive 3D full screen, skip", 1, 1, 1, false, 0, 1, true, false},
      {"exclusive 3D but windowed", 1, 1, 0, true, 0, 0, false, true},
      {"3D full screen, not exclusive", 1, 0, 1, true, 0, 0, false, true},
      {"exclusive back end stopped", 0, 1, 1, true, 0, 0, false, true},
      {"debug and skip", 0, 0, 0, true, 1, 1, true, false},
  };
  KS_DSP_VIDEO_OPTIONS options = {};
  std::string expected_log;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    ks_dsp_3d_on = c.on_3d;
    ks_dsp_3d_exclusive = c.exclusive;
    ks_dsp_fullscreen = c.fullscreen;
    ks_dsp_mode_applied = 0;  // no mode to leave: the box shows over what there is
    options.debug = c.debug;
    ks_dsp_video_options = c.options ? &options : nullptr;
    ks_dsp_skip_message_box = c.skip;

    i32 result = ks_dsp_message_box(c.name, "Caption", MB_ICONEXCLAMATION);

    if (c.logged) expected_log += std::string("Caption: ") + c.name + "\r\n";
    EXPECT_EQ(log(), expected_log);
    ASSERT_EQ(shown.size(), c.box ? 1u : 0u);
    EXPECT_EQ(result, c.box ? IDCANCEL : 1);
    if (c.box) {
      EXPECT_EQ(shown[0].text, c.name);
      EXPECT_EQ(shown[0].caption, "Caption");
      EXPECT_EQ(shown[0].type, MB_ICONEXCLAMATION | 0x51000u);
    }
  }
}

TEST_F(DisplayMessageBox, ANullCaptionIsLoggedAsErrorAndReachesTheBoxAsNull) {
  KS_DSP_VIDEO_OPTIONS options = {};
  options.debug = 1;
  ks_dsp_video_options = &options;
  answer = IDOK;
  EXPECT_EQ(ks_dsp_message_box("no caption", nullptr, 0), IDOK);
  EXPECT_EQ(log(), "Error: no caption\r\n");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].caption_null);  // the box itself shows its default caption
  EXPECT_EQ(shown[0].type, 0x51000u);
}

TEST_F(DisplayMessageBox, TheLogIsAppendedToAndAFailedOpenIsSkipped) {
  ks_test_write_file(folder_ + "/Warning.txt", "Old: line\r\n");
  ks_dsp_skip_message_box = 1;
  EXPECT_EQ(ks_dsp_message_box("first", "A", 0), 1);
  EXPECT_EQ(ks_dsp_message_box("second", "B", 0), 1);
  EXPECT_EQ(log(), "Old: line\r\nA: first\r\nB: second\r\n");
  // A log that cannot be opened (a folder stands in its place): nothing is
  // written, nothing is shown, the caller still gets its answer.
  fs::remove(folder_ + "/Warning.txt");
  fs::create_directory(folder_ + "/Warning.txt");
  EXPECT_EQ(ks_dsp_message_box("lost", "C", 0), 1);
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(fs::is_directory(folder_ + "/Warning.txt"));
}

// The log lies where the file layer writes "Warning.txt"; a data folder from
// the environment of any length never writes past the path's buffer.
TEST_F(DisplayMessageBox, TheLogFollowsTheDataFolderOfAnyLength) {
  struct Case {
    size_t length;
    bool made;        // the folder exists
    bool in_folder;   // the log lands there (else under its own name here)
  } cases[] = {{200, true, true}, {1500, true, true}, {4090, false, false}, {5000, false, false}};
  ks_dsp_skip_message_box = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    std::string u3 = folder_ + "/u3";
    while (u3.size() < c.length) {
      u3 += '/';
      u3.append(std::min<size_t>(60, c.length - u3.size()), 'd');
    }
    if (u3.size() > c.length) u3.resize(c.length);
    if (u3.back() == '/') u3.back() = 'e';
    if (c.made) fs::create_directories(u3);
    setenv("U3_APP_DATA_PATH", u3.c_str(), 1);
    ks_io_u3_init();
    fs::remove(folder_ + "/Warning.txt");

    EXPECT_EQ(ks_dsp_message_box("text", "Cap", 0), 1);
    if (c.in_folder) {
      EXPECT_EQ(ks_test_read_file(u3 + "/Warning.txt"), "Cap: text\r\n");
      EXPECT_FALSE(fs::exists(folder_ + "/Warning.txt"));
    } else {
      EXPECT_EQ(log(), "Cap: text\r\n");
    }
  }
  unsetenv("U3_APP_DATA_PATH");
  ks_io_u3_init();
}

TEST_F(DisplayMessageBox, TheGamePausesAndTheFrontWindowStepsBackForTheBox) {
  HWND hwnd = front_window();
  ASSERT_NE(hwnd, nullptr);
  KsTestGame &game = ks_test_game();
  ks_dsp_params = &game.params;

  struct Case {
    i32 active;
    bool topmost_before;
  } cases[] = {{1, true}, {1, false}, {0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.active * 10 + c.topmost_before);
    shown.clear();
    ks_dsp_active = c.active;
    game.active = c.active;
    SetWindowPos(hwnd, c.topmost_before ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);

    EXPECT_EQ(ks_dsp_message_box("pause", "Cap", MB_OKCANCEL), IDCANCEL);

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].active, 0);
    EXPECT_EQ(shown[0].game_active, 0);
    EXPECT_FALSE(shown[0].front_topmost);
    EXPECT_EQ(shown[0].owner, shown[0].foreground);  // owned by the foreground window
    EXPECT_EQ(shown[0].owner, hwnd);
    // Afterwards: the flags as they were, and the front window topmost whatever it was.
    EXPECT_EQ(ks_dsp_active, c.active);
    EXPECT_EQ(game.active, c.active);
    EXPECT_TRUE(GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  }
}

TEST_F(DisplayMessageBox, WorksBeforeAnyWindowOrRecordExists) {
  answer = IDYES;
  ks_dsp_active = 1;  // no parameter record: only the display's own flag is touched
  EXPECT_EQ(ks_dsp_message_box("early", "Cap", MB_YESNO), IDYES);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[0].active, 0);
  EXPECT_EQ(ks_dsp_active, 1);
}

TEST_F(DisplayMessageBox, InitErrorShowsTheTitleAndPostsTheClose) {
  HWND hwnd = front_window();
  KsTestGame &game = ks_test_game();
  ks_dsp_params = &game.params;
  plat_message_queue_clear();
  EXPECT_EQ(ks_dsp_init_error("Fatal text"), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Fatal text");
  EXPECT_EQ(shown[0].caption, "Test Game");
  EXPECT_EQ(shown[0].type, 0x51000u);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(msg.lParam, 0);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE));  // one close only
}

// A box over a full-screen mode that the back end shares: the display goes
// windowed for the box and back to full screen after it, unless the options
// allow full screen only.
class DisplayMessageBoxFullScreen : public DisplayStart {
 protected:
  void TearDown() override {
    ks_test_boxes_capture();
    DisplayStart::TearDown();
  }
};

TEST_F(DisplayMessageBoxFullScreen, TheBoxShowsWindowedAndFullScreenComesBack) {
  struct Case {
    u32 flags;
    i32 fullscreen_at_box;
  } cases[] = {{KS_DSP_USE_3D, 0}, {KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    ks_test_modes_default();
    KS_DSP_PARAMS &p = game().params;
    ASSERT_EQ(ks_dsp_init(&p), 1);
    KsFake3d &fake = ks_test_fake_3d_install();
    fake.init_result = 0;  // not exclusive: a box can be seen
    KS_DSP_VIDEO_OPTIONS &o = game().options;
    o.flags = c.flags;
    ks_dsp_fullscreen = 1;
    ASSERT_EQ(ks_dsp_video_start(&o), 1);
    ASSERT_EQ(ks_dsp_fullscreen, 1);
    ASSERT_EQ(ks_dsp_mode_applied, 1);
    ASSERT_EQ(ks_dsp_3d_exclusive, 0);
    ks_dsp_active = 1;
    game().active = 1;
    plat_msgbox_hook_set(hook);
    shown.clear();
    answer = IDOK;
    fake.calls.clear();

    EXPECT_EQ(ks_dsp_message_box("over full screen", "Cap", 0), IDOK);

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].fullscreen, c.fullscreen_at_box);
    EXPECT_EQ(shown[0].active, 0);
    EXPECT_EQ(ks_dsp_fullscreen, 1);
    EXPECT_EQ(ks_dsp_active, 1);
    EXPECT_EQ(game().active, 1);
    EXPECT_EQ(fake.count("ks_dsp_3d_video_mode_set"), c.fullscreen_at_box ? 0 : 2);
    EXPECT_EQ(fake.mode_fullscreen, 1) << "the last mode set is full screen";
    EXPECT_FALSE(fs::exists(folder_ + "/Warning.txt")) << "nothing logged";

    ks_test_boxes_capture();
    ks_dsp_deinit();
    ks_test_display_reset();
  }
}

struct Seen {
  std::string text;
  bool caption_null = false;
  std::string caption;
  UINT type = 0;
} seen;

int plain_hook(HWND, const char *text, const char *caption, UINT type) {
  seen.text = text ? text : "";
  seen.caption_null = caption == nullptr;
  seen.caption = caption ? caption : "";
  seen.type = type;
  return IDCANCEL;
}

TEST(DisplayMessageBoxPlain, ShowsTopmostSystemModalAndReturnsTheButton) {
  plat_msgbox_hook_set(plain_hook);
  struct Case {
    const char *caption;
    u32 type;
  } cases[] = {
      {nullptr, 0},                                  // NULL reaches the box, which shows "Error"
      {"", MB_ICONEXCLAMATION},                      // an empty caption stays empty
      {"Memory Info", MB_OKCANCEL | MB_ICONHAND},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ks_dsp_message_box("the text", c.caption, c.type), IDCANCEL);
    EXPECT_EQ(seen.text, "the text");
    EXPECT_EQ(seen.caption_null, c.caption == nullptr);
    if (c.caption) {
      EXPECT_EQ(seen.caption, c.caption);
    }
    EXPECT_EQ(seen.type, c.type | 0x51000u);
  }
  plat_msgbox_hook_set(nullptr);
}

}  // namespace
