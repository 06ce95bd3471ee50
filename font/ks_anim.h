// Animations: FLI and FLC files played from a copy in memory into an 8-bit
// frame with its own palette, and Ogg Theora videos decoded into 32-bit RGBA
// frames.
#pragma once

#include <ogg/ogg.h>
#include <theora/theora.h>

#include "ks_bit.h"
#include "ks_io.h"
#include "ks_types.h"

// Open modes and record kinds
#define KS_ANIM_FLI 1
#define KS_ANIM_FLC 2
#define KS_ANIM_THEORA 3

// FLIC header magics, chunk and sub-chunk types
#define KS_FLIC_MAGIC_FLI 0xAF11
#define KS_FLIC_MAGIC_FLC 0xAF12
#define KS_FLIC_HEADER_SIZE 128
#define KS_FLIC_CHUNK_PREFIX 0xF100
#define KS_FLIC_CHUNK_FRAME 0xF1FA
#define KS_FLIC_COLOR_256 4
#define KS_FLIC_DELTA_FLC 7
#define KS_FLIC_COLOR_64 11
#define KS_FLIC_DELTA_FLI 12
#define KS_FLIC_BLACK 13
#define KS_FLIC_BYTE_RUN 15
#define KS_FLIC_COPY 16

typedef struct KS_ANIM {
  u16 x;
  u16 y;
  u16 width;
  u16 height;
  u32 size;
  u16 frame_count;
  u16 current_frame;  // 1-based number of the frame decoded last; 0 after open or rewind
  u16 kind;
  u16 bits_per_pixel;
  u32 delay;            // milliseconds per frame
  u32 last_tick;        // FLIC: tick of the last decoded frame; Theora: tick the current frame is due
  u32 palette_changed;  // set by a colour chunk, never cleared here
  KS_PALETTE *palette;
  u8 *first_chunk;
  u8 *current_chunk;
  u8 *loop_chunk;
  u8 *pixels;
  u8 *data;  // the file after its 128-byte header
  char *name;
  KS_FILE *file;  // Theora only
  // Theora state
  ogg_packet packet;
  ogg_sync_state sync;
  ogg_page page;
  ogg_stream_state stream;
  theora_info info;
  theora_comment comment;
  theora_state state;
  i32 theora_headers;  // headers read; 0 = no Theora stream
  i32 second_stream;   // never set: only the one Theora stream is decoded
  // Bytes of file data after the header. Every chunk is checked against this
  // end, so a damaged file cannot walk the player past its copy.
  u32 data_size;
  // The end of the sub-chunk a decoder is working on: no decoder reads past it.
  u8 *chunk_end;
  // Theora: the clock time of the last frame shown (seconds).
  double last_shown;
} KS_ANIM;

i32 ks_anim_open(KS_ANIM *anim, const char *name, u8 mode);
i32 ks_anim_next_frame(KS_ANIM *anim, u8 force);
void ks_anim_rewind(KS_ANIM *anim);
void ks_anim_clear(KS_ANIM *anim);
void ks_anim_draw(KS_ANIM *anim, KS_BITMAP *dst, u8 option);
void ks_anim_close(KS_ANIM *anim);

// FLIC sub-chunk decoders. `chunk` is the sub-chunk's data after its 6-byte
// header; `anim->chunk_end` marks where the sub-chunk ends.
void ks_anim_flic_color_256(KS_ANIM *anim, u8 *chunk);
void ks_anim_flic_color_64(KS_ANIM *anim, u8 *chunk);
void ks_anim_flic_delta_flc(KS_ANIM *anim, u8 *chunk);
void ks_anim_flic_delta_fli(KS_ANIM *anim, u8 *chunk);
void ks_anim_flic_byte_run(KS_ANIM *anim, u8 *chunk);

// Theora mode
i32 ks_anim_theora_open(KS_ANIM *anim, const char *name);
i32 ks_anim_theora_next_frame(KS_ANIM *anim);
void ks_anim_theora_close(KS_ANIM *anim);
i32 ks_anim_ogg_read(KS_ANIM *anim);
i32 ks_anim_ogg_queue_page(KS_ANIM *anim);
double ks_anim_clock(void);
void ks_anim_yuv_to_rgb(u8 y, u8 u, u8 v, u8 *r, u8 *g, u8 *b);
void ks_anim_theora_frame_to_rgba(KS_ANIM *anim);
