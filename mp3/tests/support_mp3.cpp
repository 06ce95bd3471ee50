/*
 * Turns MP3 input into PCM bytes and 16-bit samples that tests can measure. Both decode helpers
 * open a stream, drain it through one shared render loop and close it, so the stream never
 * outlives the call. A failed open gives an empty result, which the opened flag tells apart from a
 * stream without sound.
 */
#include "support_mp3.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support_engine.h"

std::vector<u8> mp3t_render_all(MP3_STREAM *stream) {
  std::vector<u8> out;
  const u32 frame = (stream->out_bits / 8) * stream->out_channels;
  std::vector<u8> buffer(16384);
  for (;;) {
    // Only a request of exactly one sample frame decodes: then the call that
    // reports the end holds sound only when that sample was pending.
    u32 pending = stream->out_pending;
    u32 want = frame;
    if (pending > frame) {
      // Leaves one sample frame pending for the next call: with 4-byte frames, 4608 pending gives
      // a request of 4604, then one of 4.
      want = pending - frame;
      // Rounds the cap down to whole sample frames.
      if (want > buffer.size()) want = (u32)(buffer.size() / frame * frame);
    }
    i32 more = mp3_render(stream, buffer.data(), (i32)want);
    u32 real = more ? want : (pending == frame ? frame : 0);
    out.insert(out.end(), buffer.begin(), buffer.begin() + real);
    if (!more) return out;
  }
}

std::vector<u8> mp3t_decode_file(const std::string &native, const KS_SND_FORMAT &format, u32 flags,
                                 bool *opened) {
  KS_SND_FORMAT f = format;
  // The loop flag is masked out because the render loop returns only when the stream ends.
  MP3_STREAM *stream = mp3_open(ks_test_win_path(native).c_str(), flags & ~MP3_OPEN_LOOP, &f);
  if (opened) *opened = stream != nullptr;
  if (!stream) return {};
  std::vector<u8> out = mp3t_render_all(stream);
  mp3_close(stream);
  return out;
}

std::vector<u8> mp3t_decode_memory(const std::vector<u8> &data, const KS_SND_FORMAT &format, bool *opened) {
  MP3_STREAM *stream = mp3_open_memory(data.data(), (u32)data.size(), 0, &format);
  if (opened) *opened = stream != nullptr;
  if (!stream) return {};
  std::vector<u8> out = mp3t_render_all(stream);
  mp3_close(stream);
  return out;
}

bool mp3t_own_format(const std::string &native, KS_SND_FORMAT *format) {
  static const u32 rates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  KS_SND_FORMAT f = {16, 2, 0, 44100};
  MP3_STREAM *stream = mp3_open(ks_test_win_path(native).c_str(), MP3_OPEN_IN_MEMORY, &f);
  if (!stream) return false;
  format->bits = 16;
  format->channels = stream->mode == 3 ? 1 : 2;
  // The remainder keeps the index inside the row; id 1 with index 1 gives 48000.
  format->rate = rates[stream->id & 1][stream->sampling_index % 3];
  format->lowest_rate = format->rate;
  mp3_close(stream);
  return true;
}

std::vector<i16> mp3t_samples(const std::vector<u8> &bytes) {
  std::vector<i16> s(bytes.size() / 2);
  // Low byte first: 0x34, 0x12 becomes 0x1234. An odd last byte is dropped.
  for (size_t i = 0; i < s.size(); i++) s[i] = (i16)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

std::vector<u8> mp3t_file_bytes(const std::string &native) {
  std::ifstream in(native, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Mp3Diff mp3t_compare(const std::vector<i16> &a, const std::vector<i16> &b, long shift) {
  Mp3Diff d;
  double sum = 0;
  for (size_t i = 0; i < b.size(); i++) {
    long j = (long)i + shift;
    if (j < 0 || j >= (long)a.size()) continue;
    int diff = std::abs((int)a[(size_t)j] - (int)b[i]);
    if (diff > d.largest) d.largest = diff;
    // Squared as double, since a difference of 65535 would overflow int.
    sum += (double)diff * diff;
    d.compared++;
  }
  // Without overlap this is 0, like a perfect match, so callers must check compared too.
  d.rms = d.compared ? std::sqrt(sum / (double)d.compared) : 0;
  return d;
}

bool mp3t_run(const std::string &command) { return std::system(command.c_str()) == 0; }
