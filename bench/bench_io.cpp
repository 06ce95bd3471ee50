// Reading a 1 MB archive entry through the file layer against reading the
// same bytes from a plain file with stdio: byte by byte, line by line and in
// blocks. The ratio file layer / stdio is printed for each pair.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_msgbox.h"

namespace {

// The payload is cut to exactly this size, the archive table records it, and the reported byte
// rates are multiplied by it, so the three stay in step.
const u32 kEntrySize = 1 << 20;
// g_dir is a name prefix, not a folder: setup and teardown append _resource.dat and _plain.txt to
// it, and the process id in it keeps parallel runs apart.
std::string g_dir, g_plain, g_archive_engine;

// Appends v with its low byte first whatever the host's byte order; 0xBABEFACE goes out as CE FA
// BE BA.
void put32(std::string &out, u32 v) {
  for (int i = 0; i < 4; i++) out.push_back((char)(u8)(v >> (8 * i)));
}

// Text of lines of varied length with CR LF ends, the shape of the game's files.
std::string payload() {
  std::string s;
  // The generator starts from a fixed local state, so each run reads the same text.
  u32 state = 1;
  while (s.size() < kEntrySize) {
    state = state * 214013u + 2531011u;
    // Lengths run from 8 to 79, so with CR LF a line takes at most 81 bytes and fits the 256-byte
    // buffers of the fgets benchmarks in one call.
    int length = 8 + (int)((state >> 16) % 72);
    for (int i = 0; i < length; i++) s.push_back((char)('a' + (i * 7 + (int)(state >> 20)) % 26));
    s += "\r\n";
  }
  // The loop overshoots to the end of a line; cutting back can leave the last line short or
  // without its CR LF.
  s.resize(kEntrySize);
  return s;
}

// Archive layout: the masked entry, the masked table, then a 13-byte trailer in the clear holding
// a marker, the table's offset, the number 1 and the table's key. The entry's own key is the last
// byte of its table record.
bool setup() {
  g_dir = "/tmp/ks_bench_io_" + std::to_string(getpid());
  std::string archive = g_dir + "_resource.dat";
  g_plain = g_dir + "_plain.txt";
  std::string data = payload();
  const u8 key = 0x6B, table_key = 0x2D;
  std::string bytes;
  for (char c : data) bytes.push_back((char)((u8)c ^ key));
  // The terminators are added as single chars because a string built from a literal would stop at
  // an embedded zero.
  std::string table = std::string("DATA\\BIG.TXT") + '\0' + "BIG.TXT" + '\0';
  put32(table, 0);
  put32(table, kEntrySize);
  put32(table, 0);
  table.push_back((char)key);
  // Must be taken after the entry and before the table is appended; here it is 1048576.
  u32 table_offset = (u32)bytes.size();
  for (char c : table) bytes.push_back((char)((u8)c ^ table_key));
  put32(bytes, 0xBABEFACEu);
  put32(bytes, table_offset);
  put32(bytes, 1);
  bytes.push_back((char)table_key);
  FILE *f = fopen(archive.c_str(), "wb");
  if (!f) return false;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  // The plain copy is unmasked, so stdio has no key to undo and the ratio includes that cost.
  f = fopen(g_plain.c_str(), "wb");
  if (!f) return false;
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  g_archive_engine = archive;
  for (char &c : g_archive_engine)
    if (c == '/') c = '\\';

  return bench_engine_start("bench_io", 0, g_archive_engine.c_str());
}

void teardown() {
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
  remove((g_dir + "_resource.dat").c_str());
  remove(g_plain.c_str());
}

void BM_archive_fgetc(benchmark::State &state) {
  for (auto _ : state) {
    // Opening and closing are timed on both sides. The lower-case name relies on a lookup that
    // ignores the case of the table's DATA\BIG.TXT.
    KS_FILE *f = ks_io_fopen("data\\big.txt", "rb");
    u32 sum = 0;
    int c;
    while ((c = ks_io_fgetc(f)) != -1) sum += (u32)c;
    // Keeps the compiler from dropping the sum and the reads' results as unused.
    benchmark::DoNotOptimize(sum);
    ks_io_fclose(f);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kEntrySize);
}

void BM_stdio_fgetc(benchmark::State &state) {
  for (auto _ : state) {
    FILE *f = fopen(g_plain.c_str(), "rb");
    u32 sum = 0;
    int c;
    while ((c = fgetc(f)) != EOF) sum += (u32)c;
    benchmark::DoNotOptimize(sum);
    fclose(f);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kEntrySize);
}

void BM_archive_fgets(benchmark::State &state) {
  char line[256];
  for (auto _ : state) {
    KS_FILE *f = ks_io_fopen("data\\big.txt", "rb");
    u32 lines = 0;
    while (ks_io_fgets(line, sizeof line, f)) lines++;
    benchmark::DoNotOptimize(lines);
    ks_io_fclose(f);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kEntrySize);
}

void BM_stdio_fgets(benchmark::State &state) {
  char line[256];
  for (auto _ : state) {
    FILE *f = fopen(g_plain.c_str(), "rb");
    u32 lines = 0;
    while (fgets(line, sizeof line, f)) lines++;
    benchmark::DoNotOptimize(lines);
    fclose(f);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kEntrySize);
}

void BM_archive_fread(benchmark::State &state) {
  std::vector<char> block(4096);
  for (auto _ : state) {
    KS_FILE *f = ks_io_fopen("data\\big.txt", "rb");
    size_t total = 0, got;
    while ((got = ks_io_fread(block.data(), 1, block.size(), f)) > 0) total += got;
    benchmark::DoNotOptimize(total);
    ks_io_fclose(f);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kEntrySize);
}

void BM_stdio_fread(benchmark::State &state) {
  // The same block size as the archive side: 256 full blocks, then a read of 0 that ends the loop.
  std::vector<char> block(4096);
  for (auto _ : state) {
    FILE *f = fopen(g_plain.c_str(), "rb");
    size_t total = 0, got;
    while ((got = fread(block.data(), 1, block.size(), f)) > 0) total += got;
    benchmark::DoNotOptimize(total);
    fclose(f);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kEntrySize);
}

// main builds these names from a prefix and the operation to find each pair, so a renamed
// benchmark must be changed there too.
BENCHMARK(BM_archive_fgetc);
BENCHMARK(BM_stdio_fgetc);
BENCHMARK(BM_archive_fgets);
BENCHMARK(BM_stdio_fgets);
BENCHMARK(BM_archive_fread);
BENCHMARK(BM_stdio_fread);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!setup()) {
    fprintf(stderr, "bench_io: could not set up the archive\n");
    return 1;
  }
  BenchRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *op : {"fgetc", "fgets", "fread"})
    reporter.print_ratio(op, "file layer / stdio", std::string("BM_archive_") + op, std::string("BM_stdio_") + op);
  teardown();
  return 0;
}
