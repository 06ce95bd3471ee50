// The MP3 decoder: MPEG-1 and MPEG-2 Layer III streams decoded on demand into
// the sound module's output format.
#pragma once

#include "ks_snd.h"
#include "ks_types.h"

// Open flags.
#define MP3_OPEN_IN_MEMORY 1u  // read the whole file at the open and decode from memory
#define MP3_OPEN_LOOP 2u       // start again at the end of the file

// Read codes of the source callbacks and of everything that reads through them;
// the frame search adds the codes of frames this decoder does not decode.
#define MP3_READ_OK 0u
#define MP3_READ_ERROR 1u
#define MP3_READ_MPEG25 2u
#define MP3_READ_LAYER1 4u
#define MP3_READ_FREE_FORMAT 16u
#define MP3_READ_END 48u

struct MP3_STREAM;
typedef u32 (*MP3_READ_FN)(MP3_STREAM *stream, u8 *destination, u32 count);
typedef void (*MP3_CLOSE_FN)(MP3_STREAM *stream);
typedef void (*MP3_REWIND_FN)(MP3_STREAM *stream);

// The source of a stream read whole into memory.
typedef struct MP3_MEM_SOURCE {
  u8 *data;    // the file's bytes, one memory-manager block
  u8 *end;     // data + file size
  u8 *cursor;  // next byte to read
} MP3_MEM_SOURCE;

typedef struct MP3_STREAM {
  u32 id;              // 1 MPEG-1, 0 MPEG-2
  u32 layer;           // 1 Layer III, 2 Layer II, 3 Layer I
  u32 protection;      // 0: a 16-bit CRC follows the header
  u32 bitrate_index;
  u32 sampling_index;
  u32 padding;
  u32 private_bit;
  u32 mode;            // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  u32 mode_extension;  // bit 1 mid/side, bit 0 intensity; 0 when mode is 0
  u32 copy_marked;
  u32 home_copy;
  u32 emphasis;
  u32 frames_decoded;
  u8 *out_buffer;      // the current frame's PCM in the caller's format
  u32 out_pending;     // bytes of out_buffer not yet handed out
  u32 out_offset;      // where the next byte to hand out lies
  u32 stream_rate;
  u32 out_rate;
  u32 resample_phase;  // 16.16 position in the next granule
  u32 out_bits;
  u32 out_channels;
  u32 stream_channels;
  // Bytes read straight from the source; three spare zero bytes behind the 32
  // let the 32-bit bit reader look past the last side-information byte.
  u8 header_bytes[32 + 3];
  u32 header_bit_pos;
  u8 reservoir[6144];
  u32 reservoir_bit_pos;  // 0..32767
  u32 reservoir_fill;     // 0..4096
  u32 first_frame;
  u32 first_frame_bytes;
  u32 loop;
  float overlap[2][32][18];
  float imdct_out[32][18];
  // The last 16 matrixed 64-value vectors of each channel, a ring from synth_pos.
  float synth_buffer[2][16][64];
  u32 synth_pos[2];
  u32 synth_bank[2];
  MP3_READ_FN read;
  MP3_CLOSE_FN close;
  MP3_REWIND_FN rewind;
  void *source;  // a KS_FILE or an MP3_MEM_SOURCE
  float gain_left;
  float gain_right;
  float volume;
  i8 pan;
  u8 tag[98];
  // Where the audio starts: the byte behind a leading ID3v2 tag. Every rewind
  // goes back there.
  u32 audio_start;
  // Frames that gave output since the last rewind at the end; a looping stream
  // that ends again with none has nothing to play and stops.
  u32 frames_since_rewind;
  u32 rewound;
  u32 out_capacity;  // bytes of out_buffer
} MP3_STREAM;

MP3_STREAM *mp3_open(const char *file_name, u32 flags, KS_SND_FORMAT *format);
// Opens a stream over bytes the caller keeps alive until mp3_close (no copy).
MP3_STREAM *mp3_open_memory(const u8 *data, u32 size, u32 flags, const KS_SND_FORMAT *format);
i32 mp3_render(MP3_STREAM *stream, u8 *destination, i32 count);
void mp3_close(MP3_STREAM *stream);
void mp3_set_volume(MP3_STREAM *stream, i32 volume);
void mp3_set_pan(MP3_STREAM *stream, i8 pan);
const u8 *mp3_tag_title(MP3_STREAM *stream);
const u8 *mp3_tag_artist(MP3_STREAM *stream);
const u8 *mp3_tag_album(MP3_STREAM *stream);
const u8 *mp3_tag_year(MP3_STREAM *stream);
