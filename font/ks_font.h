// Bitmap fonts: font files that cut pictures or FLI/FLC animations into
// character cells, the sorted character table with its look-ups, the UTF-8
// decoder, and measuring and printing formatted texts into bitmaps.
#pragma once

#include "ks_anim.h"
#include "ks_bit.h"
#include "ks_types.h"

// Load options
#define KS_FONT_LOAD_PALETTE 0x01  // pictures keep their palette (KS_BIT_LOAD_PALETTE)
#define KS_FONT_LOAD_BOXES 0x02    // ink and third boxes from the opaque pixels
#define KS_FONT_LOAD_FRAMES 0x04   // a character met again gains a frame

// Print flags, shared by ks_font_print, ks_font_measure and ks_font_draw_char
#define KS_FONT_CENTER 0x002
#define KS_FONT_FIT 0x004
#define KS_FONT_PROPORTIONAL 0x008
#define KS_FONT_SCANLINES 0x020
#define KS_FONT_KEEP_ASPECT 0x040
#define KS_FONT_TRANSPARENT 0x100
#define KS_FONT_NO_GAP 0x200

// Decoder flags
#define KS_FONT_UTF_GROW 0x01  // the code buffer grows as needed
#define KS_FONT_UTF_8 0x02     // the text is UTF-8 (else one code per byte)

// Messages of the "Font" module
enum {
  KS_FONT_ERR_POINTER = 0,
  KS_FONT_ERR_NO_FILE = 1,
  KS_FONT_ERR_FORMAT = 2,
  KS_FONT_ERR_MEMORY = 3,
  KS_FONT_ERR_PALETTE = 4,
  KS_FONT_ERR_SOME_CHARS = 5,
  KS_FONT_ERR_DUPLICATE = 6,
  KS_FONT_ERR_FRAME_MEMORY = 7,
  KS_FONT_ERR_BITMAP_SMALL = 8,
  KS_FONT_ERR_UTF_8 = 9,
  KS_FONT_ERR_TEXT_LONG = 10,
};

#define KS_FONT_TEXT_SIZE 256

typedef struct KS_CHAR_FRAME {
  u8 owns;             // this frame frees the bitmap
  KS_BITMAP *bitmap;   // the picture the cell lies in
  KS_RECT source;      // the cell
  KS_RECT ink;         // the cell's rows, narrowed to the inked columns
  KS_RECT third;       // the cell's columns, narrowed to the inked rows
} KS_CHAR_FRAME;

typedef struct KS_CHAR_DATA {
  i16 frame_count;
  KS_CHAR_FRAME *frames;
} KS_CHAR_DATA;

typedef struct KS_CHAR {
  u32 code;       // Unicode (version 2) or the byte (version 1)
  u32 owns_data;  // 0 for an alias sharing another character's data
  KS_CHAR_DATA *data;
} KS_CHAR;

typedef struct KS_FONT {
  u32 version;       // 1: texts are bytes; 2: UTF-8
  char *name;
  u16 width;         // the cell; 0 means "not loaded"
  u16 height;
  u16 default_char;  // table index + 1 of the character shown for unknown codes
  KS_CHAR *table;    // sorted by code once loaded
  i32 count;         // entries (during a load: the capacity)
  KS_PALETTE *palette;
} KS_FONT;

// Module state
extern u32 *ks_font_config;
extern i32 ks_font_module;
extern u32 *ks_font_codes;
extern i32 ks_font_codes_capacity;
extern i32 ks_font_code_count;
extern char *ks_font_text;
extern i32 ks_font_text_size;
extern i32 ks_font_load_count;
extern u8 ks_font_next_owns;

i32 ks_font_init(u32 *report);
void ks_font_deinit(void);
i32 ks_font_load(KS_FONT *font, const char *file_name, u32 options);
void ks_font_free(KS_FONT *font);
i32 ks_font_char_data_free(KS_CHAR_DATA *data);
i32 ks_font_find(KS_FONT *font, u32 code);
KS_CHAR_DATA *ks_font_get_char_data(KS_FONT *font, u32 code);
i16 ks_font_get_frame_count(KS_FONT *font, u32 code);
// `boxes`, when not NULL, receives three rectangles: source cell, ink box, third box.
KS_BITMAP *ks_font_get_frame(KS_FONT *font, u32 code, i16 frame, KS_RECT *boxes);
int ks_font_compare_codes(const void *a, const void *b);
i32 ks_font_utf_8_to_unicode(u32 **buffer, i32 *capacity, const char *text, u8 flags);
i32 ks_font_add_row(KS_FONT *font, KS_BITMAP *bitmap, KS_RECT *cell, const u32 *codes, i32 count,
                    u32 options);
i32 ks_font_check_row_fits(KS_FONT *font, KS_BITMAP *bitmap, const char *picture, const char *font_file,
                           KS_RECT *cell, const char *row, i32 count);
void ks_font_anim_bounds(KS_ANIM *anim, i16 *box);

// Measuring and printing
u32 ks_font_measure(KS_FONT *font, const char *text, KS_RECT *out, u32 flags);
i32 ks_font_print(KS_FONT *font, KS_BITMAP *dst, KS_RECT *area, u32 flags, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
i32 ks_font_draw_char(KS_FONT *font, u32 code, i16 frame, KS_BITMAP *dst, KS_RECT *rect, u32 flags);
