// The music engine's pools of 16-slot blocks, its array sets, the host
// callbacks, the generator and the CRC.
#include <cstring>

#include "ks_mem.h"
#include "mus_internal.h"
#include "mus_play.h"

// ---- Pools ---------------------------------------------------------------------------

u32 mus_pool_fail_countdown = 0;

// The pool is itself the first block of the chain. Zeroing it matters because a null raw pointer
// is what marks a slot as free.
MUS_POOL *mus_pool_create(void) {
  MUS_POOL *pool = (MUS_POOL *)ks_mem_malloc((u32)sizeof(MUS_POOL));
  if (pool) memset(pool, 0, sizeof(MUS_POOL));
  return pool;
}

// Takes the first free slot in the chain and records both the raw pointer, needed for freeing, and
// the aligned one handed to the caller. A failed call returns null and claims no slot.
void *mus_pool_alloc(MUS_POOL *pool, u32 size, u32 alignment, u32 load_flag) {
  if (!pool) return nullptr;
  // A countdown of 3 lets two calls through and fails the third; it then rests at 0, which turns
  // the forced failure off.
  if (mus_pool_fail_countdown && --mus_pool_fail_countdown == 0) return nullptr;
  if (alignment == 0) alignment = 1;
  MUS_POOL *block = pool;
  MUS_POOL *last = pool;
  int slot = -1;
  for (; block; block = block->next) {
    last = block;
    for (int i = 0; i < MUS_POOL_SLOTS; i++)
      if (!block->raw[i]) {
        slot = i;
        break;
      }
    if (slot >= 0) break;
  }
  // Every slot is taken, so a zeroed block goes on the tail. It stays linked even if the
  // allocation below fails, and a later call can use its slots.
  if (!block) {
    block = (MUS_POOL *)ks_mem_calloc(1, (u32)sizeof(MUS_POOL));
    if (!block) return nullptr;
    last->next = block;
    slot = 0;
  }
  // Guard the size against wrapping once the alignment slack is added.
  if (size > 0xFFFFFFFFu - alignment) return nullptr;
  // Leaves room for the worst padding: size 100 with alignment 8 requests 107 bytes. A request of
  // 0 is raised to 1.
  u32 request = size + alignment - 1;
  void *raw = ks_mem_malloc(request ? request : 1);
  if (!raw) return nullptr;
  // The mask needs a power-of-two alignment. With alignment 8, raw address 0x1003 becomes 0x100A &
  // ~7 = 0x1008.
  uintptr_t aligned = ((uintptr_t)raw + alignment - 1) & ~(uintptr_t)(alignment - 1);
  block->raw[slot] = raw;
  block->aligned[slot] = (void *)aligned;
  // The bit takes the flag given now: a slot reused without the flag must not
  // keep the mark of an earlier flagged allocation, or a rollback would free it.
  if (load_flag)
    block->load_flags = (u16)(block->load_flags | (1u << slot));
  else
    block->load_flags = (u16)(block->load_flags & ~(1u << slot));
  return (void *)aligned;
}

// Finds the slot by the pointer mus_pool_alloc returned, searching the whole chain. Returns 1 when
// freed and 0 for null or a pointer this pool does not hold.
int mus_pool_free(MUS_POOL *pool, void *aligned) {
  if (!pool || !aligned) return 0;
  for (MUS_POOL *block = pool; block; block = block->next)
    for (int i = 0; i < MUS_POOL_SLOTS; i++)
      if (block->raw[i] && block->aligned[i] == aligned) {
        // The allocator must get back its own pointer; the aligned one may lie a few bytes further
        // on.
        ks_mem_free(block->raw[i]);
        block->raw[i] = nullptr;
        block->aligned[i] = nullptr;
        block->load_flags = (u16)(block->load_flags & ~(1u << i));
        return 1;
      }
  return 0;
}

// Empties every slot but keeps the blocks linked, so the pool can be used again or passed to
// mus_pool_destroy.
void mus_pool_free_all(MUS_POOL *pool) {
  for (MUS_POOL *block = pool; block; block = block->next) {
    for (int i = 0; i < MUS_POOL_SLOTS; i++)
      if (block->raw[i]) {
        ks_mem_free(block->raw[i]);
        block->raw[i] = nullptr;
        block->aligned[i] = nullptr;
      }
    block->load_flags = 0;
  }
}

// Undoes a load by freeing the allocations made with load_flag since the marks were last cleared.
// Unmarked allocations survive.
void mus_pool_rollback(MUS_POOL *pool) {
  for (MUS_POOL *block = pool; block; block = block->next) {
    for (int i = 0; i < MUS_POOL_SLOTS; i++)
      if (block->raw[i] && (block->load_flags & (1u << i))) {
        ks_mem_free(block->raw[i]);
        block->raw[i] = nullptr;
        block->aligned[i] = nullptr;
      }
    block->load_flags = 0;
  }
}

// Makes marked allocations permanent: with their marks gone, a later rollback leaves them alone.
void mus_pool_commit(MUS_POOL *pool) {
  for (MUS_POOL *block = pool; block; block = block->next) {
    block->load_flags = 0;
    block->spare = 0;
  }
}

// Refuses with 0 while any slot is in use, so the contents must be freed first. Only the blocks
// themselves are released here.
int mus_pool_destroy(MUS_POOL *pool) {
  if (!pool) return 0;
  if (mus_pool_used_count(pool) != 0) return 0;
  MUS_POOL *block = pool;
  while (block) {
    // The link has to be read before the block that holds it is freed.
    MUS_POOL *next = block->next;
    ks_mem_free(block);
    block = next;
  }
  return 1;
}

u32 mus_pool_used_count(const MUS_POOL *pool) {
  u32 n = 0;
  for (const MUS_POOL *block = pool; block; block = block->next)
    for (int i = 0; i < MUS_POOL_SLOTS; i++)
      if (block->raw[i]) n++;
  return n;
}

// Counts what mus_pool_rollback would free at this moment.
u32 mus_pool_flagged_count(const MUS_POOL *pool) {
  u32 n = 0;
  for (const MUS_POOL *block = pool; block; block = block->next)
    for (int i = 0; i < MUS_POOL_SLOTS; i++)
      if (block->raw[i] && (block->load_flags & (1u << i))) n++;
  return n;
}

// Counts blocks even when empty, so a fresh pool gives 1.
u32 mus_pool_block_count(const MUS_POOL *pool) {
  u32 n = 0;
  for (const MUS_POOL *block = pool; block; block = block->next) n++;
  return n;
}

// ---- Array sets ----------------------------------------------------------------------

namespace {

// Uses division instead of a mask because element sizes need not be powers of two: offset 10
// aligned to 12 gives 21 / 12 * 12 = 12.
u64 mus_align_up(u64 offset, u32 alignment) {
  if (alignment <= 1) return offset;
  return (offset + alignment - 1) / alignment * alignment;
}

// Elements of an entry for the given outer, inner and innermost counts.
u64 mus_entry_elements(const MUS_ARRAY_ENTRY *e, u32 count, u32 a, u32 b) {
  switch (e->kind) {
  case MUS_ARRAY_1D: return count;
  case MUS_ARRAY_2D: return (u64)count * a;
  default: return (u64)count * a * b;
  }
}

// Places the arrays one after another and returns the total bytes. With laid set it uses the
// counts the present block was built with, otherwise the wanted ones. The 64-bit total lets
// callers test their limit before narrowing it.
u64 mus_layout_size(const MUS_ARRAY_SET *set, bool laid, u64 *offsets) {
  u64 offset = 0;
  int n = 0;
  for (const MUS_ARRAY_ENTRY *e = set->entries; e->kind != MUS_ARRAY_END; e++, n++) {
    u32 count = laid ? *set->count_laid : *set->count;
    u32 a = e->a ? (laid ? *e->a_laid : *e->a) : 1;
    u32 b = e->b ? (laid ? *e->b_laid : *e->b) : 1;
    // A type's size is a multiple of its alignment, so starting at a multiple of the size suits
    // the type: offset 6 with 4-byte elements moves to 8.
    offset = mus_align_up(offset, e->element_size);
    if (offsets) offsets[n] = offset;
    offset += (u64)e->element_size * mus_entry_elements(e, count, a, b);
  }
  return offset;
}

void mus_layout_record(const MUS_ARRAY_SET *set) {
  *set->count_laid = *set->count;
  for (const MUS_ARRAY_ENTRY *e = set->entries; e->kind != MUS_ARRAY_END; e++) {
    if (e->a) *e->a_laid = *e->a;
    if (e->b) *e->b_laid = *e->b;
  }
}

// Without a block all pointers become null, which is the state of a set whose size is 0.
void mus_layout_point(const MUS_ARRAY_SET *set, u8 *block, const u64 *offsets) {
  int n = 0;
  for (const MUS_ARRAY_ENTRY *e = set->entries; e->kind != MUS_ARRAY_END; e++, n++)
    *e->array = block ? block + offsets[n] : nullptr;
}

// Bounds the offset arrays on the stack in mus_arrays_alloc and mus_arrays_resize, so a set may
// have at most 32 entries before its end marker.
const int MUS_ARRAY_MAX_ENTRIES = 32;

}  // namespace

// Measures the wanted counts, not the laid ones, and saturates to 0xFFFFFFFF for totals above
// 0xFFFFFFF0.
u32 mus_arrays_size(const MUS_ARRAY_SET *set) {
  u64 size = mus_layout_size(set, false, nullptr);
  return size > 0xFFFFFFF0u ? 0xFFFFFFFFu : (u32)size;
}

// The first entry sits at offset 0, so its pointer is also the address of the whole block, the one
// the pool knows.
void *mus_arrays_block(const MUS_ARRAY_SET *set) {
  for (const MUS_ARRAY_ENTRY *e = set->entries; e->kind != MUS_ARRAY_END; e++)
    if (*e->array) return *e->array;
  return nullptr;
}

// Returns 0 on success and 1 on failure, leaving pointers and laid counts alone when it fails. It
// does not release an earlier block, so the set must not own one. A size of 0 succeeds without a
// block.
int mus_arrays_alloc(const MUS_ARRAY_SET *set, MUS_POOL *pool, u32 load_flag) {
  u64 offsets[MUS_ARRAY_MAX_ENTRIES];
  u64 size = mus_layout_size(set, false, offsets);
  if (size > 0x7FFFFFFFu) return 1;
  u8 *block = nullptr;
  if (size) {
    block = (u8 *)mus_pool_alloc(pool, (u32)size, 8, load_flag);
    if (!block) return 1;
    memset(block, 0, (size_t)size);
  }
  mus_layout_point(set, block, offsets);
  mus_layout_record(set);
  return 0;
}

// Zeroing the laid counts along with the pointers records that nothing is laid out. A set without
// a block can be passed too.
void mus_arrays_free(const MUS_ARRAY_SET *set, MUS_POOL *pool) {
  void *block = mus_arrays_block(set);
  if (block) mus_pool_free(pool, block);
  for (const MUS_ARRAY_ENTRY *e = set->entries; e->kind != MUS_ARRAY_END; e++) {
    *e->array = nullptr;
    if (e->a_laid) *e->a_laid = 0;
    if (e->b_laid) *e->b_laid = 0;
  }
  *set->count_laid = 0;
}

// Builds the new block beside the old one, copies what fits both layouts and frees the old block
// last. A failure returns 1 with the old arrays still in place; elements that are new start as
// zero. Pointers taken into the old arrays are invalid after success.
int mus_arrays_resize(const MUS_ARRAY_SET *set, MUS_POOL *pool, u32 load_flag) {
  u64 offsets[MUS_ARRAY_MAX_ENTRIES];
  u64 size = mus_layout_size(set, false, offsets);
  if (size > 0x7FFFFFFFu) return 1;
  u8 *old_block = (u8 *)mus_arrays_block(set);
  u8 *block = nullptr;
  if (size) {
    block = (u8 *)mus_pool_alloc(pool, (u32)size, 8, load_flag);
    if (!block) return 1;
    memset(block, 0, (size_t)size);
  }
  // Copy min(old, new) rows of min(old, new) inner elements from the old layout.
  int n = 0;
  for (const MUS_ARRAY_ENTRY *e = set->entries; e->kind != MUS_ARRAY_END; e++, n++) {
    // The array pointers still refer to the old block here, while offsets describes the new one.
    const u8 *src = (const u8 *)*e->array;
    if (!src || !block) continue;
    u8 *dst = block + offsets[n];
    u32 es = e->element_size;
    u32 rows = *set->count < *set->count_laid ? *set->count : *set->count_laid;
    if (e->kind == MUS_ARRAY_1D) {
      memcpy(dst, src, (size_t)rows * es);
      continue;
    }
    u32 a_new = *e->a, a_old = *e->a_laid;
    u32 a_min = a_new < a_old ? a_new : a_old;
    if (e->kind == MUS_ARRAY_2D) {
      // The row stride changes with the inner count, so each row is copied separately. Growing
      // from 2 to 3 per row moves the start of row 1 from element 2 to element 3.
      for (u32 r = 0; r < rows; r++)
        memcpy(dst + (u64)r * a_new * es, src + (u64)r * a_old * es, (size_t)a_min * es);
      continue;
    }
    u32 b_new = *e->b, b_old = *e->b_laid;
    u32 b_min = b_new < b_old ? b_new : b_old;
    // Group (r, i) starts at (r * a + i) * b. With a staying 2 and b growing from 4 to 6, group
    // (1, 1) moves from element 12 to 18.
    for (u32 r = 0; r < rows; r++)
      for (u32 i = 0; i < a_min; i++)
        memcpy(dst + ((u64)r * a_new + i) * b_new * es, src + ((u64)r * a_old + i) * b_old * es,
               (size_t)b_min * es);
  }
  // Pointers and laid counts change only now, because the copy above needs the old values of both.
  mus_layout_point(set, block, offsets);
  mus_layout_record(set);
  // The old address was saved at the start, since mus_arrays_block would now return the new block.
  if (old_block) mus_pool_free(pool, old_block);
  return 0;
}

// Sizes the clear by the laid counts: the wanted ones may already have grown past the end of the
// block.
void mus_arrays_clear(const MUS_ARRAY_SET *set) {
  u8 *block = (u8 *)mus_arrays_block(set);
  if (!block) return;
  u64 size = mus_layout_size(set, true, nullptr);
  memset(block, 0, (size_t)size);
}

// ---- Engine arrays -------------------------------------------------------------------

u32 mus_channel_count = 0, mus_channel_count_laid = 0;
// Each count is paired with the laid value its block was built with. A difference between them is
// what makes mus_voice_arrays_ensure resize the set.
u32 mus_voice_count = 0, mus_voice_count_laid = 0;
u32 mus_memory_group_count = 0, mus_memory_group_count_laid = 0;
u32 mus_sends_per_channel = 1, mus_sends_per_channel_laid = 0;
u32 mus_voice_fx_slots = 1, mus_voice_fx_slots_laid = 0;
u32 mus_channel_fx_slots = 16, mus_channel_fx_slots_laid = 0;

// The set's own count is the outer dimension, so one-dimensional entries need no count pointers.
// The walks over a table stop at its MUS_ARRAY_END entry.
static const MUS_ARRAY_ENTRY mus_channel_entries[] = {
    {MUS_ARRAY_1D, sizeof(MUS_CHANNEL), nullptr, nullptr, nullptr, nullptr, (void **)&mus_channels},
    {MUS_ARRAY_2D, sizeof(u32), &mus_memory_group_count, &mus_memory_group_count_laid, nullptr, nullptr,
     (void **)&mus_channel_memory},
    {MUS_ARRAY_2D, 2, &mus_sends_per_channel, &mus_sends_per_channel_laid, nullptr, nullptr,
     (void **)&mus_channel_sends},
    {MUS_ARRAY_END, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
static const MUS_ARRAY_ENTRY mus_voice_entries[] = {
    {MUS_ARRAY_1D, sizeof(MUS_VOICE), nullptr, nullptr, nullptr, nullptr, (void **)&mus_voices},
    {MUS_ARRAY_2D, sizeof(MUS_VOICE_FX), &mus_voice_fx_slots, &mus_voice_fx_slots_laid, nullptr, nullptr,
     (void **)&mus_voice_fx},
    {MUS_ARRAY_END, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
static const MUS_ARRAY_ENTRY mus_channel_fx_entries[] = {
    {MUS_ARRAY_1D, sizeof(MUS_CHANNEL_FX), nullptr, nullptr, nullptr, nullptr, (void **)&mus_channel_fx},
    {MUS_ARRAY_END, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

const MUS_ARRAY_SET mus_channel_set = {&mus_channel_count, &mus_channel_count_laid, mus_channel_entries};
const MUS_ARRAY_SET mus_voice_set = {&mus_voice_count, &mus_voice_count_laid, mus_voice_entries};
// The slot count is the outer count here, so this set does not change size with the number of
// channels.
const MUS_ARRAY_SET mus_channel_fx_set = {&mus_channel_fx_slots, &mus_channel_fx_slots_laid,
                                          mus_channel_fx_entries};

// A separate flag is needed because a null array pointer is ambiguous: a set with a count of 0 has
// no block even after it was allocated.
static bool mus_voice_arrays_allocated = false;

static bool mus_arrays_stale(const MUS_ARRAY_SET *set) {
  if (*set->count != *set->count_laid) return true;
  for (const MUS_ARRAY_ENTRY *e = set->entries; e->kind != MUS_ARRAY_END; e++) {
    if (e->a && *e->a != *e->a_laid) return true;
    if (e->b && *e->b != *e->b_laid) return true;
  }
  return false;
}

// The first successful call allocates all three sets, undoing the earlier ones if a later one
// fails. Later calls resize just the sets whose counts changed. If a resize fails, sets already
// resized keep their new layout and a repeated call continues with those still stale. Returns 0 on
// success.
int mus_voice_arrays_ensure(void) {
  MUS_POOL *pool = mus_engine_pool;
  if (!pool) return 1;
  if (!mus_voice_arrays_allocated) {
    if (mus_arrays_alloc(&mus_channel_set, pool, 0)) return 1;
    if (mus_arrays_alloc(&mus_voice_set, pool, 0)) {
      mus_arrays_free(&mus_channel_set, pool);
      return 1;
    }
    if (mus_arrays_alloc(&mus_channel_fx_set, pool, 0)) {
      mus_arrays_free(&mus_channel_set, pool);
      mus_arrays_free(&mus_voice_set, pool);
      return 1;
    }
    mus_voice_arrays_allocated = true;
    return 0;
  }
  const MUS_ARRAY_SET *sets[3] = {&mus_channel_set, &mus_voice_set, &mus_channel_fx_set};
  for (const MUS_ARRAY_SET *set : sets)
    if (mus_arrays_stale(set) && mus_arrays_resize(set, pool, 0)) return 1;
  return 0;
}

// Must run while mus_engine_pool still holds the blocks, since they are returned through it.
void mus_voice_arrays_free(void) {
  if (!mus_voice_arrays_allocated) return;
  mus_arrays_free(&mus_channel_set, mus_engine_pool);
  mus_arrays_free(&mus_voice_set, mus_engine_pool);
  mus_arrays_free(&mus_channel_fx_set, mus_engine_pool);
  mus_voice_arrays_allocated = false;
}

// Zeroes the contents but keeps the blocks, pointers and counts.
void mus_voice_arrays_clear(void) {
  if (!mus_voice_arrays_allocated) return;
  mus_arrays_clear(&mus_channel_set);
  mus_arrays_clear(&mus_voice_set);
  mus_arrays_clear(&mus_channel_fx_set);
}

// ---- Host callbacks ------------------------------------------------------------------

void mus_host_alloc(u32 size, void **raw, void **aligned) {
  // Both results receive the same pointer, with no alignment added beyond what the allocator
  // gives; either output may be null.
  void *p = ks_mem_malloc(size);
  if (raw) *raw = p;
  if (aligned) *aligned = p;
}

void mus_host_free(void *pointer) { ks_mem_free(pointer); }

// The classic run-time generator, with a state that belongs to the timer
// thread alone: the game's own generator must not move when music plays.
static u32 mus_host_random_state = 1;

// Returns bits 16-30 of the new state, so 0..32767. State 1 becomes 2745024, which gives 41.
static u32 mus_host_crt_rand(void) {
  mus_host_random_state = mus_host_random_state * 214013u + 2531011u;
  return (mus_host_random_state >> 16) & 0x7FFF;
}

void mus_host_random_state_set(u32 state) { mus_host_random_state = state; }

void mus_host_random_seed(u32 *out) {
  // Separate statements fix the order of the three draws, and the state advances by three even
  // when out is null.
  u32 r1 = mus_host_crt_rand();
  u32 r2 = mus_host_crt_rand();
  u32 r3 = mus_host_crt_rand();
  if (out) *out = ((r1 * 4 + r2) << 15) + r3;
}

// Goes through the host table, so the installed callback decides the value; without one the result
// is 0.
u32 mus_host_random(void) {
  u32 value = 0;
  if (mus_host.random_seed) mus_host.random_seed(&value);
  return value;
}

// ---- Generator -----------------------------------------------------------------------

static u32 mus_seed = 1;

// Computes seed * 16807 modulo 2^31 - 1 without a 64-bit product, by multiplying the two 16-bit
// halves separately. Seed 1 gives 16807.
u32 mus_rand_next(void) {
  u32 lo = (mus_seed & 0xFFFF) * 16807u;
  u32 hi = (mus_seed >> 16) * 16807u;
  lo += (hi & 0x7FFF) << 16;
  // 2^31 counts as 1 under this modulus, so bit 31 is removed and 1 added. For the same reason the
  // bits of hi from 15 up are added at the bottom next.
  if (lo > 0x7FFFFFFFu) lo = (lo & 0x7FFFFFFFu) + 1;
  lo += hi >> 15;
  if (lo > 0x7FFFFFFFu) lo = (lo & 0x7FFFFFFFu) + 1;
  mus_seed = lo;
  return lo;
}

// Gives 0..n-1. An n of 0 returns early, which avoids the division by zero and leaves the seed
// unmoved.
u32 mus_rand(u32 n) {
  if (n == 0) return 0;
  return mus_rand_next() % n;
}

void mus_rand_seed(u32 seed) { mus_seed = seed == 0 ? 1 : (seed & 0x7FFFFFFFu); }
u32 mus_rand_get_seed(void) { return mus_seed; }
void mus_api_rand_seed(u32 seed) { mus_rand_seed(seed); }

// ---- CRC -----------------------------------------------------------------------------

static u32 mus_crc_table[256];
static bool mus_crc_ready = false;

// Builds the table for the reflected CRC-32 polynomial, low bit first. Entry 128 shifts down to 1
// in seven steps and the eighth makes it 0xEDB88320.
static void mus_crc_init(void) {
  for (u32 i = 0; i < 256; i++) {
    u32 c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    mus_crc_table[i] = c;
  }
  mus_crc_ready = true;
}

// Takes a finished CRC as previous and undoes its final inversion, so feeding data in pieces gives
// the same result as one call over the whole. A length of 0 returns previous without reading data.
u32 mus_crc32_update(const void *data, u32 length, u32 previous) {
  if (length == 0) return previous;
  if (!mus_crc_ready) mus_crc_init();
  const u8 *p = (const u8 *)data;
  u32 c = ~previous;
  for (u32 i = 0; i < length; i++) c = mus_crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

u32 mus_crc32(const void *data, u32 length) {
  if (length == 0) return 0;
  // A previous value of 0 inverts to all ones, the usual CRC-32 starting state.
  return mus_crc32_update(data, length, 0);
}
