// Colour lookup tables and shades, the level's background picture, and the
// editor's dot font.
#pragma once

#include "ks_bit.h"
#include "world.h"

// ---- Colour tables and shades ------------------------------------------------
#define WORLD_SHADE_TABLE_SLOTS 8
#define WORLD_SHADE_TABLE_SIZE 65536
// A shade is an offset into colour table 4: (tint * 16 + brightness) * 256.
// Offsets are kept instead of pointers so that a file of four tables or fewer
// (no table 4) still shades, and the unset marker stays apart from every shade.
#define WORLD_SHADE_NONE (-1)            // no shade: the current colour stays
#define WORLD_SHADE_MARKER_UNSET (-2)    // no_shade_marker before a file of 5+ tables
#define WORLD_SHADE_MARKER 3840          // tint 0 at brightness 15, drawn full white

extern u8 *transparency_tables[WORLD_SHADE_TABLE_SLOTS];
extern i32 transparency_table_count;
extern i32 no_shade_marker;

inline i32 world_shade(i32 tint, i32 brightness) { return (tint * 16 + brightness) * 256; }

void load_transparency_tables(const char *name);
void free_transparency_tables(void);

// ---- Background picture -------------------------------------------------------
extern KS_BITMAP background_picture;
extern u8 background_loaded, background_allocated;

void load_background(const char *name);
void unload_background(void);
void free_background(void);
void draw_background(double camera_x, double camera_height);

// ---- Editor dot font ------------------------------------------------------------
#define WORLD_EDITOR_GLYPHS 224
extern u8 *editor_font;           // 224 glyphs of 7 row bytes
extern u8 editor_char_map[256];

void load_editor_font(const char *name);
void free_editor_font(void);
void build_editor_char_map(void);
void draw_editor_char(u8 c, i32 x, i32 y, i32 colour, i32 flag);
void draw_editor_text(const char *text, i32 x, i32 y, i32 colour, i32 flag);

// ---- Software routines kept with the tables -------------------------------------
typedef struct world_pcx_picture {
  i32 height;
  i32 width;
  u8 *pixels;
} world_pcx_picture;

void load_pcx_file(const char *name, i32 colours, i32 first, i32 target, world_pcx_picture *out);
void blend_rect_through_table(i32 x0, i32 y0, i32 x1, i32 y1, i32 horizontal, i32 vertical);
