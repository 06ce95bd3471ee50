// Test support of the MP3 decoder: whole streams decoded to bytes, PCM files
// read, and the difference between two signals measured.
#pragma once

#include <string>
#include <vector>

#include "mp3.h"

// Decodes a file (native path) through mp3_open without looping, to the exact
// end of the stream. *opened tells whether the open succeeded.
std::vector<u8> mp3t_decode_file(const std::string &native, const KS_SND_FORMAT &format, u32 flags,
                                 bool *opened);
// The same over bytes in memory.
std::vector<u8> mp3t_decode_memory(const std::vector<u8> &data, const KS_SND_FORMAT &format, bool *opened);
// Renders a stream until it ends, dropping the silence of the call that ends it.
std::vector<u8> mp3t_render_all(MP3_STREAM *stream);

// The stream's own rate and channel count, from a first open (false when it
// does not open).
bool mp3t_own_format(const std::string &native, KS_SND_FORMAT *format);

std::vector<i16> mp3t_samples(const std::vector<u8> &bytes);
std::vector<u8> mp3t_file_bytes(const std::string &native);

struct Mp3Diff {
  double rms = 0;     // in LSB
  int largest = 0;    // largest absolute difference
  size_t compared = 0;
};
// Compares a[i + shift] with b[i] over the samples both have.
Mp3Diff mp3t_compare(const std::vector<i16> &a, const std::vector<i16> &b, long shift = 0);

// Runs a shell command; true when it exits with 0.
bool mp3t_run(const std::string &command);
