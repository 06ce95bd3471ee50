// The bitmap module's hot paths against SDL's software surfaces, measured in
// the same run:
// - the 8-to-32-bit conversion with the key kept (ks_bit_convert with 0x60)
//   of an 800 x 600 palette picture, against SDL_ConvertSurfaceFormat of an
//   8-bit surface with a colour key to ARGB8888;
// - scaled 32-bit copies onto 800 x 600 (400 x 300 enlarged, 1024 x 768
//   shrunk), against SDL_SoftStretch (nearest neighbour) of ARGB8888 surfaces.
// Both sides allocate their converted picture, as the game does; the 8-bit
// source is rebuilt outside the timed part, because ours converts in place.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_msgbox.h"

namespace {


const int kW = 800, kH = 600;
const u8 kKeyIndex = 5;

u32 g_state = 1;
u32 next_random() {
  g_state = g_state * 214013u + 2531011u;
  return (g_state >> 16) & 0x7FFF;
}

// A picture of runs of colours, as title pictures and sprites are: stretches
// of one index with the key colour between them.
const std::vector<u8> &indices() {
  static std::vector<u8> v;
  if (v.empty()) {
    g_state = 1;
    v.resize((size_t)kW * kH);
    size_t i = 0;
    while (i < v.size()) {
      u32 run = 1 + next_random() % 24;
      u8 index = (next_random() % 4 == 0) ? kKeyIndex : (u8)(next_random() % 256);
      for (u32 k = 0; k < run && i < v.size(); k++) v[i++] = index;
    }
  }
  return v;
}

void palette_colours(u8 rgb[256][3]) {
  for (int i = 0; i < 256; i++) {
    rgb[i][0] = (u8)(i * 3);
    rgb[i][1] = (u8)(255 - i);
    rgb[i][2] = (u8)(i * 7);
  }
  rgb[kKeyIndex][0] = 255;
  rgb[kKeyIndex][1] = 0;
  rgb[kKeyIndex][2] = 255;
}

void BM_ks_convert_8_to_32_keyed(benchmark::State &state) {
  u8 rgb[256][3];
  palette_colours(rgb);
  const std::vector<u8> &src = indices();
  for (auto _ : state) {
    state.PauseTiming();
    KS_BITMAP bmp{};
    bmp.w = kW;
    bmp.h = kH;
    bmp.bpp = 8;
    bmp.transparent = kKeyIndex;
    bmp.pixels = (u8 *)ks_mem_malloc((u32)src.size());
    std::memcpy(bmp.pixels, src.data(), src.size());
    bmp.palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
    std::memcpy(bmp.palette->color, rgb, sizeof rgb);
    bmp.palette->count = 256;
    state.ResumeTiming();
    if (!ks_bit_convert(&bmp, 32 + KS_BIT_KEEP_TRANSPARENCY)) {
      state.SkipWithError("ks_bit_convert failed");
      break;
    }
    benchmark::DoNotOptimize(bmp.pixels);
    ks_mem_free(bmp.pixels);
    state.PauseTiming();
    if (bmp.palette) ks_pal_free(bmp.palette);
    state.ResumeTiming();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kW * kH);
}

void BM_sdl_convert_8_to_32_keyed(benchmark::State &state) {
  u8 rgb[256][3];
  palette_colours(rgb);
  SDL_Surface *src = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 8, SDL_PIXELFORMAT_INDEX8);
  SDL_Color colours[256];
  for (int i = 0; i < 256; i++) colours[i] = {rgb[i][0], rgb[i][1], rgb[i][2], 255};
  SDL_SetPaletteColors(src->format->palette, colours, 0, 256);
  SDL_SetColorKey(src, SDL_TRUE, kKeyIndex);
  const std::vector<u8> &idx = indices();
  for (int y = 0; y < kH; y++) std::memcpy((u8 *)src->pixels + y * src->pitch, &idx[(size_t)y * kW], kW);
  for (auto _ : state) {
    SDL_Surface *out = SDL_ConvertSurfaceFormat(src, SDL_PIXELFORMAT_ARGB8888, 0);
    if (!out) {
      state.SkipWithError(SDL_GetError());
      break;
    }
    benchmark::DoNotOptimize(out->pixels);
    SDL_FreeSurface(out);
  }
  SDL_FreeSurface(src);
  state.SetItemsProcessed((int64_t)state.iterations() * kW * kH);
}

// A 32-bit picture of the given size with smooth colours.
void fill32(u8 *p, int w, int h, size_t pitch) {
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      u8 *q = p + (size_t)y * pitch + (size_t)x * 4;
      q[0] = (u8)x;
      q[1] = (u8)y;
      q[2] = (u8)(x ^ y);
      q[3] = 255;
    }
}

void BM_ks_scale_32(benchmark::State &state) {
  int sw = (int)state.range(0), sh = (int)state.range(1);
  KS_BITMAP src{}, dst{};
  src.w = (i16)sw;
  src.h = (i16)sh;
  src.bpp = 32;
  src.pixels = (u8 *)ks_mem_malloc((u32)(sw * sh * 4));
  fill32(src.pixels, sw, sh, (size_t)sw * 4);
  dst.w = kW;
  dst.h = kH;
  dst.bpp = 32;
  dst.pixels = (u8 *)ks_mem_malloc((u32)(kW * kH * 4));
  for (auto _ : state) {
    ks_bit_copy_soft_32(&dst, &src, nullptr, nullptr, KS_BIT_SCALE);
    benchmark::DoNotOptimize(dst.pixels);
    benchmark::ClobberMemory();
  }
  ks_mem_free(src.pixels);
  ks_mem_free(dst.pixels);
  state.SetItemsProcessed((int64_t)state.iterations() * kW * kH);
}

void BM_sdl_scale_32(benchmark::State &state) {
  int sw = (int)state.range(0), sh = (int)state.range(1);
  SDL_Surface *src = SDL_CreateRGBSurfaceWithFormat(0, sw, sh, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Surface *dst = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888);
  fill32((u8 *)src->pixels, sw, sh, (size_t)src->pitch);
  for (auto _ : state) {
    if (SDL_SoftStretch(src, nullptr, dst, nullptr) != 0) {
      state.SkipWithError(SDL_GetError());
      break;
    }
    benchmark::DoNotOptimize(dst->pixels);
    benchmark::ClobberMemory();
  }
  SDL_FreeSurface(src);
  SDL_FreeSurface(dst);
  state.SetItemsProcessed((int64_t)state.iterations() * kW * kH);
}

BENCHMARK(BM_ks_convert_8_to_32_keyed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sdl_convert_8_to_32_keyed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ks_scale_32)->Args({400, 300})->Args({1024, 768})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sdl_scale_32)->Args({400, 300})->Args({1024, 768})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!bench_engine_start("bench_bitmap", 36700160)) return 1;  // the game's first buffer
  BenchRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("8 to 32 bits, keyed, 800x600", "ks_bit_convert / SDL_ConvertSurfaceFormat",
                       "BM_ks_convert_8_to_32_keyed", "BM_sdl_convert_8_to_32_keyed");
  for (const char *size : {"400/300", "1024/768"})
    reporter.print_ratio(std::string("scaled 32 bits ") + size + " -> 800x600",
                         "ks_bit_copy_soft_32 / SDL_SoftStretch", std::string("BM_ks_scale_32/") + size,
                         std::string("BM_sdl_scale_32/") + size);
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
  return 0;
}
