// The map file (the objects and the grid of cells an editor saved) and the
// operations that keep world objects in step with the per-cell object lists
// the renderer walks.
#include "world_map.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "win_file.h"

namespace {

const i16 MAP_MARKER = -1100;
const size_t OBJECT_RECORD_SIZE = 59;
const size_t CELL_RECORD_SIZE = 22;
// The highest object number a map may hold: objects 0 to n must fit in the
// table and the screen sprites' scratch object must stay free.
const i32 MAP_OBJECT_LIMIT = WORLD_OBJECT_CREATE_LIMIT;

const char *map_text(const char *text) { return text ? text : "(null)"; }

// ---- Little-endian fields --------------------------------------------------------------
i16 get_i16(const u8 *p) { return (i16)(u16)(p[0] | (p[1] << 8)); }

u16 get_u16(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }

i32 get_i32(const u8 *p) {
  return (i32)((u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24));
}

double get_f64(const u8 *p) {
  u64 bits = 0;
  for (int i = 7; i >= 0; i--) bits = (bits << 8) | p[i];
  double value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

void put_i16(u8 *p, i16 v) {
  p[0] = (u8)((u16)v & 0xFF);
  p[1] = (u8)((u16)v >> 8);
}

void put_i32(u8 *p, i32 v) {
  for (int i = 0; i < 4; i++) p[i] = (u8)(((u32)v >> (8 * i)) & 0xFF);
}

void put_f64(u8 *p, double value) {
  u64 bits;
  memcpy(&bits, &value, sizeof(bits));
  for (int i = 0; i < 8; i++) p[i] = (u8)((bits >> (8 * i)) & 0xFF);
}

void decode_object(const u8 *p, world_object *o) {
  o->sprite = get_i16(p + 0);
  o->sprite_bitmap = get_u16(p + 2);
  o->height = get_i16(p + 4);
  o->width = get_i16(p + 6);
  o->placed_width = get_i16(p + 8);
  o->translucency = p[10];
  o->flip_x = p[11];
  o->flip_y = p[12];
  for (int i = 0; i < 8; i++) o->parameters[i] = get_i16(p + 13 + 2 * i);
  o->x = get_f64(p + 29);
  o->y = get_f64(p + 37);
  o->z = get_f64(p + 45);
  o->column = get_i16(p + 53);
  o->row = get_i16(p + 55);
  o->light_a = p[57];
  o->light_b = p[58];
}

void encode_object(const world_object *o, u8 *p) {
  put_i16(p + 0, o->sprite);
  put_i16(p + 2, (i16)o->sprite_bitmap);
  put_i16(p + 4, o->height);
  put_i16(p + 6, o->width);
  put_i16(p + 8, o->placed_width);
  p[10] = o->translucency;
  p[11] = o->flip_x;
  p[12] = o->flip_y;
  for (int i = 0; i < 8; i++) put_i16(p + 13 + 2 * i, o->parameters[i]);
  put_f64(p + 29, o->x);
  put_f64(p + 37, o->y);
  put_f64(p + 45, o->z);
  put_i16(p + 53, o->column);
  put_i16(p + 55, o->row);
  p[57] = o->light_a;
  p[58] = o->light_b;
}

void decode_cell(const u8 *p, world_cell *c) {
  c->tile = get_i16(p + 0);
  c->spare[0] = p[2];
  c->spare[1] = p[3];
  for (int i = 0; i < 4; i++) c->top[i] = get_i16(p + 4 + 2 * i);
  for (int i = 0; i < 4; i++) c->bottom[i] = get_i16(p + 12 + 2 * i);
  c->light_a = (i8)p[20];
  c->light_b = (i8)p[21];
}

void encode_cell(const world_cell *c, u8 *p) {
  put_i16(p + 0, c->tile);
  p[2] = c->spare[0];
  p[3] = c->spare[1];
  for (int i = 0; i < 4; i++) put_i16(p + 4 + 2 * i, c->top[i]);
  for (int i = 0; i < 4; i++) put_i16(p + 12 + 2 * i, c->bottom[i]);
  p[20] = (u8)c->light_a;
  p[21] = (u8)c->light_b;
}

bool read_bytes(KS_FILE *file, u8 *buffer, size_t size) {
  return ks_io_fread(buffer, 1, size, file) == size;
}

// A cell coordinate that a 16-bit row or column can hold, and that is not the
// "not placed" mark. Anything else (NaN, infinities, far-away positions) has
// no cell: its conversion to an integer would be undefined.
bool cell_number_fits(double cells) {
  return cells > (double)WORLD_NOT_PLACED && cells < 32768.0;
}

bool tile_defined(i16 tile) { return tile >= 1 && tile < WORLD_TILE_COUNT && tiles && tiles[tile].defined; }

bool cell_in_grid(i32 row, i32 column) {
  return row >= 0 && row < map_depth && column >= 0 && column < map_width;
}

// The count of a list as far as the list can hold it, so a count the game
// has written wrongly never leads outside the list.
i32 list_count(const cell_object_list *list) {
  i32 count = list->count;
  if (count < 0) return 0;
  return count > WORLD_CELL_LIST_COUNT ? WORLD_CELL_LIST_COUNT : count;
}

void list_remove(cell_object_list *list, i32 n) {
  i32 count = list_count(list);
  for (i32 i = 0; i < count; i++) {
    if (list->object[i] != n) continue;
    for (i32 j = i + 1; j < count; j++) list->object[j - 1] = list->object[j];
    list->count = (i8)(count - 1);
    return;
  }
}

void list_append(cell_object_list *list, i32 n) {
  i32 count = list_count(list);
  if (count >= WORLD_CELL_LIST_COUNT) return;
  list->object[count] = (i16)n;
  list->count = (i8)(count + 1);
}

// Reads the objects and the grid; the file is closed on every way out,
// including the fatal ones, so nothing stays open behind a report.
void read_map_file(KS_FILE *file, const char *def_name, const char *map_name) {
  u8 record[OBJECT_RECORD_SIZE];
  // Whatever the file does not hold is missing: a file cut inside its header
  // or its objects holds no grid, and one cut inside the objects keeps the
  // whole records before that point.
  bool complete = read_bytes(file, record, 2);
  i32 n = complete ? get_i16(record) : -1;
  i32 saved_cell_size = 0;
  if (complete && n == MAP_MARKER) {
    complete = read_bytes(file, record, 6);
    saved_cell_size = complete ? get_i32(record) : 0;
    n = complete ? get_i16(record + 4) : -1;
    // A saved cell size below 1 would divide by zero or mirror the layout.
    if (complete && saved_cell_size < 1) {
      ks_io_fclose(file);
      engine_fatal("Cell size %d saved in the map file %s must be at least 1 in Load_Level(%s, %s)",
                   (int)saved_cell_size, map_text(map_name), map_text(def_name), map_text(map_name));
    }
  } else if (complete) {
    fputs("Reading a map saved in the OLD format...\n", stdout);
    engine_beep_stub(100, 100);
  }
  if (n > MAP_OBJECT_LIMIT) {
    ks_io_fclose(file);
    engine_fatal("The map file %s holds %d objects, more than %d in Load_Level(%s, %s)", map_text(map_name),
                 (int)n, (int)MAP_OBJECT_LIMIT, map_text(def_name), map_text(map_name));
  }

  // A negative count holds no objects.
  i32 objects_read = 0;
  for (i32 i = 0; complete && i <= n; i++) {
    complete = read_bytes(file, record, OBJECT_RECORD_SIZE);
    if (!complete) break;
    decode_object(record, &objects[i]);
    objects_read++;
  }
  object_count = (u16)(objects_read > 0 ? objects_read - 1 : 0);
  for (i32 i = 0; i < objects_read; i++) {
    world_object *o = &objects[i];
    if (saved_cell_size > 0) {
      o->x = cell_size * o->x / saved_cell_size;
      o->z = cell_size * o->z / saved_cell_size;
    }
    // Object 0 is never placed, so only the others need a cell of their own.
    if (i > 0 && !(cell_number_fits(o->x / cell_size) && cell_number_fits(o->z / cell_size))) {
      ks_io_fclose(file);
      engine_fatal("Object %d in the map file %s lies outside the world's range in Load_Level(%s, %s)", (int)i,
                   map_text(map_name), map_text(def_name), map_text(map_name));
    }
  }

  i32 rows = 0, columns = 0;
  if (complete && read_bytes(file, record, 4)) {
    rows = get_i16(record);
    columns = get_i16(record + 2);
  }
  if (rows != map_depth || columns != map_width) {
    fputs("WARNING!. Height or Size of the world\nhas changed.\n", stdout);
    engine_beep_stub(1000, 150);
  }
  if (rows > map_depth) rows = map_depth;
  // Cells the file does not hold stay empty.
  for (i32 r = 0; r < rows; r++) {
    for (i32 c = 0; c < columns; c++) {
      if (!read_bytes(file, record, CELL_RECORD_SIZE)) return;
      if (c >= map_width) continue;
      world_cell cell;
      decode_cell(record, &cell);
      if (cell.tile != 0 && !tile_defined(cell.tile)) {
        ks_io_fclose(file);
        engine_fatal("Tile number %d used in the map file %s is not defined in the def file %s!", (int)cell.tile,
                     map_text(map_name), map_text(def_name));
      }
      world[r * map_width + c] = cell;
    }
  }
}

void clamp_lights(void) {
  i32 cells = map_width * map_depth;
  for (i32 i = 0; i < cells; i++) {
    if (world[i].light_a < 0 || world[i].light_a > 15) world[i].light_a = 0;
    if (world[i].light_b < 0 || world[i].light_b > 15) world[i].light_b = 15;
  }
}

void add_animated_objects(const char *def_name, const char *map_name) {
  i32 count = animated_object_count < WORLD_ANIMATED_OBJECT_COUNT ? animated_object_count
                                                                 : WORLD_ANIMATED_OBJECT_COUNT;
  for (i32 i = 0; i < count; i++) {
    animated_object *a = &Ani_Objects_Index[i];
    i32 n = object_count + 1;
    if (n > MAP_OBJECT_LIMIT)
      engine_fatal("Too many objects for the animated object %d (at most %d) in Load_Level(%s, %s)", (int)i,
                   (int)MAP_OBJECT_LIMIT, map_text(def_name), map_text(map_name));
    object_count = (u16)n;
    world_object *o = &objects[n];
    o->sprite = a->sprite;
    o->x = a->X[0];
    o->y = a->Y[0];
    o->z = a->Z[0];
    o->flip_x = 0;
    o->flip_y = 0;
    o->light_a = 0;
    o->light_b = 15;
    a->sprite = (i16)n;
  }
}

}  // namespace

void load_level_map(const char *def_name, const char *map_name, u8 add_animated_objects_flag) {
  if (!map_name) {
    object_count = 0;
  } else {
    KS_FILE *file = ks_io_fopen(map_name, "rb");
    if (!file) {
      engine_beep_stub(100, 100);
      object_count = 0;
    } else {
      read_map_file(file, def_name, map_name);
      ks_io_fclose(file);
    }
    clamp_lights();
  }
  if (add_animated_objects_flag) add_animated_objects(def_name, map_name);
  for (i32 n = 1; n <= object_count; n++) bind_object_sprite(n);
  place_objects(1);
}

void save_map(const char *name, const world_cell *cells, i16 rows, i16 columns, const world_object *objs,
              i16 n) {
  FILE *file = name ? plat_fopen(name, "wb") : nullptr;
  if (!file) engine_fatal("Cant create map file!");
  bool ok = true;
  u8 record[OBJECT_RECORD_SIZE];
  put_i16(record, MAP_MARKER);
  put_i32(record + 2, cell_size);
  put_i16(record + 6, n);
  ok = ok && fwrite(record, 1, 8, file) == 8;
  for (i32 i = 0; ok && i <= n; i++) {
    encode_object(&objs[i], record);
    ok = fwrite(record, 1, OBJECT_RECORD_SIZE, file) == OBJECT_RECORD_SIZE;
  }
  put_i16(record, rows);
  put_i16(record + 2, columns);
  ok = ok && fwrite(record, 1, 4, file) == 4;
  i32 cell_total = map_depth * map_width;
  for (i32 i = 0; ok && i < cell_total; i++) {
    encode_cell(&cells[i], record);
    ok = fwrite(record, 1, CELL_RECORD_SIZE, file) == CELL_RECORD_SIZE;
  }
  // A map cut short by a full disk is as lost as one never created.
  if (fclose(file) != 0) ok = false;
  if (!ok) engine_fatal("Cant create map file!");
}

void bind_object_sprite(i32 n) {
  world_object *o = &objects[n];
  i32 s = o->sprite;
  if (s < 0 || s >= WORLD_SPRITE_COUNT || !sprites[s].defined)
    engine_fatal("Sprite %d is NOT defined! Add a line starting with &%d= in the level's .def file", (int)s,
                 (int)s);
  const sprite_def *d = &sprites[s];
  o->sprite_bitmap = (u16)d->sprite_bitmap;
  o->height = d->height;
  o->width = d->width;
  o->translucency = d->translucency;
  for (int i = 0; i < 8; i++) o->parameters[i] = d->parameters[i];
}

void move_object(i32 n, double x, double y, double z) {
  world_object *o = &objects[n];
  i32 old_span = o->placed_width / cell_size + 2;
  o->placed_width = o->width;
  if (o->column != WORLD_NOT_PLACED) {
    for (i32 k = 0; k < old_span; k++) {
      i32 column = o->column + k;
      if (cell_in_grid(o->row, column)) list_remove(&tiles_obj[o->row * map_width + column], n);
    }
  }
  o->x = x;
  o->y = y;
  o->z = z;
  i32 h = (o->placed_width + 1) / 2;
  double row_cells = z / cell_size;
  double column_cells = (x - h) / cell_size;
  if (!cell_number_fits(row_cells) || !cell_number_fits(column_cells)) {
    // No cell can be named for this position: the object is listed nowhere
    // and the next move starts afresh.
    o->row = row_cells >= 0.0 ? 32767 : -32768;
    o->column = WORLD_NOT_PLACED;
    return;
  }
  i32 row = (i32)row_cells;
  i32 first_column = (i32)column_cells;
  o->row = (i16)row;
  o->column = (i16)first_column;
  i32 span = o->width / cell_size + 2;
  for (i32 k = 0; k < span; k++) {
    i32 column = first_column + k;
    if (cell_in_grid(row, column)) list_append(&tiles_obj[row * map_width + column], n);
  }
}

void place_objects(i32 first) {
  i32 cells = map_width * map_depth;
  for (i32 i = 0; i < cells; i++) tiles_obj[i].count = 0;
  if (first < 0) first = 0;
  i32 last = object_count < WORLD_OBJECT_COUNT ? object_count : WORLD_OBJECT_COUNT - 1;
  for (i32 n = first; n <= last; n++) {
    world_object *o = &objects[n];
    o->column = WORLD_NOT_PLACED;
    o->placed_width = o->width;
    move_object(n, o->x, o->y, o->z);
  }
}

i16 create_object(i32 sprite, double x, double y, double z) {
  i32 n = object_count + 1;
  // Numbers up to 997 are handed out: 998 stays unused and 999 belongs to the
  // screen sprites. A count already past the limit is refused just the same.
  if (n >= WORLD_OBJECT_CREATE_LIMIT) engine_fatal("I cant create more objects\n\n");
  // The sprite field holds 16 bits: a number beyond them is refused as itself
  // rather than as whatever sprite its low bits name.
  if (sprite < 0 || sprite >= WORLD_SPRITE_COUNT)
    engine_fatal("Sprite %d is NOT defined! Add a line starting with &%d= in the level's .def file", (int)sprite,
                 (int)sprite);
  object_count = (u16)n;
  world_object *o = &objects[n];
  o->sprite = (i16)sprite;
  bind_object_sprite(n);
  o->column = WORLD_NOT_PLACED;
  o->flip_x = 0;
  o->flip_y = 0;
  o->light_a = 0;
  o->light_b = 15;
  o->placed_width = o->width;
  move_object(n, x, y, z);
  return (i16)n;
}
