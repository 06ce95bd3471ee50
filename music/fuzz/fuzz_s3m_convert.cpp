// Fuzz target: any bytes as an S3M file image. The loader must refuse them or
// give a song whose every record lies inside its blocks; a song that loads is
// started and rendered for a moment, so that the event streams the loader
// wrote are also read by the sequencer and the mixer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ks_error.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "mus_internal.h"

namespace {
u32 report_off = 0;
KS_MEM_CONFIG mem_config = {0, 0};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ks_error_init(&report_off);
  ks_list_init(&report_off);
  ks_mem_init(&mem_config);
  ks_str_init(&report_off);
  MUS_POOL *pool = mus_pool_create();
  if (!pool || mus_host_install() != 0 || mus_configure(128, 1, 1, 0, 0, 8, 360) != 0) abort();
  MUS_SONG *song = mus_s3m_convert(data, (u32)size, 2, pool);
  if (song) {
    for (u32 i = 0; i < song->instrument_count; i++) {
      const MUS_INSTRUMENT *r = song->instruments[i];
      if ((r->flags & MUS_SAMPLE_LOOP) && !(r->loop_begin < r->loop_end && r->loop_end <= r->length)) abort();
      if (r->length && !r->data) abort();
    }
    mus_api_song_set(0, song);
    if (mus_api_song_start(0) == 0) {
      mus_api_song_reset();
      mus_set_params(131072, 22050, 19 | 4, 1, 0, 0, 256, 128);
      std::vector<u8> buffer(2205 * 4 + 4, 0xEE);
      for (int i = 0; i < 3; i++) mus_api_render(buffer.data(), 2205 * 4);
      if (buffer[2205 * 4] != 0xEE) abort();
      mus_api_song_stop();
    }
    mus_song_free(0, pool);
  }
  mus_api_voice_arrays_free();
  if (mus_host_clear() != 1) abort();
  if (mus_pool_destroy(pool) != 1) abort();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
  return 0;
}
