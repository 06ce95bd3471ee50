// Event reader, effect memory, voice selection and allocation, effect slots,
// period limits, note-on and instrument change, and the row handlers of the
// events that are not effects.
#include <cstring>

#include "mus_internal.h"
#include "mus_play.h"

// Decodes row events from a channel's stream and turns them into voice and channel state.
// mus_event_read fills the shared mus_event, and the note, instrument, volume and effect-slot code
// then works from it, so the read has to come first. Which voices an event touches depends on its
// channel, on mus_voice_select_mode and sometimes on the event's note. A voice index also
// addresses its mixer state in mus_mix_voices and its row of effect slots. Volumes are capped at
// 128, which is unity gain.
MUS_CHANNEL *mus_channels = nullptr;
u32 *mus_channel_memory = nullptr;
u8 *mus_channel_sends = nullptr;
MUS_VOICE *mus_voices = nullptr;
MUS_VOICE_FX *mus_voice_fx = nullptr;
MUS_CHANNEL_FX *mus_channel_fx = nullptr;

MUS_EVENT mus_event;
// MUS_SELECT_ALL wins over MUS_SELECT_MAIN; with neither bit set, voices are matched by the note
// in mus_event.
u8 mus_voice_select_mode = 0;
u8 mus_event_value = 255;
// Has to hold the opcode of the event being handled before mus_op_read_only runs, as it picks the
// memory groups there.
u8 mus_current_opcode = 0;

// 2048 x 2^(n/12): note 60 is 65536, so an instrument's C4 speed plays at note 60.
const u32 mus_note_ratio[128] = {
    2048, 2170, 2299, 2435, 2580, 2734, 2896, 3069,
    3251, 3444, 3649, 3866, 4096, 4340, 4598, 4871,
    5161, 5468, 5793, 6137, 6502, 6889, 7298, 7732,
    8192, 8679, 9195, 9742, 10321, 10935, 11585, 12274,
    13004, 13777, 14596, 15464, 16384, 17358, 18390, 19484,
    20643, 21870, 23170, 24548, 26008, 27555, 29193, 30929,
    32768, 34717, 36781, 38968, 41285, 43740, 46341, 49097,
    52016, 55109, 58386, 61858, 65536, 69433, 73562, 77936,
    82570, 87480, 92682, 98193, 104032, 110218, 116772, 123716,
    131072, 138866, 147123, 155872, 165140, 174960, 185364, 196386,
    208064, 220436, 233544, 247431, 262144, 277732, 294247, 311744,
    330281, 349920, 370728, 392772, 416128, 440872, 467088, 494862,
    524288, 555464, 588494, 623487, 660562, 699841, 741455, 785545,
    832256, 881744, 934175, 989724, 1048576, 1110928, 1176987, 1246974,
    1321123, 1399681, 1482910, 1571089, 1664511, 1763488, 1868350, 1979448,
    2097152, 2221856, 2353974, 2493948, 2642246, 2799362, 2965820, 3142178,
};

// Covers the low bytes an event supplied. The reader yields counts of 0, 1, 2 or 4, so the default
// case stands for four bytes.
u32 mus_param_mask(u32 extra_count) {
  switch (extra_count) {
  case 0: return 0;
  case 1: return 0xFF;
  case 2: return 0xFFFF;
  default: return 0xFFFFFFFFu;
  }
}

static const u8 *mus_stream_end(u32 channel) {
  const MUS_TRACK *t = mus_channel_track[channel];
  return t && t->stream ? t->stream + t->length : nullptr;
}

// An event is three bytes plus 0, 1, 2 or 4 parameter bytes. The top bits of the first two bytes
// form the length code: 80 BC 10 (hex) gives code 3, so four extra bytes, note 60 and argument 16.
void mus_event_read(u32 channel) {
  u8 *p = mus_channel_stream_pos[channel];
  const u8 *end = mus_stream_end(channel);
  mus_event.note = 0;
  mus_event.argument = 0;
  mus_event.extra_count = 0;
  mus_event.param = 0;
  mus_event.subticks = 0;
  // With no stream, or at its end, the caller gets an all-zero event and the position stays where
  // it is.
  if (!p || !end || p >= end) return;
  // Bytes past the stream's end read as 0 and the position stops at the end.
  u8 bytes[3] = {0, 0, 0};
  for (u32 i = 0; i < 3; i++) bytes[i] = p < end ? *p++ : 0;
  u32 code = ((bytes[1] >> 7) << 1) | (bytes[0] >> 7);
  static const u8 extra_for_code[4] = {0, 1, 2, 4};
  mus_event.note = bytes[1] & 127;
  mus_event.argument = bytes[2];
  mus_event.extra_count = extra_for_code[code];
  for (u32 i = 0; i < mus_event.extra_count; i++) {
    // Parameter bytes are little-endian: 34 then 12 (hex) gives 0x1234.
    u32 b = p < end ? *p++ : 0;
    mus_event.param |= b << (8 * i);
  }
  mus_channel_stream_pos[channel] = p;
}

// Memory is one flat array with a row of groups per channel. The row width is the laid-out group
// count, so indexing has to use that same number.
static u32 *mus_memory_of(u32 channel) {
  if (!mus_channel_memory || channel >= mus_channel_count || mus_memory_group_count_laid == 0) return nullptr;
  return mus_channel_memory + (u64)channel * mus_memory_group_count_laid;
}

// Completes a shortened parameter from channel memory. The number of bytes present decides, not
// their value: with 0x11223344 remembered and the single byte 0x55 given, the parameter becomes
// 0x11223355. A given zero therefore counts as a real value and is stored.
void mus_fx_param_memory(u32 channel, u32 opcode) {
  // Only opcodes below 64 have memory groups; the lookup tables hold 64 entries.
  if (opcode >= 64) return;
  u32 *mem = mus_memory_of(channel);
  u32 m = mus_param_mask(mus_event.extra_count);
  u32 g = mus_fx_memory_group[opcode];
  // Without memory or a valid group, the omitted bytes read as zero.
  u32 remembered = (mem && g < mus_memory_group_count_laid) ? mem[g] : 0;
  u32 given = mus_event.param & m;
  mus_event.param = given | (remembered & ~m);
  const u8 *stores = mus_fx_memory_stores[opcode];
  if (!mem || !stores) return;
  // The first entry of the list is its length, and the group numbers follow. Only the given bytes
  // are written, so each group keeps its own upper bytes instead of taking those merged from the
  // group read above.
  for (u32 i = 0; i < stores[0]; i++) {
    u32 sg = stores[1 + i];
    if (sg < mus_memory_group_count_laid) mem[sg] = (mem[sg] & ~m) | given;
  }
}

// Scans in table order, skipping null entries, so the first of two equal ids wins. Callers must
// handle null for an unknown id.
const MUS_INSTRUMENT *mus_instrument_find(u16 id) {
  if (id == MUS_INSTRUMENT_NONE || !mus_instruments) return nullptr;
  for (u32 i = 0; i < mus_instrument_count; i++)
    if (mus_instruments[i] && mus_instruments[i]->id == id) return mus_instruments[i];
  return nullptr;
}

// ---- Voice selection -----------------------------------------------------------------

static bool mus_voice_selected(u32 channel, u32 voice) {
  const MUS_VOICE &v = mus_voices[voice];
  // Released voices still match; only free and raw ones are left out.
  if (v.flags & (MUS_VOICE_FREE | MUS_VOICE_RAW)) return false;
  if (v.channel != channel) return false;
  if (mus_voice_select_mode & MUS_SELECT_ALL) return true;
  if (mus_voice_select_mode & MUS_SELECT_MAIN) {
    const MUS_CHANNEL &c = mus_channels[channel];
    // main_voice keeps its old index after the flag is cleared, so it means nothing without the
    // flag.
    return (c.flags & MUS_CHANNEL_HAS_MAIN) && c.main_voice == voice;
  }
  return v.note == mus_event.note;
}

// Calls op for each selected voice and returns how many matched; a null op only counts. Selection
// is tested just before each call, so an op that changes a voice's channel, note or flags can
// affect what later voices match.
u32 mus_for_channel_voices(u32 channel, MUS_VOICE_OP op) {
  if (!mus_voices || !mus_channels || channel >= mus_channel_count) return 0;
  u32 n = 0;
  for (u32 v = 0; v < mus_voice_count; v++) {
    if (!mus_voice_selected(channel, v)) continue;
    n++;
    if (op) op(v);
  }
  return n;
}

u32 mus_count_channel_voices(u32 channel) { return mus_for_channel_voices(channel, nullptr); }

// ---- Voices --------------------------------------------------------------------------

static MUS_VOICE_FX *mus_voice_slot_row(u32 voice) {
  return mus_voice_fx ? mus_voice_fx + (u64)voice * mus_voice_fx_slots_laid : nullptr;
}

// Silences a voice at once and makes it free, unlike mus_voice_release, which only sets a flag.
// Mixer history and ramps are cleared so nothing of the old sound carries over to the next user of
// the voice.
void mus_voice_stop(u32 voice) {
  if (!mus_voices || voice >= mus_voice_count) return;
  MUS_VOICE &v = mus_voices[voice];
  MUS_MIX_VOICE &m = mus_mix_voices[voice];
  m.previous[0] = m.previous[1] = 0;
  m.before_previous[0] = m.before_previous[1] = 0;
  m.gain_left = m.gain_right = 0;
  m.target_left = m.target_right = 0;
  m.ramp_left = m.ramp_right = 0;
  v.flags |= MUS_VOICE_FREE | MUS_VOICE_RELEASED;
  // A raw voice is not treated as owned by a channel, so there is no main voice or effect row to
  // undo.
  if (v.flags & MUS_VOICE_RAW) return;
  if (mus_channels && v.channel < mus_channel_count) {
    MUS_CHANNEL &c = mus_channels[v.channel];
    // The channel must let go of the voice here, or it would go on steering one that may soon play
    // for another channel.
    if ((c.flags & MUS_CHANNEL_HAS_MAIN) && c.main_voice == voice) c.flags &= (u8)~MUS_CHANNEL_HAS_MAIN;
  }
  MUS_VOICE_FX *slots = mus_voice_slot_row(voice);
  // mus_voice_alloc hands out free voices without further cleanup, so old effects have to be
  // removed here.
  for (u32 s = 0; slots && s < mus_voice_fx_slots_laid; s++) slots[s].opcode = 0;
}

void mus_voice_release(u32 voice) {
  if (!mus_voices || voice >= mus_voice_count) return;
  MUS_VOICE &v = mus_voices[voice];
  if (v.flags & (MUS_VOICE_RELEASED | MUS_VOICE_RAW)) return;
  v.flags |= MUS_VOICE_RELEASED;
}

// Unlike mus_voice_release, this also marks raw voices.
void mus_voice_mark_released(u32 voice) {
  if (mus_voices && voice < mus_voice_count) mus_voices[voice].flags |= MUS_VOICE_RELEASED;
}

// Prefers a free voice, then a released one, then steals the one that matters least. Returns
// mus_voice_count when there are no voices, so callers must compare the result before indexing.
u32 mus_voice_alloc(void) {
  if (!mus_voices || mus_voice_count == 0) return mus_voice_count;
  for (u32 v = 0; v < mus_voice_count; v++)
    if (mus_voices[v].flags & MUS_VOICE_FREE) return v;
  for (u32 v = 0; v < mus_voice_count; v++)
    if (mus_voices[v].flags & MUS_VOICE_RELEASED) {
      mus_voice_stop(v);
      return v;
    }
  u32 best = 0;
  u64 best_value = ~(u64)0;
  for (u32 v = 0; v < mus_voice_count; v++) {
    const MUS_VOICE &vs = mus_voices[v];
    u32 cv = (mus_channels && vs.channel < mus_channel_count && !(vs.flags & MUS_VOICE_RAW))
                 ? mus_channels[vs.channel].volume
                 : 128;
    // Lowest product loses. Channel volume 128, mixed volume 64 and priority 10 give 81920, while
    // 64, 64 and 15 give 61440, so the second is stolen. On a tie the lower index goes.
    u64 value = (u64)cv * vs.mixed_volume * vs.priority;
    if (value < best_value) {
      best_value = value;
      best = v;
    }
  }
  mus_voice_stop(best);
  return best;
}

// ---- Effect slots --------------------------------------------------------------------
// The slot tables are sized at song start for the most one row can ask, and
// rendering never allocates: a full table drops the effect.

int mus_voice_fx_add(u32 voice, u32 opcode) {
  MUS_VOICE_FX *slots = mus_voice_slot_row(voice);
  if (!slots || voice >= mus_voice_count) return 1;
  for (u32 s = 0; s < mus_voice_fx_slots_laid; s++) {
    MUS_VOICE_FX &slot = slots[s];
    if (slot.opcode) continue;
    slot.opcode = (u8)opcode;
    // The event values are copied because the next read overwrites mus_event while the slot lives
    // on.
    slot.param = mus_event.param;
    slot.state = 0;
    // Frequency factors start neutral, so a slot never silences its voice
    // before its first tick.
    slot.output = (opcode == 39 || opcode == 42) ? 65536 : 0;
    slot.duration = mus_event.argument;
    slot.subticks = mus_event.subticks;
    return 0;
  }
  return 1;
}

// Stops at the first voice that has no room and returns 1; voices before it keep the effect.
// Selecting no voice counts as success.
int mus_channel_voices_fx_add(u32 channel, u32 opcode) {
  if (!mus_voices || !mus_channels || channel >= mus_channel_count) return 0;
  for (u32 v = 0; v < mus_voice_count; v++) {
    if (!mus_voice_selected(channel, v)) continue;
    if (mus_voice_fx_add(v, opcode)) return 1;
  }
  return 0;
}

// Takes the first empty slot of one table searched from the start, whatever the channel. Returns 1
// when the table is missing or full.
int mus_channel_fx_add(u32 opcode) {
  if (!mus_channel_fx) return 1;
  for (u32 s = 0; s < mus_channel_fx_slots_laid; s++) {
    MUS_CHANNEL_FX &slot = mus_channel_fx[s];
    if (slot.opcode) continue;
    slot.opcode = (u8)opcode;
    slot.param = mus_event.param;
    slot.state = 0;
    slot.state2 = 0;
    slot.duration = mus_event.argument;
    slot.subticks = mus_event.subticks;
    return 0;
  }
  return 1;
}

// ---- Periods and frequencies ---------------------------------------------------------

i32 mus_period_clamp(i32 period) {
  u32 mode = mus_song_info ? (mus_song_info->flags[0] & MUS_F0_PERIOD_MASK) : 0;
  if (mode == 0) return period & 0xFFFF;
  if (mode == 32) return period < 0 ? 0 : period;
  if (period < 1) return 1;
  if (period > 65535) return 65535;
  return period;
}

// Frequencies carry 8 fraction bits and the shift adds 8 more, so 65536 means one sample per
// output frame: 44100 x 256 at a rate of 44100 gives exactly that. The 64-bit product is needed
// because the shift overflows 32 bits from 65536 Hz up.
static u32 mus_step_of(u32 frequency) {
  u32 rate = mus_output_rate ? mus_output_rate : 44100;
  return (u32)(((u64)frequency << 8) / rate);
}

// Does no check of the voice index. It also rewrites the owning channel's base frequency, so when
// called for several voices of a channel the last call decides it.
void mus_voice_set_frequency(u32 voice, u32 frequency) {
  MUS_VOICE &v = mus_voices[voice];
  v.frequency = frequency;
  v.step = mus_step_of(frequency);
  if (mus_channels && v.channel < mus_channel_count) mus_channels[v.channel].base_frequency = frequency;
}

static u8 mus_mixed(u32 volume) { return (u8)((u32)mus_global_volume * volume >> 7); }

// ---- Notes ---------------------------------------------------------------------------

static bool mus_channel_remembers(const MUS_CHANNEL &c) { return c.flags & MUS_CHANNEL_HAS_INSTRUMENT; }

// Starts mus_event's note on a new voice and releases the selected old ones. Parameter bytes, from
// the lowest, are instrument, volume, pan and the instrument's high byte: 0x01406405 means
// instrument 261, volume 100, pan 64.
void mus_note_on(u32 channel, u32 keep_history) {
  if (!mus_channels || channel >= mus_channel_count || !mus_voices || !mus_song_info) return;
  MUS_CHANNEL &c = mus_channels[channel];
  const MUS_EVENT &e = mus_event;
  c.note = e.note;
  const MUS_INSTRUMENT *inst = nullptr;
  bool from_event = false;
  if (e.extra_count > 0) {
    u16 id = (u16)(e.param & 0xFF);
    if (e.extra_count == 4) id = (u16)(id | (((e.param >> 24) & 0xFF) << 8));
    inst = mus_instrument_find(id);
    from_event = inst != nullptr;
    if (!inst) {
      const MUS_INSTRUMENT *last =
          (mus_song_info->flags[1] & MUS_F1_LAST_INSTRUMENT) && mus_channel_remembers(c)
              ? mus_instrument_find(c.last_instrument)
              : nullptr;
      if (last) {
        inst = last;
      } else {
        // The unknown id is remembered, so a later note without an instrument looks it up too and
        // stays silent until the id exists.
        c.last_instrument = id;
        c.flags |= MUS_CHANNEL_HAS_INSTRUMENT;
      }
    }
  } else {
    // These returns come before the release below, so voices already playing go on. An unknown id
    // given in the event does release them.
    if (!mus_channel_remembers(c)) return;
    inst = mus_instrument_find(c.last_instrument);
    if (!inst) return;
  }

  u32 volume;
  // An explicit volume wins. The instrument's default applies only if the event itself named a
  // known instrument; a fallback instrument keeps the channel's last note volume.
  if (e.extra_count >= 2)
    volume = (e.param >> 8) & 0xFF;
  else if (e.extra_count == 1 && from_event)
    volume = inst->default_volume;
  else
    volume = c.note_volume;
  if (volume > 128) volume = 128;
  c.note_volume = (u8)volume;
  c.tremor_volume = (u8)volume;
  u32 pan = e.extra_count >= 3 ? (e.param >> 16) & 0xFF : 255;
  // Values above 128, such as the 255 used for an absent pan, keep the channel's pan.
  if (pan > 128) pan = c.pan;

  if (mus_compat_mode == 3) {
    c.offset_retrigger &= 0x0F;
  } else {
    c.vibrato_pos = 0;
    c.tremolo_pos = 0;
  }
  c.tremolo_output = 0;
  c.panbrello_output = 0;

  // Has to precede allocation: a voice released here can be reused when none is free, and
  // releasing later could hit the new voice itself.
  mus_for_channel_voices(channel, mus_voice_release);
  if (!inst) return;

  c.last_instrument = inst->id;
  c.flags |= MUS_CHANNEL_HAS_INSTRUMENT;
  u32 voice = mus_voice_alloc();
  if (voice >= mus_voice_count) return;
  // Set after allocation, since stealing this channel's own main voice clears the flag.
  c.main_voice = (u8)voice;
  c.flags |= MUS_CHANNEL_HAS_MAIN;
  MUS_VOICE &v = mus_voices[voice];
  v.channel = (u8)channel;

  MUS_MIX_VOICE &m = mus_mix_voices[voice];
  m.kind = 255;
  m.current[0] = m.current[1] = 0;
  m.last_left = m.last_right = 0;
  if (keep_history == 0) {
    m.gain_left = MUS_GAIN_NEW;
  } else {
    m.gain_left = m.gain_right = 0;
    m.ramp_left = m.ramp_right = 0;
  }

  v.sample = inst->data;
  v.position = 0;
  v.fraction = 0;
  // A loop counts only if it is non-empty and ends inside the sample; otherwise the sample plays
  // once to its length.
  bool loop = (inst->flags & MUS_SAMPLE_LOOP) && inst->loop_end > inst->loop_begin &&
              inst->loop_end <= inst->length;
  if (loop) {
    v.loop_length = inst->loop_end - inst->loop_begin;
    v.end = inst->loop_end;
  } else {
    v.loop_length = 0;
    v.end = inst->data ? inst->length : 0;
  }
  // Assigning the whole word clears the free and released bits, which makes the voice live and
  // selectable.
  v.flags = (u16)((inst->flags & MUS_VOICE_FORMAT) | (loop ? MUS_VOICE_LOOP : 0));
  v.instrument_id = inst->id;
  v.instrument = inst;
  v.note = e.note;
  // Note 60 has ratio 65536, so the shift by 8 leaves the C4 speed times 256; note 72 doubles
  // that.
  u32 f = (u32)(((u64)mus_note_ratio[e.note & 127] * inst->c4_speed) >> 8);
  v.frequency = f;
  v.step = mus_step_of(f);
  c.base_frequency = f;
  c.porta_target = f;
  v.volume = (u8)volume;
  v.mixed_volume = mus_mixed(volume);
  v.priority = inst->priority;
  v.pan = (u8)pan;
}

// Here the second byte is the high half of the id, whereas in a note-on it is the volume.
static const MUS_INSTRUMENT *mus_event_instrument(void) {
  return mus_instrument_find((u16)(mus_event.param & mus_param_mask(mus_event.extra_count) & 0xFFFF));
}

// Changes the sample under a sounding voice while keeping its position and frequency. Free and
// released voices are left alone.
static void mus_voice_swap_to(u32 voice, const MUS_INSTRUMENT *inst) {
  MUS_VOICE &v = mus_voices[voice];
  if (v.flags & (MUS_VOICE_FREE | MUS_VOICE_RELEASED)) return;
  if (!inst) return;
  u32 offset = v.position;
  v.instrument = inst;
  v.instrument_id = inst->id;
  // A position beyond the new data cannot continue there, so the voice is released and keeps its
  // old sample pointer and end.
  if (!inst->data || offset >= inst->length) {
    mus_voice_release(voice);
    return;
  }
  v.end = inst->length;
  bool loop = (inst->flags & MUS_SAMPLE_LOOP) && inst->loop_end > inst->loop_begin &&
              inst->loop_end <= inst->length;
  if (loop) {
    if (offset >= inst->loop_end) {
      mus_voice_release(voice);
      return;
    }
    v.loop_length = inst->loop_end - inst->loop_begin;
    v.end = inst->loop_end;
  } else {
    v.loop_length = 0;
  }
  // Format bits have to change together with the sample pointer, as they describe that data; the
  // remaining flags survive.
  v.flags = (u16)((v.flags & ~(MUS_VOICE_FORMAT | MUS_VOICE_LOOP)) | (inst->flags & MUS_VOICE_FORMAT) |
                  (loop ? MUS_VOICE_LOOP : 0));
  v.sample = inst->data;
  v.position = offset;
}

void mus_voice_swap_sample(u32 voice) { mus_voice_swap_to(voice, mus_event_instrument()); }

// Swaps only while the voice has not advanced at all; one already under way keeps its sample.
void mus_voice_swap_sample_at_start(u32 voice) {
  const MUS_VOICE &v = mus_voices[voice];
  if (v.position == 0 && v.fraction == 0) mus_voice_swap_sample(voice);
}

// Reads the channel's last_instrument, so callers must update that before applying this to voices.
void mus_voice_reset_volume(u32 voice) {
  MUS_VOICE &v = mus_voices[voice];
  if (!mus_channels || v.channel >= mus_channel_count) return;
  MUS_CHANNEL &c = mus_channels[v.channel];
  const MUS_INSTRUMENT *inst = mus_instrument_find(c.last_instrument);
  if (!inst) return;
  u32 vol = inst->default_volume > 128 ? 128 : inst->default_volume;
  v.volume = (u8)vol;
  v.mixed_volume = mus_mixed(vol);
  c.note_volume = (u8)vol;
  c.tremor_volume = (u8)vol;
}

// MUS_VOICE_OP passes only a voice index, so the instrument travels through this static, set just
// before the loop.
static const MUS_INSTRUMENT *mus_swap_fallback;
static void mus_voice_swap_fallback(u32 voice) { mus_voice_swap_to(voice, mus_swap_fallback); }
static void mus_voice_swap_fallback_at_start(u32 voice) {
  const MUS_VOICE &v = mus_voices[voice];
  if (v.position == 0 && v.fraction == 0) mus_voice_swap_to(voice, mus_swap_fallback);
}

// Mode 16 restarts the note when the id differs, mode 8 swaps samples at once, and other modes
// swap only voices still at their first sample.
void mus_instrument_change(u32 channel) {
  if (!mus_channels || channel >= mus_channel_count || !mus_song_info) return;
  MUS_CHANNEL &c = mus_channels[channel];
  u16 id = (u16)(mus_event.param & mus_param_mask(mus_event.extra_count) & 0xFFFF);
  const MUS_INSTRUMENT *inst = mus_instrument_find(id);
  u32 how = mus_song_info->flags[2] & MUS_F2_INSTRUMENT_MASK;
  if (how == 16) {
    // Naming the same instrument again does not restart the note; it only restores the default
    // volume, if the instrument exists.
    if (mus_channel_remembers(c) && c.last_instrument == id) {
      if (inst) mus_for_channel_voices(channel, mus_voice_reset_volume);
      return;
    }
    if (!inst) {
      c.last_instrument = id;
      c.flags |= MUS_CHANNEL_HAS_INSTRUMENT;
      mus_for_channel_voices(channel, mus_voice_release);
      return;
    }
    // The note starts again with the new sample and keeps the pitch it had.
    u32 kept = c.base_frequency, target = c.porta_target;
    // mus_note_on takes its input from mus_event, so a four-byte event is built and the real one
    // put back afterwards. Id 261 with volume 64 becomes 0x01FF4005, where the pan of 255 keeps
    // the channel's own.
    MUS_EVENT saved = mus_event;
    mus_event.note = c.note;
    mus_event.extra_count = 4;
    mus_event.param = (u32)(inst->id & 0xFF) | ((u32)inst->default_volume << 8) | (255u << 16) |
                      ((u32)(inst->id >> 8) << 24);
    mus_note_on(channel, 0);
    mus_event = saved;
    // mus_note_on set both to the plain pitch of the note, which would lose any slide so far.
    c.base_frequency = kept;
    c.porta_target = target;
    u8 mode = mus_voice_select_mode;
    mus_voice_select_mode = MUS_SELECT_MAIN;
    // With a kept frequency of 0, the voice stays at the one mus_note_on gave it.
    if ((c.flags & MUS_CHANNEL_HAS_MAIN) && kept) {
      MUS_VOICE &v = mus_voices[c.main_voice];
      v.frequency = kept;
      v.step = mus_step_of(kept);
    }
    mus_voice_select_mode = mode;
    return;
  }
  bool at_start = how != 8;
  if (inst) {
    c.last_instrument = id;
    c.flags |= MUS_CHANNEL_HAS_INSTRUMENT;
    mus_for_channel_voices(channel, at_start ? mus_voice_swap_sample_at_start : mus_voice_swap_sample);
    mus_for_channel_voices(channel, mus_voice_reset_volume);
    return;
  }
  const MUS_INSTRUMENT *last = (mus_song_info->flags[1] & MUS_F1_LAST_INSTRUMENT) && mus_channel_remembers(c)
                                   ? mus_instrument_find(c.last_instrument)
                                   : nullptr;
  if (last) {
    // The fallback leaves last_instrument and the volumes unchanged.
    mus_swap_fallback = last;
    mus_for_channel_voices(channel, at_start ? mus_voice_swap_fallback_at_start : mus_voice_swap_fallback);
    return;
  }
  c.last_instrument = id;
  c.flags |= MUS_CHANNEL_HAS_INSTRUMENT;
  mus_for_channel_voices(channel, mus_voice_release);
}

// ---- Row handlers --------------------------------------------------------------------

void mus_op_note_on(u32 channel) {
  mus_event_read(channel);
  mus_note_on(channel, 0);
}

// The event's note matters here: without a select-mode bit, only voices playing that note are
// released.
void mus_op_note_off(u32 channel) {
  mus_event_read(channel);
  mus_for_channel_voices(channel, mus_voice_release);
}

static u32 mus_set_volume_value;
static void mus_voice_take_volume(u32 voice) {
  MUS_VOICE &v = mus_voices[voice];
  v.volume = (u8)mus_set_volume_value;
  v.mixed_volume = mus_mixed(mus_set_volume_value);
}

void mus_op_set_volume(u32 channel) {
  // Read before the guard, so the stream moves past the event even when nothing can be applied.
  mus_event_read(channel);
  if (!mus_channels || channel >= mus_channel_count) return;
  // An event without a parameter byte sets the volume to 0.
  u32 vol = mus_event.extra_count ? (mus_event.param & 0xFF) : 0;
  if (vol > 128) vol = 128;
  mus_set_volume_value = vol;
  mus_for_channel_voices(channel, mus_voice_take_volume);
  MUS_CHANNEL &c = mus_channels[channel];
  // Stored even if no voice matched, so a later note without a volume or instrument uses it.
  c.note_volume = (u8)vol;
  c.tremor_volume = (u8)vol;
}

void mus_op_instrument(u32 channel) {
  mus_event_read(channel);
  mus_instrument_change(channel);
}

// Consumes the event and updates parameter memory without acting on any voice.
void mus_op_read_only(u32 channel) {
  mus_event_read(channel);
  mus_fx_param_memory(channel, mus_current_opcode);
}

void mus_op_read(u32 channel) { mus_event_read(channel); }

void mus_op_tick_none(u32, u32) {}

// Clearing the opcode is enough to free the slot, since mus_voice_fx_add rewrites the other
// fields.
void mus_fx_end_voice(u32 voice, u32 slot) {
  MUS_VOICE_FX *slots = mus_voice_slot_row(voice);
  if (slots && slot < mus_voice_fx_slots_laid) slots[slot].opcode = 0;
}

// The first argument is ignored because the slot number alone finds the entry in the channel
// table.
void mus_fx_end_channel(u32, u32 slot) {
  if (mus_channel_fx && slot < mus_channel_fx_slots_laid) mus_channel_fx[slot].opcode = 0;
}
