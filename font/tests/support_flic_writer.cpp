/*
 * Builds FLI and FLC animations in memory as byte strings. The encoders turn pictures, or the
 * difference between two pictures, into bare chunk data; the caller wraps that with sub_chunk,
 * gathers the sub-chunks of a frame with frame_chunk and passes the finished frames to file, which
 * puts the header in front. Pictures are read as one byte per pixel, row after row without
 * padding, and both pictures of a delta must have the given width and height.
 */
#include "support_flic_writer.h"

#include <algorithm>

namespace flic {

// Low byte first, whatever the byte order of the machine.
void put16(Bytes &b, unsigned v) {
  b.push_back((char)(v & 0xFF));
  b.push_back((char)((v >> 8) & 0xFF));
}

void put32(Bytes &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

Bytes chunk(unsigned type, const Bytes &data) {
  Bytes b;
  Bytes body = data;
  // Chunks are padded to an even length, and the stored size counts the pad byte and the 6 header
  // bytes: 5 bytes of data give a size of 12.
  if (body.size() & 1) body.push_back(0);
  put32(b, (uint32_t)(6 + body.size()));
  put16(b, type);
  return b + body;
}

Bytes sub_chunk(unsigned type, const Bytes &data) { return chunk(type, data); }

Bytes frame_chunk(const std::vector<Bytes> &subs) {
  Bytes body;
  put16(body, (unsigned)subs.size());
  put16(body, 0);  // delay override
  put16(body, 0);  // reserved
  put16(body, 0);  // width override
  put16(body, 0);  // height override
  for (const Bytes &s : subs) body += s;
  Bytes b;
  put32(b, (uint32_t)(6 + body.size()));
  put16(b, 0xF1FA);
  return b + body;
}

Bytes header(bool flc, unsigned frames, unsigned width, unsigned height, unsigned speed, uint32_t file_size) {
  Bytes h;
  put32(h, file_size);
  put16(h, flc ? 0xAF12 : 0xAF11);
  put16(h, frames);
  put16(h, width);
  put16(h, height);
  put16(h, 8);  // depth
  put16(h, flc ? 3 : 0);  // flags: written and closed properly
  // Speed takes 32 bits in an FLC but 16 in an FLI, where a zero word fills the gap so that both
  // layouts go on at the same offset.
  if (flc) {
    put32(h, speed);
  } else {
    put16(h, speed);
    put16(h, 0);
  }
  h.resize(128, '\0');
  return h;
}

Bytes file(bool flc, unsigned frames, unsigned width, unsigned height, unsigned speed,
           const std::vector<Bytes> &chunks) {
  Bytes body;
  for (const Bytes &c : chunks) body += c;
  Bytes h = header(flc, frames, width, height, speed, (uint32_t)(128 + body.size()));
  // The first chunk has to be the first frame, because its size gives the second offset: a first
  // frame of 500 bytes puts the second at 628.
  if (flc && !chunks.empty()) {
    // Offsets of the first and second frames (the player loops to the second).
    uint32_t first = 128, second = 128 + (uint32_t)chunks[0].size();
    for (int i = 0; i < 4; i++) {
      h[80 + i] = (char)((first >> (8 * i)) & 0xFF);
      h[84 + i] = (char)((second >> (8 * i)) & 0xFF);
    }
  }
  return h + body;
}

Bytes color_data(const std::vector<ColorPacket> &packets) {
  Bytes b;
  put16(b, (unsigned)packets.size());
  for (const ColorPacket &p : packets) {
    b.push_back((char)p.skip);
    // The count is a single byte, so a packet of all 256 colours is stored as 0; color_all passes
    // that 0 directly and needs 768 values.
    b.push_back((char)(p.count & 0xFF));
    for (uint8_t c : p.rgb) b.push_back((char)c);
  }
  return b;
}

Bytes color_all(const std::vector<uint8_t> &rgb768) { return color_data({{0, 0, rgb768}}); }

namespace {

// Length of the run of equal pixels starting at x, at least 1 and at most 127, so that it fits a
// signed count byte with either sign. x must lie before end.
unsigned run_at(const Picture &pic, size_t row, unsigned x, unsigned end) {
  unsigned n = 1;
  while (x + n < end && n < 127 && pic[row + x + n] == pic[row + x]) n++;
  return n;
}

}  // namespace

Bytes byte_run(const Picture &pic, unsigned width, unsigned height) {
  Bytes out;
  for (unsigned y = 0; y < height; y++) {
    size_t row = (size_t)y * width;
    Bytes line;
    unsigned packets = 0;
    unsigned x = 0;
    while (x < width) {
      unsigned run = run_at(pic, row, x, width);
      // A repeat costs two bytes, so shorter runs are left to the copy packets. The pixels 5 5 5 5
      // 1 2 become 4, 5, -2, 1, 2, in two packets.
      if (run >= 3) {
        line.push_back((char)run);  // positive: repeat one byte
        line.push_back((char)pic[row + x]);
        x += run;
      } else {
        unsigned n = 0;
        while (x + n < width && n < 127 && run_at(pic, row, x + n, width) < 3) n++;
        line.push_back((char)(int8_t)-(int)n);  // negative: copy bytes
        for (unsigned i = 0; i < n; i++) line.push_back((char)pic[row + x + i]);
        x += n;
      }
      packets++;
    }
    // The count has only one byte, so it stops at 255 even when the line holds more packets.
    out.push_back((char)std::min(packets, 255u));
    out += line;
  }
  return out;
}

Bytes delta_fli(const Picture &prev, const Picture &cur, unsigned width, unsigned height) {
  int first = -1, last = -1;
  for (unsigned y = 0; y < height; y++) {
    bool changed = !std::equal(cur.begin() + y * width, cur.begin() + (y + 1) * width, prev.begin() + y * width);
    if (changed) {
      if (first < 0) first = (int)y;
      last = (int)y;
    }
  }
  Bytes out;
  if (first < 0) {
    put16(out, 0);
    put16(out, 0);
    return out;
  }
  put16(out, (unsigned)first);
  put16(out, (unsigned)(last - first + 1));
  // Unchanged lines between the first and last changed ones are written too, with a packet count
  // of 0.
  for (int y = first; y <= last; y++) {
    size_t row = (size_t)y * width;
    Bytes line;
    unsigned packets = 0;
    unsigned x = 0;
    for (;;) {
      unsigned pos = x;
      while (pos < width && cur[row + pos] == prev[row + pos]) pos++;
      if (pos >= width) break;
      unsigned skip = pos - x;
      if (skip > 255) {
        // Bridge a long unchanged stretch with a one-byte copy.
        line.push_back((char)255);
        line.push_back((char)1);
        line.push_back((char)cur[row + x + 255]);
        // The copied pixel equals the previous picture's, so it changes nothing. A stretch of 300
        // is bridged by 256, and the next round skips the other 44.
        x += 256;
        packets++;
        continue;
      }
      line.push_back((char)skip);
      // The run looks only at the new picture, so it may cover pixels that have not changed;
      // writing those again does no harm.
      unsigned run = run_at(cur, row, pos, width);
      if (run >= 3) {
        line.push_back((char)(int8_t)-(int)run);  // negative: repeat one byte
        line.push_back((char)cur[row + pos]);
        x = pos + run;
      } else {
        unsigned n = 0;
        while (pos + n < width && n < 127 && cur[row + pos + n] != prev[row + pos + n] &&
               run_at(cur, row, pos + n, width) < 3)
          n++;
        if (n == 0) n = 1;
        line.push_back((char)n);  // positive: copy bytes
        for (unsigned i = 0; i < n; i++) line.push_back((char)cur[row + pos + i]);
        x = pos + n;
      }
      packets++;
    }
    out.push_back((char)packets);
    out += line;
  }
  return out;
}

Bytes delta_flc(const Picture &prev, const Picture &cur, unsigned width, unsigned height) {
  Bytes body;
  unsigned lines = 0, skipped = 0;
  // Packets work on pairs of pixels, so an odd width leaves its last column to a word of its own:
  // 321 gives 320 here.
  unsigned even = width & ~1u;
  auto word = [&](const Picture &p, size_t row, unsigned x) { return (unsigned)(p[row + x] | (p[row + x + 1] << 8)); };
  for (unsigned y = 0; y < height; y++) {
    size_t row = (size_t)y * width;
    bool changed = !std::equal(cur.begin() + row, cur.begin() + row + width, prev.begin() + row);
    if (!changed) {
      skipped++;
      continue;
    }
    // The skip is stored as a negative 16-bit number, 3 lines as 0xFFFD. Its two top bits are set,
    // which tells it from a packet count. Unchanged lines at the bottom are not written at all.
    if (skipped) put16(body, (unsigned)(0x10000 - skipped) & 0xFFFF);  // line skip
    skipped = 0;
    if ((width & 1) && cur[row + width - 1] != prev[row + width - 1])
      put16(body, 0x8000u | cur[row + width - 1]);  // the odd last byte
    Bytes line;
    unsigned packets = 0;
    unsigned x = 0;
    for (;;) {
      unsigned pos = x;
      while (pos < even && word(cur, row, pos) == word(prev, row, pos)) pos += 2;
      if (pos >= even) break;
      unsigned skip = pos - x;
      // The skip is always even, so 254 is the largest that fits a byte. The word copied at x +
      // 254 is unchanged, and the bridge covers 256 pixels.
      if (skip > 254) {
        line.push_back((char)254);
        line.push_back((char)1);
        put16(line, word(cur, row, x + 254));
        x += 256;
        packets++;
        continue;
      }
      line.push_back((char)skip);
      unsigned run = 1;
      while (pos + 2 * run < even && run < 127 && word(cur, row, pos + 2 * run) == word(cur, row, pos)) run++;
      if (run >= 2) {
        line.push_back((char)(int8_t)-(int)run);  // negative: repeat one word
        put16(line, word(cur, row, pos));
        x = pos + 2 * run;
      } else {
        unsigned n = 0;
        // The copy ends at an unchanged word, or before a word that equals its successor, so that
        // a repeat can start there: changed words A B C C give a copy of two and a repeat of two.
        while (pos + 2 * n < even && n < 127 && word(cur, row, pos + 2 * n) != word(prev, row, pos + 2 * n) &&
               !(pos + 2 * n + 2 < even && word(cur, row, pos + 2 * n + 2) == word(cur, row, pos + 2 * n)))
          n++;
        if (n == 0) n = 1;
        line.push_back((char)n);  // positive: copy words
        for (unsigned i = 0; i < n; i++) put16(line, word(cur, row, pos + 2 * i));
        x = pos + 2 * n;
      }
      packets++;
    }
    // This can be 0, when the odd last byte is the only change in the line.
    put16(body, packets);
    body += line;
    lines++;
  }
  Bytes out;
  // Counts the encoded lines only; skipped ones are left out. It is known only after the loop, so
  // the body is built apart and joined on here.
  put16(out, lines);
  return out + body;
}

}  // namespace flic
