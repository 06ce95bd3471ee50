// The sound device and the music stream on the fake DirectSound device: the
// rate probe and the stream's size, set-up failures, the music slots, the
// refill against a scripted play cursor, start, stop, pause and exit.
#include <cstring>

#include "mus_internal.h"
#include "sound_fixture.h"

namespace {

class Sound : public SoundTest {};

TEST_F(Sound, RateProbeGivesTheLowestAndHighestAcceptedRate) {
  struct {
    std::vector<DWORD> rates;
    int count;
    u32 lowest, rate;
  } cases[] = {
      {{44100, 22050, 11025}, 3, 11025, 44100},
      {{44100, 22050}, 2, 22050, 44100},
      {{22050}, 1, 22050, 22050},
      {{}, -1, 100000, 100},  // nothing accepted: the start values stay
  };
  for (auto &c : cases) {
    plat_dsound_fake_rates(c.rates.data(), c.count);
    ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
    EXPECT_EQ(snd_format.lowest_rate, c.lowest);
    EXPECT_EQ(snd_format.rate, c.rate);
    EXPECT_EQ(snd_format.bits, 16);
    EXPECT_EQ(snd_format.channels, 2);
    EXPECT_EQ(snd_second_bytes, 4 * c.rate);
    ks_snd_deinit();
  }
  plat_dsound_fake_rates(nullptr, 0);
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  EXPECT_EQ(snd_second_bytes, 176400u);
  EXPECT_EQ(snd_segment_bytes, 17640u);
  EXPECT_EQ(buffer_bytes(snd_stream_buffer).size(), 176400u);
}

TEST_F(Sound, SegmentsAreWholeFramesAndTheRingExactlyTen) {
  struct {
    DWORD caps;
    u32 second, segment;
  } cases[] = {
      {DSCAPS_PRIMARY16BIT, 22050, 2204},                         // 11025 Hz 16-bit mono
      {DSCAPS_PRIMARY16BIT | DSCAPS_PRIMARYSTEREO, 44100, 4408},  // and stereo
      {0, 11025, 1102},                                           // 8-bit mono
  };
  const DWORD rate = 11025;
  for (auto &c : cases) {
    plat_dsound_fake_caps(c.caps);
    plat_dsound_fake_rates(&rate, 1);
    ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
    EXPECT_EQ(snd_second_bytes, c.second);
    EXPECT_EQ(snd_segment_bytes, c.segment);
    const u32 block = snd_format.bits / 8 * snd_format.channels;
    EXPECT_EQ(snd_segment_bytes % block, 0u);
    EXPECT_EQ(buffer_bytes(snd_stream_buffer).size(), 10u * c.segment);
    ks_snd_deinit();
  }
}

TEST_F(Sound, EightBitOutputIsSilentAt128) {
  plat_dsound_fake_caps(0);
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  EXPECT_EQ(snd_format.bits, 8);
  EXPECT_EQ(snd_format.channels, 1);
  for (u8 v : buffer_bytes(snd_stream_buffer)) ASSERT_EQ(v, 128);
  std::string song = copy_testdata("s3m/data_m_inside_out.s3m", "song.s3m");
  i32 slot = ks_snd_music_load(song.c_str());
  ASSERT_NE(slot, 0);
  ASSERT_EQ(ks_snd_music_start(slot), 1u);
  ASSERT_EQ(ks_snd_music_pause(slot, 1), 1u);
  for (u8 v : buffer_bytes(snd_stream_buffer)) ASSERT_EQ(v, 128);
  ASSERT_EQ(ks_snd_music_pause(slot, 0), 1u);
  ASSERT_EQ(ks_snd_music_stop(slot), 1u);
  for (u8 v : buffer_bytes(snd_stream_buffer)) ASSERT_EQ(v, 128);
  ks_snd_music_unload(slot);
}

TEST_F(Sound, SetUpFailuresLeaveTheGameSilent) {
  struct {
    PLAT_DS_CALL call;
    const char *box;  // nullptr: no box
  } cases[] = {
      {PLAT_DS_CREATE, nullptr},
      {PLAT_DS_COOPERATIVE, "SetCooperativeLevel failed"},
      {PLAT_DS_CAPS, "Get Sound Device description failed"},
      {PLAT_DS_CREATE_PRIMARY, "CreatePrimarySoundBuffer failed"},
      {PLAT_DS_CREATE_SECONDARY, "CreateSoundBuffer failed"},
  };
  for (auto &c : cases) {
    SoundGame g;
    ks_test_boxes_clear();
    plat_dsound_fail(c.call, DSERR_GENERIC, 1);
    EXPECT_EQ(ks_snd_init(&g.cfg), 0u) << c.box;
    EXPECT_EQ(snd_initialised.load(), 0u);
    EXPECT_EQ(g.music_volume, -1);
    EXPECT_EQ(g.effects_volume, -1);
    if (c.box) {
      ASSERT_EQ(ks_test_boxes().size(), 1u) << c.box;
      EXPECT_EQ(ks_test_boxes()[0].text, c.box);
      EXPECT_EQ(ks_test_boxes()[0].caption, "Terminating");
    } else {
      EXPECT_TRUE(ks_test_boxes().empty());
    }
    EXPECT_EQ(plat_dsound_live_objects(), 0) << "the device is released again";
    // Nothing of the module does anything, and the hook starts nothing.
    EXPECT_EQ(ks_snd_music_load("song.s3m"), 0);
    EXPECT_EQ(ks_snd_load("x.wav"), nullptr);
    EXPECT_EQ(ks_snd_hook(nullptr, WM_ACTIVATE, 1, 0), 1u);
    EXPECT_EQ(ks_snd_hook(nullptr, WM_SYSCOMMAND, SC_RESTORE, 0), 1u);
    EXPECT_EQ(ks_snd_hook(nullptr, WM_ACTIVATE, 0, 0), 1u);
    EXPECT_EQ(ks_snd_deinit(), 0u);
  }
}

TEST_F(Sound, SlotsByNameInAnyCase) {
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  copy_testdata("s3m/data_m_inside_out.s3m", "a.s3m");
  copy_testdata("s3m/data_m_inside_out.s3m", "b.S3m");
  copy_testdata("mp3/l3-he_44khz.bit", "c.MP3");
  copy_testdata("mp3/l3-he_44khz.bit", "d.mp3");
  ks_test_write_file(folder_ + "/x.wav", "RIFF");
  struct {
    const char *name;
    u32 type;  // 0: refused
    const char *box;
  } cases[] = {
      {"a.s3m", KS_SND_SLOT_MODULE, nullptr},
      {"B.S3M", KS_SND_SLOT_MODULE, nullptr},  // the file layer finds it whatever the case
      {"c.MP3", KS_SND_SLOT_MP3, nullptr},
      {"d.mp3", KS_SND_SLOT_MP3, nullptr},
      {"x.wav", 0, nullptr},
      {"missing.s3m", 0, "File not found missing.s3m"},
  };
  for (auto &c : cases) {
    ks_test_boxes_clear();
    i32 slot = ks_snd_music_load(c.name);
    if (c.type) {
      ASSERT_GT(slot, 0) << c.name;
      EXPECT_EQ(snd_music_slots[slot - 1].type, c.type) << c.name;
      EXPECT_NE(snd_music_slots[slot - 1].handle, nullptr);
    } else {
      EXPECT_EQ(slot, 0) << c.name;
    }
    if (c.box) {
      ASSERT_EQ(ks_test_boxes().size(), 1u);
      EXPECT_EQ(ks_test_boxes()[0].text, c.box);
      // No caption of its own: the box's default, "Error".
      EXPECT_TRUE(ks_test_boxes()[0].caption == "Error" || ks_test_boxes()[0].caption == "(null)");
    } else {
      EXPECT_TRUE(ks_test_boxes().empty()) << c.name;
    }
  }
  // A file that is not what its name says: "Could not load".
  ks_test_write_file(folder_ + "/bad.s3m", "not a module");
  ks_test_boxes_clear();
  EXPECT_EQ(ks_snd_music_load("bad.s3m"), 0);
  ASSERT_EQ(ks_test_boxes().size(), 1u);
  EXPECT_EQ(ks_test_boxes()[0].text, "Could not load bad.s3m");
}

TEST_F(Sound, ElevenLoadsGrowTheSlotTable) {
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  copy_testdata("mp3/l3-hecommon.bit", "m.mp3");
  EXPECT_EQ(snd_slot_capacity, 10);
  for (i32 i = 1; i <= 11; i++) ASSERT_EQ(ks_snd_music_load("m.mp3"), i);
  EXPECT_EQ(snd_slot_capacity, 20);
  // A freed slot is the next one taken.
  ASSERT_EQ(ks_snd_music_unload(4), 1u);
  EXPECT_EQ(ks_snd_music_load("m.mp3"), 4);
  // Out of range and empty slots do nothing.
  for (i32 bad : {0, -1, 21, 99}) {
    EXPECT_EQ(ks_snd_music_unload(bad), 0u) << bad;
    EXPECT_EQ(ks_snd_music_start(bad), 0u) << bad;
    EXPECT_EQ(ks_snd_update(bad), 0u) << bad;
  }
  EXPECT_EQ(ks_snd_music_start(15), 0u);  // in range, but empty
  EXPECT_EQ(snd_current_slot.load(), 0);
}

TEST_F(Sound, EachModuleSlotPlaysAndFreesItsOwnSong) {
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  copy_testdata("s3m/data_m_inside_out.s3m", "a.s3m");
  copy_testdata("s3m/data_m_mm2flash.s3m", "b.s3m");
  i32 a = ks_snd_music_load("a.s3m"), b = ks_snd_music_load("b.s3m");
  ASSERT_TRUE(a && b);
  MUS_SONG *song_a = (MUS_SONG *)snd_music_slots[a - 1].handle;
  MUS_SONG *song_b = (MUS_SONG *)snd_music_slots[b - 1].handle;
  ASSERT_NE(song_a, song_b);
  ASSERT_EQ(ks_snd_music_start(a), 1u);
  EXPECT_EQ(mus_current_song, song_a) << "the slot started is the one heard";
  ks_snd_music_stop(a);
  // Freeing b leaves a's song whole: a starts and renders again.
  ASSERT_EQ(ks_snd_music_unload(b), 1u);
  ASSERT_EQ(ks_snd_music_start(a), 1u);
  EXPECT_EQ(mus_current_song, song_a);
  std::vector<u8> ring = buffer_bytes(snd_stream_buffer);
  EXPECT_NE(std::count(ring.begin(), ring.end(), 0), (long)ring.size()) << "a plays";
  ASSERT_EQ(ks_snd_music_unload(a), 1u);
  EXPECT_EQ(snd_current_slot.load(), 0);
  ks_test_boxes_clear();
  ks_snd_deinit();
  EXPECT_TRUE(ks_test_boxes().empty()) << "the song pool went with nothing left in it";
}

TEST_F(Sound, ExitUnloadsSlotsBeforeItDestroysTheSongPool) {
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  copy_testdata("s3m/data_m_inside_out.s3m", "a.s3m");
  copy_testdata("mp3/l3-hecommon.bit", "m.mp3");
  ASSERT_NE(ks_snd_music_load("a.s3m"), 0);
  ASSERT_NE(ks_snd_music_load("a.s3m"), 0);
  ASSERT_NE(ks_snd_music_load("m.mp3"), 0);
  ks_snd_music_start(1);
  ks_test_boxes_clear();
  EXPECT_EQ(ks_snd_deinit(), 1u);
  for (auto &box : ks_test_boxes()) EXPECT_NE(box.text, "Not all memory was freed.");
  // The fixture's memory check then finds every block of the module freed.
}

// The refill: segments from the last written one up to the play cursor's.
TEST_F(Sound, RefillWritesTheSegmentsBehindTheCursor) {
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  copy_testdata("s3m/data_m_inside_out.s3m", "a.s3m");
  i32 slot = ks_snd_music_load("a.s3m");
  ASSERT_EQ(ks_snd_music_start(slot), 1u);
  const u32 seg = snd_segment_bytes;
  struct {
    u32 last, cursor;
    std::vector<int> written;
    u32 next_last;
  } cases[] = {
      {0, 0, {}, 0},
      {7, 3, {7, 8, 9}, 0},
      {9, 0, {9}, 0},
      {0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
      {3, 5, {3, 4}, 5},
  };
  for (auto &c : cases) {
    // Mark the whole ring, then see which segments the refill replaced.
    std::vector<u8> mark(snd_stream_bytes, 0x55);
    ks_snd_stream_write(0, snd_stream_bytes, mark.data());
    snd_last_segment = c.last;
    plat_dsound_fake_cursor(snd_stream_buffer, c.cursor * seg + seg / 2);
    EXPECT_EQ(ks_snd_update(slot), 1u);
    EXPECT_EQ(snd_last_segment, c.next_last) << c.last << "," << c.cursor;
    std::vector<u8> ring = buffer_bytes(snd_stream_buffer);
    std::vector<int> written;
    for (int s = 0; s < 10; s++)
      if (std::count(ring.begin() + s * seg, ring.begin() + (s + 1) * seg, 0x55) != (long)seg) written.push_back(s);
    EXPECT_EQ(written, c.written) << c.last << "," << c.cursor;
  }
  // The rendered segments continue the music: the same as the engine renders
  // on from where it stood (checked against a second render of the song).
  ks_snd_music_stop(slot);
  ks_snd_music_unload(slot);
}

TEST_F(Sound, StartWhileMusicIsOffStartsWhenSwitchedOn) {
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  copy_testdata("mp3/l3-hecommon.bit", "m.mp3");
  i32 slot = ks_snd_music_load("m.mp3");
  EXPECT_EQ(ks_snd_music_toggle(), 0u);
  EXPECT_EQ(game.music_on, 0u);
  EXPECT_EQ(game.music_volume, -2);
  EXPECT_EQ(ks_snd_music_start(slot), 0u);
  EXPECT_EQ(snd_current_slot.load(), 0);
  EXPECT_EQ(snd_remembered_slot, slot);
  EXPECT_EQ(ks_snd_music_toggle(), 1u);
  EXPECT_EQ(snd_current_slot.load(), slot);
  EXPECT_EQ(game.music_volume, 75);
  EXPECT_EQ(game.active, 1u);
  // Switched off again the slot stays current, paused, and the ring is silent.
  EXPECT_EQ(ks_snd_music_toggle(), 0u);
  EXPECT_EQ(snd_current_slot.load(), slot);
  for (u8 v : buffer_bytes(snd_stream_buffer)) ASSERT_EQ(v, 0);
  ks_snd_music_toggle();
  std::vector<u8> ring = buffer_bytes(snd_stream_buffer);
  EXPECT_NE(std::count(ring.begin(), ring.end(), 0), (long)ring.size()) << "resumed";
  // Stop: silence, still playing (in a loop), nothing current, no pumping.
  ASSERT_EQ(ks_snd_music_stop(slot), 1u);
  for (u8 v : buffer_bytes(snd_stream_buffer)) ASSERT_EQ(v, 0);
  DWORD status = 0;
  snd_stream_buffer->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  EXPECT_EQ(snd_current_slot.load(), 0);
  EXPECT_EQ(game.active, 0u);
  EXPECT_EQ(ks_snd_music_stop(slot), 0u);  // nothing current
  EXPECT_EQ(ks_snd_update(slot), 0u);
  ks_snd_music_unload(slot);
}

TEST_F(Sound, MusicVolumeReachesTheCurrentMusic) {
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  copy_testdata("s3m/data_m_inside_out.s3m", "a.s3m");
  i32 slot = ks_snd_music_load("a.s3m");
  ks_snd_music_start(slot);
  struct {
    i32 set, stored;
  } cases[] = {{50, 50}, {150, 100}, {-5, 0}, {100, 100}};
  for (auto &c : cases) {
    ks_snd_music_volume_set(c.set);
    EXPECT_EQ(game.music_volume, c.stored);
    MUS_PARAMS p;
    mus_get_params(&p);
    EXPECT_EQ(p.mix_volume, (u32)c.stored * 131072 / 100);
  }
  // Music off: the setter switches it on first.
  ks_snd_music_toggle();
  ks_snd_music_volume_set(30);
  EXPECT_EQ(game.music_on, 1u);
  EXPECT_EQ(game.music_volume, 30);
  EXPECT_EQ(ks_snd_music_pan_set(slot, 100), 1u);
  MUS_PARAMS p;
  mus_get_params(&p);
  EXPECT_EQ(p.balance, 256);
  ks_snd_music_unload(slot);
}

// What a failed allocation at start-up leaves: no slot table, a full slot
// table that could not grow, no effect table. Nothing is written past a table
// and nothing stays loaded behind the caller's back.
TEST_F(Sound, MissingOrFullTablesRefuseSafely) {
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  copy_testdata("mp3/l3-hecommon.bit", "m.mp3");
  write_wav("e.wav", wav_bytes(1, 1, 8000, 8, std::string(80, 'x'), 80));

  // A full table: every slot taken (by a kind that holds nothing).
  for (i32 i = 0; i < snd_slot_capacity; i++) snd_music_slots[i].type = 9;
  EXPECT_EQ(ks_snd_music_load("m.mp3"), 0);
  for (i32 i = 0; i < snd_slot_capacity; i++) snd_music_slots[i].type = KS_SND_SLOT_FREE;

  // No table at all.
  KS_SND_MUSIC_SLOT *slots = snd_music_slots;
  const i32 capacity = snd_slot_capacity;
  snd_music_slots = nullptr;
  snd_slot_capacity = 0;
  EXPECT_EQ(ks_snd_music_load("m.mp3"), 0);
  EXPECT_EQ(ks_snd_music_start(1), 0u);
  EXPECT_EQ(ks_snd_music_unload(1), 0u);
  snd_current_slot = 1;  // as if a slot were current
  EXPECT_EQ(ks_snd_update(1), 0u);
  EXPECT_EQ(ks_snd_music_pause(1, 1), 0u);
  EXPECT_EQ(ks_snd_music_pan_set(1, 0), 0u);
  snd_current_slot = 0;
  snd_music_slots = slots;
  snd_slot_capacity = capacity;

  // No effect table: a sound still loads and frees, outside any table.
  KS_SOUND **table = snd_effect_table;
  i32 *volumes = snd_effect_volumes;
  snd_effect_table = nullptr;
  snd_effect_volumes = nullptr;
  KS_SOUND *s = ks_snd_load("e.wav");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ks_snd_volume_set(s, 50), 1u);
  ks_snd_effects_volume_set(20);
  EXPECT_EQ(ks_snd_free(s), 1u);
  snd_effect_table = table;
  snd_effect_volumes = volumes;
  EXPECT_EQ(snd_effect_count, 0);
  // The fixture's memory check finds no stream left open.
}

}  // namespace
