// kstool s3m, run as a program: its options, refused rates and files, output
// sizes for a time limit and for the song's own end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../music/tests/s3m_fixture.h"
#include "support_kstool.h"

namespace fs = std::filesystem;

namespace {

// Builds a tiny song in memory, saves it whole and cut short, and runs the s3m sub-command on
// both. The base class puts "s3m" before each argument list, so the tests pass only file names and
// options. Since the output is raw samples with no header, its length in bytes gives the playing
// time, and most checks rest on that.
class KstoolS3mTest : public KstoolTest {
 protected:
  KstoolS3mTest() : KstoolTest("s3m", "s3m") {}
  void SetUp() override {
    // Must come first: it empties and creates the folder that the two files below go into.
    KstoolTest::SetUp();
    // One pattern at speed 6, tempo 125: 64 rows of 20 ms x 6 = 7.68 s, then the song ends.
    s3mfix::Module m;
    s3mfix::Sample s;
    s.length = 1000;
    s.flags = 1;
    s.loop_end = 1000;
    // A square wave with a period of 20 samples: ten at 188, then ten at 68, around the unsigned
    // middle of 128.
    for (int i = 0; i < 1000; i++) s.data.push_back((uint8_t)(128 + (i % 20 < 10 ? 60 : -60)));
    m.samples = {s};
    m.patterns[0] = {s3mfix::note(0, 0, 0x40, 1)};
    std::vector<uint8_t> file = s3mfix::build(m);
    ks_test_write_file(dir + "/song.s3m", std::string(file.begin(), file.end()));
    // 40 bytes end inside the S3M header, which is 96 bytes long.
    ks_test_write_file(dir + "/cut.s3m", std::string(file.begin(), file.begin() + 40));
  }
};

TEST_F(KstoolS3mTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"in"}, {"in", "out", "--rate"}, {"in", "out", "--interpolation", "3"}, {"in", "out", "--speed", "2"},
      {"in", "out", "--seconds", "-1"}};
  for (const auto &args : cases) {
    ToolRun r = Kstool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("usage"), std::string::npos);
  }
}

TEST_F(KstoolS3mTest, RatesOutsideTheEnginesRangeAreRefused) {
  // 7999 is one below the lowest rate accepted further down, and 65536 would turn into 0 if it
  // were cut to 16 bits.
  for (const char *rate : {"7999", "65535", "65536", "0"}) {
    ToolRun r = Kstool({dir + "/song.s3m", dir + "/o.raw", "--rate", rate, "--seconds", "1"});
    EXPECT_EQ(r.status, 1) << rate;
    EXPECT_NE(r.err.find("rate"), std::string::npos) << rate;
  }
  ToolRun r = Kstool({dir + "/song.s3m", dir + "/o.raw", "--rate", "8000", "--seconds", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // One second of 8000 frames, each two channels of two bytes, is 32000 bytes.
  EXPECT_EQ(ks_test_read_file(dir + "/o.raw").size(), 8000u * 4);
}

TEST_F(KstoolS3mTest, AFailedLoadExitsWithAMessage) {
  for (const char *name : {"cut.s3m", "missing.s3m"}) {
    ToolRun r = Kstool({dir + "/" + name, dir + "/o.raw"});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("could not load"), std::string::npos) << name;
  }
}

TEST_F(KstoolS3mTest, RendersSigned16BitStereoForTheTimeAskedOrUntilTheSongEnds) {
  ToolRun r = Kstool({dir + "/song.s3m", dir + "/two.raw", "--seconds", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string two = ks_test_read_file(dir + "/two.raw");
  EXPECT_EQ(two.size(), 2u * 44100 * 4);
  // The note sounds: not every sample is 0.
  size_t loud = 0;
  for (size_t i = 0; i + 1 < two.size(); i += 2) {
    // Low byte first. The uint8_t casts stop a negative char from setting the upper bits.
    int v = (int16_t)((uint8_t)two[i] | ((uint8_t)two[i + 1] << 8));
    if (v > 1000 || v < -1000) loud++;
  }
  // There are size / 2 samples, so size / 8 asks for more than a quarter of them to be loud.
  EXPECT_GT(loud, two.size() / 8);

  r = Kstool({dir + "/song.s3m", dir + "/all.raw", "--rate", "22050", "--interpolation", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  double seconds = (double)ks_test_read_file(dir + "/all.raw").size() / (22050 * 4);
  // No time limit was given, so the song must stop by itself. 7.68 s is 677376 bytes at this rate,
  // and the tolerance of 0.03 s is 2646 bytes.
  EXPECT_NEAR(seconds, 7.68, 0.03) << "the song ends where its first row would play again";

  // The three interpolations give different output for the same song.
  std::string out[3];
  for (int i = 0; i < 3; i++) {
    std::string file = dir + "/i" + std::to_string(i) + ".raw";
    ASSERT_EQ(Kstool({dir + "/song.s3m", file, "--seconds", "1", "--interpolation", std::to_string(i)}).status, 0);
    out[i] = ks_test_read_file(file);
    EXPECT_EQ(out[i].size(), 44100u * 4);
  }
  // The sizes were found equal above, so a difference here lies in the samples themselves.
  EXPECT_NE(out[0], out[1]);
  EXPECT_NE(out[1], out[2]);
}

}  // namespace
