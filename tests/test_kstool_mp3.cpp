// kstool mp3, run as the real program: streams decoded to raw PCM.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support_engine.h"

namespace {

const std::string kDir = KS_TESTDATA_DIR "/mp3/";

std::string q(const std::string &s) { return "'" + s + "'"; }

int run(const std::string &args, std::string *err = nullptr) {
  std::string dir = ks_test_temp_dir("kstool_mp3_err");
  std::string cmd = std::string(KSTOOL_PATH) + " " + args + " 2>" + q(dir + "/err");
  int status = std::system(cmd.c_str());
  if (err) *err = ks_test_read_file(dir + "/err");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<short> samples(const std::string &path) {
  std::string b = ks_test_read_file(path);
  std::vector<short> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); i++) s[i] = (short)((unsigned char)b[2 * i] | ((unsigned char)b[2 * i + 1] << 8));
  return s;
}

TEST(KstoolMp3, DecodesConformanceStreamsAtTheirOwnFormat) {
  const std::string out = ks_test_temp_dir("kstool_mp3") + "/out.raw";
  // Mono 48 kHz, stereo 44.1 kHz, and MPEG-2 stereo 22.05 kHz.
  for (const char *name : {"l3-compl", "l3-sin1k0db", "M2L3_noise", "l3-test46"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(run("mp3 " + q(kDir + name + ".bit") + " " + q(out)), 0);
    std::vector<short> ours = samples(out), ref = samples(kDir + name + ".pcm");
    ASSERT_GE(ours.size(), ref.size());
    // At most the last frame, which the reference leaves out, more.
    EXPECT_LE(ours.size(), ref.size() + 2304);
    double sum = 0;
    int largest = 0;
    for (size_t i = 0; i < ref.size(); i++) {
      int d = std::abs(ours[i] - ref[i]);
      largest = std::max(largest, d);
      sum += (double)d * d;
    }
    EXPECT_LE(std::sqrt(sum / (double)ref.size()), 1.0);
    EXPECT_LE(largest, 2);
  }
}

// The first frame sets the format: a stream that starts with single-channel
// frames and goes on in two channels is written as mono throughout, every
// frame of it, its first frames as the reference has them.
TEST(KstoolMp3, AChannelModeChangeKeepsTheFirstFramesFormat) {
  const std::string out = ks_test_temp_dir("kstool_mp3_mode") + "/out.raw";
  ASSERT_EQ(run("mp3 " + q(kDir + "l3-he_mode.bit") + " " + q(out)), 0);
  std::vector<short> ours = samples(out), ref = samples(kDir + "l3-he_mode.pcm");
  EXPECT_EQ(ours.size(), 128u * 1152u);  // its 128 frames, one channel
  const size_t lead = 10 * 1152;         // frames 0..9 are single channel
  ASSERT_GE(ours.size(), lead);
  ASSERT_GE(ref.size(), lead);
  int largest = 0;
  for (size_t i = 0; i < lead; i++) largest = std::max(largest, std::abs(ours[i] - ref[i]));
  EXPECT_LE(largest, 2);
}

TEST(KstoolMp3, OptionsChangeTheOutputFormat) {
  const std::string dir = ks_test_temp_dir("kstool_mp3_opts");
  const std::string in = q(kDir + "l3-sin1k0db.bit");
  ASSERT_EQ(run("mp3 " + in + " " + q(dir + "/a.raw")), 0);
  ASSERT_EQ(run("mp3 " + in + " " + q(dir + "/b.raw") + " --bits 8 --channels 1"), 0);
  ASSERT_EQ(run("mp3 " + in + " " + q(dir + "/c.raw") + " --rate 22050"), 0);
  std::string a = ks_test_read_file(dir + "/a.raw"), b = ks_test_read_file(dir + "/b.raw"),
              c = ks_test_read_file(dir + "/c.raw");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(b.size(), a.size() / 4);  // one byte per sample, one channel
  EXPECT_EQ(c.size(), a.size() / 2);  // half the rate
  // The 8-bit samples are unsigned around 128.
  long sum = 0;
  for (unsigned char v : b) sum += v;
  EXPECT_NEAR((double)sum / (double)b.size(), 128.0, 2.0);
}

TEST(KstoolMp3, FailuresExitWithAMessage) {
  const std::string dir = ks_test_temp_dir("kstool_mp3_bad");
  std::string err;
  EXPECT_EQ(run("mp3", &err), 1);
  EXPECT_NE(err.find("usage: kstool mp3"), std::string::npos);
  EXPECT_EQ(run("mp3 " + q(kDir + "l3-compl.bit") + " " + q(dir + "/x.raw") + " --bits 12", &err), 1);
  EXPECT_NE(err.find("usage"), std::string::npos);
  EXPECT_EQ(run("mp3 " + q(kDir + "l3-compl.bit") + " " + q(dir + "/x.raw") + " --rate", &err), 1);
  EXPECT_EQ(run("mp3 " + q(dir + "/missing.mp3") + " " + q(dir + "/x.raw"), &err), 1);
  EXPECT_NE(err.find("could not open"), std::string::npos);
  EXPECT_EQ(run("mp3 " + q(kDir + "l3-he_free.bit") + " " + q(dir + "/x.raw"), &err), 1);
  EXPECT_NE(err.find("could not open"), std::string::npos);
  EXPECT_EQ(run("mp3 " + q(kDir + "l3-compl.bit") + " " + q(dir + "/no/such/dir/x.raw"), &err), 1);
  EXPECT_NE(err.find("cannot write"), std::string::npos);
}

}  // namespace
