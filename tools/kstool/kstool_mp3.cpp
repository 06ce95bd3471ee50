// kstool mp3: an MP3 stream decoded by the engine's decoder into raw
// little-endian PCM, at the stream's own rate and channel count in 16 bits
// unless told otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kstool.h"
#include "mp3.h"
#include "mp3_internal.h"

namespace {

void kstool_mp3_usage() { fprintf(stderr, "usage: kstool mp3 IN OUT [--rate N] [--channels N] [--bits 8|16]\n"); }

bool kstool_mp3_number(const char *text, unsigned long max, unsigned long *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  unsigned long value = strtoul(text, &end, 10);
  if (*end || text[0] == '-' || value > max) return false;
  *out = value;
  return true;
}

// Renders the whole stream without looping. Requests are cut so that a frame
// is decoded only by a request of exactly one sample frame: the call that
// reports the end then holds real sound only when that sample was pending,
// and the silence it pads with is dropped.
bool kstool_mp3_decode(MP3_STREAM *stream, u32 frame_bytes, FILE *output) {
  std::vector<u8> buffer(16384);
  for (;;) {
    u32 pending = stream->out_pending;
    u32 want = frame_bytes;
    if (pending > frame_bytes) {
      want = pending - frame_bytes;
      if (want > buffer.size()) want = (u32)(buffer.size() / frame_bytes * frame_bytes);
    }
    i32 more = mp3_render(stream, buffer.data(), (i32)want);
    u32 real = more ? want : (pending == frame_bytes ? frame_bytes : 0);
    if (real && fwrite(buffer.data(), 1, real, output) != real) return false;
    if (!more) return true;
  }
}

}  // namespace

int kstool_mp3(int argc, char **argv) {
  if (argc < 3) {
    kstool_mp3_usage();
    return 1;
  }
  const char *in = argv[1];
  const char *out = argv[2];
  unsigned long rate = 0, channels = 0, bits = 16;
  for (int i = 3; i < argc; i += 2) {
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = false;
    if (strcmp(argv[i], "--rate") == 0)
      ok = kstool_mp3_number(value, 192000, &rate) && rate > 0;
    else if (strcmp(argv[i], "--channels") == 0)
      ok = kstool_mp3_number(value, 2, &channels) && channels > 0;
    else if (strcmp(argv[i], "--bits") == 0)
      ok = kstool_mp3_number(value, 16, &bits) && (bits == 8 || bits == 16);
    if (!ok) {
      kstool_mp3_usage();
      return 1;
    }
  }
  if (!kstool_engine_start(nullptr)) {
    fprintf(stderr, "kstool: the engine cannot start\n");
    return 1;
  }
  std::string name = kstool_engine_path(in);
  int result = 1;
  // A first open tells the stream's own rate and channel count.
  KS_SND_FORMAT format = {16, 2, 0, 44100};
  MP3_STREAM *stream = mp3_open(name.c_str(), MP3_OPEN_IN_MEMORY, &format);
  if (!stream) {
    fprintf(stderr, "kstool: could not open '%s' as an MP3 stream\n", in);
  } else {
    u32 own_rate = mp3_sampling_rates[stream->id & 1][stream->sampling_index < 3 ? stream->sampling_index : 0];
    u32 own_channels = stream->mode == 3 ? 1 : 2;
    mp3_close(stream);
    format.bits = (u8)bits;
    format.channels = (u8)(channels ? channels : own_channels);
    format.rate = (u32)(rate ? rate : own_rate);
    format.lowest_rate = format.rate;
    stream = mp3_open(name.c_str(), MP3_OPEN_IN_MEMORY, &format);
    FILE *output = stream ? fopen(out, "wb") : nullptr;
    if (!stream) {
      fprintf(stderr, "kstool: could not open '%s' as an MP3 stream\n", in);
    } else if (!output) {
      fprintf(stderr, "kstool: cannot write '%s'\n", out);
    } else {
      bool ok = kstool_mp3_decode(stream, (u32)(format.bits / 8) * format.channels, output);
      if (fclose(output) != 0) ok = false;
      if (!ok)
        fprintf(stderr, "kstool: cannot write '%s'\n", out);
      else
        result = 0;
    }
    mp3_close(stream);
  }
  kstool_engine_stop();
  return result;
}
