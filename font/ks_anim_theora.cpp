// The Theora mode of the animation player: an Ogg file read in blocks, its
// first Theora stream decoded through libtheora's legacy interface, and each
// frame shown when the clock reaches its time, converted to 32-bit RGBA.

#include <cstring>

#include "ks_anim.h"
#include "ks_mem.h"
#include "win_timer.h"

namespace {

const u32 kBlock = 4096;

// Releases everything a Theora open or play holds and zeroes the record.
// `decoder` tells whether theora_decode_init succeeded.
void theora_release(KS_ANIM *anim, bool decoder) {
  if (anim->theora_headers > 0) {
    ogg_stream_clear(&anim->stream);
    if (decoder) theora_clear(&anim->state);
  }
  theora_comment_clear(&anim->comment);
  theora_info_clear(&anim->info);
  ogg_sync_clear(&anim->sync);
  if (anim->pixels) ks_mem_free(anim->pixels);
  if (anim->name) ks_mem_free(anim->name);
  if (anim->file) ks_io_fclose(anim->file);
  memset(anim, 0, sizeof(*anim));
}

i32 theora_fail(KS_ANIM *anim) {
  theora_release(anim, false);
  return 0;
}

void queue_buffered_pages(KS_ANIM *anim) {
  while (ogg_sync_pageout(&anim->sync, &anim->page) > 0) ks_anim_ogg_queue_page(anim);
}

u8 clamp255(i32 v) { return (u8)(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

i32 ks_anim_ogg_read(KS_ANIM *anim) {
  if (!anim || !anim->file) return 0;
  char *buffer = ogg_sync_buffer(&anim->sync, kBlock);
  if (!buffer) return 0;
  size_t bytes = ks_io_fread(buffer, 1, kBlock, anim->file);
  ogg_sync_wrote(&anim->sync, (long)bytes);
  return (i32)bytes;
}

i32 ks_anim_ogg_queue_page(KS_ANIM *anim) {
  if (!anim || anim->theora_headers == 0) return 0;
  ogg_stream_pagein(&anim->stream, &anim->page);
  return 1;
}

double ks_anim_clock(void) {
  static bool started = false;
  static u32 first = 0;
  u32 now = (u32)GetTickCount();
  if (!started) {
    started = true;
    first = now;
  }
  return (double)(u32)(now - first) * 0.001;
}

void ks_anim_yuv_to_rgb(u8 y, u8 u, u8 v, u8 *r, u8 *g, u8 *b) {
  float k = 1.164f * (float)(y - 16);
  float du = (float)(u - 128);
  float dv = (float)(v - 128);
  *r = clamp255((i32)(k + 1.596f * dv));
  *g = clamp255((i32)(k - 0.813f * dv - 0.391f * du));
  *b = clamp255((i32)(k + 2.018f * du));
}

i32 ks_anim_theora_open(KS_ANIM *anim, const char *name) {
  if (!anim) return 0;
  memset(anim, 0, sizeof(*anim));
  if (!name) return 0;
  anim->file = ks_io_fopen(name, "rb");
  if (!anim->file) return 0;
  ogg_sync_init(&anim->sync);
  theora_comment_init(&anim->comment);
  theora_info_init(&anim->info);

  // Beginning-of-stream pages: the first stream whose first packet is a
  // Theora header is kept, every other one is let go.
  bool headers_done = false;
  while (!headers_done && ks_anim_ogg_read(anim) > 0) {
    while (ogg_sync_pageout(&anim->sync, &anim->page) > 0) {
      if (!ogg_page_bos(&anim->page)) {
        ks_anim_ogg_queue_page(anim);
        headers_done = true;
        break;
      }
      ogg_stream_state test;
      ogg_stream_init(&test, ogg_page_serialno(&anim->page));
      ogg_stream_pagein(&test, &anim->page);
      int got = ogg_stream_packetout(&test, &anim->packet);
      if (anim->theora_headers == 0 && got == 1 &&
          theora_decode_header(&anim->info, &anim->comment, &anim->packet) >= 0) {
        anim->stream = test;
        anim->theora_headers = 1;
      } else {
        ogg_stream_clear(&test);
      }
    }
  }
  // No Theora stream among the first pages: nothing further can hold one.
  if (anim->theora_headers == 0) return theora_fail(anim);

  // The comment and setup headers.
  while (anim->theora_headers < 3) {
    int got = ogg_stream_packetout(&anim->stream, &anim->packet);
    if (got < 0) return theora_fail(anim);
    if (got > 0) {
      if (theora_decode_header(&anim->info, &anim->comment, &anim->packet) < 0) return theora_fail(anim);
      anim->theora_headers++;
      continue;
    }
    if (ogg_sync_pageout(&anim->sync, &anim->page) > 0) {
      ks_anim_ogg_queue_page(anim);
    } else if (ks_anim_ogg_read(anim) == 0) {
      return theora_fail(anim);
    }
  }

  theora_info *info = &anim->info;
  // The picture must lie inside the coded frame, which must fit the record.
  if (info->frame_width == 0 || info->frame_height == 0 || info->width > 0xFFFF || info->height > 0xFFFF ||
      info->offset_x + info->frame_width > info->width || info->offset_y + info->frame_height > info->height)
    return theora_fail(anim);
  if (theora_decode_init(&anim->state, info) != 0) return theora_fail(anim);
  anim->x = (u16)info->offset_x;
  anim->y = (u16)info->offset_y;
  anim->width = (u16)info->frame_width;
  anim->height = (u16)info->frame_height;
  anim->size = (u32)anim->width * anim->height;
  // A frame rate of zero frames gives no delay rather than a division by zero.
  anim->delay = info->fps_numerator ? (u32)((u64)info->fps_denominator * 1000 / info->fps_numerator) : 0;
  anim->kind = KS_ANIM_THEORA;
  anim->bits_per_pixel = 32;
  u64 bytes = (u64)info->width * info->height * 4;
  size_t name_len = strlen(name) + 1;
  if (bytes <= 0xFFFFFFFFull) anim->pixels = (u8 *)ks_mem_calloc((u32)bytes, 1);
  anim->name = (char *)ks_mem_malloc((u32)name_len);
  if (!anim->pixels || !anim->name) {
    theora_release(anim, true);
    return 0;
  }
  memcpy(anim->name, name, name_len);
  queue_buffered_pages(anim);
  return 1;
}

void ks_anim_theora_frame_to_rgba(KS_ANIM *anim) {
  if (!anim || !anim->pixels || anim->theora_headers == 0) return;
  yuv_buffer yuv;
  memset(&yuv, 0, sizeof yuv);
  if (theora_decode_YUVout(&anim->state, &yuv) != 0 || !yuv.y || !yuv.u || !yuv.v) return;
  // Chroma decimation of the stream's format: 4:2:0 halves both directions,
  // 4:2:2 only the columns, 4:4:4 neither.
  u32 hshift = anim->info.pixelformat == OC_PF_444 ? 0 : 1;
  u32 vshift = anim->info.pixelformat == OC_PF_420 ? 1 : 0;
  u32 x0 = anim->x, y0 = anim->y;
  u32 w = anim->width, h = anim->height;
  // Keep every read inside the planes the decoder handed back.
  if (yuv.y_width < 0 || yuv.y_height < 0 || yuv.uv_width <= 0 || yuv.uv_height <= 0) return;
  if (x0 + w > (u32)yuv.y_width) w = x0 < (u32)yuv.y_width ? (u32)yuv.y_width - x0 : 0;
  if (y0 + h > (u32)yuv.y_height) h = y0 < (u32)yuv.y_height ? (u32)yuv.y_height - y0 : 0;
  u32 uv_w = (u32)yuv.uv_width, uv_h = (u32)yuv.uv_height;
  for (u32 r = 0; r < h; r++) {
    u32 ly = y0 + r;
    u32 cy = ly >> vshift;
    if (cy >= uv_h) cy = uv_h - 1;
    const u8 *yrow = yuv.y + (ptrdiff_t)ly * yuv.y_stride;
    const u8 *urow = yuv.u + (ptrdiff_t)cy * yuv.uv_stride;
    const u8 *vrow = yuv.v + (ptrdiff_t)cy * yuv.uv_stride;
    u8 *out = anim->pixels + (size_t)r * anim->width * 4;
    for (u32 c = 0; c < w; c++) {
      u32 lx = x0 + c;
      u32 cx = lx >> hshift;
      if (cx >= uv_w) cx = uv_w - 1;
      ks_anim_yuv_to_rgb(yrow[lx], urow[cx], vrow[cx], out, out + 1, out + 2);
      out[3] = 255;
      out += 4;
    }
  }
}

i32 ks_anim_theora_next_frame(KS_ANIM *anim) {
  if (!anim) return 0;
  if (anim->current_frame > 0 && (i32)(anim->last_tick - (u32)GetTickCount()) > 0) return 1;
  if (anim->theora_headers == 0) {
    ks_anim_ogg_read(anim);
    queue_buffered_pages(anim);
    return 0;
  }
  for (;;) {
    if (ogg_stream_packetout(&anim->stream, &anim->packet) > 0) {
      if (theora_decode_packetin(&anim->state, &anim->packet) != 0) continue;
      double t = theora_granule_time(&anim->state, anim->state.granulepos);
      double now = ks_anim_clock();
      // A late frame is dropped, unless nothing was shown for a second.
      if (t - now < 0 && now - anim->last_shown < 1.0) continue;
      ks_anim_theora_frame_to_rgba(anim);
      anim->last_shown = now;
      if (anim->current_frame < 0xFFFF) anim->current_frame++;
      double ahead = t - now;
      i32 ms = ahead > 0 ? (i32)(ahead * 1000) : 0;
      anim->last_tick = (u32)GetTickCount() + (u32)ms;
      return 1;
    }
    if (ks_io_feof(anim->file)) return 0;
    i32 got = ks_anim_ogg_read(anim);
    queue_buffered_pages(anim);
    if (got == 0 && !ks_io_feof(anim->file)) return 0;  // a read error: nothing more will come
  }
}

void ks_anim_theora_close(KS_ANIM *anim) {
  if (!anim) return;
  theora_release(anim, anim->theora_headers > 0);
}
