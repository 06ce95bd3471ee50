// The S3M loader: event-stream layouts, flags and modes by tracker version,
// the loader's mends of untrusted files, bad input, and failures injected at
// every allocation of a load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mus_internal.h"
#include "mus_s3m_writer.h"
#include "s3m_fixture.h"
#include "support_engine.h"

using namespace s3mfix;

namespace {

typedef std::vector<u8> Bytes;

// Each test gets its own pool, and each song that loads through the helpers is remembered and
// freed at the end. The pool's destroy call must then return 1, so a block leaked by a test fails
// that test. A test that calls the converter directly has to push its song onto songs_ itself.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    pool_ = mus_pool_create();
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override {
    // An assertion can end a test while an injected failure is still armed; clearing the countdown
    // first keeps it from firing during the frees below or in the next test.
    mus_pool_fail_countdown = 0;
    for (MUS_SONG *song : songs_) free_song(song);
    EXPECT_EQ(mus_pool_destroy(pool_), 1) << "every block of every song is freed";
    ks_test_engine_stop();
  }
  // The file image dies when this returns, while the tests read the song afterwards, so a loaded
  // song must not point into the image.
  MUS_SONG *load(const Module &m, u8 variant = 2) {
    Bytes file = build(m);
    return load_bytes(file, variant);
  }
  // A refused file gives null and is not recorded, so tests of bad input can drop the result.
  MUS_SONG *load_bytes(const Bytes &file, u8 variant = 2) {
    MUS_SONG *song = mus_s3m_convert(file.data(), (u32)file.size(), variant, pool_);
    if (song) songs_.push_back(song);
    return song;
  }
  // Songs are freed by slot number, not by pointer, so each one is put into slot 15 for the moment
  // of its freeing. The slot must come back empty, or the next song would be placed over a stale
  // pointer.
  void free_song(MUS_SONG *song) {
    mus_song_set_slot(15, song);
    mus_song_free(15, pool_);
    EXPECT_EQ(mus_song_slots[15], nullptr);
  }
  // The track table is flat with 32 entries per pattern, so track 7 of pattern 1 is entry 39. A
  // null stream and a stream of length 0 both come back as an empty vector; tests that care about
  // the difference look at the pointer itself.
  static Bytes stream(const MUS_SONG *song, u32 pattern, u32 track) {
    const MUS_TRACK *t = song->tracks[pattern * 32 + track];
    if (!t->stream || !t->length) return {};
    return Bytes(t->stream, t->stream + t->length);
  }
  MUS_POOL *pool_ = nullptr;
  std::vector<MUS_SONG *> songs_;
};

// The cells go into pattern 0 and carry their own row and channel. An empty expected stream means
// that the cells give no event at all.
struct LayoutCase {
  const char *what;
  std::vector<Cell> cells;
  Bytes expected;  // the stream of track 0
};

// An entry starts with the row delta and then 124 for a note or 125 for any other event. Bit 7 of
// the third and of the fourth byte gives the number of bytes after the fifth: neither set 0, the
// third 1, the fourth 2, both 4. So 0, 124, 0, 188, 0 is note 60 with bit 7 set, followed by two
// bytes: instrument 3 less 1, and volume 32 doubled. Effect letters are opcodes 32 plus the
// letter's number, so A is 33 and G is 39.
TEST_F(LoaderTest, EventByteLayouts) {
  // Note C-4 (0x40) is engine note 60; C-5 (0x50) as a G target is 5 x 12 + 13 = 73.
  const LayoutCase cases[] = {
      {"note, instrument and volume: one 7-byte entry", {with_volume(note(0, 0, 0x40, 3), 32)}, {0, 124, 0, 188, 0, 2, 64}},
      {"note and instrument", {note(0, 0, 0x40, 3)}, {0, 124, 128, 60, 0, 2}},
      {"note alone", {note(0, 0, 0x40, 0)}, {0, 124, 0, 60, 0}},
      {"note and volume: a volume event follows with delta 0",
       {with_volume(note(0, 0, 0x40, 0), 10)}, {0, 124, 0, 60, 0, 0, 125, 132, 0, 0, 20}},
      {"note off", {note(0, 0, 254, 0)}, {0, 125, 2, 0, 0}},
      {"note off with instrument and volume",
       {with_volume(note(0, 0, 254, 5), 64)}, {0, 125, 2, 0, 0, 0, 125, 134, 0, 0, 4, 0, 125, 132, 0, 0, 128}},
      {"instrument alone", {note(0, 0, 255, 1)}, {0, 125, 134, 0, 0, 0}},
      {"instrument and volume", {with_volume(note(0, 0, 255, 2), 0)}, {0, 125, 134, 0, 0, 1, 0, 125, 132, 0, 0, 0}},
      {"volume alone", {volume(0, 0, 33)}, {0, 125, 132, 0, 0, 66}},
      {"volume above 64 is clamped before doubling", {volume(0, 0, 100)}, {0, 125, 132, 0, 0, 128}},
      {"effect with a parameter (A06)", {command(0, 0, 1, 6)}, {0, 125, 33 + 128, 0, 1, 6}},
      {"effect with parameter 0: a 5-byte entry", {command(0, 0, 4, 0)}, {0, 125, 36, 0, 1}},
      {"command 0 is the read-only opcode 32", {command(0, 0, 0, 5)}, {0, 125, 32 + 128, 0, 1, 5}},
      {"commands 27 to 254 are ignored", {command(0, 0, 27, 5), command(1, 0, 200, 1), command(2, 0, 254, 9)}, {}},
      {"G with instrument and note: four extra bytes, the instrument reduced by 1",
       {with_command(note(0, 0, 0x50, 2), 7, 0x10)}, {0, 125, 39 + 128, 128, 1, 0x10, 73, 1, 0}},
      {"G with a note only: two extra bytes", {with_command(note(0, 0, 0x50, 0), 7, 0x10)}, {0, 125, 39, 128, 1, 0x10, 73}},
      {"G alone with a parameter", {command(0, 0, 7, 0x22)}, {0, 125, 39 + 128, 0, 1, 0x22}},
      {"G alone with parameter 0", {command(0, 0, 7, 0)}, {0, 125, 39, 0, 1}},
      {"G with note off: target 0, then the note off",
       {with_command(note(0, 0, 254, 0), 7, 0x10)}, {0, 125, 39, 128, 1, 0x10, 0, 0, 125, 2, 0, 0}},
      {"L with a volume: the volume event follows",
       {with_volume(with_command(note(0, 0, 0x40, 0), 12, 0x03), 16)},
       {0, 125, 44, 128, 1, 0x03, 61, 0, 125, 132, 0, 0, 32}},
      {"S command: the note delay comes first", {with_command(note(0, 0, 0x40, 1), 19, 0xD3)},
       {0, 125, 59 + 128, 0, 1, 0xD3, 0, 124, 128, 60, 0, 0, 0, 125, 51 + 128, 0, 1, 0xD3}},
      {"semitone 12 does not exist: the note is dropped, the instrument stays",
       {note(0, 0, 0x4C, 4)}, {0, 125, 134, 0, 0, 3}},
      {"octave 8 does not exist", {note(0, 0, 0x80, 0)}, {}},
      {"row deltas count from the track's previous event",
       {volume(5, 0, 1), volume(9, 0, 2), volume(63, 0, 3)},
       {5, 125, 132, 0, 0, 2, 4, 125, 132, 0, 0, 4, 54, 125, 132, 0, 0, 6}},
  };
  for (const LayoutCase &c : cases) {
    Module m;
    // The cases name instruments up to 5, so six samples make each of those numbers refer to a
    // sample in the file.
    m.samples.resize(6);
    m.patterns[0] = c.cells;
    MUS_SONG *song = load(m);
    ASSERT_NE(song, nullptr) << c.what;
    EXPECT_EQ(stream(song, 0, 0), c.expected) << c.what;
  }
}

// Letter 24 becomes opcode 56, and both parameters must come out as they went in: 0x80 stays 0x80
// and 0x40 stays 0x40. Bit 7 on the opcode announces the one parameter byte.
TEST_F(LoaderTest, XParameterStaysUndoubledFromVersion0x1400) {
  Module m;
  m.version = 0x1400;
  m.patterns[0] = {command(0, 0, 24, 0x80), command(1, 0, 24, 0x40)};
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(stream(song, 0, 0), (Bytes{0, 125, 56 + 128, 0, 1, 0x80, 1, 125, 56 + 128, 0, 1, 0x40}));
}

// A pattern can be empty in two ways here: pattern 0 has no cells, and pattern 2 has a zero entry
// in the pointer table. Both must still get their 32 track records, so three patterns give 96.
TEST_F(LoaderTest, EmptyPatternHasNoStreamBlock) {
  Module m;
  m.patterns.resize(3);
  m.patterns[1] = {volume(3, 7, 10)};
  m.pattern_parapointer_zero = {2};
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr);
  ASSERT_EQ(song->track_count, 96u);
  for (u32 p : {0u, 2u})
    for (u32 t = 0; t < 32; t++) {
      // Only the stream is absent: the record still names its pattern and channel, so code that
      // walks the table by index finds valid records for empty patterns too.
      EXPECT_EQ(song->tracks[p * 32 + t]->stream, nullptr) << p << " " << t;
      EXPECT_EQ(song->tracks[p * 32 + t]->length, 0u);
      EXPECT_EQ(song->tracks[p * 32 + t]->pattern, p);
      EXPECT_EQ(song->tracks[p * 32 + t]->channel, t);
    }
  // Pattern 1: its block starts with track 0's (empty) stream.
  EXPECT_NE(song->tracks[32]->stream, nullptr);
  EXPECT_EQ(song->tracks[32]->length, 0u);
  // Tracks 0 to 6 of this pattern are empty and take no bytes, so track 7's stream starts at the
  // same address as track 0's. The pointer alone therefore doesn't show whether a track has
  // events; the length does.
  EXPECT_EQ(song->tracks[32 + 7]->stream, song->tracks[32]->stream);
  EXPECT_EQ(stream(song, 1, 7), (Bytes{3, 125, 132, 0, 0, 20}));
}

// Below 0x1400 the channel's setting picks the track, not the channel's number. Channels 0 and 1
// both have setting 3, so their events merge on track 3.
TEST_F(LoaderTest, ChannelsOfOneTypeShareATrackBelowVersion0x1400) {
  Module m;
  m.version = 0x1320;
  m.channels[0] = 3;
  m.channels[1] = 3;
  m.channels[2] = 0x80 | 4;  // disabled
  m.channels[3] = 31;        // a type with no track
  // The cells are given with channel 1 before channel 0, so the order expected below must come
  // from the loader's own ordering and not from the order in the file.
  m.patterns[0] = {note(0, 1, 0x40, 0), note(0, 0, 0x41, 0), volume(0, 2, 5), volume(0, 3, 6)};
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr);
  // Channel order within the track: channel 0's note, then channel 1's.
  EXPECT_EQ(stream(song, 0, 3), (Bytes{0, 124, 0, 61, 0, 0, 124, 0, 60, 0}));
  // Channel 0 has its note on track 3, so track 0 stays empty although a channel with that number
  // has events.
  EXPECT_TRUE(stream(song, 0, 0).empty());
  EXPECT_TRUE(stream(song, 0, 4).empty()) << "a disabled channel gives no events";
  EXPECT_TRUE(stream(song, 0, 31).empty());
}

TEST_F(LoaderTest, NoteCutInAMergedTrackClearsTheCommandsBeforeIt) {
  Module m;
  m.version = 0x1320;
  m.channels[0] = 2;
  m.channels[1] = 2;
  m.channels[2] = 2;
  // All three commands fall on row 0 of one merged track: D on channel 0, S with 0xD2 on channel 1
  // and A on channel 2. This makes them compete for the single effect of that row.
  m.patterns[0] = {command(0, 0, 4, 0x0F), command(0, 1, 19, 0xD2), command(0, 2, 1, 3)};
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr);
  // The D of channel 0 is gone; the last S gives the delay; the last effect wins.
  EXPECT_EQ(stream(song, 0, 2), (Bytes{0, 125, 59 + 128, 0, 1, 0xD2, 0, 125, 33 + 128, 0, 1, 3}));
}

// Channels 5 and 6 have the same type, 1, which would merge them under the older rule. Here each
// keeps its own track, and the type decides neither where the events go nor where the pan goes.
TEST_F(LoaderTest, FromVersion0x1400EveryChannelIsItsTrack) {
  Module m;
  m.version = 0x1400;
  // Bit 7 disables the channel, yet its events must still be loaded, unlike in the older modules;
  // the channel only starts with an extra flag, 48 in place of 16.
  m.channels[5] = 0x80 | 1;
  m.channels[6] = 1;
  m.patterns[0] = {volume(0, 5, 1), volume(0, 6, 2)};
  m.pans = true;
  // Bit 5 marks the pan as given and the low four bits hold it in steps of 8, so 15 becomes 120.
  // Without the bit the channel stays at the centre, 64.
  m.pan_bytes[6] = 0x20 | 15;
  m.pan_bytes[7] = 15;  // no bit 5: no pan given
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(stream(song, 0, 5), (Bytes{0, 125, 132, 0, 0, 2}));
  EXPECT_EQ(stream(song, 0, 6), (Bytes{0, 125, 132, 0, 0, 4}));
  EXPECT_EQ(song->info->channel_flags[5], 48) << "disabled channel starts muted";
  EXPECT_EQ(song->info->channel_flags[6], 16);
  EXPECT_EQ(song->info->channel_pans[6], 120) << "channel 6's pan goes to track 6";
  EXPECT_EQ(song->info->channel_pans[1], 64) << "not to the track of its setting";
  EXPECT_EQ(song->info->channel_pans[7], 64);
}

TEST_F(LoaderTest, DefaultPansBelow0x1400GoToTheTrackOfTheChannelType) {
  Module m;
  m.version = 0x1320;
  // Channel 2 plays on track 9, so its pan of 2, which is 2 x 8 = 16, must land on entry 9 and not
  // on entry 2.
  m.channels[2] = 9;
  m.pans = true;
  m.pan_bytes[2] = 0x20 | 2;
  MUS_SONG *song = load(m, 2);
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(song->info->channel_pans[9], 16);
  EXPECT_EQ(song->info->channel_pans[0], 24);
  EXPECT_EQ(song->info->channel_pans[8], 96);
  EXPECT_EQ(song->info->channel_pans[16], 64);
  // The same module with variant 0 takes its default pans from the far ends, 0 and 128, where
  // variant 2 gave the narrower 24 and 96.
  MUS_SONG *v0 = load(m, 0);
  ASSERT_NE(v0, nullptr);
  EXPECT_EQ(v0->info->channel_pans[0], 0);
  EXPECT_EQ(v0->info->channel_pans[15], 128);
}

// One header and the values it must load to: f0 to f3 are the first four flag bytes, lower and
// upper are the frequency limits, and groups is the first byte of the effect memory lists, which
// counts the groups of the first list.
struct VersionCase {
  u16 version;
  u16 flags;
  u8 variant;
  u8 f0, f1, f2, f3;
  u32 lower, upper;
  u32 groups;
};

// The rows change version, header flags and variant separately, to show what each one decides.
// Header flag 0x10 narrows the frequency limits to 1068288 and 8088576 in both rows that set it,
// and variant 0 gives 2 in flag byte 3 where the others give 1.
TEST_F(LoaderTest, FlagsAndModeByVersion) {
  const VersionCase cases[] = {
      // 0x1300 clears F1 bit 3 whatever its flags say; mode 1.
      {0x1300, 0x00, 2, 0x01, 19, 32 | 12 | 1, 1, 110848, 57267712, 3},
      {0x1301, 0x00, 2, 0x01, 27, 32 | 12 | 1, 1, 110848, 57267712, 3},
      {0x1301, 0x40, 2, 0x01, 19, 32 | 12 | 1, 1, 110848, 57267712, 3},
      {0x1310, 0x01 | 0x08, 1, 0x10, 27, 64 | 4 | 1, 1, 110848, 57267712, 4},
      {0x1320, 0x10, 0, 0x41, 27, 64 | 12 | 1, 2, 1068288, 8088576, 4},
      {0x1320, 0x00, 0, 0x01, 27, 64 | 12 | 1, 2, 111360, 57265920, 4},
      {0x1400, 0x00, 2, 0x21, 25, 96 | 20 | 1, 1, 0, 0xFFFFFFFFu, 14},
      {0x1400, 0x10, 1, 0x41, 25, 96 | 20 | 1, 1, 1068288, 8088576, 14},
  };
  for (const VersionCase &c : cases) {
    Module m;
    m.version = c.version;
    m.flags = c.flags;
    MUS_SONG *song = load(m, c.variant);
    ASSERT_NE(song, nullptr);
    const MUS_SONG_INFO *info = song->info;
    SCOPED_TRACE(testing::Message() << std::hex << c.version << " flags " << c.flags);
    EXPECT_EQ(info->flags[0], c.f0);
    EXPECT_EQ(info->flags[1], c.f1);
    EXPECT_EQ(info->flags[2], c.f2);
    // The top three bits of flag byte 2 are the mode. For example 64 | 12 | 1 is 77, and 77 >> 5
    // is 2, the mode from 0x1310 up to 0x1400.
    EXPECT_EQ(info->flags[2] >> 5, c.version < 0x1310 ? 1 : (c.version < 0x1400 ? 2 : 3));
    EXPECT_EQ(info->flags[3], c.f3);
    EXPECT_EQ(info->flags[4], 0);
    EXPECT_EQ(info->freq_lower, c.lower);
    EXPECT_EQ(info->freq_upper, c.upper);
    EXPECT_EQ(info->groups[0], c.groups);
  }
}

TEST_F(LoaderTest, SongInfoFromTheHeader) {
  Module m;
  m.title = "Title of the song";
  m.global_volume = 48;
  m.speed = 3;
  m.tempo = 150;
  // Bit 7 and the low bits of the master volume byte go to different places: bit 7 becomes the
  // stereo flag and the remaining 100 is the volume.
  m.master = 0x80 | 100;
  // The list mixes real patterns with the two special values 254 and 255, and 7 names a pattern
  // that the file does not have. The loader keeps all five entries in place.
  m.orders = {1, 254, 0, 255, 7};
  m.patterns.resize(2);
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(std::string((const char *)song->name), "Title of the song");
  const MUS_SONG_INFO *info = song->info;
  EXPECT_EQ(info->master_volume, 100);
  EXPECT_EQ(info->flags[2] & 1, 1) << "stereo bit";
  EXPECT_EQ(info->global_volume, 96);
  EXPECT_EQ(info->mixer_global_volume, 128);
  // The speed is multiplied by 6, so speed 3 gives 18 ticks, and the tempo is stored as 600000000
  // divided by it, so 150 gives 4000000.
  EXPECT_EQ(info->ticks_per_row, 18u);
  EXPECT_EQ(info->tempo_value, 600000000u / 150);
  EXPECT_EQ(info->pan_scale, 128);
  EXPECT_EQ(info->last_channel, 31);
  ASSERT_EQ(info->order_count, 5);
  // The special orders are widened to the top of the 16-bit range, 254 to 65534 and 255 to 65535,
  // which leaves the values from 254 up free for ordinary pattern numbers.
  const u16 orders[] = {1, 65534, 0, 65535, 7};
  for (int i = 0; i < 5; i++) EXPECT_EQ(info->orders[i], orders[i]);
  EXPECT_EQ(song->bus_count, 1u);
  EXPECT_EQ(song->buses[0]->unit_count, 1);
  EXPECT_EQ(song->buses[0]->units[0].type, 1);
  EXPECT_EQ(song->extra_count, 0u);
  for (int i = 0; i < 32; i++) EXPECT_EQ(info->channel_volumes[i], 128);
}

// The lists are packed bytes: a count of groups, then for each group a 16-bit count and that many
// 16-bit opcodes, low byte first. A reader has to step through them, because each group has its
// own size.
TEST_F(LoaderTest, EffectMemoryGroupListsByMode) {
  Module m;
  m.version = 0x1301;
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr);
  const u8 *g = song->info->groups;
  ASSERT_EQ(g[0], 3);
  // List A, group 0: D E F J Q R S as opcodes 36 37 38 42 49 50 51.
  EXPECT_EQ(g[1] | (g[2] << 8), 7);
  const u16 first[] = {36, 37, 38, 42, 49, 50, 51};
  for (int i = 0; i < 7; i++) EXPECT_EQ(g[3 + 2 * i] | (g[4 + 2 * i] << 8), first[i]);
  // Then {G} and {H U}; list B's first group has every letter but H and U.
  const u8 *p = g + 3 + 14;
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[2], 39);
  p += 4;
  EXPECT_EQ(p[0], 2);
  EXPECT_EQ(p[2], 40);
  EXPECT_EQ(p[4], 53);
  p += 6;
  // List B follows at once with the count of its first group, without a group count of its own in
  // between: 26 letters less two is 24.
  EXPECT_EQ(p[0], 24);
}

TEST_F(LoaderTest, InstrumentsAndSamples) {
  Module m;
  // Unsigned bytes become signed by moving them down 128, so 0, 128, 255 and 1 must load as -128,
  // 0, 127 and -127.
  m.ffi = 2;  // unsigned samples
  Sample s8;
  s8.length = 4;
  s8.volume = 80;  // clamped to 64 before doubling
  s8.c2spd = 22050;
  s8.data = {0, 128, 255, 1};
  Sample s16;
  s16.flags = 4;
  s16.length = 3;
  s16.volume = 32;
  // The loader keeps 8 bits a sample: from 16-bit data it takes the high byte of each pair, so
  // these six bytes give three samples and the length stays 3.
  s16.data = {0x34, 0x12, 0xFF, 0x80, 0x00, 0x00};  // high bytes 0x12, 0x80, 0x00
  Sample adlib;
  adlib.type = 2;
  Sample empty_pp;
  empty_pp.parapointer_zero = true;
  m.samples = {s8, s16, adlib, empty_pp};
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr);
  ASSERT_EQ(song->instrument_count, 4u);
  const MUS_INSTRUMENT *a = song->instruments[0];
  EXPECT_EQ(a->id, 0);
  EXPECT_EQ(a->default_volume, 128);
  EXPECT_EQ(a->c4_speed, 22050u);
  EXPECT_EQ(a->priority, 128);
  ASSERT_EQ(a->length, 4u);
  EXPECT_EQ(a->data[0], -128);
  EXPECT_EQ(a->data[1], 0);
  EXPECT_EQ(a->data[2], 127);
  EXPECT_EQ(a->data[3], -127);
  const MUS_INSTRUMENT *b = song->instruments[1];
  EXPECT_EQ(b->id, 1);
  EXPECT_EQ(b->default_volume, 64);
  ASSERT_EQ(b->length, 3u);
  EXPECT_EQ((u8)b->data[0], (u8)(0x12 + 128));
  EXPECT_EQ((u8)b->data[1], (u8)(0x80 + 128));
  EXPECT_EQ((u8)b->data[2], (u8)(0x00 + 128));
  // An entry of another type and one with a zero pointer both become silent placeholders. They
  // keep their places in the table, so the instrument numbers in the patterns still fit.
  for (int i : {2, 3}) {
    const MUS_INSTRUMENT *e = song->instruments[i];
    EXPECT_EQ(e->id, MUS_INSTRUMENT_NONE);
    EXPECT_EQ(e->default_volume, 128);
    EXPECT_EQ(e->c4_speed, 8363u);
    EXPECT_EQ(e->data, nullptr);
    EXPECT_EQ(e->priority, 128);
  }
  // Signed sample files keep their bytes.
  m.ffi = 1;
  MUS_SONG *signed_song = load(m);
  ASSERT_NE(signed_song, nullptr);
  EXPECT_EQ(signed_song->instruments[0]->data[1], -128);
  EXPECT_EQ((u8)signed_song->instruments[1]->data[0], 0x12);
}

TEST_F(LoaderTest, SamplesPackedAsFourBitDeltasAreUnpacked) {
  // A table of 16 signed steps, then two steps a byte, low nibble first.
  std::vector<uint8_t> packed = {0, 1, 2, 4, 8, 16, 32, 64, 0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};
  packed.push_back(0x21);  // +1, +2
  packed.push_back(0x9F);  // -128, -2
  packed.push_back(0x07);  // +64 (the high nibble is past the sample)
  Module m;
  m.ffi = 2;  // packed data is signed whatever the file's sample format
  Sample s;
  s.length = 5;
  s.pack = 4;
  s.data = packed;
  Sample cut = s;  // claims more values than the file holds
  cut.length = 100000;
  Sample wide = s;  // 16-bit data is never packed: read as it stands
  wide.flags = 4;
  wide.length = 2;
  m.samples = {s, cut, wide};
  // The image is built here as well, because the expected length of the cut sample depends on
  // where its data starts in the file.
  std::vector<uint8_t> file = build(m);
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr);
  const MUS_INSTRUMENT *a = song->instruments[0];
  ASSERT_EQ(a->length, 5u);
  // The steps are added to a running value that starts at 0: 0 + 1 is 1, + 2 is 3, - 128 is -125,
  // - 2 is -127 and + 64 is -63.
  const int want[] = {1, 3, -125, -127, -63};
  for (int k = 0; k < 5; k++) EXPECT_EQ(a->data[k], want[k]) << k;
  // A length past the file keeps only the values whose steps are in it:
  // two a byte after the 16-byte table.
  size_t header = (size_t)(file[0x60 + m.orders.size() + 2] | file[0x60 + m.orders.size() + 3] << 8) * 16;
  // The data pointer has three bytes in an unusual order: the highest first at 0x0D, then the low
  // and the middle one.
  size_t segment = ((size_t)file[header + 0x0D] << 16 | file[header + 0x0E] | file[header + 0x0F] << 8) * 16;
  const MUS_INSTRUMENT *c = song->instruments[1];
  EXPECT_EQ(c->length, std::min<size_t>(100000, (file.size() - segment - 16) * 2));
  for (int k = 0; k < 5; k++) EXPECT_EQ(c->data[k], want[k]) << k;
  const MUS_INSTRUMENT *w = song->instruments[2];
  ASSERT_EQ(w->length, 2u);
  // Read as 16-bit data, the first sample is the pair packed[0], packed[1], of which the high byte
  // is kept. The unsigned format then applies again, so the 1 becomes 129 as a byte.
  EXPECT_EQ((u8)w->data[0], (u8)(packed[1] + 128));
}

// The first fields are what the sample header claims, in samples and not bytes; file_samples is
// what the file really holds. Without a loop expected, want_begin and want_end are not checked.
struct LoopCase {
  const char *what;
  u32 length, loop_begin, loop_end;
  int flags;
  u32 file_samples;  // sample bytes really in the file
  u32 want_length;
  bool want_loop;
  u32 want_begin, want_end;
};

// The order of the clips matters: first the length to the file, then the loop end to that length,
// and only then is the loop judged. With a claimed length of 1000, a loop of 200 to 900 and 100
// samples in the file, the end becomes 100, which lies before the begin, so there is no loop.
TEST_F(LoaderTest, SampleLengthsAndLoopsAreClippedToTheFileAndTheSample) {
  const LoopCase cases[] = {
      {"a plain loop", 100, 10, 90, 1, 100, 100, true, 10, 90},
      {"a loop end past the sample", 100, 10, 500, 1, 100, 100, true, 10, 100},
      {"a length past the file", 1000, 10, 900, 1, 100, 100, true, 10, 100},
      {"a loop of length 0 is none", 100, 50, 50, 1, 100, 100, false, 0, 0},
      {"a loop past the clipped end is none", 1000, 200, 900, 1, 100, 100, false, 0, 0},
      {"16-bit: twice the length, no overflow", 0x90000000u, 0, 0x90000000u, 1 | 4, 50, 50, true, 0, 50},
      {"no loop flag", 100, 10, 90, 0, 100, 100, false, 0, 0},
  };
  for (const LoopCase &c : cases) {
    Module m;
    Sample s;
    s.length = c.length;
    s.loop_begin = c.loop_begin;
    s.loop_end = c.loop_end;
    s.flags = c.flags;
    // A 16-bit sample takes two bytes, so 50 of them need 100 bytes. The claimed 0x90000000
    // samples would take a byte count that no longer fits in 32 bits.
    s.data.assign((size_t)c.file_samples * ((c.flags & 4) ? 2 : 1), 7);
    m.samples = {s};
    // The sample is the last thing in the file only without patterns after it.
    m.patterns.clear();
    m.orders = {255};
    MUS_SONG *song = load(m);
    ASSERT_NE(song, nullptr) << c.what;
    const MUS_INSTRUMENT *r = song->instruments[0];
    EXPECT_EQ(r->length, c.want_length) << c.what;
    EXPECT_EQ((r->flags & MUS_SAMPLE_LOOP) != 0, c.want_loop) << c.what;
    if (c.want_loop) {
      EXPECT_EQ(r->loop_begin, c.want_begin) << c.what;
      EXPECT_EQ(r->loop_end, c.want_end) << c.what;
      EXPECT_LT(r->loop_begin, r->loop_end);
      EXPECT_LE(r->loop_end, r->length);
    }
  }
}

TEST_F(LoaderTest, HeaderMends) {
  Module m;
  m.tempo = 0;
  m.speed = 255;
  m.global_volume = 200;
  m.orders.clear();
  MUS_SONG *song = load(m);
  ASSERT_NE(song, nullptr) << "an order count of 0 still loads";
  EXPECT_EQ(song->info->order_count, 0);
  EXPECT_EQ(song->info->tempo_value, 4800000u) << "tempo 0 counts as 125";
  EXPECT_EQ(song->info->ticks_per_row, 1530u) << "speed 255 x 6 does not wrap";
  // A global volume of 200 gives the same result as the full 64 doubled.
  EXPECT_EQ(song->info->global_volume, 128);
}

TEST_F(LoaderTest, TruncatedOrBrokenFilesAreRefusedOrLoadedWithoutHarm) {
  Module m;
  Sample s;
  s.length = 64;
  s.flags = 1;
  s.loop_end = 64;
  s.data.assign(64, 3);
  m.samples = {s, s};
  m.patterns.resize(2);
  m.patterns[0] = {with_volume(note(0, 0, 0x40, 1), 20), command(1, 1, 7, 3), with_command(note(2, 2, 0x42, 2), 12, 1)};
  m.patterns[1] = {note(63, 31, 0x30, 1)};
  Bytes file = build(m);
  EXPECT_EQ(load_bytes(Bytes(file.begin(), file.begin() + 0x5F)), nullptr) << "shorter than a header";
  // A count pointing outside the file.
  Bytes wide = file;
  wide[0x24] = 0xFF;
  wide[0x25] = 0x7F;
  EXPECT_EQ(load_bytes(wide), nullptr);
  // Every cut of the file: refused or loaded, with every stream inside its block.
  for (size_t cut = 0x60; cut < file.size(); cut += 3) {
    Bytes part(file.begin(), file.begin() + (long)cut);
    MUS_SONG *song = load_bytes(part);
    if (!song) continue;
    for (u32 i = 0; i < song->instrument_count; i++)
      if (song->instruments[i]->data) {
        // Reading the last byte makes a memory checker report a length that reaches past its
        // block, and volatile keeps the compiler from dropping the read. Data must come with a
        // length of at least 1, as length - 1 is unsigned and would wrap.
        volatile i8 last = song->instruments[i]->data[song->instruments[i]->length - 1];
        (void)last;
      }
  }
  // Parapointers far past the end, and a pattern whose packed rows run off the file.
  Bytes far = file;
  // With two samples the instrument entries take offsets 0 to 3 from here and the two pattern
  // entries 4 to 7. The writes below hit the first instrument and the first pattern.
  size_t ins_table = 0x60 + m.orders.size();
  far[ins_table] = 0xFF;
  far[ins_table + 1] = 0xFF;
  far[ins_table + 4] = 0xFE;
  far[ins_table + 5] = 0xFF;
  MUS_SONG *song = load_bytes(far);
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(song->instruments[0]->id, MUS_INSTRUMENT_NONE);
  EXPECT_EQ(song->tracks[0]->stream, nullptr);
  // Garbage packed data: every byte value as a row entry.
  Bytes noise = file;
  size_t pat_pp = (size_t)(noise[ins_table + 6] | (noise[ins_table + 7] << 8)) * 16;
  // The writing starts 2 bytes into pattern 1 so that its stored size survives and the noise is
  // read as rows. As 37 is odd, 256 positions in a row give each byte value once.
  for (size_t i = pat_pp + 2; i < noise.size(); i++) noise[i] = (u8)(i * 37 + 11);
  EXPECT_NE(load_bytes(noise), nullptr);
}

TEST_F(LoaderTest, EveryAllocationFailureRollsBackAndLeavesEarlierSongsIntact) {
  Module m;
  Sample s;
  s.length = 32;
  s.data.assign(32, 9);
  m.samples = {s, s, s};
  m.patterns.resize(3);
  m.patterns[0] = {note(0, 0, 0x40, 1)};
  m.patterns[2] = {volume(4, 4, 4)};
  Bytes file = build(m);
  // This song stays loaded through all the failures, to show that a rollback frees only what its
  // own load made.
  MUS_SONG *kept = load_bytes(file);
  ASSERT_NE(kept, nullptr);
  Bytes kept_stream = stream(kept, 0, 0);
  // Blocks of the chain stay once made: make them before measuring.
  std::vector<void *> warm;
  // Blocks added to the chain here remain after the frees, so a failed load that needs room does
  // not grow the engine's memory and upset the comparison below.
  for (int i = 0; i < 200; i++) warm.push_back(mus_pool_alloc(pool_, 4, 4, 0));
  for (void *p : warm) mus_pool_free(pool_, p);
  u32 used = mus_pool_used_count(pool_);
  i32 memory = ks_mem_used_get();
  int failures = 0;
  for (u32 n = 1; n < 100; n++) {
    // The n-th allocation from here on fails. Raising n by one each round moves the failure
    // through the load step by step, until a load needs fewer than n allocations and succeeds.
    mus_pool_fail_countdown = n;
    MUS_SONG *song = mus_s3m_convert(file.data(), (u32)file.size(), 2, pool_);
    // The countdown reaches 0 just when the failure fires; a value above 0 means the load finished
    // first. It must be read before the next line clears it.
    bool failed = mus_pool_fail_countdown == 0;
    mus_pool_fail_countdown = 0;
    if (!failed) {
      ASSERT_NE(song, nullptr);
      songs_.push_back(song);
      break;
    }
    failures++;
    EXPECT_EQ(song, nullptr) << n;
    EXPECT_EQ(mus_pool_used_count(pool_), used) << n;
    EXPECT_EQ(mus_pool_flagged_count(pool_), 0u) << n;
    EXPECT_EQ(ks_mem_used_get(), memory) << n;
  }
  // Guards against a countdown that never fires, which would let the loop end at once with nothing
  // tested.
  EXPECT_GT(failures, 5);
  EXPECT_EQ(stream(kept, 0, 0), kept_stream);
  EXPECT_EQ(kept->instruments[2]->data[31], (i8)(9 + 128)) << "unsigned sample bytes made signed";
}

TEST_F(LoaderTest, LoadThroughTheFileLayer) {
  std::string dir = ks_test_temp_dir("mus_loader");
  Module m;
  m.patterns[0] = {note(0, 0, 0x40, 0)};
  Bytes file = build(m);
  ks_test_write_file(dir + "/song.s3m", std::string(file.begin(), file.end()));
  ks_test_write_file(dir + "/short.s3m", std::string(file.begin(), file.begin() + 10));
  u32 used = mus_pool_used_count(pool_);
  MUS_SONG *song = mus_s3m_load(ks_test_win_path(dir + "/song.s3m").c_str(), 2, pool_);
  ASSERT_NE(song, nullptr);
  songs_.push_back(song);
  EXPECT_EQ(stream(song, 0, 0), (Bytes{0, 124, 0, 60, 0}));
  // Counted after the good load, so the blocks of that song are part of the baseline and the two
  // failing loads must add nothing to it.
  used = mus_pool_used_count(pool_);
  EXPECT_EQ(mus_s3m_load(ks_test_win_path(dir + "/short.s3m").c_str(), 2, pool_), nullptr);
  EXPECT_EQ(mus_s3m_load(ks_test_win_path(dir + "/missing.s3m").c_str(), 2, pool_), nullptr);
  EXPECT_EQ(mus_pool_used_count(pool_), used) << "the image block is freed";
}

TEST_F(LoaderTest, TestdataModulesLoad) {
  const char *names[] = {"data_m_inside_out.s3m", "data_m_mm2flash.s3m", "data_p_data_jack.s3m",
                         "data_f_load_s3m_invalid_sample_size.s3m", "data_f_load_s3m_invalid_sample_size2.s3m"};
  for (const char *name : names) {
    std::string bytes = ks_test_read_file(std::string(KS_TESTDATA_DIR) + "/s3m/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    MUS_SONG *song = load_bytes(Bytes(bytes.begin(), bytes.end()));
    // For these two the test is that the load returns at all and that whatever it made is freed in
    // TearDown.
    if (std::string(name).find("invalid") != std::string::npos) continue;  // refused or clipped
    ASSERT_NE(song, nullptr) << name;
    EXPECT_GT(song->info->order_count, 0) << name;
    for (u32 i = 0; i < song->instrument_count; i++) {
      const MUS_INSTRUMENT *r = song->instruments[i];
      if (r->flags & MUS_SAMPLE_LOOP) {
        EXPECT_LT(r->loop_begin, r->loop_end) << name;
      }
      // This is checked for samples without a loop as well, so a stale loop end may not remain in
      // them.
      EXPECT_LE(r->loop_end, r->length) << name;
    }
  }
}


TEST_F(LoaderTest, ModulesFromTheProjectsWriterLoadAsWritten) {
  // Two channels of one pattern: a note with instrument and volume and a
  // tone portamento with an instrument; 16-bit unsigned samples with a loop.
  MUS_S3M_CELL cells[2 * 2];
  // Each cell is blanked with the writer's own markers, because 0 in the volume column would be a
  // volume of 0 and not an absent one.
  for (MUS_S3M_CELL &c : cells) c = {MUS_S3M_NO_NOTE, 0, MUS_S3M_NO_VOLUME, MUS_S3M_NO_COMMAND, 0};
  cells[0] = {MUS_S3M_NOTE(4, 0), 1, 40, MUS_S3M_NO_COMMAND, 0};
  // Cells are stored row by row, so with two channels index 3 is row 1, channel 1.
  cells[3] = {MUS_S3M_NOTE(5, 2), 2, MUS_S3M_NO_VOLUME, MUS_S3M_CMD('G'), 0x20};
  MUS_S3M_PATTERN pattern = {cells, 2, 2};
  i16 wave[100];
  // The ramp runs from -30000 to 29400, which crosses zero and covers most of the 16-bit range, so
  // a wrong sign or byte order shows.
  for (int i = 0; i < 100; i++) wave[i] = (i16)(i * 600 - 30000);
  MUS_S3M_SAMPLE samples[2] = {};
  samples[0] = {1, "a", wave, 100, 1, 1, 10, 90, 64, 8363};
  samples[1] = {1, "b", wave, 50, 1, 0, 0, 0, 32, 16726};
  const u8 orders[] = {0, 255};
  MUS_S3M_DESC desc;
  mus_s3m_desc_default(&desc);
  desc.ffi = 2;
  desc.orders = orders;
  desc.order_count = 2;
  desc.samples = samples;
  desc.sample_count = 2;
  desc.patterns = &pattern;
  desc.pattern_count = 1;
  // Called without a buffer, the writer only returns the size it needs; the second call must then
  // fill exactly that many bytes.
  u32 size = mus_s3m_write(&desc, nullptr, 0);
  ASSERT_GT(size, 0u);
  Bytes file(size);
  ASSERT_EQ(mus_s3m_write(&desc, file.data(), size), size);
  MUS_SONG *song = load_bytes(file);
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(stream(song, 0, 0), (Bytes{0, 124, 0, 60 | 128, 0, 0, 80}));
  // Channel 1 is type 8 in the default settings: its events are on track 8.
  EXPECT_EQ(stream(song, 0, 8), (Bytes{1, 125, 39 + 128, 128, 1, 0x20, 5 * 12 + 2 + 13, 1, 0}));
  const MUS_INSTRUMENT *a = song->instruments[0];
  ASSERT_EQ(a->length, 100u);
  EXPECT_TRUE(a->flags & MUS_SAMPLE_LOOP);
  EXPECT_EQ(a->loop_begin, 10u);
  EXPECT_EQ(a->loop_end, 90u);
  for (int i = 0; i < 100; i++) ASSERT_EQ(a->data[i], (i8)(wave[i] >> 8)) << "high bytes, signed again";
  EXPECT_EQ(song->instruments[1]->c4_speed, 16726u);
  EXPECT_EQ(song->instruments[1]->default_volume, 64);
}

}  // namespace
