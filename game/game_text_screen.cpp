// Text screens: a page covering the whole screen, a picture scaled to it and
// lines printed with a font of the page's own, all named by a page file. The
// help page is the one the game shows. A timeout keeps a fresh page from
// closing at once and a closed one from opening again at once.
#include <climits>
#include <cstring>

#include "game.h"

namespace {

// One INI read, as a block of its parameters.
typedef struct Text_Screen_String_Read {
  const char *section;
  const char *key;
  char *destination;
  u32 size;  // characters at most; the destination holds one more
  const char *file;
} Text_Screen_String_Read;

typedef struct Text_Screen_Int_Read {
  const char *section;
  const char *key;
  i32 *destination;
  const char *file;
} Text_Screen_Int_Read;

constexpr u32 TEXT_SCREEN_VALUE = 255;  // characters of a file name or a line

i32 Text_Screen_Get_String(Text_Screen_String_Read *read) {
  return ks_io_ini_get_string(read->section, read->key, read->destination, read->size, read->file);
}

// A missing key reads as 0.
i32 Text_Screen_Get_Int(Text_Screen_Int_Read *read) {
  *read->destination = 0;
  return ks_io_ini_get_int(read->section, read->key, read->destination, read->file);
}

i32 read_int(const char *section, const char *key, const char *file) {
  i32 value = 0;
  Text_Screen_Int_Read read = {section, key, &value, file};
  Text_Screen_Get_Int(&read);
  return value;
}

// Frees what a page holds, leaving the record's other fields as they are.
void release_page(Text_Screen *screen) {
  ks_bit_free(&screen->background);
  screen->background = KS_BITMAP{};
  ks_font_free(&screen->font);
  screen->font = KS_FONT{};
  if (screen->lines) {
    for (i32 n = 0; n < screen->line_count; n++)
      if (screen->lines[n]) ks_mem_free(screen->lines[n]);
    ks_mem_free(screen->lines);
  }
  screen->lines = nullptr;
  screen->line_count = 0;
}

}  // namespace

char *Text_Screen_Strdup(const char *text) {
  if (!text) return nullptr;
  size_t length = strlen(text);
  char *copy = (char *)ks_mem_malloc((u32)(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length + 1);
  return copy;
}

void Text_Screen_Load(Text_Screen *screen, const char *file) {
  if (!screen || !file) return;
  if (GetTickCount() < screen->tick) return;
  // A page loaded over an open one would lose the old one's blocks.
  if (screen->state & 1) release_page(screen);
  KS_RECT wanted = screen->wanted;
  *screen = Text_Screen{};
  screen->wanted = wanted;

  ks_io_ini_set_mode(file, KEEP_OPEN);
  char value[TEXT_SCREEN_VALUE + 1];
  Text_Screen_String_Read picture = {"Help", "Background", value, TEXT_SCREEN_VALUE, file};
  if (Text_Screen_Get_String(&picture) > 0 && ks_bit_load(&screen->background, value, KS_BIT_LOAD_PALETTE)) {
    if (screen->background.w != wanted.w || screen->background.h != wanted.h) {
      KS_RECT size = {0, 0, wanted.w, wanted.h};
      ks_bit_resize(&screen->background, &size, nullptr, 0);
    }
  } else {
    screen->background = KS_BITMAP{};
  }

  Text_Screen_String_Read font = {"Help", "Font", value, TEXT_SCREEN_VALUE, file};
  if (Text_Screen_Get_String(&font) > 0 &&
      !ks_font_load(&screen->font, value, KS_FONT_LOAD_PALETTE | KS_FONT_LOAD_BOXES))
    screen->font = KS_FONT{};

  screen->text_x = (i16)read_int("Help", "Text_X", file);
  screen->text_y = (i16)read_int("Help", "Text_Y", file);
  screen->timeout = (u32)read_int("Help", "Timeout", file);
  i32 count = read_int("Text", "NumberOfLines", file);
  // A negative count is no lines at all.
  if (count < 0) count = 0;
  if (count > 0) {
    screen->lines = (char **)ks_mem_calloc((u32)count, (u32)sizeof(char *));
    if (screen->lines) {
      screen->line_count = count;
      for (i32 n = 0; n < count; n++) {
        Text_Screen_String_Read line = {"Text", "Text", value, TEXT_SCREEN_VALUE, file};
        if (Text_Screen_Get_String(&line) > 0 || !ks_io_ini_missing_get(1))
          screen->lines[n] = Text_Screen_Strdup(value);
      }
    }
  }
  ks_io_ini_set_mode(file, KEEP_CLOSE);
  screen->tick = GetTickCount() + screen->timeout;
  screen->state = 1;
}

i32 Text_Screen_Open(Text_Screen *screen, const char *file) {
  if (!screen) return 0;
  if (screen->state & 1) return 1;
  if (GetTickCount() < screen->tick) return 0;
  Text_Screen_Load(screen, file);
  return (screen->state & 1) ? 1 : 0;
}

void Text_Screen_Paint(Text_Screen *screen, KS_BITMAP *dst, KS_FONT *font) {
  if (!screen || !dst) return;
  ks_bit_copy(dst, &screen->background, nullptr, nullptr, KS_BIT_SCALE);
  if (font && font->width) {
    i32 step = font->height + 1;
    i32 width = dst->w - screen->text_x;
    if (width > SHRT_MAX) width = SHRT_MAX;
    // The line's place is kept wider than the rectangle's 16 bits: a long page
    // would otherwise wrap round and print its later lines over the top. Lines
    // from the bottom edge on are off the page, so the printing ends there.
    i32 y = screen->text_y;
    for (i32 n = 0; n < screen->line_count && screen->lines && y < dst->h; n++, y += step) {
      KS_RECT area = {screen->text_x, (i16)y, (i16)width, (i16)font->height};
      if (screen->lines[n]) ks_font_print(font, dst, &area, 0x108, "%s", screen->lines[n]);
    }
  }
  screen->state = 3;
}

void Text_Screen_Draw(Text_Screen *screen, KS_BITMAP *dst) {
  if (screen && (screen->state & 1)) Text_Screen_Paint(screen, dst, &screen->font);
}

void Text_Screen_Free(Text_Screen *screen) {
  if (!screen) return;
  release_page(screen);
  screen->tick = GetTickCount() + screen->timeout / 2;
  screen->state = 0;
}

void Text_Screen_Close(Text_Screen *screen) {
  if (screen && (screen->state & 1)) Text_Screen_Free(screen);
}
