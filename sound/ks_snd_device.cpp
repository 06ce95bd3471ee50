// The sound device and the music stream: start and exit, the output format,
// the music slots and the refill of the one-second stream buffer.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_mem.h"
#include "ks_snd_internal.h"
#include "win_timer.h"

// Opens DirectSound, picks the output format from what the device accepts, and keeps one looping
// stream buffer filled with music from the module engine or the MP3 decoder. Loading puts a song
// handle in a slot, starting renders a full ring into snd_output_buffer and plays it, and
// ks_snd_update then overwrites the segments the play cursor has left behind. Slot numbers are
// 1-based and 0 means no slot. Callers and the refill share the slots, the output buffer and the
// play-list flag under one semaphore, which these functions take again while already holding it.
// ks_snd_init must come first, because the music calls refuse to work until it has set
// snd_initialised.
KS_SND_CONFIG *snd_config = nullptr;
i32 snd_module = -1;
IDirectSound *m_pDirectSoundObj = nullptr;
IDirectSoundBuffer *snd_primary_buffer = nullptr;
IDirectSoundBuffer *snd_stream_buffer = nullptr;
std::atomic<u32> snd_initialised{0};
u32 snd_window_active = 0;
u32 snd_music_on = 0;
u32 snd_effects_on = 0;
i32 snd_music_volume = 0;
i32 snd_sound_volume = 0;
u32 snd_interpolation = 0;
KS_SND_FORMAT snd_format = {16, 2, 100000, 100};
// Bytes in one second of the chosen format. The ring, snd_stream_bytes, can be a little shorter
// because its segments are rounded down to whole frames.
u32 snd_second_bytes = 0;
u32 snd_segment_bytes = 0;
u32 snd_stream_bytes = 0;
// A copy of the ring in ordinary memory: the refill renders at the same offset here that it then
// writes to in the stream buffer.
u8 *snd_output_buffer = nullptr;
// The first segment not yet refilled. Those from here up to the one being played have been heard
// and may be overwritten.
u32 snd_last_segment = 0;
MUS_POOL *snd_song_pool = nullptr;
// Atomic because ks_snd_music_stop, ks_snd_music_pause and ks_snd_update test it before they take
// the semaphore, then test it again once they hold it.
std::atomic<i32> snd_current_slot{0};
// The last number given to ks_snd_music_start, kept even when the start was refused, so that
// ks_snd_music_toggle can start it later.
i32 snd_remembered_slot = 0;
std::atomic<u32> snd_busy{0};
std::atomic<HANDLE> snd_semaphore{nullptr};
KS_SND_MUSIC_SLOT *snd_music_slots = nullptr;
i32 snd_slot_capacity = 0;

// The codes given to snd_error are zero-based positions in this table: 3 is "Null sound", 19
// "Could not open wave file", 27 "Could not set pan". A new text belongs at the end, since one put
// in the middle would shift the codes after it.
static const char *const snd_messages[] = {
    "Could not create DirectSound Object",
    "Could not set cooperate level",
    "Could not release DirectSound Object",
    "Null sound",
    "Unable to set current position",
    "Play error",
    "Stop error",
    "No sound buffer",
    "Could not release sound buffer",
    "Could not set volume",
    "Unable to allocate sound",
    "Unable to load wave",
    "Could not unlock sound buffer",
    "Sound not lock sound buffer",
    "Could not create secondary buffer",
    "Could not create stream buffer",
    "Null pointer to DirectSoundObj",
    "Sound stack overflow",
    "Sound stack underflow",
    "Could not open wave file",
    "This file is not in RIFF format",
    "This file is not on WAVE format",
    "This file is not in MicroSoft PCM format",
    "This file contains an invalid data chunk",
    "Could not get channel status",
    "MP3 List file doesn't exists",
    "No MP3 files in the MP3 list file",
    "Could not set pan",
};

// ---- Shared helpers ----------------------------------------------------------------------

void snd_error(i32 code, const char *name) {
  // The detail text is set before the raise so that it is in place when the error is reported.
  // Without a name no new detail is set.
  if (name) ks_error_detail_set("%s", name);
  ks_error_raise(snd_module, code, snd_config ? &snd_config->report : nullptr);
}

// The target is a plain word reached through the config. The atomic store keeps a thread that
// reads it atomically from seeing half a value, and a null pointer means the value is simply not
// delivered.
void snd_store(u32 *where, u32 value) {
  if (where) std::atomic_ref<u32>(*where).store(value);
}

void snd_store(i32 *where, i32 value) {
  if (where) std::atomic_ref<i32>(*where).store(value);
}

// Returns 1 if the caller may go on. Without a semaphore that is also 1, so the module keeps
// working unguarded. An abandoned wait counts as success because the mutex is then owned all the
// same. After a 0 the caller must not call snd_unlock.
u32 snd_lock(DWORD milliseconds) {
  const HANDLE semaphore = snd_semaphore;
  if (!semaphore) return 1;
  DWORD r = WaitForSingleObject(semaphore, milliseconds);
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void snd_unlock(void) {
  if (const HANDLE semaphore = snd_semaphore) ReleaseMutex(semaphore);
}

// 8-bit PCM is unsigned with its middle at 128, while 16-bit PCM is signed with its middle at 0.
// Zeros in an 8-bit buffer would be full negative deflection, not silence.
void snd_silence(u8 *data, u32 bytes, u32 bits) {
  if (data && bytes) memset(data, bits == 8 ? 128 : 0, bytes);
}

// In the config's volume words -1 says that the sound is not available, and -2, stored by the
// toggles, that it is switched off.
static void snd_volumes_none(void) {
  if (!snd_config) return;
  snd_store(snd_config->music_volume, -1);
  snd_store(snd_config->effects_volume, -1);
}

static void snd_setup_failed(const char *text) {
  if (text) ks_dsp_message_box(text, "Terminating", MB_OK);
  snd_volumes_none();
}

// Builds the format byte for mus_set_params: 16-bit stereo gives 17 + 2 = 19, 8-bit mono gives 0,
// and snd_interpolation is added on top.
static u8 snd_music_format(void) {
  return (u8)((snd_format.channels == 2 ? 2 : 0) + (snd_format.bits == 16 ? 17 : 0) + snd_interpolation);
}

// Tests the table as well as the range, so after the table is freed or failed to allocate no
// number passes.
static i32 snd_slot_ok(i32 n) { return snd_music_slots && n >= 1 && n <= snd_slot_capacity; }

// ---- Set-up -------------------------------------------------------------------------------

static void snd_release_device(void) {
  // Buffers go before the device that made them. Each pointer is cleared after its release, so the
  // set-up failures and ks_snd_deinit can call this at any stage, even twice.
  if (snd_stream_buffer) {
    snd_stream_buffer->Stop();
    snd_stream_buffer->Release();
    snd_stream_buffer = nullptr;
  }
  if (snd_primary_buffer) {
    snd_primary_buffer->Release();
    snd_primary_buffer = nullptr;
  }
  if (m_pDirectSoundObj) {
    m_pDirectSoundObj->Release();
    m_pDirectSoundObj = nullptr;
  }
}

// Needs snd_format and snd_stream_bytes to be final, because both go into the buffer description.
// It shows its own message on failure, which is why ks_snd_init only marks the volumes afterwards
// and opens no second box.
u32 create_buffer(IDirectSoundBuffer **out) {
  if (!m_pDirectSoundObj) {
    ks_dsp_message_box("m_pDirectSoundObj is NULL in create_buffer()", "Terminating", MB_OK);
    return 0;
  }
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = snd_format.channels;
  f.wBitsPerSample = snd_format.bits;
  f.nBlockAlign = (WORD)(snd_format.bits / 8 * snd_format.channels);
  f.nSamplesPerSec = snd_format.rate;
  f.nAvgBytesPerSec = f.nBlockAlign * snd_format.rate;
  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
  d.dwBufferBytes = snd_stream_bytes;
  d.lpwfxFormat = &f;
  if (FAILED(m_pDirectSoundObj->CreateSoundBuffer(&d, out, nullptr))) {
    ks_dsp_message_box("CreateSoundBuffer failed", "Terminating", MB_OK);
    return 0;
  }
  return 1;
}

u32 ks_snd_init(KS_SND_CONFIG *cfg) {
  // A second call succeeds without looking at its config: the first one stays in force until
  // ks_snd_deinit.
  if (snd_initialised) return 1;
  snd_module = ks_error_register("Sound", snd_messages);
  snd_config = cfg;
  if (cfg && cfg->active && *cfg->active) snd_window_active = 1;

  // The flag is up just for the settings read, since functions such as ks_snd_music_volume_set
  // turn back while it is 0. It goes down again because there is no device yet.
  snd_initialised = 1;
  ks_snd_settings_read();
  snd_initialised = 0;

  // The menu greyed until the device is ready.
  snd_menu_apply();

  if (FAILED(DirectSoundCreate(nullptr, &m_pDirectSoundObj, nullptr))) {
    m_pDirectSoundObj = nullptr;
    snd_setup_failed(nullptr);
    return 0;
  }
  if (FAILED(m_pDirectSoundObj->SetCooperativeLevel(ks_dsp_hwnd, DSSCL_PRIORITY))) {
    snd_release_device();
    snd_setup_failed("SetCooperativeLevel failed");
    return 0;
  }
  DSCAPS caps{};
  caps.dwSize = sizeof caps;
  if (FAILED(m_pDirectSoundObj->GetCaps(&caps))) {
    snd_release_device();
    snd_setup_failed("Get Sound Device description failed");
    return 0;
  }
  snd_format.bits = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
  snd_format.channels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;

  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DSBCAPS_PRIMARYBUFFER;
  if (FAILED(m_pDirectSoundObj->CreateSoundBuffer(&d, &snd_primary_buffer, nullptr))) {
    snd_primary_buffer = nullptr;
    snd_release_device();
    snd_setup_failed("CreatePrimarySoundBuffer failed");
    return 0;
  }

  // The rate probe: the lowest and the highest rate the primary accepts.
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = snd_format.channels;
  f.wBitsPerSample = snd_format.bits;
  f.nBlockAlign = (WORD)(snd_format.bits / 8 * snd_format.channels);
  // Both seeds lie outside the probed rates, so the first accepted rate replaces them both. The
  // loop tries 44100, 22050 and 11025, and the next halving, 5512, ends it.
  u32 lowest = 100000, highest = 100;
  for (u32 rate = 44100; rate >= 11025; rate /= 2) {
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    if (SUCCEEDED(snd_primary_buffer->SetFormat(&f))) {
      lowest = std::min(lowest, rate);
      highest = std::max(highest, rate);
    }
  }
  snd_format.lowest_rate = lowest;
  snd_format.rate = highest;
  // The probe leaves the primary at the last rate it accepted, which is the lowest one, so the
  // highest has to be set again.
  f.nSamplesPerSec = highest;
  f.nAvgBytesPerSec = f.nBlockAlign * highest;
  snd_primary_buffer->SetFormat(&f);
  // A primary buffer that keeps looping holds the mixer running between sounds, so a secondary
  // buffer starts without that delay.
  snd_primary_buffer->Play(0, 0, DSBPLAY_LOOPING);

  // One second; the segment a whole number of frames and the ring exactly
  // ten of them, so no segment starts inside a frame and no tail stays unfilled.
  const u32 block = (u32)f.nBlockAlign;
  snd_second_bytes = block * snd_format.rate;
  // Dividing by the block and multiplying back drops a partial frame. At 11025 Hz, 16-bit stereo,
  // a second is 44100 bytes, a tenth is 4410, and whole frames of 4 bytes make it 4408, so the
  // ring is 44080.
  snd_segment_bytes = snd_second_bytes / KS_SND_SEGMENTS / block * block;
  if (snd_segment_bytes == 0) snd_segment_bytes = block;
  snd_stream_bytes = snd_segment_bytes * KS_SND_SEGMENTS;

  // Without the stream buffer there is no music path: a set-up failure.
  if (!create_buffer(&snd_stream_buffer)) {
    snd_stream_buffer = nullptr;
    snd_release_device();
    snd_volumes_none();
    return 0;
  }

  snd_song_pool = mus_pool_create();
  mus_host_install();
  mus_configure(128, 1, 1, 0, 0, 8, 360);

  // Sized for the larger of the two, as rounding can make the ring shorter than a second, and the
  // lower limit of one frame per segment could make it longer.
  snd_output_buffer = (u8 *)ks_mem_malloc(std::max(snd_second_bytes, snd_stream_bytes));
  if (!snd_output_buffer) {
    mus_host_clear();
    if (snd_song_pool) mus_pool_destroy(snd_song_pool);
    snd_song_pool = nullptr;
    snd_release_device();
    snd_setup_failed("Unable to allocate sound");
    return 0;
  }
  if (snd_config && snd_config->report) ks_mem_name(snd_output_buffer, "KPL output buffer");
  snd_silence(snd_output_buffer, std::max(snd_second_bytes, snd_stream_bytes), snd_format.bits);
  // The ring gets silence before anything plays it, and segment 0 becomes the place where
  // refilling starts.
  ks_snd_stream_write(0, snd_stream_bytes, snd_output_buffer);
  snd_last_segment = 0;

  // From here on a failed allocation returns 1, not 0: the device stays open, and the null table
  // left behind makes the functions that need it refuse.
  snd_initialised = 1;
  snd_menu_apply();

  snd_effect_capacity = KS_SND_GROW;
  snd_effect_count = 0;
  snd_effect_table = (KS_SOUND **)ks_mem_calloc(KS_SND_GROW, sizeof(KS_SOUND *));
  if (!snd_effect_table) {
    snd_effect_capacity = 0;
    ks_dsp_message_box("Sound effect buffer allocation error", "Sound Effects Disabled", MB_OK);
    if (snd_config) snd_store(snd_config->effects_volume, -1);
    return 1;
  }
  snd_effect_volumes = (i32 *)ks_mem_calloc(KS_SND_GROW, sizeof(i32));
  if (!snd_effect_volumes) {
    ks_mem_free(snd_effect_table);
    snd_effect_table = nullptr;
    snd_effect_capacity = 0;
    ks_dsp_message_box("Sound effect volume buffer allocation error", "Sound Effects Disabled", MB_OK);
    if (snd_config) snd_store(snd_config->effects_volume, -1);
    return 1;
  }
  snd_music_slots = (KS_SND_MUSIC_SLOT *)ks_mem_calloc(KS_SND_GROW, sizeof(KS_SND_MUSIC_SLOT));
  if (!snd_music_slots) {
    snd_slot_capacity = 0;
    ks_dsp_message_box("Module list array allocation error", "Music Disabled", MB_OK);
    if (snd_config) snd_store(snd_config->music_volume, -1);
    return 1;
  }
  // Raised only after the allocation succeeded, since snd_slot_ok and the loop in ks_snd_deinit
  // rely on this count.
  snd_slot_capacity = KS_SND_GROW;

  // A mutex, because its owner can take it again without blocking. ks_snd_music_toggle needs that
  // when it calls pause, start and the volume setter while holding it. Each successful wait needs
  // a release of its own.
  snd_semaphore = CreateMutexA(nullptr, FALSE, nullptr);
  if (!snd_semaphore)
    ks_dsp_message_box("Couldn't create sound semaphore\nThis could cause trouble when changing music",
                       "Sound Effects Warning", MB_OK);
  return 1;
}

u32 ks_snd_deinit(void) {
  // After a failed or missing ks_snd_init there are no songs or tables to free, only what may be
  // left of the device.
  if (!snd_initialised) {
    snd_release_device();
    return 0;
  }
  // The timer events of the one-shot effects and the WAV stream first: their
  // kill waits for a running callback, which may want the semaphore.
  snd_play_once_stop_all();
  snd_wav_stream_close();
  snd_lock(INFINITE);
  // With no current slot, the unloads below free their songs without going through
  // ks_snd_music_stop, which would restart the stream.
  snd_current_slot = 0;
  ks_snd_settings_write();
  // Every slot is unloaded while the engine still stands, and before its song
  // pool is destroyed: the pool refuses to go while songs hold blocks of it.
  if (snd_list_count > 0) {
    // In play-list mode ks_snd_music_unload returns without freeing anything while this flag is 0,
    // so a track still playing would stay loaded.
    snd_next_track = 1;
    if (snd_list_position >= 1) ks_snd_music_unload(1);
  }
  for (i32 n = 1; n <= snd_slot_capacity; n++) ks_snd_music_unload(n);
  if (snd_music_slots) ks_mem_free(snd_music_slots);
  snd_music_slots = nullptr;
  snd_slot_capacity = 0;
  mus_api_voice_arrays_free();
  mus_host_clear();
  if (snd_output_buffer) ks_mem_free(snd_output_buffer);
  snd_output_buffer = nullptr;
  if (snd_song_pool && mus_pool_destroy(snd_song_pool) == 0)
    ks_dsp_message_box("Not all memory was freed.", "ERROR", MB_OK);
  snd_song_pool = nullptr;
  if (snd_effect_table) ks_mem_free(snd_effect_table);
  if (snd_effect_volumes) ks_mem_free(snd_effect_volumes);
  snd_effect_table = nullptr;
  snd_effect_volumes = nullptr;
  snd_effect_capacity = snd_effect_count = 0;
  snd_list_free();
  snd_initialised = 0;
  snd_unlock();
  // A refill may be waiting for it: it finds the module gone once it holds it.
  if (const HANDLE semaphore = snd_semaphore.exchange(nullptr)) CloseHandle(semaphore);
  snd_release_device();
  snd_remembered_slot = 0;
  snd_window_active = 0;
  snd_config = nullptr;
  return 1;
}

// ---- The stream buffer ----------------------------------------------------------------------

u32 snd_buffer_write(IDirectSoundBuffer *buffer, u32 offset, u32 bytes, const u8 *data) {
  // Returns the offset behind the last byte written, or the offset unchanged if nothing was
  // written. ks_snd_sound_write uses that equality to detect failure.
  if (!buffer || !data || bytes == 0) return offset;
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  HRESULT hr = buffer->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0);
  // A lost buffer must be restored before it can be locked. There is one retry; if that fails too,
  // the data is dropped and the offset returned unchanged.
  if (hr == DSERR_BUFFERLOST) {
    buffer->Restore();
    hr = buffer->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0);
  }
  if (FAILED(hr)) return offset;
  memcpy(p1, data, n1);
  // Lock hands out two parts when the range passes the buffer's end. For 200 bytes at offset 900
  // of a 1000-byte buffer the first part takes 100 and the second takes 100 at the start. The
  // returned offset is then 1100, not wrapped.
  if (p2 && n2) memcpy(p2, data + n1, n2);
  buffer->Unlock(p1, n1, p2, n2);
  return offset + n1 + n2;
}

u32 ks_snd_stream_write(u32 offset, u32 bytes, const u8 *data) {
  return snd_buffer_write(snd_stream_buffer, offset, bytes, data);
}

// The whole ring from the output buffer, played from its start.
static void snd_stream_restart(void) {
  if (!snd_stream_buffer) return;
  snd_stream_buffer->Stop();
  ks_snd_stream_write(0, snd_stream_bytes, snd_output_buffer);
  // Must agree with the cursor, which is set to 0 next. A stale value would make the refill
  // overwrite segments that have not been played.
  snd_last_segment = 0;
  snd_stream_buffer->SetCurrentPosition(0);
  snd_stream_buffer->Play(0, 0, DSBPLAY_LOOPING);
}

// ---- Music slots ----------------------------------------------------------------------------

static i32 snd_slot_add(u32 type, void *handle) {
  if (!snd_music_slots) return 0;
  i32 index = -1;
  // Takes the first free entry and returns its number plus 1, so 0 can mean failure. The caller
  // holds the semaphore, because the table may move.
  for (i32 i = 0; i < snd_slot_capacity; i++)
    if (snd_music_slots[i].type == KS_SND_SLOT_FREE) {
      index = i;
      break;
    }
  if (index < 0) return 0;
  snd_music_slots[index].type = type;
  snd_music_slots[index].handle = handle;
  // Filling the last entry grows the table at once, so the next call finds room. If that fails,
  // the old table and the entry just made stay valid, and only later loads can run out of space.
  if (index == snd_slot_capacity - 1) {
    KS_SND_MUSIC_SLOT *grown = (KS_SND_MUSIC_SLOT *)ks_mem_realloc(
        snd_music_slots, (u32)((snd_slot_capacity + KS_SND_GROW) * sizeof(KS_SND_MUSIC_SLOT)));
    if (!grown) {
      ks_dsp_message_box("Modules buffer reallocation error", "Music Disabled", MB_OK);
    } else {
      // The new entries are zeroed like those from ks_mem_calloc, so that they count as free.
      memset(grown + snd_slot_capacity, 0, KS_SND_GROW * sizeof(KS_SND_MUSIC_SLOT));
      snd_music_slots = grown;
      snd_slot_capacity += KS_SND_GROW;
    }
  }
  return index + 1;
}

// Expects the semaphore to be held. Returns a 1-based slot, or 0 with nothing left loaded.
static i32 snd_music_load_locked(const char *file_name) {
  if (snd_list_count > 0) {
    // Play-list mode: the list chooses the file, once the next track is due.
    if (!snd_next_track) return 0;
    // In play-list mode the caller's name is ignored, so ks_snd_update can pass any text. The
    // tries are limited to the list's length, which ends the search when none of its files exist.
    file_name = nullptr;
    for (i32 tries = 0; tries < snd_list_count && !file_name; tries++) {
      const char *next = ks_snd_mp3_list_next();
      if (next && ks_io_exists(next, 2)) file_name = next;
    }
    if (!file_name) return 0;
  }
  if (!file_name) return 0;
  if (!ks_io_exists(file_name, 3)) {
    char text[600];
    snprintf(text, sizeof text, "File not found %s", file_name);
    ks_dsp_message_box(text, nullptr, MB_OK);
    return 0;
  }
  char upper[600];
  snprintf(upper, sizeof upper, "%s", file_name);
  // Only the copy is upper-cased, to match the extension in any case; the file is opened under the
  // name as given. The cast matters because toupper is undefined for negative char values.
  for (char *p = upper; *p; p++) *p = (char)toupper((unsigned char)*p);
  u32 type;
  void *handle;
  if (strstr(upper, ".S3M")) {
    type = KS_SND_SLOT_MODULE;
    MUS_SONG *song = mus_s3m_load(file_name, 2, snd_song_pool);
    handle = song;
    if (song) mus_api_song_set(0, song);
  } else if (strstr(upper, ".MP3")) {
    type = KS_SND_SLOT_MP3;
    // A list track is opened without looping so that it reaches its end. ks_snd_update takes a
    // render result of 0 as the signal for the next track.
    handle = mp3_open(file_name, snd_list_count > 0 ? MP3_OPEN_IN_MEMORY : MP3_OPEN_IN_MEMORY | MP3_OPEN_LOOP,
                      &snd_format);
  } else {
    return 0;
  }
  if (!handle) {
    char text[600];
    snprintf(text, sizeof text, "Could not load %s", file_name);
    ks_dsp_message_box(text, "Error", MB_OK);
    return 0;
  }
  i32 slot = snd_slot_add(type, handle);
  if (slot == 0) {
    // No table to hold it: nothing may stay loaded behind the caller's back.
    if (type == KS_SND_SLOT_MODULE) {
      mus_api_song_set(0, (MUS_SONG *)handle);
      mus_song_free(0, snd_song_pool);
    } else {
      mp3_close((MP3_STREAM *)handle);
    }
  }
  return slot;
}

// The entry for callers outside the semaphore. The refill already holds it and uses
// snd_music_load_locked directly.
i32 ks_snd_music_load(const char *file_name) {
  if (!snd_initialised) return 0;
  snd_lock(INFINITE);
  i32 slot = snd_music_load_locked(file_name);
  snd_unlock();
  return slot;
}

u32 ks_snd_music_start(i32 n) {
  if (!snd_initialised) return 0;
  snd_lock(INFINITE);
  u32 result = 0;
  // Noted before the tests, so a song requested while music is off starts when ks_snd_music_toggle
  // switches it on.
  snd_remembered_slot = n;
  // A song that is already playing is not replaced: the caller has to stop it first.
  if (!snd_music_on || n == 0 || snd_current_slot != 0) {
    snd_unlock();
    return 0;
  }
  // The current list track has not finished, so the request counts as met and changes nothing.
  if (snd_list_count > 0 && !snd_next_track) {
    snd_unlock();
    return 1;
  }
  if (snd_slot_ok(n) && snd_music_slots[n - 1].type != KS_SND_SLOT_FREE && snd_output_buffer) {
    KS_SND_MUSIC_SLOT *slot = &snd_music_slots[n - 1];
    if (slot->type == KS_SND_SLOT_MODULE) {
      // The engine plays its slot 0: point it at this slot's own song.
      mus_api_song_set(0, (MUS_SONG *)slot->handle);
      mus_api_song_start(0);
      mus_api_song_reset();
      // Scales 0 to 100 onto 0 to 131072: 50 gives 65536 and 100 gives 131072. The rate is capped
      // because the parameter has 16 bits. The 3 is the playing state, for which
      // ks_snd_music_pause passes 2.
      mus_set_params((u32)((u64)snd_music_volume * 131072 / 100), (u16)std::min<u32>(snd_format.rate, 65535),
                     snd_music_format(), 3, 0, 0, 256, 128);
      // The whole ring is rendered before playback begins, so the refill has nothing to do until
      // the cursor leaves segment 0.
      mus_api_render(snd_output_buffer, snd_stream_bytes);
    } else {
      mp3_set_volume((MP3_STREAM *)slot->handle, snd_music_volume);
      mp3_render((MP3_STREAM *)slot->handle, snd_output_buffer, (i32)snd_stream_bytes);
    }
    snd_stream_restart();
    if (snd_config) snd_store(snd_config->active, snd_window_active);
    snd_current_slot = n;
    // Holds the list on this track: stop, load and unload change nothing while the flag is 0,
    // until the refill sees the track end.
    if (snd_list_count > 0) snd_next_track = 0;
    result = 1;
  }
  snd_unlock();
  return result;
}

u32 ks_snd_music_stop(i32 n) {
  if (!snd_initialised || n == 0 || snd_current_slot == 0) return 0;
  snd_lock(INFINITE);
  // Tested again because another thread may have stopped the music while this one waited.
  if (snd_current_slot == 0) {
    snd_unlock();
    return 0;
  }
  // A running list track is not stopped while music is on, yet the caller gets 1. Only a due track
  // change or music switched off gets past this.
  if (snd_list_count > 0 && snd_music_on && !snd_next_track) {
    snd_unlock();
    return 1;
  }
  snd_current_slot = 0;
  if (snd_config) snd_store(snd_config->active, 0);
  if (snd_output_buffer) {
    // The stream buffer is not stopped for good: it goes on looping over silence.
    snd_silence(snd_output_buffer, snd_stream_bytes, snd_format.bits);
    snd_stream_restart();
  }
  if (snd_slot_ok(n) && snd_music_slots[n - 1].type == KS_SND_SLOT_MODULE) mus_api_song_stop();
  snd_unlock();
  return 1;
}

u32 ks_snd_music_pause(i32 n, u8 pause) {
  if (!snd_initialised || n == 0 || snd_current_slot == 0) return 0;
  snd_lock(INFINITE);
  if (snd_current_slot == 0 || !snd_slot_ok(n) || !snd_output_buffer) {
    snd_unlock();
    return 0;
  }
  KS_SND_MUSIC_SLOT *slot = &snd_music_slots[n - 1];
  // Only the state changes here, 2 for paused and 3 for playing. The MUS_KEEP values leave the
  // other parameters as they are.
  if (slot->type == KS_SND_SLOT_MODULE)
    mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, pause ? 2 : 3, MUS_KEEP_U16, MUS_KEEP_U16,
                   MUS_KEEP_U16, MUS_KEEP_U16);
  if (snd_stream_buffer) snd_stream_buffer->Stop();
  if (pause) {
    snd_silence(snd_output_buffer, snd_stream_bytes, snd_format.bits);
  } else if (slot->type == KS_SND_SLOT_MODULE) {
    // The refill cannot be rendering while we hold the semaphore; without a
    // semaphore, wait for it the slow way.
    while (snd_busy) Sleep(250);
    mus_api_render(snd_output_buffer, snd_stream_bytes);
  } else if (slot->type == KS_SND_SLOT_MP3) {
    mp3_render((MP3_STREAM *)slot->handle, snd_output_buffer, (i32)snd_stream_bytes);
  }
  snd_stream_restart();
  snd_unlock();
  return 1;
}

u32 ks_snd_music_unload(i32 n) {
  if (!snd_slot_ok(n)) return 0;
  // Reports success without unloading while a list track is in progress. ks_snd_update and
  // ks_snd_deinit raise snd_next_track first to get through.
  if (snd_list_count > 0 && !snd_next_track) return 1;
  snd_lock(INFINITE);
  if (!snd_slot_ok(n)) {
    snd_unlock();
    return 0;
  }
  if (snd_current_slot == n) {
    ks_snd_music_stop(n);
    // Cleared here as well, because ks_snd_music_stop can return before it does so.
    snd_current_slot = 0;
  }
  KS_SND_MUSIC_SLOT *slot = &snd_music_slots[n - 1];
  if (slot->type == KS_SND_SLOT_MODULE) {
    // Free this slot's own song, not whichever the engine's slot 0 holds.
    mus_api_song_set(0, (MUS_SONG *)slot->handle);
    mus_song_free(0, snd_song_pool);
  } else if (slot->type == KS_SND_SLOT_MP3) {
    mp3_close((MP3_STREAM *)slot->handle);
  }
  // Marks the entry free for snd_slot_add. Slot numbers are reused, so an old number may later
  // mean another song.
  slot->type = KS_SND_SLOT_FREE;
  slot->handle = nullptr;
  snd_unlock();
  return 1;
}

u32 ks_snd_music_toggle(void) {
  if (!snd_initialised) return 0;
  snd_lock(INFINITE);
  snd_music_on = !snd_music_on;
  if (snd_music_on) {
    // Pausing leaves snd_current_slot set, so switching back on resumes that slot. Only with no
    // current slot is the remembered one started, and in play-list mode that is slot 1.
    if (snd_current_slot != 0) {
      ks_snd_music_pause(snd_current_slot, 0);
    } else if (snd_remembered_slot != 0) {
      ks_snd_music_start(snd_list_count > 0 ? 1 : snd_remembered_slot);
    }
    // Puts the real volume back in the config in place of -2. snd_music_on is already 1, so the
    // setter does not call back here.
    ks_snd_music_volume_set(snd_music_volume);
  } else {
    if (snd_current_slot != 0) ks_snd_music_pause(snd_current_slot, 1);
    if (snd_config) snd_store(snd_config->music_volume, -2);
  }
  ks_snd_menu_check();
  if (snd_config) snd_store(snd_config->music_on, snd_music_on);
  u32 result = snd_music_on;
  snd_unlock();
  return result;
}

void ks_snd_music_volume_set(i32 v) {
  if (!snd_initialised) {
    if (snd_config) snd_store(snd_config->music_volume, -1);
    return;
  }
  snd_lock(INFINITE);
  // Setting a volume also switches music on. The toggle calls this function once more with the old
  // volume, and the new one is applied after it returns.
  if (!snd_music_on) ks_snd_music_toggle();
  snd_music_volume = std::clamp(v, 0, 100);
  if (snd_config) snd_store(snd_config->music_volume, snd_music_volume);
  i32 n = snd_current_slot;
  if (n != 0 && snd_slot_ok(n)) {
    KS_SND_MUSIC_SLOT *slot = &snd_music_slots[n - 1];
    if (slot->type == KS_SND_SLOT_MODULE)
      mus_set_params((u32)((u64)snd_music_volume * 131072 / 100), MUS_KEEP_U16, MUS_KEEP_U8, MUS_KEEP_U8,
                     MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16);
    else if (slot->type == KS_SND_SLOT_MP3)
      mp3_set_volume((MP3_STREAM *)slot->handle, snd_music_volume);
  }
  snd_unlock();
}

u32 ks_snd_music_pan_set(i32 n, i32 p) {
  if (!snd_initialised || n == 0 || snd_current_slot == 0) return 0;
  snd_lock(INFINITE);
  if (!snd_slot_ok(n) || snd_current_slot == 0) {
    snd_unlock();
    return 0;
  }
  // For a module the range -100 to 100 becomes 0 to 256 with the centre at 128. The MP3 decoder
  // gets the clamped value itself, which fits in an i8.
  p = std::clamp(p, -100, 100);
  KS_SND_MUSIC_SLOT *slot = &snd_music_slots[n - 1];
  if (slot->type == KS_SND_SLOT_MODULE)
    mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16,
                   MUS_KEEP_U16, (u16)(((p + 100) * 256) / 200));
  else if (slot->type == KS_SND_SLOT_MP3)
    mp3_set_pan((MP3_STREAM *)slot->handle, (i8)p);
  snd_unlock();
  return 1;
}

// ---- The refill (timer thread) --------------------------------------------------------------

u32 ks_snd_update(i32 n) {
  if (!snd_initialised || n == 0 || snd_current_slot == 0) return 0;
  // The wait is limited to five seconds so that the timer thread cannot hang here. A missed refill
  // leaves snd_last_segment alone, and a later call catches up.
  if (!snd_lock(5000)) return 0;
  // What the window thread may have changed before we held the semaphore.
  if (!snd_initialised || snd_current_slot == 0 || !snd_slot_ok(n) || !snd_output_buffer || !snd_stream_buffer) {
    snd_unlock();
    return 0;
  }
  // Seen by ks_snd_music_pause, which waits for it to drop before rendering when there is no
  // semaphore to keep the two apart.
  snd_busy = 1;
  KS_SND_MUSIC_SLOT *slot = &snd_music_slots[n - 1];
  u32 result = 1;
  DWORD play = 0;
  if (slot->type != KS_SND_SLOT_FREE && SUCCEEDED(snd_stream_buffer->GetCurrentPosition(&play, nullptr))) {
    u32 cur = std::min<u32>(play / snd_segment_bytes, KS_SND_SEGMENTS - 1);
    // Nothing is due while the cursor is still in the first unfilled segment. Otherwise the
    // segments before the cursor's are refilled: last 3 and current 5 give two segments, 3 and 4.
    if (cur != snd_last_segment) {
      i32 k = (i32)cur - (i32)snd_last_segment;
      // After the cursor wraps, only the part up to the ring's end is filled, which keeps the
      // range in one piece. With last 8 and current 1, segments 8 and 9 are done, the sum 10
      // becomes 0 below, and the next call fills segment 0.
      if (k < 0) k = KS_SND_SEGMENTS - (i32)snd_last_segment;
      u32 offset = snd_last_segment * snd_segment_bytes, bytes = (u32)k * snd_segment_bytes;
      if (slot->type == KS_SND_SLOT_MODULE) {
        mus_api_render(snd_output_buffer + offset, bytes);
      } else if (mp3_render((MP3_STREAM *)slot->handle, snd_output_buffer + offset, (i32)bytes) == 0 &&
                 snd_list_count > 0) {
        snd_next_track = 1;
      }
      ks_snd_stream_write(offset, bytes, snd_output_buffer + offset);
      snd_last_segment += (u32)k;
      if (snd_last_segment > KS_SND_SEGMENTS - 1) snd_last_segment = 0;
    }
  }
  // The raised flag lets stop, unload and load through, and a successful start lowers it again. If
  // no file loads, snd_current_slot stays 0 and later calls leave at the first test.
  if (snd_list_count > 0 && snd_next_track) {
    ks_snd_music_stop(n);
    ks_snd_music_unload(n);
    i32 next = snd_music_load_locked("NoName.mp3");
    if (next) ks_snd_music_start(next);
  }
  snd_busy = 0;
  snd_unlock();
  return result;
}
