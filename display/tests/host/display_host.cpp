// A small program that runs the display the way the game does, for the tests
// that drive it through a real X server: it shows the splash of the [Splash]
// section of "texts.txt", waits until the file "go" appears (so that a test can
// look at the splash), starts the display and its first video mode on the
// presentation path of its own (no 3D back end), shows the window, and writes
// every message its window procedure gets to standard output until the window
// closes. It runs in the folder named by its first argument; the rest of the
// command line is the program's command line ("-stop").
//
// Output lines: "SPLASH r", "INIT r out", "VIDEO r WxHxD fullscreen", "SHOWN",
// "MSG message wparam lparam" (hexadecimal), "END".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_menu.h"
#include "win_message.h"
#include "win_msgbox.h"
#include "win_resource.h"
#include "win_timer.h"
#include "win_window.h"

static i32 active = 0, video_on = 0, fullscreen = 0, lowres = 0, highres = 0;

static LRESULT CALLBACK host_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  printf("MSG %x %lx %lx\n", message, (unsigned long)wparam, (unsigned long)lparam);
  fflush(stdout);
  return ks_dsp_window_proc(hwnd, message, wparam, lparam);
}

// The menu the display loads: the game's layout, in English.
static void host_menu_add(void) {
  static const PLAT_MENU_ITEM items[] = {
      {0, MF_POPUP, 0, "&Game"},
      {1, MF_POPUP, 0, "&Language"},
      {2, MF_STRING, 59999, "Available Languages"},
      {1, MF_STRING, 40004, "&Back to Game"},
      {1, MF_SEPARATOR, 0, ""},
      {1, MF_STRING, 40005, "E&xit\tAlt+F4"},
      {0, MF_POPUP, 0, "&Display"},
      {1, MF_STRING, 50001, "&Low-res Fullscreen"},
      {1, MF_STRING, 50002, "&High-res Fullscreen"},
      {1, MF_SEPARATOR, 0, ""},
      {1, MF_STRING, 50003, "&Fullscreen\tF4"},
      {1, MF_STRING, 50004, "256 &Colors (Faster)"},
      {1, MF_STRING, 50005, "Default &Size"},
      {1, MF_SEPARATOR, 0, ""},
      {1, MF_POPUP, 0, "Change &Resolution"},
      {2, MF_STRING, 59999, "Available Modes"},
  };
  BYTE data[4096];
  size_t size = plat_menu_template_write(items, (int)(sizeof items / sizeof items[0]), data, sizeof data);
  plat_resource_add(RT_MENU, "\"HOSTMENU\"", 1033, data, (DWORD)size);
}

static bool wait_for_go(void) {
  for (int i = 0; i < 400; i++) {  // 20 s at most
    if (access("go", F_OK) == 0) return true;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int main(int argc, char **argv) {
  if (argc < 2 || chdir(argv[1]) != 0) {
    fprintf(stderr, "usage: display_host FOLDER [command line]\n");
    return 2;
  }
  plat_msgbox_hook_set(plat_msgbox_to_stderr);
  std::string cmdline;
  for (int i = 2; i < argc; i++) cmdline += std::string(i > 2 ? " " : "") + argv[i];
  static char cmdline_buffer[512];
  snprintf(cmdline_buffer, sizeof cmdline_buffer, "%s", cmdline.c_str());

  u32 zero = 0;
  KS_MEM_CONFIG mem = {0, 0};
  KS_IO_CONFIG io = {0, 0, nullptr, "Host.ini"};
  if (!ks_error_init(&zero) || !ks_list_init(&zero) || !ks_mem_init(&mem) || !ks_str_init(&zero)) return 3;
  ks_io_init(&io);
  host_menu_add();

  static KS_RESOLUTION resolutions[] = {{320, 200, 0}, {640, 480, 1}, {800, 600, 2}, {1024, 768, 0}, {0, 0, 0}};
  static KS_DSP_PARAMS params = {};
  params.class_name = "KsDisplayHost";
  params.title = "Display Host";
  params.menu = params.spare = params.icon = "HOSTMENU";
  params.resolutions = resolutions;
  params.x = params.y = -1;
  params.design_w = 800;
  params.design_h = 600;
  params.min_w = 640;
  params.min_h = 480;
  params.display_menu = 1;
  params.resolution_item = 7;
  params.mode_offset = 2;
  params.active = &active;
  params.video_on = &video_on;
  params.fullscreen = &fullscreen;
  params.lowres = &lowres;
  params.highres = &highres;
  params.cmdline = cmdline_buffer;
  params.show = SW_SHOWNORMAL;
  params.wndproc = host_window_proc;

  printf("SPLASH %d\n", ks_dsp_splashon("texts.txt", "Splash", &params));
  fflush(stdout);
  if (ks_dsp_splash_window && !wait_for_go()) fprintf(stderr, "no go: going on\n");

  i32 init = ks_dsp_init(&params);
  printf("INIT %d %lx\n", init, (unsigned long)(uintptr_t)params.out);
  fflush(stdout);
  if (!init) {
    ks_dsp_splashoff();
    ks_io_deinit();
    return 0;
  }

  static KS_VIDEO_MODE current_mode = {};
  static KS_BITMAP screen = {};
  static KS_DSP_VIDEO_OPTIONS options = {};
  options.current_mode = &current_mode;
  options.screen = &screen;
  options.flags = KS_DSP_FULLSCREEN_ONLY;
  options.depth = 16;
  i32 video = ks_dsp_video_start(&options);
  printf("VIDEO %d %ux%ux%d %d\n", video, current_mode.width, current_mode.height, current_mode.bpp, fullscreen);
  fflush(stdout);
  ks_dsp_splashoff();
  printf("SHOWN\n");
  fflush(stdout);

  // The game's loop, without a game: draw a frame while active, else sleep.
  DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    bool quit = false;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (quit || GetTickCount() - start > 60000) break;
    if (ks_dsp_game_flag_get(&active) && ks_dsp_game_flag_get(&video_on)) ks_dsp_display_update();
    Sleep(10);
  }
  ks_dsp_deinit();
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
  plat_window_reset();
  plat_menu_reset();
  plat_resource_reset();
  printf("END\n");
  fflush(stdout);
  return 0;
}
