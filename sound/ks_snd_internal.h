// The sound module's shared state and internal calls.
//
// Two threads enter the module: the window thread for every operation and the
// timer thread for the refill. Every call into the music engine or the MP3
// decoder, from either thread, is made under the sound semaphore; what the
// refill looks at before it holds the semaphore is atomic.
#pragma once

#include <atomic>

#include "ks_snd.h"
#include "mp3.h"
#include "mus.h"
#include "win_menu.h"
#include "win_msgbox.h"
#include "win_sync.h"

#define KS_SND_SEGMENTS 10
#define KS_SND_GROW 10

typedef struct KS_SND_LIST_ENTRY {
  u32 played;
  char *name;
} KS_SND_LIST_ENTRY;

extern KS_SND_CONFIG *snd_config;
extern i32 snd_module;
extern IDirectSound *m_pDirectSoundObj;
extern IDirectSoundBuffer *snd_primary_buffer;
extern IDirectSoundBuffer *snd_stream_buffer;
extern std::atomic<u32> snd_initialised;
extern u32 snd_window_active;
extern u32 snd_music_on;
extern u32 snd_effects_on;
extern i32 snd_music_volume;
extern i32 snd_sound_volume;
extern u32 snd_interpolation;
extern KS_SND_FORMAT snd_format;
extern u32 snd_second_bytes;
extern u32 snd_segment_bytes;  // whole frames, so the ring is exactly ten segments
extern u32 snd_stream_bytes;   // KS_SND_SEGMENTS x snd_segment_bytes: the stream buffer's size
extern u8 *snd_output_buffer;
extern u32 snd_last_segment;
extern MUS_POOL *snd_song_pool;
extern std::atomic<i32> snd_current_slot;
extern i32 snd_remembered_slot;
extern std::atomic<u32> snd_busy;
extern std::atomic<HANDLE> snd_semaphore;  // the timer thread reads it while exit clears it
extern KS_SND_MUSIC_SLOT *snd_music_slots;
extern i32 snd_slot_capacity;

extern KS_SOUND **snd_effect_table;
extern i32 *snd_effect_volumes;
extern i32 snd_effect_capacity;
extern i32 snd_effect_count;

extern KS_SND_LIST_ENTRY *snd_play_list;
extern i32 snd_list_capacity;
extern i32 snd_list_count;
extern i32 snd_list_position;
extern u32 snd_list_seed;
extern u32 snd_list_max_plays;
extern std::atomic<u32> snd_next_track;

// Module error `code`, reported when the configuration's switch is set;
// `name`, when given, becomes the error's detail line.
void snd_error(i32 code, const char *name = nullptr);
// Writes a value through one of the configuration's pointers (the timer
// thread reads some of them), skipping NULL ones.
void snd_store(u32 *where, u32 value);
void snd_store(i32 *where, i32 value);

// The sound semaphore: taken recursively; without one, nothing is guarded.
u32 snd_lock(DWORD milliseconds);
void snd_unlock(void);

// Silence for the output format: 128 for unsigned 8-bit samples, else 0.
void snd_silence(u8 *data, u32 bytes, u32 bits);

// The Sound menu and its quality submenu as they stand now (the display
// reloads and detaches the menu bar), or NULL.
HMENU snd_sound_menu_get(void);
HMENU snd_quality_menu_get(void);
// The check marks, and the Sound menu greyed until the device is ready.
void snd_menu_apply(void);

u32 create_buffer(IDirectSoundBuffer **out);
u32 ks_snd_stream_write(u32 offset, u32 bytes, const u8 *data);
// The locked copy into any buffer; the offset behind what was written, or
// `offset` when the lock fails.
u32 snd_buffer_write(IDirectSoundBuffer *buffer, u32 offset, u32 bytes, const u8 *data);

u32 ks_snd_wav_read(KS_SOUND *s);
u32 ks_snd_effect_create(KS_SOUND *s);
u32 ks_snd_sound_position(KS_SOUND *s);
u32 ks_snd_sound_write(KS_SOUND *s, const u8 *data, u32 offset, u32 bytes);
// Enters a sound into the effect table with its own volume; 0 when the table
// is missing or full and cannot grow.
u32 snd_effect_table_add(KS_SOUND *s);
// The effect table's entry of a sound, or -1.
i32 snd_effect_index(KS_SOUND *s);

// Play-list parts of the music path.
void snd_list_free(void);
void snd_play_once_stop_all(void);
void snd_wav_stream_close(void);
