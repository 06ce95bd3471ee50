// A small S3M file builder for the engine's tests: header, orders,
// parapointers, instruments, sample data and packed patterns laid out byte by
// byte, so that a test can also break any of them on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace s3mfix {

// The what_ flags alone decide which bytes are packed. A value set without its flag is not
// written, and a flag set over a default writes that default, such as note 255.
struct Cell {
  int row, channel;
  int note = 255, instrument = 0, volume = 255, command = 255, param = 0;
  bool what_note = false, what_volume = false, what_command = false;
};

// Cell helpers: which fields are present follows the packing bits.
inline Cell note(int row, int ch, int n, int ins) {
  Cell c{row, ch};
  c.note = n;
  c.instrument = ins;
  c.what_note = true;
  return c;
}
inline Cell with_volume(Cell c, int v) {
  c.volume = v;
  c.what_volume = true;
  return c;
}
inline Cell with_command(Cell c, int cmd, int param) {
  c.command = cmd;
  c.param = param;
  c.what_command = true;
  return c;
}
inline Cell volume(int row, int ch, int v) { return with_volume(Cell{row, ch}, v); }
inline Cell command(int row, int ch, int cmd, int param) { return with_command(Cell{row, ch}, cmd, param); }

struct Sample {
  int type = 1;            // 1 = sample
  int volume = 64;
  int flags = 0;           // bit 0 loop, bit 2 16-bit
  int pack = 0;            // 0 plain, 4 packed as 4-bit deltas
  uint32_t c2spd = 8363;
  // Written to the header as given and never compared with data.size(), so a test can declare more
  // or fewer samples than the file holds.
  uint32_t length = 0;     // in samples, as the header says
  uint32_t loop_begin = 0, loop_end = 0;
  std::vector<uint8_t> data;  // file bytes of the sample (2 per sample for 16-bit)
  // Zeroes only the table entry; the instrument header and its data are still laid out, so the
  // rest of the file keeps its offsets.
  bool parapointer_zero = false;
};

struct Module {
  std::string title = "fixture";
  uint16_t version = 0x1320;
  uint16_t flags = 0;
  uint16_t ffi = 2;
  uint8_t global_volume = 64, speed = 6, tempo = 125, master = 0x80 | 48;
  uint8_t channels[32];
  std::vector<uint8_t> orders = {0, 255};
  std::vector<Sample> samples;
  std::vector<std::vector<Cell>> patterns;
  std::vector<int> pattern_parapointer_zero;  // indexes written with parapointer 0
  bool pans = false;
  uint8_t pan_bytes[32] = {0};

  Module() {
    // Channels 0 to 15 get their own number as type and the rest 255, unused.
    for (int i = 0; i < 32; i++) channels[i] = i < 8 ? (uint8_t)i : (i < 16 ? (uint8_t)i : 255);
    // Pattern 0 exists from the start, empty, to match the default order list; a test fills
    // patterns[0] and appends from pattern 1 on.
    patterns.push_back({});
  }
};

// Stores the low byte first and overwrites in place, so the vector must already reach at + 2.
// Higher bits of v are dropped.
inline void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
inline void pad16(std::vector<uint8_t> &b) {
  while (b.size() % 16) b.push_back(0);
}

// Cells may come in any order, since each row picks out its own; those outside rows 0 to 63 are
// left out. A row with just a note on channel 2 becomes 0x22, note, instrument, 0, and an empty
// pattern is 64 zero bytes.
inline std::vector<uint8_t> pack_pattern(const std::vector<Cell> &cells) {
  std::vector<uint8_t> out;
  for (int row = 0; row < 64; row++) {
    for (const Cell &c : cells) {
      if (c.row != row) continue;
      uint8_t what = (uint8_t)(c.channel & 31);
      if (c.what_note) what |= 32;
      if (c.what_volume) what |= 64;
      if (c.what_command) what |= 128;
      out.push_back(what);
      if (c.what_note) {
        out.push_back((uint8_t)c.note);
        out.push_back((uint8_t)c.instrument);
      }
      if (c.what_volume) out.push_back((uint8_t)c.volume);
      if (c.what_command) {
        out.push_back((uint8_t)c.command);
        out.push_back((uint8_t)c.param);
      }
    }
    out.push_back(0);
  }
  return out;
}

inline std::vector<uint8_t> build(const Module &m) {
  // The fixed header and the 32 channel settings at 0x40 end exactly at 0x60, so the orders can be
  // appended right behind them.
  std::vector<uint8_t> b(0x60, 0);
  for (size_t i = 0; i < m.title.size() && i < 27; i++) b[i] = (uint8_t)m.title[i];
  b[0x1C] = 0x1A;
  b[0x1D] = 16;
  put16(b, 0x20, (uint32_t)m.orders.size());
  put16(b, 0x22, (uint32_t)m.samples.size());
  put16(b, 0x24, (uint32_t)m.patterns.size());
  put16(b, 0x26, m.flags);
  put16(b, 0x28, m.version);
  put16(b, 0x2A, m.ffi);
  b[0x2C] = 'S';
  b[0x2D] = 'C';
  b[0x2E] = 'R';
  b[0x2F] = 'M';
  b[0x30] = m.global_volume;
  b[0x31] = m.speed;
  b[0x32] = m.tempo;
  b[0x33] = m.master;
  b[0x35] = m.pans ? 252 : 0;
  for (int i = 0; i < 32; i++) b[0x40 + i] = m.channels[i];
  for (uint8_t o : m.orders) b.push_back(o);
  // The tables are reserved now and filled once each block's place is known. Offsets are kept
  // rather than pointers because the vector moves as it grows.
  size_t ins_table = b.size();
  b.resize(b.size() + 2 * m.samples.size());
  size_t pat_table = b.size();
  b.resize(b.size() + 2 * m.patterns.size());
  if (m.pans)
    for (int i = 0; i < 32; i++) b.push_back(m.pan_bytes[i]);
  pad16(b);
  std::vector<size_t> headers;
  for (size_t i = 0; i < m.samples.size(); i++) {
    const Sample &s = m.samples[i];
    pad16(b);
    headers.push_back(b.size());
    // A parapointer is the file offset divided by 16, so the block must be padded first: offset
    // 0x70 is stored as 7.
    put16(b, ins_table + 2 * i, s.parapointer_zero ? 0 : (uint32_t)(b.size() / 16));
    size_t h = b.size();
    b.resize(h + 0x50, 0);
    b[h] = (uint8_t)s.type;
    put32(b, h + 0x10, s.length);
    put32(b, h + 0x14, s.loop_begin);
    put32(b, h + 0x18, s.loop_end);
    b[h + 0x1C] = (uint8_t)s.volume;
    b[h + 0x1E] = (uint8_t)s.pack;
    b[h + 0x1F] = (uint8_t)s.flags;
    put32(b, h + 0x20, s.c2spd);
    b[h + 0x4C] = 'S';
    b[h + 0x4D] = 'C';
    b[h + 0x4E] = 'R';
    b[h + 0x4F] = 'S';
  }
  // Sample data follows all the headers, so a second pass fills in the segments. A sample without
  // data keeps segment 0.
  for (size_t i = 0; i < m.samples.size(); i++) {
    const Sample &s = m.samples[i];
    if (s.data.empty()) continue;
    pad16(b);
    uint32_t seg = (uint32_t)(b.size() / 16);
    size_t h = headers[i];
    // The segment has 24 bits with its high byte stored first, apart from the low word: 0x012345
    // becomes 01 at 0x0D, then 45 23.
    b[h + 0x0D] = (uint8_t)(seg >> 16);
    put16(b, h + 0x0E, seg & 0xFFFF);
    b.insert(b.end(), s.data.begin(), s.data.end());
  }
  for (size_t p = 0; p < m.patterns.size(); p++) {
    pad16(b);
    bool zero = false;
    for (int z : m.pattern_parapointer_zero) zero = zero || z == (int)p;
    put16(b, pat_table + 2 * p, zero ? 0 : (uint32_t)(b.size() / 16));
    std::vector<uint8_t> packed = pack_pattern(m.patterns[p]);
    size_t at = b.size();
    b.resize(at + 2);
    // The length counts its own two bytes, so an empty pattern is stored as 66.
    put16(b, at, (uint32_t)packed.size() + 2);
    b.insert(b.end(), packed.begin(), packed.end());
  }
  return b;
}

}  // namespace s3mfix
