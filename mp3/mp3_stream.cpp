// The stream front end and frame driver: opening (format checks, tags, file
// or memory source), decoding frames on demand, conversion to the caller's
// width and rate, looping and the silence at the end.
#include <cstdio>
#include <cstring>

#include "ks_io.h"
#include "ks_mem.h"
#include "mp3_internal.h"

// ---- Sources ------------------------------------------------------------------

u32 mp3_file_read(MP3_STREAM *stream, u8 *destination, u32 count) {
  // A short read may leave part of the data in destination; the end-of-file flag then tells a
  // normal end from a failure.
  KS_FILE *file = (KS_FILE *)stream->source;
  if (ks_io_fread(destination, 1, count, file) == count) return MP3_READ_OK;
  return ks_io_feof(file) ? MP3_READ_END : MP3_READ_ERROR;
}

void mp3_file_close(MP3_STREAM *stream) {
  if (stream->source) ks_io_fclose((KS_FILE *)stream->source);
  stream->source = NULL;
}

void mp3_file_rewind(MP3_STREAM *stream) {
  ks_io_fseek((KS_FILE *)stream->source, (i32)stream->audio_start, SEEK_SET);
}

// Only a request smaller than what is left returns MP3_READ_OK. Asking for 10 bytes with 10 left
// copies them all and reports MP3_READ_END, so the end shows up with the last bytes and not one
// read later.
u32 mp3_mem_read(MP3_STREAM *stream, u8 *destination, u32 count) {
  MP3_MEM_SOURCE *mem = (MP3_MEM_SOURCE *)stream->source;
  size_t left = (size_t)(mem->end - mem->cursor);
  if (count < left) {
    memcpy(destination, mem->cursor, count);
    mem->cursor += count;
    return MP3_READ_OK;
  }
  if (left) memcpy(destination, mem->cursor, left);
  mem->cursor = mem->end;
  return MP3_READ_END;
}

// Used when mp3_open loaded the file itself, so both the bytes and the record belong to the
// stream.
void mp3_mem_close(MP3_STREAM *stream) {
  MP3_MEM_SOURCE *mem = (MP3_MEM_SOURCE *)stream->source;
  if (mem) {
    ks_mem_free(mem->data);
    ks_mem_free(mem);
  }
  stream->source = NULL;
}

// The record of bytes the caller owns: only the record is ours.
static void mp3_mem_close_borrowed(MP3_STREAM *stream) {
  if (stream->source) ks_mem_free(stream->source);
  stream->source = NULL;
}

void mp3_mem_rewind(MP3_STREAM *stream) {
  MP3_MEM_SOURCE *mem = (MP3_MEM_SOURCE *)stream->source;
  size_t size = (size_t)(mem->end - mem->data);
  // A tag may claim more bytes than the data holds, which puts audio_start past the end. The
  // cursor then stops at the end and the next read reports MP3_READ_END.
  mem->cursor = mem->data + (stream->audio_start < size ? stream->audio_start : size);
}

// ---- Gains --------------------------------------------------------------------

void mp3_update_gains(MP3_STREAM *stream) {
  // Panning only lowers the side it moves away from. With volume 0.5 and pan 50 the left gain is
  // 50 / 100 * 0.5 = 0.25 and the right stays 0.5; at pan 0 both equal the volume.
  float v = stream->volume;
  if (stream->pan >= 0) {
    stream->gain_left = (float)(100 - stream->pan) / 100.0f * v;
    stream->gain_right = v;
  } else {
    stream->gain_left = v;
    stream->gain_right = (float)(stream->pan + 100) / 100.0f * v;
  }
}

// Volume is in percent, 100 meaning unchanged. The gains are applied during synthesis, so bytes
// already waiting in out_buffer keep the old level.
void mp3_set_volume(MP3_STREAM *stream, i32 volume) {
  if (!stream) return;
  stream->volume = (float)volume / 100.0f;
  mp3_update_gains(stream);
}

void mp3_set_pan(MP3_STREAM *stream, i8 pan) {
  if (!stream) return;
  stream->pan = pan;
  mp3_update_gains(stream);
}

// The four accessors point into the stream's own tag copy, so the pointers die with the stream.
// Title, artist and album are 30 bytes wide and the year 4, and a field that fills its width has
// no terminating zero.
const u8 *mp3_tag_title(MP3_STREAM *stream) { return stream->tag + 3; }
const u8 *mp3_tag_artist(MP3_STREAM *stream) { return stream->tag + 33; }
const u8 *mp3_tag_album(MP3_STREAM *stream) { return stream->tag + 63; }
const u8 *mp3_tag_year(MP3_STREAM *stream) { return stream->tag + 93; }

// ---- Opening ------------------------------------------------------------------

static void mp3_state_reset(MP3_STREAM *stream) {
  // Overlap and filterbank history carry sound from one granule to the next. Without this reset, a
  // rewind would mix the tail of the stream into its start.
  memset(stream->overlap, 0, sizeof stream->overlap);
  memset(stream->imdct_out, 0, sizeof stream->imdct_out);
  memset(stream->synth_buffer, 0, sizeof stream->synth_buffer);
  memset(stream->synth_pos, 0, sizeof stream->synth_pos);
  memset(stream->synth_bank, 0, sizeof stream->synth_bank);
}

// Builds everything except the source. The caller must still set source, read, close and rewind
// before mp3_stream_start can run.
static MP3_STREAM *mp3_stream_create(u32 flags, const KS_SND_FORMAT *format) {
  if (!format || (format->bits != 8 && format->bits != 16) || (format->channels != 1 && format->channels != 2))
    return NULL;
  // A rate of 0 has no step for the rate conversion.
  if (format->rate == 0) return NULL;
  // One frame's output: 1152 samples at 32000 Hz or more, 576 at 16000 Hz or
  // more, with a few samples of slack for the rounding of the rate step.
  double samples = 1152.0 * (double)format->rate / 16000.0 + 8.0;
  // For 16-bit stereo at 44100 Hz this gives 3183.2 samples and 12733.8 bytes, cut to 12733. The
  // limit below also keeps the value well inside u32.
  double bytes = (double)(format->bits / 8) * format->channels * samples + 1.0;
  if (bytes > 64.0 * 1024 * 1024) return NULL;
  mp3_dequant_tables_init();
  mp3_synth_tables_init();
  MP3_STREAM *stream = (MP3_STREAM *)ks_mem_calloc(1, sizeof(MP3_STREAM));
  if (!stream) return NULL;
  stream->out_capacity = (u32)bytes;
  stream->out_buffer = (u8 *)ks_mem_malloc(stream->out_capacity);
  if (!stream->out_buffer) {
    ks_mem_free(stream);
    return NULL;
  }
  stream->volume = 1.0f;
  stream->pan = 0;
  stream->loop = (flags & MP3_OPEN_LOOP) ? 1 : 0;
  stream->out_bits = format->bits;
  stream->out_channels = format->channels;
  stream->out_rate = format->rate;
  stream->first_frame = 1;
  mp3_update_gains(stream);
  mp3_state_reset(stream);
  return stream;
}

static void mp3_stream_free(MP3_STREAM *stream) {
  // close is still null from the zeroed allocation if opening failed before a source was attached;
  // the code that failed then has to release the source itself.
  if (stream->close) stream->close(stream);
  ks_mem_free(stream->out_buffer);
  ks_mem_free(stream);
}

// Passes leading ID3v2 tags by their sizes (a tag's bytes can look like frame
// headers), then requires the first frame to be Layer III. Leaves the source
// where the audio starts.
static bool mp3_stream_start(MP3_STREAM *stream) {
  u32 start = 0;
  for (;;) {
    stream->audio_start = start;
    stream->rewind(stream);
    u8 head[10];
    // Tags can follow one another, so each round looks at the 10 bytes after the last one. A short
    // read also ends the search and leaves the verdict to the frame search below.
    if (stream->read(stream, head, 10) != MP3_READ_OK) break;
    u32 size = mp3_id3v2_size(head);
    if (size == 0) break;
    start += size;
  }
  stream->audio_start = start;
  stream->rewind(stream);
  if (mp3_frame_sync(stream) != MP3_READ_OK || stream->layer != 1) return false;
  // The probe has consumed the first header. Going back lets mp3_render find the same frame again,
  // so its sound is not lost.
  stream->rewind(stream);
  stream->header_bit_pos = 0;
  return true;
}

static void mp3_tag_take(MP3_STREAM *stream, const u8 *last128) {
  // Without the marker the copy is wiped, so the accessors yield empty strings rather than stray
  // audio bytes.
  memcpy(stream->tag, last128, 98);
  if (stream->tag[0] != 'T' || stream->tag[1] != 'A' || stream->tag[2] != 'G') memset(stream->tag, 0, 98);
}

MP3_STREAM *mp3_open(const char *file_name, u32 flags, KS_SND_FORMAT *format) {
  // Repeats the check in mp3_stream_create so that a bad format is turned down before a file is
  // opened.
  if (!format || (format->bits != 8 && format->bits != 16) || (format->channels != 1 && format->channels != 2))
    return NULL;
  if (!file_name) return NULL;
  KS_FILE *file = ks_io_fopen(file_name, "rb");
  if (!file) return NULL;
  MP3_STREAM *stream = mp3_stream_create(flags, format);
  if (!stream) {
    ks_io_fclose(file);
    return NULL;
  }
  u8 last[128];
  memset(last, 0, sizeof last);
  if (ks_io_fseek(file, -128, SEEK_END) == 0 && ks_io_fread(last, 1, 98, file) == 98) mp3_tag_take(stream, last);
  ks_io_fseek(file, 0, SEEK_SET);

  if (flags & MP3_OPEN_IN_MEMORY) {
    long size = -1;
    if (ks_io_fseek(file, 0, SEEK_END) == 0) size = ks_io_ftell(file);
    ks_io_fseek(file, 0, SEEK_SET);
    MP3_MEM_SOURCE *mem = NULL;
    u8 *data = NULL;
    // The upper bound lets size + 1 fit in 32 bits; the extra byte keeps an empty file from asking
    // for a zero-length block.
    bool ok = size >= 0 && size < 0x7FFFFFFFL;
    if (ok) mem = (MP3_MEM_SOURCE *)ks_mem_calloc(1, sizeof(MP3_MEM_SOURCE));
    if (mem) data = (u8 *)ks_mem_malloc((u32)size + 1);
    ok = ok && mem && data && (size == 0 || ks_io_fread(data, 1, (size_t)size, file) == (size_t)size);
    // The file is closed on success and failure alike, since from here on only the copy counts.
    // stream->close is not set yet, so mp3_stream_free cannot close it a second time.
    ks_io_fclose(file);
    if (!ok) {
      if (data) ks_mem_free(data);
      if (mem) ks_mem_free(mem);
      mp3_stream_free(stream);
      return NULL;
    }
    mem->data = mem->cursor = data;
    mem->end = data + size;
    stream->source = mem;
    stream->read = mp3_mem_read;
    stream->close = mp3_mem_close;
    stream->rewind = mp3_mem_rewind;
  } else {
    // The stream owns the file from here, and mp3_stream_free closes it if the start fails.
    stream->source = file;
    stream->read = mp3_file_read;
    stream->close = mp3_file_close;
    stream->rewind = mp3_file_rewind;
  }
  if (!mp3_stream_start(stream)) {
    mp3_stream_free(stream);
    return NULL;
  }
  return stream;
}

// The bytes are borrowed, not copied, so the caller must keep them alive until mp3_close. Closing
// frees only the small source record.
MP3_STREAM *mp3_open_memory(const u8 *data, u32 size, u32 flags, const KS_SND_FORMAT *format) {
  if (!data && size) return NULL;
  MP3_STREAM *stream = mp3_stream_create(flags, format);
  if (!stream) return NULL;
  if (size >= 128) mp3_tag_take(stream, data + size - 128);
  MP3_MEM_SOURCE *mem = (MP3_MEM_SOURCE *)ks_mem_calloc(1, sizeof(MP3_MEM_SOURCE));
  if (!mem) {
    mp3_stream_free(stream);
    return NULL;
  }
  // Gives an empty input a real address for the cursor arithmetic. With size 0 the byte is not
  // read.
  static const u8 nothing = 0;
  mem->data = mem->cursor = (u8 *)(data ? data : &nothing);
  mem->end = mem->data + size;
  stream->source = mem;
  stream->read = mp3_mem_read;
  stream->close = mp3_mem_close_borrowed;
  stream->rewind = mp3_mem_rewind;
  if (!mp3_stream_start(stream)) {
    mp3_stream_free(stream);
    return NULL;
  }
  return stream;
}

void mp3_close(MP3_STREAM *stream) {
  if (!stream) return;
  mp3_stream_free(stream);
}

// ---- Decoding -------------------------------------------------------------------

static inline void mp3_put_sample(u8 *&out, i16 s, u32 bits) {
  // 8-bit output is unsigned: -32768 becomes 0, 0 becomes 128 and 32767 becomes 255. 16-bit output
  // is written low byte first whatever the host's byte order.
  if (bits == 8) {
    *out++ = (u8)(((i32)s + 32768) >> 8);
  } else {
    *out++ = (u8)((u16)s & 0xFF);
    *out++ = (u8)((u16)s >> 8);
  }
}

// Appends one granule, 576 samples per channel, behind the bytes already pending. This relies on
// out_offset being 0, which mp3_render sets before it decodes.
void mp3_output_granule(MP3_STREAM *stream) {
  u32 channels = stream->out_channels;
  u32 bits = stream->out_bits;
  u32 frame_bytes = channels * (bits / 8);
  u8 *out = stream->out_buffer + stream->out_pending;
  u8 *limit = stream->out_buffer + stream->out_capacity;
  const i16 *pcm = mp3_pcm_buffer;
  if (stream->out_rate == stream->stream_rate) {
    u32 n = 576 * channels;
    if ((size_t)(limit - out) < (size_t)n * (bits / 8)) n = (u32)((limit - out) / (bits / 8));
    for (u32 i = 0; i < n; i++) mp3_put_sample(out, pcm[i], bits);
    stream->resample_phase = 0;
  } else {
    // The position is 16.16 fixed point and the sample at or before it is taken, without
    // interpolation. From 44100 to 22050 Hz the step is 131072, or 2.0, so every second sample is
    // kept and a granule gives 288.
    u32 step = (u32)(((u64)stream->stream_rate * 65536u) / stream->out_rate);
    if (step == 0) step = 1;
    u32 p = stream->resample_phase;
    const u32 end = 576u * 65536u;
    while (p < end) {
      if ((size_t)(limit - out) < frame_bytes) break;
      u32 i = p >> 16;
      if (channels == 1) {
        mp3_put_sample(out, pcm[i], bits);
      } else {
        mp3_put_sample(out, pcm[2 * i], bits);
        mp3_put_sample(out, pcm[2 * i + 1], bits);
      }
      p += step;
    }
    // The overshoot carries into the next granule to keep the spacing even. With a step of 1.25
    // the last sample is taken at 575, the position moves to 576.25, and the next granule starts
    // at 0.25.
    stream->resample_phase = p >= end ? p - end : 0;
  }
  stream->out_pending = (u32)(out - stream->out_buffer);
}

// Needs a header just parsed by mp3_frame_sync and, if the frame has a checksum, that checksum
// already read. Returns 0 on success, which mp3_render compares with MP3_READ_OK.
u32 mp3_decode_frame(MP3_STREAM *stream) {
  // A Layer II header met in the middle of a stream ends it: its frames are no
  // Layer III data.
  if (stream->layer != 1) return 1;
  u32 mpeg1 = stream->id == 1;
  stream->stream_channels = stream->mode == 3 ? 1 : 2;
  u32 side_bytes = mpeg1 ? (stream->stream_channels == 1 ? 17 : 32) : (stream->stream_channels == 1 ? 9 : 17);
  u32 head = 4 + side_bytes + (stream->protection == 0 ? 2 : 0);
  MP3_SIDE_INFO *side = &mp3_side;
  mp3_side_info(stream, side);

  u32 kbits = mp3_bitrates[mpeg1][stream->bitrate_index & 15];
  stream->stream_rate = mp3_sampling_rates[mpeg1][stream->sampling_index < 3 ? stream->sampling_index : 0];
  // 144000 is 1152 samples / 8 bits * 1000. At 128 kbit/s and 44100 Hz the frame has 417 bytes;
  // without padding or checksum, MPEG-1 stereo loses 36 to its head and leaves 381 of main data. A
  // frame shorter than its head gives 0 instead of wrapping.
  u32 frame = (mpeg1 ? 144000u : 72000u) * kbits / stream->stream_rate;
  u32 main_bytes = frame + stream->padding > head ? frame + stream->padding - head : 0;

  if (stream->first_frame) {
    // After opening or a rewind, a frame may lean on data from before the start. Such a frame only
    // feeds the reservoir and makes no sound: with 381 bytes gathered, a main_data_begin of 400 is
    // still skipped.
    if (side->main_data_begin > stream->first_frame_bytes) {
      mp3_reservoir_append(stream, main_bytes);
      stream->first_frame_bytes += main_bytes;
      return 0;
    }
    stream->first_frame = 0;
    stream->first_frame_bytes = 0;
  }
  // Must come before the append, while reservoir_fill still marks where this frame's own data
  // begins. The unsigned wrap is harmless because 4096 divides 2^32: fill 100 minus 300 lands on
  // byte 3896 of the ring.
  stream->reservoir_bit_pos = ((stream->reservoir_fill - side->main_data_begin) % 4096u) * 8u;
  mp3_reservoir_append(stream, main_bytes);
  mp3_bands_select(stream->id, stream->sampling_index);

  u32 granules = mpeg1 ? 2 : 1;
  u32 channels = stream->stream_channels;
  u32 synth_channels = stream->out_channels < channels ? stream->out_channels : channels;
  mp3_damaged = 0;
  mp3_downmix_failed = 0;
  for (u32 gr = 0; gr < granules; gr++) {
    // Both channels are unpacked before any dequantising, because downmix and joint stereo work on
    // the pair.
    for (u32 ch = 0; ch < channels; ch++) {
      u32 part2 = mp3_scale_factors(stream, side, gr, ch);
      mp3_huffman_granule(stream, side, gr, ch, part2);
      if (mp3_damaged) return 1;
    }
    if (channels == 2 && stream->out_channels == 1) {
      mp3_dequant_downmix(gr, side, stream);
      if (mp3_downmix_failed) return 1;
    } else if (stream->mode == 1 && stream->mode_extension) {
      mp3_dequant_joint_stereo(gr, side, stream);
    } else {
      for (u32 ch = 0; ch < channels; ch++) mp3_dequant_channel(gr, ch, side, stream);
    }
    // imdct_out holds a single channel, so each one has to pass through the transform and all 18
    // slots before the next begins. A mono stream is synthesised once, and mp3_synthesis writes it
    // to both sides of stereo output.
    for (u32 ch = 0; ch < synth_channels; ch++) {
      u32 switching = side->window_switching[gr][ch];
      u32 type = switching ? side->block_type[gr][ch] : 0;
      u32 mixed = switching && type == 2 && side->mixed_block[gr][ch];
      // A mixed block's long part is alias-reduced across its one inner border,
      // as the standard has it; short windows are not.
      if (!(switching && type == 2))
        mp3_alias_reduce(ch);
      else if (mixed)
        mp3_alias_reduce_borders(ch, 1);
      // The two lowest subbands of a block flagged mixed are long with the
      // normal window, whatever its block type.
      u32 low_type = switching && side->mixed_block[gr][ch] ? 0 : type;
      u32 high_type = type;
      u32 subbands = mp3_nonzero_subbands[ch];
      if (subbands < 2) subbands = 2;
      if (subbands > 32) subbands = 32;
      for (u32 sb = 0; sb < subbands; sb++) mp3_imdct(stream, sb < 2 ? low_type : high_type, sb, ch);
      for (u32 sb = subbands; sb < 32; sb++) {
        // Nothing but zeros: the output is the old overlap, frequency-inverted
        // like every other subband's.
        float *overlap = stream->overlap[ch][sb];
        float *out = stream->imdct_out[sb];
        for (u32 i = 0; i < 18; i++) out[i] = (sb & 1) && (i & 1) ? -overlap[i] : overlap[i];
        memset(overlap, 0, sizeof stream->overlap[ch][sb]);
      }
      for (u32 slot = 0; slot < 18; slot++) mp3_synthesis(stream, ch, slot);
    }
    // Runs once per granule, after all channels are in mp3_pcm_buffer, since the next granule
    // overwrites that buffer.
    mp3_output_granule(stream);
  }
  stream->frames_decoded++;
  stream->frames_since_rewind++;
  return 0;
}

static void mp3_fill_silence(MP3_STREAM *stream, u8 *d, i32 n) {
  // Silence is the midpoint 128 in unsigned 8-bit output and 0 in 16-bit.
  if (n > 0) memset(d, stream->out_bits == 8 ? 128 : 0, (size_t)n);
}

// Fills count bytes and returns 1 while the stream goes on. At the end it pads the rest with
// silence and returns 0; bad arguments also return 0 but leave destination untouched.
i32 mp3_render(MP3_STREAM *stream, u8 *destination, i32 count) {
  if (!stream || !destination || count < 0) return 0;
  u8 *d = destination;
  u32 n = (u32)count;
  bool synced = false;  // a frame search already succeeded (after a rewind)
  // Equality also enters the loop, so a request that drains the buffer exactly decodes on. A
  // result of 1 therefore means that at least one byte is still pending.
  while (stream->out_pending <= n) {
    memcpy(d, stream->out_buffer + stream->out_offset, stream->out_pending);
    d += stream->out_pending;
    n -= stream->out_pending;
    stream->out_pending = 0;
    stream->out_offset = 0;
    u32 code = synced ? MP3_READ_OK : mp3_frame_sync(stream);
    synced = false;
    if (code == MP3_READ_OK) {
      // The checksum lies between header and side information, so it must be consumed before
      // mp3_decode_frame reads on.
      if (stream->protection == 0) mp3_crc_read(stream);
      code = mp3_decode_frame(stream);
    }
    if (code == MP3_READ_OK) continue;
    // The end of the stream: the data ended, a read failed, a frame of another
    // kind came, or a frame was damaged.
    if (!stream->loop || (stream->rewound && stream->frames_since_rewind == 0)) {
      // A looping stream that gave nothing since its last rewind would only
      // spin here: it ends like one that cannot start again.
      mp3_fill_silence(stream, d, (i32)n);
      return 0;
    }
    stream->rewind(stream);
    stream->rewound = 1;
    stream->frames_since_rewind = 0;
    // Old reservoir bytes do not belong before the first frame, so the stream starts over as if
    // just opened, with first_frame set to skip frames that need earlier data.
    stream->reservoir_fill = 0;
    stream->reservoir_bit_pos = 0;
    stream->first_frame_bytes = 0;
    stream->first_frame = 1;
    mp3_state_reset(stream);
    if (mp3_frame_sync(stream) != MP3_READ_OK) {
      mp3_fill_silence(stream, d, (i32)n);
      return 0;
    }
    synced = true;
  }
  // The remainder waits for the next call: with 4608 bytes pending and 1000 wanted, out_offset
  // becomes 1000 and 3608 stay.
  memcpy(d, stream->out_buffer + stream->out_offset, n);
  stream->out_pending -= n;
  stream->out_offset += n;
  return 1;
}
