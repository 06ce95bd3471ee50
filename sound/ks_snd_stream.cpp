// The MP3 play list, WAV files streamed through small looping buffers (on the
// multimedia file calls, and on the file module), streaming buffers of any
// PCM format, and one-shot effects that free themselves.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ks_dsp.h"
#include "ks_mem.h"
#include "ks_snd_internal.h"
#include "ks_snd_stream.h"
#include "win_timer.h"

// Streams and plays audio files through DirectSound and picks the next MP3 name for the music
// path. The single WAV stream pulls data through the mmio reader into a six-segment ring that its
// own timer refills, while a sound from ks_snd_stream_wav has a ten-segment ring that moves on
// when the caller calls again. One-shot effects sit in a ten-slot table until a polling timer
// finds them finished and frees them. The mmio reader has to be opened and then placed on its
// samples with ks_snd_mmio_start_data before it is read.
KS_SND_LIST_ENTRY *snd_play_list = nullptr;
i32 snd_list_capacity = 0;
i32 snd_list_count = 0;
// Index of the entry handed out last. -1 stands before the first entry, so the next step in order,
// (-1 + 1) % count, gives 0.
i32 snd_list_position = -1;
// 0 plays the list in order; any other value is the state of the list's own random sequence.
u32 snd_list_seed = 0;
// In random order an entry may be picked while its play count is not above this limit, which goes
// up by one when no entry qualifies.
u32 snd_list_max_plays = 0;
std::atomic<u32> snd_next_track{0};

// ---- Play list ---------------------------------------------------------------------------

static char *snd_text_copy(const char *text) {
  size_t n = strlen(text) + 1;
  char *copy = (char *)ks_mem_malloc((u32)n);
  if (copy) memcpy(copy, text, n);
  return copy;
}

// Appends to the list already in memory and returns the total number of entries, not the number
// added. An unreadable file returns 0 but leaves earlier entries in place.
i32 ks_snd_mp3_list_load(const char *list_file) {
  if (!list_file || !ks_io_exists(list_file, 2)) {
    snd_error(25, list_file);
    return 0;
  }
  KS_FILE *file = ks_io_fopen(list_file, "rb");
  if (!file) {
    snd_error(25, list_file);
    return 0;
  }
  if (!snd_play_list) {
    snd_play_list = (KS_SND_LIST_ENTRY *)ks_mem_calloc(KS_SND_GROW, sizeof(KS_SND_LIST_ENTRY));
    if (!snd_play_list) {
      ks_io_fclose(file);
      return 0;
    }
    if (snd_config && snd_config->report) ks_mem_name(snd_play_list, "MP3 Filename Array");
    snd_list_capacity = KS_SND_GROW;
    snd_list_count = 0;
    snd_list_position = -1;
  }
  // Tells a list that has just begun from one being extended: extending must not make a new track
  // due while one may be playing.
  const i32 before = snd_list_count;
  char line[257];
  while (ks_io_fgets(line, sizeof line, file)) {
    size_t n = strcspn(line, "\r\n");
    line[n] = '\0';
    if (n == 0 || line[0] == '#') continue;
    char upper[257];
    // Running to i <= n copies the terminator too, which strstr below needs.
    for (size_t i = 0; i <= n; i++) upper[i] = (char)toupper((unsigned char)line[i]);
    // The extension is accepted in either case and anywhere in the line; lines without it are
    // skipped silently.
    if (!strstr(upper, ".MP3")) continue;
    if (snd_list_count >= snd_list_capacity) {
      KS_SND_LIST_ENTRY *grown = (KS_SND_LIST_ENTRY *)ks_mem_realloc(
          snd_play_list, (u32)((snd_list_capacity + KS_SND_GROW) * sizeof(KS_SND_LIST_ENTRY)));
      if (!grown) {
        ks_dsp_message_box("MP3 List buffer reallocation error", "MP3 List truncated", MB_OK);
        // The old array is still valid after a failed reallocation, so the names read so far stay
        // in the list and the file is still closed below.
        break;
      }
      // The new entries must be zero, because snd_list_free walks the whole capacity and frees
      // each name that is not NULL.
      memset(grown + snd_list_capacity, 0, KS_SND_GROW * sizeof(KS_SND_LIST_ENTRY));
      snd_play_list = grown;
      snd_list_capacity += KS_SND_GROW;
      if (snd_config && snd_config->report) ks_mem_name(snd_play_list, "MP3 Filename Array Reallocated");
    }
    char *name = snd_text_copy(line);
    if (!name) break;
    snd_play_list[snd_list_count].played = 0;
    snd_play_list[snd_list_count].name = name;
    snd_list_count++;
  }
  ks_io_fclose(file);
  if (snd_list_count == 0) snd_error(26, list_file);
  // A list that has just begun has its first track due.
  if (before == 0 && snd_list_count > 0) snd_next_track = 1;
  return snd_list_count;
}

// Returns the name of the next track and counts the play. The string belongs to the list and is
// gone after snd_list_free.
const char *ks_snd_mp3_list_next(void) {
  if (!snd_play_list || snd_list_count <= 0) return nullptr;
  if (snd_list_seed == 0) {
    snd_list_position = (snd_list_position + 1) % snd_list_count;
  } else {
    // The generator's seed is swapped for the list's own and put back afterwards, so a pick
    // neither disturbs other users of mus_rand nor depends on them.
    const u32 saved = mus_rand_get_seed();
    mus_rand_seed(snd_list_seed);
    i32 pick = (i32)mus_rand((u32)snd_list_count);
    snd_list_seed = mus_rand_get_seed();
    mus_rand_seed(saved);
    // A pick played too often moves to the next entry that still qualifies, wrapping round. With
    // counts 1, 0, 1, a limit of 0 and pick 2, entry 0 is passed over and entry 1 is taken. With
    // counts 1, 1, 1 none is found, so the pick stands and the limit becomes 1, which opens a new
    // round for the others.
    if (snd_play_list[pick].played > snd_list_max_plays) {
      i32 found = -1;
      for (i32 i = 1; i < snd_list_count && found < 0; i++) {
        i32 k = (pick + i) % snd_list_count;
        if (snd_play_list[k].played <= snd_list_max_plays) found = k;
      }
      if (found >= 0) pick = found;
      else snd_list_max_plays++;
    }
    snd_list_position = pick;
  }
  snd_play_list[snd_list_position].played++;
  return snd_play_list[snd_list_position].name;
}

// The track is the zero-based index that the next call in order returns: 3 stores 2, and
// ks_snd_mp3_list_next steps on to 3. Zero or an index outside the list starts from the first
// entry. Random order ignores the position, and play counts are kept.
u32 ks_snd_mp3_list_set(i32 track, i32 random) {
  snd_list_position = (track >= 1 && track < snd_list_count) ? track - 1 : -1;
  snd_list_seed = random == 1 ? GetTickCount() : 0;
  if (random == 1 && snd_list_seed == 0) snd_list_seed = 1;  // 0 means "in order"
  return 1;
}

// Walks the capacity rather than the count, relying on unused entries being zero. Everything
// returns to its starting value, so a later load begins a new list.
void snd_list_free(void) {
  for (i32 i = 0; snd_play_list && i < snd_list_capacity; i++)
    if (snd_play_list[i].name) ks_mem_free(snd_play_list[i].name);
  if (snd_play_list) ks_mem_free(snd_play_list);
  snd_play_list = nullptr;
  snd_list_capacity = snd_list_count = 0;
  snd_list_position = -1;
  snd_list_seed = 0;
  snd_list_max_plays = 0;
  snd_next_track = 0;
}

// ---- Multimedia WAV reader ------------------------------------------------------------------

u32 ks_snd_mmio_open(const char *name, KS_SND_MMIO *r) {
  // The reader is cleared before anything can fail, and later failures go through
  // ks_snd_mmio_close, so a caller has nothing to release after a 0.
  if (!r) return 0;
  memset(r, 0, sizeof *r);
  if (!name) return 0;
  char path[MAX_PATH];
  // mmioOpen takes a writable string, hence the local copy.
  snprintf(path, sizeof path, "%s", name);
  r->handle = mmioOpen(path, nullptr, MMIO_ALLOCBUF | MMIO_READ);
  if (!r->handle) return 0;
  MMCKINFO fmt{};
  r->riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  u8 pcm[16] = {};
  u16 extra = 0;
  bool ok = mmioDescend(r->handle, &r->riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR;
  if (ok) {
    fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
    ok = mmioDescend(r->handle, &fmt, &r->riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR && fmt.cksize >= 16 &&
         mmioRead(r->handle, (char *)pcm, 16) == 16;
  }
  const u16 tag = (u16)(pcm[0] | (pcm[1] << 8));
  // Formats other than PCM follow the 16 common bytes with a two-byte count of extra format bytes;
  // for PCM the count stays 0 and nothing more is read.
  if (ok && tag != WAVE_FORMAT_PCM) {
    u8 count[2];
    ok = mmioRead(r->handle, (char *)count, 2) == 2;
    extra = (u16)(count[0] | (count[1] << 8));
  }
  if (ok) {
    // One block holds the structure and the extra bytes right behind it, where users of cbSize
    // expect them.
    r->format = (WAVEFORMATEX *)ks_mem_calloc(1, (u32)(sizeof(WAVEFORMATEX) + extra));
    ok = r->format != nullptr;
  }
  if (ok) {
    WAVEFORMATEX *f = r->format;
    f->wFormatTag = tag;
    f->nChannels = (u16)(pcm[2] | (pcm[3] << 8));
    // The fields are stored low byte first: 44 AC 00 00 in hexadecimal gives 0x0000AC44, a rate of
    // 44100.
    f->nSamplesPerSec = (u32)pcm[4] | ((u32)pcm[5] << 8) | ((u32)pcm[6] << 16) | ((u32)pcm[7] << 24);
    f->nAvgBytesPerSec = (u32)pcm[8] | ((u32)pcm[9] << 8) | ((u32)pcm[10] << 16) | ((u32)pcm[11] << 24);
    f->nBlockAlign = (u16)(pcm[12] | (pcm[13] << 8));
    f->wBitsPerSample = (u16)(pcm[14] | (pcm[15] << 8));
    f->cbSize = extra;
    if (extra) ok = mmioRead(r->handle, (char *)(f + 1), extra) == extra;
  }
  // Leaves the format chunk at its end, whatever part of it was read, so that a search for the
  // next chunk starts on a chunk header.
  if (ok) ok = mmioAscend(r->handle, &fmt, 0) == MMSYSERR_NOERROR;
  if (!ok) {
    ks_snd_mmio_close(r);
    return 0;
  }
  return 1;
}

// Finds the data chunk from the top of the file, so it serves both as the first positioning and as
// a rewind. It returns 1 even for an empty chunk; callers look at the bytes left.
u32 ks_snd_mmio_start_data(KS_SND_MMIO *r) {
  if (!r || !r->handle) return 0;
  // The RIFF chunk's data starts with the four-byte form type, and the first inner chunk comes
  // right after it.
  if (mmioSeek(r->handle, (LONG)(r->riff.dwDataOffset + 4), SEEK_SET) < 0) return 0;
  r->data = MMCKINFO{};
  r->data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  if (mmioDescend(r->handle, &r->data, &r->riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) return 0;
  r->left = r->data.cksize;
  // A size past the file's end: only the bytes that are there (a whole-file
  // load would otherwise allocate for the size the header claims).
  const LONG end = mmioSeek(r->handle, 0, SEEK_END);
  // Measuring the length moved the file position to the end; it goes back to the first sample byte
  // here.
  if (end < 0 || mmioSeek(r->handle, (LONG)r->data.dwDataOffset, SEEK_SET) < 0) return 0;
  // Compared before subtracting, since an unsigned difference would wrap to a huge count if the
  // data began at or past the end.
  const u32 there = (u32)end > r->data.dwDataOffset ? (u32)end - r->data.dwDataOffset : 0;
  if (r->left > there) r->left = there;
  return 1;
}

// Copies straight from the mmio buffer and returns the bytes delivered, which is less than asked
// at the end of the data or on a read error. The request is first cut to the bytes left, so chunks
// behind the samples are not read as sound.
u32 ks_snd_mmio_read(KS_SND_MMIO *r, u8 *out, u32 bytes) {
  if (!r || !r->handle || !out) return 0;
  if (bytes > r->left) bytes = r->left;
  MMIOINFO info{};
  if (mmioGetInfo(r->handle, &info, 0) != MMSYSERR_NOERROR) return 0;
  u32 done = 0;
  while (done < bytes) {
    // The buffer is used up; mmioAdvance refills it and resets both pointers.
    if (info.pchNext == info.pchEndRead) {
      if (mmioAdvance(r->handle, &info, MMIO_READ) != MMSYSERR_NOERROR) break;
      if (info.pchNext == info.pchEndRead) break;  // the file ended early
    }
    u32 take = std::min<u32>(bytes - done, (u32)(info.pchEndRead - info.pchNext));
    memcpy(out + done, info.pchNext, take);
    info.pchNext += take;
    done += take;
  }
  // Hands the moved read pointer back to the file handle; without it the next read would deliver
  // the same bytes again.
  mmioSetInfo(r->handle, &info, 0);
  r->left -= done;
  return done;
}

// Releases what is set and clears the rest, so it works on a partly opened reader and a second
// call does nothing.
void ks_snd_mmio_close(KS_SND_MMIO *r) {
  if (!r) return;
  if (r->format) ks_mem_free(r->format);
  if (r->handle) mmioClose(r->handle, 0);
  memset(r, 0, sizeof *r);
}

// Loads all the samples into a block the caller must free with ks_mem_free. The size is what was
// really read, which can be less than the block. Only the fixed part of the format is copied out;
// the extra bytes go with the reader.
u8 *ks_snd_mmio_load(const char *name, WAVEFORMATEX *format, u32 *size) {
  KS_SND_MMIO r;
  if (size) *size = 0;
  if (!ks_snd_mmio_open(name, &r)) return nullptr;
  u8 *data = nullptr;
  if (ks_snd_mmio_start_data(&r) && r.left > 0) {
    data = (u8 *)ks_mem_malloc(r.left);
    if (data) {
      u32 want = r.left, got = ks_snd_mmio_read(&r, data, want);
      if (size) *size = got;
      if (format) *format = *r.format;
    }
  }
  ks_snd_mmio_close(&r);
  return data;
}

// ---- Multimedia WAV stream ------------------------------------------------------------------

#define SND_WAV_SEGMENTS 6

static KS_SND_MMIO snd_wav;
static char *snd_wav_name = nullptr;
static u32 snd_wav_loop = 0;
static IDirectSoundBuffer *snd_wav_buffer = nullptr;
// Bytes in one segment, a whole number of frames and not 0 once a stream is open, as the tick
// divides by it.
static u32 snd_wav_segment = 0;
static u32 snd_wav_next = 0;       // the segment to write next (the one written last + 1)
static u32 snd_wav_played = 0;     // bytes played
static u32 snd_wav_ended = 0;      // the data's end has been written
static u32 snd_wav_countdown = 0;  // segments still to play once it has
// Set while a tick runs, so that a tick arriving during a slow one returns at once instead of
// writing the same segments.
static std::atomic<u32> snd_wav_in_tick{0};
static UINT snd_wav_timer = 0;
// One segment of scratch space, filled here before it is copied into the locked DirectSound
// buffer.
static u8 *snd_wav_block = nullptr;

// Fills `bytes` from the data, rewinding when looping, else with silence.
static void snd_wav_fill(u8 *out, u32 bytes) {
  u32 done = 0;
  while (done < bytes && !snd_wav_ended) {
    u32 n = ks_snd_mmio_read(&snd_wav, out + done, bytes - done);
    done += n;
    if (done < bytes) {
      if (snd_wav_loop && n > 0 && ks_snd_mmio_start_data(&snd_wav)) continue;
      snd_wav_ended = 1;
      // The segment holding the last samples is heard to its end when the play position leaves it,
      // six segment steps from now; the segments written in between are silence.
      snd_wav_countdown = SND_WAV_SEGMENTS;
    }
  }
  snd_silence(out + done, bytes - done, snd_wav.format ? snd_wav.format->wBitsPerSample : 16);
}

static void snd_wav_write_segment(u32 index) {
  snd_wav_fill(snd_wav_block, snd_wav_segment);
  snd_buffer_write(snd_wav_buffer, index * snd_wav_segment, snd_wav_segment, snd_wav_block);
}

u32 ks_snd_wav_stream_rewind(void) {
  if (!snd_wav_buffer || !ks_snd_mmio_start_data(&snd_wav)) return 0;
  // Cleared before the refill, because snd_wav_fill delivers nothing but silence while it is set.
  snd_wav_ended = 0;
  snd_wav_countdown = 0;
  for (u32 i = 0; i < SND_WAV_SEGMENTS; i++) snd_wav_write_segment(i);
  snd_wav_next = 0;
  return 1;
}

// Opens the file named by snd_wav_name, creates the ring and fills all of it, but does not start
// it. On failure the reader, block and buffer are released again; the name stays for
// snd_wav_stream_close.
u32 ks_snd_wav_stream_open(void) {
  if (!m_pDirectSoundObj || !ks_snd_mmio_open(snd_wav_name, &snd_wav)) return 0;
  WAVEFORMATEX *f = snd_wav.format;
  // The segment follows the average bytes per second: a damaged one would size
  // the ring (and its block) from nothing the samples need.
  if (f->wFormatTag != WAVE_FORMAT_PCM || f->nBlockAlign == 0 || f->nBlockAlign > 4 ||
      f->nSamplesPerSec > DSBFREQUENCY_MAX || f->nAvgBytesPerSec != (u32)f->nBlockAlign * f->nSamplesPerSec ||
      !ks_snd_mmio_start_data(&snd_wav)) {
    ks_snd_mmio_close(&snd_wav);
    return 0;
  }
  // A fifth of a second, in whole frames.
  snd_wav_segment = (u32)((u64)f->nAvgBytesPerSec * 120 / 600) / f->nBlockAlign * f->nBlockAlign;
  // At 44100 Hz, 16-bit stereo, a segment is 176400 * 120 / 600 = 35280 bytes and the ring holds
  // 1.2 seconds. A rate below 5 Hz rounds down to no frame at all, so one frame is the least.
  if (snd_wav_segment == 0) snd_wav_segment = f->nBlockAlign;
  WAVEFORMATEX copy = *f;
  // The copy has no extra bytes behind it, so it must not announce any.
  copy.cbSize = 0;
  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
  d.dwBufferBytes = snd_wav_segment * SND_WAV_SEGMENTS;
  d.lpwfxFormat = &copy;
  snd_wav_block = (u8 *)ks_mem_malloc(snd_wav_segment);
  if (!snd_wav_block || FAILED(m_pDirectSoundObj->CreateSoundBuffer(&d, &snd_wav_buffer, nullptr))) {
    snd_wav_buffer = nullptr;
    if (snd_wav_block) ks_mem_free(snd_wav_block);
    snd_wav_block = nullptr;
    ks_snd_mmio_close(&snd_wav);
    return 0;
  }
  snd_wav_played = 0;
  snd_wav_ended = 0;
  snd_wav_countdown = 0;
  for (u32 i = 0; i < SND_WAV_SEGMENTS; i++) snd_wav_write_segment(i);
  // Playing starts in segment 0, so the tick writes nothing until the play position has moved on
  // to segment 1.
  snd_wav_next = 0;
  return 1;
}

// Timer callback: refills the segments the play position has left since the last tick, and stops
// the buffer once the last samples have been heard.
void CALLBACK ks_snd_wav_stream_tick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (snd_wav_in_tick.exchange(1)) return;
  DWORD play = 0;
  if (snd_wav_buffer && SUCCEEDED(snd_wav_buffer->GetCurrentPosition(&play, nullptr))) {
    const u32 cur = std::min<u32>(play / snd_wav_segment, SND_WAV_SEGMENTS - 1);
    // With segment 4 next and the play position in segment 1, this writes 4, 5 and 0 and stops
    // before 1, the one being heard.
    while (snd_wav_next != cur) {
      snd_wav_played += snd_wav_segment;
      if (snd_wav_ended) {
        if (snd_wav_countdown > 0) snd_wav_countdown--;
        if (snd_wav_countdown == 0) {
          // Only the sound stops here; the timer, buffer and file stay until snd_wav_stream_close.
          snd_wav_buffer->Stop();
          break;
        }
      }
      snd_wav_write_segment(snd_wav_next);
      snd_wav_next = (snd_wav_next + 1) % SND_WAV_SEGMENTS;
    }
  }
  snd_wav_in_tick = 0;
}

// Takes the stream down at any stage of its setup. The timer goes first because its tick uses the
// buffer, the block and the reader released after it.
void snd_wav_stream_close(void) {
  if (snd_wav_timer) {
    timeKillEvent(snd_wav_timer);
    // Must name the same period as the timeBeginPeriod call it ends.
    timeEndPeriod(50);
    snd_wav_timer = 0;
  }
  if (snd_wav_buffer) {
    snd_wav_buffer->Stop();
    snd_wav_buffer->Release();
    snd_wav_buffer = nullptr;
  }
  if (snd_wav_block) ks_mem_free(snd_wav_block);
  snd_wav_block = nullptr;
  ks_snd_mmio_close(&snd_wav);
  if (snd_wav_name) ks_mem_free(snd_wav_name);
  snd_wav_name = nullptr;
}

// Returns 0 on success and 15 on any failure, the reverse of the open call's result. A running
// stream is closed even if the new file then fails to open.
u32 ks_snd_wav_stream_start(const char *file_name) {
  if (!snd_initialised || !file_name) return 15;
  snd_wav_stream_close();  // one stream at a time
  snd_wav_name = snd_text_copy(file_name);
  if (!snd_wav_name || !ks_snd_wav_stream_open()) {
    snd_wav_stream_close();
    return 15;
  }
  snd_wav_buffer->SetCurrentPosition(0);
  snd_wav_buffer->Play(0, 0, DSBPLAY_LOOPING);
  timeBeginPeriod(50);
  snd_wav_timer = timeSetEvent(50, 50, ks_snd_wav_stream_tick, 0, TIME_PERIODIC);
  if (!snd_wav_timer) {
    // With no timer id set, snd_wav_stream_close skips its own timeEndPeriod, so the period is
    // ended here.
    timeEndPeriod(50);
    snd_wav_stream_close();
    return 15;
  }
  return 0;
}

u32 ks_snd_wav_stream_playing(void) {
  DWORD status = 0;
  if (!snd_wav_buffer || FAILED(snd_wav_buffer->GetStatus(&status))) return 0;
  return (status & DSBSTATUS_PLAYING) != 0;
}

// ---- Streaming buffers ----------------------------------------------------------------------

KS_SOUND *ks_snd_create(const KS_SND_FORMAT *format, u32 milliseconds) {
  if (!snd_initialised || !format) return nullptr;
  KS_SOUND *s = (KS_SOUND *)ks_mem_calloc(1, sizeof(KS_SOUND));
  if (!s) return nullptr;
  WAVEFORMATEX *f = &s->format_record;
  f->wFormatTag = WAVE_FORMAT_PCM;
  f->nChannels = format->channels;
  f->wBitsPerSample = format->bits;
  f->nBlockAlign = (u16)(format->bits / 8 * format->channels);
  f->nSamplesPerSec = format->rate;
  f->nAvgBytesPerSec = f->nBlockAlign * format->rate;
  s->format = f;
  // Widened to 64 bits because the product can exceed 32: 176400 bytes per second times 30000 ms
  // is about 5.3 billion.
  u32 bytes = (u32)((u64)f->nAvgBytesPerSec * milliseconds / 1000);
  // Rounded down to ten equal segments of whole frames. At 11025 Hz, 16-bit stereo, one second is
  // 44100 bytes, which becomes 44080, or ten segments of 1102 frames.
  if (f->nBlockAlign) bytes = bytes / (f->nBlockAlign * 10u) * (f->nBlockAlign * 10u);
  s->desc.dwSize = sizeof(DSBUFFERDESC);
  s->desc.dwFlags = DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
  s->desc.dwBufferBytes = bytes;
  s->desc.lpwfxFormat = f;
  if (!m_pDirectSoundObj) {
    ks_dsp_message_box("m_pDirectSoundObj is NULL in ks_snd_create()", "Terminating", MB_OK);
    ks_mem_free(s);
    return nullptr;
  }
  if (FAILED(m_pDirectSoundObj->CreateSoundBuffer(&s->desc, &s->buffer, nullptr))) {
    snd_error(14);
    ks_mem_free(s);
    return nullptr;
  }
  s->data = (u8 *)ks_mem_malloc(bytes);
  if (!s->data) {
    s->buffer->Release();
    ks_mem_free(s);
    snd_error(10);
    return nullptr;
  }
  if (snd_config && snd_config->report) ks_mem_name(s->data, "ks_snd_create output buffer");
  // The size of the block for now; ks_snd_stream_wav replaces it with the bytes still to be read
  // from its file.
  s->data_size = bytes;
  s->segment_size = bytes / 10;
  s->buffer->SetVolume(snd_effects_on ? ks_snd_volume_to_db(snd_sound_volume) : DSBVOLUME_MIN);
  snd_effect_table_add(s);
  return s;
}

// Reads `bytes` of the stream's file into its block, the rest silence; the
// bytes read.
static u32 snd_stream_read(KS_SOUND *s, u32 bytes) {
  // For a file stream, data_size counts the bytes left, which keeps chunks behind the samples out
  // of the sound. The caller must not ask for more than the ring's size, since the block is no
  // larger.
  u32 want = std::min(bytes, s->data_size);
  u32 got = s->file && want ? (u32)ks_io_fread(s->data, 1, want, s->file) : 0;
  snd_silence(s->data + got, bytes - got, s->format_record.wBitsPerSample);
  s->data_size -= got;
  // A closed file is the sign to ks_snd_stream_wav that nothing is left to read and only the end
  // time counts.
  if (s->file && (got < want || s->data_size == 0)) {
    ks_io_fclose(s->file);
    s->file = nullptr;
  }
  return got;
}

// Without a sound it opens the file and starts it; with one it moves that stream on. The caller
// must keep calling with the returned pointer, and NULL then means the sound has been freed. Calls
// have to come well within the ring's one second, as a full lap of the play position cannot be
// told from standing still.
KS_SOUND *ks_snd_stream_wav(KS_SOUND *s, const char *file_name) {
  if (!snd_initialised) return nullptr;
  if (s) {
    if (!s->file) {
      // The signed difference holds when the tick counter wraps: now 0x10 against an end of
      // 0xFFFFFFF0 gives 32, which is past the end.
      if ((i32)(GetTickCount() - s->end_tick) >= 0) {
        ks_snd_stop(s);
        ks_snd_free(s);
        return nullptr;  // freed: nothing left to hand back
      }
      return s;
    }
    const u32 cur = std::min<u32>(ks_snd_sound_position(s) / s->segment_size, 9);
    if (cur == s->ring_segment) return s;
    // One call writes a single run that stops at the ring's end. From segment 3 to 5 it writes 3
    // and 4; from 8 to 2 it writes 8 and 9, and the next call goes on from 0.
    u32 k = cur > s->ring_segment ? cur - s->ring_segment : 10 - s->ring_segment;
    u32 bytes = k * s->segment_size;
    snd_stream_read(s, bytes);
    ks_snd_sound_write(s, s->data, s->ring_segment * s->segment_size, bytes);
    s->ring_segment = (s->ring_segment + k) % 10;
    return s;
  }
  if (!file_name) return nullptr;
  KS_FILE *file = ks_io_fopen(file_name, "rb");
  if (!file) {
    snd_error(19, file_name);
    return nullptr;
  }
  u8 head[20], fmt[16], data_head[8];
  i32 code = 0;
  if (ks_io_fread(head, 1, 20, file) != 20 || memcmp(head, "RIFF", 4) != 0) code = 20;
  else if (memcmp(head + 8, "WAVE", 4) != 0 || memcmp(head + 12, "fmt ", 4) != 0) code = 21;
  else if (ks_io_fread(fmt, 1, 16, file) != 16 || (fmt[0] | (fmt[1] << 8)) != WAVE_FORMAT_PCM) code = 22;
  if (!code) {
    // The format data starts at byte 20, so a length of 16 puts the next chunk header at 36 and a
    // length of 18 puts it at 38. The data chunk must come right there, or the file is refused
    // with error 23.
    u32 length = (u32)head[16] | ((u32)head[17] << 8) | ((u32)head[18] << 16) | ((u32)head[19] << 24);
    if (length > 0x7FFFFFF0u || ks_io_fseek(file, (i32)(20 + length), SEEK_SET) != 0 ||
        ks_io_fread(data_head, 1, 8, file) != 8 || memcmp(data_head, "data", 4) != 0)
      code = 23;
  }
  if (code) {
    snd_error(code, file_name);
    ks_io_fclose(file);
    return nullptr;
  }
  KS_SND_FORMAT format;
  format.channels = (u8)(fmt[2] | (fmt[3] << 8));
  format.rate = (u32)fmt[4] | ((u32)fmt[5] << 8) | ((u32)fmt[6] << 16) | ((u32)fmt[7] << 24);
  format.bits = (u8)(fmt[14] | (fmt[15] << 8));
  format.lowest_rate = format.rate;
  KS_SOUND *created = ks_snd_create(&format, 1000);
  if (!created) {
    ks_io_fclose(file);
    return nullptr;
  }
  created->name = snd_text_copy(file_name);
  // The sound owns the file from here on; snd_stream_read closes it when the data runs out.
  created->file = file;
  u32 size = (u32)data_head[4] | ((u32)data_head[5] << 8) | ((u32)data_head[6] << 16) |
             ((u32)data_head[7] << 24);
  // A size past the file's end would put the end time where the ring has long
  // run dry and keep it looping its last second: keep to the bytes there are.
  const long here = ks_io_ftell(file);
  ks_io_fseek(file, 0, SEEK_END);
  const long end = ks_io_ftell(file);
  ks_io_fseek(file, (i32)here, SEEK_SET);
  const u32 left = (here >= 0 && end >= here) ? (u32)(end - here) : 0;
  if (size > left) size = left;
  // Must be set before the first snd_stream_read, which takes it as the bytes left in the file.
  created->data_size = size;
  const u32 ring = created->desc.dwBufferBytes;
  snd_stream_read(created, ring);
  ks_snd_sound_write(created, created->data, 0, ring);
  // The whole ring is filled and playing starts in segment 0, so that is the first one to refill
  // once the play position leaves it.
  created->ring_segment = 0;
  created->buffer->SetCurrentPosition(0);
  created->buffer->Play(0, 0, DSBPLAY_LOOPING);
  // At least 1, since the rate is divided by it below.
  const u32 per_ms = std::max<u32>(created->format_record.nAvgBytesPerSec / 1000, 1);
  // For 1764000 bytes at 176400 bytes per second, 1764000 / 176 is 10022 ms, and the end falls
  // 9872 ms from now.
  created->end_tick = GetTickCount() - 150 + size / per_ms;
  return created;
}

// ---- One-shot effects -----------------------------------------------------------------------

#define SND_ONCE_SLOTS 10
static KS_SOUND *snd_once[SND_ONCE_SLOTS];

// Polls one effect every 200 ms, finding it by the id of the timer that fired. While the effect
// still plays, the timer is left running for another look.
void CALLBACK ks_snd_play_once_done(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  snd_lock(INFINITE);
  for (i32 i = 0; i < SND_ONCE_SLOTS; i++) {
    KS_SOUND *s = snd_once[i];
    if (!s || s->timer_id != id) continue;
    if (ks_snd_is_playing(s)) break;
    // The timer is stopped before its sound is freed, and the slot is emptied under the same lock,
    // so ks_snd_play_once cannot meet a half-released entry.
    timeKillEvent(id);
    timeEndPeriod(200);
    ks_snd_stop(s);
    ks_snd_free(s);
    snd_once[i] = nullptr;
    break;
  }
  snd_unlock();
}

u32 ks_snd_play_once(const char *file_name) {
  KS_SOUND *s = ks_snd_load(file_name);
  if (!s) return 1;
  // Its own level at full: the effects volume still applies.
  ks_snd_volume_set(s, 100);
  ks_snd_play(s, 0, 0);
  // Held until the timer id is stored: a callback that fires early waits here and then finds its
  // sound by that id.
  snd_lock(INFINITE);
  i32 slot = -1;
  for (i32 i = 0; i < SND_ONCE_SLOTS && slot < 0; i++)
    if (!snd_once[i]) slot = i;
  if (slot < 0) {
    snd_unlock();
    return 1;
  }
  snd_once[slot] = s;
  timeBeginPeriod(200);
  // Periodic, because the effect's length is not worked out; the callback ends the timer itself.
  s->timer_id = timeSetEvent(200, 200, ks_snd_play_once_done, 0, TIME_PERIODIC);
  if (!s->timer_id) {
    timeEndPeriod(200);
    snd_once[slot] = nullptr;
    ks_snd_free(s);
    snd_unlock();
    return 1;
  }
  snd_unlock();
  return 0;
}

// Ends the effects whether or not they are still playing. Each timer is killed before its sound is
// freed, and its timeBeginPeriod is matched once per slot.
void snd_play_once_stop_all(void) {
  for (i32 i = 0; i < SND_ONCE_SLOTS; i++) {
    KS_SOUND *s = snd_once[i];
    if (!s) continue;
    timeKillEvent(s->timer_id);
    timeEndPeriod(200);
    snd_once[i] = nullptr;
    ks_snd_free(s);
  }
}

u32 ks_snd_nothing(void) { return 1; }
void ks_snd_nothing_void(void) {}
