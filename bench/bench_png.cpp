// The PNG reader against libpng on the same two files, made at start with
// ImageMagick: an 800 x 600 palette picture and a 1024 x 768 RGB picture,
// both from the built-in rose resized, so that they filter and compress like
// real pictures. Each side reads the file from disk into memory rows; the
// ratio reader / libpng is printed for each picture.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "ks_bit.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_msgbox.h"

namespace {


// make_pictures fills in these two paths before any benchmark runs, and the benchmarks receive
// pointers to them. Both loops open, decode and release the picture in every iteration, so file
// access and memory handling count on both sides. A refused picture ends its benchmark with an
// error instead of a time. main prints the ratios, closes the engine and deletes the pictures.
std::string g_palette_file;  // native paths
std::string g_rgb_file;

// The engine takes backslashes: /tmp/a.png becomes \tmp\a.png. libpng's side opens the native path
// with fopen.
std::string engine_path(const std::string &native) {
  std::string p = native;
  for (char &c : p)
    if (c == '/') c = '\\';
  return p;
}

bool make_pictures() {
  // The process id keeps two runs at the same time from overwriting each other's pictures.
  std::string base = "/tmp/ks_bench_png_" + std::to_string(getpid());
  g_palette_file = base + "_palette.png";
  g_rgb_file = base + "_rgb.png";
  // The exclamation mark forces the exact size; without it ImageMagick would keep the proportions
  // of the rose. The single quotes keep the shell from interpreting it.
  std::string palette = "convert-im6.q16 rose: -resize '800x600!' -colors 256 PNG8:" + g_palette_file;
  std::string rgb = "convert-im6.q16 rose: -resize '1024x768!' -type TrueColor PNG24:" + g_rgb_file;
  return system(palette.c_str()) == 0 && system(rgb.c_str()) == 0;
}

void bm_ks(benchmark::State &state, const std::string *file) {
  // Converted once, outside the loop, so that the path change is not timed.
  std::string name = engine_path(*file);
  for (auto _ : state) {
    KS_BITMAP bmp;
    if (!ks_bit_load_png(&bmp, name.c_str(), KS_BIT_LOAD_PALETTE)) {
      state.SkipWithError("the reader refused the picture");
      return;
    }
    benchmark::DoNotOptimize(bmp.pixels);
    // Freed in each iteration, or the pictures would pile up in the engine's heap.
    ks_bit_free(&bmp);
  }
}

void bm_libpng(benchmark::State &state, const std::string *file) {
  for (auto _ : state) {
    FILE *in = fopen(file->c_str(), "rb");
    if (!in) {
      state.SkipWithError("no picture");
      return;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this must be set before the first call that
    // reads. The branch then releases the structs and the file that the normal path would have
    // released.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      fclose(in);
      state.SkipWithError("libpng refused the picture");
      return;
    }
    png_init_io(png, in);
    // The identity transform leaves the pixels in the file's own format, so palette indices are
    // not expanded to RGB.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    benchmark::DoNotOptimize(png_get_rows(png, info));
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(in);
  }
}

void BM_ks_png_palette_800x600(benchmark::State &state) { bm_ks(state, &g_palette_file); }
void BM_libpng_palette_800x600(benchmark::State &state) { bm_libpng(state, &g_palette_file); }
void BM_ks_png_rgb_1024x768(benchmark::State &state) { bm_ks(state, &g_rgb_file); }
void BM_libpng_rgb_1024x768(benchmark::State &state) { bm_libpng(state, &g_rgb_file); }

BENCHMARK(BM_ks_png_palette_800x600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_libpng_palette_800x600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ks_png_rgb_1024x768)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_libpng_rgb_1024x768)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!make_pictures()) {
    fprintf(stderr, "bench_png: ImageMagick could not make the pictures\n");
    return 1;
  }
  // 36700160 bytes are 35 MiB.
  if (!bench_engine_start("bench_png", 36700160)) return 1;  // the game's first buffer
  BenchRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("PNG 800x600 palette", "ks_bit_load_png / libpng", "BM_ks_png_palette_800x600",
                       "BM_libpng_palette_800x600");
  reporter.print_ratio("PNG 1024x768 RGB", "ks_bit_load_png / libpng", "BM_ks_png_rgb_1024x768",
                       "BM_libpng_rgb_1024x768");
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
  remove(g_palette_file.c_str());
  remove(g_rgb_file.c_str());
  return 0;
}
