// The voice mixer against reference functions written here from the mixing
// rules: gains and pan split, the three resamplers and the whole-step one,
// loops shorter than a chunk, gain ramps, the fade of a released voice, mute,
// balance, pause, and the re-priming of the history.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mus_internal.h"
#include "mus_play.h"
#include "s3m_fixture.h"
#include "support_engine.h"

namespace {

using namespace s3mfix;

// The mixer works on global state, so the fixture starts a real song to get the arrays allocated
// and then writes the mixer's inputs by hand. Each test places a voice with start_voice and
// renders with mix; with the values set here a voice at full volume has a total gain of 32768, or
// 16384 a side at the centre.
class MixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    pool_ = mus_pool_create();
    ASSERT_EQ(mus_host_install(), 0);
    // The second argument is the number of sends a channel has. With one, mus_channel_sends holds
    // two values per channel: the bus and its level.
    ASSERT_EQ(mus_configure(128, 1, 1, 0, 0, 8, 360), 0);
    Module m;
    m.master = 0x80 | 64;
    std::vector<uint8_t> file = build(m);
    song_ = mus_s3m_convert(file.data(), (u32)file.size(), 2, pool_);
    ASSERT_NE(song_, nullptr);
    mus_api_song_set(0, song_);
    ASSERT_EQ(mus_api_song_start(0), 0);
    mus_api_song_reset();
    // The first argument is a 16.16 factor, so 131072 doubles the gain. The last two are the
    // stereo separation and the balance, where 128 is the middle.
    mus_set_params(131072, 44100, 19, 1, MUS_KEEP_U16, MUS_KEEP_U16, 256, 128);
    // The mixer's inputs, set by hand: no sequencer runs here.
    mus_master_volume = 64;
    mus_mixer_global_volume = 128;
    mus_pan_scale = 128;
    for (u32 c = 0; c < mus_channel_count; c++) {
      mus_channels[c].volume = 128;
      mus_channels[c].tremor = MUS_TREMOR_SOUNDING;
      mus_channels[c].flags = 0;
      mus_channel_sends[c * 2] = 0;
      mus_channel_sends[c * 2 + 1] = 128;
    }
    for (u32 v = 0; v < mus_voice_count; v++) mus_voices[v].flags = MUS_VOICE_FREE;
    for (u32 v = 0; v < mus_voice_count * mus_voice_fx_slots; v++) mus_voice_fx[v] = MUS_VOICE_FX{};
    // Comes after the inputs are in place, so that no mixing state from starting the song reaches
    // the first chunk.
    mus_mix_reset();
  }
  // The order runs from user to owner: the song stops before its blocks are freed, and the pool
  // goes only after the song and the voice arrays.
  void TearDown() override {
    mus_api_song_stop();
    mus_song_free(0, pool_);
    mus_api_voice_arrays_free();
    EXPECT_EQ(mus_host_clear(), 1);
    EXPECT_EQ(mus_pool_destroy(pool_), 1);
    ks_test_engine_stop();
  }
  // Voice 0 on channel 0 over the test's sample data.
  MUS_VOICE &start_voice(const std::vector<i8> &data, u32 step, u8 volume = 128, u8 pan = 64) {
    MUS_VOICE &v = mus_voices[0];
    v = MUS_VOICE{};
    v.channel = 0;
    v.sample = data.data();
    v.end = (u32)data.size();
    v.step = step;
    // Frequencies carry 8 fraction bits, so a step of 65536 at 44100 Hz gives 44100 x 256. The
    // mixer can derive its step from the frequency again, so the two must agree.
    v.frequency = (u32)(((u64)step * mus_output_rate) >> 8);
    v.volume = volume;
    v.mixed_volume = volume;
    v.priority = 128;
    v.pan = pan;
    v.flags = 0;
    mus_mix_voices[0] = MUS_MIX_VOICE{};
    // Marks the gain as not yet set, so the first chunk starts at its target. With a gain of 0
    // here the voice would ramp up and the exact comparisons would fail.
    mus_mix_voices[0].gain_left = MUS_GAIN_NEW;
    // None of the interpolations used here has this value, so no earlier history can pass for a
    // match.
    mus_mix_voices[0].kind = 255;
    return v;
  }
  // One chunk; returns the 32-bit sums of the song's output buffer.
  std::vector<i32> mix(u32 frames) {
    std::vector<u8> out(frames * 4 + 16);
    mus_render_dest = out.data();
    mus_render_dest_right = nullptr;
    mus_mix_chunk(frames);
    last_out_ = out;
    // Without bit 0 the chunk put nothing into the bus, and the buffer may still hold older sums;
    // zeros stand for the silence that is meant.
    if (!(mus_out_buffer_flags[0] & 1)) return std::vector<i32>(frames * 2, 0);
    return std::vector<i32>(mus_out_buffers[0], mus_out_buffers[0] + frames * 2);
  }
  MUS_POOL *pool_ = nullptr;
  MUS_SONG *song_ = nullptr;
  std::vector<u8> last_out_;
};

std::vector<i8> ramp_sample(size_t n) {
  std::vector<i8> d(n);
  // The values stay within -127 to 127 and repeat only after 255 samples, as 37 and 255 share no
  // factor. Neighbours differ, so a read that is off by one fails.
  for (size_t i = 0; i < n; i++) d[i] = (i8)((int)(i * 37 % 255) - 127);
  return d;
}

// The reference resampler: frame i reads at position p(i) = (i x step + f0) >> 16
// from the start; the history holds the samples before the current one (the
// first frame's history primed with the current sample).
i64 reference_value(const std::vector<i8> &d, u64 fixed, u32 kind, u64 first) {
  // The result has 16 fraction bits. The linear form goes from the previous sample to the current
  // one: with 10, 20 and a fraction of 32768 it gives 15 << 16. At fraction 0 both interpolated
  // forms return the previous sample.
  u64 pos = fixed >> 16;
  i64 t = (i64)(fixed & 0xFFFF);
  i64 c = d[pos];
  i64 p1 = pos > first ? d[pos - 1] : c;
  i64 p2 = pos > first + 1 ? d[pos - 2] : (pos > first ? p1 : c);
  if (pos == first + 1) p2 = d[first];  // primed before-previous is the first sample
  switch (kind) {
  case 4: return (p1 << 16) - (p1 - c) * t;
  case 8: return (((p2 - 2 * p1 + c) * t * t) >> 17) + (p1 - p2) * t + (p1 << 16);
  default: return c << 16;
  }
}

// The format is what the mixer is told and kind is what it must do. They differ in the last two
// cases: with steps of 1.0 and 2.5 the samples are read as they stand although interpolation is
// asked for.
struct ResampleCase {
  const char *what;
  u8 format;
  u32 step;
  u32 kind;  // the reference's interpolation
};

TEST_F(MixTest, ResamplersMatchTheReference) {
  const ResampleCase cases[] = {
      {"none", 19, 12428, 0},
      {"linear", 19 | 4, 12428, 4},
      {"quadratic", 19 | 8, 40000, 8},
      {"whole step exactly 1.0 plays every sample once", 19 | 4, 65536, 0},
      {"whole step 2.5 skips", 19 | 8, 65536 * 5 / 2, 0},
  };
  std::vector<i8> data = ramp_sample(4000);
  for (const ResampleCase &c : cases) {
    mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, c.format, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16,
                   MUS_KEEP_U16, MUS_KEEP_U16);
    start_voice(data, c.step);
    std::vector<i32> got = mix(300);
    // Gain 32768 in total, centre pan: 16384 each side.
    const i64 gain = 16384;
    for (u32 i = 0; i < 300; i++) {
      // At step 2.5, for example, frame 1 stands at 2.5 and reads sample 2, and frame 2 stands at
      // 5.0 and reads sample 5.
      u64 fixed = (u64)i * c.step;
      i64 value = reference_value(data, fixed, c.kind, 0);
      i64 want = (value * gain) >> 16;
      ASSERT_EQ(got[2 * i], (i32)want) << c.what << " frame " << i;
      ASSERT_EQ(got[2 * i + 1], (i32)want) << c.what << " frame " << i;
    }
    // The voice must also stop where the sums say, or the next chunk would start with a jump: 300
    // frames at 12428 / 65536 end at 56.89, so on sample 56.
    EXPECT_EQ(mus_voices[0].position, (u32)((u64)300 * c.step >> 16)) << c.what;
  }
}

TEST_F(MixTest, LinearAtFractionZeroLagsByOneSample) {
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, 19 | 4, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16,
                 MUS_KEEP_U16);
  std::vector<i8> data = {10, 20, 30, 40, 50, 60, 70, 80};
  start_voice(data, 32768);  // half a sample per frame
  std::vector<i32> got = mix(6);
  // Frames 0, 2, 4 stand at fraction 0: the previous sample (the primed first, then 10, 20).
  const i32 g = 16384;
  EXPECT_EQ(got[0], 10 * g);
  EXPECT_EQ(got[4], 10 * g);
  EXPECT_EQ(got[8], 20 * g);
  // Frame 3 stands at position 1.5, so it reads between sample 0 and sample 1.
  EXPECT_EQ(got[6], 15 * g) << "halfway between 10 and 20";
}

TEST_F(MixTest, GainsAndPanSplitMatchTheReference) {
  std::vector<i8> data(1000, 100);
  struct PanCase {
    u8 pan, volume, channel_volume;
    u16 separation, balance;
  };
  const PanCase cases[] = {{64, 128, 128, 256, 128}, {0, 128, 128, 256, 128}, {128, 128, 128, 256, 128},
                           {32, 77, 100, 256, 128},  {100, 50, 128, 128, 128}, {64, 128, 128, 256, 0},
                           {64, 128, 128, 256, 256}, {20, 90, 64, 256, 200}};
  for (const PanCase &c : cases) {
    mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, 19, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16, c.separation,
                   c.balance);
    mus_channels[0].volume = c.channel_volume;
    start_voice(data, 65536, c.volume, c.pan);
    std::vector<i32> got = mix(10);
    // The same order of shifts as in the mixer matters here, as each one drops low bits. At full
    // volumes the steps give 16384, again 16384, and then 32768 after the doubling.
    u64 g = ((((u64)128 * 128 * 64 * c.channel_volume) >> 13) * 128 >> 7) * 131072 >> 16;
    u64 total = c.volume * g >> 7;
    // Pan becomes an offset around 0x200000, the centre. At separation 256, pan 0 gives -0x200000
    // and so nothing on the right, and pan 128 gives 0x400000, which is the whole total.
    i64 s = (i64)(c.pan - 64) * c.separation * 128;
    i64 right = ((i64)total * (s + 0x200000)) >> 22;
    // Left is what remains after right is rounded, so before the balance the two sides add up to
    // the total exactly.
    i64 left = (i64)total - right;
    if (c.balance != 128) {
      // The balance raises one side while it lowers the other: at 256 the right is doubled and the
      // left is multiplied by 0.
      right = c.balance * right >> 7;
      left = (256 - c.balance) * left >> 7;
    }
    EXPECT_EQ(got[0], 100 * left) << (int)c.pan << " " << c.balance;
    EXPECT_EQ(got[1], 100 * right) << (int)c.pan << " " << c.balance;
  }
  // Balance 0 silences the right side, 256 the left.
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, 19, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16, 256, 0);
  start_voice(data, 65536);
  std::vector<i32> got = mix(4);
  EXPECT_EQ(got[1], 0);
  EXPECT_GT(got[0], 0);
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, 19, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16, 256, 256);
  start_voice(data, 65536);
  got = mix(4);
  EXPECT_EQ(got[0], 0);
  EXPECT_GT(got[1], 0);
}

TEST_F(MixTest, LoopShorterThanAChunkWrapsManyTimes) {
  std::vector<i8> data = ramp_sample(40);
  MUS_VOICE &v = start_voice(data, 50000);
  v.flags = MUS_VOICE_LOOP;
  // The loop is given by its length back from the end, so with 40 samples it starts at 30. The
  // first pass plays 0 to 39 and later ones only the last ten.
  v.loop_length = 10;  // loop 30..39
  std::vector<i32> got = mix(360);
  const i64 gain = 16384;
  u64 fixed = 0;
  for (u32 i = 0; i < 360; i++) {
    u64 pos = fixed >> 16;
    ASSERT_EQ(got[2 * i], (i32)(data[pos] * gain)) << "frame " << i;
    // Only whole samples are taken off at a wrap, so the fraction carries through. The chunk
    // covers about 274.7 samples and wraps 24 times, which leaves the voice on sample 34.
    fixed += 50000;
    while ((fixed >> 16) >= 40) fixed -= (u64)10 << 16;
  }
  EXPECT_EQ(v.position, (u32)(fixed >> 16));
  EXPECT_FALSE(v.flags & MUS_VOICE_RELEASED);
}

TEST_F(MixTest, SampleEndReleasesAndTheVoiceFadesFromItsLastOutput) {
  std::vector<i8> data(20, 100);
  MUS_VOICE &v = start_voice(data, 65536);
  std::vector<i32> got = mix(100);
  const i32 last = 100 * 16384;
  EXPECT_EQ(got[2 * 19], last);
  // After the end: the fade starts from the last output value, 100000 less per frame.
  i32 expect = last;
  // The last value is 1638400, so the fade takes 17 frames: frame 36 still holds 38400 and frame
  // 37 is the first at 0.
  u32 i = 20;
  for (; i < 100 && expect != 0; i++) {
    ASSERT_EQ(got[2 * i], expect) << "frame " << i;
    expect = expect > 100000 ? expect - 100000 : 0;
  }
  EXPECT_LE(i, 20u + (u32)(last / 100000) + 1) << "within about |last| / 100000 frames";
  for (; i < 100; i++) ASSERT_EQ(got[2 * i], 0) << "frame " << i;
  EXPECT_TRUE(v.flags & MUS_VOICE_FREE) << "stopped once faded";
}

TEST_F(MixTest, AGainChangeRampsOverSixtyFramesAt44100) {
  std::vector<i8> data(5000, 64);
  MUS_VOICE &v = start_voice(data, 65536, 128);
  std::vector<i32> got = mix(100);
  const u32 full = 16384;
  EXPECT_EQ(got[0], 64 * (i32)full) << "a new voice takes its target at once";
  // A change of the mixed volume between two chunks is what starts a ramp; the voice itself is not
  // started again.
  v.mixed_volume = 64;  // target halves
  got = mix(100);
  i32 target = 8192;
  i32 step = mus_ramp_divisor(target - (i32)full);
  // The division truncates, so the step is -136 and 60 steps cover 8160 of the 8192. The frame
  // after that would pass the target, so the gain is held there.
  EXPECT_EQ(step, (target - (i32)full) / 60);
  i64 gain = full;
  for (u32 i = 0; i < 100; i++) {
    ASSERT_EQ(got[2 * i], (i32)(64 * gain)) << "frame " << i;
    gain += step;
    if (gain <= target) gain = target;
  }
  EXPECT_EQ(mus_mix_voices[0].gain_left, (u32)target);
  EXPECT_EQ(mus_mix_voices[0].ramp_left, 0);
}

// The ramp length follows the output rate: 60 frames at 44100, 30 at 22050 and 10 at 8000. A
// change smaller than the frame count would divide to 0 and never arrive, so it moves by 1 in its
// own direction.
TEST(MixRamp, DivisorTable) {
  struct Case {
    u16 rate;
    i32 delta, want;
  } cases[] = {{44100, 6000, 100}, {44100, -6000, -100}, {44100, 30, 1},  {44100, -30, -1},
               {44100, 59, 1},     {44100, 61, 1},       {8000, 100, 10}, {22050, 900, 30}};
  // The rate is a global and this test has no fixture to set it again, so it is put back at the
  // end.
  u16 saved = mus_output_rate;
  for (const Case &c : cases) {
    mus_output_rate = c.rate;
    EXPECT_EQ(mus_ramp_divisor(c.delta), c.want) << c.rate << " " << c.delta;
  }
  mus_output_rate = saved;
}

TEST_F(MixTest, MutedChannelIsAdvancedSilentlyAndWritesSilence) {
  std::vector<i8> data(10000, 50);
  MUS_VOICE &v = start_voice(data, 65536 * 3 / 2);
  // The second argument is 0 to mute and 1 to sound again.
  mus_channel_mute(0, 0);
  EXPECT_TRUE(mus_channels[0].flags & MUS_CHANNEL_MUTED);
  mix(200);
  EXPECT_EQ(mus_out_buffer_flags[0] & 1, 0) << "nothing reached the buffer";
  for (u32 i = 0; i < 200 * 4; i++) ASSERT_EQ(last_out_[i], 0) << "signed silence, not the last chunk";
  // A muted voice keeps its place in time: 200 frames at 1.5 samples each take it to 300, so that
  // unmuting joins the note where it would have been.
  EXPECT_EQ(v.position, 300u);
  mus_channel_mute(0, 1);
  std::vector<i32> got = mix(4);
  EXPECT_EQ(got[0], 50 * 16384);
}

TEST_F(MixTest, PausedSongVoicesNeitherSoundNorAdvanceButRawSamplesPlay) {
  std::vector<i8> data(10000, 50);
  MUS_VOICE &v = start_voice(data, 65536);
  // The fourth parameter is the play state, and 2 pauses the song.
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, 2, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16,
                 MUS_KEEP_U16);
  std::vector<i32> got = mix(100);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(v.position, 0u);
  // A raw sample on another voice still sounds: gains from mixed volume << 8 and its pan.
  static const i8 raw[64] = {40, 40, 40, 40, 40, 40, 40, 40};
  mus_voices[1].flags = MUS_VOICE_FREE;
  u8 number = 0;
  ASSERT_EQ(mus_sample_play(raw, 44100, 100, 32, 0, 0, 64, &number), 0);
  ASSERT_LT(number, mus_voice_count);
  got = mix(4);
  // The song's master and channel volumes play no part here. Volume 100 gives 25600; pan 32 of 128
  // puts 6400 of it on the right and 19200 on the left.
  u32 total = 100 << 8, right = 32 * total >> 7, left = total - right;
  EXPECT_EQ(got[0], (i32)(40 * left));
  EXPECT_EQ(got[1], (i32)(40 * right));
  EXPECT_EQ(v.position, 0u);
}

TEST_F(MixTest, ChangingTheInterpolationMidNoteRePrimesTheHistory) {
  std::vector<i8> data(4000);
  // The samples alternate between the two extremes, so even a small share of a neighbour in the
  // blend would change the value.
  for (size_t i = 0; i < data.size(); i++) data[i] = (i8)(i % 2 ? 100 : -100);
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, 19, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16,
                 MUS_KEEP_U16);
  start_voice(data, 30000);
  // An odd number of frames at this step ends on a fraction of about 0.23, where a linear read
  // with the old history would give a mixture.
  mix(101);
  u32 pos = mus_voices[0].position;
  mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, 19 | 4, MUS_KEEP_U8, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16,
                 MUS_KEEP_U16);
  std::vector<i32> got = mix(1);
  // The history starts from the current sample: the first linear frame is that
  // sample, not a blend with a stale one.
  EXPECT_EQ(got[0], data[pos] * 16384);
}

TEST_F(MixTest, EffectOutputsScaleTheFrequency) {
  std::vector<i8> data = ramp_sample(4000);
  MUS_VOICE &v = start_voice(data, 20000);
  mus_voice_fx[0].opcode = 42;  // J: a 16.16 frequency factor
  mus_voice_fx[0].output = 2 * 65536;
  mix(100);
  u32 f = v.frequency * 2;
  // The step is worked out from the scaled frequency and not by doubling 20000. The frequency was
  // rounded down once, so the step is 39999, and 100 frames end on sample 61.
  u32 step = (u32)(((u64)f << 8) / 44100);
  EXPECT_EQ(v.position, (u32)((u64)100 * step >> 16));
  // R adds its output to the volume: gains recomputed from the gain base.
  mus_voice_fx[0] = MUS_VOICE_FX{};
  std::vector<i8> flat(1000, 10);
  MUS_VOICE &w = start_voice(flat, 65536, 64);
  mus_voice_fx[0].opcode = 50;
  // The output field is unsigned, so the negative offset is stored as its two's complement. Volume
  // 64 less 32 leaves 32, a quarter of full volume.
  mus_voice_fx[0].output = (u32)-32;
  std::vector<i32> got = mix(2);
  (void)w;
  u32 total = 32768u * 32 >> 7;
  EXPECT_EQ(got[0], (i32)(10 * (total - total / 2)));
  mus_voice_fx[0] = MUS_VOICE_FX{};
}

TEST_F(MixTest, FrequencyBelowOneHertzReleasesTheVoice) {
  std::vector<i8> data(1000, 10);
  MUS_VOICE &v = start_voice(data, 65536);
  // With 8 fraction bits, 256 is one hertz, so 255 is the highest value that must release the
  // voice.
  v.frequency = 255;
  u32 lower = mus_song_info->freq_lower;
  // The limit is lowered so that it cannot lift the frequency before the test for one hertz, and
  // put back afterwards because it belongs to the loaded song.
  mus_song_info->freq_lower = 0;
  mix(10);
  mus_song_info->freq_lower = lower;
  EXPECT_TRUE(v.flags & (MUS_VOICE_RELEASED | MUS_VOICE_FREE));
}

// A frequency of 0 (a C4 speed of 0, or a factor that takes it there) is
// released with the song's lower limit in place: lifting it to the limit would
// sound the voice at about 433 Hz, and a period offset would divide by it.
TEST_F(MixTest, FrequencyZeroReleasesTheVoiceBeforeTheLowerLimit) {
  struct Case {
    const char *name;
    u32 frequency;
    u8 opcode;
    u32 output;
  } cases[] = {
      {"no effect", 0, 0, 0},
      {"period offset", 0, 40, 100},
      {"frequency factor", 0, 42, 2 * 65536},
      {"factor of 0", 8363 * 256, 42, 0},
  };
  // If the limit were 256 or less, a frequency lifted to it would prove little; above that, a
  // voice that was lifted would sound and move, and the checks below would catch it.
  ASSERT_GT(mus_song_info->freq_lower, 256u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<i8> data(1000, 10);
    MUS_VOICE &v = start_voice(data, 65536);
    // Replaces the frequency that start_voice worked out from the step. In the last case the voice
    // has a sound frequency and only the factor of 0 brings it down.
    v.frequency = c.frequency;
    mus_voice_fx[0] = MUS_VOICE_FX{};
    mus_voice_fx[0].opcode = c.opcode;
    mus_voice_fx[0].output = c.output;
    std::vector<i32> got = mix(10);
    mus_voice_fx[0] = MUS_VOICE_FX{};
    EXPECT_TRUE(v.flags & (MUS_VOICE_RELEASED | MUS_VOICE_FREE));
    EXPECT_EQ(v.position, 0u);
    EXPECT_EQ(got, std::vector<i32>(got.size(), 0));
  }
}

TEST_F(MixTest, OtherSampleFormatsNeitherSoundNorMove) {
  std::vector<i8> data(1000, 10);
  MUS_VOICE &v = start_voice(data, 65536);
  // This replaces all flags of the voice, so it is neither free nor released and only the sample
  // format keeps it from being mixed.
  v.flags = 1;
  std::vector<i32> got = mix(50);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[99], 0);
  EXPECT_EQ(v.position, 0u);
}


TEST_F(MixTest, BusAddCopiesAddsAndScalesBySendLevel) {
  const i32 src[6] = {1000, -1000, 123457, -7, 0x7FFFFF, -0x800000};
  // The scratch buffer is the fixed source of the bus add; the call names only the destination,
  // the frame count, the level and whether the destination already holds sound.
  memcpy(mus_scratch_buffer, src, sizeof(src));
  struct Case {
    u32 level, has_sound;
  } cases[] = {{128, 0}, {128, 1}, {64, 0}, {64, 1}, {1, 1}, {255, 0}};
  for (const Case &c : cases) {
    i32 dest[6] = {5, 5, 5, 5, 5, 5};
    mus_bus_add(dest, 3, c.level, c.has_sound);
    for (int i = 0; i < 6; i++) {
      // The shift rounds downwards, also for negative sums: -7 at level 64 is -448 >> 7, which is
      // -4. Without earlier sound the 5 in the destination must be overwritten and not added to.
      i64 v = c.level == 128 ? src[i] : ((i64)src[i] * c.level) >> 7;
      EXPECT_EQ(dest[i], (i32)(v + (c.has_sound ? 5 : 0))) << c.level << " " << c.has_sound << " " << i;
    }
  }
  std::vector<i32> cleared(8, 9);
  mus_mix_frames = 3;
  mus_mix_clear(cleared.data());
  EXPECT_EQ(cleared[5], 0);
  EXPECT_EQ(cleared[6], 9) << "only the chunk's frames";
}

TEST_F(MixTest, TwoSendsMixThroughTheScratchBufferAtEachLevel) {
  // A channel with two sends to bus 0 (levels 128 and 64) sounds at 1.5 times
  // the mix of its one voice, with the gain base of the several-send form.
  mus_api_song_stop();
  // The number of sends sets the size of the channel arrays, so the song is stopped first and
  // started again after. The start sets up channels and voices anew, and the fixture's inputs have
  // to be written once more.
  ASSERT_EQ(mus_configure(128, 2, 1, 0, 0, 8, 360), 0);
  ASSERT_EQ(mus_api_song_start(0), 0);
  for (u32 c = 0; c < mus_channel_count; c++) {
    mus_channels[c].volume = 128;
    mus_channels[c].tremor = MUS_TREMOR_SOUNDING;
    mus_channels[c].flags = 0;
    mus_channel_sends[c * 4 + 0] = 0;
    mus_channel_sends[c * 4 + 1] = 128;
    mus_channel_sends[c * 4 + 2] = 0;
    mus_channel_sends[c * 4 + 3] = 64;
  }
  for (u32 v = 0; v < mus_voice_count; v++) mus_voices[v].flags = MUS_VOICE_FREE;
  mus_mix_reset();
  std::vector<i8> data(500, 20);
  start_voice(data, 65536);
  std::vector<i32> got = mix(8);
  u64 g = ((((u64)128 * 64 * 128) >> 6) * 128 >> 7) * 131072 >> 16;
  i64 side = (i64)(128 * g >> 7) / 2;
  // One side has a gain of 16384, so the first send gives 20 x 16384 = 327680 and the second, at
  // level 64, half of that: 491520 in all.
  EXPECT_EQ(got[0], (i32)(20 * side + ((20 * side * 64) >> 7)));
  mus_api_song_stop();
  // Puts the single send back, so the configuration left behind is the one the fixture set up.
  ASSERT_EQ(mus_configure(128, 1, 1, 0, 0, 8, 360), 0);
}

}  // namespace
