// The conformance streams decode to the reference PCM beside them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support_engine.h"
#include "support_mp3.h"

namespace {

const std::string kDir = KS_TESTDATA_DIR "/mp3/";

class Mp3Compliance : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ks_test_engine_start()); }
  void TearDown() override { ks_test_engine_stop(); }
};

// Streams of the standard's kinds: within 1 LSB RMS of the reference and no
// sample off by more than 2 (the reference rounds where the decoder truncates).
const char *const kStandard[] = {
    "l3-compl",      "l3-he_32khz", "l3-he_44khz",          "l3-he_48khz",          "l3-he_mode",
    "l3-hecommon",   "l3-si",       "l3-si_block",          "l3-si_huff",           "l3-sin1k0db",
    "l3-test45",     "l3-test46",   "M2L3_bitrate_16_all", "M2L3_bitrate_22_all", "M2L3_bitrate_24_all",
    "M2L3_compl24",  "M2L3_noise",
};

TEST_F(Mp3Compliance, StandardStreamsMatchTheReference) {
  for (const char *name : kStandard) {
    SCOPED_TRACE(name);
    KS_SND_FORMAT format;
    ASSERT_TRUE(mp3t_own_format(kDir + name + ".bit", &format));
    bool opened = false;
    std::vector<i16> ours = mp3t_samples(mp3t_decode_file(kDir + name + ".bit", format, MP3_OPEN_IN_MEMORY, &opened));
    std::vector<i16> ref = mp3t_samples(mp3t_file_bytes(kDir + name + ".pcm"));
    ASSERT_TRUE(opened);
    Mp3Diff d = mp3t_compare(ours, ref);
    printf("%-24s %u Hz %u ch: %zu samples (reference %zu), RMS %.3f LSB, largest %d\n", name, format.rate,
           format.channels, ours.size(), ref.size(), d.rms, d.largest);
    EXPECT_EQ(ours.size(), ref.size());
    EXPECT_LE(d.rms, 1.0);
    EXPECT_LE(d.largest, 2);
  }
}

}  // namespace
