// The editor's dot font file and its character map.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ks_mem.h"
#include "support_engine.h"
#include "support_world.h"
#include "support_world_files.h"
#include "world.h"
#include "world_shade.h"

namespace {

// Byte i of the font: every value 0..255 appears, 0xFF among them, which must
// not read as the file's end.
std::string font_bytes(size_t size) {
  std::string out;
  // The factor 5 is odd, so any 256 bytes in a row hold every value once; 0xFF first comes at byte
  // 51 (51 * 5 = 255). The i / 256 term moves each later run by one, so byte 256 is 1 where byte 0
  // is 0, and a block read from the wrong 256-byte offset shows.
  for (size_t i = 0; i < size; i++) out.push_back((char)(u8)(i * 5 + i / 256));
  return out;
}

class WorldEditorFont : public WorldFileTest {
 protected:
  void SetUp() override { start("world_font"); }
  void TearDown() override { stop(); }
};

TEST_F(WorldEditorFont, LoadsTheGlyphsAndBuildsTheMap) {
  // A longer file gives its first 1568 bytes; the block's tail stays zero.
  for (size_t size : {(size_t)1568, (size_t)2000}) {
    SCOPED_TRACE(size);
    std::string bytes = font_bytes(size);
    // Filled with a value that is no glyph number, so an entry the load leaves unwritten cannot
    // pass for the 0 expected at '@'.
    memset(editor_char_map, 0x77, sizeof(editor_char_map));
    load_editor_font(write("font.dat", bytes).c_str());
    ASSERT_NE(nullptr, editor_font);
    EXPECT_EQ(0, memcmp(bytes.data(), editor_font, 1568));
    // In the 2000-byte round the file has data at these offsets too, so zeros here show that the
    // copy stopped at 1568.
    for (int i = 1568; i < 1792; i++) EXPECT_EQ(0, editor_font[i]) << i;
    EXPECT_STREQ("mem font 2 in load editor font", ks_mem_name_get(editor_font));
    EXPECT_EQ(26, editor_char_map[(u8)'A']) << "the map is built with the font";
    EXPECT_EQ(0, editor_char_map[(u8)'@']);
  }
  // The second round loaded over the first round's font, so one release is enough here.
  free_editor_font();
  EXPECT_EQ(nullptr, editor_font);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(WorldEditorFont, CharacterMapIsTheTableAsGiven) {
  build_editor_char_map();
  // Codes not listed below stay 0, which is also the glyph of 'a': a 0 in the map does not tell
  // the two apart.
  u8 expected[256] = {};
  for (int c = 'a'; c <= 'z'; c++) expected[c] = (u8)(c - 'a');
  for (int c = 'A'; c <= 'Z'; c++) expected[c] = (u8)(26 + c - 'A');
  for (int c = '0'; c <= '9'; c++) expected[c] = (u8)(52 + c - '0');
  struct Entry {
    int code;
    int glyph;
  } listed[] = {{'.', 62}, {',', 63}, {';', 64}, {':', 65}, {168, 66}, {'?', 67}, {173, 68},
                {'!', 69}, {'(', 70}, {')', 71}, {164, 72}, {165, 73}, {160, 74}, {130, 75},
                {161, 76}, {162, 77}, {163, 78}, {'-', 79}, {'$', 80}, {'%', 81}, {'/', 82}};
  // The codes are ints because some lie above 127, where a signed char would give a negative
  // index.
  for (const Entry &e : listed) expected[e.code] = (u8)e.glyph;
  for (int c = 0; c < 256; c++) EXPECT_EQ(expected[c], editor_char_map[c]) << "code " << c;
  // Spot checks of the table's ends, written out.
  EXPECT_EQ(0, editor_char_map[(u8)'a']);
  EXPECT_EQ(51, editor_char_map[(u8)'Z']);
  EXPECT_EQ(61, editor_char_map[(u8)'9']);
  EXPECT_EQ(82, editor_char_map[(u8)'/']);
  EXPECT_EQ(0, editor_char_map[255]);
  EXPECT_EQ(0, editor_char_map[(u8)' ']);
}

TEST_F(WorldEditorFont, MissingOrShortFontsAreFatal) {
  struct Case {
    const char *label;
    size_t size;
    std::string text;
  } cases[] = {
      {"empty", 0, "ends after 0 of its 1568 bytes\n"},
      {"one byte short", 1567, "ends after 1567 of its 1568 bytes\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = write("font.dat", font_bytes(c.size));
    WorldChild r = world_test_child([&] {
      load_editor_font(path.c_str());
      // Reaches r.err only if the load comes back, which the last check of the loop rules out.
      std::fputs("returned\n", stderr);
    });
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Error: The font " + path + " " + c.text)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("returned")) << r.err;
  }
  std::string missing = ks_test_win_path(dir_ + "/nofont.dat");
  WorldChild r = world_test_child([&] { load_editor_font(missing.c_str()); });
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("Error: Cant open the file " + missing + "\n")) << r.err;
}

TEST_F(WorldEditorFont, ASecondLoadReplacesTheFirstFont) {
  std::string first = write("a.dat", std::string(1568, '\x11'));
  std::string second = write("b.dat", std::string(1568, '\x1F'));
  load_editor_font(first.c_str());
  load_editor_font(second.c_str());
  ASSERT_NE(nullptr, editor_font);
  EXPECT_EQ(0x1F, editor_font[0]);
  // Each file is one repeated byte, so the first and last bytes together show that the new font
  // fills the whole range.
  EXPECT_EQ(0x1F, editor_font[1567]);
  // TearDown's memory check finds the first block released.
}

}  // namespace
