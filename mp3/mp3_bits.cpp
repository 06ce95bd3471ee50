// Frame headers read straight from the source, the frame search, and the
// main-data bit reservoir.
#include <cstring>

#include "ks_io.h"
#include "mp3_internal.h"

u32 mp3_header_read(MP3_STREAM *stream, u32 count) {
  stream->header_bit_pos = 0;
  return stream->read(stream, stream->header_bytes, count);
}

u32 mp3_header_shift(MP3_STREAM *stream) {
  u8 *b = stream->header_bytes;
  b[0] = b[1];
  b[1] = b[2];
  b[2] = b[3];
  stream->header_bit_pos = 0;
  return stream->read(stream, b + 3, 1);
}

static inline u32 mp3_join32(const u8 *p) {
  return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3];
}

u32 mp3_header_bits(MP3_STREAM *stream, u32 n) {
  u32 pos = stream->header_bit_pos;
  // Side information ends at byte 31; the three spare bytes behind it are zero.
  if (pos / 8 > 31) return 0;
  u32 word = mp3_join32(stream->header_bytes + pos / 8) << (pos & 7);
  stream->header_bit_pos = pos + n;
  return word >> (32 - n);
}

void mp3_header_parse(MP3_STREAM *stream, u32 fields[12]) {
  static const u8 widths[12] = {1, 2, 1, 4, 2, 1, 1, 2, 2, 1, 1, 2};
  stream->header_bit_pos = 12;
  for (u32 i = 0; i < 12; i++) fields[i] = mp3_header_bits(stream, widths[i]);
  if (fields[7] == 0) fields[8] = 0;  // no mode extension in plain stereo
}

i32 mp3_header_check(const u32 fields[12]) {
  if (fields[1] == 0 || fields[3] == 15 || fields[4] == 3) return -1;
  // A run of 0xFF bytes reads as MPEG-1 Layer I without CRC.
  if (fields[0] == 1 && fields[1] == 3 && fields[2] == 1) return -1;
  return 0;
}

// Bit rates of Layers I and II, only needed to find where the next frame of a
// candidate header would start.
static const u16 mp3_bitrates_other[2][2][16] = {
  // MPEG-2: Layer I, then Layer II (which shares Layer III's rates)
  {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
   {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
  // MPEG-1: Layer I, Layer II
  {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
   {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0}},
};

// fields[] plus a flag for the MPEG-2.5 sync (rates halved again).
static u32 mp3_frame_bytes_ex(const u32 f[12], u32 mpeg25) {
  u32 id = f[0], layer = f[1], index = f[3], sampling = f[4];
  if (index == 0 || index >= 15 || sampling >= 3 || layer == 0) return 0;
  u32 rate = mp3_sampling_rates[id][sampling];
  if (mpeg25) rate /= 2;
  if (layer == 3) return (12000u * mp3_bitrates_other[id][0][index] / rate + f[5]) * 4;
  if (layer == 2) return 144000u * mp3_bitrates_other[id][1][index] / rate + f[5];
  return (id ? 144000u : 72000u) * mp3_bitrates[id][index] / rate + f[5];
}

u32 mp3_frame_bytes(const u32 fields[12]) { return mp3_frame_bytes_ex(fields, 0); }

u32 mp3_id3v2_size(const u8 b[10]) {
  if (b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] == 0xFF || b[4] == 0xFF) return 0;
  if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;  // sizes are 7 bits per byte
  u32 size = ((u32)b[6] << 21) | ((u32)b[7] << 14) | ((u32)b[8] << 7) | b[9];
  return 10 + size + ((b[5] & 0x10) ? 10 : 0);  // header, body, footer when flagged
}

// The source's position, for looking ahead at the next header; -1 when the
// source cannot tell.
static i64 mp3_source_tell(MP3_STREAM *stream) {
  if (stream->read == mp3_mem_read) {
    MP3_MEM_SOURCE *mem = (MP3_MEM_SOURCE *)stream->source;
    return mem->cursor - mem->data;
  }
  if (stream->read == mp3_file_read) return ks_io_ftell((KS_FILE *)stream->source);
  return -1;
}

static void mp3_source_seek(MP3_STREAM *stream, i64 position) {
  if (stream->read == mp3_mem_read) {
    MP3_MEM_SOURCE *mem = (MP3_MEM_SOURCE *)stream->source;
    mem->cursor = mem->data + position;
  } else {
    ks_io_fseek((KS_FILE *)stream->source, (i32)position, SEEK_SET);
  }
}

// Looks at the four bytes `distance` bytes ahead of the source without moving
// it. Returns how many of them exist (0..4).
static u32 mp3_source_peek(MP3_STREAM *stream, u32 distance, u8 out[4]) {
  i64 here = mp3_source_tell(stream);
  if (here < 0) return 4;
  u32 got = 0;
  if (stream->read == mp3_mem_read) {
    MP3_MEM_SOURCE *mem = (MP3_MEM_SOURCE *)stream->source;
    i64 left = mem->end - mem->cursor;
    if ((i64)distance < left) {
      got = (u32)(left - distance < 4 ? left - distance : 4);
      memcpy(out, mem->cursor + distance, got);
    }
    return got;
  }
  KS_FILE *file = (KS_FILE *)stream->source;
  if (ks_io_fseek(file, (i32)(here + distance), SEEK_SET) == 0)
    got = (u32)ks_io_fread(out, 1, 4, file);
  mp3_source_seek(stream, here);
  return got;
}

// A candidate header is taken only when what lies one frame on confirms it:
// another acceptable header, a trailing tag, or the end of the data. Junk that
// happens to hold a sync pattern (text, pictures) is then passed over.
static bool mp3_header_confirmed(MP3_STREAM *stream, const u32 fields[12], u32 mpeg25) {
  u32 bytes = mp3_frame_bytes_ex(fields, mpeg25);
  if (bytes == 0) {
    // Free format gives no length: the candidate stands when a header with
    // the same fixed bits follows within the longest frame there can be.
    const u8 *h = stream->header_bytes;
    u8 next[4];
    for (u32 d = 0; d < 2 * 1441; d++) {
      u32 got = mp3_source_peek(stream, d, next);
      if (got < 3) return got == 0 && d > 0;
      if (next[0] == h[0] && next[1] == h[1] && (next[2] & 0xFC) == (h[2] & 0xFC)) return true;
    }
    return false;
  }
  if (bytes < 4) return false;
  // Inside a stream, a header like the last frame's (same version, layer and
  // rate) needs no confirmation: the last frame before trailing junk plays.
  if (stream->frames_decoded > 0 && !mpeg25 && fields[0] == stream->id && fields[1] == stream->layer &&
      fields[4] == stream->sampling_index)
    return true;
  u8 next[4];
  u32 got = mp3_source_peek(stream, bytes - 4, next);
  if (got < 4) return true;
  if (next[0] == 'T' && next[1] == 'A' && next[2] == 'G') return true;
  if (next[0] == 'I' && next[1] == 'D' && next[2] == '3') return true;
  if (next[0] == 'A' && next[1] == 'P' && next[2] == 'E' && next[3] == 'T') return true;
  if (next[0] != 0xFF || (next[1] & 0xE0) != 0xE0) return false;
  u32 f[12];
  MP3_STREAM probe;
  memset(probe.header_bytes, 0, sizeof probe.header_bytes);
  memcpy(probe.header_bytes, next, 4);
  mp3_header_parse(&probe, f);
  return mp3_header_check(f) == 0;
}

u32 mp3_frame_sync(MP3_STREAM *stream) {
  u32 code = mp3_header_read(stream, 4);
  if (code) return code;
  for (;;) {
    const u8 *b = stream->header_bytes;
    u32 sync = ((u32)b[0] << 4) | (b[1] >> 4);
    if (sync == 0xFFF || sync == 0xFFE) {
      u32 fields[12];
      mp3_header_parse(stream, fields);
      if (mp3_header_check(fields) == 0 && mp3_header_confirmed(stream, fields, sync == 0xFFE)) {
        if (sync == 0xFFE) return MP3_READ_MPEG25;
        if (fields[1] == 3) return MP3_READ_LAYER1;
        if (fields[3] == 0) return MP3_READ_FREE_FORMAT;
        memcpy(&stream->id, fields, sizeof fields);
        stream->header_bit_pos = 0;
        return MP3_READ_OK;
      }
    }
    code = mp3_header_shift(stream);
    if (code) return code;
  }
}

u32 mp3_crc_read(MP3_STREAM *stream) {
  mp3_header_read(stream, 2);
  return ((u32)stream->header_bytes[0] << 8) | stream->header_bytes[1];
}

u32 mp3_reservoir_append(MP3_STREAM *stream, u32 count) {
  u8 *r = stream->reservoir;
  u32 fill = stream->reservoir_fill;
  if (count > 2048) count = 2048;  // the room behind the ring; no frame needs more
  u32 code = count ? stream->read(stream, r + fill, count) : MP3_READ_OK;
  u32 next = fill + count;
  if (next > 4096) {
    u32 moved = next - 4096;
    memmove(r, r + 4096, moved);
    if (moved < 4) memcpy(r + 4096, r, 4);
    stream->reservoir_fill = next - 4096;
  } else {
    // An append that starts inside the ring's first four bytes (also just
    // behind a wrap that moved fewer than four) rewrites some of them.
    if (fill < 4) memcpy(r + 4096, r, 4);
    stream->reservoir_fill = next;
  }
  return code;
}

u32 mp3_reservoir_bits(MP3_STREAM *stream, u32 n) {
  if (n == 0) return 0;
  u32 pos = stream->reservoir_bit_pos;
  u32 word = mp3_join32(stream->reservoir + pos / 8) << (pos & 7);
  stream->reservoir_bit_pos = (pos + n) % 32768u;
  return word >> (32 - n);
}

u32 mp3_bits_peek(MP3_STREAM *stream, u32 n) {
  u32 pos = stream->reservoir_bit_pos;
  u32 word = mp3_join32(stream->reservoir + pos / 8) << (pos & 7);
  return word >> (32 - n);
}

void mp3_bits_skip(MP3_STREAM *stream, u32 n) {
  stream->reservoir_bit_pos = (stream->reservoir_bit_pos + n) % 32768u;
}
