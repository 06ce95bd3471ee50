// Builds a complete S3M module in memory from a plain description: header,
// orders, instruments with 8- or 16-bit samples and loops, and patterns of
// cells. The files play in other S3M players too.
#pragma once

#include "ks_types.h"

// A cell. Empty fields: note 255, instrument 0, volume 255, command 255.
// Notes are octave << 4 | semitone, 254 is a note off; commands are letters
// numbered from A = 1 (0 is the format's command 0).
struct MUS_S3M_CELL {
  u8 note;
  u8 instrument;              // 1-based, 0 = none
  u8 volume;                  // 0..64, 255 = none
  u8 command;                 // 255 = none
  u8 info;
};

#define MUS_S3M_NO_NOTE 255
#define MUS_S3M_NOTE_OFF 254
#define MUS_S3M_NO_VOLUME 255
#define MUS_S3M_NO_COMMAND 255
#define MUS_S3M_NOTE(octave, semitone) ((u8)(((octave) << 4) | (semitone)))
#define MUS_S3M_CMD(letter) ((u8)((letter) - 'A' + 1))

// An instrument slot: type 1 holds a sample, any other type is an empty slot.
// Sample data is signed (8-bit or 16-bit host-order values); the writer stores
// it unsigned when the header asks for unsigned samples (ffi 2).
struct MUS_S3M_SAMPLE {
  u8 type;
  const char *name;           // up to 28 characters, may be null
  const void *data;           // length values of 8 or 16 bits
  u32 length;                 // samples
  u8 bits16;
  u8 loop;
  u32 loop_begin, loop_end;
  u8 volume;                  // 0..64
  u32 c2spd;                  // Hz
};

// A pattern: rows x channels cells, row by row; cell column c goes to S3M
// channel c. Rows past `rows` (up to 64) are empty.
struct MUS_S3M_PATTERN {
  const MUS_S3M_CELL *cells;
  u32 rows;                   // 0..64
  u32 channels;               // 0..32
};

struct MUS_S3M_DESC {
  const char *title;          // up to 27 characters, may be null
  u16 version;                // Cwt/v, e.g. 0x1320
  u16 ffi;                    // 1 signed, 2 unsigned samples
  u16 flags;
  u8 global_volume, speed, tempo, master_volume;
  u8 channel_settings[32];    // 255 = unused; bit 7 disabled; low bits the channel type
  u8 write_pans;              // writes the 32 default pan bytes (and marks them present)
  u8 pans[32];
  const u8 *orders;           // 255 end, 254 marker
  u32 order_count;
  const MUS_S3M_SAMPLE *samples;
  u32 sample_count;
  const MUS_S3M_PATTERN *patterns;
  u32 pattern_count;
};

// Fills a description with a playable default: version 0x1320, signed
// samples, global volume 64, speed 6, tempo 125, stereo master volume 0xB0, default pans off,
// channels 0-7 left and right (types 0..7 and 8..15) and the rest unused.
void mus_s3m_desc_default(MUS_S3M_DESC *desc);

// Writes the module into out (capacity bytes). Returns the file size; with a
// null out only measures. Returns 0 when the description cannot be written
// (too many entries, a pattern wider than 32 channels or taller than 64
// rows, a loop outside its sample, or a capacity too small).
u32 mus_s3m_write(const MUS_S3M_DESC *desc, u8 *out, u32 capacity);
