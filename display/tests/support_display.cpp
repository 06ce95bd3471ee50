/*
 * Gives the display tests a fake 3D back end that records its calls, a set of game records, a menu
 * resource and a private working folder. Two statics hold the state: the fake, which is
 * overwritten in place, and the game, which ks_test_display_reset deletes and makes anew. A
 * reference to the fake therefore stays good, but one to the game must be fetched again after a
 * reset. KsTestWorkspace ties the parts together: enter resets the display before it starts the
 * engine, and leave stops the engine before it resets again.
 */
#include "support_display.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support_engine.h"
#include "win_menu.h"
#include "win_message.h"
#include "win_resource.h"
#include "win_window.h"

int KsFake3d::count(const char *slot) const { return (int)std::count(calls.begin(), calls.end(), slot); }

static KsFake3d fake;

KsFake3d &ks_test_fake_3d() { return fake; }

// Calls are noted in order under the interface's slot names, not the names of the functions here.
static void note(const char *slot) { fake.calls.push_back(slot); }

// Each out pointer may be null and is then skipped. The test picks the result beforehand, so a
// failing start can be played through.
static u32 fake_init(HWND window, KS_RECT *area, const char **renderer, const char **vendor) {
  note("ks_dsp_3d_init");
  fake.init_window = window;
  if (area) fake.init_area = *area;
  if (renderer) *renderer = fake.renderer;
  if (vendor) *vendor = fake.vendor;
  return fake.init_result;
}
static i32 fake_deinit(void) { note("ks_dsp_3d_deinit"); return 0; }
static i32 fake_video_mode_set(KS_VIDEO_MODE *mode, i32 fullscreen) {
  note("ks_dsp_3d_video_mode_set");
  // The mode is copied, so a test can look at it after the caller's record has changed. A null
  // mode leaves the copy of the call before.
  if (mode) fake.mode = *mode;
  fake.mode_fullscreen = fullscreen;
  return fake.video_mode_set_result;
}
static i32 fake_resize(KS_RECT *area) {
  note("ks_dsp_3d_resize");
  if (area) fake.resize_area = *area;
  return 0;
}
static i32 fake_flush(void) { note("ks_dsp_3d_flush"); return 0; }
static i32 fake_put(KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, i32 flags) {
  note("ks_bit_3d_put");
  // Only the bitmap's address is kept, good for comparing; the rectangles are copied.
  fake.put_src = src;
  if (dst_rect) fake.put_dst = *dst_rect;
  if (src_rect) fake.put_src_rect = *src_rect;
  fake.put_flags = flags;
  return 0;
}
static i32 fake_save(const char *, KS_RECT *, i32) { note("ks_bit_3d_save"); return 1; }
static i32 fake_free(KS_BITMAP *) { note("ks_bit_3d_free"); return 0; }
static i32 fake_screen_clear(void) { note("ks_dsp_3d_screen_clear"); return 0; }
static i32 fake_display_update(void) { note("ks_dsp_3d_display_update"); return 1; }
// The drawing slots return 10 to 14, a different number each, so a result shows which slot
// answered.
static i32 fake_draw_pixel(KS_BITMAP *, i32, i32, u32) { note("ks_bit_3d_draw_pixel"); return 10; }
static i32 fake_draw_line(KS_BITMAP *, i32, i32, i32, i32, u32) { note("ks_bit_3d__draw_line"); return 11; }
static i32 fake_draw_rectangle(KS_BITMAP *, KS_RECT *, u32) { note("ks_bit_3d__draw_rectangle"); return 12; }
static i32 fake_draw_circle(KS_BITMAP *, i32, i32, i32, u32) { note("ks_bit_3d__draw_circle"); return 13; }
static u32 fake_get_pixel(KS_BITMAP *, i32, i32) { note("ks_bit_3d_get_pixel"); return 14; }

// Filled by position, so the order must be that of KS_DSP_3D_INTERFACE. Deinit, flush, screen
// clear and display update share one signature; swapping two of them would still compile.
static const KS_DSP_3D_INTERFACE fake_table = {
    fake_init,         fake_deinit,         fake_video_mode_set, fake_resize,         fake_flush,
    fake_put,          fake_save,           fake_free,           fake_screen_clear,   fake_display_update,
    fake_draw_pixel,   fake_draw_line,      fake_draw_rectangle, fake_draw_circle,    fake_get_pixel,
};

KsFake3d &ks_test_fake_3d_install() {
  // Wipes recorded calls and chosen results, so a test sets its results after installing.
  fake = KsFake3d();
  ks_dsp_3d_interface_set(&fake_table);
  return fake;
}

static KsTestGame *game = nullptr;

KsTestGame::KsTestGame() {
  params.debug_names = 0;
  params.class_name = "KsTestWindowClass";
  params.title = "Test Game";
  // The name under which ks_test_menu_add stores its menu.
  params.menu = "TESTMENU";
  params.spare = "TESTMENU";
  params.icon = "TESTMENU";
  params.cursor = nullptr;
  params.resolutions = resolutions;
  params.x = -1;
  params.y = -1;
  params.design_w = 800;
  params.design_h = 600;
  params.min_w = 640;
  params.margin_x = 0;
  params.min_h = 480;
  params.margin_y = 0;
  params.game_menu = 0;
  params.language_item = 0;
  params.languages = nullptr;
  params.language_changed = nullptr;
  params.display_menu = 1;
  params.resolution_item = 7;
  params.mode_menu = 0;
  params.mode_offset = 2;
  params.fullscreen_default = 0;
  // These pointers lead to members of this same object. A copy of the record would go on writing
  // to the original's flags.
  params.active = &active;
  params.video_on = &video_on;
  params.fullscreen = &fullscreen;
  params.lowres = &lowres;
  params.highres = &highres;
  params.hinstance = nullptr;
  params.cmdline = cmdline;
  params.show = SW_SHOWNORMAL;
  params.wndproc = ks_test_game_window_proc;
  params.out = nullptr;

  options.debug = 0;
  options.current_mode = &current_mode;
  options.screen = &screen;
  options.repaint = nullptr;
  options.keep_aspect = 0;
  // The defaults take the 3D path, full screen only. A test of windows or of the display's own
  // path changes the flags first.
  options.flags = KS_DSP_USE_3D | KS_DSP_FULLSCREEN_ONLY;
  options.depth = 16;
}

// Made at the first call and kept until a reset replaces it.
KsTestGame &ks_test_game() {
  if (!game) game = new KsTestGame();
  return *game;
}

LRESULT CALLBACK ks_test_game_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Noted before the choice below, so the list also holds the messages the display does not see.
  ks_test_game().messages.push_back(message);
  if (!ks_test_game().display_proc) return DefWindowProcA(hwnd, message, wparam, lparam);
  return ks_dsp_window_proc(hwnd, message, wparam, lparam);
}

void ks_test_modes(std::initializer_list<PLAT_DISPLAY_MODE> modes, int desktop) {
  std::vector<PLAT_DISPLAY_MODE> list(modes);
  // The desktop is given as an index into this list.
  plat_display_modes_set(list.data(), (int)list.size(), desktop);
}

// Three sizes at 16 and 32 bits each. The desktop is entry 5, the last: 1024x768 at 32 bits.
void ks_test_modes_default() {
  ks_test_modes({{640, 480, 16, 60, 0, 0, 0},
                 {640, 480, 32, 60, 0, 0, 0},
                 {800, 600, 16, 60, 0, 0, 0},
                 {800, 600, 32, 60, 0, 0, 0},
                 {1024, 768, 16, 60, 0, 0, 0},
                 {1024, 768, 32, 60, 0, 0, 0}},
                5);
}

// Pointers are cleared here and nothing they lead to is freed, so a test must first give back what
// the display allocated, as the fixture's TearDown does with the mode list.
void ks_test_display_reset() {
  plat_window_video_enable(0);
  plat_window_reset();
  plat_menu_reset();
  plat_resource_reset();
  plat_message_queue_clear();
  plat_display_modes_reset();

  // Cleared before the game is deleted below, since this pointer may lead into its records.
  ks_dsp_params = nullptr;
  ks_dsp_video_options = nullptr;
  ks_dsp_hinstance = nullptr;
  ks_dsp_hwnd = nullptr;
  ks_dsp_front_window = nullptr;
  ks_dsp_mutex = nullptr;
  ks_dsp_resolutions = nullptr;
  ks_dsp_menu_height = 0;
  ks_dsp_window_rect = {};
  ks_dsp_client_rect = {};
  ks_dsp_client_screen_rect = {};
  ks_dsp_full_rect = {};
  ks_dsp_ini_mode = {};
  ks_dsp_started = 0;
  ks_dsp_video_on = 0;
  ks_dsp_mode_applied = 0;
  ks_dsp_fullscreen = 0;
  ks_dsp_minimized = 0;
  // -1 stands for nothing remembered. A 0 would mean minimised from a window.
  ks_dsp_minimized_fullscreen = -1;
  ks_dsp_active = 0;
  ks_dsp_256_colors = 0;
  ks_dsp_3d_on = 0;
  ks_dsp_3d_exclusive = 0;
  ks_dsp_skip_message_box = 0;
  ks_dsp_placement_busy = 0;
  ks_dsp_timer_period = 0;
  ks_dsp_renderer = nullptr;
  ks_dsp_vendor = nullptr;
  ks_dsp_virtual_screen = {};
  ks_dsp_virtual_bpp = 8;
  ks_dsp_virtual_bytes = 1;
  ks_dsp_screen_palette = nullptr;
  ks_dsp_current_palette = nullptr;
  ks_dsp_palette_changed = 0;
  ks_dsp_mode_list = nullptr;
  ks_dsp_mode_count = 0;
  ks_dsp_mode_capacity = 0;
  // -1 marks a mode not chosen yet, because 0 is the first entry of the list.
  ks_dsp_mode_current = -1;
  ks_dsp_mode_desktop = -1;
  ks_dsp_mode_windowed = -1;
  ks_dsp_mode_fullscreen = -1;
  ks_dsp_current_mode = nullptr;
  ks_dsp_game_screen = nullptr;
  ks_dsp_repaint = nullptr;
  ks_dsp_language_changed = nullptr;
  ks_dsp_rect_list = nullptr;
  ks_dsp_point_list = nullptr;
  ks_dsp_menu = nullptr;
  ks_dsp_splash_window = nullptr;
  ks_dsp_splash_in_mode_change = 0;
  ks_bit_scale_line_buffer = nullptr;
  ks_bit_scale_line_size = 0;

  ks_dsp_3d_interface_set(nullptr);
  ks_bit_copy_hook = nullptr;
  ks_bit_copy_transp_hook = nullptr;
  ks_bit_copy_soft = nullptr;
  ks_bit_copy_transp_soft = nullptr;
  // The palette hook is called without a null test, so it gets functions that do nothing. The
  // present hook can be null because its caller tests it.
  ks_dsp_palette_hook = {ks_dsp_palette_set_nop, ks_dsp_palette_entry_nop};
  ks_dsp_present_hook = nullptr;
  ks_dsp_put_pixel_hook = ks_dsp_put_pixel_nop;
  ks_dsp_blit_hook = ks_dsp_blit_nop;
  ks_dsp_clear_hook = ks_dsp_clear_nop;

  fake = KsFake3d();
  delete game;
  // The new records also start with an empty message list.
  game = new KsTestGame();
  ks_test_boxes_clear();
}

bool ks_test_menu_add(LANGID language, const char *game_text, bool mode_popup) {
  // The first number of an item is its depth: 0 for the bar, 1 inside a popup, 2 inside a popup of
  // that popup. An item belongs to the last popup above it that is one level up, so the order
  // matters. The ids 50001 to 50005 are the display's own commands.
  std::vector<PLAT_MENU_ITEM> items = {
      {0, MF_POPUP, 0, game_text},
      {1, MF_POPUP, 0, "&Language"},
      {2, 0, 59999, "Available Languages"},
      {1, 0, 40004, "&Back to Game"},
      {1, 0, 0, ""},
      {1, 0, 40005, "E&xit\tAlt+F4"},
      {0, MF_POPUP, 0, "&Display"},
      {1, 0, 50001, "&Low-res Fullscreen"},
      {1, 0, 50002, "&High-res Fullscreen"},
      {1, 0, 0, ""},
      {1, 0, 50003, "&Fullscreen\tF4"},
      {1, 0, 50004, "256 &Colors (Faster)"},
      {1, 0, 50005, "Default &Size"},
      {1, 0, 0, ""},
      {1, MF_POPUP, 0, "Change &Resolution"},
      {2, 0, 59999, "Available Modes"},
      {0, MF_POPUP, 0, "&Sound"},
      {1, 0, 51001, "Sound &On"},
      {1, 0, 51002, "Sound O&ff"},
      {1, 0, 51003, "&Music On"},
      {1, 0, 51004, "M&usic Off"},
      {1, 0, 51005, "&Volume"},
      {0, MF_POPUP, 0, "&Help"},
      {1, 0, 41001, "&Help"},
      {1, 0, 41002, "&About"},
  };
  // Appended after Help, so the positions of the other popups are the same with and without it.
  if (mode_popup) {
    items.push_back({0, MF_POPUP, 0, "&Modes"});
    items.push_back({1, 0, 0, "Modes:"});
    items.push_back({1, 0, 0, ""});
  }
  // The first call has no buffer and only measures; the second fills a buffer of that size and
  // must report the same length.
  std::vector<BYTE> data(plat_menu_template_write(items.data(), (int)items.size(), nullptr, 0));
  if (data.empty()) return false;
  if (plat_menu_template_write(items.data(), (int)items.size(), data.data(), data.size()) != data.size())
    return false;
  return plat_resource_add(RT_MENU, "\"TESTMENU\"", language, data.data(), (DWORD)data.size()) != FALSE;
}

bool KsTestWorkspace::enter(const char *tag, bool with_ini) {
  // Taken before the change of folder, so that leave can find the way back.
  previous_ = std::filesystem::current_path().string();
  folder = ks_test_temp_dir(tag);
  if (chdir(folder.c_str()) != 0) return false;
  const char *u3 = getenv("U3_APP_DATA_PATH");
  had_u3_ = u3 != nullptr;
  // Copied before unsetenv, after which the pointer from getenv may no longer hold.
  if (u3) kept_u3_ = u3;
  unsetenv("U3_APP_DATA_PATH");
  ks_test_display_reset();
  if (with_ini) {
    ini_native = folder + "/settings.ini";
    ini = ks_test_win_path(ini_native);
    // The switch keeps a pointer into ini, so ini must not change until leave clears the switch.
    ks_test_switches().io.ini = ini.c_str();
  }
  if (!ks_test_engine_start()) return false;
  // Boxes shown during the start do not count as the test's own.
  ks_test_boxes_clear();
  return true;
}

int KsTestWorkspace::leave() {
  // The memory check comes first, and its result is what leave returns unless the way back to the
  // old folder fails.
  int result = ks_test_engine_stop();
  ks_test_switches().io.ini = nullptr;
  ks_test_display_reset();
  if (had_u3_) setenv("U3_APP_DATA_PATH", kept_u3_.c_str(), 1);
  // Back to the old folder before the private one is removed, so the process does not stand in a
  // deleted folder.
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) result = 0;
  std::error_code ignored;
  // With an error code given, a failed removal neither throws nor changes the result.
  std::filesystem::remove_all(folder, ignored);
  return result;
}
