// Event reader, voices and notes: the note ratio table, frequencies, steps and
// periods, voice allocation, effect slots and the effect memory.
#include <cmath>
#include <set>

#include "support_play.h"

namespace {

const u8 C4 = MUS_S3M_NOTE(4, 0);

TEST(NoteRatio, TwoToTheTwelfthWithTheTablesRoundings) {
  const int up[] = {45, 49, 71, 98, 100, 103, 104, 121};
  for (int n = 0; n < 128; n++) {
    double exact = 2048.0 * std::pow(2.0, n / 12.0);
    u32 expect = (u32)std::floor(exact + 0.5);
    for (int u : up)
      if (n == u) expect = (u32)std::ceil(exact);
    if (n == 126) expect = (u32)std::floor(exact);
    EXPECT_EQ(mus_note_ratio[n], expect) << "note " << n;
  }
  EXPECT_EQ(mus_note_ratio[60], 65536u);
}

class Events : public PlayTest {};

TEST_F(Events, NoteSixtyAtTheC4SpeedAndItsPeriod) {
  PlaySetup setup;
  setup.cells = {{0, 0, 0, play_note(C4, 1)}};
  start(setup);
  mus_tick();
  MUS_VOICE *v = main_voice(0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->note, 60);
  EXPECT_EQ(v->frequency, 8363u * 256);
  EXPECT_EQ(v->step, 12428u);
  EXPECT_EQ(0xDA760000u / v->frequency, 1711u);  // 1711.96, truncated
  EXPECT_EQ(v->volume, 128);  // the sample's default volume 64, doubled
  EXPECT_EQ(mus_channels[0].porta_target, v->frequency);
}

TEST_F(Events, PeriodLimitsByTheSongsFlag) {
  PlaySetup setup;
  start(setup);
  struct Case {
    u8 f0;
    i32 in, out;
  } cases[] = {{0, 70000, 70000 & 0xFFFF}, {0, -1, 0xFFFF}, {32, -5, 0}, {32, 70000, 70000},
               {64, 0, 1},                 {64, 70000, 65535}, {64, 300, 300}};
  u8 saved = mus_song_info->flags[0];
  for (const Case &c : cases) {
    mus_song_info->flags[0] = (u8)((saved & ~MUS_F0_PERIOD_MASK) | c.f0);
    EXPECT_EQ(mus_period_clamp(c.in), c.out) << (int)c.f0 << " " << c.in;
  }
  mus_song_info->flags[0] = saved;
}

TEST_F(Events, TwoNotesOnAChannelReleaseTheFirstVoice) {
  PlaySetup setup;
  setup.cells = {{0, 0, 0, play_note(C4, 1)}, {0, 1, 0, play_note(MUS_S3M_NOTE(5, 0), 1)}};
  start(setup);
  mus_tick();
  u32 first = mus_channels[0].main_voice;
  ticks(36);
  u32 second = mus_channels[0].main_voice;
  EXPECT_NE(first, second);
  EXPECT_TRUE(mus_voices[first].flags & MUS_VOICE_RELEASED);
  EXPECT_FALSE(mus_voices[second].flags & MUS_VOICE_RELEASED);
  EXPECT_EQ(mus_voices[second].note, 72);
}

TEST_F(Events, NoteWithoutAnyInstrumentIsIgnored) {
  PlaySetup setup;
  setup.cells = {{0, 0, 0, play_note(C4, 0)}};
  start(setup);
  mus_tick();
  EXPECT_EQ(main_voice(0), nullptr);
}

TEST_F(Events, AllVoicesBusyStealsTheQuietestOne) {
  PlaySetup setup;
  start(setup);
  for (u32 v = 0; v < mus_voice_count; v++) {
    MUS_VOICE &vs = mus_voices[v];
    vs.flags = 0;
    vs.channel = 0;
    vs.mixed_volume = 100;
    vs.priority = 128;
  }
  mus_voices[77].mixed_volume = 3;
  mus_voices[90].mixed_volume = 3;
  EXPECT_EQ(mus_voice_alloc(), 77u);
  mus_voices[77].flags = 0;
  mus_voices[12].flags = MUS_VOICE_RELEASED;
  EXPECT_EQ(mus_voice_alloc(), 12u);  // a released voice goes before a quiet one
}

TEST_F(Events, FullSlotTablesDropEffectsInsteadOfGrowing) {
  PlaySetup setup;
  setup.cells = {{0, 0, 0, play_note(C4, 1)}};
  start(setup);
  mus_tick();
  u32 voice = mus_channels[0].main_voice;
  u32 voice_slots = mus_voice_fx_slots_laid, channel_slots = mus_channel_fx_slots_laid;
  EXPECT_GE(voice_slots, 4u);
  EXPECT_GE(channel_slots, 2 * mus_channel_count);
  mus_event.param = 0;
  mus_event.argument = 1;
  for (u32 i = 0; i < voice_slots; i++) EXPECT_EQ(mus_voice_fx_add(voice, 37), 0);
  EXPECT_NE(mus_voice_fx_add(voice, 37), 0);
  for (u32 i = 0; i < channel_slots; i++) EXPECT_EQ(mus_channel_fx_add(36), 0);
  EXPECT_NE(mus_channel_fx_add(36), 0);
  EXPECT_EQ(mus_voice_fx_slots_laid, voice_slots);
  EXPECT_EQ(mus_channel_fx_slots_laid, channel_slots);
  ticks(40);  // the full tables run and expire without harm
}

TEST_F(Events, EffectMemoryKeepsOnlyTheBytesGiven) {
  PlaySetup setup;
  setup.version = 0x1400;
  start(setup);
  u32 g = mus_fx_memory_group[36];
  ASSERT_LT(g, mus_memory_group_count_laid);
  mus_event.extra_count = 1;
  mus_event.param = 0x42;
  mus_fx_param_memory(0, 36);
  EXPECT_EQ(mus_channel_memory[g], 0x42u);
  mus_event.extra_count = 0;
  mus_event.param = 0;
  mus_fx_param_memory(0, 36);
  EXPECT_EQ(mus_event.param, 0x42u);
  // Opcodes from 64 on have no group: nothing is read or written.
  mus_event.extra_count = 1;
  mus_event.param = 0x11;
  mus_fx_param_memory(0, 100);
  EXPECT_EQ(mus_event.param, 0x11u);
  EXPECT_EQ(mus_channel_memory[g], 0x42u);
}

TEST_F(Events, VibratoWithoutAParameterContinuesTheLastOne) {
  // H00 (no parameter byte in the stream) goes on with H1F in every mode; in
  // mode 3 a zero depth alone takes the remembered depth too.
  struct Case {
    u16 version;
    u8 second;
    u32 expect;
  } cases[] = {{0x1300, 0x00, 0x1F}, {0x1320, 0x00, 0x1F}, {0x1400, 0x00, 0x1F}, {0x1400, 0x30, 0x3F},
               {0x1320, 0x30, 0x30}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << (int)c.second);
    PlaySetup setup;
    setup.version = c.version;
    setup.cells = {{0, 0, 0, play_note_fx(C4, 1, 'H', 0x1F)}, {0, 1, 0, play_fx('H', c.second)}};
    start(setup);
    ticks(37);
    u32 voice = mus_channels[0].main_voice;
    u32 found = 0;
    for (u32 s = 0; s < mus_voice_fx_slots_laid; s++) {
      const MUS_VOICE_FX &slot = mus_voice_fx[voice * mus_voice_fx_slots_laid + s];
      if (slot.opcode == 40) found = slot.param & 0xFF;
    }
    EXPECT_EQ(found, c.expect);
    mus_api_song_stop();
    mus_song_free(0, pool_);
  }
}

TEST_F(Events, PortamentoWithAnInstrumentTakesThatInstrument) {
  // G with instrument 2 and no voice playing starts instrument 2 (id 1), not the one after it.
  PlaySetup setup;
  setup.cells = {{0, 0, 0, play_note_fx(C4, 2, 'G', 0x10)}};
  start(setup);
  mus_tick();
  MUS_VOICE *v = main_voice(0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->instrument_id, 1);
  EXPECT_EQ(v->frequency, (u32)(((u64)65536 * 16726) >> 8));
}

TEST_F(Events, PortamentoSlidesToItsTarget) {
  PlaySetup setup;
  setup.cells = {{0, 0, 0, play_note(C4, 1)}, {0, 1, 0, play_note_fx(MUS_S3M_NOTE(4, 2), 0, 'G', 0xFF)}};
  start(setup);
  ticks(36 * 2 + 1);
  MUS_VOICE *v = main_voice(0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->note, 60);  // the same voice, now at the target's pitch
  EXPECT_EQ(0xDA760000u / v->frequency, 0xDA760000u / ((u32)(((u64)mus_note_ratio[62] * 8363) >> 8)));
}

TEST_F(Events, PortamentoOnAnEndedVoiceRestartsFromTheOldPitch) {
  // C-4, its voice ends (the sample ran out), then G04 to D-4 with the
  // instrument: the note sounds again at C-4 and slides 16 a tick toward D-4.
  PlaySetup setup;
  setup.cells = {{0, 0, 0, play_note(C4, 1)}, {0, 1, 0, play_note_fx(MUS_S3M_NOTE(4, 2), 1, 'G', 0x04)}};
  start(setup);
  ticks(36);
  ASSERT_NE(main_voice(0), nullptr);
  mus_voice_stop(mus_channels[0].main_voice);
  ASSERT_EQ(main_voice(0), nullptr);
  mus_tick();
  MUS_VOICE *v = main_voice(0);
  ASSERT_NE(v, nullptr);
  u32 c4 = 8363u * 256;
  EXPECT_EQ(v->frequency, c4);
  EXPECT_EQ(v->position, 0u);
  ticks(35);
  ASSERT_EQ(main_voice(0), v);
  EXPECT_EQ(0xDA760000u / v->frequency, 0xDA760000u / c4 - 5 * 16);
  EXPECT_EQ(mus_channels[0].porta_target, (u32)(((u64)mus_note_ratio[62] * 8363) >> 8));
}

TEST_F(Events, ZeroC4SpeedDoesNoPeriodWork) {
  // Every pitch effect on a voice of frequency 0: no division by zero (the
  // sanitizers watch), and no effect gives the voice a pitch.
  PlaySetup setup;
  setup.c2spd = 0;
  setup.cells = {{0, 0, 0, play_note_fx(C4, 1, 'E', 0x10)}, {0, 1, 0, play_fx('F', 0x10)},
                {0, 2, 0, play_note_fx(MUS_S3M_NOTE(4, 5), 1, 'G', 0x10)}, {0, 3, 0, play_fx('H', 0x44)},
                {0, 4, 0, play_fx('U', 0x44)}, {0, 5, 0, play_fx('S', 0x11)}, {0, 6, 0, play_fx('G', 0x10)}};
  start(setup);
  for (int t = 0; t < 36 * 8; t++) {
    mus_tick();
    for (u32 v = 0; v < mus_voice_count; v++) {
      if (!(mus_voices[v].flags & MUS_VOICE_FREE)) {
        EXPECT_EQ(mus_voices[v].frequency, 0u) << "tick " << t;
      }
    }
  }
  std::vector<u8> out(4 * 441);
  for (int i = 0; i < 20; i++) EXPECT_EQ(mus_api_render(out.data(), (u32)out.size()), 0);
}

TEST_F(Events, VolumeAndRetrigger) {
  // Q71 retriggers every tick and halves the volume each time; Q03 every third tick, same volume.
  struct Case {
    u8 info;
    std::vector<u32> volumes;  // the channel's note volume after each tick boundary
  } cases[] = {{0x71, {64, 32, 16, 8, 4, 2}}, {0x03, {128, 128, 128, 128, 128, 128}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.info);
    PlaySetup setup;
    setup.version = 0x1400;
    setup.cells = {{0, 0, 0, play_note_fx(C4, 1, 'Q', c.info)}};
    start(setup);
    std::vector<u32> seen;
    std::set<u32> voices;
    for (int t = 0; t < 36; t++) {
      mus_tick();
      if (t % 6 == 0) {
        seen.push_back(mus_channels[0].note_volume);
        voices.insert(mus_channels[0].main_voice);
      }
    }
    EXPECT_EQ(seen, c.volumes);
    EXPECT_EQ(voices.size(), c.info == 0x71 ? 6u : 2u);  // Q03: ticks 0 and 3
    mus_api_song_stop();
    mus_song_free(0, pool_);
  }
}

TEST_F(Events, VolumeSlidesOnTheFirstTickOnlyWhereAllowed) {
  // D0F and DF0 slide on every tick including the first; D04 not on the first when F1 bit 3 is set.
  struct Case {
    u8 info;
    u32 after_first, after_row;
  } cases[] = {{0x0F, 128 - 30, 0}, {0x04, 128, 128 - 5 * 8}, {0x4F, 128, 128}, {0xF4, 120, 120}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.info);
    PlaySetup setup;
    setup.cells = {{0, 0, 0, play_note_fx(C4, 1, 'D', c.info)}};
    start(setup);
    mus_tick();
    EXPECT_EQ(mus_channels[0].note_volume, c.after_first);
    ticks(34);
    EXPECT_EQ(mus_channels[0].note_volume, c.after_row);
    MUS_VOICE *v = main_voice(0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->volume, c.after_row);
    mus_api_song_stop();
    mus_song_free(0, pool_);
  }
}

TEST_F(Events, SetPanTakesTheParameterAsThePan) {
  struct Case {
    u8 info, pan;
  } cases[] = {{0x00, 0}, {0x40, 64}, {0x80, 128}, {0xA4, 64}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.info);
    PlaySetup setup;
    setup.version = 0x1400;
    setup.cells = {{0, 0, 0, play_note_fx(C4, 1, 'X', c.info)}};
    start(setup);
    mus_tick();
    EXPECT_EQ(mus_channels[0].pan, c.pan);
    mus_api_song_stop();
    mus_song_free(0, pool_);
  }
}

TEST_F(Events, SampleOffsetPastTheEndOfALoopingSampleLandsInTheLoop) {
  PlaySetup setup;
  setup.cells = {{0, 0, 0, play_note_fx(C4, 1, 'O', 0x09)}};  // 2304 into a 2000-sample loop
  start(setup);
  mus_tick();
  MUS_VOICE *v = main_voice(0);
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(v->flags & MUS_VOICE_RELEASED);
  EXPECT_EQ(v->position, 2304u % 2000u);
}

}  // namespace
