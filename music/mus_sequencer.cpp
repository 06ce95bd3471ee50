// The sequencer: sub-ticks, rows, orders, pattern breaks, jumps, loops and
// delays, the visited-row bitmaps that end a song, and the silent seek
// variant of the sub-tick.
#include <cstring>

#include "mus_internal.h"
#include "mus_play.h"

// A null stream position marks a channel with nothing left to play, and the scans below skip it.
// Otherwise the position points at the next event itself, past its row delta, so handlers start
// reading at the opcode.
MUS_TRACK *mus_channel_track[MUS_MAX_CHANNELS];
u8 *mus_channel_stream_pos[MUS_MAX_CHANNELS];
// Rows until the channel's next event: 0 means it is due in the current row, and mus_row_step
// lowers the other counts once per row.
u32 mus_channel_rows_to_event[MUS_MAX_CHANNELS];
// Sub-ticks a due event still has to wait. It counts down at the end of a sub-tick, so a delay of
// 3 set during sub-tick n lets the event play in sub-tick n + 3.
u32 mus_channel_event_delay[MUS_MAX_CHANNELS];

u32 mus_ticks_per_row = 36;
u32 mus_tick_counter = 36;
u32 mus_row_elapsed = 0;
u8 mus_row_begins = 1;
u32 mus_tempo_value = 4800000;
// Both are stored plus one so that 0 can mean no request: mus_break_row 17 leads to row 16, and
// mus_jump_order 1 leads to order 0.
u32 mus_break_row = 0, mus_jump_order = 0;
u32 mus_loop_row = 0xFFFFFFFFu;
u8 mus_loop_count = 0, mus_loop_jump = 0, mus_loop_seen = 0;
// mus_row_repeats counts the replays still to come, while mus_row_repeats_new only tells
// mus_tick_prepare to lengthen the effects and is cleared there.
u32 mus_row_repeats = 0, mus_row_repeats_new = 0;
// One past the highest channel that still had a due event at the last scan. They shrink during a
// row to save work, so whatever makes events due again must set them back to the channel count.
u32 mus_due_scan_limit = 0, mus_delay_scan_limit = 0;
u8 mus_global_volume = 128, mus_global_volume_next = 128;
u8 mus_master_volume = 0, mus_mixer_global_volume = 128, mus_pan_scale = 128;
u8 mus_compat_mode = 3;
u8 mus_event_stop = 0;

static const u32 MUS_NONE = 0xFFFFFFFFu;

static const u8 *mus_track_end(u32 channel) {
  const MUS_TRACK *t = mus_channel_track[channel];
  return t && t->stream ? t->stream + t->length : nullptr;
}

// Clears the track along with the position, so mus_track_end gives null and a later step or skip
// of this channel ends at once.
static void mus_channel_exhaust(u32 channel) {
  mus_channel_stream_pos[channel] = nullptr;
  mus_channel_track[channel] = nullptr;
  mus_channel_rows_to_event[channel] = MUS_NONE;
  mus_channel_event_delay[channel] = MUS_NONE;
}

static bool mus_channel_due(u32 channel) {
  return mus_channel_stream_pos[channel] && mus_channel_rows_to_event[channel] == 0;
}

// Passes over one event at p (prefixes and one-byte events one at a time,
// then opcode, sub, argument and extra bytes); never past end.
static const u8 *mus_event_pass(const u8 *p, const u8 *end) {
  while (p < end) {
    u32 op = *p & 127;
    // Opcodes 123 to 127 are prefixes and the loop goes on to what follows them; 16 to 31 are
    // whole events of a single byte.
    if (op >= 123 || (op >= 16 && op < 32)) {
      p++;
      if (op >= 16 && op < 32) return p;
      continue;
    }
    if (end - p < 3) return end;
    // The top bits of the first two bytes select the number of extra bytes. With bytes 0x85 0x80
    // the opcode is 5 and the code is 3, so the event takes 3 + 4 = 7 bytes.
    u32 code = ((p[1] >> 7) << 1) | (p[0] >> 7);
    static const u8 extra_for_code[4] = {0, 1, 2, 4};
    u32 n = 3u + extra_for_code[code];
    return (u32)(end - p) < n ? end : p + n;
  }
  return end;
}

// After an event: the next byte is the next event's row delta, or the stream ends.
static void mus_track_next(u32 channel) {
  u8 *p = mus_channel_stream_pos[channel];
  const u8 *end = mus_track_end(channel);
  if (!p || !end || p >= end) {
    mus_channel_exhaust(channel);
    return;
  }
  // The delta counts from the row of the event just passed: 0 puts the next event in the same row,
  // and the caller's loop then picks it up at once.
  mus_channel_rows_to_event[channel] = *p;
  mus_channel_stream_pos[channel] = p + 1;
  // A delta in the last byte has no event behind it, so the channel ends here instead of coming
  // due at the end of its stream.
  if (p + 1 >= end) mus_channel_exhaust(channel);
}

// Bit 7 of the opcode byte is part of the length code, so it is masked off before indexing the
// handler table. The handler reports through mus_event_stop, which is cleared first so that an
// earlier event's stop is not seen again.
int mus_event_dispatch(u32 opcode, u32 channel) {
  mus_event_stop = 0;
  mus_current_opcode = (u8)(opcode & 127);
  mus_row_handlers[opcode & 127](channel);
  return mus_event_stop;
}

int mus_event_dispatch_seek(u32 opcode, u32 channel) {
  mus_event_stop = 0;
  mus_current_opcode = (u8)(opcode & 127);
  mus_seek_handlers[opcode & 127](channel);
  return mus_event_stop;
}

static void mus_track_step_with(u32 channel, bool seek) {
  // These two are shared by all channels, so they are set before each dispatch; otherwise a value
  // left by another channel's event would reach this one.
  mus_voice_select_mode = 0;
  mus_event_value = 255;
  u8 *p = mus_channel_stream_pos[channel];
  const u8 *end = mus_track_end(channel);
  if (!p || !end || p >= end) {
    mus_channel_exhaust(channel);
    return;
  }
  u8 *before = p;
  int stop = seek ? mus_event_dispatch_seek(*p, channel) : mus_event_dispatch(*p, channel);
  // Ending the song does not leave the function: the stream still moves on below, so a looping
  // song does not meet the same event again.
  if (stop) mus_song_end();
  // A handler that consumed nothing still moves the stream on by its byte.
  if (mus_channel_stream_pos[channel] == before) mus_channel_stream_pos[channel] = before + 1;
  mus_track_next(channel);
}

void mus_track_step(u32 channel) { mus_track_step_with(channel, false); }
void mus_track_step_seek(u32 channel) { mus_track_step_with(channel, true); }

// Moves past a due event without running its handler, then reads the next delta just as a played
// event would, so the channel's row count stays right.
void mus_event_skip(u32 channel) {
  u8 *p = mus_channel_stream_pos[channel];
  const u8 *end = mus_track_end(channel);
  if (!p || !end || p >= end) {
    mus_channel_exhaust(channel);
    return;
  }
  // Prefixes belong to the event they lead.
  while (p < end && (*p & 127) >= 123) p++;
  mus_channel_stream_pos[channel] = (u8 *)mus_event_pass(p, end);
  mus_track_next(channel);
}

// ---- Visited rows --------------------------------------------------------------------

static u8 *mus_order_bitmap(void) {
  // Null covers both missing bitmaps and an order outside either table. Callers take it as nothing
  // recorded, so such a row never counts as visited.
  if (!mus_visited_rows || !mus_song_info) return nullptr;
  u32 order = mus_position.order;
  if (order >= mus_song_info->order_count || order >= mus_visited_count) return nullptr;
  return mus_visited_rows[order];
}

// Tests and marks in one call, so asking twice about the same row gives 1 the second time. Row 13
// is bit 5 of byte 1. Rows from 64 on are neither marked nor reported.
int mus_row_visited(void) {
  u8 *map = mus_order_bitmap();
  u32 row = mus_position.row;
  if (!map || row >= 64) return 0;
  u8 bit = (u8)(1u << (row & 7));
  int was = (map[row >> 3] & bit) != 0;
  map[row >> 3] |= bit;
  return was;
}

// Keeps the order's 64 bits as they stood before this visit, for mus_visited_rows_restore to fall
// back on when a pattern loop replays some rows.
void mus_visited_rows_save(void) {
  u8 *map = mus_order_bitmap();
  if (map && mus_visited_scratch) memcpy(mus_visited_scratch, map, 8);
}

// Puts the rows first_row to last_row, both included, back to their saved state, so that a pattern
// loop does not look like the song coming round. Rows visited on an earlier pass through the order
// stay marked, and a real repeat is still found.
void mus_visited_rows_restore(u32 first_row, u32 last_row) {
  u8 *map = mus_order_bitmap();
  if (!map || !mus_visited_scratch) return;
  // The bitmap holds 64 rows.
  if (last_row > 63) last_row = 63;
  for (u32 r = first_row; r <= last_row; r++) {
    u8 bit = (u8)(1u << (r & 7));
    map[r >> 3] = (u8)((map[r >> 3] & ~bit) | (mus_visited_scratch[r >> 3] & bit));
  }
}

void mus_visited_rows_clear(void) {
  if (!mus_visited_rows) return;
  for (u32 i = 0; i < mus_visited_count; i++)
    if (mus_visited_rows[i]) memset(mus_visited_rows[i], 0, 8);
}

void mus_song_end(void) {
  mus_play_state |= MUS_PLAY_ENDED;
  if (!(mus_play_state & MUS_PLAY_LOOP)) mus_play_state &= (u8)~MUS_PLAY_PLAYING;
  // The bitmaps start over with just the current row marked, so a looping song ends again when it
  // next returns to this row.
  mus_visited_rows_clear();
  mus_row_visited();
}

void mus_check_song_loop(void) {
  if (mus_row_visited()) mus_song_end();
}

// ---- Positions -----------------------------------------------------------------------

void mus_set_position(void) {
  // Every channel is emptied first, so one without a track in the new pattern does not keep
  // playing the old pattern's stream.
  for (u32 c = 0; c < MUS_MAX_CHANNELS; c++) mus_channel_exhaust(c);
  if (!mus_tracks) return;
  for (u32 t = 0; t < mus_track_count; t++) {
    MUS_TRACK *tr = mus_tracks[t];
    if (!tr || tr->pattern != mus_position.pattern || tr->channel >= mus_channel_count || !tr->stream ||
        tr->length == 0)
      continue;
    // If two tracks name the same channel, the later one in the list replaces the earlier.
    mus_channel_track[tr->channel] = tr;
    mus_channel_stream_pos[tr->channel] = tr->stream;
  }
  u32 row = mus_position.row;
  for (u32 c = 0; c < mus_channel_count && c < MUS_MAX_CHANNELS; c++) {
    MUS_TRACK *tr = mus_channel_track[c];
    if (!tr) continue;
    const u8 *p = tr->stream, *end = tr->stream + tr->length;
    u32 summed = 0;
    bool placed = false;
    while (p < end) {
      // Walks the deltas to the first event at or after the wanted row. With deltas 2 and 3 and
      // row 4, the sum goes from 2 to 5, so the channel waits 5 - 4 = 1 row. Earlier events are
      // passed over without being played.
      summed += *p++;
      if (summed >= row) {
        if (p >= end) break;
        mus_channel_stream_pos[c] = (u8 *)p;
        mus_channel_rows_to_event[c] = summed - row;
        mus_channel_event_delay[c] = 0;
        placed = true;
        break;
      }
      p = mus_event_pass(p, end);
    }
    if (!placed) mus_channel_exhaust(c);
  }
  mus_due_scan_limit = mus_delay_scan_limit = mus_channel_count;
}

static bool mus_entry_marker(u16 e) { return e == 65533 || e == 65534; }

// Callers set the order and row they want before calling. Marker entries are skipped, 65535 ends
// the list, and mus_set_position then places the channels at the row already in mus_position.
void mus_next_order(void) {
  if (!mus_song_info || !mus_song_info->orders) {
    mus_play_state &= (u8)~MUS_PLAY_PLAYING;
    return;
  }
  const MUS_SONG_INFO *info = mus_song_info;
  u32 count = info->order_count;
  u32 order = mus_position.order;
  // Allows a single trip to the restart order, so a list with nothing playable stops the song
  // instead of going round forever.
  bool restarted = false;
  for (;;) {
    while (order < count && mus_entry_marker(info->orders[order])) order++;
    if (order < count && info->orders[order] != 65535) break;
    // At the end of the list the song goes on at its restart order, when that leads anywhere.
    u32 r = info->restart_order;
    while (r < count && mus_entry_marker(info->orders[r])) r++;
    if (restarted || r >= count || info->orders[r] == 65535) {
      mus_play_state &= (u8)~MUS_PLAY_PLAYING;
      return;
    }
    order = r;
    restarted = true;
  }
  mus_position.order = order;
  mus_position.pattern = info->orders[order];
  // Must follow the new order number, which selects the bitmap, and come before the new row is
  // marked; otherwise a loop back to that row would find it visited and end the song.
  mus_visited_rows_save();
  mus_loop_row = MUS_NONE;
  mus_loop_count = 0;
  mus_loop_jump = 0;
  if (mus_compat_mode == 2 || mus_compat_mode == 3) {
    mus_loop_row = 0;
    mus_loop_seen = 0;
  }
  // The channels' own loops (mode 3) start afresh in a new pattern too: a
  // loop row left from the previous pattern would jump forward.
  for (u32 c = 0; mus_compat_mode == 3 && mus_channels && c < mus_channel_count; c++) {
    mus_channels[c].loop_row = 0;
    mus_channels[c].loop_counter = 0;
    mus_channels[c].flags &= (u8)~MUS_CHANNEL_LOOP_PENDING;
  }
  mus_set_position();
}

int mus_apply_jump(void) {
  if (!mus_break_row && !mus_jump_order) return 0;
  mus_loop_jump = 0;
  // A break without a jump goes to the next order, and a jump without a break starts at row 0. The
  // caller must follow up with mus_next_order, since only the position changes here.
  mus_position.row = mus_break_row ? mus_break_row - 1 : 0;
  mus_position.order = mus_jump_order ? mus_jump_order - 1 : mus_position.order + 1;
  mus_break_row = 0;
  mus_jump_order = 0;
  return 1;
}

int mus_pattern_loop_jump(void) {
  if (!mus_loop_jump || (mus_compat_mode != 2 && mus_compat_mode != 3)) return 0;
  u32 old_row = mus_position.row, row = mus_position.row;
  if (mus_compat_mode == 3) {
    // Several channels may ask to loop in the same row. The highest-numbered one decides the row,
    // but every request is cleared so that none fires on a later row.
    for (u32 c = 0; mus_channels && c < mus_channel_count; c++) {
      if (!(mus_channels[c].flags & MUS_CHANNEL_LOOP_PENDING)) continue;
      row = mus_channels[c].loop_row;
      mus_channels[c].flags &= (u8)~MUS_CHANNEL_LOOP_PENDING;
    }
  } else {
    row = mus_loop_row == MUS_NONE ? 0 : mus_loop_row;
  }
  if (row > 63) row = 63;
  mus_loop_jump = 0;
  // A break or jump on the loop's last row waits for the pass that does not
  // loop: its event sets it again then, and kept now it would fire one row late.
  mus_break_row = mus_jump_order = 0;
  mus_position.row = row;
  // Here old_row is still the loop's last row, because mus_row_step has not advanced it yet. A
  // forward jump replays nothing, so its marks are left alone.
  if (row <= old_row) mus_visited_rows_restore(row, old_row);
  mus_set_position();
  return 1;
}

int mus_pattern_loop_jump_global(void) {
  // Serves the modes other than 2 and 3: in mode 3 the earlier call has already used up the
  // request. It runs after the row was advanced, so current is one past the loop's last row.
  if (!mus_loop_jump || mus_compat_mode == 2) return 0;
  u32 row = mus_loop_row == MUS_NONE ? 0 : mus_loop_row;
  if (row > 63) row = 63;
  mus_loop_jump = 0;
  mus_break_row = mus_jump_order = 0;
  u32 current = mus_position.row;
  mus_position.row = row;
  // A loop that ends on row 63 has advanced to 64: the bitmap ends at 63.
  if (row <= current) mus_visited_rows_restore(row, current > 63 ? 63 : current);
  mus_set_position();
  return 1;
}

void mus_tremor_reset_all(void) {
  for (u32 c = 0; mus_channels && c < mus_channel_count; c++) mus_channels[c].tremor |= MUS_TREMOR_SOUNDING;
}

void mus_row_step(void) {
  bool late = mus_song_info && (mus_song_info->flags[0] & MUS_F0_LATE_EVENTS);
  for (u32 c = 0; c < mus_channel_count && c < MUS_MAX_CHANNELS; c++) {
    // Events still waiting out a delay when the row ends are played now or dropped, as the song's
    // flag says. This has to come before the countdown: a channel left at 0 rows would stay due
    // and carry its old event into the next row.
    while (mus_channel_due(c)) {
      mus_channel_event_delay[c] = 0;
      if (late)
        mus_track_step(c);
      else
        mus_event_skip(c);
    }
  }
  // Lowers the counts before any jump, since mus_set_position writes counts already measured from
  // the new row. An event two rows away is now one row away.
  for (u32 c = 0; c < mus_channel_count && c < MUS_MAX_CHANNELS; c++)
    if (mus_channel_stream_pos[c] && mus_channel_rows_to_event[c]) mus_channel_rows_to_event[c]--;
  mus_tick_counter = mus_ticks_per_row;
  mus_row_elapsed = 0;
  mus_row_begins = 1;
  mus_due_scan_limit = mus_delay_scan_limit = mus_channel_count;
  // The order of these tests settles conflicts. In modes 2 and 3 a pattern loop wins over a break
  // or jump and keeps the row from advancing; in the other modes the break or jump wins and
  // cancels the loop.
  if (!mus_pattern_loop_jump()) {
    mus_position.row++;
    mus_tremor_reset_all();
    if (mus_apply_jump()) {
      mus_next_order();
    } else if (!mus_pattern_loop_jump_global() && mus_position.row >= 64) {
      mus_position.order++;
      mus_position.row = 0;
      mus_next_order();
    }
  }
  // Runs once the position is final: arriving at a row that is already marked means the song has
  // come round.
  mus_check_song_loop();
}

// ---- Effect slots --------------------------------------------------------------------

void mus_voice_fx_expire(void) {
  if (!mus_voice_fx || !mus_voices) return;
  for (u32 v = 0; v < mus_voice_count; v++) {
    MUS_VOICE_FX *row = mus_voice_fx + (u64)v * mus_voice_fx_slots_laid;
    for (u32 s = 0; s < mus_voice_fx_slots_laid; s++) {
      MUS_VOICE_FX &slot = row[s];
      if (!slot.opcode) continue;
      // Duration counts row starts and subticks runs only after it reaches 0. With duration 1 and
      // subticks 2 the effect gets through two sub-ticks of the next row and ends at the start of
      // the third.
      if (mus_row_begins && slot.duration) slot.duration--;
      if (slot.duration) continue;
      if (slot.subticks) {
        slot.subticks--;
        continue;
      }
      mus_fx_end_handlers[slot.opcode & 127](v, s);
    }
  }
}

void mus_channel_fx_expire(void) {
  if (!mus_channel_fx) return;
  for (u32 s = 0; s < mus_channel_fx_slots_laid; s++) {
    MUS_CHANNEL_FX &slot = mus_channel_fx[s];
    if (!slot.opcode) continue;
    if (mus_row_begins && slot.duration) slot.duration--;
    if (slot.duration) continue;
    if (slot.subticks) {
      slot.subticks--;
      continue;
    }
    // Channel slots share the handler tables with voice slots and pass 0 as the voice, so a
    // handler finds its slot by s alone.
    mus_fx_end_handlers[slot.opcode & 127](0, s);
  }
}

void mus_voice_fx_tick(void) {
  if (!mus_voice_fx || !mus_voices) return;
  for (u32 v = 0; v < mus_voice_count; v++) {
    MUS_VOICE_FX *row = mus_voice_fx + (u64)v * mus_voice_fx_slots_laid;
    for (u32 s = 0; s < mus_voice_fx_slots_laid; s++)
      if (row[s].opcode) mus_tick_handlers[row[s].opcode & 127](v, s);
  }
}

void mus_channel_fx_tick(void) {
  if (!mus_channel_fx) return;
  for (u32 s = 0; s < mus_channel_fx_slots_laid; s++)
    if (mus_channel_fx[s].opcode) mus_tick_handlers[mus_channel_fx[s].opcode & 127](0, s);
}

void mus_tick_prepare(void) {
  mus_global_volume = mus_global_volume_next;
  if (!mus_row_repeats_new) return;
  // The row's effects last through its replays and end when the next row begins.
  u32 duration = mus_row_repeats_new + 1;
  if (mus_voice_fx)
    for (u64 i = 0; i < (u64)mus_voice_count * mus_voice_fx_slots_laid; i++)
      if (mus_voice_fx[i].opcode) mus_voice_fx[i].duration = duration;
  for (u32 s = 0; mus_channel_fx && s < mus_channel_fx_slots_laid; s++)
    if (mus_channel_fx[s].opcode) mus_channel_fx[s].duration = duration;
  mus_row_repeats_new = 0;
}

// Outside mode 3 a full volume of 64 plays as 63, for the channel's note volume and for its voices
// in use. It runs after each played event, so a volume just set is caught before it can be mixed.
void mus_volume_64_to_63(u32 channel) {
  if (mus_compat_mode == 3 || !mus_channels || channel >= mus_channel_count) return;
  MUS_CHANNEL &c = mus_channels[channel];
  if (c.note_volume == 64) c.note_volume = 63;
  for (u32 v = 0; mus_voices && v < mus_voice_count; v++) {
    MUS_VOICE &vs = mus_voices[v];
    if ((vs.flags & (MUS_VOICE_FREE | MUS_VOICE_RAW)) || vs.channel != channel || vs.volume != 64) continue;
    vs.volume = 63;
    // Global volume 128 is full scale: 128 * 63 >> 7 gives 63, and a global volume of 64 gives 31.
    vs.mixed_volume = (u8)((u32)mus_global_volume * 63 >> 7);
  }
}

// ---- The sub-tick --------------------------------------------------------------------

static void mus_tick_with(bool seek) {
  if (!mus_current_song) return;
  mus_voice_fx_expire();
  if (!seek) mus_channel_fx_expire();
  // Cleared only after the expiry above has read it, so durations fall once per row or replay and
  // not on each sub-tick.
  mus_row_begins = 0;

  u32 limit = mus_due_scan_limit < MUS_MAX_CHANNELS ? mus_due_scan_limit : MUS_MAX_CHANNELS;
  u32 highest = 0;
  for (u32 c = 0; c < limit; c++) {
    // Plays everything due in this row in stream order and stops at the first event that still has
    // a delay.
    while (mus_channel_due(c) && mus_channel_event_delay[c] == 0) {
      if (seek) {
        mus_track_step_seek(c);
      } else {
        mus_track_step(c);
        mus_volume_64_to_63(c);
      }
    }
    if (mus_channel_due(c)) highest = c + 1;
  }
  mus_due_scan_limit = highest;

  mus_voice_fx_tick();
  if (!seek) mus_channel_fx_tick();

  if (mus_tick_counter) mus_tick_counter--;
  mus_row_elapsed++;
  mus_tick_prepare();
  if (mus_tick_counter < 1) {
    // A replay restarts the sub-tick count without moving the streams back, so events already
    // played are not sent again while running effects and pending delays carry on.
    if (mus_row_repeats == 0) {
      mus_row_step();
      // The delay countdown below belongs to the row that is still running, so a row that has just
      // begun skips it.
      return;
    }
    mus_row_repeats--;
    mus_tick_counter = mus_ticks_per_row;
    mus_row_elapsed = 0;
    mus_row_begins = 1;
  }

  limit = mus_delay_scan_limit < MUS_MAX_CHANNELS ? mus_delay_scan_limit : MUS_MAX_CHANNELS;
  highest = 0;
  for (u32 c = 0; c < limit; c++) {
    if (!mus_channel_due(c)) continue;
    u32 &d = mus_channel_event_delay[c];
    if (d && d != MUS_NONE) d--;
    highest = c + 1;
  }
  mus_delay_scan_limit = highest;
}

void mus_tick(void) { mus_tick_with(false); }
// Seeking uses the seek handlers and leaves out the channel effects and the 64 to 63 volume step,
// but counts rows, repeats and orders the same way.
void mus_tick_seek(void) { mus_tick_with(true); }

// ---- Reset ---------------------------------------------------------------------------

void mus_song_reset(void) {
  if (!mus_current_song || !mus_song_info) return;
  const MUS_SONG_INFO *info = mus_song_info;
  mus_voice_arrays_clear();
  mus_mix_reset();
  for (u32 c = 0; mus_channels && c < mus_channel_count; c++) {
    MUS_CHANNEL &ch = mus_channels[c];
    // The per-channel tables run up to last_channel inclusive; channels beyond it get volume 128
    // and pan 64 instead of a read past the tables.
    bool in_table = c <= info->last_channel;
    ch.volume = in_table && info->channel_volumes ? info->channel_volumes[c] : 128;
    ch.tremor = MUS_TREMOR_SOUNDING;
    ch.pan = in_table && info->channel_pans ? info->channel_pans[c] : 64;
    if (in_table && info->channel_flags && (info->channel_flags[c] & 0x20)) ch.flags |= MUS_CHANNEL_MUTED;
    u8 *sends = mus_channel_sends ? mus_channel_sends + (u64)c * mus_sends_per_channel_laid * 2 : nullptr;
    for (u32 s = 0; sends && s < mus_sends_per_channel_laid; s++) {
      sends[2 * s] = 0;
      // The first send starts at 128 and the others at 0.
      sends[2 * s + 1] = s == 0 ? 128 : 0;
    }
  }
  for (u32 v = 0; mus_voices && v < mus_voice_count; v++) mus_voices[v].flags = MUS_VOICE_FREE;

  mus_ticks_per_row = info->ticks_per_row ? info->ticks_per_row : 1;
  mus_tick_counter = mus_ticks_per_row;
  mus_row_elapsed = 0;
  mus_row_begins = 1;
  mus_tempo_value = info->tempo_value ? info->tempo_value : 4800000;
  mus_unit_frames_left = 0;
  mus_subtick_accumulator = 0;
  mus_break_row = mus_jump_order = 0;
  mus_row_repeats = mus_row_repeats_new = 0;
  mus_loop_count = 0;
  mus_loop_jump = 0;
  mus_loop_row = MUS_NONE;
  mus_frames_per_unit_update();
  mus_subtick_step_set(mus_tempo_value);

  mus_master_volume = info->master_volume;
  mus_mixer_global_volume = info->mixer_global_volume;
  mus_global_volume = mus_global_volume_next = info->global_volume;
  mus_pan_scale = info->pan_scale;
  // The mode is the top three bits of the third flag byte, so 0x60 gives mode 3. It has to be
  // known before the loop row is chosen below.
  mus_compat_mode = (u8)(info->flags[2] >> 5);
  if (mus_compat_mode == 2 || mus_compat_mode == 3) {
    mus_loop_row = 0;
    mus_loop_seen = 0;
  }
  // Order matters: the saved copy is taken while the bitmaps are empty, then the first row is
  // marked. Saved the other way round, a pattern loop back to that row would end the song. The
  // position is read, not set, here.
  mus_visited_rows_clear();
  mus_visited_rows_save();
  mus_row_visited();
  mus_due_scan_limit = mus_delay_scan_limit = mus_channel_count;
}
