// The MP3 decoder's stages and their shared state. Only one stream is decoded
// at a time: the side information, scale factors, spectra and the PCM of one
// granule live in module globals.
#pragma once

#include "mp3.h"

// ---- Tables (mp3_tables.cpp, generated) -------------------------------------
typedef struct MP3_HUFF_TABLE {
  u32 start;       // first entry in mp3_huff_lookup; unused for table 0
  u32 first_bits;  // width of the first level; 0 for table 0 (no bits read)
  u32 linbits;
} MP3_HUFF_TABLE;

extern const u32 mp3_huff_lookup[];
extern const MP3_HUFF_TABLE mp3_huff_tables[34];
extern const i16 mp3_band_long_tables[6][22];   // last line of each band, by 3 x id + sampling_index
extern const i16 mp3_band_short_tables[6][13];
extern const u8 mp3_slen[2][16];
extern const u8 mp3_pretab[22];
extern const u8 mp3_lsf_band_counts[6][3][4];
extern const u16 mp3_bitrates[2][16];
extern const u32 mp3_sampling_rates[2][3];
extern const float mp3_alias_c[8];
extern const float mp3_synth_window_d[512];

// ---- Bits and headers (mp3_bits.cpp) ----------------------------------------
u32 mp3_header_read(MP3_STREAM *stream, u32 count);
u32 mp3_header_shift(MP3_STREAM *stream);
u32 mp3_header_bits(MP3_STREAM *stream, u32 n);
void mp3_header_parse(MP3_STREAM *stream, u32 fields[12]);
i32 mp3_header_check(const u32 fields[12]);
u32 mp3_frame_sync(MP3_STREAM *stream);
u32 mp3_crc_read(MP3_STREAM *stream);
u32 mp3_reservoir_append(MP3_STREAM *stream, u32 count);
u32 mp3_reservoir_bits(MP3_STREAM *stream, u32 n);
u32 mp3_bits_peek(MP3_STREAM *stream, u32 n);
void mp3_bits_skip(MP3_STREAM *stream, u32 n);
// Bytes of a whole frame from its header fields (0 for free format or a
// forbidden index); used to confirm a candidate header by the next one.
u32 mp3_frame_bytes(const u32 fields[12]);
// Size of an ID3v2 tag (header, body and footer) starting at bytes, 0 when the
// ten bytes are no ID3v2 header.
u32 mp3_id3v2_size(const u8 bytes[10]);

// ---- Side information, scale factors, Huffman data (mp3_side.cpp, mp3_huffman.cpp)
typedef struct MP3_SIDE_INFO {
  u32 main_data_begin;
  u32 scfsi[2][4];
  u32 part2_3_length[2][2];
  u32 big_values[2][2];
  u32 global_gain[2][2];
  u32 scalefac_compress[2][2];
  u32 window_switching[2][2];
  u32 block_type[2][2];
  u32 mixed_block[2][2];
  u32 table_select[2][2][3];
  u32 subblock_gain[2][2][3];
  u32 region0_count[2][2];
  u32 region1_count[2][2];
  u32 preflag[2][2];
  u32 scalefac_scale[2][2];
  u32 count1table_select[2][2];
} MP3_SIDE_INFO;

extern MP3_SIDE_INFO mp3_side;
extern i32 mp3_scalefac_long[2][2][22];
extern i32 mp3_scalefac_short[2][2][13][3];
extern i32 mp3_intensity_max_long[22];
extern i32 mp3_intensity_max_short[13];
extern u32 mp3_intensity_scale;
extern i32 mp3_quant[2][578];
extern u32 mp3_line_count[2];
extern const i16 *mp3_band_long;   // current tables: last line of each band
extern const i16 *mp3_band_short;
// Set by the Huffman decoder when a code matches no table entry.
extern u32 mp3_damaged;

void mp3_side_info(MP3_STREAM *stream, MP3_SIDE_INFO *side);
u32 mp3_scale_factors(MP3_STREAM *stream, MP3_SIDE_INFO *side, u32 granule, u32 channel);
u32 mp3_huffman_granule(MP3_STREAM *stream, MP3_SIDE_INFO *side, u32 granule, u32 channel, u32 part2);
u32 mp3_huffman_pair(u32 table, MP3_STREAM *stream, i32 *x, i32 *y);
u32 mp3_huffman_quad_signs(i32 out[4], MP3_STREAM *stream, u32 value);
void mp3_bands_select(u32 id, u32 sampling_index);

// ---- Dequantisation and stereo (mp3_dequant.cpp) -----------------------------
#define MP3_POW43_SIZE 8207  // every value 15 + 13 linbits can give
extern float mp3_xr[2][576];
extern u32 mp3_nonzero_subbands[2];
extern float mp3_pow43[MP3_POW43_SIZE];
extern i16 mp3_short_reorder[6][576];
// Set by the downmix when it meets a mixed block, which it cannot mix down.
extern u32 mp3_downmix_failed;

void mp3_dequant_tables_init(void);
void mp3_dequant_channel(u32 granule, u32 channel, MP3_SIDE_INFO *side, MP3_STREAM *stream);
void mp3_dequant_joint_stereo(u32 granule, MP3_SIDE_INFO *side, MP3_STREAM *stream);
void mp3_dequant_downmix(u32 granule, MP3_SIDE_INFO *side, MP3_STREAM *stream);
u32 mp3_intensity_bound(i32 bound[3], u32 granule, MP3_SIDE_INFO *side, MP3_STREAM *stream);
float mp3_gain_long(u32 global_gain, i32 scalefac, u32 scalefac_scale, u32 band, u32 preflag);
float mp3_gain_short(u32 global_gain, u32 subblock_gain, i32 scalefac, u32 scalefac_scale);
float mp3_dequant_sample(i32 q, float gain);

// ---- Synthesis (mp3_synth.cpp) -----------------------------------------------
extern i16 mp3_pcm_buffer[576 * 2];

void mp3_synth_tables_init(void);
void mp3_alias_reduce(u32 channel);
// Only the first `borders` subband borders: a mixed block's two long subbands.
void mp3_alias_reduce_borders(u32 channel, u32 borders);
void mp3_imdct(MP3_STREAM *stream, u32 block_type, u32 subband, u32 channel);
void mp3_synthesis(MP3_STREAM *stream, u32 channel, u32 slot);
// The fast transforms on their own, for checking against the direct sums.
void mp3_imdct36(const float in[18], float out[36]);
void mp3_imdct12(const float in[6], float out[12]);
void mp3_dct32(const float in[32], float out[32]);

// ---- Frame driver (mp3_stream.cpp) --------------------------------------------
void mp3_update_gains(MP3_STREAM *stream);
u32 mp3_decode_frame(MP3_STREAM *stream);
void mp3_output_granule(MP3_STREAM *stream);
u32 mp3_file_read(MP3_STREAM *stream, u8 *destination, u32 count);
void mp3_file_close(MP3_STREAM *stream);
void mp3_file_rewind(MP3_STREAM *stream);
u32 mp3_mem_read(MP3_STREAM *stream, u8 *destination, u32 count);
void mp3_mem_close(MP3_STREAM *stream);
void mp3_mem_rewind(MP3_STREAM *stream);
