// The sound module: the sound device, effects and the music stream.
#pragma once

#include "ks_io.h"
#include "ks_types.h"
#include "win_dsound.h"
#include "win_types.h"

// The output format the device accepted; the MP3 decoder renders into it.
typedef struct KS_SND_FORMAT {
  u8 bits;          // bits per sample: 16 or 8
  u8 channels;      // 2 or 1
  u32 lowest_rate;  // lowest sample rate the primary buffer accepted
  u32 rate;         // output sample rate
} KS_SND_FORMAT;

// The caller's configuration, kept by pointer until exit. The module writes
// its state back through the pointers whenever it changes.
typedef struct KS_SND_CONFIG {
  u32 report;           // module errors are reported only when non-zero
  u32 *active;          // music is pumped only while set
  u32 *music_on;
  u32 *effects_on;
  i32 *music_volume;    // 0..100, -1 without a device, -2 while switched off
  i32 *effects_volume;  // the same for the effects
  u32 *interpolation;   // 0, 4 or 8
  u32 sound_menu;       // position of the Sound menu in the menu bar (0 = none)
  u32 quality_menu;     // position of the quality submenu inside it (0 = none)
} KS_SND_CONFIG;

// One music slot.
#define KS_SND_SLOT_FREE 0u
#define KS_SND_SLOT_MODULE 1u
#define KS_SND_SLOT_MP3 2u
typedef struct KS_SND_MUSIC_SLOT {
  u32 type;
  void *handle;  // the engine's song or the MP3 stream
} KS_SND_MUSIC_SLOT;

// A loaded sound (an effect, or one of the streamed forms).
typedef struct KS_SOUND {
  char *name;
  KS_FILE *file;             // open only for the streamed forms
  DSBUFFERDESC desc;
  IDirectSoundBuffer *buffer;
  WAVEFORMATEX *format;      // points at format_record
  WAVEFORMATEX format_record;
  u8 *data;                  // the sample data until it is in the buffer; a stream's render block
  u32 data_size;             // for streams: bytes still to read
  u32 timer_id;              // the one-shot form's timer event
  u32 ring_segment;          // streamed forms: the segment written last
  u32 segment_size;
  u32 end_tick;
} KS_SOUND;

// Menu commands of the Sound menu.
#define KS_SND_CMD_MUSIC 51001
#define KS_SND_CMD_EFFECTS 51002
#define KS_SND_CMD_QUALITY_LOW 51003
#define KS_SND_CMD_QUALITY_MEDIUM 51004
#define KS_SND_CMD_QUALITY_HIGH 51005

// ---- Device and music stream ----------------------------------------------------------
u32 ks_snd_init(KS_SND_CONFIG *cfg);
u32 ks_snd_deinit(void);
i32 ks_snd_music_load(const char *file_name);
u32 ks_snd_music_start(i32 slot);
u32 ks_snd_music_stop(i32 slot);
u32 ks_snd_music_unload(i32 slot);
u32 ks_snd_music_pause(i32 slot, u8 pause);
u32 ks_snd_music_toggle(void);
u32 ks_snd_update(i32 slot);
void ks_snd_music_volume_set(i32 volume);
u32 ks_snd_music_pan_set(i32 slot, i32 pan);

// ---- Effects ---------------------------------------------------------------------------
KS_SOUND *ks_snd_load(const char *file_name);
u32 ks_snd_play(KS_SOUND *s, u32 ignored, u32 loop);
u32 ks_snd_play_volume(KS_SOUND *s, i32 volume, u32 loop);
u32 ks_snd_stop(KS_SOUND *s);
u32 ks_snd_volume_set(KS_SOUND *s, i32 volume);
u32 ks_snd_pan_set(KS_SOUND *s, i32 pan);
u32 ks_snd_is_playing(KS_SOUND *s);
u32 ks_snd_free(KS_SOUND *s);
void ks_snd_effects_volume_set(i32 volume);
u32 ks_snd_effects_toggle(void);
// The volume and pan rules, in hundredths of a decibel.
i32 ks_snd_volume_to_db(i32 percent);
i32 ks_snd_pan_to_db(i32 pan);

// ---- Settings, menu and window hook ------------------------------------------------------
void ks_snd_settings_read(void);
void ks_snd_settings_write(void);
void ks_snd_interpolation_set(u32 mode);
void ks_snd_menu_check(void);
u32 ks_snd_hook(HWND window, u32 message, u32 wparam, u32 lparam);
u32 ks_snd_channel_mute(u32 channel, u32 muted);

// ---- Play list, WAV streams and one-shot effects --------------------------------------------
i32 ks_snd_mp3_list_load(const char *list_file);
const char *ks_snd_mp3_list_next(void);
u32 ks_snd_mp3_list_set(i32 track, i32 random);
u32 ks_snd_wav_stream_start(const char *file_name);
KS_SOUND *ks_snd_create(const KS_SND_FORMAT *format, u32 milliseconds);
KS_SOUND *ks_snd_stream_wav(KS_SOUND *s, const char *file_name);
u32 ks_snd_play_once(const char *file_name);
u32 ks_snd_nothing(void);
void ks_snd_nothing_void(void);
