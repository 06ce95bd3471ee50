// The MP3 decoder against libmpg123: four minutes of joint stereo at 320 and
// at 128 kbit/s, made at bench time from a synthetic signal, decoded from
// memory to 16-bit PCM on one thread.
#include <mpg123.h>

#include <cstdio>
#include <cstdlib>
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
#include "mp3.h"
#include "win_msgbox.h"

namespace {


// main has sox and lame write two streams, loads them into these vectors and only then runs the
// benchmarks, which were registered before main began. Each benchmark passes one vector and one
// decoder function to run, which times whole decodes and keeps the last byte count. The reporter
// files the times under the benchmark names, and main divides our time by the peer's for each bit
// rate.
std::vector<u8> g_320, g_128;

std::vector<u8> read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The shell skips sox and lame when both files are already there and not empty, so later runs
// reuse them.
bool make_streams() {
  const std::string dir = "/tmp/ks_bench_mp3";
  const std::string cmd =
      "mkdir -p " + dir + " && cd " + dir +
      " && ( [ -s s320.mp3 ] && [ -s s128.mp3 ] || ("
      " sox -q -n -r 44100 -c 2 -b 16 sig.wav synth 240 sine 220-3520 pinknoise synth 240 sine amod 0.3 gain -8"
      " && lame --silent -b 320 -m j sig.wav s320.mp3 && lame --silent -b 128 -m j sig.wav s128.mp3"
      " && rm -f sig.wav ) )";
  if (std::system(cmd.c_str()) != 0) return false;
  g_320 = read_all(dir + "/s320.mp3");
  g_128 = read_all(dir + "/s128.mp3");
  // At 240 s the streams come to about 9.6 MB and 3.84 MB, so a size below this floor means a
  // badly cut one.
  return g_320.size() > 1000000 && g_128.size() > 1000000;
}

size_t decode_ours(const std::vector<u8> &data) {
  KS_SND_FORMAT format = {16, 2, 44100, 44100};
  MP3_STREAM *stream = mp3_open_memory(data.data(), (u32)data.size(), 0, &format);
  if (!stream) return 0;
  // Static, so only the first decode pays for the allocation. 65536 bytes hold about 0.37 s of
  // sound.
  static std::vector<u8> out(1 << 16);
  size_t total = 0;
  while (mp3_render(stream, out.data(), (i32)out.size())) total += out.size();
  mp3_close(stream);
  return total;
}

size_t decode_peer(const std::vector<u8> &data) {
  mpg123_handle *mh = mpg123_new(nullptr, nullptr);
  if (!mh) return 0;
  mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0);
  // Emptying the format table and then allowing one entry leaves libmpg123 no other rate or sample
  // type to choose.
  mpg123_format_none(mh);
  mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  size_t total = 0;
  if (mpg123_open_feed(mh) == MPG123_OK && mpg123_feed(mh, data.data(), data.size()) == MPG123_OK) {
    static std::vector<u8> out(1 << 16);
    for (;;) {
      size_t done = 0;
      int r = mpg123_read(mh, out.data(), out.size(), &done);
      total += done;
      // libmpg123 announces the format before it delivers sound, so this result must not end the
      // loop. When the fed bytes run out it returns another code, which does.
      if (r == MPG123_NEW_FORMAT) continue;
      if (r != MPG123_OK) break;
    }
  }
  mpg123_delete(mh);
  return total;
}

void run(benchmark::State &state, const std::vector<u8> &data, size_t (*decode)(const std::vector<u8> &)) {
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = decode(data);
    benchmark::DoNotOptimize(bytes);
  }
  if (bytes == 0) state.SkipWithError("the stream did not decode");
  // 44100 frames of 4 bytes make 176400 bytes a second, so 42336000 bytes count as 240 s.
  state.counters["seconds_of_sound"] = (double)bytes / 176400.0;
}

void BM_ks_mp3_320(benchmark::State &state) { run(state, g_320, decode_ours); }
void BM_mpg123_320(benchmark::State &state) { run(state, g_320, decode_peer); }
void BM_ks_mp3_128(benchmark::State &state) { run(state, g_128, decode_ours); }
void BM_mpg123_128(benchmark::State &state) { run(state, g_128, decode_peer); }
BENCHMARK(BM_ks_mp3_320)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mpg123_320)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ks_mp3_128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mpg123_128)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!make_streams()) {
    fprintf(stderr, "bench_mp3: sox and lame could not make the streams\n");
    return 1;
  }
  if (mpg123_init() != MPG123_OK) {
    fprintf(stderr, "bench_mp3: libmpg123 could not start\n");
    return 1;
  }
  if (!bench_engine_start("bench_mp3")) return 1;
  BenchRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("MP3 320 kbit/s joint stereo, 4 min", "ks_mp3 / libmpg123", "BM_ks_mp3_320", "BM_mpg123_320");
  reporter.print_ratio("MP3 128 kbit/s joint stereo, 4 min", "ks_mp3 / libmpg123", "BM_ks_mp3_128", "BM_mpg123_128");
  // The modules close in the reverse of the order in which bench_engine_start opened them.
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
  mpg123_exit();
  return 0;
}
