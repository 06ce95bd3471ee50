// The level definition file: read twice, once to count the floor and wall
// bitmaps that size the tile atlas, once to build every table of the level;
// then the map file fills the grid.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "world_level.h"
#include "world_map.h"
#include "world_shade.h"

namespace {

const i32 level_line_size = 11000;
const size_t level_name_work = 52;   // work buffer of a name: 39 characters fit the stored 40
const size_t level_file_work = 104;  // file tokens
const size_t level_base_work = 64;   // the base file name of a flip-book line
const i32 level_name_max = WORLD_NAME_SIZE - 1;
// Frame names are the flip-book's name plus two digits, and they are read back through
// level_name_field: 37 characters and 2 digits give 39, exactly level_name_max.
const i32 level_flip_name_max = WORLD_NAME_SIZE - 3;  // two digits are appended
const i32 level_flip_frames_max = 99;                 // two-digit frame numbers
const i32 level_tile_size_max = 256;                  // the atlas is 256 bytes wide

// What a load holds while it runs: kept here so that a fatal report taken
// over by a test or a fuzzer can be followed by a release of them.
char *level_line = nullptr;
KS_FILE *level_file = nullptr;
// The text of a flip-book's animated line, built here rather than on the stack.
char level_generated[8192];

// These borrow the caller's strings and are not copies, so both names have to stay valid for as
// long as a loader message may still be printed.
const char *level_def_text = "(null)";
const char *level_map_text = "(null)";
// Numbers of '#' and '$' lines, found by the first pass. They size the atlas, and level_bitmap
// also subtracts the floor count from a wall's slot, so the offsets match the atlas when the '#'
// lines come first, then the '$' lines, and '>' lines after both.
i32 level_floor_count = 0, level_wall_count = 0;
// Bytes of the atlas taken by the floor bands. The wall tiles start at this offset.
u32 level_floor_part = 0;
// Set once parameters d, e and f have been read. The atlas can't be measured until the three sizes
// are known, so Load_Level waits for all of these.
u8 level_set_d = 0, level_set_e = 0, level_set_f = 0;

// Every message of the loader ends with the two file names.
#define LEVEL_FATAL(...) engine_fatal(__VA_ARGS__, level_def_text, level_map_text)
// Unlike LEVEL_FATAL, after which the code counts on control not coming back, this one reports and
// the load goes on with the value or a trimmed count.
#define LEVEL_ERROR(...) engine_error(__VA_ARGS__, level_def_text, level_map_text)

const char *level_text(const char *s) { return s ? s : "(null)"; }

// ---- Scanning ---------------------------------------------------------------

// Blanks and the given separators before a field.
const char *level_skip(const char *p, const char *separators) {
  while (*p == ' ' || (*p && strchr(separators, *p))) p++;
  // The test of *p before strchr matters: strchr also finds the terminating zero of `separators`,
  // so without it the scan would run past the end of the line. Runs of separators collapse, so
  // "a,,5" reads like "a,5" and a field can't be left empty.
  return p;
}

// The end of a field: a blank, one of `ends`, or the end of the line.
const char *level_field_end(const char *p, const char *ends) {
  while (*p && *p != ' ' && !strchr(ends, *p)) p++;
  // The result points at the separator itself, not behind it, so the next field is reached by
  // calling level_skip first.
  return p;
}

// The run-time library's reading of a number (leading blanks, a sign, digits;
// no number reads 0), held to the 32-bit range instead of overflowing.
i32 level_number(const char *p) {
  while (*p == ' ') p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Wider than the result, and cut back to 2147483648 after each digit, so a long run of digits
  // can't overflow. That limit is one above the largest i32 so that -2147483648 still reads
  // exactly; "99999999999" ends as 2147483647.
  i64 value = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    if (value > (i64)0x80000000LL) value = (i64)0x80000000LL;
  }
  if (negative) value = -value;
  if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  return (i32)value;
}

// A number field; `p` moves to its end.
i32 level_number_field(const char **p, const char *ends) {
  // The number is read from the start of the field, while `p` goes to the field's end whatever it
  // holds: "12abc,7" gives 12 and leaves `p` at the comma.
  const char *start = *p;
  *p = level_field_end(start, ends);
  return level_number(start);
}

// A text field copied into `out` (`size` bytes); longer than `limit`
// characters is refused, as it would not fit where it is kept.
const char *level_text_field(const char *p, const char *ends, char *out, size_t size, i32 limit,
                             const char *what) {
  const char *end = level_field_end(p, ends);
  size_t length = (size_t)(end - p);
  // `limit` is the longest text allowed by the place that keeps it, `size` the room in `out` with
  // its terminator. The message prints at most 40 characters with a given length, because the
  // field is still part of the line and has no terminator of its own.
  if (length > (size_t)limit || length >= size)
    LEVEL_FATAL("The %s %.*s... is longer than %d characters in Load_Level(%s, %s)", what,
                (int)(length < 40 ? length : 40), p, (int)limit);
  memcpy(out, p, length);
  out[length] = '\0';
  return end;
}

// Names were held to 39 characters when read; the stored field has 40 bytes.
void level_store_name(char (&stored)[WORLD_NAME_SIZE], const char *name) {
  size_t length = strnlen(name, WORLD_NAME_SIZE - 1);
  memcpy(stored, name, length);
  stored[length] = '\0';
}

// Names are lowered both where they are defined and where they are referred to, so "Wall1" and
// "wall1" mean the same entry. A blank ends a field, so a name can't contain one.
const char *level_name_field(const char *p, const char *ends, char *out) {
  p = level_text_field(p, ends, out, level_name_work, level_name_max, "name");
  lower_case_string(out);
  return p;
}

// ---- Parameters and the atlas ----------------------------------------------------

void level_parameter(const char *line) {
  // For a line of just "@" this is the terminator, which the range check below refuses before line
  // + 2 is read. The number stands right behind the letter or after blanks, as in "@a64" or "@a
  // 64"; other characters in between make it 0.
  char letter = line[1];
  if (letter < 'a' || letter > 'i') return;
  i32 value = level_number(line + 2);
  switch (letter) {
    case 'a':
      // The grid is indexed row by row with these: a negative size has no cells.
      if (value < 0) LEVEL_FATAL("Parameter a (map width) is %d, it can't be negative in Load_Level(%s, %s)", value);
      map_width = value;
      break;
    case 'b':
      if (value < 0) LEVEL_FATAL("Parameter b (map depth) is %d, it can't be negative in Load_Level(%s, %s)", value);
      map_depth = value;
      break;
    case 'c':
      // Every position is divided by the cell size.
      if (value < 1) LEVEL_FATAL("Parameter c (cell size) is %d, it must be at least 1 in Load_Level(%s, %s)", value);
      cell_size = value;
      break;
    case 'd':
      // Both ends matter to the atlas: 256 / size is the number of tiles side by side in a band
      // and is used as a divisor, so neither the size nor that quotient may be 0.
      if (value < 1 || value > level_tile_size_max)
        LEVEL_FATAL("Parameter d (floor tile size) is %d, it must be from 1 to 256 in Load_Level(%s, %s)", value);
      floor_tile_size = value;
      level_set_d = 1;
      break;
    case 'e':
      if (value < 1 || value > level_tile_size_max)
        LEVEL_FATAL("Parameter e (wall tile width) is %d, it must be from 1 to 256 in Load_Level(%s, %s)", value);
      wall_tile_width = value;
      level_set_e = 1;
      break;
    case 'f':
      // The height has no upper limit here because it doesn't affect how many tiles fit side by
      // side. It makes the wall bands taller, and level_create_atlas checks the total size.
      if (value < 1)
        LEVEL_FATAL("Parameter f (wall tile height) is %d, it must be at least 1 in Load_Level(%s, %s)", value);
      wall_tile_height = value;
      level_set_f = 1;
      break;
    case 'g': def_param_g = value; break;
    case 'h': def_param_h = value; break;
    // The letter was held to a..i above, so this case is 'i'.
    default: def_param_i = value; break;
  }
}

// Tiles lie side by side in bands 256 bytes wide. With a floor size of 64, four fit in a band, so
// 5 floors need (5 - 1) / 4 + 1 = 2 bands, or 2 * 64 * 256 = 32768 bytes, and the wall bands
// follow. With no tiles of a kind, -1 / 4 truncates to 0 and one band is still set aside.
void level_create_atlas(void) {
  i64 floor_bands = (level_floor_count - 1) / (256 / floor_tile_size) + 1;
  i64 wall_bands = (level_wall_count - 1) / (256 / wall_tile_width) + 1;
  i64 floor_part = floor_bands * floor_tile_size * 256;
  i64 size = floor_part + wall_bands * wall_tile_height * 256;
  // A size past what one block can hold is one the memory cannot give.
  if (size <= 0xFFFFFFFFLL) tile_buffer = (u8 *)engine_malloc((u32)size, "tile buffer in load level");
  if (!tile_buffer) LEVEL_FATAL("Sorry, Not enough memory for tiles in Load_Level(%s, %s)");
  // The cast loses nothing: a total above 32 bits gets no buffer and has stopped the load on the
  // line before.
  level_floor_part = (u32)floor_part;
}

// Reads "@j file, horizontal, vertical". If a picture is already loaded, load_background keeps it,
// but the two scales are still replaced by those of this line.
void level_background(const char *line) {
  char file[level_file_work];
  const char *p = level_skip(line + 2, "");
  p = level_text_field(p, ",", file, sizeof(file), (i32)level_file_work - 1, "file name");
  load_background(file);
  p = level_skip(p, ",");
  if (!*p) LEVEL_FATAL("Parameter missing in Background (hor) in Load_Level(%s, %s)");
  i32 horizontal = level_number_field(&p, ",");
  p = level_skip(p, ",");
  if (!*p) LEVEL_FATAL("Parameter missing in Background (ver) in Load_Level(%s, %s)");
  i32 vertical = level_number_field(&p, "");
  // A scale below 100 is reported and then stored all the same.
  if (horizontal < 100)
    LEVEL_ERROR("*Scale %d for background should be at least 100 in Load_Level(%s, %s)", horizontal);
  if (vertical < 100) LEVEL_ERROR("Scale %d for background should be at least 100 in Load_Level(%s, %s)", vertical);
  background_scale_x = horizontal;
  background_scale_y = vertical;
}

// ---- Bitmaps and sprite bitmaps ----------------------------------------------------

// The file token's marks: each '%' and '#' ends the file name; the number
// after the last '%' is the % value, any '#' sets the # mark.
void level_file_marks(char *token, u8 *percent, u8 *hash) {
  *percent = 0;
  *hash = 0;
  char *end = nullptr;
  // The scan goes on to the end of the token and cuts the name only afterwards, since marks may
  // follow one another: "wall.png%50#" leaves "wall.png", a % value of 50 and the # mark set. The
  // value keeps its low 8 bits.
  for (char *p = token; *p; p++) {
    if (*p == '%') {
      if (!end) end = p;
      *percent = (u8)level_number(p + 1);
    } else if (*p == '#') {
      if (!end) end = p;
      *hash = 1;
    }
  }
  if (end) *end = '\0';
}

void level_bitmap(const char *line) {
  // Load_Level makes the atlas as soon as d, e and f are known, so these parameters have to stand
  // above the first bitmap line. This goes for '^' lines too, although sprite bitmaps take no room
  // in the atlas.
  if (!tile_buffer) LEVEL_FATAL("ERROR FATAL in Load_Level(%s, %s)");
  char name[level_name_work], file[level_file_work];
  const char *p = level_skip(line + 1, "");
  p = level_name_field(p, "=", name);
  p = level_skip(p, "=");
  // With no separators given, the token runs to the next blank or the end of the line, so the %
  // and # marks are still attached for level_file_marks.
  level_text_field(p, "", file, sizeof(file), (i32)level_file_work - 1, "file name");
  u8 percent, hash;
  level_file_marks(file, &percent, &hash);

  if (line[0] == '^') {
    if (find_sprite_bitmap(name) >= 0)
      LEVEL_FATAL("Sprite Bitmap name %s already exist in Load_Level(%s, %s)", name);
    sprite_bitmap_entry *entry = &sprite_bitmap_index[sprite_bitmap_count];
    level_store_name(entry->name, name);
    entry->percent_mark = percent;
    // The four sizes below are taken from the loaded_* globals straight after this call, so no
    // other load may come in between.
    load_bitmap_texture(&entry->texture, file, KS_BIT_LOAD_PALETTE);
    entry->texture_height = loaded_texture_height;
    entry->texture_width = loaded_texture_width;
    entry->image_height = loaded_image_height;
    entry->image_width = loaded_image_width;
    // The count is raised before the test, so filling the last slot already stops the load. In
    // return the next free slot is inside the table whenever a sprite bitmap line begins, and no
    // check is needed before writing to it.
    if (++sprite_bitmap_count >= WORLD_SPRITE_BITMAP_COUNT)
      LEVEL_FATAL("Too many Sprite Bitmaps in Load_Level(%s, %s)");
    return;
  }

  if (find_bitmap(name) >= 0) LEVEL_FATAL("Bitmap name %s already exist in Load_Level(%s, %s)", name);
  if (bitmap_count >= WORLD_BITMAP_LINE_LIMIT) LEVEL_FATAL("Too many bitmaps in Load_Level(%s, %s)");
  i32 k = bitmap_count;
  i64 offset;
  if (line[0] == '#') {
    // Places floor k in its band and column. For size 64 and k = 5, c is 320: band 320 / 256 = 1
    // starts at 1 * 64 * 256 = 16384, column 320 % 256 = 64, offset 16448.
    i64 c = (i64)k * floor_tile_size;
    offset = (c / 256) * floor_tile_size * 256 + c % 256;
  } else {
    // Walls are counted from the first wall and then moved behind the floor part. With 5 floors, a
    // floor part of 32768 and a wall width of 64, slot 6 is the second wall: c is 64 and the
    // offset 0 + 64 + 32768 = 32832.
    i64 c = (i64)(k - level_floor_count) * wall_tile_width;
    offset = (c / 256) * wall_tile_height * 256 + c % 256 + level_floor_part;
  }
  bitmap_entry *entry = &bitmap_index[k];
  level_store_name(entry->name, name);
  entry->atlas_offset = (u32)offset;
  entry->spare = 0;
  entry->percent_mark = percent;
  entry->hash_mark = hash;
  load_bitmap_texture(&entry->texture, file, KS_BIT_LOAD_PALETTE);
  // Raised after the load, so the new entry counts once it is filled in. The order of the lines
  // thus decides the slot and, with it, the place in the atlas.
  bitmap_count++;
}

// ---- Animated bitmaps ---------------------------------------------------------------

void level_animation(const char *line) {
  // '<' animates sprite bitmaps and '>' animates floor and wall bitmaps. The form is
  // "<name=frame,delay,frame,delay", with a '*' before the name for ping-pong, and the frames must
  // have been defined on earlier lines.
  const bool sprite_kind = line[0] == '<';
  const char *p = level_skip(line + 1, "");
  u8 ping_pong = 0;
  if (*p == '*') {
    ping_pong = 1;
    p++;
  }
  char name[level_name_work];
  p = level_name_field(p, "=", name);
  p = level_skip(p, "=");
  if (sprite_kind) {
    // For sprites a name already in use is reported but the load goes on, while the same clash
    // among floor and wall bitmaps stops it.
    if (find_sprite_bitmap(name) >= 0) LEVEL_ERROR("Sprite Bitmap name %s already exist in Load_Level(%s, %s)", name);
  } else if (find_bitmap(name) >= 0) {
    LEVEL_FATAL("Bitmap name %s already exist  in Load_Level(%s, %s)", name);
  }

  // Filled in place in the next free slot; it joins the table when the count is raised at the end.
  // The same index is stored in the shown sprite entry, so the count must not change before that.
  animated_bitmap *a = &animated_bitmap_index[animated_bitmap_count];
  i32 frames = 0;
  for (;;) {
    p = level_skip(p, ",");
    if (!*p) break;
    char frame[level_name_work];
    p = level_name_field(p, ",", frame);
    i32 entry = sprite_kind ? find_sprite_bitmap(frame) : find_bitmap(frame);
    if (entry < 0) {
      if (sprite_kind) LEVEL_FATAL("Sprite Bitmap %s doesn't exist in Load_Level(%s, %s)", frame);
      LEVEL_FATAL("Bitmap %s doesn't exist in Load_Level(%s, %s)", frame);
    }
    p = level_skip(p, ",");
    if (!*p) LEVEL_FATAL("Delay Parameter missing in animated bitmap %s in Load_Level(%s, %s)", name);
    i32 delay = level_number_field(&p, ",");
    // The test comes after name and delay have been read, so skipping a surplus frame leaves `p`
    // at the next pair. A report is made for each such frame.
    if (frames >= WORLD_ANIMATION_FRAMES) {
      LEVEL_ERROR("You cant have more than %i frames in animated bitmap %s in Load_Level(%s, %s)",
                  WORLD_ANIMATION_FRAMES, name);
      continue;
    }
    a->frame_entry[frames] = (i16)entry;
    a->frame_delay[frames] = (i16)delay;
    frames++;
  }
  // The code below reads frame 0 for the timer and the shown entry, so an empty animation can't go
  // on.
  if (frames == 0) LEVEL_FATAL("Animated bitmap %s should have at least 1 frame in Load_Level(%s, %s)", name);

  a->kind = sprite_kind ? 1 : 0;
  a->frame_count = (u8)frames;
  a->current_frame = 0;
  a->backward = 0;
  a->ping_pong = ping_pong;
  a->timer = a->frame_delay[0];

  // The animation shows itself through an entry of its own name, which
  // starts with the first frame's texture.
  if (sprite_kind) {
    const sprite_bitmap_entry *first = &sprite_bitmap_index[a->frame_entry[0]];
    sprite_bitmap_entry *shown = &sprite_bitmap_index[sprite_bitmap_count];
    level_store_name(shown->name, name);
    shown->percent_mark = first->percent_mark;
    shown->texture_height = first->texture_height;
    shown->texture_width = first->texture_width;
    shown->image_height = first->image_height;
    shown->image_width = first->image_width;
    shown->texture = first->texture;
    // Links the shown entry back to its animation, while shown_entry below points the other way.
    // Both are indices taken before the counts go up.
    shown->animated_bitmap = (i16)animated_bitmap_count;
    shown->spare = 0;
    a->shown_entry = (u16)sprite_bitmap_count;
    if (++sprite_bitmap_count >= WORLD_SPRITE_BITMAP_COUNT)
      LEVEL_FATAL("Too many Sprite Bitmaps in Load_Level(%s, %s)");
  } else {
    // Tested before writing, as this count may reach the full size of the table, unlike the sprite
    // count, which stops one short.
    if (bitmap_count >= WORLD_BITMAP_COUNT)
      LEVEL_FATAL("Too many bitmaps for animated bitmap %s (at most %d) in Load_Level(%s, %s)", name,
                  WORLD_BITMAP_COUNT);
    const bitmap_entry *first = &bitmap_index[a->frame_entry[0]];
    bitmap_entry *shown = &bitmap_index[bitmap_count];
    level_store_name(shown->name, name);
    // The entry shares the first frame's place in the atlas. It takes no room of its own, which is
    // why the first pass counts no '>' lines.
    shown->atlas_offset = first->atlas_offset;
    shown->spare = 0;
    shown->percent_mark = first->percent_mark;
    shown->hash_mark = first->hash_mark;
    shown->texture = first->texture;
    a->shown_entry = (u16)bitmap_count;
    bitmap_count++;
  }
  if (++animated_bitmap_count >= WORLD_ANIMATED_BITMAP_COUNT)
    LEVEL_FATAL("Too many animated Bitmaps in Load_Level(%s, %s)");
}

// Declared ahead because a flip-book feeds the lines it makes back into the dispatcher. Those
// begin with '^' or '<', so the recursion goes no deeper than that.
void level_handle_line(const char *line);

// A flip-book: count sprite bitmaps from numbered pictures, then the
// animated sprite bitmap that shows them in order.
void level_flip_book(const char *line) {
  const char *p = level_skip(line + 1, "");
  bool ping_pong = false;
  if (*p == '*') {
    ping_pong = true;
    p++;
  }
  char name[level_name_work], base[level_base_work];
  p = level_text_field(p, "=", name, sizeof(name), level_flip_name_max, "flip-book name");
  p = level_skip(p, "=");
  if (!*p) LEVEL_FATAL("Parameters missing in super animated bitmap in Load_Level(%s, %s)");
  p = level_text_field(p, ",", base, sizeof(base), (i32)level_base_work - 1, "base file name");
  p = level_skip(p, ",");
  if (!*p) LEVEL_FATAL("Parameters missing in super animated bitmap in Load_Level(%s, %s)");
  i32 count = level_number_field(&p, ",");
  p = level_skip(p, ",");
  if (!*p) LEVEL_FATAL("Parameters missing in super animated bitmap in Load_Level(%s, %s)");
  i32 delay = level_number_field(&p, ",");
  // A count of 0 or less passes here and makes no pictures; the generated line then has no frames,
  // and level_animation stops the load.
  if (count > level_flip_frames_max)
    LEVEL_FATAL("Super animated bitmap %s has %d frames, it can't have more than %d in Load_Level(%s, %s)", name,
                count, level_flip_frames_max);

  for (i32 k = 0; k < count; k++) {
    char picture[level_name_work + level_base_work + 16];
    snprintf(picture, sizeof(picture), "^%s%d%d=%s%d%d.png", name, k / 10, k % 10, base, k / 10, k % 10);
    level_handle_line(picture);
  }
  // snprintf returns the length it wanted to write, so `used` can pass the size of the buffer; the
  // loop and the check after it rely on that to notice a cut text. A frame takes at most 1 + 37 +
  // 2 + 1 + 11 = 52 characters, so 99 frames need about 5200 of the 8192.
  size_t used = (size_t)snprintf(level_generated, sizeof(level_generated), "<%s%s=", ping_pong ? "*" : "", name);
  for (i32 k = 0; k < count && used < sizeof(level_generated); k++)
    used += (size_t)snprintf(level_generated + used, sizeof(level_generated) - used, "%s%s%d%d,%d", k ? "," : "",
                             name, k / 10, k % 10, (int)delay);
  if (used >= sizeof(level_generated))
    LEVEL_FATAL("Super animated bitmap %s is too long in Load_Level(%s, %s)", name);
  level_handle_line(level_generated);
}

// ---- Tiles and sprites -------------------------------------------------------------------

void level_tile(const char *line) {
  const char *p = level_skip(line + 1, "");
  i32 number = level_number_field(&p, "=");
  if (number < 1 || number >= WORLD_TILE_COUNT) LEVEL_FATAL("Wrong tile number %d in Load_Level(%s, %s)", number);
  tile_def *tile = &tiles[number];
  if (tile->defined) LEVEL_FATAL("Tile number %d already defined in Load_Level(%s, %s)", number);
  p = level_skip(p, "=");
  // File order: top, bottom, left, near, right, far; kept in the record's order.
  static const int stored[6] = {WORLD_FACE_TOP, WORLD_FACE_BOTTOM, WORLD_FACE_LEFT,
                                WORLD_FACE_NEAR, WORLD_FACE_RIGHT, WORLD_FACE_FAR};
  for (int face = 0; face < 6; face++) {
    p = level_skip(p, ",");
    if (!*p) LEVEL_FATAL("Very Few parameters in tile number %d in Load_Level(%s, %s)", number);
    char name[level_name_work];
    p = level_name_field(p, ",", name);
    size_t length = strlen(name);
    // A '!' at the end of a side face's name sets that face's flag. It has to come off before the
    // lookup, as it isn't part of the bitmap's name.
    bool marked = length > 0 && name[length - 1] == '!';
    if (marked) {
      if (face < 2)
        LEVEL_FATAL("ERROR: You can't use the property '!' for floors - Tile %d in Load_Level(%s, %s)", number);
      name[length - 1] = '\0';
    }
    // The flags keep the file's order, 0 left, 1 near, 2 right, 3 far, while the bitmaps go
    // through stored[]. An index for one is not an index for the other.
    if (face >= 2) tile->face_flags[face - 2] = marked ? 1 : 0;
    i32 index = find_bitmap(name);
    // Just -10 counts as a missing name here. Another negative result would be stored in the face
    // as it is.
    if (index == -10) LEVEL_FATAL("Bitmap name %s doesn't exist in Load_Level(%s, %s)", name);
    tile->face[stored[face]] = (i16)index;
  }
  // Set after all six faces were read. Moving cells test this mark, so a tile has to be defined
  // above the lines that use it.
  tile->defined = 1;
}

void level_sprite(const char *line) {
  const char *p = level_skip(line + 1, "");
  i32 number = level_number_field(&p, "=");
  // The last slot of the table is refused here, and level_animated_object applies the same limit.
  if (number < 0 || number >= WORLD_SPRITE_COUNT - 1)
    LEVEL_FATAL("Wrong sprite number %d in Load_Level(%s, %s)", number);
  sprite_def *sprite = &sprites[number];
  if (sprite->defined) LEVEL_FATAL("Sprite number %d already defined in Load_Level(%s, %s)", number);
  p = level_skip(p, "=");
  p = level_skip(p, ",");
  if (!*p) LEVEL_FATAL("Very Few parameters in sprite number %d in Load_Level(%s, %s)", number);
  char name[level_name_work];
  p = level_name_field(p, ",", name);
  i32 index = find_sprite_bitmap(name);
  if (index < 0) LEVEL_FATAL("Sprite Bitmap name %s doesn't exist in Load_Level(%s, %s)", name);
  sprite_bitmap_entry *picture = &sprite_bitmap_index[index];
  // The picture's entry is changed, not a copy, so the new texture size holds for other sprites
  // that use this picture as well.
  picture->texture_height = picture->image_height;
  picture->texture_width = picture->image_width;
  // Height, width and translucency, followed by the eight general parameters that end up in
  // parameters[0] to [7].
  i32 field[11];
  for (int i = 0; i < 11; i++) {
    p = level_skip(p, ",");
    if (!*p) LEVEL_FATAL("Very Few parameters in sprite number %d in Load_Level(%s, %s)", number);
    field[i] = level_number_field(&p, ",");
  }
  // A negative size is a percentage of the picture's own.
  i32 height = field[0], width = field[1];
  // For a picture 128 high, -50 gives 128 * 50 / 100 = 64. The value is widened before it is
  // negated, since the lowest i32 has no positive counterpart.
  if (height < 0) height = (i32)((i64)picture->image_height * -(i64)height / 100);
  if (width < 0) width = (i32)((i64)picture->image_width * -(i64)width / 100);
  sprite->sprite_bitmap = (i16)index;
  sprite->height = (i16)height;
  sprite->width = (i16)width;
  sprite->translucency = (u8)field[2];
  for (int i = 0; i < 8; i++) sprite->parameters[i] = (i16)field[3 + i];
  sprite->defined = 1;
}

// ---- Moving cells and animated objects ---------------------------------------------

void level_moving_cell(const char *line) {
  // The form is "*z,x=tile,up,down,mode" followed by groups of altitude, speed and delay. The row
  // comes before the column, and the messages keep that order.
  const char *p = level_skip(line + 1, "");
  i32 z = level_number_field(&p, ",");
  p = level_skip(p, ",");
  i32 x = level_number_field(&p, "=");
  if (moving_cell_count >= WORLD_MOVING_CELL_COUNT)
    LEVEL_FATAL("Moving cell (z:%d, x:%d) is one too many, a level can't have more than %d in Load_Level(%s, %s)",
                z, x, WORLD_MOVING_CELL_COUNT);
  // The row and column are kept in 16 bits: beyond them no cell of a grid lies.
  if (z < -32768 || z > 32767 || x < -32768 || x > 32767)
    LEVEL_FATAL("Moving cell (z:%d, x:%d) lies outside the grid in Load_Level(%s, %s)", z, x);
  i32 value[4];
  for (int i = 0; i < 4; i++) {
    p = level_skip(p, ",=");
    if (!*p) LEVEL_FATAL("Parameters missing in moving cell (z:%d, x:%d) in Load_Level(%s, %s)", z, x);
    value[i] = level_number_field(&p, ",");
  }
  i32 tile = value[0], up = value[1], down = value[2];
  // The range is tested first, so tiles[] isn't read outside its bounds.
  if (tile < 1 || tile >= WORLD_TILE_COUNT || !tiles[tile].defined)
    LEVEL_FATAL("Tile number %d used by an animated cell (z:%d, x:%d) is NOT defined in Load_Level(%s, %s)", tile,
                z, x);
  if (down > up)
    LEVEL_ERROR("The down face altitude cant be higher than the up face in moving cell (z:%d, x:%d) in "
                "Load_Level(%s, %s)",
                z, x);
  moving_cell *m = &mov_cell_index[moving_cell_count];
  i32 frames = 0;
  for (;;) {
    p = level_skip(p, ",");
    if (!*p) break;
    i32 altitude = level_number_field(&p, ",");
    p = level_skip(p, ",");
    if (!*p) LEVEL_FATAL("Speed parameter missing in moving cell (z:%d, x:%d) in Load_Level(%s, %s)", z, x);
    i32 speed = level_number_field(&p, ",");
    p = level_skip(p, ",");
    if (!*p) LEVEL_FATAL("Delay parameter missing in moving cell (z:%d, x:%d) in Load_Level(%s, %s)", z, x);
    i32 delay = level_number_field(&p, ",");
    // Surplus frames are read and counted but not stored. The count is then used for a single
    // report below and cut back to what the record holds.
    if (frames < WORLD_MOVING_CELL_FRAMES) {
      m->altitude[frames] = (i16)altitude;
      m->speed[frames] = (i16)speed;
      m->delay[frames] = (i16)delay;
    }
    frames++;
  }
  if (frames < 2) LEVEL_FATAL("Moving cell (z:%d, x:%d) should have at least 2 frames in Load_Level(%s, %s)", z, x);
  if (frames > WORLD_MOVING_CELL_FRAMES) {
    LEVEL_ERROR("You can't have more than %i frames per moving cell (z:%d, x:%d) in Load_Level(%s, %s)",
                WORLD_MOVING_CELL_FRAMES, z, x);
    frames = WORLD_MOVING_CELL_FRAMES;
  }
  m->column = (i16)x;
  m->row = (i16)z;
  m->tile = (i16)tile;
  m->up_altitude = (i16)up;
  m->down_altitude = (i16)down;
  m->mode = (u8)value[3];
  m->frame_count = (u8)frames;
  m->current_frame = 0;
  m->current_altitude = WORLD_NOT_STARTED;
  m->wait_timer = WORLD_NOT_STARTED;
  // Until this point the slot isn't part of the table. Whether the cell lies inside the grid is
  // checked by Load_Level after the last line, because parameters a and b may still follow.
  moving_cell_count++;
}

void level_animated_object(const char *line) {
  // The form is "+sprite=X,Y,Z,speed,delay" with the five numbers repeated for each point of the
  // path.
  const char *p = level_skip(line + 1, "");
  i32 sprite = level_number_field(&p, "=");
  if (sprite < 0 || sprite >= WORLD_SPRITE_COUNT - 1 || !sprites[sprite].defined)
    LEVEL_FATAL("Sprite number %d used by an animated object, is NOT defined in Load_Level(%s, %s)", sprite);
  if (animated_object_count >= WORLD_ANIMATED_OBJECT_COUNT)
    LEVEL_FATAL("Animated object %d is one too many, a level can't have more than %d in Load_Level (%s, %s)", sprite,
                WORLD_ANIMATED_OBJECT_COUNT);
  p = level_skip(p, "=");
  animated_object *o = &Ani_Objects_Index[animated_object_count];
  i32 points = 0;
  for (;;) {
    p = level_skip(p, ",");
    if (!*p) break;
    i32 v[5];
    v[0] = level_number_field(&p, ",");
    for (int i = 1; i < 5; i++) {
      p = level_skip(p, ",");
      if (!*p) {
        // The cases don't fall through in practice because LEVEL_FATAL doesn't come back; `i`
        // tells which number was missing.
        switch (i) {
          case 1: LEVEL_FATAL("'Y' parameter missing in animated object %d in Load_Level (%s, %s)", sprite);
          case 2: LEVEL_FATAL("'Z' parameter missing in animated object %d in Load_Level (%s, %s)", sprite);
          case 3: LEVEL_FATAL("Speed parameter missing in animated object %d in Load_Level (%s, %s)", sprite);
          default: LEVEL_FATAL("Delay parameter missing in animated object %d in Load_Level (%s, %s)", sprite);
        }
      }
      v[i] = level_number_field(&p, ",");
    }
    if (points < WORLD_PATH_POINTS) {
      o->X[points] = (i16)v[0];
      o->Y[points] = (i16)v[1];
      o->Z[points] = (i16)v[2];
      o->speed[points] = (i16)v[3];
      o->delay[points] = (i16)v[4];
    }
    points++;
  }
  if (points == 0) LEVEL_FATAL("Animated object %d should have at least 1 frame in Load_Level (%s, %s)", sprite);
  if (points > WORLD_PATH_POINTS) {
    LEVEL_ERROR("Animated object %d can't have more than %i points in Load_Level (%s, %s)", sprite,
                WORLD_PATH_POINTS);
    points = WORLD_PATH_POINTS;
  }
  o->sprite = (i16)sprite;
  o->point_count = (u8)points;
  o->current_point = 0;
  o->wait_timer = WORLD_NOT_STARTED;
  for (i32 i = 0; i < points; i++) {
    // The last point leads back to the first, which closes the path. With a single point j equals
    // i, the length is 0, and the object stays where it is.
    i32 j = (i + 1) % points;
    double dx = (double)o->X[j] - o->X[i], dy = (double)o->Y[j] - o->Y[i], dz = (double)o->Z[j] - o->Z[i];
    double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (length == 0.0) {
      // Nowhere to go: the object stays on the point for its delay.
      o->travel_time[i] = 0.0;
      o->dX[i] = o->dY[i] = o->dZ[i] = 0.0;
    } else if (o->speed[i] == 0) {
      // No speed: it never leaves the point.
      o->travel_time[i] = INFINITY;
      o->dX[i] = o->dY[i] = o->dZ[i] = 0.0;
    } else {
      // From (0, 0, 0) to (300, 0, 400) the length is 500; at speed 100 that takes 5 time units,
      // and the steps per unit are dX 60, dY 0 and dZ 80. The two branches above keep this from
      // dividing by a zero speed or a zero time.
      double time = length / o->speed[i];
      o->travel_time[i] = time;
      o->dX[i] = dx / time;
      o->dY[i] = dy / time;
      o->dZ[i] = dz / time;
    }
  }
  // The object starts on point 0 with the whole first leg ahead of it, so this must come after the
  // loop has worked out the times.
  o->travel_left = o->travel_time[0];
  animated_object_count++;
}

// The first character picks the kind of line, and the first pass counts '#' and '$' by the same
// character. Blanks in front therefore turn a line into a comment for both passes, and an empty
// line is skipped too.
void level_handle_line(const char *line) {
  switch (line[0]) {
    case '@':
      if (line[1] == 'j') level_background(line);
      else level_parameter(line);
      break;
    case '#':
    case '$':
    case '^': level_bitmap(line); break;
    case '>':
    case '<': level_animation(line); break;
    case ']': level_flip_book(line); break;
    case '%': level_tile(line); break;
    case '&': level_sprite(line); break;
    case '*': level_moving_cell(line); break;
    case '+': level_animated_object(line); break;
    default: break;  // a comment
  }
}

// `failure` must hold exactly two %s, for the definition and the map name. The caller needs no
// check of its own, as a refused block ends in engine_fatal.
template <typename T> T *level_table(u32 count, const char *name, const char *failure) {
  T *table = (T *)engine_malloc((u32)sizeof(T) * count, name);
  if (!table) engine_fatal(failure, level_def_text, level_map_text);
  return table;
}

void level_release_line(void) {
  if (level_line) engine_free(level_line);
  level_line = nullptr;
}

}  // namespace

// Gives back the line buffer and the open file after a load that was broken off. Both pointers are
// cleared, so calling it again, or after a finished load, does nothing. The level's tables are not
// touched here.
void level_load_abandon(void) {
  if (level_file) ks_io_fclose(level_file);
  level_file = nullptr;
  level_release_line();
}

// Returns 0 for a loaded level and 1 when the definition file can't be opened; other failures in
// this function end in LEVEL_FATAL. The tables come first, then the counting pass, the building
// pass, the grid and finally the map, and each step uses what the ones before it left behind.
u8 Load_Level(const char *def_name, const char *map_name, u8 add_animated_objects) {
  level_def_text = level_text(def_name);
  level_map_text = level_text(map_name);
  level_line = (char *)engine_malloc((u32)level_line_size, "buffer in load level");
  if (!level_line) LEVEL_FATAL("Not enough memory for 'buffer' in Load_Level(%s, %s)");
  level_file = def_name ? ks_io_fopen(def_name, "rb") : nullptr;
  if (!level_file) {
    level_release_line();
    return 1;
  }

  tiles = level_table<tile_def>(WORLD_TILE_COUNT, "tiles in load level",
                                "Not enough memory for 'tiles' in Load_Level(%s, %s)");
  sprites = level_table<sprite_def>(WORLD_SPRITE_COUNT, "sprites in load level",
                                    "Not enough memory for 'sprites' in Load_Level(%s, %s)");
  objects = level_table<world_object>(WORLD_OBJECT_COUNT, "objects in load level",
                                      "Not enough memory for 'objects' in Load_Level(%s, %s)");
  Object_EStuff = level_table<object_estuff>(WORLD_OBJECT_COUNT, "objects e_stuff in load level",
                                             "Not enough memory for 'Object_EStuff' in Load_Level(%s, %s)");
  bitmap_index = level_table<bitmap_entry>(WORLD_BITMAP_COUNT, "bitmap index in load level",
                                           "Not enough memory for 'bitmap index' in Load_Level(%s, %s)");
  sprite_bitmap_index =
      level_table<sprite_bitmap_entry>(WORLD_SPRITE_BITMAP_COUNT, "sprite bitmap index in load level",
                                       "Not enough memory for 'sprite bitmap index' in Load_Level(%s, %s)");
  animated_bitmap_index =
      level_table<animated_bitmap>(WORLD_ANIMATED_BITMAP_COUNT, "animated sprite bitmap index in load level",
                                   "Not enough memory for 'animated bitmap index' in Load_Level(%s, %s)");
  mov_cell_index = level_table<moving_cell>(WORLD_MOVING_CELL_COUNT, "mov cell index in load level",
                                            "Not enough memory for 'mov_cell_index' in Load_Level(%s, %s)");
  Ani_Objects_Index =
      level_table<animated_object>(WORLD_ANIMATED_OBJECT_COUNT, "ani objects index in load level",
                                   "Not enough memory for 'Ani_Objects_Index' in Load_Level(%s, %s)");
  // These counts double as the next free slot of their tables, so they have to be 0 before the
  // first line is handled.
  bitmap_count = sprite_bitmap_count = animated_bitmap_count = animated_object_count = moving_cell_count = 0;

  level_floor_count = level_wall_count = 0;
  // read_line returns nonzero when there is nothing more to read. This pass looks at the first
  // character and builds nothing, because the atlas needs the final counts before the first bitmap
  // gets its offset.
  while (!read_line(level_file, level_line, level_line_size)) {
    if (level_line[0] == '#') level_floor_count++;
    if (level_line[0] == '$') level_wall_count++;
  }
  ks_io_fclose(level_file);
  // Opened again so that the second pass starts at the first line.
  level_file = ks_io_fopen(def_name, "rb");
  if (!level_file) {
    level_release_line();
    return 1;
  }

  level_set_d = level_set_e = level_set_f = 0;
  level_floor_part = 0;
  while (!read_line(level_file, level_line, level_line_size)) {
    // Tested before the line is handled, so the atlas exists for the very line that follows the
    // last of d, e and f. The test of tile_buffer keeps it from being made twice.
    if (level_set_d && level_set_e && level_set_f && !tile_buffer) level_create_atlas();
    level_handle_line(level_line);
  }
  ks_io_fclose(level_file);
  level_file = nullptr;

  // Rows and columns of moving cells meet the grid only now that its sizes
  // are final; the animation writes into these cells on every step.
  for (i32 i = 0; i < moving_cell_count; i++) {
    const moving_cell *m = &mov_cell_index[i];
    if (m->row < 0 || m->row >= map_depth || m->column < 0 || m->column >= map_width)
      LEVEL_FATAL("Moving cell (z:%d, x:%d) lies outside the grid of %d x %d cells in Load_Level(%s, %s)",
                  (int)m->row, (int)m->column, (int)map_depth, (int)map_width);
  }

  // Both sizes were refused when negative, so the casts keep their values, and the product is
  // formed in 64 bits because two large i32 sizes would overflow 32.
  u64 cells = (u64)(u32)map_width * (u64)(u32)map_depth;
  if (cells * sizeof(world_cell) <= 0xFFFFFFFFull)
    world = (world_cell *)engine_malloc((u32)(cells * sizeof(world_cell)), "world in load level");
  if (!world) LEVEL_FATAL("Not enough memory for 'world' in Load_Level (%s, %s)");
  if (cells * sizeof(cell_object_list) <= 0xFFFFFFFFull)
    tiles_obj = (cell_object_list *)engine_malloc((u32)(cells * sizeof(cell_object_list)), "tiles obj in load level");
  if (!tiles_obj) LEVEL_FATAL("Not enough memory for 'tiles_obj' in Load_Level (%s, %s)");
  // Runs once the tables, the grid and the object lists exist, and before the map is read into
  // them.
  reset_level_tables();

  // Comes last because the map fills a grid whose size, tiles and sprites come from the definition
  // file.
  load_level_map(def_name, map_name, add_animated_objects);
  level_release_line();
  return 0;
}
