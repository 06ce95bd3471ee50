// The control interface and the render driver: setting the engine up, song
// start and stop with their runtime state, parameters, and rendering on the
// engine's time grid, where the sequencer runs on unit boundaries and only
// mixing happens between them.
#include <cstring>

#include "mus_internal.h"
#include "mus_play.h"

// Keeps the engine's shared state and moves it through its life: installing the host creates the
// pool, configuring sizes the voice arrays, and starting a song points the global views at the
// song's data and allocates its buffers, tables and bitmaps. Rendering then cuts each request at
// unit boundaries, where an accumulator decides how many sequencer ticks run, and mixes the
// stretches between them in chunks. Stopping clears the views and gives the start's blocks back.
// The position and length queries replay the same sequencer without writing any output.
MUS_HOST mus_host;
// Created by the first mus_set_host and destroyed by mus_host_clear. Blocks taken during a song
// start carry the load flag until the start commits them or rolls them back.
MUS_POOL *mus_engine_pool = nullptr;

u32 mus_unit_ms = 8;
// The most frames one mix call handles. The buffers of a song take their size from it at song
// start, so it must not grow while a song is started.
u32 mus_chunk_frames = 360;

// This and the views below point into the song object and are not owned here: a stop sets them to
// null without freeing them.
MUS_SONG *mus_current_song = nullptr;
u8 *mus_song_name = nullptr;
MUS_SONG_INFO *mus_song_info = nullptr;
u32 mus_extra_count = 0, mus_instrument_count = 0, mus_track_count = 0, mus_bus_count = 0;
MUS_INSTRUMENT **mus_instruments = nullptr;
MUS_TRACK **mus_tracks = nullptr;
MUS_BUS **mus_buses = nullptr;

u32 mus_mix_volume = 131072;
u16 mus_output_rate = 44100;
u8 mus_output_format = MUS_FORMAT_16BIT | MUS_FORMAT_STEREO | MUS_FORMAT_SIGNED;
u8 mus_play_state = 0;
u16 mus_stereo_separation = 256;
u16 mus_balance = 128;
MUS_POSITION mus_position;

// Frames in one unit as 16.16 fixed point, so that units of a fractional length do not drift.
u32 mus_frames_per_unit = 0;
// Frames still to render before the next unit boundary, also 16.16.
u32 mus_unit_frames_left = 0;
// Sub-ticks per unit, 16.16.
u32 mus_subtick_step = 0;
// Sub-tick balance, 16.16: each unit subtracts the step, and a value below zero means ticks are
// due.
i32 mus_subtick_accumulator = 0;

u8 *mus_render_dest = nullptr;
// Not null only while a split render runs.
u8 *mus_render_dest_right = nullptr;

// The memory group of each effect number below 64; 255 means none.
u8 mus_fx_memory_group[64];
// For each effect number, a count byte followed by that many group numbers, or null. The lists lie
// in the one block below.
u8 *mus_fx_memory_stores[64];
static u8 *mus_fx_memory_block = nullptr;

// One bitmap pointer per order entry, null for markers. The bitmaps and the scratch one share this
// allocation, so freeing this pointer frees them all.
u8 **mus_visited_rows = nullptr;
u8 *mus_visited_scratch = nullptr;
u32 mus_visited_count = 0;

// ---- Bus runtime ---------------------------------------------------------------------
u32 mus_bus_id_count = 0, mus_bus_id_count_laid = 0;
// Indexed by bus id, not by bus position; 0xFFFFFFFF marks an id that no bus has.
u32 *mus_bus_first_unit = nullptr;
u32 mus_unit_count = 0, mus_unit_count_laid = 0;
MUS_UNIT_RUNTIME **mus_unit_records = nullptr;
u16 *mus_unit_bus = nullptr;
u16 *mus_unit_index = nullptr;
u32 mus_out_buffer_count = 0, mus_out_buffer_count_laid = 0;
i32 **mus_out_buffers = nullptr;
u32 *mus_out_buffer_bytes = nullptr;
u8 *mus_out_buffer_flags = nullptr;
u32 mus_bus_mix_count = 0, mus_bus_mix_count_laid = 0;
i32 **mus_bus_mix_buffers = nullptr;
u8 *mus_bus_mix_flags = nullptr;
i32 *mus_scratch_buffer = nullptr;
// All unit records in one allocation. mus_unit_records only points into it, so its entries must
// not be freed one by one.
static MUS_UNIT_RUNTIME *mus_unit_block = nullptr;

// Each entry list names the arrays that share one count and ends with MUS_ARRAY_END; an array
// added to a list is allocated and freed with the rest of its set.
static const MUS_ARRAY_ENTRY mus_bus_entries[] = {
    {MUS_ARRAY_1D, sizeof(u32), nullptr, nullptr, nullptr, nullptr, (void **)&mus_bus_first_unit},
    {MUS_ARRAY_END, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
static const MUS_ARRAY_ENTRY mus_unit_entries[] = {
    {MUS_ARRAY_1D, sizeof(void *), nullptr, nullptr, nullptr, nullptr, (void **)&mus_unit_records},
    {MUS_ARRAY_1D, sizeof(u16), nullptr, nullptr, nullptr, nullptr, (void **)&mus_unit_bus},
    {MUS_ARRAY_1D, sizeof(u16), nullptr, nullptr, nullptr, nullptr, (void **)&mus_unit_index},
    {MUS_ARRAY_END, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
static const MUS_ARRAY_ENTRY mus_out_entries[] = {
    {MUS_ARRAY_1D, sizeof(void *), nullptr, nullptr, nullptr, nullptr, (void **)&mus_out_buffers},
    {MUS_ARRAY_1D, sizeof(u32), nullptr, nullptr, nullptr, nullptr, (void **)&mus_out_buffer_bytes},
    {MUS_ARRAY_1D, sizeof(u8), nullptr, nullptr, nullptr, nullptr, (void **)&mus_out_buffer_flags},
    {MUS_ARRAY_END, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
static const MUS_ARRAY_ENTRY mus_mixbuf_entries[] = {
    {MUS_ARRAY_1D, sizeof(void *), nullptr, nullptr, nullptr, nullptr, (void **)&mus_bus_mix_buffers},
    {MUS_ARRAY_1D, sizeof(u8), nullptr, nullptr, nullptr, nullptr, (void **)&mus_bus_mix_flags},
    {MUS_ARRAY_END, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
// A set pairs the wanted count with the laid count. The free loops go by the laid one.
static const MUS_ARRAY_SET mus_bus_set = {&mus_bus_id_count, &mus_bus_id_count_laid, mus_bus_entries};
static const MUS_ARRAY_SET mus_unit_set = {&mus_unit_count, &mus_unit_count_laid, mus_unit_entries};
static const MUS_ARRAY_SET mus_out_set = {&mus_out_buffer_count, &mus_out_buffer_count_laid, mus_out_entries};
static const MUS_ARRAY_SET mus_mixbuf_set = {&mus_bus_mix_count, &mus_bus_mix_count_laid, mus_mixbuf_entries};

// The buffers go before the pointer arrays that hold them, since afterwards their addresses would
// be lost. Null checks let this run on a half-built runtime and a second time.
void mus_runtime_free(void) {
  MUS_POOL *pool = mus_engine_pool;
  for (u32 i = 0; mus_bus_mix_buffers && i < mus_bus_mix_count_laid; i++)
    if (mus_bus_mix_buffers[i]) mus_pool_free(pool, mus_bus_mix_buffers[i]);
  for (u32 i = 0; mus_out_buffers && i < mus_out_buffer_count_laid; i++)
    if (mus_out_buffers[i]) mus_pool_free(pool, mus_out_buffers[i]);
  if (mus_unit_block) mus_pool_free(pool, mus_unit_block);
  mus_unit_block = nullptr;
  if (mus_scratch_buffer) mus_pool_free(pool, mus_scratch_buffer);
  mus_scratch_buffer = nullptr;
  mus_arrays_free(&mus_bus_set, pool);
  mus_arrays_free(&mus_unit_set, pool);
  mus_arrays_free(&mus_out_set, pool);
  mus_arrays_free(&mus_mixbuf_set, pool);
  // An output buffer count of zero is also what makes the render calls give silence.
  mus_bus_id_count = mus_unit_count = mus_out_buffer_count = mus_bus_mix_count = 0;
}

// Builds the bus runtime of the current song from the engine pool with the
// load flag; the caller commits or rolls back with the rest of its start.
int mus_runtime_alloc(void) {
  mus_runtime_free();
  // A song without buses starts successfully and renders as silence.
  if (mus_bus_count == 0) return 0;
  MUS_POOL *pool = mus_engine_pool;
  u32 highest = 0, units = 0;
  for (u32 b = 0; b < mus_bus_count; b++) {
    if (mus_buses[b]->id > highest) highest = mus_buses[b]->id;
    units += mus_buses[b]->unit_count;
  }
  // Ids may have gaps: buses with ids 0 and 3 need a table of four entries.
  mus_bus_id_count = highest + 1;
  mus_unit_count = units;
  u32 outputs = 0, mixes = 0;
  for (u32 b = 0; b < mus_bus_count; b++) {
    if (mus_buses[b]->unit_count) outputs++;
    // Units after the first of a bus mix into buffers numbered within the bus;
    // the last bus's count is what the runtime keeps.
    mixes = mus_buses[b]->unit_count ? mus_buses[b]->unit_count - 1u : 0;
  }
  mus_out_buffer_count = outputs;
  mus_bus_mix_count = mixes;
  if (mus_arrays_alloc(&mus_bus_set, pool, 1) || mus_arrays_alloc(&mus_unit_set, pool, 1) ||
      mus_arrays_alloc(&mus_out_set, pool, 1) || mus_arrays_alloc(&mus_mixbuf_set, pool, 1))
    return 1;
  if (units) {
    // The records of every bus lie end to end in this block, so u below counts across buses: with
    // 2 and 3 units, the second bus starts at record 2.
    mus_unit_block = (MUS_UNIT_RUNTIME *)mus_pool_alloc(pool, units * (u32)sizeof(MUS_UNIT_RUNTIME), 8, 1);
    if (!mus_unit_block) return 1;
    memset(mus_unit_block, 0, units * sizeof(MUS_UNIT_RUNTIME));
  }
  for (u32 i = 0; i < mus_bus_id_count; i++) mus_bus_first_unit[i] = 0xFFFFFFFFu;
  u32 u = 0, out = 0;
  for (u32 b = 0; b < mus_bus_count; b++) {
    const MUS_BUS *bus = mus_buses[b];
    // When two buses have the same id, the first one keeps the entry.
    if (mus_bus_first_unit[bus->id] == 0xFFFFFFFFu) mus_bus_first_unit[bus->id] = u;
    for (u32 k = 0; k < bus->unit_count; k++, u++) {
      const MUS_UNIT *unit = &bus->units[k];
      MUS_UNIT_RUNTIME *r = &mus_unit_block[u];
      mus_unit_records[u] = r;
      mus_unit_bus[u] = bus->id;
      mus_unit_index[u] = (u16)k;
      r->type = unit->type;
      r->param_count = unit->param_count;
      r->value = unit->value;
      r->params = unit->params;
      if (k == 0) {
        // The first unit of a bus has bit 0 set and owns an output buffer. For the others the bit
        // is cleared, and their buffer number counts mix buffers instead.
        r->flags = (u8)(unit->flags | 1);
        r->buffer_add = unit->buffer_add;
        r->buffer = out;
        // Eight bytes are two i32 values per frame: 360 frames and no addition make 2880 bytes.
        // The sum is done in 64 bits so that a huge addition is refused rather than wrapped.
        u64 bytes = ((u64)unit->buffer_add + mus_chunk_frames) * 8;
        if (bytes > 0x7FFFFFFFu) return 1;
        mus_out_buffers[out] = (i32 *)mus_pool_alloc(pool, (u32)bytes, 8, 1);
        if (!mus_out_buffers[out]) return 1;
        memset(mus_out_buffers[out], 0, (size_t)bytes);
        mus_out_buffer_bytes[out] = (u32)bytes;
        out++;
      } else {
        r->flags = (u8)(unit->flags & ~1u);
        // Unit 1 uses mix buffer 0, which is why a bus needs one mix buffer fewer than it has
        // units.
        r->buffer = k - 1;
      }
    }
  }
  for (u32 i = 0; i < mus_bus_mix_count; i++) {
    mus_bus_mix_buffers[i] = (i32 *)mus_pool_alloc(pool, mus_chunk_frames * 8, 8, 1);
    if (!mus_bus_mix_buffers[i]) return 1;
    memset(mus_bus_mix_buffers[i], 0, mus_chunk_frames * 8);
  }
  mus_scratch_buffer = (i32 *)mus_pool_alloc(pool, mus_chunk_frames * 8, 8, 1);
  if (!mus_scratch_buffer) return 1;
  memset(mus_scratch_buffer, 0, mus_chunk_frames * 8);
  return 0;
}

// ---- Host and configuration ----------------------------------------------------------

int mus_set_host(void (*alloc)(u32, void **, void **), MUS_HOST_FN second, void (*free_fn)(void *),
                 MUS_HOST_FN fourth, MUS_HOST_FN fifth, MUS_HOST_FN sixth, void (*random_seed)(u32 *)) {
  mus_host.alloc = alloc;
  mus_host.second = second;
  mus_host.free = free_fn;
  mus_host.fourth = fourth;
  mus_host.fifth = fifth;
  mus_host.sixth = sixth;
  mus_host.random_seed = random_seed;
  // Only the first call makes a pool; a later one replaces the callbacks and keeps the pool with
  // its blocks.
  if (!mus_engine_pool) mus_engine_pool = mus_pool_create();
  return mus_engine_pool ? 0 : 1;
}

int mus_host_install(void) {
  return mus_set_host(mus_host_alloc, nullptr, mus_host_free, nullptr, nullptr, nullptr, mus_host_random_seed);
}

// The record list: 20-byte packed records in blocks of 16, the first block
// static, the others from the engine pool, each linked after its 16th record.
#define MUS_RECORD_BYTES 20
// Sixteen records take 320 bytes, and the link to the next block starts at that offset.
#define MUS_RECORDS_PER_BLOCK 16
#define MUS_RECORD_BLOCK_BYTES (MUS_RECORDS_PER_BLOCK * MUS_RECORD_BYTES + sizeof(void *))
alignas(8) static u8 mus_record_first[MUS_RECORD_BLOCK_BYTES];

// The link lies in a byte array, so it is copied out rather than read through a cast pointer.
static u8 *mus_record_next(u8 *block) {
  u8 *next;
  memcpy(&next, block + MUS_RECORDS_PER_BLOCK * MUS_RECORD_BYTES, sizeof(next));
  return next;
}

// The next link is read before its block is freed. The static first block is only zeroed, which
// also ends the chain.
static void mus_record_list_free(void) {
  u8 *block = mus_record_next(mus_record_first);
  while (block) {
    u8 *next = mus_record_next(block);
    mus_pool_free(mus_engine_pool, block);
    block = next;
  }
  memset(mus_record_first, 0, sizeof(mus_record_first));
}

// Stores the values in the first record whose b is zero, walking the chain and adding a block when
// the last one is full. A zero b is the mark of a free record, so b must not be zero for the
// record to stay. Returns 1 when no block can be had.
int mus_record_list_add(u8 a, u32 b, u32 c, u8 d, u8 e, u8 f, u32 g, u32 h) {
  u8 *block = mus_record_first;
  for (;;) {
    for (u32 i = 0; i < MUS_RECORDS_PER_BLOCK; i++) {
      u8 *r = block + i * MUS_RECORD_BYTES;
      u32 second = (u32)r[1] | ((u32)r[2] << 8) | ((u32)r[3] << 16) | ((u32)r[4] << 24);
      if (second != 0) continue;
      u32 values[3] = {c, g, h};
      // Packed little-endian whatever the platform: a at 0, b at 1, c at 5, d, e and f at 9 to 11,
      // g at 12, h at 16.
      r[0] = a;
      for (int k = 0; k < 4; k++) r[1 + k] = (u8)(b >> (8 * k));
      for (int k = 0; k < 4; k++) r[5 + k] = (u8)(values[0] >> (8 * k));
      r[9] = d;
      r[10] = e;
      r[11] = f;
      for (int k = 0; k < 4; k++) r[12 + k] = (u8)(values[1] >> (8 * k));
      for (int k = 0; k < 4; k++) r[16 + k] = (u8)(values[2] >> (8 * k));
      return 0;
    }
    u8 *next = mus_record_next(block);
    if (!next) {
      if (!mus_engine_pool) return 1;
      // Taken without the load flag, so a song start that rolls back does not take the list with
      // it.
      next = (u8 *)mus_pool_alloc(mus_engine_pool, (u32)MUS_RECORD_BLOCK_BYTES, 8, 0);
      if (!next) return 1;
      memset(next, 0, MUS_RECORD_BLOCK_BYTES);
      // Linked only after zeroing, so the new block already ends the chain and its records read as
      // free.
      memcpy(block + MUS_RECORDS_PER_BLOCK * MUS_RECORD_BYTES, &next, sizeof(next));
    }
    block = next;
  }
}

// Returns 1 for success, also when there was no pool, unlike the setup calls, where 0 is success.
// If the pool cannot be destroyed, its pointer is kept.
int mus_host_clear(void) {
  memset(&mus_host, 0, sizeof(mus_host));
  if (!mus_engine_pool) return 1;
  mus_record_list_free();
  int result = mus_pool_destroy(mus_engine_pool);
  if (result) mus_engine_pool = nullptr;
  return result;
}

int mus_configure(u32 voices, u32 sends_per_channel, u32, u32, u32, u32 unit_ms, u32 chunk_frames) {
  // The mixer's per-voice state holds 256 voices, and a unit or chunk of 0
  // would never let a render reach its end.
  if (voices == 0 || voices > MUS_MIX_VOICES || sends_per_channel == 0 || sends_per_channel > 255 ||
      unit_ms == 0 || unit_ms > 1000 || chunk_frames == 0 || chunk_frames > 65536)
    return 1;
  // The arrays come from the engine pool, so mus_set_host must have run before.
  if (!mus_engine_pool) return 1;
  mus_voice_count = voices;
  mus_sends_per_channel = sends_per_channel;
  mus_unit_ms = unit_ms;
  mus_chunk_frames = chunk_frames;
  // Starting sizes only: a song start raises them to what the song needs.
  mus_voice_fx_slots = 1;
  mus_channel_fx_slots = 16;
  // Must follow the new unit length, from which it is computed.
  mus_frames_per_unit_update();
  int result = mus_voice_arrays_ensure();
  if (result == 0) {
    // Every voice is marked free, so configuring again ends whatever was sounding.
    for (u32 v = 0; v < mus_voice_count; v++) mus_voices[v].flags = MUS_VOICE_FREE;
  }
  return result;
}

void mus_api_voice_arrays_free(void) { mus_voice_arrays_free(); }

// ---- Time base -----------------------------------------------------------------------

void mus_frames_per_unit_update(void) {
  // 44100 Hz and 8 ms give 352.8 frames, held as 23121100. The product needs 64 bits.
  mus_frames_per_unit = (u32)((u64)mus_output_rate * mus_unit_ms * 65536 / 1000);
}

// Sub-ticks per unit for a tempo value, where a larger value means slower. With 8 ms units,
// 4800000 gives 2.4, held as 157286; zero is taken as that same value. The cap keeps the step
// within the signed accumulator's range.
static u32 mus_step_for(u32 tempo_value) {
  if (tempo_value == 0) tempo_value = 4800000;
  u64 step = (u64)mus_unit_ms * 65536 * 1440000 / tempo_value;
  return step > 0x7FFFFFFFu ? 0x7FFFFFFFu : (u32)step;
}

// Changes the step and scales the accumulator by the same ratio, so the next tick stays at the
// same share of a step. With an old step of 100000, a balance of 50000 is half a step and becomes
// 100000 at a step of 200000. The scaling is done on the magnitude, and the sign is put back at
// the end.
void mus_subtick_step_set(u32 tempo_value) {
  u32 old_step = mus_subtick_step;
  u32 new_step = mus_step_for(tempo_value);
  i64 acc = mus_subtick_accumulator;
  u64 magnitude = (u64)(acc < 0 ? -acc : acc);
  // Without a step yet there is no part of a unit to keep.
  u64 r = old_step ? (magnitude << 16) / old_step : 0;
  i64 scaled = (i64)(((u64)new_step * r) >> 16);
  if (scaled > 0x7FFFFFFF) scaled = 0x7FFFFFFF;
  mus_subtick_step = new_step;
  mus_subtick_accumulator = (i32)(acc < 0 ? -scaled : scaled);
}

// ---- Song start and stop -------------------------------------------------------------

// The first playable order from `order` on: markers are passed over; the end
// marker, or an order at or past the count, is none (-1).
static i64 mus_order_playable(u32 order) {
  if (!mus_song_info) return -1;
  const MUS_SONG_INFO *info = mus_song_info;
  // For orders 65533, 5, 65535, a search from 0 finds index 1, and one from 2 finds none.
  for (; order < info->order_count; order++) {
    u16 entry = info->orders[order];
    if (entry == 65533 || entry == 65534) continue;
    if (entry == 65535) return -1;
    return order;
  }
  return -1;
}

// Clears the views, then frees what the start allocated. The song itself stays in its slot and can
// be started again. Each freed pointer is set to null, so a second stop, or one after a failed
// start, frees nothing twice.
void mus_song_stop(u32) {
  MUS_POOL *pool = mus_engine_pool;
  mus_current_song = nullptr;
  mus_song_name = nullptr;
  mus_song_info = nullptr;
  mus_extra_count = mus_instrument_count = mus_track_count = mus_bus_count = 0;
  mus_instruments = nullptr;
  mus_tracks = nullptr;
  mus_buses = nullptr;
  if (mus_fx_memory_block) mus_pool_free(pool, mus_fx_memory_block);
  mus_fx_memory_block = nullptr;
  memset(mus_fx_memory_group, 255, sizeof(mus_fx_memory_group));
  for (u32 i = 0; i < 64; i++) mus_fx_memory_stores[i] = nullptr;
  mus_runtime_free();
  // With no channels, mus_channel_mute has nothing to act on.
  mus_channel_count = 0;
  mus_memory_group_count = 0;
  if (mus_visited_rows) mus_pool_free(pool, mus_visited_rows);
  mus_visited_rows = nullptr;
  // Points into the block just freed, so it is cleared, not freed.
  mus_visited_scratch = nullptr;
  mus_visited_count = 0;
  // No voice may go on reading the samples of a song that may be freed next.
  for (u32 v = 0; mus_voices && v < mus_voice_count; v++)
    if (!(mus_voices[v].flags & MUS_VOICE_RAW)) mus_voices[v].flags = MUS_VOICE_FREE | MUS_VOICE_RELEASED;
  // No stream of a stopped song may stay placed on a channel.
  for (u32 c = 0; c < MUS_MAX_CHANNELS; c++) {
    mus_channel_track[c] = nullptr;
    mus_channel_stream_pos[c] = nullptr;
    mus_channel_rows_to_event[c] = 0xFFFFFFFFu;
    mus_channel_event_delay[c] = 0xFFFFFFFFu;
  }
}

void mus_api_song_stop(void) { mus_song_stop(0); }

// Byte by byte, as the lists are packed without alignment: 0x34, 0x12 reads as 0x1234.
static u16 mus_rd16(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }

// Effect-memory lookup from the song's group lists.
static int mus_fx_memory_build(void) {
  memset(mus_fx_memory_group, 255, sizeof(mus_fx_memory_group));
  for (u32 i = 0; i < 64; i++) mus_fx_memory_stores[i] = nullptr;
  mus_memory_group_count = 0;
  // The data is a group count, then two sections of one list per group, each a 16-bit length with
  // 16-bit effect numbers. The first section gives each effect its single group, the last group
  // naming it winning; the second may name an effect in several groups.
  const u8 *lists = mus_song_info->groups;
  if (!lists) return 0;
  u32 groups = lists[0];
  const u8 *p = lists + 1;
  for (u32 g = 0; g < groups; g++) {
    u32 n = mus_rd16(p);
    p += 2;
    for (u32 k = 0; k < n; k++, p += 2) {
      u32 op = mus_rd16(p);
      // Numbers past the table are ignored, but the pointer still moves over them to keep the
      // lists in step.
      if (op < 64) mus_fx_memory_group[op] = (u8)g;
    }
  }
  // The second section is read twice from here, first to size the lists and then to fill them.
  const u8 *list_b = p;
  u32 counts[64] = {0};
  for (u32 g = 0; g < groups; g++) {
    u32 n = mus_rd16(p);
    p += 2;
    for (u32 k = 0; k < n; k++, p += 2) {
      u32 op = mus_rd16(p);
      if (op < 64) counts[op]++;
    }
  }
  // Each effect in use needs its group numbers plus a count byte: effects named by 2 groups and by
  // 1 take 3 + 2 = 5 bytes.
  u32 total = 0;
  for (u32 op = 0; op < 64; op++)
    if (counts[op]) total += counts[op] + 1;
  mus_memory_group_count = groups;
  if (total == 0) return 0;
  mus_fx_memory_block = (u8 *)mus_pool_alloc(mus_engine_pool, total, 1, 1);
  if (!mus_fx_memory_block) return 1;
  u8 *out = mus_fx_memory_block;
  for (u32 op = 0; op < 64; op++) {
    if (!counts[op]) continue;
    mus_fx_memory_stores[op] = out;
    *out = 0;
    out += counts[op] + 1;
  }
  p = list_b;
  for (u32 g = 0; g < groups; g++) {
    u32 n = mus_rd16(p);
    p += 2;
    for (u32 k = 0; k < n; k++, p += 2) {
      u32 op = mus_rd16(p);
      if (op >= 64) continue;
      u8 *list = mus_fx_memory_stores[op];
      // The count byte doubles as the write position: the first group goes to index 1, the next to
      // 2.
      list[1 + list[0]] = (u8)g;
      list[0]++;
    }
  }
  return 0;
}

// Visited-row bitmaps: one per playable order entry (a group between two
// 65533 markers shares one), none for 65534 and 65535, and the scratch bitmap.
static int mus_visited_build(void) {
  const MUS_SONG_INFO *info = mus_song_info;
  u32 count = info->order_count;
  // This pass counts the bitmaps and the later one hands them out, so both must treat markers
  // alike. Orders 3, 65533, 4, 5, 65533, 65535 need two: one for the first entry and one shared by
  // the two inside the group.
  u32 maps = 0;
  bool in_group = false, group_has_map = false;
  for (u32 i = 0; i < count; i++) {
    u16 e = info->orders[i];
    if (e == 65533) {
      in_group = !in_group;
      group_has_map = false;
      continue;
    }
    if (e >= 65534) continue;
    if (in_group) {
      if (!group_has_map) maps++;
      group_has_map = true;
    } else {
      maps++;
    }
  }
  u32 pointer_bytes = count * (u32)sizeof(u8 *);
  // Each bitmap is 8 bytes, and the extra one is the scratch bitmap.
  u32 bytes = pointer_bytes + (maps + 1) * 8;
  u8 *block = (u8 *)mus_pool_alloc(mus_engine_pool, bytes, 8, 1);
  if (!block) return 1;
  // Zeroing clears the bitmaps and also leaves null pointers for the entries the second pass
  // skips.
  memset(block, 0, bytes);
  mus_visited_rows = (u8 **)block;
  u8 *map = block + pointer_bytes;
  in_group = false;
  u8 *group_map = nullptr;
  for (u32 i = 0; i < count; i++) {
    u16 e = info->orders[i];
    if (e == 65533) {
      in_group = !in_group;
      group_map = nullptr;
      continue;
    }
    if (e >= 65534) continue;
    if (in_group) {
      if (!group_map) {
        group_map = map;
        map += 8;
      }
      mus_visited_rows[i] = group_map;
    } else {
      mus_visited_rows[i] = map;
      map += 8;
    }
  }
  // After the last assignment, map stands at the one bitmap left over.
  mus_visited_scratch = map;
  mus_visited_count = count;
  return 0;
}

// Starts the song of a slot, stopping the current one first, so even an empty slot leaves nothing
// playing. Everything that can fail runs before the commit; the position is set only after it.
int mus_song_start(u32 slot) {
  mus_song_stop(slot);
  if (slot >= 16 || !mus_song_slots[slot]) return MUS_START_EMPTY;
  if (!mus_engine_pool) return MUS_START_NO_MEMORY;
  MUS_SONG *song = mus_song_slots[slot];
  // Kept so that a failed start can put the slot counts back.
  u32 voice_slots_before = mus_voice_fx_slots, channel_slots_before = mus_channel_fx_slots;
  mus_current_song = song;
  mus_song_name = song->name;
  mus_song_info = song->info;
  mus_extra_count = song->extra_count;
  mus_instrument_count = song->instrument_count;
  mus_track_count = song->track_count;
  mus_bus_count = song->bus_count;
  mus_instruments = song->instruments;
  mus_tracks = song->tracks;
  mus_buses = song->buses;
  int failed = 0;
  // The loop runs once; it gives every failure the same way out through break.
  do {
    if (mus_fx_memory_build()) {
      failed = 1;
      break;
    }
    u32 highest = 0;
    bool any = false;
    for (u32 t = 0; t < mus_track_count; t++) {
      if (!any || mus_tracks[t]->channel > highest) highest = mus_tracks[t]->channel;
      any = true;
    }
    // Channel numbers may have gaps, so the count is the highest plus one, and a song without
    // tracks still gets one channel.
    mus_channel_count = any ? highest + 1 : 1;
    if (mus_runtime_alloc() || mus_visited_build()) {
      failed = 1;
      break;
    }
    // Effect slots sized for the most one row can ask: an effect per track
    // plus a held note delay, and the slots of a voice's effects; rendering
    // never allocates, so a full slot table drops an effect instead.
    if (mus_channel_fx_slots < 2 * mus_channel_count) mus_channel_fx_slots = 2 * mus_channel_count;
    // The count only grows from song to song: 10 channels raise it to 20, while 3 stay at 16.
    if (mus_channel_fx_slots < 16) mus_channel_fx_slots = 16;
    if (mus_voice_fx_slots < 4) mus_voice_fx_slots = 4;
    if (mus_voice_arrays_ensure()) {
      failed = 1;
      break;
    }
  } while (false);
  if (failed) {
    // Nothing of the start stays: the views, the memory lookup, the runtime
    // and the bitmaps go as at a stop, then every flagged block of the start.
    mus_song_stop(slot);
    mus_pool_rollback(mus_engine_pool);
    mus_voice_fx_slots = voice_slots_before;
    mus_channel_fx_slots = channel_slots_before;
    return MUS_START_NO_MEMORY;
  }
  // From here the blocks outlast any rollback and are freed by the next stop.
  mus_pool_commit(mus_engine_pool);
  // A new song starts at its first order: the position a previous song left
  // may be a marker or past the end of this one.
  i64 first = mus_order_playable(0);
  mus_position.order = 0;
  mus_position.row = 0;
  // A song with no playable order still starts, with the end marker as its pattern.
  mus_position.pattern = first >= 0 ? mus_song_info->orders[first] : 65535;
  if (first > 0) mus_position.order = (u32)first;
  mus_set_position();
  return MUS_START_OK;
}

int mus_api_song_start(u32 slot) { return mus_song_start(slot); }

void mus_api_song_reset(void) {
  // Without a song there is nothing to rewind (and no song data to touch).
  if (!mus_current_song) return;
  mus_song_reset();
}

int mus_api_song_create(u32 slot) { return mus_song_create_empty(slot); }

// ---- Parameters ----------------------------------------------------------------------

int mus_set_params(u32 mix_volume, u16 rate, u8 format, u8 play_state, u16 order, u16 row,
                   u16 separation, u16 balance) {
  int result = 0;
  if (mix_volume != MUS_KEEP_U32) mus_mix_volume = mix_volume;
  if (rate != MUS_KEEP_U16) {
    if (rate < MUS_RATE_MIN) {
      result = 1;
    } else {
      u32 old_fpu = mus_frames_per_unit;
      // The share of the unit still to render, 16.16. Applied to the new unit length below, it
      // keeps the song at the same moment: half a unit left stays half a unit.
      u64 ratio = old_fpu ? ((u64)mus_unit_frames_left << 16) / old_fpu : 0;
      mus_output_rate = rate;
      mus_frames_per_unit_update();
      mus_unit_frames_left = (u32)(((u64)mus_frames_per_unit * ratio) >> 16);
      // The step does not depend on the rate, but the tempo value is the
      // song's current one; keep the accumulator as it stands.
      if (mus_current_song) mus_subtick_step_set(mus_tempo_value);
      // Every voice's step follows the new rate.
      for (u32 v = 0; mus_voices && v < mus_voice_count; v++)
        if (!(mus_voices[v].flags & MUS_VOICE_FREE))
          mus_voices[v].step = (u32)(((u64)mus_voices[v].frequency << 8) / mus_output_rate);
    }
  }
  // Set before the order step, which may clear the playing bit again when no playable order
  // follows.
  if (play_state != MUS_KEEP_U8) mus_play_state = play_state;
  if (format != MUS_KEEP_U8) {
    mus_output_format = format;
    // Runs for any format passed, even the one already set.
    mus_mix_history_clear();
  }
  // Order and row steps need a song; without one they touch nothing.
  if (order != MUS_KEEP_U16 && mus_current_song) {
    // A marker may be asked for; the position then moves to the next playable order.
    i64 found = mus_order_playable(order);
    mus_position.row = 0;
    if (found < 0) {
      // No playable order from there: the song stops as at its end.
      mus_position.order = order;
      mus_position.pattern = 65535;
      mus_play_state &= (u8)~MUS_PLAY_PLAYING;
    } else {
      mus_position.order = (u32)found;
      mus_position.pattern = mus_song_info->orders[found];
    }
    mus_set_position();
  }
  // Comes after the order step, which resets the row to 0, so a call giving both lands on the
  // given row.
  if (row != MUS_KEEP_U16 && mus_current_song) {
    mus_position.row = row;
    mus_set_position();
  }
  if (separation != MUS_KEEP_U16) mus_stereo_separation = separation;
  if (balance != MUS_KEEP_U16) mus_balance = balance > 256 ? 256 : balance;
  return result;
}

void mus_get_params(MUS_PARAMS *out) {
  if (!out) return;
  out->mix_volume = mus_mix_volume;
  out->rate = mus_output_rate;
  out->format = mus_output_format;
  out->play_state = mus_play_state;
  out->order = (u16)mus_position.order;
  out->row = (u16)mus_position.row;
  out->separation = mus_stereo_separation;
  out->balance = mus_balance;
}

void mus_channel_mute(u32 channel, u8 audible) {
  if (!mus_channels) return;
  u32 first = channel, last = channel;
  // Channel 256 stands for every channel of the song.
  if (channel == 256) {
    first = 0;
    last = mus_channel_count ? mus_channel_count - 1 : 0;
    if (mus_channel_count == 0) return;
  } else if (channel >= mus_channel_count) {
    // Only the channels of the current song exist.
    return;
  }
  for (u32 c = first; c <= last; c++) {
    if (audible)
      mus_channels[c].flags &= (u8)~MUS_CHANNEL_MUTED;
    else
      mus_channels[c].flags |= MUS_CHANNEL_MUTED;
  }
}

// ---- Render driver -------------------------------------------------------------------

static u32 mus_frame_shift(void) {
  // The shift from frames to bytes: 16-bit stereo gives 2, so 4 bytes a frame, and 8-bit mono
  // gives 0.
  return (u32)((mus_output_format & MUS_FORMAT_STEREO) ? 1 : 0) + ((mus_output_format & MUS_FORMAT_16BIT) ? 1 : 0);
}

// Mixes in pieces no longer than the mix buffers: 800 frames with chunks of 360 run as 360, 360
// and 80.
void mus_render_frames(u8 *dest, u32 frames) {
  u32 shift = mus_frame_shift();
  mus_render_dest_right = nullptr;
  while (frames) {
    u32 n = frames < mus_chunk_frames ? frames : mus_chunk_frames;
    mus_render_dest = dest;
    mus_mix_chunk(n);
    dest += (u64)n << shift;
    frames -= n;
  }
}

void mus_render_frames_split(u8 *left, u8 *right, u32 frames) {
  // Each side holds one sample per frame, so the stereo bit does not count here.
  u32 shift = (mus_output_format & MUS_FORMAT_16BIT) ? 1 : 0;
  while (frames) {
    u32 n = frames < mus_chunk_frames ? frames : mus_chunk_frames;
    mus_render_dest = left;
    mus_render_dest_right = right;
    mus_mix_chunk(n);
    left += (u64)n << shift;
    right += (u64)n << shift;
    frames -= n;
  }
  // Cleared so that the mixer does not keep a pointer to the caller's memory.
  mus_render_dest_right = nullptr;
}

enum MusRenderKind { MUS_RENDER_INTERLEAVED, MUS_RENDER_SPLIT, MUS_RENDER_SKIP };

// The pointers are references: each call moves them past what it wrote, ready for the next
// stretch. Skipping moves the voices on and leaves the pointers alone.
static void mus_render_some(MusRenderKind kind, u8 *&left, u8 *&right, u32 frames) {
  if (frames == 0) return;
  if (kind == MUS_RENDER_SKIP) {
    mus_advance_voices(frames);
    return;
  }
  if (kind == MUS_RENDER_SPLIT) {
    mus_render_frames_split(left, right, frames);
    u32 shift = (mus_output_format & MUS_FORMAT_16BIT) ? 1 : 0;
    left += (u64)frames << shift;
    right += (u64)frames << shift;
    return;
  }
  mus_render_frames(left, frames);
  left += (u64)frames << mus_frame_shift();
}

static void mus_render_run(MusRenderKind kind, u8 *left, u8 *right, u32 frames) {
  // When not playing, the voices are still mixed, but the unit counter stands still and no tick
  // runs.
  if (!(mus_play_state & MUS_PLAY_PLAYING)) {
    mus_render_some(kind, left, right, frames);
    return;
  }
  for (;;) {
    if (mus_unit_frames_left >= 65536) {
      u32 w = mus_unit_frames_left >> 16;
      // The request ends inside this unit; the rest is rendered after the loop. A request ending
      // exactly on the boundary goes on and starts the next unit, ticks included.
      if (frames < w) break;
      mus_render_some(kind, left, right, w);
      frames -= w;
      // The fraction carries over: at 352.8 frames a unit, the first renders 352 and the next 353.
      mus_unit_frames_left &= 0xFFFF;
      continue;
    }
    if (mus_frames_per_unit < 65536) break;  // never reached for rates the engine takes
    mus_unit_frames_left += mus_frames_per_unit;
    // With a step of 157286 and a balance of 0, three ticks bring it back to 39322; the next unit
    // then needs two. Over time that averages 2.4 ticks a unit.
    mus_subtick_accumulator -= (i32)mus_subtick_step;
    while (mus_subtick_accumulator < 0) {
      // A song that ended within this render sequences no further.
      if (mus_play_state & MUS_PLAY_PLAYING) mus_tick();
      // Added even when the song has ended, or this loop would not finish.
      mus_subtick_accumulator += 65536;
    }
  }
  mus_render_some(kind, left, right, frames);
  // After the first break, frames is below the whole frames left, so the subtraction cannot go
  // below zero.
  mus_unit_frames_left -= frames << 16;
}

int mus_render(u8 *dest, u32 bytes) {
  if (!dest) return 0;
  if (!mus_current_song || mus_out_buffer_count == 0) {
    // The caller's buffer must hold exactly what it asked for.
    mus_fill_silence(dest, bytes);
    return 0;
  }
  mus_render_run(MUS_RENDER_INTERLEAVED, dest, nullptr, bytes >> mus_frame_shift());
  return 0;
}

int mus_api_render(u8 *dest, u32 bytes) { return mus_render(dest, bytes); }

int mus_render_split(u8 *left, u8 *right, u32 bytes) {
  if (!left || !right) return 0;
  // The byte count is for each side, not for both together.
  u32 frames = bytes >> ((mus_output_format & MUS_FORMAT_16BIT) ? 1 : 0);
  if (!mus_current_song || mus_out_buffer_count == 0) {
    mus_fill_silence(left, bytes);
    mus_fill_silence(right, bytes);
    return 0;
  }
  mus_render_run(MUS_RENDER_SPLIT, left, right, frames);
  return 0;
}

int mus_api_render_split(u8 *left, u8 *right, u32 bytes) { return mus_render_split(left, right, bytes); }

// Moves the song and its voices on by the time these bytes would take in the current interleaved
// format, writing nothing.
int mus_skip(u32 bytes) {
  if (!mus_current_song) return 0;
  mus_render_run(MUS_RENDER_SKIP, nullptr, nullptr, bytes >> mus_frame_shift());
  return 0;
}

int mus_api_skip(u32 bytes) { return mus_skip(bytes); }

// ---- Positions and length ------------------------------------------------------------

// A replay that never reaches its position must still end: at most an hour of
// sub-ticks at the fastest tempo.
static const u32 MUS_SEEK_SUBTICK_CAP = 3600u * 612u;

static u64 mus_frames_per_subtick(void) {
  if (mus_subtick_step == 0) return 0;
  return (((u64)1 << 32) / mus_subtick_step) * mus_frames_per_unit;
}

// Finds the time of the current position by replaying the song from its first playable order and
// adding up sub-tick lengths. Mode 1 runs full ticks and moves the voices along; any other mode
// uses the seek tick. Returns 2, with the frame count left at all ones, when there is no song or
// the position is not reached.
int mus_position_to_frames(u32 mode, u64 *frames) {
  if (frames) *frames = ~(u64)0;
  if (!mus_current_song) return 2;
  // Copied first, because the replay overwrites mus_position.
  MUS_POSITION target = mus_position;
  u8 saved_state = mus_play_state;
  i64 first = mus_order_playable(0);
  if (first < 0) return 2;
  // Loop is off during the replay: a position that is not reached again must end it.
  mus_play_state = (u8)((saved_state | MUS_PLAY_PLAYING) & ~MUS_PLAY_LOOP);
  mus_position.order = (u32)first;
  mus_position.row = 0;
  mus_position.pattern = mus_song_info->orders[first];
  mus_song_reset();
  mus_set_position();
  u64 total = 0, done_frames = 0;
  u64 per = mus_frames_per_subtick();
  u32 step_seen = mus_subtick_step;
  // A target on the first row needs no tick and gives 0 frames.
  bool reached = mus_position.order == target.order && mus_position.row == target.row;
  for (u32 n = 0; !reached && n < MUS_SEEK_SUBTICK_CAP && (mus_play_state & MUS_PLAY_PLAYING); n++) {
    if (mode == 1)
      mus_tick();
    else
      mus_tick_seek();
    total += per;
    if (mode == 1) {
      // Voices move by whole frames only; the fraction stays in total and counts towards a later
      // step.
      u64 whole = total >> 32;
      if (whole > done_frames) {
        u64 d = whole - done_frames;
        mus_advance_voices((u32)(d > 0xFFFFFFFFu ? 0xFFFFFFFFu : d));
        done_frames = whole;
      }
    }
    // A tempo change during the replay alters the length of the sub-ticks that follow.
    if (mus_subtick_step != step_seen) {
      step_seen = mus_subtick_step;
      per = mus_frames_per_subtick();
    }
    // Order and row alone would match on several ticks of the row; the counter condition picks one
    // of them.
    reached = mus_position.order == target.order && mus_position.row == target.row &&
              mus_tick_counter == mus_ticks_per_row;
  }
  if (!reached) {
    // The song goes back to where it stood, restarted at that row.
    mus_position = target;
    mus_song_reset();
    mus_set_position();
    mus_play_state = saved_state;
    return 2;
  }
  mus_play_state = saved_state;
  if (frames) *frames = total >> 32;
  return 0;
}

int mus_api_position_to_frames(u32 mode, u64 *frames) { return mus_position_to_frames(mode, frames); }

int mus_api_song_length(u64 *to_end, u64 *to_position) {
  if (to_end) *to_end = 0;
  if (to_position) *to_position = 0;
  if (!mus_current_song) return 1;
  MUS_POSITION start = mus_position;
  u8 saved_state = mus_play_state;
  // Looping is turned off, since a looping song would not come to an end.
  mus_play_state = (u8)((saved_state | MUS_PLAY_PLAYING) & ~MUS_PLAY_LOOP);
  u64 total = 0;
  u64 per = mus_frames_per_subtick();
  u32 step_seen = mus_subtick_step;
  for (u32 n = 0; n < MUS_SEEK_SUBTICK_CAP && (mus_play_state & MUS_PLAY_PLAYING); n++) {
    mus_tick_seek();
    total += per;
    if (mus_subtick_step != step_seen) {
      step_seen = mus_subtick_step;
      per = mus_frames_per_subtick();
    }
  }
  if (to_end) *to_end = total >> 32;
  // The frames to the position are those to where the song stood when asked,
  // not to its end: the replay brings the song back there.
  mus_position = start;
  u64 position = 0;
  // The replay takes the position restored above as its target. If it cannot be reached, the
  // result is all ones.
  mus_position_to_frames(0, &position);
  if (to_position) *to_position = position;
  // Needed although the replay restores a state too: that one was saved after the song had run to
  // its end.
  mus_play_state = saved_state;
  return 0;
}

// ---- Raw samples ---------------------------------------------------------------------

int mus_sample_play(const i8 *data, u32 rate, u8 mixed_volume, u8 pan, u16 flags, u32 loop_start,
                    u32 loop_end, u8 *voice) {
  // loop_end is also the end of a sample that does not loop, so it may not be zero.
  if (!data || !mus_voices || mus_voice_count == 0 || rate == 0 || loop_end == 0) return 1;
  u32 v = mus_voice_alloc();
  if (v >= mus_voice_count) return 1;
  MUS_VOICE *vs = &mus_voices[v];
  vs->sample = data;
  vs->position = 0;
  vs->fraction = 0;
  // Kept in 1/256 Hz, the unit the rate change in mus_set_params expects.
  vs->frequency = rate << 8;
  vs->mixed_volume = mixed_volume;
  vs->volume = mixed_volume;
  vs->pan = pan > 128 ? 128 : pan;
  // Only the low two bits and the loop bit are taken from the caller. The raw mark lets the voice
  // sound on when a song stops.
  vs->flags = (u16)((flags & (3 | MUS_VOICE_LOOP)) | MUS_VOICE_RAW);
  vs->end = loop_end;
  // A loop that ends at or before its start has no length, and the loop bit is dropped below.
  vs->loop_length = loop_end > loop_start ? loop_end - loop_start : 0;
  if (vs->loop_length == 0) vs->flags &= (u16)~MUS_VOICE_LOOP;
  // Samples per output frame as 16.16: a 22050 Hz sample at 44100 Hz gives 32768, half a sample.
  vs->step = (u32)((u64)rate * 65536 / mus_output_rate);
  vs->instrument = nullptr;
  MUS_MIX_VOICE *m = &mus_mix_voices[v];
  // Clears what the voice's previous use left in the mixer.
  memset(m, 0, sizeof(*m));
  m->gain_left = MUS_GAIN_NEW;
  m->kind = 255;
  if (voice) *voice = (u8)v;
  return 0;
}
