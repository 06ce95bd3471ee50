// The tile world: one level at a time, kept in plain global tables that the
// loaders fill, the renderer and the animation read, and the game reads and
// writes directly. The record layouts below are the contract with the game.
#pragma once

#include <cstddef>

#include "ks_bit.h"
#include "ks_io.h"
#include "ks_types.h"

// ---- Capacities --------------------------------------------------------------
#define WORLD_TILE_COUNT 300             // tile numbers 0..299, lines accept 1..299
#define WORLD_SPRITE_COUNT 300           // sprite numbers 0..298 from the definition file
#define WORLD_OBJECT_COUNT 1000          // objects 0..999
#define WORLD_OBJECT_CREATE_LIMIT 998    // create_object refuses this number
#define WORLD_SCREEN_SPRITE_OBJECT 999   // scratch object of the screen sprites
#define WORLD_BITMAP_COUNT 1000
#define WORLD_BITMAP_LINE_LIMIT 999      // bitmap lines stop here
#define WORLD_SPRITE_BITMAP_COUNT 1500
#define WORLD_ANIMATED_BITMAP_COUNT 300
#define WORLD_MOVING_CELL_COUNT 200
#define WORLD_ANIMATED_OBJECT_COUNT 200
#define WORLD_CELL_LIST_COUNT 15         // objects listed per cell
#define WORLD_NAME_SIZE 40               // bitmap names: 39 characters and a NUL
#define WORLD_ANIMATION_FRAMES 40
#define WORLD_MOVING_CELL_FRAMES 30
#define WORLD_PATH_POINTS 30
#define WORLD_LINE_SIZE 10000            // the line reader's largest buffer
#define WORLD_NOT_PLACED (-10000)        // column of an object not in the cell lists
#define WORLD_NOT_STARTED (-9999.0)      // moving cell altitude / timers not running

// ---- Records -----------------------------------------------------------------
// 22 bytes, little-endian; also the cell record of the map file.
typedef struct world_cell {
  i16 tile;         // 1..299; 0 = empty (no faces drawn)
  u8 spare[2];      // written as 0
  i16 top[4];       // top-face corner altitudes
  i16 bottom[4];    // bottom-face corner altitudes
  i8 light_a;       // tint 0..15
  i8 light_b;       // brightness 0..15 (15 = full)
} world_cell;
static_assert(sizeof(world_cell) == 22, "world_cell is the map file's cell record");
static_assert(offsetof(world_cell, top) == 4 && offsetof(world_cell, bottom) == 12 &&
                  offsetof(world_cell, light_a) == 20 && offsetof(world_cell, light_b) == 21,
              "world_cell field offsets");

// 59 bytes packed, little-endian; also the object record of the map file.
typedef struct __attribute__((packed)) world_object {
  i16 sprite;
  u16 sprite_bitmap;
  i16 height;
  i16 width;
  i16 placed_width;  // width with which the object was last entered into the cell lists
  u8 translucency;   // steps of 0.25 alpha
  u8 flip_x;
  u8 flip_y;
  i16 parameters[8];  // parameters 4 to 11 of the sprite
  double x;           // centre
  double y;           // bottom
  double z;
  i16 column;         // leftmost column of its listing; WORLD_NOT_PLACED = not placed
  i16 row;
  u8 light_a;
  u8 light_b;
} world_object;
static_assert(sizeof(world_object) == 59, "world_object is the map file's object record");
static_assert(offsetof(world_object, parameters) == 13 && offsetof(world_object, x) == 29 &&
                  offsetof(world_object, y) == 37 && offsetof(world_object, z) == 45 &&
                  offsetof(world_object, column) == 53 && offsetof(world_object, row) == 55 &&
                  offsetof(world_object, light_a) == 57 && offsetof(world_object, light_b) == 58,
              "world_object field offsets");

// Face order: top, bottom, far, near, left, right; each a bitmap index or -1.
enum { WORLD_FACE_TOP, WORLD_FACE_BOTTOM, WORLD_FACE_FAR, WORLD_FACE_NEAR, WORLD_FACE_LEFT, WORLD_FACE_RIGHT };

typedef struct tile_def {
  u8 defined;
  i16 face[6];
  u16 face_flags[4];  // the '!' marks of faces 2..5, stored only
} tile_def;

typedef struct sprite_def {
  u8 defined;
  i16 sprite_bitmap;  // index into sprite_bitmap_index
  i16 height;
  i16 width;
  u8 translucency;
  i16 parameters[8];  // parameters 4 to 11, copied into objects
} sprite_def;

typedef struct cell_object_list {
  i8 count;
  i16 object[WORLD_CELL_LIST_COUNT];
} cell_object_list;

typedef struct bitmap_entry {
  char name[WORLD_NAME_SIZE];
  u32 atlas_offset;
  u8 spare;
  u8 percent_mark;
  u8 hash_mark;
  u32 texture;
} bitmap_entry;

typedef struct sprite_bitmap_entry {
  char name[WORLD_NAME_SIZE];
  u8 percent_mark;
  i16 texture_height;
  i16 texture_width;
  i16 image_height;
  i16 image_width;
  i16 animated_bitmap;  // for entries made by a generated flip-book line
  u8 spare;
  u32 texture;
} sprite_bitmap_entry;

typedef struct animated_bitmap {
  u8 active;
  i16 loops;          // -1 endless, 0 stop on the last frame, n > 0 loops left
  u8 kind;            // 0 floor/wall bitmap, 1 sprite bitmap
  u16 shown_entry;
  u8 frame_count;
  i8 current_frame;
  i16 frame_entry[WORLD_ANIMATION_FRAMES];
  i16 frame_delay[WORLD_ANIMATION_FRAMES];
  double timer;
  i16 object;         // owner of this copy, -1 none
  u8 ping_pong;
  u8 backward;
} animated_bitmap;

typedef struct moving_cell {
  i16 column;
  i16 row;
  i16 tile;
  i16 up_altitude;
  i16 down_altitude;
  u8 mode;            // 0 both faces, 1 top only, 2 bottom only
  u8 frame_count;
  u8 current_frame;
  i16 altitude[WORLD_MOVING_CELL_FRAMES];
  i16 speed[WORLD_MOVING_CELL_FRAMES];
  i16 delay[WORLD_MOVING_CELL_FRAMES];
  double current_altitude;  // WORLD_NOT_STARTED = not started
  double wait_timer;        // WORLD_NOT_STARTED = moving
} moving_cell;

typedef struct animated_object {
  i16 sprite;         // replaced by the object number once the object exists
  u8 point_count;
  u8 current_point;
  i16 X[WORLD_PATH_POINTS], Y[WORLD_PATH_POINTS], Z[WORLD_PATH_POINTS];
  i16 speed[WORLD_PATH_POINTS], delay[WORLD_PATH_POINTS];
  double dX[WORLD_PATH_POINTS], dY[WORLD_PATH_POINTS], dZ[WORLD_PATH_POINTS];
  double travel_time[WORLD_PATH_POINTS];
  double wait_timer;  // WORLD_NOT_STARTED = start moving at once
  double travel_left;
} animated_object;

typedef struct object_estuff {
  i16 sprite_bitmap;    // own sprite bitmap, -1 none
  i16 animated_bitmap;  // own animated bitmap
  i16 loops;            // mirror of that animated bitmap's loop counter
} object_estuff;

// ---- World parameters ----------------------------------------------------------
extern i32 view_max_x, view_max_y, view_centre_x, view_centre_y;
extern i32 background_scale_x, background_scale_y;
extern i32 cell_size, floor_tile_size, wall_tile_width, wall_tile_height;
extern i32 def_param_g, def_param_h, map_width, map_depth, def_param_i;
extern i32 focal_x, focal_y, rows_ahead;
extern u8 draw_floors, draw_walls;
extern i32 horizon_shift;
extern u8 light_cells, light_objects;
extern i32 fog_start_rows;
extern double fog_factor;
extern u16 object_count;
extern u16 current_bitmap;

// ---- Tables ----------------------------------------------------------------------
extern world_cell *world;
extern cell_object_list *tiles_obj;
extern tile_def *tiles;
extern sprite_def *sprites;
extern world_object *objects;
extern object_estuff *Object_EStuff;
extern bitmap_entry *bitmap_index;
extern sprite_bitmap_entry *sprite_bitmap_index;
extern animated_bitmap *animated_bitmap_index;
extern moving_cell *mov_cell_index;
extern animated_object *Ani_Objects_Index;
extern u8 *tile_buffer;
extern i32 bitmap_count, sprite_bitmap_count, animated_bitmap_count, moving_cell_count,
    animated_object_count;

// ---- Services ----------------------------------------------------------------------
void *engine_malloc(u32 size, const char *name);
void engine_free(void *block);
void engine_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A fatal error: the box, the desktop's own display mode back, and the
// process ends with a non-zero code (the deinit chain is skipped).
[[noreturn]] void engine_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
void engine_quit(void);
// Fuzzers and tests may take over a fatal report after its box: the hook must
// not return (it jumps out); one that returns lets the process end as usual.
typedef void (*engine_fatal_hook)(void);
void engine_set_fatal_hook(engine_fatal_hook hook);
// The game installs its sound-effect player; without one a sound is silence.
typedef void (*engine_sound_hook)(i32 effect);
void engine_set_play_sound(engine_sound_hook hook);
void engine_play_sound(i32 effect);

// One line into `buffer` of `capacity` bytes (at most min(capacity, 10000) - 1
// characters); 1 only at the end of the file with nothing read.
int read_line(KS_FILE *file, char *buffer, i32 capacity);
void lower_case_string(char *text);
int find_bitmap(const char *name);
int find_sprite_bitmap(const char *name);
int sprite_bitmap_animation(const char *name);
void reset_level_tables(void);
void free_level(void);

void engine_beep_stub(i32 frequency, i32 duration);
void set_video_mode_stub(i32 mode);
void engine_startup_stub(void);
void engine_shutdown_stub(void);
