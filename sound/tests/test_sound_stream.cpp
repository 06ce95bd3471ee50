// The play list, the multimedia WAV reader and stream, streaming buffers, WAV
// files streamed through the file module, and one-shot effects, on the fake
// device.
#include <chrono>
#include <cstring>
#include <thread>

#include "ks_snd_stream.h"
#include "sound_fixture.h"

namespace {

class Stream : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  }
  // A WAV file of `seconds` made by sox; its sample bytes.
  std::string sox_wav(const char *name, const char *format, double seconds) {
    int status = -1;
    ks_test_run(std::string("sox -n ") + format + " " + ks_test_quote(folder_ + "/" + name) + " synth " +
                    std::to_string(seconds) + " sine 300-900",
                &status);
    EXPECT_EQ(status, 0);
    return ks_test_read_file(folder_ + "/" + name).substr(44);
  }
  static void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST_F(Stream, PlayListReadsTracksInOrderAndAtRandom) {
  ks_test_write_file(folder_ + "/list.txt",
                     "# comment a.mp3\r\none.mp3\r\n\r\nnotes.txt\r\nTWO.MP3\r\nthree.Mp3\n");
  EXPECT_EQ(ks_snd_mp3_list_load("list.txt"), 3);
  const char *want[] = {"one.mp3", "TWO.MP3", "three.Mp3", "one.mp3"};
  for (const char *w : want) EXPECT_STREQ(ks_snd_mp3_list_next(), w);
  ks_snd_mp3_list_set(2, 0);  // the track after the second
  EXPECT_STREQ(ks_snd_mp3_list_next(), "three.Mp3");
  ks_snd_mp3_list_set(7, 0);
  EXPECT_STREQ(ks_snd_mp3_list_next(), "one.mp3");
  // At random every track comes, none far more often than the others.
  ks_snd_mp3_list_set(0, 1);
  const u32 seed = mus_rand_get_seed();
  int counts[3] = {0, 0, 0};
  for (int i = 0; i < 30; i++) {
    std::string name = ks_snd_mp3_list_next();
    counts[name == "one.mp3" ? 0 : name == "TWO.MP3" ? 1 : 2]++;
  }
  for (int c : counts) EXPECT_GE(c, 8);
  EXPECT_EQ(mus_rand_get_seed(), seed) << "the engine's own generator is left as it was";
  // A second list adds to the first; missing and empty lists.
  ks_test_write_file(folder_ + "/more.txt", "four.mp3\n");
  EXPECT_EQ(ks_snd_mp3_list_load("more.txt"), 4);
  EXPECT_EQ(ks_snd_mp3_list_load("missing.txt"), 0);
  EXPECT_EQ(ks_error_code, 25);
  ks_test_write_file(folder_ + "/none.txt", "# nothing\n");
  snd_list_free();
  EXPECT_EQ(ks_snd_mp3_list_load("none.txt"), 0);
  EXPECT_EQ(ks_error_code, 26);
}

TEST_F(Stream, PlayListModeLoadsTheNextTrackThatExists) {
  copy_testdata("mp3/l3-hecommon.bit", "b.mp3");
  ks_test_write_file(folder_ + "/list.txt", "a.mp3\nb.mp3\n");
  ASSERT_EQ(ks_snd_mp3_list_load("list.txt"), 2);
  i32 slot = ks_snd_music_load("ignored.s3m");
  ASSERT_EQ(slot, 1);
  EXPECT_EQ(snd_music_slots[0].type, KS_SND_SLOT_MP3);
  EXPECT_EQ(((MP3_STREAM *)snd_music_slots[0].handle)->loop, 0u) << "tracks do not loop";
  ASSERT_EQ(ks_snd_music_start(slot), 1u);
  EXPECT_EQ(snd_next_track.load(), 0u);
  // The short track ends within the refills; the next one then starts.
  for (int i = 0; i < 40; i++) {
    plat_dsound_fake_cursor(snd_stream_buffer, ((snd_last_segment + 5) % 10) * snd_segment_bytes);
    ks_snd_update(snd_current_slot.load() ? snd_current_slot.load() : slot);
  }
  EXPECT_NE(snd_current_slot.load(), 0) << "a next track plays";
  EXPECT_GE(snd_play_list[1].played, 2u);
}

TEST_F(Stream, MultimediaReaderAgreesWithTheFile) {
  const std::string data = sox_wav("w.wav", "-r 22050 -c 2 -b 16", 0.5);
  WAVEFORMATEX f{};
  u32 size = 0;
  u8 *block = ks_snd_mmio_load("w.wav", &f, &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(memcmp(block, data.data(), size), 0);
  EXPECT_EQ(f.nSamplesPerSec, 22050u);
  EXPECT_EQ(f.nChannels, 2);
  ks_mem_free(block);
  // A data size past the file's end: the reader keeps to the bytes there are.
  write_wav("long.wav", wav_bytes(1, 1, 8000, 8, std::string(100, '\x40'), 0xFFFFFF00u));
  KS_SND_MMIO reader;
  ASSERT_EQ(ks_snd_mmio_open("long.wav", &reader), 1u);
  ASSERT_EQ(ks_snd_mmio_start_data(&reader), 1u);
  EXPECT_EQ(reader.left, 100u);
  std::vector<u8> got(300);
  EXPECT_EQ(ks_snd_mmio_read(&reader, got.data(), 300), 100u);
  EXPECT_EQ(got[99], 0x40);
  ks_snd_mmio_close(&reader);
  block = ks_snd_mmio_load("long.wav", &f, &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 100u);
  ks_mem_free(block);
  write_wav("bad.wav", wav_bytes(1, 1, 8000, 8, "", 0, "", "RIFX"));
  EXPECT_EQ(ks_snd_mmio_load("bad.wav", &f, &size), nullptr);
  EXPECT_EQ(ks_snd_mmio_load("missing.wav", &f, &size), nullptr);
  EXPECT_EQ(plat_mmio_open_count(), 0);
}

TEST_F(Stream, MultimediaStreamFillsSegmentsBehindTheCursor) {
  const std::string data = sox_wav("w.wav", "-r 8000 -c 1 -b 16", 3.0);
  ASSERT_EQ(ks_snd_wav_stream_start("w.wav"), 0u);
  EXPECT_EQ(ks_snd_wav_stream_start("missing.wav"), 15u);
  ASSERT_EQ(ks_snd_wav_stream_start("w.wav"), 0u);
  EXPECT_TRUE(ks_snd_wav_stream_playing());
  // Segments of a fifth of a second (3200 bytes), six in the ring. Mixing a
  // segment at a time moves the cursor as a device would; the timer's tick
  // refills behind it. The music stream's buffer adds only silence.
  const u32 seg = 3200;
  WAVEFORMATEX out{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  std::string heard;
  u32 rounds = 0;
  while (ks_snd_wav_stream_playing() && rounds < 60) {
    std::string chunk(seg, '\0');
    plat_dsound_mix((u8 *)chunk.data(), seg / 2, &out);
    heard += chunk;
    wait_ms(70);
    rounds++;
  }
  EXPECT_FALSE(ks_snd_wav_stream_playing()) << "the stream stops after the data's end";
  ASSERT_GE(heard.size(), data.size());
  EXPECT_EQ(heard.substr(0, data.size()), data) << "the whole file, in order";
  EXPECT_EQ(heard.find_first_not_of('\0', data.size()), std::string::npos) << "then silence";
}

TEST_F(Stream, MultimediaStreamRefusesADamagedFormat) {
  struct {
    const char *what;
    u32 offset, value;  // a field of the format chunk replaced
  } cases[] = {
      {"average bytes far above the rate's", 28, 0xD6000000u},
      {"average bytes of 0", 28, 0},
      {"a rate past any device's", 24, 0x7FFFFFFFu},
  };
  for (auto &c : cases) {
    std::string bytes = wav_bytes(1, 1, 8000, 8, std::string(8000, '\x50'), 8000);
    for (int i = 0; i < 4; i++) bytes[c.offset + i] = (char)(c.value >> (8 * i));
    write_wav("damaged.wav", bytes);
    EXPECT_EQ(ks_snd_wav_stream_start("damaged.wav"), 15u) << c.what;
    EXPECT_EQ(ks_snd_wav_stream_playing(), 0u) << c.what;
    EXPECT_EQ(plat_mmio_open_count(), 0) << c.what;
  }
}

TEST_F(Stream, StreamingBufferAndAWavThroughTheFileModule) {
  KS_SND_FORMAT f = {16, 2, 44100, 44100};
  KS_SOUND *s = ks_snd_create(&f, 250);
  ASSERT_NE(s, nullptr);
  // A quarter second is 11025 frames: cut to ten segments of whole frames.
  EXPECT_EQ(s->desc.dwBufferBytes, 44080u);
  EXPECT_EQ(s->segment_size, 4408u);
  EXPECT_EQ(snd_effect_table[0], s);
  EXPECT_EQ(volume_of(s), -249);
  ks_snd_free(s);

  // 2.5 s of 8000 Hz mono 8-bit: a one-second ring refilled from the file.
  const std::string data = sox_wav("w.wav", "-r 8000 -c 1 -b 8", 2.5);
  KS_SOUND *w = ks_snd_stream_wav(nullptr, "w.wav");
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->file, nullptr);
  std::vector<u8> ring = buffer_bytes(w->buffer);
  ASSERT_EQ(ring.size(), 8000u);
  EXPECT_EQ(std::string(ring.begin(), ring.end()), data.substr(0, 8000));
  // The cursor in segment 4: segments 0..3 get the file's next 3200 bytes.
  plat_dsound_fake_cursor(w->buffer, 4 * 800 + 10);
  EXPECT_EQ(ks_snd_stream_wav(w, nullptr), w);
  ring = buffer_bytes(w->buffer);
  EXPECT_EQ(std::string(ring.begin(), ring.begin() + 3200), data.substr(8000, 3200));
  EXPECT_EQ(std::string(ring.begin() + 3200, ring.end()), data.substr(3200, 4800));
  EXPECT_EQ(w->ring_segment, 4u);
  // Round the ring to the file's end, where the file closes.
  for (u32 c : {9u, 0u, 5u}) {
    plat_dsound_fake_cursor(w->buffer, c * 800);
    ks_snd_stream_wav(w, nullptr);
  }
  EXPECT_EQ(w->file, nullptr);
  ring = buffer_bytes(w->buffer);
  EXPECT_EQ(std::string(ring.begin(), ring.begin() + 4000), data.substr(16000, 4000));
  // Once its end time has passed, the next call frees it.
  w->end_tick = GetTickCount() - 1;
  EXPECT_EQ(ks_snd_stream_wav(w, nullptr), nullptr);
  EXPECT_EQ(snd_effect_count, 0);
  // A data size past the file's end: half a second of samples ends the
  // stream after half a second, not when the size claims.
  write_wav("long.wav", wav_bytes(1, 1, 8000, 8, std::string(4000, '\x40'), 0xFFFFFF00u));
  const DWORD before = GetTickCount();
  KS_SOUND *l = ks_snd_stream_wav(nullptr, "long.wav");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->file, nullptr) << "all of it was read";
  EXPECT_LE((i32)(l->end_tick - before), 500);
  ks_snd_free(l);
  // Broken files.
  write_wav("bad.wav", wav_bytes(3, 1, 8000, 8, "abcd", 4));
  EXPECT_EQ(ks_snd_stream_wav(nullptr, "bad.wav"), nullptr);
  EXPECT_EQ(ks_error_code, 22);
}

TEST_F(Stream, OneShotEffectIsHeardAndFreesItself) {
  write_wav("e.wav", wav_bytes(1, 1, 8000, 16, std::string(1600, '\x20'), 1600));
  ASSERT_EQ(ks_snd_play_once("e.wav"), 0u);
  ASSERT_EQ(snd_effect_count, 1);
  KS_SOUND *s = snd_effect_table[0];
  EXPECT_EQ(volume_of(s), -249) << "its own volume is full; the effects volume (75) applies";
  EXPECT_TRUE(ks_snd_is_playing(s));
  EXPECT_EQ(ks_snd_play_once("missing.wav"), 1u);
  // Play it out; the 200 ms check then frees it.
  u8 out[1600 * 2];
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  plat_dsound_mix(out, 1600, &f);
  for (int i = 0; i < 100 && snd_effect_count > 0; i++) wait_ms(20);
  EXPECT_EQ(snd_effect_count, 0);
  EXPECT_EQ(plat_timer_periods_open(), 0);
}

}  // namespace
