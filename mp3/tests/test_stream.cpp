// The stream front end: opening and refusing, tags, output widths, rate
// conversion, looping, volume and pan.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mp3_internal.h"
#include "support_engine.h"
#include "support_mp3.h"

namespace {

std::string g_dir;

class Mp3Stream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_dir = ks_test_temp_dir("mp3_stream");
    const std::string d = g_dir;
    std::string cmd =
        "cd '" + d + "' && "
        "sox -q -n -r 44100 -c 2 -b 16 st.wav synth 0.5 sine 440 sine 700 gain -6 && "
        "lame --silent -b 128 -m j st.wav st.mp3 && "
        "sox -q -n -r 22050 -c 1 -b 16 mo.wav synth 0.5 sine 300-3000 gain -6 && "
        "lame --silent -b 48 -m m mo.wav mo.mp3 && "
        "sox -q -n -r 44100 -c 1 -b 16 m44.wav synth 0.5 sine 500 gain -6 && "
        "lame --silent -b 96 -m m m44.wav m44.mp3 && "
        "sox -q -n -r 8000 -c 1 -b 16 m8.wav synth 0.3 sine 300 && lame --silent m8.wav m25.mp3 && "
        "ffmpeg -hide_banner -loglevel error -f lavfi -i sine=frequency=440:duration=0.3 -c:a mp2 -y l2.mp2";
    ASSERT_TRUE(mp3t_run(cmd));
  }
  void SetUp() override { ASSERT_TRUE(ks_test_engine_start()); }
  void TearDown() override { ks_test_engine_stop(); }

  static std::string path(const char *name) { return g_dir + "/" + name; }
  static std::string engine(const char *name) { return ks_test_win_path(path(name)); }
};

std::vector<u8> bytes_of(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }

// Frames of a stream: offsets of each header, walked by the frame lengths.
std::vector<size_t> frame_offsets(const std::vector<u8> &data) {
  std::vector<size_t> at;
  size_t pos = 0;
  while (pos + 4 <= data.size() && data[pos] == 0xFF && (data[pos + 1] & 0xE0) == 0xE0) {
    u32 f[12];
    MP3_STREAM probe;
    memset(probe.header_bytes, 0, sizeof probe.header_bytes);
    memcpy(probe.header_bytes, &data[pos], 4);
    mp3_header_parse(&probe, f);
    u32 n = mp3_frame_bytes(f);
    if (n == 0) break;
    at.push_back(pos);
    pos += n;
  }
  return at;
}

TEST_F(Mp3Stream, FormatsOutsideTheRangeAreRefusedAtOnce) {
  const KS_SND_FORMAT bad[] = {{24, 2, 0, 44100}, {16, 3, 0, 44100}, {0, 2, 0, 44100}, {16, 0, 0, 44100},
                               {16, 2, 0, 0}};
  for (const KS_SND_FORMAT &f : bad) {
    KS_SND_FORMAT copy = f;
    EXPECT_EQ(mp3_open(engine("st.mp3").c_str(), MP3_OPEN_IN_MEMORY, &copy), nullptr);
  }
  // 24 bits with a file that does not exist: NULL before any open.
  KS_SND_FORMAT f24 = {24, 2, 0, 44100};
  EXPECT_EQ(mp3_open("no\\such\\file.mp3", 0, &f24), nullptr);
  KS_SND_FORMAT ok = {16, 2, 0, 44100};
  EXPECT_EQ(mp3_open(engine("missing.mp3").c_str(), 0, &ok), nullptr);
  EXPECT_EQ(mp3_open(engine("missing.mp3").c_str(), MP3_OPEN_IN_MEMORY, &ok), nullptr);
  EXPECT_EQ(mp3_open(nullptr, 0, &ok), nullptr);
  EXPECT_EQ(mp3_open(engine("st.mp3").c_str(), 0, nullptr), nullptr);
}

TEST_F(Mp3Stream, BadFilesAreRefused) {
  std::vector<u8> mp3 = mp3t_file_bytes(path("st.mp3"));
  std::vector<size_t> frames = frame_offsets(mp3);
  ASSERT_GT(frames.size(), 10u);
  const std::vector<u8> l2 = mp3t_file_bytes(path("l2.mp2")), m25 = mp3t_file_bytes(path("m25.mp3"));
  ASSERT_GT(l2.size(), 400u);
  ASSERT_GT(m25.size(), 400u);
  const std::string cases[] = {
      "",                                                  // empty
      std::string("\xFF\xFB", 2),                          // half a header
      std::string(4096, '\xFF'),                           // a run of 0xFF bytes
      "RIFF....WAVEfmt not an mp3 at all",                 // wrong magic
      std::string(l2.begin(), l2.begin() + 400),    // Layer II
      std::string(m25.begin(), m25.begin() + 400),  // MPEG-2.5
      std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) + "tag body shorter than its size",
  };
  KS_SND_FORMAT f = {16, 2, 0, 44100};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    SCOPED_TRACE(i);
    ks_test_write_file(path("bad.mp3"), cases[i]);
    EXPECT_EQ(mp3_open(engine("bad.mp3").c_str(), MP3_OPEN_IN_MEMORY, &f), nullptr);
    EXPECT_EQ(mp3_open(engine("bad.mp3").c_str(), 0, &f), nullptr);
    std::vector<u8> b = bytes_of(cases[i]);
    EXPECT_EQ(mp3_open_memory(b.data(), (u32)b.size(), 0, &f), nullptr);
  }
  // Whole Layer II and MPEG-2.5 files too.
  EXPECT_EQ(mp3_open(engine("l2.mp2").c_str(), MP3_OPEN_IN_MEMORY, &f), nullptr);
  EXPECT_EQ(mp3_open(engine("m25.mp3").c_str(), MP3_OPEN_IN_MEMORY, &f), nullptr);
}

TEST_F(Mp3Stream, TruncatedFilesDecodeWhatTheyHold) {
  std::vector<u8> mp3 = mp3t_file_bytes(path("st.mp3"));
  KS_SND_FORMAT f = {16, 2, 0, 44100};
  bool opened = false;
  std::vector<u8> whole = mp3t_decode_memory(mp3, f, &opened);
  ASSERT_TRUE(opened);
  for (size_t cut : {mp3.size() / 2, mp3.size() - 1, (size_t)2000, (size_t)700}) {
    SCOPED_TRACE(cut);
    std::vector<u8> part(mp3.begin(), mp3.begin() + (long)cut);
    std::vector<u8> out = mp3t_decode_memory(part, f, &opened);
    ASSERT_TRUE(opened);
    EXPECT_LE(out.size(), whole.size());
    EXPECT_GT(out.size(), 0u);
  }
}

TEST_F(Mp3Stream, Id3v1TagsAreReadBack) {
  std::vector<u8> mp3 = mp3t_file_bytes(path("st.mp3"));
  std::string tag(128, '\0');
  memcpy(&tag[0], "TAG", 3);
  memcpy(&tag[3], "A Title", 7);
  memcpy(&tag[33], "An Artist", 9);
  memcpy(&tag[63], "The Album", 9);
  memcpy(&tag[93], "1997", 4);
  memcpy(&tag[97], "comment", 7);
  std::string file(mp3.begin(), mp3.end());
  ks_test_write_file(path("tagged.mp3"), file + tag);
  for (u32 flags : {0u, MP3_OPEN_IN_MEMORY}) {
    KS_SND_FORMAT f = {16, 2, 0, 44100};
    MP3_STREAM *s = mp3_open(engine("tagged.mp3").c_str(), flags, &f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string((const char *)mp3_tag_title(s), 30), std::string("A Title") + std::string(23, '\0'));
    EXPECT_EQ(std::string((const char *)mp3_tag_artist(s), 9), "An Artist");
    EXPECT_EQ(std::string((const char *)mp3_tag_album(s), 9), "The Album");
    EXPECT_EQ(std::string((const char *)mp3_tag_year(s), 4), "1997");
    EXPECT_EQ(s->tag[97], 'c');  // the first byte of the comment is kept
    mp3_close(s);
  }
  // Without a tag all four fields are zeros.
  KS_SND_FORMAT f = {16, 2, 0, 44100};
  MP3_STREAM *s = mp3_open(engine("st.mp3").c_str(), 0, &f);
  ASSERT_NE(s, nullptr);
  for (const u8 *field : {mp3_tag_title(s), mp3_tag_artist(s), mp3_tag_album(s)})
    for (int i = 0; i < 30; i++) EXPECT_EQ(field[i], 0);
  for (int i = 0; i < 4; i++) EXPECT_EQ(mp3_tag_year(s)[i], 0);
  mp3_close(s);
  // The tag decodes as nothing: the same sound with and without it.
  bool a, b;
  EXPECT_EQ(mp3t_decode_file(path("tagged.mp3"), f, MP3_OPEN_IN_MEMORY, &a),
            mp3t_decode_file(path("st.mp3"), f, MP3_OPEN_IN_MEMORY, &b));
}

std::string id3_size(u32 n) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[(size_t)i] = (char)((n >> (7 * (3 - i))) & 0x7F);
  return s;
}
std::string be32(u32 n) {
  return std::string{(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
}

TEST_F(Mp3Stream, Id3v2TagsWithUtf16TextAndPicturesArePassedOver) {
  std::vector<u8> mp3 = mp3t_file_bytes(path("st.mp3"));
  // A title in UTF-16 (its byte-order mark FF FE reads as a Layer I header
  // with CRC) and a picture whose bytes hold frame-sync patterns.
  std::string title = std::string("\x01\xFF\xFE", 3) + std::string("T\0i\0t\0l\0e\0", 10);
  std::string picture = std::string("\x00image/jpeg\x00\x03\x00", 14);
  for (int i = 0; i < 64; i++) picture += std::string("\xFF\xD8\xFF\xE0\xFF\xFB\x90\x64\xFF\xFE\xFF\xE3", 12);
  std::string frames = "TIT2" + be32((u32)title.size()) + std::string(2, '\0') + title + "APIC" +
                       be32((u32)picture.size()) + std::string(2, '\0') + picture;
  std::string v23 = std::string("ID3\x03\x00\x00", 6) + id3_size((u32)frames.size()) + frames;
  // Version 4 with a footer.
  std::string v24 = std::string("ID3\x04\x00\x10", 6) + id3_size((u32)frames.size()) + frames +
                    std::string("3DI\x04\x00\x10", 6) + id3_size((u32)frames.size());
  KS_SND_FORMAT f = {16, 2, 0, 44100};
  bool opened = false;
  std::vector<u8> plain = mp3t_decode_memory(mp3, f, &opened);
  ASSERT_TRUE(opened);
  for (const std::string &tag : {v23, v24, v23 + v24}) {
    std::string file = tag + std::string(mp3.begin(), mp3.end());
    ks_test_write_file(path("v2.mp3"), file);
    for (u32 flags : {0u, MP3_OPEN_IN_MEMORY}) {
      std::vector<u8> out = mp3t_decode_file(path("v2.mp3"), f, flags, &opened);
      ASSERT_TRUE(opened);
      EXPECT_EQ(out, plain);
    }
    // Looping goes back to the audio, not into the tag: the second pass
    // equals the first.
    MP3_STREAM *s = mp3_open(engine("v2.mp3").c_str(), MP3_OPEN_IN_MEMORY | MP3_OPEN_LOOP, &f);
    ASSERT_NE(s, nullptr);
    std::vector<u8> twice(plain.size() * 2);
    EXPECT_EQ(mp3_render(s, twice.data(), (i32)twice.size()), 1);
    mp3_close(s);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), twice.begin()));
  }
  // Other junk before the first frame is passed over too.
  std::string junk = std::string("\xFF\xFB\x90\x64junk\xFF\xFE\x01\x02", 12) + std::string(300, '\xFF');
  std::vector<u8> jf = bytes_of(junk + std::string(mp3.begin(), mp3.end()));
  std::vector<u8> out = mp3t_decode_memory(jf, f, &opened);
  ASSERT_TRUE(opened);
  EXPECT_EQ(out, plain);
}

TEST_F(Mp3Stream, LayerTwoInTheMiddleEndsTheStream) {
  std::vector<u8> mp3 = mp3t_file_bytes(path("st.mp3"));
  std::vector<u8> mp2 = mp3t_file_bytes(path("l2.mp2"));
  std::vector<u8> both = mp3;
  both.insert(both.end(), mp2.begin(), mp2.end());
  KS_SND_FORMAT f = {16, 2, 0, 44100};
  bool a, b;
  EXPECT_EQ(mp3t_decode_memory(both, f, &a), mp3t_decode_memory(mp3, f, &b));
  EXPECT_TRUE(a && b);
}

TEST_F(Mp3Stream, EightBitOutputFollowsTheSixteenBitSamples) {
  KS_SND_FORMAT f16 = {16, 2, 0, 44100}, f8 = {8, 2, 0, 44100};
  bool a, b;
  std::vector<i16> s16 = mp3t_samples(mp3t_decode_file(path("st.mp3"), f16, MP3_OPEN_IN_MEMORY, &a));
  std::vector<u8> s8 = mp3t_decode_file(path("st.mp3"), f8, MP3_OPEN_IN_MEMORY, &b);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(s8.size(), s16.size());
  for (size_t i = 0; i < s8.size(); i++) ASSERT_EQ(s8[i], (u8)(((i32)s16[i] + 32768) >> 8)) << i;
  // The silence at the end of a non-looping stream is byte 128.
  MP3_STREAM *s = mp3_open(engine("st.mp3").c_str(), MP3_OPEN_IN_MEMORY, &f8);
  ASSERT_NE(s, nullptr);
  std::vector<u8> buf(s8.size() + 1000, 7);
  EXPECT_EQ(mp3_render(s, buf.data(), (i32)buf.size()), 0);
  EXPECT_TRUE(std::equal(s8.begin(), s8.end(), buf.begin()));
  for (size_t i = s8.size(); i < buf.size(); i++) ASSERT_EQ(buf[i], 128);
  EXPECT_EQ(mp3_render(s, buf.data(), 100), 0);  // an ended stream stays ended
  for (int i = 0; i < 100; i++) EXPECT_EQ(buf[(size_t)i], 128);
  mp3_close(s);
}

TEST_F(Mp3Stream, NearestSampleRateConversion) {
  struct Conv {
    const char *file;
    u32 from, to, channels;
  };
  const Conv convs[] = {{"st.mp3", 44100, 22050, 2}, {"mo.mp3", 22050, 44100, 1}, {"st.mp3", 44100, 32000, 2},
                        {"mo.mp3", 22050, 48000, 1}, {"m44.mp3", 44100, 11025, 1}};
  for (const Conv &c : convs) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    KS_SND_FORMAT own = {16, (u8)c.channels, 0, c.from}, conv = {16, (u8)c.channels, 0, c.to};
    bool a, b;
    std::vector<i16> src = mp3t_samples(mp3t_decode_file(path(c.file), own, MP3_OPEN_IN_MEMORY, &a));
    std::vector<i16> out = mp3t_samples(mp3t_decode_file(path(c.file), conv, MP3_OPEN_IN_MEMORY, &b));
    ASSERT_TRUE(a && b);
    // One 16.16 phase runs through the whole stream: output sample j is the
    // source sample (j x step) >> 16, granule borders included.
    const u64 step = ((u64)c.from * 65536) / c.to;
    const size_t granules = src.size() / (576 * c.channels);
    size_t expected = 0;
    for (u64 p = 0; p < (u64)granules * 576 * 65536; p += step) expected++;
    ASSERT_EQ(out.size(), expected * c.channels);
    for (size_t j = 0; j < expected; j++)
      for (u32 ch = 0; ch < c.channels; ch++)
        ASSERT_EQ(out[j * c.channels + ch], src[(size_t)((j * step) >> 16) * c.channels + ch]) << j;
  }
  // The exact counts: 288 samples per granule at 44100 to 22050 Hz, 1152 per
  // frame at 22050 (one granule per frame) to 44100 Hz.
  MP3_STREAM *s;
  KS_SND_FORMAT half = {16, 2, 0, 22050};
  s = mp3_open(engine("st.mp3").c_str(), MP3_OPEN_IN_MEMORY, &half);
  ASSERT_NE(s, nullptr);
  u8 one[4];
  mp3_render(s, one, 0);  // the first frame (the encoder's Info frame)
  EXPECT_EQ(s->out_pending, 2u * 288 * 4);
  mp3_close(s);
  KS_SND_FORMAT dbl = {16, 1, 0, 44100};
  s = mp3_open(engine("mo.mp3").c_str(), MP3_OPEN_IN_MEMORY, &dbl);
  ASSERT_NE(s, nullptr);
  mp3_render(s, one, 0);
  EXPECT_EQ(s->out_pending, 1152u * 2);
  mp3_close(s);
}

TEST_F(Mp3Stream, RequestsAreMetFromWhatIsPending) {
  KS_SND_FORMAT f = {16, 2, 0, 44100};
  MP3_STREAM *s = mp3_open(engine("st.mp3").c_str(), MP3_OPEN_IN_MEMORY, &f);
  ASSERT_NE(s, nullptr);
  std::vector<u8> buf(1152 * 4 * 3);
  ASSERT_EQ(mp3_render(s, buf.data(), 100), 1);
  EXPECT_EQ(s->frames_decoded, 1u);
  EXPECT_EQ(s->out_pending, 1152u * 4 - 100);
  // A request of exactly the pending bytes decodes one more frame.
  ASSERT_EQ(mp3_render(s, buf.data(), (i32)s->out_pending), 1);
  EXPECT_EQ(s->frames_decoded, 2u);
  EXPECT_EQ(s->out_pending, 1152u * 4);
  mp3_close(s);
}

TEST_F(Mp3Stream, LoopingRepeatsTheFirstPass) {
  for (const char *file : {"st.mp3", "mo.mp3"}) {
    SCOPED_TRACE(file);
    KS_SND_FORMAT f;
    ASSERT_TRUE(mp3t_own_format(path(file), &f));
    bool opened;
    std::vector<u8> pass = mp3t_decode_file(path(file), f, MP3_OPEN_IN_MEMORY, &opened);
    ASSERT_TRUE(opened);
    for (u32 flags : {MP3_OPEN_LOOP, MP3_OPEN_LOOP | MP3_OPEN_IN_MEMORY}) {
      MP3_STREAM *s = mp3_open(engine(file).c_str(), flags, &f);
      ASSERT_NE(s, nullptr);
      std::vector<u8> out;
      std::vector<u8> piece(1000);
      while (out.size() < pass.size() * 3) {
        ASSERT_EQ(mp3_render(s, piece.data(), (i32)piece.size()), 1);
        out.insert(out.end(), piece.begin(), piece.end());
      }
      mp3_close(s);
      for (int k = 0; k < 3; k++)
        EXPECT_TRUE(std::equal(pass.begin(), pass.end(), out.begin() + (long)(k * pass.size()))) << k;
    }
  }
}

TEST_F(Mp3Stream, OneFrameLoopingFiles) {
  std::vector<u8> mp3 = mp3t_file_bytes(path("st.mp3"));
  std::vector<size_t> at = frame_offsets(mp3);
  ASSERT_GT(at.size(), 12u);
  KS_SND_FORMAT f = {16, 2, 0, 44100};
  // The second frame is the first with sound; its main data starts in it.
  std::vector<u8> first(mp3.begin() + (long)at[1], mp3.begin() + (long)at[2]);
  MP3_STREAM *s = mp3_open_memory(first.data(), (u32)first.size(), MP3_OPEN_LOOP, &f);
  ASSERT_NE(s, nullptr);
  std::vector<u8> out(1152 * 4 * 5);
  EXPECT_EQ(mp3_render(s, out.data(), (i32)out.size()), 1);
  mp3_close(s);
  // Every pass starts afresh, so every pass is the same frame.
  for (int k = 1; k < 5; k++) EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4608, out.begin() + 4608 * k)) << k;
  bool loud = false;
  for (size_t i = 0; i < 4608; i++) loud |= out[i] != 0;
  EXPECT_TRUE(loud);

  // A frame whose main data begins in earlier frames never gives sound: a
  // looping stream of it ends with silence instead of spinning.
  size_t later = 0;
  for (size_t i = 2; i < at.size() - 1 && !later; i++) {
    const u8 *p = &mp3[at[i] + 4];
    if (((p[0] << 1) | (p[1] >> 7)) != 0) later = i;
  }
  ASSERT_NE(later, 0u);
  std::vector<u8> back(mp3.begin() + (long)at[later], mp3.begin() + (long)at[later + 1]);
  s = mp3_open_memory(back.data(), (u32)back.size(), MP3_OPEN_LOOP, &f);
  ASSERT_NE(s, nullptr);
  std::vector<u8> quiet(20000, 9);
  EXPECT_EQ(mp3_render(s, quiet.data(), (i32)quiet.size()), 0);
  for (u8 v : quiet) ASSERT_EQ(v, 0);
  EXPECT_EQ(mp3_render(s, quiet.data(), (i32)quiet.size()), 0);
  mp3_close(s);

  // A damaged frame, on its own and looping: mixed down to one channel, its
  // left channel's first granule is a mixed block beside a long one, which
  // ends the stream at every pass.
  std::vector<u8> damaged = first;
  auto set_bit = [&](size_t bit, bool on) {
    u8 &b = damaged[4 + bit / 8];
    const u8 mask = (u8)(0x80 >> (bit % 8));
    b = on ? (u8)(b | mask) : (u8)(b & ~mask);
  };
  ASSERT_EQ(damaged[1] & 1, 1);  // no CRC: the side information follows the header
  // Granule 0, channel 0: window switching, block type 2, mixed; channel 1
  // without window switching.
  for (auto [bit, on] : {std::pair<size_t, bool>{53, true}, {54, true}, {55, false}, {56, true}, {112, false}})
    set_bit(bit, on);
  KS_SND_FORMAT mono = {16, 1, 0, 44100};
  for (u32 flags : {0u, MP3_OPEN_LOOP}) {
    SCOPED_TRACE(flags);
    s = mp3_open_memory(damaged.data(), (u32)damaged.size(), flags, &mono);
    ASSERT_NE(s, nullptr);
    std::fill(quiet.begin(), quiet.end(), 9);
    EXPECT_EQ(mp3_render(s, quiet.data(), (i32)quiet.size()), 0);
    for (u8 v : quiet) ASSERT_EQ(v, 0);
    EXPECT_EQ(s->frames_decoded, 0u);
    mp3_close(s);
  }
}

TEST_F(Mp3Stream, VolumeAndPan) {
  KS_SND_FORMAT f = {16, 2, 0, 22050};
  bool opened;
  // A single-channel stream on two outputs: both sides carry it.
  std::vector<i16> full = mp3t_samples(mp3t_decode_file(path("mo.mp3"), f, MP3_OPEN_IN_MEMORY, &opened));
  ASSERT_TRUE(opened);
  for (size_t i = 0; i < full.size(); i += 2) ASSERT_EQ(full[i], full[i + 1]);
  struct Setting {
    i32 volume;
    i8 pan;
    double left, right;
  };
  const Setting settings[] = {{50, 0, 0.5, 0.5}, {100, 50, 0.5, 1.0}, {100, -100, 1.0, 0.0},
                              {100, 100, 0.0, 1.0}, {0, 0, 0.0, 0.0},  {80, -50, 0.8, 0.4}};
  for (const Setting &st : settings) {
    SCOPED_TRACE(std::to_string(st.volume) + " " + std::to_string(st.pan));
    MP3_STREAM *s = mp3_open(engine("mo.mp3").c_str(), MP3_OPEN_IN_MEMORY, &f);
    ASSERT_NE(s, nullptr);
    mp3_set_volume(s, st.volume);
    mp3_set_pan(s, st.pan);
    EXPECT_FLOAT_EQ(s->gain_left, (float)st.left);
    EXPECT_FLOAT_EQ(s->gain_right, (float)st.right);
    std::vector<i16> out = mp3t_samples(mp3t_render_all(s));
    mp3_close(s);
    ASSERT_EQ(out.size(), full.size());
    for (size_t i = 0; i < out.size(); i += 2) {
      ASSERT_NEAR(out[i], full[i] * st.left, 1.0) << i;
      ASSERT_NEAR(out[i + 1], full[i + 1] * st.right, 1.0) << i;
    }
  }
  // One output channel: the volume applies and pan does not.
  KS_SND_FORMAT mono = {16, 1, 0, 22050};
  std::vector<i16> m = mp3t_samples(mp3t_decode_file(path("mo.mp3"), mono, MP3_OPEN_IN_MEMORY, &opened));
  MP3_STREAM *s = mp3_open(engine("mo.mp3").c_str(), MP3_OPEN_IN_MEMORY, &mono);
  ASSERT_NE(s, nullptr);
  mp3_set_volume(s, 25);
  mp3_set_pan(s, 100);
  std::vector<i16> q = mp3t_samples(mp3t_render_all(s));
  mp3_close(s);
  ASSERT_EQ(q.size(), m.size());
  for (size_t i = 0; i < q.size(); i++) ASSERT_NEAR(q[i], m[i] * 0.25, 1.0) << i;
}

TEST_F(Mp3Stream, StereoMixedDownToOneChannel) {
  KS_SND_FORMAT f2 = {16, 2, 0, 44100}, f1 = {16, 1, 0, 44100};
  bool a, b;
  std::vector<i16> st = mp3t_samples(mp3t_decode_file(path("st.mp3"), f2, MP3_OPEN_IN_MEMORY, &a));
  std::vector<i16> mo = mp3t_samples(mp3t_decode_file(path("st.mp3"), f1, MP3_OPEN_IN_MEMORY, &b));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(mo.size() * 2, st.size());
  // The filterbank is linear: the mix of the spectra is the mix of the sound.
  for (size_t i = 0; i < mo.size(); i++) ASSERT_NEAR(mo[i], (st[2 * i] + st[2 * i + 1]) / 2.0, 1.5) << i;
}

}  // namespace
