// The sound module's RIFF/WAVE reader on the multimedia file calls and the
// WAV stream built on it.
#pragma once

#include "ks_snd.h"
#include "win_mmio.h"
#include "win_timer.h"

typedef struct KS_SND_MMIO {
  HMMIO handle;
  WAVEFORMATEX *format;  // with room for cbSize extra bytes behind it
  MMCKINFO riff;
  MMCKINFO data;
  u32 left;              // bytes of the data chunk not yet read
} KS_SND_MMIO;

// Opens the file and reads its format chunk; 0 (with nothing held) on failure.
u32 ks_snd_mmio_open(const char *name, KS_SND_MMIO *reader);
// Goes to the start of the data chunk.
u32 ks_snd_mmio_start_data(KS_SND_MMIO *reader);
// At most `bytes` of what is left of the data; the count read.
u32 ks_snd_mmio_read(KS_SND_MMIO *reader, u8 *out, u32 bytes);
void ks_snd_mmio_close(KS_SND_MMIO *reader);
// A whole file's data in one block (NULL on failure), its format and size.
u8 *ks_snd_mmio_load(const char *name, WAVEFORMATEX *format, u32 *size);

u32 ks_snd_wav_stream_open(void);
u32 ks_snd_wav_stream_rewind(void);
void CALLBACK ks_snd_wav_stream_tick(UINT id, UINT message, DWORD_PTR user, DWORD_PTR a, DWORD_PTR b);
// Non-zero while the WAV stream's buffer plays.
u32 ks_snd_wav_stream_playing(void);
void CALLBACK ks_snd_play_once_done(UINT id, UINT message, DWORD_PTR user, DWORD_PTR a, DWORD_PTR b);
