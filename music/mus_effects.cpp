// The effects A to Z and the note delay: row handlers that run when their
// event executes, tick handlers that run every sub-tick while their slot
// lives, the waveforms, and the opcode tables the sequencer dispatches by.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "mus_internal.h"
#include "mus_play.h"

namespace {

// Period and frequency are reciprocals over this base, so a smaller period is a higher pitch. Both
// conversions use this one division and truncate: a frequency of 2140928 gives a period of 1711.
const u32 MUS_PERIOD_BASE = 0xDA760000u;

// The 64-entry tables serve every mode but 3, the 256-entry ones mode 3 alone. They stay zero
// until mus_waves_build fills them on the first call of mus_waveform.
i16 mus_sine64[64];
i16 mus_ramp64[64];
i16 mus_square64[64];
i16 mus_sine256[256];
i16 mus_ramp256[256];
i16 mus_square256[256];
bool mus_waves_ready = false;

// One quarter of the 64-step sine is stored and mirrored for the rest: step 20 reads quarter[12],
// 235, and step 40 reads quarter[8] negated, -180.
void mus_waves_build(void) {
  static const i16 quarter[17] = {0, 24, 49, 74, 97, 120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253, 255};
  for (u32 i = 0; i < 64; i++) {
    i32 s;
    if (i <= 16) s = quarter[i];
    else if (i < 32) s = quarter[32 - i];
    else if (i <= 48) s = -quarter[i - 32];
    else s = -quarter[64 - i];
    mus_sine64[i] = (i16)s;
    // Step 0 is set by hand, as the formula would give -256 there; step 1 is -248 and step 63 is
    // 248.
    mus_ramp64[i] = (i16)(i == 0 ? -255 : 8 * (i32)i - 256);
    // The square runs between 255 and 0 rather than around zero, so it only pushes the modulated
    // value one way.
    mus_square64[i] = (i16)(i >= 1 && i <= 32 ? 255 : 0);
  }
  for (u32 i = 0; i < 256; i++) {
    // This sine lags its index by one: entries 0 and 1 are both 0 and the peak of 256 sits at
    // entry 65.
    mus_sine256[i] = (i16)(i == 0 ? 0 : std::lround(256.0 * std::sin(2.0 * 3.14159265358979323846 * (double)(i - 1) / 256.0)));
    mus_ramp256[i] = (i16)(255 - 2 * (i32)i);
    mus_square256[i] = (i16)(i < 128 ? 256 : 0);
  }
  mus_waves_ready = true;
}

// Returns null when the channel array is absent or the number is out of range, so callers test the
// result before touching channel state.
MUS_CHANNEL *mus_ch(u32 channel) {
  return (mus_channels && channel < mus_channel_count) ? &mus_channels[channel] : nullptr;
}

// Each voice owns a run of mus_voice_fx_slots_laid consecutive slots. Neither index is checked
// here, so the caller must pass a live voice and slot.
MUS_VOICE_FX &mus_vslot(u32 voice, u32 slot) { return mus_voice_fx[(u64)voice * mus_voice_fx_slots_laid + slot]; }

// Six sub-ticks make one tick. Sub-tick 0 counts as a boundary too, so handlers that must skip the
// start of the row test for it themselves.
bool mus_tick_boundary(void) { return mus_fx_elapsed() % 6 == 0; }

// The global volume is a fraction of 128: with 64 set, a volume of 100 mixes at 6400 >> 7 = 50.
u8 mus_mixed(u32 volume) { return (u8)((u32)mus_global_volume * volume >> 7); }

u32 mus_clamp128(i32 v) { return v < 0 ? 0 : (v > 128 ? 128 : (u32)v); }

u8 mus_flags(u32 i) { return mus_song_info ? mus_song_info->flags[i] : 0; }

// The flag bit switches the first-tick slides off, so without song info, where mus_flags gives 0,
// they are on.
bool mus_first_tick_slides(void) { return !(mus_flags(1) & MUS_F1_NO_FIRST_TICK_SLIDES); }

// Channel-slot effects carry the slide byte, the voice-selection mode and the channel.
void mus_channel_slot_add(u32 channel, u32 opcode, u32 slide) {
  // The new slot takes its parameter from mus_event, so the packed value is put there for the call
  // and the caller's own is restored after. Channel 3, mode 1 and slide 0x0F pack to 0x0003010F,
  // which the tick handlers take apart again.
  u32 saved = mus_event.param;
  mus_event.param = (slide & 0xFF) | ((u32)mus_voice_select_mode << 8) | (channel << 16);
  mus_channel_fx_add(opcode);
  mus_event.param = saved;
}

u32 mus_slot_channel(const MUS_CHANNEL_FX &s) { return s.param >> 16; }
u32 mus_slot_slide(const MUS_CHANNEL_FX &s) { return s.param & 0xFF; }

// The order matters: the memory step works on the parameter that the read has just left in
// mus_event.
void mus_read_with_memory(u32 channel) {
  mus_event_read(channel);
  mus_fx_param_memory(channel, mus_current_opcode);
}

// ---- Pitch ---------------------------------------------------------------------------

// Sets a voice's period; a clamped period of 0 releases the voice.
void mus_voice_set_period(u32 voice, i64 period) {
  // The period is limited before it is narrowed to 32 bits, so a slide far below zero stays
  // negative and releases the voice instead of wrapping to a positive period.
  i32 p = mus_period_clamp((i32)(period < -0x7FFFFFFF ? -0x7FFFFFFF : (period > 0x7FFFFFFF ? 0x7FFFFFFF : period)));
  if (p <= 0) {
    mus_voice_release(voice);
    return;
  }
  mus_voice_set_frequency(voice, MUS_PERIOD_BASE / (u32)p);
}

// ---- Volume slides -------------------------------------------------------------------

i32 mus_volume_slide_delta(u32 slide, bool first) {
  // The high nibble slides up, the low one down, doubled because volumes run to 128. 0x30 gives +6
  // on each later boundary, while 0x3F is fine and gives +6 once, on the first. For 0xFF both fine
  // forms match and up wins, giving +30.
  u32 x = slide >> 4, y = slide & 15;
  bool fine_up = y == 15 && x != 0, fine_down = x == 15 && y != 0;
  if (first) {
    if (fine_up) return 2 * (i32)x;
    if (fine_down) return -2 * (i32)y;
  }
  // 0x0F and 0xF0 have a zero nibble, so they are not fine slides; they move on the first tick
  // even when the song turns first-tick slides off.
  bool always = slide == 0x0F || slide == 0xF0;
  if (fine_up || fine_down) return 0;
  if (first && !always && !mus_first_tick_slides()) return 0;
  // The modes differ when both nibbles are set: 0x23 does nothing in mode 3, but slides down by 6
  // in the others.
  if (mus_compat_mode == 3) {
    if (y == 0) return 2 * (i32)x;
    if (x == 0) return -2 * (i32)y;
    return 0;
  }
  if (y == 0) return 2 * (i32)x;
  return -2 * (i32)y;
}

// The walk over a channel's voices passes only the voice number, so the amount travels in this
// variable. It must be set just before the walk; the other per-voice callbacks in this file get
// their values the same way.
i32 mus_slide_amount;
void mus_voice_volume_slide(u32 voice) {
  MUS_VOICE &v = mus_voices[voice];
  u32 vol = mus_clamp128((i32)v.volume + mus_slide_amount);
  v.volume = (u8)vol;
  // The mixed volume is derived from the voice volume, so both have to change together.
  v.mixed_volume = mus_mixed(vol);
}

// ---- Vibrato, tremolo, panbrello -----------------------------------------------------

// The memory of H, U, R and Y: a speed of 0 (in mode 3 a depth of 0 too) takes
// the remembered one; what is kept goes to `store_opcode`'s groups.
u32 mus_wave_memory(u32 channel, u32 opcode, u32 store_opcode, bool depth_too) {
  // An extra_count of 0 means the event carried no parameter, and whatever param still holds must
  // not be used.
  u32 p = mus_event.extra_count ? (mus_event.param & 0xFF) : 0;
  u32 g = opcode < 64 ? mus_fx_memory_group[opcode] : 255;
  u32 rem = 0;
  u32 *mem = (mus_channel_memory && channel < mus_channel_count && mus_memory_group_count_laid)
                 ? mus_channel_memory + (u64)channel * mus_memory_group_count_laid
                 : nullptr;
  if (mem && g < mus_memory_group_count_laid) rem = mem[g] & 0xFF;
  u32 x = p >> 4, y = p & 15;
  // No parameter at all (the loader writes none for 00) continues the
  // remembered effect whole.
  if (mus_event.extra_count == 0) x = rem >> 4, y = rem & 15;
  // With 0x48 remembered, a parameter of 0x03 becomes 0x43. A parameter of 0x50 stays 0x50, or
  // becomes 0x58 when the depth is remembered too.
  if (x == 0) x = rem >> 4;
  if (depth_too && y == 0) y = rem & 15;
  u32 v = (x << 4) | y;
  // The effect's own groups are written too: the group it reads from would
  // otherwise never hold anything.
  for (u32 op : {store_opcode, opcode}) {
    // Each list of groups starts with its length, followed by the group numbers.
    const u8 *stores = op < 64 ? mus_fx_memory_stores[op] : nullptr;
    // Only the low byte of a memory cell is replaced; the upper 24 bits are kept. Group numbers
    // beyond the laid-out count are skipped.
    for (u32 i = 0; mem && stores && i < stores[0]; i++)
      if (stores[1 + i] < mus_memory_group_count_laid) mem[stores[1 + i]] = (mem[stores[1 + i]] & ~0xFFu) | v;
    if (store_opcode == opcode) break;
  }
  return v;
}

void mus_vibrato_row(u32 channel, u32 opcode) {
  MUS_CHANNEL *c = mus_ch(channel);
  mus_event_read(channel);
  if (!c) return;
  bool m3 = mus_compat_mode == 3;
  // Mode 3 keeps the vibrato memory to the opcode's own groups and remembers the depth. The other
  // modes also store into the groups of opcode 33 and take the depth as written, even 0.
  u32 v = mus_wave_memory(channel, opcode, m3 ? opcode : 33, m3);
  // The fine bit outlives this row so that mus_fx_vibrato_volume can later continue the same kind
  // of vibrato.
  if (opcode == 53)
    c->vibrato_kind |= MUS_VIBRATO_FINE;
  else
    c->vibrato_kind &= (u8)~MUS_VIBRATO_FINE;
  // The parameter count rides above the low byte; mus_vibrato_tick masks it away when it takes
  // speed and depth.
  mus_event.param = v | ((u32)mus_event.extra_count << 8);
  mus_channel_voices_fx_add(channel, opcode);
}

// A smaller shift means a deeper vibrato. With a wave value of 255 and depth 15, a shift of 5
// gives 3825 >> 5 = 119.
u32 mus_depth_shift(void) {
  static const u8 shifts[4] = {4, 5, 7, 8};
  return shifts[mus_flags(0) & 3];
}

// Works on tick boundaries only and leaves the signed pitch offset in the slot's output, stored as
// u32. The wave position belongs to the channel, so it carries on when a new row adds a new slot.
void mus_vibrato_tick(u32 voice, u32 slot) {
  MUS_VOICE_FX &s = mus_vslot(voice, slot);
  MUS_VOICE &v = mus_voices[voice];
  MUS_CHANNEL *c = mus_ch(v.channel);
  if (!c || !mus_tick_boundary()) return;
  u32 t = mus_fx_elapsed();
  u32 x = (s.param >> 4) & 15, y = s.param & 15;
  if (t == 0) {
    // In mode 3 the wave restarts only for a voice still at the very start of its sample; a
    // vibrato continued under a sounding note keeps its place.
    if (mus_compat_mode == 3 && v.position == 0 && v.fraction == 0) c->vibrato_pos = 0;
  } else {
    if (mus_compat_mode != 3 && x == 0) {
      // The speed is taken from the memory again: other effects share it in these modes.
      u32 g = s.opcode < 64 ? mus_fx_memory_group[s.opcode] : 255;
      if (mus_channel_memory && g < mus_memory_group_count_laid)
        x = (mus_channel_memory[(u64)v.channel * mus_memory_group_count_laid + g] >> 4) & 15;
    }
    // The position always counts 64 steps; mode 3 multiplies it by 4 below to span its 256-entry
    // tables, reaching at most 252.
    c->vibrato_pos = (u8)((c->vibrato_pos + x) & 63);
  }
  u32 wave = c->waveforms & 3;
  i32 value = mus_waveform(wave, mus_compat_mode == 3 ? c->vibrato_pos * 4u : c->vibrato_pos);
  // Opcode 53 shifts two bits further, which makes it a quarter as deep as opcode 40.
  u32 shift = mus_depth_shift() + (s.opcode == 53 ? 2 : 0);
  s.output = (u32)((value * (i32)y) >> shift);
}

void mus_tremolo_tick(u32 voice, u32 slot) {
  MUS_VOICE_FX &s = mus_vslot(voice, slot);
  MUS_VOICE &v = mus_voices[voice];
  MUS_CHANNEL *c = mus_ch(v.channel);
  if (!c || !mus_tick_boundary()) return;
  u32 x = (s.param >> 4) & 15, y = s.param & 15;
  // The first sub-tick uses the position as it was left; only later boundaries advance it.
  if (mus_fx_elapsed() != 0) c->tremolo_pos = (u8)((c->tremolo_pos + x) & 63);
  u32 wave = (c->waveforms >> 2) & 3;
  i32 value = (mus_waveform(wave, mus_compat_mode == 3 ? c->tremolo_pos * 4u : c->tremolo_pos) * (i32)y) >> 6;
  // Mode 3 hands the result on through the slot, the others through the channel. The product
  // shifted by 6 stays within -60 to 60, so the i8 cast loses nothing.
  if (mus_compat_mode == 3) {
    s.output = (u32)value;
  } else {
    c->tremolo_output = (i8)value;
    s.output = 0;
  }
}

void mus_panbrello_tick(u32 voice, u32 slot) {
  MUS_VOICE_FX &s = mus_vslot(voice, slot);
  MUS_VOICE &v = mus_voices[voice];
  MUS_CHANNEL *c = mus_ch(v.channel);
  if (!c || !mus_tick_boundary()) return;
  u32 x = (s.param >> 4) & 15, y = s.param & 15;
  // Unlike vibrato and tremolo, this also steps on sub-tick 0 and wraps at 256, which matches the
  // long tables of mode 3, the only mode in which mus_fx_panbrello adds the slot.
  c->panbrello_pos = (u8)(c->panbrello_pos + x);
  u32 wave = (c->waveforms >> 4) & 3;
  i32 w;
  if (wave == 3) {
    // The random waveform holds each value for x ticks.
    u32 hold = c->vibrato_kind >> 4;
    if (hold == 0) {
      s.state = (u32)mus_waveform(3, 0);
      hold = x;
    } else {
      hold--;
    }
    c->vibrato_kind = (u8)((c->vibrato_kind & 0x0F) | ((hold & 15) << 4));
    w = (i32)s.state;
  } else {
    w = mus_waveform(wave, c->panbrello_pos);
  }
  c->panbrello_output = (i8)((w * (i32)y) >> 6);
}

// ---- Note restarts used by G, Q ------------------------------------------------------

void mus_restart_note(u32 channel, u32 note, const MUS_INSTRUMENT *inst, u32 volume) {
  // Builds a note event by hand and overwrites mus_event with it, so callers that still need their
  // event must save it. The instrument number is split, its low byte at the bottom of param and
  // its high byte at the top.
  mus_event.note = (u8)note;
  mus_event.extra_count = 4;
  mus_event.param = (u32)(inst->id & 0xFF) | ((volume & 0xFF) << 8) | (255u << 16) | ((u32)(inst->id >> 8) << 24);
  mus_note_on(channel, 0);
}

// ---- A, B, C -------------------------------------------------------------------------

void mus_fx_speed(u32 channel) {
  mus_read_with_memory(channel);
  if (!mus_event.extra_count) return;
  u32 p = mus_event.param & 0xFF;
  // A speed of 0 is ignored, as it would leave a row with no sub-ticks.
  if (!p) return;
  u32 fresh = p * 6;
  // The counter moves by the change in row length, so time already spent in the row still counts.
  // Going from 36 to 18 sub-ticks with 30 on the counter leaves 12; with 10 it would be -8, which
  // is raised to 1.
  i64 counter = (i64)mus_tick_counter + (i64)fresh - (i64)mus_ticks_per_row;
  mus_tick_counter = counter < 1 ? 1 : (u32)counter;
  mus_ticks_per_row = fresh;
}

void mus_fx_jump(u32 channel) {
  mus_read_with_memory(channel);
  // Stored one higher than the order, so a jump to order 0 is written as 1 and not as 0.
  mus_jump_order = (mus_event.param & 0xFF) + 1;
  mus_channel_slot_add(channel, 34, mus_event.param);
}

void mus_fx_break(u32 channel) {
  mus_read_with_memory(channel);
  u32 p = mus_event.param & 0xFF;
  // The parameter is read as two decimal digits: 0x12 is row 12, not 18. A low digit above 9 still
  // counts in full, so 0x1F is row 25. The result is also stored plus one.
  u32 row = (p >> 4) * 10 + (p & 15);
  if (mus_compat_mode == 3 && row >= 64) row = 0;
  mus_break_row = row + 1;
  mus_channel_slot_add(channel, 35, p);
}

// ---- D, K ----------------------------------------------------------------------------

void mus_volume_slide_start(u32 channel, u32 slide) { mus_channel_slot_add(channel, 36, slide); }

void mus_fx_volume_slide(u32 channel) {
  mus_read_with_memory(channel);
  mus_volume_slide_start(channel, mus_event.param & 0xFF);
}

// Channel slots ignore the voice argument and find their channel in the slot's parameter. The
// channel's note volume and each selected voice slide separately, every one from its own current
// value.
void mus_tick_volume_slide(u32, u32 slot) {
  const MUS_CHANNEL_FX &s = mus_channel_fx[slot];
  MUS_CHANNEL *c = mus_ch(mus_slot_channel(s));
  if (!c || !mus_tick_boundary()) return;
  i32 d = mus_volume_slide_delta(mus_slot_slide(s), mus_fx_elapsed() == 0);
  if (!d) return;
  c->note_volume = (u8)mus_clamp128((i32)c->note_volume + d);
  // Bits 8 to 15 hold the voice selection that was in force when the row added this slot. It has
  // to be put back before the voices are walked, since later events may have changed it.
  mus_voice_select_mode = (u8)(s.param >> 8);
  mus_slide_amount = d;
  mus_for_channel_voices(mus_slot_channel(s), mus_voice_volume_slide);
}

// Runs the vibrato half first with an emptied event, then the slide half with the event as read.
// Event and stream position are copied up front so that the second half is independent of the
// first.
void mus_fx_vibrato_volume(u32 channel) {
  MUS_CHANNEL *c = mus_ch(channel);
  mus_event_read(channel);
  MUS_EVENT e = mus_event;
  u8 *after = mus_channel_stream_pos[channel];
  if (!c) return;
  // The vibrato goes on as it was, with no parameter of its own.
  u32 op = (mus_compat_mode == 3 && (c->vibrato_kind & MUS_VIBRATO_FINE)) ? 53 : 40;
  // With no extra bytes mus_wave_memory returns the remembered speed and depth whole.
  mus_event.extra_count = 0;
  mus_event.param = 0;
  {
    bool m3 = mus_compat_mode == 3;
    u32 v = mus_wave_memory(channel, op, m3 ? op : 33, m3);
    mus_event.param = v;
    mus_channel_voices_fx_add(channel, op);
  }
  mus_event = e;
  // The slide shares its memory with the plain volume slide, opcode 36.
  mus_fx_param_memory(channel, 36);
  u32 slide = mus_event.param & 0xFF;
  // Outside mode 3 fine slides are dropped here: 0x2F becomes 0, while 0x0F and 0xF0 have a zero
  // nibble and stay.
  if (mus_compat_mode != 3 && (slide >> 4) && (slide & 15) && ((slide >> 4) == 15 || (slide & 15) == 15))
    slide = 0;
  mus_channel_stream_pos[channel] = after;
  mus_volume_slide_start(channel, slide);
}

// ---- E, F ----------------------------------------------------------------------------

void mus_fx_porta(u32 channel) {
  mus_read_with_memory(channel);
  mus_channel_voices_fx_add(channel, mus_current_opcode);
}

// The parameter picks one of three forms. 0xF3 moves the period by 12 once on the first sub-tick,
// 0xE3 by 3 once, and 0x03 by 12 on each later tick boundary.
void mus_tick_porta(u32 voice, u32 slot) {
  MUS_VOICE_FX &s = mus_vslot(voice, slot);
  MUS_VOICE &v = mus_voices[voice];
  // A voice without a frequency has no period to slide.
  if (v.frequency == 0 || !mus_tick_boundary()) return;
  u32 p = s.param & 0xFF;
  i64 d = 0;
  if (mus_fx_elapsed() == 0) {
    if (p >= 0xF0) d = (p & 15) * 4;
    else if (p >= 0xE0) d = p & 15;
  } else if (p < 0xE0) {
    d = p * 4;
  }
  if (!d) return;
  i64 period = MUS_PERIOD_BASE / v.frequency;
  // Opcode 37 lengthens the period and so lowers the pitch; 38 raises it. A period slid down to 0
  // or less releases the voice.
  mus_voice_set_period(voice, s.opcode == 37 ? period + d : period - d);
}

// ---- G, L ----------------------------------------------------------------------------

// The tone portamento row work, shared by G and L; `speed_present` says
// whether the speed byte counts as given (a 0 byte takes the remembered speed).
void mus_tone_porta_row(u32 channel, MUS_EVENT e, u32 speed) {
  MUS_CHANNEL *c = mus_ch(channel);
  if (!c || !mus_song_info) return;
  // Only a four-byte event names an instrument. Its bytes are the speed, the note plus one, and
  // the low and high half of the instrument number; two bytes are enough for a note.
  bool event_instrument = e.extra_count == 4;
  u16 id = (u16)(((e.param >> 16) & 0xFF) | (((e.param >> 24) & 0xFF) << 8));
  u32 target_note = e.extra_count >= 2 ? (e.param >> 8) & 0xFF : 0;
  const MUS_INSTRUMENT *inst = nullptr;
  bool remembered = c->flags & MUS_CHANNEL_HAS_INSTRUMENT;
  if (event_instrument) {
    inst = mus_instrument_find(id);
    // When the named instrument does not exist, the song flag allows the channel's last one to
    // stand in for it.
    if (!inst && (mus_song_info->flags[1] & MUS_F1_LAST_INSTRUMENT) && remembered)
      inst = mus_instrument_find(c->last_instrument);
  } else if (remembered) {
    inst = mus_instrument_find(c->last_instrument);
  }
  // The speed byte is the only remembered part.
  mus_event = e;
  mus_event.param = speed;
  mus_event.extra_count = speed ? 1 : 0;
  mus_current_opcode = 39;
  // Without an instrument the slide cannot run, but the speed still goes into memory and the
  // number is still remembered before the voices are released.
  if (!inst) {
    mus_fx_param_memory(channel, 39);
    if (event_instrument || remembered) {
      c->last_instrument = event_instrument ? id : c->last_instrument;
      c->flags |= MUS_CHANNEL_HAS_INSTRUMENT;
    }
    mus_for_channel_voices(channel, mus_voice_release);
    return;
  }
  // Notes are stored plus one, so 0 means none and 128 is the highest valid. The target is a
  // frequency with 8 fraction bits: a ratio of 65536 and a c4_speed of 8363 give 2140928.
  if (target_note && target_note <= 128) {
    c->porta_target = (u32)(((u64)mus_note_ratio[target_note - 1] * inst->c4_speed) >> 8);
    c->note = (u8)(target_note - 1);
  }
  mus_fx_param_memory(channel, 39);
  // The event now holds the completed speed. It is set aside because the instrument change and the
  // note restart below both overwrite mus_event, and the slot at the end needs it.
  MUS_EVENT slot_event = mus_event;
  u32 voices = mus_count_channel_voices(channel);
  // A sounding note is not restarted; it only changes instrument and goes on from its current
  // pitch.
  if (voices && event_instrument) {
    mus_event.param = inst->id;
    mus_event.extra_count = 2;
    mus_instrument_change(channel);
  } else if (!voices && target_note) {
    // The note sounds again from the pitch the channel had and slides to the
    // target from there; a channel that never had a pitch starts at the target.
    u32 target = c->porta_target, kept = c->base_frequency;
    mus_restart_note(channel, c->note, inst, inst->default_volume);
    // The restart goes through mus_note_on, so the target worked out above is written back
    // afterwards.
    c->porta_target = target;
    if (kept && (c->flags & MUS_CHANNEL_HAS_MAIN)) mus_voice_set_frequency(c->main_voice, kept);
  }
  mus_event = slot_event;
  // Without a target there is nothing to slide to, so no slot is added.
  if (c->porta_target) mus_channel_voices_fx_add(channel, 39);
}

void mus_fx_tone_porta(u32 channel) {
  mus_event_read(channel);
  MUS_EVENT e = mus_event;
  u32 speed = e.extra_count ? (e.param & 0xFF) : 0;
  mus_tone_porta_row(channel, e, speed);
}

// The parameter byte is the volume slide here, so the portamento gets speed 0 and falls back on
// its remembered one. The row work overwrites mus_event, which is why the event is restored before
// the slide's memory is applied.
void mus_fx_tone_porta_volume(u32 channel) {
  mus_event_read(channel);
  MUS_EVENT e = mus_event;
  u32 slide = e.extra_count ? (e.param & 0xFF) : 0;
  mus_tone_porta_row(channel, e, 0);
  mus_event = e;
  mus_event.param = slide;
  mus_event.extra_count = slide ? 1 : 0;
  mus_fx_param_memory(channel, 36);
  slide = mus_event.param & 0xFF;
  // Any slide with a nibble of 15 is dropped, 0x0F and 0xF0 included, except 0xFF, which passes.
  if (slide != 0xFF && ((slide >> 4) == 15 || (slide & 15) == 15)) slide = 0;
  mus_volume_slide_start(channel, slide);
}

// Among the note ratios of notes 0..107, the nearest at or below r and the first at or above.
u32 mus_glissando_output(u32 r) {
  // A ratio of 0 would divide by zero below, and one above note 107 has no upper neighbour; both
  // return 0.
  if (r == 0 || r > mus_note_ratio[107]) return 0;
  u32 lower = mus_note_ratio[0], upper = mus_note_ratio[107];
  for (u32 n = 0; n <= 107; n++) {
    if (mus_note_ratio[n] <= r) lower = mus_note_ratio[n];
    if (mus_note_ratio[n] >= r) {
      upper = mus_note_ratio[n];
      break;
    }
  }
  // A ratio exactly halfway goes to the upper note. Below note 0 the lower candidate exceeds r,
  // and the test for that also selects the upper one, which is then note 0.
  u32 chosen = (lower <= r && r - lower < upper - r) ? lower : upper;
  // The result is a factor with 16 fraction bits, so a pitch already on a note gives 65536.
  return (u32)(((u64)chosen << 16) / r);
}

void mus_tick_tone_porta(u32 voice, u32 slot) {
  MUS_VOICE_FX &s = mus_vslot(voice, slot);
  MUS_VOICE &v = mus_voices[voice];
  MUS_CHANNEL *c = mus_ch(v.channel);
  if (!c) return;
  u32 t = mus_fx_elapsed();
  if (t == 0) {
    // The target is turned into a period once, on the first sub-tick; later boundaries slide
    // towards that copy.
    s.state = c->porta_target ? MUS_PERIOD_BASE / c->porta_target : 0;
  } else if (t % 6 == 0 && c->porta_target && s.state && v.frequency) {
    i64 cur = MUS_PERIOD_BASE / v.frequency, target = s.state, step = 4 * (i64)(s.param & 0xFF);
    i64 next;
    // A remaining distance within one step lands exactly on the target, so the slide cannot swing
    // past it. From 1000 to 900 at speed 8 the step is 32: 968, 936, 904, then 900.
    if ((cur > target ? cur - target : target - cur) <= step) {
      next = target;
      // In mode 3 an arrived slide clears its target, so a later row without a note adds no new
      // slot.
      if (mus_compat_mode == 3) c->porta_target = 0;
    } else {
      next = cur > target ? cur - step : cur + step;
    }
    mus_voice_set_period(voice, next);
  }
  // Glissando rounds the sounding pitch to semitones (never with a C4 speed of 0).
  u32 c4 = v.instrument ? v.instrument->c4_speed : 0;
  // This part runs on every sub-tick, not only on boundaries, so the rounding follows pitch
  // changes made in between.
  if ((c->waveforms & MUS_WAVE_GLISSANDO) && c4)
    s.output = mus_glissando_output((u32)(((u64)v.frequency * 256) / c4));
  else
    s.output = 65536;
}

// ---- H, U, R, Y, I, J ----------------------------------------------------------------

void mus_fx_vibrato(u32 channel) { mus_vibrato_row(channel, 40); }
void mus_fx_fine_vibrato(u32 channel) { mus_vibrato_row(channel, 53); }

void mus_fx_tremolo(u32 channel) {
  mus_event_read(channel);
  if (!mus_ch(channel)) return;
  // The speed is remembered in every mode, the depth only in mode 3.
  mus_event.param = mus_wave_memory(channel, 50, 50, mus_compat_mode == 3);
  mus_channel_voices_fx_add(channel, 50);
}

void mus_fx_panbrello(u32 channel) {
  mus_event_read(channel);
  if (!mus_ch(channel)) return;
  // The other modes only update the parameter memory and start no effect.
  if (mus_compat_mode != 3) {
    mus_fx_param_memory(channel, 57);
    return;
  }
  mus_event.param = mus_wave_memory(channel, 57, 57, true);
  mus_channel_voices_fx_add(channel, 57);
}

void mus_fx_tremor(u32 channel) {
  mus_read_with_memory(channel);
  mus_channel_slot_add(channel, 41, mus_event.param);
}

u32 mus_tremor_volume;
void mus_voice_tremor_volume(u32 voice) {
  MUS_VOICE &v = mus_voices[voice];
  v.volume = (u8)mus_tremor_volume;
  v.mixed_volume = mus_mixed(mus_tremor_volume);
}

// One channel byte holds the countdown in its low nibble, the on state in bit 0x10 and the
// sounding flag. With x = 2 and y = 1, switching on stores 2, so the note stays on for three
// boundaries and then off for two.
void mus_tick_tremor(u32, u32 slot) {
  const MUS_CHANNEL_FX &s = mus_channel_fx[slot];
  u32 ch = mus_slot_channel(s);
  MUS_CHANNEL *c = mus_ch(ch);
  if (!c || !mus_tick_boundary()) return;
  u32 x = (s.param >> 4) & 15, y = s.param & 15;
  u32 counter = c->tremor & 15;
  bool on = c->tremor & 0x10;
  bool began = false;
  if (counter == 0) {
    on = !on;
    counter = on ? x : y;
    began = true;
  } else {
    counter--;
  }
  c->tremor = (u8)((c->tremor & MUS_TREMOR_SOUNDING) | (on ? 0x10 : 0) | counter);
  // Mode 3 mutes through the sounding flag alone and leaves the volumes untouched. The other modes
  // keep the flag set and write the voice volumes, only on the boundary where the state flips.
  if (mus_compat_mode == 3) {
    c->tremor = (u8)((c->tremor & ~MUS_TREMOR_SOUNDING) | (on ? MUS_TREMOR_SOUNDING : 0));
    return;
  }
  c->tremor |= MUS_TREMOR_SOUNDING;
  if (!began) return;
  mus_voice_select_mode = (u8)(s.param >> 8);
  mus_tremor_volume = on ? c->tremor_volume : 0;
  mus_for_channel_voices(ch, mus_voice_tremor_volume);
}

void mus_fx_arpeggio(u32 channel) {
  mus_read_with_memory(channel);
  mus_channel_voices_fx_add(channel, 42);
}

void mus_tick_arpeggio(u32 voice, u32 slot) {
  MUS_VOICE_FX &s = mus_vslot(voice, slot);
  if (!mus_tick_boundary()) return;
  u32 k = mus_fx_elapsed() / 6;
  u32 x = (s.param >> 4) & 15, y = s.param & 15;
  // The pitch cycles with the tick number through no change, x and y. For 0x47 the factors are
  // 65536, mus_note_ratio[64] and mus_note_ratio[67], then it starts over.
  switch (k % 3) {
  case 0: s.output = 65536; break;
  case 1: s.output = mus_note_ratio[60 + x]; break;
  default: s.output = mus_note_ratio[60 + y]; break;
  }
}

// ---- M, N, O, P, Q -------------------------------------------------------------------

void mus_fx_channel_volume(u32 channel) {
  mus_read_with_memory(channel);
  MUS_CHANNEL *c = mus_ch(channel);
  // The event is read before this test, so the stream moves on even in modes that ignore the
  // effect.
  if (!c || mus_compat_mode != 3) return;
  u32 p = mus_event.param & 0xFF;
  // 0 to 64 is doubled to the internal range of 0 to 128; larger values are ignored.
  if (p <= 64) c->volume = (u8)(p * 2);
}

void mus_fx_channel_volume_slide(u32 channel) {
  mus_read_with_memory(channel);
  if (mus_compat_mode != 3) return;
  mus_channel_slot_add(channel, 46, mus_event.param);
}

// N, P and W share one shape: fine forms once at t = 0, the others on tick
// boundaries (and at t = 0 only without the first-tick rule); both nibbles
// set does nothing.
i32 mus_simple_slide(u32 slide, bool first, u32 unit) {
  // The unit scales a nibble to the target's range: 0x40 gives +8 with unit 2 and +4 with unit 1.
  // Unlike the note volume slide, 0x0F and 0xF0 get no exception from the first-tick rule.
  u32 x = slide >> 4, y = slide & 15;
  bool fine_up = y == 15 && x != 0, fine_down = x == 15 && y != 0;
  if (fine_up || fine_down) {
    if (!first) return 0;
    return fine_up ? (i32)(unit * x) : -(i32)(unit * y);
  }
  if (first && !mus_first_tick_slides()) return 0;
  if (y == 0) return (i32)(unit * x);
  if (x == 0) return -(i32)(unit * y);
  return 0;
}

void mus_tick_channel_volume_slide(u32, u32 slot) {
  const MUS_CHANNEL_FX &s = mus_channel_fx[slot];
  MUS_CHANNEL *c = mus_ch(mus_slot_channel(s));
  if (!c || !mus_tick_boundary()) return;
  i32 d = mus_simple_slide(mus_slot_slide(s), mus_fx_elapsed() == 0, 2);
  c->volume = (u8)mus_clamp128((i32)c->volume + d);
}

u32 mus_offset_value;
void mus_voice_offset(u32 voice) {
  MUS_VOICE &v = mus_voices[voice];
  // Only a voice that has not started playing is moved; a note already under way is left alone.
  if (v.position != 0 || v.fraction != 0) return;
  u64 pos = mus_offset_value;
  MUS_MIX_VOICE &m = mus_mix_voices[voice];
  m.gain_left = m.gain_right = 0;
  m.ramp_left = m.ramp_right = 0;
  if (pos >= v.end) {
    u32 f3 = mus_flags(3);
    if (f3 == 0) {
      pos = 0;
    } else if ((f3 == 1 || f3 == 3) && (v.flags & MUS_VOICE_LOOP) && v.loop_length && v.end >= v.loop_length) {
      // An offset past the end is folded into the loop. With end 1000, loop length 400 and offset
      // 1500 the loop starts at 600, and 600 + 900 % 400 gives 700.
      u64 start = v.end - v.loop_length;
      pos = start + (pos - start) % v.loop_length;
    } else {
      mus_voice_release(voice);
      return;
    }
  }
  v.position = (u32)pos;
}

void mus_fx_offset(u32 channel) {
  mus_read_with_memory(channel);
  MUS_CHANNEL *c = mus_ch(channel);
  if (!c) return;
  // The low nibble of offset_retrigger, set by mus_fx_special, extends the offset by four bits. A
  // nibble of 1 with parameter 0x20 gives 0x12000, or 73728.
  mus_offset_value = ((u32)(c->offset_retrigger & 15) << 16) + ((mus_event.param & 0xFF) << 8);
  mus_for_channel_voices(channel, mus_voice_offset);
}

void mus_fx_pan_slide(u32 channel) {
  mus_read_with_memory(channel);
  mus_channel_slot_add(channel, 48, mus_event.param);
}

i32 mus_pan_delta;
void mus_voice_pan_slide(u32 voice) {
  MUS_VOICE &v = mus_voices[voice];
  v.pan = (u8)mus_clamp128((i32)v.pan + mus_pan_delta);
}

void mus_tick_pan_slide(u32, u32 slot) {
  const MUS_CHANNEL_FX &s = mus_channel_fx[slot];
  u32 ch = mus_slot_channel(s);
  MUS_CHANNEL *c = mus_ch(ch);
  if (!c || !mus_tick_boundary()) return;
  // x moves toward 0 (left), y toward 128.
  i32 d = -mus_simple_slide(mus_slot_slide(s), mus_fx_elapsed() == 0, 2);
  if (!d) return;
  // The channel's pan moves as well as those of its voices, each from its own current value.
  c->pan = (u8)mus_clamp128((i32)c->pan + d);
  mus_voice_select_mode = (u8)(s.param >> 8);
  mus_pan_delta = d;
  mus_for_channel_voices(ch, mus_voice_pan_slide);
}

void mus_fx_retrigger(u32 channel) {
  mus_read_with_memory(channel);
  mus_channel_slot_add(channel, 49, mus_event.param);
}

u32 mus_retrigger_frequency;
void mus_voice_take_frequency(u32 voice) {
  MUS_VOICE &v = mus_voices[voice];
  v.frequency = mus_retrigger_frequency;
  // The frequency has 8 fraction bits and the step gets 16, so a frequency equal to the output
  // rate steps by 65536. An unset rate counts as 44100 and avoids dividing by zero.
  v.step = (u32)(((u64)mus_retrigger_frequency << 8) / (mus_output_rate ? mus_output_rate : 44100));
}

void mus_tick_retrigger(u32, u32 slot) {
  const MUS_CHANNEL_FX &s = mus_channel_fx[slot];
  u32 ch = mus_slot_channel(s);
  MUS_CHANNEL *c = mus_ch(ch);
  if (!c || !mus_tick_boundary()) return;
  u32 x = (s.param >> 4) & 15, y = s.param & 15;
  // An interval of 0 means no retrigger, except in mode 3, where it counts as 1 and fires on every
  // boundary.
  if (y == 0) {
    if (mus_compat_mode != 3) return;
    y = 1;
  }
  // The countdown sits in the high nibble and lasts across rows; the low nibble belongs to the
  // sample offset and is preserved. With y = 3 a retrigger stores 2, two boundaries count down and
  // the third fires.
  u32 counter = c->offset_retrigger >> 4;
  if (counter) {
    c->offset_retrigger = (u8)((c->offset_retrigger & 15) | ((counter - 1) << 4));
    return;
  }
  u32 next = (y - 1) & 15;
  c->offset_retrigger = (u8)((c->offset_retrigger & 15) | (next << 4));
  mus_voice_select_mode = (u8)(s.param >> 8);
  if (mus_compat_mode == 3 && mus_count_channel_voices(ch) == 0) return;
  i32 vol = c->note_volume;
  // x selects a volume change, and 0 and 8 leave it alone. The result may leave the range here and
  // is clamped at the restart: 100 with x = 14 becomes 150, then 128.
  switch (x) {
  case 1: vol -= 2; break;
  case 2: vol -= 4; break;
  case 3: vol -= 8; break;
  case 4: vol -= 16; break;
  case 5: vol -= 32; break;
  case 6: vol = vol * 2 / 3; break;
  case 7: vol /= 2; break;
  case 9: vol += 2; break;
  case 10: vol += 4; break;
  case 11: vol += 8; break;
  case 12: vol += 16; break;
  case 13: vol += 32; break;
  case 14: vol = vol * 3 / 2; break;
  case 15: vol *= 2; break;
  default: break;
  }
  const MUS_INSTRUMENT *inst =
      (c->flags & MUS_CHANNEL_HAS_INSTRUMENT) ? mus_instrument_find(c->last_instrument) : nullptr;
  if (!inst) return;
  // The channel's pitch is kept across the restart and given back to the channel and the selected
  // voices, so a slid note does not jump back to its written pitch.
  u32 base = c->base_frequency;
  MUS_EVENT saved = mus_event;
  mus_restart_note(ch, c->note, inst, mus_clamp128(vol));
  mus_event = saved;
  // The note restart clears the counter in mode 3; the retrigger keeps its own.
  c->offset_retrigger = (u8)((c->offset_retrigger & 15) | (next << 4));
  c->base_frequency = base;
  mus_retrigger_frequency = base;
  mus_voice_select_mode = (u8)(s.param >> 8);
  mus_for_channel_voices(ch, mus_voice_take_frequency);
}

// ---- S -------------------------------------------------------------------------------

void mus_pattern_loop(u32 channel, u32 y) {
  MUS_CHANNEL *c = mus_ch(channel);
  u32 row = mus_position.row;
  if (mus_compat_mode == 3) {
    if (!c) return;
    if (y == 0) {
      c->loop_row = row;
      return;
    }
    if (c->loop_counter == 1) {
      c->loop_counter = 0;
      // A finished loop moves its start past this row, so a later loop end without a mark of its
      // own does not return into it. From row 63 it goes to 0.
      c->loop_row = row >= 63 ? 0 : row + 1;
      return;
    }
    // For y = 2 the counter is set to 3 and drops to 2, then to 1 on the next pass, jumping both
    // times; the third pass finds 1 and ends the loop.
    if (c->loop_counter == 0) c->loop_counter = (u8)(y + 1);
    c->loop_counter--;
    if (c->loop_counter) {
      c->flags |= MUS_CHANNEL_LOOP_PENDING;
      mus_loop_jump = 1;
    }
    return;
  }
  // 0xFFFFFFFF stands for no start row yet; mode 1 then takes the row of the first loop effect it
  // meets.
  if (mus_compat_mode == 1 && mus_loop_row == 0xFFFFFFFFu) mus_loop_row = row;
  if (y == 0) {
    mus_loop_row = row;
    mus_loop_seen = 0;
    return;
  }
  if (mus_compat_mode == 1 && mus_loop_seen) mus_event_stop = 1;
  mus_loop_seen = 1;
  if (mus_loop_count == 1) {
    mus_loop_count = 0;
    if (mus_compat_mode == 2 && row >= 63) mus_loop_row = 0;
  } else if (mus_loop_count == 0) {
    // The shared counter starts at y itself: for y = 2 it goes 2, then 1, with a jump each time,
    // and the third pass clears it without one.
    mus_loop_count = (u8)y;
    mus_loop_jump = 1;
  } else {
    mus_loop_count--;
    mus_loop_jump = 1;
  }
}

void mus_fx_special(u32 channel) {
  mus_read_with_memory(channel);
  MUS_CHANNEL *c = mus_ch(channel);
  if (!c) return;
  u32 p = mus_event.param & 0xFF;
  mus_event.param = p;
  // The slot is added whatever the sub-effect; mus_tick_special then acts only for x = 8 and x =
  // 12.
  mus_channel_voices_fx_add(channel, 51);
  u32 x = p >> 4, y = p & 15;
  bool m3 = mus_compat_mode == 3;
  switch (x) {
  case 1:
    if (mus_compat_mode == 2) c->waveforms = (u8)(y ? (c->waveforms | MUS_WAVE_GLISSANDO) : (c->waveforms & ~MUS_WAVE_GLISSANDO));
    break;
  case 3:
  case 4: {
    u32 shift = x == 3 ? 0 : 2;
    // Mode 3 rejects wave numbers above 3. The others take the low two bits and use bit 2 to keep
    // the wave position: y = 5 selects wave 1 without a restart.
    if (m3 && y > 3) break;
    c->waveforms = (u8)((c->waveforms & ~(3u << shift)) | ((y & 3) << shift));
    if (!m3 && !(y & 4)) {
      if (x == 3) c->vibrato_pos = 0;
      else c->tremolo_pos = 0;
    }
    break;
  }
  case 5:
    if (y < 4) c->waveforms = (u8)((c->waveforms & ~0x30) | (y << 4));
    break;
  case 6:
    // Lengthens the current row by y ticks of six sub-ticks; 0x63 adds 18.
    if (m3) mus_tick_counter += y * 6;
    break;
  case 8: c->pan = (u8)(y * 8); break;
  case 10:
    if (m3) c->offset_retrigger = (u8)((c->offset_retrigger & 0xF0) | y);
    break;
  case 11: mus_pattern_loop(channel, y); break;
  case 14:
    // In mode 3 the first row repeat wins and later ones are ignored while it is pending; in the
    // other modes the last one replaces it.
    if (m3 && (mus_row_repeats || mus_row_repeats_new)) break;
    mus_row_repeats = y;
    mus_row_repeats_new = y;
    break;
  default: break;
  }
}

void mus_tick_special(u32 voice, u32 slot) {
  MUS_VOICE_FX &s = mus_vslot(voice, slot);
  MUS_VOICE &v = mus_voices[voice];
  u32 x = (s.param >> 4) & 15, y = s.param & 15;
  u32 t = mus_fx_elapsed();
  if (t == 0 && x == 8) v.pan = (u8)(y * 8);
  // The cut falls on the tick boundary numbered y, so 0xC3 releases the voice at sub-tick 18. For
  // y = 0 mode 3 cuts at tick 1 and the others do not cut.
  if (x == 12 && t % 6 == 0) {
    if (y == 0) {
      if (mus_compat_mode != 3) return;
      y = 1;
    }
    if (t / 6 == y) mus_voice_release(voice);
  }
}

void mus_fx_note_delay(u32 channel) {
  mus_event_read(channel);
  // The delay uses the memory of opcode 51, so a parameter remembered there may belong to another
  // sub-effect; the test on the high nibble lets only 0xD through.
  mus_fx_param_memory(channel, 51);
  u32 p = mus_event.param & 0xFF;
  if ((p & 0xF0) != 0xD0 || channel >= MUS_MAX_CHANNELS) return;
  u32 y = p & 15;
  if (y == 0) {
    if (mus_compat_mode != 3) {
      mus_channel_event_delay[channel] = 0xFFFFFFFFu;
      return;
    }
    y = 1;
  }
  // The delay is in sub-ticks: 0xD3 waits 18.
  mus_channel_event_delay[channel] = y * 6;
  // Both limits are one past the highest channel to look at, so they are only ever raised to take
  // this channel in.
  if (mus_due_scan_limit < channel + 1) mus_due_scan_limit = channel + 1;
  if (mus_delay_scan_limit < channel + 1) mus_delay_scan_limit = channel + 1;
}

// ---- T, V, W, X ----------------------------------------------------------------------

void mus_tempo_set_value(u32 value) {
  // Zero is refused because mus_tick_tempo_slide divides by the stored value.
  if (value == 0) return;
  mus_tempo_value = value;
  mus_subtick_step_set(value);
}

void mus_fx_tempo(u32 channel) {
  mus_read_with_memory(channel);
  u32 t = mus_event.param & 0xFF;
  // Outside mode 3 everything below 33 is ignored. In mode 3 values below 32 become a slide slot,
  // and 32 is already a tempo.
  if (mus_compat_mode != 3) {
    if (t < 33) return;
  } else if (t < 32) {
    mus_channel_slot_add(channel, 52, t);
    return;
  }
  // The stored value is inverse to the tempo: 125 gives 4800000, and a faster tempo gives a
  // smaller one.
  mus_tempo_set_value(600000000u / t);
}

void mus_tick_tempo_slide(u32, u32 slot) {
  const MUS_CHANNEL_FX &s = mus_channel_fx[slot];
  u32 t = mus_fx_elapsed();
  if (t == 0 || t % 6 || mus_tempo_value == 0) return;
  u32 p = mus_slot_slide(s);
  // The slide works on the tempo in quarters: 4800000 gives 500, which is 125 times 4. 0x12 raises
  // that to 508, and the limits 128 and 1020 are tempos 32 and 255.
  i64 q = 2400000000u / mus_tempo_value;
  q += (p >> 4) ? 4 * (i64)(p & 15) : -4 * (i64)(p & 15);
  if (q < 128) q = 128;
  if (q > 1020) q = 1020;
  mus_tempo_set_value((u32)(2400000000u / (u64)q));
}

void mus_fx_global_volume(u32 channel) {
  mus_read_with_memory(channel);
  u32 p = mus_event.param & 0xFF;
  // Mode 3 sets the mixer's volume at once, from 0 to 128. The others take 0 to 64, doubled, into
  // the next global volume rather than the current one.
  if (mus_compat_mode == 3) {
    if (p <= 128) mus_mixer_global_volume = (u8)p;
  } else if (p <= 64) {
    mus_global_volume_next = (u8)(p * 2);
  }
}

void mus_fx_global_volume_slide(u32 channel) {
  mus_read_with_memory(channel);
  if (mus_compat_mode != 3) return;
  mus_channel_slot_add(channel, 55, mus_event.param);
}

void mus_tick_global_volume_slide(u32, u32 slot) {
  const MUS_CHANNEL_FX &s = mus_channel_fx[slot];
  if (!mus_tick_boundary()) return;
  i32 d = mus_simple_slide(mus_slot_slide(s), mus_fx_elapsed() == 0, 1);
  mus_mixer_global_volume = (u8)mus_clamp128((i32)mus_mixer_global_volume + d);
}

u32 mus_pan_value;
void mus_voice_take_pan(u32 voice) { mus_voices[voice].pan = (u8)mus_pan_value; }

void mus_fx_set_pan(u32 channel) {
  mus_read_with_memory(channel);
  MUS_CHANNEL *c = mus_ch(channel);
  if (!c || mus_compat_mode != 3) return;
  // The parameter is the pan itself, 0x80 hard right; larger values (the
  // surround request among them) leave the pan as it is.
  u32 p = mus_event.param & 0xFF;
  if (p > 0x80) return;
  c->pan = (u8)p;
  mus_pan_value = p;
  mus_for_channel_voices(channel, mus_voice_take_pan);
}

// ---- Prefixes and one-byte events ----------------------------------------------------

const u8 *mus_pos_end(u32 channel) {
  const MUS_TRACK *t = mus_channel_track[channel];
  return t && t->stream ? t->stream + t->length : nullptr;
}

// Steps over the prefix byte and runs the following event's handler with the position left on that
// event, as the handler reads it itself. A prefix at the very end of the stream does nothing.
void mus_prefix_dispatch(u32 channel, const MUS_ROW_HANDLER *table) {
  u8 *&pos = mus_channel_stream_pos[channel];
  const u8 *end = mus_pos_end(channel);
  if (!pos || !end || pos >= end) return;
  pos++;
  if (pos >= end) return;
  u32 op = *pos & 127;
  mus_current_opcode = (u8)op;
  table[op](channel);
}

void mus_op_same_voices(u32 channel) { mus_prefix_dispatch(channel, mus_row_handlers); }
// The selection bit is added to the mode before dispatch, so the prefixed handler and any channel
// slot it adds already see it.
void mus_op_all_voices(u32 channel) {
  mus_voice_select_mode |= MUS_SELECT_ALL;
  mus_prefix_dispatch(channel, mus_row_handlers);
}
void mus_op_main_voice(u32 channel) {
  mus_voice_select_mode |= MUS_SELECT_MAIN;
  mus_prefix_dispatch(channel, mus_row_handlers);
}
// The seek forms of the prefixes dispatch through the seek table, so a prefixed effect is treated
// while seeking just like an unprefixed one.
void mus_seek_same_voices(u32 channel) { mus_prefix_dispatch(channel, mus_seek_handlers); }
void mus_seek_all_voices(u32 channel) {
  mus_voice_select_mode |= MUS_SELECT_ALL;
  mus_prefix_dispatch(channel, mus_seek_handlers);
}
void mus_seek_main_voice(u32 channel) {
  mus_voice_select_mode |= MUS_SELECT_MAIN;
  mus_prefix_dispatch(channel, mus_seek_handlers);
}

// 126 is never written; it is passed over as a one-byte event so the stream stays in step.
void mus_op_one_byte(u32 channel) {
  u8 *&pos = mus_channel_stream_pos[channel];
  const u8 *end = mus_pos_end(channel);
  if (!pos || !end || pos >= end) return;
  u32 op = *pos & 127;
  pos++;
  // Opcodes 16 to 31 carry their value in the opcode itself, giving 0 to 15.
  if (op >= 16 && op < 32) mus_event_value = (u8)(op - 16);
}

void mus_op_skip_next(u32 channel) {
  u8 *&pos = mus_channel_stream_pos[channel];
  const u8 *end = mus_pos_end(channel);
  if (!pos || !end || pos >= end) return;
  // A run of consecutive 127 bytes counts as one. The event after it is read, which moves the
  // stream past it, but its handler is not called.
  pos++;
  while (pos < end && (*pos & 127) == 127) pos++;
  mus_event_read(channel);
}

struct MusTables {
  MUS_ROW_HANDLER row[128];
  MUS_ROW_HANDLER seek[128];
  MUS_TICK_HANDLER tick[128];
  MUS_TICK_HANDLER end[128];
};

MusTables mus_tables_build(void) {
  MusTables t;
  // Every entry gets a default first, so any 7-bit opcode taken from the stream has a handler to
  // call.
  for (u32 i = 0; i < 128; i++) {
    t.row[i] = mus_op_read_only;
    t.seek[i] = mus_op_read;
    t.tick[i] = mus_op_tick_none;
    t.end[i] = mus_fx_end_voice;
  }
  t.row[0] = mus_op_note_on;
  t.row[1] = t.row[3] = t.row[5] = mus_op_read;
  t.row[2] = mus_op_note_off;
  t.row[4] = mus_op_set_volume;
  t.row[6] = mus_op_instrument;
  for (u32 i = 16; i < 32; i++) t.row[i] = t.seek[i] = mus_op_one_byte;
  t.row[126] = t.seek[126] = mus_op_one_byte;
  // The order is the opcode order from 33 on: index 0 is opcode 33 and the last, index 26, is 59.
  // An entry moved or left out would shift all those after it.
  static const MUS_ROW_HANDLER fx[27] = {
      mus_fx_speed, mus_fx_jump, mus_fx_break, mus_fx_volume_slide, mus_fx_porta, mus_fx_porta,
      mus_fx_tone_porta, mus_fx_vibrato, mus_fx_tremor, mus_fx_arpeggio, mus_fx_vibrato_volume,
      mus_fx_tone_porta_volume, mus_fx_channel_volume, mus_fx_channel_volume_slide, mus_fx_offset,
      mus_fx_pan_slide, mus_fx_retrigger, mus_fx_tremolo, mus_fx_special, mus_fx_tempo,
      mus_fx_fine_vibrato, mus_fx_global_volume, mus_fx_global_volume_slide, mus_fx_set_pan,
      mus_fx_panbrello, mus_op_read_only, mus_fx_note_delay};
  for (u32 i = 0; i < 27; i++) t.row[33 + i] = fx[i];
  // Seeking runs only the effects that alter speed, order, row, tempo or delay, plus the special
  // group; the rest are read and passed over.
  t.seek[33] = mus_fx_speed;
  t.seek[34] = mus_fx_jump;
  t.seek[35] = mus_fx_break;
  t.seek[51] = mus_fx_special;
  t.seek[52] = mus_fx_tempo;
  t.seek[59] = mus_fx_note_delay;
  t.row[123] = mus_op_same_voices;
  t.row[124] = mus_op_all_voices;
  t.row[125] = mus_op_main_voice;
  t.row[127] = t.seek[127] = mus_op_skip_next;
  t.seek[123] = mus_seek_same_voices;
  t.seek[124] = mus_seek_all_voices;
  t.seek[125] = mus_seek_main_voice;

  t.tick[36] = mus_tick_volume_slide;
  t.tick[37] = t.tick[38] = mus_tick_porta;
  t.tick[39] = mus_tick_tone_porta;
  t.tick[40] = t.tick[53] = mus_vibrato_tick;
  t.tick[41] = mus_tick_tremor;
  t.tick[42] = mus_tick_arpeggio;
  t.tick[46] = mus_tick_channel_volume_slide;
  t.tick[48] = mus_tick_pan_slide;
  t.tick[49] = mus_tick_retrigger;
  t.tick[50] = mus_tremolo_tick;
  t.tick[51] = mus_tick_special;
  t.tick[52] = mus_tick_tempo_slide;
  t.tick[55] = mus_tick_global_volume_slide;
  t.tick[57] = mus_panbrello_tick;
  // Every opcode given to mus_channel_slot_add must be listed here, or its slots would end through
  // mus_fx_end_voice, the default for voice slots.
  for (u32 op : {34u, 35u, 36u, 41u, 46u, 48u, 49u, 52u, 55u, 59u}) t.end[op] = mus_fx_end_channel;
  return t;
}

// Filled while the program initialises its globals, so no event should be dispatched from another
// global's initialiser.
const MusTables mus_tables = mus_tables_build();

}  // namespace

const MUS_ROW_HANDLER *const mus_row_handlers = mus_tables.row;
const MUS_ROW_HANDLER *const mus_seek_handlers = mus_tables.seek;
const MUS_TICK_HANDLER *const mus_tick_handlers = mus_tables.tick;
const MUS_TICK_HANDLER *const mus_fx_end_handlers = mus_tables.end;

u32 mus_fx_elapsed(void) { return mus_row_elapsed; }

// Mode and wave number choose the table, and the position is wrapped to its length, so any
// position is valid. Wave 3 ignores the position and draws a fresh value from -255 to 256 on each
// call.
i32 mus_waveform(u32 wave, u32 position) {
  if (!mus_waves_ready) mus_waves_build();
  if ((wave & 3) == 3) return (i32)(mus_host_random() & 511) - 255;
  if (mus_compat_mode == 3) {
    position &= 255;
    switch (wave & 3) {
    case 0: return mus_sine256[position];
    case 1: return mus_ramp256[position];
    default: return mus_square256[position];
    }
  }
  position &= 63;
  switch (wave & 3) {
  case 0: return mus_sine64[position];
  case 1: return mus_ramp64[position];
  default: return mus_square64[position];
  }
}
