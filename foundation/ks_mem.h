// The memory manager: a heap of its own, made of large buffers cut into blocks,
// with every allocation tracked by size and an optional name, so that unfreed
// blocks are reported by name at exit and usage statistics land in [System].
//
// The manager is entered from the window thread and from the timer thread
// (music rendering), so every public entry point takes one recursive lock.
#pragma once

#include "ks_types.h"

typedef struct KS_MEM_CONFIG {
  u32 report;             // report switch
  u32 first_buffer_size;  // bytes of the first heap buffer; 0 means 5 MB
} KS_MEM_CONFIG;

// While non-zero, the next ks_mem_malloc or ks_mem_free is an untracked
// operation of that many bytes. Set and reset only with ks_mem_lock held.
extern u32 ks_mem_untracked_size;

int ks_mem_init(KS_MEM_CONFIG *config);
int ks_mem_deinit(void);
void *ks_mem_malloc(u32 size);
void *ks_mem_calloc(u32 count, u32 size);
void *ks_mem_realloc(void *pointer, u32 size);
int ks_mem_free(void *pointer);
int ks_mem_name(void *pointer, const char *text);
void ks_mem_name_dbg(void *pointer, const char *name, const char *file, i32 line);
const char *ks_mem_name_get(void *pointer);
i32 ks_mem_used_get(void);
i32 ks_mem_peak_get(void);
void *ks_mem_set(void *destination, int value, size_t n);
void *ks_mem_copy(void *destination, const void *source, size_t n);
int ks_mem_compare(const void *a, const void *b, u32 n);
int ks_mem_heap_check(void);
int ks_mem_runtime_heap_check(void);
int ks_mem_align_push(u32 alignment);
int ks_mem_align_pop(void);
int ks_mem_name_dump(const char *file_name);
int ks_mem_nothing(void);

void *ks_mem_malloc_dbg(const char *file, i32 line, u32 size);
void *ks_mem_calloc_dbg(const char *file, i32 line, u32 count, u32 size);
void *ks_mem_realloc_dbg(const char *file, i32 line, void *pointer, u32 size);
int ks_mem_free_dbg(const char *file, i32 line, void *pointer);
int ks_mem_set_name_dbg(const char *file, i32 line, void *pointer, const char *name);

u32 ks_mem_total_ram_get(void);
u32 ks_mem_free_ram_get(void);

// The module's lock (recursive). The list module holds it around each
// untracked sequence: set ks_mem_untracked_size, allocate or free, reset.
void ks_mem_lock(void);
void ks_mem_unlock(void);

// ---- Heap records ----------------------------------------------------------------
// One heap buffer: this header, then the block area of `size` bytes. Blocks
// tile the area: each block header is followed by its payload and the next
// header. Every header and every payload starts on KS_MEM_ALIGNMENT.
#define KS_MEM_ALIGNMENT ((u32)alignof(max_align_t))
#define KS_MEM_BUFFER_MARKER 0x27EFCDABu
#define KS_MEM_BLOCK_USED 0x12EFCDABu
#define KS_MEM_BLOCK_FREE 0xFFEFCDABu

typedef struct KS_MEM_BLOCK KS_MEM_BLOCK;

typedef struct KS_MEM_BUFFER {
  u32 marker;                  // KS_MEM_BUFFER_MARKER
  KS_MEM_BLOCK *first;         // first block, right behind this header
  u32 in_use;                  // 1
  u32 size;                    // bytes of the block area
  KS_MEM_BLOCK *free_head;     // free blocks in address order
  KS_MEM_BLOCK *chain_head;    // every block in address order
  struct KS_MEM_BUFFER *next;
  struct KS_MEM_BUFFER *prev;
} KS_MEM_BUFFER;

struct KS_MEM_BLOCK {
  u32 marker;                  // KS_MEM_BLOCK_USED or KS_MEM_BLOCK_FREE
  u32 payload;                 // bytes behind the header, a multiple of KS_MEM_ALIGNMENT
  u8 *data;                    // header + header size, or further when aligned
  uintptr_t spare[2];          // zero
  KS_MEM_BUFFER *buffer;       // owning buffer
  KS_MEM_BLOCK *next;          // address order
  KS_MEM_BLOCK *prev;
  KS_MEM_BLOCK *next_free;     // free list (NULL while in use)
  KS_MEM_BLOCK *prev_free;
  KS_MEM_BLOCK *self;          // the header's own address: the word just below
                               // unaligned data, so a data pointer finds its header
};

// The tracking element of one allocation.
typedef struct KS_MEM_ELE {
  void *data;
  u32 size;                    // as requested
  char *name;                  // NULL until named
} KS_MEM_ELE;

#define KS_MEM_BLOCK_HEADER_SIZE ((u32)sizeof(KS_MEM_BLOCK))
#define KS_MEM_BUFFER_HEADER_SIZE \
  (((u32)sizeof(KS_MEM_BUFFER) + KS_MEM_ALIGNMENT - 1) & ~(KS_MEM_ALIGNMENT - 1))
// A buffer added for a request below this size holds this much plus a header.
#define KS_MEM_GROW_MIN 1048576u

// ---- Read-only statistics (diagnostics and tests) -------------------------------------
typedef struct KS_MEM_HEAP_STATS {
  u32 buffer_count;
  u64 buffer_bytes;            // sum of the buffers' block-area sizes
  u32 heap_used;               // payload in use + one header per block
  u32 heap_free;               // payload of the free blocks
  u32 heap_used_peak;
  i32 allocation_count;        // tracked allocations alive
  i32 allocation_peak;
  // Found by walking every buffer:
  u32 block_count;
  u32 free_block_count;
  u64 free_payload;            // must equal heap_free
  u32 largest_free;
  u32 consistent;              // 1: tiling, links, markers, free lists and
                               // the lookup indexes all agree
} KS_MEM_HEAP_STATS;

// Fills the record; 0 when the manager runs no heap.
int ks_mem_heap_stats_get(KS_MEM_HEAP_STATS *stats);
// Block-area size of the buffer at that place in the chain (0 past the end).
u32 ks_mem_buffer_size_get(u32 index);
// Payload of the in-use block holding this data pointer; 0 when it is none.
u32 ks_mem_block_payload_get(const void *data);
// 1 when the indexed fit search picks the same block as a plain walk over
// every free list would for a request of n bytes (already rounded).
int ks_mem_heap_fit_agrees(u32 n);
