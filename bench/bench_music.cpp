// The S3M player against libopenmpt: 60 seconds of each of the three songs at
// 44100 Hz 16-bit stereo, with no, linear and quadratic interpolation against
// libopenmpt's matching filter (1, 2 and its four-tap filter), rendered in
// 100 ms segments as the sound module refills; and the time of one segment.
#include <benchmark/benchmark.h>
#include <libopenmpt/libopenmpt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "mus_internal.h"
#include "win_msgbox.h"

namespace {

// A song number and an interpolation number index these tables and select what both players
// render. setup reads each song into memory once, converts it for our player and keeps the file
// bytes for libopenmpt to open. The benchmarks then render into a buffer of one segment over and
// over, and nothing is written out. main registers each pair under names built by name and uses
// the same names afterwards to look up the times for the ratios.
const char *const kSongs[] = {"data_m_inside_out", "data_m_mm2flash", "data_p_data_jack"};
const char *const kInterp[] = {"none", "linear", "quadratic"};
const int kOpenmptFilter[] = {1, 2, 4};
const u32 kRate = 44100;
// 4410 frames, which at 4 bytes a frame make a buffer of 17640 bytes.
const u32 kSegment = kRate / 10;  // frames in 100 ms
const u32 kSegments = 600;        // 60 s

MUS_POOL *g_pool = nullptr;
std::vector<u8> g_files[3];

std::string song_path(int song) { return std::string(KS_TESTDATA_DIR) + "/s3m/" + kSongs[song] + ".s3m"; }

bool setup() {
  // The engine modules come first, then the pool, since each song is converted into that pool.
  if (!bench_engine_start("bench_music")) return false;
  g_pool = mus_pool_create();
  if (!g_pool || mus_host_install() != 0 || mus_configure(128, 1, 1, 0, 0, 8, 360) != 0) return false;
  for (int s = 0; s < 3; s++) {
    std::ifstream in(song_path(s), std::ios::binary);
    g_files[s].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (g_files[s].empty()) return false;
    MUS_SONG *song = mus_s3m_convert(g_files[s].data(), (u32)g_files[s].size(), 2, g_pool);
    if (!song) return false;
    // The slot number is the index in kSongs; ours_start selects by it and teardown frees by it.
    mus_api_song_set((u32)s, song);
  }
  return true;
}

// Playing stops before the songs are freed, and the pool goes after the songs because
// mus_song_free still needs it.
void teardown() {
  mus_api_song_stop();
  for (u32 s = 0; s < 3; s++) mus_song_free(s, g_pool);
  mus_api_voice_arrays_free();
  mus_host_clear();
  mus_pool_destroy(g_pool);
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
}

// Starts a song as the sound module does, looping, with the interpolation.
void ours_start(int song, int interp) {
  mus_api_song_start((u32)song);
  mus_api_song_reset();
  // 19 has bits 2 and 3 clear, so 4 * interp fills just those two: none gives 19, linear 23 and
  // quadratic 27.
  mus_set_params(131072, (u16)kRate, (u8)(19 + 4 * interp), 3, 0, 0, 256, 128);
}

void BM_ours(benchmark::State &state, int song, int interp) {
  std::vector<u8> buffer(kSegment * 4);
  for (auto _ : state) {
    // Restarting inside the timed loop makes each iteration render the same first 60 seconds; the
    // peer seeks back to 0.0 for the same reason.
    ours_start(song, interp);
    for (u32 i = 0; i < kSegments; i++) mus_api_render(buffer.data(), kSegment * 4);
    benchmark::DoNotOptimize(buffer.data());
  }
  mus_api_song_stop();
}

void BM_openmpt(benchmark::State &state, int song, int interp) {
  openmpt_module *mod = openmpt_module_create_from_memory2(g_files[song].data(), g_files[song].size(), nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!mod) {
    state.SkipWithError("libopenmpt cannot open the song");
    return;
  }
  // -1 repeats without end, so a song shorter than 60 s still fills all 600 segments, as our
  // looping player does.
  openmpt_module_set_repeat_count(mod, -1);
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, kOpenmptFilter[interp]);
  std::vector<int16_t> buffer(kSegment * 2);
  for (auto _ : state) {
    openmpt_module_set_position_seconds(mod, 0.0);
    for (u32 i = 0; i < kSegments; i++)
      openmpt_module_read_interleaved_stereo(mod, (int32_t)kRate, kSegment, buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  openmpt_module_destroy(mod);
}

// One 100 ms segment in the middle of a song that keeps playing.
void BM_ours_segment(benchmark::State &state, int song, int interp) {
  std::vector<u8> buffer(kSegment * 4);
  ours_start(song, interp);
  // 50 segments move the song 5 s ahead before timing starts. The timed loop does not restart it,
  // so successive iterations render successive segments.
  for (u32 i = 0; i < 50; i++) mus_api_render(buffer.data(), kSegment * 4);
  for (auto _ : state) {
    mus_api_render(buffer.data(), kSegment * 4);
    benchmark::DoNotOptimize(buffer.data());
  }
  mus_api_song_stop();
}

// For example BM_ours/data_m_mm2flash/linear. The ratio lookup finds a time only if the name
// matches the registered one exactly.
std::string name(const char *who, int song, int interp) {
  return std::string("BM_") + who + "/" + kSongs[song] + "/" + kInterp[interp];
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!setup()) {
    fprintf(stderr, "bench_music: could not load the songs\n");
    return 1;
  }
  for (int s = 0; s < 3; s++)
    for (int i = 0; i < 3; i++) {
      benchmark::RegisterBenchmark(name("ours", s, i).c_str(), BM_ours, s, i)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(name("openmpt", s, i).c_str(), BM_openmpt, s, i)->Unit(benchmark::kMillisecond);
    }
  // Single segments are timed with linear interpolation only and have no peer, so no ratio is
  // printed for them.
  for (int s = 0; s < 3; s++)
    benchmark::RegisterBenchmark(name("ours_segment", s, 1).c_str(), BM_ours_segment, s, 1)
        ->Unit(benchmark::kMicrosecond);
  BenchRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int s = 0; s < 3; s++)
    for (int i = 0; i < 3; i++)
      reporter.print_ratio(std::string(kSongs[s]) + " " + kInterp[i], "ours / libopenmpt (time)",
                           name("ours", s, i), name("openmpt", s, i));
  teardown();
  return 0;
}
