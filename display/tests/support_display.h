// Test support for the display module: a fake 3D back end that records what
// reaches its slots, the game's parameter and video-option records as the
// game fills them, a test mode list, and a reset of the module's state.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "ks_dsp.h"
#include "win_display.h"
#include "win_resource.h"

// What the fake back end saw and what it answers.
struct KsFake3d {
  // Answers.
  u32 init_result = 8;             // slot 0: 8 = the back end holds the screen exclusively
  i32 video_mode_set_result = 1;   // slot 2
  const char *renderer = "Software Rasterizer";
  const char *vendor = "Test Vendor";
  // Calls, in order, by slot name ("ks_dsp_3d_init", "ks_bit_3d_put", ...).
  std::vector<std::string> calls;
  // Last arguments.
  KS_RECT init_area = {};
  HWND init_window = nullptr;
  KS_VIDEO_MODE mode = {};
  i32 mode_fullscreen = -1;
  KS_RECT resize_area = {};
  KS_BITMAP *put_src = nullptr;
  KS_RECT put_dst = {};
  KS_RECT put_src_rect = {};
  i32 put_flags = 0;

  int count(const char *slot) const;
};

// Installs the fake table in the display's slots (a fresh record each time).
KsFake3d &ks_test_fake_3d_install();
KsFake3d &ks_test_fake_3d();

// The records the game hands to the display, filled as the game fills them:
// an 800 x 600 design, 640 x 480 minimum, the four resolutions (640 x 480
// low-res, 800 x 600 high-res), Game popup 0 / Language item 0, Display
// popup 1 / Change Resolution item 7, no mode popup, full screen only 3D at
// 16 bits. Tests change fields before use.
struct KsTestGame {
  KS_RESOLUTION resolutions[5] = {{320, 200, 0}, {640, 480, 1}, {800, 600, 2}, {1024, 768, 0}, {0, 0, 0}};
  KS_DSP_PARAMS params = {};
  KS_DSP_VIDEO_OPTIONS options = {};
  KS_VIDEO_MODE current_mode = {};
  KS_BITMAP screen = {};
  i32 active = 0;
  i32 video_on = 0;
  i32 fullscreen = 0;
  i32 lowres = 0;
  i32 highres = 0;
  char cmdline[256] = "";
  std::vector<UINT> messages;  // every message the window procedure got
  bool display_proc = true;    // false: DefWindowProcA in place of the display's procedure

  KsTestGame();
};
KsTestGame &ks_test_game();  // a fresh record after each ks_test_display_reset

// The game's window procedure as the game chains it: records the message
// and returns what the display's procedure returns.
LRESULT CALLBACK ks_test_game_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// A test mode list; `desktop` is the index of the mode set now.
void ks_test_modes(std::initializer_list<PLAT_DISPLAY_MODE> modes, int desktop);
// 640x480, 800x600, 1024x768 (desktop) at 16 and 32 bits.
void ks_test_modes_default();

// The game's menu resource (English layout: Game, Display, Sound and Help
// popups, with the Language and Change Resolution placeholders) under the
// name "\"TESTMENU\"" in `language`, the Game popup titled `game_text`; with
// `mode_popup` a fifth popup "&Modes" holds two items before the modes.
// False when the template could not be made or stored.
bool ks_test_menu_add(LANGID language, const char *game_text = "&Game", bool mode_popup = false);

// A test's own folder made the current one (with a settings INI named in it
// when `with_ini`), U3_APP_DATA_PATH out of the way, the display reset and
// the foundation started. leave() undoes it all and returns what
// ks_test_engine_stop returned (1 when nothing was left allocated).
struct KsTestWorkspace {
  std::string folder;      // native
  std::string ini_native;  // the settings INI, native and in the engine's form
  std::string ini;
  bool enter(const char *tag, bool with_ini = true);
  int leave();

 private:
  std::string previous_, kept_u3_;
  bool had_u3_ = false;
};

// Puts every display global back to its start value, the 3D slots back to
// their defaults and the hooks to the empty ones, and clears the platform's
// windows, menus, resources, mode list and message boxes; windows stay
// models only (no SDL windows). Frees nothing: a test that started the
// display stops it first. Call it first and last in a test.
void ks_test_display_reset();
