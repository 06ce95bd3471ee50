/*
 * Gives each test a small world held in memory and records the sounds and draws the game asks for.
 * GameTest starts the engine, notes the memory in use and builds the world; its teardown releases
 * the world, compares the memory figure and only then stops the engine. Sounds and draws arrive
 * through the game's hooks and collect in lists that the tests read. Separate helpers write tiny
 * level files to disk for code that loads its data from there.
 */
#include "support_game.h"

#include <cstring>

#include "ks_mem.h"

namespace {
void capture_sound(i32 effect) { game_test_sounds().push_back(effect); }

// Runs no constructors, so T must be plain data; a failed allocation comes back as null for the
// caller to check.
template <typename T> T *table(size_t count, const char *name) {
  return static_cast<T *>(engine_malloc(static_cast<u32>(sizeof(T) * count), name));
}

template <typename T> void release(T *&block) {
  if (block) engine_free(block);
  block = nullptr;
}
}  // namespace

std::vector<i32> &game_test_sounds() {
  static std::vector<i32> sounds;
  return sounds;
}

void game_test_world(i32 columns, i32 rows, i32 cell) {
  map_width = columns;
  map_depth = rows;
  cell_size = cell;
  tiles = table<tile_def>(WORLD_TILE_COUNT, "tiles in load level");
  sprites = table<sprite_def>(WORLD_SPRITE_COUNT, "sprites in load level");
  objects = table<world_object>(WORLD_OBJECT_COUNT, "objects in load level");
  Object_EStuff = table<object_estuff>(WORLD_OBJECT_COUNT, "objects e_stuff in load level");
  Ani_Objects_Index = table<animated_object>(WORLD_ANIMATED_OBJECT_COUNT, "ani objects index in load level");
  world = table<world_cell>((size_t)columns * (size_t)rows, "world in load level");
  tiles_obj = table<cell_object_list>((size_t)columns * (size_t)rows, "tiles obj in load level");
  // A failed ASSERT_TRUE returns from this function at once, so nothing below writes through a
  // null table.
  ASSERT_TRUE(tiles && sprites && objects && Object_EStuff && Ani_Objects_Index && world && tiles_obj);
  for (int t = 1; t <= 20; t++) {
    tiles[t].defined = 1;
    for (int f = 0; f < 6; f++) tiles[t].face[f] = -1;
  }
  for (i32 i = 0; i < columns * rows; i++) world[i].light_b = 15;
  for (int s = 0; s < WORLD_SPRITE_COUNT - 1; s++) game_test_define_sprite(s, 4, 4);
  reset_level_tables();
  Create_Object_Pools();
  world_loaded = 1;
  MAPA_TECLADO = table<u8>(GAME_KEY_MAP_SIZE, "mapa_teclado");
  Rand_Table = table<i32>(GAME_RAND_TABLE_COUNT, "rand table");
  Player_Movement_Table = table<u8>(GAME_MOVEMENT_TABLE_SIZE, "player movement table");
  // Emptied here and not at release, so a test's sounds stay readable until the next world is
  // built.
  game_test_sounds().clear();
  engine_set_play_sound(capture_sound);
}

// Needs the sprite table to exist and s to lie inside it. Values past the eighth are dropped: {5,
// 7} sets parameters 0 and 1 and leaves the others as in a fresh sprite_def.
void game_test_define_sprite(int s, i16 height, i16 width, std::initializer_list<i16> parameters) {
  sprite_def &d = sprites[s];
  d = sprite_def{};
  d.defined = 1;
  d.sprite_bitmap = 0;
  d.height = height;
  d.width = width;
  int i = 0;
  for (i16 p : parameters)
    if (i < 8) d.parameters[i++] = p;
}

void game_test_release() {
  release(MAPA_TECLADO);
  release(Rand_Table);
  release(Player_Movement_Table);
  world_loaded = 0;
  world_test_reset();
}

void GameTest::SetUp() {
  ASSERT_TRUE(ks_test_engine_start());
  ks_test_boxes_clear();
  // Taken after the engine starts and before the world exists, so the later comparison leaves out
  // what the engine itself holds.
  used_before_ = ks_mem_used_get();
  game_test_world();
}

void GameTest::TearDown() {
  game_test_release();
  // EXPECT, not ASSERT: a leak is reported but the engine is still stopped.
  EXPECT_EQ(used_before_, ks_mem_used_get()) << "every block released";
  ks_test_engine_stop();
}

#include <filesystem>

#include "world_shade.h"

void game_test_level_defaults() {
  const std::string dir = ks_test_temp_dir("level_defaults");
  ks_test_write_file(dir + "/data/levels.txt", "");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  Levels_Init();
  // The working directory belongs to the whole process, so it is put back before the temporary one
  // is deleted and before other tests run.
  std::filesystem::current_path(before);
  std::error_code error;
  std::filesystem::remove_all(dir, error);
}

void game_test_write_world(const std::string &dir, const std::string &name, i32 columns, i32 rows, i32 cell,
                           const std::vector<world_object> &objects) {
  world_picture_write(dir + "/level/ship.png", world_picture_solid(8, 4, 0xFF3366CC));
  std::string def;
  def += std::string("@a") + std::to_string(columns) + "\r\n";
  def += std::string("@b") + std::to_string(rows) + "\r\n";
  def += std::string("@c") + std::to_string(cell) + "\r\n";
  def += "@d32\r\n@e32\r\n@f32\r\n^ship = level\\ship.png\r\n";
  for (int sprite : {1, 20, 30, 40, 80}) {
    const std::string number = std::to_string(sprite);
    def += "&" + number + " = ship, 3, 2, 0, " + number + ", 0, 0, 0, 0, 0, 0, 0\r\n";
  }
  ks_test_write_file(dir + "/level/" + name + ".def", def);
  std::vector<world_cell> cells((size_t)columns * (size_t)rows, world_cell_block(0, 0, 0));
  // Rows go before columns here, the reverse of this function's own parameters.
  ks_test_write_file(dir + "/level/" + name + ".map", world_map_bytes(cell, objects, (i16)rows, (i16)columns, cells));
  std::string tables(1, '\x01');
  tables += std::string(WORLD_SHADE_TABLE_SIZE, '\x07');
  ks_test_write_file(dir + "/data/transp.tab", tables);
}

std::vector<GameTestDraw> &game_test_draws() {
  static std::vector<GameTestDraw> list;
  return list;
}

namespace {
// Keeps every call, empty texts included, and checks nothing, so the test itself judges brightness
// and flips.
void capture_draw_text(const char *text, double x, double y, i32 tint, i32 brightness, u8 translucency,
                       double height, double width, u8 flip_x, u8 flip_y, double spacing) {
  game_test_draws().push_back(
      {text, x, y, tint, brightness, translucency, height, width, spacing, flip_x, flip_y});
}

void capture_draw_sprite(i32 sprite, double x, double y, i32 tint, i32 brightness, u8 translucency,
                         double height, double width, u8 flip_x, u8 flip_y) {
  std::string name = "sprite ";
  name += std::to_string(sprite);
  game_test_draws().push_back({name, x, y, tint, brightness, translucency, height, width, 0, flip_x, flip_y});
}
}  // namespace

void game_test_capture_draws() {
  game_test_draws().clear();
  flow_draw_text = capture_draw_text;
  flow_draw_sprite = capture_draw_sprite;
}

// Null is what both hooks hold at startup; the recorded list stays readable afterwards.
void game_test_release_draws() {
  flow_draw_text = nullptr;
  flow_draw_sprite = nullptr;
}
