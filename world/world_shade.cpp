// The colour lookup tables, and the two software routines that go with them:
// the 8-bit PCX reader and the blending pass over the virtual screen.
#include <cstdio>
#include <cstring>

#include "ks_dsp.h"
#include "ks_io.h"
#include "world.h"
#include "world_shade.h"

u8 *transparency_tables[WORLD_SHADE_TABLE_SLOTS];
i32 transparency_table_count = 0;
i32 no_shade_marker = WORLD_SHADE_MARKER_UNSET;

namespace {

const char *shade_text(const char *text) { return text ? text : "(null)"; }

// The PCX header fields the reader uses (little-endian).
u32 shade_u16(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8); }

// What the PCX reader holds while it decodes: a fatal report releases it first.
struct pcx_work {
  KS_FILE *file;
  u8 *pixels;
  u8 *line;
};

// `format` holds at most one %s, for the file name.
[[noreturn]] void pcx_give_up(pcx_work *work, const char *format, const char *name) {
  if (work->line) engine_free(work->line);
  if (work->pixels) engine_free(work->pixels);
  if (work->file) ks_io_fclose(work->file);
  work->line = work->pixels = nullptr;
  work->file = nullptr;
  engine_fatal(format, shade_text(name));
}

// The next byte of the picture's run-length data, or -1 once the data (which
// stops where the palette tail starts) is spent.
int pcx_next(KS_FILE *file, u32 *remaining) {
  if (*remaining == 0) return -1;
  --*remaining;
  int c = ks_io_fgetc(file);
  return c < 0 ? -1 : c & 0xFF;
}

}  // namespace

void free_transparency_tables(void) {
  // Every slot is looked at, not only the last file's count, so a table of an
  // earlier, larger file is never left behind.
  for (i32 i = 0; i < WORLD_SHADE_TABLE_SLOTS; i++) {
    if (transparency_tables[i]) engine_free(transparency_tables[i]);
    transparency_tables[i] = nullptr;
  }
}

void load_transparency_tables(const char *name) {
  KS_FILE *file = name ? ks_io_fopen(name, "rb") : nullptr;
  if (!file) engine_fatal("Can't open the colour tables file %s", shade_text(name));
  int first = ks_io_fgetc(file);
  if (first < 0) {
    ks_io_fclose(file);
    engine_fatal("The colour tables file %s is empty", shade_text(name));
  }
  // The count is a signed byte: a count outside the slots would write past them.
  i32 count = (i8)(u8)first;
  if (count < 0 || count > WORLD_SHADE_TABLE_SLOTS) {
    ks_io_fclose(file);
    engine_fatal("The colour tables file %s holds %d tables; 0 to %d can be loaded", shade_text(name),
                 (int)count, WORLD_SHADE_TABLE_SLOTS);
  }
  free_transparency_tables();
  transparency_table_count = count;
  for (i32 i = 0; i < count; i++) {
    u8 *table = (u8 *)engine_malloc(WORLD_SHADE_TABLE_SIZE, "1 tabla trans in load transparency tables");
    if (!table) {
      ks_io_fclose(file);
      free_transparency_tables();
      engine_fatal("Not enough memory for transparency tables");
    }
    transparency_tables[i] = table;
    // A short table would shade with whatever its block held before.
    if (ks_io_fread(table, 1, WORLD_SHADE_TABLE_SIZE, file) != WORLD_SHADE_TABLE_SIZE) {
      ks_io_fclose(file);
      free_transparency_tables();
      engine_fatal("The colour tables file %s ends inside table %d of %d", shade_text(name), (int)i,
                   (int)count);
    }
  }
  ks_io_fclose(file);
  if (count > 4) {
    no_shade_marker = WORLD_SHADE_MARKER;
    engine_beep_stub(100, 100);
  }
}

void load_pcx_file(const char *name, i32 colours, i32 first, i32 target, world_pcx_picture *out) {
  if (!out) return;
  memset(out, 0, sizeof(*out));
  pcx_work work = {nullptr, nullptr, nullptr};
  work.file = name ? ks_io_fopen(name, "rb") : nullptr;
  if (!work.file) engine_fatal("Cant open the file %s\n", shade_text(name));
  long size = -1;
  if (ks_io_fseek(work.file, 0, SEEK_END) == 0) size = ks_io_ftell(work.file);
  if (size < 128 || size > 0x7FFFFFFFL)
    pcx_give_up(&work, "The file %s is too short for a PCX picture\n", name);
  // The picture's colours sit in the last 768 bytes; those asked for are read
  // and dropped, and must lie inside that tail.
  if (colours > 0) {
    if (first < 0 || first > 255 || colours > 256 - first || size < 128 + 768)
      pcx_give_up(&work, "The file %s has no such colours in its palette\n", name);
    u8 dropped[768];
    if (ks_io_fseek(work.file, (i32)(size - 768 + first * 3), SEEK_SET) != 0 ||
        ks_io_fread(dropped, 3, (size_t)colours, work.file) != (size_t)colours)
      pcx_give_up(&work, "The file %s has no such colours in its palette\n", name);
  }
  u8 header[128];
  ks_io_rewind(work.file);
  if (ks_io_fread(header, 1, sizeof(header), work.file) != sizeof(header))
    pcx_give_up(&work, "The file %s is too short for a PCX picture\n", name);
  // One plane of 8 bits is the only layout decoded here; another would come
  // out as a scrambled picture.
  if (header[0] != 10 || header[3] != 8 || header[65] != 1)
    pcx_give_up(&work, "The file %s is not an 8-bit PCX picture\n", name);
  u32 width = shade_u16(header + 8) + 1, height = shade_u16(header + 10) + 1;
  u32 line_bytes = shade_u16(header + 66);
  // Each row takes `width` bytes out of the line buffer.
  if (line_bytes < width) pcx_give_up(&work, "The file %s has lines shorter than its picture\n", name);
  u64 area = (u64)width * (u64)height;
  if (area > 0x7FFFFFFFull) pcx_give_up(&work, "Not enough memory for loading the file %s\n", name);
  // The run-length data end where the palette tail (the byte 12 and 768
  // bytes) starts, or at the file's end in a file without one.
  u32 remaining = (u32)(size - 128);
  if (remaining >= 769) {
    u8 mark = 0;
    if (ks_io_fseek(work.file, (i32)(size - 769), SEEK_SET) == 0 &&
        ks_io_fread(&mark, 1, 1, work.file) == 1 && mark == 12)
      remaining -= 769;
    ks_io_fseek(work.file, 128, SEEK_SET);
  }
  // No data byte gives more than 63 line bytes: a header that asks for more
  // lines than its data can hold is refused before the picture's block is
  // taken, so a few bytes cannot claim a block of gigabytes.
  if ((u64)height * line_bytes > (u64)remaining * 63)
    pcx_give_up(&work, "The file %s ends before its picture\n", name);
  work.pixels = (u8 *)engine_malloc((u32)area, "pcx data in load pcx file");
  if (!work.pixels) pcx_give_up(&work, "Not enough memory for loading the file %s\n", name);
  work.line = (u8 *)engine_malloc(line_bytes, "buffer in cargar pcx");
  if (!work.line) pcx_give_up(&work, "Not enough memory for buffer_aux", name);
  u8 shift = (u8)(target - first);
  for (u32 y = 0; y < height; y++) {
    u32 at = 0;
    while (at < line_bytes) {
      int b = pcx_next(work.file, &remaining);
      if (b < 0) pcx_give_up(&work, "The file %s ends before its picture\n", name);
      if (b >= 0xC0) {
        int value = pcx_next(work.file, &remaining);
        if (value < 0) pcx_give_up(&work, "The file %s ends before its picture\n", name);
        // A run that passes the line's end is cut there.
        u32 run = (u32)(b & 0x3F);
        if (run > line_bytes - at) run = line_bytes - at;
        memset(work.line + at, (u8)(value + shift), run);
        at += run;
      } else {
        work.line[at++] = (u8)(b + shift);
      }
    }
    memcpy(work.pixels + (size_t)y * width, work.line, width);
  }
  engine_free(work.line);
  ks_io_fclose(work.file);
  out->height = (i32)height;
  out->width = (i32)width;
  out->pixels = work.pixels;
}

void blend_rect_through_table(i32 x0, i32 y0, i32 x1, i32 y1, i32 horizontal, i32 vertical) {
  KS_BITMAP *screen = &ks_dsp_virtual_screen;
  const u8 *table = transparency_tables[1];
  if (!table || screen->bpp != 8 || !screen->pixels || screen->pixels == (u8 *)1 || screen->w < 1 ||
      screen->h < 1)
    return;
  // Rows are view_max_x + 1 bytes apart; only whole rows that lie in the
  // screen's buffer, and columns inside both the row and the bitmap, are
  // touched: the rectangle is cut to them.
  i64 pitch = (i64)view_max_x + 1;
  if (pitch < 1) return;
  i64 size = (i64)screen->w * screen->h;
  i64 columns = pitch < screen->w ? pitch : screen->w;
  i64 rows = size / pitch < screen->h ? size / pitch : screen->h;
  i64 left = x0 > 0 ? x0 : 0, top = y0 > 0 ? y0 : 0;
  i64 right = x1 < columns - 1 ? x1 : columns - 1, bottom = y1 < rows - 1 ? y1 : rows - 1;
  if (left > right || top > bottom) return;
  u8 *pixels = screen->pixels;
  for (i32 pass = 0; pass < horizontal; pass++) {
    for (i64 y = top; y <= bottom; y++) {
      u8 *row = pixels + y * pitch;
      for (i64 x = left; x < right; x++) row[x] = table[row[x + 1] * 256 + row[x]];
    }
  }
  for (i32 pass = 0; pass < vertical; pass++) {
    for (i64 y = top; y < bottom; y++) {
      u8 *row = pixels + y * pitch;
      for (i64 x = left; x <= right; x++) row[x] = table[row[x] * 256 + row[x + pitch]];
    }
  }
}
