// The world's parameters and tables, and the small services the game borrows.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gen.h"
#include "ks_dsp.h"
#include "ks_mem.h"
#include "win_display.h"
#include "world.h"
#include "world_shade.h"

i32 view_max_x = 319, view_max_y = 199, view_centre_x = 160, view_centre_y = 100;
i32 background_scale_x = 150, background_scale_y = 150;
i32 cell_size = 12, floor_tile_size = 32, wall_tile_width = 32, wall_tile_height = 256;
i32 def_param_g = 10, def_param_h = 10, map_width = 100, map_depth = 100, def_param_i = 100;
i32 focal_x = 200, focal_y = 166, rows_ahead = 15;
u8 draw_floors = 1, draw_walls = 1;
i32 horizon_shift = 0;
u8 light_cells = 0, light_objects = 0;
i32 fog_start_rows = 8;
double fog_factor = 1.0;
u16 object_count = 0;
u16 current_bitmap = 0;

world_cell *world = nullptr;
cell_object_list *tiles_obj = nullptr;
tile_def *tiles = nullptr;
sprite_def *sprites = nullptr;
world_object *objects = nullptr;
object_estuff *Object_EStuff = nullptr;
bitmap_entry *bitmap_index = nullptr;
sprite_bitmap_entry *sprite_bitmap_index = nullptr;
animated_bitmap *animated_bitmap_index = nullptr;
moving_cell *mov_cell_index = nullptr;
animated_object *Ani_Objects_Index = nullptr;
u8 *tile_buffer = nullptr;
i32 bitmap_count = 0, sprite_bitmap_count = 0, animated_bitmap_count = 0, moving_cell_count = 0,
    animated_object_count = 0;

namespace {

engine_sound_hook world_sound_hook = nullptr;
engine_fatal_hook world_fatal_hook = nullptr;

// The report's composed text lives in 500 characters; a longer text is cut.
void world_report(const char *format, va_list args) {
  char text[500];
  int head = snprintf(text, sizeof(text), "Error: ");
  vsnprintf(text + head, sizeof(text) - (size_t)head, format ? format : "", args);
  ks_dsp_message_box(text, "Error", 0);
  ks_dsp_quit();
}

// A look-up of a name among the first `count` names of a table whose entries
// are `stride` bytes apart, each starting with its name.
int world_find_name(const char *name, const void *table, i32 count, size_t stride) {
  if (!name) return -1;
  size_t length = strlen(name);
  char *copy = (char *)ks_mem_malloc((u32)(length + 1));
  if (!copy) return -1;
  memcpy(copy, name, length + 1);
  lower_case_string(copy);
  int result = -10;
  if (strcmp(copy, "null") == 0) {
    result = -1;
  } else if (table) {
    const u8 *entry = (const u8 *)table;
    for (i32 i = 0; i < count; i++, entry += stride) {
      if (strcmp(copy, (const char *)entry) == 0) {
        result = i;
        break;
      }
    }
  }
  ks_mem_free(copy);
  return result;
}

template <typename T> void world_release(T *&table) {
  if (table) engine_free(table);
  table = nullptr;
}

}  // namespace

void engine_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  world_report(format, args);
  va_end(args);
}

void engine_fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  world_report(format, args);
  va_end(args);
  if (world_fatal_hook) world_fatal_hook();
  // The program stops here without its shut-down, so the display mode it may
  // have changed is put back first, and the exit code tells the failure.
  ChangeDisplaySettingsA(nullptr, 0);
  exit(1);
}

void *engine_malloc(u32 size, const char *name) {
  void *block = ks_mem_malloc(size);
  if (!block) {
    engine_error("Can't allocate more memory");
    return nullptr;
  }
  memset(block, 0, size);
  ks_mem_name(block, name);
  return block;
}

void engine_free(void *block) {
  if (!block) {
    engine_error("Trying to free a NULL pointer");
    return;
  }
  ks_mem_free(block);
}

void engine_quit(void) { ks_dsp_quit(); }

void engine_set_fatal_hook(engine_fatal_hook hook) { world_fatal_hook = hook; }

void engine_set_play_sound(engine_sound_hook hook) { world_sound_hook = hook; }

void engine_play_sound(i32 effect) {
  if (world_sound_hook) world_sound_hook(effect);
}

int read_line(KS_FILE *file, char *buffer, i32 capacity) {
  if (!buffer || capacity < 1) {
    engine_error("read_line: no room for a line");
    return 1;
  }
  // No file, or one not open for reading, has no lines: the file layer
  // records its error on the read, and the caller sees the end at once rather
  // than an endless run of empty lines.
  if (!file || !(file->mode & KS_IO_MODE_READ) || !file->stream) {
    ks_io_fgetc(file);
    buffer[0] = '\0';
    return 1;
  }
  i32 limit = (capacity < WORLD_LINE_SIZE ? capacity : WORLD_LINE_SIZE) - 1;
  i32 stored = 0;
  for (;;) {
    int c = ks_io_fgetc(file);
    // A byte 0xFF reads like the end of the file: the line ends there.
    if (c == -1 || c == 0xFF) break;
    if (c == 13) {
      ks_io_fgetc(file);
      break;
    }
    if (c < 32) continue;
    if (stored == limit) {
      buffer[stored] = '\0';
      engine_fatal("ERROR : Line is too long! ( maximun %d )", (int)limit);
    }
    buffer[stored++] = (char)c;
  }
  buffer[stored] = '\0';
  return (stored == 0 && ks_io_feof(file)) ? 1 : 0;
}

void lower_case_string(char *text) {
  if (!text) return;
  for (; *text; text++) *text = (char)tolower((unsigned char)*text);
}

int find_bitmap(const char *name) {
  return world_find_name(name, bitmap_index, bitmap_count, sizeof(bitmap_entry));
}

int find_sprite_bitmap(const char *name) {
  return world_find_name(name, sprite_bitmap_index, sprite_bitmap_count, sizeof(sprite_bitmap_entry));
}

int sprite_bitmap_animation(const char *name) {
  int index = find_sprite_bitmap(name);
  if (index < 0) return -1;
  return sprite_bitmap_index[index].animated_bitmap;
}

void reset_level_tables(void) {
  if (animated_bitmap_index) {
    for (i32 i = 0; i < animated_bitmap_count; i++) {
      animated_bitmap_index[i].active = 1;
      animated_bitmap_index[i].loops = -1;
      animated_bitmap_index[i].object = -1;
    }
  }
  i32 cells = map_width * map_depth;
  for (i32 i = 0; i < cells; i++) {
    if (world) {
      memset(&world[i], 0, sizeof(world_cell));
      world[i].light_b = 15;
    }
    if (tiles_obj) tiles_obj[i].count = 0;
  }
  if (Object_EStuff) {
    for (i32 i = 0; i < WORLD_OBJECT_COUNT; i++) Object_EStuff[i].sprite_bitmap = -1;
  }
}

void free_level(void) {
  world_release(tiles_obj);
  world_release(world);
  // Textures are deleted one name at a time; a name of 0 was never made. The
  // back end's bind cache may still hold a deleted name, so it is forgotten.
  int deleted = 0;
  if (sprite_bitmap_index) {
    for (i32 i = 0; i < sprite_bitmap_count; i++) {
      GLuint name = sprite_bitmap_index[i].texture;
      if (name) glDeleteTextures(1, &name), deleted = 1;
      sprite_bitmap_index[i].texture = 0;
    }
  }
  if (bitmap_index) {
    for (i32 i = 0; i < bitmap_count; i++) {
      GLuint name = bitmap_index[i].texture;
      if (name) glDeleteTextures(1, &name), deleted = 1;
      bitmap_index[i].texture = 0;
    }
  }
  if (deleted) gen_bind_cache_reset();
  unload_background();
  world_release(tile_buffer);
  world_release(Ani_Objects_Index);
  world_release(mov_cell_index);
  world_release(animated_bitmap_index);
  world_release(sprite_bitmap_index);
  world_release(bitmap_index);
  world_release(Object_EStuff);
  world_release(objects);
  world_release(sprites);
  world_release(tiles);
}

void engine_beep_stub(i32, i32) {}
void set_video_mode_stub(i32) {}
void engine_startup_stub(void) {}
void engine_shutdown_stub(void) {}
