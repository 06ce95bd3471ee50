// FLI and FLC playback. The whole file is read into memory at open; each call
// of ks_anim_next_frame decodes one frame chunk into the 8-bit frame buffer
// and the palette. Every size and count in the file is checked against the end
// of the copy and every write is kept inside the frame or the palette, so a
// damaged file plays without harm.

#include "ks_anim.h"

#include <cstdio>
#include <cstring>

#include "ks_mem.h"
#include "win_timer.h"

namespace {

u16 rd16(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }
u32 rd32(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

// A bounded reader over one sub-chunk: a read past the end yields 0 and marks
// the reader spent, after which the decoders stop.
struct Reader {
  const u8 *p;
  const u8 *end;
  bool bad;
};

u8 get8(Reader &r) {
  if (r.bad || r.p >= r.end) {
    r.bad = true;
    return 0;
  }
  return *r.p++;
}

u16 get16(Reader &r) {
  if (r.bad || r.end - r.p < 2) {
    r.bad = true;
    return 0;
  }
  u16 v = rd16(r.p);
  r.p += 2;
  return v;
}

Reader chunk_reader(KS_ANIM *anim, const u8 *chunk) {
  Reader r{chunk, anim->chunk_end, false};
  if (!chunk || !anim->chunk_end || chunk > anim->chunk_end) r.bad = true;
  return r;
}

// Colour packets: skip count, copy count (0 = 256), RGB triplets. Colours past
// the 256th are read and dropped.
void flic_color(KS_ANIM *anim, u8 *chunk, u32 shift) {
  Reader r = chunk_reader(anim, chunk);
  if (!anim->palette || !anim->palette->color) return;
  KS_PALETTE_RGB *pal = anim->palette->color;
  u32 packets = get16(r);
  u32 index = 0;
  for (u32 i = 0; i < packets && !r.bad; i++) {
    index += get8(r);
    u32 count = get8(r);
    if (count == 0) count = 256;
    for (u32 c = 0; c < count; c++) {
      u8 red = get8(r), green = get8(r), blue = get8(r);
      if (r.bad) break;
      if (index < 256) pal[index] = {(u8)(red << shift), (u8)(green << shift), (u8)(blue << shift)};
      index++;
    }
  }
  anim->palette_changed = 1;
}

// Byte copies and runs into one row, cut at the row's end.
void put_bytes(KS_ANIM *anim, u32 y, u32 x, Reader &r, u32 count) {
  u8 *row = anim->pixels + (size_t)y * anim->width;
  for (u32 i = 0; i < count; i++) {
    u8 v = get8(r);
    if (r.bad) return;
    if (x + i < anim->width) row[x + i] = v;
  }
}

void fill_bytes(KS_ANIM *anim, u32 y, u32 x, u8 value, u32 count) {
  if (x >= anim->width) return;
  if (count > anim->width - x) count = anim->width - x;
  memset(anim->pixels + (size_t)y * anim->width + x, value, count);
}

u32 tick_now() { return (u32)GetTickCount(); }

// The number of steps of ks_anim_next_frame the data can feed, up to the last
// one that holds a frame chunk: each step steps over a prefix chunk and takes
// one chunk; the walk ends at the first chunk that leaves the data.
u32 flic_frames_present(const u8 *data, u32 size, u32 wanted) {
  u32 pos = 0, steps = 0, frames = 0;
  while (steps < wanted) {
    if (size - pos < 6) break;
    u32 len = rd32(data + pos);
    if (len < 6 || len > size - pos) break;
    if (rd16(data + pos + 4) == KS_FLIC_CHUNK_PREFIX) {
      pos += len;
      if (size - pos < 6) break;
      len = rd32(data + pos);
      if (len < 6 || len > size - pos) break;
    }
    steps++;
    if (rd16(data + pos + 4) == KS_FLIC_CHUNK_FRAME) frames = steps;
    pos += len;
  }
  return frames;
}

void flic_free(KS_ANIM *anim) {
  if (anim->name) ks_mem_free(anim->name);
  if (anim->pixels) ks_mem_free(anim->pixels);
  if (anim->palette) ks_pal_free(anim->palette);
  if (anim->data) ks_mem_free(anim->data);
  memset(anim, 0, sizeof(*anim));
}

i32 flic_open(KS_ANIM *anim, const char *name) {
  memset(anim, 0, sizeof(*anim));
  if (!name) return 0;
  KS_FILE *file = ks_io_fopen(name, "rb");
  if (!file) return 0;
  long size = -1;
  if (ks_io_fseek(file, 0, SEEK_END) == 0) size = ks_io_ftell(file);
  u8 header[KS_FLIC_HEADER_SIZE];
  // A file too short for its header is no animation.
  if (size < KS_FLIC_HEADER_SIZE || size > 0x7FFFFFFFL || ks_io_fseek(file, 0, SEEK_SET) != 0 ||
      ks_io_fread(header, 1, sizeof header, file) != sizeof header) {
    ks_io_fclose(file);
    return 0;
  }
  u16 magic = rd16(header + 4);
  if (magic != KS_FLIC_MAGIC_FLI && magic != KS_FLIC_MAGIC_FLC) {
    ks_io_fclose(file);
    return 0;
  }
  anim->frame_count = rd16(header + 6);
  anim->width = rd16(header + 8);
  anim->height = rd16(header + 10);
  anim->size = (u32)anim->width * anim->height;
  anim->kind = magic == KS_FLIC_MAGIC_FLI ? KS_ANIM_FLI : KS_ANIM_FLC;
  anim->bits_per_pixel = 8;
  // A speed of 0 counts as 1: one seventieth of a second for FLI, 1 ms for FLC.
  u32 speed = rd16(header + 16);
  if (speed == 0) speed = 1;
  anim->delay = anim->kind == KS_ANIM_FLI ? speed * 1000 / 70 : speed;
  // A frame without pixels has nothing to decode into.
  if (anim->size == 0) {
    ks_io_fclose(file);
    memset(anim, 0, sizeof(*anim));
    return 0;
  }

  u32 rest = (u32)(size - KS_FLIC_HEADER_SIZE);
  size_t name_len = strlen(name) + 1;
  anim->pixels = (u8 *)ks_mem_calloc(anim->size, 1);
  anim->palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
  anim->data = (u8 *)ks_mem_malloc(rest ? rest : 1);
  anim->name = (char *)ks_mem_malloc((u32)name_len);
  if (!anim->pixels || !anim->palette || !anim->data || !anim->name) {
    ks_io_fclose(file);
    flic_free(anim);
    return 0;
  }
  memcpy(anim->name, name, name_len);
  anim->data_size = rest ? (u32)ks_io_fread(anim->data, 1, rest, file) : 0;
  ks_io_fclose(file);
  anim->first_chunk = anim->current_chunk = anim->loop_chunk = anim->data;
  // The font loader steps through every frame the header counts: never count
  // more than the data holds.
  u32 present = flic_frames_present(anim->data, anim->data_size, anim->frame_count);
  if (present < anim->frame_count) anim->frame_count = (u16)present;
  return 1;
}

// Decodes the sub-chunks of one frame chunk of `len` bytes at `chunk`.
void flic_frame(KS_ANIM *anim, u8 *chunk, u32 len) {
  if (len < 16) return;
  u32 count = rd16(chunk + 6);
  u32 pos = 16;
  for (u32 i = 0; i < count; i++) {
    if (len - pos < 6) break;
    u32 sub = rd32(chunk + pos);
    if (sub < 6 || sub > len - pos) break;
    u8 *data = chunk + pos + 6;
    anim->chunk_end = chunk + pos + sub;
    switch (rd16(chunk + pos + 4)) {
      case KS_FLIC_COLOR_256: ks_anim_flic_color_256(anim, data); break;
      case KS_FLIC_COLOR_64: ks_anim_flic_color_64(anim, data); break;
      case KS_FLIC_DELTA_FLC: ks_anim_flic_delta_flc(anim, data); break;
      case KS_FLIC_DELTA_FLI: ks_anim_flic_delta_fli(anim, data); break;
      case KS_FLIC_BYTE_RUN: ks_anim_flic_byte_run(anim, data); break;
      case KS_FLIC_BLACK: memset(anim->pixels, 0, anim->size); break;
      case KS_FLIC_COPY: {
        u32 n = sub - 6;
        memcpy(anim->pixels, data, n < anim->size ? n : anim->size);
        break;
      }
      default: break;
    }
    anim->chunk_end = nullptr;
    pos += sub;
  }
}

i32 flic_next_frame(KS_ANIM *anim, u8 force) {
  if (!anim->data || !anim->pixels) return 0;
  if (force != 1 && anim->current_frame != 0 && tick_now() - anim->last_tick < anim->delay) return -1;
  if (anim->current_frame < anim->frame_count) {
    anim->current_frame++;
  } else {
    anim->current_frame = 1;
    anim->current_chunk = anim->loop_chunk;
  }
  u8 *end = anim->data + anim->data_size;
  i32 result = 0;
  u8 *at = anim->current_chunk;
  u32 room = (u32)(end - at);
  if (room >= 6 && rd16(at + 4) == KS_FLIC_CHUNK_PREFIX) {
    u32 len = rd32(at);
    if (len >= 6 && len <= room) {
      at += len;
      room -= len;
    }
  }
  u32 len = room >= 6 ? rd32(at) : 0;
  if (len >= 6 && len <= room) {
    if (rd16(at + 4) == KS_FLIC_CHUNK_FRAME) {
      flic_frame(anim, at, len);
      result = 1;
    }
    at += len;
  } else {
    // A chunk that leaves the data ends it: the next loop starts again.
    at = end;
  }
  anim->current_chunk = at;
  anim->last_tick = tick_now();
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sub-chunk decoders

void ks_anim_flic_color_256(KS_ANIM *anim, u8 *chunk) { flic_color(anim, chunk, 0); }

void ks_anim_flic_color_64(KS_ANIM *anim, u8 *chunk) { flic_color(anim, chunk, 2); }

// Word-oriented line delta: per line, opcode words (line skips, the last byte
// of an odd-width line, then the packet count), then packets of a column skip
// and a signed count: positive copies that many words, negative repeats one
// word that many times.
void ks_anim_flic_delta_flc(KS_ANIM *anim, u8 *chunk) {
  Reader r = chunk_reader(anim, chunk);
  u32 lines = get16(r);
  u32 y = 0;
  for (u32 line = 0; line < lines && !r.bad; line++) {
    u32 packets = 0;
    for (;;) {
      u16 op = get16(r);
      if (r.bad) return;
      if ((op & 0xC000) == 0xC000) {
        y += 0x10000u - op;
        if (y >= anim->height) return;
      } else if ((op & 0xC000) == 0x8000) {
        if (y < anim->height && anim->width > 0)
          anim->pixels[(size_t)y * anim->width + anim->width - 1] = (u8)(op & 0xFF);
      } else if ((op & 0xC000) == 0) {
        packets = op;
        break;
      } else {
        return;  // 0x4000 opcodes mean nothing: the chunk is damaged
      }
    }
    if (y >= anim->height) return;
    u32 x = 0;
    for (u32 p = 0; p < packets && !r.bad; p++) {
      x += get8(r);
      i8 count = (i8)get8(r);
      if (r.bad) return;
      if (count > 0) {
        put_bytes(anim, y, x, r, (u32)count * 2);
        x += (u32)count * 2;
      } else if (count < 0) {
        u8 lo = get8(r), hi = get8(r);
        if (r.bad) return;
        for (i32 k = 0; k < -count; k++) {
          if (x < anim->width) anim->pixels[(size_t)y * anim->width + x] = lo;
          if (x + 1 < anim->width) anim->pixels[(size_t)y * anim->width + x + 1] = hi;
          x += 2;
        }
      }
    }
    y++;
  }
}

// Byte delta: first line, line count, then per line a packet count and packets
// of a column skip and a signed count: positive copies bytes, negative repeats
// one byte.
void ks_anim_flic_delta_fli(KS_ANIM *anim, u8 *chunk) {
  Reader r = chunk_reader(anim, chunk);
  u32 y = get16(r);
  u32 lines = get16(r);
  for (u32 line = 0; line < lines && !r.bad && y < anim->height; line++, y++) {
    u32 packets = get8(r);
    u32 x = 0;
    for (u32 p = 0; p < packets && !r.bad; p++) {
      x += get8(r);
      i8 count = (i8)get8(r);
      if (r.bad) return;
      if (count > 0) {
        put_bytes(anim, y, x, r, (u32)count);
        x += (u32)count;
      } else if (count < 0) {
        u8 v = get8(r);
        if (r.bad) return;
        fill_bytes(anim, y, x, v, (u32)-count);
        x += (u32)-count;
      }
    }
  }
}

// Full frame in runs: per line a packet count (a byte too small for wide
// frames, so the line is filled to its width instead), then packets: a
// negative count copies that many bytes, a positive one repeats one byte.
void ks_anim_flic_byte_run(KS_ANIM *anim, u8 *chunk) {
  Reader r = chunk_reader(anim, chunk);
  for (u32 y = 0; y < anim->height && !r.bad; y++) {
    get8(r);
    u32 x = 0;
    while (x < anim->width && !r.bad) {
      i8 count = (i8)get8(r);
      if (r.bad) return;
      if (count < 0) {
        put_bytes(anim, y, x, r, (u32)-count);
        x += (u32)-count;
      } else if (count > 0) {
        u8 v = get8(r);
        if (r.bad) return;
        fill_bytes(anim, y, x, v, (u32)count);
        x += (u32)count;
      } else {
        break;  // a zero count would never reach the line's end
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Operations

i32 ks_anim_open(KS_ANIM *anim, const char *name, u8 mode) {
  if (!anim) return 0;
  memset(anim, 0, sizeof(*anim));
  if (mode == KS_ANIM_FLI || mode == KS_ANIM_FLC) return flic_open(anim, name);
  if (mode == KS_ANIM_THEORA) return ks_anim_theora_open(anim, name);
  return 0;
}

i32 ks_anim_next_frame(KS_ANIM *anim, u8 force) {
  if (!anim) return 0;
  if (anim->kind == KS_ANIM_THEORA) return ks_anim_theora_next_frame(anim);
  if (anim->kind == KS_ANIM_FLI || anim->kind == KS_ANIM_FLC) return flic_next_frame(anim, force);
  return 0;
}

void ks_anim_rewind(KS_ANIM *anim) {
  if (!anim) return;
  anim->current_chunk = anim->first_chunk;
  anim->current_frame = 0;
}

void ks_anim_clear(KS_ANIM *anim) {
  if (!anim || !anim->pixels) return;
  size_t bytes = anim->kind == KS_ANIM_THEORA ? (size_t)anim->info.width * anim->info.height * 4 : anim->size;
  memset(anim->pixels, 0, bytes);
}

void ks_anim_draw(KS_ANIM *anim, KS_BITMAP *dst, u8 option) {
  if (!anim || !dst || !anim->pixels) return;
  // Bitmap sizes are signed 16-bit values.
  if (anim->width > 0x7FFF || anim->height > 0x7FFF) return;
  u32 flags = KS_BIT_CENTER;
  if (option == 2 && (anim->width != (u16)dst->w || anim->height != (u16)dst->h))
    flags = KS_BIT_SOFTWARE | KS_BIT_SCALE;
  i16 bpp = (i16)anim->bits_per_pixel;
  u32 bytes = anim->size * (u32)(bpp / 8);
  if (dst->bpp == bpp) {
    KS_BITMAP frame;
    memset(&frame, 0, sizeof frame);
    frame.x = (i16)(anim->x + dst->x);
    frame.y = (i16)(anim->y + dst->y);
    frame.w = (i16)anim->width;
    frame.h = (i16)anim->height;
    frame.bpp = bpp;
    frame.palette = anim->palette;
    frame.pixels = anim->pixels;
    ks_bit_copy(dst, &frame, nullptr, nullptr, flags);
    return;
  }
  KS_BITMAP temp;
  KS_RECT rect = {(i16)(anim->x + dst->x), (i16)(anim->y + dst->y), (i16)anim->width, (i16)anim->height};
  if (!ks_bit_alloc(&temp, &rect, (u8)bpp)) return;
  memcpy(temp.pixels, anim->pixels, bytes);
  if (bpp <= 8 && anim->palette) {
    temp.palette = ks_pal_alloc(anim->palette, 256, KS_PAL_RGB);
    if (!temp.palette) {
      ks_bit_free(&temp);
      return;
    }
  }
  ks_bit_copy(dst, &temp, nullptr, nullptr, flags);
  ks_bit_free(&temp);
}

void ks_anim_close(KS_ANIM *anim) {
  if (!anim) return;
  if (anim->kind == KS_ANIM_THEORA) {
    ks_anim_theora_close(anim);
    return;
  }
  flic_free(anim);
}
