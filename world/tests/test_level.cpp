// The level definition file read without pictures (every picture is missing,
// so no texture is made): each line kind's effect on the tables, the texts of
// its reports, and its fatal paths run in a child process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ks_mem.h"
#include "support_engine.h"
#include "support_world.h"
#include "world.h"
#include "world_level.h"
#include "world_shade.h"

namespace {

typedef std::vector<std::string> Lines;

// The smallest prefix that lets bitmap lines load. The atlas is made at the line after the last of
// d, e and f, and a bitmap line met before that ends the program with "ERROR FATAL", so cases put
// these three first.
const Lines kSizes = {"@d32", "@e32", "@f64"};

// The left operand is taken by value, so shared prefixes such as kSizes stay as they are. A bare
// braced list can't be an operand, which is why the cases spell out Lines{...} on the right.
Lines operator+(Lines a, const Lines &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Lines repeat(const std::string &line, int n) { return Lines((size_t)n, line); }

// The report of a picture that can't be loaded, in the "caption: text" form that boxes() gives.
// The file must be written as in the definition, with its case and backslashes but without the
// marks after it.
std::string missing(const std::string &file) { return "Can't load bitmap!: " + file; }

// Tests write a definition file into a temporary directory, run Load_Level on it in this process,
// and then read the engine's global tables and the recorded message boxes. Lines that end the
// program can't be run this way; those go through world_test_child. The tables are global, so a
// test that loads several levels must reset between them.
class WorldLevel : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the rest of SetUp and the test body, but gtest still calls
    // TearDown.
    ASSERT_TRUE(ks_test_engine_start());
    dir_ = ks_test_temp_dir("world_level");
    ks_test_boxes_clear();
    // A picture that fails to load leaves these four sizes alone, and sprite bitmaps copy them.
    // Zeroing them keeps one test's sizes out of the next.
    loaded_image_height = loaded_image_width = loaded_texture_height = loaded_texture_width = 0;
  }
  void TearDown() override {
    world_test_reset();
    ks_test_engine_stop();
  }

  // The definition file, CR LF line ends; its name in the engine's form.
  std::string write_def(const Lines &lines, const char *name = "level.def") {
    std::string bytes;
    // The last line gets its CR LF too, and an empty string becomes a blank line.
    for (const std::string &line : lines) bytes += line + "\r\n";
    return world_test_write(dir_, name, bytes);
  }

  // Keeps the path in def_ because the reports quote it: names() must be called after load(), or
  // it would fill in the path of an earlier file. The result is Load_Level's own, 0 for a level
  // that loaded and 1 for a definition file that could not be opened.
  u8 load(const Lines &lines) {
    def_ = write_def(lines);
    return Load_Level(def_.c_str(), nullptr, 1);
  }

  // Every box as "caption: text", the way a child writes them.
  static std::vector<std::string> boxes() {
    // The order of the reports is kept, so comparing the whole list also catches an extra, a lost
    // or a swapped one.
    std::vector<std::string> out;
    for (const KsTestBox &b : ks_test_boxes()) out.push_back(b.caption + ": " + b.text);
    return out;
  }

  // "$L" in a text stands for "Load_Level(def, (null))", "$S" for the same with
  // a blank before the parenthesis.
  std::string names(std::string text, const std::string &map = "(null)") const {
    // The default map text is "(null)" because load() passes a null map name and the reports print
    // it that way. Thus "Too many bitmaps in $L" becomes "Too many bitmaps in Load_Level(", the
    // path in def_, and ", (null))". The fatal cases pass a real map name instead.
    for (const char *mark : {"$L", "$S"}) {
      std::string with = std::string(mark[1] == 'L' ? "Load_Level(" : "Load_Level (") + def_ + ", " + map + ")";
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, with);
    }
    return text;
  }

  std::string dir_, def_;
};

// ---- Line effects --------------------------------------------------------------------

struct EffectCase {
  const char *what;
  Lines lines;
  // Runs after the load and before the reset, while the tables still stand. It returns void
  // because the ASSERT macros need that; a failed ASSERT leaves just this function, so the boxes
  // are still compared and the level is still reset.
  std::function<void()> check;
  std::vector<std::string> boxes;  // "$L" stands for the load's names
};

TEST_F(WorldLevel, LinesAndTheirEffects) {
  const std::vector<EffectCase> cases = {
      {"an equals sign after the letter reads as no number",
       {"@a = 60", "@b7"},
       [] {
         // The number must follow the letter, with blanks allowed between. In "@a = 60" the equals
         // sign comes first, so the value is 0 and the 60 is lost. A width of 0 passes, whereas a
         // negative one is fatal.
         EXPECT_EQ(0, map_width);
         EXPECT_EQ(7, map_depth);
       },
       {}},
      {"parameters with and without blanks",
       {"@a60", "@b 40", "@c5", "@g7", "@h-8", "@i9", "@z5", "@A3", "@"},
       [] {
         // Parameter letters are case-sensitive: the later "@A3" does not turn this 60 into 3, and
         // the bare "@" is passed over.
         EXPECT_EQ(60, map_width);
         EXPECT_EQ(40, map_depth);
         EXPECT_EQ(5, cell_size);
         EXPECT_EQ(7, def_param_g);
         EXPECT_EQ(-8, def_param_h);
         EXPECT_EQ(9, def_param_i);
         EXPECT_EQ(nullptr, tile_buffer);  // d, e and f never set
       },
       {}},
      {"marks in the file token; names lower-cased, file names keep their case",
       kSizes + Lines{"#Stone = GFX\\Stone.png%3#", "#plain=gfx\\plain.png", "#twice gfx\\t.png%2%7",
                      "#key = gfx\\k.png#%1", "#grass = gfx\\grass.png!", "#late = gfx\\late.png!%4"},
       [] {
         // Entries follow the order of the lines. "#twice" has no equals sign and still counts, so
         // a blank is enough to separate the name from the file.
         ASSERT_EQ(6, bitmap_count);
         const bitmap_entry *b = bitmap_index;
         EXPECT_STREQ("stone", b[0].name);
         EXPECT_EQ(3, b[0].percent_mark);
         EXPECT_EQ(1, b[0].hash_mark);
         EXPECT_STREQ("plain", b[1].name);
         EXPECT_EQ(0, b[1].percent_mark);
         EXPECT_EQ(0, b[1].hash_mark);
         EXPECT_EQ(7, b[2].percent_mark);  // the last % wins
         // The marks may come in either order: "%3#" and "#%1" both set the two fields.
         EXPECT_EQ(1, b[3].percent_mark);
         EXPECT_EQ(1, b[3].hash_mark);
         // The '!' after the file name does not stop the reading of marks, so the %4 behind it
         // still counts. The expected boxes show that no mark stays in the file name.
         EXPECT_EQ(4, b[5].percent_mark);
         for (int i = 0; i < 6; i++) EXPECT_EQ(0u, b[i].texture) << i;
       },
       {missing("GFX\\Stone.png"), missing("gfx\\plain.png"), missing("gfx\\t.png"), missing("gfx\\k.png"),
        missing("gfx\\grass.png"), missing("gfx\\late.png")}},
      {"atlas offsets of floor and wall tiles",
       {"@d64", "@e128", "@f100", "#f = f.png", "#g = g.png", "#h = h.png", "#i = i.png", "#j = j.png", "$w = w.png",
        "$x = x.png", "$y = y.png"},
       [] {
         ASSERT_EQ(8, bitmap_count);
         // Four 64-texel floor tiles to a band of 64 rows: five floors take two bands.
         const u32 floor_part = 2 * 64 * 256;
         // An offset is row * 256 + column in an atlas 256 texels wide. Floors of 64 go four to a
         // band: f to i at 0, 64, 128 and 192, and j opens the second band at 64 * 256 = 16384.
         // The walls start after both floor bands, at 32768. At 128 wide they go two to a band: w
         // at 32768, x at 32896, and y one wall height of 100 rows further, at 58368.
         const u32 expected[8] = {0, 64, 128, 192, 64 * 256, floor_part, floor_part + 128,
                                  floor_part + 100 * 256};
         for (int i = 0; i < 8; i++) EXPECT_EQ(expected[i], bitmap_index[i].atlas_offset) << i;
         // Two bands of floors and two of walls (three walls, two to a band).
         u32 size = floor_part + 2 * 100 * 256;
         ASSERT_NE(nullptr, tile_buffer);
         // Here size is 32768 + 51200 = 83968. The payload may be up to 255 bytes larger, which
         // allows for rounding by the allocator but not for a surplus band, as the smallest band
         // here is 64 * 256 bytes.
         EXPECT_GE(ks_mem_block_payload_get(tile_buffer), size);
         EXPECT_LT(ks_mem_block_payload_get(tile_buffer), size + 256);
         EXPECT_STREQ("tile buffer in load level", ks_mem_name_get(tile_buffer));
       },
       {missing("f.png"), missing("g.png"), missing("h.png"), missing("i.png"), missing("j.png"), missing("w.png"),
        missing("x.png"), missing("y.png")}},
      {"no floor lines still give the floor part one band",
       Lines{"@d32", "@e32", "@f16", "$w = w.png"},
       [] {
         ASSERT_EQ(1, bitmap_count);
         // The wall starts at 32 * 256 = 8192, behind a floor band that holds nothing. With the
         // one wall band of 16 rows the atlas needs 8192 + 4096 = 12288 bytes.
         EXPECT_EQ(32u * 256, bitmap_index[0].atlas_offset);
         EXPECT_GE(ks_mem_block_payload_get(tile_buffer), 32u * 256 + 16 * 256);
       },
       {missing("w.png")}},
      {"sprite bitmaps keep the sizes of the last picture loaded",
       kSizes + Lines{"^Ship = gfx\\ship.png%5"},
       [] {
         ASSERT_EQ(1, sprite_bitmap_count);
         const sprite_bitmap_entry &s = sprite_bitmap_index[0];
         EXPECT_STREQ("ship", s.name);
         EXPECT_EQ(5, s.percent_mark);
         // ship.png is missing, so the entry takes the 80, 60, 128 and 64 that the loop below sets
         // before each load.
         EXPECT_EQ(80, s.image_height);
         EXPECT_EQ(60, s.image_width);
         EXPECT_EQ(128, s.texture_height);
         EXPECT_EQ(64, s.texture_width);
         EXPECT_EQ(0u, s.texture);
       },
       {missing("gfx\\ship.png")}},
      {"an animated floor bitmap, ping-pong, shows through an entry of its own",
       kSizes + Lines{"#a = a.png%2#", "#b = b.png", ">*Anim = A, 5, b,7"},
       [] {
         // Two pictures and one more entry for the animation itself. Entry 2 is the one a tile can
         // name; the frames stay in entries 0 and 1.
         ASSERT_EQ(3, bitmap_count);
         ASSERT_EQ(1, animated_bitmap_count);
         const animated_bitmap &a = animated_bitmap_index[0];
         EXPECT_EQ(0, a.kind);
         EXPECT_EQ(2, a.frame_count);
         // The line says "A" and the bitmap is "a": frame names are lower-cased before the lookup,
         // as definitions are.
         EXPECT_EQ(0, a.frame_entry[0]);
         EXPECT_EQ(1, a.frame_entry[1]);
         EXPECT_EQ(5, a.frame_delay[0]);
         EXPECT_EQ(7, a.frame_delay[1]);
         // Set by the '*' right after the '>'; without it the field is 0, as in the sprite case
         // below.
         EXPECT_EQ(1, a.ping_pong);
         EXPECT_EQ(0, a.current_frame);
         EXPECT_EQ(0, a.backward);
         // The timer starts at the delay of frame 0, which is 5 here.
         EXPECT_EQ(5.0, a.timer);
         EXPECT_EQ(2, a.shown_entry);
         EXPECT_EQ(1, a.active);
         EXPECT_EQ(-1, a.loops);
         EXPECT_EQ(-1, a.object);
         EXPECT_STREQ("anim", bitmap_index[2].name);
         // The animation's entry starts as a copy of its first frame: the same place in the atlas
         // and the same marks, from "a.png%2#".
         EXPECT_EQ(bitmap_index[0].atlas_offset, bitmap_index[2].atlas_offset);
         EXPECT_EQ(2, bitmap_index[2].percent_mark);
         EXPECT_EQ(1, bitmap_index[2].hash_mark);
       },
       {missing("a.png"), missing("b.png")}},
      {"an animated sprite bitmap of a name already used adds a second entry",
       kSizes + Lines{"^s = s.png%4", "<s = s, 3"},
       [] {
         // A name already in use is reported but kept for '<' lines. For '^', '#', '$' and '>'
         // lines the same clash ends the program, as the fatal cases show.
         ASSERT_EQ(2, sprite_bitmap_count);
         EXPECT_STREQ("s", sprite_bitmap_index[1].name);
         EXPECT_EQ(0, sprite_bitmap_index[1].animated_bitmap);
         EXPECT_EQ(4, sprite_bitmap_index[1].percent_mark);
         EXPECT_EQ(1, animated_bitmap_index[0].kind);
         EXPECT_EQ(1, animated_bitmap_index[0].shown_entry);
         EXPECT_EQ(0, animated_bitmap_index[0].ping_pong);
         // The lookup returns the first match, so "s" still means the still picture in entry 0 and
         // not the animation in entry 1.
         EXPECT_EQ(0, find_sprite_bitmap("s"));
       },
       {missing("s.png"), "Error: Error: Sprite Bitmap name s already exist in $L"}},
      {"40 frames are kept silently",
       kSizes + Lines{"#f = f.png", [] {
                        std::string line = ">a =";
                        for (int i = 0; i < 40; i++) line += " f, " + std::to_string(i + 1) + ",";
                        return line;
                      }()},
       [] {
         // 40 is the largest frame count that fits. The line also ends in a comma, which does not
         // count as the start of another frame.
         EXPECT_EQ(40, animated_bitmap_index[0].frame_count);
         EXPECT_EQ(40, animated_bitmap_index[0].frame_delay[39]);
       },
       {missing("f.png")}},
      {"the 41st frame is reported once and dropped",
       kSizes + Lines{"#f = f.png", [] {
                        std::string line = ">a =";
                        for (int i = 0; i < 41; i++) line += " f, " + std::to_string(i + 1);
                        return line;
                      }()},
       [] {
         // The last slot still holds delay 40, so frame 41 was dropped and did not overwrite it.
         // No comma stands between one delay and the next name here, so a blank separates them as
         // well.
         EXPECT_EQ(40, animated_bitmap_index[0].frame_count);
         EXPECT_EQ(40, animated_bitmap_index[0].frame_delay[39]);
       },
       {missing("f.png"), "Error: Error: You cant have more than 40 frames in animated bitmap a in $L"}},
      {"a flip-book of three frames",
       kSizes + Lines{"]blink = gfx\\Blink, 3, 5"},
       [] {
         // Three pictures named with two digits from 00, then one entry for the flip-book itself.
         // The entry names are lower-cased while the files keep the capital of "Blink".
         ASSERT_EQ(4, sprite_bitmap_count);
         EXPECT_STREQ("blink00", sprite_bitmap_index[0].name);
         EXPECT_STREQ("blink02", sprite_bitmap_index[2].name);
         EXPECT_STREQ("blink", sprite_bitmap_index[3].name);
         EXPECT_EQ(0, sprite_bitmap_index[3].animated_bitmap);
         ASSERT_EQ(1, animated_bitmap_count);
         const animated_bitmap &a = animated_bitmap_index[0];
         EXPECT_EQ(1, a.kind);
         EXPECT_EQ(3, a.frame_count);
         EXPECT_EQ(0, a.ping_pong);
         for (int i = 0; i < 3; i++) {
           EXPECT_EQ(i, a.frame_entry[i]);
           EXPECT_EQ(5, a.frame_delay[i]);
         }
         EXPECT_EQ(3, a.shown_entry);
         // The argument has a capital and the entry is "blink", so this lookup ignores case. The 0
         // is the index in the animated table, not the sprite entry, which is 3.
         EXPECT_EQ(0, sprite_bitmap_animation("Blink"));
       },
       {missing("gfx\\Blink00.png"), missing("gfx\\Blink01.png"), missing("gfx\\Blink02.png")}},
      {"a ping-pong flip-book of 99 frames",
       kSizes + Lines{"]*b = f,99,2"},
       [] {
         // All 99 pictures get entries even though the animation keeps 40 frames, so a long
         // flip-book uses up sprite entries it can't show: 99 + 1 = 100.
         ASSERT_EQ(100, sprite_bitmap_count);
         EXPECT_STREQ("b98", sprite_bitmap_index[98].name);
         EXPECT_EQ(1, animated_bitmap_index[0].ping_pong);
         EXPECT_EQ(40, animated_bitmap_index[0].frame_count);
       },
       [] {
         std::vector<std::string> b;
         for (int i = 0; i < 99; i++) b.push_back(missing(std::string("f") + (i < 10 ? "0" : "") + std::to_string(i) + ".png"));
         // One report for each frame past the 40th, 99 - 40 = 59 in all. They follow all 99
         // picture reports because the pictures are loaded before the frames are entered.
         for (int i = 40; i < 99; i++) b.push_back("Error: Error: You cant have more than 40 frames in animated bitmap b in $L");
         return b;
       }()},
      {"a tile with missing faces and a flagged near face",
       kSizes + Lines{"#top = t.png", "$side = s.png", "%12 = top, NULL, side, Side!, side, null"},
       [] {
         const tile_def &t = tiles[12];
         EXPECT_EQ(1, t.defined);
         // Faces stand in the line as top, bottom, left, near, right, far. NULL in upper or lower
         // case gives -1, no bitmap; other names give the entry's index, so "top" is 0 and "side"
         // is 1.
         EXPECT_EQ(0, t.face[WORLD_FACE_TOP]);
         EXPECT_EQ(-1, t.face[WORLD_FACE_BOTTOM]);
         EXPECT_EQ(1, t.face[WORLD_FACE_LEFT]);
         EXPECT_EQ(1, t.face[WORLD_FACE_NEAR]);
         EXPECT_EQ(1, t.face[WORLD_FACE_RIGHT]);
         EXPECT_EQ(-1, t.face[WORLD_FACE_FAR]);
         // Flags in file order: left, near, right, far.
         EXPECT_EQ(0, t.face_flags[0]);
         // The '!' is cut off before the lookup, so "Side!" still finds "side". The flags cover
         // the four side faces; a '!' on a floor face is fatal.
         EXPECT_EQ(1, t.face_flags[1]);
         EXPECT_EQ(0, t.face_flags[2]);
         EXPECT_EQ(0, t.face_flags[3]);
         EXPECT_EQ(0, tiles[11].defined);
       },
       {missing("t.png"), missing("s.png")}},
      {"a sprite sized in percent of its picture",
       kSizes + Lines{"^ship = ship.png", "&5 = Ship, -50, -100, 1, 1, 2, 3, 4, 5, 6, 7, -8", "&298 ship,7,-33,0,0,0,0,0,0,0,0,0"},
       [] {
         const sprite_def &s = sprites[5];
         EXPECT_EQ(1, s.defined);
         EXPECT_EQ(0, s.sprite_bitmap);
         // A negative size is a percentage of the picture, whose sizes are the 80 by 60 left from
         // before: -50 gives 80 * 50 / 100 = 40, and -100 gives the full 60. A positive size, like
         // the 7 of sprite 298, is used as it stands.
         EXPECT_EQ(40, s.height);
         EXPECT_EQ(60, s.width);
         EXPECT_EQ(1, s.translucency);
         const i16 params[8] = {1, 2, 3, 4, 5, 6, 7, -8};
         // Eight numbers follow the translucency, which makes twelve fields with the name. One
         // field fewer is fatal.
         for (int i = 0; i < 8; i++) EXPECT_EQ(params[i], s.parameters[i]) << i;
         EXPECT_EQ(7, sprites[298].height);
         EXPECT_EQ(19, sprites[298].width);  // 33 % of 60, truncated
         // The texture sizes of the picture now equal its image sizes.
         EXPECT_EQ(80, sprite_bitmap_index[0].texture_height);
         EXPECT_EQ(60, sprite_bitmap_index[0].texture_width);
       },
       {missing("ship.png")}},
      {"moving cells of 30 frames and of 31",
       kSizes + Lines{"#t = t.png", "%1 = t,t,t,t,t,t", "@a10", "@b10",
                      [] {
                        std::string line = "*3, 4 = 1, 20, 5, 1";
                        for (int i = 0; i < 30; i++) line += ", " + std::to_string(i) + ", 10, 2";
                        return line;
                      }(),
                      [] {
                        std::string line = "*9,9=1,5,20,2";
                        for (int i = 0; i < 31; i++) line += std::string(",") + std::to_string(i) + ",10," + std::to_string(i);
                        return line;
                      }()},
       [] {
         ASSERT_EQ(2, moving_cell_count);
         const moving_cell &m = mov_cell_index[0];
         // The line reads row, column = tile, upper altitude, lower altitude, mode, and then
         // altitude, speed and delay for each frame. Reports call the row z and the column x.
         EXPECT_EQ(3, m.row);
         EXPECT_EQ(4, m.column);
         EXPECT_EQ(1, m.tile);
         EXPECT_EQ(20, m.up_altitude);
         EXPECT_EQ(5, m.down_altitude);
         EXPECT_EQ(1, m.mode);
         EXPECT_EQ(30, m.frame_count);
         EXPECT_EQ(29, m.altitude[29]);
         EXPECT_EQ(10, m.speed[29]);
         EXPECT_EQ(2, m.delay[29]);
         EXPECT_EQ(0, m.current_frame);
         EXPECT_EQ(WORLD_NOT_STARTED, m.current_altitude);
         EXPECT_EQ(WORLD_NOT_STARTED, m.wait_timer);
         // Both faults of this line, a lower face at 20 above an upper face at 5 and a 31st frame,
         // are reported and the cell is kept. Delay 29 in the last slot shows that frame 30 did
         // not overwrite it.
         EXPECT_EQ(30, mov_cell_index[1].frame_count);
         EXPECT_EQ(29, mov_cell_index[1].delay[29]);
       },
       {missing("t.png"),
        "Error: Error: The down face altitude cant be higher than the up face in moving cell (z:9, x:9) in $L",
        "Error: Error: You can't have more than 30 frames per moving cell (z:9, x:9) in $L"}},
      {"paths: a moving segment, a point with no speed, and a point with nowhere to go",
       kSizes + Lines{"^s = s.png", "&3 = s, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0", "+3 = 0, 0, 0, 2, 7, 30, 0, 40, 0, 1",
                      "+3 = 10,20,30,5,1", "+3 0,0,0,4,0, 0,0,0,4,0"},
       [] {
         ASSERT_EQ(3, animated_object_count);
         const animated_object &a = Ani_Objects_Index[0];
         // Each point is X, Y, Z, speed and delay, so ten numbers make two points. Slot i of the
         // travel fields describes the way from point i to the next one, and from the last back to
         // point 0.
         EXPECT_EQ(2, a.point_count);
         EXPECT_EQ(0, a.current_point);
         EXPECT_EQ(WORLD_NOT_STARTED, a.wait_timer);
         // From (0, 0, 0) to (30, 0, 40) is sqrt(900 + 1600) = 50 units, and 50 / 2 = 25. The
         // steps are the distances over that time: 30 / 25 = 1.2 and 40 / 25 = 1.6.
         EXPECT_DOUBLE_EQ(25.0, a.travel_time[0]);  // 50 units at speed 2
         EXPECT_DOUBLE_EQ(1.2, a.dX[0]);
         EXPECT_DOUBLE_EQ(0.0, a.dY[0]);
         EXPECT_DOUBLE_EQ(1.6, a.dZ[0]);
         // The way back: speed 0 would never arrive, so the object stays.
         EXPECT_TRUE(std::isinf(a.travel_time[1]));
         EXPECT_EQ(0.0, a.dX[1]);
         EXPECT_EQ(0.0, a.dZ[1]);
         // The countdown starts with the time of the first segment.
         EXPECT_DOUBLE_EQ(25.0, a.travel_left);
         EXPECT_EQ(7, a.delay[0]);
         // One point, and two points on one place: length 0, no division.
         for (int k = 1; k < 3; k++) {
           const animated_object &b = Ani_Objects_Index[k];
           for (int i = 0; i < b.point_count; i++) {
             EXPECT_EQ(0.0, b.travel_time[i]) << k;
             EXPECT_EQ(0.0, b.dX[i]) << k;
             EXPECT_EQ(0.0, b.dY[i]) << k;
             EXPECT_EQ(0.0, b.dZ[i]) << k;
           }
         }
         EXPECT_EQ(1, Ani_Objects_Index[1].point_count);
         EXPECT_EQ(2, Ani_Objects_Index[2].point_count);
       },
       {missing("s.png")}},
      {"names and file tokens at their limits are kept whole",
       kSizes + Lines{"#" + std::string(39, 'N') + " = gfx\\" + std::string(95, 'f') + ".png",
                      "]" + std::string(37, 'k') + " = " + std::string(63, 'b') + ", 1, 2"},
       [] {
         // The longest tokens that load: a name of 39 characters, a file of 4 + 95 + 4 = 103, a
         // flip-book name of 37, which its two digits bring to 39, and a flip-book base of 63. The
         // fatal cases below go past each of these limits.
         ASSERT_EQ(1, bitmap_count);
         EXPECT_EQ(std::string(39, 'n'), bitmap_index[0].name);
         ASSERT_EQ(2, sprite_bitmap_count);
         EXPECT_EQ(std::string(37, 'k') + "00", sprite_bitmap_index[0].name);
         EXPECT_EQ(std::string(37, 'k'), sprite_bitmap_index[1].name);
         ASSERT_EQ(1, animated_bitmap_count);
         EXPECT_EQ(0, animated_bitmap_index[0].frame_entry[0]);
       },
       {missing("gfx\\" + std::string(95, 'f') + ".png"), missing(std::string(63, 'b') + "00.png")}},
      {"a background with its scales",
       {"@j gfx\\Back.png, 150 ,120"},
       [] {
         // Blanks on either side of a comma are skipped. The scales are stored although the
         // picture is missing, so a failed picture does not stop the line.
         EXPECT_EQ(150, background_scale_x);
         EXPECT_EQ(120, background_scale_y);
         EXPECT_EQ(0, background_loaded);
       },
       {"Can't load background bitmap!: gfx\\Back.png"}},
      {"background scales below 100 are reported and used",
       {"@j  back.png 90 -5"},
       [] {
         EXPECT_EQ(90, background_scale_x);
         // The report is a warning: the value is stored as written, without being raised to 100,
         // even when it is negative.
         EXPECT_EQ(-5, background_scale_y);
       },
       {"Can't load background bitmap!: back.png",
        "Error: Error: *Scale 90 for background should be at least 100 in $L",
        "Error: Error: Scale -5 for background should be at least 100 in $L"}},
      {"more than 30 points are reported and dropped",
       kSizes + Lines{"^s = s.png", "&0 = s, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0",
                      [] {
                        std::string line = "+0 =";
                        for (int i = 0; i < 32; i++) line += std::string(" ") + std::to_string(i) + ",0,0,1,1,";
                        return line;
                      }()},
       [] {
         // Points 30 and 31 are both dropped but the expected boxes hold one report, unlike the
         // flip-book, which reports each dropped frame.
         EXPECT_EQ(30, Ani_Objects_Index[0].point_count);
         // The last kept point leads back to point 0.
         EXPECT_DOUBLE_EQ(29.0, Ani_Objects_Index[0].travel_time[29]);
         EXPECT_DOUBLE_EQ(-1.0, Ani_Objects_Index[0].dX[29]);
       },
       {missing("s.png"), "Error: Error: Animated object 0 can't have more than 30 points in $S"}},
  };
  for (const EffectCase &c : cases) {
    SCOPED_TRACE(c.what);
    ks_test_boxes_clear();
    // A picture that cannot be loaded leaves the sizes of the one before.
    loaded_image_height = 80, loaded_image_width = 60, loaded_texture_height = 128, loaded_texture_width = 64;
    // A load that fails here ends the test and skips the cases after it; TearDown then does the
    // reset that this pass has missed.
    ASSERT_EQ(0, load(c.lines));
    c.check();
    std::vector<std::string> expected;
    // Filled in after the load, when def_ holds the path that the reports quote.
    for (const std::string &b : c.boxes) expected.push_back(names(b));
    EXPECT_EQ(expected, boxes());
    world_test_reset();
  }
}

TEST_F(WorldLevel, CommentsOnlyGiveAnEmptyLevelOnTheGridInForce) {
  map_width = 30;
  map_depth = 20;
  // None of these lines changes anything. A line is known by its very first character, so the
  // indented '#' is passed over; taken as a bitmap it would be fatal, since no sizes are set. 'x'
  // starts no known line, and 'z' and 'A' are no known parameters.
  ASSERT_EQ(0, load({"; a level of comments", "", "  #not a bitmap", "x=1", "@z3", "@Aa"}));
  EXPECT_TRUE(ks_test_boxes().empty());
  EXPECT_EQ(nullptr, tile_buffer);
  EXPECT_EQ(0, bitmap_count);
  EXPECT_EQ(0, sprite_bitmap_count);
  EXPECT_EQ(0, animated_bitmap_count);
  EXPECT_EQ(0, moving_cell_count);
  EXPECT_EQ(0, animated_object_count);
  EXPECT_EQ(30, map_width);
  EXPECT_EQ(20, map_depth);
  ASSERT_NE(nullptr, world);
  ASSERT_NE(nullptr, tiles_obj);
  // The arrays are sized by the grid set above, 30 * 20 = 600 cells, because no line gives @a or
  // @b. A fresh cell has tile 0, no objects and a light of 15.
  for (i32 i = 0; i < 30 * 20; i++) {
    EXPECT_EQ(0, world[i].tile);
    EXPECT_EQ(15, world[i].light_b);
    EXPECT_EQ(0, tiles_obj[i].count);
  }
  // The tables exist even for an empty level, with all their slots marked as undefined.
  for (int i = 0; i < WORLD_TILE_COUNT; i++) ASSERT_EQ(0, tiles[i].defined) << i;
  for (int i = 0; i < WORLD_SPRITE_COUNT; i++) ASSERT_EQ(0, sprites[i].defined) << i;
  EXPECT_STREQ("world in load level", ks_mem_name_get(world));
  EXPECT_STREQ("tiles obj in load level", ks_mem_name_get(tiles_obj));
  EXPECT_STREQ("tiles in load level", ks_mem_name_get(tiles));
  EXPECT_STREQ("objects e_stuff in load level", ks_mem_name_get(Object_EStuff));
  EXPECT_STREQ("animated sprite bitmap index in load level", ks_mem_name_get(animated_bitmap_index));
  EXPECT_STREQ("ani objects index in load level", ks_mem_name_get(Ani_Objects_Index));
  // -1 stands for no sprite bitmap, since 0 is a valid entry. A high slot is checked to show that
  // the initial values reach well past the start of the table.
  EXPECT_EQ(-1, Object_EStuff[999].sprite_bitmap);
}

TEST_F(WorldLevel, BackgroundPictureIsLoadedAtItsLine) {
  world_picture_write(dir_ + "/back.png", world_picture_solid(20, 10, 0xFF102030));
  std::string picture = ks_test_win_path(dir_ + "/back.png");
  // 100 is the lowest scale that brings no report, so the box list must stay empty.
  ASSERT_EQ(0, load({"@j " + picture + ",100,100"}));
  EXPECT_TRUE(ks_test_boxes().empty());
  EXPECT_EQ(1, background_loaded);
  EXPECT_EQ(20, background_picture.w);
  EXPECT_EQ(10, background_picture.h);
  // Freeing the level also unloads the background, so the next level can load its own; a second
  // load would otherwise keep the first picture.
  free_level();
  EXPECT_EQ(0, background_loaded);
}

TEST_F(WorldLevel, MissingDefinitionFileGivesOneAndLeaksNothing) {
  // Taken before both failed loads, so the comparison at the end covers whatever either of them
  // allocated on the way.
  i32 used = ks_mem_used_get();
  std::string absent = ks_test_win_path(dir_ + "/absent.def");
  EXPECT_EQ(1, Load_Level(absent.c_str(), nullptr, 1));
  // A null file name is treated like a missing file: the result is 1, with no box.
  EXPECT_EQ(1, Load_Level(nullptr, nullptr, 1));
  EXPECT_TRUE(ks_test_boxes().empty());
  EXPECT_EQ(used, ks_mem_used_get());
  EXPECT_EQ(nullptr, tiles);
}

TEST_F(WorldLevel, AtlasComesAtTheLineAfterTheLastSize) {
  // Counts of a previous level are cleared by the next load.
  bitmap_count = 5;
  // The sizes may come in any order and with other lines between them. The last one is @e64, so
  // the atlas is made when the "#a" line is reached, and the later @d128 comes too late to change
  // its size.
  ASSERT_EQ(0, load({"@d16", "@f32", "; not yet", "@e64", "#a = a.png", "@d128", "#b = b.png"}));
  ASSERT_NE(nullptr, tile_buffer);
  ASSERT_EQ(2, bitmap_count);
  // The atlas was sized with a floor size of 16 (sixteen to a band)...
  EXPECT_GE(ks_mem_block_payload_get(tile_buffer), 16u * 256 + 32 * 256);
  // Two floors of 16 fit in one band, and the wall part gets one band although there are no wall
  // lines: 4096 + 8192 = 12288 bytes. A floor band of 128 rows would break this upper bound.
  EXPECT_LT(ks_mem_block_payload_get(tile_buffer), 16u * 256 + 32 * 256 + 256);
  // ...and each offset with the size in force on its line.
  EXPECT_EQ(0u, bitmap_index[0].atlas_offset);
  // The second floor sits one floor width along the band. The width is now 128, so the offset is
  // 128 and not the 16 that the atlas was planned with.
  EXPECT_EQ(128u, bitmap_index[1].atlas_offset);
}

// ---- Fatal lines ----------------------------------------------------------------------

struct FatalCase {
  const char *what;
  Lines lines;
  // An empty text marks the control case, which must get past the size check. The "Error: Error: "
  // in front is added at the comparison.
  std::string text;  // the last box; "$L" and "$S" stand for the load's names
};

TEST_F(WorldLevel, FatalLinesEndTheProgramWithTheirMessage) {
  const std::string name40(40, 'n'), name39(39, 'n');
  // file104 holds 100 letters. The bitmap case adds "gfx\" and ".png" for 108 characters and the
  // background case adds "1234" for 104, both past the limit of 103. Reports quote the first 40
  // characters, so the bitmap case expects the 4 of "gfx\" and 36 letters.
  const std::string file104(100, 'f'), base64(64, 'b');
  // Prefixes that load by themselves and leave tile 1 or sprite 0 defined, so the message must
  // come from the lines a case adds.
  const Lines tile = kSizes + Lines{"#t = t.png", "%1 = t,t,t,t,t,t"};
  const Lines sprite = kSizes + Lines{"^s = s.png", "&0 = s,1,1,0,0,0,0,0,0,0,0,0"};
  const std::vector<FatalCase> cases = {
      {"a floor bitmap before the sizes", {"@d32", "@e32", "#a = a.png", "@f32"}, "ERROR FATAL in $L"},
      {"a sprite bitmap on the line right after the last size", {"@d32", "@e32", "@f32", "^a = a.png"}, ""},
      {"a sprite bitmap before the sizes", {"^a = a.png", "@d32", "@e32", "@f32"}, "ERROR FATAL in $L"},
      {"a flip-book before the sizes", {"]b = b, 2, 3"}, "ERROR FATAL in $L"},
      {"cell size 0", {"@c0"}, "Parameter c (cell size) is 0, it must be at least 1 in $L"},
      {"floor tile size read as 0", {"@d = 64"}, "Parameter d (floor tile size) is 0, it must be from 1 to 256 in $L"},
      {"floor tile size 257", {"@d257"}, "Parameter d (floor tile size) is 257, it must be from 1 to 256 in $L"},
      {"wall tile width 0", {"@e0"}, "Parameter e (wall tile width) is 0, it must be from 1 to 256 in $L"},
      {"wall tile width 300", {"@e300"}, "Parameter e (wall tile width) is 300, it must be from 1 to 256 in $L"},
      {"wall tile height -1", {"@f-1"}, "Parameter f (wall tile height) is -1, it must be at least 1 in $L"},
      {"a negative width", {"@a-3"}, "Parameter a (map width) is -3, it can't be negative in $L"},
      {"a negative depth", {"@b-1"}, "Parameter b (map depth) is -1, it can't be negative in $L"},
      {"a grid too large for memory", {"@a2000000000", "@b2000000000"}, "Not enough memory for 'world' in $S"},
      {"an atlas too large for memory", {"@d1", "@e1", "@f2000000000", "; the atlas"},
       "Sorry, Not enough memory for tiles in $L"},
      {"a background without scales", {"@j back.png"}, "Parameter missing in Background (hor) in $L"},
      {"a background without its vertical scale", {"@j back.png, 150,"}, "Parameter missing in Background (ver) in $L"},
      {"a bitmap name used twice", kSizes + Lines{"#a = a.png", "$A = b.png"}, "Bitmap name a already exist in $L"},
      {"a sprite bitmap name used twice", kSizes + Lines{"^a = a.png", "^a = b.png"},
       "Sprite Bitmap name a already exist in $L"},
      {"a thousandth bitmap line", kSizes + [] {
         Lines l;
         // The line for b999 is the thousandth and is refused, so bitmap lines can fill 999
         // entries.
         for (int i = 0; i < 1000; i++) l.push_back("#b" + std::to_string(i) + " = none");
         return l;
       }(), "Too many bitmaps in $L"},
      {"an animated bitmap past the bitmap index", kSizes + [] {
         Lines l;
         // The 999 bitmaps load, x takes entry 1000, and y finds the index full. An animation may
         // thus use the one entry that a bitmap line can't.
         for (int i = 0; i < 999; i++) l.push_back("#b" + std::to_string(i) + " = none");
         l.push_back(">x = b0, 1");
         l.push_back(">y = b0, 1");
         return l;
       }(), "Too many bitmaps for animated bitmap y (at most 1000) in $L"},
      {"a name of 40 characters", kSizes + Lines{"#" + name40 + " = a.png"},
       "The name " + name40 + "... is longer than 39 characters in $L"},
      {"a frame name of 40 characters", kSizes + Lines{">a = " + name40 + ", 3"},
       "The name " + name40 + "... is longer than 39 characters in $L"},
      {"a face name of 40 characters", kSizes + Lines{"%1 = " + name40 + ",a,a,a,a,a"},
       "The name " + name40 + "... is longer than 39 characters in $L"},
      {"a file token of 104 characters", kSizes + Lines{"#a = gfx\\" + file104 + ".png"},
       "The file name gfx\\" + file104.substr(0, 36) + "... is longer than 103 characters in $L"},
      {"a background file token of 104 characters", {"@j " + file104 + "1234, 100, 100"},
       "The file name " + file104.substr(0, 40) + "... is longer than 103 characters in $L"},
      {"a flip-book name of 38 characters", kSizes + Lines{"]" + std::string(38, 'k') + " = f, 2, 3"},
       "The flip-book name " + std::string(38, 'k') + "... is longer than 37 characters in $L"},
      {"a flip-book base of 64 characters", kSizes + Lines{"]k = " + base64 + ", 2, 3"},
       "The base file name " + base64.substr(0, 40) + "... is longer than 63 characters in $L"},
      {"a flip-book of 0 frames", kSizes + Lines{"]k = f, 0, 3"}, "Animated bitmap k should have at least 1 frame in $L"},
      {"a flip-book of 100 frames", kSizes + Lines{"]k = f, 100, 3"},
       "Super animated bitmap k has 100 frames, it can't have more than 99 in $L"},
      {"a flip-book without delay", kSizes + Lines{"]k = f, 3"}, "Parameters missing in super animated bitmap in $L"},
      {"a flip-book without count", kSizes + Lines{"]k = f,"}, "Parameters missing in super animated bitmap in $L"},
      {"a flip-book without base", kSizes + Lines{"]k = "}, "Parameters missing in super animated bitmap in $L"},
      {"an animated bitmap name used twice", kSizes + Lines{"#a = a.png", ">a = a, 2"},
       "Bitmap name a already exist  in $L"},
      {"an animated bitmap of a missing frame", kSizes + Lines{"#a = a.png", ">x = a, 2, b, 2"},
       "Bitmap b doesn't exist in $L"},
      {"an animated bitmap of a NULL frame", kSizes + Lines{">x = NULL, 2"}, "Bitmap null doesn't exist in $L"},
      {"an animated sprite bitmap of a missing frame", kSizes + Lines{"<x = a, 2"},
       "Sprite Bitmap a doesn't exist in $L"},
      {"an animated bitmap without a delay", kSizes + Lines{"#a = a.png", ">x = a, 2, a"},
       "Delay Parameter missing in animated bitmap x in $L"},
      {"an animated bitmap without frames", kSizes + Lines{"<x ="}, "Animated bitmap x should have at least 1 frame in $L"},
      {"tile 0", tile + Lines{"%0 = t,t,t,t,t,t"}, "Wrong tile number 0 in $L"},
      {"tile 300", tile + Lines{"%300 = t,t,t,t,t,t"}, "Wrong tile number 300 in $L"},
      {"a tile defined twice", tile + Lines{"%1 = t,t,t,t,t,t"}, "Tile number 1 already defined in $L"},
      {"a tile of five faces", tile + Lines{"%2 = t,t,t,t,t"}, "Very Few parameters in tile number 2 in $L"},
      {"a flagged floor face", tile + Lines{"%2 = t,t!,t,t,t,t"},
       "ERROR: You can't use the property '!' for floors - Tile 2 in $L"},
      {"a tile of a missing bitmap", tile + Lines{"%2 = t,t,t,t,Rock,t"}, "Bitmap name rock doesn't exist in $L"},
      {"sprite 299", sprite + Lines{"&299 = s,1,1,0,0,0,0,0,0,0,0,0"}, "Wrong sprite number 299 in $L"},
      {"sprite -1", sprite + Lines{"&-1 = s,1,1,0,0,0,0,0,0,0,0,0"}, "Wrong sprite number -1 in $L"},
      {"a sprite defined twice", sprite + Lines{"&0 = s,1,1,0,0,0,0,0,0,0,0,0"}, "Sprite number 0 already defined in $L"},
      {"a sprite of eleven fields", sprite + Lines{"&1 = s,1,1,0,0,0,0,0,0,0,0"}, "Very Few parameters in sprite number 1 in $L"},
      {"a sprite of no fields", sprite + Lines{"&1 ="}, "Very Few parameters in sprite number 1 in $L"},
      {"a sprite of a missing picture", sprite + Lines{"&1 = Ghost,1,1,0,0,0,0,0,0,0,0,0"},
       "Sprite Bitmap name ghost doesn't exist in $L"},
      {"a sprite of no picture", sprite + Lines{"&1 = NULL,1,1,0,0,0,0,0,0,0,0,0"},
       "Sprite Bitmap name null doesn't exist in $L"},
      {"a moving cell without its mode", tile + Lines{"*1,2 = 1, 20, 0"}, "Parameters missing in moving cell (z:1, x:2) in $L"},
      {"a moving cell of an undefined tile", tile + Lines{"*1,2 = 2, 20, 0, 0, 1,1,1, 2,2,2"},
       "Tile number 2 used by an animated cell (z:1, x:2) is NOT defined in $L"},
      {"a moving cell of tile 300", tile + Lines{"*1,2 = 300, 20, 0, 0, 1,1,1, 2,2,2"},
       "Tile number 300 used by an animated cell (z:1, x:2) is NOT defined in $L"},
      {"a moving cell of tile -5", tile + Lines{"*1,2 = -5, 20, 0, 0, 1,1,1, 2,2,2"},
       "Tile number -5 used by an animated cell (z:1, x:2) is NOT defined in $L"},
      {"a moving cell without a speed", tile + Lines{"*1,2 = 1, 20, 0, 0, 1,1,1, 2"},
       "Speed parameter missing in moving cell (z:1, x:2) in $L"},
      {"a moving cell without a delay", tile + Lines{"*1,2 = 1, 20, 0, 0, 1,1,1, 2,2"},
       "Delay parameter missing in moving cell (z:1, x:2) in $L"},
      {"a moving cell of one frame", tile + Lines{"*1,2 = 1, 20, 0, 0, 1,1,1"},
       "Moving cell (z:1, x:2) should have at least 2 frames in $L"},
      {"a moving cell below the grid", tile + Lines{"*5,2 = 1, 20, 0, 0, 1,1,1, 2,2,2", "@b5", "@a8"},
       "Moving cell (z:5, x:2) lies outside the grid of 5 x 8 cells in $L"},
      {"a moving cell right of the grid", tile + Lines{"@a8", "*0,8 = 1, 20, 0, 0, 1,1,1, 2,2,2"},
       "Moving cell (z:0, x:8) lies outside the grid of 100 x 8 cells in $L"},
      {"a moving cell left of the grid", tile + Lines{"*0,-1 = 1, 20, 0, 0, 1,1,1, 2,2,2"},
       "Moving cell (z:0, x:-1) lies outside the grid of 100 x 100 cells in $L"},
      {"a moving cell far outside the grid", tile + Lines{"*65536,0 = 1, 20, 0, 0, 1,1,1, 2,2,2"},
       "Moving cell (z:65536, x:0) lies outside the grid in $L"},
      {"201 moving cells", tile + repeat("*0,0 = 1, 20, 0, 0, 1,1,1, 2,2,2", 201),
       "Moving cell (z:0, x:0) is one too many, a level can't have more than 200 in $L"},
      {"an animated object of an undefined sprite", sprite + Lines{"+1 = 1,2,3,4,5"},
       "Sprite number 1 used by an animated object, is NOT defined in $L"},
      {"an animated object of sprite 299", sprite + Lines{"+299 = 1,2,3,4,5"},
       "Sprite number 299 used by an animated object, is NOT defined in $L"},
      {"an animated object of sprite -1", sprite + Lines{"+-1 = 1,2,3,4,5"},
       "Sprite number -1 used by an animated object, is NOT defined in $L"},
      {"a point without Y", sprite + Lines{"+0 = 1,2,3,4,5, 6"}, "'Y' parameter missing in animated object 0 in $S"},
      {"a point without Z", sprite + Lines{"+0 = 1,2,3,4,5, 6,7"}, "'Z' parameter missing in animated object 0 in $S"},
      {"a point without speed", sprite + Lines{"+0 = 1,2,3,4,5, 6,7,8"},
       "Speed parameter missing in animated object 0 in $S"},
      {"a point without delay", sprite + Lines{"+0 = 1,2,3,4,5, 6,7,8,9"},
       "Delay parameter missing in animated object 0 in $S"},
      {"an animated object without points", sprite + Lines{"+0 ="}, "Animated object 0 should have at least 1 frame in $S"},
      {"the 1500th sprite bitmap", kSizes + [] {
         Lines l;
         // Each flip-book takes 99 + 1 = 100 sprite entries. Fourteen make 1400, the frames of the
         // fifteenth bring that to 1499, and its own entry would be number 1500.
         for (int i = 0; i < 15; i++) l.push_back("]k" + std::to_string(i) + " = f, 99, 1");
         return l;
       }(), "Too many Sprite Bitmaps in $L"},
      {"the 300th animated bitmap", kSizes + Lines{"^s = s.png"} + [] {
         Lines l;
         // The lines a0 to a298 fill 299 places and a299 is refused. They add about 300 sprite
         // entries, far below the limit of the case above, so the animated table is the one that
         // runs out.
         for (int i = 0; i < 300; i++) l.push_back("<a" + std::to_string(i) + " = s, 1");
         return l;
       }(), "Too many animated Bitmaps in $L"},
      {"201 animated objects", sprite + repeat("+0 = 1,2,3,4,5", 201),
       "Animated object 0 is one too many, a level can't have more than 200 in $S"},
  };
  // A name other than null, so the reports must show the map name that was passed in.
  const std::string map = "maps\\none.map";
  for (const FatalCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Written by the parent, so def_ holds the path for names() after the child has ended.
    def_ = write_def(c.lines);
    // A fatal line exits the process, so each case gets a child of its own, and the parent judges
    // it by its exit code and by what it wrote to stderr.
    WorldChild r = world_test_child([&] {
      // The exit puts the desktop mode back; without a display that costs nothing.
      unsetenv("DISPLAY");
      Load_Level(def_.c_str(), map.c_str(), 1);
      // Reached when Load_Level comes back; the last check of the loop uses this word to tell that
      // a line was not fatal.
      std::fputs("returned\n", stderr);
    });
    if (c.text.empty()) {
      // The control case: the same lines a step later load.
      EXPECT_EQ(std::string::npos, r.err.find("ERROR FATAL")) << r.err;
      // Skips the checks of exit code and message: the control case shows just that the sizes were
      // accepted.
      continue;
    }
    EXPECT_EQ(1, r.code) << r.err;
    // The last report; the display layer may write a line of its own at the exit.
    std::string last;
    // The search runs from the end because harmless reports can come first, such as those for
    // flip-book frames past the 40th. Missing pictures have another caption and don't match.
    size_t at = r.err.rfind("Error: Error: ");
    // Cuts the report at the end of its line. Without a line end, find gives npos, the length
    // becomes huge, and substr stops at the end of the text.
    if (at != std::string::npos) last = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_EQ("Error: Error: " + names(c.text, map), last) << r.err.substr(0, 2000);
    EXPECT_EQ(std::string::npos, r.err.find("returned")) << r.err;
  }
}

}  // namespace
