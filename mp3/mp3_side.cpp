// Side information (read straight from the source) and scale factors (read
// from the main-data reservoir), for MPEG-1 and MPEG-2.
#include <cstring>

#include "mp3_internal.h"

// Parses the control data of each frame. mp3_side_info fills the side record, and
// mp3_scale_factors then uses it to read the scale factors of one granule and channel, returning
// the bits it took, which mp3_decode_frame passes on to the Huffman stage. Granule 0 has to come
// before granule 1, which may copy its factors. The results and the selected band tables are
// globals shared by all streams, so only one frame can be in work at a time.
MP3_SIDE_INFO mp3_side;
i32 mp3_scalefac_long[2][2][22];
i32 mp3_scalefac_short[2][2][13][3];
// The largest value a band's field can hold, which marks an illegal intensity position. The MPEG-2
// reader below fills these only for the second channel of an intensity stereo frame.
i32 mp3_intensity_max_long[22];
i32 mp3_intensity_max_short[13];
u32 mp3_intensity_scale;
const i16 *mp3_band_long = mp3_band_long_tables[3];
const i16 *mp3_band_short = mp3_band_short_tables[3];

// Rows come in threes: 0 to 2 for id 0, 3 to 5 for id 1, so id 1 with sampling index 2 takes row
// 5. The reserved index 3 falls back to 0 and so stays inside its group.
void mp3_bands_select(u32 id, u32 sampling_index) {
  u32 row = 3 * (id & 1) + (sampling_index < 3 ? sampling_index : 0);
  mp3_band_long = mp3_band_long_tables[row];
  mp3_band_short = mp3_band_short_tables[row];
}

void mp3_side_info(MP3_STREAM *stream, MP3_SIDE_INFO *side) {
  u32 mono = stream->mode == 3;
  u32 channels = mono ? 1 : 2;
  u32 mpeg1 = stream->id == 1;
  // The sizes match the reads below: MPEG-1 stereo takes 9 + 3 + 8 bits and 4 times 59, which is
  // 256 bits or 32 bytes; MPEG-2 stereo takes 8 + 2 and 2 times 63, or 17 bytes.
  u32 bytes = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  mp3_header_read(stream, bytes);
  side->main_data_begin = mp3_header_bits(stream, mpeg1 ? 9 : 8);
  mp3_header_bits(stream, mpeg1 ? (mono ? 5 : 3) : (mono ? 1 : 2));
  if (mpeg1)
    for (u32 ch = 0; ch < channels; ch++)
      for (u32 g = 0; g < 4; g++) side->scfsi[ch][g] = mp3_header_bits(stream, 1);
  u32 granules = mpeg1 ? 2 : 1;
  for (u32 gr = 0; gr < granules; gr++) {
    for (u32 ch = 0; ch < channels; ch++) {
      side->part2_3_length[gr][ch] = mp3_header_bits(stream, 12);
      side->big_values[gr][ch] = mp3_header_bits(stream, 9);
      side->global_gain[gr][ch] = mp3_header_bits(stream, 8);
      side->scalefac_compress[gr][ch] = mp3_header_bits(stream, mpeg1 ? 4 : 9);
      side->window_switching[gr][ch] = mp3_header_bits(stream, 1);
      // Both branches use 22 bits. A window-switched granule sends two table numbers and no region
      // counts, so region0_count and region1_count keep their values from an earlier granule.
      if (side->window_switching[gr][ch]) {
        side->block_type[gr][ch] = mp3_header_bits(stream, 2);
        side->mixed_block[gr][ch] = mp3_header_bits(stream, 1);
        side->table_select[gr][ch][0] = mp3_header_bits(stream, 5);
        side->table_select[gr][ch][1] = mp3_header_bits(stream, 5);
        side->table_select[gr][ch][2] = 0;
        for (u32 w = 0; w < 3; w++) side->subblock_gain[gr][ch][w] = mp3_header_bits(stream, 3);
      } else {
        for (u32 r = 0; r < 3; r++) side->table_select[gr][ch][r] = mp3_header_bits(stream, 5);
        side->region0_count[gr][ch] = mp3_header_bits(stream, 4);
        side->region1_count[gr][ch] = mp3_header_bits(stream, 3);
        side->block_type[gr][ch] = 0;
      }
      if (mpeg1) side->preflag[gr][ch] = mp3_header_bits(stream, 1);
      side->scalefac_scale[gr][ch] = mp3_header_bits(stream, 1);
      side->count1table_select[gr][ch] = mp3_header_bits(stream, 1);
    }
  }
}

// With lengths 3 and 2, a pure short block takes 18 * 3 + 18 * 2 = 90 bits and a mixed one 17 * 3
// + 18 * 2 = 87, its eight long bands standing in for short bands 0 to 2.
static u32 mp3_scale_factors_mpeg1(MP3_STREAM *stream, MP3_SIDE_INFO *side, u32 gr, u32 ch) {
  u32 slen1 = mp3_slen[0][side->scalefac_compress[gr][ch] & 15];
  u32 slen2 = mp3_slen[1][side->scalefac_compress[gr][ch] & 15];
  i32 *lf = mp3_scalefac_long[gr][ch];
  i32(*sf)[3] = mp3_scalefac_short[gr][ch];
  if (side->window_switching[gr][ch] && side->block_type[gr][ch] == 2) {
    u32 bits = 0;
    u32 first_short = 0;
    if (side->mixed_block[gr][ch]) {
      for (u32 b = 0; b < 8; b++) lf[b] = (i32)mp3_reservoir_bits(stream, slen1);
      bits += 8 * slen1;
      first_short = 3;
    }
    for (u32 b = first_short; b < 12; b++) {
      u32 len = b < 6 ? slen1 : slen2;
      for (u32 w = 0; w < 3; w++) sf[b][w] = (i32)mp3_reservoir_bits(stream, len);
      bits += 3 * len;
    }
    sf[12][0] = sf[12][1] = sf[12][2] = 0;
    return bits;
  }
  static const u8 group_start[5] = {0, 6, 11, 16, 21};
  u32 bits = 0;
  for (u32 g = 0; g < 4; g++) {
    u32 len = g < 2 ? slen1 : slen2;
    // Groups are shared only in granule 1 and cost no bits, so they add nothing to the count.
    if (gr == 1 && side->scfsi[ch][g]) {
      for (u32 b = group_start[g]; b < group_start[g + 1]; b++) lf[b] = mp3_scalefac_long[0][ch][b];
      continue;
    }
    for (u32 b = group_start[g]; b < group_start[g + 1]; b++) lf[b] = (i32)mp3_reservoir_bits(stream, len);
    bits += (group_start[g + 1] - group_start[g]) * len;
  }
  lf[21] = 0;
  return bits;
}

// Up to four field lengths are packed into one 9-bit number by mixed radix; the range it falls in
// picks the formula and the row of band counts.
static u32 mp3_scale_factors_mpeg2(MP3_STREAM *stream, MP3_SIDE_INFO *side, u32 gr, u32 ch) {
  u32 len[4] = {0, 0, 0, 0};
  u32 row = 0;
  u32 c = side->scalefac_compress[gr][ch];
  u32 intensity_channel = ch == 1 && stream->mode == 1 && (stream->mode_extension & 1);
  if (intensity_channel) {
    // The low bit is the intensity scale and the other 8 give the lengths: 100 yields 100 / 36 =
    // 2, 28 / 6 = 4 and 100 % 6 = 4.
    mp3_intensity_scale = c & 1;
    c >>= 1;
    side->preflag[gr][ch] = 0;
    if (c < 180) {
      len[0] = c / 36, len[1] = (c % 36) / 6, len[2] = c % 6, row = 3;
    } else if (c < 244) {
      c -= 180;
      len[0] = (c % 64) >> 4, len[1] = (c % 16) >> 2, len[2] = c % 4, row = 4;
    } else if (c < 255) {
      c -= 244;
      len[0] = c / 3, len[1] = c % 3, row = 5;
    } else {
      row = 5;  // 510 and 511 lie outside the table: nothing is read
    }
  } else {
    if (c < 400) {
      len[0] = (c >> 4) / 5, len[1] = (c >> 4) % 5, len[2] = (c % 16) >> 2, len[3] = c % 4, row = 0;
      side->preflag[gr][ch] = 0;
    } else if (c < 500) {
      c -= 400;
      len[0] = (c >> 2) / 5, len[1] = (c >> 2) % 5, len[2] = c % 4, row = 1;
      side->preflag[gr][ch] = 0;
    } else {
      c -= 500;
      len[0] = c / 3, len[1] = c % 3, row = 2;
      side->preflag[gr][ch] = 1;
    }
  }
  u32 is_short = side->window_switching[gr][ch] && side->block_type[gr][ch] == 2;
  u32 mixed = is_short && side->mixed_block[gr][ch];
  u32 kind = is_short ? (mixed ? 2 : 1) : 0;
  const u8 *counts = mp3_lsf_band_counts[row][kind];
  i32 *lf = mp3_scalefac_long[gr][ch];
  i32(*sf)[3] = mp3_scalefac_short[gr][ch];
  // Groups may stop short of the last band, so values from an earlier frame are cleared first.
  memset(lf, 0, sizeof mp3_scalefac_long[gr][ch]);
  memset(sf, 0, sizeof mp3_scalefac_short[gr][ch]);
  // Bands that no group reaches carry no position: their largest value is 0,
  // so any position there counts as illegal.
  if (intensity_channel) {
    memset(mp3_intensity_max_long, 0, sizeof mp3_intensity_max_long);
    memset(mp3_intensity_max_short, 0, sizeof mp3_intensity_max_short);
  }
  u32 bits = 0;
  if (!is_short) {
    u32 band = 0;
    for (u32 g = 0; g < 4; g++) {
      for (u32 k = 0; k < counts[g] && band < 22; k++, band++) {
        lf[band] = (i32)mp3_reservoir_bits(stream, len[g]);
        if (intensity_channel) mp3_intensity_max_long[band] = (1 << len[g]) - 1;
        bits += len[g];
      }
    }
    return bits;
  }
  u32 band = 0;
  u32 g = 0;
  u32 left = counts[0];
  // The first group of a mixed block counts six long factors along with its short ones; the short
  // bands then start at 3, where the long part ends.
  if (mixed) {
    for (u32 b = 0; b < 6; b++) {
      lf[b] = (i32)mp3_reservoir_bits(stream, len[0]);
      if (intensity_channel) mp3_intensity_max_long[b] = (1 << len[0]) - 1;
    }
    bits += 6 * len[0];
    left = counts[0] - 6;
    band = 3;
  }
  for (; g < 4; g++) {
    if (g > 0) left = counts[g];
    // The counts are in factors, three to a short band, hence the division.
    for (u32 k = 0; k < left / 3 && band < 13; k++, band++) {
      for (u32 w = 0; w < 3; w++) sf[band][w] = (i32)mp3_reservoir_bits(stream, len[g]);
      if (intensity_channel) mp3_intensity_max_short[band] = (1 << len[g]) - 1;
      bits += 3 * len[g];
    }
  }
  return bits;
}

u32 mp3_scale_factors(MP3_STREAM *stream, MP3_SIDE_INFO *side, u32 granule, u32 channel) {
  if (stream->id == 1) return mp3_scale_factors_mpeg1(stream, side, granule, channel);
  return mp3_scale_factors_mpeg2(stream, side, granule, channel);
}
