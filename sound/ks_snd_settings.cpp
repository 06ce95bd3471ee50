// The [Sound] settings, the Sound menu's check marks and the window hook.
#include <algorithm>

#include "ks_dsp.h"
#include "ks_snd_internal.h"
#include "win_message.h"

static const char snd_section[] = "Sound";

// A key of [Sound], or `fallback` when it is missing.
static i32 snd_setting(const char *key, i32 fallback) {
  i32 value = fallback;
  ks_io_ini_get_int(snd_section, key, &value, ks_io_ini_path_get());
  if (ks_io_ini_missing_get(1)) value = fallback;
  return value;
}

void ks_snd_settings_read(void) {
  KS_SND_CONFIG *c = snd_config;
  const u32 music = c && c->music_on ? *c->music_on : 1;
  const u32 effects = c && c->effects_on ? *c->effects_on : 1;
  const i32 music_volume = c && c->music_volume ? *c->music_volume : 75;
  const i32 effects_volume = c && c->effects_volume ? *c->effects_volume : 75;
  const u32 interpolation = c && c->interpolation ? *c->interpolation : 4;

  snd_music_on = (u32)snd_setting("DigitalMusic", (i32)music);
  if (c) snd_store(c->music_on, snd_music_on);
  snd_effects_on = (u32)snd_setting("SoundEffects", (i32)effects);
  if (c) snd_store(c->effects_on, snd_effects_on);

  // Held to 0..100 even while switched off: the first second a start renders
  // is mixed at this level before any setter sees it.
  snd_music_volume = std::clamp(snd_setting("MusicVolume", music_volume), 0, 100);
  if (snd_music_on)
    ks_snd_music_volume_set(snd_music_volume);
  else if (c)
    snd_store(c->music_volume, -2);

  snd_sound_volume = std::clamp(snd_setting("SoundVolume", effects_volume), 0, 100);
  if (snd_effects_on)
    ks_snd_effects_volume_set(snd_sound_volume);
  else if (c)
    snd_store(c->effects_volume, -2);

  snd_interpolation = (u32)snd_setting("Interpolation", (i32)interpolation);
  ks_snd_interpolation_set(snd_interpolation);
}

void ks_snd_settings_write(void) {
  const char *ini = ks_io_ini_path_get();
  ks_io_ini_set_int(snd_section, "DigitalMusic", snd_music_on ? 1 : 0, ini);
  ks_io_ini_set_int(snd_section, "SoundEffects", snd_effects_on ? 1 : 0, ini);
  ks_io_ini_set_int(snd_section, "MusicVolume", snd_music_volume, ini);
  ks_io_ini_set_int(snd_section, "SoundVolume", snd_sound_volume, ini);
  ks_io_ini_set_int(snd_section, "Interpolation", (i32)snd_interpolation, ini);
}

void ks_snd_interpolation_set(u32 mode) {
  if (!snd_initialised) return;
  if (mode != 0 && mode != 4 && mode != 8) mode = 0;
  snd_lock(INFINITE);
  snd_interpolation = mode;
  if (snd_config) snd_store(snd_config->interpolation, mode);
  const i32 n = snd_current_slot;
  if (snd_music_on && n >= 1 && n <= snd_slot_capacity && snd_music_slots &&
      snd_music_slots[n - 1].type == KS_SND_SLOT_MODULE) {
    const u8 format = (u8)((snd_format.channels == 2 ? 2 : 0) + (snd_format.bits == 16 ? 17 : 0) + mode);
    mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, format, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16,
                   MUS_KEEP_U16);
  }
  snd_unlock();
  ks_snd_menu_check();
}

// ---- The menu ---------------------------------------------------------------------------

// The menu bar the display shows now: the window's, or the one it keeps
// detached while in full screen.
static HMENU snd_menu_bar(void) {
  HMENU bar = ks_dsp_hwnd ? GetMenu(ks_dsp_hwnd) : nullptr;
  if (!bar || !IsMenu(bar)) bar = ks_dsp_menu;
  return bar && IsMenu(bar) ? bar : nullptr;
}

HMENU snd_sound_menu_get(void) {
  if (!snd_config || snd_config->sound_menu == 0) return nullptr;
  HMENU bar = snd_menu_bar();
  return bar ? GetSubMenu(bar, (int)snd_config->sound_menu) : nullptr;
}

HMENU snd_quality_menu_get(void) {
  if (!snd_config || snd_config->quality_menu == 0) return nullptr;
  HMENU sound = snd_sound_menu_get();
  return sound ? GetSubMenu(sound, (int)snd_config->quality_menu) : nullptr;
}

static void snd_check(HMENU menu, UINT id, bool on) {
  CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void ks_snd_menu_check(void) {
  HMENU sound = snd_sound_menu_get();
  if (!sound) return;
  snd_check(sound, KS_SND_CMD_MUSIC, (i32)snd_music_on > 0);
  snd_check(sound, KS_SND_CMD_EFFECTS, (i32)snd_effects_on > 0);
  HMENU quality = snd_quality_menu_get();
  if (!quality) return;
  snd_check(quality, KS_SND_CMD_QUALITY_LOW, snd_interpolation == 0);
  snd_check(quality, KS_SND_CMD_QUALITY_MEDIUM, snd_interpolation == 4);
  snd_check(quality, KS_SND_CMD_QUALITY_HIGH, snd_interpolation == 8);
}

void snd_menu_apply(void) {
  if (!snd_config || snd_config->sound_menu == 0) return;
  ks_snd_menu_check();
  HMENU bar = snd_menu_bar();
  if (bar)
    EnableMenuItem(bar, snd_config->sound_menu, MF_BYPOSITION | (snd_initialised ? MF_ENABLED : MF_GRAYED));
}

// ---- The window hook ----------------------------------------------------------------------

// The stream follows the window: it halts while inactive and plays on when
// active again, and the effect volumes are put back.
static void snd_window_activity(u32 active) {
  snd_window_active = active;
  if (snd_config) snd_store(snd_config->active, active);
  if (!active) {
    snd_stream_buffer->Stop();
    return;
  }
  snd_stream_buffer->Play(0, 0, DSBPLAY_LOOPING);
  if (snd_effects_on) ks_snd_effects_volume_set(snd_sound_volume);
}

u32 ks_snd_hook(HWND, u32 message, u32 wparam, u32) {
  // Without the device and its stream buffer there is nothing to start or stop.
  const bool ready = snd_initialised && snd_stream_buffer;
  switch (message) {
    case WM_COMMAND:
      if (wparam == KS_SND_CMD_MUSIC) ks_snd_music_toggle();
      else if (wparam == KS_SND_CMD_EFFECTS) ks_snd_effects_toggle();
      else if (wparam == KS_SND_CMD_QUALITY_LOW) ks_snd_interpolation_set(0);
      else if (wparam == KS_SND_CMD_QUALITY_MEDIUM) ks_snd_interpolation_set(4);
      else if (wparam == KS_SND_CMD_QUALITY_HIGH) ks_snd_interpolation_set(8);
      break;
    case WM_KEYDOWN:
      if (!snd_initialised) break;
      if (wparam == VK_F2) ks_snd_music_toggle();
      else if (wparam == VK_F3) ks_snd_effects_toggle();
      break;
    case WM_ACTIVATE:
      // Only the plain states: a minimised window sends its state in the high
      // word too, and must not start the stream again.
      if (ready && wparam <= 2) snd_window_activity(wparam != 0 ? 1 : 0);
      snd_menu_apply();
      break;
    case WM_SYSCOMMAND:
      if (!ready) break;
      if (wparam == SC_MINIMIZE && snd_window_active)
        snd_window_activity(0);
      else if ((wparam == SC_RESTORE || wparam == 0xF012) && !snd_window_active)
        snd_window_activity(1);
      break;
    case WM_LBUTTONDOWN:
      // The display's resume message after a menu command: the menu may have
      // been reloaded (a language change) and has lost our marks.
      snd_menu_apply();
      break;
    default:
      break;
  }
  return 1;
}

u32 ks_snd_channel_mute(u32 channel, u32 muted) {
  snd_lock(INFINITE);
  mus_channel_mute(channel, muted == 0 ? 1 : 0);
  snd_unlock();
  return 0;
}
