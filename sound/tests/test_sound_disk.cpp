// The sound module through the real DirectSound layer on SDL's disk driver:
// what would be heard is written to a file, read back here. Effects at their
// levels and pans, a replay that restarts, and music from the engine and the
// decoder streamed unchanged.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "sound_fixture.h"
#include "win_timer.h"

namespace {

std::vector<i16> samples_of(const std::string &bytes, size_t from = 0) {
  std::vector<i16> out;
  for (size_t i = from; i + 1 < bytes.size(); i += 2) out.push_back((i16)((u8)bytes[i] | ((u8)bytes[i + 1] << 8)));
  return out;
}

class Disk : public SoundTest {
 protected:
  std::string capture_;

  void SetUp() override {
    fake_ = false;
    SoundTest::SetUp();
    capture_ = folder_ + "/capture.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
    game.music_volume = 100;
    game.effects_volume = 100;
    ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
    ASSERT_EQ(snd_format.rate, 44100u);
    ASSERT_EQ(snd_format.bits, 16);
    ASSERT_EQ(snd_format.channels, 2);
  }

  static void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // Stops the module (closing the device) and gives what it wrote.
  std::vector<i16> captured() {
    ks_snd_deinit();
    return samples_of(ks_test_read_file(capture_));
  }

  std::string sine(const char *name, double seconds, double amplitude) {
    int status = -1;
    ks_test_run("sox -n -r 44100 -c 2 -b 16 " + ks_test_quote(folder_ + "/" + name) + " synth " +
                    std::to_string(seconds) + " sine 441 vol " + std::to_string(amplitude),
                &status);
    EXPECT_EQ(status, 0);
    return name;
  }

  static int peak(const std::vector<i16> &s, int channel) {
    int p = 0;
    for (size_t i = (size_t)channel; i < s.size(); i += 2) p = std::max(p, std::abs((int)s[i]));
    return p;
  }

  void play_to_end(KS_SOUND *s) {
    ASSERT_EQ(ks_snd_play(s, 0, 0), 1u);
    for (int i = 0; i < 300 && ks_snd_is_playing(s); i++) wait_ms(10);
    wait_ms(60);
  }
};

TEST_F(Disk, EffectLevelsAndPans) {
  struct {
    const char *what;
    i32 global, pan;
    double left, right;  // expected gains; 0 means exact silence
  } cases[] = {
      {"-602", 50, 0, 0.5, 0.5},
      {"pan right", 100, 100, 0.0, 1.0},
      {"silence", 0, 0, 0.0, 0.0},
  };
  std::string name = sine("tone.wav", 0.2, 0.5);
  std::vector<i16> source = samples_of(ks_test_read_file(folder_ + "/" + name), 44);
  const int source_peak = peak(source, 0);
  ASSERT_GT(source_peak, 10000);
  for (auto &c : cases) {
    if (!snd_initialised) {
      ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
    }
    KS_SOUND *s = ks_snd_load(name.c_str());
    ASSERT_NE(s, nullptr);
    ks_snd_effects_volume_set(c.global);
    ks_snd_pan_set(s, c.pan);
    play_to_end(s);
    ks_snd_free(s);
    std::vector<i16> out = captured();
    ASSERT_GT(out.size(), source.size()) << c.what;
    const double got[2] = {(double)peak(out, 0), (double)peak(out, 1)};
    const double want[2] = {c.left, c.right};
    for (int ch = 0; ch < 2; ch++) {
      if (want[ch] == 0.0) {
        EXPECT_EQ(got[ch], 0.0) << c.what << " channel " << ch;
      } else {
        EXPECT_NEAR(20 * log10(got[ch] / (source_peak * want[ch])), 0.0, 0.1) << c.what << " channel " << ch;
      }
    }
  }
}

TEST_F(Disk, ReplayingASoundingEffectRestartsIt) {
  std::string name = sine("tone.wav", 0.3, 0.9);
  std::string file = ks_test_read_file(folder_ + "/" + name);
  const std::string head = file.substr(44, 2000);
  KS_SOUND *s = ks_snd_load(name.c_str());
  ks_snd_effects_volume_set(100);
  ASSERT_EQ(volume_of(s), 0);
  ASSERT_EQ(ks_snd_play(s, 0, 0), 1u);
  wait_ms(120);
  ASSERT_TRUE(ks_snd_is_playing(s));
  play_to_end(s);
  ks_snd_free(s);
  ks_snd_deinit();
  std::string out = ks_test_read_file(capture_);
  size_t first = out.find(head);
  ASSERT_NE(first, std::string::npos);
  size_t second = out.find(head, first + 4);
  ASSERT_NE(second, std::string::npos) << "the start is heard a second time";
  EXPECT_GT(second - first, 44100u * 4 / 20);  // at least 50 ms later
  EXPECT_LT(second - first, 44100u * 4 * 3 / 10);  // before the first play could end
}

// Music rendered by the module's stream, compared with what the tool renders
// from the same file in the same format (44100 Hz, 16-bit stereo, the medium
// interpolation, full volume).
void refill_tick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) { ks_snd_update((i32)user); }

// The tool's raw output for `args` (the input and output files are added).
std::vector<i16> kstool_render(const std::string &folder, const std::string &command, const std::string &name,
                               const std::string &args) {
  const std::string out = folder + "/" + command + ".raw";
  int status = -1;
  std::string log = ks_test_run("XDG_DATA_HOME=" + ks_test_quote(folder + "/xdg") + " " +
                                    ks_test_quote(KSTOOL_PATH) + " " + command + " " +
                                    ks_test_quote(folder + "/" + name) + " " + ks_test_quote(out) + " " + args +
                                    " 2>&1",
                                &status);
  EXPECT_EQ(status, 0) << log;
  return samples_of(ks_test_read_file(out));
}

// Where the reference's first sound lies in the capture, and how much of what
// follows agrees sample for sample.
void expect_streamed(const std::vector<i16> &capture, const std::vector<i16> &reference, size_t compare) {
  size_t k = 0;
  while (k < reference.size() && reference[k] == 0) k++;
  ASSERT_LT(k + 2048, reference.size()) << "the reference has sound";
  k &= ~(size_t)1;
  auto at = std::search(capture.begin(), capture.end(), reference.begin() + k, reference.begin() + k + 2048);
  ASSERT_NE(at, capture.end()) << "the music's start is in the capture";
  size_t start = (size_t)(at - capture.begin()) - k;
  size_t n = std::min({compare, capture.size() - start, reference.size()});
  ASSERT_GE(n, compare) << "enough was captured";
  size_t differ = 0;
  for (size_t i = 0; i < n; i++) differ += capture[start + i] != reference[i];
  EXPECT_EQ(differ, 0u) << "of " << n << " samples";
}

TEST_F(Disk, ModuleAndMp3MusicStreamAsTheToolRendersThem) {
  struct {
    const char *source, *name;
    bool module;
  } cases[] = {{"s3m/data_m_inside_out.s3m", "song.s3m", true}, {"mp3/l3-he_44khz.bit", "song.mp3", false}};
  for (auto &c : cases) {
    if (!snd_initialised) {
      ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
    }
    copy_testdata(c.source, c.name);
    i32 slot = ks_snd_music_load(c.name);
    ASSERT_NE(slot, 0) << c.name;
    ASSERT_EQ(ks_snd_music_start(slot), 1u);
    UINT timer = timeSetEvent(10, 1, refill_tick, (DWORD_PTR)slot, TIME_PERIODIC);
    ASSERT_NE(timer, 0u);
    wait_ms(2300);
    timeKillEvent(timer);
    ks_snd_music_stop(slot);
    ks_snd_music_unload(slot);
    std::vector<i16> capture = captured();
    std::vector<i16> reference =
        c.module ? kstool_render(folder_, "s3m", c.name, "--rate 44100 --seconds 3 --interpolation 1")
                 : kstool_render(folder_, "mp3", c.name, "--rate 44100 --channels 2 --bits 16");
    // A second and a half: past the first whole-buffer render, through the refills.
    expect_streamed(capture, reference, 44100 * 2 * 3 / 2);
  }
}

}  // namespace
