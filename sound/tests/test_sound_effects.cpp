// Sound effects on the fake device: the WAV reader against files made by sox
// and broken ones, the volume and pan rules in hundredths of a decibel, the
// effect table, play, stop, free and the effects switch.
#include <cstring>

#include "sound_fixture.h"

namespace {

// Runs the effect side of the sound module on the fake device: a WAV file is written into the
// test's folder, loaded into a KS_SOUND, and the result is read back from the device buffer, the
// effect table or ks_error_code. The module starts in SetUp, after the base fixture has enabled
// the fake device, and the base TearDown shuts it down and checks that no buffer, object or memory
// block is left. Tests therefore have to free each sound they load. The conversion rules at the
// top need no device and run without the fixture.
class Effects : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  }

  // Gives soxi's answer as text for std::stoul or std::stoi, which skip the trailing newline.
  // Error output is dropped so that it can't mix with the number.
  std::string soxi(const std::string &file, const char *option) {
    return ks_test_run("soxi " + std::string(option) + " " + ks_test_quote(folder_ + "/" + file) + " 2>/dev/null");
  }
};

// A volume becomes 2000 * log10(percent / 100) with the fraction cut off: 75 gives -249.9, so
// -249. Zero and below is the floor of -10000, above 100 counts as 100. A pan attenuates the
// opposite side by what is left of it: 50 leaves 50 %, so 602; 99 leaves 1 %, so 4000. The sign
// gives the side.
TEST(SoundRules, VolumeAndPanInHundredthsOfADecibel) {
  struct {
    i32 percent, db;
  } volumes[] = {{100, 0}, {75, -249}, {50, -602}, {1, -4000}, {0, -10000}, {-3, -10000}, {150, 0}};
  for (auto &v : volumes) EXPECT_EQ(ks_snd_volume_to_db(v.percent), v.db) << v.percent;
  struct {
    i32 pan, db;
  } pans[] = {{0, 0}, {50, 602}, {-50, -602}, {99, 4000}, {-99, -4000}, {100, 10000}, {-100, -10000},
              {250, 10000}, {-250, -10000}};
  for (auto &p : pans) EXPECT_EQ(ks_snd_pan_to_db(p.pan), p.db) << p.pan;
}

TEST_F(Effects, WavFilesMadeBySoxLoadWithTheirFields) {
  struct {
    u32 rate;
    int channels, bits;
  } cases[] = {{8000, 1, 8}, {11025, 2, 8}, {22050, 1, 16}, {44100, 2, 16}, {48000, 2, 16}};
  for (auto &c : cases) {
    std::string name = std::string("s") + std::to_string(c.rate) + "_" + std::to_string(c.channels) + "_" +
                       std::to_string(c.bits) + ".wav";
    int status = -1;
    ks_test_run(std::string("sox -n -r ") + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b " +
                    std::to_string(c.bits) + " " + ks_test_quote(folder_ + "/" + name) + " synth 0.1 sine 440",
                &status);
    ASSERT_EQ(status, 0);
    // Nothing stands between "fmt " and "data" in what sox writes.
    std::string file = ks_test_read_file(folder_ + "/" + name);
    ASSERT_EQ(file.compare(12, 4, "fmt "), 0);
    // The length is little-endian and its low two bytes are enough here. It is read, not assumed
    // to be 16, because the offsets of the data chunk below depend on it.
    u32 fmt_length = (u8)file[16] | ((u8)file[17] << 8);
    ASSERT_EQ(file.compare(20 + fmt_length, 4, "data"), 0) << name;

    KS_SOUND *s = ks_snd_load(name.c_str());
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->format_record.nSamplesPerSec, std::stoul(soxi(name, "-r")));
    EXPECT_EQ(s->format_record.nChannels, std::stoi(soxi(name, "-c")));
    EXPECT_EQ(s->format_record.wBitsPerSample, std::stoi(soxi(name, "-b")));
    const u32 frames = (u32)std::stoul(soxi(name, "-s"));
    // soxi's -s counts samples per channel, hence frames. 0.1 s at 44100 Hz in 16-bit stereo is
    // 4410 * 2 * 16 / 8 = 17640 bytes.
    EXPECT_EQ(s->desc.dwBufferBytes, frames * c.channels * c.bits / 8);
    EXPECT_EQ(s->data, nullptr) << "the samples live in the buffer only";
    // The buffer holds the file's samples.
    std::vector<u8> bytes = buffer_bytes(s->buffer);
    // The samples start after 12 bytes of RIFF header, 8 of "fmt " header, the format itself and 8
    // of "data" header: 28 + fmt_length, or 44 for a 16-byte format.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), file.substr(28 + fmt_length, bytes.size()));
    EXPECT_EQ(volume_of(s), -249);  // 75 % of full
    EXPECT_EQ(ks_snd_free(s), 1u);
  }
  EXPECT_EQ(snd_effect_count, 0);
}

TEST_F(Effects, BrokenWavFilesFailWithTheirCode) {
  const std::string pcm8(100, (char)0x80);
  // The explicit length of 8 keeps the zero bytes of the chunk size, at which a plain C string
  // would end.
  const std::string list = std::string("LIST") + std::string("\x04\0\0\0INFO", 8);
  struct {
    const char *what;
    std::string bytes;
    // The reader's own code. 23 covers both a missing data chunk (the file is cut at 36 = 12 + 8 +
    // 16, just before "data") and another chunk standing where "data" has to follow the format.
    i32 code;
  } cases[] = {
      {"RIFX", wav_bytes(1, 1, 8000, 8, pcm8, 100, "", "RIFX"), 20},
      {"truncated", "RIFF\x10\0\0\0WA", 20},
      {"no WAVE", wav_bytes(1, 1, 8000, 8, pcm8, 100).replace(8, 4, "AVI "), 21},
      {"format tag 3", wav_bytes(3, 1, 8000, 16, pcm8, 100), 22},
      {"LIST before data", wav_bytes(1, 1, 8000, 8, pcm8, 100, list), 23},
      {"no data chunk", wav_bytes(1, 1, 8000, 8, "", 0).substr(0, 36), 23},
  };
  for (auto &c : cases) {
    write_wav("broken.wav", c.bytes);
    // Reset in each round, so that a code left by the previous file can't pass for this one's.
    ks_error_code = -1;
    EXPECT_EQ(ks_snd_wav_read(nullptr), 0u);
    KS_SOUND probe{};
    probe.name = (char *)"broken.wav";
    EXPECT_EQ(ks_snd_wav_read(&probe), 0u) << c.what;
    EXPECT_EQ(ks_error_module, snd_module);
    EXPECT_EQ(ks_error_code, c.code) << c.what;
    EXPECT_EQ(probe.data, nullptr);
    // The same file through the full load: its code 11 replaces the reader's more exact one, which
    // is why the reader is also called directly above.
    EXPECT_EQ(ks_snd_load("broken.wav"), nullptr) << c.what;
    EXPECT_EQ(ks_error_code, 11) << "the load reports that it could not load the wave";
  }
  KS_SOUND probe{};
  probe.name = (char *)"missing.wav";
  EXPECT_EQ(ks_snd_wav_read(&probe), 0u);
  EXPECT_EQ(ks_error_code, 19);
  EXPECT_TRUE(ks_test_boxes().empty()) << "module errors stay silent with the report switch off";
  EXPECT_EQ(snd_effect_count, 0);
}

TEST_F(Effects, DataSizePastTheFileIsCutToWholeFrames) {
  // 101 bytes of 16-bit stereo samples, a size field of 0xFFFFFFFF.
  std::string samples;
  for (int i = 0; i < 101; i++) samples.push_back((char)(i + 1));
  // A frame is 2 channels * 2 bytes = 4 bytes, so of the 101 bytes present 25 whole frames, 100
  // bytes, remain.
  write_wav("long.wav", wav_bytes(1, 2, 8000, 16, samples, 0xFFFFFFFFu));
  KS_SOUND *s = ks_snd_load("long.wav");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->desc.dwBufferBytes, 100u);
  std::vector<u8> bytes = buffer_bytes(s->buffer);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), samples.substr(0, 100));
  ks_snd_free(s);
}

TEST_F(Effects, OwnAndGlobalVolumesAndTheSwitch) {
  write_wav("e.wav", wav_bytes(1, 1, 8000, 16, std::string(400, '\x10'), 400));
  KS_SOUND *a = ks_snd_load("e.wav"), *b = ks_snd_load("e.wav");
  ASSERT_TRUE(a && b);
  struct {
    // The level comes from global * own / 100 in whole percent: 100 x 50 is 50, so -602, while 75
    // x 1 falls below 1 and becomes silence, not a very low level.
    i32 global, own, db;
  } cases[] = {{75, 100, -249}, {75, 1, -10000}, {50, 100, -602}, {100, 50, -602}, {100, 100, 0}, {0, 100, -10000}};
  for (auto &c : cases) {
    ks_snd_effects_volume_set(c.global);
    EXPECT_EQ(game.effects_volume, c.global);
    ASSERT_EQ(ks_snd_volume_set(a, c.own), 1u);
    EXPECT_EQ(volume_of(a), c.db) << c.global << " x " << c.own;
  }
  ks_snd_effects_volume_set(80);
  ks_snd_volume_set(a, 50);
  ks_snd_volume_set(b, 100);
  const LONG level_a = volume_of(a), level_b = volume_of(b);
  EXPECT_EQ(level_a, ks_snd_volume_to_db(40));
  // Off: every buffer silent; on: each back at its own level.
  EXPECT_EQ(ks_snd_effects_toggle(), 0u);
  EXPECT_EQ(game.effects_on, 0u);
  // -2 marks effects as switched off in the game's record. The former 80 has to be kept elsewhere,
  // since switching on brings it back below.
  EXPECT_EQ(game.effects_volume, -2);
  EXPECT_EQ(volume_of(a), -10000);
  EXPECT_EQ(volume_of(b), -10000);
  // Setting an own volume while effects are off must not make the buffer audible.
  ks_snd_volume_set(a, 50);
  EXPECT_EQ(volume_of(a), -10000);
  EXPECT_EQ(ks_snd_effects_toggle(), 1u);
  EXPECT_EQ(volume_of(a), level_a);
  EXPECT_EQ(volume_of(b), level_b);
  EXPECT_EQ(game.effects_volume, 80);
  // The global setter switches effects on again.
  ks_snd_effects_toggle();
  ks_snd_effects_volume_set(60);
  EXPECT_EQ(game.effects_on, 1u);
  EXPECT_EQ(volume_of(b), ks_snd_volume_to_db(60));
  // Play with a volume sets the own volume too.
  ks_snd_play_volume(a, 100, 0);
  EXPECT_EQ(volume_of(a), ks_snd_volume_to_db(60));
  ASSERT_EQ(ks_snd_pan_set(a, 50), 1u);
  LONG pan = 0;
  a->buffer->GetPan(&pan);
  EXPECT_EQ(pan, 602);
  ks_snd_free(a);
  ks_snd_free(b);
}

TEST_F(Effects, PlayStopStatusAndTheTable) {
  write_wav("e.wav", wav_bytes(1, 1, 8000, 8, std::string(800, '\x60'), 800));
  std::vector<KS_SOUND *> sounds;
  for (int i = 0; i < 11; i++) sounds.push_back(ks_snd_load("e.wav"));
  EXPECT_EQ(snd_effect_count, 11);
  EXPECT_EQ(snd_effect_capacity, 20);
  KS_SOUND *s = sounds[0];
  EXPECT_EQ(ks_snd_is_playing(s), 0u);
  ASSERT_EQ(ks_snd_play(s, 0, 0), 1u);
  EXPECT_EQ(ks_snd_is_playing(s), 1u);
  // Replaying a sounding effect starts it again from its start.
  plat_dsound_fake_cursor(s->buffer, 400);
  ks_snd_play(s, 0, 1);
  // Starts at 1 so that a position call that writes nothing can't look like a rewind to 0.
  DWORD play = 1;
  s->buffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u);
  DWORD status = 0;
  s->buffer->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  ASSERT_EQ(ks_snd_stop(s), 1u);
  EXPECT_EQ(ks_snd_is_playing(s), 0u);
  // Failures by code.
  struct {
    PLAT_DS_CALL call;
    u32 (*run)(KS_SOUND *);
    i32 code;
  } cases[] = {
      {PLAT_DS_POSITION, [](KS_SOUND *x) { return ks_snd_play(x, 0, 0); }, 4},
      {PLAT_DS_PLAY, [](KS_SOUND *x) { return ks_snd_play(x, 0, 0); }, 5},
      {PLAT_DS_STOP, [](KS_SOUND *x) { return ks_snd_stop(x); }, 6},
      {PLAT_DS_VOLUME, [](KS_SOUND *x) { return ks_snd_volume_set(x, 10); }, 9},
      {PLAT_DS_STATUS, [](KS_SOUND *x) { return ks_snd_is_playing(x); }, 24},
      {PLAT_DS_PAN, [](KS_SOUND *x) { return ks_snd_pan_set(x, 10); }, 27},
  };
  for (auto &c : cases) {
    plat_dsound_fail(c.call, DSERR_GENERIC, 1);
    // For the status query 0 also means "not playing"; only the error code tells a failure from a
    // silent sound.
    EXPECT_EQ(c.run(s), 0u);
    EXPECT_EQ(ks_error_code, c.code);
  }
  EXPECT_EQ(ks_snd_play(nullptr, 0, 0), 0u);
  EXPECT_EQ(ks_error_code, 3);
  EXPECT_EQ(ks_snd_free(nullptr), 0u);
  EXPECT_EQ(ks_error_code, 3);
  // A record without a buffer has a code of its own, 7, apart from the 3 of a null pointer.
  KS_SOUND empty{};
  EXPECT_EQ(ks_snd_stop(&empty), 0u);
  EXPECT_EQ(ks_error_code, 7);
  // Freeing takes the sound out of the table; the next load takes its entry.
  ks_snd_play(sounds[3], 0, 1);
  ASSERT_EQ(ks_snd_free(sounds[3]), 1u);
  EXPECT_EQ(snd_effect_count, 10);
  EXPECT_EQ(snd_effect_table[3], nullptr);
  sounds[3] = ks_snd_load("e.wav");
  EXPECT_EQ(snd_effect_table[3], sounds[3]);
  for (KS_SOUND *x : sounds) ks_snd_free(x);
  EXPECT_EQ(snd_effect_count, 0);
}

TEST_F(Effects, CreateSoundBufferFailureFreesTheSamples) {
  write_wav("e.wav", wav_bytes(1, 1, 8000, 8, std::string(80, 'x'), 80));
  struct {
    PLAT_DS_CALL call;
    i32 code;
  } cases[] = {{PLAT_DS_CREATE_SECONDARY, 14}, {PLAT_DS_LOCK, 13}, {PLAT_DS_UNLOCK, 12}};
  for (auto &c : cases) {
    // The failure has to last for both attempts of a round, the direct create and the load, and is
    // taken back at the end so that the next round fails at its own call only.
    plat_dsound_fail(c.call, DSERR_GENERIC, 2);
    // A record made by hand, because a failed load returns only a null pointer and its data and
    // buffer fields could not be looked at.
    KS_SOUND s{};
    s.name = (char *)"e.wav";
    EXPECT_EQ(ks_snd_effect_create(&s), 0u);
    EXPECT_EQ(ks_error_code, c.code);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(ks_snd_load("e.wav"), nullptr) << "and the load gives nothing back";
    plat_dsound_fail(c.call, DS_OK, 0);
  }
  // The fixture's memory check finds nothing left behind.
}

}  // namespace
