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
