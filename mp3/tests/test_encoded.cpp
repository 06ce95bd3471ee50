// Streams made here by an outside encoder from outside signals, decoded by us
// and by an outside decoder, aligned and compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support_engine.h"
#include "support_mp3.h"

namespace {

struct Case {
  const char *label;
  u32 rate;
  u32 channels;
  const char *signal;  // sox synth arguments
  const char *lame;    // encoder options
};

// MPEG-1 and MPEG-2 at every sampling rate; mono, stereo, joint and dual
// channel; constant bit rates from 8 to 320 kbit/s and variable ones; with a
// CRC; without the bit reservoir.
const Case kCases[] = {
    {"44100 joint 128", 44100, 2, "sine 440 sine 660", "-b 128 -m j"},
    {"44100 stereo 320", 44100, 2, "sine 300-9000 whitenoise", "-b 320 -m s"},
    {"44100 mono 64 crc", 44100, 1, "pinknoise", "-b 64 -m m -p"},
    {"44100 dual 192", 44100, 2, "sine 1000 sine 250-4000", "-b 192 -m d"},
    {"48000 joint vbr", 48000, 2, "whitenoise sine 440", "-V 2 -m j"},
    {"48000 mono 32 nores", 48000, 1, "sine 100-12000", "-b 32 -m m --nores"},
    {"32000 joint 96 crc", 32000, 2, "pinknoise sine 880", "-b 96 -m j -p"},
    {"32000 stereo vbr nores", 32000, 2, "sine 200 whitenoise", "-V 6 -m s --nores"},
    {"24000 joint 64", 24000, 2, "sine 500 sine 3000", "-b 64 -m j"},
    {"24000 mono vbr", 24000, 1, "whitenoise", "-V 4 -m m"},
    {"22050 stereo 160 crc", 22050, 2, "sine 100-8000 pinknoise", "-b 160 -m s -p"},
    {"22050 joint 32 nores", 22050, 2, "pinknoise pinknoise", "-b 32 -m j --nores"},
    {"16000 mono 8", 16000, 1, "sine 300", "-b 8 -m m"},
    {"16000 dual 48", 16000, 2, "sine 700 whitenoise", "-b 48 -m d"},
};

class Mp3Encoded : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ks_test_engine_start()); }
  void TearDown() override { ks_test_engine_stop(); }
};

TEST_F(Mp3Encoded, MatchesTheOutsideDecoder) {
  const std::string dir = ks_test_temp_dir("mp3_encoded");
  int n = 0;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string base = dir + "/case" + std::to_string(n++);
    char cmd[1024];
    snprintf(cmd, sizeof cmd,
             "sox -q -n -r %u -c %u -b 16 '%s.wav' synth 0.6 %s gain -6 && "
             "lame --silent --resample %g %s '%s.wav' '%s.mp3' && "
             "mpg123 -q --no-gapless -s '%s.mp3' > '%s.raw' 2>/dev/null",
             c.rate, c.channels, base.c_str(), c.signal, c.rate / 1000.0, c.lame, base.c_str(), base.c_str(),
             base.c_str(), base.c_str());
    ASSERT_TRUE(mp3t_run(cmd)) << cmd;
    KS_SND_FORMAT format;
    ASSERT_TRUE(mp3t_own_format(base + ".mp3", &format));
    EXPECT_EQ(format.rate, c.rate);
    EXPECT_EQ(format.channels, c.channels);
    bool opened = false;
    std::vector<i16> ours = mp3t_samples(mp3t_decode_file(base + ".mp3", format, MP3_OPEN_IN_MEMORY, &opened));
    std::vector<i16> ref = mp3t_samples(mp3t_file_bytes(base + ".raw"));
    ASSERT_TRUE(opened);
    ASSERT_GT(ref.size(), 4000u);
    // The encoder's Info frame (written when it fits the frame) decodes as
    // one silent frame here, which the outside decoder leaves out.
    const long frame = (long)((c.rate >= 32000 ? 1152 : 576) * c.channels);
    Mp3Diff d = mp3t_compare(ours, ref, frame);
    Mp3Diff unshifted = mp3t_compare(ours, ref, 0);
    if (unshifted.rms < d.rms) {
      d = unshifted;
    } else {
      for (long i = 0; i < frame; i++) ASSERT_EQ(ours[(size_t)i], 0) << i;
    }
    printf("%-24s %zu samples (outside decoder %zu), RMS %.3f LSB, largest %d\n", c.label, ours.size(), ref.size(),
           d.rms, d.largest);
    EXPECT_GE(d.compared + (size_t)frame, ref.size());
    EXPECT_LE(d.rms, 1.0);
    EXPECT_LE(d.largest, 2);
  }
}

}  // namespace
