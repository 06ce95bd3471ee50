// Font files and the character table.
//
// A font file names pictures or FLI/FLC animations and lists, row by row, the
// characters their cells hold. Every cell becomes one frame of a character; a
// picture belongs to the first frame cut from it, the others share it.
#include "ks_font.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ks_error.h"
#include "ks_io.h"
#include "ks_mem.h"

u32 *ks_font_config = nullptr;
i32 ks_font_module = 0;
u32 *ks_font_codes = nullptr;
i32 ks_font_codes_capacity = 0;
i32 ks_font_code_count = 0;
char *ks_font_text = nullptr;
i32 ks_font_text_size = 0;
i32 ks_font_load_count = -1;
u8 ks_font_next_owns = 0;

namespace {

const char *const ks_font_messages[] = {
    "Invalid font pointer",
    "Couldn't find the font file",
    "Invalid font file format",
    "Not enough free memory to load the font",
    "Couldn't load the font palette",
    "Some characters couldn't be loaded. The text might be displayed incorrectly",
    "A character is defined more than once in the font",
    "Couldn't reallocate the memory to load an animated character",
    "The size of the bitmap is smaller than the size of the character",
    "The string isn't UTF-8 compliant",
    "",
};

// Lengths the font file's values may have.
constexpr u32 FONT_NAME_MAX = 255;
constexpr u32 FONT_FILE_NAME_MAX = 519;
constexpr u32 FONT_LINE_MAX = 255;
constexpr i32 FONT_DIR_SIZE = 261;
constexpr i32 FONT_TABLE_STEP = 10;

bool font_reporting() { return ks_font_config && *ks_font_config; }

void font_name(void *block, const char *name) {
  if (block && font_reporting()) ks_mem_name(block, name);
}

}  // namespace

// Shared with the printing code.
void ks_font_raise(i32 code) {
  // Before the module has its index (or when the registry was full) a report
  // would name another module's table.
  if (ks_font_module <= 0) return;
  ks_error_raise(ks_font_module, code, ks_font_config);
}

i32 ks_font_init(u32 *report) {
  if (ks_font_module) return 0;
  ks_font_config = report;
  ks_font_text = (char *)ks_mem_malloc(KS_FONT_TEXT_SIZE);
  if (!ks_font_text) return 0;
  ks_font_text[0] = 0;
  ks_font_text_size = KS_FONT_TEXT_SIZE;
  ks_font_module = ks_error_register("Font", ks_font_messages);
  ks_font_load_count = -1;
  return 1;
}

void ks_font_deinit(void) {
  if (ks_font_codes) ks_mem_free(ks_font_codes);
  ks_font_codes = nullptr;
  ks_font_codes_capacity = 0;
  ks_font_code_count = 0;
  if (ks_font_text) ks_mem_free(ks_font_text);
  ks_font_text = nullptr;
  ks_font_text_size = 0;
  ks_error_detail_text[0] = 0;
  ks_font_module = 0;
  ks_font_config = nullptr;
  ks_font_load_count = -1;
}

// ---------------------------------------------------------------------------
// Look-ups

int ks_font_compare_codes(const void *a, const void *b) {
  const KS_CHAR *ca = (const KS_CHAR *)a;
  const KS_CHAR *cb = (const KS_CHAR *)b;
  // The sign of a.code - b.code, without the wrap a difference of two
  // unsigned codes far apart would take.
  return (ca->code > cb->code) - (ca->code < cb->code);
}

i32 ks_font_find(KS_FONT *font, u32 code) {
  if (!font || !font->table) return 0;
  bool loading = ks_font_load_count >= 0;
  if (!loading && font->count >= 10) {
    KS_CHAR key = {code, 0, nullptr};
    KS_CHAR *hit = (KS_CHAR *)bsearch(&key, font->table, (size_t)font->count, sizeof(KS_CHAR),
                                      ks_font_compare_codes);
    if (hit) return (i32)(hit - font->table) + 1;
  } else {
    for (i32 i = 0; i < font->count; i++)
      if (font->table[i].data && font->table[i].code == code) return i + 1;
  }
  return loading ? 0 : font->default_char;
}

KS_CHAR_DATA *ks_font_get_char_data(KS_FONT *font, u32 code) {
  i32 index = ks_font_find(font, code);
  if (index < 1 || index > font->count) return nullptr;
  return font->table[index - 1].data;
}

i16 ks_font_get_frame_count(KS_FONT *font, u32 code) {
  if (!font || !font->width) return 0;
  KS_CHAR_DATA *data = ks_font_get_char_data(font, code);
  return data ? data->frame_count : 0;
}

KS_BITMAP *ks_font_get_frame(KS_FONT *font, u32 code, i16 frame, KS_RECT *boxes) {
  if (!font || !font->width) return nullptr;
  KS_CHAR_DATA *data = ks_font_get_char_data(font, code);
  if (!data || data->frame_count < 1 || !data->frames) return nullptr;
  i32 n = frame;
  if (n < 1)
    n = 1;
  else if (n > data->frame_count)
    n = (n - 1) % data->frame_count + 1;
  KS_CHAR_FRAME *f = &data->frames[n - 1];
  if (boxes) {
    boxes[0] = f->source;
    boxes[1] = f->ink;
    boxes[2] = f->third;
  }
  return f->bitmap;
}

// ---------------------------------------------------------------------------
// Release

i32 ks_font_char_data_free(KS_CHAR_DATA *data) {
  if (!data) return 0;
  if (data->frames) {
    for (i32 i = 0; i < data->frame_count; i++) {
      KS_CHAR_FRAME *f = &data->frames[i];
      if (f->owns && f->bitmap) {
        ks_bit_free(f->bitmap);
        ks_mem_free(f->bitmap);
      }
    }
    ks_mem_free(data->frames);
  }
  ks_mem_free(data);
  return 1;
}

namespace {

// Frees whatever a font record holds, loaded or half-loaded, and zeroes it.
void font_release(KS_FONT *font) {
  if (font->name) ks_mem_free(font->name);
  if (font->palette) ks_pal_free(font->palette);
  if (font->table) {
    for (i32 i = 0; i < font->count; i++)
      if (font->table[i].owns_data && font->table[i].data) ks_font_char_data_free(font->table[i].data);
    ks_mem_free(font->table);
  }
  memset(font, 0, sizeof(*font));
}

void bitmap_release(KS_BITMAP *bmp) {
  if (!bmp) return;
  ks_bit_free(bmp);
  ks_mem_free(bmp);
}

}  // namespace

void ks_font_free(KS_FONT *font) {
  if (!font || !font->width) return;
  font_release(font);
}

// ---------------------------------------------------------------------------
// UTF-8 decoding

namespace {

// Makes room for `need` codes; false (message 3) when memory fails.
bool codes_grow(u32 **buffer, i32 *capacity, i32 need) {
  u32 *grown = (u32 *)ks_mem_realloc(*buffer, (u32)need * (u32)sizeof(u32));
  if (!grown) {
    ks_font_raise(KS_FONT_ERR_MEMORY);
    return false;
  }
  if (font_reporting()) {
    char name[64];
    snprintf(name, sizeof(name), "ks_font_utf_8_to_unicode buffer [%d]", need);
    ks_mem_name(grown, name);
  }
  *buffer = grown;
  *capacity = need;
  return true;
}

// Reports a bad sequence: the lead byte and the bytes it claims, cut at the
// terminator, so a sequence at the end of the text never shows bytes past it.
void utf_8_report(const char *text, const u8 *lead, i32 length) {
  if (!font_reporting()) return;
  char shown[5] = {0, 0, 0, 0, 0};
  i32 show = length == 2 ? 1 : length;
  for (i32 i = 0; i < show && lead[i]; i++) shown[i] = (char)lead[i];
  ks_error_detail_set("In %s, %s is an invalid UTF-8 code", text, shown);
  ks_font_raise(KS_FONT_ERR_UTF_8);
}

}  // namespace

i32 ks_font_utf_8_to_unicode(u32 **buffer, i32 *capacity, const char *text, u8 flags) {
  if (!text || !buffer) return 0;
  if (!capacity && !(flags & KS_FONT_UTF_GROW)) return 0;
  i32 local_capacity = 0;
  if (!capacity) capacity = &local_capacity;
  if (!*buffer || *capacity < 0) *capacity = 0;
  const size_t length = strlen(text);
  if (length >= 0x7FFFFFFF / sizeof(u32)) return 0;

  if (!(flags & KS_FONT_UTF_8)) {
    if (*capacity < (i32)length + 1 && !codes_grow(buffer, capacity, (i32)length + 1)) return 0;
    for (size_t i = 0; i < length; i++) (*buffer)[i] = (u8)text[i];
    (*buffer)[length] = 0;
    return (i32)length;
  }

  const u8 *p = (const u8 *)text;
  i32 count = 0;
  while (*p) {
    u32 code;
    i32 size = 1;
    u8 lead = *p;
    if (lead < 0x80) {
      code = lead;
    } else {
      i32 want = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
      bool good = want != 0;
      // Continuation bytes are looked at one by one, so the terminator ends
      // the sequence before anything past it is read.
      for (i32 i = 1; good && i < want; i++)
        if ((p[i] & 0xC0) != 0x80) good = false;
      if (good) {
        code = lead & (want == 2 ? 0x1F : want == 3 ? 0x0F : 0x07);
        for (i32 i = 1; i < want; i++) code = (code << 6) | (p[i] & 0x3F);
        size = want;
      } else {
        // The lead byte stands for itself and decoding goes on behind it.
        utf_8_report(text, p, want ? want : 1);
        code = lead;
      }
    }
    if (count >= *capacity) {
      if (!(flags & KS_FONT_UTF_GROW)) break;
      // A text never has more codes than bytes.
      if (!codes_grow(buffer, capacity, (i32)length + 1)) return 0;
    }
    (*buffer)[count++] = code;
    p += size;
  }
  if (count >= *capacity) {
    if (flags & KS_FONT_UTF_GROW) {
      if (!codes_grow(buffer, capacity, count + 1)) return 0;
    } else {
      // Cut where the codes no longer fit: the last slot ends them.
      if (*capacity < 1) return 0;
      count = *capacity - 1;
    }
  }
  (*buffer)[count] = 0;
  return count;
}

// ---------------------------------------------------------------------------
// Rows of characters

namespace {

// Room for one more entry; the table grows by `step` zeroed entries when full.
bool table_room(KS_FONT *font, i32 step) {
  if (ks_font_load_count < font->count) return true;
  if (step < 1) step = 1;
  i32 capacity = font->count + step;
  KS_CHAR *grown = (KS_CHAR *)ks_mem_realloc(font->table, (u32)capacity * (u32)sizeof(KS_CHAR));
  if (!grown) {
    ks_font_raise(KS_FONT_ERR_MEMORY);
    return false;
  }
  memset(grown + font->count, 0, (size_t)step * sizeof(KS_CHAR));
  font->table = grown;
  font->count = capacity;
  return true;
}

// True when the cell holds no opaque pixel: the bounds then fall back to the
// whole picture, and the cell's own extent is the sound box.
bool bounds_fell_back(const KS_BITMAP *bmp, const KS_RECT *cell) {
  if (bmp->box.x != 0 || bmp->box.y != 0 || bmp->box.w != bmp->w || bmp->box.h != bmp->h) return false;
  return !(cell->x == 0 && cell->y == 0 && cell->w == bmp->w && cell->h == bmp->h);
}

}  // namespace

i32 ks_font_add_row(KS_FONT *font, KS_BITMAP *bitmap, KS_RECT *cell, const u32 *codes, i32 count,
                    u32 options) {
  if (!font || !bitmap || !cell || !codes) return 1;
  i32 failed = 0;
  for (i32 k = 0; k < count; k++, cell->x = (i16)(cell->x + cell->w)) {
    u32 code = codes[k];
    i32 index = ks_font_find(font, code);
    KS_CHAR *entry;
    if (!index) {
      if (!table_room(font, FONT_TABLE_STEP)) {
        failed = 1;
        continue;
      }
      entry = &font->table[ks_font_load_count];
    } else if (!(options & KS_FONT_LOAD_FRAMES)) {
      if (code < 256)
        ks_error_detail_set("%c", (char)code);
      else
        ks_error_detail_set("%04x", code);
      ks_font_raise(KS_FONT_ERR_DUPLICATE);
      continue;
    } else {
      entry = &font->table[index - 1];
    }
    if (!entry->data) {
      KS_CHAR_DATA *data = (KS_CHAR_DATA *)ks_mem_calloc(1, sizeof(KS_CHAR_DATA));
      if (!data) {
        ks_font_raise(KS_FONT_ERR_MEMORY);
        failed = 1;
        continue;
      }
      entry->code = code;
      entry->owns_data = 1;
      entry->data = data;
      ks_font_load_count++;
    }
    KS_CHAR_DATA *data = entry->data;
    KS_CHAR_FRAME *frames = nullptr;
    if (data->frame_count < 0x7FFF)
      frames = (KS_CHAR_FRAME *)ks_mem_realloc(data->frames,
                                               (u32)(data->frame_count + 1) * (u32)sizeof(KS_CHAR_FRAME));
    if (!frames) {
      if (code < 256)
        ks_error_detail_set("%c", (char)code);
      else
        ks_error_detail_set("%04x", code);
      ks_font_raise(KS_FONT_ERR_FRAME_MEMORY);
      failed = 1;
      continue;
    }
    data->frames = frames;
    KS_CHAR_FRAME *f = &frames[data->frame_count++];
    memset(f, 0, sizeof(*f));
    f->bitmap = bitmap;
    f->owns = ks_font_next_owns;
    ks_font_next_owns = 0;
    f->source = *cell;
    if (!font->palette && bitmap->palette) {
      font->palette = bitmap->palette;
      font->palette->ref_count++;
    }
    if (options & KS_FONT_LOAD_BOXES) {
      KS_RECT clip = *cell;
      bool computed = ks_bit_bounds(bitmap, &clip, 0) != 0;
      if (code == 32) {
        // A blank is half a cell wide, at the blank's own cell.
        f->ink = {cell->x, cell->y, (i16)(cell->w / 2), cell->h};
        f->third = f->ink;
      } else if (!computed || bounds_fell_back(bitmap, cell)) {
        f->ink = *cell;
        f->third = *cell;
      } else {
        f->ink = bitmap->box_columns;
        f->third = bitmap->box_rows;
      }
    } else {
      f->ink = *cell;
      f->third = *cell;
    }
  }
  return failed;
}

i32 ks_font_check_row_fits(KS_FONT *font, KS_BITMAP *bitmap, const char *picture, const char *font_file,
                           KS_RECT *cell, const char *row, i32 count) {
  (void)font;
  if (!bitmap || !cell) return 0;
  i64 right = (i64)cell->x + (i64)count * cell->w;
  i64 bottom = (i64)cell->y + cell->h;
  if (right <= bitmap->w && bottom <= bitmap->h) return 1;
  ks_error_detail_set("Bitmap %s [%s] is %dx%d, and characters \"%s\" are %dx%d", picture ? picture : "",
                      font_file ? font_file : "", bitmap->w, bitmap->h, row ? row : "", count * cell->w,
                      cell->h);
  ks_font_raise(KS_FONT_ERR_BITMAP_SMALL);
  return 0;
}

void ks_font_anim_bounds(KS_ANIM *anim, i16 *box) {
  if (!anim || !anim->pixels || !box) return;
  for (i32 y = 0; y < anim->height; y++) {
    const u8 *row = anim->pixels + (size_t)y * anim->width;
    for (i32 x = 0; x < anim->width; x++) {
      if (!row[x]) continue;
      if (x < box[0]) box[0] = (i16)x;
      if (y < box[1]) box[1] = (i16)y;
      if (x > box[2]) box[2] = (i16)x;
      if (y > box[3]) box[3] = (i16)y;
    }
  }
}

// ---------------------------------------------------------------------------
// Loading

namespace {

struct FontLoad {
  KS_FONT *font;
  const char *file;
  char folder[FONT_DIR_SIZE];
  u32 options;
  u8 decode_flags;
  bool failed;
};

// The number of codes of a row whose cells lie wholly inside the bitmap.
i32 cells_fitting(const KS_BITMAP *bmp, const KS_RECT *cell, i32 count) {
  if (cell->w < 1 || cell->h < 1 || cell->x < 0 || cell->y < 0) return 0;
  if ((i32)cell->y + cell->h > bmp->h || cell->x >= bmp->w) return 0;
  i32 fit = (bmp->w - cell->x) / cell->w;
  return fit < count ? fit : count;
}

// Reads a line key, decodes it into the shared code buffer; -1 when missing.
i32 read_line(FontLoad *load, const char *section, i32 j, char *text) {
  char key[16];
  snprintf(key, sizeof(key), "Line%03d", j);
  if (!ks_io_ini_get_string(section, key, text, FONT_LINE_MAX, load->file)) return -1;
  i32 n = ks_font_utf_8_to_unicode(&ks_font_codes, &ks_font_codes_capacity, text, load->decode_flags);
  ks_font_code_count = n;
  return n;
}

// Checks a row and adds the characters whose cells fit; cells past the
// bitmap are dropped so that no copy ever reads outside it.
void add_checked_row(FontLoad *load, KS_BITMAP *bmp, const char *picture, KS_RECT *cell, const char *text,
                     i32 count) {
  if (count <= 0) return;
  if (!ks_font_check_row_fits(load->font, bmp, picture, load->file, cell, text, count)) {
    count = cells_fitting(bmp, cell, count);
    load->failed = true;
  }
  if (count > 0 && ks_font_add_row(load->font, bmp, cell, ks_font_codes, count, load->options))
    load->failed = true;
}

bool read_int(const char *section, const char *key, i32 *value, const char *file) {
  return ks_io_ini_get_int(section, key, value, file) > 0;
}

void load_picture(FontLoad *load, const char *section, const char *path, i32 lines, i16 cell_w, i16 cell_h) {
  KS_BITMAP *bmp = (KS_BITMAP *)ks_mem_calloc(1, sizeof(KS_BITMAP));
  if (!bmp) {
    ks_font_raise(KS_FONT_ERR_MEMORY);
    load->failed = true;
    return;
  }
  if (!ks_bit_load(bmp, path, load->options & KS_BIT_LOAD_PALETTE)) {
    ks_bit_free(bmp);
    ks_mem_free(bmp);
    load->failed = true;
    return;
  }
  ks_font_next_owns = 1;
  char text[FONT_LINE_MAX + 1];
  for (i32 j = 1; j <= lines; j++) {
    // Rows below the picture hold no cell: the first is reported, and a huge
    // line count ends here.
    if ((i64)(j - 1) * cell_h >= bmp->h) {
      load->failed = true;
      i32 n = read_line(load, section, j, text);
      i32 row_y = (j - 1) * cell_h;
      KS_RECT cell = {0, (i16)(row_y > 0x7FFF ? 0x7FFF : row_y), cell_w, cell_h};
      if (n > 0) ks_font_check_row_fits(load->font, bmp, path, load->file, &cell, text, n);
      break;
    }
    i32 n = read_line(load, section, j, text);
    if (n < 0) {
      load->failed = true;
      continue;
    }
    KS_RECT cell = {0, (i16)((j - 1) * cell_h), cell_w, cell_h};
    add_checked_row(load, bmp, path, &cell, text, n);
  }
  // A picture none of whose cells was taken belongs to nobody.
  if (ks_font_next_owns) bitmap_release(bmp);
  ks_font_next_owns = 0;
}

void load_animation(FontLoad *load, const char *section, const char *path, i32 type, i32 lines) {
  KS_ANIM anim;
  if (!ks_anim_open(&anim, path, KS_ANIM_FLC)) {
    load->failed = true;
    return;
  }
  KS_FONT *font = load->font;
  // Cut frames are bitmaps, whose sizes are signed 16-bit values: a wider or
  // taller frame has no bitmap form, and its cells would be read at the wrong
  // places.
  if (anim.width > 0x7FFF || anim.height > 0x7FFF) {
    ks_anim_close(&anim);
    load->failed = true;
    return;
  }
  // Sizes from the file may be anything: the region is worked out wide enough
  // for their sums and products.
  i64 x = 0, y = 0, w = 0, h = 0;
  if (type == 4 || type == 6) {
    w = font->width;
    h = (i64)font->height * lines;
  } else {
    i32 sx = 0, sy = 0, sw = 0, sh = 0;
    read_int(section, "X", &sx, load->file);
    read_int(section, "Y", &sy, load->file);
    read_int(section, "Width", &sw, load->file);
    read_int(section, "Height", &sh, load->file);
    if (sw == 0 && sh == 0) {
      i16 box[4] = {(i16)anim.width, (i16)anim.height, 0, 0};
      for (u32 i = 0; i < anim.frame_count; i++) {
        if (ks_anim_next_frame(&anim, 1) == 1) ks_font_anim_bounds(&anim, box);
      }
      x = box[0];
      y = box[1];
      w = box[2] - box[0] + 1;
      h = box[3] - box[1] + 1;
    } else {
      x = sx;
      y = sy;
      w = sw;
      h = sh;
    }
  }
  // The region is cut to the frame: the 8-bit copy reads only what it is
  // given, so a region past the frame would read outside it.
  i64 x2 = x + w, y2 = y + h;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x2 > anim.width) x2 = anim.width;
  if (y2 > anim.height) y2 = anim.height;
  w = x2 - x;
  h = y2 - y;
  i32 row_h = lines >= 1 ? (i32)(h / lines) : 0;
  if (lines < 1 || w < 1 || h < 1 || row_h < 1) {
    ks_anim_close(&anim);
    load->failed = true;
    return;
  }
  KS_RECT region = {(i16)x, (i16)y, (i16)w, (i16)h};
  KS_RECT size = {0, 0, (i16)w, (i16)h};
  char text[FONT_LINE_MAX + 1];
  for (i32 j = 1; j <= lines; j++) {
    i32 n = read_line(load, section, j, text);
    if (n < 0) {
      load->failed = true;
      continue;
    }
    if (n == 0) continue;
    KS_RECT cell = {0, (i16)((j - 1) * row_h), (i16)w, (i16)row_h};
    // Every frame holds the same cells; the row is checked once against the
    // frame size and cut to what fits.
    KS_BITMAP shape = {};
    shape.w = (i16)w;
    shape.h = (i16)h;
    if (!ks_font_check_row_fits(font, &shape, path, load->file, &cell, text, n)) {
      n = cells_fitting(&shape, &cell, n);
      load->failed = true;
      if (n < 1) continue;
    }
    // Later frames add to the characters the first frame brought in; a code
    // the font already had stays a duplicate in every frame.
    u8 fresh[FONT_LINE_MAX + 1];
    for (i32 k = 0; k < n; k++) {
      fresh[k] = ks_font_find(font, ks_font_codes[k]) == 0;
      for (i32 m = 0; m < k && fresh[k]; m++)
        if (ks_font_codes[m] == ks_font_codes[k]) fresh[k] = 0;
    }
    ks_anim_rewind(&anim);
    ks_anim_clear(&anim);
    bool first = true;
    KS_BITMAP frame_view = {};
    frame_view.w = (i16)anim.width;
    frame_view.h = (i16)anim.height;
    frame_view.bpp = 8;
    for (u32 i = 0; i < anim.frame_count; i++) {
      if (ks_anim_next_frame(&anim, 1) != 1) continue;
      frame_view.pixels = anim.pixels;
      frame_view.palette = anim.palette;
      KS_BITMAP *bmp = (KS_BITMAP *)ks_mem_calloc(1, sizeof(KS_BITMAP));
      if (!bmp || !ks_bit_alloc(bmp, &size, 8)) {
        if (bmp) ks_mem_free(bmp);
        ks_font_raise(KS_FONT_ERR_MEMORY);
        load->failed = true;
        break;
      }
      ks_bit_copy_soft_8(bmp, &frame_view, nullptr, &region, 0);
      if (first || anim.palette_changed) {
        bmp->palette = anim.palette ? ks_pal_alloc(anim.palette, 256, KS_PAL_RGB) : nullptr;
      } else {
        bmp->palette = anim.palette;
        if (bmp->palette) bmp->palette->ref_count++;
      }
      ks_font_next_owns = 1;
      if (first) {
        KS_RECT row_cell = cell;
        if (ks_font_add_row(font, bmp, &row_cell, ks_font_codes, n, load->options)) load->failed = true;
      } else {
        for (i32 k = 0; k < n; k++) {
          if (!fresh[k] && !(load->options & KS_FONT_LOAD_FRAMES)) continue;
          KS_RECT one = {(i16)(cell.x + k * cell.w), cell.y, cell.w, cell.h};
          if (ks_font_add_row(font, bmp, &one, &ks_font_codes[k], 1, load->options | KS_FONT_LOAD_FRAMES))
            load->failed = true;
        }
      }
      first = false;
      if (ks_font_next_owns) bitmap_release(bmp);
      ks_font_next_owns = 0;
    }
  }
  ks_anim_close(&anim);
}

void load_file(FontLoad *load, i32 i) {
  KS_FONT *font = load->font;
  char section[16];
  snprintf(section, sizeof(section), font->version == 2 ? "File%06d" : "File%03d", i);
  char name[FONT_FILE_NAME_MAX + 1];
  i32 type = 0, lines = 0;
  if (!ks_io_ini_get_string(section, "Name", name, FONT_FILE_NAME_MAX, load->file) ||
      !read_int(section, "Type", &type, load->file)) {
    load->failed = true;
    return;
  }
  ks_io_ini_set_mode(nullptr, 4);
  bool have_lines = read_int(section, "NumLines", &lines, load->file);
  ks_io_ini_set_mode(nullptr, 8);
  if (!have_lines) have_lines = read_int(section, "NbLines", &lines, load->file);
  if (!have_lines) {
    load->failed = true;
    return;
  }
  char path[FONT_DIR_SIZE + FONT_FILE_NAME_MAX + 1];
  snprintf(path, sizeof(path), "%s%s", load->folder, name);
  switch (type) {
    case 1:
    case 2: {
      i32 cw = font->width, ch = font->height;
      if (type == 2) {
        // Each size replaces the font's only when the section gives it.
        i32 value = 0;
        ks_io_ini_set_mode(nullptr, 4);
        if (read_int(section, "Width", &value, load->file)) cw = value;
        if (read_int(section, "Height", &value, load->file)) ch = value;
        ks_io_ini_set_mode(nullptr, 8);
      }
      if (cw < 1 || ch < 1 || cw > 0x7FFF || ch > 0x7FFF) {
        load->failed = true;
        return;
      }
      load_picture(load, section, path, lines, (i16)cw, (i16)ch);
      break;
    }
    case 4:
    case 5:
    case 6:
    case 7:
      ks_io_ini_set_mode(nullptr, 4);
      load_animation(load, section, path, type, lines);
      ks_io_ini_set_mode(nullptr, 8);
      break;
    default:
      load->failed = true;
      break;
  }
}

// The blank every font has: half a cell of nothing.
void add_blank(FontLoad *load) {
  KS_FONT *font = load->font;
  if (!table_room(font, 1)) {
    load->failed = true;
    return;
  }
  font_name(font->table, "KS_CHAR Space Character");
  KS_CHAR *entry = &font->table[ks_font_load_count];
  KS_CHAR_DATA *data = (KS_CHAR_DATA *)ks_mem_calloc(1, sizeof(KS_CHAR_DATA));
  KS_CHAR_FRAME *frame = (KS_CHAR_FRAME *)ks_mem_calloc(1, sizeof(KS_CHAR_FRAME));
  KS_BITMAP *bmp = (KS_BITMAP *)ks_mem_calloc(1, sizeof(KS_BITMAP));
  KS_RECT rect = {0, 0, (i16)font->width, (i16)font->height};
  // The blank takes the depth of the font's first glyph; an entry left
  // without a frame by a failed allocation gives none.
  const KS_CHAR_DATA *first = font->table[0].data;
  bool has_depth = first && first->frame_count > 0 && first->frames && first->frames[0].bitmap;
  u8 depth = has_depth ? (u8)first->frames[0].bitmap->bpp : 0;
  if (!has_depth || !data || !frame || !bmp || !ks_bit_alloc(bmp, &rect, depth)) {
    if (data) ks_mem_free(data);
    if (frame) ks_mem_free(frame);
    if (bmp) ks_mem_free(bmp);
    ks_font_raise(KS_FONT_ERR_MEMORY);
    load->failed = true;
    return;
  }
  font_name(data, "KS_CHAR_DATA Space Character");
  font_name(bmp, "KS_BITMAP Space Character");
  bmp->palette = font->palette;
  if (bmp->palette) bmp->palette->ref_count++;
  frame->owns = 1;
  frame->bitmap = bmp;
  frame->source = rect;
  frame->ink = {0, 0, (i16)(font->width / 2), (i16)font->height};
  frame->third = frame->ink;
  data->frame_count = 1;
  data->frames = frame;
  entry->code = 32;
  entry->owns_data = 1;
  entry->data = data;
  ks_font_load_count++;
}

void add_aliases(FontLoad *load) {
  KS_FONT *font = load->font;
  ks_io_ini_set_mode(nullptr, 16);
  ks_io_ini_set_mode(nullptr, 4);
  char src_text[FONT_LINE_MAX + 1], dst_text[FONT_LINE_MAX + 1];
  bool both = ks_io_ini_get_string("Character Properties", "MapSrc", src_text, FONT_LINE_MAX, load->file) &&
              ks_io_ini_get_string("Character Properties", "MapDst", dst_text, FONT_LINE_MAX, load->file);
  ks_io_ini_set_mode(nullptr, 32);
  ks_io_ini_set_mode(nullptr, 8);
  if (!both) return;
  u32 *src = nullptr, *dst = nullptr;
  i32 src_cap = 0, dst_cap = 0;
  i32 ns = ks_font_utf_8_to_unicode(&src, &src_cap, src_text, load->decode_flags);
  i32 nd = ks_font_utf_8_to_unicode(&dst, &dst_cap, dst_text, load->decode_flags);
  i32 pairs = ns < nd ? ns : nd;
  for (i32 k = 0; k < pairs; k++) {
    if (ks_font_find(font, src[k])) continue;
    i32 target = ks_font_find(font, dst[k]);
    if (!target) continue;
    KS_CHAR_DATA *shared = font->table[target - 1].data;
    if (!table_room(font, pairs - k)) {
      load->failed = true;
      break;
    }
    KS_CHAR *entry = &font->table[ks_font_load_count++];
    entry->code = src[k];
    entry->owns_data = 0;
    entry->data = shared;
  }
  if (src) ks_mem_free(src);
  if (dst) ks_mem_free(dst);
}

i64 font_file_size(const char *name) {
  KS_FILE *file = ks_io_fopen(name, "rb");
  if (!file) return 0;
  long size = -1;
  if (ks_io_fseek(file, 0, SEEK_END) == 0) size = ks_io_ftell(file);
  ks_io_fclose(file);
  return size < 0 ? 0 : size;
}

// Ends a load that failed with one of the messages 0..4: nothing the record
// held stays allocated.
i32 load_refused(FontLoad *load, i32 code, bool kept) {
  ks_font_raise(code);
  if (kept) ks_io_ini_set_mode(load->file, KEEP_CLOSE);
  font_release(load->font);
  ks_font_load_count = -1;
  ks_font_next_owns = 0;
  return 0;
}

}  // namespace

i32 ks_font_load(KS_FONT *font, const char *file_name, u32 options) {
  if (!font) {
    ks_font_raise(KS_FONT_ERR_POINTER);
    return 0;
  }
  memset(font, 0, sizeof(*font));
  if (!file_name || !ks_io_exists(file_name, 3)) {
    ks_error_detail_set("%s", file_name ? file_name : "(null)");
    ks_font_raise(KS_FONT_ERR_NO_FILE);
    return 0;
  }
  FontLoad load = {};
  load.font = font;
  load.file = file_name;
  load.options = options;
  if (ks_io_fgetdir(file_name, load.folder, FONT_DIR_SIZE) <= 0) load.folder[0] = 0;
  // A file some other reader keeps open is left to it.
  bool kept = ks_io_ini_set_mode(file_name, KEEP_OPEN) != 0;

  const char *props = "Font Properties";
  char name[FONT_NAME_MAX + 1];
  bool complete = ks_io_ini_get_string(props, "Name", name, FONT_NAME_MAX, file_name) > 0;
  if (complete) {
    font->name = (char *)ks_mem_malloc((u32)strlen(name) + 1);
    if (!font->name) return load_refused(&load, KS_FONT_ERR_MEMORY, kept);
    memcpy(font->name, name, strlen(name) + 1);
  }
  i32 version = 1, width = 0, height = 0, files = 0;
  ks_io_ini_set_mode(nullptr, 4);
  if (!read_int(props, "Version", &version, file_name) || version != 2) version = 1;
  ks_io_ini_set_mode(nullptr, 8);
  font->version = (u32)version;
  complete = read_int(props, "Width", &width, file_name) && complete;
  complete = read_int(props, "Height", &height, file_name) && complete;
  ks_io_ini_set_mode(nullptr, 4);
  bool have_files = read_int(props, "NumFiles", &files, file_name);
  ks_io_ini_set_mode(nullptr, 8);
  if (!have_files) have_files = read_int(props, "NbFiles", &files, file_name);
  complete = complete && have_files;
  // A cell must have a size: the printing loops advance by it.
  if (complete && (width < 1 || height < 1 || width > 0x7FFF || height > 0x7FFF)) complete = false;
  if (!complete) {
    ks_error_detail_set("%s", file_name);
    return load_refused(&load, KS_FONT_ERR_FORMAT, kept);
  }
  font->width = (u16)width;
  font->height = (u16)height;

  char palette[FONT_FILE_NAME_MAX + 1];
  ks_io_ini_set_mode(nullptr, 4);
  bool have_palette = ks_io_ini_get_string(props, "Palette", palette, FONT_FILE_NAME_MAX, file_name) > 0;
  ks_io_ini_set_mode(nullptr, 8);
  if (have_palette) {
    char path[FONT_DIR_SIZE + FONT_FILE_NAME_MAX + 1];
    snprintf(path, sizeof(path), "%s%s", load.folder, palette);
    font->palette = ks_pal_load(path);
    if (!font->palette) {
      ks_error_detail_set("%s", path);
      return load_refused(&load, KS_FONT_ERR_PALETTE, kept);
    }
  }

  load.decode_flags = KS_FONT_UTF_GROW | (version == 2 ? KS_FONT_UTF_8 : 0);
  // Every File section takes more than ten bytes of the file, so a count
  // beyond that names sections that cannot be there.
  i64 files_max = font_file_size(file_name) / 10 + 1;
  if (files > files_max) {
    files = (i32)files_max;
    load.failed = true;
  }
  ks_font_load_count = 0;
  for (i32 i = 1; i <= files; i++) load_file(&load, i);

  // With no character at all there is nothing to print, nor a depth to give
  // the blank.
  if (ks_font_load_count == 0) {
    ks_error_detail_set("%s", file_name);
    return load_refused(&load, KS_FONT_ERR_FORMAT, kept);
  }
  if (!ks_font_find(font, 32)) add_blank(&load);
  add_aliases(&load);

  if (load.failed) ks_font_raise(KS_FONT_ERR_SOME_CHARS);
  if (kept) ks_io_ini_set_mode(file_name, KEEP_CLOSE);

  if (ks_font_load_count < font->count) {
    KS_CHAR *shrunk = (KS_CHAR *)ks_mem_realloc(font->table, (u32)ks_font_load_count * (u32)sizeof(KS_CHAR));
    if (shrunk) font->table = shrunk;
  }
  font->count = ks_font_load_count;
  qsort(font->table, (size_t)font->count, sizeof(KS_CHAR), ks_font_compare_codes);
  ks_font_load_count = -1;
  i32 blank = ks_font_find(font, 32);
  // ks_font_find answers the default for a missing code; look for the blank itself.
  font->default_char = 1;
  if (blank >= 1 && blank <= font->count && font->table[blank - 1].code == 32) font->default_char = (u16)blank;
  return 1;
}
