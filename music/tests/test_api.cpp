// The control interface: set-up, song start and stop with their failures,
// parameters, mute, the time base and rendering with and without a song.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mus_internal.h"
#include "mus_play.h"
#include "s3m_fixture.h"
#include "support_engine.h"

namespace {

using namespace s3mfix;

// Drives the module's control calls from outside and checks them through the global state they
// leave: current song, position, play state, buffers, voices and pool counts. Most tests build an
// S3M image in memory, convert it, put the song in a slot, start it, reset it, set the play state
// and render into a buffer prefilled with 0xEE, so that unwritten bytes show. That state is
// global, so SetUp builds the engine afresh and TearDown takes it down in a fixed order that
// doubles as a leak check. The tests around failed starts count pool blocks before and after.
class ApiTest : public ::testing::Test {
 protected:
  // ASSERT stops at the first step that fails, since each later step builds on the earlier ones:
  // the pool and host need the engine, and the parameters need a configured player.
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    pool_ = mus_pool_create();
    ASSERT_NE(pool_, nullptr);
    ASSERT_EQ(mus_host_install(), 0);
    ASSERT_EQ(mus_configure(128, 1, 1, 0, 0, 8, 360), 0);
    // The fourth argument is the play state: bit 0 runs the song and bit 1 loops it, so 0 leaves
    // it stopped, 1 plays once, 2 is paused and 3 plays in a loop. The fifth and sixth are the
    // order and row to go to. A MUS_KEEP marker leaves its parameter as it was.
    mus_set_params(131072, 44100, 19, 0, MUS_KEEP_U16, MUS_KEEP_U16, 256, 128);
  }
  // The order matters: the song's runtime and the voice arrays live in the engine pool, so both
  // must be gone before mus_host_clear can report it empty, and the songs must be freed before the
  // pool that holds them is destroyed.
  void TearDown() override {
    // 0 disarms the allocation failure, so that a test which ended early does not pass it on to
    // the next one.
    mus_pool_fail_countdown = 0;
    mus_api_song_stop();
    for (u32 s = 0; s < 16; s++) mus_song_free(s, pool_);
    mus_api_voice_arrays_free();
    EXPECT_EQ(mus_host_clear(), 1) << "the engine pool holds nothing at exit";
    EXPECT_EQ(mus_pool_destroy(pool_), 1);
    ks_test_engine_stop();
  }
  // The file image dies on return, so the song must hold its own copy of all it needs. The caller
  // has to put the song in a slot, because TearDown frees songs by slot.
  MUS_SONG *load(const Module &m) {
    std::vector<uint8_t> file = build(m);
    return mus_s3m_convert(file.data(), (u32)file.size(), 2, pool_);
  }
  // Gives one looping 2000-byte sample, a ramp from 128 to 226 repeated every 50 bytes, and a note
  // on channel 0 at every 8th row, rising from 0x40 to 0x47. The loop keeps a note sounding
  // however long a test renders. In `orders`, 254 is a marker to skip and 255 ends the list.
  static Module tune(std::vector<uint8_t> orders, int patterns) {
    Module m;
    Sample s;
    s.length = 2000;
    s.flags = 1;
    s.loop_end = 2000;
    for (int i = 0; i < 2000; i++) s.data.push_back((uint8_t)(128 + (i % 50) * 2));
    m.samples = {s};
    m.orders = orders;
    m.patterns.resize((size_t)patterns);
    for (int p = 0; p < patterns; p++)
      for (int r = 0; r < 64; r += 8) m.patterns[(size_t)p].push_back(note(r, 0, 0x40 + (r / 8), 1));
    return m;
  }
  // Converted songs live here while the runtime of a start comes from mus_engine_pool, so tests
  // can count the two apart.
  MUS_POOL *pool_ = nullptr;
};

// Silence depends on the format: in these cases it is 0 where bit 4 is set and 128 where it is
// clear.
TEST_F(ApiTest, RenderWithoutASongFillsExactlyTheBytesAskedWithSilence) {
  struct Case {
    u8 format;
    u8 silence;
  } cases[] = {{19, 0}, {2, 128}, {0, 128}, {16 | 2, 0}};
  for (const Case &c : cases) {
    mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, c.format, 3, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16,
                   MUS_KEEP_U16);
    // 997 is no whole number of format 19's 4-byte frames: 249 frames end at byte 996. Byte 996 is
    // therefore checked only for formats with bit 0 clear, and the last three bytes guard against
    // writing too far.
    std::vector<u8> buf(1000, 0xEE);
    EXPECT_EQ(mus_api_render(buf.data(), 997), 0);
    for (u32 i = 0; i < 996; i++) ASSERT_EQ(buf[i], c.silence) << (int)c.format << " byte " << i;
    if (!(c.format & 1)) {
      EXPECT_EQ(buf[996], c.silence);
    }
    for (u32 i = 997; i < 1000; i++) EXPECT_EQ(buf[i], 0xEE) << "past the bytes asked for";
  }
  // Reset, order and row steps without a song touch no song data.
  mus_api_song_reset();
  EXPECT_EQ(mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, MUS_KEEP_U8, 3, 10, MUS_KEEP_U16,
                           MUS_KEEP_U16), 0);
  std::vector<u8> l(40, 0xEE), r(40, 0xEE);
  EXPECT_EQ(mus_api_render_split(l.data(), r.data(), 40), 0);
  // Silence is 0 here because the last case above left format 18 set.
  EXPECT_EQ(l[39], 0);
  EXPECT_EQ(r[39], 0);
  EXPECT_EQ(mus_api_skip(4000), 0);
}

// The cases build on each other: a refused rate returns 1 and keeps the rate of the case before,
// so 0 is expected to leave 8000. The time base must stay above 0 after a refusal too.
TEST_F(ApiTest, RatesOutsideTheRangeAreRefused) {
  struct Case {
    u32 rate;
    int result;
    u16 after;
  } cases[] = {{7999, 1, 44100}, {8000, 0, 8000}, {0, 1, 8000}, {65535 - 1, 0, 65534}, {22050, 0, 22050}};
  for (const Case &c : cases) {
    EXPECT_EQ(mus_set_params(MUS_KEEP_U32, (u16)c.rate, MUS_KEEP_U8, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16,
                             MUS_KEEP_U16, MUS_KEEP_U16),
              c.result)
        << c.rate;
    MUS_PARAMS p;
    mus_get_params(&p);
    EXPECT_EQ(p.rate, c.after) << c.rate;
    EXPECT_GT(mus_frames_per_unit, 0u);
  }
}

TEST_F(ApiTest, TimeBaseAndUnchangedMarkers) {
  mus_set_params(MUS_KEEP_U32, 44100, MUS_KEEP_U8, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16,
                 MUS_KEEP_U16);
  // One unit is 8 ms, held in frames with 16 fraction bits: 44100 x 8 / 1000 = 352.8 frames, times
  // 65536 and truncated.
  EXPECT_EQ(mus_frames_per_unit, 23121100u);
  // With step and accumulator at 0 there is no part of an old step to carry over, so the next call
  // shows the bare conversion.
  mus_subtick_step = 0;
  mus_subtick_accumulator = 0;
  // The argument shrinks as the tempo grows: 4800000 x 125 equals 2400000 x 250. The step has 16
  // fraction bits, so 2.4 sub-ticks become 157286.4, truncated.
  mus_subtick_step_set(4800000);
  EXPECT_EQ(mus_subtick_step, 157286u) << "tempo 125: 2.4 sub-ticks per 8 ms unit";
  // A tempo change keeps the accumulator's part of a step.
  mus_subtick_accumulator = -78643;  // half of the step
  mus_subtick_step_set(2400000);     // tempo 250
  EXPECT_EQ(mus_subtick_step, 314572u);
  // The step doubles, so the accumulator must double with it: half of 157286 becomes half of
  // 314572. The margin of 8 allows for rounding in the rescale.
  EXPECT_NEAR(mus_subtick_accumulator, -157286, 8);
  // A rate change keeps the fraction of the unit already played.
  mus_unit_frames_left = mus_frames_per_unit / 4;
  mus_set_params(MUS_KEEP_U32, 22050, MUS_KEEP_U8, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16,
                 MUS_KEEP_U16);
  // Halving the rate halves the unit to 11560550, so the 5780275 left must drop to about 2890137.
  // Kept as it was, it would stand for half a unit instead of a quarter.
  EXPECT_NEAR((double)mus_unit_frames_left / mus_frames_per_unit, 0.25, 1e-4);
  MUS_PARAMS before, after;
  mus_get_params(&before);
  EXPECT_EQ(mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16,
                           MUS_KEEP_U16, MUS_KEEP_U16), 0);
  mus_get_params(&after);
  EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
}

// Before the first reset of a song the time base may still be 0: a rate change
// then has no part of a unit or a step to rescale (and must not divide by them).
TEST_F(ApiTest, RateChangeBeforeTheFirstResetDividesByNothing) {
  MUS_SONG *song = load(tune({0, 255}, 1));
  ASSERT_NE(song, nullptr);
  mus_api_song_set(0, song);
  ASSERT_EQ(mus_api_song_start(0), 0);
  // The leftovers 1000 and -5000 are set on purpose against bases of 0: a plain ratio would divide
  // by 0, and keeping them would carry a meaningless remainder into the new time base. Both must
  // come out as 0.
  mus_frames_per_unit = 0;
  mus_unit_frames_left = 1000;
  mus_subtick_step = 0;
  mus_subtick_accumulator = -5000;
  EXPECT_EQ(mus_set_params(MUS_KEEP_U32, 22050, MUS_KEEP_U8, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16,
                           MUS_KEEP_U16, MUS_KEEP_U16), 0);
  // The product is over 11 thousand million, too large for 32 bits, hence the 64-bit constant
  // before the cast.
  EXPECT_EQ(mus_frames_per_unit, (u32)(22050ull * 8 * 65536 / 1000));
  EXPECT_EQ(mus_unit_frames_left, 0u);
  EXPECT_GT(mus_subtick_step, 0u);
  EXPECT_EQ(mus_subtick_accumulator, 0);
}

// An index far beyond the 16 slots that TearDown walks must give the same answer as an empty slot,
// not read past the table.
TEST_F(ApiTest, StartingAnEmptySlotLeavesNoCurrentSong) {
  EXPECT_EQ(mus_api_song_start(3), MUS_START_EMPTY);
  EXPECT_EQ(mus_current_song, nullptr);
  EXPECT_EQ(mus_api_song_start(99), MUS_START_EMPTY);
}

TEST_F(ApiTest, SongStartBuildsTheRuntimeAndStopFreesIt) {
  MUS_SONG *song = load(tune({0, 255}, 1));
  ASSERT_NE(song, nullptr);
  // Taken before the start, so that the count after the stop shows what the start left behind.
  u32 engine_before = mus_pool_used_count(mus_engine_pool);
  mus_api_song_set(0, song);
  ASSERT_EQ(mus_api_song_start(0), 0);
  EXPECT_EQ(mus_current_song, song);
  EXPECT_EQ(mus_channel_count, 32u);
  EXPECT_EQ(mus_out_buffer_count, 1u);
  EXPECT_EQ(mus_out_buffer_bytes[0], 360u * 8);
  EXPECT_EQ(mus_bus_mix_count, 0u);
  EXPECT_NE(mus_scratch_buffer, nullptr);
  EXPECT_EQ(mus_memory_group_count, 4u) << "mode 2 group lists";
  // The index is the effect's opcode, 32 plus the letter's place in the alphabet: A is 33, D 36, G
  // 39 and H 40. 255 means no group, and each entry must return to it when the song stops.
  EXPECT_EQ(mus_fx_memory_group[39], 1) << "G reads group 1";
  ASSERT_NE(mus_fx_memory_stores[36], nullptr);
  // The first entry of a store list is the number of groups that follow.
  EXPECT_EQ(mus_fx_memory_stores[36][0], 1) << "D writes one group";
  EXPECT_EQ(mus_fx_memory_group[40], 2);
  EXPECT_EQ(mus_fx_memory_group[33], 255) << "A reads no group";
  EXPECT_GE(mus_channel_fx_slots, 2 * mus_channel_count) << "room for an effect per track and a note delay";
  EXPECT_GE(mus_voice_fx_slots, 4u);
  ASSERT_NE(mus_visited_rows, nullptr);
  EXPECT_NE(mus_visited_rows[0], nullptr);
  EXPECT_EQ(mus_visited_rows[1], nullptr) << "the end marker has no bitmap";
  mus_api_song_stop();
  EXPECT_EQ(mus_current_song, nullptr);
  EXPECT_EQ(mus_channel_count, 0u);
  EXPECT_EQ(mus_visited_rows, nullptr);
  EXPECT_EQ(mus_out_buffer_count, 0u);
  EXPECT_EQ(mus_fx_memory_group[39], 255);
  EXPECT_EQ(mus_pool_used_count(mus_engine_pool), engine_before + 1) << "only the channel arrays sized for the song stay";
  EXPECT_EQ(mus_song_slots[0], song) << "the slot keeps its song";
}

TEST_F(ApiTest, VisitedRowGroupsShareOneBitmap) {
  Module m = tune({0, 254, 1, 255}, 2);
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr);
  // Orders 65533 ... 65533 form a group; set them in the image.
  u16 orders[] = {0, 65533, 1, 0, 65533, 65533, 65533, 1, 65534};
  // The converter's own array is put back at the end, after the stop, so that the song holds no
  // pointer to the local array once this function returns and TearDown frees it.
  u16 *saved = song->info->orders;
  u16 saved_count = song->info->order_count;
  song->info->orders = orders;
  song->info->order_count = 9;
  mus_api_song_set(1, song);
  ASSERT_EQ(mus_api_song_start(1), 0);
  EXPECT_NE(mus_visited_rows[0], nullptr);
  EXPECT_EQ(mus_visited_rows[1], nullptr);
  EXPECT_NE(mus_visited_rows[2], nullptr);
  // The 65533 markers at 1, 4, 5 and 6 cut the list into three groups: order 0, orders 2 and 3,
  // and order 7. A bitmap is shared within a group only, and repeated markers make no group of
  // their own.
  EXPECT_EQ(mus_visited_rows[2], mus_visited_rows[3]);
  EXPECT_NE(mus_visited_rows[0], mus_visited_rows[2]);
  EXPECT_EQ(mus_visited_rows[5], nullptr) << "markers have none";
  EXPECT_NE(mus_visited_rows[7], nullptr);
  EXPECT_NE(mus_visited_rows[7], mus_visited_rows[2]);
  EXPECT_EQ(mus_visited_rows[8], nullptr);
  mus_api_song_stop();
  song->info->orders = saved;
  song->info->order_count = saved_count;
}

// Each pass runs song 0, then lets the n-th allocation of starting song 1 fail, with n growing
// until a start needs fewer than n allocations. Starting over a running song also covers the stop
// of the old one.
TEST_F(ApiTest, EveryAllocationFailureOfAStartLeavesNoSongAndNoBlock) {
  MUS_SONG *first = load(tune({0, 255}, 1));
  MUS_SONG *second = load(tune({0, 1, 255}, 2));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  mus_api_song_set(0, first);
  mus_api_song_set(1, second);
  // One start and stop up front, so that the channel arrays, which outlive a stop, exist before
  // the first pass.
  ASSERT_EQ(mus_api_song_start(0), 0);
  mus_api_song_stop();
  int failures = 0;
  for (u32 n = 1; n < 60; n++) {
    ASSERT_EQ(mus_api_song_start(0), 0);
    u32 engine_used = mus_pool_used_count(mus_engine_pool);
    u32 song_used = mus_pool_used_count(pool_);
    mus_pool_fail_countdown = n;
    int result = mus_api_song_start(1);
    // The countdown reaches 0 only if the failure was really delivered. It must be read before it
    // is cleared, and cleared before any later call allocates.
    bool failed = mus_pool_fail_countdown == 0;
    mus_pool_fail_countdown = 0;
    if (!failed) {
      EXPECT_EQ(result, 0);
      break;
    }
    failures++;
    EXPECT_EQ(result, MUS_START_NO_MEMORY) << n;
    EXPECT_EQ(mus_current_song, nullptr) << n;
    EXPECT_EQ(mus_channel_count, 0u);
    EXPECT_EQ(mus_out_buffer_count, 0u);
    EXPECT_EQ(mus_visited_rows, nullptr);
    EXPECT_EQ(mus_pool_flagged_count(mus_engine_pool), 0u) << n;
    EXPECT_LE(mus_pool_used_count(mus_engine_pool), engine_used) << "the first song's runtime went with its stop";
    EXPECT_EQ(mus_pool_used_count(pool_), song_used) << "the slot's song is untouched";
    EXPECT_EQ(mus_song_slots[1], second);
    // Rendering after a failed start is silence of the bytes asked for.
    std::vector<u8> buf(64, 0xEE);
    mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, 19, 3, 0, 0, MUS_KEEP_U16, MUS_KEEP_U16);
    mus_api_render(buf.data(), 60);
    EXPECT_EQ(buf[59], 0);
    EXPECT_EQ(buf[60], 0xEE);
    // A later start still works.
    ASSERT_EQ(mus_api_song_start(1), 0) << n;
    mus_api_song_stop();
  }
  // Without this the test would pass even if no allocation had ever been made to fail, since the
  // loop would end on its first pass.
  EXPECT_GE(failures, 4);
}

TEST_F(ApiTest, SongStartRewindsToTheFirstPlayableOrder) {
  MUS_SONG *long_song = load(tune({0, 1, 0, 1, 0, 255}, 2));
  MUS_SONG *short_song = load(tune({254, 254, 0, 255}, 1));
  MUS_SONG *no_order = load(tune({254, 255}, 1));
  ASSERT_TRUE(long_song && short_song && no_order);
  mus_api_song_set(0, long_song);
  ASSERT_EQ(mus_api_song_start(0), 0);
  mus_api_song_reset();
  // Leaves the position at order 4, row 40, which the shorter song started next must not inherit:
  // its order list has only four entries.
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, 3, 4, 40, MUS_KEEP_U16, MUS_KEEP_U16);
  EXPECT_EQ(mus_position.order, 4u);
  EXPECT_EQ(mus_position.row, 40u);
  mus_api_song_stop();
  // The next song starts at its first playable order, past its markers.
  mus_api_song_set(1, short_song);
  ASSERT_EQ(mus_api_song_start(1), 0);
  EXPECT_EQ(mus_position.order, 2u);
  EXPECT_EQ(mus_position.row, 0u);
  EXPECT_EQ(mus_position.pattern, 0);
  mus_api_song_reset();
  // Order 0 is asked for but is a marker, so the position moves on to order 2.
  mus_set_params(131072, MUS_KEEP_U16, 19, 3, 0, 0, 256, 128);
  EXPECT_EQ(mus_position.order, 2u) << "the order step skips markers";
  EXPECT_TRUE(mus_play_state & MUS_PLAY_PLAYING);
  // A tenth of a second at 4 bytes a frame.
  std::vector<u8> buf(44100 * 4 / 10);
  mus_api_render(buf.data(), (u32)buf.size());
  // An order at or past the count is not playable, and a song without one stops.
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, 3, 9, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16);
  EXPECT_FALSE(mus_play_state & MUS_PLAY_PLAYING);
  mus_api_song_set(2, no_order);
  // The start itself succeeds without a playable order; it is the request to play that ends with
  // the playing bit clear.
  ASSERT_EQ(mus_api_song_start(2), 0);
  mus_api_song_reset();
  mus_set_params(131072, MUS_KEEP_U16, 19, 3, 0, 0, 256, 128);
  EXPECT_FALSE(mus_play_state & MUS_PLAY_PLAYING);
  mus_api_render(buf.data(), (u32)buf.size());
  mus_api_song_stop();
}

// A sample whose C4 speed is 0 has no pitch: its note is released, not played
// at the song's lowest frequency.
TEST_F(ApiTest, ANoteOfASampleWithoutSpeedIsSilent) {
  Module m = tune({0, 255}, 1);
  m.samples[0].c2spd = 0;
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr);
  // Without a lower limit the test would prove nothing, because a frequency of 0 would not be
  // raised to an audible one.
  ASSERT_GT(song->info->freq_lower, 0u) << "the song has a lower frequency limit";
  mus_api_song_set(0, song);
  ASSERT_EQ(mus_api_song_start(0), 0);
  mus_api_song_reset();
  mus_set_params(131072, 44100, 19, 1, 0, 0, 256, 128);
  std::vector<u8> buf(4410 * 4, 0xEE);
  mus_api_render(buf.data(), (u32)buf.size());
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), (long)buf.size()) << "every byte is silence";
}

TEST_F(ApiTest, ChannelMuteStaysWithinTheSongsChannels) {
  Module m = tune({0, 255}, 1);
  m.version = 0x1301;
  for (int i = 0; i < 32; i++) m.channels[i] = 255;
  m.channels[0] = 0;
  m.channels[1] = 1;
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr);
  mus_api_song_set(0, song);
  ASSERT_EQ(mus_api_song_start(0), 0);
  mus_api_song_reset();
  ASSERT_EQ(mus_channel_count, 32u) << "below 0x1400 the song has 32 tracks per pattern";
  // The cases are cumulative, so each mask includes what the earlier calls muted. Channel 256
  // stands for all channels; 32, 255 and 257 lie past the song's 32 and must change nothing. The
  // last three mute everything, open channel 5 alone, then open the rest.
  struct Case {
    u32 channel;
    u8 audible;
    u32 muted_mask;  // of channels 0..31 afterwards
  } cases[] = {{3, 0, 1u << 3}, {31, 0, (1u << 3) | (1u << 31)}, {32, 0, (1u << 3) | (1u << 31)},
               {255, 0, (1u << 3) | (1u << 31)}, {257, 0, (1u << 3) | (1u << 31)},
               {256, 0, 0xFFFFFFFFu}, {5, 1, 0xFFFFFFFFu & ~(1u << 5)}, {256, 1, 0}};
  for (const Case &c : cases) {
    mus_channel_mute(c.channel, c.audible);
    u32 mask = 0;
    for (u32 ch = 0; ch < 32; ch++)
      if (mus_channels[ch].flags & MUS_CHANNEL_MUTED) mask |= 1u << ch;
    EXPECT_EQ(mask, c.muted_mask) << c.channel << " " << (int)c.audible;
  }
  mus_api_song_stop();
  mus_channel_mute(0, 0);  // no song: nothing happens
}

TEST_F(ApiTest, RenderWritesExactlyWholeFramesOfTheBytesAsked) {
  MUS_SONG *song = load(tune({0, 255}, 1));
  mus_api_song_set(0, song);
  ASSERT_EQ(mus_api_song_start(0), 0);
  mus_api_song_reset();
  mus_set_params(131072, 44100, 19, 3, 0, 0, 256, 128);
  // The sizes cover one frame, a part frame at the end, a tenth of a second and less than a frame.
  // 1441 x 4 + 3 is 5767 bytes, of which 5764 may be written, so the check starts there; for 1
  // byte it starts at 0.
  for (u32 bytes : {4u, 1441u * 4 + 3, 17640u, 1u}) {
    std::vector<u8> buf(bytes + 8, 0xEE);
    mus_api_render(buf.data(), bytes);
    for (u32 i = bytes / 4 * 4; i < bytes + 8; i++) ASSERT_EQ(buf[i], 0xEE) << bytes;
  }
}

// Freeing goes straight to the playing song without a stop first, so the free must end playback
// itself, or the render below would read a song that is gone.
TEST_F(ApiTest, FreeingTheCurrentSongStopsIt) {
  MUS_SONG *song = load(tune({0, 255}, 1));
  mus_api_song_set(2, song);
  ASSERT_EQ(mus_api_song_start(2), 0);
  mus_song_free(2, pool_);
  EXPECT_EQ(mus_current_song, nullptr);
  EXPECT_EQ(mus_song_slots[2], nullptr);
  std::vector<u8> buf(400, 0xEE);
  mus_api_render(buf.data(), 400);
  EXPECT_EQ(buf[399], 0);
}

TEST_F(ApiTest, EmptySongInTheEnginePool) {
  // This song is made in the engine pool, not in pool_, so it has to go back through
  // mus_api_song_free.
  ASSERT_EQ(mus_api_song_create(4), 0);
  MUS_SONG *song = mus_song_slots[4];
  ASSERT_NE(song, nullptr);
  // 36 sub-ticks are 6 ticks of 6 sub-ticks each.
  EXPECT_EQ(song->info->ticks_per_row, 36u);
  EXPECT_EQ(song->info->order_count, 2);
  EXPECT_EQ(song->info->orders[1], 65535);
  ASSERT_EQ(mus_api_song_start(4), 0);
  EXPECT_EQ(mus_channel_count, 1u) << "no tracks: one channel";
  // Freeing it while it plays stops it and frees the record with the slot.
  mus_api_song_free(4);
  EXPECT_EQ(mus_current_song, nullptr);
  EXPECT_EQ(mus_song_slots[4], nullptr);
  // A failure at every allocation of the empty song leaves nothing behind.
  u32 used = mus_pool_used_count(mus_engine_pool);
  // Every n from 1 to 4 must fail, so creating the song takes at least four allocations, and each
  // one has to undo those before it.
  for (u32 n = 1; n <= 4; n++) {
    mus_pool_fail_countdown = n;
    EXPECT_NE(mus_api_song_create(5), 0) << n;
    mus_pool_fail_countdown = 0;
    EXPECT_EQ(mus_pool_used_count(mus_engine_pool), used);
    EXPECT_EQ(mus_song_slots[5], nullptr);
  }
}

TEST_F(ApiTest, RecordListChainsBlocksThatTheHostClearFrees) {
  u32 used = mus_pool_used_count(mus_engine_pool);
  // The second field is i + 1 because 0 there would mark the record as free. 40 records fill 16 +
  // 16 and 8 of a third block, hence two blocks from the pool.
  for (u32 i = 0; i < 40; i++) EXPECT_EQ(mus_record_list_add(1, i + 1, 2, 3, 4, 5, 6, 7), 0);
  EXPECT_EQ(mus_pool_used_count(mus_engine_pool), used + 2) << "16 in the static block, 16 per further block";
  // A record whose second field is 0 stays free and is reused.
  EXPECT_EQ(mus_record_list_add(1, 0, 2, 3, 4, 5, 6, 7), 0);
  EXPECT_EQ(mus_record_list_add(1, 0, 2, 3, 4, 5, 6, 7), 0);
  EXPECT_EQ(mus_pool_used_count(mus_engine_pool), used + 2);
}

// Each refused call changes a single argument of the accepted set, so the refusal can be put down
// to that one value.
TEST_F(ApiTest, ConfigurationIsChecked) {
  EXPECT_NE(mus_configure(0, 1, 1, 0, 0, 8, 360), 0);
  EXPECT_NE(mus_configure(257, 1, 1, 0, 0, 8, 360), 0);
  EXPECT_NE(mus_configure(128, 1, 1, 0, 0, 0, 360), 0);
  EXPECT_NE(mus_configure(128, 1, 1, 0, 0, 8, 0), 0);
  EXPECT_EQ(mus_configure(128, 1, 1, 0, 0, 8, 360), 0);
  for (u32 v = 0; v < 128; v++) EXPECT_TRUE(mus_voices[v].flags & MUS_VOICE_FREE);
}


// A song of one pattern at the given speed and tempo whose notes sound on
// every 8th row; its length is 64 rows of speed x 6 sub-ticks.
MUS_SONG *timed_song(MUS_POOL *pool, u8 speed, u8 tempo) {
  // Orders and patterns stay at the fixture's defaults, which must include a first pattern for the
  // notes below.
  Module m;
  Sample s;
  s.length = 2000;
  s.flags = 1;
  s.loop_end = 2000;
  for (int i = 0; i < 2000; i++) s.data.push_back((uint8_t)(128 + (i % 50) * 2));
  m.samples = {s};
  m.speed = speed;
  m.tempo = tempo;
  for (int r = 0; r < 64; r += 8) m.patterns[0].push_back(note(r, 0, 0x40, 1));
  std::vector<uint8_t> file = build(m);
  return mus_s3m_convert(file.data(), (u32)file.size(), 2, pool);
}

// `row` is where the song stands after `seconds`, rounded down. At speed 6, tempo 125, one second
// is 300 sub-ticks, and 300 / 36 gives row 8; at speed 3, tempo 255, a quarter second is 153, and
// 153 / 18 also gives row 8.
struct TempoCase {
  u8 speed, tempo;
  double seconds;
  u32 row;
};

TEST_F(ApiTest, SubTicksFollowTheTempoOnTheUnitGrid) {
  // Sub-ticks per second are tempo x 2.4: above tempo 52 a unit runs two or more.
  const TempoCase cases[] = {{6, 125, 1.0, 8}, {6, 200, 1.0, 13}, {6, 52, 2.0, 6}, {1, 125, 0.5, 25}, {3, 255, 0.25, 8}};
  for (const TempoCase &c : cases) {
    MUS_SONG *song = timed_song(pool_, c.speed, c.tempo);
    ASSERT_NE(song, nullptr);
    mus_api_song_set(0, song);
    ASSERT_EQ(mus_api_song_start(0), 0);
    mus_api_song_reset();
    mus_set_params(131072, 44100, 19, 1, 0, 0, 256, 128);
    u32 frames = (u32)(44100 * c.seconds);
    std::vector<u8> buf((size_t)frames * 4);
    mus_api_render(buf.data(), (u32)buf.size());
    EXPECT_EQ(mus_position.row, c.row) << "speed " << (int)c.speed << " tempo " << (int)c.tempo;
    mus_api_song_stop();
    mus_song_free(0, pool_);
  }
}

// Half a second is 150 sub-ticks, which puts the song on row 4 before the pause. The second half
// second must not count, and the third takes it to row 8.
TEST_F(ApiTest, PausedRenderKeepsThePositionAndTheVoices) {
  MUS_SONG *song = timed_song(pool_, 6, 125);
  mus_api_song_set(0, song);
  ASSERT_EQ(mus_api_song_start(0), 0);
  mus_api_song_reset();
  mus_set_params(131072, 44100, 19, 3, 0, 0, 256, 128);
  std::vector<u8> buf(44100 * 4 / 2);
  mus_api_render(buf.data(), (u32)buf.size());
  MUS_POSITION at = mus_position;
  u32 counter = mus_tick_counter;
  std::vector<u32> positions;
  for (u32 v = 0; v < mus_voice_count; v++) positions.push_back(mus_voices[v].position);
  // 2 clears the playing bit and keeps the loop bit. Order and row are kept by markers, since
  // giving them would itself move the position.
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, 2, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16);
  mus_api_render(buf.data(), (u32)buf.size());
  for (u8 b : buf) ASSERT_EQ(b, 0) << "a paused song is silent";
  EXPECT_EQ(mus_position.row, at.row);
  EXPECT_EQ(mus_position.order, at.order);
  EXPECT_EQ(mus_tick_counter, counter);
  for (u32 v = 0; v < mus_voice_count; v++) EXPECT_EQ(mus_voices[v].position, positions[v]) << v;
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, 3, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16);
  mus_api_render(buf.data(), (u32)buf.size());
  EXPECT_GT(mus_position.row, at.row) << "resumed from where it stood";
}

TEST_F(ApiTest, SongLengthAndPositionInFrames) {
  MUS_SONG *song = timed_song(pool_, 6, 125);
  mus_api_song_set(0, song);
  ASSERT_EQ(mus_api_song_start(0), 0);
  mus_api_song_reset();
  mus_set_params(131072, 44100, 19, 1, 0, 0, 256, 128);
  // 64 rows x 36 sub-ticks at 300 sub-ticks per second: 7.68 s.
  u64 to_end = 0, to_position = 0;
  EXPECT_EQ(mus_api_song_length(&to_end, &to_position), 0);
  // The margin is one sub-tick, 147 frames, plus one for rounding.
  EXPECT_NEAR((double)to_end, 7.68 * 44100, 44100 / 300.0 + 1);
  EXPECT_TRUE(mus_play_state & MUS_PLAY_PLAYING) << "the play state is restored";
  // Row 32 of order 0 is 32 x 36 sub-ticks from the start.
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, 1, 0, 32, MUS_KEEP_U16, MUS_KEEP_U16);
  u64 frames = 0;
  // Both modes must agree. The position is set again before each call, so that neither depends on
  // where the other's replay ended.
  for (u32 mode : {0u, 1u}) {
    mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, MUS_KEEP_U8, 0, 32, MUS_KEEP_U16, MUS_KEEP_U16);
    EXPECT_EQ(mus_api_position_to_frames(mode, &frames), 0) << mode;
    // 32 x 36 = 1152 sub-ticks, or 3.84 s, which is 169344 frames.
    EXPECT_NEAR((double)frames, 32 * 36 * 44100 / 300.0, 44100 / 300.0 + 1) << mode;
    EXPECT_EQ(mus_position.row, 32u) << "the replay ends at the position";
  }
  // From row 32 half the song is left and half lies behind; asking does not move the song.
  EXPECT_EQ(mus_api_song_length(&to_end, &to_position), 0);
  EXPECT_NEAR((double)to_end, 32 * 36 * 44100 / 300.0, 44100 / 300.0 + 1);
  EXPECT_NEAR((double)to_position, 32 * 36 * 44100 / 300.0, 44100 / 300.0 + 1);
  EXPECT_EQ(mus_position.order, 0u);
  EXPECT_EQ(mus_position.row, 32u);
  // With loop set, a position never reached again still ends (loop is off for the replay).
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, 3, 5, 0, MUS_KEEP_U16, MUS_KEEP_U16);
  // Order 5 is never reached, so the call returns 2 and gives all ones as the frame count. The
  // loop bit has to be back afterwards.
  EXPECT_EQ(mus_api_position_to_frames(0, &frames), 2);
  EXPECT_EQ(frames, ~(u64)0);
  EXPECT_EQ(mus_play_state & MUS_PLAY_LOOP, MUS_PLAY_LOOP);
}


TEST_F(ApiTest, StopLeavesNoVoiceOnTheStoppedSongsSamples) {
  MUS_SONG *first = timed_song(pool_, 6, 125);
  MUS_SONG *second = timed_song(pool_, 6, 125);
  mus_api_song_set(0, first);
  mus_api_song_set(1, second);
  ASSERT_EQ(mus_api_song_start(0), 0);
  mus_api_song_reset();
  mus_set_params(131072, 44100, 19, 3, 0, 0, 256, 128);
  std::vector<u8> buf(4410 * 4);
  mus_api_render(buf.data(), (u32)buf.size());
  u32 playing = 0;
  for (u32 v = 0; v < mus_voice_count; v++) playing += !(mus_voices[v].flags & MUS_VOICE_FREE);
  // Some voice must be sounding first, or finding them all free after the stop would show nothing.
  EXPECT_GT(playing, 0u);
  mus_api_song_stop();
  for (u32 v = 0; v < mus_voice_count; v++) EXPECT_TRUE(mus_voices[v].flags & MUS_VOICE_FREE) << v;
  // The samples go with the song, so a voice still pointing at them would read freed memory in the
  // render below.
  mus_song_free(0, pool_);
  // Started without a reset: nothing of the freed song is mixed (the sanitizer watches).
  ASSERT_EQ(mus_api_song_start(1), 0);
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, 3, 0, 0, MUS_KEEP_U16, MUS_KEEP_U16);
  mus_api_render(buf.data(), (u32)buf.size());
}

}  // namespace
