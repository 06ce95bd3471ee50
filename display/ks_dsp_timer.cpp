// The display's fatal error, the quit request, the active switch and the
// periodic multimedia timer that paces the game.
#include "ks_dsp_internal.h"
#include "win_kernel.h"
#include "win_message.h"

i32 ks_dsp_init_error(const char *text) {
  ks_dsp_message_box(text, ks_dsp_params ? ks_dsp_params->title : nullptr, 0);
  // The caller goes on until the close arrives; the main loop ends there.
  PostMessageA(ks_dsp_hwnd, WM_CLOSE, 0, 0);
  return 0;
}

BOOL ks_dsp_quit(void) {
  ks_dsp_active = 0;
  if (ks_dsp_params) ks_dsp_game_flag_set(ks_dsp_params->active, 0);
  return PostMessageA(ks_dsp_hwnd, WM_CLOSE, 0, 0);
}

void ks_dsp_active_set(i32 active) {
  i32 on = active == 1;
  SetPriorityClass(GetCurrentProcess(), on ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
  ks_dsp_active = on;
  if (ks_dsp_params) ks_dsp_game_flag_set(ks_dsp_params->active, on);
}

u32 ks_dsp_timer_init(LPTIMECALLBACK callback, u32 period) {
  TIMECAPS caps = {};
  timeGetDevCaps(&caps, sizeof(caps));
  ks_dsp_timer_period = caps.wPeriodMin;
  timeBeginPeriod(ks_dsp_timer_period);
  // The resolution asked for is the period itself, not the device's finest:
  // the game needs its ticks on average, not each one to the millisecond.
  u32 id = timeSetEvent(period, period, callback, 0, TIME_PERIODIC);
  if (id == 0) {
    // Nothing will end the period request later, so end it now.
    timeEndPeriod(ks_dsp_timer_period);
    ks_dsp_init_error("Timer Init failed. You should restart Windows and try again");
    return 0;
  }
  return id;
}

void ks_dsp_timer_deinit(u32 *timer_id) {
  if (!timer_id) return;
  if (*timer_id != 0) {
    // Once timeKillEvent returns, the callback never runs again.
    timeKillEvent(*timer_id);
    timeEndPeriod(ks_dsp_timer_period);
  }
  *timer_id = 0;
}
