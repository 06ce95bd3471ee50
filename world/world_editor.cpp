// The editor's 5 x 7 dot font, with which the editor overlay prints numbers.
#include <cstring>

#include "gen.h"
#include "ks_io.h"
#include "world.h"
#include "world_render_local.h"
#include "world_shade.h"

#define EDITOR_GLYPH_ROWS 7
#define EDITOR_FONT_BYTES (WORLD_EDITOR_GLYPHS * EDITOR_GLYPH_ROWS)  // 1568 read
#define EDITOR_FONT_BLOCK 1792

u8 *editor_font = nullptr;
u8 editor_char_map[256];

namespace {

const char *editor_text(const char *text) { return text ? text : "(null)"; }

// Pixel to normalised device coordinates, as the world's other overlay lines.
float editor_gl_x(i32 x) { return 2.0f * (float)x / (float)view_max_x - 1.0f; }
float editor_gl_y(i32 y) { return 1.0f - 2.0f * (float)y / (float)view_max_y; }

}  // namespace

void build_editor_char_map(void) {
  memset(editor_char_map, 0, sizeof(editor_char_map));
  for (int c = 'a'; c <= 'z'; c++) editor_char_map[c] = (u8)(c - 'a');
  for (int c = 'A'; c <= 'Z'; c++) editor_char_map[c] = (u8)(26 + c - 'A');
  for (int c = '0'; c <= '9'; c++) editor_char_map[c] = (u8)(52 + c - '0');
  static const u8 others[] = {'.', ',', ';', ':', 168, '?', 173, '!', '(', ')', 164,
                              165, 160, 130, 161, 162, 163, '-', '$', '%', '/'};
  for (size_t i = 0; i < sizeof(others); i++) editor_char_map[others[i]] = (u8)(62 + i);
}

void free_editor_font(void) {
  if (editor_font) engine_free(editor_font);
  editor_font = nullptr;
}

void load_editor_font(const char *name) {
  KS_FILE *file = name ? ks_io_fopen(name, "rb") : nullptr;
  if (!file) engine_fatal("Cant open the file %s\n", editor_text(name));
  free_editor_font();
  editor_font = (u8 *)engine_malloc(EDITOR_FONT_BLOCK, "mem font 2 in load editor font");
  if (!editor_font) {
    ks_io_fclose(file);
    engine_fatal("Not enough RAM to load the font %s\n", editor_text(name));
  }
  for (i32 i = 0; i < EDITOR_FONT_BYTES; i++) {
    int c = ks_io_fgetc(file);
    // A short file would leave glyphs of nothing but zeros, quietly blank.
    if (c < 0) {
      ks_io_fclose(file);
      free_editor_font();
      engine_fatal("The font %s ends after %d of its %d bytes\n", editor_text(name), (int)i,
                   EDITOR_FONT_BYTES);
    }
    editor_font[i] = (u8)c;
  }
  ks_io_fclose(file);
  build_editor_char_map();
}

void draw_editor_char(u8 c, i32 x, i32 y, i32, i32) {
  if (c == ' ' || !editor_font) return;
  // A glyph that would not fit whole is not drawn at all.
  if (x < 0 || x > view_max_x - 5 || y < 0 || y > view_max_y - 7) return;
  const u8 *glyph = editor_font + (size_t)editor_char_map[c] * EDITOR_GLYPH_ROWS;
  // The back end keeps a pixel projection; the dots are placed in normalised
  // coordinates, so both matrices are the identity while they are drawn.
  GLint mode;
  render_identity_begin(&mode);
  glDisable(GL_TEXTURE_2D);
  glColor3f(1.0f, 1.0f, 1.0f);
  glBegin(GL_POINTS);
  for (i32 row = 0; row < EDITOR_GLYPH_ROWS; row++) {
    for (i32 column = 0; column < 5; column++) {
      if (!(glyph[row] & (0x10 >> column))) continue;
      float gx = editor_gl_x(x + column), gy = editor_gl_y(y + row);
      if (gx > -1.0f && gx < 1.0f && gy > -1.0f && gy < 1.0f) glVertex3f(gx, gy, -1.0f);
    }
  }
  glEnd();
  render_identity_end(mode);
}

void draw_editor_text(const char *text, i32 x, i32 y, i32 colour, i32 flag) {
  if (!text) return;
  for (i64 at = x; *text; text++, at += 6) {
    // Past the right edge no later character can show.
    if (at > view_max_x) break;
    if (at >= 0) draw_editor_char((u8)*text, (i32)at, y, colour, flag);
  }
}
