/*
 * Runs the real playback path for tests: a setup is written as an S3M file in memory, converted to
 * a song in the test's pool and started. After that no audio is needed, as the tests step the
 * sequencer by calling mus_tick and read its global state. SetUp must have created the pool and
 * configured the engine before start is called.
 */
#include "support_play.h"

void PlayTest::SetUp() {
  ASSERT_TRUE(ks_test_engine_start());
  pool_ = mus_pool_create();
  ASSERT_NE(pool_, nullptr);
  ASSERT_EQ(mus_host_install(), 0);
  ASSERT_EQ(mus_configure(128, 1, 1, 0, 0, 8, 360), 0);
}

void PlayTest::TearDown() {
  // The song is stopped before its memory is freed, and the pool goes last because the song lives
  // in it.
  mus_api_song_stop();
  mus_song_free(0, pool_);
  mus_api_voice_arrays_free();
  mus_host_clear();
  EXPECT_EQ(mus_pool_destroy(pool_), 1);
  ks_test_engine_stop();
}

void PlayTest::start(const PlaySetup &setup) {
  MUS_S3M_DESC d;
  mus_s3m_desc_default(&d);
  d.version = setup.version;
  d.flags = setup.flags;
  d.speed = setup.speed;
  d.tempo = setup.tempo;
  wave_.resize(2000);
  // A square wave with a period of 40 samples, starting low.
  for (size_t i = 0; i < wave_.size(); i++) wave_[i] = (i8)((i / 20) % 2 ? 90 : -90);
  MUS_S3M_SAMPLE samples[2] = {
      {1, "one", wave_.data(), 2000, 0, 1, 0, 2000, 64, setup.c2spd},
      {1, "two", wave_.data(), 1000, 0, 1, 0, 1000, 32, setup.c2spd_second},
  };
  std::vector<std::vector<MUS_S3M_CELL>> cells(setup.patterns);
  std::vector<MUS_S3M_PATTERN> patterns(setup.patterns);
  const MUS_S3M_CELL empty = {MUS_S3M_NO_NOTE, 0, MUS_S3M_NO_VOLUME, MUS_S3M_NO_COMMAND, 0};
  for (int p = 0; p < setup.patterns; p++) {
    cells[p].assign(64 * 4, empty);
    patterns[p] = {cells[p].data(), 64, 4};
  }
  for (const PlayCell &c : setup.cells) cells[c.pattern][c.row * 4 + c.channel] = c.cell;
  d.orders = setup.orders.data();
  d.order_count = (u32)setup.orders.size();
  d.samples = samples;
  d.sample_count = 2;
  d.patterns = patterns.data();
  d.pattern_count = (u32)patterns.size();
  // The first call only measures; the second must then fill exactly that many bytes.
  u32 size = mus_s3m_write(&d, nullptr, 0);
  ASSERT_GT(size, 0u);
  file_.resize(size);
  ASSERT_EQ(mus_s3m_write(&d, file_.data(), size), size);
  MUS_SONG *song = mus_s3m_convert(file_.data(), size, 2, pool_);
  ASSERT_NE(song, nullptr);
  mus_api_song_set(0, song);
  ASSERT_EQ(mus_api_song_start(0), 0);
  mus_api_song_reset();
  mus_set_params(131072, 44100, 2 + 17, MUS_PLAY_PLAYING, MUS_KEEP_U16, MUS_KEEP_U16, 256, 128);
}

// Returns how many sub-ticks ran, counting the one that changed the row or order or stopped
// playback. 0 means the limit was reached first.
u32 PlayTest::ticks_to_next_row(u32 limit) {
  MUS_POSITION p = mus_position;
  for (u32 n = 1; n <= limit; n++) {
    mus_tick();
    if (mus_position.row != p.row || mus_position.order != p.order || !playing()) return n;
  }
  return 0;
}

MUS_VOICE *PlayTest::main_voice(u32 channel) {
  if (!mus_channels || channel >= mus_channel_count) return nullptr;
  const MUS_CHANNEL &c = mus_channels[channel];
  if (!(c.flags & MUS_CHANNEL_HAS_MAIN)) return nullptr;
  return &mus_voices[c.main_voice];
}
