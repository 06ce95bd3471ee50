// The conformance streams decode to the reference PCM beside them; kinds the
// decoder refuses are refused; damaged streams decode as far as they are valid.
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

struct Stream {
  const char *name;
  u8 channels;  // 0: the first frame's own count
};

// Streams of the standard's kinds.
const Stream kStandard[] = {
    {"l3-compl", 0},     {"l3-he_32khz", 0}, {"l3-he_44khz", 0},         {"l3-he_48khz", 0},
    {"l3-hecommon", 0}, {"l3-si", 0},               {"l3-si_block", 0},
    {"l3-si_huff", 0},   {"l3-sin1k0db", 0}, {"l3-test45", 0},           {"l3-test46", 0},
    {"M2L3_bitrate_16_all", 0}, {"M2L3_bitrate_22_all", 0}, {"M2L3_bitrate_24_all", 0},
    {"M2L3_compl24", 0}, {"M2L3_noise", 0},
};

// Within 1 LSB RMS of the reference and no sample off by more than 2 (the
// reference rounds where the decoder truncates). The decoder also plays the
// stream's last frame, which the reference leaves out: at most one frame more.
TEST_F(Mp3Compliance, StandardStreamsMatchTheReference) {
  for (const Stream &s : kStandard) {
    SCOPED_TRACE(s.name);
    KS_SND_FORMAT format;
    ASSERT_TRUE(mp3t_own_format(kDir + s.name + ".bit", &format));
    if (s.channels) format.channels = s.channels;
    bool opened = false;
    std::vector<i16> ours =
        mp3t_samples(mp3t_decode_file(kDir + s.name + ".bit", format, MP3_OPEN_IN_MEMORY, &opened));
    std::vector<i16> ref = mp3t_samples(mp3t_file_bytes(kDir + s.name + ".pcm"));
    ASSERT_TRUE(opened);
    ASSERT_FALSE(ref.empty());
    Mp3Diff d = mp3t_compare(ours, ref);
    printf("%-22s %5u Hz %u ch: %8zu samples (reference %8zu), RMS %.3f LSB, largest %d\n", s.name, format.rate,
           format.channels, ours.size(), ref.size(), d.rms, d.largest);
    const size_t frame = (format.rate >= 32000 ? 1152u : 576u) * format.channels;
    EXPECT_GE(ours.size(), ref.size());
    EXPECT_LE(ours.size(), ref.size() + frame);
    EXPECT_EQ(d.compared, ref.size());
    EXPECT_LE(d.rms, 1.0);
    EXPECT_LE(d.largest, 2);
  }
}

TEST_F(Mp3Compliance, FreeFormatIsRefused) {
  KS_SND_FORMAT format = {16, 2, 0, 44100};
  bool opened = true;
  mp3t_decode_file(kDir + "l3-he_free.bit", format, MP3_OPEN_IN_MEMORY, &opened);
  EXPECT_FALSE(opened);
  // Without reading into memory as well.
  mp3t_decode_file(kDir + "l3-he_free.bit", format, 0, &opened);
  EXPECT_FALSE(opened);
}

enum Check {
  kNone,     // only: no crash, no hang, no read outside a buffer
  kWhole,    // the reference over its whole length, within the bounds above
  kPrefix,   // the reference over what the decoder produced
  kInfo,     // the reference behind the encoder's delay, which its Info frame records
};

struct Damaged {
  const char *name;
  bool opens;
  Check check;
};

const Damaged kNonstandard[] = {
    // Switches between one and two channels; its reference keeps neither
    // layout throughout, so it is only decoded.
    {"l3-he_mode", true, kNone},
    {"l3-nonstandard-apetag", true, kWhole},
    {"l3-nonstandard-big-iscf", false, kNone},
    {"l3-nonstandard-compl-sideinfo-bigvalues", true, kNone},
    {"l3-nonstandard-compl-sideinfo-blocktype", true, kNone},
    {"l3-nonstandard-compl-sideinfo-size", true, kPrefix},
    {"l3-nonstandard-he_44_48khz", true, kWhole},
    {"l3-nonstandard-id3v1-apetag", true, kWhole},
    {"l3-nonstandard-id3v1", true, kWhole},
    {"l3-nonstandard-id3v2-only", false, kNone},
    {"l3-nonstandard-id3v2", true, kWhole},
    {"l3-nonstandard-sideinfo-size", false, kNone},
    {"l3-nonstandard-sin1k0db_lame_vbrtag", true, kInfo},
    {"l3-nonstandard-small", false, kNone},
    {"l3-nonstandard-vbrtag-corrupted", true, kNone},
    {"l3-nonstandard-vbrtag-empty", true, kNone},
    {"l3-nonstandard-vbrtag-noframes", true, kNone},
    {"l3-nonstandard-vbrtag-only", true, kNone},
    {"l3-nonstandard-vbrtag-oob-read", true, kWhole},
};

TEST_F(Mp3Compliance, NonstandardStreamsDecodeAsFarAsTheyAreValid) {
  for (const Damaged &s : kNonstandard) {
    SCOPED_TRACE(s.name);
    KS_SND_FORMAT format = {16, 2, 0, 44100};
    bool own = mp3t_own_format(kDir + s.name + ".bit", &format);
    EXPECT_EQ(own, s.opens);
    // Read straight from the file as well as from memory: both sources end
    // the same way.
    bool opened = false, opened_file = false;
    std::vector<i16> ours =
        mp3t_samples(mp3t_decode_file(kDir + s.name + ".bit", format, MP3_OPEN_IN_MEMORY, &opened));
    std::vector<i16> from_file = mp3t_samples(mp3t_decode_file(kDir + s.name + ".bit", format, 0, &opened_file));
    EXPECT_EQ(opened, s.opens);
    EXPECT_EQ(opened_file, s.opens);
    EXPECT_EQ(ours, from_file);
    std::vector<i16> ref = mp3t_samples(mp3t_file_bytes(kDir + s.name + ".pcm"));
    long shift = 0;
    if (s.check == kInfo) {
      // The Info frame decodes as one silent frame here; the reference also
      // drops the encoder's and decoder's delay (2257 samples per channel).
      for (long i = 0; i < 1152 * format.channels && i < (long)ours.size(); i++) ASSERT_EQ(ours[(size_t)i], 0);
      shift = 2257L * format.channels;
    }
    Mp3Diff d = mp3t_compare(ours, ref, shift);
    printf("%-42s %8zu samples (reference %8zu), RMS %.3f LSB, largest %d\n", s.name, ours.size(), ref.size(), d.rms,
           d.largest);
    if (s.check == kNone) continue;
    EXPECT_GT(d.compared, 0u);
    if (s.check == kWhole) {
      EXPECT_EQ(d.compared, ref.size());
    }
    if (s.check == kInfo) {
      EXPECT_GE(d.compared + 2257u * format.channels, ref.size());
    }
    EXPECT_LE(d.rms, 1.0);
    EXPECT_LE(d.largest, 2);
  }
}

}  // namespace
