// A started engine with a settings INI in a folder of its own, the fake
// DirectSound device, and the game's configuration record for the sound module.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_snd.h"
#include "ks_snd_internal.h"
#include "support_engine.h"
#include "win_dsound.h"
#include "win_message.h"

struct SoundGame {
  u32 active = 1;
  u32 music_on = 1;
  u32 effects_on = 1;
  i32 music_volume = 75;
  i32 effects_volume = 75;
  u32 interpolation = 4;
  KS_SND_CONFIG cfg{};
  SoundGame() {
    cfg = {0, &active, &music_on, &effects_on, &music_volume, &effects_volume, &interpolation, 2, 3};
  }
};

class SoundTest : public ::testing::Test {
 protected:
  SoundGame game;
  std::string folder_, previous_, ini_native_, ini_;
  bool fake_ = true;

  void SetUp() override {
    previous_ = std::filesystem::current_path().string();
    folder_ = ks_test_temp_dir("sound");
    ASSERT_EQ(0, chdir(folder_.c_str()));
    unsetenv("U3_APP_DATA_PATH");
    ini_native_ = folder_ + "/settings.ini";
    ini_ = ks_test_win_path(ini_native_);
    ks_test_switches().io.ini = ini_.c_str();
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    plat_dsound_reset();
    plat_dsound_fake_enable(fake_ ? 1 : 0);
  }

  void TearDown() override {
    ks_snd_deinit();
    EXPECT_EQ(plat_dsound_live_buffers(), 0);
    EXPECT_EQ(plat_dsound_live_objects(), 0);
    plat_dsound_fake_enable(0);
    plat_dsound_reset();
    EXPECT_EQ(ks_test_engine_stop(), 1) << "nothing left allocated";
    ks_test_switches().io.ini = nullptr;
    ASSERT_EQ(0, chdir(previous_.c_str()));
    std::filesystem::remove_all(folder_);
  }

  void write_ini(const std::string &text) { ks_test_write_file(ini_native_, text); }

  // Copies a file of the shared test data into the test's folder under a
  // new name; the engine path of the copy.
  std::string copy_testdata(const char *relative, const char *name) {
    std::string from = std::string(KS_TESTDATA_DIR) + "/" + relative;
    std::string to = folder_ + "/" + name;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return name;
  }

  // A WAV file made by hand: `fmt` fields, then `between` (other chunks),
  // then "data" with `size_field` and the bytes.
  static std::string wav_bytes(u16 tag, u16 channels, u32 rate, u16 bits, const std::string &samples,
                               u32 size_field, const std::string &between = "", const char *riff = "RIFF") {
    std::string v;
    auto put32 = [&](u32 x) {
      for (int i = 0; i < 4; i++) v.push_back((char)(x >> (8 * i)));
    };
    auto put16 = [&](u16 x) {
      v.push_back((char)(x & 0xFF));
      v.push_back((char)(x >> 8));
    };
    v += riff;
    put32(0);
    v += "WAVEfmt ";
    put32(16);
    u16 align = (u16)(channels * bits / 8);
    put16(tag);
    put16(channels);
    put32(rate);
    put32(rate * align);
    put16(align);
    put16(bits);
    v += between;
    v += "data";
    put32(size_field);
    v += samples;
    u32 riff_size = (u32)v.size() - 8;
    for (int i = 0; i < 4; i++) v[4 + i] = (char)(riff_size >> (8 * i));
    return v;
  }

  std::string write_wav(const char *name, const std::string &bytes) {
    ks_test_write_file(folder_ + "/" + name, bytes);
    return name;
  }

  static std::vector<u8> buffer_bytes(IDirectSoundBuffer *b) {
    std::vector<u8> out(1 << 22);
    out.resize(plat_dsound_buffer_bytes(b, out.data(), (u32)out.size()));
    return out;
  }

  static LONG volume_of(KS_SOUND *s) {
    LONG v = 1;
    if (s && s->buffer) s->buffer->GetVolume(&v);
    return v;
  }
};
