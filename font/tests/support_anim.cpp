/*
 * Puts a tick variable that tests set by hand behind the platform clock, and gets reference frames
 * by running ffmpeg in a shell and slicing its raw output.
 */
#include "support_anim.h"

#include <cstdio>
#include <cstdlib>

#include "support_engine.h"
#include "win_timer.h"

namespace {
DWORD g_tick = 0;
DWORD manual_tick() { return g_tick; }
}  // namespace

void anim_clock_manual(uint32_t start) {
  g_tick = start;
  plat_clock_source_set(manual_tick);
}
void anim_clock_set(uint32_t tick) { g_tick = tick; }
uint32_t anim_clock_get() { return g_tick; }
void anim_clock_real() { plat_clock_source_set(nullptr); }

int anim_run(const std::string &command) { return std::system(command.c_str()); }


std::vector<std::string> anim_ffmpeg_frames(const std::string &path, const char *pix_fmt, size_t frame_bytes) {
  std::vector<std::string> frames;
  std::string out = path + "." + pix_fmt + ".raw";
  // Passthrough keeps ffmpeg from repeating or dropping frames to hold a steady rate.
  std::string cmd = "ffmpeg -nostdin -v error -y -i '" + path + "' -vsync passthrough -f rawvideo -pix_fmt " +
                    pix_fmt + " '" + out + "' 2>/dev/null";
  if (anim_run(cmd) != 0) return frames;
  std::string raw = ks_test_read_file(out);
  // frame_bytes must be above zero, as it is the step; an incomplete last frame is dropped.
  for (size_t at = 0; at + frame_bytes <= raw.size(); at += frame_bytes) frames.push_back(raw.substr(at, frame_bytes));
  return frames;
}
