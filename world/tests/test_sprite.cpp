// Screen sprites without a display: the character map, and the paths that end
// before anything is drawn (blanks, undefined sprites, no level).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support_engine.h"
#include "support_world.h"
#include "world.h"
#include "world_sprite.h"

namespace {

// Checks the table that turns a character into a sprite number, then calls the screen-sprite
// functions in states where no picture can result. The map test compares all 256 entries with a
// short list of character runs. The fixture starts the engine, builds the map and allocates object
// and sprite tables in which no sprite is defined. Draws that may end the program run in a child,
// whose exit code and error text are compared; the case without a level runs in the test itself
// and reads the recorded box.
TEST(WorldSpriteMap, EveryCharacterHasItsSprite) {
  build_sprite_char_map();
  struct Range {
    const char *chars;  // NUL-terminated; each gets the next sprite from `first`
    int first;
  };
  // Upper and lower case both start at 200, so 'B' and 'b' share sprite 201; '1' is 226 + 1 = 227.
  const Range ranges[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 200},
      {"abcdefghijklmnopqrstuvwxyz", 200},
      {"0123456789", 226},
      {" ", 236},
      {"-", 237},
      {"\xFF", 238},
      {"!#$%&'()@*\\", 239},
      {":,=.+?\";/", 250},
      {"\xC7\xD5\xC3\xC9\xCD\xDA\xC1", 259},
  };
  std::vector<bool> listed(256, false);
  for (const Range &r : ranges) {
    int sprite = r.first;
    for (const char *p = r.chars; *p; p++, sprite++) {
      // Plain char may be signed, and "\xFF" would then index before the start of the map.
      unsigned char c = (unsigned char)*p;
      EXPECT_EQ(sprite, sprite_char_map[c]) << "character " << int(c);
      listed[c] = true;
    }
  }
  EXPECT_EQ(265, sprite_char_map[0xC1]);
  // Everything else (controls, the rest of punctuation, the upper half) is the blank's sprite.
  for (int c = 0; c < 256; c++) {
    if (!listed[(size_t)c]) {
      EXPECT_EQ(236, sprite_char_map[c]) << "character " << c;
    }
  }
  EXPECT_EQ(236, sprite_char_map[(unsigned char)'\t']);
  EXPECT_EQ(236, sprite_char_map[(unsigned char)'~']);
  EXPECT_EQ(236, sprite_char_map[0xE7]);  // the lower-case accented letters have none
}

class WorldSprite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    build_sprite_char_map();
    objects = (world_object *)engine_malloc(sizeof(world_object) * WORLD_OBJECT_COUNT, "objects in load level");
    sprites = (sprite_def *)engine_malloc(sizeof(sprite_def) * WORLD_SPRITE_COUNT, "sprites in load level");
    ASSERT_TRUE(objects && sprites);
  }
  void TearDown() override {
    world_test_reset();
    ks_test_engine_stop();
  }
};

// The number is printed as the caller passed it, so 65536 + 200 must appear as 65736, not 200.
std::string undefined(int s) {
  return "Error: Error: Sprite " + std::to_string(s) + " is NOT defined! Add a line starting with &" +
         std::to_string(s) + "= in the level's .def file\n";
}

TEST_F(WorldSprite, UndefinedScreenSpritesEndTheProgram) {
  struct Case {
    const char *what;
    std::function<void()> draw;
    int sprite;
  };
  // In " A1" the space is skipped and 'A' asks for undefined sprite 200, so the text ends there
  // and '1' (227) is never reported.
  const Case cases[] = {
      {"a sprite", [] { draw_sprite(7, 10, 10, 0, 15, 0, 8, 8, 0, 0); }, 7},
      {"a sprite past the table", [] { draw_sprite(300, 10, 10, 0, 15, 0, 8, 8, 0, 0); }, 300},
      {"a sprite number past 16 bits", [] { draw_sprite(65536 + 200, 10, 10, 0, 15, 0, 8, 8, 0, 0); }, 65736},
      {"a negative sprite", [] { draw_sprite(-1, 10, 10, 0, 15, 0, 8, 8, 0, 0); }, -1},
      {"a tab draws the blank's sprite", [] { draw_sprite_char('\t', 10, 10, 0, 15, 0, 8, 8, 0, 0); }, 236},
      {"a text stops at its first letter",
       [] { draw_sprite_text(" A1", 10, 10, 0, 15, 0, 8, 8, 0, 0, 6); }, 200},
      {"character 255", [] { draw_sprite_char(0xFF, 10, 10, 0, 15, 0, 8, 8, 0, 0); }, 238},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WorldChild child = world_test_child([&] {
      // 65736 wraps round to 200 in 16 bits: with 200 defined it must still be refused.
      if (c.sprite == 65736) sprites[200].defined = 1;
      c.draw();
    });
    EXPECT_EQ(1, child.code);
    // Position 0 means the error output begins with this message; text after it is accepted.
    EXPECT_EQ(0u, child.err.find(undefined(c.sprite))) << child.err;
  }
}

TEST_F(WorldSprite, BlanksAndEmptyTextsDrawNothing) {
  // No sprite is defined: anything drawn would end the child with code 1.
  WorldChild child = world_test_child([] {
    // The blank is recognised by its character, not its sprite: a tab also maps to 236, yet it
    // ends the program.
    draw_sprite_char(' ', 10, 10, 0, 15, 0, 8, 8, 0, 0);
    draw_sprite_text("", 10, 10, 0, 15, 0, 8, 8, 0, 0, 6);
    draw_sprite_text("    ", 10, 10, 0, 15, 0, 8, 8, 0, 0, 6);
    draw_sprite_text(nullptr, 10, 10, 0, 15, 0, 8, 8, 0, 0, 6);
  });
  EXPECT_EQ(0, child.code);
  EXPECT_EQ("", child.err);
}

TEST_F(WorldSprite, WithoutALevelNothingIsDrawn) {
  world_test_reset();
  // This error is reported in a box and the call returns, so no child is needed.
  draw_sprite(200, 10, 10, 0, 15, 0, 8, 8, 0, 0);
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("Error: A screen sprite cannot be drawn without a loaded level", ks_test_boxes()[0].text);
}

}  // namespace
