// World animation on hand-made tables: flip-book timings and directions, loop
// counts of an object's own copy, moving cells, objects on paths, and tables
// holding what no loader would write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support_engine.h"
#include "support_world.h"
#include "world.h"
#include "world_anim.h"
#include "world_level.h"

namespace {

class WorldAnim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    objects = (world_object *)engine_malloc(sizeof(world_object) * WORLD_OBJECT_COUNT, "objects in load level");
    Object_EStuff =
        (object_estuff *)engine_malloc(sizeof(object_estuff) * WORLD_OBJECT_COUNT, "objects e_stuff in load level");
    bitmap_index =
        (bitmap_entry *)engine_malloc(sizeof(bitmap_entry) * WORLD_BITMAP_COUNT, "bitmap index in load level");
    sprite_bitmap_index = (sprite_bitmap_entry *)engine_malloc(
        sizeof(sprite_bitmap_entry) * WORLD_SPRITE_BITMAP_COUNT, "sprite bitmap index in load level");
    animated_bitmap_index = (animated_bitmap *)engine_malloc(
        sizeof(animated_bitmap) * WORLD_ANIMATED_BITMAP_COUNT, "animated sprite bitmap index in load level");
    mov_cell_index =
        (moving_cell *)engine_malloc(sizeof(moving_cell) * WORLD_MOVING_CELL_COUNT, "mov cell index in load level");
    Ani_Objects_Index = (animated_object *)engine_malloc(sizeof(animated_object) * WORLD_ANIMATED_OBJECT_COUNT,
                                                         "ani objects index in load level");
    ASSERT_TRUE(objects && Object_EStuff && bitmap_index && sprite_bitmap_index && animated_bitmap_index &&
                mov_cell_index && Ani_Objects_Index);
    for (int i = 0; i < WORLD_OBJECT_COUNT; i++) Object_EStuff[i].sprite_bitmap = -1;
  }
  void TearDown() override {
    // The texture names here are made up: nothing is to be deleted.
    bitmap_count = sprite_bitmap_count = 0;
    world_test_reset();
    ks_test_engine_stop();
  }

  // A grid of rows x columns empty cells and their object lists.
  void make_grid(i32 rows, i32 columns) {
    map_depth = rows;
    map_width = columns;
    world = (world_cell *)engine_malloc((u32)(sizeof(world_cell) * rows * columns), "world in load level");
    tiles_obj = (cell_object_list *)engine_malloc((u32)(sizeof(cell_object_list) * rows * columns),
                                                  "tiles obj in load level");
    ASSERT_TRUE(world && tiles_obj);
    for (i32 i = 0; i < rows * columns; i++) world[i] = world_cell_block(0, 0, 0);
  }

  // An active endless animation over the given entries with their delays,
  // shown through entry `shown`, as the loader leaves it after the reset.
  animated_bitmap *add_animation(u8 kind, u16 shown, const std::vector<i16> &entries,
                                 const std::vector<i16> &delays, u8 ping_pong = 0) {
    animated_bitmap *a = &animated_bitmap_index[animated_bitmap_count++];
    *a = animated_bitmap{};
    a->active = 1;
    a->loops = -1;
    a->kind = kind;
    a->shown_entry = shown;
    a->frame_count = (u8)entries.size();
    for (size_t i = 0; i < entries.size(); i++) {
      a->frame_entry[i] = entries[i];
      a->frame_delay[i] = delays[i];
    }
    a->timer = delays.empty() ? 0 : delays[0];
    a->object = -1;
    a->ping_pong = ping_pong;
    return a;
  }

  // Sprite bitmap entries 0..n-1 with textures 100 + i and sizes telling them apart.
  void add_sprite_pictures(int n) {
    for (int i = 0; i < n; i++) {
      sprite_bitmap_entry *e = &sprite_bitmap_index[sprite_bitmap_count++];
      snprintf(e->name, sizeof(e->name), "frame%02d", i);
      e->texture = (u32)(100 + i);
      e->percent_mark = (u8)(10 + i);
      e->texture_height = (i16)(16 << i);
      e->texture_width = (i16)(32 << i);
      e->image_height = (i16)(15 + i);
      e->image_width = (i16)(30 + i);
    }
  }

  // The frame after each of `steps` forced steps (the timer run out each
  // time), the first entry being the frame before them; `loops` gets the
  // object's loop mirror after each step when given.
  static std::vector<int> frames_over(animated_bitmap *a, int steps, std::vector<int> *loops = nullptr) {
    std::vector<int> seen{a->current_frame};
    for (int i = 0; i < steps; i++) {
      a->timer = 0;
      animate_bitmaps(1.0);
      seen.push_back(a->current_frame);
      if (loops) loops->push_back(Object_EStuff[a->object].loops);
    }
    return seen;
  }

  static std::vector<std::string> box_texts() {
    std::vector<std::string> texts;
    for (const KsTestBox &box : ks_test_boxes()) texts.push_back(box.text);
    return texts;
  }
};

// ---- Animated bitmaps ------------------------------------------------------------

TEST_F(WorldAnim, FrameChangesOnceTheTimerFallsBelowZeroAndTheOverrunLengthensTheNextFrame) {
  bitmap_entry *shown = &bitmap_index[0];
  bitmap_entry *first = &bitmap_index[1];
  bitmap_entry *second = &bitmap_index[2];
  *first = bitmap_entry{"one", 1000, 0, 3, 0, 41};
  *second = bitmap_entry{"two", 2000, 0, 7, 1, 42};
  *shown = bitmap_entry{"door", 1000, 0, 3, 0, 41};
  bitmap_count = 3;
  animated_bitmap *a = add_animation(0, 0, {1, 2}, {10, 20});

  // 10 - 11 x 0.9 = 0.1 is still at or above 0: frame 0 holds for 11 steps.
  for (int i = 0; i < 11; i++) animate_bitmaps(0.9);
  EXPECT_EQ(0, a->current_frame);
  EXPECT_NEAR(0.1, a->timer, 1e-9);
  animate_bitmaps(0.9);
  EXPECT_EQ(1, a->current_frame);
  EXPECT_NEAR(20.8, a->timer, 1e-9);  // 20 plus the 0.8 by which frame 0 overran
  EXPECT_EQ(2000u, shown->atlas_offset);
  EXPECT_EQ(7, shown->percent_mark);
  EXPECT_EQ(1, shown->hash_mark);
  EXPECT_EQ(42u, shown->texture);
  EXPECT_STREQ("door", shown->name);
  EXPECT_STREQ("one", first->name);  // the frames' own entries are only read

  // 20.8 lasts 23 steps (0.1 left), the 24th goes back to frame 0 with 10 + 0.8.
  for (int i = 0; i < 23; i++) animate_bitmaps(0.9);
  EXPECT_EQ(1, a->current_frame);
  animate_bitmaps(0.9);
  EXPECT_EQ(0, a->current_frame);
  EXPECT_NEAR(10.8, a->timer, 1e-9);
  EXPECT_EQ(1000u, shown->atlas_offset);
  EXPECT_EQ(0, shown->hash_mark);
  EXPECT_EQ(41u, shown->texture);
  EXPECT_EQ(-1, a->loops);
}

TEST_F(WorldAnim, SpriteFrameCopiesItsTextureAndTextureSizeButKeepsTheShownImageSize) {
  add_sprite_pictures(2);
  sprite_bitmap_entry *shown = &sprite_bitmap_index[sprite_bitmap_count++];
  *shown = sprite_bitmap_index[0];
  snprintf(shown->name, sizeof(shown->name), "blink");
  shown->animated_bitmap = 0;
  animated_bitmap *a = add_animation(1, 2, {0, 1}, {1, 1});
  animate_bitmaps(1.5);
  ASSERT_EQ(1, a->current_frame);
  EXPECT_EQ(101u, shown->texture);
  EXPECT_EQ(11, shown->percent_mark);
  EXPECT_EQ(32, shown->texture_height);
  EXPECT_EQ(64, shown->texture_width);
  EXPECT_EQ(15, shown->image_height);  // frame 0's picture size stays
  EXPECT_EQ(30, shown->image_width);
  EXPECT_STREQ("blink", shown->name);
}

TEST_F(WorldAnim, InactiveAnimationAndTimeLeftOnTheFrameChangeNothing) {
  add_sprite_pictures(3);
  animated_bitmap *idle = add_animation(1, 0, {1, 2}, {1, 1});
  idle->active = 0;
  animated_bitmap *slow = add_animation(1, 0, {1, 2}, {5, 5});
  animate_bitmaps(4.0);
  EXPECT_EQ(0, idle->current_frame);
  EXPECT_EQ(1.0, idle->timer);
  EXPECT_EQ(0, slow->current_frame);
  EXPECT_EQ(1.0, slow->timer);
  EXPECT_EQ(100u, sprite_bitmap_index[0].texture);
}

TEST_F(WorldAnim, FrameOrderByDirectionAndLoops) {
  struct Case {
    const char *what;
    int frames;
    u8 ping_pong;
    i16 loops;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"ping-pong of three", 3, 1, -1, {0, 1, 2, 1, 0, 1, 2, 1, 0}},
      {"ping-pong of two", 2, 1, -1, {0, 1, 0, 1, 0}},
      {"ping-pong of one stays", 1, 1, -1, {0, 0, 0, 0}},
      {"endless loop", 3, 0, -1, {0, 1, 2, 0, 1, 2, 0}},
      {"loop of one stays", 1, 0, -1, {0, 0, 0}},
      {"no loops left stops on the last frame", 3, 0, 0, {0, 1, 2, 2, 2}},
      {"the last loop stops on the last frame", 3, 0, 1, {0, 1, 2, 2, 2}},
      {"two loops play once more from frame 0", 3, 0, 2, {0, 1, 2, 0, 1, 2, 2, 2}},
      {"ping-pong on its last loop rests on frame 0", 3, 1, 1, {0, 1, 2, 1, 0, 0, 0, 0}},
      {"ping-pong of two loops goes there and back twice", 3, 1, 2, {0, 1, 2, 1, 0, 1, 2, 1, 0, 0, 0}},
      {"ping-pong with no loops left rests once back", 3, 1, 0, {0, 1, 2, 1, 0, 0, 0}},
      {"ping-pong of two frames on its last loop", 2, 1, 1, {0, 1, 0, 0, 0}},
      {"ping-pong of one frame with a loop stays", 1, 1, 1, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    animated_bitmap_count = 0;
    sprite_bitmap_count = 0;
    add_sprite_pictures(c.frames + 1);
    std::vector<i16> entries, delays;
    for (int i = 0; i < c.frames; i++) entries.push_back((i16)i), delays.push_back(1);
    animated_bitmap *a = add_animation(1, (u16)c.frames, entries, delays, c.ping_pong);
    a->loops = c.loops;
    EXPECT_EQ(c.expected, frames_over(a, (int)c.expected.size() - 1));
    EXPECT_EQ(100 + c.expected.back(), (int)sprite_bitmap_index[c.frames].texture);
  }
}

TEST_F(WorldAnim, TablesNoLoaderWritesAreLeftAloneOrRestarted) {
  add_sprite_pictures(3);
  sprite_bitmap_index[2].texture = 77;
  // No frames: the record stays as it is.
  animated_bitmap *none = add_animation(1, 2, {}, {});
  none->timer = -1;
  // A frame naming no entry (on either side of the index) still advances, but
  // the shown entry keeps its picture.
  animated_bitmap *stray = add_animation(1, 2, {0, 5, -3}, {0, 0, 0});
  // A current frame beyond the frame count starts again at frame 0.
  animated_bitmap *lost = add_animation(1, 2, {1, 0}, {0, 0});
  lost->current_frame = 9;
  // A shown entry beyond the index is never written.
  animated_bitmap *blind = add_animation(1, 1400, {0, 1}, {0, 0});
  // Kind 0 frames read the floor/wall index, which holds nothing yet.
  animated_bitmap *floor = add_animation(0, 0, {0, 1}, {0, 0});

  animate_bitmaps(1.0);
  EXPECT_EQ(0, none->current_frame);
  EXPECT_EQ(-1.0, none->timer);
  EXPECT_EQ(1, stray->current_frame);
  EXPECT_EQ(0, lost->current_frame);
  EXPECT_EQ(1, blind->current_frame);
  EXPECT_EQ(1, floor->current_frame);
  EXPECT_EQ(0u, bitmap_index[0].texture);
  // The lost animation is last to write entry 2: its frame 0 shows entry 1.
  EXPECT_EQ(101u, sprite_bitmap_index[2].texture);

  lost->active = 0;
  sprite_bitmap_index[2].texture = 77;
  animate_bitmaps(2.0);
  EXPECT_EQ(2, stray->current_frame);
  EXPECT_EQ(77u, sprite_bitmap_index[2].texture);  // entry -3 is no picture
  animate_bitmaps(2.0);
  EXPECT_EQ(0, stray->current_frame);
  EXPECT_EQ(100u, sprite_bitmap_index[2].texture);
  EXPECT_TRUE(ks_test_boxes().empty());
}

// ---- An object's own animation -------------------------------------------------------

TEST_F(WorldAnim, ObjectCopyPlaysItsLoopsThenStaysOnTheLastFrame) {
  add_sprite_pictures(3);
  sprite_bitmap_index[sprite_bitmap_count++] = sprite_bitmap_index[0];  // the shown entry "spin"
  animated_bitmap *source = add_animation(1, 3, {0, 1, 2}, {4, 1, 1});
  source->timer = 0.5;
  source->current_frame = 1;
  objects[7].sprite_bitmap = 3;

  asign_animation_to_object(7, 0, 2, 0);
  ASSERT_TRUE(ks_test_boxes().empty());
  ASSERT_EQ(5, sprite_bitmap_count);
  ASSERT_EQ(2, animated_bitmap_count);
  EXPECT_EQ(4, Object_EStuff[7].sprite_bitmap);
  EXPECT_EQ(1, Object_EStuff[7].animated_bitmap);
  EXPECT_EQ(2, Object_EStuff[7].loops);
  EXPECT_EQ(4, objects[7].sprite_bitmap);
  animated_bitmap *copy = &animated_bitmap_index[1];
  EXPECT_EQ(1, copy->kind);
  EXPECT_EQ(0, copy->current_frame);
  EXPECT_EQ(4, copy->shown_entry);
  EXPECT_EQ(4.0, copy->timer);
  EXPECT_EQ(1, copy->active);
  EXPECT_EQ(2, copy->loops);
  EXPECT_EQ(7, copy->object);
  EXPECT_EQ(0, copy->backward);
  EXPECT_EQ(3, copy->frame_count);
  const sprite_bitmap_entry &own = sprite_bitmap_index[4];
  EXPECT_EQ(100u, own.texture);
  EXPECT_EQ(16, own.texture_height);
  EXPECT_EQ(32, own.texture_width);
  EXPECT_EQ(15, own.image_height);
  EXPECT_EQ(30, own.image_width);
  EXPECT_EQ(10, own.percent_mark);
  EXPECT_EQ(1, own.animated_bitmap);
  EXPECT_EQ('\0', own.name[0]);
  // The source runs on as it was.
  EXPECT_EQ(1, source->current_frame);
  EXPECT_EQ(0.5, source->timer);

  source->active = 0;
  std::vector<int> mirror;
  EXPECT_EQ((std::vector<int>{0, 1, 2, 0, 1, 2, 2, 2}), frames_over(copy, 7, &mirror));
  EXPECT_EQ((std::vector<int>{2, 2, 1, 1, 1, 0, 0}), mirror);
  EXPECT_EQ(0, copy->loops);
  EXPECT_EQ(102u, sprite_bitmap_index[4].texture);
  EXPECT_EQ(100u, sprite_bitmap_index[3].texture);  // the shared entry is not the object's

  // A second call reuses the object's copy and restarts it where asked.
  asign_animation_to_object(7, 0, -1, 2);
  EXPECT_EQ(5, sprite_bitmap_count);
  EXPECT_EQ(2, animated_bitmap_count);
  EXPECT_EQ(2, copy->current_frame);
  EXPECT_EQ(-1, copy->loops);
  EXPECT_EQ(-1, Object_EStuff[7].loops);
  EXPECT_EQ(1.0, copy->timer);
  EXPECT_EQ(102u, sprite_bitmap_index[4].texture);
  EXPECT_EQ(64, sprite_bitmap_index[4].texture_height);
  // Restarting from its own copy works as from any source.
  asign_animation_to_object(7, 1, 3, 0);
  EXPECT_EQ(0, copy->current_frame);
  EXPECT_EQ(3, copy->loops);
  EXPECT_EQ(2, animated_bitmap_count);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(WorldAnim, AsignRefusesWhatItCannotFollow) {
  add_sprite_pictures(2);
  add_animation(1, 0, {0, 1}, {1, 1});
  add_animation(0, 0, {0, 1}, {1, 1});
  add_animation(1, 0, {0, 9}, {1, 1});
  struct Case {
    i32 object, source, loops, start;
    const char *text;
  };
  const Case cases[] = {
      {1000, 0, 1, 0, "Error: Object 1000 does not exist ( asign_animation_to_object )"},
      {-1, 0, 1, 0, "Error: Object -1 does not exist ( asign_animation_to_object )"},
      {3, -1, 1, 0, "Error: Animated bitmap -1 does not exist ( asign_animation_to_object )"},
      {3, 3, 1, 0, "Error: Animated bitmap 3 does not exist ( asign_animation_to_object )"},
      {3, 1, 1, 0, "Error: Animated bitmap 1 is not a sprite animation ( asign_animation_to_object )"},
      {3, 0, 1, 2, "Error: Animated bitmap 0 has no frame 2 ( asign_animation_to_object )"},
      {3, 0, 1, -1, "Error: Animated bitmap 0 has no frame -1 ( asign_animation_to_object )"},
      {3, 2, 1, 1,
       "Error: Frame 1 of animated bitmap 2 names no sprite bitmap ( asign_animation_to_object )"},
      {3, 0, 40000, 0, "Error: Loop count 40000 is out of range ( asign_animation_to_object )"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ks_test_boxes_clear();
    asign_animation_to_object(c.object, c.source, c.loops, c.start);
    EXPECT_EQ(std::vector<std::string>{c.text}, box_texts());
    EXPECT_EQ(2, sprite_bitmap_count);
    EXPECT_EQ(3, animated_bitmap_count);
    EXPECT_EQ(-1, Object_EStuff[3].sprite_bitmap);
  }
  // An own copy the game has overwritten with numbers outside the tables.
  ks_test_boxes_clear();
  Object_EStuff[3].sprite_bitmap = 1;
  Object_EStuff[3].animated_bitmap = 250;
  asign_animation_to_object(3, 0, 1, 0);
  EXPECT_EQ(std::vector<std::string>{"Error: Object 3 holds no animation of its own to reuse "
                                     "( asign_animation_to_object )"},
            box_texts());
  EXPECT_EQ(100u, sprite_bitmap_index[0].texture);
}

TEST_F(WorldAnim, AsignAtTheTableLimitsIsFatal) {
  struct Case {
    i32 sprite_bitmaps, animations;
    const char *text;
  };
  const Case cases[] = {
      {1499, 1, "Error: Error: Too many Sprite Bitmaps! ( asign_animation_to_object )\n"},
      {2, 299, "Error: Error: Too many animated Bitmaps! ( asign_animation_to_object )\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    WorldChild child = world_test_child([&] {
      add_sprite_pictures(2);
      add_animation(1, 0, {0, 1}, {1, 1});
      sprite_bitmap_count = c.sprite_bitmaps;
      animated_bitmap_count = c.animations;
      asign_animation_to_object(5, 0, 1, 0);
    });
    EXPECT_EQ(1, child.code);
    // The box comes first; the display layer may add lines of its own after it.
    EXPECT_EQ(0u, child.err.find(c.text)) << child.err;
  }
  // One below either limit is still taken.
  add_sprite_pictures(2);
  add_animation(1, 0, {0, 1}, {1, 1});
  sprite_bitmap_count = 1498;
  animated_bitmap_count = 298;
  asign_animation_to_object(5, 0, 1, 0);
  EXPECT_EQ(1499, sprite_bitmap_count);
  EXPECT_EQ(299, animated_bitmap_count);
  EXPECT_EQ(1498, objects[5].sprite_bitmap);
  EXPECT_EQ(1498, animated_bitmap_index[298].shown_entry);
}

// ---- Moving cells ------------------------------------------------------------------------

moving_cell make_moving_cell(i16 row, i16 column, u8 mode, i16 up, i16 down, const std::vector<i16> &altitudes,
                             const std::vector<i16> &speeds, const std::vector<i16> &delays) {
  moving_cell m{};
  m.row = row;
  m.column = column;
  m.tile = 9;
  m.up_altitude = up;
  m.down_altitude = down;
  m.mode = mode;
  m.frame_count = (u8)altitudes.size();
  for (size_t i = 0; i < altitudes.size(); i++) {
    m.altitude[i] = altitudes[i];
    m.speed[i] = speeds[i];
    m.delay[i] = delays[i];
  }
  m.current_altitude = WORLD_NOT_STARTED;
  m.wait_timer = WORLD_NOT_STARTED;
  return m;
}

void expect_corners(const world_cell &cell, i16 top, i16 bottom) {
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(top, cell.top[k]) << "top corner " << k;
    EXPECT_EQ(bottom, cell.bottom[k]) << "bottom corner " << k;
  }
}

TEST_F(WorldAnim, MovingCellRisesByItsSpeedWaitsAtTheTopAndGoesBack) {
  make_grid(3, 4);
  // Up 30, down 0: from 30 it first sinks to 0, waits 3, rises to 30, waits 4.
  mov_cell_index[0] = make_moving_cell(1, 2, 0, 30, 0, {0, 30}, {10, 10}, {3, 4});
  moving_cell_count = 1;
  moving_cell *m = &mov_cell_index[0];
  world_cell *cell = &world[1 * 4 + 2];

  move_moving_cells(0.9);
  EXPECT_NEAR(29.1, m->current_altitude, 1e-9);
  EXPECT_EQ(9, cell->tile);
  expect_corners(*cell, 29, 0);  // trunc(29.1 - 30) is 0
  int calls = 1;
  while (m->wait_timer == WORLD_NOT_STARTED && calls < 100) move_moving_cells(0.9), calls++;
  EXPECT_EQ(34, calls);  // 30 / 0.9 = 33.3: the 34th step passes 0 and stops on it
  EXPECT_EQ(0.0, m->current_altitude);
  EXPECT_EQ(3.0, m->wait_timer);
  expect_corners(*cell, 0, -30);

  // Waiting writes nothing: a mark left in the cell survives it.
  cell->top[0] = 5;
  for (int i = 0; i < 3; i++) move_moving_cells(0.9);
  EXPECT_EQ(0, m->current_frame);
  move_moving_cells(0.9);  // 3 - 4 x 0.9 < 0
  EXPECT_EQ(1, m->current_frame);
  EXPECT_EQ(WORLD_NOT_STARTED, m->wait_timer);
  EXPECT_EQ(5, cell->top[0]);

  std::vector<double> altitudes;
  while (m->wait_timer == WORLD_NOT_STARTED && altitudes.size() < 100) {
    move_moving_cells(0.9);
    altitudes.push_back(m->current_altitude);
    expect_corners(*cell, (i16)std::trunc(m->current_altitude), (i16)std::trunc(m->current_altitude - 30));
  }
  ASSERT_EQ(34u, altitudes.size());
  for (size_t i = 0; i + 1 < altitudes.size(); i++) EXPECT_NEAR(0.9 * (double)(i + 1), altitudes[i], 1e-9);
  EXPECT_EQ(30.0, altitudes.back());
  EXPECT_EQ(4.0, m->wait_timer);
  expect_corners(*cell, 30, 0);

  for (int i = 0; i < 5; i++) move_moving_cells(0.9);  // 4 - 5 x 0.9 < 0
  EXPECT_EQ(0, m->current_frame);
  EXPECT_EQ(30.0, m->current_altitude);
  move_moving_cells(0.9);
  EXPECT_NEAR(29.1, m->current_altitude, 1e-9);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(WorldAnim, MovingCellTravelsTowardItsTargetWhicheverTheSignOfItsSpeed) {
  for (i16 speed : {(i16)10, (i16)-10}) {
    SCOPED_TRACE(speed);
    make_grid(1, 1);
    mov_cell_index[0] = make_moving_cell(0, 0, 0, 30, 0, {0, 30}, {speed, speed}, {1, 1});
    moving_cell_count = 1;
    const moving_cell &m = mov_cell_index[0];
    move_moving_cells(0.9);
    EXPECT_NEAR(29.1, m.current_altitude, 1e-9);
    int calls = 1;
    while (m.wait_timer == WORLD_NOT_STARTED && calls < 100) move_moving_cells(0.9), calls++;
    EXPECT_EQ(34, calls);
    EXPECT_EQ(0.0, m.current_altitude);
    expect_corners(world[0], 0, -30);
    move_moving_cells(0.9);
    move_moving_cells(0.9);  // 1 - 2 x 0.9 < 0: on to the next frame
    ASSERT_EQ(1, m.current_frame);
    move_moving_cells(0.9);
    EXPECT_NEAR(0.9, m.current_altitude, 1e-9);
    engine_free(world);
    engine_free(tiles_obj);
    world = nullptr;
    tiles_obj = nullptr;
  }
}

TEST_F(WorldAnim, MovingCellModesMoveTheirOwnFaces) {
  struct Case {
    u8 mode;
    double start;           // altitude after the start
    i16 top, bottom;        // corners after three steps of 0.9 toward 40 at speed 10
  };
  // Up 20, down 5 (15 thick); the first frame rises to 40.
  const Case cases[] = {
      {0, 20, 22, 7},   // both faces: 22.7 and 7.7
      {1, 20, 22, 5},   // top only: the bottom stays where the start put it
      {2, 5, 20, -7},   // bottom only: from down, 7.7 - 15 = -7.3
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.mode));
    make_grid(2, 2);
    mov_cell_index[0] = make_moving_cell(0, 1, c.mode, 20, 5, {40, 0}, {10, 10}, {1, 1});
    moving_cell_count = 1;
    for (int i = 0; i < 3; i++) move_moving_cells(0.9);
    EXPECT_NEAR(c.start + 2.7, mov_cell_index[0].current_altitude, 1e-9);
    expect_corners(world[1], c.top, c.bottom);
    EXPECT_EQ(9, world[1].tile);
    expect_corners(world[0], 0, 0);
    engine_free(world);
    engine_free(tiles_obj);
    world = nullptr;
    tiles_obj = nullptr;
  }
}

TEST_F(WorldAnim, MovingCellAtItsTargetStopsAtOnceAndAStepPastTheTargetEndsOnIt) {
  make_grid(1, 1);
  mov_cell_index[0] = make_moving_cell(0, 0, 0, 30, 0, {30, 29}, {10, 100}, {2, 2});
  moving_cell_count = 1;
  move_moving_cells(0.9);
  EXPECT_EQ(30.0, mov_cell_index[0].current_altitude);
  EXPECT_EQ(2.0, mov_cell_index[0].wait_timer);
  for (int i = 0; i < 3; i++) move_moving_cells(0.9);
  EXPECT_EQ(1, mov_cell_index[0].current_frame);
  move_moving_cells(0.9);  // a step of 9 toward 29 ends exactly on 29
  EXPECT_EQ(29.0, mov_cell_index[0].current_altitude);
  expect_corners(world[0], 29, -1);
}

TEST_F(WorldAnim, MovingCellUpsideDownIsReportedAndStillWritten) {
  make_grid(1, 1);
  mov_cell_index[0] = make_moving_cell(0, 0, 0, 0, 10, {20, 0}, {10, 10}, {1, 1});
  moving_cell_count = 1;
  move_moving_cells(1.0);
  EXPECT_EQ(std::vector<std::string>{"Error: The height of a moving cell is wrong!"}, box_texts());
  expect_corners(world[0], 1, 11);  // 1 - (0 - 10)
}

TEST_F(WorldAnim, MovingCellsOutsideTheGridOrWithoutFramesWriteNothing) {
  make_grid(2, 3);
  const moving_cell bad[] = {
      make_moving_cell(2, 0, 0, 10, 0, {0, 10}, {10, 10}, {1, 1}),
      make_moving_cell(-1, 0, 0, 10, 0, {0, 10}, {10, 10}, {1, 1}),
      make_moving_cell(0, 3, 0, 10, 0, {0, 10}, {10, 10}, {1, 1}),
      make_moving_cell(0, -1, 0, 10, 0, {0, 10}, {10, 10}, {1, 1}),
      make_moving_cell(1, 1, 0, 10, 0, {}, {}, {}),
  };
  moving_cell_count = 0;
  for (const moving_cell &m : bad) mov_cell_index[moving_cell_count++] = m;
  // A frame number beyond the count restarts at frame 0.
  mov_cell_index[moving_cell_count] = make_moving_cell(0, 0, 0, 10, 0, {4, 10}, {10, 10}, {1, 1});
  mov_cell_index[moving_cell_count++].current_frame = 200;
  for (int i = 0; i < 50; i++) move_moving_cells(0.9);
  for (int i = 1; i < 6; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, world[i].tile);
    expect_corners(world[i], 0, 0);
  }
  EXPECT_EQ(9, world[0].tile);
  EXPECT_LT(mov_cell_index[5].current_frame, 2);
  // More records than the table holds: only the table is read.
  moving_cell_count = WORLD_MOVING_CELL_COUNT + 50;
  move_moving_cells(0.9);
  EXPECT_TRUE(ks_test_boxes().empty());
}

// ---- Animated objects ------------------------------------------------------------------

// A closed path as the loader computes it: per point the movement per time
// unit and the travel time of the segment to the next point.
animated_object make_path(i16 object, const std::vector<std::vector<i16>> &points) {
  animated_object p{};
  p.sprite = object;
  p.point_count = (u8)points.size();
  for (size_t i = 0; i < points.size(); i++) {
    p.X[i] = points[i][0], p.Y[i] = points[i][1], p.Z[i] = points[i][2];
    p.speed[i] = points[i][3], p.delay[i] = points[i][4];
  }
  for (size_t i = 0; i < points.size(); i++) {
    size_t j = (i + 1) % points.size();
    double dx = p.X[j] - p.X[i], dy = p.Y[j] - p.Y[i], dz = p.Z[j] - p.Z[i];
    double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    p.travel_time[i] = length / p.speed[i];
    p.dX[i] = dx / p.travel_time[i];
    p.dY[i] = dy / p.travel_time[i];
    p.dZ[i] = dz / p.travel_time[i];
  }
  p.wait_timer = WORLD_NOT_STARTED;
  p.travel_left = p.travel_time[0];
  return p;
}

class WorldAnimPath : public WorldAnim {
 protected:
  void SetUp() override {
    WorldAnim::SetUp();
    make_grid(10, 10);
    objects[3].width = 4;
    objects[3].height = 4;
    objects[3].column = WORLD_NOT_PLACED;
  }
  void start(const animated_object &p) {
    Ani_Objects_Index[0] = p;
    animated_object_count = 1;
    objects[3].x = p.X[0], objects[3].y = p.Y[0], objects[3].z = p.Z[0];
  }
  static double distance(double x, double y, double z, double x2, double y2, double z2) {
    return std::sqrt((x - x2) * (x - x2) + (y - y2) * (y - y2) + (z - z2) * (z - z2));
  }
};

TEST_F(WorldAnimPath, ObjectMovesItsSpeedPerTimeUnitAndArrivesExactlyOnEachPoint) {
  // 0 -> (12, 16, 0) is 20 long at speed 5 (4 time units); back is 20 at speed 10.
  start(make_path(3, {{0, 0, 0, 5, 2}, {12, 16, 0, 10, 0}}));
  const world_object &o = objects[3];
  const animated_object &p = Ani_Objects_Index[0];
  double x = 0, y = 0, z = 0;
  for (int i = 0; i < 4; i++) {
    move_animated_objects(0.9);
    EXPECT_NEAR(5 * 0.9, distance(x, y, z, o.x, o.y, o.z), 1e-9) << i;
    x = o.x, y = o.y, z = o.z;
  }
  EXPECT_NEAR(0.4, p.travel_left, 1e-9);
  move_animated_objects(0.9);  // 4 - 5 x 0.9 < 0: on point 1 exactly
  EXPECT_EQ(12.0, o.x);
  EXPECT_EQ(16.0, o.y);
  EXPECT_EQ(0.0, o.z);
  EXPECT_EQ(1, p.current_point);
  EXPECT_EQ(2.0, p.wait_timer);  // the delay of the point it came from
  EXPECT_EQ(2.0, p.travel_left);
  EXPECT_EQ(0, o.row);
  EXPECT_EQ(0, o.column);  // (12 - 2) / 12

  // It waits 2 (three steps to reach 0), then moves on at once.
  move_animated_objects(0.9);
  move_animated_objects(0.9);
  EXPECT_NEAR(0.2, p.wait_timer, 1e-9);
  move_animated_objects(0.9);
  EXPECT_EQ(0.0, p.wait_timer);
  EXPECT_EQ(12.0, o.x);
  move_animated_objects(0.9);
  EXPECT_NEAR(10 * 0.9, distance(12, 16, 0, o.x, o.y, o.z), 1e-9);
  move_animated_objects(0.9);
  move_animated_objects(0.9);  // 2 - 3 x 0.9 < 0: the closed path is back on point 0
  EXPECT_EQ(0.0, o.x);
  EXPECT_EQ(0.0, o.y);
  EXPECT_EQ(0, p.current_point);
  EXPECT_EQ(0.0, p.wait_timer);  // point 1 has no delay: it goes on at the next call
  move_animated_objects(0.9);
  EXPECT_GT(o.x, 0.0);
}

TEST_F(WorldAnimPath, PathsThatCannotBeTravelledKeepTheObjectOnItsPoint) {
  struct Case {
    const char *what;
    animated_object path;
  };
  Case cases[] = {
      {"one point", make_path(3, {{24, 5, 36, 10, 0}})},
      {"one point with a delay", make_path(3, {{24, 5, 36, 10, 3}})},
      {"two points at one place", make_path(3, {{24, 5, 36, 10, 0}, {24, 5, 36, 10, 0}})},
      {"speed 0", make_path(3, {{24, 5, 36, 0, 0}, {60, 5, 36, 10, 0}})},
      {"speed 0 on no length", make_path(3, {{24, 5, 36, 0, 0}})},
  };
  Case nan_move{"movement that is no number", make_path(3, {{24, 5, 36, 10, 0}, {60, 5, 36, 10, 0}})};
  nan_move.path.dX[0] = std::numeric_limits<double>::quiet_NaN();
  for (Case *c : {&cases[0], &cases[1], &cases[2], &cases[3], &cases[4], &nan_move}) {
    SCOPED_TRACE(c->what);
    start(c->path);
    for (int i = 0; i < 20; i++) {
      move_animated_objects(0.9);
      ASSERT_EQ(24.0, objects[3].x) << i;
      ASSERT_EQ(5.0, objects[3].y) << i;
      ASSERT_EQ(36.0, objects[3].z) << i;
    }
    EXPECT_EQ(3, objects[3].row);
    EXPECT_EQ(1, objects[3].column);  // (24 - 2) / 12
  }
}

TEST_F(WorldAnimPath, RecordsNamingNoObjectOrNoPointMoveNothing) {
  animated_object stray = make_path(1000, {{0, 0, 0, 10, 0}, {12, 0, 0, 10, 0}});
  animated_object negative = make_path(-2, {{0, 0, 0, 10, 0}, {12, 0, 0, 10, 0}});
  animated_object empty = make_path(3, {{0, 0, 0, 10, 0}});
  empty.point_count = 0;
  Ani_Objects_Index[0] = stray;
  Ani_Objects_Index[1] = negative;
  Ani_Objects_Index[2] = empty;
  animated_object_count = 3;
  objects[3].x = 50;
  for (int i = 0; i < 5; i++) move_animated_objects(0.9);
  EXPECT_EQ(50.0, objects[3].x);
  EXPECT_EQ(WORLD_NOT_PLACED, objects[3].column);
  // A current point beyond the count starts the path again at point 0.
  animated_object lost = make_path(3, {{0, 0, 0, 10, 0}, {12, 0, 0, 10, 0}});
  lost.current_point = 40;
  lost.travel_left = 0;
  start(lost);
  move_animated_objects(0.9);
  EXPECT_EQ(1, Ani_Objects_Index[0].current_point);
  EXPECT_EQ(12.0, objects[3].x);
  // A waiting timer that is no number ends the wait.
  Ani_Objects_Index[0].wait_timer = std::numeric_limits<double>::quiet_NaN();
  move_animated_objects(0.9);
  EXPECT_EQ(0.0, Ani_Objects_Index[0].wait_timer);
}

TEST_F(WorldAnim, NoLevelNoWork) {
  world_test_reset();
  animated_bitmap_count = moving_cell_count = animated_object_count = 5;
  animate_bitmaps(1.0);
  move_moving_cells(1.0);
  move_animated_objects(1.0);
  asign_animation_to_object(1, 0, 1, 0);
  EXPECT_EQ(std::vector<std::string>{"Error: No level is loaded to animate object 1 ( asign_animation_to_object )"},
            box_texts());
  animated_bitmap_count = moving_cell_count = animated_object_count = 0;
}

// ---- A level as the loader leaves it ------------------------------------------------------

TEST(WorldAnimLoaded, LoadedPathsAndMovingCellsRunAsDefined) {
  ASSERT_TRUE(ks_test_engine_start());
  ks_test_boxes_clear();
  std::string dir = ks_test_temp_dir("world_anim_level");
  // Pictures are missing on purpose: each only shows its box, and the level
  // loads without textures.
  const char *lines[] = {
      "@a10", "@b10", "@c12", "@d32", "@e32", "@f64",
      "#t = t.png", "%1 = t,t,t,t,t,t", "^s = s.png", "&3 = s, 10, 4, 0, 0,0,0,0,0,0,0,0",
      "+3 = 24, 5, 36, 10, 0",                  // one point
      "+3 = 0, 0, 0, 5, 2, 12, 16, 0, 10, 0",   // 20 units each way
      "+3 = 60, 0, 60, 0, 1, 96, 0, 60, 4, 0",  // no speed away from point 0
      "*3, 4 = 1, 30, 0, 0, 0, 10, 3, 30, 10, 4",
  };
  std::string bytes;
  for (const char *line : lines) bytes += std::string(line) + "\r\n";
  ks_test_write_file(dir + "/level.def", bytes);
  ASSERT_EQ(0, Load_Level(ks_test_win_path(dir + "/level.def").c_str(), nullptr, 1));
  ASSERT_EQ(3, animated_object_count);
  ASSERT_EQ(1, moving_cell_count);
  const world_object &still = objects[Ani_Objects_Index[0].sprite];
  const world_object &mover = objects[Ani_Objects_Index[1].sprite];
  const world_object &stuck = objects[Ani_Objects_Index[2].sprite];
  const world_cell &cell = world[3 * 10 + 4];

  for (int i = 0; i < 4; i++) move_animated_objects(0.9), move_moving_cells(0.9);
  EXPECT_NEAR(4 * 0.9 * 5, std::hypot(mover.x, mover.y), 1e-9);  // speed 5 per time unit
  EXPECT_NEAR(mover.x * 4 / 3, mover.y, 1e-9);                      // along its segment
  EXPECT_NEAR(30 - 4 * 0.9, mov_cell_index[0].current_altitude, 1e-9);
  EXPECT_EQ(26, cell.top[0]);
  EXPECT_EQ(1, cell.tile);
  move_animated_objects(0.9);  // 20 / 5 = 4 time units: on point 1 exactly
  EXPECT_EQ(12.0, mover.x);
  EXPECT_EQ(16.0, mover.y);
  for (int i = 0; i < 40; i++) {
    move_animated_objects(0.9);
    ASSERT_EQ(24.0, still.x) << i;
    ASSERT_EQ(5.0, still.y) << i;
    ASSERT_EQ(36.0, still.z) << i;
    ASSERT_EQ(60.0, stuck.x) << i;
    ASSERT_EQ(60.0, stuck.z) << i;
  }
  EXPECT_EQ(3, still.row);
  EXPECT_EQ(1, still.column);  // (24 - 2) / 12
  world_test_reset();
  ks_test_engine_stop();
}

}  // namespace
