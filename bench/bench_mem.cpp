// The memory manager against the C library's malloc on the same allocation
// trace: a set of live blocks (1,000, 10,000 or 50,000) in which blocks are
// released, allocated and resized at random places. The ratio
// manager / malloc is printed for each size of the live set.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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


const int kOps = 20000;

struct Op {
  u32 slot;
  u32 size;
  u8 kind;  // 0: release and allocate anew, 1: resize
};

struct Trace {
  std::vector<u32> initial;  // sizes of the live set
  std::vector<Op> ops;
};

// The classic run-time generator, so that every run replays the same trace.
u32 g_state = 1;
u32 next_random() {
  g_state = g_state * 214013u + 2531011u;
  return (g_state >> 16) & 0x7FFF;
}

u32 random_size() {
  u32 r = next_random();
  if (r % 64 == 0) return 4096 + next_random() % 16384;  // now and then a picture-sized block
  return 8 + (r % 504);
}

const Trace &trace_for(u32 live) {
  static std::map<u32, Trace> traces;
  auto it = traces.find(live);
  if (it != traces.end()) return it->second;
  g_state = live;
  Trace t;
  for (u32 i = 0; i < live; i++) t.initial.push_back(random_size());
  for (int i = 0; i < kOps; i++) {
    u32 slot = ((next_random() << 15) | next_random()) % live;
    t.ops.push_back({slot, random_size(), (u8)(next_random() % 4 == 0)});
  }
  return traces[live] = t;
}

struct Allocator {
  void *(*alloc)(u32);
  void *(*resize)(void *, u32);
  void (*release)(void *);
};

void *mem_alloc(u32 n) { return ks_mem_malloc(n); }
void *mem_resize(void *p, u32 n) { return ks_mem_realloc(p, n); }
void mem_release(void *p) { ks_mem_free(p); }
void *libc_alloc(u32 n) { return malloc(n); }
void *libc_resize(void *p, u32 n) { return realloc(p, n); }
void libc_release(void *p) { free(p); }

const Allocator kManager = {mem_alloc, mem_resize, mem_release};
const Allocator kLibc = {libc_alloc, libc_resize, libc_release};

void run_trace(benchmark::State &state, const Allocator &a) {
  u32 live = (u32)state.range(0);
  const Trace &t = trace_for(live);
  std::vector<void *> slots(live);
  for (u32 i = 0; i < live; i++) {
    slots[i] = a.alloc(t.initial[i]);
    memset(slots[i], 1, 8);
  }
  for (auto _ : state) {
    for (const Op &op : t.ops) {
      void *&p = slots[op.slot];
      if (op.kind) {
        p = a.resize(p, op.size);
      } else {
        a.release(p);
        p = a.alloc(op.size);
      }
      *(volatile u8 *)p = 1;  // touch it, as a caller would
    }
  }
  for (void *p : slots) a.release(p);
  state.SetItemsProcessed((int64_t)state.iterations() * kOps);
}

void BM_mem_trace(benchmark::State &state) { run_trace(state, kManager); }
void BM_libc_trace(benchmark::State &state) { run_trace(state, kLibc); }

BENCHMARK(BM_mem_trace)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_libc_trace)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!bench_engine_start("bench_mem", 36700160)) return 1;  // the game's first buffer
  BenchRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *live : {"1000", "10000", "50000"})
    reporter.print_ratio(std::string(live) + " live blocks", "ks_mem / malloc", std::string("BM_mem_trace/") + live,
                         std::string("BM_libc_trace/") + live);
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
  return 0;
}
