// The sequencer and the effects that steer it, driven one sub-tick at a time
// on small modules from the S3M writer.
#include <set>
#include <utility>

#include "support_play.h"

namespace {

const u8 C4 = MUS_S3M_NOTE(4, 0);

class Sequencer : public PlayTest {};

TEST_F(Sequencer, RowLengthsInSubTicks) {
  struct Case {
    const char *name;
    u16 version;
    std::vector<PlayCell> cells;
    u32 expected;
  } cases[] = {
      {"speed 6", 0x1320, {}, 36},
      {"SE2 plays the row three times", 0x1320, {{0, 0, 0, play_fx('S', 0xE2)}}, 108},
      {"S63 in mode 3 adds three ticks", 0x1400, {{0, 0, 0, play_fx('S', 0x63)}}, 54},
      {"S63 is ignored in mode 2", 0x1320, {{0, 0, 0, play_fx('S', 0x63)}}, 36},
      {"A03 sets speed 3", 0x1320, {{0, 0, 0, play_fx('A', 3)}}, 18},
      {"A00 changes nothing", 0x1320, {{0, 0, 0, play_fx('A', 0)}}, 36},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PlaySetup setup;
    setup.version = c.version;
    setup.cells = c.cells;
    start(setup);
    EXPECT_EQ(ticks_to_next_row(), c.expected);
    mus_api_song_stop();
    mus_song_free(0, pool_);
  }
}

TEST_F(Sequencer, SpeedChangeInTheMiddleOfARowLengthensItsRest) {
  // A06 at speed 3, run by a note delayed one tick: the rest of the row gets 18 more sub-ticks.
  PlaySetup setup;
  setup.speed = 3;
  setup.cells = {{0, 0, 0, play_note_fx(C4, 1, 'S', 0xD1)}, {0, 0, 2, play_fx('A', 6)}};
  start(setup);
  EXPECT_EQ(ticks_to_next_row(), 36u);
  EXPECT_EQ(ticks_to_next_row(), 36u);
}

TEST_F(Sequencer, OrderMarkersAreSkippedAndTheEndGoesToTheRestart) {
  PlaySetup setup;
  setup.orders = {0, 254, 1, 255};
  setup.patterns = 2;
  start(setup);
  std::vector<std::pair<u32, u16>> seen;
  for (u32 n = 0; n < 200000 && playing(); n++) {
    if (seen.empty() || seen.back().first != mus_position.order) seen.push_back({mus_position.order, mus_position.pattern});
    mus_tick();
  }
  seen.push_back({mus_position.order, mus_position.pattern});
  // Patterns 0 and 1, then back at the restart order, where the song ends (loop off).
  std::vector<std::pair<u32, u16>> expect = {{0, 0}, {2, 1}, {0, 0}};
  EXPECT_EQ(seen, expect);
  EXPECT_TRUE(mus_play_state & MUS_PLAY_ENDED);
}

TEST_F(Sequencer, BackwardJumpEndsTheSongOrLoopsOn) {
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop" : "no loop");
    PlaySetup setup;
    setup.orders = {0, 1, 255};
    setup.patterns = 2;
    setup.cells = {{1, 3, 0, play_fx('B', 0)}};
    start(setup);
    mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, loop ? 3 : 1, MUS_KEEP_U16, MUS_KEEP_U16,
                   MUS_KEEP_U16, MUS_KEEP_U16);
    u32 rows = 0;
    while (rows < 200 && !(mus_play_state & MUS_PLAY_ENDED)) {
      ASSERT_NE(ticks_to_next_row(), 0u);
      rows++;
    }
    // 64 rows of order 0, 4 of order 1: the first repeated row ends it.
    EXPECT_EQ(rows, 68u);
    EXPECT_EQ(mus_position.order, 0u);
    EXPECT_EQ(playing(), loop);
    mus_api_song_stop();
    mus_song_free(0, pool_);
  }
}

TEST_F(Sequencer, BreakInTheLastOrderContinuesAtTheRestartOrder) {
  PlaySetup setup;
  setup.orders = {0, 1};
  setup.patterns = 2;
  setup.cells = {{1, 0, 0, play_fx('C', 0x10)}};
  start(setup);
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, 3, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16,
                 MUS_KEEP_U16);
  for (u32 r = 0; r < 65; r++) ticks_to_next_row();
  EXPECT_EQ(mus_position.order, 0u);
  EXPECT_EQ(mus_position.row, 10u);
  EXPECT_TRUE(playing());
}

TEST_F(Sequencer, BreakPastTheLastRowByMode) {
  // C64: mode 3 breaks to row 0 of the next order; mode 2 to row 64, a row without events.
  for (u16 version : {0x1400, 0x1320}) {
    SCOPED_TRACE(version);
    PlaySetup setup;
    setup.version = version;
    setup.orders = {0, 1, 255};
    setup.patterns = 2;
    setup.cells = {{0, 0, 0, play_fx('C', 0x64)}};
    start(setup);
    ticks_to_next_row();
    EXPECT_EQ(mus_position.order, 1u);
    EXPECT_EQ(mus_position.row, version == 0x1400 ? 0u : 64u);
    if (version != 0x1400) {
      ticks_to_next_row();
      // Past the list: back at the restart order, whose first row has played: the end.
      EXPECT_FALSE(playing());
    }
    mus_api_song_stop();
    mus_song_free(0, pool_);
  }
}

TEST_F(Sequencer, PatternLoopPlaysItsRowsThreeTimesWithoutEndingTheSong) {
  for (u16 version : {0x1320, 0x1400}) {
    SCOPED_TRACE(version);
    PlaySetup setup;
    setup.version = version;
    setup.cells = {{0, 8, 0, play_fx('S', 0xB0)}, {0, 15, 0, play_fx('S', 0xB2)}};
    start(setup);
    std::vector<u32> rows;
    for (u32 n = 0; n < 200 && playing(); n++) {
      rows.push_back(mus_position.row);
      ticks_to_next_row();
    }
    u32 eights = 0;
    for (u32 r : rows) eights += r == 8;
    EXPECT_EQ(eights, 3u);
    EXPECT_EQ(rows.size(), 64u + 2 * 8);
    mus_api_song_stop();
    mus_song_free(0, pool_);
  }
}

TEST_F(Sequencer, ModeOneLoopRules) {
  // A loop without an SB0 ends the song at its second pass.
  PlaySetup setup;
  setup.version = 0x1300;
  setup.cells = {{0, 5, 0, play_fx('S', 0xB1)}};
  start(setup);
  u32 rows = 0;
  while (playing() && rows < 200) {
    ticks_to_next_row();
    rows++;
  }
  // Rows 0..5, then the second pass of row 5 ends it.
  EXPECT_EQ(rows, 6u);
  EXPECT_EQ(mus_position.row, 5u);
  EXPECT_TRUE(mus_play_state & MUS_PLAY_ENDED);
  mus_api_song_stop();
  mus_song_free(0, pool_);

  // A loop that ends on row 63 replays rows 60..63 and goes on to the next order.
  setup.orders = {0, 1, 255};
  setup.patterns = 2;
  setup.cells = {{0, 60, 0, play_fx('S', 0xB0)}, {0, 63, 0, play_fx('S', 0xB1)}};
  start(setup);
  rows = 0;
  while (playing() && mus_position.order == 0 && rows < 200) {
    ticks_to_next_row();
    rows++;
  }
  EXPECT_EQ(rows, 68u);
  EXPECT_EQ(mus_position.order, 1u);
  EXPECT_TRUE(playing());
}

TEST_F(Sequencer, NoteDelays) {
  struct Case {
    u8 info;
    u16 version;
    int starts_at;  // sub-tick of the row at which a voice sounds, -1 never
  } cases[] = {{0xD3, 0x1320, 18}, {0xD7, 0x1320, -1}, {0xD0, 0x1300, -1}, {0xD0, 0x1400, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.info);
    PlaySetup setup;
    setup.version = c.version;
    setup.cells = {{0, 0, 0, play_note_fx(C4, 1, 'S', c.info)}};
    start(setup);
    int started = -1;
    for (int t = 0; t < 36; t++) {
      mus_tick();
      if (started < 0 && main_voice(0)) started = t;
    }
    EXPECT_EQ(started, c.starts_at);
    mus_api_song_stop();
    mus_song_free(0, pool_);
  }
}

TEST_F(Sequencer, EffectsLastThroughAPatternDelay) {
  PlaySetup setup;
  setup.cells = {{0, 0, 0, play_note_fx(C4, 1, 'S', 0xE2)}, {0, 0, 2, play_fx('D', 0x01)}};
  start(setup);
  auto d_slots = [] {
    u32 n = 0;
    for (u32 s = 0; s < mus_channel_fx_slots_laid; s++) n += mus_channel_fx[s].opcode == 36;
    return n;
  };
  ticks(107);
  EXPECT_EQ(d_slots(), 1u);  // still there in the last sub-tick of the third play
  ticks(2);
  EXPECT_EQ(mus_position.row, 1u);
  EXPECT_EQ(d_slots(), 0u);
}

TEST_F(Sequencer, TempoSlideInModeThreeOnly) {
  for (u16 version : {0x1400, 0x1300}) {
    SCOPED_TRACE(version);
    PlaySetup setup;
    setup.version = version;
    setup.tempo = 40;
    setup.cells = {{0, 0, 0, play_fx('T', 0x02)}};
    start(setup);
    ticks(36);
    // T02 slides down by 2 per tick after the first: 40 - 5 x 2 = 30, held at 32.
    u32 tempo = 600000000u / mus_tempo_value;
    EXPECT_EQ(tempo, version == 0x1400 ? 32u : 40u);
    mus_api_song_stop();
    mus_song_free(0, pool_);
  }
}

TEST_F(Sequencer, SeekVariantPlaysNoVoices) {
  PlaySetup setup;
  setup.cells = {{0, 0, 0, play_note_fx(C4, 1, 'A', 3)}};
  start(setup);
  mus_tick_seek();
  EXPECT_EQ(main_voice(0), nullptr);
  EXPECT_EQ(mus_ticks_per_row, 18u);  // the speed acts while seeking
}

}  // namespace
