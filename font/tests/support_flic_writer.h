// A small FLIC writer for tests, after the published FLIC layout: a
// 128-byte header, then chunks of {u32 size, u16 type, data}; a frame chunk
// holds a 16-byte header and its sub-chunks. Encoders build each sub-chunk's
// data from plain pictures, and raw pieces let a test damage any field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flic {

using Bytes = std::string;
using Picture = std::vector<uint8_t>;  // width x height indices, rows top down

void put16(Bytes &b, unsigned v);
void put32(Bytes &b, uint32_t v);

// One sub-chunk (size and type before the data, padded to an even length).
Bytes sub_chunk(unsigned type, const Bytes &data);
// A frame chunk holding the given sub-chunks.
Bytes frame_chunk(const std::vector<Bytes> &subs);
// A chunk of any type (a prefix chunk is type 0xF100).
Bytes chunk(unsigned type, const Bytes &data);
// The header: FLI (magic 0xAF11, speed in 1/70 s) or FLC (0xAF12, speed in
// ms); `file_size` 0 puts the real size of header + body.
Bytes header(bool flc, unsigned frames, unsigned width, unsigned height, unsigned speed, uint32_t file_size);
// A whole file: header and chunks.
Bytes file(bool flc, unsigned frames, unsigned width, unsigned height, unsigned speed,
           const std::vector<Bytes> &chunks);

struct ColorPacket {
  unsigned skip;
  unsigned count;  // 0 stands for 256
  std::vector<uint8_t> rgb;  // count x 3 bytes (768 for count 0)
};
// COLOR_256 / COLOR_64 data.
Bytes color_data(const std::vector<ColorPacket> &packets);
// A whole palette of 256 colours in one packet (count byte 0).
Bytes color_all(const std::vector<uint8_t> &rgb768);

// BYTE_RUN data of a whole picture.
Bytes byte_run(const Picture &pic, unsigned width, unsigned height);
// DELTA_FLI data from `prev` to `cur` (bytes), and DELTA_FLC data (words,
// with line-skip opcodes and the last-byte opcode of odd widths).
Bytes delta_fli(const Picture &prev, const Picture &cur, unsigned width, unsigned height);
Bytes delta_flc(const Picture &prev, const Picture &cur, unsigned width, unsigned height);

}  // namespace flic
