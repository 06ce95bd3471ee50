// The engine's one message box. It works in every display state: before any
// window exists, windowed, in full screen, and while the 3D back end holds the
// screen exclusively (where a box could not be seen, so the message goes to
// the warning log instead).
#include <cstdio>
#include <cstring>

#include "ks_dsp_internal.h"
#include "ks_io.h"
#include "win_file.h"
#include "win_msgbox.h"
#include "win_window.h"

static const char ks_dsp_warning_name[] = "Warning.txt";

// Room for the log's full path: as long as any path the system can open. The
// folder can come from the environment (a portable drive's data folder), so
// its length is never trusted.
#define KS_DSP_WARNING_PATH_SIZE 4096

static i32 ks_dsp_3d_holds_screen(void) { return ks_dsp_3d_on && ks_dsp_3d_exclusive && ks_dsp_fullscreen; }

static i32 ks_dsp_debug_on(void) { return ks_dsp_video_options && ks_dsp_video_options->debug; }

// The log's path: the folder where the file layer writes "Warning.txt",
// followed by that name. A folder too long for the buffer with the name
// behind it counts as no folder, as it does in the file layer: the log is
// then written under its own name rather than under a cut-off path.
static void ks_dsp_warning_path(char *path, u32 size) {
  if (ks_io_write_dir_get(ks_dsp_warning_name, path, size)) {
    size_t used = strlen(path);
    if (used + sizeof(ks_dsp_warning_name) <= size) {
      memcpy(path + used, ks_dsp_warning_name, sizeof(ks_dsp_warning_name));
      return;
    }
  }
  snprintf(path, size, "%s", ks_dsp_warning_name);
}

static void ks_dsp_warning_log(const char *text, const char *caption) {
  char path[KS_DSP_WARNING_PATH_SIZE];
  path[0] = '\0';
  ks_dsp_warning_path(path, sizeof(path));
  FILE *log = plat_fopen(path, "a+t");
  if (!log) return;  // a log that cannot be opened is skipped silently
  fprintf(log, "%s: %s\r\n", caption ? caption : "Error", text);
  fflush(log);
  fclose(log);
}

i32 ks_dsp_message_box(const char *text, const char *caption, u32 type) {
  if (!text) text = "";

  if (ks_dsp_3d_holds_screen() || ks_dsp_debug_on() || ks_dsp_skip_message_box) {
    ks_dsp_warning_log(text, caption);
    // With the debug switch alone the box still follows.
    if (ks_dsp_3d_holds_screen() || ks_dsp_skip_message_box) return 1;
  }

  // A box cannot show over a full-screen mode: leave it for the box's time.
  i32 left_fullscreen = 0;
  if (ks_dsp_fullscreen && ks_dsp_mode_applied) {
    ks_dsp_fullscreen_toggle();
    left_fullscreen = 1;
  }

  // The game pauses while the box shows.
  i32 left_active = 0;
  if (ks_dsp_active) {
    ks_dsp_active = 0;
    if (ks_dsp_params) ks_dsp_game_flag_set(ks_dsp_params->active, 0);
    left_active = 1;
  }

  // The front window would stay above the box.
  if (ks_dsp_front_window) SetWindowPos(ks_dsp_front_window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
  ks_dsp_input_activate(0);

  i32 result = MessageBoxA(GetForegroundWindow(), text, caption, type | MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL);

  ks_dsp_input_activate(1);
  if (ks_dsp_front_window) SetWindowPos(ks_dsp_front_window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);

  if (left_active) {
    ks_dsp_active = 1;
    if (ks_dsp_params) ks_dsp_game_flag_set(ks_dsp_params->active, 1);
  }
  if (left_fullscreen) ks_dsp_fullscreen_toggle();
  return result;
}
