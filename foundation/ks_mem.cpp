// The memory manager.
//
// Large buffers from the run-time heap are cut into blocks with headers. Every
// allocation is tracked (size, optional name) in a list so that leaks are
// reported by name at exit and usage figures land in [System].
//
// Two lookup structures sit beside the lists so that the common operations do
// not walk them: a size-ordered tree of the free blocks for the fit search and
// a hash table from data pointer to tracking node. Both live in the run-time
// heap. When either cannot grow, it is dropped and the plain list walk takes
// over, which gives the same answers, only slower.
#include "ks_mem.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "win_kernel.h"

static_assert(sizeof(KS_MEM_BLOCK) % alignof(max_align_t) == 0,
              "block headers must keep the payload aligned");
static_assert(offsetof(KS_MEM_BLOCK, self) + sizeof(KS_MEM_BLOCK *) == sizeof(KS_MEM_BLOCK),
              "the header's own address must be the word just below unaligned data");

u32 ks_mem_untracked_size = 0;

enum {
  KS_MEM_ERR_FREE_NULL = 0,
  KS_MEM_ERR_MALLOC = 1,
  KS_MEM_ERR_ELE = 2,
  KS_MEM_ERR_CALLOC = 3,
  KS_MEM_ERR_REALLOC_UNKNOWN = 4,
  KS_MEM_ERR_ZERO = 5,
  KS_MEM_ERR_NAME_NULL = 6,
  KS_MEM_ERR_NAME_UNKNOWN = 7,
  KS_MEM_ERR_GROW = 8,
  KS_MEM_ERR_BLOCK = 9,
  KS_MEM_ERR_REALLOC = 10,
  KS_MEM_ERR_ALIGN_POP = 11,
};

static const char *const ks_mem_messages[] = {
    "Tried to free a NULL pointer!",
    "malloc() failed!",
    "KS INTERNAL ERROR:  couldn't malloc KS_MEM_ELE",
    "calloc failed!",
    "passed a non NULL pointer to realloc which wasn't allocated by the ks_mem module!",
    "Tried to malloc a zero length buffer",
    "Tried to name a NULL Pointer",
    "Tried to name a pointer that wasn't allocated with ks_mem_malloc",
    "Not enough heap. Allocating another buffer",
    "HEAP Error: Not a valid memory block",
    "realloc failed!",
    "Too many ks_mem_align_pop!",
};

#define KS_MEM_H KS_MEM_BLOCK_HEADER_SIZE
#define KS_MEM_ELE_SIZE ((u32)sizeof(KS_MEM_ELE))
#define KS_MEM_FIRST_BUFFER_DEFAULT 5242880u
#define KS_MEM_NAME_BUFFER_SIZE 256u
// The largest rounded request. The used counter is an i32 and the heap
// figures are u32, so a block must stay countable in them; beyond that a
// request's rounding could also wrap to a tiny block.
#define KS_MEM_REQUEST_MAX ((u64)0x7FFFFFFFu - KS_MEM_H - KS_MEM_ALIGNMENT)

// The few helpers every block operation runs through several times; a call
// costs them more than their bodies.
#define KS_MEM_HOT __attribute__((always_inline)) inline

// ---- Module state ---------------------------------------------------------------------
// The lock is entered again and again inside one call (the list module takes
// it around every node, and the calls nest), so this thread's depth is kept
// beside it: only the outermost entry and exit touch the mutex itself.
static std::mutex ks_mem_mutex;
static thread_local u32 ks_mem_lock_depth;
static u32 ks_mem_scope_token;  // what a scope guard points at; never read

static void ks_mem_enter(void) {
  if (!ks_mem_lock_depth++) ks_mem_mutex.lock();
}

static void ks_mem_leave(u32 *) {
  if (!--ks_mem_lock_depth) ks_mem_mutex.unlock();
}

// Holds the lock from here to the end of the enclosing block.
typedef std::unique_ptr<u32, void (*)(u32 *)> KS_MEM_SCOPE;
#define KS_MEM_GUARD()  \
  ks_mem_enter();       \
  KS_MEM_SCOPE ks_mem_scope(&ks_mem_scope_token, ks_mem_leave)
static KS_MEM_CONFIG *ks_mem_config;
static i32 ks_mem_error_index = -1;
static KS_LIST *ks_mem_list;              // the tracking list; NULL: run-time heap serves
static KS_MEM_BUFFER *ks_mem_heap;        // first buffer
static KS_MEM_BLOCK *(*ks_mem_fit_function)(KS_MEM_BUFFER *heap, u32 n);

static i32 ks_mem_used;
static i32 ks_mem_used_peak;
static i32 ks_mem_alloc_count;
static i32 ks_mem_alloc_peak;
static u32 ks_mem_total_ram;
static u32 ks_mem_free_ram;
static u32 ks_mem_heap_used;
static u32 ks_mem_heap_used_peak;
static u32 ks_mem_heap_free;
static u32 ks_mem_buffer_count;

static char *ks_mem_name_buffer;
static u32 ks_mem_name_buffer_size;
static u32 *ks_mem_align_stack;
static u32 ks_mem_align_capacity;
static u32 ks_mem_align_depth;
static int ks_mem_realloc_had_name;

static void ks_mem_raise(i32 code) {
  ks_error_raise(ks_mem_error_index, code, ks_mem_config ? &ks_mem_config->report : nullptr);
}

static int ks_mem_report_on(void) { return ks_mem_config && ks_mem_config->report; }

static u64 ks_mem_round(u64 n) { return (n + KS_MEM_ALIGNMENT - 1) & ~(u64)(KS_MEM_ALIGNMENT - 1); }

static void ks_mem_heap_used_add(u32 n) {
  ks_mem_heap_used += n;
  if (ks_mem_heap_used > ks_mem_heap_used_peak) ks_mem_heap_used_peak = ks_mem_heap_used;
}

static void ks_mem_used_peak_update(void) {
  if (ks_mem_used > ks_mem_used_peak) ks_mem_used_peak = ks_mem_used;
}

// ---- Free-block tree (fit index) ----------------------------------------------------------
// A treap over (payload, buffer position in the chain, address): its first entry
// at or above a size is exactly the block the walk over the free lists would
// pick among those, because the walk visits buffers in chain order and each
// free list in address order.
typedef struct KS_MEM_FIT_NODE {
  u32 payload;
  u32 seq;
  uintptr_t address;
  u32 left;
  u32 right;
  u32 priority;
  u32 spare;
} KS_MEM_FIT_NODE;

static KS_MEM_FIT_NODE *ks_mem_fit_nodes;  // entry 0 is the empty tree
static u32 ks_mem_fit_capacity;
static u32 ks_mem_fit_unused;              // chain of unused entries through `left`
static u32 ks_mem_fit_root;
static u32 ks_mem_fit_count;
static int ks_mem_fit_ok;
static u32 ks_mem_fit_random = 2463534242u;

// A buffer's place in the chain sits in the header's padding behind the
// record, so that no lookup has to walk the chain to learn it.
static_assert(sizeof(KS_MEM_BUFFER) + sizeof(u32) <= KS_MEM_BUFFER_HEADER_SIZE,
              "the buffer header needs room for its place in the chain");
static u32 *ks_mem_buffer_seq_word(const KS_MEM_BUFFER *buffer) {
  return (u32 *)((uintptr_t)buffer + sizeof(KS_MEM_BUFFER));
}

static u32 ks_mem_buffer_seq(const KS_MEM_BUFFER *buffer) { return *ks_mem_buffer_seq_word(buffer); }

static int ks_mem_fit_less(u32 p1, u32 s1, uintptr_t a1, const KS_MEM_FIT_NODE *n) {
  if (p1 != n->payload) return p1 < n->payload;
  if (s1 != n->seq) return s1 < n->seq;
  return a1 < n->address;
}

static void ks_mem_bins_drop(void);

static void ks_mem_fit_drop(void) {
  ks_mem_bins_drop();
  free(ks_mem_fit_nodes);
  ks_mem_fit_nodes = nullptr;
  ks_mem_fit_capacity = 0;
  ks_mem_fit_unused = 0;
  ks_mem_fit_root = 0;
  ks_mem_fit_count = 0;
  ks_mem_fit_ok = 0;
}

// Splits the tree into the entries before the key and those from it on.
static void ks_mem_fit_split(u32 t, const KS_MEM_FIT_NODE *key, u32 *left, u32 *right) {
  while (t) {
    KS_MEM_FIT_NODE *n = &ks_mem_fit_nodes[t];
    if (ks_mem_fit_less(n->payload, n->seq, n->address, key)) {
      *left = t;
      left = &n->right;
      t = n->right;
    } else {
      *right = t;
      right = &n->left;
      t = n->left;
    }
  }
  *left = 0;
  *right = 0;
}

static u32 ks_mem_fit_merge(u32 l, u32 r) {
  u32 root = 0;
  u32 *link = &root;
  while (l && r) {
    if (ks_mem_fit_nodes[l].priority > ks_mem_fit_nodes[r].priority) {
      *link = l;
      link = &ks_mem_fit_nodes[l].right;
      l = ks_mem_fit_nodes[l].right;
    } else {
      *link = r;
      link = &ks_mem_fit_nodes[r].left;
      r = ks_mem_fit_nodes[r].left;
    }
  }
  *link = l ? l : r;
  return root;
}

static void ks_mem_tree_insert(const KS_MEM_BLOCK *block) {
  if (!ks_mem_fit_unused) {
    u32 capacity = ks_mem_fit_capacity ? ks_mem_fit_capacity * 2 : 1024;
    KS_MEM_FIT_NODE *nodes = (KS_MEM_FIT_NODE *)realloc(ks_mem_fit_nodes, sizeof(KS_MEM_FIT_NODE) * capacity);
    if (!nodes) {
      ks_mem_fit_drop();
      return;
    }
    ks_mem_fit_nodes = nodes;
    u32 start = ks_mem_fit_capacity ? ks_mem_fit_capacity : 1;
    for (u32 i = capacity - 1; i >= start; i--) {
      nodes[i].left = ks_mem_fit_unused;
      ks_mem_fit_unused = i;
    }
    if (!ks_mem_fit_capacity) memset(&nodes[0], 0, sizeof(nodes[0]));
    ks_mem_fit_capacity = capacity;
  }
  u32 id = ks_mem_fit_unused;
  KS_MEM_FIT_NODE *n = &ks_mem_fit_nodes[id];
  ks_mem_fit_unused = n->left;
  ks_mem_fit_random ^= ks_mem_fit_random << 13;
  ks_mem_fit_random ^= ks_mem_fit_random >> 17;
  ks_mem_fit_random ^= ks_mem_fit_random << 5;
  n->payload = block->payload;
  n->seq = ks_mem_buffer_seq(block->buffer);
  n->address = (uintptr_t)block;
  n->priority = ks_mem_fit_random;
  n->left = n->right = 0;
  // Walk down while the nodes outrank the new one, then split there.
  u32 *link = &ks_mem_fit_root;
  while (*link && ks_mem_fit_nodes[*link].priority >= n->priority) {
    KS_MEM_FIT_NODE *t = &ks_mem_fit_nodes[*link];
    link = ks_mem_fit_less(n->payload, n->seq, n->address, t) ? &t->left : &t->right;
  }
  ks_mem_fit_split(*link, n, &n->left, &n->right);
  *link = id;
  ks_mem_fit_count++;
}

static void ks_mem_tree_erase(const KS_MEM_BLOCK *block) {
  u32 p = block->payload;
  u32 s = ks_mem_buffer_seq(block->buffer);
  uintptr_t a = (uintptr_t)block;
  u32 *link = &ks_mem_fit_root;
  while (*link) {
    KS_MEM_FIT_NODE *t = &ks_mem_fit_nodes[*link];
    if (t->payload == p && t->seq == s && t->address == a) {
      u32 id = *link;
      *link = ks_mem_fit_merge(t->left, t->right);
      ks_mem_fit_nodes[id].left = ks_mem_fit_unused;
      ks_mem_fit_unused = id;
      ks_mem_fit_count--;
      return;
    }
    link = ks_mem_fit_less(p, s, a, t) ? &t->left : &t->right;
  }
  // A free block the tree does not know: the tree can no longer be trusted.
  ks_mem_fit_drop();
}

// First entry whose payload is at least `minimum`, or NULL.
static KS_MEM_BLOCK *ks_mem_fit_lower_bound(u64 minimum) {
  u32 t = ks_mem_fit_root, best = 0;
  while (t) {
    if (ks_mem_fit_nodes[t].payload >= minimum) {
      best = t;
      t = ks_mem_fit_nodes[t].left;
    } else {
      t = ks_mem_fit_nodes[t].right;
    }
  }
  return best ? (KS_MEM_BLOCK *)ks_mem_fit_nodes[best].address : nullptr;
}

// ---- Size classes (fit index for the smaller payloads) ---------------------------------------
// Every payload below KS_MEM_BIN_LIMIT has a class of its own. Each class keeps
// its free blocks as a set of heap positions: the granules of the buffers
// numbered one after the other in chain order, so that the smallest position
// of a class is the block the walk would meet first among those of that size.
// A set is a trie of 64-way nodes whose bottom nodes are plain bitmaps, which
// makes taking, adding and dropping a block a short descent. A bitmap over the
// classes finds the next class that holds any block. Larger payloads are few
// and stay in the tree above.
//
// Most classes hold only a handful of blocks, and for those the trie's nodes
// cost a cache miss per level. Such a class keeps its positions in a small
// sorted array instead, one or two cache lines; only a class that grows past
// KS_MEM_BIN_LIST_MAX blocks moves into a trie, so no operation ever shifts
// more than that many entries.
#define KS_MEM_BIN_COUNT 4096u
#define KS_MEM_BIN_LIMIT (KS_MEM_BIN_COUNT * KS_MEM_ALIGNMENT)
#define KS_MEM_BIN_LEAF_BITS 12u  // positions below one bottom node
#define KS_MEM_BIN_LIST_MAX 128u  // positions a class keeps in its array

typedef struct KS_MEM_BIN_LIST {
  u64 *positions;          // ascending
  u32 count;
  u32 capacity;
} KS_MEM_BIN_LIST;

typedef struct KS_MEM_BIN_NODE {
  u64 mask;                // bottom: words in use; above: children in use
  union {
    u64 bits[64];          // bottom node: one bit per position
    u32 child[64];         // upper node: node ids (0: none)
  };
} KS_MEM_BIN_NODE;

typedef struct KS_MEM_BIN_BUFFER {
  KS_MEM_BUFFER *buffer;
  u64 start;               // heap position of its first granule
} KS_MEM_BIN_BUFFER;

static KS_MEM_BIN_NODE *ks_mem_bin_nodes;  // entry 0 unused
static u32 ks_mem_bin_capacity;
static u32 ks_mem_bin_unused;              // chain of unused entries through child[0]
static u32 ks_mem_bin_used;                // entries handed out so far
static u32 ks_mem_bin_root[KS_MEM_BIN_COUNT];  // 0: the class uses its array
static KS_MEM_BIN_LIST ks_mem_bin_lists[KS_MEM_BIN_COUNT];
// The first block of each class that holds any: the answer the fit wants
// most, kept so that it costs no descent.
static KS_MEM_BLOCK *ks_mem_bin_head[KS_MEM_BIN_COUNT];
static u64 ks_mem_bin_head_position[KS_MEM_BIN_COUNT];
static u64 ks_mem_bin_filled[KS_MEM_BIN_COUNT / 64];  // classes holding a block
static u64 ks_mem_bin_summary[(KS_MEM_BIN_COUNT / 64 + 63) / 64];
static u32 ks_mem_bin_depth;               // upper levels above the bottom nodes
static u32 ks_mem_bin_count;               // blocks in all classes
static KS_MEM_BIN_BUFFER *ks_mem_bin_buffers;
static u32 ks_mem_bin_buffer_count;
static u64 ks_mem_bin_positions;           // granules numbered so far

static void ks_mem_bins_drop(void) {
  free(ks_mem_bin_nodes);
  ks_mem_bin_nodes = nullptr;
  ks_mem_bin_capacity = 0;
  ks_mem_bin_unused = 0;
  ks_mem_bin_used = 0;
  memset(ks_mem_bin_root, 0, sizeof(ks_mem_bin_root));
  for (u32 c = 0; c < KS_MEM_BIN_COUNT; c++) free(ks_mem_bin_lists[c].positions);
  memset(ks_mem_bin_lists, 0, sizeof(ks_mem_bin_lists));
  memset(ks_mem_bin_head, 0, sizeof(ks_mem_bin_head));
  memset(ks_mem_bin_head_position, 0, sizeof(ks_mem_bin_head_position));
  memset(ks_mem_bin_filled, 0, sizeof(ks_mem_bin_filled));
  memset(ks_mem_bin_summary, 0, sizeof(ks_mem_bin_summary));
  ks_mem_bin_depth = 0;
  ks_mem_bin_count = 0;
  free(ks_mem_bin_buffers);
  ks_mem_bin_buffers = nullptr;
  ks_mem_bin_buffer_count = 0;
  ks_mem_bin_positions = 0;
}

// An empty node, or 0 when the run-time heap refuses to grow the pool.
static u32 ks_mem_bin_node_new(void) {
  u32 id = ks_mem_bin_unused;
  if (id) {
    ks_mem_bin_unused = ks_mem_bin_nodes[id].child[0];
  } else {
    if (ks_mem_bin_used + 1 >= ks_mem_bin_capacity) {
      u32 capacity = ks_mem_bin_capacity ? ks_mem_bin_capacity * 2 : 256;
      KS_MEM_BIN_NODE *nodes = (KS_MEM_BIN_NODE *)realloc(ks_mem_bin_nodes, sizeof(KS_MEM_BIN_NODE) * capacity);
      if (!nodes) return 0;
      ks_mem_bin_nodes = nodes;
      ks_mem_bin_capacity = capacity;
    }
    id = ++ks_mem_bin_used;
  }
  // Only the mask needs clearing: no word or child is read before its mask bit is set.
  ks_mem_bin_nodes[id].mask = 0;
  return id;
}

static void ks_mem_bin_node_put(u32 id) {
  ks_mem_bin_nodes[id].child[0] = ks_mem_bin_unused;
  ks_mem_bin_unused = id;
}

static void ks_mem_bin_filled_set(u32 c, int on) {
  u32 w = c >> 6;
  if (on) {
    ks_mem_bin_filled[w] |= 1ull << (c & 63);
    ks_mem_bin_summary[w >> 6] |= 1ull << (w & 63);
  } else {
    ks_mem_bin_filled[w] &= ~(1ull << (c & 63));
    if (!ks_mem_bin_filled[w]) ks_mem_bin_summary[w >> 6] &= ~(1ull << (w & 63));
  }
}

// The first class from c on that holds a block; KS_MEM_BIN_COUNT when none.
static u32 ks_mem_bin_next_filled(u32 c) {
  if (c >= KS_MEM_BIN_COUNT) return KS_MEM_BIN_COUNT;
  u32 w = c >> 6;
  u64 bits = ks_mem_bin_filled[w] & (~0ull << (c & 63));
  if (bits) return (w << 6) + (u32)__builtin_ctzll(bits);
  u32 next = w + 1;
  if (next >= KS_MEM_BIN_COUNT / 64) return KS_MEM_BIN_COUNT;
  u32 sw = next >> 6;
  u64 summary = ks_mem_bin_summary[sw] & (~0ull << (next & 63));
  while (!summary) {
    if (++sw >= sizeof(ks_mem_bin_summary) / sizeof(u64)) return KS_MEM_BIN_COUNT;
    summary = ks_mem_bin_summary[sw];
  }
  u32 at = (sw << 6) + (u32)__builtin_ctzll(summary);
  return (at << 6) + (u32)__builtin_ctzll(ks_mem_bin_filled[at]);
}

static u32 ks_mem_bin_shift(u32 level) { return KS_MEM_BIN_LEAF_BITS + 6 * (level - 1); }

// Numbers the granules of a new buffer behind those of the last one and makes
// the tries deep enough to hold them. 0 when the index could not follow.
static int ks_mem_bin_buffer_add(KS_MEM_BUFFER *buffer) {
  KS_MEM_BIN_BUFFER *table = (KS_MEM_BIN_BUFFER *)realloc(ks_mem_bin_buffers,
                                                          sizeof(KS_MEM_BIN_BUFFER) * (ks_mem_bin_buffer_count + 1));
  if (!table) return 0;
  ks_mem_bin_buffers = table;
  table[ks_mem_bin_buffer_count].buffer = buffer;
  table[ks_mem_bin_buffer_count].start = ks_mem_bin_positions;
  ks_mem_bin_buffer_count++;
  ks_mem_bin_positions += buffer->size / KS_MEM_ALIGNMENT;
  while (ks_mem_bin_depth < 6 && (ks_mem_bin_positions - 1) >> (KS_MEM_BIN_LEAF_BITS + 6 * ks_mem_bin_depth)) {
    // One level more: every class's trie becomes the first child of a new root.
    for (u32 c = 0; c < KS_MEM_BIN_COUNT; c++) {
      if (!ks_mem_bin_root[c]) continue;
      u32 id = ks_mem_bin_node_new();
      if (!id) return 0;
      ks_mem_bin_nodes[id].child[0] = ks_mem_bin_root[c];
      ks_mem_bin_nodes[id].mask = 1;
      ks_mem_bin_root[c] = id;
    }
    ks_mem_bin_depth++;
  }
  return (ks_mem_bin_positions - 1) >> (KS_MEM_BIN_LEAF_BITS + 6 * ks_mem_bin_depth) ? 0 : 1;
}

KS_MEM_HOT static u64 ks_mem_bin_position(const KS_MEM_BLOCK *block) {
  const KS_MEM_BUFFER *b = block->buffer;
  return ks_mem_bin_buffers[ks_mem_buffer_seq(b)].start +
         ((uintptr_t)block - ((uintptr_t)b + KS_MEM_BUFFER_HEADER_SIZE)) / KS_MEM_ALIGNMENT;
}

static KS_MEM_BLOCK *ks_mem_bin_block(u64 position) {
  u32 lo = 0, hi = ks_mem_bin_buffer_count;
  while (hi - lo > 1) {
    u32 mid = (lo + hi) / 2;
    if (ks_mem_bin_buffers[mid].start <= position) lo = mid;
    else hi = mid;
  }
  const KS_MEM_BIN_BUFFER *t = &ks_mem_bin_buffers[lo];
  return (KS_MEM_BLOCK *)((uintptr_t)t->buffer + KS_MEM_BUFFER_HEADER_SIZE +
                          (uintptr_t)(position - t->start) * KS_MEM_ALIGNMENT);
}

static u64 ks_mem_bin_first(u32 c);
static u64 ks_mem_bin_first_from(u32 id, u32 level, u64 position);
static KS_MEM_BLOCK *ks_mem_bin_block(u64 position);

// 0 when a node could not be had.
static int ks_mem_bin_trie_insert(u32 c, u64 position, KS_MEM_BLOCK *block) {
  int was_empty = !ks_mem_bin_root[c];
  if (was_empty) {
    u32 id = ks_mem_bin_node_new();
    if (!id) return 0;
    ks_mem_bin_root[c] = id;
  }
  u32 id = ks_mem_bin_root[c];
  for (u32 level = ks_mem_bin_depth; level; level--) {
    u32 i = (u32)(position >> ks_mem_bin_shift(level)) & 63;
    u32 child = ks_mem_bin_nodes[id].mask >> i & 1 ? ks_mem_bin_nodes[id].child[i] : 0;
    if (!child) {
      // A new node may move the pool: look the parent up again afterwards.
      child = ks_mem_bin_node_new();
      if (!child) return 0;
      ks_mem_bin_nodes[id].child[i] = child;
      ks_mem_bin_nodes[id].mask |= 1ull << i;
    }
    id = child;
  }
  KS_MEM_BIN_NODE *node = &ks_mem_bin_nodes[id];
  u32 w = (u32)(position >> 6) & 63;
  if (node->mask >> w & 1) {
    node->bits[w] |= 1ull << (position & 63);
  } else {
    node->bits[w] = 1ull << (position & 63);
    node->mask |= 1ull << w;
  }
  if (was_empty) ks_mem_bin_filled_set(c, 1);
  if (was_empty || position < ks_mem_bin_head_position[c]) {
    ks_mem_bin_head[c] = block;
    ks_mem_bin_head_position[c] = position;
  }
  ks_mem_bin_count++;
  return 1;
}

// 0 when the class does not hold the position.
static int ks_mem_bin_trie_erase(u32 c, u64 position) {
  u32 path[8];
  u32 id = ks_mem_bin_root[c];
  for (u32 level = ks_mem_bin_depth; level; level--) {
    if (!id) return 0;
    path[level] = id;
    u32 i = (u32)(position >> ks_mem_bin_shift(level)) & 63;
    id = ks_mem_bin_nodes[id].mask >> i & 1 ? ks_mem_bin_nodes[id].child[i] : 0;
  }
  if (!id) return 0;
  KS_MEM_BIN_NODE *node = &ks_mem_bin_nodes[id];
  u32 w = (u32)(position >> 6) & 63;
  u64 bit = 1ull << (position & 63);
  if (!(node->mask >> w & 1) || !(node->bits[w] & bit)) return 0;
  ks_mem_bin_count--;
  node->bits[w] &= ~bit;
  if (!node->bits[w]) node->mask &= ~(1ull << w);
  if (node->mask) {
    // Everything left in the class lies above the old head, so the new head
    // is the first position left in this bottom node.
    if (position == ks_mem_bin_head_position[c]) {
      ks_mem_bin_head_position[c] = ks_mem_bin_first_from(id, 0, position & ~(((u64)1 << KS_MEM_BIN_LEAF_BITS) - 1));
      ks_mem_bin_head[c] = ks_mem_bin_block(ks_mem_bin_head_position[c]);
    }
    return 1;
  }
  // The bottom node is empty: give it back and clear its way up.
  ks_mem_bin_node_put(id);
  for (u32 level = 1; level <= ks_mem_bin_depth; level++) {
    KS_MEM_BIN_NODE *up = &ks_mem_bin_nodes[path[level]];
    u32 i = (u32)(position >> ks_mem_bin_shift(level)) & 63;
    up->child[i] = 0;
    up->mask &= ~(1ull << i);
    if (up->mask) {
      // As above: the new head is the first position below this node.
      if (position == ks_mem_bin_head_position[c]) {
        u64 prefix = position & ~(((u64)1 << (ks_mem_bin_shift(level) + 6)) - 1);
        ks_mem_bin_head_position[c] = ks_mem_bin_first_from(path[level], level, prefix);
        ks_mem_bin_head[c] = ks_mem_bin_block(ks_mem_bin_head_position[c]);
      }
      return 1;
    }
    ks_mem_bin_node_put(path[level]);
  }
  ks_mem_bin_root[c] = 0;
  ks_mem_bin_head[c] = nullptr;
  ks_mem_bin_filled_set(c, 0);
  return 1;
}

// The smallest position below a node of the given level (0: a bottom node);
// `position` holds the bits above the node's reach.
static u64 ks_mem_bin_first_from(u32 id, u32 level, u64 position) {
  for (; level; level--) {
    const KS_MEM_BIN_NODE *node = &ks_mem_bin_nodes[id];
    u32 i = (u32)__builtin_ctzll(node->mask);
    position |= (u64)i << ks_mem_bin_shift(level);
    id = node->child[i];
  }
  const KS_MEM_BIN_NODE *node = &ks_mem_bin_nodes[id];
  u32 w = (u32)__builtin_ctzll(node->mask);
  return position | (u64)w << 6 | (u64)__builtin_ctzll(node->bits[w]);
}

// The smallest position of a class that holds a block.
static u64 ks_mem_bin_first(u32 c) { return ks_mem_bin_first_from(ks_mem_bin_root[c], ks_mem_bin_depth, 0); }

// Index of the first array entry at or above the position.
// The halving has no branch to mispredict: the step is a conditional move.
// The ends are tried first: a fit takes the first entry, and the rest of a
// split block usually lands before or behind all the others.
KS_MEM_HOT static u32 ks_mem_bin_list_lower(const KS_MEM_BIN_LIST *list, u64 position) {
  u32 n = list->count;
  if (!n || position <= list->positions[0]) return 0;
  if (position > list->positions[n - 1]) return n;
  const u64 *base = list->positions;
  while (n > 1) {
    u32 half = n / 2;
    base = base[half] < position ? base + half : base;
    n -= half;
  }
  return (u32)(base - list->positions) + (*base < position);
}

// Moves a full array into a trie of its own. 0 when a node could not be had.
static int ks_mem_bin_list_to_trie(u32 c) {
  KS_MEM_BIN_LIST *list = &ks_mem_bin_lists[c];
  KS_MEM_BLOCK *head = ks_mem_bin_head[c];
  u64 head_position = ks_mem_bin_head_position[c];
  u32 count = list->count;
  for (u32 i = 0; i < count; i++) {
    // The trie counts its blocks itself.
    ks_mem_bin_count--;
    if (!ks_mem_bin_trie_insert(c, list->positions[i], head)) return 0;
  }
  list->count = 0;
  ks_mem_bin_head[c] = head;
  ks_mem_bin_head_position[c] = head_position;
  return 1;
}

// 0 when memory for the index could not be had, or the position is there already.
KS_MEM_HOT static int ks_mem_bin_insert(u32 c, u64 position, KS_MEM_BLOCK *block) {
  if (ks_mem_bin_root[c]) return ks_mem_bin_trie_insert(c, position, block);
  KS_MEM_BIN_LIST *list = &ks_mem_bin_lists[c];
  if (list->count >= KS_MEM_BIN_LIST_MAX) {
    if (!ks_mem_bin_list_to_trie(c)) return 0;
    return ks_mem_bin_trie_insert(c, position, block);
  }
  if (list->count == list->capacity) {
    u32 capacity = list->capacity ? list->capacity * 2 : 4;
    u64 *grown = (u64 *)realloc(list->positions, sizeof(u64) * capacity);
    if (!grown) return 0;
    list->positions = grown;
    list->capacity = capacity;
  }
  u32 i = ks_mem_bin_list_lower(list, position);
  if (i < list->count && list->positions[i] == position) return 0;
  u32 behind = list->count - i;
  if (behind > 2) memmove(list->positions + i + 1, list->positions + i, sizeof(u64) * behind);
  else if (behind == 2) list->positions[i + 2] = list->positions[i + 1], list->positions[i + 1] = list->positions[i];
  else if (behind == 1) list->positions[i + 1] = list->positions[i];
  list->positions[i] = position;
  if (!list->count++) ks_mem_bin_filled_set(c, 1);
  if (!i) {
    ks_mem_bin_head[c] = block;
    ks_mem_bin_head_position[c] = position;
  }
  ks_mem_bin_count++;
  return 1;
}

// 0 when the class does not hold the position.
KS_MEM_HOT static int ks_mem_bin_erase(u32 c, u64 position) {
  if (ks_mem_bin_root[c]) return ks_mem_bin_trie_erase(c, position);
  KS_MEM_BIN_LIST *list = &ks_mem_bin_lists[c];
  u32 i = ks_mem_bin_list_lower(list, position);
  if (i >= list->count || list->positions[i] != position) return 0;
  list->count--;
  u32 behind = list->count - i;
  if (behind > 2) memmove(list->positions + i, list->positions + i + 1, sizeof(u64) * behind);
  else if (behind == 2) list->positions[i] = list->positions[i + 1], list->positions[i + 1] = list->positions[i + 2];
  else if (behind == 1) list->positions[i] = list->positions[i + 1];
  ks_mem_bin_count--;
  if (!list->count) {
    ks_mem_bin_head[c] = nullptr;
    ks_mem_bin_filled_set(c, 0);
  } else if (!i) {
    ks_mem_bin_head_position[c] = list->positions[0];
    ks_mem_bin_head[c] = ks_mem_bin_block(list->positions[0]);
  }
  return 1;
}

// Calls visit for every position of a class in order; stops at a 0 from it.
static int ks_mem_bin_each(u32 id, u32 level, u64 base, int (*visit)(u32 c, u64 position), u32 c) {
  const KS_MEM_BIN_NODE *node = &ks_mem_bin_nodes[id];
  if (!node->mask) return 0;  // an empty node must have been given back
  for (u64 m = node->mask; m; m &= m - 1) {
    u32 i = (u32)__builtin_ctzll(m);
    if (!level) {
      if (!node->bits[i]) return 0;
      for (u64 b = node->bits[i]; b; b &= b - 1)
        if (!visit(c, base | (u64)i << 6 | (u64)__builtin_ctzll(b))) return 0;
    } else {
      u32 child = node->child[i];
      if (!child || child > ks_mem_bin_used) return 0;
      if (!ks_mem_bin_each(child, level - 1, base | (u64)i << ks_mem_bin_shift(level), visit, c)) return 0;
    }
  }
  return 1;
}

// ---- Fit index: classes below the limit, the tree above it ---------------------------------------
KS_MEM_HOT static void ks_mem_fit_insert(const KS_MEM_BLOCK *block) {
  if (!ks_mem_fit_ok) return;
  if (block->payload >= KS_MEM_BIN_LIMIT) {
    ks_mem_tree_insert(block);
  } else if (!ks_mem_bin_insert(block->payload / KS_MEM_ALIGNMENT, ks_mem_bin_position(block), (KS_MEM_BLOCK *)block)) {
    ks_mem_fit_drop();
  }
}

KS_MEM_HOT static void ks_mem_fit_erase(const KS_MEM_BLOCK *block) {
  if (!ks_mem_fit_ok) return;
  if (block->payload >= KS_MEM_BIN_LIMIT) {
    ks_mem_tree_erase(block);
  } else if (!ks_mem_bin_erase(block->payload / KS_MEM_ALIGNMENT, ks_mem_bin_position(block))) {
    // A free block the index does not know: it can no longer be trusted.
    ks_mem_fit_drop();
  }
}

// The first free block, in (payload, chain, address) order, whose payload is
// at least `minimum`; NULL when none is.
static KS_MEM_BLOCK *ks_mem_fit_first_from(u64 minimum) {
  if (minimum < KS_MEM_BIN_LIMIT) {
    u32 c = ks_mem_bin_next_filled((u32)((minimum + KS_MEM_ALIGNMENT - 1) / KS_MEM_ALIGNMENT));
    if (c < KS_MEM_BIN_COUNT) return ks_mem_bin_head[c];
    minimum = KS_MEM_BIN_LIMIT;
  }
  return ks_mem_fit_lower_bound(minimum);
}

// ---- Pointer index (data pointer -> tracking node) -------------------------------------
// Open addressing with linear probing. A data pointer can be in the tracking
// list twice (a tracked block released untracked, then handed out again), so
// each entry keeps its place in the list and a lookup answers the earliest.
typedef struct KS_MEM_INDEX_SLOT {
  uintptr_t key;       // 0: empty
  KS_LIST_NODE *node;
  u64 order;           // position in the tracking list (append order)
} KS_MEM_INDEX_SLOT;

static KS_MEM_INDEX_SLOT *ks_mem_index_slots;
static u32 ks_mem_index_capacity;  // a power of two
static u32 ks_mem_index_count;
static int ks_mem_index_ok;
static u64 ks_mem_index_order;

static u32 ks_mem_index_home(uintptr_t key) {
  return (u32)(((u64)key * 0x9E3779B97F4A7C15ull) >> 32) & (ks_mem_index_capacity - 1);
}

static void ks_mem_index_drop(void) {
  free(ks_mem_index_slots);
  ks_mem_index_slots = nullptr;
  ks_mem_index_capacity = 0;
  ks_mem_index_count = 0;
  ks_mem_index_ok = 0;
}

static void ks_mem_index_place(KS_MEM_INDEX_SLOT *slots, u32 capacity, const KS_MEM_INDEX_SLOT *entry) {
  u32 i = (u32)(((u64)entry->key * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
  while (slots[i].key) i = (i + 1) & (capacity - 1);
  slots[i] = *entry;
}

static void ks_mem_index_insert(void *data, KS_LIST_NODE *node, u64 order) {
  if (!ks_mem_index_ok) return;
  if ((ks_mem_index_count + 1) * 2 > ks_mem_index_capacity) {
    u32 capacity = ks_mem_index_capacity ? ks_mem_index_capacity * 2 : 1024;
    KS_MEM_INDEX_SLOT *slots = (KS_MEM_INDEX_SLOT *)calloc(capacity, sizeof(KS_MEM_INDEX_SLOT));
    if (!slots) {
      ks_mem_index_drop();
      return;
    }
    for (u32 i = 0; i < ks_mem_index_capacity; i++)
      if (ks_mem_index_slots[i].key) ks_mem_index_place(slots, capacity, &ks_mem_index_slots[i]);
    free(ks_mem_index_slots);
    ks_mem_index_slots = slots;
    ks_mem_index_capacity = capacity;
  }
  KS_MEM_INDEX_SLOT entry = {(uintptr_t)data, node, order};
  ks_mem_index_place(ks_mem_index_slots, ks_mem_index_capacity, &entry);
  ks_mem_index_count++;
}

// Slot of the earliest entry for the pointer, or -1.
static i64 ks_mem_index_find(const void *data) {
  if (!ks_mem_index_capacity || !data) return -1;
  uintptr_t key = (uintptr_t)data;
  i64 best = -1;
  for (u32 i = ks_mem_index_home(key); ks_mem_index_slots[i].key; i = (i + 1) & (ks_mem_index_capacity - 1))
    if (ks_mem_index_slots[i].key == key && (best < 0 || ks_mem_index_slots[i].order < ks_mem_index_slots[best].order))
      best = i;
  return best;
}

static void ks_mem_index_remove_slot(u32 i) {
  u32 mask = ks_mem_index_capacity - 1;
  u32 j = i;
  for (;;) {
    j = (j + 1) & mask;
    if (!ks_mem_index_slots[j].key) break;
    u32 k = ks_mem_index_home(ks_mem_index_slots[j].key);
    // Move the entry back unless its home lies cyclically in (i, j].
    int stays = (i <= j) ? (i < k && k <= j) : (i < k || k <= j);
    if (!stays) {
      ks_mem_index_slots[i] = ks_mem_index_slots[j];
      i = j;
    }
  }
  ks_mem_index_slots[i].key = 0;
  ks_mem_index_slots[i].node = nullptr;
  ks_mem_index_count--;
}

// The first tracking node holding the pointer (the list order decides), and
// its index entry (-1 when the index did not answer).
static KS_LIST_NODE *ks_mem_node_find_slot(const void *data, i64 *slot_out) {
  *slot_out = -1;
  if (ks_mem_index_ok) {
    i64 slot = ks_mem_index_find(data);
    *slot_out = slot;
    return slot < 0 ? nullptr : ks_mem_index_slots[slot].node;
  }
  for (KS_LIST_NODE *n = ks_mem_list ? ks_mem_list->head : nullptr; n; n = n->next)
    if (n->data && ((KS_MEM_ELE *)n->data)->data == data) return n;
  return nullptr;
}

static KS_LIST_NODE *ks_mem_node_find(const void *data) {
  i64 slot;
  return ks_mem_node_find_slot(data, &slot);
}

// Forgets the index entry of exactly this node; returns its list order.
static u64 ks_mem_index_forget(const void *data, const KS_LIST_NODE *node) {
  if (!ks_mem_index_ok || !ks_mem_index_capacity) return 0;
  uintptr_t key = (uintptr_t)data;
  for (u32 i = ks_mem_index_home(key); ks_mem_index_slots[i].key; i = (i + 1) & (ks_mem_index_capacity - 1))
    if (ks_mem_index_slots[i].key == key && ks_mem_index_slots[i].node == node) {
      u64 order = ks_mem_index_slots[i].order;
      ks_mem_index_remove_slot(i);
      return order;
    }
  // A tracked node the index never saw: stop trusting the index.
  ks_mem_index_drop();
  return 0;
}

// ---- Free maps (nearest free block before a block) ------------------------------------------------
// One bit per possible header position of a buffer, set where a free block
// starts, with a summary bit per word. A release whose neighbours are both in
// use finds the free block before it here instead of walking back along the
// block chain; the answer is the same, the cost no longer grows with the
// number of blocks in between.
typedef struct KS_MEM_FREE_MAP {
  const KS_MEM_BUFFER *buffer;
  u64 *bits;
  u64 *summary;
  u32 words;
  u32 summary_words;
} KS_MEM_FREE_MAP;

static KS_MEM_FREE_MAP *ks_mem_maps;
static u32 ks_mem_map_count;
static int ks_mem_maps_ok;

static void ks_mem_maps_drop(void) {
  for (u32 i = 0; i < ks_mem_map_count; i++) {
    free(ks_mem_maps[i].bits);
    free(ks_mem_maps[i].summary);
  }
  free(ks_mem_maps);
  ks_mem_maps = nullptr;
  ks_mem_map_count = 0;
  ks_mem_maps_ok = 0;
}

static void ks_mem_map_add(const KS_MEM_BUFFER *buffer) {
  if (!ks_mem_maps_ok) return;
  u32 granules = buffer->size / KS_MEM_ALIGNMENT;
  u32 words = (granules + 63) / 64;
  u32 summary_words = (words + 63) / 64;
  KS_MEM_FREE_MAP *maps = (KS_MEM_FREE_MAP *)realloc(ks_mem_maps, sizeof(KS_MEM_FREE_MAP) * (ks_mem_map_count + 1));
  if (!maps) {
    ks_mem_maps_drop();
    return;
  }
  ks_mem_maps = maps;
  KS_MEM_FREE_MAP *m = &maps[ks_mem_map_count];
  m->buffer = buffer;
  m->words = words;
  m->summary_words = summary_words;
  m->bits = (u64 *)calloc(words ? words : 1, sizeof(u64));
  m->summary = (u64 *)calloc(summary_words ? summary_words : 1, sizeof(u64));
  ks_mem_map_count++;
  if (!m->bits || !m->summary) ks_mem_maps_drop();
}

KS_MEM_HOT static KS_MEM_FREE_MAP *ks_mem_map_get(const KS_MEM_BUFFER *buffer) {
  if (!ks_mem_maps_ok) return nullptr;
  // Maps are made in chain order, so the buffer's place finds its map at once.
  u32 seq = ks_mem_buffer_seq(buffer);
  if (seq < ks_mem_map_count && ks_mem_maps[seq].buffer == buffer) return &ks_mem_maps[seq];
  for (u32 i = 0; i < ks_mem_map_count; i++)
    if (ks_mem_maps[i].buffer == buffer) return &ks_mem_maps[i];
  return nullptr;
}

static u32 ks_mem_map_granule(const KS_MEM_BLOCK *block) {
  return (u32)(((uintptr_t)block - ((uintptr_t)block->buffer + KS_MEM_BUFFER_HEADER_SIZE)) / KS_MEM_ALIGNMENT);
}

KS_MEM_HOT static void ks_mem_map_mark(const KS_MEM_BLOCK *block, int is_free) {
  KS_MEM_FREE_MAP *m = ks_mem_map_get(block->buffer);
  if (!m) return;
  u32 g = ks_mem_map_granule(block);
  u32 w = g >> 6;
  if (is_free) {
    m->bits[w] |= 1ull << (g & 63);
    m->summary[w >> 6] |= 1ull << (w & 63);
  } else {
    m->bits[w] &= ~(1ull << (g & 63));
    if (!m->bits[w]) m->summary[w >> 6] &= ~(1ull << (w & 63));
  }
}

// The nearest free block before this one in its buffer (NULL: none); `found`
// is 0 when no map can answer.
static KS_MEM_BLOCK *ks_mem_map_free_before(const KS_MEM_BLOCK *block, int *found) {
  KS_MEM_FREE_MAP *m = ks_mem_map_get(block->buffer);
  *found = m != nullptr;
  if (!m) return nullptr;
  uintptr_t start = (uintptr_t)block->buffer + KS_MEM_BUFFER_HEADER_SIZE;
  u32 g = ks_mem_map_granule(block);
  u32 w = g >> 6;
  u64 bits = m->bits[w] & ((1ull << (g & 63)) - 1);
  if (!bits) {
    u32 sw = w >> 6;
    u64 summary = m->summary[sw] & ((1ull << (w & 63)) - 1);
    while (!summary) {
      if (!sw) return nullptr;
      summary = m->summary[--sw];
    }
    w = (sw << 6) + 63 - (u32)__builtin_clzll(summary);
    bits = m->bits[w];
  }
  u32 at = (w << 6) + 63 - (u32)__builtin_clzll(bits);
  return (KS_MEM_BLOCK *)(start + (uintptr_t)at * KS_MEM_ALIGNMENT);
}

// ---- Heap ------------------------------------------------------------------------------
static KS_MEM_BLOCK *ks_mem_heap_fit(KS_MEM_BUFFER *heap, u32 n);

// Start and end of the block area of a buffer.
static uintptr_t ks_mem_area_start(const KS_MEM_BUFFER *b) { return (uintptr_t)b + KS_MEM_BUFFER_HEADER_SIZE; }
static uintptr_t ks_mem_area_end(const KS_MEM_BUFFER *b) { return ks_mem_area_start(b) + b->size; }

// Finds the header of a data pointer without reading anything outside the
// heap's buffers: the word below the data must lie in a buffer, and the header
// it names must lie in the same buffer, carry its own address and hand out
// exactly this data pointer. NULL when any of it fails.
static KS_MEM_BLOCK *ks_mem_header_find(const void *data) {
  uintptr_t p = (uintptr_t)data;
  if (p < sizeof(void *) || (p & (sizeof(void *) - 1))) return nullptr;
  uintptr_t word = p - sizeof(void *);
  for (KS_MEM_BUFFER *b = ks_mem_heap; b; b = b->next) {
    uintptr_t start = ks_mem_area_start(b), end = ks_mem_area_end(b);
    if (word < start || word + sizeof(void *) > end) continue;
    uintptr_t h = *(const uintptr_t *)word;
    if (h < start || h > end - KS_MEM_H || ((h - start) & (KS_MEM_ALIGNMENT - 1))) return nullptr;
    KS_MEM_BLOCK *block = (KS_MEM_BLOCK *)h;
    if (block->self != block || block->buffer != b || block->data != (u8 *)data) return nullptr;
    if (p < h + KS_MEM_H || p > h + KS_MEM_H + block->payload) return nullptr;
    return block;
  }
  return nullptr;
}

static KS_MEM_BLOCK *ks_mem_in_use_header(const void *data) {
  KS_MEM_BLOCK *block = ks_mem_header_find(data);
  return (block && block->marker == KS_MEM_BLOCK_USED) ? block : nullptr;
}

static u8 *ks_mem_block_data_place(KS_MEM_BLOCK *block, u32 mask) {
  uintptr_t d = (uintptr_t)block + KS_MEM_H;
  return (u8 *)((d + mask) & ~(uintptr_t)mask);
}

// Where the payload of a block ends.
static uintptr_t ks_mem_block_end(const KS_MEM_BLOCK *block) {
  return (uintptr_t)block + KS_MEM_H + block->payload;
}

static void ks_mem_data_publish(KS_MEM_BLOCK *block, u8 *data) {
  block->data = data;
  *(KS_MEM_BLOCK **)(data - sizeof(void *)) = block;
}

// Free-list helpers; they keep the fit tree in step.
static void ks_mem_free_list_remove(KS_MEM_BLOCK *block) {
  KS_MEM_BUFFER *buffer = block->buffer;
  ks_mem_fit_erase(block);
  if (block->prev_free) block->prev_free->next_free = block->next_free;
  else buffer->free_head = block->next_free;
  if (block->next_free) block->next_free->prev_free = block->prev_free;
  block->next_free = block->prev_free = nullptr;
  ks_mem_map_mark(block, 0);
}

// Puts the block behind `after` (NULL: at the head).
static void ks_mem_free_list_insert(KS_MEM_BLOCK *block, KS_MEM_BLOCK *after) {
  KS_MEM_BUFFER *buffer = block->buffer;
  block->prev_free = after;
  block->next_free = after ? after->next_free : buffer->free_head;
  if (block->next_free) block->next_free->prev_free = block;
  if (after) after->next_free = block;
  else buffer->free_head = block;
  ks_mem_fit_insert(block);
  ks_mem_map_mark(block, 1);
}

// `fresh` takes the free-list place of `old`, which leaves the list: the
// remainder of a split, or a released block that absorbed the free block
// behind it. The same as removing `old` and inserting `fresh` after its
// predecessor, without walking the links and the free map twice. Here `old`
// has already left the fit index; ks_mem_free_list_replace takes it out too.
static void ks_mem_free_list_hand_over(KS_MEM_BLOCK *old, KS_MEM_BLOCK *fresh) {
  KS_MEM_BUFFER *buffer = old->buffer;
  fresh->prev_free = old->prev_free;
  fresh->next_free = old->next_free;
  if (fresh->prev_free) fresh->prev_free->next_free = fresh;
  else buffer->free_head = fresh;
  if (fresh->next_free) fresh->next_free->prev_free = fresh;
  old->next_free = old->prev_free = nullptr;
  ks_mem_map_mark(old, 0);
  ks_mem_fit_insert(fresh);
  ks_mem_map_mark(fresh, 1);
}

static void ks_mem_free_list_replace(KS_MEM_BLOCK *old, KS_MEM_BLOCK *fresh) {
  ks_mem_fit_erase(old);
  ks_mem_free_list_hand_over(old, fresh);
}

// Block `b` follows `a` in address order; `a` absorbs it. Neither is in the
// free list while this runs.
static void ks_mem_absorb(KS_MEM_BLOCK *a, KS_MEM_BLOCK *b) {
  a->payload += b->payload + KS_MEM_H;
  a->next = b->next;
  if (b->next) b->next->prev = a;
  // The absorbed header is now payload: clear it so that a stale pointer to
  // its data is recognised as no block at all.
  b->marker = 0;
  b->self = nullptr;
  b->data = nullptr;
}

static int ks_mem_heap_buffer_add(KS_MEM_BUFFER **heap, u32 size) {
  u64 r = ks_mem_round(size);
  if (r > 0xFFFFFFFFu || r < KS_MEM_H) return 0;
  u8 *raw = (u8 *)malloc((size_t)r + KS_MEM_BUFFER_HEADER_SIZE);
  if (!raw) return 0;
  KS_MEM_BUFFER *buffer = (KS_MEM_BUFFER *)raw;
  memset(buffer, 0, KS_MEM_BUFFER_HEADER_SIZE);
  KS_MEM_BUFFER *last = *heap;
  while (last && last->next) last = last->next;
  KS_MEM_BLOCK *block = (KS_MEM_BLOCK *)(raw + KS_MEM_BUFFER_HEADER_SIZE);
  buffer->marker = KS_MEM_BUFFER_MARKER;
  buffer->prev = last;
  buffer->first = block;
  buffer->chain_head = block;
  buffer->free_head = nullptr;
  buffer->size = (u32)r;
  memset(block, 0, KS_MEM_H);
  block->marker = KS_MEM_BLOCK_FREE;
  block->payload = (u32)r - KS_MEM_H;
  block->data = (u8 *)block + KS_MEM_H;
  block->self = block;
  block->buffer = buffer;
  if (last) last->next = buffer;
  else *heap = buffer;
  *ks_mem_buffer_seq_word(buffer) = ks_mem_buffer_count;
  if (ks_mem_fit_ok && !ks_mem_bin_buffer_add(buffer)) ks_mem_fit_drop();
  ks_mem_map_add(buffer);
  ks_mem_free_list_insert(block, nullptr);
  ks_mem_heap_free += (u32)r - KS_MEM_H;
  ks_mem_heap_used_add(KS_MEM_H);
  ks_mem_buffer_count++;
  buffer->in_use = 1;
  ks_mem_fit_function = ks_mem_heap_fit;
  return 1;
}

static int ks_mem_heap_grow(KS_MEM_BUFFER **heap, u32 request) {
  // A large request gets a buffer whose single block fits it exactly.
  if (request >= KS_MEM_GROW_MIN) return ks_mem_heap_buffer_add(heap, request + KS_MEM_H);
  return ks_mem_heap_buffer_add(heap, KS_MEM_GROW_MIN + KS_MEM_H);
}

// The fit search as a walk over every free list: the reference the tree must
// agree with, and the search in use whenever the tree is gone.
static KS_MEM_BLOCK *ks_mem_heap_fit_walk(KS_MEM_BUFFER *heap, u32 n) {
  KS_MEM_BLOCK *split = nullptr, *tight = nullptr;
  u32 split_rest = 0, tight_rest = 0;
  for (KS_MEM_BUFFER *b = heap; b; b = b->next)
    for (KS_MEM_BLOCK *f = b->free_head; f; f = f->next_free) {
      if (f->payload < n) continue;
      if (f->payload == n) return f;
      u32 rest = f->payload - n;
      if (rest > KS_MEM_H) {
        if (!split || rest < split_rest) split = f, split_rest = rest;
      } else if (!tight || rest < tight_rest) {
        tight = f, tight_rest = rest;
      }
    }
  return split ? split : tight;
}

static KS_MEM_BLOCK *ks_mem_heap_fit(KS_MEM_BUFFER *heap, u32 n) {
  if (!ks_mem_fit_ok) return ks_mem_heap_fit_walk(heap, n);
  KS_MEM_BLOCK *at_least = ks_mem_fit_first_from(n);
  if (!at_least || at_least->payload == n || at_least->payload > n + KS_MEM_H) return at_least;
  // A tight block: one that can be split beats it wherever it lies.
  KS_MEM_BLOCK *split = ks_mem_fit_first_from((u64)n + KS_MEM_H + 1);
  return split ? split : at_least;
}

// The mask the next tracked block is aligned to (0: none).
static u32 ks_mem_align_mask(void) {
  if (!ks_mem_align_depth || ks_mem_untracked_size) return 0;
  return ks_mem_align_stack[ks_mem_align_depth - 1];
}

// Writes the header of a new block right behind the first n payload bytes of
// `block` and links it after `block` in the block chain. The new block takes
// the rest of the payload; `block` still holds its old payload size, which the
// caller changes once it has no more use for it.
static KS_MEM_BLOCK *ks_mem_block_carve(KS_MEM_BLOCK *block, u32 n, u32 marker) {
  KS_MEM_BLOCK *rest = (KS_MEM_BLOCK *)((u8 *)block + KS_MEM_H + n);
  memset(rest, 0, KS_MEM_H);
  rest->marker = marker;
  rest->payload = block->payload - n - KS_MEM_H;
  rest->data = (u8 *)rest + KS_MEM_H;
  rest->self = rest;
  rest->buffer = block->buffer;
  rest->prev = block;
  rest->next = block->next;
  if (block->next) block->next->prev = rest;
  block->next = rest;
  return rest;
}

static void *ks_mem_heap_block_alloc(KS_MEM_BUFFER **heap, u32 size) {
  u32 mask = ks_mem_align_mask();
  u64 n64 = ks_mem_round((u64)size + mask);
  // A request whose rounding would wrap is refused outright.
  if (n64 > KS_MEM_REQUEST_MAX) return nullptr;
  u32 n = (u32)n64;
  KS_MEM_BLOCK *block = ks_mem_fit_function ? ks_mem_fit_function(*heap, n) : nullptr;
  if (!block) {
    ks_mem_raise(KS_MEM_ERR_GROW);
    ks_mem_heap_grow(heap, n);
    block = ks_mem_heap_fit(*heap, n);
    if (!block) return nullptr;
  }
  if (block->payload > n + KS_MEM_H) {
    KS_MEM_BLOCK *rest = ks_mem_block_carve(block, n, KS_MEM_BLOCK_FREE);
    ks_mem_free_list_replace(block, rest);
    block->payload = n;
    ks_mem_heap_free -= n + KS_MEM_H;
    ks_mem_heap_used_add(n + KS_MEM_H);
  } else {
    ks_mem_free_list_remove(block);
    ks_mem_heap_free -= block->payload;
    ks_mem_heap_used_add(block->payload);
  }
  block->marker = KS_MEM_BLOCK_USED;
  block->next_free = block->prev_free = nullptr;
  u8 *data = ks_mem_block_data_place(block, mask);
  ks_mem_data_publish(block, data);
  return data;
}

// Releases a validated in-use block. `after_known` says that `after` is the
// free block that precedes it in its free list (NULL: none), so the walk back
// along the block chain can be skipped.
static void ks_mem_block_release(KS_MEM_BLOCK *block, int after_known, KS_MEM_BLOCK *after) {
  block->data = (u8 *)block + KS_MEM_H;
  ks_mem_heap_free += block->payload;
  ks_mem_heap_used -= block->payload;
  KS_MEM_BLOCK *prev = block->prev;
  KS_MEM_BLOCK *next = block->next;
  int prev_free = prev && prev->marker == KS_MEM_BLOCK_FREE;
  int next_free = next && next->marker == KS_MEM_BLOCK_FREE;
  if (prev_free) {
    // Merge into the free block before it, then the one after it.
    ks_mem_fit_erase(prev);
    ks_mem_absorb(prev, block);
    ks_mem_heap_free += KS_MEM_H;
    ks_mem_heap_used -= KS_MEM_H;
    block = prev;
    if (next_free) {
      ks_mem_free_list_remove(next);
      ks_mem_absorb(block, next);
      ks_mem_heap_free += KS_MEM_H;
      ks_mem_heap_used -= KS_MEM_H;
    }
    ks_mem_fit_insert(block);
  } else if (next_free) {
    // The merged block takes the list place of the free block after it; the
    // absorbed header keeps its links and payload for the hand-over.
    ks_mem_fit_erase(next);
    ks_mem_absorb(block, next);
    ks_mem_heap_free += KS_MEM_H;
    ks_mem_heap_used -= KS_MEM_H;
    block->marker = KS_MEM_BLOCK_FREE;
    ks_mem_free_list_hand_over(next, block);
  } else {
    if (!after_known) {
      int found = 0;
      after = ks_mem_map_free_before(block, &found);
      if (!found) {
        after = prev;
        while (after && after->marker != KS_MEM_BLOCK_FREE) after = after->prev;
      }
    }
    block->marker = KS_MEM_BLOCK_FREE;
    ks_mem_free_list_insert(block, after);
  }
  block->marker = KS_MEM_BLOCK_FREE;
}

static void ks_mem_heap_block_free(KS_MEM_BUFFER **heap, void *data) {
  (void)heap;
  if (!data) return;
  KS_MEM_BLOCK *block = ks_mem_in_use_header(data);
  if (!block) {
    ks_mem_raise(KS_MEM_ERR_BLOCK);
    return;
  }
  ks_mem_block_release(block, 0, nullptr);
}

// Cuts the part of the payload behind the first n bytes into a block of its
// own and releases it, when it is large enough to hold a header and payload.
static void ks_mem_block_tail_cut(KS_MEM_BLOCK *block, u32 n, int after_known, KS_MEM_BLOCK *after) {
  if (block->payload <= n + KS_MEM_H) return;
  KS_MEM_BLOCK *tail = ks_mem_block_carve(block, n, KS_MEM_BLOCK_USED);
  block->payload = n;
  ks_mem_block_release(tail, after_known, after);
}

// Puts the data where the current alignment wants it inside its block and
// moves the bytes along, so that the whole request always fits behind it.
static u8 *ks_mem_block_realign(KS_MEM_BLOCK *block, u32 mask, u32 keep) {
  u8 *old = block->data;
  u8 *data = ks_mem_block_data_place(block, mask);
  if (data != old && keep) memmove(data, old, keep);
  ks_mem_data_publish(block, data);
  return data;
}

static void *ks_mem_heap_block_realloc(KS_MEM_BUFFER **heap, void *data, u32 size) {
  if (!data) return nullptr;
  KS_MEM_BLOCK *block = ks_mem_in_use_header(data);
  if (!block) {
    ks_mem_raise(KS_MEM_ERR_BLOCK);
    return nullptr;
  }
  u32 mask = ks_mem_align_mask();
  u64 n64 = ks_mem_round((u64)size + mask);
  if (n64 > KS_MEM_REQUEST_MAX) return nullptr;
  u32 n = (u32)n64;
  u32 usable = (u32)(ks_mem_block_end(block) - (uintptr_t)block->data);
  u32 keep = usable < size ? usable : size;
  if (block->payload >= n) {
    // Same size or shrinking: move the data first, it may reach into the tail.
    u8 *moved = ks_mem_block_realign(block, mask, keep);
    ks_mem_block_tail_cut(block, n, 0, nullptr);
    return moved;
  }
  KS_MEM_BLOCK *next = block->next;
  if (next && next->marker == KS_MEM_BLOCK_FREE && (u64)n <= (u64)block->payload + next->payload + KS_MEM_H) {
    KS_MEM_BLOCK *list_prev = next->prev_free;
    ks_mem_free_list_remove(next);
    ks_mem_heap_free -= next->payload;
    ks_mem_heap_used_add(next->payload);
    ks_mem_absorb(block, next);
    u8 *moved = ks_mem_block_realign(block, mask, keep);
    // A tail cut here lands where the absorbed block stood in the free list.
    ks_mem_block_tail_cut(block, n, 1, list_prev);
    return moved;
  }
  void *fresh = ks_mem_heap_block_alloc(heap, size);
  if (!fresh) return nullptr;
  memcpy(fresh, block->data, keep);
  ks_mem_block_release(block, 0, nullptr);
  return fresh;
}

static int ks_mem_heap_walk(KS_MEM_BUFFER *heap) {
  if (!heap) return 1;
  for (KS_MEM_BUFFER *b = heap; b; b = b->next) {
    if (b->marker != KS_MEM_BUFFER_MARKER) return 0;
    for (KS_MEM_BLOCK *k = b->chain_head; k; k = k->next)
      if (k->marker != KS_MEM_BLOCK_USED && k->marker != KS_MEM_BLOCK_FREE) {
        ks_dsp_message_box("", "ks_mem_heap_check error", 0);
        return 0;
      }
  }
  for (KS_MEM_BUFFER *b = heap; b; b = b->next) {
    if (b->marker != KS_MEM_BUFFER_MARKER) return 0;
    for (KS_MEM_BLOCK *k = b->free_head; k; k = k->next_free)
      if (k->marker != KS_MEM_BLOCK_USED && k->marker != KS_MEM_BLOCK_FREE) {
        ks_dsp_message_box("", "ks_mem_heap_check free error", 0);
        return 0;
      }
  }
  return 2;
}

static void ks_mem_heap_destroy(KS_MEM_BUFFER **heap) {
  KS_MEM_BUFFER *b = *heap;
  while (b) {
    KS_MEM_BUFFER *next = b->next;
    memset(b, 0, KS_MEM_BUFFER_HEADER_SIZE);
    free(b);
    b = next;
  }
  *heap = nullptr;
}

// ---- Untracked blocks of this module (names) -------------------------------------------------
static void *ks_mem_untracked_alloc(u32 size) {
  u32 saved = ks_mem_untracked_size;
  ks_mem_untracked_size = size;
  void *p = ks_mem_malloc(size);
  ks_mem_untracked_size = saved;
  return p;
}

static void ks_mem_untracked_free(void *p, u32 size) {
  u32 saved = ks_mem_untracked_size;
  ks_mem_untracked_size = size;
  ks_mem_free(p);
  ks_mem_untracked_size = saved;
}

static char *ks_mem_text_copy(const char *text) {
  u32 length = (u32)strlen(text);
  char *copy = (char *)ks_mem_untracked_alloc(length + 1);
  if (copy) memcpy(copy, text, length + 1);
  return copy;
}

static void ks_mem_prefetch_header(const void *data) {
  uintptr_t p = (uintptr_t)data;
  const KS_MEM_BUFFER *b = ks_mem_heap;
  if (!b || p < ks_mem_area_start(b) + KS_MEM_H || p > ks_mem_area_end(b)) return;
  __builtin_prefetch((const void *)(p - sizeof(void *)));
  __builtin_prefetch((const void *)(p - KS_MEM_H));
}

// ---- Public operations -------------------------------------------------------------------------
void ks_mem_lock(void) { ks_mem_enter(); }
void ks_mem_unlock(void) { ks_mem_leave(&ks_mem_scope_token); }

int ks_mem_init(KS_MEM_CONFIG *config) {
  KS_MEM_GUARD();
  MEMORYSTATUS status;
  memset(&status, 0, sizeof(status));
  status.dwLength = sizeof(status);
  GlobalMemoryStatus(&status);
  ks_mem_total_ram = (u32)status.dwTotalPhys;
  ks_mem_free_ram = (u32)status.dwAvailPhys;
  ks_mem_config = config;
  ks_mem_error_index = ks_error_register("Memory", ks_mem_messages);
  ks_mem_used = 0;
  ks_mem_used_peak = 0;
  ks_mem_alloc_count = 0;
  ks_mem_alloc_peak = 0;
  ks_mem_heap_used = 0;
  ks_mem_heap_used_peak = 0;
  ks_mem_heap_free = 0;
  ks_mem_buffer_count = 0;
  ks_mem_name_buffer = nullptr;
  ks_mem_name_buffer_size = 0;
  ks_mem_align_stack = nullptr;
  ks_mem_align_capacity = 0;
  ks_mem_align_depth = 0;
  ks_mem_fit_drop();
  ks_mem_fit_ok = 1;
  ks_mem_index_drop();
  ks_mem_index_ok = 1;
  ks_mem_index_order = 0;
  ks_mem_maps_drop();
  ks_mem_maps_ok = 1;
  u32 first = (config && config->first_buffer_size) ? config->first_buffer_size : KS_MEM_FIRST_BUFFER_DEFAULT;
  if (!ks_mem_heap_buffer_add(&ks_mem_heap, first)) {
    ks_dsp_message_box("HEAP INIT FAILED", nullptr, 0);
    ks_mem_fit_drop();
    ks_mem_index_drop();
    ks_mem_maps_drop();
    return 0;
  }
  // No tracking list exists yet, so its header comes from the run-time heap.
  KS_LIST *list = nullptr;
  ks_list_create(&list);
  ks_mem_list = list;
  ks_mem_name_buffer = (char *)ks_mem_malloc(KS_MEM_NAME_BUFFER_SIZE);
  if (!ks_mem_name_buffer) return 1;
  if (ks_mem_report_on()) ks_mem_name(ks_mem_name_buffer, "ks_mem_name_buffer");
  ks_mem_name_buffer_size = KS_MEM_NAME_BUFFER_SIZE;
  return 1;
}

static void ks_mem_leak_box(const KS_MEM_ELE *ele) {
  const char *format = "Pointer not freed before exit! Name: '%s' Size: '%d'";
  const char *name = ele->name ? ele->name : "";
  int length = snprintf(nullptr, 0, format, name, (int)ele->size);
  char *text = (char *)malloc((size_t)length + 1);
  if (!text) return;
  snprintf(text, (size_t)length + 1, format, name, (int)ele->size);
  ks_dsp_message_box(text, "Memory Info", 0);
  free(text);
}

int ks_mem_deinit(void) {
  KS_MEM_GUARD();
  if (ks_mem_name_buffer) ks_mem_free(ks_mem_name_buffer);
  ks_mem_name_buffer = nullptr;
  ks_mem_name_buffer_size = 0;
  if (ks_mem_align_stack) ks_mem_free(ks_mem_align_stack);
  ks_mem_align_stack = nullptr;
  ks_mem_align_capacity = 0;
  ks_mem_align_depth = 0;
  if (ks_mem_list) {
    if (ks_mem_report_on())
      for (KS_LIST_NODE *n = ks_mem_list->head; n; n = n->next)
        if (n->data) ks_mem_leak_box((const KS_MEM_ELE *)n->data);
    // The nodes go back to the heap; the elements stay in it until it goes.
    ks_mem_index_drop();
    ks_list_clear(ks_mem_list);
    ks_list_destroy(ks_mem_list);
    ks_mem_list = nullptr;
  }
  const char *ini = ks_io_ini_path_get();
  if (ini) {
    ks_io_ini_set_int("System", "TotalRAM", (i32)ks_mem_total_ram, ini);
    ks_io_ini_set_int("System", "FreeRAM", (i32)ks_mem_free_ram, ini);
    ks_io_ini_set_int("System", "UsedRAM", ks_mem_used_peak, ini);
    ks_io_ini_set_int("System", "MaxNumberAlloc", ks_mem_alloc_peak, ini);
    ks_io_ini_set_int("System", "NumberAlloc", ks_mem_alloc_count, ini);
    ks_io_ini_set_int("System", "TotalSizeHeap", (i32)ks_mem_heap_free, ini);
    ks_io_ini_set_int("System", "MaxUsedHeap", (i32)ks_mem_heap_used_peak, ini);
    ks_io_ini_set_int("System", "UsedHeap", (i32)(ks_mem_heap_used - KS_MEM_H * ks_mem_buffer_count), ini);
  }
  ks_mem_heap_destroy(&ks_mem_heap);
  ks_mem_fit_drop();
  ks_mem_maps_drop();
  ks_mem_fit_function = nullptr;
  char text[128];
  if (ks_mem_used > 0) {
    if (ks_mem_report_on()) {
      snprintf(text, sizeof(text), "Memory not all freed: %ld bytes left", (long)ks_mem_used);
      ks_error(text, 0);
    }
    return 0;
  }
  if (ks_mem_used < 0) {
    if (ks_mem_report_on()) {
      snprintf(text, sizeof(text), "More memory freed with ks_mem than allocated: %ld bytes", (long)ks_mem_used);
      ks_error(text, 0);
    }
    return 0;
  }
  return 1;
}

static void ks_mem_alloc_peak_update(void) {
  if (ks_mem_alloc_count > ks_mem_alloc_peak) ks_mem_alloc_peak = ks_mem_alloc_count;
}

// Appends a fresh element to the tracking list and the index; 0 when the
// list could not take it.
static int ks_mem_track(KS_MEM_ELE *ele) {
  if (!ks_list_append(ks_mem_list, ele)) return 0;
  KS_LIST_NODE *node = ks_list_tail_node(ks_mem_list);
  ks_mem_index_insert(ele->data, node, ++ks_mem_index_order);
  return 1;
}

void *ks_mem_malloc(u32 size) {
  KS_MEM_GUARD();
  if (!ks_mem_list) return malloc(size);
  int untracked = ks_mem_untracked_size != 0;
  KS_MEM_ELE *ele = nullptr;
  if (!untracked) {
    // The element itself is never aligned.
    u32 depth = ks_mem_align_depth;
    ks_mem_align_depth = 0;
    ele = (KS_MEM_ELE *)ks_mem_heap_block_alloc(&ks_mem_heap, KS_MEM_ELE_SIZE);
    ks_mem_align_depth = depth;
    if (!ele) {
      ks_mem_raise(KS_MEM_ERR_ELE);
      return nullptr;
    }
  }
  void *data = ks_mem_heap_block_alloc(&ks_mem_heap, size);
  if (!data) {
    if (ele) ks_mem_heap_block_free(&ks_mem_heap, ele);
    ks_error_detail_set("Heap Size = %d, Buffer Size = %d", ks_mem_used, (int)size);
    ks_mem_raise(KS_MEM_ERR_MALLOC);
    return nullptr;
  }
  if (ele) {
    ele->data = data;
    ele->size = size;
    ele->name = nullptr;
    if (!ks_mem_track(ele)) {
      // A block the list cannot hold would go untracked: refuse it.
      ks_mem_heap_block_free(&ks_mem_heap, data);
      ks_mem_heap_block_free(&ks_mem_heap, ele);
      ks_mem_raise(KS_MEM_ERR_ELE);
      return nullptr;
    }
    ks_mem_used += (i32)(size + KS_MEM_ELE_SIZE);
    ks_mem_alloc_count++;
  } else {
    ks_mem_used += (i32)size;
  }
  ks_mem_used_peak_update();
  ks_mem_alloc_peak_update();
  return data;
}

void *ks_mem_calloc(u32 count, u32 size) {
  KS_MEM_GUARD();
  if (!ks_mem_list) return calloc(count, size);
  u64 total = (u64)count * size;
  if (total > 0xFFFFFFFFu) {
    // The product does not fit the block size: a small block would be wrong.
    ks_mem_raise(KS_MEM_ERR_CALLOC);
    return nullptr;
  }
  KS_MEM_ELE *ele = (KS_MEM_ELE *)ks_mem_heap_block_alloc(&ks_mem_heap, KS_MEM_ELE_SIZE);
  if (!ele) {
    ks_mem_raise(KS_MEM_ERR_ELE);
    return nullptr;
  }
  void *data = ks_mem_heap_block_alloc(&ks_mem_heap, (u32)total);
  if (!data) {
    ks_mem_heap_block_free(&ks_mem_heap, ele);
    ks_mem_raise(KS_MEM_ERR_CALLOC);
    return nullptr;
  }
  memset(data, 0, (size_t)total);
  ele->data = data;
  ele->size = (u32)total;
  ele->name = nullptr;
  if (!ks_mem_track(ele)) {
    ks_mem_heap_block_free(&ks_mem_heap, data);
    ks_mem_heap_block_free(&ks_mem_heap, ele);
    ks_mem_raise(KS_MEM_ERR_CALLOC);
    return nullptr;
  }
  ks_mem_used += (i32)((u32)total + KS_MEM_ELE_SIZE);
  ks_mem_alloc_count++;
  ks_mem_used_peak_update();
  ks_mem_alloc_peak_update();
  return data;
}

// Drops a tracking node: its name, the index entry, the node and the element.
// `slot` is the node's index entry when the caller has just found it (-1: not known).
static void ks_mem_untrack(KS_LIST_NODE *node, i64 slot) {
  KS_MEM_ELE *ele = (KS_MEM_ELE *)node->data;
  // The entry goes first, while the slot found for it is still where it was.
  if (slot >= 0) ks_mem_index_remove_slot((u32)slot);
  else ks_mem_index_forget(ele->data, node);
  if (ele->name) ks_mem_untracked_free(ele->name, (u32)strlen(ele->name) + 1);
  ele->name = nullptr;
  ks_mem_used -= (i32)(KS_MEM_ELE_SIZE + ele->size);
  ks_list_node_remove(ks_mem_list, node);
  ks_mem_heap_block_free(&ks_mem_heap, ele);
  ks_mem_alloc_count--;
}

int ks_mem_free(void *pointer) {
  KS_MEM_GUARD();
  if (!ks_mem_list || pointer == ks_mem_list) {
    free(pointer);
    return 0;
  }
  if (!pointer) {
    ks_mem_raise(KS_MEM_ERR_FREE_NULL);
    return 1;
  }
  u32 untracked = ks_mem_untracked_size;
  int found = 0;
  if (!untracked) {
    // With many blocks alive the headers are rarely in the cache: ask for the
    // block's header while the index is searched, and for the tracking
    // element's while its node is unlinked. Only places inside the first
    // buffer are hinted at; a hint reads nothing.
    ks_mem_prefetch_header(pointer);
    i64 slot = -1;
    KS_LIST_NODE *node = ks_mem_node_find_slot(pointer, &slot);
    if (node) {
      ks_mem_prefetch_header(node->data);
      ks_mem_untrack(node, slot);
      found = 1;
    }
  }
  ks_mem_heap_block_free(&ks_mem_heap, pointer);
  if (untracked) {
    ks_mem_used -= (i32)untracked;
    return 0;
  }
  if (!found) ks_error("Warning, did not add with ks_malloc()", 0);
  return 0;
}

void *ks_mem_realloc(void *pointer, u32 size) {
  KS_MEM_GUARD();
  ks_mem_realloc_had_name = 0;
  if (!ks_mem_list) return realloc(pointer, size);
  if (!pointer) return ks_mem_malloc(size);
  ks_mem_prefetch_header(pointer);  // as in ks_mem_free
  KS_LIST_NODE *node = ks_mem_node_find(pointer);
  if (!node) {
    // Not ours: handing out a fresh block without the data would look like success.
    ks_mem_raise(KS_MEM_ERR_REALLOC_UNKNOWN);
    return nullptr;
  }
  KS_MEM_ELE *ele = (KS_MEM_ELE *)node->data;
  ks_mem_used -= (i32)(KS_MEM_ELE_SIZE + ele->size);
  void *fresh = ks_mem_heap_block_realloc(&ks_mem_heap, pointer, size);
  if (!fresh) {
    // The old block is still valid and stays tracked.
    ks_mem_used += (i32)(KS_MEM_ELE_SIZE + ele->size);
    if (size) ks_mem_raise(KS_MEM_ERR_REALLOC);
    return nullptr;
  }
  ks_mem_used += (i32)(size + KS_MEM_ELE_SIZE);
  if (fresh != pointer) {
    u64 order = ks_mem_index_forget(pointer, node);
    ks_mem_index_insert(fresh, node, order);
  }
  ele->data = fresh;
  ele->size = size;
  ks_mem_realloc_had_name = ele->name != nullptr;
  ks_mem_used_peak_update();
  return fresh;
}

int ks_mem_name(void *pointer, const char *text) {
  KS_MEM_GUARD();
  if (!text || !ks_mem_list) return 0;
  if (!pointer) {
    ks_mem_raise(KS_MEM_ERR_NAME_NULL);
    return 0;
  }
  KS_LIST_NODE *node = ks_mem_node_find(pointer);
  if (!node) {
    ks_error_detail_set("Name: %s", text);
    ks_mem_raise(KS_MEM_ERR_NAME_UNKNOWN);
    return 0;
  }
  KS_MEM_ELE *ele = (KS_MEM_ELE *)node->data;
  if (ele->name) {
    u32 size = (u32)(strlen(text) + strlen(ele->name) + 27);
    char *composed = (char *)ks_mem_untracked_alloc(size);
    if (!composed) return 1;
    snprintf(composed, size, "%s (Previously known as %s)", text, ele->name);
    ks_mem_untracked_free(ele->name, (u32)strlen(ele->name) + 1);
    ele->name = ks_mem_text_copy(composed);
    ks_mem_untracked_free(composed, size);
    return 1;
  }
  ele->name = ks_mem_text_copy(text);
  return 1;
}

void ks_mem_name_dbg(void *pointer, const char *name, const char *file, i32 line) {
  KS_MEM_GUARD();
  if (!ks_mem_list || !ks_mem_name_buffer) return;
  if (!name) name = "";
  if (!file) file = "";
  u32 need = (u32)(strlen(name) + strlen(file) + 58);
  if (ks_mem_name_buffer_size < need) {
    char *grown = (char *)ks_mem_realloc(ks_mem_name_buffer, need);
    if (!grown) {
      // The old buffer is still ours; let it go with the naming.
      ks_mem_free(ks_mem_name_buffer);
      ks_mem_name_buffer = nullptr;
      ks_mem_name_buffer_size = 0;
      return;
    }
    ks_mem_name_buffer = grown;
    if (ks_mem_report_on()) ks_mem_name(grown, "ks_mem_name_buffer");
    ks_mem_name_buffer_size = need;
  }
  snprintf(ks_mem_name_buffer, ks_mem_name_buffer_size, "%s (Allocated or Named in file: %s, on line: %d)", name,
           file, (int)line);
  ks_mem_name(pointer, ks_mem_name_buffer);
}

const char *ks_mem_name_get(void *pointer) {
  KS_MEM_GUARD();
  if (!pointer || !ks_mem_list) {
    ks_mem_raise(KS_MEM_ERR_NAME_NULL);
    return nullptr;
  }
  KS_LIST_NODE *node = ks_mem_node_find(pointer);
  return node ? ((KS_MEM_ELE *)node->data)->name : nullptr;
}

i32 ks_mem_used_get(void) {
  KS_MEM_GUARD();
  return ks_mem_used;
}

i32 ks_mem_peak_get(void) {
  KS_MEM_GUARD();
  return ks_mem_used_peak;
}

void *ks_mem_set(void *destination, int value, size_t n) { return memset(destination, value, n); }
void *ks_mem_copy(void *destination, const void *source, size_t n) { return memcpy(destination, source, n); }

int ks_mem_compare(const void *a, const void *b, u32 n) {
  const u8 *x = (const u8 *)a, *y = (const u8 *)b;
  for (u32 i = 0; i < n; i++)
    if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;
  return 0;
}

int ks_mem_heap_check(void) {
  KS_MEM_GUARD();
  return ks_mem_heap_walk(ks_mem_heap);
}

int ks_mem_runtime_heap_check(void) {
  // The C library stops the process itself when it finds its heap damaged, so
  // what is left to tell apart is an empty heap from one in use.
  struct mallinfo2 info = mallinfo2();
  return info.uordblks == 0 ? 1 : 2;
}

int ks_mem_align_push(u32 alignment) {
  KS_MEM_GUARD();
  if (ks_mem_align_depth == ks_mem_align_capacity) {
    u32 depth = ks_mem_align_depth;
    ks_mem_align_depth = 0;
    u32 *grown = (u32 *)ks_mem_realloc(ks_mem_align_stack, (u32)sizeof(u32) * (ks_mem_align_capacity + 10));
    ks_mem_align_depth = depth;
    if (!grown) return 0;
    memset(grown + ks_mem_align_capacity, 0, sizeof(u32) * 10);
    ks_mem_align_stack = grown;
    ks_mem_align_capacity += 10;
  }
  ks_mem_align_stack[ks_mem_align_depth++] = alignment - 1;
  return 1;
}

int ks_mem_align_pop(void) {
  KS_MEM_GUARD();
  if (!ks_mem_align_depth) {
    ks_mem_raise(KS_MEM_ERR_ALIGN_POP);
    return 0;
  }
  ks_mem_align_depth--;
  return 1;
}

int ks_mem_name_dump(const char *file_name) {
  KS_MEM_GUARD();
  KS_FILE *file = ks_io_fopen(file_name, "w");
  if (!file) {
    const char *format = "Error opening %s in ks_mem_name_dump";
    const char *name = file_name ? file_name : "(null)";
    int length = snprintf(nullptr, 0, format, name);
    char *text = (char *)malloc((size_t)length + 1);
    if (text) {
      snprintf(text, (size_t)length + 1, format, name);
      ks_dsp_message_box(text, nullptr, 0);
      free(text);
    }
    return 0;
  }
  char line[128];
  ks_io_fputs("\n\n*** ks_mem_name_dump() begin ***\n\n", file);
  i32 total = 0;
  for (KS_LIST_NODE *n = ks_mem_list ? ks_mem_list->head : nullptr; n; n = n->next) {
    const KS_MEM_ELE *ele = (const KS_MEM_ELE *)n->data;
    if (!ele) continue;
    snprintf(line, sizeof(line), "PTR = %16llx, Size = %10d, Name = ", (unsigned long long)(uintptr_t)ele->data,
             (int)ele->size);
    ks_io_fputs(line, file);
    ks_io_fputs(ele->name ? ele->name : "(null)", file);
    ks_io_fputs("\n", file);
    total += (i32)ele->size;
  }
  snprintf(line, sizeof(line), "\nTotal RAM allocated: %d\n", (int)total);
  ks_io_fputs(line, file);
  ks_io_fputs("\n\n*** ks_mem_name_dump() end ***\n\n", file);
  ks_io_fclose(file);
  return 1;
}

int ks_mem_nothing(void) { return 0; }

void *ks_mem_malloc_dbg(const char *file, i32 line, u32 size) {
  KS_MEM_GUARD();
  ks_error_file_line_set(file, line);
  void *p = ks_mem_malloc(size);
  if (p) ks_mem_name_dbg(p, nullptr, file, line);
  return p;
}

void *ks_mem_calloc_dbg(const char *file, i32 line, u32 count, u32 size) {
  KS_MEM_GUARD();
  ks_error_file_line_set(file, line);
  void *p = ks_mem_calloc(count, size);
  if (p) ks_mem_name_dbg(p, nullptr, file, line);
  return p;
}

void *ks_mem_realloc_dbg(const char *file, i32 line, void *pointer, u32 size) {
  KS_MEM_GUARD();
  ks_error_file_line_set(file, line);
  void *p = ks_mem_realloc(pointer, size);
  if (p && !ks_mem_realloc_had_name) ks_mem_name_dbg(p, nullptr, file, line);
  return p;
}

int ks_mem_free_dbg(const char *file, i32 line, void *pointer) {
  KS_MEM_GUARD();
  ks_error_file_line_set(file, line);
  return ks_mem_free(pointer);
}

int ks_mem_set_name_dbg(const char *file, i32 line, void *pointer, const char *name) {
  KS_MEM_GUARD();
  ks_error_file_line_set(file, line);
  ks_mem_name_dbg(pointer, name, file, line);
  return 1;
}

u32 ks_mem_total_ram_get(void) {
  KS_MEM_GUARD();
  return ks_mem_total_ram;
}

u32 ks_mem_free_ram_get(void) {
  KS_MEM_GUARD();
  return ks_mem_free_ram;
}

// ---- Read-only statistics ---------------------------------------------------------------------
// Every position of a class must be a free block of exactly that class.
static u32 ks_mem_bin_seen;
static int ks_mem_bin_visit(u32 c, u64 position) {
  if (position >= ks_mem_bin_positions) return 0;
  const KS_MEM_BLOCK *b = ks_mem_bin_block(position);
  if (b->marker != KS_MEM_BLOCK_FREE || b->self != b || b->payload / KS_MEM_ALIGNMENT != c) return 0;
  if (ks_mem_bin_position(b) != position) return 0;
  ks_mem_bin_seen++;
  return 1;
}

static int ks_mem_bins_sound(void) {
  ks_mem_bin_seen = 0;
  for (u32 c = 0; c < KS_MEM_BIN_COUNT; c++) {
    int filled = (int)(ks_mem_bin_filled[c >> 6] >> (c & 63) & 1);
    const KS_MEM_BIN_LIST *list = &ks_mem_bin_lists[c];
    if (!ks_mem_bin_root[c]) {
      if (filled != (list->count != 0) || list->count > KS_MEM_BIN_LIST_MAX) return 0;
      if (!list->count) continue;
      if (ks_mem_bin_head_position[c] != list->positions[0] || ks_mem_bin_head[c] != ks_mem_bin_block(list->positions[0]))
        return 0;
      if (!(ks_mem_bin_summary[c >> 12] >> ((c >> 6) & 63) & 1)) return 0;
      for (u32 i = 0; i < list->count; i++) {
        if (i && list->positions[i] <= list->positions[i - 1]) return 0;
        if (!ks_mem_bin_visit(c, list->positions[i])) return 0;
      }
      continue;
    }
    if (!filled || list->count) return 0;
    u64 first = ks_mem_bin_first(c);
    if (ks_mem_bin_head_position[c] != first || ks_mem_bin_head[c] != ks_mem_bin_block(first)) return 0;
    if (!(ks_mem_bin_summary[c >> 12] >> ((c >> 6) & 63) & 1)) return 0;
    if (!ks_mem_bin_each(ks_mem_bin_root[c], ks_mem_bin_depth, 0, ks_mem_bin_visit, c)) return 0;
  }
  return ks_mem_bin_seen == ks_mem_bin_count;
}

static int ks_mem_fit_tree_count(u32 t, u32 depth, u32 *count) {
  if (!t) return 1;
  if (depth > 200) return 0;
  (*count)++;
  const KS_MEM_FIT_NODE *n = &ks_mem_fit_nodes[t];
  const KS_MEM_BLOCK *b = (const KS_MEM_BLOCK *)n->address;
  if (b->marker != KS_MEM_BLOCK_FREE || b->payload != n->payload || b->payload < KS_MEM_BIN_LIMIT) return 0;
  return ks_mem_fit_tree_count(n->left, depth + 1, count) && ks_mem_fit_tree_count(n->right, depth + 1, count);
}

int ks_mem_heap_stats_get(KS_MEM_HEAP_STATS *stats) {
  KS_MEM_GUARD();
  memset(stats, 0, sizeof(*stats));
  stats->heap_used = ks_mem_heap_used;
  stats->heap_free = ks_mem_heap_free;
  stats->heap_used_peak = ks_mem_heap_used_peak;
  stats->allocation_count = ks_mem_alloc_count;
  stats->allocation_peak = ks_mem_alloc_peak;
  if (!ks_mem_heap) return 0;
  int ok = 1;
  for (KS_MEM_BUFFER *b = ks_mem_heap; b; b = b->next) {
    stats->buffer_count++;
    stats->buffer_bytes += b->size;
    if (b->marker != KS_MEM_BUFFER_MARKER || b->in_use != 1) ok = 0;
    if (b->chain_head != b->first || (uintptr_t)b->first != ks_mem_area_start(b)) ok = 0;
    uintptr_t expect = ks_mem_area_start(b);
    u32 map_free = 0;
    const KS_MEM_BLOCK *prev = nullptr;
    const KS_MEM_BLOCK *free_cursor = b->free_head;
    const KS_MEM_BLOCK *free_prev = nullptr;
    for (const KS_MEM_BLOCK *k = b->chain_head; k && ok; k = k->next) {
      stats->block_count++;
      if ((uintptr_t)k != expect || k->self != k || k->buffer != b || k->prev != prev) ok = 0;
      if (k->payload % KS_MEM_ALIGNMENT) ok = 0;
      if (k->marker == KS_MEM_BLOCK_FREE) {
        stats->free_block_count++;
        stats->free_payload += k->payload;
        if (k->payload > stats->largest_free) stats->largest_free = k->payload;
        if (prev && prev->marker == KS_MEM_BLOCK_FREE) ok = 0;  // neighbours left unmerged
        // The free list must visit exactly the free blocks, in address order.
        if (k != free_cursor || k->prev_free != free_prev) ok = 0;
        free_prev = k;
        free_cursor = free_cursor ? free_cursor->next_free : nullptr;
        if (k->data != (const u8 *)k + KS_MEM_H) ok = 0;
        map_free++;
        const KS_MEM_FREE_MAP *m = ks_mem_map_get(b);
        if (m) {
          u32 g = ks_mem_map_granule(k);
          if (!(m->bits[g >> 6] >> (g & 63) & 1) || !(m->summary[g >> 12] >> ((g >> 6) & 63) & 1)) ok = 0;
        }
      } else if (k->marker == KS_MEM_BLOCK_USED) {
        if (k->next_free || k->prev_free) ok = 0;
        uintptr_t d = (uintptr_t)k->data;
        if (d < (uintptr_t)k + KS_MEM_H || d > ks_mem_block_end(k) || (d & (KS_MEM_ALIGNMENT - 1))) ok = 0;
        else if (*(KS_MEM_BLOCK *const *)(d - sizeof(void *)) != k) ok = 0;
      } else {
        ok = 0;
      }
      expect = (uintptr_t)k + KS_MEM_H + k->payload;
      prev = k;
    }
    if (ok && (expect != ks_mem_area_end(b) || free_cursor)) ok = 0;
    if (const KS_MEM_FREE_MAP *m = ks_mem_map_get(b)) {
      u32 set = 0;
      for (u32 w = 0; w < m->words; w++) set += (u32)__builtin_popcountll(m->bits[w]);
      if (set != map_free) ok = 0;
    }
  }
  if (stats->free_payload != ks_mem_heap_free) ok = 0;
  if ((u64)ks_mem_heap_used + ks_mem_heap_free != stats->buffer_bytes) ok = 0;
  if ((u64)ks_mem_heap_used != stats->buffer_bytes - stats->free_payload) ok = 0;
  if (ks_mem_fit_ok) {
    u32 count = 0;
    if (!ks_mem_fit_tree_count(ks_mem_fit_root, 0, &count) || count != ks_mem_fit_count || !ks_mem_bins_sound() ||
        count + ks_mem_bin_count != stats->free_block_count)
      ok = 0;
  }
  if (ks_mem_index_ok && ks_mem_list) {
    u32 tracked = 0;
    for (KS_LIST_NODE *n = ks_mem_list->head; n; n = n->next) {
      tracked++;
      if (ks_mem_node_find(((KS_MEM_ELE *)n->data)->data) == nullptr) ok = 0;
    }
    if (tracked != ks_mem_index_count) ok = 0;
  }
  stats->consistent = (u32)ok;
  return 1;
}

u32 ks_mem_buffer_size_get(u32 index) {
  KS_MEM_GUARD();
  KS_MEM_BUFFER *b = ks_mem_heap;
  while (b && index--) b = b->next;
  return b ? b->size : 0;
}

u32 ks_mem_block_payload_get(const void *data) {
  KS_MEM_GUARD();
  KS_MEM_BLOCK *block = ks_mem_in_use_header(data);
  return block ? block->payload : 0;
}

int ks_mem_heap_fit_agrees(u32 n) {
  KS_MEM_GUARD();
  if (!ks_mem_heap) return 1;
  return ks_mem_heap_fit(ks_mem_heap, n) == ks_mem_heap_fit_walk(ks_mem_heap, n);
}
