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
#include "support_display.h"
#include "support_engine.h"
#include "win_message.h"
#include "win_msgbox.h"
#include "win_timer.h"
#include "win_window.h"

static LRESULT CALLBACK host_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  printf("MSG %x %lx %lx\n", message, (unsigned long)wparam, (unsigned long)lparam);
  fflush(stdout);
  return ks_dsp_window_proc(hwnd, message, wparam, lparam);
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
  std::string cmdline;
  for (int i = 2; i < argc; i++) cmdline += std::string(i > 2 ? " " : "") + argv[i];
  static char cmdline_buffer[512];
  snprintf(cmdline_buffer, sizeof cmdline_buffer, "%s", cmdline.c_str());

  ks_test_switches().io.ini = "Host.ini";
  if (!ks_test_engine_start()) return 3;
  plat_msgbox_hook_set(plat_msgbox_to_stderr);
  ks_test_menu_add(0x0409);

  // The game's records, with this program's window procedure and command line.
  KS_DSP_PARAMS &params = ks_test_game().params;
  params.cmdline = cmdline_buffer;
  params.wndproc = host_window_proc;

  printf("SPLASH %d\n", ks_dsp_splashon("texts.txt", "Splash", &params));
  fflush(stdout);
  if (ks_dsp_splash_window && !wait_for_go()) fprintf(stderr, "no go: going on\n");

  i32 init = ks_dsp_init(&params);
  printf("INIT %d %lx\n", init, (unsigned long)(uintptr_t)params.out);
  fflush(stdout);
  if (!init) {
    ks_dsp_splashoff();
    ks_test_engine_stop();
    return 0;
  }

  // Full screen only, on the display's own presentation path (no 3D back end).
  KS_DSP_VIDEO_OPTIONS &options = ks_test_game().options;
  options.flags = KS_DSP_FULLSCREEN_ONLY;
  KS_VIDEO_MODE &current_mode = ks_test_game().current_mode;
  i32 video = ks_dsp_video_start(&options);
  printf("VIDEO %d %ux%ux%d %d\n", video, current_mode.width, current_mode.height, current_mode.bpp,
         ks_test_game().fullscreen);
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
    if (ks_dsp_game_flag_get(&ks_test_game().active) && ks_dsp_game_flag_get(&ks_test_game().video_on))
      ks_dsp_display_update();
    Sleep(10);
  }
  ks_dsp_deinit();
  ks_test_engine_stop();
  ks_test_display_reset();  // no window, menu or resource left behind
  printf("END\n");
  fflush(stdout);
  return 0;
}
