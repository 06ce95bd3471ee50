// The music engine's inner records: pools, array sets, the song image, the
// engine's globals, the mixer's per-voice state and the bus runtime. The
// runtime records of channels, voices and effect slots and the sequencer's
// state are in mus_play.h; the outward interface is mus.h.
#pragma once

#include "ks_types.h"
#include "mus.h"

// ---- Pools ---------------------------------------------------------------------------
// A pool is a chain of blocks of 16 allocation slots. Bit i of load_flags is
// set while slot i holds an allocation made with the load flag that has not
// been committed yet, so a failed load or start frees exactly its own blocks.
#define MUS_POOL_SLOTS 16

struct MUS_POOL {
  void *raw[MUS_POOL_SLOTS];      // as returned by the allocator; null = free slot
  void *aligned[MUS_POOL_SLOTS];  // what the caller got
  u16 load_flags;
  u16 spare;
  MUS_POOL *next;                 // null = last block
};

MUS_POOL *mus_pool_create(void);
void *mus_pool_alloc(MUS_POOL *pool, u32 size, u32 alignment, u32 load_flag);
int mus_pool_free(MUS_POOL *pool, void *aligned);
void mus_pool_free_all(MUS_POOL *pool);
void mus_pool_rollback(MUS_POOL *pool);
void mus_pool_commit(MUS_POOL *pool);
int mus_pool_destroy(MUS_POOL *pool);
// Diagnostics for tests: allocations alive, and how many of them carry the flag.
u32 mus_pool_used_count(const MUS_POOL *pool);
u32 mus_pool_flagged_count(const MUS_POOL *pool);
u32 mus_pool_block_count(const MUS_POOL *pool);
// Tests: when nonzero, the allocation that brings it down to 0 fails (1 = the next one).
extern u32 mus_pool_fail_countdown;

// ---- Array sets ----------------------------------------------------------------------
// A set of parallel arrays sized by counts, laid out together in one zeroed
// pool block and resized as a whole. Each count has a twin: its value at the
// last layout, which a resize needs to find the old rows.
enum { MUS_ARRAY_END = 0, MUS_ARRAY_1D = 1, MUS_ARRAY_2D = 2, MUS_ARRAY_3D = 3 };

struct MUS_ARRAY_ENTRY {
  u8 kind;              // MUS_ARRAY_*; MUS_ARRAY_END closes the list
  u32 element_size;
  u32 *a;               // kind 2 and 3: inner count m (kind 3: a)
  u32 *a_laid;
  u32 *b;               // kind 3: innermost count b
  u32 *b_laid;
  void **array;         // the array pointer this entry lays out
};

struct MUS_ARRAY_SET {
  u32 *count;
  u32 *count_laid;
  const MUS_ARRAY_ENTRY *entries;
};

u32 mus_arrays_size(const MUS_ARRAY_SET *set);
void *mus_arrays_block(const MUS_ARRAY_SET *set);
int mus_arrays_alloc(const MUS_ARRAY_SET *set, MUS_POOL *pool, u32 load_flag);
void mus_arrays_free(const MUS_ARRAY_SET *set, MUS_POOL *pool);
int mus_arrays_resize(const MUS_ARRAY_SET *set, MUS_POOL *pool, u32 load_flag);
void mus_arrays_clear(const MUS_ARRAY_SET *set);

// The channel, voice and channel-effect sets (their element records are in
// mus_play.h). Allocated from the engine pool without the load flag.
extern const MUS_ARRAY_SET mus_channel_set;
extern const MUS_ARRAY_SET mus_voice_set;
extern const MUS_ARRAY_SET mus_channel_fx_set;
int mus_voice_arrays_ensure(void);
void mus_voice_arrays_free(void);
void mus_voice_arrays_clear(void);

// Counts the sets are laid out by, and their values at the last layout.
extern u32 mus_channel_count, mus_channel_count_laid;
extern u32 mus_voice_count, mus_voice_count_laid;
extern u32 mus_memory_group_count, mus_memory_group_count_laid;  // effect-memory groups
extern u32 mus_sends_per_channel, mus_sends_per_channel_laid;
extern u32 mus_voice_fx_slots, mus_voice_fx_slots_laid;          // effect slots per voice
extern u32 mus_channel_fx_slots, mus_channel_fx_slots_laid;      // channel effect slots

// ---- Host callbacks, generator, CRC --------------------------------------------------
typedef void (*MUS_HOST_ALLOC)(u32 size, void **raw, void **aligned);
typedef void (*MUS_HOST_FREE)(void *pointer);
typedef void (*MUS_HOST_RANDOM_SEED)(u32 *out);
typedef void (*MUS_HOST_UNUSED)(void);

struct MUS_HOST {
  MUS_HOST_ALLOC alloc;
  MUS_HOST_UNUSED second;
  MUS_HOST_FREE free;
  MUS_HOST_UNUSED fourth, fifth, sixth;
  MUS_HOST_RANDOM_SEED random_seed;
};

extern MUS_HOST mus_host;
extern MUS_POOL *mus_engine_pool;

void mus_host_alloc(u32 size, void **raw, void **aligned);
void mus_host_free(void *pointer);
// Three values of the classic run-time generator, from a state of its own:
// it runs on the timer thread, beside the game's generator.
void mus_host_random_seed(u32 *out);
void mus_host_random_state_set(u32 state);
// The random-waveform source of the effects: the installed seed callback, 0 without one.
u32 mus_host_random(void);

u32 mus_rand_next(void);

// ---- Song image ----------------------------------------------------------------------
struct MUS_SONG_INFO;
struct MUS_INSTRUMENT;
struct MUS_TRACK;
struct MUS_BUS;

struct MUS_SONG {
  u8 *name;                   // name block; its first 28 bytes hold the title
  MUS_SONG_INFO *info;
  u32 extra_count;            // 0 for every song built here
  u32 instrument_count;
  u32 track_count;
  u32 bus_count;
  void **extra;               // the pointer arrays follow the record in its block
  MUS_INSTRUMENT **instruments;
  MUS_TRACK **tracks;
  MUS_BUS **buses;
};

// Behaviour flag bits the engine tests by name.
#define MUS_F0_VIBRATO_NORMAL 0x01
#define MUS_F0_ZERO_VOLUME 0x10
#define MUS_F0_PERIOD_MASK 0x60
#define MUS_F0_LATE_EVENTS 0x80
#define MUS_F1_LAST_INSTRUMENT 0x02
#define MUS_F1_NO_FIRST_TICK_SLIDES 0x08
#define MUS_F2_STEREO 0x01
#define MUS_F2_INSTRUMENT_MASK 0x18

struct MUS_SONG_INFO {
  u8 master_volume;           // stereo bit cleared
  u8 mixer_global_volume;     // 128
  u8 global_volume;           // 0..128
  u32 ticks_per_row;          // speed x 6; wide, since speeds of 43 and more do not fit a byte
  u32 tempo_value;            // 600000000 / tempo
  u8 pan_scale;               // 128
  u8 restart_order;
  u8 flags[5];                // F0..F4
  u16 order_count;
  u8 last_channel;            // 31
  u32 freq_lower;             // 24.8 Hz; 0 = no limit
  u32 freq_upper;             // 24.8 Hz; 0xFFFFFFFF = no limit
  u8 *channel_volumes;        // 32 entries (16 in the empty song)
  u8 *channel_pans;
  u8 *channel_flags;          // bit 5: the channel starts muted
  u16 *orders;                // 65534 skip, 65535 end of song
  u8 *groups;                 // effect-memory group lists, null when none
};

#define MUS_INSTRUMENT_NONE 65535
#define MUS_SAMPLE_LOOP 0x04

// S3M sample pack byte of 8-bit data stored as 4-bit deltas.
#define MUS_S3M_PACK_DELTA4 4

struct MUS_INSTRUMENT {
  u16 id;                     // index; MUS_INSTRUMENT_NONE when the slot holds no sample
  i8 *data;                   // signed 8-bit, null when empty
  u16 flags;                  // bits 0-1 format (0 = 8-bit signed), bit 2 loop
  u8 default_volume;          // 0..128
  u32 length;                 // samples
  u32 loop_begin;
  u32 loop_end;
  u32 c4_speed;               // Hz
  u8 priority;                // 128
};

struct MUS_TRACK {
  u16 pattern;
  u8 channel;                 // 0..31
  u8 *stream;                 // null when the track has no events
  u32 length;                 // bytes
};

struct MUS_UNIT {
  u16 type;                   // 0 none, 1 output, 2 none
  u8 param_count;
  u8 flags;
  u16 value;
  u32 buffer_add;             // frames added to the unit's buffer
  u16 *params;
};

struct MUS_BUS {
  u16 id;
  u16 unit_count;
  u8 flags;
  MUS_UNIT *units;            // the units follow the record
};

// Event stream opcodes the loader writes.
enum {
  MUS_OP_NOTE = 0,
  MUS_OP_NOTE_OFF = 2,
  MUS_OP_VOLUME = 4,
  MUS_OP_INSTRUMENT = 6,
  MUS_OP_COMMAND_0 = 32,      // an S3M command 0 cell: read only
  MUS_OP_EFFECT_BASE = 32,    // opcode = 32 + letter (A = 33)
  MUS_OP_NOTE_DELAY = 59,
  MUS_OP_SAME_VOICES = 123,
  MUS_OP_ALL_VOICES = 124,
  MUS_OP_MAIN_VOICE = 125,
  MUS_OP_SKIP = 127
};

extern MUS_SONG *mus_song_slots[16];

MUS_SONG *mus_s3m_load(const char *name, u8 variant, MUS_POOL *pool);
MUS_SONG *mus_s3m_convert(const u8 *image, u32 size, u8 variant, MUS_POOL *pool);
void mus_song_set_slot(u32 slot, MUS_SONG *song);
void mus_song_free(u32 slot, MUS_POOL *pool);
int mus_song_create_empty(u32 slot);
void mus_song_free_slot(u32 slot);

// ---- Engine globals (control interface) ----------------------------------------------
extern u32 mus_unit_ms;
extern u32 mus_chunk_frames;

// Current song views, filled by song start and cleared by song stop.
extern MUS_SONG *mus_current_song;
extern u8 *mus_song_name;
extern MUS_SONG_INFO *mus_song_info;
extern u32 mus_extra_count, mus_instrument_count, mus_track_count, mus_bus_count;
extern MUS_INSTRUMENT **mus_instruments;
extern MUS_TRACK **mus_tracks;
extern MUS_BUS **mus_buses;

// Parameters of mus_set_params.
#define MUS_PLAY_PLAYING 0x01
#define MUS_PLAY_LOOP 0x02
#define MUS_PLAY_ENDED 0x04
extern u32 mus_mix_volume;
extern u16 mus_output_rate;
extern u8 mus_output_format;
extern u8 mus_play_state;
extern u16 mus_stereo_separation;
extern u16 mus_balance;

struct MUS_POSITION {
  u32 row;                    // 0..63
  u16 pattern;                // the order list's entry
  u32 order;
};
extern MUS_POSITION mus_position;

// Time base (16.16 fixed point).
extern u32 mus_frames_per_unit;
extern u32 mus_unit_frames_left;
extern u32 mus_subtick_step;
extern i32 mus_subtick_accumulator;
// Recomputes mus_frames_per_unit for the output rate (song reset calls it).
void mus_frames_per_unit_update(void);
// Sets the sub-tick step for a tempo value, keeping the accumulator's part of
// the unit in proportion (the T effect calls it with the new tempo value; song
// reset calls it after clearing the accumulator). A tempo value of 0 is taken as 125.
void mus_subtick_step_set(u32 tempo_value);

// Render destinations read by the output unit.
extern u8 *mus_render_dest;
extern u8 *mus_render_dest_right;

// Effect-memory lookup built at song start: per opcode below 64 the group it
// reads (255 = none) and the groups it writes (a length byte, then the groups).
extern u8 mus_fx_memory_group[64];
extern u8 *mus_fx_memory_stores[64];

// Visited-row bitmaps: per order entry an 8-byte bitmap or null (markers),
// then one scratch bitmap.
extern u8 **mus_visited_rows;
extern u8 *mus_visited_scratch;
extern u32 mus_visited_count;     // order entries covered

int mus_song_start(u32 slot);
void mus_song_stop(u32 slot);
int mus_render(u8 *dest, u32 bytes);
int mus_render_split(u8 *left, u8 *right, u32 bytes);
int mus_skip(u32 bytes);
void mus_render_frames(u8 *dest, u32 frames);
void mus_render_frames_split(u8 *left, u8 *right, u32 frames);
int mus_position_to_frames(u32 mode, u64 *frames);

// ---- Bus runtime ---------------------------------------------------------------------
struct MUS_UNIT_RUNTIME {
  u16 type;
  u8 param_count;
  u8 flags;                   // bit 0: the first unit of its bus, owns an output buffer
  u16 value;
  u32 buffer_add;
  u32 buffer;                 // output buffer number (flag bit 0) or bus mix buffer number
  const u16 *params;
};

extern u32 mus_bus_id_count;          // highest bus id + 1
extern u32 *mus_bus_first_unit;
extern u32 mus_unit_count;
extern MUS_UNIT_RUNTIME **mus_unit_records;
extern u16 *mus_unit_bus;
extern u16 *mus_unit_index;
extern u32 mus_out_buffer_count;
extern i32 **mus_out_buffers;         // 32-bit stereo sums
extern u32 *mus_out_buffer_bytes;
extern u8 *mus_out_buffer_flags;      // bit 0: sound was mixed in this chunk
extern u32 mus_bus_mix_count;
extern i32 **mus_bus_mix_buffers;
extern u8 *mus_bus_mix_flags;
extern i32 *mus_scratch_buffer;

int mus_runtime_alloc(void);
void mus_runtime_free(void);

// ---- Mixer ---------------------------------------------------------------------------
#define MUS_MIX_VOICES 256
#define MUS_GAIN_NEW 0xFFFFFFFFu      // a current left gain that marks a new voice

struct MUS_MIX_VOICE {
  u32 target_left, target_right;
  u32 gain_left, gain_right;          // current gains
  i32 ramp_left, ramp_right;          // per-frame steps, 0 = no ramp
  i32 current[2];                     // sample history (8-bit mono uses [0])
  i32 previous[2];
  i32 before_previous[2];
  i32 last_left, last_right;          // last sample x gain written (fade-out start)
  u32 gain_base;                      // of the current chunk
  u8 kind;                            // mixer kind used last; 255 after a reset
};
extern MUS_MIX_VOICE mus_mix_voices[MUS_MIX_VOICES];

extern u32 mus_mix_frames;
extern u8 mus_dest_has_sound;

void mus_mix_chunk(u32 frames);
void mus_mix_voice(u32 voice, i32 *dest, u32 frames);
void mus_voice_apply_modulation(u32 voice);
void mus_voice_advance(u32 voice, u32 frames);
void mus_advance_voices(u32 frames);
i32 mus_ramp_divisor(i32 delta);
void mus_mix_clear(i32 *dest);
void mus_bus_add(i32 *dest, u32 frames, u32 level, u32 has_sound);
// Song reset (mus_song_reset calls it): every voice's history, gains and
// ramps cleared, kinds 255.
void mus_mix_reset(void);
// A new output format: the previous and before-previous samples cleared.
void mus_mix_history_clear(void);

// ---- Output --------------------------------------------------------------------------
typedef void (*MUS_CONVERT_INTERLEAVED)(u32 frames, const i32 *src, u8 *dest);
typedef void (*MUS_CONVERT_SPLIT)(u32 frames, const i32 *src, u8 *left, u8 *right);
typedef void (*MUS_UNIT_HANDLER)(u32 frames, u32 unit, MUS_UNIT_RUNTIME *record);
extern const MUS_CONVERT_INTERLEAVED mus_convert_interleaved[32];
extern const MUS_CONVERT_SPLIT mus_convert_split[32];
extern const MUS_UNIT_HANDLER mus_bus_unit_handlers[3];
u32 mus_convert_index(u8 format);
void mus_bus_units_run(u32 frames);
void mus_unit_output(u32 frames, u32 unit, MUS_UNIT_RUNTIME *record);
void mus_fill_silence(u8 *dest, u32 bytes);
