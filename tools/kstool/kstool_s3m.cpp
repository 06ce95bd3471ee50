// kstool s3m: a module rendered by the engine, set up as the sound module sets
// it up, into raw signed 16-bit little-endian stereo.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kstool.h"
#include "ks_io.h"
#include "mus.h"

namespace {

// Plays a module through the music engine without a sound device and stores what it renders.
// Options are checked first, then the output file, the engine, the pool and host, and the song are
// set up in that order. Rendering alternates with reading the play state until the song ends or
// the time limit is used up. The clean-up at the end is shared by success and failure, and each
// step of it copes with a set-up that stopped early.
void kstool_s3m_usage(void) {
  fprintf(stderr, "usage: kstool s3m IN OUT [--rate N] [--seconds S] [--interpolation 0|1|2]\n");
}

// Accepts plain decimal text up to max and leaves *out alone on failure. The minus is refused by
// hand because strtoul would wrap it to a large positive number; "44100x" fails as *end is not the
// terminator.
bool kstool_number(const char *text, unsigned long max, unsigned long *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  unsigned long value = strtoul(text, &end, 10);
  if (*end || text[0] == '-' || value > max) return false;
  *out = value;
  return true;
}

}  // namespace

int kstool_s3m(int argc, char **argv) {
  if (argc < 3) {
    kstool_s3m_usage();
    return 1;
  }
  const char *in = argv[1];
  const char *out = argv[2];
  unsigned long rate = 44100, seconds = 20 * 60, interpolation = 1;
  // Options come in pairs: a name and its value.
  for (int i = 3; i < argc; i += 2) {
    const char *option = argv[i];
    // A trailing option without a value gives nullptr, which kstool_number refuses, so it ends in
    // the usage text.
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = false;
    if (strcmp(option, "--rate") == 0)
      ok = kstool_number(value, 1000000, &rate);
    else if (strcmp(option, "--seconds") == 0)
      ok = kstool_number(value, 24 * 3600, &seconds);
    else if (strcmp(option, "--interpolation") == 0)
      ok = kstool_number(value, 2, &interpolation);
    if (!ok) {
      kstool_s3m_usage();
      return 1;
    }
  }
  // Parsing lets rates up to 1000000 through, so one outside the engine's range gets this message
  // rather than the usage text.
  if (rate < MUS_RATE_MIN || rate > MUS_RATE_MAX) {
    fprintf(stderr, "kstool: rate %lu is outside %d..%d\n", rate, MUS_RATE_MIN, MUS_RATE_MAX);
    return 1;
  }
  FILE *output = fopen(out, "wb");
  if (!output) {
    fprintf(stderr, "kstool: cannot write '%s'\n", out);
    return 1;
  }
  if (!kstool_engine_start(nullptr)) {
    fprintf(stderr, "kstool: the engine cannot start\n");
    fclose(output);
    return 1;
  }
  int result = 1;
  MUS_POOL *pool = mus_pool_create();
  // Remembered so that the host is cleared below only if it was installed.
  bool host = pool && mus_host_install() == 0;
  if (!host || mus_configure(128, 1, 1, 0, 0, 8, 360) != 0) {
    fprintf(stderr, "kstool: the music engine cannot start\n");
  } else {
    std::string name = kstool_engine_path(in);
    MUS_SONG *song = mus_s3m_load(name.c_str(), 2, pool);
    if (!song) {
      fprintf(stderr, "kstool: could not load '%s'\n", in);
    } else {
      mus_api_song_set(0, song);
      if (mus_api_song_start(0) != 0) {
        fprintf(stderr, "kstool: out of memory starting '%s'\n", in);
      } else {
        mus_api_song_reset();
        // Signed 16-bit stereo (format 2 + 17) with the interpolation asked
        // for; playing without loop, so the song ends where it repeats.
        u8 format = (u8)(2 + 17 + interpolation * 4);
        mus_set_params(131072, (u16)rate, format, 1, 0, 0, 256, 128);
        // Pieces of 10 ms, so that the end of the song is found to 10 ms.
        const u32 frames = (u32)(rate / 100);
        // Four bytes a frame, two channels of two bytes: at 44100 a piece is 441 frames or 1764
        // bytes.
        std::vector<u8> buffer((size_t)frames * 4);
        // Counted in sample frames; the defaults give 1200 * 44100 = 52,920,000.
        u64 left = (u64)seconds * rate;
        result = 0;
        MUS_PARAMS params;
        mus_get_params(&params);
        while (left > 0 && (params.play_state & 1)) {
          // The last piece may be shorter: one second at 22050 is 100 pieces of 220 frames and one
          // of 50.
          u32 n = left < frames ? (u32)left : frames;
          mus_api_render(buffer.data(), n * 4);
          if (fwrite(buffer.data(), 1, (size_t)n * 4, output) != (size_t)n * 4) {
            fprintf(stderr, "kstool: cannot write '%s'\n", out);
            result = 1;
            break;
          }
          left -= n;
          // Without this refresh the loop would go on testing the old play state and run to the
          // time limit.
          mus_get_params(&params);
        }
        mus_api_song_stop();
      }
      mus_song_free(0, pool);
    }
  }
  mus_api_voice_arrays_free();
  if (host) mus_host_clear();
  // Comes after the song and voice arrays are released, since anything still held makes the run
  // fail.
  if (pool && !mus_pool_destroy(pool)) {
    fprintf(stderr, "kstool: not all music memory was freed\n");
    result = 1;
  }
  kstool_engine_stop();
  // Buffered data may only reach the disk here, so a failed close counts as a failed write.
  if (fclose(output) != 0 && result == 0) {
    fprintf(stderr, "kstool: cannot write '%s'\n", out);
    result = 1;
  }
  return result;
}
