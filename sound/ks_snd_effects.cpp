// Sound effects: WAV files in static buffers, the effect table with each
// sound's own volume, the global effects volume and switch.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ks_dsp.h"
#include "ks_mem.h"
#include "ks_snd_internal.h"

// Loads WAV files into static DirectSound buffers and plays them at a level made from the sound's
// own volume and the global one. ks_snd_load reads and checks the file, copies the samples into a
// buffer, frees its copy and enters the sound in a table, with its own volume at the same index of
// a second array. Changing the global volume or the switch walks that table and sets the buffers
// again. The timer thread changes the table too, so it is used under the sound semaphore.
// ks_snd_init allocates both arrays and must run before a sound is loaded.
KS_SOUND **snd_effect_table = nullptr;
i32 *snd_effect_volumes = nullptr;
// Valid length of both arrays. It is raised only after both have grown, so an index below it fits
// either one.
i32 snd_effect_capacity = 0;
i32 snd_effect_count = 0;

// ---- Volume and pan rules ----------------------------------------------------------------

i32 ks_snd_volume_to_db(i32 e) {
  // DirectSound counts volume in hundredths of a decibel, at or below 0. 50 gives 2000 *
  // log10(0.5), about -602, and 1 gives -4000. The tests at both ends also keep 0 away from log10.
  if (e >= 100) return 0;
  if (e <= 0) return DSBVOLUME_MIN;
  i32 v = (i32)(2000.0 * log10((double)e / 100.0));
  return std::clamp(v, DSBVOLUME_MIN, 0);
}

// The sign picks the side and the size tells how far the other side is lowered: 50 gives 602, -50
// gives -602. The ends are handled first because log10(0) has no finite value.
i32 ks_snd_pan_to_db(i32 p) {
  if (p <= -100) return DSBPAN_LEFT;
  if (p >= 100) return DSBPAN_RIGHT;
  if (p == 0) return 0;
  if (p > 0) return std::min((i32)(-2000.0 * log10((double)(100 - p) / 100.0)), DSBPAN_RIGHT);
  return std::max((i32)(2000.0 * log10((double)(p + 100) / 100.0)), DSBPAN_LEFT);
}

static i32 snd_effect_level(i32 own) {
  // Switching effects off only silences the buffers; playing sounds run on and their own volumes
  // stay stored. When on, the two percentages multiply: global 80 and own 50 give 40, about -795.
  if (!snd_effects_on) return DSBVOLUME_MIN;
  return ks_snd_volume_to_db(snd_sound_volume * own / 100);
}

// ---- The effect table ---------------------------------------------------------------------

i32 snd_effect_index(KS_SOUND *s) {
  // Returns -1 for a null or unknown sound. The index holds only while the caller keeps the
  // semaphore, since another thread may clear the entry.
  if (!s || !snd_effect_table) return -1;
  for (i32 i = 0; i < snd_effect_capacity; i++)
    if (snd_effect_table[i] == s) return i;
  return -1;
}

// The one-shot effects free themselves from the timer thread: every change of
// the table, and every walk through it, holds the sound semaphore.
static u32 snd_effect_table_add_locked(KS_SOUND *s);

u32 snd_effect_table_add(KS_SOUND *s) {
  snd_lock(INFINITE);
  u32 result = snd_effect_table_add_locked(s);
  snd_unlock();
  return result;
}

static u32 snd_effect_table_add_locked(KS_SOUND *s) {
  if (!snd_effect_table || !snd_effect_volumes) return 0;
  i32 index = -1;
  for (i32 i = 0; i < snd_effect_capacity; i++)
    if (!snd_effect_table[i]) {
      index = i;
      break;
    }
  if (index < 0) return 0;
  snd_effect_table[index] = s;
  // Matches the level for 100 that ks_snd_effect_create has already given the buffer.
  snd_effect_volumes[index] = 100;
  snd_effect_count++;
  // Grows as soon as the table is full, so the next add finds a free entry. A failure to grow
  // still returns 1, because this sound is already in.
  if (snd_effect_count >= snd_effect_capacity) {
    const i32 grown_capacity = snd_effect_capacity + KS_SND_GROW;
    KS_SOUND **table = (KS_SOUND **)ks_mem_realloc(snd_effect_table, (u32)(grown_capacity * sizeof(KS_SOUND *)));
    if (!table) {
      ks_dsp_message_box("Sound effect buffer reallocation error", "Sound Effects Disabled", MB_OK);
      return 1;
    }
    memset(table + snd_effect_capacity, 0, KS_SND_GROW * sizeof(KS_SOUND *));
    // Stored at once, since the old block is gone after a successful realloc. Should the second
    // realloc fail, the table is merely longer than snd_effect_capacity says.
    snd_effect_table = table;
    i32 *volumes = (i32 *)ks_mem_realloc(snd_effect_volumes, (u32)(grown_capacity * sizeof(i32)));
    if (!volumes) {
      ks_dsp_message_box("Sound effect volume buffer reallocation error", "Sound Effects Disabled", MB_OK);
      return 1;
    }
    memset(volumes + snd_effect_capacity, 0, KS_SND_GROW * sizeof(i32));
    snd_effect_volumes = volumes;
    snd_effect_capacity = grown_capacity;
  }
  return 1;
}

// ---- WAV files ----------------------------------------------------------------------------

static u32 snd_le32(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }
static u16 snd_le16(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }

u32 ks_snd_wav_read(KS_SOUND *s) {
  if (!s || !s->name) return 0;
  KS_FILE *file = ks_io_fopen(s->name, "rb");
  if (!file) {
    snd_error(19, s->name);
    return 0;
  }
  u8 head[20], fmt[16], data_head[8];
  u32 code = 0;
  // The 20 bytes hold "RIFF", a size, "WAVE", "fmt " and the length of the format chunk. Each test
  // that fails picks its own code for snd_error.
  if (ks_io_fread(head, 1, 20, file) != 20 || memcmp(head, "RIFF", 4) != 0) {
    code = 20;
  } else if (memcmp(head + 8, "WAVE", 4) != 0 || memcmp(head + 12, "fmt ", 4) != 0) {
    code = 21;
  } else if (ks_io_fread(fmt, 1, 16, file) != 16 || snd_le16(fmt) != WAVE_FORMAT_PCM) {
    code = 22;
  } else {
    // The data chunk must follow the format chunk directly: a length of 16 puts it at byte 36, one
    // of 18 at byte 38. Another chunk in between ends in code 23.
    const u32 length = snd_le32(head + 16);
    if (length > 0x7FFFFFF0u || ks_io_fseek(file, (i32)(20 + length), SEEK_SET) != 0 ||
        ks_io_fread(data_head, 1, 8, file) != 8 || memcmp(data_head, "data", 4) != 0)
      code = 23;
  }
  if (code) {
    snd_error((i32)code, s->name);
    ks_io_fclose(file);
    return 0;
  }
  WAVEFORMATEX *f = &s->format_record;
  f->wFormatTag = snd_le16(fmt);
  f->nChannels = snd_le16(fmt + 2);
  f->nSamplesPerSec = snd_le32(fmt + 4);
  f->nAvgBytesPerSec = snd_le32(fmt + 8);
  f->nBlockAlign = snd_le16(fmt + 12);
  f->wBitsPerSample = snd_le16(fmt + 14);
  f->cbSize = 0;
  // Points into the sound's own record, so it is not freed separately and stays valid as long as
  // the sound does.
  s->format = f;

  // A size past the file's end would play what lies behind the samples: keep
  // to the bytes that are there, in whole frames.
  u32 size = snd_le32(data_head + 4);
  long here = ks_io_ftell(file);
  ks_io_fseek(file, 0, SEEK_END);
  long end = ks_io_ftell(file);
  ks_io_fseek(file, (i32)here, SEEK_SET);
  u32 left = (here >= 0 && end >= here) ? (u32)(end - here) : 0;
  // If the header claims 1000 bytes but 903 are left and a frame has 4, the size becomes 903 and
  // then 900.
  if (size > left) size = left;
  if (f->nBlockAlign) size = size / f->nBlockAlign * f->nBlockAlign;
  s->data_size = size;
  // An empty data chunk fails here as well. No error is raised at this point; ks_snd_effect_create
  // reports code 11 for any failed read.
  s->data = size ? (u8 *)ks_mem_malloc(size) : nullptr;
  if (!s->data || ks_io_fread(s->data, 1, size, file) != size) {
    if (s->data) ks_mem_free(s->data);
    s->data = nullptr;
    ks_io_fclose(file);
    return 0;
  }
  ks_io_fclose(file);
  return 1;
}

u32 ks_snd_effect_create(KS_SOUND *s) {
  if (!ks_snd_wav_read(s)) {
    snd_error(11, s ? s->name : nullptr);
    return 0;
  }
  s->desc = DSBUFFERDESC{};
  s->desc.dwSize = sizeof(DSBUFFERDESC);
  s->desc.dwFlags = DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_STATIC;
  s->desc.dwBufferBytes = s->data_size;
  s->desc.lpwfxFormat = s->format;
  u32 code = 0;
  if (!m_pDirectSoundObj) {
    code = 16;
  } else if (FAILED(m_pDirectSoundObj->CreateSoundBuffer(&s->desc, &s->buffer, nullptr))) {
    s->buffer = nullptr;
    code = 14;
  } else {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(s->buffer->Lock(0, s->data_size, &p1, &n1, &p2, &n2, 0))) {
      code = 13;
    } else {
      memcpy(p1, s->data, n1);
      if (p2 && n2) memcpy(p2, s->data + n1, n2);
      if (FAILED(s->buffer->Unlock(p1, n1, p2, n2))) code = 12;
    }
  }
  // Freed on success and failure alike, since by now the buffer either has its own copy of the
  // samples or is given up below.
  ks_mem_free(s->data);
  s->data = nullptr;
  if (code) {
    if (s->buffer) s->buffer->Release();
    s->buffer = nullptr;
    snd_error((i32)code, s->name);
    return 0;
  }
  // The sound has no table entry yet, so the starting own volume of 100 is passed directly.
  s->buffer->SetVolume(snd_effect_level(100));
  return 1;
}

// ---- Effects ------------------------------------------------------------------------------

KS_SOUND *ks_snd_load(const char *file_name) {
  if (!snd_initialised || !file_name) return nullptr;
  KS_SOUND *s = (KS_SOUND *)ks_mem_calloc(1, sizeof(KS_SOUND));
  if (!s) {
    snd_error(10);
    return nullptr;
  }
  size_t n = strlen(file_name) + 1;
  s->name = (char *)ks_mem_malloc((u32)n);
  if (!s->name) {
    ks_mem_free(s);
    snd_error(10);
    return nullptr;
  }
  memcpy(s->name, file_name, n);
  if (!ks_snd_effect_create(s)) {
    ks_mem_free(s->name);
    ks_mem_free(s);
    return nullptr;
  }
  // The result is not checked: without an entry the sound still plays, but changes of the global
  // volume do not reach it.
  snd_effect_table_add(s);
  return s;
}

// A sound's own volume in its table entry, if it has one. Under the sound
// semaphore: the timer thread clears the entries of one-shot effects.
static void snd_own_volume_store(KS_SOUND *s, i32 v) {
  snd_lock(INFINITE);
  i32 index = snd_effect_index(s);
  // A sound without an entry has nowhere to keep its volume; the callers still set its buffer.
  if (index >= 0) snd_effect_volumes[index] = v;
  snd_unlock();
}

// Whether an effect can be acted on: the module runs (else silently not), the
// handle is there (else error 3) and holds its buffer (else error 7).
static bool snd_effect_ready(KS_SOUND *s) {
  if (!snd_initialised) return false;
  if (!s) {
    snd_error(3);
    return false;
  }
  if (!s->buffer) {
    snd_error(7, s->name);
    return false;
  }
  return true;
}

static u32 snd_play_from_start(KS_SOUND *s, u32 loop, const i32 *own) {
  if (!snd_effect_ready(s)) return 0;
  DWORD status = 0;
  s->buffer->GetStatus(&status);
  // Rewinding first means that a sound already playing starts over; it does not overlap itself.
  if (FAILED(s->buffer->SetCurrentPosition(0))) {
    snd_error(4, s->name);
    return 0;
  }
  // Done before Play, so the first samples already have the new level. With a null pointer the
  // buffer keeps the level it had.
  if (own) {
    i32 v = std::clamp(*own, 0, 100);
    snd_own_volume_store(s, v);
    s->buffer->SetVolume(snd_effect_level(v));
  }
  if (FAILED(s->buffer->Play(0, 0, loop ? DSBPLAY_LOOPING : 0))) {
    snd_error(5, s->name);
    return 0;
  }
  return 1;
}

u32 ks_snd_play(KS_SOUND *s, u32, u32 loop) { return snd_play_from_start(s, loop, nullptr); }

u32 ks_snd_play_volume(KS_SOUND *s, i32 volume, u32 loop) { return snd_play_from_start(s, loop, &volume); }

u32 ks_snd_stop(KS_SOUND *s) {
  if (!snd_effect_ready(s)) return 0;
  if (FAILED(s->buffer->Stop())) {
    snd_error(6, s->name);
    return 0;
  }
  return 1;
}

u32 ks_snd_volume_set(KS_SOUND *s, i32 v) {
  if (!snd_effect_ready(s)) return 0;
  v = std::clamp(v, 0, 100);
  // Stored before the buffer is set, so a volume given while effects are off comes into force when
  // they are switched on.
  snd_own_volume_store(s, v);
  if (FAILED(s->buffer->SetVolume(snd_effect_level(v)))) {
    snd_error(9, s->name);
    return 0;
  }
  return 1;
}

u32 ks_snd_pan_set(KS_SOUND *s, i32 p) {
  if (!snd_effect_ready(s)) return 0;
  // Values outside -100 to 100 need no clamp here, as ks_snd_pan_to_db turns them into the full
  // left or right setting.
  if (FAILED(s->buffer->SetPan(ks_snd_pan_to_db(p)))) {
    snd_error(27, s->name);
    return 0;
  }
  return 1;
}

u32 ks_snd_is_playing(KS_SOUND *s) {
  if (!snd_effect_ready(s)) return 0;
  DWORD status = 0;
  if (FAILED(s->buffer->GetStatus(&status))) {
    snd_error(24, s->name);
    return 0;
  }
  return (status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING)) != 0;
}

u32 ks_snd_free(KS_SOUND *s) {
  if (!s) {
    snd_error(3);
    return 0;
  }
  if (s->buffer) {
    DWORD status = 0;
    if (SUCCEEDED(s->buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING)) s->buffer->Stop();
  }
  if (s->data) ks_mem_free(s->data);
  s->data = nullptr;
  if (s->name) ks_mem_free(s->name);
  s->name = nullptr;
  if (s->file) ks_io_fclose(s->file);
  s->file = nullptr;
  if (!s->buffer) {
    snd_error(7);
    return 0;
  }
  // Release returns the references that remain. Anything but 0 means the buffer is still held
  // elsewhere, reported as code 8 once the record is gone.
  ULONG left = s->buffer->Release();
  s->buffer = nullptr;
  snd_lock(INFINITE);
  i32 index = snd_effect_index(s);
  if (index >= 0) {
    // The entry is cleared under the semaphore before the record is freed, so a walk through the
    // table cannot meet a pointer to freed memory. The place is then free for another sound.
    snd_effect_table[index] = nullptr;
    snd_effect_volumes[index] = 0;
    snd_effect_count--;
  }
  snd_unlock();
  ks_mem_free(s);
  if (left) {
    snd_error(8);
    return 0;
  }
  return 1;
}

void ks_snd_effects_volume_set(i32 v) {
  if (!snd_initialised) {
    if (snd_config) snd_store(snd_config->effects_volume, -1);
    return;
  }
  // Setting a volume also switches effects on. The toggle calls back here once with the old
  // volume, and the new one is applied afterwards.
  if (!snd_effects_on) ks_snd_effects_toggle();
  snd_sound_volume = std::clamp(v, 0, 100);
  snd_lock(INFINITE);
  // Each sound gets its own stored volume again; what changes is the global factor in
  // snd_effect_level. ks_snd_volume_set takes the semaphore a second time, which the owning thread
  // may do.
  for (i32 i = 0; snd_effect_table && i < snd_effect_capacity; i++)
    if (snd_effect_table[i]) ks_snd_volume_set(snd_effect_table[i], snd_effect_volumes[i]);
  snd_unlock();
  if (snd_config) snd_store(snd_config->effects_volume, snd_sound_volume);
}

u32 ks_snd_effects_toggle(void) {
  if (!snd_initialised) return 0;
  snd_effects_on = !snd_effects_on;
  if (snd_effects_on) {
    // snd_effects_on is already 1, so this does not call the toggle again. It also replaces the -2
    // in the config with the real volume.
    ks_snd_effects_volume_set(snd_sound_volume);
  } else if (snd_config) {
    snd_store(snd_config->effects_volume, -2);
  }
  snd_lock(INFINITE);
  // After switching off, this walk is what silences the buffers, because snd_effect_level now
  // returns the minimum for any volume.
  for (i32 i = 0; snd_effect_table && i < snd_effect_capacity; i++)
    if (snd_effect_table[i]) ks_snd_volume_set(snd_effect_table[i], snd_effect_volumes[i]);
  snd_unlock();
  ks_snd_menu_check();
  if (snd_config) snd_store(snd_config->effects_on, snd_effects_on);
  return snd_effects_on;
}

// ---- Streamed forms ----------------------------------------------------------------------

u32 ks_snd_sound_position(KS_SOUND *s) {
  DWORD play = 0;
  // A failure gives 0, which cannot be told from a cursor at the start of the buffer.
  if (!s || !s->buffer || FAILED(s->buffer->GetCurrentPosition(&play, nullptr))) return 0;
  return play;
}

u32 ks_snd_sound_write(KS_SOUND *s, const u8 *data, u32 offset, u32 bytes) {
  if (!s || !s->buffer) return 0;
  u32 end = snd_buffer_write(s->buffer, offset, bytes, data);
  // 0 means that nothing was written. Otherwise the result is the offset behind the data, which
  // can exceed the buffer's size when the write wrapped round.
  return end == offset ? 0 : end;
}
