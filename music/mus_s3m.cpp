// The S3M loader: a whole module file becomes a song image (song record, song
// info with its tables, instruments with signed 8-bit samples, one event
// stream per pattern and channel, and the output bus). Every number in the
// file is read byte by byte, and every offset and length the file gives is
// clipped to the file before it is used.
#include <cstdio>
#include <cstring>

#include "ks_io.h"
#include "mus_internal.h"

MUS_SONG *mus_song_slots[16];

namespace {

// Reads of the file image that see zeros past its end.
struct MusImage {
  const u8 *data;
  u32 size;
};

u8 mus_rd8(const MusImage &im, u64 at) { return at < im.size ? im.data[at] : 0; }
u16 mus_rd16(const MusImage &im, u64 at) { return (u16)(mus_rd8(im, at) | (mus_rd8(im, at + 1) << 8)); }
u32 mus_rd32(const MusImage &im, u64 at) {
  return (u32)mus_rd16(im, at) | ((u32)mus_rd16(im, at + 2) << 16);
}

// Effect-memory group lists by compatibility mode, as letter strings; a
// string per group, list A then list B.
const char *const mus_groups_mode1[] = {"DEFJQRS", "G", "HU", "ABCDEFGIJKLMNOPQRSTVWXYZ", "G", "HU"};
const char *const mus_groups_mode2[] = {"DEFIJQRS", "G", "HU", "O",
                                        "ABCDEFGIJKLMNOPQRSTVWXYZ", "G", "HU", "O"};
const char *const mus_groups_mode3[] = {"D", "EFG", "HU", "I", "J", "N", "O", "P", "Q", "R", "S",
                                        "T", "W", "Y",
                                        "D", "EFG", "HU", "I", "J", "N", "O", "P", "Q", "R", "S",
                                        "T", "W", "Y"};

// Bytes of a group list set: one count byte, then per group a u16 count and
// its u16 opcodes (little-endian, at whatever address they fall).
u32 mus_groups_size(const char *const *groups, u32 count) {
  u32 size = 1;
  for (u32 i = 0; i < count * 2; i++) size += 2 + 2 * (u32)strlen(groups[i]);
  return size;
}

void mus_groups_write(u8 *out, const char *const *groups, u32 count) {
  *out++ = (u8)count;
  for (u32 i = 0; i < count * 2; i++) {
    u32 n = (u32)strlen(groups[i]);
    *out++ = (u8)n;
    *out++ = 0;
    for (u32 k = 0; k < n; k++) {
      u16 opcode = (u16)(MUS_OP_EFFECT_BASE + (groups[i][k] - 'A' + 1));
      *out++ = (u8)opcode;
      *out++ = (u8)(opcode >> 8);
    }
  }
}

// One unpacked cell of a pattern.
struct MusCell {
  u8 note, instrument, volume, command, param;
};

const u8 MUS_NO_NOTE = 255, MUS_NOTE_OFF = 254, MUS_NO_VOLUME = 255, MUS_NO_COMMAND = 255;
const u32 MUS_ROWS = 64, MUS_CHANNELS = 32;
const u8 MUS_CMD_G = 7, MUS_CMD_L = 12, MUS_CMD_S = 19, MUS_CMD_LAST = 26;

// Writes an event stream, or only counts its bytes when out is null.
struct MusStream {
  u8 *out;
  u32 pos;
  u32 last_row;
};

void mus_put(MusStream &s, u8 byte) {
  if (s.out) s.out[s.pos] = byte;
  s.pos++;
}

// The row-delta byte that opens every entry; the row becomes the track's last.
void mus_entry(MusStream &s, u32 row) {
  mus_put(s, (u8)(row - s.last_row));
  s.last_row = row;
}

void mus_event_volume(MusStream &s, u32 row, u8 volume) {
  mus_entry(s, row);
  mus_put(s, MUS_OP_MAIN_VOICE);
  mus_put(s, 128 | MUS_OP_VOLUME);
  mus_put(s, 0);
  mus_put(s, 0);
  mus_put(s, (u8)(volume * 2));
}

void mus_event_instrument(MusStream &s, u32 row, u8 instrument) {
  mus_entry(s, row);
  mus_put(s, MUS_OP_MAIN_VOICE);
  mus_put(s, 128 | MUS_OP_INSTRUMENT);
  mus_put(s, 0);
  mus_put(s, 0);
  mus_put(s, (u8)(instrument - 1));
}

void mus_event_note_off(MusStream &s, u32 row) {
  mus_entry(s, row);
  mus_put(s, MUS_OP_MAIN_VOICE);
  mus_put(s, MUS_OP_NOTE_OFF);
  mus_put(s, 0);
  mus_put(s, 0);
}

// Effects with a duration of one row; a parameter of 0 is left out so that
// the effect memory supplies it.
void mus_event_effect(MusStream &s, u32 row, u8 opcode, u8 param) {
  mus_entry(s, row);
  mus_put(s, MUS_OP_MAIN_VOICE);
  mus_put(s, (u8)(opcode | (param ? 128 : 0)));
  mus_put(s, 0);
  mus_put(s, 1);
  if (param) mus_put(s, param);
}

// A note byte as the engine's note number ((octave + 1) x 12 + semitone), or
// -1 when it is none. Semitones above 11 and octaves above 7 do not exist in
// the format; dropping them keeps every note event below 128.
int mus_note_number(u8 note) {
  if (note >= MUS_NOTE_OFF) return -1;
  u32 octave = note >> 4, semitone = note & 15;
  if (semitone > 11 || octave > 7) return -1;
  return (int)((octave + 1) * 12 + semitone);
}

bool mus_has_effect(const MusCell &c) { return c.command <= MUS_CMD_LAST; }

// The events of one row of one track, from the cells of its channels in order.
void mus_track_row(MusStream &s, u32 row, MusCell *cells, u32 count) {
  // A merged track keeps only the commands from its last note cut on.
  if (count > 1) {
    int last_sd = -1;
    for (u32 i = 0; i < count; i++)
      if (cells[i].command == MUS_CMD_S && (cells[i].param & 0xF0) == 0xD0) last_sd = (int)i;
    for (int i = 0; i < last_sd; i++) {
      cells[i].command = MUS_NO_COMMAND;
      cells[i].param = 0;
    }
  }
  int last_s = -1;
  for (u32 i = 0; i < count; i++)
    if (cells[i].command == MUS_CMD_S) last_s = (int)i;
  if (last_s >= 0) mus_event_effect(s, row, MUS_OP_NOTE_DELAY, cells[last_s].param);

  for (u32 i = 0; i < count; i++) {
    const MusCell &c = cells[i];
    if (c.command == MUS_CMD_G || c.command == MUS_CMD_L) continue;
    int note = mus_note_number(c.note);
    bool has_volume = c.volume != MUS_NO_VOLUME;
    if (note >= 0) {
      mus_entry(s, row);
      mus_put(s, MUS_OP_ALL_VOICES);
      if (c.instrument && has_volume) {
        mus_put(s, MUS_OP_NOTE);
        mus_put(s, (u8)(note | 128));
        mus_put(s, 0);
        mus_put(s, (u8)(c.instrument - 1));
        mus_put(s, (u8)(c.volume * 2));
      } else if (c.instrument) {
        mus_put(s, 128 | MUS_OP_NOTE);
        mus_put(s, (u8)note);
        mus_put(s, 0);
        mus_put(s, (u8)(c.instrument - 1));
      } else {
        mus_put(s, MUS_OP_NOTE);
        mus_put(s, (u8)note);
        mus_put(s, 0);
        if (has_volume) mus_event_volume(s, row, c.volume);
      }
    } else if (c.note == MUS_NOTE_OFF) {
      mus_event_note_off(s, row);
      if (c.instrument) mus_event_instrument(s, row, c.instrument);
      if (has_volume) mus_event_volume(s, row, c.volume);
    } else if (c.instrument) {
      mus_event_instrument(s, row, c.instrument);
      if (has_volume) mus_event_volume(s, row, c.volume);
    } else if (has_volume) {
      mus_event_volume(s, row, c.volume);
    }
  }

  // The effect of the row: the last cell that has one.
  for (int i = (int)count - 1; i >= 0; i--) {
    const MusCell &c = cells[i];
    if (!mus_has_effect(c)) continue;
    if (c.command == MUS_CMD_G || c.command == MUS_CMD_L) {
      u8 opcode = (u8)(MUS_OP_EFFECT_BASE + c.command);
      int note = mus_note_number(c.note);
      bool has_note = note >= 0 || c.note == MUS_NOTE_OFF;
      u8 target = note >= 0 ? (u8)(note + 1) : 0;
      mus_entry(s, row);
      mus_put(s, MUS_OP_MAIN_VOICE);
      if (c.instrument) {
        // The instrument is reduced by 1 like a note event's: 0 is the first sample.
        u16 instrument = (u16)(c.instrument - 1);
        mus_put(s, (u8)(opcode | 128));
        mus_put(s, 128);
        mus_put(s, 1);
        mus_put(s, c.param);
        mus_put(s, target);
        mus_put(s, (u8)instrument);
        mus_put(s, (u8)(instrument >> 8));
      } else if (has_note) {
        mus_put(s, opcode);
        mus_put(s, 128);
        mus_put(s, 1);
        mus_put(s, c.param);
        mus_put(s, target);
      } else {
        mus_put(s, (u8)(opcode | (c.param ? 128 : 0)));
        mus_put(s, 0);
        mus_put(s, 1);
        if (c.param) mus_put(s, c.param);
      }
      if (c.note == MUS_NOTE_OFF) mus_event_note_off(s, row);
      if (c.volume != MUS_NO_VOLUME) mus_event_volume(s, row, c.volume);
    } else {
      mus_event_effect(s, row, (u8)(MUS_OP_EFFECT_BASE + c.command), c.param);
    }
    break;
  }
}

// Unpacks one pattern into 64 x 32 cells; the packed data is clipped to the file.
void mus_pattern_unpack(const MusImage &im, u32 parapointer, MusCell *cells) {
  for (u32 i = 0; i < MUS_ROWS * MUS_CHANNELS; i++)
    cells[i] = {MUS_NO_NOTE, 0, MUS_NO_VOLUME, MUS_NO_COMMAND, 0};
  if (parapointer == 0) return;
  u64 at = (u64)parapointer * 16 + 2;
  for (u32 row = 0; row < MUS_ROWS && at < im.size; row++) {
    while (at < im.size) {
      u8 what = im.data[at++];
      if (what == 0) break;
      MusCell &dst = cells[row * MUS_CHANNELS + (what & 31)];
      if (what & 32) {
        dst.note = mus_rd8(im, at);
        dst.instrument = mus_rd8(im, at + 1);
        at += 2;
      }
      if (what & 64) {
        u8 v = mus_rd8(im, at);
        dst.volume = v == MUS_NO_VOLUME ? v : (v > 64 ? 64 : v);
        at += 1;
      }
      if (what & 128) {
        dst.command = mus_rd8(im, at);
        dst.param = mus_rd8(im, at + 1);
        at += 2;
      }
    }
  }
}

// Channels of each track: tracks[t] lists the file's channels in order.
struct MusTrackMap {
  u8 channels[32][32];
  u8 count[32];
};

void mus_pattern_streams(MusStream *streams, const MusTrackMap &map, MusCell *cells) {
  MusCell row_cells[32];
  for (u32 t = 0; t < 32; t++) {
    streams[t].last_row = 0;
    for (u32 row = 0; row < MUS_ROWS; row++) {
      u32 n = map.count[t];
      for (u32 k = 0; k < n; k++) row_cells[k] = cells[row * MUS_CHANNELS + map.channels[t][k]];
      mus_track_row(streams[t], row, row_cells, n);
    }
  }
}

}  // namespace

MUS_SONG *mus_s3m_convert(const u8 *data, u32 size, u8 variant, MUS_POOL *pool) {
  if (!data || !pool || size < 0x60) return nullptr;
  MusImage im = {data, size};
  u32 order_count = mus_rd16(im, 0x20);
  u32 ins_count = mus_rd16(im, 0x22);
  u32 pat_count = mus_rd16(im, 0x24);
  u32 s3m_flags = mus_rd16(im, 0x26);
  u32 version = mus_rd16(im, 0x28);
  u32 ffi = mus_rd16(im, 0x2A);
  u32 header_end = 0x60 + order_count + 2 * ins_count + 2 * pat_count;
  // The tables of the header must lie inside the file: a count that points
  // past its end is not a module.
  if (header_end > size) return nullptr;
  u32 ins_table = 0x60 + order_count;
  u32 pat_table = ins_table + 2 * ins_count;

  u32 mode = version < 0x1310 ? 1 : (version < 0x1400 ? 2 : 3);
  const char *const *groups = mode == 1 ? mus_groups_mode1 : (mode == 2 ? mus_groups_mode2 : mus_groups_mode3);
  u32 group_count = mode == 1 ? 3 : (mode == 2 ? 4 : 14);

  MUS_SONG *song = nullptr;
  MusCell *cells = nullptr;
  u32 track_count = 32 * pat_count;
  do {
    // Song record with its pointer arrays and the closing zero word.
    u32 pointers = ins_count + track_count + 1;
    u32 record_size = (u32)sizeof(MUS_SONG) + pointers * (u32)sizeof(void *) + 4;
    song = (MUS_SONG *)mus_pool_alloc(pool, record_size, 8, 1);
    if (!song) break;
    memset(song, 0, record_size);
    void **arrays = (void **)(song + 1);
    song->extra_count = 0;
    song->instrument_count = ins_count;
    song->track_count = track_count;
    song->bus_count = 1;
    song->extra = arrays;
    song->instruments = (MUS_INSTRUMENT **)arrays;
    song->tracks = (MUS_TRACK **)(arrays + ins_count);
    song->buses = (MUS_BUS **)(arrays + ins_count + track_count);

    song->name = (u8 *)mus_pool_alloc(pool, 32, 4, 1);
    if (!song->name) break;
    memset(song->name, 0, 32);
    memcpy(song->name, data, 28);

    // Song info with its tables and group lists in one block.
    u32 groups_size = mus_groups_size(groups, group_count);
    u32 info_size = (u32)sizeof(MUS_SONG_INFO) + 3 * 32 + 2 * order_count + groups_size;
    u8 *info_block = (u8 *)mus_pool_alloc(pool, info_size, 8, 1);
    if (!info_block) break;
    memset(info_block, 0, info_size);
    MUS_SONG_INFO *info = (MUS_SONG_INFO *)info_block;
    song->info = info;
    u8 *tables = info_block + sizeof(MUS_SONG_INFO);
    info->channel_volumes = tables;
    info->channel_pans = tables + 32;
    info->channel_flags = tables + 64;
    info->orders = (u16 *)(tables + 96);
    info->groups = tables + 96 + 2 * order_count;
    mus_groups_write(info->groups, groups, group_count);

    u8 master = mus_rd8(im, 0x33);
    u8 global = mus_rd8(im, 0x30);
    u8 speed = mus_rd8(im, 0x31);
    u8 tempo = mus_rd8(im, 0x32);
    info->master_volume = (u8)(master & 0x7F);
    info->mixer_global_volume = 128;
    info->global_volume = (u8)((global > 64 ? 64 : global) * 2);
    info->ticks_per_row = (u32)speed * 6;
    // A tempo of 0 would divide by zero: the format's default takes its place.
    info->tempo_value = 600000000u / (tempo ? tempo : 125);
    info->pan_scale = 128;
    info->restart_order = 0;
    u8 f0 = (s3m_flags & 1) ? 0 : 1;
    if (s3m_flags & 8) f0 |= 0x10;
    if (s3m_flags & 16)
      f0 |= 64;
    else if (version >= 0x1400)
      f0 |= 32;
    u8 f1 = version < 0x1400 ? 19 : 17;
    if (!(s3m_flags & 64)) f1 |= 8;
    if (version == 0x1300) f1 &= (u8)~8;
    u8 f2 = (master & 0x80) ? 1 : 0;
    if (version >= 0x1400) {
      if (variant <= 2) f2 |= 20;
    } else if (variant == 0 || variant == 2) {
      f2 |= 12;
    } else if (variant == 1) {
      f2 |= 4;
    }
    f2 = (u8)(f2 | (mode << 5));
    u8 f3 = variant == 0 ? 2 : (variant <= 2 ? 1 : 0);
    info->flags[0] = f0;
    info->flags[1] = f1;
    info->flags[2] = f2;
    info->flags[3] = f3;
    info->flags[4] = 0;
    info->order_count = (u16)order_count;
    info->last_channel = 31;
    if (s3m_flags & 16) {
      info->freq_lower = 1068288;
      info->freq_upper = 8088576;
    } else if (version >= 0x1400) {
      info->freq_lower = 0;
      info->freq_upper = 0xFFFFFFFFu;
    } else if (variant == 1 || variant == 2) {
      info->freq_lower = 110848;
      info->freq_upper = 57267712;
    } else {
      info->freq_lower = 111360;
      info->freq_upper = 57265920;
    }

    // Channels to tracks.
    MusTrackMap map;
    memset(&map, 0, sizeof(map));
    for (u32 i = 0; i < 32; i++) info->channel_volumes[i] = 128;
    for (u32 i = 0; i < 32; i++) {
      u8 setting = mus_rd8(im, 0x40 + i);
      if (version >= 0x1400) {
        map.channels[i][map.count[i]++] = (u8)i;
        info->channel_flags[i] = (setting & 0x80) ? 48 : 16;
        info->channel_pans[i] = 64;
      } else {
        u32 t = setting & 31;
        if (!(setting & 0x80) && t < 31) map.channels[t][map.count[t]++] = (u8)i;
        info->channel_flags[i] = 16;
        if (i < 8)
          info->channel_pans[i] = variant == 0 ? 0 : 24;
        else if (i < 16)
          info->channel_pans[i] = variant == 0 ? 128 : 96;
        else
          info->channel_pans[i] = 64;
      }
    }
    if (version >= 0x1320) {
      for (u32 i = 0; i < 32; i++) {
        u8 pan = mus_rd8(im, header_end + i);
        if (!(pan & 0x20)) continue;
        // From 0x1400 channel i is track i; below it the channel's type names the track.
        u32 t = version >= 0x1400 ? i : (mus_rd8(im, 0x40 + i) & 31);
        info->channel_pans[t] = (u8)((pan & 15) * 8);
      }
    }

    for (u32 i = 0; i < order_count; i++) {
      u8 o = data[0x60 + i];
      info->orders[i] = o == 254 ? 65534 : (o == 255 ? 65535 : o);
    }

    // Instruments.
    MUS_INSTRUMENT *ins = nullptr;
    if (ins_count) {
      ins = (MUS_INSTRUMENT *)mus_pool_alloc(pool, ins_count * (u32)sizeof(MUS_INSTRUMENT), 8, 1);
      if (!ins) break;
      memset(ins, 0, ins_count * sizeof(MUS_INSTRUMENT));
    }
    bool failed = false;
    for (u32 i = 0; i < ins_count && !failed; i++) {
      MUS_INSTRUMENT *r = &ins[i];
      song->instruments[i] = r;
      u64 at = (u64)mus_rd16(im, ins_table + 2 * i) * 16;
      // A parapointer of 0, or one whose record is not in the file, is an empty slot.
      bool present = at != 0 && at + 0x50 <= size && mus_rd8(im, at) == 1;
      r->priority = 128;
      if (!present) {
        r->id = MUS_INSTRUMENT_NONE;
        r->default_volume = 128;
        r->c4_speed = 8363;
        continue;
      }
      u8 sflags = mus_rd8(im, at + 0x1F);
      u8 volume = mus_rd8(im, at + 0x1C);
      r->id = (u16)i;
      r->default_volume = (u8)((volume > 64 ? 64 : volume) * 2);
      r->c4_speed = mus_rd32(im, at + 0x20);
      u32 length = mus_rd32(im, at + 0x10);
      u32 loop_begin = mus_rd32(im, at + 0x14);
      u32 loop_end = mus_rd32(im, at + 0x18);
      u64 segment = (((u64)mus_rd8(im, at + 0x0D) << 16) + mus_rd16(im, at + 0x0E)) * 16;
      u32 width = (sflags & 4) ? 2 : 1;
      // Pack byte 4 marks 8-bit data stored as 4-bit deltas: a table of 16
      // signed steps, then two steps a byte, low nibble first. Read as plain
      // bytes it would play as noise.
      bool packed = width == 1 && mus_rd8(im, at + 0x1E) == MUS_S3M_PACK_DELTA4;
      u64 available = segment < size ? (size - segment) / width : 0;
      if (packed) available = available > 16 ? (available - 16) * 2 : 0;
      if (length > available) length = (u32)available;
      if (loop_end > length) loop_end = length;
      bool loop = (sflags & 1) && loop_begin < loop_end;
      r->length = length;
      r->loop_begin = loop ? loop_begin : 0;
      r->loop_end = loop ? loop_end : 0;
      r->flags = loop ? MUS_SAMPLE_LOOP : 0;
      if (!loop) {
        r->loop_begin = loop_begin < length ? loop_begin : 0;
        r->loop_end = loop_end;
      }
      if (length) {
        r->data = (i8 *)mus_pool_alloc(pool, length, 4, 1);
        if (!r->data) {
          failed = true;
          break;
        }
        const u8 *src = data + segment + (width == 2 ? 1 : 0);
        if (packed) {
          const u8 *steps = src;
          const u8 *nibbles = src + 16;
          u8 value = 0;
          for (u32 k = 0; k < length; k++) {
            u8 code = (u8)((nibbles[k >> 1] >> ((k & 1) * 4)) & 15);
            value = (u8)(value + steps[code]);
            r->data[k] = (i8)value;
          }
        } else {
          u8 add = ffi == 2 ? 128 : 0;
          for (u32 k = 0; k < length; k++) r->data[k] = (i8)(u8)(src[(u64)k * width] + add);
        }
      }
    }
    if (failed) break;

    // Tracks and their event streams.
    MUS_TRACK *tracks = nullptr;
    if (track_count) {
      tracks = (MUS_TRACK *)mus_pool_alloc(pool, track_count * (u32)sizeof(MUS_TRACK), 8, 1);
      if (!tracks) break;
      memset(tracks, 0, track_count * sizeof(MUS_TRACK));
      cells = (MusCell *)mus_pool_alloc(pool, MUS_ROWS * MUS_CHANNELS * (u32)sizeof(MusCell), 4, 1);
      if (!cells) break;
    }
    for (u32 p = 0; p < pat_count && !failed; p++) {
      mus_pattern_unpack(im, mus_rd16(im, pat_table + 2 * p), cells);
      MusStream streams[32];
      for (u32 t = 0; t < 32; t++) streams[t] = {nullptr, 0, 0};
      mus_pattern_streams(streams, map, cells);
      u32 total = 0;
      for (u32 t = 0; t < 32; t++) total += streams[t].pos;
      u8 *block = nullptr;
      if (total) {
        block = (u8 *)mus_pool_alloc(pool, total, 4, 1);
        if (!block) {
          failed = true;
          break;
        }
      }
      u32 offset = 0;
      for (u32 t = 0; t < 32; t++) {
        MUS_TRACK *track = &tracks[p * 32 + t];
        song->tracks[p * 32 + t] = track;
        track->pattern = (u16)p;
        track->channel = (u8)t;
        track->length = streams[t].pos;
        // Track 0 holds the pattern's block even when its own stream is empty.
        track->stream = block && (t == 0 || streams[t].pos) ? block + offset : nullptr;
        streams[t].out = block ? block + offset : nullptr;
        streams[t].pos = 0;
        offset += track->length;
      }
      if (block) mus_pattern_streams(streams, map, cells);
    }
    if (failed) break;
    if (cells) {
      mus_pool_free(pool, cells);
      cells = nullptr;
    }

    // The bus with its one output unit.
    u32 bus_size = (u32)sizeof(MUS_BUS) + (u32)sizeof(MUS_UNIT);
    MUS_BUS *bus = (MUS_BUS *)mus_pool_alloc(pool, bus_size, 8, 1);
    if (!bus) break;
    memset(bus, 0, bus_size);
    bus->id = 0;
    bus->unit_count = 1;
    bus->units = (MUS_UNIT *)(bus + 1);
    bus->units[0].type = 1;
    song->buses[0] = bus;

    mus_pool_commit(pool);
    return song;
  } while (false);
  mus_pool_rollback(pool);
  return nullptr;
}

MUS_SONG *mus_s3m_load(const char *name, u8 variant, MUS_POOL *pool) {
  if (!name || !pool) return nullptr;
  KS_FILE *file = ks_io_fopen(name, "rb");
  if (!file) return nullptr;
  MUS_SONG *song = nullptr;
  if (ks_io_fseek(file, 0, SEEK_END) == 0) {
    long size = ks_io_ftell(file);
    if (size > 0 && size < 0x7FFFFFFFL && ks_io_fseek(file, 0, SEEK_SET) == 0) {
      u8 *image = (u8 *)mus_pool_alloc(pool, (u32)size, 4, 0);
      if (image) {
        if (ks_io_fread(image, 1, (size_t)size, file) == (size_t)size)
          song = mus_s3m_convert(image, (u32)size, variant, pool);
        mus_pool_free(pool, image);
      }
    }
  }
  ks_io_fclose(file);
  return song;
}

void mus_song_set_slot(u32 slot, MUS_SONG *song) {
  if (slot < 16) mus_song_slots[slot] = song;
}

void mus_api_song_set(u32 slot, MUS_SONG *song) { mus_song_set_slot(slot, song); }

// Frees every block of a song record from a pool (the record itself last).
static void mus_song_blocks_free(MUS_SONG *song, MUS_POOL *pool, bool record) {
  // A song that is playing must not go on from freed blocks.
  if (song == mus_current_song) mus_song_stop(0);
  if (song->name) mus_pool_free(pool, song->name);
  if (song->info) mus_pool_free(pool, song->info);
  if (song->extra_count && song->extra[0]) mus_pool_free(pool, song->extra[0]);
  if (song->bus_count && song->buses[0]) mus_pool_free(pool, song->buses[0]);
  for (u32 i = 0; i < song->instrument_count; i++)
    if (song->instruments[i] && song->instruments[i]->data) mus_pool_free(pool, song->instruments[i]->data);
  for (u32 i = 0; i < song->track_count; i++)
    if (song->tracks[i] && song->tracks[i]->channel == 0 && song->tracks[i]->stream)
      mus_pool_free(pool, song->tracks[i]->stream);
  if (song->instrument_count && song->instruments[0]) mus_pool_free(pool, song->instruments[0]);
  if (song->track_count && song->tracks[0]) mus_pool_free(pool, song->tracks[0]);
  if (record) mus_pool_free(pool, song);
}

void mus_song_free(u32 slot, MUS_POOL *pool) {
  if (slot >= 16 || !mus_song_slots[slot]) return;
  mus_song_blocks_free(mus_song_slots[slot], pool, true);
  mus_song_slots[slot] = nullptr;
}

void mus_song_free_slot(u32 slot) {
  if (slot >= 16 || !mus_song_slots[slot]) return;
  // The record goes too and the slot is cleared: a kept record would point at
  // the blocks just freed.
  mus_song_blocks_free(mus_song_slots[slot], mus_engine_pool, true);
  mus_song_slots[slot] = nullptr;
}

void mus_api_song_free(u32 slot) { mus_song_free_slot(slot); }

int mus_song_create_empty(u32 slot) {
  if (slot >= 16 || !mus_engine_pool) return 1;
  MUS_POOL *pool = mus_engine_pool;
  do {
    u32 pointers = 1;
    u32 record_size = (u32)sizeof(MUS_SONG) + pointers * (u32)sizeof(void *) + 4;
    MUS_SONG *song = (MUS_SONG *)mus_pool_alloc(pool, record_size, 8, 1);
    if (!song) break;
    memset(song, 0, record_size);
    void **arrays = (void **)(song + 1);
    song->extra = arrays;
    song->instruments = (MUS_INSTRUMENT **)arrays;
    song->tracks = (MUS_TRACK **)arrays;
    song->buses = (MUS_BUS **)arrays;
    song->bus_count = 1;
    song->name = (u8 *)mus_pool_alloc(pool, 32, 4, 1);
    if (!song->name) break;
    memset(song->name, 0, 32);
    u32 info_size = (u32)sizeof(MUS_SONG_INFO) + 3 * 16 + 2 * 2;
    u8 *block = (u8 *)mus_pool_alloc(pool, info_size, 8, 1);
    if (!block) break;
    memset(block, 0, info_size);
    MUS_SONG_INFO *info = (MUS_SONG_INFO *)block;
    song->info = info;
    info->master_volume = 48;
    info->mixer_global_volume = 128;
    info->global_volume = 128;
    info->ticks_per_row = 36;
    info->tempo_value = 4800000;
    info->pan_scale = 128;
    info->restart_order = 0;
    info->flags[0] = 103;
    info->flags[1] = 210;
    info->flags[2] = 1;
    info->order_count = 2;
    info->last_channel = 16;
    info->freq_lower = 0;
    info->freq_upper = 0xFFFFFFFFu;
    u8 *tables = block + sizeof(MUS_SONG_INFO);
    info->channel_volumes = tables;
    info->channel_pans = tables + 16;
    info->channel_flags = tables + 32;
    info->orders = (u16 *)(tables + 48);
    for (u32 i = 0; i < 16; i++) {
      info->channel_volumes[i] = 128;
      info->channel_pans[i] = 64;
      info->channel_flags[i] = 16;
    }
    info->orders[0] = 0;
    info->orders[1] = 65535;
    info->groups = nullptr;
    u32 bus_size = (u32)sizeof(MUS_BUS) + (u32)sizeof(MUS_UNIT);
    MUS_BUS *bus = (MUS_BUS *)mus_pool_alloc(pool, bus_size, 8, 1);
    if (!bus) break;
    memset(bus, 0, bus_size);
    bus->unit_count = 1;
    bus->units = (MUS_UNIT *)(bus + 1);
    bus->units[0].type = 1;
    song->buses[0] = bus;
    mus_pool_commit(pool);
    mus_song_slots[slot] = song;
    return 0;
  } while (false);
  mus_pool_rollback(pool);
  return 1;
}
