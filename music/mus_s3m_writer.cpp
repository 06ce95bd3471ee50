// The S3M writer: the module is laid out as header, orders, parapointers and
// default pans, then the instrument headers and the packed patterns (each on
// a 16-byte paragraph), and the sample data last, so that the 16-bit
// parapointers of headers and patterns stay small whatever the samples weigh.
#include "mus_s3m_writer.h"

#include <cstring>

namespace {

// A null out makes every write a pure measurement. The writers take explicit offsets; pos only
// hands a pattern's start to mus_pattern_write.
struct MusS3mOut {
  u8 *out;
  u32 capacity;
  u32 pos;
  bool overflow;
};

// A byte past capacity is dropped and sets overflow, which is never cleared, so the emitter can
// test it after a run of writes instead of at each one.
void mus_w8(MusS3mOut &o, u32 at, u32 v) {
  if (at >= o.capacity) {
    o.overflow = true;
    return;
  }
  if (o.out) o.out[at] = (u8)v;
}

void mus_w16(MusS3mOut &o, u32 at, u32 v) {
  mus_w8(o, at, v & 0xFF);
  mus_w8(o, at + 1, (v >> 8) & 0xFF);
}

void mus_w32(MusS3mOut &o, u32 at, u32 v) {
  mus_w16(o, at, v & 0xFFFF);
  mus_w16(o, at + 2, v >> 16);
}

// Text that fills the whole width gets no terminating zero; shorter or null text is padded with
// zeros.
void mus_wtext(MusS3mOut &o, u32 at, const char *text, u32 width) {
  u32 n = text ? (u32)strnlen(text, width) : 0;
  for (u32 i = 0; i < width; i++) mus_w8(o, at + i, i < n ? (u8)text[i] : 0);
}

u32 mus_para_align(u32 pos) { return (pos + 15) & ~15u; }

// An instrument without a note still counts as content, because both bytes share flag 32 in the
// packed cell.
bool mus_cell_empty_note(const MUS_S3M_CELL &c) { return c.note == MUS_S3M_NO_NOTE && c.instrument == 0; }

// Writes one pattern at o.pos (which is paragraph aligned); returns its size.
u32 mus_pattern_write(MusS3mOut &o, const MUS_S3M_PATTERN &p) {
  u32 start = o.pos;
  // Two bytes are left for the length word, which is known only after the rows are packed.
  u32 at = start + 2;
  for (u32 row = 0; row < 64; row++) {
    // The row test sits in the inner loop so that rows past p.rows still get their end byte: 64
    // rows are always written.
    for (u32 ch = 0; row < p.rows && ch < p.channels; ch++) {
      const MUS_S3M_CELL &c = p.cells[row * p.channels + ch];
      // The low five bits hold the channel, the upper three say which fields follow. Channel 3
      // with a note and a volume gives 3 + 32 + 64 = 99, then note, instrument and volume.
      u32 what = ch;
      if (!mus_cell_empty_note(c)) what |= 32;
      if (c.volume != MUS_S3M_NO_VOLUME) what |= 64;
      if (c.command != MUS_S3M_NO_COMMAND) what |= 128;
      // An empty cell must be skipped: on channel 0 its byte would be 0, which ends the row.
      if (what == ch) continue;
      mus_w8(o, at++, what);
      if (what & 32) {
        mus_w8(o, at++, c.note);
        mus_w8(o, at++, c.instrument);
      }
      if (what & 64) mus_w8(o, at++, c.volume);
      if (what & 128) {
        mus_w8(o, at++, c.command);
        mus_w8(o, at++, c.info);
      }
    }
    mus_w8(o, at++, 0);
  }
  // The length counts its own two bytes, so an empty pattern gives 2 + 64 = 66. A full one gives 2
  // + 64 x (32 x 6 + 1) = 12354, which fits the word.
  mus_w16(o, start, at - start);
  return at - start;
}

bool mus_desc_valid(const MUS_S3M_DESC *d) {
  // 65534 is even, so padding an odd order count still fits 16 bits; 255 samples is also the size
  // of ins_at in the emitter.
  if (d->order_count > 65534 || d->sample_count > 255 || d->pattern_count > 255) return false;
  if ((d->order_count && !d->orders) || (d->sample_count && !d->samples) ||
      (d->pattern_count && !d->patterns))
    return false;
  for (u32 i = 0; i < d->pattern_count; i++) {
    const MUS_S3M_PATTERN &p = d->patterns[i];
    if (p.rows > 64 || p.channels > 32 || (p.rows && p.channels && !p.cells)) return false;
  }
  for (u32 i = 0; i < d->sample_count; i++) {
    const MUS_S3M_SAMPLE &s = d->samples[i];
    // Other types get only a zeroed header with a name, so their data and loop fields are never
    // read.
    if (s.type != 1) continue;
    if (s.length && !s.data) return false;
    if (s.length > 0x7FFFFFF) return false;
    if (s.loop && (s.loop_begin > s.loop_end || s.loop_end > s.length)) return false;
  }
  return true;
}

}  // namespace

void mus_s3m_desc_default(MUS_S3M_DESC *d) {
  memset(d, 0, sizeof(*d));
  d->version = 0x1320;
  d->ffi = 1;
  d->global_volume = 64;
  d->speed = 6;
  d->tempo = 125;
  d->master_volume = 0xB0;
  for (u32 c = 0; c < 32; c++) d->channel_settings[c] = 255;
  // Channels 0 to 7 alternate between two groups: 0, 8, 1, 9, 2, 10, 3, 11. The rest stay 255.
  for (u32 c = 0; c < 8; c++) d->channel_settings[c] = (u8)((c & 1) ? 8 + c / 2 : c / 2);
  // The loader takes a pan only when bit 0x20 is set and multiplies the low four bits by 8, so
  // this gives 64. The table is written only if write_pans is set.
  for (u32 c = 0; c < 32; c++) d->pans[c] = 0x20 | 8;
}

namespace {

u32 mus_s3m_emit(const MUS_S3M_DESC *d, u8 *out, u32 capacity) {
  MusS3mOut o = {out, capacity, 0, false};
  // The format keeps the order count even; an end marker pads an odd one.
  u32 ord_num = d->order_count + (d->order_count & 1);
  u32 ins_num = d->sample_count, pat_num = d->pattern_count;

  mus_wtext(o, 0, d->title, 28);
  mus_w8(o, 28, 0x1A);
  mus_w8(o, 29, 16);
  mus_w16(o, 30, 0);
  mus_w16(o, 0x20, ord_num);
  mus_w16(o, 0x22, ins_num);
  mus_w16(o, 0x24, pat_num);
  mus_w16(o, 0x26, d->flags);
  mus_w16(o, 0x28, d->version);
  mus_w16(o, 0x2A, d->ffi);
  mus_w8(o, 0x2C, 'S');
  mus_w8(o, 0x2D, 'C');
  mus_w8(o, 0x2E, 'R');
  mus_w8(o, 0x2F, 'M');
  mus_w8(o, 0x30, d->global_volume);
  mus_w8(o, 0x31, d->speed);
  mus_w8(o, 0x32, d->tempo);
  mus_w8(o, 0x33, d->master_volume);
  mus_w8(o, 0x34, 0);                              // no click removal
  mus_w8(o, 0x35, d->write_pans ? 252 : 0);
  for (u32 i = 0x36; i < 0x40; i++) mus_w8(o, i, 0);
  for (u32 c = 0; c < 32; c++) mus_w8(o, 0x40 + c, d->channel_settings[c]);
  u32 at = 0x60;
  for (u32 i = 0; i < ord_num; i++) mus_w8(o, at++, i < d->order_count ? d->orders[i] : 255);
  // Both pointer tables are skipped here and filled in as each block gets its place.
  u32 ins_ptrs = at;
  at += 2 * ins_num;
  u32 pat_ptrs = at;
  at += 2 * pat_num;
  if (d->write_pans) {
    for (u32 c = 0; c < 32; c++) mus_w8(o, at++, d->pans[c]);
  }

  // Instrument headers; their sample segments are filled in below.
  u32 ins_at[255];
  for (u32 i = 0; i < ins_num; i++) {
    at = mus_para_align(at);
    // Parapointers are 16-bit paragraph numbers, so headers and patterns must start below
    // 0x100000.
    if ((at >> 4) > 0xFFFF) return 0;
    ins_at[i] = at;
    mus_w16(o, ins_ptrs + 2 * i, at >> 4);
    const MUS_S3M_SAMPLE &s = d->samples[i];
    bool sample = s.type == 1;
    for (u32 k = 0; k < 0x50; k++) mus_w8(o, at + k, 0);
    mus_w8(o, at, sample ? 1 : 0);
    if (sample) {
      mus_w32(o, at + 0x10, s.length);
      mus_w32(o, at + 0x14, s.loop ? s.loop_begin : 0);
      mus_w32(o, at + 0x18, s.loop ? s.loop_end : 0);
      mus_w8(o, at + 0x1C, s.volume);
      mus_w8(o, at + 0x1F, (s.loop ? 1 : 0) | (s.bits16 ? 4 : 0));
      mus_w32(o, at + 0x20, s.c2spd);
      mus_w8(o, at + 0x4C, 'S');
      mus_w8(o, at + 0x4D, 'C');
      mus_w8(o, at + 0x4E, 'R');
      mus_w8(o, at + 0x4F, 'S');
    }
    mus_wtext(o, at + 0x30, s.name, 28);
    at += 0x50;
  }

  for (u32 i = 0; i < pat_num; i++) {
    at = mus_para_align(at);
    if ((at >> 4) > 0xFFFF) return 0;
    mus_w16(o, pat_ptrs + 2 * i, at >> 4);
    o.pos = at;
    at += mus_pattern_write(o, d->patterns[i]);
  }

  for (u32 i = 0; i < ins_num; i++) {
    const MUS_S3M_SAMPLE &s = d->samples[i];
    if (s.type != 1 || s.length == 0) continue;
    at = mus_para_align(at);
    u32 seg = at >> 4;
    if (seg > 0xFFFFFF) return 0;
    // The segment is 24 bits, high byte first and then the low word: offset 0x123450 is segment
    // 0x12345, stored as 0x01 and 0x2345.
    mus_w8(o, ins_at[i] + 0x0D, seg >> 16);
    mus_w16(o, ins_at[i] + 0x0E, seg & 0xFFFF);
    // With ffi 2 the top bit is flipped, turning signed samples into unsigned ones: -128 becomes 0
    // and 0 becomes 128.
    u32 flip8 = d->ffi == 2 ? 0x80 : 0, flip16 = d->ffi == 2 ? 0x8000 : 0;
    for (u32 k = 0; k < s.length; k++) {
      if (s.bits16) {
        u32 v = ((u32)(u16)((const i16 *)s.data)[k]) ^ flip16;
        mus_w16(o, at, v);
        at += 2;
      } else {
        mus_w8(o, at++, ((u32)(u8)((const i8 *)s.data)[k]) ^ flip8);
      }
    }
    if (o.overflow) return 0;
  }
  // The file ends on a paragraph like every block in it.
  at = mus_para_align(at);
  if (o.overflow) return 0;
  return at;
}

}  // namespace

// Runs the emitter twice: first without a buffer to learn the size, then into the buffer. A null
// out returns just the size, so a caller can allocate first; 0 means failure.
u32 mus_s3m_write(const MUS_S3M_DESC *d, u8 *out, u32 capacity) {
  if (!d || !mus_desc_valid(d)) return 0;
  u32 size = mus_s3m_emit(d, nullptr, 0xFFFFFFFFu);
  if (!out || size == 0) return size;
  if (capacity < size) return 0;
  // Gaps between the paragraph-aligned blocks are zero.
  memset(out, 0, size);
  return mus_s3m_emit(d, out, size);
}
