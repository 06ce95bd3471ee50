// Fuzz target: any bytes as an MP3 stream in memory. The first byte picks the
// output format and looping; the rest is the stream. Opening may refuse it;
// rendering must end (or keep looping) without reading outside the bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ks_error.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "mp3.h"
#include "win_msgbox.h"

namespace {
int quiet_box(HWND, const char *, const char *, UINT) { return IDOK; }
u32 report_off = 0;
KS_MEM_CONFIG mem_config = {0, 0};

bool engine_started() {
  plat_msgbox_hook_set(quiet_box);
  ks_error_init(&report_off);
  ks_list_init(&report_off);
  ks_mem_init(&mem_config);
  ks_str_init(&report_off);
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = engine_started();
  (void)started;
  if (size < 1) return 0;
  static const u32 rates[4] = {44100, 22050, 48000, 11025};
  const u8 pick = data[0];
  KS_SND_FORMAT format = {(u8)(pick & 1 ? 8 : 16), (u8)(pick & 2 ? 1 : 2), 0, rates[(pick >> 2) & 3]};
  const u32 flags = (pick & 16) ? MP3_OPEN_LOOP : 0;
  // A copy of exactly the stream's size, so that any read past it is caught.
  std::vector<u8> bytes(data + 1, data + size);
  MP3_STREAM *stream = mp3_open_memory(bytes.data(), (u32)bytes.size(), flags, &format);
  if (!stream) return 0;
  std::vector<u8> out(2048 + 37);
  // Bounded: a looping stream may play for ever.
  for (int i = 0; i < 24; i++) {
    u32 n = (u32)(i * 997 % out.size());
    if (mp3_render(stream, out.data(), (i32)n) == 0) {
      const u8 silence = format.bits == 8 ? 128 : 0;
      if (n && out[n - 1] != silence) abort();  // an ended stream pads with silence
      if (!flags) break;
    }
  }
  mp3_set_volume(stream, 50);
  mp3_set_pan(stream, -30);
  mp3_render(stream, out.data(), 1000);
  mp3_close(stream);
  return 0;
}
