// The music engine's control interface: what the sound module calls to set the
// engine up, load, start, stop and free a song, change its parameters and fill
// its stream buffer.
//
// The engine has no lock of its own and is not reentrant: the caller keeps
// every call that changes engine state apart from a render (the sound module
// holds its sound semaphore around both).
#pragma once

#include "ks_types.h"

struct MUS_POOL;
struct MUS_SONG;

// Unchanged markers of mus_set_params.
#define MUS_KEEP_U32 0xFFFFFFFFu
#define MUS_KEEP_U16 0xFFFFu
#define MUS_KEEP_U8 0xFFu

// Output format bits.
#define MUS_FORMAT_16BIT 0x01
#define MUS_FORMAT_STEREO 0x02
#define MUS_FORMAT_INTERP_MASK 0x0C   // 0 none, 4 linear, 8 quadratic
#define MUS_FORMAT_LINEAR 0x04
#define MUS_FORMAT_QUADRATIC 0x08
#define MUS_FORMAT_SIGNED 0x10
#define MUS_FORMAT_SWAP 0x20
#define MUS_FORMAT_REVERSED 0x40

// Song start results.
#define MUS_START_OK 0
#define MUS_START_EMPTY 1
#define MUS_START_NO_MEMORY 2

// Rates the engine renders at. 65535 is the rate's "unchanged" marker in
// mus_set_params, so the highest rate that can be set is one below it.
#define MUS_RATE_MIN 8000
#define MUS_RATE_MAX 65534

struct MUS_PARAMS {
  u32 mix_volume;
  u16 rate;
  u8 format;
  u8 play_state;
  u16 order;
  u16 row;
  u16 separation;
  u16 balance;
};

MUS_POOL *mus_pool_create(void);
int mus_pool_destroy(MUS_POOL *pool);

int mus_host_install(void);
typedef void (*MUS_HOST_FN)(void);
int mus_set_host(void (*alloc)(u32, void **, void **), MUS_HOST_FN second, void (*free_fn)(void *),
                 MUS_HOST_FN fourth, MUS_HOST_FN fifth, MUS_HOST_FN sixth,
                 void (*random_seed)(u32 *));
int mus_host_clear(void);
int mus_configure(u32 voices, u32 sends_per_channel, u32 reserved1, u32 reserved2, u32 reserved3,
                  u32 unit_ms, u32 chunk_frames);

MUS_SONG *mus_s3m_load(const char *name, u8 variant, MUS_POOL *pool);
void mus_api_song_set(u32 slot, MUS_SONG *song);
int mus_api_song_start(u32 slot);
void mus_api_song_reset(void);
// Returns 0; 1 when a value is refused (a rate outside MUS_RATE_MIN..MUS_RATE_MAX
// leaves the rate as it was, the other values are still set).
int mus_set_params(u32 mix_volume, u16 rate, u8 format, u8 play_state, u16 order, u16 row,
                   u16 separation, u16 balance);
void mus_get_params(MUS_PARAMS *out);
int mus_api_render(u8 *dest, u32 bytes);
void mus_api_song_stop(void);
void mus_song_free(u32 slot, MUS_POOL *pool);
void mus_api_voice_arrays_free(void);
void mus_channel_mute(u32 channel, u8 audible);

// Calls the game does not use.
int mus_api_song_create(u32 slot);
void mus_api_song_free(u32 slot);
int mus_api_render_split(u8 *left, u8 *right, u32 bytes);
int mus_api_skip(u32 bytes);
int mus_api_position_to_frames(u32 mode, u64 *frames);
int mus_api_song_length(u64 *to_end, u64 *to_position);
int mus_sample_play(const i8 *data, u32 rate, u8 mixed_volume, u8 pan, u16 flags, u32 loop_start,
                    u32 loop_end, u8 *voice);
int mus_record_list_add(u8 a, u32 b, u32 c, u8 d, u8 e, u8 f, u32 g, u32 h);
void mus_api_fill_silence(u8 *dest, u32 bytes);

// The engine's generator (the sound module's play-list shuffle).
u32 mus_rand(u32 n);
void mus_rand_seed(u32 seed);
u32 mus_rand_get_seed(void);
void mus_api_rand_seed(u32 seed);
u32 mus_crc32(const void *data, u32 length);
u32 mus_crc32_update(const void *data, u32 length, u32 previous);
