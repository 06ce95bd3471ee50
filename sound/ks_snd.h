// The sound module: the sound device, effects and the music stream.
#pragma once

#include "ks_types.h"

// The output format the device accepted; the MP3 decoder renders into it.
typedef struct KS_SND_FORMAT {
  u8 bits;          // bits per sample: 16 or 8
  u8 channels;      // 2 or 1
  u32 lowest_rate;  // lowest sample rate the primary buffer accepted
  u32 rate;         // output sample rate
} KS_SND_FORMAT;
