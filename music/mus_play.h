// The music engine's runtime records: channel and voice state, effect slots,
// the decoded event and the sequencer's state, with the event reader, the
// effect handlers and the sequencer that work on them. The song image and the
// engine's globals are in mus_internal.h.
//
// The channel, voice and effect-slot arrays are laid out by the array sets of
// mus_pool.cpp; the array pointers themselves are defined in mus_event.cpp.
#pragma once

#include "ks_types.h"
#include "mus_internal.h"

#define MUS_MAX_CHANNELS 256

// ---- Channel state -------------------------------------------------------------------
#define MUS_CHANNEL_MUTED 0x01
#define MUS_CHANNEL_HAS_MAIN 0x02
#define MUS_CHANNEL_HAS_INSTRUMENT 0x04
#define MUS_CHANNEL_LOOP_PENDING 0x08

#define MUS_TREMOR_SOUNDING 0x20      // tremor byte: the channel is heard
#define MUS_WAVE_GLISSANDO 0x40       // waveforms byte
#define MUS_VIBRATO_FINE 0x40         // vibrato-kind byte: the last vibrato was fine

struct MUS_CHANNEL {
  u8 volume;                  // 0..128
  u8 flags;                   // MUS_CHANNEL_*
  u8 main_voice;
  u16 last_instrument;
  u8 pan;                     // 0..128, 64 centre
  u8 note;
  u8 note_volume;             // 0..128
  u8 tremor_volume;           // the copy tremor restores
  u32 base_frequency;         // 24.8 Hz
  u32 loop_row;               // mode-3 pattern loop
  u8 loop_counter;
  u8 vibrato_pos, tremolo_pos, panbrello_pos;
  u8 tremor;                  // bits 0-3 counter, bit 4 phase, bit 5 sounding
  u8 offset_retrigger;        // low nibble high offset (SAx), high nibble retrigger counter
  u8 waveforms;               // bits 0-1 vibrato, 2-3 tremolo, 4-5 panbrello, bit 6 glissando
  u8 vibrato_kind;            // bit 6 fine; high nibble the random panbrello hold
  u32 porta_target;           // 24.8 Hz; 0 = none
  i8 tremolo_output;          // added to the volume by the mixer
  i8 panbrello_output;        // added to the pan by the mixer
};

// ---- Voice state ---------------------------------------------------------------------
#define MUS_VOICE_FORMAT 0x0003
#define MUS_VOICE_LOOP 0x0010
#define MUS_VOICE_FREE 0x0040
#define MUS_VOICE_RELEASED 0x0080
#define MUS_VOICE_RAW 0x0200

struct MUS_VOICE {
  u8 channel;
  const i8 *sample;           // the sample data; position and end are offsets into it
  u32 position;
  u16 fraction;               // 1/65536 of a sample
  u32 loop_length;
  u32 end;                    // loop end or sample end
  u16 flags;                  // MUS_VOICE_*
  u16 instrument_id;
  const MUS_INSTRUMENT *instrument;
  u8 note;
  u32 frequency;              // 24.8 Hz
  u32 step;                   // 16.16 samples per output frame
  u8 volume;                  // 0..128
  u8 mixed_volume;            // global volume x volume >> 7
  u8 priority;
  u8 pan;                     // 0..128
};

// Effect slots. A voice slot's output is what the mixer applies by the
// opcode's kind (period offset, frequency factor 16.16, volume offset).
struct MUS_VOICE_FX {
  u8 opcode;                  // 0 = free
  u32 param;
  u32 state;
  u32 output;
  u32 duration;               // rows
  u16 subticks;
};

struct MUS_CHANNEL_FX {
  u8 opcode;                  // 0 = free
  u32 param;                  // bits 0-7 slide byte, 8-15 voice-selection mode, 16-31 channel
  u32 state;
  u32 state2;
  u32 duration;
  u16 subticks;
};

// Array pointers laid out by the channel, voice and channel-effect sets.
extern MUS_CHANNEL *mus_channels;         // mus_channel_count
extern u32 *mus_channel_memory;           // mus_channel_count x mus_memory_group_count
extern u8 *mus_channel_sends;             // mus_channel_count x mus_sends_per_channel x (bus, level)
extern MUS_VOICE *mus_voices;             // mus_voice_count
extern MUS_VOICE_FX *mus_voice_fx;        // mus_voice_count x mus_voice_fx_slots
extern MUS_CHANNEL_FX *mus_channel_fx;    // mus_channel_fx_slots

// ---- The current event ---------------------------------------------------------------
struct MUS_EVENT {
  u8 note;
  u32 argument;               // duration byte
  u8 extra_count;             // 0, 1, 2 or 4
  u32 param;                  // extra bytes, byte 0 lowest
  u16 subticks;               // sub-tick counter for new slots
};

#define MUS_SELECT_ALL 0x01
#define MUS_SELECT_MAIN 0x02

extern MUS_EVENT mus_event;
extern u8 mus_voice_select_mode;
extern u8 mus_event_value;                // set by opcodes 16-31, read by nothing
extern u8 mus_current_opcode;
extern const u32 mus_note_ratio[128];

typedef void (*MUS_ROW_HANDLER)(u32 channel);
typedef void (*MUS_TICK_HANDLER)(u32 voice, u32 slot);
typedef void (*MUS_VOICE_OP)(u32 voice);

u32 mus_param_mask(u32 extra_count);
void mus_event_read(u32 channel);
void mus_fx_param_memory(u32 channel, u32 opcode);
const MUS_INSTRUMENT *mus_instrument_find(u16 id);
u32 mus_for_channel_voices(u32 channel, MUS_VOICE_OP op);
u32 mus_count_channel_voices(u32 channel);
u32 mus_voice_alloc(void);
void mus_voice_stop(u32 voice);
void mus_voice_release(u32 voice);
void mus_voice_mark_released(u32 voice);
int mus_voice_fx_add(u32 voice, u32 opcode);
int mus_channel_voices_fx_add(u32 channel, u32 opcode);
int mus_channel_fx_add(u32 opcode);
i32 mus_period_clamp(i32 period);
void mus_voice_set_frequency(u32 voice, u32 frequency);
void mus_note_on(u32 channel, u32 keep_history);
void mus_instrument_change(u32 channel);
void mus_voice_swap_sample(u32 voice);
void mus_voice_swap_sample_at_start(u32 voice);
void mus_voice_reset_volume(u32 voice);

void mus_op_note_on(u32 channel);
void mus_op_note_off(u32 channel);
void mus_op_set_volume(u32 channel);
void mus_op_instrument(u32 channel);
void mus_op_read_only(u32 channel);
void mus_op_read(u32 channel);             // opcodes 1, 3 and 5: read only
void mus_op_tick_none(u32 voice, u32 slot);
void mus_fx_end_voice(u32 voice, u32 slot);
void mus_fx_end_channel(u32 voice, u32 slot);

// ---- Effects -------------------------------------------------------------------------
// 128 entries each, indexed by opcode & 127.
extern const MUS_ROW_HANDLER *const mus_row_handlers;
extern const MUS_ROW_HANDLER *const mus_seek_handlers;
extern const MUS_TICK_HANDLER *const mus_tick_handlers;
extern const MUS_TICK_HANDLER *const mus_fx_end_handlers;
// Sub-ticks elapsed since the row really began (its first play or a replay).
u32 mus_fx_elapsed(void);
// Waveform value for a waveform number at a position, in the current mode.
i32 mus_waveform(u32 wave, u32 position);

// ---- Sequencer -----------------------------------------------------------------------
extern MUS_TRACK *mus_channel_track[MUS_MAX_CHANNELS];
extern u8 *mus_channel_stream_pos[MUS_MAX_CHANNELS];
extern u32 mus_channel_rows_to_event[MUS_MAX_CHANNELS];
extern u32 mus_channel_event_delay[MUS_MAX_CHANNELS];

extern u32 mus_ticks_per_row;             // sub-ticks per row
extern u32 mus_tick_counter;              // sub-ticks left in the row
extern u32 mus_row_elapsed;               // sub-ticks since the real start of the row
extern u8 mus_row_begins;                 // the next sub-tick is the real start of a row
extern u32 mus_tempo_value;
extern u32 mus_break_row, mus_jump_order; // target + 1, 0 = none
extern u32 mus_loop_row;                  // 0xFFFFFFFF = unset
extern u8 mus_loop_count, mus_loop_jump, mus_loop_seen;
extern u32 mus_row_repeats, mus_row_repeats_new;
extern u32 mus_due_scan_limit, mus_delay_scan_limit;
extern u8 mus_global_volume, mus_global_volume_next;
extern u8 mus_master_volume, mus_mixer_global_volume, mus_pan_scale;
extern u8 mus_compat_mode;
extern u8 mus_event_stop;

void mus_tick(void);
void mus_tick_seek(void);
void mus_song_reset(void);
void mus_set_position(void);
int mus_event_dispatch(u32 opcode, u32 channel);
int mus_event_dispatch_seek(u32 opcode, u32 channel);
void mus_track_step(u32 channel);
void mus_track_step_seek(u32 channel);
void mus_event_skip(u32 channel);
void mus_song_end(void);
void mus_next_order(void);
void mus_row_step(void);
int mus_apply_jump(void);
int mus_pattern_loop_jump(void);
int mus_pattern_loop_jump_global(void);
int mus_row_visited(void);
void mus_visited_rows_save(void);
void mus_visited_rows_restore(u32 first_row, u32 last_row);
void mus_visited_rows_clear(void);
void mus_check_song_loop(void);
void mus_tick_prepare(void);
void mus_channel_fx_tick(void);
void mus_voice_fx_tick(void);
void mus_channel_fx_expire(void);
void mus_voice_fx_expire(void);
void mus_volume_64_to_63(u32 channel);
void mus_tremor_reset_all(void);
