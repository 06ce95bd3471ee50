// The world's services: the line reader, the fatal report, allocation, the
// name look-ups and the table reset and release.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ks_dsp.h"
#include "ks_mem.h"
#include "support_engine.h"
#include "support_world.h"
#include "win_display.h"
#include "win_msgbox.h"
#include "world.h"

namespace {

// Checks the engine's world services by driving them directly and reading back what they leave
// behind. The fixture starts the engine, makes a temporary directory and empties the record of
// message boxes, so a test can tell from that record whether a service complained. Tests build the
// global level tables by hand with engine_malloc, call the service, then inspect the globals.
// Tables still allocated at the end are left to TearDown. Paths that end the process run in a
// child, judged by its exit code and error output.
class WorldModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    dir_ = ks_test_temp_dir("world_model");
    ks_test_boxes_clear();
  }
  void TearDown() override {
    // Free the tables while the engine still runs. free_level leaves the bitmap counts as they
    // are, so they are zeroed separately and cannot describe tables that are gone.
    free_level();
    bitmap_count = sprite_bitmap_count = animated_bitmap_count = 0;
    map_width = map_depth = 100;
    engine_set_play_sound(nullptr);
    ks_test_engine_stop();
  }

  // Writes `bytes` to a file and reads every line until the reader reports
  // the end (at most `guard` calls, so a reader that never ends fails).
  std::vector<std::string> read_all(const std::string &bytes, i32 capacity = WORLD_LINE_SIZE,
                                    int guard = 100000) {
    std::string native = dir_ + "/lines.txt";
    ks_test_write_file(native, bytes);
    // Binary mode, so that the CR and LF bytes under test reach read_line untranslated.
    KS_FILE *file = ks_io_fopen(ks_test_win_path(native).c_str(), "rb");
    EXPECT_NE(nullptr, file);
    std::vector<std::string> lines;
    if (!file) return lines;
    // Filled with 'x' so that a terminator found at the start was written by read_line.
    std::vector<char> buffer((size_t)capacity, 'x');
    for (int i = 0; i < guard; i++) {
      // Nonzero means the end and brings no line with it, only an emptied buffer. A last line
      // without CR therefore comes back with zero first: "ab\r\n\r\ncd" takes four calls, three
      // lines and then the end.
      if (read_line(file, buffer.data(), capacity)) {
        EXPECT_EQ('\0', buffer[0]);
        ks_io_fclose(file);
        return lines;
      }
      lines.emplace_back(buffer.data());
    }
    ADD_FAILURE() << "the reader never reported the end";
    ks_io_fclose(file);
    return lines;
  }

  std::string dir_;
};

// A final LF opens no further line, but text after the last LF still counts: "a\n\nb\n" and
// "a\n\nb" both give "a", "", "b".
std::vector<std::string> split_lf(const std::string &text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string without_controls(const std::string &text) {
  std::string out;
  // Unsigned, because bytes from 0x80 up would be negative in a signed char and fail the test
  // against 32.
  for (unsigned char c : text)
    if (c >= 32) out += (char)c;
  return out;
}

TEST_F(WorldModel, ReadsDebianTextWithEachLineEnd) {
  std::string original = ks_test_read_file("/usr/share/common-licenses/GPL-3");
  ASSERT_GT(original.size(), 30000u);
  std::string native = dir_ + "/gpl.txt";
  ks_test_write_file(native, original);
  // The line ends are converted by Debian's own tools, not by this test.
  std::string crlf = ks_test_run("sed 's/$/\\r/' " + ks_test_quote(native));
  std::string cr = ks_test_run("tr '\\n' '\\r' < " + ks_test_quote(native));
  // sed adds one CR per line and tr swaps byte for byte, so these sizes show that both conversions
  // came back whole.
  ASSERT_EQ(original.size() + split_lf(original).size(), crlf.size());
  ASSERT_EQ(original.size(), cr.size());

  std::vector<std::string> expected = split_lf(original);
  for (std::string &line : expected) line = without_controls(line);
  EXPECT_EQ(expected, read_all(crlf));

  // A lone CR takes the byte after it along: each following line loses its
  // first character, and an empty line swallows the end of the next one.
  std::string joined;
  for (const std::string &line : read_all(cr)) joined += line + "\n";
  std::string dropped;
  // Models that loss on the LF text: after each LF the next byte is skipped. "ab\ncd\n\nef\n"
  // becomes "ab\nd\nef\n": the c goes, then the LF of the empty line.
  for (size_t i = 0; i < original.size(); i++) {
    dropped += original[i];
    if (original[i] == '\n') i++;
  }
  // Stripping the controls removes the line breaks from both sides, so this compares the surviving
  // characters and their order, not where the lines were cut.
  EXPECT_EQ(without_controls(dropped), without_controls(joined));
  EXPECT_NE(std::string::npos, joined.find("GNU GENERAL PUBLIC LICENSE"));

  // Lines ended by LF alone read as one line.
  std::string head = ks_test_run("head -n 6 " + ks_test_quote(native));
  ASSERT_NE(std::string::npos, head.find('\n'));
  std::vector<std::string> one = read_all(head);
  ASSERT_EQ(1u, one.size());
  EXPECT_EQ(without_controls(head), one[0]);
}

TEST_F(WorldModel, LineEndsControlBytesAndTheEnd) {
  struct Case {
    const char *what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Literals are split after some hex escapes because an escape takes every hex digit that
  // follows: "\xff" "cd" written as one would be a single oversized character.
  const Case cases[] = {
      {"empty line inside, last line without CR", std::string("ab\r\n\r\ncd"), {"ab", "", "cd"}},
      {"empty file", std::string(), {}},
      {"a final CR LF ends the file", std::string("ab\r\n"), {"ab"}},
      {"tab and other control bytes dropped", std::string("a\tb\x01\x1b" "c\x7f\r\n"), {"abc\x7f"}},
      {"0xFF ends the line and the rest follows", std::string("ab\xff" "cd\r\nef"), {"ab", "cd", "ef"}},
      {"0xFF at the start gives an empty line", std::string("\xff" "ab"), {"", "ab"}},
      {"high bytes below 0xFF kept", std::string("\x80\xfe\r\n"), {"\x80\xfe"}},
      {"the byte after CR is dropped whatever it is", std::string("ab\rXcd\r\n"), {"ab", "cd"}},
  };
  for (const Case &c : cases) EXPECT_EQ(c.lines, read_all(c.bytes)) << c.what;
}

// The limit is the smaller of the capacity less one, for the terminator, and 9999. So 1000 holds
// 999 and 2 holds 1, but 20000 still holds only 9999.
TEST_F(WorldModel, LongestLinesForEachBufferSize) {
  struct Case {
    i32 capacity;
    size_t length;
  };
  // The largest line each buffer holds is read whole.
  const Case cases[] = {{WORLD_LINE_SIZE, 9999}, {1000, 999}, {20000, 9999}, {2, 1}};
  for (const Case &c : cases) {
    std::string line(c.length, 'q');
    // Distinct first and last characters expose a line that lost or shifted a byte at either end;
    // the "n" after it shows that reading resumes at the right place.
    line[0] = 'A';
    line.back() = 'Z';
    std::vector<std::string> lines = read_all(line + "\r\nn", c.capacity);
    ASSERT_EQ(2u, lines.size()) << c.capacity;
    EXPECT_EQ(line, lines[0]) << c.capacity;
    EXPECT_EQ("n", lines[1]);
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(WorldModel, LineTooLongIsFatalWithItsLimit) {
  struct Case {
    i32 capacity;
    size_t length;
    const char *text;
  };
  // Each line is one character over its limit. The first "Error: " is the caption and the second
  // is the prefix of the box text.
  const Case cases[] = {
      {WORLD_LINE_SIZE, 10000, "Error: Error: ERROR : Line is too long! ( maximun 9999 )\n"},
      {20000, 10000, "Error: Error: ERROR : Line is too long! ( maximun 9999 )\n"},
      {1000, 1000, "Error: Error: ERROR : Line is too long! ( maximun 999 )\n"},
  };
  for (const Case &c : cases) {
    std::string bytes(c.length, 'w');
    bytes += "\r\n";
    // The fatal report ends the process, so it runs in a child; "returned" would be printed only
    // if read_line came back.
    WorldChild r = world_test_child([&] {
      read_all(bytes, c.capacity);
      std::fputs("returned\n", stderr);
    });
    EXPECT_EQ(1, r.code) << c.capacity;
    // The box shows its caption, then its text, and nothing runs after it.
    EXPECT_EQ(0u, r.err.find(c.text)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("returned")) << r.err;
  }
}

// Runs while the child exits, so it prints the display mode the process leaves behind.
void report_mode_at_exit() {
  std::fprintf(stderr, "mode %s\n",
               plat_display_mode_current() == plat_display_mode_desktop() ? "desktop" : "changed");
}

TEST_F(WorldModel, FatalErrorPutsTheDesktopModeBack) {
  const PLAT_DISPLAY_MODE modes[] = {{640, 480, 16, 60, 0, 0, 0}, {1024, 768, 32, 60, 0, 0, 0}};
  WorldChild r = world_test_child([&] {
    plat_display_modes_set(modes, 2, 1);
    // The current mode must differ from the desktop's first, or finding the desktop mode at exit
    // would prove nothing. Code 3 tells this failed setup from the fatal report's 1.
    if (!plat_display_mode_select(0) || plat_display_mode_current() == plat_display_mode_desktop()) {
      std::fputs("no mode change\n", stderr);
      _exit(3);
    }
    // Registered before the report, since nothing after engine_fatal runs.
    atexit(report_mode_at_exit);
    engine_fatal("broken %s %d", "level", 7);
  });
  EXPECT_EQ(1, r.code) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Error: Error: broken level 7\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("mode desktop\n")) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("mode changed")) << r.err;
}

TEST_F(WorldModel, ErrorReportShowsItsBoxAndGoesOn) {
  engine_error("bad %s at %d", "token", 12);
  // Longer than the buffer on purpose: 499 characters fit beside the terminator, "Error: " takes 7
  // of them, and 492 of the 600 remain.
  std::string long_text(600, 'L');
  engine_error("%s", long_text.c_str());
  ASSERT_EQ(2u, ks_test_boxes().size());
  EXPECT_EQ("Error: bad token at 12", ks_test_boxes()[0].text);
  EXPECT_EQ("Error", ks_test_boxes()[0].caption);
  // The composed text is cut to its 500-character buffer.
  EXPECT_EQ("Error: " + std::string(499 - 7, 'L'), ks_test_boxes()[1].text);
}

TEST_F(WorldModel, AllocationIsZeroedNamedAndFreeRefusesNull) {
  u8 *block = (u8 *)engine_malloc(64, "world in load level");
  ASSERT_NE(nullptr, block);
  for (int i = 0; i < 64; i++) EXPECT_EQ(0, block[i]);
  EXPECT_STREQ("world in load level", ks_mem_name_get(block));
  engine_free(block);
  EXPECT_TRUE(ks_test_boxes().empty());

  // Unlike free(), engine_free reports a null pointer, so releasing code must test its pointer
  // first. The report is not fatal and the test goes on.
  engine_free(nullptr);
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("Error: Trying to free a NULL pointer", ks_test_boxes()[0].text);
}

// Outside the test because record_sound receives nothing but the effect number.
std::vector<i32> g_sounds;
void record_sound(i32 effect) { g_sounds.push_back(effect); }

TEST_F(WorldModel, SoundGoesToTheInstalledPlayerOnly) {
  g_sounds.clear();
  engine_play_sound(4);  // no player: nothing happens
  engine_set_play_sound(record_sound);
  engine_play_sound(7);
  // Effect 0 is a sound like the others and must not be taken for "none".
  engine_play_sound(0);
  engine_set_play_sound(nullptr);
  engine_play_sound(9);
  EXPECT_EQ((std::vector<i32>{7, 0}), g_sounds);
}

TEST_F(WorldModel, LowerCaseTreatsBytesAsUnsigned) {
  // The last two bytes are negative where char is signed; they must neither upset the conversion
  // nor change.
  char text[] = "WaLL_07.PCX\xc4\xff";
  lower_case_string(text);
  EXPECT_STREQ("wall_07.pcx\xc4\xff", text);
  lower_case_string(nullptr);
}

TEST_F(WorldModel, FindersMatchLowerCaseNamesInTheUsedEntries) {
  bitmap_index = (bitmap_entry *)engine_malloc(sizeof(bitmap_entry) * WORLD_BITMAP_COUNT, "bitmap index in load level");
  sprite_bitmap_index = (sprite_bitmap_entry *)engine_malloc(sizeof(sprite_bitmap_entry) * WORLD_SPRITE_BITMAP_COUNT,
                                                             "sprite bitmap index in load level");
  ASSERT_TRUE(bitmap_index && sprite_bitmap_index);
  const char *names[] = {"floor.pcx", "wall.tga", "hidden.pcx"};
  for (int i = 0; i < 3; i++) {
    snprintf(bitmap_index[i].name, WORLD_NAME_SIZE, "%s", names[i]);
    snprintf(sprite_bitmap_index[i].name, WORLD_NAME_SIZE, "%s", names[i]);
    // Offset by 10 so that an animation number cannot be mistaken for the entry's index.
    sprite_bitmap_index[i].animated_bitmap = (i16)(10 + i);
  }
  bitmap_count = sprite_bitmap_count = 2;  // the third entry is past the count
  struct Case {
    const char *name;
    int index;
  };
  // -1 means no name was given: a null pointer or the word NULL in any case. -10 means a name that
  // no used entry matches in full, so "wall" does not find "wall.tga". sprite_bitmap_animation
  // answers -1 for both.
  const Case cases[] = {{nullptr, -1}, {"NULL", -1}, {"Null", -1}, {"null", -1},     {"floor.pcx", 0},
                        {"WALL.TGA", 1}, {"Wall.Tga", 1}, {"hidden.pcx", -10}, {"wall", -10}, {"", -10}};
  for (const Case &c : cases) {
    EXPECT_EQ(c.index, find_bitmap(c.name)) << (c.name ? c.name : "NULL");
    EXPECT_EQ(c.index, find_sprite_bitmap(c.name)) << (c.name ? c.name : "NULL");
    EXPECT_EQ(c.index < 0 ? -1 : 10 + c.index, sprite_bitmap_animation(c.name)) << (c.name ? c.name : "NULL");
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(WorldModel, ResetClearsCellsListsAndAnimations) {
  // Set before the reset, which finds the number of cells from the map size: 3 x 2 makes the 6
  // allocated below.
  map_width = 3;
  map_depth = 2;
  world = (world_cell *)engine_malloc(sizeof(world_cell) * 6, "world in load level");
  tiles_obj = (cell_object_list *)engine_malloc(sizeof(cell_object_list) * 6, "tiles obj in load level");
  Object_EStuff = (object_estuff *)engine_malloc(sizeof(object_estuff) * WORLD_OBJECT_COUNT,
                                                 "objects e_stuff in load level");
  animated_bitmap_index = (animated_bitmap *)engine_malloc(sizeof(animated_bitmap) * WORLD_ANIMATED_BITMAP_COUNT,
                                                           "animated sprite bitmap index in load level");
  ASSERT_TRUE(world && tiles_obj && Object_EStuff && animated_bitmap_index);
  // engine_malloc returns zeroed memory, so without this fill the zeros checked below could be
  // there without any reset.
  memset(world, 0x5a, sizeof(world_cell) * 6);
  for (int i = 0; i < 6; i++) tiles_obj[i].count = 9;
  animated_bitmap_count = 2;
  for (int i = 0; i < 3; i++) {
    animated_bitmap_index[i].loops = 4;
    animated_bitmap_index[i].object = 12;
  }
  reset_level_tables();
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(0, world[i].tile);
    EXPECT_EQ(0, world[i].spare[0] | world[i].spare[1]);
    for (int k = 0; k < 4; k++) EXPECT_EQ(0, world[i].top[k] | world[i].bottom[k]);
    EXPECT_EQ(0, world[i].light_a);
    // light_b is the brightness, up to 15, and light_a the tint: a reset cell is fully lit and
    // untinted.
    EXPECT_EQ(15, world[i].light_b);
    EXPECT_EQ(0, tiles_obj[i].count);
  }
  // -1 stands for no sprite bitmap; the zero left by allocation would be the index of the first
  // one.
  EXPECT_EQ(-1, Object_EStuff[0].sprite_bitmap);
  EXPECT_EQ(-1, Object_EStuff[999].sprite_bitmap);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(1, animated_bitmap_index[i].active);
    EXPECT_EQ(-1, animated_bitmap_index[i].loops);
    EXPECT_EQ(-1, animated_bitmap_index[i].object);
  }
  EXPECT_EQ(4, animated_bitmap_index[2].loops);  // past the count: untouched
}

TEST_F(WorldModel, FreeLevelReleasesOnlyWhatWasAllocated) {
  // An empty level: nothing to free, no complaint.
  free_level();
  EXPECT_TRUE(ks_test_boxes().empty());

  // A level without an atlas or textures: its tables go, the counts stay.
  world = (world_cell *)engine_malloc(sizeof(world_cell) * 4, "world in load level");
  objects = (world_object *)engine_malloc(sizeof(world_object) * WORLD_OBJECT_COUNT, "objects in load level");
  tiles = (tile_def *)engine_malloc(sizeof(tile_def) * WORLD_TILE_COUNT, "tiles in load level");
  bitmap_index = (bitmap_entry *)engine_malloc(sizeof(bitmap_entry) * WORLD_BITMAP_COUNT, "bitmap index in load level");
  // The counted entries are still zeroed and hold no texture name, so the release must get through
  // them in a test that opens no GL context.
  bitmap_count = 3;
  free_level();
  EXPECT_TRUE(ks_test_boxes().empty());
  EXPECT_EQ(nullptr, world);
  EXPECT_EQ(nullptr, objects);
  EXPECT_EQ(nullptr, tiles);
  EXPECT_EQ(nullptr, bitmap_index);
  EXPECT_EQ(nullptr, tile_buffer);
  // With the count still 3 and the table gone, the next release must go by the pointer, not the
  // count.
  EXPECT_EQ(3, bitmap_count);
  // A second release finds nothing left and stays quiet.
  free_level();
  EXPECT_TRUE(ks_test_boxes().empty());
}

}  // namespace

namespace {

TEST_F(WorldModel, AllocationFailureReportsAndReturnsNull) {
  // Set to 1 so that the drop to 0 can be seen.
  ks_dsp_active = 1;
  void *block = engine_malloc(0xFFFFFFF0u, "huge in load level");
  EXPECT_EQ(nullptr, block);
  ASSERT_FALSE(ks_test_boxes().empty());
  EXPECT_EQ("Error: Can't allocate more memory", ks_test_boxes().back().text);
  // The report asks the window to close, which leaves the game inactive.
  EXPECT_EQ(0, ks_dsp_active);
}

}  // namespace

namespace {

// Calls read_line directly: the guard in read_all counts finished calls and cannot stop one that
// never returns.
TEST_F(WorldModel, NoReadableFileGivesTheEndAtOnce) {
  // A hang here would be the fault: the alarm ends the run instead.
  alarm(20);
  char buffer[16];
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(1, read_line(nullptr, buffer, sizeof(buffer)));
  EXPECT_EQ('\0', buffer[0]);

  std::string native = dir_ + "/written.txt";
  // Open for writing only, so reading fails although the file is given a line; the failure must
  // count as the end.
  KS_FILE *file = ks_io_fopen(ks_test_win_path(native).c_str(), "w");
  ASSERT_NE(nullptr, file);
  ks_io_fputs("ab\r\n", file);
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(1, read_line(file, buffer, sizeof(buffer)));
  EXPECT_EQ('\0', buffer[0]);
  ks_io_fclose(file);

  // With no buffer and no capacity there is nowhere to put a terminator, yet the end is still
  // reported.
  EXPECT_EQ(1, read_line(nullptr, nullptr, 0));
  // Cancels the pending alarm, which would otherwise kill a later test in the same process.
  alarm(0);
}

}  // namespace
