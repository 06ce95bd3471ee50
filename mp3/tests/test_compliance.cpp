// The conformance streams decode to the reference PCM beside them; kinds the
// decoder refuses are refused; damaged streams decode as far as they are valid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// The channel count of every MPEG-1 frame of a stream that holds nothing but
// such frames back to back, read from the headers alone: 1 for a
// single-channel frame, else 2. Empty when the frames do not tile the bytes.
std::vector<u32> mp3t_frame_channels(const std::vector<u8> &bytes) {
  static const u32 kbits[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const u32 rates[4] = {44100, 48000, 32000, 0};
  std::vector<u32> channels;
  size_t at = 0;
  while (at + 4 <= bytes.size()) {
    const u8 *h = bytes.data() + at;
    u32 rate = rates[(h[2] >> 2) & 3], bitrate = kbits[h[2] >> 4];
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA || !rate || !bitrate) return {};
    channels.push_back((h[3] >> 6) == 3 ? 1 : 2);
    at += 144000 * bitrate / rate + ((h[2] >> 1) & 1);
  }
  if (at != bytes.size()) return {};
  return channels;
}

// A stream whose channel mode changes (single channel, dual channel, stereo,
// joint stereo, single channel again). Its reference holds every frame at that
// frame's own channel count, so the layout changes inside the file; the
// decoder keeps the caller's format throughout. Stereo output puts a
// single-channel frame on both sides alike and keeps each two-channel frame's
// pair: taking one side of the first and the pair of the second gives the
// reference's layout. The reservoir runs on across every change, and the right
// channel's filterbank starts from silence where the first two-channel frame
// begins.
TEST_F(Mp3Compliance, ModeChangesMatchTheReferenceFrameByFrame) {
  const std::string bit = kDir + "l3-he_mode.bit";
  std::vector<u32> channels = mp3t_frame_channels(mp3t_file_bytes(bit));
  ASSERT_FALSE(channels.empty());
  ASSERT_EQ(channels.front(), 1u);
  std::vector<i16> ref = mp3t_samples(mp3t_file_bytes(kDir + "l3-he_mode.pcm"));
  ASSERT_FALSE(ref.empty());
  for (u32 flags : {(u32)MP3_OPEN_IN_MEMORY, 0u}) {
    SCOPED_TRACE(flags ? "in memory" : "from the file");
    KS_SND_FORMAT format = {16, 2, 0, 44100};
    bool opened = false;
    std::vector<i16> ours = mp3t_samples(mp3t_decode_file(bit, format, flags, &opened));
    ASSERT_TRUE(opened);
    // Every frame is decoded: none is lost at a change.
    ASSERT_EQ(ours.size(), channels.size() * 2304);
    std::vector<i16> laid_out;
    size_t unequal = 0;
    for (size_t f = 0; f < channels.size(); f++) {
      const i16 *pair = ours.data() + f * 2304;
      for (size_t i = 0; i < 1152; i++) {
        laid_out.push_back(pair[2 * i]);
        if (channels[f] == 2)
          laid_out.push_back(pair[2 * i + 1]);
        else if (pair[2 * i] != pair[2 * i + 1])
          unequal++;
      }
    }
    EXPECT_EQ(unequal, 0u);
    Mp3Diff d = mp3t_compare(laid_out, ref);
    printf("%-22s frame by frame: %8zu samples (reference %8zu), RMS %.3f LSB, largest %d\n", "l3-he_mode",
           laid_out.size(), ref.size(), d.rms, d.largest);
    EXPECT_GE(laid_out.size(), ref.size());
    EXPECT_LE(laid_out.size(), ref.size() + 2304);
    EXPECT_EQ(d.compared, ref.size());
    EXPECT_LE(d.rms, 1.0);
    EXPECT_LE(d.largest, 2);
  }
  // At the stream's own format, taken from its first frame, the output is
  // mono. Its single-channel frames before the first change are the
  // reference's; every frame, mixed blocks included, is decoded; and a frame
  // of two channels is the average of the stereo output's pair. The first
  // frame after a change in the channel count is left out of that: the mono
  // filterbank carries the previous frame's whole signal into it, where the
  // stereo one carries it in one channel only.
  KS_SND_FORMAT own;
  ASSERT_TRUE(mp3t_own_format(bit, &own));
  EXPECT_EQ(own.channels, 1u);
  bool opened = false;
  std::vector<i16> mono = mp3t_samples(mp3t_decode_file(bit, own, MP3_OPEN_IN_MEMORY, &opened));
  KS_SND_FORMAT two = own;
  two.channels = 2;
  std::vector<i16> stereo = mp3t_samples(mp3t_decode_file(bit, two, MP3_OPEN_IN_MEMORY, &opened));
  ASSERT_TRUE(opened);
  ASSERT_EQ(mono.size(), channels.size() * 1152);
  ASSERT_EQ(stereo.size(), channels.size() * 2304);
  size_t lead = 0;
  while (lead < channels.size() && channels[lead] == 1) lead++;
  ASSERT_GE(ref.size(), lead * 1152);
  Mp3Diff d = mp3t_compare(std::vector<i16>(mono.begin(), mono.begin() + (long)(lead * 1152)),
                           std::vector<i16>(ref.begin(), ref.begin() + (long)(lead * 1152)));
  EXPECT_EQ(d.compared, lead * 1152);
  EXPECT_LE(d.rms, 1.0);
  EXPECT_LE(d.largest, 2);
  int largest = 0;
  for (size_t f = lead + 1; f < channels.size(); f++) {
    if (channels[f] != channels[f - 1]) continue;
    for (size_t i = f * 1152; i < (f + 1) * 1152; i++)
      largest = std::max(largest, std::abs(2 * mono[i] - stereo[2 * i] - stereo[2 * i + 1]));
  }
  EXPECT_LE(largest, 3);  // each output truncates on its own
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
