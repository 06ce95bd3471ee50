// The JPEG decoder against libjpeg-turbo on one 1024 x 768 baseline file with
// 4:2:0 chroma, made at start by ImageMagick (the built-in wizard resized)
// and cjpeg. Both sides read the file into memory and decode it to R, G, B;
// the peer decodes from memory (jpeg_mem_src). The peer runs twice: with the
// same work as ours (fast integer transform, chroma replicated) and with its
// defaults (accurate transform, smoothed chroma). Ratios ours / peer are
// printed for both.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ks_bit.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_msgbox.h"

namespace {


std::string g_file;  // native path

std::string engine_path(const std::string &native) {
  std::string p = native;
  for (char &c : p)
    if (c == '/') c = '\\';
  return p;
}

bool make_picture() {
  std::string base = "/tmp/ks_bench_jpeg_" + std::to_string(getpid());
  g_file = base + ".jpg";
  std::string command = "convert-im6.q16 wizard: -resize '1024x768!' -depth 8 ppm:- | cjpeg -baseline -quality 85 "
                        "-sample 2x2 -outfile " + g_file;
  return system(command.c_str()) == 0;
}

void BM_ks_jpeg(benchmark::State &state) {
  std::string name = engine_path(g_file);
  for (auto _ : state) {
    KS_BITMAP bmp;
    if (!ks_bit_load_jpeg(&bmp, name.c_str(), 0)) {
      state.SkipWithError("the decoder refused the picture");
      return;
    }
    benchmark::DoNotOptimize(bmp.pixels);
    ks_bit_free(&bmp);
  }
}

struct PeerError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void peer_error_exit(j_common_ptr cinfo) { longjmp(((PeerError *)cinfo->err)->jump, 1); }

// The peer's output lives outside the function that sets the jump point, so
// nothing the jump could leave half-changed is a local of that function.
std::vector<unsigned char> g_peer_pixels;

__attribute__((noinline)) unsigned char *peer_buffer(size_t size) {
  g_peer_pixels.resize(size);
  return g_peer_pixels.data();
}

std::vector<unsigned char> g_peer_file;

bool peer_load_file() {
  FILE *f = fopen(g_file.c_str(), "rb");
  if (!f) return false;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  g_peer_file.resize(size > 0 ? (size_t)size : 0);
  bool read = size > 0 && fread(g_peer_file.data(), 1, g_peer_file.size(), f) == g_peer_file.size();
  fclose(f);
  return read;
}

// The function that sets the jump point holds no C++ object of its own.
bool peer_decode_memory(const unsigned char *data, size_t size, bool same_work) {
  jpeg_decompress_struct cinfo;
  PeerError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = peer_error_exit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, (unsigned long)size);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  if (same_work) {
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
  }
  jpeg_start_decompress(&cinfo);
  size_t stride = (size_t)cinfo.output_width * 3;
  unsigned char *pixels = peer_buffer(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  benchmark::DoNotOptimize(pixels);
  return true;
}

// Both decoders read the file on every run, as the engine's loader does.
bool peer_decode(bool same_work) {
  if (!peer_load_file()) return false;
  return peer_decode_memory(g_peer_file.data(), g_peer_file.size(), same_work);
}

void BM_turbo_jpeg_same_work(benchmark::State &state) {
  for (auto _ : state)
    if (!peer_decode(true)) {
      state.SkipWithError("libjpeg refused the picture");
      return;
    }
}

void BM_turbo_jpeg_default(benchmark::State &state) {
  for (auto _ : state)
    if (!peer_decode(false)) {
      state.SkipWithError("libjpeg refused the picture");
      return;
    }
}

BENCHMARK(BM_ks_jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_turbo_jpeg_same_work)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_turbo_jpeg_default)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!bench_engine_start("bench_jpeg", 36700160)) return 1;  // the game's first buffer
  if (!make_picture()) {
    fprintf(stderr, "bench_jpeg: ImageMagick or cjpeg could not make the picture\n");
    return 1;
  }
  BenchRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("1024x768 4:2:0", "ks / libjpeg-turbo (same work)", "BM_ks_jpeg", "BM_turbo_jpeg_same_work");
  reporter.print_ratio("1024x768 4:2:0", "ks / libjpeg-turbo (defaults)", "BM_ks_jpeg", "BM_turbo_jpeg_default");
  remove(g_file.c_str());
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
  return 0;
}
